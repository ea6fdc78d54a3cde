/*
 * Serves the status, system, unit, abort, init, test and trigger commands, each group from its own
 * constexpr table that an accessor at the end returns as a span. Generic leaves cover plain device
 * operations, while the handlers here also reach the error queue, the stored configuration, the
 * sockets and the operating system. The usual order in a handler is state, parameters, conversion,
 * action, with an early return on an error, so that a malformed command changes nothing. The error
 * queue comes from the global parser, but the query echo belongs to the link that sent the
 * command.
 */
#include "tree/scpi_tree_system.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "comm/kx_vxi_links.h"
#include "comm/kxhcupdate.h"
#include "comm/kxsocket.h"
#include "core/firmware.h"
#include "core/kxdebug.h"
#include "core/kxstuff.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "scpi/scpi_analyse.h"
#include "scpi/scpi_codes.h"
#include "scpi/scpi_errorqueue.h"
#include "scpi/scpi_isparam.h"
#include "scpi/scpi_node_status_registers.h"
#include "scpi/scpi_parameterListParser.h"
#include "scpi/scpi_stringconv.h"
#include "scpi/scpi_units.h"
#include "tree/scpi_parser_context.h"
#include "tree/scpi_tree_leaf_helpers.h"
#include "tree/scpi_tree_common.h"

namespace {

// One parameter into *p; false (status set) when the count is wrong.
scpi_errorQueue* errorQueue() { return parser != nullptr ? &parser->errorQueue : nullptr; }

// ---- SYSTem ---------------------------------------------------------------------------

void errorNext(scpi_leafCall& c)
{
    // Without a parser there is no queue, and the query returns with c.status untouched.
    if (c.state != SCPI_MATCH_QUERY || errorQueue() == nullptr)
        return;
    *c.status = scpi_tree_noParameter(c);
    // Taken from the queue only after the parameter check, so a malformed query does not cost an
    // entry.
    if (*c.status == 0)
        *c.status = scpi_popErrorQueue(errorQueue(), nullptr, c.answer, c.room, c.answerLength);
}

// Answers the whole error queue and empties it in the same call. The parameter check therefore has
// to come first: after the call the entries cannot be asked for again.
void errorAll(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY || errorQueue() == nullptr)
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status == 0)
        *c.status = scpi_getAndClearWholeErrorQueue(errorQueue(), c.answer, c.room, c.answerLength);
}

// Reads or stores the model name extension in the device configuration. The answer is put in
// double quotes, so an empty name is answered as a bare pair of quotes.
void name(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_QUERY) {
        *c.status = scpi_tree_noParameter(c);
        if (*c.status != 0)
            return;
        // The size constant comes from the configuration code, so this buffer follows when the
        // permitted length changes.
        char text[DEVICE_CONFIG_MODELNAMEEXT_BRACKETED_SIZE] = "";
        device_config_getModelNameExt(text, sizeof text);
        *c.status = scpi_tree_answerf(c, "\"%s\"", text);
    } else if (c.state == SCPI_MATCH_END) {
        char* p = nullptr;
        if (!scpi_tree_oneParameter(c, &p))
            return;
        // With or without its double quotes; the store keeps what fits its brackets.
        char* text = p;
        // One quote anywhere in the parameter selects the string conversion. LAB1 without quotes
        // goes to the store as it stands; with quotes it is converted first, and a conversion
        // error keeps the old name.
        if (std::strchr(p, '"') != nullptr) {
            *c.status = scpi_str2chararray(p, &text);
            if (*c.status != 0)
                return;
        }
        *c.status = device_config_setModelNameExt(text);
    }
}

// Resets in two stages, kxspiReset before Device_reset, and the second runs only if the first
// succeeded. A model without Device_reset does neither, since that is tested before anything else.
void preset(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END || !scpi_isInstalled(Device_reset))
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status != 0)
        return;
    *c.status = kxspiReset();
    if (*c.status == 0)
        *c.status = Device_reset(c.device);
    if (*c.status == 0) {
        // The reset reaches these settings without going through their own rows, so the notices
        // those rows would name are sent by hand, and only when both stages succeeded. A further
        // setting that has to be announced after a reset needs its own call here.
        hcupdate_rfOutputState(c.device);
        hcupdate_frequencyFixed(c.device);
        hcupdate_powerFixed(c.device);
        hcupdate_roscExtFreq(c.device);
        hcupdate_roscSour(c.device);
    }
    // Sent last, after the setting notices, and also when one of the two resets failed. Only the
    // early returns above skip it.
    hcupdate_remoteOPC();
}

