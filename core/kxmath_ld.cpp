/*
 * Implements a software floating-point type on integer arithmetic. Operations unpack a value into
 * sign, unbiased exponent and an integer significand with its leading 1 restored, compute on
 * those, and mostly hand the result to normalise, which repacks it and checks the exponent range.
 * Zeros have no leading 1, so the arithmetic and the conversions out deal with them separately.
 * Operands arrive by value, so dst may be the same variable as an operand. Range and domain errors
 * are printed with puts, regardless of verbose mode, and still yield a defined result.
 */
#include "core/kxmath_ld.h"

#include <cfloat>
#include <cstdio>
#include <cstring>

#include "core/kxdebug.h"

namespace {

using u128 = unsigned __int128;

constexpr int32_t kBias = 16383;
// With the bias added, these limits are the exponent fields 1 and 32766. Field 0 is left to the
// zeros, and normalise never produces 32767, which binary128 reserves for infinities and NaNs.
constexpr int64_t kMinExponent = -16382;
constexpr int64_t kMaxExponent = 16383;
constexpr uint32_t kSignBit = 0x80000000u;
constexpr u128 kOne113 = u128{1} << 112;           // leading 1 of the 113-bit form
constexpr u128 kFractionMask = kOne113 - 1;         // the 112 stored fraction bits

u128 load128(const uint32_t* w)
{
    return (u128{w[3]} << 96) | (u128{w[2]} << 64) | (u128{w[1]} << 32) | u128{w[0]};
}

void store128(uint32_t* w, u128 v)
{
    for (int i = 0; i < 4; ++i) {
        w[i] = static_cast<uint32_t>(v >> (32 * i));
    }
}

KXMATH_UINT128 toUint128(u128 v)
{
    KXMATH_UINT128 r;
    store128(r.w, v);
    return r;
}

u128 bits(KXMATH_LONG_DOUBLE x) { return load128(x.w); }

int sign(KXMATH_LONG_DOUBLE x) { return static_cast<int>(x.w[3] >> 31); }

// Exponent field without the bias; zeros read as -16383.
int32_t exponent(KXMATH_LONG_DOUBLE x) { return static_cast<int32_t>((x.w[3] >> 16) & 0x7FFF) - kBias; }

// The shift pushes the sign out, so both +0 and -0 match.
bool isZero(KXMATH_LONG_DOUBLE x) { return (bits(x) << 1) == 0; }

// Sets the leading 1 unconditionally, so a zero would read as 2^112. Arithmetic must test isZero
// before using this or the two variants below.
u128 significand113(KXMATH_LONG_DOUBLE x) { return kOne113 | (bits(x) & kFractionMask); }

u128 significand128(KXMATH_LONG_DOUBLE x) { return significand113(x) << 15; }

// Moves the leading 1 from bit 112 to bit 63; the lowest 49 fraction bits are lost.
uint64_t significand64(KXMATH_LONG_DOUBLE x) { return static_cast<uint64_t>(significand113(x) >> 49); }

KXMATH_LONG_DOUBLE* storeZero(KXMATH_LONG_DOUBLE* dst, int s)
{
    dst->w[0] = dst->w[1] = dst->w[2] = 0;
    dst->w[3] = s ? kSignBit : 0;
    return dst;
}

// Largest magnitude of the format: what a truncating overflow leaves.
KXMATH_LONG_DOUBLE* storeLargest(KXMATH_LONG_DOUBLE* dst, int s)
{
    store128(dst->w, (u128{static_cast<uint64_t>(kMaxExponent + kBias)} << 112) | kFractionMask);
    if (s) dst->w[3] |= kSignBit;
    return dst;
}

int bitLength(u128 v)
{
    // __builtin_clzll is undefined for 0, so each half is tested before it is counted. A zero
    // value has length 0.
    const uint64_t hi = static_cast<uint64_t>(v >> 64);
    if (hi) return 128 - __builtin_clzll(hi);
    const uint64_t lo = static_cast<uint64_t>(v);
    return lo ? 64 - __builtin_clzll(lo) : 0;
}

// (-1)^s x F x 2^(e - 112). The exponent is taken wide so that no caller's sum
// of exponents can wrap before the range check.
KXMATH_LONG_DOUBLE* normalise(KXMATH_LONG_DOUBLE* dst, int s, int64_t e, u128 F)
{
    if (F == 0) return storeZero(dst, s);
    // Brings the leading 1 to bit 112 and lets e absorb the move, keeping the value. The sum of 1
    // and 1 arrives as F = 2^113 with e = 0; shift is 1, so it is stored as 2^112 with e = 1,
    // which is 2.
    const int shift = bitLength(F) - 113;
    if (shift > 0) {
        F >>= shift;  // the lowest bits are dropped
    } else if (shift < 0) {
        F <<= -shift;
    }
    e += shift;
    // An out-of-range exponent has no representation: report it, and keep a
    // defined value (largest magnitude or zero, as truncation would give).
    if (e > kMaxExponent) {
        // The same text appears for every operation that ends in normalise, such as ld_multiply or
        // ld_add, not just for the construction functions.
        puts("ld_fromS...(): NaN, exponent too large");
        return storeLargest(dst, s);
    }
    if (e < kMinExponent) {
        puts("ld_fromS...(): NaN, exponent too small");
        return storeZero(dst, s);
    }
    // The mask removes the leading 1, which the format implies; left in, it would add 1 to the
    // exponent field.
    store128(dst->w, (u128{static_cast<uint64_t>(e + kBias)} << 112) | (F & kFractionMask));
    if (s) dst->w[3] |= kSignBit;
    return dst;
}

}  // namespace

