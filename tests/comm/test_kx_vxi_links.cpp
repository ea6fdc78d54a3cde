// The VXI-11 server on free ports (no portmapper) against a stand-in executor
// that answers lines; clients are real RPC clients of the RPC library.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/kx_vxi_links.h"
#include "device/device_global.h"
#include "scpi/scpi_link.h"
#include "support/sim_transport.h"

#include <rpc/rpc.h>

#include "comm/vxi11.h"

using namespace std::chrono_literals;

namespace {

// Exercises the VXI-11 links in two stages: the channel table by direct calls, then the whole
// server over loopback TCP. Both stages share two global links, A and B, and a clock that tests
// set by hand, so idle times are exact and need no waiting. In the second stage a server thread
// runs for each test, and messages written by a Client pass through a link to a line executor,
// whose answers come back by read calls. The table is reset before and after each test, so ids
// start again at 1.
scpi_link linkA;
scpi_link linkB;

// The links join the global list once per program, because the list outlives the fixtures.
void makeLinks()
{
    static bool made = false;
    if (made)
        return;
    made = true;
    scpi_link_initAll(&link_list);
    scpi_link_init(&link_list, &linkA, 1024, 1024, "VXI-11 Channel A");
    scpi_link_init(&link_list, &linkB, 1024, 1024, "VXI-11 Channel B");
}

// In milliseconds. Atomic because the server thread reads it through fakeClock while a test moves
// it.
std::atomic<std::uint32_t> fakeNow{1000};
std::uint32_t fakeClock()
{
    return fakeNow.load();
}

// ---------------------------------------------------------------- channel table

class VxiTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeLinks();
        kx_vxi_link_init(&linkA, &linkB);
        kx_vxi_clock = fakeClock;
        fakeNow = 1000;
    }
    // Leaves no held channel and no finite timeout behind for the next test.
    void TearDown() override { kx_vxi_link_init(&linkA, &linkB); }
};

TEST_F(VxiTable, TwoChannelsThenNoneWithTheInfiniteTimeout)
{
    std::int32_t a = 0, b = 0, c = 0;
    ASSERT_EQ(kx_vxi_link_open(&a), 1);
    ASSERT_EQ(kx_vxi_link_open(&b), 1);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(kx_vxi_link_open(&c), 0);
    EXPECT_EQ(kx_vxi_link_get(a), &linkA);
    EXPECT_EQ(kx_vxi_link_get(b), &linkB);
    EXPECT_EQ(kx_vxi_link_get(3), nullptr);
    // The result matches the channels still held: 1 after closing b, 0 after closing a.
    EXPECT_EQ(kx_vxi_link_close(b), 1);
    EXPECT_EQ(kx_vxi_link_close(a), 0);
    EXPECT_EQ(kx_vxi_link_get(a), nullptr);
}

TEST_F(VxiTable, IdleChannelIsTakenOverAfterAFiniteTimeout)
{
    kx_time five = 5.0;
    // The limit is 5000 ms. At 7000 channel A has been idle for 1000 ms and B for 6000 ms, so only
    // B may be taken.
    kx_vxi_setInactivityTimeout(nullptr, &five);
    std::int32_t a = 0, b = 0, c = 0;
    kx_vxi_link_open(&a);
    kx_vxi_link_open(&b);  // B last used at 1000
    fakeNow = 6000;
    // Looking a channel up also stamps it as used; without this call A would be as old as B.
    kx_vxi_link_get(a);    // A used 1 s before the third client comes
    fakeNow = 7000;
    ASSERT_EQ(kx_vxi_link_open(&c), 1);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(kx_vxi_link_get(c), &linkB);
    EXPECT_EQ(kx_vxi_link_get(b), nullptr);  // the old holder's id is gone
    EXPECT_EQ(kx_vxi_link_get(a), &linkA);
    // Neither idle now.
    std::int32_t d = 0;
    EXPECT_EQ(kx_vxi_link_open(&d), 0);
}

TEST_F(VxiTable, LessRecentlyUsedIdleChannelIsTakenAndBOnATie)
{
    kx_time one = 1.0;
    kx_vxi_setInactivityTimeout(nullptr, &one);
    std::int32_t a = 0, b = 0, c = 0;
    kx_vxi_link_open(&a);
    kx_vxi_link_open(&b);  // both at 1000: a tie
    // Both have now been idle for 4000 ms, past the limit of 1000 ms.
    fakeNow = 5000;
    ASSERT_EQ(kx_vxi_link_open(&c), 1);
    EXPECT_EQ(kx_vxi_link_get(c), &linkB);

    fakeNow = 6000;
    kx_vxi_link_get(c);  // B newer than A
    // A has been idle for 8000 ms and B for 3000 ms. Both are past the limit, and the one idle
    // longer goes.
    fakeNow = 9000;
    std::int32_t d = 0;
    ASSERT_EQ(kx_vxi_link_open(&d), 1);
    EXPECT_EQ(kx_vxi_link_get(d), &linkA);
}

