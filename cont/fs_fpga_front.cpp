/*
 * Stands between the rest of the program and the FS FPGA link. A typical call tests the
 * registration flag, notes its own name in the command log if that is on, and then jumps through
 * the fsFunc table with its arguments reshaped. Register writes, bit sets and bit clears end in
 * longCommand, short commands in sendRaw. No call may use the table before registration, because
 * its slots are filled only then.
 */
#include "cont/fs_fpga_front.h"

#include <cstdio>

#include "cont/fs_fpga.h"
#include "platform/kx_path.h"
#include "tree/scpi_parser.h"

namespace {

constexpr int REFUSED = -200;

// The acquire load lets a thread that sees the flag set also see the table, provided the table was
// filled before a releasing store of the flag.
bool registered() { return fsBase.registered.load(std::memory_order_acquire) != 0; }

// The front function's own line; a cleared log flag costs one test.
void logName(const char* name)
{
    if (fsBase.fsLogEnabled.load() != 0)
        FS_FPGA_fslog("            // %s()\n", name);
}

// Lowest byte first, as longCommand takes its data: 0x01000000 becomes 00 00 00 01.
void mask4(std::uint32_t mask, std::uint8_t out[4])
{
    for (int i = 0; i < 4; i++)
        out[i] = std::uint8_t(mask >> (8 * i));
}

}  // namespace

// ---------------------------------------------------------------- log

int FS_FPGA_fslogCallback(const char* format, va_list args)
{
    if (!registered())
        return REFUSED;
    if (fsBase.fsLogEnabled.load() == 0)
        return 0;
    // The file is opened for appending and closed again for each entry, so no handle is shared
    // between threads. Failing to open it counts as success, whereas a failed write is reported.
    std::FILE* f = std::fopen(kx_path(FS_FPGA_LOG_PATH).c_str(), "a");
    if (f == nullptr)
        return 0;
    int n = std::vfprintf(f, format, args);
    bool failed = n < 0 || std::ferror(f) != 0;
    // fclose stands first so that it runs even when the write has already failed; it also flushes,
    // so a full disk may only show up here.
    failed = std::fclose(f) != 0 || failed;
    return failed ? REFUSED : 0;
}

int FS_FPGA_fslog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int rc = FS_FPGA_fslogCallback(format, args);
    va_end(args);
    return rc;
}

bool FS_FPGA_isFsLogEnabled(Device*) { return registered() && fsBase.fsLogEnabled.load() != 0; }

int FS_FPGA_enableFsLog(Device*)
{
    if (!registered())
        return REFUSED;
    fsBase.fsLogEnabled.store(1);
    fsFpgaLog_callback = FS_FPGA_fslogCallback;
    return 0;
}

int FS_FPGA_disableFsLog(Device*)
{
    if (!registered())
        return REFUSED;
    fsBase.fsLogEnabled.store(0);
    fsFpgaLog_callback = nullptr;
    return 0;
}

// ---------------------------------------------------------------- front functions

int FS_FPGA_sendRaw(int mode, std::uint32_t length, const std::uint8_t* bytes)
{
    if (!registered())
        return REFUSED;
    logName(__func__);
    return fsFunc.sendRaw(mode, length, bytes);
}

int FS_FPGA_longCommand(int mode, std::uint8_t operation, std::uint8_t reg, std::uint32_t n, const std::uint8_t* data)
{
    if (!registered())
        return REFUSED;
    logName(__func__);
    return fsFunc.longCommand(mode, operation, reg, n, data);
}

int FS_FPGA_writeRegister(int mode, std::uint8_t reg, std::uint32_t length, const std::uint8_t* data)
{
    if (!registered())
        return REFUSED;
    logName(__func__);
    return fsFunc.longCommand(mode, FS_OP_WRITE, reg, length, data);
}

int FS_FPGA_setRegisterBits(int mode, std::uint8_t reg, std::uint32_t mask)
{
    if (!registered())
        return REFUSED;
    logName(__func__);
    std::uint8_t m[4];
    mask4(mask, m);
    return fsFunc.longCommand(mode, FS_OP_SET, reg, 4, m);
}

int FS_FPGA_clearRegisterBits(int mode, std::uint8_t reg, std::uint32_t mask)
{
    if (!registered())
        return REFUSED;
    logName(__func__);
    std::uint8_t m[4];
    mask4(mask, m);
    return fsFunc.longCommand(mode, FS_OP_CLEAR, reg, 4, m);
}

