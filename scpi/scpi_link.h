// The link record through which every transport (front panel, power-on file,
// console, LAN socket, VXI-11 A and B, USB-TMC, GPIB) hands program messages to
// the executor and takes the answers back, the list of links the executor walks,
// its wake-up signal and the device access lock.
//
// Hand-off cycle of a reader transport:
//   1. room = kxcommOpenCmd(link, &wp); read at most room bytes into wp
//      (GPIB: kxcommEndCmd(link, n) when the read ended with END);
//      kxcommCloseCmd(link, n)  (0 for a failed read).
//   2. scpi_link_doHandle(link); scpi_link_waitHandled(link);
//   3. n = kxcommPeekAns(link, &rp, nullptr); send n bytes from rp;
//      kxcommClearAns(link, sent, &more);
//   4. while more is 1 repeat from 2 without reading, else back to 1.
// A room of 0 (buffer full, or a message with an END mark not yet run) still
// goes through 2 to 4 so that the executor can make progress.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cstdint>

#include "scpi/kx_event_types.h"
#include "scpi/scpi_exec_blockdata.h"

struct scpi_link;

// A list handler left pending on the link: (link, unit text, answer buffer,
// answer room, partial flag) -> answer length.
using paramListParser_continuation = int (*)(scpi_link* link, char* text, char* answer, int room,
                                             int partial);
// The generic list function configured for the next list command or query; the
// list module casts it to the setter or getter form that listKind names.
using paramListParser_function = void (*)();

constexpr int SCPI_LINK_NAME_MAX = 32;        // characters of linkName
constexpr int SCPI_LINK_ANS_SPARE = 132;      // answer bytes beyond ansSize for a held tail
constexpr int SCPI_LINK_STORED_PATH = 32;
constexpr int SCPI_LINK_EVENT_QUEUE = 8;      // events waiting behind `event`
constexpr int SCPI_LINK_FLAG_QUERY_ECHO = 1;  // bit 0 of flags

struct scpi_link {
    char* cmdBuf;       // cmdSize + 1 bytes, owned
    int cmdSize;
    int cmdLen;
    int parsePos;       // first byte of the message being executed; 0 between steps
    int scanPos;        // scanned up to here; while a message runs, its terminator
    int lastComma;      // last ',' of the unterminated message; 0 when none
    int lastSemicolon;  // last ';' between its units (outside strings); 0 when none
    int hashPos;        // '#' of an incomplete block header; -1 when none
    int endPos;         // byte that carried the END mark; -1 when none
    char* ansBuf;       // ansSize + 132 bytes, owned
    int ansSize;
    int ansLen;
    int ansRead;        // answer bytes the transport has taken
    int more;           // 1: call the executor again, without input, for more answer
    int overflow;       // answer bytes held back beyond the room; -1 only the newline
    char savedChar;     // answer byte at the cut of a held-back answer
    pthread_mutex_t dataLock;     // buffers, positions, events, clearRequest
    pthread_mutex_t handledLock;  // sleeping waiters of handledCond
    pthread_cond_t handledCond;   // broadcast when the executor has handled the link
    int pending;        // a handle request is outstanding
    int handledWaiters; // transports asleep on handledCond (the executor wakes only those)
    int clearRequest;   // device clear requested
    KX_EVENT event;     // oldest event waiting to be handled; KXEV_NULL when none
    // Events posted while `event` still waits, oldest first (events are never
    // overwritten). Taken with scpi_link_takeEvent.
    KX_EVENT eventQueue[SCPI_LINK_EVENT_QUEUE];
    int eventQueueLen;
    char linkName[SCPI_LINK_NAME_MAX + 1];
    BlockDataConfig rxBlock;
    BlockDataConfig txBlock;
    paramListParser_continuation listContinuation;  // NULL when none
    int listStatus;
    int listIndex;
    int listKind;
    paramListParser_function listFunction;
    char storedPath[SCPI_LINK_STORED_PATH];
    char* storedPathCursor;
    int keepAnswers;    // always 1
    int flags;          // bit 0: query echo
    scpi_link* next;
};

// The links, in order of creation (the order the executor serves them).
extern scpi_link* link_list;

