// Frequency and phase modulation of the TIVAR x010 model. The synthesizer board
// keeps every FM and PM setting; these operations pause a running sweep around
// each change, issue the controller's I/O update where a DDS register changed,
// answer the model's limits and keep the QUEStionable:MODulation bit of a PM
// deviation beyond what the hardware guarantees.
#include "comm/kxhcupdate.h"
#include "cont/kxcont.h"
#include "device/device.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "device/device_modulation.h"
#include "hw/tivar6010_dds.h"
#include "scpi/status_registers.h"
#include "sweep/sweep.h"

namespace {

constexpr uint16_t QUES_MOD_PM = 1u << 1;

constexpr double MHZ = 1e6;
constexpr double PM_DEVIATION_MAX = 80.0;           // rad
constexpr double RATE_MAX = 800e3;                  // Hz
constexpr double RATE_MAX_WIDEBAND = 20e6;          // Hz, with the wideband-FM option

// What a change does besides the synthesizer call.
enum : unsigned {
    UPDATE = 1,     // the controller's I/O update right after the call
    PM_STATUS = 2,  // the PM status update after the sweep resumed
};

// A synthesizer change: the sweep paused around it, the I/O update issued and
// the sweep resumed whatever the board answered, whose result is returned.
template <auto BoardOp, unsigned Flags, class... A>
int change(Device* d, A... args)
{
    Sweep_pause(&d->sweep);
    const int result = BoardOp(d->synthesizer, args...);
    if constexpr ((Flags & UPDATE) != 0)
        KXCONT_ioupdate();
    Sweep_resume(&d->sweep);
    if constexpr ((Flags & PM_STATUS) != 0)
        updatePmDeviationQuestionable(d);
    return result;
}

// Plain calls and reads of the synthesizer's settings.
template <auto BoardOp>
int pass(Device* d)
{
    return BoardOp(d->synthesizer);
}

template <auto BoardOp>
bool test(Device* d)
{
    return BoardOp(d->synthesizer) != 0;
}

template <auto BoardOp>
double value(Device* d)
{
    return BoardOp(d->synthesizer);
}

double carrierHz(Device* d)
{
    return static_cast<double>(d->frequency.integer);
}

double zero(Device*) { return 0.0; }

double getFmDeviationMax(Device* d)
{
    const double f = carrierHz(d);
    if (f < 250 * MHZ)
        return f * 0.05;
    if (f < 750 * MHZ)
        return 12.5 * MHZ;
    if (f < 1500 * MHZ)
        return 25 * MHZ;
    if (f < 3000 * MHZ)
        return 50 * MHZ;
    return 100 * MHZ;
}

double getRateMax(Device*)
{
    return device_config_usesWidebandFM() ? RATE_MAX_WIDEBAND : RATE_MAX;
}

double getPmDeviationMax(Device*) { return PM_DEVIATION_MAX; }

}  // namespace

double getPmDeviationMaxGuaranteed(Device* d)
{
    const double f = carrierHz(d);
    // Below 370 MHz the product is taken as rad, far above any settable deviation.
    if (f < 370 * MHZ)
        return f * 0.05;
    if (f < 750 * MHZ)
        return 10.0;
    if (f < 1500 * MHZ)
        return 20.0;
    if (f < 3000 * MHZ)
        return 40.0;
    return 80.0;
}

int updatePmDeviationQuestionable(Device* d)
{
    StatusRegister* group = &d->statusRegisters.group[STATREG_QUES_MODULATION];
    const bool on = TIVAR6010_DDS_isPmEnabled(d->synthesizer) != 0 &&
                    TIVAR6010_DDS_isPmSourceInternal(d->synthesizer) != 0;
    if (on && getPmDeviationMaxGuaranteed(d) < TIVAR6010_DDS_getPmDeviation(d->synthesizer)) {
        if ((statusregister_setCondition(group, QUES_MOD_PM) & QUES_MOD_PM) != 0)
            hcupdate_setQuesModPm(d);
    } else {
        if ((statusregister_clearCondition(group, QUES_MOD_PM) & QUES_MOD_PM) != 0)
            hcupdate_clearQuesModPm(d);
    }
    return 0;
}

