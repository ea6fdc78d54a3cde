// Debug output. Every source module has its own static printd: silent unless
// verbose mode is on (debugEnabled), writing to standard output (debugTarget 0)
// or appending to /media/ram/debug.txt with a millisecond stamp (debugTarget 1).
// Also the console boxes and plots for a developer at a terminal, and the random
// numbers of the sweeps.
#pragma once

#include <cstdarg>
#include <cstdint>

extern std::int32_t debugEnabled;   // 1 with -v
extern std::int32_t debugTarget;    // 0 stdout, 1 /media/ram/debug.txt

// The body of every module's printd; returns the length of the text written,
// 0 when silent, -1 when the file target cannot be opened.
int kxdebug_vprintd(const char* format, va_list args);

[[maybe_unused]] __attribute__((format(printf, 1, 2)))
static int printd(const char* format, ...)
{
    if (debugEnabled == 0)
        return 0;
    va_list args;
    va_start(args, format);
    int n = kxdebug_vprintd(format, args);
    va_end(args);
    return n;
}

// Empty hooks for a debugger breakpoint.
void xenod();
void kxdebug_stacktrace_exit();

// Plot characters.
extern char ch1Item, ch2Item, charVal, charHor, charVer, charArT, charArR, charCen;
extern char charNum1, charNum0, charNum5, charDecP, charUCQ, charUCI, charSpa;

// Boxes as wide as the terminal (only in verbose mode, only on a terminal).
void kxstuff_printBoxStart();
void kxstuff_printBoxMiddle();
void kxstuff_printBoxStop();
void kxstuff_printLine(char c);

// Character plots of sample arrays; step samples are spread over the width.
void kxstuff_plotDouble(const double* samples, unsigned step, double minimum, double maximum,
                        std::uint16_t rows);
void kxstuff_plotDouble2(const double* samples1, const double* samples2, unsigned step,
                         double minimum, double maximum, std::uint16_t rows);
void kxstuff_plotADC(const std::uint16_t* samples, unsigned step, std::uint16_t lowest,
                     std::uint16_t highest, double lowestVolt, double highestVolt,
                     std::uint16_t rows);
void kxstuff_plotADC2(const std::uint16_t* samples1, const std::uint16_t* samples2, unsigned step,
                      std::uint16_t lowest, std::uint16_t highest, double lowestVolt,
                      double highestVolt, std::uint16_t rows);
void kxstuff_plotIQ(const double* i, const double* q, unsigned count, std::uint16_t rows);

// Uniform integer from lo to hi (both included), from rand().
std::int32_t kxstuff_getRandomNumber(std::int32_t lo, std::int32_t hi);
// Normally distributed, Marsaglia's polar method on rand().
float kxstuff_randn(float mean, float sigma);
