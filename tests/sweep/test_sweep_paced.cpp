// The sweep engine against the simulated module's timing models: the timer
// records it loads, and, paced on the deterministic clock, the transitions of
// the points.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <string>
#include <vector>

#include "device/startup.h"
#include "platform/kx_generic_io.h"
#include "scpi/status_registers.h"
#include "support/test_clock.h"
#include "sweep_fixture.h"

namespace {

using kxtest::fake;

class SweepPaced : public kxtest::SweepFixture {
protected:
    void range(int64_t startHz, int64_t stopHz, uint32_t points)
    {
        kx_freq a = hz(startHz), b = hz(stopHz);
        ASSERT_EQ(Device_setFrequencyStart(device, &a), 0);
        ASSERT_EQ(Device_setFrequencyStop(device, &b), 0);
        ASSERT_EQ(Device_setSweepPoints(device, points), 0);
    }
    // Ticks of the transition lines, in order.
    std::vector<uint64_t> transitions()
    {
        std::vector<uint64_t> out;
        for (const std::string& line : trace.lines()) {
            if (line.find(" transition n=") == std::string::npos)
                continue;
            const std::size_t at = line.find("tick=");
            out.push_back(std::stoull(line.substr(at + 5)));
        }
        return out;
    }
};

TEST_F(SweepPaced, TheStartLoadsTheTimerWithPeriodAndDwell)
{
    range(1'000'000'000, 3'000'000'000, 3);
    ASSERT_EQ(Device_setFrequencyModeSweep(device), 0);
    kx_gio_sim_timerInfo t = kx_gio_sim_timer();
    EXPECT_FALSE(t.variable);
    EXPECT_EQ(t.periodTicks, 52'838u);  // 400 us dwell, no delay
    EXPECT_EQ(t.dwellTicks, 52'838u);
    Sweep_stop(sweep, 0);

    // Retimed from the dwell and delay setters.
    const kx_time dwell = 400e-6, delay = 100e-6;
    Device_setDwellTime(device, &dwell);
    Device_setDelayTime(device, &delay);
    t = kx_gio_sim_timer();
    EXPECT_EQ(t.periodTicks, 66'048u);
    EXPECT_EQ(t.dwellTicks, 52'838u);
}

TEST_F(SweepPaced, ZovLengthensTheDelayOfShortPoints)
{
    start(kxtest::UNIT_ZOV);
    range(1'000'000'000, 3'000'000'000, 3);
    const kx_time dwell = 10e-6;
    Device_setDwellTime(device, &dwell);
    ASSERT_EQ(Device_setFrequencyModeSweep(device), 0);
    kx_gio_sim_timerInfo t = kx_gio_sim_timer();
    EXPECT_EQ(t.periodTicks, 3'962u);  // 30 us: a delay of 20 us added
    EXPECT_EQ(t.dwellTicks, 1'320u);
    EXPECT_EQ(device->statusRegisters.group[STATREG_QUESTIONABLE].condition & 4, 4);
}

TEST_F(SweepPaced, TheDemoListLoadsTheVariableTimerWithItsFirstPoint)
{
    ASSERT_EQ(Device_setFrequencyModeList(device), 0);
    ASSERT_EQ(Device_execute(device), 0);
    kx_gio_sim_timerInfo t = kx_gio_sim_timer();
    EXPECT_TRUE(t.variable);
    EXPECT_EQ(t.periodTicks, 2'377'728u);  // 18 ms
    EXPECT_EQ(t.dwellTicks, 1'320'960u);   // 10 ms
}

TEST_F(SweepPaced, PointsFollowTheTimersTransitions)
{
    kxtest::TestClock clock;
    kxtest::BusTrace::set("pace", "1");
    fake.limit = 1'000'000;  // no slowing down: the module's waits pace the task
    range(1'000'000'000, 3'000'000'000, 3);
    ASSERT_EQ(Device_setFrequencyModeSweep(device), 0);
    // The first block of points is out once the capture is full.
    ASSERT_TRUE(fake.waitFor("setFrequency", 1400));
    ASSERT_TRUE(kx_gio_sim_runToTick(kx_gio_sim_nowTicks() + 12 * 52'838));
    std::vector<uint64_t> t = transitions();
    ASSERT_GE(t.size(), 10u);
    for (std::size_t i = 1; i < 10; i++)
        EXPECT_EQ(t[i] - t[i - 1], 52'838u) << i;
    Sweep_stop(sweep, 0);
    EXPECT_EQ(sweep->running.load(), 0);
}

TEST_F(SweepPaced, WithABusTriggerTheFirstPointWaitsForIt)
{
    kxtest::TestClock clock;
    kxtest::BusTrace::set("pace", "1");
    fake.limit = 1'000'000;
    ASSERT_EQ(sweep_rt_requestValue(0xE0A6, 1), 0);  // trigger source bus
    range(1'000'000'000, 3'000'000'000, 3);
    ASSERT_EQ(Device_setFrequencyModeSweep(device), 0);
    ASSERT_TRUE(fake.waitFor("setFrequency", 1400));
    ASSERT_TRUE(kx_gio_sim_runToTick(kx_gio_sim_nowTicks() + 5 * 52'838));
    EXPECT_TRUE(transitions().empty());
    ASSERT_EQ(sweep_rt_request(0xE0C0), 0);  // trigger now
    ASSERT_TRUE(kx_gio_sim_runToTick(kx_gio_sim_nowTicks() + 5 * 52'838));
    EXPECT_GE(transitions().size(), 4u);
    Sweep_stop(sweep, 0);
}

// The orderly exit closes the bus, then calls the exit hook: a sweep that
// plays then must still end (the handler only ends at a stop request).
TEST_F(SweepPaced, TheExitHookEndsAPlayingSweep)
{
    kxtest::BusTrace::set("pace", "1");
    range(1'000'000'000, 3'000'000'000, 3);
    ASSERT_EQ(Device_setFrequencyModeSweep(device), 0);
    ASSERT_TRUE(fake.waitFor("setFrequency", 3));
    ASSERT_NE(rt_thread_exit, nullptr);
    std::atomic<bool> ended{false};
    std::thread exitPath([&] {
        kxspiClose();
        rt_thread_exit(rt_thread_exit_cookie);
        ended = true;
    });
    for (int i = 0; i < 500 && !ended; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended.load());
    if (!ended) {
        // Let the task go so the test process can end.
        sweep->stopRequest.store(1);
        kx_gio_sim_set("pace", "0");
    }
    exitPath.join();
    EXPECT_EQ(t1task.state, 3);
    ASSERT_EQ(kxspiOpen(), 0);  // for the fixture's stop and close
}

}  // namespace
