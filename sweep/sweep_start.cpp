// The start of a sweep: trigger conflict, ALC preset, fast points, constant or
// variable point timing with the Zov rule, the timer and handler start and
// the wait until the sweep takes triggers.
#include "cont/fs_fpga.h"
#include "cont/fs_fpga_if.h"
#include "core/kxdebug.h"
#include "core/kxstuff.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "hw/kxspi.h"
#include "scpi/scpi_codes.h"
#include "sweep/sweep.h"
#include "sweep/sweep_kxgio.h"
#include "sweep/sweep_list.h"

namespace {

// Sweep_start stops what is playing, takes a copy of the sweep's values and plays them in one of
// three ways: a manual list point, a list with times per point, or constant timing for step sweeps
// and remaining lists. When the ALC preset is in use, a step sweep is first written into the
// active list so that one measuring loop serves both kinds. The asynchronous SPI lock is taken
// before the stop; the handler gives it back, or the start does where no handler takes over. At
// the end the start waits for the sweep to become triggerable.
bool fsLinkRegistered() { return fsBase.registered.load() != 0; }

// The pointers are passed by reference and both are tested for installation before either is
// called; a missing query counts as false.
bool both(bool (*&a)(Device*), bool (*&b)(Device*), Device* d)
{
    return kx_isInstalled(a) && kx_isInstalled(b) && a(d) && b(d);
}

// Dwell and delay of a constant-time start: the sweep's, or a single-value
// column's first value while a list runs.
void constantTimes(const SweepRecord* s, const SweepListRecord* l, bool listRuns, double* dwell, double* delay)
{
    *dwell = s->dwell;
    *delay = s->delay;
    // A step sweep ignores the columns of the list, which may still hold values from earlier use.
    if (!listRuns)
        return;
    // A single-value column applies to the whole list: one dwell of 0.005 in the first row gives 5
    // ms at each point, while the delay stays the sweep's unless its column is single too.
    if (l->dwellSource == LIST_SOURCE_SINGLE)
        *dwell = l->point[0].dwell;
    if (l->delaySource == LIST_SOURCE_SINGLE)
        *delay = l->point[0].delay;
}

// Nothing is played: the start gives back what it took.
int abandon(SweepRecord* s, int rc)
{
    // Usable only after Sweep_start has taken the asynchronous lock and set running, since both
    // are given back here. The modes return to FIX so that no quantity is reported as sweeping.
    s->running.store(0);
    s->frequencyMode = s->powerMode = s->phaseMode = SWEEP_MODE_FIX;
    kxspiUnlockAsync();
    return rc;
}

}  // namespace

int Sweep_createPresetSweepList(SweepRecord* s, SweepListRecord* l)
{
    // Tested before the first write, so a sweep with more points than the list can hold leaves the
    // list untouched.
    if (s->points > l->capacity)
        return SCPI_ERR_TOO_MUCH_DATA;
    l->points = s->points;
    l->count = s->count;
    l->effectiveDirection = s->direction;
    // Marks the rows as derived from the step sweep; Sweep_start resets the mark before deciding
    // anew.
    l->followsSweep = 1;
    l->dwellSource = LIST_SOURCE_SWEEP;
    l->delaySource = LIST_SOURCE_SWEEP;
    const bool f = s->frequencyMode == SWEEP_MODE_SWEEP;
    const bool p = s->powerMode == SWEEP_MODE_SWEEP;
    l->frequencySource = f ? LIST_SOURCE_POINT : LIST_SOURCE_UNUSED;
    l->powerSource = p ? LIST_SOURCE_POINT : LIST_SOURCE_UNUSED;
    // The measurement sets frequency and power only, so the phase column is not filled.
    l->phaseSource = LIST_SOURCE_UNUSED;
    // The points are generated on a copy, which leaves the current values in the play record at
    // the sweep's first point.
    SweepPlayValues values = s->play;
    for (uint32_t i = 0; i < s->points; i++) {
        if (f) {
            // Index order is forced, so row i holds point i even for a downward or random sweep;
            // the playing order is carried by effectiveDirection instead.
            Sweep_getNextPointFrequency(&values, i, 1);
            l->point[i].frequency = values.currentFrequency;
        }
        if (p) {
            Sweep_getNextPointPower(&values, i, 1);
            l->point[i].power = values.currentPower;
        }
    }
    l->frequencyLength = f ? s->points : 0;
    l->powerLength = p ? s->points : 0;
    return 0;
}

void Sweep_measurePreset(SweepRecord* s)
{
    sweep_rt_startMeasurePreset(s);
    // With this option the call returns without joining the measurement here.
    if (!device_config_usesOptionFs())
        sweep_rt_join();
}

