/*
 * Runs the SCPI parser on two small trees of leaves, first unit by unit and later through the
 * executor and a simulated transport. A unit is matched against the first tree and, where that is
 * allowed, the second. The leaf found then reads or sets plain globals, errors land in the queue
 * of the parser context, and successful settings are noted in the state reporter. The link carries
 * what lasts from one unit to the next: the stored path and a pending list handler. Other tests
 * call the file completion callbacks with fake device operations and compare the calls made with
 * the errors pushed. Parser, slots and debug switches are global, so each test has to leave them
 * as it found them.
 */
#include "tree/scpi_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/kxhcupdate.h"
#include "core/kxdebug.h"
#include "device/device_fptrs.h"
#include "device/device_global.h"
#include "scpi/kx_event_handling.h"
#include "scpi/scpi_analyse.h"
#include "scpi/scpi_errorqueue.h"
#include "scpi/scpi_execute.h"
#include "scpi/state_reporter.h"
#include "support/error_codes.h"
#include "support/fake_list.h"
#include "support/fake_source.h"
#include "support/kx_test_root.h"
#include "support/sim_transport.h"
#include "tree/scpi_tree.h"

namespace {

using kxtest::SimTransport;

// Filled by traceHook, which answers traceResult, so a test can choose the result the forwarders
// get to see.
std::vector<std::string> traceLines;
int traceResult = 0;

// ---- A small tree of real leaves -------------------------------------------------------

int32_t sourceIndex = 1;

using namespace kxtest::fake;  // freq, level and their operations

int setSource(Device*, int32_t n)
{
    sourceIndex = n;
    return 0;
}

// Calls two operations that are not installed.
void twoMissing(scpi_leafCall& c)
{
    // Two calls, so that the log has to show a count and not just the fact. Status 0 keeps the
    // unit itself free of errors.
    Device_unregisteredFunction();
    Device_unregisteredFunction();
    *c.status = 0;
}

// A setting that runs a nested query, as *RCL and the settings report do.
std::string nestedAnswer;
// Enters the parser a second time on the same link while the outer unit is still running, with
// errors ignored.
void nested(scpi_leafCall& c)
{
    // An array and not a literal, because the parser takes the unit as writable text.
    char unit[] = ":SOUR:FREQ?";
    char answer[64];
    int n = scpi_parser(c.link, unit, answer, sizeof answer, 0, 1);
    nestedAnswer.assign(answer, n > 0 ? static_cast<std::size_t>(n) : 0);
    *c.status = 0;
}

// An alias leaf: the rest of the unit runs as a command of its own.
void alias(scpi_leafCall& c)
{
    // The inner command writes into the answer buffer of the outer one, and its length is passed
    // on as the outer answer's length.
    int n = scpi_alias(c.link, c.params, c.answer, c.room, 0, 0);
    *c.status = 0;
    *c.answerLength = n;
}

// List routines with the pending-handler protocol of the list commands.
std::vector<std::string> listIn;
std::vector<std::string> listOut;
// Counts the final pieces, so a list that arrives in several pieces must raise it by exactly one.
int listEnds = 0;
// Puts itself on the link as the pending handler before reading anything, so that the next piece
// of the list comes here instead of being parsed as a command. The last piece, with partial 0,
// takes it off again.
int listSet(scpi_link* link, char* text, char*, int, int partial)
{
    link->listContinuation = &listSet;
    for (char* p = text; p != nullptr && *p != '\0';) {
        char* item = nullptr;
        char* rest = nullptr;
        // A result of 0 means there is no parameter left, and 2 that another one follows at rest;
        // after other results the loop ends with the item just read. Empty items are not kept.
        int r = scpi_getNextParameter(p, &item, &rest);
        if (r == 0)
            break;
        if (*item != '\0')
            listIn.emplace_back(item);
        p = r == 2 ? rest : nullptr;
    }
    if (partial == 0) {
        ++listEnds;
        link->listContinuation = nullptr;
    }
    return 0;
}

// Passes its own address along, so that the helper can name it as the handler for the pieces still
// to come.
int listGet(scpi_link* link, char*, char* answer, int room, int)
{
    return kxtest::answerListPiece(link, &listGet, listOut, answer, room);
}

void listLeaf(scpi_leafCall& c)
{
    *c.status = 0;
    // A query reports its answer length; a setting hands on scpi_analyse_cbufFull as the partial
    // flag, which tells listSet whether more of the list follows.
    if (c.state == SCPI_MATCH_QUERY)
        *c.answerLength = listGet(c.link, c.params, c.answer, c.room, 0);
    else
        listSet(c.link, c.params, c.answer, c.room, scpi_analyse_cbufFull);
}

// The bracketed keywords can be left out, so FREQ, SOUR:FREQ and SOUR:FREQ:CW reach the same leaf.
const scpi_row firstRows[] = {
    {"*IDN", scpi_leaf_answer("Korvane AG,TIVAR 6010,1234,1.0")},
    {"*TST", scpi_leaf_custom(&twoMissing)},
    {"[SOURce<n>]:FREQuency[:CW]", scpi_leaf_double(&getFreq, &minFreq, &maxFreq, &setFreq)},
    {"[SOURce<n>]:POWer", scpi_leaf_double(&getPow, &minPow, &maxPow, &setPow)},
    {"[SOURce<n>]:LIST:FREQuency", scpi_leaf_custom(&listLeaf)},
    {"[SOURce<n>]:NEST", scpi_leaf_custom(&nested)},
    {"[SOURce<n>]:BB:AVIO", scpi_leaf_custom(&alias)},
};
// Tried only for units the first tree leaves open. The quoted keyword is an old-style word, sent
// as mrf/ without a question mark.
const scpi_row secondRows[] = {
    {"STATus:OPERation:CONDition", scpi_leaf_answer("0")},
    {"\"mrf/\"", scpi_leaf_answer("mrf", scpi_form::any)},
};

// Holds the parser context, both trees and the links of one test. run() and runRelative() go
// straight to the parser, while serve() lets the transport go through the executor.
class ParserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scpi_link_initAll(&link_list);
        context_.device = nullptr;
        scpi_parser_init(&context_);
        first_ = new scpi_tree({firstRows});
        second_ = new scpi_tree({secondRows});
        // A mistake in the rows stops the test here, before the trees are given to the parser.
        ASSERT_TRUE(first_->problems().empty());
        ASSERT_TRUE(second_->problems().empty());
        scpi_parser_setTree(first_, second_);
        scpi_secondDialect = scpi_dialectHooks{};
        kx_event_reset();
        freq = 1e9;
        level = -10.0;
        listIn.clear();
        listOut.clear();
        listEnds = 0;
        Device_setSourceIndex = &setSource;
        debugTarget = 0;
        link_ = make();
    }
    void TearDown() override
    {
        // The parser lets go of the trees before they are deleted, since it would otherwise keep
        // pointers to freed memory.
        scpi_parser_setTree(nullptr, nullptr);
        delete first_;
        delete second_;
        scpi_secondDialect = scpi_dialectHooks{};
        kx_uninstall(Device_setSourceIndex);
        link_vxiA = nullptr;
        // Switches that single tests turn on are put back here, so this happens even when a test
        // stops early at a failed assertion.
        fallbackEnabled = 0;
        debugEnabled = 0;
        debugTarget = 1;
        for (scpi_link* l : made_) {
            // The executor has to forget the link before it is destroyed and freed. The list head
            // is cleared last, when none of the links exist any more.
            scpi_execute_forgetLink(l);
            scpi_link_destroy(l);
            delete l;
        }
        link_list = nullptr;
    }
    // The link belongs to made_ and is freed in TearDown; tests must not delete it. Both of its
    // sizes get the same value.
    scpi_link* make(int size = 1024)
    {
        auto* l = new scpi_link{};
        scpi_link_init(&link_list, l, size, size, "test");
        made_.push_back(l);
        return l;
    }
    // One unit straight into the frame, as a program message of its own.
    std::string run(const char* text, uint8_t ignoreErrors = 0, int* lengthOut = nullptr)
    {
        // Starts at the root, so the result does not depend on the path an earlier unit left on
        // the link.
        link_->storedPath[0] = '\0';
        return runRelative(text, ignoreErrors, lengthOut);
    }
    // The same behind the stored path the previous unit left.
    std::string runRelative(const char* text, uint8_t ignoreErrors = 0, int* lengthOut = nullptr)
    {
        // The parser works on writable text, so it gets a copy and the literal stays untouched.
        std::string u(text);
        char answer[256];
        // The parser is told of 200 of the 256 bytes. A length of zero or less gives an empty
        // string; a test that needs the number itself asks for it through lengthOut.
        int n = scpi_parser(link_, u.data(), answer, 200, 0, ignoreErrors);
        if (lengthOut != nullptr)
            *lengthOut = n;
        return std::string(answer, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    // Takes the codes out of the queue, so each call shows only what was pushed since the one
    // before.
    std::vector<int32_t> errors() { return kxtest::takeErrorCodes(&context_.errorQueue); }
    // The recorded paths in table order, without the unused entries.
    std::vector<std::string> recorded() const
    {
        std::vector<std::string> r;
        for (const auto& e : state_reporter.entries)
            if (e.path[0] != '\0')
                r.emplace_back(e.path);
        return r;
    }
    static SimTransport::Serve serve()
    {
        return [](scpi_link* l) { scpi_execute_link(l); };
    }
    scpi_parser_context context_{};
    scpi_tree* first_ = nullptr;
    scpi_tree* second_ = nullptr;
    scpi_link* link_ = nullptr;
    std::vector<scpi_link*> made_;
};

TEST_F(ParserTest, IdentificationOnTheFirstPart)
{
    link_vxiA = link_;
    EXPECT_EQ(run("*IDN?"), "Korvane AG,TIVAR 6010,1234,1.0");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(vxiALinkActivity, KX_VXI_ACTIVITY);   // activity indicated
}

// FOO fits neither tree. The flag listMode_reachedEnd is 1 after the search has gone through both
// parts; the debug switch is on because the message is printed only for the log.
TEST_F(ParserTest, UnmatchedHeaderGoesThroughBothPartsAndReportsUndefinedHeader)
{
    debugEnabled = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run("FOO 1"), "");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113}));
    EXPECT_EQ(listMode_reachedEnd, 1);
    EXPECT_NE(out.find("scpi_parser(): error -113 (-113,\"Undefined header\") on command <FOO 1>\n"), std::string::npos)
        << out;
}

