// Temporary files of a save that was cut short.
#include <gtest/gtest.h>

#include <string>

#include "scpi/scpi_store_recall.h"
#include "support/kx_test_root.h"

// Plants temporary files and similar names in one directory, runs the clean-up and checks by count
// and by name which files are gone.
TEST(SettingsTemps, StartUpRemovesWhatACutSaveLeftAndNothingElse)
{
    kxtest::makeDirs("/korvane/cust");
    for (const char* name : {".sav0.tmp", ".sav5.tmp", ".sav999.tmp"})
        kxtest::writeFile(std::string("/korvane/cust/") + name, ":OUTP 1\n");
    // Not ours: other names, the settings files themselves.
    for (const char* name : {"sav5", ".sav.tmp", ".sav5.tmp.keep", ".savx.tmp", "sav5.tmp", ".sav1000.tmp"})
        kxtest::writeFile(std::string("/korvane/cust/") + name, "x");

    // The pattern takes digits between .sav and .tmp: 999 is removed while 1000, with a fourth
    // digit, stays.
    EXPECT_EQ(scpi_removeStaleSettingsTemps(), 3);

    for (const char* name : {".sav0.tmp", ".sav5.tmp", ".sav999.tmp"})
        EXPECT_FALSE(kxtest::exists(std::string("/korvane/cust/") + name)) << name;
    for (const char* name : {"sav5", ".sav.tmp", ".sav5.tmp.keep", ".savx.tmp", "sav5.tmp", ".sav1000.tmp"})
        EXPECT_TRUE(kxtest::exists(std::string("/korvane/cust/") + name)) << name;
    // A second run finds nothing left and returns 0.
    EXPECT_EQ(scpi_removeStaleSettingsTemps(), 0);
}
