// ADF4153 fractional-N PLL of the synthesizer board's reference loop.
// Keeps the four registers in a shadow, solves INT/FRAC/MOD, R and the
// reference doubler for (f_ref, f_rf), and finds the achievable reference
// frequencies next to the current one. Registers no slave name.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"
#include "hw/kxspi.h"

struct ADF4153 {
    kxspi_address address;
    uint32_t board;      // printed only
    uint32_t R;          // 1..15
    uint32_t D;          // reference doubler 0/1
    uint32_t INT;        // 31..511
    uint32_t FRAC;
    uint32_t MOD;
    uint32_t rReg;       // shadows
    uint32_t nReg;
    uint16_t ctrlReg;
    uint16_t noiseReg;
    kx_freq f_ref;       // at the chip's reference input
    kx_freq f_rf;        // output to lock
};

void ADF4153_init(ADF4153* chip, kxspi_address address, uint32_t board);
void ADF4153_setDefaultValues(ADF4153* chip);
// Solves the dividers and updates the shadows; writes nothing.
void ADF4153_calcValues(ADF4153* chip);
// An integer part of 0 or below is stored as exactly 1 Hz. Writes R, N, control.
void ADF4153_setPLLRef(ADF4153* chip, kx_freq fRef);
void ADF4153_setPLLRf(ADF4153* chip, kx_freq fRf);
const kx_freq* ADF4153_getPLLRef(const ADF4153* chip);
// f_rf x (R x MOD) / ((D + 1) x (INT x MOD + FRAC)), truncating.
void ADF4153_getActualFref(const ADF4153* chip, kx_freq* dst);
// Achievable references next below and above the current one; either may be null.
void ADF4153_getNextFref(const ADF4153* chip, kx_freq* lower, kx_freq* higher);
void ADF4153_setMux(ADF4153* chip, uint32_t mux);
void ADF4153_powerDown(ADF4153* chip);
void ADF4153_powerUp(ADF4153* chip);
void ADF4153_setPDPolarity(ADF4153* chip, int flag);
int ADF4153_writeRReg(ADF4153* chip);
int ADF4153_writeNReg(ADF4153* chip);
int ADF4153_writeCtrlReg(ADF4153* chip);
int ADF4153_writeNoiseReg(ADF4153* chip);
void ADF4153_printInfo(const ADF4153* chip);
