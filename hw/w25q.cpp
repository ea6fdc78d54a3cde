/*
 * Drives a serial NOR flash over the kxspi bus: it erases the chip, programs it page by page, and
 * copies or compares whole files. The file calls cut a file into 4096-byte chunks, the sector
 * calls cut those into 256-byte pages, and a page call is one bus transaction for its data. An
 * erase or a program sends write enable first and, once its command is out, polls status register
 * 1, whose latest value stays in status1. Callers run W25Q_init before the rest and erase an area
 * before writing it, since programming can only turn 1 bits into 0.
 */
#include "hw/w25q.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxstuff_time.h"
#include "device/startup.h"
#include "hw/w25q_regs.h"
#include "platform/kx_path.h"

namespace {

// Sends one buffer inside an open transaction.
int sendFramed(const W25Q* flash, std::uint8_t* buf, std::uint32_t n)
{
    // The flag leaves chip select to the caller, so this belongs between a select and a deselect.
    // The buffer must already be laid out last byte first.
    return kxspiSend(flash->commandAddress, n, W25Q_FLAGS_CS_BY_CALLER, buf);
}

// One instruction (with address when given) and a read of n bytes, in one
// transaction; the bytes stay in bus order.
int commandThenRead(W25Q* flash, std::uint8_t* command, std::uint32_t commandBytes, std::uint8_t* dst,
                    std::uint32_t n)
{
    // Each step runs only while rc is still 0, so the first failure skips the rest, but the
    // deselect below runs in every case and ends the transaction.
    int rc = kxspiSelectChip(flash->commandAddress);
    if (rc == 0)
        rc = sendFramed(flash, command, commandBytes);
    // This select changes to the read word with no deselect in between: releasing the chip would
    // end the instruction before its answer is clocked out.
    if (rc == 0)
        rc = kxspiSelectChip(flash->readAddress);
    if (rc == 0)
        rc = kxspiRecv(flash->readAddress, 0, n, W25Q_FLAGS_CS_BY_CALLER, dst);
    kxspiDeselectChip();
    return rc == 0 ? 0 : -200;
}

int readRegister(W25Q* flash, std::uint8_t instruction, std::uint8_t* out)
{
    // The byte is received into a local, so a failed read leaves the caller's value, such as
    // status1, as it was.
    std::uint8_t value = 0;
    if (commandThenRead(flash, &instruction, 1, &value, 1) != 0)
        return -200;
    *out = value;
    return 0;
}

int timedOut(W25Q* flash, const char* function, const char* what)
{
    // snprintf cuts a longer message to 95 characters and a terminator; the stderr line is printed
    // in full.
    char text[96];
    std::snprintf(text, sizeof text, "%s(): %s timed out", function, what);
    W25Q_error(flash, -200, text);
    std::fprintf(stderr, "%s() error: %s timed out\n", function, what);
    return -200;
}

// Polls status register 1 until BUSY clears. pollUs 0 re-reads at once; an
// erase wait (pollUs > 0) ends on a failed read, the page-program wait tests
// the last value again.
int waitWhileBusy(W25Q* flash, std::uint64_t limitUs, std::uint32_t pollUs, const char* function,
                  const char* what)
{
    // The limit counts from here, after the command has been sent.
    std::uint64_t start = kx_abstime_us();
    for (;;) {
        int rc = W25Q_readStatusRegister(flash);
        if (rc != 0 && pollUs != 0)
            return rc;
        if ((flash->status1 & W25Q_SR1_BUSY) == 0)
            return 0;
        // The limit is tested only after a status read that still showed BUSY, so the register is
        // read at least once, and an erase that finished during the last delay counts as done.
        // With a 1 s poll and a 40 s limit, the wait can therefore end about one poll late.
        if (kx_abstime_us() - start > limitUs)
            return timedOut(flash, function, what);
        if (pollUs != 0)
            kxstuff_delay_us(pollUs);
    }
}

std::uint64_t eraseLimit(const W25Q* flash)
{
    // Sector, block and chip erase share this limit: 200 s for type 1, 40 s for any other type.
    return flash->type == W25Q_TYPE_LONG_ERASE ? W25Q_ERASE_LIMIT_LONG_US : W25Q_ERASE_LIMIT_US;
}

int eraseCommand(W25Q* flash, std::uint8_t instruction, std::uint32_t address, bool withAddress)
{
    // The chip drops its write-enable latch after each erase or program, so every erase has to set
    // it again, in a transaction of its own before the command.
    W25Q_sendCommand(flash, W25Q_WRITE_ENABLE);
    auto image = W25Q_commandImage(instruction, address);
    std::uint32_t n = withAddress ? 4 : 1;
    int rc = kxspiSelectChip(flash->commandAddress);
    // The instruction is the last byte of the image. With an address, n is 4 and the whole image
    // goes out; without one, n is 1 and the pointer moves to offset 3, so only the instruction is
    // sent.
    if (rc == 0)
        rc = sendFramed(flash, image.data() + (4 - n), n);
    kxspiDeselectChip();
    return rc == 0 ? 0 : -200;
}

// Reads the next chunk of up to W25Q_SECTOR_BYTES from the file.
std::size_t fillChunk(std::FILE* f, std::uint8_t* chunk)
{
    std::size_t got = 0;
    // fread may return less than asked for, so the loop goes on until the chunk is full or nothing
    // more comes. A result below 4096 thus marks the last chunk.
    while (got < W25Q_SECTOR_BYTES) {
        std::size_t n = std::fread(chunk + got, 1, W25Q_SECTOR_BYTES - got, f);
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

// Walks a file a sector at a time from start: each chunk (the last may be short)
// goes to visit(address, chunk, n), whose non-zero result ends the walk with it.
template <class Visit>
int forEachSector(const char* path, std::uint32_t start, Visit visit)
{
    // A 10000-byte file from 0x20000 gives 4096 bytes at 0x20000, 4096 at 0x21000 and 1808 at
    // 0x22000, where the short chunk ends the walk. A file of exactly 8192 bytes ends on the empty
    // third read, and an empty file returns 0 without a visit.
    KxFile file(path, "rb");
    if (!file)
        return -200;
    std::vector<std::uint8_t> chunk(W25Q_SECTOR_BYTES);
    std::uint32_t address = start;
    for (;;) {
        std::size_t n = fillChunk(file.f, chunk.data());
        if (n == 0)
            return 0;
        if (int rc = visit(address, chunk.data(), n); rc != 0)
            return rc;
        if (n < W25Q_SECTOR_BYTES)
            return 0;
        address += W25Q_SECTOR_BYTES;
    }
}

}  // namespace

int W25Q_init(W25Q* flash, kxspi_address commandAddress, kxspi_address readAddress, std::uint32_t type)
{
    // Nothing goes over the bus here. The zero in status1 is only a start value until the first
    // status read.
    flash->commandAddress = commandAddress;
    flash->readAddress = readAddress;
    flash->status1 = 0;
    flash->type = type;
    return 0;
}

int W25Q_sendCommand(W25Q* flash, std::uint8_t instruction)
{
    // The deselect completes the instruction: the chip sets its write-enable latch when chip
    // select is released, so the command that follows needs a new transaction.
    kxspiSelectChip(flash->commandAddress);
    sendFramed(flash, &instruction, 1);
    kxspiDeselectChip();
    return 0;
}

int W25Q_writeStatusRegister(W25Q* flash)
{
    W25Q_sendCommand(flash, W25Q_WRITE_ENABLE);
    // The value written is whatever status1 holds, from the last read or set by the caller. The
    // instruction sits at the higher index because the last byte leaves first.
    std::uint8_t image[2] = {flash->status1, W25Q_WRITE_STATUS_REGISTER};
    kxspiSend(flash->commandAddress, 2, W25Q_FLAGS_FRAMED, image);
    return 0;
}

int W25Q_readStatusRegister(W25Q* flash)
{
    return readRegister(flash, W25Q_READ_STATUS_REGISTER_1, &flash->status1);
}

int W25Q_readAllStatusRegisters(W25Q* flash, std::uint8_t* sr1, std::uint8_t* sr2, std::uint8_t* sr3)
{
    // The reads stop at the first failure, so outputs of registers already read are set by then
    // and the others are untouched.
    if (readRegister(flash, W25Q_READ_STATUS_REGISTER_1, sr1) != 0 ||
        readRegister(flash, W25Q_READ_STATUS_REGISTER_2, sr2) != 0 ||
        readRegister(flash, W25Q_READ_STATUS_REGISTER_3, sr3) != 0)
        return -200;
    printd("W25Q_readAllStatusRegisters(): 1: 0x%02X, 2: 0x%02X, 3: 0x%02X\n", *sr1, *sr2, *sr3);
    return 0;
}

int W25Q_readId(W25Q* flash, std::uint8_t* manufacturerId, std::uint8_t* deviceId)
{
    auto command = W25Q_commandImage(W25Q_MANUFACTURER_DEVICE_ID, 0);
    // The array starts at zero, so a failure before the receive hands out zeros along with -200.
    std::uint8_t id[2] = {};
    int rc = commandThenRead(flash, command.data(), 4, id, 2);
    // The manufacturer comes first on the wire, so it lands at the higher index.
    *manufacturerId = id[1];
    *deviceId = id[0];
    return rc;
}

int W25Q_readPage(W25Q* flash, std::uint32_t address, std::uint8_t* buffer, std::uint32_t n)
{
    // One read instruction serves the whole length: the chip advances its address by itself while
    // it stays selected, so n may exceed a page.
    auto command = W25Q_commandImage(W25Q_READ_DATA, address);
    int rc = kxspiSelectChip(flash->commandAddress);
    if (rc == 0)
        rc = sendFramed(flash, command.data(), 4);
    if (rc == 0)
        rc = kxspiSelectChip(flash->readAddress);
    for (std::uint32_t done = 0; rc == 0 && done < n;) {
        // A length of 1300 is received as blocks of 512, 512 and 276 bytes.
        std::uint32_t block = std::min(n - done, W25Q_READ_BLOCK_BYTES);
        rc = kxspiRecv(flash->readAddress, 0, block, W25Q_FLAGS_CS_BY_CALLER, buffer + done);
        // The bus fills each block from its end, so each one is turned round by itself; reversing
        // the whole buffer at the end would put the blocks in the wrong order.
        std::reverse(buffer + done, buffer + done + block);
        done += block;
    }
    kxspiDeselectChip();
    return rc == 0 ? 0 : -200;
}

int W25Q_readSector(W25Q* flash, std::uint32_t address, std::uint8_t* buffer, std::uint32_t n)
{
    int rc = 0;
    // A length of 600 becomes reads of 256, 256 and 88 bytes, each with its own command and
    // address. A length of 0 returns 0 without bus traffic.
    for (std::uint32_t done = 0; rc == 0 && done < n; done += W25Q_PAGE_BYTES)
        rc = W25Q_readPage(flash, address + done, buffer + done, std::min(n - done, W25Q_PAGE_BYTES));
    return rc;
}

int W25Q_writePage(W25Q* flash, std::uint32_t address, const std::uint8_t* data, std::uint32_t n)
{
    // The upper bound also protects the fixed image below, which has room for 256 data bytes and 4
    // command bytes. The bytes must lie within one page, because the chip wraps to the start of
    // the page when a program runs past its end.
    if (n == 0 || n > W25Q_PAGE_BYTES) {
        printd("W25Q_writePage() error: bytes: %d (W25Q_PAGE_BYTES: %d)\n", static_cast<int>(n),
               static_cast<int>(W25Q_PAGE_BYTES));
        return -200;
    }
    W25Q_sendCommand(flash, W25Q_WRITE_ENABLE);
    // Data reversed in front of address and instruction: instruction, address,
    // then the data in order on the wire.
    std::array<std::uint8_t, W25Q_PAGE_BYTES + 4> image{};
    // For data A B C at address 0x001000 the buffer becomes C B A 00 10 00 02, which leaves as 02
    // 00 10 00 A B C.
    std::reverse_copy(data, data + n, image.begin());
    auto command = W25Q_commandImage(W25Q_PAGE_PROGRAM, address);
    std::copy(command.begin(), command.end(), image.begin() + n);
    kxspiSelectChip(flash->commandAddress);
    sendFramed(flash, image.data(), n + 4);
    kxspiDeselectChip();
    // A page program is short, so the status is read again without a delay, for up to 100 ms.
    return waitWhileBusy(flash, W25Q_PAGE_PROGRAM_LIMIT_US, 0, "W25Q_writePage", "page write");
}

int W25Q_writeSector(W25Q* flash, std::uint32_t address, const std::uint8_t* data, std::uint32_t n)
{
    if (n == 0 || n > W25Q_SECTOR_BYTES) {
        printd("W25Q_writeSector() error: bytes: %d (W25Q_SECTOR_BYTES: %d)\n", static_cast<int>(n),
               static_cast<int>(W25Q_SECTOR_BYTES));
        return -200;
    }
    // A failed page ends the sector: a later page's success must not hide it.
    int rc = 0;
    // Steps are a fixed 256 bytes from address, so address must start a page; otherwise each full
    // piece would cross a page boundary.
    for (std::uint32_t done = 0; rc == 0 && done < n; done += W25Q_PAGE_BYTES)
        rc = W25Q_writePage(flash, address + done, data + done, std::min(n - done, W25Q_PAGE_BYTES));
    return rc;
}

int W25Q_eraseSector(W25Q* flash, std::uint32_t address)
{
    printd("W25Q_eraseSector(): W25Q_WRITE_ENABLE\n");
    printd("W25Q_eraseSector(): W25Q_ERASE_SECTOR\n");
    int rc = eraseCommand(flash, W25Q_ERASE_SECTOR, address, true);
    if (rc != 0)
        return rc;
    printd("W25Q_eraseSector(): Sector erase takes a while...");
    // The text above has no newline, and the wait sleeps a second between polls, so the output is
    // flushed first.
    std::fflush(stdout);
    rc = waitWhileBusy(flash, eraseLimit(flash), W25Q_SECTOR_CHIP_POLL_US, "W25Q_eraseSector", "sector erase");
    if (rc == 0)
        printd(" done\n");
    return rc;
}

int W25Q_eraseBlock64k(W25Q* flash, std::uint32_t address)
{
    int rc = eraseCommand(flash, W25Q_ERASE_BLOCK64K, address, true);
    if (rc != 0)
        return rc;
    // Blocks are polled every millisecond instead of every second, which keeps the idle time small
    // when W25Q_eraseRange goes through many of them.
    return waitWhileBusy(flash, eraseLimit(flash), W25Q_BLOCK_POLL_US, "W25Q_eraseBlock64k", "64k block erase");
}

int W25Q_eraseChip(W25Q* flash)
{
    printd("W25Q_eraseChip(): W25Q_WRITE_ENABLE\n");
    printd("W25Q_eraseChip(): W25Q_ERASE_CHIP\n");
    // The chip erase takes no address, so the 0 is never sent.
    int rc = eraseCommand(flash, W25Q_ERASE_CHIP, 0, false);
    if (rc != 0)
        return rc;
    printd("W25Q_eraseChip(): Chip erase takes a while...");
    std::fflush(stdout);
    rc = waitWhileBusy(flash, eraseLimit(flash), W25Q_SECTOR_CHIP_POLL_US, "W25Q_eraseChip", "chip erase");
    if (rc == 0)
        printd(" done\n");
    return rc;
}

int W25Q_eraseRange(W25Q* flash, std::uint32_t start, std::uint32_t n)
{
    std::printf("W25Q_eraseRange(): Memory range erase takes a while...");
    std::fflush(stdout);
    // The first block is rounded down, so bytes before start in that block are erased too. The
    // count comes from n alone: start 0x10000 with n 0x20001 erases the blocks at 0x10000, 0x20000
    // and 0x30000, and n 0 erases none.
    std::uint32_t block = W25Q_blockOf(start);
    for (std::uint32_t i = 0; i < W25Q_blocksFor(n); i++, block += W25Q_BLOCK64K_BYTES) {
        int rc = W25Q_eraseBlock64k(flash, block);
        if (rc != 0) {
            std::printf("\n");
            std::fprintf(stderr, "W25Q_eraseRange() error: W25Q_eraseBlock64k() returned %d\n", rc);
            return rc;
        }
    }
    std::printf(" done\n");
    return 0;
}

int W25Q_writeBinary(W25Q* flash, const char* path, std::uint32_t start)
{
    std::vector<std::uint8_t> back(W25Q_SECTOR_BYTES);
    return forEachSector(path, start, [&](std::uint32_t address, const std::uint8_t* chunk, std::size_t n) {
        auto count = static_cast<std::uint32_t>(n);
        // The first attempt writes without erasing, so the area must be erased beforehand. Only a
        // mismatch is tried again; a bus error or a time-out ends the whole walk.
        for (unsigned attempt = 1;; attempt++) {
            int rc = W25Q_writeSector(flash, address, chunk, count);
            if (rc == 0)
                rc = W25Q_readSector(flash, address, back.data(), count);
            if (rc != 0)
                return rc;
            if (std::memcmp(chunk, back.data(), n) == 0)
                return 0;
            std::fprintf(stderr, "W25Q_writeBinary(): data integrity check failed, sector at 0x%X\n", address);
            // This test stands before the erase, so four writes have at most three erases between
            // them and the last failed data stay in the flash.
            if (attempt == W25Q_WRITE_ATTEMPTS)
                return W25Q_error(flash, -200, "W25Q_writeBinary(): data integrity check failed W25Q_WRITE_ATTEMPTS times");
            std::fprintf(stderr, "W25Q_writeBinary(): will erase and write sector again\n");
            // The erase clears the full 4096 bytes even for a short last chunk. With start on a
            // sector boundary it touches no sector already verified.
            rc = W25Q_eraseSector(flash, address);
            if (rc != 0)
                return rc;
        }
    });
}

int W25Q_compareBinary(W25Q* flash, const char* path, std::uint32_t start)
{
    std::vector<std::uint8_t> back(W25Q_SECTOR_BYTES);
    return forEachSector(path, start, [&](std::uint32_t address, const std::uint8_t* chunk, std::size_t n) {
        int rc = W25Q_readSector(flash, address, back.data(), static_cast<std::uint32_t>(n));
        if (rc != 0)
            return rc;
        // Only the n bytes of the chunk are compared, so flash contents beyond the end of the file
        // do not matter. The first sector that differs ends the walk.
        if (std::memcmp(chunk, back.data(), n) != 0) {
            W25Q_error(flash, -200, "W25Q_compareBinary(): data integrity check failed");
            std::fprintf(stderr, "W25Q_compareBinary(): invalid data at sector 0x%X\n", address);
            return -200;
        }
        return 0;
    });
}

int W25Q_readBinary(W25Q* flash, const char* path, std::uint32_t start, std::uint32_t n)
{
    // Opening with "wb" empties an existing file before the flash is read, so a later failure
    // leaves a partial file behind.
    KxFile file(path, "wb");
    if (!file)
        return -200;
    std::array<std::uint8_t, W25Q_READ_BLOCK_BYTES> block{};
    for (std::uint32_t done = 0; done < n;) {
        // Each piece is at most one read block, so a large range needs only this 512-byte buffer.
        std::uint32_t count = std::min(n - done, W25Q_READ_BLOCK_BYTES);
        if (W25Q_readPage(flash, start + done, block.data(), count) != 0 ||
            std::fwrite(block.data(), 1, count, file.f) != count)
            return -200;
        done += count;
    }
    return 0;
}

int W25Q_error(W25Q* flash, int code, const char* text)
{
    (void)flash;
    // The result is whatever the hook returns. timedOut and W25Q_compareBinary return their own
    // -200 instead of relying on it.
    return globalErrorHandler(code, text);
}
