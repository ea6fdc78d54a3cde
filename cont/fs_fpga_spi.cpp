/*
 * Forwards the bus driver's SPI calls to the installed set of bridge functions. One atomic pointer
 * names that set and is never null, since it starts at the down link and registering null puts
 * that back. Each call loads the pointer anew, so a newly registered set takes effect from the
 * next call.
 */
#include "cont/fs_fpga_spi.h"

#include <atomic>

namespace {

int downSend(int, kxspi_address, std::uint32_t, const void*) { return FS_FPGA_LINK_DOWN; }
int downRead(int, kxspi_address, std::uint32_t, const void*, void*) { return FS_FPGA_LINK_DOWN; }
int downSelect(int, kxspi_address) { return FS_FPGA_LINK_DOWN; }
int downDeselect(int) { return FS_FPGA_LINK_DOWN; }
int notThrottled() { return 0; }

constexpr FS_FPGA_SPI_ops kDownLink{downSend, downRead, downSelect, downDeselect, notThrottled};

std::atomic<const FS_FPGA_SPI_ops*> installed{&kDownLink};

}  // namespace

// The table is kept by pointer, not copied, so it has to stay alive for as long as it is
// installed.
const FS_FPGA_SPI_ops* FS_FPGA_SPI_register(const FS_FPGA_SPI_ops* ops)
{
    return installed.exchange(ops != nullptr ? ops : &kDownLink);
}

int FS_FPGA_SPI_send(int mode, kxspi_address address, std::uint32_t n, const void* bytes)
{
    return installed.load()->send(mode, address, n, bytes);
}

int FS_FPGA_longSpiRead(int mode, kxspi_address address, std::uint32_t n, const void* shiftOut, void* dest)
{
    return installed.load()->longSpiRead(mode, address, n, shiftOut, dest);
}

int FS_FPGA_SPI_selectChip(int mode, kxspi_address address) { return installed.load()->selectChip(mode, address); }
int FS_FPGA_SPI_deselectChip(int mode) { return installed.load()->deselectChip(mode); }
int FS_FPGA_IF_isBufThrottled(void) { return installed.load()->isBufThrottled(); }
