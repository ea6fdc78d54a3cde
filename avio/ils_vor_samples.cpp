// One period of ILS or VOR modulation as ALC setpoints, and its playback: the
// SPI timer of the I/O module without option FS, looping FPGA streams with it.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "avio/ils_vor_mod.h"
#include "cont/fs_fpga.h"
#include "cont/fs_fpga_front.h"
#include "cont/fs_fpga_if.h"
#include "cont/fs_fpga_spi.h"
#include "core/kxdebug.h"
#include "core/kxmath_sine.h"
#include "core/kxstuff_time.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "hw/ad5643.h"
#include "hw/kxspi.h"
#include "scpi/scpi_codes.h"
#include "sweep/sweep.h"
#include "sweep/sweep_kxgio.h"

namespace {

// The frequencies from here to W9960 are multiples of 30 Hz, so one 1/30 s period holds whole
// cycles (3 of 90 Hz, 5 of 150 Hz, 34 of 1020 Hz, 332 of 9960 Hz) and the loop repeats without a
// phase step.
constexpr double W90 = 565.4866776461628;     // 2 pi 90
constexpr double W150 = 942.4777960769379;    // 2 pi 150
constexpr double W1020 = 6408.849013323178;   // 2 pi 1020
constexpr double W30 = 188.49555921538757;    // 2 pi 30
constexpr double W9960 = 62580.525659508676;  // 2 pi 9960
// This is 0.2 squared, so 10 log10 of it gives about -13.98 dB, the same delta that 20 log10 of
// VOR_IDENT_TEST_X gives on the VOR side.
constexpr double IDENT_TEST_LEVEL = 0.03999999999999998;  // the constant level's (1 + x)^2
constexpr float VOR_IDENT_TEST_X = 0.2f;

constexpr int LOC = 1;
constexpr int GS = 2;

constexpr std::uint32_t WIDTH_16BIT = 0;
constexpr std::uint32_t WIDTH_FRAME = 3;
constexpr std::uint8_t AD5643_WRITE_UPDATE_A = 0x18;

bool fs() { return device_config_usesOptionFs() != 0; }
IlsVorModRecord* rec(Device* d) { return Device_getIlsVorModPtr(d); }

// The logarithm of a level that is not positive has no finite delta: the
// smallest normal float stands in, so the setpoint lookup always gets a number.
double positive(double v) { return v > 0 ? v : static_cast<double>(FLT_MIN); }
// A zero level becomes about -758.6 dB after 20 log10 instead of minus infinity; a NaN also fails
// the comparison and is replaced.
float positive(float v) { return v > 0 ? v : FLT_MIN; }

// Where the samples of one stream go: SPI-timer pages, or the FPGA stream.
class Sink {
public:
    // A non-null dac selects the FPGA path and makes wordMode irrelevant; a null one selects the
    // paged SPI-timer path. The dac pair is only pointed to, so it must outlive the sink.
    Sink(Device* d, std::int32_t wordMode, const IlsVorFsDac* dac, bool ils)
        : d_(d), wordMode_(wordMode), dac_(dac), ils_(ils)
    {
    }
    void add(float delta)
    {
        const std::uint32_t sp = Device_getAlcSetpointForPdelta(d_, &delta) & 0xFFFF;
        if (dac_ != nullptr) {
            AD5643_setValue_mod(dac_->dac, dac_->argument, sp);
            // ILS samples are 19.55 us apart and VOR samples, which skip this delay, 3.91 us. The
            // difference of 15.64 us over 3128 ticks is 5 ns a tick, so the ILS period and the
            // tick count must change together.
            if (ils_)
                FS_FPGA_IF_delayTicks(ILS_FS_DELAY_TICKS);
            FS_FPGA_IF_awaitAdcValid();
            return;
        }
        const std::uint32_t k = count_ % ILSVOR_PAGE;
        if (wordMode_ == 1)
            ilsVorMod_frame(sp, &frames_[3 * k]);
        else
            words_[k] = static_cast<std::uint16_t>(sp);
        // The count is advanced before the test because write() derives the start index from a
        // count that already includes the page: the 256th sample writes 256 samples from index 0.
        if (++count_ % ILSVOR_PAGE == 0)
            write(ILSVOR_PAGE);
    }
    // The remainder; false when a page did not reach the timer memory.
    bool finish()
    {
        // With 344 samples, add() has written 256 at index 0 and this writes the other 88 at index
        // 256. On the FPGA path count_ stays 0 and nothing is left to write.
        if (dac_ == nullptr && count_ % ILSVOR_PAGE != 0)
            write(count_ % ILSVOR_PAGE);
        return ok_;
    }

private:
    void write(std::uint32_t count)
    {
        const std::uint32_t first = count_ - count;
        const void* data = wordMode_ == 1 ? static_cast<const void*>(frames_) : static_cast<const void*>(words_);
        // Both count and first are in samples, not bytes, in either width. A failure is remembered
        // in ok_ while later pages are still written, and finish() reports it.
        if (kxspi_spiTimerWritemem(count, first, data, wordMode_ == 1 ? WIDTH_FRAME : WIDTH_16BIT) != 0)
            ok_ = false;
    }
    Device* d_;
    std::int32_t wordMode_;
    const IlsVorFsDac* dac_;
    bool ils_;
    std::uint32_t count_ = 0;
    bool ok_ = true;
    // Only one of the two page buffers is used, chosen by the word mode; it is refilled from index
    // 0 after each full page.
    std::uint16_t words_[ILSVOR_PAGE] = {};
    std::uint8_t frames_[3 * ILSVOR_PAGE] = {};
};

// The FPGA loop of one stream around its samples.
template <class Samples>
int fsStream(int stream, bool combined, Samples samples)
{
    // Runs for both streams of a pair, before the channel is selected; a lone stream 0 leaves
    // combining as it is.
    if (combined)
        FS_FPGA_IF_IMM_enableCombineStreams();
    FS_FPGA_selectChannel(static_cast<std::uint32_t>(stream));
    // Automatic flushing stays off while the loop is built. The samples must lie between the label
    // and the jump, since that section is what repeats, and the explicit flush follows the jump.
    FS_FPGA_setFlushModeNever();
    FS_FPGA_IF_setJumpLabel();
    samples();
    FS_FPGA_IF_jumpToLabel();
    FS_FPGA_IF_flush();
    // Restores automatic flushing and channel 0, so the next stream or caller starts from the same
    // selection.
    FS_FPGA_setFlushModeAlways();
    FS_FPGA_selectChannel(0);
    return 0;
}

int fsDac(Device* d, IlsVorFsDac* dac)
{
    if (!kx_isInstalled(Device_getFsDacMod_ad5643))
        return SCPI_ERR_HARDWARE_MISSING;
    // Cleared first so that a provider that leaves the pointer untouched is reported as missing
    // hardware.
    dac->dac = nullptr;
    Device_getFsDacMod_ad5643(d, &dac->dac, &dac->argument);
    return dac->dac == nullptr ? SCPI_ERR_HARDWARE_MISSING : 0;
}

int awaitChannels()
{
    const int rc = ils_vor_mod_awaitFsChannelsReady();
    if (rc != 0)
        std::printf("calculateVorModulationSamples() error: ils_vor_mod_awaitFsChannelsReady() returned %d\n", rc);
    return rc;
}

// Plays the n samples of each stream; sample(i, stream) gives the delta.
template <class Sample>
int produce(Device* d, std::uint32_t n, const IlsVorIdent& ident, const IlsVorFsDac* dac, bool ils, Sample sample)
{
    IlsVorModRecord* r = rec(d);
    // The ident needs a second stream, which exists only with option FS; without it one stream is
    // played and the ident tone is left out.
    const int streams = fs() && ident.on ? 2 : 1;
    // Stream 0 must come first: the VOR formula stores its modulation there and stream 1 reads it
    // back. A new sink per stream restarts the sample count.
    for (int stream = 0; stream < streams; stream++) {
        Sink sink(d, r->spiTimerWordMode, dac, ils);
        auto all = [&] {
            for (std::uint32_t i = 0; i < n; i++)
                sink.add(sample(i, stream));
        };
        if (dac != nullptr)
            fsStream(stream, streams == 2, all);
        else
            all();
        if (!sink.finish())
            return SCPI_ERR_EXECUTION;  // stale samples would play
    }
    if (dac != nullptr && ident.on)
        calculateMorseSamples(r, ident.text, ident.mode);
    return 0;
}

int calculateIls(Device* d, int section, std::uint32_t* n, double* period)
{
    IlsVorModRecord* r = rec(d);
    const IlsVorIls& m = section == LOC ? r->localizer : r->glideSlope;
    // Must run before the coefficients are built. If the lookup fails, the corrections already in
    // the record are used.
    updateIlsCalibration(d, section);
    IlsVorFsDac dac{};
    if (fs()) {
        *period = ILS_SAMPLE_PERIOD_FS;
        const int rc = fsDac(d, &dac);
        if (rc != 0)
            return rc;
    } else {
        *period = Sweep_checkTiming(ILS_SAMPLE_PERIOD, nullptr);
    }
    // Depths are divided by the prewarp because ilsVorMod_ilsDelta multiplies the dB value by it,
    // which nearly cancels for small depths. Depth 0.2 with prewarp 1.25 becomes 0.16, and 1.25 *
    // 20 log10(1.16) is 1.61 dB against 1.58 dB without prewarp. A tone switched off gets 0; the
    // ident shares the 90 Hz correction.
    const IlsCoefficients c{
        m.am0On ? m.am0 * r->ilsAm0Correction / r->ilsPrewarp : 0,
        m.am1On ? m.am1 * r->ilsAm1Correction / r->ilsPrewarp : 0,
        m.ident.depth * r->ilsAm0Correction / r->ilsPrewarp,
        r->ilsPrewarp,
        m.ident.test != 0,
    };
    *n = ilsVorMod_sampleCount(*period);
    if (fs()) {
        const int rc = awaitChannels();
        if (rc != 0)
            return rc;
    }
    const double p = *period;
    return produce(d, *n, m.ident, fs() ? &dac : nullptr, true,
                   [&](std::uint32_t i, int stream) { return ilsVorMod_ilsDelta(c, i, p, stream); });
}

}  // namespace