TEST_F(VxiTable, WrappedClockCountsAsIdle)
{
    kx_time hundred = 100.0;
    kx_vxi_setInactivityTimeout(nullptr, &hundred);
    fakeNow = 0xFFFFFF00u;
    std::int32_t a = 0, b = 0, c = 0;
    kx_vxi_link_open(&a);
    kx_vxi_link_open(&b);
    // Only 261 ms have passed, far below the limit of 100 s; a reading lower than the last use is
    // enough to count as idle.
    fakeNow = 5;  // the 32-bit clock wrapped
    EXPECT_EQ(kx_vxi_link_open(&c), 1);
}

TEST_F(VxiTable, IdsWrapAfter100000AndSkipTheHeldOne)
{
    std::int32_t held = 0;
    kx_vxi_link_open(&held);  // channel A keeps id 1
    std::int32_t lid = 0;
    // Turn i gives id i + 2, up to 100000 at i = 99998. The last turn would come to 1, which is
    // held, and gives 2 instead. Closing each time keeps channel B free for the next turn.
    for (int i = 0; i < KX_VXI_MAX_LID; ++i) {
        ASSERT_EQ(kx_vxi_link_open(&lid), 1);
        ASSERT_NE(lid, held);
        ASSERT_GE(lid, 1);
        ASSERT_LE(lid, KX_VXI_MAX_LID);
        kx_vxi_link_close(lid);
    }
    // 2 .. 100000 were given, then the count starts again, past the held 1.
    EXPECT_EQ(lid, 2);
    ASSERT_EQ(kx_vxi_link_open(&lid), 1);
    EXPECT_EQ(lid, 3);
}

TEST_F(VxiTable, InactivityTimeoutValues)
{
    EXPECT_EQ(kx_vxi_isInactivityTimeoutInfinite(), 1);
    // Seconds are stored as whole milliseconds in 32 bits: 5.5 becomes 5500, and the maximum of
    // 1000000 becomes 1000000000, which still fits.
    kx_time t = 5.5;
    EXPECT_EQ(kx_vxi_setInactivityTimeout(nullptr, &t), 0);
    EXPECT_EQ(vxilink.inactivityTimeoutMs.load(), 5500u);
    EXPECT_EQ(kx_vxi_isInactivityTimeoutInfinite(), 0);
    EXPECT_DOUBLE_EQ(*kx_vxi_getInactivityTimeout(nullptr), 5.5);
    EXPECT_DOUBLE_EQ(*kx_vxi_getInactivityTimeoutMin(nullptr), 0.0);
    EXPECT_DOUBLE_EQ(*kx_vxi_getInactivityTimeoutMax(nullptr), 1000000.0);
    t = 1000000.0;
    kx_vxi_setInactivityTimeout(nullptr, &t);
    EXPECT_EQ(vxilink.inactivityTimeoutMs.load(), 1000000000u);
    kx_vxi_setInactivityTimeoutInfinite();
    EXPECT_EQ(vxilink.inactivityTimeoutMs.load(), KX_VXI_TIMEOUT_INFINITE);
}

TEST_F(VxiTable, InterruptChannelArgumentChecks)
{
    // Each of the three calls has one unacceptable argument: protocol family 2, a program other
    // than DEVICE_INTR, and version 2.
    EXPECT_EQ(kx_device_intr_clnt_create(0x7F000001, 1, DEVICE_INTR, 1, 2), KX_VXI_NOT_SUPPORTED);
    EXPECT_EQ(kx_device_intr_clnt_create(0x7F000001, 1, 0x0607B2, 1, 0), KX_VXI_NOT_SUPPORTED);
    EXPECT_EQ(kx_device_intr_clnt_create(0x7F000001, 1, DEVICE_INTR, 2, 0), KX_VXI_NOT_SUPPORTED);
    EXPECT_EQ(kx_device_intr_clnt_destroy(), KX_VXI_CHANNEL_NOT_ESTABLISHED);
}

// ---------------------------------------------------------------- over RPC

struct ReadResult {
    int error = -1;
    int reason = -1;
    // A copy, because read() frees the reply's own buffer before it returns.
    std::string data;
};

