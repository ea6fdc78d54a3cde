// Auto-reset event: a wait consumes the signal. A wait may also end on a spurious
// wake-up, so waiters recheck their own condition.
#pragma once

#include <cstdint>

#include <pthread.h>

struct kx_event {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    std::int32_t signalled;
};

void kx_event_init(kx_event* event);
void kx_event_signal(kx_event* event);
void kx_event_wait(kx_event* event);
void kx_event_release(kx_event* event);
