// The sweep engine on the real-time task against the simulated module:
// points, the I/O block's waits and re-arms, the timer requests, the stop
// order and the sweeping status bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/kxdebug.h"
#include "scpi/scpi_codes.h"
#include "scpi/status_registers.h"
#include "sweep_fixture.h"

namespace {

using kxtest::fake;

// The driver requests other than blocks and debug text (no event lines).
std::vector<std::string> requestOps(const kxtest::BusTrace& t)
{
    // The driver request names start with E0, and searching from position 0 only makes this a
    // plain prefix test. Trace order is kept, because the tests compare the result as a sequence
    // as well as counting in it.
    std::vector<std::string> out;
    for (const std::string& op : t.ops())
        if (op.rfind("E0", 0) == 0 && op != "E033" && op != "E002")
            out.push_back(op);
    return out;
}

// A start first sets the trigger output's point source to the timer, which
// switches the controller's pulse at each I/O update off (0xE001, once per
// mode change that starts).
std::vector<std::string> afterPulseOff(std::vector<std::string> ops)
{
    // The emptiness test comes first because front() on an empty vector is undefined. This is an
    // EXPECT, not an ASSERT, since an ASSERT needs a function that returns nothing; the loop below
    // therefore has to cope with an empty list too.
    EXPECT_FALSE(ops.empty() || ops.front() != "E001") << "no pulse switch-off before the timer";
    // Only leading switch-offs are dropped. Those of a later start stay in the middle of the list,
    // so a test that covers several starts has to count operations and not compare positions.
    while (!ops.empty() && ops.front() == "E001")
        ops.erase(ops.begin());
    return ops;
}

// Adds the step sweep set-up and the trace filters that the tests below share. The filters read
// everything recorded since the trace was last cleared, so a test should stop the sweep or note a
// position in the trace before it judges an exact sequence.
class SweepEngine : public kxtest::SweepFixture {
protected:
    // Sets the three limits in hertz; the point count follows from them, so 1 GHz to 3 GHz in
    // steps of 1 GHz gives 3 points. A failed ASSERT leaves only this helper, and the calling test
    // goes on.
    void stepSweep(int64_t startHz, int64_t stopHz, int64_t stepHz)
    {
        kx_freq a = hz(startHz), b = hz(stopHz), s = hz(stepHz);
        ASSERT_EQ(Device_setFrequencyStart(device, &a), 0);
        ASSERT_EQ(Device_setFrequencyStop(device, &b), 0);
        ASSERT_EQ(Device_setFrequencyStep(device, &s), 0);
    }
    // Reads the condition part of the operation group, which follows the present state. The tests
    // look at its bit of value 8, set while a sweep runs and clear after the stop.
    uint16_t operationCondition()
    {
        return device->statusRegisters.group[STATREG_OPERATION].condition;
    }
    // The pseudo entries 263 (wait for the next point) and 264 (arm the timer).
    std::vector<uint32_t> waitsAndArms()
    {
        // Both kinds go into one list in trace order, so a test can see between which waits the
        // timer was armed.
        std::vector<uint32_t> out;
        for (const kxtest::BusEntry& e : trace.entries())
            if (e.addr == KX_IO_ADDR_WAIT_TRAN || e.addr == KX_IO_ADDR_TRIG_TMR)
                out.push_back(e.addr);
        return out;
    }
    std::vector<std::string> timerOps()
    {
        return afterPulseOff(requestOps(trace));
    }
};

TEST_F(SweepEngine, StepSweepPlaysItsPointsCyclicallyAndStopsInOrder)
{
    // Three points keep the cycle short: seven frequency writes are two full passes and the first
    // point of a third, enough to see the wrap from 3000 back to 1000 twice.
    stepSweep(1'000'000'000, 3'000'000'000, 1'000'000'000);
    ASSERT_EQ(Device_getSweepPoints(device), 3u);
    // A step sweep starts inside this call. The list modes in the tests below start only with
    // Device_execute.
    ASSERT_EQ(Device_setFrequencyModeSweep(device), 0);
    ASSERT_TRUE(fake.waitFor("setFrequency", 7));
    EXPECT_EQ(sweep->triggerable.load(), 1);
    EXPECT_EQ(operationCondition() & 8, 8);
    EXPECT_TRUE(Device_isFrequencyModeSweep(device));

    // The trace length before the stop is the cut that later separates the requests of the stop
    // from those of the start.
    const std::size_t before = trace.lines().size();
    ASSERT_EQ(Device_setFrequencyModeFixed(device), 0);
    ASSERT_EQ(Device_execute(device), 0);
    EXPECT_EQ(operationCondition() & 8, 0);
    EXPECT_TRUE(Device_isFrequencyModeFixed(device));

    std::vector<std::string> f = fake.values("setFrequency");
    // Eight is the seven sweep points checked next plus the continuous-wave value written after
    // the stop. The sweep may have played more points before it stopped, so the middle of the list
    // is not compared.
    ASSERT_GE(f.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 7),
              (std::vector<std::string>{"1000", "2000", "3000", "1000", "2000", "3000", "1000"}));
    // Back to the continuous-wave value.
    EXPECT_EQ(f.back(), "100");

    // Each point waits for its transition; the timer is armed once, after the
    // first point's writes.
    std::vector<uint32_t> w = waitsAndArms();
    // Five entries cover the waits of four points and the one arming, which sits right behind the
    // first wait. With no sweep count set, the timer then runs on through all passes, hence the
    // single 264 in the whole trace.
    ASSERT_GE(w.size(), 5u);
    EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + 5), (std::vector<uint32_t>{263, 264, 263, 263, 263}));
    EXPECT_EQ(std::count(w.begin(), w.end(), 264u), 1);

    // Start: timer loaded, blanking between points, RF blanked through the block.
    std::vector<std::string> ops = timerOps();
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[0], "E06C");
    EXPECT_EQ(ops[1], "E078");
    // Exactly two mute writes are expected over the whole run: 32 at the start with blanking on,
    // and 16 at the end.
    std::vector<kxtest::BusEntry> mutes = trace.entries(KX_IO_ADDR_MUTE);
    ASSERT_EQ(mutes.size(), 2u);
    EXPECT_EQ(mutes[0].value, 32u);
    // Stop: timer stopped, waits released, task joined, timer cleared, release
    // closed, then RF on.
    std::vector<std::string> lines = trace.lines();
    // Only the lines added after the cut are parsed again, so the exact comparison below is not
    // disturbed by the requests of the start.
    auto all = kxtest::BusTrace::fromLines(std::vector<std::string>(lines.begin() + before, lines.end()));
    std::vector<std::string> stopOps = requestOps(all);
    EXPECT_EQ(stopOps, (std::vector<std::string>{"E069", "E077", "E057", "E069", "E076", "E056"}));
    EXPECT_EQ(mutes[1].value, 16u);
    // The mute write and the request come from separately filtered lists, so their order can be
    // told only by sequence number.
    EXPECT_GT(mutes[1].seq, all.requests("E056").at(0).seq);

    // Only the first and the last notice are compared, so further notices in between would not
    // fail the test.
    std::vector<std::string> n = fake.values("notifyState");
    EXPECT_EQ(n.front(), "1 1");
    EXPECT_EQ(n.back(), "1 0 (joined)");
}

