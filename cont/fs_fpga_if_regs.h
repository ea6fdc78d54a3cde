// FS FPGA register map as the register writers use it, and the pure builders
// of the values they write: tick conversions, output-valid codes, ADC limits,
// modulation words, digital ALC fields and phase-link words. No I/O.
#pragma once

#include <cstdint>

#include "hw/kxspi.h"

// A bit field msb..lsb of a 32-bit register.
struct FsField {
    // Both ends are inclusive bit numbers, so msb must be at least lsb and at most 31; {4, 3} is
    // two bits wide and {0, 0} would be one.
    std::uint8_t msb;
    std::uint8_t lsb;
};

constexpr std::uint32_t FS_fieldMask(FsField f)
{
    const unsigned width = f.msb - f.lsb + 1u;
    // A 32-bit shift of a 32-bit value is undefined, so the full-width field takes the ready
    // constant instead. For {15, 14} the width is 2, giving 3 << 14 = 0xC000.
    return (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u)) << f.lsb;
}
constexpr std::uint32_t FS_bit(unsigned n) { return 1u << n; }

// ---------------------------------------------------------------- global registers

inline constexpr std::uint8_t FS_REG_CONDITION = 0;
inline constexpr std::uint8_t FS_REG_SWEEP_STATE = 1;   // 6 bits per channel
inline constexpr std::uint8_t FS_REG_XADC = 3;
inline constexpr std::uint8_t FS_REG_SPI_READBACK = 4;
inline constexpr std::uint8_t FS_REG_CONTROL = 5;
inline constexpr std::uint8_t FS_REG_ADC = 6;
inline constexpr std::uint8_t FS_REG_TRIGGER = 7;
inline constexpr std::uint8_t FS_REG_TRIGGER_DELAY = 8;
inline constexpr std::uint8_t FS_REG_BITSTREAM_BITS = 10;
inline constexpr std::uint8_t FS_REG_BITSTREAM_DIVIDER = 11;
inline constexpr std::uint8_t FS_REG_PHS_MODE = 12;
inline constexpr std::uint8_t FS_REG_PHS_RX = 13;
inline constexpr std::uint8_t FS_REG_PHS_TX = 14;
inline constexpr std::uint8_t FS_REG_FCP_DIAG = 15;
// Channel 2's pulse control: its bit 0 selects the source stream.
inline constexpr std::uint8_t FS_REG_SOURCE_STREAM = 53;

// Register 5.
inline constexpr std::uint32_t FS_R5_RF_ON = 0x3;                      // bits 0-1
inline constexpr FsField FS_R5_VIDEO_SOURCE{13, 11};
inline constexpr FsField FS_R5_FUNCOUT_SOURCE{15, 14};
// Plain unsigned constants in this map are bit numbers and go through FS_bit; FsField constants go
// through FS_fieldMask. FS_R5_RF_ON differs from both, being a finished mask that must not be
// shifted again.
inline constexpr unsigned FS_R5_PHASE_MEMORY_RESTART = 16;
inline constexpr unsigned FS_R5_VIDEO_INVERTED = 17;
inline constexpr unsigned FS_R5_EXT_CLOCK = 18;
inline constexpr unsigned FS_R5_RLD0 = 19;
inline constexpr unsigned FS_R5_RLD1 = 20;

// Register 6.
inline constexpr unsigned FS_R6_ADC_INVERTED = 0;
inline constexpr FsField FS_R6_USER_ADC{2, 1};
inline constexpr FsField FS_R6_ADC_MODE{4, 3};
inline constexpr unsigned FS_R6_FCP_8BIT = 5;
inline constexpr unsigned FS_R6_COMBINE_STREAMS = 6;
// Twelve bits, filled by the result of FS_adcLimits: the upper limit lands in register bits 14-19
// and the lower one in bits 8-13.
inline constexpr FsField FS_R6_ADC_LIMITS{19, 8};
// The channel number is added to the bit number, not to the register, so channel 2 uses bit 26.
inline constexpr unsigned FS_R6_CBUF0 = 24;                            // + channel

// Register 7 (trigger).
inline constexpr FsField FS_R7_SOURCE{31, 29};
inline constexpr FsField FS_R7_SLOPE{28, 26};
inline constexpr unsigned FS_R7_INITIATE = 25;
inline constexpr unsigned FS_R7_INITIATE_CONTINUOUS = 24;
inline constexpr unsigned FS_R7_OUTPUT_INVERTED = 22;
inline constexpr unsigned FS_R7_OUTPUT_OFF = 21;
inline constexpr unsigned FS_R7_SOFTWARE_TRIGGER = 20;
inline constexpr FsField FS_R7_TYPE{19, 18};
inline constexpr FsField FS_R7_OUTPUT_MODE{17, 16};
inline constexpr FsField FS_R7_OUTPUT_SOURCE{15, 13};

