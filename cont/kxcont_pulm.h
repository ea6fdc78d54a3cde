// The controller's pulse modulator: internal generator (period and width),
// external input or a bitstream played at a programmable bit rate. Without the
// FS option a kernel modulator driver makes the pulses from counts of its
// 66.048 MHz clock (requests 0xE084-0xE08B); with it the FPGA makes them from
// 5 ns ticks through its pulse registers. Every operation works on the pulse
// channel of the controller record. Quantised settings are written back as
// realised, so a getter after a setter answers what the hardware does.
//
// Results are 0 or a negative SCPI error. Without FS a stop, start, timing or
// bitstream request the module refuses makes the operation answer -200; the
// sequence still runs to its end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cont/kxcont.h"
#include "core/kxtypes.h"

// Kernel requests of the pulse modulator (request number low byte).
inline constexpr unsigned KXCONT_PULM_REQ_LINES_MOD = 0x84;
inline constexpr unsigned KXCONT_PULM_REQ_LINES_BOTH = 0x85;
inline constexpr unsigned KXCONT_PULM_REQ_LOAD = 0x86;
inline constexpr unsigned KXCONT_PULM_REQ_UNLOAD = 0x87;
inline constexpr unsigned KXCONT_PULM_REQ_START = 0x88;
inline constexpr unsigned KXCONT_PULM_REQ_STOP = 0x89;
inline constexpr unsigned KXCONT_PULM_REQ_TIMING = 0x8A;
inline constexpr unsigned KXCONT_PULM_REQ_BITSTREAM = 0x8B;

// ---------------------------------------------------------------- state and source

int KXCONT_setPulmState(KXCONT* k, int on);
int KXCONT_isPulmEnabled(KXCONT* k);
int KXCONT_isPulmPolarityInverted(KXCONT* k);
int KXCONT_setPulmPolarity(KXCONT* k, int inverted);
int KXCONT_setPulmSourceInternal(KXCONT* k);
int KXCONT_setPulmSourceExternal(KXCONT* k);
int KXCONT_setPulmSourceBitstream(KXCONT* k);
int KXCONT_isPulmSourceInternal(KXCONT* k);
int KXCONT_isPulmSourceExternal(KXCONT* k);
int KXCONT_isPulmSourceBitstream(KXCONT* k);

// ---------------------------------------------------------------- internal generator

int KXCONT_setPulmInternalPeriod(KXCONT* k, const kx_time* period);
int KXCONT_setPulmInternalPulseWidth(KXCONT* k, const kx_time* width);
int KXCONT_setPulmInternalFrequency(KXCONT* k, const kx_freq* frequency);
const kx_freq* KXCONT_getPulmInternalFrequency(KXCONT* k);
const kx_time* KXCONT_getPulmInternalPeriod(KXCONT* k);
const kx_time* KXCONT_getPulmInternalPulseWidth(KXCONT* k);
int KXCONT_setPulmPulseWidthCorrection(KXCONT* k, const kx_time* correction);
// Neighbours, in the shared result buffers.
const kx_time* KXCONT_getPulmInternalPulseWidthHigher(KXCONT* k);
const kx_time* KXCONT_getPulmInternalPulseWidthLower(KXCONT* k);
const kx_time* KXCONT_getPulmInternalPeriodHigher(KXCONT* k);
const kx_time* KXCONT_getPulmInternalPeriodLower(KXCONT* k);
const kx_freq* KXCONT_getPulmInternalFrequencyHigher(KXCONT* k);
const kx_freq* KXCONT_getPulmInternalFrequencyLower(KXCONT* k);
const kx_time* KXCONT_getPulmBitstreamTimeHigher(KXCONT* k);
const kx_time* KXCONT_getPulmBitstreamTimeLower(KXCONT* k);
// Resolution reported to the user (s): 2 ticks without FS, 1 with it.
double KXCONT_getPulmInternalResolution(KXCONT* k);
double KXCONT_getPulmTimebase(void);  // s
double KXCONT_getPulmFreqbase(void);  // Hz

