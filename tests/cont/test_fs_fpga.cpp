// The FS FPGA link against the simulated FPGA: command strings of each path,
// channels, the SPI bridge, register reads and their error rate, RAM writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cont/fs_fpga.h"
#include "cont/fs_fpga_front.h"
#include "cont/fs_fpga_spi.h"
#include "platform/kx_generic_io.h"
#include "support/fs_link_fixture.h"

namespace {

using Strings = std::vector<std::string>;

class FsLink : public kxtest::FsLinkFixture {
protected:
    void SetUp() override
    {
        FsLinkFixture::SetUp();
        ASSERT_EQ(startLink(), 0) << startOutput;
    }
    // Everything buffered so far reaches the model before the trace is read.
    Strings buffered()
    {
        FS_FPGA_flush();
        return trace.fsBytes("buf");
    }
    Strings immediate() { return trace.fsBytes("imm"); }
    // The ops of the link's requests, in order.
    Strings linkOps()
    {
        // Keeps only the four request codes of the link, so order checks are not disturbed by
        // other traffic in the trace.
        Strings out;
        for (const std::string& op : trace.ops())
            if (op == "E053" || op == "E054" || op == "E055" || op == "E058")
                out.push_back(op);
        return out;
    }
};

// Register 53 is accepted while channel 2 is current and refused with -200 while channel 0 is. The
// refused call queues nothing: six calls leave five strings. The tick bytes are given low byte
// first and leave high byte first, so 0x64 ends the delay command.
TEST_F(FsLink, BufferedRegisterCommandsStayInsideTheCurrentChannelsBlock)
{
    ASSERT_EQ(FS_KXCONT_selectChannel(2), 0);
    EXPECT_EQ(FS_KXCONT_setRegisterBits(link(), 0, 53, 0x00000001), 0);
    const std::uint8_t ticks[4] = {0x64, 0, 0, 0};
    EXPECT_EQ(FS_KXCONT_longCommand(link(), 0, FS_OP_DELAY, 0, 4, ticks), 0);
    ASSERT_EQ(FS_KXCONT_selectChannel(0), 0);
    std::string out = stdoutOf([&] { EXPECT_EQ(FS_KXCONT_setRegisterBits(link(), 0, 53, 0x00000001), -200); });
    EXPECT_EQ(out, "FS_FPGA_longCommand() error: register 53 can not be reached from within buffered stream\n");
    EXPECT_EQ(FS_KXCONT_longCommand(link(), 0, FS_OP_DELAY, 0, 4, ticks), 0);
    EXPECT_EQ(buffered(), (Strings{"D0050A", "D4023500000001", "D4040000000064", "D00508", "D4040000000064"}));
    EXPECT_EQ(kx_gio_sim_fsViolations(), 0);
}

TEST_F(FsLink, ChannelSelection)
{
    EXPECT_EQ(FS_KXCONT_selectChannel(0), 0);  // already current: nothing sent
    std::string out = stdoutOf([] { EXPECT_EQ(FS_KXCONT_selectChannel(4), -200); });
    EXPECT_EQ(out, "FS_FPGA_sendSelectChannel_notThreadSafe() error: channel 4 is out of bounds\n");
    EXPECT_EQ(buffered(), Strings{});

    // While channel 1 is locked, selecting 3 is refused and the current channel stays 1. The
    // buffered list at the end shows only the two selections that took effect, 09 for channel 1
    // and 0B for channel 3.
    EXPECT_EQ(FS_KXCONT_lockChannelForThread(1), 0);
    EXPECT_EQ(FS_KXCONT_selectChannel(3), -200);
    EXPECT_EQ(FS_KXCONT_getChannel(), 1u);
    EXPECT_EQ(FS_KXCONT_unlockChannelForThread(), 0);
    // A selection that failed does not hold the lock.
    stdoutOf([] { EXPECT_EQ(FS_KXCONT_lockChannelForThread(7), -200); });
    EXPECT_EQ(link()->channelLocked, 0);
    EXPECT_EQ(FS_KXCONT_selectChannel(3), 0);
    EXPECT_EQ(FS_KXCONT_getChannel(), 3u);
    EXPECT_EQ(buffered(), (Strings{"D00509", "D0050B"}));
}

// call is a plain function pointer, so its lambdas cannot capture anything and name fs_fpga_inst
// directly. An empty imm or buf is a check too: nothing may appear on that path.
struct CommandCase {
    const char* what;
    int (*call)();
    Strings imm;
    Strings buf;
};

const std::uint8_t kWord[4] = {0x04, 0x03, 0x02, 0x01};  // 0x01020304, little-endian
// Low byte first in memory; on the wire the order turns round, giving 1234 in "B11234" and
// "911234".
const std::uint8_t kTwo[2] = {0x34, 0x12};

TEST_F(FsLink, CommandStringsOfEachPath)
{
    // The flag passed to each call picks the path, 1 for immediate and 0 for buffered, and the
    // first byte shows it: F4 becomes D4 for register writes, AF becomes 8F for module commands,
    // and A1, B1 and A4 become 81, 91 and 84 on the SPI bridge. The immediate SPI write is also
    // framed by F00510 and F00511, which the buffered one does not have.
    const CommandCase cases[] = {
        {"immediate register write", [] { return FS_KXCONT_writeRegister(&fs_fpga_inst, 1, 7, 4, kWord); },
         {"F4000701020304"}, {}},
        {"buffered register write", [] { return FS_KXCONT_writeRegister(&fs_fpga_inst, 0, 16, 4, kWord); }, {},
         {"D4001001020304"}},
        {"immediate clear bits", [] { return FS_KXCONT_clearRegisterBits(&fs_fpga_inst, 1, 18, 0xFFFF); },
         {"F403120000FFFF"}, {}},
        {"raw string sent at once",
         [] {
             const std::uint8_t raw[3] = {0xF0, 0x05, 0x03};
             return FS_KXCONT_sendRaw(&fs_fpga_inst, 1, 3, raw);
         },
         {"F00503"}, {}},
        {"raw short command queued",
         [] {
             const std::uint8_t raw[1] = {0xCE};
             return FS_KXCONT_sendRaw(&fs_fpga_inst, 0, 1, raw);
         },
         {}, {"CE"}},
        {"module command, open SPI, at once", [] { return FS_KXCONT_longSpiModuleCommand_spiOpened(1, 0x12); },
         {"AF12"}, {}},
        {"module command, open SPI, queued", [] { return FS_KXCONT_longSpiModuleCommand_spiOpened(0, 0x12); }, {},
         {"8F12"}},
        {"module command, closed SPI, bus 2", [] { return FS_KXCONT_longSpiModuleCommand_spiClosed(1, 0x144CF6); },
         {"AEF6"}, {}},
        {"module command, closed SPI, bus 1, queued",
         [] { return FS_KXCONT_longSpiModuleCommand_spiClosed(0, 0x144a03); }, {}, {"8D03"}},
        {"buffered select and deselect",
         [] {
             FS_FPGA_SPI_selectChip(0, 0x144a03);
             return FS_FPGA_SPI_deselectChip(0);
         },
         {}, {"811603", "84"}},
        {"immediate select and deselect, inverted clock flag",
         [] {
             FS_FPGA_SPI_selectChip(1, 0x14CA03);
             return FS_FPGA_SPI_deselectChip(1);
         },
         {"A15603", "A4"}, {}},
        {"immediate SPI write", [] { return FS_FPGA_SPI_send(1, 0x144a03, 2, kTwo); },
         {"F00510", "A11603", "B11234", "A4", "F00511"}, {}},
        {"latch-enable flag and slow clock", [] { return FS_FPGA_SPI_send(0, 0x1E0A03, 2, kTwo); }, {},
         {"813E03", "911234", "84"}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.what);
        trace.clear();
        EXPECT_EQ(c.call(), 0);
        // buffered() flushes first, so whatever the call queued has reached the model before
        // either path is compared.
        EXPECT_EQ(buffered(), c.buf);
        EXPECT_EQ(immediate(), c.imm);
        EXPECT_EQ(trace.fsViolations(), Strings{});
    }
}

// The second request carries select, data, deselect and the closing F00511 in one piece. The third
// has length 0 and must come last.
TEST_F(FsLink, ImmediateSpiWriteEndsWithAnEmptyRequest)
{
    FS_FPGA_SPI_send(1, 0x144a03, 2, kTwo);
    auto req = trace.requests("E058");
    ASSERT_EQ(req.size(), 3u);
    EXPECT_EQ(req[1].field("bytes"), "A11603B11234A4F00511");
    EXPECT_EQ(req[2].field("length"), "0");
}

// A data command holds at most 16 bytes, and the low digit of its first byte is the count less
// one: 9F for 16, 93 for 4. The bytes leave from the end of the array, so the first command
// carries 0x13 down to 0x04 and the second 0x03 down to 0x00.
TEST_F(FsLink, TwentyByteBufferedWriteSplitsIntoSixteenAndFour)
{
    std::uint8_t bytes[20];
    for (int i = 0; i < 20; i++)
        bytes[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(FS_FPGA_SPI_send(0, 0x144a03, 20, bytes), 0);
    EXPECT_EQ(buffered(), (Strings{"811603", "9F131211100F0E0D0C0B0A090807060504", "9303020100", "84"}));
}

// Once the chip is held by an explicit select, neither the write nor the read adds a deselect. The
// single 84 at the end comes from the explicit call, so a caller that holds a chip has to release
// it.
TEST_F(FsLink, HeldSelectionIsNotSentAgainAndNotReleasedByTransfers)
{
    ASSERT_EQ(FS_FPGA_SPI_selectChip(0, 0x144a03), 0);
    EXPECT_EQ(FS_FPGA_SPI_selectChip(0, 0x144a03), 0);
    EXPECT_EQ(FS_FPGA_SPI_send(0, 0x144a03, 2, kTwo), 0);
    std::uint8_t dest[2] = {};
    EXPECT_EQ(FS_FPGA_longSpiRead(0, 0x144a03, 2, nullptr, dest), 0);
    EXPECT_EQ(FS_FPGA_SPI_deselectChip(0), 0);
    EXPECT_EQ(buffered(), (Strings{"811603", "811603", "911234", "811503", "910000", "84"}));
}

// Six bytes are read as 4 and 2, and the last digit of each receive request is that count. The
// first reply holds the highest bytes, so dest is filled from its end: 0x11223344 lands in dest[5]
// to dest[2], and 0x5566 in dest[1] and dest[0].
TEST_F(FsLink, SixByteBufferedReadTakesTwoRepliesEachAfterAFlush)
{
    trace.set("tc77", "seq:0x11223344,0x5566");
    std::uint8_t dest[6] = {};
    ASSERT_EQ(FS_FPGA_longSpiRead(0, 0x144CF6, 6, nullptr, dest), 0);
    EXPECT_EQ(buffered(), (Strings{"8215F6", "9300000000", "910000", "84"}));
    const std::uint8_t expected[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(std::vector<std::uint8_t>(dest, dest + 6), std::vector<std::uint8_t>(expected, expected + 6));
    auto reads = trace.requests("E058");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].field("bytes"), "F1010404");
    EXPECT_EQ(reads[1].field("bytes"), "F1010402");
    // Each read follows the end of a flush.
    Strings ops = linkOps();
    for (std::size_t i = 0; i < ops.size(); i++) {
        if (ops[i] == "E058") {
            // at() throws if a read were the first operation, where i - 1 wraps round; plain
            // indexing would read outside the vector.
            EXPECT_EQ(ops.at(i - 1), "E055") << i;
        }
    }
}

// The clock index is the part of the configuration above bit 17: 0x044a03 >> 18 is 1 and 0x1C4a03
// >> 18 is 7. In the select command it appears as (index << 2) + 1, so index 1 raised to 5 gives
// 15 and the slower 7 stays as 1D. The replies to buffered reads are fetched on the immediate
// path, hence the first two F1010402 entries.
TEST_F(FsLink, ReadsNeverRunFasterThanClockIndexFive)
{
    std::uint8_t dest[2] = {};
    FS_FPGA_longSpiRead(0, 0x044a03, 2, nullptr, dest);  // clock index 1
    FS_FPGA_longSpiRead(0, 0x1C4a03, 2, nullptr, dest);  // clock index 7
    FS_FPGA_longSpiRead(1, 0x044a03, 2, nullptr, dest);  // atomic read
    Strings buf = buffered();
    ASSERT_EQ(buf.size(), 6u);
    EXPECT_EQ(buf[0], "811503");
    EXPECT_EQ(buf[3], "811D03");
    EXPECT_EQ(immediate(), (Strings{"F1010402", "F1010402", "F00510", "A11503", "B10000", "A4", "A4", "F00511",
                                    "F1010402"}));
}

TEST_F(FsLink, RegisterReadErrorRate)
{
    struct Step {
        const char* knob;   // fs.rxfail for this read
        int rc;
        std::uint32_t errorRate;
        int linkUp;
        std::string line;   // first line of standard output
    };
    // The steps build on each other and cannot be reordered. Each failed read adds 1000 to the
    // rate until it stands at 5000; the next failure leaves the rate there and takes the link
    // down. After that even a read that would succeed returns -365.
    const Step steps[] = {
        {"0", 0, 0, 1, ""},
        {"1", -365, 1000, 1, "FS_FPGA_receiveRegisterData(): error rate 1000"},
        {"1", -365, 2000, 1, "FS_FPGA_receiveRegisterData(): error rate 2000"},
        {"1", -365, 3000, 1, "FS_FPGA_receiveRegisterData(): error rate 3000"},
        {"1", -365, 4000, 1, "FS_FPGA_receiveRegisterData(): error rate 4000"},
        {"1", -365, 5000, 1, "FS_FPGA_receiveRegisterData(): error rate 5000"},
        {"1", -365, 5000, 0, "FS_FPGA_receiveRegisterData(): too many errors, shut down FPGA"},
        {"0", -365, 5000, 0, "FS_KXCONT_readRegister() error: err -365, cond 0, regAddr 3, length 4"},
    };
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        trace.set("fs.rxfail", s.knob);
        // Filled with a value other than zero, so the check below proves that a failed read clears
        // the caller's buffer and does not merely leave it alone.
        std::uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        std::string text = stdoutOf([&] { EXPECT_EQ(FS_KXCONT_readRegister(link(), 0, 3, 4, out), s.rc); });
        EXPECT_EQ(text.substr(0, text.find('\n')), s.line);
        EXPECT_EQ(link()->errorRate, s.errorRate);
        EXPECT_EQ(link()->linkUp.load(), s.linkUp);
        if (s.rc != 0) {
            EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), std::vector<std::uint8_t>(4, 0));
        }
    }
    // Down: no receive was asked for.
    trace.clear();
    std::uint8_t out[4];
    stdoutOf([&] { EXPECT_EQ(FS_KXCONT_readRegister(link(), 0, 3, 4, out), -365); });
    EXPECT_EQ(linkOps(), Strings{});
    // Back up (as the test menu does): a good read lowers the rate by one.
    link()->linkUp.store(1);
    // Raising the link again does not reset the rate: it is still 5000, and one good read brings
    // it to 4999.
    EXPECT_EQ(FS_KXCONT_readRegister(link(), 0, 3, 4, out), 0);
    EXPECT_EQ(link()->errorRate, 4999u);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), (std::vector<std::uint8_t>{0x77, 0x49, 0x06, 0x00}));
}

