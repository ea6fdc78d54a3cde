/*
 * Checks the identification text, which joins maker, model with optional extension, serial number
 * and firmware version, and also the start values of the global result buffers and the list of
 * stored parameter headers. The model comes from the Device_getName slot, the other variable parts
 * from configuration globals that device_config_init() loads from files under the test root. A
 * test that writes such a file therefore calls device_config_init() afterwards, while a change to
 * the slot or to a global shows in the next answer without it.
 */
#include "device/device_global.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "device/device_storedparameters.h"
#include "device/recovery_device.h"
#include "support/kx_test_root.h"

namespace {

class Identification : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Serial number, extension and update marker are files here. They go before
        // device_config_init() runs, or one test's unit would carry over into the next.
        for (const auto& entry : std::filesystem::directory_iterator(kxtest::root()))
            std::filesystem::remove_all(entry.path());
        fallbackEnabled = 0;
        kx_uninstall(Device_getName);
        device_config_init();
    }
    void TearDown() override
    {
        fallbackEnabled = 0;
        kx_uninstall(Device_getName);
    }
    static std::string idn()
    {
        char buffer[256];
        int n = getIdentificationString(buffer, sizeof buffer, nullptr);
        // The returned length leaves out the terminating zero. The check does not end the helper,
        // so the caller's comparison still shows the text.
        EXPECT_EQ(n, static_cast<int>(std::strlen(buffer)));
        return buffer;
    }
};

const char* model6010(Device*) { return "TIVAR6010"; }

}  // namespace

TEST_F(Identification, DefaultUnit)
{
    Device_getName = model6010;
    EXPECT_EQ(idn(), "Korvane AG,TIVAR6010,000-000000000-0000,0.4.200");
}

TEST_F(Identification, WithoutANameOperation)
{
    EXPECT_EQ(idn(), "Korvane AG,undefined,000-000000000-0000,0.4.200");
    // SetUp left the sentinel in the slot; now it is NULL. Both read as "undefined", so the slot
    // must not be called without a check.
    Device_getName = nullptr;
    EXPECT_EQ(idn(), "Korvane AG,undefined,000-000000000-0000,0.4.200");
}

TEST_F(Identification, RenamedUnitCarriesTheExtension)
{
    Device_getName = model6010;
    kxtest::writeFile("/korvane/dev/sn", "130-033411210-0042");
    // SetUp emptied the root, so the directory that keeps the extension has to be there before it
    // is set.
    kxtest::makeDirs("/korvane/cust");
    device_config_init();
    // Given without brackets, shown with them.
    EXPECT_EQ(device_config_setModelNameExt("LAB"), 0);
    EXPECT_EQ(idn(), "Korvane AG,TIVAR6010[LAB],130-033411210-0042,0.4.200");
    // Loads the configuration anew, so the extension must have been stored and not just kept in
    // memory.
    device_config_init();  // the extension survives a restart
    EXPECT_EQ(idn(), "Korvane AG,TIVAR6010[LAB],130-033411210-0042,0.4.200");
}

TEST_F(Identification, UpdateMarkerShowsTheUpdateVersion)
{
    Device_getName = model6010;
    // The version changes from 0.4.200 to 0.0.1 once the marker is there at initialisation.
    kxtest::writeFile("/korvane/dev/fwupdate", "x");
    device_config_init();
    EXPECT_EQ(idn(), "Korvane AG,TIVAR6010,000-000000000-0000,0.0.1");
}

TEST_F(Identification, FallbackModeRunsTheRecoveryDevice)
{
    // The line end in the file does not reach the answer, and in fallback mode the last group
    // gives way to RECO: 0042 is not shown.
    kxtest::writeFile("/korvane/dev/sn", "130-033411210-0042\n");
    kxtest::writeFile("/korvane/dev/sn_all", "130-033411210-0042\n");
    kxtest::writeFile("/korvane/cust/model_name_ext", "[LAB]");
    fallbackEnabled = 1;
    device_config_init();
    recovery_device_init(nullptr);
    // The recovery device brings only the name; this call fills the source-index slots that are
    // still empty.
    Device_registerMandatoryFunctions();
    EXPECT_EQ(idn(), "Korvane AG,DEVICE[LAB],130-033411210-RECO,0.4.200");
    EXPECT_EQ(Device_getSourceIndexMax(nullptr), 1);
    // Only the name and the three source-index slots are installed.
    std::vector<std::string> installed;
    for (const kx_slotInfo& info : kx_slotTable)
        if (info.state() == kx_slotState::installed)
            installed.push_back(info.name);
    // The vectors are compared element by element, so the names stand in the order of the slot
    // table.
    EXPECT_EQ(installed, (std::vector<std::string>{"Device_getDefaultSourceIndex", "Device_getName",
                                                    "Device_getSourceIndexMax", "Device_getSourceIndexMin"}));
    recovery_registerDeviceFunctions();
    EXPECT_EQ(Device_getName, recovery_getName);
    EXPECT_STREQ(recovery_getName(nullptr), "DEVICE");
}

TEST_F(Identification, IsCutToTheCallersBuffer)
{
    Device_getName = model6010;
    char small[12];
    // Twelve bytes hold 11 characters and the terminating zero. The result is the length after the
    // cut, not the length the full text would have.
    EXPECT_EQ(getIdentificationString(small, sizeof small, nullptr), 11);
    EXPECT_STREQ(small, "Korvane AG,");
    // Size 0 leaves no room even for the terminating zero, and the length is 0.
    EXPECT_EQ(getIdentificationString(small, 0, nullptr), 0);
}

