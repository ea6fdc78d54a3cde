// Morse ident keying patterns: one bit per unit, least significant bit first.
#include <gtest/gtest.h>

#include <string>

#include "avio/ils_vor_mod.h"

namespace {

// The pattern as a string of '1' (tone) and '0', and the result.
std::pair<std::string, int> pattern(const char* text, int size = MORSE_BUFFER)
{
    std::uint8_t buffer[64] = {};
    int bits = 0;
    const int rc = morse_stringToDots(text, buffer, size, &bits);
    std::string out;
    for (int n = 0; n < bits; n++)
        out += ((buffer[n / 8] >> (n % 8)) & 1) ? '1' : '0';
    return {out, rc};
}

TEST(Morse, UnitCountsOfTexts)
{
    const struct {
        const char* text;
        std::size_t units;
    } cases[] = {{"E", 8}, {"KRVN", 46}, {"0000", 92}, {"", 4}, {"krvn", 46}};
    for (const auto& c : cases) {
        const auto [bits, rc] = pattern(c.text);
        EXPECT_EQ(rc, 0) << c.text;
        EXPECT_EQ(bits.size(), c.units) << c.text;
    }
    EXPECT_EQ(pattern("E").first, "10000000");
    EXPECT_EQ(pattern("KRVN").first, pattern("krvn").first);
    // K is dash dot dash: 3 on, 1 off, 1 on, 1 off, 3 on, 1 off, 2 off.
    EXPECT_EQ(pattern("K").first, "111010111000" "0000");
}

TEST(Morse, BlankAddsThreeOffUnits)
{
    EXPECT_EQ(pattern("A B").first, "10111000" "000" "111010101000" "0000");
}

TEST(Morse, AnUnknownCharacterStopsThePattern)
{
    const auto [bits, rc] = pattern("A#");
    EXPECT_EQ(rc, -224);
    EXPECT_EQ(bits, "10111000") << "no closing off units";
    const char* code = nullptr;
    EXPECT_EQ(morse_charToCode('q', &code), 0);
    EXPECT_STREQ(code, "--.-");
}

TEST(Morse, AFullBufferRefusesTheAppend)
{
    const auto [bits, rc] = pattern("0000", 4);  // 32 units of room
    EXPECT_EQ(rc, -223);
    EXPECT_LT(bits.size(), 32u);
    std::uint8_t buffer[2] = {};
    int position = 10;
    EXPECT_EQ(morse_appendDots(1, 6, buffer, 2, &position), -223);
    EXPECT_EQ(position, 10);
    EXPECT_EQ(buffer[1], 0);
}

TEST(Morse, WithoutFsThereIsNoKeyingProgram)
{
    EXPECT_EQ(calculateMorseSamples(nullptr, "KRVN", 0), -241);
}

}  // namespace
