// The device model initialised on a fresh simulated module, for tests of its
// operations through the real boards:
//
//   class MyTest : public kxtest::DeviceModelFixture {};
//   TEST_F(MyTest, Sets) { Device_setFrequency(device, &f); EXPECT_EQ(flushes(), 1u); }
//
// SetUp picks the unit, opens the bus, initialises the device (its board
// overview on standard output swallowed) and clears the trace. Panel messages
// sent while the test runs are kept in `panel` ("hcupdate OVERHEAT SET",
// "hcupdate_roscLock"). TearDown frees the sweep and pulse modules again.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/kxhcupdate.h"
#include "cont/kxcont_pulsemod.h"
#include "device/device.h"
#include "device/device_fptrs.h"
#include "scpi/status_registers.h"
#include "support/bus_fixture.h"
#include "sweep/sweep.h"

namespace kxtest {

// A 6010 with a 1F controller (fan speed control) and modulation hardware.
inline constexpr const char* MODEL_UNIT = "100-030400001-0001";

inline std::vector<std::string> panelMessages;

class DeviceModelFixture : public BusFixture {
protected:
    void SetUp() override { start(MODEL_UNIT); }
    void start(const char* serial)
    {
        hcupdate_setRecorder(nullptr);
        openBus(serial);
        device = Device_create();
        ::testing::internal::CaptureStdout();
        Device_init(device);
        ::testing::internal::GetCapturedStdout();
        trace.clear();
        panelMessages.clear();
        hcupdate_setRecorder([](const char* sender, const char* text) {
            panelMessages.push_back(text != nullptr ? std::string(sender) + " " + text : std::string(sender));
        });
    }
    void TearDown() override
    {
        hcupdate_setRecorder(nullptr);
        Sweep_free();
        KxcontPulsemod_free(device);
        BusFixture::TearDown();
    }

    static kx_freq hz(int64_t v) { return kx_freq{v, 0}; }
    uint16_t questionable() const { return device->statusRegisters.group[STATREG_QUESTIONABLE].condition; }
    // I/O-block flushes since the trace was last cleared.
    std::size_t flushes() const { return trace.requests("E033").size(); }
    // The values of the I/O stream's mute entries, in order.
    std::vector<uint32_t> muteValues() const
    {
        std::vector<uint32_t> out;
        for (const BusEntry& e : trace.entries(KX_IO_ADDR_MUTE))
            out.push_back(e.value);
        return out;
    }

    Device* device = nullptr;
};

}  // namespace kxtest
