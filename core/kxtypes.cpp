/*
 * Does exact frequency arithmetic by joining the two halves of a kx_freq into one 128-bit integer,
 * working on that and splitting it again. Sources are read before the destination is written,
 * which is what lets both be the same object. Conversions from floating point go through a range
 * check and a floor, so that the fraction stays non-negative. Levels are plain float arithmetic,
 * and the array helpers work in place on the caller's storage and count.
 */
#include "core/kxtypes.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/kxdebug.h"
#include "core/kxmath.h"
#include "scpi/scpi_stringconv.h"

namespace {

using u128 = unsigned __int128;
using s128 = __int128;

constexpr double kTwoPow64 = 18446744073709551616.0;

// Unsigned, so that sums, differences and products wrap instead of overflowing; code that needs
// the sign casts to s128 or looks at the integer half.
u128 toU128(const kx_freq* v)
{
    return (static_cast<u128>(static_cast<uint64_t>(v->integer)) << 64) | v->frac;
}

void fromU128(kx_freq* dst, u128 v)
{
    dst->integer = static_cast<int64_t>(static_cast<uint64_t>(v >> 64));
    dst->frac = static_cast<uint64_t>(v);
}

bool sameValue(const kx_freq& a, const kx_freq& b)
{
    return a.integer == b.integer && a.frac == b.frac;
}

// Integer part from the floor, fraction from the scaled difference. Just below
// a whole number the difference can round to 1, which scales to 2^64 and does
// not fit the fraction: that value is the next whole number.
void fromFloorAndScaled(kx_freq* dst, double floorValue, double scaledFraction)
{
    int64_t integer = static_cast<int64_t>(floorValue);
    uint64_t frac;
    // For -1e-20 the floor is -1 and the difference rounds to 1, so the result is {0, 0}.
    // Converting 2^64 to uint64_t would be undefined.
    if (scaledFraction >= kTwoPow64) {
        frac = 0;
        integer = static_cast<int64_t>(static_cast<uint64_t>(integer) + 1);
    } else {
        frac = static_cast<uint64_t>(scaledFraction);
    }
    dst->integer = integer;
    dst->frac = frac;
}

}  // namespace

int kxfreqNegative(const kx_freq* value)
{
    // The integer half alone decides, because the fraction only adds: -0.25 is {-1, 0.75 * 2^64}.
    return value->integer < 0 ? 1 : 0;
}

void kxfreqInvert(kx_freq* dst, const kx_freq* src)
{
    // The borrow crosses both halves: 1.5, {1, 2^63}, becomes {-2, 2^63}. The lowest value,
    // {INT64_MIN, 0}, maps to itself.
    fromU128(dst, 0 - toU128(src));
}

void kxfreqAdd(kx_freq* dst, const kx_freq* a, const kx_freq* b)
{
    fromU128(dst, toU128(a) + toU128(b));
}

void kxfreqSubtract(kx_freq* dst, const kx_freq* a, const kx_freq* b)
{
    fromU128(dst, toU128(a) - toU128(b));
}

void kxfreqMidpoint(kx_freq* dst, const kx_freq* a, const kx_freq* b)
{
    const s128 x = static_cast<s128>(toU128(a));
    const s128 y = static_cast<s128>(toU128(b));
    // Halving before adding avoids the 129-bit sum; the last term restores the unit lost when both
    // are odd. In lowest units, 3 and 5 give 1 + 2 + 1 = 4, while 3 and 4 give 1 + 2 + 0 = 3.
    fromU128(dst, static_cast<u128>((x >> 1) + (y >> 1) + (x & y & 1)));
}

void kxfreqMultiplyByInt32(kx_freq* dst, const kx_freq* src, uint32_t factor)
{
    fromU128(dst, toU128(src) * factor);
}

void kxfreqMultiplyByUint32_ov(kx_freq* dst, const kx_freq* src, uint32_t factor, uint32_t* overflow)
{
    // The halves are multiplied separately because the full product needs up to 160 bits. For 1.5
    // * 3 the fraction product is 3 * 2^63, which carries 1 and leaves 2^63, so high is 3 + 1 and
    // the result 4.5. A negative source counts as a large unsigned number: -1 Hz times 2 reports
    // an overflow of 1.
    const u128 low = static_cast<u128>(src->frac) * factor;
    const u128 high = static_cast<u128>(static_cast<uint64_t>(src->integer)) * factor + (low >> 64);
    if (overflow != nullptr)
        *overflow = static_cast<uint32_t>(high >> 64);
    dst->integer = static_cast<int64_t>(static_cast<uint64_t>(high));
    dst->frac = static_cast<uint64_t>(low);
}

void kxfreqMultiplyByFixedPointU32U32(kx_freq* dst, const kx_freq* src, const uint32_t* fixedPoint)
{
    const u128 v = toU128(src);
    // Arithmetic shift: the lowest 32 fraction bits take no part in the fractional product.
    const u128 shifted = static_cast<u128>(static_cast<s128>(v) >> 32);
    // Whole and fractional parts of the factor are applied separately: 10 Hz times {2, 2^31} is 20
    // + 5 = 25 Hz.
    fromU128(dst, v * fixedPoint[0] + shifted * fixedPoint[1]);
}

