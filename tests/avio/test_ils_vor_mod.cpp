// ILS/VOR modulation on the initialised device: depth coupling, tests, the
// life cycle with its conflicts, pause and resume, the samples of one period
// and their SPI-timer pages, read back from the simulated module's memory.
#include "avio/ils_vor_mod.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "cont/fs_fpga.h"
#include "cont/fs_fpga_front.h"
#include "cont/fs_fpga_if.h"
#include "cont/fs_fpga_spi.h"
#include "hw/ad5643.h"
#include "hw/kxspi.h"
#include "platform/kx_generic_io.h"
#include "ilsvor_fixture.h"

namespace {

using kxtest::deltas;
using kxtest::setpointOf;

// Adds a reader for the samples held in the simulated timer memory. The tests compare them with
// `deltas`, the dB values recorded on the way to the setpoint lookup.
class IlsVor : public kxtest::IlsVorFixture {
protected:
    // Reads from byte 0 and joins two bytes per sample, low byte first. This suits word mode 0
    // only; in word mode 1 a sample takes three bytes, so that test reads the memory itself.
    std::vector<std::uint16_t> words(std::size_t n)
    {
        const auto bytes = kx_gio_sim_spiTimerMemory(0, 2 * n);
        std::vector<std::uint16_t> out(n);
        for (std::size_t i = 0; i < n; i++)
            out[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        return out;
    }
};

// ---------------------------------------------------------------- parameters

TEST_F(IlsVor, DefaultsAfterStart)
{
    EXPECT_DOUBLE_EQ(Device_getIlsLocAm0(device), 0.2);
    EXPECT_DOUBLE_EQ(Device_getIlsGsAm1(device), 0.4);
    EXPECT_DOUBLE_EQ(Device_getVorAm0(device), 0.3);
    EXPECT_DOUBLE_EQ(Device_getVorFmIndex(device), 16);
    EXPECT_DOUBLE_EQ(*Device_getVorBearing(device), 0);
    EXPECT_TRUE(Device_isIlsLocAm0Enabled(device));
    EXPECT_FALSE(Device_isIlsVorModEnabled(device));
    EXPECT_EQ(r->spiTimerWordMode, 0);
    EXPECT_EQ(r->localizerTestKind, 1);
    EXPECT_EQ(r->vorTestCode, 1);
    EXPECT_STREQ(r->vorIdent.text, "KRVN");
    EXPECT_EQ(r->vorIdent.on, 0) << "ident on only with option FS";
    // There is a start frequency only while a modulator is enabled, so callers must expect a null
    // pointer.
    EXPECT_EQ(Device_getIlsVorModStartFrequency(device), nullptr);
    EXPECT_FALSE(kx_isInstalled(Device_setVorIdent)) << "no ident option on this unit";
}

TEST_F(IlsVor, DdmKeepsTheSdmAndSdmKeepsTheDdm)
{
    // The localizer's depth difference is the DDM times 155 / 0.15: 0.00015 gives 0.155. With the
    // sum held at 0.4, the depths become (0.4 - 0.155) / 2 = 0.1225 and (0.4 + 0.155) / 2 =
    // 0.2775.
    ASSERT_EQ(Device_setIlsLocDdm(device, 0.00015), 0);
    EXPECT_NEAR(Device_getIlsLocAm0(device), 0.1225, 1e-12);
    EXPECT_NEAR(Device_getIlsLocAm1(device), 0.2775, 1e-12);
    EXPECT_NEAR(Device_getIlsLocSdm(device), 0.4, 1e-12);

    ASSERT_EQ(Device_setIlsLocAm0(device, 0.1), 0);
    ASSERT_EQ(Device_setIlsLocAm1(device, 0.3), 0);
    // Raising the sum from 0.4 to 0.6 keeps the difference of 0.2, so both depths move up by 0.1.
    ASSERT_EQ(Device_setIlsLocSdm(device, 0.6), 0);
    EXPECT_NEAR(Device_getIlsLocAm0(device), 0.2, 1e-12);
    EXPECT_NEAR(Device_getIlsLocAm1(device), 0.4, 1e-12);
    EXPECT_NEAR(Device_getIlsLocDdm(device), 0.2 * 0.15 / 155, 1e-15);

    // The glide slope has its own factor.
    ASSERT_EQ(Device_setIlsGsDdm(device, 0.0006857142857142856), 0);
    // The glide slope's factor works out at 175 / 0.15, so this DDM gives a difference of 0.8.
    // With the sum also 0.8, one depth is 0 and the other 0.8, the end of the range.
    EXPECT_NEAR(Device_getIlsGsAm1(device) - Device_getIlsGsAm0(device), 0.8, 1e-9);
    EXPECT_NEAR(Device_getIlsGsSdm(device), 0.8, 1e-12);
}

TEST_F(IlsVor, TestsStoreTheirValuesAndKinds)
{
    // `set` points to the operation's slot, not to the function, so the call uses whatever the
    // slot holds at that moment. `kind` is a member pointer that tells which of the two test-kind
    // fields the operation must change.
    struct Case {
        int (**set)(Device*);
        double am0, am1;
        std::int32_t IlsVorModRecord::*kind;
        std::int32_t expected;
    };
    // The order matters: the manual row runs after three tests have overwritten the depths, so 0.2
    // and 0.2 show that it brings them back. The left and right rows keep the sum of 0.4 with a
    // difference of 0.155, while the flag row lowers the sum to 0.3.
    const Case cases[] = {
        {&Device_setIlsLocModulationTestLeft, 0.1225, 0.2775, &IlsVorModRecord::localizerTestKind, 2},
        {&Device_setIlsLocModulationTestRight, 0.2775, 0.1225, &IlsVorModRecord::localizerTestKind, 3},
        {&Device_setIlsLocModulationTestFlag, 0.15, 0.15, &IlsVorModRecord::localizerTestKind, 4},
        {&Device_setIlsLocModulationTestManual, 0.2, 0.2, &IlsVorModRecord::localizerTestKind, 0},
        {&Device_setIlsGsModulationTestUp, 0.3125, 0.4875, &IlsVorModRecord::glideSlopeTestKind, 2},
        {&Device_setIlsGsModulationTestDown, 0.4875, 0.3125, &IlsVorModRecord::glideSlopeTestKind, 3},
        {&Device_setIlsGsModulationTestFlag, 0.35, 0.35, &IlsVorModRecord::glideSlopeTestKind, 4},
    };
    for (const Case& c : cases) {
        ASSERT_EQ((*c.set)(device), 0);
        // The kind field also selects the depths to check, so a row cannot pair a localizer test
        // with the glide slope's values.
        const IlsVorIls& m = c.kind == &IlsVorModRecord::localizerTestKind ? r->localizer : r->glideSlope;
        EXPECT_DOUBLE_EQ(m.am0, c.am0);
        EXPECT_DOUBLE_EQ(m.am1, c.am1);
        EXPECT_EQ(r->*c.kind, c.expected);
    }
    ASSERT_EQ(Device_setVorModulationTest2(device), 0);
    EXPECT_EQ(r->vorTestCode, 3);
    EXPECT_DOUBLE_EQ(Device_getVorFmIndex(device), 17);
    // Bearings are in radians: west is 270 degrees, or 3 * pi / 2.
    ASSERT_EQ(Device_setVorModulationTestWest(device), 0);
    EXPECT_DOUBLE_EQ(*Device_getVorBearing(device), 3 * std::numbers::pi / 2);
    // The bearing is set while the west test is still in force, and it must be the value that
    // counts once the manual setting is chosen.
    const kx_angle b = 1.0;
    ASSERT_EQ(Device_setVorBearing(device, &b), 0);
    ASSERT_EQ(Device_setVorModulationTestManual(device), 0);
    EXPECT_DOUBLE_EQ(*Device_getVorBearing(device), 1.0);
    EXPECT_EQ(r->vorTestCode, 1);
}

// ---------------------------------------------------------------- playback

std::vector<std::string> notified;

TEST_F(IlsVor, LocalizerPlaysTwoPagesAndStartsTheTimer)
{
    // The list lives at file scope because the replacement below is a plain function without
    // captures. It therefore outlives a test and has to be emptied first.
    notified.clear();
    kxtest::SlotOverride notify(Device_notifyState, [](Device*, uint32_t bits, int on) {
        notified.push_back(std::to_string(bits) + " " + std::to_string(on));
        return 0;
    });
    ASSERT_EQ(Device_enableIlsLocModulation(device), 0);
    // A page holds at most 256 samples, so 344 are split into 256 and 88. Each entry gives the
    // count, the first sample and the word width.
    EXPECT_EQ(pages(), (std::vector<std::vector<std::uint32_t>>{{256, 0, 0}, {88, 256, 0}}));
    const std::vector<std::string> ops = trace.ops();
    // The base of the reverse iterator is the position just after the last page write. Comparing
    // everything from there to the end proves that the timer starts only once all pages are in
    // memory, and that nothing follows the start.
    const auto last = std::find(ops.rbegin(), ops.rend(), "E030").base();
    EXPECT_EQ(std::vector<std::string>(last, ops.end()), (std::vector<std::string>{"E06F", "E02A", "E02C"}));
    EXPECT_EQ(lastStart(), "67,2,0,0,0,2,344,12800,78");
    EXPECT_EQ(r->running, 1);
    EXPECT_EQ(kxtest::powerSettings, 1) << "the level is applied again with the modulator's bounds";
    EXPECT_EQ(notified, std::vector<std::string>{"16 1"}) << "the fan runs at full speed";

    ASSERT_EQ(deltas.size(), 344u);
    // In word mode 0 the memory must hold the setpoint of each delta, in the order in which they
    // were computed.
    const auto mem = words(344);
    for (std::size_t i = 0; i < 344; i++)
        ASSERT_EQ(mem[i], setpointOf(deltas[i])) << i;

    // Without clearing the trace, the start from the enable above would still be found and the
    // check for no restart would fail.
    trace.clear();
    ASSERT_EQ(Device_disableIlsLocModulation(device), 0);
    EXPECT_EQ(lastStart(), "");
    const std::vector<std::string> stop = trace.ops();
    EXPECT_NE(std::find(stop.begin(), stop.end(), "E02D"), stop.end());
    EXPECT_EQ(r->running, 0);
    EXPECT_EQ(notified, (std::vector<std::string>{"16 1", "16 0"}));
}

TEST_F(IlsVor, LocalizerSamplesFollowTheTwoTones)
{
    ASSERT_EQ(Device_enableIlsLocModulation(device), 0);
    ASSERT_EQ(deltas.size(), 344u);
    EXPECT_EQ(deltas[0], 0.0f);
    // The sample rate is 132.096 MHz / 12800 = 10320 per second, so 344 samples last exactly 1/30
    // s. That is 3 cycles of 90 Hz and 5 of 150 Hz, which lets the memory repeat without a jump.
    const double period = 12800 / 132.096e6;
    for (std::size_t i = 0; i < deltas.size(); i++) {
        const double t = i * period;
        const double x = 0.2 * std::sin(2 * std::numbers::pi * 90 * t) + 0.2 * std::sin(2 * std::numbers::pi * 150 * t);
        // The deltas are dB relative to the unmodulated carrier, hence 20 * log10 of the envelope
        // 1 + x. At the first sample both sines are 0, which gives 0 dB.
        ASSERT_NEAR(deltas[i], 20 * std::log10(std::fabs(1 + x)), 1e-5) << i;
        // The envelope cannot exceed 1 + 0.2 + 0.2 = 1.4, and 20 * log10(1.4) is about 2.923 dB.
        ASSERT_LE(deltas[i], 2.923f);
    }

    // Without the 90 Hz tone only the 150 Hz one is left: 5 whole cycles.
    deltas.clear();
    // Switching one tone off while the modulator plays computes the whole period again, so a full
    // set of 344 deltas is expected.
    ASSERT_EQ(Device_disableIlsLocAm0(device), 0);
    ASSERT_EQ(deltas.size(), 344u);
    for (std::size_t i = 0; i < deltas.size(); i++) {
        const double x = 0.2 * std::sin(2 * std::numbers::pi * 150 * i * period);
        ASSERT_NEAR(deltas[i], 20 * std::log10(1 + x), 1e-5) << i;
    }
}

TEST_F(IlsVor, IdentTestIsAConstantLevelTimesThePrewarp)
{
    // The flag has to be set before the enable, because the samples are computed when the
    // modulator starts.
    r->localizer.ident.test = 1;
    ASSERT_EQ(Device_setIlsAmPrewarp(device, 1.2), 0);
    ASSERT_EQ(Device_enableIlsLocModulation(device), 0);
    ASSERT_EQ(deltas.size(), 344u);
    // The casts repeat the rounding steps of the computation: to float after the logarithm, then a
    // product in double, then to float again. The exact comparison below would fail if one of them
    // were dropped.
    const float expected = static_cast<float>(static_cast<double>(static_cast<float>(10 * std::log10(0.04))) * 1.2);
    for (float v : deltas)
        ASSERT_EQ(v, expected);
    EXPECT_NEAR(expected, -13.98 * 1.2, 0.01);
}

// The expected split of one VOR period into full pages of 256 samples and a shorter last one.
// `width` is the third value of a page, 0 for word mode 0 and 3 for word mode 1.
struct VorUnit {
    const char* serial;
    std::uint32_t fullPages, lastCount, width;
};

TEST_F(IlsVor, VorPagesByWordMode)
{
    // 20 * 256 + 224 = 5344 samples in word mode 0 and 28 * 256 + 203 = 7371 in word mode 1. The
    // word mode 1 unit must stay last, since the check after the loop reads the memory and deltas
    // it leaves behind.
    const VorUnit units[] = {{kxtest::UNIT_N, 20, 224, 0}, {kxtest::UNIT_WORD1, 28, 203, 3}};
    for (const VorUnit& u : units) {
        SCOPED_TRACE(u.serial);
        start(u.serial);
        ASSERT_EQ(Device_enableVorModulation(device), 0);
        const auto p = pages();
        ASSERT_EQ(p.size(), u.fullPages + 1);
        // Page starts count samples, not bytes, so they advance by 256 for both word widths.
        for (std::uint32_t k = 0; k < u.fullPages; k++)
            ASSERT_EQ(p[k], (std::vector<std::uint32_t>{256, 256 * k, u.width}));
        EXPECT_EQ(p.back(), (std::vector<std::uint32_t>{u.lastCount, 256 * u.fullPages, u.width}));
        const std::uint32_t n = 256 * u.fullPages + u.lastCount;
        EXPECT_EQ(lastStart(), "67,2," + std::to_string(u.width == 3 ? 1 : 0) + ",0,0,2," + std::to_string(n) + ",0,78");
        ASSERT_EQ(deltas.size(), n);
        Device_disableVorModulation(device);
    }
    // Word mode 1: the AD5643 frame of each setpoint, write and update at once.
    const auto mem = kx_gio_sim_spiTimerMemory(0, 3 * deltas.size());
    for (std::size_t i = 0; i < deltas.size(); i++) {
        const std::uint32_t sp = setpointOf(deltas[i]);
        // The 14-bit setpoint sits left-aligned in the 16 data bits after the command byte, so it
        // is shifted up by 2 and sent high byte first.
        ASSERT_EQ(mem[3 * i], 0x18) << i;
        ASSERT_EQ(mem[3 * i + 1], (sp >> 6) & 0xFF) << i;
        ASSERT_EQ(mem[3 * i + 2], (sp << 2) & 0xFF) << i;
    }
}

TEST_F(IlsVor, FrameBytes)
{
    // For example, 0x2041 shifted left by 2 is 0x8104, which gives the bytes 0x81 and 0x04. The
    // largest setpoint, 0x3FFF, becomes 0xFFFC; the two lowest bits stay 0.
    const struct {
        std::uint32_t sp;
        std::uint8_t b[3];
    } cases[] = {{0x0000, {0x18, 0x00, 0x00}}, {0x3FFF, {0x18, 0xFF, 0xFC}}, {0x2041, {0x18, 0x81, 0x04}}};
    for (const auto& c : cases) {
        std::uint8_t out[3];
        ilsVorMod_frame(c.sp, out);
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + 3), std::vector<std::uint8_t>(c.b, c.b + 3)) << c.sp;
    }
}

