/*
 * Checks FM, PM and chirp on the synthesizer board: the RAM contents for internal modulation, gain
 * and DAC choice for external sensitivity, zero measurement through the ADC, and what differs
 * between board revisions. Tests start a revision, often move to 1.2 GHz where the DDS clock is
 * undivided, switch modulation on and compare trace words, debug text and driver fields. ADC
 * readings are scripted through the "sro" setting before the call that measures. Deferred calls
 * and the test clock are global state, so the fixture resets both after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kxstuff_time.h"
#include "device/device_global.h"
#include "hw/tivar6010_dds.h"
#include "platform/kx_rt.h"
#include "sweep/chirp.h"
#include "tests/hw/tivar6010_dds_fixture.h"

namespace {

using kxtest::has;
using kxtest::hz;
using Strings = std::vector<std::string>;

class SynthesizerModulation : public kxtest::SynthesizerBoard {
protected:
    void TearDown() override
    {
        // An external FM enable on 1B or 1C can leave its zero measurement queued with a pointer
        // to this test's board. The slots are emptied before the board goes away.
        for (auto& slot : deferredCalls)
            slot = {};
        // Some tests switch the test clock on and rely on this line to switch it off.
        kx_rt_useTestClock(false);
        SynthesizerBoard::TearDown();
    }

    // RAM loads (instruction 0x16 last) and the profile-0 word of RAM mode.
    Strings ramLoads() const
    {
        Strings out;
        // The trace shows the instruction byte last, so a RAM load is recognised by its final two
        // digits. The length test drops words of nine bytes or fewer.
        for (const std::string& w : slave(1))
            if (w.size() > 18 && w.compare(w.size() - 2, 2, "16") == 0)
                out.push_back(w);
        return out;
    }

    // One request of this form stands for one ADC reading, so the count shows how many samples a
    // measurement took.
    size_t reads() const { return trace.requests("E00B").size(); }
};

// 1.2 GHz: VCO 4.8 GHz, feedback clock 1.2 GHz without its input divider.
TEST_F(SynthesizerModulation, InternalFmAt400HzFillsTheRamSymmetrically)
{
    startUp(TIVAR6010_DDS_REV_1C);
    TIVAR6010_DDS_setFrequency(&dds(), hz(1'200'000'000));
    TIVAR6010_DDS_setFmInternalFrequency(&dds(), 400.0);
    TIVAR6010_DDS_setFmSourceInternal(&dds());
    trace.clear();
    std::string log = debugOf([&] { EXPECT_EQ(TIVAR6010_DDS_enableFm(&dds()), 0); });
    // RAM steps run at a quarter of the DDS clock, here 300 MHz. Half a period at 400 Hz is 375000
    // ticks; spread over at most 1024 words that needs 367 ticks per word, and 375000 / 367 leaves
    // 1021 words.
    EXPECT_TRUE(has(log, "TIVAR6010_DDS_writeModulationRam(): symmetric = 1, m = 367, n = 1021\n")) << log;
    EXPECT_TRUE(TIVAR6010_DDS_isFmEnabled(&dds()));
    Strings loads = ramLoads();
    ASSERT_EQ(loads.size(), 1u);
    // Four bytes per sample plus the instruction byte, two hex digits per byte.
    EXPECT_EQ(loads[0].size(), 2u * (4 * 1021 + 1));
    // Cosine peak of 1 kHz over the scale, about the feedback word 671088640.
    EXPECT_EQ(loads[0].substr(0, 8), "2F020028");
    // Step rate 367, 1021 words, continuous bidirectional ramp.
    Strings s = slave(1);
    EXPECT_NE(std::find(s.begin(), s.end(), "03000000FF6F01000E"), s.end());
}

TEST_F(SynthesizerModulation, EveryShapeStartsAtItsOwnEnd)
{
    startUp(TIVAR6010_DDS_REV_1C);
    TIVAR6010_DDS_setFrequency(&dds(), hz(1'200'000'000));
    TIVAR6010_DDS_setFmSourceInternal(&dds());
    TIVAR6010_DDS_enableFm(&dds());
    struct Case {
        int (*set)(TIVAR6010_DDS*);
        const char* first;
    };
    // Ramp-down is the one shape that begins at the negative end, 0x28000000 - 559 = 0x27FFFDD1;
    // the others begin at the positive end.
    const Case cases[] = {
        {TIVAR6010_DDS_setFmInternalShapeSine, "2F020028"},
        {TIVAR6010_DDS_setFmInternalShapeTriangle, "2F020028"},
        {TIVAR6010_DDS_setFmInternalShapeSquare, "2F020028"},
        {TIVAR6010_DDS_setFmInternalShapeRampup, "2F020028"},
        {TIVAR6010_DDS_setFmInternalShapeRampdown, "D1FDFF27"},
    };
    for (const Case& c : cases) {
        trace.clear();
        // With internal FM already on, a new shape must reload the RAM at once, and exactly once.
        EXPECT_EQ(c.set(&dds()), 0);
        Strings loads = ramLoads();
        ASSERT_EQ(loads.size(), 1u);
        EXPECT_EQ(loads[0].substr(0, 8), c.first);
    }
    EXPECT_TRUE(TIVAR6010_DDS_isFmInternalShapeRampdown(&dds()));
}

TEST_F(SynthesizerModulation, HighRatesSwitchSymmetryOff)
{
    startUp(TIVAR6010_DDS_REV_1C);
    TIVAR6010_DDS_setFrequency(&dds(), hz(1'200'000'000));
    TIVAR6010_DDS_setFmSourceInternal(&dds());
    TIVAR6010_DDS_setFmInternalFrequency(&dds(), 200'000.0);
    std::string log = debugOf([&] { TIVAR6010_DDS_enableFm(&dds()); });
    EXPECT_TRUE(has(log, "TIVAR6010_DDS_writeModulationRam(): symmetric forced off at high modulation rates for "
                         "better frequency resolution\n"))
        << log;
    // Without symmetry the whole period of 5 us has to fit: 1500 ticks at 300 MHz, which gives 2
    // ticks per word and 750 words.
    EXPECT_TRUE(has(log, "symmetric = 0, m = 2, n = 750\n")) << log;
}

TEST_F(SynthesizerModulation, InternalPmClearsTheLowHalfOfEachSample)
{
    startUp(TIVAR6010_DDS_REV_1C);
    TIVAR6010_DDS_setFrequency(&dds(), hz(1'200'000'000));
    TIVAR6010_DDS_setPmSourceInternal(&dds());
    trace.clear();
    EXPECT_EQ(TIVAR6010_DDS_enablePm(&dds()), 0);
    Strings loads = ramLoads();
    ASSERT_EQ(loads.size(), 1u);
    // In phase mode the AD9910 takes the phase from the upper 16 bits of a RAM word. The low half
    // is sent first, so it is the first four digits of each group of eight; the loop stops before
    // the instruction byte.
    for (size_t i = 0; i + 8 <= loads[0].size() - 2; i += 8)
        ASSERT_EQ(loads[0].substr(i, 4), "0000") << i;
    EXPECT_TRUE(TIVAR6010_DDS_isPmEnabled(&dds()));
}

TEST_F(SynthesizerModulation, PmIsRefusedWhileFmIsOn)
{
    startUp(TIVAR6010_DDS_REV_1D);
    TIVAR6010_DDS_setFmSourceInternal(&dds());
    TIVAR6010_DDS_enableFm(&dds());
    trace.clear();
    // The two modulations exclude each other. The refusal comes before any bus access and leaves
    // FM as it was.
    EXPECT_EQ(TIVAR6010_DDS_enablePm(&dds()), -221);
    EXPECT_FALSE(TIVAR6010_DDS_isPmEnabled(&dds()));
    EXPECT_TRUE(stream().empty());
}

// At 100 MHz: output / DDS output 0.3, DDS clock 800 MHz, no input divider.
TEST_F(SynthesizerModulation, AcSensitivityPicksTheGainAndTheDacCode)
{
    startUp(TIVAR6010_DDS_REV_1C);
    // 0.3 x 800 MHz / 2^18 is about 915.5 Hz of deviation at gain 0, which makes the AC
    // sensitivity there about 3459 Hz.
    const double devMax0 = (1e8 / 333'333'333.0) * (8e8 / 262144.0);
    const double ac0 = devMax0 * 3.77775;
    trace.clear();
    TIVAR6010_DDS_setFmSensitivity(&dds(), 300.0);  // below 0.1 x AC sensitivity at gain 0
    EXPECT_EQ(dds().ad9910->fmGain, 0);
    // The DAC word is 0x1000 plus the code shifted left by two: 89 gives 0x1164, and full scale
    // 1023 gives 0x1FFC in the second case.
    EXPECT_EQ(slave(5), (Strings{"6411"}));          // round(1023 x 300 / ac0) = 89
    EXPECT_NEAR(300.0 / ac0 * 1023, 88.7, 0.1);
    trace.clear();
    // Far beyond reach, so the gain stops at its top value 15 and the DAC code at 1023.
    TIVAR6010_DDS_setFmSensitivity(&dds(), 1e12);
    EXPECT_EQ(dds().ad9910->fmGain, 15);
    EXPECT_EQ(slave(5), (Strings{"FC1F"}));
}

TEST_F(SynthesizerModulation, DcSensitivityIsQuantisedToTheGain)
{
    startUp(TIVAR6010_DDS_REV_1C);
    TIVAR6010_DDS_setFmCouplingDc(&dds());
    trace.clear();
    TIVAR6010_DDS_setFmSensitivity(&dds(), 1000.0);
    // Lowest gain with 1000 < 1.5 x DC sensitivity: 3; 1C's DC path is a tenth.
    const double dc3 = (1e8 / 333'333'333.0) * (8e8 * 8 / 262144.0) * 0.1;
    EXPECT_EQ(dds().ad9910->fmGain, 3);
    EXPECT_DOUBLE_EQ(TIVAR6010_DDS_getFmSensitivity(&dds()), dc3);
    EXPECT_DOUBLE_EQ(dds().fmSensitivityRequested, 1000.0);
    EXPECT_TRUE(slave(5).empty());  // the DAC is not touched on the DC path
    EXPECT_DOUBLE_EQ(TIVAR6010_DDS_getFmSensitivityMin(&dds()), dc3 / 8);
}

TEST_F(SynthesizerModulation, DcSensitivityOf1BIsHalfTheDeviation)
{
    startUp(TIVAR6010_DDS_REV_1B);
    TIVAR6010_DDS_setFmCouplingDc(&dds());
    const double devMax0 = (1e8 / 333'333'333.0) * (8e8 / 262144.0);
    // On 1B the DC path is half the deviation, where 1C has a tenth.
    EXPECT_DOUBLE_EQ(TIVAR6010_DDS_getFmSensitivityMin(&dds()), devMax0 * 0.5);
}

TEST_F(SynthesizerModulation, AdcAverageOfFiveHundredReadingsInTheWindow)
{
    startUp(TIVAR6010_DDS_REV_1C);
    kx_rt_useTestClock(true);
    // The script is read in order and its last value repeats, so one entry of 8200 serves all
    // later readings.
    kxtest::BusTrace::set("sro", "seq:0,8200");
    const RTIME before = rt_timer_read();
    EXPECT_EQ(TIVAR6010_DDS_getFmAdcValue(&dds()), 8200);
    // One reading is thrown away first, then 500 are averaged.
    EXPECT_EQ(reads(), 501u);
    EXPECT_GE(rt_timer_read() - before, 500u * 10'000u);  // 10 us apart
}

TEST_F(SynthesizerModulation, AdcAverageTakesRejectsOnceFiveHundredAreOutAndStopsAtAThousand)
{
    startUp(TIVAR6010_DDS_REV_1C);
    // Alternating outside (9000) and inside (8100): 500 rejects, 500 counted.
    std::string seq = "seq:0";
    // 600 pairs are more than the 1000 readings can use up, so the script's repeated last value
    // never matters here.
    for (int i = 0; i < 600; ++i)
        seq += ",9000,8100";
    kxtest::BusTrace::set("sro", seq);
    EXPECT_EQ(TIVAR6010_DDS_getFmAdcValue(&dds()), 8100);
    EXPECT_EQ(reads(), 1001u);

    trace.clear();
    // All outside: the first 500 are dropped, the next 500 count anyway.
    seq = "seq:0";
    // 500 rejects use up the allowance. After that 8000 counts although it lies outside the
    // window, and the exact result shows that no 100 entered the average.
    for (int i = 0; i < 500; ++i)
        seq += ",100";
    seq += ",8000";
    kxtest::BusTrace::set("sro", seq);
    EXPECT_EQ(TIVAR6010_DDS_getFmAdcValue(&dds()), 8000);
    EXPECT_EQ(reads(), 1001u);
}

TEST_F(SynthesizerModulation, ExternalFmOn1BMeasuresItsZeroAfterFiveSecondsOfTicks)
{
    startUp(TIVAR6010_DDS_REV_1B);
    kxtest::BusTrace::set("sro", "8250");
    std::string log = debugOf([&] { EXPECT_EQ(TIVAR6010_DDS_enableFm(&dds()), 0); });
    EXPECT_TRUE(has(log, "TIVAR6010_DDS_enableFmExt(): deferred FM enable\n")) << log;
    EXPECT_EQ(reads(), 0u);
    // The zero switch stays set while the measurement is pending and is released once it has run.
    EXPECT_EQ(SRI_getBit(dds().sri, TIVAR6010_DDS_SR_FM_ZERO), 1);
    // Twenty ticks must not trigger the measurement; the next one does.
    for (int tick = 0; tick < 20; ++tick)
        kxstuff_runDeferredCalls(KXSTUFF_TICK_PERIOD_US);
    EXPECT_EQ(reads(), 0u);
    kxstuff_runDeferredCalls(KXSTUFF_TICK_PERIOD_US);
    EXPECT_EQ(reads(), 501u);
    EXPECT_EQ(dds().fmOffset, 8250u);
    // The offset goes to the DDS with 0x8000 added: 8250 + 32768 = 41018.
    EXPECT_EQ(dds().ad9910->ftwOffset, 8250u + 0x8000u);
    EXPECT_EQ(SRI_getBit(dds().sri, TIVAR6010_DDS_SR_FM_ZERO), 0);
}

TEST_F(SynthesizerModulation, ExternalFmOn1DMeasuresAtOnceAndReusesTheOffsetAcrossAFrequencyChange)
{
    startUp(TIVAR6010_DDS_REV_1D);
    kxtest::BusTrace::set("sro", "8250");
    std::string log = debugOf([&] { TIVAR6010_DDS_enableFm(&dds()); });
    EXPECT_TRUE(has(log, "TIVAR6010_DDS_enableFmExt(): immediate FM enable\n")) << log;
    EXPECT_EQ(reads(), 501u);
    EXPECT_EQ(dds().ad9910->ftwOffset, 8250u + 0x8000u);
    EXPECT_EQ(SRI_getBit(dds().sri, TIVAR6010_DDS_SR_EXT_MOD_ON), 1);
    EXPECT_EQ(SRI_getBit(dds().sri, TIVAR6010_DDS_SR_EXT_TO_PM), 0);

    trace.clear();
    TIVAR6010_DDS_setFrequency(&dds(), hz(1'000'000'000));
    // The measured offset survives the frequency change, so FM is restored without a new averaging
    // run.
    EXPECT_EQ(reads(), 0u);
    EXPECT_TRUE(TIVAR6010_DDS_isFmEnabled(&dds()));
    EXPECT_EQ(dds().ad9910->ftwOffset, 8250u + 0x8000u);
}

// The external input's switches and the coupling act at once on 1B and 1C, at the
// next I/O update on 1D.
TEST_F(SynthesizerModulation, FmSwitchesAndCouplingAreSyncedOnlyOn1D)
{
    struct Case {
        uint32_t revision;
        Strings fmOn;
        Strings dc;
    };
    const Case cases[] = {
        {TIVAR6010_DDS_REV_1C, {"s0:6624", "s0:6624", "s0:6664", "257"}, {"s0:64E4"}},
        {TIVAR6010_DDS_REV_1D, {"s0:6624", "257", "s0:6624", "257", "s0:6664", "257", "257"}, {"s0:64A4", "257"}},
    };
    for (const Case& c : cases) {
        startUp(c.revision);
        kxtest::BusTrace::set("sro", "8192");
        TIVAR6010_DDS_enableFmExt(&dds());
        Strings s = stream();
        // Just the opening words are compared, since what follows depends on whether the zero
        // measurement ran at once. On 1D each switch has its own "257", while 1C sends one after
        // the last switch.
        ASSERT_GE(s.size(), c.fmOn.size());
        EXPECT_EQ(Strings(s.begin(), s.begin() + c.fmOn.size()), c.fmOn) << c.revision;
        TIVAR6010_DDS_disableFm(&dds());
        trace.clear();
        TIVAR6010_DDS_setFmCouplingDc(&dds());
        // DC coupling on the register as FM left it: on 1C the zero measurement is
        // still pending (bit 14 set), on 1D it ran at once and cleared it.
        s = stream();
        ASSERT_GE(s.size(), c.dc.size());
        EXPECT_EQ(Strings(s.begin(), s.begin() + c.dc.size()), c.dc) << c.revision;
        // Closes the bus so that startUp() can open it again for the next revision.
        kxspiClose();
    }
}

TEST_F(SynthesizerModulation, ExternalDeviationOnlyStores)
{
    startUp(TIVAR6010_DDS_REV_1D);
    // No source was chosen, so this uses the external input, where the deviation is just a stored
    // number.
    TIVAR6010_DDS_enableFm(&dds());
    trace.clear();
    EXPECT_EQ(TIVAR6010_DDS_setFmDeviation(&dds(), 5000.0), 0);
    EXPECT_DOUBLE_EQ(TIVAR6010_DDS_getFmDeviation(&dds()), 5000.0);
    EXPECT_TRUE(stream().empty());
}

TEST_F(SynthesizerModulation, ChirpOnAndOff)
{
    startUp(TIVAR6010_DDS_REV_1C);
    ChirpRecord chirp;
    trace.clear();
    EXPECT_EQ(TIVAR6010_DDS_enableChirp(&dds(), &chirp), 0);
    EXPECT_EQ(dds().chirpActive, 1);
    // While a chirp runs, the DDS input divider is not allowed; switching the chirp off permits it
    // again.
    EXPECT_EQ(TIVAR6010_DDS_ad9910div2allowed(&dds()), 0);
    bool limits = false;
    // Looks for the nine-byte write to register 0x0B, which holds the ramp limits of the AD9910.
    for (const std::string& w : slave(1))
        limits = limits || (w.size() == 18 && w.compare(16, 2, "0B") == 0);
    EXPECT_TRUE(limits);
    trace.clear();
    EXPECT_EQ(TIVAR6010_DDS_disableChirp(&dds()), 0);
    EXPECT_EQ(dds().chirpActive, 0);
    EXPECT_EQ(stream().back(), "257");
    EXPECT_EQ(TIVAR6010_DDS_ad9910div2allowed(&dds()), 1);
}

// 100 MHz: feedback clock 800 MHz, one ramp step every 5 ns.
TEST_F(SynthesizerModulation, ChirpTimeBaseIsTheClosestWholeStep)
{
    startUp(TIVAR6010_DDS_REV_1C);
    const kx_freq f = hz(100'000'000);
    // 12 ns is 2.4 steps of 5 ns, which rounds to 2 steps or 10 ns.
    const kx_time requested = 12e-9;
    const kx_time* t = TIVAR6010_DDS_getChirpTimebaseClosest(&dds(), &f, &requested);
    // The result lives in a shared global, so a caller must read or copy it before something else
    // overwrites it.
    EXPECT_EQ(t, &globalKxTime);
    EXPECT_NEAR(*t, 10e-9, 1e-15);
}

}  // namespace
