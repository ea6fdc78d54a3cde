// Output board ALC loop: condition and control-value read on the simulated
// detector, hold and its three releases with the soft recovery, sample mode,
// bandwidth choice, RF mute, blanking, VVA limit and AM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cal/calibration.h"
#include "hw/tivar6010_out.h"
#include "tests/hw/tivar6010_out_fixture.h"

namespace {

using kxtest::BusTrace;
using kxtest::Lines;

// The numbers follow the board's revision order, so a plain >= can select features, as the
// bandwidth test does with REV_1G. Test names that speak of revision three, four or five mean
// REV_1F, REV_1G and REV_1J. The value is also OR-ed with option flags before it goes to init().
constexpr uint32_t REV_1 = 1, REV_1E = 2, REV_1F = 3, REV_1G = 4, REV_1J = 5;

// A 14-bit AD5640 word in buffer order.
std::string ad5640(unsigned code)
{
    // The low byte comes first, without a shift: 1005 is 0x03ED and becomes "dac ED 03". AD5643
    // words are shifted left by two and carry a third byte, so those tests spell their lines out
    // by hand.
    char text[16];
    std::snprintf(text, sizeof text, "dac %02X %02X", code & 0xFF, (code >> 8) & 0xFF);
    return text;
}

size_t count(const Lines& lines, const std::string& prefix)
{
    // rfind() with start position 0 can match at the very beginning of the line only, so this is a
    // prefix test and not a search through the whole line.
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

class Alc : public kxtest::OutBoardTest {
protected:
    // Sets the frequency that the bandwidth choice looks at. It sends nothing on the bus, so
    // callers can compare the trace without clearing it first.
    void future(int64_t hz)
    {
        const kx_freq f{hz, 0};
        TIVAR6010_OUT_presetFutureFrequency(&board, &f);
    }
    // Loop closed with a setpoint, then held.
    void heldAt(uint32_t revision, int32_t setpoint)
    {
        // init() comes first and leaves an empty trace, so this helper can be called several times
        // in one test and each call starts from a fresh board.
        init(revision);
        TIVAR6010_OUT_enableAlc(&board);
        // The setpoint has to be known before the hold, because the release later ramps to it or
        // writes it back.
        TIVAR6010_OUT_presetCsyncAlcSetpoint(&board, setpoint);
        // A failed ASSERT leaves this helper only, and the calling test runs on. The trace is
        // cleared afterwards so that a release test sees nothing but the release.
        ASSERT_EQ(TIVAR6010_OUT_setAlcHold(&board, true), 0);
        trace.clear();
    }
};

// ------------------------------------------------------------ detector

TEST_F(Alc, ConditionFromTheControlValue)
{
    struct Case {
        const char* detector;
        int condition;
    };
    // Both limits belong to the good range: 100 and 15700 give 0, one count below gives 1 and one
    // count above gives 2. REV_1E is used because its readings are not scaled, so the detector
    // value meets the limits unchanged.
    const std::vector<Case> cases = {{"99", 1}, {"100", 0}, {"15700", 0}, {"15701", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detector);
        init(REV_1E);
        TIVAR6010_OUT_enableAlc(&board);
        BusTrace::set("ad7940", c.detector);
        trace.clear();
        EXPECT_EQ(TIVAR6010_OUT_getAlcCondition(&board), c.condition);
        // Two detector values, each of two conversions.
        EXPECT_EQ(lines(), (Lines{"read adc", "read adc", "read adc", "read adc"}));
    }
    // Open loop: 3 without touching the detector.
    TIVAR6010_OUT_setAlcHold(&board, true);
    // The board of the last case is still in use. Clearing here lets the request count at the end
    // prove that neither the held loop nor the disabled loop reads the detector.
    trace.clear();
    EXPECT_EQ(TIVAR6010_OUT_getAlcCondition(&board), 3);
    TIVAR6010_OUT_disableAlc(&board);
    EXPECT_EQ(TIVAR6010_OUT_getAlcCondition(&board), 3);
    EXPECT_EQ(trace.requests("E00B").size(), 0u);
}

TEST_F(Alc, ControlValueKeepsTheSecondReadingScaledFromRevisionThree)
{
    init(REV_1F);
    TIVAR6010_OUT_enableAlc(&board);
    // The four conversions get different values, so the result shows which one counts: 1, 2 and 3
    // are dropped and 10000 is scaled to 10059. The hold test gets 1005 from 1000; one common
    // factor yields both only if the fraction is cut off, not rounded.
    BusTrace::set("ad7940", "seq:1,2,3,10000");
    EXPECT_EQ(TIVAR6010_OUT_getAlcControlValue(&board), 10059);
    init(REV_1E);
    TIVAR6010_OUT_enableAlc(&board);
    BusTrace::set("ad7940", "10000");
    EXPECT_EQ(TIVAR6010_OUT_getAlcControlValue(&board), 10000);
    EXPECT_EQ(TIVAR6010_OUT_getAlcAdc(&board), 10000);
    // With the loop off the DAC's own code is the answer.
    TIVAR6010_OUT_disableAlc(&board);
    // The open loop has no measured level to report, so the written code comes back as it is,
    // although the simulated detector still delivers 10000.
    TIVAR6010_OUT_setAlcDacValue(&board, 4321);
    EXPECT_EQ(TIVAR6010_OUT_getAlcControlValue(&board), 4321);
}

TEST_F(Alc, TheReadWaitsForTheAlcToSettle)
{
    init(REV_1F);
    TIVAR6010_OUT_enableAlc(&board);
    TIVAR6010_OUT_setAlcBandwidthLow(&board);  // 80 ms settling
    const RTIME settled = board.alcSettledDeadline;
    // The clock is read after the call, so the bound is one millisecond below the nominal 80 ms.
    EXPECT_GE(settled, kxtest::TestClock::now() + 79'000'000);
    TIVAR6010_OUT_getAlcControlValue(&board);
    // The read itself must let the simulated time pass up to the deadline. A read before it would
    // return a level that is still moving.
    EXPECT_GE(kxtest::TestClock::now(), settled);
}

// ------------------------------------------------------------ hold

TEST_F(Alc, HoldOpensTheLoopOnTheMeasuredLevel)
{
    init(REV_1F);
    TIVAR6010_OUT_enableAlc(&board);
    TIVAR6010_OUT_presetCsyncAlcSetpoint(&board, 1000);
    BusTrace::set("ad7940", "1000");  // 1005 after scaling
    trace.clear();
    EXPECT_EQ(TIVAR6010_OUT_setAlcHold(&board, true), 0);
    // The automatic choice made the bandwidth low (bit 1) when the loop was enabled.
    EXPECT_EQ(lines(), (Lines{"sr 23 00 47", "ioupdate", "read adc", "read adc", "read adc", "read adc",
                              "sr 22 00 47", "ioupdate", ad5640(1005)}));
    EXPECT_TRUE(TIVAR6010_OUT_getAlcHold(&board));
    EXPECT_EQ(TIVAR6010_OUT_getAlcCondition(&board), 3);
    trace.clear();
    // A repeated hold must not measure again: with the loop open it would replace the stored level
    // with a meaningless one. It returns success without bus traffic.
    EXPECT_EQ(TIVAR6010_OUT_setAlcHold(&board, true), 0);
    EXPECT_EQ(lines(), Lines{});
}

TEST_F(Alc, HoldReadsUnblankedAndBlanksAgain)
{
    init(REV_1F);
    TIVAR6010_OUT_enableAlc(&board);
    TIVAR6010_OUT_activateBlanking(&board);
    trace.clear();
    TIVAR6010_OUT_setAlcHold(&board, true);
    const Lines l = lines();
    ASSERT_GE(l.size(), 9u);
    EXPECT_EQ(l[0], "sr 23 00 47");
    EXPECT_EQ(l[6], "sr 23 00 77");
    EXPECT_EQ(l[8], "sr 22 00 77");
}

TEST_F(Alc, HoldInSampleModeIsRefused)
{
    init(REV_1G);
    TIVAR6010_OUT_enableAlc(&board);
    TIVAR6010_OUT_enableAlcHoldSampleMode(&board);
    trace.clear();
    // The refusal comes before any state changes: the hold flag stays false and the bus stays
    // quiet.
    EXPECT_EQ(TIVAR6010_OUT_setAlcHold(&board, true), -221);
    EXPECT_FALSE(TIVAR6010_OUT_getAlcHold(&board));
    EXPECT_EQ(lines(), Lines{});
}

TEST_F(Alc, HoldWithoutLoopOnlyRemembers)
{
    init(REV_1F);
    // With the loop disabled there is nothing to open or close, so both directions just change the
    // flag and succeed.
    EXPECT_EQ(TIVAR6010_OUT_setAlcHold(&board, true), 0);
    EXPECT_TRUE(TIVAR6010_OUT_getAlcHold(&board));
    EXPECT_EQ(TIVAR6010_OUT_setAlcHold(&board, false), 0);
    EXPECT_FALSE(TIVAR6010_OUT_getAlcHold(&board));
    EXPECT_EQ(lines(), Lines{});
}

// 0, I/O update, 8 ms, loop closed, I/O update, the ramp, the setpoint.
Lines blankedRelease(int32_t setpoint, bool suppressRepeatedZero)
{
    // The DAC goes to 0 and gets time to settle before the loop bit is set, so the loop closes
    // from the bottom and not from the held level.
    Lines want = {ad5640(0), "ioupdate", "sleep 8000", "sr 23 00 47", "ioupdate"};
    bool zeroSent = true;
    // The ramp has up to 40 steps of 50, from setpoint - 2000 to setpoint - 50; the setpoint
    // itself follows after the loop. A setpoint of 1000 gives the codes 0 to 950 in 20 steps,
    // which takes 10 ms at 500 us each.
    for (int k = 0; k < 40; ++k) {
        int v = setpoint - 2000 + 50 * k;
        // Steps of -50 and below are left out together with their update and pause. A step from
        // -49 to -1 stays and is raised to 0, so a setpoint that is no multiple of 50 gets one
        // ramp step at zero: 1030 gives -20, sent as 0, and then 30. Without the limit the cast to
        // unsigned would wrap.
        if (v < -49)
            continue;
        v = std::max(v, 0);
        if (!(suppressRepeatedZero && v == 0 && zeroSent))
            want.push_back(ad5640(static_cast<unsigned>(v)));
        zeroSent = v == 0;
        want.push_back("ioupdate");
        want.push_back("sleep 500");
    }
    want.push_back(ad5640(static_cast<unsigned>(setpoint)));
    want.push_back("ioupdate");
    return want;
}

TEST_F(Alc, ReleaseWithBlankingRampsUpFromZero)
{
    heldAt(REV_1F, 1000);
    TIVAR6010_OUT_enableOutputBlanking(&board);
    const RTIME before = kxtest::TestClock::now();
    EXPECT_EQ(TIVAR6010_OUT_setAlcHold(&board, false), 0);
    const Lines got = lines();
    EXPECT_EQ(got, blankedRelease(1000, false));
    // Spelled out at the edges: the first ramp code is 0 (k = 20), the last 950.
    EXPECT_EQ(got[5], "dac 00 00");
    // The trace ends with the last ramp code, its update, its pause, the setpoint and the final
    // update, so the last ramp code is the fifth line from the end: 950 is 0x03B6.
    EXPECT_EQ(got[got.size() - 5], "dac B6 03");
    // One opening zero, 20 ramp codes and the final setpoint. The AD5640 gets the zero twice, once
    // as the opening and once as the first ramp code.
    EXPECT_EQ(count(got, "dac"), 1u + 20u + 1u);
    EXPECT_FALSE(TIVAR6010_OUT_getAlcHold(&board));
    EXPECT_GE(board.holdReleaseDeadline, before + 250'000'000);

    heldAt(REV_1F, 1030);
    TIVAR6010_OUT_enableOutputBlanking(&board);
    TIVAR6010_OUT_setAlcHold(&board, false);
    const Lines odd = lines();
    EXPECT_EQ(odd, blankedRelease(1030, false));
    EXPECT_EQ(odd[5], "dac 00 00");  // the ramp code -20
    EXPECT_EQ(odd[8], "dac 1E 00");  // then 30
}

TEST_F(Alc, ReleaseWithBlankingOnTheAd5643SendsARepeatedZeroOnce)
{
    heldAt(REV_1G, 1000);
    TIVAR6010_OUT_enableOutputBlanking(&board);
    TIVAR6010_OUT_setAlcHold(&board, false);
    const Lines got = lines();
    ASSERT_GE(got.size(), 9u);
    // The codes are shifted left by two for this DAC: 1000 becomes 4000, or 0x0FA0, and is sent as
    // A0 0F. The third byte is 18 throughout the release.
    EXPECT_EQ(got[0], "dac 00 00 18");
    EXPECT_EQ(got[5], "ioupdate");  // ramp code 0: nothing sent
    EXPECT_EQ(got[6], "sleep 500");
    EXPECT_EQ(got[7], "dac C8 00 18");  // 50 << 2
    EXPECT_EQ(got[got.size() - 2], "dac A0 0F 18");
    EXPECT_EQ(count(got, "dac"), 1u + 19u + 1u);
}

TEST_F(Alc, ReleaseWithoutBlankingClosesAtOnce)
{
    heldAt(REV_1F, 1000);
    EXPECT_EQ(TIVAR6010_OUT_setAlcHold(&board, false), 0);
    // The loop bit and the setpoint are both sent before the one update, so they take effect
    // together and the loop does not run on the held code.
    EXPECT_EQ(lines(), (Lines{"sr 23 00 47", ad5640(1000), "ioupdate"}));
    EXPECT_FALSE(TIVAR6010_OUT_getAlcHold(&board));
}

TEST_F(Alc, ReleaseUnderExternalBlankingWaitsFortyMilliseconds)
{
    heldAt(REV_1F, 1000);
    TIVAR6010_OUT_activateExternalBlanking(&board);
    TIVAR6010_OUT_enableOutputBlanking(&board);  // the external branch wins
    const RTIME before = kxtest::TestClock::now();
    EXPECT_EQ(TIVAR6010_OUT_setAlcHold(&board, false), 0);
    // There is no ramp in this branch. The loop closes directly on the setpoint and the call then
    // waits 40 ms, while the release deadline is the same 250 ms as with output blanking.
    EXPECT_EQ(lines(), (Lines{"ioupdate", "sr 23 00 47", ad5640(1000), "ioupdate", "sleep 40000"}));
    EXPECT_GE(board.holdReleaseDeadline, before + 250'000'000);
}

TEST_F(Alc, HoldDelaysOutsideTheirLimitsMoveTheDeadlineByTheLimit)
{
    struct Case {
        double seconds;
        RTIME ns;
    };
    // The delay is kept between 0 and 10 s. NaN counts as 0; it has to be caught explicitly
    // because it fails each ordinary comparison and its conversion to an integer is undefined.
    const std::vector<Case> cases = {{-1.0, 0}, {0.0 / 0.0, 0}, {2.5, 2'500'000'000}, {100.0, 10'000'000'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        heldAt(REV_1F, 1000);
        TIVAR6010_OUT_enableOutputBlanking(&board);
        TIVAR6010_OUT_setAlcHoldDelay(&board, &c.seconds);
        const RTIME before = kxtest::TestClock::now();
        TIVAR6010_OUT_setAlcHold(&board, false);
        // The deadline counts from the start of the call and not from the end of the ramp, hence
        // the exact comparison with the time taken before it.
        EXPECT_EQ(board.holdReleaseDeadline, before + c.ns);
    }
}

TEST_F(Alc, EnablingTheLoopOnHoldKeepsItOpen)
{
    heldAt(REV_1F, 1000);
    TIVAR6010_OUT_disableAlc(&board);
    TIVAR6010_OUT_enableAlc(&board);
    // Bit 0 of the first byte closes the loop. Disabling and enabling must not lose the hold, so
    // the bit stays clear until the hold is released.
    EXPECT_EQ(board.shiftRegister->shadow[0] & 0x01, 0);
    EXPECT_TRUE(TIVAR6010_OUT_getAlcHold(&board));
    EXPECT_EQ(TIVAR6010_OUT_getAlcCondition(&board), 3);
    TIVAR6010_OUT_setAlcHold(&board, false);
    EXPECT_EQ(board.shiftRegister->shadow[0] & 0x01, 1);
}

TEST_F(Alc, AutomaticHoldReleasesTheHold)
{
    heldAt(REV_1F, 1000);
    TIVAR6010_OUT_disableAlcHoldAuto(&board);
    EXPECT_FALSE(TIVAR6010_OUT_isAlcHoldAutoEnabled(&board));
    // Switching the automatic mode off leaves an existing hold alone. Only switching it on again
    // releases it.
    EXPECT_TRUE(TIVAR6010_OUT_getAlcHold(&board));
    TIVAR6010_OUT_enableAlcHoldAuto(&board);
    EXPECT_TRUE(TIVAR6010_OUT_isAlcHoldAutoEnabled(&board));
    EXPECT_FALSE(TIVAR6010_OUT_getAlcHold(&board));
}

// ------------------------------------------------------------ setpoint and control value

TEST_F(Alc, SetpointOnTheAd5643GoesToTheInputRegisterOnce)
{
    init(REV_1G);
    TIVAR6010_OUT_enableAlc(&board);
    trace.clear();
    TIVAR6010_OUT_presetCsyncAlcSetpoint(&board, 1000);
    // The second call has the same code and sends nothing. The third byte is 00 here, while direct
    // writes carry 18.
    TIVAR6010_OUT_presetCsyncAlcSetpoint(&board, 1000);
    EXPECT_EQ(lines(), (Lines{"dac A0 0F 00"}));
    EXPECT_EQ(TIVAR6010_OUT_getAlcSetpoint(&board), 1000);
}

TEST_F(Alc, SetpointOnTheAd5640IsWrittenAtOnceOnlyWithTheLoopClosed)
{
    init(REV_1F);
    TIVAR6010_OUT_presetCsyncAlcSetpoint(&board, 1000);
    EXPECT_EQ(lines(), Lines{});
    TIVAR6010_OUT_enableAlc(&board);
    // The remembered setpoint is written before the loop bit, so the loop never closes on the code
    // left over from the open state.
    EXPECT_EQ(lines(), (Lines{ad5640(1000), "sr 23 00 47", "ioupdate"}));
    init(REV_1 | TIVAR6010_OUT_OPTION_16BIT_ALC_DAC);
    TIVAR6010_OUT_enableAlc(&board);
    trace.clear();
    TIVAR6010_OUT_presetCsyncAlcSetpoint(&board, 0x3FFF);
    // The 16-bit option gives REV_1 the three-byte word with the code shifted left by two: 0x3FFF
    // becomes 0xFFFC, sent as FC FF.
    EXPECT_EQ(lines(), (Lines{"dac FC FF 00"}));
}

TEST_F(Alc, ControlValueIsWrittenOnlyWithTheLoopOpen)
{
    init(REV_1F);
    TIVAR6010_OUT_setAlcControlValue(&board, 5000);
    EXPECT_EQ(lines(), (Lines{ad5640(5000)}));
    TIVAR6010_OUT_enableAlc(&board);
    trace.clear();
    TIVAR6010_OUT_setAlcControlValue(&board, 6000);
    // The closed loop owns the DAC through its setpoint, so a control value would disturb it. It
    // is stored without being sent.
    EXPECT_EQ(lines(), Lines{});
    EXPECT_EQ(board.alc.controlValue, 6000);
}

TEST_F(Alc, DirectDacWritesAndTheirPolarity)
{
    init(REV_1G);
    // Loop disabled: the open-loop polarity mirrors the code.
    TIVAR6010_OUT_setAlcDac(&board, 1000);
    EXPECT_EQ(lines(), (Lines{"dac 5C F0 18"}));  // 16383 - 1000 = 15383, << 2
    // getAlcDacValue() returns the code that was sent, and getAlcDac() undoes the mirroring, so it
    // returns what setAlcDac() was given.
    EXPECT_EQ(TIVAR6010_OUT_getAlcDacValue(&board), 15383);
    EXPECT_EQ(TIVAR6010_OUT_getAlcDac(&board), 1000);
    trace.clear();
    TIVAR6010_OUT_setAlcDacValue16(&board, 0xFFFF);
    // The 16-bit value loses its two lowest bits, since the DAC has 14: 0xFFFF is sent as 0xFFFC.
    // This call does not mirror the code.
    EXPECT_EQ(lines(), (Lines{"dac FC FF 18"}));
    // Each of the two write functions belongs to one kind of board: the asynchronous one is
    // refused on REV_1G and the synchronous one on REV_1F, without bus traffic.
    EXPECT_EQ(TIVAR6010_OUT_setAsyncAlcDacValue(&board, 5), -241);
    init(REV_1F);
    EXPECT_EQ(TIVAR6010_OUT_setSyncAlcDacValue(&board, 5), -241);
    EXPECT_EQ(lines(), Lines{});
}

// ------------------------------------------------------------ bandwidth

struct BandwidthCase {
    uint32_t revision;
    int64_t hz;
    uint32_t preferred;
    uint32_t amState;
    uint32_t bandwidth;
};

TEST_F(Alc, AutomaticBandwidth)
{
    // REV_1E has no middle step, so a wish for MID ends at HIGH. From REV_1G on, MID exists and
    // also limits a wish for HIGH at 500 kHz. At 80 kHz and 40 kHz the frequency forces LOW; at
    // higher ones AM turns a wish for LOW into HIGH.
    const std::vector<BandwidthCase> cases = {
        {REV_1E, 80'000, ALC_BANDWIDTH_LOW, 0, ALC_BANDWIDTH_LOW},
        {REV_1E, 1'000'000, ALC_BANDWIDTH_LOW, 0, ALC_BANDWIDTH_LOW},
        {REV_1E, 1'000'000, ALC_BANDWIDTH_LOW, 1, ALC_BANDWIDTH_HIGH},
        {REV_1E, 1'000'000, ALC_BANDWIDTH_MID, 0, ALC_BANDWIDTH_HIGH},
        {REV_1G, 500'000, ALC_BANDWIDTH_HIGH, 0, ALC_BANDWIDTH_MID},
        {REV_1G, 40'000, ALC_BANDWIDTH_HIGH, 0, ALC_BANDWIDTH_LOW},
        {REV_1G, 10'000'000, ALC_BANDWIDTH_MID, 0, ALC_BANDWIDTH_MID},
        {REV_1G, 10'000'000, ALC_BANDWIDTH_LOW, 0, ALC_BANDWIDTH_LOW},
        {REV_1G, 10'000'000, ALC_BANDWIDTH_LOW, 1, ALC_BANDWIDTH_HIGH},
    };
    for (const BandwidthCase& c : cases) {
        SCOPED_TRACE(c.hz);
        init(c.revision);
        future(c.hz);
        // The fields are set directly, because the public setters would also write to the bus and
        // spoil the check for an empty trace.
        board.preferredBandwidth = c.preferred;
        board.amState = c.amState;
        TIVAR6010_OUT_presetAutomaticAlcBandwidth(&board);
        EXPECT_EQ(board.alc.bandwidth, c.bandwidth);
        // LOW sets bit 1 and MID sets bit 7 of the first byte; HIGH is both clear. The preset
        // changes just the shadow register, and a later transfer has to send it.
        EXPECT_EQ(board.shiftRegister->shadow[0] & 0x02, c.bandwidth == ALC_BANDWIDTH_LOW ? 0x02 : 0);
        EXPECT_EQ(board.shiftRegister->shadow[0] & 0x80,
                  c.revision >= REV_1G && c.bandwidth == ALC_BANDWIDTH_MID ? 0x80 : 0);
        EXPECT_EQ(lines(), Lines{});
    }
}

TEST_F(Alc, WithoutAutomaticBandwidthOnlyMuteAndSampleModeChooseIt)
{
    init(REV_1E);
    // An explicit choice switches the automatic one off, so the following preset at 10 MHz leaves
    // LOW in place. The mute flag still overrides it with HIGH.
    TIVAR6010_OUT_setAlcBandwidthLow(&board);
    EXPECT_FALSE(TIVAR6010_OUT_isAlcBandwidthAuto(&board));
    future(10'000'000);
    TIVAR6010_OUT_presetAutomaticAlcBandwidth(&board);
    EXPECT_TRUE(TIVAR6010_OUT_isAlcBandwidthLow(&board));
    board.alc.rfMute = 1;
    TIVAR6010_OUT_presetAutomaticAlcBandwidth(&board);
    EXPECT_EQ(board.alc.bandwidth, ALC_BANDWIDTH_HIGH);
    board.alc.rfMute = 0;

    // Sample mode picks by frequency and gives the chosen bandwidth back after.
    init(REV_1G);
    TIVAR6010_OUT_enableAlc(&board);
    TIVAR6010_OUT_setAlcBandwidthHigh(&board);
    future(30'000);
    TIVAR6010_OUT_enableAlcHoldSampleMode(&board);
    // At 30 kHz sample mode needs LOW although HIGH was chosen by hand. The manual choice must
    // survive this, and leaving the mode brings back both the value and the register bits.
    EXPECT_EQ(board.alc.bandwidth, ALC_BANDWIDTH_LOW);
    TIVAR6010_OUT_disableAlcHoldSampleMode(&board);
    EXPECT_EQ(board.alc.bandwidth, ALC_BANDWIDTH_HIGH);
    EXPECT_EQ(board.shiftRegister->shadow[0] & 0x82, 0);
    // Leaving sample mode ends in the hold state, so a caller who wants a closed loop must still
    // release it.
    EXPECT_TRUE(TIVAR6010_OUT_getAlcHold(&board));
}

TEST_F(Alc, SettlingTimesByBandwidth)
{
    init(REV_1G);
    TIVAR6010_OUT_setAlcBandwidthHigh(&board);
    // The simulated clock stands still between the call and this line, so the deadline can be
    // compared exactly: 150 us for HIGH and 80 ms for LOW.
    EXPECT_EQ(board.alcSettledDeadline, kxtest::TestClock::now() + 150'000);
    TIVAR6010_OUT_setAlcBandwidthLow(&board);
    EXPECT_EQ(board.alcSettledDeadline, kxtest::TestClock::now() + 80'000'000);
    // Without the loop there is nothing to settle, so the time is 0 until the loop is enabled.
    EXPECT_EQ(TIVAR6010_OUT_getQuickAlcBlankingSettlingTimeUs(&board), 0u);
    TIVAR6010_OUT_enableAlc(&board);
    EXPECT_EQ(TIVAR6010_OUT_getQuickAlcBlankingSettlingTimeUs(&board), 3000u);
    future(99'999);
    EXPECT_FALSE(TIVAR6010_OUT_isAlcBandwidthHighAllowed(&board));
    future(100'000);
    EXPECT_TRUE(TIVAR6010_OUT_isAlcBandwidthHighAllowed(&board));
}

// ------------------------------------------------------------ RF mute, blanking, VVA

TEST_F(Alc, RfMuteUsesBitNineteenFromRevisionFour)
{
    init(REV_1G);
    TIVAR6010_OUT_enableAlc(&board);
    TIVAR6010_OUT_presetCsyncAlcSetpoint(&board, 1000);
    trace.clear();
    TIVAR6010_OUT_enableAlcRfMute(&board);
    // 47 becomes 4F: bit 3 of the third byte is bit 19 of the whole register. The DAC keeps its
    // setpoint, so unmuting needs no DAC write.
    EXPECT_EQ(lines(), (Lines{"sr 23 00 4F", "ioupdate"}));
    trace.clear();
    TIVAR6010_OUT_disableAlcRfMute(&board);
    EXPECT_EQ(lines(), (Lines{"sr 23 00 47", "ioupdate"}));
}

TEST_F(Alc, RfMuteDrivesTheDacBeforeRevisionFour)
{
    init(REV_1F);
    TIVAR6010_OUT_enableAlc(&board);
    TIVAR6010_OUT_presetCsyncAlcSetpoint(&board, 1000);
    trace.clear();
    TIVAR6010_OUT_enableAlcRfMute(&board);
    // Muted, the bandwidth goes high (bit 1 clear).
    EXPECT_EQ(lines(), (Lines{ad5640(0), "sr 21 00 47", "ioupdate"}));
    // Muted, a new setpoint is only remembered.
    trace.clear();
    TIVAR6010_OUT_presetCsyncAlcSetpoint(&board, 1200);
    EXPECT_EQ(lines(), Lines{});
    TIVAR6010_OUT_disableAlcRfMute(&board);
    EXPECT_EQ(lines(), (Lines{ad5640(1200), "sr 23 00 47", "ioupdate"}));
    // Loop disabled: back to the ALC-off code.
    TIVAR6010_OUT_disableAlc(&board);
    TIVAR6010_OUT_enableAlcRfMute(&board);
    trace.clear();
    TIVAR6010_OUT_disableAlcRfMute(&board);
    // The code 16383 is the open-loop counterpart of 0 under the mirrored polarity. The setpoint
    // of 1200 must not appear here, as no loop would regulate to it.
    EXPECT_EQ(lines()[0], ad5640(16383));
    EXPECT_EQ(TIVAR6010_OUT_presetEnableQuickAlcBlanking(&board), -241);
    EXPECT_EQ(TIVAR6010_OUT_disableQuickAlcBlanking(&board), -241);
}

TEST_F(Alc, QuickBlankingReleaseUnmutesSoftly)
{
    init(REV_1G);
    TIVAR6010_OUT_enableAlc(&board);
    TIVAR6010_OUT_setAlcBandwidthLow(&board);
    TIVAR6010_OUT_presetCsyncAlcSetpoint(&board, 1000);
    TIVAR6010_OUT_presetEnableQuickAlcBlanking(&board);
    trace.clear();
    EXPECT_EQ(TIVAR6010_OUT_disableQuickAlcBlanking(&board), 0);
    // The loop restarts 500 below the setpoint: 0x07D0 is 2000, or 500 after the shift by two. The
    // mute bit is cleared, 9 ms pass, and only then does the full 1000 follow, which avoids a jump
    // straight to the final level.
    EXPECT_EQ(lines(), (Lines{"dac D0 07 00", "sr 23 00 47", "ioupdate", "sleep 9000", "dac A0 0F 00", "ioupdate"}));
    // A setpoint below the step starts at 0, not at a wrapped code.
    TIVAR6010_OUT_presetCsyncAlcSetpoint(&board, 200);
    trace.clear();
    TIVAR6010_OUT_disableQuickAlcBlanking(&board);
    // 200 - 500 would be -300, so the start code is limited to 0.
    EXPECT_EQ(lines()[0], "dac 00 00 00");
}

TEST_F(Alc, BlankingBitsFromRevisionThree)
{
    init(REV_1E);
    EXPECT_EQ(TIVAR6010_OUT_activateBlanking(&board), -241);
    EXPECT_EQ(TIVAR6010_OUT_inactivateBlanking(&board), -241);
    EXPECT_FALSE(TIVAR6010_OUT_isBlankingActive(&board));
    EXPECT_EQ(lines(), Lines{});
    init(REV_1F);
    EXPECT_EQ(TIVAR6010_OUT_activateBlanking(&board), 0);
    EXPECT_TRUE(TIVAR6010_OUT_isBlankingActive(&board));
    EXPECT_EQ(TIVAR6010_OUT_inactivateBlanking(&board), 0);
    EXPECT_FALSE(TIVAR6010_OUT_isBlankingActive(&board));
    // Both blanking bits of the third byte (0x30) change together. The first byte stays 20 because
    // the loop is not enabled.
    EXPECT_EQ(lines(), (Lines{"sr 20 00 77", "ioupdate", "sr 20 00 47", "ioupdate"}));
}

TEST_F(Alc, VvaLimitOnRevisionFiveOnly)
{
    init(REV_1J);
    EXPECT_EQ(TIVAR6010_OUT_setVvaLimit(&board, 1000), 0);
    EXPECT_EQ(TIVAR6010_OUT_setVvaLimit(&board, 1000), 0);
    // The second call repeats the code and sends nothing. The third byte is 19, where ALC writes
    // to the same kind of DAC have 18.
    EXPECT_EQ(lines(), (Lines{"dac A0 0F 19"}));
    EXPECT_EQ(TIVAR6010_OUT_getVvaLimit(&board), 1000u);
    init(REV_1G);
    EXPECT_EQ(TIVAR6010_OUT_setVvaLimit(&board, 1000), -241);
    EXPECT_EQ(TIVAR6010_OUT_getVvaLimit(&board), 0u);
    EXPECT_EQ(lines(), Lines{});
}

TEST_F(Alc, DetectorAttenuatorAndController)
{
    init(REV_1F);
    TIVAR6010_OUT_presetEnablePdAttenuator(&board);
    EXPECT_TRUE(TIVAR6010_OUT_isPdAttenuatorEnabled(&board));
    TIVAR6010_OUT_presetDisablePdAttenuator(&board);
    EXPECT_FALSE(TIVAR6010_OUT_isPdAttenuatorEnabled(&board));
    // The two attenuator presets change the shadow register alone. The controller choice below is
    // sent at once and clears bit 2 of the third byte for the external controller.
    EXPECT_EQ(lines(), Lines{});
    TIVAR6010_OUT_setAlcControllerExternal(&board);
    EXPECT_TRUE(TIVAR6010_OUT_isAlcControllerExternal(&board));
    TIVAR6010_OUT_setAlcControllerInternal(&board);
    EXPECT_TRUE(TIVAR6010_OUT_isAlcControllerInternal(&board));
    EXPECT_EQ(lines(), (Lines{"sr 20 00 43", "ioupdate", "sr 20 00 47", "ioupdate"}));
}

// ------------------------------------------------------------ AM

TEST_F(Alc, AmDacCodes)
{
    init(REV_1F);
    TIVAR6010_OUT_setAmSensitivity(&board, 0.8f);
    TIVAR6010_OUT_setAmSensitivity(&board, 4.0f);
    // The 10-bit code is shifted left by two and 0x10 is added to the high byte: 257 becomes
    // 0x0404, sent as 04 14, and 1023 becomes 0x0FFC, sent as FC 1F.
    EXPECT_EQ(lines(), (Lines{"depth 04 14", "depth FC 1F"}));  // 257, then 1023 (limited)
    // The hold slope 10.0 gives the prewarp code 833 when AM goes on while held.
    TIVAR6010_OUT_enableAlc(&board);
    TIVAR6010_OUT_setAlcHold(&board, true);
    trace.clear();
    TIVAR6010_OUT_setAmState(&board, TIVAR6010_OUT_AM_ON);
    // 833 is 1024 * 8.14 / 10.0 with the fraction dropped. The register goes out with the path
    // bits clear before path 2 is set (0x10), and one update follows both transfers.
    EXPECT_EQ(lines(), (Lines{"prewarp 04 1D", "sr 22 00 47", "sr 32 00 47", "ioupdate"}));
    EXPECT_EQ(TIVAR6010_OUT_getAmPath(&board), 2u);
}

TEST_F(Alc, AFlatCalibrationGivesALimitNotAWrappedCode)
{
    struct Case {
        double ratio;
        uint32_t code;
    };
    // With a scale of 1024 a ratio of 0.25 gives 256. Results are limited to 0 to 1023, infinities
    // go to the nearer limit and NaN becomes 0, so a division by a zero slope cannot produce a
    // wrapped code.
    const std::vector<Case> cases = {
        {0.25, 256}, {1.5, 1023}, {-0.5, 0}, {1.0 / 0.0, 1023}, {-1.0 / 0.0, 0}, {0.0 / 0.0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(TIVAR6010_OUT_amDacCode(1024, c.ratio), c.code) << c.ratio;
    init(REV_1F);
    TIVAR6010_OUT_setAmState(&board, TIVAR6010_OUT_AM_ON);
    trace.clear();
    TIVAR6010_OUT_setAlcSlope(&board, 0.0f);
    EXPECT_EQ(lines(), (Lines{"prewarp FC 1F"}));
}

TEST_F(Alc, AmPathFollowsStateHoldAndSampleMode)
{
    init(REV_1F);
    TIVAR6010_OUT_setAmState(&board, TIVAR6010_OUT_AM_ON);
    EXPECT_EQ(TIVAR6010_OUT_getAmPath(&board), 1u);
    // Bits 3 and 4 select the path: 0x08 is path 1, used without hold, and 0x10 is path 2, used on
    // hold.
    EXPECT_EQ(board.shiftRegister->shadow[0] & 0x18, 0x08);
    TIVAR6010_OUT_setAmState(&board, TIVAR6010_OUT_AM_PREPARED);
    EXPECT_EQ(TIVAR6010_OUT_getAmPath(&board), 0u);
    TIVAR6010_OUT_setAmState(&board, TIVAR6010_OUT_AM_OFF);
    EXPECT_EQ(board.shiftRegister->shadow[0] & 0x18, 0);
    trace.clear();
    TIVAR6010_OUT_setAmHighpass(&board, false);
    EXPECT_FALSE(TIVAR6010_OUT_getAmHighpass(&board));
    TIVAR6010_OUT_setAmHighpass(&board, true);
    EXPECT_TRUE(TIVAR6010_OUT_getAmHighpass(&board));
    // The high-pass bit is inverted: switching the filter off sets bit 2 of the first byte (24),
    // and switching it on clears it (20).
    EXPECT_EQ(lines(), (Lines{"sr 24 00 47", "ioupdate", "sr 20 00 47", "ioupdate"}));
}

TEST_F(Alc, AmCalibrationWithTheIfOverrideOnRevisionFive)
{
    init(REV_1J);
    TIVAR6010_OUT_markFuturePathIf(&board);
    CalibrationAm cal{3500, 0, 8000};
    TIVAR6010_OUT_setAmCalibration(&board, &cal);
    // The call changes the caller's own record, so one that is used again already holds the
    // replaced values.
    EXPECT_EQ(cal.depth, 3020);
    EXPECT_EQ(cal.alc, 8500);
    // Applied when AM goes on: the path constants come from the record.
    TIVAR6010_OUT_setAmState(&board, TIVAR6010_OUT_AM_ON);
    // The record holds thousandths: 3020 becomes 3.02 and 8500 becomes 8.5. Once applied, the
    // pending pointer is cleared.
    EXPECT_DOUBLE_EQ(board.depthPathConstant, 3.02);
    EXPECT_DOUBLE_EQ(board.prewarpPathConstant, 8.5);
    EXPECT_EQ(board.pendingAmCalibration, nullptr);

    struct Case {
        uint32_t revision;
        bool ifPath;
        CalibrationAm cal;
    };
    // Each case misses one condition of the override: the IF path, the revision, or the exact
    // value, where 8001 instead of 8000 is enough.
    const std::vector<Case> untouched = {{REV_1J, false, {3500, 0, 8000}},
                                         {REV_1G, true, {3500, 0, 8000}},
                                         {REV_1J, true, {3500, 0, 8001}}};
    for (const Case& c : untouched) {
        init(c.revision);
        if (c.ifPath)
            TIVAR6010_OUT_markFuturePathIf(&board);
        else
            TIVAR6010_OUT_markFuturePathRf(&board);
        CalibrationAm copy = c.cal;
        TIVAR6010_OUT_setAmCalibration(&board, &copy);
        EXPECT_EQ(copy.depth, c.cal.depth);
        EXPECT_EQ(copy.alc, c.cal.alc);
    }
    // A zero depth keeps the constants.
    init(REV_1F);
    CalibrationAm none{0, 0, 9000};
    TIVAR6010_OUT_setAmCalibration(&board, &none);
    TIVAR6010_OUT_setAmState(&board, TIVAR6010_OUT_AM_ON);
    // The zero depth makes the whole record invalid, so its 9000 is ignored as well and the
    // default of 8.14 stays instead of 9.0.
    EXPECT_DOUBLE_EQ(board.prewarpPathConstant, 8.14);
}

}  // namespace
