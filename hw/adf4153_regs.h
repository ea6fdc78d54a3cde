// ADF4153 fractional-N PLL: register map and word builders, no I/O.
// Four registers, selected by control bits 0-1; R and N are 24-bit, control
// and noise-and-spur 16-bit. Every register goes out as three bytes.
#pragma once

#include <cstdint>

inline constexpr uint32_t ADF4153_CTRLBITS_MASK = 0x3u;
inline constexpr uint32_t ADF4153_CTRLBITS_N = 0x0u;
inline constexpr uint32_t ADF4153_CTRLBITS_R = 0x1u;
inline constexpr uint32_t ADF4153_CTRLBITS_CTRL = 0x2u;
inline constexpr uint32_t ADF4153_CTRLBITS_NOISE = 0x3u;

// N-divider register
inline constexpr unsigned ADF4153_N_INT_SHIFT = 14;
inline constexpr uint32_t ADF4153_N_INT_MASK = 0x1FFu << ADF4153_N_INT_SHIFT;    // bits 14-22
inline constexpr unsigned ADF4153_N_FRAC_SHIFT = 2;
inline constexpr uint32_t ADF4153_N_FRAC_MASK = 0xFFFu << ADF4153_N_FRAC_SHIFT;  // bits 2-13

// R-divider register
inline constexpr unsigned ADF4153_R_MUX_SHIFT = 20;
inline constexpr uint32_t ADF4153_R_MUX_MASK = 0x7u << ADF4153_R_MUX_SHIFT;      // bits 20-22
inline constexpr unsigned ADF4153_R_R_SHIFT = 14;
inline constexpr uint32_t ADF4153_R_R_MASK = 0xFu << ADF4153_R_R_SHIFT;          // bits 14-17
inline constexpr unsigned ADF4153_R_MOD_SHIFT = 2;
inline constexpr uint32_t ADF4153_R_MOD_MASK = 0xFFFu << ADF4153_R_MOD_SHIFT;    // bits 2-13

// Control register
inline constexpr uint16_t ADF4153_CTRL_REF_DOUBLER = 1u << 11;
inline constexpr uint16_t ADF4153_CTRL_PD_POLARITY = 1u << 6;
inline constexpr uint16_t ADF4153_CTRL_POWER_DOWN = 1u << 4;
inline constexpr uint16_t ADF4153_CTRL_COUNTER_RESET = 1u << 2;

// Defaults
inline constexpr uint16_t ADF4153_CTRL_DEFAULT = 0x1002;
inline constexpr uint32_t ADF4153_R_DEFAULT = 0x000001;
inline constexpr uint32_t ADF4153_N_DEFAULT = 0x000000;
inline constexpr uint16_t ADF4153_NOISE_DEFAULT = 0x3C7;  // 967

// Divider ranges and the solver's limits
inline constexpr uint32_t ADF4153_INT_MIN = 31;
inline constexpr uint32_t ADF4153_INT_MAX = 511;
inline constexpr uint32_t ADF4153_R_MAX_SEARCH = 14;   // r tried 1..14, else 15
inline constexpr uint32_t ADF4153_R_FALLBACK = 15;
inline constexpr uint64_t ADF4153_PFD_MAX_HZ = 10000000;
inline constexpr uint64_t ADF4153_DOUBLER_RATIO = 512;  // doubler on above 512 x f_ref
inline constexpr uint32_t ADF4153_FRACTION_MAX = 4095;   // numerator and modulus at most this
inline constexpr uint32_t ADF4153_FRAC_SATURATED = 4094;
inline constexpr uint32_t ADF4153_MOD_SATURATED = 4095;
inline constexpr uint32_t ADF4153_MOD_INTEGER_N = 2;

inline constexpr uint32_t ADF4153_TRANSFER_BYTES = 3;
inline constexpr uint32_t ADF4153_TRANSFER_FLAGS = 0;

constexpr uint32_t ADF4153_nReg(uint32_t shadow, uint32_t intDiv, uint32_t frac)
{
    return (shadow & ~(ADF4153_N_INT_MASK | ADF4153_N_FRAC_MASK)) |
           ((intDiv << ADF4153_N_INT_SHIFT) & ADF4153_N_INT_MASK) |
           ((frac << ADF4153_N_FRAC_SHIFT) & ADF4153_N_FRAC_MASK);
}

constexpr uint32_t ADF4153_rReg(uint32_t shadow, uint32_t r, uint32_t mod)
{
    return (shadow & ~(ADF4153_R_R_MASK | ADF4153_R_MOD_MASK)) |
           ((r << ADF4153_R_R_SHIFT) & ADF4153_R_R_MASK) |
           ((mod << ADF4153_R_MOD_SHIFT) & ADF4153_R_MOD_MASK);
}

constexpr uint32_t ADF4153_rRegMux(uint32_t shadow, uint32_t mux)
{
    return (shadow & ~ADF4153_R_MUX_MASK) | ((mux & 7u) << ADF4153_R_MUX_SHIFT);
}

constexpr uint16_t ADF4153_ctrlBit(uint16_t shadow, uint16_t bit, bool on)
{
    return static_cast<uint16_t>(on ? (shadow | bit) : (shadow & ~bit));
}

// Defaults solved for 100 MHz in, 900 MHz out: R 10, MOD 2, INT 90, FRAC 0.
static_assert(ADF4153_rReg(ADF4153_R_DEFAULT, 10, 2) == 0x028009);
static_assert(ADF4153_nReg(ADF4153_N_DEFAULT, 90, 0) == 0x168000);
static_assert(ADF4153_rRegMux(0x028009, 1) == 0x128009);
static_assert((ADF4153_CTRL_DEFAULT & ADF4153_CTRLBITS_MASK) == ADF4153_CTRLBITS_CTRL);
static_assert((ADF4153_NOISE_DEFAULT & ADF4153_CTRLBITS_MASK) == ADF4153_CTRLBITS_NOISE);
static_assert((ADF4153_R_DEFAULT & ADF4153_CTRLBITS_MASK) == ADF4153_CTRLBITS_R);
static_assert(ADF4153_ctrlBit(ADF4153_CTRL_DEFAULT, ADF4153_CTRL_COUNTER_RESET, true) == 0x1006);
static_assert(ADF4153_ctrlBit(ADF4153_CTRL_DEFAULT, ADF4153_CTRL_REF_DOUBLER, true) == 0x1802);
