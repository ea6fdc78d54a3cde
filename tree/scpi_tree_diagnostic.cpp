/*
 * Serves the DIAGnostic<n> headers: kDiagnostic ties a header to a ready-made leaf or to a handler
 * here, and scpi_tree_diagnosticRows hands that table out. A handler gets a scpi_leafCall, looks
 * at c.state where command and query differ, parses c.params, runs a device, panel or file
 * operation, and leaves its result in *c.status and, for a query, in c.answer. A handler that
 * returns early on a form it does not serve, or on an operation that is not installed, often
 * leaves *c.status as the caller set it, so that preset is part of the contract. File transfers
 * are only started here, with callbacks handed over for their completion.
 */
#include "tree/scpi_tree_diagnostic.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/kxgpib.h"
#include "comm/kxhcupdate.h"
#include "core/firmware.h"
#include "core/kxdebug.h"
#include "core/kxmath.h"
#include "core/kxmath_sine.h"
#include "core/kxstuff.h"
#include "device/device.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "device/device_global.h"
#include "device/selftest.h"
#include "hw/kxspi.h"
#include "platform/kx_path.h"
#include "scpi/scpi_exec_blockdata.h"
#include "scpi/scpi_isparam.h"
#include "scpi/scpi_link.h"
#include "scpi/scpi_parameterListParser.h"
#include "scpi/scpi_stringconv.h"
#include "tree/kx_xml_config_writer.h"
#include "tree/scpi_parser.h"
#include "tree/scpi_parser_context.h"
#include "tree/scpi_tree_leaf_helpers.h"

