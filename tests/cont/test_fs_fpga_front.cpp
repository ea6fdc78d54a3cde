// The FS front functions and the FS command log.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cont/fs_fpga.h"
#include "cont/fs_fpga_front.h"
#include "cont/fs_fpga_spi_modulator.h"
#include "device/device_fptrs.h"
#include "platform/kx_generic_io.h"
#include "support/fs_link_fixture.h"
#include "support/kx_test_root.h"
#include "tree/scpi_parser.h"

namespace {

using Strings = std::vector<std::string>;

// One byte of payload for the calls that take data. It shows up unchanged at the end of the
// expected RAM writes, as in F10809CE.
const std::uint8_t kByte[1] = {0xCE};

// Gives "" for an absent file as well as for an empty one, so a comparison with "" also holds when
// the log was never created.
std::string logText() { return kxtest::exists(FS_FPGA_LOG_PATH) ? kxtest::readFile(FS_FPGA_LOG_PATH) : ""; }

// The indent and the "()\n" ending must match the logged text byte for byte, since the tests
// compare the whole file.
std::string line(const char* name) { return std::string("            // ") + name + "()\n"; }

// The lambdas capture nothing, so they convert to a plain function pointer. The arguments have to
// be constants or locals of the lambda.
struct Unregistered {
    const char* what;
    int (*call)();
};

// Opens the bus but never starts the FS link, so the front functions are called with nothing
// registered behind them.
class FsFrontUnregistered : public kxtest::BusFixture {
protected:
    void SetUp() override
    {
        openBus(kxtest::FS_2C_UNIT);
        // A log left by an earlier test would spoil the check for an empty log.
        std::remove(kxtest::hostPath(FS_FPGA_LOG_PATH).c_str());
    }
    void TearDown() override
    {
        FS_FPGA_testShutdown();
        BusFixture::TearDown();
    }
};

TEST_F(FsFrontUnregistered, EveryFrontFunctionRefusesAndLogsNothing)
{
    // With the flag forced on, an empty log at the end shows that the refusal itself stops the
    // logging, not a log that is switched off.
    fsBase.fsLogEnabled.store(1);  // as if the flag were on
    const Unregistered cases[] = {
        {"sendRaw", [] { return FS_FPGA_sendRaw(1, 1, kByte); }},
        {"longCommand", [] { return FS_FPGA_longCommand(1, 0, 7, 0, nullptr); }},
        {"writeRegister", [] { return FS_FPGA_writeRegister(1, 7, 1, kByte); }},
        {"setRegisterBits", [] { return FS_FPGA_setRegisterBits(1, 7, 1); }},
        {"clearRegisterBits", [] { return FS_FPGA_clearRegisterBits(1, 7, 1); }},
        {"writeRegisterBitfield", [] { return FS_FPGA_writeRegisterBitfield(1, 7, 3, 0, 1); }},
        {"short_command", [] { return FS_FPGA_short_command(0xC7); }},
        {"ioupdate", [] { return FS_FPGA_ioupdate(); }},
        {"writeRam", [] { return FS_FPGA_writeRam(0, 1, kByte); }},
        {"modifyRam", [] { return FS_FPGA_modifyRam(0, 1, 1, kByte); }},
        {"selectChannel", [] { return FS_FPGA_selectChannel(1); }},
        {"spiOpened", [] { return FS_FPGA_longSpiModuleCommand_spiOpened(1, 1); }},
        {"spiClosed", [] { return FS_FPGA_longSpiModuleCommand_spiClosed(1, 0x144a03); }},
        {"rst", [] { return FS_FPGA_rst(); }},
        {"IF_rst", [] { return FS_FPGA_IF_rst(); }},
        {"readRegister",
         [] {
             std::uint8_t b[4];
             return FS_FPGA_readRegister(0, 5, 4, b);
         }},
        {"lockChannelForThread", [] { return FS_FPGA_lockChannelForThread(1); }},
        {"unlockChannelForThread", [] { return FS_FPGA_unlockChannelForThread(); }},
        {"enableFsLog", [] { return FS_FPGA_enableFsLog(nullptr); }},
        {"disableFsLog", [] { return FS_FPGA_disableFsLog(nullptr); }},
        {"IF_readRegister",
         [] {
             std::uint8_t b[4];
             return FS_FPGA_IF_readRegister(0, 5, 4, b);
         }},
    };
    for (const Unregistered& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), -200);
    }
    // These report a value instead of a status, so they have neutral answers of their own. The log
    // query says false although the flag was stored as 1 above.
    EXPECT_EQ(FS_FPGA_getChannel(), 0u);
    EXPECT_EQ(FS_FPGA_printInfo(), 0);
    EXPECT_FALSE(FS_FPGA_isFsLogEnabled(nullptr));
    EXPECT_EQ(FS_FPGA_fslog("%s", "x"), -200);
    EXPECT_EQ(logText(), "");
    // The refusals come before any bus traffic, and no log operation has been installed in the
    // device table either.
    EXPECT_EQ(trace.ops(), Strings{});
    EXPECT_FALSE(kx_isInstalled(Device_enableFsLog));
}

