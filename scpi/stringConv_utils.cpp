/*
 * Converts number text to typed values through an intermediate decimal string, so that scaling by
 * exponent and unit is a shift of the point and costs no precision. scpi_str2stddecstr runs the
 * stages in order: suffix, split at the marker, exponent, mantissa digits, output; the first
 * failing stage ends the run with its code. The integer and frequency readers then work on the
 * digits with integer arithmetic, while the floating-point ones go through strtod_l. The input
 * text is cut up on the way, so it must be writable and is not reusable afterwards.
 */
#include "scpi/stringConv_utils.h"

#include <cstdlib>
#include <cstring>

#include "scpi/scpi_codes.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// A newline is not blank, so it stays in the text and makes the mantissa reader refuse it. The
// cast keeps bytes from 0x80 up from counting as negative and thus blank.
bool isBlank(char c) { return static_cast<unsigned char>(c) < 0x21 && c != '\n'; }
bool isMarker(char c) { return c == 'e' || c == 'E'; }

void cutTrailingBlanks(char* text)
{
    size_t end = std::strlen(text);
    while (end > 0 && isBlank(text[end - 1])) text[--end] = '\0';
}

// The parts of a fixed decimal string.
struct StdParts {
    bool negative;
    const char* integer;  // integer digits
    size_t integerLen;
    const char* fraction;  // fraction digits
    size_t fractionLen;
};

StdParts split(const char* s)
{
    // The pointers lead into s and the digit runs are not NUL ended, so the lengths must be used
    // and s must outlive the result. "-12.5" gives negative, "12" with length 2 and "5" with
    // length 1; "+.5" gives an integer length of 0.
    StdParts p{};
    if (*s == '+' || *s == '-') p.negative = *s++ == '-';
    p.integer = s;
    while (isDigit(*s)) ++s;
    p.integerLen = static_cast<size_t>(s - p.integer);
    if (*s == '.') ++s;
    p.fraction = s;
    while (isDigit(*s)) ++s;
    p.fractionLen = static_cast<size_t>(s - p.fraction);
    return p;
}

// The integer digits as an unsigned number, saturating at limit.
uint64_t integerPart(const StdParts& p, uint64_t limit)
{
    uint64_t v = 0;
    for (size_t i = 0; i < p.integerLen; ++i) {
        const uint64_t d = static_cast<uint64_t>(p.integer[i] - '0');
        // Tests before multiplying, so v cannot overflow. With limit 2147483647 and v 214748364, a
        // next digit of 7 still fits, while 8 returns the limit.
        if (v > (limit - d) / 10) return limit;
        v = v * 10 + d;
    }
    return v;
}

bool firstFractionDigitRoundsUp(const StdParts& p) { return p.fractionLen > 0 && p.fraction[0] >= '5'; }

// Unsigned readers: a negative number gives 0; half up unless at the limit.
uint64_t readUnsigned(const char* stdstr, uint64_t limit)
{
    const StdParts p = split(stdstr);
    if (p.negative) return 0;
    uint64_t v = integerPart(p, limit);
    // The limit test keeps a saturated value from wrapping to 0 at UINT64_MAX.
    if (firstFractionDigitRoundsUp(p) && v < limit) ++v;
    return v;
}

}  // namespace

locale_t scpi_cLocale()
{
    static const locale_t c = [] {
        locale_t l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        return l != static_cast<locale_t>(0) ? l : LC_GLOBAL_LOCALE;
    }();
    return c;
}

int32_t scpi_separateNumberString(char* text, char** mantissa, char** exponent)
{
    char* marker = nullptr;
    for (char* p = text; *p != '\0'; ++p) {
        if (!isMarker(*p)) continue;
        if (marker != nullptr) return SCPI_ERR_ILLEGAL_PARAM;
        marker = p;
    }
    // The non-empty pieces around the marker: the first is the mantissa, a
    // second one the exponent.
    char* first = text;
    char* second = nullptr;
    if (marker != nullptr) {
        *marker = '\0';
        // "1E3" becomes "1" and "3". "1E" has no exponent piece, and "E5" yields the mantissa "5"
        // without an exponent.
        second = marker + 1;
        if (*first == '\0') {
            first = second;
            second = nullptr;
        } else if (*second == '\0') {
            second = nullptr;
        }
    }
    if (*first == '\0') return SCPI_ERR_ILLEGAL_PARAM;
    cutTrailingBlanks(first);
    if (*first == '\0') return SCPI_ERR_ILLEGAL_PARAM;
    *mantissa = first;
    *exponent = second;
    return 0;
}

