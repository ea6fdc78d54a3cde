/*
 * Calls the trigger functions on one static device and checks the requests that reach a traced
 * bus, the values left in the trigger record and the device slots that get installed. A test
 * begins with a rebuilt device on which Trigger_init has already run, with the logs emptied
 * afterwards, so that only its own calls show. Setters write the record and send requests, and
 * getters answer from the record. The trigger output is covered by the last tests: mode, point
 * source and polarity combine into one driver value, which is sent only while the line is in
 * trigger operation. Slots are global, so they are cleared before each start and again after each
 * test.
 */
#include "sweep/trigger.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/device.h"
#include "device/device_fptrs.h"
#include "support/bus_fixture.h"

namespace {

// Every device slot back to its state before start-up.
void uninstallAllSlots()
{
// The list of slots is expanded with these macros: ordinary slots are uninstalled, the
// KX_SLOT_NULL ones become null pointers, and both KX_ASLOT kinds expand to nothing, so those stay
// as they are.
#define KX_SLOT(ret, op, params) kx_uninstall(Device_##op);
#define KX_SLOT_NULL(ret, op, params) Device_##op = nullptr;
#define KX_ASLOT(ret, op, params)
#define KX_ASLOT_NULL(ret, op, params)
#include "device/device_slots.def"
#undef KX_SLOT
#undef KX_SLOT_NULL
#undef KX_ASLOT
#undef KX_ASLOT_NULL
}

// Counts the table entries whose state is installed; slots that are null or uninstalled do not
// count.
int installedSlots()
{
    int n = 0;
    for (const kx_slotInfo& s : kx_slotTable)
        if (s.state() == kx_slotState::installed)
            n++;
    return n;
}

// Rebuilt in place by start(), so its address stays the same for triggerPtr and for the cases that
// call on it.
Device dev;
TriggerRecord* triggerPtr(Device* d) { return &d->trigger; }

// What the trigger functions pass to Device_notifyState, as pairs of bits and on/off, in call
// order.
std::vector<std::pair<uint32_t, int>> stateReports;
int recordState(Device*, uint32_t bits, int on)
{
    stateReports.push_back({bits, on});
    return 0;
}

// The pulse at I/O update of the controller board.
std::vector<std::string> pulseCalls;
// Answer of the enable call only; the disable call always answers 0. start() sets it back to 0.
int pulseResult = 0;
int fakeEnablePulse(Device*, int inverted)
{
    pulseCalls.push_back("enable " + std::to_string(inverted));
    return pulseResult;
}
int fakeDisablePulse(Device*)
{
    pulseCalls.push_back("disable");
    return 0;
}

// The serial decides what a unit offers: with ZOV_UNIT the point type is refused, and the two
// PELRON units get no trigger output slots.
constexpr const char* ZOV_UNIT = "100-000000240-0001";
constexpr const char* PELRON_UNIT = "9A0-000000200-0001";
constexpr const char* PELRON_FS_UNIT = "9A0-040000000-0000";

// Opens the bus through the base class, then brings the trigger functions up on it with start().
// Tests may call start() again for another unit or a new beginning.
class Trigger : public kxtest::BusFixture {
public:
    void SetUp() override
    {
        BusFixture::SetUp();
        start();
    }
    void TearDown() override
    {
        uninstallAllSlots();
        BusFixture::TearDown();
    }
    void start(const char* serial = kxtest::KERNEL_UNIT)
    {
        // Without another serial the bus stays as it is. A plain start() after one with a
        // different unit would therefore go on with that unit.
        if (serial != kxtest::KERNEL_UNIT)
            openBus(serial);
        // Slots go first: Trigger_init answers -113 when the trigger functions are already
        // registered, and the assertion below would fail.
        uninstallAllSlots();
        // The sweep record holds atomics: a fresh record in place.
        std::destroy_at(&dev);
        std::construct_at(&dev);
        // Has to follow the clearing of the slots and precede Trigger_init, which applies nothing
        // without a record.
        Device_getTriggerPtr = triggerPtr;
        Device_notifyState = recordState;
        pulseCalls.clear();
        pulseResult = 0;
        ASSERT_EQ(Trigger_init(&dev), 0);
        // The initialisation sends the default settings and changes source and continuous mode, so
        // the logs are emptied after it.
        stateReports.clear();
        trace.clear();
    }
    // "E0A4 value=1", "E0A5 ticks=132", "E0BF" ... of the trigger requests since the last clear.
    std::vector<std::string> requests() const
    {
        // Keeps only the operations beginning with E0 and adds value and ticks where the request
        // has them, so a request without either is just its code.
        std::vector<std::string> out;
        for (const auto& r : trace.requests()) {
            if (r.op.rfind("E0", 0) != 0)
                continue;
            std::string s = r.op;
            for (const char* key : {"value", "ticks"})
                if (!r.field(key).empty())
                    s += std::string(" ") + key + "=" + r.field(key);
            out.push_back(s);
        }
        return out;
    }
    TriggerRecord& rec() { return dev.trigger; }
};

using Strings = std::vector<std::string>;

// Bus and key send the same source value 1, so the two differ only in the record. A slope takes
// two requests: E0A4 for the first edge and E0AA with 1 for the two mixed slopes.
TEST_F(Trigger, SettersSendTheirRequestsWithTheDriverValues)
{
    struct Case {
        const char* what;
        std::function<int(Device*)> call;
        Strings sent;
    };
    // The ticks are rounded first and doubled afterwards: 1 us x 66.048 MHz = 66.048 becomes 66
    // and then 132, and 20 s gives 1,320,960,000 x 2 = 2,641,920,000, which no longer fits a
    // signed 32-bit value.
    const kx_time us1 = 1e-6, s20 = 20.0, zero = 0.0;
    const Case cases[] = {
        {"slope positive", setTriggerSlopePositive, {"E0A4 value=1", "E0AA value=0"}},
        {"slope negative", setTriggerSlopeNegative, {"E0A4 value=0", "E0AA value=0"}},
        {"slope positive-negative", setTriggerSlopePositiveNegative, {"E0A4 value=1", "E0AA value=1"}},
        {"slope negative-positive", setTriggerSlopeNegativePositive, {"E0A4 value=0", "E0AA value=1"}},
        {"event count", [](Device* d) { return setTriggerEventCount(d, 7); }, {"E0A9 value=7"}},
        {"delay 1 us", [&](Device* d) { return setTriggerDelay(d, &us1); }, {"E0A5 ticks=132"}},
        {"delay 20 s", [&](Device* d) { return setTriggerDelay(d, &s20); }, {"E0A5 ticks=2641920000"}},
        {"delay 0", [&](Device* d) { return setTriggerDelay(d, &zero); }, {"E0A5 ticks=0"}},
        {"type normal", setTriggerTypeNormal, {"E0A8 value=0"}},
        {"type gate", setTriggerTypeGate, {"E0A8 value=1"}},
        {"type point", setTriggerTypePoint, {"E0A8 value=2"}},
        {"source immediate", setTriggerSourceImmediate, {"E0A6 value=0"}},
        {"source external", setTriggerSourceExternal, {"E0A6 value=2"}},
        {"source bus", setTriggerSourceBus, {"E0A6 value=1"}},
        {"source key", setTriggerSourceKey, {"E0A6 value=1"}},
        {"continuous on", enableInitiateContinuous, {"E0A7 value=1"}},
        {"continuous off", disableInitiateContinuous, {"E0A7 value=0"}},
        {"initiate", initImmediate, {"E0BF"}},
        {"trigger now", triggerImmediate, {"E0C0"}},
        {"abort", triggerAbort, {"E0BE"}},
    };
    for (const Case& c : cases) {
        // Only the trace is emptied between cases; the record keeps what the earlier cases wrote.
        trace.clear();
        EXPECT_EQ(c.call(&dev), 0) << c.what;
        EXPECT_EQ(requests(), c.sent) << c.what;
    }
}

TEST_F(Trigger, GettersReadTheRecord)
{
    // Every group is set to a value other than its default, so a getter that answered a default
    // would be caught. Within a group exactly one question may be answered with yes.
    setTriggerSlopeNegativePositive(&dev);
    setTriggerSourceKey(&dev);
    setTriggerTypeGate(&dev);
    disableInitiateContinuous(&dev);
    const kx_time d = 0.25;
    setTriggerDelay(&dev, &d);
    setTriggerEventCount(&dev, 3);
    EXPECT_TRUE(isTriggerSlopeNegativePositive(&dev));
    EXPECT_FALSE(isTriggerSlopePositive(&dev) || isTriggerSlopeNegative(&dev) || isTriggerSlopePositiveNegative(&dev));
    EXPECT_TRUE(isTriggerSourceKey(&dev));
    EXPECT_FALSE(isTriggerSourceBus(&dev) || isTriggerSourceImmediate(&dev) || isTriggerSourceExternal(&dev));
    EXPECT_TRUE(isTriggerTypeGate(&dev));
    EXPECT_FALSE(isTriggerTypeNormal(&dev) || isTriggerTypePoint(&dev));
    EXPECT_FALSE(isInitiateContinuousEnabled(&dev));
    EXPECT_DOUBLE_EQ(*getTriggerDelay(&dev), 0.25);
    EXPECT_DOUBLE_EQ(*getTriggerDelayMin(&dev), 0.0);
    EXPECT_DOUBLE_EQ(*getTriggerDelayMax(&dev), 20.0);
    EXPECT_EQ(getTriggerEventCount(&dev), 3u);
    // The conversion itself does not apply the 20 s maximum: 30 s still gives its full tick count,
    // which fits an unsigned 32-bit value.
    EXPECT_EQ(trigger_delayTicks(30.0), 3962880000u);
    EXPECT_EQ(trigger_delayTicks(0.5e-6), 66u);   // 33.024 rounds to 33, doubled
}

// The record is written even though the request fails, so after a -200 the getters already show
// the new setting. The abort is the exception in its answer: it returns 0 although its request
// failed.
TEST_F(Trigger, AFailedRequestAnswersMinus200WithTheRecordWritten)
{
    struct Case {
        const char* what;
        std::function<int(Device*)> call;
        const char* failing;
        int result;
        std::function<bool()> written;
    };
    const kx_time d = 1.0;
    // Record and driver number the sources differently: bus is 2 in the record but goes out as 1.
    // For the slope the second of its two requests is the one that fails.
    const Case cases[] = {
        {"type", setTriggerTypePoint, "E0A8", -200, [&] { return rec().type == 2; }},
        {"source", setTriggerSourceBus, "E0A6", -200, [&] { return rec().source == 2; }},
        {"continuous", disableInitiateContinuous, "E0A7", -200, [&] { return rec().continuous == 0; }},
        {"initiate", initImmediate, "E0BF", -200, [] { return true; }},
        {"trigger now", triggerImmediate, "E0C0", -200, [] { return true; }},
        {"slope", setTriggerSlopeNegative, "E0AA", -200, [&] { return rec().slope == 1; }},
        {"delay", [&](Device* dv) { return setTriggerDelay(dv, &d); }, "E0A5", -200, [&] { return rec().delay == 1.0; }},
        {"event count", [](Device* dv) { return setTriggerEventCount(dv, 9); }, "E0A9", -200,
         [&] { return rec().eventCount == 9; }},
        {"abort stays 0", triggerAbort, "E0BE", 0, [] { return true; }},
    };
    for (const Case& c : cases) {
        // The failure is not taken back inside the loop. The cases do not disturb each other
        // because each one fails a different operation.
        kxtest::BusTrace::set(std::string("fail.") + c.failing, "1");
        EXPECT_EQ(c.call(&dev), c.result) << c.what;
        EXPECT_TRUE(c.written()) << c.what;
    }
}

// Bit 128 is reported as off once for the source, although its request was refused, and once for
// the continuous setting. The trigger type reports nothing.
TEST_F(Trigger, SourceAndContinuousChangesClearTheTriggerStateBitEvenWhenRefused)
{
    kxtest::BusTrace::set("fail.E0A6", "1");
    EXPECT_EQ(setTriggerSourceExternal(&dev), -200);
    enableInitiateContinuous(&dev);
    setTriggerTypeGate(&dev);   // not a state change
    EXPECT_EQ(stateReports, (std::vector<std::pair<uint32_t, int>>{{128, 0}, {128, 0}}));
}

// Bus and key look the same on the bus, so the decision comes from the record: with source bus the
// key answers -200 before any request is sent.
TEST_F(Trigger, TheKeyTriggersOnlyWithSourceKey)
{
    setTriggerSourceBus(&dev);
    trace.clear();
    EXPECT_EQ(triggerKey(&dev), -200);
    EXPECT_TRUE(requests().empty());
    setTriggerSourceKey(&dev);
    trace.clear();
    EXPECT_EQ(triggerKey(&dev), 0);
    EXPECT_EQ(requests(), (Strings{"E0C0"}));
}

// The refusal comes before anything is changed: no request goes out and the type keeps the 0 from
// the initialisation.
TEST_F(Trigger, PointTypeIsNotImplementedWithTheZovOption)
{
    start(ZOV_UNIT);
    EXPECT_EQ(setTriggerTypePoint(&dev), -190);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(rec().type, 0);
}

TEST_F(Trigger, InitialisationAppliesTheDefaultsThroughTheDriverAndRegistersOnce)
{
    // The defaults went out with the first initialisation.
    uninstallAllSlots();
    // This pointer is a slot as well and was just cleared, so it is set again before the
    // initialisation needs it.
    Device_getTriggerPtr = triggerPtr;
    // The sweep record holds atomics: a fresh record in place.
    std::destroy_at(&dev);
    std::construct_at(&dev);
    // Both output fields get values other than the defaults, to show that the initialisation
    // resets the line but leaves the polarity.
    dev.trigger.outputPolarity = 1;
    dev.trigger.outputLine = 3;
    trace.clear();
    ASSERT_EQ(Trigger_init(&dev), 0);
    // The order counts in this comparison: delay, source, type, the two slope requests, event
    // count, and continuous mode as the last one.
    EXPECT_EQ(requests(), (Strings{"E0A5 ticks=0", "E0A6 value=0", "E0A8 value=0", "E0A4 value=1", "E0AA value=0",
                                   "E0A9 value=0", "E0A7 value=1"}));
    EXPECT_EQ(rec().continuous, 1);
    EXPECT_EQ(rec().fsOutputSource, 1);
    EXPECT_EQ(rec().outputLine, 0);
    EXPECT_EQ(rec().outputPolarity, 1);   // kept
    // A second initialisation applies them again and does not register.
    setTriggerSourceBus(&dev);
    // The source was moved to bus first, so the -113 below can be told from a call that did
    // nothing: the source is back at 0 and requests were sent.
    trace.clear();
    EXPECT_EQ(Trigger_init(&dev), -113);
    EXPECT_EQ(rec().source, 0);
    EXPECT_FALSE(requests().empty());
    // No record: nothing is applied or registered.
    uninstallAllSlots();
    // With the slots cleared there is no record pointer. The immediate-source getter serves as the
    // probe for whether registration took place.
    trace.clear();
    EXPECT_EQ(Trigger_init(&dev), -113);
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(kx_isInstalled(Device_isTriggerSourceImmediate));
    // Module not open: the record gets the defaults, nothing is registered.
    kxspiClose();
    Device_getTriggerPtr = triggerPtr;
    dev.trigger.source = 3;
    EXPECT_EQ(Trigger_init(&dev), -113);
    EXPECT_EQ(rec().source, 0);
    EXPECT_FALSE(kx_isInstalled(Device_isTriggerSourceImmediate));
    // Opened again so that the tear-down and later tests find the bus as they expect it.
    ASSERT_EQ(kxspiOpen(), 0);
}

// The counts add up by what the unit lacks: no event count takes away 2 slots, no output takes
// away 24, and the last unit lacks both, 59 - 2 - 24 = 33. A slot added to the registration
// changes these numbers.
TEST_F(Trigger, RegistrationCountsByUnit)
{
    struct Case {
        const char* serial;
        int installed;
        bool eventCount;
        bool output;
    };
    const Case cases[] = {
        {kxtest::KERNEL_UNIT, 59, true, true},
        {kxtest::FS_UNIT, 57, false, true},
        {PELRON_UNIT, 35, true, false},
        {PELRON_FS_UNIT, 33, false, false},
    };
    for (const Case& c : cases) {
        openBus(c.serial);
        // Cleared after the bus is open and before registering, so the count holds only what this
        // one registration installs for this unit.
        uninstallAllSlots();
        trigger_registerDeviceFunctions();
        EXPECT_EQ(installedSlots(), c.installed) << c.serial;
        EXPECT_EQ(kx_isInstalled(Device_setTriggerEventCount), c.eventCount) << c.serial;
        EXPECT_EQ(kx_isInstalled(Device_setTriggerOutputLineTrigger), c.output) << c.serial;
        EXPECT_TRUE(Device_abort == triggerAbort) << c.serial;
    }
}

// ---------------------------------------------------------------- trigger output

TEST(TriggerOutputValue, ModePointSourceAndPolarityPickTheDriverValue)
{
    struct Case {
        int32_t mode, pointSource, polarity, value;
    };
    // Inverted polarity adds 64 to the value: 8 becomes 72 and 256 becomes 320. The point source
    // matters only in mode 1, where it picks 8 or 16. Mode 4 has no driver value and gives -1 in
    // both polarities.
    const Case cases[] = {
        {0, 0, 0, 4},   {0, 0, 1, 68},  {1, 0, 0, 8},   {1, 0, 1, 72},  {1, 1, 0, 16},   {1, 1, 1, 80},
        {2, 0, 0, 32},  {2, 0, 1, 96},  {3, 0, 0, 256}, {3, 0, 1, 320}, {4, 0, 0, -1},   {4, 0, 1, -1},
    };
    for (const Case& c : cases) {
        TriggerRecord r{};
        r.outputMode = c.mode;
        r.outputPointSource = c.pointSource;
        r.outputPolarity = c.polarity;
        EXPECT_EQ(trigger_outputSignalValue(&r), c.value) << c.mode << " " << c.pointSource << " " << c.polarity;
    }
}

TEST_F(Trigger, LinesSendTheirValuesWithoutThePolarityAndTriggerReappliesTheMode)
{
    // Set before the loop so that off, low and high can be seen to go out as 0, 1 and 2, without
    // the 64 of the inverted polarity.
    setTriggerOutputPolarityInverted(&dev);
    struct Case {
        const char* what;
        std::function<int(Device*)> call;
        Strings sent;
    };
    // The cases build on one another and must stay in this order. The gate mode chosen while the
    // line is high sends nothing and shows only in the trigger case, as 32 + 64 = 96; from then on
    // each change of mode or polarity is sent at once.
    const Case cases[] = {
        {"off", setTriggerOutputLineOff, {"E0AB value=0"}},
        {"low", setTriggerOutputLineLow, {"E0AB value=1"}},
        {"high", setTriggerOutputLineHigh, {"E0AB value=2"}},
        {"mode gate while high: remembered only", setTriggerOutputModeGate, {}},
        {"trigger: the gate inverted", setTriggerOutputLineTrigger, {"E0AB value=96"}},
        {"mode valid", setTriggerOutputModeValid, {"E0AB value=320"}},
        {"polarity normal", setTriggerOutputPolarityNormal, {"E0AB value=256"}},
        {"mode normal", setTriggerOutputModeNormal, {"E0AB value=4"}},
        {"mode point", setTriggerOutputModePoint, {"E0AB value=8"}},
    };
    for (const Case& c : cases) {
        trace.clear();
        EXPECT_EQ(c.call(&dev), 0) << c.what;
        EXPECT_EQ(requests(), c.sent) << c.what;
    }
    EXPECT_TRUE(isTriggerOutputModePoint(&dev));
    EXPECT_TRUE(isTriggerOutputPolarityNormal(&dev));
}

TEST_F(Trigger, TheIoUpdatePointSourceIsSwitchedOnOnlyInTriggerPointOperation)
{
    Device_enableTriggerOutputPulseAtIoupdate = fakeEnablePulse;
    Device_disableTriggerOutputPulseAtIoupdate = fakeDisablePulse;
    // High keeps the line out of trigger operation. Choosing the I/O update source then only
    // stores it and switches the pulse off; the pulse is enabled when the line goes to trigger.
    setTriggerOutputLineHigh(&dev);
    setTriggerOutputModePoint(&dev);
    setTriggerOutputPolarityInverted(&dev);
    pulseCalls.clear();
    trace.clear();
    EXPECT_EQ(setTriggerOutputPointSourceIoupdate(&dev), 0);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(pulseCalls, (Strings{"disable"}));
    EXPECT_EQ(rec().outputPointSource, 1);
    pulseCalls.clear();
    EXPECT_EQ(setTriggerOutputLineTrigger(&dev), 0);
    EXPECT_EQ(pulseCalls, (Strings{"enable 1"}));
    // 16 for the point pulse at I/O update plus 64 for inverted; the timer's point pulse below is
    // 8 + 64 = 72.
    EXPECT_EQ(requests(), (Strings{"E0AB value=80"}));
    // Back to the timer: the pulse goes off, the timer's point pulse is sent.
    pulseCalls.clear();
    trace.clear();
    EXPECT_EQ(setTriggerOutputPointSourceTimer(&dev), 0);
    EXPECT_EQ(pulseCalls, (Strings{"disable"}));
    EXPECT_EQ(requests(), (Strings{"E0AB value=72"}));
}

TEST_F(Trigger, ARefusedIoUpdatePulseFallsBackToTheTimer)
{
    struct Case {
        const char* what;
        bool installed;
        int refusal;
    };
    const Case cases[] = {{"controller refuses", true, -241}, {"not installed", false, -200}};
    for (const Case& c : cases) {
        // A new start for each case, because the second one needs the pulse slots without the
        // fakes that the first one installed.
        start();
        if (c.installed) {
            Device_enableTriggerOutputPulseAtIoupdate = fakeEnablePulse;
            Device_disableTriggerOutputPulseAtIoupdate = fakeDisablePulse;
        }
        // Has to come after start(), which sets the result back to 0. In the second case no fake
        // is called, and the -200 is the answer of the slot that is not installed.
        pulseResult = c.refusal;
        setTriggerOutputLineTrigger(&dev);
        setTriggerOutputModePoint(&dev);
        trace.clear();
        EXPECT_EQ(setTriggerOutputPointSourceIoupdate(&dev), c.refusal) << c.what;
        EXPECT_EQ(rec().outputPointSource, 0) << c.what;
        // After the refusal the record is back on the timer, and the point mode goes out with the
        // timer's value 8.
        EXPECT_EQ(requests(), (Strings{"E0AB value=8"})) << c.what;
    }
}

TEST_F(Trigger, FsOnlyAndNonFsOnlySettingsAnswerHardwareMissing)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(setTriggerOutputModeSysref(&dev), -241);
    EXPECT_EQ(setTriggerOutputSource(&dev, 2), -241);
    EXPECT_EQ(getTriggerOutputSource(&dev), 0u);
    EXPECT_EQ(getTriggerOutputSourceMax(&dev), 0u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "setTriggerOutputValidSource() error: not supported by standard (non FS) devices"),
              std::string::npos);
    EXPECT_EQ(rec().outputMode, 0);

    start(kxtest::FS_UNIT);
    // Capturing begins after start(), so output from the initialisation cannot get into the exact
    // comparison below.
    testing::internal::CaptureStdout();
    EXPECT_EQ(setTriggerOutputModeGate(&dev), -241);
    EXPECT_FALSE(isTriggerOutputModeGate(&dev));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "setTriggerOutputModeGate() error: not supported by FS devices\n"
              "isTriggerOutputModeGate() error: not supported by FS devices\n");
    EXPECT_EQ(setTriggerOutputModeSysref(&dev), 0);
    EXPECT_TRUE(isTriggerOutputModeSysref(&dev));
    EXPECT_EQ(setTriggerOutputSource(&dev, 2), 0);
    EXPECT_EQ(getTriggerOutputSource(&dev), 2u);
    EXPECT_EQ(getTriggerOutputSourceMin(&dev), 0u);   // source-index range not installed
    // Installs the source-index range; from then on the maximum is 1, while before it the range
    // answered 0.
    Device_registerMandatoryFunctions();
    EXPECT_EQ(getTriggerOutputSourceMax(&dev), 1u);
    EXPECT_TRUE(requests().empty());   // sysref has no driver value
}

}  // namespace
