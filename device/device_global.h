// Globals shared by the device operations: the result buffers through which getters
// return computed or constant values by pointer, the model-name text, the fallback
// flag and the *IDN? text.
#pragma once

#include <cstddef>

#include "core/kxtypes.h"

struct Device;

// A getter writes its value here and returns the buffer's address; the value is
// valid until the next such getter runs (all run on the executor thread).
extern kx_freq globalKxFreq;
extern kx_pow globalKxPow;
extern kx_time globalKxTime;
extern kx_angle globalKxAngle;

// The model name ("DEVICE" until the device model names the unit).
inline constexpr std::size_t DEVICE_NAME_SIZE = 32;
extern char name[DEVICE_NAME_SIZE];

// Fallback mode (-f): the recovery device runs, and the serial number is marked.
extern int fallbackEnabled;

inline constexpr const char* DEVICE_MANUFACTURER = "Korvane AG";

// The *IDN? answer "manufacturer,model[extension],serial number,firmware version",
// written into buffer (size bytes, terminated). Returns the number of characters
// written (without the terminator).
int getIdentificationString(char* buffer, std::size_t size, Device* device);
