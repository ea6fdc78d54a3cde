/*
 * Serves the MEMory commands: a table ties header patterns to handlers that move list files,
 * flatness files and RAM blocks over the link, or hand a name to a device slot. The handlers test
 * c.state first, SCPI_MATCH_END for the command form and SCPI_MATCH_QUERY for the query form, and
 * leave c.status untouched for a form they do not serve. A file transfer parses its parameters,
 * asks the module for a path and only then starts a block transfer on c.link. Steps pass their
 * result on in c.status, where 0 means carry on.
 */
#include "tree/scpi_tree_memory.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxstuff.h"
#include "device/device_fptrs.h"
#include "scpi/scpi_exec_blockdata.h"
#include "scpi/scpi_isparam.h"
#include "scpi/scpi_stringconv.h"
#include "tree/scpi_parser.h"
#include "tree/scpi_parser_context.h"
#include "tree/scpi_tree_leaf_helpers.h"

namespace {

// Room of a file path the modules hand back; the block layer takes up to 131
// characters.
constexpr std::size_t kPathRoom = 256;

// The RAM test table: row r, column k holds k + r/10, little-endian floats.
constexpr std::array<float, 55> kRamTest = [] {
    std::array<float, 55> t{};
    // Rows follow each other without gaps, eleven floats each: r = 2, k = 3 lands at index 2 * 11
    // + 3 - 1 = 24 and holds 3.2.
    for (int r = 0; r < 5; r++)
        for (int k = 1; k <= 11; k++)
            t[static_cast<std::size_t>(r * 11 + k - 1)] = static_cast<float>(k) + static_cast<float>(r) / 10.0f;
    return t;
}();
// 5 rows of 11 floats of 4 bytes make 220 bytes, which is also the block length ramTest announces,
// so a change of the table's shape has to be made here too.
static_assert(sizeof kRamTest == 220);

// Gives an empty block a non-null address to point at; the length passed with it is 0.
const char kNoBytes[1] = {0};

// The header parameter of a reception must be a complete "#nLLL" header: any
// other text would start a transfer of garbage length into the file.
bool blockHeader(scpi_leafCall& c, const char* header)
{
    // The recognised length must equal the whole text, so trailing characters after the header are
    // refused as well: "#3220" passes only if all 5 characters count as header. A null header
    // fails before strlen can touch it.
    const bool ok = header != nullptr &&
                    kxscpi_isArbitraryBlock(header, static_cast<int>(std::strlen(header))) ==
                        static_cast<int>(std::strlen(header));
    if (!ok)
        *c.status = SCPI_ERR_ILLEGAL_PARAM;
    return ok;
}

// The parameter count of the unit (0, 1 or 2; 3 for more), without splitting it.
int countParameters(const char* params)
{
    // Tries to split the text as 0, 1, then 2 parameters and returns the first count that parses.
    // Each try works on a fresh copy, so c.params stays intact for the real split that the
    // handlers do afterwards.
    for (int n = 0; n <= 2; n++) {
        char copy[SCPI_NODE_TEXT_SIZE];
        std::snprintf(copy, sizeof copy, "%s", params != nullptr ? params : "");
        std::array<char*, 2> out{};
        if (scpi_getParameterArray(copy, n, out.data()) == 0)
            return n;
    }
    return 3;
}

// One name parameter; false with the status set.
bool oneName(scpi_leafCall& c, char** name)
{
    // Two stages: cut the single parameter out of c.params, then convert that text to a plain
    // name. The conversion runs only if the split succeeded, so text is never converted while
    // still null, and the first error is the one reported.
    char* text = nullptr;
    *c.status = _scpi_getParameters(c.params, 1, &text);
    if (*c.status == 0)
        *c.status = scpi_str2chararray(text, name);
    return *c.status == 0;
}

bool answerName(scpi_leafCall& c, const char* name)
{
    // A name getter reached through scpi_callDirect yields null when its slot is not installed,
    // because the sentinel gives 0. That case becomes an undefined header error here instead of a
    // null string reaching the converter.
    if (name == nullptr) {
        *c.status = SCPI_ERR_UNDEFINED_HEADER;
        return false;
    }
    *c.status = scpi_chararray2str(name, c.answer, c.room, c.answerLength);
    return *c.status == 0;
}

// ---- lists --------------------------------------------------------------------------------

void listName(scpi_leafCall& c)
{
    // The command form selects a list by name. It is called without an installed test, so with the
    // sentinel in place the command ends with status 0 and changes nothing.
    if (c.state == SCPI_MATCH_END) {
        char* name = nullptr;
        if (oneName(c, &name))
            *c.status = scpi_callDirect(Device_setCurrentListName, name);
        return;
    }
    if (c.state != SCPI_MATCH_QUERY)
        return;
    // The bare query answers the current list; a query with one parameter takes a keyword that
    // picks a neighbouring or outermost list.
    if (countParameters(c.params) == 0) {
        answerName(c, scpi_callDirect(Device_getCurrentListName));
        return;
    }
    char* text = nullptr;
    *c.status = _scpi_getParameters(c.params, 1, &text);
    if (*c.status != 0)
        return;
    // Only the slot is chosen here and the call happens once at the end, so a keyword that matches
    // none of the four leaves step null and is refused before any operation runs.
    const char* (*step)() = nullptr;
    if (scpi_isParam("NEXT", text) != 0)
        step = Device_getNextListName;
    else if (scpi_isParam("PREVious", text) != 0)
        step = Device_getPrevListName;
    else if (scpi_isParam("FIRSt", text) != 0)
        step = Device_getFirstListName;
    else if (scpi_isParam("LAST", text) != 0)
        step = Device_getLastListName;
    if (step == nullptr) {
        *c.status = SCPI_ERR_ILLEGAL_PARAM;
        return;
    }
    answerName(c, scpi_callDirect(step));
}

// The module turns a name into the path of its file and refuses anything that
// is not a plain file name: the tree never builds a path itself.
bool listPath(scpi_leafCall& c, const char* name, char* path)
{
    if (!kx_isInstalled(Device_getListAbsolutePath)) {
        *c.status = SCPI_ERR_UNDEFINED_HEADER;
        return false;
    }
    *c.status = Device_getListAbsolutePath(c.device, name, path);
    // The buffer must have kPathRoom characters, since its last one is overwritten in every case,
    // also after a failed call. This keeps the path terminated whatever the module wrote.
    path[kPathRoom - 1] = '\0';
    return *c.status == 0;
}

// The query of DATA and READ: no parameter or one name; the list in use is
// stored first when no name is given.
void sendList(scpi_leafCall& c, bool decimalHeader)
{
    if (c.state != SCPI_MATCH_QUERY || !kx_isInstalled(Device_getListAbsolutePath))
        return;
    char* name = nullptr;
    // The name is optional: with no parameter oneName is skipped and name stays null. With one, a
    // failed conversion ends the query and leaves its error in c.status.
    if (countParameters(c.params) != 0 && !oneName(c, &name))
        return;
    *c.status = countParameters(c.params) > 1 ? SCPI_ERR_PARAM_NOT_ALLOWED : 0;
    if (*c.status != 0)
        return;
    // An empty name counts as no name, and both reach the module as null.
    const bool inUse = name == nullptr || name[0] == '\0';
    char path[kPathRoom] = {};
    if (!listPath(c, inUse ? nullptr : name, path))
        return;
    // The transfer reads the file, so the list in use has to be written to it before the send
    // starts. A store that fails ends the query with its error rather than sending the file's
    // previous content. A list given by name is sent as its file stands.
    if (inUse && kx_isInstalled(Device_storeList)) {
        *c.status = Device_storeList(c.device, nullptr);
        if (*c.status != 0)
            return;
    }
    *c.status = scpi_exec_startBdSend_file(c.link, path, MemFileListRead_Callback, parser);
    // The header style is changed only once a send has started successfully. This is the sole
    // difference between the DATA and READ queries.
    if (*c.status == 0 && decimalHeader)
        *c.status = scpi_exec_bdSend_asciiHeader(c.link);
}

void listData(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_QUERY) {
        sendList(c, true);
        return;
    }
    if (c.state != SCPI_MATCH_END || !kx_isInstalled(Device_getListAbsolutePath))
        return;
    char* first = nullptr;
    char* second = nullptr;
    char* name = nullptr;
    char* header = nullptr;
    // Two parameters mean name and block header, anything else is parsed as the header alone. In
    // the short form name stays null, the value sendList also passes for the list in use. A wrong
    // count, such as three, fails in the one-parameter split.
    if (countParameters(c.params) == 2) {
        *c.status = _scpi_getParameters(c.params, 2, &first, &second);
        if (*c.status == 0)
            *c.status = scpi_str2chararray(first, &name);
        header = second;
    } else {
        *c.status = _scpi_getParameters(c.params, 1, &header);
    }
    if (*c.status != 0 || !blockHeader(c, header))
        return;
    // The header was checked before this point, so a malformed one is refused without asking for a
    // path or opening a transfer.
    char path[kPathRoom] = {};
    if (listPath(c, name, path))
        *c.status = scpi_exec_startBdReceive_checkedFile(c.link, path, MemFileListWrite_Check,
                                                           MemFileListWrite_Callback, parser, header);
}

