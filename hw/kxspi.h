// The SPI and GPIO bus driver. Every chip transfer of the boards goes through
// here with the chip's 32-bit address word, which routes it to the real-time
// generic I/O module (through platform/kx_generic_io.h, its only caller) or, on
// units with the FS FPGA, to the FPGA's SPI bridge (cont/fs_fpga_spi.h).
//
// On the kernel route a synchronous write becomes an entry of the I/O block: a
// 16 KB batch sent in one request. A capture (start ... stop) holds the block
// back so that a whole setting reaches the module at once; a break sends what
// is pending and lets later writes go one by one until the resume.
//
// Bus guards: the bus mutex with a per-thread claim (a claimed bus makes other
// threads' synchronous transfers fail at once), the sweep lock (the real-time
// sweep owns the bus; synchronous transfers and flushes are refused), and the
// asynchronous path with its own counted lock, which passes during a sweep.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- address word

using kxspi_address = std::uint32_t;

inline constexpr kxspi_address KXSPI_SLAVE_MASK = 0xFFu;         // bits 0-7
inline constexpr kxspi_address KXSPI_PSEUDO_BIT = 1u << 8;       // bit 8
inline constexpr kxspi_address KXSPI_IOBLOCK_ADDR_MASK = 0x1FFu; // bits 0-8
inline constexpr unsigned KXSPI_BUS_SHIFT = 9;                   // bits 9-10
inline constexpr kxspi_address KXSPI_BUS_MASK = 3u << KXSPI_BUS_SHIFT;
inline constexpr unsigned KXSPI_ROUTE_SHIFT = 11;                // bits 11-12
inline constexpr kxspi_address KXSPI_ROUTE_MASK = 3u << KXSPI_ROUTE_SHIFT;
inline constexpr kxspi_address KXSPI_REGISTRY_FLAG = 1u << 13;   // bit 13
inline constexpr kxspi_address KXSPI_ROUTE_GIVEN = 1u << 14;     // bit 14
inline constexpr unsigned KXSPI_CLOCK_SHIFT = 18;                // bits 18-20
inline constexpr kxspi_address KXSPI_CLOCK_MASK = 7u << KXSPI_CLOCK_SHIFT;

enum : unsigned { KXSPI_ROUTE_KERNEL = 0, KXSPI_ROUTE_FS = 1, KXSPI_ROUTE_ZERVO = 2 };

// FS bridge copies of the transfer flags.
inline constexpr kxspi_address KXSPI_FS_CPOL_BIT = 1u << 15;
inline constexpr kxspi_address KXSPI_FS_PASS_BIT = 1u << 16;
inline constexpr kxspi_address KXSPI_FS_LE_BIT = 1u << 17;

// Base words of the boards: route 1 given, clock index 5; bus 0 and bus 1.
inline constexpr kxspi_address KXSPI_BASE_OUT = 0x144800;
inline constexpr kxspi_address KXSPI_BASE_DDS = 0x144a00;
// Default FS read word: route 1 given, clock index 0.
inline constexpr kxspi_address KXSPI_FS_READ_BASE = 0x4800;

constexpr kxspi_address kxspi_withClock(kxspi_address a, unsigned index)
{ return (a & ~KXSPI_CLOCK_MASK) | ((index & 7u) << KXSPI_CLOCK_SHIFT); }
static_assert(KXSPI_BASE_OUT == (KXSPI_ROUTE_GIVEN | (KXSPI_ROUTE_FS << KXSPI_ROUTE_SHIFT) | (5u << KXSPI_CLOCK_SHIFT)));
static_assert(KXSPI_BASE_DDS == (KXSPI_BASE_OUT | (1u << KXSPI_BUS_SHIFT)));

// ---------------------------------------------------------------- transfer flags

inline constexpr std::uint32_t KXSPI_FLAG_CPOL_INV = 1u << 0;   // inverted clock polarity
inline constexpr std::uint32_t KXSPI_FLAG_LE = 1u << 1;         // latch-enable mode
inline constexpr std::uint32_t KXSPI_FLAG_CS_MANUAL = 1u << 2;  // caller selects the chip
inline constexpr std::uint32_t KXSPI_FLAG_PASS = 1u << 3;       // passed on to the module

