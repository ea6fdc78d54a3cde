/*
 * Tests how the device steers the level loop of the output board: the automatic hold, the
 * preferred bandwidth, the nested sample mode, the margin and the setpoint. The inputs come from
 * two places, fields of the device record such as frequency, amActive and pulseModulationOn, and
 * the global world, which slot fakes read in place of the pulse module and the sweep engine. A
 * test sets both, calls the device and reads the outcome from the board, the record, the bus trace
 * and the recorded pause and resume calls.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "device/device.h"
#include "device/device_fptrs.h"
#include "device/device_model.h"
#include "hw/kxspi.h"
#include "hw/tivar6010_out.h"
#include "level_fixture.h"
#include "support/slot_override.h"

namespace {

// Output board 1F (minimum track-and-hold pulse width 1 us), and one before it.
constexpr const char* OUT_1F_UNIT = "100-000400100-0001";
// The two serials differ only at position 7, counted from zero: 4 for 1F and 3 here. The 1 at
// position 10 is the same, so both have the same step attenuator.
constexpr const char* OUT_1E_UNIT = "100-000300100-0001";

// What the pulse module and the sweep engine report, set per case.
struct World {
    // The starting values describe a quiet device: no sweep, internal pulses and a width of
    // exactly the 1 us that a 1F board still follows without hold.
    bool frequencyFixed = true;
    bool powerFixed = true;
    bool pulmInternal = true;
    kx_time pulseWidth = 1e-6;
    bool ilsVor = false;
    std::vector<std::string> calls;
};
// Global because the fakes are lambdas without captures; begin() sets it back.
World world;

class Alc : public kxtest::LevelFixture {
protected:
    void SetUp() override { begin(OUT_1F_UNIT); }

    // The initialisation installs the pulse module's own slots: the fakes go in
    // after it.
    void begin(const char* unit)
    {
        world = World{};
        // Ends the old overrides before the initialisation. Left to emplace(), they would end only
        // after the modules had filled the slots again.
        fakes.reset();
        start(unit);
        fakes.emplace();
    }

    // Keeps the overrides in one object so that they start and end together.
    struct Fakes {
        kxtest::SlotOverride<decltype(Device_isFrequencyModeFixed)> frequencyFixed{
            Device_isFrequencyModeFixed, [](Device*) { return world.frequencyFixed; }};
        kxtest::SlotOverride<decltype(Device_isPowerModeFixed)> powerFixed{
            Device_isPowerModeFixed, [](Device*) { return world.powerFixed; }};
        kxtest::SlotOverride<decltype(Device_isPulmSourceInternal)> internal{
            Device_isPulmSourceInternal, [](Device*) { return world.pulmInternal; }};
        // Returns the address of the field in world, so a test can change the width later without
        // installing the fake again.
        kxtest::SlotOverride<decltype(Device_getPulmInternalPulseWidth)> width{
            Device_getPulmInternalPulseWidth, [](Device*) -> const kx_time* { return &world.pulseWidth; }};
        kxtest::SlotOverride<decltype(Device_isIlsVorModEnabled)> ilsVor{Device_isIlsVorModEnabled,
                                                                        [](Device*) { return world.ilsVor; }};
        // Pause and resume go into one list, which keeps their order visible.
        kxtest::SlotOverride<decltype(Device_pausePulm)> pause{Device_pausePulm, [](Device*) {
                                                                   world.calls.push_back("pause");
                                                                   return 0;
                                                               }};
        kxtest::SlotOverride<decltype(Device_resumePulm)> resume{Device_resumePulm, [](Device*) {
                                                                     world.calls.push_back("resume");
                                                                     return 0;
                                                                 }};
    };
    std::optional<Fakes> fakes;

    // Asks the output board, not the device record, so it shows what really reached the board.
    bool boardHold() { return TIVAR6010_OUT_getAlcHold(device->outputBoard); }
};

// ---------------------------------------------------------------- automatic hold

struct HoldCase {
    const char* what;
    const char* unit;
    int64_t hz;
    bool am;
    bool pulse;
    bool internal;
    // In seconds, 0 in the rows without pulses.
    double width;
    // Stands for a frequency sweep; the power mode stays fixed in this table.
    bool sweep;
    bool hold;
};

TEST_F(Alc, AutomaticHoldForAmInTheIfPathAndForShortOrUnknownPulses)
{
    const HoldCase cases[] = {
        {"AM at 5 MHz", OUT_1F_UNIT, 5'000'000, true, false, true, 0, false, true},
        {"AM at 100 MHz", OUT_1F_UNIT, 100'000'000, true, false, true, 0, false, false},
        {"0.5 us pulses", OUT_1F_UNIT, 100'000'000, false, true, true, 0.5e-6, false, true},
        {"1 us pulses", OUT_1F_UNIT, 100'000'000, false, true, true, 1e-6, false, false},
        {"external pulses", OUT_1F_UNIT, 100'000'000, false, true, false, 1e-3, false, true},
        {"pulses on a 1E board", OUT_1E_UNIT, 100'000'000, false, true, true, 1e-3, false, true},
        {"short pulses in a sweep", OUT_1F_UNIT, 100'000'000, false, true, true, 0.5e-6, true, false},
        {"nothing", OUT_1F_UNIT, 5'000'000, false, false, true, 0, false, false},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from a fresh device with the hold off, so neither the hold nor the
        // recorded calls of the case before carry over.
        begin(c.unit);
        ASSERT_TRUE(Device_isAlcHoldAutoEnabled(device));
        device->frequency = kx_freq{c.hz, 0};
        device->amActive = c.am;
        device->pulseModulationOn = c.pulse;
        world.pulmInternal = c.internal;
        world.pulseWidth = c.width;
        world.frequencyFixed = !c.sweep;
        ASSERT_EQ(updateAlcHold(device), 0);
        EXPECT_EQ(boardHold(), c.hold);
        // Switching the hold is framed by a pause and a resume of the pulses. With 0.5 us on a 1F
        // board, below its 1 us, the hold goes on and both calls appear; with exactly 1 us nothing
        // changes and the list stays empty.
        EXPECT_EQ(world.calls, c.hold ? (std::vector<std::string>{"pause", "resume"}) : std::vector<std::string>{});
        // Unchanged: nothing happens.
        world.calls.clear();
        ASSERT_EQ(updateAlcHold(device), 0);
        EXPECT_TRUE(world.calls.empty());
    }
}

TEST_F(Alc, TheAutomaticHoldLeavesAHoldByHandAndAnOpenLoopAlone)
{
    // AM at 5 MHz is the case that sets the hold in the table above, so the hold can stay off here
    // only because of the switches below.
    device->frequency = kx_freq{5'000'000, 0};
    device->amActive = 1;
    ASSERT_EQ(Device_disableAlcHold(device), 0);  // by hand: the automatic choice is off
    EXPECT_FALSE(Device_isAlcHoldAutoEnabled(device));
    ASSERT_EQ(updateAlcHold(device), 0);
    EXPECT_FALSE(boardHold());

    // The automatic choice is on again, so now the open loop alone keeps the hold away.
    ASSERT_EQ(Device_enableAlcHoldAuto(device), 0);
    ASSERT_EQ(Device_disableAlc(device), 0);
    ASSERT_EQ(updateAlcHold(device), 0);
    EXPECT_FALSE(boardHold());
    // Covers the whole test: switching off a hold that was not set does not pause the pulses
    // either.
    EXPECT_TRUE(world.calls.empty());
}

// ---------------------------------------------------------------- preferred bandwidth

struct BandwidthCase {
    const char* what;
    int64_t hz;
    bool pulse;
    bool sweep;
    bool ilsVor;
    uint32_t preferred;
};

TEST_F(Alc, PreferredBandwidth)
{
    const BandwidthCase cases[] = {
        {"CW", 100'000'000, false, false, false, ALC_BANDWIDTH_LOW},
        {"CW in the IF path", 5'000'000, false, false, false, ALC_BANDWIDTH_LOW},
        {"pulses", 100'000'000, true, false, false, ALC_BANDWIDTH_HIGH},
        {"pulses in the IF path", 5'000'000, true, false, false, ALC_BANDWIDTH_MID},
        {"a sweep", 5'000'000, true, true, false, ALC_BANDWIDTH_HIGH},
        {"ILS/VOR", 100'000'000, false, false, true, ALC_BANDWIDTH_HIGH},
    };
    for (const BandwidthCase& c : cases) {
        SCOPED_TRACE(c.what);
        device->frequency = kx_freq{c.hz, 0};
        device->pulseModulationOn = c.pulse;
        // The sweep is a power sweep here, where the hold table uses the frequency mode. In the
        // sweep row the pulses at 5 MHz would give the middle bandwidth, but the sweep takes
        // precedence.
        world.powerFixed = !c.sweep;
        world.ilsVor = c.ilsVor;
        ASSERT_EQ(updatePreferredAlcBandwidthSelection(device), 0);
        EXPECT_EQ(device->outputBoard->preferredBandwidth, c.preferred);
    }
}

TEST_F(Alc, PulseNotificationsFollowThePulseState)
{
    device->frequency = kx_freq{100'000'000, 0};
    // Below the 1 us of the board, so enabling the pulses must also set the hold.
    world.pulseWidth = 0.5e-6;
    ASSERT_EQ(Device_enablePulmNotification(device), 0);
    EXPECT_EQ(device->pulseModulationOn, 1);
    EXPECT_TRUE(boardHold());
    EXPECT_EQ(device->outputBoard->preferredBandwidth, ALC_BANDWIDTH_HIGH);
    // The new width has no effect until the notification makes the device decide again.
    world.pulseWidth = 2e-6;
    ASSERT_EQ(Device_pulmNotification(device), 0);
    EXPECT_FALSE(boardHold());
    // Short again on purpose: the hold must now stay off because the pulses are off, not because
    // they are long enough.
    world.pulseWidth = 0.5e-6;
    ASSERT_EQ(Device_disablePulmNotification(device), 0);
    EXPECT_EQ(device->pulseModulationOn, 0);
    EXPECT_FALSE(boardHold());
    EXPECT_EQ(device->outputBoard->preferredBandwidth, ALC_BANDWIDTH_LOW);
}

// ---------------------------------------------------------------- sample mode

TEST_F(Alc, SampleModeNestsAndOnlyTheOutermostLevelActs)
{
    // The sample mode acts only on a held loop, so the hold comes first.
    ASSERT_EQ(Device_enableAlcHold(device), 0);
    ASSERT_TRUE(boardHold());
    // Opens a capture for the sample mode to interrupt; the check of the closed break further down
    // depends on it.
    ASSERT_EQ(kxspi_startCapture(kxspi_captureBuffer, KXSPI_CAPTURE_BUFFER_SIZE), 0);

    ASSERT_EQ(Device_enableAlcHoldSampleMode(device), 0);
    EXPECT_EQ(device->sampleModeActive, 1);
    EXPECT_FALSE(boardHold()) << "the loop closes for the change";
    EXPECT_TRUE(TIVAR6010_OUT_isBlankingActive(device->outputBoard));
    EXPECT_EQ(world.calls, (std::vector<std::string>{"pause"}));
    // The refusal of the board while sampling reaches the caller.
    EXPECT_EQ(Device_enableAlcHold(device), -221);

    // The inner pair takes the depth from 1 to 2 and back to 1, and the loop must stay closed
    // throughout.
    ASSERT_EQ(Device_enableAlcHoldSampleMode(device), 0);
    ASSERT_EQ(Device_disableAlcHoldSampleMode(device), 0);
    EXPECT_EQ(device->sampleModeDepth, 1);
    EXPECT_EQ(device->sampleModeActive, 1);
    EXPECT_FALSE(boardHold());

    ASSERT_EQ(Device_disableAlcHoldSampleMode(device), 0);
    EXPECT_EQ(device->sampleModeDepth, 0);
    EXPECT_EQ(device->sampleModeActive, 0);
    EXPECT_TRUE(boardHold());
    EXPECT_FALSE(TIVAR6010_OUT_isBlankingActive(device->outputBoard));
    // One pause and one resume for two enables: the inner level added none.
    EXPECT_EQ(world.calls, (std::vector<std::string>{"pause", "resume"}));
    // Resuming is refused when no break is open, so the error shows that leaving the mode had
    // already resumed the capture.
    EXPECT_EQ(kxspi_resumeCapture(), -200) << "the break is closed";
    ASSERT_EQ(kxspi_stopCapture(), 0);

    // Without an enable nothing changes.
    ASSERT_EQ(Device_disableAlcHoldSampleMode(device), 0);
    // The depth does not go below zero, so a surplus disable cannot upset the next enable.
    EXPECT_EQ(device->sampleModeDepth, 0);
    EXPECT_TRUE(boardHold());
}

TEST_F(Alc, SampleModeNeedsAHeldLoopAndNoPresetBeingDefined)
{
    // Loop not held.
    ASSERT_EQ(Device_enableAlcHoldSampleMode(device), 0);
    EXPECT_EQ(device->sampleModeActive, 0);
    // Closes the pair, so that the second half starts without an open level.
    ASSERT_EQ(Device_disableAlcHoldSampleMode(device), 0);
    // A sweep point being defined.
    ASSERT_EQ(Device_enableAlcHold(device), 0);
    ASSERT_EQ(Device_sweepDefinePreset(device), 0);
    // Cleared after the hold and the preset were set up, so the empty trace at the end speaks for
    // the sample mode calls alone.
    trace.clear();
    ASSERT_EQ(Device_enableAlcHoldSampleMode(device), 0);
    EXPECT_EQ(device->sampleModeActive, 0);
    EXPECT_TRUE(boardHold());
    ASSERT_EQ(Device_disableAlcHoldSampleMode(device), 0);
    EXPECT_EQ(device->sampleModeDepth, 0);
    EXPECT_TRUE(trace.requests().empty());
}

TEST_F(Alc, ALevelChangeOnHoldSamplesAndHoldsAgain)
{
    ASSERT_EQ(Device_enableAlcHold(device), 0);
    trace.clear();
    setPower(-25.0f);
    EXPECT_TRUE(boardHold());
    EXPECT_EQ(device->sampleModeDepth, 0);
    EXPECT_EQ(device->sampleModeActive, 0);
    EXPECT_FALSE(TIVAR6010_OUT_isBlankingActive(device->outputBoard));
    EXPECT_EQ(kxspi_isCaptureActive(), 0);
    // The break sends the sample mode's writes one by one: more than the one burst.
    EXPECT_GT(flushes(), 1u);
    EXPECT_EQ(world.calls, (std::vector<std::string>{"pause", "resume"}));

    // Without hold it is one burst again.
    ASSERT_EQ(Device_disableAlcHold(device), 0);
    trace.clear();
    setPower(-5.0f);
    EXPECT_EQ(flushes(), 1u);
}

// ---------------------------------------------------------------- margin and raw values

TEST_F(Alc, MarginComesOffTheCalibratedStepAttenuationWithTheLoopOn)
{
    // With the loop on, the step is the calibrated 3 less the margin, but not below 0: margin 1
    // gives 2, margins 3 and 5 give 0. With the loop off the 3 stays.
    struct {
        bool alc;
        uint32_t margin;
        uint32_t step;
    } const cases[] = {{true, 5, 0}, {true, 3, 0}, {true, 1, 2}, {false, 5, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.margin) + (c.alc ? " loop on" : " loop off"));
        // Switches the board directly: Device_enableAlc would apply the level again and could
        // replace the calibrated attenuation set by hand below.
        if (c.alc)
            TIVAR6010_OUT_enableAlc(device->outputBoard);
        else
            TIVAR6010_OUT_disableAlc(device->outputBoard);
        device->calibratedStepAttenuation = 3;
        ASSERT_EQ(Device_setAlcMargin(device, c.margin), 0);
        EXPECT_EQ(Device_getAlcMargin(device), c.margin);
        EXPECT_EQ(TIVAR6010_OUT_getTotalStepAttenuation(device->outputBoard), c.step);
    }
}

TEST_F(Alc, TheNextLevelSettingTakesTheMarginFromTheCalibrationAgain)
{
    setPower(-10.0f);  // PE1 stage 1: 0.5 dBm at the board, margin 4
    // Far from the 4 in the fixture's calibration, so the value read at the end cannot be this one
    // left in place.
    ASSERT_EQ(Device_setAlcMargin(device, 30), 0);
    setPower(-11.0f);
    EXPECT_EQ(Device_getAlcMargin(device), 4u);
}

TEST_F(Alc, ASetpointByHandDoesNotMoveTheLevelAlgorithmsOwn)
{
    setPower(-10.0f);
    // Read before the change by hand, which must reach the board but leave this value as it was.
    const uint32_t applied = device->appliedAlcSetpoint;
    ASSERT_EQ(Device_setAlcSetpoint(device, 1234), 0);
    EXPECT_EQ(Device_getAlcSetpoint(device), 1234u);
    EXPECT_EQ(device->appliedAlcSetpoint, applied);
}

std::vector<std::string> levelCalls;

TEST_F(Alc, TheLoopSwitchesApplyTheLevelAgain)
{
    // Hides the fixture's setPower inside this test and lasts until its end.
    kxtest::SlotOverride setPower(Device_setPower, [](Device* d, const kx_pow* p) {
        // Notes the loop state at the moment of the call, which shows that the switch comes before
        // the level is applied, and whether the record's own power was passed.
        levelCalls.push_back(std::string(Device_isAlcEnabled(d) ? "on " : "off ") +
                             (p == &d->power ? "stored" : "other"));
        return 0;
    });
    levelCalls.clear();
    ASSERT_EQ(Device_disableAlc(device), 0);
    EXPECT_FALSE(Device_isAlcEnabled(device));
    ASSERT_EQ(Device_enableAlc(device), 0);
    EXPECT_TRUE(Device_isAlcEnabled(device));
    EXPECT_EQ(levelCalls, (std::vector<std::string>{"off stored", "on stored"}));
}

TEST_F(Alc, WithoutModulationHardwareThePulseNotificationsAreNotInstalled)
{
    // Initialising without modulation hardware does not empty these slots, so leftovers from
    // earlier tests are removed first.
    for (auto* slot : {&Device_enablePulmNotification, &Device_disablePulmNotification, &Device_pulmNotification})
        kx_uninstall(*slot);
    begin(kxtest::NO_MOD_UNIT);
    EXPECT_FALSE(kx_isInstalled(Device_enablePulmNotification));
    EXPECT_FALSE(kx_isInstalled(Device_pulmNotification));
    // The sample mode does not depend on the modulation hardware.
    EXPECT_TRUE(kx_isInstalled(Device_enableAlcHoldSampleMode));
    // Going back to a unit with the hardware shows that the serial decides, and leaves the slots
    // filled again.
    begin(OUT_1F_UNIT);
    EXPECT_TRUE(kx_isInstalled(Device_enablePulmNotification));
}

}  // namespace
