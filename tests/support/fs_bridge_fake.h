// A recording FS SPI bridge for unit tests: installed for its lifetime in place
// of the down link, it records every call and answers with chosen results.
//
//   kxtest::FsBridgeFake fs;          // fs.result = 0, fs.throttled = 0
//   kxspiSend(0x144a03, 2, 1, bytes);
//   EXPECT_EQ(fs.calls[0].address, 0x14ca03u);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cont/fs_fpga_spi.h"

namespace kxtest {

struct FsBridgeCall {
    std::string op;                 // "send", "read", "select", "deselect"
    int mode = 0;
    kxspi_address address = 0;
    std::uint32_t n = 0;
    std::vector<std::uint8_t> data; // sent bytes, buffer order
};

class FsBridgeFake {
public:
    FsBridgeFake();
    ~FsBridgeFake();
    FsBridgeFake(const FsBridgeFake&) = delete;
    FsBridgeFake& operator=(const FsBridgeFake&) = delete;

    std::vector<FsBridgeCall> calls;
    int result = 0;               // of every call
    int throttled = 0;            // FS_FPGA_IF_isBufThrottled
    std::uint8_t readFill = 0xA5; // bytes a read writes into its destination

private:
    const FS_FPGA_SPI_ops* previous_;
};

}  // namespace kxtest
