/*
 * Decides whether fixed ports apply, reading the environment only under a scratch root.
 */
#include "comm/kxports.h"

#include <cstdlib>
#include <cstring>

#include "platform/kx_path.h"

bool kx_fixedPortsWanted()
{
    if (!kx_isScratch())
        return true;
    const char* wanted = std::getenv("KX_FIXED_PORTS");
    return wanted != nullptr && std::strcmp(wanted, "1") == 0;
}
