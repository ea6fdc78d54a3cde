/*
 * Drives a two-channel potentiometer over SPI: a resistance in ohms becomes an 8-bit code, the
 * code becomes a word with the wiper select bit, and AD8402_writeValue sends it. AD8402_init must
 * run first, because the conversion reads the resistances it stores.
 */
#include "hw/ad8402.h"

#include <cstdio>

#include "hw/ad8402_regs.h"

void AD8402_init(AD8402* chip, kxspi_address address, uint32_t board, uint32_t rAB)
{
    chip->address = address;
    chip->board = board;
    chip->rAB = rAB;
    kxspi_addSlave(address, "AD8402 digital potentiometer");
    chip->rW = AD8402_R_WIPER_OHM;
    // rW must be set before these calls, since the code calculation reads it. A resistance of 0 is
    // below rW and gives code 0.
    AD8402_setResistanceWB1(chip, 0);
    AD8402_setResistanceWB2(chip, 0);
}

uint32_t AD8402_calcValueRWB(const AD8402* chip, uint32_t r) { return AD8402_code(r, chip->rW, chip->rAB); }

void AD8402_setResistanceWB1(AD8402* chip, uint32_t r) { AD8402_setValueWB1(chip, AD8402_calcValueRWB(chip, r)); }

void AD8402_setResistanceWB2(AD8402* chip, uint32_t r) { AD8402_setValueWB2(chip, AD8402_calcValueRWB(chip, r)); }

void AD8402_setValueWB1(AD8402* chip, uint32_t code)
{
    // Stored before the transfer, so wiper1 holds the requested word even when sending fails.
    chip->wiper1 = AD8402_word(1, code);
    AD8402_writeValue(chip, chip->wiper1);
}

void AD8402_setValueWB2(AD8402* chip, uint32_t code)
{
    chip->wiper2 = AD8402_word(2, code);
    AD8402_writeValue(chip, chip->wiper2);
}

int AD8402_writeValue(AD8402* chip, uint32_t word)
{
    // Low byte first in the buffer: word 0x196 (wiper 2, code 150) becomes 0x96, 0x01.
    const uint8_t buf[AD8402_BYTES] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
    if (kxspiSend(chip->address, AD8402_BYTES, AD8402_FLAGS, buf) != 0) {
        AD8402_printErrMsg(chip, "writing value failed for");
        return -200;
    }
    return 0;
}

void AD8402_printInfo(const AD8402* chip)
{
    std::printf("AD8402: %p\n", static_cast<const void*>(chip));
    std::printf("\tboard = %u\n", chip->board);
    std::printf("\taddress = %u\n", static_cast<unsigned>(chip->address));
    std::printf("\tmaximum Resistance = %d\n", static_cast<int>(chip->rAB));
    std::printf("\n");
}

void AD8402_printErrMsg(const AD8402* chip, const char* action)
{
    std::fprintf(stderr, "ERROR - %s: AD8402\n", action);
    std::fprintf(stderr, "\tIC: %p\n", static_cast<const void*>(chip));
    std::fprintf(stderr, "\tboard: %u\n", chip->board);
    std::fprintf(stderr, "\taddress: %u\n", static_cast<unsigned>(chip->address));
}

void AD8402_setSpiClock(AD8402* chip, uint32_t index) { chip->address = kxspi_withClock(chip->address, index); }
