// The simulated FS FPGA, driven through the module's requests directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "hw/kxspi_internal.h"
#include "platform/kx_generic_io.h"
#include "platform/kx_gio_sim_w25q.h"
#include "support/bus_fixture.h"
#include "support/kx_test_root.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The helpers go straight to the module on the descriptor in kxkono, which openBus must have set
// up. Request numbers pass through kx_gio_request, so 0x58 appears in the trace as E058. A
// command's first byte carries its kind and length, the second of a long command the operation (0
// write, 1 read, 2 set bits, 3 clear bits), the third the register.
class FsModel : public kxtest::BusFixture {
protected:
    void SetUp() override { openBus(kxtest::FS_UNIT); }

    // Sends a string that is carried out at once, unlike buf, whose bytes belong to the stream.
    // The result tells whether the request was accepted; a breach of the protocol inside the
    // string still returns 0.
    static int imm(const Bytes& b, std::uint8_t expectReply = 0)
    {
        kx_gio_fsImmediate r{b.data(), static_cast<std::uint32_t>(b.size()), expectReply};
        return kx_gio_ioctlPtr(kxkono.load(), kx_gio_request(0x58), &r);
    }
    static int buf(const Bytes& b)
    {
        kx_gio_fsBlock r{b.data(), static_cast<std::uint32_t>(b.size())};
        return kx_gio_ioctlPtr(kxkono.load(), kx_gio_request(0x54), &r);
    }
    // The reply as hex, or "rc=<n>" when the receive failed.
    static std::string receive()
    {
        // A reply has eight bytes and is printed in memory order, lowest byte first, so the value
        // 0x064977 reads 7749060000000000.
        std::uint8_t reply[8] = {};
        int rc = kx_gio_ioctlPtr(kxkono.load(), kx_gio_request(0x53), reply);
        if (rc != 0)
            return "rc=" + std::to_string(rc);
        static constexpr char d[] = "0123456789ABCDEF";
        std::string s;
        for (std::uint8_t b : reply) {
            s.push_back(d[b >> 4]);
            s.push_back(d[b & 15]);
        }
        return s;
    }
    // A register read takes two steps: the command queues a reply, then receive fetches it. For
    // register 4, cond is the number of bytes that must have been shifted in before it answers.
    static std::string read(std::uint8_t reg, std::uint8_t cond = 0)
    {
        imm({0xF1, 0x01, reg, cond}, 1);
        return receive();
    }
    // Writes the control register through slave 254. Bit 0x02 holds the FPGA, and setting and
    // clearing bit 0x01 makes it load its configuration again.
    static void control(std::uint8_t v)
    {
        kx_gio_transfer t{254, 1, 0, 0, &v};
        kx_gio_ioctlPtr(kxkono.load(), kx_gio_request(0x0A), &t);
    }
};

// What receive returns when no reply is pending.
const std::string NO_REPLY = "rc=" + std::to_string(-EAGAIN);

// An empty violations list marks a string that must be accepted without complaint.
struct ViolationCase {
    const char* what;
    bool immediate;
    Bytes bytes;
    std::vector<std::string> violations;
};