namespace {

// Shared by two rows: FW:LOGFile sends this file, while FW:STATus reports merely whether it
// exists.
constexpr const char* kFwLog = "/korvane/dev/fwupdate";
// TEST:DH stores its received block here and its query sends the same file back.
constexpr const char* kTestBin = "/media/ram/test.bin";
// Size of the path buffers passed to the device's filename operations. Those calls carry no size
// argument, so a model's path has to fit in 128 bytes including its terminator.
constexpr int kPathRoom = 128;

// One or two parameters: the count, or the parameter error (status set).
int oneOrTwo(scpi_leafCall& c, char** first, char** second)
{
    // The trial count runs on a copy, so c.params is still untouched for the parse that hands out
    // the caller's pointers. The pointers a and b from the trial are dropped, because the copy
    // ends with this function.
    char copy[SCPI_NODE_TEXT_SIZE];
    std::snprintf(copy, sizeof copy, "%s", c.params != nullptr ? c.params : "");
    char* a = nullptr;
    char* b = nullptr;
    int32_t rc = _scpi_getParameters(copy, 2, &a, &b);
    int n = 2;
    // Two parameters are tried first. "3,4" succeeds and is parsed again from c.params; "3"
    // reports a missing parameter and is parsed as one, with *second set to null. Empty or null
    // text fails that parse as well and ends in the error branch.
    if (rc == 0) {
        rc = _scpi_getParameters(c.params, 2, first, second);
    } else if (rc == SCPI_ERR_MISSING_PARAM) {
        n = 1;
        *second = nullptr;
        rc = _scpi_getParameters(c.params, 1, first);
    }
    // The status is written on failure alone. After a non-zero return the caller must set
    // *c.status itself.
    if (rc != 0) {
        *c.status = rc;
        return 0;
    }
    return n;
}

// One parameter: false with the status set when the count is wrong.
// ---- report, listing, build, memory --------------------------------------------------

void configuration(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    // The count is taken before the transfer starts because it only decides about the ASCII header
    // below; a parameter that is present is not an error here.
    const bool noParameter = _scpi_getParameters(c.params, 0) == 0;
    // The file must be written before the send can open it. A return of 0 means it was not, and
    // the query ends with the status unchanged.
    if (writeXMLFile() == 0)
        return;
    *c.status = scpi_exec_startBdSend_file(c.link, KX_XML_CONFIG_FILE, eraseXMLCallback, parser);
    if (*c.status == 0 && noParameter)
        scpi_exec_bdSend_asciiHeader(c.link);
    *c.status = 0;
}

void listCommands(scpi_leafCall& c)
{
    // Global state, set before the walk so that it is in force from the first node on.
    scpiListMode = 1;
    *c.status = 0;
    scpi_analize_listAllCommands(c.link, c.unit, c.answer, c.room, 0, 1);
}

void build(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    *c.status = scpi_tree_answerf(c, "%s, %s", DEVICE_BUILD_DATE, DEVICE_BUILD_TIME);
}

void memory(scpi_leafCall& c)
{
    // The command form passes null for both figures and sends no answer; the query form takes the
    // same two figures back and answers them as "size,locked".
    if (c.state == SCPI_MATCH_END) {
        kxstuff_printMemoryUsage(nullptr, nullptr);
        *c.status = 0;
        return;
    }
    if (c.state != SCPI_MATCH_QUERY)
        return;
    uint64_t size = 0;
    uint64_t locked = 0;
    kxstuff_printMemoryUsage(&size, &locked);
    // Whole 64-bit figures: a virtual size above 4 GiB must not wrap.
    *c.status = scpi_tree_answerf(c, "%llu,%llu", static_cast<unsigned long long>(size),
                                  static_cast<unsigned long long>(locked));
}

// gpibState is read with one load() and answered as a plain number, whatever the form of the call.
void gpib(scpi_leafCall& c) { *c.status = scpi_tree_answerf(c, "%d", static_cast<int>(gpibState.load())); }

// Gives an argument-free configuration function the getter signature that scpi_leaf_query is used
// with in the MODulation rows. The device is ignored, so the result is the same for whichever <n>
// was addressed.
template <int (*Uses)(void)>
int32_t usesModule(Device*)
{
    return Uses();
}

// ---- modulation, attenuation ---------------------------------------------------------

void modulationCoupling(scpi_leafCall& c)
{
    int32_t value = 0;
    // 0 selects DC coupling; another integer, negative ones included, selects AC. When the value
    // cannot be read, neither operation runs.
    if (scpi_tree_oneValue(c, scpi_str2int, &value))
        *c.status = value == 0 ? scpi_callDirect(Device_setFmCouplingDc, c.device)
                               : scpi_callDirect(Device_setFmCouplingAc, c.device);
}

// One or two integers (the second 0 when absent). False with the status set.
bool oneOrTwoIntegers(scpi_leafCall& c, int32_t* first, int32_t* second)
{
    char* a = nullptr;
    char* b = nullptr;
    // "7" gives first = 7 and second = 0, "7,2" gives 7 and 2. The caller cannot tell "7" from
    // "7,0".
    if (oneOrTwo(c, &a, &b) == 0)
        return false;
    *second = 0;
    *c.status = scpi_str2int(a, first);
    // The second text is converted only after the first succeeded, so the status keeps the first
    // error.
    if (*c.status == 0 && b != nullptr)
        *c.status = scpi_str2int(b, second);
    return *c.status == 0;
}

void distribute(scpi_leafCall& c)
{
    int32_t first = 0;
    int32_t second = 0;
    // The state is tested before the parameters, so a query returns without being parsed. Bad
    // parameters are reported ahead of a missing operation, which is looked up only afterwards.
    if (c.state != SCPI_MATCH_END || !oneOrTwoIntegers(c, &first, &second))
        return;
    *c.status = kx_isInstalled(Device_distributeAtt) ? Device_distributeAtt(c.device, first, second)
                                                     : SCPI_ERR_UNDEFINED_HEADER;
}

void distributeSupported(scpi_leafCall& c)
{
    // The query answers "1" only where the operation is installed. Otherwise the call falls
    // through to distribute, which ignores a query and leaves the status alone; the command form
    // behaves exactly like the DISTribute row.
    if (c.state == SCPI_MATCH_QUERY && kx_isInstalled(Device_distributeAtt)) {
        *c.status = scpi_tree_answerf(c, "1");
        return;
    }
    distribute(c);
}

void tax(scpi_leafCall& c)
{
    char* a = nullptr;
    char* b = nullptr;
    // The state comes first so that a query is not parsed. oneOrTwo leaves b null for a single
    // parameter, and second then stays 0.
    if (c.state != SCPI_MATCH_END || oneOrTwo(c, &a, &b) == 0)
        return;
    uint32_t first = 0;
    uint32_t second = 0;
    *c.status = scpi_str2uint(a, &first);
    if (*c.status == 0 && b != nullptr)
        *c.status = scpi_str2uint(b, &second);
    if (*c.status != 0)
        return;
    // The two-value operation is preferred. A model with just the total operation gets the first
    // value alone: "10,5" becomes (10, 5) in the first case and 10 in the second, where the 5 is
    // checked as a number and then dropped.
    if (kx_isInstalled(Device_setStepAttenuation))
        *c.status = Device_setStepAttenuation(c.device, static_cast<int32_t>(first), static_cast<int32_t>(second));
    else if (kx_isInstalled(Device_setTotalStepAttenuation))
        *c.status = Device_setTotalStepAttenuation(c.device, first);
    else
        *c.status = SCPI_ERR_UNDEFINED_HEADER;
}

// ---- calibration ------------------------------------------------------------------------

void calibrationRead(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status != 0)
        return;
    char path[kPathRoom] = {};
    // The default name goes in first, so it stands when the device has no filename operation to
    // overwrite it.
    std::snprintf(path, sizeof path, "%s", "/korvane/temp/calibration-check.csv");
    if (kx_isInstalled(Device_getReadbackCalibrationFilename))
        Device_getReadbackCalibrationFilename(c.device, path);
    // Ends the string at the last byte whatever the device operation wrote, so that readers of
    // path stop inside the buffer.
    path[kPathRoom - 1] = '\0';
    scpi_exec_startBdSend_file(c.link, path, DiagCalRead_Callback, parser);
    *c.status = 0;
}

// A reception in either framing: no parameter (binary framing follows) or the
// "#nLLL" header as the one parameter.
void receiveInto(scpi_leafCall& c, const char* path, BlockDataDoneCallback done, const char* tooMany = nullptr,
                 BlockDataCheckCallback check = nullptr)
{
    // Asking for zero parameters is a probe and runs on a copy, which leaves c.params whole for
    // the real parse that yields the header.
    char copy[SCPI_NODE_TEXT_SIZE];
    std::snprintf(copy, sizeof copy, "%s", c.params != nullptr ? c.params : "");
    char* header = nullptr;
    // Zero parameters keep header null, and that null is what tells the receiver to expect the
    // binary framing. With a parameter, the header text is passed on instead.
    if (_scpi_getParameters(copy, 0) != 0) {
        if (tooMany != nullptr)
            printd("%s", tooMany);
        *c.status = _scpi_getParameters(c.params, 1, &header);
        if (*c.status != 0)
            return;
        // Only a complete "#nLLL" header: other text would start a transfer of
        // garbage length into the file.
        const int length = static_cast<int>(std::strlen(header));
        // The recognised length must cover the whole text. "#3100" has 5 characters and passes
        // only if 5 comes back; a header with further text behind it gives a different count and
        // is refused before the target file is involved.
        if (kxscpi_isArbitraryBlock(header, length) != length) {
            *c.status = SCPI_ERR_ILLEGAL_PARAM;
            return;
        }
    }
    *c.status = scpi_exec_startBdReceive_checkedFile(c.link, path, check, done, parser, header);
}

