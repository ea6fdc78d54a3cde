// The function output and the LF generator against the simulated module: the
// controller's stages 15, 1 and 0 per source, the trigger output line set
// first, and the LF generator's DDS (slave 244) and DAC (slave 245) written
// only while it plays.
#include "avio/funcout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cont/fs_fpga.h"
#include "cont/kxcont.h"
#include "cont/kxcont_funcout.h"
#include "device/device_fptrs.h"
#include "support/bus_fixture.h"
#include "support/slot_override.h"
#include "support/test_clock.h"

namespace {

using Strings = std::vector<std::string>;

constexpr const char* UNIT_OLDER = "100-010000000-0001";  // controller older than 1E
constexpr const char* UNIT_1F = "100-030000000-0001";
constexpr const char* UNIT_FS = "100-0B0000000-0001";
constexpr std::uint32_t SLAVE_SR = 240;
constexpr std::uint32_t SLAVE_DDS = 244;
constexpr std::uint32_t SLAVE_DAC = 245;

// The four fake line setters append their names here in call order, so a test can check which line
// a source sets and that it is set once.
Strings lineCalls;
int lineOff(Device*) { lineCalls.push_back("off"); return 0; }
int lineLow(Device*) { lineCalls.push_back("low"); return 0; }
int lineHigh(Device*) { lineCalls.push_back("high"); return 0; }
int lineTrigger(Device*) { lineCalls.push_back("trigger"); return 0; }
KXCONT* theBoard(Device*) { return &kxcont_instance; }
FuncoutRecord systemRecord;
void* theSystemRecord(Device*) { return &systemRecord; }

class Funcout : public kxtest::BusFixture {
protected:
    void SetUp() override { init(UNIT_1F); }
    void TearDown() override
    {
        // The FPGA side is shut down before the base fixture takes down the bus that init opened.
        FS_FPGA_testShutdown();
        BusFixture::TearDown();
    }
    // Brings the board and the function output up on a new bus. SetUp runs it with UNIT_1F, and a
    // test may call it again with another serial to get a different controller. The board is
    // initialised before Funcout_init, which works on it through the provider slot. Trace and line
    // calls are cleared last, so a test sees its own traffic and not that of the start.
    void init(const char* serial)
    {
        openBus(serial);
        ::testing::internal::CaptureStdout();
        KXCONT_init(k, nullptr);
        ASSERT_EQ(Funcout_init(d), 0);
        if (fs_fpga_ptr.load() != nullptr)
            FS_FPGA_flush();
        ::testing::internal::GetCapturedStdout();
        trace.clear();
        lineCalls.clear();
    }
    // Reads a stage from the shift register's image in the board record, not from the recorded bus
    // traffic, so it still works after trace.clear().
    int bit(std::uint32_t n) { return SRI_getBit(k->shiftRegister, n); }

