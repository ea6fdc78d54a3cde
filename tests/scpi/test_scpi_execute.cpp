/*
 * Drives the SCPI executor from the outside: program messages go into a link's command buffer, an
 * executor step splits them into units, fake commands log each unit and write an answer, and the
 * test compares that log and the bytes that come back. Most tests run the step on their own thread
 * through a callback given to the simulated transport; one fixture replaces the clock to test the
 * periodic tick, another runs the executor loop on a real thread. The link list, the Device_
 * hooks, the deferred calls and the fake command logs are global, so set-up resets them and
 * tear-down takes the hooks out again. A link has to exist before a transport is built on it or an
 * executor thread starts.
 */
#include "scpi/scpi_execute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/kxstuff_time.h"
#include "device/device_fptrs.h"
#include "exec_fake_commands.h"
#include "scpi/kx_event_handling.h"
#include "scpi/scpi_errorqueue.h"
#include "support/error_codes.h"
#include "support/kx_test_root.h"
#include "support/sim_transport.h"
#include "tree/scpi_parser.h"

namespace {

using kxtest::SimTransport;

// One log for both hooks, so that their order relative to each other can be checked. It is emptied
// in SetUp only and therefore grows over all messages of a test.
std::vector<std::string> deviceLog;

int fakePrepare(Device*)
{
    deviceLog.push_back("prepare");
    return 0;
}

int fakeExecute(Device*)
{
    deviceLog.push_back("execute");
    return 0;
}

int clears = 0;
int fakeClear(Device*)
{
    ++clears;
    return 0;
}

class ExecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list has to be initialised before make() adds links to it. The fake commands are
        // reset before they are installed, so that no unit logged by an earlier test is counted in
        // this one.
        scpi_link_initAll(&link_list);
        context_.device = nullptr;
        scpi_parser_init(&context_);
        scpi_parser_setTree(nullptr, nullptr);
        fakecmd::reset();
        fakecmd::install();
        deviceLog.clear();
        clears = 0;
        kx_event_reset();
    }
    void TearDown() override
    {
        // Everything global is taken out first, so that a later test does not call a hook it never
        // installed.
        fakecmd::uninstall();
        kx_uninstall(Device_prepare);
        kx_uninstall(Device_execute);
        kx_uninstall(Device_clear);
        for (scpi_link* l : made_) {
            // The executor is told to forget the link while the pointer is still valid; the memory
            // is released last.
            scpi_execute_forgetLink(l);
            scpi_link_destroy(l);
            delete l;
        }
        // The links are freed by now, so the global head must not carry a pointer to one of them
        // into the next test.
        link_list = nullptr;
    }
    // The fixture owns the link and frees it in TearDown. A transport that is a local of the test
    // body is destroyed before that, so it does not outlive its link. A test may make several
    // links; each has its own buffers.
    scpi_link* make(int cmdSize = 1024, int ansSize = 1024)
    {
        auto* l = new scpi_link{};
        scpi_link_init(&link_list, l, cmdSize, ansSize, "test");
        made_.push_back(l);
        return l;
    }
    // Lets the transport run an executor step itself, so that a send needs no second thread. The
    // threaded tests build their transport without it and depend on the executor loop.
    static SimTransport::Serve serve()
    {
        return [](scpi_link* l) { scpi_execute_link(l); };
    }
    // One handle request and one executor step for the link.
    static void handle(scpi_link* l)
    {
        // The request comes first, so that the step finds the link pending. No transport takes the
        // answer here: ansLen, more, overflow and listContinuation stay as the step left them and
        // can be inspected.
        scpi_link_doHandle(l);
        openSynchronousDeviceAccess();
        scpi_execute_link(l);
        closeSynchronousDeviceAccess();
    }
    std::vector<std::string> unitTexts() const
    {
        std::vector<std::string> r;
        for (const auto& u : fakecmd::units)
            r.push_back(u.text);
        return r;
    }
    // Empties the queue while counting: code 0 means that nothing is left, so a second call
    // returns 0. last_ keeps the code popped last and is not changed when the queue was already
    // empty.
    int errors()
    {
        int n = 0;
        for (;;) {
            int32_t code = 0;
            scpi_popErrorQueue(&context_.errorQueue, &code, nullptr, 0, nullptr);
            if (code == 0)
                return n;
            ++n;
            last_ = code;
        }
    }
    scpi_parser_context context_{};
    int32_t last_ = 0;
    std::vector<scpi_link*> made_;
};

TEST_F(ExecTest, UnitsOfOneMessageAnswerOnOneLine)
{
    Device_prepare = &fakePrepare;
    Device_execute = &fakeExecute;
    SimTransport t(make(), serve());
    ASSERT_TRUE(t.send("FREQ?;POW?\n"));
    // The fake queries answer with their own name in lower case and without the '?', so the text
    // shows which unit gave which part of the line.
    EXPECT_EQ(t.receive(), "freq;pow\n");
    EXPECT_EQ(unitTexts(), (std::vector<std::string>{"FREQ?", "POW?"}));
    // Prepare before the message, execute once behind its last unit.
    EXPECT_EQ(deviceLog, (std::vector<std::string>{"prepare", "execute"}));
}

// These two results are not reset by SetUp; a test that installs the failing hooks sets both
// before it sends anything.
int prepareResult = 0;
int executeResult = 0;
int failingPrepare(Device*)
{
    deviceLog.push_back("prepare");
    return prepareResult;
}
int failingExecute(Device*)
{
    deviceLog.push_back("execute");
    return executeResult;
}

TEST_F(ExecTest, PrepareAndExecuteRunOncePerMessageAndPushTheirResult)
{
    Device_prepare = &failingPrepare;
    Device_execute = &failingExecute;
    prepareResult = -220;
    executeResult = -221;
    SimTransport t(make(), serve());
    ASSERT_TRUE(t.send("S 1;S 2;A?\nS 3\n"));
    // A failing prepare does not stop the message: its query still answers and execute still runs
    // behind it. Each of the two messages therefore pushes -220 and then -221.
    EXPECT_EQ(t.receive(), "a\n");
    EXPECT_EQ(deviceLog, (std::vector<std::string>{"prepare", "execute", "prepare", "execute"}));
    EXPECT_EQ(kxtest::takeErrorCodes(&context_.errorQueue),
              (std::vector<int32_t>{-220, -221, -220, -221}));
}