// One body for LOCK and LOCK:REL, with the notice as template argument. The status comes from the
// parameter check alone; the notice's result does not enter it.
template <int (*Notice)()>
void panelNotice(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status == 0)
        Notice();
}

// Reboots the whole operating system, not just this program as restartFirmware does. The parameter
// check comes before the shell command, so a header with stray text behind it does not reboot.
void restart(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status != 0)
        return;
    kxstuffSystem("shutdown -r now");
    *c.status = 0;
}

// Restarts only this program and leaves the operating system running.
void restartFirmware(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status != 0)
        return;
    // A fixed command text, no script written to a temporary directory: stop every
    // process of the program and start it again in the background 5 s later. The
    // restart is started first, in the background, so that it outlives the stop.
    printd("restarting firmware.\n");
    // The program name goes in twice and the whole text must fit 128 bytes. snprintf would cut a
    // longer one at its end, which is the killall part.
    char command[128];
    // The single & puts the sleep and the start behind it into the background as one list, so
    // killall runs at once and the new start follows 5 s later. With && in its place the stop
    // would wait for the started program to end.
    std::snprintf(command, sizeof command, "sleep 5 && nohup %s > /dev/null 2>&1 & killall %s",
                  SCPI_FIRMWARE_PROGRAM, SCPI_FIRMWARE_PROGRAM);
    kxstuffSystem(command);
    *c.status = 0;
}

// A query that acts: asking starts the installation, so asking again starts it again.
void firmwareUpdate(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status != 0)
        return;
    // A nonzero result of installFirmware counts as accepted and is answered as 1.
    const bool accepted = installFirmware(c.device) != 0;
    *c.status = scpi_tree_answerf(c, "%s", accepted ? "1" : "0");
    // On refusal the answer 0 is already in the buffer, and the status is then replaced by the
    // error, so this has to stay behind the answer.
    if (accepted == false)
        *c.status = SCPI_ERR_INVALID_FORMAT;
}

// The address is handled as text, not as a number: the query puts it in double quotes and the
// command converts a string parameter. Its range is not tested here; the result of the
// configuration setter becomes the status.
void gpibAddress(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_QUERY) {
        *c.status = scpi_tree_noParameter(c);
        if (*c.status != 0)
            return;
        char text[32] = "";
        *c.status = device_config_getGPIBaddr(text, sizeof text);
        // The buffer is answered only if the getter reported success.
        if (*c.status == 0)
            *c.status = scpi_tree_answerf(c, "\"%s\"", text);
    } else if (c.state == SCPI_MATCH_END) {
        char* p = nullptr;
        if (!scpi_tree_oneParameter(c, &p))
            return;
        char* text = nullptr;
        *c.status = scpi_str2chararray(p, &text);
        // A refused address is reported, not taken for a change.
        if (*c.status == 0)
            *c.status = device_config_setGPIBaddr(text);
    }
}

// Reads or switches the echo of the link the command came by; other links are not touched. Without
// a link it returns at once and leaves c.status alone.
void queryEcho(scpi_leafCall& c)
{
    if (c.link == nullptr)
        return;
    if (c.state == SCPI_MATCH_QUERY) {
        *c.status = scpi_tree_noParameter(c);
        if (*c.status == 0)
            *c.status = scpi_bool2str(scpi_link_isQueryEchoEnabled(c.link), c.answer, c.room, c.answerLength);
    } else if (c.state == SCPI_MATCH_END) {
        char* p = nullptr;
        if (!scpi_tree_oneParameter(c, &p))
            return;
        bool on = false;
        *c.status = scpi_str2bool(p, &on);
        if (*c.status != 0)
            return;
        // Neither call returns a status here; the 0 from the boolean conversion stands as the
        // result.
        if (on)
            scpi_link_enableQueryEcho(c.link);
        else
            scpi_link_disableQueryEcho(c.link);
    }
}

// The query answers 0 whatever was sent before, and the command checks its boolean without storing
// it. A parameter that is not a boolean is still reported as an error.
void socketEcho(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_QUERY) {
        *c.status = scpi_tree_noParameter(c);
        if (*c.status == 0)
            *c.status = scpi_tree_answerf(c, "0");
    } else if (c.state == SCPI_MATCH_END) {
        char* p = nullptr;
        if (!scpi_tree_oneParameter(c, &p))
            return;
        bool on = false;
        *c.status = scpi_str2bool(p, &on);
    }
}

