/*
 * Checks the SCPI text analysis: keyword matching, the stored path that lets a unit continue from
 * the previous one, numeric suffixes, parameter splitting and the tree built in listing mode. Most
 * keyword tests pass a keyword, a cursor and a state; a match moves the cursor and sets the state
 * that the next keyword test starts from, so calls must follow the order of the command's
 * keywords. The link carries the stored path and its cursor from unit to unit. Listing mode, the
 * buffer-full flag and the listing tree are globals, so the tests that change them put them back.
 */
#include "scpi/scpi_analyse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scpi/scpi_codes.h"
#include "scpi/scpi_link.h"

// The settings-change collector, observed: each keyword matched in the unit's own
// text is appended with its short-form length.
std::vector<std::string> collected;
int state_reporter_collectorAppend(const char* keyword, int length)
{
    collected.emplace_back(keyword, static_cast<size_t>(length));
    return 0;
}
// Keeps at least one entry: the first keyword is not removed even when the code under test asks
// for it.
int state_reporter_collectorRemove()
{
    if (collected.size() > 1) collected.pop_back();
    return 0;
}

namespace {

struct LinkFixture : ::testing::Test {
    scpi_link link{};
    void SetUp() override
    {
        scpiListMode = 0;
        scpi_analyse_setCbufFull(0);
        clearPath();
    }
    // Makes the next unit start at the root. The cursor has to be set as well, since matching
    // replays the path from there and not from the start of the buffer.
    void clearPath()
    {
        link.storedPath[0] = '\0';
        link.storedPathCursor = link.storedPath;
    }
    // The frame does this at the start of every unit.
    void nextUnit() { link.storedPathCursor = link.storedPath; }
};

// ---- scpi_compareNodes / scpi_checkNode: forms -------------------------------------

struct FormCase {
    // Capitals mark the short form: FREQuency is accepted as FREQ or in full, in upper or lower
    // case.
    const char* keyword;
    const char* text;
    // 1: query; 2: keyword ended by a blank or the end of the text; 3: a colon follows, so more
    // keywords are expected.
    int32_t state;  // 0: no match
    // Where the cursor must stand afterwards. After a query the blank stays (" MAX"), while in
    // state 2 the blanks before the parameter are skipped.
    const char* rest;
};

const FormCase kForms[] = {
    {"FREQuency", "FREQ", 2, ""},
    {"FREQuency", "freq", 2, ""},
    {"FREQuency", "FREQUENCY", 2, ""},
    {"FREQuency", "frequency 5", 2, "5"},
    {"FREQuency", "FREQ   1 GHz", 2, "1 GHz"},
    {"FREQuency", "FREQ?", 1, ""},
    {"FREQuency", "FREQ? MAX", 1, " MAX"},
    {"FREQuency", "FREQ:CW 1", 3, "CW 1"},
    {"FREQuency", "Frequency:CW", 3, "CW"},
    {"FREQuency", "  FREQ 1", 2, "1"},
    {"FREQuency", "FREQU", 0, nullptr},
    {"FREQuency", "FREQUENCYX", 0, nullptr},
    {"FREQuency", "FRE", 0, nullptr},
    {"FREQuency", "FREQX", 0, nullptr},
    {"FREQuency", "FREQ\n", 0, nullptr},  // a newline is not a blank
    {"*IDN", "*idn?", 1, ""},
    {"*IDN", "*IDN", 2, ""},
    {"MF", "MF2", 0, nullptr},
    {"MF", "MF:X", 3, "X"},
};

TEST_F(LinkFixture, ShortAndLongFormsOnly)
{
    for (const FormCase& c : kForms) {
        SCOPED_TRACE(std::string(c.keyword) + " / " + c.text);
        clearPath();
        std::string text = c.text;
        char* cursor = text.data();
        // A value that no match produces, so that a failed match is seen to leave the state alone.
        int32_t state = 99;
        const int matched = scpi_checkNode(c.keyword, &cursor, &state, &link);
        if (c.state == 0) {
            EXPECT_EQ(matched, 0);
            EXPECT_EQ(cursor, text.data());
            EXPECT_EQ(state, 99);
        } else {
            EXPECT_EQ(matched, 1);
            EXPECT_EQ(state, c.state);
            EXPECT_STREQ(cursor, c.rest);
        }
    }
}

TEST(ScpiAnalyse, CompareNodesReturnsShortLengthAndNullCursor)
{
    char text[] = "SOURce:FREQ";
    char* cursor = text;
    int32_t state = 0;
    // The result is the length of the short form, 4, although the text spells out all six letters.
    EXPECT_EQ(scpi_compareNodes("SOURce", &cursor, &state), 4);
    char* none = nullptr;
    EXPECT_EQ(scpi_compareNodes("SOURce", &none, &state), 0);
    EXPECT_EQ(scpi_checkNode("SOURce", &none, &state, nullptr), 0);
}

// ---- Stored path -----------------------------------------------------------------------

TEST_F(LinkFixture, StoredPathReplaysThePreviousUnitsPath)
{
    char first[] = "SOUR:FREQ 1";
    char* cursor = first;
    int32_t state = 3;
    // The colon gives state 3 and puts SOUR: into the path. FREQuency ends in state 2 and is not
    // added, so what is kept is the level at which the next unit continues.
    ASSERT_TRUE(scpi_checkNode("SOURce", &cursor, &state, &link));
    EXPECT_EQ(state, 3);
    ASSERT_TRUE(scpi_checkNode("FREQuency", &cursor, &state, &link));
    EXPECT_EQ(state, 2);
    EXPECT_STREQ(link.storedPath, "SOUR:");

    nextUnit();
    char second[] = "POW 2";
    cursor = second;
    state = 3;
    // SOURce is answered from the stored path and consumes no text of the unit. Once SOUR: is used
    // up, POWer is compared with the unit's own text.
    ASSERT_TRUE(scpi_checkNode("SOURce", &cursor, &state, &link));
    EXPECT_EQ(state, 3);
    EXPECT_EQ(cursor, second);  // the unit's own text did not move
    ASSERT_TRUE(scpi_checkNode("POWer", &cursor, &state, &link));
    EXPECT_EQ(state, 2);
    EXPECT_STREQ(cursor, "2");
    EXPECT_STREQ(link.storedPath, "SOUR:");
}

TEST_F(LinkFixture, StoredPathMismatchFailsTheKeyword)
{
    std::strcpy(link.storedPath, "SOUR:");
    nextUnit();
    char text[] = "STAT:OPER?";
    char* cursor = text;
    int32_t state = 3;
    EXPECT_FALSE(scpi_checkNode("STATus", &cursor, &state, &link));
}

TEST_F(LinkFixture, CommonCommandsIgnoreAndKeepTheStoredPath)
{
    std::strcpy(link.storedPath, "SOUR:");
    nextUnit();
    char text[] = "*OPC?";
    char* cursor = text;
    int32_t state = 3;
    // A keyword starting with an asterisk is read from the unit's text even while a stored path
    // waits. It neither moves the path cursor nor changes the path, so a unit such as *OPC? can
    // stand between two relative ones.
    ASSERT_TRUE(scpi_checkNode("*OPC", &cursor, &state, &link));
    EXPECT_EQ(state, 1);
    EXPECT_STREQ(link.storedPath, "SOUR:");
    EXPECT_EQ(link.storedPathCursor, link.storedPath);  // still to be replayed by the next keyword

    char rcl[] = "*RCL5";
    cursor = rcl;
    int32_t index = 0;
    ASSERT_TRUE(scpi_checkNodeWithIndex("*RCL", &cursor, &state, &index, &link));
    EXPECT_EQ(index, 5);
    EXPECT_EQ(state, 2);
}

TEST_F(LinkFixture, OverlongStoredPathIsMarkedInvalid)
{
    char text[] = "AAAAAAAAAA:BBBBBBBBBB:CCCCCCCCCC:DDDD 1";
    char* cursor = text;
    int32_t state = 3;
    // Each keyword takes its 10 letters and a colon. Two need 22 characters; a third would make
    // 33, plus the terminator.
    ASSERT_TRUE(scpi_checkNode("AAAAAAAAAA", &cursor, &state, &link));
    ASSERT_TRUE(scpi_checkNode("BBBBBBBBBB", &cursor, &state, &link));
    EXPECT_STREQ(link.storedPath, "AAAAAAAAAA:BBBBBBBBBB:");
    // The third keyword no longer fits in 32 bytes: the rest of this unit still
    // runs on its own text ...
    ASSERT_TRUE(scpi_checkNode("CCCCCCCCCC", &cursor, &state, &link));
    ASSERT_TRUE(scpi_checkNode("DDDD", &cursor, &state, &link));
    EXPECT_EQ(state, 2);
    // ... but no relative unit after it matches, not even a shorter path.
    nextUnit();
    char next[] = "DDDD 2";
    cursor = next;
    state = 3;
    EXPECT_FALSE(scpi_checkNode("AAAAAAAAAA", &cursor, &state, &link));
    EXPECT_FALSE(scpi_checkNode("DDDD", &cursor, &state, &link));
    char star[] = "*OPC?";
    cursor = star;
    EXPECT_TRUE(scpi_checkNode("*OPC", &cursor, &state, &link));
}

TEST_F(LinkFixture, StoredPathThatExactlyFitsIsKept)
{
    // 31 characters and the terminator: 32 bytes.
    scpi_expandStoredPath("AAAAAAAAAA", 10, &link);
    scpi_expandStoredPath("BBBBBBBBBB", 10, &link);
    scpi_expandStoredPath("CCCCCCCC", 8, &link);
    EXPECT_STREQ(link.storedPath, "AAAAAAAAAA:BBBBBBBBBB:CCCCCCCC:");
    // There is no room left for D:, so the whole path is given up: its first character becomes the
    // invalid marker instead of the path being cut short.
    scpi_expandStoredPath("D", 1, &link);
    EXPECT_EQ(link.storedPath[0], SCPI_STOREDPATH_INVALID);
}

TEST_F(LinkFixture, ExpandStoredPathKeepsTheLimit)
{
    // Each call adds ABCD:, five characters. Six fit (30 and the terminator); the seventh does
    // not, and the calls after it must leave the marker in place.
    for (int i = 0; i < 10; ++i) scpi_expandStoredPath("ABCDEFG", 4, &link);
    EXPECT_LE(std::strlen(link.storedPath) + 1, static_cast<size_t>(SCPI_LINK_STORED_PATH));
    EXPECT_EQ(link.storedPath[0], SCPI_STOREDPATH_INVALID);
}

TEST(ScpiAnalyse, AbsolutePathAndEmptyAndQueryTests)
{
    char abs[] = ":FREQ 1";
    char* cursor = abs;
    EXPECT_EQ(scpi_checkForAbsolutePath(&cursor), 1);
    EXPECT_STREQ(cursor, "FREQ 1");
    EXPECT_EQ(scpi_checkForAbsolutePath(&cursor), 0);

    EXPECT_TRUE(scpi_isEmptyCommand(""));
    EXPECT_TRUE(scpi_isEmptyCommand(" \t\r "));
    EXPECT_FALSE(scpi_isEmptyCommand(" \n"));
    EXPECT_FALSE(scpi_isEmptyCommand(" x"));
    EXPECT_TRUE(scpi_isQuery("SOUR:FREQ? MAX"));
    EXPECT_FALSE(scpi_isQuery("SOUR:FREQ 1"));
    EXPECT_FALSE(scpi_isQuery(nullptr));

    // State 3 still waits for a keyword and 0 means that nothing matched, so neither completes a
    // unit. State 4 comes from an optional keyword followed by a colon and counts as complete.
    int32_t state = 3;
    EXPECT_FALSE(scpi_checkMessageUnitComplete(&state));
    state = 0;
    EXPECT_FALSE(scpi_checkMessageUnitComplete(&state));
    for (int32_t s : {1, 2, 4}) EXPECT_TRUE(scpi_checkMessageUnitComplete(&s));
}

TEST_F(LinkFixture, CollectorSeesOwnTextKeywordsOnly)
{
    collected.clear();
    char first[] = "SOURce:FREQ:CW 1";
    char* cursor = first;
    int32_t state = 3;
    ASSERT_TRUE(scpi_checkNode("SOURce", &cursor, &state, &link));
    ASSERT_TRUE(scpi_checkNode("FREQuency", &cursor, &state, &link));
    // CW matches, but the list must still end with FREQ: a command gives the same list with or
    // without its optional keyword.
    ASSERT_TRUE(scpi_checkOptionalNode("CW", &cursor, &state, &link));
    EXPECT_EQ(collected, (std::vector<std::string>{"SOUR", "FREQ"}));  // optional keywords are dropped

    // Replayed keywords are not collected, and an optional keyword replayed from
    // the stored path removes nothing that the unit collected.
    std::strcpy(link.storedPath, "SOUR:FREQ:CW:");
    nextUnit();
    collected.clear();
    char second[] = "POW 2";
    cursor = second;
    state = 3;
    ASSERT_TRUE(scpi_checkNode("SOURce", &cursor, &state, &link));
    ASSERT_TRUE(scpi_checkNode("FREQuency", &cursor, &state, &link));
    ASSERT_TRUE(scpi_checkOptionalNode("CW", &cursor, &state, &link));
    EXPECT_EQ(state, 4);
    EXPECT_TRUE(collected.empty());
}

// ---- Suffixes -----------------------------------------------------------------------------

struct SuffixCase {
    const char* text;
    int matched;
    // SCPI_NO_SUFFIX if the keyword has no digits, and also if it does not match.
    int32_t index;
    int32_t state;
    const char* rest;
};

const SuffixCase kSuffixes[] = {
    {"SOUR2:FREQ?", 1, 2, 3, "FREQ?"},
    {"SOUR:FREQ?", 1, SCPI_NO_SUFFIX, 3, "FREQ?"},
    {"SOURCE12:FREQ", 1, 12, 3, "FREQ"},
    {"sour3?", 1, 3, 1, ""},
    {"SOUR4 1", 1, 4, 2, "1"},
    {"SOUR1", 1, 1, 2, ""},
    {"SOUR", 1, SCPI_NO_SUFFIX, 2, ""},
    {"SOURC2:FREQ", 0, SCPI_NO_SUFFIX, 0, nullptr},
    {"POW2:X", 0, SCPI_NO_SUFFIX, 0, nullptr},
    {"SOUR2147483646:FREQ", 1, 2147483646, 3, "FREQ"},
    // A suffix that would pass for "no suffix" (the converter saturates) does not match.
    {"SOUR2147483647:FREQ", 0, SCPI_NO_SUFFIX, 0, nullptr},
    {"SOUR2147483648:FREQ", 0, SCPI_NO_SUFFIX, 0, nullptr},
    {"SOUR99999999999999999999999999999999999999:FREQ", 0, SCPI_NO_SUFFIX, 0, nullptr},
};

TEST_F(LinkFixture, NumericSuffixes)
{
    for (const SuffixCase& c : kSuffixes) {
        SCOPED_TRACE(c.text);
        clearPath();
        std::string text = c.text;
        char* cursor = text.data();
        int32_t state = 3;
        // A value that no row expects, so an index that was not written shows up, also after a
        // failed match.
        int32_t index = -5;
        EXPECT_EQ(scpi_checkNodeWithIndex("SOURce", &cursor, &state, &index, &link), c.matched);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(text, c.text);  // the digits are put back
        if (c.matched) {
            EXPECT_EQ(state, c.state);
            EXPECT_STREQ(cursor, c.rest);
        }
    }
}

TEST_F(LinkFixture, SuffixFromStoredPathTakesNoDigitsOfTheUnit)
{
    std::strcpy(link.storedPath, "SOUR:");
    nextUnit();
    char text[] = "MF2:STAT 1";
    char* cursor = text;
    int32_t state = 3;
    int32_t index = 0;
    // SOUR: in the path has no suffix, and the 2 in the unit belongs to MF. Reading digits from
    // the unit here would give SOURce the index 2 and leave MF without one.
    ASSERT_TRUE(scpi_checkNodeWithIndex("SOURce", &cursor, &state, &index, &link));
    EXPECT_EQ(index, SCPI_NO_SUFFIX);
    EXPECT_EQ(cursor, text);
    ASSERT_TRUE(scpi_checkNodeWithIndex("MF", &cursor, &state, &index, &link));
    EXPECT_EQ(index, 2);
    EXPECT_STREQ(cursor, "STAT 1");
}

// ---- Quick rejection before the keyword tests -----------------------------------------

struct FilterCase {
    const char* keyword;
    const char* path;  // stored path, "" for none
    const char* text;
};

// Matching and mismatching pairs, suffixes, blanks, letter case and the stored path.
const FilterCase kFilterCases[] = {
    {"FREQuency", "", "freq 1"},     {"FREQuency", "", "  FREQ?"},  {"FREQuency", "", "FRE"},
    {"FREQuency", "", "POW 1"},      {"FREQuency", "", "F"},        {"FREQuency", "", ""},
    {"*IDN", "", "*idn?"},           {"*IDN", "", "*CLS"},          {"*IDN", "SOUR:", "*IDN?"},
    {"SOURce", "", "SOUR2:FREQ 1"},  {"SOURce", "", "S2:FREQ"},     {"SOURce", "", "2"},
    {"SOURce", "", "sour:freq"},     {"SOURce", "SOUR:", "FREQ 1"}, {"FREQuency", "SOUR:", "FREQ 1"},
    {"FREQuency", "SOUR:", "POW 1"}, {"MF", "", "MF2:STAT"},        {"MF", "", "M2"},
    {"L1", "", "L1"},                {"L1", "", "L2"},              {"L1", "", "l1 5"},
    {"ZL", "", "ZL3 1"},             {"ZL", "", "Z3"},              {"ZS", "", "zs12"},
    {"lower", "", "lower"},          {"X", "", "x?"},               {"X", "", "Y"},
};

// The rule goes one way: the filter may let a keyword through that then fails, but it must not
// reject one that matches. FRE against FREQuency, for instance, may pass the filter and still be
// no match.
TEST_F(LinkFixture, QuickRejectionNeverDropsAMatch)
{
    for (const FilterCase& c : kFilterCases) {
        SCOPED_TRACE(std::string(c.keyword) + " / " + c.path + " / " + c.text);
        // Both matchers are tried because only the one with an index accepts digits: MF2 matches
        // MF there but not in the plain test.
        for (const bool withIndex : {false, true}) {
            std::strcpy(link.storedPath, c.path);
            nextUnit();
            std::string text = c.text;
            const bool passes = scpi_nodeFilterPasses(scpi_nodeFilterAt(text.data(), &link), c.keyword);
            char* cursor = text.data();
            int32_t state = 3;
            int32_t index = 0;
            const int matched = withIndex ? scpi_checkNodeWithIndex(c.keyword, &cursor, &state, &index, &link)
                                          : scpi_checkNode(c.keyword, &cursor, &state, &link);
            if (matched != 0) {
                EXPECT_TRUE(passes) << (withIndex ? "with index" : "plain");
            }
        }
    }
}

// The walk's form, with both sides prepared once, answers as the direct test.
TEST_F(LinkFixture, QuickRejectionWithPreparedKeysAnswersAsTheDirectTest)
{
    std::vector<FilterCase> cases(std::begin(kFilterCases), std::end(kFilterCases));
    cases.insert(cases.end(), {{"*IDN", "", "*"}, {"*IDN", "", ""}, {"FREQuency", "F", "x"}, {"SOURce", "sOuR:", "x"},
                               {"*CLS", "SOUR:", "*cls"}, {"L1", "", "L"}, {"lower", "X:", "y"}, {"9X", "", "9x"}});
    // Listing mode makes the filter pass every keyword, so the prepared form must agree in that
    // mode as well.
    for (const uint8_t listing : {uint8_t{0}, uint8_t{1}}) {
        scpiListMode = listing;
        for (const FilterCase& c : cases) {
            SCOPED_TRACE(std::string(c.keyword) + " / " + c.path + " / " + c.text);
            std::strcpy(link.storedPath, c.path);
            nextUnit();
            std::string text = c.text;
            const scpi_nodeFilter f = scpi_nodeFilterAt(text.data(), &link);
            EXPECT_EQ(scpi_nodeFilterPassesKey(scpi_nodeFilterTextOf(f), scpi_nodeFilterKeyOf(c.keyword)),
                      scpi_nodeFilterPasses(f, c.keyword));
        }
    }
    scpiListMode = 0;
}

TEST_F(LinkFixture, QuickRejectionByTheFirstLetters)
{
    char unit[] = "*IDN?";
    const scpi_nodeFilter f = scpi_nodeFilterAt(unit, &link);
    EXPECT_TRUE(scpi_nodeFilterPasses(f, "*IDN"));
    EXPECT_FALSE(scpi_nodeFilterPasses(f, "*CLS"));
    EXPECT_FALSE(scpi_nodeFilterPasses(f, "FREQuency"));
    // A relative keyword is tested against the stored path, a common one against the unit.
    std::strcpy(link.storedPath, "SOUR:");
    nextUnit();
    char relative[] = "FREQ 1";
    const scpi_nodeFilter g = scpi_nodeFilterAt(relative, &link);
    // With SOUR: still to be replayed, SOURce passes although the unit begins with FREQ, and
    // FREQuency is rejected although it is the unit's own text.
    EXPECT_TRUE(scpi_nodeFilterPasses(g, "SOURce"));
    EXPECT_FALSE(scpi_nodeFilterPasses(g, "FREQuency"));
    EXPECT_FALSE(scpi_nodeFilterPasses(g, "*IDN"));
    // The listing walks every keyword.
    scpiListMode = 1;
    EXPECT_TRUE(scpi_nodeFilterPasses(scpi_nodeFilterAt(unit, &link), "FREQuency"));
    scpiListMode = 0;
}

// ---- Optional keywords and branches ------------------------------------------------------

TEST_F(LinkFixture, OptionalKeywordCostsNothingWhenAbsent)
{
    char text[] = "FREQ:CW:FIX 1";
    char* cursor = text;
    int32_t state = 3;
    ASSERT_TRUE(scpi_checkNode("FREQuency", &cursor, &state, &link));
    // State 3 lets CW be tested; it matches and gives 4, which still allows a further optional
    // keyword. FIXed then ends at the blank and gives 2.
    ASSERT_TRUE(scpi_checkOptionalNode("CW", &cursor, &state, &link));
    EXPECT_EQ(state, 4);
    ASSERT_TRUE(scpi_checkOptionalNode("FIXed", &cursor, &state, &link));
    EXPECT_EQ(state, 2);
    EXPECT_STREQ(cursor, "1");

    char other[] = "FREQ 5";
    cursor = other;
    state = 3;
    // Removes what the first command left in the stored path, so FREQ is read from the new text.
    clearPath();
    ASSERT_TRUE(scpi_checkNode("FREQuency", &cursor, &state, &link));
    EXPECT_EQ(state, 2);
    EXPECT_TRUE(scpi_checkOptionalNode("CW", &cursor, &state, &link));  // not tested in state 2
    EXPECT_EQ(state, 2);
    EXPECT_STREQ(cursor, "5");

    char absent[] = "SPAN 5";
    cursor = absent;
    state = 3;
    // Absence is reported as success with state and cursor unchanged, so the caller can go on to
    // test the next keyword against SPAN.
    EXPECT_TRUE(scpi_checkOptionalNode("CW", &cursor, &state, &link));
    EXPECT_EQ(state, 3);
    EXPECT_EQ(cursor, absent);
}

struct BranchCase {
    // 3 marks an optional branch that may be tested and 7 a mandatory one. With 0 the keyword is
    // refused even though the text matches.
    int32_t wordIn;
    const char* text;
    int32_t stateIn;
    int result;
    // Stays 3 if an optional branch was given and becomes 2 if it was not, which is how the caller
    // can tell the two apart when the result is 1 in both cases.
    int32_t wordOut;
    int32_t stateOut;
    int32_t index;
};

const BranchCase kBranches[] = {
    {3, "SOUR2:FREQ 1", 3, 1, 3, 3, 2},
    {3, "FREQ 1", 3, 1, 2, 3, SCPI_NO_SUFFIX},
    {3, "SOUR 1", 2, 1, 2, 2, SCPI_NO_SUFFIX},  // not tested unless state 3
    {0, "SOUR:FREQ 1", 3, 0, 0, 3, SCPI_NO_SUFFIX},
    {7, "SOUR:FREQ 1", 3, 1, 7, 3, SCPI_NO_SUFFIX},  // mandatory: caller's state kept
    {7, "FREQ 1", 3, 0, 7, 3, SCPI_NO_SUFFIX},
};

TEST_F(LinkFixture, OptionalBranchWords)
{
    for (const BranchCase& c : kBranches) {
        SCOPED_TRACE(c.text);
        clearPath();
        std::string text = c.text;
        char* cursor = text.data();
        int32_t state = c.stateIn;
        int32_t word = c.wordIn;
        int32_t index = 0;
        EXPECT_EQ(scpi_checkOptionalBranchNode("SOURce", &cursor, &state, &link, &word, &index), c.result);
        EXPECT_EQ(word, c.wordOut);
        EXPECT_EQ(state, c.stateOut);
        EXPECT_EQ(index, c.index);
    }
    int32_t word = 3;
    // Only a branch that was given changes, from 3 to 1; the absent mark 2 stays, so the later
    // question whether it was used is still answered no.
    scpi_setOptionalBranchNoSubUsed(&word);
    EXPECT_EQ(word, 1);
    EXPECT_TRUE(scpi_checkIfOptionalBranchWasUsed(&word));
    word = 2;
    scpi_setOptionalBranchNoSubUsed(&word);
    EXPECT_FALSE(scpi_checkIfOptionalBranchWasUsed(&word));
}

// ---- Old-style words -----------------------------------------------------------------------

TEST(ScpiAnalyse, OldStyleWordsArePrefixes)
{
    char* cursor = nullptr;
    const char text[] = "ALCDAC=1234";
    // The result is the number of characters matched, 7, and the cursor is left just behind them
    // at the value.
    EXPECT_EQ(scpi_isOldStyleCommand("alcdac=", text, &cursor), 7);
    EXPECT_STREQ(cursor, "1234");
    EXPECT_EQ(scpi_isOldStyleCommand("mrf/", "mrf/?", nullptr), 4);
    // A colon after the slash is refused although mrf/ is a prefix of the text.
    EXPECT_EQ(scpi_isOldStyleCommand("mrf/", "mrf/:X", nullptr), 0);
    EXPECT_EQ(scpi_isOldStyleCommand("alcdac/", "alcda", nullptr), 0);
    EXPECT_EQ(scpi_isOldStyleCommand("EXIT", "exit", nullptr), 4);
}

// ---- Parameters -----------------------------------------------------------------------------

struct ParamCase {
    const char* text;  // nullptr: no text
    int n;
    // With the flag set, a list that is too short is reported as an overflow instead of a missing
    // parameter.
    bool cbufFull;
    int rc;
    // nullptr here means that the pointer is not checked, not that it must be null.
    const char* first;
    const char* second;
};

// One comma after the expected two parameters is tolerated, so "1,2," holds two; a second comma
// makes a third, empty one. An empty place before a comma counts as a parameter too, as in the row
// that gives an empty first value.
const ParamCase kParams[] = {
    {"1, 2", 2, false, 0, "1", "2"},
    {" 1 ,2 ", 2, false, 0, "1", "2"},
    {"1", 2, false, SCPI_ERR_MISSING_PARAM, nullptr, nullptr},
    {"1", 2, true, SCPI_ERR_QUEUE_OVERFLOW, nullptr, nullptr},
    {"1,2,3", 2, false, SCPI_ERR_PARAM_NOT_ALLOWED, nullptr, nullptr},
    {"1,2,", 2, false, 0, "1", "2"},
    {"1,2,,", 2, false, SCPI_ERR_PARAM_NOT_ALLOWED, nullptr, nullptr},
    {" ,2", 2, false, 0, "", "2"},
    {"", 0, false, 0, nullptr, nullptr},
    {"   ", 0, false, 0, nullptr, nullptr},
    {"x", 0, false, SCPI_ERR_PARAM_NOT_ALLOWED, nullptr, nullptr},
    {",", 0, false, SCPI_ERR_PARAM_NOT_ALLOWED, nullptr, nullptr},
    {nullptr, 0, false, 0, nullptr, nullptr},
    {nullptr, 1, false, SCPI_ERR_MISSING_PARAM, nullptr, nullptr},
    {"A B, \"x\"", 2, false, 0, "A B", "\"x\""},
    {"a\n", 1, false, 0, "a\n", nullptr},
    {"1 , 2,3", 2, false, SCPI_ERR_PARAM_NOT_ALLOWED, "1", "2"},  // found ones are handed over
    {"7", 2, false, SCPI_ERR_MISSING_PARAM, "7", nullptr},
};

TEST(ScpiAnalyse, ParameterSplitting)
{
    for (const ParamCase& c : kParams) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        scpi_analyse_setCbufFull(c.cbufFull ? 1 : 0);
        // A writable copy is needed: the function takes a char* and the table holds string
        // literals, which must not be modified.
        std::string text = c.text != nullptr ? c.text : "";
        char* p1 = nullptr;
        char* p2 = nullptr;
        char* input = c.text != nullptr ? text.data() : nullptr;
        int rc = 0;
        // The count has to agree with the number of pointers that follow, hence a separate call
        // for each count.
        if (c.n == 0) rc = _scpi_getParameters(input, 0);
        else if (c.n == 1) rc = _scpi_getParameters(input, 1, &p1);
        else rc = _scpi_getParameters(input, 2, &p1, &p2);
        EXPECT_EQ(rc, c.rc);
        if (c.first != nullptr) {
            ASSERT_NE(p1, nullptr);
            EXPECT_STREQ(p1, c.first);
        }
        if (c.second != nullptr) {
            ASSERT_NE(p2, nullptr);
            EXPECT_STREQ(p2, c.second);
        }
    }
    scpi_analyse_setCbufFull(0);
}

