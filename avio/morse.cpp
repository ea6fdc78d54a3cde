// Morse ident: the text of a modulator keyed as a 1020 Hz tone. The FPGA's
// channel 2 switches between the stream without and the stream with the tone
// (option FS only); the settings are stored and reported everywhere else.
#include <cctype>
#include <cstring>
#include <string_view>
#include <utility>

#include "avio/ils_vor_mod.h"
#include "cont/fs_fpga.h"
#include "cont/fs_fpga_front.h"
#include "cont/fs_fpga_if.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "scpi/scpi_codes.h"

namespace {

// Keeps the ident settings of the VOR, localizer and glide slope modulators and turns a text into
// a looping switching sequence for the FPGA. Registration fills the device function slots with
// templates bound to one modulator; a setter writes into that modulator's ident record and then
// calls its update function. Keying is a separate step: the text becomes a pattern with one bit
// per Morse unit, and each bit becomes a stream selection and a delay. The slot functions test the
// option when called, so they can be installed on a unit without it.
constexpr std::pair<char, const char*> MORSE_CODE[36] = {
    {'A', ".-"},    {'B', "-..."},  {'C', "-.-."},  {'D', "-.."},   {'E', "."},     {'F', "..-."},
    {'G', "--."},   {'H', "...."},  {'I', ".."},    {'J', ".---"},  {'K', "-.-"},   {'L', ".-.."},
    {'M', "--"},    {'N', "-."},    {'O', "---"},   {'P', ".--."},  {'Q', "--.-"},  {'R', ".-."},
    {'S', "..."},   {'T', "-"},     {'U', "..-"},   {'V', "...-"},  {'W', ".--"},   {'X', "-..-"},
    {'Y', "-.--"},  {'Z', "--.."},  {'1', ".----"}, {'2', "..---"}, {'3', "...--"}, {'4', "....-"},
    {'5', "....."}, {'6', "-...."}, {'7', "--..."}, {'8', "---.."}, {'9', "----."}, {'0', "-----"},
};

constexpr double PERIODIC_PASS = 20.0;  // s

bool fs() { return device_config_usesOptionFs() != 0; }
IlsVorModRecord* rec(Device* d) { return Device_getIlsVorModPtr(d); }

enum class Mod { Vor, Loc, Gs };

// Returns a reference into the device's own record, so a setter that assigns through it changes
// the live settings.
IlsVorIdent& ident(Device* d, Mod m)
{
    IlsVorModRecord* r = rec(d);
    return m == Mod::Vor ? r->vorIdent : m == Mod::Loc ? r->localizer.ident : r->glideSlope.ident;
}

// Setters store first and return this result; none of them takes the stored value back when the
// update fails.
int update(Device* d, Mod m)
{
    switch (m) {
    case Mod::Vor: return updateVorModulation(d);
    case Mod::Loc: return updateIlsLocModulation(d);
    default: return updateIlsGsModulation(d);
    }
}

// The text as stored: one pair of surrounding quotes off, at most four
// letters, digits or blanks (anything else could not be keyed).
bool acceptText(std::string_view text, char out[ILSVOR_IDENT_TEXT])
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    // Measured after the quotes are gone, so "ABCD" passes although it arrives as six characters.
    // The byte held back is for the terminator.
    if (text.size() > ILSVOR_IDENT_TEXT - 1)
        return false;
    // Case is kept as typed; morse_charToCode folds it at keying. An empty text passes the loop
    // and is stored as an empty ident.
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ')
            return false;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

template <Mod M>
int setIdent(Device* d, const char* text, std::int32_t length)
{
    if (!fs())
        return SCPI_ERR_HARDWARE_MISSING;
    if (text == nullptr || length < 0)
        return SCPI_ERR_ILLEGAL_PARAM;
    char accepted[ILSVOR_IDENT_TEXT];
    // Checked into a local array first, so a refused text leaves the stored ident as it was.
    if (!acceptText(std::string_view(text, static_cast<std::size_t>(length)), accepted))
        return SCPI_ERR_ILLEGAL_PARAM;
    std::memcpy(ident(d, M).text, accepted, sizeof accepted);
    return update(d, M);
}

template <Mod M>
int getIdent(Device* d, char* text, std::int32_t* length)
{
    if (!fs())
        return SCPI_ERR_HARDWARE_MISSING;
    const IlsVorIdent& id = ident(d, M);
    // The bound keeps n within the field even if no terminator is found; the caller's buffer needs
    // room for ILSVOR_IDENT_TEXT bytes.
    const std::size_t n = strnlen(id.text, ILSVOR_IDENT_TEXT - 1);
    std::memcpy(text, id.text, n);
    text[n] = '\0';
    *length = static_cast<std::int32_t>(n);
    return 0;
}

template <Mod M>
int setDepth(Device* d, double v)
{
    if (!fs())
        return SCPI_ERR_HARDWARE_MISSING;
    // Stored as passed: the limits 0.1 and 0.3 are only handed out by depthMin and depthMax, not
    // applied here.
    ident(d, M).depth = v;
    return update(d, M);
}

template <Mod M> double getDepth(Device* d) { return fs() ? ident(d, M).depth : 0.0; }
double depthMin(Device*) { return fs() ? 0.1 : 0.0; }
double depthMax(Device*) { return fs() ? 0.3 : 0.0; }

template <Mod M, std::int32_t Mode>
int setMode(Device* d)
{
    if (!fs())
        return SCPI_ERR_HARDWARE_MISSING;
    ident(d, M).mode = Mode;
    return update(d, M);
}

// Without the option this answers true for either Mode, whereas isFlag answers false.
template <Mod M, std::int32_t Mode>
bool isMode(Device* d) { return !fs() || ident(d, M).mode == Mode; }

// The member pointer picks the field at compile time, so one body serves both the on and the test
// flag.
template <Mod M, std::uint8_t IlsVorIdent::*Field, std::uint8_t On>
int setFlag(Device* d)
{
    if (!fs())
        return SCPI_ERR_HARDWARE_MISSING;
    ident(d, M).*Field = On;
    return update(d, M);
}

template <Mod M, std::uint8_t IlsVorIdent::*Field>
bool isFlag(Device* d) { return fs() && ident(d, M).*Field != 0; }

}  // namespace