inline constexpr FsField FS_R10_BITSTREAM_BITS{11, 0};
inline constexpr FsField FS_R12_PHS_MODE{31, 30};

// Register 15 (FCP diagnostics).
inline constexpr FsField FS_R15_DATA{17, 0};
// This bit lies inside FS_R15_DATA, so a write of that whole field has to carry it along with the
// data in bits 0-16.
inline constexpr unsigned FS_R15_DATA_MARK = 17;                       // always written as 1
inline constexpr unsigned FS_R15_LOOPBACK = 30;
inline constexpr unsigned FS_R15_MASTER = 31;

// ---------------------------------------------------------------- channel registers

inline constexpr std::uint8_t FS_CH_SWEEP_TIMER = 0;   // 64-bit
inline constexpr std::uint8_t FS_CH_SWEEP = 2;
inline constexpr std::uint8_t FS_CH_PULSE_TIMES = 3;   // 64-bit
inline constexpr std::uint8_t FS_CH_PULSE = 5;
inline constexpr std::uint8_t FS_CH_PHASE_MEMORY = 6;  // 64-bit
inline constexpr std::uint8_t FS_CH_FCP = 8;
inline constexpr std::uint8_t FS_CH_MODULATION = 9;    // 64-bit
inline constexpr std::uint8_t FS_CH_MODULATION2 = 11;  // 64-bit
inline constexpr std::uint8_t FS_CH_DALC = 13;
inline constexpr std::uint8_t FS_CH_DALC_SPI = 14;

constexpr std::uint8_t FS_channelRegister(std::uint32_t channel, std::uint8_t offset)
{
    // Each channel owns a block of 16 registers, and the first block starts at 16, behind the
    // global ones. Channel 2 with offset 5 gives 16 * 3 + 5 = 53. The 8-bit result holds channels
    // 0 to 14; a higher one would wrap onto low register numbers.
    return static_cast<std::uint8_t>(16u * (channel + 1u) + offset);
}

// Sweep control, base + 2.
inline constexpr FsField FS_SWEEP_COUNT{15, 0};
inline constexpr std::uint32_t FS_SWEEP_COUNT_MAX = 0xFFFF;
inline constexpr unsigned FS_SWEEP_LAST_POINT = 23;
inline constexpr unsigned FS_SWEEP_PULSE_INVERTED = 24;
inline constexpr unsigned FS_SWEEP_TRANSIENT_AT_PULSE = 25;
inline constexpr FsField FS_SWEEP_BLANK_INVALID{27, 26};
inline constexpr unsigned FS_SWEEP_EARLY_TRANSIENT = 28;
inline constexpr unsigned FS_SWEEP_TIMER_RUNNING = 29;
inline constexpr unsigned FS_SWEEP_AWAIT_TRIGGER = 30;
inline constexpr unsigned FS_SWEEP_RF_WHILE_WAITING = 31;

// Pulse control, base + 5.
inline constexpr unsigned FS_PULSE_ENABLED = 31;
inline constexpr unsigned FS_PULSE_TIMES_WRITTEN = 30;
inline constexpr FsField FS_PULSE_SOURCE{29, 28};
inline constexpr unsigned FS_PULSE_INVERTED = 27;
inline constexpr unsigned FS_PULSE_BUFFERED_FORCE_OFF = 26;
inline constexpr unsigned FS_PULSE_FORCE_OFF = 25;
inline constexpr unsigned FS_PULSE_COUNT_MODE = 24;
inline constexpr unsigned FS_SOURCE_STREAM_BIT = 0;

// FCP control, base + 8.
inline constexpr unsigned FS_FCP_ENABLE = 0;
inline constexpr unsigned FS_FCP_BLOCK_MODE = 1;
inline constexpr FsField FS_FCP_MOD_SOURCE{5, 4};
inline constexpr FsField FS_FCP_OPERATION{7, 6};
inline constexpr FsField FS_FCP_ADDRESS_RANGE{31, 8};

