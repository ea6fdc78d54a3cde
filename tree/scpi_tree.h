// The command tree as data: tables of rows, one per command, each a header
// pattern and a leaf, built once into a tree of nodes that one walker runs.
//
// Pattern notation (the notation of the command tables):
//   KEYWord          keyword                      scpi_checkNode
//   KEYWord<n>       keyword with numeric suffix  scpi_checkNodeWithIndex
//   [KEYWord]        optional keyword             scpi_checkOptionalNode
//   [KEYWord<n>]     optional branch              scpi_checkOptionalBranchNode
//   "word"           old-style word on the raw unit (a whole pattern)
// separated by ':' ("[SOURce<n>]:FREQuency[:CW][:FIXed]"; ":[CW]" works too).
// Aliases (A | B) are two rows with the same leaf.
//
// Walk rules:
//   - Children are tested in row order, except that optional keywords and
//     optional branches come after their plain siblings, and a plain KEYWord
//     before a suffixed KEYWord<n>. The first child that matches owns the unit;
//     an optional branch whose children did not match lets the siblings after
//     it try only when its keyword was absent (branch word 0).
//   - After a header ended (state 1 or 2) only optional children can follow; a
//     node with a leaf runs it then, a node with children tests them in states 3
//     and 4. A matched node that ends nowhere leaves the status (-113).
//   - DIAGnostic<n>, OUTPut<n>, MEMory<n> and [SOURce<n>] at the root select
//     their channel before anything below them runs; so does AIN<n> below the
//     root when Device_setAnalogInputChannel is installed (any n otherwise).
//   - After the leaf, a setting that succeeded (state 2, status 0) on any link
//     but the front panel's calls the row's panel senders.
//   - Listing mode walks one path per pass; only the node handlers run (to mark
//     unsupported leaves), and custom leaves made with scpi_leaf_customHandler;
//     every other leaf is listed without running.
//
// Adding commands is adding rows, for example
//   constexpr scpi_enumMember kTrigSource[] = {
//       {"IMMediate", &Device_setTriggerSourceImmediate, &Device_isTriggerSourceImmediate, "IMM"}, ...};
//   const scpi_row kTriggerRows[] = {
//       {"TRIGger[:SEQuence<n>]:DELay", scpi_leaf_time(&Device_getTriggerDelay, &Device_getTriggerDelayMin,
//                                       &Device_getTriggerDelayMax, &Device_setTriggerDelay),
//        {hcupdate_triggerDelay}},
//       {"TRIGger[:SEQuence<n>]:SOURce", scpi_leaf_enum(kTrigSource, SCPI_ENUM_ACCEPTING), {hcupdate_triggerSource}},
//       {"TRIGger:KEY", scpi_leaf_action({&Device_triggerKey}, scpi_call::direct), {},
//        scpi_linkRule::panelOnly, "...debug line...\n"},
//   };
// and naming the table where the frame builds its trees:
//   static const scpi_tree secondPart{kStatusRows, kSystemRows, kTriggerRows, ...};
// Operations are named by their slot (&Device_x, read at call time) or as plain
// functions; nullptr stands for "none". A leaf no kind covers is a custom leaf:
// a small function taking scpi_leafCall&.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "scpi/scpi_analyse.h"
#include "scpi/scpi_link.h"
#include "scpi/scpi_node.h"

struct Device;
struct DeviceStatusRegisters;

// Links the leaves compare with; start-up sets them (NULL while not created).
extern scpi_link* link_hc;
extern scpi_link* link_socket;

// An operation of a row: a slot of the operation table, read at call time
// (&Device_getFrequency), or a plain function (hcupdate_isDisplayEnabled).
template <class F>
struct scpi_op {
    F* slot = nullptr;
    F fn = nullptr;
    constexpr scpi_op() = default;
    constexpr scpi_op(std::nullptr_t) {}
    constexpr scpi_op(F* s) : slot(s) {}
    constexpr scpi_op(F f) : fn(f) {}
    F get() const { return slot != nullptr ? *slot : fn; }
};

