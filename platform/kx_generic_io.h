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
//    trace=0|1.
//    The pulse modulator's requests 0xE084-0xE08B answer 0 (fail.E086 makes
//    the driver load fail); 0xE08A and 0xE08B show their records decoded.
//    The FS FPGA model's keys start with "fs." (platform/kx_gio_sim_fs.h).
//  - /sim/kx_generic_io.trace: one line per request, appended and flushed:
//      <seq> t=<us> <op> <key=value ...> rc=<result>
//    and after a block request one line per entry:
//      <seq>.<i> t=<us> entry addr=<a> n=<n> value=<v> data=<hex> wire=<hex> name="<name>"
//    Numbers are decimal, bytes upper-case hex pairs; data in buffer order, wire
//    in the order the bus sends them (highest index first).
//  - t is the stream clock in microseconds: 0 at open, advanced by the delay
//    (259) and sleep (272) entries.
//  - pace=1: a block holding a wait entry (263, 270, 275) waits inside its
//    request until the pacer releases it (kx_gio_sim_paceRelease), holding no
//    simulator lock, so other threads' requests pass meanwhile.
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
// Paced mode: blocks waiting for the pacer now, and releasing n of them.
int kx_gio_sim_paceWaiting(void);
void kx_gio_sim_paceRelease(int n);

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
