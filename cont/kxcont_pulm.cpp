/*
 * Keeps the pulse settings in the record behind k->pulm and carries them to one of three back
 * ends: the multi-pulse module, the FPGA interface when fs() is true, or the kernel driver through
 * ioctl requests. Timing setters store a value and apply it through
 * KXCONT_computeApplyConfiguration_pulm; source and bitstream setters go through
 * KXCONT_setPulmState or the FPGA calls. Without FS, KXCONT_setPulmState is the full stop, load
 * and start sequence, so repeating it with the present state makes a changed setting take effect.
 * The Higher and Lower getters only calculate, and answer through global result buffers.
 */
#include "cont/kxcont_pulm.h"

#include <algorithm>
#include <cstring>

#include "cont/fs_fpga_if.h"
#include "cont/kxcont_board.h"
#include "cont/kxcont_pulm_calc.h"
#include "cont/multi_pulse.h"
#include "core/kxdebug.h"
#include "device/device_config.h"
#include "device/device_global.h"
#include "hw/kxspi.h"
#include "hw/kxspi_internal.h"
#include "platform/kx_generic_io.h"

namespace {

constexpr const char* DEFAULT_BITSTREAM = "FCB7780";
constexpr double DEFAULT_BIT_TIME = 0.05;
constexpr double DEFAULT_WIDTH = 0.05;
constexpr double DEFAULT_PERIOD = 0.1;

bool fs() { return device_config_usesOptionFs() != 0; }
double tb() { return fs() ? 1.0 / KXCONT_PULM_CLOCK_FS : 1.0 / KXCONT_PULM_CLOCK; }
double modClock() { return fs() ? KXCONT_PULM_CLOCK_FS : KXCONT_PULM_CLOCK; }

KXCONT_PULM* P(KXCONT* k) { return k->pulm; }

// The modulator's requests; nothing goes out while the module is not open.
int request(unsigned nn)
{
    // The descriptor is read once, so the test and the call use the same value even if kxkono
    // changes in between. Callers treat the -1 for a closed module like a refused request.
    const int fd = kxkono.load();
    return fd >= 0 ? kx_gio_ioctl(fd, kx_gio_request(nn), 0) : -1;
}

int requestPtr(unsigned nn, void* record)
{
    const int fd = kxkono.load();
    return fd >= 0 ? kx_gio_ioctlPtr(fd, kx_gio_request(nn), record) : -1;
}

// A refused request becomes the operation's result; the first one counts.
void note(int* status, int rc)
{
    if (rc < 0 && *status == 0)
        *status = -200;
}

KXCONT_pulmCounts counts(const KXCONT_PULM* p) { return {p->ones, p->zeros, p->divider}; }
KXCONT_pulmBitTiming bitTiming(const KXCONT_PULM* p) { return {p->bitstreamDivider, p->bitstreamPrescaler}; }

int setShiftBit(KXCONT* k, std::uint32_t bit, bool on)
{
    if (k->shiftRegister == nullptr)
        return -200;
    return on ? SRI_setBit(k->shiftRegister, bit) : SRI_clearBit(k->shiftRegister, bit);
}

// With FS the image is sent whatever the source or state. Without it the present state is run
// through again, which loads the stream only if the bitstream source is selected and enabled.
int reapply(KXCONT* k)
{
    if (fs())
        return KXCONT_sendFsBitstream(k);
    return KXCONT_setPulmState(k, P(k)->enabled);
}

void storeFrequency(KXCONT_PULM* p, double f) { double2kxfreq(&f, &p->internalFrequency); }

}  // namespace

// ---------------------------------------------------------------- state and source

