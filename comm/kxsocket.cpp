#include "comm/kxsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "core/kxdebug.h"
#include "device/device_config.h"
#include "device/device_global.h"
#include "platform/kx_shell.h"
#include "platform/kx_sockio.h"
#include "scpi/kx_event_types.h"
#include "scpi/scpi_exec_blockdata.h"
#include "scpi/scpi_execute.h"
#include "scpi/scpi_link.h"

Kxsocket kxsocket;

namespace {

constexpr int kKeepAliveIdleS = 30;
constexpr int kKeepAliveIntervalS = 10;
constexpr int kKeepAliveCount = 3;

bool timeoutZero(const Kxsocket* s)
{
    return s->timeoutSeconds.load() == 0 && s->timeoutMicroseconds.load() == 0;
}

bool timeoutInfinite(const Kxsocket* s) { return s->timeoutSeconds.load() == KXSOCKET_INFINITE; }

// Slots the current mode serves: slot 0 only in single-session mode.
int servedSlots(const Kxsocket* s) { return Kxsocket_isMultiSession(s) ? KXSOCKET_MAX_SESSIONS : 1; }

int openSessions(const Kxsocket* s)
{
    return static_cast<int>(std::count_if(s->connections.begin(), s->connections.end(),
                                          [](int fd) { return fd != -1; }));
}

bool anyServedConnection(const Kxsocket* s)
{
    for (int i = 0; i < servedSlots(s); ++i) {
        if (s->connections[i] != -1) {
            return true;
        }
    }
    return false;
}

void closeFd(int& fd)
{
    if (fd != -1) {
        ::close(fd);
        fd = -1;
    }
}

void configureConnection(int fd)
{
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A vanished peer is found by keep-alive, a peer that stops reading by the
    // send time-out; neither may hold the server forever.
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleS, sizeof kKeepAliveIdleS);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalS, sizeof kKeepAliveIntervalS);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveCount, sizeof kKeepAliveCount);
    timeval tv{KXSOCKET_SEND_TIMEOUT_MS / 1000, (KXSOCKET_SEND_TIMEOUT_MS % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Every other read follows a poll or does not wait; a read that waits (one
    // session) comes back this often to look at the wake requests.
    timeval look{0, KXSOCKET_READ_LOOK_MS * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &look, sizeof look);
}

// Bytes read that got no answer (a setting) leave our acknowledgement delayed,
// and a client whose side holds small writes back (Nagle) sends its next message
// only once it has come: 40 ms for each setting followed by a query. Such an
// acknowledgement is sent at once with TCP_QUICKACK (Linux clears the option
// again); an answer carries it otherwise, without a segment of its own.
void acknowledgeUnanswered(Kxsocket* s, int slot)
{
    KxsocketSlotState& st = s->slot[slot];
    if (!st.ackOwed || s->connections[slot] == -1) {
        return;
    }
    const int one = 1;
    setsockopt(s->connections[slot], IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    st.ackOwed = false;
}

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void noteQueueSize(KxsocketSlotState& st)
{
    if (st.out.size() <= KXSOCKET_SLOT_OUTPUT) {
        st.fullSinceMs = -1;
    } else if (st.fullSinceMs == -1) {
        st.fullSinceMs = nowMs();
    }
}

bool outputStalled(const Kxsocket* s, int slot)
{
    return s->slot[slot].out.size() > KXSOCKET_SLOT_OUTPUT;
}

// Sends what the peer takes now of the slot's queue, without waiting.
void flushQueued(Kxsocket* s, int slot)
{
    KxsocketSlotState& st = s->slot[slot];
    const int fd = s->connections[slot];
    size_t sent = 0;
    while (fd != -1 && sent < st.out.size()) {
        const ssize_t n = ::send(fd, st.out.data() + sent, st.out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            st.ackOwed = false;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            sent = st.out.size();  // the peer is gone; its read shows the end
        }
        break;
    }
    st.out.erase(st.out.begin(), st.out.begin() + static_cast<std::ptrdiff_t>(sent));
    if (st.out.empty()) {
        st.out.shrink_to_fit();
    }
    noteQueueSize(st);
}

void resetSlotState(Kxsocket* s, int slot)
{
    s->slot[slot] = KxsocketSlotState{};
    s->writable[slot] = false;
}

}  // namespace

void Kxsocket_redirectFactoryPort()
{
    const std::string to = std::to_string(KXSOCKET_FACTORY_PORT + KXSOCKET_REDIRECT_OFFSET);
    const std::string from = std::to_string(KXSOCKET_FACTORY_PORT);
    auto rule = [&](const char* op) {
        return std::vector<std::string>{"iptables", "-t", "nat", op,       "PREROUTING", "-p",
                                        "tcp",      "--dport", from, "-j", "REDIRECT",   "--to-ports",
                                        to};
    };
    if (kx_shellSpawn(rule("-C")) == 0) {
        printd("Kxsocket: redirect %s -> %s already set\n", from.c_str(), to.c_str());
        return;
    }
    const int rc = kx_shellSpawn(rule("-A"));
    printd("Kxsocket: redirect %s -> %s, status %d\n", from.c_str(), to.c_str(), rc);
}

namespace {

void drainWakePipe(Kxsocket* s)
{
    char buf[64];
    while (::read(s->wakePipe[0], buf, sizeof buf) > 0) {
    }
}

void applyPortRequest(Kxsocket* s)
{
    const int port = s->requestedPort.exchange(-1);
    if (port < 0) {
        return;
    }
    Kxsocket_closeListenSocket(s);
    s->port = port;
    Kxsocket_openListenSocket(s);
}

// Read after the executor has handled the link, so no lock is needed.
bool receivingBlock(const scpi_link* link) { return (link->rxBlock.flags & BD_FLAG_ACTIVE) != 0; }

// The session whose bytes the link holds is gone (take-over, disconnect): nothing
// of it may reach the next one. Emptying the buffers is not enough: a block
// transfer, a pending list edit, a held answer tail and the executor's scan state
// would go on with the next client's bytes. Cancelling runs completion callbacks,
// so it happens under the device access lock, while the executor is not running.
void dropLinkSession(scpi_link* link)
{
    const bool takeLock = !scpi_execute_holdsDeviceAccess();
    if (takeLock) {
        openSynchronousDeviceAccess();
    }
    scpi_exec_cancelBlockTransfers(link);
    if (link->listContinuation != nullptr) {
        paramListParser_abort(link);
    }
    pthread_mutex_lock(&link->dataLock);
    scpi_link_flush(link);
    link->overflow = 0;
    link->savedChar = 0;
    link->more = 0;
    link->lastComma = 0;
    link->storedPath[0] = '\0';
    link->storedPathCursor = link->storedPath;
    pthread_mutex_unlock(&link->dataLock);
    scpi_execute_forgetLink(link);
    if (takeLock) {
        closeSynchronousDeviceAccess();
    }
}

// Multi-session: a list load stays with the connection that started it. When
// that connection gives up the link with the load still pending, the load is
// parked with it, so that the next connection's messages never reach it; it
// comes back when the connection has the link again.
void parkList(Kxsocket* s, scpi_link* link, int slot)
{
    KxsocketSlotState& st = s->slot[slot];
    st.listParked = true;
    st.listContinuation = link->listContinuation;
    st.listStatus = link->listStatus;
    st.listIndex = link->listIndex;
    st.listKind = link->listKind;
    st.listFunction = link->listFunction;
    link->listContinuation = nullptr;
    link->listStatus = 0;
    link->listIndex = 0;
}

void unparkList(Kxsocket* s, scpi_link* link, int slot)
{
    KxsocketSlotState& st = s->slot[slot];
    if (!st.listParked || link->listContinuation != nullptr) {
        return;
    }
    link->listContinuation = st.listContinuation;
    link->listStatus = st.listStatus;
    link->listIndex = st.listIndex;
    link->listKind = st.listKind;
    link->listFunction = st.listFunction;
    st.listParked = false;
    st.listContinuation = nullptr;
}

// The connection of a parked load ended: the load is aborted as it would be on
// its own link, and the link's own list state is left as it is.
void dropParkedList(Kxsocket* s, scpi_link* link, int slot)
{
    KxsocketSlotState& st = s->slot[slot];
    if (!st.listParked) {
        return;
    }
    const bool takeLock = !scpi_execute_holdsDeviceAccess();
    if (takeLock) {
        openSynchronousDeviceAccess();
    }
    const paramListParser_continuation cont = link->listContinuation;
    const int status = link->listStatus;
    const int index = link->listIndex;
    const int kind = link->listKind;
    const paramListParser_function function = link->listFunction;
    link->listContinuation = st.listContinuation;
    link->listStatus = st.listStatus;
    link->listIndex = st.listIndex;
    link->listKind = st.listKind;
    link->listFunction = st.listFunction;
    paramListParser_abort(link);
    link->listContinuation = cont;
    link->listStatus = status;
    link->listIndex = index;
    link->listKind = kind;
    link->listFunction = function;
    st.listParked = false;
    st.listContinuation = nullptr;
    if (takeLock) {
        closeSynchronousDeviceAccess();
    }
}

bool linkCommandBufferEmpty(scpi_link* link)
{
    char* wp = nullptr;
    const int room = kxcommOpenCmd(link, &wp);
    const bool empty = room == link->cmdSize;
    kxcommCloseCmd(link, 0);
    return empty;
}

// A connection ended (read of 0, failure, send time-out): free the slot, drop
// what the link holds of it, and report the end of the last session.
void endConnection(Kxsocket* s, scpi_link* link, int slot)
{
    closeFd(s->connections[slot]);
    s->ready[slot] = false;
    s->input[slot].bytes.clear();
    s->input[slot].bytes.shrink_to_fit();
    if (!Kxsocket_isMultiSession(s) || s->owner == slot) {
        dropLinkSession(link);
    }
    dropParkedList(s, link, slot);
    resetSlotState(s, slot);
    if (s->owner == slot) {
        s->owner = -1;
        s->ownerMidMessage = false;
    }
    if (openSessions(s) == 0) {
        kxcommEvent(link, KXEV_DISCONNECT_LAN);
    }
    s->resetFlag.store(0);
    Kxsocket_openListenSocket(s);
}

// Hands the link to the executor and writes its answers to slot until no more
// follow. A connection whose sends time out is ended afterwards.
// Single session: sends the gathered answers, waiting at most the send time-out.
void sendGathered(Kxsocket* s, int slot)
{
    std::vector<char>& out = s->slot[slot].out;
    const int fd = s->connections[slot];
    size_t sent = 0;
    while (fd != -1 && !s->sendFailed[slot] && sent < out.size()) {
        const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            s->slot[slot].ackOwed = false;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            s->sendFailed[slot] = true;  // the peer stopped reading
        }
        break;  // the rest of this answer is dropped
    }
    out.clear();
}

void execute(Kxsocket* s, scpi_link* link, int slot)
{
    // The answers of the executor's rounds go out together: one send where
    // there would be one per round.
    const bool multi = Kxsocket_isMultiSession(s);
    int more = 0;
    do {
        scpi_link_doHandle(link);
        scpi_link_waitHandled(link);
        more = Kxsocket_write(s, link, slot);
        if (more == 0 || s->slot[slot].out.size() >= KXSOCKET_GATHER) {
            if (multi) {
                flushQueued(s, slot);
            } else {
                sendGathered(s, slot);
            }
        }
    } while (more != 0);
    if (s->connections[slot] != -1 && s->sendFailed[slot]) {
        printd("Kxsocket: send time-out, dropping connection %d\n", slot);
        s->sendFailed[slot] = false;
        endConnection(s, link, slot);
    }
}

// Single session with a client connected, the listening socket closed and no
// inactivity timeout: only the client and the wake requests can need the server.
// It then waits in the read itself, one call and one wake-up where a poll and a
// read take two; the read's timeout brings it back to look at the requests.
// False when it did not read (the wait with a poll is needed).
bool readDirectly(Kxsocket* s, scpi_link* link)
{
    if (s->listenSocket != -1 || s->connections[0] == -1 || !timeoutInfinite(s) || s->resetFlag.load() != 0 ||
        s->requestedPort.load() >= 0) {
        return false;
    }
    char* wp = nullptr;
    const int room = kxcommOpenCmd(link, &wp);
    kxcommCloseCmd(link, 0);
    if (room <= 0) {
        return false;
    }
    s->directRead.resize(static_cast<size_t>(room));
    const ssize_t n = ::recv(s->connections[0], s->directRead.data(), static_cast<size_t>(room), 0);
    const int err = errno;
    if (s->resetFlag.load() != 0) {
        // A reset came while the read waited: it is taken here, as the wait
        // would have taken it before the bytes, so that it cannot end a file
        // transfer that the bytes start, nor leave its byte in the pipe.
        drainWakePipe(s);
        applyPortRequest(s);
        s->resetFlag.store(0);
    }
    if (n > 0) {
        // Only this thread adds bytes, so the room cannot have shrunk.
        kxcommWriteCmd(link, s->directRead.data(), static_cast<int>(n));
        s->slot[0].ackOwed = true;
        execute(s, link, 0);
        acknowledgeUnanswered(s, 0);
    } else if (n == 0 || (err != EINTR && err != EAGAIN && err != EWOULDBLOCK)) {
        endConnection(s, link, 0);
    }
    return true;
}

// Single session: the bytes go straight into the link.
void readSingle(Kxsocket* s, scpi_link* link)
{
    if (readDirectly(s, link)) {
        return;
    }
    const int r = Kxsocket_wait(s, link);
    if (r <= 0) {
        return;
    }
    if ((r & KXSOCKET_PENDING_CONNECTION) != 0) {
        Kxsocket_accept(s, link);
        if (!timeoutZero(s)) {
            Kxsocket_closeListenSocket(s);
        }
        return;
    }
    char* wp = nullptr;
    const int room = kxcommOpenCmd(link, &wp);
    ssize_t n = 0;
    int err = 0;
    if (room > 0) {
        n = ::recv(s->connections[0], wp, static_cast<size_t>(room), 0);
        err = errno;
    }
    kxcommCloseCmd(link, n > 0 ? static_cast<int>(n) : 0);
    if (room > 0 && (n == 0 || (n < 0 && err != EINTR && err != EAGAIN))) {
        endConnection(s, link, 0);
        return;
    }
    if (n > 0) {
        s->slot[0].ackOwed = true;
    }
    // A full buffer (room 0) still goes to the executor so that it can make room.
    if (n > 0 || room == 0) {
        execute(s, link, 0);
        acknowledgeUnanswered(s, 0);
    }
}

// Multi session: hands what slot may hand now. The link only ever holds bytes of
// its owner; without an owner a connection hands its complete messages, or its
// whole input when that is full and still unterminated.
void serveSlot(Kxsocket* s, scpi_link* link, int slot)
{
    std::vector<char>& in = s->input[slot].bytes;
    const bool multi = Kxsocket_isMultiSession(s);
    while (!in.empty() && s->connections[slot] != -1) {
        if (s->owner != -1 && s->owner != slot) {
            return;
        }
        if (multi && outputStalled(s, slot)) {
            return;  // its answers wait for the peer; the others go on
        }
        size_t chunk = 0;
        if (s->owner == slot) {
            chunk = in.size();
        } else {
            const auto nl = std::find(in.rbegin(), in.rend(), '\n');
            if (nl != in.rend()) {
                chunk = static_cast<size_t>(in.rend() - nl);
            } else if (in.size() >= static_cast<size_t>(KXSOCKET_SLOT_BUFFER)) {
                chunk = in.size();
            } else {
                return;
            }
        }
        if (s->owner != slot && multi) {
            unparkList(s, link, slot);
        }
        s->owner = slot;
        // Block data ends a message without a newline: the end of a reception
        // that ran for this chunk is a message boundary too.
        bool blockTransfer = receivingBlock(link);
        size_t done = 0;
        while (done < chunk && s->connections[slot] != -1) {
            char* wp = nullptr;
            const int room = kxcommOpenCmd(link, &wp);
            const size_t n = std::min(static_cast<size_t>(std::max(room, 0)), chunk - done);
            std::memcpy(wp, in.data() + done, n);
            kxcommCloseCmd(link, static_cast<int>(n));
            done += n;
            s->ownerHanded = done;
            execute(s, link, slot);
            blockTransfer = blockTransfer || receivingBlock(link);
            chunk = std::min(chunk, in.size());  // a file transfer took the rest
        }
        if (s->connections[slot] == -1) {
            return;  // ended while its answer was sent; everything is dropped
        }
        s->ownerMidMessage = in[chunk - 1] != '\n' && !blockTransfer;
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(chunk));
        if (!s->ownerMidMessage && !receivingBlock(link) && linkCommandBufferEmpty(link)) {
            if (multi && link->listContinuation != nullptr) {
                parkList(s, link, slot);
            }
            s->owner = -1;
        }
    }
}

void serveWaitingInput(Kxsocket* s, scpi_link* link)
{
    if (s->owner != -1) {
        serveSlot(s, link, s->owner);
    }
    for (int slot = 0; slot < KXSOCKET_MAX_SESSIONS && s->owner == -1; ++slot) {
        serveSlot(s, link, slot);
    }
}

// Reads what slot has sent and hands it on; a connection that ended is freed.
// A few reads in a row, so that the end behind a client's last message is seen
// at once, but no client keeps the server for long.
void readSlot(Kxsocket* s, scpi_link* link, int slot)
{
    for (int round = 0; round < 4 && s->connections[slot] != -1; ++round) {
        std::vector<char>& in = s->input[slot].bytes;
        const size_t have = in.size();
        const size_t room = static_cast<size_t>(KXSOCKET_SLOT_BUFFER) - have;
        if (room == 0) {
            return;
        }
        in.resize(have + room);
        const ssize_t n = ::recv(s->connections[slot], in.data() + have, room, MSG_DONTWAIT);
        const int err = errno;
        in.resize(have + static_cast<size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0 && (err == EINTR || err == EAGAIN || err == EWOULDBLOCK)) {
            return;
        }
        if (n <= 0) {
            endConnection(s, link, slot);
            return;
        }
        s->slot[slot].ackOwed = true;
        serveSlot(s, link, slot);
        acknowledgeUnanswered(s, slot);
    }
}

// All slots in use: serve at once the ones that have sent something, so that
// connections their peers have closed already do not count as open.
void reapSlots(Kxsocket* s, scpi_link* link)
{
    std::array<pollfd, KXSOCKET_MAX_SESSIONS> fds{};
    for (int i = 0; i < KXSOCKET_MAX_SESSIONS; ++i) {
        fds[i] = {s->connections[i], POLLIN, 0};  // a slot of -1 is skipped
    }
    if (::poll(fds.data(), fds.size(), 0) <= 0) {
        return;
    }
    for (int i = 0; i < KXSOCKET_MAX_SESSIONS; ++i) {
        if (fds[i].revents != 0 && s->connections[i] == fds[i].fd) {
            readSlot(s, link, i);
        }
    }
}

void acceptPending(Kxsocket* s, scpi_link* link)
{
    // Every connection that waits is taken now: a connection left in the
    // kernel's queue holds the next client's connect back.
    while (s->listenSocket != -1) {
        if (openSessions(s) >= KXSOCKET_MAX_SESSIONS) {
            reapSlots(s, link);
            if (openSessions(s) >= KXSOCKET_MAX_SESSIONS) {
                break;
            }
        }
        const int before = openSessions(s);
        Kxsocket_accept(s, link);
        if (openSessions(s) == before) {
            break;
        }
    }
    if (!timeoutZero(s) && openSessions(s) >= KXSOCKET_MAX_SESSIONS) {
        Kxsocket_closeListenSocket(s);
    }
}

void serveOutput(Kxsocket* s, scpi_link* link)
{
    const int64_t now = nowMs();
    for (int slot = 0; slot < KXSOCKET_MAX_SESSIONS; ++slot) {
        if (s->connections[slot] == -1) {
            continue;
        }
        if (s->writable[slot] && !s->slot[slot].out.empty()) {
            flushQueued(s, slot);
        }
        s->writable[slot] = false;
        const int64_t since = s->slot[slot].fullSinceMs;
        if (since != -1 && now - since >= KXSOCKET_SEND_TIMEOUT_MS) {
            printd("Kxsocket: connection %d takes no answers, dropped\n", slot);
            endConnection(s, link, slot);
        }
    }
}

void readMulti(Kxsocket* s, scpi_link* link)
{
    serveWaitingInput(s, link);
    const int r = Kxsocket_wait(s, link);
    if (r <= 0) {
        return;
    }
    serveOutput(s, link);
    // Connections that ended are freed before new ones are taken.
    for (int slot = 0; slot < KXSOCKET_MAX_SESSIONS; ++slot) {
        if (s->ready[slot] && s->connections[slot] != -1) {
            readSlot(s, link, slot);
        }
    }
    if ((r & KXSOCKET_PENDING_CONNECTION) != 0) {
        acceptPending(s, link);
    }
}

}  // namespace

