#include "platform/kx_gio_sim_timing.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>
#include <vector>

#include <time.h>

#include "platform/kx_generic_io.h"
#include "platform/kx_rt.h"

namespace kx_gio_timing {

std::mutex& moduleMutex();

namespace {

// Records as the drivers lay them out.
struct TimerRecord {          // 0xE06C, 0xE06D
    std::uint64_t periodTicks;
    std::uint64_t dwellTicks;
    std::uint8_t zero[16];
};
struct DelayRecord {          // 0xE0A5
    std::uint64_t ticks;
    std::uint8_t zero[24];
};

enum TimerState { STOPPED = 0, ARMED = 1, RUNNING = 2 };

struct Trigger {
    int edge = 1;             // 1 rising, 0 falling
    int alternate = 0;
    SimTime delay = 0;
    std::uint64_t delayTicks = 0;
    int source = 0;           // 0 immediate, 1 bus or key, 2 external
    int continuous = 1;
    int type = 0;             // 0 normal, 1 gate, 2 point
    std::uint32_t eventCount = 0;
    int output = 0;
    bool initiated = false;
    int expected = 1;         // the edge the next trigger needs (alternation)
    int level = 0;            // external line, the gate
    SimTime levelSince = 0;
    std::uint32_t pulsesSeen = 0;
    std::deque<SimTime> pending;   // accepted bus or external triggers
    std::uint64_t initiates = 0, triggers = 0, aborts = 0;
};

struct Timer {
    int state = STOPPED;
    bool variable = false;
    SimTime period = 0, dwell = 0;               // loaded
    bool nextSet = false;
    SimTime nextPeriod = 0, nextDwell = 0;       // 266: the interval after the next transition
    SimTime start = 0;                           // of the current interval
    SimTime intervalPeriod = 0, intervalDwell = 0;
    std::uint64_t transitions = 0;
    SimTime lastTransition = 0;
    RTIME lastTakenDate = 0;                     // when the wait took it
    bool pointTriggerTaken = false;
    SimTime pointTriggerAt = 0;
};

struct SpiTimer {
    bool initialised = false;
    bool running = false;
    std::uint32_t start[9] = {};
    std::vector<std::uint8_t> memory;
};

struct State {
    bool paced = false;
    SimTime stream = 0;       // since open
    RTIME originNs = 0;       // virtual clock reading at stream time 0
    bool originTest = false;  // of the test clock
    Trigger trig;
    Timer timer;
    SpiTimer spi;
    bool windowA = false, windowB = false;   // 0xE077, 0xE057
    std::uint64_t skips = 0;                 // 0xE036
    std::uint64_t windowOpenings = 0;
    std::uint64_t abortsSeen = 0;
    std::uint64_t stops = 0;                 // of the point timer
    std::uint64_t events = 0;                // anything a wait may be waiting for
    bool waiting = false;                    // an entry waits
    std::uint64_t waitLooked = 0;            // events when it looked last
    bool waitingTrigger = false;
    bool awaitingTrigger = false;            // a 275 entry waits
    std::condition_variable wake;
    // Read without the lock by the spins below: every wake-up counts here, and
    // a timed wait publishes the monotonic date it ends at (0: none).
    std::atomic<std::uint64_t> wakes{0};
    std::atomic<RTIME> dueMono{0};
    bool publishDue = false;   // the wait in progress is its block's last
};

State& st()
{
    static State* s = new State;   // outlives the executor thread
    return *s;
}

void notifyLocked()
{
    st().wakes.fetch_add(1, std::memory_order_release);
    st().wake.notify_all();
}

void clockMoved()
{
    std::lock_guard<std::mutex> lock(moduleMutex());
    st().events++;
    notifyLocked();
}

void changedLocked()
{
    st().events++;
    notifyLocked();
}

// A point's hand-over from the executor to the waiting caller and back would
// cost a scheduler wake-up per step if every side slept on the condition
// variable, which under load adds several wake-up latencies to each point.
// So a timed wait sleeps until shortly before its date and spins the rest, and
// the other side, whose wake-up that date also is, does the same; hand-overs
// between running threads are spins of a few microseconds.
constexpr RTIME SPIN_MARGIN_NS = 150'000;   // timed sleeps end this early
constexpr RTIME SPIN_IDLE_NS = 200'000;     // a hand-over is awaited this long
constexpr RTIME SPIN_HELD_NS = 2'000'000;   // and the end of a block's last wait
constexpr RTIME SPIN_LOCK_NS = 50'000;      // the lock, once the wake-up came

RTIME monoNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<RTIME>(ts.tv_sec) * 1'000'000'000u + static_cast<RTIME>(ts.tv_nsec);
}

// Spins with the lock given up until a wake-up after seen or the monotonic
// date until; the core is yielded after the first microseconds, so that a
// thread it waits for on the same core can run.
void spinUnlocked(std::unique_lock<std::mutex>& lock, std::uint64_t seen, RTIME until)
{
    State& s = st();
    lock.unlock();
    const RTIME begin = monoNow();
    RTIME now = begin;
    for (; now < until; now = monoNow()) {
        if (s.wakes.load(std::memory_order_acquire) != seen)
            break;
        if (now - begin > 5'000)
            std::this_thread::yield();
    }
    // The waker usually still holds the lock for a moment: blocking on it
    // would cost a wake-up of its own.
    for (const RTIME limit = now + SPIN_LOCK_NS; !lock.try_lock();) {
        if (monoNow() >= limit) {
            lock.lock();
            break;
        }
        std::this_thread::yield();
    }
}

// The virtual clock in SimTime since the stream clock's origin, on whole ticks. A
// change between the test clock and the free-running one re-bases the origin at
// the stream clock.
SimTime nowLocked()
{
    State& s = st();
    RTIME now = rt_timer_read();
    bool test = kx_rt_isTestClock();
    if (test != s.originTest || now < s.originNs) {
        s.originTest = test;
        RTIME back = s.stream / PER_NS;
        s.originNs = now > back ? now - back : 0;
    }
    // The module's logic runs on its tick: events fall on tick boundaries.
    SimTime t = (now - s.originNs) * PER_NS;
    return t - t % PER_TICK;
}

std::uint64_t ticksOf(SimTime t) { return t / PER_TICK; }

std::string usStamp(SimTime t) { return std::to_string(t / PER_US); }

void eventLineLocked(const char* what, SimTime at, const std::string& fields)
{
    if (!tracingLocked())
        return;
    emitLocked(std::to_string(nextSeqLocked()) + " t=" + usStamp(at) + " " + what + fields +
               " tick=" + std::to_string(ticksOf(at)));
}

bool windowOpenLocked() { return st().windowA || st().windowB; }

bool gateActiveLocked() { return st().trig.level == st().trig.edge; }

bool listeningLocked()
{
    const State& s = st();
    return s.timer.state == ARMED || s.waitingTrigger || (s.timer.state == RUNNING && s.trig.type == 2);
}

bool acceptingLocked() { return st().trig.continuous != 0 || st().trig.initiated; }

// A trigger under the present settings, consumed; its time in at.
bool takeTriggerLocked(SimTime now, SimTime* at)
{
    Trigger& t = st().trig;
    if (!acceptingLocked())
        return false;
    if (t.type == 1) {
        if (!gateActiveLocked())
            return false;
        *at = now;
    } else if (t.source == 0) {
        *at = now;
    } else if (!t.pending.empty()) {
        *at = t.pending.front();
        t.pending.pop_front();
    } else {
        return false;
    }
    if (t.continuous == 0)
        t.initiated = false;
    t.triggers++;
    return true;
}

void startIfArmedLocked();

void edgeLocked(int rising)
{
    State& s = st();
    Trigger& t = s.trig;
    SimTime now = nowLocked();
    t.level = rising;
    t.levelSince = now;
    if (t.source == 2 && t.type != 1 && listeningLocked() && acceptingLocked() && rising == t.expected) {
        t.pending.push_back(now);
        if (t.alternate != 0)
            t.expected ^= 1;
    }
    eventLineLocked("edge", now, std::string(" level=") + std::to_string(rising));
    startIfArmedLocked();
    changedLocked();
}

void startTimerLocked(SimTime at)
{
    Timer& tm = st().timer;
    tm.state = RUNNING;
    tm.start = at;
    tm.intervalPeriod = tm.period;
    tm.intervalDwell = tm.dwell;
    tm.pointTriggerTaken = false;
    eventLineLocked("timer-start", at, "");
}

// An armed timer starts when its trigger came; true when it runs.
bool tryStartLocked(SimTime now)
{
    Timer& tm = st().timer;
    if (tm.state != ARMED)
        return tm.state == RUNNING;
    SimTime at = 0;
    if (!takeTriggerLocked(now, &at))
        return false;
    startTimerLocked(at + st().trig.delay);
    return true;
}

// A trigger event may start an armed timer that nothing waits on.
void startIfArmedLocked()
{
    if (st().timer.state == ARMED)
        tryStartLocked(nowLocked());
}

void armLocked()
{
    State& s = st();
    s.timer.state = ARMED;
    // An immediate start counts from the stream position of the entry, so a
    // re-arm keeps the timer on its grid.
    tryStartLocked(s.stream);
    changedLocked();
}

void stopTimerLocked()
{
    st().timer.state = STOPPED;
    st().timer.nextSet = false;
    st().stops++;
    changedLocked();
}

// Waits until pred, a release or a time (SimTime, 0: none) comes; false when
// released (window, skip, stop of what it waits for, pace off).
template <typename Pred>
bool waitLocked(std::unique_lock<std::mutex>& lock, Pred pred, SimTime* until)
{
    State& s = st();
    const std::uint64_t skips = s.skips;
    const std::uint64_t openings = s.windowOpenings;
    s.waiting = true;
    notifyLocked();   // a caller returns once its block waits
    struct Unpublish {
        ~Unpublish() { st().dueMono.store(0, std::memory_order_relaxed); }
    } unpublish;
    for (;;) {
        refreshControlLocked();
        // An opening releases the wait even when the window shut before it looked.
        if (!s.paced || windowOpenLocked() || s.skips != skips || s.windowOpenings != openings) {
            s.waiting = false;
            return false;
        }
        int r = pred();
        if (r != 0) {
            s.waiting = false;
            return r > 0;
        }
        s.waitLooked = s.events;
        auto slice = std::chrono::milliseconds(10);
        if (until != nullptr && *until != 0 && !kx_rt_isTestClock()) {
            RTIME date = s.originNs + (*until + PER_NS - 1) / PER_NS;
            RTIME mono = kx_rt_monotonicFor(date);
            if (s.publishDue)
                s.dueMono.store(mono, std::memory_order_relaxed);
            const RTIME now = monoNow();
            if (mono > now + SPIN_MARGIN_NS) {
                auto at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(mono - SPIN_MARGIN_NS));
                auto limit = std::chrono::steady_clock::now() + slice;
                s.wake.wait_until(lock, at < limit ? at : limit);
            } else {
                spinUnlocked(lock, s.wakes.load(std::memory_order_acquire), mono);
            }
        } else {
            s.dueMono.store(0, std::memory_order_relaxed);
            s.wake.wait_for(lock, slice);
        }
    }
}

// 263: the next transition of a running timer; at once on a stopped one.
void awaitTransitionLocked(std::unique_lock<std::mutex>& lock)
{
    State& s = st();
    Timer& tm = s.timer;
    const std::uint64_t stops = s.stops;
    SimTime due = 0;
    auto pred = [&]() -> int {
        if (s.stops != stops || tm.state == STOPPED)
            return -1;
        SimTime now = nowLocked();
        if (tm.state == ARMED && !tryStartLocked(now)) {
            due = 0;
            return 0;
        }
        due = tm.start + tm.intervalPeriod;
        if (s.trig.type == 2 && s.trig.source != 0) {
            if (!tm.pointTriggerTaken && takeTriggerLocked(now, &tm.pointTriggerAt))
                tm.pointTriggerTaken = true;
            if (!tm.pointTriggerTaken) {
                due = 0;
                return 0;
            }
            if (tm.pointTriggerAt + s.trig.delay > due)
                due = tm.pointTriggerAt + s.trig.delay;
        }
        if (s.trig.type == 1) {
            if (!gateActiveLocked()) {
                due = 0;
                return 0;
            }
            if (due < s.trig.levelSince)
                due = s.trig.levelSince;   // the gate held the timer
        }
        return due <= now ? 1 : 0;
    };
    s.waitingTrigger = tm.state == ARMED || s.trig.type == 2;
    bool reached = waitLocked(lock, pred, &due);
    s.waitingTrigger = false;
    if (!reached || tm.state != RUNNING)
        return;
    if (tm.intervalDwell != 0)
        eventLineLocked("dwell-end", tm.start + tm.intervalDwell, " n=" + std::to_string(tm.transitions));
    tm.transitions++;
    tm.lastTransition = due;
    tm.lastTakenDate = rt_timer_read();
    // A transition passed while nothing waited is taken late, on its own time.
    if (due > s.stream)
        s.stream = due;
    eventLineLocked("transition", due, " n=" + std::to_string(tm.transitions));
    tm.start = due;
    tm.intervalPeriod = tm.nextSet ? tm.nextPeriod : tm.period;
    tm.intervalDwell = tm.nextSet ? tm.nextDwell : tm.dwell;
    tm.nextSet = false;
    tm.pointTriggerTaken = false;
}

// 270: arms and waits for the start.
void awaitTimerStartLocked(std::unique_lock<std::mutex>& lock)
{
    State& s = st();
    armLocked();
    const std::uint64_t stops = s.stops;
    SimTime until = 0;
    auto pred = [&]() -> int {
        if (s.stops != stops || s.timer.state == STOPPED)
            return -1;
        if (!tryStartLocked(nowLocked()))
            return 0;
        until = s.timer.start;
        return until <= nowLocked() ? 1 : 0;
    };
    s.waitingTrigger = true;
    bool reached = waitLocked(lock, pred, &until);
    s.waitingTrigger = false;
    if (reached && s.timer.start > s.stream)
        s.stream = s.timer.start;
}

// 275: a trigger, then its delay.
void awaitTriggerLocked(std::unique_lock<std::mutex>& lock)
{
    State& s = st();
    const std::uint64_t aborts = s.abortsSeen;
    bool got = false;
    SimTime until = 0;
    auto pred = [&]() -> int {
        if (s.abortsSeen != aborts)
            return -1;
        SimTime now = nowLocked();
        if (!got) {
            SimTime at = 0;
            if (!takeTriggerLocked(s.stream > now ? s.stream : now, &at))
                return 0;
            got = true;
            until = at + s.trig.delay;
            eventLineLocked("trigger", at, "");
        }
        return until <= now ? 1 : 0;
    };
    s.waitingTrigger = true;
    s.awaitingTrigger = true;
    bool reached = waitLocked(lock, pred, &until);
    s.waitingTrigger = false;
    s.awaitingTrigger = false;
    if (reached && until > s.stream)
        s.stream = until;
}

std::int32_t intArg(void* record) { return *static_cast<std::int32_t*>(record); }

int spiWidth(std::uint32_t format)
{
    if (format == 0)
        return 2;
    if (format == 3)
        return 3;
    return 0;
}

// A start beyond the memory or a copy outside it is refused, as a module that
// checks its user's bounds would.
int spiRequestLocked(unsigned request, void* record, bool tracing, std::string& fields)
{
    SpiTimer& t = st().spi;
    switch (request) {
    case 0xE02A:
        t.initialised = true;
        return 0;
    case 0xE02B:
        t.initialised = false;
        t.running = false;
        return 0;
    case 0xE02C: {
        auto* r = static_cast<kx_gio_timerStart*>(record);
        std::uint64_t width = r->word[2] == 1 ? 3 : 2;
        if (!t.initialised || std::uint64_t(r->word[6]) * width > t.memory.size())
            return -EINVAL;
        std::memcpy(t.start, r->word, sizeof t.start);
        t.running = true;
        return 0;
    }
    case 0xE02D:
        t.running = false;
        return 0;
    case 0xE02E: {
        auto* r = static_cast<kx_gio_timerAlloc*>(record);
        if (r->word[0] > (16u << 20))
            return -ENOMEM;
        t.memory.assign(r->word[0], 0);
        return 0;
    }
    case 0xE02F:
        t.memory.clear();
        t.memory.shrink_to_fit();
        t.running = false;
        return 0;
    case 0xE030: {
        auto* r = static_cast<kx_gio_timerWrite*>(record);
        int width = spiWidth(r->c);
        std::uint64_t end = (std::uint64_t(r->b) + r->a) * std::uint64_t(width);
        if (width == 0 || r->a > 256 || end > t.memory.size()) {
            if (tracing)
                fields += " warn=\"copy outside the sample memory\"";
            return -EINVAL;
        }
        if (r->a > 0 && r->data == nullptr)
            return -EFAULT;
        if (r->a > 0)
            std::memcpy(t.memory.data() + std::size_t(r->b) * width, r->data, std::size_t(r->a) * width);
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

}  // namespace

// ---------------------------------------------------------------- module side

void resetLocked()
{
    State& s = st();
    s.paced = false;
    s.trig = Trigger{};
    s.timer = Timer{};
    s.spi = SpiTimer{};
    s.windowA = s.windowB = false;
    s.stream = 0;
    s.originNs = rt_timer_read();
    s.originTest = kx_rt_isTestClock();
    kx_rt_setSlowdown(1);
    kx_rt_setClockListener(clockMoved);
    changedLocked();
}

void openLocked()
{
    State& s = st();
    s.stream = 0;
    s.originNs = rt_timer_read();
    s.originTest = kx_rt_isTestClock();
    kx_rt_setClockListener(clockMoved);
}

bool pacedLocked() { return st().paced; }

void setPacedLocked(bool on)
{
    if (on && !st().paced)
        nowLocked();
    st().paced = on;
    changedLocked();
}

bool applyKeyLocked(std::string_view key, std::string_view value)
{
    std::string v(value);
    char* end = nullptr;
    unsigned long n = std::strtoul(v.c_str(), &end, 0);
    if (end == v.c_str() || *end != '\0')
        return false;
    State& s = st();
    if (key == "slow") {
        kx_rt_setSlowdown(static_cast<unsigned>(n));
    } else if (key == "ext.level") {
        int level = n != 0 ? 1 : 0;
        if (level != s.trig.level)
            edgeLocked(level);
    } else if (key == "ext.pulses") {
        std::uint32_t count = static_cast<std::uint32_t>(n);
        // A count below the last one seen starts a new series.
        std::uint32_t fresh = count >= s.trig.pulsesSeen ? count - s.trig.pulsesSeen : count;
        s.trig.pulsesSeen = count;
        for (std::uint32_t i = 0; i < fresh && i < 1000; i++) {
            int base = s.trig.level;
            edgeLocked(base ^ 1);
            edgeLocked(base);
        }
    } else {
        return false;
    }
    return true;
}

std::uint64_t streamUsLocked() { return st().stream / PER_US; }

std::string stampLocked()
{
    if (!st().paced)
        return "";
    return " tick=" + std::to_string(ticksOf(st().stream));
}

bool servesRequest(unsigned request)
{
    switch (request) {
    case 0xE02A: case 0xE02B: case 0xE02C: case 0xE02D: case 0xE02E: case 0xE02F: case 0xE030:
    case 0xE036: case 0xE056: case 0xE057: case 0xE069: case 0xE06C: case 0xE06D: case 0xE06E:
    case 0xE06F: case 0xE071: case 0xE076: case 0xE077: case 0xE078:
    case 0xE0A4: case 0xE0A5: case 0xE0A6: case 0xE0A7: case 0xE0A8: case 0xE0A9: case 0xE0AA: case 0xE0AB:
    case 0xE0BE: case 0xE0BF: case 0xE0C0:
        return true;
    default:
        return false;
    }
}

int requestLocked(unsigned request, unsigned long value, void* record, bool tracing, std::string& fields)
{
    State& s = st();
    Trigger& t = s.trig;
    auto field = [&](const char* k, std::uint64_t v) {
        if (tracing)
            fields += std::string(" ") + k + "=" + std::to_string(v);
    };
    int rc = 0;
    switch (request) {
    case 0xE036:
        s.skips++;
        break;
    case 0xE077:
    case 0xE057:
        if (!windowOpenLocked())
            s.windowOpenings++;
        (request == 0xE077 ? s.windowA : s.windowB) = true;
        break;
    case 0xE076:
        s.windowA = false;
        break;
    case 0xE056:
        s.windowB = false;
        break;
    case 0xE069:
        stopTimerLocked();
        break;
    case 0xE06C:
    case 0xE06D: {
        auto* r = static_cast<TimerRecord*>(record);
        field("period", r->periodTicks);
        field("dwell", r->dwellTicks);
        s.timer.period = r->periodTicks * PER_TICK;
        s.timer.dwell = r->dwellTicks * PER_TICK;
        s.timer.variable = request == 0xE06D;
        break;
    }
    case 0xE06E: case 0xE06F: case 0xE071:
        break;
    case 0xE078:
        field("value", value);
        break;
    case 0xE0A4:
        t.edge = intArg(record) != 0 ? 1 : 0;
        t.expected = t.edge;
        field("value", std::uint64_t(intArg(record)));
        break;
    case 0xE0AA:
        t.alternate = intArg(record) != 0 ? 1 : 0;
        t.expected = t.edge;
        field("value", std::uint64_t(intArg(record)));
        break;
    case 0xE0A5: {
        auto* r = static_cast<DelayRecord*>(record);
        t.delayTicks = r->ticks;
        t.delay = r->ticks * PER_TICK;
        field("ticks", r->ticks);
        break;
    }
    case 0xE0A6:
        t.source = intArg(record);
        t.pending.clear();
        field("value", std::uint64_t(std::uint32_t(t.source)));
        if (t.source < 0 || t.source > 2)
            rc = -EINVAL;
        break;
    case 0xE0A7:
        t.continuous = intArg(record) != 0 ? 1 : 0;
        field("value", std::uint64_t(t.continuous));
        break;
    case 0xE0A8:
        t.type = intArg(record);
        field("value", std::uint64_t(std::uint32_t(t.type)));
        if (t.type < 0 || t.type > 2)
            rc = -EINVAL;
        break;
    case 0xE0A9:
        t.eventCount = *static_cast<std::uint32_t*>(record);
        field("value", t.eventCount);
        break;
    case 0xE0AB:
        t.output = intArg(record);
        field("value", std::uint64_t(std::uint32_t(t.output)));
        break;
    case 0xE0BF:
        t.initiated = true;
        t.initiates++;
        startIfArmedLocked();
        break;
    case 0xE0C0:
        if (t.source == 1 && listeningLocked() && acceptingLocked())
            t.pending.push_back(nowLocked());
        startIfArmedLocked();
        break;
    case 0xE0BE:
        t.initiated = false;
        t.pending.clear();
        t.aborts++;
        s.abortsSeen++;
        if (s.timer.state == ARMED)
            s.timer.state = STOPPED;
        break;
    default:
        rc = spiRequestLocked(request, record, tracing, fields);
        break;
    }
    changedLocked();
    return rc;
}

void blockStartsLocked()
{
    State& s = st();
    if (!s.paced)
        return;
    SimTime now = nowLocked();
    if (now > s.stream)
        s.stream = now;
}

void entryLocked(std::unique_lock<std::mutex>& lock, std::uint32_t addr, std::uint32_t n, std::uint32_t,
                 const std::uint8_t* data, bool lastWait)
{
    State& s = st();
    s.publishDue = lastWait;
    switch (addr) {
    case 263:
        if (s.paced)
            awaitTransitionLocked(lock);
        break;
    case 264:
        armLocked();
        break;
    case 266:
        if (n >= 16) {
            std::uint64_t w[2];
            std::memcpy(w, data, sizeof w);
            if (w[0] != 0) {
                s.timer.nextSet = true;
                s.timer.nextPeriod = w[0] * PER_TICK;
                s.timer.nextDwell = w[1] * PER_TICK;
            }
        }
        break;
    case 270:
        if (s.paced)
            awaitTimerStartLocked(lock);
        else
            armLocked();
        break;
    case 271:
        stopTimerLocked();
        break;
    case 275:
        if (s.paced)
            awaitTriggerLocked(lock);
        break;
    default:
        break;
    }
}

void entryDoneLocked(std::uint32_t addr, std::uint32_t value)
{
    // A delay's entry is stamped where it starts.
    if (addr == 259 || addr == 272)
        st().stream += SimTime(value) * PER_US;
}

void wakeAll()
{
    st().events++;
    notifyLocked();
}

void waitWakeLocked(std::unique_lock<std::mutex>& lock, int ms)
{
    State& s = st();
    const std::uint64_t seen = s.wakes.load(std::memory_order_acquire);
    // A hand-over between running threads is likely close.
    spinUnlocked(lock, seen, monoNow() + SPIN_IDLE_NS);
    if (s.wakes.load(std::memory_order_acquire) == seen)
        s.wake.wait_for(lock, std::chrono::milliseconds(ms));
}

void waitHeldLocked(std::unique_lock<std::mutex>& lock, int ms)
{
    State& s = st();
    const std::uint64_t seen = s.wakes.load(std::memory_order_acquire);
    const RTIME now = monoNow();
    const RTIME due = kx_rt_isTestClock() ? 0 : s.dueMono.load(std::memory_order_relaxed);
    if (due == 0) {
        s.wake.wait_for(lock, std::chrono::milliseconds(ms));
        return;
    }
    // The block in hand ends with a wait of known date: wake with it rather
    // than after it, and spin until it has been taken.
    if (due > now + SPIN_MARGIN_NS) {
        const RTIME limit = now + static_cast<RTIME>(ms) * 1'000'000u;
        const RTIME at = std::min(due - SPIN_MARGIN_NS, limit);
        s.wake.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at)));
        return;
    }
    spinUnlocked(lock, seen, due + SPIN_HELD_NS);
    if (s.wakes.load(std::memory_order_acquire) == seen)
        s.wake.wait_for(lock, std::chrono::milliseconds(ms));
}

