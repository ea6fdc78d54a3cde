// Fast-control-port words through recording port outputs: unit words, value
// words, address maps, the idle word after a failure, a missing output.
#include "cont/kxcont_fcp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device/device_fptrs.h"

namespace {

using Words = std::vector<std::uint32_t>;

// At file scope because the slots are plain function pointers and cannot carry a capture.
Words written;
int failAt = -1;  // index of the output call that fails, -1 none
std::vector<std::string> modes;

// The word is stored before the result is chosen, so a failing output call still shows up in the
// list. The index is taken before the push and therefore counts from 0, as failAt does.
int record(Device*, uint32_t word)
{
    const int index = static_cast<int>(written.size());
    written.push_back(word);
    return index == failAt ? -200 : 0;
}

class FcpWords : public ::testing::Test {
protected:
    void SetUp() override
    {
        written.clear();
        modes.clear();
        failAt = -1;
        // Both ports record into one list; the width used shows in the layout of the words.
        Device_setFcp8BitOutput = record;
        Device_setFcp16BitOutput = record;
    }
    void TearDown() override
    {
        kx_uninstall(Device_setFcp8BitOutput);
        kx_uninstall(Device_setFcp16BitOutput);
        // Just one test installs the mode slots; left in place they would add mode calls to the
        // tests after it.
        kx_uninstall(Device_setFcpMode8bits);
        kx_uninstall(Device_setFcpMode16bits);
    }
    Device* d = nullptr;
};

std::string hex(const Words& w)
{
    std::string out;
    for (std::uint32_t v : w) {
        char b[12];
        std::snprintf(b, sizeof b, "%s%X", out.empty() ? "" : " ", v);
        out += b;
    }
    return out;
}

TEST_F(FcpWords, OneUnitIsStrobeHighThenLow)
{
    // Bit 0 is the strobe, the address sits in bits 1 to 4 and the data nibble in bits 5 to 8: A
    // shifted by 5 is 140, 3 shifted by 1 is 6, which gives 146, or 147 with the strobe.
    EXPECT_EQ(fcp_write_8bit(d, 3, 0xA), 0);
    EXPECT_EQ(hex(written), "147 146");
    written.clear();
    // Here the address takes bits 1 to 8 and the data byte bits 9 to 16. Address 100 hex wraps to
    // 0, which leaves FF shifted by 9, or 1FE00.
    EXPECT_EQ(fcp_write_16bit(d, 0x100, 0xFF), 0);  // addresses wrap at 8 bits
    EXPECT_EQ(hex(written), "1FE01 1FE00");
}

TEST_F(FcpWords, AStrobeHighThatFailsIsNotTakenBack)
{
    // When the first call fails, the strobe-low word is not sent and the error is returned.
    failAt = 0;
    EXPECT_EQ(fcp_write_8bit(d, 0, 0), -200);
    EXPECT_EQ(hex(written), "1");
}

struct AmplitudeCase {
    float db;
    std::uint16_t word;
};

TEST_F(FcpWords, AmplitudeWordIsDbTimes128RoundedAwayFromZero)
{
    // The result is a 16-bit two's complement word: -10.5 times 128 is -1344, or FAC0. One 256th
    // of a dB gives 0.5 and rounds to 1, its negative to -1. Nothing is clamped: 256 and -256
    // share the word 8000, and 300 gives 38400, or 9600 hex.
    const AmplitudeCase cases[] = {
        {-10.5f, 0xFAC0}, {0.0f, 0x0000}, {1.0f / 256, 0x0001}, {-1.0f / 256, 0xFFFF},
        {255.99f, 0x7FFF}, {256.0f, 0x8000}, {-256.0f, 0x8000}, {300.0f, 0x9600},
    };
    for (const AmplitudeCase& c : cases) {
        SCOPED_TRACE(c.db);
        EXPECT_EQ(fcp_amplitudeWord(c.db), c.word);
    }
}

struct WordCase {
    const char* what;
    int (*write)(Device*);
    const char* words;
};

// Whole hertz and a 64-bit binary fraction, here one half. Of the fraction just the top byte is
// sent, 80 in this case.
kx_freq giga{1'000'000'000, 0x8000'0000'0000'0000ull};
kx_freq wide{0x12'3456'789A'BCDEll, 0x7FFF'FFFF'FFFF'FFFFull};  // bits above 39, fraction below 1/256
kx_pow minus10_5 = -10.5f;

TEST_F(FcpWords, WordsInAddressOrderEndingIdle)
{
    // Values go out lowest part first at rising addresses, and the closing 1 is the idle word.
    // FAC0 becomes nibbles 0, C, A, F at addresses 12 to 15. The wide frequency sends 7F for its
    // fraction, cut rather than rounded up to 80, then DE BC 9A 78 56. The 16-bit time at FF puts
    // its second byte at address 0.
    const WordCase cases[] = {
        {"time 8-bit", [](Device* x) { return fcp_common_writeFcpTwM8Bit(x, 0x1234); },
         "81 80 63 62 45 44 27 26 1"},
        {"time above 16 bits", [](Device* x) { return fcp_common_writeFcpTwM8Bit(x, 0x51234); },
         "81 80 63 62 45 44 27 26 1"},
        {"amplitude 8-bit", [](Device* x) { return fcp_common_writeFcpAwM8Bit(x, &minus10_5); },
         "19 18 19B 19A 15D 15C 1FF 1FE 1"},
        {"amplitude 16-bit", [](Device* x) { return fcp_common_writeFcpAwM16Bit(x, &minus10_5, 0); },
         "18001 18000 1F403 1F402 1"},
        {"time 16-bit at 0xFF", [](Device* x) { return fcp_common_writeFcpTwM16Bit(x, 0xABCD, 0xFF); },
         "19BFF 19BFE 15601 15600 1"},
        {"frequency 16-bit", [](Device* x) { return fcp_common_writeFcpFwM16Bit(x, &giga, 0x10); },
         "10021 10020 23 22 19425 19424 13427 13426 7629 7628 2B 2A 1"},
        {"frequency 8-bit", [](Device* x) { return fcp_common_writeFcpFwM8Bit(x, &wide); },
         "1E1 1E0 E3 E2 1C5 1C4 1A7 1A6 189 188 16B 16A 14D 14C 12F 12E 111 110 F3 F2 D5 D4 B7 B6 1"},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.what);
        written.clear();
        EXPECT_EQ(c.write(d), 0);
        EXPECT_EQ(hex(written), c.words);
    }
}

