/*
 * Exercises the SCPI link layer: command and answer buffers, end mark, device clear, the request
 * handshake with the executor, and the event queue. The direct tests call the link functions on
 * bare links; the others pair a link with a SimLineExecutor, which turns lines into answers, and
 * often a SimTransport, which feeds bytes in and collects answers. Opening a command or peeking at
 * an answer returns with dataLock held, so it must be followed by its close or clear. The list
 * head, the kxcommDo flag and deviceAccessMutex are process-wide, so tests set or release them
 * explicitly.
 */
#include "scpi/scpi_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "core/kxdebug.h"
#include "core/kxstuff_time.h"
#include "support/sim_transport.h"

namespace {

using namespace std::chrono_literals;

// Owns the links of one test. link_list is emptied before the test and set to null after it, so
// one test does not find the links of another.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override { scpi_link_initAll(&link_list); }
    void TearDown() override
    {
        // Two passes on purpose: while links are being destroyed, each neighbour reachable through
        // `next` is still allocated.
        for (scpi_link* l : made_)
            scpi_link_destroy(l);
        for (scpi_link* l : made_)
            delete l;
        link_list = nullptr;
    }
    scpi_link* make(int cmdSize, int ansSize, const char* name = "test")
    {
        auto* l = new scpi_link{};
        // The braces above zero the struct, which would hide a field that init forgets. With this
        // fill such an int reads 0x5A5A5A5A instead of a lucky 0.
        std::memset(static_cast<void*>(l), 0x5A, sizeof *l);   // init must set every field
        scpi_link_init(&link_list, l, cmdSize, ansSize, name);
        made_.push_back(l);
        return l;
    }
    // Tries the lock from a second thread, because what trylock does for the thread that already
    // holds the mutex depends on the mutex type. If the lock is obtained it is given back at once,
    // so the probe leaves no trace. The join comes before rc is read, so rc needs no lock of its
    // own.
    static bool lockedElsewhere(pthread_mutex_t* m)
    {
        int rc = 0;
        std::thread t([&] {
            rc = pthread_mutex_trylock(m);
            if (rc == 0)
                pthread_mutex_unlock(m);
        });
        t.join();
        return rc == EBUSY;
    }
    std::vector<scpi_link*> made_;
};

