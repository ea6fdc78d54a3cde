/*
 * Checks how a failed bus transfer is reported late: the send itself answers 0, and the error
 * waits until it is asked for. The first test collects it directly, the second through the command
 * tree's error queue. Failures are injected by count for E033, and collecting the error clears it.
 */
#include <gtest/gtest.h>

#include "device/device_bus.h"
#include "device/device_fptrs.h"
#include "support/bus_fixture.h"
#include "tree/tree_fixture.h"

namespace {

class DeviceBus : public kxtest::BusFixture {};

TEST_F(DeviceBus, ABlockDroppedAfterTwoTriesIsReportedOnceAsHardwareError)
{
    EXPECT_EQ(device_busLateError(nullptr), 0);
    // Two failures use up both tries, so the block is dropped; with one, the second try gets
    // through.
    kxtest::BusTrace::set("fail.E033", "2");
    testing::internal::CaptureStderr();
    EXPECT_EQ(kxspiSend(3, 0, 0, nullptr), 0);  // the driver still answers 0
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(device_busLateError(nullptr), -240);
    EXPECT_EQ(device_busLateError(nullptr), 0);
    // One failure is retried and reports nothing.
    kxtest::BusTrace::set("fail.E033", "1");
    kxspiSend(3, 0, 0, nullptr);
    EXPECT_EQ(device_busLateError(nullptr), 0);
}

// Through the command tree: the next command that succeeded carries it.
class DeviceBusCommands : public treetest::Tree {
protected:
    void SetUp() override
    {
        Tree::SetUp();
        std::snprintf(device_config_sn, sizeof device_config_sn, "%s", kxtest::KERNEL_UNIT);
        kx_gio_sim_reset();
        ASSERT_EQ(kxspiOpen(), 0);
        device_installBusLateError();
    }
    void TearDown() override
    {
        // Taken out first, so the slot is gone before the bus closes.
        kx_uninstall(Device_lastDeviceError);
        kxspiClose();
        Tree::TearDown();
    }
};

TEST_F(DeviceBusCommands, TheErrorQueueGetsMinus240Once)
{
    kx_gio_sim_set("fail.E033", "2");
    testing::internal::CaptureStderr();
    kxspiSend(3, 0, 0, nullptr);
    testing::internal::GetCapturedStderr();
    run("*OPC");
    EXPECT_EQ(run("SYST:ERR?"), "-240,\"Hardware error\"");
    EXPECT_EQ(run("SYST:ERR?"), "0,\"No error\"");
}

}  // namespace
