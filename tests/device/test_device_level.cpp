/*
 * Checks how a requested output level is split between a step attenuator and the output board, and
 * in what order the resulting values reach the bus. A level setting picks the attenuator stage,
 * turns the remaining level into the board's setpoint and step code, and sends it all in one
 * flush. The device keeps requested and applied values apart, so a stage chosen with RF off waits
 * until RF is enabled. Bus traffic is read from a trace that tests clear before the call they
 * check. Presets, manual stages, calibration mode and the ILS/VOR range change parts of this path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cont/kxcont.h"
#include "device/device.h"
#include "device/device_fptrs.h"
#include "device/device_model.h"
#include "hw/tivar6010_dds.h"
#include "hw/tivar6010_out.h"
#include "level_fixture.h"
#include "support/slot_override.h"

namespace {

using kxtest::ALC_DAC;
using kxtest::CONTROLLER_SR;
using kxtest::OUT_SR;
using kxtest::STREAM_SLEEP;

class Level : public kxtest::LevelFixture {};

// ---------------------------------------------------------------- stage by level

struct PeCase {
    const char* unit;
    float power;
    uint32_t stage;
    // The 0.5 dB belongs to a stage above 0; stage 0 adds nothing, so -7 dBm stays -7 at the
    // board.
    float boardLevel;  // power + nominal of the stage + 0.5 dB
};

TEST_F(Level, SelectPeChoosesTheSmallestStageThatReachesTheLimit)
{
    // Selection compares nominal attenuation, without the extra 0.5 dB. For PE1, -7.5 dBm needs
    // 0.5 dB to reach -7, so 10 dB is taken and the board gets -7.5 + 10.5 = 3. For PE4, -80.5 dBm
    // needs 60.5 dB to reach -20: stage 2 counts as 60 and falls short, so stage 3 gives -80.5 +
    // 90.5 = 10. Landing exactly on the limit is enough, as with -17 dBm and 10 dB.
    const PeCase cases[] = {
        // PE1 and PE2: limit -7 dBm, tens of dB, the 40 dB sections for 8 and more.
        {kxtest::PE1_UNIT, -25.0f, 2, -4.5f},
        {kxtest::PE1_UNIT, -7.0f, 0, -7.0f},
        {kxtest::PE1_UNIT, -7.5f, 1, 3.0f},
        {kxtest::PE1_UNIT, -17.0f, 1, -6.5f},
        {kxtest::PE1_UNIT, -77.5f, 7, -7.0f},   // 70 dB do not reach: the largest stage
        {kxtest::PE1_UNIT, -110.0f, 7, -39.5f},
        {kxtest::PE2_UNIT, -80.0f, 12, 0.5f},   // 80 dB: both 40 dB sections
        {kxtest::PE2_UNIT, -97.0f, 13, -6.5f},  // 90 dB
        {kxtest::PE2_UNIT, -120.0f, 15, -9.5f}, // capped at 110 dB
        {kxtest::PE2_UNIT, 5.0f, 0, 5.0f},
        // PE3 and PE4: limit the first calibration power point, -20 dBm.
        {kxtest::PE3_UNIT, -100.0f, 3, -9.5f},
        {kxtest::PE3_UNIT, -80.0f, 2, -19.5f},
        {kxtest::PE3_UNIT, -50.0f, 1, -19.5f},
        {kxtest::PE3_UNIT, -20.0f, 0, -20.0f},
        {kxtest::PE4_UNIT, -80.5f, 3, 10.0f},
    };
    for (const PeCase& c : cases) {
        SCOPED_TRACE(std::string(c.unit) + " " + std::to_string(c.power));
        start(c.unit);
        device->power = c.power;
        device->frequency = kx_freq{100'000'000, 0};
        uint32_t stage = 99;
        kx_pow board = 0.0f;
        ASSERT_EQ(selectPe(device, c.power, &stage, &board), 0);
        EXPECT_EQ(stage, c.stage);
        EXPECT_FLOAT_EQ(board, c.boardLevel);
    }
}

TEST_F(Level, SelectPeKeepsTheStageByHandAndInCalibrationMode)
{
    device->power = -60.0f;
    device->frequency = kx_freq{100'000'000, 0};
    // The stage is both input and output: automatic selection would replace this 1 with 6, as -60
    // dBm needs 53 dB and so the 60 dB stage. Held by hand, the board gets -60 + 10.5 = -49.5.
    uint32_t stage = 1;
    kx_pow board = 0.0f;
    device->autoAttenuation = 0;
    ASSERT_EQ(selectPe(device, -60.0f, &stage, &board), 0);
    EXPECT_EQ(stage, 1u);
    EXPECT_FLOAT_EQ(board, -49.5f);  // the board level still follows the stage
    device->autoAttenuation = 1;
    device->calibrationMode = 1;
    ASSERT_EQ(selectPe(device, -60.0f, &stage, &board), 0);
    EXPECT_EQ(stage, 1u);
}

TEST_F(Level, WithoutAStepAttenuatorTheLevelGoesToTheBoardAlone)
{
    for (const char* unit : {kxtest::NO_PE_UNIT, kxtest::PE5_UNIT}) {
        SCOPED_TRACE(unit);
        start(unit);
        // Arbitrary values that must survive: with -221 neither call touches its outputs. A level
        // setting still works on such a unit; it uses stage 0 and passes -30 dBm on unchanged.
        uint32_t stage = 7;
        kx_pow board = 1.5f;
        float limit = 3.0f;
        EXPECT_EQ(Device_getPELimit(device, &limit), -221);
        EXPECT_EQ(limit, 3.0f);
        EXPECT_EQ(selectPe(device, -30.0f, &stage, &board), -221);
        EXPECT_EQ(stage, 7u);
        EXPECT_EQ(board, 1.5f);
        setPower(-30.0f);
        EXPECT_EQ(device->requestedAttenuatorStage, 0u);
        EXPECT_FLOAT_EQ(device->boardPower, -30.0f);
    }
}

// ---------------------------------------------------------------- stage by hand

struct ManualCase {
    const char* unit;
    float attenuation;
    uint32_t stage;
};

TEST_F(Level, SetAttenuationTakesTheNearestStageAndLeavesItsArgument)
{
    // The request goes to the nearest step: with 30 dB steps 14.9 gives stage 0 and 15 gives 1.
    // Requests beyond the range end at the largest stage. In PE2 stages 12 to 15 stand for 80 to
    // 110 dB, so 94 dB becomes 90 and stage 13. A unit without a step attenuator accepts the
    // request and stays at 0.
    const ManualCase cases[] = {
        {kxtest::PE1_UNIT, 25.0f, 3},  // halves go up
        {kxtest::PE1_UNIT, 24.9f, 2},
        {kxtest::PE1_UNIT, 4.0f, 0},
        {kxtest::PE1_UNIT, 5.0f, 1},
        {kxtest::PE1_UNIT, 300.0f, 7},
        {kxtest::PE2_UNIT, 80.0f, 12},
        {kxtest::PE2_UNIT, 94.0f, 13},
        {kxtest::PE2_UNIT, 300.0f, 15},
        {kxtest::PE3_UNIT, 14.9f, 0},
        {kxtest::PE3_UNIT, 15.0f, 1},
        {kxtest::PE3_UNIT, 45.0f, 2},
        {kxtest::PE4_UNIT, 74.9f, 2},
        {kxtest::PE4_UNIT, 75.0f, 3},
        {kxtest::NO_PE_UNIT, 40.0f, 0},
    };
    for (const ManualCase& c : cases) {
        SCOPED_TRACE(std::string(c.unit) + " " + std::to_string(c.attenuation));
        start(c.unit);
        const kx_pow a = c.attenuation;
        ASSERT_EQ(Device_setAttenuation(device, &a), 0);
        EXPECT_EQ(a, c.attenuation);
        EXPECT_EQ(device->requestedAttenuatorStage, c.stage);
        EXPECT_FALSE(Device_isAutoAttenuationEnabled(device));
    }
}

TEST_F(Level, AManualStageHoldsUntilAutomaticAttenuationReturns)
{
    rfOn();
    const kx_pow a = 40.0f;
    ASSERT_EQ(Device_setAttenuation(device, &a), 0);
    EXPECT_EQ(KXCONT_getEattStage(device->controller), 4);
    EXPECT_FLOAT_EQ(device->boardPower, 40.5f);  // 0 dBm in front of 40.5 dB
    setPower(-10.0f);
    EXPECT_EQ(device->requestedAttenuatorStage, 4u);
    EXPECT_FLOAT_EQ(device->boardPower, 30.5f);
    EXPECT_FLOAT_EQ(*Device_getAttenuation(device), 40.0f);
    // Turning automatic attenuation on selects again at once: -10 dBm needs 3 dB to reach -7, so
    // the 10 dB stage replaces the 40 dB one.
    ASSERT_EQ(Device_enableAutoAttenuation(device), 0);
    EXPECT_EQ(device->requestedAttenuatorStage, 1u);
    EXPECT_EQ(KXCONT_getEattStage(device->controller), 1);
    EXPECT_FLOAT_EQ(*Device_getAttenuation(device), 10.0f);
}

// ---------------------------------------------------------------- one burst

TEST_F(Level, ALevelSettingIsOneFlushWithoutSynthesizerEntries)
{
    // The synthesizer's slaves, as a frequency setting of its own writes them.
    TIVAR6010_DDS_setFrequency(device->synthesizer, kx_freq{1'000'000'000, 0});
    std::set<uint32_t> synthesizer;
    for (const kxtest::BusEntry& e : trace.entries())
        if (e.addr < 256)
            synthesizer.insert(e.addr);
    // An empty set would let the checks below pass without testing anything.
    ASSERT_FALSE(synthesizer.empty());

    rfOn();
    // These levels use stages 2, 0 and 6, so the one flush also has to carry a stage change each
    // time.
    for (float p : {-25.0f, 3.0f, -60.0f}) {
        SCOPED_TRACE(p);
        trace.clear();
        setPower(p);
        EXPECT_EQ(flushes(), 1u);
        EXPECT_EQ(trace.requests().size(), 1u) << "nothing but the flush";
        for (const kxtest::BusEntry& e : trace.entries())
            EXPECT_EQ(synthesizer.count(e.addr), 0u) << e.name;
    }
}

TEST_F(Level, EachValueIsWrittenOnceInThePhaseThatKeepsTheOutputLow)
{
    start(kxtest::NO_PE_UNIT);  // the board level is the user's
    // The expected numbers belong to this frequency. Here the setpoint rises by 100 counts per dB
    // and the step code falls by 1 per dB: -10, -5 and -15 dBm give setpoints of 2000, 2500 and
    // 1500.
    device->frequency = kx_freq{100'000'000, 0};
    setPower(-10.0f);  // setpoint 2000, step code 30 - 4
    ASSERT_EQ(device->appliedAlcSetpoint, 2000u);
    ASSERT_EQ(device->appliedStepAttenuation, 26u);

    // Up: the setpoint rises, so it is written in the second phase only, after
    // the step code that falls.
    trace.clear();
    setPower(-5.0f);
    EXPECT_EQ(device->appliedAlcSetpoint, 2500u);
    EXPECT_EQ(device->appliedStepAttenuation, 21u);
    std::vector<std::string> dac = trace.words(ALC_DAC);
    ASSERT_EQ(dac.size(), 1u);
    EXPECT_EQ(dac[0], "09C4");  // 2500
    // Down: the setpoint falls and goes first; the step code rises and goes in the
    // first phase too; the second phase has nothing left to write but the preset.
    trace.clear();
    setPower(-15.0f);
    EXPECT_EQ(device->appliedAlcSetpoint, 1500u);
    dac = trace.words(ALC_DAC);
    ASSERT_EQ(dac.size(), 1u);
    EXPECT_EQ(dac[0], "05DC");  // 1500
    const std::vector<uint32_t> order = entryAddresses();
    // The board's preset has to be the last entry and occur once; a write after it would fail
    // here.
    EXPECT_EQ(order.back(), OUT_SR);
    EXPECT_EQ(std::count(order.begin(), order.end(), OUT_SR), 1);
}

TEST_F(Level, WithTheAlcOffTheControlValueGoesToZeroFirstAndFullScaleLast)
{
    ASSERT_EQ(Device_disableAlc(device), 0);
    for (float p : {-10.0f, 12.0f}) {
        SCOPED_TRACE(p);
        trace.clear();
        setPower(p);
        EXPECT_EQ(flushes(), 1u);
        EXPECT_EQ(trace.words(ALC_DAC), (std::vector<std::string>{"0000", "3FFF"}));
        EXPECT_EQ(device->appliedAlcControlValue, 16383u);
    }
}

// ---------------------------------------------------------------- stage order

TEST_F(Level, WithBlankingAHigherStageGoesFirstWithItsPauseAndALowerOneLast)
{
    rfOn();
    // Start from stage 1. At -10 and at -30 dBm the board level is the same 0.5 dBm, -10 + 10.5
    // and -30 + 30.5, so the change of output lies wholly in the attenuator.
    setPower(-10.0f);
    ASSERT_EQ(KXCONT_getEattStage(device->controller), 1);

    trace.clear();
    // Extra attenuation goes in before the board's values, so the change begins by lowering the
    // output; the pause follows the stage entry directly.
    setPower(-30.0f);  // stage 1 -> 3
    std::vector<uint32_t> order = entryAddresses();
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], CONTROLLER_SR);
    EXPECT_EQ(order[1], STREAM_SLEEP);
    EXPECT_EQ(trace.entries()[1].value, 7500u);
    EXPECT_EQ(KXCONT_getEattStage(device->controller), 3);

    trace.clear();
    setPower(-10.0f);  // stage 3 -> 1
    order = entryAddresses();
    EXPECT_EQ(std::count(order.begin(), order.end(), STREAM_SLEEP), 0);
    const auto sr = std::find(order.begin(), order.end(), OUT_SR);
    const auto stage = std::find(order.begin(), order.end(), CONTROLLER_SR);
    ASSERT_NE(stage, order.end());
    // If the preset were missing, sr would be end() and this would fail too, which is why only the
    // stage iterator needs its own assertion.
    EXPECT_LT(sr, stage) << "the lower stage after the board's preset";
    EXPECT_EQ(device->appliedAttenuatorStage, 1);
    EXPECT_EQ(flushes(), 1u);
}

TEST_F(Level, WithoutBlankingTheStageGoesFirstBothWays)
{
    rfOn();
    device->outputBlanking = 0;
    setPower(-10.0f);
    for (float p : {-30.0f, -10.0f}) {
        SCOPED_TRACE(p);
        trace.clear();
        setPower(p);
        const std::vector<uint32_t> order = entryAddresses();
        ASSERT_FALSE(order.empty());
        EXPECT_EQ(order[0], CONTROLLER_SR);
        EXPECT_EQ(std::count(order.begin(), order.end(), STREAM_SLEEP), 0);
        EXPECT_EQ(std::count(order.begin(), order.end(), CONTROLLER_SR), 1);
    }
}

TEST_F(Level, WithRfOffTheStageIsOnlyRemembered)
{
    // Requested and applied stage are separate: -1 means that no stage is engaged, while the
    // request is kept for the moment RF is enabled.
    setPower(-30.0f);
    EXPECT_EQ(device->requestedAttenuatorStage, 3u);
    EXPECT_EQ(device->appliedAttenuatorStage, -1);
    EXPECT_TRUE(trace.words(CONTROLLER_SR).empty());

    trace.clear();
    ASSERT_EQ(enableRf_pe(device), 0);
    EXPECT_EQ(device->appliedAttenuatorStage, 3);
    EXPECT_EQ(KXCONT_getEattStage(device->controller), 3);
    EXPECT_EQ(trace.words(CONTROLLER_SR).size(), 1u);
    // Engaged already: nothing again.
    trace.clear();
    ASSERT_EQ(enableRf_pe(device), 0);
    EXPECT_TRUE(trace.entries().empty());

    // Switching RF off clears the applied stage but keeps the request, so a later enable can
    // restore it; level settings in between go on updating the request.
    ASSERT_EQ(disableRf_pe(device), 0);
    EXPECT_EQ(device->appliedAttenuatorStage, -1);
    EXPECT_EQ(device->requestedAttenuatorStage, 3u);
    setPower(-10.0f);
    EXPECT_EQ(device->appliedAttenuatorStage, -1);
    EXPECT_EQ(device->requestedAttenuatorStage, 1u);
}

// ---------------------------------------------------------------- presets

std::vector<std::string> frequencyCalls;

TEST_F(Level, APresetStoresAndItsApplyIsOneSetting)
{
    // This replacement for the frequency setter writes nothing to the bus. It notes whether it
    // received a pointer to the device's own field, which shows that the apply passes the stored
    // frequency.
    kxtest::SlotOverride setFrequency(Device_setFrequency, [](Device* d, const kx_freq* f) {
        frequencyCalls.push_back(std::to_string(f->integer) + (f == &d->frequency ? " stored" : ""));
        return 0;
    });
    // Level only.
    frequencyCalls.clear();
    ASSERT_EQ(Device_sweepDefinePreset(device), 0);
    setPower(-12.0f);
    ASSERT_EQ(Device_setAlcControlValue(device, 5000), 0);
    EXPECT_EQ(device->power, -12.0f);
    EXPECT_EQ(device->powerPending, 1);
    EXPECT_EQ(device->alcControlPending, 1);
    EXPECT_TRUE(trace.requests().empty()) << "a preset writes nothing";
    ASSERT_EQ(Device_sweepApplyPreset(device), 0);
    EXPECT_EQ(flushes(), 1u);
    EXPECT_FLOAT_EQ(device->boardPower, -12.0f + 10.5f);
    EXPECT_TRUE(frequencyCalls.empty());
    EXPECT_EQ(device->presetDefine, 0);
    EXPECT_EQ(device->powerPending | device->frequencyPending | device->alcControlPending, 0);

    // Frequency and level: the frequency setting carries the level.
    trace.clear();
    ASSERT_EQ(Device_sweepDefinePreset(device), 0);
    device->frequency = kx_freq{2'000'000'000, 0};
    device->frequencyPending = 1;  // as the frequency setter leaves it
    setPower(-3.0f);
    ASSERT_EQ(Device_sweepApplyPreset(device), 0);
    EXPECT_EQ(frequencyCalls, (std::vector<std::string>{"2000000000 stored"}));
    // A separate level setting would leave a request here, since the replaced frequency setter
    // sends none.
    EXPECT_TRUE(trace.requests().empty()) << "no level setting of its own";
    EXPECT_EQ(device->powerPending | device->frequencyPending | device->alcControlPending, 0);
}

// ---------------------------------------------------------------- limits and lists

struct LimitCase {
    const char* unit;
    float powerMin;
    float attenuationMax;
    uint32_t largestStage;
    std::vector<float> available;
};

TEST_F(Level, LimitsAndAttenuationsByStepAttenuator)
{
    // The lowest power is not simply -40 dBm less the largest attenuation: PE1 gives -40 - 70 =
    // -110, but PE2 stops at -140 instead of -150.
    const LimitCase cases[] = {
        {kxtest::PE1_UNIT, -110.0f, 70.0f, 7, {0, 10, 20, 30, 40, 50, 60, 70}},
        {kxtest::PE2_UNIT, -140.0f, 110.0f, 15, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}},
        {kxtest::PE3_UNIT, -130.0f, 90.0f, 3, {0, 30, 60, 90}},
        {kxtest::PE4_UNIT, -130.0f, 90.0f, 3, {0, 30, 60, 90}},
        {kxtest::NO_PE_UNIT, -40.0f, 0.0f, 15, {0}},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.unit);
        start(c.unit);
        EXPECT_EQ(*Device_getPowerMin(device), c.powerMin);
        EXPECT_EQ(*Device_getPowerMax(device), 25.0f);
        EXPECT_EQ(*Device_getAttenuationMax(device), c.attenuationMax);
        EXPECT_EQ(*Device_getAttenuationMin(device), 0.0f);
        float list[12] = {};
        int32_t count = -1;
        ASSERT_EQ(Device_getAvailableAttenuations(device, list, &count), 0);
        EXPECT_EQ(std::vector<float>(list, list + count), c.available);
        // Writing the stage straight into the device tests the conversion to dB alone. Without a
        // step attenuator even stage 15 reads as 0 dB.
        device->requestedAttenuatorStage = c.largestStage;
        EXPECT_EQ(*Device_getAttenuation(device), c.attenuationMax);
    }
}

TEST_F(Level, CalibrationModeAppliesTheLevelWhenItEnds)
{
    ASSERT_EQ(Device_enableCalibrationMode(device), 0);
    EXPECT_TRUE(Device_isCalibrationModeEnabled(device));
    // Stored directly, so nothing is applied until calibration mode ends; then -30 dBm needs 23 dB
    // and takes the 30 dB stage.
    device->power = -30.0f;  // stage 0 stays while calibrating
    ASSERT_EQ(Device_disableCalibrationMode(device), 0);
    EXPECT_FALSE(Device_isCalibrationModeEnabled(device));
    EXPECT_EQ(flushes(), 1u);
    EXPECT_EQ(device->requestedAttenuatorStage, 3u);
}

TEST_F(Level, SetpointForADeltaIsInterpolatedAtTheCurrentPoint)
{
    start(kxtest::NO_PE_UNIT);
    setPower(-10.0f);
    trace.clear();
    const float delta = 5.0f;
    // The current -10 dBm plus 5 dB is -5 dBm, whose setpoint is 2500. The call only computes and
    // must send nothing.
    EXPECT_EQ(Device_getAlcSetpointForPdelta(device, &delta), 2500u);
    EXPECT_TRUE(trace.requests().empty());
}

// ---------------------------------------------------------------- ILS/VOR

const kx_freq ilsStart{100'000'000, 0};
// The replaced getters return pointers to these limits, so they need static storage and have to
// outlive the fixture.
const kx_pow ilsMin = -3.0f;
const kx_pow ilsMax = 5.0f;

// The four replacements are members, so they live as long as the test's fixture object. The
// trailing underscore in start_ keeps that member from hiding the start() function that a test
// below calls.
class IlsVor : public Level {
protected:
    kxtest::SlotOverride<decltype(Device_isIlsVorModEnabled)> enabled{Device_isIlsVorModEnabled,
                                                                     [](Device*) { return true; }};
    kxtest::SlotOverride<decltype(Device_getIlsVorModStartFrequency)> start_{
        Device_getIlsVorModStartFrequency, [](Device*) { return &ilsStart; }};
    kxtest::SlotOverride<decltype(Device_getIlsVorPmin)> pmin{Device_getIlsVorPmin, [](Device*) { return &ilsMin; }};
    kxtest::SlotOverride<decltype(Device_getIlsVorPmax)> pmax{Device_getIlsVorPmax, [](Device*) { return &ilsMax; }};
};

TEST_F(IlsVor, TheBoardLevelIsClampedAndTheSetpointTakenThere)
{
    device->frequency = kx_freq{100'000'000, 0};
    // Stage 2 (channel B, 20.3 dB): -25 dBm is -4.7 dBm at the board, below the
    // modulator's -3 dBm.
    setPower(-25.0f);
    EXPECT_EQ(device->requestedAttenuatorStage, 2u);
    // Only the board level is clamped; the stage stays the one chosen for -25 dBm, and the
    // setpoint is then taken at the clamped level.
    EXPECT_FLOAT_EQ(device->boardPower, -3.0f);
    EXPECT_EQ(device->requestedAlcSetpoint, 2700u);  // at -3 dBm
    EXPECT_EQ(device->alcMargin, 20u);
    EXPECT_EQ(device->requestedStepAttenuation, 3u);  // 23 at -3 dBm, less the margin
    // Inside the range nothing moves.
    setPower(-20.0f);  // stage 2: 0.3 dBm
    EXPECT_NEAR(device->boardPower, 0.3f, 1e-4f);
    setPower(-14.0f);  // stage 1 (10.3 dB): -3.7 dBm
    EXPECT_EQ(device->requestedAttenuatorStage, 1u);
    EXPECT_FLOAT_EQ(device->boardPower, -3.0f);
    // Above the range: 0 dBm in front of 40 dB by hand is 40.3 dBm.
    setPower(0.0f);
    const kx_pow forty = 40.0f;
    ASSERT_EQ(Device_setAttenuation(device, &forty), 0);
    EXPECT_FLOAT_EQ(device->boardPower, 5.0f);
    EXPECT_EQ(device->requestedAlcSetpoint, 3500u);
}

TEST_F(IlsVor, WithoutTheStepAttenuatorInUseTheRangeIsSuspended)
{
    start(kxtest::NO_PE_UNIT);
    device->frequency = kx_freq{100'000'000, 0};
    // Both -20 and 12 dBm lie outside -3 to 5 and still reach the board unchanged, although the
    // modulation is reported as enabled.
    setPower(-20.0f);
    EXPECT_FLOAT_EQ(device->boardPower, -20.0f);
    setPower(12.0f);
    EXPECT_FLOAT_EQ(device->boardPower, 12.0f);
    setPower(2.0f);
    EXPECT_FLOAT_EQ(device->boardPower, 2.0f);
}

}  // namespace
