// The unit's level calibration: for a grid of up to 2048 frequency points and up
// to 16 power points, the words the output board needs for a requested level, with
// the tables of the attenuator stages, external attenuators, ALC attenuator, ALC
// margin, AM, gain-stage bits and band borders. One record lives in the device
// record; it is a one-point table until a load succeeds, and a load replaces it
// only once the new table has been read, validated and banded.
//
// Everything runs on the executor thread under the device access lock. Tables hold
// dB values as integers in 0.001 dB; power points are float dBm.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"

struct Device;

inline constexpr int CALIBRATION_POINTS = 2048;
inline constexpr int CALIBRATION_POWERS = 16;
inline constexpr int CALIBRATION_STAGES = 20;
inline constexpr int CALIBRATION_ZONES = 8;
inline constexpr int CALIBRATION_EXT_ATTS = 4;
inline constexpr int CALIBRATION_AM_POWERS = 16;

// Calibration grid points that bracket the present level setting: the lower and
// upper frequency point and the lower and upper power point.
struct CalibrationCoord {
    int32_t freqLow;
    int32_t freqHigh;
    int32_t powLow;
    int32_t powHigh;
};

struct CalibrationLevelPoint {
    int16_t alcSetpoint;  // ALC DAC word
    int16_t stepAttA;     // total step-attenuation code, 0.5 dB per code
    int16_t stepAttB;     // pre-doubler attenuator
};

struct CalibrationAmPoint {
    uint16_t vva;
    uint16_t alc;
};

// Result of the AM lookup; the output board's AM calibration takes it.
struct CalibrationAm {
    uint16_t depth;  // 0.001
    uint16_t vva;
    uint16_t alc;
};

struct Calibration {
    int32_t pointCount;
    int32_t powerCount;
    int32_t stageCount;
    int32_t stageNominal[CALIBRATION_STAGES];  // [0] also the ext. attenuator reference, [1] the stage power limit
    int32_t stageAtt[CALIBRATION_STAGES][CALIBRATION_POINTS];
    kx_freq frequency[CALIBRATION_POINTS];
    float power[CALIBRATION_POWERS];
    uint8_t zone[CALIBRATION_POWERS];
    int32_t alcAttMode;  // 0 none, 1 one row for all zones, 2 one row per zone
    uint8_t hasMinAttout;
    uint8_t alcAtt[CALIBRATION_ZONES][CALIBRATION_POINTS];
    uint64_t powerStepReciprocal[CALIBRATION_POWERS - 1];  // 2^32 / whole-dB step
    CalibrationLevelPoint level[CALIBRATION_POWERS][CALIBRATION_POINTS];
    int32_t extAttNominal[CALIBRATION_EXT_ATTS];
    int16_t extAttDelta[CALIBRATION_POINTS][CALIBRATION_EXT_ATTS];
    int32_t alcMargin[CALIBRATION_POINTS];  // 0: high DAC mode
    uint32_t amPowerCount;
    float amPower[CALIBRATION_AM_POWERS];
    uint16_t amDepth[CALIBRATION_POINTS];
    CalibrationAmPoint am[CALIBRATION_AM_POWERS][CALIBRATION_POINTS];
    uint8_t bandFlags[CALIBRATION_POINTS];  // bit 0: a band starts here
    uint32_t gainBits[CALIBRATION_ZONES][CALIBRATION_POINTS];
    uint32_t gainBitMask;
    int32_t minAttout[CALIBRATION_POINTS];
    uint8_t saturated;
    uint8_t hasFlagRow;
    kx_freq zoneRowFrequency;
    int32_t zoneRows[CALIBRATION_ZONES][CALIBRATION_POINTS];  // row 0 unused
    int64_t zoneRowBase[CALIBRATION_POINTS];
    int64_t int64Row[CALIBRATION_POINTS];
    uint8_t hasZoneRows;
    uint8_t hasInt64Row;
    uint8_t hasAm;
    uint8_t hasPe;
};

// ---------------------------------------------------------------- record and search

