// The trigger system: the settings of the trigger input (source, type, slope,
// delay, event count, continuous initiation), the actions on it (initiate,
// trigger now, trigger key, abort) and the rear trigger output. Each setting is
// kept in the device's TriggerRecord, sent first to the FS FPGA's trigger
// register (whose result is never reported; without an FPGA link it refuses)
// and then to the real-time I/O module's trigger logic. The operations are
// installed as device operations by Trigger_init.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"

struct Device;

enum TriggerSlope : int32_t {
    TRIGGER_SLOPE_POSITIVE = 0,
    TRIGGER_SLOPE_NEGATIVE = 1,
    TRIGGER_SLOPE_POSITIVE_NEGATIVE = 2,  // alternating, first edge rising
    TRIGGER_SLOPE_NEGATIVE_POSITIVE = 3,  // alternating, first edge falling
};
enum TriggerSource : int32_t {
    TRIGGER_SOURCE_IMMEDIATE = 0,
    TRIGGER_SOURCE_EXTERNAL = 1,
    TRIGGER_SOURCE_BUS = 2,
    TRIGGER_SOURCE_KEY = 3,
};
enum TriggerType : int32_t { TRIGGER_TYPE_NORMAL = 0, TRIGGER_TYPE_GATE = 1, TRIGGER_TYPE_POINT = 2 };
enum TriggerOutputLine : int32_t {
    TRIGGER_OUTPUT_LINE_OFF = 0,
    TRIGGER_OUTPUT_LINE_LOW = 1,
    TRIGGER_OUTPUT_LINE_HIGH = 2,
    TRIGGER_OUTPUT_LINE_TRIGGER = 3,
};
enum TriggerOutputMode : int32_t {
    TRIGGER_OUTPUT_MODE_NORMAL = 0,
    TRIGGER_OUTPUT_MODE_POINT = 1,
    TRIGGER_OUTPUT_MODE_GATE = 2,
    TRIGGER_OUTPUT_MODE_VALID = 3,
    TRIGGER_OUTPUT_MODE_SYSREF = 4,
};

struct TriggerRecord {
    double delay;            // seconds, 0 to 20
    int32_t slope;           // TriggerSlope
    uint32_t eventCount;     // handed to the driver unchanged
    int32_t source;          // TriggerSource
    int32_t type;            // TriggerType
    uint8_t continuous;      // continuous initiation
    int32_t outputLine;      // TriggerOutputLine
    int32_t outputMode;      // TriggerOutputMode
    int32_t outputPointSource;  // 0 sweep timer, 1 I/O update
    int32_t outputPolarity;     // 0 normal, 1 inverted
    int32_t fsOutputSource;     // FS channel driving the output
};

// Requests of the trigger logic, and their driver values.
inline constexpr unsigned KXTPT_IOC_EDGE = 0xE0A4;         // int32 1 rising, 0 falling
inline constexpr unsigned KXTPT_IOC_DELAY = 0xE0A5;        // u64 ticks, 24 zero bytes
inline constexpr unsigned KXTPT_IOC_SOURCE = 0xE0A6;       // int32 0 immediate, 1 bus/key, 2 external
inline constexpr unsigned KXTPT_IOC_CONTINUOUS = 0xE0A7;   // int32
inline constexpr unsigned KXTPT_IOC_TYPE = 0xE0A8;         // int32 0 normal, 1 gate, 2 point
inline constexpr unsigned KXTPT_IOC_EVENTCOUNT = 0xE0A9;   // u32
inline constexpr unsigned KXTPT_IOC_ALTERNATE = 0xE0AA;    // int32
inline constexpr unsigned KXTPT_IOC_TRIGOUTPUT = 0xE0AB;   // int32, the output values below
inline constexpr unsigned KXTPT_IOC_ABORT = 0xE0BE;
inline constexpr unsigned KXTPT_IOC_INITIATE = 0xE0BF;
inline constexpr unsigned KXTPT_IOC_TRIGGER = 0xE0C0;

