#include "device/startup.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/kxdiscovery.h"
#include "comm/kxgpib.h"
#include "comm/kxsocket.h"
#include "comm/kxusb.h"
#include "core/kxdebug.h"
#include "core/kxstuff.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "platform/kx_path.h"
#include "device/device_global.h"
#include "hw/kxspi.h"
#include "comm/kxhcupdate.h"
#include "scpi/kx_event_handling.h"
#include "scpi/scpi_errorqueue.h"
#include "scpi/scpi_execute.h"
#include "scpi/scpi_link.h"
#include "scpi/scpi_store_recall.h"
#include "tree/scpi_parser_context.h"

pid_t pid = 0;
Device* debug_device = nullptr;
std::atomic<int> kx_framework_status_success{1};
void (*rt_thread_exit)(void*) = nullptr;
void* rt_thread_exit_cookie = nullptr;

// ---------------------------------------------------------------- options

StartupOptions startup_parseOptions(int argc, const char* const* argv)
{
    StartupOptions options;
    if (argc != 2 || argv == nullptr || argv[1] == nullptr)
        return options;
    const char* arg = argv[1];
    if (std::strcmp(arg, "-d") == 0)
        options.daemonize = true;
    else if (std::strcmp(arg, "-v") == 0)
        options.verbose = true;
    else if (std::strcmp(arg, "-f") == 0)
        options.fallback = true;
    return options;
}

void startup_daemonize(void)
{
    if (getppid() == 1)
        return;
    pid_t child = fork();
    if (child < 0)
        std::exit(1);
    if (child > 0)
        std::exit(0);
    if (setsid() < 0)
        std::exit(1);
    if (chdir("/") < 0)
        std::exit(1);
}

void startup_writeStatus(const char* word)
{
    kxstuffWriteStatusFromSignal(word);
}

// ---------------------------------------------------------------- files

int startup_makeDirectory(const char* systemPath)
{
    std::string path = kx_path(systemPath);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : -1;
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        printd("startup: cannot create %s: %s\n", systemPath, std::strerror(errno));
        return -1;
    }
    // The mode does not depend on the umask the process was started with.
    chmod(path.c_str(), 0755);
    return 0;
}

void preparePathsAndFiles(void)
{
    startup_makeDirectory("/korvane");
    startup_makeDirectory("/korvane/cust");
    startup_makeDirectory("/korvane/cust/list");
    KxFile report(KX_SELFTEST_FILE, "w");
    if (!report) {
        printd("startup: cannot create the self-test report\n");
        return;
    }
    std::fputs("*TST? selftest report\r\n", report.f);
    std::fputs("1;0\r\n", report.f);
}

void startup_makeUserDirectories(void)
{
    startup_makeDirectory("/korvane/cust/list");
    startup_makeDirectory("/korvane/cust/flatness");
}

void startup_bootDelay(void)
{
    printd("Boot delay (OCXO startup time)... \n");
    double seconds = 0.0;
    device_config_loadBootDelay(&seconds);
    kxstuff_delay_us(static_cast<uint32_t>(seconds * 1000000.0));
    printd("Done. (Boot delay)\n");
}

namespace {

// Where uploads write their temporary files: beside their targets.
constexpr std::array<const char*, 5> UPLOAD_DIRECTORIES = {"/korvane/cust/list", "/korvane/cust/flatness",
                                                           "/korvane/dev", "/root", "/media/ram"};

}  // namespace

void loadDefaultSettings(Device*, scpi_parser_context* context, scpi_link* fileLink)
{
    scpi_removeStaleSettingsTemps();  // a save cut short by a crash
    for (const char* directory : UPLOAD_DIRECTORIES)
        kxstuff_removeStaleFiles(directory, kxstuff_isUploadTemp);  // an upload cut short
    if (fallbackEnabled) {
        std::puts("loadDefaultSettings(): skipped (fallback mode)");
        return;
    }
    scpi_execute_commandFile(fileLink, KX_POWER_ON_SETTINGS);
    if (context != nullptr)
        scpi_clearWholeErrorQueue(&context->errorQueue);
}

// ---------------------------------------------------------------- signals

