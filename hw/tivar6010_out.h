// Output board driver: filter paths, IF path with its divider and attenuator, the
// two RF step attenuators, the ALC loop (setpoint and control-value DACs, detector,
// hold, sample mode, bandwidth, RF mute, blanking) and the AM DACs.
//
// Promises:
// - Operations named preset only change shadows; apply, set, enable and disable
//   write. On boards with an I/O-update line every writing operation ends with the
//   I/O update, except the Csync and preset forms, which leave it to the caller.
// - The loop is closed exactly when it is enabled and not on hold.
// - Waits happen only in TIVAR6010_OUT_waitSettlingTime (the control-value read
//   calls it); every other pause is queued into the I/O stream, never slept.
// - Features a revision lacks answer -241 and write nothing.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"
#include "hw/ad5432.h"
#include "hw/ad5640.h"
#include "hw/ad5643.h"
#include "hw/ad5932.h"
#include "hw/ad7940.h"
#include "hw/dat31.h"
#include "hw/hmc624.h"
#include "hw/sri.h"
#include "hw/tivar6010_out_regs.h"
#include "platform/kx_rt.h"

struct CalibrationAm;

// ALC loop state.
struct Alc {
    int32_t setpoint;           // closed-loop DAC code before the polarity correction
    int32_t alcOffDacValue;     // restored after an RF mute with the loop disabled
    int32_t controlValue;       // open-loop DAC code
    int32_t controlValueValid;  // 1 after a control value, 0 after a setpoint
    int32_t dacCode;            // last TIVAR6010_OUT_setAlcDac code (stored only)
    uint32_t dacFullScale;
    uint32_t fullScaleVolts;
    int32_t loopEnabled;
    int32_t hold;
    uint8_t autoHold;
    uint32_t bandwidth;         // 0 high, 1 mid, 2 low
    uint32_t savedBandwidth;    // bandwidth before sample mode
    uint8_t autoBandwidth;
    int32_t clDacPolarity;      // non-zero: mirrored
    int32_t olDacPolarity;
    int32_t clAdcPolarity;
    int32_t olAdcPolarity;
    float slope;                // DAC counts, for the prewarp
    float holdSlope;            // prewarp slope while on hold
    uint8_t sampleMode;
    uint8_t rfMute;             // muted by driving the DAC (boards without bit 19)
    int32_t olMuteCode;
    int32_t clMuteCode;
};

inline constexpr uint32_t ALC_BANDWIDTH_HIGH = 0;
inline constexpr uint32_t ALC_BANDWIDTH_MID = 1;
inline constexpr uint32_t ALC_BANDWIDTH_LOW = 2;

void Alc_init(Alc* alc, uint32_t dacFullScale);
void Alc_setClDacPolarity(Alc* alc, int32_t mirrored);
void Alc_setOlDacPolarity(Alc* alc, int32_t mirrored);
void Alc_setClAdcPolarity(Alc* alc, int32_t mirrored);
void Alc_setOlAdcPolarity(Alc* alc, int32_t mirrored);
// The polarity in force is the open-loop one while the loop is disabled or held.
int32_t Alc_correctDacValuePolarity(const Alc* alc, int32_t value);
int32_t Alc_correctDacValuePolarity16(const Alc* alc, int32_t value);
int32_t Alc_correctAdcValuePolarity(const Alc* alc, int32_t value);

inline constexpr uint32_t TIVAR6010_OUT_AM_OFF = 0;
inline constexpr uint32_t TIVAR6010_OUT_AM_ON = 1;
inline constexpr uint32_t TIVAR6010_OUT_AM_PREPARED = 2;

struct TIVAR6010_OUT {
    uint32_t revisionCode;   // 1..5
    uint32_t optionFlags;    // TIVAR6010_OUT_OPTION_16BIT_ALC_DAC
    SRI* shiftRegister;
    HMC624* hmc624In;
    HMC624* hmc624Out;
    AD5932* divider;
    AD5640* alcDac;          // boards without the AD5643
    AD7940* detector;
    AD5432* prewarpDac;
    AD5432* depthDac;
    DAT31* ifAttenuator;
    AD5643 dacPair;          // channel 0 ALC DAC, channel 1 VVA limit
    int32_t currentPath;     // 0 IF, 1..20 RF, -1 RF not yet chosen
    int32_t previousPath;
    uint32_t totalStepAttenuation;
    kx_freq futureFrequency;
    uint32_t preferredBandwidth;
    Alc alc;
    float amSensitivity;
    uint32_t depthFullScale;
    double depthPathConstant;
    uint32_t prewarpFullScale;
    double prewarpPathConstant;
    uint32_t amPath;         // 0 off, 1 normal, 2 hold
    uint32_t amState;        // TIVAR6010_OUT_AM_*
    CalibrationAm* pendingAmCalibration;
    RTIME alcSettledDeadline;
    RTIME holdReleaseDeadline;
    RTIME pathSettlingDeadline;
    uint8_t outputBlankingEnabled;
    uint8_t externalBlankingActive;
    uint8_t alcControllerExternal;
    uint32_t ifMultiplier;
    double alcHoldDelay;     // seconds
    const TIVAR6010_OUT_Revision* rev;
    uint32_t spiBase;
};

