/*
 * Routes SPI transfers and chip selects to the kernel module, the FS bridge or the ZERVO hooks, by
 * option_fs and the route bits of the address. kxspiOpen must run first, since it sets option_fs
 * and publishes the device descriptor in kxkono. Synchronous kernel and bridge transfers share
 * spiMutex through kxspiEnterThreadLock, and kxspiLockForThread lets one thread keep it over
 * several transfers. Asynchronous kernel transfers use the separate lock spiAsync. The spiLock
 * flag makes synchronous kernel transfers fail instead of wait. The slave registry and the
 * listener chain each have a mutex of their own.
 */
#include "hw/kxspi.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "cont/fs_fpga_spi.h"
#include "core/kxdebug.h"
#include "device/device_config.h"
#include "hw/kxspi_internal.h"
#include "platform/kx_generic_io.h"

// ---------------------------------------------------------------- state

std::atomic<int> kxkono{-1};
std::atomic<std::uint8_t> option_fs{0};

// These hooks may be null: kxspiSend then sends nothing and returns 0, while kxspiRecv falls
// through to its later paths.
int (*KXSPI_ZERVO_FPGA_spiWrite)(kxspi_address, std::uint32_t, const void*) = nullptr;
int (*KXSPI_ZERVO_FPGA_spiRead)(kxspi_address, std::uint32_t, void*) = nullptr;
int (*KXSPI_ZERVO_FPGA_spiSelectChip)(kxspi_address, int) = nullptr;
int (*KXSPI_ZERVO_FPGA_spiDeselectChip)(kxspi_address) = nullptr;

namespace {

// The bus mutex is never destroyed: threads may still hold it at exit.
std::timed_mutex spiMutex;
// Set while a thread holds spiMutex as a claim. The thread id and the claim count have a meaning
// just while this is nonzero; a plain transfer holds the mutex without setting it.
std::atomic<std::uint8_t> spiLockedByThread{0};
std::atomic<std::thread::id> spiMutexLockThread{};
int spiClaimCount = 0;  // changed only by the claiming thread
// Remembers that a transfer was refused because of the thread lock, until kxspiMutexLockFailed
// reads and clears it.
std::atomic<std::uint8_t> spiMutexLockFailed{0};
std::atomic<int> spiMutexBypass{0};
std::atomic<std::uint8_t> spiLock{0};
std::atomic<kxspi_address> spiSelectAddr{0};
std::uint8_t spiSelectExitLock = 0;

// The asynchronous path's lock: a binary semaphore, so the counted lock taken on
// one thread can be released on another.
struct AsyncLock {
    std::mutex m;
    std::condition_variable cv;
    // True for a single asynchronous transfer as well as for the counted lock; count is above zero
    // just for the counted lock.
    bool held = false;
    int count = 0;
};
AsyncLock spiAsync;

// Waits while another transfer or the counted lock holds the semaphore. The inner mutex is free
// again on return, so it is the flag that keeps others out during the request.
void asyncAcquire()
{
    std::unique_lock<std::mutex> l(spiAsync.m);
    spiAsync.cv.wait(l, [] { return !spiAsync.held; });
    spiAsync.held = true;
}

void asyncRelease()
{
    std::lock_guard<std::mutex> l(spiAsync.m);
    spiAsync.held = false;
    spiAsync.cv.notify_all();
}

std::atomic<kxspi_recvFunction> kxspiRecv_alt{nullptr};
std::atomic<kxspi_sendFunction> kxspiSend_alt{nullptr};

std::mutex listenerMutex;
kxspi_listener* kxspiInvalidationListener = nullptr;

std::mutex registryMutex;
kxspi_slave kxspi_slave_list[KXSPI_SLAVES];

// Needs no lock: another thread's claim stores another id, so it can never match the caller's.
bool isClaimer() { return spiLockedByThread.load() != 0 && spiMutexLockThread.load() == std::this_thread::get_id(); }

bool routeGiven(kxspi_address a) { return (a & KXSPI_ROUTE_GIVEN) != 0; }
unsigned routeOf(kxspi_address a) { return (a & KXSPI_ROUTE_MASK) >> KXSPI_ROUTE_SHIFT; }
bool givenRoute(kxspi_address a, unsigned route) { return routeGiven(a) && routeOf(a) == route; }

// Adds bits to the bridge word and clears none, so bits already present in the address stay.
kxspi_address mapFlags(kxspi_address word, std::uint32_t flags)
{
    if (flags & KXSPI_FLAG_CPOL_INV)
        word |= KXSPI_FS_CPOL_BIT;
    if (flags & KXSPI_FLAG_PASS)
        word |= KXSPI_FS_PASS_BIT;
    if (flags & KXSPI_FLAG_LE)
        word |= KXSPI_FS_LE_BIT;
    return word;
}

// An address that names the FS route is used whole; another one keeps its low address bits and
// gets the output base. The flags are merged in both cases.
kxspi_address bridgeWriteWord(kxspi_address a, std::uint32_t flags)
{
    kxspi_address word = givenRoute(a, KXSPI_ROUTE_FS) ? a : ((a & KXSPI_IOBLOCK_ADDR_MASK) | KXSPI_BASE_OUT);
    return mapFlags(word, flags);
}

// Unlike the write word, an address with a given route is returned as it is and the flags are
// ignored.
kxspi_address bridgeReadWord(kxspi_address a, std::uint32_t flags)
{
    if (routeGiven(a))
        return a;
    return mapFlags((a & KXSPI_IOBLOCK_ADDR_MASK) | KXSPI_FS_READ_BASE, flags);
}

// The registry's names for the module's trace.
void traceName(std::uint32_t slave, char* out, std::size_t size)
{
    // Compares the slave number alone, not the bus: if two buses use the same number, the first
    // entry in the list supplies the name.
    std::lock_guard<std::mutex> l(registryMutex);
    for (const kxspi_slave& s : kxspi_slave_list)
        if (s.slave == static_cast<int>(slave)) {
            std::snprintf(out, size, "%s", s.name);
            return;
        }
    std::snprintf(out, size, "(unknown)");
}

}  // namespace

