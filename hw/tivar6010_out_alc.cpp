// Output board: the ALC loop (setpoint and control value on both DAC generations,
// detector read, hold and its release, sample mode, bandwidth, RF mute, blanking),
// the detector attenuator, the VVA limit and AM.
#include <cmath>

#include "cal/calibration.h"
#include "core/kxdebug.h"
#include "core/kxstuff_time.h"
#include "device/device_global.h"
#include "device/device.h"
#include "hw/tivar6010_out.h"

namespace {

// Keeps the loop state in board->alc and turns it into DAC codes, shift-register bits and
// deadlines. Setpoints go to the ALC DAC while the loop is closed, and control values go there
// while it is open. The loopEnabled and hold flags decide which applies and which polarity is
// used, so they must be up to date before a code is corrected or written. Bandwidth is worked out
// from mute, sample mode, the preset frequency and the AM state, as bits that take effect on a
// later apply. AM calibration waits in a pending pointer until AM is in use.
constexpr uint32_t ALC_FULL_SCALE_VOLTS = 5;
constexpr uint32_t SETTLED_HIGH_BANDWIDTH_US = 150;
constexpr uint32_t SETTLED_LOW_BANDWIDTH_US = 80'000;
constexpr uint32_t QUICK_BLANKING_SETTLING_US = 3000;
constexpr int32_t QUICK_BLANKING_UNMUTE_STEP = 500;
constexpr uint32_t QUICK_BLANKING_LOW_BANDWIDTH_US = 9000;
constexpr uint32_t HOLD_RELEASE_BLANKED_US = 8000;
constexpr uint32_t HOLD_RELEASE_EXTERNAL_US = 40'000;
constexpr int32_t SOFT_RECOVERY_START = 2000;
constexpr int32_t SOFT_RECOVERY_STEP = 50;
constexpr int SOFT_RECOVERY_STEPS = 40;
constexpr uint32_t SOFT_RECOVERY_DWELL_US = 500;
constexpr int32_t CONDITION_LOW = 99;
constexpr int32_t CONDITION_HIGH = 15700;
constexpr uint32_t DETECTOR_SCALE = 32964;  // detector reading to DAC counts, >> 15
constexpr double HOLD_DELAY_MAX_S = 10.0;
constexpr int64_t SAMPLE_LOW_HZ_OLD = 99'999;
constexpr int64_t LOW_HZ_NEW = 49'999;
constexpr int64_t MID_HZ_NEW = 749'999;
constexpr uint16_t IF_AM_DEFAULT_DEPTH = 3500;
constexpr uint16_t IF_AM_DEFAULT_ALC = 8000;
constexpr uint16_t IF_AM_1J_DEPTH = 3020;
constexpr uint16_t IF_AM_1J_ALC = 8500;

// A held loop counts as open even though loopEnabled stays 1. Polarity, control-value writes and
// setpoint writes all hang on this test, so a change of either flag changes what the next write
// does.
bool isOpen(const Alc* alc)
{
    return !alc->loopEnabled || alc->hold;
}

bool loopClosed(const TIVAR6010_OUT* board)
{
    return !isOpen(&board->alc);
}

bool hasAd5643(const TIVAR6010_OUT* board)
{
    return board->rev->alcDac == TIVAR6010_OUT_AlcDac::Ad5643;
}

// Reflects a code within 0 .. fullScale - 1. With fullScale 16384, code 1000 becomes 15383, and a
// second pass gives 1000 again, so one function serves for both writing and reading back. The
// value is not limited here; a code outside the range stays outside it.
int32_t mirrored(bool mirror, uint32_t fullScale, int32_t value)
{
    return mirror ? static_cast<int32_t>(fullScale) - 1 - value : value;
}

SRI* sr(TIVAR6010_OUT* board)
{
    return board->shiftRegister;
}

void queueDelay(uint32_t us)
{
    kxstuff_delay_us_spi(us);
}

// Turns the hold delay into microseconds and limits it to 0 .. 10 s. The setter stores its
// argument unchecked, so the range is enforced here. The negated test also sends NaN to 0, and the
// upper limit keeps the product within 32 bits: 0.5 s gives 500000, 60 s gives 10000000.
uint32_t holdDelayUs(double seconds)
{
    if (!(seconds > 0.0))
        return 0;
    if (seconds > HOLD_DELAY_MAX_S)
        seconds = HOLD_DELAY_MAX_S;
    return static_cast<uint32_t>(seconds * 1'000'000.0);
}

}  // namespace

// ------------------------------------------------------------ Alc record

void Alc_init(Alc* alc, uint32_t dacFullScale)
{
    *alc = Alc{};
    // Must follow the wipe above, which zeroes the whole record: the loop starts disabled, not
    // held, with unmirrored polarities and high bandwidth.
    alc->dacFullScale = dacFullScale;
    alc->fullScaleVolts = ALC_FULL_SCALE_VOLTS;
    alc->autoBandwidth = 1;
    alc->autoHold = 1;
}

void Alc_setClDacPolarity(Alc* alc, int32_t mirror) { alc->clDacPolarity = mirror; }
void Alc_setOlDacPolarity(Alc* alc, int32_t mirror) { alc->olDacPolarity = mirror; }
void Alc_setClAdcPolarity(Alc* alc, int32_t mirror) { alc->clAdcPolarity = mirror; }
void Alc_setOlAdcPolarity(Alc* alc, int32_t mirror) { alc->olAdcPolarity = mirror; }

// Picks the polarity from the loop state at the time of the call. Set loopEnabled and hold first;
// a code corrected before a state change may be mirrored the wrong way for the state that follows.
int32_t Alc_correctDacValuePolarity(const Alc* alc, int32_t value)
{
    return mirrored(isOpen(alc) ? alc->olDacPolarity : alc->clDacPolarity, alc->dacFullScale, value);
}

// Same choice of polarity for 16-bit codes, so the mirror is taken about 65535 and not about
// dacFullScale.
int32_t Alc_correctDacValuePolarity16(const Alc* alc, int32_t value)
{
    return mirrored(isOpen(alc) ? alc->olDacPolarity : alc->clDacPolarity, 0x10000, value);
}

int32_t Alc_correctAdcValuePolarity(const Alc* alc, int32_t value)
{
    return mirrored(isOpen(alc) ? alc->olAdcPolarity : alc->clAdcPolarity, alc->dacFullScale, value);
}

