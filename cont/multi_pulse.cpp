/*
 * Plays up to four pulses per period by loading a looping program into the FPGA's sweep timer. The
 * slot functions edit the train record in k->pulm and have the controller recompute;
 * multi_pulse_start turns the record into on/off pairs with multi_pulse_computeProgram, sends them
 * and starts the timer, and multi_pulse_stop ends the run. train.active tells whether the program
 * runs and governs polarity updates, pausing and trigger restarts. multi_pulse_init needs k->pulm
 * in place.
 */
#include "cont/multi_pulse.h"

#include "comm/kxhcupdate.h"
#include "cont/fs_fpga.h"
#include "cont/fs_fpga_if.h"
#include "cont/kxcont_pulm.h"
#include "cont/kxcont_pulsemod.h"
#include "core/kxdebug.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "device/device_global.h"
#include "scpi/status_registers.h"

namespace {

// Bits of the questionable pulse-modulation group.
constexpr std::uint16_t QUES_PULM_PERIOD = 1u << 0;
constexpr std::uint16_t QUES_PULM_SPACING = 1u << 1;
constexpr std::uint16_t QUES_PULM_WIDTH = 1u << 2;

// The pulse record's bookkeeping bytes of pause and trigger notification.
enum { LAST_CONTINUOUS_IMMEDIATE = 0, PAUSE_COUNT = 1, RESTART_AFTER_RESUME = 2 };

KXCONT* boardOf(Device* d) { return KxcontPulsemod_getKxcontPtr(d); }

DeviceStatusRegisters* statusBlock(KXCONT* k)
{
    if (!kx_isInstalled(Device_getStatusRegisters) || k->pulm->device == nullptr)
        return nullptr;
    return Device_getStatusRegisters(k->pulm->device);
}

// Sets or clears one bit of the group and tells the panel when it changed.
void report(KXCONT* k, std::uint16_t bit, bool on, int (*setLine)(Device*), int (*clearLine)(Device*))
{
    DeviceStatusRegisters* regs = statusBlock(k);
    if (regs == nullptr)
        return;
    StatusRegister* group = &regs->group[STATREG_QUES_MOD_PULM];
    // Read before the change, so the panel is called just on a transition and repeated starts with
    // the same result stay quiet.
    const bool was = (group->condition & bit) != 0;
    if (on)
        statusregister_setCondition(group, bit);
    else
        statusregister_clearCondition(group, bit);
    if (was != on)
        (on ? setLine : clearLine)(k->pulm->device);
}

void reportAll(KXCONT* k, bool period, bool spacing, bool width)
{
    report(k, QUES_PULM_PERIOD, period, hcupdate_setQuesModPulmPer, hcupdate_clearQuesModPulmPer);
    report(k, QUES_PULM_SPACING, spacing, hcupdate_setQuesModPulmSpac, hcupdate_clearQuesModPulmSpac);
    report(k, QUES_PULM_WIDTH, width, hcupdate_setQuesModPulmWidt, hcupdate_clearQuesModPulmWidt);
}

}  // namespace

multi_pulse_program multi_pulse_computeProgram(const KXCONT_PULM& p)
{
    const KXCONT_PULSETRAIN& t = p.train;
    multi_pulse_program prog{};
    // Delays count from the start of pulse 1, so a gap is a delay minus the end of the pulse
    // before. With a first pulse of 5 us, delays of 20.3, 35.3 and 50.3 us and widths of 0.45, 10
    // and 10 us, the gaps are 15.3, 14.55 and 5 us.
    double gap[3] = {t.delay[0] - p.pulseWidth, t.delay[1] - t.delay[0] - t.width[0],
                     t.delay[2] - t.delay[1] - t.width[1]};
    double w[3] = {t.width[0], t.width[1], t.width[2]};
    for (int j = 0; j < 3; j++) {
        if (t.pulseEnabled[j] == 0)
            continue;
        // Catches negative gaps from overlapping pulses too. The gaps were taken beforehand, so
        // stretching one shifts the later pulses in time and leaves their own gaps alone.
        if (gap[j] < t.delayMin) {
            gap[j] = t.delayMin;
            prog.spacingStretched = true;
        }
        if (w[j] < t.widthMin) {
            w[j] = t.widthMin;
            prog.widthStretched = true;
        }
    }
    prog.on[0] = p.pulseWidth;
    double total = p.pulseWidth;
    int last = 0;
    for (int k = 1; k <= 3; k++) {
        if (t.pulseEnabled[k - 1] == 0)
            continue;
        // The gap before a pulse is the off time after its predecessor. This relies on the enabled
        // pulses having no hole between them, which multi_pulse_enablePulse and
        // multi_pulse_disablePulse see to.
        prog.off[k - 1] = gap[k - 1];
        prog.on[k] = w[k - 1];
        total += gap[k - 1] + w[k - 1];
        last = k;
    }
    // The rest of the period follows the last pulse. The example train lasts 60.3 us, so a 100 us
    // period leaves 39.7 us. A 60.5 us period leaves 0.2 us; with a minimum of 0.99 us the
    // repetition becomes 61.29 us, about 16.3 kHz.
    prog.off[last] = p.period - total;
    prog.frequency = 1.0 / p.period;
    if (prog.off[last] < t.delayMin) {
        prog.off[last] = t.delayMin;
        prog.frequency = 1.0 / (total + t.delayMin);
        prog.periodStretched = true;
    }
    return prog;
}

