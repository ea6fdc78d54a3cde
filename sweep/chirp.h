// Chirps: a linear frequency ramp that the synthesizer's feedback DDS runs by
// itself between a start and a stop frequency. The record lives in the device
// record; a default-constructed record holds the power-on settings.
//
// The executor starts and stops a chirp (the sweep executor on FREQ:MODE CHIR,
// every sweep stop); the real-time sweep task arms the ramp once per chirp,
// or once for an endless chirp that the DDS then runs on its own, or hands it
// to the FPGA on FS units. The flags both sides touch are atomics.
#pragma once

#include <atomic>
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
    // Set by the real-time handler once armed, polled by the start: accessed
    // through std::atomic_ref only (the record stays a copyable value).
    uint8_t ready = 0;
    uint8_t multichannel = 0;
};

// Requested and realised configuration on the debug output.
void Chirpconfig_print(const ChirpRecord* chirp);

struct Device;
struct SweepRecord;

inline constexpr uint32_t CHIRP_COUNT_MIN = 1;
inline constexpr uint32_t CHIRP_COUNT_MAX = 32767;
inline constexpr uint32_t CHIRP_POINTS_MIN = 2;
inline constexpr uint32_t CHIRP_POINTS_MAX = 4294967295u;

// Driver requests of the chirp: stop, and RF on while waiting between chirps.
inline constexpr unsigned KXCHIRP_IOC_STOP = 0xE082;
inline constexpr unsigned KXCHIRP_IOC_UNBLANK = 0xE083;

// Defaults and the 40 operations; -113 without Device_getSweepPtr or
// Device_getChirpPtr.
int Chirp_init(Device* device);
void Chirp_registerDeviceFunctions(void);
// Would install the period operations of pulsed chirps; nothing calls it.
void Chirp_enablePulsedChirpsInterface(void);

// Called by the sweep executor after it stopped any running sweep. Waits at
// most 0.5 s for the handler to arm the chirp; 0 in any case.
int Chirp_start(Device* device, SweepRecord* sweep, ChirpRecord* chirp);
// Back to idle from every state; nothing happens when no chirp runs.
void Chirp_stop(void);
// The handler the sweep task runs once (argument: the sweep record).
void chirp_rt_handler(void* sweep);

// The realisable dwell per ramp step for d at the centre of the sweep's span
// (the start and stop are copied into the chirp record first).
double Chirp_getClosestChirpDwellTime(Device* device, double d);
// points x the closest dwell to t / points.
double Chirp_getClosestChirpTime(Device* device, double t);

// Module state, for tests.
extern std::atomic<uint8_t> chirpThreadActive;
extern std::atomic<uint8_t> chirpThreadAbort;
extern std::atomic<uint8_t> chirpBackgroundActive;