// ------------------------------------------------------------ loop

int TIVAR6010_OUT_enableAlc(TIVAR6010_OUT* board)
{
    // Set before the setpoint call below, which writes the DAC only if the loop already counts as
    // closed. With the flag still 0 the setpoint would be stored but never reach the DAC.
    board->alc.loopEnabled = 1;
    TIVAR6010_OUT_presetCsyncAlcSetpoint(board, board->alc.setpoint);
    // A held loop stays open until the hold is released.
    if (!board->alc.hold)
        SRI_setBit(sr(board), TIVAR6010_OUT_BIT_LOOP_CLOSED);
    return TIVAR6010_OUT_syncIoupdate(board);
}

int TIVAR6010_OUT_disableAlc(TIVAR6010_OUT* board)
{
    // Opens the loop without touching the DAC, which keeps its last code until a control value or
    // another DAC write replaces it.
    board->alc.loopEnabled = 0;
    SRI_clearBit(sr(board), TIVAR6010_OUT_BIT_LOOP_CLOSED);
    return TIVAR6010_OUT_syncIoupdate(board);
}

bool TIVAR6010_OUT_isAlcEnabled(TIVAR6010_OUT* board)
{
    return board->alc.loopEnabled != 0;
}

int TIVAR6010_OUT_setAlcControllerInternal(TIVAR6010_OUT* board)
{
    board->alcControllerExternal = 0;
    SRI_setBit(sr(board), TIVAR6010_OUT_BIT_CONTROLLER_INTERNAL);
    return TIVAR6010_OUT_syncIoupdate(board);
}

int TIVAR6010_OUT_setAlcControllerExternal(TIVAR6010_OUT* board)
{
    board->alcControllerExternal = 1;
    SRI_clearBit(sr(board), TIVAR6010_OUT_BIT_CONTROLLER_INTERNAL);
    return TIVAR6010_OUT_syncIoupdate(board);
}

bool TIVAR6010_OUT_isAlcControllerInternal(TIVAR6010_OUT* board)
{
    return board->alcControllerExternal == 0;
}

bool TIVAR6010_OUT_isAlcControllerExternal(TIVAR6010_OUT* board)
{
    return board->alcControllerExternal != 0;
}

// ------------------------------------------------------------ setpoint

int TIVAR6010_OUT_presetSyncAlcSetpoint(TIVAR6010_OUT* board, int32_t setpoint)
{
    if (!hasAd5643(board))
        return -241;
    // The setpoint is stored uncorrected and in every loop state, so that enabling the loop,
    // releasing a hold or ending a mute can pick it up later. Only a closed and unmuted loop gets
    // it now; writing during a mute would replace the mute code.
    board->alc.setpoint = setpoint;
    board->alc.controlValueValid = 0;
    // This fills the DAC's input register only. The output follows at the next I/O update, which
    // is left to the caller.
    if (loopClosed(board) && !board->alc.rfMute)
        TIVAR6010_OUT_setSyncAlcDacValue(board, Alc_correctDacValuePolarity(&board->alc, setpoint));
    return TIVAR6010_OUT_presetAutomaticAlcBandwidth(board);
}

int TIVAR6010_OUT_presetAsyncAlcSetpoint(TIVAR6010_OUT* board, int32_t setpoint)
{
    if (hasAd5643(board))
        return -241;
    board->alc.setpoint = setpoint;
    board->alc.controlValueValid = 0;
    // There is no input register to preset on this DAC, so the new code is sent at once, although
    // the bandwidth bits set below still wait for an apply.
    if (loopClosed(board) && !board->alc.rfMute)
        AD5640_setValue(board->alcDac, static_cast<uint32_t>(Alc_correctDacValuePolarity(&board->alc, setpoint)));
    return TIVAR6010_OUT_presetAutomaticAlcBandwidth(board);
}

int TIVAR6010_OUT_presetCsyncAlcSetpoint(TIVAR6010_OUT* board, int32_t setpoint)
{
    // One of the two answers -241: the board has one DAC generation.
    TIVAR6010_OUT_presetSyncAlcSetpoint(board, setpoint);
    TIVAR6010_OUT_presetAsyncAlcSetpoint(board, setpoint);
    return 0;
}

int32_t TIVAR6010_OUT_getAlcSetpoint(TIVAR6010_OUT* board)
{
    return board->alc.setpoint;
}

// ------------------------------------------------------------ DAC

int TIVAR6010_OUT_setAlcDacValue(TIVAR6010_OUT* board, int32_t code)
{
    printd("TIVAR6010_OUT_setAlcDacValue(): %d\n", code);
    if (hasAd5643(board))
        return AD5643_setValue(&board->dacPair, 0, static_cast<uint32_t>(code));
    return AD5640_setValue(board->alcDac, static_cast<uint32_t>(code));
}

// Takes a 16-bit code on either DAC generation. The AD5643 has 14 bits, so the two lowest are
// dropped: 40001 becomes 10000. The other DAC driver receives all 16 bits.
int TIVAR6010_OUT_setAlcDacValue16(TIVAR6010_OUT* board, uint32_t code)
{
    if (hasAd5643(board))
        return AD5643_setValue(&board->dacPair, 0, code >> 2);
    return AD5640_setValue16(board->alcDac, code);
}

int TIVAR6010_OUT_setSyncAlcDacValue(TIVAR6010_OUT* board, int32_t code)
{
    // Only the AD5643 has an input register that the I/O update loads.
    if (!hasAd5643(board))
        return -241;
    printd("TIVAR6010_OUT_setSyncAlcDacValue(): %d\n", code);
    return AD5643_writeValue(&board->dacPair, 0, static_cast<uint32_t>(code));
}

int TIVAR6010_OUT_setAsyncAlcDacValue(TIVAR6010_OUT* board, int32_t code)
{
    if (hasAd5643(board))
        return -241;
    return AD5640_setValue(board->alcDac, static_cast<uint32_t>(code));
}

int32_t TIVAR6010_OUT_getAlcDacValue(TIVAR6010_OUT* board)
{
    if (hasAd5643(board))
        return static_cast<int32_t>(AD5643_getValue(&board->dacPair, 0));
    return static_cast<int32_t>(AD5640_getValue(board->alcDac));
}