void calibrationWrite(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    printd("DIAG:CAL:WRIT\n");
    char path[kPathRoom] = {};
    // As in calibrationRead, the default name is stored first and the device may replace it.
    std::snprintf(path, sizeof path, "%s", "/korvane/dev/calibration.csv");
    if (kx_isInstalled(Device_getCalibrationFilename))
        Device_getCalibrationFilename(c.device, path);
    path[kPathRoom - 1] = '\0';
    // The one receiver here that also supplies a check callback; the other callers of receiveInto
    // leave it null.
    receiveInto(c, path, DiagCalWrit_Callback, "DIAG:CAL:WRIT got too many params\n", DiagCalWrit_Check);
}

// Success in any case: a refused or missing file leaves the table in use.
void calibrationLoad(scpi_leafCall& c)
{
    // Without the load operation the call returns before its parameters are looked at, with the
    // status unchanged.
    if (c.state != SCPI_MATCH_END || !kx_isInstalled(Device_loadCalibrationData))
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status == 0)
        Device_loadCalibrationData(c.device);
}

void calibrationMode(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    // "FIRM" needs the three operations together. If a single one is missing the answer is "SOFT"
    // alone.
    const bool firmware = kx_isInstalled(Device_correctAlc) && kx_isInstalled(Device_correctAttenuation) &&
                          kx_isInstalled(Device_findMinAttenuation);
    *c.status = scpi_tree_answerf(c, "%s", firmware ? "FIRM,SOFT" : "SOFT");
}

void peLimit(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY || !kx_isInstalled(Device_getPELimit))
        return;
    // The limit is formatted only after the device reported success, so the initial 0 is never
    // answered in place of a failed reading. 12.5 is answered as "12.50".
    float limit = 0.0f;
    *c.status = Device_getPELimit(c.device, &limit);
    if (*c.status == 0)
        *c.status = scpi_tree_answerf(c, "%.2f", static_cast<double>(limit));
}

void ilsVorWrite(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    printd("DIAG:CAL:ILSV:WRIT\n");
    // No check and no extra log text are passed, so the framing rules of receiveInto are the only
    // ones applied before the transfer starts.
    receiveInto(c, "/korvane/dev/ils_vor_calibration.csv", DiagCalIlsvWrit_Callback);
}

void lomvikTcs(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    printd("DIAG:LOM:TCS\n");
    receiveInto(c, "/korvane/dev/lomvik_calibration.csv", DiagLomTcs_Callback);
}

// ---- synthesizer ------------------------------------------------------------------------

void referenceFtw(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    // Parsed directly because the word is 64 bits wide, while scpi_str2uint fills 32. strtoull
    // reports no error through this call: null or empty text gives 0, "12,34" gives 12, and a
    // number beyond 64 bits becomes ULLONG_MAX.
    const unsigned long long word = std::strtoull(c.params != nullptr ? c.params : "", nullptr, 10);
    *c.status = scpi_callDirect(Device_setReferenceDdsFtw, c.device, static_cast<uint64_t>(word));
}

// The bands as "%lld" values; without the operation the list query answers.
template <auto* Slot>
void bands(scpi_leafCall& c)
{
    // Slot is the address of an operation that is tested and called through that pointer at run
    // time, which lets one body serve both BANDs and BANDs:ALC.
    if (c.state != SCPI_MATCH_QUERY)
        return;
    if (!kx_isInstalled(*Slot)) {
        *c.status = 0;
        // The list query writes c.answer itself and returns the length. Zero or a negative result
        // leaves *c.answerLength alone, and the status stays 0.
        const int n = paramListParser_ListFreqBandQuery(c.link, c.params, c.answer, c.room, scpi_analyse_cbufFull);
        if (n > 0)
            *c.answerLength = n;
        return;
    }
    kx_freq bandsHz[100] = {};
    int32_t count = 0;
    *c.status = (*Slot)(c.device, bandsHz, 100, &count);
    if (*c.status != 0)
        return;
    // count comes from the device and may exceed the 100 entries offered. The loop must not read
    // past bandsHz, so surplus bands are left out of the answer.
    if (count > 100)
        count = 100;
    char* out = c.answer;
    // A zero or negative room becomes 0. snprintf then writes nothing but still returns the needed
    // length, so the first value already takes the error branch.
    std::size_t room = c.room > 0 ? static_cast<std::size_t>(c.room) : 0;
    int32_t length = 0;
    for (int32_t i = 0; i < count; i++) {
        // Only the integer part of a frequency is sent. Bands of 1000 and 2000 add "1000" (4) and
        // ",2000" (5), giving a length of 9.
        const int n = std::snprintf(out, room, i == 0 ? "%lld" : ",%lld", static_cast<long long>(bandsHz[i].integer));
        // snprintf returns the length it needed, so n equal to room already means a cut value,
        // since the terminator needs a byte too. With a room of 6, "1000" leaves 2 and ",2000"
        // needs 6: the answer is emptied and a query error set, so that a partial list never looks
        // complete.
        if (n < 0 || static_cast<std::size_t>(n) >= room) {
            if (c.answer != nullptr && c.room > 0)
                c.answer[0] = '\0';
            *c.answerLength = 0;
            *c.status = SCPI_ERR_QUERY;
            return;
        }
        out += n;
        room -= static_cast<std::size_t>(n);
        length += n;
    }
    *c.answerLength = length;
}