void kxfreqMultiplyByDouble(kx_freq* dst, const kx_freq* src, const double* factor)
{
    uint32_t fp[2];
    kxmath_double2FixedPointU32U32(fp, *factor);
    kxfreqMultiplyByFixedPointU32U32(dst, src, fp);
}

void kxfreqDivideByInt32(kx_freq* dst, const kx_freq* src, int32_t divisor)
{
    if (divisor <= 0) {
        // Caller error; leave a defined value instead of dividing by zero.
        dst->integer = 0;
        dst->frac = 0;
        return;
    }
    // Unsigned division would misread a negative two's-complement value, so the magnitude is
    // divided and the sign restored afterwards. This rounds toward zero: -3 lowest units divided
    // by 2 give -1, where kxfreqShiftRight by one bit gives -2.
    const bool negative = src->integer < 0;
    u128 magnitude = toU128(src);
    if (negative)
        magnitude = 0 - magnitude;
    // Truncating 128-bit division, the same as the long division in 32-bit steps.
    u128 q = magnitude / static_cast<uint32_t>(divisor);
    if (negative)
        q = 0 - q;
    fromU128(dst, q);
}

void kxfreqShiftRight(kx_freq* value, unsigned bits)
{
    const s128 v = static_cast<s128>(toU128(value));
    // Shifting by the full width or more is undefined, so the count stops at 127, which already
    // leaves just the sign: 0, or -1 lowest unit.
    fromU128(value, static_cast<u128>(v >> (bits < 127 ? bits : 127)));
}

void kxfreqShiftLeft(kx_freq* value, unsigned bits)
{
    fromU128(value, bits >= 128 ? 0 : toU128(value) << bits);
}

int kxfreqCompare(const kx_freq* a, const kx_freq* b)
{
    // The fraction counts upward for negative values too, so this order holds for them: -1.5 is
    // {-2, 2^63} and -1.25 is {-2, 3 * 2^62}, the larger.
    if (a->integer != b->integer)
        return a->integer > b->integer ? 1 : -1;
    if (a->frac != b->frac)
        return a->frac > b->frac ? 1 : -1;
    return 0;
}

kx_freq* kxfreqLimitInt(kx_freq* value, int64_t min, int64_t max)
{
    // An integer part equal to min needs no test, since a fraction can only lift the value above
    // it. At max the same fraction puts the value out of range, so with max 10 even {10, 1}
    // becomes {10, 0}.
    if (value->integer < min) {
        value->integer = min;
        value->frac = 0;
    } else if (value->integer > max || (value->integer == max && value->frac != 0)) {
        value->integer = max;
        value->frac = 0;
    }
    return value;
}

double kxfreq2double(const kx_freq* value, double* out)
{
    // A double keeps 53 significant bits, so near 6 GHz the result is good to steps of 2^-20 Hz;
    // compare exact values with kxfreqCompare instead.
    const double d = static_cast<double>(value->integer) + static_cast<double>(value->frac) / kTwoPow64;
    if (out != nullptr)
        *out = d;
    return d;
}

float kxfreq2float(const kx_freq* value, float* out)
{
    // Each half is rounded to float before the sum and the sum is rounded again, so the last bit
    // can differ from a single rounding of the exact value.
    const double integer = static_cast<float>(value->integer);
    const double frac = static_cast<float>(value->frac);
    const float f = static_cast<float>(integer + frac / kTwoPow64);
    if (out != nullptr)
        *out = f;
    return f;
}

// Beyond the integer range (and for NaN) the plain conversion is undefined:
// saturate instead, NaN gives 0.
static bool outOfRange(double v, kx_freq* dst)
{
    // NaN compares false with both limits and would otherwise pass as in range. The lower limit,
    // -2^63, is itself representable and is let through.
    if (std::isnan(v)) {
        *dst = kx_freq{0, 0};
    } else if (v >= 9223372036854775808.0) {
        *dst = kx_freq{INT64_MAX, UINT64_MAX};
    } else if (v < -9223372036854775808.0) {
        *dst = kx_freq{INT64_MIN, 0};
    } else {
        return false;
    }
    return true;
}

void double2kxfreq(const double* value, kx_freq* dst)
{
    if (outOfRange(*value, dst))
        return;
    // Floor rather than truncation keeps the fraction non-negative: -1.5 gives -2 and 0.5, stored
    // as {-2, 2^63}.
    const double fl = std::floor(*value);
    fromFloorAndScaled(dst, fl, (*value - fl) * kTwoPow64);
}

void float2kxfreq(const float* value, kx_freq* dst)
{
    if (outOfRange(*value, dst))
        return;
    const float fl = std::floor(*value);
    // Taken in float, so a tiny negative input such as -1e-9 gives exactly 1 here, which
    // fromFloorAndScaled turns into the next whole number, 0.
    const float diff = *value - fl;
    fromFloorAndScaled(dst, fl, static_cast<double>(diff) * kTwoPow64);
}

