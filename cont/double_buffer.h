// A byte buffer of two halves: the writer fills one while the reader drains
// the other. A flip hands the write half to the reader; the reader releases a
// half when it has sent it. Bytes of a half are published with release and
// taken with acquire, so writer and reader may be different threads. Writer-side
// changes (open to commit, flips, the flush's silent flip) run one thread at a
// time under the writer lock; a writer waiting for room holds none of it.
#pragma once

#include <atomic>
#include <cstdint>

#include <pthread.h>

#include "core/kx_event.h"

struct DOUBLE_BUFFER_HALF {
    std::uint8_t* data;
    std::uint32_t capacity;
    std::atomic<std::uint32_t> readyLength;  // handed to the reader, not yet released
    std::uint32_t writeFill;                 // written while the writer owns the half
};

struct DOUBLE_BUFFER {
    DOUBLE_BUFFER_HALF half[2];
    std::atomic<std::uint32_t> readCounter;
    std::atomic<std::uint32_t> writeCounter;
    kx_event readEvent;   // a half was released
    kx_event writeEvent;  // a half was handed to the reader
    std::atomic<std::uint32_t> flipMode;  // 0: flip after every commit, 1: only on request
    std::atomic<std::uint8_t> writeOpen;
    pthread_mutex_t writerLock;
    std::atomic<pthread_t> writer;  // holder of writerLock while writeOpen
    std::uint32_t waitMs;           // longest wait for a released half (tests shorten it)
};

inline constexpr int DOUBLE_BUFFER_TOO_MUCH = -223;   // larger than a half
inline constexpr int DOUBLE_BUFFER_NO_READER = -365;  // no half released for the wait time
inline constexpr std::uint32_t DOUBLE_BUFFER_WAIT_MS = 10'000;
// Writer and reader spin this long for each other before they sleep: a stream of
// small commits is handed over at the pace of the transmit thread, and a sleeping
// thread's wake-up costs tens of microseconds on an idle core, more than a block.
inline constexpr std::uint64_t DOUBLE_BUFFER_SPIN_NS = 50'000;

void DOUBLE_BUFFER_init(DOUBLE_BUFFER* b, std::uint32_t capacity, std::uint8_t* half0, std::uint8_t* half1);
// Room in the write half (0 while it still waits for the reader); opens a write.
std::uint32_t DOUBLE_BUFFER_openWrite(DOUBLE_BUFFER* b, std::uint8_t** position);
// Opens a write with at least needed bytes of room: 0, -223 when needed exceeds
// a half, -365 when no half was released for DOUBLE_BUFFER_WAIT_MS.
int DOUBLE_BUFFER_openWrite_blocking(DOUBLE_BUFFER* b, std::uint32_t needed, std::uint8_t** position);
void DOUBLE_BUFFER_closeWrite(DOUBLE_BUFFER* b, std::uint32_t n);
void DOUBLE_BUFFER_flip(DOUBLE_BUFFER* b);
void DOUBLE_BUFFER_flipSilentlyRt(DOUBLE_BUFFER* b);
void DOUBLE_BUFFER_setFlipMode(DOUBLE_BUFFER* b, std::uint32_t mode);
std::uint32_t DOUBLE_BUFFER_openRead(DOUBLE_BUFFER* b, std::uint8_t** data);
void DOUBLE_BUFFER_closeRead(DOUBLE_BUFFER* b);
// Releases without waking the transmit thread; a waiting writer is woken.
void DOUBLE_BUFFER_closeReadSilentlyRt(DOUBLE_BUFFER* b);
int DOUBLE_BUFFER_waitWriteEvent(DOUBLE_BUFFER* b);
int DOUBLE_BUFFER_waitReadEvent(DOUBLE_BUFFER* b);
std::uint32_t DOUBLE_BUFFER_pendingForRead(DOUBLE_BUFFER* b);
void DOUBLE_BUFFER_printInfo(DOUBLE_BUFFER* b);
void DOUBLE_BUFFER_release(DOUBLE_BUFFER* b);
