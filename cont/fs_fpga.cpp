/*
 * Drives the FS FPGA through ioctls on the descriptor in kxkono, along two paths. Immediate
 * commands go out one record at a time through FS_FPGA_sendImm, while buffered commands are
 * appended to a double buffer whose halves are sent as blocks by the transmit thread or by a
 * flush. Register access, channel selection and an SPI bridge are built on both, with replies
 * fetched by a separate ioctl. commandLock keeps immediate sequences together, txLock admits one
 * reader of the buffer at a time, and channelLock guards channel selection; where commandLock and
 * txLock are both needed, commandLock is taken first. FS_FPGA_init has to publish the instance
 * before the rest is usable, and a cleared linkUp makes both paths refuse commands.
 */
#include "cont/fs_fpga.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cont/fs_fpga_front.h"
#include "cont/fs_fpga_spi.h"
#include "core/kxdebug.h"
#include "core/kxstuff.h"
#include "core/kxstuff_time.h"
#include "device/device_config.h"
#include "hw/kxspi_internal.h"
#include "platform/kx_generic_io.h"

FS_FPGA fs_fpga_inst;
// Null until FS_FPGA_init publishes an instance, so it doubles as the "already initialized" mark.
std::atomic<FS_FPGA*> fs_fpga_ptr{nullptr};
// Lives outside FS_FPGA, so the channel number and per-channel flags are not reset when init
// constructs the instance anew.
FS_FPGA_BASE fsBase;