// One request, tried twice; the first failure prints the message.
int kxspi_requestTwice(unsigned request, void* record, const char* retryMessage, bool toStdout)
{
    // The descriptor is read once, so both tries go to the same device even if kxkono changes in
    // between. A second failure returns -1 without another message.
    int fd = kxkono.load();
    if (kx_gio_ioctlPtr(fd, request, record) == 0)
        return 0;
    if (toStdout) {
        std::puts(retryMessage);
        std::fflush(stdout);
    } else {
        printd("%s\n", retryMessage);
    }
    return kx_gio_ioctlPtr(fd, request, record) == 0 ? 0 : -1;
}

bool kxspi_sweepOwnsBus(void) { return spiLock.load() != 0; }
void kxspi_setMutexLockFailed(void) { spiMutexLockFailed.store(1); }

// ---------------------------------------------------------------- lifecycle

int kxspiOpen(void)
{
    option_fs.store(static_cast<std::uint8_t>(device_config_usesOptionFs() != 0));
    kxspiRecv_alt.store(nullptr);
    kxspiSend_alt.store(nullptr);
    spiMutexBypass.store(0);
    spiLockedByThread.store(0);
    spiSelectExitLock = 0;
    {
        std::lock_guard<std::mutex> l(spiAsync.m);
        spiAsync.count = 0;
    }
    // Publishes -1 before closing, so threads that load kxkono from here on see a closed device
    // and not a stale descriptor.
    int old = kxkono.exchange(-1);
    if (old >= 0)
        kx_gio_close(old);
    int fd = kx_gio_open();
    printd("kxspiOpen(): fileno %d\n", fd);
    int locked = fd >= 0 ? kx_gio_lock(fd) : -1;
    kxspiReset();
    {
        std::lock_guard<std::mutex> l(registryMutex);
        // Filling with 0xFF makes each slave field -1, the mark by which kxspi_addSlave finds a
        // free entry.
        std::memset(kxspi_slave_list, 0xFF, sizeof kxspi_slave_list);
    }
    kx_gio_setNameHook(traceName);
    kxspi_initCapture();
    if (fd < 0) {
        printd("kxspiOpen(): could not open the SPI/GPIO kernel module device node\n");
        return fd;
    }
    if (locked != 0) {
        printd("kxspiOpen(): could not get exclusive access to the SPI/GPIO kernel module,\n"
               "terminate all processes accessing SPI/GPIO\n");
        // Another process drives the hardware: leave it alone.
        kx_gio_close(fd);
        return -1;
    }
    // The descriptor becomes visible only after exclusive access was gained. It must be stored
    // before the next call, because kxspiSetBitrateDivider reads kxkono and returns -1 while that
    // is negative.
    kxkono.store(fd);
    kxspiSetBitrateDivider(40);
    return 0;
}