bool Kxsocket_isMultiSession(const Kxsocket* s)
{
    return (s->getMses != nullptr ? s->getMses() : device_config_getMses()) == 1;
}

bool Kxsocket_isReady(const Kxsocket* s, int slot)
{
    return slot >= 0 && slot < KXSOCKET_MAX_SESSIONS && s->ready[slot];
}

void Kxsocket_open(Kxsocket* s, int port)
{
    s->resetFlag.store(0);
    s->connections.fill(-1);
    s->ready.fill(false);
    s->sendFailed.fill(false);
    s->listenSocket = -1;
    s->port = port;
    s->requestedPort.store(-1);
    s->owner = -1;
    s->ownerMidMessage = false;
    s->lastMulti = Kxsocket_isMultiSession(s);
    for (KxsocketSlotInput& in : s->input) {
        in.bytes.clear();
    }
    Kxsocket_setTimeoutInfinite(s);
    if (pipe2(s->wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        printd("Kxsocket_open(): no wake pipe: %s\n", std::strerror(errno));
        s->wakePipe[0] = s->wakePipe[1] = -1;
    }
    Kxsocket_openListenSocket(s);
    if (s == &kxsocket) {
        // The port change runs on the executor; only the server thread touches
        // the listening socket.
        device_config_lanServerHooks.closeListenSocket = nullptr;
        device_config_lanServerHooks.openListenSocket = [](int newPort) {
            Kxsocket_changePort(&kxsocket, newPort);
        };
    }
}

void Kxsocket_openListenSocket(Kxsocket* s)
{
    if (s->listenSocket != -1) {
        return;
    }
    // Non-blocking, so that a client gone before the accept cannot block it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        printd("Kxsocket: socket error %d\n", errno);
        return;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(s->port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        if (::listen(fd, Kxsocket_isMultiSession(s) ? KXSOCKET_BACKLOG_MULTI : KXSOCKET_BACKLOG) != 0) {
            printd("Kxsocket: listen error %d\n", errno);
            ::close(fd);
            return;
        }
        if (s->port == 0) {
            // Any free port: keep it, so that reopening finds the same one.
            socklen_t len = sizeof addr;
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
            s->port = ntohs(addr.sin_port);
        }
        s->listenSocket = fd;
        printd("Kxsocket: listening on port %d\n", s->port);
        return;
    }
    const int err = errno;
    ::close(fd);
    if (err == EACCES) {
        printd("bind error EACCES\n");
    } else if (err == EADDRINUSE) {
        printd("bind error EADDRINUSE\n");
    } else {
        printd("bind error %d\n", err);
    }
    // Without the right to use the factory port, listen behind it and let the
    // firewall redirect. The rule is added once per process; a later change back
    // to the factory port listens behind the rule that is already there.
    if (err == EACCES && s->port == KXSOCKET_FACTORY_PORT) {
        s->port = KXSOCKET_FACTORY_PORT + KXSOCKET_REDIRECT_OFFSET;
        Kxsocket_openListenSocket(s);
        if (!s->redirectDone) {
            s->redirectDone = true;
            Kxsocket_redirectFactoryPort();
        }
    }
}

void Kxsocket_closeListenSocket(Kxsocket* s) { closeFd(s->listenSocket); }

int Kxsocket_wait(Kxsocket* s, scpi_link* /*link*/)
{
    const bool multi = Kxsocket_isMultiSession(s);
    const int slots = servedSlots(s);
    int32_t seconds = s->timeoutSeconds.load();
    int32_t micros = s->timeoutMicroseconds.load();
    for (;;) {
        std::array<pollfd, 2 + KXSOCKET_MAX_SESSIONS> fds{};
        std::array<int, 2 + KXSOCKET_MAX_SESSIONS> slotOf{};
        nfds_t n = 0;
        fds[n] = {s->wakePipe[0], POLLIN, 0};
        slotOf[n++] = -1;
        const int listenIndex = static_cast<int>(n);
        const bool watchListen =
            s->listenSocket != -1 && (!multi || openSessions(s) < KXSOCKET_MAX_SESSIONS);
        if (watchListen) {
            fds[n] = {s->listenSocket, POLLIN, 0};
            slotOf[n++] = -2;
        }
        bool anyConnection = false;
        int64_t stallLeftMs = INT64_MAX;
        for (int i = 0; i < slots; ++i) {
            if (s->connections[i] == -1) {
                continue;
            }
            anyConnection = true;
            short events = POLLIN;
            // A full input waits for its turn at the link; polling it would spin.
            if (multi && s->input[i].bytes.size() >= static_cast<size_t>(KXSOCKET_SLOT_BUFFER)) {
                events = 0;
            }
            if (multi && !s->slot[i].out.empty()) {
                events |= POLLOUT;
                if (s->slot[i].fullSinceMs != -1) {
                    const int64_t left = s->slot[i].fullSinceMs + KXSOCKET_SEND_TIMEOUT_MS - nowMs();
                    stallLeftMs = std::min(stallLeftMs, std::max<int64_t>(left, 0));
                }
            }
            if (events == 0) {
                continue;
            }
            fds[n] = {s->connections[i], events, 0};
            slotOf[n++] = i;
        }
        const bool unlimited = timeoutZero(s) || seconds == KXSOCKET_INFINITE || !anyConnection;
        timespec limit{seconds, static_cast<long>(micros) * 1000};
        const bool stallFirst = stallLeftMs != INT64_MAX &&
                                (unlimited || stallLeftMs < static_cast<int64_t>(seconds) * 1000 + micros / 1000);
        if (stallFirst) {
            limit = {static_cast<time_t>(stallLeftMs / 1000), static_cast<long>(stallLeftMs % 1000) * 1000000};
        }
        const int r = ::ppoll(fds.data(), n, unlimited && !stallFirst ? nullptr : &limit, nullptr);
        if (r < 0) {
            if ((errno == EINTR || errno == EAGAIN) && anyConnection) {
                continue;
            }
            return 0;
        }
        if (r > 0 && (fds[0].revents & POLLIN) != 0) {
            drainWakePipe(s);
            if (s->resetFlag.load() != 0) {
                applyPortRequest(s);
                return KXSOCKET_WAIT_RESET;
            }
            if (s->requestedPort.load() >= 0) {
                applyPortRequest(s);
                continue;  // the set named the old listening socket
            }
        }
        if (r == 0 && stallFirst) {
            return KXSOCKET_CONNECTION_WRITABLE;  // a stalled connection's time is up
        }
        if (r == 0) {
            Kxsocket_openListenSocket(s);
            if (anyServedConnection(s)) {
                seconds = s->timeoutSeconds.load();
                micros = s->timeoutMicroseconds.load();
                continue;
            }
            return 0;
        }
        int result = 0;
        s->ready.fill(false);
        for (nfds_t k = 1; k < n; ++k) {
            if (fds[k].revents == 0) {
                continue;
            }
            if (slotOf[k] == -2 && static_cast<int>(k) == listenIndex) {
                result |= KXSOCKET_PENDING_CONNECTION;
            } else if (slotOf[k] >= 0) {
                if ((fds[k].revents & POLLOUT) != 0) {
                    s->writable[slotOf[k]] = true;
                    result |= KXSOCKET_CONNECTION_WRITABLE;
                }
                if ((fds[k].revents & ~POLLOUT) != 0) {
                    s->ready[slotOf[k]] = true;
                    result |= KXSOCKET_CONNECTION_DATA;
                }
            }
        }
        if (!timeoutZero(s)) {
            if (!multi && (result & KXSOCKET_CONNECTION_DATA) != 0) {
                Kxsocket_closeListenSocket(s);
            } else if (multi && openSessions(s) >= KXSOCKET_MAX_SESSIONS) {
                Kxsocket_closeListenSocket(s);
            }
        }
        return result;
    }
}

void Kxsocket_accept(Kxsocket* s, scpi_link* link)
{
    if (s->listenSocket == -1) {
        s->resetFlag.store(0);
        return;
    }
    const bool hadSession = openSessions(s) > 0;
    int slot = 0;
    if (Kxsocket_isMultiSession(s)) {
        const auto it = std::find(s->connections.begin(), s->connections.end(), -1);
        if (it == s->connections.end()) {
            s->resetFlag.store(0);
            return;
        }
        slot = static_cast<int>(it - s->connections.begin());
    }
    const int fd = ::accept4(s->listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        printd("Kxsocket: accept error %d\n", errno);
        s->resetFlag.store(0);
        return;
    }
    configureConnection(fd);
    if (s->connections[slot] != -1) {
        // Take-over: the old client's unfinished input and unsent answer must
        // not reach the new one.
        printd("Kxsocket: new client takes over\n");
        closeFd(s->connections[slot]);
        dropLinkSession(link);
        if (s->owner == slot) {
            s->owner = -1;
            s->ownerMidMessage = false;
        }
    }
    s->connections[slot] = fd;
    s->ready[slot] = false;
    s->sendFailed[slot] = false;
    resetSlotState(s, slot);
    s->input[slot].bytes.clear();
    printd("Kxsocket: accepted connection %d\n", slot);
    if (!hadSession) {
        kxcommEvent(link, KXEV_CONNECT_LAN);
    }
    s->resetFlag.store(0);
}

int Kxsocket_write(Kxsocket* s, scpi_link* link, int slot)
{
    char* rp = nullptr;
    const int pending = kxcommPeekAns(link, &rp, nullptr);
    if (pending > 0 && s->connections[slot] != -1 && !s->sendFailed[slot]) {
        std::vector<char>& out = s->slot[slot].out;
        out.insert(out.end(), rp, rp + pending);
    }
    int more = 0;
    kxcommClearAns(link, pending, &more);
    return more;
}

bool Kxsocket_flushOutput(Kxsocket* s, int slot)
{
    if (slot < 0 || slot >= KXSOCKET_MAX_SESSIONS || s->slot[slot].out.empty()) {
        return true;
    }
    KxsocketSlotState& st = s->slot[slot];
    const bool sent = s->connections[slot] != -1 && kx_sendAll(s->connections[slot], st.out.data(), st.out.size());
    st.out.clear();
    noteQueueSize(st);
    return sent;
}

int Kxsocket_read(Kxsocket* s, scpi_link* link)
{
    const bool multi = Kxsocket_isMultiSession(s);
    if (multi != s->lastMulti) {
        // The mode changed: whatever connection has bytes in the link keeps it
        // until its message is complete, so that nothing is glued together.
        s->lastMulti = multi;
        if (s->listenSocket != -1) {
            ::listen(s->listenSocket, multi ? KXSOCKET_BACKLOG_MULTI : KXSOCKET_BACKLOG);
        }
        if (multi) {
            s->owner = linkCommandBufferEmpty(link) ? -1 : 0;
            s->ownerMidMessage = s->owner == 0;
        } else if (s->owner > 0) {
            dropLinkSession(link);  // slot 0 alone is served from now on
            s->owner = -1;
            s->ownerMidMessage = false;
        }
    }
    if (multi) {
        readMulti(s, link);
    } else {
        if (!s->input[0].bytes.empty()) {
            s->owner = 0;  // input slot 0 received while several sessions ran
            serveSlot(s, link, 0);
            s->owner = -1;
        }
        readSingle(s, link);
    }
    return 0;
}

void Kxsocket_handle(Kxsocket* s, scpi_link* link)
{
    Kxsocket_read(s, link);
    s->resetFlag.store(0);
}

void Kxsocket_reset(Kxsocket* s)
{
    s->resetFlag.store(1);
    const char zero = 0;
    if (s->wakePipe[1] != -1) {
        [[maybe_unused]] ssize_t n = ::write(s->wakePipe[1], &zero, 1);
    }
}

void Kxsocket_changePort(Kxsocket* s, int port)
{
    s->requestedPort.store(port);
    const char one = 1;
    if (s->wakePipe[1] != -1) {
        [[maybe_unused]] ssize_t n = ::write(s->wakePipe[1], &one, 1);
    }
}

void Kxsocket_setTimeout(Kxsocket* s, double seconds)
{
    // The node handler clamps to the limits; a value outside them must still
    // not reach the integer conversion.
    if (!(seconds > 0.0)) {
        seconds = 0.0;
    } else if (seconds > 1000000.0) {
        seconds = 1000000.0;
    }
    const auto us = static_cast<uint64_t>(seconds * 1000000.0);
    s->timeoutSeconds.store(static_cast<int32_t>(us / 1000000));
    s->timeoutMicroseconds.store(static_cast<int32_t>(us % 1000000));
}

void Kxsocket_setTimeoutInfinite(Kxsocket* s)
{
    s->timeoutSeconds.store(KXSOCKET_INFINITE);
    s->timeoutMicroseconds.store(0);
}

int Kxsocket_setInactivityTimeout(Device* /*device*/, const kx_time* seconds)
{
    Kxsocket_setTimeout(&kxsocket, seconds != nullptr ? *seconds : 0.0);
    return 0;
}

int Kxsocket_setInactivityTimeoutInfinite()
{
    Kxsocket_setTimeoutInfinite(&kxsocket);
    return 0;
}

int Kxsocket_isInactivityTimeoutInfinite() { return timeoutInfinite(&kxsocket) ? 1 : 0; }

const kx_time* Kxsocket_getInactivityTimeout(Device* /*device*/)
{
    globalKxTime = static_cast<double>(static_cast<uint32_t>(kxsocket.timeoutSeconds.load())) +
                    static_cast<double>(static_cast<uint32_t>(kxsocket.timeoutMicroseconds.load())) /
                        1000000.0;
    return &globalKxTime;
}

const kx_time* Kxsocket_getInactivityTimeoutMin(Device* /*device*/)
{
    globalKxTime = 0.0;
    return &globalKxTime;
}

const kx_time* Kxsocket_getInactivityTimeoutMax(Device* /*device*/)
{
    globalKxTime = 1000000.0;
    return &globalKxTime;
}
