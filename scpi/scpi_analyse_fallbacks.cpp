// Weak stand-ins for the parser frame and the settings-change collector, so the
// matcher links on its own (unit tests, modules built before those). The real
// definitions override them.
#include "scpi/scpi_analyse.h"

// Without a command tree a listing pass finds nothing and ends the listing.
__attribute__((weak)) int scpi_parser(scpi_link*, char*, char* answer, int room, uint8_t, uint8_t)
{
    if (answer != nullptr && room > 0) answer[0] = '\0';
    listMode_reachedEnd = 1;
    return 0;
}

__attribute__((weak)) int state_reporter_collectorAppend(const char*, int)
{
    return 0;
}

__attribute__((weak)) int state_reporter_collectorRemove()
{
    return 0;
}
