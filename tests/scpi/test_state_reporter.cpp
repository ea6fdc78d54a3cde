/*
 * Drives the state reporter the way a parser would and checks the report that comes back. A
 * setting passes through the collector as a stored path, the typed text and one keyword after
 * another; the write then files the finished path in a table shared by the whole process. Reports
 * are read one entry at a time for a link, and the table and the parser hook outlive a test, so
 * the fixture resets both before each one. Most tests go through the two helpers, while the tests
 * of limits and optional keywords call the collector directly.
 */
#include "scpi/state_reporter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scpi/scpi_link.h"
#include "tree/scpi_parser.h"

namespace {

// Records one setting as the parser frame does: the unit's keywords, short forms.
void setting(std::initializer_list<const char*> keywords, const char* storedPath = nullptr,
             const char* text = nullptr)
{
    // The order matters: clearing drops what an earlier unit collected, the unit start sets the
    // stored path and typed text, and the write files the path built by the appends.
    state_reporter_collectorClear();
    state_reporter_collectorBeginUnit(storedPath, text);
    for (const char* k : keywords) {
        int shortLen = 0;
        // The short form ends at the first lower-case letter: "SOURce" gives 4, while "*RST" and
        // "K0" have none and count in full.
        while (k[shortLen] != '\0' && !(k[shortLen] >= 'a' && k[shortLen] <= 'z'))
            ++shortLen;
        state_reporter_collectorAppend(k, shortLen);
    }
    state_reporter_write();
}

// The whole report of a link, entries joined by ';'.
std::string report(scpi_link* link, int flags)
{
    std::string out;
    char buf[132];
    for (int i = 0;; ++i) {
        // Starts at -1 so that an index the reader leaves unanswered cannot pass for the length 0
        // that ends the report.
        int len = -1;
        EXPECT_EQ(state_reporter_read(link, buf, sizeof buf, &len, i, flags), 0);
        if (len == 0)
            return out;
        out += i ? ";" : "";
        out.append(buf, static_cast<std::size_t>(len));
    }
}

// Plays the parser for value queries. It knows two headers and refuses others, or an answer that
// does not fit, with -113.
int valueQuery(scpi_link*, char* unit, char* answer, int room, int, int32_t* length)
{
    std::string u(unit);
    std::string a = u == ":SOUR:FREQ?" ? "1000" : u == ":LONG?" ? std::string(130, 'v') : "";
    // An answer as long as the room is refused too, because the copy below also writes the
    // terminating zero.
    if (a.empty() || static_cast<int>(a.size()) >= room)
        return -113;
    std::memcpy(answer, a.c_str(), a.size() + 1);
    *length = static_cast<int32_t>(a.size());
    return 0;
}

class ReporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        state_reporter_init();
        scpi_secondDialect = scpi_dialectHooks{};
        // Static, so the context still exists after SetUp has returned and the test body runs.
        static scpi_parser_context context{};
        scpi_parser_init(&context);
        // A zeroed link has a null cursor; each one must point into its own stored path.
        a_.storedPathCursor = a_.storedPath;
        b_.storedPathCursor = b_.storedPath;
    }
    void TearDown() override { scpi_secondDialect = scpi_dialectHooks{}; }
    scpi_link a_{};
    scpi_link b_{};
};

TEST_F(ReporterTest, PathsAsTypedInShortForm)
{
    setting({"SOURce", "FREQuency"});
    setting({"POWer"});
    EXPECT_EQ(report(&a_, 0), ":SOUR:FREQ;:POW");
}

