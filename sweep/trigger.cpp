// Trigger input settings and actions. Each setter writes the record first, so it
// holds the new value also when the driver refuses it.
#include "sweep/trigger.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "cont/fs_fpga_if.h"
#include "core/kxdebug.h"
#include "device/device.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "device/device_global.h"
#include "hw/kxspi_internal.h"
#include "platform/kx_generic_io.h"
#include "scpi/scpi_codes.h"

namespace {

// In seconds, the upper limit that getTriggerDelayMax reports. Here trigger_delayTicks gives 2 x
// 1,320,960,000 = 2,641,920,000 ticks, more than a signed 32-bit integer can hold.
constexpr double TRIGGER_DELAY_MAX = 20.0;
constexpr uint32_t TRIGGER_STATE_BIT = 128;

// Looks the record up anew at each use and does not test it for null. Trigger_init checks the
// pointer before it applies the defaults or installs the functions that depend on it.
TriggerRecord* record(Device* d) { return Device_getTriggerPtr(d); }

// The driver's answer: 0, or -200 when it refused or is not open (then nothing
// reaches it).
int request(unsigned number, void* argument)
{
    // Loaded once into a local, so the test and the call work on the same descriptor even if
    // kxkono changes in between.
    const int fd = kxkono.load();
    return fd >= 0 && kx_gio_ioctlPtr(fd, number, argument) == 0 ? 0 : SCPI_ERR_EXECUTION;
}

// The driver gets the address of this function's own copy, which ends with the call, so the value
// has to be read before the request returns.
int requestValue(unsigned number, int32_t value) { return request(number, &value); }

// For initiate, trigger and abort, which carry no data: the plain ioctl gets 0 in place of a
// pointer. Failures are mapped as in request().
int requestNone(unsigned number)
{
    const int fd = kxkono.load();
    return fd >= 0 && kx_gio_ioctl(fd, number, 0) == 0 ? 0 : SCPI_ERR_EXECUTION;
}

// Source and continuous changes clear the trigger activity bit first.
void reportState(Device* d)
{
    // The callers write the record before this and ask the driver after it, so a handler that
    // reads the settings back already sees the new ones. Without an installed handler the step is
    // skipped.
    if (kx_isInstalled(Device_notifyState))
        Device_notifyState(d, TRIGGER_STATE_BIT, 0);
}

// Edge and alternation for a slope; both requests go out, the first failure counts.
int sendSlope(int32_t edge, int32_t alternate)
{
    // Two separate statements, so a refused edge does not keep the alternation from being sent. If
    // the edge gives -200 and the alternation 0, the caller gets -200 although the alternation was
    // accepted.
    int a = requestValue(KXTPT_IOC_EDGE, edge);
    int b = requestValue(KXTPT_IOC_ALTERNATE, alternate);
    return a != 0 ? a : b;
}

// A slope becomes two driver values: edge is the first edge (1 rising, 0 falling) and alternate is
// 1 for the two alternating slopes. Positive is sent as 1 and 0, negative-positive as 0 and 1.
int setSlope(Device* d, int32_t slope, int (*fpga)(void), int32_t edge, int32_t alternate)
{
    // The FPGA's answer is dropped here and in the setters below; the returned code speaks for the
    // driver alone.
    if (fpga != nullptr)
        fpga();
    record(d)->slope = slope;
    return sendSlope(edge, alternate);
}

// The TriggerType number doubles as the driver's value (0, 1, 2), so one argument serves both the
// record and the request. A new type must keep the two numberings equal. Unlike in setSlope, fpga
// must not be null.
int setType(Device* d, int32_t type, int (*fpga)(void))
{
    fpga();
    record(d)->type = type;
    return requestValue(KXTPT_IOC_TYPE, type);
}

// The record and the driver number the sources differently, hence two arguments: external is 1 in
// the record but 2 for the driver, and bus is 2 in the record but 1 for the driver.
int setSource(Device* d, int32_t source, int (*fpga)(void), int32_t driverSource)
{
    fpga();
    record(d)->source = source;
    reportState(d);
    return requestValue(KXTPT_IOC_SOURCE, driverSource);
}

int setContinuous(Device* d, uint8_t on, int (*fpga)(void))
{
    fpga();
    record(d)->continuous = on;
    reportState(d);
    // The uint8_t widens to the int32 that the request carries, as 0 or 1.
    return requestValue(KXTPT_IOC_CONTINUOUS, on);
}

}  // namespace

