// Generic I/O command stream of the RF boards.
#pragma once

// Queues a pause of us microseconds between the transfers before and after it;
// the calling thread does not wait. Returns 0 or a negative error.
int kxgio_sleepUs(int us);