namespace {

// Turned down because of arguments or the state of the path, as opposed to LINK_DOWN for a failed
// transfer. FS_FPGA_init also returns it when its first register read fails.
constexpr int REFUSED = -200;
constexpr int LINK_DOWN = FS_FPGA_LINK_DOWN;
// Or-ed into the opcode byte to mark a command for the immediate path. It leaves the low bits free
// for a count or bus number: a 4-byte data command is 0x90 | 0x20 | 3 = 0xB3.
constexpr std::uint8_t IMM = 0x20;
constexpr std::uint32_t TX_STACK = 16384;
// The longest long command: opcode, operation and register, plus 15 data bytes.
constexpr std::uint32_t RESERVE_LONG = 18;
constexpr std::uint32_t RESERVE_SPI = 12;
constexpr std::uint8_t CMD_SELECT = 0x80;
constexpr std::uint8_t CMD_DESELECT = 0x84;
constexpr std::uint8_t CMD_MODULE_CLOSED = 0x8C;
constexpr std::uint8_t CMD_MODULE_OPEN = 0x8F;
constexpr std::uint8_t CMD_DATA = 0x90;
constexpr std::uint8_t CMD_LONG = 0xD0;
// Equals (5 << 2) | 2, the low five bits transferWord would build for clock index 5 without the
// read flag.
constexpr std::uint32_t PLAIN_SELECT_LOW_BITS = 0x16;  // clock index 5, direction write
// Lower bound for the clock index of reads: an address that asks for index 2 is read with index 5.
constexpr std::uint32_t SLOWEST_READ_CLOCK = 5;

// Callers that pass this check use fs_fpga_ptr without testing it for null, so the flag must not
// be set before the pointer is published.
bool registered() { return fsBase.registered.load() != 0; }
// The mask keeps the index into the channel states within 0 to 3.
std::uint32_t current() { return fsBase.channel.load() & 3u; }
FS_FPGA_CHANNEL_STATE& state() { return fsBase.ch[current()]; }
// Each channel owns 16 registers: channel 0 has 16 to 31, channel 3 has 64 to 79.
std::uint32_t channelBase(std::uint32_t c) { return 16u * (c + 1); }
int fd() { return kxkono.load(); }

// Fields of an address as used here: bits 0-7 slave, bit 8 pseudo command, bits 9-10 bus, bits
// 15-17 flags, bits 18-20 clock index.
std::uint8_t slaveOf(kxspi_address a) { return std::uint8_t(a & 0xFF); }
std::uint8_t busOf(kxspi_address a) { return std::uint8_t((a >> 9) & 3u); }
std::uint32_t clockOf(kxspi_address a) { return (a >> 18) & 7u; }

// Bits 7, 6, 5 of a select's transfer word: address bits 16, 15, 17.
std::uint8_t flagBits(kxspi_address a)
{
    return std::uint8_t((((a >> 16) & 1u) << 7) | (((a >> 15) & 1u) << 6) | (((a >> 17) & 1u) << 5));
}
// Packs flags in bits 7-5, clock index in bits 4-2 and direction in bits 1-0 (1 read, 2 write).
// Without flags, clock index 5 gives 0x15 for a read and 0x16 for a write.
std::uint8_t transferWord(kxspi_address a, std::uint32_t clock, bool read)
{
    return std::uint8_t(flagBits(a) | ((clock & 7u) << 2) | (read ? 1u : 2u));
}

// Lowest byte first. The long command reverses its data, so the highest byte of the mask is the
// first to be sent.
void mask4(std::uint32_t mask, std::uint8_t out[4])
{
    for (int i = 0; i < 4; i++)
        out[i] = std::uint8_t(mask >> (8 * i));
}

// Room on the buffered path; a down link takes no more commands.
int reserve(FS_FPGA* r, std::uint32_t n, std::uint8_t** pos)
{
    if (r->linkUp.load() == 0) {
        printd("FS_FPGA buffered path error: FS FPGA is down\n");
        return LINK_DOWN;
    }
    // On success the write stays open and the writer lock is held, so the caller must reach
    // DOUBLE_BUFFER_closeWrite on every way out.
    return DOUBLE_BUFFER_openWrite_blocking(&r->txBuffer, n, pos);
}

// Reserves the larger of room and n so that the copy fits, but commits only the n bytes written.
// Reserving and committing happen under one writer lock, so commands of other threads cannot land
// in between.
int append(FS_FPGA* r, std::uint32_t room, const std::uint8_t* bytes, std::uint32_t n)
{
    std::uint8_t* pos = nullptr;
    int rc = reserve(r, std::max(room, n), &pos);
    if (rc != 0)
        return rc;
    std::memcpy(pos, bytes, n);
    DOUBLE_BUFFER_closeWrite(&r->txBuffer, n);
    return 0;
}

// ---------------------------------------------------------------- receive

int receiveRegisterData(FS_FPGA* r, std::uint32_t length, std::uint8_t* out)
{
    // Output is zeroed on a dead link and on a failed ioctl, so callers never see stale bytes.
    if (r->linkUp.load() == 0) {
        printd("FS_FPGA_receiveRegisterData() error: FS FPGA is down\n");
        std::memset(out, 0, length);
        return LINK_DOWN;
    }
    // Length must not exceed these 8 bytes; FS_FPGA_readRegister_lockAlways clamps it before it
    // gets here.
    std::uint8_t reply[8] = {};
    int rc = kx_gio_ioctlPtr(fd(), kx_gio_request(0x53), reply);
    if (rc == 0) {
        std::memcpy(out, reply, length);
        // Leaky error counter: a failure adds 1000 and a success takes off 1, so a thousand good
        // reads cancel one bad one. From zero, five failures in a row reach 5000 and the sixth
        // finds more than 4999 and takes the link down.
        if (r->errorRate > 0)
            r->errorRate--;
        return 0;
    }
    std::memset(out, 0, length);
    printd("FS_FPGA_receiveRegisterData(): retval %d\n", rc);
    if (r->errorRate > 4999) {
        r->linkUp.store(0);
        std::printf("FS_FPGA_receiveRegisterData(): too many errors, shut down FPGA\n");
    } else {
        r->errorRate += 1000;
        std::printf("FS_FPGA_receiveRegisterData(): error rate %u\n", r->errorRate);
    }
    std::printf("    for devices with option PHS: make sure the FS FPGA receives SYSREF and clock signals from REF "
                "board\n");
    std::fflush(stdout);
    return LINK_DOWN;
}

int readSteps(FS_FPGA* r, std::uint8_t condition, std::uint8_t reg, std::uint32_t length, std::uint8_t* out)
{
    // One data byte follows the register number, the condition, hence the count of 1 in the opcode
    // (0xF1).
    const std::uint8_t cmd[4] = {CMD_LONG | IMM | 1u, FS_OP_READ, reg, condition};
    int sent = FS_FPGA_sendImm(r, sizeof cmd, cmd, 1);
    // Fetches the reply even if sending failed, so that out is filled or zeroed either way; a
    // receive error takes precedence over the send error. The caller holds commandLock, otherwise
    // another thread could fetch this reply.
    int rc = receiveRegisterData(r, length, out);
    return rc != 0 ? rc : sent;
}

// ---------------------------------------------------------------- transmit

void printBlock(const char* who, int rc, const std::uint8_t* data, std::uint32_t n)
{
    std::printf("%s error %d\n", who, rc);
    for (std::uint32_t i = 0; i < n; i++)
        std::printf("0x%02X\n", data[i]);
    std::fflush(stdout);
}

// One half to the module; a down link drops it.
void transmit(FS_FPGA* r, const std::uint8_t* data, std::uint32_t n, const char* who, const char* downWho,
              bool reportErrors)
{
    // Callers release the half after this return as well, so writers waiting for room are not held
    // up by a dead link.
    if (r->linkUp.load() == 0)
        return;
    kx_gio_fsBlock block{data, n};
    int rc = kx_gio_ioctlPtr(fd(), kx_gio_request(0x54), &block);
    // Result -4 clears linkUp whatever reportErrors says; other errors leave the link up and are
    // only printed, byte by byte, when reportErrors is set.
    if (rc == -4) {
        std::printf("%s error: FS FPGA is down, disabling link\n", downWho);
        std::fflush(stdout);
        r->linkUp.store(0);
    } else if (rc != 0 && reportErrors) {
        printBlock(who, rc, data, n);
    }
}

// The caller must hold txLock, because the transmit thread reads the same halves. When openRead
// yields nothing there is no half to release, so closeRead is skipped.
void drainOnce(FS_FPGA* r, const char* who, const char* downWho, bool reportErrors)
{
    std::uint8_t* data = nullptr;
    std::uint32_t n = DOUBLE_BUFFER_openRead(&r->txBuffer, &data);
    if (n == 0)
        return;
    transmit(r, data, n, who, downWho, reportErrors);
    DOUBLE_BUFFER_closeReadSilentlyRt(&r->txBuffer);
}

// Common body of flush and flip. Both send what is buffered from the calling thread; a flip leaves
// out the final 0x55 ioctl and does not print errors that keep the link up.
int flushOrFlip(bool flush)
{
    FS_FPGA* r = fs_fpga_ptr.load();
    if (r == nullptr)
        return REFUSED;
    const char* who = flush ? "FS_FPGA_flush()" : "FS_FPGA_txHandler()";
    std::lock_guard<std::mutex> lock(r->txLock);
    // The order keeps the byte stream in sequence: the half handed over earlier goes first, then
    // the silent flip hands over the write half without waking the transmit thread, and the second
    // drain sends it.
    drainOnce(r, who, who, flush);
    DOUBLE_BUFFER_flipSilentlyRt(&r->txBuffer);
    drainOnce(r, who, who, flush);
    if (flush && r->linkUp.load() != 0)
        kx_gio_ioctl(fd(), kx_gio_request(0x55), 0);
    return 0;
}

// ---------------------------------------------------------------- channel

int sendSelectChannel_notThreadSafe(FS_FPGA* r, std::uint32_t c)
{
    // The caller must hold channelLock, which keeps the stored number and the order of the queued
    // selections in step.
    if (c > 3) {
        std::printf("FS_FPGA_sendSelectChannel_notThreadSafe() error: channel %u is out of bounds\n", c);
        std::fflush(stdout);
        return REFUSED;
    }
    // Selecting the current channel again succeeds without sending anything.
    if (c == fsBase.channel.load())
        return 0;
    fsBase.channel.store(c);
    const std::uint8_t cmd[3] = {CMD_LONG, FS_OP_STREAM, std::uint8_t(FS_STREAM_CHANNEL + c)};
    // Travels in the buffered stream, so it applies to the buffered commands queued after it and
    // not to those before.
    return append(r, RESERVE_LONG, cmd, sizeof cmd);
}

// ---------------------------------------------------------------- SPI bridge

int atomicRead(FS_FPGA* r, kxspi_address address, std::uint32_t length, const std::uint8_t* shiftOut,
               std::uint8_t* dest)
{
    // Held from the flush to the register read, so no other immediate sequence can come between
    // begin and end or take the reply.
    std::lock_guard<std::mutex> lock(r->commandLock);
    // Commands still in the buffer must reach the module before the immediate ones that follow.
    FS_FPGA_flush();
    const std::uint8_t begin[3] = {CMD_LONG | IMM, FS_OP_STREAM, FS_STREAM_IMM_SPI_BEGIN};
    const std::uint8_t select[3] = {std::uint8_t(CMD_SELECT | IMM | busOf(address)),
                                    transferWord(address, std::max(clockOf(address), SLOWEST_READ_CLOCK), true),
                                    slaveOf(address)};
    std::uint8_t data[5] = {std::uint8_t(CMD_DATA | IMM | (length - 1))};
    // The last byte of the caller's array is shifted out first: for length 2 the order is
    // shiftOut[1], shiftOut[0]. Without an array zeros are clocked out.
    for (std::uint32_t i = 0; i < length; i++)
        data[1 + i] = shiftOut != nullptr ? shiftOut[length - 1 - i] : 0;
    const std::uint8_t deselect[1] = {CMD_DESELECT | IMM};
    const std::uint8_t end[4] = {CMD_DESELECT | IMM, CMD_LONG | IMM, FS_OP_STREAM, FS_STREAM_IMM_SPI_END};
    FS_FPGA_sendImm(r, sizeof begin, begin, 0);
    FS_FPGA_sendImm(r, sizeof select, select, 0);
    FS_FPGA_sendImm(r, 1 + length, data, 0);
    FS_FPGA_sendImm(r, sizeof deselect, deselect, 0);
    FS_FPGA_sendImm(r, sizeof end, end, 0);
    // Register 4 delivers the received bytes, with the byte count as the condition. The results of
    // the sends above are not looked at; this read alone decides the return value.
    int rc = FS_FPGA_readRegister_lockAlways(r, std::uint8_t(length), 4, length, dest);
    if (rc != 0) {
        std::printf("FS_FPGA_longSpiRead_atomicImm(): FS_FPGA_readRegister_lockAlways() returned %d (address %u, "
                    "length %u)\n",
                    rc, address, length);
        std::fflush(stdout);
    }
    return rc;
}

int spiRead(int mode, kxspi_address address, std::uint32_t length, const void* shiftOutArg, void* destArg)
{
    // Mode 0 sends the select and data commands through the buffer, other modes send them
    // immediately. Received bytes come back through an immediate read of register 4 in both cases.
    if (!registered())
        return REFUSED;
    FS_FPGA* r = fs_fpga_ptr.load();
    auto* shiftOut = static_cast<const std::uint8_t*>(shiftOutArg);
    auto* dest = static_cast<std::uint8_t*>(destArg);
    if (dest == nullptr && length > 0)
        return REFUSED;
    // Overriding the mode here, ahead of the busy checks, lets a forced read run even while the
    // buffered path is looping, throttled or stopped.
    if (r->forceFastImmPath.load() != 0)
        mode = 1;
    if (mode == 1 && length <= 4)
        return atomicRead(r, address, length, shiftOut, dest);
    if (mode == 0) {
        FS_FPGA_CHANNEL_STATE& s = state();
        if (s.loopActive.load() != 0)
            return REFUSED;
        if (s.throttleFlags.load() != 0) {
            printd("FS_FPGA_longSpiRead() error: buffered stream path is busy (throttled)\n");
            return REFUSED;
        }
        if (s.bufferedMode.load() != 0) {
            printd("FS_FPGA_longSpiRead() error: buffered stream path is stopped\n");
            return REFUSED;
        }
    }
    std::lock_guard<std::mutex> lock(r->commandLock);
    const bool imm = mode != 0;
    const std::uint8_t immBit = imm ? IMM : 0;
    // Reads are raised to the minimum clock index unless the fast immediate path is forced; then
    // the index in the address is used as it is.
    std::uint32_t clock = clockOf(address);
    if (clock < SLOWEST_READ_CLOCK && !r->forceFastImmPath)
        clock = SLOWEST_READ_CLOCK;
    const std::uint8_t select[3] = {std::uint8_t(CMD_SELECT | immBit | busOf(address)),
                                    transferWord(address, clock, true), slaveOf(address)};
    int rc = 0;
    if (imm) {
        FS_FPGA_flush();
        rc = FS_FPGA_sendImm(r, sizeof select, select, 0);
    } else {
        // Asks for room for a whole transfer although only the three select bytes are committed
        // here; each data piece reserves its own room later.
        rc = append(r, (length / 16 + 3) * 4 + length, select, sizeof select);
    }
    // Register 4 is read after each piece, so a piece is at most 4 bytes. Both arrays are walked
    // from their end: with length 6 the first piece sends shiftOut[5] to shiftOut[2] and fills
    // dest[2] to dest[5], the second sends shiftOut[1] and shiftOut[0] and fills dest[0] and
    // dest[1].
    for (std::uint32_t done = 0; rc == 0 && done < length;) {
        std::uint32_t n = std::min<std::uint32_t>(4, length - done);
        std::uint8_t data[5] = {std::uint8_t(CMD_DATA | immBit | (n - 1))};
        for (std::uint32_t i = 0; i < n; i++)
            data[1 + i] = shiftOut != nullptr ? shiftOut[length - done - 1 - i] : 0;
        if (imm) {
            rc = FS_FPGA_sendImm(r, 1 + n, data, 0);
        } else {
            rc = append(r, n + RESERVE_SPI, data, 1 + n);
            // The register read below is immediate and would overtake the data command if that
            // were still in the buffer.
            FS_FPGA_flush();
        }
        if (rc == 0)
            rc = FS_FPGA_readRegister_lockAlways(r, std::uint8_t(n), 4, n, dest + (length - done - n));
        done += n;
    }
    if (rc != 0) {
        std::printf("FS_FPGA_longSpiRead() error: err %d, address %u, length %u\n", rc, address, length);
        std::fflush(stdout);
    }
    // Runs after an error too, so the chip is not left selected. A chip held by spiSelectChip
    // stays selected across transfers, and the result of the deselect does not change rc.
    if (r->chipSelected.load() == 0) {
        const std::uint8_t deselect[1] = {std::uint8_t(CMD_DESELECT | immBit)};
        if (imm) {
            FS_FPGA_sendImm(r, 1, deselect, 0);
        } else if (append(r, RESERVE_SPI, deselect, 1) == 0) {
            FS_FPGA_flush();
        }
    }
    return rc;
}

int spiSend(int mode, kxspi_address address, std::uint32_t n, const void* bytes)
{
    // Pseudo commands of the I/O block have no meaning to the bridge.
    if ((address & 0x100u) != 0 || !registered())
        return REFUSED;
    // The zero is the read flag, which makes the transfer word a write. A null pointer with a
    // nonzero length is refused by the callee.
    return FS_FPGA_longSpiWrite(mode, 0, address, n, static_cast<const std::uint8_t*>(bytes));
}

int spiSelectChip(int mode, kxspi_address address)
{
    FS_FPGA* r = fs_fpga_ptr.load();
    // Compares the whole address, so the same slave with other clock or flag bits is selected
    // again. This check comes before the registration and busy checks, so a repeated select
    // succeeds without sending.
    if (r != nullptr && r->chipSelected.load() != 0 && r->selectedChip.load() == address)
        return 0;
    if (!registered())
        return REFUSED;
    if (r->forceFastImmPath.load() != 0)
        mode = 1;
    if (mode == 0 && state().loopActive.load() != 0) {
        printd("FS_FPGA_selectChip() error: buffered stream path is busy (loop is active)\n");
        return REFUSED;
    }
    std::lock_guard<std::mutex> lock(r->commandLock);
    const std::uint8_t immBit = mode != 0 ? IMM : 0;
    // Only the flag bits of the address enter the transfer word; the clock index is fixed at 5
    // whatever the address asks for.
    const std::uint8_t cmd[3] = {std::uint8_t(CMD_SELECT | immBit | busOf(address)),
                                 std::uint8_t(flagBits(address) | PLAIN_SELECT_LOW_BITS), slaveOf(address)};
    int rc = mode != 0 ? FS_FPGA_sendImm(r, sizeof cmd, cmd, 0) : append(r, RESERVE_SPI, cmd, sizeof cmd);
    if (rc != 0)
        return rc;
    // Recorded only after a successful send. The address is stored before the flag, because the
    // shortcut at the top reads both without commandLock and must not pair a fresh flag with an
    // old address.
    r->selectedChip.store(address);
    r->chipSelected.store(1);
    return 0;
}

int spiDeselectChip(int mode)
{
    if (!registered())
        return REFUSED;
    FS_FPGA* r = fs_fpga_ptr.load();
    if (mode == 0 && !r->forceFastImmPath && state().loopActive.load() != 0) {
        printd("FS_FPGA_deselectChip() error: buffered stream path is busy (loop is active)\n");
        return REFUSED;
    }
    std::lock_guard<std::mutex> lock(r->commandLock);
    int rc;
    if (r->forceFastImmPath || mode != 0) {
        const std::uint8_t cmd[1] = {CMD_DESELECT | IMM};
        rc = FS_FPGA_sendImm(r, 1, cmd, 0);
    } else {
        const std::uint8_t cmd[1] = {CMD_DESELECT};
        rc = append(r, RESERVE_SPI, cmd, 1);
    }
    // Cleared even if the send failed, so later transfers go back to deselecting the chip
    // themselves.
    r->chipSelected.store(0);
    return rc;
}

int isBufThrottled()
{
    // Reports busy when nothing is registered, which keeps callers off the buffered path.
    if (!registered())
        return 1;
    const FS_FPGA_CHANNEL_STATE& s = state();
    return s.loopActive.load() != 0 || s.throttleFlags.load() != 0 ? 1 : 0;
}

// Initialized by position, so the order must match the members of FS_FPGA_SPI_ops.
constexpr FS_FPGA_SPI_ops kBridge{spiSend, spiRead, spiSelectChip, spiDeselectChip, isBufThrottled};

}  // namespace