// Installs the four calibration-status operations, then Calibration_reset.
void Calibration_init(Calibration* cal);
// Makes the record a one-point table (point 0 at 0 Hz, ALC margin word 16).
void Calibration_reset(Calibration* cal);

void Calibration_findFrequencyCoord(const Calibration* cal, const kx_freq* f, CalibrationCoord* coord);
void Calibration_findPowerCoord(const Calibration* cal, const float* p, CalibrationCoord* coord);
void Calibration_findAmPowerCoord(const Calibration* cal, const float* p, CalibrationCoord* coord);
void Calibration_findCoord(const Calibration* cal, const kx_freq* f, const float* p, CalibrationCoord* coord);
// As the frequency search, but the last point is reached even when it starts a band.
void Calibration_findFrequencyCoordForFreqInterpolation(const Calibration* cal, const kx_freq* f,
                                                        CalibrationCoord* coord);
void Calibration_findCoordForFreqInterpolation(const Calibration* cal, const kx_freq* f, const float* p,
                                               CalibrationCoord* coord);
// Power search with the border between two ALC attenuator configurations moved by
// offset dB: 1 when p lies at or above the moved border, 0 below (or without one).
int Calibration_findPowerCoord_moveAlcAttConfigThreshold(const Calibration* cal, const float* p, float offset,
                                                         CalibrationCoord* coord);

float Calibration_getPow(const Calibration* cal, int i);
uint8_t Calibration_getZone(const Calibration* cal, int i);
int Calibration_getZones(const Calibration* cal);
uint8_t Calibration_isResultSaturated(const Calibration* cal);
uint8_t Calibration_isAlcMarginSupported(const Calibration* cal);

// ---------------------------------------------------------------- lookups

uint16_t Calibration_interpolate(Calibration* cal, const float* p, const CalibrationCoord* coord, int16_t vL,
                                 int16_t vH);
uint16_t Calibration_getAlcSetpoint2D(Calibration* cal, const float* p, const kx_freq* f,
                                      const CalibrationCoord* coord);
uint16_t Calibration_getAlcSetpoint(Calibration* cal, const float* p, const CalibrationCoord* coord);
uint16_t Calibration_getStepAttenuationA(Calibration* cal, const float* p, const CalibrationCoord* coord);
uint16_t Calibration_getStepAttenuationA2D(Calibration* cal, const float* p, const kx_freq* f,
                                           const CalibrationCoord* coord);
uint16_t Calibration_getStepAttenuationB(const Calibration* cal, const CalibrationCoord* coord);
double Calibration_getStepAttAInterpSlope(const Calibration* cal, const CalibrationCoord* coord);
int Calibration_getAlcAttConfig(const Calibration* cal, const CalibrationCoord* coord);
uint8_t Calibration_getAlcAttenuation(const Calibration* cal, const CalibrationCoord* coord);
int32_t Calibration_getAlcMargin(const Calibration* cal, const CalibrationCoord* coord);
int Calibration_isHighDACMode(const Calibration* cal, const CalibrationCoord* coord);
// dB per ALC setpoint step; 0 when the two setpoints of the power pair are equal.
float Calibration_getAlcSlope(const Calibration* cal, const CalibrationCoord* coord);
// f may be NULL: the value at the lower frequency point.
float Calibration_getExtAttA(const Calibration* cal, const CalibrationCoord* coord, const kx_freq* f);
float Calibration_getExtAttB(const Calibration* cal, const CalibrationCoord* coord, const kx_freq* f);
float Calibration_getExtAttC(const Calibration* cal, const CalibrationCoord* coord, const kx_freq* f);
float Calibration_getExtAttD(const Calibration* cal, const CalibrationCoord* coord, const kx_freq* f);
float Calibration_getNomExtAttA(const Calibration* cal);
float Calibration_getNomExtAttB(const Calibration* cal);
float Calibration_getNomExtAttC(const Calibration* cal);
float Calibration_getNomExtAttD(const Calibration* cal);
float Calibration_getExtAttRefLevel(const Calibration* cal);
int Calibration_setExtAttRefLevel(Calibration* cal, float value);
float Calibration_getPELimit(const Calibration* cal);
// Attenuation of the stages that mask selects out of n nominal stage values (dB).
float Calibration_getTotalExtAtt(const Calibration* cal, const CalibrationCoord* coord, const kx_freq* f, int n,
                                 const float* stageValues, uint32_t mask);