int KXCONT_setPulmState(KXCONT* k, int on)
{
    KXCONT_PULM* p = P(k);
    // Any nonzero value becomes 1, because KXCONT_computeApplyConfiguration_pulm compares enabled
    // with exactly 1.
    on = on != 0 ? 1 : 0;
    // Multi-pulse applies to the internal source only and takes precedence over both the FPGA and
    // the driver path.
    if (multi_pulse_isMultiPulse(k) && p->source == 0) {
        p->enabled = on;
        return on ? multi_pulse_start(k) : multi_pulse_stop(k, 0);
    }
    if (fs()) {
        p->enabled = on;
        return on ? FS_FPGA_IF_pulm_enable() : FS_FPGA_IF_pulm_disable();
    }
    int status = 0;
    // The stop is also sent when switching on, so new timing or a new stream is loaded first and
    // the start request follows it.
    note(&status, request(KXCONT_PULM_REQ_STOP));
    printd("KXCONT_setPulmState(): MUTE_CONF_DIS_TPT\n");
    kxspiSend(KX_IO_ADDR_MUTE, 0, MUTE_CONF_DIS_TPT, nullptr);
    if (!on) {
        KXCONT_setPulmIntMod(k, 1);
        setShiftBit(k, KXCONT_SR_PULM_EXTERNAL, false);
        p->enabled = 0;
    } else {
        // Has to be set before the compute calls below: both send nothing to the driver while
        // enabled is 0.
        p->enabled = 1;
        if (p->source == 1) {
            KXCONT_setPulmIntMod(k, 1);
            setShiftBit(k, KXCONT_SR_PULM_EXTERNAL, true);
        } else if (p->source == 0) {
            note(&status, KXCONT_computeApplyConfiguration_pulm(k));
            note(&status, request(KXCONT_PULM_REQ_START));
            KXCONT_setPulmIntMod(k, 1);
            setShiftBit(k, KXCONT_SR_PULM_EXTERNAL, false);
        } else {
            note(&status, KXCONT_computeApplyConfiguration_bitstream(k));
            note(&status, request(KXCONT_PULM_REQ_START));
        }
    }
    // Done last because the polarity bit depends on enabled, which has just been set; its result
    // is not part of the status.
    KXCONT_setPulmPolarity(k, p->polarity);
    return status;
}

int KXCONT_isPulmEnabled(KXCONT* k) { return P(k)->enabled != 0; }
int KXCONT_isPulmPolarityInverted(KXCONT* k) { return P(k)->polarity == 1; }

int KXCONT_setPulmPolarity(KXCONT* k, int inverted)
{
    KXCONT_PULM* p = P(k);
    p->polarity = inverted != 0 ? 1 : 0;
    if (fs()) {
        int rc = p->polarity ? FS_FPGA_IF_pulm_setPolarityInverted() : FS_FPGA_IF_pulm_setPolarityNormal();
        if (multi_pulse_isMultiPulseActive(k))
            multi_pulse_updatePolarity(k);
        return rc;
    }
    // The bit is set only while modulation is on and the polarity is normal. With modulation off
    // it is cleared for either polarity.
    return setShiftBit(k, KXCONT_SR_PULM_NORMAL, p->enabled != 0 && p->polarity == 0);
}

namespace {

// With FS only the source is written, through fsWriter. Without FS the whole state sequence is
// repeated, so an enabled modulator moves to the new source at once and a disabled one stays off.
int setSource(KXCONT* k, int source, int (*fsWriter)(void))
{
    P(k)->source = source;
    if (fs())
        return fsWriter();
    return KXCONT_setPulmState(k, P(k)->enabled);
}

}  // namespace

int KXCONT_setPulmSourceInternal(KXCONT* k) { return setSource(k, 0, FS_FPGA_IF_pulm_setSourceInternal); }
int KXCONT_setPulmSourceExternal(KXCONT* k) { return setSource(k, 1, FS_FPGA_IF_pulm_setSourceExternal); }
int KXCONT_setPulmSourceBitstream(KXCONT* k) { return setSource(k, 2, FS_FPGA_IF_pulm_setSourceBitstream); }
int KXCONT_isPulmSourceInternal(KXCONT* k) { return P(k)->source == 0; }
int KXCONT_isPulmSourceExternal(KXCONT* k) { return P(k)->source == 1; }
int KXCONT_isPulmSourceBitstream(KXCONT* k) { return P(k)->source == 2; }

// ---------------------------------------------------------------- internal generator

