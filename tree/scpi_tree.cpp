/*
 * Builds a keyword tree from pattern rows and walks it against one message unit. scpi_tree::add
 * splits a pattern into tokens and merges common prefixes, so related rows share nodes.
 * scpi_tree_run then descends through walkList and enter, which call each other; cursor, state and
 * status live in the caller's scpi_treeUnit, and suffixes gather on a small stack in Walk. A
 * matched node may run a channel selector first, and at the end the runBody overload for the row's
 * body does the work. List mode uses the same walk, but skips selectors and runs just certain
 * kinds of leaf.
 */
#include "tree/scpi_tree.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "core/kxdebug.h"
#include "device/device_fptrs.h"
#include "scpi/scpi_analyse.h"
#include "scpi/scpi_codes.h"
#include "scpi/scpi_exec_blockdata.h"
#include "scpi/scpi_stringconv.h"
#include "scpi/stringConv_utils.h"
#include "tree/scpi_parser_context.h"

// The channel selectors: the operation the suffix goes to, and what an
// uninstalled operation still lets through (absent, absent and 1, or any).
struct scpi_selector {
    const char* keyword;
    // Address of the operation pointer, not its value: runSelector reads it at the moment of the
    // call, so an operation installed later still counts.
    int (**op)(Device*, int32_t);
    bool oneAllowed;
    bool anyAllowed = false;
};

namespace {

// Without an installed operation OUTPut and OUTPut1 pass and OUTPut2 is refused; MEMory1 is
// refused too, because its flag is false.
constexpr scpi_selector kSelectors[] = {
    {"DIAGnostic", &Device_setSourceIndex, true},
    {"OUTPut", &Device_setOutputIndex, true},
    {"MEMory", &Device_setMemoryIndex, false},
    {"SOURce", &Device_setSourceIndex, true},
};

// Below the roots: the analog input AIN<n> hands its index on when it can, and
// without the operation any index passes (its leaves answer for themselves).
constexpr scpi_selector kInnerSelectors[] = {
    {"AIN", &Device_setAnalogInputChannel, true, true},
};

constexpr int kMaxSuffixes = 16;

// ---- Building ------------------------------------------------------------------------

struct Token {
    std::string keyword;
    scpi_nodeKind kind;
};

bool isKeywordChar(char c) { return c != '\0' && c != ':' && c != '[' && c != ']' && c != '<'; }

// "[SOURce<n>]:FREQuency[:CW]" -> tokens; false for a malformed pattern.
bool tokenize(const char* pattern, std::vector<Token>& out)
{
    if (pattern == nullptr || *pattern == '\0') return false;
    // A quoted pattern is one old-style word taken whole, punctuation included, so a quoted tcs/
    // gives the keyword tcs/. An empty word, a missing closing quote or text behind it makes the
    // pattern malformed.
    if (pattern[0] == '"') {
        const char* end = std::strchr(pattern + 1, '"');
        if (end == nullptr || end == pattern + 1 || end[1] != '\0') return false;
        out.push_back({std::string(pattern + 1, end), scpi_nodeKind::oldStyle});
        return true;
    }
    const char* p = pattern;
    if (*p == ':') ++p;
    while (*p != '\0') {
        bool optional = false;
        if (*p == '[') {
            optional = true;
            ++p;
            if (*p == ':') ++p;
        }
        const char* start = p;
        while (isKeywordChar(*p)) ++p;
        if (p == start) return false;
        std::string keyword(start, p);
        bool suffixed = false;
        if (*p == '<') {
            if (std::strncmp(p, "<n>", 3) != 0) return false;
            suffixed = true;
            p += 3;
        }
        // Brackets hold exactly one keyword: in [A:B] the character after A is a colon instead of
        // the closing bracket, so the pattern is refused. A closing bracket without an opening one
        // is refused as well.
        if (optional) {
            if (*p != ']') return false;
            ++p;
        } else if (*p == ']') {
            return false;
        }
        // The example above comes out as SOURce branch, FREQuency keyword, CW optional: <n> turns
        // keyword into indexed and optional into branch.
        scpi_nodeKind kind = optional ? (suffixed ? scpi_nodeKind::branch : scpi_nodeKind::optional)
                                      : (suffixed ? scpi_nodeKind::indexed : scpi_nodeKind::keyword);
        out.push_back({std::move(keyword), kind});
        if (*p == ':') {
            ++p;
            if (*p == '\0') return false;
        } else if (*p != '\0' && *p != '[') {
            return false;
        }
    }
    return !out.empty();
}

// A query format takes exactly one value of its operation's result type:
// conversions is the set of conversion characters that fit, lengths the length
// modifiers allowed. A '*' width or precision would take a second argument.
bool formatFits(const char* format, const char* conversions, const char* lengths)
{
    if (format == nullptr) return false;
    int taken = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        const char* length = p;
        while (*p != '\0' && std::strchr("hlLqjzt", *p) != nullptr) ++p;
        const std::string modifier(length, p);
        // strchr also finds the terminating zero, so the end of the format is tested before the
        // lookup. A '*' ends up here as well and fails, because no conversion set contains it.
        if (*p == '\0' || std::strchr(conversions, *p) == nullptr) return false;
        if (!modifier.empty() && (modifier.size() > 1 || std::strchr(lengths, modifier[0]) == nullptr)) return false;
        ++taken;
    }
    return taken == 1;
}

