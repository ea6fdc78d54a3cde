#include "device/device_global.h"

#include <cstdio>

#include "device/device_config.h"
#include "device/device_fptrs.h"

kx_freq globalKxFreq = {0, 0};
kx_pow globalKxPow = 0.0f;
kx_time globalKxTime = 0.0;
kx_angle globalKxAngle = 0.0;

char name[DEVICE_NAME_SIZE] = "DEVICE";

int fallbackEnabled = 0;

int getIdentificationString(char* buffer, std::size_t size, Device* device)
{
    if (buffer == nullptr || size == 0)
        return 0;
    const char* model = "undefined";
    if (kx_isInstalled(Device_getName)) {
        const char* n = Device_getName(device);
        if (n != nullptr)
            model = n;
    }
    char ext[DEVICE_CONFIG_MODELNAMEEXT_BRACKETED_SIZE];
    int n = std::snprintf(buffer, size, "%s,%s%s,%s,%s", DEVICE_MANUFACTURER, model,
                          device_config_getModelNameExt_bracketed(ext, sizeof ext),
                          device_config_getSN(), device_config_getFWVersion());
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return static_cast<std::size_t>(n) < size ? n : static_cast<int>(size - 1);
}