TEST(ScpiAnalyse, ParameterArrayCanOnlyCount)
{
    char text[] = "1, 2";
    EXPECT_EQ(scpi_getParameterArray(text, 2, nullptr), 0);
    char three[] = "1,2,3";
    EXPECT_EQ(scpi_getParameterArray(three, 2, nullptr), SCPI_ERR_PARAM_NOT_ALLOWED);
}

TEST(ScpiAnalyse, NextParameterIteratesAList)
{
    char text[] = " 1 , ,3";
    char* item = nullptr;
    char* rest = nullptr;
    // 2 means that a comma followed, so rest holds more; 1 marks the last item and sets rest to
    // null; 0 means there was no item. An empty place between commas is still an item, an empty
    // string, unlike a text of blanks only.
    EXPECT_EQ(scpi_getNextParameter(text, &item, &rest), 2);
    EXPECT_STREQ(item, "1");
    EXPECT_EQ(scpi_getNextParameter(rest, &item, &rest), 2);
    EXPECT_STREQ(item, "");
    EXPECT_EQ(scpi_getNextParameter(rest, &item, &rest), 1);
    EXPECT_STREQ(item, "3");
    EXPECT_EQ(rest, nullptr);
    EXPECT_EQ(scpi_getNextParameter(nullptr, &item, nullptr), 0);
    char blanks[] = "  ";
    EXPECT_EQ(scpi_getNextParameter(blanks, &item, nullptr), 0);
    EXPECT_EQ(item, nullptr);
}