// Here SOUR is written out and matches, so the search stays in that branch. The error is the same
// as for an unknown root, but the flag remains 0.
TEST_F(ParserTest, WrittenSourceWithoutMatchingChildDoesNotTryTheSecondPart)
{
    EXPECT_EQ(run("SOUR:FOO"), "");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113}));
    EXPECT_EQ(listMode_reachedEnd, 0);
}

// STAT is found in the second tree although the optional SOURce branch of the first was open to
// it: a keyword that was merely implied does not bind the search.
TEST_F(ParserTest, SecondPartAndOldStyleWordsAfterTheImpliedSourceBranch)
{
    EXPECT_EQ(run("STAT:OPER:COND?"), "0");
    EXPECT_EQ(run("mrf/"), "mrf");
    EXPECT_EQ(run("FREQ 2e9"), "");
    EXPECT_EQ(freq, 2e9);
    EXPECT_TRUE(errors().empty());
}

TEST_F(ParserTest, EmptyUnitIsNoErrorNoActivityAndEmptiesTheStoredPath)
{
    link_vxiA = link_;
    for (const char* u : {"", "   ", "\t"}) {
        // The path is filled anew for each text, so each one has to empty it by itself.
        std::strcpy(link_->storedPath, "SOUR:");
        EXPECT_EQ(runRelative(u), "");
        EXPECT_EQ(link_->storedPath[0], '\0');
    }
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(vxiALinkActivity, 0);
}

