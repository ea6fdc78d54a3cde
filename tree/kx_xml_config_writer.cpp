/*
 * Builds an XML report of the device's capabilities and current settings and saves it to a fixed
 * path. The content is table driven: each element names a list of attributes, and each attribute
 * has a rule that writes its text or leaves it out. The rules read the Device_ operation slots and
 * test whether a slot is installed before calling it, so a unit lacking an operation still gets a
 * full report. writeXMLFile() takes the device from the global parser, walks the tables in order,
 * and returns 1 only when the file was both saved and closed without error.
 */
#include "tree/kx_xml_config_writer.h"

#include <mxml.h>

#include <cstdio>
#include <cstring>
#include <span>
#include <type_traits>

#include "device/device_fptrs.h"
#include "platform/kx_path.h"
#include "scpi/scpi_node.h"
#include "scpi/scpi_stringconv.h"
#include "tree/scpi_parser_context.h"

namespace {

// Room of one attribute value, as the answer formatters see it.
constexpr int32_t kValueRoom = 42;

// A value rule: writes the attribute's text into out (kValueRoom bytes, zeroed);
// false leaves the attribute out.
using ValueRule = bool (*)(Device* device, char* out);

// One table row. Rows are written in table order, so moving one changes the attribute order of the
// report.
struct Attribute {
    const char* name;
    ValueRule value;
};

// The span refers to one of the constant arrays below without copying it. Its length comes from
// the array type, so adding a row needs no count changed.
struct Element {
    const char* name;
    std::span<const Attribute> attributes;
};

// Writes two bytes including the terminator, well within kValueRoom.
void put(char* out, bool flag) { std::strcpy(out, flag ? "1" : "0"); }

// Slot is the address of the function pointer variable, not the function in it. The address is a
// compile-time constant while the content is read on each call, so an operation installed or
// removed at run time is seen by the next report.
template <auto* Slot>
bool installed()
{
    return scpi_isInstalled(*Slot);
}

// "1" when installed and answering non-zero.
template <auto* Slot>
bool asked(Device* d)
{
    // The short circuit keeps an empty slot from being called. The cast lets operations returning
    // int or bool share this helper.
    return installed<Slot>() && static_cast<bool>((*Slot)(d));
}

// An operation that is not installed and one that answers false both give "0". Where the
// difference matters, the tables add a present<> row for the same slot: blanking_supported "1"
// with blanking_enabled "0" means available but off.
template <auto* Slot>
bool state(Device* d, char* out)
{
    put(out, asked<Slot>(d));
    return true;
}

// "1" only when every operation is installed; none is called.
template <auto*... Slots>
bool present(Device*, char* out)
{
    // The fold joins the tests with &&, so one empty slot gives "0". For vref_supported, having
    // isReferenceOutputEnabled alone is not enough.
    put(out, (installed<Slots>() && ...));
    return true;
}

// The value converted as the SCPI answer does; empty when not installed. The
// conversions' codes are not used: their rule decides what a missing value shows.
template <auto* Slot, auto Convert>
bool text(Device* d, char* out)
{
    // With an empty slot nothing is written, and the zeroed buffer from addElement() makes the
    // attribute an empty string. That keeps "no such value" apart from a real zero.
    if (installed<Slot>()) {
        int32_t length = 0;
        // The result is held in a local so that its address can be given to a converter that wants
        // a pointer. Which branch applies is settled at compile time for each pair of slot and
        // converter.
        const auto value = (*Slot)(d);
        // Getters of a value by pointer, or by value for a converter of pointers.
        if constexpr (std::is_pointer_v<decltype(value)> ||
                      std::is_invocable_v<decltype(Convert), decltype(value), char*, int32_t, int32_t*>)
            Convert(value, out, kValueRoom, &length);
        else
            Convert(&value, out, kValueRoom, &length);
        // Guarantees a terminated string even if a conversion fills the whole room, which limits a
        // value to 41 characters.
        out[kValueRoom - 1] = '\0';
    }
    return true;
}

// Reads "0" when the slot is empty, unlike text<>, which would leave the value blank. With no
// source index operation, num_channels_supported is therefore "0".
template <auto* Slot>
bool integer(Device* d, char* out)
{
    std::snprintf(out, kValueRoom, "%d", static_cast<int>(scpi_isInstalled(*Slot) ? (*Slot)(d) : 0));
    return true;
}

// Returning false drops the attribute altogether, so a reader cannot mistake a default 0 for a
// selected channel 0.
template <auto* Slot>
bool integerWhenInstalled(Device* d, char* out)
{
    return installed<Slot>() && integer<Slot>(d, out);
}

// Decided by whether the analyzer query is installed. The query is not called, so its answer has
// no effect here.
bool variant(Device*, char* out)
{
    std::strcpy(out, installed<&Device_isAnalyzer>() ? "analyser" : "generator");
    return true;
}

// Either mode query is enough, whereas present<> with two slots would demand both. Neither is
// called.
bool chirpSupported(Device*, char* out)
{
    put(out, installed<&Device_isChirpModeAuto>() || installed<&Device_isChirpModeManual>());
    return true;
}

// Asks the automatic mode first and the manual mode only if that gives false. With just the manual
// query installed and answering true, the result is "1".
bool chirpEnabled(Device* d, char* out)
{
    put(out, asked<&Device_isChirpModeAuto>(d) || asked<&Device_isChirpModeManual>(d));
    return true;
}

// The OCXO switch is a setter: the report never calls it, so the internal
// reference reads "0" and support follows the reference and clock outputs.
bool internalReference(Device*, char* out)
{
    put(out, false);
    return true;
}

// Follows the answers and not just the installation: with both outputs installed but switched off
// this reads "0".
bool referenceSupported(Device* d, char* out)
{
    put(out, asked<&Device_isReferenceOutputEnabled>(d) || asked<&Device_isSysClockOutputEnabled>(d));
    return true;
}

// A constant is enough because the element using it is added only when its operation is installed.
bool one(Device*, char* out)
{
    std::strcpy(out, "1");
    return true;
}

// The row macros paste the Device_ prefix and take the slot's address, so a row gives just the
// operation's short name. They are undefined after the tables.
#define STATE(name, X) {name, state<&Device_##X>}
// Takes full &Device_ names, because the paste operator cannot prefix each item of a variable
// argument list.
#define PRESENT(name, ...) {name, present<__VA_ARGS__>}
#define FREQ(name, X) {name, text<&Device_##X, scpi_kx_freq2str>}
// This conversion follows the power unit in force: a stored 0 dBm reads "0.000000" in dBm and
// "0.001000" in watts.
#define POW(name, X) {name, text<&Device_##X, scpi_kx_pow2str>}
// Times come out in exponent form, for example 0.01 as "1.000000E-02".
#define TIME(name, X) {name, text<&Device_##X, scpi_kx_time2str>}
#define DOUBLE(name, X) {name, text<&Device_##X, scpi_double2str>}
#define UINT(name, X) {name, text<&Device_##X, scpi_uint2str>}

const Attribute kGeneral[] = {{"variant", variant}};

// Mixes three behaviours: the channel count is written even without its operation, the selected
// channel disappears without its own, and the flags fall back to "0". The element thus has five or
// six attributes.
const Attribute kChannel[] = {
    {"num_channels_supported", integer<&Device_getSourceIndexMax>},
    {"channel_selected", integerWhenInstalled<&Device_getDefaultSourceIndex>},
    STATE("rf_enabled", isRfEnabled),
    PRESENT("blanking_supported", &Device_isOutputBlankingEnabled),
    STATE("blanking_enabled", isOutputBlankingEnabled),
    PRESENT("vref_supported", &Device_isReferenceOutputEnabled, &Device_isReferenceSourceExternalVariable),
};

// "supported" needs all three modulation queries. A unit with only one of them can show that
// modulation enabled while "supported" stays "0".
const Attribute kAvio[] = {
    PRESENT("supported", &Device_isIlsGsModulationEnabled, &Device_isIlsLocModulationEnabled,
            &Device_isVorModulationEnabled),
    STATE("ILS-GS_enabled", isIlsGsModulationEnabled),
    STATE("ILS-LOC_enabled", isIlsLocModulationEnabled),
    STATE("ILS-VOR_enabled", isVorModulationEnabled),
};

// An uninstalled limit or setting reads as an empty text, while the trigger flag at the end reads
// "0".
const Attribute kFrequency[] = {
    FREQ("max", getFrequencyMax),
    FREQ("min", getFrequencyMin),
    FREQ("start_frequency", getFrequencyStart),
    FREQ("stop_frequency", getFrequencyStop),
    FREQ("frequency_step", getFrequencyStep),
    STATE("cw_trigger_enabled", isCwTriggerEnabled),
};

// "supported" tests for the setter, so a unit whose power can be read but not set reports a value
// together with "0".
const Attribute kPower[] = {
    POW("power", getPower),
    POW("max", getPowerMax),
    POW("min", getPowerMin),
    POW("power_step_min", getPowerStepMin),
    POW("start", getPowerStart),
    POW("stop", getPowerStop),
    PRESENT("supported", &Device_setPower),
    PRESENT("alc_low_noise_supported", &Device_isAlcLownoiseEnabled),
    STATE("alc_low_noise", isAlcLownoiseEnabled),
    STATE("power_mode_fixed", isPowerModeFixed),
    STATE("power_mode_sweep", isPowerModeSweep),
    STATE("power_mode_list", isPowerModeList),
    STATE("auto_levelling", isAlcEnabled),
    STATE("power_correction", isFlatnessEnabled),
};

// sync_sweeps_supported asks its operation for an answer instead of testing for its presence, so
// an installed one that returns false gives "0".
const Attribute kSweep[] = {
    UINT("sweep_count", getSweepCount),
    TIME("dwell_time", getDwellTime),
    TIME("delay_time", getDelayTime),
    UINT("points", getSweepPoints),
    TIME("point_time_min", getPointTimeMin),
    TIME("point_time_max", getPointTimeMax),
    STATE("sweep_spacing_lin", isSweepSpacingLin),
    STATE("sweep_spacing_log", isSweepSpacingLog),
    STATE("sweep_direction_up", isSweepDirectionUp),
    STATE("sweep_direction_down", isSweepDirectionDown),
    STATE("sweep_direction_random", isSweepDirectionRandom),
    STATE("sync_sweeps_supported", hasSynchronousSweeps),
};

// The two counts are blank when not installed, so a "0" there is an actual answer from the device.
const Attribute kList[] = {
    UINT("list_count", getListCount),
    UINT("list_points_max", getListPointsMax),
    STATE("list_direction_up", isListDirectionUp),
    STATE("list_direction_down", isListDirectionDown),
    STATE("list_direction_random", isListDirectionRandom),
};

// supported and enabled use the same slot, as do the two external source rows: the first of each
// pair tests for presence and the second asks for the current state.
const Attribute kPulse[] = {
    TIME("pulse_width", getPulmInternalPulseWidth),
    TIME("pulse_width_min", getPulmInternalPulseWidthMin),
    TIME("pulse_width_max", getPulmInternalPulseWidthMax),
    TIME("pulse_width_resolution", getPulmInternalResolution),
    TIME("int_period", getPulmInternalPeriod),
    TIME("int_period_min", getPulmInternalPeriodMin),
    TIME("int_period_max", getPulmInternalPeriodMax),
    PRESENT("supported", &Device_isPulmEnabled),
    PRESENT("source_external_supported", &Device_isPulmSourceExternal),
    STATE("enabled", isPulmEnabled),
    STATE("polarity_normal", isPulmPolarityNormal),
    STATE("polarity_inverted", isPulmPolarityInverted),
    STATE("source_internal", isPulmSourceInternal),
    STATE("source_external", isPulmSourceExternal),
    STATE("source_bitstream", isPulmSourceBitstream),
};

// output_mode_supported rests on the normal mode query alone. trigger_event_count_enabled tests
// whether the count can be set; no current state is read for it.
const Attribute kTrigger[] = {
    UINT("valid_source", getTriggerOutputSource),
    TIME("trigger_delay", getTriggerDelay),
    UINT("event_count", getTriggerEventCount),
    STATE("initiate_continuous_enabled", isInitiateContinuousEnabled),
    PRESENT("output_mode_supported", &Device_isTriggerOutputModeNormal),
    STATE("output_mode_normal", isTriggerOutputModeNormal),
    STATE("output_mode_point", isTriggerOutputModePoint),
    STATE("output_mode_gate", isTriggerOutputModeGate),
    STATE("output_mode_valid", isTriggerOutputModeValid),
    STATE("output_mode_sys_ref", isTriggerOutputModeSysref),
    STATE("slope_positive", isTriggerSlopePositive),
    STATE("slope_negative", isTriggerSlopeNegative),
    STATE("slope_positive_negative", isTriggerSlopePositiveNegative),
    STATE("slope_negative_positive", isTriggerSlopeNegativePositive),
    STATE("type_normal", isTriggerTypeNormal),
    STATE("type_gate", isTriggerTypeGate),
    STATE("type_point", isTriggerTypePoint),
    STATE("source_immediate", isTriggerSourceImmediate),
    STATE("source_key", isTriggerSourceKey),
    STATE("source_external", isTriggerSourceExternal),
    STATE("source_bus", isTriggerSourceBus),
    PRESENT("trigger_event_count_enabled", &Device_setTriggerEventCount),
};

// chirp_period and chirp_period_supported share a slot, so a "0" in the flag always goes with an
// empty period. The supported and enabled rows use their own rules because either of two mode
// queries can satisfy them.
const Attribute kChirp[] = {
    FREQ("frequency_span", getFrequencySpan),
    FREQ("frequency_centre", getFrequencyCenter),
    TIME("chirp_time", getChirpTime),
    UINT("chirp_count", getChirpCount),
    UINT("chirp_count_min", getChirpCountMin),
    UINT("chirp_count_max", getChirpCountMax),
    TIME("chirp_period", getChirpPeriod),
    TIME("chirp_period_min", getChirpPeriodMin),
    TIME("chirp_period_max", getChirpPeriodMax),
    PRESENT("chirp_period_supported", &Device_getChirpPeriod),
    {"supported", chirpSupported},
    {"enabled", chirpEnabled},
    STATE("direction_up", isChirpDirectionUp),
    STATE("direction_down", isChirpDirectionDown),
    STATE("direction_down_up", isChirpDirectionDownUp),
    STATE("direction_up_down", isChirpDirectionUpDown),
    STATE("frequency_mode_fixed", isFrequencyModeFixed),
    STATE("frequency_mode_sweep", isFrequencyModeSweep),
    STATE("frequency_mode_list", isFrequencyModeList),
    STATE("frequency_mode_chirp", isFrequencyModeChirp),
};

// The internal frequencies are converted as plain doubles here and in kPm, while kAm uses the
// frequency conversion. The converter has to match what the getter returns.
const Attribute kFm[] = {
    DOUBLE("deviation_max", getFmDeviationMax),
    DOUBLE("deviation_min", getFmDeviationMin),
    DOUBLE("deviation", getFmDeviation),
    DOUBLE("sensitivity_max", getFmSensitivityMax),
    DOUBLE("sensitivity", getFmSensitivity),
    DOUBLE("internal_frequency", getFmInternalFrequency),
    DOUBLE("internal_frequency_min", getFmInternalFrequencyMin),
    DOUBLE("internal_frequency_max", getFmInternalFrequencyMax),
    PRESENT("supported", &Device_isFmEnabled),
    STATE("enabled", isFmEnabled),
    STATE("source_internal", isFmSourceInternal),
    STATE("source_external", isFmSourceExternal),
    STATE("coupling_AC", isFmCouplingAc),
    STATE("coupling_DC", isFmCouplingDc),
    STATE("internal_shape_sine", isFmInternalShapeSine),
    STATE("internal_shape_triangle", isFmInternalShapeTriangle),
    STATE("internal_shape_square", isFmInternalShapeSquare),
    STATE("internal_shape_rampup", isFmInternalShapeRampup),
    STATE("internal_shape_rampdown", isFmInternalShapeRampdown),
};

// Close to kFm but without the coupling rows, and with the numeric rows in a different order; the
// two tables cannot be swapped or merged without changing the report.
const Attribute kPm[] = {
    DOUBLE("deviation_max", getPmDeviationMax),
    DOUBLE("deviation_min", getPmDeviationMin),
    DOUBLE("sensitivity_max", getPmSensitivityMax),
    DOUBLE("sensitivity", getPmSensitivity),
    DOUBLE("deviation", getPmDeviation),
    DOUBLE("internal_frequency_min", getPmInternalFrequencyMin),
    DOUBLE("internal_frequency_max", getPmInternalFrequencyMax),
    DOUBLE("internal_frequency", getPmInternalFrequency),
    PRESENT("supported", &Device_isPmEnabled),
    STATE("enabled", isPmEnabled),
    STATE("source_internal", isPmSourceInternal),
    STATE("source_external", isPmSourceExternal),
    STATE("internal_shape_sine", isPmInternalShapeSine),
    STATE("internal_shape_triangle", isPmInternalShapeTriangle),
    STATE("internal_shape_square", isPmInternalShapeSquare),
    STATE("internal_shape_rampup", isPmInternalShapeRampup),
    STATE("internal_shape_rampdown", isPmInternalShapeRampdown),
};

// The setters in this table are tested for presence and not called, so building the report does
// not switch the reference. external_reference reads the reference output state, while
// source_external reads the selected source. clk_in_out_supported needs both the output setter and
// the input query.
const Attribute kReference[] = {
    FREQ("high_reference_frequency", getReferenceFrequencyHigher),
    FREQ("low_reference_frequency", getReferenceFrequencyLower),
    FREQ("reference_frequency", getReferenceFrequency),
    FREQ("reference_frequency_max", getReferenceFrequencyMax),
    FREQ("reference_frequency_min", getReferenceFrequencyMin),
    FREQ("reference_output_frequency", getReferenceOutputFrequency),
    FREQ("reference_output_frequency_min", getReferenceOutputFrequencyMin),
    FREQ("reference_output_frequency_max", getReferenceOutputFrequencyMax),
    FREQ("reference_frequency_variable", getReferenceFrequencyVariable),
    FREQ("reference_frequency_variable_min", getReferenceFrequencyVariableMin),
    FREQ("reference_frequency_variable_max", getReferenceFrequencyVariableMax),
    PRESENT("internal_reference_supported", &Device_setReferenceSourceInternal),
    PRESENT("external_reference_supported", &Device_setReferenceSourceExternal),
    PRESENT("external_variable_reference_supported", &Device_setReferenceSourceExternalVariable),
    {"internal_reference", internalReference},
    STATE("external_reference", isReferenceOutputEnabled),
    STATE("CLK_reference", isSysClockOutputEnabled),
    STATE("source_internal", isReferenceSourceInternal),
    STATE("source_external", isReferenceSourceExternal),
    STATE("source_external_amp_att", isReferenceSourceExternalAmpAtt),
    STATE("source_slave", isReferenceSourceSlave),
    STATE("source_free_run", isReferenceSourceFreeRun),
    STATE("source_external_variable", isReferenceSourceExternalVariable),
    STATE("source_external_sys_clock", isReferenceSourceExternalSysClock),
    PRESENT("clk_in_out_supported", &Device_enableSysClockOutput, &Device_isReferenceSourceExternalSysClock),
    {"supported", referenceSupported},
};

// Depth and sensitivity are doubles, but the internal frequencies go through the frequency
// conversion and so appear in its format.
const Attribute kAm[] = {
    DOUBLE("depth", getAmDepth),
    DOUBLE("depth_min", getAmDepthMin),
    DOUBLE("depth_max", getAmDepthMax),
    DOUBLE("sensitivity", getAmSensitivity),
    FREQ("internal_frequency", getAmInternalFrequency),
    FREQ("internal_frequency_min", getAmInternalFrequencyMin),
    FREQ("internal_frequency_max", getAmInternalFrequencyMax),
    PRESENT("supported", &Device_isAmEnabled),
    STATE("enabled", isAmEnabled),
    STATE("source_internal", isAmSourceInternal),
    STATE("source_external", isAmSourceExternal),
    STATE("internal_shape_sine", isAmInternalShapeSine),
    STATE("internal_shape_triangle", isAmInternalShapeTriangle),
    STATE("internal_shape_square", isAmInternalShapeSquare),
};

// lf_generator_supported and source_LFG read one slot: a unit that has the generator but routes
// another source shows "1" and "0".
const Attribute kLfOutput[] = {
    FREQ("lfg_frequency", getLfgFrequency),
    FREQ("frequency_max", getLfgFrequencyMax),
    FREQ("frequency_min", getLfgFrequencyMin),
    DOUBLE("amplitude", getLfgAmplitude),
    PRESENT("supported", &Device_isFuncoutEnabled),
    STATE("enabled", isFuncoutEnabled),
    STATE("source_pulse_modulation", isFuncoutSourcePulm),
    PRESENT("lf_generator_supported", &Device_isFuncoutSourceLfg),
    STATE("source_LFG", isFuncoutSourceLfg),
    STATE("source_trigger", isFuncoutSourceTrigger),
    STATE("source_low", isFuncoutSourceLow),
    STATE("source_high", isFuncoutSourceHigh),
    STATE("source_dac", isFuncoutSourceDac),
    STATE("shape_sine", isLfgShapeSine),
    STATE("shape_triangle", isLfgShapeTriangle),
    STATE("shape_square", isLfgShapeSquare),
};

const Attribute kFcp[] = {{"supported", one}};

#undef STATE
#undef PRESENT
#undef FREQ
#undef POW
#undef TIME
#undef DOUBLE
#undef UINT

// The order here is the element order of the report, which the tests compare exactly. fcp_settings
// is not listed because it depends on an installed operation and is added by writeXMLFile().
const Element kElements[] = {
    {"general", kGeneral},
    {"channel_settings", kChannel},
    {"AVIO", kAvio},
    {"frequency_settings", kFrequency},
    {"power_settings", kPower},
    {"sweep_settings", kSweep},
    {"list_settings", kList},
    {"pulse_modulation_settings", kPulse},
    {"trigger_settings", kTrigger},
    {"chirp_settings", kChirp},
    {"frequency_modulation_settings", kFm},
    {"phase_modulation_settings", kPm},
    {"frequency_reference_settings", kReference},
    {"amplitude_modulation_settings", kAm},
    {"low_frequency_output_settings", kLfOutput},
};

void addElement(mxml_node_t* root, const Element& e, Device* device)
{
    // The new node becomes the last child of root, which owns it from then on; deleting the
    // document frees it.
    mxml_node_t* node = mxmlNewElement(root, e.name);
    for (const Attribute& a : e.attributes) {
        // A fresh zeroed buffer for each attribute. Some rules write nothing and still return
        // true, and with a shared buffer they would show the previous attribute's text.
        char value[kValueRoom] = {};
        // Mini-XML copies the name and value into the node, so the local buffer may go out of
        // scope afterwards.
        if (a.value(device, value))
            mxmlElementSetAttr(node, a.name, value);
    }
}

}  // namespace

