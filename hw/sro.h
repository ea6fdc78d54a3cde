// Read-back shift registers (parallel in, serial out). The value read is
// data[count-1] .. data[0], data[count-1] most significant; a failed read
// keeps the previous data.
#pragma once

#include <cstdint>

#include "hw/kxspi.h"

inline constexpr uint32_t SRO_MAX_BYTES = 8;

struct SRO {
    kxspi_address address;
    uint32_t board;
    uint32_t count;  // at most 8
    uint8_t data[SRO_MAX_BYTES];
    uint8_t recvFlags;
};

// Stores the settings; nothing is registered or read.
void SRO_init(SRO* sro, kxspi_address address, uint32_t board, uint32_t count);
// The bus read's result; on failure the old data stay.
int SRO_readValue(SRO* sro);
uint64_t SRO_getValue64(SRO* sro);
uint64_t SRO_getValue64_unshifted(SRO* sro);
void SRO_printInfo(SRO* sro);
void SRO_printErrMsg(const SRO* sro, const char* message);
