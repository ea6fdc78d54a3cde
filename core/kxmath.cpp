/*
 * Does 128- and 256-bit unsigned arithmetic on arrays of 32-bit words, along with conversions,
 * approximations and small numeric helpers. Most 128-bit functions load their operands into the
 * compiler's native 128-bit integer, compute there and store the words back. The 256-bit sum works
 * on four 64-bit lanes with an explicit carry, and both the 128 x 128 product and the 256-bit
 * negation are built on it. No state survives a call, so the functions can be used in any order.
 */
#include "core/kxmath.h"

#include <cmath>

namespace {

using u128 = unsigned __int128;

u128 load128(const KXMATH_UINT128* v)
{
    // Starts at word 3, so each shift by 32 makes room for the next lower word: {5, 1, 0, 0}
    // becomes 2^32 + 5.
    u128 r = 0;
    for (int i = 3; i >= 0; --i)
        r = (r << 32) | v->w[i];
    return r;
}

void store128(KXMATH_UINT128* dst, u128 v)
{
    for (int i = 0; i < 4; ++i) {
        dst->w[i] = static_cast<uint32_t>(v);
        v >>= 32;
    }
}

uint64_t lane64(const uint32_t* w, int lane)
{
    // Lane n covers words 2n and 2n + 1, low word first. The cast precedes the shift because a
    // 32-bit value cannot be shifted by 32.
    return (static_cast<uint64_t>(w[2 * lane + 1]) << 32) | w[2 * lane];
}

void setLane64(uint32_t* w, int lane, uint64_t v)
{
    w[2 * lane] = static_cast<uint32_t>(v);
    w[2 * lane + 1] = static_cast<uint32_t>(v >> 32);
}

// Places a 128-bit value at 64-bit lane `lane` of an otherwise zero 256-bit number.
KXMATH_UINT256 placed(u128 v, int lane)
{
    // The cleared words let the result be added to other placed values without disturbing their
    // lanes. lane may be 0 to 2, since lane + 1 must still be one of the four lanes.
    KXMATH_UINT256 r{};
    setLane64(r.w, lane, static_cast<uint64_t>(v));
    setLane64(r.w, lane + 1, static_cast<uint64_t>(v >> 64));
    return r;
}

}  // namespace

void kxmath_add_uint128(KXMATH_UINT128* dst, const KXMATH_UINT128* a, const KXMATH_UINT128* b)
{
    store128(dst, load128(a) + load128(b));
}

void kxmath_negate_uint128(KXMATH_UINT128* dst, const KXMATH_UINT128* src)
{
    // Two's complement: inverting and adding 1 gives 2^128 - x. Zero maps to itself because the
    // carry falls out at the top.
    store128(dst, ~load128(src) + 1);
}

void kxmath_sub_uint128(KXMATH_UINT128* dst, const KXMATH_UINT128* a, const KXMATH_UINT128* b)
{
    store128(dst, load128(a) - load128(b));
}

int kxmath_compare_uint128(const KXMATH_UINT128* a, const KXMATH_UINT128* b)
{
    // The highest differing word decides, so the scan must run from word 3 downwards.
    for (int i = 3; i >= 0; --i) {
        if (a->w[i] != b->w[i])
            return a->w[i] > b->w[i] ? 1 : -1;
    }
    return 0;
}

void kxmath_shiftRight_uint128(KXMATH_UINT128* value, unsigned bits)
{
    // A built-in shift by the full width or more is undefined, hence the explicit 0 from 128 bits
    // on.
    store128(value, bits >= 128 ? 0 : load128(value) >> bits);
}

void kxmath_shiftLeft_uint128(KXMATH_UINT128* value, unsigned bits)
{
    store128(value, bits >= 128 ? 0 : load128(value) << bits);
}

void kxmath_mul_uint64(KXMATH_UINT128* dst, const uint32_t* x, const uint32_t* y)
{
    // Widening one factor first keeps the upper 64 bits, which a plain uint64_t product would
    // drop.
    store128(dst, static_cast<u128>(lane64(x, 0)) * lane64(y, 0));
}

