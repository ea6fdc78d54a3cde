// The GPIB link through a simulated driver, with a stand-in executor that answers
// lines and records the link's events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/kxgpib.h"
#include "comm/kxtest_devlink.h"
#include "comm/kxtest_sim_chardev.h"
#include "scpi/scpi_link.h"
#include "support/sim_transport.h"

using namespace std::chrono_literals;
using kxtest::SimCharDriver;
using kxtest::linklessEvents;

namespace {

scpi_link gpibLink;

class Gpib : public ::testing::Test {
protected:
    void SetUp() override
    {
        kxtest::prepareLink(&gpibLink, "GPIB");
        kxtest::listenToLinklessEvents();
        getRecv = 0;
        ackGetIoctl = 0;
        // The simulated device has to exist before kxgpib_open is called on its path.
        sim_ = std::make_unique<SimCharDriver>("/dev/gpib");
        exec_ = std::make_unique<kxtest::SimLineExecutor>([this](scpi_link*, std::string_view m) {
            {
                // The executor's function can run on the reader thread while the test thread
                // copies the list in messages().
                std::lock_guard<std::mutex> g(m_);
                messages_.emplace_back(m);
            }
            if (m == "*IDN?")
                return std::string("KX,TEST,1,0");
            return std::string();
        });
        ASSERT_EQ(kxgpib_open(&kxgpib, "/dev/gpib"), 0);
    }
    void TearDown() override
    {
        // The reader goes first, because its handler still uses the executor and the open device
        // that are released next.
        stopReader();
        exec_.reset();
        kxgpib_close(&kxgpib);
    }
    void startReader()
    {
        reader_ = std::thread([this] {
            while (!stop_)
                kxgpib_handle(&kxgpib, &gpibLink);
        });
    }
    void stopReader()
    {
        // The flag is set before the simulator is stopped, so a reader released from a waiting
        // read finds it and leaves the loop. A second call does no harm to the thread, as it is no
        // longer joinable; DeviceClearAndHalt relies on this.
        stop_ = true;
        sim_->stop();
        if (reader_.joinable())
            reader_.join();
    }
    std::vector<std::string> messages()
    {
        std::lock_guard<std::mutex> g(m_);
        return messages_;
    }
    std::string written()
    {
        // Joins the recorded writes, so the comparison does not depend on how an answer was split.
        std::string all;
        for (const auto& w : sim_->writes())
            all += w.data;
        return all;
    }

