// The USB-TMC link through a simulated driver, with a stand-in executor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/kxtest_devlink.h"
#include "comm/kxtest_sim_chardev.h"
#include "comm/kxusb.h"
#include "device/device_config.h"
#include "device/device_global.h"
#include "scpi/scpi_link.h"
#include "support/sim_transport.h"

using kxtest::SimCharDriver;
using kxtest::linklessEvents;

namespace {

scpi_link usbLink;

class Usb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The link record and the kxusb object used below are globals shared by all tests here, so
        // the link is prepared anew and TearDown closes the device each time.
        kxtest::prepareLink(&usbLink, "USB");
        kxtest::listenToLinklessEvents();
        sim_ = std::make_unique<SimCharDriver>("/dev/usbtmc");
        exec_ = std::make_unique<kxtest::SimLineExecutor>([](scpi_link*, std::string_view m) {
            if (m == "*IDN?")
                return std::string("KX,TEST,1,0");
            // 1499 letters and a final "e" make 1500 bytes, 1501 with the newline; the last letter
            // differs so that a lost or swapped end is noticed.
            if (m == "BIG?")
                return std::string(1499, 'b') + "e";
            return std::string();
        });
    }
    void TearDown() override
    {
        sim_->stop();
        exec_.reset();
        kxusb_close(&kxusb);
        // A global that the first test switches on; left set, it would carry over into later
        // opens.
        fallbackEnabled = 0;
    }

    std::unique_ptr<SimCharDriver> sim_;
    std::unique_ptr<kxtest::SimLineExecutor> exec_;
};

TEST_F(Usb, OpenDrainsStaleInputAndTellsTheFallbackSerial)
{
    fallbackEnabled = 1;
    std::snprintf(device_config_sn, sizeof device_config_sn, "%s", "123-456789012-3456");
    // Two stale reads need at least three non-blocking reads: one for each, and one that finds
    // nothing and ends the drain. The serial number has 18 characters, and the request's record
    // carries 19 bytes because the closing NUL goes with it.
    sim_->pushRead("stale");
    sim_->pushRead("older");
    ASSERT_EQ(kxusb_open(&kxusb, "/dev/usbtmc"), 0);
    EXPECT_EQ(sim_->scriptedReadsLeft(), 0u);
    EXPECT_GE(sim_->nonBlockingReads(), 3);
    ASSERT_EQ(sim_->requests().size(), 1u);
    EXPECT_EQ(sim_->requests()[0].request, KXUSB_IOCTL_SET_SN);
    EXPECT_EQ(sim_->requests()[0].record, std::string("123-456789012-3456") + '\0');
    // Reads block again after the flush.
    sim_->pushRead("*IDN?\n");
    EXPECT_EQ(kxusb_handle(&kxusb, &usbLink), 0);
    EXPECT_EQ(sim_->writes().back().data, "KX,TEST,1,0\n");
}

TEST_F(Usb, OpenFailureIsReported)
{
    KxDevLink rec;
    testing::internal::CaptureStdout();
    EXPECT_EQ(kxusb_open(&rec, "/dev/nousbtmc"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kxusb_open() error: could not open the USBTMC character device\n");
}

// The test joins the two parts before comparing, so it does not fix where the split falls. Only
// the first write carries the flag for more to come; the last has flags 0, which ends the message.
TEST_F(Usb, TwoPartAnswerFlagsTheFirstPart)
{
    ASSERT_EQ(kxusb_open(&kxusb, "/dev/usbtmc"), 0);
    sim_->pushRead("BIG?\n");
    EXPECT_EQ(kxusb_handle(&kxusb, &usbLink), 0);
    const auto writes = sim_->writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].flags, KXUSB_WRITE_MORE);
    EXPECT_EQ(writes[1].flags, 0u);
    EXPECT_EQ(writes[0].data + writes[1].data, std::string(1499, 'b') + "e\n");
    EXPECT_EQ(linklessEvents(), std::vector<KX_EVENT>{KXEV_CONNECT_USB});
}

