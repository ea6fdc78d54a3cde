// Word tests of the second dialect. Kept apart from the dialect itself: the
// executor's buffer-full policy cuts full buffers behind a data terminator.
#include <cctype>

#include "tree/tessaro.h"

// The newline counts as a word character, so "MH\n" is one three-character word and doesn't match
// MH.
bool TESSARO_isSeparator(unsigned char c)
{
    return c >= 1 && c <= 32 && c != '\n';
}

namespace {

bool isWordChar(unsigned char c)
{
    return c != 0 && !TESSARO_isSeparator(c);
}

}  // namespace

int TESSARO_isolateWord(const char* text, const char** start, const char** end)
{
    *start = text;
    *end = text;
    if (*text == '\0')
        return 0;
    const char* p = text;
    while (TESSARO_isSeparator(static_cast<unsigned char>(*p)))
        ++p;
    *start = p;
    while (isWordChar(static_cast<unsigned char>(*p)))
        ++p;
    *end = p;
    return 0;
}

bool TESSARO_isWord(const char* text, const char* word)
{
    if (text == nullptr || word == nullptr)
        return false;
    for (; *word != '\0'; ++word, ++text) {
        // std::toupper is undefined for negative values other than EOF, so bytes above 127 must go
        // through unsigned char first.
        const auto t = static_cast<unsigned char>(*text);
        const auto w = static_cast<unsigned char>(*word);
        if (t == 0 || std::toupper(t) != std::toupper(w))
            return false;
    }
    // Only whole words match: for "MHZ" against "MH" the byte behind is 'Z', so the test fails.
    const auto behind = static_cast<unsigned char>(*text);
    return behind == 0 || TESSARO_isSeparator(behind);
}

bool TESSARO_isDataTerminator(const char* text)
{
    // TESSARO_isWord reads up to a NUL, which data() supplies only because each table entry views
    // a whole string literal.
    for (std::string_view terminator : dataTerminators)
        if (TESSARO_isWord(text, terminator.data()))
            return true;
    return false;
}

bool TESSARO_getNextParameter(const char* text, const char** valueStart,
                              const char** terminatorEnd)
{
    *valueStart = text;
    *terminatorEnd = nullptr;
    const char* valueWord = nullptr;
    const char* valueEnd = nullptr;
    TESSARO_isolateWord(text, &valueWord, &valueEnd);
    // A terminator can't serve as the value, so "MH DB" is refused here.
    if (TESSARO_isDataTerminator(valueWord))
        return false;
    const char* unitWord = nullptr;
    const char* unitEnd = nullptr;
    // For "100 MH 5" this scan starts at the blank after 100 and leaves unitEnd at the blank
    // before 5. "100MH" is a single word, so no unit is found.
    TESSARO_isolateWord(valueEnd, &unitWord, &unitEnd);
    if (!TESSARO_isDataTerminator(unitWord))
        return false;
    *valueStart = valueWord;
    *terminatorEnd = unitEnd;
    return true;
}
