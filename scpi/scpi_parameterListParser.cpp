/*
 * Passes comma-separated lists to the device item by item and answers list queries the same way,
 * in as many pieces as the text or the answer room demands. A handler called with no continuation
 * pending starts a list and stores itself in the link; the link's status and index carry the work
 * between calls, and finishList queues the status and frees the link. Device list setters run
 * through listSet, which brackets the added items with begin and end or abort. Device list queries
 * run through listQuery, which asks a getter until it returns null.
 */
#include "scpi/scpi_parameterListParser.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "device/device_fptrs.h"
#include "scpi/scpi_analyse.h"
#include "scpi/scpi_isparam.h"
#include "scpi/scpi_stringconv.h"
#include "scpi/state_reporter.h"
#include "tree/scpi_parser_context.h"

namespace {

// The int is the edit step: LIST_EDIT_ADD carries a value, while begin, end and abort pass null. A
// non-zero result of an add stops the list.
template <class T>
using ListSetter = int (*)(Device*, int, const T*);
template <class T>
using ListGetter = const T* (*)(Device*, uint32_t);
using LimitGetter = const kx_time* (*)(Device*);

Device* device() { return parser != nullptr ? parser->device : nullptr; }

void pushError(int32_t code)
{
    if (parser != nullptr)
        scpi_pushErrorQueue(code, &parser->errorQueue);
}

// Ends the pending list: its status goes into the error queue (0 adds nothing).
void finishList(scpi_link* link)
{
    // The continuation must be cleared: handlers take null as the first piece, and one left behind
    // would make the next list skip its begin step. listStatus may stay, as a first piece sets it
    // before use.
    pushError(link->listStatus);
    link->listContinuation = nullptr;
}

// ---- set handlers -----------------------------------------------------------

struct NoClamp {
    template <class T>
    void operator()(Device*, T&) const {}
};

// Clamps a dwell or delay time into the device's limits; a missing minimum counts
// as 0, a missing maximum as the largest double.
struct TimeClamp {
    LimitGetter min;
    LimitGetter max;
    void operator()(Device* dev, kx_time& v) const
    {
        double lo = 0.0;
        double hi = DBL_MAX;
        if (kx_isInstalled(min)) {
            const kx_time* p = min(dev);
            if (p != nullptr)
                lo = *p;
        }
        if (kx_isInstalled(max)) {
            const kx_time* p = max(dev);
            if (p != nullptr)
                hi = *p;
        }
        // The maximum is applied last and wins if the limits cross. With limits 0.001 and 10, 20
        // becomes 10 and 0 becomes 0.001.
        if (lo > v)
            v = lo;
        if (hi < v)
            v = hi;
    }
};

// Feeds one piece to op and keeps the edit open while partial is set. With "1,2" as a partial
// piece and "3" as the last, op gets begin, add 1, add 2 on the first call and add 3, end on the
// second.
template <class T, class Convert, class Clamp>
int listSet(scpi_link* link, char* text, int partial, paramListParser_continuation self,
            ListSetter<T> op, Convert convert, Clamp clamp)
{
    Device* dev = device();
    const bool installed = kx_isInstalled(op);
    if (link->listContinuation == nullptr) {
        link->listContinuation = self;
        if (installed) {
            link->listStatus = 0;
            op(dev, LIST_EDIT_BEGIN, nullptr);
        } else {
            // This status keeps the loop below from running, so an operation that is not installed
            // is never called, and the error is queued once, at the last piece.
            link->listStatus = SCPI_ERR_UNDEFINED_HEADER;
        }
    }

    // Items after an error are consumed and dropped.
    char* rest = text;
    while (link->listStatus == 0 && rest != nullptr) {
        char* item = nullptr;
        char* next = nullptr;
        // 2 means that another parameter follows at next, 0 that none was found; any other result
        // makes this item the last.
        int more = scpi_getNextParameter(rest, &item, &next);
        if (more == 0)
            break;
        T value{};
        int32_t err = convert(item, &value);
        if (err != 0) {
            link->listStatus = err;
        } else {
            clamp(dev, value);
            link->listStatus = op(dev, LIST_EDIT_ADD, &value);
        }
        rest = (more == 2) ? next : nullptr;
    }

    // The continuation and listStatus stay for the next piece, so an error in one piece also drops
    // the items of the following ones.
    if (partial)
        return 0;

    // One step closes the edit: end if no item failed, else abort. The result of the abort is not
    // taken, so the item's error is the one queued.
    if (installed) {
        if (link->listStatus == 0)
            link->listStatus = op(dev, LIST_EDIT_END, nullptr);
        else
            op(dev, LIST_EDIT_ABORT, nullptr);
    }
    finishList(link);
    return 0;
}

int32_t convertFreq(char* s, kx_freq* v) { return scpi_str2kx_freq(s, v); }
int32_t convertPow(char* s, kx_pow* v) { return scpi_str2kx_pow(s, v, 0); }
int32_t convertAngle(char* s, kx_angle* v) { return scpi_str2kx_angle(s, v); }
int32_t convertTime(char* s, kx_time* v) { return scpi_str2kx_time(s, v); }
int32_t convertDouble(char* s, double* v) { return scpi_str2double(s, v); }

// ---- query handlers ---------------------------------------------------------

// Appends one item behind the separator; texts longer than the item limit are cut.
void appendItem(char* answer, int& len, const char* item, int n)
{
    // A negative length counts as 0. The terminator written below is not counted in len, so the
    // next item overwrites it.
    n = std::clamp(n, 0, PARAMLIST_ITEM_MAX);
    std::memcpy(answer + len, item, static_cast<std::size_t>(n));
    len += n;
    answer[len] = '\0';
}

// The start of every piece of a list query. The first piece checks that no
// parameter came (-113 when nothing can answer) and leaves the query pending.
// False, with nothing to answer, when there is no room or the query has failed
// (the failure then ends it).
bool startListPiece(scpi_link* link, char* text, char* answer, int room,
                    paramListParser_continuation self, bool answerable)
{
    // The text is checked on the first piece only; an error found here waits in listStatus until a
    // call with room ends the query.
    if (link->listContinuation == nullptr) {
        link->listStatus = answerable ? _scpi_getParameters(text, 0) : SCPI_ERR_UNDEFINED_HEADER;
        link->listContinuation = self;
        link->listIndex = 0;
    }
    // Comes after the set-up above, so a query that starts without room is already pending and a
    // later call can answer it.
    if (room < 1)
        return false;
    if (link->listStatus != 0) {
        finishList(link);
        return false;
    }
    answer[0] = '\0';
    return true;
}

// Writes items until the getter ends the list or len reaches room. With room 7 and items 100, 200,
// 300, the first piece is "100,200" (length 3, then 7) and returns with listIndex 2; the next
// piece is ",300".
template <class T>
int listQuery(scpi_link* link, char* text, char* answer, int room,
              paramListParser_continuation self, ListGetter<T> get, int (*format)(const T*, char*))
{
    if (!startListPiece(link, text, answer, room, self, kx_isInstalled(get)))
        return 0;
    Device* dev = device();
    int len = 0;
    for (;;) {
        const T* value = get(dev, static_cast<uint32_t>(link->listIndex));
        // An empty list ends here at once with length 0 and no error. So does the call after a
        // piece that happened to stop on the last item.
        if (value == nullptr) {
            finishList(link);
            return len;
        }
        // Tests the index and not len, so that a later piece begins with the comma joining it to
        // the one before.
        if (link->listIndex > 0)
            answer[len++] = ',';
        char item[PARAMLIST_ITEM_MAX + 1];
        appendItem(answer, len, item, format(value, item));
        link->listIndex += 1;
        if (len >= room)
            return len;  // still pending: the next piece continues here
    }
}

// Formats through a scpi_*2str converter, cutting an item that does not fit.
template <class T>
int formatWith(int32_t (*conv)(const T*, char*, int32_t, int32_t*), const T* v, char* out)
{
    // Larger than the item limit, so that a text somewhat too long can be converted whole and then
    // cut. A failed conversion gives an empty item, which still keeps its place between the
    // commas.
    char wide[2 * (PARAMLIST_ITEM_MAX + 1)];
    int32_t n = 0;
    if (conv(v, wide, sizeof wide, &n) != 0)
        n = 0;
    n = std::min<int32_t>(n, PARAMLIST_ITEM_MAX);
    std::memcpy(out, wide, static_cast<std::size_t>(n));
    out[n] = '\0';
    return n;
}

int formatFreq(const kx_freq* v, char* out) { return formatWith(scpi_kx_freq2str, v, out); }
int formatPow(const kx_pow* v, char* out) { return formatWith(scpi_kx_pow2str, v, out); }
int formatAngle(const kx_angle* v, char* out) { return formatWith(scpi_kx_angle2str, v, out); }
int formatTime(const kx_time* v, char* out) { return formatWith(scpi_kx_time2str, v, out); }

// snprintf cuts on its own; the length is what stands in the buffer.
int printed(int n) { return std::clamp(n, 0, PARAMLIST_ITEM_MAX); }

int formatBand(const kx_freq* v, char* out)
{
    return printed(std::snprintf(out, PARAMLIST_ITEM_MAX + 1, "%lld",
                                 static_cast<long long>(v->integer)));
}

int formatDouble(const double* v, char* out)
{
    return printed(std::snprintf(out, PARAMLIST_ITEM_MAX + 1, "%f", *v));
}

int formatText(const char* v, char* out)
{
    return printed(std::snprintf(out, PARAMLIST_ITEM_MAX + 1, "\"%s\"", v));
}

// LIST:DWEL? MIN and the like: the single limit value, nothing left pending.
// Returns -1 when the query carries no single parameter (the list is answered).
int limitQuery(scpi_link* link, char* text, char* answer, int room, LimitGetter min,
               LimitGetter max)
{
    if (link->listContinuation != nullptr)
        return -1;
    char* param = nullptr;
    // Other parameter counts go on to the list query, whose first piece accepts none and reports
    // the rest.
    if (_scpi_getParameters(text, 1, &param) != 0)
        return -1;
    // A parameter that is neither keyword leaves limit null and ends as -113, like a limit that is
    // not installed or returns null.
    LimitGetter limit = nullptr;
    if (scpi_isParam("MINimum", param))
        limit = min;
    else if (scpi_isParam("MAXimum", param))
        limit = max;
    const kx_time* value = kx_isInstalled(limit) ? limit(device()) : nullptr;
    if (value == nullptr) {
        // Pushed directly, as no continuation was set that finishList would have to end. Returning
        // 0 instead of -1 keeps the list from being answered after the error.
        pushError(SCPI_ERR_UNDEFINED_HEADER);
        return 0;
    }
    int32_t n = 0;
    int32_t err = scpi_kx_time2str(value, answer, std::min(room, PARAMLIST_ITEM_MAX + 1), &n);
    if (err != 0) {
        pushError(err);
        return 0;
    }
    return n;
}

// LIST:DWEL? and LIST:DEL?: a MIN or MAX parameter asks for the limit, else the list.
int timeListQuery(scpi_link* link, char* text, char* answer, int room,
                  paramListParser_continuation self, ListGetter<kx_time> get, LimitGetter min,
                  LimitGetter max)
{
    int n = limitQuery(link, text, answer, room, min, max);
    if (n >= 0)
        return n;
    return listQuery<kx_time>(link, text, answer, room, self, get, formatTime);
}

}  // namespace

