/*
 * Passes bytes from writers to a reader through two halves that swap roles. Writers fill one half
 * under writerLock, and a flip publishes its length and moves them to the other; the reader takes
 * halves in the same order without that lock and frees each by setting its length back to 0. A
 * nonzero readyLength therefore means the half is the reader's, zero that it is the writer's. An
 * open write keeps the lock until its close, so the two calls must pair up in one thread.
 */
#include "cont/double_buffer.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/kxdebug.h"
#include "scpi/scpi_link.h"

namespace {

// The counters only grow and their lowest bit picks the half: writeCounter 5 gives half 1, and the
// next flip makes it 6, half 0.
DOUBLE_BUFFER_HALF& writeHalf(DOUBLE_BUFFER* b) { return b->half[b->writeCounter.load() & 1u]; }
DOUBLE_BUFFER_HALF& readHalf(DOUBLE_BUFFER* b) { return b->half[b->readCounter.load() & 1u]; }

// The writer field counts only while writeOpen is set; after a close it still names the last
// writer.
bool heldBySelf(DOUBLE_BUFFER* b) { return b->writeOpen != 0 && pthread_equal(b->writer, pthread_self()) != 0; }

// Takes the writer lock unless this thread holds it for its open write; true
// when taken here (and to be released by the caller).
bool takeWriter(DOUBLE_BUFFER* b)
{
    if (heldBySelf(b))
        return false;
    pthread_mutex_lock(&b->writerLock);
    return true;
}

// Room the writer may use: none while the write half still waits for the reader.
std::uint32_t roomLocked(DOUBLE_BUFFER* b)
{
    DOUBLE_BUFFER_HALF& h = writeHalf(b);
    // Acquire pairs with the release store in releaseRead, so the reader is done with the bytes
    // before they are overwritten.
    if (h.readyLength.load(std::memory_order_acquire) != 0)
        return 0;
    return h.capacity - h.writeFill;
}

void flipLocked(DOUBLE_BUFFER* b, bool signal)
{
    if (heldBySelf(b))
        printd("DOUBLE_BUFFER_flip() warning: buffer is currently open for writing\n");
    DOUBLE_BUFFER_HALF& h = writeHalf(b);
    // An empty half is never published, since length 0 would look free to the reader and the two
    // counters would fall out of step.
    if (h.writeFill == 0)
        return;
    // Release makes the bytes visible before the length. The event comes last, so that a woken
    // reader finds the half ready.
    h.readyLength.store(h.writeFill, std::memory_order_release);
    h.writeFill = 0;
    b->writeCounter.fetch_add(1);
    if (signal)
        kx_event_signal(&b->writeEvent);
}

void openLocked(DOUBLE_BUFFER* b, std::uint8_t** position)
{
    b->writer = pthread_self();
    b->writeOpen = 1;
    DOUBLE_BUFFER_HALF& h = writeHalf(b);
    *position = h.data + h.writeFill;
}

// Waits for a release of a half; false when none came within ms.
bool waitRelease(kx_event* e, std::uint32_t ms)
{
    scpi_link_spinWhile(&e->signalled, 0, DOUBLE_BUFFER_SPIN_NS);
    // pthread_cond_timedwait takes an absolute time, by default on the realtime clock. One carry
    // is enough: with 1500 ms from 10 s 700,000,000 ns the sum is 11 s 1,200,000,000 ns, which
    // becomes 12 s 200,000,000 ns.
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += long(ms % 1000) * 1'000'000L;
    if (deadline.tv_nsec >= 1'000'000'000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1'000'000'000L;
    }
    pthread_mutex_lock(&e->mutex);
    int rc = 0;
    while (e->signalled == 0 && rc != ETIMEDOUT)
        rc = pthread_cond_timedwait(&e->cond, &e->mutex, &deadline);
    // The flag decides, not rc, so a release that arrives right at the deadline still counts. It
    // may also stem from an earlier release, so callers must check the room again.
    bool released = e->signalled != 0;
    e->signalled = 0;
    pthread_mutex_unlock(&e->mutex);
    return released;
}

void releaseRead(DOUBLE_BUFFER* b)
{
    DOUBLE_BUFFER_HALF& h = readHalf(b);
    if (h.readyLength.load(std::memory_order_acquire) == 0)
        return;
    h.readyLength.store(0, std::memory_order_release);
    b->readCounter.fetch_add(1);
    kx_event_signal(&b->readEvent);
}

}  // namespace

void DOUBLE_BUFFER_init(DOUBLE_BUFFER* b, std::uint32_t capacity, std::uint8_t* half0, std::uint8_t* half1)
{
    std::uint8_t* storage[2] = {half0, half1};
    for (int i = 0; i < 2; i++) {
        b->half[i].data = storage[i];
        b->half[i].capacity = capacity;
        b->half[i].readyLength.store(0);
        b->half[i].writeFill = 0;
    }
    b->readCounter.store(0);
    b->writeCounter.store(0);
    b->writeOpen = 0;
    b->flipMode.store(0);
    b->waitMs = DOUBLE_BUFFER_WAIT_MS;
    kx_event_init(&b->readEvent);
    kx_event_init(&b->writeEvent);
    pthread_mutex_init(&b->writerLock, nullptr);
}

// Returns with the lock held even when the room is 0, so closeWrite must follow in any case, with
// 0 if nothing was written.
std::uint32_t DOUBLE_BUFFER_openWrite(DOUBLE_BUFFER* b, std::uint8_t** position)
{
    if (heldBySelf(b))
        printd("DOUBLE_BUFFER_openWrite() warning: nested open write or concurrent access\n");
    else
        pthread_mutex_lock(&b->writerLock);
    openLocked(b, position);
    return roomLocked(b);
}

