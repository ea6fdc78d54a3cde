/*
 * Tests the AD9910 synthesizer driver at two levels. The fixture tests call the driver and compare
 * the ordered register writes, I/O updates and stream pauses with literal lists; the plain tests
 * call the ramp calculations directly and check the numbers. The driver keeps clock, output
 * frequency, tuning word, divider and control bits in its record, so the chirp tests preset the
 * first three before they start a ramp. Chirp results are also written back into the caller's
 * record. One test repeats a chirp on an FS unit, where writes and updates go to two fakes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/kxtypes.h"
#include "hw/ad9910.h"
#include "hw/kxspi.h"
#include "hw/kxspi_kxgio.h"
#include "support/bus_trace.h"
#include "support/bus_fixture.h"
#include "support/fs_bridge_fake.h"
#include "support/fs_if_fake.h"
#include "sweep/chirp.h"

namespace {

// A kx_freq is whole hertz plus a 64-bit binary fraction, so 0x199999999999999A in the second
// field stands for 0.1 Hz.
kx_freq hz(int64_t integer) { return kx_freq{integer, 0}; }

// One trace entry as "slave n flags wire-bytes"; pseudo commands by number
// (257 I/O update, 272 stream pause with its microseconds as the value).
struct Entry {
    uint32_t addr;
    uint32_t n;
    uint32_t value;
    std::string wire;
};

// Expected and recorded entries both pass through here, so a mismatch is reported by the test
// library as readable strings.
std::vector<std::string> text(const std::vector<Entry>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(std::to_string(e.addr) + " " + std::to_string(e.n) + " " +
                      std::to_string(e.value) + " " + e.wire);
    return out;
}

std::vector<std::string> stream(const kxtest::BusTrace& trace)
{
    std::vector<Entry> entries;
    for (const auto& e : trace.entries())
        entries.push_back({e.addr, e.n, e.value, e.wire});
    return text(entries);
}

// Register writes are held in the chip's buffers until an I/O update makes them active together,
// so the place of this entry in a list matters as much as the writes.
const Entry kIoupdate{257, 0, 0, ""};
const Entry kPause100{272, 0, 100, ""};

// Synthesizer board, slave 2; bus bits and clock do not reach the kernel route.
constexpr kxspi_address kAddress = KXSPI_BASE_DDS | 2;

// A unit without the FS FPGA, its stream pause handed to the runtime as at
// start-up.
class AD9910Driver : public kxtest::BusFixture {
protected:
    // The trace is cleared after init, so the lists in the tests start with the first write of the
    // call under test. The record is left as init leaves it: marked powered down, with the input
    // divider off.
    void SetUp() override
    {
        BusFixture::SetUp();
        kxgio_init();
        AD9910_init(&dds, kAddress, 1);
        trace.clear();
    }

    // 1 GHz clock, 250 MHz out, word 2^30; nothing written.
    void presetQuarterClock()
    {
        // The three presets must agree with each other: 2^30 / 2^32 is a quarter, and a quarter of
        // 1 GHz is 250 MHz.
        const kx_freq in = hz(1000000000);
        const kx_freq out = hz(250000000);
        AD9910_presetDDSIn(&dds, &in);
        AD9910_presetDDSOut(&dds, &out);
        AD9910_presetFtwOnly(&dds, 0x40000000u);
    }

    AD9910 dds{};
};

// Has no set-up of its own, because the writes of init are what the test looks at.
class AD9910Init : public kxtest::BusFixture {};

TEST_F(AD9910Init, WritesTheThreeControlRegistersAndRegistersTheSlave)
{
    AD9910 dds{};
    EXPECT_EQ(AD9910_init(&dds, kAddress, 1), 0);
    EXPECT_EQ(stream(trace), text({
                                 {2, 5, 0, "0000000000"},
                                 {2, 5, 0, "0100000060"},
                                 {2, 5, 0, "020F3FC400"},
                             }));
    EXPECT_EQ(trace.words("AD9910").size(), 3u);
    // In the buffer the value lies least significant byte first, the instruction last.
    EXPECT_EQ(trace.entries().at(2).data, "00C43F0F02");
    // The record counts as powered down straight after init, which is why the RAM load tests call
    // AD9910_powerUp first.
    EXPECT_EQ(dds.poweredDown, 1);
    EXPECT_EQ(AD9910_isInputDividerEnabled(&dds), 0);
}

// Follows one tuning word through each correction. The halved clock needs twice the word,
// 0x2468ACF0. The offset is subtracted after the doubling, giving 0x24689CF0, and a gain of 2
// scales it to 0x4000, giving 0x24686CF0. The phase offset then fills the upper half of the
// profile 0 register, and later profile writes must keep it. Each change of offset or gain
// rewrites both the FTW register (07) and profile 0 (0E).
TEST_F(AD9910Driver, TuningWordWithInputDividerOffsetGainAndPhase)
{
    AD9910_presetFtwOnly(&dds, 0x12345678u);
    EXPECT_EQ(AD9910_enableInputDivider(&dds), 0);   // word goes out doubled
    EXPECT_EQ(AD9910_setFTWoffset(&dds, 0x1000), 0);
    EXPECT_EQ(AD9910_setFMGain(&dds, 0x12), 0);      // gain 2 scales the offset by 4
    EXPECT_EQ(AD9910_setPhaseOffsetU16(&dds, 0xABCD), 0);
    EXPECT_EQ(AD9910_enableParPort(&dds), 0);
    EXPECT_EQ(AD9910_applyFtwOnly(&dds, 0x12345678u), 0);   // parallel port: FTW register only
    EXPECT_EQ(AD9910_disableParPort(&dds), 0);
    EXPECT_EQ(AD9910_applyFtwOnly(&dds, 0x12345678u), 0);   // otherwise profile 0 only
    EXPECT_EQ(stream(trace), text({
                                 {2, 5, 0, "020F3F4400"},
                                 {2, 5, 0, "072468ACF0"},
                                 {2, 9, 0, "0E000000002468ACF0"},
                                 {2, 5, 0, "0724689CF0"},
                                 {2, 9, 0, "0E0000000024689CF0"},
                                 {2, 5, 0, "0100000062"},
                                 {2, 5, 0, "0724686CF0"},
                                 {2, 9, 0, "0E0000000024686CF0"},
                                 {2, 3, 0, "08ABCD"},
                                 {2, 9, 0, "0E0000ABCD24686CF0"},
                                 {2, 5, 0, "0100000072"},
                                 {2, 5, 0, "0724686CF0"},
                                 {2, 5, 0, "0100000062"},
                                 {2, 9, 0, "0E0000ABCD24686CF0"},
                             }));
    // Only the low four bits of the gain argument 0x12 are kept.
    EXPECT_EQ(dds.fmGain, 2);
}

// Unlike AD9910_enableInputDivider, the preset calls don't send the tuning word again. The divider
// is on while bit 15 of the register is clear, hence 4400 for on and C400 for off.
TEST_F(AD9910Driver, PresetInputDividerWritesOnlyCfr3)
{
    EXPECT_EQ(AD9910_presetInputDividerEnabled(&dds), 0);
    EXPECT_EQ(AD9910_isInputDividerEnabled(&dds), 1);
    EXPECT_EQ(AD9910_presetInputDividerDisabled(&dds), 0);
    EXPECT_EQ(AD9910_isInputDividerEnabled(&dds), 0);
    EXPECT_EQ(stream(trace), text({{2, 5, 0, "020F3F4400"}, {2, 5, 0, "020F3FC400"}}));
}

// Half the system clock is word 0x80000000 on the wire with or without the divider. With the
// divider on, the record holds half of that, since the driver doubles the word when it sends it.
TEST_F(AD9910Driver, Div2IsAlwaysWrittenAsHalfTheSystemClock)
{
    for (int divider : {0, 1}) {
        if (divider)
            AD9910_presetInputDividerEnabled(&dds);
        trace.clear();
        AD9910_presetDiv2(&dds);
        EXPECT_EQ(AD9910_applyDiv2(&dds), 0);
        EXPECT_EQ(stream(trace), text({{2, 9, 0, "0E0000000080000000"}})) << divider;
        uint64_t word = 0;
        AD9910_getFtwOnly(&dds, &word);
        EXPECT_EQ(word, divider ? 0x40000000u : 0x80000000u);
    }
}

// The low 32 bits are 0x40000001, one step above a quarter. That step is 1e9 / 2^32 Hz, whose
// 64-bit fraction is 1e9 shifted left by 32, or 0x3B9ACA0000000000. Bit 32 would add a whole clock
// frequency if it were not dropped.
TEST_F(AD9910Driver, RealOutputFrequencyFromTheLow32Bits)
{
    const kx_freq in = hz(1000000000);
    AD9910_presetDDSIn(&dds, &in);
    AD9910_presetFtwOnly(&dds, 0x140000001ull);   // bit 32 is not the chip's
    const kx_freq* out = AD9910_calculateAndGetRealFout(&dds);
    EXPECT_EQ(out->integer, 250000000);
    EXPECT_EQ(out->frac, 0x3B9ACA0000000000ull);   // 1e9 / 2^32 Hz
    EXPECT_TRUE(stream(trace).empty());
}

// Power-down only changes the first control register, while power-up writes all three. Both calls
// send their words even if the state doesn't change, as the first call here shows.
TEST_F(AD9910Driver, PowerDownAndUp)
{
    EXPECT_EQ(AD9910_powerDown(&dds), 0);
    EXPECT_EQ(dds.poweredDown, 1);
    EXPECT_EQ(AD9910_powerUp(&dds), 0);
    EXPECT_EQ(dds.poweredDown, 0);
    EXPECT_EQ(stream(trace), text({
                                 {2, 5, 0, "00000000F0"},
                                 {2, 5, 0, "0000000000"},
                                 {2, 5, 0, "0100000060"},
                                 {2, 5, 0, "020F3FC400"},
                             }));
}

// The call still returns 0, so a caller can't tell from the result that no words were loaded.
TEST_F(AD9910Driver, RamLoadSendsNothingWhilePoweredDown)
{
    const uint32_t words[2] = {0x11223344u, 0x55667788u};
    EXPECT_EQ(AD9910_writeProfile0Ram(&dds, 0x10, 2, words, 0), 0);
    EXPECT_TRUE(stream(trace).empty());
}

// Before the RAM is touched the driver turns the parallel port on, sets the FM gain to 0 and sends
// a zero tuning word. RAM enable must be clear, and made so by an update, before the profile and
// the data follow. In the profile the rate starts at bit 40 and the end address at bit 30, so rate
// 16 and end 1 give 0x0000100040000004; the low bits choose recirculate (4) or bidirectional (3).
TEST_F(AD9910Driver, RamLoadSequence)
{
    AD9910_powerUp(&dds);
    AD9910_setFMGain(&dds, 5);
    trace.clear();
    const uint32_t words[2] = {0x11223344u, 0x55667788u};
    EXPECT_EQ(AD9910_writeProfile0Ram(&dds, 0x10, 2, words, 0), 0);
    EXPECT_EQ(stream(trace), text({
                                 {2, 5, 0, "0100000075"},           // parallel port on
                                 {2, 5, 0, "0100000070"},           // FM gain 0
                                 {2, 5, 0, "0700000000"},
                                 {2, 9, 0, "0E0000000000000000"},
                                 {2, 5, 0, "0000000000"},           // RAM enable clear
                                 kIoupdate,
                                 {2, 9, 0, "0E0000100040000004"},   // rate 16, end 1, recirculate
                                 kIoupdate,
                                 {2, 9, 0, "165566778811223344"},   // last word first
                                 kIoupdate,
                             }));
    EXPECT_EQ(dds.ramProfile, 0x0000100040000004ull);

    trace.clear();
    EXPECT_EQ(AD9910_writeProfile0Ram(&dds, 0x10, 2, words, 1), 0);
    EXPECT_EQ(trace.entries().at(6).wire, "0E0000100040000003");   // bidirectional
}

// The RAM takes 1 to 1024 words. For 1024 the end address is 1023, which at bit 30 reads FFC0 in
// the wire text, and the transfer is 1024 * 4 bytes plus the instruction, 4097. Indexes 6 and 8
// are the profile and data entries of the sequence in the test above.
TEST_F(AD9910Driver, RamLoadOutsideTheChipsWordsIsRefused)
{
    AD9910_powerUp(&dds);
    trace.clear();
    static uint32_t words[1025];
    EXPECT_EQ(AD9910_writeProfile0Ram(&dds, 1, 0, words, 0), -200);
    EXPECT_EQ(AD9910_writeProfile0Ram(&dds, 1, 1025, words, 0), -200);
    EXPECT_TRUE(stream(trace).empty());
    EXPECT_EQ(AD9910_writeProfile0Ram(&dds, 1, 1024, words, 0), 0);
    EXPECT_EQ(trace.entries().at(6).wire, "0E000001FFC0000004");
    EXPECT_EQ(trace.entries().at(8).n, 4097u);
}

// In the first control register the top bit enables the RAM and the bits below it choose the
// destination: A0 is phase, 80 is frequency. Switching the RAM off also restores the tuning word,
// which is zero here because no test step has set one.
TEST_F(AD9910Driver, RamModesSelectTheDestination)
{
    EXPECT_EQ(AD9910_enableRamModePow(&dds), 0);
    EXPECT_EQ(AD9910_enableRamModeFtw(&dds), 0);
    EXPECT_EQ(AD9910_disableRamMode(&dds), 0);
    EXPECT_EQ(stream(trace), text({
                                 {2, 5, 0, "00A0000000"},
                                 {2, 5, 0, "0100000060"},
                                 kIoupdate,
                                 {2, 5, 0, "0080000000"},
                                 {2, 5, 0, "0100000060"},
                                 kIoupdate,
                                 {2, 5, 0, "0000000000"},
                                 {2, 5, 0, "0700000000"},
                                 {2, 9, 0, "0E0000000000000000"},
                                 kIoupdate,
                             }));
}

// The lower limit is the first argument and the upper limit the second; equal limits are allowed.
// In all three ramp registers the first argument lands in the low half of the word, so the rising
// step and rate stand at the end of the wire text and the falling ones before them.
TEST_F(AD9910Driver, RampLimitsUpperBelowLowerAreRefused)
{
    EXPECT_EQ(AD9910_setDrgLimits(&dds, 5, 4), -200);
    EXPECT_TRUE(stream(trace).empty());
    EXPECT_EQ(AD9910_setDrgLimits(&dds, 4, 4), 0);
    EXPECT_EQ(AD9910_setDrgStepSize(&dds, 0x01020304u, 0x05060708u), 0);
    EXPECT_EQ(AD9910_setDrgRate(&dds, 0x1234, 0x5678), 0);
    EXPECT_EQ(stream(trace), text({
                                 {2, 9, 0, "0B0000000400000004"},
                                 {2, 9, 0, "0C0506070801020304"},
                                 {2, 5, 0, "0D56781234"},
                             }));
}

// Without a frequency argument both the clock and the divider come from the record: 2 GHz halved
// gives a tick of 4 ns. With an argument the divider argument counts instead, so the same 2 GHz
// gives 2 ns although the record's divider is on. Requests are held between 1 and 65535 ticks.
TEST_F(AD9910Driver, TimebaseFromTheRecordWhenNoFrequencyIsGiven)
{
    const kx_freq in = hz(2000000000);
    AD9910_presetDDSIn(&dds, &in);
    AD9910_presetInputDividerEnabled(&dds);
    EXPECT_DOUBLE_EQ(AD9910_getChirpTimebaseClosest(&dds, nullptr, 0, 1.0), 65535 * 4e-9);
    EXPECT_DOUBLE_EQ(AD9910_getChirpTimebaseClosest(&dds, nullptr, 0, 0.0), 4e-9);
    EXPECT_DOUBLE_EQ(AD9910_getChirpTimebaseClosest(&dds, &in, 0, 0.0), 2e-9);
}

// 127.5 .. 128.5 MHz at 1 GHz / 250 MHz: span word 2^23.
ChirpRecord cleanChirp(int32_t mode)
{
    // The span is 1/128 of the 128 MHz centre. The same share of the 250 MHz output is 1.953125
    // MHz, and that over 1 GHz times 2^32 is 8388608, or 2^23.
    ChirpRecord c;
    c.startFrequency = hz(127500000);
    c.stopFrequency = hz(128500000);
    c.mode = mode;
    return c;
}

// Nine points make eight steps, so the step is 2^23 / 8 = 0x100000, and 1 us is 250 ticks of 4 ns.
// The ramp is first driven to its upper limit with the largest step at rate 1, and the pause gives
// it time to arrive; only then do the real rate and step follow. Sending them earlier would start
// the chirp from an unknown point.
TEST_F(AD9910Driver, ManualChirpProgramsTheRampAndWritesBackTheRealisedChirp)
{
    presetQuarterClock();
    ChirpRecord c = cleanChirp(1);
    c.points = 9;
    c.dwell = 1e-6;
    c.count = 1;
    ASSERT_EQ(AD9910_enableChirp(&dds, &c), 0);
    EXPECT_EQ(stream(trace), text({
                                 {2, 9, 0, "0B404000003FC00000"},   // limits
                                 {2, 5, 0, "0100000060"},           // destination frequency
                                 {2, 5, 0, "0000000000"},           // ramp off
                                 {2, 5, 0, "0100000060"},
                                 kIoupdate,
                                 {2, 5, 0, "0D00010001"},           // rate 1, 1
                                 {2, 9, 0, "0C00000000FFFFFFFF"},   // park at the upper limit
                                 {2, 5, 0, "0000008000"},           // ramp on
                                 {2, 5, 0, "01000E0060"},
                                 kIoupdate,
                                 kPause100,
                                 {2, 5, 0, "0D00FA00FA"},           // rate 250
                                 {2, 9, 0, "0C0010000000000000"},   // one chirp down
                             }));
    EXPECT_EQ(c.realisedPoints, 9u);
    EXPECT_EQ(c.rampRate, 250u);
    EXPECT_DOUBLE_EQ(c.realisedTime, 9e-6);
    EXPECT_DOUBLE_EQ(c.realisedDwell, 1e-6);
    EXPECT_EQ(c.stepFrequency.integer, 125000);
    EXPECT_EQ(c.points, 9u);   // manual: the request stays
    EXPECT_DOUBLE_EQ(c.dwell, 1e-6);
}

class AD9910FsUnit : public kxtest::BusFixture {};

// The same chirp as above, so its ten register writes are the same. The two updates go to the FPGA
// fake, no pause appears, and the kernel trace stays empty.
TEST_F(AD9910FsUnit, ChirpQueuesNoPauseAndUpdatesThroughTheFpga)
{
    openBus(kxtest::FS_UNIT);
    kxtest::FsBridgeFake bridge;
    kxtest::FsIfFake fpga;
    kxgio_init();
    AD9910 dds{};
    AD9910_init(&dds, kAddress, 1);
    const kx_freq in = hz(1000000000);
    const kx_freq out = hz(250000000);
    AD9910_presetDDSIn(&dds, &in);
    AD9910_presetDDSOut(&dds, &out);
    AD9910_presetFtwOnly(&dds, 0x40000000u);
    bridge.calls.clear();
    fpga.calls.clear();

    ChirpRecord c = cleanChirp(1);
    c.points = 9;
    c.dwell = 1e-6;
    c.count = 1;
    ASSERT_EQ(AD9910_enableChirp(&dds, &c), 0);
    EXPECT_EQ(fpga.calls, (std::vector<std::string>{"ioupdate", "ioupdate"}));
    ASSERT_EQ(bridge.calls.size(), 10u);   // the register writes alone
    EXPECT_EQ(bridge.calls[0].op, "send");
    EXPECT_EQ(bridge.calls[0].address, 0x144A02u);
    EXPECT_EQ(bridge.calls[0].data,
              (std::vector<uint8_t>{0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x40, 0x40, 0x0B}));
    EXPECT_TRUE(trace.entries().empty());
}

// The driver picks rate 3 and step 4 to meet the requested time, so 2^23 / 4 = 2097152 steps give
// 2097153 points. The word rises here, so the ramp is parked at the lower limit. In automatic mode
// the caller's dwell and points are results and get overwritten, while manual mode leaves them
// alone.
TEST_F(AD9910Driver, AutomaticChirpParksAtTheLowerLimitAndOverwritesDwellAndPoints)
{
    presetQuarterClock();
    ChirpRecord c = cleanChirp(0);
    c.requestedTime = 0.75 * 4e-9 * 8388608.0;
    c.down = 1;    // rising word
    c.count = 0;   // repeated
    ASSERT_EQ(AD9910_enableChirp(&dds, &c), 0);
    EXPECT_EQ(stream(trace), text({
                                 {2, 9, 0, "0B404000003FC00000"},
                                 {2, 5, 0, "0100000060"},
                                 {2, 5, 0, "0000000000"},
                                 {2, 5, 0, "0100000060"},
                                 kIoupdate,
                                 {2, 5, 0, "0D00010001"},
                                 {2, 9, 0, "0CFFFFFFFF00000000"},   // park at the lower limit
                                 {2, 5, 0, "0000008000"},           // load LRR at I/O update
                                 kIoupdate,
                                 {2, 5, 0, "0000000000"},
                                 {2, 5, 0, "0000008000"},
                                 {2, 5, 0, "01000E0060"},
                                 kIoupdate,
                                 kPause100,
                                 {2, 5, 0, "0D00030003"},
                                 {2, 9, 0, "0C7FFFFFFF00000004"},   // up, back in one tick
                             }));
    EXPECT_EQ(c.rampRate, 3u);
    EXPECT_EQ(c.realisedPoints, 2097153u);
    EXPECT_EQ(c.points, 2097153u);
    EXPECT_DOUBLE_EQ(c.realisedDwell, 12e-9);
    EXPECT_DOUBLE_EQ(c.dwell, 12e-9);
    EXPECT_DOUBLE_EQ(c.realisedTime, 3 * 2097153 * 4e-9);
}

// The falling step comes first on the wire and the rising step second. Alternating chirps use the
// same step both ways. A single chirp has a zero return step, so it stays at its end, and a
// repeated one jumps back with 0x7FFFFFFF.
TEST_F(AD9910Driver, FinalStepSizesByAlternateCountAndDirection)
{
    struct Case {
        uint8_t alternate;
        uint32_t count;
        int32_t down;   // 0: falling word here
        const char* wire;
    } cases[] = {
        {1, 0, 0, "0C0010000000100000"},
        {0, 1, 0, "0C0010000000000000"},
        {0, 1, 1, "0C0000000000100000"},
        {0, 5, 0, "0C001000007FFFFFFF"},
        {0, 5, 1, "0C7FFFFFFF00100000"},
    };
    for (const auto& k : cases) {
        presetQuarterClock();
        ChirpRecord c = cleanChirp(1);
        c.points = 9;
        c.dwell = 1e-6;
        c.alternate = k.alternate;
        c.count = k.count;
        c.down = k.down;
        trace.clear();
        ASSERT_EQ(AD9910_enableChirp(&dds, &c), 0);
        EXPECT_EQ(trace.entries().back().wire, k.wire)
            << int{k.alternate} << " " << k.count << " " << k.down;
    }
}

// The refusal comes before the first write and before anything is written back, so the record
// still reads 0 realised points.
TEST_F(AD9910Driver, ChirpWithoutSpanIsRefusedBeforeAnyWrite)
{
    presetQuarterClock();
    for (int32_t mode : {0, 1}) {
        ChirpRecord c = cleanChirp(mode);
        c.stopFrequency = c.startFrequency;
        c.points = 9;
        EXPECT_EQ(AD9910_enableChirp(&dds, &c), -221) << mode;
        EXPECT_EQ(c.realisedPoints, 0u);
    }
    EXPECT_TRUE(stream(trace).empty());
}

// The 1 Hz span is 8.4 words, less than half a word per step, so the step would round to 0 and the
// ramp would stand still. It is raised to 1, which widens the ramp to 19 words: from 0x3FFFFFF6 to
// 0x40000009.
TEST_F(AD9910Driver, ManualChirpWithAZeroStepRampsOneWordPerPoint)
{
    presetQuarterClock();
    ChirpRecord c = cleanChirp(1);
    c.startFrequency = hz(128000000);
    c.stopFrequency = hz(128000001);   // span word 8.4 over 19 steps
    c.points = 20;
    c.dwell = 1e-6;
    c.count = 1;
    ASSERT_EQ(AD9910_enableChirp(&dds, &c), 0);
    EXPECT_EQ(trace.entries().front().wire, "0B400000093FFFFFF6");
    EXPECT_EQ(trace.entries().back().wire, "0C0000000100000000");
    EXPECT_EQ(c.realisedPoints, 20u);
    EXPECT_DOUBLE_EQ(c.realisedTime, 20e-6);
    EXPECT_DOUBLE_EQ(c.realisedDwell, 1e-6);
}

TEST_F(AD9910Driver, ChirpWhoseLimitsWrapSwitchesTheRampOff)
{
    // Word 0x100: the upper limit 0x400100 lies below the wrapped lower one.
    presetQuarterClock();
    // The lower limit, 0x100 minus 0x400000, wraps to 0xFFC00100 and lies above the upper one, so
    // setting the limits is refused. No register write of the ramp set-up appears after that,
    // though its updates and pause still do. The driver then switches the ramp off and returns the
    // -200.
    AD9910_presetFtwOnly(&dds, 0x100);
    ChirpRecord c = cleanChirp(1);
    c.points = 9;
    c.dwell = 1e-6;
    EXPECT_EQ(AD9910_enableChirp(&dds, &c), -200);
    EXPECT_EQ(stream(trace), text({
                                 kIoupdate,
                                 kIoupdate,
                                 kPause100,
                                 {2, 5, 0, "0000000000"},
                                 {2, 5, 0, "0100000060"},
                                 kIoupdate,
                             }));
}

// A frequency error too small for the tuning word is made up by a steady phase ramp. One step is
// 65536 / 2^32 of a turn, and at 38147 ticks of 4 ns per step that turns the phase 0.1 times a
// second. 38147 is 0x9503, the value in both halves of the rate register. Disabling clears the
// ramp enable bit, 1E to 16, and a second disable sends nothing.
TEST_F(AD9910Driver, HighResolutionPhaseRamp)
{
    const kx_freq in = hz(1000000000);
    const kx_freq out{250000000, 0x199999999999999Aull};   // 0.1 Hz above the word's
    AD9910_presetDDSIn(&dds, &in);
    AD9910_presetDDSOut(&dds, &out);
    AD9910_presetFtwOnly(&dds, 0x40000000u);
    EXPECT_EQ(AD9910_enableHighResolution(&dds), 0);
    EXPECT_EQ(AD9910_highResolutionEnabled(&dds), 1);
    EXPECT_EQ(dds.highResolutionRate, 38147u);
    EXPECT_EQ(dds.highResolutionStep, 65536u);
    EXPECT_EQ(AD9910_disableHighResolution(&dds), 0);
    EXPECT_EQ(AD9910_highResolutionEnabled(&dds), 0);
    EXPECT_EQ(AD9910_disableHighResolution(&dds), 0);   // already off: nothing
    EXPECT_EQ(stream(trace), text({
                                 {2, 5, 0, "0000000000"},
                                 {2, 5, 0, "0100000060"},
                                 {2, 5, 0, "0D95039503"},
                                 {2, 5, 0, "0100100060"},           // destination phase
                                 {2, 9, 0, "0BFFFF000000000000"},
                                 {2, 9, 0, "0CFFFF000000010000"},
                                 {2, 5, 0, "0000008000"},
                                 {2, 5, 0, "01001E0060"},
                                 kIoupdate,
                                 {2, 5, 0, "0000000000"},
                                 {2, 5, 0, "0100160060"},
                                 kIoupdate,
                             }));
}

// ---- ramp time base ----------------------------------------------------------

struct TimebaseCase {
    int64_t fIn;
    uint32_t divider;
    double requested;
    double expected;
};

// Requests are rounded to the nearest tick, so 2.475 becomes 2 and 2.525 becomes 3. A request of
// 1.9 ns would round to 0 ticks and is raised to 1. The tick is four system clock periods: 4 ns at
// 1 GHz, 2 ns at 2 GHz.
TEST(AD9910Timebase, WholeTicksFromOneTo65535)
{
    // 1 GHz system clock: one ramp step per 4 ns.
    const TimebaseCase cases[] = {
        {1000000000, 0, 0.0, 4e-9},           // never below one time base
        {1000000000, 0, 1.9e-9, 4e-9},
        {1000000000, 0, 9.9e-9, 8e-9},        // 2.475 ticks
        {1000000000, 0, 10.1e-9, 12e-9},      // 2.525 ticks
        {1000000000, 0, 1.0, 65535 * 4e-9},   // never above 65535
        {2000000000, 1, 10.1e-9, 12e-9},       // the divider halves the clock
        {2000000000, 0, 10e-9, 10e-9},
    };
    for (const auto& c : cases) {
        const kx_freq f = hz(c.fIn);
        EXPECT_DOUBLE_EQ(AD9910_timebaseClosest(AD9910_systemClock(&f, c.divider), c.requested),
                         c.expected)
            << c.fIn << " " << c.divider << " " << c.requested;
    }
}

// ---- chirp ramp --------------------------------------------------------------

// 1 GHz clock, 250 MHz out, centre 128 MHz, span 1 MHz: span word 2^23.
AD9910_ChirpRequest cleanChirp()
{
    // Fields not set below start at zero, so the request is automatic until a test sets manual.
    AD9910_ChirpRequest rq{};
    rq.ftw = 0x40000000u;
    rq.inputDivider = 0;
    rq.fIn = hz(1000000000);
    rq.fOut = hz(250000000);
    rq.start = hz(127500000);
    rq.stop = hz(128500000);
    rq.down = 0;
    return rq;
}

// The limits lie half the span, 0x400000, on either side of the tuning word. The total time counts
// nine dwells, one per point, not the eight steps between them.
TEST(AD9910Chirp, ManualModeQuantisesStepAndDwell)
{
    AD9910_ChirpRequest rq = cleanChirp();
    rq.manual = 1;
    rq.points = 9;
    rq.dwell = 1e-6;   // 250 time bases
    AD9910_ChirpRamp r{};
    ASSERT_EQ(AD9910_computeChirp(&rq, &r), 0);
    EXPECT_EQ(r.rate, 250u);
    EXPECT_EQ(r.step, 0x100000u);
    EXPECT_EQ(r.upper, 0x40400000u);
    EXPECT_EQ(r.lower, 0x3FC00000u);
    EXPECT_EQ(r.points, 9u);
    EXPECT_DOUBLE_EQ(r.time, 9e-6);
    EXPECT_DOUBLE_EQ(r.dwell, 1e-6);
    EXPECT_EQ(r.stepFrequency.integer, 125000);
    EXPECT_EQ(r.stepFrequency.frac, 0u);
    EXPECT_EQ(r.descending, 1);   // rising RF needs a falling word
}

TEST(AD9910Chirp, ManualModeRoundsTheStepOfAnUnevenSpan)
{
    // 99..101 MHz: span word 21474836.48 over 10 steps.
    AD9910_ChirpRequest rq = cleanChirp();
    // A step of 2147483.648 rounds to 2147484, and ten of them span 21474840 words. In manual mode
    // the limits come from this rounded span: half of it, 10737420 or 0xA3D70C, is added to and
    // taken from 0x40000000. The reported step frequency follows the rounded step too, so it is
    // slightly above 200 kHz.
    rq.start = hz(99000000);
    rq.stop = hz(101000000);
    rq.manual = 1;
    rq.points = 11;
    rq.dwell = 1e-6;
    AD9910_ChirpRamp r{};
    ASSERT_EQ(AD9910_computeChirp(&rq, &r), 0);
    EXPECT_EQ(r.step, 2147484u);
    EXPECT_EQ(r.upper, 0x40A3D70Cu);
    EXPECT_EQ(r.lower, 0x3F5C28F4u);
    EXPECT_EQ(r.points, 11u);
    EXPECT_DOUBLE_EQ(r.time, 11e-6);
    EXPECT_NEAR(kxfreq2double(&r.stepFrequency, nullptr), 200000.03278255463, 1e-6);
}

// 3 ns is 0.75 ticks and 7 ns is 1.75, so they round to 1 and 2, while 1 ms would need 250000
// ticks and stops at 65535. The reported time is worked out from the limited rate, not from the
// request.
TEST(AD9910Chirp, ManualDwellIsLimitedToOneTo65535TimeBases)
{
    struct Case {
        double dwell;
        uint32_t rate;
    } cases[] = {{1e-9, 1}, {1.9e-9, 1}, {3e-9, 1}, {7e-9, 2}, {1e-3, 65535}};
    for (const auto& c : cases) {
        AD9910_ChirpRequest rq = cleanChirp();
        rq.manual = 1;
        rq.points = 9;
        rq.dwell = c.dwell;
        AD9910_ChirpRamp r{};
        ASSERT_EQ(AD9910_computeChirp(&rq, &r), 0);
        EXPECT_EQ(r.rate, c.rate) << c.dwell;
        EXPECT_DOUBLE_EQ(r.time, c.rate * 9 * 4e-9) << c.dwell;
    }
}

TEST(AD9910Chirp, AutomaticModeFromARationalRatio)
{
    // time / (T x S) = 3/4: rate 3 per step of 4.
    AD9910_ChirpRequest rq = cleanChirp();
    // The product 4 ns * 2^23 is the time of a ramp that moves one word per tick. Three quarters
    // of it means moving four words every three ticks.
    rq.manual = 0;
    rq.time = 0.75 * 4e-9 * 8388608.0;
    AD9910_ChirpRamp r{};
    ASSERT_EQ(AD9910_computeChirp(&rq, &r), 0);
    EXPECT_EQ(r.rate, 3u);
    EXPECT_EQ(r.step, 4u);
    EXPECT_EQ(r.upper, 0x40400000u);
    EXPECT_EQ(r.lower, 0x3FC00000u);
    EXPECT_EQ(r.points, 2097153u);
    EXPECT_DOUBLE_EQ(r.time, 3 * 2097153 * 4e-9);
    EXPECT_DOUBLE_EQ(r.dwell, 12e-9);
}

TEST(AD9910Chirp, AutomaticModeWithASmallRatioStepsOncePerTimeBase)
{
    // 99..101 MHz in 100 us: ratio 0.0011641 has no fraction below 100, so
    // rate 1 and step floor(1 / ratio).
    AD9910_ChirpRequest rq = cleanChirp();
    // 1 / 0.0011641 is 858.99, cut to 858. The span of 21474836.48 words then takes 25029 steps,
    // so 25030 points and 100.12 us instead of 100. In automatic mode the limits come from the
    // requested span, half of which is 0xA3D70A, unlike the rounded span of manual mode.
    rq.start = hz(99000000);
    rq.stop = hz(101000000);
    rq.manual = 0;
    rq.time = 100e-6;
    AD9910_ChirpRamp r{};
    ASSERT_EQ(AD9910_computeChirp(&rq, &r), 0);
    EXPECT_EQ(r.rate, 1u);
    EXPECT_EQ(r.step, 858u);
    EXPECT_EQ(r.upper, 0x40A3D70Au);
    EXPECT_EQ(r.lower, 0x3F5C28F6u);
    EXPECT_EQ(r.points, 25030u);
    EXPECT_DOUBLE_EQ(r.time, 25030 * 4e-9);
    EXPECT_DOUBLE_EQ(r.dwell, 4e-9);
}

TEST(AD9910Chirp, InputDividerDoublesTheWordAndHalvesTheClock)
{
    // 2 GHz halved: the same 1 GHz system clock; the word goes out doubled.
    AD9910_ChirpRequest rq = cleanChirp();
    // Half the tuning word of the other cases: doubled, it lands on the same centre 0x40000000, so
    // rate and limits must match the manual case without the divider.
    rq.ftw = 0x20000000u;
    rq.inputDivider = 1;
    rq.fIn = hz(2000000000);
    rq.manual = 1;
    rq.points = 9;
    rq.dwell = 1e-6;
    AD9910_ChirpRamp r{};
    ASSERT_EQ(AD9910_computeChirp(&rq, &r), 0);
    EXPECT_EQ(r.rate, 250u);
    EXPECT_EQ(r.upper, 0x40400000u);
    EXPECT_EQ(r.lower, 0x3FC00000u);
}

// The tuning word runs against the RF, so a rising sweep descends. The down flag reverses that,
// and so does swapping start and stop; doing both gives the first result again.
TEST(AD9910Chirp, DescendingFlagFromDirectionAndOrder)
{
    struct Case {
        int64_t start, stop;
        int32_t down;
        int descending;
    } cases[] = {
        {127500000, 128500000, 0, 1},
        {127500000, 128500000, 1, 0},
        {128500000, 127500000, 1, 1},
        {128500000, 127500000, 0, 0},
    };
    for (const auto& c : cases) {
        AD9910_ChirpRequest rq = cleanChirp();
        rq.start = hz(c.start);
        rq.stop = hz(c.stop);
        rq.down = c.down;
        rq.manual = 1;
        rq.points = 9;
        rq.dwell = 1e-6;
        AD9910_ChirpRamp r{};
        ASSERT_EQ(AD9910_computeChirp(&rq, &r), 0);
        EXPECT_EQ(r.descending, c.descending) << c.start << " " << c.stop << " " << c.down;
        EXPECT_EQ(r.upper, 0x40400000u);   // the limits do not depend on the direction
    }
}

TEST(AD9910Chirp, ZeroStepIsRaisedToOne)
{
    // 1 Hz span: span word 8.39, below half of 19 steps.
    AD9910_ChirpRequest rq = cleanChirp();
    // The limits are placed 9 above the word and 19 below that upper limit, so an odd span loses
    // nothing to halving and holds exactly 19 steps.
    rq.start = hz(128000000);
    rq.stop = hz(128000001);
    rq.manual = 1;
    rq.points = 20;
    rq.dwell = 1e-6;
    AD9910_ChirpRamp r{};
    ASSERT_EQ(AD9910_computeChirp(&rq, &r), 0);
    EXPECT_EQ(r.step, 1u);
    EXPECT_EQ(r.points, 20u);
    EXPECT_EQ(r.upper, 0x40000000u + 9u);
    EXPECT_EQ(r.lower, 0x40000000u + 9u - 19u);
    EXPECT_DOUBLE_EQ(r.time, 250 * 20 * 4e-9);
    EXPECT_DOUBLE_EQ(r.dwell, 1e-6);
}

// A ramp needs a span in both modes and, in manual mode, at least two points, since the step is
// the span divided by points - 1.
TEST(AD9910Chirp, NoSpanOrTooFewPointsIsRefused)
{
    struct Case {
        int32_t manual;
        uint32_t points;
        int64_t stop;
    } cases[] = {
        {0, 2, 128000000},   // start = stop, automatic
        {1, 9, 128000000},   // start = stop, manual
        {1, 1, 128500000},   // one point has no step
        {1, 0, 128500000},
    };
    for (const auto& c : cases) {
        AD9910_ChirpRequest rq = cleanChirp();
        rq.start = hz(128000000);
        rq.stop = hz(c.stop);
        rq.manual = c.manual;
        rq.points = c.points;
        rq.dwell = 1e-6;
        rq.time = 1e-4;
        AD9910_ChirpRamp r{};
        EXPECT_EQ(AD9910_computeChirp(&rq, &r), -221) << c.manual << " " << c.points;
    }
}

// ---- high-resolution phase ramp ----------------------------------------------

TEST(AD9910HighResolution, RateAndStepFromTheResidual)
{
    // The rate must fit the 16-bit ramp register. For 0.01 Hz the full step of 65536 would need
    // about 381470 ticks; halving step and rate together three times gives 8192 and 47684 with the
    // same slope.
    struct Case {
        uint64_t fracOut;   // output fraction above 250 MHz
        uint32_t rate;
        uint32_t step;
    } cases[] = {
        {0x199999999999999Aull, 38147, 65536},   // 0.1 Hz: no halving
        {0x028F5C28F5C28F5Cull, 47684, 8192},    // 0.01 Hz: halved three times
    };
    for (const auto& c : cases) {
        const kx_freq in = hz(1000000000);
        const kx_freq out{250000000, c.fracOut};
        AD9910_HighResRamp r{};
        AD9910_computeHighResolution(&in, 0x40000000u, &out, &r);
        EXPECT_EQ(r.rate, c.rate);
        EXPECT_EQ(r.step, c.step);
    }
}

}  // namespace
