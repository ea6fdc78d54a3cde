#include "cont/fs_fpga_if_unimod.h"

#include <atomic>

#include "cont/fs_fpga_spi.h"

namespace {

int down(int) { return FS_FPGA_LINK_DOWN; }

std::atomic<FS_FPGA_IF_unimodFunction> installed{down};

}  // namespace

FS_FPGA_IF_unimodFunction FS_FPGA_IF_registerUnimod(FS_FPGA_IF_unimodFunction f)
{
    return installed.exchange(f != nullptr ? f : down);
}

int FS_FPGA_IF_unimod_update(int p) { return installed.load()(p); }
