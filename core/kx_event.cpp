/*
 * A signal sets a flag under the mutex and wakes one waiter; a wait sleeps only while the flag is
 * clear and resets it before returning, so several signals ahead of one wait count as one.
 */
#include "core/kx_event.h"

namespace {

struct Locked {
    explicit Locked(kx_event* e) : event(e) { pthread_mutex_lock(&event->mutex); }
    ~Locked() { pthread_mutex_unlock(&event->mutex); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    kx_event* event;
};

}  // namespace

void kx_event_init(kx_event* event)
{
    event->signalled = 0;
    pthread_mutex_init(&event->mutex, nullptr);
    pthread_cond_init(&event->cond, nullptr);
}

void kx_event_signal(kx_event* event)
{
    Locked lock(event);
    // Atomic: a waiter may spin on the flag before it takes the mutex.
    __atomic_store_n(&event->signalled, 1, __ATOMIC_RELEASE);
    pthread_cond_signal(&event->cond);
}

void kx_event_wait(kx_event* event)
{
    Locked lock(event);
    // A signal sent before the wait is found here, and the call returns without sleeping.
    if (event->signalled == 0)
        pthread_cond_wait(&event->cond, &event->mutex);
    event->signalled = 0;
}

void kx_event_release(kx_event* event)
{
    pthread_cond_destroy(&event->cond);
    pthread_mutex_destroy(&event->mutex);
}
