/*
 * Reads a 16-bit conversion result over SPI and keeps the last good one in the record.
 */
#include "hw/ad7680.h"

#include "hw/ad7680_regs.h"

int AD7680_init(AD7680* chip, kxspi_address address)
{
    chip->address = address;
    // Remains the value if the first read fails.
    chip->value = 0;
    AD7680_getValue(chip);
    return 0;
}

std::uint16_t AD7680_getValue(AD7680* chip)
{
    std::uint8_t buf[AD7680_READ_BYTES] = {};
    if (kxspiRecv(chip->address, 0, AD7680_READ_BYTES, 0, buf) == 0)
        chip->value = AD7680_value(AD7680_rawWord(buf));
    return chip->value;
}