// Undoes the polarity by mirroring a second time. The result matches the code given to
// TIVAR6010_OUT_setAlcDac only if the loop has not changed between open and closed since, unless
// both states share one polarity.
int32_t TIVAR6010_OUT_getAlcDac(TIVAR6010_OUT* board)
{
    return Alc_correctDacValuePolarity(&board->alc, TIVAR6010_OUT_getAlcDacValue(board));
}

// Takes a code before polarity correction, unlike TIVAR6010_OUT_setAlcDacValue, which sends its
// argument as it is. It also restarts the settling deadline, which the plain DAC writers leave
// alone.
int TIVAR6010_OUT_setAlcDac(TIVAR6010_OUT* board, int32_t code)
{
    board->alc.dacCode = code;
    TIVAR6010_OUT_setAlcDacValue(board, Alc_correctDacValuePolarity(&board->alc, code));
    TIVAR6010_OUT_updateAlcSettledTime(board);
    return 0;
}

// ------------------------------------------------------------ control value

int TIVAR6010_OUT_setAlcControlValue(TIVAR6010_OUT* board, int32_t value)
{
    // The value is remembered even when the closed loop keeps it from being written, because the
    // end of an RF mute during hold restores the DAC from this field. It is a raw DAC code, and no
    // polarity is applied on the way out.
    board->alc.controlValue = value;
    board->alc.controlValueValid = 1;
    if (isOpen(&board->alc)) {
        printd("TIVAR6010_OUT_setAlcControlValue(): %d\n", value);
        TIVAR6010_OUT_setAlcDacValue(board, value);
    } else {
        printd("TIVAR6010_OUT_setAlcControlValue(): nothing to do\n");
    }
    return 0;
}

int TIVAR6010_OUT_setAlcControlValue16(TIVAR6010_OUT* board, uint32_t value)
{
    // The stored value is on the 14-bit scale shared with the other control-value calls, while the
    // DAC gets the full 16 bits. Here hold alone decides about the write: with the loop disabled
    // but not held, the value is only stored.
    board->alc.controlValue = static_cast<int32_t>(value >> 2);
    board->alc.controlValueValid = 1;
    if (board->alc.hold)
        TIVAR6010_OUT_setAlcDacValue16(board, value);
    return 0;
}

int TIVAR6010_OUT_setCsyncAlcControlValue(TIVAR6010_OUT* board, int32_t value)
{
    board->alc.controlValue = value;
    board->alc.controlValueValid = 1;
    // On the AD5643 the value waits in the input register for the caller's I/O update. The other
    // DAC cannot wait, so the first call answers -241 there and the direct write below does the
    // work.
    if (board->alc.hold) {
        TIVAR6010_OUT_setSyncAlcDacValue(board, value);
        if (!hasAd5643(board))
            AD5640_setValue(board->alcDac, static_cast<uint32_t>(value));
    }
    return 0;
}

// Reports the level-control value in DAC counts. With the loop enabled, held or not, it comes from
// the detector; with the loop disabled the DAC code itself is the answer and the detector reading
// is dropped. This call can block, since it waits for settling first.
int32_t TIVAR6010_OUT_getAlcControlValue(TIVAR6010_OUT* board)
{
    TIVAR6010_OUT_waitSettlingTime(board);
    // This first reading is thrown away; the value used is the one from the second conversion.
    AD7940_getValue(board->detector);
    uint32_t v = AD7940_getValue(board->detector);
    // Rescales by 32964 / 32768, about 1.006, so a reading of 10000 becomes 10059. The product of
    // any 16-bit reading still fits in 32 bits.
    if (board->rev->ioupdateAfterWrites)
        v = (v * DETECTOR_SCALE) >> 15;
    if (board->alc.loopEnabled)
        return static_cast<int32_t>(v);
    return TIVAR6010_OUT_getAlcDacValue(board);
}

int32_t TIVAR6010_OUT_getAlcAdc(TIVAR6010_OUT* board)
{
    return static_cast<int32_t>(AD7940_getValue(board->detector));
}

int TIVAR6010_OUT_getAlcCondition(TIVAR6010_OUT* board)
{
    if (isOpen(&board->alc))
        return 3;
    // The limits are uneven at the edges: 99 still counts as too low and 100 as levelled, 15700 is
    // still levelled and 15701 is too high. The read waits for settling, so asking for the
    // condition of a closed loop can take time.
    const int32_t c = TIVAR6010_OUT_getAlcControlValue(board) & 0xFFFF;
    if (c <= CONDITION_LOW)
        return 1;
    if (c > CONDITION_HIGH)
        return 2;
    return 0;
}

// ------------------------------------------------------------ hold