void kxspiClose(void)
{
    // Other threads still run on the exit path: wait a while for the bus, but
    // never for ever, and leave the locks in place.
    bool own = isClaimer();
    // A claimer already holds the mutex and must not lock it again, as std::timed_mutex is not
    // recursive. After 500 ms without success the device is closed all the same, and the mutex is
    // released below only if it was taken here.
    bool taken = !own && spiMutex.try_lock_for(std::chrono::milliseconds(500));
    int fd = kxkono.exchange(-1);
    if (fd >= 0)
        kx_gio_close(fd);
    if (taken)
        spiMutex.unlock();
}

// ---------------------------------------------------------------- locks

void kxspiLock(void) { spiLock.store(1); }
void kxspiUnlock(void) { spiLock.store(0); }

// Claims nest: a second call by the same thread just raises the count, and it takes an equal
// number of kxspiUnlockForThread calls to free the bus. The first claim waits without a time
// limit.
void kxspiLockForThread(void)
{
    if (isClaimer()) {
        spiClaimCount++;
        return;
    }
    spiMutex.lock();
    // The id is stored before the flag, so a set flag is not seen together with the id of an
    // earlier claimer.
    spiMutexLockThread.store(std::this_thread::get_id());
    spiClaimCount = 1;
    spiLockedByThread.store(1);
}

void kxspiUnlockForThread(void)
{
    // Only the claiming thread can give the claim back.
    if (!isClaimer())
        return;
    if (--spiClaimCount > 0)
        return;
    // Flag and id are cleared while the mutex is still held. Clearing them after the unlock could
    // wipe out the claim of the next thread.
    spiLockedByThread.store(0);
    spiMutexLockThread.store(std::thread::id{});
    spiMutex.unlock();
}

// Returns 1 if the caller may transfer and 0 if another thread has claimed the bus. The value in
// taken tells whether this call locked the mutex, and must be handed to kxspiExitThreadLock. A
// claimer gets 1 with taken 0, so its transfers do not release its own claim.
int kxspiEnterThreadLock(int* taken)
{
    *taken = 0;
    for (;;) {
        if (isClaimer())
            return 1;
        if (spiLockedByThread.load() != 0) {
            // The claim may have ended since the flag was read, so one try is made without
            // waiting. If it fails, the bypass lets the caller go on without the mutex, with taken
            // left 0.
            if (spiMutex.try_lock()) {
                *taken = 1;
                return 1;
            }
            return spiMutexBypass.load() != 0 ? 1 : 0;
        }
        // Unclaimed: wait, but look again now and then, in case a claim came in
        // meanwhile (then fail at once instead of waiting for it).
        if (spiMutex.try_lock_for(std::chrono::milliseconds(1))) {
            *taken = 1;
            return 1;
        }
    }
}

void kxspiExitThreadLock(int taken)
{
    if (taken)
        spiMutex.unlock();
}

