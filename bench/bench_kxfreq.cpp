// Cost of the frequency operations on the tuning path (per sweep point).
#include <benchmark/benchmark.h>

#include "core/kxmath.h"
#include "core/kxtypes.h"

// Times four arithmetic helpers one by one, repeating the same operands on every pass. Results go
// through DoNotOptimize so that the compiler cannot drop them as unused.
static void BM_MultiplyByDouble(benchmark::State& state)
{
    // The fraction counts in units of 2^-64, so 1ull << 63 is one half.
    kx_freq f{6200000000, 1ull << 63}, r;
    double factor = 1.0000123;
    for (auto _ : state) {
        kxfreqMultiplyByDouble(&r, &f, &factor);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_MultiplyByDouble);

static void BM_DivideByInt32(benchmark::State& state)
{
    // A negative operand that 7 does not divide evenly: 6200000000 leaves a remainder of 5.
    kx_freq f{-6200000000, 12345}, r;
    for (auto _ : state) {
        kxfreqDivideByInt32(&r, &f, 7);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_DivideByInt32);

static void BM_DoubleRoundTrip(benchmark::State& state)
{
    double d = 1234567.891, back;
    kx_freq f;
    for (auto _ : state) {
        double2kxfreq(&d, &f);
        kxfreq2double(&f, &back);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_DoubleRoundTrip);

static void BM_RationalApproximation(benchmark::State& state)
{
    uint32_t num, den;
    for (auto _ : state) {
        kxmath_rationalApproximation(0.3183098861837907, 4095, &num, &den);
        benchmark::DoNotOptimize(num);
        benchmark::DoNotOptimize(den);
    }
}
BENCHMARK(BM_RationalApproximation);
