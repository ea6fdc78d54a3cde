// Pulse trains: up to three pulses after the main pulse of the FS pulse
// modulator (internal source), each with its delay from the main pulse's start
// and its width, repeated with the pulse period. One of the FPGA's sweep-timer
// loops plays them: every pulse and every gap is one sweep point. Gaps, widths
// and the period that are too short are stretched and reported in the
// questionable pulse-modulation status group.
//
// The module exists but is not installed: multi_pulse_init is called by
// nothing, so its device operations stay unregistered and the pulse modulator
// always takes its single-pulse path.
#pragma once

#include <cstdint>

#include "cont/kxcont.h"
#include "core/kxtypes.h"

struct Device;

// The sweep points of one train, computed from the pulse record.
struct multi_pulse_program {
    double on[4];
    double off[4];
    bool periodStretched;
    bool spacingStretched;
    bool widthStretched;
    double frequency;  // 1 / period, the stretched one when the period was
};
multi_pulse_program multi_pulse_computeProgram(const KXCONT_PULM& pulm);

int multi_pulse_init(Device* d);
void multi_pulse_registerDeviceFunctions(void);
int multi_pulse_isMultiPulse(KXCONT* k);
int multi_pulse_isMultiPulseActive(KXCONT* k);
int multi_pulse_start(KXCONT* k);
// keep 0 also clears the three questionable bits.
int multi_pulse_stop(KXCONT* k, int keep);
int multi_pulse_pause(Device* d);
int multi_pulse_resume(Device* d);
int multi_pulse_notifyState(Device* d, std::uint32_t state);
int multi_pulse_updatePolarity(KXCONT* k);
int multi_pulse_isContinuousImmediateTrigger(KXCONT* k);
const kx_time* multi_pulse_getMinimumPulseDelay(Device* d);

// Enable and disable chains: the enabled pulses always form a prefix of 2-4.
void multi_pulse_enablePulse(KXCONT_PULM* pulm, int pulse);
void multi_pulse_disablePulse(KXCONT_PULM* pulm, int pulse);
