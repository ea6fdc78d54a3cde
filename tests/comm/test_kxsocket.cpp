// The LAN socket server against a stand-in executor on its own thread: every
// complete line in the link is "executed" by answering "R:<line>", and the
// executed lines and the link events are recorded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/kxsocket.h"
#include "core/kxstuff_time.h"
#include "device/device_config.h"
#include "platform/kx_shell.h"
#include "scpi/scpi_exec_blockdata.h"
#include "scpi/scpi_link.h"
#include "support/kx_test_root.h"

using namespace std::chrono_literals;

namespace {

std::atomic<int> gMses{0};
int msesSetting() { return gMses.load(); }

class StandInExecutor {
public:
    explicit StandInExecutor(scpi_link* link) : link_(link), thread_([this] { run(); }) {}
    ~StandInExecutor()
    {
        stop_ = true;
        scpi_link_doHandle(nullptr);
        thread_.join();
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> g(m_);
        return lines_;
    }
    std::vector<KX_EVENT> events()
    {
        std::lock_guard<std::mutex> g(m_);
        return events_;
    }

private:
    void run()
    {
        while (!stop_) {
            scpi_link_awaitRequest(kx_abstime() + 50'000'000u);
            if (scpi_link_isPending(link_) == 0) {
                continue;
            }
            serve();
            scpi_link_setHandled(link_);
        }
    }

    void answer(const std::string& line)
    {
        std::string a = "R:" + line;
        if (line.rfind("BIG", 0) == 0) {
            a.append(900, 'x');
        }
        a += "\n";
        std::memcpy(link_->ansBuf + link_->ansLen, a.data(), a.size());
        link_->ansLen += static_cast<int>(a.size());
        std::lock_guard<std::mutex> g(m_);
        lines_.push_back(line);
    }

    void serve()
    {
        pthread_mutex_lock(&link_->dataLock);
        for (KX_EVENT e; (e = scpi_link_takeEvent(link_)) != KXEV_NULL;) {
            std::lock_guard<std::mutex> g(m_);
            events_.push_back(e);
        }
        // The transport has taken the whole answer of the previous step.
        link_->ansLen = link_->ansRead = 0;
        std::string buf(link_->cmdBuf, static_cast<size_t>(link_->cmdLen));
        size_t start = 0;
        if ((link_->rxBlock.flags & BD_FLAG_ACTIVE) == 0) {
            blockLeft_ = 0;  // the transport cancelled the reception
        }
        while (true) {
            if (blockLeft_ > 0) {
                // A block reception takes raw bytes, newlines included.
                const size_t n = std::min(blockLeft_, buf.size() - start);
                if (n == 0) {
                    break;
                }
                {
                    std::lock_guard<std::mutex> g(m_);
                    lines_.push_back("DATA:" + buf.substr(start, n));
                }
                start += n;
                blockLeft_ -= n;
                if (blockLeft_ == 0) {
                    link_->rxBlock.flags &= ~BD_FLAG_ACTIVE;
                }
                continue;
            }
            const size_t nl = buf.find('\n', start);
            if (nl == std::string::npos || link_->ansLen + 128 > link_->ansSize) {
                break;  // the rest waits for more input or the next step
            }
            const std::string line = buf.substr(start, nl - start);
            start = nl + 1;
            if (line.rfind("BLOCK ", 0) == 0) {
                blockLeft_ = std::stoul(line.substr(6));
                link_->rxBlock.flags |= BD_FLAG_ACTIVE;
            }
            answer(line);
        }
        if (start == 0 && link_->cmdLen == link_->cmdSize) {
            answer("PARTIAL:" + buf);  // buffer full without a terminator
            start = buf.size();
        }
        const size_t rest = buf.size() - start;
        std::memmove(link_->cmdBuf, link_->cmdBuf + start, rest);
        link_->cmdLen = static_cast<int>(rest);
        link_->more = start < buf.size() && buf.find('\n', start) != std::string::npos ? 1 : 0;
        pthread_mutex_unlock(&link_->dataLock);
    }

