// Steps the device model's modules share inside the model: the two level phases
// that the frequency setting wraps around the synthesizer change, the step
// attenuator's engage and release for RF on and off, and the automatic ALC hold
// and preferred bandwidth that frequency, AM and pulse changes re-evaluate.
// Not slots: nothing outside the device model calls them.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"

struct Device;

// Level setting, first phase: everything that lowers the output, at the new
// frequency. Second phase: everything that raises it, then the board preset.
int setPowerBefore(Device* device);
int setPowerAfter(Device* device);

// Step-attenuator stage for the user's level; board level out.
int selectPe(Device* device, kx_pow power, uint32_t* stage, kx_pow* boardLevel);
// Nominal section attenuations of the fitted step attenuator, bit 0 first.
int getNominalStageAtt(Device* device, float sections[], int* count);

// RF on engages the step attenuator with the requested stage; RF off releases it
// with stage -1.
int enableRf_pe(Device* device);
int disableRf_pe(Device* device);

// Automatic ALC hold and the preferred ALC bandwidth for the current state.
int updateAlcHold(Device* device);
int updatePreferredAlcBandwidthSelection(Device* device);

// Registration of the model's groups, called in order by registerDeviceFunctions.
// Each module of the model installs its own slots.
void deviceLevel_register(void);       // level setting, step attenuator
void deviceAlc_register(void);         // ALC controls
// The pulse module's notifications, in the modulation group: only units with
// modulation hardware have the pulse module that calls them.
void deviceAlc_registerPulmNotifications(void);
void deviceFrequency_register(void);   // frequency, bands, tables, RF mute
void deviceReference_register(void);   // reference oscillator
void deviceSupervision_register(void); // supervision, RF on/off, activity state
