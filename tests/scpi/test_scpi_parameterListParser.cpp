// Resumable list commands against a list model that behaves as the sweep
// module's list operations do: begin empties, add appends (-223 when full), end
// and abort finish, and every operation answers -221 while the list runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/device_fptrs.h"
#include "scpi/scpi_errorqueue.h"
#include "scpi/scpi_link.h"
#include "scpi/scpi_parameterListParser.h"
#include "scpi/scpi_units.h"
#include "scpi/scpi_analyse.h"
#include "scpi/scpi_execute.h"
#include "support/error_codes.h"
#include "support/sim_transport.h"
#include "tree/scpi_parser.h"
#include "tree/scpi_parser_context.h"
#include "tree/scpi_tree.h"

namespace {

// Feeds the list commands and queries in pieces and checks the points stored, the calls made on
// the list, the queued error codes and whether a handler stays pending in the link. The model logs
// each operation and holds the points, and the fixture points the device function pointers at
// global models. Its send and query play the executor's part by following link.listContinuation
// from call to call. The later fixture repeats the round trip through the real tree and executor.
// Parser pointer, function pointers and models are shared between tests, so SetUp and TearDown
// must reset them.
template <class T>
struct ListModel {
    std::vector<T> points;
    std::vector<int> ops;  // the operation codes in calling order
    std::size_t capacity = 10000;
    bool running = false;

    int edit(int op, const T* value)
    {
        // Logged before the running check, so a refused call still counts: with running set,
        // adds() reports 1 although no point was stored.
        ops.push_back(op);
        if (running)
            return -221;
        switch (op) {
        case LIST_EDIT_BEGIN:
        case LIST_EDIT_ABORT:
            points.clear();
            return 0;
        case LIST_EDIT_ADD:
            // With capacity 2 the third add finds size 2 and is refused, leaving the two stored
            // points in place until an abort clears them.
            if (points.size() >= capacity)
                return -223;
            points.push_back(*value);
            return 0;
        default:
            return 0;
        }
    }
    // Null past the last point marks the end for a reader that counts the index up. The pointer
    // leads into the vector, so a later add or clear can invalidate it.
    const T* get(uint32_t index) const { return index < points.size() ? &points[index] : nullptr; }
    int adds() const
    {
        int n = 0;
        for (int op : ops)
            n += op == LIST_EDIT_ADD;
        return n;
    }
};

// Global because the lambdas installed in SetUp become plain function pointers and so cannot
// capture the fixture.
ListModel<kx_freq> freqList;
ListModel<kx_time> dwellList;
ListModel<double> genericList;
// The limit getters hand out the addresses of these two, so they need static storage.
kx_time dwellMin = 0.001;
kx_time dwellMax = 10.0;

class ListParser : public ::testing::Test {
protected:
    scpi_parser_context context{};
    scpi_parser_context* savedParser = nullptr;
    scpi_link link{};

    void SetUp() override
    {
        savedParser = parser;
        // The queue is initialised before the context becomes the current parser, so that errors
        // reported through it land where errors() reads them.
        scpi_initErrorQueue(&context.errorQueue);
        parser = &context;
        // Assigning a fresh model also resets capacity and running. ListErrorsOfTheModel ends with
        // running set, which would otherwise make the next test's edits answer -221.
        freqList = {};
        dwellList = {};
        genericList = {};
        Device_setListFrequency = [](Device*, int op, const kx_freq* v) { return freqList.edit(op, v); };
        Device_getListFrequency = [](Device*, uint32_t i) { return freqList.get(i); };
        Device_setListDwellTime = [](Device*, int op, const kx_time* v) { return dwellList.edit(op, v); };
        Device_getListDwellTime = [](Device*, uint32_t i) { return dwellList.get(i); };
        Device_getListDwellTimeMin = [](Device*) -> const kx_time* { return &dwellMin; };
        Device_getListDwellTimeMax = [](Device*) -> const kx_time* { return &dwellMax; };
    }
    void TearDown() override
    {
        // The function pointers outlive the fixture, so they are taken out again here. A test may
        // already have uninstalled one itself, as the -113 test does, so this has to work twice in
        // a row.
        kx_uninstall(Device_setListFrequency);
        kx_uninstall(Device_getListFrequency);
        kx_uninstall(Device_setListDwellTime);
        kx_uninstall(Device_getListDwellTime);
        kx_uninstall(Device_getListDwellTimeMin);
        kx_uninstall(Device_getListDwellTimeMax);
        parser = savedParser;
    }