// One RPC client on its own TCP connection. The server ties link ids, locks and the interrupt
// channel to the connection, so tests use several Clients as rivals and close() for one that
// vanishes. The wrappers check that the RPC itself succeeded and leave the VXI-11 error in the
// reply to the test.
class Client {
public:
    // With a port given, clnttcp_create connects directly and asks no portmapper. RPC_ANYSOCK lets
    // the library open the socket, which clnt_destroy then closes. If the connection fails,
    // client_ is null and ok() is false.
    Client(int port, unsigned long program)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int sock = RPC_ANYSOCK;
        client_ = clnttcp_create(&address, program, 1, &sock, 0, 0);
    }
    ~Client() { close(); }
    // Clearing the pointer lets the destructor run after an explicit close() without destroying
    // the client twice.
    void close()
    {
        if (client_ != nullptr)
            clnt_destroy(client_);
        client_ = nullptr;
    }
    bool ok() const { return client_ != nullptr; }

    // The shared template parameters tie each argument to its XDR routine before the casts drop
    // the types. A silent server fails the call after 10 s instead of hanging the test.
    template <class A, class R>
    clnt_stat call(u_long proc, bool_t (*xa)(XDR*, A*), A* arg, bool_t (*xr)(XDR*, R*), R* res)
    {
        timeval wait{10, 0};
        return clnt_call(client_, proc, reinterpret_cast<xdrproc_t>(xa), reinterpret_cast<caddr_t>(arg),
                         reinterpret_cast<xdrproc_t>(xr), reinterpret_cast<caddr_t>(res), wait);
    }

    Create_LinkResp createLink(const char* name, bool lock = false)
    {
        Create_LinkParms p{};
        p.clientId = 7;
        p.lockDevice = lock;
        p.lock_timeout = 0;
        p.device = const_cast<char*>(name);
        Create_LinkResp r{};
        // Only a decoded reply replaces the -1, so a failed call cannot look like error 0.
        r.error = -1;
        EXPECT_EQ(call(create_link, xdr_Create_LinkParms, &p, xdr_Create_LinkResp, &r), RPC_SUCCESS);
        return r;
    }

    // Sends END unless told otherwise. The size in the reply is the number of bytes the server
    // took.
    Device_WriteResp write(int lid, const std::string& data, int flags = KX_VXI_FLAG_END)
    {
        Device_WriteParms p{};
        p.lid = lid;
        p.flags = flags;
        p.data.data_len = static_cast<u_int>(data.size());
        p.data.data_val = const_cast<char*>(data.data());
        Device_WriteResp r{};
        r.error = -1;
        EXPECT_EQ(call(device_write, xdr_Device_WriteParms, &p, xdr_Device_WriteResp, &r), RPC_SUCCESS);
        return r;
    }

    ReadResult read(int lid, unsigned size)
    {
        Device_ReadParms p{};
        p.lid = lid;
        p.requestSize = size;
        Device_ReadResp r{};
        ReadResult out;
        EXPECT_EQ(call(device_read, xdr_Device_ReadParms, &p, xdr_Device_ReadResp, &r), RPC_SUCCESS);
        out.error = r.error;
        out.reason = r.reason;
        // An empty reply can decode to a null pointer, which std::string must not be given. The
        // explicit length also keeps zero bytes in the data.
        out.data.assign(r.data.data_val != nullptr ? r.data.data_val : "", r.data.data_len);
        // The XDR decoder allocated the data, so it is released here, after the copy.
        clnt_freeres(client_, reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), reinterpret_cast<caddr_t>(&r));
        return out;
    }

    // Reads until END, in pieces of size bytes.
    std::string readAll(int lid, unsigned size)
    {
        std::string all;
        // The limit ends the loop if END never comes. After an error the text so far is returned,
        // and the caller's comparison shows the gap.
        for (int i = 0; i < 100; ++i) {
            ReadResult r = read(lid, size);
            if (r.error != 0)
                break;
            all += r.data;
            if (r.reason & KX_VXI_REASON_END)
                break;
        }
        return all;
    }

    int generic(u_long proc, int lid)
    {
        Device_GenericParms p{};
        p.lid = lid;
        Device_Error r{};
        r.error = -1;
        EXPECT_EQ(call(proc, xdr_Device_GenericParms, &p, xdr_Device_Error, &r), RPC_SUCCESS);
        return r.error;
    }

    // For procedures whose whole argument is the link id: destroy_link, device_unlock and, on the
    // abort channel, device_abort.
    int withLid(u_long proc, int lid)
    {
        Device_Link l = lid;
        Device_Error r{};
        r.error = -1;
        EXPECT_EQ(call(proc, xdr_Device_Link, &l, xdr_Device_Error, &r), RPC_SUCCESS);
        return r.error;
    }

    int lock(int lid, int flags = 0)
    {
        Device_LockParms p{};
        p.lid = lid;
        p.flags = flags;
        // In milliseconds; it bounds the wait for another holder when KX_VXI_FLAG_WAITLOCK is set.
        p.lock_timeout = 100;
        Device_Error r{};
        r.error = -1;
        EXPECT_EQ(call(device_lock, xdr_Device_LockParms, &p, xdr_Device_Error, &r), RPC_SUCCESS);
        return r.error;
    }

    // The address is in host byte order, like INADDR_LOOPBACK. Family 0 asks for TCP and 1 for
    // UDP.
    int createIntr(std::uint32_t address, int port, int family)
    {
        Device_RemoteFunc p{};
        p.hostAddr = address;
        p.hostPort = static_cast<u_short>(port);
        p.progNum = DEVICE_INTR;
        p.progVers = 1;
        std::memcpy(&p.progFamily, &family, sizeof family);  // also values outside the enum
        Device_Error r{};
        r.error = -1;
        EXPECT_EQ(call(create_intr_chan, xdr_Device_RemoteFunc, &p, xdr_Device_Error, &r), RPC_SUCCESS);
        return r.error;
    }

    // There is no argument to pair with a typed XDR routine, so this goes around call() and sends
    // nothing through xdr_void.
    int destroyIntr()
    {
        Device_Error r{};
        r.error = -1;
        char none = 0;
        timeval wait{10, 0};
        EXPECT_EQ(clnt_call(client_, destroy_intr_chan, reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void)),
                            &none, reinterpret_cast<xdrproc_t>(xdr_Device_Error), reinterpret_cast<caddr_t>(&r), wait),
                  RPC_SUCCESS);
        return r.error;
    }

    CLIENT* raw() { return client_; }

