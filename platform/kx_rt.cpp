/*
 * Provides real-time style tasks, mutexes and a nanosecond clock on top of POSIX threads. A task
 * record goes from created to started to joined, and the functions check that state before acting;
 * the thread's start routine notes its record in a thread-local pointer, which the calls about the
 * current task rely on. Time comes either from the monotonic clock, possibly slowed by a factor,
 * or from a test clock that moves only when it is read with a step, advanced or slept on. Sleeps
 * translate dates through the same slow-down as readings, so the two stay consistent. Failures
 * come back as negative errno values.
 */
#include "platform/kx_rt.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/kxdebug.h"

namespace {

// Null in threads that were not started by rt_task_start; the calls that need a task return -EPERM
// there.
thread_local RT_TASK* currentTask = nullptr;

// Cleared once the system refuses SCHED_FIFO; from then on tasks start at normal
// priority without asking again.
std::atomic<bool> fifoAllowed{true};
std::atomic<bool> fifoRefusalReported{false};

// Smaller stack requests are raised to this size. A request of 0 keeps the system's default
// instead.
constexpr std::size_t minTaskStack = 128 * 1024;

template <std::size_t N>
void copyName(char (&dst)[N], const char* name)
{
    // Clearing the array first and copying at most N - 1 characters keeps the name terminated,
    // even when it is cut. A null name gives an empty one.
    std::memset(dst, 0, sizeof dst);
    if (name != nullptr)
        std::strncpy(dst, name, sizeof dst - 1);
}

// What a new task thread needs, copied at its start: the record of a task that is
// not joinable may be reused by its owner while the thread still runs.
struct TaskStart {
    RT_TASK* task;
    void (*entry)(void*);
    void* cookie;
};

// Owns the heap block it receives and frees it before running the entry, which may never return.
void* taskTrampoline(void* p)
{
    TaskStart start = *static_cast<TaskStart*>(p);
    delete static_cast<TaskStart*>(p);
    currentTask = start.task;
    start.entry(start.cookie);
    currentTask = nullptr;
    return nullptr;
}

// Splits nanoseconds into seconds and a remainder: 2500000000 gives 2 s and 500000000 ns.
timespec toTimespec(RTIME ns)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000u);
    ts.tv_nsec = static_cast<long>(ns % 1000000000u);
    return ts;
}

// The test clock starts one second in, so no reading is ever 0.
constexpr RTIME testClockStart = 1000000000u;
std::atomic<bool> testClockOn{false};
std::atomic<RTIME> testClockNow{testClockStart};
std::atomic<RTIME> testClockStep{0};

RTIME monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<RTIME>(ts.tv_sec) * 1000000000u + static_cast<RTIME>(ts.tv_nsec);
}

std::atomic<void (*)()> clockListener{nullptr};

// The listener runs in the thread that moved the clock. Its pointer is loaded once, so the null
// test and the call see the same value.
void notifyClockMoved()
{
    if (void (*l)() = clockListener.load())
        l();
}

// Moves the test clock forward to date, never back (several threads may sleep).
void testClockReach(RTIME date)
{
    RTIME now = testClockNow.load();
    // A failed exchange reloads now, so the loop ends as soon as this thread or another has
    // brought the clock to date or beyond.
    while (now < date && !testClockNow.compare_exchange_weak(now, date)) {
    }
    notifyClockMoved();
}

// Slow-down of the free-running clock: virtual = base + (monotonic - monoBase) / factor.
std::atomic<unsigned> slowFactor{1};
// Guards the two bases below together with changes of the factor, so that a conversion uses three
// values that belong together.
std::mutex slowMutex;
RTIME slowBase = 0;
RTIME slowMonoBase = 0;

RTIME freeRunNow()
{
    RTIME mono = monotonicNow();
    if (slowFactor.load() <= 1)
        return mono;
    std::lock_guard<std::mutex> lock(slowMutex);
    // Read again under the lock, because the factor may have changed since the quick test above.
    unsigned f = slowFactor.load();
    if (f <= 1)
        return mono;
    // With both bases at 10 s and a factor of 4, a monotonic time of 18 s reads as 12 s.
    return slowBase + (mono - slowMonoBase) / f;
}

