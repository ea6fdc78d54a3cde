// Cost of one frequency-setting burst on the kernel route: capture, about 30
// chip writes of 2-9 bytes, I/O updates and two mutes, the flush into the
// simulated module (trace off). A whole setting may take 20 us.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench/scratch_root.h"
#include "device/device_config.h"
#include "hw/kxspi.h"
#include "platform/kx_generic_io.h"

namespace {

// A scratch root of its own, before anything resolves a path.
ScratchRoot scratch;

void openBus()
{
    static bool open = false;
    if (open)
        return;
    std::snprintf(device_config_sn, sizeof device_config_sn, "%s", "100-000000200-0001");
    kx_gio_sim_set("trace", "0");
    kx_gio_sim_memoryTrace(false);
    open = kxspiOpen() == 0;
    if (!open)
        std::abort();
}

void frequencyBurst()
{
    static const std::uint8_t bytes[9] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11};
    kxspi_startCapture(kxspi_captureBuffer, sizeof kxspi_captureBuffer);
    kxspiSend(KX_IO_ADDR_MUTE, 0, 2, nullptr);
    for (int i = 0; i < 30; i++) {
        kxspiSend(KXSPI_BASE_DDS | (i % 8), 2 + i % 8, i & 1, bytes);
        if (i % 10 == 9)
            kxspiSend(KX_IO_ADDR_IOUPD, 0, 0, nullptr);
    }
    kxspiSend(KX_IO_ADDR_MUTE, 0, 1, nullptr);
    kxspi_stopCapture();
}

void BM_FrequencyBurst(benchmark::State& state)
{
    openBus();
    for (auto _ : state)
        frequencyBurst();
}
BENCHMARK(BM_FrequencyBurst);

// The capture alone, without the request: what the drivers pay per write.
void BM_AppendOnly(benchmark::State& state)
{
    openBus();
    static const std::uint8_t bytes[4] = {1, 2, 3, 4};
    kxspi_startCapture(nullptr, 0);
    int n = 0;
    for (auto _ : state) {
        kxspiSend(3, 4, 0, bytes);
        if (++n == 1000) {  // keep the block from filling
            state.PauseTiming();
            kxspi_stopCapture();
            kxspi_startCapture(nullptr, 0);
            n = 0;
            state.ResumeTiming();
        }
    }
    kxspi_stopCapture();
}
BENCHMARK(BM_AppendOnly);

}  // namespace