const FS_FPGA_SPI_ops* FS_FPGA_bridgeOps(void) { return &kBridge; }

// ---------------------------------------------------------------- immediate path

int FS_FPGA_sendImm(FS_FPGA* r, std::uint32_t length, const std::uint8_t* bytes, std::uint8_t expectReply)
{
    // Takes no lock: a caller that sends several records as one sequence, or expects a reply, must
    // hold commandLock.
    if (r->linkUp.load() == 0) {
        printd("FS_FPGA_sendImm() error: FS FPGA is down\n");
        return LINK_DOWN;
    }
    kx_gio_fsImmediate record{bytes, length, expectReply};
    // A negative ioctl result is reported as LINK_DOWN but leaves linkUp set; repeated failed
    // receives, a block result of -4 or a failed init test clear it.
    return kx_gio_ioctlPtr(fd(), kx_gio_request(0x58), &record) < 0 ? LINK_DOWN : 0;
}

int FS_FPGA_restartRx(FS_FPGA*)
{
    std::printf("FS_FPGA_restartRx()\n");
    std::fflush(stdout);
    kx_gio_ioctl(fd(), kx_gio_request(0x52), 0);
    return 0;
}

int FS_KXCONT_sendRaw(FS_FPGA* r, int mode, std::uint32_t length, const std::uint8_t* bytes)
{
    // The immediate path needs commandLock to stay out of other sequences; the buffered one is
    // serialized by the writer lock inside append.
    if (mode != 0) {
        std::lock_guard<std::mutex> lock(r->commandLock);
        return FS_FPGA_sendImm(r, length, bytes, 0);
    }
    return append(r, length, bytes, length);
}