// Answers for this moment only: the mutex is released again at once, so a later transfer can still
// be refused. A throttled bridge buffer or the spiLock flag gives 0 even to the claimer.
int kxspiAccessibleByThread(void)
{
    if (option_fs.load() && FS_FPGA_IF_isBufThrottled())
        return 0;
    if (spiLock.load())
        return 0;
    if (isClaimer())
        return 1;
    if (spiMutex.try_lock()) {
        spiMutex.unlock();
        return 1;
    }
    return spiMutexBypass.load() != 0 ? 1 : 0;
}

// Reading clears the mark, so several refusals before one call are reported as one.
int kxspiMutexLockFailed(void) { return spiMutexLockFailed.exchange(0); }
// While this is set, other threads get through kxspiEnterThreadLock during a claim, without
// holding the mutex. The claim itself stays in place.
void kxspiPauseLockForThread(void) { spiMutexBypass.store(1); }
void kxspiResumeLockForThread(void) { spiMutexBypass.store(0); }

// Keeps asynchronous kernel transfers out until the count is back at 0. A nested call only raises
// the count, since the semaphore is then already held on its behalf.
void kxspiLockAsync(void)
{
    std::unique_lock<std::mutex> l(spiAsync.m);
    if (spiAsync.count == 0) {
        spiAsync.cv.wait(l, [] { return !spiAsync.held; });
        spiAsync.held = true;
    }
    spiAsync.count++;
}

void kxspiUnlockAsync(void)
{
    std::lock_guard<std::mutex> l(spiAsync.m);
    // A surplus unlock is ignored, so it cannot free the semaphore while a single transfer holds
    // it.
    if (spiAsync.count == 0)
        return;
    if (--spiAsync.count == 0) {
        spiAsync.held = false;
        spiAsync.cv.notify_all();
    }
}

// ---------------------------------------------------------------- transfers

int kxspiSend(kxspi_address address, std::uint32_t n, std::uint32_t flags, const void* data)
{
    // Without option_fs the route bits are not looked at: the mask is applied and the data goes to
    // kxspi_doCapture.
    if (!option_fs.load()) {
        kxspi_doCapture(address & KXSPI_IOBLOCK_ADDR_MASK, n, flags, data);
        return 0;
    }
    if (givenRoute(address, KXSPI_ROUTE_KERNEL)) {
        kxspi_sendImmediately(address & KXSPI_SLAVE_MASK, n, flags, data);
        return 0;
    }
    if (givenRoute(address, KXSPI_ROUTE_ZERVO)) {
        if (KXSPI_ZERVO_FPGA_spiWrite != nullptr)
            KXSPI_ZERVO_FPGA_spiWrite(address, n, data);
        return 0;
    }
    int taken;
    // Of all the paths in this function, the bridge alone reports an error: -240 when another
    // thread has claimed the bus.
    if (!kxspiEnterThreadLock(&taken)) {
        spiMutexLockFailed.store(1);
        printd("kxspiSend() (FS) error: SPI is locked\n");
        return -240;
    }
    FS_FPGA_SPI_send(0, bridgeWriteWord(address, flags), n, data);
    kxspiExitThreadLock(taken);
    return 0;
}

