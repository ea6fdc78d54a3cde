/*
 * Supplies the amplitude-modulation rows that the first part of the tree joins under [SOURce<n>].
 * A row ties a header path to a leaf body, and some rows also name an hcupdate sender for the
 * panel. The leaf bodies hold the addresses of the Device_ function pointers, not their values, so
 * the table can stand before the operations are installed. The high-pass has a handler of its own
 * because its two words map to a number passed to one setter, not to one operation per word.
 */
#include "tree/scpi_tree_source_am.h"

#include "device/device_fptrs.h"
#include "scpi/scpi_isparam.h"
#include "scpi/scpi_units.h"
#include "tree/scpi_tree_leaf_helpers.h"

namespace {

constexpr scpi_enumMember kSource[] = {
    {"INTernal", &Device_setAmSourceInternal, &Device_isAmSourceInternal, "INT"},
    {"EXTernal", &Device_setAmSourceExternal, &Device_isAmSourceExternal, "EXT"},
};
constexpr scpi_enumMember kShape[] = {
    {"SINE", &Device_setAmInternalShapeSine, &Device_isAmInternalShapeSine, "SINE"},
    {"TRIangle", &Device_setAmInternalShapeTriangle, &Device_isAmInternalShapeTriangle, "TRI"},
    {"SQUare", &Device_setAmInternalShapeSquare, &Device_isAmInternalShapeSquare, "SQU"},
};

// HIGH is the high-pass off, LOW on; any other word is accepted and changes
// nothing. Both operations are called directly.
void highpass(scpi_leafCall& c)
{
    // SCPI_MATCH_END is the command form and SCPI_MATCH_QUERY the query form; in other states
    // neither the status nor the device is touched.
    if (c.state == SCPI_MATCH_END) {
        char* p = nullptr;
        *c.status = _scpi_getParameters(c.params, 1, &p);
        // p is set only by a successful fetch, so the status has to be tested before p is
        // compared.
        if (*c.status != 0)
            return;
        // The setter's result is dropped, so the status stays 0 from the parameter fetch even if
        // the operation returns an error.
        if (scpi_isParam("HIGH", p))
            scpi_callDirect(Device_setAmHighpass, c.device, 0);
        else if (scpi_isParam("LOW", p))
            scpi_callDirect(Device_setAmHighpass, c.device, 1);
    } else if (c.state == SCPI_MATCH_QUERY) {
        *c.status = scpi_tree_noParameter(c);
        // Reverse of the mapping above: 0 reads back as HIGH, and a value other than 0 as LOW.
        if (*c.status == 0)
            *c.status = scpi_tree_answerf(c, "%s", scpi_callDirect(Device_getAmHighpass, c.device) == 0 ? "HIGH" : "LOW");
    }
}

// A node in brackets may be left out, so AM 30 and AM:DEPT 30 reach the same row. Sensitivity is
// given no limit operations.
const scpi_row kAm[] = {
    {"[SOURce<n>]:AM:[DEPTh]",
     scpi_leaf_dblunit(&unitRatio, &Device_getAmDepth, &Device_getAmDepthMin, &Device_getAmDepthMax,
                       &Device_setAmDepth),
     {hcupdate_amDepth}},
    {"[SOURce<n>]:AM:STATe", scpi_leaf_bool(&Device_isAmEnabled, &Device_enableAm, &Device_disableAm),
     {hcupdate_amState}},
    {"[SOURce<n>]:AM:SOURce", scpi_leaf_enum(kSource, SCPI_ENUM_REJECTING | SCPI_ENUM_COUNT_113),
     {hcupdate_amSource}},
    {"[SOURce<n>]:AM:SENSitivity", scpi_leaf_double(&Device_getAmSensitivity, nullptr, nullptr, &Device_setAmSensitivity),
     {hcupdate_amSensitivity}},
    // The rate is the LF generator's frequency, so it keeps to the generator's limits.
    {"[SOURce<n>]:AM:INTernal:FREQuency",
     scpi_leaf_freq(&Device_getAmInternalFrequency, &Device_getLfgFrequencyMin, &Device_getLfgFrequencyMax,
                    &Device_setAmInternalFrequency),
     {hcupdate_amInternalFrequency}},
    {"[SOURce<n>]:AM:INTernal:SHAPe", scpi_leaf_enum(kShape, SCPI_ENUM_REJECTING | SCPI_ENUM_COUNT_113)},
    {"[SOURce<n>]:AM:HPASs", scpi_leaf_custom(highpass)},
};

}  // namespace

std::span<const scpi_row> scpi_tree_sourceAmRows() { return kAm; }
