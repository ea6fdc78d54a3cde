/*
 * Serves the VXI-11 instrument protocol over RPC, with two channels that each tie a link id to one
 * scpi_link. A single thread runs kx_vxi_serve(), whose poll loop accepts TCP connections and
 * hands the ready ones to the RPC library; the library calls the dispatchers, which note the
 * calling connection in current and run the procedures. The procedures find their channel in the
 * shared record vxilink, pass data to the SCPI executor and wait for it. kx_vxi_link_init() has to
 * set the links before clients are served. Other threads may ask for the ports or stop the loop,
 * which wakes through a pipe.
 */
#include "comm/kx_vxi_links.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/kxports.h"
#include "core/kxdebug.h"
#include "core/kxstuff.h"
#include "core/kxstuff_time.h"
#include "device/device_global.h"
#include "scpi/scpi_exec_blockdata.h"
#include "scpi/scpi_link.h"

// The generated protocol header last: it defines the procedure numbers as macros.
#include <rpc/pmap_clnt.h>
#include <rpc/rpcb_clnt.h>
#include <rpc/rpc.h>

#include "comm/vxi11.h"

// A link id of -1 marks a free channel, and a lockLid of -1 means that nobody holds the device
// lock.
vxilink_t vxilink = {nullptr, -1, 0, 0, nullptr, -1, 0, 0, 1, -1, nullptr, {KX_VXI_TIMEOUT_INFINITE}};

namespace {

std::uint32_t clockMs()
{
    // Cut to 32 bits, so the value starts again at 0 after about 49.7 days; isIdle() allows for
    // that.
    return static_cast<std::uint32_t>(kx_abstime_ms());
}

// Connection that asked for the interrupt channel; the channel ends with it.
kx_vxi_conn intrOwner = 0;

}  // namespace

// Time is read through this pointer, so another clock can be put in its place.
std::uint32_t (*kx_vxi_clock)() = clockMs;

namespace {

// One channel of the record, by reference.
struct Channel {
    // References into vxilink: even a loop that copies a Channel changes the record itself when it
    // assigns to a field.
    scpi_link*& link;
    std::int32_t& lid;
    std::uint32_t& lastUse;
    kx_vxi_conn& conn;
};

Channel channelA()
{
    return {vxilink.linkA, vxilink.lidA, vxilink.lastUseA, vxilink.connA};
}

Channel channelB()
{
    return {vxilink.linkB, vxilink.lidB, vxilink.lastUseB, vxilink.connB};
}

bool isIdle(std::uint32_t now, std::uint32_t lastUse, std::uint32_t timeout)
{
    // The sum is formed in 64 bits so that it cannot wrap. With lastUse 1000 and timeout 500, a
    // channel is busy at 1499 and idle at 1500. A clock below lastUse has wrapped, and the channel
    // then counts as idle. The write procedure uses the same test for its stall limit.
    return static_cast<std::uint64_t>(now) >= static_cast<std::uint64_t>(lastUse) + timeout || now < lastUse;
}

// Holds the device mutex for a scope, so each way out releases it. Copying is ruled out because it
// would unlock twice.
struct DeviceAccessLock {
    DeviceAccessLock() { pthread_mutex_lock(&deviceAccessMutex); }
    ~DeviceAccessLock() { pthread_mutex_unlock(&deviceAccessMutex); }
    DeviceAccessLock(const DeviceAccessLock&) = delete;
    DeviceAccessLock& operator=(const DeviceAccessLock&) = delete;
};

// Answers taken out of a channel's link while a write of its client still ran;
// its reads get them first.
std::string heldA;
std::string heldB;

std::string& heldAnswers(const scpi_link* link)
{
    return link == vxilink.linkB ? heldB : heldA;
}

// Takes the link's answers into its held answers, running the executor again
// while more follow, until nothing more follows or `until` bytes are held.
// Returns the more flag of the link.
int takeAnswers(scpi_link* link, std::size_t until)
{
    std::string& held = heldAnswers(link);
    for (;;) {
        char* rp = nullptr;
        const int pending = std::max(kxcommPeekAns(link, &rp, nullptr), 0);
        // Takes no more than still fits below the limit of held bytes; the rest stays in the link.
        const std::size_t take =
            std::min(static_cast<std::size_t>(pending), KX_VXI_HELD_ANSWERS_MAX - std::min(held.size(), KX_VXI_HELD_ANSWERS_MAX));
        // The bytes have to be copied before kxcommClearAns() gives up their place in the link.
        held.append(rp, take);
        int more = 0;
        kxcommClearAns(link, static_cast<int>(take), &more);
        // Stops when nothing follows, when the limit left part of the answer in the link, or when
        // enough is held. Reporting 1 for a part left behind keeps a reader from taking the answer
        // as complete.
        if (more == 0 || take < static_cast<std::size_t>(pending) || held.size() >= until)
            return take < static_cast<std::size_t>(pending) ? 1 : more;
        // The executor has room for the next part of the answer only now that the last one is
        // taken.
        scpi_link_doHandle(link);
        scpi_link_waitHandled(link);
    }
}

// A channel changes hands (given out, taken over, destroyed, its connection
// gone): nothing of the previous holder's input, answer or block transfer may
// reach the next one. This thread alone hands the link to the executor, so no
// handle request is outstanding here.
void clearChannelLink(scpi_link* link)
{
    if (link == nullptr)
        return;
    // The device mutex is taken before the link's dataLock; code that needs both must keep this
    // order, or two threads could block each other.
    DeviceAccessLock lock;
    scpi_exec_cancelBlockTransfers(link);
    pthread_mutex_lock(&link->dataLock);
    scpi_link_flush(link);
    link->more = 0;
    pthread_mutex_unlock(&link->dataLock);
    // Swapping with an empty string also gives back the memory, which clear() would keep.
    std::string().swap(heldAnswers(link));
}

void advanceNextLid()
{
    do {
        // Ids run from 1 to KX_VXI_MAX_LID and then start again at 1. Ids still in use are
        // skipped, so two channels cannot share one after the wrap.
        vxilink.nextLid = vxilink.nextLid >= KX_VXI_MAX_LID ? 1 : vxilink.nextLid + 1;
    } while (vxilink.nextLid == vxilink.lidA || vxilink.nextLid == vxilink.lidB);
}

}  // namespace