kx_pow kxpowMultiplyByInt32(kx_pow* dst, const kx_pow* src, int32_t factor)
{
    return *dst = *src * static_cast<float>(factor);
}

kx_pow kxpowMultiplyByUint32(kx_pow* dst, const kx_pow* src, uint32_t factor)
{
    return *dst = *src * static_cast<float>(factor);
}

kx_pow kxpowDivideByInt32(kx_pow* dst, const kx_pow* src, int32_t divisor)
{
    return *dst = *src / static_cast<float>(divisor);
}

kx_pow kxpowAdd(kx_pow* dst, const kx_pow* a, const kx_pow* b)
{
    return *dst = *a + *b;
}

kx_pow kxpowSubtract(kx_pow* dst, const kx_pow* a, const kx_pow* b)
{
    return *dst = *a - *b;
}

// If either level is NaN both comparisons fail and the result is 0, as for equal levels.
int kxpowCompare(const kx_pow* a, const kx_pow* b)
{
    if (*a > *b)
        return 1;
    if (*a < *b)
        return -1;
    return 0;
}

void kxfreqSortArrayAscending(kx_freq* array, uint32_t count)
{
    if (count < 2)
        return;
    bool swapped;
    do {
        swapped = false;
        for (uint32_t i = 0; i + 1 < count; ++i) {
            // Strictly greater: swapping equal neighbours would set swapped on every pass and the
            // loop would never end.
            if (kxfreqCompare(&array[i], &array[i + 1]) > 0) {
                const kx_freq t = array[i];
                array[i] = array[i + 1];
                array[i + 1] = t;
                swapped = true;
            }
        }
    } while (swapped);
}

// Removes repeats of equal values, not numeric multiples: 10 and 20 Hz both stay. The first
// occurrence keeps its place and the array need not be sorted, so {5, 7, 5, 5} becomes {5, 7} with
// a new count of 2.
void kxfreqSkipArrayMultiples(kx_freq* array, uint32_t count, uint32_t* newCount)
{
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t j = i + 1;
        while (j < count) {
            if (sameValue(array[i], array[j])) {
                for (uint32_t k = j; k + 1 < count; ++k)
                    array[k] = array[k + 1];
                --count;  // compare the value that moved into j next
            } else {
                ++j;
            }
        }
    }
    *newCount = count;
}

int kxfreqAppend(kx_freq* array, uint32_t capacity, uint32_t* count, const kx_freq* value)
{
    // One entry always stays free: a capacity of 8 takes 7 values. The test comes before the zero
    // check, so a full array gives -321 even for a zero that would be skipped. The wider type
    // keeps the addition from wrapping.
    if (static_cast<uint64_t>(*count) + 1 >= capacity)
        return -321;
    if (value->integer == 0 && value->frac == 0)
        return 0;
    array[*count] = *value;
    ++*count;
    return 0;
}

int kxfreqArrayAppend(kx_freq* array, uint32_t capacity, uint32_t* count, const kx_freq* value)
{
    // Anything below 1 Hz is skipped, 0.5 Hz and negative values included, and the return value
    // then only tells whether there is room. Unlike kxfreqAppend, this one fills the array to its
    // last entry.
    if (value->integer <= 0)
        return *count < capacity ? 0 : -321;
    if (*count >= capacity)
        return -321;
    array[*count] = *value;
    ++*count;
    return 0;
}

void kxfreqPrint(const kx_freq* value)
{
    // The same exact text the command engine answers with.
    char text[100] = "";
    int32_t len = 0;
    scpi_kx_freq2str(value, text, sizeof text, &len);
    printd("%s\n", text);
}

int ipv4ToString(char* buffer, uint32_t address)
{
    // Four fields of up to three digits, three dots and the terminator make exactly 16 bytes.
    std::snprintf(buffer, 16, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                  address & 0xFF);
    return 0;
}

int stringToIpv4(uint32_t* address, const char* text)
{
    uint32_t result = 0;
    const char* p = text;
    for (int field = 0; field < 4; ++field) {
        // strtoul alone would also take blanks and a sign before the digits.
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return -224;
        char* end = nullptr;
        // strtoul sets errno on overflow but does not clear it on success, so an old ERANGE would
        // reject a good field.
        errno = 0;
        // Base 10 is fixed, so a field with leading zeros such as 010 reads as 10, not as octal.
        const unsigned long v = std::strtoul(p, &end, 10);
        if (end == p || errno == ERANGE || v > 255)
            return -224;
        // The last field must end the string, so trailing blanks or a fifth field are refused. The
        // caller's address is written only after all four fields pass.
        if (field < 3 ? *end != '.' : *end != '\0')
            return -224;
        result = (result << 8) | static_cast<uint32_t>(v);
        // Skips the dot. After the fourth field this points past the terminator, but the loop ends
        // before it is read.
        p = end + 1;
    }
    *address = result;
    return 0;
}
