// Executor step, program messages and command files.
#include "scpi/scpi_execute.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/kxdebug.h"
#include "core/kxstuff_time.h"
#include "device/device_fptrs.h"
#include "platform/kx_path.h"
#include "scpi/kx_event_handling.h"
#include "scpi/scpi_exec_blockdata.h"
#include "tree/scpi_parser.h"

std::uint8_t pdivCounter = 0;
RTIME scpi_execute_tickDeadline = 0;

namespace {
// The last executor step was asked for by a link (not only the tick).
bool servedLastStep = false;
}  // namespace

__attribute__((weak)) void paramListParser_abort(scpi_link* link)
{
    link->listContinuation = nullptr;
    link->listStatus = 0;
    link->listIndex = 0;
}

namespace {

scpi_execute_clock testClock = nullptr;

RTIME clockNow()
{
    return testClock != nullptr ? testClock() : kx_abstime();
}

thread_local bool holdsDeviceAccess = false;

// Marks the calling thread as holder of the device access lock for a scope that
// already holds it (the executor, a command file step).
class HoldMark {
public:
    HoldMark() : before_(holdsDeviceAccess) { holdsDeviceAccess = true; }
    ~HoldMark() { holdsDeviceAccess = before_; }
    HoldMark(const HoldMark&) = delete;
    HoldMark& operator=(const HoldMark&) = delete;

private:
    bool before_;
};

// What the executor keeps about a link between steps beyond the link record: the
// quote state of the scan, and a program message whose later units wait because
// an answer before them did not fit. An entry lives only while it is needed.
struct ExecState {
    scpi_link* link;
    bool inQuote;        // the scan stands inside a quoted string
    bool paused;         // the rest of a message waits between parsePos and scanPos
    bool pausedPartial;
    bool pausedHeader;   // its terminator is a complete block header
    // The message's answer so far ends with a newline that waiting units may still
    // replace by ';'. That newline stands at ansBuf[ansLen] and is not part of
    // ansLen yet: the transport may read the answer while the units run, so
    // nothing it can see is changed afterwards.
    bool open;
    bool listQuery;      // a list query handler is pending and continues its answer
    bool listCut;        // its answer so far was cut: the closing newline is still owed
    // A full buffer was cut between two units: the message goes on in the next
    // piece, and its answers stay on one line. cutAtUnit marks the piece that
    // runs now; join holds the newline of its answer (at ansBuf[ansLen], not
    // published) for the next piece; joinTail does the same once a held tail of
    // that answer is complete.
    bool cutAtUnit;
    bool join;
    bool joinTail;
};

constexpr int EXEC_STATES = 32;
std::array<ExecState, EXEC_STATES> execStates{};

bool idle(const ExecState& s)
{
    return !s.inQuote && !s.paused && !s.open && !s.listQuery && !s.listCut && !s.cutAtUnit && !s.join &&
           !s.joinTail;
}

ExecState& stateOf(scpi_link* link)
{
    ExecState* free = nullptr;
    for (ExecState& s : execStates) {
        if (s.link == link)
            return s;
        if (free == nullptr && (s.link == nullptr || idle(s)))
            free = &s;
    }
    // More links than entries with work pending cannot happen with the links of
    // this firmware; reuse an entry rather than fail.
    if (free == nullptr)
        free = &execStates[0];
    *free = ExecState{};
    free->link = link;
    return *free;
}

void resetState(ExecState& s)
{
    scpi_link* l = s.link;
    s = ExecState{};
    s.link = l;
}

bool isBlank(unsigned char c)
{
    return c < 0x21 && c != '\n';
}

bool isSecondDialectTerminator(const char* word, int len)
{
    return scpi_secondDialect.isDataTerminator != nullptr && scpi_secondDialect.isDataTerminator(word, len);
}

char emptyUnit[1] = {'\0'};

// Bytes the message scan must look at: blanks (rewritten), the newline, quotes
// and the separators it records. Any other byte, away from the END mark and
// outside a block header, changes nothing there.
constexpr std::array<bool, 256> kScanStops = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x21; ++c)
        t[static_cast<std::size_t>(c)] = true;
    for (unsigned char c : {'"', ',', ';', '#'})
        t[c] = true;
    return t;
}();