uint64_t trigger_delayTicks(double seconds)
{
    return 2 * static_cast<uint64_t>(std::floor(seconds * 66048000.0 + 0.5));
}

int Kxtpt_init(void) { return 0; }
int Kxtpt_release(void) { return 0; }

// ---------------------------------------------------------------- getters

bool isTriggerSourceImmediate(Device* d) { return record(d)->source == TRIGGER_SOURCE_IMMEDIATE; }
// These queries compare the record and do not ask the driver, so after a refused request they
// answer with the setting that was asked for.
bool isTriggerSourceExternal(Device* d) { return record(d)->source == TRIGGER_SOURCE_EXTERNAL; }
bool isTriggerSourceBus(Device* d) { return record(d)->source == TRIGGER_SOURCE_BUS; }
bool isTriggerSourceKey(Device* d) { return record(d)->source == TRIGGER_SOURCE_KEY; }
bool isTriggerTypeNormal(Device* d) { return record(d)->type == TRIGGER_TYPE_NORMAL; }
bool isTriggerTypeGate(Device* d) { return record(d)->type == TRIGGER_TYPE_GATE; }
bool isTriggerTypePoint(Device* d) { return record(d)->type == TRIGGER_TYPE_POINT; }
bool isTriggerSlopePositive(Device* d) { return record(d)->slope == TRIGGER_SLOPE_POSITIVE; }
bool isTriggerSlopeNegative(Device* d) { return record(d)->slope == TRIGGER_SLOPE_NEGATIVE; }
bool isTriggerSlopePositiveNegative(Device* d) { return record(d)->slope == TRIGGER_SLOPE_POSITIVE_NEGATIVE; }
bool isTriggerSlopeNegativePositive(Device* d) { return record(d)->slope == TRIGGER_SLOPE_NEGATIVE_POSITIVE; }
bool isInitiateContinuousEnabled(Device* d) { return record(d)->continuous != 0; }

// Points into the record itself, so the value seen through it changes with the next
// setTriggerDelay.
const kx_time* getTriggerDelay(Device* d) { return &record(d)->delay; }

// The limit is handed out through the shared globalKxTime, which getTriggerDelayMax uses too. Copy
// the value before asking for the other limit: after a call to both, both pointers read 20.
const kx_time* getTriggerDelayMin(Device*)
{
    globalKxTime = 0.0;
    return &globalKxTime;
}

const kx_time* getTriggerDelayMax(Device*)
{
    globalKxTime = TRIGGER_DELAY_MAX;
    return &globalKxTime;
}

uint32_t getTriggerEventCount(Device* d) { return record(d)->eventCount; }

// ---------------------------------------------------------------- setters

int setTriggerSlopePositive(Device* d)
{
    return setSlope(d, TRIGGER_SLOPE_POSITIVE, FS_FPGA_IF_trigger_setSlopePositive, 1, 0);
}
int setTriggerSlopeNegative(Device* d)
{
    return setSlope(d, TRIGGER_SLOPE_NEGATIVE, FS_FPGA_IF_trigger_setSlopeNegative, 0, 0);
}
// The FPGA has no alternating slope; its slope field stays as it was.
int setTriggerSlopePositiveNegative(Device* d) { return setSlope(d, TRIGGER_SLOPE_POSITIVE_NEGATIVE, nullptr, 1, 1); }
int setTriggerSlopeNegativePositive(Device* d) { return setSlope(d, TRIGGER_SLOPE_NEGATIVE_POSITIVE, nullptr, 0, 1); }

