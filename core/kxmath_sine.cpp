/*
 * Approximates sine and cosine in several ways, wraps angles and derives periodic shapes from the
 * wrapped phase. The fixed-point sines turn the angle into an integer phase, fold it to a quarter
 * wave plus a sign in foldPhase and evaluate an odd polynomial in integers; the float sines take
 * off whole turns first and stay in single precision. The lookup pair starts from an integer phase
 * and interpolates in sin90. The ramps, square and triangle pass their phase through
 * kxmath_fitAngleInto2rad. Apart from the sink of the timing loops, no state outlives a call.
 */
#include "core/kxmath_sine.h"

#include <cmath>
#include <cstdio>

#include "core/kxstuff_time.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = kPi / 2.0;
// Slightly below 1 / (2 pi): an angle at 2 pi, or just above it, stays 2 pi.
constexpr double kInvTwoPiLow = 0.15915494309;

// Both fixed-point sines share one shape; only the precision and the
// polynomial differ. bits: one turn is 2^bits phase units.
struct FixedSineFold {
    int64_t u;  // 0 .. quarter turn
    bool negative;
};

// Works for negative p too, because the mask yields a non-negative remainder. With bits = 3 a turn
// is 8 units: p = 3 gives q = 3, past the quarter of 2, so u = 4 - 3 = 1, positive; p = 5 gives q
// = -3 and u = 1, negative.
FixedSineFold foldPhase(int64_t p, int bits) {
    const int64_t turn = int64_t{1} << bits;
    const int64_t half = turn >> 1;
    const int64_t quarter = turn >> 2;
    // (p + half) modulo turn, taken as a non-negative remainder.
    const int64_t q = ((p + half) & (turn - 1)) - half;
    if (q >= 0) return q <= quarter ? FixedSineFold{q, false} : FixedSineFold{half - q, false};
    return q >= -quarter ? FixedSineFold{-q, true} : FixedSineFold{q + half, true};
}

}  // namespace

float kxmath_fastSin4(float angle) {
    const float scaled = angle * 42722828.0f;  // 2^28 / (2 pi) in float
    // The cast drops the fraction towards zero, so opposite angles give opposite phases. It needs
    // a product that fits int64_t, which holds for angles up to about 2e11 in magnitude.
    const FixedSineFold f = foldPhase(static_cast<int64_t>(scaled), 28);
    const int64_t t = (f.u * 1686629713LL) >> 28;  // angle in Q28
    // After the fold t is at most pi / 2 in Q28, about 4.2e8, so t * t stays near 1.8e17 and fits
    // 64 bits. Each product is shifted back to Q28 before the next one.
    const int64_t t2 = (t * t) >> 28;
    const int64_t t3 = (t2 * t) >> 28;
    const int64_t t5 = (t3 * t2) >> 28;
    // Minimax-like coefficients instead of 1/6 and 1/120.
    const int64_t r = t - ((44581390LL * t3) >> 28) + ((2049175LL * t5) >> 28);
    const float v = static_cast<float>(r) * 0x1p-28f;
    return f.negative ? -v : v;
}

float kxmath_fastSin3(float angle) {
    const float scaled = angle * 21361414.0f;  // 2^27 / (2 pi) in float
    const FixedSineFold f = foldPhase(static_cast<int64_t>(scaled), 27);
    const int64_t t = (f.u * 843314857LL) >> 27;  // angle in Q27
    const int64_t t2 = (t * t) >> 27;
    const int64_t t3 = (t2 * t) >> 27;
    const int64_t t5 = (t3 * t2) >> 27;
    const int64_t t7 = (t5 * t2) >> 27;
    const int64_t r = t - ((22368296LL * t3) >> 27) + ((1115664LL * t5) >> 27) - ((24819LL * t7) >> 27);
    const float v = static_cast<float>(r) * 0x1p-27f;
    return f.negative ? -v : v;
}

namespace {

// The angle reduced to -pi .. pi in single precision.
float reduceToPlusMinusPi(float angle) {
    float y = angle * 0.15915494f;
    // Removes the nearest whole number of turns: 4.0 is 0.637 turns, rounds to 1, leaves -0.363
    // and comes back as -2.283.
    y = y - roundf(y);
    return y * 6.2831855f;
}

}  // namespace

float kxmath_fastSin(float angle) {
    float x = reduceToPlusMinusPi(angle);
    // Mirrors the outer quarters inwards, since sin(pi - x) = sin(x): 2.0 becomes 1.1416. The
    // short polynomial below is only accurate up to a quarter turn.
    if (x < -1.5707964f) {
        x = -3.1415927f - x;
    } else if (x > 1.5707964f) {
        x = 3.1415927f - x;
    }
    const float x2 = x * x;
    const float x3 = x * x2;
    const float s = x + x3 * -0.16666667f;
    // Slightly less than 1/120, which brings the peak at pi / 2 to about 1.0005; 1/120 itself
    // would give about 1.0045.
    return s + (x3 * x2) * 0.0079166666f;
}

float kxmath_fastSin2(float angle) {
    // Taylor coefficients as their nearest single-precision values.
    static constexpr float kCoeff[] = {
        static_cast<float>(-1.0 / 6.0),        static_cast<float>(1.0 / 120.0),
        static_cast<float>(-1.0 / 5040.0),     static_cast<float>(1.0 / 362880.0),
        static_cast<float>(-1.0 / 39916800.0),
    };
    const float x = reduceToPlusMinusPi(angle);
    const float x2 = x * x;
    float power = x;
    float sum = x;
    // Each pass raises the power by two, from x^3 to x^11. Accuracy is worst near plus or minus
    // pi, where the first dropped term, x^13 / 13!, is about 4.7e-4.
    for (float c : kCoeff) {
        power = power * x2;
        sum = sum + power * c;
    }
    return sum;
}

