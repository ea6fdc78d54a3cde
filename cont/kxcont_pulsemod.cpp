/*
 * Implements pulse modulation as plain functions and installs them in the device slots at
 * start-up. A call looks up the device's board, passes the request to the KXCONT_* layer and,
 * where needed, switches the board through optional *OnBoard slots and notifies the device core.
 * Source and polarity exist twice, as the controller's setting and as the state applied to the
 * board; output protection and the on/off state decide when the two may differ.
 * KxcontPulsemod_init loads the modulator before it registers the slots. Limits come back in the
 * shared globalKxTime and globalKxFreq, so copy a result before the next call.
 */
#include "cont/kxcont_pulsemod.h"

#include <cstdio>

#include "cont/kxcont_pulm.h"
#include "cont/kxcont_pulm_calc.h"
#include "core/kxdebug.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "device/device_global.h"

namespace {

constexpr std::uint32_t ACTIVITY_PULM = 8;

bool fs() { return device_config_usesOptionFs() != 0; }

// Optional slots: called only when installed.
template <class R, class... A>
void callIf(R (*slot)(Device*, A...), Device* d, A... a)
{
    // The slot's result is dropped, so callers that need one test kx_isInstalled themselves. A is
    // deduced from slot and arguments alike, and a mismatch does not compile.
    if (kx_isInstalled(slot))
        slot(d, a...);
}

KXCONT* board(Device* d) { return KxcontPulsemod_getKxcontPtr(d); }

// Run after a change of source or pulse width. It passes on the present on/off state as 1 or 0,
// not which setting changed.
void notify(Device* d)
{
    callIf(Device_pulmNotification, d);
    if (kx_isInstalled(Device_notifyState))
        Device_notifyState(d, ACTIVITY_PULM, Device_isPulmEnabled(d) ? 1 : 0);
}

// ---------------------------------------------------------------- output protection

bool isOutputProtectionEnabled(Device* d)
{
    KXCONT* k = board(d);
    return k != nullptr && KXCONT_isOutputProtectionEnabled(k) != 0;
}

int setPulmSourceInternal(Device* d);
int setPulmSourceExternal(Device* d);
int setPulmSourceBitstream(Device* d);
int setPulmPolarityNormal(Device* d);
int setPulmPolarityInverted(Device* d);

// Visits every source index: select it, act on its board, restore the source.
template <class Visit>
int forEachSource(Device* d, Visit visit)
{
    // Without the source slots the loop still makes one visit, with no selection, so a device with
    // a single source takes the same path.
    const std::int32_t remembered = kx_isInstalled(Device_getSource) ? Device_getSource(d) : 0;
    const std::int32_t n = kx_isInstalled(Device_getSourceIndexMax) ? Device_getSourceIndexMax(d) : 1;
    int rc = 0;
    for (std::int32_t i = 0; i < n; i++) {
        callIf(Device_setSource, d, i);
        // Looked up again after the selection, because the board found for d may depend on the
        // selected source.
        KXCONT* k = board(d);
        if (k == nullptr)
            return -113;
        rc = visit(k);
    }
    callIf(Device_setSource, d, remembered);
    return rc;
}

int enableOutputProtection(Device* d)
{
    int rc = forEachSource(d, [d](KXCONT* k) {
        KXCONT_enableOutputProtection(k);
        // With modulation off the board goes to the external source with normal polarity. The
        // board slots are called directly, past the setters, so the controller's own source and
        // polarity settings remain for disableOutputProtection to apply again.
        if (!KXCONT_isPulmEnabled(k)) {
            callIf(Device_setPulmSourceExternalOnBoard, d);
            callIf(Device_setPulmPolarityNormalOnBoard, d);
        }
        return 0;
    });
    return rc == -113 ? rc : 0;
}

int disableOutputProtection(Device* d)
{
    return forEachSource(d, [d](KXCONT* k) {
        // Lifted before the setters below run, as they ask onBoardMayChange, which refuses the
        // board while protection is on and modulation is off.
        KXCONT_disableOutputProtection(k);
        // While modulation runs the setters reach the board in spite of protection, so nothing has
        // to be restored.
        if (KXCONT_isPulmEnabled(k))
            return 0;
        int rc;
        // Calls the setter for the source the controller already holds, to repeat its board step
        // now that protection is off. For the external source that setter leaves the board alone
        // while modulation is off.
        if (KXCONT_isPulmSourceInternal(k))
            rc = setPulmSourceInternal(d);
        else if (KXCONT_isPulmSourceExternal(k))
            rc = setPulmSourceExternal(d);
        else if (KXCONT_isPulmSourceBitstream(k))
            rc = setPulmSourceBitstream(d);
        else
            return -200;
        if (rc != 0)
            return rc;
        if (KXCONT_isPulmPolarityInverted(k))
            return setPulmPolarityInverted(d);
        // Once inverted is ruled out the field has to be 0; another value gives -200 and leaves
        // the board's polarity as it was.
        if (k->pulm->polarity == 0)
            return setPulmPolarityNormal(d);
        return -200;
    });
}

// ---------------------------------------------------------------- on and off

int enablePulm(Device* d)
{
    // Sent before the board is looked up, so the notification goes out even when the call then
    // answers -113. disablePulm notifies after the state change instead.
    callIf(Device_enablePulmNotification, d);
    if (kx_isInstalled(Device_notifyState))
        Device_notifyState(d, ACTIVITY_PULM, 1);
    KXCONT* k = board(d);
    if (k == nullptr)
        return -113;
    // The state goes first: with protection on, setPulmPolarity touches the board only while
    // modulation counts as enabled. An error in rc is returned at the end and does not stop the
    // board from being switched.
    int rc = KXCONT_setPulmState(k, 1);
    if (KXCONT_isPulmSourceExternal(k)) {
        callIf(Device_setPulmSourceExternalOnBoard, d);
        if (KXCONT_isPulmPolarityInverted(k))
            setPulmPolarityInverted(d);
        else
            setPulmPolarityNormal(d);
    } else {
        callIf(Device_setPulmSourceInternalOnBoard, d);
    }
    return rc;
}

int disablePulm(Device* d)
{
    KXCONT* k = board(d);
    if (k == nullptr)
        return -113;
    int rc = KXCONT_setPulmState(k, 0);
    callIf(Device_disablePulmNotification, d);
    // Without protection the board returns to the internal source. With it the board takes the
    // same resting state as in enableOutputProtection, external and normal, and the stored
    // settings are not touched.
    if (!KXCONT_isOutputProtectionEnabled(k)) {
        if (kx_isInstalled(Device_notifyState))
            Device_notifyState(d, ACTIVITY_PULM, 0);
        callIf(Device_setPulmSourceInternalOnBoard, d);
    } else {
        callIf(Device_setPulmSourceExternalOnBoard, d);
        callIf(Device_setPulmPolarityNormalOnBoard, d);
    }
    return rc;
}

bool isPulmEnabled(Device* d)
{
    KXCONT* k = board(d);
    return k != nullptr && KXCONT_isPulmEnabled(k) != 0;
}

// ---------------------------------------------------------------- source and polarity

bool onBoardMayChange(KXCONT* k) { return !KXCONT_isOutputProtectionEnabled(k) || KXCONT_isPulmEnabled(k); }

int setPulmSourceInternalOr(Device* d, int (*set)(KXCONT*))
{
    KXCONT* k = board(d);
    if (k == nullptr)
        return -113;
    // The board follows unless protection is on while modulation is off. In that case just the
    // setting is stored, and enablePulm or disableOutputProtection applies it later.
    if (onBoardMayChange(k))
        callIf(Device_setPulmSourceInternalOnBoard, d);
    int rc = set(k);
    notify(d);
    return rc;
}

int setPulmSourceInternal(Device* d) { return setPulmSourceInternalOr(d, KXCONT_setPulmSourceInternal); }
int setPulmSourceBitstream(Device* d) { return setPulmSourceInternalOr(d, KXCONT_setPulmSourceBitstream); }

// Switches the board while modulation is on. With modulation off the choice is just stored, and
// enablePulm puts it on the board.
int setPulmSourceExternal(Device* d)
{
    printd("KxcontPulsemod: setPulmSourceExternal()\n");
    KXCONT* k = board(d);
    if (k == nullptr)
        return -113;
    const bool protection = KXCONT_isOutputProtectionEnabled(k) != 0;
    if (!(protection && !KXCONT_isPulmEnabled(k))) {
        if (KXCONT_isPulmEnabled(k))
            callIf(Device_setPulmSourceExternalOnBoard, d);
        // With protection on, this point is reached only when modulation is on as well, so
        // setPulmPolarity is free to apply the stored polarity to the board.
        if (protection) {
            if (KXCONT_isPulmPolarityInverted(k))
                setPulmPolarityInverted(d);
            else
                setPulmPolarityNormal(d);
        }
    }
    int rc = KXCONT_setPulmSourceExternal(k);
    notify(d);
    return rc;
}

template <bool Inverted>
bool isSource(Device* d, int (*is)(KXCONT*))
{
    KXCONT* k = board(d);
    // No board counts as a yes for whichever source is asked, and the two polarity queries below
    // do the same. A true answer therefore does not prove that a board exists.
    return k == nullptr || is(k) != 0;
}

bool isPulmSourceInternal(Device* d) { return isSource<false>(d, KXCONT_isPulmSourceInternal); }
bool isPulmSourceExternal(Device* d) { return isSource<false>(d, KXCONT_isPulmSourceExternal); }
bool isPulmSourceBitstream(Device* d) { return isSource<false>(d, KXCONT_isPulmSourceBitstream); }

int setPulmPolarity(Device* d, int inverted)
{
    KXCONT* k = board(d);
    if (k == nullptr)
        return -113;
    // Protection holds back the board call alone; the setting is stored in either case, and
    // disableOutputProtection repeats the call later.
    if (onBoardMayChange(k))
        callIf(inverted ? Device_setPulmPolarityInvertedOnBoard : Device_setPulmPolarityNormalOnBoard, d);
    KXCONT_setPulmPolarity(k, inverted);
    return 0;
}

int setPulmPolarityNormal(Device* d) { return setPulmPolarity(d, 0); }
int setPulmPolarityInverted(Device* d) { return setPulmPolarity(d, 1); }

bool isPulmPolarityNormal(Device* d)
{
    KXCONT* k = board(d);
    return k == nullptr || !KXCONT_isPulmPolarityInverted(k);
}

bool isPulmPolarityInverted(Device* d)
{
    KXCONT* k = board(d);
    return k == nullptr || KXCONT_isPulmPolarityInverted(k);
}

// ---------------------------------------------------------------- internal generator

int setPulmInternalFrequency(Device* d, const kx_freq* f)
{
    KXCONT* k = board(d);
    return k != nullptr ? KXCONT_setPulmInternalFrequency(k, f) : -113;
}

int setPulmInternalPeriod(Device* d, const kx_time* t)
{
    KXCONT* k = board(d);
    return k != nullptr ? KXCONT_setPulmInternalPeriod(k, t) : -113;
}

int setPulmInternalPulseWidth(Device* d, const kx_time* t)
{
    KXCONT* k = board(d);
    if (k == nullptr)
        return -113;
    int rc = KXCONT_setPulmInternalPulseWidth(k, t);
    notify(d);
    return rc;
}

const kx_time* zeroTime()
{
    globalKxTime = 0.0;
    return &globalKxTime;
}

const kx_freq* zeroFreq()
{
    globalKxFreq = kx_freq{0, 0};
    return &globalKxFreq;
}

const kx_freq* getPulmInternalFrequency(Device* d)
{
    KXCONT* k = board(d);
    return k != nullptr ? KXCONT_getPulmInternalFrequency(k) : zeroFreq();
}

const kx_time* getPulmInternalPeriod(Device* d)
{
    KXCONT* k = board(d);
    return k != nullptr ? KXCONT_getPulmInternalPeriod(k) : zeroTime();
}

const kx_time* getPulmInternalPulseWidth(Device* d)
{
    KXCONT* k = board(d);
    return k != nullptr ? KXCONT_getPulmInternalPulseWidth(k) : zeroTime();
}

// Step-wise: a small step moves by at least one realisable quantum, a large
// one goes where it was asked.
double jumpTarget(double requested, double present, double higher, double lower)
{
    // With a present value of 10 us and neighbours at 9.985 and 10.015 us, a request of 10.005
    // gives 10.015, since the next step up lies beyond it. A request of 12 us is returned as
    // asked. Going down, 9.99 gives 9.985.
    if (requested > present)
        return higher > requested ? higher : requested;
    if (requested < present)
        return lower < requested ? lower : requested;
    return requested;
}

// One body for period, pulse width and bit time. The four functions have to belong to the same
// quantity, or the step is measured against the wrong neighbours.
template <const kx_time* (*Present)(KXCONT*), const kx_time* (*Higher)(KXCONT*), const kx_time* (*Lower)(KXCONT*),
          int (*Set)(KXCONT*, const kx_time*)>
int timeJump(Device* d, const kx_time* t)
{
    KXCONT* k = board(d);
    if (k == nullptr)
        return -113;
    // Copies first: the neighbours share one result buffer.
    const double present = *Present(k);
    const double higher = *Higher(k);
    const double lower = *Lower(k);
    const kx_time target = jumpTarget(*t, present, higher, lower);
    return Set(k, &target);
}

int setPulmInternalPeriodJump(Device* d, const kx_time* t)
{
    return timeJump<KXCONT_getPulmInternalPeriod, KXCONT_getPulmInternalPeriodHigher,
                    KXCONT_getPulmInternalPeriodLower, KXCONT_setPulmInternalPeriod>(d, t);
}

int setPulmInternalPulseWidthJump(Device* d, const kx_time* t)
{
    int rc = timeJump<KXCONT_getPulmInternalPulseWidth, KXCONT_getPulmInternalPulseWidthHigher,
                      KXCONT_getPulmInternalPulseWidthLower, KXCONT_setPulmInternalPulseWidth>(d, t);
    // -113 stands for a missing board, where nothing was tried. After other results, errors
    // included, the notification goes out, as in setPulmInternalPulseWidth.
    if (rc != -113)
        notify(d);
    return rc;
}

int setPulmBitstreamTimeJump(Device* d, const kx_time* t)
{
    return timeJump<KXCONT_getPulmBitstreamTime, KXCONT_getPulmBitstreamTimeHigher, KXCONT_getPulmBitstreamTimeLower,
                    KXCONT_setPulmBitstreamTime>(d, t);
}

int setPulmInternalFrequencyJump(Device* d, const kx_freq* f)
{
    KXCONT* k = board(d);
    if (k == nullptr)
        return -113;
    const kx_freq present = *KXCONT_getPulmInternalFrequency(k);
    const kx_freq higher = *KXCONT_getPulmInternalFrequencyHigher(k);
    const kx_freq lower = *KXCONT_getPulmInternalFrequencyLower(k);
    kx_freq target = *f;
    // The rule of jumpTarget written with kxfreqCompare, as kx_freq is not a plain number: the
    // neighbour wins when it lies beyond the request, otherwise the request stands.
    if (kxfreqCompare(f, &present) > 0 && kxfreqCompare(&higher, f) > 0)
        target = higher;
    else if (kxfreqCompare(f, &present) < 0 && kxfreqCompare(&lower, f) < 0)
        target = lower;
    return KXCONT_setPulmInternalFrequency(k, &target);
}

// ---------------------------------------------------------------- limits

double frequencyMaxHz(Device* d)
{
    // The first match wins, so the order counts: without FS the modulator clock is the limit, and
    // the Zov and Np options come before the family limits.
    if (!fs())
        return KXCONT_PULM_CLOCK;
    if (device_config_usesOptionZov() || device_config_usesOptionNp())
        return 40e6;
    const std::int32_t source = kx_isInstalled(Device_getSource) ? Device_getSource(d) : 0;
    if (device_config_is_RUNEL() && !device_config_usesRUNEL_OptionFS())
        return 10e6;
    if (device_config_isGaltXXG() && !device_config_usesGALT_OptionFS(source))
        return 40e6;
    // This gives a shortest time of 30 ns in timeMin, against 10 ns for the 100 MHz default.
    if (device_config_isNAVRILOXX())
        return 33'333'333.33;
    return 100e6;
}

double frequencyMinHz()
{
    // The longest count times the largest divider: 33553408 x 4095 clocks at 66.048 MHz last about
    // 2080 s, so the lowest frequency is about 0.00048 Hz. The cast to double is needed because
    // the product, about 1.37e11, does not fit in 32 bits.
    if (!fs())
        return KXCONT_PULM_CLOCK / (double(KXCONT_PULM_TOTAL_MAX) * KXCONT_PULM_DIVIDER_MAX);
    // The reciprocal of the 21 s in timeMax; change both together.
    return 1.0 / 21.0;
}

const kx_freq* inFreq(double f)
{
    double2kxfreq(&f, &globalKxFreq);
    return &globalKxFreq;
}

const kx_time* inTime(double t)
{
    globalKxTime = t;
    return &globalKxTime;
}

// With FS the 21 s are given directly, which avoids the rounding of inverting 1/21 again.
const kx_time* timeMax(Device*) { return inTime(fs() ? 21.0 : 1.0 / frequencyMinHz()); }
const kx_time* timeMin(Device* d) { return inTime(1.0 / frequencyMaxHz(d)); }

double getPulmInternalResolution(Device* d)
{
    KXCONT* k = board(d);
    return k != nullptr ? KXCONT_getPulmInternalResolution(k) : 0.0;
}

// ---------------------------------------------------------------- pause, bitstream

int pausePulm(Device* d)
{
    printd("KxcontPulsemod: pausePulm()\n");
    KXCONT* k = board(d);
    return k != nullptr ? KXCONT_pausePulm(k) : -113;
}

int resumePulm(Device* d)
{
    printd("KxcontPulsemod: resumePulm()\n");
    KXCONT* k = board(d);
    return k != nullptr ? KXCONT_resumePulm(k) : -113;
}

int getPulmBitstream(Device* d, char* buffer, std::int32_t size)
{
    KXCONT* k = board(d);
    // The size test has to come before the cast below, which would turn a negative size into a
    // huge one. Without a board a buffer with room receives an empty text, and the length is 0.
    if (k == nullptr || size <= 0) {
        if (buffer != nullptr && size > 0)
            buffer[0] = '\0';
        return 0;
    }
    return KXCONT_getPulmBitstream(k, buffer, static_cast<std::size_t>(size));
}

int setPulmBitstream(Device* d, const char* text)
{
    KXCONT* k = board(d);
    return k != nullptr ? KXCONT_setPulmBitstream(k, text) : -113;
}

// Turns a controller setter with one argument into a slot function. The setter is a template
// argument, so an instance is a plain function whose address fits the slot.
template <class T, int (*Set)(KXCONT*, T)>
int forward(Device* d, T v)
{
    KXCONT* k = board(d);
    return k != nullptr ? Set(k, v) : -113;
}

template <int (*Set)(KXCONT*)>
int forward0(Device* d)
{
    KXCONT* k = board(d);
    return k != nullptr ? Set(k) : -113;
}

// None is the answer when there is no board; the registration chooses it for the slot.
template <class R, R (*Get)(KXCONT*), R None>
R query(Device* d)
{
    KXCONT* k = board(d);
    return k != nullptr ? Get(k) : None;
}

template <int (*Is)(KXCONT*), bool None>
bool isQuery(Device* d)
{
    KXCONT* k = board(d);
    return k != nullptr ? Is(k) != 0 : None;
}

const kx_freq* getPulmBitstreamRate(Device* d)
{
    KXCONT* k = board(d);
    return k != nullptr ? KXCONT_getPulmBitstreamRate(k) : zeroFreq();
}

const kx_time* getPulmBitstreamTime(Device* d)
{
    KXCONT* k = board(d);
    return k != nullptr ? KXCONT_getPulmBitstreamTime(k) : zeroTime();
}

int setPulmIntline(Device* d, std::int32_t flag)
{
    KXCONT* k = board(d);
    if (k != nullptr)
        KXCONT_setPulmIntMod(k, flag != 0);
    return 0;
}

int setPulmVideoOutputSource(Device* d, std::uint32_t source)
{
    return forward<std::uint32_t, KXCONT_setPulmVideoOutputSource>(d, source);
}

std::uint32_t getPulmVideoOutputSource(Device* d)
{
    KXCONT* k = board(d);
    // The error travels in an unsigned result, where -113 becomes 4294967183.
    return k != nullptr ? KXCONT_getPulmVideoOutputSource(k) : static_cast<std::uint32_t>(-113);
}

std::uint32_t getPulmVideoOutputSourceMin(Device* d)
{
    if (!fs()) {
        std::printf("getPulmVideoOutputSourceMin() error: not supported by standard (non FS) devices\n");
        return 0;
    }
    return kx_isInstalled(Device_getSourceIndexMin) ? static_cast<std::uint32_t>(Device_getSourceIndexMin(d)) : 0;
}

std::uint32_t getPulmVideoOutputSourceMax(Device* d)
{
    if (!fs()) {
        std::printf("getPulmVideoOutputSourceMax() error: not supported by standard (non FS) devices\n");
        return 0;
    }
    return kx_isInstalled(Device_getSourceIndexMax) ? static_cast<std::uint32_t>(Device_getSourceIndexMax(d)) : 0;
}

}  // namespace