TEST_F(ParserTest, AbsolutePathEmptiesTheStoredPath)
{
    // Without the leading colon FREQ would be looked up below STAT, where it does not exist.
    std::strcpy(link_->storedPath, "STAT:");
    EXPECT_EQ(runRelative(":FREQ 3e9"), "");
    EXPECT_EQ(freq, 3e9);
    EXPECT_TRUE(errors().empty());
}

// The error is pushed in all three runs. Echo or fallback only changes the length from 0 to 1, so
// that a controller waiting for an answer gets a line.
TEST_F(ParserTest, UnansweredQueryAnswersAnEmptyLineOnlyWithEchoOrFallback)
{
    int n = -1;
    EXPECT_EQ(run("SOUR:FOO?", 0, &n), "");
    EXPECT_EQ(n, 0);
    scpi_link_enableQueryEcho(link_);
    run("SOUR:FOO?", 0, &n);
    EXPECT_EQ(n, 1);
    scpi_link_disableQueryEcho(link_);
    fallbackEnabled = 1;
    run("SOUR:FOO?", 0, &n);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113, -113, -113}));
}

TEST_F(ParserTest, IgnoreErrorsPushesNothing)
{
    debugEnabled = 1;
    testing::internal::CaptureStdout();
    run("FOO", 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(errors().empty());
    EXPECT_NE(out.find("scpi_parser(): ignoring errors\n"), std::string::npos);
}

TEST_F(ParserTest, UnregisteredCallsAreLoggedAndReset)
{
    debugEnabled = 1;
    testing::internal::CaptureStdout();
    run("*TST");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("scpi_parser(): 2 unregistered device function calls on command <*TST>\n"), std::string::npos)
        << out;
    // The counter starts again at 0 after the log line, so that the next unit is not charged with
    // these two calls.
    EXPECT_EQ(Device_unregisteredFunctionCalls, 0);
}

