/*
 * Answers the reference-oscillator commands from one table of rows. A row joins a header to a leaf
 * body, and some rows add a change notice such as hcupdate_roscSour. The generic leaves are given
 * the addresses of the Device_ function pointers, so the table holds no operation itself, while
 * the custom handlers read the same pointers by name when they run. A custom handler gets one
 * scpi_leafCall, looks at its state to tell a command from a query, and leaves the outcome in
 * c.status.
 */
#include "tree/scpi_tree_source_rosc.h"

#include <cstdio>
#include <string>

#include "device/device_fptrs.h"
#include "scpi/scpi_isparam.h"
#include "scpi/scpi_node.h"
#include "scpi/scpi_stringconv.h"
#include "tree/scpi_tree_leaf_helpers.h"

namespace {

// A known header that no operation of these models serves: -113, and listed as
// unsupported.
constexpr scpi_leafBody kUnsupported = scpi_leaf_double(nullptr, nullptr, nullptr, nullptr);

// EXTSysclock and CIN share one setter and one test. The answer CIN stands in the first of the two
// entries and the second has none, so the state they share has a single answer text.
constexpr scpi_enumMember kSource[] = {
    {"INTernal", &Device_setReferenceSourceInternal, &Device_isReferenceSourceInternal, "INT"},
    {"EXTernal", &Device_setReferenceSourceExternal, &Device_isReferenceSourceExternal, "EXT"},
    {"DIRect", &Device_setDirectIF, &Device_isDirectIF, "DIR"},
    {"CDIRect", &Device_setDirectCNT, &Device_isDirectCNT, "CDIR"},
    {"EXTAmpatt", &Device_setReferenceSourceExternalAmpAtt, &Device_isReferenceSourceExternalAmpAtt, "EXTA"},
    {"SLAVe", &Device_setReferenceSourceSlave, &Device_isReferenceSourceSlave, "SLAV"},
    {"FREErun", &Device_setReferenceSourceFreeRun, &Device_isReferenceSourceFreeRun, "FREE"},
    {"EXTVariable", &Device_setReferenceSourceExternalVariable, &Device_isReferenceSourceExternalVariable, "EXTV"},
    {"EXTSysclock", &Device_setReferenceSourceExternalSysClock, &Device_isReferenceSourceExternalSysClock, "CIN"},
    {"CIN", &Device_setReferenceSourceExternalSysClock, &Device_isReferenceSourceExternalSysClock, nullptr},
};

// The sources this model can select, behind a leading "0".
void sourceAvailable(scpi_leafCall& c)
{
    // In any other state c.status keeps what the caller put there.
    if (c.state != SCPI_MATCH_QUERY)
        return;
    // set is the address of a function pointer, so the table can be constexpr although the pointer
    // is read only in the loop below. The text brings its own comma, so the loop needs no
    // separator logic.
    struct Entry {
        int (**set)(Device*);
        const char* text;
    };
    static constexpr Entry kEntries[] = {
        {&Device_setReferenceSourceInternal, ",INT"},
        {&Device_setReferenceSourceExternal, ",EXT"},
        {&Device_setReferenceSourceExternalAmpAtt, ",EXTA"},
        {&Device_setReferenceSourceSlave, ",SLAV"},
        {&Device_setReferenceSourceFreeRun, ",FREE"},
        {&Device_setReferenceSourceExternalVariable, ",EXTV"},
        {&Device_setReferenceSourceExternalSysClock, ",EXTS"},
    };
    // With only the internal and the slave setter installed the answer is 0,INT,SLAV; with none
    // installed it is 0 alone.
    std::string text = "0";
    for (const Entry& e : kEntries) {
        if (kx_isInstalled(*e.set))
            text += e.text;
    }
    *c.status = scpi_tree_answerf(c, "%s", text.c_str());
}

void locked(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY || !kx_isInstalled(Device_isReferencePhaselocked))
        return;
    *c.status = scpi_tree_answerf(c, "%d", Device_isReferencePhaselocked(c.device) ? 1 : 0);
}

