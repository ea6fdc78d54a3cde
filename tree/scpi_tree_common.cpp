/*
 * Carries out the IEEE 488.2 common commands, the display and output switches and the old-style
 * service words, and offers them to the parser as four constant row tables. A row ties a header to
 * a leaf. The leaves of the common commands look at c.state to tell command from query, check the
 * parameters, run a device operation through an installable function pointer and leave the result
 * in *c.status; a state they do not serve leaves the status as the caller put it. They share the
 * global parser with its error queue and the device's status registers. Reset and recall are
 * chains in which a failed step skips the later ones.
 */
#include "tree/scpi_tree_common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/kxhcupdate.h"
#include "comm/kxsocket.h"
#include "comm/kxsocket_filetransfer.h"
#include "core/kxdebug.h"
#include "core/kxstuff.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "device/device_global.h"
#include "device/startup.h"
#include "scpi/scpi_analyse.h"
#include "scpi/scpi_codes.h"
#include "scpi/scpi_errorqueue.h"
#include "scpi/scpi_store_recall.h"
#include "scpi/scpi_stringconv.h"
#include "scpi/status_registers.h"
#include "tree/scpi_parser.h"
#include "tree/scpi_parser_context.h"
#include "tree/scpi_tree_leaf_helpers.h"

void (*scpi_tree_exitProcess)(int status) = exit_KX;

namespace {

constexpr uint16_t kEsrOperationComplete = 1u << 0;

// Gives nullptr when no getter is installed, so callers must test the result. *CLS and *OPC then
// skip just the register part, while *ESE, *SRE, *ESR? and *STB? return without touching the
// status.
DeviceStatusRegisters* statusRegisters(scpi_leafCall& c)
{
    if (!scpi_isInstalled(Device_getStatusRegisters))
        return nullptr;
    return Device_getStatusRegisters(c.device);
}

// A missing link does not count as the panel: without the null test, a null c.link would equal a
// link_hc that is itself null.
bool fromPanel(const scpi_leafCall& c) { return c.link != nullptr && c.link == link_hc; }

// ---- common commands -----------------------------------------------------------------

void cls(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    *c.status = scpi_tree_noParameter(c);
    // A stray parameter ends the command here, before anything has been cleared.
    if (*c.status != 0)
        return;
    // The error queue, the standard event register and every event register.
    if (parser != nullptr)
        scpi_clearWholeErrorQueue(&parser->errorQueue);
    if (DeviceStatusRegisters* regs = statusRegisters(c)) {
        // The value is thrown away; the read is made because it clears the register. The loop
        // below takes the groups by reference, so that the device's own registers are read and not
        // copies of them.
        statusregister_getEsr(regs);
        for (StatusRegister& group : regs->group)
            statusregister_readEvent(&group);
    }
}

// *ESE and *SRE: a byte written and read back.
template <void (*Set)(DeviceStatusRegisters*, uint32_t), uint16_t (*Get)(const DeviceStatusRegisters*)>
void enableByte(scpi_leafCall& c)
{
    // Set and Get are fixed by the table row, so "*ESE 32" ends in statusregister_setEse(regs, 32)
    // and "*SRE?" in statusregister_getSre(regs).
    if (c.state != SCPI_MATCH_END && c.state != SCPI_MATCH_QUERY)
        return;
    DeviceStatusRegisters* regs = statusRegisters(c);
    if (regs == nullptr)
        return;
    if (c.state == SCPI_MATCH_END) {
        char* p = nullptr;
        *c.status = _scpi_getParameters(c.params, 1, &p);
        if (*c.status != 0)
            return;
        uint32_t value = 0;
        *c.status = scpi_str2uint(p, &value);
        // The register is written only after a good conversion, so a bad number leaves the old
        // mask in force.
        if (*c.status == 0)
            Set(regs, value);
        return;
    }
    *c.status = scpi_tree_noParameter(c);
    if (*c.status == 0)
        *c.status = scpi_tree_answerf(c, "%u", static_cast<unsigned>(Get(regs)));
}

void esr(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    DeviceStatusRegisters* regs = statusRegisters(c);
    if (regs == nullptr)
        return;
    *c.status = scpi_tree_noParameter(c);
    // The parameter check has to come before this read: a refused query would otherwise clear the
    // events without having reported them.
    if (*c.status == 0)
        *c.status = scpi_tree_answerf(c, "%u", static_cast<unsigned>(statusregister_getEsr(regs)));  // read clears
}

void stb(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    DeviceStatusRegisters* regs = statusRegisters(c);
    if (regs == nullptr)
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status != 0)
        return;
    // The error queue belongs to the parser and not to the registers, so its state is passed in;
    // without a parser it counts as empty. The mask below keeps the answer within one byte: 0x144
    // would be sent as 68.
    const bool errors = parser != nullptr && !scpi_isErrorQueueEmpty(&parser->errorQueue);
    *c.status = scpi_tree_answerf(c, "%d", statusregister_getStb(regs, errors, false) & 0xFF);
}

