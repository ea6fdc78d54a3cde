/*
 * Checks kx_freq, a signed 128-bit fixed-point number worth integer + frac / 2^64, against exact
 * bit patterns, then float power values, frequency arrays, IPv4 text and printing. The fraction
 * counts upward even for negative values: -1.5 is {-2, one half} and -2^-64 is {-1, 2^64 - 1}.
 * Tables of cases run through one loop per test and compare both halves exactly, since a tolerance
 * would hide a lost carry or a wrong rounding direction. Several operations are also run with the
 * result stored over an operand, a use that must keep working.
 */
#include "core/kxtypes.h"

#include "core/kxdebug.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// One half as a fraction: 2^63 of 2^64.
constexpr uint64_t HALF = 1ull << 63;
// The largest fraction, 2^-64 below the next whole number.
constexpr uint64_t ALL = ~0ull;

// Builds a value from its raw halves. The fraction is added to the integer whatever its sign, so
// F(-2, HALF) is -1.5 and not -2.5.
kx_freq F(int64_t integer, uint64_t frac = 0)
{
    return kx_freq{integer, frac};
}

::testing::AssertionResult Same(const kx_freq& got, const kx_freq& want)
{
    // Compares raw halves, so a difference of 2^-64 fails; the message shows both halves of both
    // values.
    if (got.integer == want.integer && got.frac == want.frac)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got {" << got.integer << ", " << got.frac << "}, want {"
                                         << want.integer << ", " << want.frac << "}";
}

}  // namespace

// Reads the raw bytes, so swapping the fields or adding padding fails here even if the arithmetic
// still works.
TEST(KxFreqLayout, TwoFieldsIntegerThenFraction)
{
    static_assert(sizeof(kx_freq) == 16);
    kx_freq v = F(-2, HALF);
    int64_t integer;
    uint64_t frac;
    std::memcpy(&integer, &v, 8);
    std::memcpy(&frac, reinterpret_cast<const char*>(&v) + 8, 8);
    EXPECT_EQ(integer, -2);
    EXPECT_EQ(frac, HALF);
}

TEST(KxFreqConvert, MinusOnePointFiveRoundTrips)
{
    const double d = -1.5;
    kx_freq v;
    double2kxfreq(&d, &v);
    EXPECT_TRUE(Same(v, F(-2, HALF)));
    double out = 0;
    EXPECT_EQ(kxfreq2double(&v, &out), -1.5);
    EXPECT_EQ(out, -1.5);
    float fout = 0;
    EXPECT_EQ(kxfreq2float(&v, &fout), -1.5f);
    EXPECT_EQ(fout, -1.5f);
    EXPECT_EQ(kxfreq2double(&v, nullptr), -1.5);
    EXPECT_EQ(kxfreq2float(&v, nullptr), -1.5f);
}

// The integer is the floor and the fraction is what remains above it: -0.25 gives -1 and 0.75,
// which is 3 * 2^62. For -2^-50 the fraction is 2^64 - 2^14. When the remainder rounds to 1.0 it
// no longer fits a fraction and must carry into the integer, so -1e-20 becomes {0, 0}.
TEST(KxFreqConvert, DoubleToFreqRoundsDown)
{
    struct Case {
        double d;
        kx_freq expected;
    } cases[] = {
        {0.0, F(0)},
        {1.25, F(1, 1ull << 62)},
        {-0.25, F(-1, 3ull << 62)},
        {-3.0, F(-3)},
        {6.2e9, F(6200000000)},
        {std::ldexp(1.0, -64), F(0, 1)},
        {-std::ldexp(1.0, -50), F(-1, ALL - (1ull << 14) + 1)},
        {std::nextafter(1.0, 0.0), F(0, ALL - 2047)},
        // Just below a whole number the difference rounds to 1: the next whole number.
        {-1e-20, F(0)},
        {-std::ldexp(1.0, -64), F(0)},
    };
    for (const auto& c : cases) {
        // Starts from a value that is not expected, so a conversion that writes nothing or just
        // one half is noticed.
        kx_freq v{99, 99};
        double2kxfreq(&c.d, &v);
        EXPECT_TRUE(Same(v, c.expected)) << c.d;
    }
}

