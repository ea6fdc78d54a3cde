/*
 * Serves the pulse-modulation headers: state, source, polarity, count, internal timing, video
 * output and bit stream. One constant table pairs each header with a leaf body, and some rows with
 * panel updates. Four handlers cover what the ready-made leaves cannot: the infinite count, the
 * zero width, the manual line and the bit stream text. The count and width handlers deal with
 * their special case first and pass everything else to the common node handler with the original
 * parameters. A handler that leaves the status alone reports the -113 it came in with.
 */
#include "tree/scpi_tree_source_pulm.h"

#include <cstdio>

#include "core/kxdebug.h"
#include "device/device_fptrs.h"
#include "scpi/scpi_isparam.h"
#include "scpi/scpi_node.h"
#include "scpi/scpi_stringconv.h"
#include "tree/scpi_tree_leaf_helpers.h"

namespace {

// A known header that no operation of these models serves: -113, and listed as
// unsupported.
constexpr scpi_leafBody kUnsupported = scpi_leaf_double(nullptr, nullptr, nullptr, nullptr);

// The last string repeats the upper-case part of the first, as BITS in BITStream.
constexpr scpi_enumMember kSource[] = {
    {"INTernal", &Device_setPulmSourceInternal, &Device_isPulmSourceInternal, "INT"},
    {"EXTernal", &Device_setPulmSourceExternal, &Device_isPulmSourceExternal, "EXT"},
    {"BITStream", &Device_setPulmSourceBitstream, &Device_isPulmSourceBitstream, "BITS"},
};
constexpr scpi_enumMember kPolarity[] = {
    {"NORMal", &Device_setPulmPolarityNormal, &Device_isPulmPolarityNormal, "NORM"},
    {"INVerted", &Device_setPulmPolarityInverted, &Device_isPulmPolarityInverted, "INV"},
};
// The words are those of kPolarity, but they act on the video output, so the lists cannot be
// merged.
constexpr scpi_enumMember kVideoPolarity[] = {
    {"NORMal", &Device_setPulmOutputVideoPolarityNormal, &Device_isPulmOutputVideoPolarityNormal, "NORM"},
    {"INVerted", &Device_setPulmOutputVideoPolarityInverted, &Device_isPulmOutputVideoPolarityInverted, "INV"},
};
constexpr scpi_enumMember kDirection[] = {
    {"MSBFirst", &Device_setPulmBitstreamDirectionMsbfirst, &Device_isPulmBitstreamDirectionMsbfirst, "MSBF"},
    {"LSBFirst", &Device_setPulmBitstreamDirectionLsbfirst, &Device_isPulmBitstreamDirectionLsbfirst, "LSBF"},
};

// INFinite is a count of 0, and a count of 0 answers INF.
void count(scpi_leafCall& c)
{
    // INFinite is not a number, so it has to be caught before the numeric handler sees it.
    if (c.state == SCPI_MATCH_END && scpi_isParam("INFinite", c.params)) {
        // Without the setter the status keeps its -113.
        if (kx_isInstalled(Device_setPulmCount)) {
            // Calls the setter directly, so the 0 does not go through the minimum and maximum that
            // the handler below is given.
            Device_setPulmCount(c.device, 0);
            *c.status = 0;
        }
        return;
    }
    // Only the bare query answers INF; MINimum, MAXimum and a wrong count are
    // the handler's.
    if (c.state == SCPI_MATCH_QUERY && kx_isInstalled(Device_getPulmCount) && scpi_tree_noParameter(c) == 0 &&
        Device_getPulmCount(c.device) == 0) {
        *c.status = scpi_tree_answerf(c, "INF");
        return;
    }
    // Takes all the rest: numeric counts, limit queries, and the plain query of a finite count. A
    // stored 5 fails the test for 0 above and is answered here as a number.
    scpi_node_uint32(c.status, c.state, c.params, c.answer, c.room, c.answerLength, c.device, Device_getPulmCount,
                     Device_getPulmCountMin, Device_getPulmCountMax, Device_setPulmCount);
}

// A width of exactly 0 is set as it is, past the handler's lower limit.
void width(scpi_leafCall& c)
{
    // Without the setter the special case is skipped and the common handler decides the status.
    if (c.state == SCPI_MATCH_END && kx_isInstalled(Device_setPulmInternalPulseWidth)) {
        char copy[256];
        // Parsing works on a copy because the common handler may still need c.params as it came.
        // The copy is cut at 255 characters, and null becomes an empty string.
        std::snprintf(copy, sizeof copy, "%s", c.params != nullptr ? c.params : "");
        char* p = nullptr;
        // Starts at a value that cannot pass for the zero tested below.
        kx_time t = -1.0;
        // The order matters: p is converted only after exactly one parameter was found, and t is
        // compared only after the conversion succeeded. The comparison is exact, so 0 is taken
        // here while 1e-9 goes on to the handler and its limits. Parse errors also go on, to be
        // reported there.
        if (_scpi_getParameters(copy, 1, &p) == 0 && scpi_str2kx_time(p, &t) == 0 && t == 0.0) {
            printd("PULM:INT:WIDT: zero width, pulse modulation without pulses\n");
            // The setter takes the time by address, as the node handler's setter does.
            Device_setPulmInternalPulseWidth(c.device, &t);
            *c.status = 0;
            return;
        }
    }
    // Every query and every width other than 0 ends here, with the parameters unchanged.
    scpi_node_time(c.status, c.state, c.params, c.answer, c.room, c.answerLength, c.device,
                   Device_getPulmInternalPulseWidth, Device_getPulmInternalPulseWidthMin,
                   Device_getPulmInternalPulseWidthMax, Device_setPulmInternalPulseWidth);
}

// Sets the internal pulse line by hand. There is only a set form; a query leaves the status at
// -113.
void manual(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    char* p = nullptr;
    *c.status = _scpi_getParameters(c.params, 1, &p);
    // p is usable only after a successful parse, so the conversion must not run before this check.
    if (*c.status != 0)
        return;
    bool on = false;
    *c.status = scpi_str2bool(p, &on);
    // The parameter is judged before the operation is looked for: a bad word gives its error on
    // every model, and a good one ends with status 0 even where the line cannot be set. The bool
    // becomes 1 or 0 for the device.
    if (*c.status == 0 && kx_isInstalled(Device_setPulmIntline))
        Device_setPulmIntline(c.device, on ? 1 : 0);
}

// Sets or reads the pattern as text. Its format is left to the device operations; nothing here
// checks the characters.
void bitstream(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_END) {
        char* p = nullptr;
        *c.status = _scpi_getParameters(c.params, 1, &p);
        // The parse has already replaced the incoming status, so a model without the setter must
        // be given the undefined-header code explicitly. A parameter error comes first and is
        // kept.
        if (*c.status == 0 && kx_isInstalled(Device_setPulmBitstream))
            *c.status = Device_setPulmBitstream(c.device, p);
        else if (*c.status == 0)
            *c.status = SCPI_ERR_UNDEFINED_HEADER;
        return;
    }
    if (c.state == SCPI_MATCH_QUERY) {
        // Checked before the status is written, so here the incoming -113 survives by itself.
        if (!kx_isInstalled(Device_getPulmBitstream))
            return;
        *c.status = scpi_tree_noParameter(c);
        // The result is the answer's length, or a failure (a missing controller)
        // that becomes the status with no answer.
        const int32_t n = Device_getPulmBitstream(c.device, c.answer, c.room);
        // Length and error share one number: 12 means twelve characters in the answer, and a
        // negative value is the error code itself. Zero counts as a valid, empty answer.
        if (n < 0) {
            *c.status = n;
            *c.answerLength = 0;
        } else {
            *c.answerLength = n;
        }
    }
}

