// The sweep record: defaults and limits, the plain parameter operations, the
// Zov minimum timing with the questionable-timing bit, initialisation,
// registration and freeing.
#include "sweep/sweep.h"

#include <algorithm>
#include <cstdio>
#include <numbers>

#include "comm/kxhcupdate.h"
#include "cont/fs_fpga.h"
#include "cont/fs_fpga_if.h"
#include "core/kxdebug.h"
#include "core/kxstuff.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "scpi/scpi_codes.h"
#include "scpi/status_registers.h"
#include "sweep/sweep_kxgio.h"
#include "sweep/sweep_list.h"
#include "sweep/sweep_list_file.h"

// Keeps one sweep record per channel and offers the operations on it through Device_ slots.
// Sweep_init drives the set-up: it checks the slots it depends on, fills the defaults, registers
// the operations for channel 0, enters the record in this array, prepares the list, initialises
// the real-time part and sets the timing limits. After that a setter finds its record through
// Device_getSweepPtr, stores the value and, where a running sweep is concerned, passes it on to
// the timer or the FPGA. The timing limits and the pending flag are shared by the channels, while
// the parameters live in each record.
SweepRecord* sweeps[SWEEP_CHANNELS];
std::atomic<uint8_t> globalModeListExecutionPending{0};

// Variables rather than constants, because setTimingLimits and sweep_configurePointTime write them
// and the limit getters hand out their addresses.
double DWELL_TIME_MIN = 10e-6;
double DWELL_TIME_MAX = 9999;
double DELAY_TIME_MIN = 0;
double DELAY_TIME_MAX = 9999;
double POINT_TIME_MIN = 400e-6;
double POINT_TIME_MAX = 19998;
double AUTO_DELAY_TIME = 600e-6;

