// AD7680 16-bit ADC (the controller board's user input). No slave name is
// registered. A failed read keeps the last value rather than decoding a buffer
// the bus never filled.
#pragma once

#include <cstdint>

#include "hw/kxspi.h"

struct AD7680 {
    kxspi_address address;
    std::uint16_t value;
};

// Stores the address and takes one reading; 0.
int AD7680_init(AD7680* chip, kxspi_address address);
// Reads, stores and returns the conversion result.
std::uint16_t AD7680_getValue(AD7680* chip);