void kxmath_mul_uint128(KXMATH_UINT256* dst, const KXMATH_UINT128* x, const KXMATH_UINT128* y)
{
    // With x = xh * 2^64 + xl and y split alike, the product is four partial products: xl * yl at
    // lane 0, the two cross products at lane 1 and xh * yh at lane 2. The cross products are added
    // one at a time in 256 bits, since their sum can exceed 128 bits.
    const uint64_t xl = lane64(x->w, 0), xh = lane64(x->w, 1);
    const uint64_t yl = lane64(y->w, 0), yh = lane64(y->w, 1);
    KXMATH_UINT256 sum = placed(static_cast<u128>(xl) * yl, 0);
    KXMATH_UINT256 part = placed(static_cast<u128>(xh) * yl, 1);
    kxmath_add_uint256(&sum, &sum, &part);
    part = placed(static_cast<u128>(xl) * yh, 1);
    kxmath_add_uint256(&sum, &sum, &part);
    part = placed(static_cast<u128>(xh) * yh, 2);
    kxmath_add_uint256(dst, &sum, &part);
}

KXMATH_UINT256* kxmath_add_uint256(KXMATH_UINT256* dst, const KXMATH_UINT256* a, const KXMATH_UINT256* b)
{
    unsigned carry = 0;
    for (int lane = 0; lane < 4; ++lane) {
        // Bit 64 of this sum is the carry, 0 or 1. Both source lanes are read before the
        // destination lane is written, which is what permits dst to be a or b. The carry out of
        // the last lane is dropped.
        const u128 s = static_cast<u128>(lane64(a->w, lane)) + lane64(b->w, lane) + carry;
        setLane64(dst->w, lane, static_cast<uint64_t>(s));
        carry = static_cast<unsigned>(s >> 64);
    }
    return dst;
}

void kxmath_negate_uint256(KXMATH_UINT256* dst, const KXMATH_UINT256* src)
{
    KXMATH_UINT256 inv;
    for (int i = 0; i < 8; ++i)
        inv.w[i] = ~src->w[i];
    const KXMATH_UINT256 one{{1, 0, 0, 0, 0, 0, 0, 0}};
    kxmath_add_uint256(dst, &inv, &one);
}

uint32_t* kxmath_double2FixedPointU32U32(uint32_t* dst, double x)
{
    if (!(x > 0.0)) {  // also NaN
        dst[0] = 0;
        dst[1] = 0;
    } else if (x >= 4294967296.0) {
        // Outside the format; saturate rather than convert out of range.
        dst[0] = UINT32_MAX;
        dst[1] = UINT32_MAX;
    } else {
        // For 2.75 this stores 2 and 0.75 * 2^32 = 0xC0000000.
        const uint32_t ip = static_cast<uint32_t>(x);
        dst[0] = ip;
        // x - ip is exact and below 1, so the scaled fraction stays below 2^32.
        dst[1] = static_cast<uint32_t>((x - ip) * 4294967296.0);
    }
    return dst;
}

void kxmath_rationalApproximation(double x, uint32_t limit, uint32_t* num, uint32_t* den)
{
    const double ax = std::fabs(x);
    // Lower bound c/d, upper bound e/f, mediant a/b; 64-bit so a + e cannot wrap.
    uint64_t c = 0, d = 1, e = 1, f = 0, a = 1, b = 1;
    // Each step replaces one bound by the mediant and forms the next one. For x = 0.75 and limit
    // 10 the mediants are 1/1, 1/2, 2/3, 3/4, 5/7; then 8/11 reaches the limit and the loop ends.
    // An exact hit such as 3/4 becomes the upper bound.
    while (a < limit && b < limit) {
        if (static_cast<double>(b) * ax > static_cast<double>(a)) {
            c = a;
            d = b;
            a += e;
            b += f;
        } else {
            e = a;
            f = b;
            a += c;
            b += d;
        }
    }
    uint64_t n = c, m = d;
    // f is still 0 when no mediant reached x, so the upper bound is the infinite 1/0 and only the
    // lower one is usable: x = 20 with limit 10 gives 9/1. Otherwise the nearer bound wins, and a
    // tie goes to the lower.
    if (f != 0) {
        const double lower = std::fabs(ax - static_cast<double>(c) / static_cast<double>(d));
        const double upper = std::fabs(ax - static_cast<double>(e) / static_cast<double>(f));
        if (lower > upper) {
            n = e;
            m = f;
        }
    }
    const uint32_t n32 = static_cast<uint32_t>(n);
    *num = x < 0 ? 0u - n32 : n32;
    *den = static_cast<uint32_t>(m);
}

void kxmath_distributeValue2(uint32_t value, uint32_t threshold, uint32_t max, uint32_t* first,
                             uint32_t* second)
{
    // The first stage takes everything below threshold, after which both rise together until the
    // first reaches max. With threshold 10 and max 31, value 21 splits into 15 + 6 and value 52
    // into 31 + 21; above 62 both stay at 31. In the middle range the two roundings complement
    // each other, so the parts add up to value exactly.
    if (value < threshold) {
        *first = value;
        *second = 0;
    } else if (value >= 2 * max - threshold) {
        *first = max;
        *second = value <= 2 * max ? value - max : max;
    } else {
        *first = (value + threshold) >> 1;
        *second = (value + 1 - threshold) >> 1;
    }
}

