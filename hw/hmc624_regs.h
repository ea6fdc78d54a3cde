// HMC624 6-bit step attenuator, 0.5 dB per step: one byte, the complement
// of the attenuation code. No I/O.
#pragma once

#include <cstdint>

inline constexpr uint8_t HMC624_CODE_MAX = 63;
inline constexpr uint32_t HMC624_BYTES = 1;
inline constexpr uint32_t HMC624_FLAGS_NORMAL = 0;
inline constexpr uint32_t HMC624_FLAGS_INV_LE = 2;  // latch-enable mode

constexpr uint8_t HMC624_wireByte(uint8_t code) { return static_cast<uint8_t>(~code); }

static_assert(HMC624_wireByte(63) == 0xC0);
static_assert(HMC624_wireByte(0) == 0xFF);
