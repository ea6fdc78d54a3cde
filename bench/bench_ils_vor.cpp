// One period of ILS/VOR level deltas: the VOR's 5344 samples on the fast
// single-precision sine and the localizer's 344 on the library sine and
// logarithm (the setpoint lookup and the page writes not included).
#include <benchmark/benchmark.h>

#include <numbers>

#include "avio/ils_vor_mod.h"

namespace {

void BM_VorPeriod(benchmark::State& state)
{
    const VorCoefficients c{std::numbers::pi / 2, 0.3, 0.3, 0.1, 480, 1.0, false};
    const std::uint32_t n = ilsVorMod_sampleCount(VOR_SAMPLE_PERIOD_WORD0);
    for (auto _ : state) {
        float v = 0, sum = 0;
        for (std::uint32_t i = 0; i < n; i++)
            sum += ilsVorMod_vorDelta(c, i, VOR_SAMPLE_PERIOD_WORD0, 0, &v);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VorPeriod);

void BM_LocalizerPeriod(benchmark::State& state)
{
    const IlsCoefficients c{0.2, 0.2, 0.1, 1.0, false};
    const double period = 12800 / 132.096e6;
    const std::uint32_t n = ilsVorMod_sampleCount(period);
    for (auto _ : state) {
        float sum = 0;
        for (std::uint32_t i = 0; i < n; i++)
            sum += ilsVorMod_ilsDelta(c, i, period, 0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LocalizerPeriod);

}  // namespace