void sweep_rt_measurePreset(void* arg)
{
    auto* s = static_cast<SweepRecord*>(arg);
    Device* d = s->device;
    SweepListRecord* l = sweep_getActiveSweepList(d);
    // Held over the whole walk, together with the hold sample mode, and both are given back after
    // the last point.
    kxspiLockForThread();
    Device_enableAlcHoldSampleMode(d);
    for (uint32_t i = 0; i < l->points && i < SWEEP_LIST_CAPACITY; i++) {
        SweepListPoint& point = l->point[i];
        if (kx_isInstalled(Device_sweepDefinePreset))
            Device_sweepDefinePreset(d);
        if (l->frequencySource == LIST_SOURCE_POINT)
            setCurrentFrequency(d, &point.frequency);
        if (l->powerSource == LIST_SOURCE_POINT)
            Device_setPower(d, &point.power);
        if (kx_isInstalled(Device_sweepApplyPreset))
            Device_sweepApplyPreset(d);
        // Comes after the point's frequency and power are set and before the control value is
        // read, so the value belongs to this point and not to the previous one.
        FS_FPGA_flip();
        if (kx_isInstalled(Device_getAlcControlValue))
            point.alcControlValue = static_cast<int16_t>(Device_getAlcControlValue(d));
    }
    Device_disableAlcHoldSampleMode(d);
    kxspiUnlockForThread();
}