int KXCONT_setPulmInternalPeriod(KXCONT* k, const kx_time* period)
{
    // A period shorter than the width pulls the width down with it. The two setters call each
    // other for this, and the recursion ends because width and period are then equal and neither
    // comparison holds. With a width of 3 ms, a new period of 2 ms gives a width of 2 ms, and the
    // settings are applied once.
    KXCONT_PULM* p = P(k);
    p->period = *period;
    storeFrequency(p, 1.0 / p->period);
    if (p->pulseWidth > p->period)
        return KXCONT_setPulmInternalPulseWidth(k, &p->period);
    return KXCONT_computeApplyConfiguration_pulm(k);
}

int KXCONT_setPulmInternalPulseWidth(KXCONT* k, const kx_time* width)
{
    KXCONT_PULM* p = P(k);
    p->pulseWidth = *width;
    if (p->pulseWidth > p->period) {
        const kx_time w = p->pulseWidth;
        return KXCONT_setPulmInternalPeriod(k, &w);
    }
    return KXCONT_computeApplyConfiguration_pulm(k);
}

int KXCONT_setPulmInternalFrequency(KXCONT* k, const kx_freq* frequency)
{
    KXCONT_PULM* p = P(k);
    // The given value is stored as it is; the count search used without FS later replaces it by
    // the frequency of the realised period.
    p->internalFrequency = *frequency;
    p->period = 1.0 / kxfreq2double(frequency, nullptr);
    if (p->pulseWidth > p->period)
        return KXCONT_setPulmInternalPulseWidth(k, &p->period);
    return KXCONT_computeApplyConfiguration_pulm(k);
}

const kx_freq* KXCONT_getPulmInternalFrequency(KXCONT* k) { return &P(k)->internalFrequency; }
const kx_time* KXCONT_getPulmInternalPeriod(KXCONT* k) { return &P(k)->period; }
const kx_time* KXCONT_getPulmInternalPulseWidth(KXCONT* k) { return &P(k)->pulseWidth; }

int KXCONT_setPulmPulseWidthCorrection(KXCONT* k, const kx_time* correction)
{
    // The correction enters only the FS branch of the apply function; the driver's counts are
    // computed without it.
    P(k)->pulseWidthCorrection = *correction;
    return KXCONT_computeApplyConfiguration_pulm(k);
}

namespace {

const kx_time* inTime(double t)
{
    // Each call overwrites the same global, so a caller must copy the value before asking for
    // another time.
    globalKxTime = t;
    return &globalKxTime;
}

const kx_freq* inFreq(double f)
{
    double2kxfreq(&f, &globalKxFreq);
    return &globalKxFreq;
}

}  // namespace

const kx_time* KXCONT_getPulmInternalPulseWidthHigher(KXCONT* k)
{
    // Without FS the size of one step follows from the counts and divider of the last apply, so
    // those must belong to the stored width.
    const KXCONT_PULM* p = P(k);
    double h = KXCONT_pulmWidthHigher(p->pulseWidth, counts(p), fs());
    printd("Higher setting: +1 ones at divider %d\n", int(p->divider));
    return inTime(h);
}

const kx_time* KXCONT_getPulmInternalPulseWidthLower(KXCONT* k)
{
    const KXCONT_PULM* p = P(k);
    return inTime(KXCONT_pulmWidthLower(p->pulseWidth, counts(p), fs()));
}

const kx_time* KXCONT_getPulmInternalPeriodHigher(KXCONT* k)
{
    const KXCONT_PULM* p = P(k);
    return inTime(KXCONT_pulmPeriodHigher(p->period, counts(p), fs()));
}

const kx_time* KXCONT_getPulmInternalPeriodLower(KXCONT* k)
{
    const KXCONT_PULM* p = P(k);
    return inTime(KXCONT_pulmPeriodLower(p->period, counts(p), fs()));
}

const kx_freq* KXCONT_getPulmInternalFrequencyHigher(KXCONT* k)
{
    const KXCONT_PULM* p = P(k);
    return inFreq(1.0 / KXCONT_pulmPeriodLower(p->period, counts(p), fs()));
}