TEST_F(FcpWords, AFailedUnitEndsTheWordAndTheIdleWordStillFollows)
{
    failAt = 3;  // strobe low of the second unit
    // The third and fourth units are skipped. The idle word itself succeeds, yet the earlier error
    // remains the result.
    EXPECT_EQ(fcp_common_writeFcpTwM8Bit(d, 0x1234), -200);
    EXPECT_EQ(hex(written), "81 80 63 62 1");
}

TEST_F(FcpWords, WithoutThePortOutputEveryWordIsUndefined)
{
    kx_uninstall(Device_setFcp16BitOutput);
    EXPECT_EQ(fcp_common_writeFcpAwM16Bit(d, &minus10_5, 0), -113);
    EXPECT_EQ(fcp_write_16bit(d, 0, 0), -113);
    // The 8-bit output is still installed but is not used as a substitute, and no idle word is
    // tried either.
    EXPECT_TRUE(written.empty());
}

TEST_F(FcpWords, ThePortModeIsSelectedFirstWhenInstalled)
{
    Device_setFcpMode8bits = [](Device*) { modes.push_back("8 after " + std::to_string(written.size())); return 0; };
    Device_setFcpMode16bits = [](Device*) { modes.push_back("16 after " + std::to_string(written.size())); return 0; };
    fcp_common_writeFcpTwM8Bit(d, 0);
    fcp_common_writeFcpTwM16Bit(d, 0, 0);
    // The numbers show how many words were out when the mode was chosen: none before the first
    // value, then nine, from four units of two words and one idle word.
    EXPECT_EQ(modes, (std::vector<std::string>{"8 after 0", "16 after 9"}));
}

}  // namespace
