// The value types of the firmware: exact frequencies, levels, times, angles,
// with their arithmetic, conversions, small frequency arrays and IPv4 text.
#pragma once

#include <cstdint>

// Frequency in Hz as one 128-bit two's-complement 64.64 fixed-point number:
// value = integer + frac / 2^64. The fraction is never negative, so -1.5 Hz
// is {-2, 2^63}. Operations wrap modulo 2^128.
struct kx_freq {
    int64_t integer;  // upper half, whole Hz
    uint64_t frac;    // lower half, units of 2^-64 Hz
};

typedef float kx_pow;     // level in dBm
typedef double kx_time;   // seconds
typedef double kx_angle;  // radians

// Arithmetic; a destination may be the same object as a source.
int kxfreqNegative(const kx_freq* value);
void kxfreqInvert(kx_freq* dst, const kx_freq* src);
void kxfreqAdd(kx_freq* dst, const kx_freq* a, const kx_freq* b);
void kxfreqSubtract(kx_freq* dst, const kx_freq* a, const kx_freq* b);
// The factor is unsigned despite the name.
void kxfreqMultiplyByInt32(kx_freq* dst, const kx_freq* src, uint32_t factor);
// overflow (may be NULL) receives bits 128..159 of the unsigned product.
void kxfreqMultiplyByUint32_ov(kx_freq* dst, const kx_freq* src, uint32_t factor, uint32_t* overflow);
// fixedPoint: {integer part, fraction in units of 2^-32}.
void kxfreqMultiplyByFixedPointU32U32(kx_freq* dst, const kx_freq* src, const uint32_t* fixedPoint);
// The factor is taken as unsigned 32.32 fixed point: 0 or below gives 0.
void kxfreqMultiplyByDouble(kx_freq* dst, const kx_freq* src, const double* factor);
// divisor must be positive; the quotient is rounded toward zero.
void kxfreqDivideByInt32(kx_freq* dst, const kx_freq* src, int32_t divisor);
// (a + b) / 2 rounded toward minus infinity, exact for any two values (the sum
// itself may need 129 bits).
void kxfreqMidpoint(kx_freq* dst, const kx_freq* a, const kx_freq* b);
// Arithmetic shift (rounds toward minus infinity), bits 0..63.
void kxfreqShiftRight(kx_freq* value, unsigned bits);
void kxfreqShiftLeft(kx_freq* value, unsigned bits);
int kxfreqCompare(const kx_freq* a, const kx_freq* b);
kx_freq* kxfreqLimitInt(kx_freq* value, int64_t min, int64_t max);

// Conversions; out may be NULL.
double kxfreq2double(const kx_freq* value, double* out);
float kxfreq2float(const kx_freq* value, float* out);
void double2kxfreq(const double* value, kx_freq* dst);
void float2kxfreq(const float* value, kx_freq* dst);

// Levels; each stores the result and returns it.
kx_pow kxpowMultiplyByInt32(kx_pow* dst, const kx_pow* src, int32_t factor);
kx_pow kxpowMultiplyByUint32(kx_pow* dst, const kx_pow* src, uint32_t factor);
kx_pow kxpowDivideByInt32(kx_pow* dst, const kx_pow* src, int32_t divisor);
kx_pow kxpowAdd(kx_pow* dst, const kx_pow* a, const kx_pow* b);
kx_pow kxpowSubtract(kx_pow* dst, const kx_pow* a, const kx_pow* b);
int kxpowCompare(const kx_pow* a, const kx_pow* b);

// Caller-owned frequency arrays with a separate count.
void kxfreqSortArrayAscending(kx_freq* array, uint32_t count);
void kxfreqSkipArrayMultiples(kx_freq* array, uint32_t count, uint32_t* newCount);
int kxfreqAppend(kx_freq* array, uint32_t capacity, uint32_t* count, const kx_freq* value);
int kxfreqArrayAppend(kx_freq* array, uint32_t capacity, uint32_t* count, const kx_freq* value);
void kxfreqPrint(const kx_freq* value);

// IPv4 addresses in host order, first field in the most significant byte.
int ipv4ToString(char* buffer, uint32_t address);  // buffer holds 16 bytes
int stringToIpv4(uint32_t* address, const char* text);
