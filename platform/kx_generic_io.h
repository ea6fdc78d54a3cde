// The boundary to the real-time generic I/O module (kx_generic_io): open, an
// exclusive non-blocking lock, requests that carry a value or a pointer to a
// record, close. The bus driver in hw/ is its only caller. On a unit these
// functions issue the real-time driver's calls; in this build they reach the
// simulated module below, which answers as the drivers expect and records every
// request and every bus word in a trace.
//
// Extending the simulator (platform/kx_generic_io_sim.cpp), one table each:
//  - a request: add a row {number, value or pointer, decoder, model} to
//    kGioRequests; the decoder writes the trace fields, the model answers.
//  - a slave model: add a row to kGioSlaveModels {slave, control key, default,
//    read, write, reset}; a read answers in wire order (wire[0] goes out first
//    and lands at dest[n-1]); a write sees the entry's bytes in wire order.
//
// Simulation controls, under the scratch root:
//  - /sim/kx_generic_io.conf: key=value lines, re-read when it changes:
//    sro, ad7940, ad7680, tc77, battery, pin.E013, pin.E015, pin.E016, pin.E017
//    (a number or seq:a,b,c: one per read, the last repeats), the flash's
//    w25q.busy, w25q.stuck, w25q.badbyte, w25q.id (platform/kx_gio_sim_w25q.h),
//    fail.open=1,
//    fail.lock=1, fail.E0nn=k (the next k such requests fail), pace=0|1,
//    trace=0|1, trace.limit=<bytes> (the trace file's size limit, 64 MiB).
//    The pulse modulator's requests 0xE084-0xE08B answer 0 (fail.E086 makes
//    the driver load fail); 0xE08A and 0xE08B show their records decoded.
//    The FS FPGA model's keys start with "fs." (platform/kx_gio_sim_fs.h).
//    The chirp's requests 0xE082 (stop) and 0xE083 (unblank) answer 0 and
//    show their value.
//  - /sim/kx_generic_io.trace: one line per request, appended and flushed; a
//    line that would take the file over trace.limit first moves it to
//    kx_generic_io.trace.1 (replacing the one before) and starts a new one:
//      <seq> t=<us> <op> <key=value ...> rc=<result>
//    and after a block request one line per entry:
//      <seq>.<i> t=<us> entry addr=<a> n=<n> value=<v> data=<hex> wire=<hex> name="<name>"
//    Numbers are decimal, bytes upper-case hex pairs; data in buffer order, wire
//    in the order the bus sends them (highest index first).
//  - t is the stream clock in microseconds: 0 at open, advanced by the delay
//    (259) and sleep (272) entries.
//  - pace=1: the timing models below pace the blocks; pace=0 (the default): every
//    block runs in its caller at once and every wait returns at once.
//
// Timing models (platform/kx_gio_sim_timing.h), paced mode:
//  - Virtual clock: rt_timer_read's (platform/kx_rt.h). Deterministic while the
//    test clock is on (tests advance it: kx_gio_sim_runToTick), free-running on
//    the monotonic clock otherwise, slowed down by the control key slow=k.
//    The stream clock is the executor's position on it: a block starts no
//    earlier than the virtual clock, a wait ends at the time of what it waited
//    for, 259 and 272 add their microseconds. Paced trace lines end in
//    " tick=<n>", the stream clock in 132.096 MHz ticks since open; events have
//    lines of their own:
//      <seq> t=<us> timer-start tick=<n>
//      <seq> t=<us> dwell-end n=<k> tick=<n>        (dwell of interval k over)
//      <seq> t=<us> transition n=<k> tick=<n>       (k-th since the reset)
//      <seq> t=<us> trigger tick=<n>                (taken by a 275 wait)
//      <seq> t=<us> edge level=<0|1> tick=<n>       (external input)
//  - Blocking executor: 0xE033 blocks run on one executor thread in order. A
//    request is held while an earlier block still runs, and returns once its own
//    block has run or waits in an entry; so a task is paced by the waits. A wait
//    for a trigger (275) does not hold the caller that sent it: that caller's
//    next blocks queue behind the wait and run in order after it, and their
//    requests return at once (other callers are held as behind any block); so
//    a lone setting waiting for a trigger leaves the caller free to send the
//    trigger. 0xE034, 0xE00A, reads and every other request are served meanwhile.
//    On the free-running clock a timed wait, and a caller held for it, sleep
//    until shortly before its date and spin the rest, and the hand-overs
//    between executor and caller spin briefly before they sleep, so that a
//    point costs about one scheduler wake-up, as a plain timed sleep does.
//  - Trigger: 0xE0A4 edge (1 rising), 0xE0AA alternation, 0xE0A5 delay (ticks),
//    0xE0A6 source (0 immediate, 1 bus/key, 2 external), 0xE0A7 continuous,
//    0xE0A8 type (0 normal, 1 gate, 2 point), 0xE0A9 event count (kept only),
//    0xE0AB output (kept), 0xE0BF initiate, 0xE0C0 trigger now, 0xE0BE abort.
//    A trigger counts while something is armed or waits for one: immediate at
//    once, bus/key at 0xE0C0, external at an edge of the selected slope
//    (alternating after each trigger with 0xE0AA 1); with continuous off only
//    after an initiate, one trigger per initiate; the delay postpones what the
//    trigger starts. Gate type: the timer starts and steps only while the input
//    is at the level of the selected edge. The external input is the control
//    key ext.level=0|1 (a change is an edge) and ext.pulses=n (each increase by
//    k: k pulses away from the present level and back), or
//    kx_gio_sim_externalEdge.
//  - Point timer: 0xE06C / 0xE06D load {period, dwell} (0xE06C while running
//    retimes from the next transition) without starting it; 0xE069 and entry
//    271 stop it. Entry 264 arms it under the trigger settings; 270 arms it and
//    waits for its start; 263 waits for its next transition (point type: one
//    trigger per transition); 275 waits for a trigger; 266 (u64 period, u64
//    dwell) times the interval after the next transition. Transition k falls one
//    period after transition k-1 (or the start). A wait on a stopped timer
//    returns at once (a group's first point is set up before its trigger).
//  - Release window: 0xE077 or 0xE057 open it, 0xE076 and 0xE056 close it; while
//    it is open every wait returns at once. 0xE036 releases the wait in progress.
//  - SPI timer: 0xE02A init, 0xE02B release, 0xE02E allocates the sample memory
//    (bytes), 0xE030 copies {count <= 256, first sample, data, width} with width
//    0: 16-bit samples, 3: 3-byte frames; a copy outside the memory is refused.
//    0xE02C starts (refused before init or with more samples than memory),
//    0xE02D stops, 0xE02F frees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------- requests