namespace {

int holdOn(TIVAR6010_OUT* board)
{
    Alc& alc = board->alc;
    if (alc.hold)
        return 0;
    // A disabled loop is open already, so only the flag changes. The flag still matters later:
    // enabling the loop will leave it open until the hold is released.
    if (!alc.loopEnabled) {
        alc.hold = 1;
        return 0;
    }
    // Sample mode needs the loop closed, so a hold is refused here. Leaving sample mode therefore
    // has to clear its flag before it asks for the hold.
    if (alc.sampleMode)
        return -221;
    printd("%d TIVAR6010_OUT_setAlcHold(): enabling hold\n", static_cast<int>(kx_abstime_ms()));
    // The detector is read unblanked, so the held value is the real level.
    const bool wasBlanked = TIVAR6010_OUT_isBlankingActive(board);
    TIVAR6010_OUT_inactivateBlanking(board);
    // Must be read while the loop is still closed and regulating, because this value becomes the
    // fixed drive once the loop opens.
    const int32_t c = TIVAR6010_OUT_getAlcControlValue(board);
    if (wasBlanked)
        TIVAR6010_OUT_activateBlanking(board);
    SRI_clearBit(sr(board), TIVAR6010_OUT_BIT_LOOP_CLOSED);
    // Set before the control value is passed on, as TIVAR6010_OUT_setAlcControlValue writes the
    // DAC only when the loop counts as open.
    alc.hold = 1;
    TIVAR6010_OUT_syncIoupdate(board);
    TIVAR6010_OUT_setAlcControlValue(board, c);
    printd("%d TIVAR6010_OUT_setAlcHold(): hold is active\n", static_cast<int>(kx_abstime_ms()));
    return 0;
}

int holdOff(TIVAR6010_OUT* board)
{
    Alc& alc = board->alc;
    // With no hold, or with the loop disabled, there is nothing to close again. The bit, the DAC
    // and the release deadline are left alone.
    if (!alc.hold || !alc.loopEnabled) {
        alc.hold = 0;
        return 0;
    }
    if (board->externalBlankingActive) {
        TIVAR6010_OUT_syncIoupdate(board);
        SRI_setBit(sr(board), TIVAR6010_OUT_BIT_LOOP_CLOSED);
        alc.hold = 0;
        TIVAR6010_OUT_setAlcDacValue(board, alc.setpoint);
        TIVAR6010_OUT_syncIoupdate(board);
        queueDelay(HOLD_RELEASE_EXTERNAL_US);
        kx_abstime_setmin(&board->holdReleaseDeadline, holdDelayUs(board->alcHoldDelay));
        return 0;
    }
    if (!board->outputBlankingEnabled) {
        SRI_setBit(sr(board), TIVAR6010_OUT_BIT_LOOP_CLOSED);
        TIVAR6010_OUT_setAlcDacValue(board, alc.setpoint);
        TIVAR6010_OUT_syncIoupdate(board);
        alc.hold = 0;
        return 0;
    }
    // Blanked: start from zero and ramp up, so the loop closes without a spike.
    TIVAR6010_OUT_setAlcDacValue(board, 0);
    TIVAR6010_OUT_syncIoupdate(board);
    // The DAC sits at zero for 8 ms with the loop still open before the bit below closes it. The
    // wait is queued behind the DAC write, so the order holds without blocking the caller.
    queueDelay(HOLD_RELEASE_BLANKED_US);
    SRI_setBit(sr(board), TIVAR6010_OUT_BIT_LOOP_CLOSED);
    TIVAR6010_OUT_syncIoupdate(board);
    printd("%d TIVAR6010_OUT_setAlcHold(): TIVAR6010_OUT_softAlcRecovery()\n", static_cast<int>(kx_abstime_ms()));
    TIVAR6010_OUT_softAlcRecovery(board);
    printd("%d TIVAR6010_OUT_setAlcHold(): done\n", static_cast<int>(kx_abstime_ms()));
    kx_abstime_setmin(&board->holdReleaseDeadline, holdDelayUs(board->alcHoldDelay));
    alc.hold = 0;
    return 0;
}

}  // namespace

int TIVAR6010_OUT_setAlcHold(TIVAR6010_OUT* board, bool on)
{
    return on ? holdOn(board) : holdOff(board);
}

bool TIVAR6010_OUT_getAlcHold(TIVAR6010_OUT* board)
{
    return board->alc.hold != 0;
}

// Ramps the DAC up to the setpoint from 2000 counts below it, in 50-count steps with a queued
// pause of 500 us after each. Setpoint 5000 gives 3000, 3050 .. 4950 and then 5000, about 20 ms in
// all. Each step has its own I/O update, so each one reaches the output.
int TIVAR6010_OUT_softAlcRecovery(TIVAR6010_OUT* board)
{
    const int32_t s = board->alc.setpoint;
    for (int k = 0; k < SOFT_RECOVERY_STEPS; ++k) {
        int32_t v = s - SOFT_RECOVERY_START + SOFT_RECOVERY_STEP * k;
        // Skips steps that lie wholly below zero but keeps the last one before it, which is then
        // raised to 0. Setpoint 1030 would start at -970; steps are skipped down to -70, then -20
        // is written as 0, followed by 30, 80 and so on.
        if (v < -(SOFT_RECOVERY_STEP - 1))
            continue;
        if (v < 0)
            v = 0;
        TIVAR6010_OUT_setAlcDacValue(board, v);
        TIVAR6010_OUT_syncIoupdate(board);
        printd("%d TIVAR6010_OUT_softAlcRecovery(): ALC DAC %u\n", static_cast<int>(kx_abstime_ms()),
               static_cast<unsigned>(v));
        queueDelay(SOFT_RECOVERY_DWELL_US);
    }
    TIVAR6010_OUT_setAlcDacValue(board, s);
    return TIVAR6010_OUT_syncIoupdate(board);
}

// Turning the automatic choice on also releases a hold that is in force, with the full release
// sequence. Turning it off changes the flag alone.
int TIVAR6010_OUT_enableAlcHoldAuto(TIVAR6010_OUT* board)
{
    board->alc.autoHold = 1;
    return TIVAR6010_OUT_setAlcHold(board, false);
}

int TIVAR6010_OUT_disableAlcHoldAuto(TIVAR6010_OUT* board)
{
    board->alc.autoHold = 0;
    return 0;
}

bool TIVAR6010_OUT_isAlcHoldAutoEnabled(TIVAR6010_OUT* board)
{
    return board->alc.autoHold != 0;
}

const kx_time* TIVAR6010_OUT_getAlcHoldDelay(TIVAR6010_OUT* board)
{
    return &board->alcHoldDelay;
}

// Both limit getters hand out the same global variable, so the pointer is good only until the
// other one, or any other user of that global, writes it. Copy the value before the next call.
const kx_time* TIVAR6010_OUT_getAlcHoldDelayMin(TIVAR6010_OUT*)
{
    globalKxTime = 0.0;
    return &globalKxTime;
}

const kx_time* TIVAR6010_OUT_getAlcHoldDelayMax(TIVAR6010_OUT*)
{
    globalKxTime = HOLD_DELAY_MAX_S;
    return &globalKxTime;
}

int TIVAR6010_OUT_setAlcHoldDelay(TIVAR6010_OUT* board, const kx_time* delay)
{
    board->alcHoldDelay = *delay;
    return 0;
}

// ------------------------------------------------------------ sample mode

int TIVAR6010_OUT_enableAlcHoldSampleMode(TIVAR6010_OUT* board)
{
    printd("%d TIVAR6010_OUT_enableAlcHoldSampleMode()\n", static_cast<int>(kx_abstime_ms()));
    // Set first because the calls below depend on it: the AM path is switched off, and the
    // bandwidth is chosen by the sample-mode rules even when the automatic choice is off.
    board->alc.sampleMode = 1;
    TIVAR6010_OUT_updatePrewarpAndPath(board);
    TIVAR6010_OUT_setAlcHold(board, false);
    // Has to be saved before the automatic choice overwrites the field. A second enable without a
    // disable between them would save the sample-mode bandwidth instead.
    board->alc.savedBandwidth = board->alc.bandwidth;
    TIVAR6010_OUT_presetAutomaticAlcBandwidth(board);
    TIVAR6010_OUT_applyPreset(board);
    return 0;
}

