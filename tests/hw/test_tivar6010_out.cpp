// Output board: initialisation per revision, filter paths, the IF configuration
// and sequence, the attenuator split, settling deadlines, band edges, power.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hw/tivar6010_out.h"
#include "tests/hw/tivar6010_out_fixture.h"

namespace {

using kxtest::Lines;

// Ordered numbers rather than flags. In these tests the I/O update appears from REV_1F on, the
// AD5643 DAC pair from REV_1G on, and the RF path marker with REV_1J.
constexpr uint32_t REV_1 = 1, REV_1E = 2, REV_1F = 3, REV_1G = 4, REV_1J = 5;
// An option bit that is ORed into the revision word handed to init.
constexpr uint32_t DAC16 = TIVAR6010_OUT_OPTION_16BIT_ALC_DAC;

kx_freq hz(int64_t value)
{
    return kx_freq{value, 0};
}

class OutBoard : public kxtest::OutBoardTest {
protected:
    // A frequency setting as the device does it: future path, IF configuration, path, apply.
    void setFrequency(int64_t value)
    {
        // The future path is marked first, because later queries such as the maximum attenuation
        // go by that mark.
        const kx_freq f = hz(value);
        if (TIVAR6010_OUT_freqInIfPath(&board, &f))
            TIVAR6010_OUT_markFuturePathIf(&board);
        else
            TIVAR6010_OUT_markFuturePathRf(&board);
        kx_freq synth{};
        uint32_t multiplier = 0;
        // The multiplier found here is passed on below, where the IF path uses it as its divider
        // ratio. The synthesizer frequency itself is not needed by these tests.
        TIVAR6010_OUT_getIfConfiguration(&board, &f, &synth, &multiplier);
        kx_freq result{};
        // An RF path only changes the shift register's shadow; the IF path also writes its chips
        // at once.
        TIVAR6010_OUT_presetOrSetOutFreq(&board, &result, &f, multiplier);
    }
};

// ------------------------------------------------------------ init

struct InitCase {
    // Revision number, with option bits where the case needs them.
    uint32_t word;
    Lines lines;
};

TEST_F(OutBoard, InitWritesEachRevisionsChipsInOrderWithTheirFlags)
{
    // Shared by all four cases: two detector reads, then two writes each to the depth and prewarp
    // DACs.
    const Lines aux = {"read adc", "read adc", "depth 00 90 f1", "depth 00 10 f1", "prewarp 00 90 f1",
                       "prewarp 00 10 f1"};
    auto cat = [](std::vector<Lines> parts) {
        Lines all;
        for (auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // The 16-bit option adds a byte to the ALC DAC write. REV_1F brings the I/O update and other
    // transfer flags for the attenuators. REV_1G changes the divider's flags and replaces the
    // single DAC write with four writes to the DAC pair. The shift register is brought up bit by
    // bit, so the order of its lines matters as much as their values.
    const std::vector<InitCase> cases = {
        {REV_1, cat({{"sr 00 00 00 f0", "in FF f2", "out FF f2", "div FB 0E f0", "div 99 D1 99 C9 f0",
                      "div 00 30 00 20 f0", "dac 00 00 f1"},
                     aux,
                     {"dat31 00 f2", "sr 00 00 00 f0", "depth 04 14 f1", "sr 00 00 02 f0", "sr 00 00 03 f0",
                      "div C7 D1 C7 C1 f0", "sr 20 00 03 f0", "sr 20 00 07 f0"}})},
        {REV_1 | DAC16, cat({{"sr 00 00 00 f0", "in FF f2", "out FF f2", "div FB 0E f0", "div 99 D1 99 C9 f0",
                              "div 00 30 00 20 f0", "dac 00 00 00 f1"},
                             aux,
                             {"dat31 00 f2", "sr 00 00 00 f0", "depth 04 14 f1", "sr 00 00 02 f0",
                              "sr 00 00 03 f0", "div C7 D1 C7 C1 f0", "sr 20 00 03 f0", "sr 20 00 07 f0"}})},
        {REV_1F, cat({{"sr 00 00 00 f0", "ioupdate", "in FF f0", "out FF f0", "div FB 0E f0",
                       "div 99 D1 99 C9 f0", "div 00 30 00 20 f0", "dac 00 00 f1"},
                      aux,
                      {"dat31 00 f0", "sr 00 00 00 f0", "sr 00 00 40 f0", "depth 04 14 f1", "sr 00 00 42 f0",
                       "sr 00 00 43 f0", "ioupdate", "div C7 D1 C7 C1 f0", "sr 20 00 43 f0", "ioupdate",
                       "sr 20 00 47 f0", "ioupdate"}})},
        {REV_1G, cat({{"sr 00 00 00 f0", "ioupdate", "in FF f0", "out FF f0", "div FB 0E f1",
                       "div 99 D1 99 C9 f1", "div 00 30 00 20 f1", "dac 01 00 28 f1", "dac 01 00 38 f1",
                       "dac 00 00 18 f1", "dac 00 00 19 f1"},
                      aux,
                      {"dat31 00 f0", "sr 00 00 00 f0", "sr 00 00 40 f0", "depth 04 14 f1", "sr 00 00 42 f0",
                       "sr 00 00 43 f0", "ioupdate", "div C7 D1 C7 C1 f1", "sr 20 00 43 f0", "ioupdate",
                       "sr 20 00 47 f0", "ioupdate"}})},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.word);
        // The same board object is initialised again for each case, so the trace has to be emptied
        // in between.
        trace.clear();
        TIVAR6010_OUT_init(&board, c.word, TIVAR6010_OUT_SPI_BASE);
        // With true, lines() appends the transfer flags ("f0" to "f2"), which the other tests
        // leave out.
        EXPECT_EQ(lines(true), c.lines);
    }
}

TEST_F(OutBoard, StateAfterInit)
{
    init(REV_1G);
    EXPECT_FALSE(TIVAR6010_OUT_isAlcEnabled(&board));
    EXPECT_FALSE(TIVAR6010_OUT_getAlcHold(&board));
    EXPECT_TRUE(TIVAR6010_OUT_isAlcHoldAutoEnabled(&board));
    EXPECT_TRUE(TIVAR6010_OUT_isAlcBandwidthAuto(&board));
    EXPECT_FALSE(TIVAR6010_OUT_isAlcBandwidthLow(&board));
    EXPECT_TRUE(TIVAR6010_OUT_isAlcControllerInternal(&board));
    EXPECT_FALSE(TIVAR6010_OUT_isPdAttenuatorEnabled(&board));
    EXPECT_EQ(TIVAR6010_OUT_getAmState(&board), 0u);
    EXPECT_EQ(TIVAR6010_OUT_getAlcSetpoint(&board), 0);
    EXPECT_DOUBLE_EQ(*TIVAR6010_OUT_getAlcHoldDelay(&board), 0.25);
    EXPECT_DOUBLE_EQ(*TIVAR6010_OUT_getAlcHoldDelayMin(&board), 0.0);
    EXPECT_DOUBLE_EQ(*TIVAR6010_OUT_getAlcHoldDelayMax(&board), 10.0);
    // The same three bytes as the last shift register line of the init sequence, so shadow and
    // chip agree.
    EXPECT_EQ(shadow(), "20 00 47");
    EXPECT_EQ(TIVAR6010_OUT_getAd5643(&board), &board.dacPair);
    init(REV_1F);
    // REV_1F has a single ALC DAC, so there is no pair to hand out and callers must expect null.
    EXPECT_EQ(TIVAR6010_OUT_getAd5643(&board), nullptr);
}

TEST_F(OutBoard, TransferClocksByChip)
{
    init(REV_1G);
    struct Clock {
        const char* chip;
        kxspi_address address;
        uint32_t index;
    };
    // The clock index sits in bits 18 to 20 of a chip's bus address; index 5, for example, is 5 <<
    // 18 = 0x140000.
    const std::vector<Clock> clocks = {
        {"shift register", board.shiftRegister->address, 3}, {"AD5643", board.dacPair.address, 2},
        {"DAT31", board.ifAttenuator->address, 4},           {"HMC624 in", board.hmc624In->address, 3},
        {"HMC624 out", board.hmc624Out->address, 3},         {"AD5932", board.divider->address, 5},
        {"AD7940", board.detector->address, 5},              {"depth AD5432", board.depthDac->address, 5},
        {"prewarp AD5432", board.prewarpDac->address, 5},
    };
    for (const Clock& c : clocks)
        EXPECT_EQ((c.address >> 18) & 7u, c.index) << c.chip;
    // The single ALC DAC exists on boards before the DAC pair and runs on the same clock index as
    // the other AD5432s.
    init(REV_1F);
    EXPECT_EQ((board.alcDac->address >> 18) & 7u, 5u);
}

TEST_F(OutBoard, WritesEndWithTheIoUpdateOnlyWhereTheBoardHasOne)
{
    init(REV_1F);
    TIVAR6010_OUT_applyPreset(&board);
    TIVAR6010_OUT_applyCsyncPreset(&board);
    TIVAR6010_OUT_syncIoupdate(&board);
    // applyPreset() writes the register and fires the update. applyCsyncPreset() only writes, and
    // the second "ioupdate" comes from syncIoupdate().
    EXPECT_EQ(lines(), (Lines{"sr 20 00 47", "ioupdate", "sr 20 00 47", "ioupdate"}));
    init(REV_1E);
    TIVAR6010_OUT_applyPreset(&board);
    TIVAR6010_OUT_syncIoupdate(&board);
    TIVAR6010_OUT_setTotalIfStepAttenuation(&board, 5);
    // Without an I/O update line, syncIoupdate() does nothing and each write stands alone.
    EXPECT_EQ(lines(), (Lines{"sr 20 00 07", "dat31 05"}));
}

// ------------------------------------------------------------ paths

struct PathCase {
    uint32_t revision;
    int64_t hz;
    int32_t path;
    // The second shift register byte, which selects the filter.
    uint8_t code;
};

TEST_F(OutBoard, FrequencySelectsThePathAndItsCode)
{
    // Lower edges belong to the upper band: 9,999,999 Hz is still the IF path 0 and 10 MHz is path
    // 1. The number jumps from 7 to 9 at 140 MHz, so it is no plain count of bands. REV_1 has no
    // edge at 4.6 GHz, so its path 19 starts at 5.3 GHz, where later boards already use path 20.
    const std::vector<PathCase> cases = {
        {REV_1F, 9'999'999, 0, 0x31},     {REV_1F, 10'000'000, 1, 0x00},    {REV_1F, 44'999'999, 4, 0x30},
        {REV_1F, 45'000'000, 5, 0x80},    {REV_1F, 139'999'999, 7, 0xA0},   {REV_1F, 140'000'000, 9, 0xC0},
        {REV_1, 4'600'000'000, 18, 0x0A}, {REV_1E, 4'600'000'000, 19, 0x06}, {REV_1G, 4'600'000'000, 19, 0x06},
        {REV_1G, 5'300'000'000, 20, 0x0E}, {REV_1, 5'300'000'000, 19, 0x06},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.hz);
        init(c.revision);
        setFrequency(c.hz);
        EXPECT_EQ(board.currentPath, c.path);
        EXPECT_EQ(board.shiftRegister->shadow[1], c.code);
        // Nothing but the IF path's own words is written before the caller applies.
        if (c.path != 0) {
            EXPECT_EQ(lines(), Lines{});
        }
    }
}

TEST_F(OutBoard, RevisionFiveMarksTheRfPathInBitSix)
{
    init(REV_1J);
    setFrequency(100'000'000);
    // The marker is set for an RF path and must go away again on the IF path. Boards without I/O
    // update use the same bit as a pulse in their IF sequence.
    EXPECT_EQ(board.shiftRegister->shadow[0] & 0x40, 0x40);
    setFrequency(1'000'000);
    EXPECT_EQ(board.shiftRegister->shadow[0] & 0x40, 0);
    init(REV_1G);
    setFrequency(100'000'000);
    EXPECT_EQ(board.shiftRegister->shadow[0] & 0x40, 0);
}

TEST_F(OutBoard, APathAboveTwentyIsReportedStoredAndNotCoded)
{
    init(REV_1F);
    // Loads the code 0xC0 first, so that the checks below can tell a kept code from a cleared one.
    TIVAR6010_OUT_presetPath(&board, 9);
    testing::internal::CaptureStderr();
    TIVAR6010_OUT_presetPath(&board, 21);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "path number exceeds maximum..\n");
    // The bad number is stored even though no code was set for it, so currentPath and the register
    // no longer match.
    EXPECT_EQ(board.currentPath, 21);
    EXPECT_EQ(board.shiftRegister->shadow[1], 0xC0);
    // Below 0 there is no code either (no read before the table).
    testing::internal::CaptureStderr();
    TIVAR6010_OUT_presetPath(&board, -2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "path number exceeds maximum..\n");
    EXPECT_EQ(board.shiftRegister->shadow[1], 0xC0);
}

TEST_F(OutBoard, ASecondInitKeepsTheBusListenersBehindTheDacPair)
{
    init(REV_1G);
    AD5643 other{};
    AD5643_init(&other, 0x144900);  // joins the chain behind the board's DAC pair
    // The second init must not cut off the record that was linked behind the DAC pair in the
    // meantime.
    init(REV_1G);
    AD5643_setValue(&other, 0, 5);
    trace.clear();
    // The value is unchanged and already cached, so nothing goes out. After the invalidation the
    // same value must be sent once more, which happens only if this DAC is still in the chain.
    AD5643_setValue(&other, 0, 5);
    EXPECT_EQ(trace.entries().size(), 0u);
    kxspi_notifyInvalidationListener();
    AD5643_setValue(&other, 0, 5);
    EXPECT_EQ(trace.entries().size(), 1u);
    kxspiReset();  // the chain must not outlive this test's records
}

// ------------------------------------------------------------ IF configuration

struct IfCase {
    kx_freq f;
    // Expected synthesizer setting, the output frequency times the multiplier.
    kx_freq synth;
    uint32_t multiplier;
};

TEST_F(OutBoard, IfConfigurationRunsTheSynthesizerAtTwentyTwoToFortyFiveMegahertz)
{
    init(REV_1F);
    // The multiplier is a power of two: 1 MHz x 32 = 32 MHz, 9,999,999 Hz x 4 = 39,999,996 Hz. In
    // the last case 5,000,000.5 Hz x 8 carries the half hertz into the integer part. Zero gets
    // multiplier 1, so the search for a power of two has to end for it as well.
    const std::vector<IfCase> cases = {
        {hz(1'000'000), hz(32'000'000), 32},
        {hz(9'999'999), hz(39'999'996), 4},
        {hz(20'000'000), hz(20'000'000), 1},
        {hz(0), hz(0), 1},
        {kx_freq{5'000'000, 1ull << 63}, kx_freq{40'000'004, 0}, 8},  // the fraction goes along
    };
    for (const IfCase& c : cases) {
        SCOPED_TRACE(c.f.integer);
        kx_freq synth{};
        uint32_t multiplier = 0;
        EXPECT_EQ(TIVAR6010_OUT_getIfConfiguration(&board, &c.f, &synth, &multiplier), 0);
        EXPECT_EQ(synth.integer, c.synth.integer);
        EXPECT_EQ(synth.frac, c.synth.frac);
        EXPECT_EQ(multiplier, c.multiplier);
        // The exact output frequency divides by 2^i; the multiplier stays 1.
        uint32_t divider = 0, mult = 0;
        // Reads back what getIfConfiguration() stored in the board, so the two calls belong
        // together in this order.
        TIVAR6010_OUT_getDividerMultiplier(&board, &divider, &mult);
        EXPECT_EQ(divider, c.multiplier);
        EXPECT_EQ(mult, 1u);
    }
}

TEST_F(OutBoard, IfSequenceOnBoardsWithIoUpdate)
{
    init(REV_1F);
    setFrequency(5'000'000);  // divider 8
    // The divider's second word holds 4096 / ratio in its low twelve bits: 0x200 for ratio 8, and
    // 0x100 for ratio 16 in the next test. The shift register is not part of the sequence; its
    // path code waits in the shadow until the caller applies it.
    EXPECT_EQ(lines(), (Lines{"in FF", "out FF", "ioupdate", "div FB 0E", "div 00 D2 00 C0"}));
    EXPECT_EQ(board.shiftRegister->shadow[1], 0x31);
}

TEST_F(OutBoard, IfSequenceOnEarlyBoardsPulsesBitSixAndParksTheClosedLoopDac)
{
    // Coming from an RF path (300 us), loop closed: the DAC is saved, zeroed and restored.
    init(REV_1E);
    // Puts the board on an RF path, which selects the longer wait of 300 us.
    setFrequency(100'000'000);
    TIVAR6010_OUT_enableAlc(&board);
    TIVAR6010_OUT_setAlcDacValue(&board, 1234);  // 0x04D2
    trace.clear();
    setFrequency(5'000'000);
    // (Bit 1: the automatic choice made the ALC bandwidth low when the loop went on.)
    EXPECT_EQ(lines(), (Lines{"in FF", "out FF", "sr 23 31 07", "sleep 300", "dac 00 00", "div FB 0E",
                              "div 00 D2 00 C0", "sr 63 31 07", "sr 23 31 07", "dac D2 04"}));

    // From the IF path (50 us), loop disabled: the DAC is left alone.
    TIVAR6010_OUT_disableAlc(&board);
    trace.clear();
    setFrequency(2'500'000);  // divider 16
    EXPECT_EQ(lines(), (Lines{"in FF", "out FF", "sr 22 31 07", "sleep 50", "div FB 0E", "div 00 D1 00 C0",
                              "sr 62 31 07", "sr 22 31 07"}));

    // On hold the loop is open too.
    TIVAR6010_OUT_enableAlc(&board);
    // Set directly in the record, so that the hold state changes without any write of its own.
    board.alc.hold = 1;
    trace.clear();
    setFrequency(2'500'000);
    const Lines held = lines();
    // rfind() at position 0 is a prefix test; it counts DAC lines of either kind, zeroing or
    // restoring.
    EXPECT_EQ(std::count_if(held.begin(), held.end(), [](const std::string& l) { return l.rfind("dac", 0) == 0; }),
              0);
}

// ------------------------------------------------------------ attenuators

struct SplitCase {
    uint32_t revision;
    int64_t hz;
    uint32_t total;
    // Expected trace lines for the input and the output attenuator.
    std::string in;
    std::string out;
};

TEST_F(OutBoard, TotalAttenuationIsSplitOverTheTwoRfAttenuators)
{
    // The attenuators take the value inverted: 8 is 0xFF - 8 = 0xF7, and 63 is 0xC0. On REV_1G the
    // input takes everything up to 33; of 40, the 7 above that are shared as 3 and 4, which gives
    // 36 and 4.
    const std::vector<SplitCase> cases = {
        {REV_1F, 1'000'000'000, 10, "in F7", "out FD"},   // 8 / 2
        {REV_1F, 1'000'000'000, 5, "in FA", "out FF"},    // 5 / 0
        {REV_1F, 1'000'000'000, 126, "in C0", "out C0"},  // 63 / 63
        {REV_1F, 1'000'000'000, 200, "in C0", "out C0"},  // 63 / 63
        {REV_1G, 1'000'000'000, 20, "in EB", "out FF"},   // b = 33: 20 / 0
        {REV_1G, 1'000'000'000, 40, "in DB", "out FB"},   // b = 33: 36 / 4
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.total);
        init(c.revision);
        setFrequency(c.hz);
        trace.clear();
        EXPECT_EQ(TIVAR6010_OUT_setTotalStepAttenuation(&board, c.total), 0);
        EXPECT_EQ(lines(), (Lines{c.in, c.out, "ioupdate"}));
        // The getter returns the requested total even where the chips stop at 63 each, so 200
        // reads back as 200 while 126 is set.
        EXPECT_EQ(TIVAR6010_OUT_getTotalStepAttenuation(&board), c.total);
        trace.clear();
        // This variant writes the same two chips but leaves the I/O update to the caller.
        TIVAR6010_OUT_setCsyncTotalStepAttenuation(&board, c.total);
        EXPECT_EQ(lines(), (Lines{c.in, c.out}));
    }
}

TEST_F(OutBoard, TheIfPathAttenuatesWithTheDat31UpTo63)
{
    init(REV_1F);
    setFrequency(1'000'000);
    trace.clear();
    TIVAR6010_OUT_setTotalStepAttenuation(&board, 70);
    // 70 is limited to 63 (0x3F). Unlike the RF attenuators, this chip gets its value uninverted.
    EXPECT_EQ(lines(), (Lines{"dat31 3F", "ioupdate"}));
    EXPECT_EQ(TIVAR6010_OUT_getTotalStepAttenuation(&board), 70u);
    EXPECT_EQ(TIVAR6010_OUT_getTotalStepAttenuationMax(&board), 63u);
    // The maximum follows the marked future path, not the current one, so it changes before any
    // frequency is set.
    TIVAR6010_OUT_markFuturePathRf(&board);
    EXPECT_EQ(TIVAR6010_OUT_getTotalStepAttenuationMax(&board), 126u);
}

// ------------------------------------------------------------ deadlines, bands, power

TEST_F(OutBoard, APathChangeStartsTheSettlingDeadlineTheSamePathKeepsIt)
{
    init(REV_1F);
    setFrequency(100'000'000);
    const RTIME first = board.pathSettlingDeadline;
    // The settling time is 100 ms in nanoseconds, with 1 ms of slack in the check.
    EXPECT_GE(first, kxtest::TestClock::now() + 99'000'000);
    // Moves time on so that a deadline wrongly restarted on the same path would differ from the
    // first.
    kxtest::TestClock::advance(50'000'000);
    setFrequency(120'000'000);  // still path 7
    EXPECT_EQ(board.pathSettlingDeadline, first);
    setFrequency(200'000'000);  // path 9
    EXPECT_GE(board.pathSettlingDeadline, kxtest::TestClock::now() + 99'000'000);
    // The read waits for it on the test clock.
    TIVAR6010_OUT_waitSettlingTime(&board);
    EXPECT_GE(kxtest::TestClock::now(), board.pathSettlingDeadline);
}

TEST_F(OutBoard, BandEdges)
{
    init(REV_1);
    kx_freq edges[40]{};
    // The index says where to start and is moved past the last edge written: 2 + 19 edges = 21.
    // Entries before it are left to the caller.
    uint32_t index = 2;
    EXPECT_EQ(TIVAR6010_OUT_getFrequencyBands(&board, edges, 40, &index), 0);
    EXPECT_EQ(index, 21u);
    const std::vector<int64_t> rev1 = {10'000'000,    15'000'000,    21'000'000,    31'000'000,   45'000'000,
                                       65'000'000,    95'000'000,    140'000'000,   220'000'000,  290'000'000,
                                       450'000'000,   650'000'000,   1'050'000'000, 1'500'000'000, 2'000'000'000,
                                       3'000'000'000, 3'900'000'000, 5'300'000'000, 9'999'999'999};
    for (size_t k = 0; k < rev1.size(); ++k) {
        EXPECT_EQ(edges[2 + k].integer, rev1[k]) << k;
        EXPECT_EQ(edges[2 + k].frac, 0u);
    }
    init(REV_1F);
    index = 0;
    EXPECT_EQ(TIVAR6010_OUT_getAlcFrequencyBands(&board, edges, 40, &index), 0);
    // REV_1F has 4.6 GHz as an additional edge between 3.9 and 5.3 GHz, at index 17 when counting
    // from 0.
    EXPECT_EQ(edges[17].integer, 4'600'000'000);
    EXPECT_EQ(edges[18].integer, 5'300'000'000);

    kx_freq small[10]{};
    index = 0;
    // If the array is too short it is filled to its end, the tenth edge being 290 MHz, but the
    // index does not move. A caller must therefore check the result before using the edges.
    EXPECT_EQ(TIVAR6010_OUT_getFrequencyBands(&board, small, 10, &index), -321);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(small[9].integer, 290'000'000);
}

TEST_F(OutBoard, PowerDownAndUp)
{
    init(REV_1F);
    EXPECT_EQ(TIVAR6010_OUT_powerDown(&board), 0);
    // The divider is stopped first, then bit 0 of the third byte is cleared.
    EXPECT_EQ(lines(), (Lines{"div FB 0A", "sr 20 00 46", "ioupdate"}));
    trace.clear();
    const RTIME before = kxtest::TestClock::now();
    EXPECT_EQ(TIVAR6010_OUT_powerUp(&board), 0);
    // Power up writes the register twice, with bit 0 set only in the second write, and a single
    // I/O update ends the sequence. It also starts a new settling deadline.
    EXPECT_EQ(lines(), (Lines{"div FB 0E", "sr 20 00 46", "sr 20 00 47", "ioupdate"}));
    EXPECT_GE(board.pathSettlingDeadline, before + 100'000'000);
    init(REV_1E);
    TIVAR6010_OUT_powerDown(&board);
    EXPECT_EQ(lines(), (Lines{"div FB 0A", "sr 20 00 06"}));
}

TEST_F(OutBoard, StandbyPresetsOnlyTheShadow)
{
    init(REV_1F);
    setFrequency(100'000'000);
    trace.clear();
    TIVAR6010_OUT_presetEnableStandby(&board);
    EXPECT_EQ(board.shiftRegister->shadow[2] & 0x01, 0);
    // -1 is a number no frequency selects, so the path last used is forgotten.
    EXPECT_EQ(board.previousPath, -1);
    TIVAR6010_OUT_presetDisableStandby(&board);
    // Leaving standby sets bits 0 and 1 together. As with the other presets, nothing reaches the
    // chip until the caller applies the shadow.
    EXPECT_EQ(board.shiftRegister->shadow[2] & 0x03, 0x03);
    EXPECT_EQ(lines(), Lines{});
}

TEST_F(OutBoard, TrackAndHoldPulseWidthFromRevisionThree)
{
    init(REV_1E);
    // A recognisable value, to show that the refusal on REV_1E leaves the caller's variable alone.
    double width = 5.0;
    EXPECT_EQ(TIVAR6010_OUT_getMinimumTshPulsewidth(&board, &width), -241);
    EXPECT_EQ(width, 5.0);
    init(REV_1F);
    EXPECT_EQ(TIVAR6010_OUT_getMinimumTshPulsewidth(&board, &width), 0);
    EXPECT_EQ(width, 1e-6);
    // A null pointer is accepted where the board has the function, so a caller can ask just
    // whether it is supported.
    EXPECT_EQ(TIVAR6010_OUT_getMinimumTshPulsewidth(&board, nullptr), 0);
}

TEST_F(OutBoard, InfoNamesTheChipsInOrder)
{
    init(REV_1F);
    testing::internal::CaptureStdout();
    TIVAR6010_OUT_printInfo(&board);
    const std::string info = testing::internal::GetCapturedStdout();
    // The expected text is built with the same %p formatting, because the addresses differ from
    // run to run.
    char head[256];
    std::snprintf(head, sizeof head,
                  "TIVAR6010_OUT: %p\n\tboard = 0\n\tcontains: \n\t\tshift register: %p\n\t\tHMC624 (IN): %p\n",
                  static_cast<void*>(&board), static_cast<void*>(board.shiftRegister),
                  static_cast<void*>(board.hmc624In));
    EXPECT_EQ(info.rfind(head, 0), 0u) << info;
    char dacs[128];
    std::snprintf(dacs, sizeof dacs, "\t\tAD5432 (IN): %p\n\t\tAD5432 (LOG): %p\n", static_cast<void*>(board.depthDac),
                  static_cast<void*>(board.prewarpDac));
    EXPECT_NE(info.find(dacs), std::string::npos) << info;
    EXPECT_NE(info.find("Shift Register: "), std::string::npos);
    // Only the relative order is checked here, so the chips' own text may change freely.
    EXPECT_LT(info.find("\nHMC624: "), info.find("\nDAT31: "));
    EXPECT_NE(info.find("\nDAT31: "), std::string::npos);
}

TEST_F(OutBoard, TheDacPairSelfTest)
{
    init(REV_1G);
    EXPECT_EQ(TIVAR6010_test(&board), 0);
    // The first four writes repeat the DAC pair's set-up from init. Only then does a value follow,
    // and the I/O update makes it take effect.
    EXPECT_EQ(lines(), (Lines{"dac 01 00 28", "dac 01 00 38", "dac 00 00 18", "dac 00 00 19", "dac 00 7D 18",
                              "ioupdate"}));
}

}  // namespace
