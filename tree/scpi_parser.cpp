// One parser call, the alias re-entry, the program-message hooks and the
// completion callbacks of the tree's file transfers.
#include "tree/scpi_parser.h"

#include <cstdio>
#include <cstring>

#include "core/kxdebug.h"
#include "device/device_calibration.h"
#include "device/device_fptrs.h"
#include "device/device_global.h"
#include "platform/kx_path.h"
#include "scpi/kx_event_handling.h"
#include "scpi/scpi_analyse.h"
#include "scpi/scpi_errorqueue.h"
#include "scpi/scpi_exec_blockdata.h"
#include "scpi/state_reporter.h"
#include "tree/scpi_tree.h"

// Takes one message unit from raw text to an answer length: the second dialect is asked first,
// then the first root table, then the second, and the status that results goes to the error queue
// in `parser`. scpi_parser_init must run first, because until `parser` is set device() yields null
// and push() drops the code. The two scope classes let a leaf re-enter through scpi_alias without
// losing the outer unit's flag and collector. Completion callbacks with a result to report use the
// same queue, since they return a fixed 0.
scpi_dialectHooks scpi_secondDialect{};
scpi_fpgaLogHook zervoFpgaLog_callback = nullptr;
scpi_fpgaLogHook fsFpgaLog_callback = nullptr;

// checkPart compares by position, so the order of the words is itself the rule. They stand here
// without brackets or <n>, the way a node stores its keyword: [SOURce<n>] is compared as SOURce.
const char* const scpi_parser_firstRoots[24] = {
    "*CLS", "*ESE", "*ESR", "*IDN", "*OPC", "*OPT", "*RCL", "*RST", "*SAV", "*SDS", "*SRE", "*STB",
    "*TRG", "*TST", "*WAI", "CALCulate", "CONFigure", "MEASure", "DIAGnostic", "DISPlay", "MEMory",
    "OUTPut", "SENSe", "SOURce",
};
const char* const scpi_parser_secondRoots[28] = {
    "STATus", "SYSTem", "UNIT", "ABORt", "INIT", "TEST", "TRIGger", "THIS",
    "alcadc/", "alcadc=", "alccorr=", "alcdac=", "alcdac16=", "alcdac/", "flutrd/", "flutwr/",
    "fmpmset/", "fp=", "mrf/", "mt/", "ta=", "tae=", "tae/", "taeauto=", "tax=", "tcg/", "tcs/", "EXIT",
};

namespace {

// Not owned: scpi_parser_setTree stores the pointers as given, so both trees must outlive the
// parser calls.
const scpi_tree* firstTree = nullptr;
const scpi_tree* secondTree = nullptr;

constexpr int32_t BRANCH_OPTIONAL = 3;
constexpr int32_t BRANCH_MANDATORY = 7;
constexpr int ERROR_TEXT_SIZE = 128;

Device* device()
{
    return parser != nullptr ? parser->device : nullptr;
}

int push(int code)
{
    if (code != 0 && parser != nullptr)
        scpi_pushErrorQueue(code, &parser->errorQueue);
    return code;
}

int forward(scpi_fpgaLogHook hook, const char* format, va_list args)
{
    if (hook == nullptr)
        return 0;
    return hook(format, args) >= 0 ? 0 : -1;
}

// The ignore-errors flag of the unit being parsed, for leaves that parse a
// nested unit on the caller's terms (the alias); a nested call restores it.
uint8_t currentIgnoreErrors = 0;

class IgnoreErrorsScope {
public:
    explicit IgnoreErrorsScope(uint8_t flag) : saved_(currentIgnoreErrors) { currentIgnoreErrors = flag; }
    ~IgnoreErrorsScope() { currentIgnoreErrors = saved_; }
    IgnoreErrorsScope(const IgnoreErrorsScope&) = delete;
    IgnoreErrorsScope& operator=(const IgnoreErrorsScope&) = delete;

private:
    uint8_t saved_;
};

// Parser calls under way: more than one while a leaf parses a nested unit.
int parserDepth = 0;

// Restores the settings-change collector of an enclosing unit when a nested call
// ends. A unit of its own has no enclosing one, and the next unit clears the
// collector before anything reads it: nothing to keep there.
class CollectorScope {
public:
    // The depth is tested before it is raised: the outermost call sees 0 and saves nothing, a call
    // made from inside a leaf sees at least 1 and keeps a copy.
    CollectorScope() : nested_(parserDepth++ > 0)
    {
        if (nested_)
            state_reporter_collectorSave(&saved_);
    }
    ~CollectorScope()
    {
        --parserDepth;
        if (nested_)
            state_reporter_collectorRestore(&saved_);
    }
    CollectorScope(const CollectorScope&) = delete;
    CollectorScope& operator=(const CollectorScope&) = delete;

private:
    bool nested_;
    state_reporter_collectorState saved_;
};

}  // namespace