int TIVAR6010_OUT_disableAlcHoldSampleMode(TIVAR6010_OUT* board)
{
    // Cleared before the hold is requested, since a closed loop in sample mode answers -221 and
    // would stay closed.
    board->alc.sampleMode = 0;
    TIVAR6010_OUT_setAlcHold(board, true);
    // Field and bits together: with the automatic choice off the bits of the
    // sample phase would otherwise stay.
    TIVAR6010_OUT_presetAlcBandwidth(board, board->alc.savedBandwidth);
    // May replace the bandwidth just restored, if the automatic choice is on or an RF mute is
    // active. Otherwise the saved one stays.
    TIVAR6010_OUT_presetAutomaticAlcBandwidth(board);
    TIVAR6010_OUT_applyPreset(board);
    // Runs last so that it sees the hold and selects the AM hold path with the hold slope.
    TIVAR6010_OUT_updatePrewarpAndPath(board);
    return 0;
}

// ------------------------------------------------------------ bandwidth

int TIVAR6010_OUT_presetAlcBandwidthHigh(TIVAR6010_OUT* board)
{
    SRI_presetClearBit(sr(board), TIVAR6010_OUT_BIT_BANDWIDTH_LOW);
    if (board->rev->midBandwidth)
        SRI_presetClearBit(sr(board), TIVAR6010_OUT_BIT_BANDWIDTH_MID);
    board->alc.bandwidth = ALC_BANDWIDTH_HIGH;
    return 0;
}

// Boards without a mid setting end up with the same bits as for high, while the bandwidth field
// still says mid. Code that tests the field for high, such as the settling time, therefore treats
// the two differently.
int TIVAR6010_OUT_presetAlcBandwidthMid(TIVAR6010_OUT* board)
{
    SRI_presetClearBit(sr(board), TIVAR6010_OUT_BIT_BANDWIDTH_LOW);
    if (board->rev->midBandwidth)
        SRI_presetSetBit(sr(board), TIVAR6010_OUT_BIT_BANDWIDTH_MID);
    board->alc.bandwidth = ALC_BANDWIDTH_MID;
    return 0;
}

int TIVAR6010_OUT_presetAlcBandwidthLow(TIVAR6010_OUT* board)
{
    SRI_presetSetBit(sr(board), TIVAR6010_OUT_BIT_BANDWIDTH_LOW);
    if (board->rev->midBandwidth)
        SRI_presetClearBit(sr(board), TIVAR6010_OUT_BIT_BANDWIDTH_MID);
    board->alc.bandwidth = ALC_BANDWIDTH_LOW;
    return 0;
}

int TIVAR6010_OUT_presetAlcBandwidth(TIVAR6010_OUT* board, uint32_t type)
{
    if (type == ALC_BANDWIDTH_MID)
        return TIVAR6010_OUT_presetAlcBandwidthMid(board);
    if (type == ALC_BANDWIDTH_LOW)
        return TIVAR6010_OUT_presetAlcBandwidthLow(board);
    return TIVAR6010_OUT_presetAlcBandwidthHigh(board);
}

int TIVAR6010_OUT_setAlcBandwidthHigh(TIVAR6010_OUT* board)
{
    // Without this the next frequency or setpoint preset would choose again and undo the manual
    // setting. RF mute and sample mode still override it.
    board->alc.autoBandwidth = 0;
    TIVAR6010_OUT_presetAlcBandwidthHigh(board);
    return TIVAR6010_OUT_applyPreset(board);
}

int TIVAR6010_OUT_setAlcBandwidthLow(TIVAR6010_OUT* board)
{
    board->alc.autoBandwidth = 0;
    TIVAR6010_OUT_presetAlcBandwidthLow(board);
    return TIVAR6010_OUT_applyPreset(board);
}

int TIVAR6010_OUT_enableAlcBandwidthAuto(TIVAR6010_OUT* board)
{
    board->alc.autoBandwidth = 1;
    TIVAR6010_OUT_presetAutomaticAlcBandwidth(board);
    return TIVAR6010_OUT_applyPreset(board);
}

int TIVAR6010_OUT_disableAlcBandwidthAuto(TIVAR6010_OUT* board)
{
    board->alc.autoBandwidth = 0;
    return 0;
}

bool TIVAR6010_OUT_isAlcBandwidthAuto(TIVAR6010_OUT* board)
{
    return board->alc.autoBandwidth != 0;
}

bool TIVAR6010_OUT_isAlcBandwidthLow(TIVAR6010_OUT* board)
{
    return board->alc.bandwidth == ALC_BANDWIDTH_LOW;
}

// Chooses in a fixed order: RF mute forces high, sample mode goes by frequency alone, and only
// then does the automatic flag count. On newer boards 30 kHz gives low and 500 kHz gives mid; at
// 800 kHz the preferred bandwidth is used with AM off, and high otherwise. It works from the
// preset frequency, so store that first, and it only presets the bits.
int TIVAR6010_OUT_presetAutomaticAlcBandwidth(TIVAR6010_OUT* board)
{
    const Alc& alc = board->alc;
    const int64_t f = board->futureFrequency.integer;
    const bool newer = board->rev->midBandwidth;
    if (alc.rfMute)
        return TIVAR6010_OUT_presetAlcBandwidthHigh(board);
    if (alc.sampleMode) {
        if (!newer)
            return f <= SAMPLE_LOW_HZ_OLD ? TIVAR6010_OUT_presetAlcBandwidthLow(board)
                                          : TIVAR6010_OUT_presetAlcBandwidthHigh(board);
        if (f <= LOW_HZ_NEW)
            return TIVAR6010_OUT_presetAlcBandwidthLow(board);
        if (f <= MID_HZ_NEW)
            return TIVAR6010_OUT_presetAlcBandwidthMid(board);
        return TIVAR6010_OUT_presetAlcBandwidthHigh(board);
    }
    if (!alc.autoBandwidth)
        return 0;
    const bool amOff = board->amState == TIVAR6010_OUT_AM_OFF;
    if (!newer) {
        // These boards honour only a low preference; a preference for mid gives high here. With AM
        // prepared or on, the preference is ignored and the frequency alone decides.
        if (f <= SAMPLE_LOW_HZ_OLD || (amOff && board->preferredBandwidth == ALC_BANDWIDTH_LOW))
            return TIVAR6010_OUT_presetAlcBandwidthLow(board);
        return TIVAR6010_OUT_presetAlcBandwidthHigh(board);
    }
    if (f <= LOW_HZ_NEW)
        return TIVAR6010_OUT_presetAlcBandwidthLow(board);
    if (f <= MID_HZ_NEW)
        return TIVAR6010_OUT_presetAlcBandwidthMid(board);
    if (amOff)
        return TIVAR6010_OUT_presetAlcBandwidth(board, board->preferredBandwidth);
    return TIVAR6010_OUT_presetAlcBandwidthHigh(board);
}