private:
    CLIENT* client_ = nullptr;
};

// Encodes a write without the decoder's bound on the data, as a client that
// ignores it would.
bool_t xdrUnboundedWrite(XDR* xdrs, Device_WriteParms* p)
{
    // XDR carries no field names, so the fields must go out in the order in which the server
    // decodes them. The ~0u lifts the length limit.
    return xdr_Device_Link(xdrs, &p->lid) && xdr_u_int(xdrs, &p->io_timeout) && xdr_u_int(xdrs, &p->lock_timeout) &&
           xdr_Device_Flags(xdrs, &p->flags) && xdr_bytes(xdrs, &p->data.data_val, &p->data.data_len, ~0u);
}

bool_t xdrUnboundedCreateLink(XDR* xdrs, Create_LinkParms* p)
{
    return xdr_int(xdrs, &p->clientId) && xdr_bool(xdrs, &p->lockDevice) && xdr_u_int(xdrs, &p->lock_timeout) &&
           xdr_string(xdrs, &p->device, ~0u);
}

// Runs the server on a thread of its own and lets handle() answer for both links. Clock, table and
// executor are set up before the thread starts, so the server does not see them change underneath
// it.
class VxiServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeLinks();
        kx_vxi_clock = fakeClock;
        fakeNow = 1000;
        kx_vxi_link_init(&linkA, &linkB);
        exec_ = std::make_unique<kxtest::SimLineExecutor>([this](scpi_link* link, std::string_view m) {
            return handle(link, m);
        });
        server_ = std::thread([] { kx_vxi_serve(kx_vxi_serverConfig{0, 0, false}); });
        // Clients need the port numbers, which are known only once the thread has bound them; this
        // waits up to 500 * 2 ms, about a second.
        for (int i = 0; i < 500 && (kx_vxi_boundCorePort() == 0 || kx_vxi_boundAbortPort() == 0); ++i)
            std::this_thread::sleep_for(2ms);
        ASSERT_NE(kx_vxi_boundCorePort(), 0);
    }
    void TearDown() override
    {
        // The server is joined first, so it no longer uses the links when the executor goes and
        // the table is reset. GoogleTest also calls TearDown after a failed ASSERT in SetUp, so
        // the thread is joined in that case too.
        kx_vxi_serverStop();
        server_.join();
        exec_.reset();
        kx_vxi_link_init(&linkA, &linkB);
    }

    // Answers are returned without the newline that the client will read at their end, and an
    // empty string means no answer. The prefix "A:" or "B:" records which channel a message came
    // through.
    std::string handle(scpi_link* link, std::string_view m)
    {
        {
            std::lock_guard<std::mutex> g(m_);
            seen_.push_back(std::string(link == &linkA ? "A:" : "B:") + std::string(m));
        }
        if (m == "*IDN?")
            return "KX,TEST,1,0";
        if (m == "HELLO?")
            return "HELLOWORLD1";  // 12 bytes with the newline
        // With its newline the answer has 3001 bytes, more than two reads of 1024 can carry.
        if (m == "BIG?")
            return std::string(2999, 'x') + "y";
        return "";
    }
    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> g(m_);
        return seen_;
    }

    int core() const { return kx_vxi_boundCorePort(); }

    std::mutex m_;
    std::vector<std::string> seen_;
    std::unique_ptr<kxtest::SimLineExecutor> exec_;
    std::thread server_;
};