// kind must tell the true type of function: paramListParser_command and paramListParser_query cast
// the pointer back by kind, and a call through a wrong type is undefined. Change neither while a
// list is pending, since later pieces read them again.
void paramListParser_configure(scpi_link* link, paramListParser_function function, int kind)
{
    link->listFunction = function;
    link->listKind = kind;
}

// The handler passes its own address as the continuation. paramListParser_abort compares against
// that address to find the operation whose edit is open, so handler and operation must stay paired
// there too.
int paramListParser_ListFreqCmd(scpi_link* link, char* text, char*, int, int partial)
{
    return listSet<kx_freq>(link, text, partial, paramListParser_ListFreqCmd,
                            Device_setListFrequency, convertFreq, NoClamp{});
}

int paramListParser_ListPowCmd(scpi_link* link, char* text, char*, int, int partial)
{
    return listSet<kx_pow>(link, text, partial, paramListParser_ListPowCmd, Device_setListPower,
                           convertPow, NoClamp{});
}

int paramListParser_ListPhasCmd(scpi_link* link, char* text, char*, int, int partial)
{
    return listSet<kx_angle>(link, text, partial, paramListParser_ListPhasCmd,
                             Device_setListPhase, convertAngle, NoClamp{});
}

int paramListParser_ListDwelCmd(scpi_link* link, char* text, char*, int, int partial)
{
    return listSet<kx_time>(link, text, partial, paramListParser_ListDwelCmd,
                            Device_setListDwellTime, convertTime,
                            TimeClamp{Device_getListDwellTimeMin, Device_getListDwellTimeMax});
}

