// Supervision on the executor's tick, the RF output's sequences, output
// blanking and the activity notification, on the simulated boards with the
// control file's temperature, lock pin and ALC detector.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cont/kxcont.h"
#include "device_model_fixture.h"
#include "hw/tivar6010_out.h"
#include "support/slot_override.h"
#include "support/test_clock.h"

namespace {

using kxtest::SlotOverride;

// Raw words of the controller's temperature sensor: sixteenths of a degree,
// shifted left by 3.
const char* const T_25 = "0x0C80";
// One degree makes 128 counts, 16 for the sixteenths times 8 for the shift: 37.5 * 128 = 4800 =
// 0x12C0. The words are strings because the simulated boards are given their values as text.
const char* const T_37_5 = "0x12C0";
const char* const T_39 = "0x1380";
const char* const T_39_5 = "0x13C0";
const char* const T_40 = "0x1400";
const char* const T_41 = "0x1480";
const char* const T_55 = "0x1B80";
const char* const T_61 = "0x1E80";

constexpr uint16_t LEVELLING = 8;
constexpr uint16_t OVERHEAT = 16;
constexpr uint16_t UNLOCKED = 32;

// Bits of the executor's tick divider that rose on the step to counter c.
uint32_t risingAt(uint32_t c)
{
    // Keeps the lowest set bit of the counter's low byte, which is the one bit that goes from 0 to
    // 1 on the step: 11 to 12 is 1011 to 1100, so 12 gives 4. 256 is masked to 0 and gives 0, as
    // at the wrap.
    c &= 0xFF;
    return c & ~(c - 1) & 0xFF;
}

// At file level because the overrides are lambdas without captures and can't reach the fixture.
// The clock pointer is set by RfSequence alone, and at() may be called only while it is set.
std::vector<std::string> calls;
kxtest::TestClock* clock_ = nullptr;

void record(const std::string& what) { calls.push_back(what); }
std::string at(const char* what) { return std::string(what) + " @" + std::to_string(clock_->now() / 1000) + "us"; }

class DeviceSupervision : public kxtest::DeviceModelFixture {
protected:
    void SetUp() override
    {
        DeviceModelFixture::SetUp();
        calls.clear();
        kxtest::BusTrace::set("tc77", T_25);
    }
    // The periodic operation at counters from..to.
    void ticks(uint32_t from, uint32_t to)
    {
        // Passes both the rising bit and the counter. A test that calls this more than once
        // carries the count on, such as 1 to 4 and then 5 to 7.
        for (uint32_t c = from; c <= to; ++c)
            Device_periodic(device, risingAt(c), c);
    }
    void sixteenth() { Device_periodic(device, risingAt(16), 16); }
    bool fanOn() { return KXCONT_isFanEnabled(device->controller) != 0; }
    std::size_t temperatureReads() { return trace.entries(246).size() + trace.entries("tc77").size(); }
    void rfOn()
    {
        // The on sequence waits, 16 ms in the RfSequence tests; with a test clock in scope that
        // time passes on the clock and not for real.
        kxtest::TestClock c;
        ASSERT_EQ(Device_enableRf(device), 0);
    }
    int count(const std::string& message)
    {
        int n = 0;
        for (const std::string& m : kxtest::panelMessages)
            n += m == message;
        return n;
    }
};

TEST_F(DeviceSupervision, TickScheduleOfLockFanTestTemperatureAndLevelling)
{
    // Takes the place of the lock query for this test and notes each call, always answering locked
    // so that the check has no fault to report.
    SlotOverride lock(Device_isReferencePhaselocked, [](Device*) {
        record("lock");
        return true;
    });
    // Levelling reads the ALC loop only while RF is on.
    device->rfOn = 1;
    std::vector<std::string> schedule;
    for (uint32_t c = 1; c <= 16; ++c) {
        calls.clear();
        trace.clear();
        Device_periodic(device, risingAt(c), c);
        std::string tick;
        if (!calls.empty())
            tick += "lock ";
        if (!trace.entries("tc77").empty() || !trace.requests().empty()) {
            // Each matching bus request adds the word once, so a second read in the same check
            // would show as "temperature temperature" and fail the comparison.
            for (const kxtest::BusRequest& r : trace.requests())
                if (r.line.find("slave=246") != std::string::npos || r.line.find("tc77") != std::string::npos)
                    tick += "temperature ";
        }
        schedule.push_back(std::to_string(c) + ": " + tick);
    }
    // The rising bit is 4 at counters 4 and 12, 8 at 8 and 16 at 16: the lock is examined when it
    // is 4 or more, the temperature when it is 16. The blank at the end of each string is part of
    // the comparison.
    const std::vector<std::string> expected = {
        "1: ", "2: ", "3: ", "4: lock ", "5: ", "6: ", "7: ", "8: lock ",
        "9: ", "10: ", "11: ", "12: lock ", "13: ", "14: ", "15: ", "16: lock temperature ",
    };
    EXPECT_EQ(schedule, expected);
    // The wrap to 0 raises no bit: every check runs.
    calls.clear();
    Device_periodic(device, 0, 0);
    EXPECT_EQ(calls, std::vector<std::string>{"lock"});
    device->rfOn = 0;
}

TEST_F(DeviceSupervision, LevellingIsCheckedOnEveryTick)
{
    TIVAR6010_OUT_enableAlc(device->outputBoard);
    device->rfOn = 1;
    for (uint32_t c = 1; c <= 4; ++c) {
        SCOPED_TRACE(c);
        trace.clear();
        Device_periodic(device, risingAt(c), c);
        EXPECT_FALSE(trace.requests().empty()) << "the detector is read";
    }
    device->rfOn = 0;
}

TEST_F(DeviceSupervision, FanTestTogglesEveryEighthTickInsteadOfTheTemperature)
{
    // Starting from a fan that is off, the first toggle at 8 turns it on and the one at 16 turns
    // it off; 4 and 12 leave it alone.
    KXCONT_enableFanTest(device->controller);
    KXCONT_disableFan_imm(device->controller);
    std::vector<bool> states;
    for (uint32_t c = 1; c <= 16; ++c) {
        trace.clear();
        Device_periodic(device, risingAt(c), c);
        states.push_back(fanOn());
        if (c == 16) {
            for (const kxtest::BusRequest& r : trace.requests())
                EXPECT_EQ(r.line.find("tc77"), std::string::npos) << "no temperature read during the fan test";
        }
    }
    for (uint32_t c = 1; c <= 16; ++c)
        EXPECT_EQ(states[c - 1], c >= 8 && c < 16) << c;
    KXCONT_disableFanTest(device->controller);
}

TEST_F(DeviceSupervision, OverheatSwitchesTheRfOffUntilTheUserSwitchesItOn)
{
    rfOn();
    ASSERT_TRUE(Device_isRfEnabled(device));
    kxtest::panelMessages.clear();
    kxtest::BusTrace::set("tc77", T_61);
    sixteenth();
    EXPECT_EQ(questionable() & OVERHEAT, OVERHEAT);
    EXPECT_FALSE(Device_isRfEnabled(device));
    EXPECT_EQ(device->appliedAttenuatorStage, -1);
    EXPECT_TRUE(fanOn());
    EXPECT_EQ(count("hcupdate OVERHEAT SET"), 1);
    EXPECT_EQ(count("hcupdate_rfOutputState"), 1);

    // Repeated on every check while it stays hot.
    sixteenth();
    EXPECT_EQ(count("hcupdate OVERHEAT SET"), 2);

    // Cooling to 55 clears the bit and reports it, yet RF stays off: the check switches it off but
    // not on again.
    kxtest::BusTrace::set("tc77", T_55);
    sixteenth();
    EXPECT_EQ(questionable() & OVERHEAT, 0);
    EXPECT_EQ(count("hcupdate OVERHEAT CLEAR"), 1);
    EXPECT_FALSE(Device_isRfEnabled(device));
}

TEST_F(DeviceSupervision, OverheatProtectionHoldsWithAManualFan)
{
    rfOn();
    // With automatic control off the fan is the user's, but an overheat turns it on all the same
    // and still cuts RF.
    device->controller->fanAuto = 0;
    KXCONT_disableFan_imm(device->controller);
    kxtest::BusTrace::set("tc77", T_61);
    sixteenth();
    EXPECT_EQ(questionable() & OVERHEAT, OVERHEAT);
    EXPECT_FALSE(Device_isRfEnabled(device));
    EXPECT_TRUE(fanOn());

    // Below the limit a manual fan keeps its speed and state.
    KXCONT_setFanDac_imm(device->controller, 0.25);
    KXCONT_disableFan_imm(device->controller);
    // 41 degrees would start an automatic fan, so a fan that stays off at 0.25 shows that the
    // manual setting is left alone.
    kxtest::BusTrace::set("tc77", T_41);
    sixteenth();
    EXPECT_FALSE(fanOn());
    EXPECT_NEAR(KXCONT_getFanDac(device->controller), 0.25, 0.02);
    device->controller->fanAuto = 1;
}

TEST_F(DeviceSupervision, FanSpeedFollowsTheTemperature)
{
    // From 39 to 40 degrees the speed rises by 0.5. The steps go from warm to cool on one
    // controller, so each starts from the fan state left by the one before.
    struct Step {
        const char* t;
        bool on;
        double speed;  // negative: not looked at
    } steps[] = {
        {T_40, true, 0.875},
        {T_39, true, 0.375},
        {T_37_5, false, -1},  // below the speed range: off under 37.75
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.t);
        kxtest::BusTrace::set("tc77", s.t);
        sixteenth();
        EXPECT_EQ(fanOn(), s.on);
        if (s.speed >= 0) {
            EXPECT_NEAR(KXCONT_getFanDac(device->controller), s.speed, 0.02);
        }
    }
}

