// TC77 temperature sensor of the controller board. A failed read keeps the last
// temperature; the asynchronous forms are for the supervision thread, which must
// not wait for the bus owner.
#pragma once

#include <cstdint>

#include "hw/kxspi.h"

struct TC77 {
    kxspi_address address;
    std::uint32_t board;
    float temperature;   // degC
};

// Stores address and board, names the slave "TC77" and takes one reading.
int TC77_init(TC77* chip, kxspi_address address, std::uint32_t board);
// One synchronous reading; the bus result (0 on success).
int TC77_readValue(TC77* chip);
float TC77_getTemperature(TC77* chip);
int TC77_readValue_async(TC77* chip);
float TC77_getTemperature_async(TC77* chip);
void TC77_printInfo(const TC77* chip);
void TC77_printErrMsg(const TC77* chip, const char* action);
