// The controller's device operations: what is registered on which unit, the
// answers without a controller record, the 16-bit port's line shift, manual fan
// commands and the FS operations without a link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cont/fs_fpga.h"
#include "cont/kxcont.h"
#include "core/kxstuff_time.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "support/bus_fixture.h"
#include "support/kx_test_root.h"
#include "support/test_clock.h"

namespace {

constexpr const char* UNIT_1F = "100-030000000-0001";
constexpr const char* UNIT_FS = "100-0C0000000-0001";

// The argument is ignored, so tests can pass a null device and still reach the one global
// controller record.
KXCONT* theController(Device*) { return &kxcont_instance; }

// Calls the operations through their global slots and checks them against the bus trace. Slots and
// serial number are process-wide, so whatever a test changes there reaches the next one unless
// SetUp or TearDown puts it right.
class Commons : public kxtest::BusFixture {
protected:
    void SetUp() override
    {
        device_config_reset_cause = 0;
        openBus(UNIT_1F);
        // The slots outlive a test. One that registered as an FS unit leaves these five installed,
        // and the expectation that a non-FS unit lacks them would then fail.
        kx_uninstall(Device_readFsRegister);
        kx_uninstall(Device_isFsClockInt);
        kx_uninstall(Device_isFsClockExt);
        kx_uninstall(Device_setFsClockInt);
        kx_uninstall(Device_setFsClockExt);
        Device_getKxcontPtr = theController;
    }
    void TearDown() override
    {
        kx_uninstall(Device_getKxcontPtr);
        FS_FPGA_testShutdown();
        BusFixture::TearDown();
    }
    // Starts the global controller and drops both its console output and its start-up traffic, so
    // that the trace afterwards holds what the test itself causes. The start-up also installs the
    // device slots, which is why tests using it do not call the registrar.
    void init()
    {
        ::testing::internal::CaptureStdout();
        KXCONT_init(&kxcont_instance, nullptr);
        ::testing::internal::GetCapturedStdout();
        trace.clear();
    }
    kxtest::TestClock clock;
    Device* d = nullptr;
};

// Which slots are installed, in the registrar's order.
std::vector<bool> installed()
{
    // The position matters, because the test below masks entries by index. Counting from 0,
    // entries 20 to 24 run from Device_readFsRegister to Device_setFsClockExt; a slot added before
    // them shifts those indices, and the total of 34 has to follow.
    return {
        kx_isInstalled(Device_enableOutputLed), kx_isInstalled(Device_disableOutputLed),
        kx_isInstalled(Device_disableLedReady), kx_isInstalled(Device_enableLedReady),
        kx_isInstalled(Device_disableLedRemote), kx_isInstalled(Device_enableLedRemote),
        kx_isInstalled(Device_disableLedError), kx_isInstalled(Device_enableLedError),
        kx_isInstalled(Device_isFanEnabled), kx_isInstalled(Device_disableFan), kx_isInstalled(Device_enableFan),
        kx_isInstalled(Device_isFanTestEnabled), kx_isInstalled(Device_disableFanTest),
        kx_isInstalled(Device_enableFanTest), kx_isInstalled(Device_setFanDac), kx_isInstalled(Device_getFanDac),
        kx_isInstalled(Device_getPinStateRESET), kx_isInstalled(Device_getPinStatePHSTATUS),
        kx_isInstalled(Device_getBootDelay), kx_isInstalled(Device_setBootDelay),
        kx_isInstalled(Device_readFsRegister), kx_isInstalled(Device_isFsClockInt),
        kx_isInstalled(Device_isFsClockExt), kx_isInstalled(Device_setFsClockInt),
        kx_isInstalled(Device_setFsClockExt), kx_isInstalled(Device_opc),
        kx_isInstalled(Device_setFcp8BitOutput), kx_isInstalled(Device_setFcp16BitOutput),
        kx_isInstalled(Device_writeFcpTwM8Bit), kx_isInstalled(Device_writeFcpFwM8Bit),
        kx_isInstalled(Device_writeFcpAwM8Bit), kx_isInstalled(Device_writeFcpTwM16Bit),
        kx_isInstalled(Device_writeFcpFwM16Bit), kx_isInstalled(Device_writeFcpAwM16Bit),
    };
}

TEST_F(Commons, FsSlotsOnlyOnFsUnits)
{
    kxcont_commons_registerDeviceFunctions();
    // Device_opc is entry 25 and stays true: it is registered on both units, unlike the five FS
    // slots before it.
    std::vector<bool> expected(34, true);
    for (int fs = 20; fs < 25; fs++)
        expected[fs] = false;
    EXPECT_EQ(installed(), expected);

    // The registrar goes by the serial number at the time of the call, so changing the text and
    // registering again adds the FS slots.
    std::snprintf(device_config_sn, sizeof device_config_sn, "%s", UNIT_FS);
    kxcont_commons_registerDeviceFunctions();
    EXPECT_EQ(installed(), std::vector<bool>(34, true));
}

TEST_F(Commons, WithoutAControllerSettersAreUndefinedAndGettersFixed)
{
    kxcont_commons_registerDeviceFunctions();
    // Removed after registering: the operations look the controller up when called, so they stay
    // installed and have to answer without one.
    kx_uninstall(Device_getKxcontPtr);
    for (auto op : {Device_disableLedReady, Device_enableLedReady, Device_disableLedRemote, Device_enableLedRemote,
                    Device_disableLedError, Device_enableLedError, Device_disableFan, Device_enableFan,
                    Device_disableFanTest, Device_enableFanTest})
        EXPECT_EQ(op(d), -113);
    EXPECT_EQ(Device_enableOutputLed(d, 0), -113);
    EXPECT_EQ(Device_disableOutputLed(d, 0), -113);
    EXPECT_EQ(Device_setFanDac(d, 0.5), -113);
    EXPECT_EQ(Device_setFcp8BitOutput(d, 1), -113);
    EXPECT_EQ(Device_setFcp16BitOutput(d, 1), -113);
    // In place of -113 the getters give fixed values, and a caller cannot tell the boolean ones
    // from real readings.
    EXPECT_FALSE(Device_isFanEnabled(d));
    EXPECT_TRUE(Device_isFanTestEnabled(d));
    EXPECT_EQ(Device_getFanDac(d), -1.0);
    EXPECT_TRUE(Device_getPinStateRESET(d));
    EXPECT_TRUE(Device_getPinStatePHSTATUS(d));
    EXPECT_TRUE(trace.lines().empty());
}

TEST_F(Commons, SixteenBitPortSkipsStage9)
{
    init();
    // The start-up leaves stages 12 and 14 set; from a zeroed register the word shows the port
    // bits alone.
    SRI_presetValue(kxcont_instance.shiftRegister, 0);
    // The port value has 17 bits. Bits 0 to 8 go to stages 0 to 8 (1FF) and bits 9 to 16 move up
    // by one to stages 10 to 17 (3FC00), together 3FDFF.
    EXPECT_EQ(Device_setFcp16BitOutput(d, 0x1FFFF), 0);
    EXPECT_EQ(trace.words(240), (std::vector<std::string>{"03FDFF"}));
    trace.clear();
    // The 8-bit port replaces stages 0 to 8 and keeps the upper ones, so the same word goes out
    // again, even though nothing in it changed.
    EXPECT_EQ(Device_setFcp8BitOutput(d, 0x1FF), 0);
    EXPECT_EQ(trace.words(240), (std::vector<std::string>{"03FDFF"}));
}

TEST_F(Commons, ManualFanCommandsEndTheAutomaticFan)
{
    using FanCommand = int (*)(Device*);
    // The slots are read when called: init installs them.
    const FanCommand commands[] = {[](Device* x) { return Device_enableFan(x); },
                                   [](Device* x) { return Device_disableFan(x); },
                                   [](Device* x) { return Device_setFanDac(x, 0.25); }};
    // A fresh start for each round, because the previous command has already ended the automatic
    // fan.
    for (FanCommand command : commands) {
        init();
        ASSERT_EQ(KXCONT_isFanAuto(&kxcont_instance), 1);
        EXPECT_EQ(command(d), 0);
        EXPECT_EQ(KXCONT_isFanAuto(&kxcont_instance), 0);
    }
    // Through the asynchronous path only.
    EXPECT_TRUE(trace.requests("E033").empty());
}

TEST_F(Commons, FsOperationsWithoutALink)
{
    std::snprintf(device_config_sn, sizeof device_config_sn, "%s", UNIT_FS);
    kxcont_commons_registerDeviceFunctions();
    EXPECT_EQ(Device_setFsClockExt(d), -200);
    EXPECT_EQ(Device_setFsClockInt(d), -200);
    EXPECT_FALSE(Device_isFsClockExt(d));
    EXPECT_FALSE(Device_isFsClockInt(d));
    EXPECT_EQ(Device_opc(d), 0);
    // Starts nonzero so that the 0 checked below proves a failed read overwrites the caller's
    // variable.
    std::uint32_t value = 7;
    EXPECT_EQ(Device_readFsRegister(d, 5, &value), -200);
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(trace.lines().empty());
}

TEST_F(Commons, BootDelayIsTheUnitsFile)
{
    // The delay is kept in a file, so its directory has to exist before the first set.
    kxtest::makeDirs("/korvane/dev");
    kxcont_commons_registerDeviceFunctions();
    EXPECT_EQ(Device_setBootDelay(d, 12.5), 0);
    EXPECT_EQ(Device_getBootDelay(d), 12.5);
    EXPECT_EQ(Device_setBootDelay(d, 61.0), 0);  // outside 0 to 60: stored as 0
    EXPECT_EQ(Device_getBootDelay(d), 0.0);
}

}  // namespace
