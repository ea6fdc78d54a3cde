// The pulse-modulation device layer: start-up and registration, limits by
// family and option, step-wise setters, notifications and output protection.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cont/kxcont.h"
#include "cont/kxcont_pulm.h"
#include "cont/kxcont_pulsemod.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "support/bus_fixture.h"

namespace {

// The Device_ hooks that KxcontPulsemod_init installs are called here as a client would call them,
// and the outcome is read from the recorded bus requests, the shared board and the notes left by
// the notify hook. Most cases therefore begin with start(), without which those hooks are not
// there to call. The limits test at the end runs without the fixture and depends on the serial
// number alone. F is the clock in Hz, so expected times are written as whole clock periods over F;
// at divider 2 one count is 2 / F, about 30.3 ns.
constexpr double F = 66'048'000.0;
// An opaque handle with a made-up address: it is passed on and compared, and the hooks below
// ignore it, so nothing here may dereference it.
Device* const DEV = reinterpret_cast<Device*>(0x1000);

// At namespace scope because the hooks are lambdas without captures, which can reach only objects
// of static storage.
KXCONT board;
std::vector<std::string> notes;

class Pulsemod : public kxtest::BusFixture {
protected:
    // The board is rebuilt for each test before the hook hands it out. The trace is cleared last,
    // so a test sees only the bus traffic it causes itself.
    void SetUp() override
    {
        BusFixture::SetUp();
        board = KXCONT{};
        KXCONT_init(&board, nullptr);
        notes.clear();
        Device_getKxcontPtr = [](Device*) { return &board; };
        Device_notifyState = [](Device*, std::uint32_t bits, int on) {
            notes.push_back("notifyState " + std::to_string(bits) + " " + std::to_string(on));
            return 0;
        };
        trace.clear();
    }
    void TearDown() override
    {
        kx_uninstall(Device_getKxcontPtr);
        kx_uninstall(Device_notifyState);
        BusFixture::TearDown();
    }
    void start() { ASSERT_EQ(KxcontPulsemod_init(DEV, 1), 0); }
};

// The second argument 0 stands for no modulation hardware: the load request E086 still goes out
// once, but the hooks stay empty.
TEST_F(Pulsemod, WithoutModulationHardwareTheDriverLoadsButNothingIsRegistered)
{
    ASSERT_EQ(KxcontPulsemod_init(DEV, 0), 0);
    EXPECT_EQ(trace.requests("E086").size(), 1u);
    EXPECT_EQ(board.pulm->loaded, 1);
    EXPECT_FALSE(kx_isInstalled(Device_enablePulm));
    EXPECT_FALSE(kx_isInstalled(Device_getPulmInternalPulseWidthMin));
}

TEST_F(Pulsemod, AFailedDriverLoadRegistersNothing)
{
    // Makes the E086 request fail; init then answers -241 and must leave no hook behind.
    kxtest::BusTrace::set("fail.E086", "1");
    EXPECT_EQ(KxcontPulsemod_init(DEV, 1), -241);
    EXPECT_FALSE(kx_isInstalled(Device_enablePulm));
    EXPECT_FALSE(kx_isInstalled(Device_getPulmCount));
}

TEST_F(Pulsemod, TheFreeUnloadsTheDriver)
{
    start();
    EXPECT_TRUE(kx_isInstalled(Device_enablePulm));
    EXPECT_EQ(board.pulm->device, DEV);
    // Drops the E086 of the start, so the last operation seen belongs to the free.
    trace.clear();
    EXPECT_EQ(KxcontPulsemod_free(DEV), 0);
    EXPECT_EQ(trace.ops().back(), "E087");
    // Without a board the two calls answer differently: -200 from the free, -241 from the init.
    kx_uninstall(Device_getKxcontPtr);
    EXPECT_EQ(KxcontPulsemod_free(DEV), -200);
    EXPECT_EQ(KxcontPulsemod_init(DEV, 1), -241);
}

TEST_F(Pulsemod, StepWiseSettersMoveAtLeastOneQuantum)
{
    start();
    kx_time p = 10e-6, w = 0.99927e-6;
    ASSERT_EQ(Device_setPulmInternalPeriod(DEV, &p), 0);
    ASSERT_EQ(Device_setPulmInternalPulseWidth(DEV, &w), 0);
    struct Case {
        double requested, expected;
    };
    // From 33 counts at divider 2: a small step up goes to 34 counts, a large one
    // where asked; down likewise; the present value stays.
    const Case cases[] = {{1e-6, 68 / F}, {2e-6, 132 / F}, {0.999e-6, 64 / F}, {0.5e-6, 34 / F}, {66 / F, 66 / F}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        // Puts the width back to 33 counts, since each expected value holds only from there.
        const kx_time start = 66 / F;
        ASSERT_EQ(Device_setPulmInternalPulseWidth(DEV, &start), 0);
        kx_time t = c.requested;
        EXPECT_EQ(Device_setPulmInternalPulseWidthJump(DEV, &t), 0);
        EXPECT_DOUBLE_EQ(*Device_getPulmInternalPulseWidth(DEV), c.expected);
    }
    // The frequency form: 10 us is 660 counts (100,072.7 Hz); 100.1 kHz lies
    // below the next frequency up (658 counts), which is taken.
    kx_freq f{100'100, 0};
    const kx_time p10 = 10e-6;
    Device_setPulmInternalPeriod(DEV, &p10);
    // 100.1 kHz is 659.8 clock periods, which rounds to the present 330 counts; one count less
    // gives 658 clock periods, about 100,377 Hz.
    EXPECT_EQ(Device_setPulmInternalFrequencyJump(DEV, &f), 0);
    EXPECT_DOUBLE_EQ(*Device_getPulmInternalPeriod(DEV), 658 / F);
}

TEST_F(Pulsemod, WidthAndSourceSettersNotifyTheDevice)
{
    start();
    kx_time w = 1e-3;
    Device_setPulmInternalPulseWidth(DEV, &w);
    Device_setPulmSourceExternal(DEV);
    // Modulation has not been enabled yet, so both setters report the activity bit as 0.
    EXPECT_EQ(notes, (std::vector<std::string>{"notifyState 8 0", "notifyState 8 0"}));
    notes.clear();
    EXPECT_EQ(Device_enablePulm(DEV), 0);
    EXPECT_EQ(notes, (std::vector<std::string>{"notifyState 8 1"}));
    EXPECT_TRUE(Device_isPulmEnabled(DEV));
    // External source on: stage 2 set, stage 3 with normal polarity.
    EXPECT_EQ(SRI_getBit(board.shiftRegister, 2), 1);
    EXPECT_EQ(SRI_getBit(board.shiftRegister, 3), 1);
}

TEST_F(Pulsemod, OutputProtectionKeepsTheActivityBitWhenSwitchedOff)
{
    start();
    struct Case {
        bool protection;
        std::vector<std::string> notes;
    };
    // With protection off, disabling reports the bit as 0; with protection on it sends no notice
    // at all. The notes are cleared after the enable, so only what the disable sends is compared.
    for (const Case& c : {Case{false, {"notifyState 8 0"}}, Case{true, {}}}) {
        SCOPED_TRACE(c.protection);
        (c.protection ? Device_enableOutputProtection : Device_disableOutputProtection)(DEV);
        EXPECT_EQ(Device_isOutputProtectionEnabled(DEV), c.protection);
        Device_enablePulm(DEV);
        notes.clear();
        EXPECT_EQ(Device_disablePulm(DEV), 0);
        EXPECT_EQ(notes, c.notes);
    }
}

TEST_F(Pulsemod, WithoutABoardSettersAnswer113)
{
    // The start comes first because an init without a board fails and would leave the hooks
    // uninstalled.
    start();
    kx_uninstall(Device_getKxcontPtr);
    kx_time t = 1e-6;
    EXPECT_EQ(Device_enablePulm(DEV), -113);
    EXPECT_EQ(Device_setPulmInternalPeriod(DEV, &t), -113);
    EXPECT_EQ(Device_setPulmInternalPulseWidthJump(DEV, &t), -113);
    EXPECT_EQ(Device_setPulmCount(DEV, 1), -113);
    EXPECT_EQ(Device_enableOutputProtection(DEV), -113);
    // The queries have no error code to give and fall back to defaults: modulation off, source
    // internal.
    EXPECT_FALSE(Device_isPulmEnabled(DEV));
    EXPECT_TRUE(Device_isPulmSourceInternal(DEV));
}

TEST_F(Pulsemod, VideoOutputSourceLimitsAreNotSupportedWithoutTheFpga)
{
    start();
    // The reason for the refusal goes only to standard output, while the caller just gets 0, so
    // the capture has to begin before the first call.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Device_getPulmVideoOutputSourceMin(DEV), 0u);
    EXPECT_EQ(Device_getPulmVideoOutputSourceMax(DEV), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "getPulmVideoOutputSourceMin() error: not supported by standard (non FS) devices\n"
              "getPulmVideoOutputSourceMax() error: not supported by standard (non FS) devices\n");
}

// ---------------------------------------------------------------- limits

struct LimitCase {
    const char* serial;
    const char* family;
    // Its reciprocal is also the expected shortest pulse width: 40 MHz gives 25 ns.
    double frequencyMax;  // Hz
    double frequencyMin;
    double timeMax;       // s, period and width
};

TEST(PulsemodLimits, ByFamilyAndOption)
{
    // The longest period is 33,553,408 counts at divider 4095, about 2080.3 s, so the lowest
    // frequency is near 0.00048 Hz.
    const double kernelMin = F / (33'553'408.0 * 4095);
    const LimitCase cases[] = {
        {"100-000000200-0001", "without FS", F, kernelMin, 1 / kernelMin},
        {"100-0C0000000-0001", "FS", 100e6, 1 / 21.0, 21},
        {"100-0C0000040-0001", "FS with option Zov", 40e6, 1 / 21.0, 21},
        {"120-0C0000008-0001", "FS with option NP", 40e6, 1 / 21.0, 21},
        {"1A0-0C0000000-0001", "RUNEL without its FS option", 10e6, 1 / 21.0, 21},
        {"1F0-0C0000003-0001", "RUNEL with its FS option", 100e6, 1 / 21.0, 21},
        {"2B0-0C0000001-0001", "GALT-XXG without its FS option", 40e6, 1 / 21.0, 21},
        {"2B0-0C0000000-0001", "GALT-XXG with its FS option", 100e6, 1 / 21.0, 21},
        {"910-0C0000000-0001", "NAVRILO", 33'333'333.33, 1 / 21.0, 21},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.family);
        // The limits follow this global text at each call, so rewriting it is enough to change the
        // family between cases.
        std::snprintf(device_config_sn, sizeof device_config_sn, "%s", c.serial);
        EXPECT_NEAR(kxfreq2double(KxcontPulsemod_getFrequencyMax(DEV), nullptr), c.frequencyMax, 1e-3);
        EXPECT_NEAR(kxfreq2double(KxcontPulsemod_getFrequencyMin(DEV), nullptr), c.frequencyMin, 1e-12);
        EXPECT_DOUBLE_EQ(*KxcontPulsemod_getPulseWidthMin(DEV), 1 / c.frequencyMax);
        EXPECT_NEAR(*KxcontPulsemod_getPulseWidthMax(DEV), c.timeMax, 1e-6);
    }
    // The time bases the user sees: 15.14 ns and 30 ns on NAVRILO.
    std::snprintf(device_config_sn, sizeof device_config_sn, "%s", "100-000000200-0001");
    EXPECT_NEAR(*KxcontPulsemod_getPulseWidthMin(DEV), 1.514050e-8, 5e-15);
    EXPECT_NEAR(*KxcontPulsemod_getPulseWidthMax(DEV), 2080.3, 0.05);
    std::snprintf(device_config_sn, sizeof device_config_sn, "%s", "910-0C0000000-0001");
    EXPECT_NEAR(*KxcontPulsemod_getPulseWidthMin(DEV), 30e-9, 1e-17);
}

}  // namespace