TEST_F(DeviceSupervision, WithoutSpeedControlTheFanSwitchesWithHysteresis)
{
    KXCONT_disableFan_imm(device->controller);
    // 41 turns the fan on, 39.5 turns it off, and 40 isn't enough to turn it on again. The order
    // matters, since the expected state at 40 depends on the step before it.
    struct Step {
        const char* t;
        bool on;
    } steps[] = {
        {T_39, false},    // between the points: unchanged
        {T_41, true},
        {T_39_5, false},
        {T_40, false},    // unchanged
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.t);
        kxtest::BusTrace::set("tc77", s.t);
        // The speed write is the first immediate transfer of the check; it fails
        // (the bus driver tries twice).
        kxtest::BusTrace::set("fail.E034", "2");
        sixteenth();
        EXPECT_EQ(fanOn(), s.on);
    }
}

TEST_F(DeviceSupervision, UnlockedExternalReferenceSetsItsBitOnce)
{
    // The first check with a locked reference clears the bit and reports once.
    ticks(1, 4);
    EXPECT_EQ(questionable() & UNLOCKED, 0);
    // Even a locked reference is reported the first time; after that a message follows only a
    // change.
    EXPECT_EQ(count("hcupdate_roscLock"), 1);

    kxtest::BusTrace::set("pin.E017", "0");
    Device_setReferenceSourceExternal(device);
    ticks(5, 7);
    EXPECT_EQ(questionable() & UNLOCKED, 0) << "examined every fourth tick only";
    // Counters 8, 12 and 16 each examine the lock, but the count rises from 1 to 2 only, as the
    // bit changes once.
    ticks(8, 16);
    EXPECT_EQ(questionable() & UNLOCKED, UNLOCKED);
    EXPECT_EQ(count("hcupdate_roscLock"), 2);

    kxtest::BusTrace::set("pin.E017", "1");
    ticks(17, 20);
    EXPECT_EQ(questionable() & UNLOCKED, 0);
    EXPECT_EQ(count("hcupdate_roscLock"), 3);
    Device_setReferenceSourceInternal(device);
}