// Digital ALC control, base + 13.
inline constexpr unsigned FS_DALC_ENABLED = 31;
inline constexpr unsigned FS_DALC_NEGATIVE_CO = 30;
inline constexpr unsigned FS_DALC_CONDITION_REQUEST = 29;
inline constexpr unsigned FS_DALC_PAUSED = 28;
inline constexpr FsField FS_DALC_SAMPLE_TIME{26, 24};
inline constexpr FsField FS_DALC_GAIN{23, 19};
inline constexpr unsigned FS_DALC_ADAPTIVE_BW = 18;
inline constexpr unsigned FS_DALC_RESTART_ADAPTIVE_BW = 17;
inline constexpr FsField FS_DALC_HYSTERESIS{16, 14};
inline constexpr FsField FS_DALC_SETPOINT{13, 0};
// The condition comes back in register 4 after the request.
inline constexpr std::uint8_t FS_DALC_CONDITION_REGISTER = 4;
inline constexpr std::uint8_t FS_DALC_CONDITION_BYTES = 4;

// Digital ALC SPI configuration, base + 14.
inline constexpr std::uint32_t FS_DALC_DAC_MASK = 0xBFC0FF00;
inline constexpr std::uint32_t FS_DALC_ADC_MASK = 0x403F00FF;

// ---------------------------------------------------------------- stream codes

inline constexpr std::uint8_t FS_SHORT_AWAIT_ADC_VALID = 0xC0;
inline constexpr std::uint8_t FS_SHORT_SET_IOUPDATE = 0xC3;
inline constexpr std::uint8_t FS_SHORT_AWAIT_SPI_IDLE = 0xC4;   // + flag
inline constexpr std::uint8_t FS_SHORT_IOUPDATE_ALL = 0xC7;
inline constexpr std::uint8_t FS_SHORT_AWAIT_TRIGGER = 0xCA;
inline constexpr std::uint8_t FS_SHORT_AWAIT_POINT = 0xCB;
inline constexpr std::uint8_t FS_SHORT_AWAIT_TRIGGER_NOT_CONT_IMM = 0xCC;
inline constexpr std::uint8_t FS_SHORT_NOP = 0xCE;

inline constexpr std::uint8_t FS_OUTPUT_VALID_MAX = 125;      // 10 us
// Bit 7 alone, outside the seven bits that FS_outputValidCode can return, so no delay can be
// mistaken for the invalid mark.
inline constexpr std::uint8_t FS_OUTPUT_INVALID = 128;
inline constexpr std::uint8_t FS_SYSREF_PARAMETER = 1;

// ---------------------------------------------------------------- value builders

inline constexpr double FS_TICKS_PER_SECOND = 2e8;  // 5 ns

// A tick count as the FPGA takes it; out-of-range values saturate instead of
// being undefined.
constexpr std::uint32_t FS_ticksOf(double t)
{
    // Written as a negated comparison so that NaN also ends here as 0, together with zero and
    // negative times.
    if (!(t > 0.0))
        return 0;
    // The limit is tested before the cast because converting a double beyond the 32-bit range is
    // undefined. At 5 ns a tick the count saturates at about 21.5 seconds.
    if (t >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(t);
}
// Seconds to whole ticks, truncated, or to the nearest tick.
constexpr std::uint32_t FS_ticksTruncated(double seconds) { return FS_ticksOf(seconds * FS_TICKS_PER_SECOND); }
// Adding half a tick before the truncation picks the nearest one: 7 ns is 1.4 ticks and gives 1,
// 14 ns is 2.8 ticks and gives 3. FS_ticksTruncated would give 1 and 2.
constexpr std::uint32_t FS_ticksRounded(double seconds) { return FS_ticksOf(seconds * FS_TICKS_PER_SECOND + 0.5); }

constexpr std::uint64_t FS_word64(std::uint32_t low, std::uint32_t high)
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return (std::uint64_t(high) << 32) | low;
}

// Output-valid code: units of 80 ns below 10 us, else 125.
constexpr std::uint8_t FS_outputValidCode(double delay)
{
    // The negated test sends NaN to the maximum along with delays of 10 us and more. Below that
    // the product stays under 125, so the 7-bit mask further down cuts nothing off: 1 us gives
    // 12.5 and is truncated to code 12.
    if (!(delay < 1e-5))
        return FS_OUTPUT_VALID_MAX;
    if (!(delay > 0.0))
        return 0;
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(delay * 12500000.0) & 0x7Fu);
}

// ADC limits field: upper and lower each cut to 6 bits of their code / 256.
inline constexpr std::uint32_t FS_ADC_LIMIT_MAX = 16383;
constexpr std::uint32_t FS_adcLimits(std::uint32_t upper, std::uint32_t lower)
{
    // Clamping to 14 bits first keeps the shifted value within 0-63. Without it an upper limit of
    // 0x4000 would become 64, overflow its six bits and be masked to 0, turning the highest limit
    // into the lowest.
    const std::uint32_t u = (upper < FS_ADC_LIMIT_MAX ? upper : FS_ADC_LIMIT_MAX) >> 8;
    const std::uint32_t l = (lower < FS_ADC_LIMIT_MAX ? lower : FS_ADC_LIMIT_MAX) >> 8;
    return (u * 64u + l) & 0xFFFu;
}