// ---------------------------------------------------------------- start-up

namespace {

KXCONT_PULM* pulmOf(Device* d)
{
    KXCONT* k = boardOf(d);
    return k != nullptr ? k->pulm : nullptr;
}

template <int N>
bool isPulseEnabled(Device* d)
{
    KXCONT_PULM* p = pulmOf(d);
    // N is the pulse number, 2 to 4, and the arrays start with pulse 2.
    return p != nullptr && p->train.pulseEnabled[N - 2] != 0;
}

template <int N>
int enablePulse(Device* d)
{
    KXCONT* k = boardOf(d);
    if (k == nullptr)
        return -113;
    multi_pulse_enablePulse(k->pulm, N);
    return KXCONT_computeApplyConfiguration_pulm(k);
}

template <int N>
int disablePulse(Device* d)
{
    KXCONT* k = boardOf(d);
    if (k == nullptr)
        return -113;
    multi_pulse_disablePulse(k->pulm, N);
    return KXCONT_computeApplyConfiguration_pulm(k);
}

const kx_time* zeroTime()
{
    globalKxTime = 0.0;
    return &globalKxTime;
}

template <int N>
const kx_time* getDelay(Device* d)
{
    KXCONT_PULM* p = pulmOf(d);
    // Points into the live record, not a shared buffer, so the value seen changes with the next
    // setDelay.
    return p != nullptr ? &p->train.delay[N - 2] : zeroTime();
}

template <int N>
const kx_time* getWidth(Device* d)
{
    KXCONT_PULM* p = pulmOf(d);
    return p != nullptr ? &p->train.width[N - 2] : zeroTime();
}

template <int N>
int setDelay(Device* d, const kx_time* t)
{
    KXCONT* k = boardOf(d);
    if (k == nullptr)
        return -113;
    // Stored as given, without a range check: multi_pulse_computeProgram applies the minimums to
    // its own copy, so the requested value can still be read back.
    k->pulm->train.delay[N - 2] = *t;
    return KXCONT_computeApplyConfiguration_pulm(k);
}

template <int N>
int setWidth(Device* d, const kx_time* t)
{
    KXCONT* k = boardOf(d);
    if (k == nullptr)
        return -113;
    k->pulm->train.width[N - 2] = *t;
    return KXCONT_computeApplyConfiguration_pulm(k);
}

const kx_time* getDelayMax(Device* d) { return KxcontPulsemod_getPulseWidthMax(d); }

}  // namespace

void multi_pulse_registerDeviceFunctions(void)
{
    if (device_config_usesOptionPulseTrains() == 0)
        return;
    Device_isPulse2Enabled = isPulseEnabled<2>;
    Device_isPulse3Enabled = isPulseEnabled<3>;
    Device_isPulse4Enabled = isPulseEnabled<4>;
    Device_enablePulse2 = enablePulse<2>;
    Device_enablePulse3 = enablePulse<3>;
    Device_enablePulse4 = enablePulse<4>;
    Device_disablePulse2 = disablePulse<2>;
    Device_disablePulse3 = disablePulse<3>;
    Device_disablePulse4 = disablePulse<4>;
    Device_getPulseDelay2 = getDelay<2>;
    Device_getPulseDelay3 = getDelay<3>;
    Device_getPulseDelay4 = getDelay<4>;
    Device_getPulseWidth2 = getWidth<2>;
    Device_getPulseWidth3 = getWidth<3>;
    Device_getPulseWidth4 = getWidth<4>;
    Device_setPulseDelay2 = setDelay<2>;
    Device_setPulseDelay3 = setDelay<3>;
    Device_setPulseDelay4 = setDelay<4>;
    Device_setPulseWidth2 = setWidth<2>;
    Device_setPulseWidth3 = setWidth<3>;
    Device_setPulseWidth4 = setWidth<4>;
    Device_getPulseDelayMin = multi_pulse_getMinimumPulseDelay;
    Device_getPulseDelayMax = getDelayMax;
}

