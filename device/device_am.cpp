// Amplitude modulation of the TIVAR x010 model. The output board makes the AM
// (depth DAC, path switches, input high-pass); the modulating signal is the
// external input or the LF generator of the function output, which the
// controller selects. The switch-on sequence settles the level loop with the
// high-pass off and the LF generator at 10 kHz before AM goes live.
//
// The LF generator is reached only through its slots: without the function
// output its steps are left out, its setters answer -113 and nothing is read
// through a missing value. An amplitude that is not above 0 leaves the board's
// sensitivity as it was instead of writing inf or NaN.
#include <cstdio>

#include "cont/kxcont.h"
#include "core/kxdebug.h"
#include "core/kxstuff_time.h"
#include "device/device.h"
#include "device/device_fptrs.h"
#include "device/device_model.h"
#include "device/device_modulation.h"
#include "hw/tivar6010_out.h"
#include "scpi/scpi_codes.h"
#include "sweep/sweep.h"

namespace {

constexpr uint32_t AM_OFF = 0;
constexpr uint32_t AM_ON = 1;
constexpr uint32_t AM_PREPARED = 2;
constexpr kx_freq LFG_SWITCH_ON_FREQUENCY{10'000, 0};
constexpr uint32_t SETTLE_US = 5000;

// RAII pause of the device's sweep.
class PausedSweep {
public:
    explicit PausedSweep(Device* d) : sweep_(&d->sweep) { Sweep_pause(sweep_); }
    ~PausedSweep() { Sweep_resume(sweep_); }
    PausedSweep(const PausedSweep&) = delete;
    PausedSweep& operator=(const PausedSweep&) = delete;

private:
    SweepRecord* sweep_;
};

bool sourceInternal(Device* d)
{
    return KXCONT_isUmodamSourceLfg(d->controller) != 0;
}

bool isAmEnabled(Device* d)
{
    return TIVAR6010_OUT_getAmState(d->outputBoard) != AM_OFF;
}

// The level again, with or without the AM carrier correction.
void applyLevel(Device* d)
{
    if (kx_isInstalled(Device_setPower))
        Device_setPower(d, &d->power);
}

// Internal source: full modulation at the LF generator's amplitude.
void writeInternalSensitivity(Device* d)
{
    if (!kx_isInstalled(Device_getLfgAmplitude))
        return;
    const double amplitude = Device_getLfgAmplitude(d);
    if (!(amplitude > 0.0))
        return;
    TIVAR6010_OUT_setAmSensitivity(d->outputBoard, static_cast<float>(d->amDepth / amplitude));
}

int setAmDepth(Device* d, double depth)
{
    d->amDepth = depth;
    if (isAmEnabled(d)) {
        applyLevel(d);
        if (sourceInternal(d))
            writeInternalSensitivity(d);
    }
    return 0;
}

int enableAm(Device* d)
{
    d->amActive = 1;
    PausedSweep paused(d);

    // The LF generator runs at 10 kHz while the loop settles; its own frequency
    // is kept by value (the getter's pointer is the generator's stored field).
    const bool internal = sourceInternal(d);
    kx_freq kept{};
    bool lfgSwitched = false;
    if (internal) {
        if (kx_isInstalled(Device_setFuncoutSourceLfg))
            Device_setFuncoutSourceLfg(d);
        if (kx_isInstalled(Device_setLfgAmplitude))
            Device_setLfgAmplitude(d, 1.0);
        if (kx_isInstalled(Device_enableFuncout))
            Device_enableFuncout(d);
        const kx_freq* current = kx_isInstalled(Device_getLfgFrequency) ? Device_getLfgFrequency(d) : nullptr;
        if (current != nullptr && kx_isInstalled(Device_setLfgFrequency)) {
            kept = *current;
            printd("enableAm(): LFG frequency %f\n", kxfreq2double(&LFG_SWITCH_ON_FREQUENCY, nullptr));
            Device_setLfgFrequency(d, &LFG_SWITCH_ON_FREQUENCY);
            lfgSwitched = true;
        }
        writeInternalSensitivity(d);
    } else {
        TIVAR6010_OUT_setAmSensitivity(d->outputBoard, static_cast<float>(d->amSensitivity));
    }

    TIVAR6010_OUT_setAmState(d->outputBoard, AM_PREPARED);
    TIVAR6010_OUT_setAmHighpass(d->outputBoard, false);
    applyLevel(d);
    updateAlcHold(d);
    kxstuff_delay_us(SETTLE_US);
    TIVAR6010_OUT_setAmHighpass(d->outputBoard, true);

    if (lfgSwitched) {
        printd("enableAm(): LFG frequency %f\n", kxfreq2double(&kept, nullptr));
        Device_setLfgFrequency(d, &kept);
    }
    return TIVAR6010_OUT_setAmState(d->outputBoard, AM_ON);
}

int disableAm(Device* d)
{
    if (!isAmEnabled(d))
        return 0;
    d->amActive = 0;
    PausedSweep paused(d);
    if (sourceInternal(d) && kx_isInstalled(Device_disableFuncout))
        Device_disableFuncout(d);
    const int result = TIVAR6010_OUT_setAmState(d->outputBoard, AM_OFF);
    updateAlcHold(d);
    applyLevel(d);
    return result;
}

double getAmDepth(Device* d) { return d->amDepth; }

int setAmSensitivity(Device* d, double sensitivity)
{
    d->amSensitivity = sensitivity;
    if (isAmEnabled(d) && !sourceInternal(d))
        TIVAR6010_OUT_setAmSensitivity(d->outputBoard, static_cast<float>(sensitivity));
    printd("setAmSensitivity()\n");
    return 0;
}

double getAmSensitivity(Device* d) { return d->amSensitivity; }

int setAmDepthSlope(Device* d, double k)
{
    TIVAR6010_OUT_setAmDepthPathConstant(d->outputBoard, k);
    return 0;
}

int setAmPrewarpSlope(Device* d, double k)
{
    TIVAR6010_OUT_setAmPrewarpPathConstant(d->outputBoard, k);
    return 0;
}

int setAmHighpass(Device* d, int32_t on)
{
    PausedSweep paused(d);
    TIVAR6010_OUT_setAmHighpass(d->outputBoard, on != 0);
    return 0;
}

int32_t getAmHighpass(Device* d) { return TIVAR6010_OUT_getAmHighpass(d->outputBoard) ? 1 : 0; }

int setAmSourceInternal(Device* d)
{
    PausedSweep paused(d);
    const int result = KXCONT_selectUmodamSourceLfg(d->controller);
    printd("setAmSourceInternal()\n");
    return result;
}

int setAmSourceExternal(Device* d)
{
    PausedSweep paused(d);
    KXCONT_selectUmodamSourceExternal(d->controller);
    printd("setAmSourceExternal()\n");
    return 0;
}

bool isAmSourceInternal(Device* d) { return KXCONT_isUmodamSourceLfg(d->controller) != 0; }
bool isAmSourceExternal(Device* d) { return KXCONT_isUmodamSourceExternal(d->controller) != 0; }

// The internal rate is the LF generator's frequency.
int setAmInternalFrequency(Device* d, const kx_freq* rate)
{
    if (!kx_isInstalled(Device_setLfgFrequency))
        return SCPI_ERR_UNDEFINED_HEADER;
    return Device_setLfgFrequency(d, rate);
}

const kx_freq* getAmInternalFrequency(Device* d)
{
    return kx_isInstalled(Device_getLfgFrequency) ? Device_getLfgFrequency(d) : nullptr;
}

// The waveform is the LF generator's; the depth is applied again for the
// amplitude that goes with it.
template <int (**LfgSet)(Device*)>
int setAmInternalShape(Device* d)
{
    if (!kx_isInstalled(*LfgSet))
        return SCPI_ERR_UNDEFINED_HEADER;
    PausedSweep paused(d);
    const int result = (*LfgSet)(d);
    if (result != 0)
        return result;
    return setAmDepth(d, d->amDepth);
}

template <bool (**LfgIs)(Device*)>
bool isAmInternalShape(Device* d)
{
    return kx_isInstalled(*LfgIs) && (*LfgIs)(d);
}

}  // namespace

void deviceAm_register(void)
{
    Device_setAmInternalFrequency = setAmInternalFrequency;
    Device_getAmInternalFrequency = getAmInternalFrequency;
    Device_setAmInternalShapeSine = setAmInternalShape<&Device_setLfgShapeSine>;
    Device_setAmInternalShapeTriangle = setAmInternalShape<&Device_setLfgShapeTriangle>;
    Device_setAmInternalShapeSquare = setAmInternalShape<&Device_setLfgShapeSquare>;
    Device_isAmInternalShapeSine = isAmInternalShape<&Device_isLfgShapeSine>;
    Device_isAmInternalShapeTriangle = isAmInternalShape<&Device_isLfgShapeTriangle>;
    Device_isAmInternalShapeSquare = isAmInternalShape<&Device_isLfgShapeSquare>;
    Device_setAmDepth = setAmDepth;
    Device_getAmDepth = getAmDepth;
    Device_setAmSensitivity = setAmSensitivity;
    Device_getAmSensitivity = getAmSensitivity;
    Device_setAmDepthSlope = setAmDepthSlope;
    Device_setAmPrewarpSlope = setAmPrewarpSlope;
    Device_enableAm = enableAm;
    Device_disableAm = disableAm;
    Device_isAmEnabled = isAmEnabled;
    Device_setAmHighpass = setAmHighpass;
    Device_getAmHighpass = getAmHighpass;
    Device_setAmSourceInternal = setAmSourceInternal;
    Device_setAmSourceExternal = setAmSourceExternal;
    Device_isAmSourceInternal = isAmSourceInternal;
    Device_isAmSourceExternal = isAmSourceExternal;
}
