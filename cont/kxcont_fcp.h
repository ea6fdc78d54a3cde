// Fast-control-port words written by the firmware itself: a time, frequency or
// amplitude value split into addressed units, each clocked out with a strobe
// (high, then low) through the controller's port lines, the port left idle
// (word 1) at the end, also after a failure.
//
// 8-bit mode: 4-bit address, 4-bit nibble, fixed addresses (time 0-3,
// frequency 0-11, amplitude 12-15). 16-bit mode: 8-bit address from a base
// given by the caller, 8-bit byte; addresses wrap at 8 bits.
// Time word: low 16 bits. Frequency word: Hz bits 0-39 and the fraction's top
// 8 bits (1/256 Hz). Amplitude word: dB x 128, halves away from zero, low 16
// bits, so levels outside about +-256 dB wrap.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"

struct Device;

// Port words: strobe bit 0, then address, then data.
constexpr std::uint32_t fcp_word8(std::uint32_t address, std::uint32_t nibble)
{ return ((address & 0xF) << 1) | ((nibble & 0xF) << 5); }
constexpr std::uint32_t fcp_word16(std::uint32_t address, std::uint32_t byte)
{ return ((address & 0xFF) << 1) | ((byte & 0xFF) << 9); }
static_assert(fcp_word8(3, 0xA) == 0x146);
static_assert(fcp_word16(0x100, 0) == 0);

// The amplitude word of a level.
std::uint16_t fcp_amplitudeWord(kx_pow level);

// 0, -113 when the port's output operation is not installed, or its failure.
int fcp_write_8bit(Device* d, std::uint32_t address, std::uint32_t data);
int fcp_write_16bit(Device* d, std::uint32_t address, std::uint32_t data);

int fcp_common_writeFcpTwM8Bit(Device* d, std::uint32_t time);
int fcp_common_writeFcpFwM8Bit(Device* d, const kx_freq* frequency);
int fcp_common_writeFcpAwM8Bit(Device* d, const kx_pow* level);
int fcp_common_writeFcpTwM16Bit(Device* d, std::uint32_t time, std::uint32_t base);
int fcp_common_writeFcpFwM16Bit(Device* d, const kx_freq* frequency, std::uint32_t base);
int fcp_common_writeFcpAwM16Bit(Device* d, const kx_pow* level, std::uint32_t base);
