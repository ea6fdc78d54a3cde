// Frequency tuning words of the DDS chips: out = in x word / 2^width.
// Integer arithmetic only; each operation states how it rounds. The set and
// calc operations keep word = floor(out x 2^width / in); presets store a
// frequency and leave the word as it was until the next calculation.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"

struct FTW {
    uint32_t width;  // W: 24, 32 or 48
    kx_freq in;      // DDS clock
    kx_freq out;     // requested output frequency
    uint64_t word;   // only the low W bits are meaningful
};

// floor(out x 2^width / in) of 64-bit fixed-point forms of both frequencies
// scaled alike; 0 when the clock is 0. The clock must be above the output.
uint64_t FTW_calcFtwFast(const kx_freq* in, const kx_freq* out, uint32_t width);

void FTW_init(FTW* ftw, uint32_t width);
void FTW_set(FTW* ftw, kx_freq in, kx_freq out);
void FTW_setIn(FTW* ftw, kx_freq in);
void FTW_setOut(FTW* ftw, kx_freq out);
void FTW_presetIn(FTW* ftw, const kx_freq* in);
void FTW_presetOut(FTW* ftw, const kx_freq* out);
void FTW_calcPreset(FTW* ftw);
void FTW_calcFTW(FTW* ftw);
void FTW_getIn(kx_freq* dst, const FTW* ftw);
void FTW_getOut(kx_freq* dst, const FTW* ftw);

// clock x word / 2^48 by 16-bit digits of the word (each partial product
// truncated below 2^-64 Hz); the width field is not consulted.
void FTW_calcRealFout(const FTW* ftw, const kx_freq* clock, kx_freq* dst);
// out x 2^width / word, truncated at 2^-64 Hz. out must be below 2 x word.
void FTW_calcRealFin(const FTW* ftw, const kx_freq* out, kx_freq* dst);

// dst := round(f x factor / 2^shift), half up; f x 2^32 is truncated first.
// f must not be negative.
void FTW_calcFtwLut(kx_freq f, uint64_t factor, uint64_t* dst, int16_t shift);
// Does nothing.
void FTW_calcFtwLut_highres(kx_freq f, uint64_t factor, uint64_t* dst, int16_t shift);

// Nearest value whose low n bits are the pattern (pattern < 2^n, n < 64); a tie goes up.
void FTW_roundToPattern(uint64_t* value, unsigned n, uint64_t pattern);
// Nearest multiple of 2^n (n < 64); a tie goes down.
void FTW_round(uint64_t* value, unsigned n);

// Upper 64 bits of the 128-bit product a x b.
uint64_t mulQuotientDivisor(uint64_t a, uint64_t b);

// Bit patterns on standard output, most significant bit first.
void printBinary64(uint64_t value);
void printBinary(uint64_t a, uint64_t b);