// An inactivity time-out with the keyword INFinite beside the time value.
struct Timeout {
    // The infinite state has its own test and setter, so no particular time value has to stand for
    // it. A nonzero result of the test means infinite.
    int (*isInfinite)();
    int (*setInfinite)();
    // These four have the signatures scpi_node_time takes, including a Device* even for a time-out
    // that belongs to a communication interface.
    const kx_time* (*get)(Device*);
    const kx_time* (*min)(Device*);
    const kx_time* (*max)(Device*);
    int (*set)(Device*, const kx_time*);
};

// The argument is the address of a constexpr table, so VXI and LAN share this source but become
// two functions with the plain handler signature.
template <const Timeout* T>
void timeout(scpi_leafCall& c)
{
    // While the time-out is infinite, the query ends here and takes no parameter. With a finite
    // time it goes on to scpi_node_time, which also serves the limits.
    if (c.state == SCPI_MATCH_QUERY && T->isInfinite() != 0) {
        *c.status = scpi_tree_noParameter(c);
        if (*c.status == 0)
            *c.status = scpi_tree_answerf(c, "INF");
        return;
    }
    // The keyword is caught before the time handler, which is left with ordinary time values.
    if (c.state == SCPI_MATCH_END && scpi_isParam("INFinite", c.params)) {
        *c.status = T->setInfinite();
        return;
    }
    scpi_node_time(c.status, c.state, c.params, c.answer, c.room, c.answerLength, c.device, T->get,
                   T->min, T->max, T->set);
}

// Filled by position in the order of Timeout's fields. The getter and both limits have the same
// type, so exchanging them would compile unnoticed.
constexpr Timeout kVxiTimeout = {
    kx_vxi_isInactivityTimeoutInfinite, kx_vxi_setInactivityTimeoutInfinite,
    kx_vxi_getInactivityTimeout,        kx_vxi_getInactivityTimeoutMin,
    kx_vxi_getInactivityTimeoutMax,     kx_vxi_setInactivityTimeout,
};

// The same six places filled with the socket functions, used by LAN:RTMO.
constexpr Timeout kLanTimeout = {
    Kxsocket_isInactivityTimeoutInfinite, Kxsocket_setInactivityTimeoutInfinite,
    Kxsocket_getInactivityTimeout,        Kxsocket_getInactivityTimeoutMin,
    Kxsocket_getInactivityTimeoutMax,     Kxsocket_setInactivityTimeout,
};

// Selects how the LAN settings are obtained. The query answers the short forms, so MANual is read
// back as MAN.
void lanConfig(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_END) {
        char* p = nullptr;
        if (!scpi_tree_oneParameter(c, &p))
            return;
        // The three setters give no status here, so 0 is stored after the chain; an unknown word
        // returns before that with its error.
        if (scpi_isParam("AUTO", p))
            device_config_setLanConfigAuto();
        else if (scpi_isParam("DHCP", p))
            device_config_setLanConfigDhcp();
        else if (scpi_isParam("MANual", p))
            device_config_setLanConfigMan();
        else {
            *c.status = SCPI_ERR_UNDEFINED_HEADER;
            return;
        }
        *c.status = 0;
    } else if (c.state == SCPI_MATCH_QUERY) {
        *c.status = scpi_tree_noParameter(c);
        if (*c.status != 0)
            return;
        // Tested in this order, so the first mode that holds is answered. If none holds, the query
        // ends with an error instead of an empty answer.
        const char* mode = device_config_isLanConfigAuto()   ? "AUTO"
                           : device_config_isLanConfigDhcp() ? "DHCP"
                           : device_config_isLanConfigMan()  ? "MAN"
                                                             : nullptr;
        *c.status = mode != nullptr ? scpi_tree_answerf(c, "%s", mode) : SCPI_ERR_UNDEFINED_HEADER;
    }
}

// One handler for IP address, gateway and subnet mask. Set may be nullptr, as for IP:CONFigured;
// such a header serves queries only, and a command returns with c.status untouched.
template <const char* (*Get)(), int (*Set)(const char*)>
void lanAddress(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_QUERY) {
        *c.status = scpi_tree_noParameter(c);
        // Answered in double quotes, as a string, which is also what the command below converts.
        if (*c.status == 0)
            *c.status = scpi_tree_answerf(c, "\"%s\"", Get());
    } else if (c.state == SCPI_MATCH_END && Set != nullptr) {
        char* p = nullptr;
        if (!scpi_tree_oneParameter(c, &p))
            return;
        // The form of the address is not examined here. Set gets the converted text, and its
        // result becomes the status, so a refusal reaches the sender.
        char* text = nullptr;
        *c.status = scpi_str2chararray(p, &text);
        if (*c.status == 0)
            *c.status = Set(text);
    }
}