TEST_F(ExecTest, AnswerAssemblyTable)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"FREQ 1GHz;POW -10\n", ""},              // settings answer nothing
        {"EMPTY?\n", "\n"},                        // one 0 byte: an empty line
        {"EMPTY?;A?\n", ";a\n"},
        {"A?;NOTHING?;B?\n", "a;b\n"},             // a unit without answer adds no text
        {"NOTHING?\n", ""},
        {"A?\nB?\n", "a\nb\n"},                    // two messages, two lines
        {"T \"x;y#3\";C?\n", "c\n"},               // ';' and '#' inside quotes do not split
        {"T \"ab\nC?\n", "c\n"},                    // a newline always ends the message
    };
    for (const Case& c : cases) {
        // Each case gets a fresh link, so that nothing left in a buffer can pass from one case to
        // the next.
        SimTransport t(make(), serve());
        ASSERT_TRUE(t.send(c.in)) << c.in;
        EXPECT_EQ(t.receive(), c.out) << c.in;
    }
    // The unit log runs on over all cases, so it is read from its end: the last case left T "ab
    // and C?, the case before it T "x;y#3" and C?. The unclosed quote must not have pulled C? into
    // the string.
    EXPECT_EQ(fakecmd::units.back().text, "C?");
    EXPECT_EQ(fakecmd::units[fakecmd::units.size() - 2].text, "T \"ab");
    EXPECT_EQ(fakecmd::units[fakecmd::units.size() - 4].text, "T \"x;y#3\"");
}

TEST_F(ExecTest, MessageSplitOverTwoReadsRunsOnce)
{
    scpi_link* l = make();
    SimTransport t(l, serve());
    ASSERT_TRUE(t.send("FRE"));
    // Without a terminator the three bytes only wait in the command buffer; nothing may run on the
    // strength of an incomplete word.
    EXPECT_TRUE(fakecmd::units.empty());
    ASSERT_TRUE(t.send("Q?\n"));
    EXPECT_EQ(t.receive(), "freq\n");
    EXPECT_EQ(unitTexts(), (std::vector<std::string>{"FREQ?"}));
    EXPECT_EQ(l->cmdLen, 0);
}

TEST_F(ExecTest, EndMarkEndsAMessageWithoutNewline)
{
    scpi_link* l = make();
    SimTransport t(l, serve());
    // Sent in pieces of two bytes: "*I", "DN" and "?". Only the last one carries the END mark, so
    // the mark has to be found on a byte that arrives alone.
    ASSERT_TRUE(t.send("*IDN?", 2, /*end=*/true));
    EXPECT_EQ(t.receive(), "*idn\n");
    EXPECT_EQ(unitTexts(), (std::vector<std::string>{"*IDN?"}));
    // -1 means that no END mark is waiting. A mark left behind would end some later message at the
    // wrong byte.
    EXPECT_EQ(l->endPos, -1);
    EXPECT_EQ(l->cmdLen, 0);
}