bool settledWaitLocked() { return st().waiting && st().waitLooked == st().events; }

bool waitingLocked() { return st().waiting; }

bool awaitingTriggerLocked() { return st().awaitingTrigger; }

}  // namespace kx_gio_timing

// ---------------------------------------------------------------- test accessors

using namespace kx_gio_timing;

kx_gio_sim_timerInfo kx_gio_sim_timer(void)
{
    std::lock_guard<std::mutex> lock(moduleMutex());
    const State& s = st();
    kx_gio_sim_timerInfo i{};
    i.state = s.timer.state;
    i.variable = s.timer.variable;
    i.periodTicks = s.timer.period / PER_TICK;
    i.dwellTicks = s.timer.dwell / PER_TICK;
    i.transitions = s.timer.transitions;
    i.lastTransitionTick = s.timer.lastTransition / PER_TICK;
    i.lastTransitionTakenDate = s.timer.lastTakenDate;
    i.windowOpen = s.windowA || s.windowB;
    i.waiting = s.waiting;
    return i;
}

kx_gio_sim_triggerInfo kx_gio_sim_trigger(void)
{
    std::lock_guard<std::mutex> lock(moduleMutex());
    const Trigger& t = st().trig;
    kx_gio_sim_triggerInfo i{};
    i.edge = t.edge;
    i.alternate = t.alternate;
    i.delayTicks = t.delayTicks;
    i.source = t.source;
    i.continuous = t.continuous;
    i.type = t.type;
    i.eventCount = t.eventCount;
    i.output = t.output;
    i.initiated = t.initiated;
    i.level = t.level;
    i.initiates = t.initiates;
    i.triggers = t.triggers;
    i.aborts = t.aborts;
    return i;
}