// Query only: there is no command branch and the table names no setter.
void lanMac(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status != 0)
        return;
    // A MAC address in the common colon form takes 17 characters and a terminator, so 32 bytes
    // leave room to spare.
    char mac[32] = "";
    device_config_getMacAddr(mac, sizeof mac);
    *c.status = scpi_chararray2str(mac, c.answer, c.room, c.answerLength);
}

// PORT and MSESsion: an integer with its limits; MSESsion also takes on and off.
template <int (*Get)(), int (*Min)(), int (*Max)(), int (*Set)(int), bool OnOff>
void lanNumber(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_QUERY) {
        char* p = nullptr;
        // Without a parameter the current value is answered. Otherwise there must be exactly one
        // parameter and it must be MINimum or MAXimum; another word gives the undefined-header
        // error.
        if (_scpi_getParameters(c.params, 0) == 0) {
            *c.status = scpi_tree_answerf(c, "%d", Get());
        } else if (scpi_tree_oneParameter(c, &p)) {
            if (scpi_isParam("MINimum", p))
                *c.status = scpi_tree_answerf(c, "%d", Min());
            else if (scpi_isParam("MAXimum", p))
                *c.status = scpi_tree_answerf(c, "%d", Max());
            else
                *c.status = SCPI_ERR_UNDEFINED_HEADER;
        }
    } else if (c.state == SCPI_MATCH_END) {
        // Min and Max serve only the query. The command does not compare against them; the result
        // of Set becomes the status.
        char* p = nullptr;
        if (!scpi_tree_oneParameter(c, &p))
            return;
        int32_t value = 0;
        // OnOff is fixed at compile time. For MSESsion, on stores 1, off stores 0 and 4 stores 4;
        // for PORT the two words go to the integer conversion like other text.
        if (OnOff && strcicmp(p, "on") == 0)
            value = 1;
        else if (OnOff && strcicmp(p, "off") == 0)
            value = 0;
        else if ((*c.status = scpi_str2int(p, &value)) != 0)
            return;
        *c.status = Set(value);
    }
}

// Runs a configuration step that needs no parameter. Unlike in panelNotice, the result of the step
// becomes the status of the command.
template <int (*Op)()>
void lanAction(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status == 0)
        *c.status = Op();
}

// ---- STATus ----------------------------------------------------------------------------

// The node of one register word: the parameters split at ',' for the register code.
template <StatusNodeWord Word>
int statusWord(int32_t* status, int32_t state, char* params, char* answer, int32_t room,
               int32_t* answerLength, scpi_link*, DeviceStatusRegisters* registers, int group)
{
    // Only the event word filters the state here; the other words pass every state on to the
    // register code. The return value is 1 on both ways out, and the outcome itself is left in
    // *status.
    if (Word == StatusNodeWord::Event && state != SCPI_MATCH_QUERY && state != SCPI_MATCH_END)
        return 1;
    // Splitting stops after four parameters, and text behind the fourth is not looked at.
    constexpr int kMaxParams = 4;
    std::string_view split[kMaxParams];
    int count = 0;
    char* rest = params;
    // A result of 0 ends the loop without an entry, and 2 means another parameter follows at next.
    // For 16,8 the first pass stores 16 and moves on, the second stores 8 and clears rest, so
    // count ends at 2.
    while (rest != nullptr && count < kMaxParams) {
        char* item = nullptr;
        char* next = nullptr;
        const int more = scpi_getNextParameter(rest, &item, &next);
        if (more == 0)
            break;
        // The entries are views, not copies, so the characters must stay unchanged until the
        // register code returns. A null item becomes an empty view and still takes its place,
        // which keeps the later parameters in position.
        split[count++] = item != nullptr ? std::string_view(item) : std::string_view();
        rest = more == 2 ? next : nullptr;
    }
    // A room of 0 or less is passed as 0. Cast directly, a negative room would turn into a huge
    // unsigned size.
    scpi_node_status_registers_word(status, &registers->group[static_cast<std::size_t>(group)], Word,
                                    state, std::span<const std::string_view>(split, static_cast<std::size_t>(count)),
                                    answer, room > 0 ? static_cast<std::size_t>(room) : 0, answerLength);
    return 1;
}

