// FM and PM of the device model on the started synthesizer board: limits by
// carrier and option, the sweep pause and I/O update around each change, and
// the QUEStionable:MODulation bit of a PM deviation beyond the guaranteed one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "comm/kxhcupdate.h"
#include "device/device.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "device/device_modulation.h"
#include "hw/kxspi.h"
#include "hw/tivar6010_dds.h"
#include "scpi/status_registers.h"
#include "tests/support/bus_fixture.h"
#include "tests/support/kx_test_root.h"

namespace {

// Filled by recordPanel in call order. It sits at file scope because the recorder is a plain
// function without a context argument, so tests share it and start() empties it.
std::vector<std::string> panel;

void recordPanel(const char* sender, const char*)
{
    panel.emplace_back(sender);
}

class FmPm : public kxtest::BusFixture {
protected:
    void SetUp() override { start("100-000000200-0001"); }

    // The serial selects the options, so the file is written and read before the device is
    // created. A test that needs another option closes the bus and calls this again with another
    // serial.
    void start(const char* serial)
    {
        openBus(serial);
        kxtest::writeFile("/korvane/dev/sn", serial);
        device_config_readSN();
        device = Device_create();
        testing::internal::CaptureStdout();
        Device_init(device);
        testing::internal::GetCapturedStdout();
        // Initialisation sends bus words of its own. Clearing the trace and the panel list here,
        // and hooking the recorder last, leaves the tests only what they cause themselves.
        trace.clear();
        panel.clear();
        hcupdate_setRecorder(recordPanel);
    }

    void TearDown() override
    {
        hcupdate_setRecorder(nullptr);
        BusFixture::TearDown();
    }

    // Stores the field only: nothing is sent and the questionable bit is not worked out again
    // until the next device call that does so.
    void carrier(int64_t hz) { device->frequency = kx_freq{hz, 0}; }

    uint16_t quesModCondition() const
    {
        return device->statusRegisters.group[STATREG_QUES_MODULATION].condition;
    }

    // What reached the bus: "s<slave>" for a synthesizer word, "257" for the
    // controller's I/O update.
    std::vector<std::string> stream() const
    {
        // Keeps bus order but drops the values and all other addresses, so two runs compare equal
        // when the same slaves are written in the same sequence.
        std::vector<std::string> out;
        for (const kxtest::BusEntry& e : trace.entries()) {
            if (e.addr < 8)
                out.push_back(std::string("s").append(std::to_string(e.addr)));
            else if (e.addr == KX_IO_ADDR_IOUPD)
                out.emplace_back("257");
        }
        return out;
    }