// ---------------------------------------------------------------- module

KXCONT* KxcontPulsemod_getKxcontPtr(Device* d)
{
    // A separate pulse board wins over the controller. A slot that is installed but answers null
    // falls through to the controller.
    if (kx_isInstalled(Device_getPulseModPtr)) {
        if (void* board = Device_getPulseModPtr(d))
            return static_cast<KXCONT*>(board);
    }
    if (kx_isInstalled(Device_getKxcontPtr))
        return Device_getKxcontPtr(d);
    return nullptr;
}

const kx_freq* KxcontPulsemod_getFrequencyMax(Device* d) { return inFreq(frequencyMaxHz(d)); }
const kx_freq* KxcontPulsemod_getFrequencyMin(Device*) { return inFreq(frequencyMinHz()); }
const kx_time* KxcontPulsemod_getPulseWidthMin(Device* d) { return timeMin(d); }
const kx_time* KxcontPulsemod_getPulseWidthMax(Device* d) { return timeMax(d); }

void KxcontPulsemod_registerDeviceFunctions(int flag)
{
    // With flag 0 the slots keep what they held, so KxcontPulsemod_init can succeed without
    // offering any pulse command.
    if (flag == 0)
        return;
    Device_enableOutputProtection = enableOutputProtection;
    Device_disableOutputProtection = disableOutputProtection;
    Device_isOutputProtectionEnabled = isOutputProtectionEnabled;
    Device_enablePulm = enablePulm;
    Device_disablePulm = disablePulm;
    Device_isPulmEnabled = isPulmEnabled;
    Device_setPulmSourceInternal = setPulmSourceInternal;
    Device_setPulmSourceExternal = setPulmSourceExternal;
    Device_setPulmSourceBitstream = setPulmSourceBitstream;
    Device_isPulmSourceInternal = isPulmSourceInternal;
    Device_isPulmSourceExternal = isPulmSourceExternal;
    Device_isPulmSourceBitstream = isPulmSourceBitstream;
    Device_setPulmPolarityNormal = setPulmPolarityNormal;
    Device_setPulmPolarityInverted = setPulmPolarityInverted;
    Device_isPulmPolarityNormal = isPulmPolarityNormal;
    Device_isPulmPolarityInverted = isPulmPolarityInverted;
    Device_setPulmInternalFrequency = setPulmInternalFrequency;
    Device_setPulmInternalPeriod = setPulmInternalPeriod;
    Device_setPulmInternalPulseWidth = setPulmInternalPulseWidth;
    Device_getPulmInternalFrequency = getPulmInternalFrequency;
    Device_getPulmInternalPeriod = getPulmInternalPeriod;
    Device_getPulmInternalPulseWidth = getPulmInternalPulseWidth;
    Device_setPulmInternalFrequencyJump = setPulmInternalFrequencyJump;
    Device_setPulmInternalPeriodJump = setPulmInternalPeriodJump;
    Device_setPulmInternalPulseWidthJump = setPulmInternalPulseWidthJump;
    Device_setPulmBitstreamTimeJump = setPulmBitstreamTimeJump;
    Device_getPulmInternalFrequencyMin = KxcontPulsemod_getFrequencyMin;
    Device_getPulmInternalFrequencyMax = KxcontPulsemod_getFrequencyMax;
    Device_getPulmInternalPeriodMin = timeMin;
    Device_getPulmInternalPeriodMax = timeMax;
    Device_getPulmInternalPulseWidthMin = timeMin;
    Device_getPulmInternalPulseWidthMax = timeMax;
    Device_getPulmInternalResolution = getPulmInternalResolution;
    Device_pausePulm = pausePulm;
    Device_resumePulm = resumePulm;
    Device_getPulmBitstream = getPulmBitstream;
    Device_setPulmBitstream = setPulmBitstream;
    Device_setPulmBitstreamBits = forward<std::uint32_t, KXCONT_setPulmBitstreamBits>;
    Device_getPulmBitstreamBits = query<std::uint32_t, KXCONT_getPulmBitstreamBits, 0u>;
    Device_setPulmBitstreamStartbit = forward<std::uint32_t, KXCONT_setPulmBitstreamStartbit>;
    Device_getPulmBitstreamStartbit = query<std::uint32_t, KXCONT_getPulmBitstreamStartbit, 0u>;
    Device_setPulmBitstreamRate = forward<const kx_freq*, KXCONT_setPulmBitstreamRate>;
    Device_getPulmBitstreamRate = getPulmBitstreamRate;
    Device_setPulmBitstreamTime = forward<const kx_time*, KXCONT_setPulmBitstreamTime>;
    Device_getPulmBitstreamTime = getPulmBitstreamTime;
    Device_setPulmBitstreamDirectionMsbfirst = forward0<KXCONT_setPulmBitstreamDirectionMsbfirst>;
    Device_setPulmBitstreamDirectionLsbfirst = forward0<KXCONT_setPulmBitstreamDirectionLsbfirst>;
    // Without a board both direction queries answer true, whereas the two video polarity queries
    // below answer false.
    Device_isPulmBitstreamDirectionMsbfirst = isQuery<KXCONT_isPulmBitstreamDirectionMsbfirst, true>;
    Device_isPulmBitstreamDirectionLsbfirst = isQuery<KXCONT_isPulmBitstreamDirectionLsbfirst, true>;
    Device_setPulmIntline = setPulmIntline;
    Device_setPulmVideoOutputSource = setPulmVideoOutputSource;
    Device_getPulmVideoOutputSource = getPulmVideoOutputSource;
    Device_getPulmVideoOutputSourceMin = getPulmVideoOutputSourceMin;
    Device_getPulmVideoOutputSourceMax = getPulmVideoOutputSourceMax;
    Device_isPulmOutputVideoPolarityNormal = isQuery<KXCONT_isPulmOutputVideoPolarityNormal, false>;
    Device_isPulmOutputVideoPolarityInverted = isQuery<KXCONT_isPulmOutputVideoPolarityInverted, false>;
    Device_setPulmOutputVideoPolarityNormal = forward0<KXCONT_setPulmOutputVideoPolarityNormal>;
    Device_setPulmOutputVideoPolarityInverted = forward0<KXCONT_setPulmOutputVideoPolarityInverted>;
    Device_getPulmCount = query<std::uint32_t, KXCONT_getPulmCount, 0u>;
    Device_getPulmCountMin = query<std::uint32_t, KXCONT_getPulmCountMin, 0u>;
    Device_getPulmCountMax = query<std::uint32_t, KXCONT_getPulmCountMax, 0u>;
    Device_setPulmCount = forward<std::uint32_t, KXCONT_setPulmCount>;
}

