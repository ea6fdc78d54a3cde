/*
 * Checks the integer arithmetic that turns a clock and an output frequency into a tuning word,
 * output x 2^width / clock, and back. The pure functions run over tables of inputs with exact
 * results. The record test shows when the stored word follows the stored frequencies: set calls
 * recompute it, while presets and a direct change of width leave it until a calc call. The rest
 * covers the product with a table factor, two rounding helpers that treat ties in opposite ways,
 * and the debug prints.
 */
#include "hw/ftw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// frac adds to integer in units of 2^-64 Hz, also below zero: {-1000, 1ull << 63} is -999.5 Hz.
constexpr kx_freq hz(int64_t integer, uint64_t frac = 0) { return kx_freq{integer, frac}; }

struct WordCase {
    const char* what;
    kx_freq in;
    kx_freq out;
    uint32_t width;
    uint64_t word;
};

}  // namespace

TEST(Ftw, TuningWordIsTheTruncatedQuotient)
{
    // For 900 / 100 MHz and 48 bits the quotient is 2^48 / 9 = 31274997412295.1, cut to
    // 31274997412295. In the last fractional row 333,333,333.5 / 1,000,000,000.5 is exactly one
    // third, so 2^32 / 3 = 1431655765.33 is cut as well.
    const WordCase cases[] = {
        {"1 GHz / 250 MHz", hz(1000000000), hz(250000000), 32, 1073741824ull},
        {"900 / 100 MHz, 48 bits", hz(900000000), hz(100000000), 48, 31274997412295ull},
        {"fraction above one half still truncated", hz(1200000000), hz(400000001), 32, 1431655768ull},
        {"exact ratio 1 GHz / 125 MHz", hz(1000000000), hz(125000000), 32, 536870912ull},
        {"exact ratio 50 MHz / 6.25 MHz", hz(50000000), hz(6250000), 24, 2097152ull},
        {"exact ratio 10 MHz / 625 kHz", hz(10000000), hz(625000), 24, 1048576ull},
        {"fractional output 1,000,000.25 Hz", hz(1000000000), hz(1000000, 1ull << 62), 48, 281475047079ull},
        {"fractional clock and output", hz(1000000000, 1ull << 63), hz(333333333, 1ull << 63), 32,
         1431655765ull},
        {"0 over 0", hz(0), hz(0), 32, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FTW_calcFtwFast(&c.in, &c.out, c.width), c.word) << c.what;
}

// Outside the clock's range the word is still defined: a negative frequency
// has the top bit set and keeps no fraction bits (the LF generator's clock is
// 10 MHz, its word 24 bits wide).
TEST(Ftw, WordsBeyondTheClockAreDefined)
{
    constexpr int64_t kMax = INT64_MAX;
    // The word is not masked to its width: 20 MHz on a 10 MHz clock gives 2 x 2^24 = 2^25. The
    // words of -1 kHz and -5 Hz lie 0x686 = 1670 apart, in line with 995 x 2^24 / 10^7 = 1669.3.
    const WordCase cases[] = {
        {"-1 kHz", hz(10000000), hz(-1000), 24, 0xAD7F29ABCAF47EEAull},
        {"-999.5 Hz: the fraction is dropped", hz(10000000), hz(-1000, 1ull << 63), 24, 0xAD7F29ABCAF47EEAull},
        {"-5 Hz", hz(10000000), hz(-5), 24, 0xAD7F29ABCAF48570ull},
        {"output above the clock", hz(10000000), hz(20000000), 24, 1ull << 25},
        {"largest frequency over itself", hz(kMax, ~0ull), hz(kMax, ~0ull), 48, 1ull << 48},
        {"negative clock", hz(INT64_MIN), hz(1000000), 32, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FTW_calcFtwFast(&c.in, &c.out, c.width), c.word) << c.what;
}

TEST(Ftw, SetOperationsKeepTheWordCurrentAndPresetsLeaveIt)
{
    FTW ftw;
    FTW_init(&ftw, 32);
    EXPECT_EQ(ftw.width, 32u);
    EXPECT_EQ(ftw.word, 0u);

    FTW_setIn(&ftw, hz(1000000000));
    FTW_setOut(&ftw, hz(250000000));
    EXPECT_EQ(ftw.word, 1073741824ull);

    const kx_freq newOut = hz(125000000);
    FTW_presetOut(&ftw, &newOut);
    kx_freq got;
    FTW_getOut(&got, &ftw);
    EXPECT_EQ(got.integer, 125000000);
    EXPECT_EQ(ftw.word, 1073741824ull) << "a preset must not recompute";
    FTW_calcPreset(&ftw);
    EXPECT_EQ(ftw.word, 536870912ull);

    const kx_freq newIn = hz(50000000);
    FTW_presetIn(&ftw, &newIn);
    FTW_getIn(&got, &ftw);
    EXPECT_EQ(got.integer, 50000000);
    EXPECT_EQ(ftw.word, 536870912ull);
    // Writing width directly leaves the word stale, so calcFTW must follow: 2^24 x 6.25 / 50 =
    // 2^21 = 2097152.
    ftw.width = 24;
    const kx_freq sixPointTwoFive = hz(6250000);
    FTW_presetOut(&ftw, &sixPointTwoFive);
    FTW_calcFTW(&ftw);
    EXPECT_EQ(ftw.word, 2097152ull);

    FTW_set(&ftw, hz(900000000), hz(100000000));
    ftw.width = 48;
    FTW_calcFTW(&ftw);
    EXPECT_EQ(ftw.word, 31274997412295ull);
}

TEST(Ftw, LookUpTableProductRoundsHalfUp)
{
    // The result is f x factor / 2^shift plus one half, cut to an integer: 1 x 2^47 / 2^48 is 0.5
    // and gives 1, while a factor smaller by one gives 0.
    struct {
        const char* what;
        kx_freq f;
        uint64_t factor;
        int16_t shift;
        uint64_t expected;
    } cases[] = {
        {"table entry 0 at 3 GHz", hz(3000000000), 9169926218636774635ull, 48, 97734366931627ull},
        {"exactly one half rounds up", hz(1), 1ull << 47, 48, 1},
        {"just below one half rounds down", hz(1), (1ull << 47) - 1, 48, 0},
        {"half a hertz times 2^48", hz(0, 1ull << 63), 1ull << 48, 48, 1},
        {"2.5 with shift 0 goes to 3", hz(2, 1ull << 63), 1, 0, 3},
        {"fraction below 2^-32 is dropped before the product", hz(2, 0x7FFFFFFFFFFFFFFFull), 1, 0, 2},
        {"whole product without dropped bits", hz(6), 1ull << 48, 48, 6},
    };
    for (const auto& c : cases) {
        // No row expects 0xDEAD, so a call that wrote nothing would fail.
        uint64_t result = 0xDEADull;
        FTW_calcFtwLut(c.f, c.factor, &result, c.shift);
        EXPECT_EQ(result, c.expected) << c.what;
    }
}

TEST(Ftw, RealOutputAndClockOfAWord)
{
    // 48-bit word of 900 MHz / 100 MHz: the output lies just below 100 MHz,
    // the clock that gives exactly 100 MHz just above 900 MHz (values worked
    // out by exact rational arithmetic).
    FTW ftw;
    FTW_init(&ftw, 48);
    FTW_set(&ftw, hz(900000000), hz(100000000));
    const kx_freq clock = hz(900000000);
    kx_freq real;
    FTW_calcRealFout(&ftw, &clock, &real);
    // 2^48 leaves remainder 1 on division by 9, so the word is (2^48 - 1) / 9 and the output 100
    // MHz x (1 - 2^-48). The shortfall in units of 2^-64 Hz is 100,000,000 x 2^16 = 0x5F5E1000000,
    // which 2^64 minus this fraction gives.
    EXPECT_EQ(real.integer, 0x5F5E0FF);
    EXPECT_EQ(real.frac, 0xFFFFFA0A1F000000ull);

    const kx_freq out = hz(100000000);
    FTW_calcRealFin(&ftw, &out, &real);
    EXPECT_EQ(real.integer, 900000000);
    // The excess over 900 MHz is 900,000,000 x 2^-48 Hz, in units of 2^-64 Hz 900,000,000 x 2^16 =
    // 0x35A4E9000000.
    EXPECT_EQ(real.frac, 0x35A4E9000000ull);

    // An exact word comes back exactly both ways.
    FTW_set(&ftw, hz(1000000000), hz(250000000));
    ASSERT_EQ(ftw.word, 1ull << 46);
    const kx_freq gigahertz = hz(1000000000);
    FTW_calcRealFout(&ftw, &gigahertz, &real);
    EXPECT_EQ(real.integer, 250000000);
    EXPECT_EQ(real.frac, 0u);
    const kx_freq quarter = hz(250000000);
    FTW_calcRealFin(&ftw, &quarter, &real);
    EXPECT_EQ(real.integer, 1000000000);
    EXPECT_EQ(real.frac, 0u);

    // The clock uses the record's own width: 32 bits.
    FTW_init(&ftw, 32);
    FTW_set(&ftw, hz(1000000000), hz(250000000));
    FTW_calcRealFin(&ftw, &quarter, &real);
    EXPECT_EQ(real.integer, 1000000000);
    EXPECT_EQ(real.frac, 0u);
}

TEST(Ftw, PatternRoundingTiesUpPlainRoundingTiesDown)
{
    // The result is the nearest value whose low n bits equal the pattern. For 0x100E with pattern
    // 3 the candidates are 0x1003, 11 below, and 0x1013, 5 above.
    struct {
        uint64_t value;
        unsigned n;
        uint64_t pattern;
        uint64_t expected;
    } toPattern[] = {
        {0x1008, 4, 0, 0x1010},        // tie goes up
        {0x1007, 4, 0, 0x1000},
        {0x1009, 4, 0, 0x1010},
        {0x1000, 4, 3, 0x1003},        // candidate above the value
        {0x100E, 4, 3, 0x1013},
        {0x100B, 4, 3, 0x1013},        // tie between 0x1003 and 0x1013 goes up
        {0x123456789ull, 0, 0, 0x123456789ull},  // n = 0 leaves the value
    };
    for (const auto& c : toPattern) {
        uint64_t v = c.value;
        FTW_roundToPattern(&v, c.n, c.pattern);
        EXPECT_EQ(v, c.expected) << std::hex << c.value << " n " << c.n << " pattern " << c.pattern;
    }

    struct {
        uint64_t value;
        unsigned n;
        uint64_t expected;
    } plain[] = {{0x1008, 4, 0x1000}, {0x1009, 4, 0x1010}, {0x1007, 4, 0x1000}, {0x17, 0, 0x17}};
    for (const auto& c : plain) {
        uint64_t v = c.value;
        FTW_round(&v, c.n);
        EXPECT_EQ(v, c.expected) << std::hex << c.value;
    }
}

TEST(Ftw, UpperHalfOfProductAndDebugPrints)
{
    // The return value is the product divided by 2^64 and truncated: (2^64 - 1)^2 gives 2^64 - 2,
    // 2^32 x 2^32 gives 1, and 12345 x 678 stays below 2^64.
    EXPECT_EQ(mulQuotientDivisor(~0ull, ~0ull), 0xFFFFFFFFFFFFFFFEull);
    EXPECT_EQ(mulQuotientDivisor(1ull << 32, 1ull << 32), 1u);
    EXPECT_EQ(mulQuotientDivisor(12345, 678), 0u);

    uint64_t untouched = 77;
    FTW_calcFtwLut_highres(hz(3000000000), 123, &untouched, 48);
    EXPECT_EQ(untouched, 77u);

    testing::internal::CaptureStdout();
    printBinary64(0x8000000000000005ull);
    printBinary(1, 0x8000000000000000ull);
    const std::string text = testing::internal::GetCapturedStdout();
    const std::string zeros60(60, '0'), zeros63(63, '0');
    EXPECT_EQ(text, "value: 1" + zeros60 + "101\n" + "freq: " + zeros63 + "1 1" + zeros63 + "\n");
}
