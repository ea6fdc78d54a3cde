// AD9910 register map: addresses, widths, the bits this firmware uses and pure
// word builders. No I/O.
//
// A register write is the instruction byte (the address, bit 7 clear) followed by
// the value most significant byte first. The bus sends a buffer last byte first,
// so a frame holds the value least significant byte first and the instruction
// byte last.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Register addresses (write instructions).
inline constexpr uint8_t AD9910_REG_CFR1 = 0x00;
inline constexpr uint8_t AD9910_REG_CFR2 = 0x01;
inline constexpr uint8_t AD9910_REG_CFR3 = 0x02;
inline constexpr uint8_t AD9910_REG_FTW = 0x07;
inline constexpr uint8_t AD9910_REG_POW = 0x08;
inline constexpr uint8_t AD9910_REG_MSR = 0x0A;        // multichip sync
inline constexpr uint8_t AD9910_REG_DRG_LIMIT = 0x0B;  // digital ramp limits
inline constexpr uint8_t AD9910_REG_DRG_STEP = 0x0C;   // digital ramp step sizes
inline constexpr uint8_t AD9910_REG_DRG_RATE = 0x0D;   // digital ramp rate
inline constexpr uint8_t AD9910_REG_PROFILE0 = 0x0E;
inline constexpr uint8_t AD9910_REG_RAM = 0x16;

// Value widths in bytes.
inline constexpr std::size_t AD9910_LEN_CFR = 4;
inline constexpr std::size_t AD9910_LEN_MSR = 4;
inline constexpr std::size_t AD9910_LEN_FTW = 4;
inline constexpr std::size_t AD9910_LEN_POW = 2;
inline constexpr std::size_t AD9910_LEN_DRG_LIMIT = 8;
inline constexpr std::size_t AD9910_LEN_DRG_STEP = 8;
inline constexpr std::size_t AD9910_LEN_DRG_RATE = 4;
inline constexpr std::size_t AD9910_LEN_PROFILE = 8;
inline constexpr std::size_t AD9910_LEN_RAM_WORD = 4;

// CFR1
inline constexpr uint32_t AD9910_CFR1_RAM_ENABLE = 0x80000000u;
inline constexpr uint32_t AD9910_CFR1_RAM_DEST_MASK = 0x60000000u;  // 00 frequency, 01 phase
inline constexpr uint32_t AD9910_CFR1_RAM_DEST_PHASE = 0x20000000u;
inline constexpr uint32_t AD9910_CFR1_RAM_BITS = AD9910_CFR1_RAM_ENABLE | AD9910_CFR1_RAM_DEST_MASK;
inline constexpr uint32_t AD9910_CFR1_LOAD_LRR = 0x8000u;       // load LRR at I/O update
inline constexpr uint32_t AD9910_CFR1_AUTOCLEAR_DRG = 0x4000u;  // auto-clear ramp accumulator
inline constexpr uint32_t AD9910_CFR1_CLEAR_PHASE_ACC = 0x800u;
inline constexpr uint32_t AD9910_CFR1_POWER_DOWN = 0xF0u;  // all four power-down bits

// CFR2
inline constexpr uint32_t AD9910_CFR2_SYNC_CLK_ENABLE = 0x400000u;
inline constexpr uint32_t AD9910_CFR2_DRG_DEST_MASK = 0x300000u;  // 00 frequency, 01 phase
inline constexpr uint32_t AD9910_CFR2_DRG_DEST_PHASE = 0x100000u;
inline constexpr uint32_t AD9910_CFR2_DRG_ENABLE = 0x80000u;
inline constexpr uint32_t AD9910_CFR2_DRG_NODWELL = 0x60000u;  // no-dwell high and low
inline constexpr uint32_t AD9910_CFR2_PARPORT_ENABLE = 0x10u;
inline constexpr uint32_t AD9910_CFR2_FM_GAIN_MASK = 0x0Fu;

// CFR3
inline constexpr uint32_t AD9910_CFR3_REFCLK_DIV_BYPASS = 0x8000u;  // set: input divider not used

// Multichip sync
inline constexpr uint32_t AD9910_MSR_SYNC_GEN_ENABLE = 0x4000000u;