// A direct call of an operation for leaf code: when nothing is installed the
// sentinel runs (counted, zero result); a slot that starts as NULL behaves the
// same instead of jumping to address 0. A pointer result may then be NULL: test
// it before reading through it. The arguments convert to the operation's own
// parameter types (scpi_callDirect(Device_setX, device, 1)).
template <class R, class... A>
R scpi_callDirect(R (*f)(A...), std::type_identity_t<A>... args)
{
    if (f == nullptr) {
        Device_unregisteredFunction();
        if constexpr (!std::is_void_v<R>) return R{};
    } else {
        return f(args...);
    }
}

// What a leaf is handed.
struct scpi_leafCall {
    int32_t* status;
    int32_t state;            // match state of the last keyword
    char* params;             // rest of the unit (old-style words: behind the word)
    char* answer;
    int32_t room;
    int32_t* answerLength;
    Device* device;
    scpi_link* link;
    char* unit;               // the raw unit
    const int32_t* suffix;    // suffix values along the path, outermost first
    int suffixCount;

    // The suffix of the innermost suffixed keyword, SCPI_NO_SUFFIX when none.
    int32_t innermostSuffix() const;
    // Parse flags of level leaves: 8 (dBm without suffix) for the front panel.
    int32_t powFlags() const;
};

// Forms a leaf answers to.
enum class scpi_form : uint8_t {
    command,   // state 2
    query,     // state 1
    either,    // state 1 or 2; the leaf tells them apart
    complete,  // any state that ends the unit (scpi_checkMessageUnitComplete)
    any,       // every state
};

// How a leaf reaches its operations.
enum class scpi_call : uint8_t {
    guardedFirst,  // not installed: nothing happens, status stays (-113 or the row's code)
    guardedAfter,  // tested after a good parameter check: accepted without effect (0)
    direct,        // called without test: the sentinel runs and gives 0
};

// ---- Leaf bodies -----------------------------------------------------------------

enum : int {
    SCPI_H_DOUBLE, SCPI_H_INDEX_DOUBLE, SCPI_H_DBLUNIT, SCPI_H_FLOAT, SCPI_H_INDEX_FLOAT,
    SCPI_H_INT32, SCPI_H_INT, SCPI_H_UINT32, SCPI_H_INDEX_UINT32, SCPI_H_UINT64,
    SCPI_H_TIME, SCPI_H_ANGLE, SCPI_H_POW, SCPI_H_FREQ,
    SCPI_H_BOOL, SCPI_H_INDEX_BOOL,
};

// Numeric node handlers: get, minimum, maximum, set ("none" is nullptr).
template <int Kind, class G, class S>
struct scpi_numBody {
    scpi_op<G> get, min, max;
    scpi_op<S> set;
    const scpi_unitTable* table = nullptr;  // dblunit only
};

template <int Kind, class I, class Sw>
struct scpi_boolBody {
    scpi_op<I> is;
    scpi_op<Sw> on, off;
};

struct scpi_stringBody {
    scpi_op<scpi_getText> get;
    scpi_op<scpi_setText> set;
};

// One member of an enumerated setting: parameter keyword, setter, test and the
// query's answer (nullptr: a synonym without an answer of its own).
struct scpi_enumMember {
    const char* keyword;
    scpi_op<scpi_do> set;
    scpi_op<scpi_is> is;
    const char* answer;
};

enum scpi_enumFlags : uint8_t {
    SCPI_ENUM_REJECTING = 0,
    SCPI_ENUM_ACCEPTING = 1,       // a parameter naming no member: status 0, nothing set
    SCPI_ENUM_COUNT_113 = 2,       // a set with a wrong parameter count: -113
    SCPI_ENUM_ANSWER_ON_COUNT = 4, // the query answers even with parameters (count error beside)
};

struct scpi_enumBody {
    std::span<const scpi_enumMember> members;
    uint8_t flags;
};