int FS_KXCONT_longCommand_lockAlways(FS_FPGA* r, int mode, std::uint8_t operation, std::uint8_t reg,
                                     std::uint32_t n, const std::uint8_t* data)
{
    // The count occupies the low four bits of the opcode, and 3 + 15 bytes fill cmd exactly.
    if (n > 15 || (data == nullptr && n > 0))
        return REFUSED;
    std::uint8_t cmd[18];
    const std::uint8_t immBit = (mode & 1) != 0 ? IMM : 0;
    cmd[0] = std::uint8_t(CMD_LONG | immBit | n);
    cmd[1] = operation;
    cmd[2] = reg;
    // Data goes out last byte first. Setting bit 24 of register 7 in mode 1 gives 0xF4, FS_OP_SET,
    // 7, then 1, 0, 0, 0.
    for (std::uint32_t i = 0; i < n; i++)
        cmd[3 + i] = data[n - 1 - i];
    // Does not take commandLock itself, so the caller must hold it where sequences may collide.
    if (mode != 0)
        return FS_FPGA_sendImm(r, 3 + n, cmd, 0);
    // Operations up to FS_OP_CLEAR can only reach the current channel's own 16 registers from the
    // buffered stream: with channel 2 selected, registers 48 to 63 pass and register 5 is refused.
    // Shared registers need the immediate path.
    std::uint32_t base = channelBase(current());
    if (operation <= FS_OP_CLEAR && (reg < base || reg > base + 15)) {
        std::printf("FS_FPGA_longCommand() error: register %d can not be reached from within buffered stream\n", reg);
        std::fflush(stdout);
        return REFUSED;
    }
    return append(r, RESERVE_LONG, cmd, 3 + n);
}

int FS_KXCONT_longCommand(FS_FPGA* r, int mode, std::uint8_t operation, std::uint8_t reg, std::uint32_t n,
                          const std::uint8_t* data)
{
    // Code that already holds commandLock must call the lockAlways form instead, because
    // std::mutex is not recursive and a second lock by the same thread is undefined behaviour.
    if (mode == 1) {
        std::lock_guard<std::mutex> lock(r->commandLock);
        return FS_KXCONT_longCommand_lockAlways(r, mode, operation, reg, n, data);
    }
    return FS_KXCONT_longCommand_lockAlways(r, mode, operation, reg, n, data);
}

int FS_KXCONT_writeRegister(FS_FPGA* r, int mode, std::uint8_t reg, std::uint32_t length, const std::uint8_t* data)
{
    return FS_KXCONT_longCommand(r, mode, FS_OP_WRITE, reg, length, data);
}

