/*
 * Feeds link events to the event handler and checks which panel messages and device calls follow,
 * in what order, and what is left in global_activeLinks. The device functions are replaced by
 * fakes that add their name to one log, and the panel recorder writes to the same log, so a single
 * comparison covers the order across both. The fixture resets the handler's state and installs the
 * fakes before each test, then takes them out again. The tests depend on that, because session
 * count, activity counters and mask persist between events.
 */
#include "scpi/kx_event_handling.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "comm/kxhcupdate.h"
#include "device/device_fptrs.h"
#include "scpi/scpi_execute.h"
#include "scpi/scpi_link.h"
#include "tree/scpi_parser.h"

namespace {

std::vector<std::string> log;

void record(const char* sender, const char*)
{
    log.emplace_back(sender);
}

bool lockBusyAtLedOn = false;
// Besides logging the call, it probes whether the device lock is held at this moment: trylock
// gives EBUSY for a held mutex. If the probe gets the lock, it has to release it at once, or the
// test itself would keep the mutex locked.
int ledOn(Device*)
{
    log.emplace_back("ledOn");
    lockBusyAtLedOn = pthread_mutex_trylock(&deviceAccessMutex) == EBUSY;
    if (!lockBusyAtLedOn)
        pthread_mutex_unlock(&deviceAccessMutex);
    return 0;
}
int ledOff(Device*)
{
    log.emplace_back("ledOff");
    return 0;
}
int clearOp(Device*)
{
    log.emplace_back("clear");
    return 0;
}
int trigger(Device*)
{
    log.emplace_back("trigger");
    return 0;
}

bool dialectListens = false;
// Returns 0 to take an event and 1 to leave it to the normal handling. Only KXEV_GET can be taken,
// and only while dialectListens is set, so the other tests see the plain device path.
int dialectEvent(scpi_link*, KX_EVENT e)
{
    if (dialectListens && e == KXEV_GET) {
        log.emplace_back("dialect");
        return 0;
    }
    return 1;
}

class EventTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes before the log is cleared and the recorder installed, so nothing it may
        // report ends up in a test's expectations.
        kx_event_reset();
        log.clear();
        hcupdate_setRecorder(&record);
        Device_enableLedRemote = &ledOn;
        Device_disableLedRemote = &ledOff;
        Device_clear = &clearOp;
        Device_triggerImmediate = &trigger;
        scpi_secondDialect = scpi_dialectHooks{};
        scpi_secondDialect.handleEvent = &dialectEvent;
        dialectListens = false;
        link_vxiA = &vxiA_;
        link_vxiB = &vxiB_;
    }
    void TearDown() override
    {
        hcupdate_setRecorder(nullptr);
        kx_uninstall(Device_enableLedRemote);
        kx_uninstall(Device_disableLedRemote);
        kx_uninstall(Device_clear);
        kx_uninstall(Device_triggerImmediate);
        scpi_secondDialect = scpi_dialectHooks{};
        // These globals point at members of the fixture and would dangle once it is destroyed.
        link_vxiA = nullptr;
        link_vxiB = nullptr;
    }
    using Log = std::vector<std::string>;
    scpi_link vxiA_{};
    scpi_link vxiB_{};
    scpi_link other_{};
};

TEST_F(EventTest, LanIndicatorFollowsLanAndBothVxiChannels)
{
    kx_event_handle(nullptr, KXEV_CONNECT_LAN);
    kx_event_indicateLinkActivity(&vxiA_);
    EXPECT_EQ(log, (Log{"hcupdate_connectLan", "ledOn"}));
    log.clear();
    kx_event_handle(nullptr, KXEV_DISCONNECT_LAN);
    EXPECT_TRUE(log.empty());   // channel A is still active
    EXPECT_EQ(global_activeLinks, KX_ACTIVE_VXIA);
    for (int k = 0; k < KX_VXI_ACTIVITY; ++k)
        kx_event_indicateLinkActivity(nullptr);
    EXPECT_EQ(log, (Log{"hcupdate_disconnectLan", "ledOff"}));
    EXPECT_EQ(global_activeLinks, 0);
}

TEST_F(EventTest, LanSessionsAreCountedSoTheLastOneSwitchesOff)
{
    // The count goes 1, 2, 1, 0; messages and LED calls come only at the steps from 0 to 1 and
    // from 1 to 0.
    kx_event_handle(nullptr, KXEV_CONNECT_LAN);
    kx_event_handle(nullptr, KXEV_CONNECT_LAN);
    kx_event_handle(nullptr, KXEV_DISCONNECT_LAN);
    EXPECT_EQ(global_activeLinks, KX_ACTIVE_LAN);
    EXPECT_EQ(log, (Log{"hcupdate_connectLan", "ledOn"}));
    kx_event_handle(nullptr, KXEV_DISCONNECT_LAN);
    EXPECT_EQ(log, (Log{"hcupdate_connectLan", "ledOn", "hcupdate_disconnectLan", "ledOff"}));
    // A disconnect without a session changes nothing.
    log.clear();
    kx_event_handle(nullptr, KXEV_DISCONNECT_LAN);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(lanSessions, 0);
}

