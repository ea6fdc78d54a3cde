// Stand-ins for the level and ALC modules' shared steps, so that the frequency
// setting and the RF output link before those modules join this branch. The
// file goes when they do.
#include "device/device.h"
#include "device/device_model.h"

int setPowerBefore(Device*) { return 0; }
int setPowerAfter(Device*) { return 0; }
int selectPe(Device*, kx_pow, uint32_t*, kx_pow*) { return 0; }
int getNominalStageAtt(Device*, float[], int*) { return 0; }
int enableRf_pe(Device*) { return 0; }
int disableRf_pe(Device*) { return 0; }
int updateAlcHold(Device*) { return 0; }
int updatePreferredAlcBandwidthSelection(Device*) { return 0; }
void deviceLevel_register(void) {}
void deviceAlc_register(void) {}