// A float has 24 significant bits, so the remainder above the floor rounds to 1 much sooner than
// in double: -1e-10f already becomes 0 here. For 0.1f the expected fraction is that of the float,
// not of the decimal 0.1.
TEST(KxFreqConvert, FloatToFreqTakesTheDifferenceInFloat)
{
    struct Case {
        float f;
        kx_freq expected;
    } cases[] = {
        {2.5f, F(2, HALF)},
        {-1.5f, F(-2, HALF)},
        {-7.0f, F(-7)},
        {0.1f, F(0, static_cast<uint64_t>(static_cast<double>(0.1f) * 18446744073709551616.0))},
        {-1e-10f, F(0)},  // -1e-10f + 1 is 1.0f
    };
    for (const auto& c : cases) {
        kx_freq v{99, 99};
        float2kxfreq(&c.f, &v);
        EXPECT_TRUE(Same(v, c.expected)) << c.f;
    }
}

// Casting such values straight to int64_t would be undefined. NaN gives 0, large values the top or
// bottom of the range. -2^63 is itself representable and must come out exactly.
TEST(KxFreqConvert, BeyondTheIntegerRangeSaturates)
{
    struct Case {
        double d;
        kx_freq expected;
    } cases[] = {
        {NAN, F(0)},
        {INFINITY, F(INT64_MAX, ALL)},
        {1e30, F(INT64_MAX, ALL)},
        {-INFINITY, F(INT64_MIN)},
        {-1e30, F(INT64_MIN)},
        {-9223372036854775808.0, F(INT64_MIN)},
    };
    for (const auto& c : cases) {
        kx_freq v{99, 99};
        double2kxfreq(&c.d, &v);
        EXPECT_TRUE(Same(v, c.expected)) << c.d;
        // These inputs keep their meaning as float: 1e30 stays finite and -2^63 is exact, so both
        // conversions share one table.
        const float f = static_cast<float>(c.d);
        kx_freq w{99, 99};
        float2kxfreq(&f, &w);
        EXPECT_TRUE(Same(w, c.expected)) << f;
    }
}

TEST(KxFreqConvert, FreqToFloatConvertsEachPartFirst)
{
    // The fraction 2^64 - 1 becomes 2^64 in float, which sums to a whole Hz.
    const kx_freq v = F(3, ALL);
    EXPECT_EQ(kxfreq2float(&v, nullptr), 4.0f);
    const kx_freq big = F(1000000000, HALF);
    EXPECT_EQ(kxfreq2double(&big, nullptr), 1000000000.5);
    // Near 1e9 neighbouring floats are 64 apart, so the half is lost; the double above keeps it.
    EXPECT_EQ(kxfreq2float(&big, nullptr), 1e9f);
}

// Negation works on the 128 bits as a whole: {0, 1} becomes {-1, 2^64 - 1}, with a borrow from the
// integer. Negating the halves separately would break this. The lowest value has no positive
// counterpart.
TEST(KxFreqArith, Invert)
{
    struct Case {
        kx_freq in, out;
    } cases[] = {
        {F(0), F(0)},
        {F(5), F(-5)},
        {F(0, 1), F(-1, ALL)},
        {F(-1, ALL), F(0, 1)},
        {F(-2, HALF), F(1, HALF)},
        {F(INT64_MIN), F(INT64_MIN)},  // wraps onto itself
    };
    for (const auto& c : cases) {
        kx_freq r;
        kxfreqInvert(&r, &c.in);
        EXPECT_TRUE(Same(r, c.out));
        kx_freq inPlace = c.in;
        kxfreqInvert(&inPlace, &inPlace);
        EXPECT_TRUE(Same(inPlace, c.out));
    }
    EXPECT_EQ(kxfreqNegative(&cases[2].out), 1);
    EXPECT_EQ(kxfreqNegative(&cases[2].in), 0);
    EXPECT_EQ(kxfreqNegative(&cases[0].in), 0);
}