// The scan passes over runs of ordinary bytes at once; the END mark on one of
// them, a quote or a separator inside a run still ends or splits there.
TEST_F(ExecTest, EndMarkQuotesAndSeparatorsInsideRunsOfOrdinaryBytes)
{
    const struct {
        const char* message;
        // 1000 is more than any of the messages, so they arrive in one read; 3 and 4 put the read
        // borders inside words and inside the quoted string. The last message of each case has no
        // newline and ends by the END mark alone.
        int piece;
        std::vector<std::string> units;
        const char* answer;
    } cases[] = {
        {"ABCD?;EFGH?\nIJKLMNOP?", 1000, {"ABCD?", "EFGH?", "IJKLMNOP?"}, "abcd;efgh\nijklmnop\n"},
        {"ABCD?;EFGH?\nIJKLMNOP?", 3, {"ABCD?", "EFGH?", "IJKLMNOP?"}, "abcd;efgh\nijklmnop\n"},
        {"STR \"a;b,c\";XY?\nLONGWORDQUERY?", 1000, {"STR \"a;b,c\"", "XY?", "LONGWORDQUERY?"}, "xy\nlongwordquery\n"},
        {"STR \"a;b,c\";XY?\nLONGWORDQUERY?", 4, {"STR \"a;b,c\"", "XY?", "LONGWORDQUERY?"}, "xy\nlongwordquery\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The units are compared as a whole list, so the log has to start empty for each case.
        fakecmd::reset();
        scpi_link* l = make();
        SimTransport t(l, serve());
        ASSERT_TRUE(t.send(c.message, c.piece, /*end=*/true));
        EXPECT_EQ(t.receive(), c.answer);
        EXPECT_EQ(unitTexts(), c.units);
        EXPECT_EQ(l->endPos, -1);
        EXPECT_EQ(l->cmdLen, 0);
    }
}

TEST_F(ExecTest, PipelinedBurstOfCompleteMessagesIsAnsweredInFull)
{
    std::string burst, expect;
    for (int k = 0; k < 200; ++k) {
        // Each message is 10 bytes long, for example "N1000000?" and its newline. 1024 bytes hold
        // 102 of them and 4 bytes of the next, so the end of a full buffer falls inside a message,
        // which must wait for its rest rather than run as a piece.
        burst += "N";
        burst += std::to_string(1000000 + k);
        burst += "?\n";
        expect += std::to_string(1000000 + k) + "\n";
    }
    ASSERT_GT(burst.size(), 1024u);   // more than one command buffer
    SimTransport t(make(), serve());
    ASSERT_TRUE(t.send(burst));
    EXPECT_EQ(t.receive(), expect);
    EXPECT_EQ(fakecmd::units.size(), 200u);
    for (const auto& u : fakecmd::units)
        EXPECT_EQ(u.partial, 0) << u.text;   // complete messages are never cut
    EXPECT_EQ(errors(), 0);
}

TEST_F(ExecTest, UnitsBehindAFullAnswerBufferWaitInsteadOfFailing)
{
    // One message whose answers together exceed the answer buffer: none may run
    // with too little room, and they still join with ';' on one line.
    std::string msg, expect;
    for (int k = 0; k < 60; ++k) {
        // The message is 60 * 11 + 59 + 1 = 720 bytes and fits the command buffer of 1024. Its
        // answer is 60 * 9 + 59 + 1 = 600 bytes, more than twice the answer buffer of 256, so the
        // units can only run as the transport makes room.
        msg += (k ? ";N" : "N") + std::to_string(100000000 + k) + "?";
        expect += k ? ";" : "";
        expect += std::to_string(100000000 + k);
    }
    msg += "\n";
    expect += "\n";
    scpi_link* l = make(1024, 256);
    SimTransport t(l, serve());
    ASSERT_TRUE(t.send(msg));
    EXPECT_EQ(t.receive(), expect);
    EXPECT_EQ(fakecmd::units.size(), 60u);
    for (const auto& p : t.pieces())
        EXPECT_LE(p.bytes.size(), 256u);
}

TEST_F(ExecTest, AnswerPastTheRoomIsHeldAndClosedWithItsNewline)
{
    struct Case {
        const char* in;
        // A 256 byte buffer gives an answer 254 bytes of room. Of 300 characters 46 are thus left
        // over; they are held outside the buffer, and the ';' or newline must come behind them,
        // not behind the first 254.
        std::string out;
    } cases[] = {
        {"OVER300?\n", std::string(300, 'o') + "\n"},
        {"OVER254?\n", std::string(254, 'o') + "\n"},    // exactly the room: only the newline is held
        {"OVER300?;A?\n", std::string(300, 'o') + ";a\n"},   // the unit behind it waits, then joins
        {"A?;OVER300?;B?\n", "a;" + std::string(300, 'o') + ";b\n"},
        {"OVER300?\nA?\n", std::string(300, 'o') + "\na\n"},
    };
    for (const Case& c : cases) {
        scpi_link* l = make(1024, 256);
        SimTransport t(l, serve());
        ASSERT_TRUE(t.send(c.in)) << c.in;
        EXPECT_EQ(t.receive(), c.out) << c.in;
        EXPECT_EQ(t.pieces().back().more, 0) << c.in;
        // more tells the reader that the answer goes on in the next piece. Only the last piece may
        // have it cleared, or a reader would take a part for the whole answer.
        for (std::size_t k = 0; k + 1 < t.pieces().size(); ++k)
            EXPECT_EQ(t.pieces()[k].more, 1) << c.in;
        EXPECT_EQ(l->overflow, 0) << c.in;
    }
    EXPECT_EQ(errors(), 0);
}

TEST_F(ExecTest, AnswerLengthBeyondTheBufferIsNeverReadFromBeyondIt)
{
    // A faulty handler that reports more than the buffer can hold: what is
    // delivered comes from the buffer only, and the link goes on working.
    scpi_link* l = make(1024, 256);
    SimTransport t(l, serve());
    ASSERT_TRUE(t.send("CLAIM5000?\n"));
    std::string got = t.receive();
    // The claimed length is wrong, so the exact size is left open. The lower bound is the room
    // that was really filled; the upper one is the buffer, its spare bytes and one newline.
    EXPECT_GE(got.size(), 254u);
    EXPECT_LE(got.size(), static_cast<std::size_t>(256 + SCPI_LINK_ANS_SPARE + 1));
    EXPECT_EQ(got.substr(0, 254), std::string(254, 'c'));
    EXPECT_EQ(got.back(), '\n');
    ASSERT_TRUE(t.send("A?\n"));
    EXPECT_EQ(t.receive(), "a\n");
}

TEST_F(ExecTest, AnyMixOfUnitsBuffersAndReadsGivesEveryAnswerWhole)
{
    // Random program messages of settings, short and long answers, empty lines
    // and list queries, through random buffer sizes, read chunks and send limits:
    // the answers come out exactly as the units give them, joined and closed.
    for (unsigned seed = 1; seed <= 400; ++seed) {
        // The seed fixes buffer sizes, messages and read chunks, so the seed printed with a
        // failure is enough to repeat that run with the same build.
        std::mt19937 rng(seed);
        fakecmd::listValues.assign(1 + rng() % 40, std::to_string(rng() % 100000));
        std::string list;
        for (std::size_t k = 0; k < fakecmd::listValues.size(); ++k)
            list += (k ? "," : "") + fakecmd::listValues[k];
        const int sizes[] = {16, 17, 20, 24, 64, 1024};
        // The two sizes are drawn separately, so a command buffer of 1024 bytes can meet an answer
        // buffer of 16 and the other way round.
        const int cmdSize = sizes[rng() % 6];
        const int ansSize = sizes[rng() % 6];
        SimTransport t(make(cmdSize, ansSize), serve());
        // About one run in three limits the transport to between 1 and 20 bytes per send, which
        // leaves answers standing in the buffer while further units wait.
        if (rng() % 3 == 0)
            t.setSendLimit(1 + rng() % 20);
        std::string in, expect;
        for (int m = 1 + static_cast<int>(rng() % 30); m > 0; --m) {
            std::string msg, answer;
            bool answered = false;
            // Builds the message and the expected line side by side. A null answer adds nothing to
            // the line, while a pointer to an empty string counts as an answer and gets its ';':
            // "EMPTY?;S 1;N5?" gives ";5". That is why answered is a flag of its own and not a
            // test for an empty line.
            auto add = [&](const std::string& unit, const std::string* a) {
                msg += (msg.empty() ? "" : ";") + unit;
                if (a != nullptr) {
                    answer += (answered ? ";" : "") + *a;
                    answered = true;
                }
            };
            for (int u = 1 + static_cast<int>(rng() % 5); u > 0; --u) {
                const std::string empty, n = std::to_string(rng() % 1000000000);
                const std::string over(1 + rng() % 100, 'o');
                // Values 5 and 6 both reach the default, so plain number queries come up twice as
                // often as each other kind.
                switch (rng() % 7) {
                case 0: add("S 1", nullptr); break;
                case 1: add("EMPTY?", &empty); break;
                case 2: add("NOTHING?", nullptr); break;
                case 3: add("OVER" + std::to_string(over.size()) + "?", &over); break;
                case 4: add("LIST?", &list); break;
                default: add("N" + n + "?", &n); break;
                }
            }
            msg += "\n";
            // Leaving here drops the message together with its answer, so in and expect still
            // match. With a 16 byte buffer many messages go this way; if all do, the expected
            // answer is empty.
            if (static_cast<int>(msg.size()) > cmdSize)
                continue;   // only messages that fit are never cut
            in += msg;
            if (answered)
                expect += answer + "\n";
        }
        ASSERT_TRUE(t.send(in, 1 + rng() % 64)) << seed;
        EXPECT_EQ(t.receive(), expect) << "seed " << seed << ", buffers " << cmdSize << "/" << ansSize;
        EXPECT_EQ(errors(), 0) << seed;
        // EXPECT does not leave the loop by itself; without this a single defect would be reported
        // again for many of the 400 seeds.
        if (HasFailure())
            break;
    }
}

// Each value has ten digits and differs from the others, so a lost, doubled or broken item shows
// in a comparison. 300 of them with their commas take 300 * 10 + 299 = 3299 bytes, more than three
// buffers of 1024.
std::vector<std::string> numbers(int n)
{
    std::vector<std::string> v;
    for (int k = 0; k < n; ++k)
        v.push_back(std::to_string(1000000000LL + 7919LL * k));
    return v;
}

TEST_F(ExecTest, LongListStreamsInAcrossBuffersCutAtCommas)
{
    std::vector<std::string> items = numbers(300);
    std::string msg = "LIST ";
    for (std::size_t k = 0; k < items.size(); ++k)
        msg += (k ? "," : "") + items[k];
    msg += "\n";
    ASSERT_GT(msg.size(), 3000u);
    SimTransport t(make(), serve());
    ASSERT_TRUE(t.send(msg, 700));
    EXPECT_EQ(fakecmd::listItems, items);
    // 3305 bytes cannot pass through a 1024 byte buffer in fewer than four pieces. A piece logs 1
    // while more items follow and 0 when it is the last, and the end of the list is reported once,
    // not once per piece.
    ASSERT_GE(fakecmd::listPieces.size(), 3u);
    for (std::size_t k = 0; k + 1 < fakecmd::listPieces.size(); ++k)
        EXPECT_EQ(fakecmd::listPieces[k], 1);
    EXPECT_EQ(fakecmd::listPieces.back(), 0);
    EXPECT_EQ(fakecmd::listEnds, 1);
    EXPECT_EQ(t.receive(), "");
}

TEST_F(ExecTest, ListEndedByEndKeepsItsLastByteAsData)
{
    // With the list command pending, the byte that carried END is still part of
    // the last item, not a terminator that would be dropped.
    std::vector<std::string> items = numbers(300);
    std::string msg = "LIST ";
    for (std::size_t k = 0; k < items.size(); ++k)
        msg += (k ? "," : "") + items[k];
    SimTransport t(make(), serve());
    ASSERT_TRUE(t.send(msg, 700, /*end=*/true));
    // The last item is 1002367781. If its final byte were dropped as a terminator, it would arrive
    // as 100236778.
    EXPECT_EQ(fakecmd::listItems, items);
    EXPECT_EQ(fakecmd::listEnds, 1);
}

TEST_F(ExecTest, LongListQueryStreamsOutWithMoreOnEveryPieceButTheLast)
{
    fakecmd::listValues = numbers(300);
    std::string expect;
    for (std::size_t k = 0; k < fakecmd::listValues.size(); ++k)
        expect += (k ? "," : "") + fakecmd::listValues[k];
    scpi_link* l = make();
    SimTransport t(l, serve());
    ASSERT_TRUE(t.send("LIST?;A?\n"));
    // The unit behind the list query is not swallowed by the pending handler.
    EXPECT_EQ(t.receive(), expect + ";a\n");
    ASSERT_GE(t.pieces().size(), 3u);
    for (std::size_t k = 0; k + 1 < t.pieces().size(); ++k)
        EXPECT_EQ(t.pieces()[k].more, 1) << k;
    EXPECT_EQ(t.pieces().back().more, 0);
    // A handler still registered here would be resumed by the next message instead of letting that
    // message run as a new command.
    EXPECT_EQ(l->listContinuation, nullptr);
    EXPECT_EQ(l->overflow, 0);
}

TEST_F(ExecTest, ListQueryAnswerThatEndsExactlyAtAPieceIsClosedOnce)
{
    // Item sizes chosen so that pieces end on every possible offset.
    for (int n : {1, 2, 50, 99, 100, 101, 102, 150}) {
        // Each item takes 10 bytes with its comma, so n items make 10 * n - 1 bytes: 19 for 2
        // items, 999 for 100.
        fakecmd::listValues.assign(static_cast<std::size_t>(n), "123456789");
        std::string expect;
        for (int k = 0; k < n; ++k) {
            expect += k ? "," : "";
            expect += "123456789";
        }
        SimTransport t(make(1024, 256), serve());
        ASSERT_TRUE(t.send("LIST?\n"));
        EXPECT_EQ(t.receive(), expect + "\n") << n;
        // A newline written twice, or an item left over, would come out in front of this "a".
        ASSERT_TRUE(t.send("A?\n"));
        EXPECT_EQ(t.receive(), "a\n") << n;
    }
}

TEST_F(ExecTest, ListQueryThroughASmallAnswerBufferKeepsItsNewlineAndJoin)
{
    // Held tails that fill the buffer leave the pending handler without room now
    // and then: it must go on without a newline in the middle of its answer, and
    // its end must still be closed and joined with the unit behind it.
    fakecmd::listValues.assign(5, "123456789");
    std::string items;
    for (int k = 0; k < 5; ++k) {
        items += k ? "," : "";
        items += "123456789";
    }
    // The smallest of these buffers cannot hold even one item of 9 characters, so nearly every
    // item leaves a held tail; the larger ones let the pieces end at other places.
    for (int ansSize : {8, 9, 10, 11, 12, 16, 24}) {
        SimTransport t(make(64, ansSize), serve());
        ASSERT_TRUE(t.send("LIST?;A?\n")) << ansSize;
        EXPECT_EQ(t.receive(), items + ";a\n") << ansSize;
        // The same list again on the same link, now as the last unit: its end has to be closed by
        // a newline where the first message needed a ';'.
        ASSERT_TRUE(t.send("LIST?\n")) << ansSize;
        EXPECT_EQ(t.receive(), items + "\n") << ansSize;
    }
}

TEST_F(ExecTest, BufferFullWithoutCommaRunsThePieceAsPartial)
{
    scpi_link* l = make(64, 64);
    SimTransport t(l, serve());
    // 64 characters fill the 64 byte buffer exactly and contain no place to cut. The word has to
    // run as it is, marked partial, because otherwise the buffer could not take the "YZ" and
    // newline behind it.
    std::string word(64, 'X');
    ASSERT_TRUE(t.send(word + "YZ\n"));
    ASSERT_EQ(fakecmd::units.size(), 2u);
    EXPECT_EQ(fakecmd::units[0].text, word);
    EXPECT_EQ(fakecmd::units[0].partial, 1);
    EXPECT_EQ(fakecmd::units[1].text, "YZ");
    EXPECT_EQ(fakecmd::units[1].partial, 0);
}

TEST_F(ExecTest, BlockHeaderSplitOverTwoReadsEndsTheMessageAfterTheHeader)
{
    scpi_link* l = make();
    SimTransport t(l, serve());
    std::string data(100, 'd');
    data[0] = '\n';   // data bytes are never taken as terminators
    data[50] = ';';
    // "#3" announces three length digits, which are not there yet: "#3100" stands for 100 bytes of
    // data. The message can neither end nor run before the length is known.
    ASSERT_TRUE(t.send("RECV #3"));
    EXPECT_TRUE(fakecmd::units.empty());
    // No newline separates the block from "A?". The data ends by its count alone, and the next
    // byte already belongs to a new message.
    ASSERT_TRUE(t.send("100" + data + "A?\n"));
    EXPECT_EQ(fakecmd::units[0].text, "RECV #3100");
    EXPECT_EQ(fakecmd::received, data);
    EXPECT_EQ(fakecmd::receiveDone, 1);
    EXPECT_EQ(t.receive(), "a\n");
}

TEST_F(ExecTest, BlockSendFillsTheAnswerBufferPieceByPiece)
{
    // The pattern repeats every 26 bytes, which does not divide 256, so a piece that is lost,
    // repeated or out of order breaks the sequence.
    for (int k = 0; k < 3000; ++k)
        fakecmd::sendData.push_back(static_cast<char>('a' + k % 26));
    SimTransport t(make(1024, 256), serve());
    ASSERT_TRUE(t.send("SEND?\n"));
    EXPECT_EQ(t.receive(), "#43000" + fakecmd::sendData);   // no terminator follows the block
    // Header and data are 6 + 3000 bytes, and 3006 / 256 is a little under 12, so fewer pieces
    // would mean that one was larger than the buffer.
    ASSERT_GE(t.pieces().size(), 12u);
    for (std::size_t k = 0; k + 1 < t.pieces().size(); ++k) {
        EXPECT_EQ(t.pieces()[k].more, 1);
        EXPECT_LE(t.pieces()[k].bytes.size(), 256u);
    }
    ASSERT_TRUE(t.send("A?\n"));
    EXPECT_EQ(t.receive(), "a\n");
}

TEST_F(ExecTest, BlockSendBehindAHeldAnswerKeepsThatAnswersNewline)
{
    for (int k = 0; k < 1000; ++k)
        fakecmd::sendData.push_back(static_cast<char>('a' + k % 26));
    SimTransport t(make(1024, 256), serve());
    ASSERT_TRUE(t.send("SEND?;OVER300?;A?\n"));
    // The 300 characters come out before the block and are closed with their own newline. The "a"
    // behind the block follows its last byte directly, without ';'.
    EXPECT_EQ(t.receive(), std::string(300, 'o') + "\n#41000" + fakecmd::sendData + "a\n");
}

TEST_F(ExecTest, DeviceClearDropsHeldTailMoreAndPendingListHandler)
{
    Device_clear = &fakeClear;
    fakecmd::listValues = numbers(300);
    scpi_link* l = make();
    // The bytes are written straight into the link and nobody reads the answer. The list has 3299
    // bytes and the buffer 1024, so one step leaves all three things a clear must drop: a set
    // more, a held tail and a pending handler.
    ASSERT_EQ(kxcommWriteCmd(l, "LIST?\nA?\n", 9), 9);
    handle(l);
    ASSERT_EQ(l->more, 1);
    ASSERT_NE(l->overflow, 0);
    ASSERT_NE(l->listContinuation, nullptr);

    l->clearRequest = 1;
    handle(l);
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(l->more, 0);
    EXPECT_EQ(l->overflow, 0);
    EXPECT_EQ(l->listContinuation, nullptr);
    // The "A?" that was waiting behind the list is thrown away with the rest of the command
    // buffer.
    EXPECT_EQ(l->cmdLen, 0);
    EXPECT_EQ(l->ansLen, 0);
    EXPECT_EQ(l->clearRequest, 0);
    EXPECT_EQ(scpi_link_isPending(l), 1);   // acknowledged by the next step

    // A clear takes two steps: the first empties the link and leaves it pending, this one ends the
    // request.
    openSynchronousDeviceAccess();
    scpi_execute_link(l);
    closeSynchronousDeviceAccess();
    EXPECT_EQ(scpi_link_isPending(l), 0);

    // The link works normally afterwards.
    SimTransport t(l, serve());
    ASSERT_TRUE(t.send("B?\n"));
    EXPECT_EQ(t.receive(), "b\n");
}

TEST_F(ExecTest, DeviceClearEndsAPendingListCommand)
{
    scpi_link* l = make(64, 64);
    // The text is 65 bytes long, one more than the buffer. The first 64 end in "22,23", so the cut
    // comes behind "22," at byte 62 and the list command stays pending for more items.
    std::string items = "LIST 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,";
    ASSERT_GT(items.size(), 64u);
    SimTransport t(l, serve());
    ASSERT_TRUE(t.send(items));   // the full buffer is cut at its last comma
    ASSERT_NE(l->listContinuation, nullptr);
    l->clearRequest = 1;
    scpi_link_doHandle(l);
    openSynchronousDeviceAccess();
    // The first step performs the clear, the second acknowledges it.
    scpi_execute_link(l);
    scpi_execute_link(l);
    closeSynchronousDeviceAccess();
    EXPECT_EQ(l->listContinuation, nullptr);
    EXPECT_EQ(fakecmd::listEnds, 0);   // not completed
    ASSERT_TRUE(t.send("A?\n"));
    EXPECT_EQ(t.receive(), "a\n");   // a new command, not list items
}

TEST_F(ExecTest, EventPostedWhileAnAnswerTailIsHeldIsHandledInThatStep)
{
    // The poster's wait ends with the step: its event must not wait for the
    // transport to take the held answer first.
    scpi_link* l = make(1024, 256);
    ASSERT_EQ(kxcommWriteCmd(l, "OVER300?\n", 9), 9);
    handle(l);
    ASSERT_NE(l->overflow, 0);
    ASSERT_EQ(l->more, 1);

    // Other threads may post events on a link, so the field is written under the link's data lock
    // here too.
    pthread_mutex_lock(&l->dataLock);
    l->event = KXEV_CONNECT_USB;   // as kxcommEvent posts it
    pthread_mutex_unlock(&l->dataLock);
    scpi_link_doHandle(l);
    openSynchronousDeviceAccess();
    scpi_execute_link(l);   // the transport took nothing: the tail stays held
    closeSynchronousDeviceAccess();
    // The event has taken effect and its slot is free again, although the answer has not moved:
    // more is still set.
    EXPECT_EQ(global_activeLinks & KX_ACTIVE_USB, KX_ACTIVE_USB);
    EXPECT_EQ(l->event, KXEV_NULL);
    EXPECT_EQ(l->more, 1);

    SimTransport t(l, serve());
    // The late transport sends nothing; polling alone has to bring out the buffered part, the held
    // tail and the newline.
    t.poll();
    EXPECT_EQ(t.receive(), std::string(300, 'o') + "\n");
}

TEST_F(ExecTest, QueryInterruptedOnlyWhenAnswersAreNotKeptAndUnreadBytesWait)
{
    scpi_link* l = make();
    EXPECT_FALSE(kxexecCheckQueryInterrupted(l));
    ASSERT_EQ(kxcommWriteCmd(l, "A?\n", 3), 3);
    handle(l);
    ASSERT_EQ(l->ansLen, 2);
    EXPECT_FALSE(kxexecCheckQueryInterrupted(l));   // answers are kept
    l->keepAnswers = 0;
    EXPECT_TRUE(kxexecCheckQueryInterrupted(l));
    char* rp = nullptr;
    // Each peek and clear pair takes one byte. The answer is 'a' and a newline: after the first
    // pair the newline is still unread, after the second nothing is left to interrupt.
    kxcommPeekAns(l, &rp, nullptr);
    kxcommClearAns(l, 1, nullptr);
    EXPECT_TRUE(kxexecCheckQueryInterrupted(l));    // one byte still unread
    kxcommPeekAns(l, &rp, nullptr);
    kxcommClearAns(l, 1, nullptr);
    EXPECT_FALSE(kxexecCheckQueryInterrupted(l));
}

// ---- The tick --------------------------------------------------------------------

RTIME fakeNow = 0;
RTIME fakeClock()
{
    return fakeNow;
}

struct PeriodicCall {
    std::uint32_t rising;
    std::uint32_t counter;
};
std::vector<PeriodicCall> periodicCalls;
int fakePeriodic(Device*, std::uint32_t rising, std::uint32_t counter)
{
    periodicCalls.push_back({rising, counter});
    return 0;
}

int deferredRuns = 0;
// Records how many ticks the periodic hook had seen when the callback ran, which gives the number
// of the tick that fired it.
std::size_t deferredAtTick = 0;
void deferredCallback(void*)
{
    ++deferredRuns;
    deferredAtTick = periodicCalls.size();
}

class TickTest : public ExecTest {
protected:
    void SetUp() override
    {
        ExecTest::SetUp();
        // Time in these tests is in nanoseconds and starts at one second. It stands still unless a
        // test moves it, so a tick depends on advanceMs alone and not on how fast the machine is.
        fakeNow = 1'000'000'000;
        scpi_execute_setClock(&fakeClock);
        scpi_execute_resetTick();
        periodicCalls.clear();
        Device_periodic = &fakePeriodic;
        // The table of deferred calls is global. It is cleared here and in TearDown, because a
        // call left over would fire in some later test.
        deferredCalls = {};
        deferredRuns = 0;
    }
    void TearDown() override
    {
        scpi_execute_setClock(nullptr);
        kx_uninstall(Device_periodic);
        deferredCalls = {};
        ExecTest::TearDown();
    }
    void step() { scpi_execute(link_list, nullptr, SCPI_EXECUTE_TICK_MS); }
    void advanceMs(RTIME ms) { fakeNow += ms * 1'000'000u; }
};

TEST_F(TickTest, FirstStepTicksAtOnceAndTheNextTickIs250msLater)
{
    step();
    ASSERT_EQ(periodicCalls.size(), 1u);
    EXPECT_EQ(periodicCalls[0].rising, 1u);
    EXPECT_EQ(periodicCalls[0].counter, 1u);
    advanceMs(249);
    step();
    EXPECT_EQ(periodicCalls.size(), 1u);
    advanceMs(1);
    step();
    EXPECT_EQ(periodicCalls.size(), 2u);
    // Counted from the moment the tick ran, not from the old deadline.
    advanceMs(400);
    step();
    // In milliseconds since the first tick: the second ran at 250 and the third at 650, so the
    // next is due at 900. This step is at 850 and must not tick; counted from the old deadline of
    // 500 it would already have been due at 750.
    advanceMs(200);
    step();
    EXPECT_EQ(periodicCalls.size(), 3u);
    advanceMs(50);
    step();
    EXPECT_EQ(periodicCalls.size(), 4u);
}

TEST_F(TickTest, RisingBitsOfTheDividerIncludingTheWrap)
{
    for (int k = 0; k < 258; ++k) {
        step();
        advanceMs(250);
    }
    ASSERT_EQ(periodicCalls.size(), 258u);
    // rising holds the bits that went from 0 to 1 in this tick: from 3 to 4 only bit 2 rises,
    // giving 4. The counter has eight bits, so tick 256 takes it from 255 to 0, where every bit
    // falls and none rises.
    struct Expect {
        std::size_t tick;   // 1-based
        std::uint32_t rising;
        std::uint32_t counter;
    } table[] = {
        {1, 0x01, 1}, {2, 0x02, 2}, {3, 0x01, 3}, {4, 0x04, 4}, {8, 0x08, 8},
        {16, 0x10, 16}, {128, 0x80, 128}, {255, 0x01, 255}, {256, 0x00, 0}, {257, 0x01, 1}, {258, 0x02, 2},
    };
    for (const Expect& e : table) {
        EXPECT_EQ(periodicCalls[e.tick - 1].rising, e.rising) << e.tick;
        EXPECT_EQ(periodicCalls[e.tick - 1].counter, e.counter) << e.tick;
    }
    int bit0 = 0;
    // Among the first eight ticks, bit 0 rises at 1, 3, 5 and 7.
    for (std::size_t k = 0; k < 8; ++k)
        bit0 += (periodicCalls[k].rising & 1u) != 0;
    EXPECT_EQ(bit0, 4);   // every second tick: every 500 ms
}

TEST_F(TickTest, DeferredCallFiresAtItsTick)
{
    step();   // tick 1
    // The delay is given in microseconds, so 600000 is 600 ms. It is only checked at ticks, which
    // rounds it up to the next multiple of 250 ms.
    ASSERT_EQ(kxstuff_deferredCall(&deferredCallback, nullptr, 600000), 0);
    for (int k = 0; k < 5; ++k) {
        advanceMs(250);
        step();
    }
    // 600 ms: 350 ms left after tick 2, 100 ms after tick 3, runs at tick 4.
    EXPECT_EQ(deferredRuns, 1);
    // The count is already 4 when the callback runs, so within a step the periodic hook comes
    // before the deferred calls.
    EXPECT_EQ(deferredAtTick, 4u);
}

TEST_F(TickTest, StepServesPendingLinksInListOrder)
{
    scpi_link* a = make();
    scpi_link* b = make();
    ASSERT_EQ(kxcommWriteCmd(b, "B?\n", 3), 3);
    ASSERT_EQ(kxcommWriteCmd(a, "A?\n", 3), 3);
    // b asks first and a second, the reverse of the order in which they were made. The units must
    // still run in list order.
    scpi_link_doHandle(b);
    scpi_link_doHandle(a);
    step();
    EXPECT_EQ(unitTexts(), (std::vector<std::string>{"A?", "B?"}));
    EXPECT_EQ(scpi_link_isPending(a), 0);
    EXPECT_EQ(scpi_link_isPending(b), 0);
    EXPECT_EQ(std::string(a->ansBuf, static_cast<std::size_t>(a->ansLen)), "a\n");
}

// ---- A real executor thread ----------------------------------------------------------

class ThreadedExecTest : public ExecTest {
protected:
    void start()
    {
        // The flag is set before the thread starts, or the loop could end at once. The loop reads
        // link_list on each turn without a lock, so links are made before start().
        running_ = true;
        thread_ = std::thread([this] {
            while (running_)
                scpi_execute(link_list, nullptr, 10);
        });
    }
    void TearDown() override
    {
        // The flag falls before the request that wakes the loop, so that the woken loop sees it
        // and ends without sitting out its tick. The join has to come before the base class frees
        // the links, which the thread may still be using.
        running_ = false;
        if (thread_.joinable()) {
            scpi_link_doHandle(nullptr);
            thread_.join();
        }
        ExecTest::TearDown();
    }
    std::atomic<bool> running_{false};
    std::thread thread_;
};

TEST_F(ThreadedExecTest, TransportThreadHandsOffToTheExecutorLoop)
{
    Device_clear = &fakeClear;
    scpi_link* l = make();
    start();
    // No callback is passed, so each hand-off has to be answered by the executor thread.
    SimTransport t(l);
    ASSERT_TRUE(t.send("FREQ?;POW?\n", 4));
    EXPECT_EQ(t.receive(), "freq;pow\n");
    t.event(KXEV_CONNECT_USB);
    EXPECT_EQ(global_activeLinks & KX_ACTIVE_USB, KX_ACTIVE_USB);
    ASSERT_TRUE(t.send("PART"));
    t.clear();   // acknowledged by a later step
    EXPECT_EQ(clears, 1);
    // "PART" was still waiting for its terminator. Had the clear left it in the buffer, the next
    // message would run as "PARTA?".
    EXPECT_EQ(l->cmdLen, 0);
    ASSERT_TRUE(t.send("A?\n"));
    EXPECT_EQ(t.receive(), "a\n");
}

TEST_F(ThreadedExecTest, HandOffsLoseNoWakeUpWhetherEitherSideSpinsOrSleeps)
{
    // Pauses between messages below and beyond the executor's spin, and commands
    // held up beyond the transport's spin (another thread keeps the device access
    // lock), so that each side is found spinning and sleeping. The executor's tick
    // is 1 s: a lost wake-up of either side shows as a hand-off that takes that
    // long (or never ends).
    scpi_link* l = make();
    // The loop is written out here because start() uses a tick of 10 ms, which would hide a lost
    // wake-up by running the step soon anyway.
    running_ = true;
    thread_ = std::thread([this] {
        while (running_)
            scpi_execute(link_list, nullptr, 1000);
    });
    std::atomic<bool> holdNext{false};
    std::atomic<bool> stop{false};
    std::thread holder([&] {
        while (!stop) {
            // The exchange takes the request and resets it in one operation, so each request holds
            // the lock once.
            if (holdNext.exchange(false)) {
                pthread_mutex_lock(&deviceAccessMutex);
                // Nanoseconds to microseconds, times one and a half: the lock is kept half as long
                // again as the transport spins, which forces it to sleep.
                std::this_thread::sleep_for(std::chrono::microseconds(3 * SCPI_LINK_SPIN_NS / 2000));
                pthread_mutex_unlock(&deviceAccessMutex);
            }
            std::this_thread::yield();
        }
    });
    // No pause, 5 microseconds, half the executor's idle spin and one and a half times that spin;
    // only the last is sure to outlast it.
    const std::uint64_t pausesUs[] = {0, 5, SCPI_LINK_IDLE_SPIN_NS / 2000, 3 * SCPI_LINK_IDLE_SPIN_NS / 2000};
    SimTransport t(l);
    std::uint64_t slowest = 0;
    for (int i = 0; i < 400; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(pausesUs[i % 4]));
        // The pause repeats every 4 messages and the hold every 3, so each combination comes up
        // every 12 messages, at least 33 times in 400.
        holdNext = i % 3 == 0;
        const RTIME began = kx_abstime();
        ASSERT_TRUE(t.send("A?\n"));
        ASSERT_EQ(t.receive(), "a\n") << "message " << i;
        slowest = std::max<std::uint64_t>(slowest, kx_abstime() - began);
    }
    stop = true;
    holder.join();
    // Half a second is half the executor's tick: well above the longest deliberate delay, yet
    // below what a hand-off takes if only the tick rescues it.
    EXPECT_LT(slowest, 500'000'000u);
}

