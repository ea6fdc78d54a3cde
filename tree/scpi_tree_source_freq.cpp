/*
 * Supplies two tables for the [SOURce<n>] branch, one for frequency and one for phase together
 * with the channel selection. Plain values go through generic leaf bodies that get the read,
 * minimum, maximum and set operations in that order, with null where there is none. The mode, the
 * exact frequency and the measurement use small handlers that pass the call on to shared routines
 * or to the device. The sweep rows share one panel list, since setting one sweep value can move
 * the others.
 */
#include "tree/scpi_tree_source_freq.h"

#include "core/kxdebug.h"
#include "device/device_fptrs.h"
#include "scpi/scpi_isparam.h"
#include "scpi/scpi_node.h"
#include "tree/scpi_tree_leaf_helpers.h"

namespace {

// A known header that no operation of these models serves: -113, and listed as
// unsupported.
constexpr scpi_leafBody kUnsupported = scpi_leaf_double(nullptr, nullptr, nullptr, nullptr);

// The mode decoding is left to scpi_tree_runMode; this handler just binds it to the frequency
// operations.
void frequencyMode(scpi_leafCall& c)
{
    // The initialiser is positional: setters for fixed, sweep and list, then the tests in the same
    // order, and last the chirp setter with its test. A mode put in the wrong place would select
    // or report another one.
    static constexpr scpi_tree_modeOps kOps{&Device_setFrequencyModeFixed, &Device_setFrequencyModeSweep,
                                            &Device_setFrequencyModeList,  &Device_isFrequencyModeFixed,
                                            &Device_isFrequencyModeSweep,  &Device_isFrequencyModeList,
                                            &Device_setFrequencyModeChirp, &Device_isFrequencyModeChirp};
    scpi_tree_runMode(c, kOps);
}

// Hands the whole call to the common frequency node with a read operation and null for minimum,
// maximum and set, so there is a value to ask for and nothing to program. The pointer is read
// here, at the time of the call.
void frequencyExact(scpi_leafCall& c)
{
    // The trace is printed before the state is looked at, so it appears for a command as well as
    // for a query.
    printd("FREQ:EXAC\n");
    scpi_node_freq(c.status, c.state, c.params, c.answer, c.room, c.answerLength, c.device,
                   Device_getFrequencyExact, nullptr, nullptr, nullptr);
}

// The command measures (direct: without a counter it succeeds without effect);
// the query only checks that it has no parameter.
void frequencyMeasure(scpi_leafCall& c)
{
    // States other than command and query leave the status as the caller set it.
    if (c.state != SCPI_MATCH_END && c.state != SCPI_MATCH_QUERY)
        return;
    *c.status = scpi_tree_noParameter(c);
    // The parameter check comes first, so a command with a surplus parameter reports that error
    // and starts no measurement.
    if (*c.status == 0 && c.state == SCPI_MATCH_END)
        *c.status = scpi_callDirect(Device_measureFrequency, c.device);
}

// The four edges of a sweep depend on each other: a centre of 1000 MHz with a span of 200 MHz
// means a start of 900 MHz and a stop of 1100 MHz. Moving the start to 800 MHz with the stop kept
// gives centre 950 MHz and span 300 MHz. Hence one change refreshes the whole group, step
// included.
constexpr scpi_panel kSweepFrequencyPanel{hcupdate_frequencyCenter, hcupdate_frequencySpan,
                                          hcupdate_frequencyStart, hcupdate_frequencyStop,
                                          hcupdate_frequencyStep};

// With both trailing nodes optional, FREQ, FREQ:CW and FREQ:FIX lead to the first row. The fixed
// and centre frequencies share one pair of limits, while span, start and stop have their own and
// the step has none. The step row lists two more senders than the sweep panel, the sweep count and
// the power step, because the number of points ties these values together: a 200 MHz span in 50
// MHz steps has 5 points, in 100 MHz steps 3.
const scpi_row kFrequency[] = {
    {"[SOURce<n>]:FREQuency:[CW]:[FIXed]",
     scpi_leaf_freq(&Device_getFrequencyFixed, &Device_getFrequencyMin, &Device_getFrequencyMax,
                    &Device_setFrequencyFixed),
     {hcupdate_frequencyFixed}},
    {"[SOURce<n>]:FREQuency:CENTer",
     scpi_leaf_freq(&Device_getFrequencyCenter, &Device_getFrequencyMin, &Device_getFrequencyMax,
                    &Device_setFrequencyCenter),
     kSweepFrequencyPanel},
    {"[SOURce<n>]:FREQuency:SPAN",
     scpi_leaf_freq(&Device_getFrequencySpan, &Device_getFrequencySpanMin, &Device_getFrequencySpanMax,
                    &Device_setFrequencySpan),
     kSweepFrequencyPanel},
    {"[SOURce<n>]:FREQuency:STARt",
     scpi_leaf_freq(&Device_getFrequencyStart, &Device_getFrequencyStartMin, &Device_getFrequencyStartMax,
                    &Device_setFrequencyStart),
     kSweepFrequencyPanel},
    {"[SOURce<n>]:FREQuency:STOP",
     scpi_leaf_freq(&Device_getFrequencyStop, &Device_getFrequencyStopMin, &Device_getFrequencyStopMax,
                    &Device_setFrequencyStop),
     kSweepFrequencyPanel},
    {"[SOURce<n>]:FREQuency:STEP", scpi_leaf_freq(&Device_getFrequencyStep, nullptr, nullptr, &Device_setFrequencyStep),
     {hcupdate_frequencyCenter, hcupdate_frequencySpan, hcupdate_frequencyStart, hcupdate_frequencyStop,
      hcupdate_frequencyStep, hcupdate_sweepCount, hcupdate_powerStep}},
    {"[SOURce<n>]:FREQuency:EXACt", scpi_leaf_customHandler(frequencyExact)},
    {"[SOURce<n>]:FREQuency:TRIGger:[STATe]",
     scpi_leaf_bool(&Device_isCwTriggerEnabled, &Device_enableCwTrigger, &Device_disableCwTrigger)},
    {"[SOURce<n>]:FREQuency:MODE", scpi_leaf_custom(frequencyMode), {hcupdate_frequencyMode}},
    {"[SOURce<n>]:FREQuency:MEAS", scpi_leaf_custom(frequencyMeasure)},
    // Known headers without an operation on these models.
    {"[SOURce<n>]:FREQuency:AUTO", kUnsupported},
    {"[SOURce<n>]:FREQuency:MEAS:CMINimum", kUnsupported},
    {"[SOURce<n>]:FREQuency:PREscaler", kUnsupported},
    {"[SOURce<n>]:FREQuency:PREscaler:AUTO", kUnsupported},
    {"[SOURce<n>]:FREQuency:RESolution", kUnsupported},
    {"[SOURce<n>]:FREQuency:ROUNding", kUnsupported},
    {"[SOURce<n>]:FREQuency:SPURs", kUnsupported},
};

// CW is a synonym of FIXed without an answer of its own.
constexpr scpi_enumMember kPhaseMode[] = {
    {"FIXed", &Device_setPhaseModeFixed, &Device_isPhaseModeFixed, "FIX"},
    {"CW", &Device_setPhaseModeFixed, &Device_isPhaseModeFixed, nullptr},
    {"SWEep", &Device_setPhaseModeSweep, &Device_isPhaseModeSweep, "SWE"},
    {"LIST", &Device_setPhaseModeList, &Device_isPhaseModeList, "LIST"},
};

// The phase values go through the angle leaf without limit operations, and of the four the fixed
// phase alone refreshes the panel. SELect stands in this table although its path has no PHASe
// node; it sets the default source index within the limits the device reports.
const scpi_row kPhase[] = {
    {"[SOURce<n>]:PHASe:[ADJust]", scpi_leaf_angle(&Device_getPhaseFixed, nullptr, nullptr, &Device_setPhaseFixed),
     {hcupdate_phaseFixed}},
    {"[SOURce<n>]:PHASe:STARt", scpi_leaf_angle(&Device_getPhaseStart, nullptr, nullptr, &Device_setPhaseStart)},
    {"[SOURce<n>]:PHASe:STOP", scpi_leaf_angle(&Device_getPhaseStop, nullptr, nullptr, &Device_setPhaseStop)},
    {"[SOURce<n>]:PHASe:STEP", scpi_leaf_angle(&Device_getPhaseStep, nullptr, nullptr, &Device_setPhaseStep)},
    {"[SOURce<n>]:PHASe:MODE", scpi_leaf_enum(kPhaseMode, SCPI_ENUM_REJECTING | SCPI_ENUM_COUNT_113)},
    {"[SOURce<n>]:SELect",
     scpi_leaf_int32(&Device_getDefaultSourceIndex, &Device_getSourceIndexMin, &Device_getSourceIndexMax,
                     &Device_setDefaultSourceIndex)},
    {"[SOURce<n>]:PHASe:CENTer", kUnsupported},
    {"[SOURce<n>]:PHASe:COMPensation", kUnsupported},
    {"[SOURce<n>]:PHASe:MEMory:RESTart", kUnsupported},
    {"[SOURce<n>]:PHASe:MEMory:STATe", kUnsupported},
    {"[SOURce<n>]:PHASe:SPAN", kUnsupported},
    {"[SOURce<n>]:PHASe:STABility", kUnsupported},
};

}  // namespace

// Both accessors return views of static tables, and the tree joins the frequency rows before the
// phase rows.
std::span<const scpi_row> scpi_tree_sourceFrequencyRows() { return kFrequency; }
std::span<const scpi_row> scpi_tree_sourcePhaseRows() { return kPhase; }
