/*
 * Keeps one 16-bit word in the record as the driver's copy of the chip: setters build it,
 * AD5432_writeValue sends it, and AD5432_getValue decodes it without bus traffic. AD5432_init must
 * run first, since it supplies the address for the transfers and leaves code 0 loaded. Transfer
 * errors are only printed.
 */
#include "hw/ad5432.h"

#include <cstdio>

#include "hw/ad5432_regs.h"

void AD5432_init(AD5432* chip, kxspi_address address, uint32_t board)
{
    chip->address = address;
    chip->board = board;
    kxspi_addSlave(address, "AD5432");
    AD5432_reset(chip);
}

void AD5432_reset(AD5432* chip)
{
    // The reset word 0x9000 is sent first; loading code 0 then replaces it, so reg ends as 0x1000.
    chip->reg = AD5432_CTRL_RESET;
    AD5432_writeValue(chip);
    AD5432_setValue(chip, 0);
}

void AD5432_setValue(AD5432* chip, uint32_t code)
{
    if (code >= AD5432_CODE_LIMIT)
        return;
    chip->reg = AD5432_loadWord(code);
    AD5432_writeValue(chip);
}

uint32_t AD5432_getValue(const AD5432* chip) { return (chip->reg >> AD5432_CODE_SHIFT) & AD5432_CODE_MASK; }

void AD5432_writeValue(AD5432* chip)
{
    // Low byte first in the buffer: code 1023 gives 0x1FFC, stored as {0xFC, 0x1F}.
    const uint8_t buf[AD5432_BYTES] = {static_cast<uint8_t>(chip->reg), static_cast<uint8_t>(chip->reg >> 8)};
    if (kxspiSend(chip->address, AD5432_BYTES, AD5432_FLAGS, buf) != 0)
        AD5432_printErrMsg(chip, "writing value failed for");
}

void AD5432_printInfo(const AD5432* chip)
{
    std::printf("AD5432: %p\n", static_cast<const void*>(chip));
    std::printf("\tboard = %u\n", chip->board);
    std::printf("\taddress = %u\n", static_cast<unsigned>(chip->address));
    // Prints the code still shifted left by 2, so code 1 shows as 0x4.
    std::printf("\tvalue = 0x%X\n", static_cast<unsigned>(chip->reg & 0xFFFu));
    std::printf("\n");
}

void AD5432_printErrMsg(const AD5432* chip, const char* action)
{
    std::fprintf(stderr, "ERROR - %s: AD5432\n", action);
    std::fprintf(stderr, "\tIC: %p\n", static_cast<const void*>(chip));
    std::fprintf(stderr, "\tboard: %u\n", chip->board);
    std::fprintf(stderr, "\taddress: %u\n", static_cast<unsigned>(chip->address));
}
