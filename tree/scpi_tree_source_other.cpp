/*
 * Supplies the remaining rows of the [SOURce<n>] branch in one table. The first functions are
 * handlers that do work: they pass a unit back to the parser, start block transfers, feed the list
 * routine or call a device operation. A block handler starts the reception, and the data then
 * reaches the device through the chunk and end callbacks defined beside it. Most other rows share
 * a few leaf constants with null operations, which keep the header known and give it the right
 * kind of value. Named values work the same way, with member tables that carry words but no
 * operations.
 */
#include "tree/scpi_tree_source_other.h"

#include "device/device_fptrs.h"
#include "scpi/scpi_analyse.h"
#include "scpi/scpi_exec_blockdata.h"
#include "scpi/scpi_isparam.h"
#include "scpi/scpi_parameterListParser.h"
#include "tree/scpi_parser.h"
#include "tree/scpi_tree_leaf_helpers.h"

namespace {

// ---- The leaves that still do something ----------------------------------------------

// BB:AVIO and BB:GENeral: the rest of the unit is a command of its own. The
// inner call reports its own error, so the alias itself always succeeds.
void alias(scpi_leafCall& c)
{
    *c.status = 0;
    *c.answerLength = scpi_alias(c.link, c.params, c.answer, c.room, scpi_analyse_cbufFull,
                                 scpi_parser_ignoringErrors());
}

// The query sends the diagnostic file, in the decimal framing only when no
// parameter follows; the command prints the port's diagnosis.
void fcpDiagnostic(scpi_leafCall& c)
{
    // The device operation is not needed for this branch; the file goes out through the link's
    // block sender.
    if (c.state == SCPI_MATCH_QUERY) {
        // The sender is started before the framing is chosen, since the call below works on the
        // transfer of this link.
        scpi_exec_startBdSend_file(c.link, SCPI_FCP_DIAG_FILE, nullptr, nullptr);
        // The parameter check serves as a switch here, not as an error test: with a surplus
        // parameter the file is still sent, without the decimal framing, and the status is 0 in
        // both cases.
        if (scpi_tree_noParameter(c) == 0)
            scpi_exec_bdSend_asciiHeader(c.link);
        *c.status = 0;
    } else if (c.state == SCPI_MATCH_END) {
        // The missing operation is reported ahead of the parameter check, so it wins when both
        // apply.
        if (!kx_isInstalled(Device_printFcpDiag)) {
            *c.status = SCPI_ERR_NOT_IMPLEMENTED;
            return;
        }
        *c.status = scpi_tree_noParameter(c);
        if (*c.status == 0)
            *c.status = Device_printFcpDiag(c.device);
    }
}

// Charge-pump polarity of the tuning loop; other names are accepted and change nothing.
void tunePolarity(scpi_leafCall& c)
{
    // There is no read-back, so a query leaves both the status and the answer alone.
    if (c.state != SCPI_MATCH_END)
        return;
    char* p = nullptr;
    *c.status = _scpi_getParameters(c.params, 1, &p);
    if (*c.status != 0)
        return;
    // INVerted is passed as 1 and NORMal as 0. The result of the call is dropped, so the status
    // remains 0 from the fetch.
    if (scpi_isParam("INVerted", p))
        scpi_callDirect(Device_setCPPolarity, c.device, 1);
    else if (scpi_isParam("NORMal", p))
        scpi_callDirect(Device_setCPPolarity, c.device, 0);
}

// The filter-tap list. The tap operations take and give one value, not the
// list routine's begin/add/end edits and indexed items, so the routine is
// handed no function: it consumes the list and reports -113 itself, as for
// any list whose operation is missing.
void filterTaps(scpi_leafCall& c)
{
    // The status is set to 0 in advance because the list routine reports its errors on the link
    // itself.
    if (c.state == SCPI_MATCH_END) {
        *c.status = 0;
        // Must come before the list call: it gives the link the element kind and the operation,
        // here none, that the call then works with.
        paramListParser_configure(c.link, nullptr, PARAMLIST_KIND_DOUBLE);
        paramListParser_command(c.link, c.params, c.answer, c.room, scpi_analyse_cbufFull);
    } else if (c.state == SCPI_MATCH_QUERY) {
        *c.status = 0;
        paramListParser_configure(c.link, nullptr, PARAMLIST_KIND_DOUBLE);
        const int n = paramListParser_query(c.link, c.params, c.answer, c.room, scpi_analyse_cbufFull);
        // A result of 0 or below is no answer text, so the answer length keeps the value it had on
        // entry.
        if (n > 0)
            *c.answerLength = n;
    }
}

// Block receptions into device operations. An operation that takes every
// chunk keeps the link moving; without one no data callback is handed, so the
// block is consumed and dropped rather than stalling the link.
int writeSequenceScript(void* device, int count, std::uint32_t, char*)
{
    Device_writeIqSequenceScript(static_cast<Device*>(device));
    // Returning the full count tells the receiver that the chunk is used up, so nothing of it is
    // offered again.
    return count;
}

// End callback of the script reception; what it returns comes from the device operation. It is
// handed over even if the chunk operation is missing, and scpi_callDirect deals with an operation
// that is not installed.
int finishSequenceScript(void* device, const char*)
{
    return scpi_callDirect(Device_finishIqSequenceScript, static_cast<Device*>(device));
}

// Chunk callback for waveform data, with the same contract as the script one. It calls the
// operation without a test of its own, so it may be registered only where kx_isInstalled has
// confirmed the operation.
int writeModData(void* device, int count, std::uint32_t, char*)
{
    Device_writeIqModDataToRam(static_cast<Device*>(device));
    return count;
}

// Closes what the chunk callback wrote, so the two belong to the same reception and must be
// registered together.
int closeModData(void* device, const char*)
{
    return scpi_callDirect(Device_closeIqModDataToRam, static_cast<Device*>(device));
}

// Starts the reception of a sequence script. The device is passed twice, as the context of the
// chunk callback and as that of the end callback; both cast it back to Device, so another pointer
// type must not be put there.
void sequenceLoad(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    // The first parameter is the start of the block itself. In #3120 the 3 says that three length
    // digits follow, and 120 is the number of data bytes.
    char* header = nullptr;
    *c.status = _scpi_getParameters(c.params, 1, &header);
    if (*c.status != 0)
        return;
    *c.status = scpi_exec_startBdReceive_handler(
        c.link, kx_isInstalled(Device_writeIqSequenceScript) ? &writeSequenceScript : nullptr, c.device,
        &finishSequenceScript, c.device, header);
}

// Tells a block from a name by its first two characters: #3120 and the indefinite form #0 pass,
// while #H1F fails because H is no digit. An empty text stops at the first comparison, so p[1] is
// not read beyond its end, and a lone # fails on the terminator.
bool isBlockHeader(const char* p) { return p[0] == '#' && p[1] >= '0' && p[1] <= '9'; }

// A block is waveform data; anything else names a waveform file.
void waveformData(scpi_leafCall& c)
{
    // The header has a command form only; a query leaves the status as it was.
    if (c.state != SCPI_MATCH_END)
        return;
    char* p = nullptr;
    *c.status = _scpi_getParameters(c.params, 1, &p);
    if (*c.status != 0)
        return;
    // The test must come before the text is treated as a name, because both kinds of parameter
    // arrive through the same pointer.
    if (isBlockHeader(p)) {
        // Segment 0 is chosen before the reception is started, so that the target is set by the
        // time the first chunk is written. Without the operation the reception goes on with the
        // target unchanged.
        if (kx_isInstalled(Device_setIqTargetSeg))
            Device_setIqTargetSeg(c.device, 0);
        *c.status = scpi_exec_startBdReceive_handler(
            c.link, kx_isInstalled(Device_writeIqModDataToRam) ? &writeModData : nullptr, c.device, &closeModData,
            c.device, p);
        return;
    }
    if (!kx_isInstalled(Device_getIqFileQidPath) || Device_getIqFileQidPath(c.device) == nullptr)
        *c.status = SCPI_ERR_ILLEGAL_PARAM;
}

// The I/Q modulator is fed by the baseband only.
void iqSource(scpi_leafCall& c)
{
    // No device operation is involved: the command checks the word and the query answers a
    // constant, without looking at its parameters.
    if (c.state == SCPI_MATCH_END) {
        char* p = nullptr;
        // The order of the two conditions matters: p is compared only after a successful fetch. A
        // wrong count and a wrong word end in the same undefined-header error.
        const bool baseband = _scpi_getParameters(c.params, 1, &p) == 0 && scpi_isParam("BB", p);
        *c.status = baseband ? 0 : SCPI_ERR_UNDEFINED_HEADER;
    } else if (c.state == SCPI_MATCH_QUERY) {
        *c.status = scpi_tree_answerf(c, "BB");
    }
}

// ---- Leaves without hardware -----------------------------------------------------------
// Each has the kind of what it sets and no operation: the handlers answer -113
// and list as unsupported; enums and actions answer -113 and list as supported.

constexpr scpi_leafBody kState = scpi_leaf_bool(nullptr, nullptr, nullptr);
// Used for attenuations, the carrier-to-noise ratio and crest factors as well as for true power
// levels.
constexpr scpi_leafBody kLevel = scpi_leaf_pow(nullptr, nullptr, nullptr, nullptr);
// Also serves clocks, symbol rate, noise bandwidth and deviation, since these take frequency units
// too.
constexpr scpi_leafBody kFrequency = scpi_leaf_freq(nullptr, nullptr, nullptr, nullptr);
// Delays, pulse widths, rise and fall times.
constexpr scpi_leafBody kTime = scpi_leaf_time(nullptr, nullptr, nullptr, nullptr);
// Unsigned whole numbers: counts, lengths, indices and raw converter values.
constexpr scpi_leafBody kCount = scpi_leaf_uint32(nullptr, nullptr, nullptr, nullptr);
// Plain floating-point values such as voltages, currents, gains and the filter parameter.
constexpr scpi_leafBody kNumber = scpi_leaf_double(nullptr, nullptr, nullptr, nullptr);
// Signed, unlike kCount; used for the sequence's load error and the status of the tuning input.
constexpr scpi_leafBody kReading = scpi_leaf_int32(nullptr, nullptr, nullptr, nullptr);
// An action whose operation is not installed (guarded: -113).
constexpr scpi_leafBody kAction = scpi_leaf_action({&kxslot::Sentinel<int(Device*)>::call});
// Stubs that report their function as missing, with or without parameter.
constexpr scpi_leafBody kMissing = scpi_leaf_none(-1, SCPI_ERR_NOT_IMPLEMENTED, scpi_form::complete);

// Named values. No member has an operation here: a member gives -113, and so
// does a name that is none in the rejecting form; the accepting form takes it.
constexpr scpi_enumMember member(const char* keyword, const char* answer)
{
    // Setter and test are null. To make a value work, its table needs entries with real operation
    // addresses in place of this helper.
    return {keyword, nullptr, nullptr, answer};
}

// The array is taken by reference, so its length N is deduced and reaches the enum leaf; a plain
// pointer would lose it.
template <std::size_t N>
constexpr scpi_leafBody rejecting(const scpi_enumMember (&members)[N])
{
    return scpi_leaf_enum(members, SCPI_ENUM_REJECTING);
}
// Counterpart for the headers that let unknown words pass. Choosing between the two decides only
// what happens to a word that is not in the table.
template <std::size_t N>
constexpr scpi_leafBody accepting(const scpi_enumMember (&members)[N])
{
    return scpi_leaf_enum(members, SCPI_ENUM_ACCEPTING);
}
// A named value whose names this firmware does not know: every set is refused.
constexpr scpi_leafBody kNoMembers = scpi_leaf_enum({}, SCPI_ENUM_REJECTING);

// Used in the rejecting form, so IIN and an unknown word both end with -113.
constexpr scpi_enumMember kAinSource[] = {member("IIN", "IIN"), member("QIN", "QIN")};
// Used in the accepting form, with an effect that is easy to miss: WSEG is a member without an
// operation and gives -113, while a word that is not listed is taken without an error.
constexpr scpi_enumMember kArbMode[] = {member("WAVeform", "WAV"), member("WSEGment", "WSEG"),
                                        member("WSEQuence", "WSEQ")};
constexpr scpi_enumMember kArbTrigSlope[] = {member("POSitive", "POS"), member("NEGative", "NEG"),
                                             member("ANY", "ANY")};
// The names are the same as those of the multi-function ports 1 and 2; being all capitals and a
// digit, they have no separate short form.
constexpr scpi_enumMember kArbTrigExtSource[] = {member("MF1", "MF1"), member("MF2", "MF2")};
constexpr scpi_enumMember kArbTrigPolarity[] = {member("NORMal", "NORM"), member("INVerted", "INV")};
// The short form is what stands in capitals, so it is SYNCH with five letters, not the usual four
// or fewer.
constexpr scpi_enumMember kArbTrigSource[] = {member("IMMediate", "IMM"), member("BUS", "BUS"),
                                              member("EXTernal", "EXT"), member("SYNCHronized", "SYNCH")};
constexpr scpi_enumMember kArbTrigType[] = {member("NORMal", "NORM"), member("SINGle", "SING"),
                                            member("GATE", "GATE")};
// The same words as kArbTrigSlope but a table of its own, so the segment inputs can get operations
// without changing the trigger.
constexpr scpi_enumMember kSegInputSlope[] = {member("POSitive", "POS"), member("NEGative", "NEG"),
                                              member("ANY", "ANY")};
// Both this table and the segment sources are used in the rejecting form, unlike the slope table
// above them.
constexpr scpi_enumMember kSegMode[] = {member("SEAMless", "SEAM"), member("IMMediate", "IMM")};
constexpr scpi_enumMember kSegSource[] = {member("INTernal", "INT"), member("FCP", "FCP"), member("SEQuence", "SEQ")};
constexpr scpi_enumMember kAwgnPowerControl[] = {member("TOTal", "TOT"), member("CARRier", "CARR"),
                                                 member("NOISe", "NOIS")};
// The filter shape is a separate header from its numeric parameter and its tap list, so a change
// here does not touch those rows.
constexpr scpi_enumMember kDmFilterType[] = {member("RCOSine", "RCOS"), member("COSine", "COS"),
                                             member("RECTangular", "RECT"), member("RAS", "RAS"),
                                             member("DIRac", "DIR"), member("GAUSsian", "GAUS")};
// The numbers are the constellation sizes, successive powers of two from 2^3 = 8 to 2^12 = 4096,
// that is 3 to 12 bits per symbol and ten members. QPSK is not listed, but in the rejecting form
// it gets the same -113 as QAM16.
constexpr scpi_enumMember kDmFormat[] = {member("QAM8", "QAM8"),       member("QAM16", "QAM16"),
                                         member("QAM32", "QAM32"),     member("QAM64", "QAM64"),
                                         member("QAM128", "QAM128"),   member("QAM256", "QAM256"),
                                         member("QAM512", "QAM512"),   member("QAM1024", "QAM1024"),
                                         member("QAM2048", "QAM2048"), member("QAM4096", "QAM4096")};
constexpr scpi_enumMember kDmePulseType[] = {member("SINGle", "SING"), member("DOUBle", "DOUB")};
// COSine and COS2 are two members: the short form of the first is COS, so the digit is what tells
// them apart.
constexpr scpi_enumMember kDmeFilter[] = {member("LINear", "LIN"), member("GAUSsian", "GAUS"),
                                          member("RCOSine", "RCOS"), member("COSine", "COS"), member("COS2", "COS2")};
constexpr scpi_enumMember kFcpDirection[] = {member("SLAVe", "SLAV"), member("MASTer", "MAST")};
// ARBitrary, PULM and SWEep each have a further header below OUTPut that picks the signal within
// that group; the next three tables belong to those headers.
constexpr scpi_enumMember kMfOutputSource[] = {member("LOW", "LOW"), member("HIGH", "HIGH"), member("PULM", "PULM"),
                                               member("ARBitrary", "ARB"), member("SWEep", "SWE")};
constexpr scpi_enumMember kMfSweepSource[] = {member("VALid", "VAL"), member("TRIGger", "TRIG")};
// A table of one member: VID gives -113 for want of an operation, and other words pass because the
// row uses the accepting form.
constexpr scpi_enumMember kMfPulmSource[] = {member("VIDeo", "VID")};
constexpr scpi_enumMember kMfArbSource[] = {member("MARKer", "MARK"), member("TRIGger", "TRIG")};

// The optional node is written here with its colon inside the brackets, so
// TRIGger[:SEQuence<n>][:IMMediate] is reached by BB:ARB:TRIG, BB:ARB:TRIG:IMM and
// BB:ARB:TRIG:SEQ1:IMM. To bring a header to life, give its own row a new leaf body; the shared
// constants stand in many rows, and changing one would alter all of them. No row names a panel
// sender, so a working setting would need that added as well. The three FCPort:CONTrol rows differ
// from their neighbours in that they refer to real operations and start to work once those are
// installed.
const scpi_row kRows[] = {
    // Baseband aliases, data and lists.
    {"[SOURce<n>]:BB:AVIO", scpi_leaf_custom(alias)},
    {"[SOURce<n>]:BB:GENeral", scpi_leaf_custom(alias)},
    {"[SOURce<n>]:BB:DM:DATA", scpi_leaf_blockOut(SCPI_IQMEM_FILE, nullptr, true)},
    {"[SOURce<n>]:BB:DM:FILTer:TAPS", scpi_leaf_custom(filterTaps)},
    {"[SOURce<n>]:BB:ARBitrary:WAVeform:FILE:LIST",
     scpi_leaf_listConfigured(paramListParser_query, scpi_form::query, nullptr, PARAMLIST_KIND_TEXT)},
    {"[SOURce<n>]:BB:ARBitrary:WSEQuence:LOAD", scpi_leaf_custom(sequenceLoad)},
    {"[SOURce<n>]:BB:ARBitrary:WAVeform:DATA", scpi_leaf_custom(waveformData)},
    {"[SOURce<n>]:FCPort:DIAGnostic", scpi_leaf_custom(fcpDiagnostic)},
    {"[SOURce<n>]:TUNE:POLarity", scpi_leaf_custom(tunePolarity)},
    {"[SOURce<n>]:IQ:SOURce", scpi_leaf_custom(iqSource)},

    // Analog inputs.
    {"[SOURce<n>]:AIN<n>:CALibrate:ZERO", kMissing},
    {"[SOURce<n>]:AIN<n>:GAIN", kNumber},
    {"[SOURce<n>]:AIN<n>:OFFSet", kNumber},
    {"[SOURce<n>]:AIN<n>:OLOad:HOLD:RESet", kMissing},
    {"[SOURce<n>]:AIN<n>:OLOad:HOLD:STATe", kState},
    {"[SOURce<n>]:AIN<n>:OLOad:STATe", kState},
    {"[SOURce<n>]:AIN<n>:OVR:HOLD:RESet", kMissing},
    {"[SOURce<n>]:AIN<n>:OVR:HOLD:STATe", kState},
    {"[SOURce<n>]:AIN<n>:OVR:STATe", kState},
    {"[SOURce<n>]:AIN<n>:SOURce", rejecting(kAinSource)},
    {"[SOURce<n>]:AIN<n>:VOLTage", kNumber},
    {"[SOURce<n>]:AIN<n>[:STATe]", kState},

    // Arbitrary waveforms.
    {"[SOURce<n>]:BB:ARBitrary:AIQ:CLOCk", kFrequency},
    {"[SOURce<n>]:BB:ARBitrary:AIQ:SOURce:I", kCount},
    {"[SOURce<n>]:BB:ARBitrary:AIQ:SOURce:Q", kCount},
    {"[SOURce<n>]:BB:ARBitrary:AIQ[:STATe]", kState},
    {"[SOURce<n>]:BB:ARBitrary:CLOCk", kFrequency},
    {"[SOURce<n>]:BB:ARBitrary:FCP:CLOCk", kFrequency},
    {"[SOURce<n>]:BB:ARBitrary:FCP[:STATe]", kState},
    {"[SOURce<n>]:BB:ARBitrary:MODE", accepting(kArbMode)},
    {"[SOURce<n>]:BB:ARBitrary:TRIGger[:SEQuence<n>]:ABORt", kAction},
    {"[SOURce<n>]:BB:ARBitrary:TRIGger[:SEQuence<n>]:DELay", kTime},
    {"[SOURce<n>]:BB:ARBitrary:TRIGger[:SEQuence<n>]:EXTernal:DELay", kTime},
    {"[SOURce<n>]:BB:ARBitrary:TRIGger[:SEQuence<n>]:EXTernal:SLOPe", accepting(kArbTrigSlope)},
    {"[SOURce<n>]:BB:ARBitrary:TRIGger[:SEQuence<n>]:EXTernal:SOURce", accepting(kArbTrigExtSource)},
    {"[SOURce<n>]:BB:ARBitrary:TRIGger[:SEQuence<n>]:INIT:CONTinuous", kState},
    {"[SOURce<n>]:BB:ARBitrary:TRIGger[:SEQuence<n>]:OUTPut:DELay", kTime},
    {"[SOURce<n>]:BB:ARBitrary:TRIGger[:SEQuence<n>]:OUTPut:POLarity", accepting(kArbTrigPolarity)},
    {"[SOURce<n>]:BB:ARBitrary:TRIGger[:SEQuence<n>]:OUTPut:PWIDth", kTime},
    {"[SOURce<n>]:BB:ARBitrary:TRIGger[:SEQuence<n>]:SOURce", accepting(kArbTrigSource)},
    {"[SOURce<n>]:BB:ARBitrary:TRIGger[:SEQuence<n>]:TYPE", accepting(kArbTrigType)},
    {"[SOURce<n>]:BB:ARBitrary:TRIGger[:SEQuence<n>][:IMMediate]", kAction},
    {"[SOURce<n>]:BB:ARBitrary:TRIGger[:SEQuence<n>]:INIT[:IMMediate]", kAction},
    {"[SOURce<n>]:BB:ARBitrary:WAVeform:CLOCk", kFrequency},
    {"[SOURce<n>]:BB:ARBitrary:WAVeform:DATA:DELete", kAction},
    {"[SOURce<n>]:BB:ARBitrary:WAVeform:DATA:FREE", kCount},
    {"[SOURce<n>]:BB:ARBitrary:WAVeform:FILE", kMissing},
    {"[SOURce<n>]:BB:ARBitrary:WAVeform:FILE:DELete", kMissing},
    {"[SOURce<n>]:BB:ARBitrary:WAVeform:FILE:FREE", kCount},
    {"[SOURce<n>]:BB:ARBitrary:WAVeform:MARKer:COUNt", kCount},
    {"[SOURce<n>]:BB:ARBitrary:WAVeform:MARKer:STATe", kState},
    {"[SOURce<n>]:BB:ARBitrary:WAVeform:STATe", kState},
    {"[SOURce<n>]:BB:ARBitrary:WSEGment", kMissing},
    {"[SOURce<n>]:BB:ARBitrary:WSEGment:COUNt", kCount},
    {"[SOURce<n>]:BB:ARBitrary:WSEGment:MF<n>", kState},
    {"[SOURce<n>]:BB:ARBitrary:WSEGment:MF<n>:INPut:SLOPe", accepting(kSegInputSlope)},
    {"[SOURce<n>]:BB:ARBitrary:WSEGment:MF<n>:INPut[:STATe]", kState},
    {"[SOURce<n>]:BB:ARBitrary:WSEGment:MF<n>:INPut:WSEGment", kCount},
    {"[SOURce<n>]:BB:ARBitrary:WSEGment:MODE", rejecting(kSegMode)},
    {"[SOURce<n>]:BB:ARBitrary:WSEGment:REServed", kCount},
    {"[SOURce<n>]:BB:ARBitrary:WSEGment:SOURce", rejecting(kSegSource)},
    {"[SOURce<n>]:BB:ARBitrary:WSEQuence:LOAD:ERRor", kReading},
    {"[SOURce<n>]:BB:ARBitrary:WSEQuence:RUN", kAction},

    // Noise generator of the baseband.
    {"[SOURce<n>]:BB:AWGN:BANDwidth", kFrequency},
    {"[SOURce<n>]:BB:AWGN:CNR", kLevel},
    {"[SOURce<n>]:BB:AWGN:POWer:CARRier", kLevel},
    {"[SOURce<n>]:BB:AWGN:POWer:CONTrol", rejecting(kAwgnPowerControl)},
    {"[SOURce<n>]:BB:AWGN:POWer:NOISe", kLevel},
    {"[SOURce<n>]:BB:AWGN[:STATe]", kState},

    // Digital modulation.
    {"[SOURce<n>]:BB:DM:CLOCk", kFrequency},
    {"[SOURce<n>]:BB:DM:FILTer:PARameter", kNumber},
    {"[SOURce<n>]:BB:DM:FILTer:TYPE", rejecting(kDmFilterType)},
    {"[SOURce<n>]:BB:DM:FORMat", rejecting(kDmFormat)},
    {"[SOURce<n>]:BB:DM:OSAMpling", kCount},
    {"[SOURce<n>]:BB:DM:PATTern:LENGth", kCount},
    {"[SOURce<n>]:BB:DM:SRATe", kFrequency},
    {"[SOURce<n>]:BB:DM:STATe", kState},

    // Carrier levelling.
    {"[SOURce<n>]:CARRier:ALC:ADC", kCount},
    {"[SOURce<n>]:CARRier:ALC:DAC", kCount},
    {"[SOURce<n>]:CARRier:DAT", kCount},
    {"[SOURce<n>]:CARRier:REFerence:DAT", kCount},
    {"[SOURce<n>]:CARRier:REFerence:STATe", kState},
    {"[SOURce<n>]:CARRier:STATe", kState},

    // Coupling of two sources.
    {"[SOURce<n>]:COUPling", kState},
    {"[SOURce<n>]:COUPling:OFFSet", kFrequency},

    // DME pulse generator.
    {"[SOURce<n>]:DME:APULse:ATTenuation", kLevel},
    {"[SOURce<n>]:DME:APULse:DELay", kTime},
    {"[SOURce<n>]:DME:APULse:PFALl", kTime},
    {"[SOURce<n>]:DME:APULse:PRISe", kTime},
    {"[SOURce<n>]:DME:APULse:PSELect", kCount},
    {"[SOURce<n>]:DME:APULse:PSPacing", kTime},
    {"[SOURce<n>]:DME:APULse:PTYPe", rejecting(kDmePulseType)},
    {"[SOURce<n>]:DME:APULse:PWIDth", kTime},
    {"[SOURce<n>]:DME:APULse:STATe", kState},
    {"[SOURce<n>]:DME:CLOCk", kFrequency},
    {"[SOURce<n>]:DME:DEADtime:DELay", kTime},
    {"[SOURce<n>]:DME:DEADtime:STATe", kState},
    {"[SOURce<n>]:DME:ECHO:ATTenuation", kLevel},
    {"[SOURce<n>]:DME:ECHO:DELay", kTime},
    {"[SOURce<n>]:DME:ECHO:STATe", kState},
    {"[SOURce<n>]:DME:FILTer", rejecting(kDmeFilter)},
    {"[SOURce<n>]:DME:FREQuency", kFrequency},
    {"[SOURce<n>]:DME:INTerference:ATTenuation", kLevel},
    {"[SOURce<n>]:DME:INTerference:DELay", kTime},
    {"[SOURce<n>]:DME:INTerference:STATe", kState},
    {"[SOURce<n>]:DME:PFALl", kTime},
    {"[SOURce<n>]:DME:PRISe", kTime},
    {"[SOURce<n>]:DME:PSPacing", kTime},
    {"[SOURce<n>]:DME:PWIDth", kTime},
    {"[SOURce<n>]:DME:STATe", kState},

    // Fast control port. Its control switches belong to the port's sweep
    // module, whose registration nothing calls.
    {"[SOURce<n>]:FCPort:CONTrol:AMPLitude",
     scpi_leaf_bool(&Device_isFcpAmplCtrlEnabled, &Device_enableFcpAmplCtrl, &Device_disableFcpAmplCtrl)},
    {"[SOURce<n>]:FCPort:CONTrol:FREQuency",
     scpi_leaf_bool(&Device_isFcpFreqCtrlEnabled, &Device_enableFcpFreqCtrl, &Device_disableFcpFreqCtrl)},
    {"[SOURce<n>]:FCPort:CONTrol:LIST",
     scpi_leaf_bool(&Device_isFcpListCtrlEnabled, &Device_enableFcpListCtrl, &Device_disableFcpListCtrl)},
    {"[SOURce<n>]:FCPort:DIRection", rejecting(kFcpDirection)},
    {"[SOURce<n>]:FCPort:MODE", kNoMembers},
    {"[SOURce<n>]:FCPort:STReam:CALibrate", kAction},
    {"[SOURce<n>]:FCPort:STReam:IQ", kState},
    {"[SOURce<n>]:FCPort:STReam:SEGment", kState},
    {"[SOURce<n>]:FCPort:TEST[:STATe]", kState},

    // Frequency-shift keying.
    {"[SOURce<n>]:FSK:DEViation", kFrequency},
    {"[SOURce<n>]:FSK:STATe", kState},

    // I/Q crest factors.
    {"[SOURce<n>]:IQ:CRESt:AUTOmatic", kState},
    {"[SOURce<n>]:IQ:CRESt:AWGN", kLevel},
    {"[SOURce<n>]:IQ:CRESt:MANual", kLevel},
    {"[SOURce<n>]:IQ:CRESt[:TOTal]", kLevel},
    {"[SOURce<n>]:IQ:STATe", kState},

    // Local oscillators.
    {"[SOURce<n>]:LO1:FREQ", kFrequency},
    {"[SOURce<n>]:LO1:STATe", kState},
    {"[SOURce<n>]:LO2:FREQ", kFrequency},
    {"[SOURce<n>]:LO2:STATe", kState},

    // Multi-function ports: MF alone is the count, MF<n> a port.
    {"[SOURce<n>]:MF:COUNt", kCount},
    {"[SOURce<n>]:MF<n>", kState},
    {"[SOURce<n>]:MF<n>:INPut:STATe", kState},
    {"[SOURce<n>]:MF<n>:OUTPut:ARB:SOURce", accepting(kMfArbSource)},
    {"[SOURce<n>]:MF<n>:OUTPut:MARK:SOURce", kCount},
    {"[SOURce<n>]:MF<n>:OUTPut:PULM:SOURce", accepting(kMfPulmSource)},
    {"[SOURce<n>]:MF<n>:OUTPut:SOURce", accepting(kMfOutputSource)},
    {"[SOURce<n>]:MF<n>:OUTPut:STATe", kState},
    {"[SOURce<n>]:MF<n>:OUTPut:SWEep:SOURce", accepting(kMfSweepSource)},

    // Noise source.
    {"[SOURce<n>]:NOISe:POWer", kLevel},
    {"[SOURce<n>]:NOISe:STATe", kState},

    // Supply outputs.
    {"[SOURce<n>]:SUPPly<n>:CURRent", kNumber},
    {"[SOURce<n>]:SUPPly<n>:STATe", kState},
    {"[SOURce<n>]:SUPPly<n>:VOLTage", kNumber},

    // Tuning voltages.
    {"[SOURce<n>]:TUNE:DUT:STATus", kReading},
    {"[SOURce<n>]:TUNE:DUT:VOLTage", kNumber},
    {"[SOURce<n>]:TUNE:EXTernal:VOLTage", kNumber},
    {"[SOURce<n>]:TUNE:REFerence<n>:MAXimum", kNumber},
    {"[SOURce<n>]:TUNE:REFerence<n>:MINimum", kNumber},
    {"[SOURce<n>]:TUNE:VOLTage", kNumber},
};

}  // namespace

// The last table joined into the first part of the tree, in which the [SOURce<n>] groups stand at
// the end.
std::span<const scpi_row> scpi_tree_sourceOtherRows() { return kRows; }
