// AD5932 programmable waveform generator: 16-bit words, register address in
// bits 12-15. 24-bit frequency words go out as two 12-bit halves. No I/O.
#pragma once

#include <cstdint>

inline constexpr uint16_t AD5932_ADDR_CTRL = 0x0000;
inline constexpr uint16_t AD5932_ADDR_DELTA_LO = 0x2000;
inline constexpr uint16_t AD5932_ADDR_DELTA_HI = 0x3000;
inline constexpr uint16_t AD5932_ADDR_START_LO = 0xC000;
inline constexpr uint16_t AD5932_ADDR_START_HI = 0xD000;
inline constexpr uint16_t AD5932_HALF_MASK = 0xFFF;
inline constexpr unsigned AD5932_HALF_BITS = 12;

// Control bits
inline constexpr uint16_t AD5932_CTRL_MASK = 0xFFF;
inline constexpr uint16_t AD5932_CTRL_B24 = 0x800;        // 24-bit words in two halves
inline constexpr uint16_t AD5932_CTRL_DAC_ENABLE = 0x400;
inline constexpr uint16_t AD5932_CTRL_SINE = 0x200;       // clear: triangle
inline constexpr uint16_t AD5932_CTRL_MSBOUT = 0x100;
inline constexpr uint16_t AD5932_CTRL_DEFAULT = 0xEFB;

inline constexpr uint32_t AD5932_FTW_WIDTH = 24;
inline constexpr uint32_t AD5932_FTW_MASK = 0xFFFFFF;
inline constexpr uint32_t AD5932_DIVIDE_BY_ONE = 0x1000000;  // 2^24
inline constexpr uint32_t AD5932_CTRL_BYTES = 2;
inline constexpr uint32_t AD5932_FREQ_BYTES = 4;
inline constexpr uint8_t AD5932_FLAGS_CPOL_INV = 1;
inline constexpr uint8_t AD5932_FLAGS_CPOL_NORM = 0;

constexpr uint16_t AD5932_ctrlWord(uint16_t ctrl) { return AD5932_ADDR_CTRL | (ctrl & AD5932_CTRL_MASK); }

// The two words of a 24-bit value, in the order they go to the chip.
constexpr uint32_t AD5932_freqWords(uint16_t loAddr, uint16_t hiAddr, uint32_t value)
{
    const uint32_t lo = loAddr | (value & AD5932_HALF_MASK);
    const uint32_t hi = hiAddr | ((value >> AD5932_HALF_BITS) & AD5932_HALF_MASK);
    return (lo << 16) | hi;
}

// Tuning word dividing the clock by d: 2^24 >> the halvings of d down to 1.
constexpr uint32_t AD5932_pow2Word(uint32_t d)
{
    unsigned halvings = 0;
    while (d > 1) {
        d >>= 1;
        ++halvings;
    }
    return AD5932_DIVIDE_BY_ONE >> halvings;
}

static_assert((AD5932_CTRL_DEFAULT & (AD5932_CTRL_B24 | AD5932_CTRL_DAC_ENABLE | AD5932_CTRL_SINE)) ==
              (AD5932_CTRL_B24 | AD5932_CTRL_DAC_ENABLE | AD5932_CTRL_SINE));
static_assert((AD5932_CTRL_DEFAULT & AD5932_CTRL_MSBOUT) == 0 && (AD5932_CTRL_DEFAULT & 0xFF) == 0xFB);
static_assert(AD5932_pow2Word(8) == 0x200000);
static_assert(AD5932_pow2Word(1) == 0x1000000);
static_assert(AD5932_freqWords(AD5932_ADDR_START_LO, AD5932_ADDR_START_HI, 0x200000) == 0xC000D200);
static_assert(AD5932_freqWords(AD5932_ADDR_DELTA_LO, AD5932_ADDR_DELTA_HI, 0) == 0x20003000);
