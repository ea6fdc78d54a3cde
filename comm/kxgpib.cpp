/*
 * Moves GPIB traffic between the driver and the SCPI link, one reader step per kxgpib_handle call.
 * A step opens the command buffer, reads into it, decodes the flag bits of the result and closes
 * the buffer with the byte count. It then reports a trigger, notes host activity, and alternates
 * execution and answer writing until no more answer follows. gpibState is updated along the way,
 * so its value shows where the thread stands.
 */
#include "comm/kxgpib.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/kxdebug.h"
#include "core/kxstuff_time.h"
#include "scpi/scpi_link.h"

KxDevLink kxgpib;
std::atomic<std::int32_t> gpibState{0};
std::atomic<std::int32_t> getRecv{0};
std::atomic<std::int32_t> ackGetIoctl{0};

int kxgpib_open(KxDevLink* rec, const char* path)
{
    // The record is reset before the open, so a reopened link starts disconnected and with no
    // failures counted.
    rec->connected.store(0);
    rec->activity.store(0);
    rec->failures = 0;
    if (kx_chardev_open(&rec->device, path) < 0) {
        printd("kxgpib_open(): cannot open %s\n", path);
        return -1;
    }
    return 0;
}

int kxgpib_write(KxDevLink* rec, scpi_link* link)
{
    // The more flag is 0, so the driver is not told that another part of the answer follows.
    return kxdevlink_writeAnswer(rec, link, 0, [](bool done) {
        gpibState = done ? KXGPIB_STATE_WRITTEN : KXGPIB_STATE_IN_WRITE;
    });
}

namespace {

void fetchSignals(KxDevLink* rec)
{
    printd("kxgpib_handle(): driver signal at %llu ms\n", static_cast<unsigned long long>(kx_abstime_ms()));
    for (int i = 0; i < KXGPIB_MAX_SIGNALS_PER_READ; ++i) {
        std::uint8_t pair[2] = {0, 0};
        if (kx_chardev_ioctlPtr(&rec->device, KXGPIB_IOCTL_SIGNAL, pair, sizeof pair, sizeof pair) < 0)
            return;
        // A pair of zeros means that no signal is left.
        if (pair[0] == 0 && pair[1] == 0)
            return;
        printd("kxgpib_handle(): unhandled signal source 0x%02x mask 0x%02x\n", pair[0], pair[1]);
    }
}

}  // namespace

int kxgpib_handle(KxDevLink* rec, scpi_link* link)
{
    gpibState = KXGPIB_STATE_ASK_ROOM;
    char* wp = nullptr;
    const int room = kxcommOpenCmd(link, &wp);
    gpibState = KXGPIB_STATE_ROOM;
    bool trigger = false;
    int count = 0;
    if (room <= 0) {
        // An END-terminated message the executor has not taken yet, or a full buffer.
        printd("kxgpib_handle(): no room in the command buffer\n");
        // The step still goes on to the executor below, which is what can free the buffer.
        usleep(KXGPIB_NO_ROOM_PAUSE_US);
        kxcommCloseCmd(link, 0);
    } else {
        gpibState = KXGPIB_STATE_IN_READ;
        const ssize_t n = kx_chardev_read(&rec->device, wp, static_cast<std::size_t>(room), KXGPIB_READ_INDICATIONS);
        // Taken at once, because the calls below may change errno.
        const int error = n < 0 ? errno : 0;
        if (n < 0) {
            // Each kxcommOpenCmd is paired with a kxcommCloseCmd, here with no bytes.
            kxcommCloseCmd(link, 0);
            if (error == EFAULT) {
                printd("kxgpib_handle(): the driver halted\n");
                kxdevlink_failed(rec, error);
                // Restores errno for the caller after the logging and the possible pause.
                errno = error;
                return -1;
            }
            if (error == ECANCELED) {
                printd("kxgpib_handle(): device clear\n");
                kxcommClear(link);
            }
            kxdevlink_failed(rec, error);
        } else {
            // The count shares the word with the flags: 0x60000005 means END and trigger with 5
            // bytes, giving state 4 + 1 + 2 = 7, then 15 once decoded.
            const auto result = static_cast<std::uint32_t>(n);
            const bool end = (result & KXGPIB_RESULT_END) != 0;
            trigger = (result & KXGPIB_RESULT_GET) != 0;
            const bool signal = (result & KXGPIB_RESULT_SIGNAL) != 0;
            gpibState = KXGPIB_STATE_READ + (end ? 1 : 0) + (trigger ? 2 : 0) + (signal ? 4 : 0);
            count = static_cast<int>(result & ~KXGPIB_READ_INDICATIONS);
            if (count > room)
                count = room;  // never more than the room we offered
            if (trigger)
                ++getRecv;
            if (signal)
                fetchSignals(rec);
            gpibState = gpibState + 8;
            // The end is marked while the command buffer is still open, before its bytes are
            // handed over.
            if (end)
                kxcommEndCmd(link, count);
            kxcommCloseCmd(link, count);
            gpibState = KXGPIB_STATE_HANDED;
            // A driver that keeps returning nothing must not make us spin.
            if (count > 0 || trigger || signal || end)
                kxdevlink_succeeded(rec);
            else
                kxdevlink_failed(rec, 0);
        }
    }
    if (trigger) {
        gpibState = KXGPIB_STATE_POST_GET;
        // Comes after the bytes of the same read were handed over, and before the driver gets its
        // acknowledgement.
        kxcommEvent(link, KXEV_GET);
        kxgpib_sendAckGet(rec);
        gpibState = KXGPIB_STATE_ACK_SENT;
    }
    // END or a driver signal alone does not count as host activity.
    if (trigger || count > 0)
        kxgpib_check_connection(rec, link, 1);
    int result = 0;
    do {
        gpibState = KXGPIB_STATE_EXECUTE;
        scpi_link_doHandle(link);
        scpi_link_waitHandled(link);
        gpibState = KXGPIB_STATE_ANSWER;
        // A positive result means more of the answer follows, so the executor runs again; 0 or a
        // failed write ends the loop.
        result = kxgpib_write(rec, link);
    } while (result > 0);
    // lastError belongs to this write, since a negative result has just passed through
    // kxdevlink_failed. The thread carries on after it.
    if (result < 0 && rec->lastError == ECANCELED) {
        printd("kxgpib_handle(): device clear\n");
        kxcommClear(link);
    }
    return 0;
}

void kxgpib_check_connection(KxDevLink* rec, scpi_link*, int data)
{
    kxdevlink_checkConnection(rec, data, KXEV_CONNECT_GPIB, KXEV_DISCONNECT_GPIB);
}

void kxgpib_sendAckGet(KxDevLink* rec)
{
    kx_chardev_ioctl(&rec->device, KXGPIB_IOCTL_ACK_GET, 0);
    // Counts the request whatever the driver returned.
    ++ackGetIoctl;
}

void kxgpib_sendStb(KxDevLink* rec, std::uint8_t stb)
{
    kx_chardev_ioctl(&rec->device, KXGPIB_IOCTL_STB, stb);
}

int kxgpib_read(KxDevLink* rec, int size, char* buffer)
{
    // A negative size would turn into a huge length in the cast below.
    if (!kx_chardev_isOpen(&rec->device) || size < 0)
        return -1;
    return static_cast<int>(kx_chardev_read(&rec->device, buffer, static_cast<std::size_t>(size), 0));
}

void kxgpib_close(KxDevLink* rec)
{
    kx_chardev_close(&rec->device);
}
