// CPU per FREQ and per POW message: the executor's scan and split, the command
// tree, the node handler's clamp, the sweep module's fixed value and the device
// model's frequency or level setting, to the burst queued to the simulated
// module. The device is initialised on the simulated module as at start-up,
// with the module's file trace off; the two values alternate, so every message
// changes the hardware. KX_BENCH_SN names another unit: on an FS unit the
// words go over the FPGA link's buffered path instead of one I/O block.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/scratch_root.h"
#include "bench/started_instrument.h"
#include "cont/fs_fpga.h"
#include "device/device.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "hw/kxspi_kxgio.h"
#include "hw/kxspi.h"
#include "platform/kx_generic_io.h"
#include "scpi/scpi_errorqueue.h"
#include "scpi/scpi_execute.h"
#include "scpi/scpi_link.h"
#include "tree/scpi_parser.h"
#include "tree/scpi_parser_context.h"
#include "tree/scpi_tree_roots.h"

namespace {

ScratchRoot root;
scpi_parser_context context{};
scpi_link link{};

std::string roundTrip(const std::string& message)
{
    kxcommWriteCmd(&link, message.data(), static_cast<int>(message.size()));
    std::string answer;
    int more = 0;
    do {
        bench_step(link, &answer, &more);
    } while (more == 1);
    return answer;
}

// The instrument as start-up leaves it, once per process; the unit of
// KX_BENCH_SN when given.
bool startInstrument()
{
    static const bool once = [] {
        if (const char* sn = std::getenv("KX_BENCH_SN"); sn != nullptr && *sn != '\0') {
            const std::filesystem::path dev = std::filesystem::path(root.path) / "korvane" / "dev";
            std::filesystem::create_directories(dev);
            std::ofstream(dev / "sn") << sn << "\n";
        }
        bench_startInstrument(context, link);
        return true;
    }();
    return once;
}

// I/O blocks one message sends, from the module's memory trace; on an FS unit
// the requests that carry its words over the FPGA link instead.
int blocksOf(const char* message)
{
    kx_gio_sim_clearTrace();
    kx_gio_sim_memoryTrace(true);
    roundTrip(message);
    if (device_config_usesOptionFs())
        FS_FPGA_flush();
    kx_gio_sim_memoryTrace(false);
    int blocks = 0;
    for (const std::string& line : kx_gio_sim_traceLines())
        blocks += line.find(" E033 ") != std::string::npos || line.find(" E054 ") != std::string::npos ? 1 : 0;
    kx_gio_sim_clearTrace();
    return blocks;
}

// A setting reaches the hardware: in one I/O block, or on an FS unit over the
// FPGA link with every command decoded.
bool reachesHardware(const char* message)
{
    const int blocks = blocksOf(message);
    if (device_config_usesOptionFs())
        return blocks > 0 && kx_gio_sim_fsViolations() == 0;
    return blocks == 1;
}

void run(benchmark::State& state, const char* first, const char* second, const char* query,
         const char* expectFirst)
{
    startInstrument();
    roundTrip(first);
    if (const std::string a = roundTrip(query); a != expectFirst || !scpi_isErrorQueueEmpty(&context.errorQueue))
        state.SkipWithError(("unexpected answer: " + a).c_str());
    // Each message must change the hardware in one burst, or the figure means nothing.
    if (!reachesHardware(second) || !reachesHardware(first))
        state.SkipWithError("a setting did not reach the hardware as one burst");
    bool odd = false;
    for (auto _ : state) {
        roundTrip(odd ? first : second);
        odd = !odd;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FrequencyMessage(benchmark::State& state)
{
    run(state, "FREQ 1 GHz\n", "FREQ 2.5 GHz\n", "FREQ?\n", "1000000000.00000000000000000000\n");
}
BENCHMARK(BM_FrequencyMessage)->Unit(benchmark::kMicrosecond);

void BM_PowerMessage(benchmark::State& state)
{
    run(state, "POW -10\n", "POW -30\n", "POW?\n", "-10.000000\n");
}
BENCHMARK(BM_PowerMessage)->Unit(benchmark::kMicrosecond);

}  // namespace
