// Frequency, power and phase values of step sweeps: derived values, the step
// setter, span and center within the device's range, the continuous-wave
// setters and the next-point rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/kxdebug.h"
#include "scpi/scpi_codes.h"
#include "sweep_fixture.h"

namespace {

using kxtest::fake;

// Works on the device and sweep record of the base fixture: values go in through the Device_
// setters or straight into the record, and are read back through the getters or from the play
// copy.
class SweepValues : public kxtest::SweepFixture {
protected:
    // Start is set before stop, both in whole Hz. A failed assertion leaves only this helper, so
    // the calling test goes on with whatever range was set by then.
    void range(int64_t startHz, int64_t stopHz)
    {
        kx_freq a = hz(startHz), b = hz(stopHz);
        ASSERT_EQ(Device_setFrequencyStart(device, &a), 0);
        ASSERT_EQ(Device_setFrequencyStop(device, &b), 0);
    }
    // The frequencies of points 0 .. n-1 as the handler computes them.
    std::vector<double> points(int32_t direction, int32_t spacing)
    {
        // Direction and spacing go into the record first, because the point calculation works on
        // sweep->play and sees them only after Sweep_takePlayValues.
        sweep->direction = direction;
        sweep->spacing = spacing;
        Sweep_takePlayValues(sweep);
        std::vector<double> out;
        for (uint32_t i = 0; i < sweep->points; i++) {
            Sweep_getNextPointFrequency(&sweep->play, i, 0);
            out.push_back(kxfreq2double(&sweep->play.currentFrequency, nullptr));
        }
        return out;
    }
};

TEST_F(SweepValues, DerivedValuesFollowStartStopAndPoints)
{
    // Eleven points make ten intervals: 1 GHz / 10 gives the 100 MHz step, and the ratio between
    // neighbouring logarithmic points is 2^(1/10) = 1.07177.
    range(1'000'000'000, 2'000'000'000);
    ASSERT_EQ(Device_setSweepPoints(device, 11), 0);
    EXPECT_EQ(Device_getFrequencyStep(device)->integer, 100'000'000);
    EXPECT_EQ(Device_getFrequencyCenter(device)->integer, 1'500'000'000);
    EXPECT_EQ(Device_getFrequencySpan(device)->integer, 1'000'000'000);
    EXPECT_NEAR(sweep->logRatio, 1.0717734625, 1e-9);

    // An odd span of 1 Hz puts the center on half a hertz. The fraction counts in units of 2^-64
    // Hz, so one half is 1 << 63.
    range(1'000'000'000, 1'000'000'001);
    const kx_freq* center = Device_getFrequencyCenter(device);
    EXPECT_EQ(center->integer, 1'000'000'000);
    EXPECT_EQ(center->frac, 1ull << 63);

    // One point has no interval to divide by: the step is then the whole span, here 1 Hz, and the
    // ratio is 1.
    ASSERT_EQ(Device_setSweepPoints(device, 1), 0);
    EXPECT_EQ(Device_getFrequencyStep(device)->integer, 1);
    EXPECT_EQ(sweep->logRatio, 1.0);

    // The level range is 30 wide: 30 / 3 intervals = 10 with four points, 30 / 1 = 30 with two.
    kx_pow a = -20, b = 10;
    Device_setPowerStart(device, &a);
    Device_setPowerStop(device, &b);
    ASSERT_EQ(Device_setSweepPoints(device, 4), 0);
    EXPECT_FLOAT_EQ(*Device_getPowerStep(device), 10.0f);
    ASSERT_EQ(Device_setSweepPoints(device, 2), 0);
    EXPECT_FLOAT_EQ(*Device_getPowerStep(device), 30.0f);
}

TEST_F(SweepValues, AStepSetsThePoints)
{
    // The count is the number of whole steps in the span plus one, and at least 2: 1 GHz / 300 MHz
    // = 3.3 gives 3 + 1 = 4, while a step wider than the span gives 2 rather than 1. The 1 Hz row
    // would need 6,199,991,001 points and ends at the limit of the 32-bit count.
    struct Row {
        int64_t start, stop, step;
        int rc;
        uint32_t points;
    } rows[] = {
        {1'000'000'000, 2'000'000'000, 100'000'000, 0, 11},
        {1'000'000'000, 2'000'000'000, 300'000'000, 0, 4},
        {1'000'000'000, 2'000'000'000, 2'000'000'000, 0, 2},
        {2'000'000'000, 1'000'000'000, -100'000'000, 0, 11},  // magnitudes
        {9'000, 6'200'000'000, 1, 0, 4'294'967'295u},          // at most 2^32 - 1
        {1'000'000'000, 2'000'000'000, 0, SCPI_ERR_ILLEGAL_PARAM, 7},  // points kept
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.step);
        // Each row starts from 7 points, so the refused zero step can be seen to leave the count
        // alone and no row inherits the count of the one before.
        ASSERT_EQ(Device_setSweepPoints(device, 7), 0);
        range(r.start, r.stop);
        kx_freq step = hz(r.step);
        EXPECT_EQ(Device_setFrequencyStep(device, &step), r.rc);
        EXPECT_EQ(Device_getSweepPoints(device), r.points);
    }
    // Relies on the last row being the refused one: the count is still 7 here, and refusing zero
    // points must not change it either.
    EXPECT_EQ(Device_setSweepPoints(device, 0), SCPI_ERR_DATA_OUT_OF_RANGE);
    EXPECT_EQ(Device_getSweepPoints(device), 7u);
}

TEST_F(SweepValues, SpanAndCenterStayInTheDevicesRange)
{
    // Around 10 MHz a 1 GHz span would start at -490 MHz. The start stops at 9 kHz and the span is
    // kept, so the stop becomes 9 kHz + 1 GHz and the center moves.
    range(10'000'000, 10'000'000);
    kx_freq span = hz(1'000'000'000);
    ASSERT_EQ(Device_setFrequencySpan(device, &span), 0);
    EXPECT_EQ(Device_getFrequencyStart(device)->integer, 9'000);
    EXPECT_EQ(Device_getFrequencyStop(device)->integer, 1'000'009'000);

    // Setting the center works the other way round: the center is kept and the span shrinks. The
    // start stops at 9 kHz, 99,991,000 Hz below the center, and the stop lies the same distance
    // above it, at 199,991,000 Hz.
    range(0, 1'000'000'000);
    kx_freq center = hz(100'000'000);
    ASSERT_EQ(Device_setFrequencyCenter(device, &center), 0);
    EXPECT_EQ(Device_getFrequencyStart(device)->integer, 9'000);
    EXPECT_EQ(Device_getFrequencyStop(device)->integer, 199'991'000);
    EXPECT_EQ(Device_getFrequencySpan(device)->integer, 199'982'000);
    EXPECT_EQ(Device_getFrequencySpanMax(device)->integer, 6'200'000'000 - 9'000);
}

// Start and stop anywhere in the frequency range: the derived values are exact
// where they fit, and a span beyond the largest frequency stays there.
TEST_F(SweepValues, DerivedValuesOverTheWholeRange)
{
    // The sum or the difference of two such values does not fit into 64 signed bits. In the first
    // row start + stop is already beyond the range, yet the center has to come out exact.
    constexpr int64_t kMax = INT64_MAX;
    // Half a hertz. The fraction is added to the integer part for negative values as well, so
    // -4,611,686,017,927,387,903.5 is stored as ...904 plus one half.
    constexpr uint64_t kHalf = 1ull << 63;
    struct Row {
        int64_t start, stop;
        uint32_t points;
        kx_freq center, span, step;
    } rows[] = {
        {1'000'000'000, kMax, 2, {4'611'686'018'927'387'903, kHalf}, {9'223'372'035'854'775'807, 0},
         {9'223'372'035'854'775'807, 0}},
        {1'000'000'000, -kMax, 2, {-4'611'686'017'927'387'904, kHalf}, {-kMax, 0}, {-kMax, 0}},
        {-kMax, kMax, 3, {0, 0}, {kMax, 0}, {kMax, 0}},
        {kMax, -kMax, 3, {0, 0}, {-kMax, 0}, {-kMax, 0}},
        {kMax, -kMax, 1, {0, 0}, {-kMax, 0}, {-kMax, 0}},
        {INT64_MIN, INT64_MIN, 2, {INT64_MIN, 0}, {0, 0}, {0, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.start) + " .. " + std::to_string(r.stop));
        range(r.start, r.stop);
        // The count goes straight into the record, past the setter. With three points over -kMax
        // .. kMax the step is 2 x kMax / 2 = kMax, which shows that it comes from the full
        // difference and not from the limited span.
        sweep->points = r.points;
        const kx_freq* center = Device_getFrequencyCenter(device);
        EXPECT_EQ(center->integer, r.center.integer);
        EXPECT_EQ(center->frac, r.center.frac);
        const kx_freq* span = Device_getFrequencySpan(device);
        EXPECT_EQ(span->integer, r.span.integer);
        EXPECT_EQ(span->frac, r.span.frac);
        const kx_freq* step = Device_getFrequencyStep(device);
        EXPECT_EQ(step->integer, r.step.integer);
        EXPECT_EQ(step->frac, r.step.frac);
    }

    // The step setter takes the whole span: 2 x (2^63 - 1) Hz in steps of 1e18 Hz.
    range(-kMax, kMax);
    // The full difference holds 18 whole steps, hence 19 points; the span limited to kMax would
    // hold 9 and give only 10.
    kx_freq step = hz(1'000'000'000'000'000'000);
    ASSERT_EQ(Device_setFrequencyStep(device, &step), 0);
    EXPECT_EQ(Device_getSweepPoints(device), 19u);

    // A center under a span that leaves the range: the start stays at the largest frequency.
    range(kMax, -kMax);
    // Half the span is -kMax, so the start would be 1 GHz + kMax and is limited, while the stop, 1
    // GHz - kMax, fits and is not moved to match.
    kx_freq center = hz(1'000'000'000);
    ASSERT_EQ(Device_setFrequencyCenter(device, &center), 0);
    EXPECT_EQ(Device_getFrequencyStart(device)->integer, kMax);
    EXPECT_EQ(Device_getFrequencyStart(device)->frac, 0u);
    EXPECT_EQ(Device_getFrequencyStop(device)->integer, 1'000'000'000 - kMax);
}

TEST_F(SweepValues, NextPointRules)
{
    // Whole hertz values of this size are exact in a double, so the linear points can be compared
    // for equality.
    range(1'000'000'000, 3'000'000'000);
    ASSERT_EQ(Device_setSweepPoints(device, 3), 0);
    EXPECT_EQ(points(SWEEP_DIR_UP, SWEEP_SPACING_LIN), (std::vector<double>{1e9, 2e9, 3e9}));
    range(1'000'000'000, 4'000'000'000);
    ASSERT_EQ(Device_setSweepPoints(device, 4), 0);
    EXPECT_EQ(points(SWEEP_DIR_DOWN, SWEEP_SPACING_LIN), (std::vector<double>{4e9, 3e9, 2e9, 1e9}));
    // The four points set above still apply, so the ratio is the cube root of 8, which is 2. The
    // logarithmic points get a tolerance of 1 Hz for rounding.
    range(1'000'000'000, 8'000'000'000);
    std::vector<double> log = points(SWEEP_DIR_UP, SWEEP_SPACING_LOG);
    const double expected[] = {1e9, 2e9, 4e9, 8e9};
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(log[i], expected[i], 1.0);

    // Random: each point is the one of the drawn index.
    range(1'000'000'000, 2'000'000'000);
    ASSERT_EQ(Device_setSweepPoints(device, 11), 0);
    // Seeding again with the same value replays the draws in the loop below. This holds only while
    // each point takes exactly one draw from 0 to 10 and nothing else draws in between.
    std::srand(7);
    std::vector<double> drawn = points(SWEEP_DIR_RANDOM, SWEEP_SPACING_LIN);
    std::srand(7);
    for (double f : drawn) {
        const int32_t i = kxstuff_getRandomNumber(0, 10);
        EXPECT_EQ(f, 1e9 + i * 1e8);
    }

    // Levels and phases change only with linear spacing.
    kx_pow a = -20, b = 10;
    Device_setPowerStart(device, &a);
    Device_setPowerStop(device, &b);
    ASSERT_EQ(Device_setSweepPoints(device, 4), 0);
    sweep->spacing = SWEEP_SPACING_LOG;
    sweep->direction = SWEEP_DIR_DOWN;
    Sweep_takePlayValues(sweep);
    // With logarithmic spacing the level does not step: at index 2 it is still the stop level,
    // where a downward sweep begins.
    Sweep_getNextPointPower(&sweep->play, 2, 0);
    EXPECT_EQ(sweep->play.currentPower, 10.0f);
    sweep->spacing = SWEEP_SPACING_LIN;
    Sweep_takePlayValues(sweep);
    Sweep_getNextPointPower(&sweep->play, 2, 0);
    EXPECT_EQ(sweep->play.currentPower, -10.0f);  // index 1 of 4, downwards
    // A last argument of 1 takes the index as it stands, whatever the direction: -20 + 2 x 10 = 0.
    // With 0 the same index counts from the top and gives -10.
    Sweep_getNextPointPower(&sweep->play, 2, 1);
    EXPECT_EQ(sweep->play.currentPower, 0.0f);    // index order
}

TEST_F(SweepValues, ContinuousWaveValuesApplyOnlyWhileNothingSweeps)
{
    // The fake logs frequencies in MHz, so 500,000,000 Hz shows as 500.
    kx_freq f = hz(500'000'000);
    kx_pow p = -7;
    ASSERT_EQ(Device_setFrequencyFixed(device, &f), 0);
    ASSERT_EQ(Device_setPowerFixed(device, &p), 0);
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"setFrequency 500", "setPower -7"}));

    fake.clear();
    // Only the frequency mode is set to sweep, yet the level is held back too. Both values are
    // still stored, as the getters show.
    sweep->frequencyMode = SWEEP_MODE_SWEEP;
    kx_freq g = hz(600'000'000);
    kx_pow q = -9;
    ASSERT_EQ(Device_setFrequencyFixed(device, &g), 0);
    ASSERT_EQ(Device_setPowerFixed(device, &q), 0);
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(Device_getFrequencyFixed(device)->integer, 600'000'000);
    EXPECT_EQ(*Device_getPowerFixed(device), -9.0f);
    sweep->frequencyMode = SWEEP_MODE_FIX;

    // The phase keeps what the device realised.
    kxtest::SlotOverride getPhase(Device_getPhase, [](Device*) {
        // Static because the slot hands out a pointer that is read after the call has returned.
        static const kx_angle realised = 1.25;
        return &realised;
    });
    kx_angle a = 1.2;
    ASSERT_EQ(Device_setPhaseFixed(device, &a), 0);
    EXPECT_EQ(*Device_getPhaseFixed(device), 1.25);
}

TEST_F(SweepValues, ACwTriggerMakesTheNextSettingWaitForATrigger)
{
    ASSERT_EQ(Device_enableCwTrigger(device), 0);
    kx_freq f = hz(700'000'000);
    ASSERT_EQ(Device_setFrequencyFixed(device, &f), 0);
    // The capture is sent before the trace is read; the single setting made after arming must have
    // produced exactly one wait.
    kxspi_sendCapture();
    std::vector<kxtest::BusEntry> waits = trace.entries(KX_IO_ADDR_AWAIT_TRIG);
    EXPECT_EQ(waits.size(), 1u);
}

}  // namespace
