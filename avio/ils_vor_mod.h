// ILS localizer, glide-slope and VOR modulation played through the level
// loop. There is no modulator hardware: one period (1/30 s) is computed as
// level deltas, each turned into an ALC DAC setpoint, and the setpoints are
// played cyclically by the SPI timer of the I/O module (or, with option FS, by
// looping FPGA streams). Any change of a parameter, of the level, frequency or
// RF state restarts the modulator, which then recomputes its period.
//
// The module exists only where the configuration reports ILS/VOR modulation;
// its 48 ident operations only with the avionics ident option.
#pragma once

#include <cstdint>

#include "avio/ils_vor_cal.h"
#include "core/kxtypes.h"

struct Device;
struct AD5643;

inline constexpr int ILSVOR_IDENT_TEXT = 5;  // 4 characters and a terminator
inline constexpr std::uint32_t ILSVOR_TIMER_MEMORY = 200'000;  // bytes
inline constexpr std::uint32_t ILSVOR_PAGE = 256;              // samples
inline constexpr std::uint32_t ILSVOR_ACTIVITY = 16;           // Device_notifyState bit

struct IlsVorIdent {
    double depth;                   // 0.1 .. 0.3
    char text[ILSVOR_IDENT_TEXT];   // "KRVN"
    std::int32_t mode;              // 0 periodic, 1 continuous
    std::uint8_t on;
    std::uint8_t test;
};

// One ILS modulator (localizer or glide slope).
struct IlsVorIls {
    kx_freq referenceFrequency;
    std::uint8_t enabled;
    std::uint8_t resume;
    double am0;  // 90 Hz depth
    std::uint8_t am0On;
    double am1;  // 150 Hz depth
    std::uint8_t am1On;
    IlsVorIdent ident;
};

struct IlsVorModRecord {
    kx_freq vorReferenceFrequency;
    std::uint8_t vorEnabled;
    std::uint8_t vorResume;
    kx_angle vorBearing;
    double vorAm0;  // 30 Hz AM tone
    double vorAm1;  // 9960 Hz subcarrier
    double vorPrewarp;
    double vorAm0Correction;
    double vorAm1Correction;
    double vorBearingCorrectionWeight;
    kx_angle vorBearingCorrectionPhase;
    double vorFmIndex;
    IlsVorIdent vorIdent;
    std::int32_t vorTestCode;  // 1 normal, 2 test 1, 3 test 2
    IlsVorIls localizer;
    IlsVorIls glideSlope;
    std::int32_t localizerTestKind;   // 0 manual .. 4 flag
    std::int32_t glideSlopeTestKind;
    double ilsAm0Correction;  // shared by both ILS modulators
    double ilsAm1Correction;
    double ilsPrewarp;
    std::int32_t pauseCount;
    std::uint8_t running;  // a modulator plays
    IlsVorCalTable calibration;
    std::uint8_t correctionOverride;  // the next calculation keeps the set corrections
    std::int32_t spiTimerWordMode;    // 0 16-bit setpoints, 1 3-byte DAC frames
};

// ---------------------------------------------------------------- start-up

// Needs Device_getIlsVorModPtr and Device_getAlcSetpointForPdelta (else -113,
// nothing done). Loads the calibration, reserves the SPI-timer memory once
// (freeing an earlier reservation), registers the operations, sets defaults.
int ils_vor_mod_init(Device* d, std::int32_t spiTimerWordMode);
void ils_vor_mod_registerDeviceFunctions(void);
int ils_vor_mod_free(void);

// A modulator that is on is switched off and on again, which recomputes its
// period; an off one is left alone (its settings apply at its next enable).
int updateVorModulation(Device* d);
int updateIlsLocModulation(Device* d);
int updateIlsGsModulation(Device* d);

// ---------------------------------------------------------------- samples and playback

// One period computed and loaded: 0 or an error; n and the sample period out.
int calculateVorModulationSamples(Device* d, std::uint32_t* n, double* period);
int calculateIlsLocModulationSamples(Device* d, std::uint32_t* n, double* period);
int calculateIlsGsModulationSamples(Device* d, std::uint32_t* n, double* period);
// Both do nothing in the state they would produce.
int ils_vor_mod_startModulator(Device* d, std::uint32_t n, double period);
int ils_vor_mod_stopModulator(Device* d);
// Option FS: FPGA channels 2, 1, 0 idle (-221 when one is throttled); 0 otherwise.
int ils_vor_mod_awaitFsChannelsReady(void);

// The sample counts and periods of the players.
inline constexpr double ILSVOR_PERIOD = 1.0 / 30;
inline constexpr double ILS_SAMPLE_PERIOD = 96.899225e-6;
inline constexpr double ILS_SAMPLE_PERIOD_FS = 19.55e-6;
inline constexpr std::uint32_t ILS_FS_DELAY_TICKS = 3128;
inline constexpr double VOR_SAMPLE_PERIOD_WORD0 = 6.237974e-6;
inline constexpr double VOR_SAMPLE_PERIOD_WORD1 = 4.522e-6;
inline constexpr double VOR_SAMPLE_PERIOD_FS = 3.91e-6;
// n = period / sample period, halves away from zero.
std::uint32_t ilsVorMod_sampleCount(double samplePeriod);

// The pure sample formulas (level delta in dB), for stream 0 or the ident stream 1.
struct IlsCoefficients {
    double k90, k150, kId, prewarp;
    bool identTest;
};
float ilsVorMod_ilsDelta(const IlsCoefficients& c, std::uint32_t i, double period, int stream);
struct VorCoefficients {
    double phi, k0, k1, kId, deviation, prewarp;
    bool identTest;
};
// v out: the sample's stream-0 modulation (the ident stream adds to it).
float ilsVorMod_vorDelta(const VorCoefficients& c, std::uint32_t i, double period, int stream, float* v);
// The 3-byte AD5643 frame of a setpoint in word mode 1.
void ilsVorMod_frame(std::uint32_t setpoint, std::uint8_t out[3]);

// Corrections of a modulator from the calibration table (or kept once after a
// correction setter); the error of the lookup, which the calculations ignore.
int updateVorCalibration(Device* d);
int updateIlsCalibration(Device* d, std::int32_t section);

// ---------------------------------------------------------------- Morse ident

// Up to 4 characters: A-Z, 0-9 and blanks; one pair of double quotes comes off.
int morse_charToCode(char c, const char** code);
int morse_appendDots(int value, int n, std::uint8_t* buffer, int size, int* position);
int morse_stringToDots(const char* text, std::uint8_t* buffer, int size, int* position);
inline constexpr int MORSE_BUFFER = 32;
inline constexpr std::uint32_t MORSE_UNIT_US = 171428;
inline constexpr double MORSE_UNIT = 0.1714285714;
// Channel 2 of the FPGA keys the ident stream; -241 without option FS.
int calculateMorseSamples(IlsVorModRecord* r, const char* text, std::int32_t mode);
void ilsVorMod_registerIdentFunctions(void);

// The FPGA DAC of the FS sample path: the provider's pair.
struct IlsVorFsDac {
    AD5643* dac;
    std::uint32_t argument;
};
