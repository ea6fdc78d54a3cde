// Word tests of the second dialect: separators, words, the 23 data terminators
// and value/terminator pairs.
#include <gtest/gtest.h>

#include <string>

#include "tree/tessaro.h"

namespace {

TEST(TessaroWords, SeparatorsAreControlBytesAndBlankButNotNewline)
{
    EXPECT_FALSE(TESSARO_isSeparator(0));
    for (int c = 1; c <= 32; ++c)
        EXPECT_EQ(TESSARO_isSeparator(static_cast<unsigned char>(c)), c != '\n') << c;
    EXPECT_FALSE(TESSARO_isSeparator('A'));
    EXPECT_FALSE(TESSARO_isSeparator(0xA0));  // bytes are unsigned: above 32 is a word byte
}

TEST(TessaroWords, IsolateWord)
{
    struct Case {
        const char* text;
        int start;  // offsets into text
        int end;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"RF1", 0, 3},
        {"  \tRF1 OF1", 3, 6},
        {"   ", 3, 3},          // separators only: both on the NUL
        {"\nRF1", 0, 4},        // a newline is a word character
        {"A\x01" "B", 0, 1},    // any byte 1..32 ends a word
        {"\xC3\xA9X Y", 0, 3},  // high bytes are word characters
    };
    for (const Case& c : cases) {
        const char* start = nullptr;
        const char* end = nullptr;
        EXPECT_EQ(TESSARO_isolateWord(c.text, &start, &end), 0);
        EXPECT_EQ(start - c.text, c.start) << c.text;
        EXPECT_EQ(end - c.text, c.end) << c.text;
    }
}

TEST(TessaroWords, IsWordIsCaseInsensitiveAndWholeWord)
{
    EXPECT_TRUE(TESSARO_isWord("ZEL", "ZEL"));
    EXPECT_TRUE(TESSARO_isWord("zel", "ZEL"));
    EXPECT_TRUE(TESSARO_isWord("ZeL 1", "zel"));
    EXPECT_TRUE(TESSARO_isWord("ZEL\t", "ZEL"));
    EXPECT_FALSE(TESSARO_isWord("ZELX", "ZEL"));
    EXPECT_FALSE(TESSARO_isWord("ZEL\n", "ZEL"));  // newline is no separator
    EXPECT_FALSE(TESSARO_isWord("ZE", "ZEL"));
    EXPECT_FALSE(TESSARO_isWord(" ZEL", "ZEL"));   // the word must start the text
    EXPECT_FALSE(TESSARO_isWord(nullptr, "ZEL"));
    EXPECT_FALSE(TESSARO_isWord("ZEL", nullptr));
    // The empty word: true where a separator or the end comes first.
    EXPECT_TRUE(TESSARO_isWord("", ""));
    EXPECT_TRUE(TESSARO_isWord(" X", ""));
    EXPECT_FALSE(TESSARO_isWord("X", ""));
}

TEST(TessaroWords, TheTwentyThreeDataTerminators)
{
    const char* expected[] = {"ADR", "DB", "DG", "DM", "DV", "GH", "GV", "HZ",
                              "KH",  "KV", "MH", "MS", "MV", "NS", "PCT", "PCV",
                              "RD",  "RV", "SEC", "SPS", "TMS", "US", "VT"};
    ASSERT_EQ(dataTerminators.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(dataTerminators[i], expected[i]);
        std::string lower(expected[i]);
        for (char& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(TESSARO_isDataTerminator(expected[i]));
        EXPECT_TRUE(TESSARO_isDataTerminator((lower + " 5").c_str()));
    }
    EXPECT_FALSE(TESSARO_isDataTerminator("GHZ"));
    EXPECT_FALSE(TESSARO_isDataTerminator("M"));
    EXPECT_FALSE(TESSARO_isDataTerminator("MHz"));
    EXPECT_FALSE(TESSARO_isDataTerminator("100"));
    EXPECT_FALSE(TESSARO_isDataTerminator(""));
    EXPECT_FALSE(TESSARO_isDataTerminator("MH\n"));
}

TEST(TessaroWords, NextParameterIsAValueWordAndATerminatorWord)
{
    struct Case {
        const char* text;
        bool found;
        int valueStart;
        int terminatorEnd;
    };
    const Case cases[] = {
        {"100 MH", true, 0, 6},
        {"  -10  DM RF1", true, 2, 9},
        {"1.5 gh ZEL", true, 0, 6},
        {"100MH", false, 0, -1},     // one word: no pair
        {"100", false, 0, -1},
        {"MH 100", false, 0, -1},    // a terminator first
        {"100 200 MH", false, 0, -1},
        {"ZEL", false, 0, -1},
        {"", false, 0, -1},
        {"   ", false, 0, -1},
        {"100 MHZ", false, 0, -1},
    };
    for (const Case& c : cases) {
        const char* value = nullptr;
        const char* end = reinterpret_cast<const char*>(1);
        EXPECT_EQ(TESSARO_getNextParameter(c.text, &value, &end), c.found) << c.text;
        EXPECT_EQ(value - c.text, c.valueStart) << c.text;
        if (c.terminatorEnd < 0)
            EXPECT_EQ(end, nullptr) << c.text;
        else
            EXPECT_EQ(end - c.text, c.terminatorEnd) << c.text;
    }
}

}  // namespace