TEST_F(ThreadedExecTest, SeveralTransportsAndOtherThreadsShareTheExecutor)
{
    // Transports of three links, a thread posting link-less events and one that
    // takes the device access lock, all at once: every answer arrives whole and in
    // order (the run is meant for the thread sanitizer too).
    constexpr int LINKS = 3;
    constexpr int MESSAGES = 150;
    std::vector<scpi_link*> links;
    for (int k = 0; k < LINKS; ++k)
        links.push_back(make(64, 64));
    start();
    std::atomic<bool> stop{false};
    std::thread events([&] {
        for (int k = 0; !stop; ++k) {
            scpi_executeNullLinkEvent(k % 2 == 0 ? KXEV_CONNECT_GPIB : KXEV_DISCONNECT_GPIB);
            // An event on a link from another thread than its transport's.
            kxcommEvent(links[0], KXEV_CONNECT_USB);
        }
    });
    std::thread watcher([&] {
        while (!stop) {
            openSynchronousDeviceAccess();
            kx_event_indicateLinkActivity(nullptr);
            closeSynchronousDeviceAccess();
        }
    });
    // Sized before the threads start, so nothing moves in memory later. Each transport writes only
    // its own element and the test reads them after the join, which makes a lock unnecessary.
    std::vector<std::string> got(LINKS), expect(LINKS);
    std::vector<std::thread> transports;
    for (int k = 0; k < LINKS; ++k) {
        // k is copied because the loop changes it while the threads run; the rest is shared by
        // reference.
        transports.emplace_back([&, k] {
            SimTransport t(links[static_cast<std::size_t>(k)]);
            // Limits of 5, 6 and 7 bytes split each answer of over 40 characters into many sends,
            // so the links keep overlapping.
            t.setSendLimit(static_cast<std::size_t>(5 + k));
            for (int m = 0; m < MESSAGES; ++m) {
                // The link number is part of the value: message 7 of link 2 asks for 200007. An
                // answer that reached the wrong link would show.
                const std::string a = std::to_string(k * 100000 + m);
                const std::string b = std::to_string(m);
                expect[static_cast<std::size_t>(k)] += a + ";" + std::string(40, 'o') + ";" + b + "\n";
                if (m % 10 == 0)
                    t.event(KXEV_CONNECT_USB);
                if (!t.send("N" + a + "?;OVER40?;N" + b + "?\n", static_cast<std::size_t>(3 + k)))
                    break;
            }
            got[static_cast<std::size_t>(k)] = t.receive();
        });
    }
    // The transports are joined first, so the event and lock threads keep disturbing them up to
    // the last message and are stopped only then.
    for (std::thread& t : transports)
        t.join();
    stop = true;
    events.join();
    watcher.join();
    for (int k = 0; k < LINKS; ++k)
        EXPECT_EQ(got[static_cast<std::size_t>(k)], expect[static_cast<std::size_t>(k)]) << k;
    EXPECT_EQ(errors(), 0);
}