// Clears the field and then sets the new bits as two commands, so the field is zero in between
// while the other bits keep their values. With msb 11, lsb 8 and value 0x25, the clear mask is
// 0xF00 and the set mask 0x500: surplus high bits of value are dropped.
int FS_FPGA_writeRegisterBitfield(int mode, std::uint8_t reg, unsigned msb, unsigned lsb, std::uint32_t value)
{
    if (!registered())
        return REFUSED;
    if (msb > 31 || lsb > msb)
        return REFUSED;
    logName(__func__);
    unsigned width = msb - lsb + 1;
    // A full 32-bit field needs its own case, because shifting a 32-bit value by 32 is undefined.
    std::uint32_t ones = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
    int rc = FS_FPGA_clearRegisterBits(mode, reg, ones << lsb);
    if (rc != 0)
        return rc;
    return FS_FPGA_setRegisterBits(mode, reg, (value & ones) << lsb);
}

int FS_FPGA_short_command(std::uint8_t code)
{
    if (!registered())
        return REFUSED;
    logName(__func__);
    return FS_FPGA_sendRaw(0, 1, &code);
}

// In bus configuration 1, channel 0 gets 0xC8 and any other channel 0xC9; the remaining
// configurations share 0xC7. The registration test is left to FS_FPGA_short_command.
int FS_FPGA_ioupdate(void)
{
    if (fsBase.busConfiguration.load() != 1)
        return FS_FPGA_short_command(0xC7);
    return FS_FPGA_short_command(FS_FPGA_getChannel() == 0 ? 0xC8 : 0xC9);
}

int FS_FPGA_writeRam(std::uint8_t address, std::uint32_t length, const std::uint8_t* data)
{
    if (!registered())
        return REFUSED;
    logName(__func__);
    return fsFunc.modifyRam(address, 0, length, data);
}

int FS_FPGA_modifyRam(std::uint8_t address, int continueFlag, std::uint32_t length, const std::uint8_t* data)
{
    if (!registered())
        return REFUSED;
    logName(__func__);
    // Any nonzero flag becomes exactly bit 0, so a caller cannot switch on the reversed-array bit
    // by accident.
    return fsFunc.modifyRam(address, continueFlag != 0 ? 1u : 0u, length, data);
}

int FS_FPGA_selectChannel(std::uint32_t channel)
{
    if (!registered())
        return REFUSED;
    logName(__func__);
    return fsFunc.selectChannel(channel);
}

int FS_FPGA_longSpiModuleCommand_spiOpened(int mode, std::uint8_t value)
{
    if (!registered())
        return REFUSED;
    logName(__func__);
    return fsFunc.longSpiModuleCommand_spiOpened(mode, value);
}

int FS_FPGA_longSpiModuleCommand_spiClosed(int mode, kxspi_address address)
{
    if (!registered())
        return REFUSED;
    logName(__func__);
    return fsFunc.longSpiModuleCommand_spiClosed(mode, address);
}

// Clears register 7, walks the blocks at 16, 32, 48 and 64, and sets bit 24 of register 7 last,
// all on the immediate path. Results of the single commands are not passed on, so 0 only says that
// the front end was registered.
int FS_FPGA_rst(void)
{
    if (!registered())
        return REFUSED;
    logName(__func__);
    FS_FPGA_clearRegisterBits(1, 7, 0xFFFFFFFFu);
    for (std::uint8_t base = 16; base <= 64; base = std::uint8_t(base + 16)) {
        for (std::uint8_t k = 0; k <= 4; k++)
            FS_FPGA_clearRegisterBits(1, std::uint8_t(base + k), 0xFFFFFFFFu);
        // The mask leaves out bit 25, which therefore keeps its value through the reset.
        FS_FPGA_clearRegisterBits(1, std::uint8_t(base + 5), 0xFDFFFFFFu);
        FS_FPGA_clearRegisterBits(1, std::uint8_t(base + 13), 0xFFFFFFFFu);
        FS_FPGA_clearRegisterBits(1, std::uint8_t(base + 14), 0xFFFFFFFFu);
    }
    FS_FPGA_setRegisterBits(1, 7, 1u << 24);
    return 0;
}

int FS_FPGA_IF_rst(void) { return registered() ? FS_FPGA_rst() : REFUSED; }

int FS_FPGA_readRegister(std::uint8_t condition, std::uint8_t reg, std::uint32_t length, std::uint8_t* out)
{
    return registered() ? fsFunc.readRegister(condition, reg, length, out) : REFUSED;
}

std::uint32_t FS_FPGA_getChannel(void) { return registered() ? fsFunc.getChannel() : 0; }

int FS_FPGA_lockChannelForThread(std::uint32_t channel)
{
    return registered() ? fsFunc.lockChannelForThread(channel) : REFUSED;
}

int FS_FPGA_unlockChannelForThread(void) { return registered() ? fsFunc.unlockChannelForThread() : REFUSED; }

int FS_FPGA_printInfo(void) { return registered() ? fsFunc.printInfo() : 0; }