    std::unique_ptr<SimCharDriver> sim_;
    std::unique_ptr<kxtest::SimLineExecutor> exec_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::string> messages_;
};

TEST_F(Gpib, QueryEndedByEndWithoutNewlineIsAnswered)
{
    sim_->pushRead("*IDN?", KXGPIB_RESULT_END);
    startReader();
    ASSERT_TRUE(SimCharDriver::waitUntil([&] { return written() == "KX,TEST,1,0\n"; }));
    EXPECT_EQ(messages(), std::vector<std::string>{"*IDN?"});
    // Reads ask the driver for its indications; answers go out with plain lengths.
    ASSERT_FALSE(sim_->readFlags().empty());
    EXPECT_EQ(sim_->readFlags()[0], KXGPIB_READ_INDICATIONS);
    EXPECT_EQ(sim_->readCounts()[0], 1024u);
    EXPECT_EQ(sim_->writes()[0].flags, 0u);
    EXPECT_EQ(linklessEvents(), std::vector<KX_EVENT>{KXEV_CONNECT_GPIB});
}

TEST_F(Gpib, WithoutEndTheMessageWaitsForItsRest)
{
    sim_->pushRead("*ID");
    startReader();
    // An empty script and a waiting read together mean that "*ID" was taken and the reader came
    // back for more. Only then does an empty message list prove that the text is being held.
    ASSERT_TRUE(SimCharDriver::waitUntil([&] { return sim_->waitingReads() == 1 && sim_->scriptedReadsLeft() == 0; }));
    EXPECT_TRUE(messages().empty());
    sim_->pushRead("N?", KXGPIB_RESULT_END);
    ASSERT_TRUE(SimCharDriver::waitUntil([&] { return written() == "KX,TEST,1,0\n"; }));
    EXPECT_EQ(messages(), std::vector<std::string>{"*IDN?"});
}

TEST_F(Gpib, LongMessageWithEndIsOneMessage)
{
    // The different last character would reveal a lost tail in the 300 character message.
    const std::string text = std::string(299, 'A') + "B";
    sim_->pushRead(text, KXGPIB_RESULT_END);
    startReader();
    ASSERT_TRUE(SimCharDriver::waitUntil([&] { return messages().size() == 1; }));
    EXPECT_EQ(messages()[0], text);
}

TEST_F(Gpib, GroupExecuteTriggerIsPostedAndAcknowledgedOnce)
{
    sim_->pushRead("", KXGPIB_RESULT_GET);
    startReader();
    ASSERT_TRUE(SimCharDriver::waitUntil([&] { return ackGetIoctl.load() == 1; }));
    // Waiting until the reader is back in a read gives a repeated acknowledgement the chance to
    // show up before the requests are counted.
    ASSERT_TRUE(SimCharDriver::waitUntil([&] { return sim_->waitingReads() == 1; }));
    std::vector<KX_EVENT> events = exec_->events();
    EXPECT_EQ(std::count(events.begin(), events.end(), KXEV_GET), 1);
    EXPECT_EQ(getRecv.load(), 1);
    int acks = 0;
    for (const auto& r : sim_->requests())
        acks += r.request == KXGPIB_IOCTL_ACK_GET ? 1 : 0;
    EXPECT_EQ(acks, 1);
    EXPECT_EQ(linklessEvents(), std::vector<KX_EVENT>{KXEV_CONNECT_GPIB});  // a trigger counts as activity
}

TEST_F(Gpib, DriverSignalsAreFetchedUntilNoneIsLeft)
{
    sim_->pushSignal(1, 2);
    sim_->pushSignal(3, 4);
    sim_->pushRead("", KXGPIB_RESULT_SIGNAL);
    startReader();
    ASSERT_TRUE(SimCharDriver::waitUntil([&] { return sim_->waitingReads() == 1 && sim_->scriptedReadsLeft() == 0; }));
    int fetches = 0;
    for (const auto& r : sim_->requests())
        fetches += r.request == KXGPIB_IOCTL_SIGNAL ? 1 : 0;
    // Two fetches return the queued signals and the third finds none, which ends the fetching.
    EXPECT_EQ(fetches, 3);
}

TEST_F(Gpib, DeviceClearAndHalt)
{
    sim_->pushRead("GARBAGE");  // no END: waits in the link
    // The cancelled read acts as a device clear and must discard the held text; otherwise the
    // executor would receive "GARBAGE*IDN?".
    sim_->pushReadError(ECANCELED);
    sim_->pushRead("*IDN?", KXGPIB_RESULT_END);
    // Taken before the reader starts, so only a clear caused by this script is counted.
    const int clears = exec_->clears();
    startReader();
    ASSERT_TRUE(SimCharDriver::waitUntil([&] { return written() == "KX,TEST,1,0\n"; }));
    EXPECT_EQ(exec_->clears(), clears + 1);
    EXPECT_EQ(messages(), std::vector<std::string>{"*IDN?"});
    // The handler is called from this thread below with the same link, so the reader must be
    // finished first.
    stopReader();

    SimCharDriver halted("/dev/gpib2");
    KxDevLink rec;
    ASSERT_EQ(kxgpib_open(&rec, "/dev/gpib2"), 0);
    // EFAULT makes the handler return -1, unlike EIO in the next test, where it returns 0 and the
    // reader carries on.
    halted.pushReadError(EFAULT);
    EXPECT_EQ(kxgpib_handle(&rec, &gpibLink), -1);
    EXPECT_EQ(errno, EFAULT);
    kxgpib_close(&rec);
}

TEST_F(Gpib, RepeatedDriverErrorsPauseTheReader)
{
    for (int i = 0; i < 5; ++i)
        sim_->pushReadError(EIO);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(kxgpib_handle(&kxgpib, &gpibLink), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    // With the first two failures passing without a pause, 300 ms over three pauses means about
    // 100 ms each.
    EXPECT_GE(took, 300ms);  // the third, fourth and fifth failure each pause
    EXPECT_EQ(kxgpib.lastError, EIO);
    sim_->pushRead("*IDN?", KXGPIB_RESULT_END);
    EXPECT_EQ(kxgpib_handle(&kxgpib, &gpibLink), 0);
    // One successful read sets the count back to 0, so later errors start again without a pause.
    EXPECT_EQ(kxgpib.failures, 0);
}

TEST_F(Gpib, RepeatedEmptyReadsPauseTheReaderButATriggerDoesNot)
{
    // A read with neither text nor an indication counts as a failure, which keeps a driver that
    // returns at once from spinning the reader.
    for (int i = 0; i < 5; ++i)
        sim_->pushRead("");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(kxgpib_handle(&kxgpib, &gpibLink), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    sim_->pushRead("", KXGPIB_RESULT_GET);  // nothing to read, but a trigger
    EXPECT_EQ(kxgpib_handle(&kxgpib, &gpibLink), 0);
    EXPECT_EQ(kxgpib.failures, 0);
}

TEST_F(Gpib, FailedAnswerWriteIsDroppedAndAClearFollowsOnCancel)
{
    // Scripted before the call because one kxgpib_handle reads the query, runs it and writes the
    // answer, so the error hits that write.
    sim_->pushWriteError(ECANCELED);
    sim_->pushRead("*IDN?", KXGPIB_RESULT_END);
    const int clears = exec_->clears();
    EXPECT_EQ(kxgpib_handle(&kxgpib, &gpibLink), 0);
    EXPECT_EQ(exec_->clears(), clears + 1);
    sim_->pushRead("*IDN?", KXGPIB_RESULT_END);
    EXPECT_EQ(kxgpib_handle(&kxgpib, &gpibLink), 0);
    // The second query is answered normally, so the cancelled write leaves the link usable.
    EXPECT_EQ(sim_->writes().back().data, "KX,TEST,1,0\n");
}

TEST_F(Gpib, StatusByteGoesToTheDriver)
{
    kxgpib_sendStb(&kxgpib, 0x50);
    ASSERT_EQ(sim_->requests().size(), 1u);
    EXPECT_EQ(sim_->requests()[0].request, KXGPIB_IOCTL_STB);
    EXPECT_EQ(sim_->requests()[0].value, 0x50u);
}

TEST_F(Gpib, ConnectionEndsOnTheSecondWatcherCallAfterData)
{
    kxgpib_check_connection(&kxgpib, &gpibLink, 1);
    // The first call with 0 after data only uses up the mark left by the call with 1, so no
    // disconnect is posted yet.
    kxgpib_check_connection(&kxgpib, &gpibLink, 0);
    EXPECT_EQ(linklessEvents(), std::vector<KX_EVENT>{KXEV_CONNECT_GPIB});
    kxgpib_check_connection(&kxgpib, &gpibLink, 0);
    // A further idle call must not post a second disconnect.
    kxgpib_check_connection(&kxgpib, &gpibLink, 0);
    EXPECT_EQ(linklessEvents(), (std::vector<KX_EVENT>{KXEV_CONNECT_GPIB, KXEV_DISCONNECT_GPIB}));
}

TEST(GpibOpen, MissingDeviceFails)
{
    // No simulated driver is registered for this path; after the failed open, a read on the record
    // must fail as well.
    KxDevLink rec;
    EXPECT_EQ(kxgpib_open(&rec, "/dev/nogpib"), -1);
    EXPECT_EQ(kxgpib_read(&rec, 10, nullptr), -1);
}

}  // namespace
