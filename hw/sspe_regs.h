// SSPE step-attenuator modules: 0 to 63 dB in 0.5 dB steps over 13 shift-register
// bits from a first bit F: a path switch at F (12G, 40G) and two 6-bit sections at
// F+1..F+6 and F+7..F+12. The three variants differ only in bit order, polarity
// and which code bits have a line, so each is one constant layout.
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::uint32_t SSPE_TYPE_12G = 0;
inline constexpr std::uint32_t SSPE_TYPE_20G = 1;
inline constexpr std::uint32_t SSPE_TYPE_40G = 2;

inline constexpr float SSPE_MIN_ATTENUATION_DB = 0.0f;
inline constexpr float SSPE_MAX_ATTENUATION_DB = 63.0f;
inline constexpr std::uint32_t SSPE_CODE_MAX = 63;
inline constexpr unsigned SSPE_CODE_BITS = 6;
inline constexpr unsigned SSPE_MODULE_BITS = 13;   // path and two sections
inline constexpr std::uint32_t SSPE_OWN_REGISTER_BYTES = 2;
inline constexpr unsigned SSPE_BIT_PATH = 0;

// Position of each code bit k (relative to F), or -1 where the module has no line.
struct SSPE_layout {
    bool hasPath;
    bool pathSetMeansAttenuated;
    bool inverted;   // a set line means the code bit is 0
    std::array<int, SSPE_CODE_BITS> section1;
    std::array<int, SSPE_CODE_BITS> section2;
    std::array<std::uint8_t, SSPE_OWN_REGISTER_BYTES> initialBytes;   // standalone register
};

inline constexpr SSPE_layout SSPE12G_LAYOUT{true, true, false, {6, 5, 4, 3, 2, 1}, {12, 11, 10, 9, 8, 7}, {0x00, 0x00}};
inline constexpr SSPE_layout SSPE40G_LAYOUT{true, false, true, {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, {0xFF, 0xF8}};
inline constexpr SSPE_layout SSPE20G_LAYOUT{false, false, true, {-1, 2, 3, 4, 5, 6}, {-1, -1, 9, 10, 11, 12}, {0x00, 0x00}};

// Lines of one section as a 13-bit image relative to F: which lines it drives and
// their levels for the code.
struct SSPE_bits {
    std::uint16_t mask;
    std::uint16_t value;
};

constexpr SSPE_bits SSPE_sectionBits(const SSPE_layout& layout, int section, std::uint32_t code)
{
    const auto& pos = section == 1 ? layout.section1 : layout.section2;
    SSPE_bits out{0, 0};
    for (unsigned k = 0; k < SSPE_CODE_BITS; k++) {
        if (pos[k] < 0)
            continue;
        bool bit = ((code >> k) & 1u) != 0;
        out.mask = static_cast<std::uint16_t>(out.mask | (1u << pos[k]));
        if (bit != layout.inverted)
            out.value = static_cast<std::uint16_t>(out.value | (1u << pos[k]));
    }
    return out;
}

constexpr bool SSPE_pathLevel(const SSPE_layout& layout, bool attenuated)
{
    return attenuated == layout.pathSetMeansAttenuated;
}

// Nearest whole number of half-dB steps, halves away from zero.
constexpr long SSPE_halfSteps(float db)
{
    float twice = 2.0f * db;
    return static_cast<long>(twice + (twice >= 0.0f ? 0.5f : -0.5f));
}

// 12G at 10.5 dB: codes 11 and 10 give lines 6, 5, 3 and 11, 9.
static_assert(SSPE_sectionBits(SSPE12G_LAYOUT, 1, 11).value == 0x0068);
static_assert(SSPE_sectionBits(SSPE12G_LAYOUT, 2, 10).value == 0x0A00);
static_assert(SSPE_sectionBits(SSPE12G_LAYOUT, 2, 0).mask == 0x1F80);
// 40G at 0 dB: every section line set.
static_assert(SSPE_sectionBits(SSPE40G_LAYOUT, 1, 0).value == 0x007E);
static_assert(SSPE_sectionBits(SSPE40G_LAYOUT, 2, 0).value == 0x1F80);
// 20G: F+1, F+7 and F+8 are not driven.
static_assert(SSPE_sectionBits(SSPE20G_LAYOUT, 1, 0).mask == 0x007C);
static_assert(SSPE_sectionBits(SSPE20G_LAYOUT, 2, 0).mask == 0x1E00);
static_assert(SSPE_pathLevel(SSPE12G_LAYOUT, true) && !SSPE_pathLevel(SSPE40G_LAYOUT, true));
static_assert(SSPE_halfSteps(10.3f) == 21 && SSPE_halfSteps(0.2f) == 0 && SSPE_halfSteps(0.25f) == 1 &&
              SSPE_halfSteps(-0.25f) == -1);

// Section codes of the 20G module per half-dB step (0..63 dB).
struct SSPE20G_codes {
    std::uint32_t att1;
    std::uint32_t att2;
};
inline constexpr unsigned SSPE20G_PELUT_ENTRIES = 127;

// The module's calibration gives the first ten rows, row 64 and row 126. The other
// rows are ours: the step split evenly over both sections (ceil, floor), which keeps
// both codes within 0..63 and the sum non-decreasing.
inline constexpr std::array<SSPE20G_codes, SSPE20G_PELUT_ENTRIES> PELUT = [] {
    std::array<SSPE20G_codes, SSPE20G_PELUT_ENTRIES> t{};
    constexpr SSPE20G_codes given[10] = {{0, 0}, {0, 0}, {3, 0}, {3, 0}, {4, 0},
                                         {4, 0}, {7, 0}, {7, 0}, {8, 0}, {3, 7}};
    for (unsigned i = 0; i < SSPE20G_PELUT_ENTRIES; i++)
        t[i] = i < 10 ? given[i] : SSPE20G_codes{(i + 1) / 2, i / 2};
    return t;
}();

constexpr bool SSPE_pelutIsSound()
{
    std::uint32_t last = 0;
    for (const auto& e : PELUT) {
        if (e.att1 > SSPE_CODE_MAX || e.att2 > SSPE_CODE_MAX || e.att1 + e.att2 < last)
            return false;
        last = e.att1 + e.att2;
    }
    return true;
}
static_assert(SSPE_pelutIsSound());
static_assert(PELUT[2].att1 == 3 && PELUT[2].att2 == 0 && PELUT[9].att1 == 3 && PELUT[9].att2 == 7);
static_assert(PELUT[64].att1 == 32 && PELUT[64].att2 == 32);
static_assert(PELUT[126].att1 == 63 && PELUT[126].att2 == 63);
