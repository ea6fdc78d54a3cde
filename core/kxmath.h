// Wide unsigned integers, 32.32 fixed point, rational approximation and the
// small integer/floating helpers shared by the whole firmware.
#pragma once

#include <cstdint>

// Unsigned 128-bit integer: four 32-bit words, least significant first.
struct KXMATH_UINT128 {
    uint32_t w[4];
};

// Unsigned 256-bit integer: eight 32-bit words, least significant first.
struct KXMATH_UINT256 {
    uint32_t w[8];
};

// All wide operations wrap modulo 2^128 / 2^256; a destination may alias a source.
void kxmath_add_uint128(KXMATH_UINT128* dst, const KXMATH_UINT128* a, const KXMATH_UINT128* b);
void kxmath_negate_uint128(KXMATH_UINT128* dst, const KXMATH_UINT128* src);
void kxmath_sub_uint128(KXMATH_UINT128* dst, const KXMATH_UINT128* a, const KXMATH_UINT128* b);
int kxmath_compare_uint128(const KXMATH_UINT128* a, const KXMATH_UINT128* b);
void kxmath_shiftRight_uint128(KXMATH_UINT128* value, unsigned bits);
void kxmath_shiftLeft_uint128(KXMATH_UINT128* value, unsigned bits);

// Full 64 x 64 -> 128-bit product; x and y are two words each (low, high).
void kxmath_mul_uint64(KXMATH_UINT128* dst, const uint32_t* x, const uint32_t* y);
// Full 128 x 128 -> 256-bit product.
void kxmath_mul_uint128(KXMATH_UINT256* dst, const KXMATH_UINT128* x, const KXMATH_UINT128* y);
KXMATH_UINT256* kxmath_add_uint256(KXMATH_UINT256* dst, const KXMATH_UINT256* a, const KXMATH_UINT256* b);
void kxmath_negate_uint256(KXMATH_UINT256* dst, const KXMATH_UINT256* src);

// Unsigned 32.32 fixed point {integer part, fraction in units of 2^-32}.
// x <= 0 (or NaN) gives {0, 0}; both parts truncated. Returns dst.
uint32_t* kxmath_double2FixedPointU32U32(uint32_t* dst, double x);

// Closest fraction num/den to x on the Stern-Brocot path with numerator and
// denominator below limit. A negative x gives a negative numerator (two's
// complement in the unsigned word).
void kxmath_rationalApproximation(double x, uint32_t limit, uint32_t* num, uint32_t* den);

// Splits value over two stages of at most max each (see the attenuator pair).
void kxmath_distributeValue2(uint32_t value, uint32_t threshold, uint32_t max, uint32_t* first,
                             uint32_t* second);

uint64_t kxmath_gcd(uint64_t a, uint64_t b);

int kxmath_min(int a, int b);
int kxmath_max(int a, int b);
float kxmath_minf(float a, float b);
float kxmath_maxf(float a, float b);
double kxmath_mind(double a, double b);
double kxmath_maxd(double a, double b);
int kxmath_signum(int x);
int kxmath_abs(int x);
int kxmath_pow(int base, int n);
int kxmath_integerLog2(uint32_t x);
uint32_t kxmath_bin2gray(uint32_t x);
uint32_t kxmath_gray2bin(uint32_t x);
uint32_t kxmath_roundToPow2(uint32_t a);
double kxmath_sqrt(double x);
double kxmath_log2(double x);
double kxmath_degree2rad(double d);
double kxmath_rad2degree(double r);