extern TIVAR6010_OUT tivar6010_out_instance;

// ------------------------------------------------------------ record, paths, attenuators

int TIVAR6010_OUT_init(TIVAR6010_OUT* board, uint32_t revisionWord, uint32_t spiBase);
int TIVAR6010_OUT_setDefaultValues(TIVAR6010_OUT* board);
bool TIVAR6010_OUT_freqInIfPath(TIVAR6010_OUT* board, const kx_freq* f);
bool TIVAR6010_OUT_presetOrSetOutFreq_willSetAsync(TIVAR6010_OUT* board, const kx_freq* f);
int TIVAR6010_OUT_markFuturePathIf(TIVAR6010_OUT* board);
int TIVAR6010_OUT_markFuturePathRf(TIVAR6010_OUT* board);
int TIVAR6010_OUT_presetFutureFrequency(TIVAR6010_OUT* board, const kx_freq* f);
int TIVAR6010_OUT_getIfConfiguration(TIVAR6010_OUT* board, const kx_freq* f, kx_freq* synthesizer,
                                     uint32_t* multiplier);
int TIVAR6010_OUT_getDividerMultiplier(TIVAR6010_OUT* board, uint32_t* divider, uint32_t* multiplier);
kx_freq* TIVAR6010_OUT_presetOrSetOutFreq(TIVAR6010_OUT* board, kx_freq* result, const kx_freq* f,
                                          uint32_t multiplier);
kx_freq* TIVAR6010_OUT_setOutFreq(TIVAR6010_OUT* board, kx_freq* result, const kx_freq* f,
                                  uint32_t multiplier);
int TIVAR6010_OUT_presetPath(TIVAR6010_OUT* board, int32_t path);
int TIVAR6010_OUT_setTotalStepAttenuation(TIVAR6010_OUT* board, uint32_t total);
int TIVAR6010_OUT_setCsyncTotalStepAttenuation(TIVAR6010_OUT* board, uint32_t total);
int TIVAR6010_OUT_setTotalRfStepAttenuation(TIVAR6010_OUT* board, uint32_t total);
int TIVAR6010_OUT_setCsyncTotalRfStepAttenuation(TIVAR6010_OUT* board, uint32_t total);
int TIVAR6010_OUT_setTotalIfStepAttenuation(TIVAR6010_OUT* board, uint32_t code);
int TIVAR6010_OUT_setCsyncTotalIfStepAttenuation(TIVAR6010_OUT* board, uint32_t code);
uint32_t TIVAR6010_OUT_getTotalStepAttenuation(TIVAR6010_OUT* board);
uint32_t TIVAR6010_OUT_getTotalStepAttenuationMax(TIVAR6010_OUT* board);
int TIVAR6010_OUT_applyPreset(TIVAR6010_OUT* board);
int TIVAR6010_OUT_applyCsyncPreset(TIVAR6010_OUT* board);
int TIVAR6010_OUT_syncIoupdate(TIVAR6010_OUT* board);
int TIVAR6010_OUT_powerUp(TIVAR6010_OUT* board);
int TIVAR6010_OUT_powerDown(TIVAR6010_OUT* board);
int TIVAR6010_OUT_presetEnableStandby(TIVAR6010_OUT* board);
int TIVAR6010_OUT_presetDisableStandby(TIVAR6010_OUT* board);
int TIVAR6010_OUT_waitSettlingTime(TIVAR6010_OUT* board);
// Appends the 19 band edges at *index; -321 (index unchanged) when they do not fit.
int TIVAR6010_OUT_getFrequencyBands(TIVAR6010_OUT* board, kx_freq* edges, uint32_t capacity, uint32_t* index);
int TIVAR6010_OUT_getAlcFrequencyBands(TIVAR6010_OUT* board, kx_freq* edges, uint32_t capacity,
                                       uint32_t* index);
int TIVAR6010_OUT_getMinimumTshPulsewidth(TIVAR6010_OUT* board, double* seconds);
AD5643* TIVAR6010_OUT_getAd5643(TIVAR6010_OUT* board);
int TIVAR6010_OUT_printInfo(TIVAR6010_OUT* board);
int TIVAR6010_test(TIVAR6010_OUT* board);

// ------------------------------------------------------------ ALC loop