void idn(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status != 0)
        return;
    // The text is written straight into the answer buffer, so the buffer is checked here. The room
    // must be positive before the cast below, which would turn a negative value into a huge size.
    if (c.answer == nullptr || c.room <= 0) {
        *c.status = SCPI_ERR_QUERY;
        return;
    }
    *c.answerLength = getIdentificationString(c.answer, static_cast<std::size_t>(c.room), c.device);
    *c.status = 0;
}

void opc(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_END) {
        *c.status = scpi_tree_noParameter(c);
        if (*c.status != 0)
            return;
        // Commands run one after the other: once the device has nothing pending,
        // the operation-complete bit of the standard event register is set.
        if (scpi_isInstalled(Device_opc))
            Device_opc(c.device);
        if (DeviceStatusRegisters* regs = statusRegisters(c))
            regs->group[STATREG_STANDARD_EVENT].condition |= kEsrOperationComplete;
    } else if (c.state == SCPI_MATCH_QUERY) {
        // The parameter result waits in rc while Device_opc runs. With a stray parameter the
        // device operation is still carried out, but the status reports the error and no "1" is
        // answered.
        const int32_t rc = scpi_tree_noParameter(c);
        if (scpi_isInstalled(Device_opc))
            Device_opc(c.device);
        *c.status = rc;
        if (rc == 0)
            *c.status = scpi_tree_answerf(c, "1");
    }
}

void opt(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status != 0)
        return;
    printd("scpi_parser(): *OPT? query\n");
    // A failed lookup turns the list into an empty string instead of an error, so the query still
    // goes through the conversion below.
    char options[DEVICE_CONFIG_OPTIONS_SIZE] = "";
    if (device_config_getOptionsString(options, sizeof options) != 0)
        options[0] = '\0';
    *c.status = scpi_chararray2str(options, c.answer, c.room, c.answerLength);
    printd("scpi_parser(): ans <%s>\n", c.answer);
    // The panel gets the same text as the requester, behind "*OPT ", or the bare prefix when the
    // conversion failed. The 8 extra bytes have room for the five prefix characters and the
    // terminator.
    char line[DEVICE_CONFIG_OPTIONS_SIZE + 8];
    std::snprintf(line, sizeof line, "*OPT %s", *c.status == 0 ? c.answer : "");
    printd("scpi_parser(): send %s to FP\n", line);
    hcupdate(line);
}

