// The list store's checks, preparation, timing sources, clearing and demo list.
#include "sweep/sweep_list.h"

#include <gtest/gtest.h>

#include <numbers>

#include "scpi/scpi_codes.h"
#include "sweep/sweep.h"

namespace {

// All tests in this file share this one record, so each begins by clearing it or by setting the
// fields it relies on. Clearing does not wipe the point values or the column sources.
SweepListRecord l;  // 480 KB: not on the stack

// F stands for the frequency, P for the power and H for the phase column; the longer names are the
// columns played together.
enum Combination { F, P, H, FP, FH, PH, FPH };

// One row gives the column lengths, the expected check result and what the preparation must then
// write. When rc is not 0, the fields after it are not compared.
struct Case {
    const char* what;
    Combination combination;
    uint32_t f, p, h, dwell, delay;  // column lengths
    int rc;
    uint32_t points;
    int32_t fSource, pSource, hSource, dwellSource, delaySource;
};

int check(Combination c)
{
    switch (c) {
    case F: return sweep_checkFrequencyList(&l);
    case P: return sweep_checkPowerList(&l);
    case H: return sweep_checkPhaseList(&l);
    case FP: return sweep_checkFrequencyPowerList(&l);
    case FH: return sweep_checkFrequencyPhaseList(&l);
    case PH: return sweep_checkPowerPhaseList(&l);
    default: return sweep_checkFrequencyPowerPhaseList(&l);
    }
}

// Call this only after the matching check has passed, as the table test does.
void prepare(Combination c)
{
    switch (c) {
    case F: sweep_prepareFrequencyList(&l); break;
    case P: sweep_preparePowerList(&l); break;
    case H: sweep_preparePhaseList(&l); break;
    case FP: sweep_prepareFrequencyPowerList(&l); break;
    case FH: sweep_prepareFrequencyPhaseList(&l); break;
    case PH: sweep_preparePowerPhaseList(&l); break;
    default: sweep_prepareFrequencyPowerPhaseList(&l); break;
    }
}

constexpr int BAD = SCPI_ERR_LISTS_NOT_SAME_LENGTH;

// A column must hold one value or as many as the longest played column. Source 3 means a value per
// point, 2 one value for all, 1 a time taken from the sweep and 0 a column not played. One power
// with 7 phases thus gives 7 points with sources 2 and 3. A single frequency played alone has
// source 3, but in the three-column row of ones each source is 2.
const Case cases[] = {
    {"frequency 5, one dwell, no delay", F, 5, 0, 0, 1, 0, 0, 5, 3, 0, 0, 2, 1},
    {"frequency 5, dwell 3", F, 5, 0, 0, 3, 0, BAD, 0, 0, 0, 0, 0, 0},
    {"one frequency passes whatever the dwell", F, 1, 0, 0, 3, 0, 0, 1, 3, 0, 0, 3, 1},
    {"empty frequency column", F, 0, 0, 0, 0, 0, BAD, 0, 0, 0, 0, 0, 0},
    {"power 4 with 4 delays", P, 0, 4, 0, 0, 4, 0, 4, 0, 3, 0, 1, 3},
    {"phase 3", H, 0, 0, 3, 0, 0, 0, 3, 0, 0, 3, 1, 1},
    {"frequency 5 with one power", FP, 5, 1, 0, 0, 0, 0, 5, 3, 2, 0, 1, 1},
    {"frequency 5 with power 3", FP, 5, 3, 0, 0, 0, BAD, 0, 0, 0, 0, 0, 0},
    {"both empty", FP, 0, 0, 0, 1, 1, BAD, 0, 0, 0, 0, 0, 0},
    {"frequency and phase of 6", FH, 6, 0, 6, 6, 1, 0, 6, 3, 0, 3, 3, 2},
    {"power 2 and phase 7", PH, 0, 2, 7, 0, 0, BAD, 0, 0, 0, 0, 0, 0},
    {"one power, phase 7", PH, 0, 1, 7, 0, 0, 0, 7, 0, 2, 3, 1, 1},
    {"all three, one of each", FPH, 1, 1, 1, 0, 0, 0, 1, 2, 2, 2, 1, 1},
    {"all three, delay 2 against 3", FPH, 3, 3, 3, 0, 2, BAD, 0, 0, 0, 0, 0, 0},
};

TEST(SweepList, ChecksAndPreparationByCombination)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing resets the lengths left by the previous row, including those of columns that
        // this row's check does not look at.
        sweep_clearList(&l);
        l.frequencyLength = c.f;
        l.powerLength = c.p;
        l.phaseLength = c.h;
        l.dwellLength = c.dwell;
        l.delayLength = c.delay;
        ASSERT_EQ(check(c.combination), c.rc);
        // A refused list is not prepared, so the record still holds the sources of an earlier row
        // and there is nothing to compare.
        if (c.rc != 0)
            continue;
        prepare(c.combination);
        EXPECT_EQ(l.points, c.points);
        EXPECT_EQ(l.frequencySource, c.fSource);
        EXPECT_EQ(l.powerSource, c.pSource);
        EXPECT_EQ(l.phaseSource, c.hSource);
        EXPECT_EQ(l.dwellSource, c.dwellSource);
        EXPECT_EQ(l.delaySource, c.delaySource);
    }
}