TEST_F(SweepEngine, ACountRearmsTheTimerAtEveryGroupOfPasses)
{
    stepSweep(1'000'000'000, 3'000'000'000, 1'000'000'000);
    // Two passes of three points make a group of six. The timer is armed after the wait of points
    // 1, 7 and 13, which open passes 1, 3 and 5.
    ASSERT_EQ(Device_setSweepCount(device, 2), 0);
    ASSERT_EQ(Device_setFrequencyModeSweep(device), 0);
    // Sixteen writes reach the first point of pass 6, well past the third arming. The 17 entries
    // compared below are 14 waits and 3 arms.
    ASSERT_TRUE(fake.waitFor("setFrequency", 16));
    // The sweep is stopped before the trace is read, so the playing task no longer adds to it.
    Sweep_stop(sweep, 0);
    std::vector<uint32_t> w = waitsAndArms();
    ASSERT_GE(w.size(), 17u);
    // Before point 1 of pass 1 and of pass 3.
    EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + 17),
              (std::vector<uint32_t>{263, 264, 263, 263, 263, 263, 263, 263, 264, 263, 263, 263, 263, 263, 263,
                                     264, 263}));
}

TEST_F(SweepEngine, TheDemoListPlaysWithTheNextPointsTimes)
{
    // Choosing a list mode only records the request; Device_execute checks the list and starts it.
    ASSERT_EQ(Device_setFrequencyModeList(device), 0);
    ASSERT_EQ(Device_execute(device), 0);
    ASSERT_TRUE(fake.waitFor("setFrequency", 5));
    Sweep_stop(sweep, 0);
    std::vector<std::string> f = fake.values("setFrequency");
    EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 5),
              (std::vector<std::string>{"10", "20", "30", "40", "10"}));
    std::vector<std::string> ops = timerOps();
    ASSERT_GE(ops.size(), 2u);
    // One start of a list sends E06D twice, where a step sweep sends E06C. The test of combined
    // modes relies on this pair when it halves its count.
    EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + 2), (std::vector<std::string>{"E06D", "E06D"}));
    // {period, dwell} ticks of the point after the one played.
    std::vector<kxtest::BusEntry> t = trace.entries(KX_IO_ADDR_SET_TIMER);
    // The period is dwell plus delay. With the first point goes the second one's 20 ms dwell and
    // 16 ms delay, so 36 ms and 20 ms. The fourth entry shows the wrap: with the last point go the
    // first one's 10 ms and 8 ms, so 18 ms and 10 ms.
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(t[0].data, "0090480000000000" "0050280000000000");  // 36 ms, 20 ms
    EXPECT_EQ(t[1].data, "0020910000000000" "00A0500000000000");  // 72 ms, 40 ms
    EXPECT_EQ(t[2].data, "0040220100000000" "0040A10000000000");  // 144 ms, 80 ms
    EXPECT_EQ(t[3].data, "0048240000000000" "0028140000000000");  // 18 ms, 10 ms
}

