#include "cont/fs_fpga_if_unimod.h"

#include <atomic>

#include "cont/fs_fpga_if.h"

namespace {

// The register interface's own writer; it answers -200 until the link registers.
int writer(int p) { return FS_FPGA_IF_unimod_update(static_cast<std::uint8_t>(p)); }

std::atomic<FS_FPGA_IF_unimodFunction> installed{writer};

}  // namespace

FS_FPGA_IF_unimodFunction FS_FPGA_IF_registerUnimod(FS_FPGA_IF_unimodFunction f)
{
    return installed.exchange(f != nullptr ? f : writer);
}

int FS_FPGA_IF_unimod_update(int p) { return installed.load()(p); }