// Bytes where the split into units looks twice: quotes and unit ends.
constexpr std::array<bool, 256> kSplitStops = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'"', '\n', '\0', ';'})
        t[c] = true;
    return t;
}();

// Where the answer of the current unit goes and how the answers of one message join.
struct Assembly {
    scpi_link* link;
    int pos;            // answer position
    bool answered;      // an answer of this message ends at pos with its newline
    int* overflow;
    char* savedChar;
    bool cut;           // the last answer did not fit and was cut
};

int roomAt(const scpi_link* link, int pos)
{
    return std::max(0, link->ansSize - 2 - pos);
}

// Runs one unit and places its answer. continuesAnswer: a pending list query
// that writes the next part of its own answer (no separator).
void runUnit(Assembly& a, char* unit, int partial, bool continuesAnswer)
{
    scpi_link* link = a.link;
    int room = roomAt(link, a.pos);
    char* out = link->ansBuf + a.pos;
    int r = scpi_parser(link, unit, out, room, partial, 0);
    if (r <= 0)
        return;
    bool emptyLine = r == 1 && out[0] == '\0';
    // No handler writes past the spare bytes behind ansSize: a larger count is
    // not in the buffer and must not be read from beyond it.
    int len = std::min(emptyLine ? 0 : r, link->ansSize + SCPI_LINK_ANS_SPARE - a.pos);
    if (a.answered && !continuesAnswer && a.pos > 0)
        link->ansBuf[a.pos - 1] = ';';
    a.answered = true;
    if (len < room) {
        a.pos += len;
        link->ansBuf[a.pos++] = '\n';
        link->ansBuf[a.pos] = '\0';
        return;
    }
    // Too long for the room: the rest stays in the spare bytes behind ansSize and
    // goes out with the next piece.
    *a.overflow = len == room ? -1 : len - room;
    *a.savedChar = out[room];
    out[room] = '\0';
    a.pos += room;
    a.cut = true;
}

// Moves the unread answer bytes to the front and appends as much of a held tail
// as fits. Returns true when a held tail is now complete (its newline still owed).
bool compactAnswer(scpi_link* link, int* overflow, char* savedChar)
{
    const int oldLen = link->ansLen;
    if (link->ansRead > 0) {
        int unread = link->ansLen - link->ansRead;
        std::memmove(link->ansBuf, link->ansBuf + link->ansRead, static_cast<std::size_t>(unread));
        link->ansLen = unread;
        link->ansRead = 0;
    }
    if (*overflow == 0)
        return false;
    if (*overflow == -1) {
        *overflow = 0;
        *savedChar = 0;
        return true;
    }
    // The tail: savedChar, then the bytes behind the old cut.
    std::array<char, SCPI_LINK_ANS_SPARE + 8> tail{};
    int n = std::min(*overflow, static_cast<int>(tail.size()));
    tail[0] = *savedChar;
    if (n > 1)
        std::memmove(tail.data() + 1, link->ansBuf + oldLen + 1, static_cast<std::size_t>(n - 1));
    int space = std::max(0, link->ansSize - link->ansLen);
    int k = std::min(space, n);
    std::memcpy(link->ansBuf + link->ansLen, tail.data(), static_cast<std::size_t>(k));
    link->ansLen += k;
    if (k == n) {
        *overflow = 0;
        *savedChar = 0;
        link->ansBuf[link->ansLen] = '\0';
        return true;
    }
    // Still held: keep it in the same shape behind the new end.
    *overflow = n - k;
    *savedChar = tail[static_cast<std::size_t>(k)];
    link->ansBuf[link->ansLen] = '\0';
    std::memcpy(link->ansBuf + link->ansLen + 1, tail.data() + k + 1, static_cast<std::size_t>(n - k - 1));
    return false;
}

enum class Run { nothing, message, header, continuation, resume };