// Has no FPGA step; the count goes to the record and the driver.
int setTriggerEventCount(Device* d, uint32_t count)
{
    TriggerRecord* r = record(d);
    r->eventCount = count;
    // Passes the address of the record's own field, so the driver is given the value just stored.
    return request(KXTPT_IOC_EVENTCOUNT, &r->eventCount);
}

// The pointer must not be null, since it is read at once. The FPGA takes the delay in seconds,
// while the driver takes it in ticks.
int setTriggerDelay(Device* d, const kx_time* seconds)
{
    FS_FPGA_IF_trigger_setDelay(*seconds);
    record(d)->delay = *seconds;
    // The argument of the request is 32 bytes: 8 for the ticks, then 24 that have to be zero. The
    // empty braces clear them, so no stray stack contents go out.
    struct {
        uint64_t ticks;
        uint8_t zero[24];
    } delayRecord{};
    delayRecord.ticks = trigger_delayTicks(*seconds);
    return request(KXTPT_IOC_DELAY, &delayRecord);
}

int setTriggerTypeNormal(Device* d) { return setType(d, TRIGGER_TYPE_NORMAL, FS_FPGA_IF_trigger_setTypeNormal); }
int setTriggerTypeGate(Device* d) { return setType(d, TRIGGER_TYPE_GATE, FS_FPGA_IF_trigger_setTypeGate); }

int setTriggerTypePoint(Device* d)
{
    // Checked before setType, so a refusal leaves the FPGA, the record and the driver with the
    // earlier type.
    if (device_config_usesOptionZov())
        return SCPI_ERR_NOT_IMPLEMENTED;
    return setType(d, TRIGGER_TYPE_POINT, FS_FPGA_IF_trigger_setTypePoint);
}

int setTriggerSourceImmediate(Device* d)
{
    return setSource(d, TRIGGER_SOURCE_IMMEDIATE, FS_FPGA_IF_trigger_setSourceImmediate, 0);
}
int setTriggerSourceExternal(Device* d)
{
    return setSource(d, TRIGGER_SOURCE_EXTERNAL, FS_FPGA_IF_trigger_setSourceExternal, 2);
}
// Bus and key share the driver's source; only the record tells them apart.
int setTriggerSourceBus(Device* d) { return setSource(d, TRIGGER_SOURCE_BUS, FS_FPGA_IF_trigger_setSourceBusKey, 1); }
// The FPGA call is shared with the bus source as well. The difference in the record matters to
// triggerKey, which accepts the key source alone.
int setTriggerSourceKey(Device* d) { return setSource(d, TRIGGER_SOURCE_KEY, FS_FPGA_IF_trigger_setSourceBusKey, 1); }

int enableInitiateContinuous(Device* d)
{
    return setContinuous(d, 1, FS_FPGA_IF_trigger_enableInitiateContinuous);
}
int disableInitiateContinuous(Device* d)
{
    return setContinuous(d, 0, FS_FPGA_IF_trigger_disableInitiateContinuous);
}

// ---------------------------------------------------------------- actions

int initImmediate(Device*)
{
    // The FPGA is initiated even when the driver is not open; the caller then still gets -200.
    FS_FPGA_IF_trigger_initiate();
    return requestNone(KXTPT_IOC_INITIATE);
}

// Does not look at the source, so it triggers whichever one is selected. triggerKey adds that
// check and then comes here.
int triggerImmediate(Device*)
{
    FS_FPGA_IF_trigger_trigger();
    return requestNone(KXTPT_IOC_TRIGGER);
}

