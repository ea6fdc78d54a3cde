// The synthesizer board: a VCO of 3 to 6 GHz divided to the output, locked to the
// reference DDS (AD9912 at 900 MHz) through the feedback DDS (AD9910, clocked at
// VCO / 4). The board record embeds every chip record; the device core calls these
// operations from its own device operations, this module registers none.
//
// On revision 1D the shift register acts only at the next I/O update, so every
// immediate shift-register change here is followed by TIVAR6010_DDS_syncIoupdate.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"
#include "hw/ad5432.h"
#include "hw/ad5640.h"
#include "hw/ad8402.h"
#include "hw/ad9910.h"
#include "hw/ad9912.h"
#include "hw/adf4153.h"
#include "hw/ftw.h"
#include "hw/kxspi.h"
#include "hw/sri.h"
#include "hw/sro.h"
#include "hw/tivar6010_dds_board.h"
#include "hw/tivar6010_dds_lut.h"

struct ChirpRecord;

enum Tivar6010DdsShape : uint32_t {
    TIVAR6010_DDS_SHAPE_SINE = 0,
    TIVAR6010_DDS_SHAPE_TRIANGLE = 1,
    TIVAR6010_DDS_SHAPE_SQUARE = 2,
    TIVAR6010_DDS_SHAPE_RAMPUP = 3,
    TIVAR6010_DDS_SHAPE_RAMPDOWN = 4,
};

inline constexpr uint32_t TIVAR6010_DDS_SOURCE_INTERNAL = 0;
inline constexpr uint32_t TIVAR6010_DDS_SOURCE_EXTERNAL = 1;
inline constexpr uint32_t TIVAR6010_DDS_COUPLING_AC = 0;
inline constexpr uint32_t TIVAR6010_DDS_COUPLING_DC = 1;
inline constexpr uint32_t TIVAR6010_DDS_REFERENCE_EXTERNAL = 0;
inline constexpr uint32_t TIVAR6010_DDS_REFERENCE_INTERNAL = 1;

// The settle time of the external FM input before its zero is measured (1B, 1C).
inline constexpr uint32_t TIVAR6010_DDS_FM_SETTLE_US = 5'000'000;

struct TIVAR6010_DDS {
    uint32_t board;
    uint32_t revision;
    kxspi_address base;
    uint32_t referenceSource;
    uint32_t referenceTuning;
    uint8_t referenceOutput;
    uint32_t outputDivider;
    int64_t inputDividerThreshold;
    uint8_t inputDividerActive;
    int64_t bandThreshold;
    uint8_t configured;

    // FM
    uint8_t fmOn;
    uint32_t fmCoupling;
    uint32_t fmSource;
    uint32_t fmShape;
    double fmSensitivity;           // effective, Hz/V
    double fmSensitivityRequested;  // last asked for, Hz/V
    double fmDeviation;
    double fmRate;
    uint64_t fmOffset;
    uint8_t fmOffsetValid;
    // PM
    uint8_t pmOn;
    uint32_t pmSource;
    uint32_t pmShape;
    double pmSensitivity;
    double pmDeviation;
    double pmRate;

    SRI* sri;
    SRO* sro;
    AD9912* ad9912;
    AD9910* ad9910;
    AD5432* ad5432;
    ADF4153* adf4153;
    AD5640* ad5640;
    AD8402* ad8402;

    FTW tuneLowRef;
    FTW tuneLowFb;
    FTW tuneHighRef;
    FTW tuneHighFb;

    SRI sriChip;
    SRO sroChip;
    AD9912 ad9912Chip;
    AD9910 ad9910Chip;
    AD5432 ad5432Chip;
    ADF4153 adf4153Chip;
    AD5640 ad5640Chip;
    AD8402 ad8402Chip;

    kx_freq synthesizerFrequency;
    kx_freq outputFrequency;
    double phase;
    kx_freq pllReference;
    TIVAR6010_DDS_LUT lut;
    uint8_t tuneHighTest;
    uint32_t referenceDivider;
    uint8_t chirpActive;
};

// ---------------------------------------------------------------- board, reference

