// Output board: what the board is made of, without any I/O. The shift-register
// bit map, the chip slaves and their transfer clocks, the filter paths, the IF
// divider choice, the attenuator split and one constexpr description per board
// revision. The board driver (hw/tivar6010_out.h) reads these and calls chip
// functions; nothing here talks to the bus.
#pragma once

#include <array>
#include <cstdint>

#include "core/kxtypes.h"

// ------------------------------------------------------------ shift register

inline constexpr uint32_t TIVAR6010_OUT_SR_BYTES = 3;

// Bit numbers of the 3-byte register (bit n = byte n / 8, bit n mod 8).
inline constexpr uint32_t TIVAR6010_OUT_BIT_LOOP_CLOSED = 0;
inline constexpr uint32_t TIVAR6010_OUT_BIT_BANDWIDTH_LOW = 1;
inline constexpr uint32_t TIVAR6010_OUT_BIT_AM_HIGHPASS_OFF = 2;
inline constexpr uint32_t TIVAR6010_OUT_BIT_AM_PATH_NORMAL = 3;
inline constexpr uint32_t TIVAR6010_OUT_BIT_AM_PATH_HOLD = 4;
inline constexpr uint32_t TIVAR6010_OUT_BIT_PD_ATTENUATOR_OFF = 5;
inline constexpr uint32_t TIVAR6010_OUT_BIT_6 = 6;  // meaning depends on the revision
inline constexpr uint32_t TIVAR6010_OUT_BIT_BANDWIDTH_MID = 7;
inline constexpr uint32_t TIVAR6010_OUT_PATH_BYTE = 1;  // bits 8-15: filter path code
inline constexpr uint32_t TIVAR6010_OUT_BIT_POWERED = 16;
inline constexpr uint32_t TIVAR6010_OUT_BIT_POWER_AUX = 17;
inline constexpr uint32_t TIVAR6010_OUT_BIT_CONTROLLER_INTERNAL = 18;
inline constexpr uint32_t TIVAR6010_OUT_BIT_QUICK_BLANKING = 19;
inline constexpr uint32_t TIVAR6010_OUT_BIT_BLANKING_A = 20;
inline constexpr uint32_t TIVAR6010_OUT_BIT_BLANKING_B = 21;
inline constexpr uint32_t TIVAR6010_OUT_BIT_FIXED_22 = 22;

// ------------------------------------------------------------ chips and slaves

inline constexpr uint32_t TIVAR6010_OUT_SPI_BASE = 0x144800;

inline constexpr uint32_t TIVAR6010_OUT_SLAVE_SHIFT_REGISTER = 0x40;
inline constexpr uint32_t TIVAR6010_OUT_SLAVE_AD5932 = 0x42;
inline constexpr uint32_t TIVAR6010_OUT_SLAVE_ALC_DAC = 0x43;
inline constexpr uint32_t TIVAR6010_OUT_SLAVE_AD7940 = 0x44;
inline constexpr uint32_t TIVAR6010_OUT_SLAVE_DEPTH_DAC = 0x45;
inline constexpr uint32_t TIVAR6010_OUT_SLAVE_PREWARP_DAC = 0x46;
inline constexpr uint32_t TIVAR6010_OUT_SLAVE_HMC624_IN = 0x49;
inline constexpr uint32_t TIVAR6010_OUT_SLAVE_HMC624_OUT = 0x4A;
inline constexpr uint32_t TIVAR6010_OUT_SLAVE_DAT31 = 0x4B;

// Transfer clock indices (bits 18-20 of the address word); the others keep the
// base word's index.
inline constexpr uint32_t TIVAR6010_OUT_CLOCK_SHIFT_REGISTER = 3;  // "13M"
inline constexpr uint32_t TIVAR6010_OUT_CLOCK_AD5643 = 2;          // "25M"
inline constexpr uint32_t TIVAR6010_OUT_CLOCK_DAT31 = 4;           // "6M3"
inline constexpr uint32_t TIVAR6010_OUT_CLOCK_HMC624 = 3;