int32_t ld_getSign32(KXMATH_LONG_DOUBLE x) { return sign(x); }

int32_t ld_getExponent32(KXMATH_LONG_DOUBLE x) { return exponent(x); }

uint64_t ld_getFraction64(KXMATH_LONG_DOUBLE x) { return significand64(x); }

KXMATH_UINT128* ld_getFraction128(KXMATH_UINT128* dst, KXMATH_LONG_DOUBLE x)
{
    store128(dst->w, significand128(x));
    return dst;
}

int ld_isPositiveZero(KXMATH_LONG_DOUBLE x) { return bits(x) == 0 ? 1 : 0; }

int ld_isNegativeZero(KXMATH_LONG_DOUBLE x) { return bits(x) == (u128{kSignBit} << 96) ? 1 : 0; }

KXMATH_LONG_DOUBLE* ld_positiveZero(KXMATH_LONG_DOUBLE* dst) { return storeZero(dst, 0); }

KXMATH_LONG_DOUBLE* ld_negativeZero(KXMATH_LONG_DOUBLE* dst) { return storeZero(dst, 1); }

KXMATH_LONG_DOUBLE* ld_fromSignExponentFraction(KXMATH_LONG_DOUBLE* dst, int32_t sign, int32_t e,
                                                KXMATH_UINT128 F)
{
    return normalise(dst, sign ? 1 : 0, e, load128(F.w));
}

KXMATH_LONG_DOUBLE* ld_fromUint64(KXMATH_LONG_DOUBLE* dst, uint64_t n)
{
    // n sits 64 bits up, and e = 48 scales by 2^(48 - 112) = 2^-64, which cancels that. For n = 1
    // normalise shifts left by 48 and e becomes 0.
    return normalise(dst, 0, 48, u128{n} << 64);
}

KXMATH_LONG_DOUBLE* ld_fromKxfreq(KXMATH_LONG_DOUBLE* dst, kx_freq f)
{
    // Joins both parts into one 128-bit two's complement number in units of 2^-64. The fraction
    // always counts upwards, so -0.5 is integer -1 with frac 2^63; negating the joined number
    // gives the magnitude 2^63, that is 0.5.
    const u128 v = (static_cast<u128>(static_cast<uint64_t>(f.integer)) << 64) | f.frac;
    const int s = f.integer < 0 ? 1 : 0;
    return normalise(dst, s, 48, s ? -v : v);
}

