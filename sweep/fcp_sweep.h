// Fast-control-port sweeps (FS units): an external controller selects the
// setting by list index, by frequency word, by amplitude word or by both. The
// module programs one block of FPGA commands per selectable setting into the
// channel's buffered stream, fills the frequency and amplitude look-up tables
// that map a port word to its block, and enables the port.
//
// Nothing calls fcp_sweep_init in this firmware: the board operations it
// needs (Device_setFrequencyPower_fcp, Device_getFcpFrequencyBands,
// Device_getFcpPowerBands) are installed by no board, so its 13 operations
// stay unregistered. It runs on the executor thread under the device lock.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"

struct Device;
struct SweepRecord;

inline constexpr uint32_t FCP_FW_LUT_ENTRIES = 4096;
inline constexpr uint32_t FCP_AW_LUT_ENTRIES = 256;
inline constexpr uint32_t FCP_FREQUENCY_BANDS_MAX = 2048;
inline constexpr uint32_t FCP_POWER_BANDS_MAX = 16;
inline constexpr uint32_t FCP_BLOCK_SIZE = 1024;
inline constexpr uint32_t FCP_NO_BLOCK = 0x7FFFFFFF;

// Port word size: 1 for 8-bit words, 0 for 16-bit words.
extern uint8_t fcpCommons;

// 0, or -241 without the sweep record or a required board operation.
int fcp_sweep_init(Device* device);
void fcp_sweep_registerFunctions(void);

// Programs the blocks and tables for the record's controls and enables the
// port: 0, -241 without a sweep record, or the FPGA wait's error.
int fcp_sweep_start(SweepRecord* sweep);
// Disables the port and restores the CW setting; only when running. 0.
int fcp_sweep_stop(SweepRecord* sweep);
int fcp_sweep_free(SweepRecord* sweep);

// Look-up table entries as the FPGA reads them (little-endian).
void fcp_fwLutEntry(int64_t hz, uint32_t blockAddress, uint8_t out[8]);
void fcp_awLutEntry(kx_pow level, uint32_t blockAddress, uint8_t out[5]);