TEST_F(VxiServer, CreateLinkNamesAndTheThirdLinkRefused)
{
    Client c1(core(), DEVICE_CORE), c2(core(), DEVICE_CORE), c3(core(), DEVICE_CORE);
    ASSERT_TRUE(c1.ok() && c2.ok() && c3.ok());
    // Only inst0 is served, in upper or lower case. A refused name uses up no id, so the first
    // good link still gets 1.
    EXPECT_EQ(c1.createLink("inst1").error, KX_VXI_DEVICE_NOT_ACCESSIBLE);
    EXPECT_EQ(c1.createLink("inst").error, KX_VXI_DEVICE_NOT_ACCESSIBLE);
    Create_LinkResp r1 = c1.createLink("INST0");
    EXPECT_EQ(r1.error, 0);
    EXPECT_EQ(r1.lid, 1);
    EXPECT_EQ(r1.abortPort, kx_vxi_boundAbortPort());
    EXPECT_EQ(r1.maxRecvSize, 1024u);
    Create_LinkResp r2 = c2.createLink("inst0");
    EXPECT_EQ(r2.error, 0);
    EXPECT_EQ(r2.lid, 2);
    EXPECT_EQ(c3.createLink("inst0").error, KX_VXI_OUT_OF_RESOURCES);
}

TEST_F(VxiServer, QueryAnswerWithEndAndRequestCountRules)
{
    Client c(core(), DEVICE_CORE);
    const int lid = c.createLink("inst0").lid;
    Device_WriteResp w = c.write(lid, "HELLO?\n");
    EXPECT_EQ(w.error, 0);
    EXPECT_EQ(w.size, 7u);
    ReadResult r = c.read(lid, 100);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.data, "HELLOWORLD1\n");
    EXPECT_EQ(r.reason, KX_VXI_REASON_END);

    // The answer is exactly as long as the request. The count is reached first, so the reason is
    // REQCNT alone, and END follows with an empty read.
    c.write(lid, "HELLO?\n");
    r = c.read(lid, 12);
    EXPECT_EQ(r.data, "HELLOWORLD1\n");
    EXPECT_EQ(r.reason, KX_VXI_REASON_REQCNT);
    r = c.read(lid, 12);
    EXPECT_EQ(r.data, "");
    EXPECT_EQ(r.reason, KX_VXI_REASON_END);

    // A request for 0 bytes is already met, so it reports REQCNT even with no answer waiting.
    r = c.read(lid, 0);
    EXPECT_EQ(r.data, "");
    EXPECT_EQ(r.reason, KX_VXI_REASON_REQCNT);

    // Five of the 12 bytes are taken; the other seven stay for the next read, which carries END.
    c.write(lid, "HELLO?\n");
    r = c.read(lid, 5);
    EXPECT_EQ(r.data, "HELLO");
    EXPECT_EQ(r.reason, KX_VXI_REASON_REQCNT);
    r = c.read(lid, 100);
    EXPECT_EQ(r.data, "WORLD1\n");
    EXPECT_EQ(r.reason, KX_VXI_REASON_END);
}

TEST_F(VxiServer, EndFlagEndsAMessageWithoutNewline)
{
    Client c(core(), DEVICE_CORE);
    const int lid = c.createLink("inst0").lid;
    c.write(lid, "*IDN?", KX_VXI_FLAG_END);
    EXPECT_EQ(c.read(lid, 100).data, "KX,TEST,1,0\n");
    // Without END the bytes wait for the rest of the message.
    c.write(lid, "*ID", 0);
    EXPECT_EQ(c.read(lid, 100).data, "");
    // Completes the kept "*ID" to "*IDN?", and END takes the place of the newline.
    c.write(lid, "N?", KX_VXI_FLAG_END);
    EXPECT_EQ(c.read(lid, 100).data, "KX,TEST,1,0\n");
}

TEST_F(VxiServer, LongAnswerArrivesWholeInPieces)
{
    Client c(core(), DEVICE_CORE);
    const int lid = c.createLink("inst0").lid;
    c.write(lid, "BIG?\n");
    // The first pieces do not end the answer.
    ReadResult first = c.read(lid, 1024);
    EXPECT_EQ(first.error, 0);
    EXPECT_EQ(first.reason & KX_VXI_REASON_END, 0);
    std::string all = first.data + c.readAll(lid, 1024);
    EXPECT_EQ(all, std::string(2999, 'x') + "y\n");
}

TEST_F(VxiServer, LongWriteIsTakenWhole)
{
    Client c(core(), DEVICE_CORE);
    const int lid = c.createLink("inst0").lid;
    std::string lines;
    // 10 * 3 + 90 * 4 + 200 * 5 = 1390 bytes, more than the 1024-byte buffer of the link, so the
    // server has to feed the lines in parts.
    for (int i = 0; i < 300; ++i) {
        lines += "L";
        lines += std::to_string(i);
        lines += "\n";
    }
    Device_WriteResp w = c.write(lid, lines);
    EXPECT_EQ(w.error, 0);
    EXPECT_EQ(w.size, lines.size());
    // Taken right after the reply, without waiting: all 300 lines must have been handled by the
    // time the write is answered.
    std::vector<std::string> s = seen();
    ASSERT_EQ(s.size(), 300u);
    EXPECT_EQ(s.front(), "A:L0");
    EXPECT_EQ(s.back(), "A:L299");
}

