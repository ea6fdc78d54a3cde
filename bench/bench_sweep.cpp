// Sweep points: the CPU cost of one point on the sweep task (next value, the
// synthesizer's setting as the device setting, the point's wait, all queued
// into the one capture around the loop, which goes out when full), and the
// 99th-percentile lateness of the simulated module's paced point timer (free
// running) over that of a plain clock_nanosleep loop of the same period on the
// same kind of thread, in the same run, the two in turns ("lateness_ratio",
// near 1, at most 2; "taken_ratio" is the module's taking of the transition
// alone, before the hand-back to the sweep task).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "device/device_config.h"
#include "hw/kxspi.h"
#include "hw/kxspi_kxgio.h"
#include "hw/tivar6010_dds.h"
#include "platform/kx_generic_io.h"
#include "platform/kx_rt.h"
#include "sweep/sweep.h"
#include "sweep/sweep_kxgio.h"

namespace {

struct ScratchRoot {
    ScratchRoot()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kxbench.XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        path = tmpl;
        setenv("KX_ROOT", path.c_str(), 1);
    }
    ~ScratchRoot()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};
ScratchRoot scratch;

TIVAR6010_DDS board;

void openBus(bool paced)
{
    kxspiClose();
    std::snprintf(device_config_sn, sizeof device_config_sn, "%s", "100-030400001-0001");
    kx_gio_sim_reset();
    kx_gio_sim_set("trace", "0");
    kx_gio_sim_memoryTrace(false);
    kx_gio_sim_set("pace", paced ? "1" : "0");
    if (kxspiOpen() != 0)
        std::abort();
}

void BM_SweepPoint(benchmark::State& state)
{
    openBus(false);
    TIVAR6010_DDS_init(&board, 0, TIVAR6010_DDS_REV_1C, TIVAR6010_DDS_BASE);
    TIVAR6010_DDS_powerUp(&board);
    SweepPlayValues play{};
    play.frequencyMode = SWEEP_MODE_SWEEP;
    play.startFrequency = kx_freq{1'000'000'000, 0};
    play.frequencyStep = kx_freq{1'000'000, 0};
    play.points = 1001;
    play.currentFrequency = play.startFrequency;
    uint32_t index = 0;
    kxspi_startCapture(kxspi_captureBuffer, sizeof kxspi_captureBuffer);
    for (auto _ : state) {
        kxgio_setTransientAction(kxgio_awaitPointProg);
        kxgio_transient();
        TIVAR6010_DDS_setFrequency(&board, play.currentFrequency);
        index = index + 1 == play.points ? 0 : index + 1;
        Sweep_getNextPointFrequency(&play, index, 0);
    }
    kxspi_stopCapture();
    kxspiClose();
}
BENCHMARK(BM_SweepPoint);

constexpr RTIME PERIOD_NS = 1'000'000;
constexpr int POINTS = 1000;

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(static_cast<double>(v.size()) * p)];
}

// Lateness of each point of a clock_nanosleep loop with absolute deadlines.
std::vector<double> sleepLoop()
{
    std::vector<double> late;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    RTIME deadline = static_cast<RTIME>(now.tv_sec) * 1'000'000'000u + now.tv_nsec + PERIOD_NS;
    for (int i = 0; i < POINTS; i++) {
        timespec ts{static_cast<time_t>(deadline / 1'000'000'000u), static_cast<long>(deadline % 1'000'000'000u)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        late.push_back(static_cast<double>(static_cast<RTIME>(now.tv_sec) * 1'000'000'000u + now.tv_nsec - deadline));
        deadline += PERIOD_NS;
    }
    return late;
}

// Lateness of each point of the paced point timer, as the sweep task sees it
// (its send returns) and as the module took the transition.
struct TimerLateness {
    std::vector<double> returned, taken;
};

TimerLateness timerLoop()
{
    openBus(true);
    sweep_rt_timerRecord record{sweep_rt_ticks(PERIOD_NS * 1e-9), sweep_rt_ticks(PERIOD_NS * 0.5e-9), {}};
    sweep_rt_requestRecord(KXTPT_IOC_CONST_TIMER, &record);
    kxspiSend(KX_IO_ADDR_TRIG_TMR, 0, 0, nullptr);
    // Each return comes once the previous block's wait has ended at its
    // transition: how long after that transition's date did it come back.
    TimerLateness late;
    for (int i = 0; i < POINTS + 1; i++) {
        kxspiSend(KX_IO_ADDR_WAIT_TRAN, 0, 0, nullptr);
        const RTIME now = rt_timer_read();
        const kx_gio_sim_timerInfo t = kx_gio_sim_timer();
        if (i > 0 && t.transitions > 0) {
            const double date = static_cast<double>(kx_gio_sim_dateOfTick(t.lastTransitionTick));
            late.returned.push_back(std::max(0.0, static_cast<double>(now) - date));
            late.taken.push_back(std::max(0.0, static_cast<double>(t.lastTransitionTakenDate) - date));
        }
    }
    sweep_rt_request(KXTPT_IOC_STOP_TIMER);
    sweep_rt_request(KXTPT_IOC_RELEASE_OPEN_A);
    kx_gio_sim_settle();
    sweep_rt_request(KXTPT_IOC_RELEASE_CLOSE_A);
    kxspiClose();
    return late;
}

struct Lateness {
    double sleepP99 = 0, timerP99 = 0, sleepP50 = 0, timerP50 = 0, takenP99 = 0;
};

constexpr int ROUNDS = 4;

// Runs on a real-time task where the layer allows it, both loops alike, in
// turns, so that a change of the machine's load falls on both.
void measure(void* cookie)
{
    auto* m = static_cast<Lateness*>(cookie);
    std::vector<double> sleep, timer, taken;
    for (int round = 0; round < ROUNDS; round++) {
        const std::vector<double> s = sleepLoop();
        const TimerLateness t = timerLoop();
        sleep.insert(sleep.end(), s.begin(), s.end());
        timer.insert(timer.end(), t.returned.begin(), t.returned.end());
        taken.insert(taken.end(), t.taken.begin(), t.taken.end());
    }
    m->sleepP99 = percentile(sleep, 0.99);
    m->timerP99 = percentile(timer, 0.99);
    m->sleepP50 = percentile(sleep, 0.5);
    m->timerP50 = percentile(timer, 0.5);
    m->takenP99 = percentile(taken, 0.99);
}

void BM_PointTimerLateness(benchmark::State& state)
{
    Lateness m;
    for (auto _ : state) {
        RT_TASK task{};
        rt_task_create(&task, "kx bench lateness", 0, 50, T_JOINABLE);
        rt_task_start(&task, measure, &m);
        rt_task_join(&task);
    }
    state.counters["sleep_p50_us"] = m.sleepP50 / 1000.0;
    state.counters["timer_p50_us"] = m.timerP50 / 1000.0;
    state.counters["sleep_p99_us"] = m.sleepP99 / 1000.0;
    state.counters["timer_p99_us"] = m.timerP99 / 1000.0;
    state.counters["lateness_ratio"] = m.sleepP99 > 0 ? m.timerP99 / m.sleepP99 : 0;
    // The module's own taking of the transitions, without the hand-back.
    state.counters["taken_p99_us"] = m.takenP99 / 1000.0;
    state.counters["taken_ratio"] = m.sleepP99 > 0 ? m.takenP99 / m.sleepP99 : 0;
}
BENCHMARK(BM_PointTimerLateness)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