// Answers -113 to decline a unit, whereupon the parser goes on with SCPI. Only RF1 is taken, and
// its answer length is returned through the pointer.
int dialectParse(scpi_link*, char* unit, char* answer, int, int, int32_t* length)
{
    if (std::strcmp(unit, "RF1") != 0)
        return -113;
    std::strcpy(answer, "ok");
    *length = 2;
    return 0;
}

TEST_F(ParserTest, SecondDialectIsOfferedEveryUnitFirst)
{
    scpi_secondDialect.parse = &dialectParse;
    EXPECT_EQ(run("RF1"), "ok");
    EXPECT_EQ(run("FREQ 4e9"), "");   // declined: parsed as SCPI
    EXPECT_EQ(freq, 4e9);
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(recorded(), (std::vector<std::string>{":FREQ"}));   // the dialect's unit is not recorded
}

TEST_F(ParserTest, PendingListHandlerTakesTheNextUnitWhateverItSays)
{
    // The text looks like a query but ends up as a list item, since a pending handler comes before
    // the search. As no further piece follows, listSet then takes itself off the link.
    link_->listContinuation = &listSet;
    EXPECT_EQ(run("*IDN?"), "");
    EXPECT_EQ(listIn, (std::vector<std::string>{"*IDN?"}));
    EXPECT_EQ(link_->listContinuation, nullptr);
    EXPECT_TRUE(errors().empty());
}

TEST_F(ParserTest, RootOrderOfTheInstalledTables)
{
    EXPECT_TRUE(scpi_parser_checkRootOrder().empty());
    static const scpi_row wrong[] = {
        {"STATus:OPERation:CONDition", scpi_leaf_answer("0")},   // belongs behind the join
        {"*IDN", scpi_leaf_answer("x")},
        {"*CLS", scpi_leaf_answer("x")},                         // after *IDN: out of order
    };
    scpi_tree bad({wrong});
    scpi_parser_setTree(&bad, second_);
    EXPECT_EQ(scpi_parser_checkRootOrder(),
              (std::vector<std::string>{"first part: root STATus does not belong here",
                                        "first part: root *CLS out of order"}));
    // The valid trees go back in before bad leaves its scope, because the parser holds a pointer
    // to it.
    scpi_parser_setTree(first_, second_);
}

