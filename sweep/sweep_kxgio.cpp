// The real-time sweep timer and task.
#include "sweep/sweep_kxgio.h"

#include <atomic>
#include <cstdio>

#include "core/kxdebug.h"
#include "cont/fs_fpga.h"
#include "cont/fs_fpga_if.h"
#include "device/device_config.h"
#include "device/startup.h"
#include "hw/kxspi.h"
#include "hw/kxspi_internal.h"
#include "platform/kx_generic_io.h"
#include "sweep/sweep.h"

// Starts, retimes and stops the clock of a sweep and decides in which thread its handler runs.
// Without option FS the module's timer is programmed by driver requests and the handler goes to a
// real-time task; with it the handler runs in the caller before the FPGA timer is switched on. One
// task object, one mutex and one handler pointer serve all sweeps, so a sweep has to be stopped
// before the next one starts. sweep_rt_init comes first, since the task needs the mutex it
// creates.
RT_TASK t1task;
RT_MUTEX sweep_rt_mutex;

namespace {

constexpr const char* TASK_NAME = "kx_framework sweep timer handler";
constexpr const char* MUTEX_NAME = "KX sweep mutex";
constexpr int TASK_PRIORITY = 50;

// Stored before the task is created, because the task entry receives only the sweep record as its
// cookie.
std::atomic<void (*)(void*)> handlerFptr{nullptr};
// True from Sweep_start_alc until the next sweep_rt_stop, which then takes down the SPI timer
// instead of the task.
std::atomic<bool> useSpiTimer{false};

bool fsOption() { return device_config_usesOptionFs() != 0; }
bool fsLinkRegistered() { return fsBase.registered.load() != 0; }

sweep_rt_timerRecord timerRecord(double period, double dwell)
{
    return sweep_rt_timerRecord{sweep_rt_ticks(period), sweep_rt_ticks(dwell), {}};
}

// Holds the mutex for the handler's whole run, so sweep_rt_free must not delete it before the task
// has ended.
void sweepTask(void* cookie)
{
    rt_mutex_acquire(&sweep_rt_mutex, TM_INFINITE);
    if (auto handler = handlerFptr.load())
        handler(cookie);
    rt_mutex_release(&sweep_rt_mutex);
}

void measureTask(void* cookie)
{
    // In Xenomai's native interface T_WARNSW asks for a signal when the task drops out of
    // real-time mode.
    rt_task_set_mode(0, T_WARNSW, nullptr);
    sweep_rt_measurePreset(cookie);
}

int startTask(void (*entry)(void*), SweepRecord* sweep)
{
    // T_JOINABLE is what lets sweep_rt_join wait for the task's end.
    if (rt_task_create(&t1task, TASK_NAME, 0, TASK_PRIORITY, T_JOINABLE) != 0)
        return -1;
    return rt_task_start(&t1task, entry, sweep) == 0 ? 0 : -1;
}

// The exit path may come while a sweep plays: its handler only ends once it
// sees the stop request, so ask every running sweep to end before the join.
void exitHook(void*)
{
    for (SweepRecord* s : sweeps)
        if (s != nullptr && s->running.load())
            s->stopRequest.store(1);
    // Passing no record means that no stop callback runs during exit.
    sweep_rt_stop(nullptr);
}

// Shared by both timer kinds; times is how often the same request is issued, once for the constant
// timer and twice for the variable one.
int start(unsigned request, int times, double period, double dwell, void (*handler)(void*), SweepRecord* sweep)
{
    handlerFptr.store(handler);
    // A callback left from an earlier sweep must not run if this one is stopped before its handler
    // registers its own.
    sweep->stopCallback = nullptr;
    if (fsOption()) {
        // The FPGA takes dwell and delay where callers give period and dwell: 500 us and 400 us
        // become 400 us and 100 us. The handler then writes the program before the timer is turned
        // on.
        FS_FPGA_IF_setSweepTimer(dwell, period - dwell);
        handler(sweep);
        FS_FPGA_IF_setSweepTimerState_async(1);
        return 0;
    }
    sweep_rt_timerRecord record = timerRecord(period, dwell);
    for (int i = 0; i < times; i++)
        sweep_rt_requestRecord(request, &record);
    return startTask(sweepTask, sweep);
}

}  // namespace

int sweep_rt_request(unsigned request)
{
    const int fd = kxkono.load();
    return fd < 0 ? -1 : kx_gio_ioctl(fd, request, 0);
}

int sweep_rt_requestArg(unsigned request, unsigned long value)
{
    const int fd = kxkono.load();
    return fd < 0 ? -1 : kx_gio_ioctl(fd, request, value);
}

int sweep_rt_requestValue(unsigned request, std::int32_t value)
{
    return sweep_rt_requestRecord(request, &value);
}

int sweep_rt_requestRecord(unsigned request, void* record)
{
    const int fd = kxkono.load();
    return fd < 0 ? -1 : kx_gio_ioctlPtr(fd, request, record);
}

int sweep_rt_init(void)
{
    const int fd = kxkono.load();
    if (fd < 0) {
        std::printf("sweep_rt_init(): Failed to open kxtimer, fid=%d\n", fd);
        return -1;
    }
    sweep_rt_request(KXTPT_IOC_TIMER_INIT);
    sweep_rt_request(KXTPT_IOC_STOP_TIMER);
    // A second initialisation without sweep_rt_free in between keeps the existing mutex.
    if (!sweep_rt_mutex.created)
        rt_mutex_create(&sweep_rt_mutex, MUTEX_NAME);
    rt_thread_exit = exitHook;
    rt_thread_exit_cookie = nullptr;
    useSpiTimer.store(false);
    return 0;
}

