/*
 * Turns decimal text into fixed-point digits, frequencies, integers, doubles, times, ratios,
 * angles, booleans and strings, then values back into text, and compares results and status codes
 * with exact expectations. Many tests walk a table of cases, and small helpers copy the text into
 * a writable string because the parsers take a char pointer. Targets are preset before a failing
 * parse to show that they were not written. Frequencies also go from value to text and back with
 * seeded random numbers, and the last test repeats a sample under a decimal-comma locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "scpi/scpi_isparam.h"
#include "scpi/scpi_stringconv.h"
#include "scpi/stringConv_utils.h"
#include "support/kx_test_root.h"

namespace {

// Half of 2^64. A fraction counts steps of 2^-64 Hz, so this is 0.5 Hz.
constexpr uint64_t kHalf = 1ull << 63;

struct Freq {
    int32_t status;
    kx_freq value;
};

Freq freq(const std::string& text)
{
    std::string t = text;
    // 111 and 222 are marks: the error test looks for them to prove that a failed parse wrote
    // nothing.
    Freq f{0, {111, 222}};
    f.status = scpi_str2kx_freq(t.data(), &f.value);
    return f;
}

std::string freqText(const kx_freq& v)
{
    char buf[64];
    int32_t len = -1;
    EXPECT_EQ(scpi_kx_freq2str(&v, buf, sizeof buf, &len), 0);
    // The reported length leaves out the closing NUL.
    EXPECT_EQ(len, static_cast<int32_t>(std::strlen(buf)));
    return buf;
}

std::string stddec(const std::string& text, const scpi_unitTable* table = nullptr, int32_t* status = nullptr)
{
    std::string t = text;
    // The preset text would show up in the comparison if a call returned 0 without writing its
    // output.
    char out[SCPI_STDDECSTR_SIZE] = "untouched";
    uint8_t type = 0;
    int8_t e = 0;
    // Type and exponent are discarded here; the test of logarithmic units calls the parser
    // directly to see them.
    const int32_t s = scpi_str2stddecstr(t.data(), out, &type, table, &e, 0);
    if (status != nullptr) *status = s;
    return s == 0 ? std::string(out) : std::string();
}

// Works for the parsers that take a text and a target pointer. It passes the target through
// unchanged, so the caller's preset value survives an error.
template <typename T, typename F>
int32_t conv(F f, const std::string& text, T* value)
{
    std::string t = text;
    return f(t.data(), value);
}

}  // namespace

// ---- Text to value -----------------------------------------------------

TEST(FixedDecimal, PointMovedNotComputed)
{
    // The output is a sign and 28 digits with the point among them, longer only when the integer
    // part needs more places. 1.5E-3 becomes +.0015 and zeros: leading zeros after the point use
    // up places, so 1E-29 falls behind the last one and reads as zero.
    const struct {
        const char* text;
        const char* out;
    } cases[] = {
        {"0", "+.0000000000000000000000000000"},
        {"-0.000", "-.0000000000000000000000000000"},
        {"1", "+1.000000000000000000000000000"},
        {"007.50", "+7.500000000000000000000000000"},
        {"-.25", "-.2500000000000000000000000000"},
        {"1e+3", "+1000.000000000000000000000000"},
        {"1.5E-3", "+.0015000000000000000000000000"},
        {"12345678901234567890123456789012", "+12345678901234567890123456780000."},  // 28 digits kept, not rounded
        {"0.1234567890123456789012345678999", "+.1234567890123456789012345678"},
        {"1E-28", "+.0000000000000000000000000001"},
        {"1E-29", "+.0000000000000000000000000000"},
        {"9.9E37", "+99000000000000000000000000000000000000."},
        {"1e-2147483648", "+.0000000000000000000000000000"},  // beyond the 32-bit range: clamped
        {"1.5e", "+1.500000000000000000000000000"},
        {"+", "+.0000000000000000000000000000"},
        {".", "+.0000000000000000000000000000"},
        {"1 ", "+1.000000000000000000000000000"},
        {"1e5 ", "+100000.0000000000000000000000"},
    };
    for (const auto& c : cases) {
        // Preset to 1 so that a status of 0 must have come from the call.
        int32_t status = 1;
        EXPECT_EQ(stddec(c.text, nullptr, &status), c.out) << c.text;
        EXPECT_EQ(status, 0) << c.text;
    }
    // A unit prefix shifts the point like an exponent: kHz three places right, 2.5 to 2500, and ms
    // three places left, 2.5 to .0025.
    EXPECT_EQ(stddec("2.5 kHz", &unitFrequency), "+2500.000000000000000000000000");
    EXPECT_EQ(stddec("2.5 ms", &unitTime), "+.0025000000000000000000000000");
}

TEST(FixedDecimal, Errors)
{
    // The table decides between two codes. Without one a stray letter is -224; with one, trailing
    // letters are looked up as a unit and an unknown unit is -131. So "1.5e" parses without a
    // table but fails with one. -222 means the magnitude exceeds 9.9E37.
    const struct {
        const char* text;
        const scpi_unitTable* table;
        int32_t status;
    } cases[] = {
        {"", nullptr, -224},
        {"e", nullptr, -224},
        {"E", nullptr, -224},
        {"  ", nullptr, -224},
        {"1.5e3e2", nullptr, -224},
        {"1.5E3E2", nullptr, -224},
        {"1.5e3e2", &unitFrequency, -224},
        {"2e1.5", nullptr, -224},
        {"2e1x", nullptr, -224},
        {"1.2.3", nullptr, -224},
        {"1,5", nullptr, -224},
        {"12a", nullptr, -224},
        {"1.5 Hz", nullptr, -224},  // no table: any letter is invalid
        {" 1", nullptr, -224},
        {"#H1F", nullptr, -224},
        {"INFinity", nullptr, -224},
        {"MHz", &unitFrequency, -224},
        {"9.91E37", nullptr, -222},
        {"9.95E37", nullptr, -222},
        {"9.900000000000000000000000001E37", nullptr, -222},  // 28th digit counts
        {"1E38", nullptr, -222},
        {"1E2147483647", nullptr, -222},
        {"1e99999999999", nullptr, -222},
        {"1 GHz", nullptr, -224},
        {"9.9E29 GHz", &unitFrequency, -222},
        {"1.5e", &unitFrequency, -131},
        {"10 MHZZ", &unitFrequency, -131},
        {"5.MHz", &unitFrequency, -131},
        {"UP", &unitFrequency, -131},
    };
    for (const auto& c : cases) {
        int32_t status = 0;
        EXPECT_EQ(stddec(c.text, c.table, &status), "") << c.text;
        EXPECT_EQ(status, c.status) << c.text;
    }
    // The limit itself is still accepted. Digits are cut to 28 before the comparison, so an excess
    // in the 29th digit goes unnoticed while one in the 28th is an error.
    int32_t status = 1;
    stddec("9.9E37", nullptr, &status);
    EXPECT_EQ(status, 0);
    stddec("9.9000000000000000000000000001E37", nullptr, &status);  // a 29th digit is dropped
    EXPECT_EQ(status, 0);
    stddec("9.89999E37", nullptr, &status);
    EXPECT_EQ(status, 0);
    stddec("0e99999", nullptr, &status);  // zero has no magnitude
    EXPECT_EQ(status, 0);
    // The unit counts towards the limit: 9.9E28 GHz is exactly 9.9E37 Hz and passes, while 9.9E29
    // GHz in the table above is ten times too large.
    stddec("9.9E28 GHz", &unitFrequency, &status);
    EXPECT_EQ(status, 0);
}

TEST(FixedDecimal, LogarithmicUnitsKeepTheirPowerApart)
{
    char out[SCPI_STDDECSTR_SIZE];
    uint8_t type = 0;
    int8_t e = 0;
    // The micro prefix of a logarithmic unit cannot move the point, since 3 dBuV is not 3E-6 dBV.
    // The number stays 3 and the power -6 comes back separately for the caller to apply.
    char dbuv[] = "3 dBuV";
    ASSERT_EQ(scpi_str2stddecstr(dbuv, out, &type, &unitPower, &e, 0), 0);
    EXPECT_STREQ(out, "+3.000000000000000000000000000");  // not moved
    EXPECT_EQ(type, SCPI_UNIT_DBV);
    EXPECT_EQ(e, -6);

    char mw[] = "5 mW";
    // 99 is a mark that must survive the linear unit.
    e = 99;
    ASSERT_EQ(scpi_str2stddecstr(mw, out, &type, &unitPower, &e, 0), 0);
    EXPECT_STREQ(out, "+.0050000000000000000000000000");  // a linear unit moves the point
    EXPECT_EQ(type, SCPI_UNIT_LINEAR);
    EXPECT_EQ(e, 99);  // only written for a logarithmic unit

    char plain[] = "5";
    type = 77;
    ASSERT_EQ(scpi_str2stddecstr(plain, out, &type, nullptr, &e, 0), 0);
    EXPECT_EQ(type, 77);  // only written with a table

    // With the base flag a number without a unit takes the table's base unit, here dBW with a
    // power of -3, that is decibels relative to 10^-3 W.
    char base[] = "5";
    ASSERT_EQ(scpi_str2stddecstr(base, out, &type, &unitPower, &e, SCPI_UNIT_FLAG_BASE), 0);
    EXPECT_EQ(type, SCPI_UNIT_DBW);
    EXPECT_EQ(e, -3);
}

TEST(TextToFrequency, ExactValues)
{
    // The value is integer + frac / 2^64 with a fraction that is never negative, so negative
    // values round the integer part down: -0.5 is -1 plus one half, -1.5 is -2 plus one half. 0.1
    // x 2^64 is 1844674407370955161.6 and rounds up to ...162. A saturated negative value ends at
    // -INT64_MAX, not at INT64_MIN.
    const struct {
        const char* text;
        int64_t integer;
        uint64_t frac;
    } cases[] = {
        {"10MHz", 10000000, 0},
        {"10 MHz", 10000000, 0},
        {"10mhz", 10000000, 0},
        {"1e7", 10000000, 0},
        {"1E7 Hz", 10000000, 0},
        {"0.01 GHz", 10000000, 0},
        {"10000 kHz", 10000000, 0},
        {"5. MHz", 5000000, 0},
        {"1.23456789012345 GHz", 1234567890, 2277250555899444147ull},
        {"0.1 Hz", 0, 1844674407370955162ull},
        {"0.5", 0, kHalf},
        {"-0.5 Hz", -1, kHalf},
        {"-1.5", -2, kHalf},
        {"-5", -5, 0},
        {"1000000000.1", 1000000000, 1844674407370955162ull},
        {"0.00000000000000000005", 0, 1},                 // 5E-20: rounds up to 1 x 2^-64
        {"0.00000000000000000002", 0, 0},                 // below half of 2^-64
        {"0.99999999999999999999", 1, 0},                 // rounds to the next whole Hz
        {"0.99999999999999999994", 0, 0xFFFFFFFFFFFFFFFFull},
        {"1E-29", 0, 0},
        {"9223372036854775807", INT64_MAX, 0},
        {"1E20", INT64_MAX, 0},  // the integer part saturates
        {"-1E20", -INT64_MAX, 0},
        {"6.2 GHz", 6200000000, 0},
        {"2 MAHz", 2000000, 0},
        {"3 mh", 3000000, 0},
    };
    for (const auto& c : cases) {
        const Freq f = freq(c.text);
        EXPECT_EQ(f.status, 0) << c.text;
        EXPECT_EQ(f.value.integer, c.integer) << c.text;
        EXPECT_EQ(f.value.frac, c.frac) << c.text;
    }
}

TEST(TextToFrequency, KeepsTwentyEightSignificantDigits)
{
    // 12 integer digits and 20 fraction digits: the last four fraction digits read as 0.
    const Freq f = freq("123456789012.12345678901234567890");
    ASSERT_EQ(f.status, 0);
    EXPECT_EQ(f.value.integer, 123456789012);
    // The expected fraction is parsed from the 16 digits that remain, 28 less 12 integer digits,
    // so both sides go through the same rounding.
    EXPECT_EQ(f.value.frac, freq("0.1234567890123456").value.frac);
}

TEST(TextToFrequency, ErrorsLeaveTheValueAlone)
{
    const struct {
        const char* text;
        int32_t status;
    } cases[] = {
        {"10 MHZZ", -131}, {"5.MHz", -131}, {"1.5e3e2", -224}, {"1.5E3E2", -224},
        {"9.91E37", -222}, {"1E38", -222},  {"", -224},        {"abc", -131},
        {"1 grad", -131},  {"DEFault", -131}, {"2e1.5", -224},  {"1.5e", -131},
    };
    for (const auto& c : cases) {
        const Freq f = freq(c.text);
        EXPECT_EQ(f.status, c.status) << c.text;
        // Both fields must still hold the marks set by freq(), so neither half was written before
        // the error was found.
        EXPECT_EQ(f.value.integer, 111) << c.text;
        EXPECT_EQ(f.value.frac, 222u) << c.text;
    }
    char t[] = "1 MHz";
    // A null target is accepted for a frequency and the text is still judged; the angle parser
    // answers -200 instead.
    EXPECT_EQ(scpi_str2kx_freq(t, nullptr), 0);
}

TEST(TextToInteger, RoundingAndLimits)
{
    // Halves round away from zero, then the result is clamped to the type: 2.5 gives 3, -2.5 gives
    // -3 for signed types and 0 for unsigned ones. 2147483647.5 shows both steps, since it stays
    // at the int32_t maximum but becomes 2147483648 in the wider types. Clamping is no error, the
    // status stays 0.
    const struct {
        const char* text;
        int32_t i;
        uint32_t u;
        int64_t l;
        uint64_t ul;
    } cases[] = {
        {"2.5", 3, 3, 3, 3},
        {"-2.5", -3, 0, 0, 0},
        {"2.4", 2, 2, 2, 2},
        {"0.49", 0, 0, 0, 0},
        {"7e-1", 1, 1, 1, 1},
        {"-0.7", -1, 0, 0, 0},
        {"-3", -3, 0, 0, 0},
        {"2147483647.5", 2147483647, 2147483648u, 2147483648, 2147483648u},
        {"-2147483648.5", -2147483647 - 1, 0, 0, 0},
        {"-2147483647.5", -2147483647 - 1, 0, 0, 0},
        {"1e10", 2147483647, 4294967295u, 10000000000, 10000000000u},
        {"-1e10", -2147483647 - 1, 0, 0, 0},
        {"5e9", 2147483647, 4294967295u, 5000000000, 5000000000u},
        {"4294967295.5", 2147483647, 4294967295u, 4294967296, 4294967296u},
        {"9223372036854775807.5", 2147483647, 4294967295u, INT64_MAX, 9223372036854775808u},
        {"1e30", 2147483647, 4294967295u, INT64_MAX, UINT64_MAX},
        {"18446744073709551615.9", 2147483647, 4294967295u, INT64_MAX, UINT64_MAX},
        {"1E-29", 0, 0, 0, 0},
        {"+12", 12, 12, 12, 12},
    };
    for (const auto& c : cases) {
        int32_t i = 0;
        uint32_t u = 0;
        int64_t l = 0;
        uint64_t ul = 0;
        EXPECT_EQ(conv(scpi_str2int, c.text, &i), 0) << c.text;
        EXPECT_EQ(conv(scpi_str2uint, c.text, &u), 0) << c.text;
        EXPECT_EQ(conv(scpi_str2lint, c.text, &l), 0) << c.text;
        EXPECT_EQ(conv(scpi_str2ulint, c.text, &ul), 0) << c.text;
        EXPECT_EQ(i, c.i) << c.text;
        EXPECT_EQ(u, c.u) << c.text;
        EXPECT_EQ(l, c.l) << c.text;
        EXPECT_EQ(ul, c.ul) << c.text;
    }
    int32_t i = 77;
    // The integer parsers use no unit table and know no keywords, so "5 Hz" and "MAX" are both
    // -224. The single check of i at the end covers the four failures together.
    EXPECT_EQ(conv(scpi_str2int, "5 Hz", &i), -224);
    EXPECT_EQ(conv(scpi_str2int, "1.5e3e2", &i), -224);
    EXPECT_EQ(conv(scpi_str2int, "9.91E37", &i), -222);
    EXPECT_EQ(conv(scpi_str2int, "MAX", &i), -224);
    EXPECT_EQ(i, 77);
}

TEST(TextToDouble, NearestDoubleFromTheExactDecimal)
{
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"1.5", 1.5},       {"1.5e", 1.5},           {"1e+3", 1000.0},        {"-2.5E-3", -2.5e-3},
        {"0.1", 0.1},       {"1E-28", 1e-28},        {"1E-29", 0.0},          {"9.9E37", 9.9e37},
        {"123456789.123456789", 123456789.123456789}, {"3.14159265358979323846", 3.141592653589793},
        {".5", 0.5},        {"-0", -0.0},
    };
    for (const auto& c : cases) {
        double d = 42;
        EXPECT_EQ(conv(scpi_str2double, c.text, &d), 0) << c.text;
        // An exact comparison, not a tolerance: the parser has to return the same double the
        // compiler makes from the literal. For "-0" it cannot tell the sign, as -0.0 equals 0.0.
        EXPECT_EQ(d, c.value) << c.text;
        float f = 42;
        EXPECT_EQ(conv(scpi_str2float, c.text, &f), 0) << c.text;
        // The float result has to equal the expected double narrowed once; 9.9E37 still fits into
        // a float.
        EXPECT_EQ(f, static_cast<float>(c.value)) << c.text;
    }
    double d = 42;
    EXPECT_EQ(conv(scpi_str2double, "1.5 Hz", &d), -224);
    EXPECT_EQ(conv(scpi_str2double, "1E38", &d), -222);
    EXPECT_EQ(d, 42);

    std::string t = "2 kHz";
    EXPECT_EQ(scpi_str2double_unit(t.data(), &d, &unitFrequency), 0);
    EXPECT_EQ(d, 2000.0);
    // The text is filled in again because the first call received it through a writable pointer.
    t = "2 kHz";
    EXPECT_EQ(scpi_str2double_unit(t.data(), &d, nullptr), -224);
}

TEST(TextToValue, TimesRatiosAngles)
{
    // Units match in any case, and the expected seconds are compared exactly, so 250 US must give
    // the very double written as 250e-6.
    const struct {
        const char* text;
        double seconds;
    } times[] = {{"1", 1.0}, {"1 ms", 1e-3}, {"250 US", 250e-6}, {"5 ns", 5e-9}, {"3 ps", 3e-12}, {"7 fs", 7e-15}, {"2 s", 2.0}};
    for (const auto& c : times) {
        kx_time t = 0;
        EXPECT_EQ(conv(scpi_str2kx_time, c.text, &t), 0) << c.text;
        EXPECT_EQ(t, c.seconds) << c.text;
    }
    kx_time t = 9;
    // Minutes are no unit of this table, which gives -131 and leaves the 9 in place.
    EXPECT_EQ(conv(scpi_str2kx_time, "1 min", &t), -131);
    EXPECT_EQ(t, 9);

    double r = 0;
    EXPECT_EQ(conv(scpi_str2ratio, "5 PCT", &r), 0);
    EXPECT_EQ(r, 0.05);
    EXPECT_EQ(conv(scpi_str2ratio, "3 ppm", &r), 0);
    EXPECT_EQ(r, 3e-6);
    EXPECT_EQ(conv(scpi_str2ratio, "0.5", &r), 0);
    EXPECT_EQ(r, 0.5);

    kx_angle a = 0;
    EXPECT_EQ(conv(scpi_str2kx_angle, "90 deg", &a), 0);
    // 90 degrees come back as pi/2. Angles are held in radians, so a number without a unit is
    // taken as it is.
    EXPECT_EQ(a, 1.5707963267948966);
    EXPECT_EQ(conv(scpi_str2kx_angle, "1", &a), 0);
    EXPECT_EQ(a, 1.0);
    EXPECT_EQ(conv(scpi_str2kx_angle, "0.5 RAD", &a), 0);
    EXPECT_EQ(a, 0.5);
    a = 9;
    EXPECT_EQ(conv(scpi_str2kx_angle, "1 grad", &a), -131);
    EXPECT_EQ(a, 9);
    char text[] = "1";
    EXPECT_EQ(scpi_str2kx_angle(text, nullptr), -200);
}

TEST(TextToValue, Booleans)
{
    // A number is true when it rounds to something other than 0: 0.2 rounds to 0 and is false,
    // -0.5 rounds away from zero to -1 and is true.
    const struct {
        const char* text;
        int32_t status;
        bool value;
    } cases[] = {
        {"off", 0, false}, {"OFF", 0, false}, {"Off", 0, false}, {"0", 0, false}, {"0.2", 0, false},
        {"OFF  ", 0, false}, {"on", 0, true}, {"ON", 0, true}, {"1", 0, true}, {"3", 0, true},
        {"-0.5", 0, true}, {"ONN", -224, true}, {"OF", -224, true}, {"", -224, true}, {"1E38", -222, true},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so a success proves the write and an error
        // proves there was none.
        bool b = !c.value;
        EXPECT_EQ(conv(scpi_str2bool, c.text, &b), c.status) << c.text;
        if (c.status == 0) {
            EXPECT_EQ(b, c.value) << c.text;
        } else {
            EXPECT_EQ(b, !c.value) << c.text;  // not written on an error
        }
    }
}

TEST(TextToValue, Strings)
{
    // The string runs from the first double quote to the last one. Text outside is ignored, quotes
    // inside stay as they are, and a single quote character or apostrophes give -224.
    const struct {
        const char* text;
        int32_t status;
        const char* value;
    } cases[] = {
        {"\"abc\"", 0, "abc"},
        {"\"\"", 0, ""},
        {"  \"a b\"  ", 0, "a b"},
        {"x\"abc\"y", 0, "abc"},
        {"\"a\"b\"", 0, "a\"b"},       // doubled or inner quotes are kept
        {"\"say \"\"hi\"\"\"", 0, "say \"\"hi\"\""},
        {"abc", -224, nullptr},
        {"\"", -224, nullptr},
        {"\"abc", -224, nullptr},
        {"'abc'", -224, nullptr},
    };
    for (const auto& c : cases) {
        std::string t = c.text;
        char* v = nullptr;
        EXPECT_EQ(scpi_str2chararray(t.data(), &v), c.status) << c.text;
        if (c.status == 0) {
            ASSERT_NE(v, nullptr);
            EXPECT_STREQ(v, c.value) << c.text;
            // The result is a part of the caller's buffer, ended by a NUL inside it. It is
            // therefore valid only as long as that buffer, and the parse changes the text.
            EXPECT_GE(v, t.data());
            EXPECT_LT(v, t.data() + t.size());  // points into the text
        } else {
            EXPECT_EQ(v, nullptr);
        }
    }
}

TEST(ParamWords, ShortOrLongFormAnyCase)
{
    // The capitals of the keyword are its short form: MAX and MAXIMUM match, but nothing between
    // them such as MAXI. Trailing blanks and tabs are skipped, while a leading blank, a newline or
    // further text prevents the match.
    const struct {
        const char* keyword;
        const char* text;
        int result;
    } cases[] = {
        {"MAXimum", "max", 1},     {"MAXimum", "MAXIMUM", 1}, {"MAXimum", "Max  ", 1}, {"MAXimum", "maximum\t", 1},
        {"MAXimum", "MAXI", 0},    {"MAXimum", "MAXIMUMS", 0}, {"MAXimum", "MA", 0},   {"MAXimum", "", 0},
        {"MAXimum", " max", 0},    {"MAXimum", "max\n", 0},    {"ON", "on", 1},       {"ON", "ONN", 0},
        {"OFF", "of", 0},          {"MINimum", "MIN x", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(scpi_isParam(c.keyword, c.text), c.result) << c.keyword << " / " << c.text;
    EXPECT_EQ(scpi_isParam("ON", nullptr), 0);
}

// ---- Value to text -----------------------------------------------------

TEST(FrequencyText, ExactTwentyTruncatedDigits)
{
    // The formatter undoes the rounded-down form: {-6, half} is -6 + 0.5 and prints as -5.5. One
    // step of 2^-64 is about 5.42E-20, so its twentieth digit is 5 and the rest is cut. INT64_MIN
    // is included because its magnitude does not fit into an int64_t.
    const struct {
        kx_freq value;
        const char* text;
    } cases[] = {
        {{1000000000, 0}, "1000000000.00000000000000000000"},
        {{1, kHalf}, "1.50000000000000000000"},
        {{-6, kHalf}, "-5.50000000000000000000"},
        {{0, 0}, "0.00000000000000000000"},
        {{0, 1}, "0.00000000000000000005"},
        {{-1, kHalf}, "-0.50000000000000000000"},
        {{-1, 0xFFFFFFFFFFFFFFFFull}, "-0.00000000000000000005"},
        {{0, 0xFFFFFFFFFFFFFFFFull}, "0.99999999999999999994"},
        {{1000000000, 1844674407370955162ull}, "1000000000.10000000000000000002"},
        {{1234567890, 2277250555899444147ull}, "1234567890.12345000000000000000"},
        {{INT64_MAX, 0}, "9223372036854775807.00000000000000000000"},
        {{INT64_MIN, 0}, "-9223372036854775808.00000000000000000000"},
        {{INT64_MIN, 1}, "-9223372036854775807.99999999999999999994"},
    };
    for (const auto& c : cases) EXPECT_EQ(freqText(c.value), c.text);

    char buf[32];
    int32_t len = 5;
    const kx_freq v{-6, kHalf};
    ASSERT_EQ(scpi_kx_freq2str(&v, buf, sizeof buf, &len), 0);
    // Sign, one digit, point and 20 fraction digits make 23 characters, so 24 is the smallest room
    // that also holds the NUL.
    EXPECT_EQ(len, 23);
    EXPECT_EQ(scpi_kx_freq2str(&v, buf, 23, &len), -400);  // the '-' takes room too
    EXPECT_EQ(len, 0);
    EXPECT_EQ(scpi_kx_freq2str(&v, buf, 24, &len), 0);
    EXPECT_EQ(len, 23);
    // Set again to show the difference: a room that is too small sets the length to 0, a null
    // value or buffer leaves it alone.
    len = 5;
    EXPECT_EQ(scpi_kx_freq2str(nullptr, buf, sizeof buf, &len), -400);
    EXPECT_EQ(scpi_kx_freq2str(&v, nullptr, sizeof buf, &len), -400);
    EXPECT_EQ(len, 5);  // left as the caller set it
}

TEST(FrequencyText, ACutTextKeepsWhatFits)
{
    const kx_freq v{-1234, kHalf};  // "-1233.50000000000000000000"
    char buf[32];
    int32_t len = 7;
    // A room of 8 holds seven characters and the NUL. The text is still terminated, but the length
    // of 0 tells the caller not to count on it.
    EXPECT_EQ(scpi_kx_freq2str(&v, buf, 8, &len), -400);
    EXPECT_EQ(len, 0);
    EXPECT_STREQ(buf, "-1233.5");
    EXPECT_EQ(scpi_kx_freq2str(&v, buf, 1, &len), -400);
    EXPECT_STREQ(buf, "");
}

TEST(FrequencyText, PrintThenParseKeepsAll128Bits)
{
    // A fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 rng(20261218);
    // Cutting the text after 20 digits loses less than 10^-20 Hz, about 0.18 of a 2^-64 step. That
    // is under half a step, so rounding to the nearest on the way back restores the original
    // fraction.
    auto check = [](const kx_freq& v) {
        const std::string text = freqText(v);
        const Freq back = freq(text);
        ASSERT_EQ(back.status, 0) << text;
        EXPECT_EQ(back.value.integer, v.integer) << text;
        EXPECT_EQ(back.value.frac, v.frac) << text;
    };
    // Any fraction, with integer parts whose digits leave room for all 20 fraction
    // digits within the 28 significant digits the parser keeps.
    for (int i = 0; i < 20000; ++i) {
        // Ranges from -100000000 to 99999999. The lowest value has nine digits only when its
        // fraction is 0; with any other fraction it prints as -99999999 and a remainder, which
        // keeps to eight.
        const auto integer = static_cast<int64_t>(rng() % 200000000) - 100000000;
        check({integer, rng()});
    }
    // The fractions around 0, one half and 1 are where a carry or a wrong rounding would show,
    // each paired with integer parts at both ends of the range.
    for (uint64_t f : std::initializer_list<uint64_t>{0, 1, 2, kHalf - 1, kHalf, kHalf + 1, ~0ull - 1, ~0ull}) {
        for (int64_t i : std::initializer_list<int64_t>{0, 1, -1, 99999999, -100000000}) check({i, f});
    }
}

TEST(FrequencyText, LongIntegerPartsLoseOnlyTheDroppedDigits)
{
    // With k integer digits only 28 - k fraction digits survive: the value read
    // back is never above the original and below it by less than 10^-(28-k) Hz.
    std::mt19937_64 rng(4711);
    for (int i = 0; i < 5000; ++i) {
        // From 1000000000 to 6199999999, so there are always ten integer digits and 18 fraction
        // digits are kept.
        const int64_t integer = 1000000000 + static_cast<int64_t>(rng() % 5200000000ull);  // 10 digits
        const kx_freq v{integer, rng()};
        const Freq back = freq(freqText(v));
        ASSERT_EQ(back.status, 0);
        ASSERT_EQ(back.value.integer, v.integer);
        // Checked before the difference is taken, because the subtraction is unsigned and would
        // wrap to a huge number if the value read back were larger.
        EXPECT_LE(back.value.frac, v.frac);
        EXPECT_LE(v.frac - back.value.frac, 19u);  // 10^-18 Hz is 18.4 x 2^-64
    }
}

TEST(ValueText, RoomRuleForEveryFormatter)
{
    using Fmt = int32_t (*)(char*, int32_t, int32_t*);
    // Static so that the lambdas in the table can use them without a capture and still convert to
    // the plain function type Fmt.
    static const double arr[] = {1, 2, 3};
    static const kx_angle pi = 3.14159265358979323846;
    static const kx_time ms = 1e-3;
    static const kx_pow lvl = -10.0f;
    static const kx_freq fr{1, kHalf};
    // The last argument of the strf calls picks the form: here 1 gives nine decimals, 0 and 2 give
    // six decimals with an exponent, and 4 gives two decimals. The exponent has at least two
    // digits and grows to three for 1e100. Without a form, angles print fixed and times with an
    // exponent. A null time prints "0.0" and a null power "0".
    const struct {
        const char* name;
        Fmt fmt;
        const char* text;
    } cases[] = {
        {"buffer", [](char* b, int32_t s, int32_t* l) { return scpi_buffer2str("abc", b, s, l); }, "abc"},
        {"chararray", [](char* b, int32_t s, int32_t* l) { return scpi_chararray2str("abc", b, s, l); }, "\"abc\""},
        {"bool", [](char* b, int32_t s, int32_t* l) { return scpi_bool2str(2, b, s, l); }, "2"},
        {"int", [](char* b, int32_t s, int32_t* l) { return scpi_int2str(-2147483647 - 1, b, s, l); }, "-2147483648"},
        {"uint", [](char* b, int32_t s, int32_t* l) { return scpi_uint2str(4294967295u, b, s, l); }, "4294967295"},
        {"ulint", [](char* b, int32_t s, int32_t* l) { return scpi_ulint2str(UINT64_MAX, b, s, l); }, "18446744073709551615"},
        {"double fixed", [](char* b, int32_t s, int32_t* l) { return scpi_double2strf(1.5, b, s, l, 1); }, "1.500000000"},
        {"double exp", [](char* b, int32_t s, int32_t* l) { return scpi_double2strf(1.5, b, s, l, 0); }, "1.500000E+00"},
        {"double exp3", [](char* b, int32_t s, int32_t* l) { return scpi_double2strf(1e100, b, s, l, 0); }, "1.000000E+100"},
        {"double exp-3", [](char* b, int32_t s, int32_t* l) { return scpi_double2strf(-2.5e-300, b, s, l, 2); }, "-2.500000E-300"},
        {"double", [](char* b, int32_t s, int32_t* l) { return scpi_double2str(-0.1, b, s, l); }, "-0.100000000"},
        {"float", [](char* b, int32_t s, int32_t* l) { return scpi_float2str(0.1f, b, s, l); }, "0.100000001"},
        {"array", [](char* b, int32_t s, int32_t* l) { return scpi_doubleArray2strf(3, arr, b, s, l, 1); },
         "1.000000000, 2.000000000, 3.000000000"},
        {"array exp", [](char* b, int32_t s, int32_t* l) { return scpi_doubleArray2strf(2, arr, b, s, l, 0); },
         "1.000000E+00, 2.000000E+00"},
        {"angle", [](char* b, int32_t s, int32_t* l) { return scpi_kx_angle2str(&pi, b, s, l); }, "3.141592654"},
        {"angle exp", [](char* b, int32_t s, int32_t* l) { return scpi_kx_angle2strf(&pi, b, s, l, 0); }, "3.141593E+00"},
        {"time", [](char* b, int32_t s, int32_t* l) { return scpi_kx_time2str(&ms, b, s, l); }, "1.000000E-03"},
        {"time fixed", [](char* b, int32_t s, int32_t* l) { return scpi_kx_time2strf(&ms, b, s, l, 1); }, "0.001000000"},
        {"time none", [](char* b, int32_t s, int32_t* l) { return scpi_kx_time2str(nullptr, b, s, l); }, "0.0"},
        {"pow", [](char* b, int32_t s, int32_t* l) { return scpi_kx_pow2str(&lvl, b, s, l); }, "-10.000000"},
        {"pow 2dec", [](char* b, int32_t s, int32_t* l) { return scpi_kx_pow2strf(&lvl, b, s, l, 4); }, "-10.00"},
        {"pow none", [](char* b, int32_t s, int32_t* l) { return scpi_kx_pow2str(nullptr, b, s, l); }, "0"},
        {"freq", [](char* b, int32_t s, int32_t* l) { return scpi_kx_freq2str(&fr, b, s, l); }, "1.50000000000000000000"},
    };
    for (const auto& c : cases) {
        const auto n = static_cast<int32_t>(std::strlen(c.text));
        char buf[128];
        int32_t len = -1;
        // n + 1 is the smallest room that works, the text and its NUL. With "abc" that is 4, and
        // the call with room 3 below has to fail.
        EXPECT_EQ(c.fmt(buf, n + 1, &len), 0) << c.name;
        EXPECT_STREQ(buf, c.text) << c.name;
        EXPECT_EQ(len, n) << c.name;
        EXPECT_EQ(c.fmt(buf, sizeof buf, nullptr), 0) << c.name;  // no length wanted

        len = -1;
        EXPECT_EQ(c.fmt(buf, n, &len), -400) << c.name;  // exactly the text length: no room for the end
        EXPECT_EQ(len, 0) << c.name;

        for (int32_t room : {0, -1, -1000}) {
            // The filler shows whether the formatter touched the buffer. With no room, not even a
            // NUL may be written, and a negative room must not be taken for a large unsigned size.
            std::memset(buf, '#', sizeof buf);
            len = -1;
            EXPECT_EQ(c.fmt(buf, room, &len), -400) << c.name << " room " << room;
            EXPECT_EQ(len, 0) << c.name << " room " << room;
            EXPECT_EQ(buf[0], '#') << c.name << " room " << room;  // never written
        }
    }
}

TEST(ValueText, MissingValuesAndEmptyArrays)
{
    char buf[32];
    int32_t len = -1;
    // A missing angle is an error with length 0, unlike a missing time or power, which has a text
    // of its own.
    EXPECT_EQ(scpi_kx_angle2str(nullptr, buf, sizeof buf, &len), -400);
    EXPECT_EQ(len, 0);
    len = -1;
    EXPECT_EQ(scpi_kx_angle2strf(nullptr, buf, sizeof buf, &len, 0), -400);
    EXPECT_EQ(len, 0);

    const double one = 1.0;
    len = -1;
    // A count of 0 or less gives an empty text and succeeds, but the NUL still needs one byte, so
    // a room of 0 or -1 fails below.
    EXPECT_EQ(scpi_doubleArray2strf(0, &one, buf, sizeof buf, &len, 1), 0);
    EXPECT_EQ(len, 0);
    len = -1;
    EXPECT_EQ(scpi_doubleArray2strf(-3, &one, buf, sizeof buf, &len, 1), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(scpi_doubleArray2strf(0, &one, buf, 0, &len, 1), -400);
    EXPECT_EQ(scpi_doubleArray2strf(0, &one, buf, -1, &len, 1), -400);

    // The separator has to fit as well.
    const double two[] = {1.0, 2.0};
    // The first value and separator fit into 14 with the NUL, but the second value does not; the
    // full text needs 24 characters and the NUL.
    EXPECT_EQ(scpi_doubleArray2strf(2, two, buf, 14, &len, 1), -400);  // "1.000000000, " is 13
    EXPECT_EQ(len, 0);
}

// ---- Locale ------------------------------------------------------------

// A decimal-comma locale must change nothing: answers and parameters always
// use the point. The host has no such locale installed, so the test builds
// de_DE under its scratch root.
TEST(Locale, DecimalCommaEnvironmentChangesNothing)
{
    const std::string dir = kxtest::root() + "/locales";
    const std::string cmd = "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir +
                            "/de_DE.UTF-8' >/dev/null 2>&1";
    // The locale has to be built with a host tool. Where that fails the test is skipped, since
    // nothing about the conversions would have been shown.
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
    // Has to be set before setlocale, which looks for the freshly built locale in this directory.
    setenv("LOCPATH", dir.c_str(), 1);
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied into a string because the next setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string saved = previous != nullptr ? previous : "C";
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);

    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");  // the environment really uses a comma

    char buf[64];
    int32_t len = 0;
    // The formatters must write a point although snprintf has just written a comma in the same
    // process.
    EXPECT_EQ(scpi_double2strf(1.5, buf, sizeof buf, &len, 1), 0);
    EXPECT_STREQ(buf, "1.500000000");
    EXPECT_EQ(scpi_double2strf(1.5, buf, sizeof buf, &len, 0), 0);
    EXPECT_STREQ(buf, "1.500000E+00");
    const kx_pow lvl = -10.5f;
    EXPECT_EQ(scpi_kx_pow2strf(&lvl, buf, sizeof buf, &len, 4), 0);
    EXPECT_STREQ(buf, "-10.50");
    const double arr[] = {0.25, 0.5};
    EXPECT_EQ(scpi_doubleArray2strf(2, arr, buf, sizeof buf, &len, 1), 0);
    EXPECT_STREQ(buf, "0.250000000, 0.500000000");

    double d = 0;
    EXPECT_EQ(conv(scpi_str2double, "1.25", &d), 0);
    EXPECT_EQ(d, 1.25);
    // The comma stays an error even where the locale uses it as the decimal sign.
    EXPECT_EQ(conv(scpi_str2double, "1,25", &d), -224);
    kx_time t = 0;
    EXPECT_EQ(conv(scpi_str2kx_time, "2.5 ms", &t), 0);
    EXPECT_EQ(t, 2.5e-3);
    // The same text and numbers as in the frequency tests above, so the result is shown to be
    // independent of the locale in both directions.
    const Freq f = freq("1.23456789012345 GHz");
    EXPECT_EQ(f.value.integer, 1234567890);
    EXPECT_EQ(f.value.frac, 2277250555899444147ull);
    EXPECT_EQ(freqText(f.value), "1234567890.12345000000000000000");

    // The caller's locale is back after each call.
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    // A converter that switched the locale for its own work and did not put it back would print
    // "2.5" here.
    EXPECT_STREQ(probe, "2,5");

    // The locale and the variable belong to the whole process, so both are put back for the tests
    // that follow.
    std::setlocale(LC_ALL, saved.c_str());
    unsetenv("LOCPATH");
}
