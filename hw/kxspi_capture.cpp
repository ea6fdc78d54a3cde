// The I/O block: synchronous writes and sequencer commands collected into one
// 16 KB batch for the module. Appends and flushes are serialised by one lock
// (the executor and the sweep and chirp tasks append).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/kxdebug.h"
#include "hw/kxspi.h"
#include "hw/kxspi_internal.h"
#include "platform/kx_generic_io.h"

// Queues entries back to back in one static block and hands the whole block to the module in a
// single request. An append goes out at once when no capture is open or a break is in force;
// otherwise it waits for the outermost stop, a break or a full block. Two depth counters make that
// choice, and they share one lock with the block and its write position. A refused flush keeps the
// queued entries for the next one, while a failed request discards them and sets the dropped
// latch.
std::uint8_t kxspi_captureBuffer[KXSPI_CAPTURE_BUFFER_SIZE];

namespace {

enum { SLOT_BEFORE, SLOT_AFTER, SLOT_REPLACE, SLOT_COMMAND };

// Recursive because an append can flush, and append again, while already holding it. A flush takes
// the bus lock inside this one.
std::recursive_mutex blockMutex;
alignas(4) std::uint8_t io_block_buffer[IO_BLOCK_SIZE];
std::size_t io_block_buffer_use = 0;  // the write position is buffer + use
// Counts nested starts; only the stop that brings it back to 0 flushes.
std::uint32_t kxspiCaptureDepth = 0;
std::uint32_t kxspiCaptureBreakDepth = 0;
std::uint32_t io_block_insert[4] = {KX_IO_ADDR_EMPTY, KX_IO_ADDR_EMPTY, KX_IO_ADDR_EMPTY, KX_IO_ADDR_EMPTY};
std::atomic<int> droppedLatch{0};

void emptyBlock() { io_block_buffer_use = 0; }

}  // namespace

std::uint8_t* io_block_getData(io_block_entry* entry) { return reinterpret_cast<std::uint8_t*>(entry) + sizeof *entry; }

int kxspi_takeDroppedLatch(void)
{
    // Asked after every unit and nearly always clear: a plain read spares the
    // locked exchange. A latch set meanwhile is taken by the next unit.
    return droppedLatch.load(std::memory_order_relaxed) == 0 ? 0 : droppedLatch.exchange(0);
}

void kxspi_initCapture(void)
{
    std::lock_guard<std::recursive_mutex> l(blockMutex);
    emptyBlock();
    for (std::uint32_t& slot : io_block_insert)
        slot = KX_IO_ADDR_EMPTY;
    printd("kxspi_initCapture()\n");
}

int kxspi_sendCaptureImmediately(void)
{
    if (option_fs.load())
        return 0;
    std::lock_guard<std::recursive_mutex> l(blockMutex);
    // Both refusals return before the block is emptied, so the entries stay queued in order for a
    // later flush.
    if (kxspi_sweepOwnsBus()) {
        printd("kxspi_sendCapture() warning: SPI is locked!\n");
        return -1;
    }
    int taken;
    if (!kxspiEnterThreadLock(&taken)) {
        printd("kxspi_sendCapture() warning: SPI mutex is locked by another thread\n");
        kxspi_setMutexLockFailed();
        return -1;
    }
    int rc = 0;
    if (kxkono.load() < 0) {
        std::puts("kxspi_sendCapture() error: no kernel module file");
        std::fflush(stdout);
        // Nothing will ever take these: do not let them pile up.
        rc = -1;
    } else if (io_block_buffer_use > 0) {
        // The record points into the live block, so the block lock must stay held until the
        // request returns.
        kx_gio_block record{io_block_buffer, static_cast<std::uint32_t>(io_block_buffer_use)};
        rc = kxspi_requestTwice(
            kx_gio_request(0x33), &record,
            "kxspi_sendCapture() error: Data could not be transferred from/to kernel space, retrying...", true);
        if (rc != 0) {
            std::fprintf(stderr, "kxspi_sendCapture() error: I/O block of %zu bytes dropped\n", io_block_buffer_use);
            droppedLatch.store(1);
        }
    }
    // Reached after success and failure alike: a block that failed twice is not offered again.
    emptyBlock();
    kxspiExitThreadLock(taken);
    return rc;
}

void kxspi_sendCapture(void)
{
    // Inside an unbroken capture this does nothing, which is what holds a setting back until it is
    // complete.
    std::lock_guard<std::recursive_mutex> l(blockMutex);
    if (kxspiCaptureDepth == 0 || kxspiCaptureBreakDepth > 0)
        kxspi_sendCaptureImmediately();
}