// The synthesizer's table file of a leaf without parameters; nullptr with the
// status set (-113 where the model names none).
const char* lutFile(scpi_leafCall& c)
{
    *c.status = scpi_tree_noParameter(c);
    if (*c.status != 0)
        return nullptr;
    // The name belongs to the device side and is passed on as a pointer, not copied here. On
    // success the status is still 0, and the caller replaces it with the result of starting the
    // transfer.
    const char* name = scpi_callDirect(Device_getSynthesizerLutFilename, c.device);
    if (name == nullptr)
        *c.status = SCPI_ERR_UNDEFINED_HEADER;
    return name;
}

void lutRead(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    if (const char* name = lutFile(c))
        *c.status = scpi_exec_startBdSend_file(c.link, name, nullptr, parser);
}

void lutWrite(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    // lutFile refuses parameters, so the "#nLLL" form that receiveInto accepts does not exist here
    // and the header is passed as null. The table registers this handler through
    // scpi_tree_binaryUpload.
    if (const char* name = lutFile(c))
        *c.status = scpi_exec_startBdReceive_file(c.link, name, DiagLutWrit_Callback, parser, nullptr);
}

// ---- firmware ----------------------------------------------------------------------------

void firmwareData(scpi_leafCall& c) { receiveInto(c, FIRMWARE_PACKAGE, nullptr); }

void firmwareStatus(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    struct stat st{};
    // Existence alone decides: "-1" when the log can be found, "0" otherwise. A stat that fails
    // for another reason also counts as absent.
    const bool exists = ::stat(kx_path(kFwLog).c_str(), &st) == 0;
    *c.status = scpi_tree_answerf(c, "%s", exists ? "-1" : "0");
}

// The installer starts only through the hand-off's compatibility and signature
// check; a refused package leaves the unit running.
void firmwareUpdate(scpi_leafCall& c)
{
    // These three run in this order before the installer is started. A unit without one of them
    // skips it, and their results do not influence the outcome.
    for (auto* slot : {&Device_enableMaintenanceMode, &Device_disableLedReady, &Device_disableLedRemote}) {
        if (kx_isInstalled(*slot))
            (*slot)(c.device);
    }
    *c.status = installFirmware(c.device) != 0 ? 0 : SCPI_ERR_INVALID_FORMAT;
}

// ---- panel -----------------------------------------------------------------------------

void panelLine(scpi_leafCall& c)
{
    // The query answers a fixed text and does not contact the panel.
    if (c.state == SCPI_MATCH_QUERY) {
        *c.status = scpi_tree_answerf(c, "HC comm test: command only!");
        return;
    }
    char* text = nullptr;
    if (c.state != SCPI_MATCH_END || !scpi_tree_oneParameter(c, &text))
        return;
    printd("DIAG:HC <%s>\n", text);
    // The text goes to the panel as received. Nothing is taken back from the call, so the status
    // reports success once a parameter was present.
    Kxhcupdate(text);
    *c.status = 0;
}

void panelWriteCycles(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    int32_t cycles = 0;
    *c.status = Kxhcupdate_getEepromWriteCycles(&cycles);
    // The count is answered only after a successful read; otherwise the panel's error is the
    // status.
    if (*c.status == 0)
        *c.status = scpi_tree_answerf(c, "%d", static_cast<int>(cycles));
}

// ---- device ----------------------------------------------------------------------------

void ioUpdate(scpi_leafCall& c)
{
    // c.state is not looked at, so the query form triggers the update too and succeeds without
    // answer text.
    Device_ioupdate();
    *c.status = 0;
}

void reset(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    char copy[SCPI_NODE_TEXT_SIZE];
    std::snprintf(copy, sizeof copy, "%s", c.params != nullptr ? c.params : "");
    // Probed on a copy: no parameter means the normal reset, otherwise c.params is parsed again
    // below for the keyword.
    if (_scpi_getParameters(copy, 0) == 0) {
        // On a unit without this operation the command does nothing and leaves the status as it
        // was.
        if (kx_isInstalled(Device_reset)) {
            printd("scpi_parser(): settings reset (*RST)\n");
            Device_reset(c.device);
            *c.status = 0;
        }
        return;
    }
    char* text = nullptr;
    if (!scpi_tree_oneParameter(c, &text))
        return;
    // scpi_isParam returns 0 for no match, so this branch refuses keywords other than FULL.
    if (scpi_isParam("FULL", text) == 0) {
        *c.status = SCPI_ERR_UNDEFINED_HEADER;
        return;
    }
    printd("scpi_parser(): Full reset (*RST)\n");
    // The SPI reset comes first and does not depend on the device: it runs even if
    // Device_resetFull turns out not to be installed.
    kxspiReset();
    *c.status = scpi_callDirect(Device_resetFull, c.device);
}

void resetScope(scpi_leafCall& c)
{
    // The index is the stored reset cause: 0 power-up, 1 firmware, 2 user. kKeywords and kAnswers
    // must keep the same order, and a new entry also means raising the bounds in the range check
    // and the loop below.
    static constexpr const char* kKeywords[] = {"POWerup", "FIRMware", "USERreset"};
    static constexpr const char* kAnswers[] = {"POW", "FIRM", "USER"};
    if (c.state == SCPI_MATCH_QUERY) {
        *c.status = scpi_tree_noParameter(c);
        if (*c.status != 0)
            return;
        // Read once into a local, so that the range check and the array index use the same value.
        // A cause outside 0 to 2 has no keyword and is answered with an error.
        const int cause = device_config_reset_cause;
        *c.status = cause >= 0 && cause <= 2 ? scpi_tree_answerf(c, "%s", kAnswers[cause]) : SCPI_ERR_UNDEFINED_HEADER;
        return;
    }
    char* text = nullptr;
    if (c.state != SCPI_MATCH_END || !scpi_tree_oneParameter(c, &text))
        return;
    *c.status = SCPI_ERR_UNDEFINED_HEADER;
    // The error is already in the status and only a match clears it. "FIRMware" matches at i = 1,
    // stores 1, and the query then answers "FIRM".
    for (int i = 0; i < 3; i++) {
        if (scpi_isParam(kKeywords[i], text) != 0) {
            device_config_reset_cause = i;
            *c.status = 0;
            return;
        }
    }
}

