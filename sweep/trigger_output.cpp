// The rear trigger output. The record is written first: a mode, polarity or point
// source chosen while the line is off, low or high is only remembered, and reaches
// the driver when the line is set to trigger.
#include <cstdio>

#include "cont/fs_fpga_if.h"
#include "core/kxdebug.h"
#include "device/device.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "hw/kxspi_internal.h"
#include "platform/kx_generic_io.h"
#include "scpi/scpi_codes.h"
#include "sweep/trigger.h"

namespace {

// Expects the record to exist; the result is used without a null test.
TriggerRecord* record(Device* d) { return Device_getTriggerPtr(d); }

// The driver's answer is not looked at.
void sendOutput(int32_t value)
{
    // With a negative descriptor nothing is sent. As no result comes back, the line, mode and
    // polarity setters return 0 even then.
    if (const int fd = kxkono.load(); fd >= 0)
        kx_gio_ioctlPtr(fd, KXTPT_IOC_TRIGOUTPUT, &value);
}

const char* signalName(int32_t value)
{
    // The polarity flag is masked off so that both polarities find the same name: 68 (4 + 64)
    // becomes 4 and reads KXTPT_OUT_TRIGGER. sendSignal prints the flag separately.
    switch (value & ~KXTPT_OUT_FLAG_INVERSE_POLARITY) {
    case KXTPT_OUT_TRIGGER: return "KXTPT_OUT_TRIGGER";
    case KXTPT_OUT_POINT: return "KXTPT_OUT_POINT";
    case KXTPT_OUT_IOUPDATE: return "KXTPT_OUT_IOUPDATE";
    case KXTPT_OUT_GATE: return "KXTPT_OUT_GATE";
    case KXTPT_OUT_VALID: return "KXTPT_OUT_VALID";
    default: return "?";
    }
}

// Sends the driven line's value for the record's settings, with the debug line.
void sendSignal(const char* caller, const TriggerRecord* r)
{
    int32_t value = trigger_outputSignalValue(r);
    // A mode without a driver value gives -1; it must not be sent, and the driver keeps the value
    // it had.
    if (value < 0)
        return;
    sendOutput(value);
    printd("%s(): KXTPT_IOC_TRIGOUTPUT, arg=%s%s\n", caller, signalName(value),
           (value & KXTPT_OUT_FLAG_INVERSE_POLARITY) != 0 ? "|KXTPT_OUT_FLAG_INVERSE_POLARITY" : "");
}

// Both conditions must hold before the point source has an effect on the driver; otherwise it is
// just a remembered choice.
bool triggerPoint(const TriggerRecord* r)
{
    return r->outputLine == TRIGGER_OUTPUT_LINE_TRIGGER && r->outputMode == TRIGGER_OUTPUT_MODE_POINT;
}

// Puts the remembered point source into effect through its public setter, which also sends the
// output value. Those setters do not come back to setMode, so there is no endless loop. Their
// result is dropped here.
void updatePointSource(Device* d)
{
    const TriggerRecord* r = record(d);
    if (!triggerPoint(r))
        return;
    if (r->outputPointSource == 1)
        setTriggerOutputPointSourceIoupdate(d);
    else
        setTriggerOutputPointSourceTimer(d);
}

// For the fixed levels off, low and high. The value goes out without the polarity flag, so an
// inverted polarity does not alter what is sent for them.
int setLine(Device* d, int32_t line, int32_t value, const char* caller, const char* name)
{
    record(d)->outputLine = line;
    sendOutput(value);
    printd("%s(): KXTPT_IOC_TRIGOUTPUT, arg=%s\n", caller, name);
    updatePointSource(d);
    return 0;
}

// Sends the current mode again through its setter (sysref has no driver value).
void reapplyMode(Device* d)
{
    // Going through the public setters repeats their FPGA call too, and the value is sent only if
    // the line is set to trigger. With the line off, this changes nothing at the driver.
    switch (record(d)->outputMode) {
    case TRIGGER_OUTPUT_MODE_NORMAL: setTriggerOutputModeNormal(d); break;
    case TRIGGER_OUTPUT_MODE_POINT: setTriggerOutputModePoint(d); break;
    case TRIGGER_OUTPUT_MODE_GATE: setTriggerOutputModeGate(d); break;
    case TRIGGER_OUTPUT_MODE_VALID: setTriggerOutputModeValid(d); break;
    default: break;
    }
}

// A mode with a driver value: the value goes out when the line is trigger.
int setMode(Device* d, int32_t mode, const char* caller)
{
    TriggerRecord* r = record(d);
    r->outputMode = mode;
    // Point mode is left to updatePointSource, because its setter must first switch the pulse at
    // I/O update on or off and then sends the value itself. Sending here as well would put the
    // value out twice.
    if (r->outputLine == TRIGGER_OUTPUT_LINE_TRIGGER && mode != TRIGGER_OUTPUT_MODE_POINT)
        sendSignal(caller, r);
    updatePointSource(d);
    return 0;
}

}  // namespace