int32_t scpi_getNumberExponent(const char* text, int32_t* exponent)
{
    *exponent = 0;
    if (text == nullptr) return 0;
    // The whole text is checked first because the digit loop below simply stops at a non-digit and
    // would not notice a letter further on.
    for (const char* p = text; *p != '\0'; ++p) {
        if (isLetter(*p) || *p == '.') return SCPI_ERR_ILLEGAL_PARAM;
    }
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Beyond the 32-bit range the exponent counts as its limit.
    int64_t v = 0;
    for (; isDigit(*p); ++p) {
        // Digits are ignored once v has passed INT32_MAX, so v stays below 2.2E10 and cannot
        // overflow however long the text is; the limits are applied after the sign.
        if (v <= INT32_MAX) v = v * 10 + (*p - '0');
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    *exponent = static_cast<int32_t>(v);
    return 0;
}

int32_t scpi_normaliseNumber(const char* mantissa, scpi_decimal* number)
{
    const char* p = mantissa;
    number->sign = '+';
    if (*p == '+' || *p == '-') number->sign = *p++;
    number->count = 0;
    number->n = 0;
    bool point = false;
    bool significant = false;  // a non-zero digit was seen
    int64_t integerDigits = 0;
    // Zeros between the point and the first non-zero digit; they make the magnitude negative.
    // "0.005" gives digits "5" and n -2, "0012.50" gives "1250" and n 2.
    int64_t leadingFractionZeros = 0;
    size_t end = std::strlen(p);
    while (end > 0 && isBlank(p[end - 1])) --end;
    for (size_t i = 0; i < end; ++i) {
        const char c = p[i];
        if (c == '.') {
            if (point) return SCPI_ERR_ILLEGAL_PARAM;
            point = true;
            continue;
        }
        if (!isDigit(c)) return SCPI_ERR_ILLEGAL_PARAM;
        if (!significant && c == '0') {
            if (point) ++leadingFractionZeros;
            continue;  // leading zero
        }
        significant = true;
        // Counted even when the digit itself is no longer kept, so a long integer part keeps its
        // magnitude.
        if (!point) ++integerDigits;
        if (number->count < SCPI_STDDEC_DIGITS) number->digits[number->count++] = c;
    }
    number->digits[number->count] = '\0';
    if (number->count > 0) number->n = integerDigits > 0 ? integerDigits : -leadingFractionZeros;
    return 0;
}

int32_t scpi_reformatNumber(const scpi_decimal* number, int64_t exponent, char* out)
{
    char* o = out;
    *o++ = number->sign;
    const int64_t n = number->n + exponent;
    // At n = -28 the first digit would already stand in the 29th decimal place, so nothing of the
    // number would show. The sign is written all the same.
    if (number->count == 0 || n <= -SCPI_STDDEC_DIGITS) {
        // Zero, or a magnitude below 1E-28.
        *o++ = '.';
        for (int32_t i = 0; i < SCPI_STDDEC_DIGITS; ++i) *o++ = '0';
        *o = '\0';
        return 0;
    }
    if (n > SCPI_STDDEC_MAXEXP) return SCPI_ERR_DATA_OUT_OF_RANGE;
    // At n = 38 the value is 0.d1d2... x 10^38, so "98" passes, "99" is exactly the limit and
    // "991" is refused.
    if (n == SCPI_STDDEC_MAXEXP && number->count >= 2 && number->digits[0] == '9' &&
        number->digits[1] == '9') {
        for (int32_t i = 2; i < number->count; ++i) {
            if (number->digits[i] != '0') return SCPI_ERR_DATA_OUT_OF_RANGE;
        }
    }
    auto digit = [number](int64_t i) { return i < number->count ? number->digits[i] : '0'; };
    if (n >= 0) {
        // For n above 28 the places past the kept digits are filled with zeros. The longest result
        // is sign, 38 digits, point and NUL, 41 bytes.
        for (int64_t i = 0; i < n; ++i) *o++ = i < SCPI_STDDEC_DIGITS ? digit(i) : '0';
        *o++ = '.';
        for (int64_t i = n; i < SCPI_STDDEC_DIGITS; ++i) *o++ = digit(i);
    } else {
        *o++ = '.';
        for (int64_t i = 0; i < -n; ++i) *o++ = '0';
        // Fills up to 28 decimal places: digits "5" with n -2 give ".005" and 25 more zeros.
        for (int64_t i = 0; i < SCPI_STDDEC_DIGITS + n; ++i) *o++ = digit(i);
    }
    *o = '\0';
    return 0;
}

int32_t scpi_str2stddecstr(char* text, char* out, uint8_t* unitType, const scpi_unitTable* table,
                           int8_t* logExponent, int32_t flags)
{
    if (text == nullptr) return SCPI_ERR_ILLEGAL_PARAM;
    int64_t unitPower = 0;
    if (table != nullptr) {
        const scpi_unit* row = nullptr;
        const int32_t status = scpi_parseSuffix(text, table, flags, &row);
        if (status != 0) return status;
        if (unitType != nullptr) *unitType = row->type;
        if (isLogUnit(row->type)) {
            if (logExponent != nullptr) *logExponent = row->power;
        } else {
            unitPower = row->power;
        }
    }
    char* mantissa = nullptr;
    char* exponentText = nullptr;
    int32_t status = scpi_separateNumberString(text, &mantissa, &exponentText);
    if (status != 0) return status;
    int32_t exponent = 0;
    status = scpi_getNumberExponent(exponentText, &exponent);
    if (status != 0) return status;
    scpi_decimal number;
    status = scpi_normaliseNumber(mantissa, &number);
    if (status != 0) return status;
    // The sum is formed in 64 bits because the exponent may already be at its 32-bit limit.
    // "1.5E3" with a unit power of 6 shifts by 9 and gives 1500000000.
    return scpi_reformatNumber(&number, static_cast<int64_t>(exponent) + unitPower, out);
}

bool scpi_stdstr_roundUp(const char* stdstr) { return firstFractionDigitRoundsUp(split(stdstr)); }

int32_t scpi_stdstr2int(const char* stdstr)
{
    const StdParts p = split(stdstr);
    // The negative range reaches one further. The negation below is done in 64 bits because
    // 2147483648 has no positive int32_t.
    const uint64_t limit = p.negative ? 2147483648u : 2147483647u;
    uint64_t v = integerPart(p, limit);
    if (firstFractionDigitRoundsUp(p) && v < limit) ++v;  // away from zero
    return p.negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
}

uint32_t scpi_stdstr2uint(const char* stdstr) { return static_cast<uint32_t>(readUnsigned(stdstr, UINT32_MAX)); }

int64_t scpi_stdstr2lint(const char* stdstr) { return static_cast<int64_t>(readUnsigned(stdstr, INT64_MAX)); }

uint64_t scpi_stdstr2ulint(const char* stdstr) { return readUnsigned(stdstr, UINT64_MAX); }

double scpi_stdstr2double(const char* stdstr) { return strtod_l(stdstr, nullptr, scpi_cLocale()); }

float scpi_stdstr2float(const char* stdstr) { return static_cast<float>(scpi_stdstr2double(stdstr)); }

kx_pow scpi_stdfmtstr2kx_pow(const char* stdstr) { return scpi_stdstr2float(stdstr); }

void scpi_stdfmtstr2kx_freq(const char* stdstr, kx_freq* freq)
{
    constexpr int kPlaces = 20;
    const StdParts p = split(stdstr);
    auto integer = static_cast<int64_t>(integerPart(p, INT64_MAX));

    // The first 20 fraction digits as an integer D (units of 10^-20).
    unsigned __int128 d = 0;
    // Missing digits count as 0, so d has the same scale for any length: ".5" becomes 5 x 10^19.
    for (int i = 0; i < kPlaces; ++i) {
        d = d * 10 + (static_cast<size_t>(i) < p.fractionLen ? static_cast<unsigned>(p.fraction[i] - '0') : 0u);
    }
    unsigned __int128 one = 1;
    for (int i = 0; i < kPlaces; ++i) one *= 10;

    // 3 units of the 20th place are a little over half of 2^-64: rounds to nearest.
    d += 3;
    uint64_t frac = 0;
    // The added 3 can carry: a fraction of .99999999999999999997 or more becomes the next integer.
    if (d >= one) {
        if (integer < INT64_MAX) {
            ++integer;
        } else {
            frac = UINT64_MAX;  // saturated: stay at the largest value instead of wrapping
        }
    } else {
        // floor(D * 2^64 / 10^20), one bit per doubling of the decimal fraction.
        for (int bit = 0; bit < 64; ++bit) {
            // d is below 10^20 before each doubling, so the integer part of the doubled fraction
            // is the next bit, highest first. For .5 the first doubling passes 10^20 and sets the
            // top bit; the remainder of 6 never gets there again, so frac is 2^63.
            d <<= 1;
            frac <<= 1;
            if (d >= one) {
                d -= one;
                frac |= 1;
            }
        }
    }
    kx_freq v{integer, frac};
    // The sign comes last and covers integer and fraction together, since both were built from the
    // magnitude.
    if (p.negative) kxfreqInvert(&v, &v);
    *freq = v;
}