// Saturates at the width of FS_SWEEP_COUNT; 65536 becomes 65535 rather than wrapping to 0 or
// spilling into the control bits above the field.
constexpr std::uint32_t FS_sweepCount(std::uint32_t n) { return n < FS_SWEEP_COUNT_MAX ? n : FS_SWEEP_COUNT_MAX; }

// Pulse times: both edges on the nearest tick from the start of the period.
struct FsPulseTicks {
    std::uint32_t on;
    std::uint32_t off;
};
constexpr FsPulseTicks FS_pulseTicks(double on, double off)
{
    const std::uint32_t tOn = FS_ticksRounded(on);
    // The end is rounded as a point in time and the width taken as the difference, so rounding
    // errors of the two parts don't add up. With on and off both 7 ns, on is 1 tick and the end 3,
    // so off is 2, where rounding it alone would give 1. A negative off yields 0 instead of
    // wrapping.
    const std::uint32_t end = FS_ticksRounded(on + off);
    return {tOn, end > tOn ? end - tOn : 0u};
}

// Modulation words.
constexpr std::uint64_t FS_modAm(std::uint64_t p1, std::uint64_t p2, std::uint64_t p3, std::uint64_t p4)
{
    // Bit 5 is set in every AM word. The masks keep an oversized parameter from carrying into its
    // neighbour: p1 fills bits 0-1, and p2, p3 and p4 take 16 bits each from bit 16 up.
    return (p1 & 3u) + 0x20u + ((p2 & 0xFFFFu) << 16) + ((p3 & 0xFFFFu) << 32) + ((p4 & 0xFFFFu) << 48);
}
constexpr std::uint64_t FS_modFmPm(std::uint64_t p1, std::uint64_t p2, std::uint64_t p3, std::uint64_t p4,
                                   std::uint64_t p5)
{
    // p1, p2 and p5 take two bits each, in that order from bit 0, and p3 starts at bit 6. The cast
    // to 32 bits drops what doesn't fit, so 26 bits of p3 survive and none reach the half that
    // holds p4.
    const std::uint32_t low = static_cast<std::uint32_t>((p1 & 3u) + (p2 & 3u) * 4u + (p5 & 3u) * 16u + p3 * 64u);
    return FS_word64(low, static_cast<std::uint32_t>(p4));
}
constexpr std::uint64_t FS_modFcpFirst(std::uint64_t p1, std::uint64_t p2, std::uint8_t p4, std::uint8_t p5)
{
    const std::uint32_t low = static_cast<std::uint32_t>((p1 & 7u) + (p5 & 7u) * 8u + (std::uint32_t(p4) << 24));
    // The cast keeps the low 32 bits of p2; FS_modFcpSecond carries its bits 32-47. Both words
    // must be built from the same p2 or the 48-bit value is torn.
    return FS_word64(low, static_cast<std::uint32_t>(p2));
}
constexpr std::uint64_t FS_modFcpSecond(std::uint64_t p2, std::uint64_t p3)
{
    return ((p2 >> 32) & 0xFFFFu) + (p3 << 16);
}

// Digital ALC SPI configuration of a slave: bit 5 pass, bit 4 clock polarity,
// bit 3 latch enable, bits 0-2 clock index.
constexpr std::uint32_t FS_dalcSpiConfig(kxspi_address a)
{
    return ((a & KXSPI_FS_PASS_BIT) ? 0x20u : 0u) | ((a & KXSPI_FS_CPOL_BIT) ? 0x10u : 0u) |
           ((a & KXSPI_FS_LE_BIT) ? 0x08u : 0u) | ((a & KXSPI_CLOCK_MASK) >> KXSPI_CLOCK_SHIFT);
}
constexpr std::uint32_t FS_spiBus(kxspi_address a) { return (a & KXSPI_BUS_MASK) >> KXSPI_BUS_SHIFT; }

