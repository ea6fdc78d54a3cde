// A test fixture with the bus open on a fresh simulated module:
//
//   class MyChip : public kxtest::BusFixture {};
//   TEST_F(MyChip, Writes) { ...; EXPECT_EQ(trace.words(3), ...); }
//
// SetUp picks the unit (serial number, non-FS by default; openBus(FS_UNIT) for
// an FS unit), resets the simulator, opens the bus and clears the trace, so a
// test sees only its own requests. TearDown closes the bus and checks that the
// test left no capture or break open.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "bus_trace.h"
#include "device/device_config.h"
#include "hw/kxspi.h"
#include "platform/kx_generic_io.h"

namespace kxtest {

inline constexpr const char* KERNEL_UNIT = "100-000000200-0001";
inline constexpr const char* FS_UNIT = "000-040000000-0000";

class BusFixture : public ::testing::Test {
protected:
    void SetUp() override { openBus(KERNEL_UNIT); }
    void TearDown() override
    {
        EXPECT_EQ(kxspi_isCaptureActive(), 0) << "a capture was left open";
        EXPECT_EQ(kxspi_resumeCapture(), -200) << "a break was left open";
        kxspiClose();
    }
    void openBus(const char* serial)
    {
        kxspiClose();
        std::snprintf(device_config_sn, sizeof device_config_sn, "%s", serial);
        trace.clear();
        kx_gio_sim_reset();
        ASSERT_EQ(kxspiOpen(), 0);
        trace.clear();
    }
    BusTrace trace;
};

}  // namespace kxtest