kx_gio_sim_spiTimerInfo kx_gio_sim_spiTimer(void)
{
    std::lock_guard<std::mutex> lock(moduleMutex());
    const SpiTimer& t = st().spi;
    kx_gio_sim_spiTimerInfo i{};
    i.initialised = t.initialised;
    i.running = t.running;
    std::memcpy(i.start, t.start, sizeof i.start);
    i.memoryBytes = t.memory.size();
    return i;
}

std::vector<std::uint8_t> kx_gio_sim_spiTimerMemory(std::size_t offset, std::size_t n)
{
    std::lock_guard<std::mutex> lock(moduleMutex());
    const auto& m = st().spi.memory;
    if (offset >= m.size())
        return {};
    return std::vector<std::uint8_t>(m.begin() + offset, m.begin() + std::min(m.size(), offset + n));
}

void kx_gio_sim_externalEdge(bool rising)
{
    std::lock_guard<std::mutex> lock(moduleMutex());
    edgeLocked(rising ? 1 : 0);
}

std::uint64_t kx_gio_sim_nowTicks(void)
{
    std::lock_guard<std::mutex> lock(moduleMutex());
    return ticksOf(nowLocked());
}

RTIME kx_gio_sim_dateOfTick(std::uint64_t tick)
{
    std::lock_guard<std::mutex> lock(moduleMutex());
    nowLocked();
    SimTime t = tick * PER_TICK;
    return st().originNs + (t + PER_NS - 1) / PER_NS;
}