// ---- Device access -------------------------------------------------------------------

TEST(DeviceAccessDeathTest, LockIsNotTakenTwiceOnOneThread)
{
#ifdef NDEBUG
    // Without the assertion the statements would run here and hang on the lock.
    GTEST_SKIP() << "an assertion of debug builds";
#endif
    // This style starts the test program anew for the child instead of going on in a forked copy,
    // where threads of the parent would be missing but their locks could still be held.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEBUG_DEATH(
        {
            openSynchronousDeviceAccess();
            openSynchronousDeviceAccess();
        },
        "device access lock");
    // scpi_executeNullLinkEvent takes the lock itself, so calling it with the lock held is the
    // same mistake in a less visible form. The statements run in a child process, so the lock of
    // this process stays free.
    EXPECT_DEBUG_DEATH(
        {
            openSynchronousDeviceAccess();
            scpi_executeNullLinkEvent(KXEV_CONNECT_USB);
        },
        "device access lock");
}

TEST(DeviceAccessTest, OtherThreadsWaitForTheLock)
{
    openSynchronousDeviceAccess();
    EXPECT_TRUE(scpi_execute_holdsDeviceAccess());
    std::atomic<bool> got{false};
    std::thread t([&] {
        openSynchronousDeviceAccess();
        got = true;
        closeSynchronousDeviceAccess();
    });
    // Gives the other thread time to reach the lock. If it has not got that far, got is still
    // false, so a slow machine cannot make the check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got.load());
    closeSynchronousDeviceAccess();
    t.join();
    EXPECT_TRUE(got.load());
    EXPECT_FALSE(scpi_execute_holdsDeviceAccess());
}

