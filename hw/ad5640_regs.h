// AD5640 (14-bit) and AD5660 (16-bit) voltage DACs: register layout, no I/O.
// AD5640: code in bits 0-13, power-down mode in bits 14-15, two bytes.
// AD5660: data in bits 0-15, power-down mode in bits 16-17, three bytes.
#pragma once

#include <cstdint>

inline constexpr uint32_t AD5640_CODE_MAX = 0x3FFF;
inline constexpr unsigned AD5640_PD_SHIFT = 14;
inline constexpr uint32_t AD5640_DATA_MASK = 0x3FFF;

inline constexpr uint32_t AD5660_DATA_MAX = 0xFFFF;
inline constexpr unsigned AD5660_PD_SHIFT = 16;
inline constexpr uint32_t AD5660_DATA_MASK = 0xFFFF;
inline constexpr uint32_t AD5660_CODE_SCALE = 4;  // 14-bit codes serve both chips

inline constexpr uint32_t AD5640_PD_NORMAL = 0;
inline constexpr uint32_t AD5640_PD_MODE_MAX = 3;

inline constexpr uint32_t AD5640_BYTES = 2;
inline constexpr uint32_t AD5660_BYTES = 3;
inline constexpr uint32_t AD5640_FLAG_CPOL_INV = 1;  // every write

constexpr uint32_t AD5640_reg(bool mode16, uint32_t data, uint32_t pdMode)
{
    if (pdMode > AD5640_PD_MODE_MAX)
        pdMode = AD5640_PD_NORMAL;
    return mode16 ? ((data & AD5660_DATA_MASK) | (pdMode << AD5660_PD_SHIFT))
                  : ((data & AD5640_DATA_MASK) | (pdMode << AD5640_PD_SHIFT));
}

static_assert(AD5640_reg(false, 0x3FFF, 0) == 0x3FFF);
static_assert(AD5640_reg(false, 0x1234, 3) == 0xD234);
static_assert(AD5640_reg(true, 0x3FFF * AD5660_CODE_SCALE, 0) == 0x0FFFC);
static_assert(AD5640_reg(true, 0xFFFF, 1) == 0x1FFFF);
static_assert(AD5640_reg(true, 0, 4) == 0);
