/*
 * Reads an ADC over SPI and keeps the last decoded result in the record. AD7940_readValue does one
 * transfer and returns its status, while AD7940_getValue hides the status and returns the stored
 * value. Both init forms take a first reading and register no slave name.
 */
#include "hw/ad7940.h"

#include <cstdio>

#include "hw/ad7940_regs.h"

void AD7940_init(AD7940* chip, kxspi_address address, uint32_t board)
{
    chip->address = address;
    chip->board = board;
    // Gives a defined result of 0 if the first reads fail.
    chip->value = 0;
    AD7940_getValue(chip);
}

void AD7940_init_unregistered(AD7940* chip, kxspi_address address, uint32_t board)
{
    AD7940_init(chip, address, board);
}

int AD7940_readValue(AD7940* chip)
{
    uint8_t buf[AD7940_BYTES] = {};
    const int rc = kxspiRecv(chip->address, chip->board, AD7940_BYTES, AD7940_FLAGS, buf);
    // Decoding an unfilled buffer would halve the old reading.
    if (rc == 0)
        chip->value = AD7940_decode(static_cast<uint16_t>(buf[0] | (buf[1] << 8)));
    return rc;
}

uint16_t AD7940_getValue(AD7940* chip)
{
    // The second reading replaces the first. If it fails, the first stands; if both fail, the
    // earlier value is returned.
    AD7940_readValue(chip);
    AD7940_readValue(chip);
    return chip->value;
}

void AD7940_setSpiClock(AD7940* chip, uint32_t index) { chip->address = kxspi_withClock(chip->address, index); }

void AD7940_printInfo(const AD7940* chip)
{
    std::printf("AD7940: %p\n", static_cast<const void*>(chip));
    std::printf("\tboard = %u\n", chip->board);
    std::printf("\taddress = %u\n", static_cast<unsigned>(chip->address));
    // Prints the stored value without a new reading.
    std::printf("\tvalue = %u\n", static_cast<unsigned>(chip->value));
    std::printf("\n");
}

void AD7940_printErrMsg(const AD7940* chip, const char* action)
{
    std::fprintf(stderr, "ERROR - %s: AD7940\n", action);
    std::fprintf(stderr, "\tIC: %p\n", static_cast<const void*>(chip));
    std::fprintf(stderr, "\tboard: %u\n", chip->board);
    std::fprintf(stderr, "\taddress: %u\n", static_cast<unsigned>(chip->address));
}