// ---------------------------------------------------------------- bitstream

// 0, -223 (more than 512 digits) or -224 (not a hex digit; nothing stored).
int KXCONT_setPulmBitstream(KXCONT* k, const char* text);
int KXCONT_getPulmBitstream(KXCONT* k, char* buffer, std::size_t size);
int KXCONT_setPulmBitstreamStartbit(KXCONT* k, std::uint32_t start);
int KXCONT_setPulmBitstreamBits(KXCONT* k, std::uint32_t count);
std::uint32_t KXCONT_getPulmBitstreamBits(KXCONT* k);
std::uint32_t KXCONT_getPulmBitstreamStartbit(KXCONT* k);
int KXCONT_setPulmBitstreamDirectionMsbfirst(KXCONT* k);
int KXCONT_setPulmBitstreamDirectionLsbfirst(KXCONT* k);
int KXCONT_isPulmBitstreamDirectionMsbfirst(KXCONT* k);
int KXCONT_isPulmBitstreamDirectionLsbfirst(KXCONT* k);
// n clock periods per bit.
int KXCONT_setPulmBitstreamDivider(KXCONT* k, double n);
int KXCONT_setPulmBitstreamTime(KXCONT* k, const kx_time* t);
int KXCONT_setPulmBitstreamRate(KXCONT* k, const kx_freq* rate);
const kx_time* KXCONT_getPulmBitstreamTime(KXCONT* k);
const kx_freq* KXCONT_getPulmBitstreamRate(KXCONT* k);

// ---------------------------------------------------------------- count, video output, protection

// FS only: without it the count stays 0 and the setter answers -113.
int KXCONT_setPulmCount(KXCONT* k, std::uint32_t count);
std::uint32_t KXCONT_getPulmCount(KXCONT* k);
std::uint32_t KXCONT_getPulmCountMin(KXCONT* k);
std::uint32_t KXCONT_getPulmCountMax(KXCONT* k);
int KXCONT_setPulmVideoOutputSource(KXCONT* k, std::uint32_t source);
std::uint32_t KXCONT_getPulmVideoOutputSource(KXCONT* k);
int KXCONT_setPulmOutputVideoPolarityNormal(KXCONT* k);
int KXCONT_setPulmOutputVideoPolarityInverted(KXCONT* k);
int KXCONT_isPulmOutputVideoPolarityNormal(KXCONT* k);
int KXCONT_isPulmOutputVideoPolarityInverted(KXCONT* k);
int KXCONT_enableOutputProtection(KXCONT* k);
int KXCONT_disableOutputProtection(KXCONT* k);
int KXCONT_isOutputProtectionEnabled(KXCONT* k);

// ---------------------------------------------------------------- pause, interrupt lines

// Nested: the first pause switches a running modulation off, the last resume
// switches it on again.
int KXCONT_pausePulm(KXCONT* k);
int KXCONT_resumePulm(KXCONT* k);
int KXCONT_setPulmIntMod(KXCONT* k, int flag);
int KXCONT_setPulmIntOutp(KXCONT* k, int flag);
// 0xE085 with both line flags, else 0xE084; -200 when refused.
int KXCONT_updatePulmInt(KXCONT* k);

// ---------------------------------------------------------------- apply, defaults, driver

int KXCONT_computeApplyConfiguration_pulm(KXCONT* k);
int KXCONT_computeApplyConfiguration_bitstream(KXCONT* k);
int KXCONT_sendFsBitstream(KXCONT* k);
int KXCONT_setPulmDefaults(KXCONT* k);
// Without FS; -241 without board access or when the driver does not load (the
// defaults are set either way).
int KXCONT_loadSscPulseModulatorDriver(KXCONT* k);
int KXCONT_unloadSscPulseModulatorDriver(KXCONT* k);
int KXCONT_loadNonsscPulseModulator(KXCONT* k);
