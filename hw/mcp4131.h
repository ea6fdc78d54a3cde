// MCP4131 digital potentiometer driving the fan. The wiper lives in the record
// (64 after init, nothing sent); set operations send it, the _imm forms through
// the asynchronous path for the supervision thread.
#pragma once

#include <cstdint>

#include "hw/kxspi.h"

struct MCP4131 {
    kxspi_address address;
    std::uint32_t wiper;   // 0..127
};

int MCP4131_init(MCP4131* chip, kxspi_address address);
void MCP4131_presetWiper(MCP4131* chip, std::uint32_t wiper);   // no range check
std::uint32_t MCP4131_getWiper(const MCP4131* chip);
void MCP4131_presetWiperRatio(MCP4131* chip, double ratio);
double MCP4131_getWiperRatio(const MCP4131* chip);
// 0, or -200 when the transfer failed.
int MCP4131_sendPreset(MCP4131* chip);
int MCP4131_sendPreset_imm(MCP4131* chip);
int MCP4131_setWiper(MCP4131* chip, std::uint32_t wiper);
int MCP4131_setWiperRatio(MCP4131* chip, double ratio);
int MCP4131_setWiperRatio_imm(MCP4131* chip, double ratio);
void MCP4131_printErrMsg(const MCP4131* chip, const char* action);
