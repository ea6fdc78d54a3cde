#include "cont/fs_fpga_if.h"

#include <atomic>

#include "cont/fs_fpga_spi.h"

namespace {

int down() { return FS_FPGA_LINK_DOWN; }
int downUs(int) { return FS_FPGA_LINK_DOWN; }
int downDelay(double) { return FS_FPGA_LINK_DOWN; }

constexpr FS_FPGA_IF_ops kDownLink{down, down, down, downUs, down, down, downDelay, down};

std::atomic<const FS_FPGA_IF_ops*> installed{&kDownLink};

}  // namespace

const FS_FPGA_IF_ops* FS_FPGA_IF_register(const FS_FPGA_IF_ops* ops)
{
    return installed.exchange(ops != nullptr ? ops : &kDownLink);
}

int FS_FPGA_IF_ioupdate(void) { return installed.load()->ioupdate(); }
int FS_FPGA_IF_ioupdateAll(void) { return installed.load()->ioupdateAll(); }
int FS_FPGA_IF_setIoupdate(void) { return installed.load()->setIoupdate(); }
int FS_FPGA_IF_delayUs(int us) { return installed.load()->delayUs(us); }
int FS_FPGA_IF_awaitSweepPointProg(void) { return installed.load()->awaitSweepPointProg(); }
int FS_FPGA_IF_awaitTrigger(void) { return installed.load()->awaitTrigger(); }
int FS_FPGA_IF_markOutputValid(double delay) { return installed.load()->markOutputValid(delay); }
int FS_FPGA_IF_markOutputInvalid(void) { return installed.load()->markOutputInvalid(); }
