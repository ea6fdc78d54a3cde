// The instrument as start-up leaves it, for the benchmarks that run messages
// through the executor: the simulated module with its file trace off, the device
// initialised, the second dialect, the command tree and the mandatory operations
// installed, and one link of 1,024/1,024 bytes named "bench". Once per process.
#pragma once

#include <cstdio>
#include <string>

#include "device/device.h"
#include "device/device_bus.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "hw/kxspi.h"
#include "hw/kxspi_kxgio.h"
#include "platform/kx_generic_io.h"
#include "scpi/scpi_execute.h"
#include "scpi/scpi_link.h"
#include "tree/scpi_parser.h"
#include "tree/scpi_parser_context.h"
#include "tree/scpi_tree_roots.h"
#include "tree/tessaro.h"

inline void bench_startInstrument(scpi_parser_context& context, scpi_link& link)
{
    static const bool started = [&] {
        kx_gio_sim_reset();
        kx_gio_sim_set("trace", "0");
        Device* device = Device_create();
        device_config_init();
        device_installBusLateError();
        kxspiOpen();
        kxgio_init();
        scpi_link_initAll(&link_list);
        // Device_printInfo writes to standard output whatever the verbose mode.
        std::fflush(stdout);
        Device_init(device);
        TESSARO_install();
        context.device = device;
        scpi_parser_init(&context);
        scpi_tree_install();
        Device_registerMandatoryFunctions();
        scpi_link_init(&link_list, &link, 1024, 1024, "bench");
        return true;
    }();
    (void)started;
}

// One executor step on the link as a transport sees it: the hand-off, the step
// under the device access lock, the answer taken (appended to *answer unless
// NULL). Returns the answer's length; *more tells whether another step follows.
inline int bench_step(scpi_link& link, std::string* answer, int* more)
{
    scpi_link_doHandle(&link);
    pthread_mutex_lock(&deviceAccessMutex);
    scpi_execute_link(&link);
    pthread_mutex_unlock(&deviceAccessMutex);
    char* rp = nullptr;
    const int n = kxcommPeekAns(&link, &rp, nullptr);
    if (answer != nullptr)
        answer->append(rp, static_cast<std::size_t>(n));
    kxcommClearAns(&link, n, more);
    return n;
}
