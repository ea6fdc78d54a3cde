// The device record of the TIVAR x010 model: the one object every device operation
// receives first. It points to the three board records, embeds the records of the
// modules that keep their state in it, and holds the model's own settings, limits
// and the working values of the level setting.
#pragma once

#include <cstdint>

#include "avio/ils_vor_mod.h"
#include "cal/calibration.h"
#include "core/kxtypes.h"
#include "scpi/status_registers.h"
#include "sweep/chirp.h"
#include "sweep/flatness.h"
#include "sweep/sweep.h"
#include "sweep/trigger.h"

// Board records, defined by the board drivers.
struct KXCONT;
struct TIVAR6010_DDS;
struct TIVAR6010_OUT;

inline constexpr int SELFTEST_MAX_LEVELS = 16;

// Parameters of the self test; the model fills them at the end of initialisation.
struct SelftestParam {
    kx_freq stepFrequency;   // 200 MHz
    kx_freq startFrequency;  // 9 kHz
    kx_freq stopFrequency;   // the model's maximum frequency
    int32_t calFrequencyPoints;
    int32_t calPowerPoints;
    float levels[SELFTEST_MAX_LEVELS];
    uint32_t levelCount;
    uint32_t vcoWindowLow;    // 300
    uint32_t vcoWindowHigh;   // 15000
    uint32_t levelWindowLow;  // 1000
    uint32_t levelWindowHigh; // 15000
    uint32_t setpointDifferenceLimit;  // 0
    uint8_t differenceMode;        // 0
    uint8_t jesdCheck;             // 0
    uint8_t perSourceBitLines;     // 0
    uint8_t flag4;                 // 1, read by neither test
    uint8_t communicationCheck;    // 0
    uint8_t fmPass;                // 1
    uint8_t exponentialSpacing;    // 0
    uint8_t dropHighestLevel;      // 1
    uint8_t lowerHighestLevel;     // 0
    uint8_t controlSideReading;    // 0
    uint8_t fullTestLevelCheck;    // 1
    uint8_t sourceBitsA;
    uint8_t sourceBitsB;
};

// The record. Modules reach their embedded records only through the getter
// operations, never by their place here. The records of the calibration, sweep,
// chirp, ILS/VOR, trigger and flatness modules join as those modules arrive, each
// at its marked place.
struct Device {
    KXCONT* controller;
    TIVAR6010_DDS* synthesizer;
    TIVAR6010_OUT* outputBoard;
    Calibration calibration;
    CalibrationCoord calibrationCoord;
    SweepRecord sweep;
    SweepSourceRecord sweepSource;
    ChirpRecord chirp;
    IlsVorModRecord ilsVor;
    TriggerRecord trigger;

    kx_pow power;       // requested by the user, dBm
    kx_pow boardPower;  // after flatness, AM and step-attenuator corrections, dBm
    kx_freq frequency;
    uint8_t rfOn;
    uint8_t outputBlanking;
    uint8_t rfMute;
    uint8_t stepAttenuatorEngaged;
    DeviceStatusRegisters statusRegisters;
    FlatnessTable flatness;

    kx_freq frequencyMax;
    kx_freq frequencyMin;
    float powerMax;
    float powerMin;
    float powerStepMax;
    float powerStepMin;
    float attenuationMax;
    float attenuationMin;
    kx_freq referenceFrequencyMin;
    kx_freq referenceFrequencyMax;
    uint8_t autoAttenuation;
    uint8_t referenceLocked;
    uint8_t referenceLockExamined;  // the supervision has looked at the lock since initialisation
    uint8_t sampleModeActive;
    int32_t sampleModeDepth;
    uint8_t presetDefine;
    uint8_t frequencyPending;
    uint8_t powerPending;
    uint8_t alcControlPending;
    uint8_t calibrationMode;

    uint32_t appliedAlcSetpoint;
    uint32_t appliedAlcControlValue;
    uint32_t appliedStepAttenuation;
    uint32_t requestedAlcSetpoint;
    uint32_t requestedAlcControlValue;
    uint32_t requestedStepAttenuation;
    uint32_t alcMargin;
    uint32_t calibratedStepAttenuation;
    int32_t appliedAttenuatorStage;     // -1 after initialisation and while RF is off
    uint32_t requestedAttenuatorStage;  // bit mask of attenuator sections

    double amDepth;
    double amSensitivity;
    uint8_t amActive;
    uint8_t pulseModulationOn;
    uint32_t activityBits;

    SelftestParam selftestParam;
};

// The one record, its board records attached. Called once by start-up.
Device* Device_create(void);

// Zeroes the record (board pointers kept), registers the model's operations, sets
// the defaults and brings up every board and module in the fixed order. Returns 0.
int Device_init(Device* device);

// Model name and limits from the serial number.
void Device_setDefaults(Device* device);

// "TIVAR2010", "TIVAR4010" or "TIVAR6010", "-NM" appended without modulation
// hardware, into the global model-name text.
void Device_setName(void);

// I/O updates of the RF boards, plain functions the chip drivers call after
// register changes: the generic one, and the controller's with trigger flag.
void Device_ioupdate(void);
void Device_ioupdateTrigger(int flag);

// The device model's registrar: the first to fill the operation table.
void registerDeviceFunctions(void);