struct Decision {
    Run run = Run::nothing;
    int partial = 0;
    int end = -1;    // index of the message's last byte (walked inclusive)
    int next = -1;   // start of the following message
};

// Scans for the end of the message that starts at parsePos (incrementally from
// scanPos) and applies the buffer-full policy.
Decision scanAndDecide(scpi_link* link, ExecState& st)
{
    Decision d;
    char* b = link->cmdBuf;
    int term = -1;
    bool header = false;
    int i = link->scanPos;
    for (; i < link->cmdLen; ++i) {
        if (link->hashPos == -1) {
            // Up to the next byte the scan must look at, never past the END mark.
            const int stop = link->endPos >= i && link->endPos < link->cmdLen ? link->endPos : link->cmdLen;
            while (i < stop && !kScanStops[static_cast<unsigned char>(b[i])])
                ++i;
            if (i == link->cmdLen)
                break;
        }
        if (isBlank(static_cast<unsigned char>(b[i])))
            b[i] = ' ';
        const char c = b[i];
        if (i == link->endPos) {
            term = i;
            break;
        }
        if (c == '"')
            st.inQuote = !st.inQuote;
        if (!st.inQuote) {
            if (c == ',')
                link->lastComma = i;
            else if (c == ';' && link->hashPos == -1)
                link->lastSemicolon = i;
            else if (c == '#')
                link->hashPos = i;
        }
        if (link->hashPos != -1) {
            int h = kxscpi_isArbitraryBlock(b + link->hashPos, link->cmdLen - link->hashPos);
            if (h > 0) {
                term = link->hashPos + h;
                link->hashPos = -1;
                header = true;
                break;
            }
            if (h == 0)
                link->hashPos = -1;
            else if (c != '\n')
                continue;
        }
        if (c == '\n') {
            term = i;
            break;
        }
    }

    if (term >= 0) {
        st.inQuote = false;
        link->scanPos = term;
        d.end = term;
        if (header) {
            d.run = Run::header;
            d.next = term;   // the block data starts here
        } else {
            d.run = Run::message;
            d.next = term + 1;
        }
        return d;
    }
    link->scanPos = link->cmdLen;

    // A full buffer without any terminator: run what can be run as a partial
    // message, so that the transport can go on. A buffer that holds complete
    // messages is never cut; they run first and make room.
    if (link->parsePos == 0 && link->cmdLen == link->cmdSize) {
        printd("cbufFull\n");
        d.partial = 1;
        d.run = Run::message;
        if (b[link->lastComma] == ',') {
            printd("scpi_execute_link(): buffer full, execute until last program data separator ','\n");
            d.end = link->lastComma;
            d.next = link->lastComma + 1;
            return d;
        }
        // The last complete data-terminator word of the second dialect.
        int after = -1;   // the blank behind the word being looked at
        for (int k = link->cmdLen - 1; k >= 0; --k) {
            if (!isBlank(static_cast<unsigned char>(b[k])) && b[k] != ' ')
                continue;
            if (after != -1 && after - k - 1 > 0 && isSecondDialectTerminator(b + k + 1, after - k - 1)) {
                printd("scpi_execute_link(): buffer full, execute until (including) last Tessaro data terminator\n");
                d.end = after;
                d.next = after + 1;
                return d;
            }
            after = k;
        }
        // Between two units: the units before the cut are whole, so they run as
        // complete commands, and the rest waits for the next pass.
        if (link->lastSemicolon > 0 && b[link->lastSemicolon] == ';') {
            printd("scpi_execute_link(): buffer full, execute until last message unit separator ';'\n");
            d.partial = 0;
            d.end = link->lastSemicolon;
            d.next = link->lastSemicolon + 1;
            st.cutAtUnit = true;
            return d;
        }
        printd("scpi_execute_link(): buffer full, continue parsing\n");
        d.end = link->cmdLen;   // the spare byte behind the buffer ends the last unit
        d.next = link->cmdLen;
        return d;
    }
    return d;
}

}  // namespace

void scpi_execute_setClock(scpi_execute_clock clock)
{
    testClock = clock;
}