namespace {

// Remembers the table position of the last accepted root. An equal position passes, so KEYWord and
// KEYWord<n> may stand side by side. A misplaced root does not move the mark: positions 0, 5, 3, 4
// give two complaints, one for 3 and one for 4.
template <std::size_t N>
void checkPart(const scpi_tree* tree, const char* const (&order)[N], const char* part,
               std::vector<std::string>& problems)
{
    if (tree == nullptr)
        return;
    std::size_t last = 0;
    bool first = true;
    for (const scpi_treeNode& n : tree->roots()) {
        std::size_t at = N;
        for (std::size_t i = 0; i < N; ++i)
            if (n.keyword == order[i])
                at = i;
        if (at == N)
            problems.push_back(std::string(part) + ": root " + n.keyword + " does not belong here");
        else if (!first && at < last)
            problems.push_back(std::string(part) + ": root " + n.keyword + " out of order");
        else {
            last = at;
            first = false;
        }
    }
}

}  // namespace

std::vector<std::string> scpi_parser_checkRootOrder()
{
    std::vector<std::string> problems;
    checkPart(firstTree, scpi_parser_firstRoots, "first part", problems);
    checkPart(secondTree, scpi_parser_secondRoots, "second part", problems);
    return problems;
}

void scpi_parser_setTree(const scpi_tree* firstPart, const scpi_tree* secondPart)
{
    firstTree = firstPart;
    secondTree = secondPart;
}

int zervoFpgaLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = forward(zervoFpgaLog_callback, format, args);
    va_end(args);
    return r;
}

int fsFpgaLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = forward(fsFpgaLog_callback, format, args);
    va_end(args);
    return r;
}