void deviceFmPm_register(void)
{
    // FM
    Device_enableFm = change<TIVAR6010_DDS_enableFm, UPDATE>;
    Device_disableFm = change<TIVAR6010_DDS_disableFm, UPDATE>;
    Device_isFmEnabled = test<TIVAR6010_DDS_isFmEnabled>;
    Device_setFmDeviation = change<TIVAR6010_DDS_setFmDeviation, UPDATE>;
    Device_getFmDeviation = value<TIVAR6010_DDS_getFmDeviation>;
    Device_setFmInternalFrequency = change<TIVAR6010_DDS_setFmInternalFrequency, UPDATE>;
    Device_getFmInternalFrequency = value<TIVAR6010_DDS_getFmInternalFrequency>;
    Device_setFmSensitivity = change<TIVAR6010_DDS_setFmSensitivity, UPDATE>;
    Device_getFmSensitivity = value<TIVAR6010_DDS_getFmSensitivity>;
    Device_setFmSourceInternal = change<TIVAR6010_DDS_setFmSourceInternal, 0>;
    Device_setFmSourceExternal = change<TIVAR6010_DDS_setFmSourceExternal, 0>;
    Device_isFmSourceInternal = test<TIVAR6010_DDS_isFmSourceInternal>;
    Device_isFmSourceExternal = test<TIVAR6010_DDS_isFmSourceExternal>;
    Device_setFmCouplingAc = change<TIVAR6010_DDS_setFmCouplingAc, 0>;
    Device_isFmCouplingAc = test<TIVAR6010_DDS_isFmCouplingAc>;
    Device_setFmCouplingDc = change<TIVAR6010_DDS_setFmCouplingDc, 0>;
    Device_isFmCouplingDc = test<TIVAR6010_DDS_isFmCouplingDc>;

    // Waveforms go straight to the synthesizer.
    Device_setFmInternalShapeSine = pass<TIVAR6010_DDS_setFmInternalShapeSine>;
    Device_setFmInternalShapeTriangle = pass<TIVAR6010_DDS_setFmInternalShapeTriangle>;
    Device_setFmInternalShapeSquare = pass<TIVAR6010_DDS_setFmInternalShapeSquare>;
    Device_setFmInternalShapeRampup = pass<TIVAR6010_DDS_setFmInternalShapeRampup>;
    Device_setFmInternalShapeRampdown = pass<TIVAR6010_DDS_setFmInternalShapeRampdown>;
    Device_isFmInternalShapeSine = test<TIVAR6010_DDS_isFmInternalShapeSine>;
    Device_isFmInternalShapeTriangle = test<TIVAR6010_DDS_isFmInternalShapeTriangle>;
    Device_isFmInternalShapeSquare = test<TIVAR6010_DDS_isFmInternalShapeSquare>;
    Device_isFmInternalShapeRampup = test<TIVAR6010_DDS_isFmInternalShapeRampup>;
    Device_isFmInternalShapeRampdown = test<TIVAR6010_DDS_isFmInternalShapeRampdown>;

    Device_getFmDeviationMin = zero;
    Device_getFmDeviationMax = getFmDeviationMax;
    Device_getFmInternalFrequencyMin = zero;
    Device_getFmInternalFrequencyMax = getRateMax;
    Device_getFmSensitivityMin = value<TIVAR6010_DDS_getFmSensitivityMin>;
    Device_getFmSensitivityMax = value<TIVAR6010_DDS_getFmSensitivityMax>;

    // PM; the board refuses PM while FM is on (-221).
    Device_enablePm = change<TIVAR6010_DDS_enablePm, UPDATE | PM_STATUS>;
    Device_disablePm = change<TIVAR6010_DDS_disablePm, UPDATE | PM_STATUS>;
    Device_isPmEnabled = test<TIVAR6010_DDS_isPmEnabled>;
    Device_setPmDeviation = change<TIVAR6010_DDS_setPmDeviation, UPDATE | PM_STATUS>;
    Device_getPmDeviation = value<TIVAR6010_DDS_getPmDeviation>;
    Device_setPmInternalFrequency = change<TIVAR6010_DDS_setPmInternalFrequency, UPDATE>;
    Device_getPmInternalFrequency = value<TIVAR6010_DDS_getPmInternalFrequency>;
    Device_setPmSensitivity = change<TIVAR6010_DDS_setPmSensitivity, UPDATE>;
    Device_getPmSensitivity = value<TIVAR6010_DDS_getPmSensitivity>;
    Device_setPmSourceInternal = change<TIVAR6010_DDS_setPmSourceInternal, PM_STATUS>;
    Device_setPmSourceExternal = change<TIVAR6010_DDS_setPmSourceExternal, PM_STATUS>;
    Device_isPmSourceInternal = test<TIVAR6010_DDS_isPmSourceInternal>;
    Device_isPmSourceExternal = test<TIVAR6010_DDS_isPmSourceExternal>;

    Device_setPmInternalShapeSine = pass<TIVAR6010_DDS_setPmInternalShapeSine>;
    Device_setPmInternalShapeTriangle = pass<TIVAR6010_DDS_setPmInternalShapeTriangle>;
    Device_setPmInternalShapeSquare = pass<TIVAR6010_DDS_setPmInternalShapeSquare>;
    Device_setPmInternalShapeRampup = pass<TIVAR6010_DDS_setPmInternalShapeRampup>;
    Device_setPmInternalShapeRampdown = pass<TIVAR6010_DDS_setPmInternalShapeRampdown>;
    Device_isPmInternalShapeSine = test<TIVAR6010_DDS_isPmInternalShapeSine>;
    Device_isPmInternalShapeTriangle = test<TIVAR6010_DDS_isPmInternalShapeTriangle>;
    Device_isPmInternalShapeSquare = test<TIVAR6010_DDS_isPmInternalShapeSquare>;
    Device_isPmInternalShapeRampup = test<TIVAR6010_DDS_isPmInternalShapeRampup>;
    Device_isPmInternalShapeRampdown = test<TIVAR6010_DDS_isPmInternalShapeRampdown>;

    Device_getPmDeviationMin = zero;
    Device_getPmDeviationMax = getPmDeviationMax;
    Device_getPmInternalFrequencyMin = zero;
    Device_getPmInternalFrequencyMax = getRateMax;
    Device_getPmSensitivityMin = value<TIVAR6010_DDS_getPmSensitivityMin>;
    Device_getPmSensitivityMax = value<TIVAR6010_DDS_getPmSensitivityMax>;
}
