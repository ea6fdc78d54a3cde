// The DIAGnostic FS rows on a started FS link: the commands' FPGA traffic, the
// register query and the clock source.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cont/fs_fpga.h"
#include "cont/fs_fpga_front.h"
#include "device/device_config.h"
#include "hw/kxspi.h"
#include "platform/kx_generic_io.h"
#include "support/bus_trace.h"
#include "support/test_clock.h"
#include "tree/tree_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// Stand-ins for the controller's FS operations, as thin as the real ones.
int readFsRegister(Device*, uint32_t reg, uint32_t* value)
{
    // Zeroed, so bytes the read does not fill count as 0. The word is put together with the first
    // byte lowest, and the caller must look at rc, since value is set after a failure too.
    std::uint8_t b[4] = {};
    const int rc = FS_FPGA_readRegister(0, std::uint8_t(reg), 4, b);
    *value = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
             (std::uint32_t(b[3]) << 24);
    return rc;
}
bool isClkExt(Device*) { return FS_FPGA_isClkExt(fs_fpga_ptr.load()) != 0; }
bool isClkInt(Device*) { return FS_FPGA_isClkInt(fs_fpga_ptr.load()) != 0; }
int setClkExt(Device*) { return FS_FPGA_setClkExt(fs_fpga_ptr.load()); }
int setClkInt(Device*) { return FS_FPGA_setClkInt(fs_fpga_ptr.load()); }

class DiagFs : public treetest::Tree {
protected:
    void SetUp() override
    {
        Tree::SetUp();
        // The bus is closed and the simulated hardware reset before it is opened again, so each
        // test starts the link from the same state.
        kxspiClose();
        std::snprintf(device_config_sn, sizeof device_config_sn, "%s", "100-0C0000000-0001");
        kx_gio_sim_reset();
        ASSERT_EQ(kxspiOpen(), 0);
        ::testing::internal::CaptureStdout();
        const int rc = FS_FPGA_init(&fs_fpga_inst);
        FS_FPGA_flush();
        ::testing::internal::GetCapturedStdout();
        // rc is checked only after the output capture has ended; an ASSERT inside it would return
        // with the capture still running.
        ASSERT_EQ(rc, 0);
        // Start-up traffic is flushed and dropped, so a test sees just what its own commands send.
        trace.clear();
    }
    void TearDown() override
    {
        EXPECT_EQ(kx_gio_sim_fsViolations(), 0);
        kx_uninstall(Device_readFsRegister);
        kx_uninstall(Device_isFsClockExt);
        kx_uninstall(Device_isFsClockInt);
        kx_uninstall(Device_setFsClockExt);
        kx_uninstall(Device_setFsClockInt);
        // The slots are emptied before the driver shuts down and the bus closes, the order
        // opposite to setting up.
        FS_FPGA_testShutdown();
        kxspiClose();
        Tree::TearDown();
    }
    // Kept out of SetUp so that a test can first see the -113 of empty slots.
    void installFsOperations()
    {
        Device_readFsRegister = readFsRegister;
        Device_isFsClockExt = isClkExt;
        Device_isFsClockInt = isClkInt;
        Device_setFsClockExt = setClkExt;
        Device_setFsClockInt = setClkInt;
    }
    Strings immediate() { return trace.fsBytes("imm"); }

    kxtest::TestClock clock;
    kxtest::BusTrace trace;
};

TEST_F(DiagFs, AdcLimitsWriteRegister6)
{
    struct Case {
        const char* command;
        Strings imm;
    };
    const Case cases[] = {
        {"DIAG:FPGA:ADCL 16384,512", {"F40306000FFF00", "F40206000FC200"}},
        {"DIAG:FPGA:ADCLimits 70000,512", {"F40306000FFF00", "F4020600044200"}},  // 70000 cut to 4464
    };
    for (const Case& c : cases) {
        trace.clear();
        EXPECT_EQ(run(c.command), "") << c.command;
        EXPECT_EQ(errors(), std::vector<int32_t>{}) << c.command;
        EXPECT_EQ(immediate(), c.imm) << c.command;
    }
    trace.clear();
    // The second limit is required, and without it nothing may go out on the link.
    run("DIAG:FPGA:ADCL 1");
    EXPECT_EQ(errors(), std::vector<int32_t>{-109});
    EXPECT_EQ(immediate(), Strings{});
}

TEST_F(DiagFs, SourceStreamIsRegister53Bit0)
{
    run("DIAG:FS:SSTR 1");
    run("DIAG:FS:SSTReam 0");
    EXPECT_EQ(errors(), std::vector<int32_t>{});
    run("DIAG:FS:SST 1");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113}) << "the short form is SSTR";
    // 0x35 is 53, the register number. The messages for 1 and 0 differ only in their second byte,
    // and the refused SST adds none.
    EXPECT_EQ(immediate(), (Strings{"F4023500000001", "F4033500000001"}));
}

TEST_F(DiagFs, RegisterQueryAnswersTheWordOrTheError)
{
    EXPECT_EQ(run("DIAG:FS:REG? 5"), "");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113}) << "not installed without the FS option";

    installFsOperations();
    // The answer is the word in decimal: 0x58 is 88, and 88 times 65536 is 5767168.
    EXPECT_EQ(run("DIAG:FS:REG? 5"), "5767168");  // the lock and trigger inputs 0x00580000
    EXPECT_EQ(errors(), std::vector<int32_t>{});

    // With the read made to fail, the query has to pass on the error and give no text, not even 0.
    kxtest::BusTrace::set("fs.rxfail", "1");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run("DIAG:FS:REGister? 5"), "");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(errors(), std::vector<int32_t>{-365}) << "a failed read is no number";
}

TEST_F(DiagFs, ClockSourceSwitchesTheDriverAndRegister5)
{
    EXPECT_EQ(run("DIAG:FS:CLKS?"), "");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});

    installFsOperations();
    EXPECT_EQ(run("DIAG:FS:CLKS?"), "INT");
    ::testing::internal::CaptureStdout();
    run("DIAG:FS:CLKS EXT");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(run("DIAG:FS:CLKS?"), "EXT");
    EXPECT_EQ(errors(), std::vector<int32_t>{});
    // Only bit 18 is compared, so the other bits of register 5 are left open.
    EXPECT_EQ(kx_gio_sim_fsRegister(5) & (1u << 18), 1u << 18);
    ::testing::internal::CaptureStdout();
    run("DIAG:FS:CLKS INT");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(run("DIAG:FS:CLKS?"), "INT");
    EXPECT_EQ(kx_gio_sim_fsRegister(5) & (1u << 18), 0u);
    // An unknown source name must give exactly one error; its code is left open.
    run("DIAG:FS:CLKS SOMEWHERE");
    EXPECT_EQ(errors().size(), 1u);
}

}  // namespace
