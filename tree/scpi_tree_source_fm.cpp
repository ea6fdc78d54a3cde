/*
 * Supplies the frequency-modulation rows of the [SOURce<n>] branch. It holds no handler of its
 * own: the generic leaf bodies do the parsing, limit look-up and answering from the operation
 * addresses given in the rows. The enum tables pair a setter with a test, so one table serves both
 * the command and the query. Rows that end in an hcupdate sender name the panel value that belongs
 * to the setting.
 */
#include "tree/scpi_tree_source_fm.h"

#include "device/device_fptrs.h"
#include "scpi/scpi_units.h"
#include "tree/scpi_tree_leaf_helpers.h"

namespace {

// A known header that no operation of these models serves: -113, and listed as
// unsupported.
constexpr scpi_leafBody kUnsupported = scpi_leaf_double(nullptr, nullptr, nullptr, nullptr);

// The fields are the accepted keyword, the setter, the test used by the query, and the text
// answered. The capitals mark the short form, so INT and INTERNAL both select the first member.
constexpr scpi_enumMember kSource[] = {
    {"INTernal", &Device_setFmSourceInternal, &Device_isFmSourceInternal, "INT"},
    {"EXTernal", &Device_setFmSourceExternal, &Device_isFmSourceExternal, "EXT"},
};
// FM takes two ramp shapes besides the three of AM. RU and RD are written in capitals throughout,
// so they have no separate long form.
constexpr scpi_enumMember kShape[] = {
    {"SINE", &Device_setFmInternalShapeSine, &Device_isFmInternalShapeSine, "SINE"},
    {"TRIangle", &Device_setFmInternalShapeTriangle, &Device_isFmInternalShapeTriangle, "TRI"},
    {"SQUare", &Device_setFmInternalShapeSquare, &Device_isFmInternalShapeSquare, "SQU"},
    {"RU", &Device_setFmInternalShapeRampup, &Device_isFmInternalShapeRampup, "RU"},
    {"RD", &Device_setFmInternalShapeRampdown, &Device_isFmInternalShapeRampdown, "RD"},
};
// Two independent setters stand behind one header; the query finds the coupling in use through the
// tests, so both must be kept in step with the setters.
constexpr scpi_enumMember kCoupling[] = {
    {"AC", &Device_setFmCouplingAc, &Device_isFmCouplingAc, "AC"},
    {"DC", &Device_setFmCouplingDc, &Device_isFmCouplingDc, "DC"},
};

// Unlike AM, the internal rate has limit operations of its own here and does not borrow those of
// the LF generator. The SHAPe row does not carry SCPI_ENUM_COUNT_113, which the source and
// coupling rows do, so keep that difference when rows are copied. Deviation and internal rate both
// take their unit from unitFrequency.
const scpi_row kFm[] = {
    {"[SOURce<n>]:FM:STATe", scpi_leaf_bool(&Device_isFmEnabled, &Device_enableFm, &Device_disableFm),
     {hcupdate_fmState}},
    {"[SOURce<n>]:FM:SOURce", scpi_leaf_enum(kSource, SCPI_ENUM_REJECTING | SCPI_ENUM_COUNT_113),
     {hcupdate_fmSource}},
    {"[SOURce<n>]:FM:DEViation",
     scpi_leaf_dblunit(&unitFrequency, &Device_getFmDeviation, &Device_getFmDeviationMin,
                       &Device_getFmDeviationMax, &Device_setFmDeviation),
     {hcupdate_fmDeviation}},
    {"[SOURce<n>]:FM:SENSitivity",
     scpi_leaf_double(&Device_getFmSensitivity, &Device_getFmSensitivityMin, &Device_getFmSensitivityMax,
                      &Device_setFmSensitivity),
     {hcupdate_fmSensitivity}},
    {"[SOURce<n>]:FM:INTernal:FREQuency",
     scpi_leaf_dblunit(&unitFrequency, &Device_getFmInternalFrequency, &Device_getFmInternalFrequencyMin,
                       &Device_getFmInternalFrequencyMax, &Device_setFmInternalFrequency),
     {hcupdate_fmInternalFrequency}},
    {"[SOURce<n>]:FM:INTernal:SHAPe", scpi_leaf_enum(kShape, SCPI_ENUM_REJECTING)},
    {"[SOURce<n>]:FM:COUPling", scpi_leaf_enum(kCoupling, SCPI_ENUM_REJECTING | SCPI_ENUM_COUNT_113),
     {hcupdate_fmCoupling}},
    // Not executable in this firmware.
    {"[SOURce<n>]:FM:AMPLitude", kUnsupported},
    {"[SOURce<n>]:FM:CENTer", kUnsupported},
};

}  // namespace

// The span points into the static table, so it stays valid for the whole run of the program.
std::span<const scpi_row> scpi_tree_sourceFmRows() { return kFm; }