TEST_F(IlsVor, SampleCounts)
{
    // The count covers 1/30 s: 10320 samples per second / 30 = 344.
    EXPECT_EQ(ilsVorMod_sampleCount(12800 / 132.096e6), 344u);
    EXPECT_EQ(ilsVorMod_sampleCount(ILS_SAMPLE_PERIOD_FS), 1705u);
    EXPECT_EQ(ilsVorMod_sampleCount(VOR_SAMPLE_PERIOD_WORD0), 5344u);
    EXPECT_EQ(ilsVorMod_sampleCount(VOR_SAMPLE_PERIOD_WORD1), 7371u);
    EXPECT_EQ(ilsVorMod_sampleCount(VOR_SAMPLE_PERIOD_FS), 8525u);
}

TEST_F(IlsVor, NoLevelOfZeroReachesTheSetpointLookup)
{
    // Depths far beyond the limits drive the VOR envelope through zero.
    const VorCoefficients c{std::numbers::pi / 2, 1.0, 1.0, 0, 480, 1.0, false};
    // `v` receives the envelope's deviation from 1, so the level itself is `v + 1`.
    float v = 0;
    bool crossed = false;
    for (std::uint32_t i = 0; i < 5344; i++) {
        const float delta = ilsVorMod_vorDelta(c, i, VOR_SAMPLE_PERIOD_WORD0, 0, &v);
        // A logarithm of zero or less is not finite, so the delta must be kept finite at these
        // samples. Remembering that one occurred keeps the test from passing without ever reaching
        // the case.
        crossed = crossed || v + 1.0f <= 0;
        ASSERT_TRUE(std::isfinite(delta)) << i;
    }
    EXPECT_TRUE(crossed);
    // With no depth the envelope stays at 1, and 20 * log10(1) is exactly 0 dB.
    const IlsCoefficients k{0, 0, 0, 1.0, false};
    EXPECT_EQ(ilsVorMod_ilsDelta(k, 0, 1e-4, 0), 0.0f);
}

