/*
 * Serves the step-sweep, list, chirp and flatness-correction commands from a single table of rows.
 * Plain values go to generic leaves, which get the addresses of the getter, the limits and the
 * setter. Several custom handlers first catch a special word or value, such as INFinite, UP or a
 * boolean, and hand the rest to a shared node function. The enumerations are small arrays read by
 * the enum leaves and, for invalid-point blanking, by a handler here. The handlers keep no state
 * of their own: parameters, answer buffer and status travel in scpi_leafCall.
 */
#include "tree/scpi_tree_source_sweep.h"

#include "device/device_fptrs.h"
#include "scpi/scpi_isparam.h"
#include "scpi/scpi_node.h"
#include "scpi/scpi_parameterListParser.h"
#include "scpi/scpi_stringconv.h"
#include "tree/scpi_tree_leaf_helpers.h"

namespace {

using CountGet = uint32_t (*)(Device*);
using CountSet = int (*)(Device*, uint32_t);

// A count where INFinite is 0, and a count of 0 answers INF; everything else,
// MINimum and MAXimum among it, is the handler's.
template <CountGet* Get, CountGet* Min, CountGet* Max, CountSet* Set>
void countWithInfinite(scpi_leafCall& c)
{
    // INFinite goes to the setter as 0 without passing the numeric handler, so it works even where
    // the minimum count is above 0.
    if (c.state == SCPI_MATCH_END && kx_isInstalled(*Set) && scpi_isParam("INFinite", c.params)) {
        (*Set)(c.device, 0);
        *c.status = 0;
        return;
    }
    // The order matters: the getter is called only if it is installed and the query has no
    // parameter. A stored count of 0 answers INF, a count of 5 falls through and is answered as a
    // number. MINimum fails the parameter test, whose result is not stored, and so reaches the
    // numeric handler with c.status unchanged.
    if (c.state == SCPI_MATCH_QUERY && kx_isInstalled(*Get) && scpi_tree_noParameter(c) == 0 &&
        (*Get)(c.device) == 0) {
        *c.status = scpi_tree_answerf(c, "INF");
        return;
    }
    // The template arguments are addresses of function pointers, which are constants; the pointers
    // themselves are read here, at each call.
    scpi_node_uint32(c.status, c.state, c.params, c.answer, c.room, c.answerLength, c.device, *Get, *Min, *Max,
                     *Set);
}

// Exactly one number, converted as an unsigned integer, straight to the setter.
void sweepPoints(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_END) {
        // Without the operation c.status keeps the value the caller gave it.
        if (!kx_isInstalled(Device_setSweepPoints))
            return;
        char* p = nullptr;
        *c.status = _scpi_getParameters(c.params, 1, &p);
        if (*c.status != 0)
            return;
        // No range is tested here. The setter gets the converted number, and its result becomes
        // the status of the command.
        uint32_t points = 0;
        *c.status = scpi_str2uint(p, &points);
        if (*c.status == 0)
            *c.status = Device_setSweepPoints(c.device, points);
    } else if (c.state == SCPI_MATCH_QUERY) {
        // Unlike the counts above, this query knows no MINimum or MAXimum: a parameter ends in the
        // status of scpi_tree_noParameter.
        if (!kx_isInstalled(Device_getSweepPoints))
            return;
        *c.status = scpi_tree_noParameter(c);
        if (*c.status == 0)
            *c.status = scpi_tree_answerf(c, "%d", static_cast<int>(Device_getSweepPoints(c.device)));
    }
}

