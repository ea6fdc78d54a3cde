// The small real-time layer the firmware runs on: a monotonic nanosecond timer,
// real-time tasks, absolute sleeps and real-time mutexes, over POSIX threads.
// A task is a thread made by rt_task_create/rt_task_start; every other thread is
// "not a real-time task" and gets -EPERM (-1) from the calls that need one, so
// callers can fall back to ordinary sleeps.
#pragma once

#include <cstdint>

#include <pthread.h>

// Nanoseconds on the monotonic clock.
using RTIME = std::uint64_t;
using SRTIME = std::int64_t;

// Time-outs of rt_mutex_acquire.
constexpr RTIME TM_INFINITE = 0;
constexpr RTIME TM_NONBLOCK = ~RTIME{0};

// Task mode bits.
constexpr int T_JOINABLE = 0x400;   // rt_task_join may wait for the task
constexpr int T_WARNSW = 0x40000;   // warn on a switch to secondary mode (recorded only)

// Task priorities 1 (lowest) to 99.
constexpr int T_LOPRIO = 1;
constexpr int T_HIPRIO = 99;

struct RT_TASK {
    char name[64];
    int priority;
    int mode;
    int stackSize;
    void (*entry)(void*);
    void* cookie;
    pthread_t thread;
    int joinable;   // fixed at creation; mode may change while the task runs
    int state;      // 0 unused, 1 created, 2 started, 3 joined
};

struct RT_MUTEX {
    pthread_mutex_t mutex;
    char name[64];
    int created;
};

// Current time in nanoseconds (the test clock while it is on).
RTIME rt_timer_read();

// Test clock, for tests only (the executable never turns it on): while it is on,
// timer reads answer it, every sleep of this layer moves it to its deadline at once
// instead of waiting, and each read may move it on by a fixed step, so a loop that
// polls the timer without sleeping still reaches its deadline.
void kx_rt_useTestClock(bool on);
bool kx_rt_isTestClock();
void kx_rt_advanceTestClock(RTIME ns);
void kx_rt_setTestClockStep(RTIME nsPerRead);

// Free-running clock slowed down by factor (1: the monotonic clock itself): timer
// reads and every sleep of this layer follow it, so a simulated module paced on it
// keeps its timing under a slow build. Continuous across changes.
void kx_rt_setSlowdown(unsigned factor);
unsigned kx_rt_slowdown();
// The monotonic clock's reading (ns) at which the free-running timer reaches date.
RTIME kx_rt_monotonicFor(RTIME date);
// Called after every move of the test clock (one listener, null: none); it must
// not move the clock itself.
void kx_rt_setClockListener(void (*listener)());

// Sleep of an ordinary thread until the timer reaches date (returns at once when it
// has passed); resumes after signals.
void kx_rt_sleepUntil(RTIME date);

// Tasks. Results are 0 or a negative errno value.
int rt_task_create(RT_TASK* task, const char* name, int stackSize, int priority, int mode);
int rt_task_start(RT_TASK* task, void (*entry)(void*), void* cookie);
int rt_task_join(RT_TASK* task);
// Clears then sets mode bits of the calling task; the old bits go to oldMode when given.
int rt_task_set_mode(int clearMask, int setMask, int* oldMode);
// The calling task, or nullptr for a thread that is not a real-time task.
RT_TASK* rt_task_self();
// Sleeps until the timer reaches date: 0, -ETIMEDOUT when date has already passed,
// -EPERM (-1) when the caller is not a real-time task.
int rt_task_sleep_until(RTIME date);

// Real-time mutexes: recursive, priority inheriting. timeout is relative in ns,
// or TM_INFINITE / TM_NONBLOCK.
int rt_mutex_create(RT_MUTEX* mutex, const char* name);
int rt_mutex_acquire(RT_MUTEX* mutex, RTIME timeout);
int rt_mutex_release(RT_MUTEX* mutex);
int rt_mutex_delete(RT_MUTEX* mutex);

// True when tasks run under SCHED_FIFO; false after the process was refused it.
bool kx_rt_isRealtimeScheduling();
