#include "comm/kxsocket_filetransfer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comm/kxsocket.h"
#include "core/kxdebug.h"
#include "core/kxstuff.h"
#include "platform/kx_path.h"
#include "platform/kx_sockio.h"
#include "scpi/scpi_codes.h"
#include "scpi/scpi_link.h"
#include "tree/scpi_tree.h"

int kxsocket_fileWaitMs = KXSOCKET_FILE_WAIT_MS;

namespace {

constexpr int RESULT_NOT_HERE = -113;
constexpr int RESULT_FAILED = -200;

bool fromSocketLink(const scpi_link* link)
{
    return link != nullptr && link == link_socket;
}

// The connection whose bytes are in the link: slot 0 with one session, the
// owner of the link with several.
int requestingSlot(const Kxsocket* s, bool multi)
{
    if (!multi)
        return 0;
    return s->owner;
}

int connectionOf(const Kxsocket* s, int slot)
{
    if (slot < 0 || slot >= KXSOCKET_MAX_SESSIONS)
        return -1;
    return s->connections[slot];
}

bool acknowledge(int fd)
{
    return kx_sendAll(fd, KXSOCKET_FILE_TERMINATOR, 2);
}

int sendFile(Kxsocket* s, scpi_link* link, const char* path, bool multi)
{
    if (!fromSocketLink(link))
        return RESULT_NOT_HERE;
    const int fd = connectionOf(s, requestingSlot(s, multi));
    if (fd < 0)
        return RESULT_FAILED;
    // Answers queued before the command go out first.
    if (!Kxsocket_flushOutput(s, requestingSlot(s, multi)))
        return RESULT_FAILED;
    const int file = ::open(kx_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    bool readable = file >= 0;
    bool sent = true;
    // The last byte read waits in front of the next chunk, so that a final
    // newline can be left out.
    char buffer[1 + KXSOCKET_FILE_CHUNK];
    std::size_t held = 0;
    while (readable && sent) {
        const ssize_t n = ::read(file, buffer + held, KXSOCKET_FILE_CHUNK);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            readable = false;
        if (n <= 0)
            break;
        const std::size_t have = held + static_cast<std::size_t>(n);
        sent = kx_sendAll(fd, buffer, have - 1);
        buffer[0] = buffer[have - 1];
        held = 1;
    }
    if (held == 1 && buffer[0] != '\n' && sent)
        sent = kx_sendAll(fd, buffer, 1);
    if (sent)
        sent = acknowledge(fd);
    if (file >= 0)
        ::close(file);
    if (!readable)
        printd("Kxsocket_zmtSendFile(): cannot read %s\n", path);
    return readable && sent ? 0 : RESULT_FAILED;
}

// The bytes that came with the command line: those behind the running program
// message in the link and, with several sessions, the rest of the owner's input
// that the server has not handed over yet. They are taken out, so that nothing
// of the file runs as a command.
std::vector<char> takeArrivedBytes(Kxsocket* s, scpi_link* link, int slot, bool multi)
{
    std::vector<char> bytes;
    pthread_mutex_lock(&link->dataLock);
    const int from = link->scanPos + 1;
    if (from > 0 && from < link->cmdLen) {
        bytes.assign(link->cmdBuf + from, link->cmdBuf + link->cmdLen);
        link->cmdLen = from;
    }
    pthread_mutex_unlock(&link->dataLock);
    if (multi && slot >= 0 && slot < KXSOCKET_MAX_SESSIONS) {
        std::vector<char>& in = s->input[slot].bytes;
        const std::size_t handed = std::min(s->ownerHanded, in.size());
        bytes.insert(bytes.end(), in.begin() + static_cast<std::ptrdiff_t>(handed), in.end());
        in.resize(handed);
    }
    return bytes;
}

enum class Wait { data, stop };

// Waits for the host's next chunk on the connection. A new client, a reset of
// the server or a quiet host ends the transfer; nothing else does. The wake pipe
// stays the server thread's: what it holds may be a port change or the byte of
// a reset the server has already taken, so the transfer looks at the reset flag
// itself, every KXSOCKET_READ_LOOK_MS while it waits.
Wait waitForChunk(const Kxsocket* s, int fd)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kxsocket_fileWaitMs);
    for (;;) {
        if (s->resetFlag.load() != 0)
            return Wait::stop;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Wait::stop;
        pollfd fds[2] = {{fd, POLLIN, 0}, {s->listenSocket, POLLIN, 0}};
        const int r = ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left.count(), KXSOCKET_READ_LOOK_MS)));
        if (r < 0 && errno != EINTR)
            return Wait::stop;
        if (r <= 0)
            continue;
        if (fds[1].revents != 0 || s->resetFlag.load() != 0)
            return Wait::stop;
        return Wait::data;
    }
}