// Tries the sources in a fixed order: the ZERVO hook, the bridge, a registered receive function,
// then the kernel module. A ZERVO address without a hook skips the bridge and ends at one of the
// last two.
int kxspiRecv(kxspi_address address, std::uint32_t board, std::uint32_t n, std::uint32_t flags, void* dest)
{
    if (givenRoute(address, KXSPI_ROUTE_ZERVO) && KXSPI_ZERVO_FPGA_spiRead != nullptr)
        return KXSPI_ZERVO_FPGA_spiRead(address, n, dest);
    if (option_fs.load() && !givenRoute(address, KXSPI_ROUTE_KERNEL) && !givenRoute(address, KXSPI_ROUTE_ZERVO)) {
        int taken;
        if (!kxspiEnterThreadLock(&taken)) {
            spiMutexLockFailed.store(1);
            printd("kxspiRecv() (FS) error: SPI is locked\n");
            return -240;
        }
        int rc = FS_FPGA_longSpiRead(0, bridgeReadWord(address, flags), n, nullptr, dest);
        kxspiExitThreadLock(taken);
        return rc;
    }
    // A registered function replaces the kernel read entirely and is called before the spiLock
    // check and without taking the thread lock.
    if (kxspi_recvFunction alt = kxspiRecv_alt.load())
        return alt(address & KXSPI_IOBLOCK_ADDR_MASK, board, n, flags, dest);
    if (spiLock.load()) {
        printd("kxspiRecv(): Error: SPI is locked!\n");
        return -1;
    }
    int taken;
    if (!kxspiEnterThreadLock(&taken)) {
        spiMutexLockFailed.store(1);
        return -1;
    }
    // Stays -1 when there is no destination or no open device, so the lock is still released on
    // the common way out.
    int rc = -1;
    if (dest != nullptr && kxkono.load() >= 0) {
        kx_gio_transfer t{address & KXSPI_IOBLOCK_ADDR_MASK, n, flags, board, dest};
        rc = kxspi_requestTwice(kx_gio_request(0x0B), &t,
                                "kxspiRecv() error: Data could not be transferred from/to kernel space, retrying...",
                                false);
    }
    kxspiExitThreadLock(taken);
    return rc;
}

int kxspiSend_async(kxspi_address address, std::uint32_t n, std::uint32_t flags, const void* data)
{
    // The entry is built on the stack: bound its size.
    if (n > KXSPI_ASYNC_MAX || (data == nullptr && n > 0))
        return -200;
    if (option_fs.load()) {
        if (givenRoute(address, KXSPI_ROUTE_KERNEL))
            kxspi_sendImmediately(address & KXSPI_SLAVE_MASK, n, flags, data);
        else
            FS_FPGA_SPI_send(1, bridgeWriteWord(address, flags), n, data);
        return 0;
    }
    if (kxkono.load() < 0)
        return -200;
    // Zero-filled, so the padding after the data goes out as zeros and not as old stack contents.
    alignas(4) std::uint8_t block[sizeof(io_block_entry) + KXSPI_ASYNC_MAX + 4] = {};
    io_block_entry head{address & KXSPI_IOBLOCK_ADDR_MASK, n, flags};
    std::memcpy(block, &head, sizeof head);
    if (n > 0)
        std::memcpy(block + sizeof head, data, n);
    // The length is 12 plus n rounded up to a multiple of four: n = 5 gives 20, n = 4 gives 16.
    kx_gio_block record{block, static_cast<std::uint32_t>((n + 15) & ~3u)};
    // Only the semaphore guards this request; neither spiMutex nor the spiLock flag is consulted.
    // If the counted lock is held, the call waits here until its count reaches 0.
    asyncAcquire();
    int rc = kxspi_requestTwice(
        kx_gio_request(0x34), &record,
        "kxspiSend_async() error: Data could not be transferred from/to kernel space, retrying...", false);
    asyncRelease();
    return rc == 0 ? 0 : -200;
}

int kxspiRecv_async(kxspi_address address, std::uint32_t board, std::uint32_t n, std::uint32_t flags, void* dest)
{
    if (option_fs.load() && !givenRoute(address, KXSPI_ROUTE_KERNEL))
        return FS_FPGA_longSpiRead(1, bridgeReadWord(address, flags), n, nullptr, dest);
    if (dest == nullptr || kxkono.load() < 0)
        return -1;
    kx_gio_transfer t{address & KXSPI_IOBLOCK_ADDR_MASK, n, flags, board, dest};
    asyncAcquire();
    int rc = kxspi_requestTwice(
        kx_gio_request(0x18), &t,
        "kxspiRecv_async() error: Data could not be transferred from/to kernel space, retrying...", false);
    asyncRelease();
    return rc == 0 ? 0 : -200;
}

