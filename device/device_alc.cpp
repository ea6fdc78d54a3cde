// ALC controls of the TIVAR x010 model: the loop on and off, its hold (by hand or
// chosen automatically for AM in the IF path and for short pulses), the sample
// mode that closes a held loop while a setting changes, the preferred loop
// bandwidth, raw access to the loop's values, and the notifications of the pulse
// module. The loop itself is the output board's.
#include <cstdint>

#include "core/kxdebug.h"
#include "device/device.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "device/device_model.h"
#include "hw/kxspi.h"
#include "hw/tivar6010_out.h"

namespace {

// Does nothing when no pulse module has filled the slot, so callers can bracket a step with
// pausePulm and resumePulm without checking first.
void pausePulm(Device* d)
{
    if (kx_isInstalled(Device_pausePulm))
        Device_pausePulm(d);
}

void resumePulm(Device* d)
{
    if (kx_isInstalled(Device_resumePulm))
        Device_resumePulm(d);
}

// Without the sweep module nothing can sweep.
bool frequencyModeFixed(Device* d)
{
    return !kx_isInstalled(Device_isFrequencyModeFixed) || Device_isFrequencyModeFixed(d);
}

// Same rule as for the frequency: an empty slot counts as a fixed level, so the test fails only
// when an installed sweep module reports otherwise.
bool powerModeFixed(Device* d)
{
    return !kx_isInstalled(Device_isPowerModeFixed) || Device_isPowerModeFixed(d);
}

// Pulses shorter than the board's track-and-hold can follow need the loop held;
// so do external pulses, whose width is unknown, and boards without the minimum.
bool pulsesNeedHold(Device* d)
{
    double minimum = 0.0;
    // Each lookup that fails answers true: no minimum from the board, no internal source and no
    // width all lead to a held loop.
    if (TIVAR6010_OUT_getMinimumTshPulsewidth(d->outputBoard, &minimum) != 0)
        return true;
    if (!kx_isInstalled(Device_isPulmSourceInternal) || !Device_isPulmSourceInternal(d))
        return true;
    const kx_time* width = kx_isInstalled(Device_getPulmInternalPulseWidth) ? Device_getPulmInternalPulseWidth(d)
                                                                             : nullptr;
    // The comparison is strict, so a pulse exactly as long as the minimum leaves the loop closed.
    return width == nullptr || *width < minimum;
}

// ---------------------------------------------------------------- loop

int alcEnable(Device* d)
{
    TIVAR6010_OUT_enableAlc(d->outputBoard);
    // The stored power is set again because the level setting depends on whether the loop runs;
    // alcSetMargin below, for one, takes the margin off only with the loop on. The result returned
    // is that of the level setting, not of the board's switch.
    return Device_setPower(d, &d->power);
}

int alcDisable(Device* d)
{
    TIVAR6010_OUT_disableAlc(d->outputBoard);
    // Without the loop the same requested power has to be reached by other settings, so the level
    // is worked out once more after the switch.
    return Device_setPower(d, &d->power);
}

bool alcIsEnabled(Device* d)
{
    return TIVAR6010_OUT_isAlcEnabled(d->outputBoard);
}

int alcSetControllerInternal(Device* d) { return TIVAR6010_OUT_setAlcControllerInternal(d->outputBoard); }
bool alcIsControllerInternal(Device* d) { return TIVAR6010_OUT_isAlcControllerInternal(d->outputBoard); }
int alcSetControllerExternal(Device* d) { return TIVAR6010_OUT_setAlcControllerExternal(d->outputBoard); }
bool alcIsControllerExternal(Device* d) { return TIVAR6010_OUT_isAlcControllerExternal(d->outputBoard); }

// ---------------------------------------------------------------- hold

// A hold by hand overrides the automatic choice.
int alcSetHold(Device* d, bool on)
{
    const int rc = TIVAR6010_OUT_setAlcHold(d->outputBoard, on);
    // If the board refuses the hold, the automatic choice stays as it was, so a failed request
    // does not leave the loop without either control.
    if (rc != 0)
        return rc;
    TIVAR6010_OUT_disableAlcHoldAuto(d->outputBoard);
    return 0;
}

int alcEnableHold(Device* d) { return alcSetHold(d, true); }
int alcDisableHold(Device* d) { return alcSetHold(d, false); }
// Reports the board's present hold, whether it was set by hand or by updateAlcHold.
bool alcIsHoldEnabled(Device* d) { return TIVAR6010_OUT_getAlcHold(d->outputBoard); }
// Passes the switch on without calling updateAlcHold, so the hold is decided again only at that
// function's next call.
int alcEnableHoldAuto(Device* d) { return TIVAR6010_OUT_enableAlcHoldAuto(d->outputBoard); }
int alcDisableHoldAuto(Device* d) { return TIVAR6010_OUT_disableAlcHoldAuto(d->outputBoard); }
bool alcIsHoldAutoEnabled(Device* d) { return TIVAR6010_OUT_isAlcHoldAutoEnabled(d->outputBoard); }

const kx_time* alcGetHoldDelay(Device* d) { return TIVAR6010_OUT_getAlcHoldDelay(d->outputBoard); }
const kx_time* alcGetHoldDelayMin(Device* d) { return TIVAR6010_OUT_getAlcHoldDelayMin(d->outputBoard); }
const kx_time* alcGetHoldDelayMax(Device* d) { return TIVAR6010_OUT_getAlcHoldDelayMax(d->outputBoard); }
int alcSetHoldDelay(Device* d, const kx_time* delay) { return TIVAR6010_OUT_setAlcHoldDelay(d->outputBoard, delay); }

// Sample mode: a held loop would keep a stale control value through a frequency or
// level change, so the outermost request closes it with the RF blanked. It runs
// inside the setting's capture: the break sends what is pending, and the sample
// mode's own writes go out at once.
int alcEnableHoldSampleMode(Device* d)
{
    // Counted before the test, so that a depth of 1 marks the outermost request. Two nested pairs
    // run 1, 2, 1, 0: the loop is closed at the first enable and held again at the last disable.
    // If the conditions fail at depth 1, the inner requests do not close the loop either.
    d->sampleModeDepth += 1;
    if (Device_isAlcEnabled(d) && Device_isAlcHoldEnabled(d) && !d->presetDefine && !d->alcControlPending &&
        d->sampleModeDepth == 1) {
        kxspi_breakCapture();
        d->sampleModeActive = 1;
        // The output is blanked before the pulses are paused and the loop is closed, so that
        // neither step shows at the output.
        TIVAR6010_OUT_activateBlanking(d->outputBoard);
        pausePulm(d);
        TIVAR6010_OUT_enableAlcHoldSampleMode(d->outputBoard);
    }
    return 0;
}

int alcDisableHoldSampleMode(Device* d)
{
    // Tests the flag kept by the enable rather than its conditions, because the hold or the
    // pending state may have changed in between. Only what was really switched on is undone.
    if (d->sampleModeDepth == 1 && d->sampleModeActive) {
        // The steps of the enable in reverse: the loop is held again and the pulses are back
        // before the blanking is lifted, and the capture resumes last, so these writes also go out
        // directly.
        TIVAR6010_OUT_disableAlcHoldSampleMode(d->outputBoard);
        resumePulm(d);
        TIVAR6010_OUT_inactivateBlanking(d->outputBoard);
        d->sampleModeActive = 0;
        kxspi_resumeCapture();
    }
    // Keeps an unmatched disable from taking the count below 0. From -1 the next enable would
    // reach 0 instead of 1 and would not close the loop.
    if (d->sampleModeDepth > 0)
        d->sampleModeDepth -= 1;
    return 0;
}

// ---------------------------------------------------------------- bandwidth

int alcSetBandwidthHigh(Device* d) { return TIVAR6010_OUT_setAlcBandwidthHigh(d->outputBoard); }
int alcSetBandwidthLow(Device* d) { return TIVAR6010_OUT_setAlcBandwidthLow(d->outputBoard); }
bool alcIsBandwidthLow(Device* d) { return TIVAR6010_OUT_isAlcBandwidthLow(d->outputBoard); }
bool alcIsBandwidthAuto(Device* d) { return TIVAR6010_OUT_isAlcBandwidthAuto(d->outputBoard); }

int alcEnableBandwidthAuto(Device* d)
{
    TIVAR6010_OUT_enableAlcBandwidthAuto(d->outputBoard);
    return 0;
}

int alcDisableBandwidthAuto(Device* d)
{
    TIVAR6010_OUT_disableAlcBandwidthAuto(d->outputBoard);
    return 0;
}

// ---------------------------------------------------------------- raw values

// The level algorithm keeps its own applied setpoint: the next level setting
// compares against what it wrote last.
int alcSetSetpoint(Device* d, uint32_t code)
{
    TIVAR6010_OUT_presetCsyncAlcSetpoint(d->outputBoard, static_cast<int32_t>(code));
    TIVAR6010_OUT_applyPreset(d->outputBoard);
    return 0;
}

uint32_t alcGetSetpoint(Device* d) { return static_cast<uint32_t>(TIVAR6010_OUT_getAlcSetpoint(d->outputBoard)); }

int alcSetDac(Device* d, uint32_t code)
{
    TIVAR6010_OUT_setAlcDac(d->outputBoard, static_cast<int32_t>(code));
    return 0;
}

uint32_t alcGetDac(Device* d) { return static_cast<uint32_t>(TIVAR6010_OUT_getAlcDac(d->outputBoard)); }
uint32_t alcGetAdc(Device* d) { return static_cast<uint32_t>(TIVAR6010_OUT_getAlcAdc(d->outputBoard)); }

uint32_t alcGetControlValue(Device* d)
{
    return static_cast<uint32_t>(TIVAR6010_OUT_getAlcControlValue(d->outputBoard));
}

// While a sweep point is being defined the value waits for the point's level setting.
int alcSetControlValue(Device* d, uint32_t value)
{
    d->requestedAlcControlValue = value;
    // The pending flag also keeps alcEnableHoldSampleMode from closing the loop while a control
    // value is waiting. The requested value is recorded in both cases.
    if (d->presetDefine)
        d->alcControlPending = 1;
    else
        TIVAR6010_OUT_setAlcControlValue(d->outputBoard, static_cast<int32_t>(value));
    return 0;
}

int alcEnableAttenuator(Device* d)
{
    TIVAR6010_OUT_presetEnablePdAttenuator(d->outputBoard);
    TIVAR6010_OUT_applyPreset(d->outputBoard);
    return 0;
}

int alcDisableAttenuator(Device* d)
{
    TIVAR6010_OUT_presetDisablePdAttenuator(d->outputBoard);
    TIVAR6010_OUT_applyPreset(d->outputBoard);
    return 0;
}

bool alcIsAttenuatorEnabled(Device* d) { return TIVAR6010_OUT_isPdAttenuatorEnabled(d->outputBoard); }

uint32_t alcGetMargin(Device* d) { return d->alcMargin; }

// Takes the margin off the calibrated step attenuation now; the next level setting
// reads the margin from the calibration again.
int alcSetMargin(Device* d, uint32_t margin)
{
    d->alcMargin = margin;
    uint32_t step = d->calibratedStepAttenuation;
    // The margin counts only with the loop on; otherwise the calibrated attenuation is written
    // unchanged. A calibrated 20 with margin 6 gives 14, and a margin of 25 gives 0, where the
    // unsigned subtraction would wrap to a huge value. The calibrated value itself is not altered,
    // so a later margin of 4 gives 16, not 10.
    if (TIVAR6010_OUT_isAlcEnabled(d->outputBoard))
        step = margin >= step ? 0 : step - margin;
    TIVAR6010_OUT_setTotalStepAttenuation(d->outputBoard, step);
    printd("Cal step att %d, margin %d, setting step att %d\n", d->calibratedStepAttenuation, margin, step);
    return 0;
}

// ---------------------------------------------------------------- pulse notifications

int alcEnablePulmNotification(Device* d)
{
    // Set first, because both update functions read the flag. The bandwidth is applied before
    // updateAlcHold may hold the loop; switching off goes the other way round.
    d->pulseModulationOn = 1;
    updatePreferredAlcBandwidthSelection(d);
    TIVAR6010_OUT_presetAutomaticAlcBandwidth(d->outputBoard);
    TIVAR6010_OUT_applyPreset(d->outputBoard);
    return updateAlcHold(d);
}

int alcDisablePulmNotification(Device* d)
{
    // Has to be cleared before the updates: with the flag still set, the hold would be judged by
    // the pulses again and the bandwidth could not fall back to low.
    d->pulseModulationOn = 0;
    updateAlcHold(d);
    updatePreferredAlcBandwidthSelection(d);
    TIVAR6010_OUT_presetAutomaticAlcBandwidth(d->outputBoard);
    TIVAR6010_OUT_applyPreset(d->outputBoard);
    return 0;
}

// Leaves pulseModulationOn alone and only decides again, since pulsesNeedHold reads the pulse
// source and width afresh at each call.
int alcPulmNotification(Device* d)
{
    printd("pulmNotification()\n");
    updateAlcHold(d);
    updatePreferredAlcBandwidthSelection(d);
    TIVAR6010_OUT_presetAutomaticAlcBandwidth(d->outputBoard);
    TIVAR6010_OUT_applyPreset(d->outputBoard);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- shared steps

int updateAlcHold(Device* d)
{
    // With the loop off or the hold set by hand there is nothing to choose. This is not an error,
    // so callers get 0.
    if (!Device_isAlcEnabled(d) || !Device_isAlcHoldAutoEnabled(d)) {
        printd("updateAlcHold(): can not override hold setting\n");
        return 0;
    }
    // False unless a case below applies, which also releases an earlier automatic hold. AM in the
    // IF path holds the loop even during a sweep, while pulses count only with frequency and level
    // both fixed: a pulse that is too short holds the loop at a fixed frequency but not in a
    // frequency sweep.
    bool hold = false;
    if (TIVAR6010_OUT_freqInIfPath(d->outputBoard, &d->frequency) && d->amActive)
        hold = true;
    else if (frequencyModeFixed(d) && powerModeFixed(d) && d->pulseModulationOn)
        hold = pulsesNeedHold(d);
    // An unchanged choice ends here, so repeated calls do not interrupt the pulses.
    if (TIVAR6010_OUT_getAlcHold(d->outputBoard) == hold)
        return 0;
    pausePulm(d);
    // Calls the board directly, because alcSetHold would switch the automatic choice off. The
    // pulses are paused around the change.
    TIVAR6010_OUT_setAlcHold(d->outputBoard, hold);
    resumePulm(d);
    return 0;
}

int updatePreferredAlcBandwidthSelection(Device* d)
{
    // Only presets the preference; the caller has to follow with TIVAR6010_OUT_applyPreset, as the
    // pulse notifications do. The choice depends on the present frequency and sweep state, so it
    // must be made again when they change.
    TIVAR6010_OUT* board = d->outputBoard;
    const bool sweeping = (kx_isInstalled(Device_isFrequencyModeFixed) && !Device_isFrequencyModeFixed(d)) ||
                          (kx_isInstalled(Device_isPowerModeFixed) && !Device_isPowerModeFixed(d));
    const bool ilsVor = kx_isInstalled(Device_isIlsVorModEnabled) && Device_isIlsVorModEnabled(d);
    // The order of the cases matters: a sweep or ILS/VOR takes the high bandwidth even where
    // pulses in the IF path would otherwise get the middle one. Without any of these, low is
    // preferred.
    if (sweeping || ilsVor)
        TIVAR6010_OUT_presetPreferredAlcBandwithHigh(board);
    else if (d->pulseModulationOn && TIVAR6010_OUT_freqInIfPath(board, &d->frequency))
        TIVAR6010_OUT_presetPreferredAlcBandwithMid(board);
    else if (d->pulseModulationOn)
        TIVAR6010_OUT_presetPreferredAlcBandwithHigh(board);
    else
        TIVAR6010_OUT_presetPreferredAlcBandwithLow(board);
    return 0;
}

// Must run before updateAlcHold or the sample mode is used, because they call the Device_isAlc...
// slots without checking that they are filled.
void deviceAlc_register(void)
{
    Device_setAlcBandwidthLow = alcSetBandwidthLow;
    Device_setAlcBandwidthHigh = alcSetBandwidthHigh;
    Device_isAlcBandwidthLow = alcIsBandwidthLow;
    Device_isAlcBandwidthAuto = alcIsBandwidthAuto;
    Device_disableAlcBandwidthAuto = alcDisableBandwidthAuto;
    Device_enableAlcBandwidthAuto = alcEnableBandwidthAuto;
    Device_enableAlc = alcEnable;
    Device_disableAlc = alcDisable;
    Device_isAlcEnabled = alcIsEnabled;
    Device_isAlcControllerInternal = alcIsControllerInternal;
    Device_setAlcControllerInternal = alcSetControllerInternal;
    Device_isAlcControllerExternal = alcIsControllerExternal;
    Device_setAlcControllerExternal = alcSetControllerExternal;
    Device_enableAlcHoldAuto = alcEnableHoldAuto;
    Device_disableAlcHoldAuto = alcDisableHoldAuto;
    Device_isAlcHoldAutoEnabled = alcIsHoldAutoEnabled;
    Device_enableAlcHold = alcEnableHold;
    Device_disableAlcHold = alcDisableHold;
    Device_isAlcHoldEnabled = alcIsHoldEnabled;
    Device_enableAlcHoldSampleMode = alcEnableHoldSampleMode;
    Device_disableAlcHoldSampleMode = alcDisableHoldSampleMode;
    Device_getAlcHoldDelay = alcGetHoldDelay;
    Device_getAlcHoldDelayMin = alcGetHoldDelayMin;
    Device_getAlcHoldDelayMax = alcGetHoldDelayMax;
    Device_setAlcHoldDelay = alcSetHoldDelay;
    Device_setAlcSetpoint = alcSetSetpoint;
    Device_getAlcSetpoint = alcGetSetpoint;
    Device_setAlcDac = alcSetDac;
    Device_getAlcDac = alcGetDac;
    Device_getAlcAdc = alcGetAdc;
    Device_getAlcControlValue = alcGetControlValue;
    Device_setAlcControlValue = alcSetControlValue;
    Device_enableAlcAttenuator = alcEnableAttenuator;
    Device_disableAlcAttenuator = alcDisableAttenuator;
    Device_isAlcAttenuatorEnabled = alcIsAttenuatorEnabled;
    Device_getAlcMargin = alcGetMargin;
    Device_setAlcMargin = alcSetMargin;
}

// Kept apart from deviceAlc_register, which leaves these three slots untouched, so the
// notifications need this call of their own.
void deviceAlc_registerPulmNotifications(void)
{
    Device_enablePulmNotification = alcEnablePulmNotification;
    Device_disablePulmNotification = alcDisablePulmNotification;
    Device_pulmNotification = alcPulmNotification;
}
