/*
 * Installing the hook lets the device core turn the bus driver's dropped latch into an SCPI error.
 */
#include "device/device_bus.h"

#include "device/device_fptrs.h"
#include "hw/kxspi.h"
#include "scpi/scpi_codes.h"

int device_busLateError(Device*)
{
    return kxspi_takeDroppedLatch() ? SCPI_ERR_HARDWARE : 0;
}

void device_installBusLateError(void) { Device_lastDeviceError = device_busLateError; }
