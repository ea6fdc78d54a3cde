// The controller-side back end of the FS front functions: the table it fills
// and the log's device operations it installs.
#include <cstring>

#include "cont/fs_fpga.h"
#include "cont/fs_fpga_front.h"
#include "cont/fs_fpga_spi.h"
#include "cont/fs_fpga_spi_modulator.h"
#include "device/device_fptrs.h"
#include "tree/scpi_parser.h"

FS_FPGA_FUNC fsFunc{};

namespace {

constexpr int REFUSED = -200;

// The acquire load pairs with the release store made at registration: a thread that sees the flag
// set also sees the filled table.
bool registered() { return fsBase.registered.load(std::memory_order_acquire) != 0; }

}  // namespace

int FS_KXCONT_IF_sendRaw(int mode, std::uint32_t length, const std::uint8_t* bytes)
{
    // The record pointer is loaded only once the flag is seen, so an unregistered back end answers
    // -200 without touching the link.
    return registered() ? FS_KXCONT_sendRaw(fs_fpga_ptr.load(), mode, length, bytes) : REFUSED;
}

int FS_KXCONT_IF_longCommand(int mode, std::uint8_t operation, std::uint8_t reg, std::uint32_t n,
                             const std::uint8_t* data)
{
    return registered() ? FS_KXCONT_longCommand(fs_fpga_ptr.load(), mode, operation, reg, n, data) : REFUSED;
}

int FS_KXCONT_IF_modifyRam(std::uint8_t address, std::uint32_t flags, std::uint32_t length, const std::uint8_t* data)
{
    return registered() ? FS_KXCONT_modifyRam(fs_fpga_ptr.load(), address, flags, length, data) : REFUSED;
}

int FS_FPGA_IF_readRegister(std::uint8_t condition, std::uint8_t reg, std::uint32_t length, std::uint8_t* out)
{
    return registered() ? FS_KXCONT_readRegister(fs_fpga_ptr.load(), condition, reg, length, out) : REFUSED;
}

void FS_KXCONT_registerFsFpgaFunctions(void)
{
    // The entries are matched to the members by position, so their order must follow FS_FPGA_FUNC.
    // The first four go through the flag test above; the other seven are the link's own functions.
    fsFunc = FS_FPGA_FUNC{
        FS_KXCONT_IF_sendRaw,
        FS_KXCONT_IF_longCommand,
        FS_KXCONT_IF_modifyRam,
        FS_FPGA_IF_readRegister,
        FS_KXCONT_getChannel,
        FS_KXCONT_selectChannel,
        FS_KXCONT_lockChannelForThread,
        FS_KXCONT_unlockChannelForThread,
        FS_KXCONT_longSpiModuleCommand_spiOpened,
        FS_KXCONT_longSpiModuleCommand_spiClosed,
        FS_KXCONT_printInfo,
    };
    // The table is complete before anyone sees the flag.
    fsBase.registered.store(1, std::memory_order_release);
    Device_isFsLogEnabled = FS_FPGA_isFsLogEnabled;
    Device_enableFsLog = FS_FPGA_enableFsLog;
    Device_disableFsLog = FS_FPGA_disableFsLog;
    // From here the bus driver's bridge calls reach the FPGA link instead of answering -365.
    FS_FPGA_SPI_register(FS_FPGA_bridgeOps());
    FS_FPGA_SPI_registerModulator(FS_FPGA_bridgeSendModulatorData);
}

void FS_KXCONT_unregisterFsFpgaFunctions(void)
{
    // The flag falls before the table is emptied, so later calls of the four wrappers are refused
    // with -200 while the rest is taken down.
    fsBase.registered.store(0);
    fsBase.fsLogEnabled.store(0);
    fsFunc = FS_FPGA_FUNC{};
    FS_FPGA_SPI_register(nullptr);
    FS_FPGA_SPI_registerModulator(nullptr);
    fsFpgaLog_callback = nullptr;
    kx_uninstall(Device_isFsLogEnabled);
    kx_uninstall(Device_enableFsLog);
    kx_uninstall(Device_disableFsLog);
}
