// The LAN file transfer through the real socket server, with a stand-in executor
// that runs each line as the engine does (the running message ends at scanPos,
// later bytes stay in the link) and maps "tcg/" and "tcs/" to the transfer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/kxsocket.h"
#include "comm/kxsocket_filetransfer.h"
#include "core/kxstuff_time.h"
#include "scpi/scpi_link.h"
#include "support/kx_test_root.h"
#include "tree/scpi_tree.h"

using namespace std::chrono_literals;

namespace {

// A device path. The transfer gets it as it stands, while checks that use std::filesystem or stat
// go through kxtest::hostPath to reach the same file on the test host.
constexpr const char* CAL = "/korvane/dev/calibration.csv";

// Both link records have static storage because they are entered in link_list once and stay there
// for the whole run. Bytes or flags left in one by a test would reach the next, which is why
// TearDown flushes the socket's record.
scpi_link socketLinkRecord;
scpi_link otherLink;
Kxsocket server;
std::atomic<int> mses{0};
int msesSetting()
{
    return mses.load();
}

// Runs every complete line of a pending link: "tcg/" and "tcs/" run the
// transfer with the link, anything else is answered "R:<line>".
class Executor {
public:
    // The thread starts inside the constructor and uses m_, results_ and stop_ at once. That works
    // because thread_ is declared last, so the other members are already built; moving it up would
    // let run() touch members that do not exist yet.
    Executor() : thread_([this] { run(); }) {}
    ~Executor()
    {
        // stop_ has to be set before the join, or run() would loop for ever and the join would
        // hang. run() looks at it only between passes, and its wait has a deadline, so the flag is
        // seen even when no link has work.
        stop_ = true;
        scpi_link_doHandle(nullptr);
        thread_.join();
    }
    std::vector<int> results()
    {
        std::lock_guard<std::mutex> g(m_);
        return results_;
    }
    // A transfer returns an empty answer, so serve() adds no reply of its own to the bytes the
    // transfer exchanged with the host; its return code goes to results_ instead. The mutex covers
    // only the push, so the test thread can poll results() while a transfer is still running.
    std::string runLine(scpi_link* link, const std::string& line)
    {
        int r = 0;
        if (line == "tcg/")
            r = Kxsocket_zmtSendFile(&server, link, CAL);
        else if (line == "tcs/")
            r = Kxsocket_zmtReceiveFile(&server, link, CAL);
        else
            return "R:" + line;
        std::lock_guard<std::mutex> g(m_);
        results_.push_back(r);
        return "";
    }

private:
    void run()
    {
        while (!stop_) {
            scpi_link_awaitRequest(kx_abstime() + 50'000'000u);
            // Held for the whole pass over the links, so a transfer runs from start to end with
            // the device mutex taken.
            pthread_mutex_lock(&deviceAccessMutex);
            for (scpi_link* l = link_list; l != nullptr; l = l->next)
                if (scpi_link_isPending(l))
                    serve(l);
            pthread_mutex_unlock(&deviceAccessMutex);
        }
    }

