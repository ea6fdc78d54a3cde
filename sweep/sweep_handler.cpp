// The sweep point handler. Without option FS it runs on the real-time sweep
// task for as long as the sweep runs: every point's writes join one capture
// around the loop (the 16 KB block goes out when full), where each setting's
// transient waits for the next point of the module's timer. With option FS it
// runs once in the start: one pass goes into the FPGA channel's buffered
// stream, closed by a jump back to its label, and the FPGA plays it.
#include <algorithm>
#include <cstring>

#include "cont/fs_fpga.h"
#include "cont/fs_fpga_front.h"
#include "cont/fs_fpga_if.h"
#include "core/kxdebug.h"
#include "core/kxstuff.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "hw/kxspi.h"
#include "hw/kxspi_kxgio.h"
#include "scpi/status_registers.h"
#include "sweep/sweep.h"
#include "sweep/sweep_kxgio.h"
#include "sweep/sweep_list.h"

namespace {

// Turns the play settings of a sweep record into the writes of each point. sweep_rt_handler takes
// the locks, sets blanking, opens the capture and hands over to listLoop, which reads stored
// points, or stepLoop, which derives each value from the one before. A loop ends on the record's
// stop request, when sweep_rt_passToFs has closed the program, or at once when the list is empty.
// Progress, stop request and readiness for triggers are atomics in the record, shared with other
// threads. On its way out the handler registers sweep_rt_stopped_handler, which sweep_rt_stop runs
// later to take the sweeping state back.
constexpr uint16_t OPER_SWEEPING = 8;
// Random passes keep their last mark back until this many points are queued.
constexpr uint32_t RANDOM_PROGRAM_POINTS = 2999;

bool fsOption() { return device_config_usesOptionFs() != 0; }

// Does nothing when the record has no status registers or option FS is present. With FS the
// handler returns while the FPGA plays on, so the handler's end says nothing about the sweep's
// end.
void changeSweeping(SweepRecord* s, bool on)
{
    if (s->statusRegisters == nullptr || fsOption())
        return;
    StatusRegister* oper = &s->statusRegisters->group[STATREG_OPERATION];
    // Held to the end of the function, so the change to the condition register is one step for
    // other users of this mutex.
    statusregister_guard guard(statusregister_mutex());
    if (on)
        statusregister_setCondition(oper, OPER_SWEEPING);
    else
        statusregister_clearCondition(oper, OPER_SWEEPING);
}

// Goes by a flag in the record, not by the point itself. In listLoop the flag was stored one round
// earlier, from the delay of the point that is now being played.
void rfMuteNotification(SweepRecord* s, Device* d)
{
    if (s->rfMutedBetweenPoints.load()) {
        if (kx_isInstalled(Device_notifyEnableRfMute))
            Device_notifyEnableRfMute(d);
    } else if (kx_isInstalled(Device_notifyDisableRfMute)) {
        Device_notifyDisableRfMute(d);
    }
}

// The opening half of a pair: the frequency, power and ALC setters of a point come between this
// call and applyPreset. Both are skipped when the device has not installed them.
void definePreset(Device* d)
{
    if (kx_isInstalled(Device_sweepDefinePreset))
        Device_sweepDefinePreset(d);
}

void applyPreset(Device* d)
{
    if (kx_isInstalled(Device_sweepApplyPreset))
        Device_sweepApplyPreset(d);
}

// The cast keeps the 16-bit pattern, so a control value of -1 goes out as 65535.
void setAlcControl(Device* d, int16_t value)
{
    if (kx_isInstalled(Device_setAlcControlValue))
        Device_setAlcControlValue(d, static_cast<uint16_t>(value));
}

// The period is converted from the sum, not added up from two rounded parts. With a dwell of 400
// us and a delay of 100 us the record holds 66048 and 52838 ticks.
void pointTimer(double dwell, double delay)
{
    // Sent as raw bytes, so the field order is the format on the bus: period first, then dwell.
    // The size check below catches padding or a changed field type.
    struct {
        uint64_t period;
        uint64_t dwell;
    } times{sweep_rt_ticks(dwell + delay), sweep_rt_ticks(dwell)};
    static_assert(sizeof times == 16);
    kxspiSend(KX_IO_ADDR_SET_TIMER, sizeof times, 0, &times);
}

enum class Loop { none, list, frequency, power, phase };

// The first match wins. A list mode on one setting is enough for the list loop, and with both
// frequency and power in sweep mode and no ALC preset the frequency loop is taken.
Loop pickLoop(const SweepPlayValues& p)
{
    const bool anyList = p.frequencyMode == SWEEP_MODE_LIST || p.powerMode == SWEEP_MODE_LIST ||
                         p.phaseMode == SWEEP_MODE_LIST;
    // Only listLoop sends an ALC control value with each point, so a stepped frequency or power
    // sweep that uses presets is played from the list as well.
    if ((p.alcPresetInUse && (p.frequencyMode == SWEEP_MODE_SWEEP || p.powerMode == SWEEP_MODE_SWEEP)) || anyList)
        return Loop::list;
    if (p.frequencyMode == SWEEP_MODE_SWEEP)
        return Loop::frequency;
    if (p.powerMode == SWEEP_MODE_SWEEP)
        return Loop::power;
    if (p.phaseMode == SWEEP_MODE_SWEEP)
        return Loop::phase;
    return Loop::none;
}

// Ends the loop when the FPGA took the program.
bool handOver(SweepRecord* s, bool last, bool previousLast)
{
    // With separation the label is set after the first point, so the jump must wait until that
    // point has been written again. With three points the stream is 1, label, 2, 3, 1, jump, and
    // without separation it is label, 1, 2, 3, jump.
    const bool due = s->play.cwTransientSeparation ? previousLast : last;
    // A nonzero result means the jump was not taken, and the calling loop carries on with the next
    // pass.
    return due && sweep_rt_passToFs(s) == 0;
}

// Works one point ahead: the index counted up at the top names the following point, while the
// current value still belongs to the one being played. With three points the rounds see index 1, 2
// and 0 while points 0, 1 and 2 go out, so the wrap to 0 marks the last point.
void stepLoop(SweepRecord* s, Device* d, Loop loop)
{
    SweepPlayValues& p = s->play;
    uint32_t index = 0;
    uint32_t programmed = 0;
    uint32_t remaining = p.count;
    bool first = true;
    bool previousLast = false;
    // True for the first round and then for the round after a finished group of passes, so the
    // trigger write goes out with the first point of a group.
    bool rearm = true;
    for (;;) {
        // 1
        programmed++;
        index++;
        bool last = false;
        bool groupComplete = false;
        if (index >= p.points) {
            index = 0;
            // A count of 0 means endless: the test keeps remaining at 0 instead of wrapping, and
            // groupComplete stays false. With a count of 2, remaining goes 2, 1, 0 over two
            // passes, is set back to 2, and the next round arms the trigger again.
            if (remaining != 0)
                remaining--;
            if (remaining == 0) {
                remaining = p.count;
                groupComplete = p.count != 0;
            }
            // For random order a pass end counts as last only once more than 2999 points are out.
            // With 1000 points the ends at 1000 and 2000 are passed over and the one at 3000 is
            // taken.
            last = !(p.direction == SWEEP_DIR_RANDOM && programmed <= RANDOM_PROGRAM_POINTS);
        }
        // 2, 3
        s->progressIndex.store(index);
        // Goes by the last mark rather than the wrap of the index, so random passes that held
        // their mark back run on without a new trigger request.
        if (first || previousLast)
            FS_FPGA_IF_requestAwaitSweepTrigger();
        // 4
        printd("\n\n\n\nsweep_rt_handler(): next point\n\n");
        // Set before the setters below, since it governs the transients that their writes cause.
        kxgio_setTransientAction(kxgio_awaitPointProg);
        // 5, 6, 7
        if (loop == Loop::phase) {
            // A phase step goes out alone, without the mute notification and the preset pair that
            // frequency and power need.
            Device_setPhase(d, &p.currentPhase);
        } else {
            rfMuteNotification(s, d);
            definePreset(d);
            if (loop == Loop::frequency)
                setCurrentFrequency(d, &p.currentFrequency);
            else
                Device_setPower(d, &p.currentPower);
            applyPreset(d);
        }
        // 8
        if (rearm)
            kxspiSend(KX_IO_ADDR_TRIG_TMR, 0, 0, nullptr);
        if (last)
            FS_FPGA_IF_markSweepLastPoint();
        // 9
        if (handOver(s, last, previousLast))
            return;
        // 10
        if (loop == Loop::frequency)
            Sweep_getNextPointFrequency(&p, index, 0);
        else if (loop == Loop::power)
            Sweep_getNextPointPower(&p, index, 0);
        else
            Sweep_getNextPointPhase(&p, index, 0);
        // 11
        if (p.cwTransientSeparation && first)
            FS_FPGA_IF_setJumpLabel();
        // 12
        if (s->stopRequest.load())
            return;
        // Carried over only after handOver has used the old value, which must describe the round
        // before.
        previousLast = last;
        first = false;
        rearm = groupComplete;
    }
}

// Plays stored points in the list's effective direction, from copies of length, count and
// direction taken at the start. Values come from point P and times from point T, so the two must
// stay one step apart in each direction.
void listLoop(SweepRecord* s, Device* d, SweepListRecord* l)
{
    const SweepPlayValues& p = s->play;
    // The direction setters may change the list's direction meanwhile: this
    // pass plays what it started with.
    const uint32_t points = std::min(l->points, SWEEP_LIST_CAPACITY);
    const uint32_t count = l->count;
    const int32_t direction = l->effectiveDirection;
    // Needed before the loop: points - 1 would wrap for an empty list, and there would be no point
    // to send.
    if (points == 0)
        return;
    const bool variable = sweep_isVariableTimingList(l);
    const bool zov = device_config_usesOptionZov() != 0;
    // Starting beyond the end sends the first round through the wrap branch, which sets position 0
    // and next 1. A later pass starts the same way, because next equals points after the last
    // position.
    uint32_t position = points;
    uint32_t next = 0;
    uint32_t remaining = count;
    uint32_t previousDraw = 1;
    uint32_t programmed = 0;
    bool first = true;
    bool previousLast = false;
    bool rearm = true;
    for (;;) {
        // 1
        programmed++;
        if (position < points) {
            next = position + 1;
        } else {
            if (remaining != 0)
                remaining--;
            if (remaining == 0) {
                remaining = count;
                if (count != 0)
                    rearm = true;
            }
            position = 0;
            next = 1;
        }
        // 2
        const bool last =
            next >= points && !(direction == SWEEP_DIR_RANDOM && programmed <= RANDOM_PROGRAM_POINTS);
        // 3
        s->progressIndex.store(position);
        if (first || previousLast)
            FS_FPGA_IF_requestAwaitSweepTrigger();
        // 4: P the point played, T the next one, whose times go with it.
        uint32_t P;
        uint32_t T;
        if (direction == SWEEP_DIR_UP) {
            P = position;
            // After the last point the list starts over, so the times that go with it are those of
            // point 0.
            T = next == points ? 0 : next;
        } else if (direction == SWEEP_DIR_DOWN) {
            // With four points, positions 0 to 3 play points 3, 2, 1, 0 with the times of points
            // 2, 1, 0, 3.
            P = points - 1 - position;
            T = P == 0 ? points - 1 : P - 1;
        } else {
            // The number drawn now supplies the times, and previousDraw makes it the point played
            // in the next round. Drawing for P directly would part a point from the times already
            // sent for it.
            T = static_cast<uint32_t>(kxstuff_getRandomNumber(0, static_cast<int32_t>(points - 1)));
            P = previousDraw;
            previousDraw = T;
        }
        // The first random point is index 1, beyond a one-point list.
        if (P >= points)
            P = 0;
        // 5
        printd("\n\n\n\nsweep_rt_handler(): next point\n\n");
        kxgio_setTransientAction(kxgio_awaitPointProg);
        // Must come before step 7, which overwrites the flag with the delay of the next point.
        rfMuteNotification(s, d);
        definePreset(d);
        // 6
        const SweepListPoint& pp = l->point[P];
        const SweepListPoint& p0 = l->point[0];
        // A column with one value has it in point 0, which then serves the whole list. An unused
        // source sends nothing and leaves the setting as it was.
        if (l->frequencySource == LIST_SOURCE_POINT)
            setCurrentFrequency(d, &pp.frequency);
        else if (l->frequencySource == LIST_SOURCE_SINGLE)
            setCurrentFrequency(d, &p0.frequency);
        if (l->powerSource == LIST_SOURCE_POINT)
            Device_setPower(d, &pp.power);
        else if (l->powerSource == LIST_SOURCE_SINGLE)
            Device_setPower(d, &p0.power);
        if (p.alcPresetInUse) {
            printd("sweep_rt_handler(): ALC control value %d\n", pp.alcControlValue);
            setAlcControl(d, pp.alcControlValue);
        }
        if (l->phaseSource == LIST_SOURCE_POINT) {
            printd("sweep_rt_handler(): list phase %f\n", pp.phase);
            Device_setPhase(d, &pp.phase);
        } else if (l->phaseSource == LIST_SOURCE_SINGLE) {
            Device_setPhase(d, &p0.phase);
        }
        applyPreset(d);
        // 7
        double dwell = 0;
        // Both stay zero for a list with constant timing, which skips the Zov check and, with
        // option FS, the timer call in step 9.
        double delay = 0;
        if (variable) {
            dwell = sweep_getListDwellTime(l, T, p.dwell);
            delay = sweep_getListDelayTime(l, T, p.delay);
            s->rfMutedBetweenPoints.store(delay != 0);
        }
        // 8
        if (zov && (dwell != 0 || delay != 0)) {
            // The smallest delay that makes dwell plus delay reach the minimum for this change of
            // frequency. With a minimum of 500 us and a dwell of 400 us, m is 100 us and a delay
            // of 50 us is raised to it. A dwell beyond the minimum makes m negative, and the delay
            // stays.
            const double m =
                kxstuff_getZovMinimumTiming_us(&l->point[T].frequency, &pp.frequency) * 1e-6 - dwell;
            if (delay < m) {
                printd("sweep_rt_handler(): option Zov: increasing delay (off) time %f -> %f (dwell %f)\n", delay, m,
                       dwell);
                printd("        transition %f to %f Hz\n", kxfreq2double(&l->point[T].frequency, nullptr),
                       kxfreq2double(&pp.frequency, nullptr));
                // The point now lasts longer than was asked for, so the timing is reported as
                // questionable.
                Sweep_setQuestionableTiming(s);
                delay = m;
            }
        }
        // 9
        printd("sweep_rt_handler(): point1 = %d -> FS_FPGA_IF_setSweepTimer(%f, %f)\n", static_cast<int>(T), dwell,
               delay);
        // Without FS the times travel as a write beside each point, even when both are zero. With
        // FS zero times are left out, so the timer setting made earlier stands.
        if (!fsOption())
            pointTimer(dwell, delay);
        else if (dwell != 0 || delay != 0)
            FS_FPGA_IF_setSweepTimer(dwell, delay);
        // 10
        if (rearm)
            kxspiSend(KX_IO_ADDR_TRIG_TMR, 0, 0, nullptr);
        if (last)
            FS_FPGA_IF_markSweepLastPoint();
        if (handOver(s, last, previousLast))
            return;
        if (p.cwTransientSeparation && first)
            FS_FPGA_IF_setJumpLabel();
        // 11
        if (s->stopRequest.load())
            return;
        previousLast = last;
        first = false;
        // Only the wrap branch at the top raises it again, so points inside a pass never arm the
        // trigger.
        rearm = false;
        position = next;
    }
}

}  // namespace