int KxcontPulsemod_init(Device* d, int flag)
{
    KXCONT* k = board(d);
    if (k == nullptr) {
        printd("KxcontPulsemod_init() error: can't get pointer to KXCONT board data\n");
        return -241;
    }
    // Without FS the modulator needs its driver. A failed load returns before the registration, so
    // the slots are not pointed at a modulator that did not come up.
    if (!fs()) {
        if (KXCONT_loadSscPulseModulatorDriver(k) != 0) {
            printd("KxcontPulsemod_init(): error: loading SSC pulse modulator failed\n");
            return -241;
        }
    } else {
        KXCONT_loadNonsscPulseModulator(k);
    }
    // The modulator's way back to its device, which the pulse train code reads for the trigger
    // state and the status registers. It is set before the slots are installed.
    k->pulm->device = d;
    KxcontPulsemod_registerDeviceFunctions(flag);
    return 0;
}

int KxcontPulsemod_free(Device* d)
{
    KXCONT* k = board(d);
    if (k == nullptr) {
        printd("KxcontPulsemod_free() error: can't get pointer to KXCONT board data\n");
        return -200;
    }
    if (!fs())
        KXCONT_unloadSscPulseModulatorDriver(k);
    return 0;
}

int pulsemod_init(Device* d, KXCONT* own)
{
    KXCONT* k = board(d);
    if (k == nullptr) {
        printd("pulsemod_only_init() error: can't get pointer to KXCONT board data\n");
        return -241;
    }
    k->access = 0;
    // Done before the init call, which writes through the pulm pointer of the board it finds. With
    // own null that pointer has to be valid already.
    if (own != nullptr)
        own->pulm = &own->pulmEmbedded;
    return KxcontPulsemod_init(d, 1);
}

int kxcont_pulsemod_checkConflict(Device*, bool (*operation)(Device*))
{
    // Handlers are told apart by address against the installed slots, so AM and PM must have
    // registered theirs for a match. The null test keeps a null operation from matching an empty
    // slot.
    if (operation != nullptr && (operation == Device_isAmEnabled || operation == Device_isPmEnabled))
        return -221;
    return 0;
}
