/*
 * Carries out the service commands under DIAGnostic<n> and offers them as one constant table. The
 * working leaves check the state, parse the text with shared helpers and mostly call the device
 * through scpi_callDirect, where a default steps in for an operation that is not installed; the
 * result becomes the status or the answer. Keyword settings use small tables that map a word to a
 * device code and, where a query exists, back again. Block transfers are only started by their
 * leaf: reads send an empty block, and the I/Q upload hands over callbacks that drop the bytes and
 * close the upload. The remaining rows are accepted without effect or answer -113.
 */
#include "tree/scpi_tree_diag_service.h"

#include <cstdio>
#include <cstring>

#include "core/kxdebug.h"
#include "device/device_fptrs.h"
#include "scpi/scpi_exec_blockdata.h"
#include "scpi/scpi_isparam.h"
#include "scpi/scpi_stringconv.h"
#include "tree/scpi_parser_context.h"
#include "tree/scpi_tree_leaf_helpers.h"

namespace {

// Sent where an operation hands back no buffer: an empty block, never bytes
// read through a missing pointer.
const char kNoBytes[1] = {0};

// Adapts the double parser to the float parameter that the voltage rows need. *value is written
// even when the conversion fails, so callers must go by the returned code and not by the number.
int32_t parseFloat(char* text, float* value)
{
    double d = 0.0;
    const int32_t rc = scpi_str2double(text, &d);
    *value = static_cast<float>(d);
    return rc;
}

// Which is the number of the resistor and comes from the table row: PN:LOOP:R2 uses resistance<2>,
// which calls Device_setResistance with 2 and the parsed value. When the value cannot be taken,
// the device is not called.
template <int32_t Which>
void resistance(scpi_leafCall& c)
{
    uint32_t value = 0;
    if (scpi_tree_oneValue(c, scpi_str2uint, &value))
        *c.status = scpi_callDirect(Device_setResistance, c.device, Which, value);
}

// The attenuation is optional. "ALC:SOFTware 12" first sets the attenuation to 12 and then starts
// the soft ALC; without a parameter just the start runs and the attenuation is left as it is.
void softAlc(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    char copy[SCPI_NODE_TEXT_SIZE];
    std::snprintf(copy, sizeof copy, "%s", c.params != nullptr ? c.params : "");
    // Asking for zero parameters fails when there is one, which is how its presence is found out.
    // The test works on the copy, so c.params is still untouched when the parameter is really
    // fetched below.
    if (_scpi_getParameters(copy, 0) != 0) {
        char* text = nullptr;
        int32_t value = 0;
        if (!scpi_tree_oneParameter(c, &text))
            return;
        *c.status = scpi_str2int(text, &value);
        if (*c.status != 0)
            return;
        // This has to come before Device_softAlc, so that the run starts with the new attenuation.
        // Its result is not used; the status is the one of the start.
        scpi_callDirect(Device_setSoftAlcAttenuation, c.device, value);
    }
    *c.status = scpi_callDirect(Device_softAlc, c.device);
}

void calibrationDate(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_QUERY) {
        *c.status = scpi_tree_noParameter(c);
        if (*c.status != 0)
            return;
        // A missing date is answered as "0", so the requester gets a reply in either case.
        const char* date = scpi_callDirect(Device_getCalibrationDate, c.device);
        *c.status = date != nullptr ? scpi_tree_answerf(c, "%s", date) : scpi_tree_answerf(c, "0");
        return;
    }
    char* text = nullptr;
    // The state is tested first, so scpi_tree_oneParameter is not reached for a state that is
    // neither query nor command.
    if (c.state != SCPI_MATCH_END || !scpi_tree_oneParameter(c, &text))
        return;
    printd("got '%s' as write date\n", text);
    *c.status = scpi_callDirect(Device_setCalibrationDate, c.device, text);
}

void lomvikIdentity(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_QUERY) {
        *c.status = scpi_tree_noParameter(c);
        if (*c.status != 0)
            return;
        // As with the calibration date, a null pointer is answered as "0" and is not passed to the
        // "%s" format.
        const char* id = scpi_callDirect(Device_getLomvikIdentity, c.device);
        *c.status = id != nullptr ? scpi_tree_answerf(c, "%s", id) : scpi_tree_answerf(c, "0");
        return;
    }
    char* first = nullptr;
    char* second = nullptr;
    if (c.state != SCPI_MATCH_END)
        return;
    *c.status = _scpi_getParameters(c.params, 2, &first, &second);
    if (*c.status == 0)
        *c.status = scpi_callDirect(Device_setLomvikIdentity, c.device, first);
}

