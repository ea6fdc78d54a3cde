// The chirp module on the initialised device: parameters and their time rules,
// limits, and the start and stop against the simulated module's timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hw/kxspi.h"
#include "platform/kx_generic_io.h"
#include "sweep/chirp.h"
#include "support/test_clock.h"
#include "sweep_fixture.h"

namespace {

using kxtest::fake;

class Chirp : public kxtest::SweepFixture {
protected:
    void TearDown() override
    {
        Chirp_stop();
        SweepFixture::TearDown();
    }
    void setTime(double t) { ASSERT_EQ(Device_setChirpTime(device, &t), 0); }
    void setDwell(double t) { ASSERT_EQ(Device_setChirpDwellTime(device, &t), 0); }
    double time() { return *Device_getChirpTime(device); }
    double dwell() { return *Device_getChirpDwellTime(device); }
    ChirpRecord* chirp() { return Device_getChirpPtr(device); }
    // Pseudo commands 256 and above that reached the module, in order.
    std::vector<uint32_t> pseudo()
    {
        std::vector<uint32_t> out;
        for (const kxtest::BusEntry& e : trace.entries())
            if (e.addr >= 256)
                out.push_back(e.addr);
        return out;
    }
    // Index of the first request op at or after from; -1 when none.
    static long indexOf(const std::vector<std::string>& ops, const std::string& op, long from = 0)
    {
        for (long i = from; i < static_cast<long>(ops.size()); i++)
            if (ops[static_cast<std::size_t>(i)] == op)
                return i;
        return -1;
    }
};

TEST_F(Chirp, ManualModeTimeFollowsPointsAndDwell)
{
    ASSERT_EQ(Device_setChirpModeManual(device), 0);
    // Realised dwells are whole ramp time bases (a few ns).
    ASSERT_EQ(Device_setChirpPoints(device, 10), 0);
    setDwell(100e-6);
    EXPECT_NEAR(dwell(), 100e-6, 1e-8);
    EXPECT_DOUBLE_EQ(time(), 10 * dwell());
    EXPECT_DOUBLE_EQ(chirp()->requestedTime, 10 * 100e-6);
    ASSERT_EQ(Device_setChirpPoints(device, 20), 0);
    EXPECT_DOUBLE_EQ(time(), 20 * 100e-6) << "points times the requested dwell";
    setTime(5e-3);
    EXPECT_NEAR(time(), 5e-3, 20 * 1e-8) << "20 points of the closest dwell to 250 us";
    EXPECT_NEAR(dwell(), 250e-6, 1e-8);
    EXPECT_DOUBLE_EQ(chirp()->dwell, 250e-6);
    setDwell(1.0);
    EXPECT_LT(dwell(), 1e-3) << "at most 65535 time bases";
    EXPECT_TRUE(Device_isChirpModeManual(device));
}

TEST_F(Chirp, AutomaticModeStoresTheTimeAsItComes)
{
    ASSERT_EQ(Device_setChirpPoints(device, 7), 0);
    setDwell(3e-6);
    setTime(5e-3);
    EXPECT_DOUBLE_EQ(time(), 5e-3);
    EXPECT_DOUBLE_EQ(chirp()->requestedTime, 5e-3);
    EXPECT_EQ(Device_getChirpPoints(device), 7u) << "points and dwell change only with the ramp";
    EXPECT_DOUBLE_EQ(dwell(), 3e-6);
    // Manual mode takes points times dwell as the requested time, and the
    // automatic mode sets that again.
    ASSERT_EQ(Device_setChirpModeManual(device), 0);
    ASSERT_EQ(Device_setChirpModeAuto(device), 0);
    EXPECT_DOUBLE_EQ(time(), 7 * 3e-6);
}

TEST_F(Chirp, DirectionsArePairsOfDownAndAlternate)
{
    struct Case {
        int (**set)(Device*);
        bool (**is)(Device*);
        int32_t down;
        uint8_t alternate;
    };
    const Case cases[] = {
        {&Device_setChirpDirectionUp, &Device_isChirpDirectionUp, 0, 0},
        {&Device_setChirpDirectionUpDown, &Device_isChirpDirectionUpDown, 0, 1},
        {&Device_setChirpDirectionDown, &Device_isChirpDirectionDown, 1, 0},
        {&Device_setChirpDirectionDownUp, &Device_isChirpDirectionDownUp, 1, 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ((*c.set)(device), 0);
        EXPECT_EQ(chirp()->down, c.down);
        EXPECT_EQ(chirp()->alternate, c.alternate);
        for (const Case& other : cases)
            EXPECT_EQ((*other.is)(device), &other == &c);
    }
}

TEST_F(Chirp, StartAndStopAreTheSweepsAndLimitsFollowTheUnit)
{
    const kx_freq a = hz(150'000'000), b = hz(250'000'000);
    ASSERT_EQ(Device_setChirpFrequencyStart(device, &a), 0);
    ASSERT_EQ(Device_setChirpFrequencyStop(device, &b), 0);
    EXPECT_EQ(Device_getFrequencyStart(device)->integer, 150'000'000);
    EXPECT_EQ(Device_getChirpFrequencyStop(device)->integer, 250'000'000);
    EXPECT_DOUBLE_EQ(*Device_getChirpTimeMax(device), 60.0);
    EXPECT_GT(*Device_getChirpTimeMin(device), 0.0);
    EXPECT_LT(*Device_getChirpTimeMin(device), 1e-6) << "one ramp time base";
    EXPECT_EQ(Device_getChirpCountMin(device), 1u);
    EXPECT_EQ(Device_getChirpCountMax(device), 32767u);
    EXPECT_EQ(Device_getChirpPointsMin(device), 2u);
    EXPECT_EQ(Device_enableChirpMultichannel(device), -241);
    EXPECT_FALSE(Device_isChirpMultichannelEnabled(device));

    start(kxtest::UNIT_ZOV);
    EXPECT_DOUBLE_EQ(*Device_getChirpTimeMin(device), 10e-6);
    EXPECT_DOUBLE_EQ(*Device_getChirpTimeMax(device), 1.0);
}

TEST_F(Chirp, ACountedChirpArmsTheRampOncePerChirp)
{
    kxtest::TestClock clock;
    kxtest::BusTrace::set("pace", "1");
    ASSERT_EQ(Device_setChirpCount(device, 3), 0);
    setTime(2e-3);
    ASSERT_EQ(Device_setFrequencyModeChirp(device), 0);
    EXPECT_TRUE(Device_isFrequencyModeChirp(device));

    const kx_gio_sim_timerInfo t = kx_gio_sim_timer();
    EXPECT_EQ(t.periodTicks, 792'576u);  // 3 x 2 ms
    EXPECT_EQ(t.dwellTicks, 792'576u);
    const std::vector<std::string> ops = trace.ops();
    const long listen = indexOf(ops, "E037");
    const long timer = indexOf(ops, "E06C", listen);
    ASSERT_GE(listen, 0);
    ASSERT_GT(timer, listen);
    EXPECT_GT(indexOf(ops, "E038", timer), timer);
    EXPECT_EQ(fake.values("setFrequency").front(), "1500") << "the centre of 1 and 2 GHz";

    // On the test clock the start's half second of polling takes no time; the
    // module's clock moves one chirp at a time until two groups are out.
    // The task may start late on a loaded machine: real time passes between the steps.
    // A group is out with its last entry, the pause: the timer's stop before it
    // may be traced while the pause is not yet.
    for (int i = 0; i < 300 && trace.entries(KX_IO_ADDR_SLEEP_US).size() < 2; i++) {
        ASSERT_TRUE(kx_gio_sim_runToTick(kx_gio_sim_nowTicks() + 792'576));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(std::atomic_ref<uint8_t>(chirp()->ready).load(), 1);
    std::vector<uint32_t> p = pseudo();
    p.erase(std::remove(p.begin(), p.end(), KX_IO_ADDR_IOUPD), p.end());  // the ramp's own updates
    ASSERT_GE(p.size(), 10u);
    for (std::size_t i = 0; i < 10; i++)
        EXPECT_EQ(p[i], (std::vector<uint32_t>{270, 258, 263, 271, 272})[i % 5]) << i;
    for (const kxtest::BusEntry& e : trace.entries(KX_IO_ADDR_SLEEP_US))
        EXPECT_EQ(e.value, 100u);

    trace.clear();
    fake.clear();
    ASSERT_EQ(Device_setFrequencyModeFixed(device), 0);
    ASSERT_EQ(Device_execute(device), 0);
    EXPECT_EQ(chirpThreadActive.load(), 0);
    EXPECT_GE(indexOf(trace.ops(), "E082"), 0);
    const std::vector<kxtest::BusEntry> mute = trace.entries(KX_IO_ADDR_MUTE);
    ASSERT_FALSE(mute.empty());
    EXPECT_EQ(mute.front().value, 16u);
    const std::vector<std::string> states = fake.values("notifyState");
    EXPECT_TRUE(std::any_of(states.begin(), states.end(), [](const std::string& v) { return v.rfind("64 0", 0) == 0; }))
        << "the chirp's activity ends";
}

TEST_F(Chirp, AnEndlessChirpLeavesTheDdsRamping)
{
    ASSERT_EQ(Device_setChirpCount(device, 0), 0);
    ASSERT_EQ(Device_disableChirpBlanking(device), 0);
    ASSERT_EQ(Device_setFrequencyModeChirp(device), 0);
    EXPECT_EQ(kx_gio_sim_timer().periodTicks, 132'096'000u) << "a 1 s timer";
    const std::vector<std::string> ops = trace.ops();
    EXPECT_GE(indexOf(ops, "E083"), 0) << "RF on between chirps";
    EXPECT_GE(indexOf(ops, "E036"), 0) << "the timer wait skipped";
    EXPECT_EQ(chirpBackgroundActive.load(), 1);
    EXPECT_EQ(chirpThreadActive.load(), 0);
    std::vector<uint32_t> p = pseudo();
    p.erase(std::remove(p.begin(), p.end(), KX_IO_ADDR_IOUPD), p.end());  // the ramp's own updates
    EXPECT_EQ(p, (std::vector<uint32_t>{270, 258}));

    trace.clear();
    Sweep_stop(sweep, 0);
    EXPECT_EQ(chirpBackgroundActive.load(), 0);
    EXPECT_GE(indexOf(trace.ops(), "E082"), 0);

    trace.clear();
    Chirp_stop();
    EXPECT_TRUE(trace.ops().empty()) << "nothing runs: nothing happens";
}

}  // namespace
