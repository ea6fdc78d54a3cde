// Time base of the firmware: timer reads, absolute deadlines, blocking and
// I/O-stream delays, the process stopwatch and the two-slot deferred-call queue
// that the executor's tick runs on the main thread.
#pragma once

#include <array>
#include <cstdint>

#include "core/kxtypes.h"
#include "platform/kx_rt.h"

// Timer reads.
RTIME kx_abstime();
std::uint64_t kx_abstime_us();
std::uint64_t kx_abstime_ms();
kx_time kx_abstime2kx_time(RTIME t);

// Deadlines: n in microseconds.
void kx_abstime_setnew(RTIME* deadline, std::uint32_t n);
void kx_abstime_setmin(RTIME* deadline, std::uint32_t n);
// Blocks until the deadline has passed, in real-time tasks and ordinary threads.
// Returns the real-time sleep's status; callers may ignore it.
int kx_abstime_wait(const RTIME* deadline);
int kx_abstime_waitTaskBody(const RTIME* deadline);

void kxstuff_delay_us(std::uint32_t us);
// Queues a pause into the I/O command stream; does not block. 0 queues nothing.
// The stream belongs to the hardware drivers, which hand over their pause
// function at start-up; until then nothing is queued.
void kxstuff_delay_us_spi(std::uint32_t us);
typedef int (*kxstuff_streamDelayFunction)(int us);
void kxstuff_setStreamDelayFunction(kxstuff_streamDelayFunction fn);

// The one stopwatch of the process, in microseconds.
extern std::uint64_t kx_tic_time;
std::uint64_t kx_tic();
std::uint64_t kx_toc();
std::uint64_t kx_toc_tic();

// Deferred calls.
using kxstuff_deferredCallback = void (*)(void*);

struct kxstuff_deferredCallSlot {
    kxstuff_deferredCallback callback;
    void* argument;
    std::uint32_t delay;   // remaining microseconds
};

// Slot 0 is always served first. Used only on the executor thread, under the
// device access lock.
extern std::array<kxstuff_deferredCallSlot, 2> deferredCalls;

constexpr std::uint32_t KXSTUFF_TICK_PERIOD_US = 250000;

// Delay 0 runs the call at once; otherwise queues it. 0, or -321 when both slots
// hold other calls. A call already queued (same callback and argument) stays as it is.
int kxstuff_deferredCall(kxstuff_deferredCallback callback, void* argument, std::uint32_t delayUs);
void kxstuff_executeDeferredCallsImmediately();
// One tick of the queue: slots whose remaining delay is at least periodUs lose
// periodUs, the others run and are freed.
void kxstuff_runDeferredCalls(std::uint32_t periodUs);