    void serve(scpi_link* link)
    {
        // dataLock guards every access to the link's buffers here and is given up only while
        // runLine works. The buffer lengths may therefore differ after the call, and the code
        // below reads them again instead of keeping old values.
        pthread_mutex_lock(&link->dataLock);
        if (link->clearRequest) {
            scpi_link_flush(link);
            link->clearRequest = 0;
        }
        // Moves the unread part of the answers to the front so that new ones have room: with
        // ansLen 7 and ansRead 3, four bytes move and ansLen becomes 4. memmove is needed because
        // the two ranges can overlap.
        if (link->ansRead > 0) {
            std::memmove(link->ansBuf, link->ansBuf + link->ansRead,
                         static_cast<std::size_t>(link->ansLen - link->ansRead));
            link->ansLen -= link->ansRead;
            link->ansRead = 0;
        }
        while (scpi_link_takeEvent(link) != KXEV_NULL) {
        }
        for (;;) {
            char* nl = static_cast<char*>(std::memchr(link->cmdBuf, '\n', static_cast<std::size_t>(link->cmdLen)));
            // Without a newline the rest is only part of a line; it stays in cmdBuf for a later
            // pass.
            if (nl == nullptr)
                break;
            const int end = static_cast<int>(nl - link->cmdBuf);
            // The line is copied out before its newline is overwritten and before the lock is
            // given up, so runLine never reads cmdBuf while it may be changing.
            std::string line(link->cmdBuf, static_cast<std::size_t>(end));
            link->scanPos = end;
            link->parsePos = 0;
            link->cmdBuf[end] = '\0';
            pthread_mutex_unlock(&link->dataLock);
            std::string answer = runLine(link, line);
            pthread_mutex_lock(&link->dataLock);
            // An answer goes in only if it fits together with its newline, otherwise it is dropped
            // whole. "R:PING" needs 7 free bytes.
            if (!answer.empty() && link->ansLen + static_cast<int>(answer.size()) + 1 <= link->ansSize) {
                std::memcpy(link->ansBuf + link->ansLen, answer.data(), answer.size());
                link->ansLen += static_cast<int>(answer.size());
                link->ansBuf[link->ansLen++] = '\n';
            }
            // The transfer may have taken the bytes behind the line, newline included. For
            // "tcs/\nabc", end is 4 and cmdLen starts at 8; if the run leaves cmdLen at 4, next is
            // 4 and nothing is moved. A plain end + 1 would give a length of -1, which the cast
            // turns into a huge size.
            const int next = std::min(end + 1, link->cmdLen);
            std::memmove(link->cmdBuf, link->cmdBuf + next, static_cast<std::size_t>(link->cmdLen - next));
            link->cmdLen -= next;
            link->scanPos = 0;
        }
        link->more = 0;
        pthread_mutex_unlock(&link->dataLock);
        scpi_link_setHandled(link);
    }

