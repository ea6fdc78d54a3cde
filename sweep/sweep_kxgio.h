// The real-time sweep timer: the point timer of the generic I/O module and the
// real-time task that runs the point handler beside it (units without option
// FS), or the FPGA's sweep timer with the handler run once in the caller
// (option FS); the time grid of the module's 132.096 MHz timer; and the
// SPI-timer playback of the avionics modulation.
#pragma once

#include <cstdint>

#include "platform/kx_rt.h"

struct SweepRecord;

// Driver requests of the sweep timer.
enum : unsigned {
    KXTPT_IOC_STOP_TIMER = 0xE069,
    KXTPT_IOC_CONST_TIMER = 0xE06C,
    KXTPT_IOC_VAR_TIMER = 0xE06D,
    KXTPT_IOC_TIMER_INIT = 0xE06E,
    KXTPT_IOC_TIMER_RELEASE = 0xE06F,
    KXTPT_IOC_ENABLE_IOUPDATE = 0xE071,
    KXTPT_IOC_RELEASE_OPEN_A = 0xE077,
    KXTPT_IOC_RELEASE_OPEN_B = 0xE057,
    KXTPT_IOC_RELEASE_CLOSE_A = 0xE076,
    KXTPT_IOC_RELEASE_CLOSE_B = 0xE056,
    KXTPT_IOC_MUTE_CONF = 0xE078,
    KXTPT_IOC_SKIP_WAIT = 0xE036,
};

// Even tick counts of the 132.096 MHz timer: 2 x floor(t x 66,048,000 + 0.5).
constexpr std::uint64_t sweep_rt_ticks(double seconds)
{
    const double half = seconds * 66'048'000.0 + 0.5;
    return half <= 0 ? 0 : 2 * static_cast<std::uint64_t>(half);
}
static_assert(sweep_rt_ticks(1e-6) == 132);
static_assert(sweep_rt_ticks(400e-6) == 52838);
static_assert(sweep_rt_ticks(500e-6) == 66048);

// Argument of 0xE06C and 0xE06D.
struct sweep_rt_timerRecord {
    std::uint64_t periodTicks;
    std::uint64_t dwellTicks;
    std::uint8_t zero[16];
};
static_assert(sizeof(sweep_rt_timerRecord) == 32);

// Requests on the module's descriptor: no argument, the value itself as the
// argument word, a pointer to one int32 holding value, or a pointer to a
// record. The module's result, -1 when the module is not open.
int sweep_rt_request(unsigned request);
int sweep_rt_requestArg(unsigned request, unsigned long value);
int sweep_rt_requestValue(unsigned request, std::int32_t value);
int sweep_rt_requestRecord(unsigned request, void* record);

// 0, or -1 when the module is not open. Creates the sweep mutex once per
// initialisation and sets the process's exit hook.
int sweep_rt_init(void);
// Stops every sweep, stops the timer, deletes the mutex.
void sweep_rt_free(void);

// Start the timer and the handler: 0, or -1 when the task could not start
// (the handler then never runs).
int sweep_rt_start_consttime(double period, double dwell, void (*handler)(void*), SweepRecord* sweep);
int sweep_rt_start_vartime(double period, double dwell, void (*handler)(void*), SweepRecord* sweep);
// Retimes a running constant timer.
void sweep_rt_settime(double period, double dwell);
// Stops timer and task, then runs the record's stop callback (sweep may be null).
void sweep_rt_stop(SweepRecord* sweep);
// Waits for the sweep task; at once when none was started.
int sweep_rt_join(void);
void sweep_rt_stopped_callback(SweepRecord* sweep, void (*callback)(void*), void* argument);
// Runs the ALC preset measurement on the task (or in the caller with FS).
int sweep_rt_startMeasurePreset(SweepRecord* sweep);
int sweep_rt_skip_wait_bf(void);
int sweep_rt_enable_ioupdate(void);

// The realisable time on the grid, also written to out when given.
double sweep_rt_checkTiming(double seconds, double* out);
double Sweep_checkTiming(double seconds, double* out);

// SPI-timer playback of n words with the given period (avionics modulation).
int Sweep_start_alc(SweepRecord* sweep, std::uint32_t n, double period, std::uint32_t wordMode);

// The task object and the mutex, for tests.
extern RT_TASK t1task;
extern RT_MUTEX sweep_rt_mutex;