int kxspi_doCapture(std::uint32_t address, std::uint32_t n, std::uint32_t value, const void* data)
{
    if (option_fs.load())
        return 0;
    std::lock_guard<std::recursive_mutex> l(blockMutex);
    if (address == io_block_insert[SLOT_REPLACE]) {
        address = io_block_insert[SLOT_COMMAND];
        n = 0;
        value = 0;
        data = nullptr;
        io_block_insert[SLOT_REPLACE] = KX_IO_ADDR_EMPTY;
    }
    if (address == io_block_insert[SLOT_BEFORE]) {
        io_block_insert[SLOT_BEFORE] = KX_IO_ADDR_EMPTY;
        kxspi_doCapture(io_block_insert[SLOT_COMMAND], 0, 0, nullptr);
    }
    // Header plus data, rounded up to a multiple of 4 so that the next header stays aligned: n = 0
    // takes 12 bytes, n = 5 takes 20. The largest n that fits an empty block is 16372.
    std::size_t size = (std::size_t(n) + 15) & ~std::size_t(3);
    // Flushing first keeps the order, as older entries leave before this one is stored or sent
    // unbuffered.
    if (IO_BLOCK_SIZE - io_block_buffer_use < size)
        kxspi_sendCaptureImmediately();
    if (size > IO_BLOCK_SIZE) {
        printd("kxspi_doCapture(): data size exceeds IO block buffer size -> unbuffered\n");
        kxspi_sendImmediately(address, n, value, data);
        return 1;
    }
    // Tested again because the flush may have been refused, leaving the write position where it
    // was.
    if (IO_BLOCK_SIZE - io_block_buffer_use < size) {
        // The flush was refused and the block is still full: keep what is queued.
        std::fprintf(stderr, "kxspi_doCapture() error: I/O block full, entry for %u dropped\n", address);
        droppedLatch.store(1);
        return -1;
    }
    io_block_entry head{address, n, value};
    std::uint8_t* at = io_block_buffer + io_block_buffer_use;
    std::memcpy(at, &head, sizeof head);
    if (n > 0 && data != nullptr)
        std::memcpy(at + sizeof head, data, n);
    else if (n > 0)
        std::memset(at + sizeof head, 0, n);
    io_block_buffer_use += size;
    if (address == io_block_insert[SLOT_AFTER]) {
        io_block_insert[SLOT_AFTER] = KX_IO_ADDR_EMPTY;
        kxspi_doCapture(io_block_insert[SLOT_COMMAND], 0, 0, nullptr);
    }
    // With no capture holding it back the entry leaves now; if that flush is refused it stays
    // queued and the result is still 1.
    if (kxspiCaptureDepth == 0 || kxspiCaptureBreakDepth > 0)
        kxspi_sendCapture();
    return 1;
}

int kxspi_startCapture(void*, std::size_t)
{
    std::lock_guard<std::recursive_mutex> l(blockMutex);
    // Both arguments are ignored. A start during a break is not counted, so its stop must not
    // count either.
    if (kxspiCaptureBreakDepth == 0)
        kxspiCaptureDepth++;
    return 0;
}

int kxspi_stopCapture(void)
{
    std::lock_guard<std::recursive_mutex> l(blockMutex);
    // In a break, a stop with depth 0 is accepted silently, as it may pair with an uncounted
    // start; with a capture open it is refused and the depth stays.
    if (kxspiCaptureBreakDepth > 0) {
        if (kxspiCaptureDepth == 0)
            return 0;
        printd("kxspi_stopCapture() error: can't stop capture while in break mode\n");
        return -200;
    }
    if (kxspiCaptureDepth == 0) {
        printd("kxspi_stopCapture() error: stop exceeds start\n");
        return -200;
    }
    if (--kxspiCaptureDepth == 0)
        kxspi_sendCapture();
    return 0;
}

int kxspi_breakCapture(void)
{
    std::lock_guard<std::recursive_mutex> l(blockMutex);
    if (kxspiCaptureBreakDepth > 0) {
        kxspiCaptureBreakDepth++;
        return 0;
    }
    kxspiCaptureBreakDepth = 1;
    // Only the outermost break flushes, so what was captured before it reaches the module ahead of
    // the single writes that follow.
    if (kxspiCaptureDepth > 0)
        kxspi_sendCaptureImmediately();
    return 0;
}

int kxspi_resumeCapture(void)
{
    std::lock_guard<std::recursive_mutex> l(blockMutex);
    if (kxspiCaptureBreakDepth == 0) {
        printd("kxspi_resumeCapture() error: resume exceeds break\n");
        return -200;
    }
    // Nothing is flushed here. If the depth is still above 0, buffering picks up again once the
    // last break is resumed.
    kxspiCaptureBreakDepth--;
    return 0;
}

int kxspi_isCaptureActive(void)
{
    std::lock_guard<std::recursive_mutex> l(blockMutex);
    return kxspiCaptureDepth > 0 && kxspiCaptureBreakDepth == 0;
}

// A constant, independent of how much is queued.
int kxspi_getCaptureSize(void) { return 12; }
