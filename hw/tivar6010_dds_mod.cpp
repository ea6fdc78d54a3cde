// Synthesizer FM, PM and chirp in the feedback DDS. Deviations are scaled by the
// ratio of the RF output to the DDS output, since the DDS runs at a fraction of it.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/kxdebug.h"
#include "core/kxmath_sine.h"
#include "core/kxstuff_time.h"
#include "device/device.h"
#include "device/device_global.h"
#include "hw/tivar6010_dds.h"
#include "hw/tivar6010_dds_sr.h"

namespace {

// Highest gain exponent; each step up doubles the deviation.
constexpr int FM_GAIN_MAX = 15;
constexpr double FM_DEV_UNIT_SHIFT = 262144.0;  // 2^18
constexpr double AC_SENSITIVITY_PER_DEVMAX = 3.77775;
constexpr double AC_GAIN_HEADROOM = 0.1;
constexpr double DC_GAIN_HEADROOM = 1.5;
constexpr double FM_SENSITIVITY_LIMIT = 9e8;
constexpr double PM_SENSITIVITY_SCALE = 0.25;
constexpr uint32_t SENSITIVITY_DAC_MAX = 1023;

// Offset while the input's zero is measured. It equals the centre plus 8192, the value that a
// reading in the middle of the 14-bit range would produce.
constexpr uint64_t FTW_OFFSET_MEASURING = 0xA000;
constexpr uint64_t FTW_OFFSET_CENTRE = 0x8000;

constexpr int ADC_SAMPLES_COUNTED = 500;
constexpr int ADC_REJECTS_MAX = 500;
// Room for 500 rejects and 500 counted samples, so the measurement reaches its full count even
// when the first 500 readings fall outside the window.
constexpr int ADC_SAMPLES_MAX = 1000;
constexpr uint32_t ADC_SPACING_US = 10;
// The window is 8192 plus or minus 100, both ends included.
constexpr uint32_t ADC_WINDOW_LOW = 8092;
constexpr uint32_t ADC_WINDOW_HIGH = 8292;

constexpr uint32_t RAM_WORDS = TIVAR6010_DDS_RAM_WORDS;

// Drops the fraction of a Hz, which is enough for the scale factors.
double integerHz(const kx_freq* f) { return static_cast<double>(f->integer); }

double fdds(TIVAR6010_DDS* dds) { return integerHz(AD9910_getDdsOut(dds->ad9910)); }
double fin(TIVAR6010_DDS* dds) { return integerHz(AD9910_getDdsIn(dds->ad9910)); }
double fout(TIVAR6010_DDS* dds) { return kxfreq2double(&dds->outputFrequency, nullptr); }

// Saturating double to int64, so a degenerate scale cannot overflow the cast.
int64_t toInt64(double v)
{
    // NaN is the one value that differs from itself; it becomes 0.
    if (!(v == v))
        return 0;
    // The limit lies just below 2^63, about 9.223e18, so values that pass it fit the cast.
    if (v >= 9.2e18)
        return std::numeric_limits<int64_t>::max();
    if (v <= -9.2e18)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Sine is the default and is produced as a cosine. It runs from peak to trough between 0 and pi,
// so a symmetric RAM needs only that half and plays it back in reverse for the other. The two
// ramps are negated.
double shapeValue(uint32_t shape, double phase)
{
    switch (shape) {
    case TIVAR6010_DDS_SHAPE_TRIANGLE:
        return kxmath_triangle(phase);
    case TIVAR6010_DDS_SHAPE_SQUARE:
        return kxmath_square(phase);
    case TIVAR6010_DDS_SHAPE_RAMPUP:
        return -kxmath_rampup(phase);
    case TIVAR6010_DDS_SHAPE_RAMPDOWN:
        return -kxmath_rampdown(phase);
    default:
        return std::cos(phase);
    }
}

void stopExternal(TIVAR6010_DDS* dds)
{
    tivar6010_dds_srWrite(dds, TIVAR6010_DDS_SR_EXT_MOD_ON, false);
    AD9910_disableParPort(dds->ad9910);
}

}  // namespace

// ---------------------------------------------------------------- scale factors

double TIVAR6010_DDS_calcMaxFmDeviation(TIVAR6010_DDS* dds, int gain)
{
    // Each gain step doubles the deviation, and a negative gain stands for the DDS's whole input
    // clock. With 800 MHz in, 333.3 MHz out of the DDS and 100 MHz at the output, gain 15 gives 30
    // MHz and -1 gives 240 MHz. An enabled input divider halves the result.
    const double gainFactor = gain < 0 ? FM_DEV_UNIT_SHIFT : std::ldexp(1.0, gain);
    const double h = AD9910_isInputDividerEnabled(dds->ad9910) ? 0.5 : 1.0;
    const double devMax = (fout(dds) / fdds(dds)) * (fin(dds) * gainFactor / FM_DEV_UNIT_SHIFT) * h;
    printd("TIVAR6010_DDS_calcMaxFmDeviation(): fmGain %f, fDdsIn %f, fDdsOut %f, fBoardOut %f, devMax %f\n",
           static_cast<double>(gain), fin(dds), fdds(dds), fout(dds), devMax);
    return devMax;
}

// The factor depends on the board: a 30 MHz maximum deviation gives 15 MHz on 1B and 3 MHz on the
// later revisions.
double TIVAR6010_DDS_calcDcFmSensitivity(TIVAR6010_DDS* dds, int gain)
{
    return TIVAR6010_DDS_calcMaxFmDeviation(dds, gain) * TIVAR6010_DDS_describe(dds->revision).dcFmSensitivityPerDevMax;
}

double TIVAR6010_DDS_calcAcFmSensitivity(TIVAR6010_DDS* dds, int gain)
{
    return TIVAR6010_DDS_calcMaxFmDeviation(dds, gain) * AC_SENSITIVITY_PER_DEVMAX;
}

double TIVAR6010_DDS_calcMaxPmDeviation(TIVAR6010_DDS* dds)
{
    return fout(dds) / fdds(dds) * 2.0 * std::numbers::pi;
}

double TIVAR6010_DDS_calcAcPmSensitivity(TIVAR6010_DDS* dds)
{
    return TIVAR6010_DDS_calcMaxPmDeviation(dds) * AC_SENSITIVITY_PER_DEVMAX;
}

// ---------------------------------------------------------------- getters

int TIVAR6010_DDS_isFmEnabled(TIVAR6010_DDS* dds) { return dds->fmOn; }
int TIVAR6010_DDS_isFmSourceInternal(TIVAR6010_DDS* dds) { return dds->fmSource == TIVAR6010_DDS_SOURCE_INTERNAL; }
int TIVAR6010_DDS_isFmSourceExternal(TIVAR6010_DDS* dds) { return dds->fmSource == TIVAR6010_DDS_SOURCE_EXTERNAL; }
int TIVAR6010_DDS_isFmCouplingAc(TIVAR6010_DDS* dds) { return dds->fmCoupling == TIVAR6010_DDS_COUPLING_AC; }
int TIVAR6010_DDS_isFmCouplingDc(TIVAR6010_DDS* dds) { return dds->fmCoupling == TIVAR6010_DDS_COUPLING_DC; }
double TIVAR6010_DDS_getFmDeviation(TIVAR6010_DDS* dds) { return dds->fmDeviation; }
double TIVAR6010_DDS_getFmInternalFrequency(TIVAR6010_DDS* dds) { return dds->fmRate; }
int TIVAR6010_DDS_isFmInternalShapeSine(TIVAR6010_DDS* dds) { return dds->fmShape == TIVAR6010_DDS_SHAPE_SINE; }
int TIVAR6010_DDS_isFmInternalShapeTriangle(TIVAR6010_DDS* dds) { return dds->fmShape == TIVAR6010_DDS_SHAPE_TRIANGLE; }
int TIVAR6010_DDS_isFmInternalShapeSquare(TIVAR6010_DDS* dds) { return dds->fmShape == TIVAR6010_DDS_SHAPE_SQUARE; }
int TIVAR6010_DDS_isFmInternalShapeRampup(TIVAR6010_DDS* dds) { return dds->fmShape == TIVAR6010_DDS_SHAPE_RAMPUP; }
int TIVAR6010_DDS_isFmInternalShapeRampdown(TIVAR6010_DDS* dds) { return dds->fmShape == TIVAR6010_DDS_SHAPE_RAMPDOWN; }
double TIVAR6010_DDS_getFmSensitivity(TIVAR6010_DDS* dds) { return dds->fmSensitivity; }

int TIVAR6010_DDS_isPmEnabled(TIVAR6010_DDS* dds) { return dds->pmOn; }
int TIVAR6010_DDS_isPmSourceInternal(TIVAR6010_DDS* dds) { return dds->pmSource == TIVAR6010_DDS_SOURCE_INTERNAL; }
int TIVAR6010_DDS_isPmSourceExternal(TIVAR6010_DDS* dds) { return dds->pmSource == TIVAR6010_DDS_SOURCE_EXTERNAL; }
double TIVAR6010_DDS_getPmDeviation(TIVAR6010_DDS* dds) { return dds->pmDeviation; }
double TIVAR6010_DDS_getPmInternalFrequency(TIVAR6010_DDS* dds) { return dds->pmRate; }
int TIVAR6010_DDS_isPmInternalShapeSine(TIVAR6010_DDS* dds) { return dds->pmShape == TIVAR6010_DDS_SHAPE_SINE; }
int TIVAR6010_DDS_isPmInternalShapeTriangle(TIVAR6010_DDS* dds) { return dds->pmShape == TIVAR6010_DDS_SHAPE_TRIANGLE; }
int TIVAR6010_DDS_isPmInternalShapeSquare(TIVAR6010_DDS* dds) { return dds->pmShape == TIVAR6010_DDS_SHAPE_SQUARE; }
int TIVAR6010_DDS_isPmInternalShapeRampup(TIVAR6010_DDS* dds) { return dds->pmShape == TIVAR6010_DDS_SHAPE_RAMPUP; }
int TIVAR6010_DDS_isPmInternalShapeRampdown(TIVAR6010_DDS* dds) { return dds->pmShape == TIVAR6010_DDS_SHAPE_RAMPDOWN; }
double TIVAR6010_DDS_getPmSensitivity(TIVAR6010_DDS* dds) { return dds->pmSensitivity; }
double TIVAR6010_DDS_getPmSensitivityMin(TIVAR6010_DDS*) { return 0.0; }

// The same product is the full DAC scale in setPmSensitivity, so the two must change together.
double TIVAR6010_DDS_getPmSensitivityMax(TIVAR6010_DDS* dds)
{
    return TIVAR6010_DDS_calcAcPmSensitivity(dds) * PM_SENSITIVITY_SCALE;
}

// DC coupling has no continuous attenuation, so its minimum is the lowest gain step. With AC the
// DAC goes down to zero.
double TIVAR6010_DDS_getFmSensitivityMin(TIVAR6010_DDS* dds)
{
    return dds->fmCoupling == TIVAR6010_DDS_COUPLING_DC ? TIVAR6010_DDS_calcDcFmSensitivity(dds, 0) : 0.0;
}

double TIVAR6010_DDS_getFmSensitivityMax(TIVAR6010_DDS* dds)
{
    if (dds->fmCoupling == TIVAR6010_DDS_COUPLING_DC) {
        // Sensitivity rises with gain, so the first value within the limit, counted from the top,
        // is the largest usable one.
        for (int gain = FM_GAIN_MAX; gain >= 0; --gain) {
            double s = TIVAR6010_DDS_calcDcFmSensitivity(dds, gain);
            if (s <= FM_SENSITIVITY_LIMIT)
                return s;
        }
        // Reached when even gain 0 exceeds the limit; the smallest step is then reported although
        // it lies above it.
        return TIVAR6010_DDS_calcDcFmSensitivity(dds, 0);
    }
    return std::min(TIVAR6010_DDS_calcAcFmSensitivity(dds, FM_GAIN_MAX), FM_SENSITIVITY_LIMIT);
}

// ---------------------------------------------------------------- settings

namespace {

// The shape is always stored, but the RAM is rewritten only while internal FM is running.
// Otherwise the next enable picks it up.
int storeFmShape(TIVAR6010_DDS* dds, uint32_t shape)
{
    dds->fmShape = shape;
    if (dds->fmOn && dds->fmSource == TIVAR6010_DDS_SOURCE_INTERNAL)
        return TIVAR6010_DDS_updateFmInt(dds);
    return 0;
}

int storePmShape(TIVAR6010_DDS* dds, uint32_t shape)
{
    dds->pmShape = shape;
    if (dds->pmOn && dds->pmSource == TIVAR6010_DDS_SOURCE_INTERNAL)
        return TIVAR6010_DDS_updatePmInt(dds);
    return 0;
}

}  // namespace

int TIVAR6010_DDS_setFmInternalShapeSine(TIVAR6010_DDS* dds) { return storeFmShape(dds, TIVAR6010_DDS_SHAPE_SINE); }
int TIVAR6010_DDS_setFmInternalShapeTriangle(TIVAR6010_DDS* dds) { return storeFmShape(dds, TIVAR6010_DDS_SHAPE_TRIANGLE); }
int TIVAR6010_DDS_setFmInternalShapeSquare(TIVAR6010_DDS* dds) { return storeFmShape(dds, TIVAR6010_DDS_SHAPE_SQUARE); }
int TIVAR6010_DDS_setFmInternalShapeRampup(TIVAR6010_DDS* dds) { return storeFmShape(dds, TIVAR6010_DDS_SHAPE_RAMPUP); }
int TIVAR6010_DDS_setFmInternalShapeRampdown(TIVAR6010_DDS* dds) { return storeFmShape(dds, TIVAR6010_DDS_SHAPE_RAMPDOWN); }
int TIVAR6010_DDS_setPmInternalShapeSine(TIVAR6010_DDS* dds) { return storePmShape(dds, TIVAR6010_DDS_SHAPE_SINE); }
int TIVAR6010_DDS_setPmInternalShapeTriangle(TIVAR6010_DDS* dds) { return storePmShape(dds, TIVAR6010_DDS_SHAPE_TRIANGLE); }
int TIVAR6010_DDS_setPmInternalShapeSquare(TIVAR6010_DDS* dds) { return storePmShape(dds, TIVAR6010_DDS_SHAPE_SQUARE); }
int TIVAR6010_DDS_setPmInternalShapeRampup(TIVAR6010_DDS* dds) { return storePmShape(dds, TIVAR6010_DDS_SHAPE_RAMPUP); }
int TIVAR6010_DDS_setPmInternalShapeRampdown(TIVAR6010_DDS* dds) { return storePmShape(dds, TIVAR6010_DDS_SHAPE_RAMPDOWN); }

// The rate fixes the RAM's step rate and sample count, so a running modulation has to be written
// again.
int TIVAR6010_DDS_setFmInternalFrequency(TIVAR6010_DDS* dds, double rate)
{
    dds->fmRate = rate;
    return dds->fmOn && dds->fmSource == TIVAR6010_DDS_SOURCE_INTERNAL ? TIVAR6010_DDS_updateFmInt(dds) : 0;
}

// The deviation is built into the samples themselves, so changing it also means a new RAM content.
int TIVAR6010_DDS_setFmDeviation(TIVAR6010_DDS* dds, double deviation)
{
    dds->fmDeviation = deviation;
    return dds->fmOn && dds->fmSource == TIVAR6010_DDS_SOURCE_INTERNAL ? TIVAR6010_DDS_updateFmInt(dds) : 0;
}

int TIVAR6010_DDS_setPmInternalFrequency(TIVAR6010_DDS* dds, double rate)
{
    dds->pmRate = rate;
    return dds->pmOn && dds->pmSource == TIVAR6010_DDS_SOURCE_INTERNAL ? TIVAR6010_DDS_updatePmInt(dds) : 0;
}

int TIVAR6010_DDS_setPmDeviation(TIVAR6010_DDS* dds, double deviation)
{
    dds->pmDeviation = deviation;
    return dds->pmOn && dds->pmSource == TIVAR6010_DDS_SOURCE_INTERNAL ? TIVAR6010_DDS_updatePmInt(dds) : 0;
}

// Calls the external disable directly, because disableFm picks its branch by fmSource, which
// already names the new source here. The disable clears fmOn and the enable sets it again.
int TIVAR6010_DDS_setFmSourceInternal(TIVAR6010_DDS* dds)
{
    dds->fmSource = TIVAR6010_DDS_SOURCE_INTERNAL;
    if (!dds->fmOn)
        return 0;
    TIVAR6010_DDS_disableFmExt(dds);
    return TIVAR6010_DDS_enableFmInt(dds);
}

int TIVAR6010_DDS_setFmSourceExternal(TIVAR6010_DDS* dds)
{
    dds->fmSource = TIVAR6010_DDS_SOURCE_EXTERNAL;
    if (!dds->fmOn)
        return 0;
    TIVAR6010_DDS_disableFmInt(dds);
    return TIVAR6010_DDS_enableFmExt(dds);
}

// As with FM, the old source is stopped by name since pmSource has already changed.
int TIVAR6010_DDS_setPmSourceInternal(TIVAR6010_DDS* dds)
{
    dds->pmSource = TIVAR6010_DDS_SOURCE_INTERNAL;
    if (!dds->pmOn)
        return 0;
    TIVAR6010_DDS_disablePmExt(dds);
    return TIVAR6010_DDS_enablePmInt(dds);
}

int TIVAR6010_DDS_setPmSourceExternal(TIVAR6010_DDS* dds)
{
    dds->pmSource = TIVAR6010_DDS_SOURCE_EXTERNAL;
    if (!dds->pmOn)
        return 0;
    TIVAR6010_DDS_disablePmInt(dds);
    return TIVAR6010_DDS_enablePmExt(dds);
}

int TIVAR6010_DDS_setFmCouplingAc(TIVAR6010_DDS* dds)
{
    dds->fmCoupling = TIVAR6010_DDS_COUPLING_AC;
    tivar6010_dds_srWrite(dds, TIVAR6010_DDS_SR_FM_DC, false);
    return 0;
}

// DC can reach only the gain steps, so the stored sensitivity is fitted to one of them right away.
int TIVAR6010_DDS_setFmCouplingDc(TIVAR6010_DDS* dds)
{
    dds->fmCoupling = TIVAR6010_DDS_COUPLING_DC;
    tivar6010_dds_srWrite(dds, TIVAR6010_DDS_SR_FM_DC, true);
    return TIVAR6010_DDS_setFmSensitivity(dds, dds->fmSensitivity);
}

// Keeps two values: the requested sensitivity, from which enableFmExt starts, and the one really
// in effect, which differs with DC coupling. The scale factors depend on the output frequency, so
// the same request can need another gain after a frequency change.
int TIVAR6010_DDS_setFmSensitivity(TIVAR6010_DDS* dds, double sensitivity)
{
    printd("TIVAR6010_DDS_setFmSensitivity()\n");
    dds->fmSensitivity = sensitivity;
    dds->fmSensitivityRequested = sensitivity;
    if (dds->fmCoupling == TIVAR6010_DDS_COUPLING_DC) {
        int gain = 0;
        // Picks the first gain whose step, times 1.5, lies above the request. With steps of 1, 2
        // and 4, a request of 2.9 takes the 2 and a request of 3.0 takes the 4. Requests beyond
        // the top end at gain 15.
        while (gain < FM_GAIN_MAX && !(sensitivity < DC_GAIN_HEADROOM * TIVAR6010_DDS_calcDcFmSensitivity(dds, gain)))
            ++gain;
        AD9910_setFMGain(dds->ad9910, static_cast<uint8_t>(gain));
        // The DC path moves only in gain steps.
        dds->fmSensitivity = TIVAR6010_DDS_calcDcFmSensitivity(dds, gain);
    } else {
        int gain = 0;
        // Picks the smallest gain that leaves the request below a tenth of full scale; the DAC
        // does the rest. If gain 0 gives 1000, a request of 350 needs gain 2 with 4000, a ratio of
        // 0.0875 and DAC code 90. At gain 15 the ratio may go above a tenth.
        while (gain < FM_GAIN_MAX && !(sensitivity < AC_GAIN_HEADROOM * TIVAR6010_DDS_calcAcFmSensitivity(dds, gain)))
            ++gain;
        AD9910_setFMGain(dds->ad9910, static_cast<uint8_t>(gain));
        TIVAR6010_DDS_setFmSensitivityDac(dds, sensitivity / TIVAR6010_DDS_calcAcFmSensitivity(dds, gain));
    }
    printd("    done.\n");
    return 0;
}

// Rounds to the nearest of the codes 0 to 1023. A ratio above 1 stays at 1023; zero, negative and
// NaN ratios give 0. External PM uses this DAC too.
int TIVAR6010_DDS_setFmSensitivityDac(TIVAR6010_DDS* dds, double ratio)
{
    printd("TIVAR6010_DDS_setFmSensitivityDac(): %f\n", ratio);
    uint32_t code = 0;
    if (ratio > 0.0)
        code = static_cast<uint32_t>(std::min(std::floor(ratio * SENSITIVITY_DAC_MAX + 0.5),
                                              static_cast<double>(SENSITIVITY_DAC_MAX)));
    printd("TIVAR6010_DDS_setFmSensitivityDac(): %u raw\n", code);
    AD5432_setValue(dds->ad5432, code);
    return 0;
}

// While PM is off only the value is stored, because the DAC is shared with external FM and a write
// would disturb it. Half of the maximum sensitivity gives code 512.
int TIVAR6010_DDS_setPmSensitivity(TIVAR6010_DDS* dds, double sensitivity)
{
    dds->pmSensitivity = sensitivity;
    if (dds->pmOn)
        TIVAR6010_DDS_setFmSensitivityDac(dds, sensitivity / (TIVAR6010_DDS_calcAcPmSensitivity(dds) * PM_SENSITIVITY_SCALE));
    return 0;
}

// ---------------------------------------------------------------- FM on and off

int TIVAR6010_DDS_enableFm(TIVAR6010_DDS* dds)
{
    if (dds->fmSource == TIVAR6010_DDS_SOURCE_INTERNAL)
        return TIVAR6010_DDS_enableFmInt(dds);
    int result = TIVAR6010_DDS_enableFmExt(dds);
    if (result == 0 && dds->fmCoupling == TIVAR6010_DDS_COUPLING_DC)
        TIVAR6010_DDS_setFmSensitivity(dds, dds->fmSensitivity);
    return result;
}

int TIVAR6010_DDS_disableFm(TIVAR6010_DDS* dds)
{
    printd("TIVAR6010_DDS_disableFm()");
    if (!dds->fmOn)
        return 0;
    return dds->fmSource == TIVAR6010_DDS_SOURCE_EXTERNAL ? TIVAR6010_DDS_disableFmExt(dds)
                                                          : TIVAR6010_DDS_disableFmInt(dds);
}

// disableFmExt clears the offset flag, so it can be set only afterwards. The next external enable
// then reuses the stored zero instead of measuring again, which keeps frequency changes short.
int TIVAR6010_DDS_disableFm_update(TIVAR6010_DDS* dds)
{
    int result = TIVAR6010_DDS_disableFm(dds);
    if (result == 0) {
        printd("TIVAR6010_DDS_disableFm_update(): setting offset valid flag\n");
        dds->fmOffsetValid = 1;
    }
    return result;
}

// The RAM is filled before RAM mode starts, so the chip does not play old samples. fmOn is set
// first because ad9910div2allowed reads it.
int TIVAR6010_DDS_enableFmInt(TIVAR6010_DDS* dds)
{
    dds->fmOn = 1;
    TIVAR6010_DDS_ad9910div2update(dds);
    TIVAR6010_DDS_writeModulationRam(dds, 0);
    return AD9910_enableRamModeFtw(dds->ad9910);
}

int TIVAR6010_DDS_disableFmInt(TIVAR6010_DDS* dds)
{
    dds->fmOn = 0;
    int result = AD9910_disableRamMode(dds->ad9910);
    TIVAR6010_DDS_ad9910div2update(dds);
    return result;
}

// RAM mode is switched off before the samples are replaced, then started with the new content.
int TIVAR6010_DDS_updateFmInt(TIVAR6010_DDS* dds)
{
    TIVAR6010_DDS_disableFmInt(dds);
    return TIVAR6010_DDS_enableFmInt(dds);
}

// Routes the input to FM, holds it at its zero for the measurement and opens it once the zero is
// known. On boards 1B and 1C without a stored zero this returns 0 before the measurement has run;
// the deferred call finishes the job.
int TIVAR6010_DDS_enableFmExt(TIVAR6010_DDS* dds)
{
    // 1
    printd("TIVAR6010_DDS_enableFmExt()\n");
    dds->fmOn = 1;
    TIVAR6010_DDS_ad9910div2update(dds);
    // 2
    tivar6010_dds_srWrite(dds, TIVAR6010_DDS_SR_EXT_MOD_ON, true);
    tivar6010_dds_srWrite(dds, TIVAR6010_DDS_SR_EXT_TO_PM, false);
    tivar6010_dds_srWrite(dds, TIVAR6010_DDS_SR_FM_ZERO, true);
    Device_ioupdate();
    // 3
    AD9910_enableParPort(dds->ad9910);
    AD9910_setFTWoffset(dds->ad9910, FTW_OFFSET_MEASURING);
    TIVAR6010_DDS_setFmSensitivity(dds, dds->fmSensitivityRequested);
    Device_ioupdate();
    // 4
    if (dds->fmOffsetValid) {
        // Centres the port on the measured zero: a reading of 8200 gives 8200 + 32768 = 40968.
        AD9910_setFTWoffset(dds->ad9910, dds->fmOffset + FTW_OFFSET_CENTRE);
        tivar6010_dds_srWrite(dds, TIVAR6010_DDS_SR_FM_ZERO, false);
        Device_ioupdate();
    } else if (TIVAR6010_DDS_describe(dds->revision).measureFmOffsetAtOnce) {
        printd("TIVAR6010_DDS_enableFmExt(): immediate FM enable\n");
        TIVAR6010_DDS_enableFmExtDeferred(dds);
    } else {
        // The older boards' input needs time to settle before its zero is measured.
        printd("TIVAR6010_DDS_enableFmExt(): deferred FM enable\n");
        kxstuff_deferredCall(TIVAR6010_DDS_enableFmExtDeferred, dds, TIVAR6010_DDS_FM_SETTLE_US);
    }
    return 0;
}

void TIVAR6010_DDS_enableFmExtDeferred(void* argument)
{
    // FM may have been switched off or changed to internal while the call was pending, so the
    // state is checked again before any hardware is touched.
    auto* dds = static_cast<TIVAR6010_DDS*>(argument);
    if (!dds->fmOn || dds->fmSource != TIVAR6010_DDS_SOURCE_EXTERNAL)
        return;
    dds->fmOffset = TIVAR6010_DDS_getFmAdcValue(dds);
    AD9910_setFTWoffset(dds->ad9910, dds->fmOffset + FTW_OFFSET_CENTRE);
    tivar6010_dds_srWrite(dds, TIVAR6010_DDS_SR_FM_ZERO, false);
    Device_ioupdate();
    // The requested sensitivity is set once more after the zero switch is released, with an I/O
    // update of its own.
    TIVAR6010_DDS_setFmSensitivity(dds, dds->fmSensitivityRequested);
    Device_ioupdate();
}

// Clears only the flag; the measured value stays in fmOffset, so disableFm_update can declare it
// valid again. A plain switch-off therefore leads to a new measurement at the next enable.
int TIVAR6010_DDS_disableFmExt(TIVAR6010_DDS* dds)
{
    printd("TIVAR6010_DDS_disableFmExt()\n");
    dds->fmOn = 0;
    stopExternal(dds);
    AD9910_setFTWoffset(dds->ad9910, 0);
    TIVAR6010_DDS_ad9910div2update(dds);
    printd("TIVAR6010_DDS_disableFmExt(): clearing offset valid flag\n");
    dds->fmOffsetValid = 0;
    return 0;
}

// Averages 500 readings of the FM input's zero, blocking for 5 to 10 ms in delays alone. The
// caller must have the zero switch on, or the signal itself would be averaged.
uint16_t TIVAR6010_DDS_getFmAdcValue(TIVAR6010_DDS* dds)
{
    SRO_getValue64(dds->sro);  // the first reading is stale
    uint32_t sum = 0;
    int counted = 0;
    int rejected = 0;
    for (int taken = 0; taken < ADC_SAMPLES_MAX && counted < ADC_SAMPLES_COUNTED; ++taken) {
        kxstuff_delay_us(ADC_SPACING_US);
        // Bit 0 is dropped and the next 14 bits are the sample.
        uint32_t v = static_cast<uint32_t>(SRO_getValue64(dds->sro) >> 1) & 0x3FFF;
        // Outliers are thrown away until 500 have been rejected. From then on any value counts, so
        // an input whose zero lies outside the window still gets an average.
        if ((v >= ADC_WINDOW_LOW && v <= ADC_WINDOW_HIGH) || rejected >= ADC_REJECTS_MAX) {
            sum += v;
            ++counted;
        } else {
            ++rejected;
        }
    }
    // Adding half the divisor rounds to the nearest integer. The loop ends with exactly 500
    // samples, which makes the constant the right divisor.
    return static_cast<uint16_t>((sum + ADC_SAMPLES_COUNTED / 2) / ADC_SAMPLES_COUNTED);
}

// ---------------------------------------------------------------- PM on and off

int TIVAR6010_DDS_enablePm(TIVAR6010_DDS* dds)
{
    // FM and PM share the chip's RAM and its parallel port, so PM is refused while FM is on and
    // nothing is changed.
    if (dds->fmOn)
        return -221;
    return dds->pmSource == TIVAR6010_DDS_SOURCE_INTERNAL ? TIVAR6010_DDS_enablePmInt(dds)
                                                          : TIVAR6010_DDS_enablePmExt(dds);
}

int TIVAR6010_DDS_disablePm(TIVAR6010_DDS* dds)
{
    if (!dds->pmOn)
        return 0;
    return dds->pmSource == TIVAR6010_DDS_SOURCE_EXTERNAL ? TIVAR6010_DDS_disablePmExt(dds)
                                                          : TIVAR6010_DDS_disablePmInt(dds);
}

int TIVAR6010_DDS_disablePm_update(TIVAR6010_DDS* dds)
{
    return TIVAR6010_DDS_disablePm(dds);
}

// Same order as for FM, but the samples are phase values and the chip plays them as phase offsets.
int TIVAR6010_DDS_enablePmInt(TIVAR6010_DDS* dds)
{
    dds->pmOn = 1;
    TIVAR6010_DDS_ad9910div2update(dds);
    TIVAR6010_DDS_writeModulationRam(dds, 1);
    return AD9910_enableRamModePow(dds->ad9910);
}

int TIVAR6010_DDS_disablePmInt(TIVAR6010_DDS* dds)
{
    dds->pmOn = 0;
    int result = AD9910_disableRamMode(dds->ad9910);
    TIVAR6010_DDS_ad9910div2update(dds);
    return result;
}

int TIVAR6010_DDS_updatePmInt(TIVAR6010_DDS* dds)
{
    TIVAR6010_DDS_disablePmInt(dds);
    return TIVAR6010_DDS_enablePmInt(dds);
}

// PM needs no zero measurement, so the offset goes to 0 and the zero switch is released at once.
// pmOn must be set before setPmSensitivity, which writes the DAC only while PM is on.
int TIVAR6010_DDS_enablePmExt(TIVAR6010_DDS* dds)
{
    dds->pmOn = 1;
    TIVAR6010_DDS_ad9910div2update(dds);
    tivar6010_dds_srWrite(dds, TIVAR6010_DDS_SR_EXT_MOD_ON, true);
    tivar6010_dds_srWrite(dds, TIVAR6010_DDS_SR_EXT_TO_PM, true);
    AD9910_enableParPort(dds->ad9910);
    AD9910_setFTWoffset(dds->ad9910, 0);
    tivar6010_dds_srWrite(dds, TIVAR6010_DDS_SR_FM_ZERO, false);
    TIVAR6010_DDS_setPmSensitivity(dds, dds->pmSensitivity);
    Device_ioupdate();
    return 0;
}

int TIVAR6010_DDS_disablePmExt(TIVAR6010_DDS* dds)
{
    dds->pmOn = 0;
    stopExternal(dds);
    TIVAR6010_DDS_ad9910div2update(dds);
    return 0;
}

// ---------------------------------------------------------------- modulation RAM

int TIVAR6010_DDS_writeModulationRam(TIVAR6010_DDS* dds, int pm)
{
    // 1
    double clock = kxfreq2double(AD9910_getDdsIn(dds->ad9910), nullptr);
    printd("TIVAR6010_DDS_writeModulationRam(): fin %f\n", clock);
    const bool inputDivider = AD9910_isInputDividerEnabled(dds->ad9910) != 0;
    if (inputDivider) {
        // The RAM timing follows the clock behind the input divider, so the plan must use half the
        // input frequency.
        clock /= 2.0;
        printd("TIVAR6010_DDS_writeModulationRam(): fin %f\n", clock);
    }
    // 2, 3
    const uint32_t shape = pm ? dds->pmShape : dds->fmShape;
    const bool ramp = shape == TIVAR6010_DDS_SHAPE_RAMPUP || shape == TIVAR6010_DDS_SHAPE_RAMPDOWN;
    // For a sine at 1 kHz and an 800 MHz clock, x is 100000, m becomes 98 and n 1020. The period
    // is 8 x 98 x 1020 clock cycles, which makes about 1000.4 Hz.
    const Tivar6010DdsRamPlan plan = TIVAR6010_DDS_planModulationRam(clock, pm ? dds->pmRate : dds->fmRate, ramp);
    if (plan.forcedOff)
        printd("TIVAR6010_DDS_writeModulationRam(): symmetric forced off at high modulation rates for better frequency resolution\n");
    printd("TIVAR6010_DDS_writeModulationRam(): symmetric = %d, m = %i, n = %i\n", plan.symmetric ? 1 : 0,
           static_cast<int>(plan.m), static_cast<int>(plan.n));
    // 4
    const double step = (plan.symmetric ? std::numbers::pi : 2.0 * std::numbers::pi) / plan.n;
    // 5
    double peak = 0.0;
    // Stays 0 for PM, whose samples swing around zero phase; FM samples swing around the carrier
    // word.
    int64_t mean = 0;
    if (pm) {
        // 2^32 is one turn of DDS phase. At a maximum of 1.885 rad, a deviation of 0.471 rad gives
        // a quarter of it, 2^30.
        peak = dds->pmDeviation * 4294967296.0 / TIVAR6010_DDS_calcMaxPmDeviation(dds);
    } else {
        // Gain -1 asks for the deviation of the full 32-bit word range. At 240 MHz, a deviation of
        // 1 MHz gives a peak of about 17895697.
        peak = dds->fmDeviation * 4294967296.0 / TIVAR6010_DDS_calcMaxFmDeviation(dds, -1);
        uint64_t word = 0;
        AD9910_getFtwOnly(dds->ad9910, &word);
        // With the input divider on, the maximum deviation is halved and the peak so doubled; the
        // carrier word is doubled to match the halved clock.
        mean = static_cast<int64_t>(word * (inputDivider ? 2 : 1));
    }
    printd("TIVAR6010_DDS_writeModulationRam(): mean ftw %lld, peak dev %f\n", static_cast<long long>(mean), peak);
    // 6
    std::array<uint32_t, RAM_WORDS> samples{};
    double phase = 0.0;
    for (uint32_t i = 0; i < plan.n; ++i) {
        // Low 32 bits of the sum, taken in unsigned arithmetic.
        const uint64_t sum = static_cast<uint64_t>(toInt64(std::trunc(shapeValue(shape, phase) * peak)))
                             + static_cast<uint64_t>(mean);
        // Negative samples become two's complement here, which the 32-bit word arithmetic of the
        // DDS takes as a step downwards.
        uint32_t sample = static_cast<uint32_t>(sum);
        // Phase has 16 bits, held in the upper half of the RAM word; the lower half is cleared.
        if (pm)
            sample &= 0xFFFF0000u;
        samples[i] = sample;
        phase += step;
    }
    // 7
    return AD9910_writeProfile0Ram(dds->ad9910, static_cast<uint16_t>(plan.m), plan.n, samples.data(),
                                   plan.symmetric ? 1 : 0);
}

// ---------------------------------------------------------------- output frequency, chirp

int TIVAR6010_DDS_setDeviceOutputFrequency(TIVAR6010_DDS* dds, const kx_freq* frequency)
{
    // An unchanged frequency returns early, so running modulation is not interrupted.
    if (kxfreqCompare(frequency, &dds->outputFrequency) == 0)
        return 0;
    // Stored before the restart because the scale factors read it. The synthesizer itself is not
    // retuned here; only the modulation is rebuilt for the new ratio.
    dds->outputFrequency = *frequency;
    int result = 0;
    if (dds->fmOn) {
        TIVAR6010_DDS_disableFm_update(dds);
        result = TIVAR6010_DDS_enableFm(dds);
    }
    if (dds->pmOn) {
        TIVAR6010_DDS_disablePm(dds);
        result = TIVAR6010_DDS_enablePm(dds);
    }
    return result;
}

// Writes the offset directly and makes it effective at once. The next external FM or PM enable
// replaces it.
int TIVAR6010_DDS_setFmPmFtwOffset(TIVAR6010_DDS* dds, uint64_t offset)
{
    int result = AD9910_setFTWoffset(dds->ad9910, offset);
    Device_ioupdate();
    return result;
}

// The flag goes up before the chip starts, since ad9910div2allowed reads it. The return value is
// the chip driver's.
int TIVAR6010_DDS_enableChirp(TIVAR6010_DDS* dds, ChirpRecord* chirp)
{
    dds->chirpActive = 1;
    TIVAR6010_DDS_ad9910div2update(dds);
    return AD9910_enableChirp(dds->ad9910, chirp);
}

int TIVAR6010_DDS_disableChirp(TIVAR6010_DDS* dds)
{
    int result = AD9910_disableDrg(dds->ad9910);
    Device_ioupdate();
    dds->chirpActive = 0;
    return result;
}

// The result lives in the shared globalKxTime, so a caller must copy it before the next call
// overwrites it. The clock comes from the frequency asked about, not the one now set, so a chirp
// can be planned ahead.
const kx_time* TIVAR6010_DDS_getChirpTimebaseClosest(TIVAR6010_DDS* dds, const kx_freq* frequency,
                                                     const kx_time* requested)
{
    uint32_t inputDivider = 0;
    kx_freq clock;
    TIVAR6010_DDS_getRfDdsConfiguration(dds, &inputDivider, frequency, &clock);
    globalKxTime = AD9910_getChirpTimebaseClosest(dds->ad9910, &clock, inputDivider, *requested);
    return &globalKxTime;
}
