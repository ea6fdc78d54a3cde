/*
 * Runs the front-panel link over two descriptors of one device. Kxhc_open opens them and settles
 * the panel kind, then the reader thread calls Kxhc_handle until it returns -1. Each step waits
 * for input, sorts replies to the instrument's own queries from panel commands, has commands
 * executed and writes the answers. Other threads send through Kxhc_writeAsync and collect replies
 * with Kxhc_takeReply, with the record's mutex keeping port selection, writes and the reply buffer
 * consistent.
 */
#include "comm/kxhc.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxstuff_time.h"
#include "device/device_config.h"
#include "scpi/scpi_link.h"

Kxhc kxhc;

namespace {

bool isOpen(const Kxhc* hc)
{
    return hc->readDescriptor.fd >= 0 && hc->writeDescriptor.fd >= 0;
}

// Caller holds the lock, so the descriptors cannot be closed between this check and the write that
// follows it.
bool connectedLocked(const Kxhc* hc)
{
    return isOpen(hc) && !hc->linkClosed.load();
}

// Caller holds the lock.
void closeDescriptors(Kxhc* hc)
{
    kx_chardev_close(&hc->readDescriptor);
    kx_chardev_close(&hc->writeDescriptor);
}

// The whole buffer or a real error: a short write goes on where it stopped.
bool writeAll(kx_chardev* dev, const char* bytes, int length)
{
    while (length > 0) {
        const ssize_t n = kx_chardev_write(dev, bytes, static_cast<std::size_t>(length), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing counts as a failure, or the loop would never end. Part of the
        // buffer may already be sent when this returns false.
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<int>(n);
    }
    return true;
}

// The AT91 panel answers "*IDN?" with its 13-byte identification. A panel that
// stays silent costs one attempt, not the start-up.
bool identifyAt91(Kxhc* hc)
{
    kx_chardev_ioctl(&hc->writeDescriptor, KXHC_IOCTL_AT91_MODE, 0);
    // Takes the lock itself, so this function must be called without it.
    if (Kxhc_writeAsync(hc, static_cast<int>(std::strlen(KXHC_IDN_QUERY)), KXHC_IDN_QUERY) != 0)
        return false;
    char reply[256] = {};
    int have = 0;
    // One deadline covers all pieces of the reply, so a panel sending byte by byte cannot stretch
    // the wait. The steady clock is unaffected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(KXHC_IDN_WAIT_MS);
    while (have < KXHC_IDN_REPLY_SIZE) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        const int w = kx_chardev_waitReadable(&hc->readDescriptor, static_cast<int>(left.count()));
        if (w < 0 && errno == EINTR)
            continue;
        if (w != KX_CHARDEV_READY)
            break;
        // The reply may come in pieces, each appended after the last; one byte of the buffer stays
        // unused.
        const int n = Kxhc_read(hc, static_cast<int>(sizeof reply) - 1 - have, reply + have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += n;
    }
    // Bytes after the first 13 are ignored.
    return have >= KXHC_IDN_REPLY_SIZE && std::memcmp(reply, KXHC_IDN_REPLY, KXHC_IDN_REPLY_SIZE) == 0;
}

}  // namespace

void Kxhc_init(Kxhc* hc)
{
    std::lock_guard<std::mutex> g(hc->lock);
    closeDescriptors(hc);
    hc->txPort = 0;
    hc->stmMode = 0;
    hc->displayDisabled = 0;
    hc->replyCount = 0;
    hc->linkClosed.store(false);
    hc->readFailures = 0;
}

int Kxhc_open(Kxhc* hc, const char* path, int extraAttempts)
{
    hc->stmMode = 0;
    // With 2 extra attempts the loop runs 3 times; a negative number allows no attempt at all and
    // gives -1.
    const int attempts = extraAttempts < 0 ? 0 : extraAttempts + 1;
    for (int attempt = 0; attempt < attempts; attempt++) {
        {
            // The lock is held for this block only, because identifyAt91 goes through
            // Kxhc_writeAsync, which takes the same mutex.
            std::lock_guard<std::mutex> g(hc->lock);
            kx_chardev_openAccess(&hc->writeDescriptor, path, O_WRONLY);
            kx_chardev_openAccess(&hc->readDescriptor, path, O_RDONLY);
            // Fresh descriptors: no transmit port selected on them yet.
            hc->txPort = 0;
            hc->linkClosed.store(false);
            hc->readFailures = 0;
        }
        // The STM panel is chosen by the configuration alone and is not queried, so it needs no
        // retry.
        if (device_config_usesFpStm()) {
            hc->stmMode = 1;
            printd("Kxhc_open(): STM panel\n");
            kx_chardev_ioctl(&hc->writeDescriptor, KXHC_IOCTL_STM_MODE, 0);
            return 0;
        }
        // With neither panel kind configured, another attempt could not help.
        if (!device_config_usesFpAt91()) {
            Kxhc_close(hc);
            return -1;
        }
        printd("Kxhc_open(): AT91 panel\n");
        if (identifyAt91(hc)) {
            kx_chardev_ioctl(&hc->writeDescriptor, KXHC_IOCTL_AT91_HC_MODE, 0);
            std::lock_guard<std::mutex> g(hc->lock);
            // The identification query selected port 1. Forgetting that makes the next write send
            // its port request again, now in the new mode.
            hc->txPort = 0;
            return 0;
        }
        // Closed before the next attempt opens the device anew; the pause is left out after the
        // last one.
        Kxhc_close(hc);
        if (attempt + 1 < attempts)
            kxstuff_delay_us(KXHC_RETRY_DELAY_US);
    }
    return -1;
}

int Kxhc_connected(Kxhc* hc)
{
    if (hc == nullptr)
        return 0;
    std::lock_guard<std::mutex> g(hc->lock);
    return connectedLocked(hc) ? 1 : 0;
}

void Kxhc_setTxPort(Kxhc* hc, std::uint8_t port)
{
    // The driver keeps the selected port, so a request is needed only on a change.
    if (port == hc->txPort)
        return;
    kx_chardev_ioctl(&hc->writeDescriptor, port == 1 ? KXHC_IOCTL_TX_PORT1 : KXHC_IOCTL_TX_PORT2, 0);
    hc->txPort = port;
}

int Kxhc_read(Kxhc* hc, int size, char* buffer)
{
    // Takes no lock, because Kxhc_handle calls this while holding it.
    if (!isOpen(hc) || size < 0)
        return -1;
    return static_cast<int>(kx_chardev_read(&hc->readDescriptor, buffer, static_cast<std::size_t>(size), 0));
}

int Kxhc_writeAsync(Kxhc* hc, int length, const char* bytes)
{
    if (hc == nullptr)
        return -1;
    std::lock_guard<std::mutex> g(hc->lock);
    if (!connectedLocked(hc))
        return -1;
    // Port choice and write share one lock hold, so an answer for port 2 cannot slip in between.
    Kxhc_setTxPort(hc, 1);
    if (writeAll(&hc->writeDescriptor, bytes, length))
        return 0;
    std::printf("Kxhc_writeAsync() error: write() failed (maybe no front panel installed?)\n");
    std::printf("Kxhc_writeAsync() error: write() failed, closing link\n");
    // From here on Kxhc_connected gives 0 and further writes are refused. The wake gets the reader
    // out of its unlimited wait, so it can see the flag.
    hc->linkClosed.store(true);
    kx_chardev_wake(&hc->readDescriptor);
    return -1;
}

int Kxhc_handle(Kxhc* hc, scpi_link* link)
{
    if (!isOpen(hc) || hc->linkClosed.load())
        return -1;
    for (;;) {
        // Waits without the lock, so updates can be written while the panel is silent.
        const int w = kx_chardev_waitReadable(&hc->readDescriptor, -1);
        // The flag is tested too, since input may become ready just as a write fails.
        if (w == KX_CHARDEV_WOKEN || hc->linkClosed.load())
            return -1;
        if (w < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        break;  // readable, or an error that the read will show
    }
    char* wp = nullptr;
    const int room = kxcommOpenCmd(link, &wp);
    if (room > 0) {
        std::unique_lock<std::mutex> g(hc->lock);
        const int n = Kxhc_read(hc, room, wp);
        // Saved at once, because the later calls may change errno.
        const int readError = errno;
        std::int32_t port = hc->txPort;
        // Asked under the same lock hold as the read, so the port belongs to the bytes just read.
        if (n > 0 && hc->stmMode != 0)
            kx_chardev_ioctlPtr(&hc->writeDescriptor, KXHC_IOCTL_GET_PORT, &port, sizeof port, sizeof port);
        if (n > 0 && hc->stmMode != 0 && port == 1) {
            // A reply to one of our own queries: kept for the query, not executed.
            if (hc->replyCount + n <= KXHC_REPLY_SIZE - 1) {
                std::memcpy(hc->replyBuffer + hc->replyCount, wp, static_cast<std::size_t>(n));
                hc->replyCount += n;
                printd("Kxhc_handle(): reply on port 1 (%d bytes)\n", n);
            } else {
                std::fprintf(stderr, "Kxhc_handle() error: master taskit buffer full\n");
            }
            hc->readFailures = 0;
            g.unlock();
            // The bytes were read into the command buffer; closing it with 0 keeps them from being
            // executed.
            kxcommCloseCmd(link, 0);
            return 0;
        }
        g.unlock();
        // Closes the buffer before any of the returns below, with a failed read counting as 0
        // bytes.
        kxcommCloseCmd(link, n > 0 ? (n > room ? room : n) : 0);
        if (n == 0)
            return -1;  // end of file: the panel device has gone
        if (n < 0) {
            // Interrupted or empty reads are not counted; the tenth real failure in a row ends the
            // link.
            if (readError != EINTR && readError != EAGAIN && ++hc->readFailures >= KXHC_READ_FAILURES_MAX)
                return -1;
            return 0;
        }
        hc->readFailures = 0;
    } else {
        // A full buffer: the executor makes room before anything is read.
        kxcommCloseCmd(link, 0);
    }
    int more = 0;
    do {
        scpi_link_doHandle(link);
        // The lock is free during execution, so a command that leads to Kxhc_writeAsync does not
        // block against this thread.
        scpi_link_waitHandled(link);
        char* rp = nullptr;
        const int count = kxcommPeekAns(link, &rp, nullptr);
        if (count > 0) {
            std::lock_guard<std::mutex> g(hc->lock);
            // The link may have failed while the command ran. The answer is then skipped but still
            // cleared below, so the loop can finish.
            if (connectedLocked(hc)) {
                Kxhc_setTxPort(hc, 2);
                writeAll(&hc->writeDescriptor, rp, count);  // an answer lost here is not detected
            }
        }
        kxcommClearAns(link, count, &more);
    } while (more != 0);
    return 0;
}

void Kxhc_close(Kxhc* hc)
{
    std::lock_guard<std::mutex> g(hc->lock);
    closeDescriptors(hc);
}

bool Kxhc_takeReply(Kxhc* hc, char* text, int size)
{
    std::lock_guard<std::mutex> g(hc->lock);
    const int n = hc->replyCount;
    // Only a newline as the last byte makes the reply complete; otherwise it stays in the buffer
    // for a later call.
    if (n < 1 || hc->replyBuffer[n - 1] != '\n' || size < 1)
        return false;
    // Leaves room for the terminator: 6 bytes with their newline and a size of 4 give 3
    // characters. The rest is lost, since the buffer is emptied.
    const int keep = n - 1 < size - 1 ? n - 1 : size - 1;
    std::memcpy(text, hc->replyBuffer, static_cast<std::size_t>(keep));
    text[keep] = '\0';
    hc->replyCount = 0;
    return true;
}

void Kxhc_clearReply(Kxhc* hc)
{
    std::lock_guard<std::mutex> g(hc->lock);
    // Also drops an unfinished reply, which would otherwise stand in front of the next one.
    hc->replyCount = 0;
}