// As long as the other model name, so a change noticed by length alone would be missed.
const char* model6012(Device*) { return "TIVAR6012"; }

// The answer follows every text it is made of, whichever way that text changed.
TEST_F(Identification, FollowsEachOfItsPartsAtOnce)
{
    Device_getName = model6010;
    EXPECT_EQ(idn(), "Korvane AG,TIVAR6010,000-000000000-0000,0.4.200");
    Device_getName = model6012;
    EXPECT_EQ(idn(), "Korvane AG,TIVAR6012,000-000000000-0000,0.4.200");
    // Written straight into the global, with no initialisation in between. The array's address
    // stays the same, so only its content shows the change.
    std::strcpy(device_config_sn, "130-033411210-0042");
    EXPECT_EQ(idn(), "Korvane AG,TIVAR6012,130-033411210-0042,0.4.200");
    // Index 17 is the last of the serial's 18 characters, turning 0042 into 0047 at equal length.
    device_config_sn[17] = '7';  // one character in place
    EXPECT_EQ(idn(), "Korvane AG,TIVAR6012,130-033411210-0047,0.4.200");
    std::strcpy(device_config_modelNameExt, "[LAB]");
    EXPECT_EQ(idn(), "Korvane AG,TIVAR6012[LAB],130-033411210-0047,0.4.200");
    device_config_fwStatus = 1;
    EXPECT_EQ(idn(), "Korvane AG,TIVAR6012[LAB],130-033411210-0047,0.0.1");
    device_config_fwStatus = 0;
    device_config_modelNameExt[0] = '\0';
    EXPECT_EQ(idn(), "Korvane AG,TIVAR6012,130-033411210-0047,0.4.200");
    // A shorter serial number: nothing of the longer one is left behind.
    std::strcpy(device_config_sn, "1");
    EXPECT_EQ(idn(), "Korvane AG,TIVAR6012,1,0.4.200");
    char small[12];
    // A cut answer between two full ones must not shorten the next full one.
    EXPECT_EQ(getIdentificationString(small, sizeof small, nullptr), 11);
    EXPECT_STREQ(small, "Korvane AG,");
    EXPECT_EQ(idn(), "Korvane AG,TIVAR6012,1,0.4.200");
    // The globals were overwritten directly; this loads them from the files again.
    device_config_init();
}

TEST(ResultBuffers, StartAtZero)
{
    // Read without being set first, so this holds only if nothing earlier in the process has
    // written a result into them.
    EXPECT_EQ(globalKxFreq.integer, 0);
    EXPECT_EQ(globalKxFreq.frac, 0u);
    EXPECT_EQ(globalKxPow, 0.0f);
    EXPECT_EQ(globalKxTime, 0.0);
    EXPECT_EQ(globalKxAngle, 0.0);
    EXPECT_STREQ(name, "DEVICE");
}

TEST(StoredParameters, TheSeventyOneHeadersInOrder)
{
    const char* list = getStoredScpiParameters(nullptr);
    // Compares pointers: both calls must answer with the same storage, not with a fresh copy.
    EXPECT_EQ(list, getStoredScpiParameters(nullptr));
    std::string text = list;
    ASSERT_FALSE(text.empty());
    // The last header ends its line too, and getline adds no empty entry after it.
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> headers;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        headers.push_back(line);
    // Order and repeats both count: FM:SOUR and PM:SOUR each stand in the list twice, which a
    // comparison as sets would hide.
    const std::vector<std::string> expected = {
        "FREQ", "POW", "OUTP", "OUTP:BLAN", "POW:ALC:HOLD", "POW:ALC:HOLD:AUTO", "POW:ALC:BWID",
        "POW:ALC:BWID:AUTO", "LFO:AMPL", "LFO:FREQ", "LFO:SHAP", "LFO:SOUR", "LFO:STAT", "ROSC:INT:TUNE",
        "ROSC:SOUR", "ROSC:EXT:FREQ", "ROSC:OUTP", "PULM:INT:WIDT", "PULM:INT:PER", "PULM:SOUR", "PULM:POL",
        "PULM:BITS", "PULM:BITS:BITS", "PULM:BITS:DIR", "PULM:BITS:TIME", "PULM:BITS:STAR", "PULM:STAT",
        "FM:SOUR", "FM:INT:FREQ", "FM:DEV", "FM:SENS", "FM:SOUR", "FM:COUP", "FM:STAT", "PM:SOUR",
        "PM:INT:FREQ", "PM:DEV", "PM:SENS", "PM:SOUR", "PM:STAT", "AM:SOUR", "AM:INT:FREQ", "AM:INT:SHAP",
        "AM:DEPT", "AM:SENS", "AM:HPAS", "AM:STAT", "SWE:POIN", "SWE:DWEL", "SWE:DEL", "SWE:COUN",
        "LIST:COUN", "LIST:DIR", "MEM:FILE:LIST:LOAD", "FREQ:STAR", "FREQ:STOP", "POW:STAR", "POW:STOP",
        "FREQ:MODE", "POW:MODE", "ILS:GS:AM0", "ILS:GS:AM1", "ILS:GS", "ILS:LOC:AM0", "ILS:LOC:AM1",
        "ILS:LOC", "VOR:AM0", "VOR:AM1", "VOR:BEAR", "VOR:FM:IND", "VOR",
    };
    EXPECT_EQ(expected.size(), 71u);
    EXPECT_EQ(headers, expected);
}