// Block reads whose operations give no buffer here: the operations run, the
// answer is an empty block.
template <auto* Size, auto* Handler>
void emptyBlockRead(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status != 0)
        return;
    // Size and Handler are addresses of pointer variables, so the operations installed at this
    // moment are called. Their results are dropped, and the length sent below is 0 whatever the
    // size operation returns.
    scpi_callDirect(*Size, c.device);
    scpi_callDirect(*Handler, c.device);
    *c.status = scpi_exec_startBdSend_memory(c.link, 0, kNoBytes, nullptr, nullptr);
}

// Unlike emptyBlockRead this calls no device operation at all; the query is answered with an empty
// block straight away.
void emptyFvstB(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status == 0)
        *c.status = scpi_exec_startBdSend_memory(c.link, 0, kNoBytes, nullptr, nullptr);
}

// One keyword of a setting. The keyword is what findCode compares with the parameter, the code is
// what the device takes and returns, and the answer is what a query sends back.
struct Code {
    const char* keyword;
    int32_t code;
    // May be nullptr in a table that is used for setting alone; such a table must not be given to
    // answerCode, which formats this text with "%s".
    const char* answer;
};

// The codes start at 1, so a getter that returns 0 matches no row and the query ends with an
// undefined header.
constexpr Code kIfPaths[] = {
    {"DC", 1, "DC"}, {"BP5M", 2, "BP5M"}, {"BP20M", 3, "BP20M"}, {"BP50M", 4, "BP50M"}, {"BP100M", 5, "BP100M"}};
// The answers are the capital letters of the keywords, cut to the SCPI short form: "QUADrature" is
// reported as "QUAD".
constexpr Code kPnModes[] = {{"OPENloop", 1, "OPEN"},
                             {"PLL", 2, "PLL"},
                             {"QUADrature", 3, "QUAD"},
                             {"HELPer", 4, "HELP"},
                             {"EXTOpen", 5, "EXTO"}};
// The code is the sign of the slope, with 0 for off. There are no answer texts because the slope
// has no query.
constexpr Code kSlopes[] = {{"NEGative", -1, nullptr}, {"POSitive", 1, nullptr}, {"OFF", 0, nullptr}};

// The table length N is deduced from the array, so a new row is found without further changes. The
// first match wins, and nullptr tells the caller that the word is unknown.
template <std::size_t N>
const Code* findCode(const Code (&codes)[N], const char* text)
{
    for (const Code& k : codes)
        if (scpi_isParam(k.keyword, text) != 0)
            return &k;
    return nullptr;
}

// The way back from device code to text: with kIfPaths the value 3 is answered as "BP20M". A value
// without a row sends nothing and returns the error, which the caller stores as the status.
template <std::size_t N>
int32_t answerCode(scpi_leafCall& c, const Code (&codes)[N], int32_t value)
{
    for (const Code& k : codes)
        if (k.code == value)
            return scpi_tree_answerf(c, "%s", k.answer);
    return SCPI_ERR_UNDEFINED_HEADER;
}

void ifPath(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_QUERY) {
        *c.status = scpi_tree_noParameter(c);
        // The path is read only after the parameter check has passed. answerCode returns either
        // the result of sending the text or the error for an unknown code.
        if (*c.status == 0)
            *c.status = answerCode(c, kIfPaths, scpi_callDirect(Device_getIFPath, c.device));
        return;
    }
    char* text = nullptr;
    if (c.state != SCPI_MATCH_END || !scpi_tree_oneParameter(c, &text))
        return;
    // "BP50M" is found with code 4, and that number goes to Device_setIFPath. An unknown word
    // never reaches the device and is reported as an undefined header.
    const Code* k = findCode(kIfPaths, text);
    *c.status = k != nullptr ? scpi_callDirect(Device_setIFPath, c.device, k->code) : SCPI_ERR_UNDEFINED_HEADER;
}

// The two words lead to two separate operations without a code, so no table is used. There is no
// query: that form leaves the status as the caller set it.
void ifSelect(scpi_leafCall& c)
{
    char* text = nullptr;
    if (c.state != SCPI_MATCH_END || !scpi_tree_oneParameter(c, &text))
        return;
    if (scpi_isParam("DIR", text) != 0)
        *c.status = scpi_callDirect(Device_selectIFDirectPath, c.device);
    else if (scpi_isParam("CDIR", text) != 0)
        *c.status = scpi_callDirect(Device_selectCNTDirectPath, c.device);
    else
        *c.status = SCPI_ERR_UNDEFINED_HEADER;
}

