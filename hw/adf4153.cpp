/*
 * Works out the divider settings of an ADF4153 PLL from a reference and an output frequency, packs
 * them into register shadows and sends these over SPI. A frequency setter stores its input,
 * ADF4153_calcValues derives the settings and shadows without bus traffic, and writeDividers sends
 * three registers. The search for neighbouring references runs the same calculation on a copy of
 * the record, so neither the chip nor the caller's record changes.
 */
#include "hw/adf4153.h"

#include <cstdio>

#include "core/kxdebug.h"
#include "core/kxmath.h"
#include "hw/adf4153_regs.h"

namespace {

// Whole hertz, half a hertz and more rounding up.
uint64_t roundedHz(const kx_freq& f)
{
    return static_cast<uint64_t>(f.integer) + ((f.frac >> 63) ? 1u : 0u);
}

int send24(const ADF4153* chip, uint32_t value)
{
    // Low byte first, because the bus sends a buffer from its last byte: 0x123456 is stored as
    // 0x56, 0x34, 0x12.
    uint8_t buf[ADF4153_TRANSFER_BYTES] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                           static_cast<uint8_t>(value >> 16)};
    return kxspiSend(chip->address, sizeof buf, ADF4153_TRANSFER_FLAGS, buf);
}

// The 16-bit registers travel as three bytes; the leading one is not part of
// the register and is sent as 0.
int send16(const ADF4153* chip, uint16_t value) { return send24(chip, value); }

// One calculation can change all three: R and MOD go into the R register, INT and FRAC into the N
// register, the doubler into the control register. Sending only some would leave the chip with a
// mixed setting.
void writeDividers(ADF4153* chip)
{
    ADF4153_writeRReg(chip);
    ADF4153_writeNReg(chip);
    ADF4153_writeCtrlReg(chip);
}

}  // namespace

void ADF4153_setDefaultValues(ADF4153* chip)
{
    chip->ctrlReg = ADF4153_CTRL_DEFAULT;
    chip->rReg = ADF4153_R_DEFAULT;
    chip->nReg = ADF4153_N_DEFAULT;
    chip->noiseReg = ADF4153_NOISE_DEFAULT;
    chip->f_rf = kx_freq{900000000, 0};
    chip->f_ref = kx_freq{100000000, 0};
    ADF4153_calcValues(chip);
}

void ADF4153_calcValues(ADF4153* chip)
{
    uint64_t fr = roundedHz(chip->f_ref);
    const uint64_t frf = roundedHz(chip->f_rf);
    // The public setters keep f_ref at 1 Hz or more; a record filled by hand
    // must not reach a division by zero.
    if (fr == 0 || static_cast<int64_t>(fr) < 0)
        fr = 1;

    const uint32_t d = frf > ADF4153_DOUBLER_RATIO * fr ? 1 : 0;
    uint32_t r = ADF4153_R_FALLBACK;
    // The smallest R that brings the comparison frequency down to the limit wins, which keeps that
    // frequency as high as allowed; if none does, the fallback stays.
    for (uint32_t k = 1; k <= ADF4153_R_MAX_SEARCH; ++k) {
        if ((d + 1) * (fr / k) <= ADF4153_PFD_MAX_HZ) {
            r = k;
            break;
        }
    }
    const uint64_t pfd = (d + 1) * fr / r;
    uint64_t n = frf / pfd;
    if (n < ADF4153_INT_MIN)
        n = ADF4153_INT_MIN;
    if (n > ADF4153_INT_MAX)
        n = ADF4153_INT_MAX;
    const uint32_t intDiv = static_cast<uint32_t>(n);

    uint32_t frac = 0;
    uint32_t mod = ADF4153_MOD_INTEGER_N;
    if (pfd * intDiv != frf) {
        // Both sides are scaled by R so that the fraction does not inherit the truncation of pfd.
        // With D = 0, R = 1, f_ref = 10 MHz, f_rf = 905 MHz and INT = 90 the numerator is 5000000
        // and x is 0.5. It goes negative when INT was raised to its minimum.
        const int64_t num = static_cast<int64_t>(r * frf) - static_cast<int64_t>(intDiv * (d + 1) * fr);
        const double x = static_cast<double>(num) / static_cast<double>((d + 1) * fr);
        kxmath_rationalApproximation(x, ADF4153_FRACTION_MAX + 1, &frac, &mod);
        // FRAC has to stay below MOD. A quotient of 1 or more, left when INT was cut to its
        // maximum, is replaced by the saturated pair.
        if (mod <= frac) {  // unsigned: a negative numerator lands here too
            frac = ADF4153_FRAC_SATURATED;
            mod = ADF4153_MOD_SATURATED;
        }
    }

    chip->D = d;
    chip->R = r;
    chip->INT = intDiv;
    chip->FRAC = frac;
    chip->MOD = mod;
    chip->nReg = ADF4153_nReg(chip->nReg, intDiv, frac);
    chip->rReg = ADF4153_rReg(chip->rReg, r, mod);
    chip->ctrlReg = ADF4153_ctrlBit(chip->ctrlReg, ADF4153_CTRL_REF_DOUBLER, d != 0);
}