// Each call of kxusb_handle takes one scripted read: the partial line, the cancel, then the query.
// Without the flush the executor would see "PARTIAL*IDN?" and give no identity. Clears are counted
// from a starting value, so earlier ones do not matter. EFAULT is different from a cancel: it
// returns -1 and keeps errno for the caller.
TEST_F(Usb, HostClearFlushesTheLinkAndHaltEndsTheThread)
{
    ASSERT_EQ(kxusb_open(&kxusb, "/dev/usbtmc"), 0);
    sim_->pushRead("PARTIAL");
    sim_->pushReadError(ECANCELED);
    sim_->pushRead("*IDN?\n");
    const int clears = exec_->clears();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(kxusb_handle(&kxusb, &usbLink), 0);
    EXPECT_EQ(exec_->clears(), clears + 1);
    EXPECT_EQ(sim_->writes().back().data, "KX,TEST,1,0\n");

    sim_->pushReadError(EFAULT);
    EXPECT_EQ(kxusb_handle(&kxusb, &usbLink), -1);
    EXPECT_EQ(errno, EFAULT);
}

// The cancel hits the write of the answer, not a read. The handler still returns 0 and the link is
// cleared once, and the second query is read and answered normally.
TEST_F(Usb, FailedWriteDropsTheAnswerAndACancelClears)
{
    ASSERT_EQ(kxusb_open(&kxusb, "/dev/usbtmc"), 0);
    sim_->pushWriteError(ECANCELED);
    sim_->pushRead("*IDN?\n");
    const int clears = exec_->clears();
    EXPECT_EQ(kxusb_handle(&kxusb, &usbLink), 0);
    EXPECT_EQ(exec_->clears(), clears + 1);
    sim_->pushRead("*IDN?\n");
    EXPECT_EQ(kxusb_handle(&kxusb, &usbLink), 0);
    EXPECT_EQ(sim_->writes().back().data, "KX,TEST,1,0\n");
}

// Only the sum is checked: five empty reads must take at least 300 ms, about 60 ms each on
// average, so a device that keeps returning nothing cannot spin the thread. One good read then
// sets the failure count back to 0.
TEST_F(Usb, RepeatedEmptyReadsPauseTheReader)
{
    ASSERT_EQ(kxusb_open(&kxusb, "/dev/usbtmc"), 0);
    for (int i = 0; i < 5; ++i)
        sim_->pushRead("");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(kxusb_handle(&kxusb, &usbLink), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    sim_->pushRead("*IDN?\n");
    EXPECT_EQ(kxusb_handle(&kxusb, &usbLink), 0);
    EXPECT_EQ(kxusb.failures, 0);
    EXPECT_TRUE(linklessEvents() == std::vector<KX_EVENT>{KXEV_CONNECT_USB});
}

// The first watcher call after traffic reports nothing; the second reports the disconnect. The
// third adds no event, so one lost host is reported once.
TEST_F(Usb, HostCountsAsGoneOnTheSecondWatcherCall)
{
    ASSERT_EQ(kxusb_open(&kxusb, "/dev/usbtmc"), 0);
    sim_->pushRead("*IDN?\n");
    kxusb_handle(&kxusb, &usbLink);
    kxusb_check_connection(&kxusb, &usbLink, 0);
    EXPECT_EQ(linklessEvents(), std::vector<KX_EVENT>{KXEV_CONNECT_USB});
    kxusb_check_connection(&kxusb, &usbLink, 0);
    EXPECT_EQ(linklessEvents(), (std::vector<KX_EVENT>{KXEV_CONNECT_USB, KXEV_DISCONNECT_USB}));
    kxusb_check_connection(&kxusb, &usbLink, 0);
    EXPECT_EQ(linklessEvents().size(), 2u);
}

}  // namespace