    kxtest::TestClock clock;
    // The overrides are members, so they are in place before SetUp runs and Funcout_init finds a
    // board and four working line setters.
    kxtest::SlotOverride<KXCONT* (*)(Device*)> boardPtr{Device_getFuncoutBoardPtr, theBoard};
    kxtest::SlotOverride<int (*)(Device*)> off{Device_setTriggerOutputLineOff, lineOff};
    kxtest::SlotOverride<int (*)(Device*)> low{Device_setTriggerOutputLineLow, lineLow};
    kxtest::SlotOverride<int (*)(Device*)> high{Device_setTriggerOutputLineHigh, lineHigh};
    kxtest::SlotOverride<int (*)(Device*)> trig{Device_setTriggerOutputLineTrigger, lineTrigger};
    KXCONT* k = &kxcont_instance;
    Device* d = nullptr;  // the operations hand it on to the slots only
};

TEST_F(Funcout, InitLeavesTheOutputOffWithTheLfGeneratorAtItsDefaults)
{
    EXPECT_FALSE(Device_isFuncoutEnabled(d));
    EXPECT_TRUE(Device_isFuncoutSourceLfg(d));
    EXPECT_EQ(Device_getLfgFrequency(d)->integer, 400);
    EXPECT_EQ(Device_getLfgFrequencyMin(d)->integer, 10);
    EXPECT_EQ(Device_getLfgFrequencyMax(d)->integer, 5'000'000);
    EXPECT_DOUBLE_EQ(Device_getLfgAmplitude(d), 1.0);
    EXPECT_TRUE(Device_isLfgShapeSine(d));
    EXPECT_EQ(KXCONT_LFG_isEnabled(k), 0);
    // Stage 4 is a power-down bit: 1 means that the LF generator is off.
    EXPECT_EQ(bit(4), 1) << "the LF generator stays powered down";
}

// What is expected after selecting a source with the output enabled: the three stages, whether the
// LF generator runs, and the one line call. Stage 4 has no field since it is the inverse of lfgOn.
struct SourceCase {
    const char* name;
    int (**select)(Device*);
    int stage15, stage1, stage0;
    bool lfgOn;
    const char* line;
};

TEST_F(Funcout, EachEnabledSourceSetsItsStagesAndTheTriggerOutputLineFirst)
{
    const SourceCase cases[] = {
        {"pulse", &Device_setFuncoutSourcePulm, 0, 0, 1, false, "off"},
        // The LF generator's shape has the last word on stage 0: sine clears it.
        {"lfg", &Device_setFuncoutSourceLfg, 0, 1, 0, true, "off"},
        {"trigger", &Device_setFuncoutSourceTrigger, 0, 0, 0, false, "trigger"},
        {"low", &Device_setFuncoutSourceLow, 0, 0, 0, false, "low"},
        {"high", &Device_setFuncoutSourceHigh, 0, 0, 0, false, "high"},
        {"dac", &Device_setFuncoutSourceDac, 1, 1, 0, false, "off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Device_enableFuncout(d), 0);
        // Enabling applies the stored source and may itself set a line, so the record is emptied
        // before the selection under test.
        lineCalls.clear();
        ASSERT_EQ((*c.select)(d), 0);
        EXPECT_EQ(lineCalls, Strings{c.line});
        EXPECT_EQ(bit(15), c.stage15);
        EXPECT_EQ(bit(1), c.stage1);
        EXPECT_EQ(bit(0), c.stage0);
        EXPECT_EQ(KXCONT_LFG_isEnabled(k) != 0, c.lfgOn);
        EXPECT_EQ(bit(4), c.lfgOn ? 0 : 1);
        // Disabled, every source leaves the three stages clear.
        ASSERT_EQ(Device_disableFuncout(d), 0);
        // Each bit is 0 or 1, so a sum of 0 proves that all three are clear.
        EXPECT_EQ(bit(15) + bit(1) + bit(0), 0);
        EXPECT_EQ(KXCONT_LFG_isEnabled(k), 0);
        Device_setFuncoutSourceLfg(d);  // so that low and high differ from the stored source
    }
}

TEST_F(Funcout, StaticLevelAppliesOnlyOnAChangeWhileTriggerAppliesEveryTime)
{
    ASSERT_EQ(Device_setFuncoutSourceLow(d), 0);
    trace.clear();
    ASSERT_EQ(Device_setFuncoutSourceLow(d), 0);
    // Low is already the stored source, so the second selection writes nothing to the shift
    // register.
    EXPECT_TRUE(trace.words(SLAVE_SR).empty());

    ASSERT_EQ(Device_setFuncoutSourceTrigger(d), 0);
    const auto first = trace.words(SLAVE_SR).size();
    EXPECT_GT(first, 0u);
    ASSERT_EQ(Device_setFuncoutSourceTrigger(d), 0);
    // The trace is not cleared between the two selections, so an equal second round of writes
    // doubles the count.
    EXPECT_EQ(trace.words(SLAVE_SR).size(), 2 * first);
}

TEST_F(Funcout, EnablingWithAStaticSourceSetsItsLineAgain)
{
    ASSERT_EQ(Device_setFuncoutSourceHigh(d), 0);
    lineCalls.clear();
    ASSERT_EQ(Device_enableFuncout(d), 0);
    // The source was chosen while the output was off. Enabling has to set the line once more,
    // although the stored source does not change.
    EXPECT_EQ(lineCalls, Strings{"high"});
    EXPECT_TRUE(Device_isFuncoutEnabled(d));
}

TEST_F(Funcout, TriggerSourceNeedsTheTriggerOutputLine)
{
    {
        // The line setter refuses within this block. Its error code comes back unchanged, and the
        // source stays the LF generator because the line is set before the new source is stored.
        kxtest::SlotOverride<int (*)(Device*)> refused(Device_setTriggerOutputLineTrigger,
                                                       [](Device*) { return -241; });
        EXPECT_EQ(Device_setFuncoutSourceTrigger(d), -241);
        EXPECT_TRUE(Device_isFuncoutSourceLfg(d));
    }
    kx_uninstall(Device_setTriggerOutputLineTrigger);
    // With no line setter installed the result is -200 instead of the setter's own code, and again
    // the source is kept.
    EXPECT_EQ(Device_setFuncoutSourceTrigger(d), -200);
    EXPECT_TRUE(Device_isFuncoutSourceLfg(d));
}

TEST_F(Funcout, AmplitudeIsClampedAndReachesTheDacOnlyWhilePlaying)
{
    ASSERT_EQ(Device_setLfgAmplitude(d, 2.0), 0);
    EXPECT_FLOAT_EQ(static_cast<float>(Device_getLfgAmplitude(d)), 1.8f);
    // The output is still off, so the clamped amplitude is stored without a DAC write; enabling
    // below sends it.
    EXPECT_TRUE(trace.words(SLAVE_DAC).empty());

    ASSERT_EQ(Device_enableFuncout(d), 0);  // source LF generator
    ASSERT_FALSE(trace.words(SLAVE_DAC).empty());
    // Code 818 is hex 332; shifted left by two bits it is CC8, and the load command adds 1000,
    // which gives 1CC8.
    EXPECT_EQ(trace.words(SLAVE_DAC).back(), "1CC8");  // load, code 818

    ASSERT_EQ(Device_setLfgAmplitude(d, -0.5), 0);
    EXPECT_EQ(Device_getLfgAmplitude(d), 0.0);
    // The clamp to 0 comes before the conversion to an unsigned code, so just the load command
    // remains in the word.
    EXPECT_EQ(trace.words(SLAVE_DAC).back(), "1000");  // code 0, not a wrapped one

    ASSERT_EQ(Device_setLfgShapeSquare(d), 0);
    // The square shape reports a fixed amplitude of 2.5, whatever was set before, here 0.
    EXPECT_EQ(Device_getLfgAmplitude(d), 2.5);
}

TEST_F(Funcout, VoltageCodesAreTruncated)
{
    // The scale is 1023 codes for 2.25 V. 1.0 V comes to 454.67 and gives 454, where rounding
    // would give 455; 1.8 V comes to 818.4 and gives 818.
    const struct {
        float volts;
        std::uint32_t code;
    } cases[] = {{0.0f, 0}, {1.0f, 454}, {1.8f, 818}, {2.25f, 1023}};
    for (const auto& c : cases)
        EXPECT_EQ(KXCONT_LFG_voltageCode(c.volts), c.code) << c.volts;
}

TEST_F(Funcout, FrequencySetWhileOffIsProgrammedWhenTheOutputPlaysIt)
{
    const kx_freq f{1000, 0};
    ASSERT_EQ(Device_setLfgFrequency(d, &f), 0);
    // While the output is off the new frequency is merely stored, with no bus traffic of any kind.
    // Enabling then programs the DDS from the stored value.
    EXPECT_TRUE(trace.entries().empty());
    EXPECT_EQ(Device_getLfgFrequency(d)->integer, 1000);

    ASSERT_EQ(Device_enableFuncout(d), 0);
    EXPECT_FALSE(trace.words(SLAVE_DDS).empty());
    EXPECT_EQ(bit(6), 0) << "the control pulse ends low";

    trace.clear();
    const kx_freq g{2000, 0};
    ASSERT_EQ(Device_setLfgFrequency(d, &g), 0);
    EXPECT_FALSE(trace.words(SLAVE_DDS).empty());
    // While playing, a change goes straight to the DDS, and the control pulse on stage 6 costs
    // exactly two shift register writes.
    EXPECT_EQ(trace.words(SLAVE_SR).size(), 2u) << "stage 6 up and down";
}

TEST_F(Funcout, ShapesSwitchStage0AndTheDdsOutputs)
{
    ASSERT_EQ(Device_enableFuncout(d), 0);
    ASSERT_EQ(Device_setLfgShapeSquare(d), 0);
    EXPECT_TRUE(Device_isLfgShapeSquare(d));
    EXPECT_EQ(bit(0), 1);
    ASSERT_EQ(Device_setLfgShapeTriangle(d), 0);
    EXPECT_TRUE(Device_isLfgShapeTriangle(d));
    EXPECT_EQ(bit(0), 0);
    // A shape number outside the known ones is refused with -224 and leaves the current shape in
    // force.
    EXPECT_EQ(KXCONT_LFG_setShape(k, 3), -224);
    EXPECT_TRUE(Device_isLfgShapeTriangle(d));
}

TEST_F(Funcout, UserDacSourceIsMissingOnOldControllers)
{
    // Starts the fixture a second time, since SetUp has already brought up a newer controller.
    init(UNIT_OLDER);
    EXPECT_EQ(Device_setFuncoutSourceDac(d), -241);
    EXPECT_TRUE(Device_isFuncoutSourceLfg(d));
}

TEST_F(Funcout, PulseSourceLetsTheFpgaDriveTheConnectorOnFsUnits)
{
    init(UNIT_FS);
    ASSERT_EQ(Device_enableFuncout(d), 0);
    ASSERT_EQ(Device_setFuncoutSourcePulm(d), 0);
    // The same selection sets stage 0 on UNIT_1F, as the source table above expects; on an FS unit
    // it stays clear.
    EXPECT_EQ(bit(0), 0);
    EXPECT_EQ(bit(1), 0);
}

TEST_F(Funcout, WithoutABoardOnlyTheConnectorOperationsExist)
{
    // SetUp has already registered these operations with a board present. They are removed so that
    // the checks below show what the second Funcout_init registers.
    kx_uninstall(Device_setLfgFrequency);
    kx_uninstall(Device_setFuncoutSourceLfg);
    kx_uninstall(Device_setFuncoutSourceTrigger);
    kxtest::SlotOverride<KXCONT* (*)(Device*)> noBoard(Device_getFuncoutBoardPtr, kx_sentinelOf(Device_getFuncoutBoardPtr));
    kxtest::SlotOverride<void* (*)(Device*)> system(Device_getFuncoutSystemPtr, theSystemRecord);
    systemRecord = FuncoutRecord{};
    // A source that needs the board is put in beforehand, so the change to the trigger source must
    // come from Funcout_init.
    systemRecord.source = FUNCOUT_SOURCE_LFG;
    ASSERT_EQ(Funcout_init(d), 0);
    EXPECT_FALSE(kx_isInstalled(Device_setLfgFrequency));
    EXPECT_FALSE(kx_isInstalled(Device_setFuncoutSourceLfg));
    EXPECT_EQ(systemRecord.source, FUNCOUT_SOURCE_TRIGGER);
    // The LF generator's limits are filled in even when there is no board to play it.
    EXPECT_EQ(systemRecord.lfgFrequencyMax.integer, 5'000'000);
    EXPECT_EQ(Device_setFuncoutDac(d, 1), -241);
    EXPECT_EQ(Device_enableTriggerOutputPulseAtIoupdate(d, 1), -241);
    EXPECT_TRUE(trace.words(SLAVE_SR).empty()) << "no board, no stage written";
}

TEST_F(Funcout, NeitherProviderRegistersNothing)
{
    // Removed because SetUp installed it; otherwise the check would find the slot still filled
    // from there.
    kx_uninstall(Device_enableFuncout);
    kxtest::SlotOverride<KXCONT* (*)(Device*)> noBoard(Device_getFuncoutBoardPtr, kx_sentinelOf(Device_getFuncoutBoardPtr));
    Funcout_init(d);
    EXPECT_FALSE(kx_isInstalled(Device_enableFuncout));
}

}  // namespace