// Runs with a started link. The log's folder is made first, because the tests switch the log on
// and expect its file there.
class FsFront : public kxtest::FsLinkFixture {
protected:
    void SetUp() override
    {
        FsLinkFixture::SetUp();
        kxtest::makeDirs("/media/ram");
        std::remove(kxtest::hostPath(FS_FPGA_LOG_PATH).c_str());
        ASSERT_EQ(startLink(), 0);
    }
    // Buffered commands are held back until a flush, so reading the trace without one could miss
    // the latest. The trace keeps growing until trace.clear(), so a result covers everything since
    // then.
    Strings buffered()
    {
        FS_FPGA_flush();
        return trace.fsBytes("buf");
    }
};

TEST_F(FsFront, RegistrationInstallsTheLogOperations)
{
    EXPECT_TRUE(kx_isInstalled(Device_isFsLogEnabled));
    EXPECT_TRUE(kx_isInstalled(Device_enableFsLog));
    EXPECT_TRUE(kx_isInstalled(Device_disableFsLog));
    EXPECT_FALSE(Device_isFsLogEnabled(nullptr));
    EXPECT_EQ(Device_enableFsLog(nullptr), 0);
    EXPECT_TRUE(Device_isFsLogEnabled(nullptr));
    // Enabling also sets the callback through which fsFpgaLog() reaches the FS log, and disabling
    // puts it back to null.
    EXPECT_EQ(fsFpgaLog_callback, &FS_FPGA_fslogCallback);
    EXPECT_EQ(Device_disableFsLog(nullptr), 0);
    EXPECT_EQ(fsFpgaLog_callback, nullptr);
}

// The field is cleared with operation 03 and then set with operation 02. For bits 15 to 14 the
// mask is 3 << 14 = 0xC000, and the value 5 is cut to two bits: (5 & 3) << 14 = 0x4000. The value
// never spills into bits outside the field.
TEST_F(FsFront, BitfieldWritesClearTheFieldThenSetTheValue)
{
    struct Case {
        unsigned msb, lsb;
        std::uint32_t value;
        Strings imm;
    };
    const Case cases[] = {
        {31, 0, 0x12345678, {"F40307FFFFFFFF", "F4020712345678"}},
        {15, 14, 5, {"F403070000C000", "F4020700004000"}},
        {3, 0, 0x1F, {"F403070000000F", "F402070000000F"}},
    };
    for (const Case& c : cases) {
        trace.clear();
        EXPECT_EQ(FS_FPGA_writeRegisterBitfield(1, 7, c.msb, c.lsb, c.value), 0);
        EXPECT_EQ(trace.fsBytes("imm"), c.imm);
    }
}

TEST_F(FsFront, IoUpdateFollowsTheBusConfigurationAndChannel)
{
    struct Case {
        std::uint32_t configuration;
        std::uint32_t channel;
        Strings buf;
    };
    const Case cases[] = {
        {0, 0, {"C7"}},
        {2, 0, {"C7"}},
        {1, 0, {"C8"}},
        {1, 2, {"D0050A", "C9"}},
    };
    for (const Case& c : cases) {
        // Starting from channel 0 makes the later selection predictable: choosing channel 0 again
        // sends nothing, while channel 2 sends D0050A. The flush and clear that follow keep this
        // preparation out of the expected bytes.
        FS_FPGA_selectChannel(0);
        FS_FPGA_setBusConfiguration(link(), c.configuration);
        buffered();
        trace.clear();
        FS_FPGA_selectChannel(c.channel);
        EXPECT_EQ(FS_FPGA_ioupdate(), 0);
        EXPECT_EQ(buffered(), c.buf);
    }
}

TEST_F(FsFront, FrontFunctionsCallTheirBackEnds)
{
    const std::uint8_t word[4] = {1, 2, 3, 4};
    EXPECT_EQ(FS_FPGA_writeRegister(0, 16, 4, word), 0);
    EXPECT_EQ(FS_FPGA_longCommand(0, FS_OP_SYSREF, 1, 0, nullptr), 0);
    EXPECT_EQ(FS_FPGA_longSpiModuleCommand_spiClosed(0, 0x144CF6), 0);
    EXPECT_EQ(FS_FPGA_SPI_sendModulatorData(0), 0);
    // The word {1, 2, 3, 4} is taken as little endian, 0x04030201, and travels most significant
    // byte first, after length 4 (D4), operation 00 and register 0x10.
    EXPECT_EQ(buffered(), (Strings{"D4001004030201", "D00A01", "8EF6", "8F10"}));
    EXPECT_EQ(FS_FPGA_writeRam(9, 1, kByte), 0);
    EXPECT_EQ(FS_FPGA_modifyRam(9, 1, 1, kByte), 0);
    EXPECT_EQ(trace.fsBytes("imm"), (Strings{"F00709", "F10809CE", "F10809CE"}));
    EXPECT_EQ(trace.fsViolations(), Strings{});
    std::uint8_t b[4] = {};
    EXPECT_EQ(FS_FPGA_readRegister(0, 3, 4, b), 0);
    EXPECT_EQ(b[0], 0x77);
    // Locking also selects channel 2. Until the unlock, even the locking thread is refused another
    // selection, and the current channel stays 2.
    EXPECT_EQ(FS_FPGA_lockChannelForThread(2), 0);
    EXPECT_EQ(FS_FPGA_selectChannel(1), -200);
    EXPECT_EQ(FS_FPGA_getChannel(), 2u);
    EXPECT_EQ(FS_FPGA_unlockChannelForThread(), 0);
    EXPECT_EQ(FS_FPGA_findChannel(1, 3), 7u);
    EXPECT_EQ(FS_FPGA_findChannel(2, 0), 127u);
}

