#include "device/device_global.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/device_config.h"
#include "device/device_fptrs.h"

kx_freq globalKxFreq = {0, 0};
kx_pow globalKxPow = 0.0f;
kx_time globalKxTime = 0.0;
kx_angle globalKxAngle = 0.0;

char name[DEVICE_NAME_SIZE] = "DEVICE";

int fallbackEnabled = 0;

namespace {

// The identification last built on this thread and the texts it was built
// from. Every call compares those texts with the current ones, so a change of
// the model name, its extension, the serial number or the firmware version
// builds it anew without anyone having to announce it. Per thread: a self-test
// may ask from another thread than the executor.
struct Identification {
    std::string model;
    std::string extension;
    std::string sn;
    std::string firmware;
    std::string text;
    bool built = false;
};
thread_local Identification lastIdentification;

bool same(const std::string& kept, const char* now)
{
    return std::strcmp(kept.c_str(), now) == 0;
}

}  // namespace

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
    const char* extension = device_config_getModelNameExt_bracketed(ext, sizeof ext);
    const char* sn = device_config_getSN();
    const char* firmware = device_config_getFWVersion();
    // *IDN? is the query clients send most: joining it anew cost more than the
    // rest of its round through the parser.
    Identification& last = lastIdentification;
    if (!last.built || !same(last.model, model) || !same(last.extension, extension) || !same(last.sn, sn) ||
        !same(last.firmware, firmware)) {
        last.model = model;
        last.extension = extension;
        last.sn = sn;
        last.firmware = firmware;
        last.text = std::string(DEVICE_MANUFACTURER) + "," + model + extension + "," + sn + "," + firmware;
        last.built = true;
    }
    const std::size_t n = std::min(last.text.size(), size - 1);
    std::memcpy(buffer, last.text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}
