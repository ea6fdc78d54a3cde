// The controller board: pulse modulator, LF generator and function output, AM
// source switch, the lines of the external step attenuators, an optional
// step-attenuator module, temperature sensor, user DAC or ADC, fan, front LEDs,
// supervision pins and, with the FS option, the fast-switching FPGA. One
// record (kxcont_instance) for the whole board; everything goes through its
// shift register and chips (cont/kxcont_board.h names the slaves and stages).
//
// Setters give 0 or a negative SCPI error; -241 means the board revision lacks
// the feature. The _imm and _async forms use the bus's asynchronous path, so
// the periodic supervision can change fan and LEDs while a sweep owns the bus.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"
#include "hw/ad5432.h"
#include "hw/ad5640.h"
#include "hw/ad5932.h"
#include "hw/ad7680.h"
#include "hw/mcp4131.h"
#include "hw/sri.h"
#include "hw/sspe.h"
#include "hw/tc77.h"

struct FS_FPGA;

// Pulse-train fields of one pulse channel.
struct KXCONT_PULSETRAIN {
    std::uint8_t active;
    std::uint8_t pulseEnabled[3];  // pulses 2-4
    double delay[3];
    double width[3];
    double delayMin, delayMax, widthMin, widthMax;
};

// The state of one pulse-modulation channel.
struct KXCONT_PULM {
    std::int32_t source;    // 0 internal, 1 external, 2 bitstream
    std::int32_t enabled;
    std::int32_t polarity;  // 0 normal, 1 inverted
    kx_freq internalFrequency;
    double period;
    double pulseWidth;
    double pulseWidthCorrection;
    KXCONT_PULSETRAIN train;
    std::uint8_t loaded;
    std::uint8_t paused;
    std::uint32_t ones;
    std::uint32_t zeros;
    std::uint32_t divider;
    std::uint8_t bitstream[512];
    std::uint32_t bitstreamLength;
    std::uint32_t startBit;
    std::uint32_t bitCount;
    std::uint32_t bitstreamDivider;
    std::uint32_t bitstreamPrescaler;
    std::int32_t pauseCount;
    std::int32_t bitOrder;  // 0 LSB first, 1 MSB first
    std::uint8_t videoOutputSource;
    std::uint8_t videoOutputPolarity;
    std::uint32_t pulseCount;
    std::uint8_t trainPauseState[3];
    std::uint8_t outputProtection;
    struct Device* device;
};

// The FUNC OUT connector.
struct FuncoutRecord {
    std::uint8_t enabled;
    std::int32_t source;  // 0 pulse, 1 LF generator, 2 trigger, 3 low, 4 high, 5 user DAC
    kx_freq lfgFrequency;
    kx_freq lfgFrequencyMin;
    kx_freq lfgFrequencyMax;
};

struct KXCONT {
    std::uint8_t access;  // 1 after KXCONT_init
    KXCONT_PULM* pulm;    // the channel in use
    KXCONT_PULM pulmEmbedded;
    std::uint32_t board;
    SRI* shiftRegister;
    TC77 tc77;
    FuncoutRecord funcout;
    float lfgAmplitude;  // V, at most 1.8
    std::int32_t lfgShape;  // 0 sine, 1 triangle, 2 square
    std::uint8_t lfgOn;
    std::int32_t amSource;  // 0 LF generator, 1 external input
    std::uint8_t triggerOutputPulseAtIoupdate;
    AD5432 lfgDac;
    AD5932 lfgDds;
    AD7680 userAdc;  // older than 1E
    AD5640 userDac;  // 1E and newer
    MCP4131* fanPot;
    SSPE* sspe;
    SSPE sspeEmbedded;
    std::uint8_t fanAuto;
    std::uint8_t fanTest;
    std::int32_t eattStage;  // 0..15
    std::uint32_t pulseIntLines;  // bit 0 modulation, bit 1 output
    FS_FPGA* fsFpga;  // null without the FS option
};

extern KXCONT kxcont_instance;

// ---------------------------------------------------------------- record and start-up

// Power-up: the register starts at 0; a warm start (reset cause not 0) keeps the
// remote LED (1E+), the fan switch and speed (1F+). Chip failures only print.
void KXCONT_init(KXCONT* k, KXCONT_PULM* pulm);
// Null: the embedded channel again.
void KXCONT_setPulmChannel(KXCONT* k, KXCONT_PULM* pulm);
SSPE* KXCONT_getSspe(KXCONT* k);
void KXCONT_printInfo(KXCONT* k);

// RF on and off at the controller: the shift-register stage, or with the FS
// option register 5 of the FPGA (pointers switched by KXCONT_init).
extern int (*KXCONT_enableRF)(KXCONT* k);
extern int (*KXCONT_disableRF)(KXCONT* k);
int STD_KXCONT_enableRF(KXCONT* k);
int STD_KXCONT_disableRF(KXCONT* k);
// Nothing is done without a created FS link.
int KXCONT_FS_enableRF(KXCONT* k);
int KXCONT_FS_disableRF(KXCONT* k);