// Request numbers: type 0xE0, number nn, no size bits.
constexpr unsigned kx_gio_request(unsigned nn) { return 0xE000u | (nn & 0xFFu); }

// Argument records, the drivers' field order with native pointers.
struct kx_gio_text {           // 0xE002
    const char* text;
    std::uint32_t length;
};
struct kx_gio_transfer {       // 0xE00A, 0xE00B, 0xE00D, 0xE018
    std::uint32_t slave;
    std::uint32_t n;
    std::uint32_t flags;
    std::uint32_t board;
    void* data;
};
struct kx_gio_block {          // 0xE033, 0xE034
    void* entries;
    std::uint32_t bytes;
};
// The kernel pulse modulator's records.
struct kx_gio_pulmTiming {     // 0xE08A
    std::uint32_t zeros;
    std::uint32_t ones;
    std::uint32_t divider;
};
struct kx_gio_pulmBitstream {  // 0xE08B
    std::uint32_t startBit;
    std::uint32_t bitCount;
    std::uint32_t divider;
    std::uint32_t prescaler;
    std::uint32_t bitOrder;       // 1 most significant bit first
    const std::uint8_t* stream;   // 512 bytes
};
struct kx_gio_timerStart {     // 0xE02C
    std::uint32_t word[9];
};
struct kx_gio_timerAlloc {     // 0xE02E
    std::uint32_t word[4];
};
struct kx_gio_timerWrite {     // 0xE030
    std::uint32_t a;
    std::uint32_t b;
    const void* data;
    std::uint32_t c;
};

// The FS FPGA link's records (0xE054, 0xE058), in the drivers' field order with
// native pointers; 0xE053 takes a pointer to an 8-byte reply buffer.
struct kx_gio_fsBlock {        // 0xE054
    const std::uint8_t* data;
    std::uint32_t length;
};
struct kx_gio_fsImmediate {    // 0xE058
    const std::uint8_t* data;
    std::uint32_t length;
    std::uint8_t expectReply;
};

// One entry of an I/O block: header words, then n data bytes, padded to 4.
inline constexpr std::size_t KX_GIO_ENTRY_HEADER = 12;
constexpr std::size_t kx_gio_entrySize(std::uint32_t n) { return (std::size_t(n) + 15u) & ~std::size_t(3); }
static_assert(kx_gio_entrySize(0) == 12 && kx_gio_entrySize(3) == 16 && kx_gio_entrySize(16) == 28);

// Names of the pseudo addresses 256-275 ("" where none).
std::string_view kx_gio_pseudoName(std::uint32_t address);

// ---------------------------------------------------------------- boundary

