// AD9910 digital-ramp arithmetic: the ramp time base, the chirp ramp and the
// fine-frequency phase ramp, as pure functions of the chip's frequencies. The
// driver (hw/ad9910.h) writes what these compute.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"

// Clock of the ramp: the input frequency, halved when the input divider is used.
double AD9910_systemClock(const kx_freq* fIn, uint32_t inputDivider);

// Closest ramp step time to requested: a whole number of 4 / fSys from 1 to 65535.
double AD9910_timebaseClosest(double fSys, double requested);

// What a chirp asks of the ramp.
struct AD9910_ChirpRequest {
    uint32_t ftw;            // low 32 bits of the stored tuning word
    uint32_t inputDivider;   // 1 while the input divider halves the clock
    kx_freq fIn;             // DDS clock before the input divider
    kx_freq fOut;            // DDS output frequency
    kx_freq start;
    kx_freq stop;
    int32_t down;            // 1: from stop to start
    int32_t manual;          // 1: points and dwell given, else the time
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
    int descending;          // the tuning word falls from upper to lower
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
