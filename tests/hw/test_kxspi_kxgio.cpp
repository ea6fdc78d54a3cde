/*
 * Checks where the kxgio stream steps (pauses, trigger waits, I/O updates) end up on the two kinds
 * of unit. On a plain unit a step becomes an entry without data in the same block as the kxspi
 * writes, so a capture keeps both in order. On an FS unit it becomes a call on the FPGA back end,
 * and that call's result is passed through. The remaining tests cover the requests that bypass the
 * stream, the one-shot transient action and debug printing through the module.
 */
#include "hw/kxspi_kxgio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bus_fixture.h"
#include "cont/kxcont.h"
#include "core/kxdebug.h"
#include "core/kxstuff_time.h"
#include "device/device.h"
#include "support/fs_if_fake.h"

namespace {

using kxtest::BusEntry;
using kxtest::BusTrace;

// The address and value of a trace entry, which is what identifies a stream step here. The
// defaulted comparison and the output operator let EXPECT_EQ compare whole lists and print them
// readably.
struct Step {
    std::uint32_t addr;
    std::uint32_t value;
    bool operator==(const Step&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Step& s) { return os << '{' << s.addr << ", " << s.value << '}'; }

std::vector<Step> steps(const BusTrace& trace)
{
    std::vector<Step> out;
    for (const BusEntry& e : trace.entries())
        out.push_back({e.addr, e.value});
    return out;
}

// run is a plain function pointer, so the lambdas in the table cannot capture anything and carry
// their arguments as constants.
struct StreamCase {
    const char* call;
    int (*run)();
    std::uint32_t addr;
    std::uint32_t value;
};

// Only the sleep and the delay carry a value. ioupdateTrigger(1) has its own address 258, while
// ioupdateTrigger(0) is the same step as a plain update, 257.
const StreamCase kStreamSteps[] = {
    {"sleepUs 100", [] { return kxgio_sleepUs(100); }, 272, 100},
    {"delayUs 7", [] { return kxgio_delayUs(7); }, 259, 7},
    {"awaitPointProg", [] { return kxgio_awaitPointProg(); }, 263, 0},
    {"setIoupdate", [] { return kxgio_setIoupdate(); }, 273, 0},
    {"awaitTrigger", [] { return kxgio_awaitTrigger(); }, 275, 0},
    {"ioupdate", [] { return kxgio_ioupdate(); }, 257, 0},
    {"ioupdateAll", [] { return kxgio_ioupdateAll(); }, 257, 0},
    {"ioupdateTrigger 1", [] { return kxgio_ioupdateTrigger(1); }, 258, 0},
    {"ioupdateTrigger 0", [] { return kxgio_ioupdateTrigger(0); }, 257, 0},
    {"kxspiIoupdate", [] { return kxspiIoupdate(); }, 257, 0},
};

class GioPlain : public kxtest::BusFixture {};

// The fake is a member, so it is constructed before SetUp opens the bus and lives until the test
// object is destroyed.
class GioFs : public kxtest::BusFixture {
protected:
    void SetUp() override { openBus(kxtest::FS_UNIT); }
    kxtest::FsIfFake fpga;
};

// The same unit as GioFs but without the fake, so the steps find no back end to go to.
class GioFsDown : public kxtest::BusFixture {
protected:
    void SetUp() override { openBus(kxtest::FS_UNIT); }
};

// Actions are plain functions without arguments, so they report their runs through this counter;
// the test sets it to 0 first.
int actionRuns = 0;
int countedAction()
{
    ++actionRuns;
    return 7;
}
// Sets a new action while it is running itself, to show what the clearing after the call does to
// that one.
int replacingAction()
{
    ++actionRuns;
    kxgio_setTransientAction(countedAction);
    return 1;
}

}  // namespace

TEST_F(GioPlain, EachStepOutsideACaptureIsOneBlockOfOneEntry)
{
    for (const StreamCase& c : kStreamSteps) {
        SCOPED_TRACE(c.call);
        trace.clear();
        EXPECT_EQ(c.run(), 0);
        auto blocks = trace.requests("E033");
        ASSERT_EQ(blocks.size(), 1u);
        // Just the entry header: a step has no data bytes, and its parameter travels in the value.
        EXPECT_EQ(blocks[0].field("bytes"), "12");
        EXPECT_EQ(blocks[0].field("entries"), "1");
        auto entries = trace.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].addr, c.addr);
        EXPECT_EQ(entries[0].n, 0u);
        EXPECT_EQ(entries[0].value, c.value);
        EXPECT_TRUE(trace.requests("E00E").empty());
    }
}