int TIVAR6010_OUT_presetPreferredAlcBandwithLow(TIVAR6010_OUT* board)
{
    board->preferredBandwidth = ALC_BANDWIDTH_LOW;
    return 0;
}

int TIVAR6010_OUT_presetPreferredAlcBandwithMid(TIVAR6010_OUT* board)
{
    board->preferredBandwidth = ALC_BANDWIDTH_MID;
    return 0;
}

int TIVAR6010_OUT_presetPreferredAlcBandwithHigh(TIVAR6010_OUT* board)
{
    board->preferredBandwidth = ALC_BANDWIDTH_HIGH;
    return 0;
}

bool TIVAR6010_OUT_isAlcBandwidthHighAllowed(TIVAR6010_OUT* board)
{
    const kx_freq limit{SAMPLE_LOW_HZ_OLD, 0};
    return kxfreqCompare(&board->futureFrequency, &limit) > 0;
}

int TIVAR6010_OUT_updateAlcSettledTime(TIVAR6010_OUT* board)
{
    // Low and mid share the long time of 80 ms; high needs 150 us. The deadline uses the bandwidth
    // field as it is now, so choose the bandwidth before calling this.
    kx_abstime_setnew(&board->alcSettledDeadline, board->alc.bandwidth == ALC_BANDWIDTH_HIGH
                                                      ? SETTLED_HIGH_BANDWIDTH_US
                                                      : SETTLED_LOW_BANDWIDTH_US);
    return 0;
}

uint32_t TIVAR6010_OUT_getQuickAlcBlankingSettlingTimeUs(TIVAR6010_OUT* board)
{
    return board->alc.bandwidth == ALC_BANDWIDTH_LOW && loopClosed(board) ? QUICK_BLANKING_SETTLING_US : 0;
}

// ------------------------------------------------------------ RF mute

int TIVAR6010_OUT_enableAlcRfMute(TIVAR6010_OUT* board)
{
    printd("TIVAR6010_OUT_enableAlcRfMute()\n");
    if (board->rev->quickBlanking) {
        // Here the mute is a shift-register bit and rfMute stays 0, so setpoint writes go on and
        // the bandwidth is not forced to high. Without the bit, the branch below drives the DAC to
        // a mute code and the flag guards that code.
        SRI_presetSetBit(sr(board), TIVAR6010_OUT_BIT_QUICK_BLANKING);
    } else {
        board->alc.rfMute = 1;
        TIVAR6010_OUT_setAlcDacValue(board, isOpen(&board->alc) ? board->alc.olMuteCode : board->alc.clMuteCode);
    }
    TIVAR6010_OUT_presetAutomaticAlcBandwidth(board);
    return TIVAR6010_OUT_applyPreset(board);
}

int TIVAR6010_OUT_disableAlcRfMute(TIVAR6010_OUT* board)
{
    printd("TIVAR6010_OUT_disableAlcRfMute()\n");
    if (board->rev->quickBlanking) {
        SRI_presetClearBit(sr(board), TIVAR6010_OUT_BIT_QUICK_BLANKING);
    } else {
        const Alc& alc = board->alc;
        // Cleared before the bandwidth is chosen again, or the choice would stay at high.
        board->alc.rfMute = 0;
        // Restores whichever value governs the present state: the off value with the loop
        // disabled, the control value during a hold, and otherwise the setpoint. A setpoint
        // changed during the mute was only stored and takes effect here.
        TIVAR6010_OUT_setAlcDacValue(board, !alc.loopEnabled ? alc.alcOffDacValue
                                            : alc.hold       ? alc.controlValue
                                                             : alc.setpoint);
    }
    TIVAR6010_OUT_presetAutomaticAlcBandwidth(board);
    return TIVAR6010_OUT_applyPreset(board);
}

int TIVAR6010_OUT_presetEnableQuickAlcBlanking(TIVAR6010_OUT* board)
{
    if (!board->rev->quickBlanking)
        return -241;
    SRI_presetSetBit(sr(board), TIVAR6010_OUT_BIT_QUICK_BLANKING);
    return 0;
}

int TIVAR6010_OUT_presetDisableQuickAlcBlanking(TIVAR6010_OUT* board)
{
    if (!board->rev->quickBlanking)
        return -241;
    SRI_presetClearBit(sr(board), TIVAR6010_OUT_BIT_QUICK_BLANKING);
    return 0;
}

// Ends the quick mute in two steps so the loop does not start at full level. With a corrected
// target of 3000, the DAC gets 2500 together with the unmute and then 3000; a target of 400 starts
// from 0. An open loop just has the bit cleared and its DAC code left alone.
int TIVAR6010_OUT_disableQuickAlcBlanking(TIVAR6010_OUT* board)
{
    if (!board->rev->quickBlanking)
        return -241;
    const bool closed = loopClosed(board);
    const int32_t target = Alc_correctDacValuePolarity(&board->alc, board->alc.setpoint);
    // Unmute from a little below the setpoint; never below code 0.
    if (closed)
        TIVAR6010_OUT_setSyncAlcDacValue(board, target > QUICK_BLANKING_UNMUTE_STEP
                                                    ? target - QUICK_BLANKING_UNMUTE_STEP
                                                    : 0);
    SRI_presetClearBit(sr(board), TIVAR6010_OUT_BIT_QUICK_BLANKING);
    TIVAR6010_OUT_applyCsyncPreset(board);
    // One update brings in both the lowered DAC code and the cleared mute bit. Updating them
    // separately could unmute at the old code.
    Device_ioupdate();
    if (closed) {
        // In low bandwidth the loop gets 9 ms at the reduced code before the final step; in the
        // other bandwidths the second write follows without a pause.
        if (board->alc.bandwidth == ALC_BANDWIDTH_LOW)
            queueDelay(QUICK_BLANKING_LOW_BANDWIDTH_US);
        TIVAR6010_OUT_setSyncAlcDacValue(board, target);
        Device_ioupdate();
    }
    return 0;
}