TEST_F(FsModel, ProtocolViolationsAreTracedAndCounted)
{
    // The rows about the immediate bit turn on bit 0x20 of the first byte: D4 is the buffered form
    // and F4 the immediate form of the same command. The low digit of a long command gives the
    // number of data bytes, so D4 needs seven bytes in all and is cut short after four.
    const ViolationCase cases[] = {
        {"unknown first byte", false, {0x00}, {"unknown command"}},
        {"undefined short command", false, {0xC1}, {"unknown command"}},
        {"long command cut short", false, {0xD4, 0x00, 0x10, 0x01}, {"truncated command"}},
        {"data command cut short", false, {0x91, 0x00}, {"truncated command"}},
        {"immediate bit in a block", false, {0xF4, 0x00, 0x10, 1, 2, 3, 4},
         {"immediate bit does not match the request"}},
        {"buffered command sent at once", true, {0xD4, 0x00, 0x05, 1, 2, 3, 4},
         {"immediate bit does not match the request"}},
        {"buffered select sent at once", true, {0x82, 0x16, 0xF6}, {"immediate bit does not match the request"}},
        {"register read in a block", false, {0xD1, 0x01, 0x10, 0x00}, {"register read in a block"}},
        {"short command sent at once", true, {0xC7}, {"short command in an immediate string"}},
        {"global register from the stream", false, {0xD4, 0x02, 0x05, 0, 0, 0, 1},
         {"register outside the stream channel's block"}},
        {"other channel's register", false, {0xD4, 0x03, 0x35, 0, 0, 0, 1},
         {"register outside the stream channel's block"}},
        {"write of three bytes", true, {0xF3, 0x00, 0x05, 1, 2, 3}, {"unknown operation or length"}},
        {"operation 6", false, {0xD0, 0x06, 0x00}, {"unknown operation or length"}},
        {"channel 2 then its register", false, {0xD0, 0x05, 0x0A, 0xD4, 0x02, 0x35, 0, 0, 0, 1}, {}},
        {"delay on any channel", false, {0xD4, 0x04, 0x00, 0, 0, 0, 10}, {}},
        {"immediate write of a global register", true, {0xF4, 0x00, 0x07, 0, 0, 0, 1}, {}},
    };
    for (const ViolationCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The violation counter and the selected stream channel outlive a request, so each row
        // starts from a reset.
        kx_gio_sim_reset();
        trace.clear();
        // A violation does not make the request fail; it shows in the trace and in the counter,
        // and both are checked.
        EXPECT_EQ(c.immediate ? imm(c.bytes) : buf(c.bytes), 0);
        EXPECT_EQ(trace.fsViolations(), c.violations);
        EXPECT_EQ(kx_gio_sim_fsViolations(), static_cast<int>(c.violations.size()));
    }
}

TEST_F(FsModel, DecodesEveryCommandOfABlockInOrder)
{
    // The commands follow one another without separators, so a wrong length for one of them would
    // shift all that come after. Together they are the 31 bytes checked below.
    ASSERT_EQ(buf({0xD0, 0x05, 0x08, 0xC7, 0x82, 0x16, 0xF6, 0x91, 0x00, 0x00, 0x84, 0xD4, 0x04, 0x00, 0, 0, 0, 20,
                   0xD0, 0x09, 0x80, 0xD0, 0x0A, 0x01, 0xD0, 0x0B, 0x03, 0x8F, 0x10, 0x8E, 0x03}),
              0);
    std::vector<std::string> cmds;
    for (const kxtest::FsCommand& c : trace.fsCommands())
        cmds.push_back(c.cmd + ":" + c.bytes);
    EXPECT_EQ(cmds, (std::vector<std::string>{"stream:D00508", "short:C7", "select:8216F6", "data:910000",
                                              "deselect:84", "delay:D4040000000014", "outputInvalid:D00980",
                                              "sysref:D00A01", "modulatorUpdate:D00B03", "moduleOpen:8F10",
                                              "moduleClosed:8E03"}));
    // The delay entry counts 20 steps of 5 ns.
    EXPECT_EQ(kx_gio_sim_fsStreamNs(), 100u);
    EXPECT_EQ(kx_gio_sim_fsViolations(), 0);
    auto req = trace.requests("E054");
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].field("length"), "31");
    EXPECT_EQ(kx_gio_sim_fsLatches(), 1u);  // the 0xC7
    // The count goes on from 1 to 4, so three of these six short commands act as latches.
    buf({0xC3, 0xC8, 0xC9, 0xCA, 0xCB, 0xCE});
    EXPECT_EQ(kx_gio_sim_fsLatches(), 4u);
}

