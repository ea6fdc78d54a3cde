// Output board: one level-and-frequency setting (path change, step attenuation,
// ALC setpoint, apply) into an open capture, on a 1F board (AD5640, written at
// once) and a 1G board (AD5643 input register), with the simulator's trace off.
//   BoardOnly: the board's calls and the block appends; the block is discarded.
//   WithFlush: the same, and the capture's last stop sends the block to the
//              simulated module (one 0xE033 request).
// A whole setting may take 20 us; these give the board's share of it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "hw/kxspi.h"
#include "hw/kxspi_kxgio.h"
#include "hw/tivar6010_out.h"
#include "platform/kx_generic_io.h"

namespace {

// Everything below the scratch root, never the host's device nodes.
void openScratchBus()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    char dir[] = "/tmp/kxbench.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        std::abort();
    setenv("KX_ROOT", dir, 1);
    kx_gio_sim_reset();
    kx_gio_sim_set("trace", "0");
    kxgio_init();
    kxspiOpen();
}

TIVAR6010_OUT board;

void setting(int i)
{
    // The device's order: future path, level preset, path, level completion.
    const kx_freq f{(i & 1) ? 200'000'000 : 100'000'000, 0};  // paths 9 and 7
    const int32_t setpoint = (i & 1) ? 2000 : 1000;
    const uint32_t attenuation = (i & 1) ? 40 : 20;
    TIVAR6010_OUT_markFuturePathRf(&board);
    TIVAR6010_OUT_presetFutureFrequency(&board, &f);
    TIVAR6010_OUT_presetCsyncAlcSetpoint(&board, setpoint);
    TIVAR6010_OUT_setCsyncTotalStepAttenuation(&board, attenuation);
    kx_freq result{};
    TIVAR6010_OUT_presetOrSetOutFreq(&board, &result, &f, 1);
    TIVAR6010_OUT_presetCsyncAlcSetpoint(&board, setpoint);
    TIVAR6010_OUT_setCsyncTotalStepAttenuation(&board, attenuation);
    TIVAR6010_OUT_applyPreset(&board);
}

void prepare(uint32_t revision)
{
    openScratchBus();
    TIVAR6010_OUT_init(&board, revision, TIVAR6010_OUT_SPI_BASE);
    TIVAR6010_OUT_enableAlc(&board);
}

void BM_BoardOnly(benchmark::State& state)
{
    prepare(static_cast<uint32_t>(state.range(0)));
    int i = 0;
    for (auto _ : state) {
        kxspi_startCapture(nullptr, 0);
        setting(i++);
        kxspi_initCapture();  // drop the block: only the board's work is timed
        kxspi_stopCapture();
    }
}

void BM_WithFlush(benchmark::State& state)
{
    prepare(static_cast<uint32_t>(state.range(0)));
    int i = 0;
    for (auto _ : state) {
        kxspi_startCapture(nullptr, 0);
        setting(i++);
        kxspi_stopCapture();
    }
}

}  // namespace

BENCHMARK(BM_BoardOnly)->Arg(3)->ArgName("revision");
BENCHMARK(BM_BoardOnly)->Arg(4)->ArgName("revision");
BENCHMARK(BM_WithFlush)->Arg(3)->ArgName("revision");
BENCHMARK(BM_WithFlush)->Arg(4)->ArgName("revision");