void sweep_rt_free(void)
{
    // Sweeps are stopped first, as a running task would still hold the mutex deleted below.
    Sweep_stop(nullptr, 0);
    sweep_rt_request(KXTPT_IOC_STOP_TIMER);
    // Deleted rather than released: this thread does not own it.
    rt_mutex_delete(&sweep_rt_mutex);
    sweep_rt_request(KXTPT_IOC_TIMER_RELEASE);
}

int sweep_rt_start_consttime(double period, double dwell, void (*handler)(void*), SweepRecord* sweep)
{
    if (!fsOption())
        printd("sweep_rt_start_consttime(): t1 %f, t2 %f\n", dwell, period);
    return start(KXTPT_IOC_CONST_TIMER, 1, period, dwell, handler, sweep);
}

int sweep_rt_start_vartime(double period, double dwell, void (*handler)(void*), SweepRecord* sweep)
{
    return start(KXTPT_IOC_VAR_TIMER, 2, period, dwell, handler, sweep);
}

void sweep_rt_settime(double period, double dwell)
{
    if (fsOption()) {
        FS_FPGA_IF_setSweepTimer_async(dwell, period - dwell);
        return;
    }
    sweep_rt_timerRecord record = timerRecord(period, dwell);
    sweep_rt_requestRecord(KXTPT_IOC_CONST_TIMER, &record);
}

void sweep_rt_stop(SweepRecord* sweep)
{
    printd("sweep_rt_stop()\n");
    // Undoes Sweep_start_alc: the SPI timer is released, the module's timer is set up again and
    // the SPI lock taken there is given back. No task is joined and no callback runs.
    if (useSpiTimer.load()) {
        kxspi_spiTimerStop();
        kxspi_spiTimerRelease();
        sweep_rt_request(KXTPT_IOC_TIMER_INIT);
        useSpiTimer.store(false);
        kxspiUnlock();
        return;
    }
    // The open and close requests bracket the join. The loops end only on the stop request, so it
    // must be set before this call or the join would not return.
    sweep_rt_request(KXTPT_IOC_STOP_TIMER);
    FS_FPGA_IF_setSweepTimerState_async(0);
    FS_FPGA_IF_flush();
    sweep_rt_request(KXTPT_IOC_RELEASE_OPEN_A);
    sweep_rt_request(KXTPT_IOC_RELEASE_OPEN_B);
    FS_FPGA_IF_IMM_setCbufState(1);
    if (!fsLinkRegistered())
        sweep_rt_join();
    FS_FPGA_IF_flush();
    // The handler could still write timer settings until the join, so the stop is repeated after
    // it.
    sweep_rt_request(KXTPT_IOC_STOP_TIMER);
    FS_FPGA_IF_IMM_setCbufState(0);
    sweep_rt_request(KXTPT_IOC_RELEASE_CLOSE_A);
    sweep_rt_request(KXTPT_IOC_RELEASE_CLOSE_B);
    if (sweep != nullptr && sweep->stopCallback != nullptr)
        sweep->stopCallback(sweep->stopCallbackArgument);
}

int sweep_rt_join(void) { return rt_task_join(&t1task); }

void sweep_rt_stopped_callback(SweepRecord* sweep, void (*callback)(void*), void* argument)
{
    sweep->stopCallback = callback;
    sweep->stopCallbackArgument = argument;
}

int sweep_rt_startMeasurePreset(SweepRecord* sweep)
{
    if (fsOption()) {
        sweep_rt_measurePreset(sweep);
        return 0;
    }
    startTask(measureTask, sweep);
    return 0;
}

int sweep_rt_skip_wait_bf(void) { return sweep_rt_request(KXTPT_IOC_SKIP_WAIT); }
int sweep_rt_enable_ioupdate(void) { return sweep_rt_request(KXTPT_IOC_ENABLE_IOUPDATE); }

double sweep_rt_checkTiming(double seconds, double* out)
{
    // Shows what rounding to even ticks does: 400 us gives 52838 ticks, or about 399.997 us. A
    // negative time gives 0.
    const double t = static_cast<double>(sweep_rt_ticks(seconds)) / 132'096'000.0;
    if (out != nullptr)
        *out = t;
    return t;
}

double Sweep_checkTiming(double seconds, double* out) { return sweep_rt_checkTiming(seconds, out); }

int Sweep_start_alc(SweepRecord* sweep, std::uint32_t n, double period, std::uint32_t wordMode)
{
    if (sweep->running.load())
        Sweep_stop(sweep, 0);
    sweep->running.store(1);
    sweep->stopRequest.store(0);
    sweep->stopCallback = nullptr;
    // Kept beyond the return: sweep_rt_stop releases it when the playback ends.
    kxspiLock();
    sweep_rt_request(KXTPT_IOC_TIMER_RELEASE);
    kxspi_spiTimerInit();
    const int rc = kxspi_spiTimerStart(67, 2, wordMode, 2, n, static_cast<std::uint32_t>(sweep_rt_ticks(period)));
    // Set even when the start reports an error, so that sweep_rt_stop still releases the timer and
    // the lock.
    useSpiTimer.store(true);
    return rc;
}
