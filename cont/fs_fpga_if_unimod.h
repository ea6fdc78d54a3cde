// The FS FPGA's modulator-update command (operation 11 with a register byte,
// on the buffered path), as the chip drivers reach it: by default the register
// interface's writer (cont/fs_fpga_if.h); tests install a recording function.
#pragma once

int FS_FPGA_IF_unimod_update(int p);

using FS_FPGA_IF_unimodFunction = int (*)(int p);
// Installs the function (null: back to the register interface's writer); the previous one is
// returned so a test can put it back.
FS_FPGA_IF_unimodFunction FS_FPGA_IF_registerUnimod(FS_FPGA_IF_unimodFunction f);