int multi_pulse_init(Device* d)
{
    KXCONT* k = boardOf(d);
    if (k == nullptr)
        return -200;
    if (device_config_usesOptionFs() == 0)
        return -241;
    KXCONT_PULSETRAIN& t = k->pulm->train;
    t.active = 0;
    // The delays accumulate in single precision, as the panel shows them.
    float delay = 20.3e-6f;
    const double widths[3] = {0.45e-6, 10e-6, 10e-6};
    for (int j = 0; j < 3; j++) {
        t.pulseEnabled[j] = 0;
        t.delay[j] = delay;
        t.width[j] = widths[j];
        delay += 15e-6f;
    }
    // Both functions answer in globalKxTime, so the results are copied at once.
    t.delayMin = *multi_pulse_getMinimumPulseDelay(d);
    t.widthMin = *KxcontPulsemod_getPulseWidthMin(d);
    multi_pulse_registerDeviceFunctions();
    return 0;
}

// ---------------------------------------------------------------- program

int multi_pulse_isMultiPulse(KXCONT* k)
{
    if (k == nullptr || device_config_usesOptionFs() == 0)
        return 0;
    const KXCONT_PULSETRAIN& t = k->pulm->train;
    return t.pulseEnabled[0] != 0 || t.pulseEnabled[1] != 0 || t.pulseEnabled[2] != 0;
}

int multi_pulse_isMultiPulseActive(KXCONT* k)
{
    return k != nullptr && device_config_usesOptionFs() != 0 && k->pulm->train.active != 0;
}

int multi_pulse_updatePolarity(KXCONT* k)
{
    if (k == nullptr)
        return -200;
    // Nothing is sent while stopped; multi_pulse_start sets active first and then calls this
    // function.
    if (k->pulm->train.active == 0)
        return 0;
    return k->pulm->polarity == 1 ? FS_FPGA_IF_setSweepPulsorPolarityInverted()
                                  : FS_FPGA_IF_setSweepPulsorPolarityNormal();
}

int multi_pulse_isContinuousImmediateTrigger(KXCONT* k)
{
    Device* d = k->pulm->device;
    if (d == nullptr)
        return 1;
    // A missing slot, like a missing device above, counts as immediate or continuous.
    if (kx_isInstalled(Device_isTriggerSourceImmediate) && !Device_isTriggerSourceImmediate(d))
        return 0;
    if (kx_isInstalled(Device_isInitiateContinuousEnabled))
        return Device_isInitiateContinuousEnabled(d) ? 1 : 0;
    return 1;
}

int multi_pulse_start(KXCONT* k)
{
    if (k == nullptr)
        return -200;
    printd("multi_pulse_start()\n");
    KXCONT_PULM* p = k->pulm;
    const multi_pulse_program prog = multi_pulse_computeProgram(*p);
    if (prog.periodStretched) {
        const double f = prog.frequency;
        double2kxfreq(&f, &p->internalFrequency);
    }
    p->train.active = 1;
    multi_pulse_updatePolarity(k);
    FS_FPGA_IF_setSweepCount(multi_pulse_isContinuousImmediateTrigger(k) ? 0 : 1);
    // Flushing is held back while the program is built, so that label, points and jump go out with
    // the one flush below.
    FS_FPGA_setFlushModeNever();
    FS_FPGA_IF_setJumpLabel();
    for (int i = 0; i < 4; i++) {
        // Disabled pulses keep the exact zeros of the initialised program, so comparing with 0.0
        // is reliable.
        if (prog.on[i] == 0.0 && prog.off[i] == 0.0)
            continue;
        FS_FPGA_IF_setSweepTimer(prog.on[i], prog.off[i]);
        // The wait belongs to the first point and lies after the label, so it comes round again
        // with each repetition.
        if (i == 0)
            FS_FPGA_IF_requestAwaitSweepTrigger();
        FS_FPGA_IF_awaitSweepPointProg();
    }
    FS_FPGA_IF_markSweepLastPoint();
    FS_FPGA_IF_jumpToLabel();
    FS_FPGA_flush();
    FS_FPGA_setFlushModeAlways();
    FS_FPGA_IF_setSweepTimerState_async(1);
    reportAll(k, prog.periodStretched, prog.spacingStretched, prog.widthStretched);
    return 0;
}