// Sends only the mask with a set operation, so the host need not read the register first and the
// other bits are not part of the command. FS_KXCONT_clearRegisterBits is its counterpart.
int FS_KXCONT_setRegisterBits(FS_FPGA* r, int mode, std::uint8_t reg, std::uint32_t mask)
{
    std::uint8_t m[4];
    mask4(mask, m);
    return FS_KXCONT_longCommand(r, mode, FS_OP_SET, reg, 4, m);
}

int FS_KXCONT_clearRegisterBits(FS_FPGA* r, int mode, std::uint8_t reg, std::uint32_t mask)
{
    std::uint8_t m[4];
    mask4(mask, m);
    return FS_KXCONT_longCommand(r, mode, FS_OP_CLEAR, reg, 4, m);
}

int FS_KXCONT_writeRegisterBitfield(FS_FPGA*, int mode, std::uint8_t reg, unsigned msb, unsigned lsb,
                                    std::uint32_t value)
{
    // Works on the published instance and ignores the one passed in, so it is refused until init
    // has stored the pointer.
    FS_FPGA* r = fs_fpga_ptr.load();
    if (r == nullptr || msb > 31 || lsb > msb)
        return REFUSED;
    unsigned width = msb - lsb + 1;
    // A full 32-bit field is handled apart because shifting a 32-bit value by 32 is undefined.
    std::uint32_t ones = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
    // Clears the field, then sets the new bits: value 2 in bits 3..2 clears 0xC and sets 0x8.
    // These are two commands, locked separately, so the field is zero in between and stays zero if
    // the second one fails.
    int rc = FS_KXCONT_clearRegisterBits(r, mode, reg, ones << lsb);
    if (rc != 0)
        return rc;
    return FS_KXCONT_setRegisterBits(r, mode, reg, (value & ones) << lsb);
}

int FS_FPGA_readRegister_lockAlways(FS_FPGA* r, std::uint8_t condition, std::uint8_t reg, std::uint32_t length,
                                    std::uint8_t* out)
{
    // The upper bound is the size of the reply buffer. A length of 0 still reads one byte, so out
    // needs room for at least one.
    length = std::clamp<std::uint32_t>(length, 1, 8);
    int rc = readSteps(r, condition, reg, length, out);
    // After a failed conditional read, register 5 is read with condition 0 for the log only. That
    // read counts in errorRate as well, so one failing call can add 2000.
    if (rc != 0 && condition != 0) {
        std::uint8_t r5[4] = {};
        readSteps(r, 0, 5, 4, r5);
        std::uint32_t v = std::uint32_t(r5[0]) | (std::uint32_t(r5[1]) << 8) | (std::uint32_t(r5[2]) << 16) |
                          (std::uint32_t(r5[3]) << 24);
        std::printf("FS_FPGA_readRegister_lockAlways() error: retval %d, cond %d, R5->SPR %u, regAddr %d\n", rc,
                    condition, (v >> 29) & 7u, reg);
        std::fflush(stdout);
    }
    return rc != 0 ? LINK_DOWN : 0;
}

int FS_KXCONT_readRegister(FS_FPGA* r, std::uint8_t condition, std::uint8_t reg, std::uint32_t length,
                           std::uint8_t* out)
{
    if (out == nullptr)
        return REFUSED;
    // Keeps the read command and the fetching of its reply together against other immediate
    // traffic.
    std::lock_guard<std::mutex> lock(r->commandLock);
    int rc = FS_FPGA_readRegister_lockAlways(r, condition, reg, length, out);
    if (rc != 0) {
        std::printf("FS_KXCONT_readRegister() error: err %d, cond %d, regAddr %d, length %u\n", rc, condition, reg,
                    length);
        std::fflush(stdout);
    }
    return rc;
}

int FS_KXCONT_modifyRam(FS_FPGA* r, std::uint8_t address, std::uint32_t flags, std::uint32_t length,
                        const std::uint8_t* data)
{
    if (data == nullptr && length > 0)
        return REFUSED;
    // Held over all pieces, so other holders of commandLock cannot slip a command between the
    // address and the data.
    std::lock_guard<std::mutex> lock(r->commandLock);
    int rc = 0;
    // Flag bit 0 leaves out the address command. With length 0 and this bit clear, the address is
    // all that is sent.
    if ((flags & 1u) == 0) {
        const std::uint8_t cmd[3] = {CMD_LONG | IMM, FS_OP_RAM_ADDRESS, address};
        rc = FS_FPGA_sendImm(r, sizeof cmd, cmd, 0);
    }
    const bool reversed = (flags & 2u) != 0;
    // At most 15 bytes fit the count field, so 20 bytes go as 15 and 5. Flag bit 1 reverses the
    // data as a whole, not per piece: the first piece then carries data[19] to data[5], the second
    // data[4] to data[0].
    for (std::uint32_t done = 0; rc == 0 && done < length;) {
        std::uint32_t n = std::min<std::uint32_t>(15, length - done);
        std::uint8_t cmd[18] = {std::uint8_t(CMD_LONG | IMM | n), FS_OP_RAM_DATA, address};
        for (std::uint32_t i = 0; i < n; i++)
            cmd[3 + i] = reversed ? data[length - 1 - (done + i)] : data[done + i];
        rc = FS_FPGA_sendImm(r, 3 + n, cmd, 0);
        done += n;
    }
    return rc;
}

// ---------------------------------------------------------------- channels

std::uint32_t FS_KXCONT_getChannel(void) { return registered() ? fsBase.channel.load() : 0; }

int FS_KXCONT_selectChannel(std::uint32_t channel)
{
    if (!registered())
        return REFUSED;
    FS_FPGA* r = fs_fpga_ptr.load();
    std::lock_guard<std::mutex> lock(r->channelLock);
    // The flag has no owner, so while it is set the thread that set it is refused here too. The
    // mutex protects only the flag and the selection and is not held between lock and unlock.
    if (r->channelLocked != 0)
        return REFUSED;
    return sendSelectChannel_notThreadSafe(r, channel);
}

int FS_KXCONT_lockChannelForThread(std::uint32_t channel)
{
    if (!registered())
        return REFUSED;
    printd("FS_FPGA_lockChannelForThread()\n");
    FS_FPGA* r = fs_fpga_ptr.load();
    std::lock_guard<std::mutex> lock(r->channelLock);
    int rc = sendSelectChannel_notThreadSafe(r, channel);
    // A failed selection must not lock everyone else out of the channel.
    if (rc == 0)
        r->channelLocked = 1;
    return rc;
}