int kxspi_sendImmediately(kxspi_address address, std::uint32_t n, std::uint32_t flags, const void* data)
{
    if (data == nullptr || kxkono.load() < 0)
        return -200;
    // A set flag refuses the transfer at once with -1, while a foreign claim further down gives
    // -200 and is also recorded in spiMutexLockFailed.
    if (spiLock.load()) {
        printd("kxspi_doCapture(): Error: SPI is locked!\n");
        return -1;
    }
    int taken;
    if (!kxspiEnterThreadLock(&taken)) {
        printd("kxspi_doCapture() error: SPI mutex is locked by another thread\n");
        spiMutexLockFailed.store(1);
        return -200;
    }
    // The record's data pointer is not const because the same type also serves reads, hence the
    // cast.
    kx_gio_transfer t{address & KXSPI_IOBLOCK_ADDR_MASK, n, flags, 0, const_cast<void*>(data)};
    int rc = kxspi_requestTwice(
        kx_gio_request(0x0A), &t,
        "kxspi_doCapture() error: Data could not be transferred from/to kernel space, retrying...", false);
    kxspiExitThreadLock(taken);
    return rc == 0 ? 0 : -200;
}

int kxspiSelectChip(kxspi_address address)
{
    // Remembered because kxspiDeselectChip takes no address and must follow the same route.
    spiSelectAddr.store(address);
    int fd = kxkono.load();
    if (givenRoute(address, KXSPI_ROUTE_ZERVO)) {
        if (KXSPI_ZERVO_FPGA_spiSelectChip != nullptr)
            KXSPI_ZERVO_FPGA_spiSelectChip(address, 0);
        if (fd >= 0)
            kx_gio_ioctl(fd, kx_gio_request(0x08), address);
        return 0;
    }
    if (!option_fs.load()) {
        if (fd >= 0)
            kx_gio_ioctl(fd, kx_gio_request(0x08), address);
        return 0;
    }
    if (givenRoute(address, KXSPI_ROUTE_KERNEL)) {
        if (fd >= 0)
            kx_gio_ioctl(fd, kx_gio_request(0x08), address & KXSPI_SLAVE_MASK);
        return 0;
    }
    // Claims the bus for the whole selection, so this thread's transfers pass while those of
    // others are refused. The next call then sees the claimer and sets taken to 0, which leaves
    // the claim as the one thing to give back.
    kxspiLockForThread();
    int taken;
    if (!kxspiEnterThreadLock(&taken)) {
        printd("kxspiSelectChip() (FS) error: SPI is locked\n");
        return -240;
    }
    spiSelectExitLock = static_cast<std::uint8_t>(taken);
    kxspi_address word = givenRoute(address, KXSPI_ROUTE_FS) ? address
                                                             : ((address & KXSPI_IOBLOCK_ADDR_MASK) | KXSPI_BASE_OUT);
    FS_FPGA_SPI_selectChip(0, word);
    return 0;
}

int kxspiDeselectChip(void)
{
    kxspi_address address = spiSelectAddr.load();
    int fd = kxkono.load();
    if (givenRoute(address, KXSPI_ROUTE_ZERVO)) {
        if (KXSPI_ZERVO_FPGA_spiDeselectChip != nullptr)
            KXSPI_ZERVO_FPGA_spiDeselectChip(address);
        if (fd >= 0)
            kx_gio_ioctl(fd, kx_gio_request(0x09), 0);
        return 0;
    }
    if (!option_fs.load() || givenRoute(address, KXSPI_ROUTE_KERNEL)) {
        if (fd >= 0)
            kx_gio_ioctl(fd, kx_gio_request(0x09), 0);
        return 0;
    }
    // The chip is released before the claim, so no other thread can start a transfer while it is
    // still selected. This must run on the selecting thread, as kxspiUnlockForThread ignores
    // others.
    FS_FPGA_SPI_deselectChip(0);
    if (spiSelectExitLock) {
        spiSelectExitLock = 0;
        spiMutex.unlock();
    }
    kxspiUnlockForThread();
    return 0;
}

// ---------------------------------------------------------------- registry

