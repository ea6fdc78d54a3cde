// AD5932 programmable waveform generator: power-of-two divider of the output
// board's low-frequency path and the controller's LF generator.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"
#include "hw/ftw.h"
#include "hw/kxspi.h"

struct AD5932 {
    kxspi_address address;
    uint32_t board;
    FTW ftw;          // 24-bit start-frequency word
    uint16_t ctrl;    // 12 bits used
    uint8_t flags;    // 1 inverted clock polarity, 0 normal
    uint32_t delta;   // delta-frequency word
};

// Both give the result of the last of the three init writes.
int AD5932_init(AD5932* chip, kxspi_address address, uint32_t board);
int AD5932_init_cpolinv(AD5932* chip, kxspi_address address, uint32_t board);
int AD5932_init_cpolnorm(AD5932* chip, kxspi_address address, uint32_t board);
void AD5932_setDefaultValues(AD5932* chip);
int AD5932_writeCtrlReg(AD5932* chip);
int AD5932_writeStartFreq(AD5932* chip);
int AD5932_writeDeltaFreq(AD5932* chip);
void AD5932_setRefFreq(AD5932* chip, kx_freq clock);
void AD5932_setStartFreq(AD5932* chip, kx_freq out);
void AD5932_setPow2Divider(AD5932* chip, uint32_t divider);
void AD5932_powerUp(AD5932* chip);
void AD5932_powerDown(AD5932* chip);
void AD5932_setSineOut(AD5932* chip);
void AD5932_setTriangleOut(AD5932* chip);
void AD5932_enableMsbout(AD5932* chip);
void AD5932_disableMsbout(AD5932* chip);
void AD5932_printInfo(const AD5932* chip);
void AD5932_printErrMsg(const AD5932* chip, const char* action);
