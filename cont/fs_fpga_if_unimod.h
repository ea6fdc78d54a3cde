// The FS FPGA's modulator-update command (operation 11 with a register byte,
// on the buffered path), as the chip drivers reach it. Until the FPGA link
// registers its function the call answers as a down link (-365); tests install
// a recording function the same way.
#pragma once

int FS_FPGA_IF_unimod_update(int p);

using FS_FPGA_IF_unimodFunction = int (*)(int p);
// Installs the function (null: back to the down link); the previous one is
// returned so a test can put it back.
FS_FPGA_IF_unimodFunction FS_FPGA_IF_registerUnimod(FS_FPGA_IF_unimodFunction f);
