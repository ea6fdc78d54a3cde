// AD9910 DDS, the feedback DDS of the synthesizer board. The record keeps a
// shadow of every register the driver writes; preset operations change only the
// shadow, write and apply operations send it, set operations do both. The chip
// takes written registers at the next I/O update, which the callers issue except
// where an operation says it does.
//
// Three modulation paths share the chip: the parallel data port (external FM and
// PM), the RAM in profile 0 (internal FM and PM waveforms) and the digital ramp
// (chirps and the fine-frequency phase ramp). The driver keeps CFR1/CFR2
// consistent; which one is in use is the synthesizer's choice.
//
// Failed transfers are printed and give -200; the shadows keep the new values.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"
#include "hw/ftw.h"
#include "hw/kxspi.h"

struct ChirpRecord;

struct AD9910 {
    kxspi_address address;
    uint32_t board;                // printed only
    uint32_t transferFlags;        // handed to every transfer; 0 after init
    FTW tuning;                    // width 32; in = clock before the input divider
    uint16_t phaseOffset;          // POW
    uint64_t ftwOffset;            // parallel-port centre, scaled by the FM gain
    uint8_t fmGain;                // 0..15, mirror of CFR2 bits 0-3
    uint32_t inputDividerEnabled;  // 1 while REFCLK is divided by 2
    uint8_t poweredDown;           // blocks RAM loads
    uint8_t highResolutionActive;
    uint32_t highResolutionStep;
    uint32_t highResolutionRate;
    uint32_t cfr1;
    uint32_t cfr2;
    uint32_t cfr3;
    uint32_t multichipSync;
    uint64_t ramProfile;  // last profile 0 word of the RAM mode
};

int AD9910_init(AD9910* chip, kxspi_address address, uint32_t board);
void AD9910_setDefaultValues(AD9910* chip);
void AD9910_setSpiClock(AD9910* chip, uint32_t index);

kx_freq* AD9910_getDdsIn(AD9910* chip);
kx_freq* AD9910_getDdsOut(AD9910* chip);
void AD9910_presetDDSIn(AD9910* chip, const kx_freq* f);
void AD9910_presetDDSOut(AD9910* chip, const kx_freq* f);
int AD9910_setDDSIn(AD9910* chip, const kx_freq* f);
int AD9910_setDDSOut(AD9910* chip, const kx_freq* f);
void AD9910_calculatePreset(AD9910* chip);
void AD9910_calculateFtw(AD9910* chip, FTW* dst);  // dst may be NULL
int AD9910_applyPreset(AD9910* chip);
int AD9910_applyFtw(AD9910* chip, const FTW* src);  // src may be NULL
void AD9910_presetFtwOnly(AD9910* chip, uint64_t word);
int AD9910_applyFtwOnly(AD9910* chip, uint64_t word);
void AD9910_getFtwOnly(const AD9910* chip, uint64_t* word);
// Word 0x80000000 as written: half the system clock, divider or not.
void AD9910_presetDiv2(AD9910* chip);
int AD9910_applyDiv2(AD9910* chip);
// in x (low 32 bits of the word) / 2^32 into the output frequency.
kx_freq* AD9910_calculateAndGetRealFout(AD9910* chip);

// Register writes. data: the value least significant byte first.
int AD9910_write(AD9910* chip, uint8_t reg, uint32_t length, const uint8_t* data);
int AD9910_writeCFR1(AD9910* chip);
int AD9910_writeCFR2(AD9910* chip);
int AD9910_writeCFR3(AD9910* chip);
int AD9910_writePOW(AD9910* chip);
int AD9910_writeMSR(AD9910* chip);
// FTW register with the parallel port enabled, otherwise profile 0.
int AD9910_writeFtw(AD9910* chip);
int AD9910_writeSingleToneFtw(AD9910* chip);
int AD9910_writeProfile0(AD9910* chip);
int AD9910_writeSingleToneAndProfile0(AD9910* chip);  // always 0

int AD9910_setFTWoffset(AD9910* chip, uint64_t offset);
void AD9910_presetPhaseOffsetU16(AD9910* chip, uint16_t pow);
int AD9910_setPhaseOffsetU16(AD9910* chip, uint16_t pow);
int AD9910_setFMGain(AD9910* chip, uint8_t gain);
int AD9910_enableParPort(AD9910* chip);
int AD9910_disableParPort(AD9910* chip);
// The preset forms write CFR3 only; the others rewrite the tuning word too.
int AD9910_presetInputDividerEnabled(AD9910* chip);
int AD9910_presetInputDividerDisabled(AD9910* chip);
int AD9910_enableInputDivider(AD9910* chip);
int AD9910_disableInputDivider(AD9910* chip);
int AD9910_isInputDividerEnabled(const AD9910* chip);
int AD9910_inSingleToneMode(const AD9910* chip);
int AD9910_highResolutionEnabled(const AD9910* chip);
int AD9910_powerUp(AD9910* chip);
int AD9910_powerDown(AD9910* chip);