inline constexpr int32_t KXTPT_OUT_OFF = 0;
inline constexpr int32_t KXTPT_OUT_LOW = 1;
inline constexpr int32_t KXTPT_OUT_HIGH = 2;
inline constexpr int32_t KXTPT_OUT_TRIGGER = 4;
inline constexpr int32_t KXTPT_OUT_POINT = 8;
inline constexpr int32_t KXTPT_OUT_IOUPDATE = 16;
inline constexpr int32_t KXTPT_OUT_GATE = 32;
inline constexpr int32_t KXTPT_OUT_VALID = 256;
inline constexpr int32_t KXTPT_OUT_FLAG_INVERSE_POLARITY = 0x40;

// Delay in trigger-timer ticks: 2 x floor(seconds x 66,048,000 + 0.5).
uint64_t trigger_delayTicks(double seconds);
// The output value of the driven line for the record's mode, point source and
// polarity; -1 where the mode has no driver value (sysref).
int32_t trigger_outputSignalValue(const TriggerRecord* record);

// The empty set-up pair of the timer, pulse-modulation and trigger driver.
int Kxtpt_init(void);
int Kxtpt_release(void);

// Applies the defaults (to the driver too) and, the first time, installs the
// operations. 0, or -113 when the record is missing, the driver is not open or
// the operations were installed already.
int Trigger_init(Device* device);
int trigger_setDefaults(Device* device);
void trigger_registerDeviceFunctions(void);

// The operations, installed as Device_<name> (triggerAbort as Device_abort).
bool isTriggerSourceImmediate(Device* device);
bool isTriggerSourceExternal(Device* device);
bool isTriggerSourceBus(Device* device);
bool isTriggerSourceKey(Device* device);
bool isTriggerTypeNormal(Device* device);
bool isTriggerTypeGate(Device* device);
bool isTriggerTypePoint(Device* device);
bool isTriggerSlopePositive(Device* device);
bool isTriggerSlopeNegative(Device* device);
bool isTriggerSlopePositiveNegative(Device* device);
bool isTriggerSlopeNegativePositive(Device* device);
bool isInitiateContinuousEnabled(Device* device);
const kx_time* getTriggerDelay(Device* device);
const kx_time* getTriggerDelayMin(Device* device);
const kx_time* getTriggerDelayMax(Device* device);
uint32_t getTriggerEventCount(Device* device);
int setTriggerSlopePositive(Device* device);
int setTriggerSlopeNegative(Device* device);
int setTriggerSlopePositiveNegative(Device* device);
int setTriggerSlopeNegativePositive(Device* device);
int setTriggerEventCount(Device* device, uint32_t count);
int setTriggerDelay(Device* device, const kx_time* seconds);
int setTriggerTypeNormal(Device* device);
int setTriggerTypeGate(Device* device);
int setTriggerTypePoint(Device* device);
int setTriggerSourceImmediate(Device* device);
int setTriggerSourceExternal(Device* device);
int setTriggerSourceBus(Device* device);
int setTriggerSourceKey(Device* device);
int enableInitiateContinuous(Device* device);
int disableInitiateContinuous(Device* device);
int initImmediate(Device* device);
int triggerImmediate(Device* device);
int triggerKey(Device* device);
int triggerAbort(Device* device);

// Trigger output.
int setTriggerOutputLineOff(Device* device);
int setTriggerOutputLineLow(Device* device);
int setTriggerOutputLineHigh(Device* device);
int setTriggerOutputLineTrigger(Device* device);
int setTriggerOutputModeNormal(Device* device);
int setTriggerOutputModePoint(Device* device);
int setTriggerOutputModeGate(Device* device);
int setTriggerOutputModeValid(Device* device);
int setTriggerOutputModeSysref(Device* device);
bool isTriggerOutputModeNormal(Device* device);
bool isTriggerOutputModePoint(Device* device);
bool isTriggerOutputModeGate(Device* device);
bool isTriggerOutputModeValid(Device* device);
bool isTriggerOutputModeSysref(Device* device);
int setTriggerOutputPolarityInverted(Device* device);
int setTriggerOutputPolarityNormal(Device* device);
bool isTriggerOutputPolarityNormal(Device* device);
bool isTriggerOutputPolarityInverted(Device* device);
uint32_t getTriggerOutputSource(Device* device);
uint32_t getTriggerOutputSourceMin(Device* device);
uint32_t getTriggerOutputSourceMax(Device* device);
int setTriggerOutputSource(Device* device, uint32_t channel);
int setTriggerOutputPointSourceTimer(Device* device);
int setTriggerOutputPointSourceIoupdate(Device* device);
