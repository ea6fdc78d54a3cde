/*
 * Checks the synthesizer board driver by the order and content of its bus traffic. An init brings
 * up a shift register, two DDS chips, a PLL and several converters, and later calls change the
 * reference path, tuning or power state. Stream entries read as a chip's offset from the board
 * base and its wire bytes, such as s0 for the shift register and s3 for the PLL, while 257 is the
 * update. Tests that begin with startUp see only the traffic made after it. Revision differences,
 * above all the reference divider and the extra update on 1D, run through many cases.
 */
#include "hw/tivar6010_dds.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/hw/tivar6010_dds_fixture.h"
#include "tests/support/kx_test_root.h"

namespace {

using kxtest::hz;
using Strings = std::vector<std::string>;

class Synthesizer : public kxtest::SynthesizerBoard {};

TEST_F(Synthesizer, InitWritesTheChipsInOrderAndSyncsTheShiftRegisterOnlyOn1D)
{
    for (uint32_t revision : {TIVAR6010_DDS_REV_1C, TIVAR6010_DDS_REV_1D}) {
        trace.clear();
        kxspiOpen();
        TIVAR6010_DDS_init(&dds(), 0, revision, TIVAR6010_DDS_BASE);
        Strings s = stream();
        const bool d = revision == TIVAR6010_DDS_REV_1D;
        Strings expected = {"s0:0000", "s0:0800"};
        // On 1D the shift register takes effect with the update, so every s0 write must be
        // followed by 257; on 1C none may appear here.
        if (d)
            expected.push_back("257");
        expected.push_back("s0:0000");
        if (d)
            expected.push_back("257");
        // AD9912 word 0 at 900 MHz, AD9910 CFR1-3, AD5640 0 then 8191, AD5432 reset.
        for (const char* t : {"s2:000000000000AB61", "s1:0000000000", "s1:6000000001", "s1:00C43F0F02",
                              "s4:0000", "s4:FF1F", "s5:0090", "s5:0010"})
            expected.push_back(t);
        // Must be fatal: the iterator ranges and indexes below would run past the end of a shorter
        // stream.
        ASSERT_GE(s.size(), expected.size() + 7) << revision;
        EXPECT_EQ(Strings(s.begin(), s.begin() + expected.size()), expected) << revision;
        // The PLL's seven writes, both loop-filter wipers, AC coupling, the internal
        // reference, then the PLL powered down.
        size_t at = expected.size();
        // Only the target chip is checked for the PLL writes, so their contents may change without
        // breaking this test.
        for (size_t i = 0; i < 7; ++i)
            EXPECT_EQ(s[at + i].rfind("s3:", 0), 0u) << s[at + i];
        at += 7;
        Strings tail = {"s7:0000", "s7:0001", "s0:0000"};
        if (d)
            tail.push_back("257");
        tail.push_back("s0:0400");
        if (d)
            tail.push_back("257");
        // The one entry beyond the tail is the PLL power-down, and the exact size rules out any
        // extra traffic.
        ASSERT_EQ(s.size(), at + tail.size() + 1) << revision;
        EXPECT_EQ(Strings(s.begin() + at, s.begin() + at + tail.size()), tail) << revision;
        EXPECT_EQ(s.back().rfind("s3:", 0), 0u);
        EXPECT_EQ(dds().referenceDivider, 8u);
        // 8191 is 0x1FFF, sent low byte first as FF1F in the list above; it is the middle of the
        // 14-bit range.
        EXPECT_EQ(dds().referenceTuning, 8191u);
        EXPECT_TRUE(TIVAR6010_DDS_isReferenceSourceInternal(&dds()));
        kxspiClose();
    }
}

TEST_F(Synthesizer, ReferenceDividerAndChipAddressesFollowRevisionAndBoard)
{
    kxspiOpen();
    TIVAR6010_DDS_init(&dds(), 0, TIVAR6010_DDS_REV_1B, TIVAR6010_DDS_BASE);
    EXPECT_EQ(dds().referenceDivider, 1u);
    EXPECT_EQ(dds().ad9910->address, TIVAR6010_DDS_BASE + 1);
    EXPECT_EQ(dds().ad8402->address, TIVAR6010_DDS_BASE + 7);
    TIVAR6010_DDS_init(&dds(), 1, TIVAR6010_DDS_REV_1C, TIVAR6010_DDS_BASE);
    EXPECT_EQ(dds().referenceDivider, 8u);
    // Board 1 sits 16 slave addresses above board 0, and its chips keep their offsets, so the
    // AD5640 moves from 4 to 20.
    EXPECT_EQ(dds().base, TIVAR6010_DDS_BASE + 16);
    EXPECT_EQ(dds().sri->address, TIVAR6010_DDS_BASE + 16);
    EXPECT_EQ(dds().ad5640->address, TIVAR6010_DDS_BASE + 20);
}

TEST_F(Synthesizer, ReferenceOutputUpdatesOnlyOn1D)
{
    struct Case {
        uint32_t revision;
        Strings on;
        Strings off;
    };
    // E424 and 6424 differ in 0x8000 alone: the output switch must leave the other register bits
    // as they were.
    const Case cases[] = {
        {TIVAR6010_DDS_REV_1C, {"s0:E424"}, {"s0:6424"}},
        {TIVAR6010_DDS_REV_1D, {"s0:E424", "257"}, {"s0:6424", "257"}},
    };
    for (const Case& c : cases) {
        startUp(c.revision);
        EXPECT_EQ(TIVAR6010_DDS_enableReferenceOutput(&dds()), 0);
        EXPECT_EQ(stream(), c.on) << c.revision;
        EXPECT_EQ(TIVAR6010_DDS_isReferenceOutputEnabled(&dds()), 1);
        trace.clear();
        TIVAR6010_DDS_disableReferenceOutput(&dds());
        EXPECT_EQ(stream(), c.off) << c.revision;
        kxspiClose();
    }
}

TEST_F(Synthesizer, ReferenceSourceSwitchesTheShiftRegisterAndThePll)
{
    // The external source clears 0x0400, turning 6424 into 6024. The PLL is written after the
    // register in the same call.
    startUp(TIVAR6010_DDS_REV_1C);
    TIVAR6010_DDS_enableExtRef(&dds());
    EXPECT_TRUE(TIVAR6010_DDS_isReferenceSourceExternal(&dds()));
    Strings s = stream();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], "s0:6024");
    EXPECT_EQ(s[1].rfind("s3:", 0), 0u);
    trace.clear();
    TIVAR6010_DDS_disableExtRef(&dds());
    s = stream();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], "s0:6424");
    EXPECT_TRUE(TIVAR6010_DDS_isReferenceSourceInternal(&dds()));
}