// Returns 1 for a complete file and 0 for any failure to create, save or close it, the reverse of
// the zero-for-success results of the calls inside.
int writeXMLFile(void)
{
    // Without a parser the rules run with a null device, which is then what the installed
    // operations receive.
    Device* device = parser != nullptr ? parser->device : nullptr;
    // This node is the top of the tree, so the one mxmlDelete(xml) on each way out frees the root,
    // elements and attributes.
    mxml_node_t* xml = mxmlNewXML("1.0");
    mxml_node_t* root = mxmlNewElement(xml, "configuration");
    for (const Element& e : kElements)
        addElement(root, e, device);
    // Comes after the loop so that the element is last. Only the presence of the operation counts;
    // it is not called.
    if (installed<&Device_isFcpFreqCtrlEnabled>())
        addElement(root, {"fcp_settings", kFcp}, device);

    // A report that cannot be created counts as not written: nothing is sent.
    std::FILE* f = std::fopen(kx_path(KX_XML_CONFIG_FILE).c_str(), "w");
    // The tree already exists at this point and has to be freed before leaving.
    if (f == nullptr) {
        mxmlDelete(xml);
        return 0;
    }
    const int saved = mxmlSaveFile(xml, f, MXML_NO_CALLBACK);
    // Closed even if saving failed, to release the handle. Buffered data may reach the disk only
    // here, so a full disk can show up as a close error after a save that looked successful.
    const int closed = std::fclose(f);
    mxmlDelete(xml);
    return saved == 0 && closed == 0 ? 1 : 0;
}
