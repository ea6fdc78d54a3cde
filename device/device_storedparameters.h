// The settings that *SAV stores and *RCL replays: command headers in short form,
// one per line, in the order in which they are written and replayed.
#pragma once

struct Device;

// The constant list text; every header ends with a newline, the last one included.
const char* getStoredScpiParameters(Device* device);
