// AD5643 dual 14-bit DAC (ALC setpoint and VVA limit). Caches the last code
// per channel and skips writes that would not change it, as long as its
// invalidation listener is installed: whoever may have changed the chips
// behind the driver's back notifies the bus driver's listener chain.
#pragma once

#include <cstdint>

#include "hw/kxspi.h"

struct AD5643 {
    kxspi_address address;  // bit 15 set by AD5643_init
    int32_t code[2];        // -1: unknown, the next write is sent
    int32_t calSet[2];      // stored only
    kxspi_listener listener;
};

// Results: 0, or -200 (transfer failed, channel other than 0 or 1).
int AD5643_init(AD5643* chip, kxspi_address address);
int AD5643_init_unregistered(AD5643* chip, kxspi_address address);
int AD5643_write(AD5643* chip, uint32_t command, uint32_t channel, uint16_t data);
int AD5643_reset(AD5643* chip);
int AD5643_setInternalReferenceSetup(AD5643* chip, uint16_t data);
int AD5643_setValue(AD5643* chip, uint32_t channel, uint32_t code);
int AD5643_writeValue(AD5643* chip, uint32_t channel, uint32_t code);
int AD5643_setValue_mod(AD5643* chip, uint32_t channel, uint32_t code);
uint32_t AD5643_getValue(const AD5643* chip, uint32_t channel);
void AD5643_invalidate(AD5643* chip);
// The listener form, for the bus driver's chain.
void AD5643_invalidateCallback(void* chip);
int AD5643_setOperatingMode(AD5643* chip, uint32_t channel, uint32_t mode);
void AD5643_setCalSet(AD5643* chip, uint32_t channel, int32_t set);
int32_t AD5643_getCalSet(const AD5643* chip, uint32_t channel);
// FS units: the FPGA streams the channel's modulator data into the chip. The
// FPGA's result.
int AD5643_setValue_unimod(AD5643* chip, uint32_t channel);
void AD5643_setSpiClock(AD5643* chip, uint32_t index);
void AD5643_printInfo(const AD5643* chip);
void AD5643_printErrMsg(const AD5643* chip, const char* action);