TEST_F(IlsVor, FailedPageWriteStartsNothing)
{
    kxtest::BusTrace::set("fail.E030", "1");
    EXPECT_EQ(Device_enableIlsLocModulation(device), -200);
    // The failure is lifted before the checks so that later page writes work again.
    kxtest::BusTrace::set("fail.E030", "0");
    // The enabled flag is the user's setting and survives the failure; `running` tells whether the
    // timer really plays. Code that needs to know about output has to look at `running`.
    EXPECT_TRUE(Device_isIlsLocModulationEnabled(device));
    EXPECT_EQ(r->running, 0);
    EXPECT_EQ(lastStart(), "");
}

// ---------------------------------------------------------------- life cycle

TEST_F(IlsVor, ParameterChangesRestartOnlyAPlayingModulator)
{
    // With nothing playing, a new depth is only stored: no samples are computed and no page is
    // written.
    ASSERT_EQ(Device_setIlsLocAm0(device, 0.25), 0);
    EXPECT_TRUE(deltas.empty());
    EXPECT_TRUE(trace.requests("E030").empty());

    ASSERT_EQ(Device_enableIlsLocModulation(device), 0);
    trace.clear();
    deltas.clear();
    // One stop and one start are expected, with all 344 samples computed again in between.
    ASSERT_EQ(Device_setIlsLocAm1(device, 0.15), 0);
    EXPECT_EQ(deltas.size(), 344u);
    EXPECT_EQ(trace.requests("E02D").size(), 1u);
    EXPECT_EQ(trace.requests("E02C").size(), 1u);
}