// ---------------------------------------------------------------- lifecycle

// Opens and locks the module, empties the registry, the listener chain and the
// I/O block, sets the divider to 40. 0, or negative (start-up goes on; later
// transfers then fail).
int kxspiOpen(void);
// Closes the module under the bus lock; the locks stay usable for threads still
// running.
void kxspiClose(void);

// ---------------------------------------------------------------- transfers

// Synchronous write of n bytes, or a pseudo command (address 256-275, n = 0,
// its parameter in flags). 0; -240 on the FS bridge when the bus is held.
int kxspiSend(kxspi_address address, std::uint32_t n, std::uint32_t flags, const void* data);
// Synchronous read of n bytes, the first wire byte at dest[n-1]. 0; -1 (sweep
// owns the bus, bus held, null destination, not open, failed twice); -240 (FS,
// bus held); else the bridge's result.
int kxspiRecv(kxspi_address address, std::uint32_t board, std::uint32_t n, std::uint32_t flags, void* dest);
inline constexpr std::uint32_t KXSPI_ASYNC_MAX = 116;
// Write through the asynchronous path (passes while a sweep owns the bus); at
// most 116 bytes. 0, or -200.
int kxspiSend_async(kxspi_address address, std::uint32_t n, std::uint32_t flags, const void* data);
int kxspiRecv_async(kxspi_address address, std::uint32_t board, std::uint32_t n, std::uint32_t flags, void* dest);
// One transfer now, bypassing the I/O block (request 0xE00A). 0, -1 or -200.
int kxspi_sendImmediately(kxspi_address address, std::uint32_t n, std::uint32_t flags, const void* data);

int kxspiSelectChip(kxspi_address address);
int kxspiDeselectChip(void);

// ---------------------------------------------------------------- registry

inline constexpr int KXSPI_SLAVES = 128;
struct kxspi_slave {
    int slave;             // address & 0xFF; -1 = free
    std::uint8_t bus;      // address bits 9-10
    std::uint8_t flag;     // address bit 13
    char name[32];
};
void kxspi_addSlave(kxspi_address address, const char* name);
// Pseudo names for 256-272, the registered name, or "(unknown)"; static buffer.
const char* kxspi_getSlaveName(kxspi_address address);
// "100M" ... "781K" by bits 18-20; static buffer.
const char* kxspi_getClockStr(kxspi_address address);

// ---------------------------------------------------------------- locks

void kxspiLock(void);
void kxspiUnlock(void);
void kxspiLockForThread(void);
void kxspiUnlockForThread(void);
// The access test of every synchronous transfer: 1 when the transfer may go
// ahead; *taken says whether it holds the bus mutex, to pass to the exit.
int kxspiEnterThreadLock(int* taken);
void kxspiExitThreadLock(int taken);
int kxspiAccessibleByThread(void);
int kxspiMutexLockFailed(void);
void kxspiPauseLockForThread(void);
void kxspiResumeLockForThread(void);
// Counted, ownerless: another thread may release what this one took.
void kxspiLockAsync(void);
void kxspiUnlockAsync(void);

// ---------------------------------------------------------------- invalidation

struct kxspi_listener {
    kxspi_listener* next;
    void (*callback)(void* user);
    void* user;
};
// Appends it; a listener already in the chain stays where it is.
void kxspi_addInvalidationListener(kxspi_listener* listener);
void kxspi_notifyInvalidationListener(void);
// Forgets the chain; 0.
int kxspiReset(void);

// ---------------------------------------------------------------- module services

int kxspiSetBitrateDivider(unsigned divider);
int kxspiSetChipSelectDelay(unsigned delay);
// One-word reply of a pin request (0xE013, 0xE015-0xE017); -1 when not open or
// when the request fails.
int kxspiReadPinState(unsigned request);
// n bytes from sub-device 0 (0xE00D); nothing while the sweep owns the bus.
int kxspiModule0Recv(std::uint32_t n, void* dest);

int kxspi_spiTimerInit(void);
int kxspi_spiTimerRelease(void);
int kxspi_spiTimerStart(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3, std::uint32_t p4,
                        std::uint32_t p5, std::uint32_t p6);
