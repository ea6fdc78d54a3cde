/*
 * Converts between times and the whole-number settings of the pulse hardware, and between hex
 * text, stored bits and the FPGA's bitstream image. The functions keep no state: the caller passes
 * in the present counts or bit timing and stores what comes back. One search turns width and
 * period into counts, the Higher and Lower functions give the next value from there, and a flag
 * selects 5 ns ticks instead of the divided driver clock.
 */
#include "cont/kxcont_pulm_calc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double TB = 1.0 / KXCONT_PULM_CLOCK;
constexpr double TICK_FS = 1.0 / KXCONT_PULM_CLOCK_FS;
constexpr std::uint32_t NEAR_TOP = KXCONT_PULM_TOTAL_MAX - 1;  // 0x1FFFBFF

// Rounded count of clock periods; a negative time counts as none.
std::uint64_t roundedCount(double t, std::uint32_t divider)
{
    // Rounds to the nearest count. The test below also sends NaN to 0, since converting it or a
    // negative value to unsigned would be undefined.
    double n = t * KXCONT_PULM_CLOCK / divider + 0.5;
    return n > 0.0 ? static_cast<std::uint64_t>(n) : 0;
}

int nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Mirrors the bit order, so 0x13 becomes 0xC8.
std::uint8_t reversed(std::uint8_t b)
{
    std::uint8_t r = 0;
    for (int i = 0; i < 8; i++)
        if ((b & (1u << i)) != 0)
            r = static_cast<std::uint8_t>(r | (0x80u >> i));
    return r;
}

}  // namespace

bool KXCONT_pulmSearchCounts(double width, double period, KXCONT_pulmCounts* counts)
{
    // The first divider that fits is taken, which keeps the steps fine. A period of 1 s is
    // 66,048,000 counts at divider 1, above the limit of 33,553,408, but 33,024,000 at divider 2,
    // which fits. On failure the counts stay untouched.
    std::uint32_t divider = KXCONT_PULM_DIVIDER_MIN;
    for (;;) {
        std::uint64_t ones = roundedCount(width, divider);
        std::uint64_t total = roundedCount(period, divider);
        if (total <= KXCONT_PULM_TOTAL_MAX) {
            ones = std::min(ones, total);
            counts->ones = static_cast<std::uint32_t>(ones);
            counts->zeros = static_cast<std::uint32_t>(total - ones);
            counts->divider = divider;
            return true;
        }
        if (divider == KXCONT_PULM_DIVIDER_MAX)
            return false;
        // The last step is cut to the maximum, so that divider is tried too and the loop ends.
        divider = std::min(2 * divider, KXCONT_PULM_DIVIDER_MAX);
    }
}

double KXCONT_pulmCountsWidth(const KXCONT_pulmCounts& c) { return double(c.ones) * c.divider * TB; }

double KXCONT_pulmCountsPeriod(const KXCONT_pulmCounts& c)
{
    return (double(c.ones) + double(c.zeros)) * c.divider * TB;
}

double KXCONT_pulmWidthHigher(double width, const KXCONT_pulmCounts& c, bool fs)
{
    if (fs)
        return std::max(width + TICK_FS, TICK_FS);
    // One count more is possible while there are zeros to give up or the total has room. At the
    // full total the divider has to double, and the next width must be an even number of old
    // counts: two steps from an even count, one from an odd. From 33,553,408 this gives
    // 33,553,410, or 16,776,705 at twice the divider.
    if (c.zeros > 0 || c.ones <= NEAR_TOP)
        return width + TB * c.divider;
    double s = c.ones % 2 == 0 ? 2.0 : 1.0;
    return width + s * TB * c.divider;
}

double KXCONT_pulmWidthLower(double width, const KXCONT_pulmCounts& c, bool fs)
{
    if (fs)
        return std::max(width - TICK_FS, TICK_FS);
    return width - TB * c.divider;
}