// Linear search, ignoring case. On success *code points to a string literal the caller must not
// free; on failure it is left unchanged.
int morse_charToCode(char c, const char** code)
{
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& [ch, dots] : MORSE_CODE)
        if (ch == upper) {
            *code = dots;
            return 0;
        }
    return SCPI_ERR_ILLEGAL_PARAM;
}

// Appends n equal units at bit *position and advances it, so successive calls build one continuous
// pattern.
int morse_appendDots(int value, int n, std::uint8_t* buffer, int size, int* position)
{
    // Tested before any bit is written, so a refused call changes nothing. With size 2 and
    // *position 12, n = 3 passes (15 / 8 = 1) and n = 4 is refused (16 / 8 = 2).
    if ((*position + n) / 8 >= size)
        return SCPI_ERR_TOO_MUCH_DATA;
    for (int k = 0; k < n; k++, (*position)++) {
        // Lowest bit first: position 10 is bit 2 of byte 1, mask 4. calculateMorseSamples reads
        // the pattern back in the same order.
        const std::uint8_t mask = static_cast<std::uint8_t>(1u << (*position % 8));
        if (value)
            buffer[*position / 8] |= mask;
        else
            buffer[*position / 8] &= static_cast<std::uint8_t>(~mask);
    }
    return 0;
}

// A dot is one unit on, a dash three, each followed by one off. "A" gives 1 0 111 0, then 00 for
// the letter gap and 0000 for the end, 12 units in all. On an error the units already appended
// stay in the buffer and *position counts them.
int morse_stringToDots(const char* text, std::uint8_t* buffer, int size, int* position)
{
    if (text[0] == '\0')
        return morse_appendDots(0, 4, buffer, size, position);
    for (const char* p = text; *p != '\0'; p++) {
        int rc = 0;
        if (*p == ' ') {
            rc = morse_appendDots(0, 3, buffer, size, position);
        } else {
            const char* code = nullptr;
            rc = morse_charToCode(*p, &code);
            // Testing rc first matters: after an unknown character code is still null and must not
            // be read.
            for (const char* s = code; rc == 0 && *s != '\0'; s++) {
                rc = morse_appendDots(1, *s == '-' ? 3 : 1, buffer, size, position);
                if (rc == 0)
                    rc = morse_appendDots(0, 1, buffer, size, position);
            }
            // Two more units, since the last dot or dash already brought one; letters end up three
            // apart.
            if (rc == 0)
                rc = morse_appendDots(0, 2, buffer, size, position);
        }
        if (rc != 0)
            return rc;
    }
    return morse_appendDots(0, 4, buffer, size, position);
}