// ---- Command files -------------------------------------------------------------------

TEST_F(ExecTest, CommandFileRunsEveryLineAndSkipsOverlongOnes)
{
    scpi_link* l = make(128, 128);
    std::string longLine(200, 'L');
    // The second line is 200 characters long against a buffer of 128. The last line has no newline
    // and must run all the same.
    kxtest::writeFile("/korvane/cust/cmds", "A?\n" + longLine + "\nB?;C?\nFREQ 1\nLAST?");
    // No transport is attached to the link; the answers of a command file go to standard output
    // and are caught there.
    testing::internal::CaptureStdout();
    scpi_execute_commandFile(l, "/korvane/cust/cmds");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("a\nb;c\nlast\n"), std::string::npos) << out;
    EXPECT_EQ(unitTexts(), (std::vector<std::string>{"A?", "B?", "C?", "FREQ 1", "LAST?"}));
    // The overlong line costs exactly one error and none of its bytes reach the tree. errors() has
    // to run before last_ is read, because it is what fills it.
    EXPECT_EQ(errors(), 1);
    EXPECT_EQ(last_, -223);
}

TEST_F(ExecTest, MissingCommandFileIsSkippedSilently)
{
    scpi_link* l = make(128, 128);
    scpi_execute_commandFile(l, "/korvane/cust/none");
    EXPECT_TRUE(fakecmd::units.empty());
    EXPECT_EQ(errors(), 0);
}

}  // namespace

