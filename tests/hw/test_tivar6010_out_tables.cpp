// The output board's pure tables: filter paths at their edges on each revision,
// the IF divider choice and the attenuator split threshold.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hw/tivar6010_out_regs.h"

namespace {

// The revision enters the path choice only through its e1Hz and e2Hz, so two revisions can differ
// only where those two values decide.
int32_t pathOn(uint32_t revision, int64_t hz)
{
    const TIVAR6010_OUT_Revision& r = TIVAR6010_OUT_revision(revision);
    return TIVAR6010_OUT_pathForHz(hz, r.e1Hz, r.e2Hz);
}

struct PathCase {
    uint32_t revision;
    int64_t hz;
    int32_t path;
};

TEST(Tivar6010OutPaths, EdgesBelongToTheHigherPath)
{
    // The rows come in pairs one hertz apart, such as 9,999,999 on path 0 and 10,000,000 on path
    // 1, because the lower bound is inclusive. The last rows show the edges that move: 4.6 GHz is
    // still path 18 on revision 1 but 19 on the others, and 5.3 GHz gives 19 on revision 1 and 20
    // on revision 2.
    const std::vector<PathCase> cases = {
        {3, 0, 0},
        {3, 9'999'999, 0},
        {3, 10'000'000, 1},
        {3, 14'999'999, 1},
        {3, 15'000'000, 2},
        {3, 44'999'999, 4},
        {3, 45'000'000, 5},
        {3, 139'999'999, 7},
        {3, 140'000'000, 9},
        {3, 649'999'999, 12},
        {3, 650'000'000, 13},
        {3, 2'999'999'999, 16},
        {3, 3'000'000'000, 17},
        {3, 3'899'999'999, 17},
        {3, 3'900'000'000, 18},
        {1, 4'600'000'000, 18},
        {2, 4'600'000'000, 19},
        {3, 4'600'000'000, 19},
        {4, 4'600'000'000, 19},
        {5, 4'600'000'000, 19},
        {5, 4'599'999'999, 18},
        {1, 5'299'999'999, 18},
        {1, 5'300'000'000, 19},
        {2, 5'300'000'000, 20},
        {1, 9'999'999'998, 19},
        {1, 9'999'999'999, 20},
        {5, 6'200'000'000, 20},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(pathOn(c.revision, c.hz), c.path) << "revision " << c.revision << " at " << c.hz << " Hz";
}

TEST(Tivar6010OutPaths, PathEightIsNeverSelected)
{
    // The numbering jumps from 7 to 9 at 140 MHz, so 8 must not turn up next to any edge of the
    // table, on either side of it.
    for (uint32_t revision = 1; revision <= 5; ++revision)
        for (int64_t edge : TIVAR6010_OUT_BAND_EDGES)
            for (int64_t hz : {edge - 1, edge, edge + 1})
                EXPECT_NE(pathOn(revision, hz), 8) << hz;
}

TEST(Tivar6010OutPaths, CodesOfTheShiftRegisterByte)
{
    EXPECT_EQ(TIVAR6010_OUT_PATH_CODES[0], 0x31);
    EXPECT_EQ(TIVAR6010_OUT_PATH_CODES[7], 0xA0);
    EXPECT_EQ(TIVAR6010_OUT_PATH_CODES[9], 0xC0);
    EXPECT_EQ(TIVAR6010_OUT_PATH_CODES[17], 0x02);
    EXPECT_EQ(TIVAR6010_OUT_PATH_CODES[20], 0x0E);
}

struct ShiftCase {
    kx_freq f;
    unsigned shift;
};

TEST(Tivar6010OutIf, LargestShiftBelowTheSynthesizerLimit)
{
    // 1,000,000 << 5 is 32,000,000 and one more shift would pass 44,999,999. From 10,000,000 on
    // the result is 0, although 10,000,000 << 2 would still fit. Zero and negative integer parts
    // give 0 as well.
    const std::vector<ShiftCase> cases = {
        {{1'000'000, 0}, 5},           // 32 MHz
        {{9'999'999, 0}, 2},           // 39,999,996 Hz
        {{5'625'000, 0}, 2},           // 22.5 MHz, not 45 MHz: the limit is 44,999,999
        {{5'625'000, 1}, 2},           // a fraction above the limit stays below it
        {{1, 0}, 25},
        {{0, 1ull << 63}, 0},          // integer part 0: no division
        {{0, 0}, 0},
        {{10'000'000, 0}, 0},
        {{20'000'000, 0}, 0},
        {{-1, 0}, 0},
    };
    for (const ShiftCase& c : cases)
        EXPECT_EQ(TIVAR6010_OUT_ifShift(c.f), c.shift) << c.f.integer;
}

TEST(Tivar6010OutSplit, ThresholdFromTheFrequencyOnlyWhereTheRevisionSaysSo)
{
    struct Case {
        uint32_t revision;
        int64_t hz;
        uint32_t threshold;
    };
    // The computed threshold is 40 minus the number of whole 2^27 Hz (134,217,728) steps in the
    // frequency: 1 GHz holds 7, which gives 33. At 6.2 GHz the difference is 40 - 46, below zero,
    // so the fallback 6 has to catch negative results too. Revision 3 ignores the frequency and
    // stays at 6.
    const std::vector<Case> cases = {
        {3, 1'000'000'000, 6},
        {4, 1'000'000'000, 33},
        {5, 1'000'000'000, 33},
        {4, 10'000'000, 40},
        {4, 134'217'727, 40},
        {4, 134'217'728, 39},
        {4, 4'563'402'752, 6},   // 40 - 34
        {4, 4'697'620'480, 6},   // 40 - 35 = 5: outside, back to 6
        {4, 6'200'000'000, 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TIVAR6010_OUT_splitThreshold(TIVAR6010_OUT_revision(c.revision).splitFromFrequency, c.hz),
                  c.threshold)
            << "revision " << c.revision << " at " << c.hz;
}

}  // namespace
