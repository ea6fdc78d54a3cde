/*
 * Turns the text parameters of a command node into typed calls on the device, and the device's
 * values back into answer text. Each public node function picks a value kind (parse, format,
 * compare, clamping rules) and a call shape (with or without an index) and hands both to one
 * shared template, which tells query from set by the match state. Queries choose among value,
 * minimum and maximum getters; sets parse, clamp and then call the setter. In list mode no device
 * operation runs: a node with no operation installed is only marked unsupported. That mark, and
 * the enum helpers at the end, work on the shared current node and parser context.
 */
#include "scpi/scpi_node.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "scpi/scpi_analyse.h"
#include "scpi/scpi_codes.h"
#include "scpi/scpi_stringconv.h"
#include "tree/scpi_parser_context.h"

namespace {

// ---- Argument shapes: how the device and an index reach an operation ----------

struct Plain {
    template <class F, class... A>
    auto operator()(F f, Device* d, A... a) const
    {
        return f(d, a...);
    }
};

// Puts the index between the device and the value, so one template body serves indexed and plain
// operations. The index is passed on unchecked against any range here.
struct Indexed {
    int32_t index;
    template <class F, class... A>
    auto operator()(F f, Device* d, A... a) const
    {
        return f(d, index, a...);
    }
};

// Extras that only some parsers look at: DblUnitKind reads the table, PowKind the flags. The other
// kinds ignore both, so their nodes pass an empty set.
struct ParseArgs {
    const scpi_unitTable* table = nullptr;
    int32_t flags = 0;
};

// ---- Value kinds ----------------------------------------------------------------
// byPointer: operations pass the value by pointer (NULL: no value / no limit).
// clamps: limits are read before parsing and applied after it.
// lowerWins: a value below the lower limit takes it without looking at the upper
// limit; otherwise the upper limit is applied last.

// A by-value kind clamps to the device's limits, or to its type's range.
template <class T, T Lo, T Hi>
struct ValueKind {
    using Value = T;
    static constexpr bool byPointer = false;
    static constexpr bool clamps = true;
    static constexpr bool lowerWins = false;
    // The clamp bound used when the device supplies no limit of its own. For the integer kinds it
    // equals the type's own limit and so changes nothing.
    static Value lowest() { return Lo; }
    static Value highest() { return Hi; }
    static bool less(Value a, Value b) { return a < b; }
};

// A by-pointer kind has no limit of its own: only what the device hands out.
template <class T, bool Clamps, bool LowerWins>
struct PointerKind {
    using Value = T;
    static constexpr bool byPointer = true;
    static constexpr bool clamps = Clamps;
    static constexpr bool lowerWins = LowerWins;
    // Placeholder only: a by-pointer kind compares against a bound solely after the device has
    // overwritten it, so this value never limits anything.
    static Value lowest() { return Value{}; }
    static Value highest() { return Value{}; }
};

struct Int32Kind : ValueKind<int32_t, INT32_MIN, INT32_MAX> {
    static int32_t parse(char* t, Value* v, const ParseArgs&) { return scpi_str2int(t, v); }
    static int32_t format(Value v, char* b, int32_t s, int32_t* l) { return scpi_int2str(v, b, s, l); }
};

struct Uint32Kind : ValueKind<uint32_t, 0u, UINT32_MAX> {
    static int32_t parse(char* t, Value* v, const ParseArgs&) { return scpi_str2uint(t, v); }
    static int32_t format(Value v, char* b, int32_t s, int32_t* l) { return scpi_uint2str(v, b, s, l); }
};

struct Uint64Kind : ValueKind<uint64_t, 0u, UINT64_MAX> {
    static int32_t parse(char* t, Value* v, const ParseArgs&) { return scpi_str2ulint(t, v); }
    static int32_t format(Value v, char* b, int32_t s, int32_t* l) { return scpi_ulint2str(v, b, s, l); }
};

// The finite bounds matter for infinities: without a device maximum, a parsed +infinity is clamped
// to DBL_MAX. A NaN compares false both ways and passes through unclamped.
struct DoubleKind : ValueKind<double, -DBL_MAX, DBL_MAX> {
    static int32_t parse(char* t, Value* v, const ParseArgs&) { return scpi_str2double(t, v); }
    static int32_t format(Value v, char* b, int32_t s, int32_t* l) { return scpi_double2str(v, b, s, l); }
};

// Hides only the parser of the base, so input may be read through the unit table while answers
// keep the plain double format.
struct DblUnitKind : DoubleKind {
    static int32_t parse(char* t, Value* v, const ParseArgs& a) { return scpi_str2double_unit(t, v, a.table); }
};

// Unlike DoubleKind, the fallback bounds are infinite, so an infinity survives unless the device
// gives a tighter limit.
struct FloatKind
    : ValueKind<float, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()> {
    static int32_t parse(char* t, Value* v, const ParseArgs&) { return scpi_str2float(t, v); }
    static int32_t format(Value v, char* b, int32_t s, int32_t* l)
    {
        return scpi_double2str(static_cast<double>(v), b, s, l);
    }
};

// The index variant reads a double and rounds it to float.
struct IndexFloatKind : FloatKind {
    static int32_t parse(char* t, Value* v, const ParseArgs&)
    {
        double d = 0.0;
        const int32_t rc = scpi_str2double(t, &d);
        // The output is written only on success; on an error the caller gets the code and its
        // value stays as it was.
        if (rc == 0) *v = static_cast<float>(d);
        return rc;
    }
};

struct TimeKind : PointerKind<kx_time, true, false> {
    static bool less(Value a, Value b) { return a < b; }
    static int32_t parse(char* t, Value* v, const ParseArgs&) { return scpi_str2kx_time(t, v); }
    static int32_t format(const Value* v, char* b, int32_t s, int32_t* l) { return scpi_kx_time2str(v, b, s, l); }
};

// Angles are never clamped: MIN and MAX read their limit only when asked for.
struct AngleKind : PointerKind<kx_angle, false, false> {
    // There is no less() in this kind: the comparing code sits in a discarded constexpr branch
    // when clamps is false. Setting clamps to true would need one.
    static int32_t parse(char* t, Value* v, const ParseArgs&) { return scpi_str2kx_angle(t, v); }
    static int32_t format(const Value* v, char* b, int32_t s, int32_t* l) { return scpi_kx_angle2str(v, b, s, l); }
};

// With lowerWins set, contradictory device limits resolve to the lower one, see the clamping in
// numericSet.
struct PowKind : PointerKind<kx_pow, true, true> {
    static bool less(const Value& a, const Value& b) { return kxpowCompare(&a, &b) < 0; }
    static int32_t parse(char* t, Value* v, const ParseArgs& a) { return scpi_str2kx_pow(t, v, a.flags); }
    static int32_t format(const Value* v, char* b, int32_t s, int32_t* l) { return scpi_kx_pow2str(v, b, s, l); }
};

struct FreqKind : PointerKind<kx_freq, true, true> {
    static bool less(const Value& a, const Value& b) { return kxfreqCompare(&a, &b) < 0; }
    static int32_t parse(char* t, Value* v, const ParseArgs&) { return scpi_str2kx_freq(t, v); }
    static int32_t format(const Value* v, char* b, int32_t s, int32_t* l) { return scpi_kx_freq2str(v, b, s, l); }
};

// True only if every operation is missing; a single installed one is enough to keep the node
// listed as supported.
template <class... F>
bool noneInstalled(F... ops)
{
    return (!scpi_isInstalled(ops) && ...);
}

// Asks for zero parameters, so a nonzero result tells numericQuery that it must try again with
// one.
int32_t noParameter(char* params) { return scpi_getParameterArray(params, 0, nullptr); }
int32_t oneParameter(char* params, char** p) { return scpi_getParameterArray(params, 1, p); }

// Reads a limit into a local copy at once: getMin and getMax may hand out the
// same shared result buffer.
template <class K, class Shape, class Get>
bool readLimit(const Shape& call, Device* d, Get op, typename K::Value* out)
{
    // False means no limit from the device, either because the operation is missing or because it
    // returned NULL; out then keeps the caller's default.
    if (!scpi_isInstalled(op)) return false;
    if constexpr (K::byPointer) {
        const typename K::Value* p = call(op, d);
        if (p == nullptr) return false;
        *out = *p;
    } else {
        *out = call(op, d);
    }
    return true;
}

// Answers the plain query with get, and a query with a MIN or MAX word with the matching limit
// getter. MIN and MAX work even where get is not installed.
template <class K, class Shape, class Get>
void numericQuery(int32_t* status, char* params, char* answer, int32_t size, int32_t* len, Device* d,
                  const Shape& call, Get get, Get getMin, Get getMax)
{
    // Kept because the parameter checks below overwrite the status. When no fitting operation
    // exists, the caller gets its own value back, as if this node had not acted.
    const int32_t entry = *status;
    Get chosen = get;
    *status = noParameter(params);
    if (*status == 0) {
        if (!scpi_isInstalled(get)) {
            *status = entry;
            return;
        }
    } else {
        char* p = nullptr;
        *status = oneParameter(params, &p);
        if (*status != 0) return;
        // The word matches as MIN or MINIMUM in any letter case, with trailing blanks allowed;
        // something between, such as MINI, does not match. An uninstalled limit getter is treated
        // like an unknown word.
        if (scpi_isParam("MINimum", p) && scpi_isInstalled(getMin)) {
            chosen = getMin;
        } else if (scpi_isParam("MAXimum", p) && scpi_isInstalled(getMax)) {
            chosen = getMax;
        } else {
            *status = entry;
            return;
        }
    }
    *status = K::format(call(chosen, d), answer, size, len);
}

// Order is limits, parameter, clamp, setter. Any parameter or parse error returns before the
// setter, so the device is left unchanged; otherwise the setter's own return code becomes the
// status.
template <class K, class Shape, class Get, class Set>
void numericSet(int32_t* status, char* params, Device* d, const Shape& call, const ParseArgs& args,
                Get getMin, Get getMax, Set set)
{
    using Value = typename K::Value;
    // Leaves the status exactly as the caller set it.
    if (!scpi_isInstalled(set)) return;

    Value lo = K::lowest();
    Value hi = K::highest();
    bool loFromDevice = false;
    bool hiFromDevice = false;
    // Each limit is copied into its own local before the next getter runs, since both may return
    // the same buffer.
    if constexpr (K::clamps) {
        loFromDevice = readLimit<K>(call, d, getMin, &lo);
        hiFromDevice = readLimit<K>(call, d, getMax, &hi);
    }

    char* p = nullptr;
    *status = oneParameter(params, &p);
    if (*status != 0) return;

    // Filled from exactly one source: a limit word or the parser. For unclamped kinds readLimit
    // writes it inside the condition itself, which is why those branches are empty.
    Value v{};
    if constexpr (K::clamps) {
        // The word counts only if the device really gave that limit. Otherwise the text goes on to
        // the parser, which decides whether to accept it.
        if (loFromDevice && scpi_isParam("MINimum", p)) {
            v = lo;
        } else if (hiFromDevice && scpi_isParam("MAXimum", p)) {
            v = hi;
        } else {
            *status = K::parse(p, &v, args);
            if (*status != 0) return;
        }
        // By-value kinds always clamp to their type's range; by-pointer kinds only
        // to the limits the device gave.
        const bool loActive = loFromDevice || !K::byPointer;
        const bool hiActive = hiFromDevice || !K::byPointer;
        // The two forms differ only when the limits cross. With lo 10, hi 5 and v 3, this branch
        // yields 10 and stops, while the other raises v to 10 and then lowers it to 5.
        if constexpr (K::lowerWins) {
            if (loActive && K::less(v, lo)) {
                v = lo;
            } else if (hiActive && K::less(hi, v)) {
                v = hi;
            }
        } else {
            if (loActive && K::less(v, lo)) v = lo;
            if (hiActive && K::less(hi, v)) v = hi;
        }
    } else {
        // Not clamped: MIN and MAX read the limit only when asked for.
        if (scpi_isParam("MINimum", p) && readLimit<K>(call, d, getMin, &v)) {
        } else if (scpi_isParam("MAXimum", p) && readLimit<K>(call, d, getMax, &v)) {
        } else {
            *status = K::parse(p, &v, args);
            if (*status != 0) return;
        }
    }

    // The pointer refers to the local v, so it is valid only during the call; an operation that
    // keeps the value has to copy it.
    if constexpr (K::byPointer) {
        *status = call(set, d, static_cast<const Value*>(&v));
    } else {
        *status = call(set, d, v);
    }
}

template <class K, class Shape, class Get, class Set>
void numeric(int32_t* status, int32_t state, char* params, char* answer, int32_t size, int32_t* len,
             Device* d, const Shape& call, const ParseArgs& args, Get get, Get getMin, Get getMax,
             Set set)
{
    // Comes before any look at params or answer, so list mode neither parses nor calls the device.
    if (scpiListMode) {
        if (noneInstalled(get, getMin, getMax, set)) markCurrentNodeAsNotSupported();
        return;
    }
    // Any other match state does nothing and leaves the status alone.
    if (state == SCPI_MATCH_QUERY) {
        numericQuery<K>(status, params, answer, size, len, d, call, get, getMin, getMax);
    } else if (state == SCPI_MATCH_END) {
        numericSet<K>(status, params, d, call, args, getMin, getMax, set);
    }
}

// The on/off counterpart of numeric: no limits, and two separate operations in place of one
// setter.
template <class Shape, class Is, class Switch>
void boolean(int32_t* status, int32_t state, char* params, char* answer, int32_t size, int32_t* len,
             Device* d, const Shape& call, Is is, Switch on, Switch off)
{
    if (scpiListMode) {
        if (noneInstalled(is, on, off)) markCurrentNodeAsNotSupported();
        return;
    }
    if (state == SCPI_MATCH_QUERY) {
        if (!scpi_isInstalled(is)) return;
        // The device is read before the parameter check, so a query with a surplus parameter still
        // calls the operation and then returns the error.
        const bool value = call(is, d);
        *status = noParameter(params);
        if (*status != 0) return;
        *status = scpi_bool2str(value ? 1 : 0, answer, size, len);
    } else if (state == SCPI_MATCH_END) {
        // Both are required, even though a command uses just one of them; with only one installed
        // the command does nothing and the status stays.
        if (!scpi_isInstalled(on) || !scpi_isInstalled(off)) return;
        char* p = nullptr;
        *status = oneParameter(params, &p);
        if (*status != 0) return;
        bool value = false;
        *status = scpi_str2bool(p, &value);
        if (*status != 0) return;
        *status = value ? call(on, d) : call(off, d);
    }
}

bool isLeadingBlank(char c)
{
    // Unsigned, so that bytes from 0x80 up do not turn negative and pass as blanks. The terminator
    // is excluded to stop the skipping loop at the end of the text.
    const auto u = static_cast<unsigned char>(c);
    return u != 0 && u < 0x21 && c != '\n';
}

}  // namespace

