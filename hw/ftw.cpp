#include "hw/ftw.h"

#include <cstdio>

namespace {

using u128 = unsigned __int128;

// Highest set bit index, 0 for 0 and 1.
unsigned topBit(uint64_t v)
{
    return v > 1 ? 63u - static_cast<unsigned>(__builtin_clzll(v)) : 0u;
}

// Both frequencies on one scale: the larger integer part's top bit at bit 63,
// 63 - r fraction bits kept, lower fraction bits dropped. A negative frequency
// has its top bit set (r = 63) and keeps no fraction bits.
uint64_t fixedPoint(const kx_freq* f, unsigned r)
{
    const uint64_t fraction = r < 63 ? f->frac >> (r + 1) : 0;
    return (static_cast<uint64_t>(f->integer) << (63 - r)) + fraction;
}

void recompute(FTW* ftw) { ftw->word = FTW_calcFtwFast(&ftw->in, &ftw->out, ftw->width); }

}  // namespace

uint64_t FTW_calcFtwFast(const kx_freq* in, const kx_freq* out, uint32_t width)
{
    const unsigned r = topBit(static_cast<uint64_t>(in->integer) | static_cast<uint64_t>(out->integer));
    const uint64_t nIn = fixedPoint(in, r);
    const uint64_t nOut = fixedPoint(out, r);
    if (nIn == 0)
        return 0;
    // One exact 128-by-64-bit division of the two fixed-point operands. A
    // reciprocal iteration stops one unit low on exact ratios (1 GHz / 125 MHz).
    const u128 q = (static_cast<u128>(nOut) << 64) / nIn;
    return static_cast<uint64_t>(q >> (64 - width));
}

void FTW_init(FTW* ftw, uint32_t width)
{
    ftw->width = width;
    ftw->in = kx_freq{0, 0};
    ftw->out = kx_freq{0, 0};
    recompute(ftw);
}

void FTW_set(FTW* ftw, kx_freq in, kx_freq out)
{
    ftw->in = in;
    ftw->out = out;
    recompute(ftw);
}

void FTW_setIn(FTW* ftw, kx_freq in)
{
    ftw->in = in;
    recompute(ftw);
}

void FTW_setOut(FTW* ftw, kx_freq out)
{
    ftw->out = out;
    recompute(ftw);
}

void FTW_presetIn(FTW* ftw, const kx_freq* in) { ftw->in = *in; }
void FTW_presetOut(FTW* ftw, const kx_freq* out) { ftw->out = *out; }
void FTW_calcPreset(FTW* ftw) { recompute(ftw); }
void FTW_calcFTW(FTW* ftw) { recompute(ftw); }
void FTW_getIn(kx_freq* dst, const FTW* ftw) { *dst = ftw->in; }
void FTW_getOut(kx_freq* dst, const FTW* ftw) { *dst = ftw->out; }

void FTW_calcRealFout(const FTW* ftw, const kx_freq* clock, kx_freq* dst)
{
    kx_freq sum{0, 0};
    for (unsigned i = 0; i < 4; ++i) {
        const uint32_t digit = static_cast<uint32_t>((ftw->word >> (16 * i)) & 0xFFFFu);
        kx_freq part;
        kxfreqMultiplyByInt32(&part, clock, digit);
        kxfreqShiftRight(&part, 48 - 16 * i);
        kxfreqAdd(&sum, &sum, &part);
    }
    *dst = sum;
}

void FTW_calcRealFin(const FTW* ftw, const kx_freq* out, kx_freq* dst)
{
    // Long division of out (64.64 fixed point) by the word in Hz; quotient bit
    // k of 0..127 has weight 2^(127 - k), so V = out / word x 2^127.
    const u128 divisor = static_cast<u128>(ftw->word) << 64;
    u128 rem = (static_cast<u128>(static_cast<uint64_t>(out->integer)) << 64) | out->frac;
    u128 v = 0;
    for (unsigned round = 0; round < 192; ++round) {
        if (divisor != 0 && rem >= divisor) {
            rem -= divisor;
            if (round < 128)
                v |= static_cast<u128>(1) << (127 - round);
        }
        rem <<= 1;
    }
    // clock x 2^64 = V / 2^(63 - W).
    const u128 clock = v >> (63 - ftw->width);
    dst->integer = static_cast<int64_t>(static_cast<uint64_t>(clock >> 64));
    dst->frac = static_cast<uint64_t>(clock);
}

void FTW_calcFtwLut(kx_freq f, uint64_t factor, uint64_t* dst, int16_t shift)
{
    // A = factor x F with F = floor(f x 2^32) (96 bits): 160 bits as lo + hi.
    const u128 p1 = static_cast<u128>(factor) * static_cast<uint64_t>(f.integer);
    const u128 p0 = static_cast<u128>(factor) * (f.frac >> 32);
    const u128 lo = (p1 << 32) + p0;
    const uint64_t hi = static_cast<uint64_t>(p1 >> 96) + (lo < p0 ? 1u : 0u);

    auto bitsFrom = [&](unsigned k) -> uint64_t {  // low 64 bits of A >> k
        if (k == 0)
            return static_cast<uint64_t>(lo);
        if (k < 128)
            return static_cast<uint64_t>((lo >> k) | (static_cast<u128>(hi) << (128 - k)));
        return k < 192 ? hi >> (k - 128) : 0;
    };
    const unsigned k = static_cast<unsigned>(shift + 32);
    uint64_t result = bitsFrom(k);
    if (k > 0 && (bitsFrom(k - 1) & 1u))
        ++result;
    *dst = result;
}

void FTW_calcFtwLut_highres(kx_freq f, uint64_t factor, uint64_t* dst, int16_t shift)
{
    (void)f;
    (void)factor;
    (void)dst;
    (void)shift;
}

void FTW_roundToPattern(uint64_t* value, unsigned n, uint64_t pattern)
{
    const uint64_t v = *value;
    const uint64_t s = uint64_t{1} << n;
    const uint64_t mask = ~(s - 1);
    const uint64_t c1 = (v & mask) | pattern;
    if (c1 <= v) {
        const uint64_t c2 = ((v + s) & mask) | pattern;
        *value = (c2 - v > v - c1) ? c1 : c2;
    } else {
        const uint64_t c2 = ((v - s) & mask) | pattern;
        *value = (c1 - v > v - c2) ? c2 : c1;
    }
}

void FTW_round(uint64_t* value, unsigned n)
{
    if (n == 0)
        return;
    const uint64_t half = uint64_t{1} << (n - 1);
    *value = (*value + half - 1) & ~((uint64_t{1} << n) - 1);
}

uint64_t mulQuotientDivisor(uint64_t a, uint64_t b)
{
    return static_cast<uint64_t>((static_cast<u128>(a) * b) >> 64);
}

namespace {

void putBits(uint64_t v)
{
    for (int i = 63; i >= 0; --i)
        std::putchar(((v >> i) & 1u) ? '1' : '0');
}

}  // namespace

void printBinary64(uint64_t value)
{
    std::fputs("value: ", stdout);
    putBits(value);
    std::putchar('\n');
}

void printBinary(uint64_t a, uint64_t b)
{
    std::fputs("freq: ", stdout);
    putBits(a);
    std::putchar(' ');
    putBits(b);
    std::putchar('\n');
}
