// The list's column editing, queries and automatic delay on the initialised
// device, and the checks and preparations they feed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scpi/scpi_parameterListParser.h"
#include "sweep/sweep_list.h"
#include "sweep_fixture.h"

namespace {

// Fills the columns through the same begin, add and end calls that a caller of the device uses, so
// the tests exercise the editor and not just the record.
class ListEdit : public kxtest::SweepFixture {
protected:
    // Fills the frequency column with n points of 1, 2, ... MHz.
    void frequencies(uint32_t n)
    {
        // Beginning an edit drops the column's former values, so n = 0 leaves an empty column. The
        // begin and end codes carry no value, hence the null pointers.
        ASSERT_EQ(Device_setListFrequency(device, LIST_EDIT_BEGIN, nullptr), 0);
        for (uint32_t i = 1; i <= n; i++) {
            // The widening to 64 bits is needed because the largest value used, 10,000 times
            // 1,000,000, does not fit in 32 bits.
            const kx_freq f = hz(1'000'000 * static_cast<int64_t>(i));
            ASSERT_EQ(Device_setListFrequency(device, LIST_EDIT_ADD, &f), 0);
        }
        ASSERT_EQ(Device_setListFrequency(device, LIST_EDIT_END, nullptr), 0);
    }
    template <class T>
    void column(int (*set)(Device*, int, const T*), std::vector<T> values)
    {
        ASSERT_EQ(set(device, LIST_EDIT_BEGIN, nullptr), 0);
        for (const T& v : values)
            ASSERT_EQ(set(device, LIST_EDIT_ADD, &v), 0);
        ASSERT_EQ(set(device, LIST_EDIT_END, nullptr), 0);
    }
};

TEST_F(ListEdit, StartsWithTheDemoList)
{
    EXPECT_EQ(Device_getListPoints(device), 4u);
    const int64_t mhz[] = {10, 20, 30, 40};
    const float dbm[] = {6, 4, 2, 0};
    const double dwell[] = {10e-3, 20e-3, 40e-3, 80e-3};
    const double delay[] = {8e-3, 16e-3, 32e-3, 64e-3};
    for (uint32_t i = 0; i < 4; i++) {
        // The getters return a pointer into a column by index from 0, and null from the column's
        // length on. Only the four indexes known to exist are dereferenced here.
        EXPECT_EQ(Device_getListFrequency(device, i)->integer, mhz[i] * 1'000'000);
        EXPECT_EQ(*Device_getListPower(device, i), dbm[i]);
        EXPECT_DOUBLE_EQ(*Device_getListPhase(device, i), (i + 1) * 3.14159265358979323846 / 4);
        EXPECT_DOUBLE_EQ(*Device_getListDwellTime(device, i), dwell[i]);
        EXPECT_DOUBLE_EQ(*Device_getListDelayTime(device, i), delay[i]);
    }
    EXPECT_EQ(Device_getListFrequency(device, 4), nullptr) << "no value at the column's length";
}

TEST_F(ListEdit, BeginAddEndAndAbort)
{
    frequencies(3);
    EXPECT_EQ(Device_getFrequencyListPoints(device), 3u);
    EXPECT_EQ(Device_getListFrequency(device, 2)->integer, 3'000'000);
    EXPECT_EQ(Device_getListFrequency(device, 3), nullptr);
    EXPECT_EQ(Device_getPowerListPoints(device), 4u) << "the other columns keep their values";

    const kx_freq f = hz(5'000'000);
    // An add after the end code goes on behind the three values already there. The abort then
    // throws away the whole column and not just this last value, so the length is 0 and not 3.
    ASSERT_EQ(Device_setListFrequency(device, LIST_EDIT_ADD, &f), 0);
    ASSERT_EQ(Device_setListFrequency(device, LIST_EDIT_ABORT, nullptr), 0);
    EXPECT_EQ(Device_getFrequencyListPoints(device), 0u) << "abort empties the column";
    EXPECT_EQ(Device_setListFrequency(device, 7, nullptr), 0) << "an unknown code changes nothing";
}

TEST_F(ListEdit, TheTenThousandFirstValueIsTooMuch)
{
    // The column is filled to its last place: index 9,999 holds 10,000 MHz. One more value is
    // refused with -223, and the length and the last value stay as they were.
    frequencies(SWEEP_LIST_CAPACITY);
    const kx_freq f = hz(1);
    EXPECT_EQ(Device_setListFrequency(device, LIST_EDIT_ADD, &f), -223);
    EXPECT_EQ(Device_getFrequencyListPoints(device), SWEEP_LIST_CAPACITY);
    EXPECT_EQ(Device_getListFrequency(device, SWEEP_LIST_CAPACITY - 1)->integer, 10'000'000'000);
}

TEST_F(ListEdit, EveryColumnRefusesEditsWhileAListRuns)
{
    frequencies(2);
    sweep->frequencyMode = SWEEP_MODE_LIST;  // what a running list looks like to the editor
    const kx_freq f = hz(1);
    const kx_pow p = 1;
    const kx_angle a = 1;
    const kx_time t = 1e-3;
    // Beginning an edit is refused as well as adding; otherwise the begin code alone would empty a
    // column that is being played.
    EXPECT_EQ(Device_setListFrequency(device, LIST_EDIT_BEGIN, nullptr), -221);
    EXPECT_EQ(Device_setListFrequency(device, LIST_EDIT_ADD, &f), -221);
    EXPECT_EQ(Device_setListPower(device, LIST_EDIT_ADD, &p), -221);
    EXPECT_EQ(Device_setListPhase(device, LIST_EDIT_ADD, &a), -221);
    EXPECT_EQ(Device_setListDwellTime(device, LIST_EDIT_ADD, &t), -221);
    // An accepted delay edit ends the automatic delay, so the flag is set first to show that a
    // refused one does not get that far.
    list->delayAuto = 1;
    EXPECT_EQ(Device_setListDelayTime(device, LIST_EDIT_ADD, &t), -221);
    EXPECT_EQ(list->delayAuto, 1) << "a refused edit changes nothing";
    EXPECT_EQ(Device_getFrequencyListPoints(device), 2u);
    sweep->frequencyMode = SWEEP_MODE_FIX;
    // A list running on power alone blocks the frequency column too, so the guard looks at all
    // modes it is given here and not just at the column's own.
    sweep->powerMode = SWEEP_MODE_LIST;
    EXPECT_EQ(Device_setListFrequency(device, LIST_EDIT_BEGIN, nullptr), -221);
    sweep->powerMode = SWEEP_MODE_FIX;
}

TEST_F(ListEdit, AutomaticDelayIsOneValueAndAnyDelayEditEndsIt)
{
    ASSERT_EQ(Device_enableListDelayTimeAuto(device), 0);
    EXPECT_TRUE(Device_isListDelayTimeAuto(device));
    // The automatic delay is kept as a column of one value, 600 µs, which the preparation treats
    // as one delay for all points. The four delays of the demo list are gone.
    EXPECT_EQ(Device_getDelayListPoints(device), 1u);
    EXPECT_DOUBLE_EQ(*Device_getListDelayTime(device, 0), 600e-6);
    // The begin code alone is enough to end the automatic delay, before any value is added.
    ASSERT_EQ(Device_setListDelayTime(device, LIST_EDIT_BEGIN, nullptr), 0);
    EXPECT_FALSE(Device_isListDelayTimeAuto(device));
    ASSERT_EQ(Device_enableListDelayTimeAuto(device), 0);
    ASSERT_EQ(Device_disableListDelayTimeAuto(device), 0);
    EXPECT_FALSE(Device_isListDelayTimeAuto(device));
    EXPECT_EQ(Device_getDelayListPoints(device), 1u) << "disabling keeps the value";
}

// Edited columns reach the check and preparation the executor runs.
TEST_F(ListEdit, EditedColumnsAreCheckedAndPrepared)
{
    // Each row names its check and its preparation as function pointers, so the two must be a
    // matching pair. The column lengths are produced by real edits.
    struct Case {
        const char* name;
        uint32_t frequencies, powers, dwells, delays;
        int (*check)(const SweepListRecord*);
        void (*prepare)(SweepListRecord*);
        int result;
        uint32_t points;
        int32_t fSource, pSource, dwellSource, delaySource;
    };
    // Five frequencies with one dwell give dwell source 2, one value for all points. With three
    // dwells they are refused, yet a single frequency passes with the same three. Four delays for
    // four frequencies give source 3, a time per point.
    const Case cases[] = {
        {"f5 dwell1", 5, 0, 1, 0, sweep_checkFrequencyList, sweep_prepareFrequencyList, 0, 5, 3, 0, 2, 1},
        {"f5 dwell3", 5, 0, 3, 0, sweep_checkFrequencyList, sweep_prepareFrequencyList, -226, 0, 0, 0, 0, 0},
        {"f1 dwell3", 1, 0, 3, 0, sweep_checkFrequencyList, sweep_prepareFrequencyList, 0, 1, 3, 0, 3, 1},
        {"f5 p1", 5, 1, 0, 0, sweep_checkFrequencyPowerList, sweep_prepareFrequencyPowerList, 0, 5, 3, 2, 1, 1},
        {"f5 p3", 5, 3, 0, 0, sweep_checkFrequencyPowerList, sweep_prepareFrequencyPowerList, -226, 0, 0, 0, 0, 0},
        {"f0 p0", 0, 0, 0, 0, sweep_checkFrequencyPowerList, sweep_prepareFrequencyPowerList, -226, 0, 0, 0, 0, 0},
        {"f4 delay4", 4, 0, 0, 4, sweep_checkFrequencyList, sweep_prepareFrequencyList, 0, 4, 3, 0, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All four columns are rebuilt for each row, since the values of the row before would
        // otherwise remain. The phase column keeps its four demo values, which does not matter
        // because none of these checks plays the phase.
        frequencies(c.frequencies);
        column<kx_pow>(Device_setListPower, std::vector<kx_pow>(c.powers, -3.0f));
        column<kx_time>(Device_setListDwellTime, std::vector<kx_time>(c.dwells, 1e-3));
        column<kx_time>(Device_setListDelayTime, std::vector<kx_time>(c.delays, 2e-3));
        ASSERT_EQ(c.check(list), c.result);
        // After a refusal the list is not prepared, so its sources and point count are those of an
        // earlier row.
        if (c.result != 0)
            continue;
        c.prepare(list);
        EXPECT_EQ(list->points, c.points);
        EXPECT_EQ(list->frequencySource, c.fSource);
        EXPECT_EQ(list->powerSource, c.pSource);
        EXPECT_EQ(list->dwellSource, c.dwellSource);
        EXPECT_EQ(list->delaySource, c.delaySource);
    }
}

}  // namespace