// The executor's wake-up signal: kxcommDo is set by every handle request and
// taken by the executor (an atomic exchange). The executor sleeps on kxcommDoCond
// under kxcommDoMutex with kxcommDoSleeping set; a poster takes the mutex and
// signals only then (both sides store, then load, sequentially consistent, so
// one of them sees the other). kxcommDoCond runs on the monotonic clock, the
// clock of kx_abstime(): wait with an absolute deadline from
// scpi_link_deadlineToTimespec.
extern int kxcommDo;
extern int kxcommDoSleeping;
extern pthread_mutex_t kxcommDoMutex;
extern pthread_cond_t kxcommDoCond;

// Held by the executor while it serves links and runs the tick; any other thread
// takes it before it calls device operations or the engine.
extern pthread_mutex_t deviceAccessMutex;

// How long a waiter spins before it sleeps where the wake-up is expected soon: a
// sleeping thread's wake-up on an idle core costs more than the whole command on
// loopback (tens of microseconds on a virtual machine, whose idle cores halt).
// The transport waits for the executor to run a command...
constexpr std::uint64_t SCPI_LINK_SPIN_NS = 50'000;
// ...and the executor, after it served a link, for that link's next message: the
// client's own round trip, two wake-ups on its side.
constexpr std::uint64_t SCPI_LINK_IDLE_SPIN_NS = 200'000;
// Spinning without yielding the core, before the rest of the spin yields it
// between looks (the scheduler may have put the awaited thread on this core).
constexpr std::uint64_t SCPI_LINK_SPIN_PURE_NS = 5'000;

// Spins up to limitNs while *flag equals value; true when it changed.
bool scpi_link_spinWhile(const int* flag, int value, std::uint64_t limitNs);

// Executor side: sleeps until a handle request is posted or the deadline (a
// kx_abstime() value) has passed, and takes the request (kxcommDo := 0). True
// when one was taken.
bool scpi_link_awaitRequest(std::uint64_t deadlineNs);

// Creation (main thread, start-up, before any reader thread).
void scpi_link_initAll(scpi_link** list);
// name: at most 32 characters are kept.
void scpi_link_init(scpi_link** list, scpi_link* link, int cmdSize, int ansSize, const char* name);
void scpi_link_checkLinkList(scpi_link* list);
void scpi_link_destroy(scpi_link* link);

// Transport side.
int kxcommOpenCmd(scpi_link* link, char** writePtr);   // takes dataLock, keeps it
void kxcommEndCmd(scpi_link* link, int n);             // between open and close
void kxcommCloseCmd(scpi_link* link, int n);           // releases dataLock
int kxcommWriteCmd(scpi_link* link, const char* src, int n);
void scpi_link_doHandle(scpi_link* link);              // link may be NULL
void scpi_link_waitHandled(scpi_link* link);           // waits while pending is set
int kxcommPeekAns(scpi_link* link, char** readPtr, int* moreOut);  // takes dataLock, keeps it
int kxcommClearAns(scpi_link* link, int n, int* moreOut);          // releases dataLock
void kxcommEvent(scpi_link* link, KX_EVENT event);     // link may be NULL
void kxcommClear(scpi_link* link);
int scpi_link_flush(scpi_link* link);                  // no lock; returns 1

int scpi_link_isQueryEchoEnabled(const scpi_link* link);
void scpi_link_enableQueryEcho(scpi_link* link);
void scpi_link_disableQueryEcho(scpi_link* link);

// Executor side helpers. With dataLock held: takes the oldest waiting event
// (KXEV_NULL when none); the next one moves up into `event`. The pass that takes
// events takes them all (until KXEV_NULL) and handles them in that order after
// releasing dataLock, so a poster's wait ends with its event handled.
KX_EVENT scpi_link_takeEvent(scpi_link* link);
// Ends a handle request: pending := 0 and wakes every sleeping waiter.
void scpi_link_setHandled(scpi_link* link);
// Reads pending (an atomic load).
int scpi_link_isPending(scpi_link* link);
// An absolute kx_abstime() deadline (ns, monotonic) as the timespec that
// pthread_cond_timedwait on kxcommDoCond expects.
struct timespec scpi_link_deadlineToTimespec(std::uint64_t deadlineNs);
