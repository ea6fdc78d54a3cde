// The exact decimal pipeline behind every parameter converter. A number is never
// parsed into binary floating point first: its text becomes a fixed decimal
// string with the exponent and the unit's power of ten applied by moving the
// point, and the typed value is read from that string.
//
// Fixed decimal string: a sign ('+' or '-'), the integer digits without leading
// zeros, '.', then the fraction digits. It keeps 28 significant digits (fewer
// for magnitudes below 1: only digits within the first 28 decimal places);
// further digits are dropped, not rounded.
#pragma once

#include <clocale>
#include <cstdint>
#include <locale.h>

#include "core/kxtypes.h"
#include "scpi/scpi_units.h"

constexpr int32_t SCPI_STDDEC_DIGITS = 28;  // significant digits kept
constexpr int32_t SCPI_STDDEC_MAXEXP = 38;  // largest magnitude accepted: 9.9E37
constexpr int32_t SCPI_STDDECSTR_SIZE = 42;  // room for the fixed decimal string

// Mantissa digits with the point's position: value = 0.d1d2... x 10^n.
struct scpi_decimal {
    char sign;                          // '+' or '-'
    char digits[SCPI_STDDEC_DIGITS + 1];  // d1 (non-zero) onwards, NUL ended
    int32_t count;                      // digits kept (0: the value is 0)
    int64_t n;                          // decimal magnitude
};

// Splits text at the exponent markers e/E: mantissa and exponent (NULL when
// missing). Cuts text in place. -224 for more than one marker or no mantissa.
int32_t scpi_separateNumberString(char* text, char** mantissa, char** exponent);

// Reads the exponent text (optional sign, digits; saturating at the 32-bit
// limits). NULL is 0. -224 for a letter or point in it.
int32_t scpi_getNumberExponent(const char* text, int32_t* exponent);

// Reads the mantissa into its digits and magnitude. -224 for a bad character
// or a second point.
int32_t scpi_normaliseNumber(const char* mantissa, scpi_decimal* number);

// Applies the decimal exponent to the number and writes the fixed decimal
// string (SCPI_STDDECSTR_SIZE bytes). -222 above 9.9E37.
int32_t scpi_reformatNumber(const scpi_decimal* number, int64_t exponent, char* out);

// The whole pipeline. With a table the suffix is found first: its type is
// stored through unitType; a logarithmic unit's power of ten goes to logExponent
// instead of moving the point. flags as for scpi_parseSuffix. 0, -224, -131, -222.
int32_t scpi_str2stddecstr(char* text, char* out, uint8_t* unitType, const scpi_unitTable* table,
                           int8_t* logExponent, int32_t flags);

// True when the first digit after the point is 5 or more.
bool scpi_stdstr_roundUp(const char* stdstr);

// Readers of the fixed decimal string.
int32_t scpi_stdstr2int(const char* stdstr);        // half away from zero, saturating
uint32_t scpi_stdstr2uint(const char* stdstr);      // negative: 0; half up, saturating
int64_t scpi_stdstr2lint(const char* stdstr);       // negative: 0; half up, saturating
uint64_t scpi_stdstr2ulint(const char* stdstr);     // negative: 0; half up, saturating
double scpi_stdstr2double(const char* stdstr);      // nearest double
float scpi_stdstr2float(const char* stdstr);        // nearest double, then float
kx_pow scpi_stdfmtstr2kx_pow(const char* stdstr);   // as scpi_stdstr2float
void scpi_stdfmtstr2kx_freq(const char* stdstr, kx_freq* freq);  // nearest 2^-64

// The "C" locale, whatever the process or thread has selected: number texts
// always use a decimal point.
locale_t scpi_cLocale();

// Switches the calling thread to the "C" locale for its lifetime.
class ScpiCLocaleScope {
public:
    ScpiCLocaleScope() : saved_(uselocale(scpi_cLocale())) {}
    ~ScpiCLocaleScope() { uselocale(saved_); }
    ScpiCLocaleScope(const ScpiCLocaleScope&) = delete;
    ScpiCLocaleScope& operator=(const ScpiCLocaleScope&) = delete;

private:
    locale_t saved_;
};
