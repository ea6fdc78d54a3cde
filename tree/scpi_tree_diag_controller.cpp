// The controller board's rows of DIAGnostic<n>: LEDs, fan, pins, boot delay,
// attenuator stage and lines, temperature, battery and the fast-control-port
// outputs and word writers.
#include "tree/scpi_tree_diag_controller.h"

#include <cstdio>

#include "core/kxdebug.h"
#include "device/device_fptrs.h"
#include "scpi/scpi_stringconv.h"
#include "tree/scpi_tree_leaf_helpers.h"

namespace {

// The stage leaf is unsigned; the controller keeps it as a signed number.
uint32_t getEattStage(Device* d)
{
    // Without the operation the stage reads as 0. The cast keeps the bit pattern, so a stage of -1
    // would come out as 4294967295.
    return kx_isInstalled(Device_getEattStage) ? static_cast<uint32_t>(Device_getEattStage(d)) : 0u;
}

// Turns the unsigned number of the leaf back into the signed one the device takes. A missing
// operation is reported as an undefined header, in contrast to the getter, which answers 0.
int setEattStage(Device* d, uint32_t stage)
{
    return kx_isInstalled(Device_setEattStage) ? Device_setEattStage(d, static_cast<int32_t>(stage))
                                               : SCPI_ERR_UNDEFINED_HEADER;
}

// A value and an optional unsigned base address (0 when absent). False with the
// status set when the parameters are wrong.
bool valueAndBase(scpi_leafCall& c, char** value, uint32_t* base)
{
    // The number of parameters is not known yet, so two are tried on a copy and c.params stays
    // whole for the parse that counts. "5,2" passes the trial and is parsed again as two values;
    // "5" lacks the second and is parsed again as one, with base 0.
    char copy[SCPI_NODE_TEXT_SIZE];
    std::snprintf(copy, sizeof copy, "%s", c.params != nullptr ? c.params : "");
    char* first = nullptr;
    char* second = nullptr;
    int32_t rc = _scpi_getParameters(copy, 2, &first, &second);
    // Kept apart because rc is overwritten by the second parse. That parse is needed in the
    // two-value case as well: pointers from the trial may lead into copy, which is gone once the
    // function returns, while the caller goes on using *value.
    const bool two = rc == 0;
    if (rc == SCPI_ERR_MISSING_PARAM || rc == SCPI_ERR_QUEUE_OVERFLOW)
        rc = _scpi_getParameters(c.params, 1, &first);
    else if (two)
        rc = _scpi_getParameters(c.params, 2, &first, &second);
    if (rc != 0) {
        *c.status = rc;
        return false;
    }
    *base = 0;
    if (two) {
        // A base that is present but not a number fails the whole command; it is not replaced by
        // 0.
        rc = scpi_str2uint(second, base);
        if (rc != 0) {
            *c.status = rc;
            return false;
        }
    }
    *value = first;
    return true;
}

// The tests in the condition run from left to right, and valueAndBase comes last because it writes
// the status. A query or a missing operation therefore leaves the status as it was. The level is
// converted with the power flags of this call and passed on by address, together with the base.
void fcp16Amplitude(scpi_leafCall& c)
{
    char* text = nullptr;
    uint32_t base = 0;
    if (c.state != SCPI_MATCH_END || !kx_isInstalled(Device_writeFcpAwM16Bit) || !valueAndBase(c, &text, &base))
        return;
    kx_pow level = 0.0f;
    *c.status = scpi_str2kx_pow(text, &level, c.powFlags());
    if (*c.status == 0)
        *c.status = Device_writeFcpAwM16Bit(c.device, &level, base);
}

void fcp16Frequency(scpi_leafCall& c)
{
    char* text = nullptr;
    uint32_t base = 0;
    // Same order of tests as for the amplitude, so wrong parameters are reported only when the
    // operation exists.
    if (c.state != SCPI_MATCH_END || !kx_isInstalled(Device_writeFcpFwM16Bit) || !valueAndBase(c, &text, &base))
        return;
    printd("test 3\n");
    kx_freq frequency{};
    *c.status = scpi_str2kx_freq(text, &frequency);
    if (*c.status == 0)
        *c.status = Device_writeFcpFwM16Bit(c.device, &frequency, base);
}

// Serves both the TWM and the LWM row of the 16-bit output. The time is a plain unsigned number,
// so it is passed by value, unlike level and frequency.
void fcp16Time(scpi_leafCall& c)
{
    char* text = nullptr;
    uint32_t base = 0;
    if (c.state != SCPI_MATCH_END || !kx_isInstalled(Device_writeFcpTwM16Bit) || !valueAndBase(c, &text, &base))
        return;
    uint32_t time = 0;
    *c.status = scpi_str2uint(text, &time);
    if (*c.status == 0)
        *c.status = Device_writeFcpTwM16Bit(c.device, time, base);
}

// In the bool leaves the first slot reads and the other two switch on and off; in the value leaves
// the first slot reads and the last one writes. A nullptr marks a direction that has no operation,
// as with the LEDs, which cannot be read back. The stage row uses the local wrappers for the
// change of sign. In the 8-bit group, too, TWM and LWM share one writer.
constexpr scpi_row kController[] = {
    {"DIAGnostic<n>:LED:ERRor", scpi_leaf_bool(nullptr, &Device_enableLedError, &Device_disableLedError)},
    {"DIAGnostic<n>:LED:READy", scpi_leaf_bool(nullptr, &Device_enableLedReady, &Device_disableLedReady)},
    {"DIAGnostic<n>:LED:REMote", scpi_leaf_bool(nullptr, &Device_enableLedRemote, &Device_disableLedRemote)},
    {"DIAGnostic<n>:LED:ON", scpi_leaf_uint32(nullptr, nullptr, nullptr, &Device_enableOutputLed)},
    {"DIAGnostic<n>:LED:OFF", scpi_leaf_uint32(nullptr, nullptr, nullptr, &Device_disableOutputLed)},
    {"DIAGnostic<n>:FAN", scpi_leaf_bool(&Device_isFanEnabled, &Device_enableFan, &Device_disableFan)},
    {"DIAGnostic<n>:FAN:DAC", scpi_leaf_double(&Device_getFanDac, nullptr, nullptr, &Device_setFanDac)},
    {"DIAGnostic<n>:FAN:TEST",
     scpi_leaf_bool(&Device_isFanTestEnabled, &Device_enableFanTest, &Device_disableFanTest)},
    {"DIAGnostic<n>:IO:PHSTatus", scpi_leaf_bool(&Device_getPinStatePHSTATUS, nullptr, nullptr)},
    {"DIAGnostic<n>:IO:RESet", scpi_leaf_bool(&Device_getPinStateRESET, nullptr, nullptr)},
    {"DIAGnostic<n>:BOOT:DELay", scpi_leaf_double(&Device_getBootDelay, nullptr, nullptr, &Device_setBootDelay)},
    {"DIAGnostic<n>:EATTenuator[:STAge]", scpi_leaf_uint32(getEattStage, nullptr, nullptr, setEattStage)},
    {"DIAGnostic<n>:EATTenuator:LINE",
     scpi_leaf_uint32(&Device_getEattLine, nullptr, nullptr, &Device_setEattLine)},
    {"DIAGnostic<n>:TEMPerature[:CONTroller]",
     scpi_leaf_float(&Device_getContTemperature, nullptr, nullptr, nullptr)},
    {"DIAGnostic<n>:BATTery", scpi_leaf_query(&Device_getBatteryVoltage, "%f")},
    {"DIAGnostic<n>:FCPO8BIT", scpi_leaf_uint32(nullptr, nullptr, nullptr, &Device_setFcp8BitOutput)},
    {"DIAGnostic<n>:FCPO8BIT:AWM", scpi_leaf_pow(nullptr, nullptr, nullptr, &Device_writeFcpAwM8Bit)},
    {"DIAGnostic<n>:FCPO8BIT:FWM", scpi_leaf_freq(nullptr, nullptr, nullptr, &Device_writeFcpFwM8Bit)},
    {"DIAGnostic<n>:FCPO8BIT:TWM", scpi_leaf_uint32(nullptr, nullptr, nullptr, &Device_writeFcpTwM8Bit)},
    {"DIAGnostic<n>:FCPO8BIT:LWM", scpi_leaf_uint32(nullptr, nullptr, nullptr, &Device_writeFcpTwM8Bit)},
    {"DIAGnostic<n>:FCPO16BIT", scpi_leaf_uint32(nullptr, nullptr, nullptr, &Device_setFcp16BitOutput)},
    {"DIAGnostic<n>:FCPO16BIT:AWM", scpi_leaf_custom(fcp16Amplitude)},
    {"DIAGnostic<n>:FCPO16BIT:FWM", scpi_leaf_custom(fcp16Frequency)},
    {"DIAGnostic<n>:FCPO16BIT:TWM", scpi_leaf_custom(fcp16Time)},
    {"DIAGnostic<n>:FCPO16BIT:LWM", scpi_leaf_custom(fcp16Time)},
};

}  // namespace

// The span refers to a constant array, so it stays valid for the whole run.
std::span<const scpi_row> scpi_tree_diagControllerRows() { return kController; }
