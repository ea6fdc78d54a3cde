// A recording FS FPGA register interface for unit tests: installed for its
// lifetime in place of the down link, it records each call by name (with its
// argument, if any) and answers with a chosen result.
//
//   kxtest::FsIfFake fpga;                 // fpga.result = 0
//   kxgio_sleepUs(5);
//   EXPECT_EQ(fpga.calls, (std::vector<std::string>{"delayUs 5"}));
#pragma once

#include <string>
#include <vector>

#include "cont/fs_fpga_if.h"

namespace kxtest {

class FsIfFake {
public:
    FsIfFake();
    ~FsIfFake();
    FsIfFake(const FsIfFake&) = delete;
    FsIfFake& operator=(const FsIfFake&) = delete;

    std::vector<std::string> calls;  // "ioupdate", "delayUs 100", "markOutputValid 0" ...
    int result = 0;                  // of every call

private:
    const FS_FPGA_IF_ops* previous_;
};

}  // namespace kxtest
