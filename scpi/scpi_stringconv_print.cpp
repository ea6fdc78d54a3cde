// Typed values to answer text. Every formatter follows one room rule: the text
// must fit the caller's buffer including its terminator, else -400 and length 0.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "scpi/scpi_stringconv.h"
#include "scpi/stringConv_utils.h"

namespace {

// snprintf in the "C" locale with the room rule. A room of 0 or less is never
// written.
[[gnu::format(printf, 4, 5)]] int32_t formatInto(char* buffer, int32_t size, int32_t* len,
                                                 const char* format, ...)
{
    // Stays -1 when there is no buffer or no room, so such a call ends in the error branch below.
    int n = -1;
    if (buffer != nullptr && size > 0) {
        // Held during the formatting so that the decimal separator is a point; a locale with a
        // decimal comma would break up numbers in an answer.
        ScpiCLocaleScope cLocale;
        va_list args;
        va_start(args, format);
        n = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
        va_end(args);
    }
    // n does not count the terminator, hence the strict comparison: with size 5, "1234" fits and
    // "12345" fails. In the failing case the buffer still holds the cut text "1234", so callers
    // must go by the result or the length.
    if (n >= 0 && n < size) {
        if (len != nullptr) *len = n;
        return 0;
    }
    if (len != nullptr) *len = 0;
    return SCPI_ERR_QUERY;
}

// Only bit 0 is tested. Flags 0 and SCPI_FMT_EXP both give the exponent form, and bit 0 wins when
// both bits are set.
const char* doubleFormat(int32_t flags) { return (flags & SCPI_FMT_FIXED) != 0 ? "%.9lf" : "%lE"; }

}  // namespace

int32_t scpi_buffer2str(const char* text, char* buffer, int32_t size, int32_t* len)
{
    return formatInto(buffer, size, len, "%s", text != nullptr ? text : "");
}

int32_t scpi_chararray2str(const char* text, char* buffer, int32_t size, int32_t* len)
{
    return formatInto(buffer, size, len, "\"%s\"", text != nullptr ? text : "");
}

// The number is printed unchanged, not reduced to 0 or 1: a value of 2 gives "2".
int32_t scpi_bool2str(int value, char* buffer, int32_t size, int32_t* len)
{
    return formatInto(buffer, size, len, "%d", value);
}

int32_t scpi_int2str(int32_t value, char* buffer, int32_t size, int32_t* len)
{
    return formatInto(buffer, size, len, "%d", value);
}

int32_t scpi_uint2str(uint32_t value, char* buffer, int32_t size, int32_t* len)
{
    return formatInto(buffer, size, len, "%u", value);
}

int32_t scpi_ulint2str(uint64_t value, char* buffer, int32_t size, int32_t* len)
{
    // uint64_t may be unsigned long on the platform, while %llu requires unsigned long long.
    return formatInto(buffer, size, len, "%llu", static_cast<unsigned long long>(value));
}

// 1.5 gives "1.500000000" with SCPI_FMT_FIXED, needing a room of 12, and "1.500000E+00" without
// it, needing 13. The fixed form grows with the magnitude, so a huge value can need hundreds of
// characters.
int32_t scpi_double2strf(double value, char* buffer, int32_t size, int32_t* len, int32_t flags)
{
    return formatInto(buffer, size, len, doubleFormat(flags), value);
}

int32_t scpi_double2str(double value, char* buffer, int32_t size, int32_t* len)
{
    return scpi_double2strf(value, buffer, size, len, SCPI_FMT_FIXED);
}

int32_t scpi_float2str(float value, char* buffer, int32_t size, int32_t* len)
{
    // Widening exposes the float's own rounding: 0.1f prints as "0.100000001".
    return scpi_double2str(static_cast<double>(value), buffer, size, len);
}

int32_t scpi_doubleArray2strf(int32_t count, const double* values, char* buffer, int32_t size,
                              int32_t* len, int32_t flags)
{
    // An empty list is a valid, empty answer as long as there is room for the terminator.
    if (count <= 0 || values == nullptr) {
        if (len != nullptr) *len = 0;
        if (buffer == nullptr || size <= 0) return SCPI_ERR_QUERY;
        buffer[0] = '\0';
        return 0;
    }
    int32_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        int32_t n = 0;
        // Each piece starts on the terminator of the one before. A piece that fitted left at least
        // that one byte, so size - total stays positive. Two values 1 and 2 in fixed form take 11
        // + 2 + 11 characters and need a room of 25.
        if (scpi_double2strf(values[i], buffer + total, size - total, &n, flags) != 0) {
            // Items already written remain in the buffer, but length 0 marks the whole answer as
            // failed.
            if (len != nullptr) *len = 0;
            return SCPI_ERR_QUERY;
        }
        total += n;
        if (i + 1 < count) {
            if (formatInto(buffer + total, size - total, &n, ", ") != 0) {
                if (len != nullptr) *len = 0;
                return SCPI_ERR_QUERY;
            }
            total += n;
        }
    }
    if (len != nullptr) *len = total;
    return 0;
}