int scpi_parser(scpi_link* link, char* unit, char* answer, int room, uint8_t partial, uint8_t ignoreErrors)
{
    // The operation is not called here: its presence alone selects the starting value 7 instead of
    // 3.
    int32_t sourceBranch = kx_isInstalled(Device_isAnalyzer) ? BRANCH_MANDATORY : BRANCH_OPTIONAL;
    listMode_reachedEnd = 0;

    // A list handler left pending on the link takes every unit, whatever it says.
    if (link->listContinuation != nullptr)
        return link->listContinuation(link, unit, answer, room, partial);

    CollectorScope collector;
    IgnoreErrorsScope ignoring(ignoreErrors);
    scpi_analyse_setCbufFull(partial);
    if (answer != nullptr)
        answer[0] = '\0';

    // The path check may move this cursor, while unit keeps pointing at the start, which the
    // dialect, the query test and the messages below still need. An absolute or empty unit drops
    // the stored path.
    char* cursor = unit;
    if (scpi_checkForAbsolutePath(&cursor) != 0 || scpi_isEmptyCommand(unit))
        link->storedPath[0] = '\0';

    Device_unregisteredFunctionCalls = 0;
    link->storedPathCursor = link->storedPath;
    state_reporter_collectorClear();
    // Must follow the path reset above: the collector gets the stored path together with the
    // cursor, since a relative unit is incomplete without it.
    state_reporter_collectorBeginUnit(link->storedPath, cursor);
    // Formatting costs even when nothing listens: only with a trace hook.
    if (zervoFpgaLog_callback != nullptr)
        zervoFpgaLog("    -- scpi_parser(): %s\n", unit);
    if (fsFpgaLog_callback != nullptr)
        fsFpgaLog("            // scpi_parser(): %s\n", unit);

    scpi_treeUnit u{};
    u.link = link;
    u.device = device();
    u.unit = unit;
    u.cursor = cursor;
    u.answer = answer;
    u.room = room;
    u.rootBranch = &sourceBranch;

    // A unit the dialect takes returns from inside this block, so the error push, the link
    // activity and the change record further down do not run for it. In list mode the dialect is
    // not asked.
    if (!scpiListMode && scpi_secondDialect.parse != nullptr) {
        int32_t length = 0;
        if (scpi_secondDialect.parse(link, unit, answer, room, partial, &length) == 0)
            return length;
        // Declined: parse the same unit as SCPI, from its start.
        if (answer != nullptr)
            answer[0] = '\0';
    }
    // -113 is the SCPI code for an undefined header. It stays unless a leaf or a selector
    // overwrites it, which is how an unknown command becomes an error without a test of its own.
    u.status = -113;
    u.state = 3;
    u.answerLength = 0;

    bool taken = firstTree != nullptr && scpi_tree_run(*firstTree, u);
    bool activity = true;
    // A root branch that was used keeps the unit away from the second part. The first walk may
    // have moved the cursor and the state, so both are put back before the second walk.
    if (!taken && !scpi_checkIfOptionalBranchWasUsed(&sourceBranch)) {
        u.cursor = cursor;
        u.state = 3;
        taken = secondTree != nullptr && scpi_tree_run(*secondTree, u);
        if (!taken) {
            // An empty unit is neither an error nor link activity. Other text that no root took
            // keeps -113 and sets listMode_reachedEnd.
            if (scpi_isEmptyCommand(unit)) {
                u.status = 0;
                activity = false;
            } else {
                listMode_reachedEnd = 1;
            }
        }
    }

    int32_t status = u.status;
    int32_t length = u.answerLength;
    // With echo or fallback on, an unanswered query yields length 1 and an empty string. A block
    // transfer is excluded because its leaf sets no answer length although data is on its way.
    if (length == 0 && scpi_isQuery(unit) && (scpi_link_isQueryEchoEnabled(link) != 0 || fallbackEnabled != 0)
        && !scpi_exec_sendingBlockData(link) && answer != nullptr) {
        answer[0] = '\0';
        length = 1;   // an empty answer line
    }
    // Asked while status is still 0, so that a late device error does not hide the parser's own
    // code.
    if (status == 0 && kx_isInstalled(Device_lastDeviceError))
        status = Device_lastDeviceError(device());
    if (scpiListMode)
        status = 0;
    if (ignoreErrors != 0) {
        if (status != 0)
            printd("scpi_parser(): ignoring errors\n");
    } else {
        if (status != 0) {
            char text[ERROR_TEXT_SIZE];
            int32_t textLength = 0;
            text[0] = '\0';
            scpi_errorCode2Str(text, status, ERROR_TEXT_SIZE, &textLength);
            printd("scpi_parser(): error %d (%s) on command <%s>\n", status, text, unit);
        }
        push(status);
    }
    if (!scpiListMode && Device_unregisteredFunctionCalls > 0) {
        printd("scpi_parser(): %d unregistered device function calls on command <%s>\n",
               Device_unregisteredFunctionCalls, unit);
        Device_unregisteredFunctionCalls = 0;
    }
    if (activity)
        kx_event_indicateLinkActivity(link);
    if (u.state == 2 && status == 0)
        state_reporter_write();
    return length;
}

uint8_t scpi_parser_ignoringErrors()
{
    return currentIgnoreErrors;
}

