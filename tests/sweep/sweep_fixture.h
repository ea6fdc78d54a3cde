// The device initialised on a fresh simulated module, with recording fakes of
// the device setters the sweep engine calls (the frequency and level setting
// arrive with their own module):
//
//   class MySweep : public kxtest::SweepFixture {};
//   TEST_F(MySweep, Plays) { ...; ASSERT_TRUE(fake.waitFor("setFrequency", 6)); }
//
// The fakes record from the sweep task too, under a lock. Like the real
// setters they run the one-shot transient step first, so each point's wait
// reaches the I/O block. Past `limit` calls they slow the task down (1 ms a
// call) instead of letting it spin. TearDown stops every sweep and frees
// the sweep module before the bus closes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/bus_fixture.h"
#include "device/device.h"
#include "device/device_fptrs.h"
#include "hw/kxspi_kxgio.h"
#include "support/slot_override.h"
#include "sweep/sweep.h"
#include "sweep/sweep_kxgio.h"
#include "sweep/sweep_list.h"

namespace kxtest {

inline constexpr const char* UNIT_N = "100-030400001-0001";
inline constexpr const char* UNIT_ZOV = "100-030400041-0001";
inline constexpr const char* UNIT_FS = "100-040400001-0001";

class DeviceFake {
public:
    std::size_t limit = 400;

    void record(std::string call)
    {
        bool slow;
        {
            std::lock_guard<std::mutex> l(m_);
            calls_.push_back(std::move(call));
            cv_.notify_all();
            slow = calls_.size() > limit;
        }
        if (slow)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> l(m_);
        return calls_;
    }
    // Calls that start with prefix, with the prefix and its blank cut off.
    std::vector<std::string> values(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& c : calls())
            if (c.rfind(prefix + " ", 0) == 0)
                out.push_back(c.substr(prefix.size() + 1));
        return out;
    }
    bool waitFor(const std::string& prefix, std::size_t n)
    {
        auto count = [&] {
            std::size_t k = 0;
            for (const std::string& c : calls_)
                k += c.rfind(prefix, 0) == 0;
            return k;
        };
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::seconds(5), [&] { return count() >= n; });
    }
    void clear()
    {
        std::lock_guard<std::mutex> l(m_);
        calls_.clear();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> calls_;
};

inline DeviceFake fake;

inline std::string mhz(const kx_freq* f) { return std::to_string(f->integer / 1'000'000); }

class SweepFixture : public BusFixture {
protected:
    void SetUp() override { start(UNIT_N); }
    void start(const char* serial)
    {
        openBus(serial);
        device = Device_create();
        ::testing::internal::CaptureStdout();
        Device_init(device);
        ::testing::internal::GetCapturedStdout();
        sweep = &device->sweep;
        list = sweep_getActiveSweepList(device);
        installFakes();
        fake.clear();
        fake.limit = 400;
        trace.clear();
    }
    void TearDown() override
    {
        Sweep_stop(nullptr, 0);
        Sweep_free();
        BusFixture::TearDown();
    }
    kx_freq hz(int64_t v) { return kx_freq{v, 0}; }

    Device* device = nullptr;
    SweepRecord* sweep = nullptr;
    SweepListRecord* list = nullptr;

    // Installed after the initialisation, which may install the real ones.
    void installFakes()
    {
        setFrequency.emplace(Device_setFrequency, [](Device*, const kx_freq* f) {
            kxgio_transient();
            fake.record("setFrequency " + mhz(f));
            return 0;
        });
        setPower.emplace(Device_setPower, [](Device*, const kx_pow* p) {
            kxgio_transient();
            fake.record("setPower " + std::to_string(static_cast<int>(*p)));
            return 0;
        });
        setPhase.emplace(Device_setPhase, [](Device*, const kx_angle* a) {
            kxgio_transient();
            fake.record("setPhase " + std::to_string(*a));
            return 0;
        });
        notifyState.emplace(Device_notifyState, [](Device*, uint32_t bits, int on) {
            // The stop's callback must come after the task has ended.
            fake.record("notifyState " + std::to_string(bits) + " " + std::to_string(on) +
                        (on == 0 && t1task.state == 3 ? " (joined)" : ""));
            return 0;
        });
    }
    std::optional<SlotOverride<decltype(Device_setFrequency)>> setFrequency;
    std::optional<SlotOverride<decltype(Device_setPower)>> setPower;
    std::optional<SlotOverride<decltype(Device_setPhase)>> setPhase;
    std::optional<SlotOverride<decltype(Device_notifyState)>> notifyState;
};

}  // namespace kxtest
