// The self test against recording fakes of the operations it calls: level
// selection, the reading windows, which readings are judged, and the report.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cal/calibration.h"
#include "device/device.h"
#include "device/device_fptrs.h"
#include "device/selftest.h"
#include "support/kx_test_root.h"
#include "support/slot_override.h"

using kxtest::SlotOverride;

namespace {

kx_freq hz(double v)
{
    kx_freq f{};
    double2kxfreq(&v, &f);
    return f;
}

// Readings are compared with literals such as 200e6 by ==, so a frequency has to survive the way
// through hz and hzOf unchanged.
double hzOf(const kx_freq* f) { return kxfreq2double(f, nullptr); }

// ---- level selection ---------------------------------------------------------------------

struct LevelCase {
    const char* name;
    std::vector<float> powers;
    // One zone for each power, by index; both lists need the same length.
    std::vector<uint8_t> zones;
    std::vector<float> expected;
};

class LevelSelection : public ::testing::TestWithParam<LevelCase> {};

// The list opens with the first point, followed by the last point of each zone, so a first point
// that forms a zone of its own appears twice, as in -30, -30, 0, 5. A final point in zone 0 isn't
// listed. 0 dBm goes in front of the first listed level above it, or to the front of the list when
// none is above, and isn't added again where it is already listed.
TEST_P(LevelSelection, ListsFirstPointZoneEndsAndZero)
{
    const LevelCase& lc = GetParam();
    static Calibration cal;
    // The record is static and shared by the cases, so the points of an earlier, longer case have
    // to be wiped.
    cal = Calibration{};
    for (std::size_t i = 0; i < lc.powers.size(); i++) {
        cal.power[i] = lc.powers[i];
        cal.zone[i] = lc.zones[i];
    }
    cal.powerCount = static_cast<int32_t>(lc.powers.size());
    SelftestParam p{};
    p.calPowerPoints = cal.powerCount;
    ASSERT_EQ(getPowerForSelftest(&cal, &p), 0);
    ASSERT_EQ(p.levelCount, lc.expected.size());
    for (std::size_t i = 0; i < lc.expected.size(); i++)
        EXPECT_FLOAT_EQ(p.levels[i], lc.expected[i]) << "entry " << i;
}

std::vector<float> ramp(int n, float from)
{
    std::vector<float> v;
    for (int i = 0; i < n; i++)
        v.push_back(from + static_cast<float>(i));
    return v;
}

// Neighbouring points get zones 1 and 2 in turn, which makes every point the last of its zone.
// Zone 0 is avoided, because a final point in zone 0 doesn't end one.
std::vector<uint8_t> ownZones(int n)
{
    std::vector<uint8_t> v;
    for (int i = 0; i < n; i++)
        v.push_back(static_cast<uint8_t>(1 + i % 2));
    return v;
}

// Builds the capped list: 16 points plus the repeated first make 17 entries, and the resize drops
// the last, leaving -40, -40, -39 up to -26. The input must not be empty.
std::vector<float> repeatFirst(std::vector<float> v, std::size_t n)
{
    v.insert(v.begin(), v.front());
    v.resize(n);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LevelSelection,
    ::testing::Values(
        LevelCase{"TwoZones", {-20, -10, 10}, {0, 0, 1}, {-20, -10, 0, 10}},
        LevelCase{"FirstPointOwnZone", {-30, -10, 5}, {0, 1, 1}, {-30, -30, 0, 5}},
        LevelCase{"ZeroPresent", {-10, 0, 10}, {0, 0, 1}, {-10, 0, 10}},
        LevelCase{"AllBelowZeroGoesFront", {-20, -10}, {0, 0}, {0, -20}},
        LevelCase{"LastInZoneZeroEndsNothing", {-5, 3}, {0, 0}, {0, -5}},
        LevelCase{"NoPoints", {}, {}, {0}},
        // Every point ends a zone: the list stops at 16 entries, no room for 0 dBm.
        LevelCase{"CappedAtSixteen", ramp(16, -40), ownZones(16), repeatFirst(ramp(16, -40), 16)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the tests ---------------------------------------------------------------------------

// A unit of one source whose ALC ADC reading the test chooses per frequency and level.
struct FakeUnit {
    // The overrides are lambdas without captures and reach the unit through this pointer, so only
    // one FakeUnit may exist at a time.
    static inline FakeUnit* self = nullptr;
    SelftestParam params{};
    Calibration cal{};
    int sources = 1;
    kx_freq frequency{};
    kx_pow level = 0.0f;
    int resets = 0;
    // Filled when the ADC is read, not when a level or frequency is set, so its length is the
    // number of readings.
    std::vector<std::pair<double, float>> settings;  // (Hz, dBm) of each reading
    std::function<uint32_t(double, float)> adc = [](double, float) { return 5000u; };
    std::vector<std::string> fm;

    // Installed as members, so the overrides go in with the object and come out with it. This one
    // and the next give out pointers to params and cal, so a test can change either between two
    // runs.
    SlotOverride<decltype(Device_getSelftestParam)> o1{Device_getSelftestParam,
                                                        [](Device*) { return &self->params; }};
    SlotOverride<decltype(Device_getCalibration)> o2{Device_getCalibration, [](Device*) { return &self->cal; }};
    SlotOverride<decltype(Device_reset)> o3{Device_reset, [](Device*) {
                                               self->resets++;
                                               return 0;
                                           }};
    SlotOverride<decltype(Device_getSourceIndexMax)> o4{Device_getSourceIndexMax,
                                                         [](Device*) { return int32_t(self->sources); }};
    SlotOverride<decltype(Device_enableRf)> o5{Device_enableRf, [](Device*) { return 0; }};
    // The fixed and the ordinary power setting write the same level, so the ADC sees the last one
    // set by either route.
    SlotOverride<decltype(Device_setPowerFixed)> o6{Device_setPowerFixed, [](Device*, const kx_pow* p) {
                                                       self->level = *p;
                                                       return 0;
                                                   }};
    SlotOverride<decltype(Device_setFrequencyFixed)> o7{Device_setFrequencyFixed, [](Device*, const kx_freq* f) {
                                                           self->frequency = *f;
                                                           return 0;
                                                       }};
    SlotOverride<decltype(Device_setPower)> o8{Device_setPower, [](Device*, const kx_pow* p) {
                                                  self->level = *p;
                                                  return 0;
                                              }};
    SlotOverride<decltype(Device_getAlcAdc)> o9{Device_getAlcAdc, [](Device*) {
                                                   const double f = hzOf(&self->frequency);
                                                   self->settings.emplace_back(f, self->level);
                                                   return self->adc(f, self->level);
                                               }};
    SlotOverride<decltype(Device_setFmSourceInternal)> o10{Device_setFmSourceInternal, [](Device*) {
                                                               self->fm.push_back("internal");
                                                               return 0;
                                                           }};
    SlotOverride<decltype(Device_setFmInternalFrequency)> o11{Device_setFmInternalFrequency, [](Device*, double v) {
                                                                  self->fm.push_back("rate " + std::to_string(v));
                                                                  return 0;
                                                              }};
    SlotOverride<decltype(Device_setFmDeviation)> o12{Device_setFmDeviation, [](Device*, double v) {
                                                          // 17 significant digits reproduce a double exactly;
                                                          // std::to_string would round the expected
                                                          // 240479.99999999997 to 240480.000000.
                                                          char text[64];
                                                          std::snprintf(text, sizeof text, "deviation %.17g", v);
                                                          self->fm.push_back(text);
                                                          return 0;
                                                      }};
    SlotOverride<decltype(Device_enableFm)> o13{Device_enableFm, [](Device*) {
                                                   self->fm.push_back("on");
                                                   return 0;
                                               }};
    SlotOverride<decltype(Device_disableFm)> o14{Device_disableFm, [](Device*) {
                                                    self->fm.push_back("off");
                                                    return 0;
                                                }};
    SlotOverride<decltype(Device_getTemperaturesExt)> o15{
        Device_getTemperaturesExt, [](Device*, float* v, int32_t, int32_t* n, char* names, int32_t room) {
            // The names come back as one comma-separated string, which the report turns into
            // 90;CONT;OUT.
            v[0] = 31.5f;
            v[1] = 40.25f;
            *n = 2;
            std::snprintf(names, static_cast<std::size_t>(room), "CONT,OUT");
            return 0;
        }};

    FakeUnit()
    {
        self = this;
        kxtest::makeDirs("/media/ram");
        // Three calibrated levels in two zones: the list -20, -10, 0, 10; flag 8 drops 10.
        cal.powerCount = 3;
        cal.power[0] = -20.0f;
        cal.power[1] = -10.0f;
        cal.power[2] = 10.0f;
        cal.zone[2] = 1;
        params.stepFrequency = hz(200e6);
        params.startFrequency = hz(9e3);
        params.stopFrequency = hz(6.2e9);
        params.calFrequencyPoints = 7;
        params.calPowerPoints = 3;
        // The default ADC reading of 5000 lies inside the level window too, so a test fails only
        // on what it changes.
        params.vcoWindowLow = 300;
        params.vcoWindowHigh = 15000;
        params.levelWindowLow = 1000;
        params.levelWindowHigh = 15000;
        params.flag4 = 1;
        params.fmPass = 1;
        params.dropHighestLevel = 1;
        params.fullTestLevelCheck = 1;
    }
    ~FakeUnit() { self = nullptr; }
};

std::string report() { return kxtest::readFile("/media/ram/selftest.txt"); }

// Splits the report at CRLF. A last line without one is marked instead of accepted, so a missing
// line end fails the comparison; a proper end adds no empty line.
std::vector<std::string> reportLines()
{
    std::vector<std::string> lines;
    const std::string text = report();
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + "<no CRLF>");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

TEST(FastSelftest, ThreeFrequenciesThreeLevelsAndAShortReport)
{
    FakeUnit unit;
    // The overrides ignore their device argument, so a null pointer will do.
    EXPECT_EQ(fastSelftest(nullptr), 0);
    EXPECT_EQ(report(), "*TST? selftest report\r\n999;0\r\n");
    EXPECT_EQ(unit.resets, 1);
    // Levels -20, 0 and the last of -20, -10, 0: 0 dBm.
    const std::vector<std::pair<double, float>> expected = {
        {9e3, -20}, {9e3, 0}, {9e3, 0}, {3100.0045e6, -20}, {3100.0045e6, 0}, {3100.0045e6, 0},
        {6.2e9, -20}, {6.2e9, 0}, {6.2e9, 0}};
    // Start, middle and stop with three levels each. The middle is (9000 + 6200000000) / 2 =
    // 3100004500 Hz.
    EXPECT_EQ(unit.settings, expected);
}

struct WindowCase {
    uint32_t reading;
    int result;
};

class FastWindow : public ::testing::TestWithParam<WindowCase> {};

// Both ends of 1000 to 15000 pass, and one count beyond either fails with -1, which the report
// repeats after 999.
TEST_P(FastWindow, BoundsIncluded)
{
    FakeUnit unit;
    const uint32_t reading = GetParam().reading;
    unit.adc = [reading](double, float) { return reading; };
    EXPECT_EQ(fastSelftest(nullptr), GetParam().result);
    EXPECT_EQ(report(), "*TST? selftest report\r\n999;" + std::to_string(GetParam().result) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Readings, FastWindow,
                         ::testing::Values(WindowCase{1000, 0}, WindowCase{15000, 0}, WindowCase{999, -1},
                                           WindowCase{15001, -1}, WindowCase{0, -1}));

TEST(FastSelftest, ThirdLevelNotJudgedAtLowFrequencyNorAtTheStop)
{
    FakeUnit unit;
    // The list becomes -20, -10, 0, 12, and with nothing dropped 12 dBm is the third level. Only
    // readings at 12 fail, so the result tells whether that level was judged.
    unit.cal.power[2] = 12.0f;
    unit.params.dropHighestLevel = 0;  // third level 12 dBm
    unit.adc = [](double, float level) { return level == 12.0f ? 1u : 5000u; };
    unit.params.stopFrequency = hz(6.2e9);
    EXPECT_EQ(fastSelftest(nullptr), -1) << "the middle frequency judges it";
    unit.params.stopFrequency = hz(10e6);  // middle 5.0045 MHz: at most 10 MHz
    unit.settings.clear();
    EXPECT_EQ(fastSelftest(nullptr), 0);
    // Not judged doesn't mean not read: all nine readings are still taken.
    EXPECT_EQ(unit.settings.size(), 9u);
}

TEST(FastSelftest, EmptyLevelListTestsZeroDbm)
{
    FakeUnit unit;
    // An empty calibration gives the single level 0 dBm, and dropping the highest leaves none; the
    // test then falls back to 0 dBm for all three levels.
    unit.params.calPowerPoints = 0;
    unit.cal.power[0] = 0.0f;  // one entry, 0 dBm, dropped by flag 8
    unit.params.lowerHighestLevel = 1;
    EXPECT_EQ(fastSelftest(nullptr), 0);
    ASSERT_EQ(unit.settings.size(), 9u);
    for (const auto& s : unit.settings)
        EXPECT_EQ(s.second, 0.0f);
}

TEST(FastSelftest, VcoWindowOnlyWhereTheReadingIsInstalled)
{
    FakeUnit unit;
    {
        // 299 is one below vcoWindowLow. The result -2 keeps this fault apart from the -1 of the
        // level window, and the 300 that follows is the first value accepted.
        SlotOverride vco(Device_getVcoAdc, [](Device*) { return 299u; });
        EXPECT_EQ(fastSelftest(nullptr), -2);
    }
    {
        SlotOverride vco(Device_getVcoAdc, [](Device*) { return 300u; });
        EXPECT_EQ(fastSelftest(nullptr), 0);
    }
    // The override's scope has ended, so the operation isn't installed here and the check is
    // skipped.
    EXPECT_EQ(fastSelftest(nullptr), 0);
}

TEST(Selftest, NoSourceStillReports)
{
    FakeUnit unit;
    unit.sources = 0;
    EXPECT_EQ(fastSelftest(nullptr), 0);
    EXPECT_EQ(report(), "*TST? selftest report\r\n999;0\r\n");
    EXPECT_EQ(fullSelftest(nullptr), 0);
    const auto lines = reportLines();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "*TST? selftest report");
    EXPECT_EQ(lines[1], "1;2");
    EXPECT_EQ(lines[5], "5;0;1");
    EXPECT_EQ(lines[8], "90;CONT;OUT");
    EXPECT_EQ(lines[9], "91;31.500000;40.250000");
    EXPECT_EQ(lines[10], "999;0");
    EXPECT_TRUE(unit.settings.empty());
}

TEST(Selftest, UnopenableReportEndsBeforeAnySetting)
{
    FakeUnit unit;
    // Takes away the directory the constructor made, so the report can't be opened.
    std::filesystem::remove_all(kxtest::hostPath("/media/ram"));
    kxtest::writeFile("/media", "not a directory");
    EXPECT_EQ(fastSelftest(nullptr), -1);
    EXPECT_EQ(fullSelftest(nullptr), -1);
    // The report is opened before the unit is reset, so a failed open returns -1 with the unit
    // untouched.
    EXPECT_EQ(unit.resets, 0);
    EXPECT_TRUE(unit.settings.empty());
    std::filesystem::remove(kxtest::hostPath("/media"));
}

TEST(FullSelftest, ReportLinesPerPointAndLevel)
{
    FakeUnit unit;
    unit.params.stopFrequency = hz(400e6);
    // -10 dBm fails at 200 MHz only.
    unit.adc = [](double f, float level) { return f == 200e6 && level == -10.0f ? 16000u : 5000u; };
    SlotOverride rf(Device_isRfEnabled, [](Device*) { return true; });
    // The lambda returns a pointer, so the value must outlive the call; hence the static. It
    // appears with the frequency below in the 101 line.
    SlotOverride pf(Device_getPowerFixed, [](Device*) -> const kx_pow* {
        static const kx_pow p = -3.5f;
        return &p;
    });
    SlotOverride ff(Device_getFrequencyFixed, [](Device*) -> const kx_freq* {
        static const kx_freq f{1'000'000'000, 0};
        return &f;
    });
    EXPECT_EQ(fullSelftest(nullptr), -1);
    EXPECT_EQ(unit.resets, 2);
    const auto lines = reportLines();
    // The first pass goes through 9 kHz, 200 MHz and 400 MHz. The second starts one step above 9
    // kHz, at 200.009 MHz, and its next step, 400.009 MHz, is cut to the stop. The reading of
    // 16000, above the window's 15000, sets the last field of one line to 1, and that alone makes
    // the result -1.
    const std::vector<std::string> expected = {
        "*TST? selftest report",
        "1;2",
        lines[2],  // identification
        std::string("3;") + DEVICE_BUILD_DATE + ", " + DEVICE_BUILD_TIME,
        "4;7;3",
        "5;1;1",
        "6;1000;15000;300;15000",
        "7;1",
        "90;CONT;OUT",
        "91;31.500000;40.250000",
        "101;1;-3.500000;1000000000.000000;5000;0",
        "201;-20.000000;9000.000000;5000;0;0;0;0",
        "201;-10.000000;9000.000000;5000;0;0;0;0",
        "201;0.000000;9000.000000;5000;0;0;0;0",
        "201;-20.000000;200000000.000000;5000;0;0;0;0",
        "201;-10.000000;200000000.000000;16000;0;0;0;1",
        "201;0.000000;200000000.000000;5000;0;0;0;0",
        "201;-20.000000;400000000.000000;5000;0;0;0;0",
        "201;-10.000000;400000000.000000;5000;0;0;0;0",
        "201;0.000000;400000000.000000;5000;0;0;0;0",
        "211;-20.000000;200009000.000000;5000;0;0;0;0",
        "211;-10.000000;200009000.000000;5000;0;0;0;0",
        "211;0.000000;200009000.000000;5000;0;0;0;0",
        "211;-20.000000;400000000.000000;5000;0;0;0;0",
        "211;-10.000000;400000000.000000;5000;0;0;0;0",
        "211;0.000000;400000000.000000;5000;0;0;0;0",
        "999;-1",
    };
    EXPECT_EQ(lines, expected);
    // The expected list copies this line from the report itself, so its start is checked
    // separately.
    EXPECT_EQ(lines[2].rfind("2;*", 0), 0u) << lines[2];
    // Source, rate and deviation are set before FM goes on, and it goes off again at the end. The
    // deviation has to match to the last digit.
    const std::vector<std::string> fm = {"internal", "rate 100000.000000", "deviation 240479.99999999997", "on",
                                         "off"};
    EXPECT_EQ(unit.fm, fm);
}

TEST(FullSelftest, LastLevelJudgedAtTheStopButNotAtLowFrequencies)
{
    FakeUnit unit;
    unit.params.stopFrequency = hz(10e6);
    // Without the FM pass the 201 lines come last before 999, which the index at the end relies
    // on.
    unit.params.fmPass = 0;
    unit.adc = [](double, float level) { return level == 0.0f ? 1u : 5000u; };
    EXPECT_EQ(fullSelftest(nullptr), 0) << "9 kHz and 10 MHz are both at most 10 MHz";
    // At 10 MHz the last level is still exempt; at 200 MHz it is judged even at the stop, where
    // the fast test leaves its third level out.
    unit.params.stopFrequency = hz(200e6);
    EXPECT_EQ(fullSelftest(nullptr), -1) << "the stop at 200 MHz judges the last level";
    const auto lines = reportLines();
    EXPECT_EQ(lines[lines.size() - 2], "201;0.000000;200000000.000000;1;0;0;0;1");
}

TEST(FullSelftest, FlagElevenSwitchesTheWindowCheckOff)
{
    FakeUnit unit;
    unit.params.stopFrequency = hz(200e6);
    unit.params.fullTestLevelCheck = 0;
    // 1 lies far below the window's 1000, yet the result stays 0 with the check off.
    unit.adc = [](double, float) { return 1u; };
    EXPECT_EQ(fullSelftest(nullptr), 0);
}

}  // namespace