void ADF4153_init(ADF4153* chip, kxspi_address address, uint32_t board)
{
    chip->address = address;
    chip->board = board;
    chip->noiseReg = 0;
    ADF4153_writeNoiseReg(chip);
    ADF4153_setDefaultValues(chip);
    ADF4153_writeNoiseReg(chip);
    // The counters are held in reset while R and N are loaded and released by the second control
    // write, so they start with complete divider values.
    chip->ctrlReg = ADF4153_ctrlBit(chip->ctrlReg, ADF4153_CTRL_COUNTER_RESET, true);
    ADF4153_writeCtrlReg(chip);
    ADF4153_writeRReg(chip);
    ADF4153_writeNReg(chip);
    chip->ctrlReg = ADF4153_ctrlBit(chip->ctrlReg, ADF4153_CTRL_COUNTER_RESET, false);
    ADF4153_writeCtrlReg(chip);
    ADF4153_setMux(chip, 1);
}

void ADF4153_setPLLRef(ADF4153* chip, kx_freq fRef)
{
    // ADF4153_calcValues divides by the reference, so anything below 1 Hz, even 0.7 Hz, becomes 1
    // Hz.
    if (fRef.integer <= 0)
        fRef = kx_freq{1, 0};
    chip->f_ref = fRef;
    ADF4153_calcValues(chip);
    writeDividers(chip);
    printd("%llu = (%llu * (1 + %u) / %u) * (%u + (%u / %u))\n",
           static_cast<unsigned long long>(chip->f_rf.integer),
           static_cast<unsigned long long>(chip->f_ref.integer), chip->D, chip->R, chip->INT, chip->FRAC,
           chip->MOD);
}

void ADF4153_setPLLRf(ADF4153* chip, kx_freq fRf)
{
    chip->f_rf = fRf;
    ADF4153_calcValues(chip);
    writeDividers(chip);
}

const kx_freq* ADF4153_getPLLRef(const ADF4153* chip) { return &chip->f_ref; }

// Solves the divider equation for the reference at which the stored settings give f_rf. For 905
// MHz with R = 1, D = 0, INT = 90, FRAC = 1 and MOD = 2 it is 905 * 2 / 181 = 10 MHz. The settings
// must have been calculated first, or the divisor can be 0.
void ADF4153_getActualFref(const ADF4153* chip, kx_freq* dst)
{
    kx_freq f;
    kxfreqMultiplyByInt32(&f, &chip->f_rf, chip->R * chip->MOD);
    const uint32_t divisor = (chip->D + 1) * (chip->INT * chip->MOD + chip->FRAC);
    kxfreqDivideByInt32(dst, &f, static_cast<int32_t>(divisor));
}

namespace {

// Leaves the trial settings in scratch, which is why the search passes a copy.
kx_freq actualFor(ADF4153* scratch, const kx_freq& fRef)
{
    scratch->f_ref = fRef;
    ADF4153_calcValues(scratch);
    kx_freq actual;
    ADF4153_getActualFref(scratch, &actual);
    return actual;
}

kx_freq midpoint(const kx_freq& lo, const kx_freq& hi)
{
    kx_freq mid;
    kxfreqAdd(&mid, &lo, &hi);
    kxfreqShiftRight(&mid, 1);
    return mid;
}

bool closeEnough(const kx_freq& lo, const kx_freq& hi, const kx_freq& tolerance)
{
    kx_freq gap;
    kxfreqSubtract(&gap, &hi, &lo);
    return kxfreqCompare(&gap, &tolerance) <= 0;
}

}  // namespace

