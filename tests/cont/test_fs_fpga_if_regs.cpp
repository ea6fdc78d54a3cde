/*
 * Checks the pure functions that turn times, limits, counts and bus addresses into the FS FPGA's
 * register words. Several tests run a table of inputs through one function and compare the whole
 * result, so a field that spills into its neighbour shows up. Requests beyond a field's range are
 * included because they must saturate or be masked. No link or bus is started, so the tests share
 * no state and can run in any order.
 */
#include "cont/fs_fpga_if_regs.h"

#include <gtest/gtest.h>

namespace {

TEST(FsRegs, TickConversions)
{
    // One tick is 5 ns, as 1e-6 s gives 200. 1.003e-6 s is 200.6 ticks, which tells truncation
    // from rounding; 100 s would be 2e10 ticks, past 32 bits, and stops at the largest value.
    struct Case {
        double seconds;
        std::uint32_t truncated;
        std::uint32_t rounded;
    };
    const Case cases[] = {
        {1e-6, 200, 200},
        {2e-6, 400, 400},
        {1.003e-6, 200, 201},
        {0.0, 0, 0},
        {-1e-6, 0, 0},     // saturates, never undefined
        {100.0, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FS_ticksTruncated(c.seconds), c.truncated) << c.seconds;
        EXPECT_EQ(FS_ticksRounded(c.seconds), c.rounded) << c.seconds;
    }
}

TEST(FsRegs, PulseEdgesGoToTheNearestTickFromThePeriodStart)
{
    const FsPulseTicks t = FS_pulseTicks(1.003e-6, 1.003e-6);
    EXPECT_EQ(t.on, 201u);
    EXPECT_EQ(t.off, 200u) << "period 401 ticks, not 201 + 201";
}

TEST(FsRegs, OutputValidCodes)
{
    struct Case {
        double delay;
        unsigned code;
    };
    // The code counts whole 80 ns steps and stops at 125: 5e-6 s is 62.5 steps and gives 62, while
    // 2e-5 s would be 250.
    const Case cases[] = {
        {5e-6, 62}, {2e-5, 125}, {0.0, 0}, {1e-5, 125}, {9.99e-6, 124}, {8e-8, 1}, {-1.0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FS_outputValidCode(c.delay), c.code) << c.delay;
}

TEST(FsRegs, AdcLimitsKeepBothCodesInTheirSixBits)
{
    // Both limits lose their low eight bits and are capped at 63: 0x4000 becomes 64, then 63,
    // while 0x00FF becomes 0.
    struct Case {
        std::uint32_t upper, lower, field;
    };
    const Case cases[] = {
        {0x4000, 0x0200, 0xFC2},   // 63 * 64 + 2
        {0x3FFF, 0x3FFF, 0xFFF},
        {0xFFFF, 0x0000, 0xFC0},
        {0x0000, 0xFFFF, 0x03F},   // a large lower limit stays out of the upper field
        {0x0100, 0x0100, 0x041},
        {0x00FF, 0x00FF, 0x000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FS_adcLimits(c.upper, c.lower), c.field) << c.upper << " " << c.lower;
}

TEST(FsRegs, SweepCountNeverWrapsToInfinite)
{
    EXPECT_EQ(FS_sweepCount(5), 5u);
    EXPECT_EQ(FS_sweepCount(0xFFFF), 0xFFFFu);
    EXPECT_EQ(FS_sweepCount(0x10000), 0xFFFFu) << "its low 16 bits would be 0, infinite";
    EXPECT_EQ(FS_sweepCount(0xFFFFFFFF), 0xFFFFu);
}

TEST(FsRegs, ModulationWords)
{
    EXPECT_EQ(FS_modAm(1, 2, 3, 4), 0x0004000300020021ull);
    EXPECT_EQ(FS_modAm(7, 0x12345, 0x10001, 0xFFFFF), 0xFFFF000123450023ull);
    EXPECT_EQ(FS_modFmPm(1, 2, 3, 4, 1), 0x00000004000000D9ull);
    EXPECT_EQ(FS_modFmPm(0, 0, 0x4000000, 0x100000005, 0), 0x0000000500000000ull) << "low 32 bits only";
    // The 48-bit value is split over two words: its low 32 bits fill the top of the first, the
    // remaining 0x1234 the bottom of the second.
    EXPECT_EQ(FS_modFcpFirst(5, 0x0000123456789ABCull, 0xAB, 3), 0x56789ABCAB00001Dull);
    EXPECT_EQ(FS_modFcpSecond(0x0000123456789ABCull, 7), 0x0000000000071234ull);
}

TEST(FsRegs, DigitalAlcSpiWords)
{
    // slave 0x4A, bus 1, pass-through flag, clock index 5
    const kxspi_address a = 0x15024A;
    EXPECT_EQ(FS_dalcSpiConfig(a), 0x25u);
    EXPECT_EQ(FS_dalcDacWord(a, 1, 1), 0xB9404A00u);
    EXPECT_EQ(FS_dalcDacWord(a, 0, 1), 0xA9404A00u);
    EXPECT_EQ(FS_dalcDacWord(a, 0, 0), 0x99404A00u) << "type 0 always channel 1";
    EXPECT_EQ(FS_dalcAdcWord(a), 0x4025004Au);
    EXPECT_EQ(FS_dalcDacWord(a, 1, 1) & ~FS_DALC_DAC_MASK, 0u);
    EXPECT_EQ(FS_dalcAdcWord(a) & ~FS_DALC_ADC_MASK, 0u);
    // clock polarity and latch enable: bits 4 and 3
    EXPECT_EQ(FS_dalcSpiConfig(0x028000 | 0x1C0000), 0x1Fu);
}

TEST(FsRegs, DigitalAlcCodeSearches)
{
    struct Case {
        double desired;
        unsigned code;
        double actual;
    };
    const Case sample[] = {{1e-6, 2, 1.28e-6}, {1.0, 7, 4.096e-5}, {0.0, 0, 3.2e-7}, {5e-7, 1, 6.4e-7}};
    for (const Case& c : sample) {
        const FsCode k = FS_dalcSampleTimeCode(c.desired);
        EXPECT_EQ(k.code, c.code) << c.desired;
        EXPECT_DOUBLE_EQ(k.value, c.actual) << c.desired;
    }
    // Gains are powers of two, 2^(code - 19), so code 19 is 1.0; requests outside the range end at
    // code 0 or 22.
    const Case gain[] = {{1e-7, 0, 1.0 / 524288}, {1e6, 22, 8.0}, {1.0, 19, 1.0}, {1.6, 20, 2.0}};
    for (const Case& c : gain) {
        const FsCode k = FS_dalcGainCode(c.desired);
        EXPECT_EQ(k.code, c.code) << c.desired;
        EXPECT_DOUBLE_EQ(k.value, c.actual) << c.desired;
    }
}

TEST(FsRegs, PhaseLinkWords)
{
    // Symbols are nine bits wide, the first at bit 18, the next at 9, then 0, with their count in
    // the top two bits. A command sets the ninth bit, so 42 goes out as 0x12A.
    EXPECT_EQ(FS_phsCommandWord(42), 0x44A80000u);
    const std::uint8_t b[] = {1, 2, 3, 4};
    EXPECT_EQ(FS_phsDataWord(b, 3), 0xC0040403u);
    EXPECT_EQ(FS_phsDataWord(b + 3, 1), 0x40100000u);
    const std::uint8_t d[] = {5, 6};
    EXPECT_EQ(FS_phsDataWord(d, 2), 0x80140C00u);

    // Received symbols are packed against the low end instead, so index 0 is the last one.
    const std::uint32_t rx = 0x80000A06;  // two symbols: 5 then 6
    EXPECT_EQ(FS_phsSymbolCount(rx), 2u);
    EXPECT_EQ(FS_phsSymbol(rx, 1), 5u);
    EXPECT_EQ(FS_phsSymbol(rx, 0), 6u);
}

}  // namespace