// FREQuency and PERiod renew the same panel field, the period. The JUMP rows have a setter only
// and take no limits. PWIDth and WIDTh are two spellings of one setting, so their rows, with and
// without JUMP, must stay equal. TBASe reads the minimum pulse width and cannot be set. The bit
// stream's BITS, STARtbit, RATE and TIME rows can be set and read but give the leaf no limits.
const scpi_row kPulm[] = {
    {"[SOURce<n>]:PULM:STATe", scpi_leaf_bool(&Device_isPulmEnabled, &Device_enablePulm, &Device_disablePulm),
     {hcupdate_pulmState}},
    {"[SOURce<n>]:PULM:SOURce", scpi_leaf_enum(kSource, SCPI_ENUM_REJECTING | SCPI_ENUM_COUNT_113),
     {hcupdate_pulmSource}},
    {"[SOURce<n>]:PULM:POLarity", scpi_leaf_enum(kPolarity, SCPI_ENUM_ACCEPTING), {hcupdate_pulmPolarity}},
    {"[SOURce<n>]:PULM:COUNt", scpi_leaf_custom(count), {hcupdate_pulmCount}},
    {"[SOURce<n>]:PULM:INTernal:FREQuency",
     scpi_leaf_freq(&Device_getPulmInternalFrequency, &Device_getPulmInternalFrequencyMin,
                    &Device_getPulmInternalFrequencyMax, &Device_setPulmInternalFrequency),
     {hcupdate_pulmInternalPeriod}},
    {"[SOURce<n>]:PULM:INTernal:PERiod",
     scpi_leaf_time(&Device_getPulmInternalPeriod, &Device_getPulmInternalPeriodMin,
                    &Device_getPulmInternalPeriodMax, &Device_setPulmInternalPeriod),
     {hcupdate_pulmInternalPeriod}},
    {"[SOURce<n>]:PULM:INTernal:PWIDth", scpi_leaf_custom(width), {hcupdate_pulmInternalPulseWidth}},
    {"[SOURce<n>]:PULM:INTernal:WIDTh", scpi_leaf_custom(width), {hcupdate_pulmInternalPulseWidth}},
    {"[SOURce<n>]:PULM:INTernal:FREQuency:JUMP",
     scpi_leaf_freq(nullptr, nullptr, nullptr, &Device_setPulmInternalFrequencyJump), {hcupdate_pulmInternalPeriod}},
    {"[SOURce<n>]:PULM:INTernal:PERiod:JUMP",
     scpi_leaf_time(nullptr, nullptr, nullptr, &Device_setPulmInternalPeriodJump), {hcupdate_pulmInternalPeriod}},
    {"[SOURce<n>]:PULM:INTernal:PWIDth:JUMP",
     scpi_leaf_time(nullptr, nullptr, nullptr, &Device_setPulmInternalPulseWidthJump),
     {hcupdate_pulmInternalPulseWidth}},
    {"[SOURce<n>]:PULM:INTernal:WIDTh:JUMP",
     scpi_leaf_time(nullptr, nullptr, nullptr, &Device_setPulmInternalPulseWidthJump),
     {hcupdate_pulmInternalPulseWidth}},
    {"[SOURce<n>]:PULM:INTernal:MANual", scpi_leaf_custom(manual)},
    {"[SOURce<n>]:PULM:INTernal:TBASe", scpi_leaf_time(&Device_getPulmInternalPulseWidthMin, nullptr, nullptr, nullptr)},
    {"[SOURce<n>]:PULM:OUTPut:VIDeo:POLarity", scpi_leaf_enum(kVideoPolarity, SCPI_ENUM_ACCEPTING),
     {hcupdate_pulmOutputVideoPolarity}},
    {"[SOURce<n>]:PULM:OUTPut:VIDeo:SOURce",
     scpi_leaf_uint32(&Device_getPulmVideoOutputSource, &Device_getPulmVideoOutputSourceMin,
                      &Device_getPulmVideoOutputSourceMax, &Device_setPulmVideoOutputSource)},
    {"[SOURce<n>]:PULM:BITStream", scpi_leaf_custom(bitstream)},
    {"[SOURce<n>]:PULM:BITStream:BITS",
     scpi_leaf_uint32(&Device_getPulmBitstreamBits, nullptr, nullptr, &Device_setPulmBitstreamBits)},
    {"[SOURce<n>]:PULM:BITStream:STARtbit",
     scpi_leaf_uint32(&Device_getPulmBitstreamStartbit, nullptr, nullptr, &Device_setPulmBitstreamStartbit)},
    {"[SOURce<n>]:PULM:BITStream:RATE",
     scpi_leaf_freq(&Device_getPulmBitstreamRate, nullptr, nullptr, &Device_setPulmBitstreamRate)},
    {"[SOURce<n>]:PULM:BITStream:TIME",
     scpi_leaf_time(&Device_getPulmBitstreamTime, nullptr, nullptr, &Device_setPulmBitstreamTime)},
    {"[SOURce<n>]:PULM:BITStream:TIME:JUMP",
     scpi_leaf_time(nullptr, nullptr, nullptr, &Device_setPulmBitstreamTimeJump)},
    {"[SOURce<n>]:PULM:BITStream:DIRection", scpi_leaf_enum(kDirection, SCPI_ENUM_ACCEPTING)},
    // Not executable in this firmware. The accepting enums among them take any
    // word with status 0; their members' operations do not exist here.
    {"[SOURce<n>]:PULM:EXTernal:SOURce", scpi_leaf_enum({}, SCPI_ENUM_ACCEPTING)},
    {"[SOURce<n>]:PULM:MODE", scpi_leaf_enum({}, SCPI_ENUM_ACCEPTING)},
    {"[SOURce<n>]:PULM:MODulator", scpi_leaf_enum({}, SCPI_ENUM_ACCEPTING)},
    {"[SOURce<n>]:PULM:OUTPut:SOURce", scpi_leaf_enum({}, SCPI_ENUM_ACCEPTING)},
    {"[SOURce<n>]:PULM:INTernal:DOUBle:DELay", kUnsupported},
    {"[SOURce<n>]:PULM:INTernal:DOUBle:STATe", kUnsupported},
    {"[SOURce<n>]:PULM:INTernal:DOUBle:WIDTh", kUnsupported},
    {"[SOURce<n>]:PULM:INTernal:TRIPle:DELay", kUnsupported},
    {"[SOURce<n>]:PULM:INTernal:TRIPle:STATe", kUnsupported},
    {"[SOURce<n>]:PULM:INTernal:TRIPle:WIDTh", kUnsupported},
    {"[SOURce<n>]:PULM:INTernal:QUADruple:DELay", kUnsupported},
    {"[SOURce<n>]:PULM:INTernal:QUADruple:STATe", kUnsupported},
    {"[SOURce<n>]:PULM:INTernal:QUADruple:WIDTh", kUnsupported},
};

}  // namespace

// The span refers to static storage and stays valid for the whole run.
std::span<const scpi_row> scpi_tree_sourcePulmRows() { return kPulm; }
