// Serial numbers and the hardware they describe, and the small per-unit files.
#include "device/device_config.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/kxdebug.h"
#include "core/kxstuff.h"
#include "device/device_global.h"
#include "platform/kx_path.h"

char device_config_sn[DEVICE_CONFIG_SN_SIZE];
// Each row has the layout and size of device_config_sn, because atChannel reads the same position
// i from either buffer.
char device_config_channel[DEVICE_CONFIG_CHANNELS][DEVICE_CONFIG_SN_SIZE];

const char* const device_config_fwversion = "0.4.200";
// Starts at 1, so device_config_getFWVersion answers "0.0.1" until device_config_init has looked
// for the marker file.
int device_config_fwStatus = 1;
int device_config_reset_cause = 0;

// Holds the text with its opening bracket, for example "[AB]"; the getters skip the first
// character without checking it.
char device_config_modelNameExt[DEVICE_CONFIG_MODELNAMEEXT_SIZE];

namespace {

constexpr const char* SN_FILE = "/korvane/dev/sn";
constexpr const char* SN_ALL_FILE = "/korvane/dev/sn_all";
constexpr const char* FWUPDATE_FILE = "/korvane/dev/fwupdate";
constexpr const char* GPIB_FILE = "/korvane/dev/gpib";
constexpr const char* BOOTDELAY_FILE = "/korvane/dev/bootdelay";
constexpr const char* RESETCOUNTER_FILE = "/korvane/dev/resetCounter";
constexpr const char* MODELNAMEEXT_FILE = "/korvane/cust/model_name_ext";
constexpr std::size_t SN_MAX = DEVICE_CONFIG_SN_SIZE - 1;

using File = KxFile;

// Runs before each read of the files, so a missing file or a channel without a line in sn_all ends
// up with the default text. The zero fill also guarantees a terminator at the end of each buffer.
void setDefaults()
{
    // The whole buffer takes the default, so a shorter text read later keeps the
    // default's characters behind its terminator.
    std::memset(device_config_sn, 0, sizeof device_config_sn);
    std::memcpy(device_config_sn, DEVICE_CONFIG_DEFAULT_SN, std::strlen(DEVICE_CONFIG_DEFAULT_SN));
    for (auto& channel : device_config_channel)
        std::memcpy(channel, device_config_sn, sizeof channel);
}

// Removes one trailing newline and upper-cases the line in place.
void normaliseLine(char* line)
{
    // Only '\n' is dropped; a carriage return in front of it would stay in the text. The cast to
    // unsigned char is needed because toupper is undefined for negative char values.
    std::size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n')
        line[--n] = '\0';
    for (std::size_t i = 0; i < n; i++)
        line[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
}

// The channel number of a "SNCH<n>-" prefix (n from 0 to 7), or -1.
int channelPrefix(const char* text)
{
    if (std::strncmp(text, "SNCH", 4) != 0)
        return -1;
    // A text that ends after "SNCH" fails the digit test on its terminator, so text[5] is not read
    // beyond the string. "SNCH3-ABC" gives 3, and callers find the value at offset 6.
    if (text[4] < '0' || text[4] > '7' || text[5] != '-')
        return -1;
    return text[4] - '0';
}

void ensureRead()
{
    // An empty first character counts as not read yet. Only the two text getters call this; the
    // predicates read the buffer directly and so need device_config_readSN or device_config_init
    // to have run first.
    if (device_config_sn[0] == '\0')
        device_config_readSN();
}

// Position i of the main serial number (the raw buffer: positions behind a short
// serial number's terminator hold the default's characters).
char at(int i)
{
    return device_config_sn[i];
}

// Position i for one channel: the channel's own serial number where the main one says 'Z'.
char atChannel(int channel, int i)
{
    char c = device_config_sn[i];
    // A channel outside 0 to 7 keeps the main character, so an unresolved 'Z' is then compared
    // with the caller's set as it stands.
    if (c == 'Z' && channel >= 0 && channel < DEVICE_CONFIG_CHANNELS)
        c = device_config_channel[channel][i];
    return c;
}

// A set matches only its own characters; the terminator matches no set.
int in(char c, std::string_view set)
{
    return c != '\0' && set.find(c) != std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------- serial numbers

void device_config_readSN(void)
{
    // Starting from the defaults means nothing of an earlier read survives: every call rebuilds
    // the main and channel numbers from the files alone.
    setDefaults();
    // The same size as the target buffers: fgets delivers at most 32 characters, so the strcpy
    // calls below cannot overrun them.
    char line[DEVICE_CONFIG_SN_SIZE];
    {
        File sn(SN_FILE, "r");
        if (sn.f == nullptr)
            return;
        if (std::fgets(line, sizeof line, sn.f) != nullptr) {
            normaliseLine(line);
            std::strcpy(device_config_sn, line);
        }
    }
    File all(SN_ALL_FILE, "r");
    if (all.f == nullptr)
        return;
    // Lines may come in any order, and a later line for the same channel wins. The first line
    // written by device_config_writeSN is the main number without a prefix; it yields -1 here and
    // is skipped.
    while (std::fgets(line, sizeof line, all.f) != nullptr) {
        normaliseLine(line);
        int channel = channelPrefix(line);
        if (channel >= 0)
            std::strcpy(device_config_channel[channel], line + 6);
    }
    // Overwrites positions 14 to 17 and ends the text at 18, so the default becomes
    // "000-000000000-RECO". The predicates read no position above 12 and are not affected.
    if (fallbackEnabled) {
        std::memcpy(device_config_sn + 14, "RECO", 4);
        device_config_sn[18] = '\0';
    }
}

const char* device_config_getSN(void)
{
    ensureRead();
    return device_config_sn;
}

// Returns a pointer into the module's own buffers, so the text behind it changes with the next
// read or change of the serial numbers. The name must match exactly: "SNCH3-" or "snch3" gives the
// main number.
const char* device_config_getSubSN(const char* name)
{
    ensureRead();
    if (name != nullptr) {
        for (int n = 0; n < DEVICE_CONFIG_CHANNELS; n++) {
            char prefix[8];
            std::snprintf(prefix, sizeof prefix, "SNCH%d", n);
            if (std::strcmp(name, prefix) == 0)
                return device_config_channel[n];
        }
    }
    return device_config_sn;
}

int device_config_writeSN(void)
{
    int result = 0;
    // Both files are written between the write enable and the write protect. An error is only
    // noted in result, so that kxstuffProtectKx is reached on every path.
    kxstuffWriteKx();
    {
        File sn(SN_FILE, "w");
        if (sn.f == nullptr || std::fputs(device_config_sn, sn.f) < 0)
            result = -1;
    }
    {
        File all(SN_ALL_FILE, "w");
        if (all.f == nullptr || std::fprintf(all.f, "%s\n", device_config_sn) < 0) {
            result = -1;
        } else {
            for (int n = 0; n < DEVICE_CONFIG_CHANNELS; n++)
                if (std::fprintf(all.f, "SNCH%d-%s\n", n, device_config_channel[n]) < 0)
                    result = -1;
            // Output is buffered, so a full or failing disk may show up only at the flush and not
            // in the fprintf results.
            if (std::fflush(all.f) != 0)
                result = -1;
        }
    }
    kxstuffProtectKx();
    if (result != 0)
        return -1;
    // device_config_readSN overwrites the buffer, so the text just written is set aside first and
    // then compared with what came back from the file.
    char written[DEVICE_CONFIG_SN_SIZE];
    std::memcpy(written, device_config_sn, sizeof written);
    device_config_readSN();
    return std::strcmp(written, device_config_sn) == 0 ? 0 : -1;
}

int device_config_setSN(const char* oldSn, const char* newSn, int* changed)
{
    if (changed)
        *changed = 0;
    // Refreshes memory from the files first, so oldSn is checked against the stored number. That
    // number was upper-cased on reading, so a lower-case oldSn does not match.
    device_config_readSN();
    if (oldSn == nullptr || newSn == nullptr)
        return -113;
    if (std::strcmp(device_config_sn, oldSn) != 0) {
        // The stored serial number stays out of the message.
        std::printf("device_config_setSN() error: stored/old/new: -/%s/%s\n", oldSn, newSn);
        return -113;
    }
    // "SNCH3-ABC" selects channel 3 and stores "ABC"; a text without a valid prefix replaces the
    // main number as a whole. oldSn is the main number in both cases.
    int channel = channelPrefix(newSn);
    const char* value = channel >= 0 ? newSn + 6 : newSn;
    // Refused before anything is written: it would not fit or not read back as one line.
    if (std::strlen(value) > SN_MAX || std::strchr(value, '\n') != nullptr)
        return -113;
    std::strcpy(channel >= 0 ? device_config_channel[channel] : device_config_sn, value);
    if (device_config_writeSN() != 0) {
        // A change that did not reach the files must not live on in memory.
        device_config_readSN();
        return -113;
    }
    if (changed)
        *changed = 1;
    return 0;
}

void device_config_init(void)
{
    device_config_reset_cause = 0;
    // The serial numbers must be loaded before the rest of the firmware asks a predicate, since
    // predicates do not load them.
    device_config_readSN();
    device_config_loadModelNameExt();
    File marker(FWUPDATE_FILE, "r");
    device_config_fwStatus = marker ? 1 : 0;
}

// ---------------------------------------------------------------- predicates

int device_config_usesHICasing(void) { return at(2) == '6'; }
// From here each predicate decodes one or more fixed character positions. Position 4 gives the
// front-panel group: '2' satisfies this and the At91 test, while '3' satisfies this, Stm and
// TpStm.
int device_config_usesFp(void) { return in(at(4), "234"); }
int device_config_usesFpAt91(void) { return at(4) == '2'; }
int device_config_usesFpStm(void) { return in(at(4), "34"); }
int device_config_usesFpTpStm(void) { return at(4) == '3'; }
// Compares character codes, so letters count as newer too: in ASCII 'A' lies above '2'.
int device_config_usesKxcont_1EorNewer(void) { return at(5) >= '2'; }
int device_config_usesKxcont_1ForNewer(void) { return at(5) > '2'; }
// The three sets at position 5 are nested: 'C' satisfies this and both tests below, 'B' this and
// the first of them, 'A' and '4' only this one.
int device_config_usesOptionFs(void) { return in(at(5), "A4BC"); }
int device_config_usesFS_ARM_CONT_2CorNewer(void) { return in(at(5), "BC"); }
int device_config_usesFS_ARM_CONT_2DorNewer(void) { return at(5) == 'C'; }
int device_config_uses_6010_DDS_1C(void) { return at(6) == '2'; }
int device_config_uses_6010_DDS_1D(void) { return at(6) == '3'; }
int device_config_uses_6010_OUT_1E(void) { return at(7) == '3'; }
int device_config_uses_6010_OUT_1F(void) { return at(7) == '4'; }
int device_config_uses_6010_OUT_1Gto1H(void) { return at(7) == '5'; }
int device_config_uses_6010_OUT_1J(void) { return at(7) == '6'; }
int device_config_uses_zervo_fpga(void) { return in(at(7), "12"); }

int device_config_getSourcesCount(void)
{
    char c = at(8);
    // The digits '2' to '8' give their own value; anything else, including the default '0', counts
    // as one source.
    return (c >= '2' && c <= '8') ? c - '0' : 1;
}

int device_config_usesBattery(void) { return in(at(9), "1B"); }
// The PE and Sspe sets at position 10 do not overlap, so at most one of these seven predicates is
// 1. 'B' and 'C' are alternative codes for '1' and '2'.
int device_config_usesPE1(void) { return in(at(10), "1B"); }
int device_config_usesPE2(void) { return in(at(10), "2C"); }
int device_config_usesPE3(void) { return at(10) == '3'; }
int device_config_usesPE4(void) { return in(at(10), "4A"); }
int device_config_usesPE5(void) { return in(at(10), "57"); }
int device_config_usesSspe12GAtCont(void) { return at(10) == '8'; }
int device_config_usesSspe40GAtCont(void) { return at(10) == '9'; }
// Position 11 carries two options at once: '1' and '3' mean this one only, '4' and '6' only the
// next, '5' and '7' both.
int device_config_usesGPIB(void) { return in(at(11), "1357"); }
int device_config_usesOptionZov(void) { return in(at(11), "4567"); }
// Tests for exclusion: every character except '2' and 'A' means modulations are present, so the
// default '0' gives 1.
int device_config_usesModulations(void) { return at(12) != '2' && at(12) != 'A'; }
int device_config_usesAmplitudeModulation(void) { return device_config_usesModulations(); }
int device_config_usesFrequencyModulation(void) { return device_config_usesModulations(); }
int device_config_usesPhaseModulation(void) { return device_config_usesModulations(); }
int device_config_usesPulseModulation(void) { return device_config_usesModulations(); }
int device_config_usesIlsVorModulation(void) { return at(12) == '1'; }
int device_config_uses_16BitAlcDac(void) { return at(12) == '3'; }
int device_config_usesWidebandFM(void) { return at(12) == '6'; }
int device_config_usesTivarx010_Option8khz(void) { return at(12) == 'G'; }

int device_config_usesOptionAvioIdent(void)
{
    // With 'Z' at position 1 of the main number, channel 0's own character decides. Otherwise the
    // option needs '1' at position 12 together with one of the position 5 codes of
    // device_config_usesOptionFs.
    if (in(atChannel(0, 1), "C8"))
        return 1;
    return at(12) == '1' && in(at(5), "A4BC");
}

int device_config_isTivar2010(void) { return at(1) == '5'; }
int device_config_isTivar4010(void) { return at(1) == '6'; }
int device_config_isTivarXXG(void) { return in(at(0), "14A") && in(at(1), "24789"); }
int device_config_is_RUNEL(void) { return in(at(0), "41A") && in(at(1), "ABCDEFGH"); }

int device_config_usesOptionNp(void)
{
    // The two families share their codes at position 0 but use digits and letters at position 1,
    // so at most one side can apply; each keeps the option at a different position.
    return (device_config_isTivarXXG() && at(12) == '8') || (device_config_is_RUNEL() && at(8) == '1');
}

int device_config_usesRUNEL_OptionFS(void) { return in(at(12), "2367ABEFIJMNQRUV"); }
int device_config_isGaltXXG(void) { return in(at(1), "ABCDEZ"); }
// This set and the one for device_config_usesOptionPhs overlap on purpose of the coding: 'A' sets
// both options, '0' only this one and '5' only the other.
int device_config_usesGALT_OptionFS(int channel) { return in(atChannel(channel, 12), "02789AHIJKLMRSTUW"); }
int device_config_usesOptionPhs(int channel) { return in(atChannel(channel, 12), "5ACEGIKMNPQRTUVW"); }
int device_config_isPELRON22(void) { return in(at(0), "9D") && at(1) == 'A'; }
int device_config_isNAVRILOXX(void) { return in(at(0), "9D") && in(at(1), "12"); }

int device_config_usesOptionPulseTrains(void)
{
    return in(at(0), "14A") && in(at(1), "12456789") && in(at(5), "4ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

int device_config_isMorvDutSupply_12V_1A(void) { return at(7) == '3'; }

// ---------------------------------------------------------------- per-unit values

int device_config_loadBootDelay(double* seconds)
{
    double dummy;
    // A caller interested only in the status may pass NULL; the rest of the function then needs no
    // further checks.
    if (seconds == nullptr)
        seconds = &dummy;
    *seconds = 0.0;
    char text[32];
    if (device_config_loadString(BOOTDELAY_FILE, text, sizeof text) != 0)
        return -200;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    // "2.5" gives 2.5, while "75" and "abc" leave the 0 set above and still return 0. A NaN fails
    // both comparisons and also leaves 0.
    if (end != text && value >= 0.0 && value <= 60.0)
        *seconds = value;
    return 0;
}

int device_config_storeBootDelay(double seconds)
{
    // Written as a negated range so that a NaN, for which every comparison is false, is stored as
    // 0 too.
    if (!(seconds >= 0.0 && seconds <= 60.0))
        seconds = 0.0;
    char text[64];
    std::snprintf(text, sizeof text, "%f", seconds);
    return device_config_storeString(BOOTDELAY_FILE, text);
}

namespace {

void vcoTuningPath(char* path, std::size_t size, int channel)
{
    // Channel 0 and negative numbers share the file without a number; channel 2 uses "vcotuning2".
    if (channel > 0)
        std::snprintf(path, size, "/korvane/dev/vcotuning%d", channel);
    else
        std::snprintf(path, size, "/korvane/dev/vcotuning");
}

}  // namespace

int device_config_loadVcoTuning(int32_t* value, int channel)
{
    char path[64];
    vcoTuningPath(path, sizeof path, channel);
    // The file holds the raw four bytes of the integer in the processor's own byte order, not
    // text.
    return device_config_loadBinary(path, value, sizeof *value);
}

int device_config_storeVcoTuning(int32_t value, int channel)
{
    char path[64];
    vcoTuningPath(path, sizeof path, channel);
    return device_config_storeBinary(path, &value, sizeof value);
}

int device_config_initResetCounter(void)
{
    int32_t zero = 0;
    return device_config_storeBinary(RESETCOUNTER_FILE, &zero, sizeof zero);
}

int32_t device_config_loadResetCounter(void)
{
    int32_t value = 0;
    // A file that cannot be read gives 0, which the caller cannot tell from a counter that stands
    // at 0.
    if (device_config_loadBinary(RESETCOUNTER_FILE, &value, sizeof value) != 0)
        return 0;
    return value;
}

int device_config_incrementResetCounter(void)
{
    int32_t counter = 0;
    std::printf("counter %i\n", counter);
    int result = device_config_loadBinary(RESETCOUNTER_FILE, &counter, sizeof counter);
    counter++;
    std::printf("counter %i\n", counter);
    // A failed load stores nothing, so a missing file is not created here;
    // device_config_initResetCounter has to create it first.
    if (result != 0)
        return result;
    return device_config_storeBinary(RESETCOUNTER_FILE, &counter, sizeof counter);
}

const char* device_config_getFWVersion(void)
{
    return device_config_fwStatus ? "0.0.1" : device_config_fwversion;
}

// ---------------------------------------------------------------- model-name extension

void device_config_loadModelNameExt(void)
{
    device_config_modelNameExt[0] = '\0';
    File file(MODELNAMEEXT_FILE, "r");
    if (file.f == nullptr)
        return;
    char line[DEVICE_CONFIG_MODELNAMEEXT_SIZE];
    if (std::fgets(line, sizeof line, file.f) == nullptr)
        return;
    // Keeps at most 14 characters. A stored "[ABCDEFGHIJKLM]" has 15 and loses its closing bracket
    // here, which the getters allow for. A shorter line ends at its own terminator earlier.
    line[14] = '\0';
    std::size_t out = 0;
    for (std::size_t i = 0; line[i] != '\0'; i++)
        if (line[i] != '\n')
            device_config_modelNameExt[out++] = line[i];
    device_config_modelNameExt[out] = '\0';
}

int device_config_storeModelNameExt(void)
{
    return device_config_storeString(MODELNAMEEXT_FILE, device_config_modelNameExt);
}

int device_config_setModelNameExt(const char* text)
{
    std::printf("device_config_setModelNameExt");
    if (text == nullptr)
        text = "";
    // The text is cut so that "[text]" and its terminator fit the 16 bytes.
    constexpr int room = static_cast<int>(DEVICE_CONFIG_MODELNAMEEXT_SIZE) - 3;
    // With room at 13, a longest text takes 1 + 13 + 1 characters plus the terminator, exactly 16
    // bytes. NULL or "" stores "[]", which both getters report as no extension. The copy in memory
    // changes even if the store fails.
    std::snprintf(device_config_modelNameExt, sizeof device_config_modelNameExt, "[%.*s]", room, text);
    return device_config_storeModelNameExt();
}

char* device_config_getModelNameExt_bracketed(char* buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0)
        return buffer;
    buffer[0] = '\0';
    const char* stored = device_config_modelNameExt;
    if (stored[0] == '\0' || stored[1] == '\0' || stored[1] == ']')
        return buffer;
    std::size_t n = std::strlen(stored);
    // Adds the closing bracket only where loading cut it off, so "[AB" and "[AB]" both give
    // "[AB]".
    const char* close = stored[n - 1] == ']' ? "" : "]";
    std::snprintf(buffer, size, "[%s%s", stored + 1, close);
    return buffer;
}

char* device_config_getModelNameExt(char* buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0)
        return buffer;
    buffer[0] = '\0';
    const char* stored = device_config_modelNameExt;
    if (stored[0] == '\0' || stored[1] == ']')
        return buffer;
    // For "[AB]" n starts at 3, stored[3] is ']' and n drops to 2, giving "AB". For "[AB" n is 2,
    // stored[2] is 'B' and nothing is removed.
    std::size_t n = std::strlen(stored + 1);
    if (n > 0 && stored[n] == ']')  // stored[n] is the last character of stored + 1
        n--;
    std::snprintf(buffer, size, "%.*s", static_cast<int>(n), stored + 1);
    return buffer;
}

// ---------------------------------------------------------------- GPIB

int device_config_getGPIBaddr(char* buffer, std::size_t size)
{
    if (!device_config_usesGPIB())
        return -113;
    if (buffer == nullptr || size == 0)
        return -200;
    buffer[0] = '\0';
    {
        File file(GPIB_FILE, "r");
        if (file.f != nullptr && std::fgets(buffer, static_cast<int>(size), file.f) != nullptr) {
            char* newline = std::strchr(buffer, '\n');
            if (newline)
                *newline = '\0';
        } else {
            buffer[0] = '\0';
        }
    }
    // A missing file, an empty file and an empty first line all end here with the default address.
    if (buffer[0] == '\0')
        std::snprintf(buffer, size, "1");
    return 0;
}

int device_config_setGPIBaddr(const char* text)
{
    if (!device_config_usesGPIB())
        return -113;
    if (text == nullptr)
        return -224;
    // Only a decimal integer 0 to 30, blanks around it allowed.
    while (*text == ' ' || *text == '\t')
        text++;
    int value = 0;
    int digits = 0;
    // Digits are counted even after value has passed 30, but no longer added, so a long number
    // cannot overflow: "99999" stops at 99 and is refused below. "007" gives 7.
    for (; *text >= '0' && *text <= '9'; text++, digits++)
        if (value <= 30)
            value = value * 10 + (*text - '0');
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')
        text++;
    // No digits covers empty text and signs such as "-5"; a leftover character covers "1 2" and
    // "5x".
    if (digits == 0 || *text != '\0' || value > 30)
        return -224;
    char line[16];
    // Writes the parsed value rather than the caller's text, so blanks and leading zeros do not
    // reach the file.
    std::snprintf(line, sizeof line, "%d\n", value);
    return device_config_storeString(GPIB_FILE, line) == 0 ? 0 : -200;
}