int kxspi_spiTimerStop(void);
int kxspi_spiTimerAllocmem(std::uint32_t size);
int kxspi_spiTimerFreemem(void);
int kxspi_spiTimerWritemem(std::uint32_t a, std::uint32_t b, const void* data, std::uint32_t c);

// Hooks nothing in the system fills.
using kxspi_recvFunction = int (*)(kxspi_address slave, std::uint32_t board, std::uint32_t n, std::uint32_t flags, void* dest);
using kxspi_sendFunction = int (*)(kxspi_address slave, std::uint32_t n, std::uint32_t flags, const void* data);
void kxspiRegisterRecvFunction(kxspi_recvFunction f);
void kxspiRegisterSendFunction(kxspi_sendFunction f);
extern int (*KXSPI_ZERVO_FPGA_spiWrite)(kxspi_address address, std::uint32_t n, const void* data);
extern int (*KXSPI_ZERVO_FPGA_spiRead)(kxspi_address address, std::uint32_t n, void* dest);
extern int (*KXSPI_ZERVO_FPGA_spiSelectChip)(kxspi_address address, int arg);
extern int (*KXSPI_ZERVO_FPGA_spiDeselectChip)(kxspi_address address);

// ---------------------------------------------------------------- I/O block and capture

inline constexpr std::size_t IO_BLOCK_SIZE = 16384;

// Entry header; n data bytes follow at +12, padded to a multiple of 4.
struct io_block_entry {
    std::uint32_t address;  // bits 0-8: slave 0-255 or pseudo command 256-275
    std::uint32_t n;
    std::uint32_t value;    // transfer flags, or the pseudo command's parameter
};
static_assert(sizeof(io_block_entry) == 12);
std::uint8_t* io_block_getData(io_block_entry* entry);

enum : std::uint32_t {
    KX_IO_ADDR_END = 256,
    KX_IO_ADDR_IOUPD = 257,
    KX_IO_ADDR_IOUPD_TRIG = 258,
    KX_IO_ADDR_DELAY_US = 259,
    KX_IO_ADDR_SYNC = 262,
    KX_IO_ADDR_WAIT_TRAN = 263,
    KX_IO_ADDR_TRIG_TMR = 264,
    KX_IO_ADDR_EMPTY = 265,
    KX_IO_ADDR_SET_TIMER = 266,
    KX_IO_ADDR_DEBUG = 267,
    KX_IO_ADDR_MUTE = 268,
    KX_IO_ADDR_IS_TRAN = 269,
    KX_IO_ADDR_AWAIT_TRIG_TMR = 270,
    KX_IO_ADDR_STOP_TIMER = 271,
    KX_IO_ADDR_SLEEP_US = 272,
    KX_IO_ADDR_SET_IOUPD = 273,
    KX_IO_ADDR_AWAIT_TRIG = 275,
};
// Values of KX_IO_ADDR_MUTE besides 1 (unmuted) and 2 (muted).
inline constexpr std::uint32_t MUTE_CONF_DIS_TPT = 16;
inline constexpr std::uint32_t MUTE_CONF_EN_TPT = 32;

inline constexpr std::size_t KXSPI_CAPTURE_BUFFER_SIZE = 2004;
extern std::uint8_t kxspi_captureBuffer[KXSPI_CAPTURE_BUFFER_SIZE];

void kxspi_initCapture(void);
// Appends one entry: 1 when taken (buffered or sent), 0 on FS units, -1 when it
// could not be kept (dropped; see the message on standard error).
int kxspi_doCapture(std::uint32_t address, std::uint32_t n, std::uint32_t value, const void* data);
int kxspi_sendCaptureImmediately(void);
void kxspi_sendCapture(void);
int kxspi_startCapture(void* buffer, std::size_t size);
int kxspi_stopCapture(void);
int kxspi_breakCapture(void);
int kxspi_resumeCapture(void);
int kxspi_isCaptureActive(void);
int kxspi_getCaptureSize(void);

// Sticky: a block or entry was dropped since the last call. Read and cleared.
int kxspi_takeDroppedLatch(void);
