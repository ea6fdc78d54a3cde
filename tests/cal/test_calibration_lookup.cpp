// Level, attenuation and AM lookups, bit for bit, and the AM power deviation.
#include "cal/calibration.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "cal/csvtables.h"
#include "cal_fixture.h"
#include "tests/support/kx_test_root.h"

namespace {

using caltest::hz;
using caltest::Table;

// Checks the calibration lookups against hand-worked numbers. A test fills the shared table cal by
// field, through the fixture's helpers or from a CSV file, and then at() turns a frequency and a
// level into the coordinate the lookups take. The coordinate must be found after the grid is
// filled, and again when the frequency or level zone changes. Lookups with 2D in their name blend
// between two frequency points, while the plain ones stay at the lower point. Clamped setpoints
// also raise a flag in cal, read back after the lookup.
class Lookup : public Table {
protected:
    CalibrationCoord at(int64_t f, float p)
    {
        CalibrationCoord c{};
        kx_freq freq = hz(f);
        Calibration_findCoord(cal, &freq, &p, &c);
        return c;
    }
    // Passes the same frequency and level to the search and to the lookup, since the coordinate
    // only picks the neighbouring points and the position between them comes from p and freq.
    uint16_t setpoint2D(int64_t f, float p)
    {
        CalibrationCoord c = at(f, p);
        kx_freq freq = hz(f);
        return Calibration_getAlcSetpoint2D(cal, &p, &freq, &c);
    }
    // Has no frequency to pass on, so between two points the result is that of the lower one: 4000
    // at 1.5 GHz in LoadedTwoPointFile, where setpoint2D gives 4200.
    uint16_t setpoint(int64_t f, float p)
    {
        CalibrationCoord c = at(f, p);
        return Calibration_getAlcSetpoint(cal, &p, &c);
    }
    // Setpoints of one frequency point at its power points.
    void setpoints(int point, std::initializer_list<int16_t> values)
    {
        // The first index of level is the power point and the second the frequency point. Power
        // points beyond the list keep their earlier values.
        int t = 0;
        for (int16_t v : values)
            cal->level[t++][point].alcSetpoint = v;
    }
};

TEST_F(Lookup, OnePointTableGivesPointZeroForEveryLevel)
{
    // The reset leaves one frequency point and one power point. The margin of 16 expected below is
    // its default, as the test never sets one.
    Calibration_reset(cal);
    cal->level[0][0] = CalibrationLevelPoint{1234, 56, 7};
    // With a single point there is no neighbour to interpolate towards, so levels far below and
    // above it must not move the result.
    for (int64_t f : {int64_t{0}, int64_t{1'000'000'000}})
        for (float p : {-100.0f, 0.0f, 25.0f}) {
            CalibrationCoord c = at(f, p);
            kx_freq freq = hz(f);
            EXPECT_EQ(Calibration_getAlcSetpoint2D(cal, &p, &freq, &c), 1234);
            EXPECT_EQ(Calibration_getStepAttenuationA(cal, &p, &c), 56);
            EXPECT_EQ(Calibration_getStepAttenuationB(cal, &c), 7);
            EXPECT_EQ(Calibration_getAlcMargin(cal, &c), 16);
            EXPECT_EQ(Calibration_getAlcSlope(cal, &c), 0.0f);  // equal setpoints: no slope
        }
}

TEST_F(Lookup, PowerInterpolation)
{
    points({1'000'000, 2'000'000});
    struct Case {
        float p0, p1;
        int16_t v0, v1;
        float p;
        uint16_t expected;
        bool saturated;
    };
    // The grid is taken in whole dB. For 0.5 and 2.5 dBm it lies at 0 and 2, so 1.0 dBm is
    // halfway: 100 + 200 / 2 = 200, where the exact powers would give 150. The last case reaches 3
    // * 32767 = 98301, and 98301 - 65536 = 32765 is returned without the flag.
    const Case cases[] = {
        {0.0f, 2.0f, 100, 201, 0.0f, 100, false},    // on a point
        {0.0f, 2.0f, 100, 201, 2.0f, 201, false},
        {0.0f, 2.0f, 100, 201, 1.0f, 151, false},    // 150.5 rounds up
        {0.0f, 1.0f, 100, 200, 0.25f, 125, false},   // a 1 dB step: reciprocal 2^32
        {0.0f, 1.0f, 100, 200, 0.259f, 125, false},  // 125.9 is truncated before the product
        {0.3f, 0.8f, 100, 200, 0.5f, 0, false},      // same whole dB: reciprocal 0
        {0.0f, 10.0f, 100, 200, 20.0f, 300, false},  // extrapolated above
        {0.0f, 10.0f, 100, 200, -20.0f, 0, true},    // below 0: clamped and flagged
        {0.5f, 2.5f, 100, 300, 1.0f, 200, false},    // the grid lies on whole dB (0 and 2)
        {0.0f, 1.0f, -5, -5, 0.5f, 0, true},
        {0.0f, 1.0f, 0, 32767, 3.0f, 32765, false},  // 98301 keeps its low 16 bits
    };
    for (const Case& c : cases) {
        // Powers come before derive() in each round, because the expected values rest on the
        // reciprocal of this case's own power step.
        powers({c.p0, c.p1});
        derive();
        setpoints(0, {c.v0, c.v1});
        // The frequency is exactly that of point 0, so the values of point 1 play no part.
        EXPECT_EQ(setpoint(1'000'000, c.p), c.expected) << c.p0 << " " << c.p1 << " at " << c.p;
        // Unclamped cases follow clamped ones in the list, so this also checks that the flag does
        // not stick from one round to the next.
        EXPECT_EQ(Calibration_isResultSaturated(cal), c.saturated ? 1 : 0) << c.p;
    }
}

TEST_F(Lookup, FrequencyInterpolation)
{
    points({1'000'000, 2'000'000, 3'000'000});
    powers({0.0f});  // one power point: the values of the point
    setpoints(0, {100});
    setpoints(1, {101});
    setpoints(2, {300});
    // Marks point 2 as the start of a band, and values are not blended across such a start.
    // Without the flag 2.5 MHz would give about 200, halfway between 101 and 300, instead of 101.
    cal->bandFlags[2] = 1;
    struct Case {
        int64_t f;
        uint16_t expected;
    };
    // Halves round up: 1.5 MHz gives 100.5 and so 101, while 1.25 MHz gives 100.25 and so 100.
    // Above the last point its value is held, so 9 MHz still gives 300.
    for (const Case& c : {Case{1'500'000, 101}, Case{1'250'000, 100}, Case{1'000'000, 100},
                          Case{2'500'000, 101},  // in front of a band start: the lower point
                          Case{2'000'000, 101}, Case{3'000'000, 300}, Case{9'000'000, 300}})
        EXPECT_EQ(setpoint2D(c.f, 0.0f), c.expected) << c.f;

    // Below the first point the unsigned terms wrap but their sum is exact.
    setpoints(1, {200});
    // The slope is 100 per MHz and the frequency lies 0.5 MHz below the first point: 100 - 50 =
    // 50.
    EXPECT_EQ(setpoint2D(500'000, 0.0f), 50);
}

// Below the first point the frequency step extrapolates; a result outside the
// word stays at its end instead of wrapping round.
TEST_F(Lookup, FrequencyExtrapolationStaysInTheWord)
{
    points({2'000'000, 3'000'000});
    powers({0.0f});
    struct Case {
        int16_t a0, a1;
        int64_t f;
        uint16_t expected;
    };
    // The first pair rises by 2000 per MHz, so 0.4 MHz below the first point gives 1000 - 800 =
    // 200. The second falls by 29900 per MHz, so 2 MHz below gives 30000 + 59800 = 89800, held at
    // 65535. With INT64_MIN the distance to the first point no longer fits a signed 64-bit number,
    // yet the result must still land at the correct end.
    const Case cases[] = {
        {1000, 3000, 1'600'000, 200},  // in the word: as before
        {1000, 3000, 1'500'000, 0},    // exactly 0
        {1000, 3000, 1'400'000, 0},    // -200
        {1000, 3000, 0, 0},
        {1000, 3000, INT64_MIN, 0},
        {30000, 100, 1'000'000, 59900},
        {30000, 100, 0, 65535},  // 89800
        {30000, 100, INT64_MIN, 65535},
    };
    for (const Case& c : cases) {
        setpoints(0, {c.a0});
        setpoints(1, {c.a1});
        EXPECT_EQ(setpoint2D(c.f, 0.0f), c.expected) << c.a0 << " " << c.a1 << " at " << c.f;
    }
}

TEST_F(Lookup, TwoDimensionalSaturationIsEitherPoint)
{
    points({1'000'000, 2'000'000});
    powers({0.0f, 10.0f});
    derive();
    setpoints(0, {100, 200});
    // Drops by 900 in 10 dB, so 20 dBm extrapolates to 1000 - 1800 = -800.
    setpoints(1, {1000, 100});  // falls: negative at 20 dBm
    CalibrationCoord c = at(1'500'000, 20.0f);
    float p = 20.0f;
    kx_freq f = hz(1'500'000);
    // 300 at the first point, 0 (clamped) at the second: (300 + 0) / 2.
    EXPECT_EQ(Calibration_getAlcSetpoint2D(cal, &p, &f, &c), 150);
    // The blended 150 is well inside the range, but the flag must still report that one of its two
    // inputs was clamped. Clamping comes before the blend: with -800 the sum would be negative and
    // the result 0.
    EXPECT_EQ(Calibration_isResultSaturated(cal), 1);
}

TEST_F(Lookup, StepAttenuatorsAndSignedForms)
{
    points({1'000'000, 2'000'000});
    powers({0.0f, 2.0f});
    derive();
    // The members are the ALC setpoint, attenuator A and attenuator B, in this order.
    cal->level[0][0] = {0, 10, -4};
    cal->level[1][0] = {0, 20, -9};
    cal->level[0][1] = {0, 30, 0};
    cal->level[1][1] = {0, 40, 0};
    float p = 1.0f;
    kx_freq f = hz(1'500'000);
    CalibrationCoord c = at(1'500'000, p);
    // Halfway between 0 and 2 dBm: (10 + 20) / 2 = 15 at the first point. The second gives 35, and
    // halfway between the two frequencies that makes 25.
    EXPECT_EQ(Calibration_getStepAttenuationA(cal, &p, &c), 15);
    EXPECT_EQ(Calibration_getStepAttenuationA2D(cal, &p, &f, &c), 25);
    // This form takes no level and returns the stored value of the lower power point. A negative
    // value comes back as its 16-bit pattern, here 65532, so callers needing the sign use the
    // signed forms.
    EXPECT_EQ(Calibration_getStepAttenuationB(cal, &c), static_cast<uint16_t>(-4));
    EXPECT_EQ(Calibration_getStepAttenuationBSignedInt(cal, &p, &c), -7);  // -6.5 away from zero
    EXPECT_EQ(Calibration_getStepAttenuationASignedInt(cal, &p, &c), 15);
    EXPECT_EQ(Calibration_getStepAttenuationA2D_signedInt(cal, &p, &f, &c), 25);
    // Each frequency point is rounded before the blend. From -7 the result is -3.5, rounded away
    // from zero to -4; from the unrounded -6.5 it would be -3.25 and so -3.
    EXPECT_EQ(Calibration_getStepAttenuationB2D_signedInt(cal, &p, &f, &c), -4);  // -7 + 0.5 * 7
    // Attenuator steps per dB between the two power points: (20 - 10) / 2.
    EXPECT_DOUBLE_EQ(Calibration_getStepAttAInterpSlope(cal, &c), 5.0);
}

TEST_F(Lookup, AlcSlopeAttenuatorConfigurationAndMargin)
{
    points({1'000'000, 2'000'000});
    // The repeated 10 dBm splits the grid into two zones, 0 to 10 dBm and 10 to 20 dBm. Point 1
    // ends the first zone and point 2 begins the second.
    powers({0.0f, 10.0f, 10.0f, 20.0f});
    derive();
    setpoints(0, {1000, 2000, 3000, 3000});
    cal->alcMargin[0] = 0;
    cal->alcMargin[1] = 25;
    CalibrationCoord c = at(1'000'000, 5.0f);
    // The slope is in dB per setpoint step, 10 dB / (2000 - 1000), and not the reverse. Equal
    // setpoints would divide by zero, so they give 0 below.
    EXPECT_FLOAT_EQ(Calibration_getAlcSlope(cal, &c), 0.01f);
    EXPECT_EQ(Calibration_getAlcAttConfig(cal, &c), 0);
    EXPECT_EQ(Calibration_isHighDACMode(cal, &c), 1);
    c = at(1'000'000, 15.0f);
    EXPECT_EQ(Calibration_getAlcSlope(cal, &c), 0.0f);  // 3000 and 3000
    EXPECT_EQ(Calibration_getAlcAttConfig(cal, &c), 1);  // zone 1
    c = at(2'000'000, 15.0f);
    // The margin belongs to the frequency point: 2 MHz is point 1, whose entry is 25.
    EXPECT_EQ(Calibration_getAlcMargin(cal, &c), 25);

    // One row per zone: the attenuator value decides.
    cal->alcAttMode = 2;
    // Rows are zones and columns frequency points. Zone 1 holds 0 and zone 0 holds 3, so the
    // expected configurations are the reverse of those chosen by zone above. A lookup still going
    // by zone would fail here.
    cal->alcAtt[1][1] = 0;
    cal->alcAtt[0][1] = 3;
    EXPECT_EQ(Calibration_getAlcAttConfig(cal, &c), 0);
    c = at(2'000'000, 5.0f);
    EXPECT_EQ(Calibration_getAlcAttConfig(cal, &c), 1);
    EXPECT_EQ(Calibration_getAlcAttenuation(cal, &c), 3);
}

TEST_F(Lookup, ExternalAttenuatorsAndStageSums)
{
    points({1'000'000, 2'000'000});
    powers({0.0f, 10.0f});
    derive();
    // Nominal values and corrections are stored in thousandths of a dB: 30000 is 30 dB and 100 is
    // 0.1 dB.
    cal->extAttNominal[0] = 30000;
    cal->extAttDelta[0][0] = 100;
    cal->extAttDelta[1][0] = 300;
    cal->extAttNominal[3] = 10000;
    CalibrationCoord c = at(1'250'000, 0.0f);
    kx_freq f = hz(1'250'000);
    // Without a frequency the correction is that of the lower point, 0.1 dB. With it, 1.25 MHz
    // lies a quarter of the way to 0.3 dB, so the correction is 0.1 + 0.25 * 0.2 = 0.15 dB.
    EXPECT_FLOAT_EQ(Calibration_getExtAttA(cal, &c, nullptr), 30.1f);
    EXPECT_FLOAT_EQ(Calibration_getExtAttA(cal, &c, &f), 30.15f);
    EXPECT_EQ(Calibration_getExtAttD(cal, &c, &f), 10.0f);
    // Takes no coordinate, so no correction is added.
    EXPECT_EQ(Calibration_getNomExtAttA(cal), 30.0f);

    // Stages 10, 20, 40 dB with mask 5: 50 dB.
    const float stages[] = {10.0f, 20.0f, 40.0f};
    cal->stageCount = 4;
    const int32_t nominal[] = {10000, 20000, 40000, 50000};
    for (int k = 0; k < 4; ++k) {
        cal->stageNominal[k] = nominal[k];
        // Both frequency points get the same correction at first, so interpolation cannot affect
        // the next two sums.
        cal->stageAtt[k][0] = 100 * (k + 1);
        cal->stageAtt[k][1] = 100 * (k + 1);
    }
    // Bits 0 and 2 of the mask select the 10 dB and 40 dB stages. Their sum has a row of its own,
    // whose correction is 0.4 dB.
    EXPECT_FLOAT_EQ(Calibration_getTotalExtAtt(cal, &c, &f, 3, stages, 5), 50.4f);
    cal->stageNominal[3] = 60000;  // no 50 dB row: the 40 dB and 10 dB rows
    // Same total by another route: 40.3 + 10.1. The combined row's 0.4 dB equals the two single
    // corrections added, so only the changed 10 dB row below shows that single rows are really
    // used.
    EXPECT_FLOAT_EQ(Calibration_getTotalExtAtt(cal, &c, &f, 3, stages, 5), 50.4f);
    cal->stageAtt[0][0] = 900;  // the 10 dB row's correction, 0.9 dB at fL and 0.1 dB at fH
    // The correction is interpolated as well: 0.9 - 0.25 * 0.8 = 0.7 dB.
    EXPECT_FLOAT_EQ(Calibration_getTotalExtAtt(cal, &c, &f, 3, stages, 5), 40.3f + 10.7f);
    EXPECT_EQ(Calibration_getTotalExtAtt(cal, &c, &f, 3, stages, 0), 0.0f);
}

TEST_F(Lookup, AmCalibration)
{
    points({1'000'000, 2'000'000, 3'000'000});
    powers({0.0f, 10.0f});
    derive();
    // One AM power point: a point without AM values takes the next one's.
    cal->amPowerCount = 1;
    // Values go to point 1 alone. The lookup at point 0 must find them by stepping upwards in
    // frequency.
    cal->amDepth[1] = 800;
    cal->am[0][1] = {1200, 34};
    CalibrationCoord c = at(1'000'000, 0.0f);
    float p = 0.0f;
    // The coordinate is passed by value here, unlike in the other lookups.
    const CalibrationAm* am = Calibration_getAm(cal, &p, c);
    EXPECT_EQ(am->depth, 800);
    EXPECT_EQ(am->vva, 1200);
    EXPECT_EQ(am->alc, 34);
    c = at(3'000'000, 0.0f);
    am = Calibration_getAm(cal, &p, c);
    EXPECT_EQ(am->depth, 0);  // none follows: the last point's zeros
    EXPECT_EQ(am->vva, 0);

    // Two AM power points: interpolated at fL, rounded.
    cal->amPowerCount = 2;
    // The AM powers form a grid separate from the power points of the level table; 0 dBm lies
    // halfway between them.
    cal->amPower[0] = -10.0f;
    cal->amPower[1] = 10.0f;
    cal->amDepth[0] = 500;
    cal->am[0][0] = {1000, 100};
    cal->am[1][0] = {2001, 300};
    p = 0.0f;
    c = at(1'000'000, p);
    am = Calibration_getAm(cal, &p, c);
    EXPECT_EQ(am->depth, 500);
    EXPECT_EQ(am->vva, 1501);  // 1500.5 + 0.5
    EXPECT_EQ(am->alc, 200);
    p = -30.0f;  // extrapolated below 0: 0
    // The coordinate is still that of 0 dBm, so the AM level is taken from p. At -30 dBm, 20 dB
    // below the first power, vva becomes 1000 - 1001 = -1 and is held at 0.
    am = Calibration_getAm(cal, &p, c);
    EXPECT_EQ(am->vva, 0);
}

TEST_F(Lookup, OtherLookups)
{
    points({1'000'000, 2'000'000});
    powers({0.0f, 10.0f, 10.0f, 20.0f});
    derive();
    cal->minAttout[0] = 42;
    cal->gainBitMask = 0x5;
    // Bit 1 is set here but missing from the mask, so the lookup for it must answer 0 whatever the
    // row holds.
    cal->gainBits[1][0] = 0x7;
    cal->amDepth[0] = 250;
    cal->am[0][0] = {9, 1500};
    // The reference level and the PE limit live in the first two stage rows, in thousandths, so
    // setting the reference level below rewrites row 0.
    cal->stageNominal[0] = 12000;
    cal->stageNominal[1] = -5000;
    CalibrationCoord c = at(1'000'000, 15.0f);  // zone 1, the highest
    EXPECT_EQ(Calibration_getMinAttout(cal, &c), 42);
    EXPECT_EQ(Calibration_getGainstage(cal, &c, 2), 1);
    EXPECT_EQ(Calibration_getGainstage(cal, &c, 1), 0);  // not in the mask
    EXPECT_DOUBLE_EQ(Calibration_getAmDepthPathC(cal, &c), 0.25);
    EXPECT_DOUBLE_EQ(Calibration_getAmPrewPathCVva(cal, &c), 9.0);
    EXPECT_DOUBLE_EQ(Calibration_getAmPrewPathCAlc(cal, &c), 1.5);
    EXPECT_EQ(Calibration_getExtAttRefLevel(cal), 12.0f);
    EXPECT_EQ(Calibration_getPELimit(cal), -5.0f);
    EXPECT_EQ(Calibration_setExtAttRefLevel(cal, -7.5f), 0);
    EXPECT_EQ(cal->stageNominal[0], -7500);
    c = at(1'000'000, 5.0f);
    // The stored 42 applies in the highest zone; 5 dBm lies in zone 0 and gets 0.
    EXPECT_EQ(Calibration_getMinAttout(cal, &c), 0);

    // Stage row closest to the reference level.
    float level = 0.0f;
    cal->stageCount = 2;
    // Row 0 holds the reference level itself, -7.5, so it is closer than the -5 of row 1. The call
    // also writes to level.
    EXPECT_EQ(Calibration_getExtAtt(cal, &c, nullptr, &level), -7.5f);
    EXPECT_EQ(level, 200.0f);
}

// The lookups of a two-point file as the load reads it.
TEST_F(Lookup, LoadedTwoPointFile)
{
    // Each power point takes three rows: attenuator A with the power in tenths of a dBm in the
    // second column, then attenuator B, then the setpoint. So -100 is -10 dBm.
    kxtest::writeFile("/korvane/dev/two-point.csv",
                      "32512;0;1000000000;2000000000\r\n"
                      "0;-100;4000;4400\r\n0;0;0;0\r\n0;0;2000;2200\r\n"
                      "0;0;3000;3300\r\n0;0;0;0\r\n0;0;6000;6600\r\n"
                      "32515;0;16;18\r\n");
    ASSERT_EQ(Csvtables_Csv2Cal(cal, "/korvane/dev/two-point.csv", 0), 0);
    ASSERT_EQ(Calibration_validate(cal), 0);
    // A flag on point 1 would stop blending between 1 and 2 GHz, and the cases at 1.25 and 1.5 GHz
    // would return the lower point's value.
    for (int i = 0; i < 2; ++i)
        cal->bandFlags[i] = 0;
    ASSERT_EQ(cal->power[0], -10.0f);
    struct Case {
        int64_t f;
        float p;
        uint16_t setpoint2D, setpoint, stepAttA;
    };
    // At -2.5 dBm three quarters of the step are covered: 2000 + 0.75 * 4000 = 5000 and 2200 +
    // 0.75 * 4400 = 5500. A quarter of the way in frequency gives 5125. At 10 dBm one full step is
    // added above the grid: 6600 + 4400 = 11000, and attenuator A falls to 3300 - 1100 = 2200.
    const Case cases[] = {
        {1'000'000'000, -10.0f, 2000, 2000, 4000},
        {1'000'000'000, 0.0f, 6000, 6000, 3000},
        {1'000'000'000, -5.0f, 4000, 4000, 3500},
        {1'500'000'000, -5.0f, 4200, 4000, 3500},   // (4000 + 4400) / 2
        {1'250'000'000, -2.5f, 5125, 5000, 3250},   // 5000 at 1 GHz, 5500 at 2 GHz
        {2'000'000'000, 10.0f, 11000, 11000, 2200}, // extrapolated above 0 dBm
    };
    for (const Case& k : cases) {
        CalibrationCoord c = at(k.f, k.p);
        float p = k.p;
        kx_freq f = hz(k.f);
        EXPECT_EQ(Calibration_getAlcSetpoint2D(cal, &p, &f, &c), k.setpoint2D) << k.f << " " << k.p;
        EXPECT_EQ(Calibration_getAlcSetpoint(cal, &p, &c), k.setpoint) << k.f << " " << k.p;
        EXPECT_EQ(Calibration_getStepAttenuationA(cal, &p, &c), k.stepAttA) << k.f << " " << k.p;
    }
}

TEST(AmDeviation, Polynomials)
{
    struct Case {
        double m;
        float carrier, average;
    };
    for (const Case& c : {Case{0.0, 0.047f, 0.0476f}, Case{0.3, 0.1572006f, 0.3485661f}, Case{1.0, 4.6336f, 6.3926f}}) {
        EXPECT_NEAR(AM_getCarrierPowerDeviation(c.m), c.carrier, 2e-6) << c.m;
        EXPECT_NEAR(AM_getAveragePowerDeviation(c.m), c.average, 2e-6) << c.m;
    }
    // At depth 0 the constant term alone remains, so the float must match exactly, without the
    // tolerance used above.
    EXPECT_EQ(AM_getCarrierPowerDeviation(0.0), static_cast<float>(0.047));
}

}  // namespace
