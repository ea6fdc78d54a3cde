// CPU time of one synthesizer setting into an open capture: the words are built and
// queued, not sent. Alternates a two-step change (new table entry) with a
// phase-continuous one (the same entry, a small step). The share is the setting's
// part of the 20 us budget of a whole frequency setting.
#include <benchmark/benchmark.h>

#include "hw/kxspi.h"
#include "hw/tivar6010_dds.h"
#include "platform/kx_generic_io.h"

namespace {

constexpr double SETTING_BUDGET_S = 20e-6;
// Settings queued before the capture is sent and opened again (the block holds 16 KB).
constexpr int SETTINGS_PER_CAPTURE = 32;

TIVAR6010_DDS board;

void BM_SynthesizerSetFrequency(benchmark::State& state)
{
    kx_gio_sim_reset();
    kx_gio_sim_set("trace", "0");
    kxspiOpen();
    TIVAR6010_DDS_init(&board, 0, TIVAR6010_DDS_REV_1C, TIVAR6010_DDS_BASE);
    TIVAR6010_DDS_loadSynthesizerLut(&board, "/korvane/dev/tivar6010_dds_lut.csv", 0);
    TIVAR6010_DDS_powerUp(&board);

    // 100 MHz <-> 1 GHz change the table entry; +100 kHz stays on it.
    const kx_freq steps[] = {
        {1'000'000'000, 0}, {1'000'100'000, 0}, {100'000'000, 0}, {100'100'000, 0},
    };
    int i = 0;
    kxspi_startCapture(kxspi_captureBuffer, sizeof kxspi_captureBuffer);
    for (auto _ : state) {
        TIVAR6010_DDS_setFrequency(&board, steps[i & 3]);
        if (++i % SETTINGS_PER_CAPTURE == 0) {
            state.PauseTiming();
            kxspi_stopCapture();
            kxspi_startCapture(kxspi_captureBuffer, sizeof kxspi_captureBuffer);
            state.ResumeTiming();
        }
    }
    kxspi_stopCapture();
    kxspiClose();
    state.counters["budget_share"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * SETTING_BUDGET_S, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SynthesizerSetFrequency);

}  // namespace
