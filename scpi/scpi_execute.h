// The executor: the main thread's loop step that runs the 250 ms tick and serves
// every link that asked for handling, the program-message and message-unit split,
// the assembly of answers, command files, and synchronous device access for the
// other threads.
#pragma once

#include <cstdint>

#include "platform/kx_rt.h"
#include "scpi/kx_event_types.h"
#include "scpi/scpi_link.h"

struct Device;

constexpr int SCPI_EXECUTE_TICK_MS = 250;

// A query starts only with at least this much answer room, unless the answer
// buffer is empty; otherwise it waits until the transport has taken the answers
// before it (a query formatter that does not fit would fail with -400).
constexpr int SCPI_EXECUTE_MIN_QUERY_ROOM = 132;

// Tick state: the 8-bit tick divider and the deadline of the next tick (an
// absolute time of the clock below, in ns; 0 at start so that the first step ticks).
extern std::uint8_t pdivCounter;
extern RTIME scpi_execute_tickDeadline;

// The executor's clock: kx_abstime() (monotonic) unless a test sets its own. With
// a test clock the step never sleeps on the wake-up condition.
using scpi_execute_clock = RTIME (*)();
void scpi_execute_setClock(scpi_execute_clock clock);   // NULL: kx_abstime
void scpi_execute_resetTick();

// One executor step over the list.
void scpi_execute(scpi_link* list, Device* device, int tickMs);
// Serves one link; the caller holds the device access lock.
void scpi_execute_link(scpi_link* link);
// Runs the program message from parsePos to scanPos; returns the answer bytes added.
int scpi_execute_linkProgramMessage(scpi_link* link, int partial, int* overflowOut, char* savedCharOut);

// The device access lock for threads other than the executor. Not recursive: the
// executor thread (or a thread that holds it already) must never take it again.
void openSynchronousDeviceAccess();
void closeSynchronousDeviceAccess();
// True while the calling thread holds the device access lock through the
// executor or the two functions above.
bool scpi_execute_holdsDeviceAccess();

// An event posted without a link: runs the event handler on the caller's thread
// under the device access lock.
void scpi_executeNullLinkEvent(KX_EVENT event);

// Runs the lines of a file (a system path) as program messages through the link,
// on the caller's thread; the answers go to standard output.
void scpi_execute_commandFile(scpi_link* link, const char* path);

// True when the link does not keep answers and unread answer bytes wait. Takes
// the link's dataLock: call it from a running unit, never with that lock held.
bool kxexecCheckQueryInterrupted(scpi_link* link);

// Forgets the executor's bookkeeping of a link (a paused message, an open answer);
// for links that are destroyed (tests).
void scpi_execute_forgetLink(scpi_link* link);

// Ends a pending list handler without completing it (device clear). The list
// module provides the real one (abort the list edit, report nothing); the default
// only drops the handler.
void paramListParser_abort(scpi_link* link);
