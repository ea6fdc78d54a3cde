// Synthesizer frequency setting: output divider, table words, loop filter and the
// I/O updates, phase-continuous where the loop allows it; exact frequency, output
// phase and the VCO test.
#include <cmath>
#include <numbers>

#include "core/kxdebug.h"
#include "core/kxmath_sine.h"
#include "core/kxstuff_time.h"
#include "device/device.h"
#include "hw/tivar6010_dds.h"

namespace {

constexpr int16_t REF_WORD_SHIFT = 48;
// Words at one eighth are safe for any divider, band and loop-filter change.
constexpr unsigned INTERMEDIATE_SHIFT = 3;
constexpr uint32_t TUNE_HIGH_WAIT_US = 1'000'000;
// Largest phase move per I/O update in setPhase, 30 degrees of the DDS output.
constexpr double PHASE_STEP = std::numbers::pi / 6;

// The words are unsigned, so the smaller is taken from the larger; a plain difference would wrap.
uint64_t absDiff(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// More than a tenth of the new word away: the loop would lose lock.
bool largeStep(uint64_t next, uint64_t now) { return 10 * absDiff(next, now) > next; }

// Multiplies the whole kx_freq, fraction included, while the divider itself is chosen from the
// integer Hz alone.
kx_freq vcoOf(const kx_freq* frequency, uint32_t divider)
{
    kx_freq vco;
    kxfreqMultiplyByInt32(&vco, frequency, divider);
    return vco;
}

// The fraction is dropped with the low value, so 9,999,999.5 Hz becomes exactly 45 MHz. A negative
// frequency passes through unchanged.
kx_freq floored(kx_freq frequency)
{
    if (frequency.integer >= 0 && frequency.integer < TIVAR6010_DDS_FLOOR_HZ)
        return kx_freq{TIVAR6010_DDS_FLOOR_SETTING_HZ, 0};
    return frequency;
}

}  // namespace

// Only presets the register bits; they go out with SRI_applyPreset in configureSynthesizer. At 100
// MHz a factor of 16 gives 1.6 GHz, still below 3 GHz, so the divider is 32 with bytes 0x60 and
// 0x24. outputDivider is stored at once because the VCO calculation that follows needs it.
void TIVAR6010_DDS_setDivider(TIVAR6010_DDS* dds, kx_freq frequency)
{
    uint32_t divider = TIVAR6010_DDS_outputDivider(frequency.integer);
    Tivar6010DdsDividerCode code = TIVAR6010_DDS_dividerCode(divider);
    SRI_presetChangeByte(dds->sri, 0, TIVAR6010_DDS_SR_DIVIDER_MASK0, code.byte0);
    SRI_presetChangeByte(dds->sri, 1, TIVAR6010_DDS_SR_DIVIDER_MASK1, code.byte1);
    dds->outputDivider = divider;
}

uint32_t TIVAR6010_DDS_getLutPoint(TIVAR6010_DDS* dds, const kx_freq* vco)
{
    return TIVAR6010_DDS_LUT_findPoint(&dds->lut, vco);
}

// Works out the new setting first, then decides whether the loop can follow without losing phase,
// and only then applies it. One failed condition is enough to clear continuous, which sends both
// DDS words through the intermediate values of step 13.
void TIVAR6010_DDS_configureSynthesizer(TIVAR6010_DDS* dds, kx_freq frequency)
{
    // 1
    bool continuous = dds->configured != 0;
    // 2
    AD9910_presetPhaseOffsetU16(dds->ad9910, 0);
    dds->phase = 0.0;
    // 3, 4
    frequency = floored(frequency);
    // The floored value is kept apart from outputFrequency, which holds the request; testTuneHigh
    // sets this one again.
    dds->synthesizerFrequency = frequency;
    // 5
    const kx_freq bandThreshold{dds->bandThreshold, 0};
    // A frequency equal to the threshold already counts as high band.
    SRI_presetBitValue(dds->sri, TIVAR6010_DDS_SR_HIGH_BAND, kxfreqCompare(&frequency, &bandThreshold) >= 0);
    // 6, 7
    TIVAR6010_DDS_setDivider(dds, frequency);
    const kx_freq vco = vcoOf(&frequency, dds->outputDivider);
    // 8
    const TIVAR6010_DDS_LUT_ENTRY& entry = dds->lut.entries[TIVAR6010_DDS_getLutPoint(dds, &vco)];
    uint64_t ref = 0;
    FTW_calcFtwLut(vco, entry.factor, &ref, REF_WORD_SHIFT);
    const uint64_t fb = entry.fbWord;
    const uint32_t loopFilter = entry.loopFilter;
    // 9
    if (continuous) {
        // These words belong to the previous setting. Step 10 puts the new ones into the chip
        // objects, so the comparison has to come first.
        uint64_t fbNow = 0;
        uint64_t refNow = 0;
        AD9910_getFtwOnly(dds->ad9910, &fbNow);
        AD9912_getFtwOnly(dds->ad9912, &refNow);
        // From 1227133513 to 1193046471 ten times the difference is 340870420, below the new word,
        // so the loop follows. From 1193046471 to 671088640 it is about 5.2e9, far above it, so
        // the step is not continuous.
        if (largeStep(fb, fbNow)) {
            continuous = false;
            printd("TIVAR6010_DDS_configureSynthesizer(): large FB FTW step forbids phase continous switching\n");
        } else if (largeStep(ref, refNow)) {
            continuous = false;
            printd("TIVAR6010_DDS_configureSynthesizer(): large REF FTW step forbids phase continous switching\n");
        }
    }
    // 10
    kx_freq clock = vco;
    // The feedback DDS is clocked at a quarter of the VCO: 3.2 GHz gives 800 MHz.
    kxfreqShiftRight(&clock, 2);
    AD9910_presetFtwOnly(dds->ad9910, fb);
    AD9910_presetDDSIn(dds->ad9910, &clock);
    // The feedback word and input clock must be preset before this call, since the real output is
    // calculated from them and becomes the reference DDS's output frequency.
    AD9912_presetDDSOut(dds->ad9912, AD9910_calculateAndGetRealFout(dds->ad9910));
    printd("TIVAR6010_DDS: LUT version \"FTW\"\n");
    printd("    REF FTW %llu, FB FTW %llu\n", static_cast<unsigned long long>(ref),
           static_cast<unsigned long long>(fb));
    // 11
    const kx_freq inputDividerThreshold{dds->inputDividerThreshold, 0};
    // Strictly greater, so a clock equal to the threshold runs without the input divider.
    // getRfDdsConfiguration repeats this comparison and has to stay in step with it.
    const bool needsInputDivider = kxfreqCompare(&clock, &inputDividerThreshold) > 0;
    printd("fbDdsInputDivider %d, frequency.fint %lld\n", needsInputDivider ? 1 : 0,
           static_cast<long long>(frequency.integer));
    // 12
    if (continuous && (dds->inputDividerActive != 0) != needsInputDivider) {
        printd("TIVAR6010_DDS_configureSynthesizer(): DDS input divider setting change forbids phase continous switching\n");
        continuous = false;
    }
    // 13: both words to an eighth first, with the input divider on
    if (!continuous) {
        dds->inputDividerActive = 1;
        AD9910_presetInputDividerEnabled(dds->ad9910);
        AD9910_applyFtwOnly(dds->ad9910, fb >> INTERMEDIATE_SHIFT);
        AD9912_applyFtwOnly(dds->ad9912, ref >> INTERMEDIATE_SHIFT);
        Device_ioupdateTrigger(1);
    }
    // 14
    if (dds->tuneHighTest) {
        printd("TIVAR6010_DDS_configureSynthesizer(): tune high\n");
        // The request is good for one pass and is cleared before the long wait, which blocks the
        // caller for a second.
        dds->tuneHighTest = 0;
        TIVAR6010_DDS_tuneVcoHigh(dds);
        kxstuff_delay_us(TUNE_HIGH_WAIT_US);
        printd("TIVAR6010_DDS_configureSynthesizer(): tuned by PLL\n");
    }
    // 15: applied by the update of step 19, on 1D too
    SRI_applyPreset(dds->sri);
    // 16
    TIVAR6010_DDS_setLoopFilterValue(dds, loopFilter);
    // 17
    dds->inputDividerActive = needsInputDivider ? 1 : 0;
    if (needsInputDivider)
        AD9910_presetInputDividerEnabled(dds->ad9910);
    else
        AD9910_presetInputDividerDisabled(dds->ad9910);
    // 18
    AD9910_applyFtwOnly(dds->ad9910, fb);
    AD9912_applyFtwOnly(dds->ad9912, ref);
    // 19
    Device_ioupdateTrigger(continuous ? 1 : 0);
    // 20
    dds->configured = 1;
}

// Modulation is taken off around the change because its scale factors depend on the output and DDS
// frequencies. outputFrequency is stored first, as the enable calls read it. The result comes from
// the last modulation switched back on, or is 0 when none was on.
int TIVAR6010_DDS_setFrequency(TIVAR6010_DDS* dds, kx_freq frequency)
{
    dds->outputFrequency = frequency;
    // Both states are saved here because the disable calls clear the flags.
    const bool fm = dds->fmOn != 0;
    const bool pm = dds->pmOn != 0;
    if (fm)
        TIVAR6010_DDS_disableFm_update(dds);
    if (pm)
        TIVAR6010_DDS_disablePm(dds);
    TIVAR6010_DDS_configureSynthesizer(dds, frequency);
    int result = 0;
    if (fm)
        result = TIVAR6010_DDS_enableFm(dds);
    if (pm)
        result = TIVAR6010_DDS_enablePm(dds);
    return result;
}

// Works backwards from the tuning words: 900 MHz reference to reference-DDS output, from there to
// the feedback DDS's clock, times 4 for the VCO, then through the output divider. A divider still
// at zero counts as 1.
kx_freq* TIVAR6010_DDS_getFrequency(kx_freq* dst, TIVAR6010_DDS* dds)
{
    const kx_freq refClock{TIVAR6010_DDS_REFERENCE_CLOCK_HZ, 0};
    kx_freq reference;
    FTW_calcRealFout(&dds->ad9912->tuning, &refClock, &reference);
    kx_freq clock;
    FTW_calcRealFin(&dds->ad9910->tuning, &reference, &clock);
    kxfreqShiftLeft(&clock, 2);
    kxfreqDivideByInt32(dst, &clock, static_cast<int32_t>(dds->outputDivider ? dds->outputDivider : 1));
    return dst;
}

// Moves the DDS phase offset to the target in steps of at most 30 degrees, each with its own I/O
// update. Output phase is scaled by DDS frequency over output frequency, so with 333.3 MHz at the
// DDS and 100 MHz out, 90 degrees at the output are 300 at the DDS.
int TIVAR6010_DDS_setPhase(TIVAR6010_DDS* dds, const double* phase)
{
    const double target = kxmath_fitAngleInto2rad(*phase);
    const double ddsOut = kxfreq2double(AD9910_getDdsOut(dds->ad9910), nullptr);
    const double out = kxfreq2double(&dds->outputFrequency, nullptr);
    // Before the first setting there is no output frequency to scale by.
    const double ratio = out != 0.0 ? ddsOut / out : 1.0;
    const double p = dds->phase;
    double current = p * ratio;
    // Takes the shorter way round: from 350 to 10 degrees the output moves by +20, not -340.
    const double goal = (p + kxmath_fitAngleIntoPlusMinusPiRad(target - p)) * ratio;
    for (bool done = false; !done;) {
        if (current - goal > PHASE_STEP) {
            current -= PHASE_STEP;
        } else if (current - goal < -PHASE_STEP) {
            current += PHASE_STEP;
        } else {
            current = goal;
            done = true;
        }
        // 65536 is one turn. Negative angles wrap through the mask: -90 degrees is -16384, written
        // as 49152.
        const double word = std::trunc(current * 65536.0 / (2.0 * std::numbers::pi));
        AD9910_setPhaseOffsetU16(dds->ad9910, static_cast<uint16_t>(static_cast<int64_t>(word) & 0xFFFF));
        Device_ioupdate();
    }
    dds->phase = target;
    return 0;
}

// The pointer leads to the live field, which setPhase rewrites and each configureSynthesizer call
// resets to 0.
const double* TIVAR6010_DDS_getPhase(TIVAR6010_DDS* dds)
{
    return &dds->phase;
}

int TIVAR6010_DDS_testTuneHigh(TIVAR6010_DDS* dds)
{
    dds->tuneHighTest = 1;
    TIVAR6010_DDS_configureSynthesizer(dds, dds->synthesizerFrequency);
    dds->tuneHighTest = 0;
    return 0;
}

// Predicts the DDS clock and input divider for a frequency without changing the board or its
// state; the chirp timebase query relies on that.
void TIVAR6010_DDS_getRfDdsConfiguration(TIVAR6010_DDS* dds, uint32_t* inputDivider, const kx_freq* frequency,
                                         kx_freq* clock)
{
    const kx_freq f = floored(*frequency);
    *clock = vcoOf(&f, TIVAR6010_DDS_outputDivider(f.integer));
    kxfreqShiftRight(clock, 2);
    const kx_freq threshold{dds->inputDividerThreshold, 0};
    *inputDivider = kxfreqCompare(clock, &threshold) > 0 ? 1 : 0;
}

int TIVAR6010_DDS_ad9910div2allowed(TIVAR6010_DDS* dds)
{
    return !dds->fmOn && !dds->pmOn && !dds->chirpActive;
}

void TIVAR6010_DDS_ad9910div2update(TIVAR6010_DDS*)
{
    // Divider-ratio tables are never loaded, and only they use the mode.
}