int multi_pulse_stop(KXCONT* k, int keep)
{
    if (k == nullptr)
        return -200;
    printd("multi_pulse_stop()\n");
    FS_FPGA_IF_setSweepTimerState_async(0);
    FS_FPGA_IF_IMM_setCbufState(1);
    FS_FPGA_flush();
    FS_FPGA_IF_IMM_setCbufState(0);
    // Set directly, leaving the stored polarity alone for multi_pulse_start to apply again.
    FS_FPGA_IF_setSweepPulsorPolarityNormal();
    k->pulm->train.active = 0;
    // A nonzero keep leaves the status bits standing, for stops that a start is to follow, as in a
    // pause or a trigger change.
    if (keep == 0)
        reportAll(k, false, false, false);
    return 0;
}

// ---------------------------------------------------------------- pause, trigger

int multi_pulse_pause(Device* d)
{
    KXCONT* k = boardOf(d);
    if (k == nullptr)
        return -113;
    std::uint8_t* s = k->pulm->trainPauseState;
    s[PAUSE_COUNT]++;
    // Calls nest: in pause, pause, resume, resume the first stops the train and the fourth
    // restarts it. A train that was not running is not marked for restart.
    if (s[PAUSE_COUNT] == 1 && k->pulm->train.active != 0) {
        multi_pulse_stop(k, 1);
        s[RESTART_AFTER_RESUME] = 1;
    }
    return 0;
}

int multi_pulse_resume(Device* d)
{
    KXCONT* k = boardOf(d);
    if (k == nullptr)
        return -113;
    std::uint8_t* s = k->pulm->trainPauseState;
    // Checked before the decrement, as the unsigned byte would wrap from 0 to 255.
    if (s[PAUSE_COUNT] == 0) {
        printd("multi_pulse_resume(): Error: more calls than multi_pulse_pause()\n");
        return -200;
    }
    s[PAUSE_COUNT]--;
    if (s[PAUSE_COUNT] == 0 && s[RESTART_AFTER_RESUME] != 0) {
        multi_pulse_start(k);
        s[RESTART_AFTER_RESUME] = 0;
    }
    return 0;
}

int multi_pulse_notifyState(Device* d, std::uint32_t state)
{
    if ((state & 0x80u) == 0)
        return 0;
    KXCONT* k = boardOf(d);
    if (k == nullptr)
        return 0;
    std::uint8_t* s = k->pulm->trainPauseState;
    const std::uint8_t now = static_cast<std::uint8_t>(multi_pulse_isContinuousImmediateTrigger(k));
    // The sweep count is chosen in multi_pulse_start, so a running train is restarted to take up a
    // new trigger mode. During a pause active is 0, and the later resume reads the mode afresh.
    if (now != s[LAST_CONTINUOUS_IMMEDIATE] && k->pulm->train.active != 0) {
        multi_pulse_stop(k, 1);
        multi_pulse_start(k);
    }
    s[LAST_CONTINUOUS_IMMEDIATE] = now;
    return 0;
}

const kx_time* multi_pulse_getMinimumPulseDelay(Device* d)
{
    // Copied before globalKxTime is overwritten, since the width minimum comes back in that same
    // global. A width of 10 ns gives a delay of 0.99 us, so the two add up to 1 us.
    const double minWidth = *KxcontPulsemod_getPulseWidthMin(d);
    globalKxTime = 1e-6 - minWidth;
    return &globalKxTime;
}

void multi_pulse_enablePulse(KXCONT_PULM* p, int pulse)
{
    // Turns on the lower pulses as well: 3 enables pulses 2 and 3. Numbers above 4 stop at 4, and
    // those below 2 do nothing.
    for (int n = 2; n <= pulse && n <= 4; n++)
        p->train.pulseEnabled[n - 2] = 1;
}

void multi_pulse_disablePulse(KXCONT_PULM* p, int pulse)
{
    // Turns off the higher pulses as well: 3 disables pulses 3 and 4. Numbers below 2 are raised
    // to 2, which keeps the index from going negative.
    for (int n = pulse < 2 ? 2 : pulse; n <= 4; n++)
        p->train.pulseEnabled[n - 2] = 0;
}