// The columns of these arrays are the accepted keyword, the setter, the test for the current
// setting and the text a query answers.
constexpr scpi_enumMember kSweepDirection[] = {
    {"UP", &Device_setSweepDirectionUp, &Device_isSweepDirectionUp, "UP"},
    {"DOWN", &Device_setSweepDirectionDown, &Device_isSweepDirectionDown, "DOWN"},
    {"RANDom", &Device_setSweepDirectionRandom, &Device_isSweepDirectionRandom, "RAND"},
};
constexpr scpi_enumMember kSweepSpacing[] = {
    {"LIN", &Device_setSweepSpacingLin, &Device_isSweepSpacingLin, "LIN"},
    {"LOG", &Device_setSweepSpacingLog, &Device_isSweepSpacingLog, "LOG"},
};
// The query answers 0 for OFF, but THIS and ALL by their own word. blankInvalid walks this array
// itself instead of leaving it to an enum leaf, because the parameter may also be a boolean.
constexpr scpi_enumMember kBlankInvalid[] = {
    {"OFF", &Device_setSweepListBlankInvalidOff, &Device_isSweepListBlankInvalidOff, "0"},
    {"THIS", &Device_setSweepListBlankInvalidThis, &Device_isSweepListBlankInvalidThis, "THIS"},
    {"ALL", &Device_setSweepListBlankInvalidAll, &Device_isSweepListBlankInvalidAll, "ALL"},
};
// The same words as for the sweep direction, but bound to the list's own operations, so the two
// directions are set independently.
constexpr scpi_enumMember kListDirection[] = {
    {"UP", &Device_setListDirectionUp, &Device_isListDirectionUp, "UP"},
    {"DOWN", &Device_setListDirectionDown, &Device_isListDirectionDown, "DOWN"},
    {"RANDom", &Device_setListDirectionRandom, &Device_isListDirectionRandom, "RAND"},
};
constexpr scpi_enumMember kListMode[] = {
    {"AUTO", &Device_setListModeAuto, &Device_isListModeAuto, "AUTO"},
    {"MANual", &Device_setListModeManual, &Device_isListModeManual, "MAN"},
};
// UD belongs to the UpDown operations and DU to DownUp. All setters have one type, so a swap would
// compile and quietly exchange the two.
constexpr scpi_enumMember kChirpDirection[] = {
    {"UP", &Device_setChirpDirectionUp, &Device_isChirpDirectionUp, "UP"},
    {"UD", &Device_setChirpDirectionUpDown, &Device_isChirpDirectionUpDown, "UD"},
    {"DOWN", &Device_setChirpDirectionDown, &Device_isChirpDirectionDown, "DOWN"},
    {"DU", &Device_setChirpDirectionDownUp, &Device_isChirpDirectionDownUp, "DU"},
};
constexpr scpi_enumMember kChirpMode[] = {
    {"AUTO", &Device_setChirpModeAuto, &Device_isChirpModeAuto, "AUTO"},
    {"MANual", &Device_setChirpModeManual, &Device_isChirpModeManual, "MAN"},
};
// The answers are the short forms: LOWer is reported as LOW and INTerpolation as INT.
constexpr scpi_enumMember kFlatnessMode[] = {
    {"LOWer", &Device_setFlatnessModeLower, &Device_isFlatnessModeLower, "LOW"},
    {"HIGHer", &Device_setFlatnessModeHigher, &Device_isFlatnessModeHigher, "HIGH"},
    {"INTerpolation", &Device_setFlatnessModeInterpolation, &Device_isFlatnessModeInterpolation, "INT"},
};

// The enumeration, with a boolean in place of a parameter it does not know:
// false is OFF, true leaves the setting.
void blankInvalid(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_QUERY) {
        *c.status = scpi_tree_noParameter(c);
        if (*c.status != 0)
            return;
        *c.status = SCPI_ERR_UNDEFINED_HEADER;
        // The first member whose test holds gives the answer. The undefined-header error was
        // stored before the loop, so it is what remains when no member matches.
        for (const scpi_enumMember& m : kBlankInvalid) {
            if (scpi_isEnumElement(m.is.get())) {
                *c.status = scpi_buffer2str(m.answer, c.answer, c.room, c.answerLength);
                return;
            }
        }
        return;
    }
    if (c.state != SCPI_MATCH_END)
        return;
    char* p = nullptr;
    // Despite its name this is a status, not a number of parameters: 0 means that exactly one was
    // read and p is set.
    const int32_t count = _scpi_getParameters(c.params, 1, &p);
    if (count == 0) {
        // Keywords are tried before the boolean. THIS is settled here, and so is OFF through the
        // first entry, while 0 matches no keyword and goes on to scpi_str2bool.
        for (const scpi_enumMember& m : kBlankInvalid) {
            if (scpi_isParam(m.keyword, p)) {
                *c.status = scpi_setEnumElement(m.set.get());
                return;
            }
        }
    }
    // A wrong parameter count is passed on as the status, and p is then not read.
    bool on = false;
    *c.status = count != 0 ? count : scpi_str2bool(p, &on);
    // A true value does not tell THIS from ALL, so nothing is called and the command ends with
    // status 0.
    if (*c.status == 0 && !on)
        *c.status = scpi_setEnumElement(Device_setSweepListBlankInvalidOff);
}

