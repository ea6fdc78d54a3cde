// Small pieces that the custom leaves of the command tree share.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "comm/kxhcupdate.h"
#include "device/device_fptrs.h"
#include "scpi/scpi_analyse.h"
#include "scpi/scpi_codes.h"
#include "scpi/scpi_isparam.h"
#include "scpi/stringConv_utils.h"
#include "tree/scpi_tree.h"

// n characters of text into the answer area, with the room rule of
// scpi_tree_answerf, as the formatter leaves it: what fits, terminated, and
// emptied when cut.
inline int32_t scpi_tree_answerText(scpi_leafCall& c, const char* text, int32_t n)
{
    if (c.answer == nullptr || c.room <= 0) {
        *c.answerLength = 0;
        return SCPI_ERR_QUERY;
    }
    const int32_t kept = n < c.room ? n : c.room - 1;
    for (int32_t i = 0; i < kept; ++i)
        c.answer[i] = text[i];
    c.answer[kept] = '\0';
    if (n >= c.room) {
        c.answer[0] = '\0';
        *c.answerLength = 0;
        return SCPI_ERR_QUERY;
    }
    *c.answerLength = n;
    return 0;
}

// "%d" of value into the answer area, with the room rule of scpi_tree_answerf.
inline int32_t scpi_tree_answerInt(scpi_leafCall& c, int value)
{
    char text[16];
    char* end = text + sizeof text;
    char* p = end;
    // The magnitude unsigned, so that the most negative value prints too.
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    return scpi_tree_answerText(c, p, static_cast<int32_t>(end - p));
}

// printf into the answer area in the "C" locale, as the value formatters write:
// -400 and no answer when the text does not fit.
__attribute__((format(printf, 2, 3))) inline int32_t scpi_tree_answerf(scpi_leafCall& c, const char* format,
                                                                        ...)
{
    if (format[0] == '%' && format[1] == 'd' && format[2] == '\0') {
        // The integer answers (registers, *OPC?, counts) are the most frequent:
        // no formatter and no locale switch for them.
        va_list args;
        va_start(args, format);
        const int value = va_arg(args, int);
        va_end(args);
        return scpi_tree_answerInt(c, value);
    }
    if (std::strchr(format, '%') == nullptr)   // a fixed answer is its own text
        return scpi_tree_answerText(c, format, static_cast<int32_t>(std::strlen(format)));
    int n = -1;
    if (c.answer != nullptr && c.room > 0) {
        ScpiCLocaleScope cLocale;
        va_list args;
        va_start(args, format);
        n = std::vsnprintf(c.answer, static_cast<std::size_t>(c.room), format, args);
        va_end(args);
    }
    if (n < 0 || n >= c.room) {
        if (c.answer != nullptr && c.room > 0)
            c.answer[0] = '\0';
        *c.answerLength = 0;
        return SCPI_ERR_QUERY;
    }
    *c.answerLength = n;
    return 0;
}

// The parameter check of a leaf that takes none: 0, or -108.
// The array form: no variadic call for a count check that hands nothing back.
inline int32_t scpi_tree_noParameter(scpi_leafCall& c) { return scpi_getParameterArray(c.params, 0, nullptr); }

// The parameter check of a leaf that takes exactly one: true with its text, or
// false with the status set.
inline bool scpi_tree_oneParameter(scpi_leafCall& c, char** text)
{
    *c.status = _scpi_getParameters(c.params, 1, text);
    return *c.status == 0;
}

// The one parameter of a command converted by parse: true with the value; false
// outside the command form or with the status set.
template <class T>
bool scpi_tree_oneValue(scpi_leafCall& c, int32_t (*parse)(char*, T*), T* value)
{
    char* text = nullptr;
    if (c.state != SCPI_MATCH_END || !scpi_tree_oneParameter(c, &text))
        return false;
    *c.status = parse(text, value);
    return *c.status == 0;
}

