// Lateness of the simulated module's paced point timer (free-running clock): a
// task hands blocks of point waits to the module's executor, and each
// transition's wake-up is compared with when it fell due. For reference, a plain
// clock_nanosleep loop of the same period on a task of the same scheduling. The
// counters give both 99th percentiles and their ratio (near 1 is the aim).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kx_generic_io.h"
#include "platform/kx_rt.h"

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

constexpr std::uint64_t PERIOD_TICKS = 26420;   // 200 us
constexpr RTIME PERIOD_NS = PERIOD_TICKS * 1000000000ull / 132096000ull;
constexpr int POINTS = 2000;
constexpr int PER_BLOCK = 50;

double p99(std::vector<std::int64_t> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return double(v[std::min(v.size() - 1, v.size() * 99 / 100)]);
}

// Runs body on a task of the sweep task's priority and waits for it.
template <typename Body>
void onTask(Body& body)
{
    RT_TASK task{};
    rt_task_create(&task, "bench", 0, 50, T_JOINABLE);
    rt_task_start(&task, [](void* p) { (*static_cast<Body*>(p))(); }, &body);
    rt_task_join(&task);
}

std::vector<std::uint8_t> waitBlock(bool arm)
{
    std::vector<std::uint8_t> b;
    auto entry = [&](std::uint32_t addr) {
        std::uint32_t h[3] = {addr, 0, 0};
        std::size_t at = b.size();
        b.resize(at + 12);
        std::memcpy(b.data() + at, h, 12);
    };
    if (arm) {
        entry(263);
        entry(264);
    }
    for (int i = 0; i < PER_BLOCK; i++) {
        entry(263);
        entry(3);
    }
    return b;
}

void BM_PacedPointTimerLateness(benchmark::State& state)
{
    double paced = 0, sleeping = 0;
    for (auto _ : state) {
        kx_gio_sim_reset();
        kx_gio_sim_set("trace", "0");
        kx_gio_sim_set("pace", "1");
        int fd = kx_gio_open();
        std::uint64_t rec[4] = {PERIOD_TICKS, PERIOD_TICKS, 0, 0};
        kx_gio_ioctlPtr(fd, 0xE06C, rec);
        auto sweep = [fd] {
            for (int n = 0; n < POINTS / PER_BLOCK; n++) {
                std::vector<std::uint8_t> b = waitBlock(n == 0);
                kx_gio_block r{b.data(), static_cast<std::uint32_t>(b.size())};
                kx_gio_ioctlPtr(fd, 0xE033, &r);
            }
        };
        onTask(sweep);
        kx_gio_sim_settle(10000);
        kx_gio_ioctl(fd, 0xE069, 0);
        paced = p99(kx_gio_sim_transitionLateness());
        kx_gio_close(fd);
        kx_gio_sim_reset();

        std::vector<std::int64_t> late;
        auto loop = [&late] {
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            RTIME due = RTIME(ts.tv_sec) * 1000000000u + RTIME(ts.tv_nsec);
            for (int i = 0; i < POINTS; i++) {
                due += PERIOD_NS;
                timespec d{static_cast<time_t>(due / 1000000000u), static_cast<long>(due % 1000000000u)};
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &d, nullptr);
                clock_gettime(CLOCK_MONOTONIC, &ts);
                late.push_back(std::int64_t(RTIME(ts.tv_sec) * 1000000000u + RTIME(ts.tv_nsec)) - std::int64_t(due));
            }
        };
        onTask(loop);
        sleeping = p99(late);
    }
    state.counters["p99_paced_us"] = paced / 1000.0;
    state.counters["p99_nanosleep_us"] = sleeping / 1000.0;
    state.counters["ratio"] = sleeping > 0 ? paced / sleeping : 0;
    state.counters["fifo"] = kx_rt_isRealtimeScheduling() ? 1 : 0;
}
BENCHMARK(BM_PacedPointTimerLateness)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
