// The firmware process around the executor: the command-line option, the status
// file, the start-up directories and boot delay, the signal handling with the crash
// record, the orderly exit and the LAN and connection watcher. The start-up
// sequence itself is in device/main.cpp.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>

struct Device;
struct scpi_link;
struct scpi_parser_context;

inline constexpr const char* KX_STATUS_FILE = "/media/ram/kx_framework_status";
inline constexpr const char* KX_CRASH_FILE = "/korvane/segv";
inline constexpr const char* KX_SELFTEST_FILE = "/media/ram/selftest.txt";

// Process id, taken at start-up.
extern pid_t pid;
// The device record, kept for the exit path.
extern Device* debug_device;
// Cleared once a crash or a fatal signal has been recorded, so that a later
// SIGTERM does not overwrite that record.
extern std::atomic<int> kx_framework_status_success;
// Real-time exit hook that the sweep module sets; the exit path calls it.
extern void (*rt_thread_exit)(void*);
extern void* rt_thread_exit_cookie;

// ---------------------------------------------------------------- options

struct StartupOptions {
    bool daemonize = false;  // -d
    bool verbose = false;    // -v
    bool fallback = false;   // -f
};

// Only a single argument is examined, and only "-d", "-v" or "-f" exactly.
StartupOptions startup_parseOptions(int argc, const char* const* argv);

// -d: unless the parent is already init, fork; the parent ends with 0, the child
// detaches from its terminal and changes to "/". Failures end the process with 1.
void startup_daemonize(void);

// Writes one word and a newline into the status file.
void startup_writeStatus(const char* word);

// ---------------------------------------------------------------- files

// Makes a directory (mode 0755) unless it exists. 0, or -1.
int startup_makeDirectory(const char* systemPath);
// /korvane, /korvane/cust, /korvane/cust/list and a fresh self-test report.
void preparePathsAndFiles(void);
// /korvane/cust/list and /korvane/cust/flatness.
void startup_makeUserDirectories(void);
// Reads the boot delay and blocks that long (verbose messages around it).
void startup_bootDelay(void);

inline constexpr const char* KX_POWER_ON_SETTINGS = "/korvane/cust/sav0";
// The power-on settings: /korvane/cust/sav0 run through the File link, then the
// error queue emptied so that its errors are not reported. Skipped in fallback mode.
void loadDefaultSettings(Device* device, scpi_parser_context* context, scpi_link* fileLink);

// ---------------------------------------------------------------- signals

// What the firmware does with a signal number from 0 to 31.
enum class SignalAction {
    uncatchable,  // 0, SIGKILL, SIGSTOP: reported at installation, start-up goes on
    keepDefault,  // child, continue, urgent data, profiling, window size
    ignore,       // broken pipe, virtual alarm, I/O, job control: message, go on
    logTrace,     // SIGXCPU: a real-time task fell back to normal scheduling
    segfault,     // SIGSEGV: "segfault", crash record, end with 128 + signal
    fault,        // other faults on the faulting thread: "exit_failure", end with 128 + signal
    exitSuccess,  // SIGINT, SIGTERM: "exit_success" (unless a failure was recorded), exit path, 0
    exitFailure,  // any other: "exit_failure", exit path, 128 + signal
};

SignalAction startup_signalAction(int signal);

// Step of the start-up: installs the handlers. The ending signals are only
// passed on to the signal thread (until it runs, they wait for it). Reports each
// signal that cannot be caught ("signal( %d, ... ) failed\n") and returns how
// many could not.
int startup_installSignalHandlers(void);

// Starts the thread that waits for SIGINT, SIGTERM and the other ending signals
// and runs the exit path. Once the link list exists (it takes the device access lock).
int startup_startSignalThread(void);

// The orderly exit, run once: abort device activity, low-noise ALC off, SPI bus
// closed, real-time exit hook, then the process ends with status. The caller holds
// the device access lock. A second caller waits for the first to end the process.
[[noreturn]] void exit_KX(int status);

// ---------------------------------------------------------------- supervision

// Battery level sent to the front panel: 6 above 7.5 V, 5 above 7.2 V, 4 above
// 6.9 V, 3 above 6.6 V, else 1.
int startup_batteryLevel(float volts);

// One pass of the LAN and connection watcher (no sleep); lastBatteryLevel is -1
// before the first reading.
void startup_superviseOnce(Device* device, int* lastBatteryLevel);
// The watcher thread's body: startup_superviseOnce every 2 seconds, forever.
void* ipAddressChangeHandler(void* device);

// The status-byte hand-off of the second dialect: to the GPIB driver.
void updateStb(std::uint8_t stb);

// Error hook of the flash-memory driver: returns the code.
int globalErrorHandler(int code, const char* message);