struct Receiver {
    int file = -1;
    bool writeFailed = false;
    bool complete = false;  // the terminating slash has arrived

    // One chunk: its bytes before a slash go to the file; true while more follow.
    bool take(const char* data, std::size_t n)
    {
        const char* slash = static_cast<const char*>(std::memchr(data, '/', n));
        const std::size_t keep = slash != nullptr ? static_cast<std::size_t>(slash - data) : n;
        write(data, keep);
        if (slash != nullptr)
            complete = true;
        return slash == nullptr && n > 0;
    }

    void write(const char* data, std::size_t n)
    {
        while (n > 0 && !writeFailed) {
            const ssize_t k = file >= 0 ? ::write(file, data, n) : -1;
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0) {
                writeFailed = true;
                return;
            }
            data += k;
            n -= static_cast<std::size_t>(k);
        }
    }
};

int receiveFile(Kxsocket* s, scpi_link* link, const char* path, bool multi, KxUploadCheck check, void* argument)
{
    if (!fromSocketLink(link))
        return RESULT_NOT_HERE;
    const int slot = requestingSlot(s, multi);
    const int fd = connectionOf(s, slot);
    if (fd < 0)
        return RESULT_FAILED;

    kxstuffWriteKx();
    char temp[KXSTUFF_UPLOAD_TEMP_SIZE];
    Receiver rx;
    rx.file = kxstuff_createUploadTemp(path, temp);
    if (rx.file < 0 || ::fchmod(rx.file, KXSOCKET_FILE_MODE) != 0) {
        printd("Kxsocket_zmtReceiveFile(): cannot create a file next to %s\n", path);
        rx.writeFailed = true;
    }

    // The host's chunks are still read and acknowledged when nothing can be
    // written: its tool waits for every acknowledgement.
    bool more = true;
    bool connectionOk = true;
    const std::vector<char> arrived = takeArrivedBytes(s, link, slot, multi);
    for (std::size_t at = 0; at < arrived.size() && more && connectionOk;) {
        const std::size_t n = std::min<std::size_t>(KXSOCKET_FILE_CHUNK, arrived.size() - at);
        more = rx.take(arrived.data() + at, n);
        connectionOk = acknowledge(fd);
        at += n;
    }
    while (more && connectionOk) {
        if (waitForChunk(s, fd) != Wait::data)
            break;
        char chunk[KXSOCKET_FILE_CHUNK];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        // Nothing to read after all (interrupted, or taken for the wait's
        // other reasons): the chunk is still to come.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0) {
            acknowledge(fd);
            break;
        }
        more = rx.take(chunk, static_cast<std::size_t>(n));
        connectionOk = acknowledge(fd);
    }

    rx.write("\n", 1);
    if (rx.file >= 0 && ::fsync(rx.file) != 0)
        rx.writeFailed = true;
    if (rx.file >= 0 && ::close(rx.file) != 0)
        rx.writeFailed = true;
    const bool whole = rx.complete && !rx.writeFailed;
    const int replaced = kxstuff_finishUpload(path, temp, whole, check, argument);
    const int protect = kxstuffProtectKx();
    if (multi)
        std::printf("file written\n");
    if (replaced != 0) {
        printd("Kxsocket_zmtReceiveFile(): %s not replaced (%s)\n", path,
               whole ? "refused" : rx.complete ? "write failed" : "transfer incomplete");
        return replaced;
    }
    return protect;
}

}  // namespace

int Kxsocket_zmtSendFile_single(Kxsocket* s, scpi_link* link, const char* path)
{
    return sendFile(s, link, path, false);
}

int Kxsocket_zmtSendFile_multi(Kxsocket* s, scpi_link* link, const char* path)
{
    return sendFile(s, link, path, true);
}

int Kxsocket_zmtSendFile(Kxsocket* s, scpi_link* link, const char* path)
{
    return Kxsocket_isMultiSession(s) ? Kxsocket_zmtSendFile_multi(s, link, path)
                                      : Kxsocket_zmtSendFile_single(s, link, path);
}

int Kxsocket_zmtReceiveFile_single(Kxsocket* s, scpi_link* link, const char* path, KxUploadCheck check,
                                   void* argument)
{
    return receiveFile(s, link, path, false, check, argument);
}

int Kxsocket_zmtReceiveFile_multi(Kxsocket* s, scpi_link* link, const char* path, KxUploadCheck check,
                                  void* argument)
{
    return receiveFile(s, link, path, true, check, argument);
}

int Kxsocket_zmtReceiveFile(Kxsocket* s, scpi_link* link, const char* path, KxUploadCheck check,
                            void* argument)
{
    return Kxsocket_isMultiSession(s) ? Kxsocket_zmtReceiveFile_multi(s, link, path, check, argument)
                                      : Kxsocket_zmtReceiveFile_single(s, link, path, check, argument);
}
