/*
 * Checks the time helpers against clock readings taken around them, and the deferred-call queue by
 * stepping it tick by tick. Timing tests read kx_abstime before and after a call and compare the
 * result with both readings, so the exact time a call takes matters little. Queue tests drive
 * kxstuff_runDeferredCalls themselves, so they need not wait for real time; their callbacks append
 * to the shared list `calls`, which shows what ran and in which order. The queue `deferredCalls`
 * is global, so the fixture empties it before and after a test, and leftovers of one test cannot
 * run in the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "core/kxdebug.h"
#include "core/kxstuff_time.h"
#include "support/kx_test_root.h"
#include "support/test_clock.h"

namespace {

// Nanoseconds in a millisecond, as RTIME counts nanoseconds. The setnew, setmin and delay
// arguments are in microseconds, so 20 * ms here matches an argument of 20000 there.
constexpr RTIME ms = 1000000;

// Log of the callbacks that ran, in order. It is file-wide because the callbacks are plain
// functions that receive nothing but a void*.
std::vector<std::string> calls;

// The name of a call with its argument, as "X1".
void record(char name, void* arg)
{
    std::string s(1, name);
    // The pointer is used as a number and not dereferenced, so a null argument is logged as "X0".
    s += std::to_string(reinterpret_cast<std::uintptr_t>(arg));
    calls.push_back(s);
}
void callX(void* arg) { record('X', arg); }
void callY(void* arg) { record('Y', arg); }
void callZ(void*) { calls.push_back("Z"); }

void* arg(std::uintptr_t n) { return reinterpret_cast<void*>(n); }

// Checks the argument and delay as well as the callback, so a slot that was only partly cleared
// does not count as free.
bool slotFree(const kxstuff_deferredCallSlot& s)
{
    return s.callback == nullptr && s.argument == nullptr && s.delay == 0;
}

class DeferredCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        deferredCalls = {};
        calls.clear();
    }
    void TearDown() override
    {
        deferredCalls = {};
        debugEnabled = 0;
    }
    // Advances the queue by one period without waiting. The period is 250,000 us: a delay of
    // 1,000,000 has 750,000 left after one tick.
    static void tick() { kxstuff_runDeferredCalls(KXSTUFF_TICK_PERIOD_US); }
    // Number of the tick at which a call queued now with this delay runs.
    static int tickOfRun(std::uint32_t delay)
    {
        // SetUp runs once per test, but DelayDecidesTheTick calls this helper for several delays.
        // Without a reset here, the entry left in `calls` by the previous delay would end the loop
        // at tick 1.
        SetUpQueue();
        EXPECT_EQ(kxstuff_deferredCall(callX, nullptr, delay), 0);
        // The bound turns a call that never runs into -1 instead of an endless loop.
        for (int n = 1; n <= 1000; n++) {
            tick();
            if (!calls.empty())
                return n;
        }
        return -1;
    }
    static void SetUpQueue()
    {
        deferredCalls = {};
        calls.clear();
    }
};

}  // namespace

// The us and ms readings lie between two nanosecond readings. Integer division keeps their order,
// so the bounds hold even if the thread is held up between the calls.
TEST(KxTime, ReadingsAgreeInTheirUnits)
{
    RTIME ns0 = kx_abstime();
    std::uint64_t us = kx_abstime_us();
    std::uint64_t msec = kx_abstime_ms();
    RTIME ns1 = kx_abstime();
    EXPECT_GE(us, ns0 / 1000);
    EXPECT_LE(us, ns1 / 1000);
    EXPECT_GE(msec, ns0 / 1000000);
    EXPECT_LE(msec, ns1 / 1000000);
    EXPECT_LE(ns0, ns1);
    EXPECT_DOUBLE_EQ(kx_abstime2kx_time(1500000000), 1.5);
    EXPECT_DOUBLE_EQ(kx_abstime2kx_time(0), 0.0);
}

TEST(KxTime, SetNewComputesInSixtyFourBits)
{
    RTIME deadline = 0;
    RTIME before = kx_abstime();
    // 4,294,967,295 us is 4,294,967,295,000 ns, far more than 32 bits hold. A product computed in
    // 32 bits would wrap and put the deadline much too early.
    kx_abstime_setnew(&deadline, UINT32_MAX);
    RTIME after = kx_abstime();
    EXPECT_GE(deadline, before + RTIME(UINT32_MAX) * 1000);
    EXPECT_LE(deadline, after + RTIME(UINT32_MAX) * 1000);
}

// The argument of setmin is a minimum distance from now, so it can push a deadline later but not
// pull it nearer. A deadline 10 ms ahead stays untouched with a minimum of 5 ms, and moves to 20
// ms from the call with a minimum of 20 ms.
TEST(KxTime, SetMinOnlyMovesAnEarlierDeadline)
{
    RTIME deadline = 0;
    kx_abstime_setnew(&deadline, 10000);
    RTIME tenAhead = deadline;
    kx_abstime_setmin(&deadline, 5000);
    EXPECT_EQ(deadline, tenAhead);

    RTIME before = kx_abstime();
    kx_abstime_setmin(&deadline, 20000);
    RTIME after = kx_abstime();
    EXPECT_GE(deadline, before + 20 * ms);
    EXPECT_LE(deadline, after + 20 * ms);

    // A minimum of 0 lifts a deadline that has already passed to the present.
    RTIME past = kx_abstime() - 5 * ms;
    kx_abstime_setmin(&past, 0);
    EXPECT_GE(past, before);
}

TEST(KxTime, WaitInThePastReturnsAtOnceInAnOrdinaryThread)
{
    RTIME deadline = kx_abstime() - 100 * ms;
    RTIME start = kx_abstime();
    kx_abstime_wait(&deadline);
    EXPECT_LT(kx_abstime() - start, 20 * ms);
}

TEST(KxTime, WaitInThePastReturnsAtOnceInATask)
{
    // Carries the results out of the task. It lives on this stack and is read without a lock, so
    // the join must come before the checks and before the test returns.
    struct Seen {
        int rc = 0;
        RTIME took = 0;
    } seen;
    RT_TASK task{};
    ASSERT_EQ(rt_task_create(&task, "wait test", 0, 50, T_JOINABLE), 0);
    // The lambda captures nothing, so it converts to a plain function pointer and reaches `seen`
    // through its argument.
    ASSERT_EQ(rt_task_start(&task, [](void* p) {
        auto* s = static_cast<Seen*>(p);
        RTIME deadline = kx_abstime() - 100 * ms;
        RTIME start = kx_abstime();
        s->rc = kx_abstime_wait(&deadline);
        s->took = kx_abstime() - start;
    }, &seen), 0);
    ASSERT_EQ(rt_task_join(&task), 0);
    // -ETIMEDOUT reports a deadline that had already passed on entry; a wait that really slept
    // returns 0, as the next test shows.
    EXPECT_EQ(seen.rc, -ETIMEDOUT);
    EXPECT_LT(seen.took, 20 * ms);
}

TEST(KxTime, WaitSleepsToTheDeadlineInATaskAndInAThread)
{
    struct Seen {
        int rc = -99;
        RTIME deadline = 0, woke = 0;
    } seen;
    RT_TASK task{};
    ASSERT_EQ(rt_task_create(&task, "wait test", 0, 50, T_JOINABLE), 0);
    ASSERT_EQ(rt_task_start(&task, [](void* p) {
        auto* s = static_cast<Seen*>(p);
        kx_abstime_setnew(&s->deadline, 20000);
        s->rc = kx_abstime_wait(&s->deadline);
        s->woke = kx_abstime();
    }, &seen), 0);
    ASSERT_EQ(rt_task_join(&task), 0);
    EXPECT_EQ(seen.rc, 0);
    EXPECT_GE(seen.woke, seen.deadline);

    // The same wait from the test's own thread, which is not a task, must also last to the
    // deadline.
    RTIME deadline = 0;
    kx_abstime_setnew(&deadline, 20000);
    kx_abstime_wait(&deadline);
    EXPECT_GE(kx_abstime(), deadline);
    EXPECT_EQ(kx_abstime_waitTaskBody(&deadline), -1);   // no fallback outside a task
}

namespace {
// Atomic because the handler runs in the sleeping thread while the test thread reads the count.
std::atomic<int> signalsSeen{0};
void onSignal(int) { signalsSeen++; }
}  // namespace

// Signals come about every 7 ms during a delay of 150 ms, so the sleep is broken many times. A
// delay that gave up at the first EINTR would fail the 150 ms lower limit; one that began again
// with the full time would not end while signals keep coming.
TEST(KxTime, DelaySleepsTheFullTimeWhenSignalsInterruptIt)
{
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;   // no SA_RESTART: nanosleep sees EINTR
    struct sigaction old{};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    std::atomic<bool> done{false};
    RTIME took = 0;
    std::thread sleeper([&] {
        RTIME start = kx_abstime();
        kxstuff_delay_us(150000);
        took = kx_abstime() - start;
        done = true;
    });
    pthread_t target = sleeper.native_handle();
    // The thread is joined after this loop, so its handle stays valid for pthread_kill even if it
    // has just finished.
    while (!done) {
        pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
    sleeper.join();
    // Restored after the join, when no more signals are sent: the default action of SIGUSR1 would
    // end the process.
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(signalsSeen.load(), 5);
    EXPECT_GE(took, 150 * ms);
    EXPECT_LT(took, 1000 * ms);
}

TEST(KxTime, StopwatchCountsMicroseconds)
{
    std::uint64_t t = kx_tic();
    EXPECT_EQ(t, kx_tic_time);
    kxstuff_delay_us(20000);
    std::uint64_t elapsed = kx_toc();
    EXPECT_GE(elapsed, 20000u);
    EXPECT_LT(elapsed, 500000u);   // microseconds, not nanoseconds

    // kx_toc left the start time alone, so this later reading from the same start cannot be
    // smaller. kx_toc_tic then restarts the stopwatch.
    std::uint64_t first = kx_toc_tic();
    EXPECT_GE(first, elapsed);
    EXPECT_GT(kx_tic_time, t);
    EXPECT_LT(kx_toc(), first);   // restarted
}

TEST(KxTime, DelayOnTheTestClockMovesItAtOnce)
{
    kxtest::TestClock clock;
    std::uint64_t start = kx_abstime_us();
    // steady_clock still shows real time, which proves that the 40 s were not slept.
    auto wall = std::chrono::steady_clock::now();
    kxstuff_delay_us(40000000);   // 40 s
    EXPECT_EQ(kx_abstime_us() - start, 40000000u);
    EXPECT_LT(std::chrono::steady_clock::now() - wall, std::chrono::seconds(1));
}

TEST(KxTime, SpiDelayDoesNotBlock)
{
    RTIME start = kx_abstime();
    kxstuff_delay_us_spi(0);
    kxstuff_delay_us_spi(500000);
    EXPECT_LT(kx_abstime() - start, 100 * ms);
}

namespace {
std::vector<int> queuedPauses;
int recordPause(int us)
{
    queuedPauses.push_back(us);
    return 0;
}
}  // namespace

// A pause of 0 is not passed on, 250 is, and after the function is removed 7 no longer reaches it.
// Removing it also restores the state that SpiDelayDoesNotBlock relies on.
TEST(KxTime, SpiDelayGoesToTheRegisteredStreamPause)
{
    queuedPauses.clear();
    kxstuff_setStreamDelayFunction(recordPause);
    kxstuff_delay_us_spi(0);
    kxstuff_delay_us_spi(250);
    kxstuff_setStreamDelayFunction(nullptr);
    kxstuff_delay_us_spi(7);
    EXPECT_EQ(queuedPauses, std::vector<int>{250});
}

// Callback and argument together identify a call. With both slots taken, a different pair gets
// -321, while a pair already waiting gets 0 and adds no entry.
TEST_F(DeferredCalls, ThreeCallsQueueTwoDeep)
{
    EXPECT_EQ(kxstuff_deferredCall(callX, arg(1), 1000000), 0);
    EXPECT_EQ(kxstuff_deferredCall(callY, arg(2), 1000000), 0);
    EXPECT_EQ(kxstuff_deferredCall(callZ, arg(3), 1000000), -321);
    EXPECT_EQ(deferredCalls[0].callback, &callX);
    EXPECT_EQ(deferredCalls[0].argument, arg(1));
    EXPECT_EQ(deferredCalls[0].delay, 1000000u);
    EXPECT_EQ(deferredCalls[1].callback, &callY);

    // The same callback with another argument is another call.
    EXPECT_EQ(kxstuff_deferredCall(callX, arg(9), 1000000), -321);
    // X again while it waits: accepted, still one entry.
    EXPECT_EQ(kxstuff_deferredCall(callX, arg(1), 1000000), 0);
    // Runs what is waiting without regard to the 1,000,000 us delays, slot 0 first.
    kxstuff_executeDeferredCallsImmediately();
    EXPECT_EQ(calls, (std::vector<std::string>{"X1", "Y2"}));
    EXPECT_TRUE(slotFree(deferredCalls[0]));
    EXPECT_TRUE(slotFree(deferredCalls[1]));
}

TEST_F(DeferredCalls, ACallWaitingInSlotOneIsNotQueuedAgain)
{
    ASSERT_EQ(kxstuff_deferredCall(callY, nullptr, 1), 0);        // slot 0, runs at the first tick
    ASSERT_EQ(kxstuff_deferredCall(callX, nullptr, 1000000), 0);  // slot 1
    tick();
    ASSERT_EQ(calls, (std::vector<std::string>{"Y0"}));
    ASSERT_TRUE(slotFree(deferredCalls[0]));

    // Slot 0 is free and X waits in slot 1. The search must look at both slots before it takes a
    // free one, or X would be queued twice.
    EXPECT_EQ(kxstuff_deferredCall(callX, nullptr, 5000000), 0);
    EXPECT_TRUE(slotFree(deferredCalls[0]));
    EXPECT_EQ(deferredCalls[1].callback, &callX);
    EXPECT_EQ(deferredCalls[1].delay, 750000u);   // the remaining delay stays
    kxstuff_executeDeferredCallsImmediately();
    EXPECT_EQ(calls, (std::vector<std::string>{"Y0", "X0"}));
}

// A tick runs a call with less than one period left and otherwise takes a period off, so the tick
// is delay / 250000 + 1. 249,999 runs at tick 1; 250,000 drops to 0 there and runs at tick 2.
TEST_F(DeferredCalls, DelayDecidesTheTick)
{
    struct Case {
        std::uint32_t delay;
        int tick;
    };
    for (Case c : {Case{1, 1}, Case{249999, 1}, Case{250000, 2}, Case{499999, 2}, Case{2000000, 9},
                   Case{5000000, 21}}) {
        EXPECT_EQ(tickOfRun(c.delay), c.tick) << "delay " << c.delay;
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_TRUE(slotFree(deferredCalls[0]));
    }
}

TEST_F(DeferredCalls, TwoSecondsRunAtTheNinthTickOnce)
{
    ASSERT_EQ(kxstuff_deferredCall(callX, nullptr, 2000000), 0);
    for (int n = 1; n <= 8; n++) {
        tick();
        EXPECT_TRUE(calls.empty()) << "tick " << n;
    }
    // Eight periods have used up the 2,000,000 us, yet the call still waits. A delay of 0
    // therefore does not mark a slot as free.
    EXPECT_EQ(deferredCalls[0].delay, 0u);
    tick();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(slotFree(deferredCalls[0]));
    for (int n = 0; n < 5; n++)
        tick();
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(DeferredCalls, ZeroDelayRunsAtOnceEvenWhenBothSlotsAreFull)
{
    ASSERT_EQ(kxstuff_deferredCall(callX, arg(1), 1000000), 0);
    ASSERT_EQ(kxstuff_deferredCall(callY, arg(2), 1000000), 0);
    auto before = deferredCalls;
    EXPECT_EQ(kxstuff_deferredCall(callZ, nullptr, 0), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"Z"}));
    EXPECT_EQ(deferredCalls[0].callback, before[0].callback);
    EXPECT_EQ(deferredCalls[1].callback, before[1].callback);
    // Also a call that is queued runs at once with delay 0, and stays queued.
    EXPECT_EQ(kxstuff_deferredCall(callX, arg(1), 0), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"Z", "X1"}));
    EXPECT_EQ(deferredCalls[0].callback, &callX);
}

TEST_F(DeferredCalls, SlotsRunInOrderAndFreeThemselvesBeforeTheCall)
{
    // Static, so that the lambda can use it without a capture and still convert to a callback
    // pointer. It limits the requeueing to the first run.
    static int requeued = 0;
    auto again = [](void*) {
        calls.push_back("again");
        if (requeued++ == 0) {
            // X holds slot 0, so this succeeds only if slot 1 was freed before its callback ran.
            // Clearing the slot afterwards would also wipe out the new entry.
            EXPECT_EQ(kxstuff_deferredCall(+[](void*) { calls.push_back("later"); }, nullptr, 1), 0);
        }
    };
    ASSERT_EQ(kxstuff_deferredCall(callX, nullptr, 300000), 0);
    ASSERT_EQ(kxstuff_deferredCall(again, nullptr, 1), 0);
    tick();   // slot 1 runs and queues "later" into slot 1
    EXPECT_EQ(calls, (std::vector<std::string>{"again"}));
    EXPECT_NE(deferredCalls[1].callback, nullptr);
    tick();   // X (50,000 left) and "later" both run, slot 0 first
    EXPECT_EQ(calls, (std::vector<std::string>{"again", "X0", "later"}));
    // A null callback is accepted with 0 but takes no slot.
    EXPECT_EQ(kxstuff_deferredCall(nullptr, nullptr, 10), 0);
    EXPECT_TRUE(slotFree(deferredCalls[0]));
}

TEST_F(DeferredCalls, DebugLinesTellWhatHappened)
{
    kxtest::makeDirs("/media/ram");
    debugEnabled = 1;
    debugTarget = 1;
    kxstuff_deferredCall(callX, nullptr, 0);
    kxstuff_deferredCall(callX, nullptr, 10);
    kxstuff_deferredCall(callX, nullptr, 10);
    kxstuff_deferredCall(callY, nullptr, 10);
    kxstuff_deferredCall(callZ, nullptr, 10);
    kxstuff_executeDeferredCallsImmediately();
    debugEnabled = 0;
    std::string log = kxtest::readFile("/media/ram/debug.txt");
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < log.size();) {
        std::size_t nl = log.find('\n', pos);
        std::string line = log.substr(pos, nl - pos);
        ASSERT_EQ(line[0], '(');
        // Cuts the prefix at the first ')'; the message itself contains a later one in "()".
        lines.push_back(line.substr(line.find(')') + 1));
        pos = nl + 1;
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "kxstuff_deferredCall(): executed immediate call, returning 0",
                         "kxstuff_deferredCall(): queuing deferred call",
                         "kxstuff_deferredCall(): queued or updated deferred call, returning 0",
                         "kxstuff_deferredCall(): updating queued call",
                         "kxstuff_deferredCall(): queued or updated deferred call, returning 0",
                         "kxstuff_deferredCall(): queuing deferred call",
                         "kxstuff_deferredCall(): queued or updated deferred call, returning 0",
                         "kxstuff_deferredCall(): can't queue deferred call, returning KX_E_OUT_OF_MEMORY",
                         "kxstuff_executeDeferredCallsImmediately()",
                     }));
}