TEST_F(SweepEngine, ModesOfOneMessageStartTheListOnce)
{
    // Each start of a list leaves two E06D requests, so half their number is the number of starts.
    // The trace is read afresh at each call.
    auto starts = [&] {
        std::vector<std::string> ops = timerOps();
        return std::count(ops.begin(), ops.end(), "E06D") / 2;
    };
    // One program message: one start of the combined list.
    ASSERT_EQ(Device_setFrequencyModeList(device), 0);
    ASSERT_EQ(Device_setPowerModeList(device), 0);
    ASSERT_EQ(Device_execute(device), 0);
    EXPECT_EQ(starts(), 1);
    // A power step sweep cannot join a running list. The refusal comes at once from the setter,
    // without waiting for Device_execute.
    EXPECT_EQ(Device_setPowerModeSweep(device), SCPI_ERR_SETTINGS_CONFLICT);
    ASSERT_TRUE(fake.waitFor("setPower", 2));
    EXPECT_EQ(fake.values("setPower").at(0), "6");

    ASSERT_EQ(Device_setFrequencyModeFixed(device), 0);
    ASSERT_EQ(Device_setPowerModeFixed(device), 0);
    ASSERT_EQ(Device_execute(device), 0);
    // Clearing the trace makes the next count begin at zero. Without it the start of the first
    // half would be counted again.
    trace.clear();
    // Two messages: the frequency list, then the combined one.
    ASSERT_EQ(Device_setFrequencyModeList(device), 0);
    ASSERT_EQ(Device_execute(device), 0);
    ASSERT_EQ(Device_setPowerModeList(device), 0);
    ASSERT_EQ(Device_execute(device), 0);
    // The second message does not extend the running list: the sweep is started anew with both
    // columns, so two messages cost two starts where one message cost one.
    EXPECT_EQ(starts(), 2);
    EXPECT_TRUE(Device_isFrequencyModeList(device));
    EXPECT_TRUE(Device_isPowerModeList(device));
}