int FS_KXCONT_unlockChannelForThread(void)
{
    if (!registered())
        return REFUSED;
    printd("FS_FPGA_unlockChannelForThread()\n");
    FS_FPGA* r = fs_fpga_ptr.load();
    std::lock_guard<std::mutex> lock(r->channelLock);
    // The channel chosen while locked stays selected; the previous one is not restored.
    r->channelLocked = 0;
    return 0;
}

int FS_KXCONT_longSpiModuleCommand_spiOpened(int mode, std::uint8_t value)
{
    if (!registered())
        return REFUSED;
    FS_FPGA* r = fs_fpga_ptr.load();
    // The immediate form is sent even while the channel's loop is active; the buffered one is
    // refused then.
    if (mode != 0) {
        const std::uint8_t cmd[2] = {CMD_MODULE_OPEN | IMM, value};
        std::lock_guard<std::mutex> lock(r->commandLock);
        return FS_FPGA_sendImm(r, sizeof cmd, cmd, 0);
    }
    if (state().loopActive.load() != 0)
        return REFUSED;
    const std::uint8_t cmd[2] = {CMD_MODULE_OPEN, value};
    return append(r, RESERVE_SPI, cmd, sizeof cmd);
}

int FS_KXCONT_longSpiModuleCommand_spiClosed(int mode, kxspi_address address)
{
    if (!registered())
        return REFUSED;
    FS_FPGA* r = fs_fpga_ptr.load();
    if (mode != 0) {
        // Unlike the spiOpened form, this command carries the bus and slave of the address instead
        // of a value.
        const std::uint8_t cmd[2] = {std::uint8_t(CMD_MODULE_CLOSED | IMM | busOf(address)), slaveOf(address)};
        std::lock_guard<std::mutex> lock(r->commandLock);
        return FS_FPGA_sendImm(r, sizeof cmd, cmd, 0);
    }
    if (state().loopActive.load() != 0)
        return REFUSED;
    const std::uint8_t cmd[2] = {std::uint8_t(CMD_MODULE_CLOSED | busOf(address)), slaveOf(address)};
    return append(r, RESERVE_SPI, cmd, sizeof cmd);
}

int FS_KXCONT_printInfo(void) { return 0; }

int FS_FPGA_longSpiWrite(int mode, int readFlag, kxspi_address address, std::uint32_t length,
                         const std::uint8_t* bytes)
{
    if (!registered())
        return REFUSED;
    if (bytes == nullptr && length > 0)
        return REFUSED;
    FS_FPGA* r = fs_fpga_ptr.load();
    const bool imm = r->forceFastImmPath != 0 || mode != 0;
    // Only the immediate path takes commandLock. The buffered path is protected by the writer
    // lock, held from reserve to closeWrite.
    std::unique_lock<std::mutex> lock(r->commandLock, std::defer_lock);
    // Sized for the fullest immediate record: 3 select bytes, 17 for an opcode with 16 data bytes,
    // and 4 for the deselect and the end command.
    std::uint8_t local[3 + 17 + 4];
    std::uint8_t* out = local;
    std::uint8_t immBit = 0;
    int rc = 0;
    if (imm) {
        lock.lock();
        if (r->forceFastImmPath != 0 || mode == 1) {
            const std::uint8_t begin[3] = {CMD_LONG | IMM, FS_OP_STREAM, FS_STREAM_IMM_SPI_BEGIN};
            rc = FS_FPGA_sendImm(r, sizeof begin, begin, 0);
            immBit = IMM;
        }
    } else {
        // Must be checked before reserve: once the write is open, an early return would leave it
        // open.
        if (state().loopActive.load() != 0)
            return REFUSED;
        // The transfer is built in place in the write half and committed as a whole. For length 20
        // this asks for (1 + 3) * 4 + 20 = 36 bytes, while 3 select, 2 opcode, 20 data and 1
        // deselect bytes need 26.
        rc = reserve(r, (length / 16 + 3) * 4 + length, &out);
        if (rc != 0)
            return rc;
    }
    std::uint32_t pos = 0;
    out[pos++] = std::uint8_t(CMD_SELECT | immBit | busOf(address));
    // Writes use the clock index of the address unchanged; the minimum applies to reads.
    out[pos++] = transferWord(address, clockOf(address), readFlag != 0);
    out[pos++] = slaveOf(address);
    // Data is sent from the end of the array in pieces of up to 16: for length 20, bytes[19] to
    // bytes[4], then bytes[3] to bytes[0].
    for (std::uint32_t done = 0; done < length;) {
        std::uint32_t n = std::min<std::uint32_t>(16, length - done);
        out[pos++] = std::uint8_t(CMD_DATA | immBit | (n - 1));
        for (std::uint32_t i = 0; i < n; i++)
            out[pos++] = bytes[length - 1 - (done + i)];
        done += n;
        // The last piece is held back so that the deselect and end command go out in the same
        // record. After an error the loop goes on, so that this closing record is still sent; rc
        // keeps the first error.
        if (imm && done < length) {
            int sent = FS_FPGA_sendImm(r, pos, out, 0);
            rc = rc != 0 ? rc : sent;
            pos = 0;
        }
    }
    // Left out while spiSelectChip holds a chip, which then stays selected for the next transfer.
    if (r->chipSelected.load() == 0)
        out[pos++] = std::uint8_t(CMD_DESELECT | immBit);
    if (!imm) {
        DOUBLE_BUFFER_closeWrite(&r->txBuffer, pos);
        return 0;
    }
    out[pos++] = CMD_LONG | IMM;
    out[pos++] = FS_OP_STREAM;
    out[pos++] = FS_STREAM_IMM_SPI_END;
    int sent = FS_FPGA_sendImm(r, pos, out, 0);
    rc = rc != 0 ? rc : sent;
    FS_FPGA_sendImm(r, 0, out, 0);
    return rc;
}

// This and the next two helpers send the same module command and differ only in what is added to
// the channel number: for channel 2 they send 18, 10 and 2.
int FS_FPGA_bridgeSendModulatorData(int mode)
{
    return FS_FPGA_longSpiModuleCommand_spiOpened(mode, std::uint8_t(FS_FPGA_getChannel() + 16));
}

int FS_FPGA_SPI_updatePhaseMemoryOffset(int mode)
{
    return FS_FPGA_longSpiModuleCommand_spiOpened(mode, std::uint8_t(FS_FPGA_getChannel() + 8));
}

int FS_FPGA_SPI_updatePhaseMemoryCorrection(int mode)
{
    return FS_FPGA_longSpiModuleCommand_spiOpened(mode, std::uint8_t(FS_FPGA_getChannel()));
}

