/*
 * Supplies the rows for the function output and the LF generator under [SOURce<n>]:LFOutput.
 * Source, frequency, amplitude and DAC use generic leaf bodies, while state and shape have
 * handlers because they treat missing operations and unknown words in their own way. Both handlers
 * fetch and check the parameter before they touch the device. They call the operations directly,
 * so they test with kx_isInstalled first.
 */
#include "tree/scpi_tree_source_lfo.h"

#include "device/device_fptrs.h"
#include "scpi/scpi_isparam.h"
#include "scpi/scpi_stringconv.h"
#include "tree/scpi_tree_leaf_helpers.h"

namespace {

// The answers of LFGenerator and TRIGger are the mixed-case long forms, not the short forms used
// by the enum tables of AM and FM. A client that compares the reply sees exactly this text.
constexpr scpi_enumMember kSource[] = {
    {"PULM", &Device_setFuncoutSourcePulm, &Device_isFuncoutSourcePulm, "PULM"},
    {"LFGenerator", &Device_setFuncoutSourceLfg, &Device_isFuncoutSourceLfg, "LFGenerator"},
    {"TRIGger", &Device_setFuncoutSourceTrigger, &Device_isFuncoutSourceTrigger, "TRIGger"},
    {"LOW", &Device_setFuncoutSourceLow, &Device_isFuncoutSourceLow, "LOW"},
    {"HIGH", &Device_setFuncoutSourceHigh, &Device_isFuncoutSourceHigh, "HIGH"},
    {"DAC", &Device_setFuncoutSourceDac, &Device_isFuncoutSourceDac, "DAC"},
};

// The command needs both the enable and the disable operation; their results
// are not used.
void state(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_END) {
        // This test precedes the parsing, so with one of the two missing even a malformed
        // parameter goes unreported and the status stays as the caller set it.
        if (!kx_isInstalled(Device_enableFuncout) || !kx_isInstalled(Device_disableFuncout))
            return;
        char* p = nullptr;
        *c.status = _scpi_getParameters(c.params, 1, &p);
        if (*c.status != 0)
            return;
        // Filled by scpi_str2bool; it is not used unless the conversion succeeds.
        bool on = false;
        *c.status = scpi_str2bool(p, &on);
        if (*c.status != 0)
            return;
        // The status is already 0 from the conversion and is not changed by the call.
        if (on)
            Device_enableFuncout(c.device);
        else
            Device_disableFuncout(c.device);
    } else if (c.state == SCPI_MATCH_QUERY) {
        // A missing read operation gives no answer and leaves the status untouched, as in the
        // command branch.
        if (!kx_isInstalled(Device_isFuncoutEnabled))
            return;
        *c.status = scpi_tree_noParameter(c);
        if (*c.status == 0)
            *c.status = scpi_tree_answerf(c, "%d", Device_isFuncoutEnabled(c.device) ? 1 : 0);
    }
}

// One waveform with its pair of operations. The pointers are held by address, so the handler sees
// what is installed at the time of the call.
struct Shape {
    const char* keyword;
    int (**set)(Device*);
    bool (**is)(Device*);
    // Short form sent back by the query.
    const char* answer;
};
// The query walks this table in order and the first shape that reports itself active is answered.
constexpr Shape kShapes[] = {
    {"SINE", &Device_setLfgShapeSine, &Device_isLfgShapeSine, "SINE"},
    {"TRIangle", &Device_setLfgShapeTriangle, &Device_isLfgShapeTriangle, "TRI"},
    {"SQUare", &Device_setLfgShapeSquare, &Device_isLfgShapeSquare, "SQU"},
};

// A word that names no shape is accepted and changes nothing (the panel is
// still refreshed).
void shape(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_END) {
        char* p = nullptr;
        *c.status = _scpi_getParameters(c.params, 1, &p);
        if (*c.status != 0)
            return;
        // A known word whose setter is not installed gives an undefined-header error, whereas an
        // unknown word runs through the loop and keeps the 0 of the parameter fetch.
        for (const Shape& s : kShapes) {
            if (scpi_isParam(s.keyword, p)) {
                *c.status = kx_isInstalled(*s.set) ? (*s.set)(c.device) : SCPI_ERR_UNDEFINED_HEADER;
                return;
            }
        }
    } else if (c.state == SCPI_MATCH_QUERY) {
        *c.status = scpi_tree_noParameter(c);
        if (*c.status != 0)
            return;
        for (const Shape& s : kShapes) {
            // The test is called only if it is installed, so a shape without one is passed over.
            // If no shape reports itself active, the query ends in an error and not in an empty
            // answer.
            if (kx_isInstalled(*s.is) && (*s.is)(c.device)) {
                *c.status = scpi_tree_answerf(c, "%s", s.answer);
                return;
            }
        }
        *c.status = SCPI_ERR_UNDEFINED_HEADER;
    }
}

// The DAC row has a setter but no read or limit operations and names no panel sender. Amplitude
// can be read and set but has no limits here. The source row uses the accepting form, like the
// shape handler, so an unknown name is not refused.
const scpi_row kLfo[] = {
    {"[SOURce<n>]:LFOutput:STATe", scpi_leaf_custom(state), {hcupdate_lfoState}},
    {"[SOURce<n>]:LFOutput:SOURce", scpi_leaf_enum(kSource, SCPI_ENUM_ACCEPTING | SCPI_ENUM_ANSWER_ON_COUNT),
     {hcupdate_lfoSource}},
    {"[SOURce<n>]:LFOutput:FREQuency",
     scpi_leaf_freq(&Device_getLfgFrequency, &Device_getLfgFrequencyMin, &Device_getLfgFrequencyMax,
                    &Device_setLfgFrequency),
     {hcupdate_lfoFrequency}},
    {"[SOURce<n>]:LFOutput:AMPLitude", scpi_leaf_double(&Device_getLfgAmplitude, nullptr, nullptr, &Device_setLfgAmplitude),
     {hcupdate_lfoAmplitude}},
    {"[SOURce<n>]:LFOutput:SHAPe", scpi_leaf_custom(shape), {hcupdate_lfoShape}},
    {"[SOURce<n>]:LFOutput:DAC", scpi_leaf_uint32(nullptr, nullptr, nullptr, &Device_setFuncoutDac)},
};

}  // namespace

std::span<const scpi_row> scpi_tree_sourceLfoRows() { return kLfo; }
