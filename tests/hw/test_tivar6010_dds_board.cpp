/*
 * Checks the arithmetic behind the synthesizer settings without a bus or a chip record. An output
 * frequency is first floored, then given a divider that puts the oscillator between 3 and 6 GHz,
 * and that oscillator frequency selects a table entry. Further tests cover the divider's register
 * bytes, the band edges, the revision traits and the plan for the modulation RAM.
 */
#include "hw/tivar6010_dds_board.h"

#include <gtest/gtest.h>

#include "hw/tivar6010_dds_lut.h"

namespace {

// Divider, VCO, band bit and table entry for the edge frequencies of a setting.
TEST(SynthesizerPlan, DividerVcoBandAndEntryAtTheEdges)
{
    // Static storage keeps the table off the stack.
    static TIVAR6010_DDS_LUT table{};
    TIVAR6010_DDS_LUT_loadBuiltin(&table);
    struct Case {
        int64_t request;
        int64_t set;
        uint32_t divider;
        int64_t vco;
        bool highBand;
        uint32_t entry;
    };
    // Requests under 10 MHz are replaced by 45 MHz. The divider is the smallest power of two that
    // reaches 3 GHz: 45 MHz x 128 = 5.76 GHz, while 375 MHz takes 8 and not 16, although 6 GHz
    // would be allowed too. One hertz less needs 16 and also falls into the low band.
    const Case cases[] = {
        {9'999'999, 45'000'000, 128, 5'760'000'000, false, 29},
        {0, 45'000'000, 128, 5'760'000'000, false, 29},
        {10'000'000, 10'000'000, 512, 5'120'000'000, false, 14},
        {45'000'000, 45'000'000, 128, 5'760'000'000, false, 29},
        {100'000'000, 100'000'000, 32, 3'200'000'000, false, 0},
        {374'999'999, 374'999'999, 16, 5'999'999'984, false, 35},
        {375'000'000, 375'000'000, 8, 3'000'000'000, true, 0},
        {1'000'000'000, 1'000'000'000, 4, 4'000'000'000, true, 6},
        {1'200'000'000, 1'200'000'000, 4, 4'800'000'000, true, 13},
        {2'999'999'999, 2'999'999'999, 2, 5'999'999'998, true, 35},
        {3'000'000'000, 3'000'000'000, 1, 3'000'000'000, true, 0},
        {6'000'000'000, 6'000'000'000, 1, 6'000'000'000, true, 35},
    };
    for (const Case& c : cases) {
        int64_t set = TIVAR6010_DDS_flooredHz(c.request);
        EXPECT_EQ(set, c.set) << c.request;
        uint32_t divider = TIVAR6010_DDS_outputDivider(set);
        EXPECT_EQ(divider, c.divider) << c.request;
        EXPECT_EQ(set * divider, c.vco) << c.request;
        EXPECT_EQ(set >= TIVAR6010_DDS_BAND_THRESHOLD_HZ, c.highBand) << c.request;
        kx_freq vco{set * divider, 0};
        EXPECT_EQ(TIVAR6010_DDS_LUT_findPoint(&table, &vco), c.entry) << c.request;
    }
}

TEST(SynthesizerPlan, DividerCodes)
{
    struct Case {
        uint32_t divider;
        uint8_t byte0;
        uint8_t byte1;
    };
    // The two bytes must be changed together: from 8 to 16, byte 0 goes back from 0x60 to 0x20
    // while byte 1 moves from 0x04 to 0x24.
    const Case cases[] = {
        {1, 0x00, 0x00},   {2, 0x00, 0x04},   {4, 0x20, 0x04},   {8, 0x60, 0x04},
        {16, 0x20, 0x24},  {32, 0x60, 0x24},  {64, 0x60, 0x2C},  {128, 0x60, 0x2D},
        {256, 0x60, 0x35}, {512, 0x60, 0x36},
    };
    for (const Case& c : cases) {
        Tivar6010DdsDividerCode code = TIVAR6010_DDS_dividerCode(c.divider);
        EXPECT_EQ(code.byte0, c.byte0) << c.divider;
        EXPECT_EQ(code.byte1, c.byte1) << c.divider;
    }
}

TEST(SynthesizerPlan, NineBandEdges)
{
    // As a constexpr variable this also requires the edges to be computable at compile time. They
    // halve from 3 GHz down to 3 GHz / 256 = 11,718,750 Hz.
    constexpr auto edges = TIVAR6010_DDS_bandEdges();
    const int64_t expected[] = {3'000'000'000, 1'500'000'000, 750'000'000, 375'000'000, 187'500'000,
                                93'750'000,    46'875'000,    23'437'500,  11'718'750};
    for (uint32_t k = 0; k < 9; ++k)
        EXPECT_EQ(edges[k], expected[k]) << k;
}

TEST(SynthesizerPlan, RevisionDescriptions)
{
    EXPECT_EQ(TIVAR6010_DDS_describe(TIVAR6010_DDS_REV_1B).referenceDivider, 1u);
    EXPECT_EQ(TIVAR6010_DDS_describe(TIVAR6010_DDS_REV_1C).referenceDivider, 8u);
    EXPECT_EQ(TIVAR6010_DDS_describe(TIVAR6010_DDS_REV_1D).referenceDivider, 8u);
    EXPECT_FALSE(TIVAR6010_DDS_describe(TIVAR6010_DDS_REV_1B).shiftRegisterOnIoupdate);
    EXPECT_FALSE(TIVAR6010_DDS_describe(TIVAR6010_DDS_REV_1C).shiftRegisterOnIoupdate);
    // 1D shares the divider of 8 with 1C and differs from it in this trait, which is what adds the
    // update after register writes.
    EXPECT_TRUE(TIVAR6010_DDS_describe(TIVAR6010_DDS_REV_1D).shiftRegisterOnIoupdate);
}

}  // namespace

namespace {

TEST(SynthesizerPlan, ModulationRamStepRateAndSamples)
{
    struct Case {
        double clock;
        double rate;
        bool ramp;
        double x;
        uint32_t m;
        uint32_t n;
        bool symmetric;
        bool forcedOff;
    };
    // A symmetric table has x = clock / (8 x rate), a ramp twice that. At 400 Hz x is 375,000;
    // divided by 1024 and rounded up this gives m = 367, and 375,000 / 367 rounded down gives n =
    // 1021. At 200 kHz x would be 750, so the plan drops the symmetry and doubles it to 1500,
    // which gives m = 2 and n = 750. At 1 Hz m stops at 65535 and n at 1024.
    const Case cases[] = {
        {1.2e9, 400, false, 375'000, 367, 1021, true, false},
        {1.2e9, 400, true, 750'000, 733, 1023, false, false},
        // fin / (8 R) below 1024: one-way table for the finer step
        {1.2e9, 200'000, false, 1'500, 2, 750, false, true},
        // slow rates: the step rate saturates and all 1024 words are used
        {1.2e9, 1, false, 1.5e8, 65535, 1024, true, false},
    };
    for (const Case& c : cases) {
        Tivar6010DdsRamPlan plan = TIVAR6010_DDS_planModulationRam(c.clock, c.rate, c.ramp);
        EXPECT_DOUBLE_EQ(plan.x, c.x) << c.rate;
        EXPECT_EQ(plan.m, c.m) << c.rate;
        EXPECT_EQ(plan.n, c.n) << c.rate;
        EXPECT_EQ(plan.symmetric, c.symmetric) << c.rate;
        // Set when a non-ramp request loses its symmetry for lack of steps; a ramp is one-way by
        // choice and leaves it false.
        EXPECT_EQ(plan.forcedOff, c.forcedOff) << c.rate;
    }
}

}  // namespace
