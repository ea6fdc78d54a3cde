// Written shift registers (serial in, parallel out), daisy-chained on the
// boards. The shadow is the register's only state: bit n is bit n % 8 of
// shadow byte n / 8, and the whole shadow goes out as one transfer, highest
// byte first, so bit n lands in stage n of the chain. Preset operations change
// the shadow only; set, clear, change and apply operations send it.
#pragma once

#include <cstdint>

#include "hw/kxspi.h"

inline constexpr uint32_t SRI_MAX_BYTES = 16;

struct SRI {
    kxspi_address address;
    uint32_t count;                 // register bytes, 0..16
    uint8_t shadow[SRI_MAX_BYTES];  // only the first count bytes are sent
};

// Clears the record, registers the slave as "ShiftRegisterIn", keeps at most
// 16 bytes, copies the initial bytes when given and writes the register.
int SRI_init(SRI* sri, kxspi_address address, const uint8_t* initial, uint32_t count);
int SRI_init_unregistered(SRI* sri, kxspi_address address, const uint8_t* initial, uint32_t count);
void SRI_setSpiClock(SRI* sri, uint32_t index);

// Bit numbers above 127 change nothing (and read 0).
void SRI_presetSetBit(SRI* sri, uint32_t bit);
void SRI_presetClearBit(SRI* sri, uint32_t bit);
void SRI_presetBitValue(SRI* sri, uint32_t bit, int value);
int SRI_getBit(const SRI* sri, uint32_t bit);
// These write in any case, also when the bit number was ignored.
int SRI_setBit(SRI* sri, uint32_t bit);
int SRI_clearBit(SRI* sri, uint32_t bit);

// byte := (byte & ~mask) | (value & mask); an index at or above the byte count is ignored.
void SRI_presetChangeByte(SRI* sri, uint32_t index, uint8_t mask, uint8_t value);
int SRI_changeByte(SRI* sri, uint32_t index, uint8_t mask, uint8_t value);

// Shadow bytes 0..7 as one little-endian value.
void SRI_presetValue(SRI* sri, uint64_t value);
uint64_t SRI_getValue(const SRI* sri);
int SRI_setValue(SRI* sri, uint64_t value);

// No bytes: clears the used shadow; else copies min(count, m) bytes.
void SRI_presetAll(SRI* sri, const uint8_t* bytes, uint32_t m);

// 0, or -200 when the transfer failed (messages in the debug output).
int SRI_writeValue(SRI* sri);
int SRI_applyPreset(SRI* sri);
// For threads that must not wait for the bus owner; failures only print.
void SRI_writeValue_async(SRI* sri);
void SRI_applyPreset_async(SRI* sri);

void SRI_printInfo(const SRI* sri);
void SRI_printErrMsg(const SRI* sri, const char* message);
