#include "core/kxdebug.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <sys/ioctl.h>
#include <unistd.h>

#include "core/kxstuff_time.h"
#include "platform/kx_path.h"

std::int32_t debugEnabled = 0;
std::int32_t debugTarget = 1;

char ch1Item = '*';
char ch2Item = '+';
char charVal = 'o';
char charHor = '-';
char charVer = '|';
char charArT = '^';
char charArR = '>';
char charCen = '+';
char charNum1 = '1';
char charNum0 = '0';
char charNum5 = '5';
char charDecP = '.';
char charUCQ = 'Q';
char charUCI = 'I';
char charSpa = ' ';

int kxdebug_vprintd(const char* format, va_list args)
{
    if (debugEnabled == 0)
        return 0;
    if (debugTarget == 0)
        return std::vfprintf(stdout, format, args);
    if (debugTarget != 1)
        return 0;
    std::FILE* f = std::fopen(kx_path("/media/ram/debug.txt").c_str(), "a");
    if (f == nullptr)
        return -1;
    std::fprintf(f, "(%d)", static_cast<std::int32_t>(static_cast<std::uint32_t>(kx_abstime_ms())));
    int n = std::vfprintf(f, format, args);
    std::fclose(f);
    return n;
}

void xenod() {}

void kxdebug_stacktrace_exit() {}

std::int32_t kxstuff_getRandomNumber(std::int32_t lo, std::int32_t hi)
{
    if (hi < lo)
        return lo;
    auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo + 1);
    auto r = static_cast<std::uint64_t>(std::rand());
    return static_cast<std::int32_t>(lo + static_cast<std::int64_t>((span * r) >> 31));
}

namespace {
bool randnHaveSaved = false;
float randnSaved = 0.0f;
}  // namespace

float kxstuff_randn(float mean, float sigma)
{
    if (randnHaveSaved) {
        randnHaveSaved = false;
        return mean + sigma * randnSaved;
    }
    float u, v, s;
    do {
        u = 2.0f * (static_cast<float>(std::rand()) * 0x1p-31f) - 1.0f;
        v = 2.0f * (static_cast<float>(std::rand()) * 0x1p-31f) - 1.0f;
        s = static_cast<float>(static_cast<double>(u) * u + static_cast<double>(v) * v);
    } while (!(s > 0.0f && s < 1.0f));
    float f = static_cast<float>(std::sqrt(-2.0 * std::log(static_cast<double>(s)) / s));
    randnSaved = v * f;
    randnHaveSaved = true;
    return mean + (u * f) * sigma;
}

// Boxes and plots follow.
void kxstuff_printBoxStart() {}
void kxstuff_printBoxMiddle() {}
void kxstuff_printBoxStop() {}
void kxstuff_printLine(char) {}
void kxstuff_plotDouble(const double*, unsigned, double, double, std::uint16_t) {}
void kxstuff_plotDouble2(const double*, const double*, unsigned, double, double, std::uint16_t) {}
void kxstuff_plotADC(const std::uint16_t*, unsigned, std::uint16_t, std::uint16_t, double, double, std::uint16_t) {}
void kxstuff_plotADC2(const std::uint16_t*, const std::uint16_t*, unsigned, std::uint16_t, std::uint16_t, double, double, std::uint16_t) {}
void kxstuff_plotIQ(const double*, const double*, unsigned, std::uint16_t) {}