int paramListParser_ListDelCmd(scpi_link* link, char* text, char*, int, int partial)
{
    return listSet<kx_time>(link, text, partial, paramListParser_ListDelCmd,
                            Device_setListDelayTime, convertTime,
                            TimeClamp{Device_getListDelayTimeMin, Device_getListDelayTimeMax});
}

int paramListParser_command(scpi_link* link, char* text, char*, int, int partial)
{
    // Must come before the cast, as a function of another kind has another signature. A pending
    // list has already passed this test.
    if (link->listContinuation == nullptr && link->listKind != PARAMLIST_KIND_DOUBLE) {
        pushError(SCPI_ERR_UNDEFINED_HEADER);
        link->listContinuation = nullptr;
        return 0;
    }
    auto op = reinterpret_cast<ListSetter<double>>(link->listFunction);
    return listSet<double>(link, text, partial, paramListParser_command, op, convertDouble,
                           NoClamp{});
}

int paramListParser_AteTestSetCmd(scpi_link* link, char* text, char*, int, int partial)
{
    if (link->listContinuation == nullptr) {
        link->listStatus = kx_isInstalled(Automeasure_setTestSetDefinition)
                               ? 0
                               : SCPI_ERR_UNDEFINED_HEADER;
        link->listContinuation = paramListParser_AteTestSetCmd;
    }

    ParamListTestSetEntry definition[PARAMLIST_TESTSET_ITEMS + 1];
    int count = 0;
    char* rest = text;
    while (link->listStatus == 0 && rest != nullptr) {
        char* item = nullptr;
        char* next = nullptr;
        int more = scpi_getNextParameter(rest, &item, &next);
        if (more == 0)
            break;
        rest = (more == 2) ? next : nullptr;

        static constexpr char kLetters[] = "ofpjidrm";  // kind = position
        // An empty item must be ruled out first: strchr would find the NUL that ends kLetters and
        // give 8, the kind of the end mark.
        const char* hit = (item != nullptr && item[0] != '\0')
                              ? std::strchr(kLetters, std::tolower(static_cast<unsigned char>(item[0])))
                              : nullptr;
        if (hit == nullptr)
            continue;  // not a test letter: skipped
        ParamListTestSetEntry entry{static_cast<int32_t>(hit - kLetters), -1.0};
        // Only 'o' carries a number: "o2.5" becomes {0, 2.5}, while "P" becomes {2, -1.0}.
        if (entry.kind == 0) {
            int32_t err = scpi_str2double(item + 1, &entry.value);
            if (err != 0) {
                link->listStatus = err;
                break;
            }
        }
        if (count == PARAMLIST_TESTSET_ITEMS) {
            link->listStatus = SCPI_ERR_TOO_MUCH_DATA;  // never beyond the definition
            break;
        }
        definition[count++] = entry;
    }

    if (partial)
        return 0;

    // Kind 8 is one past the letter positions 0 to 7 and marks the end. The array has one extra
    // element for it, so a full definition still fits.
    definition[count] = ParamListTestSetEntry{8, -1.0};
    if (link->listStatus == 0 && kx_isInstalled(Automeasure_setTestSetDefinition))
        link->listStatus = Automeasure_setTestSetDefinition(device(), definition);
    finishList(link);
    return 0;
}