TEST(ScpiAnalyse, IsParamForms)
{
    EXPECT_EQ(scpi_isParam("MAXimum", "max"), 1);
    EXPECT_EQ(scpi_isParam("MAXimum", "MAXIMUM  "), 1);
    EXPECT_EQ(scpi_isParam("MAXimum", "Max"), 1);
    EXPECT_EQ(scpi_isParam("MAXimum", "MAXI"), 0);
}

// ---- Listing tree -----------------------------------------------------------------------------

TEST(ScpiListing, NodesPathsAndRemoval)
{
    scpiListMode = 1;
    // The tree is global and has to be gone before this test starts, so any test that builds one
    // must remove it.
    ASSERT_EQ(root, nullptr);
    const int32_t before = nNodes;
    static const char kSour[] = "SOURce";
    static const char kFreq[] = "FREQuency";
    EXPECT_EQ(processNode(kSour), 1);
    EXPECT_EQ(processNode(kFreq), 1);
    // The root itself does not show up in the path. The caller owns the returned string and frees
    // it with std::free.
    char* path = getSCPICommand(currentNode);
    EXPECT_STREQ(path, "SOURce:FREQuency");
    std::free(path);
    currentNode->finished = 1;
    // Starting again at the root finds the existing SOURce instead of adding a second one, which
    // is why the count below is 3: the root, SOURce and FREQuency.
    currentNode = root;
    EXPECT_EQ(processNode(kSour), 1);
    EXPECT_EQ(processNode(kFreq), 0);  // finished: the tree tries its next alternative
    EXPECT_EQ(nNodes - before, 3);

    // A node takes more than the expected 90 children without losing any.
    scpi_listNode* parent = currentNode;
    static char names[100][8];
    // currentNode stayed at SOURce when FREQuency was refused, so the new nodes become siblings of
    // FREQuency and the count reaches 101.
    for (int i = 0; i < 100; ++i) {
        std::snprintf(names[i], sizeof names[i], "K%d", i);
        insertChild(parent, names[i]);
    }
    EXPECT_EQ(parent->childCount, 101);
    EXPECT_TRUE(equalsKey("K99", parent->children.back()));
    EXPECT_FALSE(equalsKey("k99", parent->children.back()));

    // Index 1 is K0, since FREQuency holds index 0; afterwards K1 has moved into its place.
    removeNode(parent->children[1]);  // later children move down one place
    EXPECT_EQ(parent->childCount, 100);
    EXPECT_TRUE(equalsKey("K1", parent->children[1]));
    // Removing a node takes its whole subtree along, so the node count returns to its old value.
    removeNode(root);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(nNodes, before);
    scpiListMode = 0;
}

