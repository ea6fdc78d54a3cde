// AD7940 14-bit ADC: two bytes per conversion, a leading zero bit, then the
// code most significant bit first. No I/O.
#pragma once

#include <cstdint>

inline constexpr uint32_t AD7940_BYTES = 2;
inline constexpr uint32_t AD7940_FLAGS = 1;  // inverted clock polarity
inline constexpr unsigned AD7940_CODE_SHIFT = 1;
inline constexpr uint16_t AD7940_CODE_MASK = 0x3FFF;

constexpr uint16_t AD7940_decode(uint16_t raw)
{
    return static_cast<uint16_t>((raw >> AD7940_CODE_SHIFT) & AD7940_CODE_MASK);
}

static_assert(AD7940_decode(0x4000) == 8192);
static_assert(AD7940_decode(0xFFFF) == 0x3FFF);
