// A list query's answer in pieces, for the fake list handlers of the executor and
// parser tests: the handler stays pending on the link until the last item is out.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "scpi/scpi_link.h"

namespace kxtest {

// One piece of the comma-separated items, continuing where the last piece of
// the pending handler `self` stopped.
inline int answerListPiece(scpi_link* link, paramListParser_continuation self,
                           const std::vector<std::string>& items, char* answer, int room)
{
    if (link->listContinuation != self) {
        link->listContinuation = self;
        link->listIndex = 0;
    }
    if (room < 1)
        return 0;
    int len = 0;
    for (;;) {
        if (link->listIndex >= static_cast<int>(items.size())) {
            link->listContinuation = nullptr;
            return len;
        }
        if (link->listIndex > 0)
            answer[len++] = ',';
        len += std::snprintf(answer + len, 132, "%s", items[static_cast<std::size_t>(link->listIndex)].c_str());
        ++link->listIndex;
        if (len >= room)
            return len;
    }
}

}  // namespace kxtest
