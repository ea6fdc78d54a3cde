// Character devices of the interface drivers (/dev/usbtmc, /dev/gpib, /dev/kxhc):
// read and write with the driver's flag bits in the length, the driver's requests,
// and a wait until the device is readable that another thread can end.
//
// On a unit the calls go straight to the driver: the flag bits are OR-ed into the
// length given to read() and write(), exactly as the driver expects them, and the
// driver's result (which may carry flag bits too) comes back unchanged.
//
// Under a scratch root (KX_ROOT) a device path that names a Unix socket is a
// simulated driver: the open is one connection that lasts until the close, and
// each call is one request on a connection of its own (the layout below), so
// calls of several threads (a blocked read and a status-byte request) run side
// by side as they do on a driver. Tests provide the simulation.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct kx_chardev {
    int fd = -1;               // -1 when not open
    int access = 0;            // O_RDONLY, O_WRONLY or O_RDWR, as opened
    int wakeFd = -1;           // ends waits for readability (kx_chardev_wake)
    bool simulated = false;    // fd is the session socket of a simulated driver
    bool nonBlocking = false;  // simulated: reads do not wait
    std::string simPath;       // simulated: socket of the driver
};

// Opens the system path (resolved through kx_path) for reading and writing.
// 0, or -1 with errno.
int kx_chardev_open(kx_chardev* dev, const char* systemPath);
// The same with the access mode given: O_RDONLY, O_WRONLY or O_RDWR. A read on a
// write-only device, or a write on a read-only one, fails with EBADF.
int kx_chardev_openAccess(kx_chardev* dev, const char* systemPath, int access);
void kx_chardev_close(kx_chardev* dev);
bool kx_chardev_isOpen(const kx_chardev* dev);

// Waits until a read would not block: KX_CHARDEV_READY, KX_CHARDEV_TIMEOUT after
// timeoutMs (negative: no limit), KX_CHARDEV_WOKEN once kx_chardev_wake was
// called, or -1 with errno. EINTR is not retried here.
enum : int { KX_CHARDEV_TIMEOUT = 0, KX_CHARDEV_READY = 1, KX_CHARDEV_WOKEN = 2 };
int kx_chardev_waitReadable(kx_chardev* dev, int timeoutMs);
// Ends the present wait and every later one until the device is closed. Safe from
// any thread while the device stays open.
void kx_chardev_wake(kx_chardev* dev);

// read()/write() with length count | flags. The driver's result: -1 with errno,
// else its count with the flag bits the driver sets.
ssize_t kx_chardev_read(kx_chardev* dev, void* buffer, std::size_t count, std::uint32_t flags);
ssize_t kx_chardev_write(kx_chardev* dev, const void* buffer, std::size_t count, std::uint32_t flags);

// A driver request whose argument is a value.
int kx_chardev_ioctl(kx_chardev* dev, unsigned long request, unsigned long value);
// A driver request whose argument is the address of a record: inSize bytes of it
// go to the driver, outSize bytes come back into it.
int kx_chardev_ioctlPtr(kx_chardev* dev, unsigned long request, void* record, std::size_t inSize,
                        std::size_t outSize);

// Switches non-blocking reads on or off (fcntl on a unit).
int kx_chardev_setNonBlocking(kx_chardev* dev, bool on);

// ---------------------------------------------------------------- simulation wire layout

enum : std::uint32_t {
    KX_CHARDEV_SIM_READ = 1,
    KX_CHARDEV_SIM_WRITE = 2,
    KX_CHARDEV_SIM_IOCTL = 3,         // argument by value
    KX_CHARDEV_SIM_IOCTL_PTR = 4,     // argument record: inSize bytes follow, outSize come back
    KX_CHARDEV_SIM_WAIT = 5,          // replies (result 1) once a read would not block; the
                                      // caller may give up and close the connection first
};

// Request, followed by `payload` bytes (write data, request record).
struct kx_chardev_simRequest {
    std::uint32_t op;
    std::uint32_t flags;        // read and write: the flag bits of the length
    std::uint64_t count;        // read and write: the byte count without flags
    std::uint64_t request;      // ioctl request number
    std::uint64_t value;        // ioctl value
    std::uint32_t nonBlocking;  // read: 1 when the caller must not wait
    std::uint32_t outSize;      // ioctl record bytes wanted back
    std::uint32_t payload;
    std::uint32_t access;       // the device's open mode (O_RDONLY 0, O_WRONLY 1, O_RDWR 2)
};

// Reply, followed by `payload` bytes (read data, request record).
struct kx_chardev_simReply {
    std::int64_t result;  // the driver's result (-1 on failure)
    std::int32_t error;   // errno when result is -1
    std::uint32_t payload;
};
