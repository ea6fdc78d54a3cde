// Synthesizer board: record, initialisation, reference and board functions.
#include "hw/tivar6010_dds.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "core/kxdebug.h"
#include "device/device.h"
#include "device/device_global.h"
#include "hw/tivar6010_dds_sr.h"

// A member with a non-trivial copy or destructor stops the build here. Passing the check does not
// make a record fit for copying: its chip pointers refer to its own embedded chips.
static_assert(std::is_trivially_copyable_v<TIVAR6010_DDS>, "the record is cleared with memset");

namespace {

kx_freq hz(int64_t value) { return kx_freq{value, 0}; }

// Low end: clock 750 MHz (VCO 3 GHz), output a sixth; high end: 1.625 GHz (VCO
// 6.5 GHz), a seventh; each output in whole Hz and at most 360 MHz.
constexpr int64_t TUNE_LOW_CLOCK_HZ = 750'000'000;
constexpr int64_t TUNE_LOW_DIVISOR = 6;
constexpr int64_t TUNE_HIGH_CLOCK_HZ = 1'625'000'000;
constexpr int64_t TUNE_HIGH_DIVISOR = 7;
constexpr int64_t TUNE_OUT_MAX_HZ = 360'000'000;

// Fills one preset: the 32-bit feedback word and the 48-bit reference word for the same output
// frequency, each relative to its own DDS clock. The reference clock is read back from the AD9912
// driver, so AD9912_setDDSIn must have run before.
void computeTunePreset(TIVAR6010_DDS* dds, FTW* fb, FTW* ref, int64_t clockHz, int64_t divisor)
{
    // Low preset: 750 MHz / 6 = 125 MHz. High preset: 1.625 GHz / 7 = 232142857 Hz, the fraction
    // lost in the integer division. Both lie below the limit, which matters only when the
    // constants change.
    int64_t out = clockHz / divisor;
    if (out > TUNE_OUT_MAX_HZ)
        out = TUNE_OUT_MAX_HZ;
    kx_freq refClock;
    AD9912_getDDSIn(dds->ad9912, &refClock);
    FTW_init(fb, 32);
    FTW_set(fb, hz(clockHz), hz(out));
    FTW_init(ref, 48);
    FTW_set(ref, refClock, hz(out));
}

// Loads both DDS chips first and then gives a single I/O update, so that the loop does not see one
// new word against one old one. The chip's divider is preset directly; inputDividerActive in the
// record keeps its value.
int tuneVco(TIVAR6010_DDS* dds, FTW* fb, FTW* ref)
{
    AD9910_presetInputDividerEnabled(dds->ad9910);
    AD9910_applyFtw(dds->ad9910, fb);
    AD9912_applyFtw(dds->ad9912, ref);
    Device_ioupdate();
    return 0;
}

}  // namespace

// The update is the same Device_ioupdate that applies DDS words, so it is left out on boards whose
// shift register does not need it.
void TIVAR6010_DDS_syncIoupdate(TIVAR6010_DDS* dds)
{
    if (!TIVAR6010_DDS_describe(dds->revision).shiftRegisterOnIoupdate)
        return;
    printd("TIVAR6010_DDS_syncIoupdate(): _1D\n");
    Device_ioupdate();
}

// Changes the record only and writes to no chip. Frequencies, reference tuning and the reference
// output flag are left as they are, so a reset keeps them.
void TIVAR6010_DDS_setDefaultValues(TIVAR6010_DDS* dds)
{
    dds->fmCoupling = TIVAR6010_DDS_COUPLING_AC;
    dds->fmSource = TIVAR6010_DDS_SOURCE_EXTERNAL;
    dds->fmShape = TIVAR6010_DDS_SHAPE_SINE;
    dds->fmSensitivity = 1000.0;
    dds->fmSensitivityRequested = 1000.0;
    dds->fmDeviation = 1000.0;
    dds->fmRate = 400.0;
    dds->pmSource = TIVAR6010_DDS_SOURCE_EXTERNAL;
    dds->pmShape = TIVAR6010_DDS_SHAPE_SINE;
    dds->pmSensitivity = 2.4048;
    dds->pmDeviation = 2.4048;
    dds->pmRate = 400.0;
    dds->referenceSource = TIVAR6010_DDS_REFERENCE_INTERNAL;
    dds->inputDividerThreshold = TIVAR6010_DDS_INPUT_DIVIDER_THRESHOLD_HZ;
    dds->bandThreshold = TIVAR6010_DDS_BAND_THRESHOLD_HZ;
    dds->configured = 0;
    dds->fmOn = 0;
    dds->pmOn = 0;
    dds->chirpActive = 0;
    dds->tuneHighTest = 0;
}