// Swapping the operands must not change the result. The largest plus the lowest value is -2^-64,
// or with whole numbers 2^63 - 1 and -2^63 the sum is -1, whose half is {-1, one half}.
TEST(KxFreqArith, MidpointIsExactOverTheWholeRange)
{
    struct Case {
        kx_freq a, b, mid;
    };
    const Case cases[] = {
        {F(1), F(3), F(2)},
        {F(0), F(0, 1), F(0)},                                   // rounds down
        {F(-1, ALL), F(0), F(-1, ALL)},                          // toward minus infinity
        {F(INT64_MAX, ALL), F(INT64_MAX, ALL), F(INT64_MAX, ALL)}, // the sum needs 129 bits
        {F(INT64_MIN), F(INT64_MIN), F(INT64_MIN)},
        {F(INT64_MAX), F(INT64_MIN), F(-1, HALF)},
    };
    for (const Case& c : cases) {
        kx_freq r;
        kxfreqMidpoint(&r, &c.a, &c.b);
        EXPECT_TRUE(Same(r, c.mid)) << c.a.integer << " " << c.b.integer;
        kxfreqMidpoint(&r, &c.b, &c.a);
        EXPECT_TRUE(Same(r, c.mid)) << c.b.integer << " " << c.a.integer;
    }
}

// Half plus half overflows the fraction to 0 and must carry into the integer; 1 minus 2^-64 must
// borrow from it. 0.25 - 0.5 gives -0.25, stored as {-1, 3 * 2^62}.
TEST(KxFreqArith, AddAndSubtractCarryBetweenHalves)
{
    kx_freq r;
    const kx_freq half = F(0, HALF), tiny = F(0, 1), one = F(1);
    kxfreqAdd(&r, &half, &half);
    EXPECT_TRUE(Same(r, F(1)));
    kxfreqSubtract(&r, &one, &tiny);
    EXPECT_TRUE(Same(r, F(0, ALL)));
    const kx_freq minusHalf = F(-1, HALF), quarter = F(0, 1ull << 62);
    kxfreqAdd(&r, &minusHalf, &quarter);
    EXPECT_TRUE(Same(r, F(-1, 3ull << 62)));
    kxfreqSubtract(&r, &quarter, &half);
    EXPECT_TRUE(Same(r, F(-1, 3ull << 62)));

    kx_freq top = F(INT64_MAX, ALL);
    kxfreqAdd(&top, &top, &tiny);  // wraps, in place
    EXPECT_TRUE(Same(top, F(INT64_MIN)));
    kxfreqSubtract(&top, &top, &tiny);
    EXPECT_TRUE(Same(top, F(INT64_MAX, ALL)));
}

TEST(KxFreqArith, MultiplyByInt32CarriesOutOfTheFraction)
{
    // 2^64 + 2^31 is divisible by 3, so the division is exact. Tripling gives 2^64 + 2^31 again,
    // which is a carry of 1 and a fraction of 2^31.
    const kx_freq third = F(0, static_cast<uint64_t>(((static_cast<unsigned __int128>(1) << 64) + (1u << 31)) / 3));
    kx_freq r;
    kxfreqMultiplyByInt32(&r, &third, 3);
    EXPECT_TRUE(Same(r, F(1, 1u << 31)));

    const kx_freq minusOneAndHalf = F(-2, HALF);
    kxfreqMultiplyByInt32(&r, &minusOneAndHalf, 2);
    EXPECT_TRUE(Same(r, F(-3)));
    kx_freq v = F(10000000, HALF);
    // Taken as signed, this factor would be -1 and the result about -10,000,000. The expected
    // product is computed in 128 bits.
    kxfreqMultiplyByInt32(&v, &v, 0xFFFFFFFFu);  // the factor is unsigned
    const unsigned __int128 want = ((static_cast<unsigned __int128>(10000000) << 64) | HALF) * 0xFFFFFFFFull;
    EXPECT_TRUE(Same(v, F(static_cast<int64_t>(want >> 64), static_cast<uint64_t>(want))));
}