TEST_F(VxiServer, LinkIdBelongsToItsConnection)
{
    Client c1(core(), DEVICE_CORE), c2(core(), DEVICE_CORE);
    const int lid1 = c1.createLink("inst0").lid;
    const int lid2 = c2.createLink("inst0").lid;
    // lid1 is a live id, but c2 did not create it, so c2 gets the same error as for an id that was
    // never given out.
    EXPECT_EQ(c2.write(lid1, "*IDN?\n").error, KX_VXI_INVALID_LINK);
    EXPECT_EQ(c2.read(lid1, 10).error, KX_VXI_INVALID_LINK);
    EXPECT_EQ(c2.withLid(destroy_link, lid1), KX_VXI_INVALID_LINK);
    EXPECT_EQ(c2.generic(device_clear, lid1), KX_VXI_INVALID_LINK);
    EXPECT_EQ(c1.write(99, "*IDN?\n").error, KX_VXI_INVALID_LINK);
    EXPECT_EQ(c1.withLid(destroy_link, lid1), 0);
    EXPECT_EQ(c1.withLid(destroy_link, lid1), KX_VXI_INVALID_LINK);
    // The failed attempts on lid1 must not have harmed c2's own link.
    EXPECT_EQ(c2.write(lid2, "*IDN?\n").error, 0);
    EXPECT_EQ(c2.read(lid2, 100).data, "KX,TEST,1,0\n");
}

TEST_F(VxiServer, ClosedConnectionFreesItsChannel)
{
    Client c1(core(), DEVICE_CORE), c2(core(), DEVICE_CORE), c3(core(), DEVICE_CORE);
    c1.createLink("inst0");
    const int lid2 = c2.createLink("inst0").lid;
    c2.write(lid2, "HELLO?\n");  // an answer the next holder must not get
    ASSERT_EQ(c3.createLink("inst0").error, KX_VXI_OUT_OF_RESOURCES);
    c2.close();  // the client goes away without destroy_link
    Create_LinkResp r;
    // The server notices the closed connection in its own time, so this tries again for up to 100
    // * 10 ms.
    for (int i = 0; i < 100; ++i) {
        r = c3.createLink("inst0");
        if (r.error == 0)
            break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(c3.read(r.lid, 100).data, "");
}

TEST_F(VxiServer, ChannelIsClearedWhenGivenOutAgain)
{
    Client c1(core(), DEVICE_CORE);
    int lid = c1.createLink("inst0").lid;
    c1.write(lid, "HELLO?\n");
    // If this unfinished text were kept, the next message would arrive as "PARTIAL*IDN?".
    c1.write(lid, "PARTIAL", 0);
    EXPECT_EQ(c1.withLid(destroy_link, lid), 0);
    lid = c1.createLink("inst0").lid;
    EXPECT_EQ(c1.read(lid, 100).data, "");
    c1.write(lid, "*IDN?\n");
    EXPECT_EQ(c1.read(lid, 100).data, "KX,TEST,1,0\n");
    EXPECT_EQ(seen().back(), "A:*IDN?");
}

TEST_F(VxiServer, TakeOverAfterTheInactivityTimeout)
{
    kx_time five = 5.0;
    kx_vxi_setInactivityTimeout(nullptr, &five);
    Client c1(core(), DEVICE_CORE), c2(core(), DEVICE_CORE), c3(core(), DEVICE_CORE);
    const int lid1 = c1.createLink("inst0").lid;
    const int lid2 = c2.createLink("inst0").lid;
    c2.write(lid2, "HELLO?\n");
    fakeNow = 6000;
    c1.write(lid1, "*IDN?\n");
    c1.read(lid1, 100);
    // c1's channel has now been idle for 2000 ms and c2's for 7000 ms. With the limit at 5000 ms
    // only c2's can be taken.
    fakeNow = 8000;
    Create_LinkResp r = c3.createLink("inst0");
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.lid, 3);
    // The channel is in use again, but under id 3; the old id must not reach it.
    EXPECT_EQ(c2.write(lid2, "*IDN?\n").error, KX_VXI_INVALID_LINK);
    EXPECT_EQ(c3.read(r.lid, 100).data, "");  // not the old holder's answer
    c3.write(r.lid, "*IDN?\n");
    EXPECT_EQ(c3.read(r.lid, 100).data, "KX,TEST,1,0\n");
    EXPECT_EQ(seen().back(), "B:*IDN?");
}

TEST_F(VxiServer, DeviceClearEmptiesTheLink)
{
    Client c(core(), DEVICE_CORE);
    const int lid = c.createLink("inst0").lid;
    c.write(lid, "GARBAGE", 0);
    // Compared with the count at this point, so clears made before it do not matter.
    const int clears = exec_->clears();
    EXPECT_EQ(c.generic(device_clear, lid), 0);
    EXPECT_EQ(exec_->clears(), clears + 1);
    c.write(lid, "*IDN?\n");
    EXPECT_EQ(c.read(lid, 100).data, "KX,TEST,1,0\n");
    EXPECT_EQ(seen().back(), "A:*IDN?");
}

