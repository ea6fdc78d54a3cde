// Tuning-word arithmetic that every sweep point runs.
#include <benchmark/benchmark.h>

#include "hw/ftw.h"

// Times FTW_calcFtwFast and FTW_calcFtwLut, stepping the fraction of one frequency after each call
// so that the inputs vary.
static void BM_FtwCalcFtwFast(benchmark::State& state)
{
    kx_freq in{1000000000, 0}, out{123456789, 0x5555555555555555ull};
    for (auto _ : state) {
        benchmark::DoNotOptimize(in);
        benchmark::DoNotOptimize(FTW_calcFtwFast(&in, &out, 32));
        out.frac += 0x9E3779B97F4A7C15ull;  // a new point each call
    }
}
BENCHMARK(BM_FtwCalcFtwFast);

static void BM_FtwCalcFtwLut(benchmark::State& state)
{
    kx_freq f{3000000000, 0};
    uint64_t word = 0;
    for (auto _ : state) {
        FTW_calcFtwLut(f, 9169926218636774635ull, &word, 48);
        benchmark::DoNotOptimize(word);
        // The unsigned fraction wraps without a carry, so the whole part stays at 3000000000.
        f.frac += 0x9E3779B97F4A7C15ull;
    }
}
BENCHMARK(BM_FtwCalcFtwLut);
