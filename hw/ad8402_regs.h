// AD8402 dual 8-bit digital potentiometer: 9-bit word, bit 8 selects wiper 2.
// No I/O.
#pragma once

#include <cstdint>

inline constexpr uint32_t AD8402_WIPER2 = 0x100;
inline constexpr uint32_t AD8402_CODE_MASK = 0xFF;
inline constexpr uint32_t AD8402_CODE_MAX = 255;
inline constexpr uint32_t AD8402_STEPS = 256;
inline constexpr uint32_t AD8402_R_WIPER_OHM = 50;

inline constexpr uint32_t AD8402_BYTES = 2;
inline constexpr uint32_t AD8402_FLAGS = 0;

constexpr uint32_t AD8402_word(int wiper, uint32_t code)
{
    return (code & AD8402_CODE_MASK) | (wiper == 2 ? AD8402_WIPER2 : 0u);
}

// Code for a wiper-to-B resistance r, with wiper resistance rw and end-to-end rab.
constexpr uint32_t AD8402_code(uint32_t r, uint32_t rw, uint32_t rab)
{
    if (r <= rw)
        return 0;
    if (uint64_t{r} >= uint64_t{rw} + rab)
        return AD8402_CODE_MAX;
    return static_cast<uint32_t>((uint64_t{r - rw} * AD8402_STEPS) / rab) & AD8402_CODE_MASK;
}

static_assert(AD8402_word(2, 150) == 0x196);
static_assert(AD8402_word(1, 0x1FF) == 0xFF);
static_assert(AD8402_code(50, 50, 10000) == 0);
static_assert(AD8402_code(5050, 50, 10000) == 128);
static_assert(AD8402_code(10050, 50, 10000) == 255);