TEST_F(VxiServer, LockKeepsTheOtherChannelOut)
{
    Client c1(core(), DEVICE_CORE), c2(core(), DEVICE_CORE);
    const int lid1 = c1.createLink("inst0").lid;
    const int lid2 = c2.createLink("inst0").lid;
    EXPECT_EQ(c1.lock(lid1), 0);
    EXPECT_EQ(c1.lock(lid1), 0);  // the holder may lock again
    EXPECT_EQ(c2.lock(lid2), KX_VXI_LOCKED_BY_ANOTHER_LINK);
    // With WAITLOCK the call may wait for its 100 ms, but c1 keeps the lock, so the outcome is the
    // same.
    EXPECT_EQ(c2.lock(lid2, KX_VXI_FLAG_WAITLOCK), KX_VXI_LOCKED_BY_ANOTHER_LINK);
    EXPECT_EQ(c2.write(lid2, "*IDN?\n").error, KX_VXI_LOCKED_BY_ANOTHER_LINK);
    EXPECT_EQ(c2.read(lid2, 10).error, KX_VXI_LOCKED_BY_ANOTHER_LINK);
    EXPECT_EQ(c2.generic(device_clear, lid2), KX_VXI_LOCKED_BY_ANOTHER_LINK);
    EXPECT_EQ(c2.withLid(device_unlock, lid2), KX_VXI_NO_LOCK_HELD);
    EXPECT_EQ(c1.write(lid1, "*IDN?\n").error, 0);
    EXPECT_EQ(c1.read(lid1, 100).data, "KX,TEST,1,0\n");
    // One unlock is enough after two locks by the same holder; the locks do not nest, as the next
    // line shows.
    EXPECT_EQ(c1.withLid(device_unlock, lid1), 0);
    EXPECT_EQ(c1.withLid(device_unlock, lid1), KX_VXI_NO_LOCK_HELD);
    EXPECT_EQ(c2.write(lid2, "*IDN?\n").error, 0);

    // A lock ends with its holder's connection.
    EXPECT_EQ(c2.lock(lid2), 0);
    c2.close();
    int rc = -1;
    // The lock is free only after the server has noticed that c2 is gone, hence the retries.
    for (int i = 0; i < 100 && rc != 0; ++i) {
        rc = c1.lock(lid1);
        if (rc != 0)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(rc, 0);
}

TEST_F(VxiServer, OtherProceduresAndTheAbortChannel)
{
    Client c(core(), DEVICE_CORE);
    const int lid = c.createLink("inst0").lid;
    EXPECT_EQ(c.generic(device_trigger, lid), 0);
    EXPECT_EQ(c.generic(device_remote, lid), 0);
    EXPECT_EQ(c.generic(device_local, lid), 0);
    Device_ReadStbResp stb{};
    Device_GenericParms g{};
    g.lid = lid;
    stb.error = -1;
    ASSERT_EQ(c.call(device_readstb, xdr_Device_GenericParms, &g, xdr_Device_ReadStbResp, &stb), RPC_SUCCESS);
    EXPECT_EQ(stb.error, 0);
    EXPECT_EQ(stb.stb, 0);

    Device_DocmdParms d{};
    d.lid = lid;
    d.cmd = 0x20000;
    Device_DocmdResp dr{};
    ASSERT_EQ(c.call(device_docmd, xdr_Device_DocmdParms, &d, xdr_Device_DocmdResp, &dr), RPC_SUCCESS);
    EXPECT_EQ(dr.error, KX_VXI_NOT_SUPPORTED);
    // Releases whatever the decoder allocated for the reply's data.
    clnt_freeres(c.raw(), reinterpret_cast<xdrproc_t>(xdr_Device_DocmdResp), reinterpret_cast<caddr_t>(&dr));

    // An unknown procedure is refused by the RPC layer.
    Device_Error e{};
    EXPECT_EQ(c.call(99, xdr_Device_GenericParms, &g, xdr_Device_Error, &e), RPC_PROCUNAVAIL);

    // The abort channel is a program of its own on a second port. It accepts the link id made on
    // the core connection, but device_clear is not one of its procedures.
    Client a(kx_vxi_boundAbortPort(), DEVICE_ASYNC);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.withLid(device_abort, lid), 0);
    EXPECT_EQ(a.call(device_clear, xdr_Device_GenericParms, &g, xdr_Device_Error, &e), RPC_PROCUNAVAIL);
    // The core program is not served on the abort port.
    Client wrong(kx_vxi_boundAbortPort(), DEVICE_CORE);
    // clnttcp_create only connects, so a wrong program number shows up at the first call.
    EXPECT_EQ(wrong.call(device_clear, xdr_Device_GenericParms, &g, xdr_Device_Error, &e), RPC_PROGUNAVAIL);
    // The core channel still works after the abort.
    c.write(lid, "*IDN?\n");
    EXPECT_EQ(c.read(lid, 100).data, "KX,TEST,1,0\n");
}