TEST_F(IlsVor, OneModulatorAtATimeAndNoneBesideASweep)
{
    ASSERT_EQ(Device_enableVorModulation(device), 0);
    trace.clear();
    // A refused conflict leaves the second modulator's flag off, unlike a failed page write, after
    // which the flag stays on.
    EXPECT_EQ(Device_enableIlsGsModulation(device), -221);
    EXPECT_FALSE(Device_isIlsGsModulationEnabled(device));
    EXPECT_TRUE(trace.requests("E030").empty());
    EXPECT_EQ(Device_getIlsVorModStartFrequency(device)->integer, 108000000);
    ASSERT_EQ(Device_disableVorModulation(device), 0);

    ASSERT_EQ(Device_enableIlsGsModulation(device), 0);
    EXPECT_EQ(Device_getIlsVorModStartFrequency(device)->integer, 328600000);
    ASSERT_EQ(Device_disableIlsGsModulation(device), 0);

    // The sweep mode is set directly in the device, so only the modulator's own conflict check is
    // exercised.
    device->sweep.powerMode = SWEEP_MODE_LIST;
    EXPECT_EQ(Device_enableIlsLocModulation(device), -221);
    EXPECT_FALSE(Device_isIlsVorModEnabled(device));
    device->sweep.powerMode = SWEEP_MODE_FIX;
}

