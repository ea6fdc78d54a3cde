/*
 * Keeps the attenuation code in the DAT31 struct and sends it as one byte over SPI when it
 * changes. One of the two init functions must run first, since they set the address and flags that
 * DAT31_writeValue passes on. The setters store the new code before sending, so a failed send
 * leaves it in the struct.
 */
#include "hw/dat31.h"

#include <algorithm>
#include <cstdio>

#include "hw/dat31_regs.h"

void DAT31_init(DAT31* chip, kxspi_address address, uint32_t board)
{
    chip->address = address;
    kxspi_addSlave(address, "DAT31 (le mode)");
    chip->board = board;
    chip->flags = DAT31_FLAGS_LE;
    chip->code = 0;
    DAT31_writeValue(chip);
}

void DAT31_initChipSelect(DAT31* chip, kxspi_address address)
{
    chip->address = address;
    kxspi_addSlave(address, "DAT31 (cs mode)");
    chip->flags = DAT31_FLAGS_CS;
    chip->code = 0;
    DAT31_writeValue(chip);
}

void DAT31_setAttenuation(DAT31* chip, uint32_t code)
{
    // Clamps before narrowing to 8 bits: 70 becomes 63, and 256 does too instead of wrapping to 0.
    chip->code = static_cast<uint8_t>(std::min<uint32_t>(code, DAT31_CODE_MAX));
    DAT31_writeValue(chip);
}

void DAT31_increaseAttenuation(DAT31* chip)
{
    // At the upper limit nothing is sent and the code stays 63.
    if (chip->code < DAT31_CODE_MAX) {
        ++chip->code;
        DAT31_writeValue(chip);
    }
}

void DAT31_decreaseAttenuation(DAT31* chip)
{
    if (chip->code > 0) {
        --chip->code;
        DAT31_writeValue(chip);
    }
}

// Returns -200 after printing to stderr; the init and step functions drop this result.
int DAT31_writeValue(DAT31* chip)
{
    const uint8_t byte = DAT31_wireByte(chip->code);
    if (kxspiSend(chip->address, DAT31_BYTES, chip->flags, &byte) != 0) {
        DAT31_printErrMsg(chip, "writing value failed for");
        return -200;
    }
    return 0;
}

void DAT31_setSpiClock(DAT31* chip, uint32_t index) { chip->address = kxspi_withClock(chip->address, index); }

void DAT31_printInfo(const DAT31* chip)
{
    std::printf("DAT31: %p\n", static_cast<const void*>(chip));
    std::printf("\tboard = %u\n", chip->board);
    std::printf("\taddress = %u\n", static_cast<unsigned>(chip->address));
    std::printf("\tvalue = %u\n", static_cast<unsigned>(chip->code));
    std::printf("\n");
}

void DAT31_printErrMsg(const DAT31* chip, const char* action)
{
    std::fprintf(stderr, "ERROR - %s: DAT31\n", action);
    std::fprintf(stderr, "\tIC: %p\n", static_cast<const void*>(chip));
    std::fprintf(stderr, "\tboard: %u\n", chip->board);
    std::fprintf(stderr, "\taddress: %u\n", static_cast<unsigned>(chip->address));
}