// Formats the message as printf would, cut to 255 characters, and keeps it for comparison.
int traceHook(const char* format, va_list args)
{
    char buf[256];
    std::vsnprintf(buf, sizeof buf, format, args);
    traceLines.emplace_back(buf);
    return traceResult;
}

TEST_F(ParserTest, FpgaTraceForwarders)
{
    EXPECT_EQ(fsFpgaLog("x %d", 1), 0);   // no hook: nothing
    fsFpgaLog_callback = &traceHook;
    zervoFpgaLog_callback = &traceHook;
    traceLines.clear();
    run("*IDN?");
    EXPECT_EQ(traceLines, (std::vector<std::string>{"    -- scpi_parser(): *IDN?\n",
                                                    "            // scpi_parser(): *IDN?\n"}));
    // Results of the hook are reduced to two: a negative one becomes -1, and a positive one such
    // as 3 becomes 0.
    traceResult = -7;
    EXPECT_EQ(zervoFpgaLog("x"), -1);
    traceResult = 3;
    EXPECT_EQ(zervoFpgaLog("x"), 0);
    // The tear-down does not reset these hooks, so leaving them set would make later tests log
    // into traceLines.
    fsFpgaLog_callback = nullptr;
    zervoFpgaLog_callback = nullptr;
}

std::vector<std::string> opLog;
bool isRam(Device*, const char* p) { return std::strcmp(p, "/media/ram/list.csv") == 0; }
// Always fails, to show that the error is pushed and the clean-up still follows.
int loadList(Device*, const char*)
{
    opLog.emplace_back("load");
    return -222;
}
int verifyList(Device*, const char*)
{
    opLog.emplace_back("verify");
    return 0;
}
// Logs a null path as delete and any other as the path itself, so the comparisons also prove that
// the callback passes no path.
int deleteList(Device*, const char* p)
{
    opLog.emplace_back(p == nullptr ? "delete" : p);
    return 0;
}

TEST_F(ParserTest, ListFileWriteCompletion)
{
    Device_isRamList = &isRam;
    Device_loadList = &loadList;
    Device_deleteList = &deleteList;
    // The failed load is visible only in the error queue: the callback still returns 0, and the
    // delete follows regardless.
    EXPECT_EQ(MemFileListWrite_Callback(&context_, "/media/ram/list.csv"), 0);
    EXPECT_EQ(opLog, (std::vector<std::string>{"load", "delete"}));
    EXPECT_EQ(errors(), (std::vector<int32_t>{-222}));
    opLog.clear();
    // A stored list is verified; without the operation the result is -113.
    EXPECT_EQ(MemFileListWrite_Callback(&context_, "/korvane/cust/lists/a.csv"), 0);
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113}));
    Device_verifyList = &verifyList;
    EXPECT_EQ(MemFileListWrite_Callback(&context_, "/korvane/cust/lists/a.csv"), 0);
    EXPECT_TRUE(errors().empty());
    // The first delete belongs to the call made before the verify operation was installed: the
    // -113 did not keep it from cleaning up.
    EXPECT_EQ(opLog, (std::vector<std::string>{"delete", "verify", "delete"}));
    kx_uninstall(Device_isRamList);
    kx_uninstall(Device_loadList);
    kx_uninstall(Device_verifyList);
    kx_uninstall(Device_deleteList);
}