    // Reading also empties the queue: the case loops and the repeated calls within one test expect
    // just the codes added since the last call.
    std::vector<int32_t> errors() { return kxtest::takeErrorCodes(&context.errorQueue); }

    // Hands the pieces to the handler as the executor does: the first through
    // the tree's leaf, every later one to the pending handler.
    void send(paramListParser_continuation handler, const std::vector<std::string>& pieces)
    {
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            // The handler gets a writable, terminated copy that is gone after this round, so
            // nothing may point into an earlier piece when the next one arrives.
            std::vector<char> text(pieces[i].begin(), pieces[i].end());
            text.push_back('\0');
            char answer[16];
            // Looked up again for each piece. After an error the handler has to stay pending until
            // the last piece, or the next piece would reach the first handler and begin a new
            // list.
            paramListParser_continuation h = link.listContinuation ? link.listContinuation : handler;
            // The last argument is 1 while more pieces follow and 0 on the final one, so three
            // pieces pass 1, 1, 0. The answer room is 0 because a setting answers nothing.
            EXPECT_EQ(h(&link, text.data(), answer, 0, i + 1 < pieces.size() ? 1 : 0), 0);
        }
    }

    // Runs a query to its end in answer pieces of the given room, as the
    // executor does (spare bytes behind the room for the held-back tail).
    std::string query(paramListParser_continuation handler, const char* param, int room,
                      int* pieces = nullptr)
    {
        std::string all;
        std::vector<char> answer(static_cast<std::size_t>(room) + SCPI_LINK_ANS_SPARE);
        char text[32];
        std::snprintf(text, sizeof text, "%s", param);
        int n = handler(&link, text, answer.data(), room, 0);
        all.append(answer.data(), static_cast<std::size_t>(n));
        int count = 1;
        while (link.listContinuation != nullptr) {
            // The parameter goes in with the first call alone; continuation calls get an empty
            // text.
            char empty[1] = {'\0'};
            n = link.listContinuation(&link, empty, answer.data(), room, 0);
            all.append(answer.data(), static_cast<std::size_t>(n));
            ++count;
            EXPECT_LT(count, 10000) << "query never ends";
            // EXPECT_LT records a failure but does not leave the loop, so the break is what stops
            // a query that stays pending forever.
            if (count >= 10000)
                break;
        }
        if (pieces != nullptr)
            *pieces = count;
        return all;
    }
};

std::string freqItems(int from, int to)
{
    // The range is half open and has no trailing comma: freqItems(0, 3) gives
    // "1000000,1001000,1002000". Callers append the comma where another piece follows.
    std::string s;
    for (int i = from; i < to; ++i) {
        if (!s.empty())
            s += ',';
        s += std::to_string(1000000 + i * 1000);
    }
    return s;
}

TEST_F(ListParser, FrequencyListOfThreeHundredPointsAcrossPieces)
{
    // Three pieces of 100 items each, cut at commas.
    send(paramListParser_ListFreqCmd,
         {freqItems(0, 100) + ",", freqItems(100, 200) + ",", freqItems(200, 300)});
    ASSERT_EQ(freqList.points.size(), 300u);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(freqList.points[i].integer, 1000000 + i * 1000) << i;
    // 302 is one begin, 300 adds and one end, which shows that the second and third piece
    // continued the edit instead of beginning a new one.
    ASSERT_EQ(freqList.ops.size(), 302u);
    EXPECT_EQ(freqList.ops.front(), LIST_EDIT_BEGIN);
    EXPECT_EQ(freqList.ops.back(), LIST_EDIT_END);
    EXPECT_EQ(link.listContinuation, nullptr);
    EXPECT_TRUE(errors().empty());
}

TEST_F(ListParser, BadThirdItemAbortsAndReportsOnce)
{
    send(paramListParser_ListFreqCmd, {"1e6,2e6,", "banana,4e6", "5e6"});
    // Only 1e6 and 2e6 reach the model. The word fails before an add is made, and 4e6 and 5e6 are
    // swallowed without one, so the abort stays the last operation.
    EXPECT_EQ(freqList.adds(), 2);
    EXPECT_EQ(freqList.ops.back(), LIST_EDIT_ABORT);
    EXPECT_TRUE(freqList.points.empty());
    auto e = errors();
    // The size is asserted before e[0] is read. The exact code is left open here; it just has to
    // be a single negative one.
    ASSERT_EQ(e.size(), 1u);
    EXPECT_LT(e[0], 0);
    EXPECT_EQ(link.listContinuation, nullptr);
}