// Runs a whole sweep in the calling thread and returns when its loop ends. The play values are
// used by reference, and stepLoop changes the current values in them as it goes.
void sweep_rt_handler(void* arg)
{
    auto* s = static_cast<SweepRecord*>(arg);
    Device* d = s->device;
    SweepListRecord* l = sweep_getActiveSweepList(d);
    const SweepPlayValues& p = s->play;

    // 1
    printd("sweep_rt_handler(): sweep %p\n", arg);
    printd("sweep_rt_handler(): locked SPI (if using FS, on FS channel %d)\n", s->fsChannel);
    kxspiLockForThread();
    FS_FPGA_lockChannelForThread(static_cast<uint32_t>(s->fsChannel));
    FS_FPGA_IF_awaitIdle();
    FS_FPGA_IF_setBufThrottled(1);
    // 2
    if (kx_isInstalled(Device_notifyState))
        Device_notifyState(d, 1, 1);
    // 3
    if (p.blanking) {
        printd("sweep_rt_handler(): MUTE_CONF_EN_TPT (blank)\n");
        // The driver and the SPI mute address are both told, the driver with 0 for blanking and 1
        // for RF on. This happens before the capture opens, so it stays out of the part that
        // repeats.
        sweep_rt_requestArg(KXTPT_IOC_MUTE_CONF, 0);
        kxspiSend(KX_IO_ADDR_MUTE, 0, MUTE_CONF_EN_TPT, nullptr);
    } else {
        printd("sweep_rt_handler(): MUTE_CONF_DIS_TPT (RF on)\n");
        sweep_rt_requestArg(KXTPT_IOC_MUTE_CONF, 1);
        kxspiSend(KX_IO_ADDR_MUTE, 0, MUTE_CONF_DIS_TPT, nullptr);
    }
    // 4
    changeSweeping(s, true);
    // 5: the start values are in the play copy already. 6
    s->triggerable.store(fsOption() ? 0 : 1);
    // 7
    const Loop loop = pickLoop(p);
    // Neither loop runs then, but the capture is still opened and closed and the stop handler
    // registered, so stopping works as usual.
    if (loop == Loop::none)
        printd("sweep_rt_handler(): what's my sweep mode?\n");
    // 8
    kxspiUnlockAsync();
    s->progressTotal.store(loop == Loop::list ? l->points : p.points);
    kxspi_startCapture(kxspi_captureBuffer, sizeof kxspi_captureBuffer);
    // 9
    if (!p.cwTransientSeparation)
        FS_FPGA_IF_setJumpLabel();

    if (loop == Loop::list)
        listLoop(s, d, l);
    else if (loop != Loop::none)
        stepLoop(s, d, loop);

    kxspi_stopCapture();
    kxspiUnlockForThread();
    // Only registers the callback. sweep_rt_stop runs it after waiting for the task, so the state
    // is not taken back while a loop still plays.
    sweep_rt_stopped_callback(s, sweep_rt_stopped_handler, s);
    printd("sweep_rt_handler(): done\n");
}

