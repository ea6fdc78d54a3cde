// The FS FPGA loading a channel's modulator data into the chip selected on its
// SPI bridge, as the chip drivers reach it. Until the FPGA link registers its
// function the call answers as a down link (-365); tests install a recording
// function the same way.
#pragma once

// mode 0: the buffered path, 1: the immediate path.
int FS_FPGA_SPI_sendModulatorData(int mode);

using FS_FPGA_SPI_modulatorFunction = int (*)(int mode);
// Installs the function (null: back to the down link); the previous one is
// returned so a test can put it back.
FS_FPGA_SPI_modulatorFunction FS_FPGA_SPI_registerModulator(FS_FPGA_SPI_modulatorFunction f);
