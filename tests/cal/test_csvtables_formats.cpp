// Converters of the Lomvik and MORV calibration formats.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cal/calibration.h"
#include "cal/calibration_morv.h"
#include "cal/csvtables.h"
#include "cal_fixture.h"
#include "device/device.h"
#include "device/device_fptrs.h"
#include "tests/support/kx_test_root.h"

namespace {

using caltest::hz;
using caltest::Table;

// Checks the converters between CSV calibration files and calibration records by the exact text,
// values and status codes they give. The Lomvik tests fill a record, write it, read the text into
// a second record, and then feed the reader malformed tables. The MORV tests build rows as
// strings, write them to a scratch file and check where each row lands in the record. There a
// marker in the first cell opens a region, and rows starting with "-" continue it. Device calls
// made during a read are caught through replaced function slots, which have to be given back
// before the test ends.
constexpr const char* LOMVIK = "/korvane/dev/lomvik.csv";

class Lomvik : public Table {
protected:
    // The read-back record is separate from cal, so a value the reader fails to set cannot pass as
    // a leftover of fill(). It must stay declared before back, which is initialised from it.
    std::unique_ptr<Calibration> backOwner = std::make_unique<Calibration>();
    Calibration* back = backOwner.get();

    void SetUp() override { kxtest::makeDirs("/korvane/dev"); }