// Returns the record to its starting state. The links are stored but not owned: nothing here frees
// them.
void kx_vxi_link_init(scpi_link* linkA, scpi_link* linkB)
{
    vxilink.linkA = linkA;
    vxilink.linkB = linkB;
    vxilink.lidA = -1;
    vxilink.lidB = -1;
    vxilink.lastUseA = 0;
    vxilink.lastUseB = 0;
    vxilink.connA = 0;
    vxilink.connB = 0;
    vxilink.nextLid = 1;
    vxilink.lockLid = -1;
    vxilink.intrClient = nullptr;
    vxilink.inactivityTimeoutMs.store(KX_VXI_TIMEOUT_INFINITE);
}

// Gives out a free channel, A before B, or takes over an idle one. Returns 0 if there is neither.
// The caller still has to enter the connection and clear the link of the previous holder's data.
int kx_vxi_link_open(std::int32_t* lid)
{
    const std::uint32_t now = kx_vxi_clock();
    const std::uint32_t timeout = vxilink.inactivityTimeoutMs.load();
    Channel a = channelA();
    Channel b = channelB();
    Channel* chosen = nullptr;
    if (a.lid == -1) {
        chosen = &a;
    } else if (b.lid == -1) {
        // Without a timeout no channel counts as idle, so with both in use the request is refused.
        chosen = &b;
    } else if (timeout == KX_VXI_TIMEOUT_INFINITE) {
        return 0;
    } else {
        const bool idleA = isIdle(now, a.lastUse, timeout);
        const bool idleB = isIdle(now, b.lastUse, timeout);
        // Of two idle channels the one unused for longer is taken: with timeout 1000 and time
        // 5000, A used at 3000 goes before B used at 3500. Equal times give B.
        if (idleA && a.lastUse < b.lastUse)
            chosen = &a;
        else if (idleB)
            chosen = &b;
        else
            return 0;
        printd("kx_vxi_link_open(): channel %c (link id %d) taken over\n", chosen == &a ? 'A' : 'B',
               chosen->lid);
        // A lock held by the displaced link id goes with it; otherwise it would belong to an id
        // that no client can use to unlock.
        if (vxilink.lockLid == chosen->lid)
            vxilink.lockLid = -1;
    }
    chosen->lid = vxilink.nextLid;
    // No connection owns the channel until create_link enters one.
    chosen->conn = 0;
    *lid = chosen->lid;
    // Done after the new id is stored, so that the search skips it too. The lookup that follows
    // only sets the time of last use.
    advanceNextLid();
    kx_vxi_link_get(*lid);
    return 1;
}

// Each successful lookup counts as use and postpones the takeover of the channel. An id of -1 is
// refused first because it would match a free channel.
scpi_link* kx_vxi_link_get(std::int32_t lid)
{
    if (lid == -1)
        return nullptr;
    for (Channel c : {channelA(), channelB()}) {
        if (c.lid == lid) {
            c.lastUse = kx_vxi_clock();
            return c.link;
        }
    }
    return nullptr;
}

// Frees the channel and any lock of its id, but leaves the link's data; callers follow with
// clearChannelLink(). Returns 1 for channel B and 0 otherwise, also for an unknown id.
int kx_vxi_link_close(std::int32_t lid)
{
    if (lid == -1)
        return 0;
    if (vxilink.lockLid == lid)
        vxilink.lockLid = -1;
    if (vxilink.lidA == lid) {
        vxilink.lidA = -1;
        vxilink.connA = 0;
        return 0;
    }
    if (vxilink.lidB == lid) {
        vxilink.lidB = -1;
        vxilink.connB = 0;
        return 1;
    }
    return 0;
}

// Replaces the pointer without destroying an earlier client, so the caller has to do that first.
void kx_vxi_link_setIntrChanClient(__rpc_client* client)
{
    vxilink.intrClient = client;
}

__rpc_client* kx_vxi_link_getIntrChanClient()
{
    return vxilink.intrClient;
}

// ---------------------------------------------------------------- inactivity timeout

int kx_vxi_setInactivityTimeout(Device*, const kx_time* seconds)
{
    double ms = seconds != nullptr ? *seconds * 1000.0 : 0.0;
    // Written as a negation so that a NaN, for which each comparison is false, becomes 0 as well.
    if (!(ms >= 0.0))
        ms = 0.0;
    // The largest finite value stays finite.
    if (ms >= static_cast<double>(KX_VXI_TIMEOUT_INFINITE))
        ms = static_cast<double>(KX_VXI_TIMEOUT_INFINITE - 1);
    // Fractions of a millisecond are dropped: 1.2345 s is stored as 1234 ms.
    vxilink.inactivityTimeoutMs.store(static_cast<std::uint32_t>(ms));
    return 0;
}

int kx_vxi_setInactivityTimeoutInfinite()
{
    vxilink.inactivityTimeoutMs.store(KX_VXI_TIMEOUT_INFINITE);
    return 0;
}

int kx_vxi_isInactivityTimeoutInfinite()
{
    return vxilink.inactivityTimeoutMs.load() == KX_VXI_TIMEOUT_INFINITE ? 1 : 0;
}

