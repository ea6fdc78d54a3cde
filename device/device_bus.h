// What the device core makes of the bus driver's silent failures: a block the
// module refused twice (or an entry that did not fit) is reported once, as
// -240, after the next command that otherwise succeeded.
#pragma once

struct Device;

// -240 once after a dropped block, else 0 (the late device error of a command).
int device_busLateError(Device* device);
// Installs it as Device_lastDeviceError; called once the bus is open.
void device_installBusLateError(void);
