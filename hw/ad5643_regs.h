// AD5643 dual 14-bit DAC: 24-bit word, command in bits 19-21, channel in
// bits 16-18, data in bits 0-15 (the 14-bit code shifted left by 2). No I/O.
#pragma once

#include <cstdint>

inline constexpr unsigned AD5643_CMD_SHIFT = 19;
inline constexpr unsigned AD5643_CHANNEL_SHIFT = 16;
inline constexpr uint32_t AD5643_CMD_WRITE_INPUT = 0;    // output follows at the load
inline constexpr uint32_t AD5643_CMD_WRITE_UPDATE = 3;
inline constexpr uint32_t AD5643_CMD_POWER_MODE = 4;
inline constexpr uint32_t AD5643_CMD_RESET = 5;
inline constexpr uint32_t AD5643_CMD_INTERNAL_REF = 7;
inline constexpr uint16_t AD5643_RESET_DATA = 1;
inline constexpr uint16_t AD5643_INTERNAL_REF_ON = 1;
inline constexpr uint16_t AD5643_POWER_DOWN_BITS = 0x30;  // mode 1

inline constexpr uint32_t AD5643_CODE_MAX = 16383;
inline constexpr unsigned AD5643_CODE_SHIFT = 2;
inline constexpr uint32_t AD5643_CHANNELS = 2;
inline constexpr uint32_t AD5643_BYTES = 3;
inline constexpr uint32_t AD5643_FLAGS = 1;           // inverted clock polarity, always
inline constexpr uint32_t AD5643_ADDR_MARK = 0x8000;  // set in the address word by init

constexpr uint32_t AD5643_word(uint32_t command, uint32_t channel, uint16_t data)
{
    return ((command & 7u) << AD5643_CMD_SHIFT) | ((channel & 7u) << AD5643_CHANNEL_SHIFT) | data;
}

// The command byte alone, the first on the wire.
constexpr uint8_t AD5643_commandByte(uint32_t command, uint32_t channel)
{
    return static_cast<uint8_t>(AD5643_word(command, channel, 0) >> 16);
}

static_assert(AD5643_word(AD5643_CMD_WRITE_UPDATE, 0, AD5643_CODE_MAX << AD5643_CODE_SHIFT) == 0x18FFFC);
static_assert(AD5643_word(AD5643_CMD_RESET, 0, AD5643_RESET_DATA) == 0x280001);
static_assert(AD5643_word(AD5643_CMD_INTERNAL_REF, 0, AD5643_INTERNAL_REF_ON) == 0x380001);
static_assert(AD5643_word(AD5643_CMD_WRITE_INPUT, 1, 0) == 0x010000);
static_assert(AD5643_commandByte(AD5643_CMD_WRITE_UPDATE, 1) == 0x19);