void kxspi_addSlave(kxspi_address address, const char* name)
{
    int slave = static_cast<int>(address & KXSPI_SLAVE_MASK);
    auto bus = static_cast<std::uint8_t>((address & KXSPI_BUS_MASK) >> KXSPI_BUS_SHIFT);
    std::lock_guard<std::mutex> l(registryMutex);
    kxspi_slave* entry = nullptr;
    // Slave number and bus together form the key. Adding a known pair again overwrites its name
    // and flag instead of using up another entry.
    for (kxspi_slave& s : kxspi_slave_list)
        if (s.slave == slave && s.bus == bus) {
            entry = &s;
            break;
        }
    if (entry == nullptr)
        for (kxspi_slave& s : kxspi_slave_list)
            if (s.slave == -1) {
                entry = &s;
                break;
            }
    if (entry == nullptr) {
        printd("kxspi_addSlave() warning: list full, can not add %s\n", name != nullptr ? name : "");
        return;
    }
    entry->slave = slave;
    entry->bus = bus;
    entry->flag = static_cast<std::uint8_t>((address & KXSPI_REGISTRY_FLAG) != 0);
    std::snprintf(entry->name, sizeof entry->name, "%s", name != nullptr ? name : "");
}

const char* kxspi_getSlaveName(kxspi_address address)
{
    // The returned text belongs to the calling thread and is overwritten by its next call, so copy
    // it to keep it.
    thread_local char text[32];
    std::uint32_t a = address & KXSPI_IOBLOCK_ADDR_MASK;
    // Pseudo addresses are answered first, since masking one down to a slave number could match a
    // real registry entry.
    if (a >= KX_IO_ADDR_END && a <= KX_IO_ADDR_SLEEP_US) {
        std::string_view name = kx_gio_pseudoName(a);
        std::snprintf(text, sizeof text, "%.*s", int(name.size()), name.empty() ? "(unknown)" : name.data());
        if (name.empty())
            std::snprintf(text, sizeof text, "(unknown)");
        return text;
    }
    int slave = static_cast<int>(address & KXSPI_SLAVE_MASK);
    auto bus = static_cast<std::uint8_t>((address & KXSPI_BUS_MASK) >> KXSPI_BUS_SHIFT);
    std::lock_guard<std::mutex> l(registryMutex);
    for (const kxspi_slave& s : kxspi_slave_list)
        if (s.slave == slave && s.bus == bus) {
            std::snprintf(text, sizeof text, "%s", s.name);
            return text;
        }
    std::snprintf(text, sizeof text, "(unknown)");
    return text;
}

const char* kxspi_getClockStr(kxspi_address address)
{
    // The entries follow 100 MHz divided by 2^index, rounded: index 3 is 12.5, shown as 13M, and
    // index 4 is 6.25, shown as 6M3.
    static constexpr const char* clocks[8] = {"100M", "50M", "25M", "13M", "6M3", "3M1", "1M6", "781K"};
    thread_local char text[8];
    std::snprintf(text, sizeof text, "%s", clocks[(address & KXSPI_CLOCK_MASK) >> KXSPI_CLOCK_SHIFT]);
    return text;
}

// ---------------------------------------------------------------- invalidation

void kxspi_addInvalidationListener(kxspi_listener* listener)
{
    if (listener == nullptr)
        return;
    // The chain links the caller's own nodes, so a listener must stay alive until kxspiReset
    // empties the chain.
    std::lock_guard<std::mutex> l(listenerMutex);
    kxspi_listener** at = &kxspiInvalidationListener;
    for (; *at != nullptr; at = &(*at)->next)
        if (*at == listener)
            return;  // a second add would close the chain into a cycle
    // After kxspiReset a node can still point to its former follower; clearing the link keeps old
    // nodes from coming back with it.
    listener->next = nullptr;
    *at = listener;
}

void kxspi_notifyInvalidationListener(void)
{
    // Callbacks run in the order they were added, with the mutex held. A callback must not add a
    // listener or call kxspiReset, because std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> l(listenerMutex);
    for (kxspi_listener* p = kxspiInvalidationListener; p != nullptr; p = p->next)
        if (p->callback != nullptr)
            p->callback(p->user);
}

