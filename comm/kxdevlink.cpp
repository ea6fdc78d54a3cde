/*
 * Turns driver traffic into link state for links read from a character device. Data calls and
 * watcher calls meet in the record's atomics, which decide when a connect or disconnect event is
 * posted. An answer is peeked from the link, written piece by piece and then consumed, and a
 * failed write adds to the record's failure count.
 */
#include "comm/kxdevlink.h"

#include <unistd.h>

#include <cerrno>

#include "scpi/scpi_link.h"

namespace {

void postWithoutLink(KX_EVENT event)
{
    kxcommEvent(nullptr, event);
}

}  // namespace

void (*kxdevlink_postEvent)(KX_EVENT event) = postWithoutLink;

void kxdevlink_checkConnection(KxDevLink* rec, int data, KX_EVENT connect, KX_EVENT disconnect)
{
    // Reader and watcher both come here; the exchanges keep each event single.
    if (data != 0) {
        rec->activity.store(KXDEVLINK_ACTIVITY_AFTER_DATA);
        if (rec->connected.exchange(1) == 0)
            kxdevlink_postEvent(connect);
        return;
    }
    std::int32_t a = rec->activity.load();
    // After data the count is 2: the first watcher call leaves 1 and stays connected, the second
    // leaves 0 and disconnects. A failed exchange reloads a, so data arriving meanwhile counts
    // from 2 again.
    while (a > 0 && !rec->activity.compare_exchange_weak(a, a - 1)) {
    }
    if (a - 1 > 0) {
        if (rec->connected.exchange(1) == 0)
            kxdevlink_postEvent(connect);
        return;
    }
    if (rec->connected.exchange(0) != 0)
        kxdevlink_postEvent(disconnect);
}

void kxdevlink_failed(KxDevLink* rec, int error)
{
    rec->lastError = error;
    if (++rec->failures >= KXDEVLINK_FAILURES_BEFORE_PAUSE)
        usleep(KXDEVLINK_FAILURE_PAUSE_US);
}

void kxdevlink_succeeded(KxDevLink* rec)
{
    rec->failures = 0;
}

int kxdevlink_writeAnswer(KxDevLink* rec, scpi_link* link, std::uint32_t moreFlag, void (*aroundWrite)(bool done))
{
    char* rp = nullptr;
    int more = 0;
    const int pending = kxcommPeekAns(link, &rp, &more);
    if (pending <= 0) {
        kxcommClearAns(link, 0, &more);
        return more;
    }
    int written = 0;
    int error = 0;
    while (written < pending) {
        if (aroundWrite != nullptr)
            aroundWrite(false);
        const std::size_t left = static_cast<std::size_t>(pending - written);
        // A short write goes on where it stopped: of 10 bytes with 6 taken, the next write offers
        // 4 from rp + 6.
        const ssize_t n = kx_chardev_write(&rec->device, rp + written, left, more ? moreFlag : 0);
        if (n < 0)
            error = errno;
        else if (n == 0)
            error = EIO;  // a driver that takes nothing would never let us finish
        if (aroundWrite != nullptr)
            aroundWrite(true);
        if (error != 0)
            break;
        written += static_cast<int>(n);
    }
    // Consumes the whole answer even after a failed write, so the unsent rest cannot lead the next
    // answer.
    kxcommClearAns(link, pending, &more);
    if (error != 0) {
        kxdevlink_failed(rec, error);
        // The pause in kxdevlink_failed may have changed errno.
        errno = error;
        return -1;
    }
    return more;
}