// Shadows after init.
inline constexpr uint32_t AD9910_CFR1_DEFAULT = 0x00000000u;
inline constexpr uint32_t AD9910_CFR2_DEFAULT = 0x00000060u;
inline constexpr uint32_t AD9910_CFR3_DEFAULT = 0x0F3FC400u;
inline constexpr uint32_t AD9910_MSR_DEFAULT = 0x00000000u;
static_assert((AD9910_CFR3_DEFAULT & AD9910_CFR3_REFCLK_DIV_BYPASS) != 0,
              "the input divider starts unused");

// RAM profile modes and size.
inline constexpr uint8_t AD9910_RAM_MODE_RECIRCULATE = 4;    // continuous recirculate
inline constexpr uint8_t AD9910_RAM_MODE_BIDIRECTIONAL = 3;  // continuous bidirectional ramp
inline constexpr uint32_t AD9910_RAM_WORDS = 1024;

// Digital ramp: one step per 4 system clocks, rates of 16 bits.
inline constexpr double AD9910_DRG_CLOCKS_PER_STEP = 4.0;
inline constexpr uint32_t AD9910_DRG_RATE_MAX = 65535;

// The tuning word the chip gets: the stored word doubled while the input divider
// halves the clock, minus the parallel-port centre scaled by the FM gain.
constexpr uint32_t AD9910_writtenFtw(uint64_t word, uint32_t inputDivider, uint64_t offset,
                                     uint8_t fmGain)
{
    return static_cast<uint32_t>((word << (inputDivider & 1u)) - (offset << (fmGain & 15u)));
}
static_assert(AD9910_writtenFtw(0x80000000u >> 1, 1, 0, 0) == 0x80000000u);
static_assert(AD9910_writtenFtw(0x80000000u, 0, 0, 0) == 0x80000000u);
static_assert(AD9910_writtenFtw(0x12345678u, 0, 0xA000, 2) == 0x12345678u - 0x28000u);

// Profile 0 in single-tone use: amplitude 0, phase offset word, tuning word.
constexpr uint64_t AD9910_profile0Tone(uint16_t pow, uint32_t ftw)
{
    return (uint64_t{pow} << 32) | ftw;
}
static_assert(AD9910_profile0Tone(0x1234, 0x80000000u) == 0x0000123480000000ull);

// Profile 0 in RAM use: step rate, end address n - 1, start address 0, mode.
constexpr uint64_t AD9910_profile0Ram(uint16_t stepRate, uint32_t words, uint8_t mode)
{
    return (uint64_t{stepRate} << 40) | (uint64_t{(words - 1u) & 0x3FFu} << 30) | mode;
}
static_assert(AD9910_profile0Ram(1, 1024, AD9910_RAM_MODE_RECIRCULATE) == 0x000001FFC0000004ull);
static_assert(AD9910_profile0Ram(0x10, 2, AD9910_RAM_MODE_BIDIRECTIONAL) == 0x0000100040000003ull);

// Digital ramp limits: upper in bits 63-32, lower in 31-0.
constexpr uint64_t AD9910_drgLimit(uint32_t lower, uint32_t upper)
{
    return (uint64_t{upper} << 32) | lower;
}
static_assert(AD9910_drgLimit(1, 2) == 0x0000000200000001ull);

// Digital ramp step sizes: decrement in bits 63-32, increment in 31-0.
constexpr uint64_t AD9910_drgStep(uint32_t increment, uint32_t decrement)
{
    return (uint64_t{decrement} << 32) | increment;
}
static_assert(AD9910_drgStep(0xFFFFFFFFu, 0) == 0x00000000FFFFFFFFull);

// Digital ramp rate: negative rate in bits 31-16, positive in 15-0.
constexpr uint32_t AD9910_drgRate(uint16_t positive, uint16_t negative)
{
    return (uint32_t{negative} << 16) | positive;
}
static_assert(AD9910_drgRate(1, 1) == 0x00010001u);

// A register write as handed to the bus: value least significant byte first,
// instruction byte last.
template <std::size_t W>
constexpr std::array<uint8_t, W + 1> AD9910_frame(uint8_t reg, uint64_t value)
{
    std::array<uint8_t, W + 1> out{};
    for (std::size_t i = 0; i < W; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
    out[W] = reg;
    return out;
}
static_assert(AD9910_frame<AD9910_LEN_POW>(AD9910_REG_POW, 0xABCD) ==
              std::array<uint8_t, 3>{0xCD, 0xAB, 0x08});
