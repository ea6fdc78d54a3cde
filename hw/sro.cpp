#include "hw/sro.h"

#include <cstdio>
#include <cstring>

void SRO_init(SRO* sro, kxspi_address address, uint32_t board, uint32_t count)
{
    sro->address = address;
    sro->board = board;
    // data holds 8 bytes; a larger count would read past it.
    sro->count = count < SRO_MAX_BYTES ? count : SRO_MAX_BYTES;
    sro->recvFlags = 0;
}

int SRO_readValue(SRO* sro)
{
    // Into a scratch buffer, so a failed read cannot touch the old data.
    uint8_t fresh[SRO_MAX_BYTES] = {};
    int rc = kxspiRecv(sro->address, sro->board, sro->count, sro->recvFlags, fresh);
    if (rc != 0) {
        SRO_printErrMsg(sro, "reading value failed for");
        return rc;
    }
    std::memcpy(sro->data, fresh, sro->count);
    return 0;
}

uint64_t SRO_getValue64(SRO* sro)
{
    SRO_readValue(sro);
    uint64_t value = 0;
    for (uint32_t i = sro->count; i-- > 0;)
        value = (value << 8) | sro->data[i];
    return value;
}

uint64_t SRO_getValue64_unshifted(SRO* sro) { return SRO_getValue64(sro) >> 1; }

void SRO_printInfo(SRO* sro)
{
    SRO_readValue(sro);
    std::printf("Shift Register: %p\n", static_cast<void*>(sro));
    std::printf("\tboard = %u\n", sro->board);
    std::printf("\taddress = %u\n", sro->address);
    std::printf("\tbytes = %u\n", sro->count);
    std::printf("\tvalue = 0X|");
    for (uint32_t i = sro->count; i-- > 0;)
        std::printf("%X|", sro->data[i]);
    std::printf("\n\n");
}

void SRO_printErrMsg(const SRO* sro, const char* message)
{
    std::fprintf(stderr, "ERROR - %s: Shift Register\n", message);
    std::fprintf(stderr, "\tIC: %p\n", static_cast<const void*>(sro));
    std::fprintf(stderr, "\tboard: %u\n", sro->board);
    std::fprintf(stderr, "\taddress: %u\n", sro->address);
}
