// The controller's pulse modulator against the simulated module: without FS
// its kernel requests and shift-register stages, with FS the FPGA's pulse
// registers; state changes, realised values, neighbours, bitstream, pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cont/fs_fpga.h"
#include "cont/kxcont.h"
#include "cont/kxcont_pulm.h"
#include "hw/sri.h"
#include "platform/kx_generic_io.h"
#include "support/bus_fixture.h"
#include "support/fs_link_fixture.h"

namespace {

using Strings = std::vector<std::string>;
// Ticks per second of the modulator clock without the FPGA. Expected times are written as ticks
// divided by F, so one tick is about 15.14 ns.
constexpr double F = 66'048'000.0;

// The modulator's part of the trace: its requests (timing and bitstream with
// their records), the mute entry and the controller's shift-register words.
Strings events(const kxtest::BusTrace& trace)
{
    // Requests and register entries are separate lists, joined by their sequence number. E08A and
    // E08B have to be tested before the general E08 prefix, or their fields would be lost. Note
    // that E08A prints the zeros before the ones.
    Strings out;
    auto entries = trace.entries();
    for (const auto& r : trace.requests()) {
        if (r.op == "E08A")
            out.push_back("E08A " + r.field("zeros") + "/" + r.field("ones") + "/" + r.field("divider"));
        else if (r.op == "E08B")
            out.push_back("E08B " + r.field("start") + "/" + r.field("bits") + "/" + r.field("divider") + "/" +
                          r.field("prescaler") + "/" + r.field("order") + " " + r.field("stream"));
        else if (r.op.rfind("E08", 0) == 0)
            out.push_back(r.op);
        else if (r.op == "E033" || r.op == "E00A") {
            // A write request that touches neither address 268 nor address 240 adds nothing to the
            // result.
            for (const auto& e : entries) {
                if (e.seq == r.seq && e.addr == 268)
                    out.push_back("mute " + std::to_string(e.value));
                else if (e.seq == r.seq && e.addr == 240)
                    out.push_back("sr " + e.wire);
            }
        }
    }
    return out;
}

class Pulm : public kxtest::BusFixture {
protected:
    void SetUp() override
    {
        BusFixture::SetUp();
        KXCONT_init(&k, nullptr);
        // Loading also sets the defaults that the tests below start from, so the fixture stops
        // here if it fails.
        ASSERT_EQ(KXCONT_loadSscPulseModulatorDriver(&k), 0);
        trace.clear();
    }
    KXCONT k{};
};

// Shift-register words: stages 12 (DC/DC) and 14 (AM source) are set by the
// controller's start-up; stage 2 is the external input, stage 3 on with normal
// polarity.
TEST_F(Pulm, StateChangesRunStopMuteSourceAndPolarityInOrder)
{
    struct Case {
        const char* what;
        int (*source)(KXCONT*);
        int on;
        Strings expected;
    };
    // The register words build on 005000, stages 12 and 14. The external source adds stage 2
    // (005004) before stage 3 (00500C), so the source is chosen before the output goes on. E088 is
    // sent for the internal and bitstream sources but not for the external one. The timing
    // 1651200/1651200/2 stands for twice 3302400 ticks, 50 ms low and 50 ms high.
    const Case cases[] = {
        {"internal on", KXCONT_setPulmSourceInternal, 1,
         {"E089", "mute 16", "E08A 1651200/1651200/2", "E088", "E084", "sr 005000", "sr 005008"}},
        {"external on", KXCONT_setPulmSourceExternal, 1, {"E089", "mute 16", "E084", "sr 005004", "sr 00500C"}},
        {"bitstream on", KXCONT_setPulmSourceBitstream, 1,
         {"E089", "mute 16", "E08B 0/28/4092/807/1 FCB77800", "E088", "sr 005008"}},
        {"off", KXCONT_setPulmSourceInternal, 0, {"E089", "mute 16", "E084", "sr 005000", "sr 005000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one controller, so source and enable flag are put back by hand. With the
        // flag at 0, choosing a source does not start the modulator.
        k.pulm->source = 0;
        k.pulm->enabled = 0;
        c.source(&k);  // off: only stores the source (and stops)
        trace.clear();
        EXPECT_EQ(KXCONT_setPulmState(&k, c.on), 0);
        EXPECT_EQ(events(trace), c.expected);
        EXPECT_EQ(KXCONT_isPulmEnabled(&k), c.on);
    }
}

TEST_F(Pulm, BothLineFlagsSelectTheSecondInterruptRequest)
{
    EXPECT_EQ(KXCONT_setPulmIntOutp(&k, 1), 0);
    trace.clear();
    EXPECT_EQ(KXCONT_setPulmState(&k, 1), 0);
    // The same sequence as for the internal source above, with E085 in the place of E084.
    EXPECT_EQ(events(trace),
              (Strings{"E089", "mute 16", "E08A 1651200/1651200/2", "E088", "E085", "sr 005000", "sr 005008"}));
    // Makes the simulated module refuse this request from here on.
    kxtest::BusTrace::set("fail.E085", "1");
    EXPECT_EQ(KXCONT_updatePulmInt(&k), -200);
}

TEST_F(Pulm, ARefusedRequestIsTheResultButTheSequenceCompletes)
{
    struct Case {
        const char* request;
        const char* last;  // the sequence still reaches it
    };
    // The request after the refused one must still be found, and the final word 005008 shows that
    // stage 3 is switched on despite the error.
    for (const Case& c : {Case{"fail.E089", "E084"}, Case{"fail.E08A", "E084"}, Case{"fail.E088", "E084"}}) {
        SCOPED_TRACE(c.request);
        kxtest::BusTrace::set(c.request, "1");
        trace.clear();
        EXPECT_EQ(KXCONT_setPulmState(&k, 1), -200);
        auto ev = events(trace);
        EXPECT_NE(std::find(ev.begin(), ev.end(), c.last), ev.end());
        EXPECT_EQ(ev.back(), "sr 005008");
    }
    KXCONT_setPulmSourceBitstream(&k);
    kxtest::BusTrace::set("fail.E08B", "1");
    EXPECT_EQ(KXCONT_setPulmState(&k, 1), -200);
    kxtest::BusTrace::set("fail.E087", "1");
    EXPECT_EQ(KXCONT_unloadSscPulseModulatorDriver(&k), -200);
}

TEST_F(Pulm, DefaultsAfterTheDriverLoad)
{
    const KXCONT_PULM& p = *k.pulm;
    EXPECT_EQ(p.loaded, 1);
    EXPECT_EQ(p.enabled, 0);
    EXPECT_EQ(p.source, 0);
    EXPECT_EQ(p.bitOrder, 1);
    // Seven hex digits of four bits each; the bit time is the prescaler times the divider, 807
    // times 4092 ticks.
    EXPECT_EQ(p.bitstreamLength, 28u);
    EXPECT_EQ(p.bitstreamDivider, 4092u);
    EXPECT_EQ(p.bitstreamPrescaler, 807u);
    EXPECT_DOUBLE_EQ(p.pulseWidth, 3'302'400 / F);
    EXPECT_DOUBLE_EQ(p.period, 6'604'800 / F);
    // Counts are in units of the divider: 1651200 times 2 gives the 3302400 ticks of the width.
    // The zeros cover the rest of the period.
    EXPECT_EQ(p.ones, 1651200u);
    EXPECT_EQ(p.zeros, 1651200u);
    EXPECT_EQ(p.divider, 2u);
    EXPECT_EQ(p.pulseCount, 0u);  // no count without the FPGA
    EXPECT_EQ(p.videoOutputSource, 1);
    EXPECT_EQ(p.pulseWidthCorrection, 0.0);
    EXPECT_NEAR(kxfreq2double(&p.internalFrequency, nullptr), 10.0, 1e-9);
}

TEST_F(Pulm, AFailedDriverLoadStillSetsTheDefaults)
{
    KXCONT other{};
    KXCONT_init(&other, nullptr);
    kxtest::BusTrace::set("fail.E086", "1");
    // The failure is reported, but the settings are filled in anyway, so getters have valid values
    // to work with.
    EXPECT_EQ(KXCONT_loadSscPulseModulatorDriver(&other), -241);
    EXPECT_EQ(other.pulm->loaded, 0);
    EXPECT_EQ(other.pulm->bitstreamLength, 28u);
    // Without board access nothing is requested.
    other.access = 0;
    trace.clear();
    EXPECT_EQ(KXCONT_loadSscPulseModulatorDriver(&other), -241);
    EXPECT_EQ(KXCONT_unloadSscPulseModulatorDriver(&other), -241);
    EXPECT_TRUE(trace.requests("E086").empty());
}

TEST_F(Pulm, WidthAndPeriodFollowEachOtherAndAreWrittenBackAsRealised)
{
    // A width above the period raises the period.
    kx_time w = 0.2;
    EXPECT_EQ(KXCONT_setPulmInternalPulseWidth(&k, &w), 0);
    EXPECT_DOUBLE_EQ(*KXCONT_getPulmInternalPeriod(&k), *KXCONT_getPulmInternalPulseWidth(&k));
    // 0.2 s is twice the default period of 6604800 ticks, so the period has to rise with the
    // width.
    EXPECT_DOUBLE_EQ(*KXCONT_getPulmInternalPulseWidth(&k), 6'604'800 * 2 / F);
    // A period below the width lowers the width; 10 ns is below the two-tick
    // minimum: 30.28 ns, 33.024 MHz, and the width rounds to no count.
    kx_time p = 10e-9;
    EXPECT_EQ(KXCONT_setPulmInternalPeriod(&k, &p), 0);
    EXPECT_DOUBLE_EQ(*KXCONT_getPulmInternalPeriod(&k), 2 / F);
    EXPECT_EQ(*KXCONT_getPulmInternalPulseWidth(&k), 0.0);
    EXPECT_EQ(k.pulm->ones, 0u);
    EXPECT_EQ(k.pulm->zeros, 1u);
    EXPECT_NEAR(kxfreq2double(KXCONT_getPulmInternalFrequency(&k), nullptr), 33'024'000.0, 1e-3);
    // 1000 s: divider 2048.
    p = 1000.0;
    EXPECT_EQ(KXCONT_setPulmInternalPeriod(&k, &p), 0);
    // 1000 s is 66048000000 ticks, which 2048 divides into exactly 32250000 counts, so the
    // requested period is met without rounding.
    EXPECT_EQ(k.pulm->divider, 2048u);
    EXPECT_DOUBLE_EQ(*KXCONT_getPulmInternalPeriod(&k), 32'250'000.0 * 2048 / F);
}

TEST_F(Pulm, NeighboursOfThePresentSetting)
{
    // The period of 660.48 ticks becomes 660 and the width of just under 66 ticks becomes 66. With
    // divider 2 the neighbours lie two ticks away.
    kx_time w = 0.99927e-6, p = 10e-6;
    KXCONT_setPulmInternalPeriod(&k, &p);
    KXCONT_setPulmInternalPulseWidth(&k, &w);
    EXPECT_DOUBLE_EQ(*KXCONT_getPulmInternalPulseWidth(&k), 66 / F);
    EXPECT_DOUBLE_EQ(*KXCONT_getPulmInternalPulseWidthHigher(&k), 68 / F);
    EXPECT_DOUBLE_EQ(*KXCONT_getPulmInternalPulseWidthLower(&k), 64 / F);
    EXPECT_DOUBLE_EQ(*KXCONT_getPulmInternalPeriodHigher(&k), 662 / F);
    // A higher frequency means a shorter period, so this is the neighbour at 658 ticks and the
    // lower one is at 662.
    EXPECT_NEAR(kxfreq2double(KXCONT_getPulmInternalFrequencyHigher(&k), nullptr), F / 658, 1e-6);
    EXPECT_NEAR(kxfreq2double(KXCONT_getPulmInternalFrequencyLower(&k), nullptr), F / 662, 1e-6);
    // The prescaler stays at 807 and the divider moves by one, to 4093 or 4091.
    EXPECT_DOUBLE_EQ(*KXCONT_getPulmBitstreamTimeHigher(&k), 807.0 * 4093 / F);
    EXPECT_DOUBLE_EQ(*KXCONT_getPulmBitstreamTimeLower(&k), 807.0 * 4091 / F);
}

TEST_F(Pulm, BitstreamTextStartBitAndCount)
{
    char text[600];
    // The result is the number of hex digits, without the padding digit that the kernel request
    // carries.
    EXPECT_EQ(KXCONT_getPulmBitstream(&k, text, sizeof text), 7);
    EXPECT_STREQ(text, "FCB7780");
    // A start bit past the end is pulled back rather than refused, so that two bits remain: 28
    // minus 2 is 26. The bit count follows, and the request for 10 bits below is again cut to
    // those 2.
    EXPECT_EQ(KXCONT_setPulmBitstreamStartbit(&k, 100), 0);
    EXPECT_EQ(KXCONT_getPulmBitstreamStartbit(&k), 26u);
    EXPECT_EQ(KXCONT_getPulmBitstreamBits(&k), 2u);
    EXPECT_EQ(KXCONT_setPulmBitstreamBits(&k, 10), 0);
    EXPECT_EQ(KXCONT_getPulmBitstreamBits(&k), 2u);

    // A text that is too long or holds a character other than a hex digit is refused with its own
    // code, and the stored stream and start bit stay as they were.
    EXPECT_EQ(KXCONT_setPulmBitstream(&k, std::string(513, '1').c_str()), -223);
    EXPECT_EQ(KXCONT_setPulmBitstream(&k, "12G4"), -224);
    EXPECT_EQ(KXCONT_getPulmBitstream(&k, text, sizeof text), 7);
    EXPECT_STREQ(text, "FCB7780");
    EXPECT_EQ(KXCONT_getPulmBitstreamStartbit(&k), 26u);

    // A new text starts at bit 0 with every bit.
    EXPECT_EQ(KXCONT_setPulmBitstream(&k, "A5"), 0);
    EXPECT_EQ(KXCONT_getPulmBitstreamStartbit(&k), 0u);
    EXPECT_EQ(KXCONT_getPulmBitstreamBits(&k), 8u);
    // An empty stream: start and count stay 0.
    EXPECT_EQ(KXCONT_setPulmBitstream(&k, ""), 0);
    EXPECT_EQ(KXCONT_setPulmBitstreamStartbit(&k, 5), 0);
    EXPECT_EQ(KXCONT_getPulmBitstreamStartbit(&k), 0u);
    EXPECT_EQ(KXCONT_getPulmBitstreamBits(&k), 0u);
}

TEST_F(Pulm, BitTimeWithPrescalerAndTheCountWithoutTheFpga)
{
    kx_time t = 0.05;
    EXPECT_EQ(KXCONT_setPulmBitstreamTime(&k, &t), 0);
    // 807 times 4092 is 3302244 ticks, 156 short of the 3302400 that 50 ms would need, so the
    // realised time is about 2.4 microseconds less.
    EXPECT_NEAR(*KXCONT_getPulmBitstreamTime(&k), 4.999764e-2, 5e-9);
    EXPECT_NEAR(kxfreq2double(KXCONT_getPulmBitstreamRate(&k), nullptr), F / (807.0 * 4092), 1e-9);
    EXPECT_EQ(KXCONT_setPulmCount(&k, 5), -113);
    EXPECT_EQ(KXCONT_getPulmCount(&k), 0u);
    EXPECT_EQ(KXCONT_getPulmCountMin(&k), 0u);
    EXPECT_EQ(KXCONT_getPulmCountMax(&k), 0u);
    // The call succeeds but changes nothing here: the source reads back as 1.
    EXPECT_EQ(KXCONT_setPulmVideoOutputSource(&k, 3), 0);
    EXPECT_EQ(KXCONT_getPulmVideoOutputSource(&k), 1u);
}

TEST_F(Pulm, NestedPausesSwitchOffOnceAndOnOnce)
{
    KXCONT_setPulmState(&k, 1);
    // Switching on has itself sent E089 and E088, which would upset the counts below.
    trace.clear();
    KXCONT_pausePulm(&k);
    KXCONT_pausePulm(&k);
    // One of two pauses is still open, so the modulator stays off until the second resume.
    KXCONT_resumePulm(&k);
    EXPECT_EQ(KXCONT_isPulmEnabled(&k), 0);
    EXPECT_EQ(trace.requests("E089").size(), 1u);
    KXCONT_resumePulm(&k);
    EXPECT_EQ(KXCONT_isPulmEnabled(&k), 1);
    EXPECT_EQ(trace.requests("E088").size(), 1u);
    // A resume without a pause does not unbalance the next pause.
    KXCONT_resumePulm(&k);
    KXCONT_pausePulm(&k);
    EXPECT_EQ(KXCONT_isPulmEnabled(&k), 0);
}

// ---------------------------------------------------------------- with the FPGA

class PulmFs : public kxtest::FsLinkFixture {
protected:
    void SetUp() override
    {
        FsLinkFixture::SetUp();
        ASSERT_EQ(startLink(), 0) << startOutput;
        // This fixture does not run KXCONT_init, so board access and the pointer to the embedded
        // modulator record are set by hand before the load.
        k.access = 1;
        k.pulm = &k.pulmEmbedded;
        ASSERT_EQ(KXCONT_loadNonsscPulseModulator(&k), 0);
        // Loading may leave buffered writes behind; they are sent now so that they do not appear
        // in the first test's trace.
        FS_FPGA_flush();
        trace.clear();
    }
    void TearDown() override
    {
        EXPECT_EQ(kx_gio_sim_fsViolations(), 0);
        FsLinkFixture::TearDown();
    }
    Strings immediate() { return trace.fsBytes("imm"); }
    // Buffered writes show in the trace once they are flushed, so the flush has to come before the
    // read.
    Strings buffered()
    {
        FS_FPGA_flush();
        return trace.fsBytes("buf");
    }
    KXCONT k{};
};

TEST_F(PulmFs, TimesGoToTheNearestTick)
{
    kx_time p = 2.006e-6, w = 1.003e-6;
    EXPECT_EQ(KXCONT_setPulmInternalPeriod(&k, &p), 0);
    // Setting the period writes the pulse registers too; the expectation below covers the width
    // alone.
    trace.clear();
    EXPECT_EQ(KXCONT_setPulmInternalPulseWidth(&k, &w), 0);
    // A tick is 5 ns here. The period of 401.2 ticks becomes 401 and the width of 200.6 becomes
    // 201, or C9, which leaves 200, or C8, for the rest.
    EXPECT_EQ(immediate(), (Strings{"F80013000000C8000000C9", "F4021540000000"}));
}

TEST_F(PulmFs, EveryChangeGoesThroughThePulseRegisters)
{
    struct Case {
        const char* what;
        int (*call)(KXCONT*);
        Strings imm;
        Strings buf;
    };
    // On and off differ in the same 02 and 03 that set and clear the bit count, here on the top
    // bit of register 15 hex. LSB first reverses the 28 bits before padding: FCB7780 becomes
    // 01EED3F. The count is the one change that takes the buffered path.
    const Case cases[] = {
        {"on", [](KXCONT* c) { return KXCONT_setPulmState(c, 1); }, {"F4021580000000"}, {}},
        {"off", [](KXCONT* c) { return KXCONT_setPulmState(c, 0); }, {"F4031580000000"}, {}},
        // The bit count (register 10, bits 0-11, cleared then set), then the
        // image into RAM from address 0.
        {"MSB first", KXCONT_setPulmBitstreamDirectionMsbfirst,
         {"F4030A00000FFF", "F4020A0000001C", "F00700", "F40800FCB77800"}, {}},
        {"LSB first", KXCONT_setPulmBitstreamDirectionLsbfirst,
         {"F4030A00000FFF", "F4020A0000001C", "F00700", "F4080001EED3F0"}, {}},
        {"count infinite", [](KXCONT* c) { return KXCONT_setPulmCount(c, 0); }, {}, {"D4031501000000"}},
        {"bit time 0.05 s",
         [](KXCONT* c) {
             // 989680 hex is ten million ticks of 5 ns, so the time is met exactly, unlike with
             // the prescaler and divider used without the FPGA.
             kx_time t = 0.05;
             return KXCONT_setPulmBitstreamTime(c, &t);
         },
         {"F4000B00989680"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        trace.clear();
        EXPECT_EQ(c.call(&k), 0);
        EXPECT_EQ(immediate(), c.imm);
        EXPECT_EQ(buffered(), c.buf);
    }
    EXPECT_DOUBLE_EQ(*KXCONT_getPulmBitstreamTime(&k), 0.05);
    // With the FPGA a pulse count is available and starts at 1; without it the minimum reads 0.
    EXPECT_EQ(KXCONT_getPulmCountMin(&k), 1u);
}

}  // namespace