void scpi_execute_resetTick()
{
    pdivCounter = 0;
    scpi_execute_tickDeadline = 0;
}

void scpi_execute_forgetLink(scpi_link* link)
{
    for (ExecState& s : execStates)
        if (s.link == link)
            s = ExecState{};
}

bool scpi_execute_holdsDeviceAccess()
{
    return holdsDeviceAccess;
}

void openSynchronousDeviceAccess()
{
    // The lock is not recursive: taking it again on the executor thread would hang.
    assert(!holdsDeviceAccess && "device access lock taken twice on one thread");
    pthread_mutex_lock(&deviceAccessMutex);
    holdsDeviceAccess = true;
}

void closeSynchronousDeviceAccess()
{
    holdsDeviceAccess = false;
    pthread_mutex_unlock(&deviceAccessMutex);
}

void scpi_executeNullLinkEvent(KX_EVENT event)
{
    openSynchronousDeviceAccess();
    kx_event_handle(nullptr, event);
    closeSynchronousDeviceAccess();
}

bool kxexecCheckQueryInterrupted(scpi_link* link)
{
    // Asked from inside a running unit, while the transport may be taking answers.
    pthread_mutex_lock(&link->dataLock);
    const bool interrupted = link->keepAnswers == 0 && link->ansLen - link->ansRead > 0;
    pthread_mutex_unlock(&link->dataLock);
    return interrupted;
}

int scpi_execute_linkProgramMessage(scpi_link* link, int partial, int* overflowOut, char* savedCharOut)
{
    ExecState& st = stateOf(link);
    *overflowOut = 0;
    const bool resuming = st.paused;
    st.paused = false;
    if (!resuming)
        scpi_parser_prepare();

    // The earlier piece of a message cut between units left its newline open.
    const bool joined = !resuming && st.join;
    if (joined) {
        st.join = false;
        link->ansBuf[link->ansLen] = '\n';
        link->ansBuf[link->ansLen + 1] = '\0';
    }
    const bool open = (resuming && st.open) || joined;
    Assembly a{link, link->ansLen + (open ? 1 : 0), open, overflowOut, savedCharOut, false};
    st.open = false;
    char* b = link->cmdBuf;
    int unitStart = link->parsePos;
    bool quoted = false;
    for (int i = link->parsePos; i <= link->scanPos; ++i) {
        {
            // Up to the next byte where a unit may end: a stop byte, the END mark
            // or the scan position.
            const int stop = link->endPos >= i && link->endPos < link->scanPos ? link->endPos : link->scanPos;
            while (i < stop && !kSplitStops[static_cast<unsigned char>(b[i])])
                ++i;
        }
        const char c = b[i];
        bool endsBefore = false;
        bool endsAfter = false;
        if (c == '"')
            quoted = !quoted;
        if (c == '\n' || c == '\0' || (c == ';' && !quoted))
            endsBefore = true;
        else if (i == link->endPos)
            endsAfter = true;
        else if (i == link->scanPos && (partial != 0 || link->listContinuation != nullptr))
            endsBefore = true;
        if (!endsBefore && !endsAfter)
            continue;

        const int unitEnd = endsBefore ? i : i + 1;   // first byte behind the unit
        const bool hasQuestion =
            std::memchr(b + unitStart, '?', static_cast<std::size_t>(unitEnd - unitStart)) != nullptr;
        // A pending list handler may answer too.
        const bool query = hasQuestion || link->listContinuation != nullptr;
        // Waiting helps only while taking the answers out can give more room.
        const int bestRoom = roomAt(link, a.answered ? 1 : 0);
        if (query && roomAt(link, a.pos) < std::min(SCPI_EXECUTE_MIN_QUERY_ROOM, bestRoom)) {
            // The answers before it fill the buffer: this unit and the rest of the
            // message wait until the transport has taken them. The newline of the
            // last answer is held, so that a later answer can still join with ';'.
            if (a.answered) {
                a.pos -= 1;
                link->ansBuf[a.pos] = '\0';
                *overflowOut = -1;
                *savedCharOut = 0;
            }
            st.paused = true;
            st.pausedPartial = partial != 0;
            st.pausedHeader = false;
            const int added = a.pos - link->ansLen;
            link->parsePos = unitStart;
            return added;
        }

        char restore = 0;
        if (endsAfter) {
            restore = b[unitEnd];
            b[unitEnd] = '\0';
        } else {
            b[i] = '\0';
        }
        // Only a handler this unit left pending is a list query: a pending list
        // command (or a dialect load) swallows units, '?' and all, as its text.
        const bool pendingBefore = link->listContinuation != nullptr;
        const int answeredBefore = a.pos;
        runUnit(a, b + unitStart, partial, false);
        if (endsAfter)
            b[unitEnd] = restore;
        quoted = false;
        unitStart = i + 1;
        const bool startedListQuery = !pendingBefore && link->listContinuation != nullptr;
        if (a.cut) {
            if (startedListQuery) {
                st.listQuery = true;
                st.listCut = true;
            }
            if (i < link->scanPos) {
                // Units behind an answer that did not fit wait for its tail.
                st.paused = true;
                st.pausedPartial = partial != 0;
                link->parsePos = unitStart;
                return a.pos - link->ansLen;
            }
            break;
        }
        // A handler that took a '?' unit but answered nothing is a load, not a query.
        if (startedListQuery && hasQuestion && a.pos != answeredBefore)
            st.listQuery = true;
    }

    scpi_parser_execute();
    if (st.cutAtUnit) {
        // The message goes on in the next piece: its header path too, and its
        // answers join the answer line so far.
        st.cutAtUnit = false;
        if (!st.listQuery && a.answered) {
            if (a.cut) {
                st.joinTail = true;
            } else if (a.pos > link->ansLen) {
                a.pos -= 1;
                link->ansBuf[a.pos] = '\0';
                st.join = true;
            }
        }
        return a.pos - link->ansLen;
    }
    link->storedPath[0] = '\0';
    link->storedPathCursor = link->storedPath;
    return a.pos - link->ansLen;
}