bool queryFormatFits(const scpi_queryBody& q)
{
    // The cases are positions in the variant of scpi_queryBody::op, so reordering its alternatives
    // would check formats against the wrong type. For a double, %lf passes and %d fails; for an
    // int32_t, %ld fails because no length modifier is allowed.
    switch (q.op.index()) {
    case 0:  // int32_t
    case 1:  // uint32_t
    case 4:  // bool, passed as 0 or 1
        return formatFits(q.format, "diouxXc", "");
    case 2:  // double
    case 3:  // float, passed as double
        return formatFits(q.format, "fFeEgGaA", "l");
    case 5:  // text
        return formatFits(q.format, "s", "");
    }
    return false;
}

// What a row's body holds beyond the pattern that the walker cannot run safely.
std::string rowProblem(const scpi_row& row)
{
    if (row.panel.extra != 0) return "too many panel senders for ";
    if (const auto* a = std::get_if<scpi_actionBody>(&row.leaf); a != nullptr && a->extra != 0)
        return "too many operations for ";
    if (const auto* q = std::get_if<scpi_queryBody>(&row.leaf); q != nullptr && !queryFormatFits(*q))
        return "query format does not fit its value for ";
    if (const auto* n = std::get_if<scpi_noneBody>(&row.leaf); n != nullptr && n->params > 8)
        return "too many parameters for ";
    return {};
}

bool isOptionalKind(scpi_nodeKind k) { return k == scpi_nodeKind::optional || k == scpi_nodeKind::branch; }

// Depth decides which table is searched: SOURce below the root gets no selector. A token without
// <n> gets none either, as it has no index to hand on.
const scpi_selector* selectorFor(const Token& t, bool atRoot)
{
    if (t.kind != scpi_nodeKind::indexed && t.kind != scpi_nodeKind::branch) return nullptr;
    for (const scpi_selector& s : atRoot ? std::span<const scpi_selector>(kSelectors)
                                         : std::span<const scpi_selector>(kInnerSelectors)) {
        if (t.keyword == s.keyword) return &s;
    }
    return nullptr;
}

