// Start-up of the FS link and its buffered path: what FS_FPGA_init prints and
// sends, its failures, flushes and flips of the double buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cont/fs_fpga.h"
#include "platform/kx_generic_io.h"
#include "support/fs_link_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// The sensor's temperature starts at bit 3 in steps of 0.0625 degC: 3200 / 8 is 400 steps, which
// is 25 degC.
const std::string kTc77Line =
    "        2 bytes SPI read at address 1330422 returned: error 0, data 3200 (TC77: 25.000000 degC)\n";

// The complete text of a good start, compared as a whole. In the XADC word 0x00064977 the low
// twelve bits, 0x977 or 2423, give 2423 x 503.975 / 4096 - 273.15 = 24.978 degC, and the 0x64
// above them is the ADC value 100.
const std::string kStartOutput = std::string("FS_FPGA_init()\n"
                                             "FS_FPGA_reset(): FS_FPGA_restartRx()\n"
                                             "FS_FPGA_restartRx()\n"
                                             "FS_FPGA_reset(): done\n"
                                             "    Test IMM path - Read status register\n"
                                             "        0x00580000\n"
                                             "        TRGI 1, PULI 0, RLD1 1, RLD0 1\n"
                                             "    Test IMM path - Read XADC register\n"
                                             "        0x00064977\n"
                                             "        ADC 100\n"
                                             "        temp 24.977789\n"
                                             "    Test BUF path - channel  0\n") +
                                 kTc77Line + "    Test BUF path - channel  1\n" + kTc77Line +
                                 "    Test BUF path - channel  2\n" + kTc77Line + "    Test BUF path - channel  3\n" +
                                 kTc77Line;

const Strings kStartImmediate = {
    "F1010500", "F1010300",                                  // steps 9, 10
    "F1010402", "F1010402", "F1010402", "F1010402",          // step 11, one reply per channel
    "F4020701000000",                                        // step 12
    "F403120000FFFF", "F403220000FFFF", "F403320000FFFF", "F403420000FFFF",  // step 13
};
// Clears mask 6 of register 6, then sets mask 2, so the register ends at 2 whatever those two bits
// held before.
const Strings kRegister6Pair = {"F4030600000006", "F4020600000002"};

Strings startBuffered()
{
    Strings out;
    for (const char* select : {"", "D00509", "D0050A", "D0050B"}) {
        if (*select != '\0')
            out.push_back(select);
        for (const char* s : {"8215F6", "910000", "84"})
            out.push_back(s);
    }
    // A second round over the four channels follows the sensor reads. It ends with D00508 again,
    // in step with FS_KXCONT_getChannel() being 0 after the start.
    for (const char* s : {"D00508", "D00900", "D00509", "D00900", "D0050A", "D00900", "D0050B", "D00900", "D00508"})
        out.push_back(s);
    return out;
}

class FsStart : public kxtest::FsLinkFixture {
protected:
    // FS_FPGA_init on a unit, the trace kept.
    int start(const char* serial)
    {
        openBus(serial);
        ::testing::internal::CaptureStdout();
        int rc = FS_FPGA_init(&fs_fpga_inst);
        // The flush belongs inside the capture: the buffered commands reach the trace before the
        // checks, and messages printed while sending them are part of startOutput.
        FS_FPGA_flush();
        startOutput = ::testing::internal::GetCapturedStdout();
        return rc;
    }
    Strings linkOps()
    {
        Strings out;
        // Keeps the four-character module requests that begin with E, in their order, and drops
        // other trace entries.
        for (const std::string& op : trace.ops())
            if (op.size() == 4 && op[0] == 'E')
                out.push_back(op);
        return out;
    }
};

TEST_F(FsStart, RunsItsStepsOnA2CUnit)
{
    ASSERT_EQ(start(kxtest::FS_2C_UNIT), 0);
    EXPECT_EQ(startOutput, kStartOutput);
    Strings ops = linkOps();
    ASSERT_GE(ops.size(), 5u);
    EXPECT_EQ(Strings(ops.begin(), ops.begin() + 5), (Strings{"E050", "E00A", "E00A", "E00A", "E052"}));
    EXPECT_EQ(trace.words(254), (Strings{"00", "02", "00"}));  // control: zero, reset pulse
    Strings imm = kStartImmediate;
    imm.insert(imm.end(), kRegister6Pair.begin(), kRegister6Pair.end());
    EXPECT_EQ(trace.fsBytes("imm"), imm);
    EXPECT_EQ(trace.fsBytes("buf"), startBuffered());
    EXPECT_EQ(trace.fsViolations(), Strings{});
    EXPECT_EQ(fs_fpga_ptr.load(), &fs_fpga_inst);
    EXPECT_EQ(FS_KXCONT_getChannel(), 0u);
    EXPECT_EQ(kx_gio_sim_fsRegister(7), 0x01000000u);
    EXPECT_EQ(kx_gio_sim_fsRegister(6), 0x2u);
}