// Seconds, slept in microseconds. A negative time, or one whose microsecond count
// does not fit 32 bits, is refused without sleeping.
void sleepFor(scpi_leafCall& c)
{
    printd("got <DIAG:SLE>\n");
    char* text = nullptr;
    // Both forms need the time as their parameter; the query sleeps as well and answers
    // afterwards.
    if ((c.state != SCPI_MATCH_END && c.state != SCPI_MATCH_QUERY) || !scpi_tree_oneParameter(c, &text))
        return;
    double seconds = 0.0;
    *c.status = scpi_str2double(text, &seconds);
    // Whatever conversion error occurred, the caller sees it as out of range.
    if (*c.status != 0) {
        *c.status = SCPI_ERR_DATA_OUT_OF_RANGE;
        return;
    }
    const double us = seconds * 1e6;
    // Written as a negated comparison so that NaN, which fails every comparison, is refused with
    // the negative times. The upper bound is 2^32 microseconds: 4294.967296 s is the first time
    // refused.
    if (!(us >= 0.0) || us >= 4294967296.0) {
        *c.status = SCPI_ERR_DATA_OUT_OF_RANGE;
        return;
    }
    // Blocks the calling thread for the whole time. 0.5 s becomes 500000 microseconds; fractions
    // of a microsecond are cut off by the cast.
    usleep(static_cast<useconds_t>(us));
    *c.status = c.state == SCPI_MATCH_QUERY ? scpi_tree_answerf(c, "%f", seconds) : 0;
}

void serialNumber(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_QUERY) {
        char copy[SCPI_NODE_TEXT_SIZE];
        std::snprintf(copy, sizeof copy, "%s", c.params != nullptr ? c.params : "");
        const char* name = nullptr;
        char* text = nullptr;
        // name stays null for a query without parameter and is otherwise the one given. The probe
        // uses the copy so that scpi_tree_oneParameter can still parse the original.
        if (_scpi_getParameters(copy, 0) != 0) {
            if (!scpi_tree_oneParameter(c, &text))
                return;
            name = text;
        }
        // An unknown name is not an error: a null result is answered as an empty string.
        const char* sn = device_config_getSubSN(name);
        *c.status = scpi_tree_answerf(c, "%s", sn != nullptr ? sn : "");
        return;
    }
    char* oldSn = nullptr;
    char* newSn = nullptr;
    if (c.state != SCPI_MATCH_END)
        return;
    *c.status = _scpi_getParameters(c.params, 2, &oldSn, &newSn);
    if (*c.status != 0)
        return;
    int changed = 0;
    *c.status = device_config_setSN(oldSn, newSn, &changed);
    // The changed flag decides, not the status, so the panel is told about a change even if the
    // call also returned an error.
    if (changed != 0)
        Kxhcupdate_sn(c.device);
}

// Set is fixed at compile time, one instance for each SPI1 row, and its return value becomes the
// status. The number is read as signed and then converted, so -1 arrives as 4294967295.
template <int (*Set)(unsigned)>
void spiValue(scpi_leafCall& c)
{
    int32_t value = 0;
    if (scpi_tree_oneValue(c, scpi_str2int, &value))
        *c.status = Set(static_cast<unsigned>(value));
}

void temperatureNames(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY || !kx_isInstalled(Device_getTemperaturesExt))
        return;
    // The operation delivers temperatures and names together. The values and their count are
    // needed for the call but not used; the query answers the names alone.
    float values[100] = {};
    int32_t count = 0;
    char names[256] = {};
    *c.status = Device_getTemperaturesExt(c.device, values, 100, &count, names, sizeof names);
    // Guarantees an end within the buffer before the names are formatted with %s.
    names[sizeof names - 1] = '\0';
    if (*c.status == 0)
        *c.status = scpi_tree_answerf(c, "%s", names);
}

// ---- tests -------------------------------------------------------------------------------

// The test menu reads the console's own terminal: refused at once from any
// other link, or when standard input is no terminal, so no remote command can
// start it or block the executor on its input.
void test(scpi_leafCall& c)
{
    // The null test has to stay in front, since strcmp would read through a missing link. The
    // comparison is exact, including upper and lower case.
    const bool console = c.link != nullptr && std::strcmp(c.link->linkName, "Console") == 0;
    if (!console || isatty(STDIN_FILENO) == 0) {
        *c.status = SCPI_ERR_EXECUTION;
        return;
    }
    if (kx_isInstalled(Device_test))
        *c.status = Device_test(c.device);
}

void testBlock(scpi_leafCall& c)
{
    // The query returns what the command form stored, so sending a block and reading it back
    // exercises both directions of the transfer.
    if (c.state == SCPI_MATCH_QUERY) {
        *c.status = scpi_tree_noParameter(c);
        if (*c.status == 0)
            *c.status = scpi_exec_startBdSend_file(c.link, kTestBin, nullptr, parser);
        return;
    }
    if (c.state != SCPI_MATCH_END)
        return;
    printd("DIAG:TEST:DH receive block data to handler test\n");
    // The handler test has no module here: the block goes to the file.
    receiveInto(c, kTestBin, nullptr);
}

