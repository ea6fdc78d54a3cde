// Commands per second through the FS FPGA link into the simulated FPGA, which
// decodes every command (trace off): buffered register writes in flush mode
// always (one transmit request each) and never (halves of up to 16 KB), and
// immediate register writes (one request each).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench/scratch_root.h"
#include "cont/fs_fpga.h"
#include "device/device_config.h"
#include "hw/kxspi.h"
#include "platform/kx_generic_io.h"
#include "platform/kx_rt.h"

namespace {

// A scratch root of its own, before anything resolves a path.
ScratchRoot scratch;

// The link of an FS unit, started once; its start-up lines kept off the report.
FS_FPGA* startLink()
{
    static FS_FPGA* link = [] {
        std::snprintf(device_config_sn, sizeof device_config_sn, "%s", "100-0C0000000-0001");
        kx_gio_sim_set("trace", "0");
        kx_gio_sim_memoryTrace(false);
        if (kxspiOpen() != 0)
            std::abort();
        std::fflush(stdout);
        int saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        kx_rt_useTestClock(true);  // the reset waits take no time
        int rc = FS_FPGA_init(&fs_fpga_inst);
        kx_rt_useTestClock(false);
        std::fflush(stdout);
        dup2(saved, 1);
        close(null);
        close(saved);
        if (rc != 0)
            std::abort();
        return &fs_fpga_inst;
    }();
    return link;
}

void buffered(benchmark::State& state, bool never)
{
    FS_FPGA* link = startLink();
    if (never)
        FS_FPGA_setFlushModeNever();
    FS_FPGA_flush();  // what start-up left in flight is not counted as ours
    const std::uint64_t before = kx_gio_sim_fsDecoded();
    std::uint32_t i = 0;
    for (auto _ : state) {
        const std::uint8_t value[4] = {std::uint8_t(i), std::uint8_t(i >> 8), 0, 0};
        benchmark::DoNotOptimize(FS_KXCONT_writeRegister(link, 0, std::uint8_t(16 + i % 16), 4, value));
        i++;
    }
    FS_FPGA_setFlushModeAlways();
    FS_FPGA_flush();
    const std::uint64_t decoded = kx_gio_sim_fsDecoded() - before;
    if (decoded != static_cast<std::uint64_t>(state.iterations()) || kx_gio_sim_fsViolations() != 0)
        state.SkipWithError("commands lost or misread");
    state.SetItemsProcessed(state.iterations());
}

void BM_BufferedFlushAlways(benchmark::State& state) { buffered(state, false); }
void BM_BufferedFlushNever(benchmark::State& state) { buffered(state, true); }

void BM_Immediate(benchmark::State& state)
{
    FS_FPGA* link = startLink();
    const std::uint64_t before = kx_gio_sim_fsDecoded();
    std::uint32_t i = 0;
    for (auto _ : state) {
        const std::uint8_t value[4] = {std::uint8_t(i), std::uint8_t(i >> 8), 0, 0};
        benchmark::DoNotOptimize(FS_KXCONT_writeRegister(link, 1, 7, 4, value));
        i++;
    }
    if (kx_gio_sim_fsDecoded() - before != static_cast<std::uint64_t>(state.iterations()))
        state.SkipWithError("commands lost");
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_BufferedFlushAlways)->UseRealTime();
BENCHMARK(BM_BufferedFlushNever)->UseRealTime();
BENCHMARK(BM_Immediate)->UseRealTime();
