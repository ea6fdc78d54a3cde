// The FS FPGA register writers against the simulated FPGA: each writer's
// commands as they reach the model, on their path, and the stop at the first
// failing step.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cont/fs_fpga.h"
#include "cont/fs_fpga_front.h"
#include "cont/fs_fpga_if.h"
#include "cont/fs_fpga_spi.h"
#include "platform/kx_generic_io.h"
#include "scpi/status_registers.h"
#include "support/fs_link_fixture.h"
#include "support/kx_test_root.h"

namespace {

using Strings = std::vector<std::string>;

// Starts the link for each test and ends with a check that the simulated FPGA counted no protocol
// violations. That check runs before the base class takes the link down.
class FsIf : public kxtest::FsLinkFixture {
protected:
    void SetUp() override
    {
        FsLinkFixture::SetUp();
        ASSERT_EQ(startLink(), 0) << startOutput;
    }
    void TearDown() override
    {
        EXPECT_EQ(kx_gio_sim_fsViolations(), 0);
        FsLinkFixture::TearDown();
    }
    Strings buffered()
    {
        FS_FPGA_flush();
        return trace.fsBytes("buf");
    }
    Strings immediate() { return trace.fsBytes("imm"); }
    // A failed ASSERT leaves only this helper, not the calling test, which goes on with the old
    // channel.
    static void select(std::uint32_t c) { ASSERT_EQ(FS_FPGA_selectChannel(c), 0); }
};

// One writer call with the bytes expected on the immediate and the buffered path. An empty list is
// a check as well: nothing may take that path. Times become ticks of 5 ns, so 1 us is 200 = 0xC8
// and a 3 us delay is 600 = 0x258.
struct WriterCase {
    const char* what;
    // Selected before the call. Per-channel registers move by 0x10 for each channel: the sweep
    // timer is register 0x10 on channel 0 and 0x20 on channel 1.
    std::uint32_t channel;
    int (*call)();
    // In sending order, since fields are usually cleared (03) before they are set (02). Values too
    // large for a field saturate in several writers: a sweep count of 70000 is sent as 0xFFFF, and
    // the upper ADC limit 0x4000 >> 8 = 0x40 becomes 0x3F in its six bits.
    Strings imm;
    Strings buf;  // after the channel selection, if any
};

// Expected bytes: long commands 0xD0 (+0x20 immediate) + data length, then
// operation, register, data most significant byte first.
const WriterCase kWriters[] = {
    {"sweep timer buffered, channel 1", 1, [] { return FS_FPGA_IF_setSweepTimer(1e-6, 2e-6); }, {},
     {"D8002000000190000000C8"}},
    {"sweep timer immediate", 0, [] { return FS_FPGA_IF_setSweepTimer_async(1e-6, 2e-6); },
     {"F8001000000190000000C8"}, {}},
    {"output valid 5 us", 0, [] { return FS_FPGA_IF_markOutputValid(5e-6); }, {}, {"D0093E"}},
    {"output valid 20 us", 0, [] { return FS_FPGA_IF_markOutputValid(2e-5); }, {}, {"D0097D"}},
    {"output valid 0", 0, [] { return FS_FPGA_IF_markOutputValid(0.0); }, {}, {"D00900"}},
    {"output invalid", 0, [] { return FS_FPGA_IF_markOutputInvalid(); }, {}, {"D00980"}},
    {"delay 3 us", 0, [] { return FS_FPGA_IF_delayUs(3); }, {}, {"D4040000000258"}},
    {"delay 500 ms", 0, [] { return FS_FPGA_IF_delayUs(500000); }, {}, {"D4040005F5E100"}},
    {"delay ticks", 0, [] { return FS_FPGA_IF_delayTicks(0x01020304); }, {}, {"D4040001020304"}},
    {"ADC limits", 0, [] { return FS_FPGA_IF_setAdcLimits(0x4000, 0x0200); },
     {"F40306000FFF00", "F40206000FC200"}, {}},
    {"ADC limits, lower above its field", 0, [] { return FS_FPGA_IF_setAdcLimits(0, 0xFFFF); },
     {"F40306000FFF00", "F4020600003F00"}, {}},
    {"source stream buffered, channel 2", 2, [] { return FS_FPGA_IF_BUF_selectSourceStream(1); }, {},
     {"D4023500000001"}},
    {"source stream immediate", 0, [] { return FS_FPGA_IF_IMM_selectSourceStream(0); }, {"F4033500000001"}, {}},
    {"sweep count", 0, [] { return FS_FPGA_IF_setSweepCount(5); }, {"F403120000FFFF", "F40212000000" "05"}, {}},
    {"sweep count above the field", 0, [] { return FS_FPGA_IF_setSweepCount(70000); },
     {"F403120000FFFF", "F402120000FFFF"}, {}},
    {"last point", 3, [] { return FS_FPGA_IF_markSweepLastPoint(); }, {}, {"D4024200800000"}},
    {"waiting RF and early transient", 0, [] { return FS_FPGA_IF_setSweepWaiting_rfState_earlyTransient(1, 0); },
     {"F4021280000000", "F4031210000000"}, {}},
    {"blank invalid all", 0, [] { return FS_FPGA_IF_setSweepBlankInvalidAll_async(); },
     {"F403120C000000", "F4021208000000"}, {}},
    {"FCP address range", 1, [] { return FS_FPGA_IF_IMM_setFcpAddressRange(0x12345678); },
     {"F40328FFFFFF00", "F4022812345600"}, {}},
    {"modulation source FCP amplitude buffered", 0, [] { return FS_FPGA_IF_setUnimodSourceFcpAmpl(0); }, {},
     {"D4031800000030", "D4021800000020"}},
    {"AM word", 0, [] { return FS_FPGA_IF_setModX_am(1, 2, 3, 4); }, {}, {"D800190004000300020021"}},
    {"FCP words", 0, [] { return FS_FPGA_IF_setModX_fcp(5, 0x0000123456789ABCull, 7, 0xAB, 3); }, {},
     {"D8001956789ABCAB00001D", "D8001B0000000000071234"}},
    {"phase-memory restart", 0, [] { return FS_FPGA_IF_restartPhaseMemory(); },
     {"F4020500010000", "F4030500010000"}, {}},
    {"FCP diagnostic data", 0, [] { return FS_FPGA_IF_IMM_setDiagFcpData(0x5); },
     {"F4030F0003FFFF", "F4020F00020005"}, {}},
    {"function output from the trigger", 0, [] { return FS_FPGA_IF_funcout_setSourceTrigger(); },
     {"F403050000C000", "F402050000C000"}, {}},
    {"continuous buffer on, channel 1", 1, [] { return FS_FPGA_IF_IMM_setCbufState(1); }, {"F4020602000000"}, {}},
    {"I/O update", 0, [] { return FS_FPGA_IF_ioupdate(); }, {}, {"C7"}},
    {"set I/O update", 0, [] { return FS_FPGA_IF_setIoupdate(); }, {}, {"C3"}},
    {"await point", 0, [] { return FS_FPGA_IF_awaitSweepPointProg(); }, {}, {"CB"}},
    {"await SPI idle 1", 0, [] { return FS_FPGA_IF_awaitSpiIdle(1); }, {}, {"C5"}},
    {"modulator update", 0, [] { return FS_FPGA_IF_unimod_update(1); }, {}, {"D00B01"}},
    {"SYSREF", 0, [] { return FS_FPGA_IF_armSysref(); }, {}, {"D00A01"}},
    {"next block", 0, [] { return FS_FPGA_IF_nextBlock(); }, {}, {"D00504"}},
    // trigger and pulse registers
    {"trigger delay 1 us", 0, [] { return FS_FPGA_IF_trigger_setDelay(1e-6); }, {"F40008000000C8"}, {}},
    {"trigger output off", 0, [] { return FS_FPGA_IF_trigger_setOutputSource(0); }, {"F4020700200000"}, {}},
    {"trigger output source 3", 0, [] { return FS_FPGA_IF_trigger_setOutputSource(3); },
     {"F403070000E000", "F4020700004000", "F4030700200000"}, {}},
    {"trigger initiate", 0, [] { return FS_FPGA_IF_trigger_initiate(); },
     {"F4020702000000", "F4020702000000", "F4020702000000"}, {}},
    {"trigger source bus or key", 0, [] { return FS_FPGA_IF_trigger_setSourceBusKey(); },
     {"F40307E0000000", "F4020740000000"}, {}},
    {"trigger type gate", 0, [] { return FS_FPGA_IF_trigger_setTypeGate(); },
     {"F40307000C0000", "F4020700080000"}, {}},
    {"software trigger", 0, [] { return FS_FPGA_IF_trigger_trigger(); }, {"F4020700100000"}, {}},
    {"pulse times 1.003 us each", 0, [] { return FS_FPGA_IF_pulm_setTimes(1.003e-6, 1.003e-6); },
     {"F80013000000C8000000C9", "F4021540000000"}, {}},
    {"pulse count, channel 1", 1, [] { return FS_FPGA_IF_pulm_setCount(3); }, {}, {"D4022501000000"}},
    {"pulse count 0", 0, [] { return FS_FPGA_IF_pulm_setCount(0); }, {}, {"D4031501000000"}},
    {"pulse source bitstream", 0, [] { return FS_FPGA_IF_pulm_setSourceBitstream(); },
     {"F4031530000000", "F4021520000000"}, {}},
    {"video output source 2", 0, [] { return FS_FPGA_IF_pulm_setVideoOutputSource(2); },
     {"F4030500003800", "F4020500000800"}, {}},
    {"bitstream divider", 0, [] { return FS_FPGA_IF_pulm_setBitstreamDivider(1000); }, {"F4000B000003E8"}, {}},
    {"pulse enable", 2, [] { return FS_FPGA_IF_pulm_enable(); }, {"F4023580000000"}, {}},
    // digital ALC and phase-sync link
    {"dalc sample time 1 us", 0, [] { return FS_FPGA_IF_dalc_setSampleTime_imm(1e-6, nullptr); },
     {"F4031D07000000", "F4021D02000000"}, {}},
    {"dalc gain 1e-7", 0, [] { return FS_FPGA_IF_dalc_setGain(1e-7, nullptr); }, {},
     {"D4031D00F80000", "D4021D00000000"}},
    {"dalc set-point with restart", 0, [] { return FS_FPGA_IF_dalc_setSetpoint(0x12345, 1); }, {},
     {"D4031D00003FFF", "D4021D00022345"}},
    {"dalc enable", 1, [] { return FS_FPGA_IF_dalc_enable(); }, {}, {"D4022D80000000"}},
    {"dalc DAC", 0, [] { return FS_FPGA_IF_dalc_configureDac(0x15024A, 1, 1); }, {},
     {"D4031EBFC0FF00", "D4021EB9404A00"}},
    {"dalc ADC", 0, [] { return FS_FPGA_IF_dalc_configureAdc(0x15024A); }, {},
     {"D4031E403F00FF", "D4021E4025004A"}},
    {"phase link master", 0, [] { return FS_FPGA_phsLink_setModeMaster(); },
     {"F4030CC0000000", "F4020C40000000"}, {}},
    {"phase link command 42", 0, [] { return FS_FPGA_phsLink_sendCommand(42); }, {"F4000E44A80000"}, {}},
    {"phase link four bytes", 0,
     [] {
         // Symbols are nine bits wide, first one highest, and the top two bits of the word hold
         // their number. Bytes 1, 2, 3 fill one word: 3 << 30 | 1 << 18 | 2 << 9 | 3 = 0xC0040403.
         // Byte 4 goes alone into a second word, 1 << 30 | 4 << 18 = 0x40100000. A command symbol
         // also has its bit 8 set, so 42 is sent as 0x12A.
         const std::uint8_t b[] = {1, 2, 3, 4};
         return FS_FPGA_phsLink_sendData(4, b);
     },
     {"F4000EC0040403", "F4000E40100000"}, {}},
};

TEST_F(FsIf, WritersSendTheirFieldsOnTheirPaths)
{
    for (const WriterCase& c : kWriters) {
        SCOPED_TRACE(c.what);
        select(c.channel);
        // Pushes the channel selection out before the trace is cleared, so that the expected bytes
        // hold the writer's own commands only.
        FS_FPGA_flush();
        trace.clear();
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(immediate(), c.imm);
        EXPECT_EQ(buffered(), c.buf);
        // Back to channel 0 and flushed, so the next case starts with no pending selection from
        // this one.
        select(0);
        FS_FPGA_flush();
    }
}

// The source stream sits in register 53 = 0x35 whatever the channel, which is in the block of
// channel 2 (0x30 to 0x3F). The buffered write passes with channel 2 selected, as in the table
// above, but is refused from channel 0 before anything is queued. The immediate path has no such
// limit.
TEST_F(FsIf, BufferedRegisterWritesStayInTheChannelsBlock)
{
    std::string out = stdoutOf([] { EXPECT_EQ(FS_FPGA_IF_BUF_selectSourceStream(1), -200); });
    EXPECT_NE(out.find("register 53 can not be reached"), std::string::npos) << out;
    EXPECT_EQ(buffered(), Strings{});
}

// A failing step ends the writer: the first immediate request fails, nothing
// after it is sent.
struct StopCase {
    const char* what;
    int (*call)();
};
const StopCase kStops[] = {
    {"trigger output source", [] { return FS_FPGA_IF_trigger_setOutputSource(3); }},
    {"trigger initiate", [] { return FS_FPGA_IF_trigger_initiate(); }},
    {"pulse times", [] { return FS_FPGA_IF_pulm_setTimes(1e-6, 1e-6); }},
    {"ADC limits", [] { return FS_FPGA_IF_setAdcLimits(1, 2); }},
    {"phase-memory restart", [] { return FS_FPGA_IF_restartPhaseMemory(); }},
    {"phase link data", [] {
         // Four bytes need two register writes, so there is a second step that must be held back.
         const std::uint8_t b[] = {1, 2, 3, 4};
         return FS_FPGA_phsLink_sendData(4, b);
     }},
};

TEST_F(FsIf, MultiStepWritersStopAtTheFirstError)
{
    for (const StopCase& c : kStops) {
        SCOPED_TRACE(c.what);
        trace.clear();
        // Armed again for every case, because each writer has to meet the failure on its own first
        // request.
        kxtest::BusTrace::set("fail.E058", "1");
        EXPECT_NE(c.call(), 0);
        // The failed attempt is still recorded as a request. A second E058 would mean that the
        // writer ignored the error, while the empty immediate list shows that no command got
        // through.
        EXPECT_EQ(trace.requests("E058").size(), 1u);
        EXPECT_EQ(immediate(), Strings{});
    }
}

// Starts a loop on channel 3 and throttles it, then switches the continuous buffer off. That one
// call has to undo both software states, or buffered SPI reads on the channel would stay refused
// after the loop has ended.
TEST_F(FsIf, EndingTheContinuousBufferReadmitsBufferedSpiTraffic)
{
    select(3);
    ASSERT_EQ(FS_FPGA_IF_setJumpLabel(), 0);
    ASSERT_EQ(FS_FPGA_IF_jumpToLabel(), 0);
    ASSERT_EQ(FS_FPGA_IF_setBufThrottled(FS_THROTTLE_CBUF), 0);
    std::uint8_t data[2] = {};
    EXPECT_EQ(FS_FPGA_longSpiRead(0, 0x144CF6, 2, nullptr, data), -200) << "loop running";
    EXPECT_EQ(FS_FPGA_IF_isBufThrottled(), 1);

    trace.clear();
    EXPECT_EQ(FS_FPGA_IF_IMM_setCbufState(0), 0);
    // The enable bit is 24 + channel, so channel 3 uses bit 27. In the table above, channel 1 sets
    // bit 25, 0x02000000.
    EXPECT_EQ(immediate(), Strings{"F4030608000000"}) << "register 6 bit 27";
    EXPECT_EQ(fsBase.ch[3].loopActive.load(), 0);
    EXPECT_EQ(fsBase.ch[3].throttleFlags.load(), 0u);
    EXPECT_EQ(FS_FPGA_IF_isBufThrottled(), 0);
    EXPECT_EQ(FS_FPGA_longSpiRead(0, 0x144CF6, 2, nullptr, data), 0);
    select(0);
}

// The loop flag may be set only once the jump command was accepted. Setting it earlier would mark
// a loop that the FPGA never began.
TEST_F(FsIf, AJumpThatNeverReachedTheStreamStartsNoLoop)
{
    fs_fpga_inst.linkUp.store(0);
    stdoutOf([] { EXPECT_NE(FS_FPGA_IF_jumpToLabel(), 0); });
    EXPECT_EQ(fsBase.ch[0].loopActive.load(), 0);
    // Brings the link back up before the fixture closes it.
    fs_fpga_inst.linkUp.store(1);
    EXPECT_EQ(FS_FPGA_IF_isBufThrottled(), 0);
}

// The throttle belongs to the channel selected at the time of the wait. Channel 1 refuses buffered
// SPI reads while channel 0 is unaffected, and only the "any" query sees the throttle from
// elsewhere.
TEST_F(FsIf, AwaitingATriggerThrottlesTheChannelUntilCleared)
{
    select(1);
    EXPECT_EQ(FS_FPGA_IF_awaitTrigger(), 0);
    // The selection is sent as 8 + channel, here 09, and must precede the wait command CA in the
    // stream, so that the wait applies to channel 1.
    EXPECT_EQ(buffered(), (Strings{"D00509", "CA"}));
    std::uint8_t data[2] = {};
    stdoutOf([&] { EXPECT_EQ(FS_FPGA_longSpiRead(0, 0x144CF6, 2, nullptr, data), -200); });
    EXPECT_EQ(FS_FPGA_IF_isAnyBufThrottled(), 1);
    select(0);
    EXPECT_EQ(FS_FPGA_IF_isBufThrottled(), 0) << "other channels go on";
    select(1);
    EXPECT_EQ(FS_FPGA_IF_clearBufThrottled(FS_THROTTLE_TRIGGER), 0);
    EXPECT_EQ(FS_FPGA_IF_isAnyBufThrottled(), 0);
    select(0);
}

TEST_F(FsIf, LoopLabelsNameThemselvesInTheCommandLog)
{
    kxtest::makeDirs("/media/ram");
    const std::string path = kxtest::hostPath(FS_FPGA_LOG_PATH);
    // The file is compared as a whole below, so older lines have to go first.
    std::remove(path.c_str());
    ASSERT_EQ(FS_FPGA_enableFsLog(nullptr), 0);
    EXPECT_EQ(FS_FPGA_IF_setJumpLabel(), 0);
    EXPECT_EQ(FS_FPGA_IF_jumpToLabel(), 0);
    // Switched off before the file is read, so the calls that follow add no lines to it.
    EXPECT_EQ(FS_FPGA_disableFsLog(nullptr), 0);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "            // FS_FPGA_IF_setJumpLabel()\n"
                    "            // FS_FPGA_longCommand()\n"
                    "            // FS_FPGA_IF_jumpToLabel()\n"
                    "            // FS_FPGA_longCommand()\n");
    EXPECT_EQ(buffered(), (Strings{"D00500", "D00501"}));
    // The jump above marked channel 0 as looping; this ends the loop before the test leaves.
    FS_FPGA_IF_IMM_setCbufState(0);
}