std::uint32_t ilsVorMod_sampleCount(double samplePeriod)
{
    // Examples: 96.899225 us gives 344 samples, 19.55 us gives 1705 and 3.91 us gives 8525. The
    // sample period must not be 0.
    return static_cast<std::uint32_t>(std::lround(ILSVOR_PERIOD / samplePeriod));
}

float ilsVorMod_ilsDelta(const IlsCoefficients& c, std::uint32_t i, double period, int stream)
{
    const double t = i * period;
    const double a = c.k90 * std::sin(W90 * t);
    const double b = c.k150 * std::sin(W150 * t);
    // Stream 1 carries the ident tone on top of the same two tones, so it is a complete signal and
    // not just the addition.
    const double x = stream == 0 ? a + b : c.kId * std::sin(W1020 * t) + (a + b);
    // Squaring keeps the argument positive even when x falls below -1; only x = -1 needs the
    // floor. For x = 0.2 the result is 10 log10(1.44), about 1.58 dB.
    double y = 10 * std::log10(positive((1 + x) * (1 + x)));
    if (stream == 0 && c.identTest)
        y = 10 * std::log10(IDENT_TEST_LEVEL);
    return static_cast<float>(static_cast<double>(static_cast<float>(y)) * c.prewarp);
}

float ilsVorMod_vorDelta(const VorCoefficients& c, std::uint32_t i, double period, int stream, float* v)
{
    const float t = static_cast<float>(static_cast<double>(static_cast<float>(i)) * period);
    const float s30 = kxmath_fastSin4(static_cast<float>(W30 * t));
    const float sr = kxmath_fastSin4(static_cast<float>(W30 * t - c.phi));
    // The deviation is 30 times the FM index, so dividing by 30 gives back the index as the peak
    // phase swing in radians: index 16 means 480 Hz and 16 rad.
    const float s9960 = kxmath_fastSin4(static_cast<float>(W9960 * t + sr * c.deviation / 30));
    if (stream == 0)
        *v = static_cast<float>(s30 * c.k0) + static_cast<float>(s9960 * c.k1);
    float x = 0;
    // The test level replaces stream 0 only. *v has been stored by then, so stream 1 still carries
    // the normal modulation.
    if (stream == 0)
        x = c.identTest ? VOR_IDENT_TEST_X : *v + 1.0f;
    else
        x = static_cast<float>(kxmath_fastSin4(static_cast<float>(W1020 * t)) * c.kId) + *v + 1.0f;
    // The level is not squared here, unlike in the ILS formula, so a negative level also ends at
    // the floor of positive().
    return static_cast<float>(static_cast<double>(20 * std::log10(positive(x))) * c.prewarp);
}

