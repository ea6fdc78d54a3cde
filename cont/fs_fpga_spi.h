// The FS FPGA's SPI bridge and buffered-path throttle, as the bus driver reaches
// them. Until the FPGA link registers its functions the bridge answers as a down
// link: -365 for every transfer, never throttled. Tests install a recording fake
// the same way (tests/support/fs_bridge_fake.h).
#pragma once

#include <cstdint>

#include "hw/kxspi.h"

// mode 0: the buffered (synchronous) path, 1: the immediate path.
int FS_FPGA_SPI_send(int mode, kxspi_address address, std::uint32_t n, const void* bytes);
int FS_FPGA_longSpiRead(int mode, kxspi_address address, std::uint32_t n, const void* shiftOut, void* dest);
int FS_FPGA_SPI_selectChip(int mode, kxspi_address address);
int FS_FPGA_SPI_deselectChip(int mode);
int FS_FPGA_IF_isBufThrottled(void);

inline constexpr int FS_FPGA_LINK_DOWN = -365;

struct FS_FPGA_SPI_ops {
    int (*send)(int mode, kxspi_address address, std::uint32_t n, const void* bytes);
    int (*longSpiRead)(int mode, kxspi_address address, std::uint32_t n, const void* shiftOut, void* dest);
    int (*selectChip)(int mode, kxspi_address address);
    int (*deselectChip)(int mode);
    int (*isBufThrottled)(void);
};
// Installs the bridge's functions (null: back to the down link). The previous
// ones are returned so a test can put them back.
const FS_FPGA_SPI_ops* FS_FPGA_SPI_register(const FS_FPGA_SPI_ops* ops);