TEST(ScpiListing, KeywordTestsOnlyRecordInListingMode)
{
    scpiListMode = 1;
    char text[] = "nothing to see";
    char* cursor = text;
    int32_t state = 3;
    int32_t index = 0;
    int32_t branch = 3;
    // In this mode a keyword test ignores the text, adds its keyword below the current node and
    // returns 1. Cursor and state stay as they are, and a null link is accepted.
    EXPECT_EQ(scpi_checkNode("STATus", &cursor, &state, nullptr), 1);
    EXPECT_EQ(scpi_checkNodeWithIndex("OUTPut", &cursor, &state, &index, nullptr), 1);
    EXPECT_EQ(scpi_checkOptionalBranchNode("SOURce", &cursor, &state, nullptr, &branch, &index), 1);
    EXPECT_EQ(state, 3);
    EXPECT_EQ(cursor, text);
    EXPECT_FALSE(scpi_checkMessageUnitComplete(&state));
    EXPECT_FALSE(scpi_checkIfOptionalBranchWasUsed(&branch));
    EXPECT_FALSE(scpi_isEmptyCommand(""));
    char* path = getSCPICommand(currentNode);
    EXPECT_STREQ(path, "STATus:OUTPut:SOURce");
    std::free(path);
    removeNode(root);
    scpiListMode = 0;
}

}  // namespace
