// The frequency setting on the simulated boards: one burst, the stream's mute
// entries around the synthesizer and path change, the exact frequency, the
// band lists and the RF mute.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cont/kxcont_pulm.h"
#include "device/device_model.h"
#include "device_model_fixture.h"
#include "hw/kxspi.h"
#include "hw/tivar6010_dds.h"
#include "hw/tivar6010_out.h"
#include "support/slot_override.h"

namespace {

// Slaves below 64 sit on the synthesizer board, the output board's from 64.
constexpr uint32_t FIRST_OUTPUT_BOARD_SLAVE = 64;

class DeviceFrequency : public kxtest::DeviceModelFixture {
protected:
    int set(int64_t f)
    {
        const kx_freq v = hz(f);
        return Device_setFrequency(device, &v);
    }
    // Positions of the mute entries and of the synthesizer's words in the burst.
    std::vector<int> indexesOf(bool mute) const
    {
        std::vector<int> out;
        for (const kxtest::BusEntry& e : trace.entries())
            if (mute ? e.addr == KX_IO_ADDR_MUTE : e.addr < FIRST_OUTPUT_BOARD_SLAVE)
                out.push_back(e.index);
        return out;
    }
};

struct MuteCase {
    int64_t hz;
    bool blanking;
    bool rfMute;
    std::vector<uint32_t> mutes;
};

TEST_F(DeviceFrequency, MuteEntriesFollowBlankingAndThePath)
{
    const MuteCase cases[] = {
        {1'000'000'000, true, false, {2, 1}},
        {5'000'000, true, false, {1, 2, 1}},
        {1'000'000'000, false, false, {}},
        {5'000'000, false, false, {1}},
        // Muted RF: the IF path's guard does not unmute it.
        {5'000'000, true, true, {1}},
        {9'999'999, true, false, {1, 2, 1}},
        {10'000'000, true, false, {2, 1}},
    };
    for (const MuteCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + (c.blanking ? " blanking" : "") + (c.rfMute ? " muted" : ""));
        // Away first, so that every case changes the synthesizer.
        set(c.hz == 2'000'000'000 ? 3'000'000'000 : 2'000'000'000);
        if (c.blanking)
            Device_enableOutputBlanking(device);
        else
            Device_disableOutputBlanking(device);
        device->rfMute = c.rfMute ? 1 : 0;
        trace.clear();

        ASSERT_EQ(set(c.hz), 0);
        EXPECT_EQ(flushes(), 1u);
        EXPECT_EQ(trace.requests().size(), 1u) << "nothing but the burst";
        EXPECT_EQ(muteValues(), c.mutes);
        EXPECT_EQ(device->frequency.integer, c.hz);
    }
}

TEST_F(DeviceFrequency, InitialisationLeavesBlankingOnAlthoughTheTriggerReportsItsState)
{
    // The trigger's defaults report its state at the sweep's default point time,
    // which alone would switch blanking off.
    ASSERT_LT(*Device_getPointTime(device), 450e-6);
    EXPECT_TRUE(Device_isOutputBlankingEnabled(device));
    EXPECT_TRUE(TIVAR6010_OUT_isOutputBlankingEnabled(device->outputBoard));
    set(1'000'000'000);
    EXPECT_EQ(muteValues(), (std::vector<uint32_t>{2, 1}));
}

TEST_F(DeviceFrequency, WithBlankingTheRfPathIsMutedAroundTheSynthesizerChange)
{
    set(2'000'000'000);
    Device_enableOutputBlanking(device);
    trace.clear();
    set(1'000'000'000);
    const std::vector<int> mutes = indexesOf(true);
    const std::vector<int> synthesizer = indexesOf(false);
    ASSERT_EQ(mutes.size(), 2u);
    ASSERT_FALSE(synthesizer.empty());
    EXPECT_LT(mutes[0], synthesizer.front());
    EXPECT_GT(mutes[1], synthesizer.back());
    // The unmute is the burst's last entry.
    EXPECT_EQ(mutes[1], static_cast<int>(trace.entries().size()) - 1);
}

TEST_F(DeviceFrequency, IfPathUnmutesOnlyAroundThePathPreset)
{
    set(1'000'000'000);
    Device_enableOutputBlanking(device);
    trace.clear();
    set(5'000'000);
    const std::vector<int> mutes = indexesOf(true);
    const std::vector<int> synthesizer = indexesOf(false);
    ASSERT_EQ(mutes.size(), 3u);
    ASSERT_FALSE(synthesizer.empty());
    // No mute before the change; the guard's unmute follows the synthesizer.
    EXPECT_GT(mutes[0], synthesizer.back());
    // The IF divider (AD5932) is set between the guard's unmute and the mute.
    std::vector<int> divider;
    for (const kxtest::BusEntry& e : trace.entries("AD5932"))
        divider.push_back(e.index);
    ASSERT_FALSE(divider.empty());
    EXPECT_GT(divider.front(), mutes[0]);
    EXPECT_LT(divider.back(), mutes[1]);
}

TEST_F(DeviceFrequency, ExactFrequencyIsTheSynthesizersThroughTheIfDivider)
{
    for (const int64_t f : {int64_t{5'000'000}, int64_t{1'000'000'000}, int64_t{12'345}}) {
        SCOPED_TRACE(f);
        set(f);
        kx_freq synthesized{};
        TIVAR6010_DDS_getFrequency(&synthesized, device->synthesizer);
        const kx_freq* exact = Device_getFrequencyExact(device);
        // Below 10 MHz the synthesizer runs at f x 2^k, the largest below 45 MHz.
        int64_t divider = 1;
        while (f * divider * 2 <= 44'999'999 && f < 10'000'000)
            divider *= 2;
        kx_freq expected{};
        kxfreqDivideByInt32(&expected, &synthesized, static_cast<int32_t>(divider));
        EXPECT_EQ(exact->integer, expected.integer);
        EXPECT_EQ(exact->frac, expected.frac);
        EXPECT_NEAR(static_cast<double>(exact->integer), static_cast<double>(f), 1.0);
    }
    EXPECT_EQ(device->outputBoard->ifMultiplier, 2048u);  // 12345 Hz x 2048
}

TEST_F(DeviceFrequency, AChirpTimeQueryForAnotherFrequencyLeavesTheIfDividerInUse)
{
    set(5'000'000);
    const kx_freq before = *Device_getFrequencyExact(device);
    const kx_freq other = hz(1'000'000'000);
    const kx_time requested = 1e-6;
    ASSERT_NE(Device_getChirpTimebaseClosest(device, &other, &requested), nullptr);
    const kx_freq* after = Device_getFrequencyExact(device);
    EXPECT_EQ(after->integer, before.integer);
    EXPECT_EQ(after->frac, before.frac);
}

TEST_F(DeviceFrequency, WhileAPresetIsDefinedTheFrequencyIsOnlyStored)
{
    device->presetDefine = 1;
    EXPECT_EQ(set(3'000'000'000), 0);
    device->presetDefine = 0;
    EXPECT_EQ(device->frequency.integer, 3'000'000'000);
    EXPECT_EQ(device->frequencyPending, 1);
    EXPECT_TRUE(trace.requests().empty());
}

TEST_F(DeviceFrequency, BandListsAreAscendingWithoutRepeats)
{
    kx_freq edges[100];
    int32_t count = -1;
    ASSERT_EQ(Device_getFrequencyBands(device, edges, 100, &count), 0);
    ASSERT_GT(count, 0);
    std::vector<int64_t> all;
    for (int32_t i = 0; i < count; ++i) {
        EXPECT_EQ(edges[i].frac, 0u);
        all.push_back(edges[i].integer);
    }
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    // Both boards report these.
    EXPECT_EQ(std::count(all.begin(), all.end(), 1'500'000'000), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), 3'000'000'000), 1);
    EXPECT_EQ(all.front(), 10'000'000);

    // The ALC bands are the output board's alone.
    kx_freq alc[100];
    int32_t alcCount = -1;
    ASSERT_EQ(Device_getAlcFrequencyBands(device, alc, 100, &alcCount), 0);
    EXPECT_GT(alcCount, 0);
    EXPECT_LE(alcCount, count);
    for (int32_t i = 1; i < alcCount; ++i)
        EXPECT_LT(kxfreqCompare(&alc[i - 1], &alc[i]), 0) << i;

    // Too little room: the board's error, not a truncated list.
    int32_t small = -1;
    EXPECT_EQ(Device_getFrequencyBands(device, edges, 5, &small), -321);
    EXPECT_EQ(Device_getAlcFrequencyBands(device, alc, 0, &small), -321);
}

TEST_F(DeviceFrequency, RfMuteBreaksTheBurstToSwitchThePulseModulatorOutput)
{
    kxspi_startCapture(kxspi_captureBuffer, sizeof kxspi_captureBuffer);
    EXPECT_EQ(Device_enableRfMute(device), 0);
    // Sent at once although a burst is being collected.
    EXPECT_FALSE(trace.requests().empty());
    EXPECT_TRUE(Device_isRfMuteEnabled(device));
    EXPECT_EQ(kxspi_isCaptureActive(), 1);
    const std::size_t afterMute = trace.requests().size();
    EXPECT_EQ(Device_disableRfMute(device), 0);
    EXPECT_GT(trace.requests().size(), afterMute);
    EXPECT_FALSE(Device_isRfMuteEnabled(device));
    kxspi_stopCapture();
    kxspi_sendCapture();

    // The notifications only keep the flag.
    trace.clear();
    EXPECT_EQ(Device_notifyEnableRfMute(device), 0);
    EXPECT_TRUE(Device_isRfMuteEnabled(device));
    EXPECT_EQ(Device_notifyDisableRfMute(device), 0);
    EXPECT_FALSE(Device_isRfMuteEnabled(device));
    EXPECT_TRUE(trace.requests().empty());
}

TEST_F(DeviceFrequency, PhaseIsTheSynthesizers)
{
    const kx_angle phase = 1.25;
    EXPECT_EQ(Device_setPhase(device, &phase), 0);
    EXPECT_EQ(Device_getPhase(device), TIVAR6010_DDS_getPhase(device->synthesizer));
    EXPECT_DOUBLE_EQ(*Device_getPhase(device), 1.25);
}

}  // namespace