// On 0 the write is open and the lock held; on either error nothing is open and closeWrite must
// not be called. With capacity 100, 70 bytes filled and 50 needed, the room of 30 is too small:
// the 70 bytes are flipped to the reader, and the other half, if free, offers 100.
int DOUBLE_BUFFER_openWrite_blocking(DOUBLE_BUFFER* b, std::uint32_t needed, std::uint8_t** position)
{
    // Never satisfiable: refuse at once rather than wait for ever.
    if (needed > b->half[0].capacity)
        return DOUBLE_BUFFER_TOO_MUCH;
    std::uint32_t room = DOUBLE_BUFFER_openWrite(b, position);
    for (;;) {
        if (room >= needed)
            return 0;
        // Hand over the partly filled half, then look at the other one.
        b->writeOpen = 0;
        flipLocked(b, true);
        openLocked(b, position);
        room = roomLocked(b);
        if (room >= needed)
            return 0;
        // Wait for the reader holding nothing it or a flush needs.
        b->writeOpen = 0;
        pthread_mutex_unlock(&b->writerLock);
        if (!waitRelease(&b->readEvent, b->waitMs)) {
            std::printf("DOUBLE_BUFFER_openWrite_blocking() error: no half released for %u ms\n", b->waitMs);
            std::fflush(stdout);
            return DOUBLE_BUFFER_NO_READER;
        }
        // Another writer may have filled or flipped a half during the wait, so position and room
        // are taken afresh.
        pthread_mutex_lock(&b->writerLock);
        openLocked(b, position);
        room = roomLocked(b);
    }
}

void DOUBLE_BUFFER_closeWrite(DOUBLE_BUFFER* b, std::uint32_t n)
{
    bool own = heldBySelf(b);
    if (!own) {
        printd("DOUBLE_BUFFER_closeWrite() warning: nested close write or concurrent access\n");
        pthread_mutex_lock(&b->writerLock);
    }
    // A count beyond the room adds nothing to the fill, but the write is still closed and the lock
    // released.
    if (roomLocked(b) < n) {
        b->writeOpen = 0;
        printd("DOUBLE_BUFFER_closeWrite() warning: too many bytes written\n");
    } else {
        writeHalf(b).writeFill += n;
        b->writeOpen = 0;
        // In any other flip mode the bytes gather in the half until a flip is called or a blocking
        // open needs more room.
        if (b->flipMode.load() == 0)
            flipLocked(b, true);
    }
    pthread_mutex_unlock(&b->writerLock);
}

void DOUBLE_BUFFER_flip(DOUBLE_BUFFER* b)
{
    bool taken = takeWriter(b);
    flipLocked(b, true);
    if (taken)
        pthread_mutex_unlock(&b->writerLock);
}

// Publishes the half without signalling writeEvent, so a reader asleep on that event is not woken
// by it.
void DOUBLE_BUFFER_flipSilentlyRt(DOUBLE_BUFFER* b)
{
    bool taken = takeWriter(b);
    flipLocked(b, false);
    if (taken)
        pthread_mutex_unlock(&b->writerLock);
}

void DOUBLE_BUFFER_setFlipMode(DOUBLE_BUFFER* b, std::uint32_t mode)
{
    // The mode is stored before the flip, so bytes gathered so far go out now and later closes
    // flip by themselves.
    b->flipMode.store(mode);
    if (mode == 0)
        DOUBLE_BUFFER_flip(b);
}

// Length 0 means nothing is ready. Until closeRead, repeated calls give the same half, and the
// writer leaves its bytes alone.
std::uint32_t DOUBLE_BUFFER_openRead(DOUBLE_BUFFER* b, std::uint8_t** data)
{
    DOUBLE_BUFFER_HALF& h = readHalf(b);
    *data = h.data;
    return h.readyLength.load(std::memory_order_acquire);
}

void DOUBLE_BUFFER_closeRead(DOUBLE_BUFFER* b) { releaseRead(b); }

void DOUBLE_BUFFER_closeReadSilentlyRt(DOUBLE_BUFFER* b) { releaseRead(b); }

int DOUBLE_BUFFER_waitWriteEvent(DOUBLE_BUFFER* b)
{
    scpi_link_spinWhile(&b->writeEvent.signalled, 0, DOUBLE_BUFFER_SPIN_NS);
    kx_event_wait(&b->writeEvent);
    return 0;
}

int DOUBLE_BUFFER_waitReadEvent(DOUBLE_BUFFER* b)
{
    kx_event_wait(&b->readEvent);
    return 0;
}

// Counts published bytes only: halves of 100 and 40 give 140, while bytes written but not yet
// flipped are left out.
std::uint32_t DOUBLE_BUFFER_pendingForRead(DOUBLE_BUFFER* b)
{
    return b->half[0].readyLength.load() + b->half[1].readyLength.load();
}

void DOUBLE_BUFFER_printInfo(DOUBLE_BUFFER* b)
{
    std::printf("DOUBLE_BUFFER_printInfo(): writeBuffer %u, readBuffer %u, usage[0] %u, usage[1] %u\n",
                b->writeCounter.load(), b->readCounter.load(), b->half[0].readyLength.load(),
                b->half[1].readyLength.load());
}

// No thread may still be using or waiting on the buffer, as its lock and events go away. The
// storage of the halves stays with whoever passed it to init.
void DOUBLE_BUFFER_release(DOUBLE_BUFFER* b)
{
    b->readCounter.store(0);
    b->writeCounter.store(0);
    b->half[0].readyLength.store(0);
    b->half[1].readyLength.store(0);
    kx_event_release(&b->readEvent);
    kx_event_release(&b->writeEvent);
    pthread_mutex_destroy(&b->writerLock);
}