int startThread(RT_TASK* task, bool fifo)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (task->stackSize > 0)
        pthread_attr_setstacksize(&attr, std::max<std::size_t>(static_cast<std::size_t>(task->stackSize), minTaskStack));
    if (fifo) {
        sched_param sp{};
        sp.sched_priority = std::clamp(task->priority, T_LOPRIO, T_HIPRIO);
        // Without this the new thread would inherit its creator's scheduling and ignore the policy
        // and priority set here.
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
        pthread_attr_setschedparam(&attr, &sp);
    }
    // Ownership passes to the new thread if creation succeeds; otherwise nobody else will free it,
    // so it is deleted below.
    auto* start = new TaskStart{task, task->entry, task->cookie};
    int rc = pthread_create(&task->thread, &attr, taskTrampoline, start);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        delete start;
    return rc;
}

}  // namespace

RTIME rt_timer_read()
{
    if (!testClockOn.load())
        return freeRunNow();
    // Returns the time before the step is added. With a step of 10, two reads give 1000000000 and
    // 1000000010. Such a read does not call the listener.
    return testClockNow.fetch_add(testClockStep.load());
}

void kx_rt_setSlowdown(unsigned factor)
{
    if (factor == 0)
        factor = 1;
    std::lock_guard<std::mutex> lock(slowMutex);
    RTIME mono = monotonicNow();
    unsigned old = slowFactor.load();
    // The current virtual time becomes the new base, so changing to a larger factor makes no jump.
    // From bases of 10 s and factor 2, monotonic 14 s is virtual 12 s; with factor 4 from there,
    // monotonic 18 s reads 13 s.
    RTIME now = old <= 1 ? mono : slowBase + (mono - slowMonoBase) / old;
    slowBase = now;
    slowMonoBase = mono;
    slowFactor = factor;
}

unsigned kx_rt_slowdown() { return slowFactor.load(); }

// The inverse of the slowed clock, needed because the system can sleep only on real monotonic
// time. With bases of 10 s and factor 4, virtual 12 s maps to 18 s.
RTIME kx_rt_monotonicFor(RTIME date)
{
    if (slowFactor.load() <= 1)
        return date;
    std::lock_guard<std::mutex> lock(slowMutex);
    unsigned f = slowFactor.load();
    if (f <= 1)
        return date;
    // Dates at or before the base map to a moment already past, so a sleep ends at once; the
    // unsigned subtraction below would wrap for them.
    if (date <= slowBase)
        return slowMonoBase;
    return slowMonoBase + (date - slowBase) * f;
}

void kx_rt_setClockListener(void (*listener)()) { clockListener.store(listener); }

// Switching either way puts the test time back to its start and the step to 0.
void kx_rt_useTestClock(bool on)
{
    testClockNow = testClockStart;
    testClockStep = 0;
    testClockOn = on;
}

bool kx_rt_isTestClock() { return testClockOn.load(); }

void kx_rt_advanceTestClock(RTIME ns)
{
    testClockNow.fetch_add(ns);
    notifyClockMoved();
}

void kx_rt_setTestClockStep(RTIME nsPerRead) { testClockStep = nsPerRead; }