// A command of one parameter converted by Parse and handed to the slot, direct.
template <auto* Slot, class T, int32_t (*Parse)(char*, T*)>
void scpi_tree_directValue(scpi_leafCall& c)
{
    T value{};
    if (scpi_tree_oneValue(c, Parse, &value))
        *c.status = scpi_callDirect(*Slot, c.device, value);
}

// An upload whose block follows the unit in the binary framing: the host sends
// the block whether or not the command is accepted, so a refused one is still
// received, and dropped, rather than run as commands.
template <void (*Leaf)(scpi_leafCall&)>
void scpi_tree_binaryUpload(scpi_leafCall& c)
{
    Leaf(c);
    if (c.state == SCPI_MATCH_END && c.link != nullptr && !scpi_exec_receivingBlockData(c.link))
        scpi_exec_startBdReceive_handler(c.link, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A mode member set or tested through its slot: -113 (or false) when the model
// does not install it.
inline int32_t scpi_tree_setGuarded(int (*op)(Device*), Device* device)
{
    return kx_isInstalled(op) ? op(device) : SCPI_ERR_UNDEFINED_HEADER;
}
inline bool scpi_tree_isGuarded(bool (*op)(Device*), Device* device) { return kx_isInstalled(op) && op(device); }

// FREQuency:MODE and POWer:MODE. Their members are called here rather than as an
// enum; an unknown parameter is accepted without effect. The chirp member, which
// only the frequency has, goes through the enum functions.
struct scpi_tree_modeOps {
    int (**setFixed)(Device*);
    int (**setSweep)(Device*);
    int (**setList)(Device*);
    bool (**isFixed)(Device*);
    bool (**isSweep)(Device*);
    bool (**isList)(Device*);
    int (**setChirp)(Device*);  // NULL: no chirp member
    bool (**isChirp)(Device*);
};

inline void scpi_tree_runMode(scpi_leafCall& c, const scpi_tree_modeOps& m)
{
    if (c.state == SCPI_MATCH_END) {
        char* p = nullptr;
        if (!scpi_tree_oneParameter(c, &p))
            return;
        if (scpi_isParam("FIXed", p) || scpi_isParam("CW", p))
            *c.status = scpi_tree_setGuarded(*m.setFixed, c.device);
        else if (scpi_isParam("SWEep", p))
            *c.status = scpi_tree_setGuarded(*m.setSweep, c.device);
        else if (scpi_isParam("LIST", p))
            *c.status = scpi_tree_setGuarded(*m.setList, c.device);
        else if (m.setChirp != nullptr && scpi_isParam("CHIRp", p))
            *c.status = scpi_setEnumElement(*m.setChirp);
        return;
    }
    if (c.state != SCPI_MATCH_QUERY)
        return;
    *c.status = scpi_tree_noParameter(c);
    if (*c.status != 0)
        return;
    const char* answer = nullptr;
    if (scpi_tree_isGuarded(*m.isFixed, c.device))
        answer = "FIX";
    else if (scpi_tree_isGuarded(*m.isSweep, c.device))
        answer = "SWE";
    else if (scpi_tree_isGuarded(*m.isList, c.device))
        answer = "LIST";
    else if (m.isChirp != nullptr && scpi_isEnumElement(*m.isChirp))
        answer = "CHIR";
    *c.status = answer != nullptr ? scpi_tree_answerf(c, "%s", answer) : SCPI_ERR_UNDEFINED_HEADER;
}

// *TST?, TEST:FULL? and TEST:FAST? with an installed self test: no parameter; the
// result answered as a signed 16-bit number and sent to the panel as "*TST %d".
inline void scpi_tree_answerSelftest(scpi_leafCall& c, int (*test)(Device*))
{
    *c.status = scpi_tree_noParameter(c);
    if (*c.status != 0)
        return;
    const int result = static_cast<int16_t>(test(c.device));
    *c.status = scpi_tree_answerf(c, "%d", result);
    char line[24];
    std::snprintf(line, sizeof line, "*TST %d", result);
    hcupdate(line);
}