TEST_F(SweepEngine, ListsOfDifferentLengthsKeepThePreviousSweep)
{
    ASSERT_EQ(Device_setFrequencyModeList(device), 0);
    ASSERT_EQ(Device_execute(device), 0);
    // The demo list has four points, so a power column of three fits neither as one value for all
    // points nor as one per point. The length is written straight into the record, past the column
    // editor.
    list->powerLength = 3;
    // The setter accepts the request, because the columns are compared only when the message is
    // executed.
    ASSERT_EQ(Device_setPowerModeList(device), 0);
    EXPECT_EQ(Device_execute(device), SCPI_ERR_LISTS_NOT_SAME_LENGTH);
    // The refused combination leaves the frequency list running and the power mode fixed, while
    // the request stays recorded as a list. Requested and effective mode may therefore differ
    // after an error.
    EXPECT_EQ(sweep->running.load(), 1);
    EXPECT_EQ(sweep->powerMode, SWEEP_MODE_FIX);
    EXPECT_EQ(sweep->requestedPowerMode, SWEEP_MODE_LIST);
}

TEST_F(SweepEngine, AListRunningDownTakesTheNextPointsTimes)
{
    // Point i gets (i + 1) times 100 MHz and (i + 1) ms of dwell, so each frequency and each time
    // names its point.
    for (uint32_t i = 0; i < 5; i++) {
        list->point[i].frequency = hz((i + 1) * 100'000'000);
        list->point[i].dwell = (i + 1) * 1e-3;
        list->point[i].delay = 0;
    }
    // The dwell column has to be as long as the frequency column to give each point its own time.
    // The columns not used here are emptied, since the demo list left four values in them.
    list->frequencyLength = list->dwellLength = 5;
    list->powerLength = list->phaseLength = list->delayLength = 0;
    ASSERT_EQ(Device_setListDirectionDown(device), 0);
    ASSERT_EQ(Device_setFrequencyModeList(device), 0);
    ASSERT_EQ(Device_execute(device), 0);
    ASSERT_TRUE(fake.waitFor("setFrequency", 6));
    Sweep_stop(sweep, 0);
    std::vector<std::string> f = fake.values("setFrequency");
    EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 6),
              (std::vector<std::string>{"500", "400", "300", "200", "100", "500"}));
    std::vector<kxtest::BusEntry> t = trace.entries(KX_IO_ADDR_SET_TIMER);
    ASSERT_GE(t.size(), 5u);
    // With point 4 goes point 3's dwell (4 ms), with point 0 point 4's (5 ms).
    EXPECT_EQ(t[0].data, "0010080000000000" "0010080000000000");  // 528,384 ticks
    EXPECT_EQ(t[4].data, "00140A0000000000" "00140A0000000000");  // 660,480 ticks
}