// Each upload completion pushes the result of its device operation itself and
// returns 0; the send completions push nothing.
std::vector<std::string> calls;
// The four operations that load or store return different codes, so the pushed value tells which
// one ran. The -100 of the list delete must never turn up in the queue.
int calLoad(Device*)
{
    calls.emplace_back("loadCalibrationData");
    return -222;
}
int ilsLoad(Device*, const char* p)
{
    calls.emplace_back(std::string("loadIlsVorCalibrationData ") + p);
    return -221;
}
int calStore(Device*)
{
    calls.emplace_back("storeCalibrationData");
    return -220;
}
int lutLoad(Device*, int32_t)
{
    calls.emplace_back("loadSynthesizerLut");
    return -224;
}
int listDelete(Device*, const char* p)
{
    calls.emplace_back(p == nullptr ? "deleteList" : p);
    return -100;   // not pushed
}

TEST_F(ParserTest, CompletionCallbacksPushTheirOwnResult)
{
    Device_loadCalibrationData = &calLoad;
    Device_loadIlsVorCalibrationData = &ilsLoad;
    Device_storeCalibrationData = &calStore;
    Device_loadSynthesizerLut = &lutLoad;
    Device_deleteList = &listDelete;
    using Callback = int (*)(void*, const char*);
    struct Case {
        Callback callback;
        const char* path;
        std::vector<std::string> calls;
        std::vector<int32_t> pushed;
    } cases[] = {
        {&DiagCalRead_Callback, "/korvane/temp/calibration-check.csv", {}, {}},
        {&DiagCalIlsvRead_Callback, "/korvane/dev/ils_vor_calibration.csv", {}, {}},
        {&DiagCalWrit_Callback, "/korvane/dev/calibration.csv", {"loadCalibrationData"}, {-222}},
        {&DiagCalIlsvWrit_Callback, "/korvane/dev/ils_vor_calibration.csv",
         {"loadIlsVorCalibrationData /korvane/dev/ils_vor_calibration.csv"}, {-221}},
        {&DiagLomTcs_Callback, "/korvane/dev/lomvik_calibration.csv", {"storeCalibrationData"}, {-220}},
        {&DiagLutWrit_Callback, "/korvane/dev/lut.bin", {"loadSynthesizerLut"}, {-224}},
        {&MemFileListRead_Callback, "/media/ram/list.csv", {"deleteList"}, {}},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so the comparison also catches a callback that calls more than
        // its own operation.
        calls.clear();
        EXPECT_EQ(c.callback(&context_, c.path), 0) << c.path;
        EXPECT_EQ(calls, c.calls) << c.path;
        EXPECT_EQ(errors(), c.pushed) << c.path;
    }

    // Without the operation: the LUT completion pushes nothing, the calls made
    // without a test reach the sentinel and push its 0, the list file stays.
    kx_uninstall(Device_loadSynthesizerLut);
    kx_uninstall(Device_loadCalibrationData);
    kx_uninstall(Device_deleteList);
    calls.clear();
    EXPECT_EQ(DiagLutWrit_Callback(&context_, "/korvane/dev/lut.bin"), 0);
    EXPECT_EQ(DiagCalWrit_Callback(&context_, "/korvane/dev/calibration.csv"), 0);
    EXPECT_EQ(MemFileListRead_Callback(&context_, "/media/ram/list.csv"), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(errors().empty());
    kx_uninstall(Device_loadIlsVorCalibrationData);
    kx_uninstall(Device_storeCalibrationData);
}

TEST_F(ParserTest, CapabilityReportCompletionRemovesTheReport)
{
    kxtest::writeFile("/media/ram/HW_options_configuration.xml", "<x/>");
    // Makes sure the file was really there, since the check after the callback would otherwise
    // pass without any removal.
    ASSERT_TRUE(kxtest::exists("/media/ram/HW_options_configuration.xml"));
    EXPECT_EQ(eraseXMLCallback(&context_, "/media/ram/HW_options_configuration.xml"), 0);
    EXPECT_FALSE(kxtest::exists("/media/ram/HW_options_configuration.xml"));
    EXPECT_TRUE(errors().empty());
}

// ---- The settings-change record ----------------------------------------------------------

TEST_F(ParserTest, SuccessfulSettingsAreRecordedWithTheirAbsolutePath)
{
    struct Case {
        const char* unit;
        const char* path;   // nullptr: nothing recorded
    } cases[] = {
        {"SOUR:FREQ 1e9", ":SOUR:FREQ"},
        {"POW -10", ":POW"},
        {"frequency:cw 2e9", ":FREQ"},     // optional keywords below the first level are not part of it
        {"SOUR2:POW 3", ":SOUR2:POW"},     // a non-default suffix is
        {"SOUR1:POW 3", ":SOUR:POW"},
        {"FREQ?", nullptr},                // a query
        {"POW 1,2", nullptr},              // a failed setting
    };
    for (const Case& c : cases) {
        // The record begins empty for each unit, because earlier paths would otherwise show up in
        // the comparison.
        state_reporter_init();
        run(c.unit);
        // Drops the code that the failing POW 1,2 leaves behind; the tear-down does not look at
        // the queue.
        errors();
        if (c.path == nullptr)
            EXPECT_TRUE(recorded().empty()) << c.unit;
        else
            EXPECT_EQ(recorded(), (std::vector<std::string>{c.path})) << c.unit;
    }
}

// POW is sent without its source but behind SOUR:FREQ in one message, so it is resolved from the
// stored path and recorded as :SOUR:POW. Sent alone, the same word is recorded as :POW.
TEST_F(ParserTest, RelativeUnitsRecordThePathReplayedFromTheStoredPath)
{
    state_reporter_init();
    SimTransport t(link_, serve());
    ASSERT_TRUE(t.send("SOUR:FREQ 1e9;POW -3\n"));
    EXPECT_EQ(recorded(), (std::vector<std::string>{":SOUR:FREQ", ":SOUR:POW"}));
    EXPECT_EQ(level, -3.0);
}

// The second unit is only CW, resolved below SOUR:FREQ. Its recorded path leaves out the optional
// keyword and equals the first one, and the same path is listed once.
TEST_F(ParserTest, OptionalKeywordReachedThroughTheStoredPathRecordsTheSamePath)
{
    state_reporter_init();
    SimTransport t(link_, serve());
    ASSERT_TRUE(t.send("SOUR:FREQ:CW 1e9;CW 2e9\n"));
    EXPECT_EQ(freq, 2e9);
    EXPECT_EQ(recorded(), (std::vector<std::string>{":SOUR:FREQ"}));
    EXPECT_TRUE(errors().empty());
}

// The nested query runs in the middle of a setting. It must neither add a path nor disturb the one
// collected for the outer unit.
TEST_F(ParserTest, NestedCallKeepsTheOuterUnitsCollector)
{
    state_reporter_init();
    run("SOUR:NEST");
    EXPECT_FALSE(nestedAnswer.empty());
    EXPECT_EQ(recorded(), (std::vector<std::string>{":SOUR:NEST"}));
}

TEST_F(ParserTest, AliasRunsTheRestOnAnEmptyStoredPathAndPutsItBack)
{
    // The path lets BB:AVIO match below SOUR, while the text behind it, FREQ 5e9, has to be parsed
    // as if it began a message.
    std::strcpy(link_->storedPath, "SOUR:");
    runRelative("BB:AVIO FREQ 5e9");
    EXPECT_EQ(freq, 5e9);
    // What the outer unit itself left (SOUR replayed, BB added), not the inner call's path.
    EXPECT_STREQ(link_->storedPath, "SOUR:BB:");
    EXPECT_TRUE(errors().empty());
}

// ---- Through the executor and the simulated transport ----------------------------------------

TEST_F(ParserTest, ThroughTheTransport)
{
    SimTransport t(link_, serve());

    // A header that matches nothing: -113, no answer.
    ASSERT_TRUE(t.send("FOO 1\n"));
    EXPECT_EQ(t.receive(), "");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113}));

    // Units share the stored path, answers join on one line.
    ASSERT_TRUE(t.send("SOUR:FREQ:CW 2e9;CW?;:POW?\n"));
    std::string joined = t.receive();
    EXPECT_LT(joined.find(';'), joined.find('\n'));
    EXPECT_EQ(std::count(joined.begin(), joined.end(), '\n'), 1);
    EXPECT_EQ(std::count(joined.begin(), joined.end(), ';'), 1);
    EXPECT_EQ(joined.back(), '\n');
    EXPECT_EQ(freq, 2e9);
    // The expected text comes from direct runs of the same queries, so the test does not depend on
    // how numbers are formatted.
    std::string freqAnswer = run("FREQ?");
    std::string powAnswer = run("POW?");
    EXPECT_EQ(joined, freqAnswer + ";" + powAnswer + "\n");
    EXPECT_TRUE(errors().empty());

    // A query split over two reads is answered once.
    ASSERT_TRUE(t.send("*ID"));
    EXPECT_EQ(t.receive(), "");
    ASSERT_TRUE(t.send("N?\n"));
    EXPECT_EQ(t.receive(), "Korvane AG,TIVAR 6010,1234,1.0\n");

    // A GPIB-style message ended by END without newline.
    ASSERT_TRUE(t.send("*IDN?", 1000, true));
    EXPECT_EQ(t.receive(), "Korvane AG,TIVAR 6010,1234,1.0\n");
    EXPECT_TRUE(errors().empty());
}