// Sends -1, 1 or 0 for NEGative, POSitive and OFF. The query form is not served and leaves the
// status alone.
void lockHelperSlope(scpi_leafCall& c)
{
    char* text = nullptr;
    if (c.state != SCPI_MATCH_END || !scpi_tree_oneParameter(c, &text))
        return;
    const Code* k = findCode(kSlopes, text);
    *c.status = k != nullptr ? scpi_callDirect(Device_setLockHelperSlope, c.device, k->code)
                             : SCPI_ERR_UNDEFINED_HEADER;
}

void pnMode(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_QUERY) {
        *c.status = scpi_tree_noParameter(c);
        // The mode number of the device is turned into the short word, so 2 is answered as "PLL";
        // a number outside 1 to 5 gives an undefined header.
        if (*c.status == 0)
            *c.status = answerCode(c, kPnModes, scpi_callDirect(Device_getPnLoopMode, c.device));
        return;
    }
    char* text = nullptr;
    if (c.state != SCPI_MATCH_END || !scpi_tree_oneParameter(c, &text))
        return;
    int32_t number = 0;
    if (findCode(kPnModes, text) == nullptr) {
        *c.status = scpi_str2int(text, &number);
        if (*c.status != 0)
            return;
    }
    *c.status = scpi_callDirect(Device_selectPnLoopMode, c.device);
}

// The I/Q data handler is not part of this firmware: the block is taken and
// dropped, so a block longer than the command buffer never stalls the link.
int dropBytes(void*, int count, std::uint32_t, char*) { return count; }

// Called by the block receiver with the argument that iqData handed over. static_cast from void*
// cannot check the type, so whoever registers this function must pass a scpi_parser_context
// pointer or null; null leads to a call with a null device.
int closeIqData(void* argument, const char*)
{
    auto* context = static_cast<scpi_parser_context*>(argument);
    return scpi_callDirect(Device_closeIqModDataToRam, context != nullptr ? context->device : nullptr);
}

// Works with or without a block header in the parameter. Without one, header stays nullptr and is
// passed on like that; with one, it must be a well-formed block before the device or the receiver
// is started.
void iqData(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    printd("DIAG:MOD:IQ:DATA\n");
    char copy[SCPI_NODE_TEXT_SIZE];
    std::snprintf(copy, sizeof copy, "%s", c.params != nullptr ? c.params : "");
    char* header = nullptr;
    // As in softAlc, the request for zero parameters is tried on a copy to find out whether there
    // is one, and c.params is kept whole for the real fetch.
    if (_scpi_getParameters(copy, 0) != 0) {
        if (!scpi_tree_oneParameter(c, &header))
            return;
        const int length = static_cast<int>(std::strlen(header));
        // The block has to fill the parameter to its last character. For "#15hello", which
        // announces 5 bytes and is 8 characters long, the result must be 8; with a remainder or a
        // broken header the lengths differ and the command is refused.
        if (kxscpi_isArbitraryBlock(header, length) != length) {
            *c.status = SCPI_ERR_ILLEGAL_PARAM;
            return;
        }
    }
    // The device is prepared before the receiver starts, and closeIqData ends the upload with the
    // matching close operation. The parser is handed over as the argument from which closeIqData
    // takes the device.
    scpi_callDirect(Device_writeIqModDataToRam, c.device);
    *c.status = scpi_exec_startBdReceive_handler(c.link, dropBytes, nullptr, closeIqData, parser, header);
}

void pnPlot(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    *c.status = scpi_tree_noParameter(c);
    // A missing plot function is not an error: the status stays 0 and nothing is drawn.
    if (*c.status == 0 && kx_isInstalled(Automeasure_plotTimeData))
        Automeasure_plotTimeData(c.device);
}

// The status is set to 0 before the operation is looked up, so without it the query succeeds but
// sends no text. A nonzero result of the operation is answered as "HIGH", zero as "LOW".
void pnMixer(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    *c.status = 0;
    if (kx_isInstalled(Device_getMixerToCalibrate))
        *c.status = scpi_tree_answerf(c, "%s", Device_getMixerToCalibrate(c.device) != 0 ? "HIGH" : "LOW");
}

// Settings whose members no module installs: a known member answers -113, any
// other parameter is accepted without effect.
constexpr scpi_enumMember kDdsTune[] = {
    {"LOW", nullptr, nullptr, "LOW"}, {"HIGH", nullptr, nullptr, "HIGH"}, {"NORMal", nullptr, nullptr, "NORM"}};