// The child for a token, inserted where the walk rules want it.
scpi_treeNode& childFor(std::vector<scpi_treeNode>& list, const Token& t, bool atRoot)
{
    // Rows with a common prefix meet in the same node. The kind is compared too, so MF and MF<n>
    // remain separate nodes.
    for (scpi_treeNode& n : list) {
        if (n.kind == t.kind && n.keyword == t.keyword) return n;
    }
    // Order matters because walkList tries siblings from the front. With MF<n>, X, [CW] in the
    // list, MF goes to the front and Y goes just before [CW]; an optional node goes to the end.
    auto at = list.end();
    if (!isOptionalKind(t.kind)) {
        // Plain siblings before optional ones, and KEYWord before KEYWord<n>.
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (isOptionalKind(it->kind) ||
                (t.kind == scpi_nodeKind::keyword && it->kind == scpi_nodeKind::indexed &&
                 it->keyword == t.keyword)) {
                at = it;
                break;
            }
        }
    }
    scpi_treeNode node{t.keyword, t.kind, selectorFor(t, atRoot), nullptr, {}, scpi_nodeFilterKeyOf(t.keyword.c_str())};
    // The reference holds until the next insertion into this list. add() moves straight on to the
    // child list and does not insert here again for the same row.
    return *list.insert(at, std::move(node));
}

// ---- Running leaves --------------------------------------------------------------------

bool formAccepts(scpi_form form, int32_t state)
{
    switch (form) {
    case scpi_form::command: return state == SCPI_MATCH_END;
    case scpi_form::query: return state == SCPI_MATCH_QUERY;
    case scpi_form::either: return state == SCPI_MATCH_END || state == SCPI_MATCH_QUERY;
    case scpi_form::complete: return scpi_checkMessageUnitComplete(&state);
    case scpi_form::any: return true;
    }
    return false;
}

int32_t countCheck(char* params, int n, char** out = nullptr) { return scpi_getParameterArray(params, n, out); }

// printf-style answer with the room rule: -400 and length 0 when it does not fit.
template <class T>
int32_t formatAnswer(scpi_leafCall& c, const char* format, T value)
{
    int n = -1;
    if (c.answer != nullptr && c.room > 0) {
        // The locale decides which decimal separator snprintf writes, so the scope spans just that
        // call.
        ScpiCLocaleScope cLocale;
        n = std::snprintf(c.answer, static_cast<std::size_t>(c.room), format, value);
    }
    // snprintf returns the full length without the terminator, so n == room already means a
    // cut-off text: with room 8, seven characters fit and eight are refused. The initial -1 covers
    // a null answer and a room of 0.
    if (n < 0 || n >= c.room) {
        *c.answerLength = 0;
        return SCPI_ERR_QUERY;
    }
    *c.answerLength = n;
    return 0;
}

#define HANDLER_ARGS c.status, c.state, c.params, c.answer, c.room, c.answerLength, c.device

template <int K, class G, class S>
void runBody(const scpi_numBody<K, G, S>& b, scpi_leafCall& c)
{
    // The operations are looked up anew on each run, while K picks the handler at compile time.
    // The if constexpr below is needed because the handlers take different arguments, and an
    // ordinary if would have to compile the calls of the other kinds too.
    const auto get = b.get.get();
    const auto min = b.min.get();
    const auto max = b.max.get();
    const auto set = b.set.get();
    if constexpr (K == SCPI_H_DOUBLE) scpi_node_double(HANDLER_ARGS, get, min, max, set);
    else if constexpr (K == SCPI_H_INDEX_DOUBLE) scpi_node_index_double(HANDLER_ARGS, c.innermostSuffix(), get, min, max, set);
    else if constexpr (K == SCPI_H_DBLUNIT) scpi_node_dblunit(HANDLER_ARGS, b.table, get, min, max, set);
    else if constexpr (K == SCPI_H_FLOAT) scpi_node_float(HANDLER_ARGS, get, min, max, set);
    else if constexpr (K == SCPI_H_INDEX_FLOAT) scpi_node_index_float(HANDLER_ARGS, c.innermostSuffix(), get, min, max, set);
    else if constexpr (K == SCPI_H_INT32) scpi_node_int32(HANDLER_ARGS, get, min, max, set);
    else if constexpr (K == SCPI_H_INT) scpi_node_int(HANDLER_ARGS, get, min, max, set);
    else if constexpr (K == SCPI_H_UINT32) scpi_node_uint32(HANDLER_ARGS, get, min, max, set);
    else if constexpr (K == SCPI_H_INDEX_UINT32) scpi_node_index_uint32(HANDLER_ARGS, c.innermostSuffix(), get, min, max, set);
    else if constexpr (K == SCPI_H_UINT64) scpi_node_uint64(HANDLER_ARGS, get, min, max, set);
    else if constexpr (K == SCPI_H_TIME) scpi_node_time(HANDLER_ARGS, get, min, max, set);
    else if constexpr (K == SCPI_H_ANGLE) scpi_node_angle(HANDLER_ARGS, get, min, max, set);
    else if constexpr (K == SCPI_H_POW) scpi_node_pow(HANDLER_ARGS, c.powFlags(), get, min, max, set);
    else if constexpr (K == SCPI_H_FREQ) scpi_node_freq(HANDLER_ARGS, get, min, max, set);
}