namespace {

// The empty message of a pending list query: the handler writes the next part of
// its answer. Returns the bytes added.
int runContinuation(scpi_link* link, ExecState& st, int* overflow, char* savedChar)
{
    *overflow = 0;
    Assembly a{link, link->ansLen, false, overflow, savedChar, false};
    emptyUnit[0] = '\0';
    runUnit(a, emptyUnit, 0, true);
    if (a.cut)
        st.listCut = true;
    else if (a.answered)
        st.listCut = false;   // the piece fitted and got its newline
    if (link->listContinuation == nullptr)
        st.listQuery = false;
    return a.pos - link->ansLen;
}

// The "#nLLL" header that ends at end (a message's terminator after a complete
// header), copied before the units run: they may cut their parameters in place.
// Its '#' is the last one before end, since the length digits hold none.
void copyBlockHeader(const char* b, int from, int end, char (&out)[BD_ASCII_HDR_SIZE])
{
    for (int k = end - 2; k >= from && k >= end - BD_ASCII_HDR_MAX; --k) {
        if (b[k] == '#') {
            std::memcpy(out, b + k, static_cast<std::size_t>(end - k));
            out[end - k] = '\0';
            return;
        }
    }
}

// With dataLock held: takes every event waiting on the link, oldest first. They
// are handled after the lock has been released.
int takeEvents(scpi_link* link, KX_EVENT (&events)[SCPI_LINK_EVENT_QUEUE + 1])
{
    // Nearly every pass finds none: an empty slot and queue give nothing to take.
    if (link->event == KXEV_NULL && link->eventQueueLen == 0)
        return 0;
    int n = 0;
    for (KX_EVENT e; n < SCPI_LINK_EVENT_QUEUE + 1 && (e = scpi_link_takeEvent(link)) != KXEV_NULL;)
        events[n++] = e;
    return n;
}

void handleEvents(scpi_link* link, const KX_EVENT* events, int n)
{
    for (int k = 0; k < n; ++k)
        kx_event_handle(link, events[k]);
}

void dropEverything(scpi_link* link, ExecState& st)
{
    scpi_exec_cancelBlockTransfers(link);
    scpi_link_flush(link);
    // A device clear also ends what would otherwise outlive it: the held answer
    // tail, the more flag and a pending list handler.
    link->overflow = 0;
    link->savedChar = 0;
    link->more = 0;
    link->lastComma = 0;
    link->lastSemicolon = 0;
    if (link->listContinuation != nullptr)
        paramListParser_abort(link);
    link->storedPath[0] = '\0';
    link->storedPathCursor = link->storedPath;
    resetState(st);
}

}  // namespace