    std::mutex m_;
    std::vector<int> results_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class Client {
public:
    // A refused connection is only recorded in connected_ and does not fail the test, because some
    // tests have to try again until the single session is free.
    explicit Client(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { close(); }
    // The object owns its descriptor; a copy would close the same number a second time, perhaps
    // after it had been given to another socket.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        // Makes a second close() harmless, as when a test closes early and the destructor follows.
        fd_ = -1;
    }
    bool connected() const { return connected_; }
    // MSG_NOSIGNAL turns a send to a closed peer into an error return; without it SIGPIPE would
    // end the whole test program. A failed assertion here leaves only send(), not the calling
    // test.
    void send(const std::string& s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size())); }
    // Bytes until the wanted count arrived or nothing came for the wait.
    std::string receive(std::size_t wanted, std::chrono::milliseconds wait = 2000ms)
    {
        // The wait starts anew with each poll, so it limits the silence between pieces and not the
        // total time. One recv can bring more than the wanted count, and the surplus is returned
        // too, so an exact comparison also catches extra bytes that came along.
        std::string out;
        while (out.size() < wanted) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(wait.count())) != 1)
                break;
            char b[4096];
            const ssize_t n = ::recv(fd_, b, sizeof b, 0);
            if (n <= 0)
                break;
            out.append(b, static_cast<std::size_t>(n));
        }
        return out;
    }
    // The count of 1 MiB is far above any answer in these tests, so the call ends by silence or by
    // the peer closing. That is how a test shows that nothing more was sent.
    std::string receiveUntilQuiet(std::chrono::milliseconds wait = 300ms) { return receive(1 << 20, wait); }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class FileTransfer : public ::testing::Test {
protected:
    // gtest calls this for each suite, and FileTransferMulti inherits it. Without the guard the
    // second suite would initialise and register the same static records again.
    static void SetUpTestSuite()
    {
        static bool made = false;  // once for both suites
        if (made)
            return;
        made = true;
        scpi_link_initAll(&link_list);
        scpi_link_init(&link_list, &socketLinkRecord, 1024, 1024, "Socket Port 0");
        scpi_link_init(&link_list, &otherLink, 1024, 1024, "GPIB");
        link_socket = &socketLinkRecord;
    }
    // The session mode is set before the server starts: a change while it runs
    // resets its connections.
    virtual int sessionMode() const { return 0; }
    void SetUp() override
    {
        mses = sessionMode();
        // Set for each test because InterruptedReceiveKeepsTheOldFile lowers this global to 200.
        kxsocket_fileWaitMs = 2000;
        kxtest::makeDirs("/korvane/dev");
        std::filesystem::remove(kxtest::hostPath(CAL));
        // With port 0 the system picks a free port, so runs side by side do not collide; the
        // number chosen is read back from server.port below. getMses is installed before the
        // server thread starts to call Kxsocket_handle.
        Kxsocket_open(&server, 0);
        server.getMses = msesSetting;
        ASSERT_NE(server.listenSocket, -1);
        port_ = server.port;
        exec_ = std::make_unique<Executor>();
        serverThread_ = std::thread([this] {
            while (!stop_)
                Kxsocket_handle(&server, &socketLinkRecord);
        });
    }
    // The order matters. stop_ is set before the reset, so the server loop ends once
    // Kxsocket_handle returns. Both threads are gone before the descriptors are closed, so neither
    // can use a number that was already closed and reused. Each descriptor goes back to -1 because
    // the server object outlives the test.
    void TearDown() override
    {
        stop_ = true;
        Kxsocket_reset(&server);
        serverThread_.join();
        exec_.reset();
        for (int& fd : server.connections)
            if (fd != -1) {
                ::close(fd);
                fd = -1;
            }
        Kxsocket_closeListenSocket(&server);
        for (int& fd : server.wakePipe)
            if (fd != -1) {
                ::close(fd);
                fd = -1;
            }
        scpi_link_flush(&socketLinkRecord);
    }
    // Looks for files next to the calibration file whose names continue with a dot and more;
    // "calibration.csv" itself does not match, since the prefix ends in a dot. The directory must
    // exist, because this form of directory_iterator throws otherwise.
    std::vector<std::string> leftovers()
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(kxtest::hostPath("/korvane/dev")))
            if (e.path().filename().string().rfind("calibration.csv.", 0) == 0)
                names.push_back(e.path().filename().string());
        return names;
    }
    // Polls for up to 500 times 5 ms, about 2.5 s, which is longer than the 2000 ms file wait. The
    // count covers all transfers since SetUp, so n grows within a test. Waiting is needed because
    // the host can see the last bytes before runLine has stored the result.
    bool waitResults(std::size_t n)
    {
        for (int i = 0; i < 500; ++i) {
            if (exec_->results().size() >= n)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    int port_ = 0;
    std::unique_ptr<Executor> exec_;
    std::thread serverThread_;
    std::atomic<bool> stop_{false};
};

TEST_F(FileTransfer, SendLeavesOutOneFinalNewline)
{
    struct Case {
        std::string file;
        std::string wire;
    };
    const std::string body(299, 'x');
    // The first two files give the same bytes on the wire, so the host cannot tell whether the
    // file ended in a newline. Of "a\n\n" only the last newline goes, leaving "a\n" before the
    // terminator "/\n". An empty file is just the terminator.
    const Case cases[] = {
        {body + "\n", body + "/\n"},
        {body, body + "/\n"},
        {"a\n\n", "a\n/\n"},
        {"", "/\n"},
    };
    Client c(port_);
    ASSERT_TRUE(c.connected());
    for (const Case& k : cases) {
        kxtest::writeFile(CAL, k.file);
        c.send("tcg/\n");
        EXPECT_EQ(c.receive(k.wire.size()), k.wire);
    }
    ASSERT_TRUE(waitResults(4));
    EXPECT_EQ(exec_->results(), (std::vector<int>{0, 0, 0, 0}));
    // A file that cannot be read still ends with the terminator, and fails.
    std::filesystem::remove(kxtest::hostPath(CAL));
    c.send("tcg/\n");
    EXPECT_EQ(c.receive(2), "/\n");
    ASSERT_TRUE(waitResults(5));
    EXPECT_EQ(exec_->results().back(), -200);
    // The connection still serves commands.
    c.send("PING\n");
    EXPECT_EQ(c.receive(7), "R:PING\n");
}

TEST_F(FileTransfer, ReceiveAcknowledgesEachChunkUntilTheSlash)
{
    Client c(port_);
    c.send("tcs/\n");
    // Gives the server time to take the command line alone, so that "abc" arrives as a chunk of
    // its own.
    std::this_thread::sleep_for(50ms);
    c.send("abc");
    EXPECT_EQ(c.receive(2), "/\n");
    // Only the part before the slash counts: "abc" and "def" are joined, one newline is added, and
    // "ghi" is thrown away. Had "ghi" stayed in the link, the PING below would be answered with
    // "R:ghiPING".
    c.send("def/ghi");
    EXPECT_EQ(c.receive(2), "/\n");
    ASSERT_TRUE(waitResults(1));
    EXPECT_EQ(exec_->results()[0], 0);
    EXPECT_EQ(kxtest::readFile(CAL), "abcdef\n");
    struct stat st {};
    ASSERT_EQ(::stat(kxtest::hostPath(CAL).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_TRUE(leftovers().empty());
    // The letters after the slash do not run as a command.
    c.send("PING\n");
    EXPECT_EQ(c.receiveUntilQuiet(), "R:PING\n");
}

TEST_F(FileTransfer, BytesWithTheCommandLineStartTheFile)
{
    Client c(port_);
    c.send("tcs/\nline1\nline2\n");  // one read: the command and the first chunk
    EXPECT_EQ(c.receive(2), "/\n");
    c.send("end/");
    EXPECT_EQ(c.receive(2), "/\n");
    ASSERT_TRUE(waitResults(1));
    EXPECT_EQ(exec_->results()[0], 0);
    EXPECT_EQ(kxtest::readFile(CAL), "line1\nline2\nend\n");
    c.send("PING\n");
    EXPECT_EQ(c.receiveUntilQuiet(), "R:PING\n");  // no "R:line1" from the file's lines
}

// The slash is the first byte of the first chunk, so the content is empty. The transfer still
// completes, and the old file is replaced by a single newline.
TEST_F(FileTransfer, ChunkStartingWithSlashWritesNothingOfIt)
{
    kxtest::writeFile(CAL, "OLD\n");
    Client c(port_);
    c.send("tcs/\n");
    std::this_thread::sleep_for(50ms);
    c.send("/abc");
    EXPECT_EQ(c.receive(2), "/\n");
    ASSERT_TRUE(waitResults(1));
    EXPECT_EQ(kxtest::readFile(CAL), "\n");
}

TEST_F(FileTransfer, InterruptedReceiveKeepsTheOldFile)
{
    kxtest::writeFile(CAL, "OLD,CALIBRATION\n");
    {
        Client c(port_);
        c.send("tcs/\n");
        std::this_thread::sleep_for(50ms);
        c.send("NEW,PART");
        // Waiting for the acknowledgement makes sure the first chunk was taken, so the close falls
        // in the middle of the transfer and not before it.
        EXPECT_EQ(c.receive(2), "/\n");
        c.close();  // the host goes away before the slash
    }
    ASSERT_TRUE(waitResults(1));
    EXPECT_EQ(exec_->results()[0], -200);
    EXPECT_EQ(kxtest::readFile(CAL), "OLD,CALIBRATION\n");
    EXPECT_TRUE(leftovers().empty());

    // A host that goes quiet ends the transfer the same way.
    kxsocket_fileWaitMs = 200;
    // The server takes one session in this mode, and the port opens again only after it has
    // noticed that the last client left. The loop tries for about a second.
    auto q = std::make_unique<Client>(port_);
    for (int i = 0; i < 100 && !q->connected(); ++i) {
        std::this_thread::sleep_for(10ms);
        q = std::make_unique<Client>(port_);
    }
    // This client stays open and silent, so the file wait alone can end the transfer, not a closed
    // connection.
    q->send("tcs/\nNEW");
    EXPECT_EQ(q->receive(2), "/\n");
    ASSERT_TRUE(waitResults(2));
    EXPECT_EQ(exec_->results()[1], -200);
    EXPECT_EQ(kxtest::readFile(CAL), "OLD,CALIBRATION\n");
    EXPECT_TRUE(leftovers().empty());
}

// A reset that came before the command belongs to the server's wait, and a wake
// byte left behind is no reset: neither ends the receive. A reset during it does.
TEST_F(FileTransfer, OnlyAResetDuringTheReceiveEndsIt)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds resetBefore;  // before the command; -1: after it
        int result;
        const char* file;
    };
    // The 200 ms in the first case let the server's idle wait take the reset; in the second the
    // command follows at once. Both must complete as if there had been no reset. The third keeps
    // the old file.
    const Case cases[] = {
        {"reset taken while the session was idle", 200ms, 0, "abcdef\n"},
        {"reset just before the command", 0ms, 0, "abcdef\n"},
        {"reset during the receive", -1ms, -200, "OLD\n"},
    };
    std::size_t done = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        kxtest::writeFile(CAL, "OLD\n");
        // One session: the port opens again once the server has seen the last one go.
        auto client = std::make_unique<Client>(port_);
        for (int i = 0; i < 100 && !client->connected(); ++i) {
            std::this_thread::sleep_for(10ms);
            client = std::make_unique<Client>(port_);
        }
        Client& c = *client;
        // The round trip proves that the server has accepted this client, so the reset meets a
        // live session. The command then goes over the same connection.
        c.send("PING\n");
        ASSERT_EQ(c.receive(7), "R:PING\n");
        if (k.resetBefore.count() >= 0) {
            Kxsocket_reset(&server);
            std::this_thread::sleep_for(k.resetBefore);
        }
        c.send("tcs/\n");
        // Time for the receive to be running, so that a reset sent next falls inside it.
        std::this_thread::sleep_for(100ms);
        if (k.resetBefore.count() < 0)
            Kxsocket_reset(&server);
        c.send("abc");
        if (k.result == 0) {
            EXPECT_EQ(c.receive(2), "/\n");
            c.send("def/");
            EXPECT_EQ(c.receive(2), "/\n");
        }
        ASSERT_TRUE(waitResults(++done));
        EXPECT_EQ(exec_->results().back(), k.result);
        EXPECT_EQ(kxtest::readFile(CAL), k.file);
        EXPECT_TRUE(leftovers().empty());
    }
}