// The leading parameters shared by the node functions; PASS forwards them by these exact names and
// in this order, so the two macros must change together.
#define COMMON int32_t *status, int32_t state, char *params, char *answer, int32_t size, int32_t *len, Device *device
#define PASS status, state, params, answer, size, len, device

void scpi_node_double(COMMON, scpi_get<double> get, scpi_get<double> getMin,
                      scpi_get<double> getMax, scpi_set<double> set)
{
    numeric<DoubleKind>(PASS, Plain{}, {}, get, getMin, getMax, set);
}

void scpi_node_index_double(COMMON, int32_t index, scpi_getIdx<double> get,
                            scpi_getIdx<double> getMin, scpi_getIdx<double> getMax,
                            scpi_setIdx<double> set)
{
    numeric<DoubleKind>(PASS, Indexed{index}, {}, get, getMin, getMax, set);
}

void scpi_node_dblunit(COMMON, const scpi_unitTable* table, scpi_get<double> get,
                       scpi_get<double> getMin, scpi_get<double> getMax, scpi_set<double> set)
{
    numeric<DblUnitKind>(PASS, Plain{}, ParseArgs{table, 0}, get, getMin, getMax, set);
}

void scpi_node_float(COMMON, scpi_get<float> get, scpi_get<float> getMin, scpi_get<float> getMax,
                     scpi_set<float> set)
{
    numeric<FloatKind>(PASS, Plain{}, {}, get, getMin, getMax, set);
}

