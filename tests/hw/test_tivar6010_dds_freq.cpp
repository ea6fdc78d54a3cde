/*
 * Checks the bus words, debug messages and driver state that frequency, phase and tune-high calls
 * leave behind. Each test starts the board with startUp(), which leaves it at 100 MHz with an
 * empty trace, then calls the driver and reads the recorded words back through stream(), slave()
 * or count(). A setting that may stay phase continuous is one run of words closed by "258"; a
 * two-step setting sends an intermediate run closed by "258" and then the final run closed by
 * "257". Tests that need a different starting point set it first and clear the trace before the
 * call under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hw/tivar6010_dds.h"
#include "platform/kx_rt.h"
#include "tests/hw/tivar6010_dds_fixture.h"

namespace {

using kxtest::has;
using kxtest::hz;
using Strings = std::vector<std::string>;

class SynthesizerFrequency : public kxtest::SynthesizerBoard {};

// These texts must equal the driver's debug output character for character, spelling and newline
// included. If the two drift apart, the checks that expect a message fail, but those that expect
// none would pass without testing anything.
constexpr const char* LARGE_FB = "TIVAR6010_DDS_configureSynthesizer(): large FB FTW step forbids phase continous switching\n";
constexpr const char* LARGE_REF = "TIVAR6010_DDS_configureSynthesizer(): large REF FTW step forbids phase continous switching\n";
constexpr const char* DIVIDER_CHANGE =
    "TIVAR6010_DDS_configureSynthesizer(): DDS input divider setting change forbids phase continous switching\n";

TEST_F(SynthesizerFrequency, OneGigahertzAfterStartUpTakesTheTwoStepPath)
{
    // From 100 MHz to 1 GHz the feedback word goes from 0x6AAAAAAB to 0x55555555, a drop of 20
    // percent, so the step counts as large.
    startUp(TIVAR6010_DDS_REV_1C);
    std::string log = debugOf([&] { EXPECT_EQ(TIVAR6010_DDS_setFrequency(&dds(), hz(1'000'000'000)), 0); });
    EXPECT_TRUE(has(log, LARGE_FB)) << log;
    // Words appear low byte first. The intermediate run carries 0x15555554, about a quarter of the
    // final word 0x55555555; the shift register is rewritten only after the "258" that closes that
    // run.
    const Strings expected = {
        "s1:00443F0F02",        "s1:54555515000000000E", "s2:E378F612DA0BAB61", "258",
        "s0:3404",              "s7:9600",               "s7:9601",             "s1:00C43F0F02",
        "s1:55555555000000000E", "s2:1CC7B397D05EAB61",  "257",
    };
    EXPECT_EQ(stream(), expected);
    EXPECT_EQ(dds().outputDivider, 4u);
    EXPECT_EQ(dds().configured, 1);
}

TEST_F(SynthesizerFrequency, RepeatedSettingIsPhaseContinuous)
{
    // The board already runs at 100 MHz, so no word moves and the intermediate run must be
    // missing.
    startUp(TIVAR6010_DDS_REV_1C);
    std::string log = debugOf([&] { TIVAR6010_DDS_setFrequency(&dds(), hz(100'000'000)); });
    EXPECT_FALSE(has(log, "forbids")) << log;
    const Strings expected = {
        "s0:6424", "s7:9600", "s7:9601", "s1:00C43F0F02", "s1:ABAAAA6A000000000E", "s2:C771B497D05EAB61", "258",
    };
    EXPECT_EQ(stream(), expected);
}

TEST_F(SynthesizerFrequency, ReferenceWordMoreThanATenthAwayForcesTheTwoStepPath)
{
    startUp(TIVAR6010_DDS_REV_1C);
    // 4.8 GHz and 5.888 GHz VCO use the same feedback word.
    TIVAR6010_DDS_setFrequency(&dds(), hz(1'200'000'000));
    trace.clear();
    // The feedback clock is a quarter of the VCO, so it goes from 1.2 to 1.472 GHz. With the
    // shared word 671088640 the feedback DDS output climbs from 187.5 to 230 MHz, about 23
    // percent, and the reference word has to follow.
    std::string log = debugOf([&] { TIVAR6010_DDS_setFrequency(&dds(), hz(1'472'000'000)); });
    EXPECT_FALSE(has(log, LARGE_FB)) << log;
    EXPECT_TRUE(has(log, LARGE_REF)) << log;
    Strings s = stream();
    ASSERT_GE(s.size(), 4u);
    EXPECT_EQ(Strings(s.begin(), s.begin() + 4),
              (Strings{"s1:00443F0F02", "s1:0000000A000000000E", "s2:822DD8822D08AB61", "258"}));
    EXPECT_EQ(s.back(), "257");
}

TEST_F(SynthesizerFrequency, InputDividerChangeForcesTheTwoStepPath)
{
    startUp(TIVAR6010_DDS_REV_1C);
    TIVAR6010_DDS_setFrequency(&dds(), hz(1'200'000'000));
    EXPECT_EQ(dds().inputDividerActive, 0);
    trace.clear();
    // The feedback clock 1.2 GHz + 1 Hz needs the input divider; the words barely move.
    std::string log = debugOf([&] { TIVAR6010_DDS_setFrequency(&dds(), hz(1'200'000'001)); });
    EXPECT_FALSE(has(log, LARGE_FB));
    EXPECT_FALSE(has(log, LARGE_REF));
    EXPECT_TRUE(has(log, DIVIDER_CHANGE)) << log;
    // The final feedback word is 0x50000000, twice the 0x28000000 used without the input divider,
    // because the DDS then runs from half the clock. LARGE_FB stays silent all the same, so the
    // doubling must not count as a frequency step.
    const Strings expected = {
        "s1:00443F0F02",        "s1:0000000A000000000E", "s2:87C2AAAAAA06AB61", "258",
        "s0:3404",              "s7:9600",               "s7:9601",             "s1:00443F0F02",
        "s1:00000050000000000E", "s2:391456555535AB61",  "257",
    };
    EXPECT_EQ(stream(), expected);
    EXPECT_EQ(dds().inputDividerActive, 1);
}

TEST_F(SynthesizerFrequency, FirstSetUpAfterPowerUpIsTwoStep)
{
    startUp(TIVAR6010_DDS_REV_1B);
    // Powering up clears the configured flag. The same 100 MHz that is phase continuous after
    // startUp() therefore has to go through both steps here.
    TIVAR6010_DDS_powerUp(&dds());
    EXPECT_EQ(dds().configured, 0);
    trace.clear();
    TIVAR6010_DDS_setFrequency(&dds(), hz(100'000'000));
    EXPECT_EQ(count("258"), 1);
    EXPECT_EQ(count("257"), 1);
    EXPECT_EQ(stream().back(), "257");
}

TEST_F(SynthesizerFrequency, ExactFrequencyFollowsTheWordsInTheChips)
{
    startUp(TIVAR6010_DDS_REV_1C);
    kx_freq f;
    EXPECT_EQ(TIVAR6010_DDS_getFrequency(&f, &dds()), &f);
    const kx_freq target = hz(100'000'000);
    kx_freq diff;
    // The words cannot hit 100 MHz exactly, so the deviation is formed in kx_freq first and then
    // held to 1 mHz.
    kxfreqSubtract(&diff, &f, &target);
    EXPECT_LT(std::fabs(kxfreq2double(&diff, nullptr)), 1e-3);

    TIVAR6010_DDS_setFrequency(&dds(), hz(10'000'000));
    TIVAR6010_DDS_getFrequency(&f, &dds());
    EXPECT_NEAR(kxfreq2double(&f, nullptr), 10e6, 1e-3);
    // 10 MHz x 512 puts the VCO at 5.12 GHz.
    EXPECT_EQ(dds().outputDivider, 512u);
}

TEST_F(SynthesizerFrequency, BelowTheFloorIsSetAsFortyFiveMegahertz)
{
    startUp(TIVAR6010_DDS_REV_1C);
    // One hertz under the floor; 10 MHz itself is still synthesized directly. The substitute gives
    // 45 MHz x 128 = 5.76 GHz at the VCO.
    TIVAR6010_DDS_setFrequency(&dds(), hz(9'999'999));
    EXPECT_EQ(dds().synthesizerFrequency.integer, 45'000'000);
    EXPECT_EQ(dds().outputDivider, 128u);
    EXPECT_EQ(dds().outputFrequency.integer, 9'999'999);  // the request, for modulation scaling
}

TEST_F(SynthesizerFrequency, FeedbackClockAndInputDividerForAFrequency)
{
    startUp(TIVAR6010_DDS_REV_1B);
    struct Case {
        int64_t f;
        int64_t clock;
        uint32_t divider;
    };
    const Case cases[] = {
        {1'200'000'000, 1'200'000'000, 0},
        {1'200'000'001, 1'200'000'001, 1},
        {5'000'000, 1'440'000'000, 1},  // floor: 45 MHz x 128 / 4
        {100'000'000, 800'000'000, 0},
    };
    for (const Case& c : cases) {
        // Starts at a value the function never returns here, so an output left unwritten shows up.
        // The clock is frequency x output divider / 4, for example 100 MHz x 32 / 4 = 800 MHz, and
        // the input divider comes in above 1.2 GHz, not at it.
        uint32_t divider = 7;
        kx_freq clock{};
        const kx_freq f = hz(c.f);
        TIVAR6010_DDS_getRfDdsConfiguration(&dds(), &divider, &f, &clock);
        EXPECT_EQ(clock.integer, c.clock) << c.f;
        EXPECT_EQ(divider, c.divider) << c.f;
    }
    // The query only calculates; it must not touch the bus.
    EXPECT_TRUE(stream().empty());
}

// Six updates from 0 to 3 rad: five steps of pi/6 and the last one to 3 rad.
TEST_F(SynthesizerFrequency, PhaseMovesInStepsOfAtMostThirtyDegrees)
{
    startUp(TIVAR6010_DDS_REV_1C);
    // With ratio 1 a phase maps straight onto the 16-bit word, 65536 for a full turn: pi/6 gives
    // 5461 (0x1555) and 3 rad gives 31291 (0x7A3B).
    TIVAR6010_DDS_setDeviceOutputFrequency(&dds(), AD9910_getDdsOut(dds().ad9910));  // ratio 1
    trace.clear();
    const double three = 3.0;
    EXPECT_EQ(TIVAR6010_DDS_setPhase(&dds(), &three), 0);
    Strings pow;
    // Keeps the three-byte phase writes and drops the longer profile words sent along with them.
    for (const std::string& w : slave(1))
        if (w.size() == 6)
            pow.push_back(w);
    EXPECT_EQ(pow, (Strings{"551508", "AA2A08", "004008", "555508", "AA6A08", "3B7A08"}));
    EXPECT_EQ(count("257"), 6);
    EXPECT_DOUBLE_EQ(*TIVAR6010_DDS_getPhase(&dds()), 3.0);
}

TEST_F(SynthesizerFrequency, PhaseTakesTheShortWayAndWrapsTheNegativeWord)
{
    startUp(TIVAR6010_DDS_REV_1C);
    TIVAR6010_DDS_setDeviceOutputFrequency(&dds(), AD9910_getDdsOut(dds().ad9910));
    const double start = 0.1;
    TIVAR6010_DDS_setPhase(&dds(), &start);
    trace.clear();
    // Going up from 0.1 would take 6.1 rad, or twelve steps of at most pi/6. Going down is 0.183
    // rad and fits in one, while getPhase() still reports the 6.2 that was asked for.
    const double target = 6.2;
    TIVAR6010_DDS_setPhase(&dds(), &target);
    // Down through 0 to -0.083 rad: one step, word 65536 - 867.
    EXPECT_EQ(stream(), (Strings{"s1:9DFC08", "s1:ABAAAA6A9DFC00000E", "257"}));
    EXPECT_DOUBLE_EQ(*TIVAR6010_DDS_getPhase(&dds()), 6.2);
}

TEST_F(SynthesizerFrequency, TuneHighWaitsOneSecondOnTheClock)
{
    startUp(TIVAR6010_DDS_REV_1C);
    // The test clock lets the one-second wait pass without real delay. It is switched off before
    // the checks, so a failed ASSERT cannot leave it on for later tests.
    kx_rt_useTestClock(true);
    const RTIME before = rt_timer_read();
    std::string log = debugOf([&] { EXPECT_EQ(TIVAR6010_DDS_testTuneHigh(&dds()), 0); });
    const RTIME after = rt_timer_read();
    kx_rt_useTestClock(false);
    EXPECT_GE(after - before, 1'000'000'000u);
    EXPECT_LT(after - before, 1'100'000'000u);
    EXPECT_TRUE(has(log, "TIVAR6010_DDS_configureSynthesizer(): tune high\n")) << log;
    EXPECT_TRUE(has(log, "TIVAR6010_DDS_configureSynthesizer(): tuned by PLL\n")) << log;
    EXPECT_EQ(dds().tuneHighTest, 0);
    // The VCO is pushed up with its own update before the set-up's shift register.
    Strings s = stream();
    auto sr = std::find(s.begin(), s.end(), "s0:6424");
    ASSERT_NE(sr, s.end());
    EXPECT_EQ(*(sr - 1), "257");
    EXPECT_EQ(s.back(), "258");
}

}  // namespace