// SetUp makes the directory again for each test, so removing it affects this one only. Both chunks
// are acknowledged as usual, so the host never stalls; the failure shows only in the result code.
TEST_F(FileTransfer, ReceiveThatCannotWriteStillAcknowledgesAndFails)
{
    std::filesystem::remove_all(kxtest::hostPath("/korvane/dev"));  // nowhere to write
    Client c(port_);
    c.send("tcs/\n");
    std::this_thread::sleep_for(50ms);
    c.send("abc");
    EXPECT_EQ(c.receive(2), "/\n");
    c.send("def/");
    EXPECT_EQ(c.receive(2), "/\n");
    ASSERT_TRUE(waitResults(1));
    EXPECT_EQ(exec_->results()[0], -200);
    EXPECT_FALSE(kxtest::exists(CAL));
    c.send("PING\n");
    EXPECT_EQ(c.receiveUntilQuiet(), "R:PING\n");
}

// These calls go straight to the transfer from the test thread, without the executor. Another link
// and a null link both get -113, and the file keeps its content.
TEST_F(FileTransfer, OnlyFromTheSocketLink)
{
    kxtest::writeFile(CAL, "data\n");
    EXPECT_EQ(Kxsocket_zmtSendFile(&server, &otherLink, CAL), -113);
    EXPECT_EQ(Kxsocket_zmtReceiveFile(&server, &otherLink, CAL), -113);
    EXPECT_EQ(Kxsocket_zmtReceiveFile(&server, nullptr, CAL), -113);
    EXPECT_EQ(kxtest::readFile(CAL), "data\n");
}