template <int K, class I, class Sw>
void runBody(const scpi_boolBody<K, I, Sw>& b, scpi_leafCall& c)
{
    if constexpr (K == SCPI_H_BOOL) scpi_node_bool(HANDLER_ARGS, b.is.get(), b.on.get(), b.off.get());
    else scpi_node_index_bool(HANDLER_ARGS, c.innermostSuffix(), b.is.get(), b.on.get(), b.off.get());
}

void runBody(const scpi_stringBody& b, scpi_leafCall& c)
{
    scpi_node_string(HANDLER_ARGS, b.get.get(), b.set.get());
}

#undef HANDLER_ARGS

// A row without a body leaves status as it was, which is -113 when scpi_parser started the walk.
void runBody(const std::monostate&, scpi_leafCall&) {}

void runBody(const scpi_enumBody& b, scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_END) {
        char* p = nullptr;
        const int32_t rc = countCheck(c.params, 1, &p);
        if (rc != 0) {
            *c.status = (b.flags & SCPI_ENUM_COUNT_113) != 0 ? SCPI_ERR_UNDEFINED_HEADER : rc;
            return;
        }
        // Members are tried in table order and the first match is applied. If none matches,
        // SCPI_ENUM_ACCEPTING turns the refusal into status 0 without calling anything.
        for (const scpi_enumMember& m : b.members) {
            if (scpi_isParam(m.keyword, p)) {
                *c.status = scpi_setEnumElement(m.set.get());
                return;
            }
        }
        *c.status = (b.flags & SCPI_ENUM_ACCEPTING) != 0 ? 0 : SCPI_ERR_UNDEFINED_HEADER;
    } else if (c.state == SCPI_MATCH_QUERY) {
        const int32_t rc = countCheck(c.params, 0);
        // With SCPI_ENUM_ANSWER_ON_COUNT a query that fails the count check is still answered, but
        // the count error remains its status: below, rc goes before the formatting result.
        if (rc != 0 && (b.flags & SCPI_ENUM_ANSWER_ON_COUNT) == 0) {
            *c.status = rc;
            return;
        }
        for (const scpi_enumMember& m : b.members) {
            // A member with a null answer can be set but not reported, so the search moves on to
            // the next one.
            if (m.answer != nullptr && scpi_isEnumElement(m.is.get())) {
                const int32_t fmt = scpi_buffer2str(m.answer, c.answer, c.room, c.answerLength);
                *c.status = rc != 0 ? rc : fmt;
                return;
            }
        }
        *c.status = rc != 0 ? rc : SCPI_ERR_UNDEFINED_HEADER;
    }
}

bool allInstalled(const std::array<scpi_op<scpi_do>, 4>& ops)
{
    for (const auto& op : ops) {
        // Unused places of the array have neither slot nor fn and are passed over, so a row with
        // one operation needs just that one installed.
        if ((op.slot != nullptr || op.fn != nullptr) && !scpi_isInstalled(op.get())) return false;
    }
    return true;
}