TEST_F(DeviceSupervision, ReferenceUnlockedBeforeTheFirstCheckIsFlagged)
{
    // An external source without signal chosen before the supervision ever
    // looked at the lock.
    kxtest::BusTrace::set("pin.E017", "0");
    Device_setReferenceSourceExternal(device);
    ticks(1, 4);
    EXPECT_EQ(questionable() & UNLOCKED, UNLOCKED);
    EXPECT_EQ(count("hcupdate_roscLock"), 1);
    ticks(5, 12);
    EXPECT_EQ(count("hcupdate_roscLock"), 1) << "no repeats while it stays unlocked";
    Device_setReferenceSourceInternal(device);
}

TEST_F(DeviceSupervision, LevellingBitWithRfOnAndTheDetectorOutOfRange)
{
    TIVAR6010_OUT_enableAlc(device->outputBoard);
    rfOn();
    TIVAR6010_OUT_enableAlc(device->outputBoard);
    struct Step {
        const char* detector;
        bool rf;
        bool calibration;
        uint16_t bit;
    } steps[] = {
        {"8000", true, false, 0},
        {"16000", true, false, LEVELLING},
        {"16000", true, true, 0},       // calibration mode
        {"16000", true, false, LEVELLING},
        {"50", true, false, LEVELLING},  // below 100
        {"16000", false, false, 0},      // RF off: cleared whatever the ALC says
    };
    int sets = 0;
    int clears = 0;
    // Taken from the device, so the expected counts hold whichever way the bit starts. From a
    // clear bit the steps go set, clear, set, stay, clear: two messages of each kind at the end.
    uint16_t previous = questionable() & LEVELLING;
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.detector) + (s.rf ? " rf" : "") + (s.calibration ? " cal" : ""));
        kxtest::BusTrace::set("ad7940", s.detector);
        device->calibrationMode = s.calibration ? 1 : 0;
        device->rfOn = s.rf ? 1 : 0;
        Device_periodic(device, risingAt(1), 1);
        EXPECT_EQ(questionable() & LEVELLING, s.bit);
        if (s.bit && !previous)
            ++sets;
        if (!s.bit && previous)
            ++clears;
        previous = s.bit;
        EXPECT_EQ(count("hcupdate_setQuesPow"), sets);
        EXPECT_EQ(count("hcupdate_clearQuesPow"), clears);
    }
    device->calibrationMode = 0;
}