// Builds the record from nothing; whatever it held before is lost. The numbered steps depend on
// each other: the shift register must be set up before the reset pulse can be sent, the pulse
// comes before the DDS chips are initialised, and the presets need the reference clock given to
// the AD9912.
void TIVAR6010_DDS_init(TIVAR6010_DDS* dds, uint32_t board, uint32_t revision, kxspi_address base)
{
    // 1
    std::memset(static_cast<void*>(dds), 0, sizeof *dds);
    dds->referenceDivider = TIVAR6010_DDS_describe(revision).referenceDivider;
    dds->board = board;
    dds->revision = revision;
    // Every slave address below is counted from this base, so the second board differs only here.
    dds->base = board != 0 ? base + TIVAR6010_DDS_SECOND_BOARD_OFFSET : base;
    // These pointers lead into this same record. A record that is copied or moved would still work
    // on the chips of the old one.
    dds->sri = &dds->sriChip;
    dds->sro = &dds->sroChip;
    dds->ad9912 = &dds->ad9912Chip;
    dds->ad9910 = &dds->ad9910Chip;
    dds->ad5432 = &dds->ad5432Chip;
    dds->adf4153 = &dds->adf4153Chip;
    dds->ad5640 = &dds->ad5640Chip;
    dds->ad8402 = &dds->ad8402Chip;

    // 2
    TIVAR6010_DDS_setDefaultValues(dds);

    // 3: the DDS reset pulse
    const uint8_t zeros[TIVAR6010_DDS_SRI_BYTES] = {0, 0};
    // The register starts with all lines low; the two writes after it raise and drop the reset
    // line.
    SRI_init(dds->sri, dds->base + TIVAR6010_DDS_SLAVE_SRI, zeros, TIVAR6010_DDS_SRI_BYTES);
    tivar6010_dds_srWrite(dds, TIVAR6010_DDS_SR_DDS_RESET, true);
    tivar6010_dds_srWrite(dds, TIVAR6010_DDS_SR_DDS_RESET, false);

    // 4
    SRO_init(dds->sro, dds->base + TIVAR6010_DDS_SLAVE_SRO, board, TIVAR6010_DDS_SRO_BYTES);
    AD9912_init(dds->ad9912, dds->base + TIVAR6010_DDS_SLAVE_AD9912, board);
    const kx_freq referenceClock = hz(TIVAR6010_DDS_REFERENCE_CLOCK_HZ);
    // computeTunePreset and TIVAR6010_DDS_highresLut read this clock back, so it must be set
    // before either runs.
    AD9912_setDDSIn(dds->ad9912, &referenceClock);
    AD9910_init(dds->ad9910, dds->base + TIVAR6010_DDS_SLAVE_AD9910, board);
    AD5640_init(dds->ad5640, dds->base + TIVAR6010_DDS_SLAVE_AD5640, board);
    // Goes through the AD5640 driver and therefore has to follow its initialisation.
    TIVAR6010_DDS_setReferenceTuning(dds, TIVAR6010_DDS_TUNING_DEFAULT);
    AD5432_init(dds->ad5432, dds->base + TIVAR6010_DDS_SLAVE_AD5432, board);
    ADF4153_init(dds->adf4153, dds->base + TIVAR6010_DDS_SLAVE_ADF4153, board);
    AD8402_init(dds->ad8402, dds->base + TIVAR6010_DDS_SLAVE_AD8402, board, TIVAR6010_DDS_LOOP_FILTER_RAB);

    // 5
    computeTunePreset(dds, &dds->tuneLowFb, &dds->tuneLowRef, TUNE_LOW_CLOCK_HZ, TUNE_LOW_DIVISOR);
    computeTunePreset(dds, &dds->tuneHighFb, &dds->tuneHighRef, TUNE_HIGH_CLOCK_HZ, TUNE_HIGH_DIVISOR);

    // 6
    dds->fmCoupling = TIVAR6010_DDS_COUPLING_AC;
    tivar6010_dds_srWrite(dds, TIVAR6010_DDS_SR_FM_DC, false);
    // Selects the internal reference and powers down the ADF4153, which must be initialised by
    // now.
    TIVAR6010_DDS_disableExtRef(dds);
    dds->configured = 0;
}

