// The codes in an error queue, for tests that check what a command reported.
#pragma once

#include <cstdint>
#include <vector>

#include "scpi/scpi_errorqueue.h"

namespace kxtest {

// Takes every entry out of the queue and gives their codes, oldest first.
inline std::vector<int32_t> takeErrorCodes(scpi_errorQueue* queue)
{
    std::vector<int32_t> out;
    while (!scpi_isErrorQueueEmpty(queue)) {
        int32_t code = 0;
        scpi_popErrorQueue(queue, &code, nullptr, 0, nullptr);
        out.push_back(code);
    }
    return out;
}

}  // namespace kxtest
