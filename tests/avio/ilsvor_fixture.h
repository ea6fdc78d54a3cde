// The device initialised on a fresh simulated module with the ILS/VOR module
// in it. The level code arrives with its own module, so the fixture stands in
// for it: the setpoint of a delta is 20000 + round(1000 x delta) (each delta
// recorded), and the level setter only records that it ran.
//
//   class MyTest : public kxtest::IlsVorFixture {};
//   TEST_F(MyTest, Plays) { start(UNIT_WORD1); ...; EXPECT_EQ(deltas.size(), 7371u); }
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "avio/ils_vor_mod.h"
#include "device/device.h"
#include "device/device_fptrs.h"
#include "support/bus_fixture.h"
#include "support/kx_test_root.h"
#include "support/slot_override.h"
#include "sweep/sweep.h"

namespace kxtest {

inline constexpr const char* UNIT_N = "100-030400001-0001";      // output board 1F: 16-bit words
inline constexpr const char* UNIT_WORD1 = "100-030500001-0001";  // 1G/1H: 3-byte frames
inline constexpr const char* UNIT_F = "100-040400001-0001";      // option FS and ident
inline constexpr const char* UNIT_NO_AVIO = "100-030400000-0001";

inline std::vector<float> deltas;
inline int powerSettings = 0;

inline std::uint32_t setpointOf(float delta) { return 20000u + static_cast<std::uint32_t>(std::lround(1000.0 * delta)); }

class IlsVorFixture : public BusFixture {
protected:
    // Every test starts without a calibration file (corrections 1.0).
    void SetUp() override
    {
        removeFile(ILSVOR_CAL_FILE);
        start(UNIT_N);
    }
    void TearDown() override
    {
        Sweep_stop(nullptr, 0);
        Sweep_free();
        ils_vor_mod_free();
        BusFixture::TearDown();
    }
    void start(const char* serial)
    {
        openBus(serial);
        setpoint.reset();
        setPower.reset();
        // The module needs a setpoint provider when it starts.
        setpoint.emplace(Device_getAlcSetpointForPdelta, fakeSetpoint);
        device = Device_create();
        ::testing::internal::CaptureStdout();
        Device_init(device);
        ::testing::internal::GetCapturedStdout();
        // Installed again after the initialisation, which may install the real ones.
        setpoint.reset();
        setpoint.emplace(Device_getAlcSetpointForPdelta, fakeSetpoint);
        setPower.emplace(Device_setPower, [](Device*, const kx_pow*) {
            powerSettings++;
            return 0;
        });
        r = &device->ilsVor;
        deltas.clear();
        powerSettings = 0;
        trace.clear();
    }
    static std::uint32_t fakeSetpoint(Device*, const float* delta)
    {
        deltas.push_back(*delta);
        return setpointOf(*delta);
    }
    // A file under the scratch root at its system path.
    static void writeFile(const std::string& systemPath, const std::string& text)
    {
        const std::filesystem::path p = root() + systemPath;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    static void removeFile(const std::string& systemPath) { std::filesystem::remove(root() + systemPath); }
    // The a= (count) and b= (first sample) of every page write, and its width code.
    std::vector<std::vector<std::uint32_t>> pages() const
    {
        std::vector<std::vector<std::uint32_t>> out;
        for (const BusRequest& q : trace.requests("E030"))
            out.push_back({static_cast<std::uint32_t>(std::stoul(q.field("a"))),
                           static_cast<std::uint32_t>(std::stoul(q.field("b"))),
                           static_cast<std::uint32_t>(std::stoul(q.field("c")))});
        return out;
    }
    std::string lastStart() const
    {
        auto s = trace.requests("E02C");
        return s.empty() ? "" : s.back().field("words");
    }

    Device* device = nullptr;
    IlsVorModRecord* r = nullptr;
    std::optional<SlotOverride<decltype(Device_getAlcSetpointForPdelta)>> setpoint;
    std::optional<SlotOverride<decltype(Device_setPower)>> setPower;
};

}  // namespace kxtest