// Looks by bisection for the next references below and above the current one that the dividers can
// match. The search starts one step wide and stops at the tolerance, which is smaller by a factor
// of ADF4153_FRACTION_MAX. Either pointer may be null to skip its side.
void ADF4153_getNextFref(const ADF4153* chip, kx_freq* lower, kx_freq* higher)
{
    kx_freq step, tolerance, current;
    kxfreqDivideByInt32(&step, &chip->f_ref, static_cast<int32_t>(ADF4153_FRACTION_MAX));
    kxfreqDivideByInt32(&tolerance, &chip->f_ref,
                        static_cast<int32_t>(ADF4153_FRACTION_MAX * ADF4153_FRACTION_MAX));
    ADF4153_getActualFref(chip, &current);
    ADF4153 scratch = *chip;

    if (lower) {
        kx_freq lo, hi = chip->f_ref;
        kxfreqSubtract(&lo, &chip->f_ref, &step);
        do {
            const kx_freq mid = midpoint(lo, hi);
            const kx_freq actual = actualFor(&scratch, mid);
            // lo moves only to points whose result is below the current one and hi takes the rest,
            // equal results included, so the interval closes on the point where the settings
            // change.
            if (kxfreqCompare(&actual, &current) < 0)
                lo = mid;
            else
                hi = mid;
        } while (!closeEnough(lo, hi, tolerance));
        *lower = actualFor(&scratch, lo);
    }
    if (higher) {
        kx_freq lo = chip->f_ref, hi;
        kxfreqAdd(&hi, &chip->f_ref, &step);
        do {
            const kx_freq mid = midpoint(lo, hi);
            const kx_freq actual = actualFor(&scratch, mid);
            if (kxfreqCompare(&actual, &current) > 0)
                hi = mid;
            else
                lo = mid;
        } while (!closeEnough(lo, hi, tolerance));
        *higher = actualFor(&scratch, hi);
    }
}

void ADF4153_setMux(ADF4153* chip, uint32_t mux)
{
    chip->rReg = ADF4153_rRegMux(chip->rReg, mux);
    ADF4153_writeRReg(chip);
    printd("ADF4153_setMux( %d )\n", static_cast<int>(mux));
}

void ADF4153_powerDown(ADF4153* chip)
{
    chip->ctrlReg = ADF4153_ctrlBit(chip->ctrlReg, ADF4153_CTRL_POWER_DOWN, true);
    ADF4153_writeCtrlReg(chip);
}

void ADF4153_powerUp(ADF4153* chip)
{
    chip->ctrlReg = ADF4153_ctrlBit(chip->ctrlReg, ADF4153_CTRL_POWER_DOWN, false);
    ADF4153_writeCtrlReg(chip);
}

void ADF4153_setPDPolarity(ADF4153* chip, int flag)
{
    chip->ctrlReg = ADF4153_ctrlBit(chip->ctrlReg, ADF4153_CTRL_PD_POLARITY, flag != 0);
    ADF4153_writeCtrlReg(chip);
}

int ADF4153_writeRReg(ADF4153* chip) { return send24(chip, chip->rReg); }
int ADF4153_writeNReg(ADF4153* chip) { return send24(chip, chip->nReg); }
int ADF4153_writeCtrlReg(ADF4153* chip) { return send16(chip, chip->ctrlReg); }
int ADF4153_writeNoiseReg(ADF4153* chip) { return send16(chip, chip->noiseReg); }

// Shows the record and its shadows; nothing is read from the chip.
void ADF4153_printInfo(const ADF4153* chip)
{
    std::printf("ADF4153: %p\n", static_cast<const void*>(chip));
    std::printf("\tboard = %u\n", chip->board);
    std::printf("\taddress = %u\n", static_cast<unsigned>(chip->address));
    std::printf("\tf_ref = %llu.%llu [Hz]\n", static_cast<unsigned long long>(chip->f_ref.integer),
                static_cast<unsigned long long>(chip->f_ref.frac));
    std::printf("\tf_rf = %llu.%llu [Hz]\n", static_cast<unsigned long long>(chip->f_rf.integer),
                static_cast<unsigned long long>(chip->f_rf.frac));
    std::printf("\tINT = %u\tFRAC = %u\tMOD = %u\tD = %u\tR = %u\n", chip->INT, chip->FRAC, chip->MOD,
                chip->D, chip->R);
    std::printf("\tr_reg = 0x%X\n", chip->rReg);
    std::printf("\tn_reg = 0x%X\n", chip->nReg);
    std::printf("\tctrl_reg = 0x%X\n", static_cast<unsigned>(chip->ctrlReg));
    std::printf("\tnoise_reg = 0x%X\n", static_cast<unsigned>(chip->noiseReg));
}
