/*
 * Passes the modulator-data call to one atomically held function, which is never null because
 * registering null puts the down-link answer back.
 */
#include "cont/fs_fpga_spi_modulator.h"

#include <atomic>

#include "cont/fs_fpga_spi.h"

namespace {

int down(int) { return FS_FPGA_LINK_DOWN; }

std::atomic<FS_FPGA_SPI_modulatorFunction> installed{down};

}  // namespace

FS_FPGA_SPI_modulatorFunction FS_FPGA_SPI_registerModulator(FS_FPGA_SPI_modulatorFunction f)
{
    return installed.exchange(f != nullptr ? f : down);
}

int FS_FPGA_SPI_sendModulatorData(int mode) { return installed.load()(mode); }