TEST_F(GioPlain, InsideACaptureStepsWaitInOrderWithTheWrites)
{
    const std::uint8_t word[2] = {0x34, 0x12};
    kxspi_startCapture(kxspi_captureBuffer, sizeof kxspi_captureBuffer);
    kxspiSend(3, 2, 0, word);
    kxgio_sleepUs(40);
    kxgio_ioupdate();
    // Mixed in to show that writes and steps share one stream; the base bits are dropped and the
    // entry appears as slave 66.
    kxspiSend(KXSPI_BASE_OUT | 66, 1, 0, word);
    kxgio_awaitTrigger();
    kxgio_delayUs(10);
    kxgio_ioupdateTrigger(1);
    EXPECT_TRUE(trace.requests("E033").empty()) << "held back by the capture";
    kxspi_stopCapture();

    ASSERT_EQ(trace.requests("E033").size(), 1u);
    EXPECT_EQ(steps(trace), (std::vector<Step>{{3, 0}, {272, 40}, {257, 0}, {66, 0}, {275, 0}, {259, 10}, {258, 0}}));
    // The pause lies in the stream between the writes around it.
    auto e = trace.entries();
    // The sleep of 40 lies between entries 0 and 3. Up to entry 6 the delay of 10 is added, which
    // makes 50.
    EXPECT_EQ(e[3].t - e[0].t, 40u);
    EXPECT_EQ(e[6].t - e[0].t, 50u);
}

TEST_F(GioPlain, RuntimeStreamPauseReachesTheStreamAfterRegistration)
{
    // Registers the stream pause that kxstuff_delay_us_spi uses.
    kxgio_init();
    kxstuff_delay_us_spi(250);
    // A pause of 0 adds no entry, so just the 250 is found in the stream.
    kxstuff_delay_us_spi(0);
    EXPECT_EQ(steps(trace), (std::vector<Step>{{272, 250}}));
}

TEST_F(GioPlain, OutputMarksNeedTheFpgaAndImmediateStreamRequestsGoToTheModule)
{
    // Output marks have no counterpart in the module: they answer -241 and send nothing.
    EXPECT_EQ(kxgio_markOutputValid(0.0), -241);
    EXPECT_EQ(kxgio_markOutputInvalid(), -241);
    EXPECT_TRUE(trace.ops().empty());

    EXPECT_EQ(kxgio_imm_listenBufStreamStart(), 0);
    EXPECT_EQ(kxgio_imm_waitBufStreamStart(), 0);
    EXPECT_EQ(trace.ops(), (std::vector<std::string>{"E037", "E038"}));

    // One failure is enough for -200; these requests are not tried again.
    BusTrace::set("fail.E037", "1");
    BusTrace::set("fail.E038", "1");
    EXPECT_EQ(kxgio_imm_listenBufStreamStart(), -200);
    EXPECT_EQ(kxgio_imm_waitBufStreamStart(), -200);
}

TEST_F(GioPlain, ControllerIoupdateTakesTheBlockAndNeverTheRequest)
{
    KXCONT_ioupdate();
    KXCONT_ioupdateTrigger(1);
    KXCONT_ioupdateTrigger(0);
    Device_ioupdate();
    Device_ioupdateTrigger(1);
    // Five calls, five stream entries: a trigger flag of 1 selects 258, and 0 or no flag selects
    // 257.
    EXPECT_EQ(steps(trace), (std::vector<Step>{{257, 0}, {258, 0}, {257, 0}, {257, 0}, {258, 0}}));
    EXPECT_TRUE(trace.requests("E00E").empty());
}

TEST_F(GioFs, StepsGoToTheFpgaStreamAndNothingToTheModule)
{
    fpga.result = -5;  // passed through as the step's result
    EXPECT_EQ(kxgio_sleepUs(100), -5);
    EXPECT_EQ(kxgio_delayUs(7), -5);
    EXPECT_EQ(kxgio_awaitPointProg(), -5);
    EXPECT_EQ(kxgio_setIoupdate(), -5);
    EXPECT_EQ(kxgio_awaitTrigger(), -5);
    EXPECT_EQ(kxgio_ioupdate(), -5);
    EXPECT_EQ(kxgio_ioupdateAll(), -5);
    EXPECT_EQ(kxgio_ioupdateTrigger(1), -5);
    EXPECT_EQ(kxgio_ioupdateTrigger(0), -5);
    EXPECT_EQ(kxgio_markOutputValid(5e-6), -5);
    EXPECT_EQ(kxgio_markOutputInvalid(), -5);
    // Several steps share an FPGA call: sleepUs and delayUs both arrive as delayUs, and
    // ioupdateTrigger arrives as a plain ioupdate whatever its flag.
    EXPECT_EQ(fpga.calls, (std::vector<std::string>{"delayUs 100", "delayUs 7", "awaitSweepPointProg", "setIoupdate",
                                                     "awaitTrigger", "ioupdate", "ioupdateAll", "ioupdate", "ioupdate",
                                                     "markOutputValid 5e-06", "markOutputInvalid"}));
    EXPECT_TRUE(trace.ops().empty());

    // The two immediate requests are not available on this unit; they are refused without trying
    // the module.
    EXPECT_EQ(kxgio_imm_listenBufStreamStart(), -200);
    EXPECT_EQ(kxgio_imm_waitBufStreamStart(), -200);
    EXPECT_TRUE(trace.ops().empty());
}