void ilsVorMod_frame(std::uint32_t setpoint, std::uint8_t out[3])
{
    // The 14-bit setpoint is left-aligned in the two data bytes, and bits above 13 are dropped.
    // Setpoint 0x1234 gives the frame 18 48 D0.
    out[0] = AD5643_WRITE_UPDATE_A;
    out[1] = static_cast<std::uint8_t>(setpoint >> 6);
    out[2] = static_cast<std::uint8_t>((setpoint << 2) & 0xFF);
}

int calculateIlsLocModulationSamples(Device* d, std::uint32_t* n, double* period)
{
    return calculateIls(d, LOC, n, period);
}

int calculateIlsGsModulationSamples(Device* d, std::uint32_t* n, double* period)
{
    return calculateIls(d, GS, n, period);
}

int calculateVorModulationSamples(Device* d, std::uint32_t* n, double* period)
{
    IlsVorModRecord* r = rec(d);
    updateVorCalibration(d);
    IlsVorFsDac dac{};
    // Kept apart from *period, which is returned as 0: the sample count and the sample times need
    // the real spacing.
    double nominal = r->spiTimerWordMode == 1 ? VOR_SAMPLE_PERIOD_WORD1 : VOR_SAMPLE_PERIOD_WORD0;
    if (fs()) {
        nominal = VOR_SAMPLE_PERIOD_FS;
        *period = 0;
        const int rc = fsDac(d, &dac);
        if (rc != 0)
            return rc;
    }
    const double b = r->vorBearing;
    // The first term is the phase lag in radians of the 30 Hz tone inside the subcarrier.
    // Frequency follows the derivative of phase, so the quarter turn makes the subcarrier
    // frequency vary as sin(W30 t + b), in step with the AM tone at bearing 0 when the correction
    // weight is 0.
    const VorCoefficients c{
        std::numbers::pi / 2 - b + r->vorBearingCorrectionWeight * std::sin(b - r->vorBearingCorrectionPhase),
        r->vorAm0Correction * r->vorAm0 / r->vorPrewarp,
        r->vorAm1 * r->vorAm1Correction / r->vorPrewarp,
        r->vorAm0Correction * r->vorIdent.depth / r->vorPrewarp,
        30 * r->vorFmIndex,
        r->vorPrewarp,
        fs() && r->vorIdent.test != 0,
    };
    *n = ilsVorMod_sampleCount(nominal);
    *period = 0;  // the timer sends the words back to back
    if (fs()) {
        const int rc = awaitChannels();
        if (rc != 0)
            return rc;
    }
    std::vector<float> v(*n);  // stream 0's modulation, for the ident stream
    printd("calculateVorModulationSamples(): start %llu ms\n", static_cast<unsigned long long>(kx_abstime_ms()));
    const int rc = produce(d, *n, r->vorIdent, fs() ? &dac : nullptr, false,
                           [&](std::uint32_t i, int stream) { return ilsVorMod_vorDelta(c, i, nominal, stream, &v[i]); });
    printd("calculateVorModulationSamples(): end %llu ms\n", static_cast<unsigned long long>(kx_abstime_ms()));
    return rc;
}