void scpi_node_index_float(COMMON, int32_t index, scpi_getIdx<float> get, scpi_getIdx<float> getMin,
                           scpi_getIdx<float> getMax, scpi_setIdx<float> set)
{
    // Uses the kind that parses as double first, so input may round differently from
    // scpi_node_float.
    numeric<IndexFloatKind>(PASS, Indexed{index}, {}, get, getMin, getMax, set);
}

void scpi_node_int32(COMMON, scpi_get<int32_t> get, scpi_get<int32_t> getMin,
                     scpi_get<int32_t> getMax, scpi_set<int32_t> set)
{
    numeric<Int32Kind>(PASS, Plain{}, {}, get, getMin, getMax, set);
}

void scpi_node_int(COMMON, scpi_get<int32_t> get, scpi_get<int32_t> getMin, scpi_get<int32_t> getMax,
                   scpi_set<int32_t> set)
{
    // Same instantiation as scpi_node_int32, so the two behave alike.
    numeric<Int32Kind>(PASS, Plain{}, {}, get, getMin, getMax, set);
}

void scpi_node_uint32(COMMON, scpi_get<uint32_t> get, scpi_get<uint32_t> getMin,
                      scpi_get<uint32_t> getMax, scpi_set<uint32_t> set)
{
    numeric<Uint32Kind>(PASS, Plain{}, {}, get, getMin, getMax, set);
}