// A command without parameter calling up to four operations in order; the first
// non-zero result ends it. missing: status when a guarded operation is not
// installed (0: leave -113, or 0 for guardedAfter).
struct scpi_actionBody {
    std::array<scpi_op<scpi_do>, 4> ops;
    scpi_call call;
    scpi_form form;
    int32_t missing;
    uint8_t extra = 0;  // operations that did not fit (the tree reports the row)
};

// A query without parameter answering one operation's result with a printf
// format. A pointer result that is NULL (also a direct call of an uninstalled
// operation) ends with -113.
struct scpi_queryBody {
    std::variant<scpi_op<scpi_get<int32_t>>, scpi_op<scpi_get<uint32_t>>, scpi_op<scpi_get<double>>,
                 scpi_op<scpi_get<float>>, scpi_op<scpi_get<bool>>, scpi_op<scpi_get<const char*>>>
        op;
    const char* format;
    scpi_call call;
    scpi_form form;
};

struct scpi_answerBody {
    const char* text;
    scpi_form form;
};

struct scpi_blockOutBody {
    const char* path;               // system path
    BlockDataDoneCallback done;     // called with the parser record
    bool decimalHeader;             // IEEE 488.2 "#nLLL" framing, else the binary framing
};

struct scpi_blockInBody {
    const char* path;
    BlockDataDoneCallback done;
    bool headerParameter;           // one parameter, the "#nLLL" header; else none (binary framing)
};

// The node below a STATus group keyword, handed the device's register block
// and the group number; 1 when it took the unit.
using scpi_statusRegisterNode = int (*)(int32_t* status, int32_t state, char* params, char* answer,
                                        int32_t room, int32_t* answerLength, scpi_link* link,
                                        DeviceStatusRegisters* registers, int group);
struct scpi_statusRegisterBody {
    int group;
    scpi_statusRegisterNode node;
};

// A list routine (the continuation signature); set routines give 0, query
// routines the answer length. With configure, the link's list function and kind
// are set first (the function may be NULL).
struct scpi_listBody {
    paramListParser_continuation routine;
    scpi_form form;
    bool configure;
    paramListParser_function function;
    int kind;
};

// Matches, checks its parameter count (-1: not read), sets no operation, and
// leaves status (after an optional debug note).
struct scpi_noneBody {
    int8_t params;
    int32_t status;
    scpi_form form;
    const char* note;
};

// Everything else: a small function of its own. One that ends in a node handler
// (a handler leaf with a keyword or a note of its own) runs in listing mode too,
// so that its handler can mark it unsupported; it must then only call that
// handler.
using scpi_leafFn = void (*)(scpi_leafCall& call);
struct scpi_customBody {
    scpi_leafFn run;
    bool handlerInListing = false;
};

using scpi_leafBody = std::variant<
    std::monostate,
    scpi_numBody<SCPI_H_DOUBLE, scpi_get<double>, scpi_set<double>>,
    scpi_numBody<SCPI_H_INDEX_DOUBLE, scpi_getIdx<double>, scpi_setIdx<double>>,
    scpi_numBody<SCPI_H_DBLUNIT, scpi_get<double>, scpi_set<double>>,
    scpi_numBody<SCPI_H_FLOAT, scpi_get<float>, scpi_set<float>>,
    scpi_numBody<SCPI_H_INDEX_FLOAT, scpi_getIdx<float>, scpi_setIdx<float>>,
    scpi_numBody<SCPI_H_INT32, scpi_get<int32_t>, scpi_set<int32_t>>,
    scpi_numBody<SCPI_H_INT, scpi_get<int32_t>, scpi_set<int32_t>>,
    scpi_numBody<SCPI_H_UINT32, scpi_get<uint32_t>, scpi_set<uint32_t>>,
    scpi_numBody<SCPI_H_INDEX_UINT32, scpi_getIdx<uint32_t>, scpi_setIdx<uint32_t>>,
    scpi_numBody<SCPI_H_UINT64, scpi_get<uint64_t>, scpi_set<uint64_t>>,
    scpi_numBody<SCPI_H_TIME, scpi_getPtr<kx_time>, scpi_setPtr<kx_time>>,
    scpi_numBody<SCPI_H_ANGLE, scpi_getPtr<kx_angle>, scpi_setPtr<kx_angle>>,
    scpi_numBody<SCPI_H_POW, scpi_getPtr<kx_pow>, scpi_setPtr<kx_pow>>,
    scpi_numBody<SCPI_H_FREQ, scpi_getPtr<kx_freq>, scpi_setPtr<kx_freq>>,
    scpi_boolBody<SCPI_H_BOOL, scpi_is, scpi_do>,
    scpi_boolBody<SCPI_H_INDEX_BOOL, scpi_isIdx, scpi_doIdx>,
    scpi_stringBody,
    // Not node handlers: listed as supported, never run in listing mode.
    scpi_enumBody, scpi_actionBody, scpi_queryBody, scpi_answerBody, scpi_blockOutBody,
    scpi_blockInBody, scpi_statusRegisterBody, scpi_listBody, scpi_noneBody, scpi_customBody>;