TEST_F(ExecTest, FullBufferIsCutBetweenUnitsAndItsAnswersStayOnOneLine)
{
    struct Case {
        const char* name;
        std::string message;
        std::vector<std::string> units;   // as the tree sees them, in order
        std::string answer;
    };
    std::string many;
    std::vector<std::string> manyUnits;
    std::string manyAnswer;
    for (int k = 0; k < 30; ++k) {
        // Three units take 4 + 4 + 3 = 11 bytes, so the message has 113 with its end. Byte 64 is
        // the 'B' of a "B?", which means that a cut at the plain end of the buffer would split a
        // unit.
        many += k % 3 == 2 ? "B?;" : "SET;";
        manyUnits.push_back(k % 3 == 2 ? "B?" : "SET");
        if (k % 3 == 2)
            manyAnswer += manyAnswer.empty() ? "b" : ";b";
    }
    many += "A?\n";
    manyUnits.push_back("A?");
    manyAnswer += ";a\n";
    // Six "SET;" take 24 bytes, so the ';' inside the string is byte 38 and the closing quote byte
    // 69, past the buffer. The cut belongs at byte 24; the string itself is 45 bytes long and fits
    // once it is moved to the front.
    const std::string text = "T \"" + std::string(10, 'x') + ";" + std::string(30, 'y') + "\"";
    const std::string quoted = "SET;SET;SET;SET;SET;SET;" + text + ";A?\n";
    const Case cases[] = {
        {"units across three buffers", many, manyUnits, manyAnswer},
        // The last ';' in the buffer stands inside the string: the cut is before it.
        {"separator inside a string", quoted, {"SET", "SET", "SET", "SET", "SET", "SET", text, "A?"}, "a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakecmd::reset();
        scpi_link* l = make(64, 64);
        ASSERT_GT(c.message.size(), 64u);
        SimTransport t(l, serve());
        ASSERT_TRUE(t.send(c.message, 20));
        EXPECT_EQ(t.receive(), c.answer);
        EXPECT_EQ(unitTexts(), c.units);
        for (const auto& u : fakecmd::units)
            EXPECT_EQ(u.partial, 0) << u.text;   // whole units, not pieces
        EXPECT_EQ(errors(), 0);
    }
}