    scpi_link* link_;
    size_t blockLeft_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::string> lines_;
    std::vector<KX_EVENT> events_;
    std::thread thread_;
};

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Retries while the listening socket is not (yet) there.
int connectEventually(int port)
{
    for (int i = 0; i < 300; ++i) {
        const int fd = connectTo(port);
        if (fd != -1) {
            return fd;
        }
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

void sendAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
}

// Reads until count newlines arrived (or the peer closed / 5 s passed).
std::string readLines(int fd, int count)
{
    std::string got;
    char buf[4096];
    while (std::count(got.begin(), got.end(), '\n') < count) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// True when the peer closed the connection within a second.
bool closedByServer(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) {
        return false;
    }
    char c;
    return ::recv(fd, &c, 1, 0) <= 0;
}

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

class KxsocketServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        gMses = 0;
        scpi_link_initAll(&link_list);  // a fresh list for this test's link
        scpi_link_init(&link_list, &link, 1024, 1024, "Socket Port");
        srv.getMses = msesSetting;
        Kxsocket_open(&srv, 0);  // any free port
        ASSERT_NE(srv.listenSocket, -1);
        port = srv.port;
        exec = std::make_unique<StandInExecutor>(&link);
    }

    void start()
    {
        server = std::thread([this] {
            while (!stop) {
                Kxsocket_handle(&srv, &link);
            }
            exited = true;
        });
    }

    void TearDown() override
    {
        for (int fd : clients) {
            if (fd != -1) {
                ::close(fd);
            }
        }
        stop = true;
        if (server.joinable()) {
            while (!exited) {
                Kxsocket_reset(&srv);
                std::this_thread::sleep_for(5ms);
            }
            server.join();
        }
        exec.reset();
        for (int& fd : srv.connections) {
            if (fd != -1) {
                ::close(fd);
            }
        }
        Kxsocket_closeListenSocket(&srv);
        ::close(srv.wakePipe[0]);
        ::close(srv.wakePipe[1]);
        scpi_link_destroy(&link);
        link_list = nullptr;
    }

    int client()
    {
        const int fd = connectEventually(port);
        clients.push_back(fd);
        return fd;
    }

    // One message there and back: the connection is then surely accepted.
    std::string ask(int fd, const std::string& msg)
    {
        sendAll(fd, msg + "\n");
        return readLines(fd, 1);
    }

    int countEvents(KX_EVENT e)
    {
        const auto ev = exec->events();
        return static_cast<int>(std::count(ev.begin(), ev.end(), e));
    }

    scpi_link link{};
    Kxsocket srv;
    int port = 0;
    std::unique_ptr<StandInExecutor> exec;
    std::thread server;
    std::atomic<bool> stop{false};
    std::atomic<bool> exited{false};
    std::vector<int> clients;
};