TEST_F(ReporterTest, ReplayedStoredPathAndSuffixesArePartOfThePath)
{
    // The replayed "SOUR:" goes in front of the unit's own keyword. The -3 follows a space, so it
    // is a parameter and stays out of the path.
    setting({"POWer"}, "SOUR:", "POW -3");
    setting({"SOURce", "FREQuency"}, nullptr, "SOUR2:FREQ 1");
    setting({"SOURce", "FREQuency"}, nullptr, "source1:freq 1");   // the default suffix is not
    setting({"OUTPut", "STATe"}, "", "OUTP3:STAT ON");
    setting({"*RST"}, "SOUR:", "*RST");   // common commands ignore the stored path
    EXPECT_EQ(report(&a_, 0), ":SOUR:POW;:SOUR2:FREQ;:SOUR:FREQ;:OUTP3:STAT;:*RST");
}

TEST_F(ReporterTest, SamePathTwiceKeepsOneEntryWithTheNewerStamp)
{
    setting({"FREQuency"});
    setting({"POWer"});
    setting({"FREQuency"});
    EXPECT_EQ(report(&a_, 0), ":FREQ;:POW");
    // The three writes are stamped 0, 1 and 2. The repeated path keeps slot 0 but takes stamp 2,
    // and the counter stands at the next stamp, 3.
    EXPECT_EQ(state_reporter.entries[0].stamp, 2u);
    EXPECT_EQ(state_reporter.counter, 3u);
}

TEST_F(ReporterTest, OldestEntryIsReplacedWhenAllAreUsed)
{
    char name[16];
    for (int k = 0; k < STATE_REPORTER_ENTRIES; ++k) {
        std::snprintf(name, sizeof name, "K%d", k);
        setting({name});
    }
    setting({"K0"});   // refreshed: K1 is now the oldest
    // The table is full, so the new path takes over slot 1, which held K1. K0 sits in slot 0 but
    // survives, since age goes by stamp and not by position.
    setting({"NEW"});
    EXPECT_STREQ(state_reporter.entries[1].path, ":NEW");
    EXPECT_STREQ(state_reporter.entries[0].path, ":K0");
}

TEST_F(ReporterTest, ChangedOnlyReportsAreKeptPerLink)
{
    setting({"FREQuency"});
    EXPECT_EQ(report(&a_, STATE_REPORTER_CHANGED_ONLY), ":FREQ");
    EXPECT_EQ(report(&a_, STATE_REPORTER_CHANGED_ONLY), "");
    EXPECT_EQ(report(&b_, STATE_REPORTER_CHANGED_ONLY), ":FREQ");   // independent of a
    setting({"POWer"});
    // Only POW is newer than what link a has already been told; with flags 0 the next report lists
    // everything again.
    EXPECT_EQ(report(&a_, STATE_REPORTER_CHANGED_ONLY), ":POW");
    EXPECT_EQ(report(&a_, 0), ":FREQ;:POW");
}

TEST_F(ReporterTest, ConsumerSlotsRunOut)
{
    std::vector<scpi_link> links(STATE_REPORTER_CONSUMERS + 1);
    for (int k = 0; k < STATE_REPORTER_CONSUMERS; ++k)
        EXPECT_EQ(state_reporter_assignConsumerNumber(&links[static_cast<std::size_t>(k)]), k);
    // This link got slot 5 in the loop; asking again returns the same number and uses up no
    // further slot.
    EXPECT_EQ(state_reporter_assignConsumerNumber(&links[5]), 5);
    EXPECT_EQ(state_reporter_assignConsumerNumber(&links.back()), -1);
    setting({"FREQuency"});
    // Without a slot the link always sees the full report.
    EXPECT_EQ(report(&links.back(), STATE_REPORTER_CHANGED_ONLY), ":FREQ");
    EXPECT_EQ(report(&links.back(), STATE_REPORTER_CHANGED_ONLY), ":FREQ");
}

TEST_F(ReporterTest, LongPathsAreNotRecorded)
{
    state_reporter_collectorClear();
    EXPECT_EQ(state_reporter_collectorAppend("ABCDEFGHIJKLMNO", 15), 0);
    // Each keyword costs its 15 letters and a colon: the first brings the path to 16 characters,
    // the second would bring it to 32 and is refused.
    EXPECT_EQ(state_reporter_collectorAppend("ABCDEFGHIJKLMNO", 15), -350);   // 32 characters
    EXPECT_EQ(state_reporter_collectorAppend("X", 1), 0);                       // collecting stopped
    state_reporter_write();
    EXPECT_EQ(report(&a_, 0), "");
}