void scpi_execute_link(scpi_link* link)
{
    if (!scpi_link_isPending(link))
        return;
    HoldMark hold;
    pthread_mutex_lock(&link->dataLock);
    ExecState& st = stateOf(link);

    int more = 0;
    int overflow = link->overflow;
    char savedChar = link->savedChar;
    int added = 0;
    int next = link->parsePos;
    bool firstPass = true;

    for (;;) {
        if (link->clearRequest) {
            kx_event_handle(link, KXEV_CLEAR);
            dropEverything(link, st);
            link->clearRequest = 0;
            pthread_mutex_unlock(&link->dataLock);
            // Not acknowledged here: the next step serves the link again and ends the request.
            return;
        }
        if (firstPass) {
            firstPass = false;
            const bool tailCompleted = compactAnswer(link, &overflow, &savedChar);
            // The tail of a list answer that goes on is closed by its last piece.
            if (tailCompleted && st.joinTail && !st.paused) {
                // The tail of a piece cut between units: its line goes on.
                st.joinTail = false;
                st.join = true;
            } else if (tailCompleted && !(st.listQuery && link->listContinuation != nullptr)) {
                // A completed tail is closed with its newline; when units of its
                // message still wait, they may replace it by ';' (kept unpublished).
                link->ansBuf[link->ansLen] = '\n';
                link->ansBuf[link->ansLen + 1] = '\0';
                if (st.paused)
                    st.open = true;
                else
                    ++link->ansLen;
            }
        }
        link->ansLen += added;
        added = 0;
        link->parsePos = next;

        if (overflow != 0) {
            more = 1;   // the tail goes out first
            // A poster waits until its event has been handled: do not keep it
            // waiting behind an answer that the transport has not taken yet.
            KX_EVENT events[SCPI_LINK_EVENT_QUEUE + 1];
            const int nEvents = takeEvents(link, events);
            if (nEvents > 0) {
                pthread_mutex_unlock(&link->dataLock);
                handleEvents(link, events, nEvents);
                pthread_mutex_lock(&link->dataLock);
            }
            break;
        }

        if (scpi_exec_receivingBlockData(link)) {
            const int cmdLen = link->cmdLen;
            const int waiting = cmdLen - link->scanPos;
            char* bytes = link->cmdBuf + link->parsePos;
            pthread_mutex_unlock(&link->dataLock);
            int n = waiting > 0 ? scpi_exec_handleBlockDataReceive(link, bytes, waiting) : 0;
            pthread_mutex_lock(&link->dataLock);
            if (n > 0) {
                link->scanPos += n;
                next += n;
                continue;
            }
            break;
        }
        if (scpi_exec_sendingBlockData(link)) {
            if (st.open) {
                // Block data goes behind the answer line: it is closed now.
                ++link->ansLen;
                st.open = false;
            }
            const int space = link->ansSize - link->ansLen;
            char* out = link->ansBuf + link->ansLen;
            pthread_mutex_unlock(&link->dataLock);
            int n = space >= 1 ? scpi_exec_handleBlockDataSend(link, out, space) : 0;
            pthread_mutex_lock(&link->dataLock);
            if (n > 0) {
                added = n;
                continue;
            }
            more = 1;
            if (n == 0)
                printd("scpi_execute_link(): chunk is too small, returning to comm layer\n");
            break;
        }

        Decision d;
        if (st.listQuery && link->listContinuation != nullptr) {
            d.run = Run::continuation;
        } else if (st.paused) {
            d.run = st.pausedHeader ? Run::header : Run::resume;
            d.partial = st.pausedPartial ? 1 : 0;
            d.end = link->scanPos;
            d.next = st.pausedHeader ? link->scanPos : link->scanPos + 1;
        } else {
            st.listQuery = false;
            d = scanAndDecide(link, st);
            if (d.run != Run::nothing && d.end != link->scanPos) {
                // A cut before the scan position: the walk ends at the cut.
                link->scanPos = d.end;
            }
        }

        KX_EVENT events[SCPI_LINK_EVENT_QUEUE + 1];
        const int nEvents = takeEvents(link, events);
        pthread_mutex_unlock(&link->dataLock);
        handleEvents(link, events, nEvents);

        if (d.run == Run::nothing) {
            pthread_mutex_lock(&link->dataLock);
            break;
        }

        int r = 0;
        if (d.run == Run::continuation) {
            r = runContinuation(link, st, &overflow, &savedChar);
            if (r == 0 && st.listCut && link->listContinuation == nullptr) {
                // The last piece delivered was the end of the list answer: close
                // it. (A handler that is still pending had no room; it goes on.)
                st.listCut = false;
                link->ansBuf[link->ansLen] = '\n';
                link->ansBuf[link->ansLen + 1] = '\0';
                if (st.paused)
                    st.open = true;
                else
                    r = 1;
            } else if (r > 0 && overflow == 0 && st.paused) {
                // The answer is complete with its newline; waiting units may join.
                st.open = true;
                r -= 1;
            }
            if (r == 0 && link->listContinuation != nullptr)
                more = 1;   // the handler had no room: give it another turn
        } else {
            const bool header = d.run == Run::header;
            char restore = 0;
            char blockHeader[BD_ASCII_HDR_SIZE] = {};
            if (header) {
                copyBlockHeader(link->cmdBuf, link->parsePos, link->scanPos, blockHeader);
                restore = link->cmdBuf[link->scanPos];
                link->cmdBuf[link->scanPos] = '\0';
            }
            const int end = link->scanPos;
            r = scpi_execute_linkProgramMessage(link, d.partial, &overflow, &savedChar);
            if (header)
                link->cmdBuf[end] = restore;
            // Whatever became of the command, the block behind its header is
            // the host's data, never commands.
            if (header && !st.paused)
                scpi_exec_dropBlockData(link, blockHeader);
        }
        link->lastComma = 0;
        link->lastSemicolon = 0;
        pthread_mutex_lock(&link->dataLock);
        if (d.run != Run::continuation) {
            if (st.paused) {
                st.pausedHeader = d.run == Run::header;
                next = link->parsePos;   // the waiting units stay in the buffer
            } else {
                // The next message is scanned from its start. cmdLen only under
                // dataLock: the transport may add bytes while the units run.
                next = std::min(d.next, link->cmdLen);
                link->scanPos = next;
                st.inQuote = false;
            }
        }
        added = r;
        // A finished list query lets the waiting units of its message run in this
        // step, right behind its newline; anything else that waits needs the
        // transport to take the answer first.
        if (overflow != 0 || (st.paused && d.run != Run::continuation))
            more = 1;
        if (more != 0)
            break;
    }

    // End of the step: drop what has been consumed.
    link->ansLen += added;
    if (st.open) {
        // Not expected: the waiting units run in the pass that opened the
        // answer. Never lose the newline; they answer on a line of their own.
        ++link->ansLen;
        st.open = false;
    }
    const int consumed = std::clamp(next, 0, link->cmdLen);
    if (consumed > 0) {
        const int rest = link->cmdLen - consumed;
        std::memmove(link->cmdBuf, link->cmdBuf + consumed, static_cast<std::size_t>(rest));
        link->cmdLen = rest;
        link->scanPos = std::max(0, link->scanPos - consumed);
        link->endPos = link->endPos >= consumed ? link->endPos - consumed : -1;
        link->hashPos = link->hashPos >= consumed ? link->hashPos - consumed : -1;
        link->lastComma = link->lastComma >= consumed ? link->lastComma - consumed : 0;
        link->lastSemicolon = link->lastSemicolon >= consumed ? link->lastSemicolon - consumed : 0;
    }
    link->parsePos = 0;
    link->more = more;
    link->overflow = overflow;
    link->savedChar = savedChar;
    if (idle(st) && st.link == link)
        st.link = nullptr;
    pthread_mutex_unlock(&link->dataLock);
    scpi_link_setHandled(link);
}

