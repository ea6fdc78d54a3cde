/*
 * Points the Device_getName slot at the global model name; the device argument is never read.
 */
#include "device/recovery_device.h"

#include "device/device_fptrs.h"
#include "device/device_global.h"

const char* recovery_getName(Device*)
{
    return name;
}

void recovery_registerDeviceFunctions(void)
{
    Device_getName = recovery_getName;
}

void recovery_device_init(Device*)
{
    Device_getName = recovery_getName;
}