class FileTransferMulti : public FileTransfer {
protected:
    int sessionMode() const override { return 1; }
};

// Client a connects first and has been served before b asks, so a transfer that picked the first
// or an idle connection would show up as bytes at a. The two results are the send and the receive;
// PING lines record none.
TEST_F(FileTransferMulti, SeveralSessionsUseTheRequestingConnection)
{
    kxtest::writeFile(CAL, "CAL\n");
    Client a(port_), b(port_);
    a.send("PING\n");
    EXPECT_EQ(a.receive(7), "R:PING\n");
    b.send("tcg/\n");
    EXPECT_EQ(b.receive(5), "CAL/\n");
    EXPECT_EQ(a.receiveUntilQuiet(), "");

    // Lines that came with the command belong to the file, also here.
    b.send("tcs/\nx1\nx2\npart");
    EXPECT_EQ(b.receive(2), "/\n");
    b.send("/");
    EXPECT_EQ(b.receive(2), "/\n");
    ASSERT_TRUE(waitResults(2));
    EXPECT_EQ(exec_->results()[1], 0);
    EXPECT_EQ(kxtest::readFile(CAL), "x1\nx2\npart\n");
    EXPECT_EQ(a.receiveUntilQuiet(), "");
    b.send("PING\n");
    EXPECT_EQ(b.receiveUntilQuiet(), "R:PING\n");
}

}  // namespace