// UP and DOWN step the manual point; a number is the handler's.
void listManual(scpi_leafCall& c)
{
    // The two words count only in a command. In a query they are handed to the numeric handler
    // like other parameters.
    if (c.state == SCPI_MATCH_END) {
        if (scpi_isParam("UP", c.params)) {
            *c.status = scpi_setEnumElement(Device_setListManualUp);
            return;
        }
        if (scpi_isParam("DOWN", c.params)) {
            *c.status = scpi_setEnumElement(Device_setListManualDown);
            return;
        }
    }
    // Setting a number and asking for the point or its limits all end here, as does a command
    // whose parameter is neither step word.
    scpi_node_uint32(c.status, c.state, c.params, c.answer, c.room, c.answerLength, c.device, Device_getListManualPoint,
                     Device_getListManualPointMin, Device_getListManualPointMax, Device_setListManualPoint);
}

// A list column: the resumable list handlers take the values and the answer.
template <paramListParser_continuation Command, paramListParser_continuation Query>
void listColumn(scpi_leafCall& c)
{
    // Both handlers are template arguments, so a column gets its own function with the plain
    // handler signature and needs no run-time lookup. Other states leave c.status alone.
    if (c.state != SCPI_MATCH_END && c.state != SCPI_MATCH_QUERY)
        return;
    // The handlers report their own errors.
    *c.status = 0;
    if (c.state == SCPI_MATCH_END) {
        Command(c.link, c.params, c.answer, c.room, scpi_analyse_cbufFull);
        return;
    }
    // The return value is taken as the length of the answer. Zero or a negative value leaves
    // c.answerLength as the caller set it.
    const int n = Query(c.link, c.params, c.answer, c.room, scpi_analyse_cbufFull);
    if (n > 0)
        *c.answerLength = n;
}

// Command: a frequency and an offset, added as a point. Query: the point of an
// index as frequency, "," and offset.
void flatnessPair(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_END) {
        if (!kx_isInstalled(Device_addFlatnessPoint))
            return;
        // Both texts are split off first, then converted one after the other. The point is added
        // only when both conversions succeed, so a bad offset cannot leave half a point in the
        // table.
        char* f = nullptr;
        char* l = nullptr;
        *c.status = _scpi_getParameters(c.params, 2, &f, &l);
        if (*c.status != 0)
            return;
        kx_freq frequency{};
        kx_pow offset = 0;
        *c.status = scpi_str2kx_freq(f, &frequency);
        // The power conversion takes the flags of this call from c.powFlags(), which the frequency
        // does not need.
        if (*c.status == 0)
            *c.status = scpi_str2kx_pow(l, &offset, c.powFlags());
        if (*c.status == 0)
            *c.status = Device_addFlatnessPoint(c.device, &frequency, &offset);
    } else if (c.state == SCPI_MATCH_QUERY) {
        if (!kx_isInstalled(Device_getFlatnessPoint))
            return;
        char* p = nullptr;
        *c.status = _scpi_getParameters(c.params, 1, &p);
        if (*c.status != 0)
            return;
        // The index is not checked against the number of points here; a status other than 0 from
        // Device_getFlatnessPoint ends the query before anything is written to the answer.
        uint32_t index = 0;
        *c.status = scpi_str2uint(p, &index);
        if (*c.status != 0)
            return;
        kx_freq frequency{};
        kx_pow offset = 0;
        *c.status = Device_getFlatnessPoint(c.device, index, &frequency, &offset);
        if (*c.status != 0)
            return;
        // The length is kept in a local until both parts are written, so the caller does not see
        // the length of a frequency without its offset.
        int32_t n = 0;
        *c.status = scpi_kx_freq2str(&frequency, c.answer, c.room, &n);
        if (*c.status != 0)
            return;
        // The comma and at least one more byte must fit. With a room of 20, a frequency of 18
        // characters passes and leaves 1 byte for the offset text, while one of 19 is refused with
        // an empty answer.
        if (n + 1 >= c.room) {
            *c.answerLength = 0;
            *c.status = SCPI_ERR_QUERY;
            return;
        }
        // n moves past the comma, so the offset is written behind it and gets only the room that
        // is left.
        c.answer[n++] = ',';
        // The comma is already counted in n. A frequency of 10 characters and an offset of 4 give
        // 11 + 4 = 15; a failed offset conversion gives length 0.
        int32_t m = 0;
        *c.status = scpi_kx_pow2str(&offset, c.answer + n, c.room - n, &m);
        *c.answerLength = *c.status == 0 ? n + m : 0;
    }
}