TEST_F(DeviceSupervision, NothingIsSupervisedWhileIlsVorPlays)
{
    SlotOverride ils(Device_isIlsVorModEnabled, [](Device*) { return true; });
    rfOn();
    // Each of these would be flagged on a normal tick: 61 degrees is an overheat, and an external
    // source with the pin at 0 is unlocked.
    kxtest::BusTrace::set("tc77", T_61);
    kxtest::BusTrace::set("pin.E017", "0");
    Device_setReferenceSourceExternal(device);
    kxtest::panelMessages.clear();
    const uint16_t before = questionable();
    // 32 ticks take in eight lock checks and two temperature checks, at 16 and 32.
    ticks(1, 32);
    EXPECT_EQ(questionable(), before);
    EXPECT_TRUE(Device_isRfEnabled(device));
    EXPECT_TRUE(kxtest::panelMessages.empty());
    Device_setReferenceSourceInternal(device);
}

TEST_F(DeviceSupervision, NotifyStateKeepsTheBitsAndTheFanAndBlankingFollow)
{
    // A slow fan that is off makes both effects visible: the notification has to turn it on and
    // bring it to full speed.
    KXCONT_setFanDac_imm(device->controller, 0.1);
    KXCONT_disableFan_imm(device->controller);
    EXPECT_EQ(Device_notifyState(device, 16 | 8, 1), 0);
    EXPECT_EQ(device->activityBits, 24u);
    EXPECT_TRUE(fanOn());
    EXPECT_NEAR(KXCONT_getFanDac(device->controller), 1.0, 0.02);
    // The last argument picks setting or clearing: 16 | 8 gives 24, and clearing 8 leaves 16.
    Device_notifyState(device, 8, 0);
    EXPECT_EQ(device->activityBits, 16u);

    // The point time decides whether the output stays blanked.
    struct Case {
        double dwell;
        uint8_t blanking;
    } cases[] = {{1e-3, 1}, {400e-6, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dwell);
        // Blanking is switched on for each case, since the second must start from on to show that
        // 400 us turns it off. With the delay at 0 the dwell alone makes up the point time.
        Device_enableOutputBlanking(device);
        device->sweep.dwell = c.dwell;
        device->sweep.delay = 0;
        Device_notifyState(device, 128, 0);
        EXPECT_EQ(device->outputBlanking, c.blanking);
        EXPECT_EQ(TIVAR6010_OUT_isOutputBlankingEnabled(device->outputBoard), c.blanking != 0);
    }
}

