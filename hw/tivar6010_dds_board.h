// The synthesizer board as data: what each revision has (reference divider,
// whether the shift register waits for an I/O update, the DC FM path's gain),
// where its chips sit behind the board's base word, what the bits of its shift
// register switch, and the pure choices of a frequency setting (output divider and
// its code, band bit, band edges). Nothing here touches the bus.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

// ---------------------------------------------------------------- revisions

enum Tivar6010DdsRevision : uint32_t {
    TIVAR6010_DDS_REV_1B = 0,
    TIVAR6010_DDS_REV_1C = 1,
    TIVAR6010_DDS_REV_1D = 2,
};

struct Tivar6010DdsRevisionDescription {
    const char* name;                 // "1B", "1C", "1D"
    uint32_t referenceDivider;        // external reference ahead of the ADF4153
    bool shiftRegisterOnIoupdate;     // the shift register acts only at the next I/O update
    bool measureFmOffsetAtOnce;       // the FM input settles fast enough to measure now
    double dcFmSensitivityPerDevMax;  // DC FM sensitivity / maximum deviation
};

inline constexpr std::array<Tivar6010DdsRevisionDescription, 3> TIVAR6010_DDS_REVISIONS = {{
    {"1B", 1, false, false, 0.5},
    {"1C", 8, false, false, 0.1},
    {"1D", 8, true, true, 0.1},
}};

// Unknown revision numbers are treated as 1B, the oldest board.
constexpr const Tivar6010DdsRevisionDescription& TIVAR6010_DDS_describe(uint32_t revision)
{
    return revision < TIVAR6010_DDS_REVISIONS.size() ? TIVAR6010_DDS_REVISIONS[revision]
                                                      : TIVAR6010_DDS_REVISIONS[0];
}

// ---------------------------------------------------------------- chips

// Slave offsets from the board's base word.
inline constexpr uint32_t TIVAR6010_DDS_SLAVE_SRI = 0;
inline constexpr uint32_t TIVAR6010_DDS_SLAVE_AD9910 = 1;
inline constexpr uint32_t TIVAR6010_DDS_SLAVE_AD9912 = 2;
inline constexpr uint32_t TIVAR6010_DDS_SLAVE_ADF4153 = 3;
inline constexpr uint32_t TIVAR6010_DDS_SLAVE_AD5640 = 4;
inline constexpr uint32_t TIVAR6010_DDS_SLAVE_AD5432 = 5;
inline constexpr uint32_t TIVAR6010_DDS_SLAVE_SRO = 6;
inline constexpr uint32_t TIVAR6010_DDS_SLAVE_AD8402 = 7;
// A second board sits 16 slaves higher.
inline constexpr uint32_t TIVAR6010_DDS_SECOND_BOARD_OFFSET = 16;

inline constexpr uint32_t TIVAR6010_DDS_BASE = 0x144a00;
inline constexpr uint32_t TIVAR6010_DDS_SRI_BYTES = 2;
inline constexpr uint32_t TIVAR6010_DDS_SRO_BYTES = 2;
inline constexpr int64_t TIVAR6010_DDS_REFERENCE_CLOCK_HZ = 900'000'000;
inline constexpr uint32_t TIVAR6010_DDS_LOOP_FILTER_RAB = 1000;
inline constexpr uint32_t TIVAR6010_DDS_TUNING_DEFAULT = 8191;
inline constexpr uint32_t TIVAR6010_DDS_TUNING_MAX = 0x3FFF;

// ---------------------------------------------------------------- shift register

inline constexpr unsigned TIVAR6010_DDS_SR_EXT_TO_PM = 0;     // external input to PM, else FM
inline constexpr unsigned TIVAR6010_DDS_SR_EXT_MOD_ON = 1;
inline constexpr unsigned TIVAR6010_DDS_SR_INT_REF = 2;       // internal reference, PLL down
inline constexpr unsigned TIVAR6010_DDS_SR_DDS_RESET = 3;
inline constexpr unsigned TIVAR6010_DDS_SR_HIGH_BAND = 4;     // at or above the band threshold
inline constexpr unsigned TIVAR6010_DDS_SR_REF_OUT = 7;
inline constexpr unsigned TIVAR6010_DDS_SR_FM_ZERO = 14;      // FM input zero being measured
inline constexpr unsigned TIVAR6010_DDS_SR_FM_DC = 15;

inline constexpr uint8_t TIVAR6010_DDS_SR_DIVIDER_MASK0 = 0x60;  // byte 0, bits 5-6
inline constexpr uint8_t TIVAR6010_DDS_SR_DIVIDER_MASK1 = 0x3F;  // byte 1, bits 8-13

// ---------------------------------------------------------------- frequency plan

inline constexpr int64_t TIVAR6010_DDS_VCO_MIN_HZ = 3'000'000'000;
inline constexpr int64_t TIVAR6010_DDS_FLOOR_HZ = 10'000'000;
inline constexpr int64_t TIVAR6010_DDS_FLOOR_SETTING_HZ = 45'000'000;
inline constexpr int64_t TIVAR6010_DDS_BAND_THRESHOLD_HZ = 375'000'000;
inline constexpr int64_t TIVAR6010_DDS_INPUT_DIVIDER_THRESHOLD_HZ = 1'200'000'000;
inline constexpr uint32_t TIVAR6010_DDS_DIVIDER_MAX = 512;