// The overflow word holds bits 128 to 159 of the product, with the input taken as unsigned. -1 is
// stored as 2^128 - 2^64, so doubling it gives an overflow of 1 while the low 128 bits read -2. An
// overflow of 0 does not mean the sign survived: the largest value doubled reads as negative.
TEST(KxFreqArith, MultiplyByUint32KeepsTheOverflowWord)
{
    struct Case {
        kx_freq in;
        uint32_t factor;
        kx_freq out;
        uint32_t overflow;
    } cases[] = {
        {F(-1), 2, F(-2), 1},
        {F(-1, ALL), 0xFFFFFFFFu, F(-1, 0xFFFFFFFF00000001ull), 0xFFFFFFFEu},
        {F(3, HALF), 4, F(14), 0},
        {F(INT64_MAX, ALL), 2, F(-1, ALL - 1), 0},
        {F(5), 0, F(0), 0},
    };
    for (const auto& c : cases) {
        kx_freq r;
        uint32_t overflow = 77;
        kxfreqMultiplyByUint32_ov(&r, &c.in, c.factor, &overflow);
        EXPECT_TRUE(Same(r, c.out));
        EXPECT_EQ(overflow, c.overflow);
        kx_freq r2 = c.in;
        // The overflow pointer may be null, and the result may replace the input.
        kxfreqMultiplyByUint32_ov(&r2, &r2, c.factor, nullptr);
        EXPECT_TRUE(Same(r2, c.out));
    }
}

TEST(KxFreqArith, MultiplyByFixedPointAndDouble)
{
    // Whole part first, then the fraction in units of 2^-32: 1 + 2^31 / 2^32 = 1.5.
    const uint32_t oneAndHalf[2] = {1, 0x80000000u};
    kx_freq r;
    const kx_freq ten = F(10), minusTen = F(-10);
    kxfreqMultiplyByFixedPointU32U32(&r, &ten, oneAndHalf);
    EXPECT_TRUE(Same(r, F(15)));
    kxfreqMultiplyByFixedPointU32U32(&r, &minusTen, oneAndHalf);
    EXPECT_TRUE(Same(r, F(-15)));
    // The lowest 32 fraction bits take no part in the fractional product.
    const uint32_t half[2] = {0, 0x80000000u};
    const kx_freq low = F(0, 0xFFFFFFFFull);
    kxfreqMultiplyByFixedPointU32U32(&r, &low, half);
    EXPECT_TRUE(Same(r, F(0)));

    // Factors that are negative, zero or NaN give 0 instead of a scaled value; a negative
    // frequency with a positive factor is scaled normally. 1.5 * 0.25 = 0.375 is stored as 3 *
    // 2^61.
    struct Case {
        kx_freq in;
        double factor;
        kx_freq out;
    } cases[] = {
        {F(10), 1.5, F(15)},
        {F(10), -2.0, F(0)},
        {F(10), 0.0, F(0)},
        {F(10), NAN, F(0)},
        {F(-3), 0.5, F(-2, HALF)},
        {F(1000000000), 2.0, F(2000000000)},
        {F(1, HALF), 0.25, F(0, 3ull << 61)},
    };
    for (const auto& c : cases) {
        kx_freq v = c.in;
        kxfreqMultiplyByDouble(&v, &v, &c.factor);
        EXPECT_TRUE(Same(v, c.out)) << c.factor;
    }
}

// Negative values are rounded like their magnitude: 1 / 3 has the fraction 0x5555555555555555, and
// -1 / 3 is its exact negation, {-1, 0xAAAAAAAAAAAAAAAB}. Rounding down would end in AA instead.
TEST(KxFreqArith, DivisionRoundsTowardZero)
{
    struct Case {
        kx_freq in;
        int32_t divisor;
        kx_freq out;
    } cases[] = {
        {F(-10), 4, F(-3, HALF)},
        {F(1), 3, F(0, 0x5555555555555555ull)},
        {F(-1), 3, F(-1, 0xAAAAAAAAAAAAAAABull)},
        {F(-1, ALL), 2, F(0)},  // -2^-64 / 2 truncates to 0, not -2^-64
        {F(0, 1), 2, F(0)},
        {F(7), 2, F(3, HALF)},
        {F(6200000000, 123), 1, F(6200000000, 123)},
        {F(INT64_MIN), 2, F(INT64_MIN / 2)},
        {F(10000000000), 0x7FFFFFFF, F(4, 0xA817C809502F9012ull)},
        // A divisor of 0 or below is a caller error: a defined 0 rather than a trap.
        {F(10), 0, F(0)},
        {F(10), -2, F(0)},
    };
    for (const auto& c : cases) {
        kx_freq v = c.in;
        kxfreqDivideByInt32(&v, &v, c.divisor);
        EXPECT_TRUE(Same(v, c.out)) << c.in.integer << " / " << c.divisor;
    }
}