double KXCONT_pulmPeriodHigher(double period, const KXCONT_pulmCounts& c, bool fs)
{
    if (fs)
        return std::max(period + TICK_FS, 2 * TICK_FS);
    // Added in 64 bits so that the sum cannot wrap; the step at the top follows the same even and
    // odd rule as the width.
    std::uint64_t n = std::uint64_t(c.ones) + c.zeros;
    if (n <= NEAR_TOP)
        return period + TB * c.divider;
    double s = n % 2 == 0 ? 2.0 : 1.0;
    return period + s * TB * c.divider;
}

// One quantum down also in the one case where a smaller divider could hold the
// period: the step-wise setters never take a value above the present one here.
double KXCONT_pulmPeriodLower(double period, const KXCONT_pulmCounts& c, bool fs)
{
    if (fs)
        return std::max(period - TICK_FS, 2 * TICK_FS);
    return period - TB * c.divider;
}

KXCONT_pulmBitTiming KXCONT_pulmBitTimingFor(double n, bool fs)
{
    if (fs) {
        double d = n + 0.5;
        // Limited before the cast, because converting a double beyond the 32-bit range is
        // undefined. Zero, negative and NaN inputs end as divider 1.
        std::uint32_t divider = d >= 4294967295.0 ? 0xFFFFFFFFu : d > 0.0 ? static_cast<std::uint32_t>(d) : 0;
        return {divider == 0 ? 1u : divider, 1};
    }
    // Rounding the prescaler up takes the smallest one that keeps the divider within its maximum.
    // The divider is then rounded: at prescaler 3, n = 10,000 gives 3333, so a bit lasts 9,999
    // clock periods.
    double prescaler = std::ceil(n / KXCONT_PULM_DIVIDER_MAX);
    if (!(prescaler >= 1.0))
        prescaler = 1.0;
    if (prescaler > KXCONT_PULM_PRESCALER_MAX)
        return {KXCONT_PULM_DIVIDER_MAX, KXCONT_PULM_PRESCALER_MAX};
    double d = n / prescaler + 0.5;
    std::uint32_t divider = d > 0.0 ? static_cast<std::uint32_t>(d) : 0;
    return {std::max(divider, 1u), static_cast<std::uint32_t>(prescaler + 0.5)};
}

double KXCONT_pulmBitTime(const KXCONT_pulmBitTiming& t, bool fs)
{
    double f = fs ? KXCONT_PULM_CLOCK_FS : KXCONT_PULM_CLOCK;
    return double(t.divider) * t.prescaler / f;
}

double KXCONT_pulmBitTimeHigher(const KXCONT_pulmBitTiming& t, bool fs)
{
    if (fs)
        return std::max(KXCONT_pulmBitTime(t, true) + TICK_FS, TICK_FS);
    const double P = t.prescaler, D = t.divider;
    // f + 1 is the smallest divider that gives a longer time at the next prescaler. It is used
    // only when it exceeds 4094; otherwise the divider goes up by one, for example from 100 to 101
    // at prescaler 1.
    double f = std::floor(P * D / (P + 1));
    if (f + 1 <= 4094)
        return P * (D + 1) / KXCONT_PULM_CLOCK;
    return (P + 1) * (f + 1) / KXCONT_PULM_CLOCK;
}

double KXCONT_pulmBitTimeLower(const KXCONT_pulmBitTiming& t, bool fs)
{
    if (fs)
        return std::max(KXCONT_pulmBitTime(t, true) - TICK_FS, TICK_FS);
    const double P = t.prescaler, D = t.divider;
    if (t.divider == 1)
        return P * D / KXCONT_PULM_CLOCK;
    // Tries the next smaller prescaler first. Prescaler 3 with divider 2731 is 8193 periods; Q = 2
    // gives g = 4096, so the answer is 2 * 4095 = 8190. If g - 1 is above 4095, the divider goes
    // down by one instead.
    double Q = t.prescaler == 1 ? 1 : P - 1;
    double g = std::floor(P * D / Q);
    if (g - 1 <= 4095)
        return Q * (g - 1) / KXCONT_PULM_CLOCK;
    return P * (D - 1) / KXCONT_PULM_CLOCK;
}