// The file number of *RCL<n>, *SAV<n> and *SDS<n>: the suffix 0 to 999 (then no
// parameter), or without suffix one integer parameter. False when the leaf does
// nothing more (status set).
bool fileNumber(scpi_leafCall& c, int32_t* n)
{
    if (c.state != SCPI_MATCH_END)
        return false;
    // "*SAV7" has the suffix 7, so n becomes 7 and a parameter is refused. "*SAV 7" has no suffix,
    // so the 7 is read from the parameter text.
    const int32_t suffix = c.innermostSuffix();
    if (suffix == SCPI_NO_SUFFIX) {
        char* p = nullptr;
        *c.status = _scpi_getParameters(c.params, 1, &p);
        if (*c.status == 0)
            *c.status = scpi_str2int(p, n);
        return *c.status == 0;
    }
    if (suffix < 0 || suffix >= SCPI_SETTINGS_FILES)
        return false;  // -113 stays
    *c.status = scpi_tree_noParameter(c);
    *n = suffix;
    return *c.status == 0;
}

// After a reset or recall: the panel learns the state reached, on every link.
void resetPanel(scpi_leafCall& c)
{
    // A reset that came from the panel itself is not announced back to it; the settings that
    // follow are sent to it in both cases.
    if (*c.status == 0 && !fromPanel(c))
        hcupdate_rst();
    if (*c.status == 0)
        hcupdate_settings(c.device);
    // Sent whatever the status is, so the panel gets this notice after a failed reset or recall
    // too.
    hcupdate_remoteOPC();
}

// The order matters: the file is checked while the device is still untouched, then the SPI side
// and the device are reset, and the stored settings are laid over the reset state. An error in one
// step skips the remaining ones and stays in the status.
void rcl(scpi_leafCall& c)
{
    int32_t n = 0;
    if (!fileNumber(c, &n))
        return;
    // A missing file (or a recall from inside a recall) leaves the device as it was.
    *c.status = scpi_checkDeviceSettings(n);
    if (*c.status == 0)
        *c.status = kxspiReset();
    if (*c.status == 0)
        *c.status = scpi_callDirect(Device_reset, c.device);
    if (*c.status == 0)
        *c.status = scpi_recallDeviceSettings(c.link, n);
    resetPanel(c);
}

void rst(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    *c.status = scpi_tree_noParameter(c);
    // The automeasure configuration is reset first and does not depend on Device_reset being
    // installed. If it fails, the device reset below is skipped.
    if (*c.status == 0 && scpi_isInstalled(Automeasure_config_reset))
        *c.status = Automeasure_config_reset(c.device);
    // Without a device reset the leaf ends here, with the status of the steps above and without
    // telling the panel anything.
    if (!scpi_isInstalled(Device_reset))
        return;
    if (*c.status == 0)
        *c.status = kxspiReset();
    if (*c.status == 0)
        *c.status = Device_reset(c.device);
    resetPanel(c);
}

void sav(scpi_leafCall& c)
{
    int32_t n = 0;
    // When fileNumber returns false, the status it left stands and nothing is stored.
    if (fileNumber(c, &n))
        *c.status = scpi_storeDeviceSettings(c.link, n);
}

void sds(scpi_leafCall& c)
{
    int32_t n = 0;
    if (fileNumber(c, &n))
        *c.status = scpi_deleteDeviceSettings(c.link, n);
}

// The full self test is preferred, and the shorter one is the fallback. With neither installed the
// status keeps the value the caller gave it.
void tst(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    // Without a self test nothing answers: "0" would claim a passed test.
    int (*test)(Device*) = scpi_isInstalled(Device_fullSelftest) ? Device_fullSelftest
                           : scpi_isInstalled(Device_selftest)   ? Device_selftest
                                                                 : nullptr;
    if (test != nullptr)
        scpi_tree_answerSelftest(c, test);
}

// *WAI and *CLS-like words without effect: no parameter.
void noEffect(scpi_leafCall& c)
{
    // The parameter check is the whole work, since commands already run one after the other. The
    // query form leaves the status alone.
    if (c.state == SCPI_MATCH_END)
        *c.status = scpi_tree_noParameter(c);
}

// ---- old-style words ---------------------------------------------------------------