int paramListParser_ListFreqQuery(scpi_link* link, char* text, char* answer, int room, int)
{
    return listQuery<kx_freq>(link, text, answer, room, paramListParser_ListFreqQuery,
                              Device_getListFrequency, formatFreq);
}

int paramListParser_ListPowQuery(scpi_link* link, char* text, char* answer, int room, int)
{
    return listQuery<kx_pow>(link, text, answer, room, paramListParser_ListPowQuery,
                             Device_getListPower, formatPow);
}

int paramListParser_ListPhasQuery(scpi_link* link, char* text, char* answer, int room, int)
{
    return listQuery<kx_angle>(link, text, answer, room, paramListParser_ListPhasQuery,
                               Device_getListPhase, formatAngle);
}

int paramListParser_ListDwelQuery(scpi_link* link, char* text, char* answer, int room, int)
{
    return timeListQuery(link, text, answer, room, paramListParser_ListDwelQuery,
                         Device_getListDwellTime, Device_getListDwellTimeMin,
                         Device_getListDwellTimeMax);
}

int paramListParser_ListDelQuery(scpi_link* link, char* text, char* answer, int room, int)
{
    return timeListQuery(link, text, answer, room, paramListParser_ListDelQuery,
                         Device_getListDelayTime, Device_getListDelayTimeMin,
                         Device_getListDelayTimeMax);
}

