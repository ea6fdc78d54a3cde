// The reference oscillator's device operations on the simulated boards: the
// external frequency's clamps, the lock state by source, the output frequency
// and the tuning, stored and not stored.
#include <gtest/gtest.h>

#include <cstdio>

#include "device/device_config.h"
#include "device_model_fixture.h"
#include "hw/tivar6010_dds.h"
#include "tests/support/kx_test_root.h"

namespace {

// Where a stored tuning code is kept; a test that found this file left over would start from that
// code instead of the board's default.
constexpr const char* TUNING_FILE = "/korvane/dev/vcotuning";

class DeviceReference : public kxtest::DeviceModelFixture {
protected:
    void SetUp() override
    {
        // The directory must be there for a code to be stored, and an old file must go before the
        // base SetUp prepares the device, since a reset brings a stored code back.
        kxtest::makeDirs("/korvane/dev");
        std::remove(kxtest::hostPath(TUNING_FILE).c_str());
        DeviceModelFixture::SetUp();
    }
    void TearDown() override
    {
        DeviceModelFixture::TearDown();
        std::remove(kxtest::hostPath(TUNING_FILE).c_str());
    }
    void reset()
    {
        ::testing::internal::CaptureStdout();
        Device_reset(device);
        ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(DeviceReference, ExternalFrequencyIsClampedToTheModelsLimits)
{
    // 300 MHz falls to the 250 MHz limit, one fractional unit above the limit does too, and 10 MHz
    // passes unchanged.
    struct Case {
        kx_freq asked;
        int64_t reached;
    } cases[] = {
        {{300'000'000, 0}, 250'000'000},
        {{250'000'000, 1}, 250'000'000},
        {{10'000'000, 0}, 10'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked.integer);
        ASSERT_EQ(Device_setReferenceFrequency(device, &c.asked), 0);
        const kx_freq* f = Device_getReferenceFrequency(device);
        // Compares pointers, not values: the device hands out the synthesizer's own frequency
        // record.
        EXPECT_EQ(f, TIVAR6010_DDS_getReferenceFrequency(device->synthesizer));
        EXPECT_NEAR(kxfreq2double(f, nullptr), static_cast<double>(c.reached), 1.0);
    }
    // The neighbours never leave the limits either.
    const kx_freq top{250'000'000, 0};
    // Starts from the upper limit, where the next higher step has no room left. kxfreqCompare
    // gives zero or less when the first argument is not the greater one.
    Device_setReferenceFrequency(device, &top);
    EXPECT_LE(kxfreqCompare(Device_getReferenceFrequencyHigher(device), &device->referenceFrequencyMax), 0);
    EXPECT_GE(kxfreqCompare(Device_getReferenceFrequencyLower(device), &device->referenceFrequencyMin), 0);
}

TEST_F(DeviceReference, LockStateFollowsThePinOnlyWithTheExternalSource)
{
    // With the pin at 0 the internal source still counts as locked, so the pin is not what decides
    // here.
    kxtest::BusTrace::set("pin.E017", "0");
    ASSERT_TRUE(Device_isReferenceSourceInternal(device));
    EXPECT_TRUE(Device_isReferencePhaselocked(device));

    ASSERT_EQ(Device_setReferenceSourceExternal(device), 0);
    EXPECT_TRUE(Device_isReferenceSourceExternal(device));
    EXPECT_FALSE(Device_isReferenceSourceInternal(device));
    EXPECT_FALSE(Device_isReferencePhaselocked(device));
    kxtest::BusTrace::set("pin.E017", "1");
    EXPECT_TRUE(Device_isReferencePhaselocked(device));

    // Pulled low again before switching back, so that a locked result can come only from the
    // source and not from the pin.
    kxtest::BusTrace::set("pin.E017", "0");
    ASSERT_EQ(Device_setReferenceSourceInternal(device), 0);
    EXPECT_TRUE(Device_isReferencePhaselocked(device));
}

TEST_F(DeviceReference, OutputFrequencyIsTenMegahertzOnOrOff)
{
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        if (on)
            Device_enableReferenceOutput(device);
        else
            Device_disableReferenceOutput(device);
        EXPECT_EQ(Device_isReferenceOutputEnabled(device), on);
        for (auto* getter : {Device_getReferenceOutputFrequency, Device_getReferenceOutputFrequencyMin,
                             Device_getReferenceOutputFrequencyMax}) {
            const kx_freq* f = getter(device);
            EXPECT_EQ(f->integer, 10'000'000);
            EXPECT_EQ(f->frac, 0u);
        }
    }
}

TEST_F(DeviceReference, RelativeTuningIsNotStored)
{
    // 0.5 of 16383 is 8191.5, and the fraction is dropped: the code becomes 8191 and reads back as
    // 8191 / 16383, just under 0.5.
    ASSERT_EQ(Device_setInternalReferenceTuning(device, 0.5), 0);
    EXPECT_EQ(Device_getAbsoluteRoscTuning(device), 8191);
    EXPECT_DOUBLE_EQ(Device_getInternalReferenceTuning(device), 8191 / 16383.0);
    // Out-of-range values end at the code's ends.
    Device_setInternalReferenceTuning(device, -0.25);
    EXPECT_EQ(Device_getAbsoluteRoscTuning(device), 0);
    Device_setInternalReferenceTuning(device, 1.0);
    EXPECT_EQ(Device_getAbsoluteRoscTuning(device), 16383);
    EXPECT_FALSE(kxtest::exists(TUNING_FILE));

    // The last setting left the code at 16383, so 8191 afterwards can come only from the reset.
    reset();
    EXPECT_EQ(Device_getAbsoluteRoscTuning(device), 8191) << "the board's default after a reset";
}

TEST_F(DeviceReference, AbsoluteTuningIsStoredAndComesBackAtAReset)
{
    ASSERT_EQ(Device_setAbsoluteRoscTuning(device, 1234), 0);
    EXPECT_EQ(Device_getAbsoluteRoscTuning(device), 1234);
    // -1 is no valid code, so the check below fails unless the load writes the variable.
    int32_t stored = -1;
    ASSERT_EQ(device_config_loadVcoTuning(&stored, 0), 0);
    EXPECT_EQ(stored, 1234);

    // A relative tuning afterwards is lost at the reset; the stored code returns.
    Device_setInternalReferenceTuning(device, 0.75);
    // Before this the code stood at about 0.75 of 16383, near 12287, so 1234 shows that the reset
    // brings the stored value back.
    reset();
    EXPECT_EQ(Device_getAbsoluteRoscTuning(device), 1234);
    EXPECT_DOUBLE_EQ(Device_getInternalReferenceTuning(device), 1234 / 16383.0);
}

}  // namespace
