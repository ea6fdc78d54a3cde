// AD7680 16-bit ADC: a 24-clock read, the conversion result in bits 20-5 of the
// 24-bit word (first byte on the wire most significant).
#pragma once

#include <cstdint>

inline constexpr unsigned AD7680_READ_BYTES = 3;
inline constexpr unsigned AD7680_VALUE_SHIFT = 5;

// The first byte on the wire lands at the highest buffer index.
constexpr std::uint32_t AD7680_rawWord(const std::uint8_t buf[AD7680_READ_BYTES])
{
    return (std::uint32_t{buf[2]} << 16) | (std::uint32_t{buf[1]} << 8) | buf[0];
}

constexpr std::uint16_t AD7680_value(std::uint32_t word)
{
    return static_cast<std::uint16_t>((word >> AD7680_VALUE_SHIFT) & 0xFFFF);
}

static_assert(AD7680_value(0x024680) == 0x1234);
static_assert(AD7680_value(0x1FFFFF) == 0xFFFF);
static_assert(AD7680_value(0xE0001F) == 0x0000);