// Gives the value from the record alone and ignores outputLine, so callers check the line first.
// Point mode with the I/O update source and inverted polarity gives 16 + 64 = 80.
int32_t trigger_outputSignalValue(const TriggerRecord* r)
{
    int32_t base;
    switch (r->outputMode) {
    case TRIGGER_OUTPUT_MODE_NORMAL: base = KXTPT_OUT_TRIGGER; break;
    case TRIGGER_OUTPUT_MODE_POINT: base = r->outputPointSource == 1 ? KXTPT_OUT_IOUPDATE : KXTPT_OUT_POINT; break;
    case TRIGGER_OUTPUT_MODE_GATE: base = KXTPT_OUT_GATE; break;
    case TRIGGER_OUTPUT_MODE_VALID: base = KXTPT_OUT_VALID; break;
    default: return -1;
    }
    // The flag 0x40 is not a bit of any base value (4, 8, 16, 32, 256), so adding it is the same
    // as setting the bit.
    return r->outputPolarity == 1 ? base + KXTPT_OUT_FLAG_INVERSE_POLARITY : base;
}

int setTriggerOutputLineOff(Device* d)
{
    return setLine(d, TRIGGER_OUTPUT_LINE_OFF, KXTPT_OUT_OFF, "setTriggerOutputLineOff", "KXTPT_OUT_OFF");
}
int setTriggerOutputLineLow(Device* d)
{
    return setLine(d, TRIGGER_OUTPUT_LINE_LOW, KXTPT_OUT_LOW, "setTriggerOutputLineLow", "KXTPT_OUT_LOW");
}
int setTriggerOutputLineHigh(Device* d)
{
    return setLine(d, TRIGGER_OUTPUT_LINE_HIGH, KXTPT_OUT_HIGH, "setTriggerOutputLineHigh", "KXTPT_OUT_HIGH");
}

int setTriggerOutputLineTrigger(Device* d)
{
    // Must be written before reapplyMode: setMode and triggerPoint read the line from the record
    // and would send nothing while it still held the old level.
    record(d)->outputLine = TRIGGER_OUTPUT_LINE_TRIGGER;
    reapplyMode(d);
    return 0;
}

int setTriggerOutputModeNormal(Device* d)
{
    // The FPGA is told at once, whatever the line is set to; only the driver's value waits for the
    // trigger line.
    FS_FPGA_IF_trigger_setOutputModeNormal();
    return setMode(d, TRIGGER_OUTPUT_MODE_NORMAL, "setTriggerOutputModeNormal");
}

int setTriggerOutputModePoint(Device* d)
{
    FS_FPGA_IF_trigger_setOutputModePoint();
    return setMode(d, TRIGGER_OUTPUT_MODE_POINT, "setTriggerOutputModePoint");
}

int setTriggerOutputModeGate(Device* d)
{
    // Refused before the record is touched, so the earlier mode stays. Gate is the one mode here
    // without an FPGA call.
    if (device_config_usesOptionFs()) {
        std::puts("setTriggerOutputModeGate() error: not supported by FS devices");
        return SCPI_ERR_HARDWARE_MISSING;
    }
    return setMode(d, TRIGGER_OUTPUT_MODE_GATE, "setTriggerOutputModeGate");
}

int setTriggerOutputModeValid(Device* d)
{
    FS_FPGA_IF_trigger_setOutputModeValid();
    return setMode(d, TRIGGER_OUTPUT_MODE_VALID, "setTriggerOutputModeValid");
}

int setTriggerOutputModeSysref(Device* d)
{
    // The reverse of gate: this mode exists with the FS option alone.
    if (!device_config_usesOptionFs())
        return SCPI_ERR_HARDWARE_MISSING;
    FS_FPGA_IF_trigger_setOutputModeSysref();
    // Written directly and not through setMode, as there is no value to send to the driver.
    record(d)->outputMode = TRIGGER_OUTPUT_MODE_SYSREF;
    return 0;
}

bool isTriggerOutputModeNormal(Device* d) { return record(d)->outputMode == TRIGGER_OUTPUT_MODE_NORMAL; }
bool isTriggerOutputModePoint(Device* d) { return record(d)->outputMode == TRIGGER_OUTPUT_MODE_POINT; }
bool isTriggerOutputModeValid(Device* d) { return record(d)->outputMode == TRIGGER_OUTPUT_MODE_VALID; }
bool isTriggerOutputModeSysref(Device* d) { return record(d)->outputMode == TRIGGER_OUTPUT_MODE_SYSREF; }