TEST_F(FsFront, RegisterResetClearsEveryChannelBlock)
{
    EXPECT_EQ(FS_FPGA_rst(), 0);
    Strings imm = trace.fsBytes("imm");
    // Stops here on a wrong count, because the checks below index up to 32. The count is one clear
    // of register 7, 8 clears for each of 4 channel blocks and one final set: 1 + 4 * 8 + 1 = 34.
    ASSERT_EQ(imm.size(), 34u);
    EXPECT_EQ(imm.front(), "F40307FFFFFFFF");
    EXPECT_EQ(imm[1], "F40310FFFFFFFF");
    // The mask FDFFFFFF leaves bit 25 of register 0x15 as it was.
    EXPECT_EQ(imm[6], "F40315FDFFFFFF");
    EXPECT_EQ(imm[7], "F4031DFFFFFFFF");
    EXPECT_EQ(imm[8], "F4031EFFFFFFFF");
    // The blocks lie 0x10 apart, so the last clear hits 0x1E + 3 * 0x10 = 0x4E.
    EXPECT_EQ(imm[32], "F4034EFFFFFFFF");
    EXPECT_EQ(imm.back(), "F4020701000000");
}

// Nested front calls log too, outer name first, so one call can leave several lines in the order
// of the calls.
TEST_F(FsFront, LogLinesNameTheFrontFunctions)
{
    ASSERT_EQ(FS_FPGA_enableFsLog(nullptr), 0);
    EXPECT_EQ(FS_FPGA_short_command(0xCE), 0);
    EXPECT_EQ(logText(), line("FS_FPGA_short_command") + line("FS_FPGA_sendRaw"));
    // The log stays enabled; the next logged line creates the file again.
    std::remove(kxtest::hostPath(FS_FPGA_LOG_PATH).c_str());
    FS_FPGA_writeRegisterBitfield(1, 7, 15, 14, 5);
    std::uint8_t b[4];
    FS_FPGA_readRegister(0, 3, 4, b);  // no line of its own
    FS_FPGA_getChannel();
    FS_FPGA_selectChannel(1);
    EXPECT_EQ(logText(), line("FS_FPGA_writeRegisterBitfield") + line("FS_FPGA_clearRegisterBits") +
                             line("FS_FPGA_setRegisterBits") + line("FS_FPGA_selectChannel"));
}

// Only the middle line survives. Had its text been used as a format, %n and %s would have consumed
// arguments that do not exist.
TEST_F(FsFront, CommandTreeLinesReachTheLogOnlyWhileItIsOn)
{
    fsFpgaLog("            // scpi_parser(): %s\n", "before");
    ASSERT_EQ(FS_FPGA_enableFsLog(nullptr), 0);
    // The command's text is an argument, never a format.
    fsFpgaLog("            // scpi_parser(): %s\n", "DIAG:FS:LOG %n%s");
    ASSERT_EQ(FS_FPGA_disableFsLog(nullptr), 0);
    fsFpgaLog("            // scpi_parser(): %s\n", "after");
    FS_FPGA_short_command(0xCE);
    EXPECT_EQ(logText(), "            // scpi_parser(): DIAG:FS:LOG %n%s\n");
}

// A log that cannot be opened must not disturb the hardware path: both the log call and the
// command still return 0.
TEST_F(FsFront, UnwritableLogLosesTheLineSilently)
{
    ASSERT_EQ(FS_FPGA_enableFsLog(nullptr), 0);
    std::remove(kxtest::hostPath(FS_FPGA_LOG_PATH).c_str());
    kxtest::makeDirs(FS_FPGA_LOG_PATH);  // a folder where the file should be
    EXPECT_EQ(FS_FPGA_fslog("%s", "x"), 0);
    EXPECT_EQ(FS_FPGA_short_command(0xCE), 0);
    std::remove(kxtest::hostPath(FS_FPGA_LOG_PATH).c_str());
}

}  // namespace
