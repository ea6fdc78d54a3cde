/*
 * Moves program messages from a USB-TMC character device into a link and the link's answers back
 * to the host. One kxusb_handle step reads once, straight into the link's command buffer, lets the
 * link execute what it holds, then writes the answer piece by piece. Failed reads are reported to
 * the KxDevLink record, whose last error also shows whether a write was cancelled.
 */
#include "comm/kxusb.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/kxdebug.h"
#include "device/device_config.h"
#include "device/device_global.h"
#include "scpi/scpi_link.h"

KxDevLink kxusb;

int kxusb_open(KxDevLink* rec, const char* path)
{
    rec->activity.store(0);
    rec->connected.store(0);
    rec->failures = 0;
    if (kx_chardev_open(&rec->device, path) < 0) {
        std::printf("kxusb_open() error: could not open the USBTMC character device\n");
        return -1;
    }
    if (fallbackEnabled) {
        const char* sn = device_config_getSN();
        printd("kxusb_open(): fallback serial number %s\n", sn);
        char text[DEVICE_CONFIG_SN_SIZE];
        std::snprintf(text, sizeof text, "%s", sn);
        // The length counts the closing zero: a serial number of 8 characters is passed as 9
        // bytes.
        kx_chardev_ioctlPtr(&rec->device, KXUSB_IOCTL_SET_SN, text, std::strlen(text) + 1, 0);
    }
    kxusb_flush(rec);
    return 0;
}

void kxusb_flush(KxDevLink* rec)
{
    char piece[KXUSB_FLUSH_PIECE];
    // Non-blocking mode lets the loop end once the driver is empty. Blocking mode must come back
    // afterwards, or the read in kxusb_handle would no longer wait for the host.
    kx_chardev_setNonBlocking(&rec->device, true);
    while (kx_chardev_read(&rec->device, piece, sizeof piece, 0) > 0) {
    }
    kx_chardev_setNonBlocking(&rec->device, false);
}

int kxusb_write(KxDevLink* rec, scpi_link* link)
{
    return kxdevlink_writeAnswer(rec, link, KXUSB_WRITE_MORE, nullptr);
}

int kxusb_handle(KxDevLink* rec, scpi_link* link)
{
    char* wp = nullptr;
    const int room = kxcommOpenCmd(link, &wp);
    ssize_t n = 0;
    int error = 0;
    if (room > 0) {
        n = kx_chardev_read(&rec->device, wp, static_cast<std::size_t>(room), 0);
        // errno is saved at once because the calls below may overwrite it.
        if (n < 0)
            error = errno;
        else if (n > room)
            n = room;  // never more than the room we offered
    }
    // Pairs with kxcommOpenCmd on every path, with length 0 after a failed read.
    kxcommCloseCmd(link, n > 0 ? static_cast<int>(n) : 0);
    if (n > 0) {
        kxdevlink_succeeded(rec);
        kxusb_check_connection(rec, link, 1);
    } else if (n == 0 && room > 0) {
        kxdevlink_failed(rec, 0);  // a driver that keeps returning nothing must not make us spin
    }
    if (n < 0) {
        if (error == EFAULT) {
            printd("kxusb_handle(): the driver halted\n");
            errno = error;
            return -1;
        }
        if (error == ECANCELED) {
            printd("kxusb_handle(): device clear\n");
            kxcommClear(link);
        }
        kxdevlink_failed(rec, error);
    }
    int result = 0;
    do {
        scpi_link_doHandle(link);
        scpi_link_waitHandled(link);
        result = kxusb_write(rec, link);
    } while (result > 0);
    // A device clear can also interrupt the write, and the link is then emptied as after a
    // cancelled read.
    if (result < 0 && rec->lastError == ECANCELED) {
        printd("kxusb_handle(): device clear\n");
        kxcommClear(link);
    }
    return 0;
}

void kxusb_check_connection(KxDevLink* rec, scpi_link*, int data)
{
    kxdevlink_checkConnection(rec, data, KXEV_CONNECT_USB, KXEV_DISCONNECT_USB);
}

int kxusb_read(KxDevLink* rec, int size, char* buffer)
{
    if (!kx_chardev_isOpen(&rec->device) || size < 0)
        return -1;
    return static_cast<int>(kx_chardev_read(&rec->device, buffer, static_cast<std::size_t>(size), 0));
}

void kxusb_close(KxDevLink* rec)
{
    kx_chardev_close(&rec->device);
}