int ils_vor_mod_awaitFsChannelsReady(void)
{
    if (!fs())
        return 0;
    // Channel 0 comes last so that it remains selected on success; the error exits select it
    // themselves.
    for (std::uint32_t channel : {2u, 1u, 0u}) {
        FS_FPGA_selectChannel(channel);
        if (FS_FPGA_IF_isBufThrottled()) {
            std::printf("calculateVorModulationSamples() error: buffered path of channel %u is throttled\n", channel);
            FS_FPGA_selectChannel(0);
            return SCPI_ERR_SETTINGS_CONFLICT;
        }
        const int rc = FS_FPGA_IF_awaitIdle();
        if (rc != 0) {
            std::printf("calculateVorModulationSamples() error: FS_FPGA_IF_awaitIdle() timed out");
            FS_FPGA_selectChannel(0);
            return rc;
        }
    }
    return 0;
}

int ils_vor_mod_startModulator(Device* d, std::uint32_t n, double period)
{
    IlsVorModRecord* r = rec(d);
    if (r->running)
        return 0;
    if (kx_isInstalled(Device_notifyState))
        Device_notifyState(d, ILSVOR_ACTIVITY, 1);
    r->running = 1;
    // With option FS nothing is started here, because the streams were already flushed to the FPGA
    // while the samples were produced.
    if (!fs() && kx_isInstalled(Device_getSweepPtr))
        Sweep_start_alc(Device_getSweepPtr(d), n, period, r->spiTimerWordMode == 1 ? 1 : 0);
    return 0;
}

