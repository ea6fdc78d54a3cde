// Frequency setting of the TIVAR x010 model: synthesizer, filter path and level
// in one burst, the exact synthesized frequency, the band lists, the RF mute
// and the synthesizer's phase.
#include <cstdint>

#include "cont/kxcont_pulm.h"
#include "core/kxdebug.h"
#include "device/device.h"
#include "device/device_fptrs.h"
#include "device/device_global.h"
#include "device/device_model.h"
#include "hw/kxspi.h"
#include "hw/kxspi_kxgio.h"
#include "hw/tivar6010_dds.h"
#include "hw/tivar6010_out.h"

namespace {

// Values of the I/O stream's mute command.
constexpr uint32_t STREAM_MUTE = 2;
constexpr uint32_t STREAM_UNMUTE = 1;

void sendStreamMute(uint32_t value)
{
    kxspiSend(KX_IO_ADDR_MUTE, 0, value, nullptr);
}

int setFrequency(Device* d, const kx_freq* f)
{
    // The value is taken by copy first: f may point into the record itself.
    const kx_freq frequency = *f;
    d->frequency = frequency;
    if (d->presetDefine) {
        d->frequencyPending = 1;
        return 0;
    }
    if (kx_isInstalled(Device_pauseIlsVorMod))
        Device_pauseIlsVorMod(d);
    kxgio_transient();
    kxgio_markOutputInvalid();
    updateAlcHold(d);

    kxspi_startCapture(kxspi_captureBuffer, sizeof kxspi_captureBuffer);
    TIVAR6010_OUT* out = d->outputBoard;
    const bool ifPath = TIVAR6010_OUT_freqInIfPath(out, &frequency);
    // Blanking mutes the output around the change; the IF path mutes in its own
    // step below, around the path preset.
    if (!d->outputBlanking) {
        TIVAR6010_OUT_disableOutputBlanking(out);
    } else {
        TIVAR6010_OUT_enableOutputBlanking(out);
        TIVAR6010_OUT_enableAlcRfMute(out);
        if (!ifPath)
            sendStreamMute(STREAM_MUTE);
    }
    Device_enableAlcHoldSampleMode(d);
    if (ifPath)
        TIVAR6010_OUT_markFuturePathIf(out);
    else
        TIVAR6010_OUT_markFuturePathRf(out);

    // Everything that lowers the output goes before the synthesizer change.
    setPowerBefore(d);

    kx_freq synthesizer{};
    uint32_t divider = 1;
    TIVAR6010_OUT_getIfConfiguration(out, &frequency, &synthesizer, &divider);
    TIVAR6010_DDS_setFrequency(d->synthesizer, synthesizer);
    TIVAR6010_DDS_setDeviceOutputFrequency(d->synthesizer, &frequency);

    kx_freq applied{};
    if (ifPath && !d->rfMute) {
        printd("setFrequency(): IF band guard unmute\n");
        sendStreamMute(STREAM_UNMUTE);
        TIVAR6010_OUT_presetOrSetOutFreq(out, &applied, &frequency, divider);
        if (d->outputBlanking)
            sendStreamMute(STREAM_MUTE);
    } else {
        TIVAR6010_OUT_presetOrSetOutFreq(out, &applied, &frequency, divider);
    }

    // Everything that raises it goes after.
    setPowerAfter(d);

    if (d->outputBlanking) {
        TIVAR6010_OUT_disableAlcRfMute(out);
        sendStreamMute(STREAM_UNMUTE);
    }
    Device_disableAlcHoldSampleMode(d);
    kxspi_stopCapture();
    kxspi_sendCapture();

    if (kx_isInstalled(Device_resumeIlsVorMod))
        Device_resumeIlsVorMod(d);
    kxgio_markOutputValid(0.0);
    return 0;
}

// The synthesizer's frequency through the output board's IF divider.
const kx_freq* getFrequencyExact(Device* d)
{
    kx_freq synthesized{};
    TIVAR6010_DDS_getFrequency(&synthesized, d->synthesizer);
    uint32_t divider = 1;
    uint32_t multiplier = 1;
    TIVAR6010_OUT_getDividerMultiplier(d->outputBoard, &divider, &multiplier);
    kx_freq scaled{};
    kxfreqMultiplyByInt32(&scaled, &synthesized, multiplier);
    kxfreqDivideByInt32(&globalKxFreq, &scaled, static_cast<int32_t>(divider == 0 ? 1 : divider));
    return &globalKxFreq;
}

// Repeated edges removed, ascending. The room is never negative for the boards.
void tidyBands(kx_freq edges[], int32_t* count, uint32_t n)
{
    uint32_t kept = n;
    kxfreqSkipArrayMultiples(edges, n, &kept);
    kxfreqSortArrayAscending(edges, kept);
    *count = static_cast<int32_t>(kept);
}

int getFrequencyBands(Device* d, kx_freq edges[], int32_t max, int32_t* count)
{
    *count = 0;
    const uint32_t room = max < 0 ? 0u : static_cast<uint32_t>(max);
    uint32_t n = 0;
    int r = TIVAR6010_OUT_getFrequencyBands(d->outputBoard, edges, room, &n);
    if (r == 0)
        r = TIVAR6010_DDS_getFrequencyBands(d->synthesizer, edges, room, &n);
    *count = static_cast<int32_t>(n);
    if (r != 0)
        return r;
    tidyBands(edges, count, n);
    return 0;
}

int getAlcFrequencyBands(Device* d, kx_freq edges[], int32_t max, int32_t* count)
{
    *count = 0;
    uint32_t n = 0;
    const int r = TIVAR6010_OUT_getAlcFrequencyBands(d->outputBoard, edges, max < 0 ? 0u : static_cast<uint32_t>(max), &n);
    *count = static_cast<int32_t>(n);
    if (r != 0)
        return r;
    tidyBands(edges, count, n);
    return 0;
}

// RF mute through the pulse modulator's internal output: written at once, also
// in the middle of a burst.
int setRfMute(Device* d, bool mute)
{
    kxspi_breakCapture();
    KXCONT_setPulmIntOutp(d->controller, mute ? 0 : 1);
    d->rfMute = mute ? 1 : 0;
    return kxspi_resumeCapture();
}

int enableRfMute(Device* d)
{
    printd("enableRfMute()\n");
    return setRfMute(d, true);
}

int disableRfMute(Device* d)
{
    printd("disableRfMute()\n");
    return setRfMute(d, false);
}

// The sweep module reports a mute it applied itself.
int notifyEnableRfMute(Device* d)
{
    d->rfMute = 1;
    return 0;
}

int notifyDisableRfMute(Device* d)
{
    d->rfMute = 0;
    return 0;
}

bool isRfMuteEnabled(Device* d) { return d->rfMute != 0; }
int enableAlcRfMute(Device* d) { return TIVAR6010_OUT_enableAlcRfMute(d->outputBoard); }
int disableAlcRfMute(Device* d) { return TIVAR6010_OUT_disableAlcRfMute(d->outputBoard); }
// Like the frequency and level settings, its transient goes first: a sweep
// point waits there for its turn on the point timer.
int setPhase(Device* d, const kx_angle* phase)
{
    kxgio_transient();
    return TIVAR6010_DDS_setPhase(d->synthesizer, phase);
}
const kx_angle* getPhase(Device* d) { return TIVAR6010_DDS_getPhase(d->synthesizer); }

}  // namespace

void deviceFrequency_register(void)
{
    Device_enableRfMute = enableRfMute;
    Device_disableRfMute = disableRfMute;
    Device_notifyEnableRfMute = notifyEnableRfMute;
    Device_notifyDisableRfMute = notifyDisableRfMute;
    Device_isRfMuteEnabled = isRfMuteEnabled;
    Device_enableAlcRfMute = enableAlcRfMute;
    Device_disableAlcRfMute = disableAlcRfMute;
    Device_getFrequencyBands = getFrequencyBands;
    Device_getAlcFrequencyBands = getAlcFrequencyBands;
    Device_setFrequency = setFrequency;
    Device_getFrequencyExact = getFrequencyExact;
    Device_setPhase = setPhase;
    Device_getPhase = getPhase;
}