// ------------------------------------------------------------ blanking

namespace {

// Both bits are preset first and applied together, then confirmed by the I/O update.
// TIVAR6010_OUT_isBlankingActive reads only one of them, so the two must always be given the same
// value.
int setBlankingBits(TIVAR6010_OUT* board, bool on)
{
    if (!board->rev->blanking)
        return -241;
    SRI_presetBitValue(sr(board), TIVAR6010_OUT_BIT_BLANKING_B, on);
    SRI_presetBitValue(sr(board), TIVAR6010_OUT_BIT_BLANKING_A, on);
    SRI_applyPreset(sr(board));
    return TIVAR6010_OUT_syncIoupdate(board);
}

}  // namespace

int TIVAR6010_OUT_activateBlanking(TIVAR6010_OUT* board)
{
    return setBlankingBits(board, true);
}

int TIVAR6010_OUT_inactivateBlanking(TIVAR6010_OUT* board)
{
    return setBlankingBits(board, false);
}

bool TIVAR6010_OUT_isBlankingActive(TIVAR6010_OUT* board)
{
    return board->rev->blanking && SRI_getBit(sr(board), TIVAR6010_OUT_BIT_BLANKING_B) != 0;
}

int TIVAR6010_OUT_enableOutputBlanking(TIVAR6010_OUT* board)
{
    board->outputBlankingEnabled = 1;
    return 0;
}

int TIVAR6010_OUT_disableOutputBlanking(TIVAR6010_OUT* board)
{
    board->outputBlankingEnabled = 0;
    return 0;
}

bool TIVAR6010_OUT_isOutputBlankingEnabled(TIVAR6010_OUT* board)
{
    return board->outputBlankingEnabled != 0;
}

// Records the state only. Its effect comes when a hold is released, where it selects the branch
// with the 40 ms queued pause ahead of the check for output blanking.
int TIVAR6010_OUT_activateExternalBlanking(TIVAR6010_OUT* board)
{
    board->externalBlankingActive = 1;
    return 0;
}

int TIVAR6010_OUT_inactivateExternalBlanking(TIVAR6010_OUT* board)
{
    board->externalBlankingActive = 0;
    return 0;
}

bool TIVAR6010_OUT_isExternalBlankingActive(TIVAR6010_OUT* board)
{
    return board->externalBlankingActive != 0;
}

// ------------------------------------------------------------ detector attenuator, VVA

int TIVAR6010_OUT_presetEnablePdAttenuator(TIVAR6010_OUT* board)
{
    // The bit has inverse sense: cleared means the attenuator is in. The getter below tests for 0
    // for the same reason.
    SRI_presetClearBit(sr(board), TIVAR6010_OUT_BIT_PD_ATTENUATOR_OFF);
    return 0;
}

int TIVAR6010_OUT_presetDisablePdAttenuator(TIVAR6010_OUT* board)
{
    SRI_presetSetBit(sr(board), TIVAR6010_OUT_BIT_PD_ATTENUATOR_OFF);
    return 0;
}

bool TIVAR6010_OUT_isPdAttenuatorEnabled(TIVAR6010_OUT* board)
{
    return SRI_getBit(sr(board), TIVAR6010_OUT_BIT_PD_ATTENUATOR_OFF) == 0;
}

int TIVAR6010_OUT_setVvaLimit(TIVAR6010_OUT* board, uint32_t code)
{
    // The limit sits on the second channel of the same DAC as the ALC code; boards without it read
    // back 0.
    if (!board->rev->vvaLimit)
        return -241;
    return AD5643_setValue(&board->dacPair, 1, code);
}

uint32_t TIVAR6010_OUT_getVvaLimit(TIVAR6010_OUT* board)
{
    if (!board->rev->vvaLimit)
        return 0;
    return AD5643_getValue(&board->dacPair, 1);
}

// ------------------------------------------------------------ AM

uint32_t TIVAR6010_OUT_amDacCode(uint32_t fullScale, double ratio)
{
    const uint32_t top = fullScale - 1;
    const double x = static_cast<double>(static_cast<float>(top) * static_cast<float>(ratio)) + 0.5;
    if (!(x >= 0.0))  // negative or NaN
        return 0;
    if (x >= static_cast<double>(top))
        return top;
    return static_cast<uint32_t>(x);
}

int TIVAR6010_OUT_setAmSensitivity(TIVAR6010_OUT* board, float sensitivity)
{
    // Kept so that the code can be worked out again when the path constant changes. The code is
    // the ratio of the two: sensitivity 1.75 with constant 3.5 gives half scale.
    board->amSensitivity = sensitivity;
    const uint32_t code =
        TIVAR6010_OUT_amDacCode(board->depthFullScale, static_cast<double>(sensitivity) / board->depthPathConstant);
    AD5432_setValue(board->depthDac, code);
    return 0;
}

float TIVAR6010_OUT_getAmSensitivity(TIVAR6010_OUT* board)
{
    return board->amSensitivity;
}

// The slope divides here, so a steeper slope gives a smaller code. The slope is in DAC counts, as
// stored by TIVAR6010_OUT_setAlcSlope.
int TIVAR6010_OUT_setAmPrewarpSlope(TIVAR6010_OUT* board, float slope)
{
    const uint32_t code =
        TIVAR6010_OUT_amDacCode(board->prewarpFullScale, board->prewarpPathConstant / static_cast<double>(slope));
    AD5432_setValue(board->prewarpDac, code);
    return 0;
}