long number(const scpi_leafCall& c) { return c.params != nullptr ? std::strtol(c.params, nullptr, 10) : 0; }

// Old-style "word=n": the number goes to the operation, converted to its parameter
// type; nothing is reported.
template <auto* Op>
void oldStyleSet(scpi_leafCall& c)
{
    // number() gives 0 for missing or non-numeric text, so "alcdac=" sends 0. Op is the address of
    // the pointer variable and is read at the time of the call, so the operation installed at that
    // moment is the one that runs.
    scpi_callDirect(*Op, c.device, number(c));
    *c.status = 0;
}

// Old-style "word/": the operation's value as a decimal number.
template <auto* Get>
void oldStyleQuery(scpi_leafCall& c)
{
    scpi_tree_answerf(c, "%d", static_cast<int>(scpi_callDirect(*Get, c.device)));
    *c.status = 0;
}

void alcadcSet(scpi_leafCall& c)
{
    if (scpi_isInstalled(Device_setAlcSetpoint))
        Device_setAlcSetpoint(c.device, static_cast<uint32_t>(number(c)));
    *c.status = 0;
}

// Acknowledged without effect: the number behind the word is not read.
void alccorr(scpi_leafCall& c)
{
    printd("got <alccorr=x/>\n");
    *c.status = 0;
}

// The synthesizer table and the calibration file go over the LAN socket's
// line-based file transfer, inside the command that asked for them.
constexpr const char* kCalibrationFile = "/korvane/dev/calibration.csv";

void flutrd(scpi_leafCall& c)
{
    // Without a file name nothing is transferred, and the word still reports success.
    const char* name = scpi_callDirect(Device_getSynthesizerLutFilename, c.device);
    if (name != nullptr)
        Kxsocket_zmtSendFile(&kxsocket, c.link, name);
    *c.status = 0;
}

void flutwr(scpi_leafCall& c)
{
    // The file is received under this name before the loader is called, so the two steps must keep
    // their order. Without a name the transfer is skipped, but the loader still runs and sets the
    // status.
    const char* name = scpi_callDirect(Device_getSynthesizerLutFilename, c.device);
    if (name != nullptr)
        Kxsocket_zmtReceiveFile(&kxsocket, c.link, name);
    // The loader's slot takes no length out-pointer: the new length is not known here.
    const int32_t length = 0;
    *c.status = scpi_callDirect(Device_loadSynthesizerLut, c.device, length);
    scpi_tree_answerf(c, "Vostel: synth_lut updated, new len = %d", static_cast<int>(length));
}

void tcg(scpi_leafCall& c)
{
    Kxsocket_zmtSendFile(&kxsocket, c.link, kCalibrationFile);
    *c.status = 0;
}

void tcs(scpi_leafCall& c)
{
    if (!scpi_isInstalled(Device_loadCalibrationData))
        return;
    // A refused file never replaced the unit's: the reload keeps the table in use
    // and the answer tells the refusal.
    const int received = Kxsocket_zmtReceiveFile(&kxsocket, c.link, kCalibrationFile, DiagCalWrit_Check, parser);
    *c.status = Device_loadCalibrationData(c.device);
    // A refusal outranks the result of the reload. With a nonzero received and a reload that
    // returns 0, the status becomes the refusal and the text below reports invalid data.
    if (received != 0)
        *c.status = received;
    scpi_tree_answerf(c, "%s", *c.status == 0 ? "Vostel: calibration table updated" : "Vostel: invalid calibration data file");
}

void fmpmset(scpi_leafCall& c)
{
    // A fixed text: no device value is read for it.
    scpi_tree_answerf(c, "LFO DAC: 0, FM/PM DAC: 0");
    *c.status = 0;
}

void fp(scpi_leafCall& c) { *c.status = 0; }

void mrf(scpi_leafCall& c)
{
    scpi_tree_answerf(c, "%s", scpi_callDirect(Device_isRfEnabled, c.device) ? "rf on" : "rf off");
    *c.status = 0;
}