const kx_freq* KXCONT_getPulmInternalFrequencyLower(KXCONT* k)
{
    const KXCONT_PULM* p = P(k);
    return inFreq(1.0 / KXCONT_pulmPeriodHigher(p->period, counts(p), fs()));
}

const kx_time* KXCONT_getPulmBitstreamTimeHigher(KXCONT* k)
{
    return inTime(KXCONT_pulmBitTimeHigher(bitTiming(P(k)), fs()));
}

const kx_time* KXCONT_getPulmBitstreamTimeLower(KXCONT* k)
{
    return inTime(KXCONT_pulmBitTimeLower(bitTiming(P(k)), fs()));
}

double KXCONT_getPulmInternalResolution(KXCONT*) { return fs() ? tb() : 2 * tb(); }
double KXCONT_getPulmTimebase(void) { return tb(); }
double KXCONT_getPulmFreqbase(void) { return modClock(); }

// ---------------------------------------------------------------- bitstream

int KXCONT_setPulmBitstream(KXCONT* k, const char* text)
{
    KXCONT_PULM* p = P(k);
    std::uint32_t length = 0;
    // On an error nothing in the record has changed. On success the window is reset to the whole
    // stream, since the old start bit and count might reach beyond a shorter one.
    int rc = KXCONT_pulmParseBitstream(text, p->bitstream, &length);
    if (rc != 0)
        return rc;
    p->bitstreamLength = length;
    p->bitCount = length;
    p->startBit = 0;
    return reapply(k);
}

int KXCONT_getPulmBitstream(KXCONT* k, char* buffer, std::size_t size)
{
    const KXCONT_PULM* p = P(k);
    return KXCONT_pulmFormatBitstream(p->bitstream, p->bitstreamLength, buffer, size);
}

int KXCONT_setPulmBitstreamStartbit(KXCONT* k, std::uint32_t start)
{
    KXCONT_PULM* p = P(k);
    // The start is limited to two bits before the end, then the count is cut to what is left. In a
    // 28-bit stream a start of 100 becomes 26 and a count of 28 becomes 2. Moving the start back
    // later does not raise the count again.
    p->startBit = std::min(start, KXCONT_pulmStartBitMax(p->bitstreamLength));
    const std::uint32_t room = p->bitstreamLength > p->startBit ? p->bitstreamLength - p->startBit : 0;
    if (p->bitCount > room)
        p->bitCount = room;
    return reapply(k);
}

int KXCONT_setPulmBitstreamBits(KXCONT* k, std::uint32_t count)
{
    KXCONT_PULM* p = P(k);
    const std::uint32_t room = p->bitstreamLength > p->startBit ? p->bitstreamLength - p->startBit : 0;
    p->bitCount = std::min(count, room);
    if (fs())
        return FS_FPGA_IF_pulm_setBitstreamBits(p->bitCount);
    return reapply(k);
}

std::uint32_t KXCONT_getPulmBitstreamBits(KXCONT* k) { return P(k)->bitCount; }
std::uint32_t KXCONT_getPulmBitstreamStartbit(KXCONT* k) { return P(k)->startBit; }

int KXCONT_setPulmBitstreamDirectionMsbfirst(KXCONT* k)
{
    P(k)->bitOrder = 1;
    return reapply(k);
}

int KXCONT_setPulmBitstreamDirectionLsbfirst(KXCONT* k)
{
    P(k)->bitOrder = 0;
    return reapply(k);
}

int KXCONT_isPulmBitstreamDirectionMsbfirst(KXCONT* k) { return P(k)->bitOrder == 1; }
int KXCONT_isPulmBitstreamDirectionLsbfirst(KXCONT* k) { return P(k)->bitOrder == 0; }

int KXCONT_setPulmBitstreamDivider(KXCONT* k, double n)
{
    KXCONT_PULM* p = P(k);
    KXCONT_pulmBitTiming t = KXCONT_pulmBitTimingFor(n, fs());
    p->bitstreamDivider = t.divider;
    p->bitstreamPrescaler = t.prescaler;
    if (fs())
        return FS_FPGA_IF_pulm_setBitstreamDivider(t.divider);
    return KXCONT_setPulmState(k, p->enabled);
}

