/*
 * Serves two DAC widths from one record: mode16 selects the code scaling, the position of the
 * power-down bits and the transfer length. Setters clamp the input, rebuild reg and send it
 * through AD5640_writeValue, which only prints errors. Reads come from reg, not from the chip.
 */
#include "hw/ad5640.h"

#include <algorithm>
#include <cstdio>

#include "hw/ad5640_regs.h"

namespace {

// mode16 must be stored before the first AD5640_setValue, which uses it to pick the scale and the
// byte count.
void initMode(AD5640* chip, kxspi_address address, uint32_t board, uint32_t mode16)
{
    chip->address = address;
    chip->board = board;
    chip->mode16 = mode16;
    chip->flags = 0;
    chip->reg = 0;
    AD5640_setValue(chip, 0);
}

uint32_t pdShift(const AD5640* chip) { return chip->mode16 ? AD5660_PD_SHIFT : AD5640_PD_SHIFT; }

}  // namespace

void AD5640_init(AD5640* chip, kxspi_address address, uint32_t board)
{
    kxspi_addSlave(address, "AD5640 DAC");
    initMode(chip, address, board, 0);
}

// Unlike AD5640_init, this registers no slave name.
void AD5660_init(AD5640* chip, kxspi_address address, uint32_t board) { initMode(chip, address, board, 1); }

int AD5640_setValue(AD5640* chip, uint32_t code)
{
    // The 64-bit product keeps large codes from wrapping before the clamp: 0x40000000 * 4 would be
    // 0 in 32 bits, but here it gives 0xFFFF.
    const uint32_t data = chip->mode16 ? std::min<uint64_t>(uint64_t{code} * AD5660_CODE_SCALE, AD5660_DATA_MAX)
                                       : std::min(code, AD5640_CODE_MAX);
    // Normal mode is written with the value, so setting a code also ends a power-down.
    chip->reg = AD5640_reg(chip->mode16 != 0, data, AD5640_PD_NORMAL);
    AD5640_writeValue(chip);
    return 0;
}

int AD5640_setValue16(AD5640* chip, uint32_t value)
{
    // The 14-bit chip drops the two low bits: 0xFFFF becomes 0x3FFF and 7 becomes 1.
    const uint32_t data = chip->mode16 ? std::min(value, AD5660_DATA_MAX)
                                       : std::min(value / AD5660_CODE_SCALE, AD5640_CODE_MAX);
    chip->reg = AD5640_reg(chip->mode16 != 0, data, AD5640_PD_NORMAL);
    AD5640_writeValue(chip);
    return 0;
}

// In 16-bit mode this is the scaled data: code 1 set through AD5640_setValue reads back as 4.
uint32_t AD5640_getValue(const AD5640* chip) { return chip->reg & 0xFFFFu; }

void AD5640_setOpMode(AD5640* chip, uint32_t mode)
{
    // Keeps just the data bits below the power-down field, so the code survives a mode change.
    // AD5640_reg turns modes above 3 into normal.
    const uint32_t data = chip->reg & ((1u << pdShift(chip)) - 1);
    chip->reg = AD5640_reg(chip->mode16 != 0, data, mode);
    AD5640_writeValue(chip);
}

void AD5640_reset(AD5640* chip) { AD5640_setValue(chip, 0); }

void AD5640_setSpiConfiguration(AD5640* chip, uint32_t flags)
{
    chip->flags = flags;
    // Sends code 0 with the new flags, so the previous output value is lost.
    AD5640_setValue(chip, 0);
}

void AD5640_setSpiClock(AD5640* chip, uint32_t index) { chip->address = kxspi_withClock(chip->address, index); }

void AD5640_writeValue(AD5640* chip)
{
    const uint8_t buf[AD5660_BYTES] = {static_cast<uint8_t>(chip->reg), static_cast<uint8_t>(chip->reg >> 8),
                                       static_cast<uint8_t>(chip->reg >> 16)};
    // The 14-bit form sends only buf[0] and buf[1]; the third byte holds the 16-bit form's
    // power-down bits.
    const uint32_t n = chip->mode16 ? AD5660_BYTES : AD5640_BYTES;
    if (kxspiSend(chip->address, n, chip->flags | AD5640_FLAG_CPOL_INV, buf) != 0)
        AD5640_printErrMsg(chip, "writing value failed for");
}

void AD5640_printInfo(const AD5640* chip)
{
    std::printf("AD5640: %p\n", static_cast<const void*>(chip));
    std::printf("\tboard = %u\n", chip->board);
    std::printf("\taddress = %u\n", static_cast<unsigned>(chip->address));
    std::printf("\tvalue = 0x%X\n", chip->reg & (chip->mode16 ? AD5660_DATA_MASK : AD5640_DATA_MASK));
    std::printf("\n");
}

void AD5640_printErrMsg(const AD5640* chip, const char* action)
{
    std::fprintf(stderr, "ERROR - %s: AD5640\n", action);
    std::fprintf(stderr, "\tIC: %p\n", static_cast<const void*>(chip));
    std::fprintf(stderr, "\tboard: %u\n", chip->board);
    std::fprintf(stderr, "\taddress: %u\n", static_cast<unsigned>(chip->address));
}