// Expands to the five rows of one register group, without a comma at the end, so the place of use
// adds it. The group number travels in the row, and one statusWord instance per word serves all
// groups. The brackets mark an optional node, so STATus:OPERation? reads the same register as
// STATus:OPERation:EVENt?.
#define STATUS_GROUP(path, group)                                                                     \
    {path ":CONDition", scpi_leaf_statusRegister(group, statusWord<StatusNodeWord::Condition>)},     \
        {path ":ENABle", scpi_leaf_statusRegister(group, statusWord<StatusNodeWord::Enable>)},       \
        {path ":NTRansition", scpi_leaf_statusRegister(group, statusWord<StatusNodeWord::NTransition>)}, \
        {path ":PTRansition", scpi_leaf_statusRegister(group, statusWord<StatusNodeWord::PTransition>)}, \
        {path ":[EVENt]", scpi_leaf_statusRegister(group, statusWord<StatusNodeWord::Event>)}

// ---- UNIT, TEST, TRIGger --------------------------------------------------------------

void powerUnit(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_QUERY) {
        *c.status = scpi_tree_noParameter(c);
        if (*c.status != 0)
            return;
        // sizeof needs no object here. The extra byte leaves room for a terminator even if a name
        // fills the whole field.
        char unit[sizeof(scpi_unit::name) + 1] = {};
        scpi_unit_getPowerUnit(unit, nullptr);
        *c.status = scpi_tree_answerf(c, "%s", unit);
    } else if (c.state == SCPI_MATCH_END) {
        char* p = nullptr;
        // The parameter goes on unconverted; whether it names a known unit is decided by
        // scpi_unit_setPowerUnit, whose result is the status.
        if (scpi_tree_oneParameter(c, &p))
            *c.status = scpi_unit_setPowerUnit(p);
    }
}

// TEST:FULL? and TEST:FAST?: the self test's result as a signed 16-bit number.
// Without the self test nothing answers: "0" would claim a passed test.
template <int (**Test)(Device*)>
void selftest(scpi_leafCall& c)
{
    // Test is the address of a function pointer, read at each call, so the table can name it as a
    // constant before a model fills it in.
    if (c.state == SCPI_MATCH_QUERY && scpi_isInstalled(*Test))
        scpi_tree_answerSelftest(c, *Test);
}

void triggerOutputSource(scpi_leafCall& c)
{
    // ALL is stored as source 0. It is sent directly to the setter, past the numeric handler and
    // the minimum that one is given.
    if (c.state == SCPI_MATCH_END && scpi_isParam("ALL", c.params)) {
        *c.status = scpi_callDirect(Device_setTriggerOutputSource, c.device, 0);
        return;
    }
    // The counterpart of the case above: a source of 0 is answered as ALL, a source of 2 falls
    // through and is answered as a number. The parameter count is tested first, so asking for
    // MINimum or MAXimum goes to the numeric handler whatever the current source is.
    if (c.state == SCPI_MATCH_QUERY && _scpi_getParameters(c.params, 0) == 0 &&
        scpi_isInstalled(Device_getTriggerOutputSource) && Device_getTriggerOutputSource(c.device) == 0) {
        *c.status = scpi_tree_answerf(c, "ALL");
        return;
    }
    scpi_node_uint32(c.status, c.state, c.params, c.answer, c.room, c.answerLength, c.device,
                     Device_getTriggerOutputSource, Device_getTriggerOutputSourceMin,
                     Device_getTriggerOutputSourceMax, Device_setTriggerOutputSource);
}