// Alternatives up to here are node handlers.
constexpr std::size_t SCPI_LEAF_HANDLER_KINDS = 18;
static_assert(std::is_same_v<std::variant_alternative_t<SCPI_LEAF_HANDLER_KINDS - 1, scpi_leafBody>, scpi_stringBody> &&
                  std::is_same_v<std::variant_alternative_t<SCPI_LEAF_HANDLER_KINDS, scpi_leafBody>, scpi_enumBody>,
              "the node handler bodies come first in scpi_leafBody");

// ---- Leaf factories (the row API) ---------------------------------------------------

#define SCPI_NUM_FACTORY(name, K, G, S)                                                      \
    constexpr scpi_leafBody name(scpi_op<G> get, scpi_op<G> min, scpi_op<G> max, scpi_op<S> set) \
    {                                                                                       \
        return scpi_numBody<K, G, S>{get, min, max, set, nullptr};                          \
    }
SCPI_NUM_FACTORY(scpi_leaf_double, SCPI_H_DOUBLE, scpi_get<double>, scpi_set<double>)
SCPI_NUM_FACTORY(scpi_leaf_index_double, SCPI_H_INDEX_DOUBLE, scpi_getIdx<double>, scpi_setIdx<double>)
SCPI_NUM_FACTORY(scpi_leaf_float, SCPI_H_FLOAT, scpi_get<float>, scpi_set<float>)
SCPI_NUM_FACTORY(scpi_leaf_index_float, SCPI_H_INDEX_FLOAT, scpi_getIdx<float>, scpi_setIdx<float>)
SCPI_NUM_FACTORY(scpi_leaf_int32, SCPI_H_INT32, scpi_get<int32_t>, scpi_set<int32_t>)
SCPI_NUM_FACTORY(scpi_leaf_int, SCPI_H_INT, scpi_get<int32_t>, scpi_set<int32_t>)
SCPI_NUM_FACTORY(scpi_leaf_uint32, SCPI_H_UINT32, scpi_get<uint32_t>, scpi_set<uint32_t>)
SCPI_NUM_FACTORY(scpi_leaf_index_uint32, SCPI_H_INDEX_UINT32, scpi_getIdx<uint32_t>, scpi_setIdx<uint32_t>)
SCPI_NUM_FACTORY(scpi_leaf_uint64, SCPI_H_UINT64, scpi_get<uint64_t>, scpi_set<uint64_t>)
SCPI_NUM_FACTORY(scpi_leaf_time, SCPI_H_TIME, scpi_getPtr<kx_time>, scpi_setPtr<kx_time>)
SCPI_NUM_FACTORY(scpi_leaf_angle, SCPI_H_ANGLE, scpi_getPtr<kx_angle>, scpi_setPtr<kx_angle>)
SCPI_NUM_FACTORY(scpi_leaf_pow, SCPI_H_POW, scpi_getPtr<kx_pow>, scpi_setPtr<kx_pow>)
SCPI_NUM_FACTORY(scpi_leaf_freq, SCPI_H_FREQ, scpi_getPtr<kx_freq>, scpi_setPtr<kx_freq>)
#undef SCPI_NUM_FACTORY

