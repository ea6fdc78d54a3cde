/*
 * Turns live device values into text lines and hands them to the link in kxhcs. A public sender
 * notes its name with the recorder, then calls an internal send_ function, which reaches
 * writeBytes through a typed formatter or a fixed text. The dumps call the send_ functions
 * directly, so a dump is recorded once and not line by line. The sender list is included several
 * times with different macro definitions; the same rows yield the send_ functions, the dump
 * passes, the public senders and the limit lines. Kxhcupdate_init has to supply the link first.
 */
#include "comm/kxhcupdate.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/kxdiscovery.h"
#include "comm/kxhc.h"
#include "core/kxdebug.h"
#include "core/kxstuff_time.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "scpi/scpi_codes.h"
#include "scpi/scpi_stringconv.h"

Kxhc* kxhcs = nullptr;

namespace {

// The first poll follows the query at once and each miss is followed by a pause, so a silent panel
// holds the caller for about 100 x 10,000 us = 1 s.
constexpr int EEPROM_POLLS = 100;
constexpr unsigned EEPROM_POLL_US = 10000;
// Carries its own newline because it goes out through writeBytes, which adds none.
constexpr char EEPROM_QUERY[] = "DIAG:EE:WC?\n";

std::atomic<hcupdate_recorder> recorderHook{nullptr};

void record(const char* sender, const char* text = nullptr)
{
    // The hook is loaded once, so the test and the call use the same pointer even when another
    // thread replaces it in between; a recorder just removed may still get one last call.
    if (hcupdate_recorder r = recorderHook.load()) r(sender, text);
}

bool connected()
{
    return Kxhc_connected(kxhcs) != 0;
}

void writeBytes(const char* bytes, int count)
{
    // A failed write closes the link; the senders' callers do not look at it.
    Kxhc_writeAsync(kxhcs, count, bytes);
}

// The text as one line of the 1,024-byte buffer: a longer text is cut, but the
// line keeps its newline so that it cannot run into the next one.
void sendText(const char* text)
{
    // At most 1,022 characters are copied: a text of 2,000 goes out as 1,022 plus the newline,
    // 1,023 bytes. The bytes are sent by count, so the buffer needs no terminator.
    char line[KXHCUPDATE_LINE_SIZE];
    const std::size_t n = std::min(std::strlen(text), sizeof line - 2);
    std::memcpy(line, text, n);
    line[n] = '\n';
    writeBytes(line, static_cast<int>(n + 1));
}

// "header value": the value conversion gets the room left after the header and
// the blank; a value that does not fit is left out and the line sent as built.
class ValueLine {
public:
    explicit ValueLine(const char* header)
    {
        // snprintf returns the length it wanted, not what it stored, so a header too long for the
        // buffer is clamped to 1,023, the index of the terminator. "POW" gives length_ 4 and
        // leaves 1,020 bytes of room.
        const int n = std::snprintf(text_, sizeof text_, "%s ", header);
        length_ = n < 0 ? 0 : (n >= static_cast<int>(sizeof text_) ? static_cast<int>(sizeof text_) - 1 : n);
    }
    char* room() { return text_ + length_; }
    int roomSize() const { return static_cast<int>(sizeof text_) - length_; }
    // valueLength must be below roomSize(), since the terminator is written right behind the
    // value. With length_ 4 and a value of six characters it lands at index 10, and Kxhcupdate
    // sends 11 bytes.
    int send(int32_t valueLength)
    {
        text_[length_ + valueLength] = '\0';
        return Kxhcupdate(text_);
    }

private:
    char text_[KXHCUPDATE_LINE_SIZE];
    int length_ = 0;
};

template <class Getter>
bool usable(Getter getter)
{
    return connected() && kx_isInstalled(getter);
}

// A header or member line with "%i" for the channel.
struct ChannelText {
    char text[128];
    ChannelText(const char* format, int n)
    {
        // Only a text with "%i" is used as a format; others are copied through "%s", so a percent
        // sign in them stays text. "OUTP%i:STAT" with n = 2 gives "OUTP2:STAT". One number is
        // passed, so the format may hold no second conversion.
        if (std::strstr(format, "%i") != nullptr)
            std::snprintf(text, sizeof text, format, n);
        else
            std::snprintf(text, sizeof text, "%s", format);
    }
};

// One enumerated sender: the line of every member whose predicate holds.
struct EnumSend {
    Device* device;
    int n;
    int result = 0;
    void member(const char* line, bool (*predicate)(Device*))
    {
        // A member whose predicate cannot be asked turns the result to -1, but the members after
        // it are still tried. False predicates send nothing, so several lines, one or none may go
        // out.
        const ChannelText t(line, n);
        if (hcupdate_tEnumMember(t.text, predicate, device) < 0)
            result = -1;
    }
};

int conditionLine(const char* name, const char* line)
{
    printd("%s()\n", name);
    sendText(line);
    return 0;
}

int freqLine(const char* header, const kx_freq* (*getter)(Device*), Device* device)
{
    // -1 is returned only for a getter that is not installed. The result of hcupdate_tFreq is
    // dropped, so with no panel connected the answer is 0 although nothing is sent.
    if (!kx_isInstalled(getter))
        return -1;
    hcupdate_tFreq(header, getter, device);
    return 0;
}

int boolLine(const char* header, bool (*getter)(Device*), Device* device)
{
    // Unlike the typed formatters, this does not ask whether a panel is connected; the line goes
    // to the link's writer either way.
    if (!kx_isInstalled(getter))
        return -1;
    char line[64];
    std::snprintf(line, sizeof line, "%s %d", header, getter(device) ? 1 : 0);
    sendText(line);
    return 0;
}

// ---------------------------------------------------------------- specials (no recording)

int send_pulmState(Device* device, int) { return boolLine("PULM:STAT", Device_isPulmEnabled, device); }
int send_roscOutp(Device* device, int) { return boolLine("ROSC:OUTP", Device_isReferenceOutputEnabled, device); }
int send_roscLock(Device* device, int) { return boolLine("ROSC:LOCK", Device_isReferencePhaselocked, device); }

int send_roscSour(Device* device, int)
{
    // The variable external source is asked first, so a device that answers true to both
    // predicates is reported as EXTV. INT is what remains when neither holds.
    auto holds = [device](bool (*p)(Device*)) { return kx_isInstalled(p) && p(device); };
    if (holds(Device_isReferenceSourceExternalVariable))
        sendText("ROSC:SOUR EXTV");
    else if (holds(Device_isReferenceSourceExternal))
        sendText("ROSC:SOUR EXT");
    else
        sendText("ROSC:SOUR INT");
    return 0;
}

int send_roscOutpFreq(Device* device, int)
{
    return freqLine("ROSC:OUTP:FREQ", Device_getReferenceOutputFrequency, device);
}
int send_roscExtFreq(Device* device, int) { return freqLine("ROSC:EXT:FREQ", Device_getReferenceFrequency, device); }
int send_roscExtVarFreq(Device* device, int)
{
    return freqLine("ROSC:EXT:VAR:FREQ", Device_getReferenceFrequencyVariable, device);
}
int send_dmeAddPulseSel(Device*, int) { return 0; }

int send_ipAddress(Device*, int)
{
    char address[KXSOCKET_ADDR_SIZE];
    KxsocketGetMyAddr(address);
    char line[64];
    std::snprintf(line, sizeof line, "SYST:COMM:SOCK:ADDR \"%s\"", address);
    sendText(line);
    return 0;
}

int send_gpibAddress(Device*, int)
{
    if (!device_config_usesGPIB())
        return 0;
    char address[32] = {};
    device_config_getGPIBaddr(address, sizeof address);
    char line[64];
    std::snprintf(line, sizeof line, "SYST:COMM:GPIB:ADDR %s", address);
    sendText(line);
    return 0;
}

// Kept as a send_ function, apart from the other conditions, so that a dump can send it without a
// record of its own.
int send_clearQuesPow(Device*, int) { return conditionLine("hcupdate_clearQuesPow", "NTR:POW"); }

// ---------------------------------------------------------------- generated senders (no recording)

#define HC_ROW(dump, group, name, header, formatter, slot) \
    int send_##name(Device* device, int) { return hcupdate_##formatter(header, Device_##slot, device); }
// A slot that the table does not have yet reads as not installed.
#define HC_ROW_ABSENT(dump, group, name, header, formatter, slot) \
    int send_##name(Device*, int) { return -1; }
// n goes into the header only; the getter takes no channel, so the same slot is read whichever
// number is named.
#define HC_ROW_N(dump, group, name, header, formatter, slot)           \
    int send_##name(Device* device, int n)                             \
    {                                                                  \
        const ChannelText h(header, n);                                \
        return hcupdate_##formatter(h.text, Device_##slot, device);    \
    }
#define HC_ROW_ABSENT_N(dump, group, name, header, formatter, slot) \
    int send_##name(Device*, int) { return -1; }
// Opens a function body that the HC_MEMBER rows fill and HC_END closes, so in the list the members
// and an HC_END must follow directly.
#define HC_ENUM(dump, group, name) \
    int send_##name(Device* device, int n) { EnumSend e{device, n};
#define HC_ENUM_N HC_ENUM
// Channel n is selected before the predicates run, so that they are asked with n in force. The
// selection is not undone afterwards, and without the select slot the predicates are asked as
// things stand.
#define HC_ENUM_SELECT(dump, group, name, selectSlot)                   \
    int send_##name(Device* device, int n)                             \
    {                                                                  \
        if (kx_isInstalled(Device_##selectSlot))                       \
            Device_##selectSlot(device, n);                            \
        EnumSend e{device, n};
#define HC_MEMBER(line, slot) e.member(line, Device_##slot);
#define HC_MEMBER_ABSENT(line, slot) e.result = -1;
#define HC_END \
    return e.result; }
#define HC_EMPTY(dump, group, name) \
    int send_##name(Device*, int) { return 0; }
#define HC_SPECIAL(dump, name)
#define HC_LIMIT(touch, header, formatter, minSlot, maxSlot)
#define HC_LIMIT_ABSENT HC_LIMIT
#include "comm/kxhcupdate_senders.def"

// ---------------------------------------------------------------- dumps

enum class HcDump { D, B, E, X };

// One pass over the list: the senders of the pass's dump mark. Channel rows of
// the main part go out for input 1, then input 2; the multi-function block takes
// the output number given.
template <HcDump pass>
void dumpPass(Device* device, int n)
{
// if constexpr drops the call unless the row's mark is the pass being built, so a row is sent only
// by the pass that bears its mark. No pass is run for X, so rows with that mark stay out of the
// dumps. Results are ignored: a missing getter does not stop a dump.
#define HC_CALL(dump, name)                                            \
    if constexpr (HcDump::dump == pass)                                \
        send_##name(device, n);
// In the D pass a row goes out for both channels before the next row: rows a and b give a1, a2,
// b1, b2. The B pass takes n from hcupdate_settings, which runs it twice, so the order there is
// a1, b1, a2, b2.
#define HC_CALL_N(dump, name)                                          \
    if constexpr (HcDump::dump == pass && pass == HcDump::D) {         \
        send_##name(device, 1);                                        \
        send_##name(device, 2);                                        \
    } else if constexpr (HcDump::dump == pass) {                       \
        send_##name(device, n);                                        \
    }
#define HC_ROW(dump, group, name, header, formatter, slot) HC_CALL(dump, name)
#define HC_ROW_ABSENT HC_ROW
#define HC_ROW_N(dump, group, name, header, formatter, slot) HC_CALL_N(dump, name)
#define HC_ROW_ABSENT_N HC_ROW_N
#define HC_ENUM(dump, group, name) HC_CALL(dump, name)
#define HC_ENUM_N(dump, group, name) HC_CALL_N(dump, name)
#define HC_ENUM_SELECT(dump, group, name, selectSlot) HC_CALL_N(dump, name)
#define HC_MEMBER(line, slot)
#define HC_MEMBER_ABSENT(line, slot)
#define HC_END
#define HC_EMPTY(dump, group, name) HC_CALL(dump, name)
#define HC_SPECIAL(dump, name) HC_CALL(dump, name)
#define HC_LIMIT(touch, header, formatter, minSlot, maxSlot)
#define HC_LIMIT_ABSENT HC_LIMIT
#include "comm/kxhcupdate_senders.def"
#undef HC_CALL
#undef HC_CALL_N
}

}  // namespace

// ---------------------------------------------------------------- line writers

void Kxhcupdate_init(Kxhc* hc) { kxhcs = hc; }

int Kxhcupdate(const char* text)
{
    // Does not cut the text, unlike hcupdate(), and makes no record. A null text sends a lone
    // newline.
    std::string line(text != nullptr ? text : "");
    line += '\n';
    writeBytes(line.data(), static_cast<int>(line.size()));
    return 0;
}

int hcupdate(const char* text)
{
    // The recorder gets the text uncut, while the line itself may be shortened by sendText.
    record("hcupdate", text);
    sendText(text != nullptr ? text : "");
    return 0;
}

int Kxhcupdate_n(const char* bytes, int count)
{
    writeBytes(bytes, count);
    return 0;
}

// ---------------------------------------------------------------- typed formatters

int hcupdate_tState(const char* header, bool (*getter)(Device*), Device* device)
{
    if (!usable(getter))
        return -1;
    // The value formatters below share these steps: write the header, convert into the room that
    // is left, terminate and send. n starts at 0, so that a value that was not converted leaves
    // just the header and its blank.
    ValueLine line(header);
    int32_t n = 0;
    scpi_bool2str(getter(device) ? 1 : 0, line.room(), line.roomSize(), &n);
    return line.send(n);
}

int hcupdate_tUint32(const char* header, uint32_t (*getter)(Device*), Device* device)
{
    if (!usable(getter))
        return -1;
    ValueLine line(header);
    int32_t n = 0;
    scpi_uint2str(getter(device), line.room(), line.roomSize(), &n);
    return line.send(n);
}

int hcupdate_tDouble(const char* header, double (*getter)(Device*), Device* device)
{
    if (!usable(getter))
        return -1;
    ValueLine line(header);
    int32_t n = 0;
    scpi_double2strf(getter(device), line.room(), line.roomSize(), &n, SCPI_FMT_FIXED);
    return line.send(n);
}

int hcupdate_tAngle(const char* header, const kx_angle* (*getter)(Device*), Device* device)
{
    if (!usable(getter))
        return -1;
    ValueLine line(header);
    int32_t n = 0;
    const kx_angle* value = getter(device);
    // A null value skips the conversion; the header still goes out with nothing behind its blank,
    // and the result is 0. hcupdate_tFreq treats null the same way.
    if (value != nullptr)
        scpi_kx_angle2strf(value, line.room(), line.roomSize(), &n, SCPI_FMT_FIXED);
    return line.send(n);
}

int hcupdate_tTime(const char* header, const kx_time* (*getter)(Device*), Device* device)
{
    if (!usable(getter))
        return -1;
    ValueLine line(header);
    int32_t n = 0;
    scpi_kx_time2strf(getter(device), line.room(), line.roomSize(), &n, SCPI_FMT_FIXED);
    return line.send(n);
}

// An overload, so that a list row can name tTime for either kind of getter and the slot's
// signature picks the function. The value is held in a local because the conversion takes a
// pointer.
int hcupdate_tTime(const char* header, double (*getter)(Device*), Device* device)
{
    if (!usable(getter))
        return -1;
    ValueLine line(header);
    int32_t n = 0;
    const kx_time value = getter(device);
    scpi_kx_time2strf(&value, line.room(), line.roomSize(), &n, SCPI_FMT_FIXED);
    return line.send(n);
}

int hcupdate_tPow(const char* header, const kx_pow* (*getter)(Device*), Device* device)
{
    if (!usable(getter))
        return -1;
    ValueLine line(header);
    int32_t n = 0;
    // The panel takes levels in dBm, whatever unit the user has chosen.
    scpi_kx_pow2strf(getter(device), line.room(), line.roomSize(), &n, SCPI_FMT_POW_2DEC | SCPI_FMT_POW_DBM);
    return line.send(n);
}

int hcupdate_tFreq(const char* header, const kx_freq* (*getter)(Device*), Device* device)
{
    if (!usable(getter))
        return -1;
    ValueLine line(header);
    int32_t n = 0;
    const kx_freq* value = getter(device);
    if (value != nullptr)
        scpi_kx_freq2str(value, line.room(), line.roomSize(), &n);
    return line.send(n);
}

int hcupdate_tEnumMember(const char* text, bool (*predicate)(Device*), Device* device)
{
    if (!usable(predicate))
        return -1;
    // A false predicate is a normal outcome; the -1 above means that the question could not be
    // asked.
    if (!predicate(device))
        return 0;
    return Kxhcupdate(text);
}

int hcupdate_tFloat(const char* header, float (*getter)(Device*, void*), void* user, Device* device)
{
    if (!usable(getter))
        return -1;
    ValueLine line(header);
    int32_t n = 0;
    scpi_double2strf(static_cast<double>(getter(device, user)), line.room(), line.roomSize(), &n, SCPI_FMT_FIXED);
    return line.send(n);
}

int hcupdate_tDoubleArray(const char* header, uint32_t (*count)(Device*, void*),
                          const double* (*array)(Device*, void*), void* user, Device* device)
{
    if (!usable(count) || !kx_isInstalled(array))
        return -1;
    ValueLine line(header);
    int32_t n = 0;
    // The language does not fix which of count and array is called first, so neither getter may
    // depend on the other having run.
    scpi_doubleArray2strf(static_cast<int32_t>(count(device, user)), array(device, user), line.room(),
                          line.roomSize(), &n, SCPI_FMT_FIXED);
    return line.send(n);
}

// ---------------------------------------------------------------- per-setting senders

#define HC_PUBLIC(name)                                                \
    int hcupdate_##name(Device* device)                                \
    {                                                                  \
        record("hcupdate_" #name);                                     \
        return send_##name(device, 0);                                 \
    }
// The record comes before the send, so a call is reported even when the sender then returns -1 and
// nothing goes out.
#define HC_PUBLIC_N(name)                                              \
    int hcupdate_##name(Device* device, int n)                         \
    {                                                                  \
        record("hcupdate_" #name);                                     \
        return send_##name(device, n);                                 \
    }
#define HC_ROW(dump, group, name, header, formatter, slot) HC_PUBLIC(name)
#define HC_ROW_ABSENT HC_ROW
#define HC_ROW_N(dump, group, name, header, formatter, slot) HC_PUBLIC_N(name)
#define HC_ROW_ABSENT_N HC_ROW_N
#define HC_ENUM(dump, group, name) HC_PUBLIC(name)
#define HC_ENUM_N(dump, group, name) HC_PUBLIC_N(name)
#define HC_ENUM_SELECT(dump, group, name, selectSlot) HC_PUBLIC_N(name)
#define HC_MEMBER(line, slot)
#define HC_MEMBER_ABSENT(line, slot)
#define HC_END
#define HC_EMPTY(dump, group, name) HC_PUBLIC(name)
#define HC_SPECIAL(dump, name)
#define HC_LIMIT(touch, header, formatter, minSlot, maxSlot)
#define HC_LIMIT_ABSENT HC_LIMIT
#include "comm/kxhcupdate_senders.def"

// HC_SPECIAL expands to nothing in the pass above, so a hand-written sender needs its own line
// here, or the header's declaration has no definition. send_ipAddress is not among them because
// its public function takes no argument.
HC_PUBLIC(pulmState)
HC_PUBLIC(roscOutp)
HC_PUBLIC(roscLock)
HC_PUBLIC(roscSour)
HC_PUBLIC(roscOutpFreq)
HC_PUBLIC(roscExtFreq)
HC_PUBLIC(roscExtVarFreq)
HC_PUBLIC(dmeAddPulseSel)
HC_PUBLIC(gpibAddress)
HC_PUBLIC(clearQuesPow)

// ---------------------------------------------------------------- fixed and special lines

#define HC_FIXED(name, line)                                           \
    int hcupdate_##name()                                              \
    {                                                                  \
        record("hcupdate_" #name);                                     \
        sendText(line);                                                \
        return 0;                                                      \
    }
HC_FIXED(rst, "*RST")
HC_FIXED(remoteOPC, "*OPC")
HC_FIXED(lock, "SYST:LOCK")
HC_FIXED(release, "SYST:LOCK:REL")
HC_FIXED(connectLan, "SYST:COMM:CONN LAN")
HC_FIXED(disconnectLan, "SYST:COMM:DISC LAN")
HC_FIXED(connectUsb, "SYST:COMM:CONN USB")
HC_FIXED(disconnectUsb, "SYST:COMM:DISC USB")
HC_FIXED(connectGpib, "SYST:COMM:CONN GPIB")
HC_FIXED(disconnectGpib, "SYST:COMM:DISC GPIB")
#undef HC_FIXED

int hcupdate_resetHcCommandParser()
{
    record("hcupdate_resetHcCommandParser");
    char line[8];
    std::snprintf(line, sizeof line, "%s ", ":");
    Kxhcupdate(line);
    return 0;
}

int hcupdate_ready(Device*)
{
    record("hcupdate_ready");
    sendText("DIAG:HC:READ");
    return 0;
}

int hcupdate_batteryState(int level)
{
    record("hcupdate_batteryState");
    char line[32];
    std::snprintf(line, sizeof line, "BATT %d", level);
    sendText(line);
    return 0;
}

int hcupdate_ipAddress()
{
    record("hcupdate_ipAddress");
    return send_ipAddress(nullptr, 0);
}

int hcupdate_displayState(Device* device)
{
    record("hcupdate_displayState");
    // The flag is read under the link's lock, which is released again before the line is written.
    // With no panel connected the display counts as disabled.
    sendText(hcupdate_isDisplayEnabled(device) ? "DISP:ENAB 1" : "DISP:ENAB 0");
    return 0;
}

int hcupdate_options(Device*)
{
    record("hcupdate_options");
    char options[512] = {};
    device_config_getOptionsString(options, sizeof options);
    char line[KXHCUPDATE_LINE_SIZE];
    std::snprintf(line, sizeof line, "*OPT \"%s\"", options);
    sendText(line);
    return 0;
}

int Kxhcupdate_sn(Device* device)
{
    record("Kxhcupdate_sn");
    // A missing slot and a null name both end as "undefined": serial 123 without a name gives
    // mserial-no=123?undefined.
    const char* name = kx_isInstalled(Device_getName) ? Device_getName(device) : nullptr;
    char line[256];
    // The format's newline and the one Kxhcupdate adds end the line in two.
    std::snprintf(line, sizeof line, "mserial-no=%s?%s\n", device_config_getSN(),
                  name != nullptr ? name : "undefined");
    Kxhcupdate(line);
    return 0;
}

#define HC_CONDITION(name, line)                                       \
    int hcupdate_##name(Device*)                                       \
    {                                                                  \
        record("hcupdate_" #name);                                     \
        return conditionLine("hcupdate_" #name, line);                 \
    }
// clearQuesPow is not in this group because HC_PUBLIC already defines it; a row here would define
// it twice.
HC_CONDITION(setQuesTime, "PTR:TIME")
HC_CONDITION(clearQuesTime, "NTR:TIME")
HC_CONDITION(setQuesModPm, "PTR:MOD:PM")
HC_CONDITION(clearQuesModPm, "NTR:MOD:PM")
HC_CONDITION(setQuesModPulmWidt, "PTR:MOD:PULM:WIDT")
HC_CONDITION(clearQuesModPulmWidt, "NTR:MOD:PULM:WIDT")
HC_CONDITION(setQuesModPulmSpac, "PTR:MOD:PULM:SPAC")
HC_CONDITION(clearQuesModPulmSpac, "NTR:MOD:PULM:SPAC")
HC_CONDITION(setQuesModPulmPer, "PTR:MOD:PULM:PER")
HC_CONDITION(clearQuesModPulmPer, "NTR:MOD:PULM:PER")
HC_CONDITION(setQuesPow, "PTR:POW")
HC_CONDITION(setQuesModDmePulseForm, "PTR:MOD:DME:PULS:FORM")
HC_CONDITION(clearQuesModDmePulseForm, "NTR:MOD:DME:PULS:FORM")
HC_CONDITION(setQuesModDmePulseOverlap, "PTR:MOD:DME:PULS:OVER")
HC_CONDITION(clearQuesModDmePulseOverlap, "NTR:MOD:DME:PULS:OVER")
HC_CONDITION(setQuesModChirp, "PTR:MOD:CHIR")
HC_CONDITION(clearQuesModChirp, "NTR:MOD:CHIR")
#undef HC_CONDITION

// ---------------------------------------------------------------- display and EEPROM

bool hcupdate_isDisplayEnabled(Device*)
{
    // The lock lives in the link's record, so the connection is tested before it is taken.
    if (!connected())
        return false;
    std::lock_guard<std::mutex> g(kxhcs->lock);
    return kxhcs->displayDisabled == 0;
}

namespace {

int setDisplayDisabled(int disabled)
{
    // No line is sent here; hcupdate_displayState is the sender that reports the flag.
    if (!connected())
        return SCPI_ERR_HARDWARE_MISSING;
    std::lock_guard<std::mutex> g(kxhcs->lock);
    kxhcs->displayDisabled = disabled;
    return 0;
}

}  // namespace

int hcupdate_enableDisplay(Device*) { return setDisplayDisabled(0); }

int hcupdate_disableDisplay(Device*) { return setDisplayDisabled(1); }

int Kxhcupdate_getEepromWriteCycles(int32_t* cycles)
{
    if (!connected())
        return SCPI_ERR_HARDWARE_MISSING;
    // Must come before the query: a reply left from an earlier one would otherwise be taken as the
    // answer.
    Kxhc_clearReply(kxhcs);
    writeBytes(EEPROM_QUERY, static_cast<int>(std::strlen(EEPROM_QUERY)));
    for (int i = 0; i < EEPROM_POLLS; i++) {
        char reply[KXHC_REPLY_SIZE];
        // *cycles is written only when a reply came. strtol reads the leading number, so "1234"
        // gives 1234, and a reply that does not start with a number gives 0 with the same return
        // value.
        if (Kxhc_takeReply(kxhcs, reply, sizeof reply)) {
            *cycles = static_cast<int32_t>(std::strtol(reply, nullptr, 10));
            printd("Kxhcupdate_getEepromWriteCycles(): %s\n", reply);
            return 0;
        }
        kxstuff_delay_us(EEPROM_POLL_US);
    }
    return SCPI_ERR_EXECUTION;
}

// ---------------------------------------------------------------- dumps

int hcupdate_constants(Device* device)
{
    record("hcupdate_constants");
    // The same line as hcupdate_resetHcCommandParser sends, written directly so that only the dump
    // is recorded.
    Kxhcupdate(": ");
    const bool touchPanel = device_config_usesFpTpStm() != 0;
#define HC_ROW(dump, group, name, header, formatter, slot)
#define HC_ROW_ABSENT HC_ROW
#define HC_ROW_N HC_ROW
#define HC_ROW_ABSENT_N HC_ROW
#define HC_ENUM(dump, group, name)
#define HC_ENUM_N HC_ENUM
#define HC_ENUM_SELECT(dump, group, name, selectSlot)
#define HC_MEMBER(line, slot)
#define HC_MEMBER_ABSENT(line, slot)
#define HC_END
#define HC_EMPTY(dump, group, name)
#define HC_SPECIAL(dump, name)
// Rows with touch 0 go out on any unit, the others only when touchPanel is true. The headers are
// joined from string literals, so header must be one: "FREQ" yields "FREQ:MIN" and "FREQ:MAX". The
// formatter checks each slot by itself, so one limit can go out without the other.
#define HC_LIMIT(touch, header, formatter, minSlot, maxSlot)           \
    if (touch == 0 || touchPanel) {                                    \
        hcupdate_##formatter(header ":MIN", Device_##minSlot, device); \
        hcupdate_##formatter(header ":MAX", Device_##maxSlot, device); \
    }
#define HC_LIMIT_ABSENT(touch, header, formatter, minSlot, maxSlot)
#include "comm/kxhcupdate_senders.def"
    return 0;
}

int hcupdate_settings(Device* device)
{
    record("hcupdate_settings");
    // The 0 given to the D and E passes is not a channel; for channel rows the D pass supplies 1
    // and 2 itself.
    dumpPass<HcDump::D>(device, 0);
    for (int n = 1; n <= 2; n++)
        dumpPass<HcDump::B>(device, n);
    dumpPass<HcDump::E>(device, 0);
    return 0;
}

// The store is atomic, so the recorder can be exchanged while other threads are sending.
void hcupdate_setRecorder(hcupdate_recorder recorder) { recorderHook.store(recorder); }
