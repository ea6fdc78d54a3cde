// AM of the device model on the started output board, with a recording fake of
// the function output's LF generator in its slots and of the level setting.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cont/kxcont.h"
#include "device/device.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "hw/tivar6010_out.h"
#include "tests/support/bus_fixture.h"
#include "tests/support/kx_test_root.h"
#include "tests/support/slot_override.h"
#include "tests/support/test_clock.h"

namespace {

using kxtest::SlotOverride;
using Lines = std::vector<std::string>;

// The slots hold plain function pointers, so the fakes cannot carry state of their own; the
// device, the log and the generator's values live at file scope, where captureless lambdas can
// reach them.
Device* dev = nullptr;
// Holds the calls in the order they arrive. Tests compare the whole list, so a missing, an extra
// and a swapped step all fail.
Lines log;
// Handed out by address, so a pointer taken before a frequency change shows the new value
// afterwards. The switch-on can restore 1000 after 10000 only if it kept a copy.
kx_freq lfgFrequency{1000, 0};
double lfgAmplitude = 1.0;
RTIME switchedAt = 0;
RTIME restoredAt = 0;

std::string hz(const kx_freq* f) { return std::to_string(f->integer); }

// The output board's AM state and high-pass when a step ran.
std::string board()
{
    return " am=" + std::to_string(TIVAR6010_OUT_getAmState(dev->outputBoard)) +
           " hp=" + std::to_string(TIVAR6010_OUT_getAmHighpass(dev->outputBoard) ? 1 : 0);
}

// A frequency of 10000 stamps switchedAt and any other value stamps restoredAt, so a plain rate
// change to 2000 counts as a restore too. The board state in the entry is the one at the moment of
// the call.
int fakeSetLfgFrequency(Device*, const kx_freq* f)
{
    (f->integer == 10'000 ? switchedAt : restoredAt) = kxtest::TestClock::now();
    log.push_back("setLfgFrequency " + hz(f) + board());
    lfgFrequency = *f;
    return 0;
}

// The power passed in is ignored; the entry tells only that the level was applied and in which AM
// state.
int fakeSetPower(Device*, const kx_pow*)
{
    log.push_back("setPower" + board());
    return 0;
}

// The function output's LF generator, recorded, for one scope.
struct FakeLfg {
    SlotOverride<int (*)(Device*)> source{Device_setFuncoutSourceLfg, [](Device*) {
                                              log.push_back("setFuncoutSourceLfg");
                                              return 0;
                                          }};
    SlotOverride<int (*)(Device*, double)> amplitude{Device_setLfgAmplitude, [](Device*, double a) {
                                                         char text[40];
                                                         std::snprintf(text, sizeof text, "setLfgAmplitude %.1f", a);
                                                         log.emplace_back(text);
                                                         lfgAmplitude = a;
                                                         return 0;
                                                     }};
    // Reading the amplitude is not logged. Tests write lfgAmplitude directly to change what the
    // next depth is divided by.
    SlotOverride<double (*)(Device*)> getAmplitude{Device_getLfgAmplitude, [](Device*) { return lfgAmplitude; }};
    SlotOverride<int (*)(Device*)> enable{Device_enableFuncout, [](Device*) {
                                              log.push_back("enableFuncout");
                                              return 0;
                                          }};
    SlotOverride<int (*)(Device*)> disable{Device_disableFuncout, [](Device*) {
                                               log.push_back("disableFuncout");
                                               return 0;
                                           }};
    // The generator's own field, as the function output hands it out.
    SlotOverride<const kx_freq* (*)(Device*)> getFrequency{Device_getLfgFrequency,
                                                           [](Device*) -> const kx_freq* { return &lfgFrequency; }};
    SlotOverride<int (*)(Device*, const kx_freq*)> setFrequency{Device_setLfgFrequency, fakeSetLfgFrequency};
};

// A slot taken out (back to the sentinel) for one scope.
template <class F>
struct Uninstalled {
    // saved_ is copied in the initialiser list, before the body uninstalls the slot; the other way
    // round the destructor would put the sentinel back.
    explicit Uninstalled(F& slot) : slot_(slot), saved_(slot) { kx_uninstall(slot); }
    ~Uninstalled() { slot_ = saved_; }
    // A copy would restore the slot a second time, at the end of its own life.
    Uninstalled(const Uninstalled&) = delete;
    Uninstalled& operator=(const Uninstalled&) = delete;
    F& slot_;
    F saved_;
};

// A unit whose function output installed nothing.
struct NoFunctionOutput {
    Uninstalled<int (*)(Device*)> source{Device_setFuncoutSourceLfg};
    Uninstalled<int (*)(Device*, double)> amplitude{Device_setLfgAmplitude};
    Uninstalled<double (*)(Device*)> getAmplitude{Device_getLfgAmplitude};
    Uninstalled<int (*)(Device*)> enable{Device_enableFuncout};
    Uninstalled<int (*)(Device*)> disable{Device_disableFuncout};
    Uninstalled<const kx_freq* (*)(Device*)> getFrequency{Device_getLfgFrequency};
    Uninstalled<int (*)(Device*, const kx_freq*)> setFrequency{Device_setLfgFrequency};
    Uninstalled<int (*)(Device*)> sine{Device_setLfgShapeSine};
    Uninstalled<int (*)(Device*)> square{Device_setLfgShapeSquare};
    Uninstalled<bool (*)(Device*)> isSine{Device_isLfgShapeSine};
};

// Every test starts with a newly created and initialised device and a faked level setting. The
// generator is left to the test, which picks FakeLfg or NoFunctionOutput.
class Am : public kxtest::BusFixture {
protected:
    void SetUp() override
    {
        // The 2 at index 10 is read as PE2, and the 0 at index 12 leaves the modulations
        // available.
        const char* serial = "100-000000200-0001";
        openBus(serial);
        kxtest::writeFile("/korvane/dev/sn", serial);
        device_config_readSN();
        dev = Device_create();
        testing::internal::CaptureStdout();
        Device_init(dev);
        testing::internal::GetCapturedStdout();
        // After the registrar, which installs the level setting.
        level.emplace(Device_setPower, fakeSetPower);
        // These globals outlive a test, so what the previous one left in them is dropped.
        log.clear();
        lfgFrequency = kx_freq{1000, 0};
        lfgAmplitude = 1.0;
        switchedAt = restoredAt = 0;
    }

    // Reads the value on the board, which can differ from the stored one that
    // Device_getAmSensitivity returns.
    float sensitivity() const { return TIVAR6010_OUT_getAmSensitivity(dev->outputBoard); }

    void TearDown() override
    {
        level.reset();
        BusFixture::TearDown();
    }

    // Optional because the override must be made after Device_init; a plain member would be
    // constructed before SetUp and the registrar would then replace the fake.
    std::optional<SlotOverride<int (*)(Device*, const kx_pow*)>> level;
    kxtest::TestClock clock;
};

// Traces the internal switch-on: the generator starts, goes to 10 kHz while AM is still off, the
// level is applied in state 2, and the old rate returns once the high-pass is on. State 2 is
// passing; the board ends in state 1.
TEST_F(Am, InternalSwitchOnSettlesAtTenKilohertzWithTheHighpassOff)
{
    FakeLfg lfg;
    ASSERT_TRUE(Device_isAmSourceInternal(dev));
    // Starting with the high-pass off means that the hp=1 in the last log entry must come from the
    // switch-on.
    TIVAR6010_OUT_setAmHighpass(dev->outputBoard, false);
    dev->amDepth = 0.5;
    // A count that is already 1 shows that the switch-on leaves the sweep's pauses balanced: it
    // must be 1 again afterwards, not 0 or 2.
    dev->sweep.pauseCount = 1;

    EXPECT_EQ(Device_enableAm(dev), 0);
    EXPECT_EQ(log, (Lines{"setFuncoutSourceLfg", "setLfgAmplitude 1.0", "enableFuncout",
                          "setLfgFrequency 10000 am=0 hp=0", "setPower am=2 hp=0",
                          "setLfgFrequency 1000 am=2 hp=1"}));
    // 5'000'000 stands for 5 ms, so the times are in nanoseconds.
    EXPECT_GE(restoredAt - switchedAt, 5'000'000u) << "the 5 ms wait";
    EXPECT_EQ(TIVAR6010_OUT_getAmState(dev->outputBoard), 1u);
    EXPECT_EQ(Device_getAmHighpass(dev), 1);
    EXPECT_TRUE(Device_isAmEnabled(dev));
    EXPECT_EQ(dev->amActive, 1);
    EXPECT_FLOAT_EQ(sensitivity(), 0.5f);  // depth over the generator's 1.0 V
    EXPECT_EQ(dev->sweep.pauseCount, 1);
    dev->sweep.pauseCount = 0;
}

// With the external source the board takes the stored sensitivity instead of a computed one, and
// the log holds the level setting alone: no generator start and no trip to 10 kHz.
TEST_F(Am, ExternalSwitchOnLeavesTheGeneratorAloneAndUsesTheStoredSensitivity)
{
    FakeLfg lfg;
    ASSERT_EQ(Device_setAmSourceExternal(dev), 0);
    ASSERT_TRUE(Device_isAmSourceExternal(dev));
    const float before = sensitivity();
    ASSERT_EQ(Device_setAmSensitivity(dev, 0.3), 0);  // AM off: stored only
    EXPECT_FLOAT_EQ(sensitivity(), before);

    EXPECT_EQ(Device_enableAm(dev), 0);
    EXPECT_EQ(log, (Lines{"setPower am=2 hp=0"}));
    EXPECT_FLOAT_EQ(sensitivity(), 0.3f);
    ASSERT_EQ(Device_setAmSensitivity(dev, 0.6), 0);  // on and external: written
    EXPECT_FLOAT_EQ(sensitivity(), 0.6f);

    // Internal again: the sensitivity follows the depth, not the stored value.
    ASSERT_EQ(Device_setAmSourceInternal(dev), 0);
    // With the source internal again, 0.9 goes into the stored value only; the board still reads
    // 0.6.
    ASSERT_EQ(Device_setAmSensitivity(dev, 0.9), 0);
    EXPECT_FLOAT_EQ(sensitivity(), 0.6f);
    EXPECT_EQ(Device_getAmSensitivity(dev), 0.9);
}

// The sensitivity is depth divided by amplitude, for example 0.5 / 2.5 = 0.2. The rows build on
// each other: an amplitude of 0 or below gives no quotient, so those rows expect the 0.2 left by
// the row before.
TEST_F(Am, DepthOverTheGeneratorAmplitude)
{
    FakeLfg lfg;
    ASSERT_EQ(Device_enableAm(dev), 0);
    // Drops the switch-on's entries, so the count at the end is one level setting for each of the
    // five depths, including those that left the sensitivity alone.
    log.clear();
    struct Case {
        double depth;
        double amplitude;
        float sensitivity;
    };
    const Case cases[] = {
        {0.5, 1.0, 0.5f},
        {0.5, 2.5, 0.2f},     // the square shape's 2.5 V
        {0.9, 0.0, 0.2f},     // LFO:AMPL 0: the sensitivity stays as it was
        {0.4, -1.0, 0.2f},
        {0.3, 1.5, 0.2f},
    };
    for (const Case& c : cases) {
        lfgAmplitude = c.amplitude;
        EXPECT_EQ(Device_setAmDepth(dev, c.depth), 0);
        EXPECT_EQ(Device_getAmDepth(dev), c.depth);
        EXPECT_FLOAT_EQ(sensitivity(), c.sensitivity) << c.depth << " at " << c.amplitude;
    }
    // The level is applied again at every depth while AM is on.
    EXPECT_EQ(log.size(), 5u);
}

// Switching off stops the generator first and applies the level when the board's AM state is
// already 0. The high-pass stays on from the switch-on, hence hp=1.
TEST_F(Am, DisableOnlyWhileOn)
{
    FakeLfg lfg;
    EXPECT_EQ(Device_disableAm(dev), 0);
    EXPECT_TRUE(log.empty()) << "AM was off: the generator and the level are left alone";

    ASSERT_EQ(Device_enableAm(dev), 0);
    log.clear();
    dev->sweep.pauseCount = 1;
    EXPECT_EQ(Device_disableAm(dev), 0);
    EXPECT_EQ(log, (Lines{"disableFuncout", "setPower am=0 hp=1"}));
    EXPECT_FALSE(Device_isAmEnabled(dev));
    EXPECT_EQ(dev->amActive, 0);
    EXPECT_EQ(dev->sweep.pauseCount, 1);
    dev->sweep.pauseCount = 0;
}

// Missing slots are treated in two ways: switching AM on and off skips the steps and still returns
// 0, while a direct request for a rate or shape is refused with -113.
TEST_F(Am, WithoutTheFunctionOutputItsStepsAreLeftOut)
{
    NoFunctionOutput none;
    // A marker value: without an amplitude to divide by, the switch-on must leave it on the board.
    TIVAR6010_OUT_setAmSensitivity(dev->outputBoard, 0.125f);
    EXPECT_EQ(Device_enableAm(dev), 0);
    EXPECT_EQ(log, (Lines{"setPower am=2 hp=0"}));
    EXPECT_TRUE(Device_isAmEnabled(dev));
    EXPECT_EQ(Device_getAmHighpass(dev), 1);
    EXPECT_FLOAT_EQ(sensitivity(), 0.125f);
    EXPECT_EQ(Device_disableAm(dev), 0);

    const kx_freq rate{2000, 0};
    EXPECT_EQ(Device_setAmInternalFrequency(dev, &rate), -113);
    EXPECT_EQ(Device_getAmInternalFrequency(dev), nullptr);
    EXPECT_EQ(Device_setAmInternalShapeSine(dev), -113);
    EXPECT_EQ(Device_setAmInternalShapeSquare(dev), -113);
    EXPECT_FALSE(Device_isAmInternalShapeSine(dev));
}

TEST_F(Am, RateAndShapeAreTheGenerators)
{
    FakeLfg lfg;
    // Static because a captureless lambda cannot reach an automatic local variable.
    static bool square = false;
    SlotOverride setSquare(Device_setLfgShapeSquare, [](Device*) {
        square = true;
        lfgAmplitude = 2.5;
        return 0;
    });
    // The refusal must come back to the caller unchanged, and before the depth is applied.
    SlotOverride setSine(Device_setLfgShapeSine, [](Device*) { return -241; });
    SlotOverride isSquare(Device_isLfgShapeSquare, [](Device*) { return square; });

    const kx_freq rate{2000, 0};
    EXPECT_EQ(Device_setAmInternalFrequency(dev, &rate), 0);
    EXPECT_EQ(hz(Device_getAmInternalFrequency(dev)), "2000");

    dev->amDepth = 0.5;
    ASSERT_EQ(Device_enableAm(dev), 0);
    log.clear();
    EXPECT_EQ(Device_setAmInternalShapeSine(dev), -241);
    EXPECT_TRUE(log.empty()) << "a refused shape applies no depth";
    EXPECT_EQ(Device_setAmInternalShapeSquare(dev), 0);
    EXPECT_TRUE(Device_isAmInternalShapeSquare(dev));
    EXPECT_FALSE(Device_isAmInternalShapeTriangle(dev));
    EXPECT_FLOAT_EQ(sensitivity(), 0.2f);  // the depth applied again at 2.5 V
    // AM was already on and settled, so the level is applied in state 1, without the passing state
    // 2.
    EXPECT_EQ(log, (Lines{"setPower am=1 hp=1"}));
}

}  // namespace