// Differs from division by a power of two for negative values: {-1, 2^64 - 1} shifted by 1 stays
// as it is, while dividing it by 2 gives 0. A shift by 0 needs care, because moving bits between
// the halves by 64 - bits would then shift a 64-bit word by 64, which is undefined.
TEST(KxFreqArith, ShiftRightRoundsTowardMinusInfinity)
{
    struct Case {
        kx_freq in;
        unsigned bits;
        kx_freq out;
    } cases[] = {
        {F(-1), 1, F(-1, HALF)},
        {F(-1, ALL), 1, F(-1, ALL)},
        {F(3), 1, F(1, HALF)},
        {F(0, 1), 1, F(0)},
        {F(5, 7), 0, F(5, 7)},
        {F(1), 63, F(0, 2)},
        {F(INT64_MIN), 63, F(-1)},
    };
    for (const auto& c : cases) {
        kx_freq v = c.in;
        kxfreqShiftRight(&v, c.bits);
        EXPECT_TRUE(Same(v, c.out)) << c.bits;
    }
}

// Bits leaving the fraction enter the integer: a fraction of 2 shifted by 63 is 2^64, which is 1.
// Bits beyond the top are dropped, so the lowest value shifted by 1 becomes 0.
TEST(KxFreqArith, ShiftLeftMultipliesModulo128Bits)
{
    struct Case {
        kx_freq in;
        unsigned bits;
        kx_freq out;
    } cases[] = {
        {F(0, HALF), 1, F(1)},
        {F(-1, HALF), 2, F(-2)},
        {F(0, 2), 63, F(1)},
        {F(INT64_MIN), 1, F(0)},
        {F(5, 7), 0, F(5, 7)},
    };
    for (const auto& c : cases) {
        kx_freq v = c.in;
        kxfreqShiftLeft(&v, c.bits);
        EXPECT_TRUE(Same(v, c.out)) << c.bits;
    }
}

// The integer half compares as signed and the fraction as unsigned. One half has its top bit set,
// so a signed comparison would wrongly put it below a fraction of 1. Swapping the operands must
// flip the sign.
TEST(KxFreqArith, Compare)
{
    struct Case {
        kx_freq a, b;
        int expected;
    } cases[] = {
        {F(0, HALF), F(0, 1), 1},
        {F(-1, HALF), F(0, 1ull << 62), -1},
        {F(-1, ALL), F(0), -1},
        {F(3, 5), F(3, 5), 0},
        {F(INT64_MIN), F(INT64_MAX, ALL), -1},
        {F(2), F(1, ALL), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kxfreqCompare(&c.a, &c.b), c.expected);
        EXPECT_EQ(kxfreqCompare(&c.b, &c.a), -c.expected);
    }
}

// The upper limit also cuts off a fraction, so 10 + 2^-64 becomes 10, while -2 + 2^-64 lies above
// the lower limit and stays.
TEST(KxFreqArith, LimitIntClampsToWholeHz)
{
    struct Case {
        kx_freq in;
        kx_freq out;
    } cases[] = {
        {F(-5, 3), F(-2)}, {F(10, 1), F(10)}, {F(10), F(10)}, {F(11), F(10)}, {F(-2, 1), F(-2, 1)},
        {F(4, HALF), F(4, HALF)},
    };
    for (const auto& c : cases) {
        kx_freq v = c.in;
        // Returns the pointer it was given, so the call can be used inside another expression.
        EXPECT_EQ(kxfreqLimitInt(&v, -2, 10), &v);
        EXPECT_TRUE(Same(v, c.out));
    }
}