void listRead(scpi_leafCall& c) { sendList(c, false); }

void listWrite(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END || !kx_isInstalled(Device_getListAbsolutePath))
        return;
    char* name = nullptr;
    // Unlike DATA, the parameter here can only be a name. The receive call gets a null header, as
    // none is present among the parameters.
    if (countParameters(c.params) != 0 && !oneName(c, &name))
        return;
    char path[kPathRoom] = {};
    if (listPath(c, name, path))
        *c.status = scpi_exec_startBdReceive_checkedFile(c.link, path, MemFileListWrite_Check,
                                                           MemFileListWrite_Callback, parser, nullptr);
}

void listLoad(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_QUERY) {
        if (!kx_isInstalled(Device_getLoadedListName))
            return;
        *c.status = scpi_tree_noParameter(c);
        if (*c.status == 0)
            answerName(c, Device_getLoadedListName(c.device));
        return;
    }
    // Loading needs an explicit name, without the fallback to the list in use that the transfers
    // have.
    char* name = nullptr;
    if (c.state == SCPI_MATCH_END && kx_isInstalled(Device_loadList) && oneName(c, &name))
        *c.status = Device_loadList(c.device, name);
}

// A query of one name answering the operation's count.
template <auto* Slot>
void peek(scpi_leafCall& c)
{
    // Slot is the address of the slot variable, not the function in it, so each call reads what is
    // installed at that moment.
    char* name = nullptr;
    if (c.state != SCPI_MATCH_QUERY || !kx_isInstalled(*Slot) || !oneName(c, &name))
        return;
    uint32_t count = 0;
    *c.status = (*Slot)(c.device, name, &count);
    if (*c.status == 0)
        *c.status = scpi_tree_answerf(c, "%u", count);
}