float kxmath_fastCos4(float angle) { return kxmath_fastSin4(angle + 1.5707964f); }

int16_t kxmath_sin_lookup(int16_t phase) {
    int p = phase;
    if (p < 0) p += 32768;
    // Bits 12..0 index the quarter wave; bit 13 runs it backwards.
    int step = p & 0x1FFF;
    // The complement turns step into 8191 - step, so phase 8192 reads entry 31 with fraction 255
    // and gives 32766.
    if (p & 0x2000) step = ~step & 0x1FFF;
    // Index 0..31 and a fraction of 256ths; i + 1 reaches 32 at most, which is why the table
    // carries an end point.
    const int i = step >> 8;
    const int f = step & 0xFF;
    int value = sin90[i] + ((f * (sin90[i + 1] - sin90[i])) >> 8);
    if (p & 0x4000) value = -value;
    return static_cast<int16_t>(value);
}

int16_t kxmath_cos_lookup(int16_t phase) {
    int p = phase;
    if (p < 0) p += 32768;
    // 24575, one unit short of three quarter turns: the established wave.
    return kxmath_sin_lookup(static_cast<int16_t>(p - 24575));
}

double kxmath_fitAngleInto2rad(double angle) {
    if (angle >= kTwoPi) return angle - kTwoPi * std::floor(angle * kInvTwoPiLow);
    // The extra turn lifts the remainder above zero: -7 has one whole turn, so -7 + 2 pi + 2 pi =
    // 5.566.
    if (angle < 0.0) return angle + kTwoPi * std::floor(-angle * kInvTwoPiLow) + kTwoPi;
    return angle;
}

double kxmath_fitAngleIntoPlusMinusPiRad(double angle) {
    // Shifting by pi before and after moves the wrap point to the half turn: 4 becomes 7.142,
    // wraps to 0.858 and ends at -2.283.
    return kxmath_fitAngleInto2rad(angle + kPi) - kPi;
}

double kxmath_rampdown(double phase) {
    const double w = kxmath_fitAngleInto2rad(phase);
    return (kPi - w) / kPi;
}

double kxmath_rampup(double phase) {
    const double w = kxmath_fitAngleInto2rad(phase);
    return (w - kPi) / kPi;
}

double kxmath_square(double phase) {
    const double w = kxmath_fitAngleInto2rad(phase);
    // Both comparisons are strict, so the edges at pi / 2 and 3 pi / 2 give -1.
    return (w < kHalfPi || w > 3.0 * kHalfPi) ? 1.0 : -1.0;
}

double kxmath_triangle(double phase) {
    const double w = kxmath_fitAngleInto2rad(phase);
    if (w < kPi) return (kHalfPi - w) / kHalfPi;
    return (w - 3.0 * kHalfPi) / kHalfPi;
}

namespace {

// Calls per timed loop. The printed lines keep their historical "(10000000x)".
constexpr int kTimedCalls = 1000000;

volatile float g_sink;  // keeps the timed loops from being optimised away

template <typename Sine>
unsigned timeLoop(float start, Sine sine) {
    float arg = start;
    float acc = 0.0f;
    const uint64_t t0 = kx_abstime_ms();
    for (int n = 0; n < kTimedCalls; ++n) {
        // At a start of 1 or 10 the float step rounds to about 9.5e-7, so a loop covers nearly one
        // radian. From 32 upwards the step would be lost in rounding and arg would stand still.
        arg += 1e-6f;
        acc += sine(arg);
    }
    const uint64_t t1 = kx_abstime_ms();
    g_sink = acc;
    return static_cast<unsigned>(t1 - t0);
}

}  // namespace

void kxmath_testSin(void) {
    for (float start : {1.0f, 10.0f}) {
        printf("kxmath_testSin(): standard lib sin (10000000x): %d ms\n",
               static_cast<int>(timeLoop(start, [](float a) { return std::sin(a); })));
        printf("kxmath_testSin(): standard lib sinf (10000000x): %d ms\n",
               static_cast<int>(timeLoop(start, [](float a) { return sinf(a); })));
        printf("kxmath_testSin(): fast sin (10000000x): %d ms\n",
               static_cast<int>(timeLoop(start, kxmath_fastSin)));
        printf("kxmath_testSin(): fast sin 3 (10000000x): %d ms\n",
               static_cast<int>(timeLoop(start, kxmath_fastSin3)));
        printf("kxmath_testSin(): fast sin 4 (10000000x): %d ms\n",
               static_cast<int>(timeLoop(start, kxmath_fastSin4)));
    }

    double err1 = 0.0, err3 = 0.0, err4 = 0.0;
    // The reference is sinf of the same float, so rounding a to single precision does not count as
    // error.
    for (double a = -100.0; a <= 100.0; a += 0.01) {
        const float angle = static_cast<float>(a);
        const double ref = sinf(angle);
        const double e1 = std::fabs(kxmath_fastSin(angle) - ref);
        const double e3 = std::fabs(kxmath_fastSin3(angle) - ref);
        const double e4 = std::fabs(kxmath_fastSin4(angle) - ref);
        if (e1 > err1) err1 = e1;
        if (e3 > err3) err3 = e3;
        if (e4 > err4) err4 = e4;
        if (e3 > 0.1 || e4 > 0.1) printf("huge error, check fastSin()\n");
    }
    printf("kxmath_testSin(): err1 %f, err3 %f, err4 %f\n", err1, err3, err4);
}
