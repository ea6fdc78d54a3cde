// Registration of the device model's modulation operations: AM, FM and PM. Both
// install only on units with modulation hardware; registerDeviceFunctions calls
// them in its second group, AM in front of the pulse notifications, FM and PM
// behind them.
#pragma once

struct Device;

void deviceAm_register(void);    // 23 AM slots
void deviceFmPm_register(void);  // 33 FM and 29 PM slots

// The QUEStionable:MODulation bit of a PM deviation beyond what the hardware
// guarantees at the carrier: set or cleared for the present PM state, the panel
// told only of a change. Returns 0.
int updatePmDeviationQuestionable(Device* device);

// Largest guaranteed PM deviation (rad) at the carrier frequency.
double getPmDeviationMaxGuaranteed(Device* device);