// A command of one name handed to the operation.
template <auto* Slot>
void named(scpi_leafCall& c)
{
    char* name = nullptr;
    if (c.state == SCPI_MATCH_END && kx_isInstalled(*Slot) && oneName(c, &name))
        *c.status = (*Slot)(c.device, name);
}

// ALL, or one name. direct: called without the installed test.
template <auto* Slot, bool Direct>
void deleteNamed(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END || (!Direct && !kx_isInstalled(*Slot)))
        return;
    char* text = nullptr;
    *c.status = _scpi_getParameters(c.params, 1, &text);
    if (*c.status != 0)
        return;
    // The star is what the operation receives for ALL; a given name replaces it below. The keyword
    // is tested on the raw text, before conversion, so that an unquoted ALL is recognised.
    const char* name = "*";
    if (scpi_isParam("ALL", text) == 0) {
        char* quoted = nullptr;
        *c.status = scpi_str2chararray(text, &quoted);
        if (*c.status != 0)
            return;
        name = quoted;
    }
    *c.status = scpi_callDirect(*Slot, c.device, name);
}

// ---- flatness ---------------------------------------------------------------------------

bool flatnessPath(scpi_leafCall& c, const char* name, char* path)
{
    *c.status = Device_getFlatnessAbsolutePath(c.device, name, path);
    // There is no installed test here, unlike listPath, so every caller has to make it before
    // calling. The last of the kPathRoom characters is overwritten even on failure.
    path[kPathRoom - 1] = '\0';
    return *c.status == 0;
}

void sendFlatness(scpi_leafCall& c, bool decimalHeader)
{
    // The name is mandatory for flatness files: there is no fallback to data in use and nothing is
    // stored before sending.
    char* name = nullptr;
    if (c.state != SCPI_MATCH_QUERY || !kx_isInstalled(Device_getFlatnessAbsolutePath) || !oneName(c, &name))
        return;
    char path[kPathRoom] = {};
    if (!flatnessPath(c, name, path))
        return;
    *c.status = scpi_exec_startBdSend_file(c.link, path, nullptr, parser);
    if (*c.status == 0 && decimalHeader)
        *c.status = scpi_exec_bdSend_asciiHeader(c.link);
}