TEST_F(DeviceSupervision, TemperatureListNamesTheController)
{
    float values[2] = {};
    char names[32] = "";
    int32_t count = -1;
    // No room for a value gives the error -321 and a count of 0; the count starts at -1 so that a
    // zero must have been written.
    EXPECT_EQ(Device_getTemperaturesExt(device, values, 0, &count, names, sizeof names), -321);
    EXPECT_EQ(count, 0);
    kxtest::BusTrace::set("tc77", T_41);
    EXPECT_EQ(Device_getTemperaturesExt(device, values, 2, &count, names, sizeof names), 0);
    EXPECT_EQ(count, 1);
    EXPECT_FLOAT_EQ(values[0], 41.0f);
    EXPECT_STREQ(names, "CONT");
}

// ---------------------------------------------------------------- RF on and off

class RfSequence : public DeviceSupervision {
protected:
    void SetUp() override
    {
        DeviceSupervision::SetUp();
        // The base is set up before the overrides go in, so its own calls don't reach them. From
        // here each operation is replaced by one that only notes its name and time and returns 0.
        clock_ = &clock;
        enableRf.emplace(KXCONT_enableRF, [](KXCONT*) { record(at("KXCONT_enableRF")); return 0; });
        disableRf.emplace(KXCONT_disableRF, [](KXCONT*) { record(at("KXCONT_disableRF")); return 0; });
        setFrequency.emplace(Device_setFrequency, [](Device*, const kx_freq*) { record(at("setFrequency")); return 0; });
        rfMuteOff.emplace(Device_disableRfMute, [](Device*) { record(at("disableRfMute")); return 0; });
        rfMuteOn.emplace(Device_enableRfMute, [](Device*) { record(at("enableRfMute")); return 0; });
        alcMuteOff.emplace(Device_disableAlcRfMute, [](Device*) { record(at("disableAlcRfMute")); return 0; });
        alcMuteOn.emplace(Device_enableAlcRfMute, [](Device*) { record(at("enableAlcRfMute")); return 0; });
        sampleOn.emplace(Device_enableAlcHoldSampleMode, [](Device*) { record(at("sampleMode on")); return 0; });
        sampleOff.emplace(Device_disableAlcHoldSampleMode, [](Device*) { record(at("sampleMode off")); return 0; });
        ledOn.emplace(Device_enableLedReady, [](Device*) { record(at("ledReady on")); return 0; });
        ledOff.emplace(Device_disableLedReady, [](Device*) { record(at("ledReady off")); return 0; });
    }
    void TearDown() override
    {
        // These two go back before the base teardown; the others stay in place until the fixture
        // object is destroyed.
        enableRf.reset();
        disableRf.reset();
        clock_ = nullptr;
        DeviceSupervision::TearDown();
    }
    // Turns absolute times into times from the start: with a start at 5000us, "setFrequency
    // @21000us" becomes "setFrequency @16000us". stol stops at the letters after the digits.
    std::vector<std::string> since(RTIME start)
    {
        std::vector<std::string> out;
        for (const std::string& c : calls) {
            const auto p = c.find(" @");
            const long us = std::stol(c.substr(p + 2)) - static_cast<long>(start / 1000);
            out.push_back(c.substr(0, p) + " @" + std::to_string(us) + "us");
        }
        return out;
    }