void scpi_node_index_uint32(COMMON, int32_t index, scpi_getIdx<uint32_t> get,
                            scpi_getIdx<uint32_t> getMin, scpi_getIdx<uint32_t> getMax,
                            scpi_setIdx<uint32_t> set)
{
    numeric<Uint32Kind>(PASS, Indexed{index}, {}, get, getMin, getMax, set);
}

void scpi_node_uint64(COMMON, scpi_get<uint64_t> get, scpi_get<uint64_t> getMin,
                      scpi_get<uint64_t> getMax, scpi_set<uint64_t> set)
{
    numeric<Uint64Kind>(PASS, Plain{}, {}, get, getMin, getMax, set);
}

void scpi_node_time(COMMON, scpi_getPtr<kx_time> get, scpi_getPtr<kx_time> getMin,
                    scpi_getPtr<kx_time> getMax, scpi_setPtr<kx_time> set)
{
    numeric<TimeKind>(PASS, Plain{}, {}, get, getMin, getMax, set);
}

void scpi_node_angle(COMMON, scpi_getPtr<kx_angle> get, scpi_getPtr<kx_angle> getMin,
                     scpi_getPtr<kx_angle> getMax, scpi_setPtr<kx_angle> set)
{
    numeric<AngleKind>(PASS, Plain{}, {}, get, getMin, getMax, set);
}

