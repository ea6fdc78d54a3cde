// Unit suffix tables, the process-wide user power unit (UNIT:POWer) and the
// conversions between dBm and every power unit.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/kxtypes.h"

// Unit types of a table row.
enum : uint8_t {
    SCPI_UNIT_END = 0,     // end of table
    SCPI_UNIT_LINEAR = 1,  // Hz, s, W, ratio: the base of a linear table
    SCPI_UNIT_VOLT = 2,
    SCPI_UNIT_AMPERE = 3,
    SCPI_UNIT_DBW = 4,     // decibel of a watt
    SCPI_UNIT_DBV = 5,     // decibel of a volt
    SCPI_UNIT_DBA = 6,     // decibel of an ampere
    SCPI_UNIT_RAD = 7,
    SCPI_UNIT_DEG = 8,
    SCPI_UNIT_ALIAS = 9,   // stands for the nearest earlier row that is not an alias
};

struct scpi_unit {
    char name[5];  // up to 4 characters, NUL padded
    uint8_t type;
    int8_t power;  // power of ten
};

// The rows end with a row of type SCPI_UNIT_END. current == NULL means row 0,
// the base unit of a number without suffix; only unitPower ever moves it.
struct scpi_unitTable {
    std::atomic<const scpi_unit*> current;
    const scpi_unit* rows;
};

extern scpi_unitTable unitFrequency;
extern scpi_unitTable unitPower;
extern scpi_unitTable unitRatio;
extern scpi_unitTable unitTime;
extern scpi_unitTable unitAngle;

// Flags bit 3: a number without suffix takes row 0 instead of the current row.
constexpr int32_t SCPI_UNIT_FLAG_BASE = 8;

// True when the two texts are equal apart from letter case.
bool scpi_isSuffix(const char* a, const char* b);
bool scpi_isLinearSuffix(const scpi_unit* row);  // volt, ampere, watt family
bool isLogUnit(uint8_t type);                    // dBW, dBV, dBA families

// Finds the unit suffix at the end of text and cuts the text in place where the
// suffix starts (also on failure). An alias is resolved to its row. 0 or -131.
int32_t scpi_parseSuffix(char* text, const scpi_unitTable* table, int32_t flags,
                         const scpi_unit** row);

// Power of ten and type of the suffix of text (which is cut). 0 or -131.
int32_t scpi_getUnitExponent(char* text, int8_t* power, uint8_t* type, const scpi_unitTable* table,
                             int32_t flags);

// UNIT:POWer: W, V, A and every logarithmic unit; scaled linear units give
// -131 and keep the unit; a text without a unit gives -224.
int32_t scpi_unit_setPowerUnit(char* text);

// Name of the current power unit as the table writes it (name needs 5 bytes)
// and its row; both outs may be NULL.
void scpi_unit_getPowerUnit(char* name, const scpi_unit** row);

// dBm to the current user power unit. -222 when the result is not finite (the
// value is stored all the same).
int32_t scpi_kx_pow_unit_dev2user(const kx_pow* dBm, float* user);

// A value in a unit (type, power of ten of a logarithmic unit) to dBm. -222
// when the result is not finite; dBm is then not written.
int32_t scpi_kx_powIndBm(const float* value, int8_t power, uint8_t type, double* dBm);