// A time of 0.05 s is 3,302,400 periods of the driver clock or 10,000,000 ticks of 5 ns. Divider
// and prescaler are whole numbers, so the getter may answer a slightly different time.
int KXCONT_setPulmBitstreamTime(KXCONT* k, const kx_time* t) { return KXCONT_setPulmBitstreamDivider(k, *t * modClock()); }

int KXCONT_setPulmBitstreamRate(KXCONT* k, const kx_freq* rate)
{
    return KXCONT_setPulmBitstreamDivider(k, modClock() / kxfreq2double(rate, nullptr));
}

const kx_time* KXCONT_getPulmBitstreamTime(KXCONT* k) { return inTime(KXCONT_pulmBitTime(bitTiming(P(k)), fs())); }

const kx_freq* KXCONT_getPulmBitstreamRate(KXCONT* k)
{
    return inFreq(1.0 / KXCONT_pulmBitTime(bitTiming(P(k)), fs()));
}

// ---------------------------------------------------------------- count, video output, protection

int KXCONT_setPulmCount(KXCONT* k, std::uint32_t count)
{
    if (!fs()) {
        P(k)->pulseCount = 0;
        return -113;
    }
    P(k)->pulseCount = count;
    return FS_FPGA_IF_pulm_setCount(count);
}

std::uint32_t KXCONT_getPulmCount(KXCONT* k) { return P(k)->pulseCount; }
std::uint32_t KXCONT_getPulmCountMin(KXCONT*) { return fs() ? 1 : 0; }
std::uint32_t KXCONT_getPulmCountMax(KXCONT*) { return fs() ? 1 : 0; }

int KXCONT_setPulmVideoOutputSource(KXCONT* k, std::uint32_t source)
{
    // Without FS the source is fixed at 1 and the call still succeeds, unlike the count setter,
    // which answers an error.
    if (!fs()) {
        P(k)->videoOutputSource = 1;
        return 0;
    }
    P(k)->videoOutputSource = static_cast<std::uint8_t>(source);
    return FS_FPGA_IF_pulm_setVideoOutputSource(source);
}

std::uint32_t KXCONT_getPulmVideoOutputSource(KXCONT* k) { return P(k)->videoOutputSource; }

int KXCONT_setPulmOutputVideoPolarityNormal(KXCONT* k)
{
    if (!fs())
        return 0;
    P(k)->videoOutputPolarity = 0;
    return FS_FPGA_IF_pulm_setVideoOutputPolarityNormal();
}

int KXCONT_setPulmOutputVideoPolarityInverted(KXCONT* k)
{
    if (!fs())
        return 0;
    P(k)->videoOutputPolarity = 1;
    return FS_FPGA_IF_pulm_setVideoOutputPolarityInverted();
}

int KXCONT_isPulmOutputVideoPolarityNormal(KXCONT* k) { return fs() && P(k)->videoOutputPolarity == 0; }
int KXCONT_isPulmOutputVideoPolarityInverted(KXCONT* k) { return fs() && P(k)->videoOutputPolarity == 1; }

int KXCONT_enableOutputProtection(KXCONT* k)
{
    P(k)->outputProtection = 1;
    return 0;
}

int KXCONT_disableOutputProtection(KXCONT* k)
{
    P(k)->outputProtection = 0;
    return 0;
}

int KXCONT_isOutputProtectionEnabled(KXCONT* k) { return P(k)->outputProtection; }

// ---------------------------------------------------------------- pause, interrupt lines

int KXCONT_pausePulm(KXCONT* k)
{
    // The count tracks open pauses, while paused remembers that a pause switched the modulation
    // off, so resuming does not start one that was off before. From 0, two pauses and two resumes
    // take the count through 1, 2, 1, 0, and the modulation returns only at 0. Errors from
    // switching are not reported.
    KXCONT_PULM* p = P(k);
    p->pauseCount++;
    if (p->pauseCount != 0 && p->enabled != 0) {
        p->paused = 1;
        KXCONT_setPulmState(k, 0);
    }
    return 0;
}