// LOWer and HIGHer ask for the external reference's range; the rest is the
// frequency handler's.
void externalFrequency(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_QUERY) {
        // The keyword probe works on a copy because scpi_node_freq below still needs c.params as
        // it came. Null parameters become an empty text, and text beyond 255 characters is cut in
        // the copy only.
        char copy[256];
        std::snprintf(copy, sizeof copy, "%s", c.params != nullptr ? c.params : "");
        char* p = nullptr;
        if (_scpi_getParameters(copy, 1, &p) == 0) {
            const kx_freq* (*get)(Device*) = nullptr;
            if (scpi_isParam("LOWer", p))
                get = Device_getReferenceFrequencyLower;
            else if (scpi_isParam("HIGHer", p))
                get = Device_getReferenceFrequencyHigher;
            // A keyword whose operation is not installed is not refused here; it goes on to
            // scpi_node_freq like other parameters.
            if (kx_isInstalled(get)) {
                *c.status = scpi_kx_freq2str(get(c.device), c.answer, c.room, c.answerLength);
                return;
            }
        }
    }
    scpi_node_freq(c.status, c.state, c.params, c.answer, c.room, c.answerLength, c.device,
                   Device_getReferenceFrequency, Device_getReferenceFrequencyMin, Device_getReferenceFrequencyMax,
                   Device_setReferenceFrequency);
}

// Direct: without an oven-controlled oscillator it succeeds without effect.
void internalState(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    char* p = nullptr;
    *c.status = _scpi_getParameters(c.params, 1, &p);
    bool on = false;
    // Converted only once the parameter was found, so p is not read unset.
    if (*c.status == 0)
        *c.status = scpi_str2bool(p, &on);
    if (*c.status != 0)
        return;
    // Reached only with status 0, which stays the result of the command.
    scpi_callDirect(on ? Device_enableOCXO : Device_disableOCXO, c.device);
}

// TUNE and TUNing are bound to the same four operations, so a change to one row belongs in the
// other too. JUMP has a setter only and sends the same notice as the external frequency.
const scpi_row kRosc[] = {
    {"[SOURce<n>]:ROSCillator:SOURce", scpi_leaf_enum(kSource, SCPI_ENUM_REJECTING | SCPI_ENUM_COUNT_113),
     {hcupdate_roscSour}},
    {"[SOURce<n>]:ROSCillator:SOURce:AVAIlable", scpi_leaf_custom(sourceAvailable)},
    {"[SOURce<n>]:ROSCillator:LOCKed", scpi_leaf_custom(locked)},
    {"[SOURce<n>]:ROSCillator:EXTernal:FREQuency", scpi_leaf_customHandler(externalFrequency), {hcupdate_roscExtFreq}},
    {"[SOURce<n>]:ROSCillator:EXTernal:FREQuency:JUMP",
     scpi_leaf_freq(nullptr, nullptr, nullptr, &Device_setReferenceFrequencyJump), {hcupdate_roscExtFreq}},
    {"[SOURce<n>]:ROSCillator:INTernal:TUNE",
     scpi_leaf_double(&Device_getInternalReferenceTuning, &Device_getInternalReferenceTuningMin,
                      &Device_getInternalReferenceTuningMax, &Device_setInternalReferenceTuning)},
    {"[SOURce<n>]:ROSCillator:INTernal:TUNing",
     scpi_leaf_double(&Device_getInternalReferenceTuning, &Device_getInternalReferenceTuningMin,
                      &Device_getInternalReferenceTuningMax, &Device_setInternalReferenceTuning)},
    {"[SOURce<n>]:ROSCillator:INTernal:STATe", scpi_leaf_custom(internalState)},
    {"[SOURce<n>]:ROSCillator:OUTPut:[STATe]",
     scpi_leaf_bool(&Device_isReferenceOutputEnabled, &Device_enableReferenceOutput, &Device_disableReferenceOutput),
     {hcupdate_roscOutp}},
    {"[SOURce<n>]:ROSCillator:OUTPut:FREQuency",
     scpi_leaf_freq(&Device_getReferenceOutputFrequency, &Device_getReferenceOutputFrequencyMin,
                    &Device_getReferenceOutputFrequencyMax, &Device_setReferenceOutputFrequency),
     {hcupdate_roscOutpFreq}},
    // Known headers without an operation on these models.
    {"[SOURce<n>]:ROSCillator:COUT:[STATe]", kUnsupported},
    {"[SOURce<n>]:ROSCillator:EXTernal:VARiable:FREQuency", kUnsupported},
    {"[SOURce<n>]:ROSCillator:INTernal:MODE", kUnsupported},
    {"[SOURce<n>]:ROSCillator:INTernal:MODE:READY", kUnsupported},
    {"[SOURce<n>]:ROSCillator:LOCKed:TEST", kUnsupported},
    {"[SOURce<n>]:ROSCillator:SYSReference:OUTPut:[STATe]", kUnsupported},
};

}  // namespace

// The span views a static array, so it stays valid for the whole run.
std::span<const scpi_row> scpi_tree_sourceRoscRows() { return kRosc; }