namespace {

using enum SignalAction;

constexpr std::array<SignalAction, 32> SIGNAL_ACTIONS = {
    uncatchable,  //  0
    exitFailure,  //  1 SIGHUP
    exitSuccess,  //  2 SIGINT
    exitFailure,  //  3 SIGQUIT
    fault,        //  4 SIGILL
    fault,        //  5 SIGTRAP
    fault,        //  6 SIGABRT
    fault,        //  7 SIGBUS
    fault,        //  8 SIGFPE
    uncatchable,  //  9 SIGKILL
    exitFailure,  // 10 SIGUSR1
    segfault,     // 11 SIGSEGV
    exitFailure,  // 12 SIGUSR2
    ignore,       // 13 SIGPIPE
    exitFailure,  // 14 SIGALRM
    exitSuccess,  // 15 SIGTERM
    exitFailure,  // 16 SIGSTKFLT
    keepDefault,  // 17 SIGCHLD
    keepDefault,  // 18 SIGCONT
    uncatchable,  // 19 SIGSTOP
    ignore,       // 20 SIGTSTP
    ignore,       // 21 SIGTTIN
    ignore,       // 22 SIGTTOU
    keepDefault,  // 23 SIGURG
    logTrace,     // 24 SIGXCPU
    exitFailure,  // 25 SIGXFSZ
    ignore,       // 26 SIGVTALRM
    keepDefault,  // 27 SIGPROF
    keepDefault,  // 28 SIGWINCH
    ignore,       // 29 SIGIO
    exitFailure,  // 30 SIGPWR
    fault,        // 31 SIGSYS
};
static_assert(SIGINT == 2 && SIGSEGV == 11 && SIGTERM == 15 && SIGCHLD == 17 && SIGSYS == 31,
              "the table is laid out for the Linux signal numbers");

constexpr int MAX_FRAMES = 1000;
constexpr char CRASH_HEADER[] = "\nSegmentation violation Korvane device firmware\n";

// Resolved before any handler can run: handlers must not allocate.
char crashPath[PATH_MAX];
void* frames[MAX_FRAMES];
std::atomic<int> crashing{0};
std::atomic<int> exiting{0};

// Async-signal-safe output.
void writeAll(int fd, const char* text, std::size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, text, n);
        if (w <= 0) {
            if (w < 0 && errno == EINTR)
                continue;
            return;
        }
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

void writeText(int fd, const char* text)
{
    writeAll(fd, text, std::strlen(text));
}

// Decimal of a small non-negative number into buffer (at least 12 bytes).
const char* decimal(int value, char* buffer)
{
    char digits[12];
    int n = 0;
    unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 11);
    for (int i = 0; i < n; i++)
        buffer[i] = digits[n - 1 - i];
    buffer[n] = '\0';
    return buffer;
}

void writeGotSignal(int signal)
{
    char number[12];
    writeText(STDOUT_FILENO, "Got signal ");
    writeText(STDOUT_FILENO, decimal(signal, number));
    writeText(STDOUT_FILENO, "\n");
}

void writeBacktraceCount(int fd, int count)
{
    char number[12];
    writeText(fd, "backtrace() returned ");
    writeText(fd, decimal(count, number));
    writeText(fd, " addresses\n");
}

void onIgnoredSignal(int signal)
{
    int saved = errno;
    writeGotSignal(signal);
    switch (signal) {
    case SIGPIPE:
        writeText(STDOUT_FILENO, "Signal 13: broken pipe (ignored)\n");
        break;
    case SIGIO:
        writeText(STDOUT_FILENO, "Signal 27 or 29: profiling timer expired (ignored)\n");
        break;
    case SIGVTALRM:
        writeText(STDOUT_FILENO, "Signal 26 or 28: virtual alarm clock (ignored)\n");
        break;
    default: {
        char number[12];
        writeText(STDOUT_FILENO, "Signal ");
        writeText(STDOUT_FILENO, decimal(signal, number));
        writeText(STDOUT_FILENO, ": job control (ignored)\n");
        break;
    }
    }
    errno = saved;
}

void onXcpu(int signal)
{
    int saved = errno;
    writeGotSignal(signal);
    if (debugEnabled) {
        writeText(STDOUT_FILENO, "SIGXCPU: real time task has been switched to secondary mode!\n");
        int n = backtrace(frames, MAX_FRAMES);
        writeBacktraceCount(STDOUT_FILENO, n);
        backtrace_symbols_fd(frames, n, STDOUT_FILENO);
    }
    errno = saved;
}

