#include "scpi/scpi_isparam.h"

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }
bool isBlank(char c) { return static_cast<unsigned char>(c) < 0x21 && c != '\n'; }

// True when text starts with the first len characters of keyword and then has
// nothing but blanks.
bool matches(const char* keyword, int len, const char* text)
{
    for (int i = 0; i < len; ++i) {
        if (lower(text[i]) != lower(keyword[i])) return false;  // also stops at text's end
    }
    for (const char* p = text + len; *p != '\0'; ++p) {
        if (!isBlank(*p)) return false;
    }
    return true;
}

}  // namespace

int scpi_isParam(const char* keyword, const char* text)
{
    if (keyword == nullptr || text == nullptr) return 0;
    int shortLen = 0;
    while (keyword[shortLen] != '\0' && !isLowerLetter(keyword[shortLen])) ++shortLen;
    int longLen = shortLen;
    while (keyword[longLen] != '\0') ++longLen;
    return matches(keyword, shortLen, text) || matches(keyword, longLen, text) ? 1 : 0;
}
