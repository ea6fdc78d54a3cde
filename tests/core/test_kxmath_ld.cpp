/*
 * Exercises a software floating-point type held as four 32-bit words in the IEEE 754 binary128
 * layout: construction, conversion, scaling and arithmetic. Small wrappers turn the pointer-based
 * calls into functions that return values, so a test can build operands, run an operation and
 * compare raw bits, an integer or a double. Bits that do not fit are cut, not rounded, and many
 * expected values depend on exactly where the cut falls. Errors appear as text on standard output
 * together with a substitute value, so the error tests capture the output and usually check both.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/kxdebug.h"
#include "core/kxmath_ld.h"

namespace {

using u128 = unsigned __int128;

// 2^112, the leading bit of a 113-bit significand. With exponent e it stands for exactly 2^e, and
// a normalised significand lies from here up to 2^113 - 1.
constexpr u128 kOne113 = u128{1} << 112;

u128 value(const KXMATH_UINT128& v)
{
    // Each word is widened before its shift, because shifting a 32-bit value by 32 or more is
    // undefined.
    return (u128{v.w[3]} << 96) | (u128{v.w[2]} << 64) | (u128{v.w[1]} << 32) | v.w[0];
}

KXMATH_UINT128 wide(u128 v)
{
    KXMATH_UINT128 r;
    for (int i = 0; i < 4; ++i) r.w[i] = static_cast<uint32_t>(v >> (32 * i));
    return r;
}

// Raw encoding with the sign in bit 127, 15 exponent bits below it and 112 stored fraction bits.
// Comparing it tells +0 from -0 and shows low bits that a double would cut.
u128 bitsOf(KXMATH_LONG_DOUBLE x)
{
    return (u128{x.w[3]} << 96) | (u128{x.w[2]} << 64) | (u128{x.w[1]} << 32) | x.w[0];
}

u128 hex(uint64_t hi, uint64_t lo) { return (u128{hi} << 64) | lo; }

KXMATH_LONG_DOUBLE fromU64(uint64_t n)
{
    KXMATH_LONG_DOUBLE r;
    // Relies on the call returning its destination pointer; the value is copied out before r goes
    // out of scope. The other wrappers work the same way.
    return *ld_fromUint64(&r, n);
}

KXMATH_LONG_DOUBLE fromD(double d)
{
    KXMATH_LONG_DOUBLE r;
    return *ld_fromDouble(&r, d);
}

// (-1)^sign x F x 2^(e - 112)
KXMATH_LONG_DOUBLE make(int sign, int e, u128 F)
{
    // F need not be normalised: F = 1 with e = 112 is 1, and F = 3 x 2^112 with e = 0 is 3.
    KXMATH_LONG_DOUBLE r;
    return *ld_fromSignExponentFraction(&r, sign, e, wide(F));
}

KXMATH_LONG_DOUBLE pow2(int e) { return make(0, e, kOne113); }

KXMATH_LONG_DOUBLE add(KXMATH_LONG_DOUBLE x, KXMATH_LONG_DOUBLE y)
{
    KXMATH_LONG_DOUBLE r;
    return *ld_add(&r, x, y);
}

KXMATH_LONG_DOUBLE sub(KXMATH_LONG_DOUBLE x, KXMATH_LONG_DOUBLE y)
{
    KXMATH_LONG_DOUBLE r;
    return *ld_subtract(&r, x, y);
}

KXMATH_LONG_DOUBLE mul(KXMATH_LONG_DOUBLE x, KXMATH_LONG_DOUBLE y)
{
    KXMATH_LONG_DOUBLE r;
    return *ld_multiply(&r, x, y);
}

KXMATH_LONG_DOUBLE div(KXMATH_LONG_DOUBLE x, KXMATH_LONG_DOUBLE y)
{
    KXMATH_LONG_DOUBLE r;
    return *ld_divide(&r, x, y);
}

u128 toU128(KXMATH_LONG_DOUBLE x)
{
    KXMATH_UINT128 r;
    return value(*ld_toUint128(&r, x));
}

// Needed where the sign of zero matters, since 0.0 == -0.0 is true.
uint64_t doubleBits(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// What a call writes to standard output (the error texts go there via puts).
template <typename F>
std::string stdoutOf(F f)
{
    testing::internal::CaptureStdout();
    f();
    // Empties the stdio buffer while the capture is active, so the text counts for this call and
    // not for a later one.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// These texts end in a newline because puts appends one. Tests compare the whole output, so a
// repeated or extra message fails too.
const std::string kNegative = "ld_toUint64() error: number is negative\n";
const std::string kTooLarge64 = "ld_toUint64() error: number does not fit into uint64_t\n";
const std::string kTooLarge128 = "ld_toUint128() error: number does not fit into KXMATH_UINT128\n";
const std::string kExpLarge = "ld_fromS...(): NaN, exponent too large\n";
const std::string kExpSmall = "ld_fromS...(): NaN, exponent too small\n";
const std::string kDivZero = "ld_divide(): division by zero\n";

}  // namespace

TEST(LdLayout, MatchesBinary128)
{
    // Reference encodings of IEEE 754 binary128.
    EXPECT_EQ(bitsOf(fromU64(1)), hex(0x3FFF000000000000, 0));
    // -2.5 is -1.25 x 2^1: the exponent field is 0x3FFF + 1 = 0x4000, the sign bit makes it
    // 0xC000, and the fraction 0.25 is stored as 0x4000 followed by zeros.
    EXPECT_EQ(bitsOf(fromD(-2.5)), hex(0xC000400000000000, 0));
    EXPECT_EQ(bitsOf(fromD(0.1)), hex(0x3FFB999999999999, 0xA000000000000000));
    // 2^64 - 1 has exponent 63, stored as 0x3FFF + 63 = 0x403E. Of the 63 ones after the leading
    // bit, 48 fill the upper half and 15 go to the lower, giving 0xFFFE.
    EXPECT_EQ(bitsOf(fromU64(0xFFFFFFFFFFFFFFFF)), hex(0x403EFFFFFFFFFFFF, 0xFFFE000000000000));

    const KXMATH_LONG_DOUBLE x = fromD(-2.5);
    EXPECT_EQ(ld_getSign32(x), 1);
    EXPECT_EQ(ld_getExponent32(x), 1);
    // The leading 1, which the encoding leaves out, appears here in bit 63: 1.25 x 2^63 is
    // 0xA000000000000000.
    EXPECT_EQ(ld_getFraction64(x), 0xA000000000000000u);
    KXMATH_UINT128 f;
    EXPECT_EQ(ld_getFraction128(&f, x), &f);
    // The wide fraction has its leading 1 in bit 127, so 113 significant bits leave the low 15
    // bits zero.
    EXPECT_EQ(value(f), hex(0xA000000000000000, 0));
    const KXMATH_LONG_DOUBLE tenth = fromD(0.1);
    EXPECT_EQ(ld_getExponent32(tenth), -4);
    EXPECT_EQ(ld_getFraction64(tenth), 0xCCCCCCCCCCCCD000u);
    EXPECT_EQ(value(*ld_getFraction128(&f, tenth)), hex(0xCCCCCCCCCCCCD000, 0));
    // Fills all 113 bits with 1010...101: 2^112 / 3 rounds down to a 111-bit pattern, times 4
    // moves its top bit to bit 112, and + 1 sets bit 0. Bits lost or misplaced at a word boundary
    // would break the pattern.
    const KXMATH_LONG_DOUBLE third = make(0, -2, (kOne113 / 3) * 4 + 1);
    EXPECT_EQ(ld_getFraction64(third), 0xAAAAAAAAAAAAAAAAu);
    EXPECT_EQ(value(*ld_getFraction128(&f, third)), hex(0xAAAAAAAAAAAAAAAA, 0xAAAAAAAAAAAA8000));
}

TEST(LdLayout, Zeros)
{
    KXMATH_LONG_DOUBLE z;
    EXPECT_EQ(ld_positiveZero(&z), &z);
    EXPECT_EQ(bitsOf(z), 0u);
    EXPECT_EQ(ld_isPositiveZero(z), 1);
    EXPECT_EQ(ld_isNegativeZero(z), 0);
    EXPECT_EQ(ld_negativeZero(&z), &z);
    EXPECT_EQ(bitsOf(z), u128{1} << 127);
    EXPECT_EQ(ld_isPositiveZero(z), 0);
    EXPECT_EQ(ld_isNegativeZero(z), 1);
    EXPECT_EQ(ld_isPositiveZero(fromU64(1)), 0);
    // -1.0 shares its sign bit with negative zero, so the check has to look at the other bits as
    // well.
    EXPECT_EQ(ld_isNegativeZero(fromD(-1.0)), 0);

    EXPECT_EQ(ld_isPositiveZero(fromD(0.0)), 1);
    EXPECT_EQ(ld_isNegativeZero(fromD(-0.0)), 1);
    EXPECT_EQ(ld_isPositiveZero(fromU64(0)), 1);
    EXPECT_EQ(doubleBits(ld_toDouble(fromD(0.0))), doubleBits(0.0));
    EXPECT_EQ(doubleBits(ld_toDouble(fromD(-0.0))), doubleBits(-0.0));
}

TEST(LdFromSignExponentFraction, NormalisesAndCutsLowBits)
{
    EXPECT_EQ(ld_isNegativeZero(make(1, 5, 0)), 1);
    EXPECT_EQ(ld_isPositiveZero(make(0, 5, 0)), 1);
    EXPECT_EQ(bitsOf(make(0, 112, 1)), bitsOf(fromU64(1)));
    // 3 x 2^112 takes 114 bits, so it moves down by one and the exponent rises to 1. The bit
    // shifted out is zero and the value stays exact.
    EXPECT_EQ(bitsOf(make(0, 0, 3 * kOne113)), bitsOf(fromD(3.0)));
    EXPECT_EQ(bitsOf(make(1, -3, kOne113 >> 1)), bitsOf(fromD(-0.0625)));
    // 2^114 + 1 needs 115 bits: the lowest bit is dropped.
    EXPECT_EQ(toU128(make(0, 112, (u128{1} << 114) | 1)), u128{1} << 114);
    EXPECT_EQ(toU128(make(0, 112, (u128{1} << 112) | 1)), (u128{1} << 112) | 1);
}

TEST(LdFromSignExponentFraction, ReportsExponentsOutOfRange)
{
    KXMATH_LONG_DOUBLE r;
    // 16383 and -16382 are the outermost exponents of normal numbers and must pass without a
    // message.
    EXPECT_EQ(stdoutOf([&] { r = pow2(16383); }), "");
    EXPECT_EQ(ld_getExponent32(r), 16383);
    EXPECT_EQ(stdoutOf([&] { r = pow2(-16382); }), "");
    EXPECT_EQ(ld_getExponent32(r), -16382);

    // Too large by the normalising shift, and already normalised but too large:
    // both are reported; the value kept is the largest magnitude.
    EXPECT_EQ(stdoutOf([&] { r = make(0, 16383, 2 * kOne113); }), kExpLarge);
    EXPECT_EQ(bitsOf(r), hex(0x7FFEFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF));
    EXPECT_EQ(stdoutOf([&] { r = make(1, 16384, kOne113); }), kExpLarge);
    EXPECT_EQ(bitsOf(r), hex(0xFFFEFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF));
    // Adding the exponent bias to INT32_MAX in 32 bits would overflow, so the range has to be
    // checked without relying on such a sum.
    EXPECT_EQ(stdoutOf([&] { r = make(0, INT32_MAX, kOne113); }), kExpLarge);
    // Too small: a zero of the sign.
    EXPECT_EQ(stdoutOf([&] { r = make(1, -16382, kOne113 >> 1); }), kExpSmall);
    EXPECT_EQ(ld_isNegativeZero(r), 1);
    EXPECT_EQ(stdoutOf([&] { r = make(0, INT32_MIN, kOne113); }), kExpSmall);
    EXPECT_EQ(ld_isPositiveZero(r), 1);
}

TEST(LdUint64, RoundTripsExactly)
{
    // 2^53 + 1 is the first integer a double cannot hold, so a detour through double would show
    // here.
    for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{10}, (uint64_t{1} << 53) + 1, uint64_t{1} << 63,
                       uint64_t{0xDEADBEEFCAFEBABE}, ~uint64_t{0}}) {
        std::string out = stdoutOf([&] { EXPECT_EQ(ld_toUint64(fromU64(n)), n) << n; });
        EXPECT_EQ(out, "") << n;
    }
}

TEST(LdUint64, ValuesBelowOneGiveZeroSilently)
{
    KXMATH_LONG_DOUBLE pz, nz;
    ld_positiveZero(&pz);
    ld_negativeZero(&nz);
    // -0.5 truncates to zero like the positive values, so it must not bring up the message for
    // negative numbers that -3.0 does.
    for (KXMATH_LONG_DOUBLE x : {fromD(0.75), pz, nz, pow2(-16382), fromD(-0.5), fromD(0.999999)}) {
        std::string out = stdoutOf([&] { EXPECT_EQ(ld_toUint64(x), 0u); });
        EXPECT_EQ(out, "");
    }
}

TEST(LdUint64, TruncatesAndReportsWhatDoesNotFit)
{
    EXPECT_EQ(ld_toUint64(fromD(2.999)), 2u);
    // A double holds 1e15 + 0.5 exactly, so the half is lost in the conversion under test and not
    // before it.
    EXPECT_EQ(ld_toUint64(fromD(1e15 + 0.5)), 1000000000000000u);
    uint64_t r = 0;
    EXPECT_EQ(stdoutOf([&] { r = ld_toUint64(pow2(64)); }), kTooLarge64);
    EXPECT_EQ(r, ~uint64_t{0});
    EXPECT_EQ(stdoutOf([&] { r = ld_toUint64(fromD(-3.0)); }), kNegative);
    EXPECT_EQ(r, 0u);
    // A large negative number is negative, not too large.
    r = 1;
    EXPECT_EQ(stdoutOf([&] { r = ld_toUint64(fromD(-0x1p70)); }), kNegative);
    EXPECT_EQ(r, 0u);
}

TEST(LdUint128, IntegerPartAndErrors)
{
    // Takes 101 bits: too many for 64-bit arithmetic, yet within the 113 that are kept.
    const u128 big = (u128{1} << 100) + 12345;
    const KXMATH_LONG_DOUBLE x = make(0, 112, big);
    EXPECT_EQ(toU128(x), big);
    EXPECT_EQ(toU128(fromD(0.5)), 0u);
    EXPECT_EQ(toU128(fromD(12345.875)), 12345u);
    EXPECT_EQ(toU128(pow2(127)), u128{1} << 127);

    u128 r = 1;
    EXPECT_EQ(stdoutOf([&] { r = toU128(fromD(-3.0)); }), kNegative);  // the uint64 text, as before
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(stdoutOf([&] { r = toU128(pow2(128)); }), kTooLarge128);
    EXPECT_EQ(r, ~u128{0});
    r = 1;
    EXPECT_EQ(stdoutOf([&] { r = toU128(fromD(-0x1p200)); }), kNegative);
    EXPECT_EQ(r, 0u);
}

TEST(LdKxfreq, ConvertsBothWaysExactly)
{
    // The fraction counts units of 2^-64 Hz, so {0, 1} is the smallest step.
    const kx_freq cases[] = {
        {0, 0},
        {5, 0},
        {0, 1},
        {123456789, 0x123456789ABCDEF0},
        {int64_t{1} << 48, ~uint64_t{0}},  // 113 significant bits: still exact
        {INT64_MAX, 0},
    };
    for (const kx_freq& f : cases) {
        KXMATH_LONG_DOUBLE x;
        kx_freq back{-7, 7};
        ld_fromKxfreq(&x, f);
        EXPECT_EQ(ld_toKxfreq(&back, x), &back);
        EXPECT_EQ(back.integer, f.integer) << f.integer;
        EXPECT_EQ(back.frac, f.frac) << f.integer;
    }
}

TEST(LdKxfreq, NegativeFrequencies)
{
    KXMATH_LONG_DOUBLE x;
    // The fraction is added to the integer part even when that is negative: -3 + 0.5 = -2.5.
    ld_fromKxfreq(&x, kx_freq{-3, uint64_t{1} << 63});  // -2.5 Hz
    EXPECT_EQ(ld_toDouble(x), -2.5);
    ld_fromKxfreq(&x, kx_freq{-2, uint64_t{1} << 63});
    EXPECT_EQ(ld_toDouble(x), -1.5);
    // -1 + (1 - 2^-64) leaves -2^-64, so taking the magnitude has to carry between the fraction
    // and the integer part.
    ld_fromKxfreq(&x, kx_freq{-1, ~uint64_t{0}});  // -2^-64 Hz
    EXPECT_EQ(ld_toDouble(x), -0x1p-64);
    // The magnitude 2^63 does not fit in an int64_t and must be formed as unsigned.
    ld_fromKxfreq(&x, kx_freq{INT64_MIN, 0});
    EXPECT_EQ(ld_toDouble(x), -0x1p63);

    // The magnitude comes back after a sign change.
    KXMATH_LONG_DOUBLE m;
    kx_freq back{};
    ld_fromKxfreq(&x, kx_freq{-2, uint64_t{1} << 63});
    ld_toKxfreq(&back, *ld_invert(&m, x));
    EXPECT_EQ(back.integer, 1);
    EXPECT_EQ(back.frac, uint64_t{1} << 63);

    // A negative value converts to 0 Hz with the message.
    back = kx_freq{9, 9};
    EXPECT_EQ(stdoutOf([&] { ld_toKxfreq(&back, x); }), kNegative);
    EXPECT_EQ(back.integer, 0);
    EXPECT_EQ(back.frac, 0u);
}

TEST(LdKxfreq, CutsBitsBeyond113)
{
    KXMATH_LONG_DOUBLE x;
    kx_freq back{};
    // 2^49 + 1 Hz with a full fraction has 114 significant bits.
    ld_fromKxfreq(&x, kx_freq{(int64_t{1} << 49) + 1, ~uint64_t{0}});
    ld_toKxfreq(&back, x);
    EXPECT_EQ(back.integer, (int64_t{1} << 49) + 1);
    // The one bit too many is the lowest of the fraction, so it alone is cleared.
    EXPECT_EQ(back.frac, ~uint64_t{1});
    // Below 2^-64 Hz nothing is left.
    ld_toKxfreq(&back, pow2(-65));
    EXPECT_EQ(back.integer, 0);
    EXPECT_EQ(back.frac, 0u);
}

TEST(LdDouble, RoundTripsNormalAndSubnormalDoubles)
{
    // The last two values are subnormal doubles: the smallest, 2^-1074, and the one just below
    // DBL_MIN in magnitude. In the wide format they are normal numbers, so the way in must
    // normalise them and the way out must shift them back.
    for (double d : {1.0, -1.0, 0.1, -2.5, 3.141592653589793, 1e-300, -1e300, DBL_MAX, DBL_MIN, -DBL_MIN,
                     0x1.fffffffffffffp-1, 4.9406564584124654e-324, -2.2250738585072009e-308}) {
        EXPECT_EQ(doubleBits(ld_toDouble(fromD(d))), doubleBits(d)) << d;
    }
}

TEST(LdDouble, ToDoubleTruncates)
{
    // 1 + 2^-60 and -(1 + 2^-52 + 2^-53): the bits below a double's are cut.
    EXPECT_EQ(ld_toDouble(make(0, 0, kOne113 + (u128{1} << 52))), 1.0);
    // 3 x 2^59 over 2^112 is 2^-52 + 2^-53. The second term is half a unit of a double, which
    // rounding to nearest even would carry up; truncation drops it.
    EXPECT_EQ(ld_toDouble(make(1, 0, kOne113 + (u128{3} << 59))), -(1.0 + 0x1p-52));
    // One unit below 2.0, where rounding to nearest would give 2.0.
    EXPECT_EQ(ld_toDouble(make(0, 0, 2 * kOne113 - 1)), 0x1.fffffffffffffp0);
}

TEST(LdDouble, ToDoubleOutsideTheRangeOfDouble)
{
    EXPECT_EQ(ld_toDouble(pow2(1023)), 0x1p1023);
    // Values beyond the range saturate at the largest finite double of their sign and do not
    // become infinite.
    EXPECT_EQ(ld_toDouble(pow2(1024)), DBL_MAX);
    KXMATH_LONG_DOUBLE neg;
    ld_invert(&neg, pow2(5000));
    EXPECT_EQ(ld_toDouble(neg), -DBL_MAX);
    EXPECT_EQ(ld_toDouble(pow2(-1074)), 4.9406564584124654e-324);
    // Just over 2^-1073 in magnitude. At this size a double has only two bits left, so the
    // trailing 1 is cut and two units of 2^-1074 remain.
    ld_invert(&neg, make(0, -1073, kOne113 + 1));
    EXPECT_EQ(ld_toDouble(neg), -2 * 4.9406564584124654e-324);
    // Half the smallest subnormal truncates to zero. The sign survives such a loss, as the
    // negative case below shows.
    EXPECT_EQ(doubleBits(ld_toDouble(pow2(-1075))), doubleBits(0.0));
    ld_invert(&neg, pow2(-9000));
    EXPECT_EQ(doubleBits(ld_toDouble(neg)), doubleBits(-0.0));
}

TEST(LdPow2, MovesTheExponent)
{
    KXMATH_LONG_DOUBLE r;
    EXPECT_EQ(ld_multiplyByPow2(&r, fromU64(3), 10), &r);
    EXPECT_EQ(ld_toUint64(r), 3072u);
    EXPECT_EQ(ld_divideByPow2(&r, fromU64(3), 2), &r);
    EXPECT_EQ(ld_toDouble(r), 0.75);
    ld_multiplyByPow2(&r, fromD(-0.75), -2);
    EXPECT_EQ(ld_toDouble(r), -0.1875);

    KXMATH_LONG_DOUBLE z;
    ld_negativeZero(&z);
    // Zero has no exponent to move, so it must pass through with its sign, whatever the count.
    EXPECT_EQ(ld_isNegativeZero(*ld_multiplyByPow2(&r, z, 40)), 1);
    EXPECT_EQ(ld_isNegativeZero(*ld_divideByPow2(&r, z, 40)), 1);
    ld_positiveZero(&z);
    EXPECT_EQ(ld_isPositiveZero(*ld_divideByPow2(&r, z, 40)), 1);

    // The number 1 has exponent 0, so 16383 steps up and 16382 steps down just stay in range, and
    // one more step in either direction is reported.
    EXPECT_EQ(stdoutOf([&] { ld_multiplyByPow2(&r, fromU64(1), 16383); }), "");
    EXPECT_EQ(stdoutOf([&] { ld_multiplyByPow2(&r, fromU64(1), 16384); }), kExpLarge);
    EXPECT_EQ(stdoutOf([&] { ld_divideByPow2(&r, fromU64(1), 16382); }), "");
    EXPECT_EQ(stdoutOf([&] { ld_divideByPow2(&r, fromU64(1), 16383); }), kExpSmall);
    // 4 has exponent 2, and 2 + INT32_MAX overflows 32 bits; a wrapped sum would be reported as
    // too small.
    EXPECT_EQ(stdoutOf([&] { ld_multiplyByPow2(&r, fromU64(4), INT32_MAX); }), kExpLarge);
    // Dividing by 2^INT32_MIN multiplies by 2^(2^31), but the negated count does not fit in an
    // int32_t, so simply negating it would fail.
    EXPECT_EQ(stdoutOf([&] { ld_divideByPow2(&r, fromD(0.25), INT32_MIN); }), kExpLarge);
}

TEST(LdInvert, FlipsTheSign)
{
    KXMATH_LONG_DOUBLE r, z;
    EXPECT_EQ(ld_invert(&r, fromU64(5)), &r);
    EXPECT_EQ(ld_toDouble(r), -5.0);
    EXPECT_EQ(ld_toDouble(*ld_invert(&r, r)), 5.0);
    ld_positiveZero(&z);
    EXPECT_EQ(ld_isNegativeZero(*ld_invert(&r, z)), 1);
    EXPECT_EQ(ld_isPositiveZero(*ld_invert(&r, r)), 1);
}

TEST(LdAdd, SignsAndZeros)
{
    struct Case {
        double x, y, sum;
    };
    // Just below 2^40 doubles lie 2^(39 - 52) = 2^-13 apart, which is why cutting 2^40 - 2^-40
    // gives 2^40 - 2^-13.
    const Case cases[] = {
        {1.5, 2.25, 3.75},    {-1.5, 2.25, 0.75},   {1.5, -2.25, -0.75}, {-1.5, -2.25, -3.75},
        {0.0, 7.0, 7.0},      {-7.0, 0.0, -7.0},    {0x1p40, -0x1p-40, 0x1p40 - 0x1p-13},  // truncated toward zero
        {1.0, 0x1p-60, 1.0},  // exact in the extended sum; the double cuts it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ld_toDouble(add(fromD(c.x), fromD(c.y))), c.sum) << c.x << " + " << c.y;
    }
    EXPECT_EQ(ld_isPositiveZero(add(fromU64(1), fromD(-1.0))), 1);
    EXPECT_EQ(ld_isPositiveZero(add(fromD(-2.5), fromD(2.5))), 1);
    // Taking the 1 away again leaves exactly 2^-60, which proves that the sum had kept it.
    EXPECT_EQ(bitsOf(sub(add(fromU64(1), pow2(-60)), fromU64(1))), bitsOf(pow2(-60)));
    // Two zeros add up to +0 even when both are negative, so the shortcut for a zero operand must
    // not pass on a -0.
    EXPECT_EQ(ld_isPositiveZero(add(fromD(-0.0), fromD(-0.0))), 1);
    EXPECT_EQ(ld_isPositiveZero(add(fromD(0.0), fromD(-0.0))), 1);
    EXPECT_EQ(ld_isPositiveZero(sub(fromD(-0.0), fromD(0.0))), 1);
    // A zero operand gives the other operand as it is.
    EXPECT_EQ(bitsOf(add(fromD(0.0), fromD(-3.0))), bitsOf(fromD(-3.0)));
}

TEST(LdAdd, ShiftsOutOnlyWhatLeavesThe113Bits)
{
    // 2^100 + 1 needs 101 bits: it stays exact (the 1 is not shifted out).
    EXPECT_EQ(toU128(add(pow2(100), fromU64(1))), (u128{1} << 100) + 1);
    EXPECT_EQ(toU128(add(pow2(112), fromU64(1))), (u128{1} << 112) + 1);
    // At 2^113 the 1 is shifted out entirely.
    EXPECT_EQ(toU128(add(pow2(113), fromU64(1))), u128{1} << 113);
    // The lowest place of 2^113 is worth 2, so of the 3 only 2 survives.
    EXPECT_EQ(toU128(add(pow2(113), fromU64(3))), (u128{1} << 113) + 2);
    // A carry out of the 113 bits renormalises.
    EXPECT_EQ(toU128(add(make(0, 112, 2 * kOne113 - 1), fromU64(1))), u128{1} << 113);
    // The smaller operand is truncated before it is subtracted, so 2^113 - 1
    // (representable) comes out as 2^113.
    EXPECT_EQ(toU128(sub(pow2(113), fromU64(1))), u128{1} << 113);
    // At 2^112 the lowest place is worth 1, so the smaller operand loses nothing and the
    // difference is exact.
    EXPECT_EQ(toU128(sub(pow2(112), fromU64(1))), (u128{1} << 112) - 1);
}

TEST(LdSubtract, IsAddOfTheNegation)
{
    EXPECT_EQ(ld_toDouble(sub(fromU64(10), fromU64(3))), 7.0);
    EXPECT_EQ(ld_toDouble(sub(fromU64(3), fromU64(10))), -7.0);
    EXPECT_EQ(ld_toDouble(sub(fromD(-1.25), fromD(-1.0))), -0.25);
    EXPECT_EQ(ld_isPositiveZero(sub(fromU64(42), fromU64(42))), 1);
    // Cancellation down to the last bit of the 113.
    EXPECT_EQ(bitsOf(sub(make(0, 0, kOne113 + 1), fromU64(1))), bitsOf(pow2(-112)));
}

TEST(LdMultiply, ProductsSignsAndZeros)
{
    EXPECT_EQ(ld_toUint64(mul(fromU64(3), fromU64(7))), 21u);
    EXPECT_EQ(ld_toDouble(mul(fromD(-1.5), fromD(2.5))), -3.75);
    EXPECT_EQ(ld_toDouble(mul(fromD(-0.5), fromD(-0.5))), 0.25);
    // (2^32 + 1)^2 = 2^64 + 2^33 + 1 takes 65 bits, so the result needs both halves of the product
    // and is still exact.
    const uint64_t a = (uint64_t{1} << 32) + 1;
    EXPECT_EQ(toU128(mul(fromU64(a), fromU64(a))), u128{a} * a);
    // 2^128 - 2^65 + 1 has 128 significant bits: the lowest 15 are cut.
    const u128 full = u128{~uint64_t{0}} * ~uint64_t{0};
    EXPECT_EQ(toU128(mul(fromU64(~uint64_t{0}), fromU64(~uint64_t{0}))), full & ~u128{0x7FFF});

    KXMATH_LONG_DOUBLE nz;
    ld_negativeZero(&nz);
    // A zero product also takes its sign from both operands: different signs give -0, equal signs
    // +0.
    EXPECT_EQ(ld_isNegativeZero(mul(nz, fromU64(5))), 1);
    EXPECT_EQ(ld_isPositiveZero(mul(nz, fromD(-5.0))), 1);
    EXPECT_EQ(ld_isNegativeZero(mul(fromD(-5.0), fromD(0.0))), 1);
    EXPECT_EQ(ld_isPositiveZero(mul(fromD(0.0), fromD(0.0))), 1);
}

TEST(LdMultiply, UsesOnlyTheTop64BitsOfEachSignificand)
{
    // 1 + 2^-112 times 1 + 2^-112: the low bits take no part.
    const KXMATH_LONG_DOUBLE x = make(0, 0, kOne113 + 1);
    // A full product would keep 1 + 2^-111, so the expected plain 1 pins down the reduced
    // precision.
    EXPECT_EQ(bitsOf(mul(x, x)), bitsOf(fromU64(1)));
    // 1 + 2^-63 squared keeps 1 + 2^-62 (the 2^-126 term is cut).
    const KXMATH_LONG_DOUBLE y = make(0, 0, kOne113 + (u128{1} << 49));
    // Bit 49 is the lowest of the top 64 bits (113 - 64 = 49), so it still takes part, and
    // squaring doubles it to bit 50.
    EXPECT_EQ(bitsOf(mul(y, y)), bitsOf(make(0, 0, kOne113 + (u128{1} << 50))));
}

TEST(LdMultiply, ReportsExponentsOutOfRange)
{
    EXPECT_EQ(stdoutOf([&] { mul(pow2(10000), pow2(10000)); }), kExpLarge);
    EXPECT_EQ(stdoutOf([&] { mul(pow2(-10000), pow2(-10000)); }), kExpSmall);
    // The exponents add up to 16383, the largest allowed, and 1.0 x 1.0 needs no normalising step
    // that would raise it.
    EXPECT_EQ(stdoutOf([&] { mul(pow2(8000), pow2(8383)); }), "");
}

TEST(LdDivide, QuotientsSignsAndZeros)
{
    EXPECT_EQ(ld_toDouble(div(fromU64(10), fromU64(4))), 2.5);
    EXPECT_EQ(ld_toDouble(div(fromD(-10.0), fromU64(4))), -2.5);
    EXPECT_EQ(ld_toDouble(div(fromU64(7), fromD(-7.0))), -1.0);
    EXPECT_EQ(ld_toDouble(div(fromD(1.0), fromD(1024.0))), 0x1p-10);
    EXPECT_EQ(ld_toUint64(div(fromU64(1000000000000), fromU64(1000))), 1000000000u);
    EXPECT_EQ(ld_isPositiveZero(div(fromD(0.0), fromU64(5))), 1);
    EXPECT_EQ(ld_isNegativeZero(div(fromD(-0.0), fromU64(5))), 1);
    EXPECT_EQ(ld_isNegativeZero(div(fromD(0.0), fromD(-5.0))), 1);
    // 1/3 as binary128 truncated, the last bit lost to the normalising shift.
    EXPECT_EQ(bitsOf(div(fromU64(1), fromU64(3))), hex(0x3FFD555555555555, 0x5555555555555554));
}

TEST(LdDivide, ByZeroGivesTenToTheHundred)
{
    KXMATH_LONG_DOUBLE pz, nz, r;
    ld_positiveZero(&pz);
    ld_negativeZero(&nz);
    for (KXMATH_LONG_DOUBLE y : {pz, nz}) {
        for (double x : {1.0, -3.0, 1e-300, 0x1p-1000}) {
            EXPECT_EQ(stdoutOf([&] { ld_divide(&r, fromD(x), y); }), kDivZero) << x;
            // The substitute is +1e100 whatever the signs of dividend and divisor, so the sign
            // cannot be recovered from the result.
            EXPECT_EQ(ld_toDouble(r), 1e100) << x;
        }
    }
    // 0 / 0: the zero dividend is handled first.
    EXPECT_EQ(stdoutOf([&] { ld_divide(&r, pz, pz); }), "");
    EXPECT_EQ(ld_isPositiveZero(r), 1);
}

TEST(LdDivide, OneThirdTimesThree)
{
    // Only the top 64 bits of the third are multiplied: 0xAAAAAAAAAAAAAAAA x 3 = 2^65 - 2, which
    // on the scale of 2^65 is 1 - 2^-64.
    const KXMATH_LONG_DOUBLE p = mul(div(fromU64(1), fromU64(3)), fromU64(3));
    // In the extended format the product is 1 - 2^-64, within 2^-60 and below 1.
    EXPECT_EQ(bitsOf(sub(fromU64(1), p)), bitsOf(pow2(-64)));
    // Through a double, truncation leaves the largest double below 1, which is
    // 2^-53 from 1.0: no double lies within 2^-60 below 1.
    EXPECT_EQ(ld_toDouble(p), 1.0 - 0x1p-53);
}

namespace {

// floor(mx x 2^112 / my) for 113-bit significands, by long division.
u128 exactQuotient(u128 mx, u128 my)
{
    // Needs mx < 2 x my, because the whole part gets a single bit. Two normalised significands
    // satisfy this.
    u128 r = mx, q = 0;
    if (r >= my) {
        q = 1;
        r -= my;
    }
    // Each round adds one quotient bit. The remainder stays below my, which is under 2^113, so
    // doubling it cannot leave 128 bits. With mx = 1.5 x my the first round sets a bit and leaves
    // 0, and the rest only shift.
    for (int i = 0; i < 112; ++i) {
        r <<= 1;
        q <<= 1;
        if (r >= my) {
            q |= 1;
            r -= my;
        }
    }
    return q;
}

// Linear congruential generator that steps the caller's state, with unsigned overflow serving as
// the modulus 2^64. The fixed seed in the test lets a given build repeat a failing n.
uint64_t next(uint64_t& state)
{
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state;
}

}  // namespace

TEST(LdDivide, ConvergesAndTruncatesForAnyOperands)
{
    uint64_t state = 12345;
    for (int n = 0; n < 3000; ++n) {
        // Random low bits under a forced leading one make a normalised significand.
        const u128 fx = kOne113 | (hex(next(state), next(state)) & (kOne113 - 1));
        u128 fy = kOne113 | (hex(next(state), next(state)) & (kOne113 - 1));
        if (n % 7 == 0) fy = kOne113 | (fy & 0xFFFF);  // divisors with few low bits
        if (n % 11 == 0) fy = fx;
        // Exponents from -2000 to 2000 keep that of the quotient between -4001 and 4000, far
        // inside the range, so each division must be silent.
        const int ex = static_cast<int>(next(state) % 4001) - 2000;
        const int ey = static_cast<int>(next(state) % 4001) - 2000;
        const int sx = static_cast<int>(next(state) & 1), sy = static_cast<int>(next(state) & 1);
        const KXMATH_LONG_DOUBLE x = make(sx, ex, fx), y = make(sy, ey, fy);

        KXMATH_LONG_DOUBLE q;
        ASSERT_EQ(stdoutOf([&] { ld_divide(&q, x, y); }), "") << n;
        ASSERT_EQ(ld_getSign32(q), sx ^ sy) << n;

        // The exact quotient truncated to 113 bits, and its exponent.
        u128 exact = exactQuotient(fx, fy);
        int e = ex - ey;
        if (exact < kOne113) {  // below 1: one more quotient bit, one lower exponent
            // Here fx < fy, so the doubled dividend still meets the condition of exactQuotient and
            // its quotient has the leading bit set.
            exact = exactQuotient(fx << 1, fy);
            e -= 1;
        }
        ASSERT_EQ(ld_getExponent32(q), e) << n;
        KXMATH_UINT128 f;
        // Moves the leading bit from 127 to 112, the scale of the exact quotient.
        const u128 got = value(*ld_getFraction128(&f, q)) >> 15;
        // Within two units of the last place of the truncated exact quotient.
        const u128 diff = got > exact ? got - exact : exact - got;
        ASSERT_LE(diff, 2u) << n;
        if (fx == fy) {
            ASSERT_EQ(got, kOne113) << n;
        }
    }
}

TEST(LdPrintd, WritesToTheDebugPrint)
{
    // Both are globals and are put back at the end. EXPECT_ macros let the test run on after a
    // failure, while an ASSERT_ here could skip that step.
    const int32_t savedEnabled = debugEnabled, savedTarget = debugTarget;
    debugTarget = 0;
    debugEnabled = 1;
    // f is the 64-bit fraction with its leading bit: 1.25 x 2^63 for 2.5, and plain 2^63 for 1
    // below.
    EXPECT_EQ(stdoutOf([] { ld_printd(fromD(-2.5)); }), "ld_printd(): f 11529215046068469760, e 1, s 1\n");
    EXPECT_EQ(stdoutOf([] { ld_printd(fromU64(1)); }), "ld_printd(): f 9223372036854775808, e 0, s 0\n");
    debugEnabled = 0;
    EXPECT_EQ(stdoutOf([] { ld_printd(fromU64(1)); }), "");
    debugEnabled = savedEnabled;
    debugTarget = savedTarget;
}
