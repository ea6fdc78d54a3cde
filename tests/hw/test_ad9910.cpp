#include <gtest/gtest.h>

#include <cstdint>

#include "core/kxtypes.h"
#include "hw/ad9910.h"

namespace {

kx_freq hz(int64_t integer) { return kx_freq{integer, 0}; }

// ---- ramp time base ----------------------------------------------------------

struct TimebaseCase {
    int64_t fIn;
    uint32_t divider;
    double requested;
    double expected;
};

TEST(AD9910Timebase, WholeTicksFromOneTo65535)
{
    // 1 GHz system clock: one ramp step per 4 ns.
    const TimebaseCase cases[] = {
        {1000000000, 0, 0.0, 4e-9},           // never below one time base
        {1000000000, 0, 1.9e-9, 4e-9},
        {1000000000, 0, 9.9e-9, 8e-9},        // 2.475 ticks
        {1000000000, 0, 10.1e-9, 12e-9},      // 2.525 ticks
        {1000000000, 0, 1.0, 65535 * 4e-9},   // never above 65535
        {2000000000, 1, 10.1e-9, 12e-9},       // the divider halves the clock
        {2000000000, 0, 10e-9, 10e-9},
    };
    for (const auto& c : cases) {
        const kx_freq f = hz(c.fIn);
        EXPECT_DOUBLE_EQ(AD9910_timebaseClosest(AD9910_systemClock(&f, c.divider), c.requested),
                         c.expected)
            << c.fIn << " " << c.divider << " " << c.requested;
    }
}

// ---- chirp ramp --------------------------------------------------------------

// 1 GHz clock, 250 MHz out, centre 128 MHz, span 1 MHz: span word 2^23.
AD9910_ChirpRequest cleanChirp()
{
    AD9910_ChirpRequest rq{};
    rq.ftw = 0x40000000u;
    rq.inputDivider = 0;
    rq.fIn = hz(1000000000);
    rq.fOut = hz(250000000);
    rq.start = hz(127500000);
    rq.stop = hz(128500000);
    rq.down = 0;
    return rq;
}

TEST(AD9910Chirp, ManualModeQuantisesStepAndDwell)
{
    AD9910_ChirpRequest rq = cleanChirp();
    rq.manual = 1;
    rq.points = 9;
    rq.dwell = 1e-6;   // 250 time bases
    AD9910_ChirpRamp r{};
    ASSERT_EQ(AD9910_computeChirp(&rq, &r), 0);
    EXPECT_EQ(r.rate, 250u);
    EXPECT_EQ(r.step, 0x100000u);
    EXPECT_EQ(r.upper, 0x40400000u);
    EXPECT_EQ(r.lower, 0x3FC00000u);
    EXPECT_EQ(r.points, 9u);
    EXPECT_DOUBLE_EQ(r.time, 9e-6);
    EXPECT_DOUBLE_EQ(r.dwell, 1e-6);
    EXPECT_EQ(r.stepFrequency.integer, 125000);
    EXPECT_EQ(r.stepFrequency.frac, 0u);
    EXPECT_EQ(r.descending, 1);   // rising RF needs a falling word
}

TEST(AD9910Chirp, ManualModeRoundsTheStepOfAnUnevenSpan)
{
    // 99..101 MHz: span word 21474836.48 over 10 steps.
    AD9910_ChirpRequest rq = cleanChirp();
    rq.start = hz(99000000);
    rq.stop = hz(101000000);
    rq.manual = 1;
    rq.points = 11;
    rq.dwell = 1e-6;
    AD9910_ChirpRamp r{};
    ASSERT_EQ(AD9910_computeChirp(&rq, &r), 0);
    EXPECT_EQ(r.step, 2147484u);
    EXPECT_EQ(r.upper, 0x40A3D70Cu);
    EXPECT_EQ(r.lower, 0x3F5C28F4u);
    EXPECT_EQ(r.points, 11u);
    EXPECT_DOUBLE_EQ(r.time, 11e-6);
    EXPECT_NEAR(kxfreq2double(&r.stepFrequency, nullptr), 200000.03278255463, 1e-6);
}

TEST(AD9910Chirp, ManualDwellIsLimitedToOneTo65535TimeBases)
{
    struct Case {
        double dwell;
        uint32_t rate;
    } cases[] = {{1e-9, 1}, {1.9e-9, 1}, {3e-9, 1}, {7e-9, 2}, {1e-3, 65535}};
    for (const auto& c : cases) {
        AD9910_ChirpRequest rq = cleanChirp();
        rq.manual = 1;
        rq.points = 9;
        rq.dwell = c.dwell;
        AD9910_ChirpRamp r{};
        ASSERT_EQ(AD9910_computeChirp(&rq, &r), 0);
        EXPECT_EQ(r.rate, c.rate) << c.dwell;
        EXPECT_DOUBLE_EQ(r.time, c.rate * 9 * 4e-9) << c.dwell;
    }
}

TEST(AD9910Chirp, AutomaticModeFromARationalRatio)
{
    // time / (T x S) = 3/4: rate 3 per step of 4.
    AD9910_ChirpRequest rq = cleanChirp();
    rq.manual = 0;
    rq.time = 0.75 * 4e-9 * 8388608.0;
    AD9910_ChirpRamp r{};
    ASSERT_EQ(AD9910_computeChirp(&rq, &r), 0);
    EXPECT_EQ(r.rate, 3u);
    EXPECT_EQ(r.step, 4u);
    EXPECT_EQ(r.upper, 0x40400000u);
    EXPECT_EQ(r.lower, 0x3FC00000u);
    EXPECT_EQ(r.points, 2097153u);
    EXPECT_DOUBLE_EQ(r.time, 3 * 2097153 * 4e-9);
    EXPECT_DOUBLE_EQ(r.dwell, 12e-9);
}

TEST(AD9910Chirp, AutomaticModeWithASmallRatioStepsOncePerTimeBase)
{
    // 99..101 MHz in 100 us: ratio 0.0011641 has no fraction below 100, so
    // rate 1 and step floor(1 / ratio).
    AD9910_ChirpRequest rq = cleanChirp();
    rq.start = hz(99000000);
    rq.stop = hz(101000000);
    rq.manual = 0;
    rq.time = 100e-6;
    AD9910_ChirpRamp r{};
    ASSERT_EQ(AD9910_computeChirp(&rq, &r), 0);
    EXPECT_EQ(r.rate, 1u);
    EXPECT_EQ(r.step, 858u);
    EXPECT_EQ(r.upper, 0x40A3D70Au);
    EXPECT_EQ(r.lower, 0x3F5C28F6u);
    EXPECT_EQ(r.points, 25030u);
    EXPECT_DOUBLE_EQ(r.time, 25030 * 4e-9);
    EXPECT_DOUBLE_EQ(r.dwell, 4e-9);
}

TEST(AD9910Chirp, InputDividerDoublesTheWordAndHalvesTheClock)
{
    // 2 GHz halved: the same 1 GHz system clock; the word goes out doubled.
    AD9910_ChirpRequest rq = cleanChirp();
    rq.ftw = 0x20000000u;
    rq.inputDivider = 1;
    rq.fIn = hz(2000000000);
    rq.manual = 1;
    rq.points = 9;
    rq.dwell = 1e-6;
    AD9910_ChirpRamp r{};
    ASSERT_EQ(AD9910_computeChirp(&rq, &r), 0);
    EXPECT_EQ(r.rate, 250u);
    EXPECT_EQ(r.upper, 0x40400000u);
    EXPECT_EQ(r.lower, 0x3FC00000u);
}

TEST(AD9910Chirp, DescendingFlagFromDirectionAndOrder)
{
    struct Case {
        int64_t start, stop;
        int32_t down;
        int descending;
    } cases[] = {
        {127500000, 128500000, 0, 1},
        {127500000, 128500000, 1, 0},
        {128500000, 127500000, 1, 1},
        {128500000, 127500000, 0, 0},
    };
    for (const auto& c : cases) {
        AD9910_ChirpRequest rq = cleanChirp();
        rq.start = hz(c.start);
        rq.stop = hz(c.stop);
        rq.down = c.down;
        rq.manual = 1;
        rq.points = 9;
        rq.dwell = 1e-6;
        AD9910_ChirpRamp r{};
        ASSERT_EQ(AD9910_computeChirp(&rq, &r), 0);
        EXPECT_EQ(r.descending, c.descending) << c.start << " " << c.stop << " " << c.down;
        EXPECT_EQ(r.upper, 0x40400000u);   // the limits do not depend on the direction
    }
}

TEST(AD9910Chirp, ZeroStepIsRaisedToOne)
{
    // 1 Hz span: span word 8.39, below half of 19 steps.
    AD9910_ChirpRequest rq = cleanChirp();
    rq.start = hz(128000000);
    rq.stop = hz(128000001);
    rq.manual = 1;
    rq.points = 20;
    rq.dwell = 1e-6;
    AD9910_ChirpRamp r{};
    ASSERT_EQ(AD9910_computeChirp(&rq, &r), 0);
    EXPECT_EQ(r.step, 1u);
    EXPECT_EQ(r.points, 20u);
    EXPECT_EQ(r.upper, 0x40000000u + 9u);
    EXPECT_EQ(r.lower, 0x40000000u + 9u - 19u);
    EXPECT_DOUBLE_EQ(r.time, 250 * 20 * 4e-9);
    EXPECT_DOUBLE_EQ(r.dwell, 1e-6);
}

TEST(AD9910Chirp, NoSpanOrTooFewPointsIsRefused)
{
    struct Case {
        int32_t manual;
        uint32_t points;
        int64_t stop;
    } cases[] = {
        {0, 2, 128000000},   // start = stop, automatic
        {1, 9, 128000000},   // start = stop, manual
        {1, 1, 128500000},   // one point has no step
        {1, 0, 128500000},
    };
    for (const auto& c : cases) {
        AD9910_ChirpRequest rq = cleanChirp();
        rq.start = hz(128000000);
        rq.stop = hz(c.stop);
        rq.manual = c.manual;
        rq.points = c.points;
        rq.dwell = 1e-6;
        rq.time = 1e-4;
        AD9910_ChirpRamp r{};
        EXPECT_EQ(AD9910_computeChirp(&rq, &r), -221) << c.manual << " " << c.points;
    }
}

// ---- high-resolution phase ramp ----------------------------------------------

TEST(AD9910HighResolution, RateAndStepFromTheResidual)
{
    struct Case {
        uint64_t fracOut;   // output fraction above 250 MHz
        uint32_t rate;
        uint32_t step;
    } cases[] = {
        {0x199999999999999Aull, 38147, 65536},   // 0.1 Hz: no halving
        {0x028F5C28F5C28F5Cull, 47684, 8192},    // 0.01 Hz: halved three times
    };
    for (const auto& c : cases) {
        const kx_freq in = hz(1000000000);
        const kx_freq out{250000000, c.fracOut};
        AD9910_HighResRamp r{};
        AD9910_computeHighResolution(&in, 0x40000000u, &out, &r);
        EXPECT_EQ(r.rate, c.rate);
        EXPECT_EQ(r.step, c.step);
    }
}

}  // namespace