int KXCONT_pulmParseBitstream(const char* text, std::uint8_t bytes[KXCONT_PULM_BITSTREAM_BYTES],
                              std::uint32_t* lengthBits)
{
    std::size_t n = std::strlen(text);
    if (n > KXCONT_PULM_BITSTREAM_DIGITS)
        return -223;
    // Parsed aside, so a bad character leaves the stored stream as it was.
    std::uint8_t parsed[KXCONT_PULM_BITSTREAM_BYTES] = {};
    for (std::size_t i = 0; i < n; i++) {
        int v = nibble(text[i]);
        if (v < 0)
            return -224;
        // The first digit of a pair fills the high half of the byte; after an odd number of digits
        // the low half stays 0.
        if (i % 2 == 0)
            parsed[i / 2] = static_cast<std::uint8_t>(v << 4);
        else
            parsed[i / 2] = static_cast<std::uint8_t>(parsed[i / 2] | v);
    }
    std::memcpy(bytes, parsed, sizeof parsed);
    *lengthBits = static_cast<std::uint32_t>(4 * n);
    return 0;
}

int KXCONT_pulmFormatBitstream(const std::uint8_t bytes[KXCONT_PULM_BITSTREAM_BYTES], std::uint32_t lengthBits,
                               char* out, std::size_t size)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    if (size == 0 || out == nullptr)
        return 0;
    std::size_t n = std::min<std::size_t>(lengthBits / 4, KXCONT_PULM_BITSTREAM_DIGITS);
    // Text is not cut short: 28 bits need 8 bytes with the terminator, and a smaller buffer gets
    // an empty string and the result 0.
    if (n == 0 || n + 1 > size) {
        out[0] = '\0';
        return 0;
    }
    for (std::size_t i = 0; i < n; i++) {
        std::uint8_t b = bytes[i / 2];
        out[i] = digits[i % 2 == 0 ? b >> 4 : b & 15];
    }
    out[n] = '\0';
    return static_cast<int>(n);
}

std::uint32_t KXCONT_pulmStartBitMax(std::uint32_t lengthBits)
{
    // Raising the length to at least 2 before subtracting makes streams of 0 or 1 bit answer 0.
    std::int64_t m = std::max<std::int64_t>(lengthBits, 2) - 2;
    return static_cast<std::uint32_t>(m);
}

void KXCONT_pulmFsImage(const std::uint8_t stored[KXCONT_PULM_BITSTREAM_BYTES], std::uint32_t startBit,
                        std::uint32_t bitCount, bool msbFirst, std::uint8_t image[KXCONT_PULM_BITSTREAM_BYTES])
{
    constexpr std::size_t N = KXCONT_PULM_BITSTREAM_BYTES;
    constexpr std::int64_t BITS = 8 * N;
    std::uint8_t src[N];
    std::int64_t shift;
    if (msbFirst) {
        std::memcpy(src, stored, N);
        shift = startBit;
    } else {
        // Reversing the whole buffer moves stream bit i to BITS - 1 - i. The window's last bit
        // then lies at BITS - startBit - bitCount, which is the shift that brings it to the front.
        for (std::size_t i = 0; i < N; i++)
            src[i] = reversed(stored[N - 1 - i]);
        shift = BITS - std::int64_t(startBit) - std::int64_t(bitCount);
    }
    // Start bit and count are kept inside the stream; this only keeps the
    // indices inside the 512 bytes whatever they hold.
    shift = std::clamp<std::int64_t>(shift, 0, BITS);
    std::size_t k = static_cast<std::size_t>(shift / 8);
    unsigned m = static_cast<unsigned>(shift % 8);
    std::memset(image, 0, N);
    for (std::size_t j = 0; j + k < N; j++) {
        // Each image byte joins two neighbours: a shift of 12 gives k = 1 and m = 4, so byte 0
        // takes the low half of src[1] and the high half of src[2]. Bits after the window are not
        // masked.
        unsigned hi = static_cast<unsigned>(src[j + k]) << m;
        unsigned lo = (m != 0 && j + k + 1 < N) ? src[j + k + 1] >> (8 - m) : 0;
        image[j] = static_cast<std::uint8_t>(hi | lo);
    }
}