TEST_F(ParserTest, ThreeHundredItemListStreamsInAndOut)
{
    SimTransport t(link_, serve());
    std::string msg = "SOUR:LIST:FREQ ";
    std::vector<std::string> items;
    for (int k = 0; k < 300; ++k) {
        items.push_back(std::to_string(100000000 + 12345 * k));
        msg += (k ? "," : "") + items.back();
    }
    // The link was made with sizes of 1024, so a text beyond 2048 characters cannot arrive in one
    // piece: 300 items of nine digits with commas and header come to 3014.
    ASSERT_GT(msg.size(), 2048u);
    ASSERT_TRUE(t.send(msg + "\n"));
    EXPECT_EQ(listIn, items);
    EXPECT_EQ(listEnds, 1);
    EXPECT_TRUE(errors().empty());

    listOut = items;
    t.clearLog();
    ASSERT_TRUE(t.send("LIST:FREQ?\n"));
    std::string expect;
    for (std::size_t k = 0; k < items.size(); ++k)
        expect += (k ? "," : "") + items[k];
    EXPECT_EQ(t.receive(), expect + "\n");
    // The answer has 3000 characters with its newline, which takes at least three pieces of 1024.
    // All but the last announce that more follows.
    ASSERT_GE(t.pieces().size(), 3u);
    for (std::size_t k = 0; k + 1 < t.pieces().size(); ++k)
        EXPECT_EQ(t.pieces()[k].more, 1) << k;
    EXPECT_EQ(t.pieces().back().more, 0);
    EXPECT_TRUE(errors().empty());
}

TEST_F(ParserTest, PipelinedBurstOfTwoHundredMessages)
{
    SimTransport t(link_, serve());
    std::string burst;
    // Even numbers set a frequency and odd ones read it back, so each query must see the setting
    // sent just before it: k = 3 reads 1,000,002. An answer out of order would show.
    for (int k = 0; k < 200; ++k)
        burst += (k % 2 == 0) ? "FREQ " + std::to_string(1000000 + k) + "\n" : std::string("FREQ?\n");
    for (int k = 0; k < 200; ++k)
        burst += "*IDN?\n";
    ASSERT_TRUE(t.send(burst));
    std::string got = t.receive();
    std::string expect;
    for (int k = 0; k < 200; ++k) {
        if (k % 2 == 1) {
            // Rebuilds the value each query must have seen. This overwrites the global frequency,
            // so it may only happen after the burst has been served and its answers received.
            freq = 1000000 + k - 1;
            expect += run("FREQ?") + "\n";
        }
    }
    for (int k = 0; k < 200; ++k)
        expect += "Korvane AG,TIVAR 6010,1234,1.0\n";
    EXPECT_EQ(got, expect);
    EXPECT_TRUE(errors().empty());
}

}  // namespace
