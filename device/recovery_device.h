// The device of fallback mode (-f): only the model name is installed.
#pragma once

struct Device;

// Installs Device_getName := recovery_getName.
void recovery_device_init(Device* device);
// The same single store; kept for symmetry with the other registrars.
void recovery_registerDeviceFunctions(void);
// The global model-name text.
const char* recovery_getName(Device* device);
