/*
 * Keeps the wanted settings of one AD9912 in its record and turns them into SPI register writes. A
 * setter changes a field and calls the matching write function, which hands the field to
 * writeInstruction; there the frame is built, sent and, on failure, reported. The power functions
 * share one shadow byte, so each change starts from what the earlier ones left.
 * AD9912_setFrequency_unimod goes round the stored tuning word and lets the FPGA supply the data.
 */
#include "hw/ad9912.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "cont/fs_fpga_if_unimod.h"
#include "cont/fs_fpga_spi_modulator.h"
#include "hw/ad9912_regs.h"
#include "scpi/scpi_codes.h"

namespace {

// The chip has no transfer flags of its own.
constexpr uint32_t kFlags = 0;

// W is the number of data bytes and has to fit the byte count coded in the instruction. A tuning
// word makes 6 + 2 = 8 bytes on the bus, a phase word 2 + 2 = 4. Every bus failure gives the same
// SCPI code.
template <std::size_t W>
int writeInstruction(AD9912* chip, uint16_t instruction, uint64_t value, const char* action)
{
    const auto frame = AD9912_frame<W>(instruction, value);
    if (kxspiSend(chip->address, static_cast<uint32_t>(frame.size()), kFlags, frame.data()) != 0) {
        AD9912_printErrMsg(chip, action);
        return SCPI_ERR_EXECUTION;
    }
    return 0;
}

// Changes bits in the shadow and sends the whole byte, because the register is never read back
// here. Setting 0x04 on the default 0xD0 sends 0xD4 and leaves the other bits as they were.
int writePowerBits(AD9912* chip, uint8_t bits, bool on)
{
    chip->power = static_cast<uint8_t>(on ? (chip->power | bits) : (chip->power & ~bits));
    return AD9912_writePowerMode(chip);
}

int writeSoftReset(AD9912* chip)
{
    return writeInstruction<AD9912_LEN_BYTE>(
        chip, AD9912_instruction(AD9912_BYTES_ONE, AD9912_REG_SOFT_RESET), chip->softReset & 0xFFu,
        "writing register soft reset failed for");
}

}  // namespace

int AD9912_init(AD9912* chip, kxspi_address address, uint32_t board)
{
    kxspi_addSlave(address, "AD9912");
    chip->address = address;
    chip->board = board;
    FTW_init(&chip->tuning, AD9912_FTW_WIDTH);
    chip->power = AD9912_POWER_DEFAULT;
    return 0;
}

void AD9912_setDefaultValues(AD9912* chip) { chip->power = AD9912_POWER_DEFAULT; }

void AD9912_setSpiClock(AD9912* chip, uint32_t index)
{
    // The clock index lives in address bits 20 to 18, so it goes along with the next transfer.
    // Index 5 sets 0x140000; an index above 7 loses its upper bits, 9 becoming 1.
    chip->address = (chip->address & ~(7u << 18)) | ((index & 7u) << 18);
}

void AD9912_presetDDSIn(AD9912* chip, const kx_freq* f) { FTW_presetIn(&chip->tuning, f); }
void AD9912_presetDDSOut(AD9912* chip, const kx_freq* f) { FTW_presetOut(&chip->tuning, f); }

int AD9912_setDDSIn(AD9912* chip, const kx_freq* f)
{
    FTW_setIn(&chip->tuning, *f);
    return AD9912_writeFTW(chip);
}

int AD9912_setDDSOut(AD9912* chip, const kx_freq* f)
{
    FTW_setOut(&chip->tuning, *f);
    return AD9912_writeFTW(chip);
}

kx_freq* AD9912_getDDSIn(const AD9912* chip, kx_freq* dst)
{
    FTW_getIn(dst, &chip->tuning);
    return dst;
}

kx_freq* AD9912_getDDSOut(const AD9912* chip, kx_freq* dst)
{
    FTW_getOut(dst, &chip->tuning);
    return dst;
}

void AD9912_calculatePreset(AD9912* chip) { FTW_calcPreset(&chip->tuning); }