TEST_F(FsModel, RegistersAnswerEightLittleEndianBytes)
{
    // The command carries the value with its highest byte first, while the reply has the lowest
    // first, so the bytes come back reversed.
    imm({0xF8, 0x00, 0x14, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
    EXPECT_EQ(read(0x14), "0807060504030201");
    // Write, set, clear on register 0x20: 0x00000F00, with 0x80000001 set, is 0x80000F01; clearing
    // 0x00000300 leaves 0x80000C01, which reads 010C0080.
    imm({0xF4, 0x00, 0x20, 0x00, 0x00, 0x0F, 0x00});
    imm({0xF4, 0x02, 0x20, 0x80, 0x00, 0x00, 0x01});
    imm({0xF4, 0x03, 0x20, 0x00, 0x00, 0x03, 0x00});
    EXPECT_EQ(read(0x20), "010C008000000000");
    auto reads = trace.requests("E058");
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.back().field("expectReply"), "1");
    EXPECT_EQ(reads.back().field("bytes"), "F1012000");
}

TEST_F(FsModel, InputRegistersAndTheirKnobs)
{
    // Written bits of register 5 show beside its inputs (bits 19-22 and 29-31).
    imm({0xF4, 0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF});
    // The inputs hide what was written in their bits. The reply is 0x1FDFFFFF: bits 29-31 and 21
    // are 0 although ones were written there.
    EXPECT_EQ(read(5), "FFFFDF1F00000000");
    // Replaces all the input bits of the register at once: 29-31 become 1 and 19-22 become 0,
    // which gives 0xFF87FFFF.
    trace.set("fs.r5", "0xE0000000");
    EXPECT_EQ(read(5), "FFFF87FF00000000");
    EXPECT_EQ(read(3), "7749060000000000");
    trace.set("fs.r3", "0x00112233");
    EXPECT_EQ(read(3), "3322110000000000");
    trace.set("fs.r1", "0x0A");
    trace.set("fs.r12", "0x0B");
    EXPECT_EQ(read(1), "0A00000000000000");
    EXPECT_EQ(read(12), "0B00000000000000");
    // A list gives one value per read, and the last one repeats.
    trace.set("fs.r13", "1,2");
    EXPECT_EQ(read(13), "0100000000000000");
    EXPECT_EQ(read(13), "0200000000000000");
    EXPECT_EQ(read(13), "0200000000000000");
    // Input registers ignore writes.
    imm({0xF4, 0x00, 0x03, 0, 0, 0, 0});
    EXPECT_EQ(read(3), "3322110000000000");
}

TEST_F(FsModel, ControlFileSetsTheInputs)
{
    kxtest::writeFile("/sim/kx_generic_io.conf", "fs.r3=0x456\nfs.r5=0x00080000\n");
    EXPECT_EQ(read(3), "5604000000000000");
    // Nothing was written to register 5 in this test, so bit 19 from the file stands alone.
    EXPECT_EQ(read(5), "0000080000000000");
    // The file would outlast the test and set the same inputs for later ones. The checks above do
    // not end the test when they fail, so this line is still reached.
    std::remove(kxtest::hostPath("/sim/kx_generic_io.conf").c_str());
}

TEST_F(FsModel, RegisterFourAnswersOnlyOnceEnoughBytesCameIn)
{
    trace.set("tc77", "0x1234");
    buf({0x82, 0x15, 0xF6});          // TC77, bus 2
    buf({0x91, 0x00, 0x00});          // two bytes shifted in
    // A refused read does not use up the count, so the next one, asking for two bytes, still
    // succeeds.
    EXPECT_EQ(read(4, 3), NO_REPLY);  // three asked, two came
    EXPECT_EQ(read(4, 2), "3412000000000000");
    // The read that succeeded set the count back to zero, so not even one byte is available now.
    EXPECT_EQ(read(4, 1), NO_REPLY);  // counted again from the read
    // The maintenance menu's short slave number reaches the same chip.
    buf({0x82, 0x15, 0x06, 0x91, 0x00, 0x00});
    // The count restarts at a read, but the shifted value does not: the two new bytes push the
    // earlier two up, and four bytes show.
    EXPECT_EQ(read(4, 2), "3412341200000000");
    auto data = trace.fsCommands();
    ASSERT_GE(data.size(), 2u);
    // Index 0 is the select and index 1 the first data command, whose field shows the bytes that
    // came from the chip.
    EXPECT_EQ(data[1].fields.at("in"), "1234");
}

TEST_F(FsModel, BridgeReachesTheBoardsChipModels)
{
    struct Case {
        const char* what;
        Bytes select;
        const char* knob;
        const char* value;
        std::string reply;
    };
    // The select's first byte names the bus, 0x80 for bus 0 up to 0x82 for bus 2. Both modelled
    // chips shift their value left by one, so 0x1000 becomes 0x2000 and reads 0020.
    const Case cases[] = {
        {"ADC on the output board, bus 0 slave 68", {0x80, 0x15, 68}, "ad7940", "0x1000", "0020000000000000"},
        {"read-back register on the synthesizer, bus 1 slave 6", {0x81, 0x15, 6}, "sro", "0x0100", "0002000000000000"},
        {"unmodelled slave shifts in zeros", {0x82, 0x15, 0x20}, "tc77", "0x1234", "0000000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a reset the bytes of the previous row would still stand in the upper half of the
        // reply.
        kx_gio_sim_reset();
        trace.set(c.knob, c.value);
        Bytes b = c.select;
        b.insert(b.end(), {0x91, 0x00, 0x00});
        buf(b);
        EXPECT_EQ(read(4, 2), c.reply);
    }
}

TEST_F(FsModel, PendingReplyIsDroppedByTheReceiverRestartAndNoReceiveBlocks)
{
    EXPECT_EQ(receive(), NO_REPLY);
    imm({0xF1, 0x01, 0x03, 0x00}, 1);
    // The command above queued a reply that was not fetched. This request throws it away and
    // reports how many it dropped, so the receive below finds nothing.
    ASSERT_EQ(kx_gio_ioctl(kxkono.load(), kx_gio_request(0x52), 0), 0);
    EXPECT_EQ(trace.requests("E052").at(0).field("dropped"), "1");
    EXPECT_EQ(receive(), NO_REPLY);
    trace.clear();
    // An empty string is accepted and yields no commands.
    EXPECT_EQ(imm({}), 0);
    EXPECT_TRUE(trace.fsCommands().empty());
    EXPECT_EQ(kx_gio_ioctl(kxkono.load(), kx_gio_request(0x50), 0), 0);
    EXPECT_EQ(kx_gio_ioctl(kxkono.load(), kx_gio_request(0x55), 0), 0);
}

TEST_F(FsModel, RamTakesAnAddressAndAdvances)
{
    imm({0xF0, 0x07, 250});
    // Fifteen data bytes, the most the low digit can state. They go to the address set above, 250
    // to 264.
    Bytes data{0xF0 | 15, 0x08, 250};
    for (std::uint8_t i = 0; i < 15; i++)
        data.push_back(static_cast<std::uint8_t>(0xA0 + i));
    imm(data);
    // The third byte is 250 again, yet the data continues at 265: the address comes from operation
    // 7 and then advances by itself. After 17 bytes it is 267, past what one byte can hold.
    imm({0xF2, 0x08, 250, 0x11, 0x22});
    auto ram = kx_gio_sim_fsRam(250, 17);
    EXPECT_EQ(ram.front(), 0xA0);
    EXPECT_EQ(ram[14], 0xAE);
    EXPECT_EQ(ram[15], 0x11);
    EXPECT_EQ(ram[16], 0x22);
    EXPECT_EQ(trace.fsCommands().back().fields.at("next"), "267");
}

TEST_F(FsModel, ControlRegisterHoldsAndReconfigures)
{
    // Without content in the flash the FPGA would stay silent after the pulse, and the last read
    // could not answer.
    kx_gio_sim_w25qPreload(0, {0x5A});  // a configuration to load
    imm({0xF4, 0x00, 0x14, 0, 0, 0, 9});
    control(0x02);
    EXPECT_EQ(read(0x14), NO_REPLY);
    control(0x00);
    // Holding stops the replies but keeps the registers, and it does not count as a
    // reconfiguration.
    EXPECT_EQ(read(0x14), "0900000000000000");
    EXPECT_EQ(kx_gio_sim_fsReconfigurations(), 0);
    control(0x01);
    control(0x00);
    EXPECT_EQ(kx_gio_sim_fsReconfigurations(), 1);
    // Loading the configuration again clears the register that held 9.
    EXPECT_EQ(read(0x14), "0000000000000000");
}

TEST_F(FsModel, LoopBodyIsKeptAndPlayedOnlyOnRequest)
{
    buf({0xD0, 0x05, 0x09,                          // channel 1
         0xD0, 0x05, 0x00,                          // label
         0xD4, 0x00, 0x20, 0, 0, 0, 7,              // register 32
         0xD4, 0x04, 0x00, 0, 0, 0, 100,            // 500 ns
         0xD0, 0x05, 0x01});                        // jump
    // The body is the two commands between label and jump. Channel 0 was given no loop and answers
    // -1.
    EXPECT_EQ(kx_gio_sim_fsLoopLength(1), 2);
    EXPECT_EQ(kx_gio_sim_fsLoopLength(0), -1);
    EXPECT_EQ(kx_gio_sim_fsStreamNs(), 500u);
    trace.clear();
    EXPECT_EQ(kx_gio_sim_fsPlayLoop(1, 3), 0);
    // Loading the loop counted its body once, 500 ns. Three more passes add 1500 ns and trace two
    // commands each, six in all.
    EXPECT_EQ(kx_gio_sim_fsStreamNs(), 2000u);
    EXPECT_EQ(trace.fsBytes("buf").size(), 6u);
    EXPECT_EQ(kx_gio_sim_fsViolations(), 0);
    EXPECT_EQ(kx_gio_sim_fsPlayLoop(2, 1), -1);
}

TEST_F(FsModel, FaultKnobs)
{
    // A number makes that many receives fail, after which replies come again; "all" fails them
    // until the setting changes.
    trace.set("fs.rxfail", "2");
    EXPECT_EQ(read(3), "rc=" + std::to_string(-EIO));
    EXPECT_EQ(read(3), "rc=" + std::to_string(-EIO));
    EXPECT_EQ(read(3), "7749060000000000");
    trace.set("fs.rxfail", "all");
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(read(3), "rc=" + std::to_string(-EIO));
    trace.set("fs.rxfail", "0");
    // A reply still pending here would answer the next read, which has to find none.
    kx_gio_ioctl(kxkono.load(), kx_gio_request(0x52), 0);  // the last read's reply
    trace.set("fs.noreply", "1");
    EXPECT_EQ(read(3), NO_REPLY);
    trace.set("fs.noreply", "0");
    trace.set("fs.txresult", "-4");
    trace.clear();
    // The forced result is returned as it stands, and the commands of the block are not decoded.
    EXPECT_EQ(buf({0xC7}), -4);
    EXPECT_TRUE(trace.fsCommands().empty());
    trace.set("fs.txresult", "0");
    // Unlike fs.txresult, this one counts down: a single request fails with -EIO and the next one
    // goes through.
    trace.set("fail.E054", "1");
    EXPECT_EQ(buf({0xC7}), -EIO);
    EXPECT_EQ(buf({0xC7}), 0);
}

}  // namespace

// The flash is not preloaded here, so the pulse finds no configuration, and the trace line says
// configured=0 while reads stay unanswered.
TEST_F(FsModel, AReconfigurationFromAnErasedFlashLeavesTheFpgaUnresponsive)
{
    control(0x01);
    control(0x00);
    EXPECT_EQ(read(0x14), NO_REPLY);
    auto pulses = trace.lines();
    EXPECT_NE(std::find_if(pulses.begin(), pulses.end(),
                           [](const std::string& l) { return l.find("fs reconfiguration count=1 configured=0") != std::string::npos; }),
              pulses.end());
    // Programmed again, the next pulse brings it back.
    kx_gio_sim_w25qPreload(0, {0x5A, 0x99});
    control(0x01);
    control(0x00);
    // The register reads zero after the new load, so the FPGA answers again.
    EXPECT_EQ(read(0x14), "0000000000000000");
}