void flatnessData(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_QUERY) {
        sendFlatness(c, true);
        return;
    }
    if (c.state != SCPI_MATCH_END || !kx_isInstalled(Device_getFlatnessAbsolutePath))
        return;
    char* first = nullptr;
    char* header = nullptr;
    char* name = nullptr;
    *c.status = _scpi_getParameters(c.params, 2, &first, &header);
    if (*c.status == 0)
        *c.status = scpi_str2chararray(first, &name);
    char path[kPathRoom] = {};
    // The order of the tests matters: a bad split or name stops before the header is looked at,
    // and a bad header stops before the module is asked for a path. Both parameters are required,
    // and no check or write callback is passed, unlike for lists.
    if (*c.status == 0 && blockHeader(c, header) && flatnessPath(c, name, path))
        *c.status = scpi_exec_startBdReceive_file(c.link, path, nullptr, parser, header);
}

void flatnessRead(scpi_leafCall& c) { sendFlatness(c, false); }

void flatnessWrite(scpi_leafCall& c)
{
    char* name = nullptr;
    if (c.state != SCPI_MATCH_END || !kx_isInstalled(Device_getFlatnessAbsolutePath) || !oneName(c, &name))
        return;
    char path[kPathRoom] = {};
    if (flatnessPath(c, name, path))
        *c.status = scpi_exec_startBdReceive_file(c.link, path, nullptr, parser, nullptr);
}

// ---- user memory and RAM ---------------------------------------------------------------

// Used, then free bytes.
void memoryFree(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status != 0)
        return;
    // The statistics call fills available first, while the answer prints used first; keep the two
    // orders apart when editing.
    uint64_t available = 0;
    uint64_t used = 0;
    *c.status = kxstuff_getUserMemoryStats(&available, &used);
    if (*c.status == 0)
        *c.status = scpi_tree_answerf(c, "%llu,%llu", static_cast<unsigned long long>(used),
                                      static_cast<unsigned long long>(available));
}

void deleteAll(scpi_leafCall& c)
{
    // Deletion has no query form, and the parameter test comes first so that a command with a
    // stray parameter deletes nothing.
    if (c.state != SCPI_MATCH_END)
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status == 0)
        *c.status = kxstuff_deleteUserMemory();
}

template <bool DecimalHeader>
void ramTest(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status != 0)
        return;
    *c.status = scpi_exec_startBdSend_memory(c.link, sizeof kRamTest, kRamTest.data(), nullptr, nullptr);
    if (*c.status == 0 && DecimalHeader)
        *c.status = scpi_exec_bdSend_asciiHeader(c.link);
}

// The phase-noise buffers: no module hands one out here, so the operations run
// (direct) and the answer is a block of the buffers that came back, empty when
// none did.
void appendBuffer(scpi_leafCall& c, int32_t channel, int32_t buffer)
{
    // The sentinel returns 0 without filling anything, so rc alone does not prove that a buffer
    // came back. The starting values null and 0 make the test below skip that case.
    const void* data = nullptr;
    int32_t length = 0;
    const int rc = scpi_callDirect(Device_getPhaseNoiseFbuffer, c.device, channel,
                                   static_cast<void*>(&data), &length);
    (void)buffer;
    printd("%d / ", static_cast<int>(length));
    if (rc == 0 && data != nullptr && length > 0)
        scpi_exec_bd_appendFragment(c.link, static_cast<uint32_t>(length), data);
}

void sendFragments(scpi_leafCall& c)
{
    // One fragment with a non-null pointer is enough for a fragmented send. With none, a
    // zero-length block goes out, so the query still gets a well-formed answer.
    bool any = false;
    for (const BlockDataFragment& f : c.link->txBlock.fragments)
        any = any || f.pointer != nullptr;
    *c.status = any ? scpi_exec_startBdSend_fragmentedMemory(c.link, nullptr, nullptr)
                    : scpi_exec_startBdSend_memory(c.link, 0, kNoBytes, nullptr, nullptr);
}

template <int32_t Channel>
void fnAll(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status != 0)
        return;
    printd("get filtered samples (%s): ", Channel == 0 ? "A" : "B");
    // The fragment list belongs to the link and outlives this call. It must be emptied before
    // appending, or sendFragments would also send what an earlier query left there.
    scpi_exec_bd_clearFragments(c.link);
    for (int32_t b = 0; b < 6; b++)
        appendBuffer(c, Channel, b);
    printd("\n");
    sendFragments(c);
}

template <int32_t Channel>
void fnOne(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status != 0)
        return;
    // Same order as in fnAll: clear, append, send, here with a single append.
    scpi_exec_bd_clearFragments(c.link);
    appendBuffer(c, Channel, c.innermostSuffix());
    sendFragments(c);
}