int KXCONT_resumePulm(KXCONT* k)
{
    KXCONT_PULM* p = P(k);
    // An unmatched resume must not leave the count below 0, or the next pause
    // would no longer switch the modulation off.
    if (p->pauseCount > 0)
        p->pauseCount--;
    if (p->pauseCount == 0 && p->paused != 0) {
        p->paused = 0;
        KXCONT_setPulmState(k, 1);
    }
    return 0;
}

int KXCONT_setPulmIntMod(KXCONT* k, int flag)
{
    printd("KXCONT_setPulmIntMod(): %d\n", flag);
    // Bit 0 of pulseIntLines belongs to this setter and bit 1 to KXCONT_setPulmIntOutp. Each
    // leaves the other's bit alone, and the combined value decides the request.
    k->pulseIntLines = flag != 0 ? (k->pulseIntLines | 1u) : (k->pulseIntLines & ~1u);
    return KXCONT_updatePulmInt(k);
}

int KXCONT_setPulmIntOutp(KXCONT* k, int flag)
{
    k->pulseIntLines = flag != 0 ? (k->pulseIntLines | 2u) : (k->pulseIntLines & ~2u);
    return KXCONT_updatePulmInt(k);
}

int KXCONT_updatePulmInt(KXCONT* k)
{
    const bool both = (k->pulseIntLines & 3u) == 3u;
    return request(both ? KXCONT_PULM_REQ_LINES_BOTH : KXCONT_PULM_REQ_LINES_MOD) < 0 ? -200 : 0;
}

// ---------------------------------------------------------------- apply

int KXCONT_computeApplyConfiguration_pulm(KXCONT* k)
{
    KXCONT_PULM* p = P(k);
    // New settings for an enabled multi-pulse reach the hardware by a restart: the running
    // sequence, or else the plain FPGA modulation, is ended first. This branch returns before
    // width and period are rounded to counts.
    if (multi_pulse_isMultiPulse(k) && p->source == 0 && p->enabled == 1) {
        if (multi_pulse_isMultiPulseActive(k))
            multi_pulse_stop(k, 1);
        else
            FS_FPGA_IF_pulm_disable();
        return multi_pulse_start(k);
    }
    if (multi_pulse_isMultiPulseActive(k)) {
        multi_pulse_stop(k, 0);
        FS_FPGA_IF_pulm_enable();
    }
    if (fs()) {
        double on = p->pulseWidth + p->pulseWidthCorrection;
        // The corrected on time may not exceed the period; the negated comparison also turns a NaN
        // into the full period.
        if (!(on < p->period))
            on = p->period;
        return FS_FPGA_IF_pulm_setTimes(on, p->period - p->pulseWidth);
    }
    const double t = tb();
    // The shortest period is two ticks, about 30.3 ns or 33.024 MHz; zero and negative periods are
    // raised to it as well.
    if (p->period < 2 * t) {
        p->period = 2 * t;
        storeFrequency(p, KXCONT_PULM_CLOCK / 2);
    }
    // The search starts from the present counts and leaves them alone when the period is too long
    // even for the largest divider. Width and period are then written back from those counts, so a
    // setting that does not fit returns to the last realised one.
    KXCONT_pulmCounts c = counts(p);
    KXCONT_pulmSearchCounts(p->pulseWidth, p->period, &c);
    p->ones = c.ones;
    p->zeros = c.zeros;
    p->divider = c.divider;
    printd("KXCONT_computeApplyConfiguration_pulm(): %d zeroes, %d ones, %d divider\n", int(p->zeros), int(p->ones),
           int(p->divider));
    p->pulseWidth = KXCONT_pulmCountsWidth(c);
    p->period = KXCONT_pulmCountsPeriod(c);
    storeFrequency(p, 1.0 / p->period);
    // Otherwise the values are only kept in the record; KXCONT_setPulmState calls this function
    // again when it switches the internal source on, and they are sent then.
    if (p->source == 0 && p->enabled != 0) {
        kx_gio_pulmTiming timing{p->zeros, p->ones, p->divider};
        if (requestPtr(KXCONT_PULM_REQ_TIMING, &timing) < 0)
            return -200;
    }
    return 0;
}