TEST_F(SweepEngine, ARandomListPlaysThePreviousDrawWithTheNextDrawsTimes)
{
    // {period, dwell} ticks of the demo list's points.
    const char* times[4] = {"0048240000000000" "0028140000000000", "0090480000000000" "0050280000000000",
                            "0020910000000000" "00A0500000000000", "0040220100000000" "0040A10000000000"};
    const char* mhz[4] = {"10", "20", "30", "40"};
    ASSERT_EQ(Device_setListDirectionRandom(device), 0);
    ASSERT_EQ(Device_setFrequencyModeList(device), 0);
    // The seed is set right before the start, so that the sweep's first draw is the first of the
    // sequence. Other code drawing from the same generator in between would shift the comparison.
    std::srand(11);
    ASSERT_EQ(Device_execute(device), 0);
    ASSERT_TRUE(fake.waitFor("setFrequency", 8));
    Sweep_stop(sweep, 0);
    // The same seed gives the same numbers again, so the test can replay the draws after the sweep
    // has stopped.
    std::srand(11);
    std::vector<int32_t> draws;
    for (int i = 0; i < 8; i++)
        draws.push_back(kxstuff_getRandomNumber(0, 3));
    std::vector<std::string> f = fake.values("setFrequency");
    std::vector<kxtest::BusEntry> t = trace.entries(KX_IO_ADDR_SET_TIMER);
    ASSERT_GE(t.size(), 7u);
    EXPECT_EQ(f[0], "20");  // before the first draw the point played is 1
    EXPECT_EQ(t[0].data, times[draws[0]]);
    // Entry k plays draw k - 1 but carries the times of draw k. If the draws began 2, 0, the
    // frequencies would be 20, 30, 10 and the first two timer entries those of the 30 MHz and the
    // 10 MHz point.
    for (int k = 1; k < 7; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(f[k], mhz[draws[k - 1]]);
        EXPECT_EQ(t[k].data, times[draws[k]]);
    }
}

TEST_F(SweepEngine, WithoutBlankingRfStaysOnBetweenPoints)
{
    // The setter sends its own E078 even though no sweep runs, which is why two of them are
    // expected at the end.
    ASSERT_EQ(Device_disableSweepListBlanking(device), 0);
    EXPECT_FALSE(Device_isSweepListBlankingEnabled(device));
    stepSweep(1'000'000'000, 3'000'000'000, 1'000'000'000);
    ASSERT_EQ(Device_setFrequencyModeSweep(device), 0);
    ASSERT_TRUE(fake.waitFor("setFrequency", 2));
    Sweep_stop(sweep, 0);
    std::vector<kxtest::BusEntry> mutes = trace.entries(KX_IO_ADDR_MUTE);
    ASSERT_GE(mutes.size(), 1u);
    // With blanking on, the first mute write of a start is 32; here it is 16, the value that the
    // stop writes to switch RF on.
    EXPECT_EQ(mutes[0].value, 16u);
    EXPECT_EQ(trace.requests("E078").size(), 2u);  // the setter's and the start's
}

TEST_F(SweepEngine, AOnePointRandomListPlaysItsPoint)
{
    // A random list plays point index 1 before its first draw, as the four-point test shows, but a
    // list of one point has only index 0. All three writes must therefore be 10.
    list->frequencyLength = 1;
    list->powerLength = list->phaseLength = list->dwellLength = list->delayLength = 0;
    ASSERT_EQ(Device_setListDirectionRandom(device), 0);
    ASSERT_EQ(Device_setFrequencyModeList(device), 0);
    ASSERT_EQ(Device_execute(device), 0);
    ASSERT_TRUE(fake.waitFor("setFrequency", 3));
    Sweep_stop(sweep, 0);
    std::vector<std::string> f = fake.values("setFrequency");
    EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 3), (std::vector<std::string>{"10", "10", "10"}));
}

TEST_F(SweepEngine, AManualListProgramsItsPointOnceWithoutATimer)
{
    ASSERT_EQ(Device_setListModeManual(device), 0);
    // Manual points are numbered from 1, so 3 selects the 30 MHz entry at index 2.
    ASSERT_EQ(Device_setListManualPoint(device, 3), 0);
    ASSERT_EQ(Device_setFrequencyModeList(device), 0);
    ASSERT_EQ(Device_execute(device), 0);
    EXPECT_EQ(sweep->triggerable.load(), 1);
    // The value is read without waiting, so the point has to be programmed by the time
    // Device_execute returns. Comparing the whole list also proves that nothing is played
    // cyclically.
    EXPECT_EQ(fake.values("setFrequency"), (std::vector<std::string>{"30"}));
    std::vector<std::string> ops = timerOps();
    EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const std::string& op) { return op == "E06C" || op == "E06D"; }),
              0);
    // The step to point 4 takes effect without another Device_execute.
    ASSERT_EQ(Device_setListManualUp(device), 0);
    EXPECT_EQ(fake.values("setFrequency"), (std::vector<std::string>{"30", "40"}));
    // 0 selects point 1, a point beyond the list its last one.
    ASSERT_EQ(Device_setListManualPoint(device, 0), 0);
    EXPECT_EQ(Device_getListManualPoint(device), 1u);
    ASSERT_EQ(Device_setListManualPoint(device, 9), 0);
    EXPECT_EQ(Device_getListManualPoint(device), 4u);
}