void fdRead(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status != 0)
        return;
    // The operation is run for its effect only; its result is not looked at, and the answer is a
    // zero-length block whatever it returns.
    scpi_callDirect(Device_getPhaseNoiseFdBuffer, c.device);
    *c.status = scpi_exec_startBdSend_memory(c.link, 0, kNoBytes, nullptr, nullptr);
}

// The WRITe rows wrap their handler in scpi_tree_binaryUpload, while DATA rows use theirs directly
// because the block header arrives as a parameter. Rows marked direct, and the flatness DELete,
// call their slot without an installed test; named and peek rows make that test.
constexpr scpi_row kMemory[] = {
    {"MEMory<n>:FILE:LIST", scpi_leaf_custom(listName)},
    {"MEMory<n>:FILE:LIST:DATA", scpi_leaf_custom(listData)},
    {"MEMory<n>:FILE:LIST:READ", scpi_leaf_custom(listRead)},
    {"MEMory<n>:FILE:LIST:WRITe", scpi_leaf_custom(scpi_tree_binaryUpload<listWrite>)},
    {"MEMory<n>:FILE:LIST:LOAD", scpi_leaf_custom(listLoad)},
    {"MEMory<n>:FILE:LIST:PEEK", scpi_leaf_custom(peek<&Device_peekList>)},
    {"MEMory<n>:FILE:LIST:STORe", scpi_leaf_custom(named<&Device_storeList>)},
    {"MEMory<n>:FILE:LIST:DELete", scpi_leaf_custom(deleteNamed<&Device_deleteList, false>)},
    {"MEMory<n>:FILE:CORRection:FLATness:DATA", scpi_leaf_custom(flatnessData)},
    {"MEMory<n>:FILE:CORRection:FLATness:READ", scpi_leaf_custom(flatnessRead)},
    {"MEMory<n>:FILE:CORRection:FLATness:WRITe", scpi_leaf_custom(scpi_tree_binaryUpload<flatnessWrite>)},
    {"MEMory<n>:FILE:CORRection:FLATness:LOAD", scpi_leaf_custom(named<&Device_flatnessLoad>)},
    {"MEMory<n>:FILE:CORRection:FLATness:STORe", scpi_leaf_custom(named<&Device_flatnessStore>)},
    {"MEMory<n>:FILE:CORRection:FLATness:PEEK", scpi_leaf_custom(peek<&Device_flatnessPeek>)},
    {"MEMory<n>:FILE:CORRection:FLATness:DELete", scpi_leaf_custom(deleteNamed<&Device_flatnessDelete, true>)},
    {"MEMory<n>:FILE:FREE:[ALL]", scpi_leaf_custom(memoryFree)},
    {"MEMory<n>:FILE:DELete:ALL", scpi_leaf_custom(deleteAll)},
    {"MEMory<n>:RAM:TEST:DATA", scpi_leaf_custom(ramTest<true>)},
    {"MEMory<n>:RAM:TEST:READ", scpi_leaf_custom(ramTest<false>)},
    {"MEMory<n>:RAM:FNA:READ", scpi_leaf_custom(fnAll<0>)},
    {"MEMory<n>:RAM:FNB:READ", scpi_leaf_custom(fnAll<1>)},
    {"MEMory<n>:RAM:FNA<n>:READ", scpi_leaf_custom(fnOne<0>)},
    {"MEMory<n>:RAM:FNB<n>:READ", scpi_leaf_custom(fnOne<1>)},
    {"MEMory<n>:RAM:FNA<n>:SIZE", scpi_leaf_query(&Device_getFNSize, "%d", scpi_call::direct)},
    {"MEMory<n>:RAM:FNB<n>:SIZE", scpi_leaf_query(&Device_getFNSize, "%d", scpi_call::direct)},
    {"MEMory<n>:RAM:FNA<n>:SAMPles", scpi_leaf_query(&Device_getFNSamplesCount, "%d", scpi_call::direct)},
    {"MEMory<n>:RAM:FNB<n>:SAMPles", scpi_leaf_query(&Device_getFNSamplesCount, "%d", scpi_call::direct)},
    {"MEMory<n>:RAM:FD<n>:READ", scpi_leaf_custom(fdRead)},
    {"MEMory<n>:RAM:FD<n>:SIZE", scpi_leaf_query(&Device_getPhaseNoiseFdBufferSize, "%d", scpi_call::direct)},
};

}  // namespace

// The span refers to a table with static storage, so callers may keep it for the life of the
// program.
std::span<const scpi_row> scpi_tree_memoryRows() { return kMemory; }