constexpr uint32_t TIVAR6010_OUT_clockIndex(uint32_t addressWord)
{
    return (addressWord >> 18) & 7u;
}
static_assert(TIVAR6010_OUT_clockIndex(TIVAR6010_OUT_SPI_BASE) == 5);  // "3M1"
static_assert(((TIVAR6010_OUT_SPI_BASE + TIVAR6010_OUT_SLAVE_SHIFT_REGISTER) & 0xFF) == 64);
static_assert(((TIVAR6010_OUT_SPI_BASE + TIVAR6010_OUT_SLAVE_DAT31) & 0xFF) == 75);

// ------------------------------------------------------------ filter paths

inline constexpr int32_t TIVAR6010_OUT_PATH_IF = 0;
inline constexpr int32_t TIVAR6010_OUT_PATH_UNSET = -1;
inline constexpr int32_t TIVAR6010_OUT_PATH_MAX = 20;
inline constexpr int32_t TIVAR6010_OUT_PATH_NEVER = 8;  // fitted but never selected

inline constexpr std::array<uint8_t, 21> TIVAR6010_OUT_PATH_CODES = {
    0x31, 0x00, 0x10, 0x20, 0x30, 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0,
    0xE0, 0xF0, 0x40, 0x50, 0x60, 0x70, 0x02, 0x0A, 0x06, 0x0E};

inline constexpr int64_t TIVAR6010_OUT_IF_LIMIT_HZ = 10'000'000;