void testMath(scpi_leafCall& c)
{
    uint32_t value = 0;
    // The value is parsed as unsigned but printed as int, so inputs from 2147483648 up appear
    // negative in the answer.
    if (scpi_tree_oneValue(c, scpi_str2uint, &value))
        *c.status = scpi_tree_answerf(c, "value %d, result %d", static_cast<int>(value), kxmath_integerLog2(value));
}

// Scans the external reference from 10 MHz to 250 MHz and prints the jumps.
void testReference(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    // The scan follows the read-back, not the requested frequency. request and previous start
    // equal, so the first pass normally compares 10 MHz with itself and reports nothing. The
    // handler returns only when the scan is over, and its findings go to standard output rather
    // than into the answer.
    double request = 10'000'000.0;
    double previous = 10'000'000.0;
    double step = 1.0;
    while (request <= 250'000'000.0) {
        kx_freq f{};
        double2kxfreq(&request, &f);
        // The setter's result is not used; the read-back below decides whether the frequency was
        // taken.
        scpi_callDirect(Device_setReferenceFrequencyJump, c.device, &f);
        const kx_freq* set = scpi_callDirect(Device_getReferenceFrequency, c.device);
        // Without a read-back (or at 0 Hz) the scan would never advance.
        if (set == nullptr) {
            *c.status = SCPI_ERR_UNDEFINED_HEADER;
            return;
        }
        const double readBack = kxfreq2double(set, nullptr);
        // A zero would also become previous, the divisor of the next ppm figure.
        if (readBack == 0.0) {
            *c.status = SCPI_ERR_UNDEFINED_HEADER;
            return;
        }
        // Relative to the previous read-back, so the 2 ppm threshold is 20 Hz at 10 MHz and 500 Hz
        // at 250 MHz. Downward jumps give a negative figure and are not printed.
        const double ppm = (readBack - previous) * 1'000'000.0 / previous;
        if (ppm > 2.0)
            std::printf("%f Hz to %f Hz: %f ppm\n", previous, readBack, ppm);
        // An unchanged read-back widens the step by 1 Hz, a changed one resets it. If 10000000 is
        // read back twice, the requests are 10000002 and then 10000003; once 10000003 is read
        // back, the next is 10000004. The growing step gets the scan across a range where the
        // device keeps returning the same frequency.
        step = readBack == previous ? step + 1.0 : 1.0;
        request = readBack + step;
        previous = readBack;
    }
    std::printf("done!\n");
    *c.status = 0;
}

void testSine(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status == 0)
        kxmath_testSin();
}

void pulmResolution(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY || !kx_isInstalled(Device_getPulmInternalResolution))
        return;
    // The converter fills c.answer and *c.answerLength itself, which is why scpi_tree_answerf is
    // not used here.
    const kx_time t = Device_getPulmInternalResolution(c.device);
    *c.status = scpi_kx_time2str(&t, c.answer, c.room, c.answerLength);
}

// Exercises the crash handler; the recovery unit has none to exercise.
void segfault(scpi_leafCall& c)
{
    // On a unit running with fallbackEnabled set, and for a query, nothing is raised and the
    // status stays as it was.
    if (c.state != SCPI_MATCH_END || fallbackEnabled != 0)
        return;
    ::raise(SIGSEGV);
}

// The tuning leaf is unsigned; the reference keeps a signed word.
uint32_t getRoscTuning(Device* d)
{
    // The cast keeps the bit pattern: a tuning of -1 reads as 4294967295, and setRoscTuning turns
    // that number back into -1. A unit without the operation reads as 0, while setting it there is
    // an error.
    return kx_isInstalled(Device_getAbsoluteRoscTuning) ? static_cast<uint32_t>(Device_getAbsoluteRoscTuning(d))
                                                        : 0u;
}

int setRoscTuning(Device* d, uint32_t value)
{
    return kx_isInstalled(Device_setAbsoluteRoscTuning)
               ? Device_setAbsoluteRoscTuning(d, static_cast<int32_t>(value))
               : SCPI_ERR_UNDEFINED_HEADER;
}

int setBearingPhase(Device* d, double value)
{
    // The device operation takes the angle by pointer, so this wrapper gives it the plain double
    // signature that scpi_leaf_double expects. The pointer refers to a local and is valid for the
    // duration of the call only.
    const kx_angle angle = value;
    return kx_isInstalled(Device_setVorBearingCorrectionPhase) ? Device_setVorBearingCorrectionPhase(d, &angle)
                                                               : SCPI_ERR_UNDEFINED_HEADER;
}

// ---- tables --------------------------------------------------------------------------------

constexpr scpi_enumMember kTriggerSource[] = {
    {"IMMediate", &Device_setTriggerSourceImmediate, &Device_isTriggerSourceImmediate, "IMM"},
    {"A", nullptr, nullptr, nullptr},
    {"B", nullptr, nullptr, nullptr},
    {"EXTernal", &Device_setTriggerSourceExternal, &Device_isTriggerSourceExternal, "EXT"},
};

