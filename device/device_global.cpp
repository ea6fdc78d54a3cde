#include "device/device_global.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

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
    // Joined by hand: *IDN? is the query clients send most, and the formatter
    // cost more than the rest of its round through the parser.
    const char* extension = device_config_getModelNameExt_bracketed(ext, sizeof ext);
    // The literals' lengths are known here; the separators are single stores.
    const std::string_view parts[] = {DEVICE_MANUFACTURER, ",", model, extension, ",", device_config_getSN(), ",",
                                      device_config_getFWVersion()};
    std::size_t n = 0;
    for (const std::string_view part : parts) {
        if (n < size - 1) {
            const std::size_t k = std::min(part.size(), size - 1 - n);
            if (k == 1)
                buffer[n] = part[0];
            else
                std::memcpy(buffer + n, part.data(), k);
        }
        n += part.size();
    }
    n = std::min(n, size - 1);
    buffer[n] = '\0';
    return static_cast<int>(n);
}
