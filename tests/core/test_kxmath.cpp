/*
 * Checks helpers for 128-bit and 256-bit integers, fixed-point and rational conversion, and small
 * integer and floating functions, mostly against constants worked out by hand. Where constants
 * would cover too little, an independent calculation serves as reference: a schoolbook product,
 * the compiler's 128-bit type or std::gcd. Wide values hold 32-bit words with the least
 * significant first, so expected lists read from low to high. The tests share no state and can run
 * in any order.
 */
#include "core/kxmath.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <numeric>

namespace {

// Words run from least to most significant, so u128(0, 1) is 2^32.
KXMATH_UINT128 u128(uint32_t w0, uint32_t w1 = 0, uint32_t w2 = 0, uint32_t w3 = 0)
{
    return KXMATH_UINT128{{w0, w1, w2, w3}};
}

// Compares only as many words as the list has; a list shorter than four would leave the high words
// unchecked.
void expectWords(const KXMATH_UINT128& v, std::initializer_list<uint32_t> words)
{
    int i = 0;
    for (uint32_t w : words) {
        EXPECT_EQ(v.w[i], w) << "word " << i;
        ++i;
    }
}

constexpr uint32_t ONES = 0xFFFFFFFFu;

// Independent schoolbook product over 32-bit words, as a reference for the 256-bit product.
KXMATH_UINT256 referenceProduct(const KXMATH_UINT128& x, const KXMATH_UINT128& y)
{
    uint64_t acc[9] = {};
    for (int i = 0; i < 4; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < 4; ++j) {
            // Cannot overflow 64 bits: (2^32 - 1)^2 plus two terms of at most 2^32 - 1 is at most
            // 2^64 - 1.
            const uint64_t t = static_cast<uint64_t>(x.w[i]) * y.w[j] + acc[i + j] + carry;
            acc[i + j] = t & ONES;
            carry = t >> 32;
        }
        // Row i is the first to reach slot i + 4, which is still zero and simply takes the last
        // carry.
        acc[i + 4] += carry;
    }
    KXMATH_UINT256 r{};
    for (int i = 0; i < 8; ++i)
        r.w[i] = static_cast<uint32_t>(acc[i]);
    return r;
}

}  // namespace

TEST(KxMathWide, AddCarriesThroughAllWords)
{
    KXMATH_UINT128 a = u128(ONES, ONES, 0, 0), b = u128(1), r;
    kxmath_add_uint128(&r, &a, &b);
    expectWords(r, {0, 0, 1, 0});

    a = u128(ONES, ONES, ONES, ONES);
    kxmath_add_uint128(&a, &a, &b);  // destination aliases a source
    expectWords(a, {0, 0, 0, 0});
}

TEST(KxMathWide, SubtractAndNegateWrap)
{
    KXMATH_UINT128 zero = u128(0), one = u128(1), r;
    kxmath_sub_uint128(&r, &zero, &one);
    expectWords(r, {ONES, ONES, ONES, ONES});

    KXMATH_UINT128 a = u128(0, 0, 1, 0);  // 2^64 - 1 borrows across the middle
    kxmath_sub_uint128(&a, &a, &one);
    expectWords(a, {ONES, ONES, 0, 0});

    kxmath_negate_uint128(&r, &zero);
    expectWords(r, {0, 0, 0, 0});
    kxmath_negate_uint128(&r, &one);
    expectWords(r, {ONES, ONES, ONES, ONES});
    KXMATH_UINT128 v = u128(0, 0, 0, 0x80000000u);  // 2^127 is its own negation
    kxmath_negate_uint128(&v, &v);
    expectWords(v, {0, 0, 0, 0x80000000u});
}