// The finite inputs and results are exact in binary, so they can be compared without a tolerance.
// Division by 0 follows floating-point rules and gives an infinity, unlike the frequency division,
// which gives 0.
TEST(KxPow, ArithmeticStoresAndReturns)
{
    kx_pow r = 0;
    const kx_pow a = -10.5f, b = 2.0f;
    EXPECT_EQ(kxpowAdd(&r, &a, &b), -8.5f);
    EXPECT_EQ(r, -8.5f);
    EXPECT_EQ(kxpowSubtract(&r, &a, &b), -12.5f);
    EXPECT_EQ(r, -12.5f);
    EXPECT_EQ(kxpowMultiplyByInt32(&r, &a, -2), 21.0f);
    EXPECT_EQ(r, 21.0f);
    EXPECT_EQ(kxpowMultiplyByUint32(&r, &a, 3u), -31.5f);
    EXPECT_EQ(kxpowDivideByInt32(&r, &a, 2), -5.25f);
    EXPECT_EQ(r, -5.25f);
    EXPECT_TRUE(std::isinf(kxpowDivideByInt32(&r, &a, 0)));
    kx_pow inPlace = 4.0f;
    kxpowAdd(&inPlace, &inPlace, &inPlace);
    EXPECT_EQ(inPlace, 8.0f);

    const kx_pow nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(kxpowCompare(&a, &b), -1);
    EXPECT_EQ(kxpowCompare(&b, &a), 1);
    EXPECT_EQ(kxpowCompare(&a, &a), 0);
    // NaN is neither below nor above a number, so the result is 0. A 0 from kxpowCompare therefore
    // does not prove equality.
    EXPECT_EQ(kxpowCompare(&a, &nan), 0);
    EXPECT_EQ(kxpowCompare(&nan, &a), 0);
}

// {2, 1} and {2, one half} share an integer, so their order depends on the fraction. Arrays of one
// and of no elements, even with a null pointer, are accepted.
TEST(KxFreqArray, SortAscending)
{
    kx_freq a[] = {F(3), F(-1), F(2, HALF), F(-2, HALF), F(0), F(2, 1)};
    kxfreqSortArrayAscending(a, 6);
    const kx_freq want[] = {F(-2, HALF), F(-1), F(0), F(2, 1), F(2, HALF), F(3)};
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(Same(a[i], want[i])) << i;
    kx_freq one[] = {F(9)};
    kxfreqSortArrayAscending(one, 1);
    kxfreqSortArrayAscending(nullptr, 0);
    EXPECT_TRUE(Same(one[0], F(9)));
}

// Removes repeats in place, including repeats that are not neighbours, and keeps the order of
// first appearance: 4 3 3 4 2 3 becomes 4 3 2.
TEST(KxFreqArray, SkipMultiplesKeepsFirstOccurrences)
{
    struct Case {
        std::vector<kx_freq> in, out;
    } cases[] = {
        {{F(5), F(5), F(5), F(7), F(5)}, {F(5), F(7)}},
        {{F(1), F(2), F(1)}, {F(1), F(2)}},
        {{F(1), F(1, 1), F(1)}, {F(1), F(1, 1)}},  // all 128 bits count
        {{F(4), F(3), F(3), F(4), F(2), F(3)}, {F(4), F(3), F(2)}},
        {{F(8)}, {F(8)}},
        {{}, {}},
    };
    for (auto& c : cases) {
        // Preset to a wrong value, so the empty array must also store its count of 0.
        uint32_t count = 1234;
        kxfreqSkipArrayMultiples(c.in.data(), static_cast<uint32_t>(c.in.size()), &count);
        ASSERT_EQ(count, c.out.size());
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_TRUE(Same(c.in[i], c.out[i])) << i;
    }
}