// The trigger arrays have the same columns as the sweep ones: keyword, setter, test and answer.
constexpr scpi_enumMember kTriggerSource[] = {
    {"IMMediate", &Device_setTriggerSourceImmediate, &Device_isTriggerSourceImmediate, "IMM"},
    {"KEY", &Device_setTriggerSourceKey, &Device_isTriggerSourceKey, "KEY"},
    {"EXTernal", &Device_setTriggerSourceExternal, &Device_isTriggerSourceExternal, "EXT"},
    {"BUS", &Device_setTriggerSourceBus, &Device_isTriggerSourceBus, "BUS"},
};
// PN is bound to the PositiveNegative operations and NP to NegativePositive; the order of the
// letters is the order in the name.
constexpr scpi_enumMember kTriggerSlope[] = {
    {"POSitive", &Device_setTriggerSlopePositive, &Device_isTriggerSlopePositive, "POS"},
    {"NEGative", &Device_setTriggerSlopeNegative, &Device_isTriggerSlopeNegative, "NEG"},
    {"PN", &Device_setTriggerSlopePositiveNegative, &Device_isTriggerSlopePositiveNegative, "PN"},
    {"NP", &Device_setTriggerSlopeNegativePositive, &Device_isTriggerSlopeNegativePositive, "NP"},
};
// NORMal, GATE and POINt appear again in kTriggerOutputMode, there with operations of their own,
// so the trigger's type and its output mode do not affect each other through these tables.
constexpr scpi_enumMember kTriggerType[] = {
    {"NORMal", &Device_setTriggerTypeNormal, &Device_isTriggerTypeNormal, "NORM"},
    {"GATE", &Device_setTriggerTypeGate, &Device_isTriggerTypeGate, "GATE"},
    {"POINt", &Device_setTriggerTypePoint, &Device_isTriggerTypePoint, "POIN"},
};
constexpr scpi_enumMember kTriggerOutputMode[] = {
    {"NORMal", &Device_setTriggerOutputModeNormal, &Device_isTriggerOutputModeNormal, "NORM"},
    {"POINt", &Device_setTriggerOutputModePoint, &Device_isTriggerOutputModePoint, "POIN"},
    {"GATE", &Device_setTriggerOutputModeGate, &Device_isTriggerOutputModeGate, "GATE"},
    {"VALid", &Device_setTriggerOutputModeValid, &Device_isTriggerOutputModeValid, "VAL"},
    {"SYSRef", &Device_setTriggerOutputModeSysref, &Device_isTriggerOutputModeSysref, "SYSR"},
};
// NORMal is also a trigger type and an output mode; which one is meant follows from the header
// alone.
constexpr scpi_enumMember kTriggerOutputPolarity[] = {
    {"NORMal", &Device_setTriggerOutputPolarityNormal, &Device_isTriggerOutputPolarityNormal, "NORM"},
    {"INVerted", &Device_setTriggerOutputPolarityInverted, &Device_isTriggerOutputPolarityInverted, "INV"},
};

// ---- tables -------------------------------------------------------------------------------

// A leaf whose operations no module of this firmware installs: a handler without
// operations answers -113 and is listed as unsupported.
constexpr scpi_leafBody kUnsupported = scpi_leaf_double(nullptr, nullptr, nullptr, nullptr);

// Seven groups of five rows each, so 35 rows, and one more for NOISe. A new group needs one
// STATUS_GROUP line with its index into the register groups.
constexpr scpi_row kStatus[] = {
    STATUS_GROUP("STATus:OPERation", STATREG_OPERATION),
    STATUS_GROUP("STATus:OPERation:SWEep", STATREG_OPERATION_SWEEP),
    STATUS_GROUP("STATus:OPERation:WAIT", STATREG_OPERATION_WAIT),
    STATUS_GROUP("STATus:QUEStionable", STATREG_QUESTIONABLE),
    STATUS_GROUP("STATus:QUEStionable:MODulation", STATREG_QUES_MODULATION),
    STATUS_GROUP("STATus:QUEStionable:MODulation:PULModulation", STATREG_QUES_MOD_PULM),
    STATUS_GROUP("STATus:QUEStionable:POWer", STATREG_QUES_POWER),
    // Not executable in this firmware.
    {"STATus:NOISe", kUnsupported},
};

