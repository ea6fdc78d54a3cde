// The sweep record: defaults and limits by unit, the time grid, retiming,
// the Zov minimum timing with its questionable bit, registration.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <numbers>
#include <string>

#include "comm/kxhcupdate.h"
#include "scpi/scpi_codes.h"
#include "scpi/status_registers.h"
#include "cont/fs_fpga.h"
#include "platform/kx_generic_io.h"
#include "support/test_clock.h"
#include "sweep_fixture.h"

namespace {

using kxtest::fake;

// Tests of the record and its module on a unit that each test picks itself. The base tear-down
// still runs, so a test has to leave a started unit behind.
class SweepRecordTest : public kxtest::SweepFixture {
protected:
    // Empty on purpose: the base set-up would start a unit before the test has chosen its serial
    // number.
    void SetUp() override {}
    // Reads the condition register, which shows the present state, not the latched event. The
    // tests mask it with 4, the timing bit.
    uint16_t questionable() { return device->statusRegisters.group[STATREG_QUESTIONABLE].condition; }
};

TEST_F(SweepRecordTest, DefaultsAndLimitsByUnit)
{
    struct Row {
        const char* serial;
        double dwell, pointTimeMin, delayTimeMax, autoDelay;
    } rows[] = {
        {kxtest::UNIT_N, 400e-6, 400e-6, 9999, 600e-6},
        {kxtest::UNIT_ZOV, 400e-6, 400e-6, 9999, 600e-6},
    };
    // Each round starts a unit, reads its defaults and takes it down again, so the next one begins
    // with a new record.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.serial);
        start(r.serial);
        EXPECT_EQ(Device_getFrequencyStart(device)->integer, 1'000'000'000);
        EXPECT_EQ(Device_getFrequencyStop(device)->integer, 2'000'000'000);
        EXPECT_EQ(*Device_getPowerStart(device), -20.0f);
        EXPECT_EQ(*Device_getPowerStop(device), 10.0f);
        EXPECT_EQ(*Device_getPhaseStart(device), 0.0);
        EXPECT_EQ(*Device_getPhaseStop(device), 2 * std::numbers::pi);
        EXPECT_EQ(Device_getSweepPoints(device), 2u);
        EXPECT_EQ(Device_getSweepCount(device), 0u);
        EXPECT_EQ(*Device_getDwellTime(device), r.dwell);
        EXPECT_EQ(*Device_getDelayTime(device), 0.0);
        EXPECT_TRUE(Device_isSweepListBlankingEnabled(device));
        EXPECT_TRUE(Device_isSweepDirectionUp(device));
        EXPECT_TRUE(Device_isSweepSpacingLin(device));
        EXPECT_EQ(*Device_getPointTimeMin(device), r.pointTimeMin);
        EXPECT_EQ(*Device_getDelayTimeMax(device), r.delayTimeMax);
        // Read while the delay is still 0, so the point time equals the dwell. Switching the
        // automatic delay on next changes the delay to 600 us.
        EXPECT_EQ(*Device_getPointTime(device), r.dwell);
        ASSERT_EQ(Device_enableDelayTimeAuto(device), 0);
        EXPECT_EQ(*Device_getDelayTime(device), r.autoDelay);
        EXPECT_TRUE(Device_isFrequencyModeFixed(device));
        // With nothing running the progress reads as complete.
        EXPECT_EQ(Device_getSweepListProgress(device), 1.0);
        // The record is freed before the bus is closed; the next start opens both again.
        Sweep_free();
        kxspiClose();
    }
    // The loop has closed the last unit, and the fixture's tear-down needs one to stop and close.
    start(kxtest::UNIT_N);
}

// Times are turned into ticks of 132.096 MHz and back. 400 us are 52838.4 ticks, which become
// 52838, and these last 399.997 us. No device is needed for this.
TEST(SweepTiming, TheTimeGridIsEvenTicksOf132MHz)
{
    struct Row {
        double t;
        uint64_t ticks;
        double realised;
    } rows[] = {
        {96.899225e-6, 12'800, 96.8992248e-6},
        {1e-6, 132, 0.9992733e-6},
        {400e-6, 52'838, 399.9969719e-6},
        {500e-6, 66'048, 500.0e-6},
        {20.0, 2'641'920'000, 20.0},
        {0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.t);
        EXPECT_EQ(sweep_rt_ticks(r.t), r.ticks);
        // Starts negative, so the row with a time of 0 shows that the result is written there too.
        double out = -1;
        // The table holds rounded figures, hence the relative tolerance, with 1e-12 added for the
        // row of 0. The value stored through the pointer must match the tick count exactly.
        EXPECT_NEAR(Sweep_checkTiming(r.t, &out), r.realised, 1e-12 + r.realised * 1e-6);
        EXPECT_EQ(out, static_cast<double>(r.ticks) / 132'096'000.0);
    }
}

TEST_F(SweepRecordTest, TimesRetimeTheTimerUnlessTheListTakesItsOwn)
{
    start(kxtest::UNIT_N);
    const kx_time dwell = 1e-3;
    ASSERT_EQ(Device_setDwellTime(device, &dwell), 0);
    // One E06C request for the new dwell; the counts below show whether a later setter sends
    // another.
    EXPECT_EQ(trace.requests("E06C").size(), 1u);
    EXPECT_EQ(sweep->rfMutedBetweenPoints.load(), 0);
    // A running list with its own delay column keeps its timer.
    sweep->frequencyMode = SWEEP_MODE_LIST;
    list->dwellSource = LIST_SOURCE_SWEEP;
    // With the delay taken from the points, the sweep's own delay is not what the timer runs on:
    // the setter must store the value but send nothing.
    list->delaySource = LIST_SOURCE_POINT;
    const kx_time delay = 1e-3;
    ASSERT_EQ(Device_setDelayTime(device, &delay), 0);
    EXPECT_EQ(*Device_getDelayTime(device), 1e-3);
    EXPECT_EQ(trace.requests("E06C").size(), 1u);
    // Now both times come from the sweep, so setting the same delay again reaches the timer and
    // the count goes to 2.
    list->delaySource = LIST_SOURCE_SWEEP;
    ASSERT_EQ(Device_setDelayTime(device, &delay), 0);
    EXPECT_EQ(trace.requests("E06C").size(), 2u);
    // The flag was 0 with no delay; with a delay of 1 ms there is a gap between the points, and it
    // is 1.
    EXPECT_EQ(sweep->rfMutedBetweenPoints.load(), 1);
    // No list was started, only the mode was written, so it is put back before the tear-down.
    sweep->frequencyMode = SWEEP_MODE_FIX;
}

TEST_F(SweepRecordTest, ZovMinimumTiming)
{
    start(kxtest::UNIT_ZOV);
    // The time follows from the step, not from the span: 1 to 4 GHz in two points is one step of 3
    // GHz and needs 100 us, 1 to 3 GHz in three points has steps of 1 GHz and needs 30 us. A
    // single point has no step and gives 0.
    struct Row {
        int64_t start, stop;
        uint32_t points;
        double seconds;
    } rows[] = {
        {1'000'000'000, 4'000'000'000, 2, 100e-6},  // a step of 3 GHz
        {1'000'000'000, 2'000'000'000, 2, 30e-6},
        {1'000'000'000, 3'000'000'000, 3, 30e-6},
        {1'000'000'000, 4'000'000'000, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.stop);
        sweep->startFrequency = hz(r.start);
        sweep->stopFrequency = hz(r.stop);
        sweep->points = r.points;
        EXPECT_DOUBLE_EQ(Sweep_getZovMinimumTiming_sweep(sweep), r.seconds);
    }
    // The demo list: every point within 2.2 GHz of the last.
    sweep_prepareFrequencyList(list);
    EXPECT_DOUBLE_EQ(Sweep_getZovMinimumTiming_list(sweep), 30e-6);
    // The next point stays at 20 MHz, so the jump is now 4.98 GHz. One wide step is enough to
    // raise the time of the whole list.
    list->point[0].frequency = hz(5'000'000'000);
    EXPECT_DOUBLE_EQ(Sweep_getZovMinimumTiming_list(sweep), 100e-6);
}

TEST_F(SweepRecordTest, ZovRaisesTheDelayOfTooShortPointsAndMarksTheTiming)
{
    start(kxtest::UNIT_ZOV);
    sweep->startFrequency = hz(1'000'000'000);
    sweep->stopFrequency = hz(3'000'000'000);
    sweep->points = 3;
    ASSERT_EQ(Device_setFrequencyModeSweep(device), 0);
    EXPECT_EQ(questionable() & 4, 0);  // 30 us are below the dwell of 400 us
    Sweep_stop(sweep, 0);
    // Written straight into the record, past the setter, so the start has to notice that 10 us
    // fall short of the 30 us needed.
    sweep->dwell = 10e-6;
    ASSERT_EQ(Sweep_start(sweep), 0);
    EXPECT_EQ(questionable() & 4, 4);
    Sweep_stop(sweep, 0);
    EXPECT_EQ(questionable() & 4, 0);  // cleared at the stop
}

// Kept outside the test because the recorder lambda captures nothing; atomic, so that calls from
// another thread are counted properly.
std::atomic<int> quesTimeUpdates{0};

TEST_F(SweepRecordTest, TheQuestionableTimingBitIsSentOncePerChange)
{
    start(kxtest::UNIT_N);
    quesTimeUpdates = 0;
    // Set and clear go into the same count: two sets must give 1, and two clears after them 2.
    hcupdate_setRecorder([](const char* sender, const char*) {
        if (std::strcmp(sender, "hcupdate_setQuesTime") == 0 || std::strcmp(sender, "hcupdate_clearQuesTime") == 0)
            quesTimeUpdates++;
    });
    // The positive transition filter lets every bit through, so the change from 0 to 1 is latched
    // in the event register checked below.
    device->statusRegisters.group[STATREG_QUESTIONABLE].ptransition = 0xFFFF;
    Sweep_setQuestionableTiming(sweep);
    Sweep_setQuestionableTiming(sweep);
    EXPECT_EQ(quesTimeUpdates.load(), 1);
    EXPECT_EQ(questionable() & 4, 4);
    EXPECT_EQ(device->statusRegisters.group[STATREG_QUESTIONABLE].event & 4, 4);
    Sweep_clearQuestionableTiming(sweep);
    Sweep_clearQuestionableTiming(sweep);
    EXPECT_EQ(quesTimeUpdates.load(), 2);
    EXPECT_EQ(questionable() & 4, 0);
    hcupdate_setRecorder(nullptr);
    // With no registers to write to, the call must answer an error instead of marking anything.
    sweep->statusRegisters = nullptr;
    EXPECT_EQ(Sweep_setQuestionableTiming(sweep), SCPI_ERR_EXECUTION);
}

TEST_F(SweepRecordTest, ASecondRegistrationKeepsTheInstalledExecute)
{
    start(kxtest::UNIT_N);
    // Taken before the slot is replaced, to show at the end which function the start had
    // installed.
    auto installed = Device_execute;
    ::testing::internal::CaptureStdout();
    // Stands for an execute operation that someone else has installed; registration must find the
    // slot taken and leave it alone.
    kxtest::SlotOverride other(Device_execute, [](Device*) { return 0; });
    auto mine = Device_execute;
    Sweep_registerDeviceFunctions();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(Device_execute, mine);
    // The two lines must follow each other directly, but other output before and after them is
    // accepted.
    EXPECT_NE(out.find("Sweep_registerDeviceFunctions() error: Device_execute() is registered already.\n"
                       "Sweep_registerDeviceFunctions() error: It's likely that sweeps won't work as expected.\n"),
              std::string::npos);
    EXPECT_EQ(installed, sweep_execute);
}

// The module's operations that no registration installs.
TEST_F(SweepRecordTest, OperationsInstalledNowhere)
{
    start(kxtest::UNIT_N);
    // One row for each setter call: the code expected in the sweep, whether the list follows the
    // sweep, the list's direction afterwards, and the answers of the two queries.
    struct Direction {
        int (*set)(Device*);
        int32_t code;
        uint8_t followsSweep;
        int32_t effective;  // the list's afterwards, from 2 (down)
        bool upDown, downUp;
    } directions[] = {
        {setSweepDirectionUpDown, SWEEP_DIR_UP_DOWN, 1, SWEEP_DIR_UP_DOWN, true, false},
        {setSweepDirectionDownUp, SWEEP_DIR_DOWN_UP, 1, SWEEP_DIR_DOWN_UP, false, true},
        {setSweepDirectionUpDown, SWEEP_DIR_UP_DOWN, 0, SWEEP_DIR_DOWN, true, false},
        {Device_setSweepDirectionUp, SWEEP_DIR_UP, 1, SWEEP_DIR_UP, false, false},
    };
    for (const Direction& r : directions) {
        SCOPED_TRACE(r.code);
        list->followsSweep = r.followsSweep;
        // No row sets the direction down, so a list that still shows down was not changed. In the
        // third row followsSweep is 0: the sweep goes to up-down, the list stays.
        list->effectiveDirection = SWEEP_DIR_DOWN;
        EXPECT_EQ(r.set(device), 0);
        EXPECT_EQ(sweep->direction, r.code);
        EXPECT_EQ(list->effectiveDirection, r.effective);
        EXPECT_EQ(isSweepDirectionUpDown(device), r.upDown);
        EXPECT_EQ(isSweepDirectionDownUp(device), r.downUp);
    }

    // Sweep or list mode in either frequency or power is enough for its query to answer true,
    // while fixed needs both to be fixed.
    struct Modes {
        SweepMode frequency, power;
        bool sweeping, listing, chirping, fixed;
    } modes[] = {
        {SWEEP_MODE_FIX, SWEEP_MODE_FIX, false, false, false, true},
        {SWEEP_MODE_SWEEP, SWEEP_MODE_FIX, true, false, false, false},
        {SWEEP_MODE_FIX, SWEEP_MODE_SWEEP, true, false, false, false},
        {SWEEP_MODE_LIST, SWEEP_MODE_FIX, false, true, false, false},
        {SWEEP_MODE_FIX, SWEEP_MODE_LIST, false, true, false, false},
        {SWEEP_MODE_LIST, SWEEP_MODE_LIST, false, true, false, false},
        {SWEEP_MODE_CHIRP, SWEEP_MODE_FIX, false, false, true, false},
    };
    for (const Modes& r : modes) {
        SCOPED_TRACE(std::to_string(r.frequency) + " " + std::to_string(r.power));
        sweep->frequencyMode = r.frequency;
        sweep->powerMode = r.power;
        // Set to list in every row, so a query that looked at the phase would fail in the first
        // one.
        sweep->phaseMode = SWEEP_MODE_LIST;  // the phase does not count
        EXPECT_EQ(Sweep_inModeSweep(sweep), r.sweeping);
        EXPECT_EQ(Sweep_inModeList(sweep), r.listing);
        EXPECT_EQ(Sweep_inModeChirp(sweep), r.chirping);
        EXPECT_EQ(Sweep_inModeFixed(sweep), r.fixed);
    }
    sweep->frequencyMode = sweep->powerMode = sweep->phaseMode = SWEEP_MODE_FIX;

    // The first value becomes the shortest point time, the second the automatic delay.
    sweep_configurePointTime(19e-6, 0);
    EXPECT_EQ(*Device_getPointTimeMin(device), 19e-6);
    ASSERT_EQ(Device_enableDelayTimeAuto(device), 0);
    EXPECT_EQ(*Device_getDelayTime(device), 0.0);
    // The call names no device or record, so the figures that the defaults test expects for this
    // unit are put back.
    sweep_configurePointTime(400e-6, 600e-6);

    // The fraction is not zero, so a copy that carried only the whole hertz would be noticed.
    const kx_freq f{3'000'000'000, 1};
    const kx_pow p = -7.5f;
    initFrequencyFixedAll(device, &f);
    initPowerFixedAll(device, &p);
    for (int32_t channel = 0; channel < SWEEP_CHANNELS; channel++) {
        EXPECT_EQ(Device_getSweepSourcePtr(device, channel)->frequency.integer, f.integer);
        EXPECT_EQ(Device_getSweepSourcePtr(device, channel)->frequency.frac, f.frac);
        EXPECT_EQ(Device_getSweepSourcePtr(device, channel)->power, p);
    }
    EXPECT_EQ(Device_getFrequencyFixed(device)->integer, f.integer);

    // The count before the two calls: starting and stopping the ALC sweep must succeed without a
    // single request and without anything running.
    const std::size_t requests = trace.requests().size();
    EXPECT_EQ(startAlcSweep(device), 0);
    EXPECT_EQ(stopAlcSweep(device), 0);
    EXPECT_EQ(sweep->running.load(), 0);
    EXPECT_EQ(trace.requests().size(), requests);
    EXPECT_EQ(getLoadedList(device), list);
}

TEST_F(SweepRecordTest, InitAnswersMinus113WhileAnUnguardedOperationIsMissing)
{
    start(kxtest::UNIT_N);
    // The sweep presets and the ALC hold sampling are not installed.
    {
        // Six slots get the sentinel of their own type, the two control value slots a null
        // pointer.
        kxtest::SlotOverride a(Device_sweepDefinePreset, kx_sentinelOf(Device_sweepDefinePreset));
        kxtest::SlotOverride b(Device_sweepApplyPreset, kx_sentinelOf(Device_sweepApplyPreset));
        kxtest::SlotOverride c(Device_getAlcControlValue, nullptr);
        kxtest::SlotOverride e(Device_setAlcControlValue, nullptr);
        kxtest::SlotOverride f(Device_isAlcEnabled, kx_sentinelOf(Device_isAlcEnabled));
        kxtest::SlotOverride g(Device_isAlcHoldEnabled, kx_sentinelOf(Device_isAlcHoldEnabled));
        kxtest::SlotOverride h(Device_enableAlcHoldSampleMode, kx_sentinelOf(Device_enableAlcHoldSampleMode));
        kxtest::SlotOverride i(Device_disableAlcHoldSampleMode, kx_sentinelOf(Device_disableAlcHoldSampleMode));
        // The start has already initialised the module, so it is freed before each new attempt.
        Sweep_free();
        // This is SCPI's -113. It reports the gap but does not cut the initialisation short:
        // execute is installed all the same.
        EXPECT_EQ(Sweep_init(device), SCPI_ERR_UNDEFINED_HEADER);
        EXPECT_EQ(Device_execute, sweep_execute);  // the rest went on
    }
    // Stubs that do nothing are enough: what counts for the answer 0 is that the slots are filled.
    kxtest::SlotOverride a(Device_sweepDefinePreset, [](Device*) { return 0; });
    kxtest::SlotOverride b(Device_sweepApplyPreset, [](Device*) { return 0; });
    kxtest::SlotOverride c(Device_getAlcControlValue, [](Device*) { return 0u; });
    kxtest::SlotOverride e(Device_setAlcControlValue, [](Device*, uint32_t) { return 0; });
    kxtest::SlotOverride f(Device_isAlcEnabled, [](Device*) { return false; });
    kxtest::SlotOverride g(Device_isAlcHoldEnabled, [](Device*) { return false; });
    kxtest::SlotOverride h(Device_enableAlcHoldSampleMode, [](Device*) { return 0; });
    kxtest::SlotOverride i(Device_disableAlcHoldSampleMode, [](Device*) { return 0; });
    Sweep_free();
    EXPECT_EQ(Sweep_init(device), 0);
}

TEST_F(SweepRecordTest, AResetFreesTheSweepsFirst)
{
    start(kxtest::UNIT_N);
    sweep->startFrequency = hz(1'000'000'000);
    sweep->stopFrequency = hz(3'000'000'000);
    // Steps of 1 GHz up to 3 GHz. The stop differs from the default of 2 GHz, so the last check
    // can tell that the record was built anew.
    sweep->points = 3;
    ASSERT_EQ(Device_setFrequencyModeSweep(device), 0);
    // Waits until the task is really setting points, so the reset meets a sweep at work.
    ASSERT_TRUE(fake.waitFor("setFrequency", 2));
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(Device_reset(device), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(sweep->running.load(), 0);
    EXPECT_EQ(t1task.state, 3);  // joined before the record was rebuilt
    EXPECT_EQ(Device_execute, sweep_execute);
    EXPECT_EQ(Device_getFrequencyStop(device)->integer, 2'000'000'000);
}

}  // namespace

// On an FS unit the handler runs once in the start and the FPGA plays the pass.
class SweepFs : public kxtest::SweepFixture {
protected:
    void SetUp() override { start(kxtest::UNIT_FS); }
    void TearDown() override
    {
        // The base stops the sweep and closes the device first; the FPGA's side is shut down only
        // when nothing uses it any more.
        kxtest::SweepFixture::TearDown();
        FS_FPGA_testShutdown();
    }
    // As a member it is made before SetUp and destroyed after TearDown, so start, sweep and close
    // all run on the test clock.
    kxtest::TestClock clock;
};

TEST_F(SweepFs, DefaultsAndLimits)
{
    // Other limits than on the units above: a dwell of 50 us instead of 400, point times down to
    // 19 us, a delay of at most 21 s, and no automatic delay.
    EXPECT_EQ(*Device_getDwellTime(device), 50e-6);
    EXPECT_EQ(*Device_getPointTimeMin(device), 19e-6);
    EXPECT_EQ(*Device_getDelayTimeMax(device), 21.0);
    ASSERT_EQ(Device_enableDelayTimeAuto(device), 0);
    EXPECT_EQ(*Device_getDelayTime(device), 0.0);
}

TEST_F(SweepFs, TheHandlerHandsOnePassToTheFpga)
{
    // Three points from 1 to 3 GHz, which the module receives as 1000, 2000 and 3000, in MHz.
    sweep->startFrequency = hz(1'000'000'000);
    sweep->stopFrequency = hz(3'000'000'000);
    sweep->points = 3;
    ASSERT_EQ(Device_setFrequencyModeSweep(device), 0);
    // One pass, programmed on this thread; the FPGA took it.
    EXPECT_EQ(fake.values("setFrequency"), (std::vector<std::string>{"1000", "2000", "3000"}));
    // Already set when the call returns, so the test needs no waiting.
    EXPECT_EQ(sweep->triggerable.load(), 1);
    EXPECT_EQ(kx_gio_sim_fsViolations(), 0);
    EXPECT_GE(kx_gio_sim_fsLoopLength(sweep->fsChannel), 0);
    // No sweep task and no point timer of the module.
    EXPECT_EQ(trace.requests("E06C").size(), 0u);
    // The sweeping bit belongs to the FPGA's own status on these units.
    EXPECT_EQ(device->statusRegisters.group[STATREG_OPERATION].condition & 8, 0);
}

// Only whole passes are queued: 428 passes of 7 points make 2996, still under 3000, so one more is
// needed, and 429 make 3003.
TEST_F(SweepFs, ARandomListHoldsBackItsLastMarkUntil3000PointsAreQueued)
{
    // Seven points from 100 to 700 MHz, written directly into the record.
    for (uint32_t i = 0; i < 7; i++)
        list->point[i].frequency = hz((i + 1) * 100'000'000);
    list->frequencyLength = 7;
    // With the other columns empty, the frequencies alone set the length of the list.
    list->powerLength = list->phaseLength = list->dwellLength = list->delayLength = 0;
    // Above the 3003 calls that this start makes.
    fake.limit = 10'000;  // the pass is programmed on this thread
    ASSERT_EQ(Device_setListDirectionRandom(device), 0);
    ASSERT_EQ(Device_setFrequencyModeList(device), 0);
    ASSERT_EQ(Device_execute(device), 0);
    // 429 passes of 7 points before the jump.
    EXPECT_EQ(fake.values("setFrequency").size(), 3003u);
    EXPECT_EQ(sweep->triggerable.load(), 1);
}
