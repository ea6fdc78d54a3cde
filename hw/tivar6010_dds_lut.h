// The synthesizer's look-up table: per VCO range the feedback-DDS word, the
// reference-DDS factor and the loop-filter code. The instrument always runs the
// built-in table; its factors are recomputed at load in extended precision so the
// reference DDS follows the VCO exactly. A CSV reader exists for bench work.
#pragma once

#include <array>
#include <cstdint>

#include "core/kxtypes.h"

inline constexpr uint32_t TIVAR6010_DDS_LUT_MAX = 1000;
inline constexpr uint32_t TIVAR6010_DDS_LUT_VERSION_FTW = 2;
inline constexpr uint32_t TIVAR6010_DDS_LUT_VERSION_DIV = 1;
inline constexpr uint32_t DDS_LUT_DEFAULT_LEN_FTW = 36;
inline constexpr uint32_t DDS_LUT_DEFAULT_LEN_DIV = 73;

// One entry. In a version-1 table the factor field holds the float divider ratio
// (first 4 bytes) and the loop-filter code (second 4 bytes).
struct TIVAR6010_DDS_LUT_ENTRY {
    int64_t vco;        // lower edge of the entry's VCO range, Hz
    uint64_t factor;    // REF word = round(VCO x factor / 2^48)
    uint64_t fbWord;    // feedback-DDS word, 32 bits used
    uint32_t loopFilter;
};

struct TIVAR6010_DDS_LUT {
    uint32_t count;
    uint32_t version;
    std::array<TIVAR6010_DDS_LUT_ENTRY, TIVAR6010_DDS_LUT_MAX> entries;
};

// Version-1 views of the factor field.
float TIVAR6010_DDS_LUT_ratio(const TIVAR6010_DDS_LUT_ENTRY* entry);
uint32_t TIVAR6010_DDS_LUT_divLoopFilter(const TIVAR6010_DDS_LUT_ENTRY* entry);

// Built-in table: header {2, 0, ...} then 36 entries.
extern const std::array<uint32_t, 8> DDS_LUT_DEFAULT_HEADER;
extern const std::array<TIVAR6010_DDS_LUT_ENTRY, DDS_LUT_DEFAULT_LEN_FTW> DDS_LUT_DEFAULT;

// "loading built-in LUT", then the default table; 0.
int TIVAR6010_DDS_LUT_loadBuiltin(TIVAR6010_DDS_LUT* table);
int TIVAR6010_DDS_LUT_loadDefaultLut(TIVAR6010_DDS_LUT* table);
// CSV with ';': first cell the version, row r >= 1 fills entry r - 1. 0; -200 with
// an empty table when the file cannot be read or has more than 1000 data rows.
int TIVAR6010_DDS_LUT_loadCsvLut(TIVAR6010_DDS_LUT* table, const char* path);
// The CSV, or the built-in table and -200 when it fails.
int TIVAR6010_DDS_LUT_tryLoadCsv(TIVAR6010_DDS_LUT* table, const char* path);
void TIVAR6010_DDS_LUT_print(const TIVAR6010_DDS_LUT* table);

// floor(fbWord x 2^64 / (4 x clockHz)) in the software extended precision.
uint64_t TIVAR6010_DDS_LUT_highresFactor(uint64_t fbWord, uint64_t clockHz);
// Index of the entry for a VCO: the last whose edge is not above the integer Hz;
// 0 for an empty table or a VCO below entry 0.
uint32_t TIVAR6010_DDS_LUT_findPoint(const TIVAR6010_DDS_LUT* table, const kx_freq* vco);
