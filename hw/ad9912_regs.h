// AD9912 register map: the 16-bit instruction format, the registers this
// firmware writes and pure frame builders. No I/O.
//
// Instruction: bit 15 = 0 (write), bits 14-13 = byte count (00 one, 01 two,
// 11 streaming), bits 12-0 = the register where the transfer starts; the data
// follow from the highest register downward. The bus sends a buffer last byte
// first, so a frame holds the data least significant byte first, then the
// instruction's low byte, then its high byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr uint16_t AD9912_BYTES_ONE = 0;
inline constexpr uint16_t AD9912_BYTES_TWO = 1;
inline constexpr uint16_t AD9912_BYTES_STREAM = 3;

constexpr uint16_t AD9912_instruction(uint16_t byteCount, uint16_t reg)
{
    return static_cast<uint16_t>(((byteCount & 3u) << 13) | (reg & 0x1FFFu));
}

// Registers.
inline constexpr uint16_t AD9912_REG_SOFT_RESET = 0x0000;  // serial port configuration
inline constexpr uint16_t AD9912_REG_UPDATE = 0x0005;      // register update
inline constexpr uint16_t AD9912_REG_POWER = 0x0010;       // power-down and enable
inline constexpr uint16_t AD9912_REG_FTW_TOP = 0x01AB;     // tuning word bits 47..40
inline constexpr uint16_t AD9912_REG_PHASE_TOP = 0x01AD;   // phase word high byte
inline constexpr uint16_t AD9912_REG_FSC_TOP = 0x040C;     // DAC full-scale current high byte

// Instruction words of the writes.
inline constexpr uint16_t AD9912_INSTR_FTW =
    AD9912_instruction(AD9912_BYTES_STREAM, AD9912_REG_FTW_TOP);
inline constexpr uint16_t AD9912_INSTR_FTW16 =
    AD9912_instruction(AD9912_BYTES_TWO, AD9912_REG_FTW_TOP);
inline constexpr uint16_t AD9912_INSTR_PHASE =
    AD9912_instruction(AD9912_BYTES_TWO, AD9912_REG_PHASE_TOP);
inline constexpr uint16_t AD9912_INSTR_FSC =
    AD9912_instruction(AD9912_BYTES_TWO, AD9912_REG_FSC_TOP);
inline constexpr uint16_t AD9912_INSTR_POWER =
    AD9912_instruction(AD9912_BYTES_ONE, AD9912_REG_POWER);
static_assert(AD9912_INSTR_FTW == 0x61AB);
static_assert(AD9912_INSTR_FTW16 == 0x21AB);
static_assert(AD9912_INSTR_PHASE == 0x21AD);
static_assert(AD9912_INSTR_FSC == 0x240C);
static_assert(AD9912_INSTR_POWER == 0x0010);

// Widths of the data.
inline constexpr std::size_t AD9912_LEN_FTW = 6;    // bits 47..0
inline constexpr std::size_t AD9912_LEN_FTW16 = 2;  // bits 47..32
inline constexpr std::size_t AD9912_LEN_PHASE = 2;
inline constexpr std::size_t AD9912_LEN_FSC = 2;
inline constexpr std::size_t AD9912_LEN_BYTE = 1;

inline constexpr uint32_t AD9912_FTW_WIDTH = 48;
inline constexpr uint64_t AD9912_FTW_MASK = (uint64_t{1} << AD9912_FTW_WIDTH) - 1;

// Power register (0x0010).
inline constexpr uint8_t AD9912_POWER_DEFAULT = 0xD0;
inline constexpr uint8_t AD9912_POWER_UP_CLEAR = 0x03;  // cleared by power-up
inline constexpr uint8_t AD9912_POWER_DOWN = 0x02;      // set by power-down
inline constexpr uint8_t AD9912_POWER_SYSCLK_PLL = 0x04;
inline constexpr uint8_t AD9912_POWER_CMOS_DRIVER = 0x06;  // set and cleared together

// Serial-port soft reset and register update bytes (our choice: the reset bit
// of the configuration register, and the update bit of the update register).
inline constexpr uint8_t AD9912_SOFT_RESET_BIT = 0x20;
inline constexpr uint8_t AD9912_REGISTER_UPDATE_BIT = 0x01;

// Phase word: 14 bits per turn.
inline constexpr double AD9912_PHASE_STEPS = 16384.0;

// A write as handed to the bus: data least significant byte first, then the
// instruction low byte, then its high byte.
template <std::size_t W>
constexpr std::array<uint8_t, W + 2> AD9912_frame(uint16_t instruction, uint64_t value)
{
    std::array<uint8_t, W + 2> out{};
    for (std::size_t i = 0; i < W; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
    out[W] = static_cast<uint8_t>(instruction);
    out[W + 1] = static_cast<uint8_t>(instruction >> 8);
    return out;
}
static_assert(AD9912_frame<AD9912_LEN_PHASE>(AD9912_INSTR_PHASE, 0x1234) ==
              std::array<uint8_t, 4>{0x34, 0x12, 0xAD, 0x21});
static_assert(AD9912_frame<AD9912_LEN_FTW>(AD9912_INSTR_FTW, 0xFFFF123456789ABCull) ==
              std::array<uint8_t, 8>{0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 0xAB, 0x61});