// Closes the program with the jump while the channel is still locked, then gives the channel back
// whatever the result. Zero tells the loops to end, because the FPGA repeats the pass by itself
// from here.
int sweep_rt_passToFs(SweepRecord* s)
{
    const int rc = FS_FPGA_IF_jumpToLabel();
    FS_FPGA_unlockChannelForThread();
    if (rc == 0) {
        FS_FPGA_IF_flush();
        FS_FPGA_setFlushModeAlways();
        // With FS the handler cleared this at its start. It is raised only after the flush, so a
        // trigger is not announced as possible before the program is complete.
        s->triggerable.store(1);
    }
    return rc;
}

// Takes back the two things the handler announced at its start, the sweeping condition and the
// device's state notification.
void sweep_rt_stopped_handler(void* arg)
{
    auto* s = static_cast<SweepRecord*>(arg);
    printd("sweep_rt_stopped_handler()\n");
    changeSweeping(s, false);
    if (kx_isInstalled(Device_notifyState))
        Device_notifyState(s->device, 1, 0);
}

// Sets a single point directly, outside the loops and their capture. Frequency and power are sent
// only from columns with a value per point, and the triggerable flag is raised last, after the
// values.
void sweep_list_manual(SweepRecord* s, uint32_t index)
{
    Device* d = s->device;
    SweepListRecord* l = sweep_getActiveSweepList(d);
    // Keeps the access inside the point array, with point 0 standing in for an index beyond it.
    if (index >= SWEEP_LIST_CAPACITY)
        index = 0;
    const SweepListPoint& point = l->point[index];
    definePreset(d);
    if (l->frequencySource == LIST_SOURCE_POINT)
        setCurrentFrequency(d, &point.frequency);
    if (l->powerSource == LIST_SOURCE_POINT)
        Device_setPower(d, &point.power);
    if (s->alcPresetInUse)
        setAlcControl(d, point.alcControlValue);
    applyPreset(d);
    s->triggerable.store(1);
}
