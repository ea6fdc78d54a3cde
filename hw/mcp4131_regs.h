// MCP4131 7-bit digital potentiometer (fan speed): one 2-byte write of the
// "write wiper 0" command and the wiper code.
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::uint8_t MCP4131_CMD_WRITE_WIPER0 = 0x00;
inline constexpr std::uint32_t MCP4131_WIPER_MAX = 127;
inline constexpr std::uint32_t MCP4131_WIPER_INIT = 64;

// Bus buffer, last byte first: the command reaches the chip before the code.
constexpr std::array<std::uint8_t, 2> MCP4131_writeWiperImage(std::uint32_t wiper)
{
    return {static_cast<std::uint8_t>(wiper), MCP4131_CMD_WRITE_WIPER0};
}

// 0 below 0, full scale above 1, otherwise the truncated share of 127.
constexpr std::uint32_t MCP4131_wiperFromRatio(double ratio)
{
    if (ratio < 0.0)
        return 0;
    if (ratio > 1.0)
        return MCP4131_WIPER_MAX;
    auto w = static_cast<std::uint32_t>(ratio * MCP4131_WIPER_MAX);
    return w > MCP4131_WIPER_MAX ? MCP4131_WIPER_MAX : w;
}

static_assert(MCP4131_writeWiperImage(64)[0] == 0x40 && MCP4131_writeWiperImage(64)[1] == 0x00);
static_assert(MCP4131_wiperFromRatio(0.5) == 63);
static_assert(MCP4131_wiperFromRatio(1.0) == 127);
static_assert(MCP4131_wiperFromRatio(1.2) == 127);
static_assert(MCP4131_wiperFromRatio(-0.1) == 0);
