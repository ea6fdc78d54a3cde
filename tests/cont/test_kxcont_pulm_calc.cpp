#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cont/kxcont_pulm_calc.h"

namespace {

constexpr double F = 66'048'000.0;

// ---------------------------------------------------------------- divider search

struct SearchCase {
    double width, period;
    std::uint32_t ones, zeros, divider;
};

TEST(PulmCounts, TheDividerDoublesUntilThePeriodFits)
{
    const SearchCase cases[] = {
        {0.05, 0.1, 1651200, 1651200, 2},
        // 33 periods at divider 2.
        {0.99927e-6, 10e-6, 33, 330 - 33, 2},
        // The shortest period, 2 ticks; a 10 ns width rounds to none.
        {10e-9, 2 / F, 0, 1, 2},
        // 1000 s: 2048 is the first divider that holds it (64,500,000 at 1024).
        {0.05, 1000.0, 1613, 32250000 - 1613, 2048},
        // Past 2048 the divider jumps to 4095, not 4096.
        {1.0, 2080.0, 16129, 33548190 - 16129, 4095},
    };
    for (const auto& c : cases) {
        KXCONT_pulmCounts got{};
        ASSERT_TRUE(KXCONT_pulmSearchCounts(c.width, c.period, &got)) << c.period;
        EXPECT_EQ(got.ones, c.ones) << c.period;
        EXPECT_EQ(got.zeros, c.zeros) << c.period;
        EXPECT_EQ(got.divider, c.divider) << c.period;
    }
}

TEST(PulmCounts, APeriodBeyondDivider4095KeepsThePreviousCounts)
{
    KXCONT_pulmCounts c{33, 297, 2};
    EXPECT_FALSE(KXCONT_pulmSearchCounts(1.0, 2100.0, &c));
    EXPECT_EQ(c.ones, 33u);
    EXPECT_EQ(c.zeros, 297u);
    EXPECT_EQ(c.divider, 2u);
}

TEST(PulmCounts, RealisedTimesComeFromTheCounts)
{
    KXCONT_pulmCounts c{33, 297, 2};
    EXPECT_DOUBLE_EQ(KXCONT_pulmCountsWidth(c), 66.0 / F);
    EXPECT_DOUBLE_EQ(KXCONT_pulmCountsPeriod(c), 660.0 / F);
}

// ---------------------------------------------------------------- neighbours

TEST(PulmNeighbours, OneQuantumOfTheDividerWithoutTheFpga)
{
    KXCONT_pulmCounts c{33, 297, 2};
    double w = 66.0 / F, p = 660.0 / F;
    EXPECT_DOUBLE_EQ(KXCONT_pulmWidthHigher(w, c, false), 68.0 / F);  // 1.029554 us
    EXPECT_DOUBLE_EQ(KXCONT_pulmWidthLower(w, c, false), 64.0 / F);
    EXPECT_DOUBLE_EQ(KXCONT_pulmPeriodHigher(p, c, false), 662.0 / F);
    EXPECT_DOUBLE_EQ(KXCONT_pulmPeriodLower(p, c, false), 658.0 / F);
}

TEST(PulmNeighbours, AtTheTopOfTheCountRangeAnEvenCountStepsTwoQuanta)
{
    struct Case {
        KXCONT_pulmCounts c;
        double widthStep, periodStep;  // in quanta of the divider
    };
    const Case cases[] = {
        {{0x1FFFC00, 0, 8}, 2, 2},        // ones even, no zeros, n at the top
        {{0x1FFFBFF, 1, 8}, 1, 2},        // zeros left: one quantum for the width
        {{0x1FFFBFE, 1, 8}, 1, 1},        // n = 0x1FFFBFF: still one
        {{0x1FFFBFF, 0, 8}, 1, 1},
    };
    const double q = 8 / F;
    for (const auto& k : cases) {
        EXPECT_DOUBLE_EQ(KXCONT_pulmWidthHigher(1.0, k.c, false), 1.0 + k.widthStep * q) << k.c.ones;
        EXPECT_DOUBLE_EQ(KXCONT_pulmPeriodHigher(2.0, k.c, false), 2.0 + k.periodStep * q) << k.c.ones;
    }
}

TEST(PulmNeighbours, FiveNanosecondsWithTheFpgaAndTheirFloors)
{
    KXCONT_pulmCounts none{};
    EXPECT_DOUBLE_EQ(KXCONT_pulmWidthHigher(1e-6, none, true), 1.005e-6);
    EXPECT_DOUBLE_EQ(KXCONT_pulmWidthLower(1e-6, none, true), 0.995e-6);
    EXPECT_DOUBLE_EQ(KXCONT_pulmWidthLower(5e-9, none, true), 5e-9);
    EXPECT_DOUBLE_EQ(KXCONT_pulmPeriodHigher(1e-6, none, true), 1.005e-6);
    EXPECT_DOUBLE_EQ(KXCONT_pulmPeriodLower(10e-9, none, true), 10e-9);
    EXPECT_DOUBLE_EQ(KXCONT_pulmPeriodLower(12e-9, none, true), 10e-9);
}

// ---------------------------------------------------------------- bit timing

TEST(PulmBitTiming, PrescalerAndDividerSplitTheClockPeriods)
{
    struct Case {
        double n;
        bool fs;
        std::uint32_t divider, prescaler;
    };
    const Case cases[] = {
        {3'302'400, false, 4092, 807},        // 0.05 s
        {4095, false, 4095, 1},
        {4096, false, 2048, 2},
        {1, false, 1, 1},
        {4095.0 * 4096, false, 4095, 4095},   // prescaler above 4095: both 4095
        {10'000'000, true, 10'000'000, 1},    // 0.05 s on the FPGA
        {0.2, true, 1, 1},                    // rounds to none: one tick
    };
    for (const auto& c : cases) {
        auto t = KXCONT_pulmBitTimingFor(c.n, c.fs);
        EXPECT_EQ(t.divider, c.divider) << c.n;
        EXPECT_EQ(t.prescaler, c.prescaler) << c.n;
    }
    EXPECT_DOUBLE_EQ(KXCONT_pulmBitTime({4092, 807}, false), 807.0 * 4092 / F);
    EXPECT_NEAR(KXCONT_pulmBitTime({4092, 807}, false), 4.999764e-2, 5e-9);
    EXPECT_DOUBLE_EQ(KXCONT_pulmBitTime({10'000'000, 1}, true), 0.05);
}

TEST(PulmBitTiming, NeighboursOfTheBitTime)
{
    struct Case {
        std::uint32_t divider, prescaler;
        double higher, lower;  // in clock periods
    };
    const Case cases[] = {
        // f = 4086: P x (D + 1); g = 4097 above 4095: P x (D - 1).
        {4092, 807, 807.0 * 4093, 807.0 * 4091},
        // P = 1: Q = 1, g = D.
        {100, 1, 101, 99},
        // D = 1: the lower neighbour is the value itself.
        {1, 1, 2, 1},
        // f = floor(4095 x 2 / 3) = 2730: P x (D + 1); Q = 1, g = 8190: P x (D - 1).
        {4095, 2, 2.0 * 4096, 2.0 * 4094},
        // f = floor(3 x 4095 / 4) = 3071; Q = 2, g = 6142: P x (D - 1).
        {4095, 3, 3.0 * 4096, 3.0 * 4094},
    };
    for (const auto& c : cases) {
        KXCONT_pulmBitTiming t{c.divider, c.prescaler};
        EXPECT_DOUBLE_EQ(KXCONT_pulmBitTimeHigher(t, false), c.higher / F) << c.divider << "/" << c.prescaler;
        EXPECT_DOUBLE_EQ(KXCONT_pulmBitTimeLower(t, false), c.lower / F) << c.divider << "/" << c.prescaler;
    }
    EXPECT_DOUBLE_EQ(KXCONT_pulmBitTimeHigher({1, 1}, true), 10e-9);
    EXPECT_DOUBLE_EQ(KXCONT_pulmBitTimeLower({1, 1}, true), 5e-9);
}

// ---------------------------------------------------------------- bitstream text

std::string hexOf(const std::uint8_t* b, std::size_t n)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; i++) {
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

TEST(PulmBitstream, TextIsStoredTwoDigitsAByteAndReadBack)
{
    std::uint8_t bytes[512];
    std::memset(bytes, 0xEE, sizeof bytes);
    std::uint32_t length = 99;
    ASSERT_EQ(KXCONT_pulmParseBitstream("FCB7780", bytes, &length), 0);
    EXPECT_EQ(length, 28u);
    EXPECT_EQ(hexOf(bytes, 5), "FCB7780000");
    ASSERT_EQ(KXCONT_pulmParseBitstream("fcb7780", bytes, &length), 0);
    EXPECT_EQ(hexOf(bytes, 4), "FCB77800");

    char out[8];
    EXPECT_EQ(KXCONT_pulmFormatBitstream(bytes, length, out, 8), 7);
    EXPECT_STREQ(out, "FCB7780");
    // The text and its terminator must fit.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(KXCONT_pulmFormatBitstream(bytes, length, out, 7), 0);
    EXPECT_STREQ(out, "");
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(KXCONT_pulmFormatBitstream(bytes, length, out, 0), 0);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(KXCONT_pulmFormatBitstream(bytes, 0, out, 8), 0);
    EXPECT_STREQ(out, "");
}

TEST(PulmBitstream, ARejectedTextLeavesTheStreamAsItWas)
{
    std::uint8_t bytes[512] = {0xFC, 0xB7, 0x78, 0x00};
    std::uint32_t length = 28;
    const std::string tooLong(513, 'A');
    struct Case {
        std::string text;
        int rc;
    };
    const Case cases[] = {{tooLong, -223}, {"12G4", -224}, {"12 4", -224}, {"0x12", -224}};
    for (const auto& c : cases) {
        EXPECT_EQ(KXCONT_pulmParseBitstream(c.text.c_str(), bytes, &length), c.rc) << c.text;
        EXPECT_EQ(length, 28u);
        EXPECT_EQ(hexOf(bytes, 4), "FCB77800");
    }
    // 512 digits are the most the stream takes.
    const std::string full(512, 'a');
    ASSERT_EQ(KXCONT_pulmParseBitstream(full.c_str(), bytes, &length), 0);
    EXPECT_EQ(length, 2048u);
    char out[600];
    EXPECT_EQ(KXCONT_pulmFormatBitstream(bytes, length, out, sizeof out), 512);
    EXPECT_EQ(std::string(out), std::string(512, 'A'));
}

TEST(PulmBitstream, TheStartBitStaysTwoBitsBelowTheEnd)
{
    EXPECT_EQ(KXCONT_pulmStartBitMax(28), 26u);
    EXPECT_EQ(KXCONT_pulmStartBitMax(4), 2u);
    // Shorter than two bits: 0, not a wrapped-round huge start.
    EXPECT_EQ(KXCONT_pulmStartBitMax(0), 0u);
    EXPECT_EQ(KXCONT_pulmStartBitMax(2048), 2046u);
}

// ---------------------------------------------------------------- FPGA image

TEST(PulmFsImage, TheBitsFromTheStartBitLandAtBitZero)
{
    std::uint8_t stored[512] = {0xFC, 0xB7, 0x78, 0x00};
    std::uint8_t image[512];
    struct Case {
        std::uint32_t start, count;
        bool msb;
        std::string first4;
    };
    const Case cases[] = {
        {0, 28, true, "FCB77800"},
        {4, 24, true, "CB778000"},
        {18, 10, true, "E0000000"},  // bits 18-27: 111000 of 0x78, then 0000
        {0, 28, false, "01EED3F0"},  // reversed, played least significant first
        // Bits 27 down to 4: the same shift, three bytes of it played.
        {4, 24, false, "01EED3F0"},
    };
    for (const auto& c : cases) {
        KXCONT_pulmFsImage(stored, c.start, c.count, c.msb, image);
        EXPECT_EQ(hexOf(image, 4), c.first4) << c.start << "/" << c.count << "/" << c.msb;
    }
}

TEST(PulmFsImage, ExtremeStartAndCountStayInsideTheImage)
{
    std::uint8_t stored[512];
    std::memset(stored, 0xA5, sizeof stored);
    std::uint8_t image[512];
    // Whatever start and count hold, no index leaves the 512 bytes (ASan).
    for (std::uint32_t start : {0u, 7u, 2046u, 4095u, 4096u, 0xFFFFFFFFu})
        for (std::uint32_t count : {0u, 2u, 2048u, 0xFFFFFFFFu})
            for (bool msb : {true, false})
                KXCONT_pulmFsImage(stored, start, count, msb, image);
    KXCONT_pulmFsImage(stored, 4095, 1, true, image);
    EXPECT_EQ(image[0], 0x80);  // bit 4095 of 0xA5...A5 is 1
    EXPECT_EQ(image[1], 0x00);
}

}  // namespace
