// TC77 temperature sensor: one 16-bit read, a 13-bit two's-complement reading in
// bits 15-3 (0.0625 degC per step); bits 2-0 do not belong to the reading.
#pragma once

#include <cstdint>

inline constexpr unsigned TC77_READ_BYTES = 2;
inline constexpr std::uint16_t TC77_TEMP_MASK = 0xFFF8;
// One step of the masked word taken as a whole 16-bit number: 0.0625 / 8.
inline constexpr float TC77_DEGC_PER_LSB = 0.0078125f;

// The raw word as read: the first byte on the wire (the highest buffer byte) is
// the most significant.
constexpr std::uint16_t TC77_rawWord(const std::uint8_t buf[TC77_READ_BYTES])
{
    return static_cast<std::uint16_t>((buf[1] << 8) | buf[0]);
}

constexpr float TC77_temperature(std::uint16_t raw)
{
    return static_cast<float>(static_cast<std::int16_t>(raw & TC77_TEMP_MASK)) * TC77_DEGC_PER_LSB;
}

static_assert(TC77_temperature(0x0C80) == 25.0f);
static_assert(TC77_temperature(0xFFF8) == -0.0625f);
static_assert(TC77_temperature(0x0C87) == 25.0f);