int triggerKey(Device* d)
{
    // With another source selected, the key is refused with -200 and neither the FPGA nor the
    // driver is triggered.
    if (record(d)->source != TRIGGER_SOURCE_KEY)
        return SCPI_ERR_EXECUTION;
    return triggerImmediate(d);
}

// Reports success whatever the driver answers, so an abort with the driver closed also returns 0.
int triggerAbort(Device*)
{
    requestNone(KXTPT_IOC_ABORT);
    return 0;
}

// ---------------------------------------------------------------- initialisation

int trigger_setDefaults(Device* d)
{
    const kx_time zero = 0.0;
    // The results of these setters are dropped on purpose of the flow: each writes the record
    // before its request, so the defaults are in the record even when the driver is closed.
    setTriggerDelay(d, &zero);
    setTriggerSourceImmediate(d);
    setTriggerTypeNormal(d);
    setTriggerSlopePositive(d);
    setTriggerEventCount(d, 0);
    enableInitiateContinuous(d);
    // The output fields are set without requests; the polarity is kept.
    TriggerRecord* r = record(d);
    // Channel 1 drives the output and the sweep timer is the point source.
    r->fsOutputSource = 1;
    r->outputPointSource = 0;
    r->outputLine = TRIGGER_OUTPUT_LINE_OFF;
    r->outputMode = TRIGGER_OUTPUT_MODE_NORMAL;
    return 0;
}

int Trigger_init(Device* d)
{
    printd("trigger_init(): HAS_ZYNQ %d\n", 0);
    int result = 0;
    // The installed test comes first, so the pointer is not called when nothing is behind it.
    // Without a record the defaults are skipped, as their setters would write through null.
    if (!kx_isInstalled(Device_getTriggerPtr) || Device_getTriggerPtr(d) == nullptr) {
        printd("trigger_init(): Error: Device_getTriggerPtr not registered or returning NULL!\n");
        result = SCPI_ERR_UNDEFINED_HEADER;
    } else {
        if (kxkono.load() == -1) {
            printd("trigger_init(): Error: kxtpt (timer/pulm/trigger driver) is not loaded!\n");
            result = SCPI_ERR_UNDEFINED_HEADER;
        }
        // Runs also when the driver is not open, which still fills the record, and before the
        // check for an earlier installation. A second call therefore resets the settings and then
        // returns -113.
        trigger_setDefaults(d);
    }
    // This one operation stands for the whole set: once it is installed, registration counts as
    // done. A failed call installs nothing, so a later call can still succeed.
    if (kx_isInstalled(Device_isTriggerSourceImmediate)) {
        printd("trigger_init(): Error: Device_isTriggerSourceImmediate is registered!\n");
        return SCPI_ERR_UNDEFINED_HEADER;
    }
    if (result == 0)
        trigger_registerDeviceFunctions();
    return result;
}