TEST_F(Synthesizer, ReferenceTuningIsLimitedTo14Bits)
{
    startUp(TIVAR6010_DDS_REV_1B);
    // 20000 exceeds the 14-bit maximum and is held to 16383, or 0x3FFF; it does not wrap, and the
    // call still returns 0.
    EXPECT_EQ(TIVAR6010_DDS_setReferenceTuning(&dds(), 20000), 0);
    EXPECT_EQ(TIVAR6010_DDS_getReferenceTuning(&dds()), 16383u);
    EXPECT_EQ(slave(4), (Strings{"FF3F"}));
}

TEST_F(Synthesizer, TenMegahertzOn1CReachesThePllAsAnEighthAndReadsBack)
{
    startUp(TIVAR6010_DDS_REV_1C);
    const kx_freq tenMHz = hz(10'000'000);
    EXPECT_EQ(TIVAR6010_DDS_setReferenceFrequency(&dds(), &tenMHz), 0);
    // The divider of 8 sits ahead of the PLL: 10 MHz arrives there as 1.25 MHz, and the getter
    // multiplies it back.
    EXPECT_EQ(ADF4153_getPLLRef(dds().adf4153)->integer, 1'250'000);
    EXPECT_EQ(ADF4153_getPLLRef(dds().adf4153)->frac, 0u);
    const kx_freq* back = TIVAR6010_DDS_getReferenceFrequency(&dds());
    EXPECT_EQ(back->integer, 10'000'000);
    EXPECT_EQ(back->frac, 0u);
}

