// Pulse trains at function level: the points of a train, its sweep-timer loop
// in the simulated FPGA, the questionable bits with their panel lines, pause and
// resume, the enable chains. Nothing installs the module in the product.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "comm/kxhcupdate.h"
#include "cont/kxcont.h"
#include "cont/kxcont_pulm.h"
#include "cont/multi_pulse.h"
#include "device/device_fptrs.h"
#include "scpi/status_registers.h"
#include "support/fs_link_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// Only an opaque handle; the hooks ignore it and it is never dereferenced here.
Device* const DEV = reinterpret_cast<Device*>(0x2000);
KXCONT board;
DeviceStatusRegisters regs;
// Senders of the panel updates in the order they came; the recorder drops the message text.
std::vector<std::string> panel;

class MultiPulse : public kxtest::FsLinkFixture {
protected:
    // The link must be up before the modulator is loaded and the train set up. The flush comes
    // before the trace is cleared, so bytes still waiting from the set-up do not show up in a
    // test's own trace.
    void SetUp() override
    {
        FsLinkFixture::SetUp();
        ASSERT_EQ(startLink(), 0) << startOutput;
        board = KXCONT{};
        board.access = 1;
        board.pulm = &board.pulmEmbedded;
        ASSERT_EQ(KXCONT_loadNonsscPulseModulator(&board), 0);
        Device_getKxcontPtr = [](Device*) { return &board; };
        deviceStatusRegistersInit(&regs);
        Device_getStatusRegisters = [](Device*) { return &regs; };
        panel.clear();
        hcupdate_setRecorder([](const char* sender, const char*) { panel.push_back(sender); });
        ASSERT_EQ(multi_pulse_init(DEV), 0);
        FS_FPGA_flush();
        trace.clear();
    }
    void TearDown() override
    {
        hcupdate_setRecorder(nullptr);
        // Checked after every test, so a breach of the simulated FPGA's rules fails even a test
        // that looks at something else.
        EXPECT_EQ(kx_gio_sim_fsViolations(), 0);
        // The trigger test installs these two itself; removing them here keeps them out of the
        // next test.
        for (auto* slot : {&Device_isTriggerSourceImmediate, &Device_isInitiateContinuousEnabled})
            kx_uninstall(*slot);
        kx_uninstall(Device_getKxcontPtr);
        kx_uninstall(Device_getStatusRegisters);
        FsLinkFixture::TearDown();
    }
    KXCONT_PULM& pulm() { return *board.pulm; }
    std::uint16_t quesPulm() const { return regs.group[STATREG_QUES_MOD_PULM].condition; }
};

// Delays count from the start of pulse 1, and index 0 belongs to pulse 2. Pulse 1 lasts 1 us and
// pulse 2 starts at 20.3 us, so the first gap is 19.3 us; pulse 3 ends at 45.3 us, which leaves
// 54.7 us of the 100 us period. The fourth entry stays zero because pulse 4 is off.
TEST_F(MultiPulse, DefaultsAndTheirProgram)
{
    EXPECT_EQ(multi_pulse_isMultiPulse(&board), 0);
    EXPECT_FLOAT_EQ(float(pulm().train.delay[0]), 20.3e-6f);
    EXPECT_FLOAT_EQ(float(pulm().train.delay[2]), 50.3e-6f);
    EXPECT_DOUBLE_EQ(pulm().train.width[0], 0.45e-6);
    EXPECT_DOUBLE_EQ(pulm().train.delayMin, 1e-6 - 10e-9);
    EXPECT_DOUBLE_EQ(pulm().train.widthMin, 10e-9);

    pulm().pulseWidth = 1e-6;
    pulm().period = 100e-6;
    multi_pulse_enablePulse(&pulm(), 3);
    auto prog = multi_pulse_computeProgram(pulm());
    const double on[4] = {1e-6, 0.45e-6, 10e-6, 0};
    const double off[4] = {19.3e-6, 14.55e-6, 54.7e-6, 0};
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(prog.on[i], on[i], 1e-12) << i;
        EXPECT_NEAR(prog.off[i], off[i], 1e-11) << i;  // single-precision delays
    }
    EXPECT_FALSE(prog.periodStretched || prog.spacingStretched || prog.widthStretched);
}

