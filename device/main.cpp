// The firmware executable: options, status file, the start-up sequence in its
// fixed order, then the executor loop on the main thread for the life of the
// process. The process ends only through the signal handling (device/startup.h).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "comm/kx_vxi_links.h"
#include "comm/kxconsole.h"
#include "comm/kxdiscovery.h"
#include "comm/kxgpib.h"
#include "comm/kxhc.h"
#include "comm/kxhcupdate.h"
#include "comm/kxsocket.h"
#include "comm/kxusb.h"
#include "core/kxdebug.h"
#include "core/kxstuff.h"
#include "device/device.h"
#include "device/device_bus.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "device/device_global.h"
#include "device/recovery_device.h"
#include "device/startup.h"
#include "hw/kxspi.h"
#include "hw/kxspi_kxgio.h"
#include "platform/kx_path.h"
#include "scpi/kx_event_handling.h"
#include "scpi/scpi_execute.h"
#include "scpi/scpi_link.h"
#include "tree/scpi_parser.h"
#include "tree/scpi_parser_context.h"
#include "tree/scpi_tree.h"
#include "tree/scpi_tree_roots.h"
#include "scpi/scpi_store_recall.h"
#include "tree/tessaro.h"

// The links that the command tree compares with (NULL while not created).
scpi_link* link_hc = nullptr;
scpi_link* link_socket = nullptr;

