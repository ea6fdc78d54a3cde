// CPU per pipelined message unit on the executor thread: bursts of 50 program
// messages of one unit each, written into one link at once and answered the way
// a transport takes them (as much as the answer buffer holds per step). The
// instrument is started as start-up leaves it, the second dialect installed, so
// that every unit goes through the whole parser frame.
//
// Instructions per unit: valgrind --tool=callgrind --toggle-collect='*runBurst*'
// bench/bench_pipeline, then the inclusive count of runBurst over its calls / 50.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/scratch_root.h"
#include "bench/started_instrument.h"
#include "device/device.h"
#include "device/device_bus.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "device/device_global.h"
#include "hw/kxspi.h"
#include "hw/kxspi_kxgio.h"
#include "platform/kx_generic_io.h"
#include "scpi/scpi_errorqueue.h"
#include "scpi/scpi_execute.h"
#include "scpi/scpi_link.h"
#include "tree/scpi_parser.h"
#include "tree/scpi_parser_context.h"
#include "tree/scpi_tree_roots.h"
#include "tree/tessaro.h"

namespace {

ScratchRoot root;
scpi_parser_context context{};
scpi_link link{};

constexpr int kBurst = 50;

// The burst in, every answer out; returns the answer bytes.
__attribute__((noinline)) std::size_t runBurst(const std::string& burst, std::string* answer)
{
    std::size_t answered = 0;
    std::size_t written = 0;
    int more = 0;
    do {
        if (written < burst.size()) {
            written += static_cast<std::size_t>(kxcommWriteCmd(&link, burst.data() + written,
                                                               static_cast<int>(burst.size() - written)));
        }
        answered += static_cast<std::size_t>(bench_step(link, answer, &more));
    } while (more == 1 || written < burst.size() || link.cmdLen > 0);
    return answered;
}

bool startInstrument()
{
    static const bool started = [] {
        bench_startInstrument(context, link);
        runBurst("FREQ 1 GHz;POW -10\n", nullptr);
        return true;
    }();
    return started;
}

std::string identification()
{
    startInstrument();
    char idn[256];
    getIdentificationString(idn, sizeof idn, context.device);
    return std::string(idn) + "\n";
}

// expect: one unit's answer with its newline; NULL: the identification.
void run(benchmark::State& state, const char* unit, const char* expect)
{
    startInstrument();
    const std::string one = expect != nullptr ? std::string(expect) : identification();
    std::string burst;
    std::string expected;
    for (int i = 0; i < kBurst; ++i) {
        burst += std::string(unit) + "\n";
        expected += one;
    }
    std::string first;
    runBurst(burst, &first);
    if (first != expected || !scpi_isErrorQueueEmpty(&context.errorQueue))
        state.SkipWithError(("unexpected answer: " + first.substr(0, 80)).c_str());
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes += runBurst(burst, nullptr);
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBurst);
}

BENCHMARK_CAPTURE(run, PipelinedIdn, "*IDN?", nullptr);
BENCHMARK_CAPTURE(run, PipelinedFreqQuery, "FREQ?", "1000000000.00000000000000000000\n");
BENCHMARK_CAPTURE(run, PipelinedFreqSetting, "FREQ 1 GHz", "");
BENCHMARK_CAPTURE(run, PipelinedOpcQuery, "*OPC?", "1\n");
BENCHMARK_CAPTURE(run, PipelinedPowQuery, "POW?", "-10.000000\n");

}  // namespace