TEST_F(ListParser, ListErrorsOfTheModel)
{
    struct Case {
        std::size_t capacity;
        bool running;
        int32_t error;
        int adds;
    } cases[] = {
        {2, false, -223, 3},  // full: the third add fails, the rest is dropped
        {100, true, -221, 1}, // a list runs: the first add fails
    };
    for (const Case& c : cases) {
        // The whole model is replaced first, since the assignment would also undo a capacity or
        // running flag set before it.
        freqList = {};
        freqList.capacity = c.capacity;
        freqList.running = c.running;
        send(paramListParser_ListFreqCmd, {"1e6,2e6,3e6,4e6"});
        EXPECT_EQ(freqList.adds(), c.adds);
        EXPECT_EQ(freqList.ops.back(), LIST_EDIT_ABORT);
        EXPECT_EQ(errors(), std::vector<int32_t>{c.error});
    }
}

TEST_F(ListParser, NotInstalledOperationConsumesEveryPieceAndReportsUndefinedHeader)
{
    kx_uninstall(Device_setListFrequency);
    send(paramListParser_ListFreqCmd, {"1e6,", "2e6"});
    EXPECT_TRUE(freqList.ops.empty());
    // One -113 for two pieces: the second piece is consumed without a second report.
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
    EXPECT_EQ(link.listContinuation, nullptr);
}

TEST_F(ListParser, DwellItemsAreClampedToTheLimits)
{
    // 0.00001 lies below dwellMin and becomes 0.001, 100 lies above dwellMax and becomes 10.
    // Clamping reports no error.
    send(paramListParser_ListDwelCmd, {"0.00001,0.5,100"});
    ASSERT_EQ(dwellList.points.size(), 3u);
    EXPECT_DOUBLE_EQ(dwellList.points[0], 0.001);
    EXPECT_DOUBLE_EQ(dwellList.points[1], 0.5);
    EXPECT_DOUBLE_EQ(dwellList.points[2], 10.0);
    EXPECT_TRUE(errors().empty());
}

TEST_F(ListParser, QuerySpansPiecesWithoutLossOrRepeat)
{
    send(paramListParser_ListFreqCmd, {freqItems(0, 300)});
    ASSERT_EQ(freqList.points.size(), 300u);
    int pieces = 0;
    // An item takes 28 characters and a comma, so 300 items make 8699 characters. A room of 1024
    // cannot hold that in one call, and 3 pieces is a loose lower bound.
    std::string answer = query(paramListParser_ListFreqQuery, "", 1024, &pieces);
    EXPECT_GE(pieces, 3);
    // Items as the frequency formatter writes them: integer and 20 fraction digits.
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        if (i > 0)
            expected += ',';
        expected += std::to_string(1000000 + i * 1000) + ".00000000000000000000";
    }
    // Comparing the whole text catches a comma or digit lost or repeated where two pieces meet.
    EXPECT_EQ(answer, expected);
    EXPECT_TRUE(errors().empty());
}

TEST_F(ListParser, QueryWithParameterReportsParameterNotAllowed)
{
    // The list holds a point, so the empty answer below comes from the parameter and not from an
    // empty list.
    send(paramListParser_ListFreqCmd, {"1e6"});
    EXPECT_EQ(query(paramListParser_ListFreqQuery, "5", 1024), "");
    EXPECT_EQ(errors(), std::vector<int32_t>{-108});
    EXPECT_EQ(link.listContinuation, nullptr);
}

TEST_F(ListParser, DwellQueryLimits)
{
    EXPECT_EQ(query(paramListParser_ListDwelQuery, "MIN", 1024), "1.000000E-03");
    EXPECT_EQ(query(paramListParser_ListDwelQuery, "maximum", 1024), "1.000000E+01");
    EXPECT_TRUE(errors().empty());
    // A number is no limit keyword, so the answer is empty and -113 is queued. The check before it
    // has already shown that MIN and maximum left no error.
    EXPECT_EQ(query(paramListParser_ListDwelQuery, "5", 1024), "");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
    EXPECT_EQ(link.listContinuation, nullptr);
}