TEST_F(VxiServer, OversizedFieldsAreRefusedWithoutEndingTheConnection)
{
    Client c(core(), DEVICE_CORE);
    const int lid = c.createLink("inst0").lid;
    std::string big(VXI11_WRITE_DATA_MAX + 1, 'x');
    Device_WriteParms w{};
    w.lid = lid;
    w.flags = KX_VXI_FLAG_END;
    w.data.data_len = static_cast<u_int>(big.size());
    w.data.data_val = big.data();
    Device_WriteResp wr{};
    // The RPC layer refuses the arguments while decoding them, so the error is an RPC status and
    // wr holds no reply.
    EXPECT_EQ(c.call(device_write, xdrUnboundedWrite, &w, xdr_Device_WriteResp, &wr), RPC_CANTDECODEARGS);
    EXPECT_TRUE(seen().empty());  // nothing of it reached the link

    // One character over the limit, to check the same rule for a string field.
    std::string name(VXI11_DEVICE_NAME_MAX + 1, 'i');
    Create_LinkParms p{};
    p.device = name.data();
    Create_LinkResp pr{};
    EXPECT_EQ(c.call(create_link, xdrUnboundedCreateLink, &p, xdr_Create_LinkResp, &pr), RPC_CANTDECODEARGS);

    // The connection and its link go on.
    c.write(lid, "*IDN?\n");
    EXPECT_EQ(c.read(lid, 100).data, "KX,TEST,1,0\n");
}

TEST_F(VxiServer, CreateLinkWithTheLockWhileAnotherHoldsIt)
{
    Client c1(core(), DEVICE_CORE), c2(core(), DEVICE_CORE);
    const Create_LinkResp r1 = c1.createLink("inst0", true);
    ASSERT_EQ(r1.error, 0);
    EXPECT_EQ(c2.createLink("inst0", true).error, KX_VXI_LOCKED_BY_ANOTHER_LINK);
    // The refused request must not have kept the second channel, or no link would be left here.
    // The write below then fails because of the lock and not because of its id.
    const int lid2 = c2.createLink("inst0").lid;
    EXPECT_EQ(c2.write(lid2, "*IDN?\n").error, KX_VXI_LOCKED_BY_ANOTHER_LINK);
    EXPECT_EQ(c1.withLid(destroy_link, r1.lid), 0);  // the lock goes with its link
    EXPECT_EQ(c2.write(lid2, "*IDN?\n").error, 0);
}

TEST_F(VxiServer, InterruptChannelOnlyToTheCaller)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes TCP connections into the backlog, so accept() is never needed. The port
    // was left at 0 for the system to choose, and getsockname reads it back.
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len);
    const int port = ntohs(address.sin_port);

    Client c(core(), DEVICE_CORE);
    EXPECT_EQ(c.destroyIntr(), KX_VXI_CHANNEL_NOT_ESTABLISHED);
    // The interrupt channel may only lead back to the host that asks, so another address is
    // refused before the loopback one is tried.
    EXPECT_EQ(c.createIntr(0x0A000001, port, 0), KX_VXI_CHANNEL_NOT_ESTABLISHED);  // not the caller
    EXPECT_EQ(c.createIntr(INADDR_LOOPBACK, port, 2), KX_VXI_NOT_SUPPORTED);
    EXPECT_EQ(c.createIntr(INADDR_LOOPBACK, port, 0), 0);
    // One interrupt channel exists at a time; it has to be destroyed before another is created.
    EXPECT_EQ(c.createIntr(INADDR_LOOPBACK, port, 0), KX_VXI_CHANNEL_ALREADY_ESTABLISHED);
    EXPECT_EQ(c.destroyIntr(), 0);
    EXPECT_EQ(c.destroyIntr(), KX_VXI_CHANNEL_NOT_ESTABLISHED);
    EXPECT_EQ(c.createIntr(INADDR_LOOPBACK, port, 1), 0);  // UDP
    EXPECT_EQ(c.destroyIntr(), 0);

    // The channel ends with the connection that asked for it.
    EXPECT_EQ(c.createIntr(INADDR_LOOPBACK, port, 0), 0);
    c.close();
    Client next(core(), DEVICE_CORE);
    int rc = -1;
    // The old channel goes only when the server has noticed the closed connection, so a new client
    // may be refused at first.
    for (int i = 0; i < 100 && rc != 0; ++i) {
        rc = next.createIntr(INADDR_LOOPBACK, port, 0);
        if (rc != 0)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(next.destroyIntr(), 0);
    ::close(listener);
}

}  // namespace