constexpr std::uint32_t FS_dalcDacWord(kxspi_address a, std::uint32_t dacChannel, int dacType)
{
    // For type 0 the channel bit is 1 whatever dacChannel says; for other types it is 1 for a
    // nonzero channel.
    const std::uint32_t channelBit = dacType == 0 ? 1u : (dacChannel != 0 ? 1u : 0u);
    return ((FS_spiBus(a) & 1u) << 31) | ((std::uint32_t(dacType) & 1u) << 29) | (channelBit << 28) |
           (FS_dalcSpiConfig(a) << 22) | ((a & KXSPI_SLAVE_MASK) << 8);
}
constexpr std::uint32_t FS_dalcAdcWord(kxspi_address a)
{
    return ((FS_spiBus(a) & 1u) << 30) | (FS_dalcSpiConfig(a) << 16) | (a & KXSPI_SLAVE_MASK);
}

// Code searches: the first code whose step, times 1.5, exceeds the wish.
struct FsCode {
    unsigned code;
    double value;
};
constexpr double FS_pow2(int e)
{
    double v = 1.0;
    for (; e > 0; --e)
        v *= 2.0;
    for (; e < 0; ++e)
        v /= 2.0;
    return v;
}
inline constexpr unsigned FS_DALC_GAIN_CODE_MAX = 22;
inline constexpr unsigned FS_DALC_SAMPLE_CODE_MAX = 7;
// A code stands for 2^(code - 19), and the factor 1.5 puts the border halfway to the next step. A
// wish of 1.0 gives code 19 and value 1.0, while exactly 1.5 already moves on to code 20 and 2.0.
// Zero or less gives code 0; a wish too large, or NaN, stops at code 22 and value 8.
constexpr FsCode FS_dalcGainCode(double desired)
{
    unsigned i = 0;
    while (!(1.5 * FS_pow2(int(i) - 19) > desired) && i < FS_DALC_GAIN_CODE_MAX)
        ++i;
    return {i, FS_pow2(int(i) - 19)};
}
// The same search over 0.32 us times powers of two, up to code 7 or 40.96 us. A wish of 1 us
// passes 0.48 and 0.96 and stops at 1.92, giving code 2 and a value of 1.28 us.
constexpr FsCode FS_dalcSampleTimeCode(double desired)
{
    unsigned i = 0;
    while (!(1.5 * FS_pow2(int(i)) * 3.2e-7 > desired) && i < FS_DALC_SAMPLE_CODE_MAX)
        ++i;
    return {i, FS_pow2(int(i)) * 3.2e-7};
}

// Phase-sync link: 9-bit symbols, bit 8 marks a command.
inline constexpr std::uint32_t FS_PHS_COMMAND_BIT = 0x100;
inline constexpr unsigned FS_PHS_COUNT_SHIFT = 30;
constexpr std::uint32_t FS_phsCommandWord(std::uint8_t command)
{
    // A command is one symbol, so the count in the top two bits is 1 and the symbol sits in the
    // first slot, with its command mark at bit 26. Command 42 gives 0x44A80000.
    return (1u << FS_PHS_COUNT_SHIFT) + ((FS_PHS_COMMAND_BIT + command) << 18);
}
// One transmit word of up to three data bytes, the first at bits 18-26.
constexpr std::uint32_t FS_phsDataWord(const std::uint8_t* b, unsigned n)
{
    // n must not exceed 3: the count has two bits, and a fourth byte would make the unsigned shift
    // distance wrap. For the bytes 0xA5 and 0xB6 the word is 0x82956C00. Data symbols keep bit 8
    // clear, which tells them from commands.
    std::uint32_t w = std::uint32_t(n) << FS_PHS_COUNT_SHIFT;
    for (unsigned i = 0; i < n; ++i)
        w += std::uint32_t(b[i]) << (18 - 9 * i);
    return w;
}
constexpr std::uint32_t FS_phsSymbolCount(std::uint32_t word) { return word >> FS_PHS_COUNT_SHIFT; }
// Symbol k (2 at bits 18-26, 1 at 9-17, 0 at 0-8).
constexpr std::uint32_t FS_phsSymbol(std::uint32_t word, unsigned k) { return (word >> (9 * k)) & 0x1FFu; }

static_assert(FS_fieldMask({31, 0}) == 0xFFFFFFFFu);
static_assert(FS_fieldMask({15, 14}) == 0xC000u);
static_assert(FS_fieldMask(FS_R6_ADC_LIMITS) == 0x000FFF00u);
// Ties the fixed register number to the channel layout, so a changed block size or pulse offset
// stops the build here.
static_assert(FS_channelRegister(2, FS_CH_PULSE) == FS_REG_SOURCE_STREAM);
static_assert(FS_adcLimits(0x4000, 0x0200) == 4034);
static_assert(FS_phsCommandWord(42) == 0x44000000u + 42u * (1u << 18));
