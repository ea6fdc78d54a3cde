/*
 * Timer reads, deadlines and the stopwatch all rest on one nanosecond clock, kx_abstime, whereas
 * the deferred-call queue reads no clock and counts down by the period its caller passes in. A
 * deadline is an absolute time: it is set or raised first, then waited for. Deferred calls enter a
 * slot through kxstuff_deferredCall and leave it when a tick finds too little delay left or when
 * the queue is flushed.
 */
#include "core/kxstuff_time.h"

#include <cerrno>
#include <ctime>

#include "core/kxdebug.h"

// Shared by all users of the stopwatch: a new kx_tic or kx_toc_tic moves the start for everyone.
// While it is still 0, kx_toc returns the plain timer reading.
std::uint64_t kx_tic_time = 0;
std::array<kxstuff_deferredCallSlot, 2> deferredCalls{};

RTIME kx_abstime() { return rt_timer_read(); }

std::uint64_t kx_abstime_us() { return kx_abstime() / 1000u; }

std::uint64_t kx_abstime_ms() { return kx_abstime() / 1000000u; }

kx_time kx_abstime2kx_time(RTIME t) { return static_cast<double>(t) * 1e-9; }

void kx_abstime_setnew(RTIME* deadline, std::uint32_t n)
{
    *deadline = kx_abstime() + static_cast<RTIME>(n) * 1000u;
}

void kx_abstime_setmin(RTIME* deadline, std::uint32_t n)
{
    // The cast comes before the multiplication so that the product is formed in RTIME: 5,000,000
    // us is 5,000,000,000 ns, more than 32 bits hold.
    RTIME atLeast = kx_abstime() + static_cast<RTIME>(n) * 1000u;
    // Only ever moves the deadline later; one that already lies further ahead is kept.
    if (*deadline < atLeast)
        *deadline = atLeast;
}

// Has no fallback, so outside a real-time task it returns -1 without the ordinary sleep that
// kx_abstime_wait adds.
int kx_abstime_waitTaskBody(const RTIME* deadline) { return rt_task_sleep_until(*deadline); }

int kx_abstime_wait(const RTIME* deadline)
{
    int rc = rt_task_sleep_until(*deadline);
    if (rc != -1)
        return rc;
    // Not a real-time task: an ordinary sleep on the same timer.
    kx_rt_sleepUntil(*deadline);
    // Still -1 here, although the ordinary sleep has been made.
    return rc;
}

void kxstuff_delay_us(std::uint32_t us)
{
    RTIME deadline = 0;
    kx_abstime_setnew(&deadline, us);
    kx_abstime_wait(&deadline);
}

namespace {
kxstuff_streamDelayFunction streamDelay = nullptr;
}

void kxstuff_setStreamDelayFunction(kxstuff_streamDelayFunction fn) { streamDelay = fn; }

void kxstuff_delay_us_spi(std::uint32_t us)
{
    if (us != 0 && streamDelay != nullptr)
        streamDelay(static_cast<int>(us));
}

std::uint64_t kx_tic()
{
    kx_tic_time = kx_abstime_us();
    return kx_tic_time;
}

std::uint64_t kx_toc() { return kx_abstime_us() - kx_tic_time; }

std::uint64_t kx_toc_tic()
{
    // One reading ends this lap and starts the next, so successive laps add up without a gap.
    std::uint64_t now = kx_abstime_us();
    std::uint64_t elapsed = now - kx_tic_time;
    kx_tic_time = now;
    return elapsed;
}

namespace {

bool holds(const kxstuff_deferredCallSlot& slot, kxstuff_deferredCallback callback, void* argument)
{
    return slot.callback == callback && slot.argument == argument;
}

// Frees the slot before the call, so a callback may queue itself again.
void runSlot(kxstuff_deferredCallSlot& slot)
{
    // The copy keeps callback and argument alive once the slot is cleared.
    kxstuff_deferredCallSlot call = slot;
    slot = kxstuff_deferredCallSlot{};
    call.callback(call.argument);
}

}  // namespace

int kxstuff_deferredCall(kxstuff_deferredCallback callback, void* argument, std::uint32_t delayUs)
{
    if (callback == nullptr)
        return 0;   // nothing to run, and a NULL callback would read as a free slot
    if (delayUs == 0) {
        callback(argument);
        printd("kxstuff_deferredCall(): executed immediate call, returning 0\n");
        return 0;
    }
    // The same call is kept once, wherever it waits; its remaining delay stays.
    bool queued = false;
    for (auto& slot : deferredCalls) {
        if (holds(slot, callback, argument)) {
            printd("kxstuff_deferredCall(): updating queued call\n");
            queued = true;
            break;
        }
    }
    if (!queued) {
        for (auto& slot : deferredCalls) {
            if (slot.callback == nullptr) {
                slot = kxstuff_deferredCallSlot{callback, argument, delayUs};
                printd("kxstuff_deferredCall(): queuing deferred call\n");
                queued = true;
                break;
            }
        }
    }
    if (!queued) {
        printd("kxstuff_deferredCall(): can't queue deferred call, returning KX_E_OUT_OF_MEMORY\n");
        return -321;
    }
    printd("kxstuff_deferredCall(): queued or updated deferred call, returning 0\n");
    return 0;
}

void kxstuff_executeDeferredCallsImmediately()
{
    printd("kxstuff_executeDeferredCallsImmediately()\n");
    // A callback that queues itself again lands in a slot this loop has already passed, so the
    // flush ends and the new call waits for a later tick.
    for (auto& slot : deferredCalls) {
        if (slot.callback != nullptr)
            runSlot(slot);
    }
}

void kxstuff_runDeferredCalls(std::uint32_t periodUs)
{
    for (auto& slot : deferredCalls) {
        if (slot.callback == nullptr)
            continue;
        // Comparing first keeps the unsigned delay from wrapping. With a period of 250000, a delay
        // of 600000 falls to 350000, then 100000, and runs on the third tick; a delay of exactly
        // 250000 falls to 0 and runs on the second.
        if (slot.delay >= periodUs)
            slot.delay -= periodUs;
        else
            runSlot(slot);
    }
}