// Lower edges of paths 1..18 (index = path; path 0 and 8 have none here). The
// edges of 19 and 20 (E1, E2) come from the revision.
inline constexpr std::array<int64_t, 19> TIVAR6010_OUT_PATH_LOWER_EDGE = {
    0,           10'000'000,  15'000'000,  21'000'000,    31'000'000,    45'000'000,   65'000'000,
    95'000'000,  0,           140'000'000, 220'000'000,   290'000'000,   450'000'000,  650'000'000,
    1'050'000'000, 1'500'000'000, 2'000'000'000, 3'000'000'000, 3'900'000'000};

// The 19 band edges that the board reports, without E1 and E2.
inline constexpr std::array<int64_t, 17> TIVAR6010_OUT_BAND_EDGES = {
    10'000'000,  15'000'000,  21'000'000,  31'000'000,    45'000'000,    65'000'000,
    95'000'000,  140'000'000, 220'000'000, 290'000'000,   450'000'000,   650'000'000,
    1'050'000'000, 1'500'000'000, 2'000'000'000, 3'000'000'000, 3'900'000'000};
inline constexpr uint32_t TIVAR6010_OUT_BAND_COUNT = 19;

// Filter path for the integer Hz of a frequency, with the revision's E1 and E2
// (boundaries belong to the higher path).
constexpr int32_t TIVAR6010_OUT_pathForHz(int64_t hz, int64_t e1, int64_t e2)
{
    if (hz < TIVAR6010_OUT_IF_LIMIT_HZ)
        return TIVAR6010_OUT_PATH_IF;
    if (hz >= e2)
        return 20;
    if (hz >= e1)
        return 19;
    for (int32_t path = 18; path >= 1; --path)
        if (path != TIVAR6010_OUT_PATH_NEVER && hz >= TIVAR6010_OUT_PATH_LOWER_EDGE[path])
            return path;
    return 1;
}
static_assert(TIVAR6010_OUT_pathForHz(139'999'999, 4'600'000'000, 5'300'000'000) == 7);
static_assert(TIVAR6010_OUT_pathForHz(140'000'000, 4'600'000'000, 5'300'000'000) == 9);

// ------------------------------------------------------------ IF divider

inline constexpr int64_t TIVAR6010_OUT_IF_SYNTH_MAX_HZ = 44'999'999;

// Shift i of the IF configuration: the largest i with f x 2^i <= 44,999,999 Hz, for
// an integer part 1 .. 9,999,999 Hz; 0 for every other frequency (multiplier 1).
constexpr unsigned TIVAR6010_OUT_ifShift(const kx_freq& f)
{
    if (f.integer <= 0 || f.integer >= TIVAR6010_OUT_IF_LIMIT_HZ)
        return 0;
    const unsigned __int128 limit = static_cast<unsigned __int128>(TIVAR6010_OUT_IF_SYNTH_MAX_HZ) << 64;
    const unsigned __int128 value =
        (static_cast<unsigned __int128>(static_cast<uint64_t>(f.integer)) << 64) | f.frac;
    unsigned i = 0;
    while ((value << (i + 1)) <= limit)
        ++i;
    return i;
}
static_assert(TIVAR6010_OUT_ifShift(kx_freq{1'000'000, 0}) == 5);
static_assert(TIVAR6010_OUT_ifShift(kx_freq{9'999'999, 0}) == 2);
static_assert(TIVAR6010_OUT_ifShift(kx_freq{1, 0}) == 25);

// ------------------------------------------------------------ step attenuators

inline constexpr uint32_t TIVAR6010_OUT_STAGE_MAX = 63;       // per attenuator, 0.5 dB steps
inline constexpr uint32_t TIVAR6010_OUT_SPLIT_DEFAULT = 6;
inline constexpr uint32_t TIVAR6010_OUT_SPLIT_MAX = 40;

// Split threshold b: 6, or on boards that take it from the frequency
// 40 - (Hz >> 27), replaced by 6 outside 6..40.
constexpr uint32_t TIVAR6010_OUT_splitThreshold(bool fromFrequency, int64_t hz)
{
    if (!fromFrequency)
        return TIVAR6010_OUT_SPLIT_DEFAULT;
    const int64_t b = static_cast<int64_t>(TIVAR6010_OUT_SPLIT_MAX) - (hz >> 27);
    if (b < static_cast<int64_t>(TIVAR6010_OUT_SPLIT_DEFAULT) || b > static_cast<int64_t>(TIVAR6010_OUT_SPLIT_MAX))
        return TIVAR6010_OUT_SPLIT_DEFAULT;
    return static_cast<uint32_t>(b);
}
static_assert(TIVAR6010_OUT_splitThreshold(true, 1'000'000'000) == 33);
static_assert(TIVAR6010_OUT_splitThreshold(false, 1'000'000'000) == 6);

// ------------------------------------------------------------ revisions

enum class TIVAR6010_OUT_AlcDac : uint8_t {
    Ad5640,  // AD5640, or AD5660 with the 16-bit flag; written at once
    Ad5643,  // channel 0, loaded by the I/O update
};

enum class TIVAR6010_OUT_Bit6 : uint8_t {
    Unused,
    PulsedAfterIfDivider,  // pulsed once the IF divider is programmed
    RfPathFlag,            // set for paths 1-20, clear for the IF path
};

struct TIVAR6010_OUT_Revision {
    uint32_t code;
    const char* name;
    bool ioupdateAfterWrites;    // the board has an I/O-update line
    bool hmc624LatchEnable;      // HMC624 in latch-enable mode, else normal
    bool dat31LatchEnable;       // DAT31 in latch-enable mode, else chip-select mode
    bool ad5932InvertedClock;    // AD5932 with inverted clock polarity
    TIVAR6010_OUT_AlcDac alcDac;
    bool blanking;               // bits 20/21 and the track-and-hold pulse width
    bool quickBlanking;          // bit 19
    bool midBandwidth;           // bit 7
    bool vvaLimit;               // AD5643 channel 1
    TIVAR6010_OUT_Bit6 bit6;
    bool splitFromFrequency;     // attenuator split threshold from the frequency
    bool ifAmDefaultOverride;    // the IF path's default AM calibration needs other constants
    int64_t e1Hz;                // lower edge of path 19
    int64_t e2Hz;                // lower edge of path 20
};

inline constexpr TIVAR6010_OUT_Revision TIVAR6010_OUT_REV_1 = {
    .code = 1,
    .name = "earliest",
    .ioupdateAfterWrites = false,
    .hmc624LatchEnable = true,
    .dat31LatchEnable = true,
    .ad5932InvertedClock = false,
    .alcDac = TIVAR6010_OUT_AlcDac::Ad5640,
    .blanking = false,
    .quickBlanking = false,
    .midBandwidth = false,
    .vvaLimit = false,
    .bit6 = TIVAR6010_OUT_Bit6::PulsedAfterIfDivider,
    .splitFromFrequency = false,
    .ifAmDefaultOverride = false,
    .e1Hz = 5'300'000'000,
    .e2Hz = 9'999'999'999,
};
inline constexpr TIVAR6010_OUT_Revision TIVAR6010_OUT_REV_1E = {
    .code = 2,
    .name = "1E",
    .ioupdateAfterWrites = false,
    .hmc624LatchEnable = true,
    .dat31LatchEnable = true,
    .ad5932InvertedClock = false,
    .alcDac = TIVAR6010_OUT_AlcDac::Ad5640,
    .blanking = false,
    .quickBlanking = false,
    .midBandwidth = false,
    .vvaLimit = false,
    .bit6 = TIVAR6010_OUT_Bit6::PulsedAfterIfDivider,
    .splitFromFrequency = false,
    .ifAmDefaultOverride = false,
    .e1Hz = 4'600'000'000,
    .e2Hz = 5'300'000'000,
};
inline constexpr TIVAR6010_OUT_Revision TIVAR6010_OUT_REV_1F = {
    .code = 3,
    .name = "1F",
    .ioupdateAfterWrites = true,
    .hmc624LatchEnable = false,
    .dat31LatchEnable = false,
    .ad5932InvertedClock = false,
    .alcDac = TIVAR6010_OUT_AlcDac::Ad5640,
    .blanking = true,
    .quickBlanking = false,
    .midBandwidth = false,
    .vvaLimit = false,
    .bit6 = TIVAR6010_OUT_Bit6::Unused,
    .splitFromFrequency = false,
    .ifAmDefaultOverride = false,
    .e1Hz = 4'600'000'000,
    .e2Hz = 5'300'000'000,
};
inline constexpr TIVAR6010_OUT_Revision TIVAR6010_OUT_REV_1G = {
    .code = 4,
    .name = "1G-1H",
    .ioupdateAfterWrites = true,
    .hmc624LatchEnable = false,
    .dat31LatchEnable = false,
    .ad5932InvertedClock = true,
    .alcDac = TIVAR6010_OUT_AlcDac::Ad5643,
    .blanking = true,
    .quickBlanking = true,
    .midBandwidth = true,
    .vvaLimit = false,
    .bit6 = TIVAR6010_OUT_Bit6::Unused,
    .splitFromFrequency = true,
    .ifAmDefaultOverride = false,
    .e1Hz = 4'600'000'000,
    .e2Hz = 5'300'000'000,
};
inline constexpr TIVAR6010_OUT_Revision TIVAR6010_OUT_REV_1J = {
    .code = 5,
    .name = "1J",
    .ioupdateAfterWrites = true,
    .hmc624LatchEnable = false,
    .dat31LatchEnable = false,
    .ad5932InvertedClock = true,
    .alcDac = TIVAR6010_OUT_AlcDac::Ad5643,
    .blanking = true,
    .quickBlanking = true,
    .midBandwidth = true,
    .vvaLimit = true,
    .bit6 = TIVAR6010_OUT_Bit6::RfPathFlag,
    .splitFromFrequency = true,
    .ifAmDefaultOverride = true,
    .e1Hz = 4'600'000'000,
    .e2Hz = 5'300'000'000,
};

inline constexpr std::array<const TIVAR6010_OUT_Revision*, 5> TIVAR6010_OUT_REVISIONS = {
    &TIVAR6010_OUT_REV_1, &TIVAR6010_OUT_REV_1E, &TIVAR6010_OUT_REV_1F, &TIVAR6010_OUT_REV_1G,
    &TIVAR6010_OUT_REV_1J};

// Low 16 bits of the init word: the revision code; bit 16: the 16-bit ALC DAC.
inline constexpr uint32_t TIVAR6010_OUT_OPTION_16BIT_ALC_DAC = 0x10000;

// The description of a revision code; codes outside 1..5 are the earliest boards.
constexpr const TIVAR6010_OUT_Revision& TIVAR6010_OUT_revision(uint32_t code)
{
    if (code >= 1 && code <= TIVAR6010_OUT_REVISIONS.size())
        return *TIVAR6010_OUT_REVISIONS[code - 1];
    return TIVAR6010_OUT_REV_1;
}
static_assert(TIVAR6010_OUT_revision(4).alcDac == TIVAR6010_OUT_AlcDac::Ad5643);
static_assert(TIVAR6010_OUT_revision(0).code == 1);
static_assert(TIVAR6010_OUT_pathForHz(4'600'000'000, TIVAR6010_OUT_REV_1.e1Hz, TIVAR6010_OUT_REV_1.e2Hz) == 18);
static_assert(TIVAR6010_OUT_pathForHz(4'600'000'000, TIVAR6010_OUT_REV_1E.e1Hz, TIVAR6010_OUT_REV_1E.e2Hz) == 19);