// The mode is kept per channel: channel 0 still reports direct while channel 2 is buffered. The
// trace is not cleared in between, so the final list shows each selection (08 + channel) ahead of
// the mode command, 02 for buffered and 03 for direct.
TEST_F(FsIf, BufferedAndDirectModeFollowTheChannel)
{
    select(2);
    EXPECT_EQ(FS_FPGA_IF_setBufferedMode(), 0);
    EXPECT_EQ(FS_FPGA_IF_isBufferedMode(), 1);
    select(0);
    EXPECT_EQ(FS_FPGA_IF_isBufferedMode(), 0);
    select(2);
    EXPECT_EQ(FS_FPGA_IF_setDirectMode(), 0);
    EXPECT_EQ(FS_FPGA_IF_isBufferedMode(), 0);
    EXPECT_EQ(buffered(), (Strings{"D0050A", "D00502", "D00508", "D0050A", "D00503"}));
    select(0);
}

TEST_F(FsIf, PhaseLinkReceivesFromTheRegister13Queue)
{
    // two symbols, then three, then an empty queue twice: the retry is used
    // up and the receive ends
    kxtest::BusTrace::set("fs.r13", "0x80000A06,0xC0000000,0");
    std::uint8_t buf[16] = {};
    // A nonzero start value shows that the call sets the count itself instead of adding to it.
    std::uint32_t n = 99;
    EXPECT_EQ(FS_FPGA_phsLink_receiveData(sizeof buf, buf, &n), 0);
    // The top two bits give the number of symbols, which sit at the low end with the first one
    // highest. 0x80000A06 holds two: 0xA06 >> 9 = 5 and 0xA06 & 0x1FF = 6. 0xC0000000 holds three
    // zeros, which count as data, so five bytes arrive.
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + n), (std::vector<std::uint8_t>{5, 6, 0, 0, 0}));

    // The first word holds one symbol with bit 8 set, 0x100, which marks a command and is dropped.
    // The second holds the data byte 0x2A.
    kxtest::BusTrace::set("fs.r13", "0x40000100,0x4000002A,0");
    EXPECT_EQ(FS_FPGA_phsLink_receiveData(sizeof buf, buf, &n), 0);
    EXPECT_EQ(n, 1u) << "a command symbol is not data";
    EXPECT_EQ(buf[0], 0x2A);

    // room for fewer than three bytes ends the receive at once
    kxtest::BusTrace::set("fs.r13", "0xC0000000");
    // One word can bring three bytes, so the receive goes on only while three still fit. After the
    // first word 5 - 3 = 2 remain, and it stops with n = 3 although the queue has more.
    EXPECT_EQ(FS_FPGA_phsLink_receiveData(5, buf, &n), 0);
    EXPECT_EQ(n, 3u);
}

