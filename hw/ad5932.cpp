/*
 * Programs a waveform generator from a record holding the control bits, the start-frequency word
 * and the delta word. Setters change the record first and then resend the affected registers
 * through send, which picks the clock polarity from flags. One of the init functions must run
 * before the others, since it clears the record and prepares the FTW member. The void setters
 * report failed transfers only on stderr.
 */
#include "hw/ad5932.h"

#include <cstdio>

#include "hw/ad5932_regs.h"

namespace {

int initWith(AD5932* chip, kxspi_address address, uint32_t board, uint8_t flags)
{
    kxspi_addSlave(address, "AD5932");
    *chip = AD5932{};
    // Set after the clearing and before the first write, because send reads both flags and
    // address.
    chip->flags = flags;
    chip->address = address;
    chip->board = board;
    FTW_init(&chip->ftw, AD5932_FTW_WIDTH);
    AD5932_setDefaultValues(chip);
    // Control goes first: its default has the bit that selects 24-bit words in two halves, which
    // the frequency writes rely on. Only the delta write's result is returned.
    AD5932_writeCtrlReg(chip);
    AD5932_writeStartFreq(chip);
    return AD5932_writeDeltaFreq(chip);
}

int send(AD5932* chip, uint32_t n, uint32_t words)
{
    // The word in the upper half of words lands at the highest indexes. Start word 0x200000 is
    // packed as 0xC000D200 and stored as {0x00, 0xD2, 0x00, 0xC0}; a control write uses only the
    // first two bytes.
    const uint8_t buf[4] = {static_cast<uint8_t>(words), static_cast<uint8_t>(words >> 8),
                            static_cast<uint8_t>(words >> 16), static_cast<uint8_t>(words >> 24)};
    if (kxspiSend(chip->address, n, chip->flags, buf) != 0) {
        AD5932_printErrMsg(chip, "writing value failed for");
        return -200;
    }
    return 0;
}

void setCtrlBit(AD5932* chip, uint16_t bit, bool on)
{
    // The whole control word is resent from the record's copy, so the other bits keep their
    // settings.
    chip->ctrl = static_cast<uint16_t>(on ? (chip->ctrl | bit) : (chip->ctrl & ~bit));
    AD5932_writeCtrlReg(chip);
}

}  // namespace

int AD5932_init(AD5932* chip, kxspi_address address, uint32_t board)
{
    return initWith(chip, address, board, AD5932_FLAGS_CPOL_INV);
}

int AD5932_init_cpolinv(AD5932* chip, kxspi_address address, uint32_t board)
{
    return initWith(chip, address, board, AD5932_FLAGS_CPOL_INV);
}

int AD5932_init_cpolnorm(AD5932* chip, kxspi_address address, uint32_t board)
{
    return initWith(chip, address, board, AD5932_FLAGS_CPOL_NORM);
}

// Changes the record only; the caller must write the registers. FTW_init has to come before it.
void AD5932_setDefaultValues(AD5932* chip)
{
    // 0xEFB turns on two-half words, the DAC and sine, and leaves MSBOUT off.
    chip->ctrl = AD5932_CTRL_DEFAULT;
    chip->delta = 0;
    FTW_setIn(&chip->ftw, kx_freq{50000000, 0});
    FTW_setOut(&chip->ftw, kx_freq{5000000, 0});
}

int AD5932_writeCtrlReg(AD5932* chip) { return send(chip, AD5932_CTRL_BYTES, AD5932_ctrlWord(chip->ctrl)); }

int AD5932_writeStartFreq(AD5932* chip)
{
    // Cuts the word to the 24 bits that two halves can carry; 0x1000000, the word for divider 1,
    // goes out as 0.
    const uint32_t word = static_cast<uint32_t>(chip->ftw.word) & AD5932_FTW_MASK;
    return send(chip, AD5932_FREQ_BYTES, AD5932_freqWords(AD5932_ADDR_START_LO, AD5932_ADDR_START_HI, word));
}

int AD5932_writeDeltaFreq(AD5932* chip)
{
    return send(chip, AD5932_FREQ_BYTES, AD5932_freqWords(AD5932_ADDR_DELTA_LO, AD5932_ADDR_DELTA_HI, chip->delta));
}

void AD5932_setRefFreq(AD5932* chip, kx_freq clock)
{
    FTW_setIn(&chip->ftw, clock);
    AD5932_writeStartFreq(chip);
}

void AD5932_setStartFreq(AD5932* chip, kx_freq out)
{
    // Setting a frequency also enables the DAC, so it undoes an earlier AD5932_powerDown.
    chip->ctrl |= AD5932_CTRL_DAC_ENABLE;
    FTW_setOut(&chip->ftw, out);
    AD5932_writeCtrlReg(chip);
    AD5932_writeStartFreq(chip);
}

void AD5932_setPow2Divider(AD5932* chip, uint32_t divider)
{
    // Stores the word directly, bypassing FTW_setOut. Other dividers round down to a power of two:
    // 8 and 10 both take three halvings and give 0x200000, while 0 acts like 1. The DAC enable bit
    // stays as it was.
    chip->ftw.word = AD5932_pow2Word(divider);
    AD5932_writeCtrlReg(chip);
    AD5932_writeStartFreq(chip);
}

void AD5932_powerUp(AD5932* chip) { setCtrlBit(chip, AD5932_CTRL_DAC_ENABLE, true); }
void AD5932_powerDown(AD5932* chip) { setCtrlBit(chip, AD5932_CTRL_DAC_ENABLE, false); }
void AD5932_setSineOut(AD5932* chip) { setCtrlBit(chip, AD5932_CTRL_SINE, true); }
// Triangle is the cleared state of the sine bit, so the two waveforms exclude each other.
void AD5932_setTriangleOut(AD5932* chip) { setCtrlBit(chip, AD5932_CTRL_SINE, false); }
void AD5932_enableMsbout(AD5932* chip) { setCtrlBit(chip, AD5932_CTRL_MSBOUT, true); }
void AD5932_disableMsbout(AD5932* chip) { setCtrlBit(chip, AD5932_CTRL_MSBOUT, false); }

void AD5932_printInfo(const AD5932* chip)
{
    std::printf("AD5932: %p\n", static_cast<const void*>(chip));
    std::printf("\tboard = %u\n", chip->board);
    std::printf("\taddress = %u\n", static_cast<unsigned>(chip->address));
    std::printf("\tctrl register = 0x%X\n", static_cast<unsigned>(chip->ctrl & AD5932_CTRL_MASK));
    std::printf("\tFTW instance = %p\n", static_cast<const void*>(&chip->ftw));
    std::printf("\n");
}

void AD5932_printErrMsg(const AD5932* chip, const char* action)
{
    std::fprintf(stderr, "ERROR - %s: AD5932\n", action);
    std::fprintf(stderr, "\tIC: %p\n", static_cast<const void*>(chip));
    std::fprintf(stderr, "\tboard: %u\n", chip->board);
    std::fprintf(stderr, "\taddress: %u\n", static_cast<unsigned>(chip->address));
}