// Enabled pulses form an unbroken run from pulse 2: enabling 4 brings in 2 and 3, and disabling 3
// takes 4 with it. Pulse 2 is left, so it still counts as a train.
TEST_F(MultiPulse, EnableAndDisableChains)
{
    multi_pulse_enablePulse(&pulm(), 4);
    EXPECT_EQ(std::vector<int>(pulm().train.pulseEnabled, pulm().train.pulseEnabled + 3), (std::vector<int>{1, 1, 1}));
    multi_pulse_disablePulse(&pulm(), 3);
    EXPECT_EQ(std::vector<int>(pulm().train.pulseEnabled, pulm().train.pulseEnabled + 3), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(multi_pulse_isMultiPulse(&board), 1);
}

TEST_F(MultiPulse, TheTrainIsOneSweepTimerLoopOfItsPoints)
{
    pulm().pulseWidth = 1e-6;
    pulm().period = 100e-6;
    multi_pulse_enablePulse(&pulm(), 2);
    ASSERT_EQ(multi_pulse_start(&board), 0);
    EXPECT_EQ(multi_pulse_isMultiPulseActive(&board), 1);
    // Two points, each a timer and an await; the first also waits for the trigger;
    // then the last-point mark.
    EXPECT_EQ(kx_gio_sim_fsLoopLength(0), 6);
    // Label; point 0 (1 us on, 19.3 us to pulse 2, in truncated 5-ns ticks) with
    // the trigger request (register 18 bit 30) and the await; point 1 (0.45 us,
    // 100 - 20.75 us); last-point mark (bit 23); jump.
    EXPECT_EQ(trace.fsBytes("buf"), (Strings{"D00500", "D8001000000F13000000C8", "D4021240000000", "CB",
                                            "D8001000003DEA0000005A", "CB", "D4021200800000", "D00501"}));
    EXPECT_EQ(quesPulm(), 0);
    EXPECT_TRUE(panel.empty());
}

// The shortest period that holds the train is its end at 20.75 us plus the least gap of 0.99 us,
// so 21.74 us is played, about 46 kHz. Only the reported frequency shows this.
TEST_F(MultiPulse, AStretchedPeriodSetsItsBitAndTellsThePanelOnce)
{
    pulm().device = DEV;
    pulm().pulseWidth = 1e-6;
    pulm().period = 10e-6;  // shorter than the train to pulse 2 (20.75 us)
    multi_pulse_enablePulse(&pulm(), 2);
    ASSERT_EQ(multi_pulse_start(&board), 0);
    EXPECT_EQ(quesPulm(), 1);
    EXPECT_NEAR(kxfreq2double(&pulm().internalFrequency, nullptr), 1 / (20.75e-6 + 0.99e-6), 1e-3);
    EXPECT_DOUBLE_EQ(pulm().period, 10e-6);  // the stored period stays
    // Stopping with 1 and starting again adds no second panel message; stopping with 0 clears the
    // bit and tells the panel.
    ASSERT_EQ(multi_pulse_stop(&board, 1), 0);
    ASSERT_EQ(multi_pulse_start(&board), 0);
    EXPECT_EQ(panel, (std::vector<std::string>{"hcupdate_setQuesModPulmPer"}));
    ASSERT_EQ(multi_pulse_stop(&board, 0), 0);
    EXPECT_EQ(quesPulm(), 0);
    EXPECT_EQ(panel.back(), "hcupdate_clearQuesModPulmPer");
    EXPECT_EQ(multi_pulse_isMultiPulseActive(&board), 0);
}

TEST_F(MultiPulse, TheSweepCountFollowsTheTrigger)
{
    pulm().device = DEV;
    // With neither hook installed the answer is 1, so this check has to come before the hooks are
    // set. After that, either hook answering false is enough for 0.
    EXPECT_EQ(multi_pulse_isContinuousImmediateTrigger(&board), 1);
    Device_isInitiateContinuousEnabled = [](Device*) { return false; };
    EXPECT_EQ(multi_pulse_isContinuousImmediateTrigger(&board), 0);
    // Back to true, so that the trigger source alone causes the next 0.
    Device_isInitiateContinuousEnabled = [](Device*) { return true; };
    Device_isTriggerSourceImmediate = [](Device*) { return false; };
    EXPECT_EQ(multi_pulse_isContinuousImmediateTrigger(&board), 0);
}

TEST_F(MultiPulse, PauseAndResumeNest)
{
    // A resume with no pause before it is refused and sends nothing to the FPGA.
    EXPECT_EQ(multi_pulse_resume(DEV), -200);
    EXPECT_TRUE(trace.fsBytes("imm").empty());
    multi_pulse_enablePulse(&pulm(), 2);
    pulm().pulseWidth = 1e-6;
    pulm().period = 100e-6;
    multi_pulse_start(&board);
    multi_pulse_pause(DEV);
    multi_pulse_pause(DEV);
    EXPECT_EQ(multi_pulse_isMultiPulseActive(&board), 0);
    // Two pauses need two resumes: the first succeeds but leaves the train stopped, and only the
    // second starts it again.
    EXPECT_EQ(multi_pulse_resume(DEV), 0);
    EXPECT_EQ(multi_pulse_isMultiPulseActive(&board), 0);
    EXPECT_EQ(multi_pulse_resume(DEV), 0);
    EXPECT_EQ(multi_pulse_isMultiPulseActive(&board), 1);
}

}  // namespace