void runBody(const scpi_actionBody& b, scpi_leafCall& c)
{
    if (!formAccepts(b.form, c.state)) return;
    const bool guarded = b.call != scpi_call::direct;
    // The two guarded modes differ in which error wins: with a bad parameter count and a missing
    // operation, guardedFirst reports the missing code and guardedAfter the count error. If the
    // missing code is 0, guardedFirst leaves the status from before the leaf, and guardedAfter
    // leaves the 0 of the passed count check.
    if (b.call == scpi_call::guardedFirst && !allInstalled(b.ops)) {
        if (b.missing != 0) *c.status = b.missing;
        return;
    }
    *c.status = countCheck(c.params, 0);
    if (*c.status != 0) return;
    if (b.call == scpi_call::guardedAfter && !allInstalled(b.ops)) {
        if (b.missing != 0) *c.status = b.missing;
        return;
    }
    for (const auto& op : b.ops) {
        if (op.slot == nullptr && op.fn == nullptr) continue;
        const scpi_do f = op.get();
        const int rc = guarded ? f(c.device) : scpi_callDirect(f, c.device);
        *c.status = rc;
        if (rc != 0) return;
    }
}

void runBody(const scpi_queryBody& b, scpi_leafCall& c)
{
    if (!formAccepts(b.form, c.state)) return;
    std::visit(
        [&](const auto& op) {
            const auto f = op.get();
            const bool guarded = b.call != scpi_call::direct;
            // An uninstalled guarded query returns before its parameters are counted and leaves
            // status alone.
            if (guarded && !scpi_isInstalled(f)) return;
            *c.status = countCheck(c.params, 0);
            if (*c.status != 0) return;
            const auto value = guarded ? f(c.device) : scpi_callDirect(f, c.device);
            using R = std::decay_t<decltype(value)>;
            if constexpr (std::is_pointer_v<R>) {
                // Never read through the sentinel's NULL.
                if (value == nullptr) {
                    *c.status = SCPI_ERR_UNDEFINED_HEADER;
                    return;
                }
                *c.status = formatAnswer(c, b.format, value);
            } else if constexpr (std::is_same_v<R, bool>) {
                *c.status = formatAnswer(c, b.format, value ? 1 : 0);
            } else if constexpr (std::is_same_v<R, float>) {
                *c.status = formatAnswer(c, b.format, static_cast<double>(value));
            } else {
                *c.status = formatAnswer(c, b.format, value);
            }
        },
        b.op);
}

void runBody(const scpi_answerBody& b, scpi_leafCall& c)
{
    if (!formAccepts(b.form, c.state)) return;
    *c.status = scpi_buffer2str(b.text, c.answer, c.room, c.answerLength);
}

void runBody(const scpi_blockOutBody& b, scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY) return;
    *c.status = countCheck(c.params, 0);
    if (*c.status != 0) return;
    *c.status = scpi_exec_startBdSend_file(c.link, b.path, b.done, parser);
    // The ASCII header is requested after the transfer has started without error. No answer length
    // is set here; scpi_parser leaves such a unit out of its empty-answer rule while block data is
    // being sent.
    if (*c.status == 0 && b.decimalHeader) *c.status = scpi_exec_bdSend_asciiHeader(c.link);
}

void runBody(const scpi_blockInBody& b, scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END) return;
    char* header = nullptr;
    *c.status = countCheck(c.params, b.headerParameter ? 1 : 0, &header);
    if (*c.status != 0) return;
    // Anything but a complete "#nLLL" header would start a transfer of garbage
    // length into the file.
    if (b.headerParameter &&
        (header == nullptr ||
         kxscpi_isArbitraryBlock(header, static_cast<int>(std::strlen(header))) != static_cast<int>(std::strlen(header)))) {
        *c.status = SCPI_ERR_ILLEGAL_PARAM;
        return;
    }
    *c.status = scpi_exec_startBdReceive_file(c.link, b.path, b.done, parser, header);
}

void runBody(const scpi_statusRegisterBody& b, scpi_leafCall& c)
{
    if (!scpi_isInstalled(Device_getStatusRegisters) || b.node == nullptr) return;
    DeviceStatusRegisters* registers = Device_getStatusRegisters(c.device);
    if (registers == nullptr) return;
    b.node(c.status, c.state, c.params, c.answer, c.room, c.answerLength, c.link, registers, b.group);
}