TEST_F(ReporterTest, OptionalKeywordsBelowTheFirstLevelAreRemoved)
{
    state_reporter_collectorClear();
    state_reporter_collectorAppend("FREQuency", 4);
    state_reporter_collectorAppend("CW", 2);
    // Takes CW off again and leaves :FREQ.
    state_reporter_collectorRemove();
    state_reporter_collectorRemove();   // never the only one
    state_reporter_write();
    EXPECT_EQ(report(&a_, 0), ":FREQ");
}

TEST_F(ReporterTest, OptionalKeywordBehindTheReplayedPathIsRemovedToo)
{
    // "SOUR:FREQ:CW 1;CW 2": the second unit's only own keyword is optional and
    // lies below the replayed :SOUR:FREQ, so both units record the same path.
    state_reporter_collectorClear();
    state_reporter_collectorBeginUnit("SOUR:FREQ:", "CW 2");
    state_reporter_collectorAppend("CW", 2);
    state_reporter_collectorRemove();
    state_reporter_write();
    setting({"SOURce", "FREQuency"}, nullptr, "SOUR:FREQ:CW 1");
    EXPECT_EQ(report(&a_, 0), ":SOUR:FREQ");
    // Keywords that follow the optional one still go behind the whole path.
    state_reporter_init();
    // Starting again from an empty table keeps the first half's entry out of the second report.
    state_reporter_collectorClear();
    state_reporter_collectorBeginUnit("SOUR:LIST:", "CURR:FREQ 1");
    state_reporter_collectorAppend("CURRent", 4);
    // Takes off CURR but leaves the replayed :SOUR:LIST, behind which FREQ is then placed.
    state_reporter_collectorRemove();
    state_reporter_collectorAppend("FREQuency", 4);
    state_reporter_write();
    EXPECT_EQ(report(&a_, 0), ":SOUR:LIST:FREQ");
}

TEST_F(ReporterTest, ValuesComeFromANestedQueryThatDisturbsNothing)
{
    scpi_secondDialect.parse = &valueQuery;
    setting({"SOURce", "FREQuency"});
    setting({"LONG"});
    // No answer is known for this header, and the one for LONG has 130 characters. Both entries
    // are still reported, just without a value.
    setting({"NOVAL"});
    // The link gets distinctive values in its path, cursor, flags and list index, so a nested
    // query that failed to restore one of them would show up below.
    std::strcpy(a_.storedPath, "SYST:SETT:");
    a_.storedPathCursor = a_.storedPath + 5;
    a_.flags = 1;
    a_.listIndex = 7;
    EXPECT_EQ(report(&a_, STATE_REPORTER_WITH_VALUE), ":SOUR:FREQ 1000;:LONG;:NOVAL");
    EXPECT_STREQ(a_.storedPath, "SYST:SETT:");
    EXPECT_EQ(a_.storedPathCursor, a_.storedPath + 5);
    EXPECT_EQ(a_.flags, 1);
    EXPECT_EQ(a_.listIndex, 7);
}

TEST_F(ReporterTest, EntryThatDoesNotFitTheRoomEndsTheReport)
{
    setting({"SOURce", "FREQuency"});
    char buf[16];
    int len = -1;
    EXPECT_EQ(state_reporter_read(&a_, buf, 13, &len, 0, 0), 0);   // above 10 + 2
    EXPECT_EQ(len, 10);
    // The path ":SOUR:FREQ" has 10 characters, and a room of 12 is already too small. The length
    // is set to 0 along with the error, so a loop that stops at length 0 ends here as well.
    EXPECT_EQ(state_reporter_read(&a_, buf, 12, &len, 0, 0), -350);
    EXPECT_EQ(len, 0);
}

}  // namespace
