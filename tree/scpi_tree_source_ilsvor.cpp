/*
 * Supplies the rows for the ILS and VOR modulators of the [SOURce<n>] branch. The localizer and
 * the glide slope have the same set of headers, so one macro writes both groups, while the VOR
 * rows are written out. States, depths and ident settings use generic leaf bodies; the TEST
 * headers go through one function template that is instantiated with the member table of its
 * group. That handler sends the panel line itself, whereas the other settings name their panel
 * senders in the row.
 */
#include "tree/scpi_tree_source_ilsvor.h"

#include "device/device_fptrs.h"
#include "scpi/scpi_isparam.h"
#include "scpi/scpi_node.h"
#include "tree/scpi_tree_leaf_helpers.h"

namespace {

// A test member and the line the panel gets after it was set.
struct TestMember {
    // Capitals mark the short form: RIGH and RIGHT both match RIGHt.
    const char* keyword;
    // Address of the operation's function pointer, not the function. The address is a constant, so
    // the tables can be constexpr, and the operation is read from it when the command runs.
    int (**set)(Device*);
    // Complete text handed to hcupdate, with the member already in its short form.
    const char* panelLine;
};

// The template below takes this array by reference as a template argument, which works because it
// has static storage. A further test needs just one more line here.
constexpr TestMember kLocTests[] = {
    {"MANual", &Device_setIlsLocModulationTestManual, "ILS:LOC:TEST MAN"},
    {"DDM0", &Device_setIlsLocModulationTestDdm0, "ILS:LOC:TEST DDM0"},
    {"LEFT", &Device_setIlsLocModulationTestLeft, "ILS:LOC:TEST LEFT"},
    {"RIGHt", &Device_setIlsLocModulationTestRight, "ILS:LOC:TEST RIGH"},
    {"FLAG", &Device_setIlsLocModulationTestFlag, "ILS:LOC:TEST FLAG"},
};
// Same layout as the localizer tests, but the two one-sided settings are UP and DOWN instead of
// LEFT and RIGHt.
constexpr TestMember kGsTests[] = {
    {"MANual", &Device_setIlsGsModulationTestManual, "ILS:GS:TEST MAN"},
    {"DDM0", &Device_setIlsGsModulationTestDdm0, "ILS:GS:TEST DDM0"},
    {"UP", &Device_setIlsGsModulationTestUp, "ILS:GS:TEST UP"},
    {"DOWN", &Device_setIlsGsModulationTestDown, "ILS:GS:TEST DOWN"},
    {"FLAG", &Device_setIlsGsModulationTestFlag, "ILS:GS:TEST FLAG"},
};
// The panel lines start with VOR:TEST, without the ILS level. Two of the members are named by a
// digit, so their keywords are compared as text like the others.
constexpr TestMember kVorTests[] = {
    {"MANual", &Device_setVorModulationTestManual, "VOR:TEST MAN"},
    {"NORTh", &Device_setVorModulationTestNorth, "VOR:TEST NORT"},
    {"SOUTh", &Device_setVorModulationTestSouth, "VOR:TEST SOUT"},
    {"EAST", &Device_setVorModulationTestEast, "VOR:TEST EAST"},
    {"WEST", &Device_setVorModulationTestWest, "VOR:TEST WEST"},
    {"1", &Device_setVorModulationTest1, "VOR:TEST 1"},
    {"2", &Device_setVorModulationTest2, "VOR:TEST 2"},
};

// A rejecting enum without query; a wrong parameter count answers -113.
template <const auto& Members>
void test(scpi_leafCall& c)
{
    // Without a test operation to read back there is nothing to answer, so a query or another
    // state returns with the status untouched.
    if (c.state != SCPI_MATCH_END)
        return;
    char* p = nullptr;
    // The error code of the fetch is not passed on; a missing or surplus parameter ends like an
    // unknown header. p is usable from here on.
    if (_scpi_getParameters(c.params, 1, &p) != 0) {
        *c.status = SCPI_ERR_UNDEFINED_HEADER;
        return;
    }
    // The first keyword that matches decides the outcome, also when its setter fails; the loop is
    // not continued after it. Falling out of the loop means that no member has that name.
    for (const TestMember& m : Members) {
        if (!scpi_isParam(m.keyword, p))
            continue;
        *c.status = scpi_setEnumElement(*m.set);
        // The panel is told only after a successful set, and not when the command came in on
        // link_hc, which would get its own change echoed back. A call without a link does refresh
        // the panel.
        if (*c.status == 0 && !(c.link != nullptr && c.link == link_hc))
            hcupdate(m.panelLine);
        return;
    }
    *c.status = SCPI_ERR_UNDEFINED_HEADER;
}

// The three ident tables have the same words and answers but separate operations, so a change of
// wording has to be made in each.
constexpr scpi_enumMember kLocIdentMode[] = {
    {"PERiodic", &Device_setIlsLocIdentModePeriodic, &Device_isIlsLocIdentModePeriodic, "PER"},
    {"CONTinuous", &Device_setIlsLocIdentModeContinuous, &Device_isIlsLocIdentModeContinuous, "CONT"},
};
constexpr scpi_enumMember kGsIdentMode[] = {
    {"PERiodic", &Device_setIlsGsIdentModePeriodic, &Device_isIlsGsIdentModePeriodic, "PER"},
    {"CONTinuous", &Device_setIlsGsIdentModeContinuous, &Device_isIlsGsIdentModeContinuous, "CONT"},
};
// VOR counterpart of the two tables above, used by a row outside the macro.
constexpr scpi_enumMember kVorIdentMode[] = {
    {"PERiodic", &Device_setVorIdentModePeriodic, &Device_isVorIdentModePeriodic, "PER"},
    {"CONTinuous", &Device_setVorIdentModeContinuous, &Device_isVorIdentModeContinuous, "CONT"},
};
// Shared by the three IDEN:MODE rows, so that localizer, glide slope and VOR treat a wrong name or
// count alike.
constexpr uint8_t IDENT_MODE = SCPI_ENUM_REJECTING | SCPI_ENUM_ANSWER_ON_COUNT;

// The rows of one ILS group; X is the operations' stem, P the panel senders'.
#define ILS_ROWS(KW, X, P, MODES, TESTS)                                                                       \
    {"[SOURce<n>]:ILS:" KW ":[STATe]",                                                                         \
     scpi_leaf_bool(&Device_is##X##ModulationEnabled, &Device_enable##X##Modulation,                           \
                    &Device_disable##X##Modulation),                                                           \
     {hcupdate_##P##State}},                                                                                   \
    {"[SOURce<n>]:ILS:" KW ":DDM",                                                                             \
     scpi_leaf_double(&Device_get##X##Ddm, &Device_get##X##DdmMin, &Device_get##X##DdmMax, &Device_set##X##Ddm), \
     {hcupdate_##P##Ddm}},                                                                                     \
    {"[SOURce<n>]:ILS:" KW ":SDM",                                                                             \
     scpi_leaf_double(&Device_get##X##Sdm, &Device_get##X##SdmMin, &Device_get##X##SdmMax, &Device_set##X##Sdm), \
     {hcupdate_##P##Sdm}},                                                                                     \
    {"[SOURce<n>]:ILS:" KW ":AM0:[DEPTh]",                                                                     \
     scpi_leaf_double(&Device_get##X##Am0, &Device_get##X##Am0Min, &Device_get##X##Am0Max, &Device_set##X##Am0), \
     {hcupdate_##P##Am0, hcupdate_##P##Ddm, hcupdate_##P##Sdm}},                                               \
    {"[SOURce<n>]:ILS:" KW ":AM1:[DEPTh]",                                                                     \
     scpi_leaf_double(&Device_get##X##Am1, &Device_get##X##Am1Min, &Device_get##X##Am1Max, &Device_set##X##Am1), \
     {hcupdate_##P##Am1, hcupdate_##P##Ddm, hcupdate_##P##Sdm}},                                               \
    {"[SOURce<n>]:ILS:" KW ":AM0:STATe",                                                                       \
     scpi_leaf_bool(&Device_is##X##Am0Enabled, &Device_enable##X##Am0, &Device_disable##X##Am0),               \
     {hcupdate_##P##Am0State}},                                                                                \
    {"[SOURce<n>]:ILS:" KW ":AM1:STATe",                                                                       \
     scpi_leaf_bool(&Device_is##X##Am1Enabled, &Device_enable##X##Am1, &Device_disable##X##Am1),               \
     {hcupdate_##P##Am1State}},                                                                                \
    {"[SOURce<n>]:ILS:" KW ":IDEN", scpi_leaf_string(&Device_get##X##Ident, &Device_set##X##Ident),            \
     {hcupdate_##P##Ident}},                                                                                   \
    {"[SOURce<n>]:ILS:" KW ":IDEN:[STATe]",                                                                    \
     scpi_leaf_bool(&Device_is##X##IdentEnabled, &Device_enable##X##Ident, &Device_disable##X##Ident),         \
     {hcupdate_##P##IdentState}},                                                                              \
    {"[SOURce<n>]:ILS:" KW ":IDEN:DEPTh",                                                                      \
     scpi_leaf_double(&Device_get##X##IdentDepth, &Device_get##X##IdentDepthMin, &Device_get##X##IdentDepthMax, \
                      &Device_set##X##IdentDepth),                                                             \
     {hcupdate_##P##IdentDepth}},                                                                              \
    {"[SOURce<n>]:ILS:" KW ":IDEN:MODE", scpi_leaf_enum(MODES, IDENT_MODE), {hcupdate_##P##IdentMode}},        \
    {"[SOURce<n>]:ILS:" KW ":IDEN:TEST:STATe",                                                                 \
     scpi_leaf_bool(&Device_is##X##IdentTestEnabled, &Device_enable##X##IdentTest,                             \
                    &Device_disable##X##IdentTest)},                                                           \
    {"[SOURce<n>]:ILS:" KW ":TEST", scpi_leaf_custom(test<TESTS>)}

// For the glide slope the macro gets GS, IlsGs and ilsGs, so its DDM row becomes
// [SOURce<n>]:ILS:GS:DDM with Device_getIlsGsDdm and hcupdate_ilsGsDdm. A row added to the macro
// therefore needs operations and senders for both groups. The AM0 and AM1 rows also refresh DDM
// and SDM, the difference and the sum of the two depths: 18 % and 22 % give 4 % and 40 %, and
// raising the first to 20 % gives 2 % and 42 %. The VOR has no such pair, so its depth rows
// refresh just themselves.
const scpi_row kIlsVor[] = {
    ILS_ROWS("LOCalizer", IlsLoc, ilsLoc, kLocIdentMode, kLocTests),
    ILS_ROWS("GS", IlsGs, ilsGs, kGsIdentMode, kGsTests),
    // Not executable in this firmware.
    {"[SOURce<n>]:ILS:CLOCk", scpi_leafBody{}},
    {"[SOURce<n>]:ILS:GS:FREQ", scpi_leafBody{}},
    {"[SOURce<n>]:ILS:LOCalizer:FREQ", scpi_leafBody{}},

    {"[SOURce<n>]:VOR:[STATe]",
     scpi_leaf_bool(&Device_isVorModulationEnabled, &Device_enableVorModulation, &Device_disableVorModulation),
     {hcupdate_vorState}},
    {"[SOURce<n>]:VOR:BEARing",
     scpi_leaf_angle(&Device_getVorBearing, &Device_getVorBearingMin, &Device_getVorBearingMax, &Device_setVorBearing),
     {hcupdate_vorBear}},
    {"[SOURce<n>]:VOR:AM0:[DEPTh]",
     scpi_leaf_double(&Device_getVorAm0, &Device_getVorAm0Min, &Device_getVorAm0Max, &Device_setVorAm0),
     {hcupdate_vorAm0}},
    {"[SOURce<n>]:VOR:AM1:[DEPTh]",
     scpi_leaf_double(&Device_getVorAm1, &Device_getVorAm1Min, &Device_getVorAm1Max, &Device_setVorAm1),
     {hcupdate_vorAm1}},
    {"[SOURce<n>]:VOR:FM:INDex",
     scpi_leaf_double(&Device_getVorFmIndex, &Device_getVorFmIndexMin, &Device_getVorFmIndexMax,
                      &Device_setVorFmIndex),
     {hcupdate_vorFmInd}},
    {"[SOURce<n>]:VOR:IDEN", scpi_leaf_string(&Device_getVorIdent, &Device_setVorIdent), {hcupdate_vorIdent}},
    {"[SOURce<n>]:VOR:IDEN:[STATe]",
     scpi_leaf_bool(&Device_isVorIdentEnabled, &Device_enableVorIdent, &Device_disableVorIdent),
     {hcupdate_vorIdentState}},
    {"[SOURce<n>]:VOR:IDEN:DEPTh",
     scpi_leaf_double(&Device_getVorIdentDepth, &Device_getVorIdentDepthMin, &Device_getVorIdentDepthMax,
                      &Device_setVorIdentDepth),
     {hcupdate_vorIdentDepth}},
    {"[SOURce<n>]:VOR:IDEN:MODE", scpi_leaf_enum(kVorIdentMode, IDENT_MODE), {hcupdate_vorIdentMode}},
    {"[SOURce<n>]:VOR:IDEN:TEST:STATe",
     scpi_leaf_bool(&Device_isVorIdentTestEnabled, &Device_enableVorIdentTest, &Device_disableVorIdentTest)},
    {"[SOURce<n>]:VOR:TEST", scpi_leaf_custom(test<kVorTests>)},
    {"[SOURce<n>]:VOR:CLOCk", scpi_leafBody{}},
};

#undef ILS_ROWS

}  // namespace

// The macro is undefined by now, but its rows are ordinary entries of the static table this span
// points to.
std::span<const scpi_row> scpi_tree_sourceIlsVorRows() { return kIlsVor; }