TEST_F(IlsVor, PausesNestAndTheResumeRecomputes)
{
    ASSERT_EQ(Device_enableIlsLocModulation(device), 0);
    trace.clear();
    // Pauses are counted. The first one stops the timer and the second only raises the count, so
    // there is a single stop and two resumes are needed.
    ASSERT_EQ(Device_pauseIlsVorMod(device), 0);
    ASSERT_EQ(Device_pauseIlsVorMod(device), 0);
    EXPECT_EQ(r->running, 0);
    EXPECT_TRUE(Device_isIlsLocModulationEnabled(device)) << "the user's setting stays on";
    EXPECT_EQ(trace.requests("E02D").size(), 1u);

    ASSERT_EQ(Device_resumeIlsVorMod(device), 0);
    EXPECT_EQ(r->running, 0);
    // Cleared so that the 344 deltas counted below can only come from the last resume, which must
    // compute again because the level has changed.
    deltas.clear();
    device->power = -5.0f;  // the level changed while paused
    ASSERT_EQ(Device_resumeIlsVorMod(device), 0);
    EXPECT_EQ(r->running, 1);
    EXPECT_EQ(deltas.size(), 344u);
    EXPECT_EQ(trace.requests("E02C").size(), 1u);
    EXPECT_EQ(r->localizer.resume, 0);
    // A resume without a matching pause is an error, so the count cannot go below zero.
    EXPECT_EQ(Device_resumeIlsVorMod(device), -200);
}