void TIVAR6010_DDS_init(TIVAR6010_DDS* dds, uint32_t board, uint32_t revision, kxspi_address base);
void TIVAR6010_DDS_setDefaultValues(TIVAR6010_DDS* dds);
void TIVAR6010_DDS_reset(TIVAR6010_DDS* dds);
// The 1D board's shift register waits for an I/O update; the older boards do not.
void TIVAR6010_DDS_syncIoupdate(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_powerUp(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_powerDown(TIVAR6010_DDS* dds);

int TIVAR6010_DDS_enableExtRef(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_disableExtRef(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_isReferenceSourceExternal(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_isReferenceSourceInternal(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_enableReferenceOutput(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_disableReferenceOutput(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_isReferenceOutputEnabled(TIVAR6010_DDS* dds);
// Code limited to 0x3FFF, written and stored.
int TIVAR6010_DDS_setReferenceTuning(TIVAR6010_DDS* dds, uint32_t code);
uint32_t TIVAR6010_DDS_getReferenceTuning(TIVAR6010_DDS* dds);
// The external reference; the PLL sees it behind the board's reference divider.
int TIVAR6010_DDS_setReferenceFrequency(TIVAR6010_DDS* dds, const kx_freq* frequency);
// The reference at which the PLL's dividers lock exactly (kept in the record).
const kx_freq* TIVAR6010_DDS_getReferenceFrequency(TIVAR6010_DDS* dds);
// Next achievable references, in globalKxFreq.
const kx_freq* TIVAR6010_DDS_getReferenceFrequencyHigher(TIVAR6010_DDS* dds);
const kx_freq* TIVAR6010_DDS_getReferenceFrequencyLower(TIVAR6010_DDS* dds);
// Moves at least one achievable step towards the request.
int TIVAR6010_DDS_setReferenceFrequencyJump(TIVAR6010_DDS* dds, const kx_freq* frequency);
int TIVAR6010_DDS_setMuxout(TIVAR6010_DDS* dds, uint32_t mux);
int TIVAR6010_DDS_setLoopFilterValue(TIVAR6010_DDS* dds, uint32_t code);
// Raw reference-DDS word (diagnostic).
int TIVAR6010_DDS_setFtw(TIVAR6010_DDS* dds, uint64_t word);
int TIVAR6010_DDS_setDDSOut(TIVAR6010_DDS* dds, kx_freq frequency);
int TIVAR6010_DDS_enableInputDivider(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_disableInputDivider(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_setFMGain(TIVAR6010_DDS* dds, uint32_t gain);
// Appends the nine band edges at *count; -321 (count unchanged) when they do not fit.
int TIVAR6010_DDS_getFrequencyBands(TIVAR6010_DDS* dds, kx_freq* edges, uint32_t capacity, uint32_t* count);
int TIVAR6010_DDS_printInfo(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_tuneVcoHigh(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_tuneVcoLow(TIVAR6010_DDS* dds);

// ---------------------------------------------------------------- frequency

void TIVAR6010_DDS_configureSynthesizer(TIVAR6010_DDS* dds, kx_freq frequency);
// Modulation suspended around the set-up; the last re-enable's result, else 0.
int TIVAR6010_DDS_setFrequency(TIVAR6010_DDS* dds, kx_freq frequency);
void TIVAR6010_DDS_setDivider(TIVAR6010_DDS* dds, kx_freq frequency);
uint32_t TIVAR6010_DDS_getLutPoint(TIVAR6010_DDS* dds, const kx_freq* vco);
kx_freq* TIVAR6010_DDS_getFrequency(kx_freq* dst, TIVAR6010_DDS* dds);
int TIVAR6010_DDS_setPhase(TIVAR6010_DDS* dds, const double* phase);
const double* TIVAR6010_DDS_getPhase(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_testTuneHigh(TIVAR6010_DDS* dds);
// Feedback-DDS clock (VCO / 4) and its input-divider need for a frequency.
void TIVAR6010_DDS_getRfDdsConfiguration(TIVAR6010_DDS* dds, uint32_t* inputDivider, const kx_freq* frequency,
                                         kx_freq* clock);
int TIVAR6010_DDS_ad9910div2allowed(TIVAR6010_DDS* dds);
// Only divider-ratio tables use the divide-by-two mode; with the instrument's tables
// this changes nothing.
void TIVAR6010_DDS_ad9910div2update(TIVAR6010_DDS* dds);

// ---------------------------------------------------------------- FM, PM, chirp

int TIVAR6010_DDS_isFmEnabled(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_isFmSourceInternal(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_isFmSourceExternal(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_isFmCouplingAc(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_isFmCouplingDc(TIVAR6010_DDS* dds);
double TIVAR6010_DDS_getFmDeviation(TIVAR6010_DDS* dds);
double TIVAR6010_DDS_getFmInternalFrequency(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_isFmInternalShapeSine(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_isFmInternalShapeTriangle(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_isFmInternalShapeSquare(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_isFmInternalShapeRampup(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_isFmInternalShapeRampdown(TIVAR6010_DDS* dds);
double TIVAR6010_DDS_getFmSensitivity(TIVAR6010_DDS* dds);
double TIVAR6010_DDS_getFmSensitivityMin(TIVAR6010_DDS* dds);
double TIVAR6010_DDS_getFmSensitivityMax(TIVAR6010_DDS* dds);

int TIVAR6010_DDS_setFmInternalShapeSine(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_setFmInternalShapeTriangle(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_setFmInternalShapeSquare(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_setFmInternalShapeRampup(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_setFmInternalShapeRampdown(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_setFmInternalFrequency(TIVAR6010_DDS* dds, double rate);
int TIVAR6010_DDS_setFmDeviation(TIVAR6010_DDS* dds, double deviation);
int TIVAR6010_DDS_setFmSourceInternal(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_setFmSourceExternal(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_setFmCouplingAc(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_setFmCouplingDc(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_setFmSensitivity(TIVAR6010_DDS* dds, double sensitivity);
int TIVAR6010_DDS_setFmSensitivityDac(TIVAR6010_DDS* dds, double ratio);
int TIVAR6010_DDS_enableFm(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_disableFm(TIVAR6010_DDS* dds);
// Around frequency changes: the measured zero offset stays valid.
int TIVAR6010_DDS_disableFm_update(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_enableFmInt(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_disableFmInt(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_enableFmExt(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_disableFmExt(TIVAR6010_DDS* dds);
// The zero-offset measurement of the external FM input (also the deferred call).
void TIVAR6010_DDS_enableFmExtDeferred(void* dds);
int TIVAR6010_DDS_updateFmInt(TIVAR6010_DDS* dds);
// Average of 500 accepted modulation-ADC readings.
uint16_t TIVAR6010_DDS_getFmAdcValue(TIVAR6010_DDS* dds);

int TIVAR6010_DDS_isPmEnabled(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_isPmSourceInternal(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_isPmSourceExternal(TIVAR6010_DDS* dds);
double TIVAR6010_DDS_getPmDeviation(TIVAR6010_DDS* dds);
double TIVAR6010_DDS_getPmInternalFrequency(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_isPmInternalShapeSine(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_isPmInternalShapeTriangle(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_isPmInternalShapeSquare(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_isPmInternalShapeRampup(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_isPmInternalShapeRampdown(TIVAR6010_DDS* dds);
double TIVAR6010_DDS_getPmSensitivity(TIVAR6010_DDS* dds);
double TIVAR6010_DDS_getPmSensitivityMin(TIVAR6010_DDS* dds);
double TIVAR6010_DDS_getPmSensitivityMax(TIVAR6010_DDS* dds);

int TIVAR6010_DDS_setPmInternalShapeSine(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_setPmInternalShapeTriangle(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_setPmInternalShapeSquare(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_setPmInternalShapeRampup(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_setPmInternalShapeRampdown(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_setPmInternalFrequency(TIVAR6010_DDS* dds, double rate);
int TIVAR6010_DDS_setPmDeviation(TIVAR6010_DDS* dds, double deviation);
int TIVAR6010_DDS_setPmSourceInternal(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_setPmSourceExternal(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_setPmSensitivity(TIVAR6010_DDS* dds, double sensitivity);
// -221 while FM is on.
int TIVAR6010_DDS_enablePm(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_disablePm(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_disablePm_update(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_enablePmInt(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_disablePmInt(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_enablePmExt(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_disablePmExt(TIVAR6010_DDS* dds);
int TIVAR6010_DDS_updatePmInt(TIVAR6010_DDS* dds);

// Maximum FM deviation at FM gain 0..15; -1: one whole tuning-word unit.
double TIVAR6010_DDS_calcMaxFmDeviation(TIVAR6010_DDS* dds, int gain);
double TIVAR6010_DDS_calcDcFmSensitivity(TIVAR6010_DDS* dds, int gain);
double TIVAR6010_DDS_calcAcFmSensitivity(TIVAR6010_DDS* dds, int gain);
double TIVAR6010_DDS_calcMaxPmDeviation(TIVAR6010_DDS* dds);
double TIVAR6010_DDS_calcAcPmSensitivity(TIVAR6010_DDS* dds);

// 0 FM, 1 PM.
int TIVAR6010_DDS_writeModulationRam(TIVAR6010_DDS* dds, int pm);

int TIVAR6010_DDS_setDeviceOutputFrequency(TIVAR6010_DDS* dds, const kx_freq* frequency);
int TIVAR6010_DDS_setFmPmFtwOffset(TIVAR6010_DDS* dds, uint64_t offset);
int TIVAR6010_DDS_enableChirp(TIVAR6010_DDS* dds, ChirpRecord* chirp);
int TIVAR6010_DDS_disableChirp(TIVAR6010_DDS* dds);
// Closest achievable ramp step time for a frequency, in globalKxTime.
const kx_time* TIVAR6010_DDS_getChirpTimebaseClosest(TIVAR6010_DDS* dds, const kx_freq* frequency,
                                                     const kx_time* requested);

// ---------------------------------------------------------------- look-up table

// Loads the built-in table and recomputes its factors; the path is not read.
int TIVAR6010_DDS_loadSynthesizerLut(TIVAR6010_DDS* dds, const char* path, int32_t option);
// -241 for a divider-ratio table.
int TIVAR6010_DDS_highresLut(TIVAR6010_DDS* dds);
// Interactive bench menu on standard input and output; returns at end of input.
void tivar6010_dds_test(TIVAR6010_DDS* dds);
