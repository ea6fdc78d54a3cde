// Level setting of the TIVAR x010 model: the user's level becomes the stage of the
// external step attenuator (PE) on the controller and, on the output board, the
// ALC setpoint, open-loop control value, step-attenuation code, detector
// attenuator, ALC slope and AM calibration, all from the unit's calibration at the
// current frequency and level.
//
// One level change is one SPI burst. Its writes are split in two phases: the first
// lowers the output, the second raises it; the frequency setting runs the same two
// phases around its synthesizer change. The applied fields remember what the board
// holds, so that values which did not change are not written again.
#include <algorithm>
#include <array>
#include <cstdint>

#include "cal/calibration.h"
#include "cont/kxcont.h"
#include "core/kxdebug.h"
#include "core/kxstuff_time.h"
#include "device/device.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "device/device_global.h"
#include "device/device_model.h"
#include "hw/kxspi.h"
#include "hw/kxspi_kxgio.h"
#include "hw/tivar6010_out.h"
#include "sweep/flatness.h"

namespace {

// Stage pause with output blanking: the attenuator relays settle before the board
// raises the level behind them.
constexpr uint32_t PE_SWITCH_PAUSE_US = 7500;
// Lowest level the output board is asked for in front of PE1 and PE2.
constexpr float PE12_LIMIT_DBM = -7.0f;
// ALC margin while AM or ILS/VOR modulation needs headroom, in step codes.
constexpr uint32_t MODULATION_MARGIN = 20;

enum class Pe { None, Pe1, Pe2, Pe34 };

Pe fittedPe()
{
    if (device_config_usesPE1())
        return Pe::Pe1;
    if (device_config_usesPE2())
        return Pe::Pe2;
    if (device_config_usesPE3() || device_config_usesPE4())
        return Pe::Pe34;
    return Pe::None;
}

// Counts of 10 dB steps of PE1 and PE2, 0 included.
constexpr uint32_t tenDbSteps(Pe pe)
{
    return pe == Pe::Pe1 ? 8 : 12;
}

// k tens of dB: the 40 dB sections are bits 2 and 3, so 8 steps take both.
constexpr uint32_t stageOfTens(uint32_t k)
{
    return k | ((k & 8u) >> 1);
}
static_assert(stageOfTens(7) == 7);
static_assert(stageOfTens(8) == 12);
static_assert(stageOfTens(11) == 15);

// The user's flatness table: applied while enabled and holding more than its
// preset point; the offset at the set frequency.
FlatnessTable* flatnessTable(Device* d)
{
    return kx_isInstalled(Device_getFlatnessPtr) ? Device_getFlatnessPtr(d) : nullptr;
}

bool flatnessCorrectionActive(Device* d)
{
    return flatness_isApplied(flatnessTable(d));
}

float flatnessCorrection(Device* d)
{
    return flatness_findAndGet(flatnessTable(d), &d->frequency);
}

bool isAmOn(Device* d)
{
    return kx_isInstalled(Device_isAmEnabled) && Device_isAmEnabled(d);
}

// Step 10 of the first phase: while ILS/VOR modulation plays through the loop, the
// board level stays inside the range its calibration covers. Setpoint and step
// attenuation are taken at the clamped level with its own bracket: the unclamped
// level would extrapolate beyond the bracket and undo the clamp.
void applyIlsVorConstraint(Device* d, uint32_t* setpoint, int* attConfig, uint32_t* step, uint32_t* margin)
{
    if (!kx_isInstalled(Device_isIlsVorModEnabled) || !Device_isIlsVorModEnabled(d))
        return;
    if (!kx_isInstalled(Device_getIlsVorModStartFrequency))
        return;
    const kx_freq* start = Device_getIlsVorModStartFrequency(d);
    if (start == nullptr)
        return;
    Calibration* cal = &d->calibration;

    kx_pow q = d->power;
    CalibrationCoord coord = d->calibrationCoord;
    Calibration_findFrequencyCoord(cal, start, &coord);
    const uint32_t stage = d->requestedAttenuatorStage;
    if (stage & 1u)
        q += Calibration_getExtAttA(cal, &coord, nullptr);
    if (stage & 2u)
        q += Calibration_getExtAttB(cal, &coord, nullptr);
    if (stage & 4u)
        q += Calibration_getExtAttC(cal, &coord, nullptr);
    if (stage & 8u)
        q += Calibration_getExtAttD(cal, &coord, nullptr);

    const kx_pow* pmin = kx_isInstalled(Device_getIlsVorPmin) ? Device_getIlsVorPmin(d) : nullptr;
    const kx_pow* pmax = kx_isInstalled(Device_getIlsVorPmax) ? Device_getIlsVorPmax(d) : nullptr;
    kx_pow lo = pmin != nullptr ? *pmin : d->powerMin;
    kx_pow hi = pmax != nullptr ? *pmax : d->powerMax;
    printd("setPowerBefore(): ilsVorPmin %f, ilsVorPmax %f\n", lo, hi);
    // Without the step attenuator in use a level outside the modulator's range is
    // the user's choice: the range is suspended on that side.
    if (stage == 0 && lo > q) {
        lo = d->powerMin;
        printd("setPowerBefore(): suspending ILS/VOR min power constraint\n ");
    }
    if (stage == 0 && hi < q) {
        hi = d->powerMax;
        printd("setPowerBefore(): suspending ILS/VOR max power constraint\n ");
    }
    if (!(lo <= q))
        q = lo;
    if (!(q <= hi))
        q = hi;

    coord = d->calibrationCoord;
    Calibration_findPowerCoord(cal, &q, &coord);
    printd("setPower(): ILS/VOR board calibration coord: %d %d %d %d\n", coord.freqLow, coord.freqHigh,
           coord.powLow, coord.powHigh);
    *setpoint = Calibration_getAlcSetpoint(cal, &q, &coord);
    *attConfig = Calibration_getAlcAttConfig(cal, &coord);
    *step = Calibration_getStepAttenuationA(cal, &q, &coord);
    d->calibratedStepAttenuation = *step;
    printd("setPowerBefore(): alcAttConfig=%d, alc=%d\n", *attConfig, static_cast<int>(*setpoint));
    *margin = MODULATION_MARGIN;
    d->calibrationCoord = coord;
    printd("setPowerBefore(): board power %lf\n", static_cast<double>(d->boardPower));
    d->boardPower = q;
    printd("setPowerBefore(): board power %lf\n", static_cast<double>(d->boardPower));
}

// ---------------------------------------------------------------- operations

int levelSetPower(Device* d, const kx_pow* level)
{
    d->power = *level;
    if (d->presetDefine) {
        d->powerPending = 1;
        return 0;
    }
    if (kx_isInstalled(Device_pauseIlsVorMod))
        Device_pauseIlsVorMod(d);
    kxspi_startCapture(kxspi_captureBuffer, KXSPI_CAPTURE_BUFFER_SIZE);
    Device_enableAlcHoldSampleMode(d);
    kxgio_transient();
    kxgio_markOutputInvalid();
    setPowerBefore(d);
    setPowerAfter(d);
    Device_disableAlcHoldSampleMode(d);
    kxspi_stopCapture();
    kxspi_sendCapture();
    if (kx_isInstalled(Device_resumeIlsVorMod))
        Device_resumeIlsVorMod(d);
    // Without the FS FPGA there is no valid mark to set; the result does not matter.
    kxgio_markOutputValid(0.0);
    return 0;
}

// A level limit less the flatness correction at the current frequency.
const kx_pow* flatnessCorrectedLimit(Device* d, kx_pow limit)
{
    globalKxPow = limit;
    if (flatnessCorrectionActive(d))
        globalKxPow -= flatnessCorrection(d);
    return &globalKxPow;
}

const kx_pow* levelGetPowerMin(Device* d)
{
    return flatnessCorrectedLimit(d, d->powerMin);
}

const kx_pow* levelGetPowerMax(Device* d)
{
    return flatnessCorrectedLimit(d, d->powerMax);
}

uint32_t levelGetAlcSetpointForPdelta(Device* d, const float* delta)
{
    kx_pow level = d->boardPower + *delta;
    return Calibration_getAlcSetpoint(&d->calibration, &level, &d->calibrationCoord);
}

int levelGetPELimit(Device* d, float* limit)
{
    switch (fittedPe()) {
    case Pe::Pe1:
    case Pe::Pe2:
        *limit = PE12_LIMIT_DBM;
        return 0;
    case Pe::Pe34:
        *limit = Calibration_getPow(&d->calibration, 0);
        return 0;
    case Pe::None:
        break;
    }
    return -221;
}

// The list takes up to 12 values (PE2).
int levelGetAvailableAttenuations(Device*, float* list, int32_t* count)
{
    int32_t n = 0;
    switch (fittedPe()) {
    case Pe::Pe1:
    case Pe::Pe2:
        for (uint32_t k = 0; k < tenDbSteps(fittedPe()); ++k)
            list[n++] = 10.0f * static_cast<float>(k);
        break;
    case Pe::Pe34:
        for (float a : {0.0f, 30.0f, 60.0f, 90.0f})
            list[n++] = a;
        break;
    case Pe::None:
        list[n++] = 0.0f;
        break;
    }
    *count = n;
    return 0;
}

// The attenuation of the requested stage, by its bits.
const kx_pow* levelGetAttenuation(Device* d)
{
    static constexpr std::array<float, 4> TENS{10.0f, 20.0f, 40.0f, 40.0f};
    static constexpr std::array<float, 4> THIRTIES{30.0f, 60.0f, 0.0f, 0.0f};
    const Pe pe = fittedPe();
    const std::array<float, 4>* bits = pe == Pe::Pe1 || pe == Pe::Pe2 ? &TENS : pe == Pe::Pe34 ? &THIRTIES : nullptr;
    float total = 0.0f;
    for (size_t bit = 0; bits != nullptr && bit < bits->size(); ++bit)
        if (d->requestedAttenuatorStage & (1u << bit))
            total += (*bits)[bit];
    globalKxPow = total;
    return &globalKxPow;
}

const kx_pow* levelGetAttenuationMax(Device* d)
{
    switch (fittedPe()) {
    case Pe::Pe1: d->attenuationMax = 70.0f; break;
    case Pe::Pe2: d->attenuationMax = 110.0f; break;
    case Pe::Pe34: d->attenuationMax = 90.0f; break;
    case Pe::None: d->attenuationMax = 0.0f; break;
    }
    return &d->attenuationMax;
}

const kx_pow* levelGetAttenuationMin(Device* d)
{
    d->attenuationMin = 0.0f;
    return &d->attenuationMin;
}

// Manual stage: the nearest stage the attenuator has. The board level then follows
// the stage, so the argument is left as the caller gave it.
int levelSetAttenuation(Device* d, const kx_pow* attenuation)
{
    const float a = *attenuation;
    d->autoAttenuation = 0;
    uint32_t stage = 0;
    switch (fittedPe()) {
    case Pe::Pe1:
    case Pe::Pe2:
        if (a >= 5.0f) {
            // The smallest k with a - 10k < 5: halves go up.
            uint32_t k = 1;
            while (a - 10.0f * static_cast<float>(k) >= 5.0f && k < tenDbSteps(fittedPe()) - 1)
                ++k;
            stage = stageOfTens(k);
        }
        break;
    case Pe::Pe34:
        stage = a >= 75.0f ? 3 : a >= 45.0f ? 2 : a >= 15.0f ? 1 : 0;
        break;
    case Pe::None:
        break;
    }
    d->requestedAttenuatorStage = stage;
    if (d->stepAttenuatorEngaged) {
        KXCONT_setEattStage(d->controller, static_cast<int32_t>(stage));
        d->appliedAttenuatorStage = static_cast<int32_t>(stage);
    }
    Device_setPower(d, &d->power);
    return 0;
}

int levelEnableAutoAttenuation(Device* d)
{
    d->autoAttenuation = 1;
    return Device_setPower(d, &d->power);
}

int levelDisableAutoAttenuation(Device* d)
{
    d->autoAttenuation = 0;
    return 0;
}

bool levelIsAutoAttenuationEnabled(Device* d)
{
    return d->autoAttenuation != 0;
}

int levelEnableCalibrationMode(Device* d)
{
    d->calibrationMode = 1;
    return 0;
}

int levelDisableCalibrationMode(Device* d)
{
    d->calibrationMode = 0;
    return Device_setPower(d, &d->power);
}

bool levelIsCalibrationModeEnabled(Device* d)
{
    return d->calibrationMode != 0;
}

int levelSweepDefinePreset(Device* d)
{
    d->presetDefine = 1;
    return 0;
}

// The stored frequency carries the stored level with it: one burst for both.
int levelSweepApplyPreset(Device* d)
{
    d->presetDefine = 0;
    if (d->frequencyPending)
        Device_setFrequency(d, &d->frequency);
    else if (d->powerPending)
        Device_setPower(d, &d->power);
    d->frequencyPending = 0;
    d->powerPending = 0;
    d->alcControlPending = 0;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- shared steps

int getNominalStageAtt(Device*, float sections[], int* count)
{
    switch (fittedPe()) {
    case Pe::Pe1:
    case Pe::Pe2:
        sections[0] = 10.0f;
        sections[1] = 20.0f;
        sections[2] = 40.0f;
        *count = 3;
        if (fittedPe() == Pe::Pe2) {
            sections[3] = 40.0f;
            *count = 4;
        }
        break;
    case Pe::Pe34:
        sections[0] = 30.0f;
        sections[1] = 60.0f;
        *count = 2;
        break;
    case Pe::None:
        *count = 0;
        break;
    }
    return 0;
}

// The stage is chosen from the user's level (the power field), the board level
// from the level handed in, which may carry the flatness correction.
int selectPe(Device* d, kx_pow power, uint32_t* stage, kx_pow* boardLevel)
{
    float limit = 0.0f;
    const int rc = Device_getPELimit(d, &limit);
    if (rc != 0)
        return rc;
    const Pe pe = fittedPe();
    if (!d->calibrationMode && d->autoAttenuation) {
        const float p = d->power;
        if (pe == Pe::Pe1 || pe == Pe::Pe2) {
            const uint32_t n = tenDbSteps(pe);
            uint32_t k = 0;
            if (limit > p) {
                k = n - 1;
                for (uint32_t i = 1; i < n; ++i) {
                    if (p + 10.0f * static_cast<float>(i) >= limit) {
                        k = i;
                        break;
                    }
                }
            }
            *stage = stageOfTens(k);
        } else if (pe == Pe::Pe34) {
            *stage = p < limit - 60.0f ? 3 : p < limit - 30.0f ? 2 : p < limit ? 1 : 0;
        }
    }
    std::array<float, 4> sections{};
    int count = 0;
    getNominalStageAtt(d, sections.data(), &count);
    const float a = Calibration_getTotalExtAtt(&d->calibration, &d->calibrationCoord, &d->frequency, count,
                                               sections.data(), *stage);
    *boardLevel = power + a;
    return 0;
}

int setPowerBefore(Device* d)
{
    Calibration* cal = &d->calibration;
    TIVAR6010_OUT* board = d->outputBoard;

    // 1-4: bracket the frequency, preferred bandwidth, flatness, stage.
    kx_pow p = d->power;
    Calibration_findFrequencyCoord(cal, &d->frequency, &d->calibrationCoord);
    updatePreferredAlcBandwidthSelection(d);
    if (flatnessCorrectionActive(d))
        p += flatnessCorrection(d);
    selectPe(d, p, &d->requestedAttenuatorStage, &p);

    // 5: a higher stage lowers the output, so it goes first; with blanking a lower
    // one waits for the second phase.
    if (d->stepAttenuatorEngaged) {
        const uint32_t requested = d->requestedAttenuatorStage;
        if (!d->outputBlanking) {
            KXCONT_setEattStage(d->controller, static_cast<int32_t>(requested));
            d->appliedAttenuatorStage = static_cast<int32_t>(requested);
        } else if (requested > static_cast<uint32_t>(d->appliedAttenuatorStage)) {
            KXCONT_setEattStage(d->controller, static_cast<int32_t>(requested));
            kxstuff_delay_us_spi(PE_SWITCH_PAUSE_US);
            d->appliedAttenuatorStage = static_cast<int32_t>(requested);
        }
    }

    // 6-9: carrier level for the AM calibration, AM headroom, board level and the
    // calibrated words.
    const kx_pow carrier = p;
    const bool am = isAmOn(d);
    if (am)
        p -= AM_getCarrierPowerDeviation(Device_getAmDepth(d));
    Calibration_findPowerCoord(cal, &p, &d->calibrationCoord);
    d->boardPower = p;
    uint32_t setpoint = Calibration_getAlcSetpoint2D(cal, &p, &d->frequency, &d->calibrationCoord);
    int attConfig = Calibration_getAlcAttConfig(cal, &d->calibrationCoord);
    uint32_t step = Calibration_getStepAttenuationA(cal, &p, &d->calibrationCoord);
    d->calibratedStepAttenuation = step;
    uint32_t margin = static_cast<uint32_t>(Calibration_getAlcMargin(cal, &d->calibrationCoord));
    if (am && margin < MODULATION_MARGIN)
        margin = MODULATION_MARGIN;

    // 10
    applyIlsVorConstraint(d, &setpoint, &attConfig, &step, &margin);

    // 11-12: with the loop closed the margin comes off the step attenuation.
    if (TIVAR6010_OUT_isAlcEnabled(board))
        step = step > margin ? step - margin : 0;
    d->requestedStepAttenuation = step;
    d->alcMargin = margin;
    d->requestedAlcSetpoint = setpoint;

    // 13-15: whatever lowers the output.
    if (setpoint <= d->appliedAlcSetpoint) {
        TIVAR6010_OUT_presetCsyncAlcSetpoint(board, static_cast<int32_t>(setpoint));
        d->appliedAlcSetpoint = setpoint;
    }
    if (!Device_isAlcEnabled(d)) {
        d->requestedAlcControlValue = 0;
        TIVAR6010_OUT_setAlcControlValue(board, 0);
        d->appliedAlcControlValue = 0;
    } else if (d->requestedAlcControlValue <= d->appliedAlcControlValue) {
        TIVAR6010_OUT_setAlcControlValue(board, static_cast<int32_t>(d->requestedAlcControlValue));
        d->appliedAlcControlValue = d->requestedAlcControlValue;
    }
    if (d->requestedStepAttenuation >= d->appliedStepAttenuation) {
        TIVAR6010_OUT_presetFutureFrequency(board, &d->frequency);
        TIVAR6010_OUT_setTotalStepAttenuation(board, d->requestedStepAttenuation);
        d->appliedStepAttenuation = d->requestedStepAttenuation;
    }

    // 16-19
    if (attConfig != 0)
        TIVAR6010_OUT_presetEnablePdAttenuator(board);
    else
        TIVAR6010_OUT_presetDisablePdAttenuator(board);
    TIVAR6010_OUT_setAlcSlope(board, Calibration_getAlcSlope(cal, &d->calibrationCoord));
    if (TIVAR6010_OUT_getAmState(board) != 0)
        TIVAR6010_OUT_setAmCalibration(board,
                                       const_cast<CalibrationAm*>(Calibration_getAm(cal, &carrier, d->calibrationCoord)));
    TIVAR6010_OUT_presetAutomaticAlcBandwidth(board);
    return 0;
}

int setPowerAfter(Device* d)
{
    TIVAR6010_OUT* board = d->outputBoard;
    if (d->requestedAlcSetpoint != d->appliedAlcSetpoint) {
        TIVAR6010_OUT_presetCsyncAlcSetpoint(board, static_cast<int32_t>(d->requestedAlcSetpoint));
        d->appliedAlcSetpoint = d->requestedAlcSetpoint;
    }
    // With the loop open the control value drives the level: full scale last.
    if (!Device_isAlcEnabled(d))
        d->requestedAlcControlValue = 16383;
    if (d->requestedAlcControlValue != d->appliedAlcControlValue) {
        TIVAR6010_OUT_setAlcControlValue(board, static_cast<int32_t>(d->requestedAlcControlValue));
        d->appliedAlcControlValue = d->requestedAlcControlValue;
    }
    if (d->requestedStepAttenuation != d->appliedStepAttenuation) {
        TIVAR6010_OUT_setTotalStepAttenuation(board, d->requestedStepAttenuation);
        d->appliedStepAttenuation = d->requestedStepAttenuation;
    }
    TIVAR6010_OUT_applyPreset(board);
    if (d->stepAttenuatorEngaged &&
        d->requestedAttenuatorStage != static_cast<uint32_t>(d->appliedAttenuatorStage)) {
        printd("setPowerAfter(): blanking enabled, reduce PE -> late PE switching\n");
        KXCONT_setEattStage(d->controller, static_cast<int32_t>(d->requestedAttenuatorStage));
        d->appliedAttenuatorStage = static_cast<int32_t>(d->requestedAttenuatorStage);
    }
    // The IF attenuator takes the code only once the IF path is in place.
    if (TIVAR6010_OUT_freqInIfPath(board, &d->frequency))
        TIVAR6010_OUT_setTotalStepAttenuation(board, d->requestedStepAttenuation);
    return 0;
}

int enableRf_pe(Device* d)
{
    if (!d->stepAttenuatorEngaged) {
        d->stepAttenuatorEngaged = 1;
        KXCONT_setEattStage(d->controller, static_cast<int32_t>(d->requestedAttenuatorStage));
        d->appliedAttenuatorStage = static_cast<int32_t>(d->requestedAttenuatorStage);
    }
    return 0;
}

int disableRf_pe(Device* d)
{
    if (d->stepAttenuatorEngaged) {
        d->stepAttenuatorEngaged = 0;
        KXCONT_setEattStage(d->controller, -1);
        d->appliedAttenuatorStage = -1;
    }
    return 0;
}

void deviceLevel_register(void)
{
    Device_sweepDefinePreset = levelSweepDefinePreset;
    Device_sweepApplyPreset = levelSweepApplyPreset;
    Device_enableCalibrationMode = levelEnableCalibrationMode;
    Device_disableCalibrationMode = levelDisableCalibrationMode;
    Device_isCalibrationModeEnabled = levelIsCalibrationModeEnabled;
    Device_getPowerMin = levelGetPowerMin;
    Device_getPowerMax = levelGetPowerMax;
    Device_setPower = levelSetPower;
    Device_getAlcSetpointForPdelta = levelGetAlcSetpointForPdelta;
    Device_getAttenuation = levelGetAttenuation;
    Device_getAttenuationMin = levelGetAttenuationMin;
    Device_getAttenuationMax = levelGetAttenuationMax;
    Device_setAttenuation = levelSetAttenuation;
    Device_isAutoAttenuationEnabled = levelIsAutoAttenuationEnabled;
    Device_disableAutoAttenuation = levelDisableAutoAttenuation;
    Device_enableAutoAttenuation = levelEnableAutoAttenuation;
    Device_getAvailableAttenuations = levelGetAvailableAttenuations;
    // Registered with the last group in the table's order; nothing between the
    // groups reads it.
    Device_getPELimit = levelGetPELimit;
}