void scpi_execute(scpi_link* list, Device* device, int tickMs)
{
    // A link that was just served often sends its next message within the
    // client's round trip; a spin saves the wake-up.
    if (testClock == nullptr && servedLastStep &&
        scpi_link_spinWhile(&kxcommDo, 0, SCPI_LINK_IDLE_SPIN_NS)) {
        // The exchange also takes a request posted meanwhile; its link's pending
        // flag is visible behind it.
        servedLastStep = __atomic_exchange_n(&kxcommDo, 0, __ATOMIC_ACQ_REL) != 0;
    } else if (testClock == nullptr) {
        servedLastStep = scpi_link_awaitRequest(scpi_execute_tickDeadline);
    } else {
        servedLastStep = __atomic_exchange_n(&kxcommDo, 0, __ATOMIC_ACQ_REL) != 0;
    }

    assert(!holdsDeviceAccess && "executor step entered with the device access lock held");
    pthread_mutex_lock(&deviceAccessMutex);
    {
        HoldMark hold;
        const RTIME now = clockNow();
        if (now >= scpi_execute_tickDeadline) {
            const std::uint8_t old = pdivCounter;
            const auto fresh = static_cast<std::uint8_t>(old + 1);
            pdivCounter = fresh;
            if (kx_isInstalled(Device_periodic))
                Device_periodic(device, static_cast<std::uint32_t>(fresh & ~old & 0xFF), fresh);
            kxstuff_runDeferredCalls(static_cast<std::uint32_t>(tickMs) * 1000u);
            // Counted from this tick, not from the old deadline.
            scpi_execute_tickDeadline = now + static_cast<RTIME>(tickMs) * 1'000'000u;
        }
        for (scpi_link* l = list; l != nullptr; l = l->next)
            scpi_execute_link(l);
    }
    pthread_mutex_unlock(&deviceAccessMutex);
}