// ALC and its hold on: every point's control value is measured before the
// timer starts, and played with the point.
class SweepAlcPreset : public SweepEngine {
protected:
    void SetUp() override
    {
        SweepEngine::SetUp();
        alcOn.emplace(Device_isAlcEnabled, [](Device*) { return true; });
        holdOn.emplace(Device_isAlcHoldEnabled, [](Device*) { return true; });
        sampleOn.emplace(Device_enableAlcHoldSampleMode, [](Device*) {
            fake.record("sampleMode 1");
            return 0;
        });
        sampleOff.emplace(Device_disableAlcHoldSampleMode, [](Device*) {
            fake.record("sampleMode 0");
            return 0;
        });
        getControl.emplace(Device_getAlcControlValue, [](Device*) {
            // The counter is static and runs on over all tests of the process, so the first value
            // measured in a test need not be 100. Eleven calls in a row still give eleven
            // different values between 100 and 110.
            static uint32_t n = 0;
            return 100 + n++ % 11;
        });
        setControl.emplace(Device_setAlcControlValue, [](Device*, uint32_t v) {
            fake.record("setAlcControlValue " + std::to_string(v));
            return 0;
        });
    }
    // The overrides are optional members because they are made in SetUp, after the base fixture is
    // ready. They end when the fixture object is destroyed, which is after TearDown.
    std::optional<kxtest::SlotOverride<decltype(Device_isAlcEnabled)>> alcOn;
    std::optional<kxtest::SlotOverride<decltype(Device_isAlcHoldEnabled)>> holdOn;
    std::optional<kxtest::SlotOverride<decltype(Device_enableAlcHoldSampleMode)>> sampleOn;
    std::optional<kxtest::SlotOverride<decltype(Device_disableAlcHoldSampleMode)>> sampleOff;
    std::optional<kxtest::SlotOverride<decltype(Device_getAlcControlValue)>> getControl;
    std::optional<kxtest::SlotOverride<decltype(Device_setAlcControlValue)>> setControl;
};

TEST_F(SweepAlcPreset, MeasuresEveryPointBeforeTheSweepPlays)
{
    stepSweep(1'000'000'000, 2'000'000'000, 100'000'000);
    // Eleven points match the cycle of the control values, so each point of the measuring pass
    // gets a different one.
    ASSERT_EQ(Device_getSweepPoints(device), 11u);
    ASSERT_EQ(Device_setFrequencyModeSweep(device), 0);
    ASSERT_TRUE(fake.waitFor("setAlcControlValue", 2));
    Sweep_stop(sweep, 0);
    std::vector<std::string> c = fake.calls();
    // Thirteen calls are the sample mode going on, eleven frequencies from 1000 to 2000 and the
    // sample mode going off. Anything played earlier would break this fixed opening.
    ASSERT_GE(c.size(), 13u);
    EXPECT_EQ(c[0], "sampleMode 1");
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(c[1 + i], "setFrequency " + std::to_string(1000 + 100 * i));
    EXPECT_EQ(c[12], "sampleMode 0");
    // The preset list replaced the user's list.
    EXPECT_EQ(list->points, 11u);
    EXPECT_EQ(list->followsSweep, 1);
    // The comparison is with the value stored in the list and not with a constant, because the
    // counter behind the measured values is not reset between tests.
    EXPECT_EQ(fake.values("setAlcControlValue").at(0), std::to_string(list->point[0].alcControlValue));
}

