// AD5640 / AD5660 voltage DAC: one driver with a 16-bit mode flag. Codes on
// the 14-bit scale serve both chips; out-of-range codes are clamped.
#pragma once

#include <cstdint>

#include "hw/kxspi.h"

struct AD5640 {
    kxspi_address address;
    uint32_t board;
    uint32_t flags;   // every write adds inverted clock polarity
    uint32_t reg;     // data plus power-down bits
    uint32_t mode16;  // 1 = AD5660
};

void AD5640_init(AD5640* chip, kxspi_address address, uint32_t board);
void AD5660_init(AD5640* chip, kxspi_address address, uint32_t board);
int AD5640_setValue(AD5640* chip, uint32_t code);
int AD5640_setValue16(AD5640* chip, uint32_t value);
uint32_t AD5640_getValue(const AD5640* chip);
void AD5640_setOpMode(AD5640* chip, uint32_t mode);
void AD5640_reset(AD5640* chip);
void AD5640_setSpiConfiguration(AD5640* chip, uint32_t flags);
void AD5640_setSpiClock(AD5640* chip, uint32_t index);
void AD5640_writeValue(AD5640* chip);
void AD5640_printInfo(const AD5640* chip);
void AD5640_printErrMsg(const AD5640* chip, const char* action);