// Runs on the faulting thread: only async-signal-safe calls, then the process ends.
void onSegfault(int signal)
{
    writeGotSignal(signal);
    // A second thread that faults meanwhile waits for the first to end the process.
    if (crashing.exchange(1) != 0)
        for (;;)
            pause();
    kxstuffWriteStatusFromSignal("segfault");
    kx_framework_status_success.store(0);
    int n = backtrace(frames, MAX_FRAMES);
    writeBacktraceCount(STDOUT_FILENO, n);
    int fd = crashPath[0] != '\0' ? open(crashPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    if (fd >= 0) {
        writeText(fd, CRASH_HEADER);
        backtrace_symbols_fd(frames, n, fd);
        close(fd);
        writeText(STDOUT_FILENO, CRASH_HEADER);
        backtrace_symbols_fd(frames, n, STDOUT_FILENO);
    } else if (debugEnabled) {
        backtrace_symbols_fd(frames, n, STDOUT_FILENO);
    }
    _exit(128 + signal);
}

// Other faults of the running thread (illegal instruction, bus error, abort, ...):
// the thread cannot go on, so the exit path's device operations are not run.
void onFault(int signal)
{
    writeGotSignal(signal);
    if (crashing.exchange(1) != 0)
        for (;;)
            pause();
    kxstuffWriteStatusFromSignal("exit_failure");
    kx_framework_status_success.store(0);
    _exit(128 + signal);
}

// The ending signals are caught by a handler that only passes the number on
// through this pipe; the signal thread reads it. (Blocking them for a sigwait
// instead would leave them blocked in every program the firmware starts.)
int endingPipe[2] = {-1, -1};

void onEndingSignal(int signal)
{
    int saved = errno;
    unsigned char number = static_cast<unsigned char>(signal);
    if (endingPipe[1] >= 0) {
        ssize_t ignored = write(endingPipe[1], &number, 1);
        (void)ignored;
    }
    errno = saved;
}

// The one handler installed for every caught signal; what it does is the signal's action.
void signal_handler(int signal)
{
    switch (SIGNAL_ACTIONS[static_cast<std::size_t>(signal) % SIGNAL_ACTIONS.size()]) {
    case ignore:
        onIgnoredSignal(signal);
        break;
    case logTrace:
        onXcpu(signal);
        break;
    case exitSuccess:
    case exitFailure:
        onEndingSignal(signal);
        break;
    case segfault:
        onSegfault(signal);
        break;
    default:
        onFault(signal);
        break;
    }
}

// The ending signals arrive here, on an ordinary thread: the exit path may use
// locks and device operations, and it runs between two commands.
void* signalThread(void*)
{
    for (;;) {
        unsigned char number = 0;
        ssize_t n = read(endingPipe[0], &number, 1);
        if (n != 1) {
            if (n < 0 && errno == EINTR)
                continue;
            // The pipe is gone: nothing can end the process through here any more.
            return nullptr;
        }
        int signal = number;
        std::printf("Got signal %d\n", signal);
        std::fflush(stdout);
        int status;
        if (startup_signalAction(signal) == exitSuccess) {
            std::puts("SIGINT or SIGTERM");
            if (kx_framework_status_success.load())
                startup_writeStatus("exit_success");
            status = 0;
        } else {
            startup_writeStatus("exit_failure");
            kx_framework_status_success.store(0);
            status = 128 + signal;
        }
        openSynchronousDeviceAccess();
        exit_KX(status);
    }
}

}  // namespace

SignalAction startup_signalAction(int signal)
{
    if (signal < 0 || signal >= static_cast<int>(SIGNAL_ACTIONS.size()))
        return keepDefault;
    return SIGNAL_ACTIONS[static_cast<std::size_t>(signal)];
}