int ils_vor_mod_stopModulator(Device* d)
{
    IlsVorModRecord* r = rec(d);
    if (!r->running)
        return 0;
    r->running = 0;
    if (fs()) {
        // Combining ends before the channels are cleared one by one, with channel 0 last so that
        // it stays selected.
        FS_FPGA_IF_IMM_disableCombineStreams();
        for (std::uint32_t channel : {2u, 1u, 0u}) {
            FS_FPGA_selectChannel(channel);
            FS_FPGA_IF_IMM_setCbufState(1);
            FS_FPGA_IF_flush();
            FS_FPGA_IF_IMM_setCbufState(0);
        }
    } else if (kx_isInstalled(Device_getSweepPtr)) {
        Sweep_stop(Device_getSweepPtr(d), 0);
    }
    if (kx_isInstalled(Device_notifyState))
        Device_notifyState(d, ILSVOR_ACTIVITY, 0);
    return 0;
}

// ---------------------------------------------------------------- calibration refresh

int updateVorCalibration(Device* d)
{
    IlsVorModRecord* r = rec(d);
    // The flag is consumed by the first calculation after it is set, and VOR and ILS share it:
    // whichever calculates first keeps the set corrections, and the next one looks them up again.
    if (r->correctionOverride) {
        r->correctionOverride = 0;
        return 0;
    }
    if (!kx_isInstalled(Device_getFrequency) || !kx_isInstalled(Device_getBoardPower))
        return SCPI_ERR_UNDEFINED_HEADER;
    IlsVorCalTable* t = &r->calibration;
    // The lookup must precede the getters, which take only the table. On an error the function
    // returns before any of the five values changes.
    const int rc = ilsVorMod_calFindVor(t, Device_getFrequency(d), *Device_getBoardPower(d), r->vorTestCode);
    if (rc != 0)
        return rc;
    r->vorPrewarp = ilsVorMod_calGetVorPrew(t);
    r->vorAm0Correction = ilsVorMod_calGetVorAm0d(t);
    r->vorAm1Correction = ilsVorMod_calGetVorAm1d(t);
    r->vorBearingCorrectionWeight = ilsVorMod_calGetVorEweight(t);
    r->vorBearingCorrectionPhase = ilsVorMod_calGetVorEphase(t);
    return 0;
}

int updateIlsCalibration(Device* d, std::int32_t section)
{
    IlsVorModRecord* r = rec(d);
    if (r->correctionOverride) {
        r->correctionOverride = 0;
        return 0;
    }
    if (!kx_isInstalled(Device_getFrequency) || !kx_isInstalled(Device_getBoardPower))
        return SCPI_ERR_UNDEFINED_HEADER;
    IlsVorCalTable* t = &r->calibration;
    // The test kind comes from the chosen section, but the results go to fields shared by both ILS
    // modulators, so calculating one replaces the corrections last used by the other.
    const std::int32_t kind = section == LOC ? r->localizerTestKind : r->glideSlopeTestKind;
    const int rc = ilsVorMod_calFindIls(t, Device_getFrequency(d), *Device_getBoardPower(d), section, kind);
    if (rc != 0)
        return rc;
    r->ilsPrewarp = ilsVorMod_calGetIlsPrew(t);
    r->ilsAm0Correction = ilsVorMod_calGetIlsAm0d(t);
    r->ilsAm1Correction = ilsVorMod_calGetIlsAm1d(t);
    return 0;
}
