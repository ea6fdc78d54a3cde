/*
 * Serves the level, attenuator and ALC headers from one constant table whose rows pair a header
 * with a leaf body and, for some, panel updates. Plain values use the ready-made leaf bodies; the
 * level mode, attenuation list, ALC state, bandwidth and search need handlers of their own. Those
 * handlers read the match state, parameters and room from the scpi_leafCall and write status,
 * answer and length back into it. The status comes in as -113, so a handler that returns without
 * touching it reports an undefined header.
 */
#include "tree/scpi_tree_source_power.h"

#include <array>
#include <cstdio>

#include "device/device_fptrs.h"
#include "scpi/scpi_isparam.h"
#include "scpi/scpi_node.h"
#include "scpi/scpi_stringconv.h"
#include "tree/scpi_tree_leaf_helpers.h"

namespace {

// A known header that no operation of these models serves: -113, and listed as
// unsupported.
constexpr scpi_leafBody kUnsupported = scpi_leaf_double(nullptr, nullptr, nullptr, nullptr);

// As FREQuency:MODE, without a chirp member.
void powerMode(scpi_leafCall& c)
{
    // The members are positional: three setters, then the three matching tests in the same order
    // fixed, sweep, list. The two nulls at the end fill the chirp places.
    static constexpr scpi_tree_modeOps kOps{&Device_setPowerModeFixed, &Device_setPowerModeSweep,
                                            &Device_setPowerModeList,  &Device_isPowerModeFixed,
                                            &Device_isPowerModeSweep,  &Device_isPowerModeList,
                                            nullptr,                   nullptr};
    scpi_tree_runMode(c, kOps);
}

// The step attenuator's settings, in the user's power unit, joined by ','.
void attenuationList(scpi_leafCall& c)
{
    // The set form and a model without the operation both leave here with the status untouched.
    if (c.state != SCPI_MATCH_QUERY || !kx_isInstalled(Device_getAvailableAttenuations))
        return;
    *c.status = scpi_tree_noParameter(c);
    // A stray parameter ends the query before the device is asked.
    if (*c.status != 0)
        return;
    // Value-initialised, so an entry the operation does not fill reads as zero.
    std::array<kx_pow, 64> levels{};
    int32_t count = 0;
    *c.status = Device_getAvailableAttenuations(c.device, levels.data(), &count);
    // On failure the device's own code is the status, and neither count nor levels are used.
    if (*c.status != 0)
        return;
    // The array is all the room the operation was given.
    if (count < 0)
        count = 0;
    // Bounds the loop's reads: a reported count of 70 lists the first 64 levels.
    if (count > static_cast<int32_t>(levels.size()))
        count = static_cast<int32_t>(levels.size());
    // Characters written so far, without the terminator; it is both the next write position and
    // the final length. With no levels it stays 0 and the answer is empty with status 0.
    int32_t used = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0) {
            // The comma needs a place for itself and one for the terminator. With room 10, used 8
            // still fits (comma at 8, terminator at 9), while used 9 gives 10 >= 10 and fails. A
            // list that does not fit is dropped whole rather than cut short.
            if (used + 1 >= c.room) {
                *c.answerLength = 0;
                *c.status = SCPI_ERR_QUERY;
                return;
            }
            c.answer[used++] = ',';
            c.answer[used] = '\0';
        }
        int32_t n = 0;
        // Writes at the end of the text so far and is told only the room that is left; n returns
        // the length of this one level.
        const int32_t rc = scpi_kx_pow2str(&levels[static_cast<std::size_t>(i)], c.answer + used, c.room - used, &n);
        // A level that does not fit is treated like a comma that does not fit: no partial list
        // goes out.
        if (rc == SCPI_ERR_QUERY) {
            *c.answerLength = 0;
            *c.status = rc;
            return;
        }
        // Other conversion failures keep the length reached before this level, next to the error
        // status.
        if (rc != 0) {
            *c.answerLength = used;
            *c.status = rc;
            return;
        }
        used += n;
    }
    *c.answerLength = used;
}

// Both switches or neither: a model without them answers -113 to either form.
void alcState(scpi_leafCall& c)
{
    if (!kx_isInstalled(Device_enableAlc) || !kx_isInstalled(Device_disableAlc))
        return;
    // The set form. A missing or surplus parameter, or a word that is not a bool, ends with the
    // parser's or converter's code before either switch is called.
    if (c.state == SCPI_MATCH_END) {
        char* p = nullptr;
        *c.status = _scpi_getParameters(c.params, 1, &p);
        bool on = false;
        if (*c.status == 0)
            *c.status = scpi_str2bool(p, &on);
        if (*c.status != 0)
            return;
        // The status stays at the 0 left by the conversion; it does not depend on what the switch
        // returns.
        if (on)
            Device_enableAlc(c.device);
        else
            Device_disableAlc(c.device);
        return;
    }
    // The query also needs the test operation; a model with the switches but without the test can
    // be set yet answers -113 when asked.
    if (c.state != SCPI_MATCH_QUERY || !kx_isInstalled(Device_isAlcEnabled))
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status == 0)
        *c.status = scpi_tree_answerf(c, "%d", Device_isAlcEnabled(c.device) ? 1 : 0);
}