// The stage row closest to the reference level; level is updated.
float Calibration_getExtAtt(const Calibration* cal, const CalibrationCoord* coord, const kx_freq* f, float* level);
// Points to one static result that the next call overwrites.
const CalibrationAm* Calibration_getAm(const Calibration* cal, const float* p, CalibrationCoord coord);
int32_t Calibration_getMinAttout(const Calibration* cal, const CalibrationCoord* coord);
int Calibration_getGainstage(const Calibration* cal, const CalibrationCoord* coord, int bit);
double Calibration_getAmDepthPathC(const Calibration* cal, const CalibrationCoord* coord);
double Calibration_getAmPrewPathCVva(const Calibration* cal, const CalibrationCoord* coord);
double Calibration_getAmPrewPathCAlc(const Calibration* cal, const CalibrationCoord* coord);
int16_t Calibration_interpolateSignedInt(Calibration* cal, const float* p, const CalibrationCoord* coord,
                                         int16_t vL, int16_t vH);
int16_t Calibration_getStepAttenuationASignedInt(Calibration* cal, const float* p, const CalibrationCoord* coord);
int16_t Calibration_getStepAttenuationBSignedInt(Calibration* cal, const float* p, const CalibrationCoord* coord);
int16_t Calibration_getStepAttenuationA2D_signedInt(Calibration* cal, const float* p, const kx_freq* f,
                                                    const CalibrationCoord* coord);
int16_t Calibration_getStepAttenuationB2D_signedInt(Calibration* cal, const float* p, const kx_freq* f,
                                                    const CalibrationCoord* coord);

// ---------------------------------------------------------------- validation and bands

// 0, or -1 when the table was out of bounds and has been reset.
int Calibration_validate(Calibration* cal);
int Calibration_validate_ext(Calibration* cal, int polarityCheck);
// Moves the point behind a limit that falls between two points onto it. Returns n.
int Calibration_forceAlcBands(Calibration* cal, const kx_freq* limits, int n);
// Recomputes bit 0 of the band flags from ascending limits; the number of limits reached.
int Calibration_defineBands(Calibration* cal, const kx_freq* limits, int n);
int Calibration_defineBands_ext(Calibration* cal, const kx_freq* limits, int n, int exactMatch);
int Calibration_replaceBandFreqLimFrom2to1Hz(Calibration* cal);

// ---------------------------------------------------------------- status files

int Calibration_registerCalSubsystem(Device* device, const char* name);
int Calibration_setCalStatusApproved(Device* device, const char* name);
int Calibration_resetCalStatus(Device* device, const char* name);
int Calibration_getCalStatus(Device* device, char* answer);
// Installs the four status operations.
void Calibration_registerDeviceFunctions(void);
// Reads the 3-byte status file of a kind. 0, or -200.
int Calibration_loadCalStatus(Device* device, const char* name, uint8_t status[3]);
int Calibration_getPowerCalStatus(Device* device, char* answer);
int Calibration_getOxcoCalStatus(Device* device, char* answer);
int Calibration_getVcoCalStatus(Device* device, char* answer);
int Calibration_getVcoFilterCalStatus(Device* device, char* answer);
int Calibration_getAmCalStatus(Device* device, char* answer);
int Calibration_getPeCalStatus(Device* device, char* answer);

// ---------------------------------------------------------------- AM power deviation

// Level changes in dB for an AM depth m (1 = 100 %).
float AM_getCarrierPowerDeviation(double m);
float AM_getAveragePowerDeviation(double m);
void AM_setPrewarpSlope(double slope);
