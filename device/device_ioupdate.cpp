/*
 * Forwards both calls straight to the hardware layers, needing no Device and returning no status.
 */
#include "cont/kxcont.h"
#include "device/device.h"
#include "hw/kxspi_kxgio.h"

void Device_ioupdate(void) { kxgio_ioupdate(); }

void Device_ioupdateTrigger(int flag) { KXCONT_ioupdateTrigger(flag); }