// Fills the global operation pointers, which other code tests with kx_isInstalled before use.
// Operations skipped below keep the pointer they had.
void trigger_registerDeviceFunctions(void)
{
    Device_initImmediate = initImmediate;
    Device_triggerImmediate = triggerImmediate;
    Device_triggerKey = triggerKey;
    Device_abort = triggerAbort;
    Device_isInitiateContinuousEnabled = isInitiateContinuousEnabled;
    Device_enableInitiateContinuous = enableInitiateContinuous;
    Device_disableInitiateContinuous = disableInitiateContinuous;
    Device_isTriggerSourceImmediate = isTriggerSourceImmediate;
    Device_setTriggerSourceImmediate = setTriggerSourceImmediate;
    Device_isTriggerSourceKey = isTriggerSourceKey;
    Device_setTriggerSourceKey = setTriggerSourceKey;
    Device_isTriggerSourceExternal = isTriggerSourceExternal;
    Device_setTriggerSourceExternal = setTriggerSourceExternal;
    Device_isTriggerSourceBus = isTriggerSourceBus;
    Device_setTriggerSourceBus = setTriggerSourceBus;
    Device_isTriggerTypeNormal = isTriggerTypeNormal;
    Device_setTriggerTypeNormal = setTriggerTypeNormal;
    Device_isTriggerTypeGate = isTriggerTypeGate;
    Device_setTriggerTypeGate = setTriggerTypeGate;
    Device_isTriggerTypePoint = isTriggerTypePoint;
    Device_setTriggerTypePoint = setTriggerTypePoint;
    Device_getTriggerDelay = getTriggerDelay;
    Device_getTriggerDelayMin = getTriggerDelayMin;
    Device_getTriggerDelayMax = getTriggerDelayMax;
    Device_setTriggerDelay = setTriggerDelay;
    // With the FS option the event count is not offered as an operation, though
    // trigger_setDefaults still sets it to 0 by a direct call.
    if (!device_config_usesOptionFs()) {
        Device_getTriggerEventCount = getTriggerEventCount;
        Device_setTriggerEventCount = setTriggerEventCount;
    }
    Device_isTriggerSlopePositive = isTriggerSlopePositive;
    Device_setTriggerSlopePositive = setTriggerSlopePositive;
    Device_isTriggerSlopeNegative = isTriggerSlopeNegative;
    Device_setTriggerSlopeNegative = setTriggerSlopeNegative;
    Device_isTriggerSlopePositiveNegative = isTriggerSlopePositiveNegative;
    Device_setTriggerSlopePositiveNegative = setTriggerSlopePositiveNegative;
    Device_isTriggerSlopeNegativePositive = isTriggerSlopeNegativePositive;
    Device_setTriggerSlopeNegativePositive = setTriggerSlopeNegativePositive;
    // The operations after this return belong to the trigger output and are left out on this
    // device. An input operation added to the list has to stand above it.
    if (device_config_isPELRON22())
        return;
    Device_setTriggerOutputLineOff = setTriggerOutputLineOff;
    Device_setTriggerOutputLineLow = setTriggerOutputLineLow;
    Device_setTriggerOutputLineHigh = setTriggerOutputLineHigh;
    Device_setTriggerOutputLineTrigger = setTriggerOutputLineTrigger;
    Device_isTriggerOutputModeNormal = isTriggerOutputModeNormal;
    Device_setTriggerOutputModeNormal = setTriggerOutputModeNormal;
    Device_isTriggerOutputModePoint = isTriggerOutputModePoint;
    Device_setTriggerOutputModePoint = setTriggerOutputModePoint;
    Device_isTriggerOutputModeGate = isTriggerOutputModeGate;
    Device_setTriggerOutputModeGate = setTriggerOutputModeGate;
    Device_isTriggerOutputModeValid = isTriggerOutputModeValid;
    Device_setTriggerOutputModeValid = setTriggerOutputModeValid;
    Device_isTriggerOutputModeSysref = isTriggerOutputModeSysref;
    Device_setTriggerOutputModeSysref = setTriggerOutputModeSysref;
    Device_isTriggerOutputPolarityNormal = isTriggerOutputPolarityNormal;
    Device_setTriggerOutputPolarityNormal = setTriggerOutputPolarityNormal;
    Device_isTriggerOutputPolarityInverted = isTriggerOutputPolarityInverted;
    Device_setTriggerOutputPolarityInverted = setTriggerOutputPolarityInverted;
    // Installed with or without the FS option; the source functions check for it themselves and
    // answer 0 or an error without it.
    Device_getTriggerOutputSource = getTriggerOutputSource;
    Device_getTriggerOutputSourceMin = getTriggerOutputSourceMin;
    Device_getTriggerOutputSourceMax = getTriggerOutputSourceMax;
    Device_setTriggerOutputSource = setTriggerOutputSource;
    Device_setTriggerOutputPointSourceTimer = setTriggerOutputPointSourceTimer;
    Device_setTriggerOutputPointSourceIoupdate = setTriggerOutputPointSourceIoupdate;
}