// The mode is in the top two bits of register 12: 0 is init, 1 master and 2 slave. The value 3
// matches none of the queries.
TEST_F(FsIf, PhaseLinkModeQueries)
{
    struct Case {
        const char* r12;
        int init, master, slave;
    };
    const Case cases[] = {{"0", 1, 0, 0}, {"0x40000000", 0, 1, 0}, {"0x80000000", 0, 0, 1}, {"0xC0000000", 0, 0, 0}};
    for (const Case& c : cases) {
        kxtest::BusTrace::set("fs.r12", c.r12);
        EXPECT_EQ(FS_FPGA_phsLink_isModeInit(), c.init) << c.r12;
        EXPECT_EQ(FS_FPGA_phsLink_isModeMaster(), c.master) << c.r12;
        EXPECT_EQ(FS_FPGA_phsLink_isModeSlave(), c.slave) << c.r12;
    }
    kxtest::BusTrace::set("fs.r12", "0");
    kxtest::BusTrace::set("fs.rxfail", "1");
    // A register value of 0 means init mode, so a failed read must not pass for a zero that was
    // really read.
    stdoutOf([] { EXPECT_EQ(FS_FPGA_phsLink_isModeInit(), 0) << "failed read"; });
}

TEST_F(FsIf, DigitalAlcConditionIsRequestedThenRead)
{
    select(1);
    FS_FPGA_flush();
    trace.clear();
    // high, low, A = 0x1234, B = 0x0567
    kxtest::BusTrace::set("fs.dalc", "0x848D0567");
    // Starting at 9, a value neither flag can take, shows that both outputs are written.
    std::uint8_t high = 9, low = 9;
    std::uint32_t a = 0, b = 0;
    EXPECT_EQ(FS_FPGA_IF_dalc_getCondition(&high, &low, &a, &b), 0);
    // The request comes first: it sets bit 29 of the ALC register, 0x1D + 0x10 = 0x2D for channel
    // 1. The read command follows on the same path.
    EXPECT_EQ(immediate(), (Strings{"F4022D20000000", "F1010404"}));
    EXPECT_EQ(high, 1);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(a, 0x1234u);
    EXPECT_EQ(b, 0x0567u);

    trace.clear();
    kxtest::BusTrace::set("fail.E058", "1");
    EXPECT_NE(FS_FPGA_IF_dalc_getCondition(&high, &low, &a, &b), 0);
    EXPECT_EQ(trace.requests("E053").size(), 0u) << "no read after a failed request";
    // The outputs still held 1 and 0x1234 from the first call, so zeros here show that a failed
    // call clears them instead of leaving old readings.
    EXPECT_EQ(high, 0);
    EXPECT_EQ(a, 0u);
    select(0);
}

