// AD8402 dual 8-bit digital potentiometer (synthesizer loop filter).
#pragma once

#include <cstdint>

#include "hw/kxspi.h"

struct AD8402 {
    kxspi_address address;
    uint32_t board;
    uint32_t rAB;     // end-to-end resistance, ohms
    uint32_t rW;      // wiper resistance, ohms
    uint32_t wiper1;  // last words sent
    uint32_t wiper2;
};

void AD8402_init(AD8402* chip, kxspi_address address, uint32_t board, uint32_t rAB);
uint32_t AD8402_calcValueRWB(const AD8402* chip, uint32_t r);
void AD8402_setResistanceWB1(AD8402* chip, uint32_t r);
void AD8402_setResistanceWB2(AD8402* chip, uint32_t r);
void AD8402_setValueWB1(AD8402* chip, uint32_t code);
void AD8402_setValueWB2(AD8402* chip, uint32_t code);
// 0, or -200 when the transfer failed.
int AD8402_writeValue(AD8402* chip, uint32_t word);
void AD8402_printInfo(const AD8402* chip);
void AD8402_printErrMsg(const AD8402* chip, const char* action);
void AD8402_setSpiClock(AD8402* chip, uint32_t index);