TEST_F(FsStart, OlderControllerGetsNoRegisterSixPair)
{
    ASSERT_EQ(start("100-040000000-0001"), 0);
    // An exact comparison, so the register 6 pair must be absent here and not merely unchecked.
    EXPECT_EQ(trace.fsBytes("imm"), kStartImmediate);
}

TEST_F(FsStart, SecondStartDoesNothing)
{
    ASSERT_EQ(start(kxtest::FS_2C_UNIT), 0);
    trace.clear();
    // A repeated start reports success without printing or sending anything, so callers may start
    // the link again without disturbing one that is running.
    std::string out = stdoutOf([] { EXPECT_EQ(FS_FPGA_init(&fs_fpga_inst), 0); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(trace.ops(), Strings{});
}

TEST_F(FsStart, FailedStatusReadShutsTheLinkDown)
{
    openBus(kxtest::FS_2C_UNIT);
    // The receive failure is injected after the bus is opened and before the start, so the status
    // read, the first thing asked on the immediate path, meets it.
    trace.set("fs.rxfail", "1");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(FS_FPGA_init(&fs_fpga_inst), -200);
    std::string out = ::testing::internal::GetCapturedStdout();
    const std::string tail = "    Test IMM path - Read status register\n"
                             "FS_FPGA_receiveRegisterData(): error rate 1000\n"
                             "    for devices with option PHS: make sure the FS FPGA receives SYSREF and clock "
                             "signals from REF board\n"
                             "FS_KXCONT_readRegister() error: err -365, cond 0, regAddr 5, length 4\n"
                             "        failed, shut down FPGA\n";
    // Without this check a shorter output would make the unsigned subtraction below wrap, and
    // substr would throw instead of showing what was printed.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(fs_fpga_inst.linkUp.load(), 0);
    Strings ops = linkOps();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back(), "E053");  // nothing after the failed receive
    EXPECT_EQ(trace.fsBytes("imm"), Strings{"F1010500"});
    // The start gives up before it reaches the buffered path, so none of the sensor tests was
    // queued.
    EXPECT_EQ(trace.fsBytes("buf"), Strings{});
}

TEST_F(FsStart, TransmitsReportingTheLinkDownFailEveryChannelsTest)
{
    openBus(kxtest::FS_2C_UNIT);
    trace.set("fs.txresult", "-4");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(FS_FPGA_init(&fs_fpga_inst), -365);
    FS_FPGA_flush();
    std::string out = ::testing::internal::GetCapturedStdout();
    // The transmit thread and the flushing caller both send blocks, and either may be the first to
    // get -4. The message names the one that did, so both forms are accepted.
    bool down = out.find("FS_FPGA_txHandler() error: FS FPGA is down, disabling link\n") != std::string::npos ||
                out.find("FS_FPGA_flush() error: FS FPGA is down, disabling link\n") != std::string::npos;
    EXPECT_TRUE(down) << out;
    for (int c = 0; c < 4; c++) {
        std::string line = "FS_FPGA_init(): channel " + std::to_string(c) + " buffered path test failed, exiting\n";
        EXPECT_NE(out.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(fs_fpga_inst.linkUp.load(), 0);
    // The first -4 marks the link down, and later blocks are dropped without a request to the
    // module.
    EXPECT_EQ(trace.requests("E054").size(), 1u);  // the first block only
}

// ---------------------------------------------------------------- flush and flip

class FsBuffer : public kxtest::FsLinkFixture {
protected:
    void SetUp() override
    {
        FsLinkFixture::SetUp();
        ASSERT_EQ(startLink(), 0);
        // With the transmit thread stopped, nothing drains the buffer behind the test's back, so
        // the tests can say exactly what waits in which half.
        FS_FPGA_testStopTxThread(link());
    }
    static void noOps(std::uint32_t n)
    {
        // 0xCE is a one-byte no-op, so n bytes are also n decoded commands, and byte counts can be
        // compared with the decoder's counter.
        std::vector<std::uint8_t> b(n, 0xCE);
        ASSERT_EQ(FS_KXCONT_sendRaw(&fs_fpga_inst, 0, n, b.data()), 0);
    }
    // Reduces the trace to the sizes of the sent blocks, with "end" for the E055 request that
    // closes a flush.
    Strings lengths()
    {
        Strings out;
        for (const auto& r : trace.requests())
            if (r.op == "E054" || r.op == "E055")
                out.push_back(r.op == "E055" ? "end" : r.field("length"));
        return out;
    }
    DOUBLE_BUFFER& buffer() { return link()->txBuffer; }
};

TEST_F(FsBuffer, FlushSendsTheWaitingHalfThenTheWriteHalfThenEnds)
{
    std::uint64_t before = kx_gio_sim_fsDecoded();
    noOps(30);  // mode always: handed over, waits
    FS_FPGA_setFlushModeNever();
    // In mode never these 100 bytes stay in the write half behind the 30 already handed over, so
    // the flush has both halves to send and must keep their order.
    noOps(100);
    EXPECT_EQ(DOUBLE_BUFFER_pendingForRead(&buffer()), 30u);
    EXPECT_EQ(FS_FPGA_flush(), 0);
    EXPECT_EQ(lengths(), (Strings{"30", "100", "end"}));
    EXPECT_EQ(buffer().readCounter.load(), buffer().writeCounter.load());
    EXPECT_EQ(DOUBLE_BUFFER_pendingForRead(&buffer()), 0u);
    EXPECT_EQ(kx_gio_sim_fsDecoded() - before, 130u);
}

TEST_F(FsBuffer, FlushOnADownLinkConsumesBothHalvesSilently)
{
    noOps(30);
    FS_FPGA_setFlushModeNever();
    noOps(100);
    link()->linkUp.store(0);
    EXPECT_EQ(FS_FPGA_flush(), 0);
    EXPECT_EQ(lengths(), Strings{});
    // The data is dropped, but both halves count as read. Otherwise the buffer would still look
    // full and later writers would find no free half.
    EXPECT_EQ(buffer().readCounter.load(), buffer().writeCounter.load());
    EXPECT_EQ(DOUBLE_BUFFER_pendingForRead(&buffer()), 0u);
}

TEST_F(FsBuffer, FlipHasNoEndMarkAndIgnoresOtherErrors)
{
    FS_FPGA_setFlushModeNever();
    noOps(3);
    // The value is a number of failures and this one is used up by the flip, so it is set again
    // below for the flush.
    trace.set("fail.E054", "1");
    std::string out = stdoutOf([] { EXPECT_EQ(FS_FPGA_flip(), 0); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(lengths(), Strings{"3"});
    noOps(2);
    trace.set("fail.E054", "1");
    out = stdoutOf([] { EXPECT_EQ(FS_FPGA_flush(), 0); });
    // The flush prints the error and the bytes of the failed block, yet returns 0 and leaves the
    // link up; only the result -4 takes the link down.
    EXPECT_EQ(out, "FS_FPGA_flush() error -5\n0xCE\n0xCE\n");
    EXPECT_EQ(link()->linkUp.load(), 1);
    trace.set("fs.txresult", "-4");
    noOps(1);
    out = stdoutOf([] { FS_FPGA_flip(); });
    EXPECT_EQ(out, "FS_FPGA_txHandler() error: FS FPGA is down, disabling link\n");
    EXPECT_EQ(link()->linkUp.load(), 0);
    EXPECT_EQ(FS_KXCONT_sendRaw(link(), 0, 1, reinterpret_cast<const std::uint8_t*>("\xCE")), -365);
}

TEST_F(FsBuffer, ModeNeverStreamsAProgramInBlocksOfAtMostAHalf)
{
    // The base versions are called by name, because this class's own SetUp would stop the transmit
    // thread again.
    FsLinkFixture::TearDown();  // this one needs the transmit thread
    FsLinkFixture::SetUp();
    ASSERT_EQ(startLink(), 0);
    std::uint64_t before = kx_gio_sim_fsDecoded();
    FS_FPGA_setFlushModeNever();
    // 40000 bytes do not fit in one 16384-byte half, which holds 163 whole commands of 100 bytes,
    // so at least three blocks are needed.
    for (int i = 0; i < 400; i++)
        noOps(100);
    FS_FPGA_setFlushModeAlways();
    // The last, partly filled half goes out only with this flush; without it the total would fall
    // short of 40000.
    FS_FPGA_flush();
    std::uint64_t total = 0;
    for (const auto& r : trace.requests("E054")) {
        std::uint32_t n = std::stoul(r.field("length"));
        EXPECT_LE(n, 16384u);
        EXPECT_EQ(n % 100, 0u) << "a command split across halves";
        total += n;
    }
    EXPECT_EQ(total, 40000u);
    EXPECT_EQ(kx_gio_sim_fsDecoded() - before, 40000u);
    EXPECT_EQ(kx_gio_sim_fsViolations(), 0);
}

TEST_F(FsBuffer, OperationsBeforeTheStartAnswerRefused)
{
    FS_FPGA_testShutdown();
    EXPECT_EQ(FS_FPGA_flush(), -200);
    EXPECT_EQ(FS_FPGA_IF_flush(), -200);
    EXPECT_EQ(FS_FPGA_flip(), -200);
    EXPECT_EQ(FS_FPGA_setFlushModeNever(), -200);
    EXPECT_EQ(FS_FPGA_setFlushModeAlways(), -200);
    EXPECT_EQ(FS_FPGA_IF_awaitIdle(), -200);
    EXPECT_EQ(FS_KXCONT_selectChannel(1), -200);
    EXPECT_EQ(FS_KXCONT_getChannel(), 0u);
}

}  // namespace