// A conflict is answered before the lock is taken, so those returns have nothing to give back.
// After the lock, a step sweep too long for the preset list is the one case answered with an
// error.
int Sweep_start(SweepRecord* s)
{
    Device* d = s->device;
    SweepListRecord* l = sweep_getActiveSweepList(d);
    printd("Sweep_start()\n");
    // A playing ILS/VOR modulator owns the output board's loop.
    if (kx_isInstalled(Device_isIlsVorModEnabled) && Device_isIlsVorModEnabled(d))
        return SCPI_ERR_SETTINGS_CONFLICT;

    // 1
    if (!fsLinkRegistered() && both(Device_isTriggerTypePoint, Device_isTriggerSourceImmediate, d)) {
        printd("Sweep_start(): trigger settings conflict: source immediate, type point...\n");
        if (kx_isInstalled(Device_setTriggerTypeNormal)) {
            printd("Sweep_start(): ...setting type normal\n");
            Device_setTriggerTypeNormal(d);
        } else {
            printd("Sweep_start(): ...aborting sweep\n");
            return SCPI_ERR_SETTINGS_CONFLICT;
        }
    }

    // 2: given back by the handler or by the paths below that play without it.
    kxspiLockAsync();

    // 3: a chirp plays on the sweep task without setting running, and the
    // stop ends it whether or not a sweep runs.
    Sweep_stop(s, 0);
    // Must follow Sweep_stop, which clears running and raises stopRequest when it ends a sweep.
    s->running.store(1);
    s->triggerable.store(0);
    s->stopRequest.store(0);

    // 4
    kxstuff_executeDeferredCallsImmediately();
    printd("Sweep_start(): kxspi_notifyInvalidationListener()\n");
    kxspi_notifyInvalidationListener();

    // 5
    if (kx_isInstalled(Device_setTriggerOutputPointSourceTimer))
        Device_setTriggerOutputPointSourceTimer(d);

    // 6
    l->followsSweep = 0;
    // Taken afresh at each start, because a preset list made for a step sweep replaces the
    // effective direction with the sweep's own.
    l->effectiveDirection = l->requestedDirection;

    // 7
    s->alcPresetInUse = both(Device_isAlcEnabled, Device_isAlcHoldEnabled, d) && !s->presetDisabled;
    FS_FPGA_setFlushModeNever();
    // Follows the decision on the ALC preset, since that flag is part of the copy.
    Sweep_takePlayValues(s);
    const bool listRuns = Sweep_isListRunning(s);

    // 8
    if (s->alcPresetInUse) {
        // A running list already has its rows; only a step sweep is written into the list for the
        // measurement.
        if (!listRuns && Sweep_createPresetSweepList(s, l) != 0)
            return abandon(s, SCPI_ERR_TOO_MUCH_DATA);
        Sweep_measurePreset(s);
    }

    // 9
    FS_FPGA_IF_setSweepWaiting_rfState_earlyTransient(!s->blanking, 0);
    FS_FPGA_setFlushModeNever();

    // 10
    double dwell = 0;
    double delay = 0;
    constantTimes(s, l, listRuns, &dwell, &delay);
    // For example 0.4 ms dwell and 0.1 ms delay make 0.5 ms and select the fast setting.
    // Sweep_stop returns the hopping mode to 0.
    if (kx_isInstalled(Device_setHoppingMode) && dwell + delay < 1e-3)
        Device_setHoppingMode(d, 4);

    if (listRuns && l->listMode == LIST_MODE_MANUAL) {
        // 11
        FS_FPGA_IF_setSweepCount(l->count);
        // No handler runs in manual mode to give the lock back, so it is released before the point
        // is played.
        kxspiUnlockAsync();
        sweep_list_manual(s, l->manualPoint == 0 ? 0 : l->manualPoint - 1);
    } else if (listRuns && sweep_isVariableTimingList(l)) {
        // 12
        FS_FPGA_IF_setSweepCount(l->count);
        // The test for an empty list keeps the unsigned subtraction from wrapping to a huge index.
        const uint32_t last = l->points == 0 ? 0 : l->points - 1;
        // Only a downward list begins at its last row; the timer is started with the times of this
        // row.
        const uint32_t firstPlayed = l->effectiveDirection == SWEEP_DIR_DOWN ? last : 0;
        dwell = sweep_getListDwellTime(l, firstPlayed, s->dwell);
        delay = sweep_getListDelayTime(l, firstPlayed, s->delay);
        s->rfMutedBetweenPoints.store(delay != 0);
        if (device_config_usesOptionZov()) {
            const kx_freq& a = l->point[l->effectiveDirection == SWEEP_DIR_UP ? 0 : last].frequency;
            const kx_freq& b = l->point[l->effectiveDirection == SWEEP_DIR_UP ? last : 0].frequency;
            // The minimum covers dwell and delay together and comes in microseconds. With a
            // minimum of 500 us and 0.2 ms dwell, m is 0.3 ms; a delay of 0.1 ms is raised to
            // that, and the period becomes 0.5 ms.
            const double m = kxstuff_getZovMinimumTiming_us(&a, &b) * 1e-6 - dwell;
            if (delay < m) {
                printd("sweep_rt_handler(): option Zov: increasing delay (off) time %f -> %f (dwell %f)\n", delay, m,
                       dwell);
                printd("        transition %f to %f Hz\n", kxfreq2double(&a, nullptr), kxfreq2double(&b, nullptr));
                Sweep_setQuestionableTiming(s);
                delay = m;
            }
        }
        // The first argument is the whole period, the second its on time. If the timer does not
        // start, the handler cannot give the lock back, so it is released here.
        if (sweep_rt_start_vartime(dwell + delay, dwell, sweep_rt_handler, s) != 0)
            kxspiUnlockAsync();
    } else {
        // 13
        FS_FPGA_IF_setSweepCount(listRuns ? l->count : s->count);
        s->rfMutedBetweenPoints.store(delay != 0);
        // Replaces the setting made in step 10 for short periods, now depending on the option.
        if (kx_isInstalled(Device_setHoppingMode) && dwell + delay < 1e-3)
            Device_setHoppingMode(d, device_config_usesOptionFs() ? 4 : 1);
        if (kx_isInstalled(Device_setTriggerOutputPointSourceIoupdate) && s->frequencyMode != SWEEP_MODE_FIX &&
            delay == 0)
            Device_setTriggerOutputPointSourceIoupdate(d);
        if (device_config_usesOptionZov()) {
            // These two functions answer in seconds, so no conversion is needed as in the
            // variable-time branch. Subtracting the dwell leaves the least permitted delay.
            const double m = (listRuns ? Sweep_getZovMinimumTiming_list(s) : Sweep_getZovMinimumTiming_sweep(s)) - dwell;
            if (delay < m) {
                printd("Sweep_start(): option Zov: increasing delay (off) time %f -> %f (dwell %f)\n", delay, m, dwell);
                Sweep_setQuestionableTiming(s);
                delay = m;
            }
        }
        // 14
        if (sweep_rt_start_consttime(dwell + delay, dwell, sweep_rt_handler, s) != 0)
            kxspiUnlockAsync();
    }

    // 15
    printd("Sweep_start(): waiting for triggerable sweep...\n");
    if (fsLinkRegistered())
        sweep_rt_join();
    // Polls for up to 500 times 10 ms, about 5 s; running out of time is only printed.
    for (int i = 0; i < 500 && !s->triggerable.load(); i++)
        kxstuff_delay_us(10000);
    if (s->triggerable.load())
        printd("Sweep_start(): sweep is triggerable\n");
    else
        printd("Sweep_start() error: sweep did not become triggerable\n");
    return 0;
}
