// Pure arithmetic of the pulse modulator: the counts the kernel modulator
// realises for a width and a period, the next realisable values above and
// below, the two-stage bit divider, the bitstream text and the FPGA's 512-byte
// bitstream image. No I/O and no state, so every rule can be checked with a
// table. Times in seconds, clock periods of the modulator's clock.
#pragma once

#include <cstddef>
#include <cstdint>

// Kernel modulator: 66.048 MHz clock. FPGA: 5 ns tick.
inline constexpr double KXCONT_PULM_CLOCK = 66'048'000.0;
inline constexpr double KXCONT_PULM_CLOCK_FS = 200'000'000.0;
inline constexpr std::uint32_t KXCONT_PULM_TOTAL_MAX = 0x1FFFC00;  // ones + zeros
inline constexpr std::uint32_t KXCONT_PULM_DIVIDER_MIN = 2;
inline constexpr std::uint32_t KXCONT_PULM_DIVIDER_MAX = 4095;
inline constexpr std::uint32_t KXCONT_PULM_PRESCALER_MAX = 4095;
inline constexpr std::size_t KXCONT_PULM_BITSTREAM_BYTES = 512;
inline constexpr std::size_t KXCONT_PULM_BITSTREAM_DIGITS = 512;  // 2048 bits
static_assert(KXCONT_PULM_TOTAL_MAX == 33'553'408u);

struct KXCONT_pulmCounts {
    std::uint32_t ones;
    std::uint32_t zeros;
    std::uint32_t divider;
};

// Divider 2, 4, ..., 2048, 4095: the first that holds the period. False when
// even 4095 cannot; counts then keeps what it held.
bool KXCONT_pulmSearchCounts(double width, double period, KXCONT_pulmCounts* counts);
// Realised width and period of counts (kernel modulator clock).
double KXCONT_pulmCountsWidth(const KXCONT_pulmCounts& counts);
double KXCONT_pulmCountsPeriod(const KXCONT_pulmCounts& counts);

// Next realisable width and period above and below the present one.
double KXCONT_pulmWidthHigher(double width, const KXCONT_pulmCounts& counts, bool fs);
double KXCONT_pulmWidthLower(double width, const KXCONT_pulmCounts& counts, bool fs);
double KXCONT_pulmPeriodHigher(double period, const KXCONT_pulmCounts& counts, bool fs);
double KXCONT_pulmPeriodLower(double period, const KXCONT_pulmCounts& counts, bool fs);

// Bit timing: n clock periods per bit split into prescaler x divider (each
// 1..4095); with the FPGA one divider of n ticks.
struct KXCONT_pulmBitTiming {
    std::uint32_t divider;
    std::uint32_t prescaler;
};
KXCONT_pulmBitTiming KXCONT_pulmBitTimingFor(double n, bool fs);
double KXCONT_pulmBitTime(const KXCONT_pulmBitTiming& t, bool fs);
double KXCONT_pulmBitTimeHigher(const KXCONT_pulmBitTiming& t, bool fs);
double KXCONT_pulmBitTimeLower(const KXCONT_pulmBitTiming& t, bool fs);

// Hex text into bytes (first digit in the high nibble) and a length in bits:
// 0, -223 for more than 512 digits, -224 for a character that is not a hex
// digit. On an error bytes and length are left untouched.
int KXCONT_pulmParseBitstream(const char* text, std::uint8_t bytes[KXCONT_PULM_BITSTREAM_BYTES],
                              std::uint32_t* lengthBits);
// Upper-case digits, one per 4 bits, and a terminator; the digit count, or an
// empty text and 0 when it does not fit (or length is 0); size 0 writes nothing.
int KXCONT_pulmFormatBitstream(const std::uint8_t bytes[KXCONT_PULM_BITSTREAM_BYTES], std::uint32_t lengthBits,
                               char* out, std::size_t size);
// Largest start bit for a stream of length bits: max(length, 2) - 2.
std::uint32_t KXCONT_pulmStartBitMax(std::uint32_t lengthBits);

// The FPGA image: bits start .. start + count - 1 moved to bit 0, reversed
// first when played least significant first. Bytes past the moved range are 0.
void KXCONT_pulmFsImage(const std::uint8_t stored[KXCONT_PULM_BITSTREAM_BYTES], std::uint32_t startBit,
                        std::uint32_t bitCount, bool msbFirst, std::uint8_t image[KXCONT_PULM_BITSTREAM_BYTES]);
