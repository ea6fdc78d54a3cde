/*
 * Turns frequencies, chirps and RAM waveforms into register words of a DDS chip and sends them
 * over SPI. The ramp arithmetic does no transfers; the driver half changes the shadows in the
 * AD9910 record and writes whole registers from them. The tone is held in both the FTW register
 * and profile 0, so the set operations for the tuning rewrite both. Chirps and the fine-frequency
 * mode share one ramp generator, so starting a chirp or a RAM mode first switches the fine mode
 * off. AD9910_init must come first, since it fills the shadows.
 */
#include "hw/ad9910.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxmath.h"
#include "core/kxmath_ld.h"
#include "core/kxstuff_time.h"
#include "device/device.h"
#include "device/device_config.h"
#include "hw/ad9910_regs.h"
#include "scpi/scpi_codes.h"
#include "sweep/chirp.h"

namespace {

// Double to u32 without undefined behaviour: NaN and negatives give 0, too
// large gives all ones.
uint32_t saturateU32(double x)
{
    // Negated on purpose: a comparison with NaN is false, so NaN takes this branch as well.
    if (!(x > 0.0))
        return 0;
    // Checked before the cast, because converting a double outside the range of uint32_t is
    // undefined in C++. This also catches infinity.
    if (x >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(x);
}

// Keeps the tick count within the ramp rate field; AD9910_enableChirp later narrows it to 16 bits,
// where a larger value would wrap.
uint32_t limitRate(uint32_t rate)
{
    return rate > AD9910_DRG_RATE_MAX ? AD9910_DRG_RATE_MAX : rate;
}

}  // namespace

double AD9910_systemClock(const kx_freq* fIn, uint32_t inputDivider)
{
    const double f = kxfreq2double(fIn, nullptr);
    return inputDivider ? f / 2.0 : f;
}

double AD9910_timebaseClosest(double fSys, double requested)
{
    // One tick of the ramp in seconds. At fSys = 1 GHz it is 4 ns, so a request of 11 ns gives
    // 2.75 ticks, is rounded to 3 and comes back as 12 ns.
    const double T = AD9910_DRG_CLOCKS_PER_STEP / fSys;
    uint32_t n = saturateU32(std::floor(requested / T + 0.5));
    // A request below half a tick rounds to 0, which is no usable rate, so at least one tick is
    // returned.
    if (n < 1)
        n = 1;
    if (n > AD9910_DRG_RATE_MAX)
        n = AD9910_DRG_RATE_MAX;
    printd("AD9910_getChirpTimebaseClosest(): time base %f ns\n", T * 1e9);
    return n * T;
}

int AD9910_computeChirp(const AD9910_ChirpRequest* rq, AD9910_ChirpRamp* ramp)
{
    // Refused before any arithmetic: an empty span makes S zero, which is a divisor in the timed
    // branch, and the manual branch divides by points - 1. The ramp is left untouched.
    if (kxfreqCompare(&rq->start, &rq->stop) == 0 || (rq->manual && rq->points < 2))
        return SCPI_ERR_SETTINGS_CONFLICT;

    const double fSys = AD9910_systemClock(&rq->fIn, rq->inputDivider);
    const double fOut = kxfreq2double(&rq->fOut, nullptr);
    const double T = AD9910_DRG_CLOCKS_PER_STEP / fSys;

    kx_freq centre;
    kxfreqAdd(&centre, &rq->start, &rq->stop);
    kxfreqShiftRight(&centre, 1);
    kx_freq span;
    kxfreqSubtract(&span, &rq->stop, &rq->start);
    // Only the width matters from here on; the direction is taken from start and stop again at the
    // end.
    if (kxfreqNegative(&span))
        kxfreqInvert(&span, &span);
    const double c = kxfreq2double(&centre, nullptr);
    // The span in units of the tuning word: its share of the centre frequency, applied to the DDS
    // output. A span of 1 % with fOut = fSys / 4 gives 0.01 * 2^30, about 10737418.
    const double S = kxfreq2double(&span, nullptr) / c * 4294967296.0 * fOut / fSys;

    uint32_t rate;
    uint32_t step;
    uint64_t s;
    if (rq->manual) {
        // The dwell in whole ticks, rounded to the nearest and kept from 1 to the rate limit.
        rate = saturateU32(std::floor(rq->dwell / T + 0.5));
        rate = rate == 0 ? 1 : limitRate(rate);
        // The points include both ends, so there are points - 1 steps between them.
        step = saturateU32(std::floor(S / (rq->points - 1) + 0.5));
        // A span word below half the point count rounds the step to 0.
        if (step == 0)
            step = 1;
        // Recomputed from the rounded step so that the limits lie a whole number of steps apart.
        // With S = 1000 and 4 points the step is 333 and s becomes 999. The 64-bit product cannot
        // overflow.
        s = uint64_t{rq->points - 1} * step;
    } else {
        // Ticks per unit of the tuning word. The ramp needs S / step steps of rate ticks each, so
        // rate / step has to approximate w; numerator and denominator supply the two. A w of 0.4
        // expressed as 2/5 means 5 units every 2 ticks.
        const double w = rq->time / (T * S);
        uint32_t num = 0;
        uint32_t den = 0;
        kxmath_rationalApproximation(w, 100, &num, &den);
        // The ratio is too small for a fraction, so the ramp steps on every tick and the step
        // alone sets the speed: w = 0.003 gives 333 units. If w is 0 the quotient is infinite and
        // saturates to all ones.
        if (num == 0) {
            step = saturateU32(std::floor(1.0 / w));
            rate = 1;
        } else {
            rate = num;
            step = den;
        }
        // The point count below divides by step, so it must not be 0.
        if (step == 0)
            step = 1;
        rate = limitRate(rate);
        // Unlike in manual mode, s need not be a multiple of step here; the last step may be a
        // short one.
        s = saturateU32(std::floor(S));
    }

    ramp->rate = rate;
    ramp->step = step;
    // The stored word refers to the undivided clock. With the divider on the clock is halved, so
    // the word is doubled to keep the frequency: 0x20000000 becomes 0x40000000. The ramp is
    // centred on it.
    ramp->upper = static_cast<uint32_t>((uint64_t{rq->ftw} << (rq->inputDivider & 1u)) + s / 2);
    // Derived from upper rather than from the centre, so the limits are exactly s apart for odd s
    // too: s = 999 puts them 499 above and 500 below.
    ramp->lower = ramp->upper - static_cast<uint32_t>(s);

    // Steps rounded up, plus the starting point. With step 333, s = 999 gives 4 points and s =
    // 1000 gives 5.
    const uint64_t points = (s + step - 1) / step + 1;
    ramp->points = points > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(points);
    // Each point, the last one included, counts for a full dwell of rate ticks.
    ramp->time = static_cast<double>(rate) * static_cast<double>(points) * T;
    ramp->dwell = ramp->time / static_cast<double>(points);
    // The inverse of the scaling used for S: from tuning word units back to the frequency scale of
    // start and stop.
    const double stepFrequency = step / 4294967296.0 * c * fSys / fOut;
    double2kxfreq(&stepFrequency, &ramp->stepFrequency);

    // The tuning word runs opposite to the chirp: start below stop with down = 0 lets the word
    // fall, and down = 1 reverses that. Equality was refused above, so the other branch means
    // start above stop.
    if (kxfreqCompare(&rq->start, &rq->stop) < 0)
        ramp->descending = rq->down == 0 ? 1 : 0;
    else
        ramp->descending = rq->down == 1 ? 1 : 0;
    return 0;
}

// Works out what the 32-bit word leaves over, fOut - fIn * word / 2^32, and finds a phase ramp
// that supplies it. The residual is a small difference of two nearly equal values, so it is formed
// in the wider type and converted to double only afterwards.
void AD9910_computeHighResolution(const kx_freq* fIn, uint64_t word, const kx_freq* fOut,
                                  AD9910_HighResRamp* ramp)
{
    KXMATH_LONG_DOUBLE in;
    KXMATH_LONG_DOUBLE w;
    KXMATH_LONG_DOUBLE norm;
    KXMATH_LONG_DOUBLE out;
    KXMATH_LONG_DOUBLE corr;
    ld_fromKxfreq(&in, *fIn);
    ld_fromUint64(&w, word);
    ld_multiply(&norm, in, w);
    ld_divideByPow2(&norm, norm, 32);
    ld_fromKxfreq(&out, *fOut);
    ld_subtract(&corr, out, norm);
    const double c = ld_toDouble(corr);

    // A phase step of 1 unit (2^-32 of a turn) on every tick of 4 clocks shifts the frequency by
    // u. A step of dPhi every n ticks therefore shifts it by u * dPhi / n.
    const double u = ld_toDouble(in) * 5.82076609e-11;  // about 2^-34 of the clock
    double dPhi = 65536.0;
    // Halves the step until the tick count fits 16 bits; the largest step that fits keeps the
    // count high and its rounding error small. For c = u / 4 it stops at 8192, with a count of
    // 32768.
    for (int i = 0; i < 17 && c < u * dPhi / 65535.0; ++i) dPhi /= 2.0;
    const double divP = dPhi * u / c;
    // The limit also covers a residual of 0, where the quotient is infinite: the result is then
    // rate 65535 and step 1.
    ramp->rate = divP > 65535.0 ? 65535u : saturateU32(std::floor(divP + 0.5));
    ramp->step = saturateU32(std::floor(dPhi + 0.5));
    printd("    fOutSet %f, fOutNorm %f, fOutCorr %f\n", ld_toDouble(out), ld_toDouble(norm), c);
    printd("    dPhi %f, divP %f\n", dPhi, divP);
}

// ---- driver ---------------------------------------------------------------------

namespace {

// One register write: the value least significant byte first, the instruction
// byte last, so the chip sees the instruction first.
template <std::size_t W>
int writeRegister(AD9910* chip, uint8_t reg, uint64_t value, const char* action)
{
    const auto frame = AD9910_frame<W>(reg, value);
    if (kxspiSend(chip->address, static_cast<uint32_t>(frame.size()), chip->transferFlags,
                  frame.data()) != 0) {
        AD9910_printErrMsg(chip, action);
        return SCPI_ERR_EXECUTION;
    }
    return 0;
}

// The stored word is not sent as it is: divider flag, offset and FM gain enter here, at the time
// of writing. A change to one of them reaches the tone only when the word is written again.
uint32_t writtenWord(const AD9910* chip)
{
    return AD9910_writtenFtw(chip->tuning.word, chip->inputDividerEnabled, chip->ftwOffset,
                             chip->fmGain);
}

// The FTW register, then profile 0; the first failure is the result.
int writeToneAndProfile(AD9910* chip)
{
    // Both writes are tried even if the first fails.
    int rc = AD9910_writeSingleToneFtw(chip);
    const int rc2 = AD9910_writeProfile0(chip);
    return rc != 0 ? rc : rc2;
}

// Changes the given bits in the shadow and sends the whole register, so the other bits keep their
// last values.
int setCfr1Bits(AD9910* chip, uint32_t bits, bool on)
{
    chip->cfr1 = on ? (chip->cfr1 | bits) : (chip->cfr1 & ~bits);
    return AD9910_writeCFR1(chip);
}

int setCfr2Bits(AD9910* chip, uint32_t bits, bool on)
{
    chip->cfr2 = on ? (chip->cfr2 | bits) : (chip->cfr2 & ~bits);
    return AD9910_writeCFR2(chip);
}

// Stops at the first failure; later registers are then not sent.
int writeAllCfr(AD9910* chip)
{
    int rc = AD9910_writeCFR1(chip);
    if (rc == 0)
        rc = AD9910_writeCFR2(chip);
    if (rc == 0)
        rc = AD9910_writeCFR3(chip);
    return rc;
}

int setInputDivider(AD9910* chip, bool enabled)
{
    // The chip's bit is a bypass, so enabling the divider clears it. The flag is set too because
    // the written tuning word depends on it; rewriting that word is left to the caller.
    chip->inputDividerEnabled = enabled ? 1 : 0;
    chip->cfr3 = enabled ? (chip->cfr3 & ~AD9910_CFR3_REFCLK_DIV_BYPASS)
                         : (chip->cfr3 | AD9910_CFR3_REFCLK_DIV_BYPASS);
    return AD9910_writeCFR3(chip);
}

// destination is 0 for frequency or the phase bit. The old RAM bits are cleared first, so a
// previous destination cannot remain. One I/O update after both writes lets the RAM take over and
// the parallel port drop out together.
int enableRamMode(AD9910* chip, uint32_t destination)
{
    AD9910_disableHighResolution(chip);
    chip->cfr1 = (chip->cfr1 & ~AD9910_CFR1_RAM_BITS) | AD9910_CFR1_RAM_ENABLE | destination;
    int rc = AD9910_writeCFR1(chip);
    const int rc2 = AD9910_disableParPort(chip);
    Device_ioupdate();
    return rc != 0 ? rc : rc2;
}

// Only while no error has occurred: the first failure ends the writes.
struct WriteChain {
    // Result of the first failed write, 0 until then. A skipped write also skips shadow changes
    // made inside its lambda, while statements between the chain calls, I/O updates among them,
    // still run.
    int rc = 0;
    template <class F>
    void operator()(F&& write)
    {
        if (rc == 0)
            rc = write();
    }
};

}  // namespace

// The assignment clears the whole record, so address, board and tuning are set after it. The chip
// counts as powered down until AD9910_powerUp. Only the three CFRs are sent; the default of
// multichipSync stays in the record, and no I/O update is issued.
int AD9910_init(AD9910* chip, kxspi_address address, uint32_t board)
{
    kxspi_addSlave(address, "AD9910");
    *chip = AD9910{};
    chip->address = address;
    chip->board = board;
    chip->poweredDown = 1;
    chip->transferFlags = 0;
    FTW_init(&chip->tuning, 32);
    AD9910_setDefaultValues(chip);
    return writeAllCfr(chip);
}

void AD9910_setDefaultValues(AD9910* chip)
{
    chip->ftwOffset = 0;
    chip->fmGain = 0;
    chip->inputDividerEnabled = 0;
    chip->cfr1 = AD9910_CFR1_DEFAULT;
    chip->cfr2 = AD9910_CFR2_DEFAULT;
    chip->cfr3 = AD9910_CFR3_DEFAULT;
    chip->multichipSync = AD9910_MSR_DEFAULT;
}

void AD9910_setSpiClock(AD9910* chip, uint32_t index)
{
    // The clock index sits in bits 18 to 20 of the address. Only its low three bits are used, so 9
    // acts as 1.
    chip->address = (chip->address & ~(7u << 18)) | ((index & 7u) << 18);
}

// Points into the record: a write through it changes the stored frequency but neither the tuning
// word nor the chip.
kx_freq* AD9910_getDdsIn(AD9910* chip) { return &chip->tuning.in; }
kx_freq* AD9910_getDdsOut(AD9910* chip) { return &chip->tuning.out; }
void AD9910_presetDDSIn(AD9910* chip, const kx_freq* f) { FTW_presetIn(&chip->tuning, f); }
void AD9910_presetDDSOut(AD9910* chip, const kx_freq* f) { FTW_presetOut(&chip->tuning, f); }

int AD9910_setDDSIn(AD9910* chip, const kx_freq* f)
{
    FTW_setIn(&chip->tuning, *f);
    return writeToneAndProfile(chip);
}

int AD9910_setDDSOut(AD9910* chip, const kx_freq* f)
{
    FTW_setOut(&chip->tuning, *f);
    return writeToneAndProfile(chip);
}

void AD9910_calculatePreset(AD9910* chip) { FTW_calcPreset(&chip->tuning); }

void AD9910_calculateFtw(AD9910* chip, FTW* dst)
{
    // The result is stored in the record in any case; dst receives a copy.
    FTW_calcFTW(&chip->tuning);
    if (dst != nullptr)
        *dst = chip->tuning;
}

int AD9910_applyPreset(AD9910* chip)
{
    FTW_calcPreset(&chip->tuning);
    return AD9910_writeFtw(chip);
}

int AD9910_applyFtw(AD9910* chip, const FTW* src)
{
    // Replaces the complete tuning, both frequencies included, not just the word.
    if (src != nullptr)
        chip->tuning = *src;
    return AD9910_writeFtw(chip);
}

void AD9910_presetFtwOnly(AD9910* chip, uint64_t word) { chip->tuning.word = word; }

int AD9910_applyFtwOnly(AD9910* chip, uint64_t word)
{
    chip->tuning.word = word;
    return AD9910_writeFtw(chip);
}

void AD9910_getFtwOnly(const AD9910* chip, uint64_t* word) { *word = chip->tuning.word; }

void AD9910_presetDiv2(AD9910* chip)
{
    // Stored as 0x40000000 with the divider on, because the word is doubled on its way to the
    // chip.
    chip->tuning.word = uint64_t{0x80000000u} >> (chip->inputDividerEnabled & 1u);
}

int AD9910_applyDiv2(AD9910* chip)
{
    AD9910_presetDiv2(chip);
    return AD9910_writeFtw(chip);
}

// Overwrites the requested output with the one the word really gives; 0x40000000 yields a quarter
// of the input. AD9910_enableHighResolution takes its target from the same field, so after this
// call it finds next to no residual.
kx_freq* AD9910_calculateAndGetRealFout(AD9910* chip)
{
    kx_freq f;
    kxfreqMultiplyByInt32(&f, &chip->tuning.in, static_cast<uint32_t>(chip->tuning.word));
    kxfreqShiftRight(&f, 32);
    chip->tuning.out = f;
    return &chip->tuning.out;
}

int AD9910_write(AD9910* chip, uint8_t reg, uint32_t length, const uint8_t* data)
{
    // Copied because the register byte has to follow the data: the end of the buffer reaches the
    // chip first. data must hold length bytes.
    std::vector<uint8_t> frame(data, data + length);
    frame.push_back(reg);
    if (kxspiSend(chip->address, length + 1, chip->transferFlags, frame.data()) != 0) {
        AD9910_printErrMsg(chip, "writing failed for");
        return SCPI_ERR_EXECUTION;
    }
    return 0;
}

int AD9910_writeCFR1(AD9910* chip)
{
    return writeRegister<AD9910_LEN_CFR>(chip, AD9910_REG_CFR1, chip->cfr1,
                                         "writing CFR1 failed for");
}

int AD9910_writeCFR2(AD9910* chip)
{
    return writeRegister<AD9910_LEN_CFR>(chip, AD9910_REG_CFR2, chip->cfr2,
                                         "writing CFR2 failed for");
}

int AD9910_writeCFR3(AD9910* chip)
{
    return writeRegister<AD9910_LEN_CFR>(chip, AD9910_REG_CFR3, chip->cfr3,
                                         "writing CFR3 failed for");
}

int AD9910_writePOW(AD9910* chip)
{
    return writeRegister<AD9910_LEN_POW>(chip, AD9910_REG_POW, chip->phaseOffset,
                                         "writing POW failed for");
}

int AD9910_writeMSR(AD9910* chip)
{
    return writeRegister<AD9910_LEN_MSR>(chip, AD9910_REG_MSR, chip->multichipSync,
                                         "writing MSR failed for");
}

int AD9910_writeFtw(AD9910* chip)
{
    // Writes only the place the present mode takes its tone from, judged by the CFR2 shadow. The
    // other one keeps its old word.
    return (chip->cfr2 & AD9910_CFR2_PARPORT_ENABLE) ? AD9910_writeSingleToneFtw(chip)
                                                     : AD9910_writeProfile0(chip);
}

int AD9910_writeSingleToneFtw(AD9910* chip)
{
    return writeRegister<AD9910_LEN_FTW>(chip, AD9910_REG_FTW, writtenWord(chip),
                                         "writing FTW failed for");
}

int AD9910_writeProfile0(AD9910* chip)
{
    // Profile 0 carries phase and frequency in one word, so a change of either rewrites both.
    return writeRegister<AD9910_LEN_PROFILE>(
        chip, AD9910_REG_PROFILE0, AD9910_profile0Tone(chip->phaseOffset, writtenWord(chip)),
        "writing profile failed for");
}

int AD9910_writeSingleToneAndProfile0(AD9910* chip)
{
    writeToneAndProfile(chip);
    return 0;
}

int AD9910_setFTWoffset(AD9910* chip, uint64_t offset)
{
    chip->ftwOffset = offset;
    return writeToneAndProfile(chip);
}

void AD9910_presetPhaseOffsetU16(AD9910* chip, uint16_t pow) { chip->phaseOffset = pow; }

int AD9910_setPhaseOffsetU16(AD9910* chip, uint16_t pow)
{
    // The phase is held in the POW register and in profile 0, so both are updated, and the second
    // is tried even if the first fails.
    chip->phaseOffset = pow;
    const int rc = AD9910_writePOW(chip);
    const int rc2 = AD9910_writeProfile0(chip);
    return rc != 0 ? rc : rc2;
}

int AD9910_setFMGain(AD9910* chip, uint8_t gain)
{
    // Only the low four bits count: 0x13 is stored as 3. The field is replaced in CFR2 without
    // touching its other bits, and the tone is rewritten because the written word depends on the
    // gain.
    chip->fmGain = gain & AD9910_CFR2_FM_GAIN_MASK;
    chip->cfr2 = (chip->cfr2 & ~AD9910_CFR2_FM_GAIN_MASK) | chip->fmGain;
    const int rc = AD9910_writeCFR2(chip);
    const int rc2 = writeToneAndProfile(chip);
    return rc != 0 ? rc : rc2;
}

int AD9910_enableParPort(AD9910* chip)
{
    return setCfr2Bits(chip, AD9910_CFR2_PARPORT_ENABLE, true);
}
int AD9910_disableParPort(AD9910* chip)
{
    return setCfr2Bits(chip, AD9910_CFR2_PARPORT_ENABLE, false);
}
int AD9910_presetInputDividerEnabled(AD9910* chip) { return setInputDivider(chip, true); }
int AD9910_presetInputDividerDisabled(AD9910* chip) { return setInputDivider(chip, false); }

int AD9910_enableInputDivider(AD9910* chip)
{
    // CFR3 and the flag come first, since the words written next are computed from the flag.
    const int rc = setInputDivider(chip, true);
    const int rc2 = writeToneAndProfile(chip);
    return rc != 0 ? rc : rc2;
}

int AD9910_disableInputDivider(AD9910* chip)
{
    const int rc = setInputDivider(chip, false);
    const int rc2 = writeToneAndProfile(chip);
    return rc != 0 ? rc : rc2;
}

int AD9910_isInputDividerEnabled(const AD9910* chip) { return chip->inputDividerEnabled ? 1 : 0; }
// Reports the parallel port bit, the same one AD9910_writeFtw uses to choose its register.
int AD9910_inSingleToneMode(const AD9910* chip)
{
    return (chip->cfr2 & AD9910_CFR2_PARPORT_ENABLE) ? 1 : 0;
}
int AD9910_highResolutionEnabled(const AD9910* chip) { return chip->highResolutionActive; }

// Clears the power-down bits, allows RAM loads again and sends all three CFRs from their shadows.
int AD9910_powerUp(AD9910* chip)
{
    chip->cfr1 &= ~AD9910_CFR1_POWER_DOWN;
    chip->poweredDown = 0;
    return writeAllCfr(chip);
}

int AD9910_powerDown(AD9910* chip)
{
    // Set before the transfer, so RAM loads are blocked even if the write fails.
    chip->poweredDown = 1;
    return setCfr1Bits(chip, AD9910_CFR1_POWER_DOWN, true);
}

int AD9910_enableDrg(AD9910* chip)
{
    const int rc = setCfr1Bits(chip, AD9910_CFR1_LOAD_LRR, true);
    // The shadow gets the ramp bits even after a failed CFR1 write; CFR2 itself is then not sent.
    chip->cfr2 |= AD9910_CFR2_DRG_ENABLE | AD9910_CFR2_DRG_NODWELL;
    return rc != 0 ? rc : AD9910_writeCFR2(chip);
}

int AD9910_disableDrg(AD9910* chip)
{
    const int rc = setCfr1Bits(chip, AD9910_CFR1_LOAD_LRR, false);
    // The no-dwell bits stay set; without the enable bit they have no ramp to act on.
    chip->cfr2 &= ~AD9910_CFR2_DRG_ENABLE;
    return rc != 0 ? rc : AD9910_writeCFR2(chip);
}

int AD9910_setDrgDestinationFrequency(AD9910* chip)
{
    // Frequency is the all-zero pattern of the destination field, so clearing it is enough.
    chip->cfr2 &= ~AD9910_CFR2_DRG_DEST_MASK;
    return AD9910_writeCFR2(chip);
}

int AD9910_setDrgDestinationPhase(AD9910* chip)
{
    chip->cfr2 = (chip->cfr2 & ~AD9910_CFR2_DRG_DEST_MASK) | AD9910_CFR2_DRG_DEST_PHASE;
    return AD9910_writeCFR2(chip);
}

int AD9910_setDrgLimits(AD9910* chip, uint32_t lower, uint32_t upper)
{
    // Equal limits are accepted. A refused pair sends nothing.
    if (upper < lower) {
        AD9910_printErrMsg(chip, "upper ramp limit below the lower one for");
        return SCPI_ERR_EXECUTION;
    }
    // The frame is used only for its byte order. Its dummy register byte comes last and is left
    // out by the length; AD9910_write appends the real one.
    const auto value = AD9910_frame<AD9910_LEN_DRG_LIMIT>(0, AD9910_drgLimit(lower, upper));
    return AD9910_write(chip, AD9910_REG_DRG_LIMIT, AD9910_LEN_DRG_LIMIT, value.data());
}

int AD9910_setDrgStepSize(AD9910* chip, uint32_t increment, uint32_t decrement)
{
    const auto value = AD9910_frame<AD9910_LEN_DRG_STEP>(0, AD9910_drgStep(increment, decrement));
    return AD9910_write(chip, AD9910_REG_DRG_STEP, AD9910_LEN_DRG_STEP, value.data());
}

int AD9910_setDrgRate(AD9910* chip, uint16_t positive, uint16_t negative)
{
    const auto value = AD9910_frame<AD9910_LEN_DRG_RATE>(0, AD9910_drgRate(positive, negative));
    return AD9910_write(chip, AD9910_REG_DRG_RATE, AD9910_LEN_DRG_RATE, value.data());
}

int AD9910_enableLoadLrrAtIoupdate(AD9910* chip)
{
    return setCfr1Bits(chip, AD9910_CFR1_LOAD_LRR, true);
}
int AD9910_disableLoadLrrAtIoupdate(AD9910* chip)
{
    return setCfr1Bits(chip, AD9910_CFR1_LOAD_LRR, false);
}

int _AD9910_enableAutoClearDigitalRampAccumulator(AD9910* chip)
{
    return setCfr1Bits(chip, AD9910_CFR1_AUTOCLEAR_DRG, true);
}

int _AD9910_disableAutoClearDigitalRampAccumulator(AD9910* chip)
{
    return setCfr1Bits(chip, AD9910_CFR1_AUTOCLEAR_DRG, false);
}

int AD9910_enableClearPhaseAccumulator(AD9910* chip)
{
    return setCfr1Bits(chip, AD9910_CFR1_CLEAR_PHASE_ACC, true);
}

int AD9910_disableClearPhaseAccumulator(AD9910* chip)
{
    return setCfr1Bits(chip, AD9910_CFR1_CLEAR_PHASE_ACC, false);
}

int AD9910_enableSyncClk(AD9910* chip)
{
    chip->cfr2 |= AD9910_CFR2_SYNC_CLK_ENABLE;
    return writeAllCfr(chip);
}

int AD9910_disableSyncClk(AD9910* chip)
{
    chip->cfr2 &= ~AD9910_CFR2_SYNC_CLK_ENABLE;
    return writeAllCfr(chip);
}

int AD9910_enableSyncClkGen(AD9910* chip)
{
    // AD9910_init does not send this register, so the other default bits reach the chip with this
    // write too.
    chip->multichipSync |= AD9910_MSR_SYNC_GEN_ENABLE;
    return AD9910_writeMSR(chip);
}

int AD9910_enableRamModeFtw(AD9910* chip) { return enableRamMode(chip, 0); }
int AD9910_enableRamModePow(AD9910* chip)
{
    return enableRamMode(chip, AD9910_CFR1_RAM_DEST_PHASE);
}

int AD9910_disableRamMode(AD9910* chip)
{
    // Clears enable and destination together. The tone is rewritten because a RAM load leaves its
    // own word in profile 0.
    chip->cfr1 &= ~AD9910_CFR1_RAM_BITS;
    const int rc = AD9910_writeCFR1(chip);
    const int rc2 = writeToneAndProfile(chip);
    Device_ioupdate();
    return rc != 0 ? rc : rc2;
}

int AD9910_writeProfile0Ram(AD9910* chip, uint16_t stepRate, uint32_t n, const uint32_t* words,
                            uint8_t symmetric)
{
    // Comes before the argument check, so a powered-down chip yields 0 for a bad word count as
    // well.
    if (chip->poweredDown)
        return 0;
    // Neither an empty RAM nor one beyond the chip's 1024 words can be loaded.
    if (n == 0 || n > AD9910_RAM_WORDS || words == nullptr) {
        AD9910_printErrMsg(chip, "loading RAM (word count outside 1..1024) failed for");
        return SCPI_ERR_EXECUTION;
    }
    WriteChain chain;
    // Moves the tone to the FTW register, since profile 0 is about to be reused. The gain has to
    // be zero before the words are written, as they are computed from it. The update then ends any
    // running RAM playback before its contents change.
    chain([&] { return AD9910_enableParPort(chip); });
    chip->fmGain = 0;
    chip->cfr2 &= ~AD9910_CFR2_FM_GAIN_MASK;
    chain([&] { return AD9910_writeCFR2(chip); });
    chain([&] { return writeToneAndProfile(chip); });
    chip->cfr1 &= ~AD9910_CFR1_RAM_ENABLE;
    chain([&] { return AD9910_writeCFR1(chip); });
    Device_ioupdate();

    // The profile holds the RAM address range that the data transfer fills, so it must be in
    // effect, by the update below, before the data is sent.
    chip->ramProfile = AD9910_profile0Ram(
        stepRate, n, symmetric ? AD9910_RAM_MODE_BIDIRECTIONAL : AD9910_RAM_MODE_RECIRCULATE);
    chain([&] {
        return writeRegister<AD9910_LEN_PROFILE>(chip, AD9910_REG_PROFILE0, chip->ramProfile,
                                                 "writing profile failed for");
    });
    Device_ioupdate();

    std::vector<uint8_t> data(std::size_t{n} * AD9910_LEN_RAM_WORD);
    // Least significant byte first within each word: 0x11223344 is stored as 44 33 22 11. The
    // buffer goes out from its end, so the chip receives 11 first.
    for (uint32_t i = 0; i < n; ++i)
        for (std::size_t b = 0; b < AD9910_LEN_RAM_WORD; ++b)
            data[i * AD9910_LEN_RAM_WORD + b] = static_cast<uint8_t>(words[i] >> (8 * b));
    chain([&] {
        return AD9910_write(chip, AD9910_REG_RAM, static_cast<uint32_t>(data.size()), data.data());
    });
    Device_ioupdate();
    return chain.rc;
}

double AD9910_getChirpTimebaseClosest(AD9910* chip, const kx_freq* f, uint32_t inputDivider,
                                      double requested)
{
    // Without f the record supplies both the clock and the divider flag, and the inputDivider
    // argument is ignored.
    const double fSys = f != nullptr
                            ? AD9910_systemClock(f, inputDivider)
                            : AD9910_systemClock(&chip->tuning.in, chip->inputDividerEnabled);
    return AD9910_timebaseClosest(fSys, requested);
}

int AD9910_enableChirp(AD9910* chip, ChirpRecord* chirp)
{
    // The fine-frequency mode uses the same ramp generator and has to release it first. This
    // happens before the chirp is checked, so a refused chirp leaves that mode off as well.
    AD9910_disableHighResolution(chip);

    AD9910_ChirpRequest rq{};
    rq.ftw = static_cast<uint32_t>(chip->tuning.word);
    rq.inputDivider = chip->inputDividerEnabled;
    rq.fIn = chip->tuning.in;
    rq.fOut = chip->tuning.out;
    rq.start = chirp->startFrequency;
    rq.stop = chirp->stopFrequency;
    rq.down = chirp->down;
    rq.manual = chirp->mode == 1 ? 1 : 0;
    rq.points = chirp->points;
    rq.dwell = chirp->dwell;
    rq.time = chirp->requestedTime;
    AD9910_ChirpRamp ramp{};
    const int refused = AD9910_computeChirp(&rq, &ramp);
    if (refused != 0) {
        printd("AD9910_enableChirp(): chirp without span or step refused\n");
        return refused;
    }

    chirp->realisedPoints = ramp.points;
    chirp->realisedTime = ramp.time;
    chirp->stepFrequency = ramp.stepFrequency;
    chirp->rampRate = ramp.rate;
    chirp->realisedDwell = ramp.dwell;
    // In timed mode points and dwell are results and go back into the settings. In manual mode
    // they are the caller's input and stay; the realised fields show any rounding.
    if (!rq.manual) {
        chirp->dwell = ramp.dwell;
        chirp->points = ramp.points;
    }

    // Fits, because AD9910_computeChirp limits the rate to 65535.
    const auto rate = static_cast<uint16_t>(ramp.rate);
    WriteChain chain;
    chain([&] { return AD9910_setDrgLimits(chip, ramp.lower, ramp.upper); });
    chain([&] { return AD9910_setDrgDestinationFrequency(chip); });
    chain([&] { return AD9910_disableDrg(chip); });
    Device_ioupdate();
    // One tick per step together with the largest step brings the accumulator to its limit
    // quickly. The real rate and steps are written only after the ramp has been enabled.
    chain([&] { return AD9910_setDrgRate(chip, 1, 1); });
    // Park the accumulator at the limit the chirp starts from.
    if (ramp.descending) {
        chain([&] { return AD9910_setDrgStepSize(chip, 0xFFFFFFFFu, 0); });
    } else {
        chain([&] { return AD9910_setDrgStepSize(chip, 0, 0xFFFFFFFFu); });
        chain([&] { return AD9910_enableLoadLrrAtIoupdate(chip); });
        Device_ioupdate();
        chain([&] { return AD9910_disableLoadLrrAtIoupdate(chip); });
    }
    if (chirp->multichannel) {
        printd(
            "TIVAR6010_DDS_enableChirp(): multichannel mode, enabling accumulator clear by "
            "IOUPDATE\n");
        chain([&] { return _AD9910_enableAutoClearDigitalRampAccumulator(chip); });
    }
    chain([&] { return AD9910_enableDrg(chip); });
    Device_ioupdate();
    // Settling after the ramp starts: queued, so the host does not wait.
    if (!device_config_usesOptionFs())
        kxstuff_delay_us_spi(100);
    // Sent without an I/O update, as are the steps below, so the ramp stays parked until the
    // caller's update starts it.
    chain([&] { return AD9910_setDrgRate(chip, rate, rate); });

    uint32_t increment;
    uint32_t decrement;
    if (chirp->alternate) {
        increment = decrement = ramp.step;
    } else if (chirp->count == 1) {
        // A single chirp gets a zero step for the way back, so it cannot return from its end.
        increment = ramp.descending ? 0 : ramp.step;
        decrement = ramp.descending ? ramp.step : 0;
    } else {
        // Repeated one-way chirps return in one tick.
        increment = ramp.descending ? 0x7FFFFFFFu : ramp.step;
        decrement = ramp.descending ? ramp.step : 0x7FFFFFFFu;
    }
    chain([&] { return AD9910_setDrgStepSize(chip, increment, decrement); });

    if (chain.rc != 0) {
        printd("TIVAR6010_DDS_enableChirp(): Disable DRG after an error occurred\n");
        // Called directly because the chain runs nothing more after a failure. The first error
        // stays the result.
        AD9910_disableDrg(chip);
        Device_ioupdate();
    }
    return chain.rc;
}

int AD9910_disableChirp(AD9910* chip)
{
    const int rc = AD9910_disableDrg(chip);
    Device_ioupdate();
    return rc;
}

int AD9910_enableHighResolution(AD9910* chip)
{
    AD9910_HighResRamp ramp{};
    // Needs the word already computed and the output still as requested, since the residual is
    // taken between the two.
    AD9910_computeHighResolution(&chip->tuning.in, chip->tuning.word, &chip->tuning.out, &ramp);
    chip->highResolutionRate = ramp.rate;
    chip->highResolutionStep = ramp.step;
    const auto rate = static_cast<uint16_t>(ramp.rate);
    // Two's complement: a step of 4096 gives 0xFFFFF000. As the step is a power of two, this is
    // also the last multiple below a full turn, so the ramp climbs to it and then drops back to 0,
    // the next phase in the sequence. Equal rates make that drop last as long as any other step.
    const uint32_t negStep = 0u - ramp.step;
    printd("    rateP %u, rateN %u\n", ramp.rate, ramp.rate);
    printd("    stepP %u, stepN %u\n", ramp.step, negStep);
    printd("    limP %u, limN %u\n", 0u, negStep);

    WriteChain chain;
    chain([&] { return AD9910_disableDrg(chip); });
    chain([&] { return AD9910_setDrgRate(chip, rate, rate); });
    chain([&] { return AD9910_setDrgDestinationPhase(chip); });
    chain([&] { return AD9910_setDrgLimits(chip, 0, negStep); });
    chain([&] { return AD9910_setDrgStepSize(chip, ramp.step, negStep); });
    chain([&] { return AD9910_enableDrg(chip); });
    Device_ioupdate();
    // Set even after a failed write, so that AD9910_disableHighResolution will still switch the
    // ramp off.
    chip->highResolutionActive = 1;
    return chain.rc;
}

int AD9910_disableHighResolution(AD9910* chip)
{
    // Lets the chirp and RAM paths call this unconditionally; nothing is sent when the mode is
    // off.
    if (!chip->highResolutionActive)
        return 0;
    const int rc = AD9910_disableDrg(chip);
    Device_ioupdate();
    chip->highResolutionActive = 0;
    return rc;
}

void AD9910_printInfo(const AD9910* chip)
{
    std::printf("AD9910: %p\n", static_cast<const void*>(chip));
    std::printf("\taddress = %u\n", chip->address);
    std::printf("\tboard = %u\n", chip->board);
    std::printf("\tFTW instance = %p\n", static_cast<const void*>(&chip->tuning));
    std::printf("\tFTW offset = %llu\n", static_cast<unsigned long long>(chip->ftwOffset));
    std::printf("\tPOW instance = %p\n", static_cast<const void*>(&chip->phaseOffset));
    std::printf("\tCFR1 = 0x%X\n", chip->cfr1);
    std::printf("\tCFR2 = 0x%X\n", chip->cfr2);
    std::printf("\tCFR3 = 0x%X\n", chip->cfr3);
    std::printf("\tinput divider = %u\n", chip->inputDividerEnabled);
    std::printf("\n");
}

void AD9910_printErrMsg(const AD9910* chip, const char* message)
{
    // The message is a phrase ending in "for", completed by the chip name, as in "ERROR - writing
    // CFR1 failed for: AD9910".
    std::fprintf(stderr, "ERROR - %s: AD9910\n", message);
    std::fprintf(stderr, "\tIC: %p\n", static_cast<const void*>(chip));
    std::fprintf(stderr, "\tboard: %u\n", chip->board);
    std::fprintf(stderr, "\taddress: %u\n", chip->address);
}