// Behind the divider of 8 the PLL cannot reach INT 512: the lowest reference that
// locks is 900 MHz x 8 / (2 x 512) in the PLL's fractions, about 7.03 MHz.
TEST_F(Synthesizer, ReferenceBelowTheReachOf1CReadsBackAsTheReachableValue)
{
    startUp(TIVAR6010_DDS_REV_1C);
    const kx_freq oneMHz = hz(1'000'000);
    TIVAR6010_DDS_setReferenceFrequency(&dds(), &oneMHz);
    EXPECT_EQ(TIVAR6010_DDS_getReferenceFrequency(&dds())->integer, 7'031'253);

    // With a divider of 1 the same request needs INT 900 / (2 x 1) = 450, which is below 512, so
    // it is met exactly.
    startUp(TIVAR6010_DDS_REV_1B);
    TIVAR6010_DDS_setReferenceFrequency(&dds(), &oneMHz);
    EXPECT_EQ(TIVAR6010_DDS_getReferenceFrequency(&dds())->integer, 1'000'000);
}

TEST_F(Synthesizer, ReferenceJumpMovesAtLeastOneAchievableStep)
{
    startUp(TIVAR6010_DDS_REV_1C);
    const kx_freq tenMHz = hz(10'000'000);
    TIVAR6010_DDS_setReferenceFrequency(&dds(), &tenMHz);
    // The results are copied out of the returned pointers, so later calls can't change what the
    // comparisons see.
    const kx_freq higher = *TIVAR6010_DDS_getReferenceFrequencyHigher(&dds());
    const kx_freq lower = *TIVAR6010_DDS_getReferenceFrequencyLower(&dds());
    EXPECT_GT(higher.integer, 9'999'999);
    EXPECT_GT(kxfreqCompare(&higher, &tenMHz), 0);
    EXPECT_LT(kxfreqCompare(&lower, &tenMHz), 0);

    const kx_freq justAbove = hz(10'000'001);
    // Guards the premise: the request must lie short of the next achievable step, or the jump
    // would prove nothing.
    ASSERT_LT(kxfreqCompare(&justAbove, &higher), 0);
    TIVAR6010_DDS_setReferenceFrequencyJump(&dds(), &justAbove);
    const kx_freq landed = *TIVAR6010_DDS_getReferenceFrequency(&dds());
    // A request one hertz up still has to move the output, so it lands on the next higher step
    // instead of the exact value asked for.
    EXPECT_EQ(landed.integer, higher.integer);
    EXPECT_NE(kxfreqCompare(&landed, &justAbove), 0);

    // An unchanged request stays where it is.
    const kx_freq same = landed;
    TIVAR6010_DDS_setReferenceFrequencyJump(&dds(), &same);
    EXPECT_EQ(TIVAR6010_DDS_getReferenceFrequency(&dds())->integer, landed.integer);
}

TEST_F(Synthesizer, BandEdgesAppendNineOrRefuseWithoutRoom)
{
    startUp(TIVAR6010_DDS_REV_1B);
    kx_freq edges[12] = {};
    // Two entries count as already filled; the edges are appended after them and the count rises
    // to 11.
    uint32_t count = 2;
    EXPECT_EQ(TIVAR6010_DDS_getFrequencyBands(&dds(), edges, 12, &count), 0);
    EXPECT_EQ(count, 11u);
    const int64_t expected[] = {3'000'000'000, 1'500'000'000, 750'000'000, 375'000'000, 187'500'000,
                                93'750'000,    46'875'000,    23'437'500,  11'718'750};
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(edges[2 + k].integer, expected[k]) << k;
        EXPECT_EQ(edges[2 + k].frac, 0u);
    }

    kx_freq small[6] = {};
    count = 2;
    // Six slots leave room for four edges. Those four are written, down to 375 MHz, but the count
    // stays at 2, so a caller must go by the count and the -321, not by the array.
    EXPECT_EQ(TIVAR6010_DDS_getFrequencyBands(&dds(), small, 6, &count), -321);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(small[2].integer, 3'000'000'000);
    EXPECT_EQ(small[5].integer, 375'000'000);
}