// The copy in dst holds the whole tuning record, so a caller can compute settings ahead and hand
// them to AD9912_applyFtw when they are due.
void AD9912_calculateFtw(AD9912* chip, FTW* dst)
{
    FTW_calcFTW(&chip->tuning);
    if (dst != nullptr)
        *dst = chip->tuning;
}

int AD9912_applyFtw(AD9912* chip, const FTW* src)
{
    if (src != nullptr)
        chip->tuning = *src;
    return AD9912_writeFTW(chip);
}

void AD9912_presetFtwOnly(AD9912* chip, uint64_t word) { chip->tuning.word = word; }

int AD9912_applyFtwOnly(AD9912* chip, uint64_t word)
{
    chip->tuning.word = word;
    return AD9912_writeFTW(chip);
}

void AD9912_getFtwOnly(const AD9912* chip, uint64_t* word) { *word = chip->tuning.word; }

int AD9912_setFtw(AD9912* chip, uint64_t word) { return AD9912_applyFtwOnly(chip, word); }

void AD9912_getFtwLut(AD9912* chip, kx_freq f, uint64_t factor, uint64_t* dst, int16_t shift)
{
    FTW_calcFtwLut(f, factor, dst, shift);
    chip->tuning.word = *dst;
}

int AD9912_applyFast16bitFtwOnly(AD9912* chip, uint64_t word)
{
    chip->tuning.word = word;
    return AD9912_writeFast16bitFTW(chip);
}

int AD9912_writeFTW(AD9912* chip)
{
    return writeInstruction<AD9912_LEN_FTW>(
        chip, AD9912_INSTR_FTW, chip->tuning.word & AD9912_FTW_MASK, "writing FTW failed for");
}

int AD9912_writeFast16bitFTW(AD9912* chip)
{
    // For 0x123456789ABC this sends 0x1234 in a 4-byte frame instead of 8. Bits 31 to 0 in the
    // chip stay as the last full write left them, though the record already holds the new ones.
    return writeInstruction<AD9912_LEN_FTW16>(
        chip, AD9912_INSTR_FTW16, (chip->tuning.word >> 32) & 0xFFFFu, "writing FTW failed for");
}

int AD9912_writePhase(AD9912* chip)
{
    return writeInstruction<AD9912_LEN_PHASE>(chip, AD9912_INSTR_PHASE, chip->phase,
                                              "writing phase word failed for");
}

int AD9912_writeFSC(AD9912* chip)
{
    return writeInstruction<AD9912_LEN_FSC>(chip, AD9912_INSTR_FSC, chip->fullScaleCurrent,
                                            "writing FSC failed for");
}

int AD9912_writePowerMode(AD9912* chip)
{
    return writeInstruction<AD9912_LEN_BYTE>(chip, AD9912_INSTR_POWER, chip->power,
                                             "writing power mode failed for");
}

int AD9912_writeByte(AD9912* chip)
{
    return writeInstruction<AD9912_LEN_BYTE>(
        chip, AD9912_instruction(AD9912_BYTES_ONE, chip->byteRegister & 0xFFu), chip->byteValue,
        "writing power mode failed for");
}

int AD9912_writeRegisterUpdate(AD9912* chip)
{
    return writeInstruction<AD9912_LEN_BYTE>(
        chip, AD9912_instruction(AD9912_BYTES_ONE, AD9912_REG_UPDATE), chip->registerUpdate & 0xFFu,
        "writing register update mode failed for");
}

int AD9912_writeResetSpi(AD9912* chip)
{
    // The bit is set and cleared again with one write each. The second write goes out even when
    // the first failed, so the shadow ends with the bit clear; the first error is the one
    // returned.
    chip->softReset |= AD9912_SOFT_RESET_BIT;
    const int rc = writeSoftReset(chip);
    chip->softReset &= ~uint32_t{AD9912_SOFT_RESET_BIT};
    const int rc2 = writeSoftReset(chip);
    return rc != 0 ? rc : rc2;
}

double AD9912_getPhase(const AD9912* chip)
{
    return chip->phase * 2.0 * std::numbers::pi / AD9912_PHASE_STEPS;
}

