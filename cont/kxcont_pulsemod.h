// Pulse modulation as device operations: state, source, polarity, the internal
// generator with its limits and step-wise (*Jump) setters, the bitstream, the
// video output, the pulse count, pause and resume, and output protection. The
// layer works on the controller's pulse modulator (cont/kxcont_pulm.h) and
// tells the device core when the modulation changes. Without a board every
// setter answers -113; a driver that does not load registers nothing, so every
// pulse command then answers "Undefined header".
#pragma once

#include <cstdint>

#include "cont/kxcont.h"
#include "core/kxtypes.h"

struct Device;

// The board the layer works on: a separate pulse board when one is registered
// (never in this system), else the controller; null when neither.
KXCONT* KxcontPulsemod_getKxcontPtr(Device* d);

// flag: register the 62 slots (modulation hardware fitted).
int KxcontPulsemod_init(Device* d, int flag);
void KxcontPulsemod_registerDeviceFunctions(int flag);
int KxcontPulsemod_free(Device* d);

// Limits by family and option; period and width share theirs.
const kx_freq* KxcontPulsemod_getFrequencyMax(Device* d);
const kx_freq* KxcontPulsemod_getFrequencyMin(Device* d);
const kx_time* KxcontPulsemod_getPulseWidthMin(Device* d);
const kx_time* KxcontPulsemod_getPulseWidthMax(Device* d);

// Called by nothing in this system.
int pulsemod_init(Device* d, KXCONT* board);
int kxcont_pulsemod_checkConflict(Device* d, bool (*operation)(Device*));