TEST_F(Synthesizer, InfoNamesTheRevisionAndItsChips)
{
    startUp(TIVAR6010_DDS_REV_1D);
    testing::internal::CaptureStdout();
    TIVAR6010_DDS_printInfo(&dds());
    std::string info = testing::internal::GetCapturedStdout();
    char head[64];
    // The record's address is part of the heading, so the expected text is built at run time with
    // the same %p format.
    std::snprintf(head, sizeof head, "TIVAR6010_DDS_1D: %p\n\tcontains: \n", static_cast<void*>(&dds()));
    EXPECT_EQ(info.rfind(head, 0), 0u) << info;
    for (const char* part : {"\t\tshift register: ", "\t\tAD9910: ", "\t\tAD9912: ", "\t\tAD5432: ",
                             "\t\tADF4153: ", "\t\tAD5640: ", "AD9910: ", "ADF4153: "})
        EXPECT_NE(info.find(part), std::string::npos) << part;
}

TEST_F(Synthesizer, TableLoadsBuiltInWithHighResolutionFactorsAndIgnoresThePath)
{
    // The file holds a table unlike the built-in one; the 36 entries seen after start-up show it
    // wasn't used.
    kxtest::makeDirs("/korvane/dev");
    kxtest::writeFile("/korvane/dev/tivar6010_dds_lut.csv", "2\n1;2;3;4\n");
    startUp(TIVAR6010_DDS_REV_1C);
    EXPECT_EQ(dds().lut.count, 36u);
    EXPECT_EQ(dds().lut.version, 2u);
    EXPECT_EQ(dds().lut.entries[0].vco, 3'000'000'000);
    EXPECT_EQ(dds().lut.entries[0].factor, 9'169'926'218'636'774'635ull);

    // Marking the table with the other version makes the conversion refuse it with -241, and the
    // factors must come out untouched.
    dds().lut.version = TIVAR6010_DDS_LUT_VERSION_DIV;
    const uint64_t before = dds().lut.entries[5].factor;
    EXPECT_EQ(TIVAR6010_DDS_highresLut(&dds()), -241);
    EXPECT_EQ(dds().lut.entries[5].factor, before);
}

TEST_F(Synthesizer, PowerDownSwitchesTheExternalInputOffAndUpdates)
{
    startUp(TIVAR6010_DDS_REV_1B);
    EXPECT_EQ(TIVAR6010_DDS_powerDown(&dds()), 0);
    Strings s = stream();
    ASSERT_GE(s.size(), 3u);
    // Checks just the two ends of the sequence: 0x0400 is set first, which selects the internal
    // reference, and the update comes last, here even on 1B.
    EXPECT_EQ(s.front(), "s0:6424");
    EXPECT_EQ(s.back(), "257");
}

}  // namespace

namespace {

// The bench menu reads standard input and writes standard output; it ends with
// the input.
TEST_F(Synthesizer, BenchMenuSetsAReferenceWordFromStandardInput)
{
    startUp(TIVAR6010_DDS_REV_1C);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // Menu choice 1 with the word 255, then choice 2 with 2000; the end of input then stops the
    // menu.
    const std::string input = "1\n255\n2\n2000\n";
    ASSERT_EQ(write(pipeFds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // The write end must be closed before the menu runs, or reading past the last line would block
    // instead of meeting the end of input.
    close(pipeFds[1]);
    int savedStdin = dup(0);
    dup2(pipeFds[0], 0);
    close(pipeFds[0]);
    // The end-of-file flag of stdin is sticky, so it is cleared before the run and again after the
    // real input is restored.
    std::clearerr(stdin);
    testing::internal::CaptureStdout();
    tivar6010_dds_test(&dds());
    std::string out = testing::internal::GetCapturedStdout();
    dup2(savedStdin, 0);
    close(savedStdin);
    std::clearerr(stdin);

    EXPECT_NE(out.find("\n\nTIVAR6010_dds_Menu\n1 Set FTW\n2 Set FSC\n3 Spurkiller\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Enter FTW:"), std::string::npos);
    EXPECT_NE(out.find("Enter FSC:"), std::string::npos);
    Strings words = slave(2);
    // 255 goes out as FF in the first of six data bytes, low byte first, ahead of the same AB61
    // that ended the init word.
    EXPECT_NE(std::find(words.begin(), words.end(), "FF0000000000AB61"), words.end());
    // A full-scale word of 1024 or more is not written.
    for (const std::string& w : words)
        EXPECT_NE(w.substr(w.size() - 4), "0C24") << w;
}

}  // namespace