// Serves both the BANDwidth and the BWIDth spelling, so a change here reaches both headers.
void alcBandwidth(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_END) {
        char* p = nullptr;
        // Stays null unless a known word is found, which lets one check below cover every way to
        // fail.
        int (*op)(Device*) = nullptr;
        if (_scpi_getParameters(c.params, 1, &p) == 0) {
            if (scpi_isParam("HIGH", p))
                op = Device_setAlcBandwidthHigh;
            else if (scpi_isParam("LOW", p))
                op = Device_setAlcBandwidthLow;
        }
        // A wrong parameter count, an unknown word and a model without the chosen setting all end
        // here with the same illegal-parameter code; the parser's own code is not passed on.
        if (!kx_isInstalled(op)) {
            *c.status = SCPI_ERR_ILLEGAL_PARAM;
            return;
        }
        op(c.device);
        *c.status = 0;
        return;
    }
    if (c.state != SCPI_MATCH_QUERY)
        return;
    *c.status = scpi_tree_noParameter(c);
    // There are just two answers: HIGH stands for everything that is not reported as LOW.
    if (*c.status == 0)
        *c.status =
            scpi_tree_answerf(c, "%s", scpi_tree_isGuarded(Device_isAlcBandwidthLow, c.device) ? "LOW" : "HIGH");
}

// ONCE as the single parameter of either form runs one search (direct: without
// a search it succeeds without effect); everything else is the bool handler's.
void alcSearch(scpi_leafCall& c)
{
    // The query form is looked at too, because ONCE behind a question mark also starts a search.
    if (c.state == SCPI_MATCH_END || c.state == SCPI_MATCH_QUERY) {
        char copy[256];
        // The parser gets a copy so that c.params reaches the bool handler below unchanged. The
        // copy holds at most 255 characters, and null parameters become an empty string.
        std::snprintf(copy, sizeof copy, "%s", c.params != nullptr ? c.params : "");
        char* p = nullptr;
        // A failed parse is no error yet: ON, an empty list or two parameters fall through, and
        // the bool handler judges the original text.
        if (_scpi_getParameters(copy, 1, &p) == 0 && scpi_isParam("ONCE", p)) {
            *c.status = scpi_callDirect(Device_doAlcSearchOnce, c.device);
            return;
        }
    }
    scpi_node_bool(c.status, c.state, c.params, c.answer, c.room, c.answerLength, c.device,
                   Device_isAlcSearchEnabled, Device_enableAlcSearch, Device_disableAlcSearch);
}

// Start and stop share this set, since moving either end of the sweep also changes the centre,
// span and step shown.
constexpr scpi_panel kSweepPowerPanel{hcupdate_powerCenter, hcupdate_powerSpan, hcupdate_powerStart,
                                      hcupdate_powerStop, hcupdate_powerStep};

constexpr scpi_enumMember kAlcController[] = {
    {"INTernal", &Device_setAlcControllerInternal, &Device_isAlcControllerInternal, "INT"},
    {"EXTernal", &Device_setAlcControllerExternal, &Device_isAlcControllerExternal, "EXT"},
    {"FPGA", &Device_setAlcControllerFpga, &Device_isAlcControllerFpga, "FPGA"},
};