    // Two points, three power points, two AM power points.
    void fill()
    {
        points({100'000'000, 4'294'967'295});
        // Powers are written in tenths: -100, 5 and 123.
        powers({-10.0f, 0.5f, 12.3f});
        // The file carries nominal plus delta, divided by 100: 30000 + 200 gives 302 and 30000 -
        // 1500 gives 285. The read-back still expects 30000, 200 and -1500 as separate values.
        cal->extAttNominal[0] = 30000;
        cal->extAttDelta[0][0] = 200;
        cal->extAttDelta[1][0] = -1500;
        // The setpoint 1000 * p + i differs for each power and point, so swapped rows or columns
        // would show.
        for (int p = 0; p < 3; ++p)
            for (int i = 0; i < 2; ++i)
                cal->level[p][i] = {static_cast<int16_t>(1000 * p + i), static_cast<int16_t>(-p - i), 0};
        cal->amPowerCount = 2;
        cal->amPower[0] = -5.0f;
        cal->amPower[1] = 7.5f;
        for (int i = 0; i < 2; ++i) {
            cal->amDepth[i] = static_cast<uint16_t>(900 + i);
            cal->am[0][i] = {static_cast<uint16_t>(10 + i), static_cast<uint16_t>(20 + i)};
            cal->am[1][i] = {static_cast<uint16_t>(30 + i), static_cast<uint16_t>(40 + i)};
        }
    }
};

TEST_F(Lomvik, WriteThenReadRoundTrips)
{
    fill();
    uint16_t checksum = 0;
    // The sum wraps at 32 bits, so 4294967295 counts as -1. All cells together give 100008645, and
    // the two halves of that, 0x05F6 + 0x02C5, make 0x08BB.
    ASSERT_EQ(Csvtables_LomvikCal2Csv(cal, LOMVIK, &checksum), 0);
    EXPECT_EQ(kxtest::readFile(LOMVIK),
              "2;100000000;4294967295\n"
              "3;302;285\n"
              "2;900;901\n"
              "-50;10;11\n0;20;21\n"
              "75;30;31\n0;40;41\n"
              "-100;0;-1\n0;0;1\n"
              "5;-1;-2\n0;1000;1001\n"
              "123;-2;-3\n0;2000;2001\n");
    // Every number written adds to the sum: 0x05F602C5 folds to 0x08BB.
    EXPECT_EQ(checksum, 0x08BB);

    ASSERT_EQ(Csvtables_LomvikCsv2Cal(back, LOMVIK), 0);
    EXPECT_EQ(back->pointCount, 2);
    EXPECT_EQ(back->powerCount, 3);
    EXPECT_EQ(back->frequency[1].integer, 4'294'967'295);
    EXPECT_EQ(back->power[2], 12.3f);
    EXPECT_EQ(back->level[2][1].alcSetpoint, 2001);
    EXPECT_EQ(back->level[1][0].stepAttA, -1);
    EXPECT_EQ(back->extAttNominal[0], 30000);
    EXPECT_EQ(back->extAttDelta[0][0], 200);
    EXPECT_EQ(back->extAttDelta[1][0], -1500);
    EXPECT_EQ(back->amPowerCount, 2u);
    EXPECT_EQ(back->amPower[1], 7.5f);
    EXPECT_EQ(back->amDepth[1], 901);
    EXPECT_EQ(back->am[1][0].vva, 30);
    EXPECT_EQ(back->am[1][1].alc, 41);
}

TEST_F(Lomvik, RecordWithoutAmPowersHasNoAmBlock)
{
    fill();
    // The AM values of fill() stay in the record; the count alone decides that they are not
    // written.
    cal->amPowerCount = 0;
    ASSERT_EQ(Csvtables_LomvikCal2Csv(cal, LOMVIK, nullptr), 0);
    const std::string text = kxtest::readFile(LOMVIK);
    EXPECT_EQ(text.substr(0, 2), "0;");
    EXPECT_EQ(text.find("900"), std::string::npos);
    ASSERT_EQ(Csvtables_LomvikCsv2Cal(back, LOMVIK), 0);
    EXPECT_EQ(back->amPowerCount, 0u);
    EXPECT_EQ(back->powerCount, 3);
    EXPECT_EQ(back->level[2][1].alcSetpoint, 2001);
}

TEST_F(Lomvik, FrequencyThatTheFormatCannotHoldIsRefused)
{
    fill();
    // An earlier test may have left the file behind, and then exists() could not show that a
    // refused write creates nothing.
    std::remove(kxtest::hostPath(LOMVIK).c_str());
    // Cut to 32 bits, -1 would become 4294967295, which the format accepts, so the range has to be
    // judged on the 64-bit value.
    for (int64_t f : {int64_t{4'294'967'296}, int64_t{6'000'000'000}, int64_t{-1}}) {
        cal->frequency[1] = hz(f);
        EXPECT_EQ(Csvtables_LomvikCal2Csv(cal, LOMVIK, nullptr), -222) << f;
        EXPECT_FALSE(kxtest::exists(LOMVIK)) << f;
    }
}

TEST_F(Lomvik, ReaderStatuses)
{
    struct Case {
        const char* content;
        int status;
    };
    // Each power takes two rows, step attenuations and then setpoints. The last case has a blank
    // row with more text after it and gives -100, the same status as a file that does not exist.
    const Case cases[] = {
        {"0;1;2\n0;300;300\n10;5;6\n0;7;8\n", 0},
        {"0;1;2\n0;300;300\n10;5;6\n", -4},              // unfinished pair
        {"0;1;2\n0;300;300\n10;5;6;7\n0;7;8\n", -3},     // a cell too many
        {"0;1;2\n0;300;300\n10;5;6\n0;7;8\n\n1\n", -100},
    };
    for (const Case& c : cases) {
        kxtest::writeFile(LOMVIK, c.content);
        EXPECT_EQ(Csvtables_LomvikCsv2Cal(cal, LOMVIK), c.status) << c.content;
    }
    EXPECT_EQ(Csvtables_LomvikCsv2Cal(cal, "/korvane/dev/none.csv"), -100);
    // A first cell of 0: no AM block, the power pairs follow the attenuator row.
    kxtest::writeFile(LOMVIK, "0;1;2\n0;300;300\n10;5;6\n0;7;8\n");
    ASSERT_EQ(Csvtables_LomvikCsv2Cal(cal, LOMVIK), 0);
    EXPECT_EQ(cal->power[0], 1.0f);
    EXPECT_EQ(cal->level[0][1].alcSetpoint, 8);
    EXPECT_EQ(cal->amPowerCount, 0u);
}

// ---------------------------------------------------------------- MORV

constexpr const char* MORV = "/korvane/dev/morv.csv";

class Morv : public ::testing::Test {
protected:
    std::unique_ptr<MorvCalibration> owner = std::make_unique<MorvCalibration>();
    MorvCalibration* cal = owner.get();
    Device* device = Device_create();

    int read(const std::string& content)
    {
        kxtest::writeFile(MORV, content);
        return Csvtables_MORV20G_Csv2Cal(device, cal, MORV);
    }
};

// Puts a separator before each number, so the result can follow a marker directly: "33002" +
// numbers(1, 3) gives "33002;1;2;3". Empty when from is above to.
std::string numbers(int from, int to)
{
    std::string s;
    for (int k = from; k <= to; ++k)
        s.append(";").append(std::to_string(k));  // g++ 12 warns falsely on ";" + string
    return s;
}

// Only the digits of the first cell count, and a cell without digits gives 0. A line with neither
// separator nor newline gives -1.
TEST(MorvRegion, MarkerOfTheFirstCell)
{
    int32_t region = 0;
    EXPECT_EQ(extractRegion("33003;1;2\n", &region), 33003);
    EXPECT_EQ(region, 33003);
    EXPECT_EQ(extractRegion("R33x002;1\n", &region), 33002);
    EXPECT_EQ(extractRegion(";1;2\n", &region), 0);
    EXPECT_EQ(extractRegion("abc\r\n", &region), 0);
    EXPECT_EQ(extractRegion("33003", &region), -1);
    EXPECT_EQ(region, -1);
    EXPECT_EQ(extractRegion("", nullptr), -1);
}

TEST_F(Morv, DefaultsAndRegions)
{
    CalibrationMORV_init(cal);
    EXPECT_EQ(cal->valid, 1);
    EXPECT_EQ(cal->dutSupply[1][0][1], 0.26575f);  // the unit has no 12 V / 1 A supply
    EXPECT_EQ(cal->dutSupply[0][4][4], 32664.8f);

    // Twelve rows, six for each first index of dutSupply. Row r holds 10r to 10r + 4, so row 6
    // becomes dutSupply[1][0] and starts at 60.
    std::string supply;
    for (int r = 0; r < 12; ++r)
        supply += std::string(r == 0 ? "33004" : "-") + ";" + (r == 0 ? "1" : r == 6 ? "2" : "0") +
                  numbers(r * 10, r * 10 + 4) + "\n";
    const std::string content = "33003;2026;12;19;0;0\n"
                                "33002" + numbers(1, 100) + "\n-" + numbers(101, 200) + "\n-" +
                                numbers(201, 300) + "\n" +
                                "33301;1;2;3\n-;4;5;6\n-;7;8;9\n-;10;11;12\n-;13;14;15\n-;16;17;18\n" + supply +
                                "33999;1\n";
    ASSERT_EQ(read(content), 0);
    EXPECT_EQ(cal->creationDate, 20261219);
    EXPECT_EQ(cal->power.count, 100);
    EXPECT_EQ(cal->power.table[0][99], 100.0);
    EXPECT_EQ(cal->power.table[2][0], 201.0);
    EXPECT_EQ(cal->spectrumRf.count, 3);
    EXPECT_EQ(cal->spectrumRf.table[0][2], 3.0);
    // The fourth row of the region fills table[1].
    EXPECT_EQ(cal->spectrumRf.table[1][0], 10.0);
    EXPECT_EQ(cal->dutSupply[0][0][0], 0.0f);
    EXPECT_EQ(cal->dutSupply[0][5][4], 54.0f);
    EXPECT_EQ(cal->dutSupply[1][0][0], 60.0f);
    EXPECT_EQ(cal->dutSupply[1][5][4], 114.0f);

    // Four cells in the date row: no date.
    ASSERT_EQ(read("33003;2026;12;19\n"), 0);
    EXPECT_EQ(cal->creationDate, 0);
}

TEST_F(Morv, GainRegionsAndSensitivities)
{
    // Static, so that the lambdas can use it without capturing; cleared because it outlives one
    // run of the test.
    static std::vector<std::string> calls;
    calls.clear();
    Device_selectPhaseNoiseAlgBoardA = [](Device*) { calls.push_back("A"); return 0; };
    Device_selectPhaseNoiseAlgBoardB = [](Device*) { calls.push_back("B"); return 0; };
    Device_setVco10MSensitivity = [](Device*, double v) { calls.push_back("10M " + std::to_string(int(v))); return 0; };
    Device_setVco100MSensitivity = [](Device*, double v) { calls.push_back("100M " + std::to_string(int(v))); return 0; };
    Device_setVco1000MSensitivity = [](Device*, double v) { calls.push_back("1G " + std::to_string(int(v))); return 0; };
    // Eight stage rows of two gain stages: four paths.
    std::string gain = "33000;9;1000;2000\n";
    for (int r = 0; r < 8; ++r)
        gain += "-;" + std::to_string(r < 4 ? 0 : 10) + ";" + std::to_string(r) + ";" + std::to_string(r + 100) + "\n";
    // The status is checked only after the slots are restored: a failing ASSERT returns at once
    // and would leave the lambdas installed for later tests.
    const int status = read(gain + "33008;1;2;3;4;5;6\n");
    for (auto* slot : {&Device_selectPhaseNoiseAlgBoardA, &Device_selectPhaseNoiseAlgBoardB})
        kx_uninstall(*slot);
    for (auto* slot : {&Device_setVco10MSensitivity, &Device_setVco100MSensitivity, &Device_setVco1000MSensitivity})
        kx_uninstall(*slot);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(cal->gain.gainStages, 2);
    EXPECT_EQ(cal->gain.paths, 4);
    EXPECT_EQ(cal->gain.points, 2);
    EXPECT_EQ(cal->gain.path[0].table[1][0], 4.0);   // path 1: rows 1 and 5
    EXPECT_EQ(cal->gain.path[1].table[0][1], 101.0);  // path 2: rows 2 and 6
    // Row 6 of a path's table holds the frequencies of the header row.
    EXPECT_EQ(cal->gain.path[2].table[6][1], 2000.0);
    // The cells of region 33008 alternate between boards A and B, each pair serving the next
    // range, and the board is selected before its value is set.
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "10M 1", "B", "10M 2", "A", "100M 3", "B", "100M 4", "A",
                                               "1G 5", "B", "1G 6"}));
}

TEST_F(Morv, TableCountsStopAtTheirSize)
{
    EXPECT_EQ(read("33002" + numbers(1, 2100) + "\n-" + numbers(1, 2100) + "\n-" + numbers(1, 2100) +
                   "\n33003;2026;1;2;0;0\n"),
              1);
    // The values run from 1, so a last entry of 2047 means that 2047 of the 2100 offered values
    // are kept.
    EXPECT_EQ(cal->power.count, MORV_TABLE_SIZE);
    EXPECT_EQ(cal->power.table[1][MORV_TABLE_SIZE - 1], 2047.0);
    EXPECT_EQ(cal->creationDate, 0);  // reading stopped
    EXPECT_EQ(Csvtables_MORV20G_Csv2Cal(device, cal, "/korvane/dev/none.csv"), -100);
    EXPECT_EQ(Csvtables_MORV_Csv2Cal(cal, "/korvane/dev/none.csv"), -100);
    EXPECT_EQ(cal->valid, 0);
    kxtest::writeFile(MORV, "33003;1\n;2\n");
    EXPECT_EQ(Csvtables_MORV_Csv2Cal(cal, MORV), 0);
}

}  // namespace
