// DAT31 6-bit step attenuator of the low-frequency path. Codes above 63 are clamped.
#pragma once

#include <cstdint>

#include "hw/kxspi.h"

struct DAT31 {
    kxspi_address address;
    uint32_t board;
    uint32_t flags;  // 2 latch-enable mode, 0 chip-select mode
    uint8_t code;    // 0..63
};

// Latch-enable mode.
void DAT31_init(DAT31* chip, kxspi_address address, uint32_t board);
// Chip-select mode; the board is not stored.
void DAT31_initChipSelect(DAT31* chip, kxspi_address address);
void DAT31_setAttenuation(DAT31* chip, uint32_t code);
void DAT31_increaseAttenuation(DAT31* chip);
void DAT31_decreaseAttenuation(DAT31* chip);
int DAT31_writeValue(DAT31* chip);
void DAT31_setSpiClock(DAT31* chip, uint32_t index);
void DAT31_printInfo(const DAT31* chip);
void DAT31_printErrMsg(const DAT31* chip, const char* action);