int32_t scpi_kx_angle2strf(const kx_angle* value, char* buffer, int32_t size, int32_t* len,
                           int32_t flags)
{
    // A null angle is an error and leaves the buffer untouched, whereas a null time or level
    // prints as zero.
    if (value == nullptr) {
        if (len != nullptr) *len = 0;
        return SCPI_ERR_QUERY;
    }
    return scpi_double2strf(*value, buffer, size, len, flags);
}

int32_t scpi_kx_angle2str(const kx_angle* value, char* buffer, int32_t size, int32_t* len)
{
    return scpi_kx_angle2strf(value, buffer, size, len, SCPI_FMT_FIXED);
}

int32_t scpi_kx_time2strf(const kx_time* value, char* buffer, int32_t size, int32_t* len,
                          int32_t flags)
{
    if (value == nullptr) return formatInto(buffer, size, len, "0.0");
    return scpi_double2strf(*value, buffer, size, len, flags);
}

int32_t scpi_kx_time2str(const kx_time* value, char* buffer, int32_t size, int32_t* len)
{
    // Times default to the exponent form, unlike angles: 0.001 prints as "1.000000E-03", which
    // keeps digits of very short times that nine decimals would lose.
    return scpi_kx_time2strf(value, buffer, size, len, SCPI_FMT_EXP);
}

int32_t scpi_kx_pow2strf(const kx_pow* value, char* buffer, int32_t size, int32_t* len,
                         int32_t flags)
{
    if (value == nullptr) return formatInto(buffer, size, len, "0");
    // Starts as the stored level, which is what gets printed when SCPI_FMT_POW_DBM skips the
    // conversion to the user's unit.
    float v = *value;
    // Out of range prints as it comes (inf): the answer still shows the level.
    if ((flags & SCPI_FMT_POW_DBM) == 0) scpi_kx_pow_unit_dev2user(value, &v);
    const double d = v;
    if ((flags & SCPI_FMT_POW_2DEC) != 0) return formatInto(buffer, size, len, "%.2f", d);
    return formatInto(buffer, size, len, "%f", d);
}

int32_t scpi_kx_pow2str(const kx_pow* value, char* buffer, int32_t size, int32_t* len)
{
    // scpi_kx_pow2strf does not test SCPI_FMT_FIXED, so this means the user power unit with the
    // six decimals of "%f".
    return scpi_kx_pow2strf(value, buffer, size, len, SCPI_FMT_FIXED);
}

// The value is integer + frac / 2^64, with the fraction counting upwards even for negative
// numbers: -2.75 is stored as integer -3 and frac 2^62. The sign is therefore split off before any
// digits are made.
int32_t scpi_kx_freq2str(const kx_freq* value, char* buffer, int32_t size, int32_t* len)
{
    if (value == nullptr || buffer == nullptr) return SCPI_ERR_QUERY;
    // Magnitude as unsigned halves, so the most negative value prints too.
    auto integer = static_cast<uint64_t>(value->integer);
    uint64_t frac = value->frac;
    const bool negative = value->integer < 0;
    if (negative) {
        // Without a fraction the magnitude is the plain negation. Otherwise one is borrowed from
        // the integer: -3 with frac 2^62 becomes 2 and 3 * 2^62, which is 2.75.
        if (frac == 0) {
            integer = 0 - integer;
        } else {
            integer = 0 - integer - 1;
            frac = 0 - frac;
        }
    }
    // 20 decimal digits of the fraction, truncated: each x10 carries one digit out.
    char digits[21];
    // With frac 2^62, a quarter, the first product is 2.5 * 2^64: digit 2 goes out and half
    // remains, which gives 5 and then zeros.
    for (int i = 0; i < 20; ++i) {
        const unsigned __int128 product = static_cast<unsigned __int128>(frac) * 10u;
        digits[i] = static_cast<char>('0' + static_cast<unsigned>(product >> 64));
        frac = static_cast<uint64_t>(product);
    }
    // Put together by hand, as "%s%llu.%s" would: FREQ? is among the queries
    // sent most, and the formatter cost more than the rest of its round.
    char text[48];
    char* p = text;
    if (negative) *p++ = '-';
    char reversed[20];
    int k = 0;
    // Digits come out lowest first and are turned round below. The loop runs at least once, so an
    // integer part of 0 still prints "0".
    do {
        reversed[k++] = static_cast<char>('0' + integer % 10);
        integer /= 10;
    } while (integer != 0);
    while (k > 0) *p++ = reversed[--k];
    *p++ = '.';
    // digits carries no terminator, so exactly 20 characters are copied.
    std::memcpy(p, digits, 20);
    p += 20;
    const auto n = static_cast<int32_t>(p - text);
    // Has to come before the cut: size - 1 would be negative and turn into a huge copy length.
    if (size <= 0) {
        if (len != nullptr) *len = 0;
        return SCPI_ERR_QUERY;
    }
    // What does not fit is cut, as the formatter cuts it.
    const int32_t kept = std::min(n, size - 1);
    std::memcpy(buffer, text, static_cast<std::size_t>(kept));
    buffer[kept] = '\0';
    // With size 10, -2.75 leaves "-2.750000" in the buffer but still reports the error with length
    // 0.
    if (n < size) {
        if (len != nullptr) *len = n;
        return 0;
    }
    if (len != nullptr) *len = 0;
    return SCPI_ERR_QUERY;
}
