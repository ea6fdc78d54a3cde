// The sweep engine on the real-time task against the simulated module:
// points, the I/O block's waits and re-arms, the timer requests, the stop
// order and the sweeping status bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scpi/scpi_codes.h"
#include "scpi/status_registers.h"
#include "sweep_fixture.h"

namespace {

using kxtest::fake;

class SweepEngine : public kxtest::SweepFixture {
protected:
    void stepSweep(int64_t startHz, int64_t stopHz, int64_t stepHz)
    {
        kx_freq a = hz(startHz), b = hz(stopHz), s = hz(stepHz);
        ASSERT_EQ(Device_setFrequencyStart(device, &a), 0);
        ASSERT_EQ(Device_setFrequencyStop(device, &b), 0);
        ASSERT_EQ(Device_setFrequencyStep(device, &s), 0);
    }
    uint16_t operationCondition()
    {
        return device->statusRegisters.group[STATREG_OPERATION].condition;
    }
    // The pseudo entries 263 (wait for the next point) and 264 (arm the timer).
    std::vector<uint32_t> waitsAndArms()
    {
        std::vector<uint32_t> out;
        for (const kxtest::BusEntry& e : trace.entries())
            if (e.addr == KX_IO_ADDR_WAIT_TRAN || e.addr == KX_IO_ADDR_TRIG_TMR)
                out.push_back(e.addr);
        return out;
    }
    std::vector<std::string> timerOps()
    {
        std::vector<std::string> out;
        for (const std::string& op : trace.ops())
            if (op != "E033" && op != "E002")
                out.push_back(op);
        return out;
    }
};

TEST_F(SweepEngine, StepSweepPlaysItsPointsCyclicallyAndStopsInOrder)
{
    stepSweep(1'000'000'000, 3'000'000'000, 1'000'000'000);
    ASSERT_EQ(Device_getSweepPoints(device), 3u);
    ASSERT_EQ(Device_setFrequencyModeSweep(device), 0);
    ASSERT_TRUE(fake.waitFor("setFrequency", 7));
    EXPECT_EQ(sweep->triggerable.load(), 1);
    EXPECT_EQ(operationCondition() & 8, 8);
    EXPECT_TRUE(Device_isFrequencyModeSweep(device));

    const std::size_t before = trace.lines().size();
    ASSERT_EQ(Device_setFrequencyModeFixed(device), 0);
    ASSERT_EQ(Device_execute(device), 0);
    EXPECT_EQ(operationCondition() & 8, 0);
    EXPECT_TRUE(Device_isFrequencyModeFixed(device));

    std::vector<std::string> f = fake.values("setFrequency");
    ASSERT_GE(f.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 7),
              (std::vector<std::string>{"1000", "2000", "3000", "1000", "2000", "3000", "1000"}));
    // Back to the continuous-wave value.
    EXPECT_EQ(f.back(), "100");

    // Each point waits for its transition; the timer is armed once, after the
    // first point's writes.
    std::vector<uint32_t> w = waitsAndArms();
    ASSERT_GE(w.size(), 5u);
    EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + 5), (std::vector<uint32_t>{263, 264, 263, 263, 263}));
    EXPECT_EQ(std::count(w.begin(), w.end(), 264u), 1);

    // Start: timer loaded, blanking between points, RF blanked through the block.
    std::vector<std::string> ops = timerOps();
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[0], "E06C");
    EXPECT_EQ(ops[1], "E078");
    std::vector<kxtest::BusEntry> mutes = trace.entries(KX_IO_ADDR_MUTE);
    ASSERT_EQ(mutes.size(), 2u);
    EXPECT_EQ(mutes[0].value, 32u);
    // Stop: timer stopped, waits released, task joined, timer cleared, release
    // closed, then RF on.
    std::vector<std::string> stopOps;
    std::vector<std::string> lines = trace.lines();
    auto all = kxtest::BusTrace::fromLines(std::vector<std::string>(lines.begin() + before, lines.end()));
    for (const std::string& op : all.ops())
        if (op != "E033" && op != "E002")
            stopOps.push_back(op);
    EXPECT_EQ(stopOps, (std::vector<std::string>{"E069", "E077", "E057", "E069", "E076", "E056"}));
    EXPECT_EQ(mutes[1].value, 16u);
    EXPECT_GT(mutes[1].seq, all.requests("E056").at(0).seq);

    std::vector<std::string> n = fake.values("notifyState");
    EXPECT_EQ(n.front(), "1 1");
    EXPECT_EQ(n.back(), "1 0 (joined)");
}

}  // namespace