TEST_F(GioFs, ControllerIoupdateFallsBackToTheModuleRequestWithTheFlag)
{
    KXCONT_ioupdate();
    KXCONT_ioupdateTrigger(1);
    KXCONT_ioupdateTrigger(0);
    Device_ioupdateTrigger(1);
    std::vector<std::string> values;
    for (const auto& r : trace.requests("E00E"))
        values.push_back(r.field("value"));
    // The request carries the trigger flag as its value, and a call without a flag sends 0.
    EXPECT_EQ(values, (std::vector<std::string>{"0", "1", "0", "1"}));
    EXPECT_TRUE(trace.entries().empty());

    // Unlike the four calls above, this one takes the FPGA path. The list holds a single call, so
    // those four did not touch the FPGA.
    Device_ioupdate();
    EXPECT_EQ(fpga.calls, (std::vector<std::string>{"ioupdate"}));
}

TEST_F(GioFsDown, WithoutTheFsBackEndStepsAreRefused)
{
    // The code differs from the -241 a plain unit gives for the marks: here the unit is right but
    // its back end is absent.
    EXPECT_EQ(kxgio_sleepUs(100), -200);
    EXPECT_EQ(kxgio_ioupdate(), -200);
    EXPECT_EQ(kxgio_markOutputValid(0.0), -200);
}

TEST(GioTransient, RunsThePendingActionOnceThenClearsIt)
{
    // The counter is shared by the whole program, so the test starts it from a known value.
    actionRuns = 0;
    EXPECT_EQ(kxgio_transient(), 0) << "nothing pending";
    EXPECT_EQ(actionRuns, 0);

    EXPECT_EQ(kxgio_setTransientAction(countedAction), 0);
    EXPECT_EQ(kxgio_transient(), 7);
    EXPECT_EQ(kxgio_transient(), 0);
    EXPECT_EQ(actionRuns, 1);

    // An action that sets a new one is cleared after its call.
    kxgio_setTransientAction(replacingAction);
    // The action returned 1 and had set countedAction, but the clearing comes after the call and
    // removes it, so the next call finds nothing and the count stays at 2.
    EXPECT_EQ(kxgio_transient(), 1);
    EXPECT_EQ(kxgio_transient(), 0);
    EXPECT_EQ(actionRuns, 2);

    // A later action replaces a pending one.
    kxgio_setTransientAction(replacingAction);
    kxgio_setTransientAction(countedAction);
    // The replaced action never ran: the result is 7 and the count rises by just one.
    EXPECT_EQ(kxgio_transient(), 7);
    EXPECT_EQ(actionRuns, 3);
}

TEST_F(GioPlain, DebugPrintGoesThroughTheModule)
{
    const int savedEnabled = debugEnabled;
    debugEnabled = 1;
    EXPECT_EQ(printdRt("point %d of %s", 5, "sweep"), 16);
    // Longer than the module takes: the return value is the full 600 characters, while the request
    // carries the first 511.
    const std::string longText(600, 'x');
    EXPECT_EQ(printdRt("%s", longText.c_str()), 600);
    debugEnabled = 0;
    // With debugging off the call answers 0, yet it still makes its request with an empty text,
    // which is why three prints are expected.
    EXPECT_EQ(printdRt("point %d", 6), 0);
    debugEnabled = savedEnabled;

    auto prints = trace.requests("E002");
    ASSERT_EQ(prints.size(), 3u);
    EXPECT_EQ(prints[0].field("text"), "point 5 of sweep");
    EXPECT_EQ(prints[0].field("length"), "16");
    EXPECT_EQ(prints[1].field("length"), "511");
    EXPECT_EQ(prints[1].field("text"), std::string(511, 'x'));
    EXPECT_EQ(prints[2].field("length"), "0") << "the request goes out silent";
    EXPECT_EQ(prints[2].field("text"), "");
}
