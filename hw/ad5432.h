// AD5432 10-bit multiplying DAC. Codes of 1024 and more are ignored.
#pragma once

#include <cstdint>

#include "hw/kxspi.h"

struct AD5432 {
    kxspi_address address;
    uint32_t board;
    uint16_t reg;  // control nibble and code
};

void AD5432_init(AD5432* chip, kxspi_address address, uint32_t board);
void AD5432_reset(AD5432* chip);
void AD5432_setValue(AD5432* chip, uint32_t code);
uint32_t AD5432_getValue(const AD5432* chip);
void AD5432_writeValue(AD5432* chip);
void AD5432_printInfo(const AD5432* chip);
void AD5432_printErrMsg(const AD5432* chip, const char* action);