void mt(scpi_leafCall& c)
{
    // Four decimals and a closing slash: 36.5 degrees is sent as "temp_celsius=36.5000/".
    scpi_tree_answerf(c, "temp_celsius=%.4f/", static_cast<double>(scpi_callDirect(Device_getContTemperature, c.device)));
    *c.status = 0;
}

void taeauto(scpi_leafCall& c)
{
    // Zero switches the automatic off and other numbers switch it on. Missing or non-numeric text
    // reads as 0 and so also means off.
    if (number(c) == 0) {
        if (scpi_isInstalled(Device_disableAutoAttenuation))
            Device_disableAutoAttenuation(c.device);
    } else if (scpi_isInstalled(Device_enableAutoAttenuation)) {
        Device_enableAutoAttenuation(c.device);
    }
    *c.status = 0;
}

void tax(scpi_leafCall& c)
{
    // The values are separated by '?': "10?5" gives first = 10 and second = 5. sscanf stops at the
    // first mismatch, so values that are not given keep their 0; negative ones are raised to 0
    // below.
    int first = 0;
    int second = 0;
    int third = 0;
    if (c.params != nullptr)
        std::sscanf(c.params, "%d?%d?%d", &first, &second, &third);
    if (first < 0)
        first = 0;
    if (second < 0)
        second = 0;
    // Setting the stages one by one is preferred. A device that can set just the total gets the
    // first number alone, and one with neither operation answers with an undefined header.
    if (scpi_isInstalled(Device_setStepAttenuation))
        *c.status = Device_setStepAttenuation(c.device, first, second);
    else if (scpi_isInstalled(Device_setTotalStepAttenuation))
        *c.status = Device_setTotalStepAttenuation(c.device, static_cast<uint32_t>(first));
    else
        *c.status = SCPI_ERR_UNDEFINED_HEADER;
    // The frame must not take "tax=10?5" for an unanswered query.
    for (char* p = c.unit; p != nullptr && *p != '\0'; ++p) {
        // "tax=10?5" becomes "tax=10,5" in the command text. This comes after the parse, which
        // still needs the '?' as separator should c.params point into the same text.
        if (*p == '?')
            *p = ',';
    }
}

void exitWord(scpi_leafCall& c)
{
    *c.status = 0;
    // The marker must be written before the exit call, because nothing after that call runs in
    // normal operation. The status is set first for the case that scpi_tree_exitProcess points to
    // a function that returns.
    kxstuffSystem("echo exit_success > /media/ram/kx_framework_status");
    scpi_tree_exitProcess(0);
}

// ---- tables ---------------------------------------------------------------------------

constexpr scpi_row kCommon[] = {
    {"*CLS", scpi_leaf_custom(cls)},
    {"*ESE", scpi_leaf_custom(enableByte<statusregister_setEse, statusregister_getEse>)},
    {"*ESR", scpi_leaf_custom(esr)},
    {"*IDN", scpi_leaf_custom(idn)},
    {"*OPC", scpi_leaf_custom(opc)},
    {"*OPT", scpi_leaf_custom(opt)},
    {"*RCL<n>", scpi_leaf_custom(rcl)},
    {"*RST", scpi_leaf_custom(rst)},
    {"*SAV<n>", scpi_leaf_custom(sav)},
    {"*SDS<n>", scpi_leaf_custom(sds)},
    {"*SRE", scpi_leaf_custom(enableByte<statusregister_setSre, statusregister_getSre>)},
    {"*STB", scpi_leaf_custom(stb)},
    {"*TRG", scpi_leaf_action({&Device_triggerImmediate})},
    {"*TST", scpi_leaf_custom(tst)},
    {"*WAI", scpi_leaf_custom(noEffect)},
};

constexpr scpi_row kDisplay[] = {
    {"DISPlay:ENABle",
     scpi_leaf_bool(hcupdate_isDisplayEnabled, hcupdate_enableDisplay, hcupdate_disableDisplay),
     {hcupdate_displayState}},
};

