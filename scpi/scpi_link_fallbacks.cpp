// Weak stand-ins for engine functions that live in the executor, the parser and
// the settings-change reporter, so that the link and block-data modules link on
// their own (unit tests, host-link tests). The real definitions override them.
#include "scpi/scpi_link.h"

__attribute__((weak)) void scpi_executeNullLinkEvent(KX_EVENT)
{
    // Without the event handler there is nothing to run, but keep the locking
    // contract: a link-less event runs under the device access lock.
    pthread_mutex_lock(&deviceAccessMutex);
    pthread_mutex_unlock(&deviceAccessMutex);
}

__attribute__((weak)) void state_reporter_init() {}

__attribute__((weak)) int scpi_parser_error(int code)
{
    return code;
}
