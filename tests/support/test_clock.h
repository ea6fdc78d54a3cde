// Runs a test on the test clock of platform/kx_rt: timer reads follow it and
// sleeps move it on at once, so time-outs of seconds take no time. Back on the
// real clock when the guard goes out of scope.
#pragma once

#include "platform/kx_rt.h"

namespace kxtest {

struct TestClock {
    TestClock() { kx_rt_useTestClock(true); }
    ~TestClock() { kx_rt_useTestClock(false); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    static RTIME now() { return rt_timer_read(); }
    static void advance(RTIME ns) { kx_rt_advanceTestClock(ns); }
    // Every timer read moves the clock on by ns (for loops that poll without sleeping).
    static void stepPerRead(RTIME ns) { kx_rt_setTestClockStep(ns); }
};

}  // namespace kxtest