// Feeds one simulated register value to the event handler and follows it into two status groups,
// where bit 0 stands for channel 0 and bit 1 for channel 1. The handler must also lift the trigger
// throttle once the wait is over.
TEST_F(FsIf, ConditionEventsUpdateTheSweepAndWaitGroups)
{
    DeviceStatusRegisters regs{};
    deviceStatusRegistersInit(&regs);
    StatusRegister& sweep = regs.group[STATREG_OPERATION_SWEEP];
    StatusRegister& wait = regs.group[STATREG_OPERATION_WAIT];
    // The transition filters decide which edges are latched as events: rising ones for the sweep
    // group, and only the fall of channel 1 for the wait group. The wait condition starts at 0x2
    // so that there is something to fall.
    sweep.ptransition = 0xF;
    wait.ntransition = 0x2;
    wait.condition = 0x2;
    select(1);
    // Sets the trigger throttle on channel 1, which the handler is expected to remove.
    ASSERT_EQ(FS_FPGA_IF_awaitTrigger(), 0);
    FS_FPGA_flush();
    // channel 0 (n = 29): sweeping and rose; channel 1 (n = 22): waiting fell
    kxtest::BusTrace::set("fs.r1", "0x60040000");
    FS_FPGA_condEventArg arg{nullptr, &regs};
    EXPECT_EQ(FS_FPGA_condEvenHandler(&arg), 0);
    EXPECT_EQ(sweep.condition, 0x1);
    EXPECT_EQ(sweep.event, 0x1);
    EXPECT_EQ(wait.condition, 0x0);
    // The condition has dropped to 0, but the event bit keeps the fall latched.
    EXPECT_EQ(wait.event, 0x2);
    EXPECT_EQ(FS_FPGA_IF_isBufThrottled(), 0) << "the trigger wait of the current channel ends";
    select(0);
}

