// A unit for bus-level tests: the scratch root's serial number chosen (with or
// without the FS FPGA), the bus opened on it, closed at the end.
//
//   kxtest::BusUnit unit(kxtest::SN_PLAIN);   // after a kxtest::BusTrace
//   trace.clear();                            // drop open, lock and E028
#pragma once

#include "device/device_config.h"
#include "hw/kxspi.h"
#include "kx_test_root.h"

namespace kxtest {

inline constexpr const char* SN_PLAIN = "100-000000300-0006";  // no FS FPGA
inline constexpr const char* SN_FS = "000-040000000-0000";     // with it

class BusUnit {
public:
    explicit BusUnit(const char* sn)
    {
        writeFile("/korvane/dev/sn", sn);
        device_config_readSN();
        kxspiOpen();
    }
    ~BusUnit() { kxspiClose(); }
    BusUnit(const BusUnit&) = delete;
    BusUnit& operator=(const BusUnit&) = delete;
};

}  // namespace kxtest