// Digital ramp.
int AD9910_enableDrg(AD9910* chip);
int AD9910_disableDrg(AD9910* chip);
int AD9910_setDrgDestinationFrequency(AD9910* chip);
int AD9910_setDrgDestinationPhase(AD9910* chip);
int AD9910_setDrgLimits(AD9910* chip, uint32_t lower, uint32_t upper);  // -200 for upper < lower
int AD9910_setDrgStepSize(AD9910* chip, uint32_t increment, uint32_t decrement);
int AD9910_setDrgRate(AD9910* chip, uint16_t positive, uint16_t negative);
int AD9910_enableLoadLrrAtIoupdate(AD9910* chip);
int AD9910_disableLoadLrrAtIoupdate(AD9910* chip);
int _AD9910_enableAutoClearDigitalRampAccumulator(AD9910* chip);
int _AD9910_disableAutoClearDigitalRampAccumulator(AD9910* chip);
int AD9910_enableClearPhaseAccumulator(AD9910* chip);
int AD9910_disableClearPhaseAccumulator(AD9910* chip);
int AD9910_enableSyncClk(AD9910* chip);
int AD9910_disableSyncClk(AD9910* chip);
int AD9910_enableSyncClkGen(AD9910* chip);

// RAM in profile 0. The load sends nothing while the chip is powered down; the
// caller enables a RAM mode afterwards.
int AD9910_enableRamModeFtw(AD9910* chip);
int AD9910_enableRamModePow(AD9910* chip);
int AD9910_disableRamMode(AD9910* chip);
// words: n 32-bit RAM words (1..1024); the last one reaches the chip first.
// symmetric 0: recirculate, else bidirectional ramp.
int AD9910_writeProfile0Ram(AD9910* chip, uint16_t stepRate, uint32_t n, const uint32_t* words,
                            uint8_t symmetric);

// Closest ramp step time to requested, from f (or the record's clock when f is
// NULL) and the divider flag.
double AD9910_getChirpTimebaseClosest(AD9910* chip, const kx_freq* f, uint32_t inputDivider,
                                      double requested);
// Programs the ramp and writes the realised chirp back; the caller's I/O update
// starts it. -221 for a chirp without span or with fewer than 2 manual points
// (nothing written), -200 after a failed write (the ramp is switched off).
int AD9910_enableChirp(AD9910* chip, ChirpRecord* chirp);
int AD9910_disableChirp(AD9910* chip);
int AD9910_enableHighResolution(AD9910* chip);
int AD9910_disableHighResolution(AD9910* chip);

void AD9910_printInfo(const AD9910* chip);
void AD9910_printErrMsg(const AD9910* chip, const char* message);

// ---- ramp arithmetic, no I/O ----------------------------------------------------

// Clock of the ramp: the input frequency, halved when the input divider is used.
double AD9910_systemClock(const kx_freq* fIn, uint32_t inputDivider);

// Closest ramp step time to requested: a whole number of 4 / fSys from 1 to 65535.
double AD9910_timebaseClosest(double fSys, double requested);

// What a chirp asks of the ramp.
struct AD9910_ChirpRequest {
    uint32_t ftw;           // low 32 bits of the stored tuning word
    uint32_t inputDivider;  // 1 while the input divider halves the clock
    kx_freq fIn;            // DDS clock before the input divider
    kx_freq fOut;           // DDS output frequency
    kx_freq start;
    kx_freq stop;
    int32_t down;    // 1: from stop to start
    int32_t manual;  // 1: points and dwell given, else the time
    uint32_t points;
    double dwell;
    double time;
};

// The ramp that realises it, and the realised chirp.
struct AD9910_ChirpRamp {
    uint32_t lower;
    uint32_t upper;
    uint32_t rate;
    uint32_t step;
    int descending;  // the tuning word falls from upper to lower
    uint32_t points;
    double time;
    double dwell;
    kx_freq stepFrequency;
};

// 0, or -221 when the chirp has no span (start equal to stop) or, in manual
// mode, fewer than 2 points: such a ramp has no step to take.
int AD9910_computeChirp(const AD9910_ChirpRequest* request, AD9910_ChirpRamp* ramp);

// Phase ramp that adds the residual of the 32-bit tuning word.
struct AD9910_HighResRamp {
    uint32_t rate;
    uint32_t step;
};
void AD9910_computeHighResolution(const kx_freq* fIn, uint64_t word, const kx_freq* fOut,
                                  AD9910_HighResRamp* ramp);