// The STEP row adds the sweep count and the frequency step to the five updates of start and stop.
// BANDwidth and BWIDth, each with its AUTO, are two spellings of one setting and must be changed
// together. AUTO:CROSsing has no switches and can only be read. SEARch is wrapped by
// scpi_leaf_customHandler, unlike the other handlers, which use scpi_leaf_custom.
const scpi_row kPower[] = {
    {"[SOURce<n>]:POWer:[LEVel]:[IMMediate]:[AMPLitude]",
     scpi_leaf_pow(&Device_getPowerFixed, &Device_getPowerMin, &Device_getPowerMax, &Device_setPowerFixed),
     {hcupdate_powerFixed}},
    {"[SOURce<n>]:POWer:STARt",
     scpi_leaf_pow(&Device_getPowerStart, &Device_getPowerStartMin, &Device_getPowerStartMax, &Device_setPowerStart),
     kSweepPowerPanel},
    {"[SOURce<n>]:POWer:STOP",
     scpi_leaf_pow(&Device_getPowerStop, &Device_getPowerStopMin, &Device_getPowerStopMax, &Device_setPowerStop),
     kSweepPowerPanel},
    {"[SOURce<n>]:POWer:STEP:[LINear]",
     scpi_leaf_pow(&Device_getPowerStep, &Device_getPowerStepMin, &Device_getPowerStepMax, &Device_setPowerStep),
     {hcupdate_powerCenter, hcupdate_powerSpan, hcupdate_powerStart, hcupdate_powerStop, hcupdate_powerStep,
      hcupdate_sweepCount, hcupdate_frequencyStep}},
    {"[SOURce<n>]:POWer:MODE", scpi_leaf_custom(powerMode), {hcupdate_powerMode}},
    {"[SOURce<n>]:POWer:ATTenuation",
     scpi_leaf_pow(&Device_getAttenuation, &Device_getAttenuationMin, &Device_getAttenuationMax,
                   &Device_setAttenuation)},
    {"[SOURce<n>]:POWer:ATTenuation:AUTO",
     scpi_leaf_bool(&Device_isAutoAttenuationEnabled, &Device_enableAutoAttenuation, &Device_disableAutoAttenuation)},
    {"[SOURce<n>]:POWer:ATTenuation:AUTO:CROSsing", scpi_leaf_bool(&Device_isExternalAttenuatorCrossing, nullptr, nullptr)},
    {"[SOURce<n>]:POWer:ATTenuation:LIST", scpi_leaf_custom(attenuationList)},
    {"[SOURce<n>]:POWer:ALC:[STATe]", scpi_leaf_custom(alcState), {hcupdate_powAlcState}},
    {"[SOURce<n>]:POWer:ALC:BANDwidth", scpi_leaf_custom(alcBandwidth)},
    {"[SOURce<n>]:POWer:ALC:BWIDth", scpi_leaf_custom(alcBandwidth)},
    {"[SOURce<n>]:POWer:ALC:BANDwidth:AUTO",
     scpi_leaf_bool(&Device_isAlcBandwidthAuto, &Device_enableAlcBandwidthAuto, &Device_disableAlcBandwidthAuto)},
    {"[SOURce<n>]:POWer:ALC:BWIDth:AUTO",
     scpi_leaf_bool(&Device_isAlcBandwidthAuto, &Device_enableAlcBandwidthAuto, &Device_disableAlcBandwidthAuto)},
    {"[SOURce<n>]:POWer:ALC:CONTroller", scpi_leaf_enum(kAlcController, SCPI_ENUM_REJECTING)},
    {"[SOURce<n>]:POWer:ALC:SEARch", scpi_leaf_customHandler(alcSearch)},
    {"[SOURce<n>]:POWer:ALC:HOLD", scpi_leaf_bool(&Device_isAlcHoldEnabled, &Device_enableAlcHold, &Device_disableAlcHold)},
    {"[SOURce<n>]:POWer:ALC:HOLD:AUTO",
     scpi_leaf_bool(&Device_isAlcHoldAutoEnabled, &Device_enableAlcHoldAuto, &Device_disableAlcHoldAuto)},
    {"[SOURce<n>]:POWer:ALC:HOLD:DELay",
     scpi_leaf_time(&Device_getAlcHoldDelay, &Device_getAlcHoldDelayMin, &Device_getAlcHoldDelayMax,
                    &Device_setAlcHoldDelay)},
    // Known headers without an operation on these models.
    {"[SOURce<n>]:POWer:ALC:CONTroller:CENTer", kUnsupported},
    {"[SOURce<n>]:POWer:ALC:CONTroller:SENSitivity", kUnsupported},
    {"[SOURce<n>]:POWer:ALC:LOWNoise", kUnsupported},
    {"[SOURce<n>]:POWer:ALC:SEARch:BLANking", kUnsupported},
    {"[SOURce<n>]:POWer:ALC:SEARch:VALid", kUnsupported},
    {"[SOURce<n>]:POWer:ATTenuation:LIMit", kUnsupported},
    {"[SOURce<n>]:POWer:ATTenuation:REFPower", kUnsupported},
    {"[SOURce<n>]:POWer:RAW", kUnsupported},
    {"[SOURce<n>]:POWer:REF", kUnsupported},
    // Only its limits exist, so it answers -113 too.
    {"[SOURce<n>]:POWer:[LEVel]:[IMMediate]:[AMPLitude]:CENTer",
     scpi_leaf_pow(nullptr, &Device_getPowerMin, &Device_getPowerMax, nullptr)},
    {"[SOURce<n>]:POWer:[LEVel]:[IMMediate]:[AMPLitude]:SPAN", kUnsupported},
    {"[SOURce<n>]:POWer:[LEVel]:[IMMediate]:[AMPLitude]:VARiate", kUnsupported},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const scpi_row> scpi_tree_sourcePowerRows() { return kPower; }
