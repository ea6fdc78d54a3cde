// Reference oscillator of the TIVAR x010 model: internal or external source,
// the external frequency within the model's limits, the lock state, the 10 MHz
// reference output and the tuning of the internal oscillator, whose absolute
// code is kept in the unit's tuning file.
#include <cstdint>

#include "cont/kxcont.h"
#include "device/device.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "device/device_global.h"
#include "device/device_model.h"
#include "hw/tivar6010_dds.h"

namespace {

constexpr double TUNING_FULL_SCALE = 16383.0;
constexpr kx_freq REFERENCE_OUTPUT{10'000'000, 0};
constexpr int TUNING_CHANNEL = 0;

int setReferenceSourceInternal(Device* d)
{
    TIVAR6010_DDS_disableExtRef(d->synthesizer);
    return 0;
}

int setReferenceSourceExternal(Device* d)
{
    TIVAR6010_DDS_enableExtRef(d->synthesizer);
    return 0;
}

bool isReferenceSourceInternal(Device* d) { return TIVAR6010_DDS_isReferenceSourceInternal(d->synthesizer) != 0; }
bool isReferenceSourceExternal(Device* d) { return TIVAR6010_DDS_isReferenceSourceExternal(d->synthesizer) != 0; }

// The internal oscillator needs no lock.
bool isReferencePhaselocked(Device* d)
{
    if (!isReferenceSourceExternal(d))
        return true;
    return KXCONT_getPinStateREF_LD_FILT(d->controller) != 0;
}

int setReferenceFrequency(Device* d, const kx_freq* f)
{
    kx_freq clamped = *f;
    if (kxfreqCompare(&clamped, &d->referenceFrequencyMin) < 0)
        clamped = d->referenceFrequencyMin;
    else if (kxfreqCompare(&clamped, &d->referenceFrequencyMax) > 0)
        clamped = d->referenceFrequencyMax;
    return TIVAR6010_DDS_setReferenceFrequency(d->synthesizer, &clamped);
}

const kx_freq* getReferenceFrequency(Device* d) { return TIVAR6010_DDS_getReferenceFrequency(d->synthesizer); }

int setReferenceFrequencyJump(Device* d, const kx_freq* f)
{
    return TIVAR6010_DDS_setReferenceFrequencyJump(d->synthesizer, f);
}

// The neighbours the synthesizer can reach, kept inside the model's limits.
const kx_freq* getReferenceFrequencyHigher(Device* d)
{
    const kx_freq* next = TIVAR6010_DDS_getReferenceFrequencyHigher(d->synthesizer);
    return kxfreqCompare(next, &d->referenceFrequencyMax) > 0 ? &d->referenceFrequencyMax : next;
}

const kx_freq* getReferenceFrequencyLower(Device* d)
{
    const kx_freq* next = TIVAR6010_DDS_getReferenceFrequencyLower(d->synthesizer);
    return kxfreqCompare(next, &d->referenceFrequencyMin) < 0 ? &d->referenceFrequencyMin : next;
}

int enableReferenceOutput(Device* d) { return TIVAR6010_DDS_enableReferenceOutput(d->synthesizer); }
int disableReferenceOutput(Device* d) { return TIVAR6010_DDS_disableReferenceOutput(d->synthesizer); }
bool isReferenceOutputEnabled(Device* d) { return TIVAR6010_DDS_isReferenceOutputEnabled(d->synthesizer) != 0; }

// The output runs at 10 MHz only; the same value answers while it is off.
const kx_freq* getReferenceOutputFrequency(Device*)
{
    globalKxFreq = REFERENCE_OUTPUT;
    return &globalKxFreq;
}

// Relative tuning: not stored, lost at a reset.
int setInternalReferenceTuning(Device* d, double t)
{
    // The synthesizer limits the code to full scale; out-of-range values are
    // kept within the code's range before the conversion.
    double code = t * TUNING_FULL_SCALE;
    if (!(code > 0.0))
        code = 0.0;
    else if (code > TUNING_FULL_SCALE)
        code = TUNING_FULL_SCALE;
    return TIVAR6010_DDS_setReferenceTuning(d->synthesizer, static_cast<uint32_t>(code));
}

double getInternalReferenceTuning(Device* d)
{
    return TIVAR6010_DDS_getReferenceTuning(d->synthesizer) / TUNING_FULL_SCALE;
}

int32_t getAbsoluteRoscTuning(Device* d) { return static_cast<int32_t>(TIVAR6010_DDS_getReferenceTuning(d->synthesizer)); }

// Absolute tuning: kept in the unit's tuning file once the synthesizer took it.
int setAbsoluteRoscTuning(Device* d, int32_t code)
{
    const int r = TIVAR6010_DDS_setReferenceTuning(d->synthesizer, static_cast<uint32_t>(code));
    if (r != 0)
        return r;
    return device_config_storeVcoTuning(code, TUNING_CHANNEL);
}

}  // namespace

void deviceReference_register(void)
{
    Device_setReferenceFrequency = setReferenceFrequency;
    Device_getReferenceFrequency = getReferenceFrequency;
    Device_setReferenceFrequencyJump = setReferenceFrequencyJump;
    Device_getReferenceFrequencyLower = getReferenceFrequencyLower;
    Device_getReferenceFrequencyHigher = getReferenceFrequencyHigher;
    Device_getReferenceOutputFrequency = getReferenceOutputFrequency;
    Device_getReferenceOutputFrequencyMin = getReferenceOutputFrequency;
    Device_getReferenceOutputFrequencyMax = getReferenceOutputFrequency;
    Device_setReferenceSourceExternal = setReferenceSourceExternal;
    Device_isReferenceSourceExternal = isReferenceSourceExternal;
    Device_setReferenceSourceInternal = setReferenceSourceInternal;
    Device_isReferenceSourceInternal = isReferenceSourceInternal;
    Device_enableReferenceOutput = enableReferenceOutput;
    Device_disableReferenceOutput = disableReferenceOutput;
    Device_isReferenceOutputEnabled = isReferenceOutputEnabled;
    Device_isReferencePhaselocked = isReferencePhaselocked;
    Device_getAbsoluteRoscTuning = getAbsoluteRoscTuning;
    Device_setAbsoluteRoscTuning = setAbsoluteRoscTuning;
    Device_getInternalReferenceTuning = getInternalReferenceTuning;
    Device_setInternalReferenceTuning = setInternalReferenceTuning;
}