int TIVAR6010_OUT_enableAlc(TIVAR6010_OUT* board);
int TIVAR6010_OUT_disableAlc(TIVAR6010_OUT* board);
bool TIVAR6010_OUT_isAlcEnabled(TIVAR6010_OUT* board);
int TIVAR6010_OUT_setAlcControllerInternal(TIVAR6010_OUT* board);
int TIVAR6010_OUT_setAlcControllerExternal(TIVAR6010_OUT* board);
bool TIVAR6010_OUT_isAlcControllerInternal(TIVAR6010_OUT* board);
bool TIVAR6010_OUT_isAlcControllerExternal(TIVAR6010_OUT* board);

int TIVAR6010_OUT_presetCsyncAlcSetpoint(TIVAR6010_OUT* board, int32_t setpoint);
int TIVAR6010_OUT_presetSyncAlcSetpoint(TIVAR6010_OUT* board, int32_t setpoint);
int TIVAR6010_OUT_presetAsyncAlcSetpoint(TIVAR6010_OUT* board, int32_t setpoint);
int32_t TIVAR6010_OUT_getAlcSetpoint(TIVAR6010_OUT* board);

int TIVAR6010_OUT_setAlcDac(TIVAR6010_OUT* board, int32_t code);
int32_t TIVAR6010_OUT_getAlcDac(TIVAR6010_OUT* board);
int TIVAR6010_OUT_setAlcDacValue(TIVAR6010_OUT* board, int32_t code);
int TIVAR6010_OUT_setAlcDacValue16(TIVAR6010_OUT* board, uint32_t code);
int TIVAR6010_OUT_setSyncAlcDacValue(TIVAR6010_OUT* board, int32_t code);
int TIVAR6010_OUT_setAsyncAlcDacValue(TIVAR6010_OUT* board, int32_t code);
int32_t TIVAR6010_OUT_getAlcDacValue(TIVAR6010_OUT* board);

int TIVAR6010_OUT_setAlcControlValue(TIVAR6010_OUT* board, int32_t value);
int TIVAR6010_OUT_setAlcControlValue16(TIVAR6010_OUT* board, uint32_t value);
int TIVAR6010_OUT_setCsyncAlcControlValue(TIVAR6010_OUT* board, int32_t value);
int32_t TIVAR6010_OUT_getAlcControlValue(TIVAR6010_OUT* board);
int32_t TIVAR6010_OUT_getAlcAdc(TIVAR6010_OUT* board);
// 3 loop open, 1 too low, 2 too high, 0 levelled.
int TIVAR6010_OUT_getAlcCondition(TIVAR6010_OUT* board);

int TIVAR6010_OUT_setAlcHold(TIVAR6010_OUT* board, bool on);
bool TIVAR6010_OUT_getAlcHold(TIVAR6010_OUT* board);
int TIVAR6010_OUT_enableAlcHoldAuto(TIVAR6010_OUT* board);
int TIVAR6010_OUT_disableAlcHoldAuto(TIVAR6010_OUT* board);
bool TIVAR6010_OUT_isAlcHoldAutoEnabled(TIVAR6010_OUT* board);
const kx_time* TIVAR6010_OUT_getAlcHoldDelay(TIVAR6010_OUT* board);
const kx_time* TIVAR6010_OUT_getAlcHoldDelayMin(TIVAR6010_OUT* board);
const kx_time* TIVAR6010_OUT_getAlcHoldDelayMax(TIVAR6010_OUT* board);
int TIVAR6010_OUT_setAlcHoldDelay(TIVAR6010_OUT* board, const kx_time* delay);
int TIVAR6010_OUT_softAlcRecovery(TIVAR6010_OUT* board);

int TIVAR6010_OUT_enableAlcHoldSampleMode(TIVAR6010_OUT* board);
int TIVAR6010_OUT_disableAlcHoldSampleMode(TIVAR6010_OUT* board);

int TIVAR6010_OUT_setAlcBandwidthHigh(TIVAR6010_OUT* board);
int TIVAR6010_OUT_setAlcBandwidthLow(TIVAR6010_OUT* board);
int TIVAR6010_OUT_enableAlcBandwidthAuto(TIVAR6010_OUT* board);
int TIVAR6010_OUT_disableAlcBandwidthAuto(TIVAR6010_OUT* board);
bool TIVAR6010_OUT_isAlcBandwidthAuto(TIVAR6010_OUT* board);
bool TIVAR6010_OUT_isAlcBandwidthLow(TIVAR6010_OUT* board);
int TIVAR6010_OUT_presetAlcBandwidthHigh(TIVAR6010_OUT* board);
int TIVAR6010_OUT_presetAlcBandwidthMid(TIVAR6010_OUT* board);
int TIVAR6010_OUT_presetAlcBandwidthLow(TIVAR6010_OUT* board);
int TIVAR6010_OUT_presetAlcBandwidth(TIVAR6010_OUT* board, uint32_t type);
int TIVAR6010_OUT_presetAutomaticAlcBandwidth(TIVAR6010_OUT* board);
int TIVAR6010_OUT_presetPreferredAlcBandwithLow(TIVAR6010_OUT* board);
int TIVAR6010_OUT_presetPreferredAlcBandwithMid(TIVAR6010_OUT* board);
int TIVAR6010_OUT_presetPreferredAlcBandwithHigh(TIVAR6010_OUT* board);
bool TIVAR6010_OUT_isAlcBandwidthHighAllowed(TIVAR6010_OUT* board);
int TIVAR6010_OUT_updateAlcSettledTime(TIVAR6010_OUT* board);
uint32_t TIVAR6010_OUT_getQuickAlcBlankingSettlingTimeUs(TIVAR6010_OUT* board);