KXMATH_LONG_DOUBLE* ld_fromDouble(KXMATH_LONG_DOUBLE* dst, double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    const int s = static_cast<int>(b >> 63);
    const int field = static_cast<int>((b >> 52) & 0x7FF);
    const uint64_t fraction = b & ((uint64_t{1} << 52) - 1);
    if (field == 0 && fraction == 0) return storeZero(dst, s);
    // A subnormal double has no implicit 1 and the exponent of the smallest normal.
    const u128 F = u128{field ? (uint64_t{1} << 52) | fraction : fraction} << 60;
    // The shift by 60 lifts the double's leading 1 from bit 52 to bit 112. Subnormals become
    // normalised here: the smallest, fraction 1, ends as 2^-1074. An infinity, field 2047, comes
    // out as the finite value 2^1024.
    return normalise(dst, s, field ? field - 1023 : -1022, F);
}

double ld_toDouble(KXMATH_LONG_DOUBLE x)
{
    const uint64_t s = static_cast<uint64_t>(sign(x)) << 63;
    uint64_t b = s;
    if (!isZero(x)) {
        const int32_t e = exponent(x);
        // Keeps the leading 1 and 52 fraction bits, as many as a double holds.
        const uint64_t sig53 = static_cast<uint64_t>(significand113(x) >> 60);  // rest cut
        if (e > 1023) {
            // Beyond double: truncation leaves the largest double.
            const double largest = s ? -DBL_MAX : DBL_MAX;
            return largest;
        }
        if (e >= -1022) {
            b |= (static_cast<uint64_t>(e + 1023) << 52) | (sig53 & ((uint64_t{1} << 52) - 1));
        } else if (e >= -1074) {
            // A subnormal double stores its leading 1 explicitly, so sig53 goes in unmasked and
            // shifted: by 1 at e = -1023, by 52 at e = -1074, where just the leading 1 is left.
            // Anything smaller becomes a zero with the sign of x.
            b |= sig53 >> (-1022 - e);  // subnormal, truncated
        }
    }
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

uint64_t ld_toUint64(KXMATH_LONG_DOUBLE x)
{
    const int32_t e = exponent(x);
    // A negative exponent means a magnitude below 1, so -0.5 gives 0 without the message for
    // negative numbers.
    if (isZero(x) || e < 0) return 0;
    // Sign first: a large negative number is negative, not too large.
    if (sign(x)) {
        puts("ld_toUint64() error: number is negative");
        return 0;
    }
    if (e > 63) {
        puts("ld_toUint64() error: number does not fit into uint64_t");
        return ~uint64_t{0};
    }
    // significand64 has its leading 1 at bit 63, which stands for 2^e, so shifting by 63 - e puts
    // the units at bit 0 and cuts the fraction. For 5 = 1.25 * 2^2 the shift is 61.
    return significand64(x) >> (63 - e);
}

KXMATH_UINT128* ld_toUint128(KXMATH_UINT128* dst, KXMATH_LONG_DOUBLE x)
{
    const int32_t e = exponent(x);
    u128 v = 0;
    if (!isZero(x) && e >= 0) {
        if (sign(x)) {
            puts("ld_toUint64() error: number is negative");
        } else if (e > 127) {
            puts("ld_toUint128() error: number does not fit into KXMATH_UINT128");
            v = ~u128{0};
        } else {
            v = significand128(x) >> (127 - e);
        }
    }
    store128(dst->w, v);
    return dst;
}

kx_freq* ld_toKxfreq(kx_freq* dst, KXMATH_LONG_DOUBLE x)
{
    KXMATH_LONG_DOUBLE scaled;
    KXMATH_UINT128 v;
    // Scaling by 2^64 first turns 64 fraction bits into integer bits, so the upper half of v is
    // the integer part and the lower half the fraction: 2.5 gives integer 2 and frac 2^63. Values
    // below 2^63 keep the sign bit of integer clear.
    ld_toUint128(&v, *ld_multiplyByPow2(&scaled, x, 64));
    dst->integer = static_cast<int64_t>((uint64_t{v.w[3]} << 32) | v.w[2]);
    dst->frac = (uint64_t{v.w[1]} << 32) | v.w[0];
    return dst;
}

KXMATH_LONG_DOUBLE* ld_invert(KXMATH_LONG_DOUBLE* dst, KXMATH_LONG_DOUBLE x)
{
    *dst = x;
    // Negation, not a reciprocal: just the sign bit changes, for zeros as well.
    dst->w[3] ^= kSignBit;
    return dst;
}

KXMATH_LONG_DOUBLE* ld_multiplyByPow2(KXMATH_LONG_DOUBLE* dst, KXMATH_LONG_DOUBLE x, int32_t n)
{
    if (isZero(x)) return storeZero(dst, sign(x));
    // Only the exponent moves, so no significand bit is lost. Widening to 64 bits first keeps a
    // large n from wrapping the sum past the range check.
    return normalise(dst, sign(x), int64_t{exponent(x)} + n, significand113(x));
}

KXMATH_LONG_DOUBLE* ld_divideByPow2(KXMATH_LONG_DOUBLE* dst, KXMATH_LONG_DOUBLE x, int32_t n)
{
    if (isZero(x)) return storeZero(dst, sign(x));
    return normalise(dst, sign(x), int64_t{exponent(x)} - n, significand113(x));
}

KXMATH_LONG_DOUBLE* ld_add(KXMATH_LONG_DOUBLE* dst, KXMATH_LONG_DOUBLE x, KXMATH_LONG_DOUBLE y)
{
    const bool xz = isZero(x), yz = isZero(y);
    // Two zeros give +0, whatever their signs.
    if (xz && yz) return storeZero(dst, 0);
    if (xz) return *dst = y, dst;
    if (yz) return *dst = x, dst;

    int32_t ex = exponent(x), ey = exponent(y);
    u128 fx = significand113(x), fy = significand113(y);
    // Align to the larger exponent; bits shifted out are dropped.
    if (ex >= ey) {
        const int d = ex - ey;
        // Exponents can differ by far more than 127, and shifting by 128 or more is undefined.
        // From a distance of 113 on, the smaller operand contributes nothing anyway.
        fy = d >= 128 ? 0 : fy >> d;
    } else {
        const int d = ey - ex;
        fx = d >= 128 ? 0 : fx >> d;
        ex = ey;
    }
    const int sx = sign(x), sy = sign(y);
    // Two 113-bit values add up to at most 114 bits, so the sum cannot overflow; normalise takes
    // care of the extra bit.
    if (sx == sy) return normalise(dst, sx, ex, fx + fy);
    if (fx == fy) return storeZero(dst, 0);
    // Subtracting the smaller significand from the larger avoids an unsigned wrap, and the result
    // takes the sign of the larger operand.
    return fx > fy ? normalise(dst, sx, ex, fx - fy) : normalise(dst, sy, ex, fy - fx);
}

KXMATH_LONG_DOUBLE* ld_subtract(KXMATH_LONG_DOUBLE* dst, KXMATH_LONG_DOUBLE x, KXMATH_LONG_DOUBLE y)
{
    KXMATH_LONG_DOUBLE negY;
    return ld_add(dst, x, *ld_invert(&negY, y));
}

KXMATH_LONG_DOUBLE* ld_multiply(KXMATH_LONG_DOUBLE* dst, KXMATH_LONG_DOUBLE x, KXMATH_LONG_DOUBLE y)
{
    const int s = sign(x) ^ sign(y);
    if (isZero(x) || isZero(y)) return storeZero(dst, s);
    // Cut to 64 bits each so that the product fits into 128 bits.
    const uint64_t mx = significand64(x), my = significand64(y);
    const uint32_t wx[2] = {static_cast<uint32_t>(mx), static_cast<uint32_t>(mx >> 32)};
    const uint32_t wy[2] = {static_cast<uint32_t>(my), static_cast<uint32_t>(my >> 32)};
    KXMATH_UINT128 product;
    kxmath_mul_uint64(&product, wx, wy);
    // The product holds 1..4 with its point at bit 126; >> 14 gives the 113-bit form.
    return normalise(dst, s, int64_t{exponent(x)} + exponent(y), load128(product.w) >> 14);
}

KXMATH_LONG_DOUBLE* ld_divide(KXMATH_LONG_DOUBLE* dst, KXMATH_LONG_DOUBLE x, KXMATH_LONG_DOUBLE y)
{
    const int s = sign(x) ^ sign(y);
    // Tested before the divisor, so 0 / 0 gives a signed zero and no message.
    if (isZero(x)) return storeZero(dst, s);
    if (isZero(y)) {
        puts("ld_divide(): division by zero");
        return ld_fromDouble(dst, 1e100);
    }

    // Q = A / B x 2^128, built up from underestimates of about 31 bits each, so
    // the remainder never turns negative.
    const u128 A = significand128(x) >> 1;
    // B has its leading 1 at bit 127 and A at bit 126, so A is below B and the quotient A / B *
    // 2^128 fits into 128 bits.
    const KXMATH_UINT128 B = toUint128(significand128(y));
    // The top 33 bits of B, rounded up. Dividing by slightly too much is what makes each partial
    // quotient an underestimate.
    const uint64_t divisor = (static_cast<uint64_t>(load128(B.w) >> 64) >> 31) + 1;
    u128 Q = 0;
    bool exact = false;
    for (int pass = 0; pass < 11; ++pass) {
        const KXMATH_UINT128 q128 = toUint128(Q);
        KXMATH_UINT256 product;
        kxmath_mul_uint128(&product, &B, &q128);
        // The upper half of B * Q is how much of A the quotient covers so far, and R is what
        // remains. For 1 / 1, A is 2^126 and B is 2^127; the first pass makes Q = 2^127 - 2^96,
        // leaving R = 2^95.
        const u128 R = A - load128(product.w + 4);
        if (R == 0) {
            exact = true;
            break;
        }
        // Shifting R up to bit 127 gives every pass a full 64-bit dividend, however small the
        // remainder has become. The next line undoes k: q stands for R / B * 2^(k + 31), so it
        // needs a shift by 97 - k to reach the scale of Q, to the right once k exceeds 97.
        const int k = 128 - bitLength(R);
        const uint64_t q = static_cast<uint64_t>((R << k) >> 64) / divisor;
        Q += k > 97 ? u128{q >> (k - 97)} : u128{q} << (97 - k);
    }
    // Reached when the passes run out with a remainder left; it shares the message and the 1e100
    // of a zero divisor.
    if (!exact) {
        puts("ld_divide(): division by zero");
        return ld_fromDouble(dst, 1e100);
    }
    // A was halved and Q carries a factor 2^128, so Q >> 15 is the quotient of the significands in
    // the 113-bit form: for 1 / 1, 2^127 becomes 2^112.
    return normalise(dst, s, int64_t{exponent(x)} - exponent(y), Q >> 15);
}

void ld_printd(KXMATH_LONG_DOUBLE x)
{
    // Shows the top 64 significand bits as an integer: 1.0 prints f 9223372036854775808, e 0, s 0.
    // A zero shows the same f, with e -16383.
    printd("ld_printd(): f %llu, e %d, s %d\n", static_cast<unsigned long long>(significand64(x)),
           static_cast<int>(exponent(x)), sign(x));
}