TEST_F(SweepAlcPreset, ASweepTooLongForThePresetListPlaysNothing)
{
    // One point more than the list can hold leaves no room for its measured value. The mode setter
    // reports the error itself, before any frequency is written.
    ASSERT_EQ(Device_setSweepPoints(device, SWEEP_LIST_CAPACITY + 1), 0);
    EXPECT_EQ(Device_setFrequencyModeSweep(device), SCPI_ERR_TOO_MUCH_DATA);
    EXPECT_EQ(sweep->running.load(), 0);
    EXPECT_TRUE(Device_isFrequencyModeFixed(device));
    EXPECT_EQ(fake.values("setFrequency").size(), 0u);
    // The asynchronous lock came back: an asynchronous write passes at once.
    uint8_t byte = 0;
    EXPECT_EQ(kxspiSend_async(1, 1, 0, &byte), 0);
}

TEST_F(SweepEngine, PointTriggersWithAnImmediateSourceFallBackToNormal)
{
    kxtest::SlotOverride typePoint(Device_isTriggerTypePoint, [](Device*) { return true; });
    kxtest::SlotOverride immediate(Device_isTriggerSourceImmediate, [](Device*) { return true; });
    {
        kxtest::SlotOverride normal(Device_setTriggerTypeNormal, [](Device*) {
            fake.record("setTriggerTypeNormal");
            return 0;
        });
        stepSweep(1'000'000'000, 3'000'000'000, 1'000'000'000);
        ASSERT_EQ(Device_setFrequencyModeSweep(device), 0);
        // The fallback must be the very first recorded call, ahead of any point being programmed.
        EXPECT_EQ(fake.calls().at(0), "setTriggerTypeNormal");
        Sweep_stop(sweep, 0);
    }
    // The block above has ended the override, and now the slot is emptied. With no way to change
    // the trigger type, the start has to refuse the conflict and leave the sweep stopped.
    kx_uninstall(Device_setTriggerTypeNormal);
    EXPECT_EQ(Sweep_start(sweep), SCPI_ERR_SETTINGS_CONFLICT);
    EXPECT_EQ(sweep->running.load(), 0);
}

TEST_F(SweepEngine, NoStartWhileTheIlsVorModulatorPlays)
{
    kxtest::SlotOverride ilsVor(Device_isIlsVorModEnabled, [](Device*) { return true; });
    EXPECT_EQ(Device_setFrequencyModeSweep(device), SCPI_ERR_SETTINGS_CONFLICT);
    EXPECT_EQ(sweep->running.load(), 0);
    // The refusal comes before the timer is loaded, so no E06C may appear in the trace.
    EXPECT_EQ(trace.requests("E06C").size(), 0u);
}

TEST_F(SweepEngine, NestedPausesRestartTheSweepOnceAfterTheLast)
{
    stepSweep(1'000'000'000, 3'000'000'000, 1'000'000'000);
    ASSERT_EQ(Device_setFrequencyModeSweep(device), 0);
    // Each pause adds one to a count, and only the resume that brings it back to zero restarts the
    // sweep. The two pauses here therefore need two resumes.
    Sweep_pause(sweep);
    Sweep_pause(sweep);
    EXPECT_EQ(sweep->running.load(), 0);
    Sweep_resume(sweep);
    EXPECT_EQ(sweep->running.load(), 0);
    Sweep_resume(sweep);
    EXPECT_EQ(sweep->running.load(), 1);
    Sweep_resume(sweep);  // one too many: only reported
    // The count is unsigned, so the surplus resume must leave it at 0 and not wrap it to a huge
    // value that would block later restarts.
    EXPECT_EQ(sweep->pauseCount, 0u);
    // One timer load belongs to the first start and one to the single restart.
    EXPECT_EQ(trace.requests("E06C").size(), 2u);
}

}  // namespace