// The result points to a global that the other timeout queries overwrite, so use it before the
// next query. An infinite timeout appears here as a plain number; ask
// kx_vxi_isInactivityTimeoutInfinite() to tell it apart.
const kx_time* kx_vxi_getInactivityTimeout(Device*)
{
    // Whole milliseconds as set, so a query answers what was set.
    globalKxTime = static_cast<double>(vxilink.inactivityTimeoutMs.load()) / 1000.0;
    return &globalKxTime;
}

const kx_time* kx_vxi_getInactivityTimeoutMin(Device*)
{
    globalKxTime = 0.0;
    return &globalKxTime;
}

const kx_time* kx_vxi_getInactivityTimeoutMax(Device*)
{
    globalKxTime = KX_VXI_TIMEOUT_MAX_S;
    return &globalKxTime;
}

// ---------------------------------------------------------------- interrupt channel

namespace {

// Connects fd to the address within the time limit; the socket is left blocking.
bool connectWithin(int fd, const sockaddr_in& address, int timeoutMs)
{
    // The original flags are kept, as they are needed to make the socket blocking again at the
    // end. On failure the caller closes the socket.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (rc < 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        // A signal only interrupts the wait, which then starts again with the full limit.
        do {
            rc = ::poll(&p, 1, timeoutMs);
        } while (rc < 0 && errno == EINTR);
        if (rc != 1)
            return false;
        // poll() also reports a socket as writable when the connection attempt has failed; only
        // SO_ERROR tells the two apart.
        int error = 0;
        socklen_t len = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0 || error != 0)
            return false;
        rc = 0;
    }
    if (rc < 0)
        return false;
    return fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

int kx_device_intr_clnt_create(std::uint32_t hostAddr, std::uint16_t hostPort, std::uint32_t progNum,
                               std::uint32_t progVers, int family)
{
    // Accepts TCP or UDP and only the interrupt program in its known version. Just one channel can
    // exist at a time, and an existing one has to be destroyed first.
    if (family != DEVICE_TCP && family != DEVICE_UDP)
        return KX_VXI_NOT_SUPPORTED;
    if (progNum != DEVICE_INTR)
        return KX_VXI_NOT_SUPPORTED;
    if (progVers != DEVICE_INTR_VERSION)
        return KX_VXI_NOT_SUPPORTED;
    if (vxilink.intrClient != nullptr)
        return KX_VXI_CHANNEL_ALREADY_ESTABLISHED;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(hostPort);
    address.sin_addr.s_addr = htonl(hostAddr);
    CLIENT* client = nullptr;
    if (family == DEVICE_TCP) {
        // Connected here rather than by the RPC library, so that a host that does not answer holds
        // up the server thread for a limited time only.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connectWithin(fd, address, KX_VXI_INTR_CONNECT_TIMEOUT_MS))
            client = clnttcp_create(&address, progNum, progVers, &fd, 0, 0);
        // From here on the client owns the socket and closes it when destroyed. Without a client
        // the socket is still ours to close.
        if (client != nullptr)
            clnt_control(client, CLSET_FD_CLOSE, nullptr);
        else if (fd >= 0)
            ::close(fd);
    } else {
        // With RPC_ANYSOCK the library opens the socket itself and closes it with the client.
        int fd = RPC_ANYSOCK;
        timeval retry{3, 0};
        client = clntudp_create(&address, progNum, progVers, retry, &fd);
    }
    if (client == nullptr) {
        printd("kx_device_intr_clnt_create(): interrupt channel not established\n");
        return KX_VXI_CHANNEL_NOT_ESTABLISHED;
    }
    printd("kx_device_intr_clnt_create(): interrupt channel established\n");
    kx_vxi_link_setIntrChanClient(client);
    return KX_VXI_OK;
}

int kx_device_intr_clnt_destroy()
{
    CLIENT* client = kx_vxi_link_getIntrChanClient();
    if (client == nullptr)
        return KX_VXI_CHANNEL_NOT_ESTABLISHED;
    // The pointer and the owner are cleared together with the client, so that a later call finds
    // no channel instead of a destroyed one.
    clnt_destroy(client);
    kx_vxi_link_setIntrChanClient(nullptr);
    intrOwner = 0;
    printd("kx_device_intr_clnt_destroy(): interrupt channel closed\n");
    return KX_VXI_OK;
}

// ---------------------------------------------------------------- connections