namespace {

// A mask, not a bit number: SCPI puts TIME at bit 2 of the questionable group, which has the
// weight 4.
constexpr uint16_t QUES_TIME_BIT = 4;

SweepRecord* sweepOf(Device* d) { return Device_getSweepPtr(d); }

bool listRuns(const SweepRecord* s) { return Sweep_isListRunning(s); }

// A dwell or delay change retimes the running timer, unless the list that
// runs takes that time from its own column.
void updateTiming(SweepRecord* s)
{
    // With a list running, both times must come from the sweep record. A single column of the
    // list's own is enough to leave the timer as it is.
    if (listRuns(s)) {
        const SweepListRecord* l = sweep_getActiveSweepList(s->device);
        if (l->dwellSource != LIST_SOURCE_SWEEP || l->delaySource != LIST_SOURCE_SWEEP)
            return;
    }
    // A non-zero delay is what asks for muting between points. The flag is atomic because the
    // point handler may run on the real-time task.
    s->rfMutedBetweenPoints.store(s->delay != 0);
    // The first argument is the whole point period, the second the dwell part of it: 400 us dwell
    // and 600 us delay give 1 ms and 400 us.
    sweep_rt_settime(s->dwell + s->delay, s->dwell);
}

int setSweepPoints(Device* d, uint32_t points)
{
    // Zero is refused before the record is touched, so the previous number of points stays in
    // force. One point is accepted.
    if (points == 0)
        return SCPI_ERR_DATA_OUT_OF_RANGE;
    sweepOf(d)->points = points;
    return 0;
}
uint32_t getSweepPoints(Device* d) { return sweepOf(d)->points; }

int setSweepCount(Device* d, uint32_t count)
{
    SweepRecord* s = sweepOf(d);
    s->count = count;
    // The record takes the count in every mode, but the FPGA gets it here only while frequency or
    // power is in SWEEP mode. A running list does not pass it on.
    if (s->frequencyMode == SWEEP_MODE_SWEEP || s->powerMode == SWEEP_MODE_SWEEP)
        FS_FPGA_IF_setSweepCount(count);
    return 0;
}
uint32_t getSweepCount(Device* d) { return sweepOf(d)->count; }

int setDwellTime(Device* d, const kx_time* t)
{
    SweepRecord* s = sweepOf(d);
    s->dwell = *t;
    updateTiming(s);
    return 0;
}
int setDelayTime(Device* d, const kx_time* t)
{
    SweepRecord* s = sweepOf(d);
    s->delay = *t;
    // An explicit delay ends the automatic one, so that the flag never claims a value the user has
    // replaced.
    s->delayAuto = 0;
    updateTiming(s);
    return 0;
}
int enableDelayTimeAuto(Device* d)
{
    SweepRecord* s = sweepOf(d);
    s->delayAuto = 1;
    // Takes the automatic time as it is now. A later change of AUTO_DELAY_TIME does not reach this
    // record until the automatic is enabled again.
    s->delay = AUTO_DELAY_TIME;
    updateTiming(s);
    return 0;
}
int disableDelayTimeAuto(Device* d)
{
    // Drops the flag alone: the delay keeps the automatic value until setDelayTime writes another,
    // so the timer needs no update.
    sweepOf(d)->delayAuto = 0;
    return 0;
}
bool isDelayTimeAuto(Device* d) { return sweepOf(d)->delayAuto != 0; }
const kx_time* getDwellTime(Device* d) { return &sweepOf(d)->dwell; }
const kx_time* getDelayTime(Device* d) { return &sweepOf(d)->delay; }
const kx_time* getPointTime(Device* d)
{
    SweepRecord* s = sweepOf(d);
    // Summed on every call because dwell and delay change independently. The sum is kept in the
    // record since the caller receives a pointer, and the next call for the same record overwrites
    // it.
    s->pointTime = s->dwell + s->delay;
    return &s->pointTime;
}
// These six answer the shared limits and ignore the device. A caller that keeps the pointer sees
// later changes of the limit.
const kx_time* getDwellTimeMin(Device*) { return &DWELL_TIME_MIN; }
const kx_time* getDwellTimeMax(Device*) { return &DWELL_TIME_MAX; }
const kx_time* getDelayTimeMin(Device*) { return &DELAY_TIME_MIN; }
const kx_time* getDelayTimeMax(Device*) { return &DELAY_TIME_MAX; }
const kx_time* getPointTimeMin(Device*) { return &POINT_TIME_MIN; }
const kx_time* getPointTimeMax(Device*) { return &POINT_TIME_MAX; }

int setSweepSpacingLin(Device* d)
{
    sweepOf(d)->spacing = SWEEP_SPACING_LIN;
    return 0;
}
int setSweepSpacingLog(Device* d)
{
    sweepOf(d)->spacing = SWEEP_SPACING_LOG;
    return 0;
}
bool isSweepSpacingLin(Device* d) { return sweepOf(d)->spacing == SWEEP_SPACING_LIN; }
bool isSweepSpacingLog(Device* d) { return sweepOf(d)->spacing == SWEEP_SPACING_LOG; }

int setSweepDirection(Device* d, int32_t direction)
{
    sweepOf(d)->direction = direction;
    SweepListRecord* l = sweep_getActiveSweepList(d);
    // A list that follows the sweep takes the new direction at once; one with a direction of its
    // own keeps it.
    if (l->followsSweep)
        l->effectiveDirection = direction;
    return 0;
}
int setSweepDirectionUp(Device* d) { return setSweepDirection(d, SWEEP_DIR_UP); }
int setSweepDirectionDown(Device* d) { return setSweepDirection(d, SWEEP_DIR_DOWN); }
int setSweepDirectionRandom(Device* d) { return setSweepDirection(d, SWEEP_DIR_RANDOM); }
bool isSweepDirectionUp(Device* d) { return sweepOf(d)->direction == SWEEP_DIR_UP; }
bool isSweepDirectionDown(Device* d) { return sweepOf(d)->direction == SWEEP_DIR_DOWN; }
bool isSweepDirectionRandom(Device* d) { return sweepOf(d)->direction == SWEEP_DIR_RANDOM; }

int setBlanking(Device* d, uint8_t on)
{
    SweepRecord* s = sweepOf(d);
    s->blanking = on;
    // Both hardware calls take the opposite sense of the setting: blanking on passes 0, blanking
    // off passes 1. The FPGA call is made only while a sweep or list is active, the driver request
    // in any state.
    if (Sweep_isActive(s))
        FS_FPGA_IF_setSweepWaiting_rfState_earlyTransient(!on, 0);
    sweep_rt_requestArg(KXTPT_IOC_MUTE_CONF, on ? 0 : 1);
    return 0;
}
int enableSweepListBlanking(Device* d) { return setBlanking(d, 1); }
int disableSweepListBlanking(Device* d) { return setBlanking(d, 0); }
bool isSweepListBlankingEnabled(Device* d) { return sweepOf(d)->blanking != 0; }

int setBlankInvalid(Device* d, int (*fpga)(void), int32_t code)
{
    const int rc = fpga();
    // The record follows the hardware: when the FPGA call fails its code is returned and the three
    // queries below go on answering the previous setting.
    if (rc == 0)
        sweepOf(d)->blankInvalid = code;
    return rc;
}
int setSweepListBlankInvalidOff(Device* d) { return setBlankInvalid(d, FS_FPGA_IF_setSweepBlankInvalidOff_async, 0); }
int setSweepListBlankInvalidThis(Device* d) { return setBlankInvalid(d, FS_FPGA_IF_setSweepBlankInvalidThis_async, 1); }
int setSweepListBlankInvalidAll(Device* d) { return setBlankInvalid(d, FS_FPGA_IF_setSweepBlankInvalidAll_async, 2); }
bool isSweepListBlankInvalidOff(Device* d) { return sweepOf(d)->blankInvalid == 0; }
bool isSweepListBlankInvalidThis(Device* d) { return sweepOf(d)->blankInvalid == 1; }
bool isSweepListBlankInvalidAll(Device* d) { return sweepOf(d)->blankInvalid == 2; }

int enableCwTrigger(Device* d)
{
    sweepOf(d)->cwTrigger = 1;
    return 0;
}
int disableCwTrigger(Device* d)
{
    sweepOf(d)->cwTrigger = 0;
    return 0;
}
bool isCwTriggerEnabled(Device* d) { return sweepOf(d)->cwTrigger != 0; }

double getSweepListProgress(Device* d)
{
    const SweepRecord* s = sweepOf(d);
    // A phase list or a chirp on its own does not count as active here.
    const bool active = s->frequencyMode == SWEEP_MODE_SWEEP || s->frequencyMode == SWEEP_MODE_LIST ||
                        s->powerMode == SWEEP_MODE_SWEEP || s->powerMode == SWEEP_MODE_LIST;
    const uint32_t total = s->progressTotal.load();
    // Also keeps the division below from a zero total. An idle channel reads as complete (1.0),
    // while index 5 of 20 gives 0.25.
    if (!active || total == 0)
        return 1.0;
    return static_cast<double>(s->progressIndex.load()) / total;
}

bool hasSynchronousSweeps(Device* d)
{
    // The slot is tested before it is called, as it is not among the required ones. Synchronous
    // sweeps need more than one source as well as the registered FS base.
    if (kx_isInstalled(Device_getSourceIndexMax) && Device_getSourceIndexMax(d) > 1)
        return fsBase.registered.load() != 0;
    return false;
}

double zovSeconds(const kx_freq& a, const kx_freq& b)
{
    // The library answers in microseconds, while times in this module are in seconds: 250 becomes
    // 250e-6.
    return kxstuff_getZovMinimumTiming_us(&a, &b) * 1e-6;
}

// Group TIME bit change and its front-panel line when the bit moved.
int changeQuestionableTiming(SweepRecord* s, bool set)
{
    if (s->statusRegisters == nullptr)
        return SCPI_ERR_EXECUTION;
    StatusRegister* ques = &s->statusRegisters->group[STATREG_QUESTIONABLE];
    uint16_t moved;
    {
        // The guard covers just the register change. Its scope ends before the front-panel call,
        // so the mutex is not held during that update.
        statusregister_guard guard(statusregister_mutex());
        moved = set ? statusregister_setCondition(ques, QUES_TIME_BIT) : statusregister_clearCondition(ques, QUES_TIME_BIT);
    }
    // Zero means the bit already had the wanted state. Leaving here makes repeated calls cheap,
    // with no front-panel traffic.
    if (moved == 0)
        return 0;
    const int rc = set ? hcupdate_setQuesTime(s->device) : hcupdate_clearQuesTime(s->device);
    // A failed update is reported, but the condition bit stays changed.
    return rc < 0 ? SCPI_ERR_HARDWARE : 0;
}

// The order must match the cases of requiredInstalled, because Sweep_init uses one index for both.
const char* const requiredSlotNames[] = {
    "Device_getSweepPtr",        "Device_getSweepSourcePtr",  "Device_setFrequency",
    "Device_setPower",           "Device_sweepDefinePreset",  "Device_sweepApplyPreset",
    "Device_getAlcControlValue", "Device_setAlcControlValue", "Device_isAlcEnabled",
    "Device_isAlcHoldEnabled",   "Device_enableAlcHoldSampleMode", "Device_disableAlcHoldSampleMode",
};

// Tells whether the slot named at index i is installed. The default branch stands for index 11, so
// a name added at the end needs a case of its own; without one the answer would be that of the
// last slot here.
bool requiredInstalled(int i)
{
    switch (i) {
    case 0: return kx_isInstalled(Device_getSweepPtr);
    case 1: return kx_isInstalled(Device_getSweepSourcePtr);
    case 2: return kx_isInstalled(Device_setFrequency);
    case 3: return kx_isInstalled(Device_setPower);
    case 4: return kx_isInstalled(Device_sweepDefinePreset);
    case 5: return kx_isInstalled(Device_sweepApplyPreset);
    case 6: return kx_isInstalled(Device_getAlcControlValue);
    case 7: return kx_isInstalled(Device_setAlcControlValue);
    case 8: return kx_isInstalled(Device_isAlcEnabled);
    case 9: return kx_isInstalled(Device_isAlcHoldEnabled);
    case 10: return kx_isInstalled(Device_enableAlcHoldSampleMode);
    default: return kx_isInstalled(Device_disableAlcHoldSampleMode);
    }
}

// Writes the fields directly instead of going through the setters, so no timer or FPGA call
// happens before the real-time part is initialised.
void setDefaults(SweepRecord* s, Device* d)
{
    // Null is a valid state: changeQuestionableTiming then answers an execution error instead of
    // touching a register.
    s->statusRegisters = kx_isInstalled(Device_getStatusRegisters) ? Device_getStatusRegisters(d) : nullptr;
    s->frequencyMode = s->powerMode = s->phaseMode = SWEEP_MODE_FIX;
    s->requestedFrequencyMode = s->requestedPowerMode = s->requestedPhaseMode = SWEEP_MODE_FIX;
    s->pending = 0;
    s->cwTrigger = 0;
    s->startFrequency = kx_freq{1'000'000'000, 0};
    s->stopFrequency = kx_freq{2'000'000'000, 0};
    s->startPower = -20.0f;
    s->stopPower = 10.0f;
    s->startPhase = 0;
    s->stopPhase = 2 * std::numbers::pi;
    s->points = 2;
    s->count = 0;
    // The faster hardware starts with 50 us, the rest with 400 us. With the delay of 0 below, this
    // is also the default point time.
    s->dwell = (device_config_isGaltXXG() || device_config_usesOptionFs()) ? 50e-6 : 400e-6;
    s->delay = 0;
    s->delayAuto = 0;
    s->spacing = SWEEP_SPACING_LIN;
    s->direction = SWEEP_DIR_UP;
    s->blanking = 1;
    s->blankInvalid = 0;
    s->stopCallback = nullptr;
    s->stopCallbackArgument = nullptr;
    s->device = d;
    // Shared by all channels, so initialising any one of them drops a pending mode execution.
    globalModeListExecutionPending.store(0);
    s->fsChannel = kx_isInstalled(Device_getFsChannel) ? Device_getFsChannel(d) : 0;
}

void setTimingLimits()
{
    // Tested first, so a unit that meets this condition and also has option FS gets these limits
    // and not those of the next branch.
    if (device_config_usesFS_ARM_CONT_2CorNewer() && device_config_uses_zervo_fpga()) {
        DWELL_TIME_MIN = 8e-9;
        DWELL_TIME_MAX = 34.359738376;
        DELAY_TIME_MIN = 0;
        DELAY_TIME_MAX = 34.359738368;
        POINT_TIME_MIN = 8e-9;
        // In each branch the longest point is the longest dwell plus the longest delay: here
        // 34.359738376 + 34.359738368 = 68.719476744.
        POINT_TIME_MAX = 68.719476744;
        AUTO_DELAY_TIME = 0;
    } else if (device_config_usesOptionFs()) {
        DWELL_TIME_MIN = 1e-6;
        DWELL_TIME_MAX = 21;
        DELAY_TIME_MIN = 0;
        DELAY_TIME_MAX = 21;
        // The shortest point is a limit of its own, not the sum of the minimums: 1 us dwell with
        // no delay is within both ranges, yet its point time lies below 19 us.
        POINT_TIME_MIN = 19e-6;
        POINT_TIME_MAX = 42;
        AUTO_DELAY_TIME = 0;
    } else {
        // The same values as the initialisers, written again so that Sweep_init also replaces what
        // sweep_configurePointTime has set.
        DWELL_TIME_MIN = 10e-6;
        DWELL_TIME_MAX = 9999;
        DELAY_TIME_MIN = 0;
        DELAY_TIME_MAX = 9999;
        POINT_TIME_MIN = 400e-6;
        POINT_TIME_MAX = 19998;
        AUTO_DELAY_TIME = 600e-6;
    }
}

}  // namespace

// Phase and chirp modes are left out, so a channel that runs only a phase list answers 0.
int Sweep_isActive(const SweepRecord* s)
{
    return s->frequencyMode == SWEEP_MODE_SWEEP || s->frequencyMode == SWEEP_MODE_LIST ||
           s->powerMode == SWEEP_MODE_SWEEP || s->powerMode == SWEEP_MODE_LIST;
}

bool Sweep_isListRunning(const SweepRecord* s)
{
    return s->frequencyMode == SWEEP_MODE_LIST || s->powerMode == SWEEP_MODE_LIST;
}

bool Sweep_isListPlayed(const SweepRecord* s)
{
    // With the ALC preset a step sweep is played from a list too, although neither mode says LIST.
    const bool presetSweep =
        s->alcPresetInUse && (s->frequencyMode == SWEEP_MODE_SWEEP || s->powerMode == SWEEP_MODE_SWEEP);
    return Sweep_isListRunning(s) || s->phaseMode == SWEEP_MODE_LIST || presetSweep;
}

bool Sweep_multichannelSupported(void) { return device_config_usesOptionFs() != 0; }

double Sweep_getZovMinimumTiming_sweep(SweepRecord* s)
{
    // Fewer than two points have no step to time. The test also keeps points - 2 below from
    // wrapping around, as the type is unsigned.
    if (!device_config_usesOptionZov() || s->points < 2)
        return 0;
    // Must come before the copy, because it computes the steps that the point calculation needs.
    Sweep_takePlayValues(s);
    // A local copy takes the current values that each point calculation writes, so the play values
    // in the record keep theirs.
    SweepPlayValues p = s->play;
    // Direction is applied (last argument 0), so the indices count in playing order. With 5 points
    // they are 4, 0 and 3: the jump between first and last point and the final step are compared.
    // With 2 points both pairs use the same two frequencies.
    Sweep_getNextPointFrequency(&p, s->points - 1, 0);
    const kx_freq fN = p.currentFrequency;
    Sweep_getNextPointFrequency(&p, 0, 0);
    const kx_freq f0 = p.currentFrequency;
    Sweep_getNextPointFrequency(&p, s->points - 2, 0);
    const kx_freq fM = p.currentFrequency;
    return std::max(zovSeconds(f0, fN), zovSeconds(fN, fM));
}

double Sweep_getZovMinimumTiming_list(SweepRecord* s)
{
    if (!device_config_usesOptionZov())
        return 0;
    const SweepListRecord* l = sweep_getActiveSweepList(s->device);
    if (l == nullptr || l->points < 2)
        return 0;
    // Bounds the loop and the access to the last point by the size of the point array, whatever
    // count the list carries.
    const uint32_t n = std::min(l->points, SWEEP_LIST_CAPACITY);
    const kx_freq last = l->point[n - 1].frequency;
    double m = 0;
    for (uint32_t i = 0; i < n; i++) {
        const kx_freq& f = l->point[i].frequency;
        // Each point is paired with the last one in the list and the largest need wins. Only UP
        // puts the point first; every other direction, random included, swaps the pair.
        m = std::max(m, l->effectiveDirection == SWEEP_DIR_UP ? zovSeconds(f, last) : zovSeconds(last, f));
    }
    return m;
}

int Sweep_setQuestionableTiming(SweepRecord* s) { return changeQuestionableTiming(s, true); }
int Sweep_clearQuestionableTiming(SweepRecord* s) { return changeQuestionableTiming(s, false); }

int Sweep_enableCwTransientSeparation(SweepRecord* s)
{
    // Refused without the FS base. Otherwise only the flag is set here, and Sweep_init clears it
    // again.
    if (fsBase.registered.load() == 0)
        return SCPI_ERR_HARDWARE_MISSING;
    s->cwTransientSeparation = 1;
    return 0;
}
void Sweep_disablePresetSweep(SweepRecord* s) { s->presetDisabled = 1; }
void Sweep_enableBlankSweepStop(SweepRecord* s) { s->blankAtStop = 1; }
void Sweep_stop_unblank(SweepRecord* s)
{
    // Lifts the forced pulse-modulator off state only when blanking at the stop was enabled;
    // otherwise the hardware is left alone.
    if (s->blankAtStop)
        FS_FPGA_IF_pulm_setForceOff(0);
}

int setSweepDirectionUpDown(Device* d) { return setSweepDirection(d, SWEEP_DIR_UP_DOWN); }
int setSweepDirectionDownUp(Device* d) { return setSweepDirection(d, SWEEP_DIR_DOWN_UP); }
bool isSweepDirectionUpDown(Device* d) { return sweepOf(d)->direction == SWEEP_DIR_UP_DOWN; }
bool isSweepDirectionDownUp(Device* d) { return sweepOf(d)->direction == SWEEP_DIR_DOWN_UP; }

// Holds until the next Sweep_init, which sets the limits anew. Delays already stored in the
// records are not recalculated.
void sweep_configurePointTime(double pointTimeMin, double autoDelayTime)
{
    POINT_TIME_MIN = pointTimeMin;
    AUTO_DELAY_TIME = autoDelayTime;
}

// Fills the records only and sets no hardware. Device_getSweepSourcePtr is called without a test,
// so it must be installed first.
void initFrequencyFixedAll(Device* d, const kx_freq* f)
{
    const kx_freq value = *f;
    for (int32_t channel = 0; channel < SWEEP_CHANNELS; channel++)
        Device_getSweepSourcePtr(d, channel)->frequency = value;
}

void initPowerFixedAll(Device* d, const kx_pow* p)
{
    const kx_pow value = *p;
    for (int32_t channel = 0; channel < SWEEP_CHANNELS; channel++)
        Device_getSweepSourcePtr(d, channel)->power = value;
}

// These tests do not exclude each other: with frequency in SWEEP and power in LIST, both this one
// and Sweep_inModeList are true.
bool Sweep_inModeSweep(const SweepRecord* s)
{
    return s->frequencyMode == SWEEP_MODE_SWEEP || s->powerMode == SWEEP_MODE_SWEEP;
}
bool Sweep_inModeList(const SweepRecord* s)
{
    return s->frequencyMode == SWEEP_MODE_LIST || s->powerMode == SWEEP_MODE_LIST;
}
bool Sweep_inModeChirp(const SweepRecord* s)
{
    return s->frequencyMode == SWEEP_MODE_CHIRP || s->powerMode == SWEEP_MODE_CHIRP;
}
bool Sweep_inModeFixed(const SweepRecord* s)
{
    // Both must be FIX, unlike the three tests above, where one is enough. The phase mode has no
    // say.
    return s->frequencyMode == SWEEP_MODE_FIX && s->powerMode == SWEEP_MODE_FIX;
}

int startAlcSweep(Device*) { return 0; }
int stopAlcSweep(Device*) { return 0; }

SweepListRecord* getLoadedList(Device* d) { return sweep_getActiveSweepList(d); }

// Fills the slots without testing for earlier entries, so a repeated call simply writes the same
// functions again.
void sweepParameters_registerDeviceFunctions(void)
{
    Device_hasSynchronousSweeps = hasSynchronousSweeps;
    Device_setSweepCount = setSweepCount;
    Device_getSweepCount = getSweepCount;
    Device_setSweepPoints = setSweepPoints;
    Device_getSweepPoints = getSweepPoints;
    Device_setDwellTime = setDwellTime;
    Device_getDwellTime = getDwellTime;
    Device_setDelayTime = setDelayTime;
    Device_getDelayTime = getDelayTime;
    Device_isDelayTimeAuto = isDelayTimeAuto;
    Device_disableDelayTimeAuto = disableDelayTimeAuto;
    Device_enableDelayTimeAuto = enableDelayTimeAuto;
    Device_getPointTime = getPointTime;
    Device_getPointTimeMin = getPointTimeMin;
    Device_getPointTimeMax = getPointTimeMax;
    Device_disableSweepListBlanking = disableSweepListBlanking;
    Device_enableSweepListBlanking = enableSweepListBlanking;
    Device_isSweepListBlankingEnabled = isSweepListBlankingEnabled;
    Device_isSweepListBlankInvalidOff = isSweepListBlankInvalidOff;
    Device_isSweepListBlankInvalidThis = isSweepListBlankInvalidThis;
    Device_isSweepListBlankInvalidAll = isSweepListBlankInvalidAll;
    Device_setSweepListBlankInvalidOff = setSweepListBlankInvalidOff;
    Device_setSweepListBlankInvalidThis = setSweepListBlankInvalidThis;
    Device_setSweepListBlankInvalidAll = setSweepListBlankInvalidAll;
    Device_setSweepSpacingLin = setSweepSpacingLin;
    Device_getDwellTimeMin = getDwellTimeMin;
    Device_getDwellTimeMax = getDwellTimeMax;
    Device_getDelayTimeMin = getDelayTimeMin;
    Device_getDelayTimeMax = getDelayTimeMax;
    Device_setSweepSpacingLog = setSweepSpacingLog;
    Device_isSweepSpacingLin = isSweepSpacingLin;
    Device_isSweepSpacingLog = isSweepSpacingLog;
    Device_setSweepDirectionUp = setSweepDirectionUp;
    Device_setSweepDirectionDown = setSweepDirectionDown;
    Device_setSweepDirectionRandom = setSweepDirectionRandom;
    Device_isSweepDirectionUp = isSweepDirectionUp;
    Device_isSweepDirectionDown = isSweepDirectionDown;
    Device_isSweepDirectionRandom = isSweepDirectionRandom;
    // The list timing limits are the sweep's.
    Device_getListDwellTimeMin = getDwellTimeMin;
    Device_getListDwellTimeMax = getDwellTimeMax;
    Device_getListDelayTimeMin = getDelayTimeMin;
    Device_getListDelayTimeMax = getDelayTimeMax;
    Device_getSweepListProgress = getSweepListProgress;
    Device_isCwTriggerEnabled = isCwTriggerEnabled;
    Device_disableCwTrigger = disableCwTrigger;
    Device_enableCwTrigger = enableCwTrigger;
}

void Sweep_registerDeviceFunctions(void)
{
    // The operations reach their record through this slot, so nothing is installed without it.
    if (!kx_isInstalled(Device_getSweepPtr))
        return;
    sweepParameters_registerDeviceFunctions();
    sweepList_registerDeviceFunctions();
    sweepListEdit_registerDeviceFunctions();
    sweepListFile_registerDeviceFunctions();
    sweepMode_registerDeviceFunctions();
    sweepFrequency_registerDeviceFunctions();
    sweepPhase_registerDeviceFunctions();
    sweepPower_registerDeviceFunctions();
    // An entry already present is kept and the clash printed. A second registration without
    // Sweep_free in between also ends up here.
    if (!kx_isInstalled(Device_execute)) {
        Device_execute = sweep_execute;
    } else {
        std::printf("Sweep_registerDeviceFunctions() error: Device_execute() is registered already.\n");
        std::printf("Sweep_registerDeviceFunctions() error: It's likely that sweeps won't work as expected.\n");
    }
}

int Sweep_init(Device* device)
{
    // 1
    int result = 0;
    // Runs through the whole table instead of stopping at the first gap, so that one start prints
    // every missing slot.
    for (int i = 0; i < static_cast<int>(std::size(requiredSlotNames)); i++) {
        if (!requiredInstalled(i)) {
            printd("Sweep_init(): Error: %s not registered!\n", requiredSlotNames[i]);
            result = SCPI_ERR_UNDEFINED_HEADER;
        }
    }
    // Without this slot there is no record to fill. Any other gap only marks the result, and
    // initialisation carries on.
    if (!kx_isInstalled(Device_getSweepPtr))
        return result;
    SweepRecord* s = Device_getSweepPtr(device);

    // 2
    setDefaults(s, device);

    // 3
    const int32_t channel = kx_isInstalled(Device_getSource) ? Device_getSource(device) : 0;
    printd("Sweep_init(): channel %d\n", channel);
    // The slots serve all channels through the device argument, so registering once is enough.
    // Without Device_getSource the channel counts as 0.
    if (channel == 0)
        Sweep_registerDeviceFunctions();
    // A channel outside 0 to 7 still gets its defaults but no place in the array.
    if (channel >= 0 && channel < SWEEP_CHANNELS)
        sweeps[channel] = s;

    // 4
    SweepListRecord* l = sweep_getActiveSweepList(device);
    // Emptied first, so that the demo points do not mix with earlier contents.
    sweep_clearList(l);
    sweep_demoList(l);

    // 5
    if (sweep_rt_init() != 0)
        printd("Sweep_init(): Failed to initialise realtime sweep driver\n");

    // 6
    s->presetDisabled = 0;
    s->stopRequest.store(0);
    s->running.store(0);
    s->restartAfterPause = 0;
    s->blankAtStop = 0;
    s->cwTransientSeparation = 0;

    // 7
    setTimingLimits();
    return result;
}

void Sweep_free(void)
{
    sweep_rt_free();
    // Vacates the slot so that a later registration can install sweep_execute again without the
    // error messages. The other slots are not cleared here.
    kx_uninstall(Device_execute);
}