constexpr scpi_leafBody scpi_leaf_dblunit(const scpi_unitTable* table, scpi_op<scpi_get<double>> get,
                                          scpi_op<scpi_get<double>> min, scpi_op<scpi_get<double>> max,
                                          scpi_op<scpi_set<double>> set)
{
    return scpi_numBody<SCPI_H_DBLUNIT, scpi_get<double>, scpi_set<double>>{get, min, max, set, table};
}

constexpr scpi_leafBody scpi_leaf_bool(scpi_op<scpi_is> is, scpi_op<scpi_do> on, scpi_op<scpi_do> off)
{
    return scpi_boolBody<SCPI_H_BOOL, scpi_is, scpi_do>{is, on, off};
}

constexpr scpi_leafBody scpi_leaf_index_bool(scpi_op<scpi_isIdx> is, scpi_op<scpi_doIdx> on,
                                             scpi_op<scpi_doIdx> off)
{
    return scpi_boolBody<SCPI_H_INDEX_BOOL, scpi_isIdx, scpi_doIdx>{is, on, off};
}

constexpr scpi_leafBody scpi_leaf_string(scpi_op<scpi_getText> get, scpi_op<scpi_setText> set)
{
    return scpi_stringBody{get, set};
}

constexpr scpi_leafBody scpi_leaf_enum(std::span<const scpi_enumMember> members, uint8_t flags)
{
    return scpi_enumBody{members, flags};
}

constexpr scpi_leafBody scpi_leaf_action(std::initializer_list<scpi_op<scpi_do>> ops,
                                         scpi_call call = scpi_call::guardedFirst,
                                         scpi_form form = scpi_form::command, int32_t missing = 0)
{
    scpi_actionBody body{{}, call, form, missing};
    std::size_t i = 0;
    for (const auto& op : ops) {
        if (i < body.ops.size()) body.ops[i++] = op;
        else ++body.extra;
    }
    return body;
}

template <class R>
constexpr scpi_leafBody scpi_leaf_query(scpi_op<scpi_get<R>> op, const char* format,
                                        scpi_call call = scpi_call::guardedFirst,
                                        scpi_form form = scpi_form::query)
{
    return scpi_queryBody{op, format, call, form};
}
// Deduction helpers: a slot (&Device_getX) or a function.
template <class R>
constexpr scpi_leafBody scpi_leaf_query(R (**slot)(Device*), const char* format,
                                        scpi_call call = scpi_call::guardedFirst,
                                        scpi_form form = scpi_form::query)
{
    return scpi_queryBody{scpi_op<scpi_get<R>>(slot), format, call, form};
}
template <class R>
constexpr scpi_leafBody scpi_leaf_query(R (*fn)(Device*), const char* format,
                                        scpi_call call = scpi_call::guardedFirst,
                                        scpi_form form = scpi_form::query)
{
    return scpi_queryBody{scpi_op<scpi_get<R>>(fn), format, call, form};
}

constexpr scpi_leafBody scpi_leaf_answer(const char* text, scpi_form form = scpi_form::query)
{
    return scpi_answerBody{text, form};
}

constexpr scpi_leafBody scpi_leaf_blockOut(const char* path, BlockDataDoneCallback done, bool decimalHeader)
{
    return scpi_blockOutBody{path, done, decimalHeader};
}

constexpr scpi_leafBody scpi_leaf_blockIn(const char* path, BlockDataDoneCallback done, bool headerParameter)
{
    return scpi_blockInBody{path, done, headerParameter};
}

constexpr scpi_leafBody scpi_leaf_statusRegister(int group, scpi_statusRegisterNode node)
{
    return scpi_statusRegisterBody{group, node};
}