int paramListParser_ListFreqBandQuery(scpi_link* link, char* text, char* answer, int room, int)
{
    return listQuery<kx_freq>(link, text, answer, room, paramListParser_ListFreqBandQuery,
                              Device_getListFrequencyBand, formatBand);
}

int paramListParser_query(scpi_link* link, char* text, char* answer, int room, int)
{
    if (link->listKind == PARAMLIST_KIND_TEXT) {
        auto get = reinterpret_cast<ListGetter<char>>(link->listFunction);
        return listQuery<char>(link, text, answer, room, paramListParser_query, get, formatText);
    }
    if (link->listKind == PARAMLIST_KIND_DOUBLE) {
        auto get = reinterpret_cast<ListGetter<double>>(link->listFunction);
        return listQuery<double>(link, text, answer, room, paramListParser_query, get,
                                 formatDouble);
    }
    // Any other kind: nothing to answer.
    if (link->listContinuation == nullptr)
        link->listStatus = SCPI_ERR_UNDEFINED_HEADER;
    finishList(link);
    return 0;
}

// Works in pieces like listQuery, but with ';' between items and state_reporter_read as the
// source, which ends the list by a length of 0 or less instead of a null pointer.
int paramListParser_systSettQuery(scpi_link* link, char* text, char* answer, int room, int)
{
    if (!startListPiece(link, text, answer, room, paramListParser_systSettQuery, true))
        return 0;
    int len = 0;
    for (;;) {
        char item[PARAMLIST_ITEM_MAX + 1] = {};
        int32_t n = 0;
        int32_t status = state_reporter_read(link, item, PARAMLIST_ITEM_MAX + 1, &n,
                                             link->listIndex, link->listKind);
        // Items already written in this piece are still returned; the error itself goes to the
        // queue.
        if (status != 0) {
            link->listStatus = status;
            finishList(link);
            return len;
        }
        if (n <= 0) {
            if (link->listIndex == 0) {
                // Nothing recorded: one NUL byte stands for an empty answer line.
                answer[0] = '\0';
                // Length 1 tells this apart from 0, which is returned when there is no room or the
                // query failed.
                len = 1;
            }
            finishList(link);
            return len;
        }
        if (link->listIndex > 0)
            answer[len++] = ';';
        appendItem(answer, len, item, n);
        link->listIndex += 1;
        if (len >= room)
            return len;
    }
}

void paramListParser_abort(scpi_link* link)
{
    // A list edit cut short (device clear) is aborted so the device's list is not
    // left half written; nothing is reported.
    const paramListParser_continuation pending = link->listContinuation;
    Device* dev = device();
    // Generic because the setters differ in value type. The test also covers a list pending for an
    // operation that is not installed, where no begin was sent.
    auto abortWith = [dev](auto op) {
        if (kx_isInstalled(op))
            op(dev, LIST_EDIT_ABORT, nullptr);
    };
    // A new handler built on listSet needs a branch here, or its edit stays open after a device
    // clear. Queries need none, nor does paramListParser_AteTestSetCmd, which calls its operation
    // only at the last piece.
    if (pending == paramListParser_ListFreqCmd)
        abortWith(Device_setListFrequency);
    else if (pending == paramListParser_ListPowCmd)
        abortWith(Device_setListPower);
    else if (pending == paramListParser_ListPhasCmd)
        abortWith(Device_setListPhase);
    else if (pending == paramListParser_ListDwelCmd)
        abortWith(Device_setListDwellTime);
    else if (pending == paramListParser_ListDelCmd)
        abortWith(Device_setListDelayTime);
    else if (pending == paramListParser_command && link->listKind == PARAMLIST_KIND_DOUBLE)
        abortWith(reinterpret_cast<ListSetter<double>>(link->listFunction));
    link->listContinuation = nullptr;
    link->listStatus = 0;
    link->listIndex = 0;
}