void scpi_execute_commandFile(scpi_link* link, const char* path)
{
    KxFile file(path, "r");
    if (!file)
        return;
    std::FILE* f = file.f;
    std::string line;
    bool eof = false;
    while (!eof) {
        line.clear();
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            line.push_back(static_cast<char>(c));
            if (c == '\n')
                break;
        }
        if (c == EOF)
            eof = true;
        if (line.empty())
            break;
        if (line.back() != '\n')
            line.push_back('\n');   // the last line runs even without its newline

        char* wp = nullptr;
        int room = kxcommOpenCmd(link, &wp);
        const int n = static_cast<int>(line.size());
        if (n > room) {
            kxcommCloseCmd(link, 0);
            // Never run in pieces: a cut line would run a different command.
            printd("scpi_execute_commandFile(): line of %d characters too long for link <%s>, skipped\n", n,
                   link->linkName);
            openSynchronousDeviceAccess();
            scpi_parser_error(-223);
            closeSynchronousDeviceAccess();
            continue;
        }
        std::memcpy(wp, line.data(), static_cast<std::size_t>(n));
        kxcommCloseCmd(link, n);

        int more = 0;
        int rounds = 0;
        do {
            scpi_link_doHandle(link);
            openSynchronousDeviceAccess();
            scpi_execute_link(link);
            closeSynchronousDeviceAccess();
            scpi_link_waitHandled(link);
            char* rp = nullptr;
            int k = kxcommPeekAns(link, &rp, nullptr);
            if (k > 0)
                std::fwrite(rp, 1, static_cast<std::size_t>(k), stdout);
            kxcommClearAns(link, k, &more);
        } while (more == 1 && ++rounds < 100000);
    }
    std::fflush(stdout);
}