int startup_installSignalHandlers(void)
{
    // The first backtrace() loads the unwinder; a handler must not be the first.
    void* warm[2];
    backtrace(warm, 2);
    if (kx_pathTo(crashPath, sizeof crashPath, KX_CRASH_FILE) < 0)
        crashPath[0] = '\0';

    // Room to report a stack overflow of the main thread.
    static std::array<char, 64 * 1024> altStack;
    stack_t ss{};
    ss.ss_sp = altStack.data();
    ss.ss_size = altStack.size();
    sigaltstack(&ss, nullptr);

    if (endingPipe[0] < 0 && pipe2(endingPipe, O_CLOEXEC) == 0)
        fcntl(endingPipe[1], F_SETFL, O_NONBLOCK);

    int failures = 0;
    for (int s = 0; s < static_cast<int>(SIGNAL_ACTIONS.size()); s++) {
        SignalAction action = SIGNAL_ACTIONS[static_cast<std::size_t>(s)];
        if (action == keepDefault)
            continue;
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        switch (action) {
        case ignore:
            sa.sa_handler = signal_handler;
            sa.sa_flags = SA_RESTART;
            break;
        case logTrace:
            sa.sa_handler = signal_handler;
            sa.sa_flags = SA_RESTART;
            break;
        case exitSuccess:
        case exitFailure:
            sa.sa_handler = signal_handler;
            sa.sa_flags = SA_RESTART;
            break;
        case segfault:
            sa.sa_handler = signal_handler;
            sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
            break;
        default:  // fault, and the numbers that cannot be caught
            sa.sa_handler = signal_handler;
            sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
            break;
        }
        if (sigaction(s, &sa, nullptr) != 0) {
            printd("signal( %d, ... ) failed\n", s);
            failures++;
        }
    }
    return failures;
}

int startup_startSignalThread(void)
{
    pthread_t thread;
    int rc = kxstuffPthreadCreate(&thread, signalThread, nullptr, 4 * KXSTUFF_STACK_DEFAULT);
    if (rc == 0)
        pthread_detach(thread);
    return rc;
}

void exit_KX(int status)
{
    if (exiting.exchange(1) != 0)
        for (;;)
            pause();
    printd("exit_KX()\n");
    Device* device = debug_device;
    if (device != nullptr && kx_isInstalled(Device_abort))
        Device_abort(device);
    if (device != nullptr && kx_isInstalled(Device_disableAlcLownoise))
        Device_disableAlcLownoise(device);
    kxspiClose();
    if (rt_thread_exit != nullptr)
        rt_thread_exit(rt_thread_exit_cookie);
    std::fflush(nullptr);
    // Other threads are still running: no static destructors, no exit handlers.
    _exit(status);
}

// ---------------------------------------------------------------- supervision

int startup_batteryLevel(float volts)
{
    if (volts > 7.5f)
        return 6;
    if (volts > 7.2f)
        return 5;
    if (volts > 6.9f)
        return 4;
    if (volts > 6.6f)
        return 3;
    return 1;
}

void startup_superviseOnce(Device* device, int* lastBatteryLevel)
{
    // 1. A new own address: panel update under the device access lock, LAN
    //    configuration read again, LAN server reset.
    char address[KXSOCKET_ADDR_SIZE];
    if (Kxsocket_hasAddressChanged(address) == 1) {
        openSynchronousDeviceAccess();
        hcupdate_ipAddress();
        closeSynchronousDeviceAccess();
        device_config_getLanConfig();
        Kxsocket_reset(&kxsocket);
    }
    // 2. Battery.
    if (device_config_usesBattery() && kx_isInstalled(Device_getBatteryVoltage)) {
        int level = startup_batteryLevel(Device_getBatteryVoltage(device));
        if (lastBatteryLevel != nullptr && level != *lastBatteryLevel) {
            hcupdate_batteryState(level);
            *lastBatteryLevel = level;
        }
    }
    // 3. USB and GPIB connection state: no data seen by this call.
    kxusb_check_connection(&kxusb, nullptr, 0);
    if (device_config_usesGPIB())
        kxgpib_check_connection(&kxgpib, nullptr, 0);
    // 4. Decay of the VXI-11 activity indication.
    openSynchronousDeviceAccess();
    kx_event_indicateLinkActivity(nullptr);
    closeSynchronousDeviceAccess();
}

void* ipAddressChangeHandler(void* device)
{
    int lastBatteryLevel = -1;
    for (;;) {
        startup_superviseOnce(static_cast<Device*>(device), &lastBatteryLevel);
        sleep(2);
    }
    return nullptr;
}

void updateStb(std::uint8_t stb)
{
    kxgpib_sendStb(&kxgpib, stb);
}

int globalErrorHandler(int code, const char*)
{
    return code;
}
