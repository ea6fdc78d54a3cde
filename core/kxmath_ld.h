// Software extended-precision float in the IEEE 754 binary128 layout, for
// tuning-word ratios that need more than a double's 53 bits.
//
// word[3] bit 31: sign; bits 30..16: exponent biased by 16383; bits 15..0 and
// word[2..0]: the 112-bit fraction. Every non-zero value is normalised
// (1.fraction x 2^(exponent - 16383)). The arithmetic truncates and knows no
// infinities, NaNs or subnormals; an exponent outside -16382..16383 is reported
// on standard output.
#pragma once

#include <cstdint>

#include "core/kxmath.h"
#include "core/kxtypes.h"

// Four 32-bit words, least significant first; passed by value.
struct KXMATH_LONG_DOUBLE {
    uint32_t w[4];
};

// Access and constants.
int32_t ld_getSign32(KXMATH_LONG_DOUBLE x);
int32_t ld_getExponent32(KXMATH_LONG_DOUBLE x);  // exponent field minus 16383
uint64_t ld_getFraction64(KXMATH_LONG_DOUBLE x);  // leading 1 at bit 63, top 63 fraction bits
// Leading 1 at bit 127, the 112 fraction bits, 15 zero bits.
KXMATH_UINT128* ld_getFraction128(KXMATH_UINT128* dst, KXMATH_LONG_DOUBLE x);
int ld_isPositiveZero(KXMATH_LONG_DOUBLE x);
int ld_isNegativeZero(KXMATH_LONG_DOUBLE x);
KXMATH_LONG_DOUBLE* ld_positiveZero(KXMATH_LONG_DOUBLE* dst);
KXMATH_LONG_DOUBLE* ld_negativeZero(KXMATH_LONG_DOUBLE* dst);

// Construction; each stores into dst and returns it.
// (-1)^sign x F x 2^(e - 112), normalised; the lowest bits of a wide F are cut.
KXMATH_LONG_DOUBLE* ld_fromSignExponentFraction(KXMATH_LONG_DOUBLE* dst, int32_t sign, int32_t e,
                                                KXMATH_UINT128 F);
KXMATH_LONG_DOUBLE* ld_fromUint64(KXMATH_LONG_DOUBLE* dst, uint64_t n);
// Exact while the magnitude has at most 113 significant bits.
KXMATH_LONG_DOUBLE* ld_fromKxfreq(KXMATH_LONG_DOUBLE* dst, kx_freq f);
KXMATH_LONG_DOUBLE* ld_fromDouble(KXMATH_LONG_DOUBLE* dst, double d);

// Conversion out; all truncate.
double ld_toDouble(KXMATH_LONG_DOUBLE x);
// Integer part; too large: all ones, negative: 0, each with a message.
uint64_t ld_toUint64(KXMATH_LONG_DOUBLE x);
KXMATH_UINT128* ld_toUint128(KXMATH_UINT128* dst, KXMATH_LONG_DOUBLE x);
// x x 2^64 as integer part and fraction; a negative value gives 0 Hz.
kx_freq* ld_toKxfreq(kx_freq* dst, KXMATH_LONG_DOUBLE x);

// Arithmetic; each stores into dst and returns it.
KXMATH_LONG_DOUBLE* ld_invert(KXMATH_LONG_DOUBLE* dst, KXMATH_LONG_DOUBLE x);
KXMATH_LONG_DOUBLE* ld_multiplyByPow2(KXMATH_LONG_DOUBLE* dst, KXMATH_LONG_DOUBLE x, int32_t n);
KXMATH_LONG_DOUBLE* ld_divideByPow2(KXMATH_LONG_DOUBLE* dst, KXMATH_LONG_DOUBLE x, int32_t n);
KXMATH_LONG_DOUBLE* ld_add(KXMATH_LONG_DOUBLE* dst, KXMATH_LONG_DOUBLE x, KXMATH_LONG_DOUBLE y);
KXMATH_LONG_DOUBLE* ld_subtract(KXMATH_LONG_DOUBLE* dst, KXMATH_LONG_DOUBLE x, KXMATH_LONG_DOUBLE y);
// Only the top 64 bits of each significand take part.
KXMATH_LONG_DOUBLE* ld_multiply(KXMATH_LONG_DOUBLE* dst, KXMATH_LONG_DOUBLE x, KXMATH_LONG_DOUBLE y);
// A zero divisor prints "ld_divide(): division by zero" and gives 1e100.
KXMATH_LONG_DOUBLE* ld_divide(KXMATH_LONG_DOUBLE* dst, KXMATH_LONG_DOUBLE x, KXMATH_LONG_DOUBLE y);

// Significand, exponent and sign to the debug print.
void ld_printd(KXMATH_LONG_DOUBLE x);