// A leaf whose operations no module of this firmware installs: a handler without
// operations answers -113 and is listed as unsupported.
constexpr scpi_leafBody kUnsupported = scpi_leaf_double(nullptr, nullptr, nullptr, nullptr);

// The '&' hands over the address of an operation's pointer variable, not its present value. That
// keeps the table constant while the operations themselves can be installed later.
constexpr scpi_row kOutput[] = {
    {"OUTPut<n>:[STATe]", scpi_leaf_bool(&Device_isRfEnabled, &Device_enableRf, &Device_disableRf),
     {hcupdate_rfOutputState}},
    {"OUTPut<n>:BLANking:[STATe]",
     scpi_leaf_bool(&Device_isOutputBlankingEnabled, &Device_enableOutputBlanking,
                    &Device_disableOutputBlanking),
     {hcupdate_rfOutputBlanking}},
    {"OUTPut<n>:PROTection",
     scpi_leaf_bool(&Device_isOutputProtectionEnabled, &Device_enableOutputProtection,
                    &Device_disableOutputProtection)},
    // Not executable in this firmware.
    {"OUTPut<n>:OFF:MODE", kUnsupported},
};

// The quotes are part of the header text. Words ending in '=' bring a number along, and most words
// ending in '/' ask for a value, but "flutwr/" and "tcs/" receive a file.
constexpr scpi_row kOldStyle[] = {
    {"\"alcadc/\"", scpi_leaf_custom(oldStyleQuery<&Device_getAlcAdc>)},
    {"\"alcadc=\"", scpi_leaf_custom(alcadcSet)},
    {"\"alccorr=\"", scpi_leaf_custom(alccorr)},
    {"\"alcdac=\"", scpi_leaf_custom(oldStyleSet<&Device_setAlcDac>)},
    {"\"alcdac16=\"", scpi_leaf_custom(oldStyleSet<&Device_setAlcDac16>)},
    {"\"alcdac/\"", scpi_leaf_custom(oldStyleQuery<&Device_getAlcDac>)},
    {"\"flutrd/\"", scpi_leaf_custom(flutrd)},
    {"\"flutwr/\"", scpi_leaf_custom(flutwr)},
    {"\"fmpmset/\"", scpi_leaf_custom(fmpmset)},
    {"\"fp=\"", scpi_leaf_custom(fp)},
    {"\"mrf/\"", scpi_leaf_custom(mrf)},
    {"\"mt/\"", scpi_leaf_custom(mt)},
    {"\"ta=\"", scpi_leaf_custom(oldStyleSet<&Device_setTotalStepAttenuation>)},
    {"\"tae=\"", scpi_leaf_custom(oldStyleSet<&Device_setEattStage>)},
    {"\"tae/\"", scpi_leaf_custom(oldStyleQuery<&Device_getEattStage>)},
    {"\"taeauto=\"", scpi_leaf_custom(taeauto)},
    {"\"tax=\"", scpi_leaf_custom(tax)},
    {"\"tcg/\"", scpi_leaf_custom(tcg), {}, scpi_linkRule::socketOnly},
    {"\"tcs/\"", scpi_leaf_custom(tcs), {}, scpi_linkRule::socketOnly},
    {"\"EXIT\"", scpi_leaf_custom(exitWord)},
};

}  // namespace

// The four spans look into constant arrays that live as long as the program, so callers may keep
// them. Their lengths follow from the arrays, so a new row needs no change here.
std::span<const scpi_row> scpi_tree_commonRows() { return kCommon; }
std::span<const scpi_row> scpi_tree_displayRows() { return kDisplay; }
std::span<const scpi_row> scpi_tree_outputRows() { return kOutput; }
std::span<const scpi_row> scpi_tree_oldStyleRows() { return kOldStyle; }
