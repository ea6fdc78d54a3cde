/*
 * Exercises the real-time layer on plain Linux threads: the timer, task life cycle, deadlines,
 * scheduling policy and mutexes, with errors returned as negative errno values. A task goes
 * through create, start and join in that order, and results written inside it are read only after
 * the join or through an atomic. The KxRtTestClock tests hold a TestClock guard that replaces the
 * real time source, so long sleeps finish at once. The clock source, the slowdown factor and the
 * scheduling fallback are shared by the whole process, so a test that changes one has to put it
 * back or do its work in a forked child.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/kxdebug.h"
#include "platform/kx_rt.h"
#include "support/kx_test_root.h"
#include "support/test_clock.h"

namespace {

constexpr RTIME ms = 1000000;

// Runs body inside a joinable task of the given priority and waits for it.
template <typename Body>
void runInTask(Body body, int priority = 50, int mode = T_JOINABLE)
{
    // A failing ASSERT here leaves only this helper; the calling test carries on. The mode must
    // contain T_JOINABLE, or the join below returns -EINVAL.
    RT_TASK task{};
    ASSERT_EQ(rt_task_create(&task, "test task", 0, priority, mode), 0);
    // The captureless lambda converts to the plain function pointer the call takes, and body
    // travels as the argument. It is a local of this function, so the join has to come before the
    // return.
    ASSERT_EQ(rt_task_start(&task, [](void* p) { (*static_cast<Body*>(p))(); }, &body), 0);
    ASSERT_EQ(rt_task_join(&task), 0);
}

int countOf(const std::string& text, const std::string& what)
{
    int n = 0;
    // The search resumes one character after each hit, so overlapping matches count too.
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        n++;
    return n;
}

}  // namespace

TEST(KxRt, TimerReadsTheMonotonicClockInNanoseconds)
{
    timespec before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    // Read between two direct clock reads, so the value must lie within their bounds whatever the
    // scheduling delay.
    RTIME t = rt_timer_read();
    clock_gettime(CLOCK_MONOTONIC, &after);
    EXPECT_GE(t, RTIME(before.tv_sec) * 1000000000u + RTIME(before.tv_nsec));
    EXPECT_LE(t, RTIME(after.tv_sec) * 1000000000u + RTIME(after.tv_nsec));
    EXPECT_LE(t, rt_timer_read());
}

TEST(KxRt, OrdinaryThreadIsNotARealTimeTask)
{
    EXPECT_EQ(rt_task_self(), nullptr);
    EXPECT_EQ(rt_task_sleep_until(rt_timer_read() + 50 * ms), -1);
    // EPERM is 1 on Linux, so the bare -1 above is the same refusal that set_mode reports below.
    EXPECT_EQ(-1, -EPERM);
    int old = 0;
    EXPECT_EQ(rt_task_set_mode(0, T_WARNSW, &old), -EPERM);
}

TEST(KxRt, TaskRunsWithItsOwnIdentityAndModes)
{
    RT_TASK task{};
    struct Seen {
        RT_TASK* self = nullptr;
        int oldMode = -1, newMode = -1, rc = -99;
        std::string name;
    } seen;
    ASSERT_EQ(rt_task_create(&task, "kx_framework sweep timer handler", 0, 50, T_JOINABLE), 0);
    ASSERT_EQ(rt_task_start(&task, [](void* p) {
        auto* s = static_cast<Seen*>(p);
        s->self = rt_task_self();
        s->rc = rt_task_set_mode(0, T_WARNSW, &s->oldMode);
        // Clearing and setting nothing leaves the mode alone and just reports the current one,
        // which must now include T_WARNSW.
        rt_task_set_mode(0, 0, &s->newMode);
        s->name = s->self->name;
    }, &seen), 0);
    ASSERT_EQ(rt_task_join(&task), 0);
    EXPECT_EQ(seen.self, &task);
    EXPECT_EQ(seen.rc, 0);
    EXPECT_EQ(seen.oldMode, T_JOINABLE);
    EXPECT_EQ(seen.newMode, T_JOINABLE | T_WARNSW);
    // The record keeps all 32 characters, although Linux itself limits a thread name to 15.
    EXPECT_EQ(seen.name, "kx_framework sweep timer handler");
    EXPECT_EQ(rt_task_self(), nullptr);

    // Joined: the same record can carry the next task.
    EXPECT_EQ(rt_task_join(&task), -EINVAL);
    ASSERT_EQ(rt_task_create(&task, "again", 0, 50, T_JOINABLE), 0);
    ASSERT_EQ(rt_task_start(&task, [](void*) {}, nullptr), 0);
    EXPECT_EQ(rt_task_join(&task), 0);
}

TEST(KxRt, RejectsBadTaskUse)
{
    RT_TASK task{};
    // Priorities end at 99, as for SCHED_FIFO, so 100 is refused and the record stays uncreated.
    EXPECT_EQ(rt_task_create(&task, "x", 0, 100, 0), -EINVAL);
    EXPECT_EQ(rt_task_start(&task, [](void*) {}, nullptr), -EBUSY);   // never created
    ASSERT_EQ(rt_task_create(&task, "x", 0, 10, 0), 0);
    // A null entry is refused without using up the created task, so the start below still
    // succeeds.
    EXPECT_EQ(rt_task_start(&task, nullptr, nullptr), -EINVAL);

    std::atomic<bool> ran{false};
    ASSERT_EQ(rt_task_start(&task, [](void* p) { static_cast<std::atomic<bool>*>(p)->store(true); }, &ran), 0);
    EXPECT_EQ(rt_task_start(&task, [](void*) {}, nullptr), -EBUSY);
    EXPECT_EQ(rt_task_join(&task), -EINVAL);   // not joinable
    // This task cannot be joined, so the flag is polled for about 2 s at least; ran is a local
    // that the task writes to, and the test must not return before that.
    for (int i = 0; i < 2000 && !ran; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(ran);
}

TEST(KxRt, SleepUntilInATask)
{
    runInTask([] {
        RTIME start = rt_timer_read();
        // A deadline that has already passed returns at once, which the 20 ms bound confirms.
        EXPECT_EQ(rt_task_sleep_until(start - 1), -ETIMEDOUT);
        EXPECT_LT(rt_timer_read() - start, 20 * ms);

        RTIME deadline = rt_timer_read() + 30 * ms;
        EXPECT_EQ(rt_task_sleep_until(deadline), 0);
        EXPECT_GE(rt_timer_read(), deadline);
    });
}

TEST(KxRt, TaskRunsUnderFifoWhereAllowedAndReportsTheFallbackOnce)
{
    kxtest::makeDirs("/media/ram");
    debugEnabled = 1;
    debugTarget = 1;
    int policy = -1;
    sched_param sp{};
    // Three tasks run, yet the fallback message may appear only once, since it is reported per
    // process and not per task.
    for (int i = 0; i < 3; i++)
        runInTask([&] { pthread_getschedparam(pthread_self(), &policy, &sp); });
    debugEnabled = 0;
    std::string log = kxtest::exists("/media/ram/debug.txt") ? kxtest::readFile("/media/ram/debug.txt") : "";
    // The outcome depends on the privileges of the process, so both are accepted, but policy,
    // priority and log must agree with each other.
    if (kx_rt_isRealtimeScheduling()) {
        EXPECT_EQ(policy, SCHED_FIFO);
        EXPECT_EQ(sp.sched_priority, 50);
        EXPECT_EQ(countOf(log, "SCHED_FIFO"), 0);
    } else {
        EXPECT_EQ(policy, SCHED_OTHER);
        EXPECT_EQ(countOf(log, "SCHED_FIFO not permitted"), 1);
    }
}

TEST(KxRt, RefusedFifoFallsBackToNormalPriority)
{
    // After an earlier refusal the one message is already spent, and the child would inherit that
    // state and find nothing to count.
    if (!kx_rt_isRealtimeScheduling())
        GTEST_SKIP() << "this process was already refused SCHED_FIFO";
    kxtest::makeDirs("/media/ram");
    // Dropped privileges cannot simply be taken back, so the work is done in a child and its
    // verdict returns as the exit code.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Take away what allows SCHED_FIFO, also from root.
        __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        // Reads the current sets first, so that capset below changes a single bit and keeps the
        // others.
        syscall(SYS_capget, &hdr, data);
        // Version 3 spreads the capabilities over two 32-bit words: CAP_SYS_NICE is 23, so this is
        // word 0, bit 23.
        data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
        data[CAP_SYS_NICE / 32].permitted &= ~(1u << (CAP_SYS_NICE % 32));
        syscall(SYS_capset, &hdr, data);
        // Without the capability a process may still use real-time priorities up to this limit, so
        // it has to be 0 as well.
        rlimit none{0, 0};
        setrlimit(RLIMIT_RTPRIO, &none);

        debugEnabled = 1;
        debugTarget = 1;
        int policy = -1;
        sched_param sp{};
        auto probe = [](void* p) { sched_param s{}; pthread_getschedparam(pthread_self(), static_cast<int*>(p), &s); };
        // Two tasks, so that a message repeated for each task would be counted twice and give exit
        // code 13.
        for (int i = 0; i < 2; i++) {
            RT_TASK t{};
            if (rt_task_create(&t, "probe", 0, 50, T_JOINABLE) != 0 || rt_task_start(&t, probe, &policy) != 0 ||
                rt_task_join(&t) != 0)
                _exit(10);
        }
        (void)sp;
        debugEnabled = 0;
        std::string log = kxtest::readFile("/media/ram/debug.txt");
        if (policy != SCHED_OTHER)
            _exit(11);
        if (kx_rt_isRealtimeScheduling())
            _exit(12);
        if (countOf(log, "kx_rt: SCHED_FIFO not permitted, real-time tasks run at normal priority\n") != 1)
            _exit(13);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(KxRt, MutexIsRecursiveAndOwned)
{
    RT_MUTEX m{};
    EXPECT_EQ(rt_mutex_acquire(&m, TM_INFINITE), -EINVAL);   // not created
    ASSERT_EQ(rt_mutex_create(&m, "KX sweep mutex"), 0);
    EXPECT_STREQ(m.name, "KX sweep mutex");
    ASSERT_EQ(rt_mutex_acquire(&m, TM_INFINITE), 0);
    // The second acquire by the owner raises the depth to 2, so two releases are needed before
    // another thread can get in.
    ASSERT_EQ(rt_mutex_acquire(&m, TM_NONBLOCK), 0);   // the owner again

    int other[3] = {};
    std::thread t([&] {
        other[0] = rt_mutex_acquire(&m, TM_NONBLOCK);
        RTIME start = rt_timer_read();
        // The timeout is relative to now; the check below accepts 15 ms to leave some tolerance
        // for the 20 ms wait.
        other[1] = rt_mutex_acquire(&m, 20 * ms);
        other[2] = rt_timer_read() - start >= 15 * ms;
    });
    t.join();
    EXPECT_EQ(other[0], -EWOULDBLOCK);
    EXPECT_EQ(other[1], -ETIMEDOUT);
    EXPECT_TRUE(other[2]);

    std::thread releaser([&] { other[0] = rt_mutex_release(&m); });
    releaser.join();
    EXPECT_EQ(other[0], -EPERM);   // only the owner releases

    EXPECT_EQ(rt_mutex_release(&m), 0);
    EXPECT_EQ(rt_mutex_release(&m), 0);
    // Waits without limit on purpose: a depth left above zero would hang here instead of passing
    // unnoticed.
    std::thread taker([&] {
        other[0] = rt_mutex_acquire(&m, TM_INFINITE);
        other[1] = rt_mutex_release(&m);
    });
    taker.join();
    EXPECT_EQ(other[0], 0);
    EXPECT_EQ(other[1], 0);
    EXPECT_EQ(rt_mutex_delete(&m), 0);
    EXPECT_EQ(rt_mutex_acquire(&m, TM_INFINITE), -EINVAL);
}

TEST(KxRt, MutexSerialisesTasks)
{
    // Static storage lets the captureless task function reach the mutex and the counters without
    // an argument.
    static RT_MUTEX m;
    static int inside, maxInside, runs;
    ASSERT_EQ(rt_mutex_create(&m, "serial"), 0);
    RT_TASK tasks[4]{};
    for (auto& t : tasks) {
        ASSERT_EQ(rt_task_create(&t, "worker", 0, 50, T_JOINABLE), 0);
        ASSERT_EQ(rt_task_start(&t, [](void*) {
            for (int i = 0; i < 200; i++) {
                rt_mutex_acquire(&m, TM_INFINITE);
                // The counters are plain ints guarded by the mutex alone. Two tasks inside
                // together could raise maxInside to 2 or lose an increment of the expected 4 * 200
                // = 800 runs.
                int now = ++inside;
                if (now > maxInside)
                    maxInside = now;
                runs++;
                --inside;
                rt_mutex_release(&m);
            }
        }, nullptr), 0);
    }
    for (auto& t : tasks)
        ASSERT_EQ(rt_task_join(&t), 0);
    EXPECT_EQ(runs, 800);
    EXPECT_EQ(maxInside, 1);
    EXPECT_EQ(rt_mutex_delete(&m), 0);
}

TEST(KxRtTestClock, ReadsStandStillUntilMovedAndSleepsReachTheirDeadlineAtOnce)
{
    kxtest::TestClock clock;
    RTIME t0 = rt_timer_read();
    EXPECT_EQ(rt_timer_read(), t0);
    kxtest::TestClock::advance(5 * ms);
    EXPECT_EQ(rt_timer_read(), t0 + 5 * ms);

    // steady_clock is not replaced by the guard, so it shows that the 200 s passed without real
    // waiting.
    auto wall = std::chrono::steady_clock::now();
    kx_rt_sleepUntil(t0 + 200000 * ms);   // 200 s
    EXPECT_EQ(rt_timer_read(), t0 + 200000 * ms);
    kx_rt_sleepUntil(t0);                 // a passed deadline leaves the clock where it is
    EXPECT_EQ(rt_timer_read(), t0 + 200000 * ms);
    EXPECT_LT(std::chrono::steady_clock::now() - wall, std::chrono::seconds(1));
}

TEST(KxRtTestClock, TaskSleepsAdvanceItAndPassedDatesTimeOut)
{
    kxtest::TestClock clock;
    RTIME t0 = rt_timer_read();
    // Starts at 1, which neither expected result equals, so a task body that never ran cannot
    // pass.
    int rc = 1, late = 1;
    runInTask([&] {
        rc = rt_task_sleep_until(t0 + 40000 * ms);
        // The clock already stands at t0 + 40 s, so t0 is past: the call times out and does not
        // move the clock back.
        late = rt_task_sleep_until(t0);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(late, -ETIMEDOUT);
    EXPECT_EQ(rt_timer_read(), t0 + 40000 * ms);
}

TEST(KxRtTestClock, AStepPerReadLetsAPollingLoopReachItsDeadline)
{
    kxtest::TestClock clock;
    kxtest::TestClock::stepPerRead(10 * ms);
    RTIME start = rt_timer_read();
    int reads = 0;
    // The nth read in the loop is n * 10 ms after start: the tenth gives 100 ms and still counts,
    // the eleventh gives 110 ms and ends the loop.
    while (rt_timer_read() - start <= 100 * ms)
        reads++;
    EXPECT_EQ(reads, 10);
}

TEST(KxRtTestClock, TheRealClockIsBackAfterTheGuard)
{
    {
        kxtest::TestClock clock;
        EXPECT_TRUE(kx_rt_isTestClock());
    }
    EXPECT_FALSE(kx_rt_isTestClock());
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // now was taken first, so a timer back on the monotonic clock cannot be below it.
    EXPECT_GE(rt_timer_read(), RTIME(now.tv_sec) * 1000000000u + RTIME(now.tv_nsec));
}

TEST(KxRt, ASlowedClockRunsAtItsFractionAndSleepsFollowIt)
{
    kx_rt_setSlowdown(4);
    EXPECT_EQ(kx_rt_slowdown(), 4u);
    auto real0 = std::chrono::steady_clock::now();
    RTIME t0 = rt_timer_read();
    // At a factor of 4, 5 ms on this clock last 20 ms of real time.
    kx_rt_sleepUntil(t0 + 5 * ms);
    auto realTook = std::chrono::steady_clock::now() - real0;
    RTIME t1 = rt_timer_read();
    EXPECT_GE(t1 - t0, 5 * ms);
    EXPECT_GE(realTook, std::chrono::milliseconds(20));
    // Converts a date on the slowed clock to the monotonic one, so 1 ms apart becomes 4 ms apart.
    EXPECT_EQ(kx_rt_monotonicFor(t1 + ms) - kx_rt_monotonicFor(t1), 4 * ms);
    // Back at full speed it is the monotonic clock again, never behind.
    kx_rt_setSlowdown(1);
    EXPECT_GE(rt_timer_read(), t1);
    EXPECT_EQ(kx_rt_monotonicFor(t1), t1);
}

TEST(KxRt, JoinOfATaskNeverStartedFailsAtOnce)
{
    RT_TASK task{};
    EXPECT_EQ(rt_task_join(&task), -EINVAL);
    ASSERT_EQ(rt_task_create(&task, "kx_framework sweep timer handler", 0, 50, T_JOINABLE), 0);
    // Created but not started: the join has to fail rather than wait for a thread that does not
    // exist.
    EXPECT_EQ(rt_task_join(&task), -EINVAL);
    // Still startable, and joined once it ran.
    ASSERT_EQ(rt_task_start(&task, [](void*) {}, nullptr), 0);
    EXPECT_EQ(rt_task_join(&task), 0);
}
