// Parameter text to typed values, and typed values to answer text.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"
#include "scpi/scpi_codes.h"
#include "scpi/scpi_units.h"

// ---- Text to value -------------------------------------------------------
// Each returns 0 or a negative SCPI error (-224, -131, -222) and writes the
// value only on success. The text is modified in place (suffix cut, quotes).

int32_t scpi_str2int(char* text, int32_t* value);     // half away from zero
int32_t scpi_str2uint(char* text, uint32_t* value);   // negative: 0; half up
int32_t scpi_str2lint(char* text, int64_t* value);    // negative: 0; half up
int32_t scpi_str2ulint(char* text, uint64_t* value);  // negative: 0; half up
int32_t scpi_str2double(char* text, double* value);
int32_t scpi_str2double_unit(char* text, double* value, const scpi_unitTable* table);
int32_t scpi_str2float(char* text, float* value);
int32_t scpi_str2ratio(char* text, double* value);
int32_t scpi_str2kx_time(char* text, kx_time* value);
int32_t scpi_str2kx_angle(char* text, kx_angle* value);  // -200 for a NULL out
int32_t scpi_str2kx_freq(char* text, kx_freq* value);
// A level without suffix is in the user power unit, or in dBm with flags bit 3.
int32_t scpi_str2kx_pow(char* text, kx_pow* value, int32_t flags);
int32_t scpi_str2bool(char* text, bool* value);        // OFF, ON or a number
// The text between the first and the last double quote; value points into text.
int32_t scpi_str2chararray(char* text, char** value);

// ---- Value to text -------------------------------------------------------
// Common contract: size is the room including the terminator; len may be NULL.
// 0 and the length when the text fits, else -400 with length 0. A room of 0 or
// less is never written.

// Flags: bit 0 "%.9lf", else "%lE"; for levels bit 2 "%.2f" instead of "%f"
// and bit 3 dBm instead of the user power unit.
constexpr int32_t SCPI_FMT_FIXED = 1;
constexpr int32_t SCPI_FMT_EXP = 2;
constexpr int32_t SCPI_FMT_POW_2DEC = 4;
constexpr int32_t SCPI_FMT_POW_DBM = 8;

int32_t scpi_buffer2str(const char* text, char* buffer, int32_t size, int32_t* len);
int32_t scpi_chararray2str(const char* text, char* buffer, int32_t size, int32_t* len);
int32_t scpi_bool2str(int value, char* buffer, int32_t size, int32_t* len);
int32_t scpi_int2str(int32_t value, char* buffer, int32_t size, int32_t* len);
int32_t scpi_uint2str(uint32_t value, char* buffer, int32_t size, int32_t* len);
int32_t scpi_ulint2str(uint64_t value, char* buffer, int32_t size, int32_t* len);
int32_t scpi_double2strf(double value, char* buffer, int32_t size, int32_t* len, int32_t flags);
int32_t scpi_double2str(double value, char* buffer, int32_t size, int32_t* len);
int32_t scpi_float2str(float value, char* buffer, int32_t size, int32_t* len);
int32_t scpi_doubleArray2strf(int32_t count, const double* values, char* buffer, int32_t size,
                              int32_t* len, int32_t flags);
int32_t scpi_kx_angle2strf(const kx_angle* value, char* buffer, int32_t size, int32_t* len,
                           int32_t flags);
int32_t scpi_kx_angle2str(const kx_angle* value, char* buffer, int32_t size, int32_t* len);
int32_t scpi_kx_time2strf(const kx_time* value, char* buffer, int32_t size, int32_t* len,
                          int32_t flags);
int32_t scpi_kx_time2str(const kx_time* value, char* buffer, int32_t size, int32_t* len);
int32_t scpi_kx_pow2strf(const kx_pow* value, char* buffer, int32_t size, int32_t* len,
                         int32_t flags);
int32_t scpi_kx_pow2str(const kx_pow* value, char* buffer, int32_t size, int32_t* len);
// Exact: the integer, '.', 20 fraction digits truncated. NULL value or buffer:
// -400 and len untouched.
int32_t scpi_kx_freq2str(const kx_freq* value, char* buffer, int32_t size, int32_t* len);
