// User flatness correction: a frequency-dependent level offset (points of
// frequency and offset in dB, ascending) that every level setting adds while
// the correction is on, to make up for the user's cables and fixtures. The
// table lives in the device record; the module edits, stores and loads it and
// answers the offset at a frequency for the level code.
//
// Everything runs on the executor thread under the device access lock.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"

struct Device;

inline constexpr uint32_t FLATNESS_CAPACITY = 3201;
inline constexpr const char* FLATNESS_DIRECTORY = "/korvane/cust/flatness/";
inline constexpr int FLATNESS_NAME_MAX = 32;
// Room a caller gives for a resolved path (terminator included).
inline constexpr int FLATNESS_PATH_SIZE = 64;

enum : int32_t { FLATNESS_MODE_LOWER = 0, FLATNESS_MODE_HIGHER = 1, FLATNESS_MODE_INTERPOLATION = 2 };

struct FlatnessPoint {
    int64_t frequency;  // Hz
    float offset;       // dB
};

struct FlatnessTable {
    uint32_t lowerIndex;  // bracket of the last search
    uint32_t upperIndex;
    uint32_t count;
    uint8_t presetFlag;   // only the default point: the correction is not applied
    uint8_t enabled;
    int32_t mode;
    kx_freq lastFrequency;
    FlatnessPoint points[FLATNESS_CAPACITY];
};

// Defaults (one point 0 Hz / 0 dB, preset, interpolation; enabled kept) and
// the 18 operations. 0, or -113 without a table.
int flatness_init(Device* device);
void flatness_registerDeviceFunctions(void);

// The last point at or below f (0 when none).
int flatness_findIndex(const FlatnessTable* table, const kx_freq* f, uint32_t* index);
int flatness_find(FlatnessTable* table, const kx_freq* f);
// Offset in dB at the last searched frequency by the table's mode.
float flatness_get(const FlatnessTable* table);
float flatness_findAndGet(FlatnessTable* table, const kx_freq* f);
// Opens a slot at k: 0, or -223 when the table is full or k is past the end.
int flatness_insertEmptyPoint(FlatnessTable* table, uint32_t k);
void flatness_print(const FlatnessTable* table);
// Whether the level code applies the table: enabled and not only the preset.
bool flatness_isApplied(const FlatnessTable* table);
