/*
 * Gives callers one set of device calls that end either in system calls on a real character device
 * or in messages to a simulated driver behind a Unix socket. The choice is made once, at open, and
 * kept in the device record. A simulated call opens a new connection, sends a request, takes the
 * reply and closes again, while the connection made at open just stays up as the session. Both
 * ways report failure as -1 with errno. An event descriptor beside the device lets another thread
 * end a wait.
 */
#include "platform/kx_chardev.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/kx_path.h"
#include "platform/kx_sockio.h"

namespace {

// Succeeds only with all n bytes. An interrupted recv is repeated, while an error or a peer that
// closes early gives false, possibly with part of the data already stored.
bool receiveAll(int fd, void* data, std::size_t n)
{
    char* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// A connection to the simulated driver's socket: -1 with errno when it is not there.
int openSimulation(const std::string& hostPath);

// Request and reply on one connection. The reply's payload goes to out (at most
// outRoom bytes; any excess is read and dropped).
bool exchange(int fd, const kx_chardev_simRequest& request, const void* payload, void* out,
              std::size_t outRoom, kx_chardev_simReply* reply)
{
    // The payload is sent only when its length is above 0, so calls without one may pass a null
    // pointer.
    if (!kx_sendAll(fd, &request, sizeof request) || (request.payload > 0 && !kx_sendAll(fd, payload, request.payload)) ||
        !receiveAll(fd, reply, sizeof *reply))
        return false;
    std::size_t left = reply->payload;
    // A reply of 1000 bytes with room for 300 stores 300 and drops 700 in reads of 256, 256 and
    // 188. A shorter reply leaves the rest of out untouched.
    const std::size_t keep = std::min<std::size_t>(left, outRoom);
    if (keep > 0 && !receiveAll(fd, out, keep))
        return false;
    left -= keep;
    char sink[256];
    while (left > 0) {
        const std::size_t k = std::min(left, sizeof sink);
        if (!receiveAll(fd, sink, k))
            return false;
        left -= k;
    }
    return true;
}

// One call to the simulated driver. A simulation that has gone reads as an I/O
// error of the driver.
ssize_t simCall(kx_chardev* dev, const kx_chardev_simRequest& request, const void* payload, void* out,
                std::size_t outRoom)
{
    // Only simPath is used here, not the session descriptor, so calls running at the same time
    // never mix their bytes on one stream.
    const int fd = openSimulation(dev->simPath);
    if (fd < 0) {
        errno = EIO;
        return -1;
    }
    kx_chardev_simReply reply{};
    const bool ok = exchange(fd, request, payload, out, outRoom, &reply);
    ::close(fd);
    if (!ok) {
        errno = EIO;
        return -1;
    }
    // The payload has already been copied to out by now, even when the driver reports a failure.
    if (reply.result < 0) {
        errno = reply.error;
        return -1;
    }
    return static_cast<ssize_t>(reply.result);
}

int openSimulation(const std::string& hostPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminator, which the copy below includes, so a path exactly as
    // long as sun_path is refused.
    if (hostPath.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, hostPath.c_str(), hostPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        // close may change errno, so the reason for the failed connect is saved across it.
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Calls on a device that is not open fail as the system call would on a bad fd.
bool notOpen(const kx_chardev* dev)
{
    if (dev->fd >= 0)
        return false;
    errno = EBADF;
    return true;
}

// A simulated device keeps to its open mode as the kernel does.
bool wrongAccess(const kx_chardev* dev, int forbidden)
{
    // forbidden is the one mode that rules the call out: O_WRONLY for a read, O_RDONLY for a
    // write. On a real device the kernel makes this check.
    if (!dev->simulated || dev->access != forbidden)
        return false;
    errno = EBADF;
    return true;
}

kx_chardev_simRequest newRequest(const kx_chardev* dev, std::uint32_t op)
{
    // All fields start at zero, so a caller sets only those its operation uses, and a payload of 0
    // means that no bytes follow.
    kx_chardev_simRequest r{};
    r.op = op;
    r.access = static_cast<std::uint32_t>(dev->access);
    return r;
}

// Polls the descriptor (readable) and the wake descriptor.
int pollReadable(int fd, int wakeFd, int timeoutMs)
{
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int n = ::poll(p, wakeFd >= 0 ? 2 : 1, timeoutMs);
    if (n < 0)
        return -1;
    if (n == 0)
        return KX_CHARDEV_TIMEOUT;
    // The wake is tested first and wins when the device is readable too. Any other event,
    // including a hang-up or error on fd, counts as ready, so the following read reports it.
    if (wakeFd >= 0 && (p[1].revents & POLLIN) != 0)
        return KX_CHARDEV_WOKEN;
    return KX_CHARDEV_READY;
}

}  // namespace

int kx_chardev_open(kx_chardev* dev, const char* systemPath)
{
    return kx_chardev_openAccess(dev, systemPath, O_RDWR);
}

int kx_chardev_openAccess(kx_chardev* dev, const char* systemPath, int access)
{
    // The old descriptors are overwritten without being closed, so an open device must be closed
    // before it is opened again. A failed open leaves fd at -1.
    dev->fd = -1;
    dev->wakeFd = -1;
    // Only the access mode is kept; other open flags in the argument are dropped.
    dev->access = access & O_ACCMODE;
    dev->simulated = false;
    dev->nonBlocking = false;
    const std::string path = kx_path(systemPath);
    struct stat st {};
    // The socket test applies only under a scratch root. Any other path goes to open, which also
    // sets errno for a missing one.
    if (kx_isScratch() && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        dev->fd = openSimulation(path);
        dev->simulated = dev->fd >= 0;
        if (dev->simulated)
            dev->simPath = path;
    } else {
        dev->fd = ::open(path.c_str(), dev->access | O_CLOEXEC);
    }
    if (dev->fd < 0)
        return -1;
    // Without an event descriptor the open still succeeds; waits then watch the device alone and
    // kx_chardev_wake does nothing.
    dev->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return 0;
}

void kx_chardev_close(kx_chardev* dev)
{
    if (dev->fd >= 0)
        ::close(dev->fd);
    if (dev->wakeFd >= 0)
        ::close(dev->wakeFd);
    // With both descriptors back at -1, a second close does nothing and later calls fail with
    // EBADF.
    dev->fd = -1;
    dev->wakeFd = -1;
    dev->simulated = false;
}

int kx_chardev_waitReadable(kx_chardev* dev, int timeoutMs)
{
    if (notOpen(dev))
        return -1;
    if (!dev->simulated)
        return pollReadable(dev->fd, dev->wakeFd, timeoutMs);
    const int fd = openSimulation(dev->simPath);
    if (fd < 0) {
        errno = EIO;
        return -1;
    }
    const kx_chardev_simRequest request = newRequest(dev, KX_CHARDEV_SIM_WAIT);
    int result = -1;
    if (!kx_sendAll(fd, &request, sizeof request)) {
        errno = EIO;
    } else {
        // The simulation answers only once a read would not block, so a readable connection here
        // stands for a readable device. On a time-out or a wake no reply is read.
        result = pollReadable(fd, dev->wakeFd, timeoutMs);
        kx_chardev_simReply reply{};
        if (result == KX_CHARDEV_READY && !receiveAll(fd, &reply, sizeof reply)) {
            errno = EIO;
            result = -1;
        } else if (result == KX_CHARDEV_READY && reply.result < 0) {
            errno = reply.error;
            result = -1;
        }
    }
    // Closing the connection tells the simulation that nobody waits any more.
    ::close(fd);
    return result;
}

void kx_chardev_wake(kx_chardev* dev)
{
    if (dev->wakeFd < 0)
        return;
    const std::uint64_t one = 1;
    // The counter is never read back, so the descriptor stays readable and later waits end too.
    // The result can be ignored: a write refused because the counter is full finds it readable
    // already.
    ssize_t ignored = ::write(dev->wakeFd, &one, sizeof one);
    (void)ignored;
}

bool kx_chardev_isOpen(const kx_chardev* dev)
{
    return dev->fd >= 0;
}

ssize_t kx_chardev_read(kx_chardev* dev, void* buffer, std::size_t count, std::uint32_t flags)
{
    if (notOpen(dev) || wrongAccess(dev, O_WRONLY))
        return -1;
    // The flag bits must lie outside those used by count, or the OR loses them: count 5 with flag
    // 1 is still 5. The simulated request carries the two separately.
    if (!dev->simulated)
        return ::read(dev->fd, buffer, count | flags);
    kx_chardev_simRequest request = newRequest(dev, KX_CHARDEV_SIM_READ);
    request.flags = flags;
    request.count = count;
    request.nonBlocking = dev->nonBlocking ? 1 : 0;
    return simCall(dev, request, nullptr, buffer, count);
}

ssize_t kx_chardev_write(kx_chardev* dev, const void* buffer, std::size_t count, std::uint32_t flags)
{
    if (notOpen(dev) || wrongAccess(dev, O_RDONLY))
        return -1;
    if (!dev->simulated)
        return ::write(dev->fd, buffer, count | flags);
    kx_chardev_simRequest request = newRequest(dev, KX_CHARDEV_SIM_WRITE);
    request.flags = flags;
    request.count = count;
    // The payload length has 32 bits, so a simulated write must stay below 4 GiB.
    request.payload = static_cast<std::uint32_t>(count);
    return simCall(dev, request, buffer, nullptr, 0);
}

int kx_chardev_ioctl(kx_chardev* dev, unsigned long request, unsigned long value)
{
    if (notOpen(dev))
        return -1;
    if (!dev->simulated)
        return ::ioctl(dev->fd, request, value);
    kx_chardev_simRequest r = newRequest(dev, KX_CHARDEV_SIM_IOCTL);
    r.request = request;
    r.value = value;
    return static_cast<int>(simCall(dev, r, nullptr, nullptr, 0));
}

int kx_chardev_ioctlPtr(kx_chardev* dev, unsigned long request, void* record, std::size_t inSize,
                        std::size_t outSize)
{
    if (notOpen(dev))
        return -1;
    if (!dev->simulated)
        return ::ioctl(dev->fd, request, record);
    kx_chardev_simRequest r = newRequest(dev, KX_CHARDEV_SIM_IOCTL_PTR);
    r.request = request;
    r.outSize = static_cast<std::uint32_t>(outSize);
    r.payload = static_cast<std::uint32_t>(inSize);
    // The record serves as both input and output, which works because the request is sent in full
    // before the reply is read. It needs room for the larger of inSize and outSize; a real driver
    // is given neither size.
    return static_cast<int>(simCall(dev, r, record, record, outSize));
}

int kx_chardev_setNonBlocking(kx_chardev* dev, bool on)
{
    if (notOpen(dev))
        return -1;
    if (dev->simulated) {
        // The setting is only remembered here and travels with each later read request, since
        // reads do not use the session socket.
        dev->nonBlocking = on;
        return 0;
    }
    // The present flags are read first so that only O_NONBLOCK changes.
    const int flags = ::fcntl(dev->fd, F_GETFL);
    if (flags < 0)
        return -1;
    return ::fcntl(dev->fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}