// Uses no fixture, so no link is started and the writers must refuse by themselves. The queries
// have no error code: "any throttled" answers 1 and "buffered mode" answers 0.
TEST(FsIfUnregistered, EveryWriterIsRefused)
{
    kxtest::BusTrace trace;
    EXPECT_EQ(FS_FPGA_IF_setAdcLimits(1, 2), -200);
    EXPECT_EQ(FS_FPGA_IF_awaitTrigger(), -200);
    EXPECT_EQ(FS_FPGA_IF_setBufThrottled(1), -200);
    EXPECT_EQ(FS_FPGA_IF_isAnyBufThrottled(), 1);
    EXPECT_EQ(FS_FPGA_IF_isBufferedMode(), 0);
    EXPECT_EQ(FS_FPGA_IF_trigger_initiate(), -200);
    EXPECT_EQ(FS_FPGA_IF_IMM_setCbufState(0), -200);
    // Null outputs are passed on purpose: the refusal has to come before any of them is written.
    EXPECT_EQ(FS_FPGA_IF_dalc_getCondition(nullptr, nullptr, nullptr, nullptr), -200);
    std::uint32_t n = 0;
    std::uint8_t b[4];
    EXPECT_EQ(FS_FPGA_phsLink_receiveData(4, b, &n), -200);
    // The refused setBufThrottled(1) must not leave its flag behind, where a link started later
    // could find it.
    EXPECT_EQ(fsBase.ch[0].throttleFlags.load(), 0u);
    EXPECT_TRUE(trace.lines().empty());
}

}  // namespace
