/*
 * Binds the phase-modulation headers to device operations through one constant table. A row joins
 * a header pattern, a leaf body built from operation addresses and, where given, the panel updates
 * that go with it. The enum rows take their words from the two member lists. There is no handler
 * of its own here, so behaviour changes by editing a row.
 */
#include "tree/scpi_tree_source_pm.h"

#include "device/device_fptrs.h"
#include "scpi/scpi_units.h"
#include "tree/scpi_tree_leaf_helpers.h"

namespace {

// The last string is the upper-case part of the first, as INT in INTernal; keep the two in step.
constexpr scpi_enumMember kSource[] = {
    {"INTernal", &Device_setPmSourceInternal, &Device_isPmSourceInternal, "INT"},
    {"EXTernal", &Device_setPmSourceExternal, &Device_isPmSourceExternal, "EXT"},
};
constexpr scpi_enumMember kShape[] = {
    {"SINE", &Device_setPmInternalShapeSine, &Device_isPmInternalShapeSine, "SINE"},
    {"TRIangle", &Device_setPmInternalShapeTriangle, &Device_isPmInternalShapeTriangle, "TRI"},
    {"SQUare", &Device_setPmInternalShapeSquare, &Device_isPmInternalShapeSquare, "SQU"},
    {"RU", &Device_setPmInternalShapeRampup, &Device_isPmInternalShapeRampup, "RU"},
    {"RD", &Device_setPmInternalShapeRampdown, &Device_isPmInternalShapeRampdown, "RD"},
};

// SHAPe is the one row that names no panel update.
const scpi_row kPm[] = {
    {"[SOURce<n>]:PM:STATe", scpi_leaf_bool(&Device_isPmEnabled, &Device_enablePm, &Device_disablePm),
     {hcupdate_pmState}},
    {"[SOURce<n>]:PM:SOURce", scpi_leaf_enum(kSource, SCPI_ENUM_REJECTING | SCPI_ENUM_COUNT_113),
     {hcupdate_pmSource}},
    {"[SOURce<n>]:PM:DEViation",
     scpi_leaf_dblunit(&unitFrequency, &Device_getPmDeviation, &Device_getPmDeviationMin,
                       &Device_getPmDeviationMax, &Device_setPmDeviation),
     {hcupdate_pmDeviation}},
    {"[SOURce<n>]:PM:SENSitivity",
     scpi_leaf_double(&Device_getPmSensitivity, &Device_getPmSensitivityMin, &Device_getPmSensitivityMax,
                      &Device_setPmSensitivity),
     {hcupdate_pmSensitivity}},
    {"[SOURce<n>]:PM:INTernal:FREQuency",
     scpi_leaf_dblunit(&unitFrequency, &Device_getPmInternalFrequency, &Device_getPmInternalFrequencyMin,
                       &Device_getPmInternalFrequencyMax, &Device_setPmInternalFrequency),
     {hcupdate_pmInternalFrequency}},
    {"[SOURce<n>]:PM:INTernal:SHAPe", scpi_leaf_enum(kShape, SCPI_ENUM_REJECTING)},
};

}  // namespace

// The span points at a table with static storage, so callers may keep it.
std::span<const scpi_row> scpi_tree_sourcePmRows() { return kPm; }