TEST_F(IlsVor, PauseWithNothingPlayingOnlyCounts)
{
    // The pause counts even with nothing to stop. Its resume is therefore valid and starts
    // nothing, and only the extra resume fails.
    ASSERT_EQ(Device_pauseIlsVorMod(device), 0);
    ASSERT_EQ(Device_resumeIlsVorMod(device), 0);
    EXPECT_FALSE(Device_isIlsVorModEnabled(device));
    EXPECT_TRUE(trace.requests("E02C").empty());
    EXPECT_EQ(Device_resumeIlsVorMod(device), -200);
}

TEST_F(IlsVor, StartingTwiceDoesNothing)
{
    ASSERT_EQ(Device_enableIlsLocModulation(device), 0);
    trace.clear();
    // Called directly while the timer runs, the start reports success and leaves the running
    // output alone; the arguments have no effect on the timer.
    EXPECT_EQ(ils_vor_mod_startModulator(device, 344, 1e-4), 0);
    EXPECT_TRUE(trace.requests("E02C").empty());
}

TEST_F(IlsVor, ReinitialisationGivesTheTimerMemoryBackFirst)
{
    ::testing::internal::CaptureStdout();
    Device_init(device);
    ::testing::internal::GetCapturedStdout();
    const std::vector<std::string> ops = trace.ops();
    const auto freed = std::find(ops.begin(), ops.end(), "E02F");
    ASSERT_NE(freed, ops.end());
    // The search begins at the release, so it succeeds only if an E02E request comes after it.
    EXPECT_NE(std::find(freed, ops.end(), "E02E"), ops.end());
}

TEST_F(IlsVor, OtherUnitsHaveNoModulator)
{
    // Slots are never cleared by a start: begin from uninstalled ones.
    kx_uninstall(Device_enableVorModulation);
    kx_uninstall(Device_getIlsVorPmin);
    start(kxtest::UNIT_NO_AVIO);
    EXPECT_FALSE(kx_isInstalled(Device_enableVorModulation));
    EXPECT_FALSE(kx_isInstalled(Device_getIlsVorPmin));
}

// ---------------------------------------------------------------- option FS