namespace {

// The links, in the order in which they are chained and served.
scpi_link hcLink;
scpi_link fileLink;
scpi_link link_console;
scpi_link socketLink;
scpi_link vxiALink;
scpi_link vxiBLink;
scpi_link link_usb;
scpi_link link_gpib;

// The parser record: the device and the one error queue, for the life of the process.
scpi_parser_context parserContext;

pthread_t hcLinkThread;
pthread_t socketLinkThread;
pthread_t ipAddressChangeThread;
pthread_t consoleLinkThread;
pthread_t vxiCoreThread;
pthread_t usbLinkThread;
pthread_t gpibLinkThread;
pthread_t zmtdevFinderThread;

// Reads the panel until its link closes (a failed write or a gone device).
void* hcLinkHandler(void*)
{
    while (Kxhc_handle(&kxhc, &hcLink) == 0) {
    }
    std::printf("Error in HC link, closing link\n");
    Kxhc_close(&kxhc);
    return nullptr;
}

void* socketLinkHandler(void*)
{
    for (;;)
        Kxsocket_handle(&kxsocket, &socketLink);
    return nullptr;
}

// Reads the console until its input ends (a closed standard input stops it).
void* consoleLinkHandler(void*)
{
    Kxconsole_run(&link_console);
    return nullptr;
}

void* vxiCoreHandler(void*)
{
    kx_vxi_link_run();
    return nullptr;
}

void* usbLinkHandler(void*)
{
    while (kxusb_handle(&kxusb, &link_usb) == 0) {
    }
    std::printf("usbLinkHandler(): error: USB link halted\n");
    return nullptr;
}

void* gpibLinkHandler(void*)
{
    for (;;)
        kxgpib_handle(&kxgpib, &link_gpib);
    return nullptr;
}

void* zmtdevFinderHandler(void*)
{
    for (;;)
        kxsocketBcastHandle(&zmtdevFinderSocket);
    return nullptr;
}

void startThread(pthread_t* thread, void* (*body)(void*), void* arg, std::size_t stack)
{
    // A thread that cannot be made is reported by the thread helper; start-up goes on.
    kxstuffPthreadCreate(thread, body, arg, stack);
}

[[noreturn]] void initialize()
{
    // 1. Boot delay.
    startup_bootDelay();
    // 2.
    pid = getpid();
    // 3.
    preparePathsAndFiles();
    // 4.
    Device* device = Device_create();
    debug_device = device;
    // 5.
    device_config_init();
    // 6.
    startup_makeUserDirectories();
    printd("Device = %p\n", static_cast<void*>(device));
    // 7. Signals. The ending ones are handed to a thread that starts once the
    //    device access lock exists (step 10); until then they wait for it.
    startup_installSignalHandlers();
    // 8.
    device_config_initResetCounter();
    // 9. SPI and GPIO bus; start-up goes on without it, its transfers then fail.
    device_installBusLateError();
    kxspiOpen();
    kxgio_init();
    // 10.
    printd("Initialising SCPI link list...\n");
    scpi_link_initAll(&link_list);
    startup_startSignalThread();
    printd("Done. (Initialising SCPI link list)\n");
    // 11.
    printd("Initialising Device...\n");
    device_config_getLanConfig();
    // 12.
    device_config_reset_cause = 0;
    if (fallbackEnabled)
        recovery_device_init(device);
    else
        Device_init(device);
    printd("device_init done...\n");
    // 13. Front panel.
    printd("Initialising HC link...\n");
    Kxhc_init(&kxhc);
    Kxhcupdate_init(&kxhc);
    if (device_config_usesFp()) {
        printd("    Device with HC\n");
        // A panel that cannot be opened leaves the link closed; its reader then ends at once.
        Kxhc_open(&kxhc, KXHC_DEVICE, 0);
        scpi_link_init(&link_list, &hcLink, 256, 256, "HC Front Panel");
        link_hc = &hcLink;
        startThread(&hcLinkThread, hcLinkHandler, nullptr, KXSTUFF_STACK_DEFAULT);
    } else {
        printd("    Device without HC\n");
    }
    printd("Done. (Initialising HC link)\n");
    // 14. The second dialect is offered every unit; the parser sets up its record.
    TESSARO_install();
    parserContext.device = device;
    scpi_parser_init(&parserContext);
    scpi_tree_install();
    // 15. Front-panel start-up dump.
    if (device_config_usesFp()) {
        hcupdate_resetHcCommandParser();
        if (device_config_usesFpStm())
            Kxhcupdate_sn(device);
        hcupdate_constants(device);
        hcupdate_settings(device);
        hcupdate_ready(device);
    }
    // 16.
    Device_registerMandatoryFunctions();
    printd("Done. (Initialising Device)\n");
    // 17.
    Kxsocket_open(&kxsocket, device_config_getPort());
    // 18.
    printd("Init console link, processing device defaults command file\n");
    scpi_link_init(&link_list, &fileLink, 128, 128, "File");
    link_file = &fileLink;
    scpi_link_init(&link_list, &link_console, 1024, 1024, "Console");
    loadDefaultSettings(device, &parserContext, &fileLink);
    startThread(&consoleLinkThread, consoleLinkHandler, nullptr, KXSTUFF_STACK_DEFAULT);
    // 19.
    printd("Init socket link\n");
    char socketName[SCPI_LINK_NAME_MAX + 1];
    std::snprintf(socketName, sizeof socketName, "Socket Port %d", device_config_getPort());
    scpi_link_init(&link_list, &socketLink, 1024, 1024, socketName);
    link_socket = &socketLink;
    startThread(&socketLinkThread, socketLinkHandler, nullptr, KXSTUFF_STACK_DEFAULT);
    // 20.
    printd("Init VXI links\n");
    scpi_link_init(&link_list, &vxiALink, 1024, 1024, "VXI-11 Channel A");
    scpi_link_init(&link_list, &vxiBLink, 1024, 1024, "VXI-11 Channel B");
    link_vxiA = &vxiALink;
    link_vxiB = &vxiBLink;
    kx_vxi_link_init(&vxiALink, &vxiBLink);
    printd("Start VXI thread\n");
    startThread(&vxiCoreThread, vxiCoreHandler, nullptr, KXSTUFF_STACK_VXI11);
    // 21.
    printd("Init USB link...\n");
    scpi_link_init(&link_list, &link_usb, 1024, 1024, "USB");
    if (kxusb_open(&kxusb, KXUSB_DEVICE) == 0)
        startThread(&usbLinkThread, usbLinkHandler, nullptr, KXSTUFF_STACK_DEFAULT);
    printd("Done. (Initialising USB link)\n");
    // 22.
    printd("Init GPIB link...\n");
    if (device_config_usesGPIB()) {
        printd("    Device with GPIB\n");
        scpi_link_init(&link_list, &link_gpib, 1024, 1024, "GPIB");
        if (kxgpib_open(&kxgpib, KXGPIB_DEVICE) == 0)
            startThread(&gpibLinkThread, gpibLinkHandler, nullptr, KXSTUFF_STACK_DEFAULT);
    } else {
        printd("    Device without GPIB\n");
    }
    printd("Done. (Initialising GPIB link)\n");
    // 23.
    startThread(&ipAddressChangeThread, ipAddressChangeHandler, device, KXSTUFF_STACK_DEFAULT);
    // 24.
    kxsocketBcastOpen(&zmtdevFinderSocket, KXSOCKET_BCAST_PORT, device);
    startThread(&zmtdevFinderThread, zmtdevFinderHandler, nullptr, KXSTUFF_STACK_DEFAULT);
    // 25.
    scpi_link_checkLinkList(link_list);
    kxstuff_printMemoryUsage(nullptr, nullptr);
    // 26.
    device_config_reset_cause = 2;
    printd("\nDevice is running!\n");
    // 27.
    for (;;)
        scpi_execute(link_list, device, SCPI_EXECUTE_TICK_MS);
}

}  // namespace

int main(int argc, char** argv)
{
    // Line by line, also into a pipe or a log file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    debugTarget = 0;
    debugEnabled = 0;
    StartupOptions options = startup_parseOptions(argc, argv);
    if (options.daemonize)
        startup_daemonize();
    if (options.verbose) {
        debugEnabled = 1;
        printd("verbose mode\n");
    }
    if (options.fallback) {
        fallbackEnabled = 1;
        std::puts("fallback mode");
    }
    startup_writeStatus("running");
    // Locking every page of a scratch-root process would lock the sanitizers'
    // shadow memory and the host's page cache budget; only a real unit locks.
    if (!kx_isScratch())
        mlockall(MCL_CURRENT | MCL_FUTURE);
    initialize();
}
