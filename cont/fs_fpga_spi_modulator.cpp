#include "cont/fs_fpga_spi_modulator.h"

#include <atomic>

#include <cstdint>

#include "cont/fs_fpga_front.h"

namespace {

// The open SPI's module command: load the current channel's modulator data.
int loadModulatorData(int mode) { return FS_FPGA_longSpiModuleCommand_spiOpened(mode, std::uint8_t(FS_FPGA_getChannel() + 16)); }

std::atomic<FS_FPGA_SPI_modulatorFunction> installed{loadModulatorData};

}  // namespace

FS_FPGA_SPI_modulatorFunction FS_FPGA_SPI_registerModulator(FS_FPGA_SPI_modulatorFunction f)
{
    return installed.exchange(f != nullptr ? f : loadModulatorData);
}

int FS_FPGA_SPI_sendModulatorData(int mode) { return installed.load()(mode); }