void runBody(const scpi_listBody& b, scpi_leafCall& c)
{
    if (!formAccepts(b.form, c.state) || b.routine == nullptr) return;
    if (b.configure && c.link != nullptr) {
        c.link->listFunction = b.function;
        c.link->listKind = b.kind;
    }
    // The routines report their own errors.
    *c.status = 0;
    const int n = b.routine(c.link, c.params, c.answer, c.room, scpi_analyse_cbufFull);
    if (c.state == SCPI_MATCH_QUERY && n > 0) *c.answerLength = n;
}

void runBody(const scpi_noneBody& b, scpi_leafCall& c)
{
    if (!formAccepts(b.form, c.state)) return;
    if (b.note != nullptr) printd("%s", b.note);
    // A negative params skips the count check. More than 8 would run past the array, and
    // rowProblem already keeps such rows out of the tree.
    if (b.params >= 0) {
        char* found[8] = {};
        if (b.params > 8) return;
        const int32_t rc = countCheck(c.params, b.params, found);
        if (rc != 0) {
            *c.status = rc;
            return;
        }
    }
    *c.status = b.status;
}

void runBody(const scpi_customBody& b, scpi_leafCall& c)
{
    if (b.run != nullptr) b.run(c);
}

// ---- Walking ------------------------------------------------------------------------------

enum class Outcome { notMatched, owned };

struct Walk {
    scpi_treeUnit& u;
    // Indices met on the way down, outermost first: SOURce2 followed by AIN3 gives 2, 3, and the
    // leaf sees 3 as its innermost suffix.
    int32_t suffix[kMaxSuffixes];
    int suffixCount;
};

// The null test matters while link_hc is itself null, when a missing link would otherwise compare
// equal to the panel.
bool isPanelLink(const scpi_link* link) { return link != nullptr && link == link_hc; }

void runLeaf(const scpi_row& row, Walk& w)
{
    if (scpiListMode) {
        const auto* custom = std::get_if<scpi_customBody>(&row.leaf);
        // Depends on the order of the leaf variant: index 0 is the empty body, and the handler
        // kinds follow directly after it. In a listing the remaining kinds are not run, except
        // marked custom bodies, and link rules are not applied.
        const bool handler = row.leaf.index() != 0 && row.leaf.index() < SCPI_LEAF_HANDLER_KINDS;
        if (!handler && (custom == nullptr || !custom->handlerInListing)) return;
    } else if (row.links != scpi_linkRule::any) {
        const bool allowed = row.links == scpi_linkRule::panelOnly
                                 ? isPanelLink(w.u.link)
                                 : (w.u.link != nullptr && w.u.link == link_socket);
        if (!allowed) {
            if (row.refusedNote != nullptr) printd("%s", row.refusedNote);
            return;
        }
    }
    // The initialisers follow the field order of scpi_leafCall. The header has been consumed by
    // now, so the cursor is passed as the start of the parameters.
    scpi_leafCall call{&w.u.status, w.u.state,  w.u.cursor, w.u.answer, w.u.room, &w.u.answerLength,
                       w.u.device,  w.u.link,   w.u.unit,   w.suffix,   w.suffixCount};
    std::visit([&](const auto& body) { runBody(body, call); }, row.leaf);

    // The panel is told after a successful command from another link. A command from the panel
    // itself, a query or a failed command sends nothing.
    if (!scpiListMode && w.u.state == SCPI_MATCH_END && w.u.status == 0 && !isPanelLink(w.u.link)) {
        for (scpi_sender s : row.panel.senders) {
            if (s != nullptr) s(w.u.device);
        }
    }
}

// false: the selector ended the unit (status set).
bool runSelector(const scpi_selector& s, int32_t n, Walk& w)
{
    const auto op = *s.op;
    if (scpi_isInstalled(op)) {
        const int rc = op(w.u.device, n);
        if (rc != 0) {
            w.u.status = rc;
            return false;
        }
        return true;
    }
    if (s.anyAllowed || n == SCPI_NO_SUFFIX || (s.oneAllowed && n == 1)) return true;
    w.u.status = SCPI_ERR_UNDEFINED_HEADER;
    return false;
}

