// Fast sine approximations, angle wrapping and the periodic modulation shapes.
// The fixed-point sines need one float multiplication and one conversion, the
// rest is integer multiplies and shifts, so they stay cheap without an FPU.
#pragma once

#include <array>
#include <cstdint>

// Quarter wave in 32 steps plus the end point: floor(32767 * sin(k * pi / 64)).
inline constexpr std::array<int16_t, 33> sin90 = {
    0,     1607,  3211,  4807,  6392,  7961,  9511,  11038, 12539, 14009, 15446,
    16845, 18204, 19519, 20787, 22004, 23169, 24278, 25329, 26318, 27244, 28105,
    28897, 29621, 30272, 30851, 31356, 31785, 32137, 32412, 32609, 32727, 32767};

// 28-bit fixed point, fifth order; peaks at 1.00011 (used for signal generation).
float kxmath_fastSin4(float angle);
// 27-bit fixed point, seventh order; within about 1e-5.
float kxmath_fastSin3(float angle);
// Single precision, fifth order, folded to plus or minus a quarter turn.
float kxmath_fastSin(float angle);
// Single-precision Taylor series to the eleventh power, no folding.
float kxmath_fastSin2(float angle);
float kxmath_fastCos4(float angle);

// 16-bit phase, 32768 units per turn; result in Q15 from sin90, interpolated.
int16_t kxmath_sin_lookup(int16_t phase);
int16_t kxmath_cos_lookup(int16_t phase);

// The angle moved by whole turns into 0 .. 2 pi (2 pi itself can come back).
double kxmath_fitAngleInto2rad(double angle);
// The angle moved into -pi .. pi.
double kxmath_fitAngleIntoPlusMinusPiRad(double angle);

// Waveform shapes over the wrapped phase, all within -1 .. +1.
double kxmath_rampdown(double phase);  // +1 at 0 falling to -1 at 2 pi
double kxmath_rampup(double phase);    // -1 at 0 rising to +1 at 2 pi
double kxmath_square(double phase);    // +1 in the outer quarters, -1 between
double kxmath_triangle(double phase);  // +1 at 0, -1 at pi

// Speed and accuracy comparison with the library sine, printed to stdout.
void kxmath_testSin(void);
