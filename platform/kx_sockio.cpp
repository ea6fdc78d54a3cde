/*
 * Loops over send(), moving the pointer on after each partial write until nothing remains.
 */
#include "platform/kx_sockio.h"

#include <sys/socket.h>

#include <cerrno>

bool kx_sendAll(int fd, const void* data, std::size_t n)
{
    const char* p = static_cast<const char*>(data);
    // With n at 0 nothing is sent and the result is true.
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}