Outcome walkList(const std::vector<scpi_treeNode>& list, Walk& w, int depth);

// The KEYWord<n> sibling of a plain KEYWord (MF and MF<n>), or nullptr.
const scpi_treeNode* suffixedTwin(const std::vector<scpi_treeNode>& list, const scpi_treeNode& n)
{
    if (n.kind != scpi_nodeKind::keyword) return nullptr;
    for (const scpi_treeNode& other : list) {
        if (other.kind == scpi_nodeKind::indexed && other.keyword == n.keyword) return &other;
    }
    return nullptr;
}

Outcome enter(const scpi_treeNode& n, Walk& w, int depth, const scpi_treeNode* twin = nullptr)
{
    if (scpiListMode) {
        // One path per pass: a node whose children are all done ends the pass here.
        // The listing keeps one node per keyword, so a plain keyword and its
        // suffixed twin share it: the twin's children follow the plain ones', or
        // the shared node would end before they are reached.
        if (!n.children.empty()) {
            if (walkList(n.children, w, depth + 1) == Outcome::notMatched && twin != nullptr)
                walkList(twin->children, w, depth + 1);
        } else if (n.row != nullptr) {
            runLeaf(*n.row, w);
        }
        return Outcome::owned;
    }
    const bool ended = w.u.state == SCPI_MATCH_QUERY || w.u.state == SCPI_MATCH_END;
    // On a node with children the row runs if the header ends here; otherwise the children must
    // take the rest. On a childless node it runs even with the header unfinished, and the form
    // check of the leaf decides what to do with it.
    if (n.row != nullptr && (ended || n.children.empty())) {
        runLeaf(*n.row, w);
        return Outcome::owned;
    }
    // Also reached when the header has ended on a node without a row: for FREQ? against
    // FREQuency[:CW] the optional child still has to be tried.
    if (!n.children.empty() && walkList(n.children, w, depth + 1) == Outcome::owned) return Outcome::owned;
    // A matched keyword settles the unit even if nothing below it fits, so the error stands. An
    // optional branch may step back and leave the unit to its siblings.
    return n.kind == scpi_nodeKind::branch ? Outcome::notMatched : Outcome::owned;
}

