// Message units per second through the executor: scan, split, parser frame,
// keyword matching, node handler and answer assembly, for a mix of settings and
// queries on one link.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "device/device_fptrs.h"
#include "scpi/scpi_errorqueue.h"
#include "scpi/scpi_execute.h"
#include "scpi/scpi_link.h"
#include "tests/support/fake_source.h"
#include "tree/scpi_parser.h"
#include "tree/scpi_tree.h"

namespace {

using namespace kxtest::fake;  // freq, level and their operations

const scpi_row rows[] = {
    {"*IDN", scpi_leaf_answer("Korvane AG,TIVAR 6010,1234,1.0")},
    {"[SOURce<n>]:FREQuency[:CW]", scpi_leaf_double(&getFreq, &minFreq, &maxFreq, &setFreq)},
    {"[SOURce<n>]:POWer[:LEVel]", scpi_leaf_double(&getPow, &minPow, &maxPow, &setPow)},
};
const scpi_row secondRows[] = {
    {"STATus:OPERation:CONDition", scpi_leaf_answer("0")},
};

// Runs one program message through the link and takes its answer.
std::size_t roundTrip(scpi_link* link, const std::string& message, std::string* answer = nullptr)
{
    kxcommWriteCmd(link, message.data(), static_cast<int>(message.size()));
    std::size_t answered = 0;
    int more = 0;
    do {
        scpi_link_doHandle(link);
        pthread_mutex_lock(&deviceAccessMutex);
        scpi_execute_link(link);
        pthread_mutex_unlock(&deviceAccessMutex);
        char* rp = nullptr;
        int n = kxcommPeekAns(link, &rp, nullptr);
        answered += static_cast<std::size_t>(n);
        if (answer != nullptr)
            answer->append(rp, static_cast<std::size_t>(n));
        kxcommClearAns(link, n, &more);
    } while (more == 1);
    return answered;
}

void runMix(benchmark::State& state, const std::string& message, int unitsPerMessage, const char* expect)
{
    scpi_link_initAll(&link_list);
    static scpi_parser_context context{};
    scpi_parser_init(&context);
    scpi_tree firstPart({rows});
    scpi_tree second({secondRows});
    scpi_parser_setTree(&firstPart, &second);
    scpi_link link{};
    scpi_link_init(&link_list, &link, 1024, 1024, "bench");

    std::string firstAnswer;
    roundTrip(&link, message, &firstAnswer);
    if (firstAnswer != expect || !scpi_isErrorQueueEmpty(&context.errorQueue))
        state.SkipWithError(("unexpected answer: " + firstAnswer).c_str());

    std::size_t bytes = 0;
    for (auto _ : state)
        bytes += roundTrip(&link, message);
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * unitsPerMessage);
    state.counters["units/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * unitsPerMessage, benchmark::Counter::kIsRate);

    scpi_parser_setTree(nullptr, nullptr);
    scpi_link_destroy(&link);
    link_list = nullptr;
}

// Two settings and two queries in one program message, relative paths included.
void BM_ExecutorSetQueryMix(benchmark::State& state)
{
    runMix(state, "SOUR:FREQ 1.5e9;POW -12.5;:FREQ?;POW?\n", 4, "1500000000.000000000;-12.500000000\n");
}
BENCHMARK(BM_ExecutorSetQueryMix);

// One unit per message: the per-message cost (scan, prepare/execute hooks) shows.
void BM_ExecutorSingleUnits(benchmark::State& state)
{
    runMix(state, "FREQ 2e9\nFREQ?\n*IDN?\nSTAT:OPER:COND?\n", 4,
           "2000000000.000000000\nKorvane AG,TIVAR 6010,1234,1.0\n0\n");
}
BENCHMARK(BM_ExecutorSingleUnits);

}  // namespace