int AD9912_setPhase_sync(AD9912* chip, double rad)
{
    // Truncated like an unsigned conversion, without its undefined cases: the
    // word keeps the turns modulo 2^16, of which the chip uses 14 bits.
    const double steps = std::trunc(rad * AD9912_PHASE_STEPS / (2.0 * std::numbers::pi));
    // fmod keeps the sign and a size below 65536, so the int32_t cast is defined; the uint16_t
    // cast then wraps negatives. For -pi / 2, -4096 becomes 61440, whose low 14 bits are 12288,
    // three quarters of a turn. Infinity and NaN end as 0.
    const double wrapped = std::fmod(steps, 65536.0);
    chip->phase = static_cast<uint16_t>(std::isfinite(wrapped) ? static_cast<int32_t>(wrapped) : 0);
    return AD9912_writePhase(chip);
}

int AD9912_setFsc(AD9912* chip, uint16_t fsc)
{
    chip->fullScaleCurrent = fsc;
    return AD9912_writeFSC(chip);
}

int AD9912_powerUp(AD9912* chip) { return writePowerBits(chip, AD9912_POWER_UP_CLEAR, false); }
int AD9912_powerDown(AD9912* chip) { return writePowerBits(chip, AD9912_POWER_DOWN, true); }

int AD9912_enableSysclkPLL(AD9912* chip, int on)
{
    return writePowerBits(chip, AD9912_POWER_SYSCLK_PLL, on != 0);
}

int AD9912_enableCMOSdriver(AD9912* chip, int on)
{
    return writePowerBits(chip, AD9912_POWER_CMOS_DRIVER, on != 0);
}

int AD9912_sendByte(AD9912* chip, uint32_t reg, uint8_t value)
{
    chip->byteRegister = reg & 0xFFu;
    chip->byteValue = value;
    return AD9912_writeByte(chip);
}

int AD9912_registerUpdate(AD9912* chip)
{
    chip->registerUpdate |= AD9912_REGISTER_UPDATE_BIT;
    return AD9912_writeRegisterUpdate(chip);
}

int AD9912_resetSpi(AD9912* chip) { return AD9912_writeResetSpi(chip); }

int AD9912_setFrequency_unimod(AD9912* chip)
{
    const int rc = FS_FPGA_IF_unimod_update(
        static_cast<int>((chip->address & KXSPI_BUS_MASK) >> KXSPI_BUS_SHIFT));
    kxspiSelectChip(chip->address);
    // With W = 0 the frame is the instruction alone, 0xAB then 0x61 in the buffer, so 0x61 leaves
    // first.
    const auto instruction = AD9912_frame<0>(AD9912_INSTR_FTW, 0);
    // The chip stays selected while the FPGA appends the tuning word.
    kxspiSend(chip->address, static_cast<uint32_t>(instruction.size()), KXSPI_FLAG_CS_MANUAL,
              instruction.data());
    const int rc2 = FS_FPGA_SPI_sendModulatorData(0);
    // Deselecting ends the streamed write, so it has to follow the data load, and it happens
    // whatever that load returned.
    kxspiDeselectChip();
    return rc != 0 ? rc : rc2;
}

void AD9912_printInfo(const AD9912* chip)
{
    std::printf("AD9912: %p\n", static_cast<const void*>(chip));
    std::printf("\taddress = %u\n", chip->address);
    std::printf("\tboard = %u\n", chip->board);
    std::printf("\tpower = 0x%X\n", chip->power);
    std::printf("\tFTW instance = %p\n", static_cast<const void*>(&chip->tuning));
    std::printf("\n");
}

// The message is printed before the chip name, so callers pass a text that ends in "failed for".
void AD9912_printErrMsg(const AD9912* chip, const char* message)
{
    std::fprintf(stderr, "ERROR - %s: AD9912\n", message);
    std::fprintf(stderr, "\tIC: %p\n", static_cast<const void*>(chip));
    std::fprintf(stderr, "\tboard: %u\n", chip->board);
    std::fprintf(stderr, "\taddress: %u\n", chip->address);
}
