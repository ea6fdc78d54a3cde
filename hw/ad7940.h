// AD7940 14-bit ADC (ALC detector). Registers no slave name.
#pragma once

#include <cstdint>

#include "hw/kxspi.h"

struct AD7940 {
    kxspi_address address;
    uint32_t board;
    uint16_t value;  // last reading, 14 bits
};

void AD7940_init(AD7940* chip, kxspi_address address, uint32_t board);
void AD7940_init_unregistered(AD7940* chip, kxspi_address address, uint32_t board);
// The bus result; a failed read keeps the previous value.
int AD7940_readValue(AD7940* chip);
// Two conversions in a row; the value of the second.
uint16_t AD7940_getValue(AD7940* chip);
void AD7940_setSpiClock(AD7940* chip, uint32_t index);
void AD7940_printInfo(const AD7940* chip);
void AD7940_printErrMsg(const AD7940* chip, const char* action);