// The four SETTings rows share one query function and differ in the last number: 1 for CSEQuence,
// 2 for CHANged and 3 = 1 + 2 for both, with 0 for the plain form. A further variant has to keep
// to this sum. The lanNumber rows differ in their last argument too, which lets MSESsion take on
// and off but not PORT.
constexpr scpi_row kSystem[] = {
    {"SYSTem:ERRor:ALL", scpi_leaf_custom(errorAll)},
    {"SYSTem:ERRor:[NEXT]", scpi_leaf_custom(errorNext)},
    {"SYSTem:VERSion", scpi_leaf_answer("1999.0")},
    {"SYSTem:NAME", scpi_leaf_custom(name)},
    {"SYSTem:PRES", scpi_leaf_custom(preset)},
    {"SYSTem:LOCK", scpi_leaf_custom(panelNotice<hcupdate_lock>)},
    {"SYSTem:LOCK:REL", scpi_leaf_custom(panelNotice<hcupdate_release>)},
    {"SYSTem:RESTart", scpi_leaf_custom(restart)},
    {"SYSTem:RESTart:FW", scpi_leaf_custom(restartFirmware)},
    {"SYSTem:FIRMware:DATA", scpi_leaf_blockIn("/root/schoggibroedli.tar", nullptr, true)},
    {"SYSTem:FIRMware:UPDate", scpi_leaf_custom(firmwareUpdate)},
    {"SYSTem:SETTings", scpi_leaf_listConfigured(paramListParser_systSettQuery, scpi_form::query, nullptr, 0)},
    {"SYSTem:SETTings:CHANged", scpi_leaf_listConfigured(paramListParser_systSettQuery, scpi_form::query, nullptr, 2)},
    {"SYSTem:SETTings:CSEQuence", scpi_leaf_listConfigured(paramListParser_systSettQuery, scpi_form::query, nullptr, 1)},
    {"SYSTem:SETTings:CSEQuence:CHANged", scpi_leaf_listConfigured(paramListParser_systSettQuery, scpi_form::query, nullptr, 3)},
    // Not executable in this firmware.
    {"SYSTem:TEMPerature", scpi_leaf_float(&Device_getTemperatureMax, nullptr, nullptr, nullptr)},
    {"SYSTem:COMMunicate:GPIB:ADDRess", scpi_leaf_custom(gpibAddress), {hcupdate_gpibAddress}},
    {"SYSTem:COMMunicate:QUERy:ECHO", scpi_leaf_custom(queryEcho)},
    {"SYSTem:COMMunicate:SOCKet:ECHO", scpi_leaf_custom(socketEcho)},
    {"SYSTem:COMMunicate:VXI:RTMO", scpi_leaf_custom(timeout<&kVxiTimeout>)},
    {"SYSTem:COMMunicate:LAN:RTMO", scpi_leaf_custom(timeout<&kLanTimeout>)},
    {"SYSTem:COMMunicate:LAN:CONFig", scpi_leaf_custom(lanConfig)},
    {"SYSTem:COMMunicate:LAN:IP", scpi_leaf_custom(lanAddress<device_config_getIP, device_config_setIP>)},
    {"SYSTem:COMMunicate:LAN:IP:CONFigured",
     scpi_leaf_custom(lanAddress<device_config_getConfiguredIP, nullptr>)},
    {"SYSTem:COMMunicate:LAN:GATEway", scpi_leaf_custom(lanAddress<device_config_getGW, device_config_setGW>)},
    {"SYSTem:COMMunicate:LAN:SUBNet",
     scpi_leaf_custom(lanAddress<device_config_getSubn, device_config_setSubn>)},
    {"SYSTem:COMMunicate:LAN:MAC", scpi_leaf_custom(lanMac)},
    {"SYSTem:COMMunicate:LAN:PORT",
     scpi_leaf_custom(lanNumber<device_config_getPort, device_config_getMinPort, device_config_getMaxPort,
                                device_config_setPort, false>)},
    {"SYSTem:COMMunicate:LAN:MSESsion",
     scpi_leaf_custom(lanNumber<device_config_getMses, device_config_getMinMses, device_config_getMaxMses,
                                device_config_setMses, true>)},
    {"SYSTem:COMMunicate:LAN:DEFault", scpi_leaf_custom(lanAction<device_config_setDefaultLanConfig>)},
    {"SYSTem:COMMunicate:LAN:RESTart", scpi_leaf_custom(lanAction<device_config_setLanConfig>)},
};

// The unit has no Device_ operation behind it, so its only row uses a custom handler.
constexpr scpi_row kUnit[] = {
    {"UNIT:POWer", scpi_leaf_custom(powerUnit)},
};

constexpr scpi_row kAbort[] = {
    // Accepted without effect where nothing can be aborted.
    {"ABORt", scpi_leaf_action({&Device_abort}, scpi_call::guardedAfter)},
};

// CONTinuous switches a setting and names a notice for it; IMMediate runs an operation once and
// names none.
constexpr scpi_row kInit[] = {
    {"INIT:CONTinuous",
     scpi_leaf_bool(&Device_isInitiateContinuousEnabled, &Device_enableInitiateContinuous,
                    &Device_disableInitiateContinuous),
     {hcupdate_initiateContinuous}},
    {"INIT:[IMMediate]", scpi_leaf_action({&Device_initImmediate})},
    // Not executable in this firmware.
    {"INIT:[IMMediate]:[FREQuency]", kUnsupported},
};

