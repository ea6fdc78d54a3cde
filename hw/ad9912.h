// AD9912 DDS, the reference DDS of the synthesizer board: a 48-bit tuning word,
// a 14-bit phase word, the DAC full-scale current and the power register, each
// written with the chip's 16-bit instruction. Preset operations change only the
// record, apply and set operations write; the chip takes a new tuning word at
// the next I/O update, which the synthesizer issues.
//
// Failed transfers are printed and give -200; the record keeps the new value.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"
#include "hw/ftw.h"
#include "hw/kxspi.h"

struct AD9912 {
    kxspi_address address;
    uint32_t board;             // printed only
    FTW tuning;                 // width 48
    uint32_t registerUpdate;    // low byte for register 0x0005
    uint32_t softReset;         // low byte for register 0x0000
    uint16_t phase;             // 14-bit phase offset word
    uint16_t fullScaleCurrent;  // 10-bit DAC full-scale word
    uint32_t byteRegister;      // register of the generic byte write (low byte)
    uint8_t byteValue;
    uint8_t power;  // shadow of register 0x0010
};

// Registers the slave; writes nothing.
int AD9912_init(AD9912* chip, kxspi_address address, uint32_t board);
void AD9912_setDefaultValues(AD9912* chip);
void AD9912_setSpiClock(AD9912* chip, uint32_t index);

void AD9912_presetDDSIn(AD9912* chip, const kx_freq* f);
void AD9912_presetDDSOut(AD9912* chip, const kx_freq* f);
int AD9912_setDDSIn(AD9912* chip, const kx_freq* f);
int AD9912_setDDSOut(AD9912* chip, const kx_freq* f);
kx_freq* AD9912_getDDSIn(const AD9912* chip, kx_freq* dst);
kx_freq* AD9912_getDDSOut(const AD9912* chip, kx_freq* dst);
void AD9912_calculatePreset(AD9912* chip);
void AD9912_calculateFtw(AD9912* chip, FTW* dst);   // dst may be NULL
int AD9912_applyFtw(AD9912* chip, const FTW* src);  // src may be NULL
void AD9912_presetFtwOnly(AD9912* chip, uint64_t word);
int AD9912_applyFtwOnly(AD9912* chip, uint64_t word);
void AD9912_getFtwOnly(const AD9912* chip, uint64_t* word);
int AD9912_setFtw(AD9912* chip, uint64_t word);
// Tuning word from the synthesizer's look-up parameters, stored, not written.
void AD9912_getFtwLut(AD9912* chip, kx_freq f, uint64_t factor, uint64_t* dst, int16_t shift);
// Stores the word, writes only its bits 47..32.
int AD9912_applyFast16bitFtwOnly(AD9912* chip, uint64_t word);

// Only bits 47..0 of the word reach the chip.
int AD9912_writeFTW(AD9912* chip);
int AD9912_writeFast16bitFTW(AD9912* chip);
int AD9912_writePhase(AD9912* chip);
int AD9912_writeFSC(AD9912* chip);
int AD9912_writePowerMode(AD9912* chip);
int AD9912_writeByte(AD9912* chip);
int AD9912_writeRegisterUpdate(AD9912* chip);
int AD9912_writeResetSpi(AD9912* chip);

double AD9912_getPhase(const AD9912* chip);
// rad x 16384 / 2 pi, truncated; the chip keeps the low 14 bits.
int AD9912_setPhase_sync(AD9912* chip, double rad);
int AD9912_setFsc(AD9912* chip, uint16_t fsc);
int AD9912_powerUp(AD9912* chip);
int AD9912_powerDown(AD9912* chip);
int AD9912_enableSysclkPLL(AD9912* chip, int on);
int AD9912_enableCMOSdriver(AD9912* chip, int on);
int AD9912_sendByte(AD9912* chip, uint32_t reg, uint8_t value);
int AD9912_registerUpdate(AD9912* chip);
int AD9912_resetSpi(AD9912* chip);

// FS units: the FPGA streams the tuning word into the chip behind the
// instruction bytes. The modulator-update result, else the data load's.
int AD9912_setFrequency_unimod(AD9912* chip);

void AD9912_printInfo(const AD9912* chip);
void AD9912_printErrMsg(const AD9912* chip, const char* message);