// Lighter than TIVAR6010_DDS_init: defaults and a reset pulse, with the chip records, pointers and
// tuning presets kept. FM and PM are marked off by the defaults.
void TIVAR6010_DDS_reset(TIVAR6010_DDS* dds)
{
    TIVAR6010_DDS_setDefaultValues(dds);
    tivar6010_dds_srWrite(dds, TIVAR6010_DDS_SR_DDS_RESET, true);
    tivar6010_dds_srWrite(dds, TIVAR6010_DDS_SR_DDS_RESET, false);
    dds->configured = 0;
}

// Restores the state that TIVAR6010_DDS_powerDown left in the record: modulation, external
// reference and last frequency. The chips are powered up before the frequency is set. With
// external FM on, the returned code is the one from TIVAR6010_DDS_enableFmExt; otherwise it comes
// from TIVAR6010_DDS_setFrequency.
int TIVAR6010_DDS_powerUp(TIVAR6010_DDS* dds)
{
    dds->configured = 0;
    if (dds->fmOn)
        TIVAR6010_DDS_enableFm(dds);
    if (dds->referenceSource == TIVAR6010_DDS_REFERENCE_EXTERNAL)
        TIVAR6010_DDS_enableExtRef(dds);
    AD9912_powerUp(dds->ad9912);
    AD9910_powerUp(dds->ad9910);
    int result = TIVAR6010_DDS_setFrequency(dds, dds->synthesizerFrequency);
    if (dds->fmOn && dds->fmSource == TIVAR6010_DDS_SOURCE_EXTERNAL)
        result = TIVAR6010_DDS_enableFmExt(dds);
    // The next change must not count on the words now in the chips.
    dds->configured = 0;
    return result;
}

// Leaves fmOn, referenceSource and synthesizerFrequency untouched, since TIVAR6010_DDS_powerUp
// works from them. The closing I/O update comes after both power-down writes and serves them
// together.
int TIVAR6010_DDS_powerDown(TIVAR6010_DDS* dds)
{
    tivar6010_dds_srWrite(dds, TIVAR6010_DDS_SR_EXT_MOD_ON, false);
    AD9912_powerDown(dds->ad9912);
    AD9910_powerDown(dds->ad9910);
    Device_ioupdate();
    return 0;
}

// ---------------------------------------------------------------- reference

int TIVAR6010_DDS_enableExtRef(TIVAR6010_DDS* dds)
{
    // The record and the INT_REF line must change together, because the source queries read only
    // the record. The ADF4153 is powered only while the external reference is in use.
    dds->referenceSource = TIVAR6010_DDS_REFERENCE_EXTERNAL;
    tivar6010_dds_srWrite(dds, TIVAR6010_DDS_SR_INT_REF, false);
    ADF4153_powerUp(dds->adf4153);
    return 0;
}

int TIVAR6010_DDS_disableExtRef(TIVAR6010_DDS* dds)
{
    dds->referenceSource = TIVAR6010_DDS_REFERENCE_INTERNAL;
    tivar6010_dds_srWrite(dds, TIVAR6010_DDS_SR_INT_REF, true);
    ADF4153_powerDown(dds->adf4153);
    return 0;
}

int TIVAR6010_DDS_isReferenceSourceExternal(TIVAR6010_DDS* dds)
{
    return dds->referenceSource == TIVAR6010_DDS_REFERENCE_EXTERNAL;
}

int TIVAR6010_DDS_isReferenceSourceInternal(TIVAR6010_DDS* dds)
{
    return dds->referenceSource == TIVAR6010_DDS_REFERENCE_INTERNAL;
}

int TIVAR6010_DDS_enableReferenceOutput(TIVAR6010_DDS* dds)
{
    dds->referenceOutput = 1;
    tivar6010_dds_srWrite(dds, TIVAR6010_DDS_SR_REF_OUT, true);
    return 0;
}

