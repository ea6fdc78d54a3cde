// Shared between the bus driver and its I/O block; not for chip drivers.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int> kxkono;               // descriptor of the module; negative = not open
extern std::atomic<std::uint8_t> option_fs;   // the unit has the FS FPGA (read at open)

// One request, retried once; the first failure prints the message (on standard
// output, or through the debug print). 0, or -1 when both tries failed.
int kxspi_requestTwice(unsigned request, void* record, const char* retryMessage, bool toStdout);
bool kxspi_sweepOwnsBus(void);
void kxspi_setMutexLockFailed(void);