constexpr scpi_leafBody scpi_leaf_list(paramListParser_continuation routine, scpi_form form)
{
    return scpi_listBody{routine, form, false, nullptr, 0};
}

constexpr scpi_leafBody scpi_leaf_listConfigured(paramListParser_continuation routine, scpi_form form,
                                                 paramListParser_function function, int kind)
{
    return scpi_listBody{routine, form, true, function, kind};
}

constexpr scpi_leafBody scpi_leaf_none(int8_t params, int32_t status, scpi_form form = scpi_form::any,
                                       const char* note = nullptr)
{
    return scpi_noneBody{params, status, form, note};
}

constexpr scpi_leafBody scpi_leaf_custom(scpi_leafFn run) { return scpi_customBody{run}; }
constexpr scpi_leafBody scpi_leaf_customHandler(scpi_leafFn run) { return scpi_customBody{run, true}; }

// ---- Rows ----------------------------------------------------------------------------

using scpi_sender = int (*)(Device*);
constexpr std::size_t SCPI_PANEL_SENDERS = 8;

// The front-panel senders of a row, in calling order.
struct scpi_panel {
    std::array<scpi_sender, SCPI_PANEL_SENDERS> senders{};
    uint8_t extra = 0;  // senders that did not fit (the tree reports the row)
    constexpr scpi_panel() = default;
    constexpr scpi_panel(std::initializer_list<scpi_sender> list)
    {
        std::size_t i = 0;
        for (scpi_sender s : list) {
            if (i < senders.size()) senders[i++] = s;
            else ++extra;
        }
    }
};

enum class scpi_linkRule : uint8_t {
    any,
    panelOnly,   // only from link_hc
    socketOnly,  // only from link_socket
};

struct scpi_row {
    const char* pattern;
    scpi_leafBody leaf;
    scpi_panel panel = {};
    scpi_linkRule links = scpi_linkRule::any;
    const char* refusedNote = nullptr;  // debug line when the link rule refuses
};

// ---- The built tree and its walker -----------------------------------------------------

enum class scpi_nodeKind : uint8_t { keyword, indexed, optional, branch, oldStyle };

struct scpi_selector;

struct scpi_treeNode {
    std::string keyword;
    scpi_nodeKind kind;
    const scpi_selector* selector;  // channel selectors (the roots', AIN<n>)
    const scpi_row* row;            // the leaf ending here, or nullptr
    std::vector<scpi_treeNode> children;
    scpi_nodeFilterKey filterKey;   // of keyword, for the walk's quick rejection
};

class scpi_tree {
public:
    // The tables in order; row order gives the test order (see the walk rules).
    scpi_tree(std::initializer_list<std::span<const scpi_row>> tables);
    const std::vector<scpi_treeNode>& roots() const { return roots_; }
    // Malformed patterns, rows that repeat a leaf, query formats that do not fit
    // their value, more operations or senders than a row holds; empty for a
    // good table.
    const std::vector<std::string>& problems() const { return problems_; }

private:
    void add(const scpi_row& row);
    std::vector<scpi_treeNode> roots_;
    std::vector<std::string> problems_;
};

// One unit on its way through a tree. The frame fills it (state 3, status -113,
// cursor at the unit, answer length 0) and reads it back.
struct scpi_treeUnit {
    scpi_link* link;
    Device* device;
    char* unit;
    char* cursor;
    char* answer;
    int32_t room;
    int32_t answerLength = 0;
    int32_t state = 3;
    int32_t status = -113;
    // The frame's word for the root [SOURce<n>] branch: 3, or 7 when SOURce is
    // mandatory. NULL: a local word of 3.
    int32_t* rootBranch = nullptr;
};

// Runs the roots of a tree in order. True when a root took the unit; false when
// none matched (a root branch that was absent and found nothing counts as not
// matched: the frame then looks at its branch word and at the next roots).
bool scpi_tree_run(const scpi_tree& tree, scpi_treeUnit& unit);