int TIVAR6010_OUT_setAlcSlope(TIVAR6010_OUT* board, float slope)
{
    // Converts from volts to DAC counts: a slope of 0.5 with a full scale of 16384 codes over 5 V
    // is stored as 1638.4.
    board->alc.slope = slope * static_cast<float>(board->alc.dacFullScale) /
                       static_cast<float>(board->alc.fullScaleVolts);
    if (board->amState != TIVAR6010_OUT_AM_OFF)
        TIVAR6010_OUT_setAmPrewarpSlope(board, board->alc.slope);
    return 0;
}

int TIVAR6010_OUT_setAmDepthPathConstant(TIVAR6010_OUT* board, double constant)
{
    board->depthPathConstant = constant;
    return TIVAR6010_OUT_setAmSensitivity(board, board->amSensitivity);
}

int TIVAR6010_OUT_setAmPrewarpPathConstant(TIVAR6010_OUT* board, double constant)
{
    board->prewarpPathConstant = constant;
    return TIVAR6010_OUT_updatePrewarpAndPath(board);
}

int TIVAR6010_OUT_setAmPath(TIVAR6010_OUT* board, uint32_t path)
{
    board->amPath = path;
    // A path above 2 is stored but leaves both bits as they were. Paths 1 and 2 each set one bit
    // and clear the other, and 0 clears both.
    if (path <= 2) {
        SRI_presetBitValue(sr(board), TIVAR6010_OUT_BIT_AM_PATH_NORMAL, path == 1);
        SRI_applyPreset(sr(board));
        SRI_presetBitValue(sr(board), TIVAR6010_OUT_BIT_AM_PATH_HOLD, path == 2);
        SRI_applyPreset(sr(board));
    }
    return TIVAR6010_OUT_syncIoupdate(board);
}

uint32_t TIVAR6010_OUT_getAmPath(TIVAR6010_OUT* board)
{
    return board->amPath;
}

int TIVAR6010_OUT_setAmHighpass(TIVAR6010_OUT* board, bool on)
{
    if (on)
        SRI_clearBit(sr(board), TIVAR6010_OUT_BIT_AM_HIGHPASS_OFF);
    else
        SRI_setBit(sr(board), TIVAR6010_OUT_BIT_AM_HIGHPASS_OFF);
    return TIVAR6010_OUT_syncIoupdate(board);
}

bool TIVAR6010_OUT_getAmHighpass(TIVAR6010_OUT* board)
{
    return SRI_getBit(sr(board), TIVAR6010_OUT_BIT_AM_HIGHPASS_OFF) == 0;
}

// Brings the prewarp DAC and the path switch in line with the AM state, hold and sample mode. Call
// it after any of these changes. The DAC is loaded before the path is switched, so the signal does
// not pass with the slope of the previous state.
int TIVAR6010_OUT_updatePrewarpAndPath(TIVAR6010_OUT* board)
{
    const bool on = board->amState == TIVAR6010_OUT_AM_ON;
    if (board->amState == TIVAR6010_OUT_AM_OFF || board->alc.sampleMode)
        return TIVAR6010_OUT_setAmPath(board, 0);
    if (board->alc.hold) {
        TIVAR6010_OUT_setAmPrewarpSlope(board, board->alc.holdSlope);
        // In the prepared state the prewarp DAC is already loaded but the path stays off, so
        // switching AM on later has its slope in place.
        return TIVAR6010_OUT_setAmPath(board, on ? 2 : 0);
    }
    TIVAR6010_OUT_setAmPrewarpSlope(board, board->alc.slope);
    return TIVAR6010_OUT_setAmPath(board, on ? 1 : 0);
}

int TIVAR6010_OUT_updateAm(TIVAR6010_OUT* board)
{
    return TIVAR6010_OUT_updatePrewarpAndPath(board);
}

int TIVAR6010_OUT_setAmState(TIVAR6010_OUT* board, uint32_t state)
{
    // Stored before the calibration is applied, because that step also sets the path and must see
    // the new state. The final call is still needed when no calibration was pending.
    board->amState = state;
    TIVAR6010_OUT_updateAmCalibration(board);
    return TIVAR6010_OUT_updatePrewarpAndPath(board);
}

uint32_t TIVAR6010_OUT_getAmState(TIVAR6010_OUT* board)
{
    return board->amState;
}

int TIVAR6010_OUT_setAmCalibration(TIVAR6010_OUT* board, CalibrationAm* calibration)
{
    board->pendingAmCalibration = calibration;
    // The check relies on currentPath, so the path must be set before the calibration is handed
    // over. The replacement values no longer match the defaults, so passing the same record again
    // changes nothing more.
    if (calibration && board->rev->ifAmDefaultOverride && board->currentPath == TIVAR6010_OUT_PATH_IF &&
        calibration->depth == IF_AM_DEFAULT_DEPTH && calibration->alc == IF_AM_DEFAULT_ALC) {
        printd("TIVAR6010_OUT_setAmCalibration(): override default IF AM cal data for _1J\n");
        printd("    default: depth %d, prewarp %d\n", calibration->depth, calibration->alc);
        calibration->depth = IF_AM_1J_DEPTH;
        calibration->alc = IF_AM_1J_ALC;
        printd("    override: depth %d, prewarp %d\n", calibration->depth, calibration->alc);
    }
    // With AM off only the pointer is kept, so the record has to stay valid until AM is next given
    // a state. A null pointer drops whatever was waiting.
    if (board->amState != TIVAR6010_OUT_AM_OFF)
        return TIVAR6010_OUT_updateAmCalibration(board);
    return 0;
}

int TIVAR6010_OUT_updateAmCalibration(TIVAR6010_OUT* board)
{
    const CalibrationAm* calibration = board->pendingAmCalibration;
    // A depth of 0 marks a record without usable data; the earlier constants then stay in force.
    // The check also keeps the sensitivity from being divided by zero.
    if (calibration && calibration->depth != 0) {
        // The record holds thousandths: depth 3020 becomes 3.02 and alc 8500 becomes 8.5.
        board->depthPathConstant = calibration->depth / 1000.0;
        TIVAR6010_OUT_setAmSensitivity(board, board->amSensitivity);
        board->prewarpPathConstant = calibration->alc / 1000.0;
        TIVAR6010_OUT_updatePrewarpAndPath(board);
    }
    // Each calibration is applied once. The constants are now in the board record, so the pointer
    // is dropped and the caller's record is no longer needed.
    board->pendingAmCalibration = nullptr;
    return 0;
}
