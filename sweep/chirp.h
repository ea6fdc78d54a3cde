// Chirps: a linear frequency ramp that the synthesizer's feedback DDS runs by
// itself between a start and a stop frequency. The record lives in the device
// record; a default-constructed record holds the power-on settings.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"

struct ChirpRecord {
    kx_time requestedTime = 100e-6;  // asked for in automatic mode
    kx_time period = 0;              // repetition of pulsed chirps
    kx_freq startFrequency{99000000, 0};
    kx_freq stopFrequency{101000000, 0};
    int32_t down = 0;        // 1: from stop to start
    uint8_t alternate = 0;   // 1: forth and back
    uint32_t count = 0;      // 0: endless
    uint8_t blanking = 1;    // RF blanked between chirps
    int32_t mode = 0;        // 0 automatic (time given), 1 manual (points and dwell)
    uint32_t points = 2;
    kx_time dwell = 50e-6;   // per point, asked for in manual mode
    kx_time realisedTime = 100e-6;
    kx_freq stepFrequency{0, 0};
    uint32_t realisedPoints = 0;
    uint32_t rampRate = 0;
    kx_time realisedDwell = 50e-6;
    uint8_t ready = 0;       // set by the real-time handler once armed
    uint8_t multichannel = 0;
};

// Requested and realised configuration on the debug output.
void Chirpconfig_print(const ChirpRecord* chirp);
