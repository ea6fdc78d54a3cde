// AD5432 10-bit multiplying DAC: 16-bit word, control nibble in bits 12-15,
// code in bits 2-11. No I/O.
#pragma once

#include <cstdint>

inline constexpr unsigned AD5432_CTRL_SHIFT = 12;
inline constexpr uint16_t AD5432_CTRL_LOAD_UPDATE = 0x1u << AD5432_CTRL_SHIFT;  // 0001
inline constexpr uint16_t AD5432_CTRL_RESET = 0x9u << AD5432_CTRL_SHIFT;        // 1001
inline constexpr unsigned AD5432_CODE_SHIFT = 2;
inline constexpr uint16_t AD5432_CODE_MASK = 0x3FF;
inline constexpr uint32_t AD5432_CODE_LIMIT = 1024;  // codes from here on are ignored

inline constexpr uint32_t AD5432_BYTES = 2;
inline constexpr uint32_t AD5432_FLAGS = 1;  // inverted clock polarity

constexpr uint16_t AD5432_loadWord(uint32_t code)
{
    return static_cast<uint16_t>(AD5432_CTRL_LOAD_UPDATE | ((code & AD5432_CODE_MASK) << AD5432_CODE_SHIFT));
}

static_assert(AD5432_CTRL_RESET == 0x9000);
static_assert(AD5432_loadWord(0) == 0x1000);
static_assert(AD5432_loadWord(1023) == 0x1FFC);
