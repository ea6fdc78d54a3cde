// Step sweeps and lists of one channel: the sweep record with its defaults and
// limits, the plain parameter operations, the mode state machine with its
// start, stop, pause and resume, and the point values a running sweep plays.
//
// The operations that the command tree reaches are installed as device
// operations by Sweep_init (channel 0) and are used through their Device_
// slots; the functions below are what other modules and the real-time part
// call directly.
//
// Threads: everything runs on the executor thread under the device access
// lock, except the point handler, which runs on the real-time sweep task on
// units without option FS. The task plays a copy of the sweep values taken at
// the start (SweepPlayValues); the flags both sides touch are atomics.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/kxtypes.h"

struct Device;
struct DeviceStatusRegisters;
struct SweepListRecord;

enum SweepMode : int32_t {
    SWEEP_MODE_FIX = 0,
    SWEEP_MODE_SWEEP = 1,
    SWEEP_MODE_LIST = 2,
    SWEEP_MODE_CHIRP = 3,
};

enum : int32_t { SWEEP_SPACING_LIN = 0, SWEEP_SPACING_LOG = 1 };
enum : int32_t {
    SWEEP_DIR_UP = 0,
    SWEEP_DIR_UP_DOWN = 1,
    SWEEP_DIR_DOWN = 2,
    SWEEP_DIR_DOWN_UP = 3,
    SWEEP_DIR_RANDOM = 4,
};

inline constexpr int SWEEP_CHANNELS = 8;

// What the point handler plays: taken from the record when a sweep starts, so
// that the task never reads a value the executor is writing.
struct SweepPlayValues {
    SweepMode frequencyMode;
    SweepMode powerMode;
    SweepMode phaseMode;
    kx_freq startFrequency;
    kx_freq stopFrequency;
    kx_freq frequencyStep;
    double logRatio;
    kx_pow startPower;
    kx_pow stopPower;
    kx_pow powerStep;
    double startPhase;
    double stopPhase;
    double phaseStep;
    uint32_t points;
    uint32_t count;
    double dwell;
    double delay;
    int32_t spacing;
    int32_t direction;
    uint8_t alcPresetInUse;
    uint8_t blanking;
    uint8_t cwTransientSeparation;
    // Values of the point being programmed (the task's own).
    kx_freq currentFrequency;
    kx_pow currentPower;
    double currentPhase;
};

struct SweepRecord {
    SweepMode frequencyMode;
    SweepMode powerMode;
    SweepMode phaseMode;
    SweepMode requestedFrequencyMode;
    SweepMode requestedPowerMode;
    SweepMode requestedPhaseMode;
    uint8_t pending;
    uint8_t cwTrigger;
    kx_freq startFrequency;
    kx_freq stopFrequency;
    kx_freq currentFrequency;
    kx_freq frequencyStep;
    double logRatio;
    kx_freq centerFrequency;
    kx_freq frequencySpan;
    kx_pow startPower;
    kx_pow stopPower;
    kx_pow currentPower;
    kx_pow powerStep;
    kx_pow powerSpan;
    double startPhase;
    double stopPhase;
    double currentPhase;
    double phaseStep;
    double phaseSpan;
    uint32_t points;
    uint32_t count;
    double dwell;
    double delay;
    uint8_t delayAuto;
    double pointTime;
    int32_t spacing;
    int32_t direction;
    DeviceStatusRegisters* statusRegisters;
    Device* device;
    uint32_t pauseCount;
    uint8_t presetDisabled;
    uint8_t alcPresetInUse;
    std::atomic<uint8_t> triggerable;
    uint8_t blanking;
    int32_t blankInvalid;
    uint8_t restartAfterPause;
    uint8_t blankAtStop;
    uint8_t cwTransientSeparation;
    int32_t fsChannel;
    std::atomic<uint8_t> stopRequest;
    std::atomic<uint8_t> running;
    std::atomic<uint8_t> rfMutedBetweenPoints;
    std::atomic<uint32_t> progressTotal;
    std::atomic<uint32_t> progressIndex;
    void (*stopCallback)(void*);
    void* stopCallbackArgument;
    uint8_t fcpFlags[4];  // fast-control-port list, frequency, amplitude control; running
    uint32_t fcpFwLutCount;
    uint32_t fcpAwLutCount;
    SweepPlayValues play;
};

// Continuous-wave values beside the sweep record.
struct SweepSourceRecord {
    kx_freq frequency;
    kx_pow power;
    double phase;
};

// Sweep records by channel, set by Sweep_init; used to stop every sweep.
extern SweepRecord* sweeps[SWEEP_CHANNELS];
// Set by every FIX or LIST mode command; cleared by Sweep_init and the
// multi-channel execution.
extern std::atomic<uint8_t> globalModeListExecutionPending;

// Timing limits in seconds, replaced by Sweep_init according to the hardware.
extern double DWELL_TIME_MIN;
extern double DWELL_TIME_MAX;
extern double DELAY_TIME_MIN;
extern double DELAY_TIME_MAX;
extern double POINT_TIME_MIN;
extern double POINT_TIME_MAX;
extern double AUTO_DELAY_TIME;

// ---------------------------------------------------------------- record and parameters