// ---------------------------------------------------------------- LEDs

int KXCONT_enableLedError(KXCONT* k);
int KXCONT_disableLedError(KXCONT* k);
int KXCONT_enableLedRemote(KXCONT* k);
int KXCONT_disableLedRemote(KXCONT* k);
int KXCONT_enableLedReady(KXCONT* k);
int KXCONT_disableLedReady(KXCONT* k);
// The stage of a source's output LED, or -1.
int KXCONT_getOutputLedBit(std::uint32_t source);
int KXCONT_enableOutputLed(KXCONT* k, std::uint32_t source);
int KXCONT_disableOutputLed(KXCONT* k, std::uint32_t source);

// ---------------------------------------------------------------- fan

int KXCONT_setFanDac(KXCONT* k, double speed);
int KXCONT_setFanDac_imm(KXCONT* k, double speed);
double KXCONT_getFanDac(KXCONT* k);  // -1.0 before 1F
int KXCONT_enableFan(KXCONT* k);
int KXCONT_enableFan_imm(KXCONT* k);
int KXCONT_disableFan_imm(KXCONT* k);
int KXCONT_isFanEnabled(KXCONT* k);
int KXCONT_enableFanTest(KXCONT* k);
int KXCONT_disableFanTest(KXCONT* k);
int KXCONT_isFanTestEnabled(KXCONT* k);
int KXCONT_isFanAuto(KXCONT* k);

// ---------------------------------------------------------------- read-outs

// A failed read keeps the previous value.
float KXCONT_getTemperature(KXCONT* k);
float KXCONT_getTemperature_async(KXCONT* k);
// Mean of the valid readings of 20; 0 without battery or without any valid one.
float KXCONT_getBatteryVoltage(KXCONT* k);
inline constexpr int KXCONT_BATTERY_READINGS = 20;
int KXCONT_setUserOutputDac(KXCONT* k, std::uint32_t value);
std::uint16_t KXCONT_getUserInputAdcValue(KXCONT* k);

int KXCONT_getPinStateREF_LD_FILT(KXCONT* k);
int KXCONT_getPinStateREF_LD_FILT_bus0(KXCONT* k);
int KXCONT_getPinStateREF_LD(KXCONT* k);
int KXCONT_getPinStateRESET(KXCONT* k);
int KXCONT_getPinStatePHSTATUS(KXCONT* k);
int KXCONT_getStatus(KXCONT* k);

// ---------------------------------------------------------------- attenuator lines

int KXCONT_setEattLine(KXCONT* k, std::uint32_t pattern);
std::uint32_t KXCONT_getEattLine(KXCONT* k);
// Nothing is written when the (unmasked) stage equals the stored one.
int KXCONT_setEattStage(KXCONT* k, std::int32_t stage);
std::int32_t KXCONT_getEattStage(KXCONT* k);
// The line pattern of a stage for the fitted attenuator.
std::uint32_t KXCONT_eattPattern(std::int32_t stage);
int KXCONT_resetEattLine(KXCONT* k);

// ---------------------------------------------------------------- DC/DC and AM source

int KXCONT_enableDcdc(KXCONT* k);
int KXCONT_disableDcdc(KXCONT* k);
int KXCONT_isDcdcEnabled(KXCONT* k);
int KXCONT_selectUmodamSourceLfg(KXCONT* k);
int KXCONT_selectUmodamSourceExternal(KXCONT* k);
int KXCONT_isUmodamSourceLfg(KXCONT* k);
int KXCONT_isUmodamSourceExternal(KXCONT* k);

// ---------------------------------------------------------------- module requests

// The I/O update of the RF boards: a pseudo command of the I/O block (sent at
// once unless a capture is open), or on FS units, where the block takes
// nothing, the module's request 0xE00E.
void KXCONT_ioupdate(void);
// Flag set: the I/O update with trigger (258), else the plain one (257); the
// request carries the flag when the block takes neither.
void KXCONT_ioupdateTrigger(int flag);
// Request 0xE035; 0 whatever it answers.
int KXCONT_setSweepRfState(KXCONT* k, std::uint32_t value);
// Request 0xE001 with mode 3 (flag) or 1; -241 with the FS option or without
// a record, -200 when the request fails.
int KXCONT_enableTriggerOutputPulseAtIoupdate(KXCONT* k, int flag);
int KXCONT_disableTriggerOutputPulseAtIoupdate(KXCONT* k);
int KXCONT_isTriggerOutputPulseAtIoupdateEnabled(KXCONT* k);

// ---------------------------------------------------------------- fast-control-port lines

// Stages 0-8 (0-17) take bits 0-8 (0-17) of the word; written at once.
int KXCONT_setFcp8BitOutput(KXCONT* k, std::uint32_t word);
int KXCONT_setFcp16BitOutput(KXCONT* k, std::uint32_t word);

// ---------------------------------------------------------------- device operations

// Registers the board's device operations (34; 29 without the FS option).
int kxcont_commons_init(void);
void kxcont_commons_registerDeviceFunctions(void);