int TIVAR6010_DDS_disableReferenceOutput(TIVAR6010_DDS* dds)
{
    dds->referenceOutput = 0;
    tivar6010_dds_srWrite(dds, TIVAR6010_DDS_SR_REF_OUT, false);
    return 0;
}

int TIVAR6010_DDS_isReferenceOutputEnabled(TIVAR6010_DDS* dds)
{
    return dds->referenceOutput;
}

// The limited code is what gets stored, so the getter can return less than was asked for: 0x5000
// is kept as 0x3FFF. The result is that of the DAC write.
int TIVAR6010_DDS_setReferenceTuning(TIVAR6010_DDS* dds, uint32_t code)
{
    if (code > TIVAR6010_DDS_TUNING_MAX)
        code = TIVAR6010_DDS_TUNING_MAX;
    dds->referenceTuning = code;
    return AD5640_setValue(dds->ad5640, code);
}

uint32_t TIVAR6010_DDS_getReferenceTuning(TIVAR6010_DDS* dds)
{
    return dds->referenceTuning;
}

// Leaves the divided frequency in pllReference: with a divider of 2, a 10 MHz reference is stored
// as 5 MHz. TIVAR6010_DDS_getReferenceFrequency overwrites the same field with the undivided
// value, so its meaning depends on which of the two ran last.
int TIVAR6010_DDS_setReferenceFrequency(TIVAR6010_DDS* dds, const kx_freq* frequency)
{
    kxfreqDivideByInt32(&dds->pllReference, frequency, static_cast<int32_t>(dds->referenceDivider));
    ADF4153_setPLLRef(dds->adf4153, dds->pllReference);
    return 0;
}

// Takes the frequency from the PLL driver and scales it back up by the board's divider. The
// returned pointer leads into the record and its value changes with the next set or get.
const kx_freq* TIVAR6010_DDS_getReferenceFrequency(TIVAR6010_DDS* dds)
{
    kx_freq actual;
    ADF4153_getActualFref(dds->adf4153, &actual);
    kxfreqMultiplyByInt32(&dds->pllReference, &actual, dds->referenceDivider);
    return &dds->pllReference;
}

// The result lives in globalKxFreq, which the lower neighbour uses too. Copy it before calling
// either function again.
const kx_freq* TIVAR6010_DDS_getReferenceFrequencyHigher(TIVAR6010_DDS* dds)
{
    kx_freq higher;
    ADF4153_getNextFref(dds->adf4153, nullptr, &higher);
    kxfreqMultiplyByInt32(&globalKxFreq, &higher, dds->referenceDivider);
    return &globalKxFreq;
}

const kx_freq* TIVAR6010_DDS_getReferenceFrequencyLower(TIVAR6010_DDS* dds)
{
    kx_freq lower;
    ADF4153_getNextFref(dds->adf4153, &lower, nullptr);
    kxfreqMultiplyByInt32(&globalKxFreq, &lower, dds->referenceDivider);
    return &globalKxFreq;
}

// Widens a request that falls short of the next achievable value. With 10 MHz set and 10.2 MHz
// next, 10.1 MHz becomes 10.2 MHz, while 10.5 MHz is passed on unchanged. A request equal to the
// current value is simply set again.
int TIVAR6010_DDS_setReferenceFrequencyJump(TIVAR6010_DDS* dds, const kx_freq* frequency)
{
    // Copied first, because the caller's pointer may be one returned by the getters, whose storage
    // is overwritten below.
    kx_freq request = *frequency;
    const kx_freq current = *TIVAR6010_DDS_getReferenceFrequency(dds);
    int direction = kxfreqCompare(&request, &current);
    if (direction > 0) {
        const kx_freq higher = *TIVAR6010_DDS_getReferenceFrequencyHigher(dds);
        if (kxfreqCompare(&request, &higher) < 0)
            request = higher;
    } else if (direction < 0) {
        const kx_freq lower = *TIVAR6010_DDS_getReferenceFrequencyLower(dds);
        if (kxfreqCompare(&request, &lower) > 0)
            request = lower;
    }
    return TIVAR6010_DDS_setReferenceFrequency(dds, &request);
}

int TIVAR6010_DDS_setMuxout(TIVAR6010_DDS* dds, uint32_t mux)
{
    ADF4153_setMux(dds->adf4153, mux);
    return 0;
}