// Shared by all rows under SWE_TRIG: the header is known to the table, but using it gives the
// undefined-header error.
constexpr auto kNotExecutable = scpi_leaf_none(-1, SCPI_ERR_UNDEFINED_HEADER);

// The compiler joins adjacent string literals, so SWE "COUNt" becomes
// [SOURce<n>]:SWEep:[FREQuency]:COUNt. Both macros end in a colon, so the text behind them must
// start without one. They are undefined after the table to keep such short names from spreading.
#define SWE "[SOURce<n>]:SWEep:[FREQuency]:"
#define SWE_TRIG SWE "TRIGger:[SEQuence<n>]:"

// A nullptr in the setter's place gives a header without a set operation, as for TPOint and the
// list lengths. Sweep and list share their count limits and also the operations behind PROGress,
// SYNChronous and trigger blanking, so blanking switched through one header shows through the
// other. The chirp's STARt and STOP use the device's general frequency limits. A change to POINts
// names three notices, as the power and frequency steps are announced with it.
const scpi_row kRows[] = {
    // SWEep
    {SWE "COUNt",
     scpi_leaf_custom(countWithInfinite<&Device_getSweepCount, &Device_getListSweepCountMin,
                                        &Device_getListSweepCountMax, &Device_setSweepCount>),
     {hcupdate_sweepCount}},
    {SWE "DWELl", scpi_leaf_time(&Device_getDwellTime, &Device_getDwellTimeMin, &Device_getDwellTimeMax,
                                 &Device_setDwellTime),
     {hcupdate_sweepDwellTime}},
    {SWE "DELay", scpi_leaf_time(&Device_getDelayTime, &Device_getDelayTimeMin, &Device_getDelayTimeMax,
                                 &Device_setDelayTime),
     {hcupdate_sweepDelayTime}},
    {SWE "DELay:AUTO", scpi_leaf_bool(&Device_isDelayTimeAuto, &Device_enableDelayTimeAuto, &Device_disableDelayTimeAuto)},
    {SWE "POINts", scpi_leaf_custom(sweepPoints), {hcupdate_sweepPoints, hcupdate_powerStep, hcupdate_frequencyStep}},
    {SWE "TPOint", scpi_leaf_time(&Device_getPointTime, &Device_getPointTimeMin, &Device_getPointTimeMax, nullptr)},
    {SWE "DIRection", scpi_leaf_enum(kSweepDirection, SCPI_ENUM_REJECTING | SCPI_ENUM_COUNT_113),
     {hcupdate_sweepDirection}},
    {SWE "SPACing", scpi_leaf_enum(kSweepSpacing, SCPI_ENUM_REJECTING | SCPI_ENUM_COUNT_113)},
    {SWE "PROGress", scpi_leaf_query(&Device_getSweepListProgress, "%lf")},
    {SWE "SYNChronous", scpi_leaf_bool(&Device_hasSynchronousSweeps, nullptr, nullptr)},
    {SWE "BLANking:[TRIGger]", scpi_leaf_bool(&Device_isSweepListBlankingEnabled, &Device_enableSweepListBlanking,
                                              &Device_disableSweepListBlanking)},
    {SWE "BLANking:INValid", scpi_leaf_custom(blankInvalid)},
    {SWE_TRIG "ABORt", kNotExecutable},
    {SWE_TRIG "DELay", kNotExecutable},
    {SWE_TRIG "EXTernal:DELay", kNotExecutable},
    {SWE_TRIG "EXTernal:SLOPe", kNotExecutable},
    {SWE_TRIG "EXTernal:SOURce", kNotExecutable},
    {SWE_TRIG "INIT:CONTinuous", kNotExecutable},
    {SWE_TRIG "OUTPut:DELay", kNotExecutable},
    {SWE_TRIG "OUTPut:MODE", kNotExecutable},
    {SWE_TRIG "OUTPut:POLarity", kNotExecutable},
    {SWE_TRIG "OUTPut:PWIDth", kNotExecutable},
    {SWE_TRIG "SOURce", kNotExecutable},
    {SWE_TRIG "TYPE", kNotExecutable},
    {SWE_TRIG "[IMMediate]", kNotExecutable},
    {SWE_TRIG "INIT:[IMMediate]", kNotExecutable},

    // LIST
    {"[SOURce<n>]:LIST:FREQuency",
     scpi_leaf_custom(listColumn<paramListParser_ListFreqCmd, paramListParser_ListFreqQuery>)},
    {"[SOURce<n>]:LIST:POWer", scpi_leaf_custom(listColumn<paramListParser_ListPowCmd, paramListParser_ListPowQuery>)},
    {"[SOURce<n>]:LIST:PHASe",
     scpi_leaf_custom(listColumn<paramListParser_ListPhasCmd, paramListParser_ListPhasQuery>)},
    {"[SOURce<n>]:LIST:DWELl",
     scpi_leaf_custom(listColumn<paramListParser_ListDwelCmd, paramListParser_ListDwelQuery>)},
    {"[SOURce<n>]:LIST:DELay", scpi_leaf_custom(listColumn<paramListParser_ListDelCmd, paramListParser_ListDelQuery>)},
    {"[SOURce<n>]:LIST:FREQuency:POINts",
     scpi_leaf_uint32(&Device_getFrequencyListPoints, &Device_getListPointsMin, &Device_getListPointsMax, nullptr)},
    {"[SOURce<n>]:LIST:POWer:POINts",
     scpi_leaf_uint32(&Device_getPowerListPoints, &Device_getListPointsMin, &Device_getListPointsMax, nullptr)},
    {"[SOURce<n>]:LIST:PHASe:POINts",
     scpi_leaf_uint32(&Device_getPhaseListPoints, &Device_getListPointsMin, &Device_getListPointsMax, nullptr)},
    {"[SOURce<n>]:LIST:DWELl:POINts",
     scpi_leaf_uint32(&Device_getDwellListPoints, &Device_getListPointsMin, &Device_getListPointsMax, nullptr)},
    {"[SOURce<n>]:LIST:DELay:POINts",
     scpi_leaf_uint32(&Device_getDelayListPoints, &Device_getListPointsMin, &Device_getListPointsMax, nullptr)},
    {"[SOURce<n>]:LIST:[CURRent<n>]:POINts",
     scpi_leaf_uint32(&Device_getListPoints, &Device_getListPointsMin, &Device_getListPointsMax, nullptr)},
    {"[SOURce<n>]:LIST:DELay:AUTO",
     scpi_leaf_bool(&Device_isListDelayTimeAuto, &Device_enableListDelayTimeAuto, &Device_disableListDelayTimeAuto)},
    {"[SOURce<n>]:LIST:COUNt",
     scpi_leaf_custom(countWithInfinite<&Device_getListCount, &Device_getListSweepCountMin,
                                        &Device_getListSweepCountMax, &Device_setListCount>),
     {hcupdate_listCount}},
    {"[SOURce<n>]:LIST:DIRection", scpi_leaf_enum(kListDirection, SCPI_ENUM_REJECTING | SCPI_ENUM_COUNT_113)},
    {"[SOURce<n>]:LIST:MODE", scpi_leaf_enum(kListMode, SCPI_ENUM_REJECTING | SCPI_ENUM_COUNT_113)},
    {"[SOURce<n>]:LIST:MANual", scpi_leaf_custom(listManual)},
    {"[SOURce<n>]:LIST:PROGress", scpi_leaf_query(&Device_getSweepListProgress, "%lf")},
    {"[SOURce<n>]:LIST:BLANking", scpi_leaf_bool(&Device_isSweepListBlankingEnabled, &Device_enableSweepListBlanking,
                                                 &Device_disableSweepListBlanking)},
    {"[SOURce<n>]:LIST:SYNChronous", scpi_leaf_bool(&Device_hasSynchronousSweeps, nullptr, nullptr)},

    // CHIRp
    {"[SOURce<n>]:CHIRp:STARt", scpi_leaf_freq(&Device_getChirpFrequencyStart, &Device_getFrequencyMin,
                                               &Device_getFrequencyMax, &Device_setChirpFrequencyStart)},
    {"[SOURce<n>]:CHIRp:STOP", scpi_leaf_freq(&Device_getChirpFrequencyStop, &Device_getFrequencyMin,
                                              &Device_getFrequencyMax, &Device_setChirpFrequencyStop)},
    {"[SOURce<n>]:CHIRp:TIME",
     scpi_leaf_time(&Device_getChirpTime, &Device_getChirpTimeMin, &Device_getChirpTimeMax, &Device_setChirpTime),
     {hcupdate_chirpTime}},
    {"[SOURce<n>]:CHIRp:DWELl", scpi_leaf_time(&Device_getChirpDwellTime, &Device_getChirpDwellTimeMin,
                                               &Device_getChirpDwellTimeMax, &Device_setChirpDwellTime)},
    {"[SOURce<n>]:CHIRp:POINts", scpi_leaf_uint32(&Device_getChirpPoints, &Device_getChirpPointsMin,
                                                  &Device_getChirpPointsMax, &Device_setChirpPoints)},
    {"[SOURce<n>]:CHIRp:COUNt",
     scpi_leaf_custom(countWithInfinite<&Device_getChirpCount, &Device_getChirpCountMin, &Device_getChirpCountMax,
                                        &Device_setChirpCount>),
     {hcupdate_chirpCount}},
    {"[SOURce<n>]:CHIRp:DIRection", scpi_leaf_enum(kChirpDirection, SCPI_ENUM_REJECTING | SCPI_ENUM_COUNT_113),
     {hcupdate_chirpDirection}},
    {"[SOURce<n>]:CHIRp:MODE", scpi_leaf_enum(kChirpMode, SCPI_ENUM_REJECTING | SCPI_ENUM_COUNT_113)},
    {"[SOURce<n>]:CHIRp:BLANking",
     scpi_leaf_bool(&Device_isChirpBlankingEnabled, &Device_enableChirpBlanking, &Device_disableChirpBlanking),
     {hcupdate_chirpBlanking}},
    {"[SOURce<n>]:CHIRp:MULTichannel", scpi_leaf_bool(&Device_isChirpMultichannelEnabled,
                                                      &Device_enableChirpMultichannel, &Device_disableChirpMultichannel)},
    // Pulsed chirps: their operations are installed by nothing.
    {"[SOURce<n>]:CHIRp:PERiod",
     scpi_leaf_time(&Device_getChirpPeriod, &Device_getChirpPeriodMin, &Device_getChirpPeriodMax, nullptr)},

    // CORRection
    {"[SOURce<n>]:CORRection:FLATness:[STATe]",
     scpi_leaf_bool(&Device_isFlatnessEnabled, &Device_enableFlatness, &Device_disableFlatness)},
    {"[SOURce<n>]:CORRection:FLATness:MODE", scpi_leaf_enum(kFlatnessMode, SCPI_ENUM_REJECTING | SCPI_ENUM_COUNT_113)},
    {"[SOURce<n>]:CORRection:FLATness:PAIR", scpi_leaf_custom(flatnessPair)},
    {"[SOURce<n>]:CORRection:FLATness:POINts", scpi_leaf_uint32(&Device_getFlatnessPoints, nullptr, nullptr, nullptr)},
    {"[SOURce<n>]:CORRection:FLATness:PRESet", scpi_leaf_action({&Device_flatnessPreset})},
};

#undef SWE_TRIG
#undef SWE

}  // namespace

// Returns a view of the static array, not a copy; the array itself cannot be reached by name from
// outside.
std::span<const scpi_row> scpi_tree_sourceSweepRows() { return kRows; }
