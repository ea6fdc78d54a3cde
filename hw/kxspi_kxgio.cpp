#include "hw/kxspi_kxgio.h"

// Stand-in until the bus driver exists: there is no I/O command stream to queue
// the pause into yet, so nothing happens.
int kxgio_sleepUs(int us)
{
    (void)us;
    return 0;
}