// Both AD8402 channels get the same code, which keeps the two resistances in step.
int TIVAR6010_DDS_setLoopFilterValue(TIVAR6010_DDS* dds, uint32_t code)
{
    printd("TIVAR6010_DDS_setLoopFilterValue(): %d\n", static_cast<int>(code));
    AD8402_setValueWB1(dds->ad8402, code);
    AD8402_setValueWB2(dds->ad8402, code);
    return 0;
}

// Bypasses the frequency set-up: synthesizerFrequency and the feedback DDS do not follow the word.
int TIVAR6010_DDS_setFtw(TIVAR6010_DDS* dds, uint64_t word)
{
    AD9912_setFtw(dds->ad9912, word);
    Device_ioupdate();
    return 0;
}

// Both DDS chips get the same output frequency, as the loop compares one with the other. No I/O
// update is given here.
int TIVAR6010_DDS_setDDSOut(TIVAR6010_DDS* dds, kx_freq frequency)
{
    AD9910_setDDSOut(dds->ad9910, &frequency);
    AD9912_setDDSOut(dds->ad9912, &frequency);
    return 0;
}

int TIVAR6010_DDS_enableInputDivider(TIVAR6010_DDS* dds)
{
    dds->inputDividerActive = 1;
    AD9910_presetInputDividerEnabled(dds->ad9910);
    return 0;
}

int TIVAR6010_DDS_disableInputDivider(TIVAR6010_DDS* dds)
{
    dds->inputDividerActive = 0;
    AD9910_presetInputDividerDisabled(dds->ad9910);
    return 0;
}

int TIVAR6010_DDS_setFMGain(TIVAR6010_DDS* dds, uint32_t gain)
{
    // Gains are 0 to 15; the cast keeps just the low eight bits.
    return AD9910_setFMGain(dds->ad9910, static_cast<uint8_t>(gain));
}

int TIVAR6010_DDS_getFrequencyBands(TIVAR6010_DDS*, kx_freq* edges, uint32_t capacity, uint32_t* count)
{
    constexpr auto BANDS = TIVAR6010_DDS_bandEdges();
    for (uint32_t k = 0; k < BANDS.size(); ++k) {
        // Checked edge by edge, so on failure some edges are already written. With capacity 10 and
        // a count of 4, entries 4 to 9 are filled before the error, and the count stays 4. Callers
        // must go by the count alone.
        if (*count + k >= capacity)
            return -321;
        edges[*count + k] = hz(BANDS[k]);
    }
    *count += static_cast<uint32_t>(BANDS.size());
    return 0;
}

int TIVAR6010_DDS_printInfo(TIVAR6010_DDS* dds)
{
    std::printf("TIVAR6010_DDS_%s: %p\n", TIVAR6010_DDS_describe(dds->revision).name, static_cast<void*>(dds));
    std::printf("\tcontains: \n");
    std::printf("\t\tshift register: %p\n", static_cast<void*>(dds->sri));
    std::printf("\t\tshift register: %p\n", static_cast<void*>(dds->sro));
    std::printf("\t\tAD9910: %p\n", static_cast<void*>(dds->ad9910));
    std::printf("\t\tAD9912: %p\n", static_cast<void*>(dds->ad9912));
    std::printf("\t\tAD5432: %p\n", static_cast<void*>(dds->ad5432));
    std::printf("\t\tADF4153: %p\n", static_cast<void*>(dds->adf4153));
    std::printf("\t\tAD5640: %p\n", static_cast<void*>(dds->ad5640));
    std::printf("\n");
    SRI_printInfo(dds->sri);
    SRO_printInfo(dds->sro);
    AD9910_printInfo(dds->ad9910);
    AD9912_printInfo(dds->ad9912);
    AD5432_printInfo(dds->ad5432);
    ADF4153_printInfo(dds->adf4153);
    AD5640_printInfo(dds->ad5640);
    std::fflush(stdout);
    return 0;
}

// Uses words computed once in TIVAR6010_DDS_init; they do not follow a later change of the AD9912
// clock.
int TIVAR6010_DDS_tuneVcoHigh(TIVAR6010_DDS* dds)
{
    return tuneVco(dds, &dds->tuneHighFb, &dds->tuneHighRef);
}