int kxspiReset(void)
{
    std::lock_guard<std::mutex> l(listenerMutex);
    kxspiInvalidationListener = nullptr;
    return 0;
}

// ---------------------------------------------------------------- module services

int kxspiSetBitrateDivider(unsigned divider)
{
    int fd = kxkono.load();
    if (fd < 0)
        return -1;
    if (option_fs.load())
        return 0;
    // Limits the value to 1..255: 0 is sent as 1 and 300 as 255.
    unsigned value = divider == 0 ? 1 : (divider > 255 ? 255 : divider);
    kx_gio_ioctl(fd, kx_gio_request(0x28), value);
    return 0;
}

int kxspiSetChipSelectDelay(unsigned delay)
{
    int fd = kxkono.load();
    if (fd < 0)
        return -1;
    if (option_fs.load())
        return 0;
    // Only the upper end is limited here; a delay of 0 is passed on unchanged.
    kx_gio_ioctl(fd, kx_gio_request(0x29), delay > 255 ? 255 : delay);
    return 0;
}

int kxspiReadPinState(unsigned request)
{
    int fd = kxkono.load();
    if (fd < 0)
        return -1;
    std::uint32_t word = 0;
    if (kx_gio_ioctlPtr(fd, request, &word) != 0)
        return -1;
    return static_cast<int>(word);
}

int kxspiModule0Recv(std::uint32_t n, void* dest)
{
    int fd = kxkono.load();
    if (spiLock.load() || fd < 0 || dest == nullptr)
        return -1;
    // Address, flags and board are all 0. The request is made once, without the retry and without
    // taking the thread lock.
    kx_gio_transfer t{0, n, 0, 0, dest};
    return kx_gio_ioctlPtr(fd, kx_gio_request(0x0D), &t) == 0 ? 0 : -1;
}

namespace {

// A null record selects the ioctl form with a plain 0 argument. A closed device and a failed
// request both give -200.
int timerRequest(unsigned nn, void* record)
{
    int fd = kxkono.load();
    if (fd < 0)
        return -200;
    int rc = record != nullptr ? kx_gio_ioctlPtr(fd, kx_gio_request(nn), record) : kx_gio_ioctl(fd, kx_gio_request(nn), 0);
    return rc == 0 ? 0 : -200;
}

}  // namespace

int kxspi_spiTimerInit(void) { return timerRequest(0x2A, nullptr); }
int kxspi_spiTimerRelease(void) { return timerRequest(0x2B, nullptr); }

int kxspi_spiTimerStart(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3, std::uint32_t p4, std::uint32_t p5,
                        std::uint32_t p6)
{
    // Words 3 and 4, counted from 0, are fixed at 0, so p4 lands in word 5. The request's result
    // is not passed on: the function returns 0 even with no device open.
    kx_gio_timerStart r{{p1, p2, p3, 0, 0, p4, p5, p6, 78}};
    timerRequest(0x2C, &r);
    return 0;
}

int kxspi_spiTimerStop(void)
{
    timerRequest(0x2D, nullptr);
    return 0;
}

int kxspi_spiTimerAllocmem(std::uint32_t size)
{
    kx_gio_timerAlloc r{{size, 0, 0, 0}};
    return timerRequest(0x2E, &r);
}

int kxspi_spiTimerFreemem(void) { return timerRequest(0x2F, nullptr); }

int kxspi_spiTimerWritemem(std::uint32_t a, std::uint32_t b, const void* data, std::uint32_t c)
{
    kx_gio_timerWrite r{a, b, data, c};
    return timerRequest(0x30, &r);
}

// From now on kxspiRecv calls this function in place of the kernel module. Null restores the
// kernel path, and so does the next kxspiOpen.
void kxspiRegisterRecvFunction(kxspi_recvFunction f)
{
    kxspiRecv_alt.store(f);
    std::fflush(stdout);
}

void kxspiRegisterSendFunction(kxspi_sendFunction f)
{
    kxspiSend_alt.store(f);
    std::fflush(stdout);
}