int FS_FPGA_IF_awaitIdle(void)
{
    if (!registered())
        return REFUSED;
    const FS_FPGA_CHANNEL_STATE& s = state();
    // Does not wait for a loop or throttling to end but refuses at once. Otherwise the result of a
    // one-byte receive from the idle address is the answer, and the byte itself is discarded.
    if (s.loopActive.load() != 0 || s.throttleFlags.load() != 0)
        return REFUSED;
    std::uint8_t byte = 0;
    return kxspiRecv(FS_FPGA_IDLE_ADDRESS, 0, 1, 0, &byte);
}

// ---------------------------------------------------------------- reset, clock, configuration

int FS_FPGA_reset(FS_FPGA* r)
{
    // Holds the reset bit for 10 ms, then waits a full second before receiving is restarted, so
    // the caller blocks for more than a second. r->control must have been set up by SRI_init.
    SRI_setBit(&r->control, FS_FPGA_CTRL_RESET);
    kxstuff_delay_us(10'000);
    SRI_clearBit(&r->control, FS_FPGA_CTRL_RESET);
    kxstuff_delay_us(1'000'000);
    std::printf("FS_FPGA_reset(): FS_FPGA_restartRx()\n");
    FS_FPGA_restartRx(r);
    std::printf("FS_FPGA_reset(): done\n");
    std::fflush(stdout);
    return 0;
}

int FS_FPGA_setClkExt(FS_FPGA* r)
{
    std::printf("FS_FPGA_setClkExt(): enable external clock driver, switch to external clock\n");
    std::fflush(stdout);
    // The driver is turned on before bit 18 of register 5 selects the external clock, so the
    // switch does not go to a clock whose driver is still off.
    SRI_setBit(&r->control, FS_FPGA_CTRL_CLOCK_DRIVER);
    FS_KXCONT_writeRegisterBitfield(r, 1, 5, 18, 18, 1);
    return 0;
}

int FS_FPGA_setClkInt(FS_FPGA* r)
{
    std::printf("FS_FPGA_setClkInt(): switch to internal clock, disable external clock driver\n");
    std::fflush(stdout);
    // The reverse order of FS_FPGA_setClkExt: leave the external clock first, then turn off its
    // driver.
    FS_KXCONT_writeRegisterBitfield(r, 1, 5, 18, 18, 0);
    SRI_clearBit(&r->control, FS_FPGA_CTRL_CLOCK_DRIVER);
    return 0;
}

// Judges by the driver bit in the control register, not by the clock selection in register 5.
int FS_FPGA_isClkExt(FS_FPGA* r) { return SRI_getBit(&r->control, FS_FPGA_CTRL_CLOCK_DRIVER) != 0 ? 1 : 0; }
int FS_FPGA_isClkInt(FS_FPGA* r) { return FS_FPGA_isClkExt(r) != 0 ? 0 : 1; }

int FS_FPGA_setBusConfiguration(FS_FPGA* r, std::uint32_t configuration)
{
    // Values other than 1 and 2 fall back to 0, so a 3 is stored and written as 0 in bits 3..2 of
    // register 5.
    std::uint32_t c = configuration == 1 || configuration == 2 ? configuration : 0;
    fsBase.busConfiguration.store(c);
    return FS_KXCONT_writeRegisterBitfield(r, 1, 5, 3, 2, c);
}

int FS_FPGA_getXadc(FS_FPGA* r, float* temperature, int* detectorAdc)
{
    std::uint8_t b[4] = {};
    int rc = FS_KXCONT_readRegister(r, 0, 3, 4, b);
    if (rc != 0)
        return rc;
    // Bits 0-11 hold the temperature code and bits 12-23 the detector value. A temperature code of
    // 2423 gives 2423 * 503.975 / 4096 - 273.15, about 25.0 degrees. Either output pointer may be
    // null, and a failed read leaves both targets untouched.
    std::uint32_t v = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
                      (std::uint32_t(b[3]) << 24);
    if (temperature != nullptr)
        *temperature = float((v & 0xFFFu) * 503.975 / 4096.0 - 273.15);
    if (detectorAdc != nullptr)
        *detectorAdc = int((v >> 12) & 0xFFFu);
    return 0;
}

int FS_FPGA_enableForceFastImmPath(FS_FPGA* r)
{
    // Affects SPI reads, writes, chip select and deselect, which then ignore mode 0. Register, raw
    // and module commands keep to the mode they are given.
    r->forceFastImmPath.store(1);
    return 0;
}

int FS_FPGA_disableForceFastImmPath(FS_FPGA* r)
{
    r->forceFastImmPath.store(0);
    return 0;
}

// Maps a in 0..1 and b in 0..3 to 0..7, for example (1, 2) to 5; anything outside gives 127.
std::uint32_t FS_FPGA_findChannel(std::uint32_t a, std::uint32_t b) { return a <= 1 && b <= 3 ? a + 2 * b : 127; }

// ---------------------------------------------------------------- buffered path

void* FS_FPGA_txHandler(void* record)
{
    auto* r = static_cast<FS_FPGA*>(record);
    std::unique_lock<std::mutex> lock(r->txLock);
    while (!r->txStop.load()) {
        std::uint8_t* data = nullptr;
        // Empties the halves already handed over before sleeping. closeRead frees each one for the
        // writer only after its bytes have been sent.
        while (std::uint32_t n = DOUBLE_BUFFER_openRead(&r->txBuffer, &data)) {
            transmit(r, data, n, "FS_FPGA_txHandler()", "FS_FPGA_txHandler()", true);
            DOUBLE_BUFFER_closeRead(&r->txBuffer);
        }
        // The lock is dropped for the wait; otherwise a flush would block on txLock until the
        // thread woke up.
        lock.unlock();
        DOUBLE_BUFFER_waitWriteEvent(&r->txBuffer);
        lock.lock();
    }
    return nullptr;
}

int FS_FPGA_flush(void) { return flushOrFlip(true); }
int FS_FPGA_IF_flush(void) { return registered() ? FS_FPGA_flush() : REFUSED; }
int FS_FPGA_flip(void) { return flushOrFlip(false); }

int FS_FPGA_setFlushModeNever(void)
{
    FS_FPGA* r = fs_fpga_ptr.load();
    if (r == nullptr)
        return REFUSED;
    // With mode 1 a commit no longer flips the buffer, so commands gather in the write half until
    // a flip is requested, for example by FS_FPGA_flush.
    DOUBLE_BUFFER_setFlipMode(&r->txBuffer, 1);
    return 0;
}

int FS_FPGA_setFlushModeAlways(void)
{
    FS_FPGA* r = fs_fpga_ptr.load();
    if (r == nullptr)
        return REFUSED;
    DOUBLE_BUFFER_setFlipMode(&r->txBuffer, 0);
    return 0;
}

// ---------------------------------------------------------------- start-up

namespace {

std::uint32_t le32(const std::uint8_t* b)
{
    return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
           (std::uint32_t(b[3]) << 24);
}

}  // namespace

int FS_FPGA_init(FS_FPGA* r)
{
    // 1
    if (fs_fpga_ptr.load() != nullptr) {
        // Returns success without looking at r, even if it is not the instance already published.
        printd("FS_FPGA_init(): already initialized, nothing to do\n");
        return 0;
    }
    // 2
    std::printf("FS_FPGA_init()\n");
    std::fflush(stdout);
    // Rebuilds the object in place to give its members their initial state. It must be a live
    // object, with no thread using its locks or buffer.
    std::destroy_at(r);
    std::construct_at(r);
    fsBase.busConfiguration.store(0);
    // Set before the first exchange, because sendImm and reserve refuse commands while it is 0.
    r->linkUp.store(1);
    fs_fpga_ptr.store(r);
    FS_KXCONT_registerFsFpgaFunctions();
    // 3
    kx_gio_ioctl(fd(), kx_gio_request(0x50), 0);
    // 4
    const std::uint8_t zero = 0;
    // Comes before the reset, which sets and clears bits through r->control.
    SRI_init(&r->control, FS_FPGA_CONTROL_ADDRESS, &zero, 1);
    // 5
    FS_FPGA_reset(r);
    // 6
    W25Q_init(&r->flash, FS_FPGA_FLASH_ADDRESS, FS_FPGA_FLASH_ADDRESS, 1);
    // 7
    DOUBLE_BUFFER_init(&r->txBuffer, FS_FPGA_HALF_BYTES, r->halves[0], r->halves[1]);
    // 8
    r->txRunning = kxstuffPthreadCreate(&r->txThread, FS_FPGA_txHandler, r, TX_STACK) == 0;
    // 9
    std::printf("    Test IMM path - Read status register\n");
    // First exchange on the immediate path. Without an answer the link is marked down and the
    // remaining tests and settings are skipped.
    std::uint8_t b[4] = {};
    if (FS_KXCONT_readRegister(r, 0, 5, 4, b) != 0) {
        std::printf("        failed, shut down FPGA\n");
        std::fflush(stdout);
        r->linkUp.store(0);
        return REFUSED;
    }
    std::uint32_t v = le32(b);
    std::printf("        0x%08X\n", v);
    std::printf("        TRGI %u, PULI %u, RLD1 %u, RLD0 %u\n", (v >> 22) & 1u, (v >> 21) & 1u, (v >> 20) & 1u,
                (v >> 19) & 1u);
    // 10
    std::printf("    Test IMM path - Read XADC register\n");
    std::fflush(stdout);
    // Cleared again, so a failed read is printed as code 0 and -273.15 degrees; it does not stop
    // the start-up.
    std::memset(b, 0, sizeof b);
    FS_KXCONT_readRegister(r, 0, 3, 4, b);
    v = le32(b);
    std::printf("        0x%08X\n", v);
    std::printf("        ADC %u\n", (v >> 12) & 0xFFFu);
    std::printf("        temp %f\n", (v & 0xFFFu) * 503.975 / 4096.0 - 273.15);
    // 11
    bool bufferedTestFailed = false;
    // Each channel is tested with a two-byte buffered read. The low three bits of the value are
    // masked off and the rest scaled by 1/128: 0x0C80 is 3200 and prints as 25 degrees. After a
    // failure linkUp is 0, so the tests of the later channels fail as well.
    for (std::uint32_t c = 0; c < FS_FPGA_CHANNELS; c++) {
        std::printf("    Test BUF path - channel % d\n", int(c));
        std::fflush(stdout);
        FS_KXCONT_selectChannel(c);
        std::uint8_t t[2] = {};
        int rc = spiRead(0, FS_FPGA_TC77_ADDRESS, 2, nullptr, t);
        unsigned value = unsigned(t[0]) | (unsigned(t[1]) << 8);
        std::printf("        2 bytes SPI read at address %u returned: error %d, data %d (TC77: %f degC)\n",
                    FS_FPGA_TC77_ADDRESS, rc, int(std::int16_t(value)), (value & 0xFFF8u) * 0.0078125);
        if (rc != 0) {
            std::printf("FS_FPGA_init(): channel %u buffered path test failed, exiting\n", c);
            r->linkUp.store(0);
            bufferedTestFailed = true;
        }
        std::fflush(stdout);
    }
    // 12: initiate continuous
    FS_KXCONT_setRegisterBits(r, 1, 7, 1u << 24);
    // 13: sweep count cleared, output valid without delay
    for (std::uint32_t c = 0; c < FS_FPGA_CHANNELS; c++) {
        FS_KXCONT_selectChannel(c);
        // Goes by the immediate path to an absolute register: 18, 34, 50 and 66 for channels 0 to
        // 3.
        FS_KXCONT_clearRegisterBits(r, 1, std::uint8_t(channelBase(c) + 2), 0xFFFFu);
        // Buffered and without a channel number of its own, so it relies on the selection queued
        // just before.
        FS_KXCONT_longCommand(r, 0, FS_OP_OUTPUT_VALID, 0, 0, nullptr);
    }
    // 14
    FS_KXCONT_selectChannel(0);
    // 15: user ADC version
    if (device_config_usesFS_ARM_CONT_2CorNewer())
        FS_KXCONT_writeRegisterBitfield(r, 1, 6, 2, 1, 1);
    // 16
    return bufferedTestFailed ? LINK_DOWN : 0;
}

// ---------------------------------------------------------------- tests only

void FS_FPGA_testStopTxThread(FS_FPGA* r)
{
    if (!r->txRunning)
        return;
    // Set before the signal, so that the thread finds it when it wakes; the other way round it
    // could check too early and go back to sleep.
    r->txStop.store(true);
    kx_event_signal(&r->txBuffer.writeEvent);
    pthread_join(r->txThread, nullptr);
    r->txRunning = false;
}

void FS_FPGA_testShutdown(void)
{
    if (FS_FPGA* r = fs_fpga_ptr.load()) {
        // The thread must be joined before the buffer it reads from is released.
        FS_FPGA_testStopTxThread(r);
        DOUBLE_BUFFER_release(&r->txBuffer);
    }
    // Clearing the pointer lets a later FS_FPGA_init run in full instead of returning early.
    fs_fpga_ptr.store(nullptr);
    FS_KXCONT_unregisterFsFpgaFunctions();
    fsBase.registered.store(0);
    fsBase.channel.store(0);
    fsBase.busConfiguration.store(0);
    for (FS_FPGA_CHANNEL_STATE& s : fsBase.ch) {
        s.loopActive.store(0);
        s.throttleFlags.store(0);
        s.bufferedMode.store(0);
    }
    fsBase.fsLogEnabled.store(0);
}