// Upper-cases a message; an empty message gets no answer.
std::string upper(scpi_link*, std::string_view m)
{
    std::string r(m);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (char& c : r)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

TEST_F(LinkTest, InitSetsEveryField)
{
    scpi_link* l = make(256, 128, "HC Front Panel");
    EXPECT_NE(l->cmdBuf, nullptr);
    EXPECT_NE(l->ansBuf, nullptr);
    l->cmdBuf[256] = 'x';                      // the terminator byte beyond cmdSize exists
    // The last answer index is ansSize + SCPI_LINK_ANS_SPARE - 1. No EXPECT belongs to these two
    // writes: an allocation that is too small would show as heap damage or in a memory checker.
    l->ansBuf[128 + SCPI_LINK_ANS_SPARE - 1] = 'x';   // and the 132 spare answer bytes
    EXPECT_EQ(l->cmdSize, 256);
    EXPECT_EQ(l->ansSize, 128);
    for (int v : {l->cmdLen, l->parsePos, l->scanPos, l->lastComma, l->ansLen, l->ansRead, l->more,
                  l->overflow, l->pending, l->clearRequest, l->listStatus, l->listIndex, l->listKind,
                  l->flags, l->eventQueueLen})
        EXPECT_EQ(v, 0);
    // Positions use -1 for "none", since 0 is the valid index of the first buffer byte.
    EXPECT_EQ(l->hashPos, -1);
    EXPECT_EQ(l->endPos, -1);
    EXPECT_EQ(l->event, KXEV_NULL);
    EXPECT_EQ(l->keepAnswers, 1);
    EXPECT_EQ(l->listContinuation, nullptr);
    EXPECT_EQ(l->listFunction, nullptr);
    EXPECT_STREQ(l->storedPath, "");
    EXPECT_EQ(l->storedPathCursor, l->storedPath);
    EXPECT_STREQ(l->linkName, "HC Front Panel");
    EXPECT_EQ(l->rxBlock.flags, 0);
    EXPECT_EQ(l->rxBlock.file, nullptr);
    EXPECT_EQ(l->txBlock.flags, 0);
    EXPECT_EQ(l->txBlock.fragments[0].pointer, nullptr);
    EXPECT_EQ(l->next, nullptr);
    EXPECT_FALSE(lockedElsewhere(&l->dataLock));
    EXPECT_FALSE(lockedElsewhere(&l->handledLock));
}

TEST_F(LinkTest, NamesAreCutTo32Characters)
{
    // 32 characters fit whole and a 33rd is dropped. The VXI-11 name is cut right after "too ", so
    // the blank at position 32 is kept.
    const std::string n32(32, 'a');
    struct Case {
        std::string name;
        std::string kept;
    } cases[] = {
        {"", ""},
        {"Socket Port 18", "Socket Port 18"},
        {n32, n32},
        {n32 + "b", n32},
        {"VXI-11 Channel A with a far too long name attached", "VXI-11 Channel A with a far too "},
    };
    for (const Case& c : cases) {
        scpi_link* l = make(16, 16, c.name.c_str());
        EXPECT_EQ(std::string(l->linkName), c.kept) << c.name;
        EXPECT_LE(std::strlen(l->linkName), 32u);
    }
}

TEST_F(LinkTest, LinksAreListedInOrderOfCreation)
{
    scpi_link* a = make(16, 16, "File");
    scpi_link* b = make(16, 16, "Console");
    scpi_link* c = make(16, 16, "USB");
    // New links go to the tail: the head stays the first link made, and the last one has a null
    // `next`.
    EXPECT_EQ(link_list, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(c->next, nullptr);

    // With these settings the listing goes to stdout, where the capture collects it. debugEnabled
    // returns to 0 afterwards so that later tests do not print.
    debugEnabled = 1;
    debugTarget = 0;
    testing::internal::CaptureStdout();
    scpi_link_checkLinkList(link_list);
    std::string out = testing::internal::GetCapturedStdout();
    debugEnabled = 0;
    char expected[256];
    std::snprintf(expected, sizeof expected, "    at %p link name: <File>\n    at %p link name: <Console>\n"
                  "    at %p link name: <USB>\n", static_cast<void*>(a), static_cast<void*>(b),
                  static_cast<void*>(c));
    EXPECT_EQ(out, expected);

    // This resets the head without freeing links: all three are still in made_, and TearDown must
    // be able to destroy them although they are no longer in the list.
    scpi_link_initAll(&link_list);
    EXPECT_EQ(link_list, nullptr);
}

TEST_F(LinkTest, OpenCmdGivesTheRoomAndHoldsTheLock)
{
    scpi_link* l = make(8, 16);
    char* wp = nullptr;
    // Room is cmdSize - cmdLen and the write pointer is cmdBuf + cmdLen: 8 - 0 = 8 here, 8 - 3 = 5
    // after "abc", 8 - 8 = 0 after "defgh". The caller writes through wp while the lock is held;
    // the close adds the count and unlocks.
    EXPECT_EQ(kxcommOpenCmd(l, &wp), 8);
    EXPECT_EQ(wp, l->cmdBuf);
    EXPECT_TRUE(lockedElsewhere(&l->dataLock));
    std::memcpy(wp, "abc", 3);
    kxcommCloseCmd(l, 3);
    EXPECT_FALSE(lockedElsewhere(&l->dataLock));
    EXPECT_EQ(l->cmdLen, 3);

    EXPECT_EQ(kxcommOpenCmd(l, &wp), 5);
    EXPECT_EQ(wp, l->cmdBuf + 3);
    std::memcpy(wp, "defgh", 5);
    kxcommCloseCmd(l, 5);

    // Full: room 0, and the lock is still held until the close.
    EXPECT_EQ(kxcommOpenCmd(l, &wp), 0);
    EXPECT_EQ(wp, l->cmdBuf + 8);
    EXPECT_TRUE(lockedElsewhere(&l->dataLock));
    kxcommCloseCmd(l, 0);
    EXPECT_FALSE(lockedElsewhere(&l->dataLock));
    EXPECT_EQ(l->cmdLen, 8);
}

TEST_F(LinkTest, EndMarkGivesRoomZeroUntilItIsRun)
{
    scpi_link* l = make(16, 16);
    char* wp = nullptr;
    kxcommOpenCmd(l, &wp);
    std::memcpy(wp, "*IDN?", 5);
    // The mark is set between open and close, while cmdLen does not yet include the new bytes: 0 +
    // 5 - 1 = 4, the index of '?'.
    kxcommEndCmd(l, 5);
    kxcommCloseCmd(l, 5);
    EXPECT_EQ(l->endPos, 4);
    EXPECT_EQ(kxcommOpenCmd(l, &wp), 0);      // the end mark is pending
    EXPECT_TRUE(lockedElsewhere(&l->dataLock));
    kxcommCloseCmd(l, 0);
    EXPECT_EQ(l->cmdLen, 5);

    // The VXI-11 write ignores the mark.
    EXPECT_EQ(kxcommWriteCmd(l, "ABCDEFGHIJKLMNOP", 16), 11);
    EXPECT_EQ(std::string(l->cmdBuf, 16), "*IDN?ABCDEFGHIJK");
    EXPECT_EQ(kxcommWriteCmd(l, "Z", 1), 0);
    EXPECT_FALSE(lockedElsewhere(&l->dataLock));
}

TEST_F(LinkTest, EndWithCountZeroSetsNoMark)
{
    scpi_link* l = make(16, 16);
    char* wp = nullptr;
    kxcommOpenCmd(l, &wp);
    std::memcpy(wp, "ab", 2);
    kxcommCloseCmd(l, 2);
    kxcommOpenCmd(l, &wp);
    kxcommEndCmd(l, 0);          // a read that ended with END but brought no byte
    kxcommCloseCmd(l, 0);
    EXPECT_EQ(l->endPos, -1);
    // Room 14 = 16 - 2 shows that no mark was left, because a pending mark would give room 0. The
    // next mark is at 2 + 3 - 1 = 4.
    EXPECT_EQ(kxcommOpenCmd(l, &wp), 14);
    kxcommEndCmd(l, 3);          // the mark is on the last of the bytes of this read
    kxcommCloseCmd(l, 3);
    EXPECT_EQ(l->endPos, 4);
    EXPECT_EQ(l->cmdLen, 5);
}

TEST_F(LinkTest, ClearAnsConsumesOnlyUnreadBytes)
{
    scpi_link* l = make(16, 16);
    std::memcpy(l->ansBuf, "0123456789", 10);
    l->ansLen = 10;
    l->more = 1;
    // From 10 unread bytes, taking 4 leaves 6, -3 takes nothing, 100 is cut to the 6 that are
    // left, and 1 then finds nothing.
    struct Step {
        int take;
        int consumed;
        int unreadBefore;
    } steps[] = {{4, 4, 10}, {-3, 0, 6}, {100, 6, 6}, {1, 0, 0}};
    for (const Step& s : steps) {
        char* rp = nullptr;
        // Preset to -1, a value the link does not hold, so a call that fails to store `more` is
        // noticed.
        int more = -1;
        EXPECT_EQ(kxcommPeekAns(l, &rp, &more), s.unreadBefore);
        // The read pointer is ansBuf + ansRead, and 10 - unreadBefore equals ansRead at this
        // point.
        EXPECT_EQ(rp, l->ansBuf + (10 - s.unreadBefore));
        EXPECT_EQ(more, 1);
        EXPECT_TRUE(lockedElsewhere(&l->dataLock));
        more = -1;
        EXPECT_EQ(kxcommClearAns(l, s.take, &more), s.consumed);
        EXPECT_EQ(more, 1);
        EXPECT_FALSE(lockedElsewhere(&l->dataLock));
    }
    // Reading everything does not rewind the buffer: ansRead stays at 10, equal to ansLen.
    EXPECT_EQ(l->ansRead, 10);
    char* rp = nullptr;
    EXPECT_EQ(kxcommPeekAns(l, &rp, nullptr), 0);   // no more-follows pointer given
    EXPECT_EQ(kxcommClearAns(l, 5, nullptr), 0);
}

TEST_F(LinkTest, WaitHandledReturnsAtOnceWithoutRequest)
{
    scpi_link* l = make(16, 16);
    // Neither call has a request to wait for. A mistake here shows as a test that hangs, not as a
    // failed expectation.
    scpi_link_waitHandled(l);
    scpi_link_waitHandled(nullptr);
    SUCCEED();
}

TEST_F(LinkTest, WaitHandledWaitsWhileTheRequestIsSet)
{
    scpi_link* l = make(16, 16);
    // Cleared first, so that the 1 checked below must come from doHandle.
    kxcommDo = 0;
    scpi_link_doHandle(l);
    EXPECT_EQ(l->pending, 1);
    EXPECT_EQ(kxcommDo, 1);

    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        scpi_link_waitHandled(l);
        returned = true;
    });
    // The pause cannot cause a false failure: if the waiter has not even started, `returned` is
    // still false. A slow machine only makes the check weaker.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(returned);
    // A wake-up while the request is still set (spurious, or a device-clear step
    // that leaves it set) must not end the wait.
    pthread_mutex_lock(&l->handledLock);
    pthread_cond_broadcast(&l->handledCond);
    pthread_mutex_unlock(&l->handledLock);
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(returned);
    // Clears the request and wakes the waiter. Without the wake-up the join below would not
    // return.
    scpi_link_setHandled(l);
    waiter.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(scpi_link_isPending(l), 0);
}

