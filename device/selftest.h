// The self test: a fast and a full run over frequencies and levels that check the
// ALC (and, where fitted, the VCO tuning) readings against fixed windows, each
// writing the report /media/ram/selftest.txt. Both reach the hardware only through
// the operation table.
#pragma once

#include <cstdint>

struct Calibration;
struct Device;
struct SelftestParam;

// Error bits; the tests return their negative as a 16-bit signed number.
inline constexpr uint16_t SELFTEST_ERR_LEVEL = 1;
inline constexpr uint16_t SELFTEST_ERR_VCO = 2;
inline constexpr uint16_t SELFTEST_ERR_COM = 4 | 8;
inline constexpr uint16_t SELFTEST_ERR_JESD = 8;

// The build's date and time in the compiler's text form ("Jan 16 2023",
// "11:36:05"), shared by the report and DIAGnostic:BUILd?.
extern const char* const DEVICE_BUILD_DATE;
extern const char* const DEVICE_BUILD_TIME;

// Test levels from the calibration's power points: the first point, the last
// point of every gain zone, and 0 dBm when missing; at most 16 entries.
int getPowerForSelftest(const Calibration* calibration, SelftestParam* params);

int fastSelftest(Device* device);
int fullSelftest(Device* device);

// Source bit packing; element i of flags into bit i.
uint8_t transformBoolArray2Int8(const uint8_t* flags, int n);
void selftest_savePhsZeroSlip(SelftestParam* params, const uint8_t* flags, int n);
void selftest_savePhsOptimumDelay(SelftestParam* params, const uint8_t* flags, int n);