// The two append functions differ in capacity and in what they skip. With room for 3, kxfreqAppend
// refuses the third value and skips 0, while kxfreqArrayAppend fills all three places and skips
// values below 1 Hz. A skipped value still returns 0, so success does not mean that the count
// grew.
TEST(KxFreqArray, AppendLimits)
{
    kx_freq a[3];
    uint32_t count = 0;
    const kx_freq v1 = F(1), v2 = F(2), v3 = F(3), zero = F(0), sub = F(0, HALF);
    EXPECT_EQ(kxfreqAppend(a, 3, &count, &v1), 0);
    EXPECT_EQ(kxfreqAppend(a, 3, &count, &zero), 0);  // not appended
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(kxfreqAppend(a, 3, &count, &v2), 0);
    EXPECT_EQ(kxfreqAppend(a, 3, &count, &v3), -321);  // at most capacity - 1 values
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(Same(a[1], v2));

    count = 0;
    EXPECT_EQ(kxfreqArrayAppend(a, 3, &count, &v1), 0);
    EXPECT_EQ(kxfreqArrayAppend(a, 3, &count, &sub), 0);  // below 1 Hz: not appended
    EXPECT_EQ(kxfreqArrayAppend(a, 3, &count, &v2), 0);
    EXPECT_EQ(kxfreqArrayAppend(a, 3, &count, &v3), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(Same(a[2], v3));
    EXPECT_EQ(kxfreqArrayAppend(a, 3, &count, &v1), -321);
    // A full array is reported even for a value that would have been skipped, so the capacity
    // check has priority.
    EXPECT_EQ(kxfreqArrayAppend(a, 3, &count, &sub), -321);
    EXPECT_EQ(count, 3u);
}

TEST(KxIpv4, ToString)
{
    char buf[16];
    EXPECT_EQ(ipv4ToString(buf, 0xC0A80001u), 0);
    EXPECT_STREQ(buf, "192.168.0.1");
    EXPECT_EQ(ipv4ToString(buf, 0xFFFFFFFFu), 0);
    EXPECT_STREQ(buf, "255.255.255.255");
    EXPECT_EQ(ipv4ToString(buf, 0), 0);
    EXPECT_STREQ(buf, "0.0.0.0");
}

// Exactly four decimal numbers from 0 to 255 are accepted, with no signs, spaces or trailing text.
// A leading zero does not mean octal: "020" is 20, or 0x14.
TEST(KxIpv4, FromString)
{
    struct Good {
        const char* text;
        uint32_t address;
    } good[] = {
        {"192.168.0.1", 0xC0A80001u}, {"0.0.0.0", 0}, {"255.255.255.255", 0xFFFFFFFFu},
        {"10.0.0.020", 0x0A000014u},
    };
    for (const auto& g : good) {
        uint32_t address = 7;
        EXPECT_EQ(stringToIpv4(&address, g.text), 0) << g.text;
        EXPECT_EQ(address, g.address) << g.text;
    }
    const char* bad[] = {
        "192.168.0", "192.168.0.1.", "256.1.1.1", "1..2.3", "", "1.2.3.4x", "1.2.3.256", ".1.2.3",
        " 1.2.3.4", "+1.2.3.4", "-0.1.2.3", "1.2.3. 4", "1.2.3.-4", "99999999999999999999.1.1.1",
        "1.2.3.4 ", "1,2.3.4",
    };
    for (const char* text : bad) {
        uint32_t address = 0x12345678u;
        EXPECT_EQ(stringToIpv4(&address, text), -224) << "'" << text << "'";
        EXPECT_EQ(address, 0x12345678u) << text;
    }
}

// Prints 20 decimals, cut off rather than rounded, with the sign in front of the magnitude: {-6,
// one half} is -5.5 and not -6.5. The largest fraction therefore ends in 94 and does not round up
// to the next whole number.
TEST(KxFreqPrint, ExactTextThroughTheDebugPrint)
{
    struct Case {
        kx_freq value;
        const char* text;
    } cases[] = {
        {F(1000000000), "1000000000.00000000000000000000\n"},
        {F(1, HALF), "1.50000000000000000000\n"},
        {F(-6, HALF), "-5.50000000000000000000\n"},
        {F(-5), "-5.00000000000000000000\n"},
        {F(0, 1), "0.00000000000000000005\n"},  // 2^-64 = 5.42e-20, truncated
        {F(-1, ALL), "-0.00000000000000000005\n"},
        {F(INT64_MIN), "-9223372036854775808.00000000000000000000\n"},
        {F(INT64_MAX, ALL), "9223372036854775807.99999999999999999994\n"},
    };
    // The debug settings are global, so they are saved here and put back at the end.
    const int32_t savedEnabled = debugEnabled, savedTarget = debugTarget;
    debugEnabled = 1;
    debugTarget = 0;
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        kxfreqPrint(&c.value);
        std::fflush(stdout);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.text);
    }
    debugEnabled = 0;  // silent outside verbose mode
    ::testing::internal::CaptureStdout();
    kxfreqPrint(&cases[0].value);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    debugEnabled = savedEnabled;
    debugTarget = savedTarget;
}