uint64_t kxmath_gcd(uint64_t a, uint64_t b)
{
    // k collects the factors of 2 common to both numbers; a 2 in only one of them is discarded.
    // For 12 and 18: 6 and 9 with k = 2, then 3 and 9, then 3 and 3, giving 2 * 3 = 6.
    uint64_t k = 1;
    for (;;) {
        if (a == 0)
            return k * b;
        if (b == 0 || a == b)
            return k * a;
        const bool aEven = (a & 1) == 0, bEven = (b & 1) == 0;
        if (aEven && bEven) {
            a >>= 1;
            b >>= 1;
            k <<= 1;
        } else if (aEven) {
            a >>= 1;
        } else if (bEven) {
            b >>= 1;
        } else {
            uint64_t& larger = a > b ? a : b;
            const uint64_t smaller = a > b ? b : a;
            if (((larger - smaller) & 3) == 0)
                larger = (larger - smaller) / 4;
            else
                larger = (a + b) / 4;
        }
    }
}

int kxmath_min(int a, int b) { return b < a ? b : a; }
int kxmath_max(int a, int b) { return b >= a ? b : a; }
// A comparison with NaN is false, so this and the three functions below return b when either
// argument is NaN.
float kxmath_minf(float a, float b) { return a < b ? a : b; }
float kxmath_maxf(float a, float b) { return a > b ? a : b; }
double kxmath_mind(double a, double b) { return a < b ? a : b; }
double kxmath_maxd(double a, double b) { return a > b ? a : b; }
int kxmath_signum(int x) { return (x > 0) - (x < 0); }

int kxmath_abs(int x)
{
    // Through unsigned, so the most negative value maps to itself without overflow.
    const uint32_t u = static_cast<uint32_t>(x);
    return static_cast<int>(x < 0 ? 0u - u : u);
}

int kxmath_pow(int base, int n)
{
    if (n == 0)
        return 1;
    if (n < 0)
        return base;
    uint32_t r = static_cast<uint32_t>(base);  // wraps like the 32-bit product
    for (int i = 1; i < n; ++i)
        r *= static_cast<uint32_t>(base);
    return static_cast<int>(r);
}

int kxmath_integerLog2(uint32_t x)
{
    // Counts the shifts until 1 remains, so the result is rounded down: 1000 gives 9. Both 0 and 1
    // give 0.
    int n = 0;
    while (x > 1) {
        x >>= 1;
        ++n;
    }
    return n;
}

uint32_t kxmath_bin2gray(uint32_t x) { return x ^ (x >> 1); }

uint32_t kxmath_gray2bin(uint32_t x)
{
    // Each binary bit is the XOR of all Gray bits at or above it. Halving the shift distance
    // gathers them in five steps instead of 31; Gray 7 becomes 6 after the shift by 2 and 5 after
    // the shift by 1.
    x ^= x >> 16;
    x ^= x >> 8;
    x ^= x >> 4;
    x ^= x >> 2;
    x ^= x >> 1;
    return x;
}

uint32_t kxmath_roundToPow2(uint32_t a)
{
    if (a == 0)
        return 1;
    // 64-bit test so the doubling stops at 2^31 instead of wrapping to 0 and
    // looping forever for values of 3 x 2^29 and above.
    uint64_t r = 2;
    // Doubles while a is at least 1.5 * r, the midpoint between r and 2r, so a midpoint rounds up:
    // 5 gives 4, 6 gives 8.
    while (r < (1ull << 31) && r * 3 / 2 <= a)
        r <<= 1;
    return static_cast<uint32_t>(r);
}

double kxmath_sqrt(double x)
{
    if (!(x > 0.0))
        return 0.0;
    // Newton's iteration with a fixed number of steps, starting at x itself: for x = 4 it runs 4,
    // 2.5, 2.05, 2.0006 and so on.
    double y = x;
    for (int i = 0; i < 8; ++i)
        y = (y * y + x) / (2 * y);
    return y;
}

// The factor is 1 / ln 2, turning the natural logarithm into base 2.
double kxmath_log2(double x) { return std::log(x) * 1.4426950408889634; }
double kxmath_degree2rad(double d) { return (d + d) * M_PI / 360.0; }
double kxmath_rad2degree(double r) { return r * 360.0 / (2 * M_PI); }