constexpr scpi_enumMember kMfSource[] = {{"DIAGnostic", nullptr, nullptr, "DIAG"},
                                         {"UTRigger", nullptr, nullptr, "UTR"}};
constexpr scpi_enumMember kMfDiagSource[] = {{"CLOCk", nullptr, nullptr, "CLOC"},
                                             {"SYSReference", nullptr, nullptr, "SYSR"},
                                             {"SYNC", nullptr, nullptr, "SYNC"},
                                             {"JREFerence", nullptr, nullptr, "JREF"}};
constexpr scpi_enumMember kIqSource[] = {{"NONE", nullptr, nullptr, "NONE"}, {"RAM", nullptr, nullptr, "RAM"}};
constexpr scpi_enumMember kUtrPolarity[] = {{"NORMal", nullptr, nullptr, "NORM"},
                                            {"INVerted", nullptr, nullptr, "INV"}};

// A node handler without operations: -113, and listed as not supported.
constexpr scpi_leafBody kUnsupported = scpi_leaf_double(nullptr, nullptr, nullptr, nullptr);
// Relies on the joining of adjacent string literals, so the argument must itself be a literal:
// NOT_EXECUTABLE("GS") becomes the row {"DIAGnostic<n>:GS", kUnsupported}. The macro is removed
// again after the table.
#define NOT_EXECUTABLE(header) {"DIAGnostic<n>:" header, kUnsupported}