// Usable from any thread, and a date already past simply returns, unlike rt_task_sleep_until,
// which reports both cases as errors.
void kx_rt_sleepUntil(RTIME date)
{
    if (testClockOn.load()) {
        testClockReach(date);
        return;
    }
    timespec ts = toTimespec(kx_rt_monotonicFor(date));
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Only fills in the record; no thread exists until rt_task_start. The old state is read before the
// record is cleared, so a record must be initialized before its first use. Priority 0 is accepted
// and means normal scheduling.
int rt_task_create(RT_TASK* task, const char* name, int stackSize, int priority, int mode)
{
    if (task == nullptr || priority < 0 || priority > T_HIPRIO || stackSize < 0)
        return -EINVAL;
    if (task->state == 2 && task->joinable != 0)
        return -EBUSY;   // still running or not yet joined
    *task = RT_TASK{};
    copyName(task->name, name);
    task->priority = priority;
    task->mode = mode;
    task->stackSize = stackSize;
    task->joinable = (mode & T_JOINABLE) != 0;
    task->state = 1;
    return 0;
}

int rt_task_start(RT_TASK* task, void (*entry)(void*), void* cookie)
{
    if (task == nullptr || entry == nullptr)
        return -EINVAL;
    if (task->state != 1)
        return -EBUSY;
    task->entry = entry;
    task->cookie = cookie;
    bool fifo = task->priority > 0 && fifoAllowed.load();
    int rc = startThread(task, fifo);
    // These codes are taken as a refusal of the scheduling policy. They switch it off for later
    // tasks too, and this task is tried again below at normal priority.
    if (fifo && (rc == EPERM || rc == EINVAL || rc == ENOTSUP))
        fifoAllowed = false;
    if (!fifoAllowed.load() && task->priority > 0) {
        // Said once, the first time it can be seen.
        if (debugEnabled != 0 && !fifoRefusalReported.exchange(true))
            printd("kx_rt: SCHED_FIFO not permitted, real-time tasks run at normal priority\n");
        if (fifo)
            rc = startThread(task, false);
    }
    if (rc != 0)
        return -rc;
    task->state = 2;
    // Nobody will join this thread, so detaching lets the system reclaim it when it ends.
    if (task->joinable == 0)
        pthread_detach(task->thread);
    return 0;
}

int rt_task_join(RT_TASK* task)
{
    if (task == nullptr || task->joinable == 0 || task->state != 2)
        return -EINVAL;
    // A task waiting for its own end would never wake.
    if (task == currentTask)
        return -EDEADLK;
    int rc = pthread_join(task->thread, nullptr);
    if (rc != 0)
        return -rc;
    // The joined state lets rt_task_create use the record again.
    task->state = 3;
    return 0;
}

int rt_task_set_mode(int clearMask, int setMask, int* oldMode)
{
    RT_TASK* self = currentTask;
    if (self == nullptr)
        return -EPERM;
    if (oldMode != nullptr)
        *oldMode = self->mode;
    // Clearing comes before setting, so a bit in both masks ends up set: mode 5 with clear 1 and
    // set 2 becomes 6. Only the record changes, not the thread's scheduling.
    self->mode = (self->mode & ~clearMask) | setMask;
    return 0;
}

RT_TASK* rt_task_self() { return currentTask; }

int rt_task_sleep_until(RTIME date)
{
    if (currentTask == nullptr)
        return -EPERM;
    // This read also advances a stepping test clock, so a date less than or equal to the time just
    // read counts as missed.
    if (date <= rt_timer_read())
        return -ETIMEDOUT;
    if (testClockOn.load()) {
        testClockReach(date);
        return 0;
    }
    timespec ts = toTimespec(kx_rt_monotonicFor(date));
    int rc;
    // The deadline is absolute, so resuming after a signal does not lengthen the sleep. The call
    // returns its error code directly and does not set errno.
    while ((rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr)) == EINTR) {
    }
    return -rc;
}

// Stays true until a start has been refused, so it proves nothing before the first task with a
// priority above 0.
bool kx_rt_isRealtimeScheduling() { return fifoAllowed.load(); }

int rt_mutex_create(RT_MUTEX* mutex, const char* name)
{
    if (mutex == nullptr)
        return -EINVAL;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The owner may acquire the mutex again and must release it as many times. Priority
    // inheritance lifts a low-priority owner while a more urgent task waits.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    int rc = pthread_mutex_init(&mutex->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0)
        return -rc;
    copyName(mutex->name, name);
    mutex->created = 1;
    return 0;
}

int rt_mutex_acquire(RT_MUTEX* mutex, RTIME timeout)
{
    if (mutex == nullptr || mutex->created == 0)
        return -EINVAL;
    int rc;
    if (timeout == TM_INFINITE) {
        rc = pthread_mutex_lock(&mutex->mutex);
    } else if (timeout == TM_NONBLOCK) {
        rc = pthread_mutex_trylock(&mutex->mutex);
        if (rc == EBUSY)
            return -EWOULDBLOCK;
    } else {
        // Priority-inheriting mutexes wait on the wall clock only.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // The timeout is a duration in nanoseconds, while the timed lock expects an absolute time,
        // so the current time is added.
        RTIME at = static_cast<RTIME>(now.tv_sec) * 1000000000u + static_cast<RTIME>(now.tv_nsec) + timeout;
        timespec ts = toTimespec(at);
        rc = pthread_mutex_timedlock(&mutex->mutex, &ts);
    }
    return -rc;
}

int rt_mutex_release(RT_MUTEX* mutex)
{
    if (mutex == nullptr || mutex->created == 0)
        return -EINVAL;
    return -pthread_mutex_unlock(&mutex->mutex);
}

int rt_mutex_delete(RT_MUTEX* mutex)
{
    if (mutex == nullptr || mutex->created == 0)
        return -EINVAL;
    int rc = pthread_mutex_destroy(&mutex->mutex);
    if (rc != 0)
        return -rc;
    // Cleared only after a successful destroy; from then on acquire and release return -EINVAL
    // until the mutex is created again.
    mutex->created = 0;
    return 0;
}
