// Small pieces that the custom leaves of the command tree share.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "comm/kxhcupdate.h"
#include "scpi/scpi_analyse.h"
#include "scpi/scpi_codes.h"
#include "scpi/stringConv_utils.h"
#include "tree/scpi_tree.h"

// printf into the answer area in the "C" locale, as the value formatters write:
// -400 and no answer when the text does not fit.
__attribute__((format(printf, 2, 3))) inline int32_t scpi_tree_answerf(scpi_leafCall& c, const char* format,
                                                                        ...)
{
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
inline int32_t scpi_tree_noParameter(scpi_leafCall& c) { return _scpi_getParameters(c.params, 0); }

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