TEST_F(ListParser, GenericListFollowsTheConfiguredFunctionAndKind)
{
    // The unary plus turns the lambda into a function pointer, which reinterpret_cast needs. The
    // cast drops the signature, so the kind passed beside it has to match the value type of the
    // function.
    paramListParser_configure(&link,
                              reinterpret_cast<paramListParser_function>(
                                  +[](Device*, int op, const double* v) { return genericList.edit(op, v); }),
                              PARAMLIST_KIND_DOUBLE);
    send(paramListParser_command, {"1.5,", "2.5"});
    EXPECT_EQ(genericList.points, (std::vector<double>{1.5, 2.5}));
    EXPECT_TRUE(errors().empty());

    // Setting and query share the one configured function, so the link is configured anew before
    // the direction changes.
    paramListParser_configure(&link,
                              reinterpret_cast<paramListParser_function>(
                                  +[](Device*, uint32_t i) { return genericList.get(i); }),
                              PARAMLIST_KIND_DOUBLE);
    EXPECT_EQ(query(paramListParser_query, "", 1024), "1.500000,2.500000");

    static const char* const names[] = {"alpha", "beta"};
    paramListParser_configure(&link,
                              reinterpret_cast<paramListParser_function>(
                                  +[](Device*, uint32_t i) -> const char* { return i < 2 ? names[i] : nullptr; }),
                              PARAMLIST_KIND_TEXT);
    // The getter returns null at index 2, which ends the list after two quoted names.
    EXPECT_EQ(query(paramListParser_query, "", 1024), "\"alpha\",\"beta\"");
    EXPECT_TRUE(errors().empty());

    // A text list cannot be set.
    genericList = {};
    // The link is still configured for text from the query above. The model was emptied first, so
    // empty ops show that no edit got through.
    send(paramListParser_command, {"1"});
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
    EXPECT_TRUE(genericList.ops.empty());
    EXPECT_EQ(link.listContinuation, nullptr);
}

TEST_F(ListParser, TestSetDefinitionWithoutOperationReportsUndefinedHeader)
{
    // The fixture installs no Automeasure_setTestSetDefinition, hence the undefined header error.
    send(paramListParser_AteTestSetCmd, {"o5,f,p,x"});
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
    EXPECT_EQ(link.listContinuation, nullptr);
}

std::vector<ParamListTestSetEntry> lastDefinition;

TEST_F(ListParser, TestSetDefinitionLettersAndBound)
{
    Automeasure_setTestSetDefinition = [](Device*, const void* p) {
        lastDefinition.clear();
        // Entries are copied up to and including the one of kind 8, which ends the array; without
        // that entry the loop would not stop. Copying keeps the checks independent of how long the
        // passed array lives.
        for (auto* e = static_cast<const ParamListTestSetEntry*>(p);; ++e) {
            lastDefinition.push_back(*e);
            if (e->kind == 8)
                break;
        }
        return 0;
    };
    send(paramListParser_AteTestSetCmd, {"O2.5,F,p,j,i,d,r,m,zz"});
    // Letters count in either case. The first eight items take kinds 0 to 7 in order, and an item
    // without a number carries -1.0 as its value; the ninth entry is the closing kind 8.
    ASSERT_EQ(lastDefinition.size(), 9u);
    EXPECT_EQ(lastDefinition[0].kind, 0);
    EXPECT_DOUBLE_EQ(lastDefinition[0].value, 2.5);
    for (int k = 1; k < 8; ++k) {
        EXPECT_EQ(lastDefinition[k].kind, k);
        EXPECT_DOUBLE_EQ(lastDefinition[k].value, -1.0);
    }
    EXPECT_EQ(lastDefinition[8].kind, 8);
    EXPECT_TRUE(errors().empty());

    // 64 test items never overflow the definition.
    std::string many;
    for (int i = 0; i < 64; ++i)
        many += i ? ",f" : "f";
    // Cleared so that an empty vector afterwards proves the definition was never handed over, not
    // even in part.
    lastDefinition.clear();
    send(paramListParser_AteTestSetCmd, {many});
    EXPECT_TRUE(lastDefinition.empty());
    EXPECT_EQ(errors(), std::vector<int32_t>{-223});
    kx_uninstall(Automeasure_setTestSetDefinition);
}