    kxtest::TestClock clock;
    std::optional<SlotOverride<decltype(KXCONT_enableRF)>> enableRf, disableRf;
    std::optional<SlotOverride<decltype(Device_setFrequency)>> setFrequency;
    std::optional<SlotOverride<decltype(Device_disableRfMute)>> rfMuteOff, rfMuteOn, alcMuteOff, alcMuteOn;
    std::optional<SlotOverride<decltype(Device_enableAlcHoldSampleMode)>> sampleOn, sampleOff, ledOn, ledOff;
};

TEST_F(RfSequence, OnWithBlankingSetsTheFrequencyBeforeUnmuting)
{
    // With the hold off there is no long wait, so everything after the first 16 ms falls on the
    // same time and only the order tells the steps apart.
    SlotOverride hold(Device_isAlcHoldEnabled, [](Device*) { return false; });
    const RTIME start = clock.now();
    ASSERT_EQ(Device_enableRf(device), 0);
    const std::vector<std::string> expected = {
        "KXCONT_enableRF @0us",  "sampleMode on @16000us", "setFrequency @16000us",  "disableRfMute @16000us",
        "disableAlcRfMute @16000us", "sampleMode off @16000us", "ledReady on @16000us",
    };
    EXPECT_EQ(since(start), expected);
    EXPECT_TRUE(Device_isRfEnabled(device));
}

TEST_F(RfSequence, OnWithoutBlankingUnmutesAroundTheFrequencyAndHoldWaitsTwoSeconds)
{
    // The mute is lifted before the frequency is set and again after it. With the hold on, sample
    // mode lasts 2 s: 16000 + 2000000 = 2016000us.
    device->outputBlanking = 0;
    SlotOverride hold(Device_isAlcHoldEnabled, [](Device*) { return true; });
    const RTIME start = clock.now();
    ASSERT_EQ(Device_enableRf(device), 0);
    const std::vector<std::string> expected = {
        "KXCONT_enableRF @0us",    "sampleMode on @16000us",    "disableRfMute @16000us",
        "setFrequency @16000us",   "disableRfMute @16000us",    "disableAlcRfMute @16000us",
        "sampleMode off @2016000us", "ledReady on @2016000us",
    };
    EXPECT_EQ(since(start), expected);
}

TEST_F(RfSequence, OffPowersDownBehindTheMutes)
{
    ASSERT_EQ(Device_enableRf(device), 0);
    device->appliedAttenuatorStage = 3;
    for (const bool hold : {false, true}) {
        SCOPED_TRACE(hold);
        calls.clear();
        // A lambda without captures can read a static but not the loop's own variable.
        static bool holdOn;
        holdOn = hold;
        SlotOverride holdSlot(Device_isAlcHoldEnabled, [](Device*) { return holdOn; });
        const RTIME start = clock.now();
        ASSERT_EQ(Device_disableRf(device), 0);
        std::vector<std::string> expected = {"enableRfMute @0us"};
        // With the ALC hold on, the ALC mute is left out of the sequence; the rest keeps its
        // order.
        if (!hold)
            expected.push_back("enableAlcRfMute @0us");
        expected.push_back("KXCONT_disableRF @0us");
        expected.push_back("ledReady off @0us");
        EXPECT_EQ(since(start), expected);
        EXPECT_FALSE(Device_isRfEnabled(device));
        EXPECT_EQ(device->appliedAttenuatorStage, -1);
        EXPECT_EQ(KXCONT_getEattLine(device->controller), KXCONT_eattPattern(-1));
    }
}

}  // namespace
