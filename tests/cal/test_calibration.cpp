// Coordinate searches, validation, forced band limits and band flags.
#include "cal/calibration.h"

#include <gtest/gtest.h>

#include <tuple>

#include "cal_fixture.h"

namespace {

using caltest::hz;
using caltest::Table;

struct Pair {
    int low, high;
    bool operator==(const Pair&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Pair& p)
{
    return os << "(" << p.low << ", " << p.high << ")";
}

class Search : public Table {
protected:
    Pair freq(kx_freq f, bool variant = false)
    {
        CalibrationCoord c{-1, -1, -1, -1};
        if (variant)
            Calibration_findFrequencyCoordForFreqInterpolation(cal, &f, &c);
        else
            Calibration_findFrequencyCoord(cal, &f, &c);
        return {c.freqLow, c.freqHigh};
    }
    Pair pow(float p)
    {
        CalibrationCoord c{-1, -1, -1, -1};
        Calibration_findPowerCoord(cal, &p, &c);
        return {c.powLow, c.powHigh};
    }
};

TEST_F(Search, OnePointTableAnswersPointZeroEverywhere)
{
    Calibration_reset(cal);
    for (int64_t f : {int64_t{-5}, int64_t{0}, int64_t{100'000'000}, int64_t{6'200'000'000}})
        EXPECT_EQ(freq(hz(f)), (Pair{0, 0})) << f;
    for (float p : {-200.0f, 0.0f, 30.0f})
        EXPECT_EQ(pow(p), (Pair{0, 0})) << p;
    EXPECT_EQ(Calibration_getZones(cal), 1);
}

TEST_F(Search, FrequencyPairs)
{
    points({1'000'000, 2'000'000, 3'000'000, 4'000'000});
    cal->bandFlags[3] = 1;  // point 3 starts a band
    struct Case {
        kx_freq f;
        bool variant;
        Pair expected;
    };
    const Case cases[] = {
        {hz(2'000'000), false, {1, 2}},                 // on a point: that one and the next
        {hz(2'000'000, 1ull << 63), false, {1, 2}},     // a fraction compares as the point
        {hz(1'999'999, ~0ull), false, {0, 1}},          // ... also just below it
        {hz(500'000), false, {0, 1}},                   // below the first: extrapolates
        {hz(-1), false, {0, 1}},
        {hz(3'500'000), false, {2, 2}},                 // in front of a band start
        {hz(3'500'000), true, {2, 3}},                  // the variant reaches the last point
        {hz(4'000'000), false, {3, 3}},
        {hz(9'000'000), false, {3, 3}},                 // above the last
    };
    for (const Case& c : cases)
        EXPECT_EQ(freq(c.f, c.variant), c.expected) << c.f.integer << " variant " << c.variant;

    // The variant only differs in front of the last point.
    cal->bandFlags[3] = 0;
    cal->bandFlags[2] = 1;
    EXPECT_EQ(freq(hz(2'500'000), true), (Pair{1, 1}));
}

TEST_F(Search, FrequencySearchCoversAllElevenBits)
{
    cal->pointCount = CALIBRATION_POINTS;
    for (int i = 0; i < CALIBRATION_POINTS; ++i)
        cal->frequency[i] = hz(int64_t{1000} * i);
    for (int i : {0, 1, 1023, 1024, 1025, 2046})
        EXPECT_EQ(freq(hz(int64_t{1000} * i + 999)), (Pair{i, i + 1})) << i;
    EXPECT_EQ(freq(hz(int64_t{1000} * 2047)), (Pair{2047, 2047}));
}

TEST_F(Search, PowerPairs)
{
    cal->powerCount = 16;
    for (int i = 0; i < 16; ++i)
        cal->power[i] = static_cast<float>(i);
    EXPECT_EQ(pow(20.0f), (Pair{14, 15}));
    EXPECT_EQ(pow(15.0f), (Pair{14, 15}));
    EXPECT_EQ(pow(-5.0f), (Pair{0, 1}));
    EXPECT_EQ(pow(7.5f), (Pair{7, 8}));
    EXPECT_EQ(pow(8.0f), (Pair{8, 9}));

    // A repeated value is a zone border: the search lands on the second one.
    points({1'000'000, 2'000'000});
    powers({-10.0f, 0.0f, 0.0f, 10.0f});
    ASSERT_EQ(Calibration_validate(cal), 0);
    EXPECT_EQ(pow(0.0f), (Pair{2, 3}));
    EXPECT_EQ(Calibration_getZone(cal, 2), 1);
    EXPECT_EQ(Calibration_getZones(cal), 2);
}

TEST_F(Search, AmPowerPairs)
{
    CalibrationCoord c{};
    float p = 3.0f;
    cal->amPowerCount = 0;
    Calibration_findAmPowerCoord(cal, &p, &c);
    EXPECT_EQ((Pair{c.powLow, c.powHigh}), (Pair{0, 0}));
    cal->amPowerCount = 3;
    cal->amPower[0] = -10.0f;
    cal->amPower[1] = 0.0f;
    cal->amPower[2] = 10.0f;
    Calibration_findAmPowerCoord(cal, &p, &c);
    EXPECT_EQ((Pair{c.powLow, c.powHigh}), (Pair{1, 2}));
    p = 20.0f;
    Calibration_findAmPowerCoord(cal, &p, &c);
    EXPECT_EQ((Pair{c.powLow, c.powHigh}), (Pair{1, 2}));
}

TEST_F(Search, MovedAlcAttenuatorThreshold)
{
    points({1'000'000, 2'000'000});
    powers({-10.0f, 0.0f, 0.0f, 10.0f});  // zones 0 0 1 1: the change lies between 1 and 2
    Calibration_validate(cal);
    struct Case {
        float p, offset;
        int result;
        Pair expected;
    };
    const Case cases[] = {
        {-5.0f, 0.0f, 0, {0, 1}},   // below the border: untouched
        {-1.0f, -2.0f, 1, {2, 3}},  // border moved down below p: upper zone
        {1.0f, 2.0f, 0, {0, 1}},    // border moved up above p: lower zone
        {5.0f, 2.0f, 1, {2, 3}},    // above the moved border: untouched
    };
    for (const Case& c : cases) {
        CalibrationCoord coord{};
        float p = c.p;
        Calibration_findFrequencyCoord(cal, &cal->frequency[0], &coord);
        EXPECT_EQ(Calibration_findPowerCoord_moveAlcAttConfigThreshold(cal, &p, c.offset, &coord), c.result) << c.p;
        EXPECT_EQ((Pair{coord.powLow, coord.powHigh}), c.expected) << c.p;
    }
    // Without a change of configuration the search result stands.
    powers({-10.0f, 0.0f, 10.0f});
    Calibration_validate(cal);
    CalibrationCoord coord{};
    float p = 5.0f;
    EXPECT_EQ(Calibration_findPowerCoord_moveAlcAttConfigThreshold(cal, &p, 1.0f, &coord), 0);
    EXPECT_EQ((Pair{coord.powLow, coord.powHigh}), (Pair{1, 2}));
}

// ---------------------------------------------------------------- validation

TEST_F(Table, ValidationZonesAndReciprocals)
{
    points({1'000'000, 2'000'000});
    powers({-20.0f, -10.0f, 0.0f, 0.0f, 10.0f});
    ASSERT_EQ(Calibration_validate(cal), 0);
    const uint8_t zones[] = {0, 0, 0, 1, 1};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(cal->zone[i], zones[i]) << i;
    const uint64_t tenth = 0x1999'9999u;  // 2^32 / 10
    const uint64_t expected[] = {tenth, tenth, 0, tenth};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(cal->powerStepReciprocal[i], expected[i]) << i;
    EXPECT_EQ(cal->bandFlags[0], 1);
    EXPECT_EQ(cal->bandFlags[1], 1);

    // Whole dB toward zero: 0.5 and 1.4 are one dB apart.
    powers({0.5f, 1.4f, -0.5f});
    Calibration_validate(cal);
    EXPECT_EQ(cal->powerStepReciprocal[0], 0x1'0000'0000u);
    EXPECT_EQ(cal->powerStepReciprocal[1], 0u);  // a step down
}

TEST_F(Table, ValidationRejectsOutOfBoundsTables)
{
    struct Case {
        int points, powers;
    };
    for (const Case& c : {Case{2, 1}, Case{1, 2}, Case{2, 17}, Case{2049, 2}, Case{0, 0}}) {
        cal->pointCount = c.points;
        cal->powerCount = c.powers;
        cal->alcMargin[0] = 99;
        EXPECT_EQ(Calibration_validate(cal), -1) << c.points << " x " << c.powers;
        EXPECT_EQ(cal->pointCount, 1);
        EXPECT_EQ(cal->powerCount, 1);
        EXPECT_EQ(cal->alcMargin[0], 16);
    }
    // Nine gain zones do not fit the zone tables.
    points({1'000'000, 2'000'000});
    powers({0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Calibration_validate(cal), -1);
    powers({0, 0, 0, 0, 0, 0, 0, 0});
    points({1'000'000, 2'000'000});
    EXPECT_EQ(Calibration_validate(cal), 0);
    EXPECT_EQ(Calibration_getZones(cal), 8);
}

TEST_F(Table, ExternalAttenuatorUnitFollowsTheSpread)
{
    struct Case {
        int16_t lo, hi;
        int16_t factor;
    };
    for (const Case& c : {Case{-30, 60, 100}, Case{-50, 60, 1}, Case{7, 7, 100}, Case{0, 99, 100}, Case{0, 100, 1}}) {
        points({1'000'000, 2'000'000, 3'000'000});
        powers({0.0f, 10.0f});
        for (int ch = 0; ch < 4; ++ch) {
            cal->extAttDelta[0][ch] = c.lo;
            cal->extAttDelta[1][ch] = c.hi;
            cal->extAttDelta[2][ch] = 5;
        }
        cal->extAttDelta[2][3] = 9;  // one channel, one point: the spread is the largest of four
        ASSERT_EQ(Calibration_validate(cal), 0);
        EXPECT_EQ(cal->extAttDelta[0][0], c.lo * c.factor) << c.lo << ".." << c.hi;
        EXPECT_EQ(cal->extAttDelta[1][2], c.hi * c.factor) << c.lo << ".." << c.hi;
        EXPECT_EQ(cal->extAttDelta[2][3], 9 * c.factor) << c.lo << ".." << c.hi;
    }
}

TEST_F(Table, PolarityCheckInvertsFallingSetpoints)
{
    points({1'000'000, 2'000'000});
    powers({0.0f, 10.0f, 10.0f, 20.0f});
    cal->level[0][0].alcSetpoint = 9000;
    cal->level[3][0].alcSetpoint = 1000;  // last point of another zone: falling
    cal->level[1][1].alcSetpoint = 383;
    ASSERT_EQ(Calibration_validate_ext(cal, 1), 0);
    EXPECT_EQ(cal->level[0][0].alcSetpoint, 16383 - 9000);
    EXPECT_EQ(cal->level[3][0].alcSetpoint, 16383 - 1000);
    EXPECT_EQ(cal->level[1][1].alcSetpoint, 16000);

    // Rising setpoints, or the plain validation: untouched.
    ASSERT_EQ(Calibration_validate_ext(cal, 1), 0);
    EXPECT_EQ(cal->level[0][0].alcSetpoint, 16383 - 9000);
    cal->level[0][0].alcSetpoint = 9000;
    ASSERT_EQ(Calibration_validate(cal), 0);
    EXPECT_EQ(cal->level[0][0].alcSetpoint, 9000);
}

// ---------------------------------------------------------------- bands

TEST_F(Table, TenMegahertzLimitBecomesAPoint)
{
    cal->pointCount = 300;
    for (int i = 0; i < 300; ++i)
        cal->frequency[i] = hz(int64_t{50'000} * i);  // point 200 at 10 MHz
    const kx_freq limit[] = {hz(10'000'000)};
    EXPECT_EQ(Calibration_forceAlcBands(cal, limit, 1), 1);
    EXPECT_EQ(cal->frequency[200].integer, 10'000'000);
    EXPECT_EQ(cal->frequency[201].integer, 10'050'000);

    cal->frequency[200] = hz(9'999'000);
    cal->frequency[201] = hz(10'500'000);
    cal->level[0][201].alcSetpoint = 77;
    Calibration_forceAlcBands(cal, limit, 1);
    EXPECT_EQ(cal->frequency[200].integer, 9'999'000);
    EXPECT_EQ(cal->frequency[201].integer, 10'000'000);
    EXPECT_EQ(cal->level[0][201].alcSetpoint, 77);  // the point keeps its values

    // Below the first point or above the last: nothing moves.
    points({20'000'000, 30'000'000});
    Calibration_forceAlcBands(cal, limit, 1);
    EXPECT_EQ(cal->frequency[0].integer, 20'000'000);
    points({1'000'000, 2'000'000});
    Calibration_forceAlcBands(cal, limit, 1);
    EXPECT_EQ(cal->frequency[1].integer, 2'000'000);
}

TEST_F(Table, BandFlagsFromLimitsGainBitsAndPreDoubler)
{
    points({9'000'000, 10'000'000, 2'500'000'000, 3'000'000'000});
    powers({0.0f, 10.0f});
    Calibration_validate(cal);
    const kx_freq limits[] = {hz(10'000'000), hz(3'000'000'000)};
    EXPECT_EQ(Calibration_defineBands(cal, limits, 2), 2);
    const uint8_t expected[] = {0, 1, 0, 1};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(cal->bandFlags[i] & 1, expected[i]) << i;
    // 2.8 GHz lies in front of the band that starts at 3 GHz: the 2.5 GHz point alone.
    CalibrationCoord c{};
    kx_freq f = hz(2'800'000'000);
    Calibration_findFrequencyCoord(cal, &f, &c);
    EXPECT_EQ(c.freqLow, 2);
    EXPECT_EQ(c.freqHigh, 2);

    // A gain bit of any zone or a pre-doubler setting of any power point that
    // changes between neighbours starts a band at the second.
    points({1'000'000, 2'000'000, 3'000'000, 4'000'000, 5'000'000});
    cal->gainBits[5][2] = 0x10;
    cal->gainBits[5][3] = 0x10;
    cal->gainBits[5][4] = 0x10;
    cal->level[1][4].stepAttB = 3;
    EXPECT_EQ(Calibration_defineBands(cal, limits, 0), 0);
    const uint8_t expected2[] = {0, 0, 1, 0, 1};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(cal->bandFlags[i] & 1, expected2[i]) << i;
    // The exact-match form only reports a pre-doubler change.
    Calibration_defineBands_ext(cal, limits, 0, 1);
    EXPECT_EQ(cal->bandFlags[4] & 1, 0);
}

TEST_F(Table, TwoHertzBorderPointsMoveToOneHertz)
{
    points({1'000'000, 1'999'998, 2'000'000, 2'000'001});
    EXPECT_EQ(Calibration_replaceBandFreqLimFrom2to1Hz(cal), 0);
    EXPECT_EQ(cal->frequency[1].integer, 1'999'999);
    EXPECT_EQ(cal->frequency[2].integer, 2'000'000);
}

}  // namespace