int calculateMorseSamples(IlsVorModRecord*, const char* text, std::int32_t mode)
{
    if (!fs())
        return SCPI_ERR_HARDWARE_MISSING;
    std::uint8_t pattern[MORSE_BUFFER] = {};
    int bits = 0;
    morse_stringToDots(text, pattern, MORSE_BUFFER, &bits);  // a bad character ends it early
    FS_FPGA_selectChannel(2);
    // Commands are collected from here on, so the loop goes out as a whole at the flush below.
    FS_FPGA_setFlushModeNever();
    FS_FPGA_IF_setJumpLabel();
    double elapsed = 0;
    for (int n = 0; n < bits; n++) {
        FS_FPGA_IF_BUF_selectSourceStream((pattern[n / 8] >> (n % 8)) & 1);
        FS_FPGA_IF_delayUs(static_cast<int>(MORSE_UNIT_US));
        elapsed += MORSE_UNIT;
    }
    // The pause must be silent even if keying broke off on a tone unit.
    FS_FPGA_IF_BUF_selectSourceStream(0);
    // Mode 0 stretches a pass to 20 s: after 5 s of keying it waits 15 s more. Any other mode, or
    // a longer text, repeats at once.
    if (mode == 0 && elapsed < PERIODIC_PASS)
        FS_FPGA_IF_delayUs(static_cast<int>((PERIODIC_PASS - elapsed) * 1e6));
    FS_FPGA_IF_jumpToLabel();
    FS_FPGA_IF_flush();
    // Restores fixed values, not the caller's: flush mode always and channel 0.
    FS_FPGA_setFlushModeAlways();
    FS_FPGA_selectChannel(0);
    return 0;
}

void ilsVorMod_registerIdentFunctions(void)
{
// X is pasted into the slot names and M selects the record, so both must name the same modulator.
#define KX_IDENT_SLOTS(X, M)                                                     \
    Device_set##X##Ident = setIdent<M>;                                          \
    Device_get##X##Ident = getIdent<M>;                                          \
    Device_set##X##IdentDepth = setDepth<M>;                                     \
    Device_get##X##IdentDepthMin = depthMin;                                     \
    Device_get##X##IdentDepthMax = depthMax;                                     \
    Device_get##X##IdentDepth = getDepth<M>;                                     \
    Device_set##X##IdentModePeriodic = setMode<M, 0>;                            \
    Device_set##X##IdentModeContinuous = setMode<M, 1>;                          \
    Device_is##X##IdentModePeriodic = isMode<M, 0>;                              \
    Device_is##X##IdentModeContinuous = isMode<M, 1>;                            \
    Device_is##X##IdentEnabled = isFlag<M, &IlsVorIdent::on>;                    \
    Device_enable##X##Ident = setFlag<M, &IlsVorIdent::on, 1>;                   \
    Device_disable##X##Ident = setFlag<M, &IlsVorIdent::on, 0>;                  \
    Device_is##X##IdentTestEnabled = isFlag<M, &IlsVorIdent::test>;              \
    Device_disable##X##IdentTest = setFlag<M, &IlsVorIdent::test, 0>;            \
    Device_enable##X##IdentTest = setFlag<M, &IlsVorIdent::test, 1>;
    KX_IDENT_SLOTS(IlsLoc, Mod::Loc)
    KX_IDENT_SLOTS(IlsGs, Mod::Gs)
    KX_IDENT_SLOTS(Vor, Mod::Vor)
#undef KX_IDENT_SLOTS
}
