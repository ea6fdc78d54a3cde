#include "comm/kxdevlink.h"

#include <unistd.h>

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