// Opens the module read-write (the simulator creates /dev/kx_generic_io under the
// scratch root when missing). The descriptor, or -1.
int kx_gio_open(void);
// flock(LOCK_EX | LOCK_NB) on the descriptor: 0, or -1.
int kx_gio_lock(int fd);
int kx_gio_close(int fd);
// A request whose argument is a value, or a pointer to a record: the module's
// result (0 on success, negative on failure).
int kx_gio_ioctl(int fd, unsigned request, unsigned long value);
int kx_gio_ioctlPtr(int fd, unsigned request, void* record);

// The driver's slave registry, for the trace's names; installed at open. Fills
// out with the name of slave number 0-255 (any bus), "(unknown)" when none.
using kx_gio_nameHook = void (*)(std::uint32_t slave, char* out, std::size_t size);
void kx_gio_setNameHook(kx_gio_nameHook hook);

// ---------------------------------------------------------------- simulation

// Back to the defaults: models, knobs, stream clock, memory trace, pacing.
// Does not touch the trace file or the control file.
void kx_gio_sim_reset(void);
// Sets one control key in process (the same keys as the control file).
void kx_gio_sim_set(std::string_view key, std::string_view value);
// The memory trace (off until enabled; the executable never enables it).
void kx_gio_sim_memoryTrace(bool on);
std::vector<std::string> kx_gio_sim_traceLines(void);
void kx_gio_sim_clearTrace(void);
// Timing models (paced mode, see above).
struct kx_gio_sim_timerInfo {
    int state;                        // 0 stopped, 1 armed, 2 running
    bool variable;                    // loaded by 0xE06D
    std::uint64_t periodTicks;        // loaded
    std::uint64_t dwellTicks;
    std::uint64_t transitions;        // since the reset
    std::uint64_t lastTransitionTick;
    std::uint64_t lastTransitionTakenDate;   // rt_timer_read when a wait took it
    bool windowOpen;
    bool waiting;                     // an entry waits
};
struct kx_gio_sim_triggerInfo {
    int edge, alternate, source, continuous, type;
    std::uint32_t eventCount;
    std::uint64_t delayTicks;
    int output;
    bool initiated;
    int level;                        // external input
    std::uint64_t initiates, triggers, aborts;   // since the reset
};
struct kx_gio_sim_spiTimerInfo {
    bool initialised, running;
    std::uint32_t start[9];           // the last accepted start record
    std::size_t memoryBytes;
};
kx_gio_sim_timerInfo kx_gio_sim_timer(void);
kx_gio_sim_triggerInfo kx_gio_sim_trigger(void);
kx_gio_sim_spiTimerInfo kx_gio_sim_spiTimer(void);
std::vector<std::uint8_t> kx_gio_sim_spiTimerMemory(std::size_t offset, std::size_t n);
void kx_gio_sim_externalEdge(bool rising);
// The virtual clock, in ticks since the stream clock was 0.
std::uint64_t kx_gio_sim_nowTicks(void);
// The rt_timer_read date at which the virtual clock reaches tick.
std::uint64_t kx_gio_sim_dateOfTick(std::uint64_t tick);
// Deterministic clock: moves the test clock on to tick (never back), then waits
// (at most timeoutMs of real time) until the executor settled: idle, or waiting
// for something that has not come. True when it settled.
bool kx_gio_sim_runToTick(std::uint64_t tick, int timeoutMs = 2000);
bool kx_gio_sim_settle(int timeoutMs = 2000);

// The simulated FS FPGA (platform/kx_gio_sim_fs.h): protocol violations and
// commands decoded since the reset, a register (0-79), RAM bytes, I/O updates
// that latched the chips (0xC3, 0xC7-0xC9), control-register reconfigurations,
// the virtual stream time of the delays.
int kx_gio_sim_fsViolations(void);
std::uint64_t kx_gio_sim_fsDecoded(void);
std::uint64_t kx_gio_sim_fsRegister(unsigned reg);
std::vector<std::uint8_t> kx_gio_sim_fsRam(unsigned address, unsigned n);
std::uint64_t kx_gio_sim_fsLatches(void);
int kx_gio_sim_fsReconfigurations(void);
std::uint64_t kx_gio_sim_fsStreamNs(void);
// The loop body kept on a channel (commands between label and jump), -1 when
// none; playing runs it times more, as the FPGA would repeat it.
int kx_gio_sim_fsLoopLength(int channel);
int kx_gio_sim_fsPlayLoop(int channel, int times);
// Called under the simulator's lock with every command decoded (not the
// violations); it must not call the simulator. Null: none.
using kx_gio_fsObserver = void (*)(void* user, const std::uint8_t* command, std::size_t n, bool immediate);
void kx_gio_sim_fsSetObserver(kx_gio_fsObserver observer, void* user);