TEST(KxMathWide, CompareIsUnsignedFromTheTop)
{
    // The third row would turn out the other way if the top word were compared as signed. The
    // fourth and sixth set a larger low word against a larger high word, so starting from the
    // bottom would also give the wrong sign.
    struct Case {
        KXMATH_UINT128 a, b;
        int expected;
    } cases[] = {
        {u128(0), u128(0), 0},
        {u128(1), u128(0), 1},
        {u128(0, 0, 0, 0x80000000u), u128(ONES, ONES, ONES, 0x7FFFFFFFu), 1},
        {u128(ONES, 0, 0, 0), u128(0, 1, 0, 0), -1},
        {u128(5, 6, 7, 8), u128(5, 6, 7, 8), 0},
        {u128(9, 6, 7, 8), u128(5, 6, 7, 9), -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kxmath_compare_uint128(&c.a, &c.b), c.expected);
}

TEST(KxMathWide, ShiftsAcceptAnyCount)
{
    KXMATH_UINT128 v = u128(0, 0, 0, 0x80000000u);
    kxmath_shiftRight_uint128(&v, 127);
    expectWords(v, {1, 0, 0, 0});

    v = u128(ONES, ONES, ONES, ONES);
    kxmath_shiftRight_uint128(&v, 200);
    expectWords(v, {0, 0, 0, 0});

    v = u128(1, 2, 3, 4);
    // In a word-by-word shift the bits from the neighbouring word move by 32 minus the count. For
    // a zero count that is a shift by 32, which is undefined for a 32-bit word.
    kxmath_shiftRight_uint128(&v, 0);
    expectWords(v, {1, 2, 3, 4});

    v = u128(0x89ABCDEFu, 0x01234567u, 0x76543210u, 0xFEDCBA98u);
    // 68 is two words and 4 bits: word 0 becomes 0x76543210 >> 4 with the low digit 8 of
    // 0xFEDCBA98 placed on top.
    kxmath_shiftRight_uint128(&v, 68);
    expectWords(v, {0x87654321u, 0x0FEDCBA9u, 0, 0});

    v = u128(1);
    kxmath_shiftLeft_uint128(&v, 127);
    expectWords(v, {0, 0, 0, 0x80000000u});
    v = u128(0x89ABCDEFu, 0x01234567u, 0, 0);
    kxmath_shiftLeft_uint128(&v, 68);
    expectWords(v, {0, 0, 0x9ABCDEF0u, 0x12345678u});
    kxmath_shiftLeft_uint128(&v, 128);
    expectWords(v, {0, 0, 0, 0});
}

TEST(KxMathWide, Mul64GivesTheFull128BitProduct)
{
    const uint32_t max[2] = {ONES, ONES};
    KXMATH_UINT128 r;
    kxmath_mul_uint64(&r, max, max);  // 2^128 - 2^65 + 1
    expectWords(r, {1, 0, 0xFFFFFFFEu, ONES});

    const uint32_t x[2] = {0x9ABCDEF0u, 0x12345678u}, y[2] = {0x89ABCDEFu, 0x01234567u};
    kxmath_mul_uint64(&r, x, y);
    const unsigned __int128 expected =
        static_cast<unsigned __int128>(0x123456789ABCDEF0ull) * 0x0123456789ABCDEFull;
    expectWords(r, {static_cast<uint32_t>(expected), static_cast<uint32_t>(expected >> 32),
                    static_cast<uint32_t>(expected >> 64), static_cast<uint32_t>(expected >> 96)});
}

TEST(KxMathWide, Mul128GivesTheFull256BitProduct)
{
    const KXMATH_UINT128 inputs[] = {
        u128(ONES, ONES, ONES, ONES), u128(1), u128(0),
        u128(0x89ABCDEFu, 0x01234567u, 0x76543210u, 0xFEDCBA98u),
        u128(ONES, ONES, 0, 0), u128(0, 0, ONES, ONES), u128(0x80000000u, 0, 0, 0x80000000u),
    };
    for (const auto& x : inputs) {
        for (const auto& y : inputs) {
            KXMATH_UINT256 r;
            kxmath_mul_uint128(&r, &x, &y);
            const KXMATH_UINT256 expected = referenceProduct(x, y);
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(r.w[i], expected.w[i]) << "word " << i;
        }
    }
    // (2^128 - 1)^2 = 2^256 - 2^129 + 1
    KXMATH_UINT128 max = u128(ONES, ONES, ONES, ONES);
    KXMATH_UINT256 r;
    kxmath_mul_uint128(&r, &max, &max);
    // Bits 129 to 255 are set and so is bit 0, while bit 128 is clear, which puts word 4 at
    // 0xFFFFFFFE.
    const uint32_t expected[8] = {1, 0, 0, 0, 0xFFFFFFFEu, ONES, ONES, ONES};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(r.w[i], expected[i]);
}

TEST(KxMathWide, Add256PropagatesEveryLaneCarryAndNegates)
{
    KXMATH_UINT256 a{{ONES, ONES, ONES, ONES, ONES, ONES, ONES, 0}};
    const KXMATH_UINT256 one{{1, 0, 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(kxmath_add_uint256(&a, &a, &one), &a);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(a.w[i], 0u);
    EXPECT_EQ(a.w[7], 1u);

    KXMATH_UINT256 n;
    kxmath_negate_uint256(&n, &one);
    for (uint32_t w : n.w)
        EXPECT_EQ(w, ONES);
    const KXMATH_UINT256 zero{};
    kxmath_negate_uint256(&n, &zero);
    for (uint32_t w : n.w)
        EXPECT_EQ(w, 0u);
}

TEST(KxMathFixedPoint, DoubleToU32U32)
{
    // The fraction counts units of 2^-32, so 0.25 is 2^30 and 2^-32 itself is 1. Negative values
    // and NaN give zero in both words.
    struct Case {
        double x;
        uint32_t integer, frac;
    } cases[] = {
        {1.5, 1, 0x80000000u}, {-3.0, 0, 0}, {0.0, 0, 0}, {0.25, 0, 0x40000000u},
        {4294967295.5, ONES, 0x80000000u}, {1.0 / 4294967296.0, 0, 1}, {NAN, 0, 0},
        {5e9, ONES, ONES},  // outside the format: saturates
    };
    for (const auto& c : cases) {
        // No case expects 7, so a word left unwritten is caught.
        uint32_t fp[2] = {7, 7};
        EXPECT_EQ(kxmath_double2FixedPointU32U32(fp, c.x), fp);
        EXPECT_EQ(fp[0], c.integer) << c.x;
        EXPECT_EQ(fp[1], c.frac) << c.x;
    }
}

TEST(KxMathRational, SternBrocotApproximation)
{
    // The limit bounds the numerator as well: 1e12 with limit 1000 gives 999/1. For 0.999 with
    // limit 100 the answer is 1/1, because 99/100 is further away. A negative numerator travels
    // through the uint32_t in two's complement, hence the signed cast below.
    struct Case {
        double x;
        uint32_t limit;
        int32_t num;
        uint32_t den;
    } cases[] = {
        {0.5, 10, 1, 2},          {-0.75, 100, -3, 4}, {3.14159265, 1000, 355, 113},
        {0.0, 1000, 0, 1},        {1e12, 1000, 999, 1}, {1e-6, 100, 0, 1},
        {0.333333, 4095, 1, 3},   {2.0, 10, 2, 1},      {0.7, 1, 0, 1},
        {0.999, 100, 1, 1},
    };
    for (const auto& c : cases) {
        uint32_t num = 12345, den = 12345;
        kxmath_rationalApproximation(c.x, c.limit, &num, &den);
        EXPECT_EQ(static_cast<int32_t>(num), c.num) << c.x;
        EXPECT_EQ(den, c.den) << c.x;
    }
}

TEST(KxMathRational, DistributeOverTwoStages)
{
    // Above the threshold the first stage gets half of value + threshold, rounded down, and the
    // second the rest, each capped at max. 109 gives 119 / 2 = 59 and 50; 115 would give 62, which
    // is cut to 60 while the second takes 55. At 130 both are full and 10 units are left over.
    struct Case {
        uint32_t value, threshold, max, first, second;
    } cases[] = {
        {5, 10, 60, 5, 0},    {100, 10, 60, 55, 45}, {115, 10, 60, 60, 55}, {130, 10, 60, 60, 60},
        {10, 10, 60, 10, 0},  {109, 10, 60, 59, 50}, {110, 10, 60, 60, 50}, {120, 10, 60, 60, 60},
        {11, 10, 60, 10, 1},  {70, 6, 63, 38, 32},
    };
    for (const auto& c : cases) {
        uint32_t first = 99, second = 99;
        kxmath_distributeValue2(c.value, c.threshold, c.max, &first, &second);
        EXPECT_EQ(first, c.first) << c.value;
        EXPECT_EQ(second, c.second) << c.value;
    }
}

TEST(KxMathSmall, Gcd)
{
    struct Case {
        uint64_t a, b, expected;
    } cases[] = {
        {0, 5, 5}, {7, 0, 7}, {9, 9, 9}, {12, 18, 6}, {48, 180, 12}, {17, 5, 1},
        {3ull << 40, 9ull << 20, 3ull << 20}, {1071, 462, 21}, {(1ull << 62) + 1, 3, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kxmath_gcd(c.a, c.b), c.expected) << c.a << " " << c.b;
    for (uint64_t a = 1; a < 200; a += 7)
        for (uint64_t b = 1; b < 300; b += 11)
            EXPECT_EQ(kxmath_gcd(a * 6, b * 10), std::gcd(a * 6, b * 10));
}

TEST(KxMathSmall, GrayCodeRoundTrips)
{
    EXPECT_EQ(kxmath_bin2gray(0u), 0u);
    EXPECT_EQ(kxmath_bin2gray(2u), 3u);
    EXPECT_EQ(kxmath_bin2gray(0x80000000u), 0xC0000000u);
    EXPECT_EQ(kxmath_gray2bin(0xC0000000u), 0x80000000u);
    // Every 20-bit value, then a prime stride through the whole 32-bit range.
    for (uint32_t x = 0; x < (1u << 20); ++x) {
        ASSERT_EQ(kxmath_gray2bin(kxmath_bin2gray(x)), x);
        // The conversion is linear over XOR, so the codes of x and x + 1 differ by the code of x ^
        // (x + 1). That value is a run of low ones, whose code is a single bit: for x = 3 it is 7,
        // and the codes differ by 7 ^ 3 = 4.
        ASSERT_EQ(kxmath_bin2gray(x) ^ kxmath_bin2gray(x + 1), (x ^ (x + 1)) ^ ((x ^ (x + 1)) >> 1));
    }
    // A 64-bit counter lets the loop end, since no uint32_t exceeds ONES. The stride does not land
    // on ONES, so that value is checked separately.
    for (uint64_t x = 0; x <= ONES; x += 65521)
        ASSERT_EQ(kxmath_gray2bin(kxmath_bin2gray(static_cast<uint32_t>(x))), x);
    EXPECT_EQ(kxmath_gray2bin(kxmath_bin2gray(ONES)), ONES);
}

TEST(KxMathSmall, IntegerHelpers)
{
    EXPECT_EQ(kxmath_integerLog2(1024), 10);
    EXPECT_EQ(kxmath_integerLog2(1023), 9);
    EXPECT_EQ(kxmath_integerLog2(0), 0);
    EXPECT_EQ(kxmath_integerLog2(1), 0);
    EXPECT_EQ(kxmath_integerLog2(ONES), 31);

    EXPECT_EQ(kxmath_pow(2, 10), 1024);
    EXPECT_EQ(kxmath_pow(5, 0), 1);
    EXPECT_EQ(kxmath_pow(7, 1), 7);
    // A negative exponent hands back the base instead of a fraction.
    EXPECT_EQ(kxmath_pow(3, -2), 3);
    EXPECT_EQ(kxmath_pow(-2, 3), -8);
    EXPECT_EQ(kxmath_pow(2, 32), 0);  // wraps
    EXPECT_EQ(kxmath_pow(10, 10), static_cast<int>(10000000000ull & ONES));

    EXPECT_EQ(kxmath_abs(-5), 5);
    // INT_MIN has no positive counterpart in an int and comes back unchanged.
    EXPECT_EQ(kxmath_abs(INT_MIN), INT_MIN);
    EXPECT_EQ(kxmath_signum(-9), -1);
    EXPECT_EQ(kxmath_signum(0), 0);
    EXPECT_EQ(kxmath_signum(INT_MAX), 1);
    EXPECT_EQ(kxmath_min(3, -4), -4);
    EXPECT_EQ(kxmath_max(3, -4), 3);

    // Rounds to the nearer power of two, with ties such as 6 or 12 going up; 0 gives 1 and 1 gives
    // 2. From 3 x 2^29, the midpoint of 2^30 and 2^31, the result stays at 2^31, even for ONES,
    // which is nearer to 2^32.
    struct Case {
        uint32_t a, expected;
    } pow2[] = {
        {5, 4}, {6, 8}, {1, 2}, {0, 1}, {2, 2}, {3, 4}, {12, 16}, {11, 8},
        {3u << 29, 1u << 31}, {(3u << 29) - 1, 1u << 30}, {ONES, 1u << 31},
    };
    for (const auto& c : pow2)
        EXPECT_EQ(kxmath_roundToPow2(c.a), c.expected) << c.a;
}

TEST(KxMathSmall, FloatingHelpers)
{
    EXPECT_TRUE(std::isnan(kxmath_minf(1.0f, NAN)));  // a < b false: b
    EXPECT_EQ(kxmath_minf(1.0f, 2.0f), 1.0f);
    EXPECT_EQ(kxmath_maxf(1.0f, 2.0f), 2.0f);
    EXPECT_EQ(kxmath_mind(-1.0, 2.0), -1.0);
    EXPECT_EQ(kxmath_maxd(-1.0, 2.0), 2.0);

    EXPECT_NEAR(kxmath_sqrt(2.0), std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(kxmath_sqrt(100.0), 10.0, 1e-9);
    EXPECT_EQ(kxmath_sqrt(0.0), 0.0);
    EXPECT_EQ(kxmath_sqrt(-4.0), 0.0);
    EXPECT_NEAR(kxmath_log2(8.0), 3.0, 1e-12);
    EXPECT_NEAR(kxmath_degree2rad(180.0), M_PI, 1e-15);
    EXPECT_NEAR(kxmath_rad2degree(M_PI / 2), 90.0, 1e-12);
}
