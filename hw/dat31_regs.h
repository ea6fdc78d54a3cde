// DAT31 6-bit step attenuator: one byte, the attenuation code. No I/O.
#pragma once

#include <cstdint>

inline constexpr uint8_t DAT31_CODE_MAX = 63;
inline constexpr uint32_t DAT31_BYTES = 1;
inline constexpr uint32_t DAT31_FLAGS_CS = 0;  // chip-select mode
inline constexpr uint32_t DAT31_FLAGS_LE = 2;  // latch-enable mode

constexpr uint8_t DAT31_wireByte(uint8_t code) { return code; }

static_assert(DAT31_wireByte(63) == 0x3F);