int TIVAR6010_OUT_enableAlcRfMute(TIVAR6010_OUT* board);
int TIVAR6010_OUT_disableAlcRfMute(TIVAR6010_OUT* board);
int TIVAR6010_OUT_presetEnableQuickAlcBlanking(TIVAR6010_OUT* board);
int TIVAR6010_OUT_presetDisableQuickAlcBlanking(TIVAR6010_OUT* board);
int TIVAR6010_OUT_disableQuickAlcBlanking(TIVAR6010_OUT* board);

int TIVAR6010_OUT_activateBlanking(TIVAR6010_OUT* board);
int TIVAR6010_OUT_inactivateBlanking(TIVAR6010_OUT* board);
bool TIVAR6010_OUT_isBlankingActive(TIVAR6010_OUT* board);
int TIVAR6010_OUT_enableOutputBlanking(TIVAR6010_OUT* board);
int TIVAR6010_OUT_disableOutputBlanking(TIVAR6010_OUT* board);
bool TIVAR6010_OUT_isOutputBlankingEnabled(TIVAR6010_OUT* board);
int TIVAR6010_OUT_activateExternalBlanking(TIVAR6010_OUT* board);
int TIVAR6010_OUT_inactivateExternalBlanking(TIVAR6010_OUT* board);
bool TIVAR6010_OUT_isExternalBlankingActive(TIVAR6010_OUT* board);

int TIVAR6010_OUT_presetEnablePdAttenuator(TIVAR6010_OUT* board);
int TIVAR6010_OUT_presetDisablePdAttenuator(TIVAR6010_OUT* board);
bool TIVAR6010_OUT_isPdAttenuatorEnabled(TIVAR6010_OUT* board);
int TIVAR6010_OUT_setVvaLimit(TIVAR6010_OUT* board, uint32_t code);
uint32_t TIVAR6010_OUT_getVvaLimit(TIVAR6010_OUT* board);

// ------------------------------------------------------------ AM

int TIVAR6010_OUT_setAmState(TIVAR6010_OUT* board, uint32_t state);
uint32_t TIVAR6010_OUT_getAmState(TIVAR6010_OUT* board);
int TIVAR6010_OUT_setAmHighpass(TIVAR6010_OUT* board, bool on);
bool TIVAR6010_OUT_getAmHighpass(TIVAR6010_OUT* board);
int TIVAR6010_OUT_setAmSensitivity(TIVAR6010_OUT* board, float sensitivity);
float TIVAR6010_OUT_getAmSensitivity(TIVAR6010_OUT* board);
int TIVAR6010_OUT_setAmDepthPathConstant(TIVAR6010_OUT* board, double constant);
int TIVAR6010_OUT_setAmPrewarpPathConstant(TIVAR6010_OUT* board, double constant);
int TIVAR6010_OUT_setAlcSlope(TIVAR6010_OUT* board, float slope);
// Keeps a pointer to the calibration of the current level point (the 1J IF-path
// default is rewritten in that record); applied now when AM is not off.
int TIVAR6010_OUT_setAmCalibration(TIVAR6010_OUT* board, CalibrationAm* calibration);
int TIVAR6010_OUT_updateAmCalibration(TIVAR6010_OUT* board);
int TIVAR6010_OUT_setAmPath(TIVAR6010_OUT* board, uint32_t path);
uint32_t TIVAR6010_OUT_getAmPath(TIVAR6010_OUT* board);
int TIVAR6010_OUT_setAmPrewarpSlope(TIVAR6010_OUT* board, float slope);
int TIVAR6010_OUT_updatePrewarpAndPath(TIVAR6010_OUT* board);
int TIVAR6010_OUT_updateAm(TIVAR6010_OUT* board);

// The AM DAC codes: trunc((fullScale - 1) x (float)ratio + 0.5), limited to
// 0 .. fullScale - 1 before the conversion (a flat calibration gives a limit).
uint32_t TIVAR6010_OUT_amDacCode(uint32_t fullScale, double ratio);