TEST_F(ListParser, DeviceClearAbortsAPendingListEdit)
{
    char text[] = "1e6,2e6";
    char answer[16];
    // The last argument 1 announces another piece, so the edit stays open and the handler is left
    // pending for the abort to find.
    paramListParser_ListFreqCmd(&link, text, answer, 0, 1);
    ASSERT_EQ(link.listContinuation, paramListParser_ListFreqCmd);
    paramListParser_abort(&link);
    EXPECT_EQ(freqList.ops.back(), LIST_EDIT_ABORT);
    EXPECT_TRUE(freqList.points.empty());
    EXPECT_EQ(link.listContinuation, nullptr);
    EXPECT_TRUE(errors().empty());
}

TEST_F(ListParser, EmptySettingsReportIsOneEmptyLine)
{
    std::vector<char> answer(64 + SCPI_LINK_ANS_SPARE);
    char text[1] = {'\0'};
    paramListParser_configure(&link, nullptr, 0);
    int n = paramListParser_systSettQuery(&link, text, answer.data(), 64, 0);
    // The length is 1 although the text is empty: the one byte counted is the NUL at answer[0].
    ASSERT_EQ(n, 1);
    EXPECT_EQ(answer[0], '\0');
    EXPECT_EQ(link.listContinuation, nullptr);
    EXPECT_TRUE(errors().empty());
}

// The frequency list as the SOURce tree reaches it: the setting and the query
// of one header, served by the real executor from a simulated host link.
void listFrequencyLeaf(scpi_leafCall& c)
{
    // State 2 is the setting and state 1 the query. The setting passes scpi_analyse_cbufFull as
    // its flag for further pieces, which keeps the list open across a cut message.
    if (c.state == 2) {
        *c.status = 0;
        paramListParser_ListFreqCmd(c.link, c.params, c.answer, c.room, scpi_analyse_cbufFull);
    } else if (c.state == 1) {
        *c.status = 0;
        int n = paramListParser_ListFreqQuery(c.link, c.params, c.answer, c.room, 0);
        // The length is written only for a non-empty piece and otherwise stays as the caller set
        // it.
        if (n > 0)
            *c.answerLength = n;
    }
}

const scpi_row kListRows[] = {
    {"LIST:FREQuency", scpi_leaf_custom(listFrequencyLeaf)},
};

class ListThroughExecutor : public ListParser {
protected:
    scpi_tree tree{kListRows};
    scpi_link* hostLink = nullptr;

    void SetUp() override
    {
        // The base part runs first because it makes context the current parser and resets the
        // models that the streaming test uses.
        ListParser::SetUp();
        scpi_link_initAll(&link_list);
        scpi_parser_init(&context);
        scpi_parser_setTree(&tree, nullptr);
        hostLink = new scpi_link{};
        scpi_link_init(&link_list, hostLink, 1024, 1024, "test host");
    }
    void TearDown() override
    {
        // The tree is detached and the executor drops the link before the link is destroyed and
        // freed, so neither keeps a dangling pointer. The base part runs last and restores the
        // previous parser.
        scpi_parser_setTree(nullptr, nullptr);
        scpi_execute_forgetLink(hostLink);
        scpi_link_destroy(hostLink);
        delete hostLink;
        link_list = nullptr;
        ListParser::TearDown();
    }
};

TEST_F(ListThroughExecutor, ThreeHundredPointsStreamInAndOut)
{
    std::string message = "LIST:FREQ " + freqItems(0, 300) + "\n";
    // 10 characters of header, 2100 digits, 299 commas and the newline make 2410, long enough that
    // the list cannot arrive in one piece.
    ASSERT_GT(message.size(), 2048u);
    kxtest::SimTransport t(hostLink, [](scpi_link* l) { scpi_execute_link(l); });
    ASSERT_TRUE(t.send(message, 700));
    EXPECT_EQ(t.receive(), "");
    ASSERT_EQ(freqList.points.size(), 300u);
    // Exactly 300 adds show that no item was dropped or added twice where the message was cut.
    EXPECT_EQ(freqList.adds(), 300);
    EXPECT_EQ(freqList.ops.front(), LIST_EDIT_BEGIN);
    EXPECT_EQ(freqList.ops.back(), LIST_EDIT_END);
    EXPECT_TRUE(errors().empty());

    ASSERT_TRUE(t.send("LIST:FREQ?\n"));
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        expected += i ? "," : "";
        expected += std::to_string(1000000 + i * 1000);
        expected += ".00000000000000000000";
    }
    EXPECT_EQ(t.receive(), expected + "\n");
    EXPECT_GE(t.pieces().size(), 3u);
    EXPECT_EQ(hostLink->listContinuation, nullptr);
    EXPECT_TRUE(errors().empty());
}

}  // namespace
