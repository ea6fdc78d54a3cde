// HMC624 6-bit step attenuator (0.5 dB steps). Codes above 63 are clamped.
#pragma once

#include <cstdint>

#include "hw/kxspi.h"

struct HMC624 {
    kxspi_address address;
    // Chosen by the init function and passed with each write.
    uint32_t flags;  // 0 normal, 2 latch-enable mode
    // Plain code in 0.5 dB steps, not the complemented wire byte: 63 stands for 31.5 dB.
    uint8_t code;    // 0..63
};

void HMC624_init(HMC624* chip, kxspi_address address);
void HMC624_initInvertedLE(HMC624* chip, kxspi_address address);
void HMC624_setAttenuation(HMC624* chip, uint32_t code);
void HMC624_increaseAttenuation(HMC624* chip);
void HMC624_decreaseAttenuation(HMC624* chip);
uint8_t HMC624_getAttenuation(const HMC624* chip);
// Returns the constant 63 and does not look at the chip.
uint8_t HMC624_getAttenuationMax(const HMC624* chip);
int HMC624_writeValue(HMC624* chip);
void HMC624_setSpiClock(HMC624* chip, uint32_t index);
void HMC624_printInfo(const HMC624* chip);
void HMC624_printErrMsg(const HMC624* chip, const char* action);