Outcome walkList(const std::vector<scpi_treeNode>& list, Walk& w, int depth)
{
    // Taken again after every node that reached a keyword test: only the
    // filter's own rejections are sure to leave the cursor and the stored path.
    scpi_nodeFilterText filter{};
    bool filterValid = false;
    for (const scpi_treeNode& n : list) {
        const bool ended = w.u.state == SCPI_MATCH_QUERY || w.u.state == SCPI_MATCH_END;
        const bool plain = n.kind == scpi_nodeKind::keyword || n.kind == scpi_nodeKind::indexed;
        // Once the header has ended, the rest of the unit is parameters.
        if (!scpiListMode && ended && plain) continue;
        // Most keywords of a long list differ in their first letter.
        if (plain) {
            if (!filterValid) filter = scpi_nodeFilterTextOf(scpi_nodeFilterAt(w.u.cursor, w.u.link));
            filterValid = true;
            if (!scpi_nodeFilterPassesKey(filter, n.filterKey)) continue;
        }
        filterValid = false;

        const char* kw = n.keyword.c_str();
        int32_t index = SCPI_NO_SUFFIX;
        int32_t localBranch = 3;
        int32_t* branch = nullptr;
        bool matched = false;
        switch (n.kind) {
        case scpi_nodeKind::keyword:
            matched = scpi_checkNode(kw, &w.u.cursor, &w.u.state, w.u.link) != 0;
            break;
        case scpi_nodeKind::indexed:
            matched = scpi_checkNodeWithIndex(kw, &w.u.cursor, &w.u.state, &index, w.u.link) != 0;
            break;
        case scpi_nodeKind::optional:
            matched = scpi_checkOptionalNode(kw, &w.u.cursor, &w.u.state, w.u.link) != 0;
            break;
        case scpi_nodeKind::branch:
            // At the root the caller's word is used, which lets scpi_parser see between its two
            // walks whether the branch was used. Deeper branches start with a fresh local one.
            branch = depth == 0 && w.u.rootBranch != nullptr ? w.u.rootBranch : &localBranch;
            matched = scpi_checkOptionalBranchNode(kw, &w.u.cursor, &w.u.state, w.u.link, branch, &index) != 0;
            break;
        case scpi_nodeKind::oldStyle: {
            char* rest = nullptr;
            // Old-style words are tested against the unit from its start, not from the cursor. The
            // cursor then moves to the text behind the word, which the leaf receives as its
            // parameters.
            matched = scpi_isOldStyleCommand(kw, w.u.unit, &rest) != 0;
            if (matched && !scpiListMode && rest != nullptr) w.u.cursor = rest;
            break;
        }
        }
        if (!matched) continue;

        const bool suffixed = n.kind == scpi_nodeKind::indexed || n.kind == scpi_nodeKind::branch;
        const bool pushed = suffixed && w.suffixCount < kMaxSuffixes;
        if (pushed) w.suffix[w.suffixCount++] = index;

        // Runs before the node's children, so that the operations of the leaf follow the channel
        // selection. A refusal counts as owned: no sibling is tried and the selector's status
        // stands.
        if (!scpiListMode && n.selector != nullptr && !runSelector(*n.selector, index, w)) {
            return Outcome::owned;
        }
        const Outcome r = enter(n, w, depth, scpiListMode ? suffixedTwin(list, n) : nullptr);
        if (r == Outcome::notMatched && !scpiListMode) {
            // An optional branch none of whose children matched.
            scpi_setOptionalBranchNoSubUsed(branch);
            // Outside list mode enter() yields notMatched for branch nodes alone, so branch is not
            // null here. An unused branch gives its suffix back and the next sibling is tried; a
            // used one ends the walk with the status it has.
            if (!scpi_checkIfOptionalBranchWasUsed(branch)) {
                if (pushed) --w.suffixCount;
                continue;
            }
        }
        return Outcome::owned;
    }
    return Outcome::notMatched;
}

}  // namespace

// ---- Public ---------------------------------------------------------------------------------

int32_t scpi_leafCall::innermostSuffix() const
{
    return suffixCount > 0 ? suffix[suffixCount - 1] : SCPI_NO_SUFFIX;
}

int32_t scpi_leafCall::powFlags() const { return isPanelLink(link) ? SCPI_UNIT_FLAG_BASE : 0; }

// Nodes keep pointers into these tables, so the rows must outlive the tree. A bad row is noted in
// problems_ and left out, and the remaining rows are still added.
scpi_tree::scpi_tree(std::initializer_list<std::span<const scpi_row>> tables)
{
    for (const auto& table : tables) {
        for (const scpi_row& row : table) add(row);
    }
}

void scpi_tree::add(const scpi_row& row)
{
    std::vector<Token> tokens;
    if (!tokenize(row.pattern, tokens)) {
        problems_.push_back(std::string("malformed pattern: ") + (row.pattern != nullptr ? row.pattern : "(null)"));
        return;
    }
    if (const std::string problem = rowProblem(row); !problem.empty()) {
        problems_.push_back(problem + row.pattern);
        return;
    }
    std::vector<scpi_treeNode>* list = &roots_;
    scpi_treeNode* node = nullptr;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        node = &childFor(*list, tokens[i], i == 0);
        list = &node->children;
    }
    // The row added earlier stays in force; the duplicate is noted and dropped.
    if (node->row != nullptr) {
        problems_.push_back(std::string("second leaf for ") + row.pattern);
        return;
    }
    node->row = &row;
}

// True means that the unit was settled, not that it succeeded: the caller reads the result from
// unit.status and unit.answerLength.
bool scpi_tree_run(const scpi_tree& tree, scpi_treeUnit& unit)
{
    Walk w{unit, {}, 0};
    return walkList(tree.roots(), w, 0) == Outcome::owned;
}
