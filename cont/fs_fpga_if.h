// The FS FPGA register interface as the generic I/O layer reaches it: I/O
// updates, delays, point and trigger waits and the output valid marks, each
// queued in the FPGA's buffered command stream. Until the FPGA link registers
// its functions every call answers as a down link (-365). Tests install a
// recording fake the same way (tests/support/fs_if_fake.h).
#pragma once

int FS_FPGA_IF_ioupdate(void);
int FS_FPGA_IF_ioupdateAll(void);
int FS_FPGA_IF_setIoupdate(void);
int FS_FPGA_IF_delayUs(int us);
int FS_FPGA_IF_awaitSweepPointProg(void);
int FS_FPGA_IF_awaitTrigger(void);
int FS_FPGA_IF_markOutputValid(double delay);
int FS_FPGA_IF_markOutputInvalid(void);

struct FS_FPGA_IF_ops {
    int (*ioupdate)(void);
    int (*ioupdateAll)(void);
    int (*setIoupdate)(void);
    int (*delayUs)(int us);
    int (*awaitSweepPointProg)(void);
    int (*awaitTrigger)(void);
    int (*markOutputValid)(double delay);
    int (*markOutputInvalid)(void);
};
// Installs the interface's functions (null: back to the down link). The
// previous ones are returned so a test can put them back.
const FS_FPGA_IF_ops* FS_FPGA_IF_register(const FS_FPGA_IF_ops* ops);