// FULL and FAST are the same handler with a different test behind it. REPort names a file instead
// of a test operation, so asking for it does not start a self test.
constexpr scpi_row kTest[] = {
    {"TEST:FULL", scpi_leaf_custom(selftest<&Device_fullSelftest>)},
    {"TEST:FAST", scpi_leaf_custom(selftest<&Device_fastSelftest>)},
    {"TEST:FULL:REPort", scpi_leaf_blockOut("/media/ram/selftest.txt", nullptr, true)},
};

// KEY is the only row here with a link rule: it is limited to the panel, and the text beside it is
// the message for a dropped command. MODE stays in the table although it gives the
// undefined-header error, so that its use leaves a message of its own. ECOunt passes no limits,
// unlike DELay.
constexpr scpi_row kTrigger[] = {
    {"TRIGger:KEY", scpi_leaf_action({&Device_triggerKey}, scpi_call::direct), {}, scpi_linkRule::panelOnly,
     "scpi_parser(): dropping TRIG:KEY from link not allowed to send a key trigger signal\n"},
    {"TRIGger:OUTPut:MODE", scpi_leaf_enum(kTriggerOutputMode, SCPI_ENUM_ACCEPTING), {hcupdate_triggerOutputMode}},
    {"TRIGger:OUTPut:POLarity", scpi_leaf_enum(kTriggerOutputPolarity, SCPI_ENUM_ACCEPTING),
     {hcupdate_triggerOutputPolarity}},
    {"TRIGger:OUTPut:[VALid<n>]:SOURce", scpi_leaf_custom(triggerOutputSource)},
    {"TRIGger:[SEQuence<n>]:[IMMediate]", scpi_leaf_action({&Device_triggerImmediate})},
    {"TRIGger:[SEQuence<n>]:DELay",
     scpi_leaf_time(&Device_getTriggerDelay, &Device_getTriggerDelayMin, &Device_getTriggerDelayMax,
                    &Device_setTriggerDelay),
     {hcupdate_triggerDelay}},
    {"TRIGger:[SEQuence<n>]:ECOunt",
     scpi_leaf_uint32(&Device_getTriggerEventCount, nullptr, nullptr, &Device_setTriggerEventCount)},
    {"TRIGger:[SEQuence<n>]:SOURce", scpi_leaf_enum(kTriggerSource, SCPI_ENUM_ACCEPTING), {hcupdate_triggerSource}},
    {"TRIGger:[SEQuence<n>]:SLOPe", scpi_leaf_enum(kTriggerSlope, SCPI_ENUM_ACCEPTING), {hcupdate_triggerSlope}},
    {"TRIGger:[SEQuence<n>]:TYPE", scpi_leaf_enum(kTriggerType, SCPI_ENUM_ACCEPTING), {hcupdate_triggerType}},
    {"TRIGger:[SEQuence<n>]:MODE", scpi_leaf_none(-1, SCPI_ERR_UNDEFINED_HEADER, scpi_form::any,
                                                  "got <TRIG[:SEQ]:MODE>\n")},
    // Not executable in this firmware.
    {"TRIGger:SYNChronous:[IMMediate]", kUnsupported},
    {"TRIGger:SYNChronous:SOURce", kUnsupported},
    {"TRIGger:SYNChronous:SLOPe", kUnsupported},
    {"TRIGger:SYNChronous:EXTernal:SOURce:[PORT]", kUnsupported},
    {"TRIGger:SYNChronous:SOURce:CHANnel", kUnsupported},
};

// A header of twelve nodes with a fixed answer, given for a command as well as for a query because
// of scpi_form::any. VERY and LONG occur twice in it, so a node is identified by its place in the
// path and not by its word.
constexpr scpi_row kThis[] = {
    {"THIS:IS:A:VERY:LONG:SCPI:NODE:REALly:VERY:LONG:HAVE:FUN", scpi_leaf_answer("YES", scpi_form::any)},
};

}  // namespace

// These accessors are the way to the tables from outside, since the arrays lie in the unnamed
// namespace. A span is a view of a static array: nothing is copied, and it stays valid for the
// whole run.
std::span<const scpi_row> scpi_tree_statusRows() { return kStatus; }
std::span<const scpi_row> scpi_tree_systemRows() { return kSystem; }
std::span<const scpi_row> scpi_tree_unitRows() { return kUnit; }
std::span<const scpi_row> scpi_tree_abortRows() { return kAbort; }
std::span<const scpi_row> scpi_tree_initRows() { return kInit; }
std::span<const scpi_row> scpi_tree_testRows() { return kTest; }
std::span<const scpi_row> scpi_tree_triggerRows() { return kTrigger; }
std::span<const scpi_row> scpi_tree_thisRows() { return kThis; }