TEST_F(IlsVor, FsUnitStoresIdentSettingsButCannotPlay)
{
    start(kxtest::UNIT_F);
    char text[8] = {};
    std::int32_t n = 0;
    ASSERT_EQ(Device_getIlsLocIdent(device, text, &n), 0);
    EXPECT_STREQ(text, "KRVN");
    EXPECT_EQ(n, 4);
    // The rows build on each other: a refused text must leave the one before it stored. The limit
    // of four characters applies without the quotes, so "ABCDE" fails while the quoted ABC, also
    // five characters long, is accepted. Blanks and lower case are stored as given.
    const struct {
        const char* in;
        int rc;
        const char* stored;
    } cases[] = {{"AB", 0, "AB"}, {"ABCDE", -224, "AB"}, {"\"ABC\"", 0, "ABC"}, {"A#", -224, "ABC"}, {"a 1", 0, "a 1"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Device_setIlsLocIdent(device, c.in, static_cast<std::int32_t>(std::strlen(c.in))), c.rc) << c.in;
        Device_getIlsLocIdent(device, text, &n);
        EXPECT_STREQ(text, c.stored) << c.in;
    }
    EXPECT_TRUE(Device_isVorIdentEnabled(device));
    ASSERT_EQ(Device_setVorIdentModeContinuous(device), 0);
    EXPECT_TRUE(Device_isVorIdentModeContinuous(device));
    EXPECT_FALSE(Device_isVorIdentModePeriodic(device));

    trace.clear();
    // Without a DAC provider the start fails before any sample is computed, but the user's setting
    // stays on.
    EXPECT_EQ(Device_enableIlsLocModulation(device), -241);
    EXPECT_TRUE(Device_isIlsLocModulationEnabled(device));
    EXPECT_TRUE(trace.requests("E02C").empty());
    EXPECT_TRUE(deltas.empty());
}

TEST_F(IlsVor, IdentWithoutFsAnswersHardwareMissing)
{
    start("100-030400001-0001");
    // Ident operations only exist with the option; force them in to see their answers.
    ilsVorMod_registerIdentFunctions();
    EXPECT_EQ(Device_setVorIdent(device, "AB", 2), -241);
    EXPECT_EQ(Device_enableVorIdent(device), -241);
    EXPECT_EQ(Device_getVorIdentDepth(device), 0.0);
    // Without the option both mode queries answer true, so they do not exclude each other as they
    // do on a unit that has it.
    EXPECT_TRUE(Device_isVorIdentModePeriodic(device));
    EXPECT_TRUE(Device_isVorIdentModeContinuous(device));
    EXPECT_FALSE(Device_isVorIdentEnabled(device));
    // A start does not clear slots, so the forced ones have to be removed by hand. Otherwise a
    // later test that expects no ident operation, such as the one for the defaults, would find
    // them installed.
    kx_uninstall(Device_setVorIdent);
    kx_uninstall(Device_enableVorIdent);
    kx_uninstall(Device_getVorIdentDepth);
    kx_uninstall(Device_isVorIdentModePeriodic);
    kx_uninstall(Device_isVorIdentModeContinuous);
    kx_uninstall(Device_isVorIdentEnabled);
}

// With an FPGA DAC provider (none in this system) the FS path programs two
// looping sample streams and the Morse keying on channel 2.
AD5643 fsDac;
// Stands in for the provider slot and hands out the shared `fsDac`, which the test must initialise
// before it enables a modulator.
int fakeFsDac(Device*, AD5643** dac, std::uint32_t* argument)
{
    *dac = &fsDac;
    *argument = 0;
    return 0;
}

// Lists the channel selections in the order they were sent. Stream commands without a channel
// field are skipped, as they select nothing.
std::vector<std::string> fsChannels(const kxtest::BusTrace& t)
{
    std::vector<std::string> out;
    for (const kxtest::FsCommand& c : t.fsCommands())
        if (c.cmd == "stream" && c.fields.count("ch"))
            out.push_back(c.fields.at("ch"));
    return out;
}

// The bridge of the FS link with every read failing, for the idle wait.
const FS_FPGA_SPI_ops* realBridge = nullptr;
// Only the read fails; the other entries pass through to the real bridge, so writes still reach
// the simulation. They are plain functions and need the file-level pointer, which must be set
// before the first of them is called.
int failingRead(int, kxspi_address, std::uint32_t, const void*, void*) { return -7; }
int bridgeSend(int m, kxspi_address a, std::uint32_t n, const void* b) { return realBridge->send(m, a, n, b); }
int bridgeSelect(int m, kxspi_address a) { return realBridge->selectChip(m, a); }
int bridgeDeselect(int m) { return realBridge->deselectChip(m); }
int bridgeThrottled() { return realBridge->isBufThrottled(); }
constexpr FS_FPGA_SPI_ops kReadsFail{bridgeSend, failingRead, bridgeSelect, bridgeDeselect, bridgeThrottled};