namespace {

enum class Service { core, abort };

// One accepted TCP connection. The id is not reused as the descriptor number is, so ownership of
// channels is tied to the id.
struct Connection {
    int fd;
    kx_vxi_conn id;
    Service service;
    std::uint32_t peer;  // IPv4 address of the client, host order
    SVCXPRT* xprt;
};

// current points into this vector, so entries may be added or removed only between requests.
std::vector<Connection> connections;
kx_vxi_conn lastConnectionId = 0;
// The connection whose request is being served.
const Connection* current = nullptr;

// Index 0 is polled by the server loop, index 1 is written by the stop.
int wakePipe[2] = {-1, -1};
// Held while the stop writes to the pipe and while the pipe is closed, so that
// a late stop never writes to a descriptor number already given to something else.
std::mutex wakeLock;
// The write end while a server runs, -1 otherwise; read and changed under wakeLock.
int wakeWriteFd = -1;
// Atomic, like the two port numbers, because other threads use them while the server loop runs.
std::atomic<bool> stopRequested{false};
std::atomic<int> boundCore{0};
std::atomic<int> boundAbort{0};

const Connection* connectionOf(const SVCXPRT* xprt)
{
    for (const Connection& c : connections)
        if (c.fd == xprt->xp_fd)
            return &c;
    return nullptr;
}

// A channel answers requests only from the connection that created its link id.
scpi_link* ownedLink(std::int32_t lid)
{
    // Outside a request the connection counts as 0, which matches only channels opened without a
    // connection. A hit goes through kx_vxi_link_get() and so renews the time of last use.
    const kx_vxi_conn conn = current != nullptr ? current->id : 0;
    for (Channel c : {channelA(), channelB()}) {
        if (c.lid != -1 && c.lid == lid && c.conn == conn)
            return kx_vxi_link_get(lid);
    }
    printd("VXI-11: invalid link id %d\n", lid);
    return nullptr;
}

bool lockedOut(std::int32_t lid)
{
    // False for the holder itself and while no lock is held.
    return vxilink.lockLid != -1 && vxilink.lockLid != lid;
}

// The connection ended: its channels are freed and cleared, and an interrupt
// channel it asked for is closed, so that the next client can have one.
void connectionClosed(kx_vxi_conn id)
{
    // Id 0 stands for no owner and must not match a channel that nobody claimed.
    if (id != 0 && intrOwner == id && kx_vxi_link_getIntrChanClient() != nullptr) {
        printd("VXI-11: connection that asked for the interrupt channel closed\n");
        kx_device_intr_clnt_destroy();
    }
    // Both channels are checked, since one connection may have created two links. The id is logged
    // before the close, which sets it to -1.
    for (Channel c : {channelA(), channelB()}) {
        if (c.lid != -1 && c.conn == id) {
            printd("VXI-11: connection of link id %d closed, channel freed\n", c.lid);
            kx_vxi_link_close(c.lid);
            clearChannelLink(c.link);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- core procedures

extern "C" {

Create_LinkResp* create_link_1_svc(Create_LinkParms* argp, struct svc_req*)
{
    // The results are static because serveCall() sends them after the procedure has returned. One
    // thread runs all procedures, so they do not overwrite each other's results.
    static Create_LinkResp result;
    printd("create_link_1_svc(%s)\n", argp->device != nullptr ? argp->device : "");
    result = {};
    // Tells the client where to reach the abort service, which is needed when the system chose the
    // port.
    result.abortPort = static_cast<u_short>(boundAbort.load());
    result.maxRecvSize = KX_VXI_MAX_RECV_SIZE;
    if (argp->device == nullptr || strcicmp(argp->device, "inst0") != 0) {
        result.error = KX_VXI_DEVICE_NOT_ACCESSIBLE;
        return &result;
    }
    // Checked before a channel is opened, so a refused request neither uses one up nor displaces
    // an idle client.
    if (argp->lockDevice && vxilink.lockLid != -1) {
        result.error = KX_VXI_LOCKED_BY_ANOTHER_LINK;
        return &result;
    }
    std::int32_t lid = -1;
    if (kx_vxi_link_open(&lid) == 0) {
        result.error = KX_VXI_OUT_OF_RESOURCES;
        return &result;
    }
    for (Channel c : {channelA(), channelB()}) {
        if (c.lid == lid) {
            // The connection becomes the owner, and whatever a previous holder left in the link is
            // dropped before the client learns its id.
            c.conn = current != nullptr ? current->id : 0;
            clearChannelLink(c.link);
        }
    }
    if (argp->lockDevice)
        vxilink.lockLid = lid;
    result.error = KX_VXI_OK;
    result.lid = lid;
    return &result;
}

// Feeds the message to the link piece by piece: with 1000 bytes and room for 400 each time, the
// pieces are 400, 400 and 200, and only the last one can carry END. After each piece the executor
// runs, and its answers are moved aside to make room.
Device_WriteResp* device_write_1_svc(Device_WriteParms* argp, struct svc_req*)
{
    static Device_WriteResp result;
    printd("device_write_1_svc(%d, %u bytes)\n", argp->lid, argp->data.data_len);
    result = {};
    scpi_link* link = ownedLink(argp->lid);
    if (link == nullptr) {
        result.error = KX_VXI_INVALID_LINK;
        return &result;
    }
    if (lockedOut(argp->lid)) {
        result.error = KX_VXI_LOCKED_BY_ANOTHER_LINK;
        return &result;
    }
    const char* src = argp->data.data_val;
    const int total = static_cast<int>(argp->data.data_len);
    const bool end = (argp->flags & KX_VXI_FLAG_END) != 0;
    // The link takes the data in pieces as its room frees; the answers of the
    // pieces are kept for the reads that follow the write.
    const std::uint32_t stallLimit = std::min(argp->io_timeout, KX_VXI_WRITE_STALL_MAX_MS);
    std::uint32_t lastProgress = kx_vxi_clock();
    int done = 0;
    for (;;) {
        char* wp = nullptr;
        const int room = kxcommOpenCmd(link, &wp);
        const int n = std::min(room, total - done);
        if (n > 0)
            std::memcpy(wp, src + done, static_cast<std::size_t>(n));
        // END ends the message with its last byte, as EOI does on GPIB.
        if (end && n > 0 && done + n == total)
            kxcommEndCmd(link, n);
        // Each opened command is closed, even if no byte fitted.
        kxcommCloseCmd(link, n);
        done += n;
        scpi_link_doHandle(link);
        scpi_link_waitHandled(link);
        // Remembered so that answers taken out below can count as progress even when no byte was
        // accepted.
        const std::size_t heldBefore = heldAnswers(link).size();
        // The answers to the last piece stay in the link, where device_read fetches them.
        if (done >= total)
            break;
        takeAnswers(link, KX_VXI_HELD_ANSWERS_MAX);
        // Either kind of progress restarts the stall limit, so it bounds a standstill and not the
        // length of the whole transfer.
        if (n > 0 || heldAnswers(link).size() != heldBefore) {
            lastProgress = kx_vxi_clock();
            continue;
        }
        if (!isIdle(kx_vxi_clock(), lastProgress, stallLimit)) {
            // Room frees only as the executor runs the message: do not spin.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        printd("device_write_1_svc(): no room for %d bytes within %u ms\n", total - done, stallLimit);
        result.error = KX_VXI_IO_TIMEOUT;
        // Reports the bytes the link did accept, so the client knows where the write stopped.
        result.size = static_cast<u_int>(done);
        return &result;
    }
    result.error = KX_VXI_OK;
    result.size = static_cast<u_int>(total);
    return &result;
}

// Returns held answers before new ones, at most requestSize bytes. An answer of 100 bytes read 60
// at a time comes as 60 with the reason REQCNT and then 40 with END.
Device_ReadResp* device_read_1_svc(Device_ReadParms* argp, struct svc_req*)
{
    static Device_ReadResp result;
    // Starts with one element and keeps that capacity, so data() stays a valid pointer even for an
    // empty answer.
    static std::vector<char> data(1);
    printd("device_read_1_svc(%d, %u)\n", argp->lid, argp->requestSize);
    result = {};
    scpi_link* link = ownedLink(argp->lid);
    if (link == nullptr) {
        result.error = KX_VXI_INVALID_LINK;
        return &result;
    }
    if (lockedOut(argp->lid)) {
        result.error = KX_VXI_LOCKED_BY_ANOTHER_LINK;
        return &result;
    }
    // Runs the executor first, so that input still waiting can produce its answer before the read
    // looks for one.
    scpi_link_doHandle(link);
    scpi_link_waitHandled(link);
    const std::uint64_t want = argp->requestSize;
    // A single read returns no more than the held answers can contain, however much is requested.
    const std::size_t until = static_cast<std::size_t>(std::min<std::uint64_t>(want, KX_VXI_HELD_ANSWERS_MAX));
    const int more = takeAnswers(link, until);
    std::string& held = heldAnswers(link);
    const std::size_t n = std::min<std::size_t>(held.size(), until);
    data.assign(held.data(), held.data() + n);
    data.reserve(1);
    // Erased after the copy; what the client did not ask for stays for its next read.
    held.erase(0, n);
    result.error = KX_VXI_OK;
    // A full count is reported as such even if the answer ends there. END needs an empty store and
    // a link with nothing more to come; reason 0 tells the client to read on.
    if (static_cast<std::uint64_t>(n) == want)
        result.reason = KX_VXI_REASON_REQCNT;
    else if (more == 0 && held.empty())
        result.reason = KX_VXI_REASON_END;
    else
        result.reason = 0;
    result.data.data_len = static_cast<u_int>(n);
    result.data.data_val = data.data();
    return &result;
}

Device_ReadStbResp* device_readstb_1_svc(Device_GenericParms*, struct svc_req*)
{
    // Reports a status byte of 0 without looking at a link.
    static Device_ReadStbResp result;
    printd("device_readstb_1_svc()\n");
    result = {};
    return &result;
}

namespace {

// Accepts a procedure without effect; the link id is not looked at.
Device_Error* noAction(const char* name)
{
    static Device_Error result;
    printd("%s()\n", name);
    result.error = KX_VXI_OK;
    return &result;
}

Device_Error* errorResult(std::int32_t error)
{
    static Device_Error result;
    result.error = error;
    return &result;
}

}  // namespace

Device_Error* device_trigger_1_svc(Device_GenericParms*, struct svc_req*)
{
    return noAction("device_trigger_1_svc");
}

Device_Error* device_clear_1_svc(Device_GenericParms* argp, struct svc_req*)
{
    printd("device_clear_1_svc(%d)\n", argp->lid);
    scpi_link* link = ownedLink(argp->lid);
    if (link == nullptr)
        return errorResult(KX_VXI_INVALID_LINK);
    if (lockedOut(argp->lid))
        return errorResult(KX_VXI_LOCKED_BY_ANOTHER_LINK);
    // The answers moved aside belong to the same dialogue, so they go too; otherwise the next read
    // would return one from before the clear.
    kxcommClear(link);
    std::string().swap(heldAnswers(link));
    return errorResult(KX_VXI_OK);
}

Device_Error* device_remote_1_svc(Device_GenericParms*, struct svc_req*)
{
    return noAction("device_remote_1_svc");
}

Device_Error* device_local_1_svc(Device_GenericParms*, struct svc_req*)
{
    return noAction("device_local_1_svc");
}

Device_Error* device_lock_1_svc(Device_LockParms* argp, struct svc_req*)
{
    printd("device_lock_1_svc(%d)\n", argp->lid);
    if (ownedLink(argp->lid) == nullptr)
        return errorResult(KX_VXI_INVALID_LINK);
    // One thread serves both channels, so the holder could never unlock while
    // this one waited: a held lock is refused at once, with or without waitlock.
    if (lockedOut(argp->lid))
        return errorResult(KX_VXI_LOCKED_BY_ANOTHER_LINK);
    // A holder that asks again simply keeps the lock.
    vxilink.lockLid = argp->lid;
    return errorResult(KX_VXI_OK);
}

Device_Error* device_unlock_1_svc(Device_Link* argp, struct svc_req*)
{
    printd("device_unlock_1_svc(%d)\n", *argp);
    if (ownedLink(*argp) == nullptr)
        return errorResult(KX_VXI_INVALID_LINK);
    // Covers both a lock held by another link and no lock at all.
    if (vxilink.lockLid != *argp)
        return errorResult(KX_VXI_NO_LOCK_HELD);
    vxilink.lockLid = -1;
    return errorResult(KX_VXI_OK);
}

Device_Error* device_enable_srq_1_svc(Device_EnableSrqParms*, struct svc_req*)
{
    return noAction("device_enable_srq_1_svc");
}

Device_DocmdResp* device_docmd_1_svc(Device_DocmdParms*, struct svc_req*)
{
    static Device_DocmdResp result;
    printd("device_docmd_1_svc()\n");
    result = {};
    result.error = KX_VXI_NOT_SUPPORTED;
    return &result;
}

Device_Error* destroy_link_1_svc(Device_Link* argp, struct svc_req*)
{
    printd("destroy_link_1_svc(%d)\n", *argp);
    // Fetched before the close, because the id no longer leads to the link afterwards.
    scpi_link* link = ownedLink(*argp);
    if (link == nullptr)
        return errorResult(KX_VXI_INVALID_LINK);
    kx_vxi_link_close(*argp);
    clearChannelLink(link);
    return errorResult(KX_VXI_OK);
}

Device_Error* create_intr_chan_1_svc(Device_RemoteFunc* argp, struct svc_req*)
{
    printd("create_intr_chan_1_svc()\n");
    // The interrupt channel goes back to the client that asks for it, nowhere else.
    if (current == nullptr || argp->hostAddr != current->peer) {
        printd("create_intr_chan_1_svc(): address is not the caller's\n");
        return errorResult(KX_VXI_CHANNEL_NOT_ESTABLISHED);
    }
    // The decoded family may be any number: read it as one, not as the enum.
    int family = 0;
    static_assert(sizeof family == sizeof argp->progFamily);
    std::memcpy(&family, &argp->progFamily, sizeof family);
    const int error = kx_device_intr_clnt_create(argp->hostAddr, argp->hostPort, argp->progNum, argp->progVers, family);
    // Remembered so that the channel is closed when this connection ends.
    if (error == KX_VXI_OK)
        intrOwner = current->id;
    return errorResult(error);
}

Device_Error* destroy_intr_chan_1_svc(void*, struct svc_req*)
{
    printd("destroy_intr_chan_1_svc()\n");
    return errorResult(kx_device_intr_clnt_destroy());
}

Device_Error* device_abort_1_svc(Device_Link*, struct svc_req*)
{
    return noAction("device_abort_1_svc");
}

}  // extern "C"

// ---------------------------------------------------------------- dispatchers

namespace {

// Decodes the arguments, runs the procedure, sends its result and frees the
// arguments.
template <class Arg, class Res>
void serveCall(SVCXPRT* transp, struct svc_req* rq, xdrproc_t xdrArg, xdrproc_t xdrRes,
               Res* (*proc)(Arg*, struct svc_req*))
{
    // Zeroed because the XDR routines allocate memory for pointers that are null and would
    // otherwise write through a random one.
    Arg argument{};
    if (!svc_getargs(transp, xdrArg, reinterpret_cast<caddr_t>(&argument))) {
        svcerr_decode(transp);
        return;
    }
    Res* result = proc(&argument, rq);
    if (result != nullptr && !svc_sendreply(transp, xdrRes, reinterpret_cast<caddr_t>(result)))
        svcerr_systemerr(transp);
    // Comes after the reply because a procedure works on the decoded arguments. A failure here
    // ends the server thread.
    if (!svc_freeargs(transp, xdrArg, reinterpret_cast<caddr_t>(&argument))) {
        std::fprintf(stderr, "unable to free arguments\n");
        kx_vxi_error();
    }
}

xdrproc_t xdrVoid()
{
    // Through the generic function type: xdr_void takes no arguments.
    return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void));
}

template <class T>
xdrproc_t xdr(bool_t (*f)(XDR*, T*))
{
    // The RPC library takes one generic function type; the template accepts just functions with a
    // matching XDR signature before the cast.
    return reinterpret_cast<xdrproc_t>(f);
}

// Calls of the core program that reached the abort port (and the reverse) are
// refused as an unknown program.
bool onService(SVCXPRT* transp, Service service)
{
    // Also sets current, which the procedures use to check ownership. After a success the
    // dispatcher must clear it again when the request is done.
    current = connectionOf(transp);
    if (current == nullptr || current->service != service) {
        current = nullptr;
        svcerr_noprog(transp);
        return false;
    }
    return true;
}

// Runs one procedure of the core program for the connection that called. The numbers in the cases
// are macros from the generated header.
void device_core_1(struct svc_req* rq, SVCXPRT* transp)
{
    if (!onService(transp, Service::core))
        return;
    switch (rq->rq_proc) {
    // The empty procedure, which RPC clients call to test whether the program answers.
    case NULLPROC:
        svc_sendreply(transp, xdrVoid(), nullptr);
        break;
    case create_link:
        serveCall(transp, rq, xdr(xdr_Create_LinkParms), xdr(xdr_Create_LinkResp), create_link_1_svc);
        break;
    case device_write:
        serveCall(transp, rq, xdr(xdr_Device_WriteParms), xdr(xdr_Device_WriteResp), device_write_1_svc);
        break;
    case device_read:
        serveCall(transp, rq, xdr(xdr_Device_ReadParms), xdr(xdr_Device_ReadResp), device_read_1_svc);
        break;
    case device_readstb:
        serveCall(transp, rq, xdr(xdr_Device_GenericParms), xdr(xdr_Device_ReadStbResp),
                  device_readstb_1_svc);
        break;
    case device_trigger:
        serveCall(transp, rq, xdr(xdr_Device_GenericParms), xdr(xdr_Device_Error), device_trigger_1_svc);
        break;
    case device_clear:
        serveCall(transp, rq, xdr(xdr_Device_GenericParms), xdr(xdr_Device_Error), device_clear_1_svc);
        break;
    case device_remote:
        serveCall(transp, rq, xdr(xdr_Device_GenericParms), xdr(xdr_Device_Error), device_remote_1_svc);
        break;
    case device_local:
        serveCall(transp, rq, xdr(xdr_Device_GenericParms), xdr(xdr_Device_Error), device_local_1_svc);
        break;
    case device_lock:
        serveCall(transp, rq, xdr(xdr_Device_LockParms), xdr(xdr_Device_Error), device_lock_1_svc);
        break;
    case device_unlock:
        serveCall(transp, rq, xdr(xdr_Device_Link), xdr(xdr_Device_Error), device_unlock_1_svc);
        break;
    case device_enable_srq:
        serveCall(transp, rq, xdr(xdr_Device_EnableSrqParms), xdr(xdr_Device_Error),
                  device_enable_srq_1_svc);
        break;
    case device_docmd:
        serveCall(transp, rq, xdr(xdr_Device_DocmdParms), xdr(xdr_Device_DocmdResp), device_docmd_1_svc);
        break;
    case destroy_link:
        serveCall(transp, rq, xdr(xdr_Device_Link), xdr(xdr_Device_Error), destroy_link_1_svc);
        break;
    case create_intr_chan:
        serveCall(transp, rq, xdr(xdr_Device_RemoteFunc), xdr(xdr_Device_Error), create_intr_chan_1_svc);
        break;
    case destroy_intr_chan: {
        // There is no argument type for serveCall() here, so the same steps are done by hand; the
        // byte only gives the decoder an address.
        char none = 0;
        if (!svc_getargs(transp, xdrVoid(), &none)) {
            svcerr_decode(transp);
            break;
        }
        Device_Error* result = destroy_intr_chan_1_svc(nullptr, rq);
        if (!svc_sendreply(transp, xdr(xdr_Device_Error), reinterpret_cast<caddr_t>(result)))
            svcerr_systemerr(transp);
        break;
    }
    default:
        svcerr_noproc(transp);
        break;
    }
    // The vector of connections may change after the request, which would leave the pointer
    // dangling.
    current = nullptr;
}

// The counterpart for the abort port: its connections can reach the abort procedure and nothing
// else.
void device_async_1(struct svc_req* rq, SVCXPRT* transp)
{
    if (!onService(transp, Service::abort))
        return;
    switch (rq->rq_proc) {
    case NULLPROC:
        svc_sendreply(transp, xdrVoid(), nullptr);
        break;
    case device_abort:
        serveCall(transp, rq, xdr(xdr_Device_Link), xdr(xdr_Device_Error), device_abort_1_svc);
        break;
    default:
        svcerr_noproc(transp);
        break;
    }
    current = nullptr;
}

// ---------------------------------------------------------------- server loop

struct Listener {
    int fd = -1;
    Service service;
    unsigned long program;
    // First the wanted port, then the one actually bound, which differs if 0 was wanted.
    int port = 0;
    // Set once our own entry is made, so that the shutdown does not remove an entry for a service
    // that was not registered.
    bool registered = false;
};

int openListener(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        printd("VXI-11: socket() failed: %s\n", std::strerror(errno));
        return -1;
    }
    const int one = 1;
    // Lets a restarted server bind its port again while old connections are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || ::listen(fd, 8) < 0) {
        printd("VXI-11: bind() to port %d failed: %s\n", port, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

int boundPortOf(int fd)
{
    sockaddr_in address{};
    socklen_t len = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) < 0)
        return 0;
    // Needed because the system chooses the number when a listener is bound to port 0.
    return ntohs(address.sin_port);
}

bool registeredWithRpc(int fd)
{
    // The library removes a descriptor from its poll array when it destroys the transport, so a
    // missing entry means that the connection has ended.
    for (int i = 0; i < svc_max_pollfd; ++i)
        if (svc_pollfd[i].fd == fd)
            return true;
    return false;
}

void acceptConnection(const Listener& listener)
{
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // From here on the transport owns the socket: after a success, svc_destroy() closes it. Only
    // if this call fails is it closed directly. The zeros select default buffer sizes.
    SVCXPRT* xprt = svc_fd_create(fd, 0, 0);
    if (xprt == nullptr) {
        std::fprintf(stderr, "VXI-11: cannot create the RPC transport of a connection\n");
        ::close(fd);
        return;
    }
    const auto dispatch = listener.service == Service::core ? device_core_1 : device_async_1;
    // Without a protocol the call only adds the dispatcher; the portmapper entry
    // is made once at start.
    if (!svc_register(xprt, listener.program, 1, dispatch, 0)) {
        std::fprintf(stderr, "VXI-11: unable to register the dispatcher\n");
        svc_destroy(xprt);
        return;
    }
    // Ids start at 1, as 0 means no connection. The peer address is kept to check requests for an
    // interrupt channel.
    connections.push_back({fd, ++lastConnectionId, listener.service, ntohl(peer.sin_addr.s_addr), xprt});
    printd("VXI-11: connection %llu accepted on port %d\n",
           static_cast<unsigned long long>(lastConnectionId), listener.port);
}

// Serves the requests waiting on one connection; ends it when the RPC library
// found it closed.
void serveConnection(std::size_t index, short revents)
{
    // Both are copied because the entry is erased before connectionClosed() needs the id.
    const int fd = connections[index].fd;
    const kx_vxi_conn id = connections[index].id;
    pollfd p{fd, POLLIN, revents};
    // Runs the dispatcher, and with it the procedure, before it returns.
    svc_getreq_poll(&p, 1);
    if (!registeredWithRpc(fd)) {
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(index));
        connectionClosed(id);
    }
}

// Releases what the start and the loop set up; it also cleans up after a start that failed
// halfway, skipping listeners without a socket.
void shutdownServer(std::vector<Listener>& listeners)
{
    for (Connection& c : connections) {
        // The channels are freed before the transport goes, while the id is still at hand.
        connectionClosed(c.id);
        svc_destroy(c.xprt);
    }
    connections.clear();
    for (Listener& l : listeners) {
        if (l.registered)
            pmap_unset(l.program, 1);
        if (l.fd >= 0)
            ::close(l.fd);
    }
    kx_device_intr_clnt_destroy();
    boundCore.store(0);
    boundAbort.store(0);
    // Held until both ends are closed, so a stop either writes to the open pipe or finds -1.
    std::lock_guard<std::mutex> guard(wakeLock);
    wakeWriteFd = -1;
    for (int& fd : wakePipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

// The portmapper entry (program, version 1, TCP, port). Made through rpcbind's
// own call with our address: the library's pmap_set loses a buffer per call.
bool registerWithPortmapper(unsigned long program, int port)
{
    netconfig* tcp = getnetconfigent("tcp");
    if (tcp == nullptr)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    netbuf where{sizeof address, sizeof address, &address};
    const bool ok = rpcb_set(program, 1, tcp, &where) != 0;
    freenetconfigent(tcp);
    return ok;
}

}  // namespace

// Blocks until kx_vxi_serverStop() is called and then returns 0; returns -1 if the pipe or the
// portmapper entry could not be made. If a port cannot be bound, the other service still runs.
int kx_vxi_serve(const kx_vxi_serverConfig& config)
{
    stopRequested.store(false);
    {
        std::lock_guard<std::mutex> guard(wakeLock);
        // Non-blocking, because the loop below empties the pipe by reading until nothing is left.
        if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) < 0)
            return -1;
        wakeWriteFd = wakePipe[1];
    }
    // A reply to a client that has gone must fail with EPIPE, not end the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // Acts on the calling thread and on threads it starts later, not on the rest of the process.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    std::vector<Listener> listeners;
    listeners.push_back({-1, Service::core, DEVICE_CORE, config.corePort, false});
    listeners.push_back({-1, Service::abort, DEVICE_ASYNC, config.abortPort, false});
    for (Listener& l : listeners) {
        l.fd = openListener(l.port);
        if (l.fd < 0)
            continue;  // that service is not offered
        // Stored before the portmapper entry is made, since that entry has to name the real port.
        l.port = boundPortOf(l.fd);
        (l.service == Service::core ? boundCore : boundAbort).store(l.port);
        if (config.usePortmapper) {
            // Removes an entry left by an earlier run; rpcbind refuses to set one that already
            // exists.
            pmap_unset(l.program, 1);
            if (!registerWithPortmapper(l.program, l.port)) {
                std::fprintf(stderr, "unable to register (%s, 1, tcp).\n",
                             l.service == Service::core ? "DEVICE_CORE" : "DEVICE_ASYNC");
                shutdownServer(listeners);
                return -1;
            }
            l.registered = true;
        }
    }

    std::vector<pollfd> fds;
    while (!stopRequested.load()) {
        // Rebuilt on each pass because connections come and go. Index 0 is the pipe, then come the
        // listeners, then the connections.
        fds.clear();
        fds.push_back({wakePipe[0], POLLIN, 0});
        for (const Listener& l : listeners)
            fds.push_back({l.fd, POLLIN, 0});  // a negative fd is skipped by poll
        for (const Connection& c : connections)
            fds.push_back({c.fd, POLLIN, 0});
        // Waits without a time limit; a stop gets through because its byte makes the pipe
        // readable.
        const int rc = ::poll(fds.data(), fds.size(), -1);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Goes back to the loop condition, which sees the stop flag; other events are reported
        // again by the next poll.
        if (fds[0].revents != 0) {
            char buf[16];
            while (::read(wakePipe[0], buf, sizeof buf) > 0) {
            }
            continue;
        }
        // Connections first, in the order they were polled; a connection that
        // ends is gone before any new one can reuse its descriptor.
        const std::size_t first = 1 + listeners.size();
        // Runs from the last entry down to the first connection: with two listeners and five
        // entries, it handles 4 and then 3.
        for (std::size_t i = fds.size(); i-- > first;) {
            if (fds[i].revents == 0)
                continue;
            // Looked up by descriptor, since an entry erased earlier in the pass has shifted the
            // positions in the vector.
            for (std::size_t k = 0; k < connections.size(); ++k) {
                if (connections[k].fd == fds[i].fd) {
                    serveConnection(k, fds[i].revents);
                    break;
                }
            }
        }
        for (std::size_t i = 0; i < listeners.size(); ++i)
            if (fds[1 + i].revents & POLLIN)
                acceptConnection(listeners[i]);
    }
    shutdownServer(listeners);
    return 0;
}

void kx_vxi_serverStop()
{
    // Set before the byte is written, so the loop finds the flag when it wakes.
    stopRequested.store(true);
    std::lock_guard<std::mutex> guard(wakeLock);
    if (wakeWriteFd >= 0) {
        const char one = 1;
        // The result does not matter: if the pipe is full, the loop has a reason to wake already.
        [[maybe_unused]] ssize_t n = ::write(wakeWriteFd, &one, 1);
    }
}

int kx_vxi_boundCorePort()
{
    // 0 while the service is not offered, before the start and after the shutdown.
    return boundCore.load();
}

int kx_vxi_boundAbortPort()
{
    return boundAbort.load();
}

// Ends the calling thread and not the process, so it does not return to its caller.
void kx_vxi_error()
{
    printd("Fatal error in VXI-11 link, shutting down VXI-11\n");
    pthread_exit(nullptr);
}

// The body of the server thread. It leaves through kx_vxi_error() in each case, also after a
// normal stop.
void kx_vxi_link_run()
{
    kx_vxi_serverConfig config;
    if (!kx_fixedPortsWanted()) {
        // Port 0 lets the system choose free ports, and without the portmapper several instances
        // can run side by side. Clients then need the numbers from kx_vxi_boundCorePort() and
        // kx_vxi_boundAbortPort().
        config.corePort = 0;
        config.abortPort = 0;
        config.usePortmapper = false;
    }
    // A service that could not be registered has said so already.
    if (kx_vxi_serve(config) == 0)
        std::fprintf(stderr, "svc_run returned\n");
    kx_vxi_error();
}