struct Tivar6010DdsDividerCode {
    uint32_t divider;
    uint8_t byte0;  // bits 5-6 of the register
    uint8_t byte1;  // bits 8-13 of the register
};

inline constexpr std::array<Tivar6010DdsDividerCode, 10> TIVAR6010_DDS_DIVIDER_CODES = {{
    {1, 0x00, 0x00},
    {2, 0x00, 0x04},
    {4, 0x20, 0x04},
    {8, 0x60, 0x04},
    {16, 0x20, 0x24},
    {32, 0x60, 0x24},
    {64, 0x60, 0x2C},
    {128, 0x60, 0x2D},
    {256, 0x60, 0x35},
    {512, 0x60, 0x36},
}};

// From 32 upwards the second byte is ((h + 3) << 3) | (l + 3) for 8 x 2^h x 2^l.
static_assert(TIVAR6010_DDS_DIVIDER_CODES[5].byte1 == ((1 + 3) << 3 | (1 + 3)));
static_assert(TIVAR6010_DDS_DIVIDER_CODES[6].byte1 == ((2 + 3) << 3 | (1 + 3)));
static_assert(TIVAR6010_DDS_DIVIDER_CODES[7].byte1 == ((2 + 3) << 3 | (2 + 3)));
static_assert(TIVAR6010_DDS_DIVIDER_CODES[8].byte1 == ((3 + 3) << 3 | (2 + 3)));
static_assert(TIVAR6010_DDS_DIVIDER_CODES[9].byte1 == ((3 + 3) << 3 | (3 + 3)));

// The smallest power of two that lifts the integer Hz above 2,999,999,999 Hz (VCO
// 3 to 6 GHz), capped at 512 (the floor keeps real settings below it).
constexpr uint32_t TIVAR6010_DDS_outputDivider(int64_t integerHz)
{
    uint32_t divider = 1;
    while (divider < TIVAR6010_DDS_DIVIDER_MAX
           && static_cast<__int128>(integerHz) * divider < TIVAR6010_DDS_VCO_MIN_HZ)
        divider <<= 1;
    return divider;
}

constexpr Tivar6010DdsDividerCode TIVAR6010_DDS_dividerCode(uint32_t divider)
{
    for (const auto& code : TIVAR6010_DDS_DIVIDER_CODES)
        if (code.divider == divider)
            return code;
    return TIVAR6010_DDS_DIVIDER_CODES.back();
}

// Frequencies below the floor (and not negative) are set as 45 MHz.
constexpr int64_t TIVAR6010_DDS_flooredHz(int64_t integerHz)
{
    return integerHz >= 0 && integerHz < TIVAR6010_DDS_FLOOR_HZ ? TIVAR6010_DDS_FLOOR_SETTING_HZ
                                                                 : integerHz;
}

// The nine band edges ceil(3 GHz / 2^k), k = 0..8.
inline constexpr uint32_t TIVAR6010_DDS_BAND_COUNT = 9;
constexpr std::array<int64_t, TIVAR6010_DDS_BAND_COUNT> TIVAR6010_DDS_bandEdges()
{
    std::array<int64_t, TIVAR6010_DDS_BAND_COUNT> edges{};
    for (uint32_t k = 0; k < TIVAR6010_DDS_BAND_COUNT; ++k) {
        int64_t d = int64_t{1} << k;
        edges[k] = (TIVAR6010_DDS_VCO_MIN_HZ + d - 1) / d;
    }
    return edges;
}

// ---------------------------------------------------------------- modulation RAM

inline constexpr uint32_t TIVAR6010_DDS_RAM_WORDS = 1024;
inline constexpr double TIVAR6010_DDS_RAM_STEP_RATE_MAX = 0xFFFF;

// Step rate m and sample count n of the modulation RAM for a DDS clock and a rate:
// n x m RAM steps make one period, or one half period when symmetric. Ramps are
// never symmetric; the others are unless that leaves fewer than 1024 clock steps
// per half period (forcedOff).
struct Tivar6010DdsRamPlan {
    double x;
    uint32_t m;
    uint32_t n;
    bool symmetric;
    bool forcedOff;
};

inline Tivar6010DdsRamPlan TIVAR6010_DDS_planModulationRam(double clock, double rate, bool ramp)
{
    Tivar6010DdsRamPlan plan{};
    if (ramp) {
        plan.x = clock / (4.0 * rate);
    } else {
        plan.symmetric = true;
        plan.x = clock / (8.0 * rate);
        if (plan.x < TIVAR6010_DDS_RAM_WORDS) {
            plan.x = clock / (4.0 * rate);
            plan.symmetric = false;
            plan.forcedOff = true;
        }
    }
    double m = std::min(std::floor(plan.x / TIVAR6010_DDS_RAM_WORDS), TIVAR6010_DDS_RAM_STEP_RATE_MAX);
    if (m < TIVAR6010_DDS_RAM_WORDS) {
        m += 1.0;
        plan.n = static_cast<uint32_t>(std::min(std::floor(plan.x / m), static_cast<double>(TIVAR6010_DDS_RAM_WORDS)));
    } else {
        plan.n = TIVAR6010_DDS_RAM_WORDS;
    }
    plan.m = static_cast<uint32_t>(m);
    return plan;
}