// Binds headers to leaves; capitals mark the short form and brackets an optional node, as usual in
// SCPI. The numeric leaves take getter, minimum, maximum and setter in that order, with nullptr
// for a part the row does not offer: ALC:VERSion can only be read, the ILS and VOR corrections
// only set. ATTenuation and PN:ASET use the same getter and setter, so a change through one is
// seen through the other; PN:ASET just has no limits to query.
constexpr scpi_row kDiagnostic[] = {
    {"DIAGnostic<n>:[CONFiguration]", scpi_leaf_custom(configuration)},
    {"DIAGnostic<n>:LIST:CMD", scpi_leaf_custom(listCommands)},
    {"DIAGnostic<n>:BUILd", scpi_leaf_custom(build)},
    {"DIAGnostic<n>:MEMory", scpi_leaf_custom(memory)},
    {"DIAGnostic<n>:GPIB", scpi_leaf_custom(gpib)},

    // ALC and attenuation.
    {"DIAGnostic<n>:ALC:ATTenuator",
     scpi_leaf_bool(&Device_isAlcAttenuatorEnabled, &Device_enableAlcAttenuator, &Device_disableAlcAttenuator)},
    {"DIAGnostic<n>:ALC:CONTrolvalue",
     scpi_leaf_uint32(&Device_getAlcControlValue, nullptr, nullptr, &Device_setAlcControlValue)},
    {"DIAGnostic<n>:ALC:DAC", scpi_leaf_uint32(&Device_getAlcDac, nullptr, nullptr, &Device_setAlcDac)},
    {"DIAGnostic<n>:ALC:MARGin", scpi_leaf_uint32(&Device_getAlcMargin, nullptr, nullptr, &Device_setAlcMargin)},
    {"DIAGnostic<n>:ALC:SETPoint",
     scpi_leaf_uint32(&Device_getAlcSetpoint, nullptr, nullptr, &Device_setAlcSetpoint)},
    {"DIAGnostic<n>:ALC:VERSion", scpi_leaf_uint32(&Device_getAlcVersion, nullptr, nullptr, nullptr)},
    {"DIAGnostic<n>:ATTenuation",
     scpi_leaf_uint32(&Device_getTotalStepAttenuation, &Device_getTotalStepAttenuationMin,
                      &Device_getTotalStepAttenuationMax, &Device_setTotalStepAttenuation)},
    {"DIAGnostic<n>:ATTenuation:DISTribute", scpi_leaf_custom(distribute)},
    {"DIAGnostic<n>:ATTenuation:DISTribute:SUPPorted", scpi_leaf_custom(distributeSupported)},
    {"DIAGnostic<n>:PN:ASET",
     scpi_leaf_uint32(&Device_getTotalStepAttenuation, nullptr, nullptr, &Device_setTotalStepAttenuation)},
    {"DIAGnostic<n>:TAX", scpi_leaf_custom(tax)},
    {"DIAGnostic<n>:BOARd:POWer", scpi_leaf_pow(&Device_getBoardPower, nullptr, nullptr, &Device_setBoardPower)},
    {"DIAGnostic<n>:VVA:LIMit", scpi_leaf_uint32(&Device_getVvaLimit, nullptr, nullptr, &Device_setVvaLimit)},
    {"DIAGnostic<n>:ROSCillator:TUNE",
     scpi_leaf_uint32(getRoscTuning, nullptr, nullptr, setRoscTuning)},

    // Calibration.
    {"DIAGnostic<n>:CALibration",
     scpi_leaf_bool(&Device_isCalibrationModeEnabled, &Device_enableCalibrationMode, &Device_disableCalibrationMode)},
    {"DIAGnostic<n>:CALibration:LOAD", scpi_leaf_custom(calibrationLoad)},
    {"DIAGnostic<n>:CALibration:READ", scpi_leaf_custom(calibrationRead)},
    {"DIAGnostic<n>:CALibration:WRITe", scpi_leaf_custom(calibrationWrite)},
    {"DIAGnostic<n>:CALibration:MODE", scpi_leaf_custom(calibrationMode)},
    {"DIAGnostic<n>:CALibration:PE:LIMit", scpi_leaf_custom(peLimit)},
    {"DIAGnostic<n>:CALibration:ILSVor:READ",
     scpi_leaf_blockOut("/korvane/dev/ils_vor_calibration.csv", DiagCalIlsvRead_Callback, false)},
    {"DIAGnostic<n>:CALibration:ILSVor:WRITe", scpi_leaf_custom(ilsVorWrite)},
    {"DIAGnostic<n>:LOMvik:TCS", scpi_leaf_custom(lomvikTcs)},

    // ILS and VOR corrections.
    {"DIAGnostic<n>:ILS:AM:PREWarp", scpi_leaf_double(nullptr, nullptr, nullptr, &Device_setIlsAmPrewarp)},
    {"DIAGnostic<n>:ILS:AM0:CORRection", scpi_leaf_double(nullptr, nullptr, nullptr, &Device_setIlsAm0Correction)},
    {"DIAGnostic<n>:ILS:AM1:CORRection", scpi_leaf_double(nullptr, nullptr, nullptr, &Device_setIlsAm1Correction)},
    {"DIAGnostic<n>:VOR:AM:PREWarp", scpi_leaf_double(nullptr, nullptr, nullptr, &Device_setVorAmPrewarp)},
    {"DIAGnostic<n>:VOR:AM0:CORRection", scpi_leaf_double(nullptr, nullptr, nullptr, &Device_setVorAm0Correction)},
    {"DIAGnostic<n>:VOR:AM1:CORRection", scpi_leaf_double(nullptr, nullptr, nullptr, &Device_setVorAm1Correction)},
    {"DIAGnostic<n>:VOR:BEARing:CORRection:PHASe",
     scpi_leaf_double(nullptr, nullptr, nullptr, setBearingPhase)},
    {"DIAGnostic<n>:VOR:BEARing:CORRection:WEIGht",
     scpi_leaf_double(nullptr, nullptr, nullptr, &Device_setVorBearingCorrectionWeight)},

    // Modulation.
    {"DIAGnostic<n>:MODulation", scpi_leaf_query(usesModule<device_config_usesModulations>, "%d")},
    {"DIAGnostic<n>:MODulation:AM", scpi_leaf_query(usesModule<device_config_usesAmplitudeModulation>, "%d")},
    {"DIAGnostic<n>:MODulation:FM", scpi_leaf_query(usesModule<device_config_usesFrequencyModulation>, "%d")},
    {"DIAGnostic<n>:MODulation:PM", scpi_leaf_query(usesModule<device_config_usesPhaseModulation>, "%d")},
    {"DIAGnostic<n>:MODulation:PULM", scpi_leaf_query(usesModule<device_config_usesPulseModulation>, "%d")},
    {"DIAGnostic<n>:MODulation:PULM:PWREsolution", scpi_leaf_custom(pulmResolution)},
    {"DIAGnostic<n>:MODulation:ADC", scpi_leaf_query(&Device_getFmPmAdcValue, "%d", scpi_call::direct)},
    {"DIAGnostic<n>:MODulation:ACDC", scpi_leaf_custom(modulationCoupling)},
    {"DIAGnostic<n>:AM:DEPTh",
     scpi_leaf_custom(scpi_tree_directValue<&Device_setAmDepthSlope, double, scpi_str2double>)},
    {"DIAGnostic<n>:AM:PREWarp",
     scpi_leaf_custom(scpi_tree_directValue<&Device_setAmPrewarpSlope, double, scpi_str2double>)},

    // Synthesizer.
    {"DIAGnostic<n>:DDS:REFerence:[FTW]", scpi_leaf_custom(referenceFtw)},
    {"DIAGnostic<n>:FREQuency:BANDs", scpi_leaf_custom(bands<&Device_getFrequencyBands>)},
    {"DIAGnostic<n>:FREQuency:BANDs:ALC", scpi_leaf_custom(bands<&Device_getAlcFrequencyBands>)},
    {"DIAGnostic<n>:FREQuency:BANDs:LIST", scpi_leaf_list(paramListParser_ListFreqBandQuery, scpi_form::query)},
    {"DIAGnostic<n>:LUT:READ", scpi_leaf_custom(lutRead)},
    {"DIAGnostic<n>:LUT:WRITe", scpi_leaf_custom(scpi_tree_binaryUpload<lutWrite>)},
    {"DIAGnostic<n>:PLL:LOOPfilter",
     scpi_leaf_custom(scpi_tree_directValue<&Device_setLoopFilterValue, uint32_t, scpi_str2uint>)},
    {"DIAGnostic<n>:VCO:TEST:HIGH", scpi_leaf_action({&Device_testTuneHigh}, scpi_call::direct, scpi_form::any)},
    {"DIAGnostic<n>:FVST:TRIGger", scpi_leaf_enum(kTriggerSource, SCPI_ENUM_REJECTING)},

    // Firmware.
    {"DIAGnostic<n>:FW:DATA", scpi_leaf_custom(firmwareData)},
    {"DIAGnostic<n>:FW:LOGFile", scpi_leaf_blockOut(kFwLog, nullptr, true)},
    {"DIAGnostic<n>:FW:STATus", scpi_leaf_custom(firmwareStatus)},
    {"DIAGnostic<n>:FW:UPDate", scpi_leaf_custom(firmwareUpdate)},

    // Panel.
    {"DIAGnostic<n>:HC", scpi_leaf_custom(panelLine)},
    {"DIAGnostic<n>:HC:EE:WC", scpi_leaf_custom(panelWriteCycles)},

    // Unit.
    {"DIAGnostic<n>:IOUPdate", scpi_leaf_custom(ioUpdate)},
    {"DIAGnostic<n>:NETLog", scpi_leaf_blockOut("/var/volatile/netlog.txt", nullptr, false)},
    {"DIAGnostic<n>:RESet", scpi_leaf_custom(reset)},
    {"DIAGnostic<n>:RESet:SCOPe", scpi_leaf_custom(resetScope)},
    {"DIAGnostic<n>:SLEep", scpi_leaf_custom(sleepFor)},
    {"DIAGnostic<n>:SN", scpi_leaf_custom(serialNumber)},
    {"DIAGnostic<n>:SPI1:CSDelay", scpi_leaf_custom(spiValue<kxspiSetChipSelectDelay>)},
    {"DIAGnostic<n>:SPI1:DIVider", scpi_leaf_custom(spiValue<kxspiSetBitrateDivider>)},
    {"DIAGnostic<n>:TEMPerature:ALL:NAME", scpi_leaf_custom(temperatureNames)},
    {"DIAGnostic<n>:SEGFault", scpi_leaf_custom(segfault)},

    // Tests.
    {"DIAGnostic<n>:TEST", scpi_leaf_custom(test)},
    {"DIAGnostic<n>:TEST:DH", scpi_leaf_custom(testBlock)},
    {"DIAGnostic<n>:TEST:MATH", scpi_leaf_custom(testMath)},
    {"DIAGnostic<n>:TEST:REF", scpi_leaf_custom(testReference)},
    {"DIAGnostic<n>:TEST:REPort", scpi_leaf_blockOut("/media/ram/selftest.txt", nullptr, true)},
    {"DIAGnostic<n>:TEST:SINE", scpi_leaf_custom(testSine)},

    // The FS command log; installed only on units with the FS FPGA.
    {"DIAGnostic<n>:FS:LOG", scpi_leaf_bool(&Device_isFsLogEnabled, &Device_enableFsLog, &Device_disableFsLog)},
};

}  // namespace

// Returns a view, not a copy. The array has static storage, so the span stays valid for the life
// of the program, and its length follows the table when rows are added.
std::span<const scpi_row> scpi_tree_diagnosticRows() { return kDiagnostic; }