// The rows hold addresses of the operations' pointer variables, which keeps the table constant
// while operations are installed at run time. In scpi_tree_directValue the value type and the
// parser belong together: int32_t goes with scpi_str2int, uint32_t with scpi_str2uint and float
// with parseFloat. VOUT shows the difference: NEGative and POSitive take whole numbers, VNEGative
// and VPOSitive take float voltages.
constexpr scpi_row kService[] = {
    // Direct calls: the default runs (commands succeed, queries answer "0").
    {"DIAGnostic<n>:ALC:COUPler",
     scpi_leaf_custom(scpi_tree_directValue<&Device_setDetectorCoupler, int32_t, scpi_str2int>)},
    {"DIAGnostic<n>:ALC:SOFTware", scpi_leaf_custom(softAlc)},
    {"DIAGnostic<n>:ALG:ADC1", scpi_leaf_action({&Device_diagAlgAdc1}, scpi_call::direct)},
    {"DIAGnostic<n>:AMP:COUPling", scpi_leaf_custom(scpi_tree_directValue<&Device_selectHP, uint32_t, scpi_str2uint>)},
    {"DIAGnostic<n>:BAND", scpi_leaf_custom(scpi_tree_directValue<&Device_setFilterBand, int32_t, scpi_str2int>)},
    {"DIAGnostic<n>:CALibration:DATE", scpi_leaf_custom(calibrationDate)},
    {"DIAGnostic<n>:CNTR:READ",
     scpi_leaf_custom(emptyBlockRead<&Device_getCntrAvailableBytes, &Device_cntrBlockDataHandler>)},
    {"DIAGnostic<n>:CNTR:STARt", scpi_leaf_action({&Device_cntrStartContinuousCounting}, scpi_call::direct)},
    {"DIAGnostic<n>:CNTR:STOP", scpi_leaf_action({&Device_cntrStopContinuousCounting}, scpi_call::direct)},
    {"DIAGnostic<n>:DDS:CLOCk:STORe", scpi_leaf_action({&Device_storeDdsClockConfiguration}, scpi_call::direct)},
    {"DIAGnostic<n>:LOMvik:SN", scpi_leaf_custom(lomvikIdentity)},
    {"DIAGnostic<n>:LOMvik:TEST", scpi_leaf_action({&Device_storeCalibrationData}, scpi_call::direct)},
    {"DIAGnostic<n>:FPGA:COMMands:IMMediate",
     scpi_leaf_action({&Device_fpgaCommandsImmediate}, scpi_call::direct, scpi_form::complete)},
    {"DIAGnostic<n>:FPGA:RESet", scpi_leaf_action({&Device_resetFpga}, scpi_call::direct)},
    {"DIAGnostic<n>:FVST:CAPTure", scpi_leaf_action({&Device_captureFvstSamples}, scpi_call::direct)},
    {"DIAGnostic<n>:FVST:READ:A", scpi_leaf_custom(emptyBlockRead<&Device_fvstAGetHBytes, &Device_fvstAHandler>)},
    {"DIAGnostic<n>:FVST:READ:B", scpi_leaf_custom(emptyFvstB)},
    {"DIAGnostic<n>:IF:PATH", scpi_leaf_custom(ifPath)},
    {"DIAGnostic<n>:IF:SELect", scpi_leaf_custom(ifSelect)},
    {"DIAGnostic<n>:LOCKhelper:SLOPe", scpi_leaf_custom(lockHelperSlope)},
    {"DIAGnostic<n>:LOCKhelper:VOLTage",
     scpi_leaf_custom(scpi_tree_directValue<&Device_setLockhelperVoltage, float, parseFloat>)},
    {"DIAGnostic<n>:MODulation:IQ:DATA", scpi_leaf_custom(iqData)},
    {"DIAGnostic<n>:MODulation:OFFSet",
     scpi_leaf_custom(scpi_tree_directValue<&Device_setFtwOffset, uint32_t, scpi_str2uint>)},
    {"DIAGnostic<n>:MUX:DIVider",
     scpi_leaf_custom(scpi_tree_directValue<&Device_setMuxDivider, int32_t, scpi_str2int>)},
    {"DIAGnostic<n>:PN:LOOP:C", scpi_leaf_action({&Device_selectLoopC}, scpi_call::direct)},
    {"DIAGnostic<n>:PN:LOOP:R1", scpi_leaf_custom(resistance<1>)},
    {"DIAGnostic<n>:PN:LOOP:R2", scpi_leaf_custom(resistance<2>)},
    {"DIAGnostic<n>:PN:LOOP:R3", scpi_leaf_custom(resistance<3>)},
    {"DIAGnostic<n>:PN:MODE", scpi_leaf_custom(pnMode)},
    {"DIAGnostic<n>:PN:SENSitivity",
     scpi_leaf_custom(scpi_tree_directValue<&Device_setRefSensitivity, uint32_t, scpi_str2uint>)},
    {"DIAGnostic<n>:PRINT:MORV:PATH", scpi_leaf_action({&Device_printPathInfo}, scpi_call::direct)},
    {"DIAGnostic<n>:VCO:INST", scpi_leaf_action({&Device_instantCalVco}, scpi_call::direct)},
    {"DIAGnostic<n>:VOUT:NEGative", scpi_leaf_custom(scpi_tree_directValue<&Device_setVoutNeg, int32_t, scpi_str2int>)},
    {"DIAGnostic<n>:VOUT:POSitive", scpi_leaf_custom(scpi_tree_directValue<&Device_setVoutPos, int32_t, scpi_str2int>)},
    {"DIAGnostic<n>:VOUT:VNEGative",
     scpi_leaf_custom(scpi_tree_directValue<&Device_setVoutIntNegVoltage, float, parseFloat>)},
    {"DIAGnostic<n>:VOUT:VPOSitive",
     scpi_leaf_custom(scpi_tree_directValue<&Device_setVoutIntPosVoltage, float, parseFloat>)},

    // Accepted without effect.
    {"DIAGnostic<n>:DDS:TUNE", scpi_leaf_enum(kDdsTune, SCPI_ENUM_ACCEPTING)},
    {"DIAGnostic<n>:MF<n>:OUTPut:SOURce", scpi_leaf_enum(kMfSource, SCPI_ENUM_ACCEPTING)},
    {"DIAGnostic<n>:MF<n>:OUTPut:DIAGnostic:SOURce", scpi_leaf_enum(kMfDiagSource, SCPI_ENUM_ACCEPTING)},
    {"DIAGnostic<n>:MODulation:IQ:SOURce", scpi_leaf_enum(kIqSource, SCPI_ENUM_ACCEPTING)},
    {"DIAGnostic<n>:UTRigger:POLarity", scpi_leaf_enum(kUtrPolarity, SCPI_ENUM_ACCEPTING)},
    {"DIAGnostic<n>:LOMvik:CMD", scpi_leaf_none(1, 0, scpi_form::command)},
    {"DIAGnostic<n>:PN:PLOT", scpi_leaf_custom(pnPlot)},
    {"DIAGnostic<n>:PN:MIXer", scpi_leaf_custom(pnMixer)},

    // Not executable in this firmware.
    NOT_EXECUTABLE("AIQ:[STATe]"), NOT_EXECUTABLE("ALC:DAT"), NOT_EXECUTABLE("ALC:PROCessvalue"),
    NOT_EXECUTABLE("AM:CALibration"), NOT_EXECUTABLE("AMP:ADC"), NOT_EXECUTABLE("AMP:AUTO"),
    NOT_EXECUTABLE("AMP:CURRent"), NOT_EXECUTABLE("AMP:DAC"), NOT_EXECUTABLE("AN:AMPL:CBAK"),
    NOT_EXECUTABLE("AN:IF:DITH"), NOT_EXECUTABLE("AN:IF:FREQ:A"), NOT_EXECUTABLE("AN:IF:FREQ:B"),
    NOT_EXECUTABLE("AN:IF:VTUN:A"), NOT_EXECUTABLE("AN:IF:VTUN:B"), NOT_EXECUTABLE("AN:METHod"),
    NOT_EXECUTABLE("ARBitrary:ANALog:CLOCk"), NOT_EXECUTABLE("ATTenuation<n>"), NOT_EXECUTABLE("AWGN:MODE"),
    NOT_EXECUTABLE("AWGN:RATE:DATA"), NOT_EXECUTABLE("AWGN:RATE:NOISe"), NOT_EXECUTABLE("BASeband<n>:LIMit"),
    NOT_EXECUTABLE("CALibration:ALC"), NOT_EXECUTABLE("CALibration:ATTenuation"),
    NOT_EXECUTABLE("CALibration:ATTenuation:MINimum"), NOT_EXECUTABLE("CALibration:TRACeable"),
    NOT_EXECUTABLE("CNTR:BYTEs"), NOT_EXECUTABLE("CNTR:DDC:PINC"), NOT_EXECUTABLE("CNTR:DDC:STAT"),
    NOT_EXECUTABLE("CNTR:FILTer"), NOT_EXECUTABLE("CNTR:GATE"), NOT_EXECUTABLE("COMCheck"),
    NOT_EXECUTABLE("COMPlete"), NOT_EXECUTABLE("CRESt:AWGN"), NOT_EXECUTABLE("CRESt:MANual"),
    NOT_EXECUTABLE("CRESt:TOTal"), NOT_EXECUTABLE("DALC:CONDition"), NOT_EXECUTABLE("DALC:GAIN"),
    NOT_EXECUTABLE("DALC:GAIN:AUTO"), NOT_EXECUTABLE("DALC:LCC"), NOT_EXECUTABLE("DALC:TIME"),
    NOT_EXECUTABLE("DCM:FREQ"), NOT_EXECUTABLE("DCM:IF"), NOT_EXECUTABLE("DCM:STAT"),
    NOT_EXECUTABLE("DDS:CLOCk:CROSsing"), NOT_EXECUTABLE("DDS:CLOCk:DCYC"), NOT_EXECUTABLE("DDS:CLOCk:PHASe"),
    NOT_EXECUTABLE("DDS:FTW"), NOT_EXECUTABLE("DDS:FTW:STEP"), NOT_EXECUTABLE("DDS:OUTPut"),
    NOT_EXECUTABLE("DOUBler:ATTenuation"), NOT_EXECUTABLE("LOMvik:TCG"),
    NOT_EXECUTABLE("EVENt:ARBitrary:IQUNderrun"), NOT_EXECUTABLE("EVENt:RFControl:LOST"),
    NOT_EXECUTABLE("FBANd"), NOT_EXECUTABLE("FCP:DELay:VALid"), NOT_EXECUTABLE("FCP:DIRection"),
    NOT_EXECUTABLE("FCP:STReam:OUTPut"), NOT_EXECUTABLE("FILTpath"), NOT_EXECUTABLE("FM:CALibrate"),
    NOT_EXECUTABLE("FM:DISCriminator"), NOT_EXECUTABLE("FN:AMPL:CBAK"), NOT_EXECUTABLE("FN:IF:DITH"),
    NOT_EXECUTABLE("FN:IF:FREQ:A"), NOT_EXECUTABLE("FN:IF:FREQ:B"), NOT_EXECUTABLE("FN:IF:VTUN:A"),
    NOT_EXECUTABLE("FN:IF:VTUN:B"), NOT_EXECUTABLE("FN:METHod"), NOT_EXECUTABLE("FPGA:BYTes"),
    NOT_EXECUTABLE("FPGA:CLOCk:SLIP"), NOT_EXECUTABLE("FPGA:JESD"), NOT_EXECUTABLE("FPGA:LOG"),
    NOT_EXECUTABLE("FPGA:RESet:COUNt"), NOT_EXECUTABLE("FVST:CONTinuous"), NOT_EXECUTABLE("FVST:DEMOD:A"),
    NOT_EXECUTABLE("FVST:DEMOD:B"), NOT_EXECUTABLE("FVST:DEMOD:MONO"), NOT_EXECUTABLE("FVST:DIVider:A"),
    NOT_EXECUTABLE("FVST:DIVider:B"), NOT_EXECUTABLE("FVST:HYSTeresis"), NOT_EXECUTABLE("FVST:LEVel"),
    NOT_EXECUTABLE("FVST:LEVel:HIGH"), NOT_EXECUTABLE("FVST:LEVel:LOW"), NOT_EXECUTABLE("FVST:MODE"),
    NOT_EXECUTABLE("FVST:OFFSet:A"), NOT_EXECUTABLE("FVST:OFFSet:B"), NOT_EXECUTABLE("FVST:SAMPles:A"),
    NOT_EXECUTABLE("FVST:SAMPles:B"), NOT_EXECUTABLE("GS"), NOT_EXECUTABLE("GS:BASeband"),
    NOT_EXECUTABLE("IO:CLEar"), NOT_EXECUTABLE("IO:SET"), NOT_EXECUTABLE("IS:FREQ"),
    NOT_EXECUTABLE("LOCKhelper:TFAL"), NOT_EXECUTABLE("LOCKhelper:TRISe"), NOT_EXECUTABLE("LOCKhelper:TWAI"),
    NOT_EXECUTABLE("LUT:TEST"), NOT_EXECUTABLE("MF<n>"), NOT_EXECUTABLE("MODulation:IQ:ARBitrary"),
    NOT_EXECUTABLE("MODulation:IQ:CIQ:AMPLitude"), NOT_EXECUTABLE("MODulation:IQ:CIQ:ANGLe"),
    NOT_EXECUTABLE("MODulation:IQ:CIQ:I"), NOT_EXECUTABLE("MODulation:IQ:CIQ:Q"),
    NOT_EXECUTABLE("MODulation:IQ:CIQ:STATe"), NOT_EXECUTABLE("MODulation:IQ:IMMBlank"),
    NOT_EXECUTABLE("MODulation:IQ:MONitor:READ"), NOT_EXECUTABLE("MODulation:IQ:MONitor:STARt"),
    NOT_EXECUTABLE("MODulation:IQ:OFFset"), NOT_EXECUTABLE("MODulation:IQ:PATH"),
    NOT_EXECUTABLE("MODulation:IQ:PREscaler"), NOT_EXECUTABLE("MODulation:IQ:RATE"),
    NOT_EXECUTABLE("MODulation:IQ:STATe"), NOT_EXECUTABLE("OFFS"), NOT_EXECUTABLE("PHASe"),
    NOT_EXECUTABLE("PHASe:ADC"), NOT_EXECUTABLE("PHASe:ALIgn"), NOT_EXECUTABLE("PHASe:MODE"),
    NOT_EXECUTABLE("PHASe:SLIP"), NOT_EXECUTABLE("PHS"), NOT_EXECUTABLE("PLL:CP"), NOT_EXECUTABLE("PLL:FREQuency"),
    NOT_EXECUTABLE("PLL:IDIVider"), NOT_EXECUTABLE("PLL:MDIVider"), NOT_EXECUTABLE("PLL:NDIVider"),
    NOT_EXECUTABLE("PLL:RDIVider"), NOT_EXECUTABLE("PN:FD:CHANnel"), NOT_EXECUTABLE("PN:FD:STAGes"),
    NOT_EXECUTABLE("PN:FD<n>:CORRelations"), NOT_EXECUTABLE("PN:FD<n>:SAMPles"), NOT_EXECUTABLE("PN:IF"),
    NOT_EXECUTABLE("PN:LOCK:TIME"), NOT_EXECUTABLE("PN:LOOP:CAPacity"), NOT_EXECUTABLE("PN:LOOP:CAPacity:LIST"),
    NOT_EXECUTABLE("PN:LOOP:CORRection:K1"), NOT_EXECUTABLE("PN:LOOP:CORRection:K2"),
    NOT_EXECUTABLE("PN:MEAS:FTIM"), NOT_EXECUTABLE("PN:MEAS:INFO"), NOT_EXECUTABLE("PN:MEAS:LTIM"),
    NOT_EXECUTABLE("PN:MEAS:TIME"), NOT_EXECUTABLE("PN:PD"), NOT_EXECUTABLE("PN:PREAmp"),
    NOT_EXECUTABLE("PN:VCO:HIGHsensitivity:SENSitivity"), NOT_EXECUTABLE("PN:VCO:LOWNoise:SENSitivity"),
    NOT_EXECUTABLE("PN:VCO:NORMal:SENSitivity"), NOT_EXECUTABLE("PN:VCO:SENSitivity"), NOT_EXECUTABLE("PN:VTUNe"),
    NOT_EXECUTABLE("POWer:MAXimum"), NOT_EXECUTABLE("POWer:MINimum"), NOT_EXECUTABLE("POWer:TRANsition"),
    NOT_EXECUTABLE("PREAmplifier"), NOT_EXECUTABLE("PREAmplifier<n>"), NOT_EXECUTABLE("PREThreshold"),
    NOT_EXECUTABLE("RFControl"), NOT_EXECUTABLE("RFControl:BLANk:ENABle"), NOT_EXECUTABLE("SPEC:BUF1"),
    NOT_EXECUTABLE("SPEC:BUF2"), NOT_EXECUTABLE("SPEC:CALibration"), NOT_EXECUTABLE("SPEC:FLO1"),
    NOT_EXECUTABLE("SPEC:FLO2"), NOT_EXECUTABLE("SPEC:FREQency:OFFSet"), NOT_EXECUTABLE("SPEC:PATH"),
    NOT_EXECUTABLE("STATus<n>"), NOT_EXECUTABLE("SUPPly<n>:CURRent:ADC"), NOT_EXECUTABLE("SUPPly<n>:VOLTage:DAC"),
    NOT_EXECUTABLE("TEMPerature:ALL"), NOT_EXECUTABLE("TEMPerature:CALibration"),
    NOT_EXECUTABLE("TEMPerature:FPGA"), NOT_EXECUTABLE("TEMPerature:NCAL"), NOT_EXECUTABLE("TEST:FIR"),
    NOT_EXECUTABLE("TEST:FPGA"), NOT_EXECUTABLE("TEST:IS"), NOT_EXECUTABLE("TEST:IS:EXEC"),
    NOT_EXECUTABLE("TEST:PARSer:CONTtroller"), NOT_EXECUTABLE("TEST:PARSer:DDS"),
    NOT_EXECUTABLE("TEST:PARSer:OUT"), NOT_EXECUTABLE("TEST:PARSer:REFerence"), NOT_EXECUTABLE("TRAN:COUPling"),
    NOT_EXECUTABLE("TRIGger:MASTer"), NOT_EXECUTABLE("TRIGger:MASTer:SOURce"),
    NOT_EXECUTABLE("TRIGger:SLAVe:PHASe"), NOT_EXECUTABLE("TRIGger:SLAVe:POLYphase"),
    NOT_EXECUTABLE("TRIGger:SLAVe:POLarity"), NOT_EXECUTABLE("TRIGger:SLAVe:STARt"),
    NOT_EXECUTABLE("TRIGger:SLAVe:SYNChronize"), NOT_EXECUTABLE("UTRigger"), NOT_EXECUTABLE("UTRigger:PWIDth"),
    NOT_EXECUTABLE("VCO:CALibrate"), NOT_EXECUTABLE("VCO:CALibrate:COMPlete"), NOT_EXECUTABLE("VCO:CALibrate:STOP"),
    NOT_EXECUTABLE("VCO:CALibrate:SUCCess"), NOT_EXECUTABLE("VCO:CONFigure"), NOT_EXECUTABLE("VCO:CONFigure:ADC"),
    NOT_EXECUTABLE("VCO:CONFigure:APPly"), NOT_EXECUTABLE("VCO:CONFigure:BAND"),
    NOT_EXECUTABLE("VCO:CONFigure:BIAS"), NOT_EXECUTABLE("VCO:CONFigure:CORE"),
    NOT_EXECUTABLE("VCO:CONFigure:FREQuency"), NOT_EXECUTABLE("VCO:CONFigure:POWer"),
    NOT_EXECUTABLE("VCO:CONFigure:READ"), NOT_EXECUTABLE("VCO:POWer"), NOT_EXECUTABLE("VCO:TUNE:DELay"),
    NOT_EXECUTABLE("VOR:FREQ"), NOT_EXECUTABLE("VVA:B3B4"), NOT_EXECUTABLE("VVA:IN"),
    NOT_EXECUTABLE("VVA:SENSitivity"),
};

#undef NOT_EXECUTABLE

}  // namespace

// Hands out a view of the constant table; nothing is copied, and the length follows from the
// number of rows.
std::span<const scpi_row> scpi_tree_diagServiceRows() { return kService; }