// Defaults, registration (channel 0), demo list, real-time part. -113 when an
// operation the engine calls without guard is missing (each one printed).
int Sweep_init(Device* device);
void Sweep_registerDeviceFunctions(void);
// Stops everything, frees the real-time part and puts Device_execute back.
void Sweep_free(void);

// 1 when the active frequency or power mode is SWEEP or LIST.
int Sweep_isActive(const SweepRecord* sweep);
// A list runs: the active frequency or power mode is LIST.
bool Sweep_isListRunning(const SweepRecord* sweep);
// The point handler plays the active list: a list runs, a phase list runs, or
// a step sweep with the ALC preset plays the preset list built at its start.
bool Sweep_isListPlayed(const SweepRecord* sweep);
bool Sweep_multichannelSupported(void);

// Minimum point time in seconds that the Zov timing option needs; 0 without it.
double Sweep_getZovMinimumTiming_sweep(SweepRecord* sweep);
double Sweep_getZovMinimumTiming_list(SweepRecord* sweep);
// The TIME bit (4) of QUEStionable: 0, -200 without status registers, -240
// when the front-panel update fails.
int Sweep_setQuestionableTiming(SweepRecord* sweep);
int Sweep_clearQuestionableTiming(SweepRecord* sweep);

// Installed nowhere; kept for the hardware variants that use them.
int Sweep_enableCwTransientSeparation(SweepRecord* sweep);
void Sweep_disablePresetSweep(SweepRecord* sweep);
void Sweep_enableBlankSweepStop(SweepRecord* sweep);
void Sweep_stop_unblank(SweepRecord* sweep);
// Directions 1 and 3, with the list rule of the other direction setters.
int setSweepDirectionUpDown(Device* device);
int setSweepDirectionDownUp(Device* device);
bool isSweepDirectionUpDown(Device* device);
bool isSweepDirectionDownUp(Device* device);
// Replaces POINT_TIME_MIN and AUTO_DELAY_TIME (seconds).
void sweep_configurePointTime(double pointTimeMin, double autoDelayTime);
// The value into the source records of channels 0 to 7.
void initFrequencyFixedAll(Device* device, const kx_freq* frequency);
void initPowerFixedAll(Device* device, const kx_pow* power);
// The active frequency and power modes: either one is SWEEP, LIST or CHIRP;
// both are FIX.
bool Sweep_inModeSweep(const SweepRecord* sweep);
bool Sweep_inModeList(const SweepRecord* sweep);
bool Sweep_inModeChirp(const SweepRecord* sweep);
bool Sweep_inModeFixed(const SweepRecord* sweep);
int startAlcSweep(Device* device);
int stopAlcSweep(Device* device);
// The list the list operations work on.
SweepListRecord* getLoadedList(Device* device);

// ---------------------------------------------------------------- modes and execution

// Applies pending FIX and LIST modes after a program message (Device_execute).
int sweep_execute(Device* device);
int sweep_executeChannel(Device* device, int32_t channel);
// Starts the record's current modes: 0, -221 (trigger conflict, or ILS/VOR
// modulation playing), -223 (preset list too long; nothing plays).
int Sweep_start(SweepRecord* sweep);
// Stops the record's sweep, or every sweep when sweep is null.
void Sweep_stop(SweepRecord* sweep, int blank);
void Sweep_pause(SweepRecord* sweep);
void Sweep_resume(SweepRecord* sweep);

// ---------------------------------------------------------------- point values

// The current value of point index; direction applied unless inIndexOrder.
void Sweep_getNextPointFrequency(SweepPlayValues* play, uint32_t index, int inIndexOrder);
void Sweep_getNextPointPower(SweepPlayValues* play, uint32_t index, int inIndexOrder);
void Sweep_getNextPointPhase(SweepPlayValues* play, uint32_t index, int inIndexOrder);
// The record's values as the handler plays them (derived values computed).
void Sweep_takePlayValues(SweepRecord* sweep);

// The sweep engine's frequency setter: source coupling where the device has
// it, else Device_setFrequency. The last setting's result.
int setCurrentFrequency(Device* device, const kx_freq* frequency);
// Derived values of the three quantities.
void calculateFrequencyCenterSpanStep(SweepRecord* sweep);
void calculatePowerSpanAndStep(SweepRecord* sweep);
void calculatePhaseSpanAndStep(SweepRecord* sweep);

// The point handler (run by the timer's task, or once in the caller with FS)
// and its stop callback.
void sweep_rt_handler(void* sweep);
void sweep_rt_stopped_handler(void* sweep);
int sweep_rt_passToFs(SweepRecord* sweep);
// One list point once (manual list mode), 0-based.
void sweep_list_manual(SweepRecord* sweep, uint32_t index);

// ALC preset: the step sweep as a list (-223 when it does not fit) and the
// measurement of every point's ALC control value.
int Sweep_createPresetSweepList(SweepRecord* sweep, SweepListRecord* list);
void Sweep_measurePreset(SweepRecord* sweep);
void sweep_rt_measurePreset(void* sweep);

// Registrars of the parameter, mode, list, value and manual-point operations,
// called by Sweep_registerDeviceFunctions in its order.
void sweepParameters_registerDeviceFunctions(void);
void sweepList_registerDeviceFunctions(void);
void sweepFrequency_registerDeviceFunctions(void);
void sweepPhase_registerDeviceFunctions(void);
void sweepPower_registerDeviceFunctions(void);
void sweepMode_registerDeviceFunctions(void);