TEST_F(IlsVor, FsChannelWaitReportsAThrottledOrBusyChannel)
{
    start(kxtest::UNIT_F);
    // A throttled channel 1: channel 2 was idle, 1 stops the wait.
    FS_FPGA_selectChannel(1);
    FS_FPGA_IF_setBufThrottled(1);
    // Selecting channel 0 again puts the link back where the wait expects to start. The throttled
    // mark stays on channel 1.
    FS_FPGA_selectChannel(0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ils_vor_mod_awaitFsChannelsReady(), -221);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "calculateVorModulationSamples() error: buffered path of channel 1 is throttled\n");
    FS_FPGA_selectChannel(1);
    FS_FPGA_IF_clearBufThrottled(1);
    FS_FPGA_selectChannel(0);
    EXPECT_EQ(ils_vor_mod_awaitFsChannelsReady(), 0);

    // The idle read of channel 2 fails: its error, and the line as the unit prints it.
    FS_FPGA_flush();
    // Registering returns the table that was active, which the forwarding functions need at once
    // and which is put back below. The flush before it sends waiting commands while the real
    // bridge is still in place.
    realBridge = FS_FPGA_SPI_register(&kReadsFail);
    ::testing::internal::CaptureStdout();
    const int rc = ils_vor_mod_awaitFsChannelsReady();
    FS_FPGA_flush();
    const std::string out = ::testing::internal::GetCapturedStdout();
    FS_FPGA_SPI_register(realBridge);
    EXPECT_EQ(rc, -7) << "the idle wait's own error";
    // Unlike the throttled message, this line ends without a line break.
    EXPECT_EQ(out, "calculateVorModulationSamples() error: FS_FPGA_IF_awaitIdle() timed out");
}

TEST_F(IlsVor, FsStreamsLoopOnChannelsZeroAndOneAndChannelTwoKeysTheIdent)
{
    start(kxtest::UNIT_F);
    AD5643_init(&fsDac, 0x144800 | 73);
    kxtest::SlotOverride provider(Device_getFsDacMod_ad5643, fakeFsDac);
    FS_FPGA_flush();
    // Commands are buffered, so the flush above has to come before the clear. Otherwise leftovers
    // from the start would appear among the commands counted below.
    trace.clear();
    ASSERT_EQ(Device_enableIlsLocModulation(device), 0);
    EXPECT_EQ(deltas.size(), 2 * 1705u) << "stream 0, then the stream with the tone";
    EXPECT_TRUE(trace.requests("E02C").empty()) << "no SPI timer";
    EXPECT_EQ(r->running, 1);
    FS_FPGA_flush();

    std::size_t sampleDelays = 0, keyingDelays = 0;
    // A sample stream on channel 0 may begin without a selection, so the tracking starts there and
    // follows each later one.
    std::string ch = "0";
    for (const kxtest::FsCommand& c : trace.fsCommands()) {
        ASSERT_TRUE(c.violation.empty()) << c.line;
        if (c.cmd == "stream" && c.fields.count("ch"))
            ch = c.fields.at("ch");
        // Each sample is held by one delay of 3128 ticks, so counting these delays counts the
        // samples of both streams: 2 * 1705 = 3410.
        if (c.cmd == "delay" && c.fields.at("ticks") == "3128")
            sampleDelays++;
        // Delays on channel 2 belong to the Morse keying, one for each unit and one for the
        // closing rest.
        if (c.cmd == "delay" && ch == "2")
            keyingDelays++;
    }
    EXPECT_EQ(sampleDelays, 2 * 1705u);
    // The three channels checked idle (2, 1, 0), stream 0 on channel 0, stream
    // 1 on channel 1, the keying on channel 2, each back on channel 0 (a
    // channel already selected is not selected again).
    EXPECT_EQ(fsChannels(trace), (std::vector<std::string>{"2", "1", "0", "1", "0", "2", "0"}));
    // "KRVN": 46 units, then the rest of the 20 s of a periodic pass.
    EXPECT_EQ(keyingDelays, 47u);

    trace.clear();
    ASSERT_EQ(Device_disableIlsLocModulation(device), 0);
    FS_FPGA_flush();
    // Stopping visits the three channels from 2 down to 0, which leaves channel 0 selected for the
    // next start.
    EXPECT_EQ(fsChannels(trace), (std::vector<std::string>{"2", "1", "0"}));
    EXPECT_EQ(r->running, 0);
}

}  // namespace
