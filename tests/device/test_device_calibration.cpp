// The device's calibration load: transactional, the 10 MHz point, the band flags
// from the output board's ALC bands, the check file and the result.
#include "device/device_calibration.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cal/calibration.h"
#include "device/device.h"
#include "device/device_fptrs.h"
#include "tests/support/kx_test_root.h"

namespace {

constexpr const char* CAL_FILE = "/korvane/dev/calibration.csv";
constexpr const char* CHECK_FILE = "/korvane/temp/calibration-check.csv";

std::string crlf(const std::vector<std::string>& rows)
{
    std::string s;
    for (const std::string& r : rows)
        s += r + "\r\n";
    return s;
}

const std::string ONE_POINT_TABLE =
    "32512;0;0\r\n0;0;0\r\n0;0;0\r\n0;0;0\r\n32515;0;16\r\n32516;0;0\r\n0;0;0\r\n0;0;0\r\n";

// Three points above 10 MHz, two power points, in the writer's own form.
const std::string GOOD = crlf({"32512;0;20000000;2500000000;3000000000", "0;-100;40;41;42", "0;0;0;0;0",
                               "0;0;2000;2100;2200", "0;0;30;31;32", "0;0;0;0;0", "0;0;6000;6100;6200",
                               "32515;0;16;17;18"});

// A device operation replaced for one test.
template <class Slot>
struct SlotOverride {
    Slot& slot;
    Slot saved;
    SlotOverride(Slot& s, Slot replacement) : slot(s), saved(s) { slot = replacement; }
    ~SlotOverride() { slot = saved; }
};

std::vector<kx_freq> bandLimits;
int bandStatus = 0;

int fakeBands(Device*, kx_freq* limits, int32_t max, int32_t* count)
{
    *count = 0;
    for (const kx_freq& f : bandLimits)
        if (*count < max)
            limits[(*count)++] = f;
    return bandStatus;
}

class CalibrationLoad : public ::testing::Test {
protected:
    Device* device = Device_create();
    Calibration* cal = &device->calibration;

    void SetUp() override
    {
        kxtest::makeDirs("/korvane/dev");
        kxtest::makeDirs("/korvane/temp");
        std::remove(kxtest::hostPath(CAL_FILE).c_str());
        Calibration_init(cal);
        bandLimits.clear();
        bandStatus = 0;
    }
    int load(const std::string& content)
    {
        kxtest::writeFile(CAL_FILE, content);
        return deviceCalibration_load(device);
    }
};

TEST_F(CalibrationLoad, GoodFileComesBackAsTheCheckFile)
{
    ASSERT_EQ(load(GOOD), 0);
    EXPECT_EQ(kxtest::readFile(CHECK_FILE), GOOD);
    EXPECT_EQ(cal->pointCount, 3);
    EXPECT_EQ(cal->powerCount, 2);
    // Without the output board's band query every point starts a band.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(cal->bandFlags[i], 1) << i;
}

TEST_F(CalibrationLoad, RefusedOrRejectedFilesKeepTheTableInUse)
{
    const std::vector<std::string> bad = {
        crlf({"0;1000000;2000000", "55;10;11", "0;20;21", "0;300;301"}),  // one power point
        crlf({"32512;0;1000000;2000000", "0;1;1;1;1", "0;0;0;0", "0;0;5;5"}),  // a cell too many
        GOOD + "\r\n32515;0;1;1;1\r\n",  // a line after the terminating empty line
    };
    // At start-up the table in use is the one-point table.
    for (const std::string& content : bad) {
        EXPECT_EQ(load(content), -200);
        EXPECT_EQ(kxtest::readFile(CHECK_FILE), ONE_POINT_TABLE);
        EXPECT_EQ(cal->pointCount, 1);
    }
    EXPECT_EQ(deviceCalibration_load(device), -200);  // the file is missing
    EXPECT_EQ(kxtest::readFile(CHECK_FILE), ONE_POINT_TABLE);

    // After a good load the good table stays.
    ASSERT_EQ(load(GOOD), 0);
    for (const std::string& content : bad) {
        EXPECT_EQ(load(content), -200);
        EXPECT_EQ(kxtest::readFile(CHECK_FILE), GOOD);
        EXPECT_EQ(cal->pointCount, 3);
        EXPECT_EQ(cal->level[1][2].alcSetpoint, 6200);
    }
}

TEST_F(CalibrationLoad, FirstPointAboveTenMegahertzMovesOntoIt)
{
    const std::string below = crlf({"32512;0;5000000;12000000;20000000", "0;-100;1;2;3", "0;0;0;0;0",
                                    "0;0;4;5;6", "0;0;7;8;9", "0;0;0;0;0", "0;0;10;11;12"});
    ASSERT_EQ(load(below), 0);
    EXPECT_EQ(cal->frequency[1].integer, 10'000'000);
    EXPECT_EQ(kxtest::readFile(CHECK_FILE).substr(0, 39), "32512;0;5000000;10000000;20000000\r\n0;-1");
}

TEST_F(CalibrationLoad, BandFlagsFollowTheOutputBoardsBands)
{
    SlotOverride bands(Device_getAlcFrequencyBands, &fakeBands);
    bandLimits = {{10'000'000, 0}, {3'000'000'000, 0}};
    ASSERT_EQ(load(GOOD), 0);
    const uint8_t expected[] = {1, 0, 1};  // 20 MHz lies behind the 10 MHz limit
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(cal->bandFlags[i] & 1, expected[i]) << i;

    // A failing query is the result; the table is taken with every point a band start.
    bandStatus = -240;
    EXPECT_EQ(load(GOOD), -240);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(cal->bandFlags[i], 1) << i;
    EXPECT_EQ(kxtest::readFile(CHECK_FILE), GOOD);
}

TEST_F(CalibrationLoad, InitialisationLoadsAndCopiesThePointCounts)
{
    kxtest::writeFile(CAL_FILE, GOOD);
    std::remove(kxtest::hostPath(CHECK_FILE).c_str());
    testing::internal::CaptureStdout();
    Device_init(device);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(kxtest::readFile(CHECK_FILE), GOOD);
    ASSERT_TRUE(kx_isInstalled(Device_getCalibration));
    EXPECT_EQ(Device_getCalibration(device), cal);
    EXPECT_EQ(device->selftestParam.calFrequencyPoints, 3);
    EXPECT_EQ(device->selftestParam.calPowerPoints, 2);
    ASSERT_TRUE(kx_isInstalled(Device_loadCalibrationData));
    EXPECT_EQ(Device_loadCalibrationData(device), 0);
    // The status operations are installed by the calibration's initialisation.
    EXPECT_TRUE(kx_isInstalled(Device_getCalStatus));
}

}  // namespace