TEST_F(EventTest, UsbAndGpibSendTheirPanelMessageOnEveryEvent)
{
    struct Case {
        KX_EVENT event;
        Log expect;
        std::int32_t mask;
    } cases[] = {
        {KXEV_CONNECT_USB, {"hcupdate_connectUsb", "ledOn"}, KX_ACTIVE_USB},
        {KXEV_CONNECT_USB, {"hcupdate_connectUsb"}, KX_ACTIVE_USB},
        {KXEV_CONNECT_GPIB, {"hcupdate_connectGpib"}, KX_ACTIVE_USB | KX_ACTIVE_GPIB},
        {KXEV_DISCONNECT_USB, {"hcupdate_disconnectUsb"}, KX_ACTIVE_GPIB},
        {KXEV_DISCONNECT_GPIB, {"hcupdate_disconnectGpib", "ledOff"}, 0},
        {KXEV_DISCONNECT_GPIB, {"hcupdate_disconnectGpib"}, 0},
        {static_cast<KX_EVENT>(42), {}, 0},
    };
    // The rows build on each other: the mask left by one is the start of the next. The LED changes
    // only when the mask leaves or reaches 0, so the second GPIB disconnect sends its message but
    // no ledOff.
    for (const Case& c : cases) {
        log.clear();
        kx_event_handle(nullptr, c.event);
        EXPECT_EQ(log, c.expect) << c.event;
        EXPECT_EQ(global_activeLinks, c.mask) << c.event;
    }
}

TEST_F(EventTest, ClearAndTriggerReachTheDeviceUnlessTheDialectTakesTheTrigger)
{
    kx_event_handle(&other_, KXEV_CLEAR);
    kx_event_handle(&other_, KXEV_GET);
    EXPECT_EQ(log, (Log{"clear", "trigger"}));
    log.clear();
    dialectListens = true;
    kx_event_handle(&other_, KXEV_GET);
    EXPECT_EQ(log, (Log{"dialect"}));
    kx_uninstall(Device_triggerImmediate);
    dialectListens = false;
    log.clear();
    kx_event_handle(&other_, KXEV_GET);   // not installed: nothing
    EXPECT_TRUE(log.empty());
}

TEST_F(EventTest, VxiActivityDecaysAfterFiveWatcherCalls)
{
    // Activity on channel B loads the counter; the four empty calls below bring it down to 1, and
    // the fifth to 0.
    kx_event_indicateLinkActivity(&vxiB_);
    kx_event_indicateLinkActivity(&other_);   // other links change nothing
    EXPECT_EQ(vxiBLinkActivity, KX_VXI_ACTIVITY);
    EXPECT_EQ(global_activeLinks, KX_ACTIVE_VXIB);
    for (int k = 0; k < 4; ++k)
        kx_event_indicateLinkActivity(nullptr);
    EXPECT_EQ(global_activeLinks, KX_ACTIVE_VXIB);
    log.clear();
    kx_event_indicateLinkActivity(nullptr);
    EXPECT_EQ(global_activeLinks, 0);
    EXPECT_EQ(log, (Log{"hcupdate_disconnectLan", "ledOff"}));
    log.clear();
    kx_event_indicateLinkActivity(nullptr);
    EXPECT_TRUE(log.empty());   // exactly one disconnect
}

TEST(EventNames, ToStringTable)
{
    char buf[32];
    EXPECT_EQ(KX_EVENT_toString(buf, sizeof buf, 0), 9);
    EXPECT_STREQ(buf, "KXEV_NULL");
    EXPECT_EQ(KX_EVENT_toString(buf, sizeof buf, 12), 8);
    EXPECT_STREQ(buf, "KXEV_GET");
    EXPECT_EQ(KX_EVENT_toString(buf, sizeof buf, 10), 20);
    EXPECT_STREQ(buf, "KXEV_DISCONNECT_VXIB");
    EXPECT_EQ(KX_EVENT_toString(buf, sizeof buf, 13), 9);
    EXPECT_STREQ(buf, "(unknown)");
    EXPECT_EQ(KX_EVENT_toString(buf, sizeof buf, -1), 9);
    char small[4];
    // The result is the length of the full name, 16, even though only three characters and the
    // terminator fit.
    EXPECT_EQ(KX_EVENT_toString(small, sizeof small, 1), 16);   // cut, still terminated
    EXPECT_STREQ(small, "KXE");
}

TEST_F(EventTest, LinklessEventRunsUnderTheDeviceAccessLock)
{
    lockBusyAtLedOn = false;
    scpi_executeNullLinkEvent(KXEV_CONNECT_USB);
    EXPECT_EQ(log, (Log{"hcupdate_connectUsb", "ledOn"}));
    EXPECT_TRUE(lockBusyAtLedOn);   // the handler ran with the lock held
    EXPECT_FALSE(scpi_execute_holdsDeviceAccess());
    // A successful trylock proves that the lock was released after the event.
    EXPECT_EQ(pthread_mutex_trylock(&deviceAccessMutex), 0);
    pthread_mutex_unlock(&deviceAccessMutex);
}

}  // namespace
