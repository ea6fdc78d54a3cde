// Timing models of the simulated generic I/O module: the virtual clock and the
// stream clock, the trigger logic (0xE0A4-0xE0AB, 0xE0BE-0xE0C0), the point
// timer (0xE069, 0xE06C, 0xE06D and the pseudo entries 263, 264, 266, 270, 271,
// 275, 259, 272), the release window (0xE077/0xE057 open, 0xE076/0xE056 close,
// 0xE036 releases the current wait) and the SPI timer with its sample memory
// (0xE02A-0xE030). What they do is told in platform/kx_generic_io.h; this is the
// module side. Every function runs with the module's lock held; the waits give
// it up while they wait.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace kx_gio_timing {

// Times in units that hold a 132.096 MHz tick, a microsecond and a nanosecond
// exactly.
using SimTime = std::uint64_t;
inline constexpr SimTime PER_TICK = 15625;
inline constexpr SimTime PER_US = 2064000;
inline constexpr SimTime PER_NS = 2064;
static_assert(PER_TICK * 132096000ull == PER_NS * 1000000000ull && PER_US == 1000 * PER_NS);

// Services of the module, implemented by it.
void emitLocked(const std::string& line);
std::uint64_t nextSeqLocked();
bool tracingLocked();
void refreshControlLocked();

// Back to the defaults (no timer, trigger defaults, window closed, no memory).
void resetLocked();
// A fresh open: the stream clock starts at 0 here.
void openLocked();
bool pacedLocked();
void setPacedLocked(bool on);
// Control keys of these models ("slow", "ext.level", "ext.pulses"): true when taken.
bool applyKeyLocked(std::string_view key, std::string_view value);

// The stream clock (microseconds since open) and, in paced mode, " tick=<n>" for
// the trace lines ("" otherwise).
std::uint64_t streamUsLocked();
std::string stampLocked();

// Requests served here: true when the number is one of them.
bool servesRequest(unsigned request);
int requestLocked(unsigned request, unsigned long value, void* record, bool tracing, std::string& fields);

// A block begins to run: in paced mode the stream clock catches up with the
// virtual clock.
void blockStartsLocked();
// Runs the timing part of an entry before its trace line: waits (paced mode,
// giving up lock meanwhile), arming, timer times. lastWait: no wait follows in
// the block, so the end of this one is what a held caller waits for.
void entryLocked(std::unique_lock<std::mutex>& lock, std::uint32_t addr, std::uint32_t n, std::uint32_t value,
                 const std::uint8_t* data, bool lastWait);
// After the entry's trace line: 259 and 272 move the stream clock on.
void entryDoneLocked(std::uint32_t addr, std::uint32_t value);
// Wakes the waits (a request or a control change may release them).
void wakeAll();
// Waits on the module's wake-up for at most ms of real time.
void waitWakeLocked(std::unique_lock<std::mutex>& lock, int ms);
// The same for a caller held while an earlier block runs.
void waitHeldLocked(std::unique_lock<std::mutex>& lock, int ms);
// True while an entry waits and nothing it waits for has happened since it
// looked last (the executor is settled).
bool settledWaitLocked();
// True while an entry waits.
bool waitingLocked();
// True while a 275 entry waits for its trigger (or the trigger's delay).
bool awaitingTriggerLocked();

}  // namespace kx_gio_timing
