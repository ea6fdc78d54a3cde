// The FUNC OUT connector and the LF generator of the controller board. The
// connector's source picks the shift-register stages 15 (user DAC), 1 (analog
// path) and 0 (select); the LF generator is an AD5932 DDS (sine, triangle or
// square through its MSB output) with an AD5432 setting the amplitude, and
// takes new settings on a control pulse of stage 6. It is powered (stage 4
// clear) only while the connector plays it.
//
// The source operations accept a null controller record: with the FS option
// the FPGA's source is still set, and without it nothing happens.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"

struct KXCONT;
struct FuncoutRecord;

inline constexpr kx_freq DEFAULT_LFG_FREQUENCY{400, 0};
inline constexpr float DEFAULT_LFG_AMPLITUDE = 1.0f;
inline constexpr float LFG_VOLTAGE_MAX = 1.8f;       // amplitude clamp
inline constexpr float LFG_VOLTAGE_MAX_DAC = 2.25f;  // amplitude at full DAC scale
inline constexpr double LFG_SQUARE_VOLTAGE = 2.5;    // the MSB output's fixed swing

enum : std::int32_t {
    FUNCOUT_SOURCE_PULM = 0,
    FUNCOUT_SOURCE_LFG = 1,
    FUNCOUT_SOURCE_TRIGGER = 2,
    FUNCOUT_SOURCE_LOW = 3,
    FUNCOUT_SOURCE_HIGH = 4,
    FUNCOUT_SOURCE_DAC = 5,
};

enum : std::int32_t { LFG_SHAPE_SINE = 0, LFG_SHAPE_TRIANGLE = 1, LFG_SHAPE_SQUARE = 2 };

int KXCONT_enableFuncout(KXCONT* k, FuncoutRecord* f);
int KXCONT_disableFuncout(KXCONT* k, FuncoutRecord* f);
int KXCONT_isFuncoutEnabled(KXCONT* k, FuncoutRecord* f);
int KXCONT_setFuncoutSourcePulm(KXCONT* k, FuncoutRecord* f);
int KXCONT_setFuncoutSourceTrigger(KXCONT* k, FuncoutRecord* f);
// Applied only when the source changes.
int KXCONT_setFuncoutSourceLow(KXCONT* k, FuncoutRecord* f);
int KXCONT_setFuncoutSourceHigh(KXCONT* k, FuncoutRecord* f);
// -241 on controllers older than 1E (the source stays).
int KXCONT_setFuncoutSourceDac(KXCONT* k, FuncoutRecord* f);
// The record's own connector; -241 for a null record.
int KXCONT_setFuncoutSourceLfg(KXCONT* k);
int KXCONT_isFuncoutSourcePulm(KXCONT* k, FuncoutRecord* f);
int KXCONT_isFuncoutSourceTrigger(KXCONT* k, FuncoutRecord* f);
int KXCONT_isFuncoutSourceLow(KXCONT* k, FuncoutRecord* f);
int KXCONT_isFuncoutSourceHigh(KXCONT* k, FuncoutRecord* f);
int KXCONT_isFuncoutSourceDac(KXCONT* k, FuncoutRecord* f);
int KXCONT_isFuncoutSourceLfg(KXCONT* k);
// The connector's stages and the LF generator's power for the present state.
int KXCONT_applyFuncoutConfiguration(KXCONT* k, FuncoutRecord* f);

// The LF generator: settings are stored, and reach the chips only while it is on.
int KXCONT_LFG_setFrequency(KXCONT* k, const kx_freq* frequency);
const kx_freq* KXCONT_LFG_getFrequency(KXCONT* k);
// Above 1.8 V stored as 1.8 V, below 0 V as 0 V.
int KXCONT_LFG_setVoltage(KXCONT* k, float volts);
// 2.5 with the square shape, else the stored amplitude.
float KXCONT_LFG_getVoltage(KXCONT* k);
int KXCONT_LFG_setShapeSine(KXCONT* k);
int KXCONT_LFG_setShapeTriangle(KXCONT* k);
int KXCONT_LFG_setShapeSquare(KXCONT* k);
// -224 for a number other than 0, 1 and 2.
int KXCONT_LFG_setShape(KXCONT* k, std::int32_t shape);
int KXCONT_LFG_isShapeSine(KXCONT* k);
int KXCONT_LFG_isShapeTriangle(KXCONT* k);
int KXCONT_LFG_isShapeSquare(KXCONT* k);
int KXCONT_LFG_isEnabled(KXCONT* k);
// Power up and program from the stored settings / power down.
int KXCONT_LFG_enable(KXCONT* k);
int KXCONT_LFG_disable(KXCONT* k);
// Stage 6 high for 1 ms: the DDS takes its new settings.
void KXCONT_LFG_pulseCtrl(KXCONT* k);
// The DAC code of an amplitude, truncated.
std::uint32_t KXCONT_LFG_voltageCode(float volts);