    Device* device = nullptr;
};

TEST_F(FmPm, DeviationAndRateLimitsFollowTheCarrier)
{
    struct Case {
        int64_t carrierHz;
        double fmMax;
        double pmGuaranteed;
    };
    // The rows sit on both sides of a step where it matters: 249'999'999 Hz still gives
    // 12'499'999.95, while 250 MHz gives the fixed 12.5e6 for FM. PM keeps the 0.05 factor up to
    // 369'999'999 Hz and then drops to 10.0. The negative carrier shows that the product is not
    // clamped: -1'000 x 0.05 = -50.
    const Case cases[] = {
        {100'000'000, 5e6, 5e6},           // f x 0.05 for both
        {249'999'999, 249'999'999 * 0.05, 249'999'999 * 0.05},
        {250'000'000, 12.5e6, 12.5e6},
        {300'000'000, 12.5e6, 15e6},
        {369'999'999, 12.5e6, 369'999'999 * 0.05},
        {370'000'000, 12.5e6, 10.0},
        {749'999'999, 12.5e6, 10.0},
        {750'000'000, 25e6, 20.0},
        {1'000'000'000, 25e6, 20.0},
        {1'500'000'000, 50e6, 40.0},
        {2'000'000'000, 50e6, 40.0},
        {3'000'000'000, 100e6, 80.0},
        {6'000'000'000, 100e6, 80.0},
        {-1'000, -50.0, -50.0},
    };
    for (const Case& c : cases) {
        carrier(c.carrierHz);
        EXPECT_DOUBLE_EQ(Device_getFmDeviationMax(device), c.fmMax) << c.carrierHz;
        EXPECT_DOUBLE_EQ(getPmDeviationMaxGuaranteed(device), c.pmGuaranteed) << c.carrierHz;
    }
    // The carrier is still the loop's last, -1'000 Hz, so the plain PM maximum is 80.0 even where
    // the guaranteed figure is -50.0.
    EXPECT_EQ(Device_getFmDeviationMin(device), 0.0);
    EXPECT_EQ(Device_getPmDeviationMin(device), 0.0);
    EXPECT_EQ(Device_getPmDeviationMax(device), 80.0);
    EXPECT_EQ(Device_getFmInternalFrequencyMin(device), 0.0);
    EXPECT_EQ(Device_getFmInternalFrequencyMax(device), 800e3);
    EXPECT_EQ(Device_getPmInternalFrequencyMax(device), 800e3);
}

TEST_F(FmPm, WidebandOptionRaisesTheInternalRateLimit)
{
    // SetUp has already started a board with the default serial, and that bus is closed before the
    // second start.
    BusFixture::TearDown();
    start("100-000000206-0001");
    // Stops here if the serial did not bring the option, as the limits below would then fail
    // without showing the cause.
    ASSERT_TRUE(device_config_usesWidebandFM());
    EXPECT_EQ(Device_getFmInternalFrequencyMax(device), 20e6);
    EXPECT_EQ(Device_getPmInternalFrequencyMax(device), 20e6);
}

TEST_F(FmPm, SynthesizerDefaultsReadThrough)
{
    EXPECT_EQ(Device_getFmDeviation(device), 1000.0);
    EXPECT_EQ(Device_getFmInternalFrequency(device), 400.0);
    EXPECT_EQ(Device_getPmInternalFrequency(device), 400.0);
    EXPECT_DOUBLE_EQ(Device_getPmDeviation(device), 2.4048);
    EXPECT_FALSE(Device_isFmEnabled(device));
}

// The device operation sends the words the board sends on its own (their
// values depend on the shadows), then, for the changes with update, one I/O
// update of the controller. An outer pause (a
// nested caller) is left as it was: a missing resume would leave 2, a missing
// pause 0.
TEST_F(FmPm, ChangesArePausedAndEndWithTheIoUpdate)
{
    struct Case {
        const char* name;
        int (*board)(TIVAR6010_DDS*);
        int (*undo)(TIVAR6010_DDS*);
        // Address of the slot rather than its content, so the call goes to whatever is installed
        // when the row runs.
        int (**op)(Device*);
        bool update;
    };
    const Case cases[] = {
        {"enableFm", TIVAR6010_DDS_enableFm, TIVAR6010_DDS_disableFm, &Device_enableFm, true},
        {"couplingDc", TIVAR6010_DDS_setFmCouplingDc, TIVAR6010_DDS_setFmCouplingAc, &Device_setFmCouplingDc, false},
        {"fmSourceExternal", TIVAR6010_DDS_setFmSourceExternal, TIVAR6010_DDS_setFmSourceInternal,
         &Device_setFmSourceExternal, false},
        {"enablePm", TIVAR6010_DDS_enablePm, TIVAR6010_DDS_disablePm, &Device_enablePm, true},
    };
    for (const Case& c : cases) {
        trace.clear();
        // The board call made directly serves as the reference. Its words are copied before the
        // undo, whose own words must not get in, and the undo lets the device operation make the
        // same change again from the same state.
        ASSERT_EQ(c.board(device->synthesizer), 0) << c.name;
        std::vector<std::string> expected = stream();
        c.undo(device->synthesizer);
        if (c.update)
            expected.emplace_back("257");

        trace.clear();
        device->sweep.pauseCount = 1;
        EXPECT_EQ((*c.op)(device), 0) << c.name;
        EXPECT_EQ(device->sweep.pauseCount, 1) << c.name;
        EXPECT_EQ(stream(), expected) << c.name;
        device->sweep.pauseCount = 0;
        // The enablePm row relies on this: with FM left on, PM would be refused with -221.
        c.undo(device->synthesizer);
    }

    trace.clear();
    ASSERT_EQ(Device_setFmDeviation(device, 10e3), 0);
    // Only the last entry is checked; the synthesizer words before it are not compared.
    EXPECT_EQ(stream().back(), "257");
    EXPECT_EQ(Device_getFmDeviation(device), 10e3);
}

TEST_F(FmPm, RefusedPmStillResumesAndUpdates)
{
    ASSERT_EQ(Device_enableFm(device), 0);
    trace.clear();
    device->sweep.pauseCount = 1;
    // PM is refused while FM is on. The error path still has to resume the sweep and send the
    // update, so the stream holds the I/O update and no synthesizer word.
    EXPECT_EQ(Device_enablePm(device), -221);
    EXPECT_EQ(device->sweep.pauseCount, 1);
    EXPECT_EQ(stream(), (std::vector<std::string>{"257"}));
    EXPECT_FALSE(Device_isPmEnabled(device));
    device->sweep.pauseCount = 0;
}

TEST_F(FmPm, PmBeyondTheGuaranteedDeviationIsQuestionable)
{
    // At 1 GHz the guaranteed deviation is 20.0, so 30.0 and 35.0 lie beyond it and 10.0 and 12.0
    // within.
    carrier(1'000'000'000);
    ASSERT_EQ(Device_setPmSourceInternal(device), 0);
    ASSERT_EQ(Device_setPmDeviation(device, 30.0), 0);
    EXPECT_EQ(quesModCondition() & 2, 0) << "PM is still off";
    EXPECT_TRUE(panel.empty());

    ASSERT_EQ(Device_enablePm(device), 0);
    EXPECT_EQ(quesModCondition() & 2, 2);
    ASSERT_EQ(Device_setPmDeviation(device, 35.0), 0);
    // The panel hears of changes of the bit, not of each setting: going from 30.0 to 35.0 keeps it
    // set and adds no second entry.
    EXPECT_EQ(panel, (std::vector<std::string>{"hcupdate_setQuesModPm"}));

    ASSERT_EQ(Device_setPmDeviation(device, 10.0), 0);
    EXPECT_EQ(quesModCondition() & 2, 0);
    ASSERT_EQ(Device_setPmDeviation(device, 12.0), 0);
    EXPECT_EQ(panel, (std::vector<std::string>{"hcupdate_setQuesModPm", "hcupdate_clearQuesModPm"}));

    // Back beyond it, then switched off: cleared once more.
    panel.clear();
    ASSERT_EQ(Device_setPmDeviation(device, 30.0), 0);
    ASSERT_EQ(Device_disablePm(device), 0);
    EXPECT_EQ(quesModCondition() & 2, 0);
    EXPECT_EQ(panel, (std::vector<std::string>{"hcupdate_setQuesModPm", "hcupdate_clearQuesModPm"}));
}

TEST_F(FmPm, ExternalPmAndLowCarriersNeverSetTheBit)
{
    carrier(1'000'000'000);
    // With the external source even 80.0 against a guaranteed 20.0 leaves the bit clear.
    ASSERT_EQ(Device_setPmSourceExternal(device), 0);
    ASSERT_EQ(Device_setPmDeviation(device, 80.0), 0);
    ASSERT_EQ(Device_enablePm(device), 0);
    EXPECT_EQ(quesModCondition() & 2, 0);

    // Switching to internal makes it questionable, back to external clears it.
    ASSERT_EQ(Device_setPmSourceInternal(device), 0);
    EXPECT_EQ(quesModCondition() & 2, 2);
    ASSERT_EQ(Device_setPmSourceExternal(device), 0);
    EXPECT_EQ(quesModCondition() & 2, 0);

    // Below 370 MHz the guaranteed figure is far above any settable deviation.
    carrier(300'000'000);
    ASSERT_EQ(Device_setPmSourceInternal(device), 0);
    EXPECT_EQ(quesModCondition() & 2, 0);
    // One set and one clear for the whole test: neither enabling PM with the external source nor
    // the switch to internal at 300 MHz told the panel anything.
    EXPECT_EQ(panel, (std::vector<std::string>{"hcupdate_setQuesModPm", "hcupdate_clearQuesModPm"}));
    ASSERT_EQ(Device_disablePm(device), 0);
}

}  // namespace
