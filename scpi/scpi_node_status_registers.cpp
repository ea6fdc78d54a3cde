#include "scpi/scpi_node_status_registers.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr int kMissingParameter = -109;
constexpr int kParameterNotAllowed = -108;
constexpr int kQueryError = -400;

int answerNumber(unsigned value, char* answer, std::size_t room, int* answerLength)
{
    const int n = std::snprintf(answer, room, "%d", static_cast<int>(value));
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

bool isBlank(char c) { return static_cast<unsigned char>(c) < 0x21 && c != '\n'; }

std::string_view trim(std::string_view t)
{
    while (!t.empty() && isBlank(t.front())) {
        t.remove_prefix(1);
    }
    while (!t.empty() && isBlank(t.back())) {
        t.remove_suffix(1);
    }
    return t;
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
    unsigned v = 0;
    const int rc = statusnode_str2uint(params[0], &v);
    *status = rc;
    if (rc != 0) {
        return false;
    }
    *value = static_cast<uint16_t>(v & 0xFFFF);
    return true;
}

}  // namespace

int statusnode_str2uint(std::string_view text, unsigned* out)
{
    constexpr int kIllegal = -224;
    constexpr int kOutOfRange = -222;
    text = trim(text);
    const std::size_t e = text.find_first_of("eE");
    std::string_view mant = text.substr(0, e);
    std::string_view expo = e == std::string_view::npos ? std::string_view{} : text.substr(e + 1);
    if (expo.find_first_of("eE") != std::string_view::npos || trim(mant).empty()) {
        return kIllegal;
    }
    mant = trim(mant);

    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::size_t i = 0;
        bool negExp = false;
        if (i < expo.size() && (expo[i] == '+' || expo[i] == '-')) {
            negExp = expo[i] == '-';
            ++i;
        }
        for (char c : expo) {
            if (c == '.' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) {
                return kIllegal;
            }
        }
        for (; i < expo.size() && expo[i] >= '0' && expo[i] <= '9'; ++i) {
            if (exponent < 100000) {
                exponent = exponent * 10 + (expo[i] - '0');
            }
        }
        if (negExp) {
            exponent = -exponent;
        }
    }

    bool negative = false;
    std::size_t i = 0;
    if (mant[0] == '+' || mant[0] == '-') {
        negative = mant[0] == '-';
        i = 1;
    }
    std::string digits;  // significant digits, leading zeros dropped
    long long intDigits = 0;
    bool point = false;
    for (; i < mant.size(); ++i) {
        const char c = mant[i];
        if (c == '.') {
            if (point) {
                return kIllegal;
            }
            point = true;
        } else if (c >= '0' && c <= '9') {
            if (digits.empty() && c == '0') {
                if (point) {
                    --intDigits;  // zero between the point and the first digit
                }
                continue;
            }
            digits.push_back(c);
            if (!point) {
                ++intDigits;
            }
        } else {
            return kIllegal;
        }
    }
    if (digits.empty()) {
        *out = 0;
        return 0;
    }
    const long long n = intDigits + exponent;  // digits before the decimal point
    if (n > 38 || (n == 38 && digits.size() > 2 && digits[0] == '9' && digits[1] == '9' &&
                   digits.find_first_not_of('0', 2) != std::string::npos)) {
        return kOutOfRange;
    }
    if (negative) {
        *out = 0;
        return 0;
    }
    uint64_t value = 0;
    bool saturated = false;
    for (long long k = 0; k < n; ++k) {
        const int d = k < static_cast<long long>(digits.size()) ? digits[k] - '0' : 0;
        value = value * 10 + d;
        if (value > 0xFFFFFFFFull) {
            saturated = true;
            break;
        }
    }
    if (saturated) {
        *out = 0xFFFFFFFFu;
        return 0;
    }
    // Round half up on the first fraction digit.
    const long long firstFraction = n;  // index into digits; negative: leading zeros
    if (firstFraction >= 0 && firstFraction < static_cast<long long>(digits.size()) &&
        digits[firstFraction] >= '5' && value < 0xFFFFFFFFull) {
        ++value;
    }
    *out = static_cast<unsigned>(value);
    return 0;
}

void scpi_node_status_registers_word(int* status, StatusRegister* group, StatusNodeWord word,
                                     int state, std::span<const std::string_view> params,
                                     char* answer, std::size_t room, int* answerLength)
{
    if (group == nullptr) {
        return;
    }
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