int TIVAR6010_DDS_tuneVcoLow(TIVAR6010_DDS* dds)
{
    return tuneVco(dds, &dds->tuneLowFb, &dds->tuneLowRef);
}

// ---------------------------------------------------------------- look-up table

int TIVAR6010_DDS_loadSynthesizerLut(TIVAR6010_DDS* dds, const char*, int32_t)
{
    // The instrument always runs the built-in table; an uploaded file is only kept.
    int result = TIVAR6010_DDS_LUT_loadBuiltin(&dds->lut);
    // Must follow the load, which fills the entries this call refines. The returned result is that
    // of the load alone.
    TIVAR6010_DDS_highresLut(dds);
    return result;
}

int TIVAR6010_DDS_highresLut(TIVAR6010_DDS* dds)
{
    if (dds->lut.version != TIVAR6010_DDS_LUT_VERSION_FTW)
        return -241;
    kx_freq clock;
    AD9912_getDDSIn(dds->ad9912, &clock);
    // Only the whole-Hz part of the clock enters the factors.
    uint64_t k = static_cast<uint64_t>(clock.integer);
    // The second bound keeps the loop inside the array even if the count is larger.
    for (uint32_t i = 0; i < dds->lut.count && i < TIVAR6010_DDS_LUT_MAX; ++i) {
        TIVAR6010_DDS_LUT_ENTRY& e = dds->lut.entries[i];
        // Derived from fbWord, which stays unchanged, and not from the old factor, so a repeated
        // run with the same clock gives the same table.
        uint64_t factor = TIVAR6010_DDS_LUT_highresFactor(e.fbWord, k);
        printd("TIVAR6010_DDS_highresLut(): FTW: lut %llu, highres %llu\n",
               static_cast<unsigned long long>(e.factor), static_cast<unsigned long long>(factor));
        e.factor = factor;
    }
    return 0;
}

// ---------------------------------------------------------------- bench menu

namespace {

// The AD9912 word has 48 bits; higher bits of the typed number are dropped, so 2^48 + 5 is taken
// as 5.
constexpr uint64_t FTW48_MASK = (uint64_t{1} << 48) - 1;
constexpr unsigned FSC_LIMIT = 1024;

// False at end of input and also for text that is not a number. Such text stays unread, so the
// callers leave the menu instead of asking again, which would loop on it forever.
bool readNumber(const char* prompt, unsigned long long* value)
{
    std::printf("%s", prompt);
    // Prompts end without a newline and could otherwise stay in the buffer while scanf waits. This
    // also brings out the menu text printed before an empty prompt.
    std::fflush(stdout);
    return std::scanf("%llu", value) == 1;
}

}  // namespace

void tivar6010_dds_test(TIVAR6010_DDS* dds)
{
    TIVAR6010_DDS_powerUp(dds);
    for (;;) {
        std::printf("\n\nTIVAR6010_dds_Menu\n");
        std::printf("1 Set FTW\n");
        std::printf("2 Set FSC\n");
        std::printf("3 Spurkiller\n");
        unsigned long long choice = 0;
        if (!readNumber("", &choice))
            return;
        unsigned long long value = 0;
        switch (choice) {
        case 1:
            if (!readNumber("Enter FTW:", &value))
                return;
            // Zero is not written and leaves the present word in place.
            if (value != 0)
                AD9912_setFtw(dds->ad9912, value & FTW48_MASK);
            break;
        case 2:
            if (!readNumber("Enter FSC:", &value))
                return;
            // Accepts 0 to 1023; larger numbers are ignored without a message.
            if (value < FSC_LIMIT)
                AD9912_setFsc(dds->ad9912, static_cast<uint16_t>(value));
            break;
        case 3:
            // The spur-reduction registers lie beyond the driver's byte write, so
            // this pass only asks its values; each pass still ends with the update.
            do {
                if (!readNumber("Enter Magnitude:", &value))
                    return;
            } while (value != 1);
            // Repeats until Phase1 is 2. Phase2 is read but has no part in the condition.
            do {
                unsigned long long phase2 = 0;
                if (!readNumber("Enter Phase1:", &value) || !readNumber("Enter Phase2:", &phase2))
                    return;
            } while (value != 2);
            break;
        default:
            break;
        }
        // Reached after every choice, even an unknown one; words written in the cases above take
        // effect here.
        Device_ioupdate();
    }
}