int scpi_alias(scpi_link* link, char* unit, char* answer, int room, uint8_t partial, uint8_t ignoreErrors)
{
    printd("scpi_alias(): recurse into scpi_parser(), command/query <%s>\n", unit);
    // The nested call rewinds storedPathCursor and may overwrite the path, so both are kept. The
    // cursor is saved as an offset: if it stood 5 characters into the path, it becomes storedPath
    // + 5 again.
    char saved[SCPI_LINK_STORED_PATH];
    std::memcpy(saved, link->storedPath, sizeof saved);
    const std::ptrdiff_t cursor = link->storedPathCursor - link->storedPath;
    link->storedPath[0] = '\0';
    int n = scpi_parser(link, unit, answer, room, partial, ignoreErrors);
    std::memcpy(link->storedPath, saved, sizeof saved);
    link->storedPathCursor = link->storedPath + cursor;
    return n;
}

void scpi_parser_init(scpi_parser_context* context)
{
    // Set first because device() and push() read it. The dialect's init comes last, when the
    // record and its queue are ready.
    parser = context;
    scpi_initErrorQueue(&context->errorQueue);
    if (scpi_secondDialect.init != nullptr)
        scpi_secondDialect.init(context->device);
}

void scpi_parser_prepare()
{
    if (kx_isInstalled(Device_prepare))
        push(Device_prepare(device()));
}

void scpi_parser_execute()
{
    if (kx_isInstalled(Device_execute))
        push(Device_execute(device()));
}

int scpi_parser_error(int code)
{
    return push(code);
}

int DiagCalRead_Callback(void*, const char*)
{
    return 0;
}

int DiagCalIlsvRead_Callback(void*, const char*)
{
    return 0;
}

// A failed load does not change the return value; the transfer ends normally and the error shows
// up in the queue.
int DiagCalWrit_Callback(void*, const char*)
{
    push(Device_loadCalibrationData(device()));
    return 0;
}

int DiagCalWrit_Check(void*, const char*, const char* received)
{
    return deviceCalibration_check(received);
}

int DiagCalIlsvWrit_Callback(void*, const char* path)
{
    push(Device_loadIlsVorCalibrationData(device(), path));
    printd("ILS/VOR calibration table upload completed\n");
    return 0;
}

int DiagLomTcs_Callback(void*, const char*)
{
    printd("DIAG:LOM:TCS callback\n");
    printd("Sending calibration data to Z8\n");
    int r = Device_storeCalibrationData(device());
    printd("Got error %d (sending calibration data to Z8 done)\n", r);
    push(r);
    return 0;
}

int DiagLutWrit_Callback(void*, const char*)
{
    if (kx_isInstalled(Device_loadSynthesizerLut))
        push(Device_loadSynthesizerLut(device(), 0));
    return 0;
}

int MemFileListRead_Callback(void*, const char*)
{
    printd("MemFileListRead_Callback()!\n");
    if (kx_isInstalled(Device_deleteList))
        Device_deleteList(device(), nullptr);
    return 0;
}

int MemFileListWrite_Callback(void*, const char* path)
{
    printd("MemFileListWrite_Callback()!\n");
    // A path not recognised as the RAM list is verified instead of loaded. If the chosen operation
    // is not installed the result is -113, and Device_deleteList is called whatever the result
    // was.
    const bool ramList = kx_isInstalled(Device_isRamList) && Device_isRamList(device(), path);
    auto op = ramList ? Device_loadList : Device_verifyList;
    int r = kx_isInstalled(op) ? op(device(), path) : -113;
    if (r != 0)
        printd("MemFileListWrite_Callback(): err=%d\n", r);
    push(r);
    if (kx_isInstalled(Device_deleteList))
        Device_deleteList(device(), nullptr);
    return 0;
}

int MemFileListWrite_Check(void*, const char* path, const char* received)
{
    // The RAM list goes to the load, which keeps the list in use when the file is refused.
    if (kx_isInstalled(Device_isRamList) && Device_isRamList(device(), path))
        return 0;
    return kx_isInstalled(Device_verifyList) ? Device_verifyList(device(), received) : 0;
}

// The literal has to stay equal to KX_XML_CONFIG_FILE, where writeXMLFile saves the report. The
// result of remove is ignored, so an absent file is no error.
int eraseXMLCallback(void*, const char*)
{
    std::remove(kx_path("/media/ram/HW_options_configuration.xml").c_str());
    return 0;
}