// After the failed receive a second request, F1010500, fetches R5 to explain the failure. The top
// three bits of 0xA0000000 are 101, the 5 printed in the message. The text is searched and not
// compared whole because other lines may be printed as well.
TEST_F(FsLink, FailedConditionalReadReportsTheReceivedByteCount)
{
    trace.set("fs.r5", "0xA0000000");
    trace.set("fs.rxfail", "1");
    std::uint8_t out[2];
    std::string text = stdoutOf([&] { EXPECT_EQ(FS_KXCONT_readRegister(link(), 2, 4, 2, out), -365); });
    EXPECT_NE(text.find("FS_FPGA_readRegister_lockAlways() error: retval -365, cond 2, R5->SPR 5, regAddr 4\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(immediate(), (Strings{"F1010402", "F1010500"}));
}

// 40 bytes go out as 15, 15 and 10, and the low digit of each first byte is that count: FF, FF,
// FA. The F00705 in front opens the write for RAM 5.
TEST_F(FsLink, RamWriteInChunksOfFifteen)
{
    std::uint8_t data[40];
    for (int i = 0; i < 40; i++)
        data[i] = static_cast<std::uint8_t>(0x80 + i);
    EXPECT_EQ(FS_KXCONT_modifyRam(link(), 5, 0, 40, data), 0);
    EXPECT_EQ(immediate(), (Strings{"F00705", "FF0805808182838485868788898A8B8C8D8E",
                                    "FF08058F909192939495969798999A9B9C9D", "FA08059E9FA0A1A2A3A4A5A6A7"}));
    auto ram = kx_gio_sim_fsRam(5, 40);
    EXPECT_EQ(ram.front(), 0x80);
    EXPECT_EQ(ram.back(), 0xA7);
    trace.clear();
    // With option 3 no new F00705 is sent, so the bytes carry on after the earlier write, and they
    // leave in reverse order: 82, 81, 80.
    EXPECT_EQ(FS_KXCONT_modifyRam(link(), 5, 3, 3, data), 0);  // continue, reversed
    EXPECT_EQ(immediate(), Strings{"F30805828180"});
}

// A running loop, a throttle flag and buffered mode each block the bridge's buffered path with
// -200. The test sets them directly on channel 0, the current one, one at a time, and clears each
// to show that the path works again. The immediate path does not depend on them.
TEST_F(FsLink, BufferedBridgeRefusedWhileALoopRunsOrTheStreamIsThrottled)
{
    fsBase.ch[0].loopActive.store(1);
    std::uint8_t dest[2];
    EXPECT_EQ(FS_FPGA_SPI_send(0, 0x144a03, 2, kTwo), -200);
    EXPECT_EQ(FS_FPGA_longSpiRead(0, 0x144a03, 2, nullptr, dest), -200);
    EXPECT_EQ(FS_FPGA_SPI_selectChip(0, 0x144a03), -200);
    EXPECT_EQ(FS_FPGA_SPI_deselectChip(0), -200);
    EXPECT_EQ(FS_KXCONT_longSpiModuleCommand_spiOpened(0, 1), -200);
    EXPECT_EQ(FS_FPGA_IF_isBufThrottled(), 1);
    EXPECT_EQ(FS_FPGA_IF_awaitIdle(), -200);
    EXPECT_EQ(FS_FPGA_SPI_send(1, 0x144a03, 2, kTwo), 0);  // the immediate path still runs
    // What ending the loop does to the channel's state.
    fsBase.ch[0].loopActive.store(0);
    EXPECT_EQ(FS_FPGA_SPI_send(0, 0x144a03, 2, kTwo), 0);
    fsBase.ch[0].throttleFlags.store(2);
    EXPECT_EQ(FS_FPGA_longSpiRead(0, 0x144a03, 2, nullptr, dest), -200);
    fsBase.ch[0].throttleFlags.store(0);
    fsBase.ch[0].bufferedMode.store(1);
    EXPECT_EQ(FS_FPGA_longSpiRead(0, 0x144a03, 2, nullptr, dest), -200);
    fsBase.ch[0].bufferedMode.store(0);
    EXPECT_EQ(FS_FPGA_longSpiRead(0, 0x144a03, 2, nullptr, dest), 0);
    EXPECT_EQ(FS_FPGA_IF_awaitIdle(), 0);
}

// The wait gives 0 only after the one-byte reply has been received. Because the read is buffered,
// it takes its place behind commands queued earlier.
TEST_F(FsLink, OperationCompleteWaitIsABufferedOneByteReadOfSlave255)
{
    EXPECT_EQ(FS_FPGA_IF_awaitIdle(), 0);
    EXPECT_EQ(buffered(), (Strings{"8215FF", "9000", "84"}));
    EXPECT_EQ(immediate(), Strings{"F1010401"});
}

// 0x144800 | 268 is 0x14490C. The refusal comes before the chip is selected, so nothing is left in
// the stream.
TEST_F(FsLink, PseudoCommandsAreRefusedByTheBridge)
{
    const std::uint8_t one = 1;
    EXPECT_EQ(FS_FPGA_SPI_send(0, 0x144800 | 268, 1, &one), -200);
    EXPECT_EQ(buffered(), Strings{});
}

// With the link down, calls on either path return -365 and make no request at all. A single failed
// request with the link up gives the same code, but the next write succeeds, so one such failure
// does not take the link down.
TEST_F(FsLink, DownLinkRefusesBothPathsWithTheLinkDownCode)
{
    link()->linkUp.store(0);
    EXPECT_EQ(FS_KXCONT_writeRegister(link(), 1, 7, 4, kWord), -365);
    EXPECT_EQ(FS_KXCONT_writeRegister(link(), 0, 16, 4, kWord), -365);
    EXPECT_EQ(FS_FPGA_SPI_send(0, 0x144a03, 2, kTwo), -365);
    EXPECT_EQ(linkOps(), Strings{});
    link()->linkUp.store(1);
    trace.set("fail.E058", "1");
    EXPECT_EQ(FS_KXCONT_writeRegister(link(), 1, 7, 4, kWord), -365);
    EXPECT_EQ(FS_KXCONT_writeRegister(link(), 1, 7, 4, kWord), 0);
}

// Refused as a whole, with the code DOUBLE_BUFFER_openWrite_blocking gives for a reservation above
// its capacity. Not even the select is queued, so no chip stays selected, and the small write
// after it goes through.
TEST_F(FsLink, BufferedWriteLargerThanAHalfIsRefusedAtOnce)
{
    std::vector<std::uint8_t> bytes(16000, 0x55);
    EXPECT_EQ(FS_FPGA_SPI_send(0, 0x144a03, 16000, bytes.data()), -223);
    EXPECT_EQ(buffered(), Strings{});
    EXPECT_EQ(FS_FPGA_SPI_send(0, 0x144a03, 2, kTwo), 0);  // the path is not left blocked
    EXPECT_EQ(buffered(), (Strings{"811603", "911234", "84"}));
}

// Each change clears the field first and then sets the new value, so no old bit survives: for bus
// configuration 1 the mask 0C is cleared and 04 is set. Configuration 3 is not kept; the stored
// value becomes 0 and zeros are sent.
TEST_F(FsLink, ClockSourceBusConfigurationAndXadc)
{
    std::string out = stdoutOf([&] { FS_FPGA_setClkExt(link()); });
    EXPECT_EQ(out, "FS_FPGA_setClkExt(): enable external clock driver, switch to external clock\n");
    EXPECT_EQ(FS_FPGA_isClkExt(link()), 1);
    EXPECT_EQ(trace.words(254), (Strings{"08"}));
    EXPECT_EQ(immediate(), (Strings{"F4030500040000", "F4020500040000"}));
    trace.clear();
    stdoutOf([&] { FS_FPGA_setClkInt(link()); });
    EXPECT_EQ(FS_FPGA_isClkInt(link()), 1);
    EXPECT_EQ(immediate(), (Strings{"F4030500040000", "F4020500000000"}));
    EXPECT_EQ(trace.words(254), (Strings{"00"}));
    trace.clear();
    FS_FPGA_setBusConfiguration(link(), 1);
    FS_FPGA_setBusConfiguration(link(), 3);
    EXPECT_EQ(fsBase.busConfiguration.load(), 0u);
    EXPECT_EQ(immediate(), (Strings{"F403050000000C", "F4020500000004", "F403050000000C", "F4020500000000"}));
    float temperature = 0;
    int adc = 0;
    EXPECT_EQ(FS_FPGA_getXadc(link(), &temperature, &adc), 0);
    EXPECT_EQ(adc, 100);
    EXPECT_NEAR(temperature, 24.98f, 0.01f);
}

}  // namespace