TEST(SweepList, PointTimingFollowsTheColumnSource)
{
    sweep_clearList(&l);
    // Three different times make the source visible in the result. For index 2 the point's own
    // dwell is 3 ms, the single value is that of index 0 with 1 ms, and the sweep's fallback is
    // the 0.5 passed in.
    l.point[0].dwell = 1e-3;
    l.point[2].dwell = 3e-3;
    l.point[0].delay = 5e-3;
    struct Row {
        int32_t source;
        double dwell;
    } rows[] = {{LIST_SOURCE_POINT, 3e-3}, {LIST_SOURCE_SINGLE, 1e-3}, {LIST_SOURCE_SWEEP, 0.5}};
    for (const Row& r : rows) {
        l.dwellSource = r.source;
        EXPECT_EQ(sweep_getListDwellTime(&l, 2, 0.5), r.dwell);
    }
    l.delaySource = LIST_SOURCE_SINGLE;
    EXPECT_EQ(sweep_getListDelayTime(&l, 2, 0.5), 5e-3);
    // One column with a time per point is enough to make the timing variable. With both times
    // taken from the sweep, all points last equally long.
    l.dwellSource = LIST_SOURCE_SWEEP;
    l.delaySource = LIST_SOURCE_SWEEP;
    EXPECT_FALSE(sweep_isVariableTimingList(&l));
    l.delaySource = LIST_SOURCE_POINT;
    EXPECT_TRUE(sweep_isVariableTimingList(&l));
}

TEST(SweepList, ClearKeepsThePointsAndTheDemoListFillsFour)
{
    // Each field gets a value other than its cleared one, so the checks below can tell a reset
    // from a field that was never touched.
    l.point[0].frequency = kx_freq{123, 0};
    l.frequencySource = 3;
    l.listMode = LIST_MODE_MANUAL;
    l.manualPoint = 7;
    l.followsSweep = 1;
    l.requestedDirection = l.effectiveDirection = SWEEP_DIR_RANDOM;
    l.dwellLength = 9;
    sweep_clearList(&l);
    EXPECT_EQ(l.capacity, SWEEP_LIST_CAPACITY);
    // The manual point goes back to 1 and not to 0, since these points are numbered from 1.
    EXPECT_EQ(l.manualPoint, 1u);
    EXPECT_EQ(l.listMode, LIST_MODE_AUTO);
    EXPECT_EQ(l.followsSweep, 0);
    EXPECT_EQ(l.requestedDirection, SWEEP_DIR_UP);
    EXPECT_EQ(l.effectiveDirection, SWEEP_DIR_UP);
    EXPECT_EQ(l.dwellLength, 0u);
    // The point values and the column source survive the clearing. With the lengths at 0 the old
    // points are merely no longer counted.
    EXPECT_EQ(l.point[0].frequency.integer, 123);
    EXPECT_EQ(l.frequencySource, 3);

    sweep_demoList(&l);
    // The demo list sets its point count itself; no preparation is called in between.
    EXPECT_EQ(l.points, 4u);
    EXPECT_EQ(sweep_getListPoints(&l), 4u);
    const double pi = std::numbers::pi;
    struct Row {
        int64_t hz;
        float dbm;
        double phase, dwell, delay;
    } rows[] = {{10'000'000, 6, pi / 4, 10e-3, 8e-3},
                {20'000'000, 4, pi / 2, 20e-3, 16e-3},
                {30'000'000, 2, 3 * pi / 4, 40e-3, 32e-3},
                {40'000'000, 0, pi, 80e-3, 64e-3}};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(l.point[i].frequency.integer, rows[i].hz);
        EXPECT_EQ(l.point[i].frequency.frac, 0u);
        EXPECT_EQ(l.point[i].power, rows[i].dbm);
        EXPECT_DOUBLE_EQ(l.point[i].phase, rows[i].phase);
        EXPECT_DOUBLE_EQ(l.point[i].dwell, rows[i].dwell);
        EXPECT_DOUBLE_EQ(l.point[i].delay, rows[i].delay);
    }
}

}  // namespace