bool isTriggerOutputModeGate(Device* d)
{
    if (device_config_usesOptionFs()) {
        std::puts("isTriggerOutputModeGate() error: not supported by FS devices");
        return false;
    }
    return record(d)->outputMode == TRIGGER_OUTPUT_MODE_GATE;
}

int setTriggerOutputPolarityInverted(Device* d)
{
    FS_FPGA_IF_trigger_setOutputPolarityInverted();
    record(d)->outputPolarity = 1;
    // Sends the value again with the new polarity. In normal mode with the line on trigger, 4
    // becomes 68. In point mode with the I/O update source, the path also enables the pulse again
    // with its new polarity argument.
    reapplyMode(d);
    return 0;
}

int setTriggerOutputPolarityNormal(Device* d)
{
    FS_FPGA_IF_trigger_setOutputPolarityNormal();
    record(d)->outputPolarity = 0;
    reapplyMode(d);
    return 0;
}

bool isTriggerOutputPolarityNormal(Device* d) { return record(d)->outputPolarity == 0; }
bool isTriggerOutputPolarityInverted(Device* d) { return record(d)->outputPolarity != 0; }

uint32_t getTriggerOutputSource(Device* d)
{
    // 0 stands for "no source" here, returned with a message on the console and not as an error
    // code.
    if (!device_config_usesOptionFs()) {
        std::puts("getTriggerOutputValidSource() error: not supported by standard (non FS) devices");
        return 0;
    }
    return static_cast<uint32_t>(record(d)->fsOutputSource);
}

uint32_t getTriggerOutputSourceMin(Device* d)
{
    if (!device_config_usesOptionFs()) {
        std::puts("getTriggerOutputValidSourceMin() error: not supported by standard (non FS) devices");
        return 0;
    }
    // The limits come from the device's own source index range; 0 is the answer when that
    // operation is not installed.
    return kx_isInstalled(Device_getSourceIndexMin) ? static_cast<uint32_t>(Device_getSourceIndexMin(d)) : 0;
}

uint32_t getTriggerOutputSourceMax(Device* d)
{
    if (!device_config_usesOptionFs()) {
        std::puts("getTriggerOutputValidSourceMax() error: not supported by standard (non FS) devices");
        return 0;
    }
    return kx_isInstalled(Device_getSourceIndexMax) ? static_cast<uint32_t>(Device_getSourceIndexMax(d)) : 0;
}

int setTriggerOutputSource(Device* d, uint32_t channel)
{
    if (!device_config_usesOptionFs()) {
        std::puts("setTriggerOutputValidSource() error: not supported by standard (non FS) devices");
        return SCPI_ERR_HARDWARE_MISSING;
    }
    // The channel goes to the record and the FPGA; the driver has no part in it.
    record(d)->fsOutputSource = static_cast<int32_t>(channel);
    FS_FPGA_IF_trigger_setOutputSource(static_cast<int>(channel));
    return 0;
}

// Also the fallback when the I/O update source fails, so it ignores the result of the disable call
// and returns 0 in every case.
int setTriggerOutputPointSourceTimer(Device* d)
{
    if (kx_isInstalled(Device_disableTriggerOutputPulseAtIoupdate))
        Device_disableTriggerOutputPulseAtIoupdate(d);
    TriggerRecord* r = record(d);
    // Written before sendSignal, which derives the value from the record: 8 for the timer, 16 for
    // I/O update.
    r->outputPointSource = 0;
    if (triggerPoint(r))
        sendSignal("setTriggerOutputPointSourceTimer", r);
    return 0;
}

// Enables the pulse only while it is in use (line on trigger, mode point) and otherwise disables
// it and just remembers the choice. The pulse is then enabled when the line or mode setter reaches
// updatePointSource.
int setTriggerOutputPointSourceIoupdate(Device* d)
{
    TriggerRecord* r = record(d);
    int result;
    if (triggerPoint(r))
        result = kx_isInstalled(Device_enableTriggerOutputPulseAtIoupdate)
                     ? Device_enableTriggerOutputPulseAtIoupdate(d, r->outputPolarity != 0 ? 1 : 0)
                     : SCPI_ERR_EXECUTION;
    else
        result = kx_isInstalled(Device_disableTriggerOutputPulseAtIoupdate)
                     ? Device_disableTriggerOutputPulseAtIoupdate(d)
                     : SCPI_ERR_EXECUTION;
    // A failed or missing operation puts the source back to the timer, so the record does not
    // claim a source that is not working. The error is still returned to the caller.
    if (result != 0) {
        setTriggerOutputPointSourceTimer(d);
        return result;
    }
    r->outputPointSource = 1;
    if (triggerPoint(r))
        sendSignal("setTriggerOutputPointSourceIoupdate", r);
    return 0;
}
