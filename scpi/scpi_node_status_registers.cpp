/*
 * Answers or sets one word of a status group for a header that is already matched. The entry picks
 * the word, a helper checks the parameter count, and the word is then printed, or converted and
 * stored, all under the status registers' mutex. Each step reports through the status word; a word
 * and match state with no branch of their own return without touching it.
 */
#include "scpi/scpi_node_status_registers.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "scpi/scpi_stringconv.h"

namespace {

constexpr int kMissingParameter = -109;
constexpr int kParameterNotAllowed = -108;
constexpr int kQueryError = -400;

int answerNumber(unsigned value, char* answer, std::size_t room, int* answerLength)
{
    const int n = std::snprintf(answer, room, "%d", static_cast<int>(value));
    // snprintf returns the full length, so n >= room means the digits were cut. Room counts the
    // terminator: 65535 is answered with room 6, but with room 5 it ends as a query error of
    // length 0.
    if (answer == nullptr || n < 0 || static_cast<std::size_t>(n) >= room) {
        if (answerLength != nullptr) {
            *answerLength = 0;
        }
        return kQueryError;
    }
    if (answerLength != nullptr) {
        *answerLength = n;
    }
    return 0;
}

// Query form: no parameter may follow.
bool takesNoParameter(int* status, std::span<const std::string_view> params)
{
    if (!params.empty()) {
        *status = kParameterNotAllowed;
        return false;
    }
    return true;
}

// Setting form: exactly one parameter, converted to 16 bits (low bits kept).
bool takeValue(int* status, std::span<const std::string_view> params, uint16_t* value)
{
    if (params.empty()) {
        *status = kMissingParameter;
        return false;
    }
    if (params.size() > 1) {
        *status = kParameterNotAllowed;
        return false;
    }
    // The converter works in place on a terminated copy.
    std::string text(params[0]);
    uint32_t v = 0;
    // A result of 0 also replaces the -113, so a good setting ends with status 0. On failure value
    // stays untouched and the caller stores nothing. 65537 (0x10001) is kept as 1.
    const int rc = scpi_str2uint(text.data(), &v);
    *status = rc;
    if (rc != 0) {
        return false;
    }
    *value = static_cast<uint16_t>(v & 0xFFFF);
    return true;
}

}  // namespace

void scpi_node_status_registers_word(int* status, StatusRegister* group, StatusNodeWord word,
                                     int state, std::span<const std::string_view> params,
                                     char* answer, std::size_t room, int* answerLength)
{
    if (group == nullptr) {
        return;
    }
    // Held until return, so no other holder of this mutex can change the event word between
    // printing and clearing it.
    statusregister_guard guard(statusregister_mutex());
    uint16_t* filter = nullptr;
    switch (word) {
    case StatusNodeWord::Condition:
        if (state == STATNODE_QUERY && takesNoParameter(status, params)) {
            *status = answerNumber(group->condition, answer, room, answerLength);
        }
        return;
    case StatusNodeWord::Event:
        // Read clears; an answer that does not fit keeps the events.
        if (state == STATNODE_QUERY && takesNoParameter(status, params)) {
            *status = answerNumber(group->event, answer, room, answerLength);
            if (*status == 0) {
                statusregister_readEvent(group);
            }
        }
        return;
    case StatusNodeWord::Enable:
        if (state == STATNODE_QUERY) {
            if (takesNoParameter(status, params)) {
                *status = answerNumber(group->enable, answer, room, answerLength);
            }
        } else if (state == STATNODE_HEADER_END) {
            uint16_t value = 0;
            if (takeValue(status, params, &value)) {
                statusregister_setEnable(group, value);
            }
        }
        return;
    case StatusNodeWord::NTransition:
        // Both filters share the code after the switch. The three other words return inside it, so
        // filter is set there.
        filter = &group->ntransition;
        break;
    case StatusNodeWord::PTransition:
        filter = &group->ptransition;
        break;
    }
    if (state == STATNODE_QUERY) {
        if (takesNoParameter(status, params)) {
            *status = answerNumber(*filter, answer, room, answerLength);
        }
    } else if (state == STATNODE_HEADER_END) {
        uint16_t value = 0;
        if (takeValue(status, params, &value)) {
            *filter = value;
        }
    }
}