void scpi_node_pow(COMMON, int32_t flags, scpi_getPtr<kx_pow> get, scpi_getPtr<kx_pow> getMin,
                   scpi_getPtr<kx_pow> getMax, scpi_setPtr<kx_pow> set)
{
    numeric<PowKind>(PASS, Plain{}, ParseArgs{nullptr, flags}, get, getMin, getMax, set);
}

void scpi_node_freq(COMMON, scpi_getPtr<kx_freq> get, scpi_getPtr<kx_freq> getMin,
                    scpi_getPtr<kx_freq> getMax, scpi_setPtr<kx_freq> set)
{
    numeric<FreqKind>(PASS, Plain{}, {}, get, getMin, getMax, set);
}

void scpi_node_bool(COMMON, scpi_is is, scpi_do on, scpi_do off)
{
    boolean(PASS, Plain{}, is, on, off);
}

void scpi_node_index_bool(COMMON, int32_t index, scpi_isIdx is, scpi_doIdx on, scpi_doIdx off)
{
    boolean(PASS, Indexed{index}, is, on, off);
}

// Passes text through without limits or MIN and MAX words. A set takes the raw rest of the line,
// so commas and inner or trailing blanks stay in the text.
void scpi_node_string(COMMON, scpi_getText get, scpi_setText set)
{
    if (scpiListMode) {
        if (noneInstalled(get, set)) markCurrentNodeAsNotSupported();
        return;
    }
    // One byte more than the longest text, for the terminator in both directions.
    char text[SCPI_NODE_TEXT_SIZE + 1];
    if (state == SCPI_MATCH_QUERY) {
        if (!scpi_isInstalled(get)) return;
        int32_t n = 0;
        // A getter that writes nothing then yields an empty answer text instead of stack contents.
        text[0] = '\0';
        const int rc = get(device, text, &n);
        // Ends the text at the buffer's last byte even if the getter filled it completely. The
        // length in n is not used; the terminator decides.
        text[SCPI_NODE_TEXT_SIZE] = '\0';
        // A failing getter is not reported as an error: the answer is the word none and the status
        // is 0.
        if (rc != 0) {
            scpi_buffer2str("none", answer, size, len);
            *status = 0;
        } else {
            *status = scpi_buffer2str(text, answer, size, len);
        }
    } else if (state == SCPI_MATCH_END) {
        if (!scpi_isInstalled(set)) return;
        // Only a NULL or empty text counts as missing. A text of blanks alone passes and reaches
        // the setter as an empty string with length 0.
        if (params == nullptr || *params == '\0') {
            *status = SCPI_ERR_MISSING_PARAM;
            return;
        }
        *status = 0;
        const char* p = params;
        while (isLeadingBlank(*p)) ++p;
        int32_t n = 0;
        // Stops at a newline and cuts longer text to SCPI_NODE_TEXT_SIZE characters without an
        // error. The bound also leaves room for the terminator written after the loop.
        while (p[n] != '\0' && p[n] != '\n' && n < SCPI_NODE_TEXT_SIZE) {
            text[n] = p[n];
            ++n;
        }
        text[n] = '\0';
        *status = set(device, text, n);
    }
}

#undef COMMON
#undef PASS

// A missing operation reads as "not this element". Without a parser context the operation is
// called with a NULL device.
bool scpi_isEnumElement(scpi_is op)
{
    if (!scpi_isInstalled(op)) return false;
    return op(parser != nullptr ? parser->device : nullptr);
}

// Unlike the node functions, which stay silent, a missing operation here gives an undefined-header
// error.
int scpi_setEnumElement(scpi_do op)
{
    if (!scpi_isInstalled(op)) return SCPI_ERR_UNDEFINED_HEADER;
    return op(parser != nullptr ? parser->device : nullptr);
}

void markCurrentNodeAsNotSupported()
{
    if (currentNode == nullptr) return;
    // Both fields change together, and only on the node the shared pointer names at the time of
    // the call; with no current node nothing happens.
    currentNode->supported = 0;
    currentNode->finished = 1;
}