template <class F>
bool eventually(F f)
{
    for (int i = 0; i < 300; ++i) {
        if (f()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST_F(KxsocketServer, SingleSessionRefusesASecondClientUnderTheInfiniteTimeout)
{
    start();
    const int a = client();
    ASSERT_NE(a, -1);
    EXPECT_EQ(ask(a, "*IDN?"), "R:*IDN?\n");
    EXPECT_EQ(connectTo(port), -1);  // listening socket closed while a is connected
    ::close(a);
    clients[0] = -1;
    const int b = client();
    ASSERT_NE(b, -1);
    EXPECT_EQ(ask(b, "FREQ?"), "R:FREQ?\n");
    EXPECT_TRUE(eventually([&] { return countEvents(KXEV_CONNECT_LAN) == 2; }));
    EXPECT_EQ(countEvents(KXEV_DISCONNECT_LAN), 1);
}

TEST_F(KxsocketServer, TakeOverFlushesTheOldClientsInput)
{
    Kxsocket_setTimeout(&srv, 0.0);
    start();
    const int a = client();
    ASSERT_NE(a, -1);
    EXPECT_EQ(ask(a, "A1"), "R:A1\n");
    sendAll(a, "PARTIAL-OF-A");  // unfinished message left in the link
    std::this_thread::sleep_for(100ms);
    const int b = client();
    ASSERT_NE(b, -1);
    EXPECT_TRUE(closedByServer(a));
    EXPECT_EQ(ask(b, "B1"), "R:B1\n");  // not glued to A's partial input
    EXPECT_EQ(exec->lines(), (std::vector<std::string>{"A1", "B1"}));
    // One session all along: connected once, never disconnected.
    EXPECT_EQ(countEvents(KXEV_CONNECT_LAN), 1);
    EXPECT_EQ(countEvents(KXEV_DISCONNECT_LAN), 0);
}

TEST_F(KxsocketServer, TakeOverCancelsTheOldClientsBlockTransfer)
{
    Kxsocket_setTimeout(&srv, 0.0);
    start();
    const int a = client();
    ASSERT_NE(a, -1);
    EXPECT_EQ(ask(a, "BLOCK 10"), "R:BLOCK 10\n");
    sendAll(a, "abc");  // the transfer waits for 7 more bytes
    std::this_thread::sleep_for(100ms);
    const int b = client();
    ASSERT_NE(b, -1);
    EXPECT_TRUE(closedByServer(a));
    // The new client's bytes are commands, not the rest of a's data.
    EXPECT_EQ(ask(b, "B1"), "R:B1\n");
    EXPECT_EQ(exec->lines(), (std::vector<std::string>{"BLOCK 10", "DATA:abc", "B1"}));
}

// A client that leaves in the middle of a block transfer: the next bytes on the
// link are commands again. Each mode starts its own server, so no mode change
// happens while connections come and go.
class KxsocketDisconnect : public KxsocketServer, public ::testing::WithParamInterface<int> {};

TEST_P(KxsocketDisconnect, CancelsTheClientsBlockTransfer)
{
    const int mses = GetParam();
    gMses = mses;
    start();
    const int other = mses == 1 ? client() : -1;  // stays connected in multi-session mode
    if (mses == 1) {
        ASSERT_EQ(ask(other, "HELLO"), "R:HELLO\n");
    }
    const int a = client();
    ASSERT_NE(a, -1);
    EXPECT_EQ(ask(a, "BLOCK 10"), "R:BLOCK 10\n");
    sendAll(a, "abc");
    std::this_thread::sleep_for(100ms);
    ::close(a);
    clients.back() = -1;
    const int b = mses == 1 ? other : client();
    ASSERT_NE(b, -1);
    EXPECT_EQ(ask(b, "AFTER"), "R:AFTER\n");
    EXPECT_FALSE(exec->lines().empty());
    EXPECT_EQ(exec->lines().back(), "AFTER");
    EXPECT_EQ(link.rxBlock.flags & BD_FLAG_ACTIVE, 0);
}

INSTANTIATE_TEST_SUITE_P(SingleAndMultiSession, KxsocketDisconnect, ::testing::Values(0, 1));

TEST_F(KxsocketServer, InactivityTimeoutLetsANewClientTakeOverASilentConnection)
{
    Kxsocket_setTimeout(&srv, 0.4);
    start();
    const int a = client();
    ASSERT_NE(a, -1);
    // While a keeps talking within the timeout nobody else gets in.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ask(a, "PING" + std::to_string(i)), "R:PING" + std::to_string(i) + "\n");
        EXPECT_EQ(connectTo(port), -1);
        std::this_thread::sleep_for(100ms);
    }
    // Silent for longer than the timeout: the listening socket is back.
    const int b = client();
    ASSERT_NE(b, -1);
    EXPECT_EQ(ask(b, "B"), "R:B\n");
    EXPECT_TRUE(closedByServer(a));
}

TEST_F(KxsocketServer, AcceptedConnectionsUseKeepAliveNoDelayAndASendTimeout)
{
    start();
    const int a = client();
    ASSERT_NE(a, -1);
    EXPECT_EQ(ask(a, "X"), "R:X\n");
    // The connect event was posted after the accept stored the descriptor, and the
    // server takes the link's buffer lock before it could end the connection.
    ASSERT_TRUE(eventually([&] { return countEvents(KXEV_CONNECT_LAN) == 1; }));
    char* wp = nullptr;
    kxcommOpenCmd(&link, &wp);
    const int fd = srv.connections[0];
    kxcommCloseCmd(&link, 0);
    ASSERT_NE(fd, -1);
    auto option = [fd](int level, int name) {
        int value = 0;
        socklen_t len = sizeof value;
        getsockopt(fd, level, name, &value, &len);
        return value;
    };
    EXPECT_NE(option(SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_NE(option(IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_GT(option(IPPROTO_TCP, TCP_KEEPIDLE), 0);
    timeval tv{};
    socklen_t len = sizeof tv;
    getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &len);
    EXPECT_EQ(tv.tv_sec * 1000 + tv.tv_usec / 1000, KXSOCKET_SEND_TIMEOUT_MS);
}

TEST_F(KxsocketServer, WaitReportsAPendingConnectionDataAndAResetRequest)
{
    // No server thread: the test makes the steps itself.
    const int listening = srv.listenSocket;
    Kxsocket_reset(&srv);
    EXPECT_EQ(Kxsocket_wait(&srv, &link), KXSOCKET_WAIT_RESET);
    EXPECT_EQ(srv.listenSocket, listening);  // a reset touches no socket
    srv.resetFlag = 0;

    const int a = client();
    ASSERT_NE(a, -1);
    EXPECT_EQ(Kxsocket_wait(&srv, &link), KXSOCKET_PENDING_CONNECTION);
    Kxsocket_accept(&srv, &link);
    ASSERT_NE(srv.connections[0], -1);
    sendAll(a, "X\n");
    EXPECT_EQ(Kxsocket_wait(&srv, &link), KXSOCKET_CONNECTION_DATA);
    EXPECT_TRUE(Kxsocket_isReady(&srv, 0));
    // Single session under the infinite timeout: data closes the listening socket.
    EXPECT_EQ(srv.listenSocket, -1);
}

TEST_F(KxsocketServer, PipelinedBurstIsAnsweredInOrder)
{
    start();
    const int a = client();
    ASSERT_NE(a, -1);
    std::string burst, expected;
    for (int i = 0; i < 500; ++i) {
        burst += "MSG" + std::to_string(i) + "\n";
        expected += "R:MSG" + std::to_string(i) + "\n";
    }
    sendAll(a, burst);  // several command buffers' worth
    EXPECT_EQ(readLines(a, 500), expected);
}

TEST_F(KxsocketServer, MultiSessionServesTwentyAndRefusesTheTwentyFirst)
{
    gMses = 1;
    start();
    std::vector<int> fds;
    for (int i = 0; i < KXSOCKET_MAX_SESSIONS; ++i) {
        const int fd = client();
        ASSERT_NE(fd, -1) << i;
        fds.push_back(fd);
        EXPECT_EQ(ask(fd, "C" + std::to_string(i)), "R:C" + std::to_string(i) + "\n");
    }
    for (int i = 0; i < KXSOCKET_MAX_SESSIONS; ++i) {  // all still served
        EXPECT_EQ(ask(fds[i], "again" + std::to_string(i)), "R:again" + std::to_string(i) + "\n");
    }
    EXPECT_EQ(connectTo(port), -1);
    ::close(fds[7]);
    clients[7] = -1;
    const int late = client();
    ASSERT_NE(late, -1);
    EXPECT_EQ(ask(late, "late"), "R:late\n");
    EXPECT_EQ(countEvents(KXEV_CONNECT_LAN), 1);  // first session only
    EXPECT_EQ(countEvents(KXEV_DISCONNECT_LAN), 0);
    for (int& fd : clients) {
        ::close(fd);
        fd = -1;
    }
    EXPECT_TRUE(eventually([&] { return countEvents(KXEV_DISCONNECT_LAN) == 1; }));
}

TEST_F(KxsocketServer, MultiSessionNeverMixesUnfinishedMessages)
{
    gMses = 1;
    start();
    const int a = client();
    const int b = client();
    ASSERT_NE(a, -1);
    ASSERT_NE(b, -1);
    EXPECT_EQ(ask(a, "hello-a"), "R:hello-a\n");
    EXPECT_EQ(ask(b, "hello-b"), "R:hello-b\n");
    sendAll(a, "FREQ 1");  // unfinished
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ask(b, "POW?"), "R:POW?\n");
    EXPECT_EQ(ask(a, "GHz"), "R:FREQ 1GHz\n");

    // A disconnect drops only that connection's unfinished bytes.
    sendAll(a, "GARBAGE");
    std::this_thread::sleep_for(50ms);
    ::close(a);
    clients[0] = -1;
    sendAll(b, "OUTP ");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ask(b, "ON"), "R:OUTP ON\n");
    EXPECT_EQ(exec->lines(), (std::vector<std::string>{"hello-a", "hello-b", "POW?", "FREQ 1GHz",
                                                       "OUTP ON"}));
}

TEST_F(KxsocketServer, MultiSessionBlockTransferKeepsTheLinkWithItsConnection)
{
    gMses = 1;
    start();
    const int a = client();
    const int b = client();
    ASSERT_NE(a, -1);
    ASSERT_NE(b, -1);
    EXPECT_EQ(ask(a, "hello-a"), "R:hello-a\n");
    EXPECT_EQ(ask(b, "hello-b"), "R:hello-b\n");
    EXPECT_EQ(ask(a, "BLOCK 10"), "R:BLOCK 10\n");
    sendAll(a, "ab\nde");  // data with a newline in it, transfer unfinished
    std::this_thread::sleep_for(50ms);
    sendAll(b, "B?\n");  // must wait: the link belongs to a's transfer
    std::this_thread::sleep_for(50ms);
    sendAll(a, "fghij");
    EXPECT_EQ(readLines(b, 1), "R:B?\n");
    std::string data;
    std::vector<std::string> order;
    for (const std::string& l : exec->lines()) {
        if (l.rfind("DATA:", 0) == 0) {
            data += l.substr(5);
        } else {
            order.push_back(l);
        }
    }
    EXPECT_EQ(data, "ab\ndefghij");
    EXPECT_EQ(order, (std::vector<std::string>{"hello-a", "hello-b", "BLOCK 10", "B?"}));
    EXPECT_EQ(exec->lines().back(), "B?");  // after the whole transfer
}

TEST_F(KxsocketServer, MultiSessionConcurrentBurstsStayApartAndInOrder)
{
    gMses = 1;
    start();
    constexpr int kClients = 4;
    constexpr int kMessages = 300;
    std::vector<int> fds;
    for (int c = 0; c < kClients; ++c) {
        fds.push_back(client());
        ASSERT_NE(fds.back(), -1);
    }
    std::vector<std::string> got(kClients);
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            std::string burst;
            for (int i = 0; i < kMessages; ++i) {
                burst.append("c").append(std::to_string(c)).append("-").append(std::to_string(i)).append("\n");
            }
            // In small pieces, so that messages arrive cut at odd places.
            for (size_t off = 0; off < burst.size(); off += 7) {
                sendAll(fds[c], burst.substr(off, 7));
            }
            got[c] = readLines(fds[c], kMessages);
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (int c = 0; c < kClients; ++c) {
        std::string expected;
        for (int i = 0; i < kMessages; ++i) {
            expected += "R:c" + std::to_string(c) + "-" + std::to_string(i) + "\n";
        }
        EXPECT_EQ(got[c], expected) << c;
    }
}

TEST_F(KxsocketServer, PortChangeReopensTheListenerOnTheServerThread)
{
    start();
    const int newPort = freePort();
    Kxsocket_changePort(&srv, newPort);
    const int fd = connectEventually(newPort);
    ASSERT_NE(fd, -1);
    clients.push_back(fd);
    EXPECT_EQ(ask(fd, "X"), "R:X\n");
    EXPECT_EQ(srv.port, newPort);
}

TEST_F(KxsocketServer, PortChangeReachesTheServerWhileItsOneClientSitsSilent)
{
    // One session, the infinite timeout: the server waits in the silent client's
    // read. A port change asked by another thread (another link's command) must
    // still move the listener soon, and the client stays served.
    start();
    const int a = client();
    ASSERT_NE(a, -1);
    EXPECT_EQ(ask(a, "first"), "R:first\n");
    std::this_thread::sleep_for(20ms);  // the server is back in its wait
    const int newPort = freePort();
    const auto asked = std::chrono::steady_clock::now();
    Kxsocket_changePort(&srv, newPort);
    EXPECT_TRUE(eventually([&] { return srv.port == newPort; }));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(20 * KXSOCKET_READ_LOOK_MS));
    EXPECT_EQ(ask(a, "second"), "R:second\n");
}

TEST_F(KxsocketServer, ClientThatStopsReadingIsDroppedAfterTheSendTimeout)
{
    // A client with a tiny receive window that never reads its answers.
    const int a = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    setsockopt(a, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    clients.push_back(a);
    timeval tv{5, 0};
    setsockopt(a, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    start();
    ASSERT_EQ(ask(a, "hi"), "R:hi\n");  // a is the session now
    const auto began = std::chrono::steady_clock::now();
    std::thread writer([a] {
        const std::string burst = [] {
            std::string b;
            for (int i = 0; i < 1000; ++i) {
                b += "BIG\n";
            }
            return b;
        }();
        for (int i = 0; i < 40; ++i) {  // about 36 MB of answers
            if (::send(a, burst.data(), burst.size(), MSG_NOSIGNAL) <= 0) {
                return;
            }
        }
    });
    // The server is not frozen: once the stuck client is dropped, others get in.
    int b = -1;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (b == -1 && std::chrono::steady_clock::now() < until) {
        b = connectTo(port);
        if (b == -1) {
            std::this_thread::sleep_for(50ms);
        }
    }
    const auto waited = std::chrono::steady_clock::now() - began;
    ::shutdown(a, SHUT_RDWR);
    writer.join();
    ASSERT_NE(b, -1);
    EXPECT_GE(waited, std::chrono::milliseconds(KXSOCKET_SEND_TIMEOUT_MS));
    clients.push_back(b);
    EXPECT_EQ(ask(b, "after"), "R:after\n");
}

TEST_F(KxsocketServer, PortChangeOfTheLanConfigurationMovesTheServer)
{
    // The instrument's own record: opening it takes the LAN configuration's
    // port changes, which the server thread then carries out.
    Kxsocket_open(&kxsocket, 0);
    ASSERT_NE(kxsocket.listenSocket, -1);
    kxsocket.getMses = msesSetting;
    std::atomic<bool> done{false};
    std::atomic<bool> ended{false};
    std::thread t([&] {
        while (!done) {
            Kxsocket_handle(&kxsocket, &link);
        }
        ended = true;
    });
    const int newPort = freePort();
    EXPECT_EQ(device_config_setPort(newPort), 0);
    const int fd = connectEventually(newPort);
    EXPECT_NE(fd, -1);
    if (fd != -1) {
        EXPECT_EQ(ask(fd, "moved"), "R:moved\n");
        ::close(fd);
    }
    done = true;
    while (!ended) {
        Kxsocket_reset(&kxsocket);
        std::this_thread::sleep_for(5ms);
    }
    t.join();
    for (int& c : kxsocket.connections) {
        if (c != -1) {
            ::close(c);
            c = -1;
        }
    }
    Kxsocket_closeListenSocket(&kxsocket);
    ::close(kxsocket.wakePipe[0]);
    ::close(kxsocket.wakePipe[1]);
}

TEST(KxsocketTimeout, SetterTruncatesToMicrosecondsAndKeepsTheLimits)
{
    struct Case {
        double in;
        int32_t s;
        int32_t us;
    };
    const Case cases[] = {
        {0.0000015, 0, 1}, {1000000.0, 1000000, 0}, {2.5, 2, 500000},
        {-3.0, 0, 0},      {5e9, 1000000, 0},
    };
    for (const Case& c : cases) {
        Kxsocket_setInactivityTimeout(nullptr, &c.in);
        EXPECT_EQ(kxsocket.timeoutSeconds.load(), c.s) << c.in;
        EXPECT_EQ(kxsocket.timeoutMicroseconds.load(), c.us) << c.in;
        EXPECT_EQ(Kxsocket_isInactivityTimeoutInfinite(), 0);
    }
    const double t = 12.25;
    Kxsocket_setInactivityTimeout(nullptr, &t);
    EXPECT_DOUBLE_EQ(*Kxsocket_getInactivityTimeout(nullptr), 12.25);
    Kxsocket_setInactivityTimeoutInfinite();
    EXPECT_EQ(Kxsocket_isInactivityTimeoutInfinite(), 1);
    EXPECT_DOUBLE_EQ(*Kxsocket_getInactivityTimeoutMin(nullptr), 0.0);
    EXPECT_DOUBLE_EQ(*Kxsocket_getInactivityTimeoutMax(nullptr), 1000000.0);
}

// Takes the right to bind ports below 1024 from this process (a no-op when it
// never had it).
void dropLowPortRight()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) == 0) {
        data[CAP_NET_BIND_SERVICE / 32].effective &= ~(1u << (CAP_NET_BIND_SERVICE % 32));
        syscall(SYS_capset, &header, data);
    }
}

TEST(KxsocketRedirect, FactoryPortWithoutTheRightListensBehindOneRedirect)
{
    const int behind = KXSOCKET_FACTORY_PORT + KXSOCKET_REDIRECT_OFFSET;
    {
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(behind));
        const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(probe);
        if (!free) {
            GTEST_SKIP() << "port " << behind << " is in use on this host";
        }
    }
    GTEST_FLAG_SET(death_test_style, "fast");
    std::remove(kx_shellCallLog().c_str());
    // Exit code: bit 0 no listener behind the factory port, bit 1 a listener on
    // another low port, bit 2 no listener after a change back to the factory port.
    EXPECT_EXIT(
        {
            dropLowPortRight();
            Kxsocket s;
            s.getMses = msesSetting;
            Kxsocket_open(&s, KXSOCKET_FACTORY_PORT);
            int bad = (s.listenSocket == -1 || s.port != behind) ? 1 : 0;
            Kxsocket_closeListenSocket(&s);
            s.port = 80;  // not the factory port: no redirect, no listener
            Kxsocket_openListenSocket(&s);
            bad |= (s.listenSocket != -1 || s.port != 80) ? 2 : 0;
            s.port = KXSOCKET_FACTORY_PORT;
            Kxsocket_openListenSocket(&s);
            bad |= (s.listenSocket == -1 || s.port != behind) ? 4 : 0;
            Kxsocket_closeListenSocket(&s);
            _exit(bad);
        },
        testing::ExitedWithCode(0), "");
    // One check for the rule, and no second one after the change back.
    EXPECT_EQ(kxtest::readFile("/calls.log"),
              "iptables -t nat -C PREROUTING -p tcp --dport 18 -j REDIRECT --to-ports 2018\n");
}

TEST(KxsocketRedirect, RedirectIsAFixedFirewallCallThatChecksFirst)
{
    std::remove(kx_shellCallLog().c_str());
    Kxsocket_redirectFactoryPort();
    // The stand-in answers "present" to the check, so nothing is appended.
    EXPECT_EQ(kxtest::readFile("/calls.log"),
              "iptables -t nat -C PREROUTING -p tcp --dport 18 -j REDIRECT --to-ports 2018\n");
}

}  // namespace
