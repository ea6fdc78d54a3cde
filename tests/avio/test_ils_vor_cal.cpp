// The ILS/VOR calibration file and its lookups: the reader's results, the
// frequency column at or below the frequency, the interpolation over the level
// with the nearest end outside the table, the bearing phase taken the short
// way round, and a file that changes the played samples.
#include "avio/ils_vor_cal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "ilsvor_fixture.h"

namespace {

using kxtest::deltas;

constexpr const char* FILE_PATH = "/korvane/dev/ils_vor_calibration.csv";

// A localizer section at 100 and 200 MHz, sub-table 1 with -10 and 0 dBm
// (prewarps 1.0 and 1.2 at 100 MHz, 2.0 and 2.0 at 200 MHz), and a VOR section
// at 100 MHz whose bearing phases are 3.1 and -3.1 rad at -10 and 0 dBm.
const std::string GOOD =
    "32518;0;100000000;200000000\n"
    "32520;-100;1000000;2000000\n"
    "0;0;1000000;1000000\n"
    "0;0;1000000;1000000\n"
    "0;0;1200000;2000000\n"
    "0;0;1000000;1000000\n"
    "0;0;1000000;1000000\n"
    "32517;0;100000000\n"
    "32520;-100;1000000\n"
    "0;0;1000000\n"
    "0;0;1000000\n"
    "0;0;0\n"
    "0;0;3100000\n"
    "0;0;1000000\n"
    "0;0;1000000\n"
    "0;0;1000000\n"
    "0;0;0\n"
    "0;0;-3100000\n";

class IlsVorCal : public kxtest::IlsVorFixture {
protected:
    // Writes the text below the scratch root and reads it into an emptied table, so one case
    // cannot pass on what an earlier one left. The reader's own result is returned, not the -200
    // that the device operation makes of a failure.
    int load(const std::string& text)
    {
        writeFile(FILE_PATH, text);
        table = IlsVorCalTable{};
        return ilsVorMod_Csv2Cal(&table, FILE_PATH);
    }
    IlsVorCalTable table{};
};

TEST_F(IlsVorCal, ReaderResults)
{
    const std::string longLine = "32518;0;" + std::string(1100, '1') + "\n32520\n";
    // The results tell the failures apart: -1 for a cell that is not a number, -2 for a wrong tag
    // or too many columns, 1 for an overlong line. An empty line ends the table, and after it more
    // empty lines are accepted but text gives -100, the same result as a missing file.
    const struct {
        const char* name;
        std::string text;
        int rc;
    } cases[] = {
        {"good", GOOD, 0},
        {"no line end at the end", "32518;0;100000000", 0},
        {"empty lines after the end", GOOD + "\n\r\n\n", 0},
        {"a line after the end", GOOD + "\n32518;0;1\n", -100},
        {"bad cell", "32518;0;1x\n", -1},
        {"unknown tag", "32516;0;1\n", -2},
        {"tag 0 first", "0;0;1\n", -2},
        {"long line", longLine, 1},
        {"six frequencies", "32518;0;1;2;3;4;5;6\n", -2},
        {"six value columns", "32518;0;1\n32520;10;1;2;3;4;5;6\n", -2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(load(c.text), c.rc) << c.name;
    removeFile(FILE_PATH);
    IlsVorCalTable t{};
    EXPECT_EQ(ilsVorMod_Csv2Cal(&t, FILE_PATH), -100);
}

TEST_F(IlsVorCal, FifteenPowerGroupsAreRefused)
{
    // One level takes three rows in a localizer section, with the level in tenths of a dBm in the
    // second cell of its first row. This group and the 14 from the loop make 15, one more than a
    // sub-table takes; the second text stops at 14.
    std::string text = "32518;0;100000000\n32520;0;1\n0;0;1\n0;0;1\n";
    for (int g = 1; g < 15; g++)
        text += "0;" + std::to_string(g * 10) + ";1\n0;0;1\n0;0;1\n";
    EXPECT_EQ(load(text), -2);
    text = "32518;0;100000000\n32520;0;1\n0;0;1\n0;0;1\n";
    for (int g = 1; g < 14; g++)
        text += "0;" + std::to_string(g * 10) + ";1\n0;0;1\n0;0;1\n";
    ASSERT_EQ(load(text), 0);
    EXPECT_EQ(table.localizer.sub[0].powerCount, 14);
}

TEST_F(IlsVorCal, LocalizerLookups)
{
    ASSERT_EQ(load(GOOD), 0);
    EXPECT_EQ(table.localizer.frequencyCount, 2);
    EXPECT_EQ(table.localizer.sub[0].powerCount, 2);
    EXPECT_FLOAT_EQ(table.localizer.sub[0].powers[0], -10.0f);
    // At 100 MHz, -5 dBm lies halfway between the levels, so the prewarp is 1.0 + 0.5 x 0.2 = 1.1,
    // while 3 and -20 dBm take the end values 1.2 and 1.0. 199 MHz still uses the 100 MHz column,
    // with no interpolation over frequency, and 50 MHz uses it too for want of a lower one.
    const struct {
        std::int64_t hz;
        float dbm;
        double prewarp;
    } cases[] = {
        {100'000'000, -5, 1.1}, {100'000'000, 3, 1.2},   {100'000'000, -20, 1.0}, {100'000'000, 0, 1.2},
        {150'000'000, -5, 1.1}, {199'000'000, -10, 1.0}, {50'000'000, -5, 1.1},   {250'000'000, -5, 2.0},
    };
    for (const auto& c : cases) {
        const kx_freq f{c.hz, 0};
        // The lookup leaves its values in the table and the getters read them from there, so a
        // getter follows the latest successful search.
        ASSERT_EQ(ilsVorMod_calFindIls(&table, &f, c.dbm, 1, 1), 0);
        EXPECT_NEAR(ilsVorMod_calGetIlsPrew(&table), c.prewarp, 1e-6) << c.hz << " " << c.dbm;
        EXPECT_DOUBLE_EQ(ilsVorMod_calGetIlsAm0d(&table), 1.0);
    }
    EXPECT_FLOAT_EQ(*ilsVorMod_calGetIlsPmin(&table, 1, 0), -10.0f);
    EXPECT_FLOAT_EQ(*ilsVorMod_calGetIlsPmax(&table, 1, 0), 0.0f);
    EXPECT_EQ(ilsVorMod_calGetIlsPmin(&table, 2, 1), nullptr) << "no glide-slope section";
    const kx_freq f{100'000'000, 0};
    // A section without data, an empty sub-table and an unknown section number all give -200.
    EXPECT_EQ(ilsVorMod_calFindIls(&table, &f, 0, 2, 1), -200);
    EXPECT_EQ(ilsVorMod_calFindIls(&table, &f, 0, 1, 2), -200) << "sub-table 2 is empty";
    EXPECT_EQ(ilsVorMod_calFindIls(&table, &f, 0, 3, 1), -200);
}

TEST_F(IlsVorCal, BearingPhaseRunsThroughPi)
{
    ASSERT_EQ(load(GOOD), 0);
    const kx_freq f{100'000'000, 0};
    ASSERT_EQ(ilsVorMod_calFindVor(&table, &f, -5, 1), 0);
    const double phase = ilsVorMod_calGetVorEphase(&table);
    // From 3.1 to -3.1 rad the short way is 2 pi - 6.2, about 0.083 rad. Halfway along it lies pi,
    // whereas a plain average would give 0, the opposite bearing.
    EXPECT_NEAR(phase, std::numbers::pi, 1e-9);
    EXPECT_DOUBLE_EQ(ilsVorMod_calGetVorPrew(&table), 1.0);
    ASSERT_EQ(ilsVorMod_calFindVor(&table, &f, -7.5, 1), 0);
    // -7.5 dBm is a quarter of the way up, so about 0.021 is added to 3.1.
    EXPECT_NEAR(ilsVorMod_calGetVorEphase(&table), 3.1 + 0.25 * (2 * std::numbers::pi - 6.2), 1e-9);
}

TEST_F(IlsVorCal, ASinglePowerGroupGetsNoCount)
{
    ASSERT_EQ(load("32518;0;100000000\n32520;-100;1000000\n0;0;1000000\n0;0;1000000\n"), 0);
    // The file itself loads with 0, but one level gives no range to interpolate over. The count
    // stays 0, and even a lookup at exactly that level is refused.
    EXPECT_EQ(table.localizer.sub[0].powerCount, 0);
    const kx_freq f{100'000'000, 0};
    EXPECT_EQ(ilsVorMod_calFindIls(&table, &f, -10, 1, 1), -200);
}

TEST_F(IlsVorCal, EveryLoadStartsEmpty)
{
    writeFile(FILE_PATH, GOOD);
    ASSERT_EQ(Device_loadIlsVorCalibrationData(device, nullptr), 0);
    EXPECT_EQ(r->calibration.vor.frequencyCount, 1);
    // This file has just a glide-slope section, so localizer or VOR data found after the load
    // would be left over from the first file.
    writeFile(FILE_PATH, "32519;0;300000000\n");
    ASSERT_EQ(Device_loadIlsVorCalibrationData(device, nullptr), 0);
    EXPECT_EQ(r->calibration.vor.frequencyCount, 0);
    EXPECT_EQ(r->calibration.localizer.frequencyCount, 0);
    EXPECT_EQ(r->calibration.localizer.sub[0].powerCount, 0);
    EXPECT_EQ(r->calibration.glideSlope.frequencyCount, 1);
    writeFile(FILE_PATH, "32519;0;300000000\n\nx\n");
    EXPECT_EQ(Device_loadIlsVorCalibrationData(device, nullptr), -200);
    // The glide-slope line was valid and came before the bad one, yet nothing of it is kept: a
    // failed load leaves the sections empty.
    EXPECT_EQ(r->calibration.glideSlope.frequencyCount, 0);
}

TEST_F(IlsVorCal, FileChangesThePlayedSamples)
{
    // Prewarp 1.2 at every level of the unit's frequency.
    std::string text = "32518;0;1000\n32520;-1500;1200000\n0;0;1000000\n0;0;1000000\n"
                       "0;300;1200000\n0;0;1000000\n0;0;1000000\n";
    ASSERT_EQ(Device_enableIlsLocModulation(device), 0);
    // The samples played with corrections of 1.0 are kept as the reference for the size here and
    // for the exact comparison at the end.
    const std::vector<float> plain = deltas;
    ASSERT_EQ(Device_disableIlsLocModulation(device), 0);

    writeFile(FILE_PATH, text);
    ASSERT_EQ(Device_loadIlsVorCalibrationData(device, nullptr), 0);
    deltas.clear();
    ASSERT_EQ(Device_enableIlsLocModulation(device), 0);
    EXPECT_DOUBLE_EQ(r->ilsPrewarp, 1.2);
    ASSERT_EQ(deltas.size(), plain.size());
    // The depths are divided by the prewarp and every delta is scaled by it.
    const double period = 12800 / 132.096e6;
    for (std::size_t i = 0; i < deltas.size(); i++) {
        const double t = i * period;
        const double x = 0.2 * std::sin(2 * std::numbers::pi * 90 * t) + 0.2 * std::sin(2 * std::numbers::pi * 150 * t);
        // For example, x = 0.24 gives 1 + 0.2, which is 1.584 dB, and times 1.2 a delta of 1.900
        // dB.
        ASSERT_NEAR(deltas[i], 1.2 * 20 * std::log10(1 + x / 1.2), 1e-5) << i;
    }
    ASSERT_EQ(Device_disableIlsLocModulation(device), 0);

    // A bad file: empty sections, and the corrections of 1.0 come back at the
    // next start since the level code starts the unit fresh.
    writeFile(FILE_PATH, "32518;0;1000\nbad\n");
    EXPECT_EQ(Device_loadIlsVorCalibrationData(device, nullptr), -200);
    // Builds a new device and empties deltas, so the last comparison covers just the samples of
    // this start.
    start(kxtest::UNIT_N);
    ASSERT_EQ(Device_enableIlsLocModulation(device), 0);
    EXPECT_EQ(r->ilsPrewarp, 1.0);
    EXPECT_EQ(deltas, plain);
}

TEST_F(IlsVorCal, OverrideHoldsForOneCalculation)
{
    writeFile(FILE_PATH, "32518;0;1000\n32520;-1500;1200000\n0;0;1000000\n0;0;1000000\n"
                         "0;300;1200000\n0;0;1000000\n0;0;1000000\n");
    ASSERT_EQ(Device_loadIlsVorCalibrationData(device, nullptr), 0);
    ASSERT_EQ(Device_enableIlsLocModulation(device), 0);
    // The setter recalculates at once with 1.5 and uses up the override, so the flag is already 0
    // afterwards. The next setting that recalculates, here the depth, takes the file's 1.2 again.
    ASSERT_EQ(Device_setIlsAmPrewarp(device, 1.5), 0);
    EXPECT_EQ(r->ilsPrewarp, 1.5);
    EXPECT_EQ(r->correctionOverride, 0);
    ASSERT_EQ(Device_setIlsLocAm0(device, 0.2), 0);
    EXPECT_DOUBLE_EQ(r->ilsPrewarp, 1.2);
}

}  // namespace