TEST_F(LinkTest, DoHandleWithoutLinkStillWakesTheExecutor)
{
    kxcommDo = 0;
    std::atomic<bool> woke{false};
    // 3'600'000'000'000 ns is one hour, so a lost wake-up shows as a hang in the join. The loop
    // goes back to waiting when awaitRequest returns without a request.
    std::thread executor([&] {
        // A deadline far off: only the request ends the wait.
        while (!scpi_link_awaitRequest(kx_abstime() + 3'600'000'000'000u)) {
        }
        woke = true;
    });
    std::this_thread::sleep_for(10ms);
    scpi_link_doHandle(nullptr);
    executor.join();
    EXPECT_TRUE(woke);
}

TEST_F(LinkTest, WakeUpConditionRunsOnTheMonotonicClock)
{
    // A deadline from kx_abstime() 80 ms ahead: on any other clock it would lie
    // in the far past or future and the wait would not take about 80 ms.
    kxcommDo = 0;
    pthread_mutex_lock(&kxcommDoMutex);
    // Taken after the lock, so time spent getting the mutex is not counted as waiting time.
    RTIME start = kx_abstime();
    struct timespec ts = scpi_link_deadlineToTimespec(start + 80'000'000u);
    // A spurious wake-up gives rc 0 and the loop waits again. Because ts is an absolute time,
    // repeated waits do not lengthen the total.
    int rc = 0;
    while (rc != ETIMEDOUT && kxcommDo == 0)
        rc = pthread_cond_timedwait(&kxcommDoCond, &kxcommDoMutex, &ts);
    pthread_mutex_unlock(&kxcommDoMutex);
    RTIME waited = kx_abstime() - start;
    EXPECT_EQ(rc, ETIMEDOUT);
    EXPECT_GE(waited, 80'000'000u);
    // The upper bound is generous so that a loaded machine passes, yet far below what a deadline
    // on a wrong clock would give.
    EXPECT_LT(waited, 2'000'000'000u);
}

TEST_F(LinkTest, EventsPostedBeforeHandlingAreAllKeptInOrder)
{
    scpi_link* l = make(32, 32);
    // Hold the device access lock so the executor cannot serve the link yet.
    pthread_mutex_lock(&deviceAccessMutex);
    kxtest::SimLineExecutor exec(upper);
    // Each event is posted from its own thread, because kxcommEvent returns only when the event
    // has been served, and nothing is served while this thread holds deviceAccessMutex.
    std::thread first([&] { kxcommEvent(l, KXEV_CONNECT_LAN); });
    // Polls under dataLock until the first event is in place; only then may the second thread
    // start, or the order would be open. The third is kept behind the second by its 20 ms sleep.
    for (;;) {
        pthread_mutex_lock(&l->dataLock);
        bool posted = l->event == KXEV_CONNECT_LAN;
        pthread_mutex_unlock(&l->dataLock);
        if (posted)
            break;
        std::this_thread::sleep_for(1ms);
    }
    std::thread second([&] { kxcommEvent(l, KXEV_DISCONNECT_LAN); });
    std::thread third([&] {
        std::this_thread::sleep_for(20ms);
        kxcommEvent(l, KXEV_GET);
    });
    std::this_thread::sleep_for(50ms);
    pthread_mutex_lock(&l->dataLock);
    EXPECT_EQ(l->event, KXEV_CONNECT_LAN);   // the first is not overwritten
    EXPECT_EQ(l->eventQueueLen, 2);
    pthread_mutex_unlock(&l->dataLock);
    // From here the executor can serve the link. After the three joins all events have been
    // handled, so the recorded list is complete.
    pthread_mutex_unlock(&deviceAccessMutex);
    first.join();
    second.join();
    third.join();
    EXPECT_EQ(exec.events(), (std::vector<KX_EVENT>{KXEV_CONNECT_LAN, KXEV_DISCONNECT_LAN, KXEV_GET}));
    EXPECT_EQ(l->event, KXEV_NULL);
}

TEST_F(LinkTest, TakeEventMovesTheQueueUp)
{
    scpi_link* l = make(16, 16);
    l->event = KXEV_CONNECT_USB;
    l->eventQueue[0] = KXEV_DISCONNECT_USB;
    l->eventQueue[1] = KXEV_GET;
    l->eventQueueLen = 2;
    // Taking returns `event`, moves eventQueue[0] into it and shifts the rest up. The length goes
    // 2, 1, 0, and a further take gives KXEV_NULL.
    EXPECT_EQ(scpi_link_takeEvent(l), KXEV_CONNECT_USB);
    EXPECT_EQ(l->event, KXEV_DISCONNECT_USB);
    EXPECT_EQ(scpi_link_takeEvent(l), KXEV_DISCONNECT_USB);
    EXPECT_EQ(scpi_link_takeEvent(l), KXEV_GET);
    EXPECT_EQ(scpi_link_takeEvent(l), KXEV_NULL);
    EXPECT_EQ(l->eventQueueLen, 0);

    // An executor that clears `event` itself still gets the queued ones, in order.
    l->event = KXEV_NULL;
    // With `event` already null, one take uses up two queue entries: the first is returned and the
    // second moves into `event`, so the length drops from 2 to 0.
    l->eventQueue[0] = KXEV_CONNECT_GPIB;
    l->eventQueue[1] = KXEV_DISCONNECT_GPIB;
    l->eventQueueLen = 2;
    EXPECT_EQ(scpi_link_takeEvent(l), KXEV_CONNECT_GPIB);
    EXPECT_EQ(l->event, KXEV_DISCONNECT_GPIB);
    EXPECT_EQ(l->eventQueueLen, 0);
}

TEST_F(LinkTest, EventWithoutLinkRunsUnderTheDeviceAccessLockAndTouchesNoLink)
{
    scpi_link* l = make(16, 16);
    pthread_mutex_lock(&deviceAccessMutex);
    std::atomic<bool> done{false};
    // No executor exists in this test, so an event without a link has to be run by the posting
    // thread itself once it gets the lock.
    std::thread poster([&] {
        kxcommEvent(nullptr, KXEV_CONNECT_USB);
        done = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(done);   // it waits for the device access lock
    pthread_mutex_unlock(&deviceAccessMutex);
    poster.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(l->event, KXEV_NULL);
    EXPECT_EQ(l->pending, 0);
}

TEST_F(LinkTest, ClearIsRequestedAndAwaited)
{
    scpi_link* l = make(16, 16);
    kxtest::SimLineExecutor exec(upper);
    // Eleven bytes without newline or end mark form no complete message, so they stay in the
    // buffer until the clear removes them.
    kxcommWriteCmd(l, "half a mess", 11);
    kxcommClear(l);
    EXPECT_EQ(exec.clears(), 1);
    EXPECT_EQ(l->clearRequest, 0);
    EXPECT_EQ(l->cmdLen, 0);
}

TEST_F(LinkTest, FlushEmptiesBothBuffers)
{
    scpi_link* l = make(16, 16);
    // Arbitrary nonzero values, so each reset is visible. Counters and scan positions return to 0,
    // while endPos and hashPos return to -1.
    l->cmdLen = 9;
    l->parsePos = 2;
    l->scanPos = 5;
    l->ansLen = 7;
    l->ansRead = 3;
    l->endPos = 8;
    l->hashPos = 4;
    EXPECT_EQ(scpi_link_flush(l), 1);
    EXPECT_EQ(l->cmdLen, 0);
    EXPECT_EQ(l->parsePos, 0);
    EXPECT_EQ(l->scanPos, 0);
    EXPECT_EQ(l->ansLen, 0);
    EXPECT_EQ(l->ansRead, 0);
    EXPECT_EQ(l->endPos, -1);
    EXPECT_EQ(l->hashPos, -1);
}

TEST_F(LinkTest, QueryEchoIsBitZeroOfFlags)
{
    scpi_link* l = make(16, 16);
    // 6 is binary 110: bit 0 is off and two other bits are on. Enabling gives 111 = 7 and
    // disabling gives 110 again, so the other bits survive.
    l->flags = 6;
    EXPECT_EQ(scpi_link_isQueryEchoEnabled(l), 0);
    scpi_link_enableQueryEcho(l);
    EXPECT_EQ(l->flags, 7);
    EXPECT_EQ(scpi_link_isQueryEchoEnabled(l), 1);
    scpi_link_disableQueryEcho(l);
    EXPECT_EQ(l->flags, 6);
}

// The simulated transport, once with an executor thread and once with the
// executor step run inline on the transport's thread.
class SimTransportTest : public LinkTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        exec_ = std::make_unique<kxtest::SimLineExecutor>(upper, GetParam());
    }
    void TearDown() override
    {
        // The executor goes first, so that it can no longer serve a link when the base class
        // destroys and deletes the links.
        exec_.reset();
        LinkTest::TearDown();
    }
    kxtest::SimTransport transport(scpi_link* l)
    {
        if (GetParam())
            return kxtest::SimTransport(l);
        // The lambda keeps `this`, so the returned transport must not outlive the fixture.
        return kxtest::SimTransport(l, [this](scpi_link* link) { exec_->serve(link); });
    }
    std::unique_ptr<kxtest::SimLineExecutor> exec_;
};

TEST_P(SimTransportTest, MessageIsAnsweredOnceWhateverTheChunking)
{
    scpi_link* l = make(32, 32);
    for (std::size_t chunk : {1u, 2u, 3u, 5u, 64u}) {
        kxtest::SimTransport t = transport(l);
        ASSERT_TRUE(t.send("*idn?\nfreq 1\n", chunk)) << chunk;
        EXPECT_EQ(t.receive(), "*IDN?\nFREQ 1\n") << chunk;
        // Rounds up: the text has 13 bytes, so chunks of 5 need (13 + 4) / 5 = 3 reads and chunks
        // of 64 need one.
        std::size_t expectedReads = (13 + chunk - 1) / chunk;
        EXPECT_EQ(t.reads().size(), expectedReads);
        for (const kxtest::SimRead& r : t.reads())
            EXPECT_FALSE(r.end);
    }
}

TEST_P(SimTransportTest, EndMarkEndsAMessageWithoutNewline)
{
    scpi_link* l = make(32, 32);
    kxtest::SimTransport t = transport(l);
    // Chunks of 2 split the five bytes into 2 + 2 + 1, and only the last read carries END. The
    // answer ends with a newline although the message had none.
    ASSERT_TRUE(t.send("*idn?", 2, true));
    EXPECT_EQ(t.receive(), "*IDN?\n");
    ASSERT_EQ(t.reads().size(), 3u);
    EXPECT_FALSE(t.reads()[1].end);
    EXPECT_TRUE(t.reads()[2].end);
    EXPECT_EQ(t.reads()[2].count, 1);
    EXPECT_EQ(l->endPos, -1);

    // A read that ends with END but brings no byte marks nothing and answers nothing.
    t.clearLog();
    ASSERT_TRUE(t.send("", 8, true));
    ASSERT_EQ(t.reads().size(), 1u);
    EXPECT_TRUE(t.reads()[0].end);
    EXPECT_EQ(t.reads()[0].count, 0);
    EXPECT_EQ(l->endPos, -1);
    EXPECT_EQ(t.receive(), "");
}

TEST_P(SimTransportTest, LongAnswersComeInPiecesWithMore)
{
    scpi_link* l = make(64, 16);
    kxtest::SimTransport t = transport(l);
    std::string text(50, 'q');
    ASSERT_TRUE(t.send(text + "\n"));
    EXPECT_EQ(t.receive(), std::string(50, 'Q') + "\n");
    ASSERT_EQ(t.pieces().size(), 4u);   // 16 + 16 + 16 + 3
    for (std::size_t k = 0; k + 1 < t.pieces().size(); ++k)
        EXPECT_EQ(t.pieces()[k].more, 1);
    EXPECT_EQ(t.pieces().back().more, 0);

    t.setSendLimit(3);   // a slow peer takes three bytes per send
    ASSERT_TRUE(t.send("abc\n"));
    // Four answer bytes at three per send take two sends, so the remainder must stay in the buffer
    // after a partial clear.
    EXPECT_EQ(t.receive(), "ABC\n");
}

TEST_P(SimTransportTest, PipelinedMessagesFillingTheBufferAreAllAnswered)
{
    scpi_link* l = make(64, 64);
    kxtest::SimTransport t = transport(l);
    // m0 to m9 take 3 bytes each and m10 to m49 take 4, together 190. That is more than either
    // 64-byte buffer holds, so reading, executing and answering have to alternate.
    std::string burst;
    std::string expected;
    for (int k = 0; k < 50; ++k) {
        // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "m" + string.
        burst.append("m").append(std::to_string(k)).append("\n");
        expected.append("M").append(std::to_string(k)).append("\n");
    }
    ASSERT_TRUE(t.send(burst));
    EXPECT_EQ(t.receive(), expected);
}

INSTANTIATE_TEST_SUITE_P(Executor, SimTransportTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Threaded" : "Inline"; });

TEST_F(LinkTest, SimTransportPostsEventsAndClear)
{
    scpi_link* l = make(16, 16);
    kxtest::SimLineExecutor exec(upper);
    kxtest::SimTransport t(l);
    t.event(KXEV_CONNECT_LAN);
    t.event(KXEV_DISCONNECT_LAN);
    t.clear();
    EXPECT_EQ(exec.events(), (std::vector<KX_EVENT>{KXEV_CONNECT_LAN, KXEV_DISCONNECT_LAN}));
    EXPECT_EQ(exec.clears(), 1);
}

TEST_F(LinkTest, RoomZeroStillHandsOffAndAStalledLinkIsReported)
{
    // An executor that acknowledges but never consumes: the buffer fills, the
    // transport meets room 0, still asks for handling every cycle, and gives up.
    scpi_link* l = make(8, 8);
    int served = 0;
    kxtest::SimTransport t(l, [&](scpi_link* link) {
        ++served;
        scpi_link_setHandled(link);
    });
    t.setMaxIdleCycles(5);
    // Twelve bytes in chunks of 4: two reads fill the 8-byte buffer, the last 4 bytes find no
    // room, and after five idle cycles send returns false.
    EXPECT_FALSE(t.send("0123456789AB", 4));
    ASSERT_EQ(t.reads().size(), 7u);   // 4 + 4 + five reads with room 0
    EXPECT_EQ(t.reads()[1].room, 4);
    for (std::size_t k = 2; k < t.reads().size(); ++k) {
        EXPECT_EQ(t.reads()[k].room, 0);
        EXPECT_EQ(t.reads()[k].count, 0);
    }
    // One hand-off per read, 2 + 5, so a read with room 0 asks for handling too.
    EXPECT_EQ(served, 7);
    EXPECT_EQ(l->cmdLen, 8);
}

}  // namespace