int KXCONT_computeApplyConfiguration_bitstream(KXCONT* k)
{
    KXCONT_PULM* p = P(k);
    if (p->source != 2 || p->enabled == 0)
        return 0;
    // The driver gets a pointer to the stored stream, with window and bit order beside it; unlike
    // in the FS path, nothing is shifted or reversed here.
    kx_gio_pulmBitstream record{p->startBit, p->bitCount, p->bitstreamDivider, p->bitstreamPrescaler,
                                static_cast<std::uint32_t>(p->bitOrder), p->bitstream};
    return requestPtr(KXCONT_PULM_REQ_BITSTREAM, &record) < 0 ? -200 : 0;
}

int KXCONT_sendFsBitstream(KXCONT* k)
{
    const KXCONT_PULM* p = P(k);
    std::uint8_t image[KXCONT_PULM_BITSTREAM_BYTES];
    KXCONT_pulmFsImage(p->bitstream, p->startBit, p->bitCount, p->bitOrder == 1, image);
    int rc = FS_FPGA_IF_pulm_setBitstreamBits(p->bitCount);
    if (rc != 0)
        return rc;
    // The count is rounded up to whole bytes: 28 bits make 35 / 8 = 4 bytes.
    return FS_FPGA_IF_pulm_setBitstream(image, (p->bitCount + 7) / 8);
}

// ---------------------------------------------------------------- defaults, driver

int KXCONT_setPulmDefaults(KXCONT* k)
{
    // Switched off first, so that without FS the setters below fill the record and send no timing
    // or stream.
    KXCONT_setPulmState(k, 0);
    KXCONT_setPulmBitstream(k, DEFAULT_BITSTREAM);
    KXCONT_setPulmBitstreamDirectionMsbfirst(k);
    const kx_time bitTime = DEFAULT_BIT_TIME, width = DEFAULT_WIDTH, period = DEFAULT_PERIOD, none = 0.0;
    KXCONT_setPulmBitstreamTime(k, &bitTime);
    KXCONT_setPulmInternalPulseWidth(k, &width);
    KXCONT_setPulmInternalPeriod(k, &period);
    // This is the result returned, so without FS the function answers -113; the load functions
    // below ignore it.
    int rc = KXCONT_setPulmCount(k, 1);
    KXCONT_setPulmVideoOutputSource(k, 1);
    KXCONT_setPulmPulseWidthCorrection(k, &none);
    P(k)->source = 0;
    return rc;
}

int KXCONT_loadSscPulseModulatorDriver(KXCONT* k)
{
    // Without access the function returns at once and touches neither loaded nor the defaults.
    if (k->access == 0) {
        printd("KXCONT_loadSscPulseModulator(): access to KXCONT board data denied, SSC pulse modulator is not "
               "supported\n");
        return -241;
    }
    if (request(KXCONT_PULM_REQ_LOAD) < 0) {
        printd("KXCONT_loadSscPulseModulator(): Opening /dev/kxssc_pulm failed\n");
        P(k)->loaded = 0;
        KXCONT_setPulmDefaults(k);
        return -241;
    }
    P(k)->loaded = 1;
    KXCONT_setPulmDefaults(k);
    return 0;
}

int KXCONT_unloadSscPulseModulatorDriver(KXCONT* k)
{
    if (k->access == 0) {
        printd("KXCONT_unloadSscPulseModulator(): access to KXCONT board data denied, SSC pulse modulator is not "
               "supported\n");
        return -241;
    }
    // Pulses are stopped before the driver goes. A refused unload makes the result -200, yet
    // loaded is cleared all the same.
    int status = KXCONT_setPulmState(k, 0);
    if (request(KXCONT_PULM_REQ_UNLOAD) < 0)
        status = -200;
    P(k)->loaded = 0;
    return status;
}

int KXCONT_loadNonsscPulseModulator(KXCONT* k)
{
    P(k)->loaded = 1;
    KXCONT_setPulmDefaults(k);
    return 0;
}
