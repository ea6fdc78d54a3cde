// The device initialised on a fresh simulated module with a small level
// calibration of its own, for the level and ALC tests:
//
//   class MyLevel : public kxtest::LevelFixture {};
//   TEST_F(MyLevel, Sets) { start(kxtest::PE1_UNIT); setPower(-25); ... }
//
// The calibration has two frequency points (1 MHz, 7 GHz) with the same values
// and five power points -20 to 20 dBm:
//   setpoint 1000, 2000, 3000, 4000, 5000; step attenuation 40, 30, 20, 10, 0;
//   ALC margin 4 codes;
//   step-attenuator stages of 10 to 110 dB nominal, each 0.5 dB more in truth;
//   attenuator channels A-D 10, 20, 40, 40 dB nominal, each 0.3 dB more.
// So a board level L lands between the points at trunc(L) steps, and the
// calibrated attenuation of a stage of S dB is S + 0.5 dB.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "cal/calibration.h"
#include "device/device.h"
#include "device/device_fptrs.h"
#include "device/device_model.h"
#include "hw/kxspi_kxgio.h"
#include "support/bus_fixture.h"

namespace kxtest {

inline constexpr const char* PE1_UNIT = "100-000000100-0001";
inline constexpr const char* PE2_UNIT = "100-000000200-0001";
inline constexpr const char* PE3_UNIT = "100-000000300-0001";
inline constexpr const char* PE4_UNIT = "100-000000400-0001";
inline constexpr const char* PE5_UNIT = "100-000000500-0001";
inline constexpr const char* NO_PE_UNIT = "100-000000000-0001";
inline constexpr const char* NO_MOD_UNIT = "160-000000002-0001";

inline void loadLevelCalibration(Calibration* cal)
{
    Calibration_reset(cal);
    cal->pointCount = 2;
    cal->frequency[0] = kx_freq{1'000'000, 0};
    cal->frequency[1] = kx_freq{7'000'000'000, 0};
    cal->powerCount = 5;
    for (int i = 0; i < 5; ++i) {
        cal->power[i] = -20.0f + 10.0f * static_cast<float>(i);
        for (int j = 0; j < 2; ++j)
            cal->level[i][j] = CalibrationLevelPoint{static_cast<int16_t>(1000 * (i + 1)),
                                                     static_cast<int16_t>(40 - 10 * i), 0};
    }
    cal->alcMargin[0] = cal->alcMargin[1] = 4;
    // Rows 0 and 1 have meanings of their own; the stages start at row 2.
    cal->stageCount = 13;
    for (int k = 2; k < 13; ++k) {
        cal->stageNominal[k] = 10'000 * (k - 1);
        cal->stageAtt[k][0] = cal->stageAtt[k][1] = 500;
    }
    const int32_t channels[4] = {10'000, 20'000, 40'000, 40'000};
    for (int c = 0; c < 4; ++c) {
        cal->extAttNominal[c] = channels[c];
        cal->extAttDelta[0][c] = cal->extAttDelta[1][c] = 3;  // tenths of a dB in the file format
    }
    ASSERT_EQ(Calibration_validate(cal), 0);
}

class LevelFixture : public BusFixture {
protected:
    void SetUp() override { start(PE1_UNIT); }
    void start(const char* serial)
    {
        openBus(serial);
        kxgio_init();
        device = Device_create();
        ::testing::internal::CaptureStdout();
        Device_init(device);
        ::testing::internal::GetCapturedStdout();
        loadLevelCalibration(&device->calibration);
        trace.clear();
    }
    void setPower(float dbm)
    {
        kx_pow p = dbm;
        ASSERT_EQ(Device_setPower(device, &p), 0);
    }
    void rfOn()
    {
        device->rfOn = 1;
        enableRf_pe(device);
    }
    // Addresses of the entries of the last request, in order.
    std::vector<uint32_t> entryAddresses()
    {
        std::vector<uint32_t> out;
        for (const BusEntry& e : trace.entries())
            out.push_back(e.addr);
        return out;
    }
    size_t flushes() { return trace.requests("E033").size(); }

    Device* device = nullptr;
};

// Slaves of the chips.
inline constexpr uint32_t CONTROLLER_SR = 240;  // with the step-attenuator lines
inline constexpr uint32_t OUT_SR = 64;          // the output board's shift register (applyPreset)
inline constexpr uint32_t ALC_DAC = 67;         // AD5640: setpoint with the loop closed, control value open
inline constexpr uint32_t STREAM_SLEEP = 272;

}  // namespace kxtest
