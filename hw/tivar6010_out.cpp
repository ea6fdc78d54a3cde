// Output board: record, initialisation, filter paths, IF configuration, step
// attenuators, power, settling deadlines and band edges.
#include "hw/tivar6010_out.h"

#include <algorithm>
#include <cstdio>

#include "core/kxdebug.h"
#include "core/kxmath.h"
#include "core/kxstuff_time.h"
#include "device/device.h"

// Drives the output board through one shift register, which carries path, power and flag bits, and
// through separate attenuator, divider, DAC and detector chips. Init must run first, because it
// fills the record with the chip pointers and the revision entry that later calls branch on.
// Preset calls only stage register bits; applying the preset sends them, moves the ALC deadline
// and, on revisions that need it, ends in an I/O update. Setting a frequency picks the IF or an RF
// path and records it in currentPath, which then decides which attenuators a total attenuation
// goes to. Path changes and power-up push out deadlines that waitSettlingTime later sits through.
TIVAR6010_OUT tivar6010_out_instance;

namespace {

// The board's chips; the record points to them.
SRI shiftRegisterIn;
HMC624 hmc624_in;
HMC624 hmc624_out;
AD5932 ad5932;
AD5640 ad5640;
AD7940 ad7940;
AD5432 ad5432_amPrewarp;
AD5432 ad5432_amDeptSens;
DAT31 dat31;

constexpr uint32_t PATH_SETTLING_US = 100'000;
// These two waits, in microseconds, serve only the boards that pulse bit 6 after programming the
// divider.
constexpr uint32_t IF_SETTLING_FROM_RF_US = 300;
constexpr uint32_t IF_SETTLING_FROM_IF_US = 50;
constexpr uint32_t SETTLING_GUARD_US = 1000;
constexpr int64_t AD5932_CLOCK_HZ = 45'000'000;
constexpr uint32_t ALC_DAC_FULL_SCALE = 0x4000;
// Highest code of the 0x4000-step ALC range, 16384 - 1.
constexpr int32_t ALC_OFF_DAC_VALUE = 16383;
constexpr float AM_SENSITIVITY_DEFAULT = 0.8f;
constexpr uint32_t AM_DAC_FULL_SCALE = 1024;
constexpr double DEPTH_PATH_CONSTANT = 3.1818;
constexpr double PREWARP_PATH_CONSTANT = 8.14;
constexpr double ALC_HOLD_DELAY_S = 0.25;
constexpr float HOLD_PREWARP_SLOPE = 10.0f;

uint32_t slave(const TIVAR6010_OUT* board, uint32_t offset)
{
    return board->spiBase + offset;
}

// Tells whether the loop is regulating at this moment: hold counts as open even while the loop
// stays enabled.
bool loopClosed(const TIVAR6010_OUT* board)
{
    return board->alc.loopEnabled && !board->alc.hold;
}

}  // namespace

// Rebuilds the record from nothing and brings the chips up in a fixed order. The low 16 bits of
// revisionWord select the revision and the high 16 bits are option flags: 0x00010003 gives
// revision code 3 and flags 0x00010000. The chip objects have file scope, so a second record
// initialised here would share them with the first.
int TIVAR6010_OUT_init(TIVAR6010_OUT* board, uint32_t revisionWord, uint32_t spiBase)
{
    // 1; the DAC pair's listener may sit in the bus's chain (a second init), so it
    // survives the clear.
    const kxspi_listener listener = board->dacPair.listener;
    *board = TIVAR6010_OUT{};
    board->dacPair.listener = listener;
    board->revisionCode = revisionWord & 0xFFFFu;
    board->optionFlags = revisionWord & ~0xFFFFu;
    // The record keeps a pointer to the revision entry and does not copy it. It must be set before
    // the first syncIoupdate, which reads it.
    board->rev = &TIVAR6010_OUT_revision(board->revisionCode);
    board->spiBase = spiBase;
    board->shiftRegister = &shiftRegisterIn;
    board->hmc624In = &hmc624_in;
    board->hmc624Out = &hmc624_out;
    board->divider = &ad5932;
    board->alcDac = &ad5640;
    board->detector = &ad7940;
    board->prewarpDac = &ad5432_amPrewarp;
    board->depthDac = &ad5432_amDeptSens;
    board->ifAttenuator = &dat31;
    const TIVAR6010_OUT_Revision& rev = *board->rev;
    printd("TIVAR6010_OUT_init(): board %s%s\n", rev.name,
           (board->optionFlags & TIVAR6010_OUT_OPTION_16BIT_ALC_DAC) ? ", 16-bit ALC DAC" : "");

    // 2
    const RTIME now = kx_abstime();
    // Set to the present, the deadlines have already expired, so a wait costs nothing for them
    // until a later step moves them.
    board->alcSettledDeadline = now;
    board->holdReleaseDeadline = now;
    board->pathSettlingDeadline = now;

    // 3
    const uint8_t zeros[TIVAR6010_OUT_SR_BYTES] = {};
    SRI_init(board->shiftRegister, slave(board, TIVAR6010_OUT_SLAVE_SHIFT_REGISTER), zeros,
             TIVAR6010_OUT_SR_BYTES);
    TIVAR6010_OUT_syncIoupdate(board);

    // 4
    if (rev.hmc624LatchEnable) {
        HMC624_initInvertedLE(board->hmc624In, slave(board, TIVAR6010_OUT_SLAVE_HMC624_IN));
        HMC624_initInvertedLE(board->hmc624Out, slave(board, TIVAR6010_OUT_SLAVE_HMC624_OUT));
    } else {
        HMC624_init(board->hmc624In, slave(board, TIVAR6010_OUT_SLAVE_HMC624_IN));
        HMC624_init(board->hmc624Out, slave(board, TIVAR6010_OUT_SLAVE_HMC624_OUT));
    }
    if (rev.ad5932InvertedClock)
        AD5932_init_cpolinv(board->divider, slave(board, TIVAR6010_OUT_SLAVE_AD5932), 0);
    else
        AD5932_init_cpolnorm(board->divider, slave(board, TIVAR6010_OUT_SLAVE_AD5932), 0);
    // One slave address serves three possible ALC DACs. The revision is tested first, so the
    // 16-bit option does not affect which driver is initialised on an AD5643 board. Otherwise the
    // same alcDac object is set up as either an AD5660 or an AD5640.
    if (rev.alcDac == TIVAR6010_OUT_AlcDac::Ad5643)
        AD5643_init(&board->dacPair, slave(board, TIVAR6010_OUT_SLAVE_ALC_DAC));
    else if (board->optionFlags & TIVAR6010_OUT_OPTION_16BIT_ALC_DAC)
        AD5660_init(board->alcDac, slave(board, TIVAR6010_OUT_SLAVE_ALC_DAC), 0);
    else
        AD5640_init(board->alcDac, slave(board, TIVAR6010_OUT_SLAVE_ALC_DAC), 0);
    AD7940_init(board->detector, slave(board, TIVAR6010_OUT_SLAVE_AD7940), 0);
    AD5432_init(board->depthDac, slave(board, TIVAR6010_OUT_SLAVE_DEPTH_DAC), 0);
    AD5432_init(board->prewarpDac, slave(board, TIVAR6010_OUT_SLAVE_PREWARP_DAC), 0);
    if (rev.dat31LatchEnable)
        DAT31_init(board->ifAttenuator, slave(board, TIVAR6010_OUT_SLAVE_DAT31), 0);
    else
        DAT31_initChipSelect(board->ifAttenuator, slave(board, TIVAR6010_OUT_SLAVE_DAT31));

    // 5
    SRI_setSpiClock(board->shiftRegister, TIVAR6010_OUT_CLOCK_SHIFT_REGISTER);
    // The pair is initialised only on these boards, so its clock is set only there too.
    if (rev.alcDac == TIVAR6010_OUT_AlcDac::Ad5643)
        AD5643_setSpiClock(&board->dacPair, TIVAR6010_OUT_CLOCK_AD5643);
    DAT31_setSpiClock(board->ifAttenuator, TIVAR6010_OUT_CLOCK_DAT31);
    HMC624_setSpiClock(board->hmc624In, TIVAR6010_OUT_CLOCK_HMC624);
    HMC624_setSpiClock(board->hmc624Out, TIVAR6010_OUT_CLOCK_HMC624);

    // 6
    board->preferredBandwidth = ALC_BANDWIDTH_LOW;
    // Has to precede step 8, which stores alcOffDacValue and olMuteCode in this same structure.
    Alc_init(&board->alc, ALC_DAC_FULL_SCALE);
    Alc_setClDacPolarity(&board->alc, 0);
    Alc_setOlDacPolarity(&board->alc, 1);
    Alc_setClAdcPolarity(&board->alc, 0);
    Alc_setOlAdcPolarity(&board->alc, 1);

    // 7
    TIVAR6010_OUT_presetDisablePdAttenuator(board);

    // 8 clears the whole register; the detector attenuator stays off, as after init.
    TIVAR6010_OUT_setDefaultValues(board);
    TIVAR6010_OUT_presetDisablePdAttenuator(board);

    // 9
    const kx_freq clock{AD5932_CLOCK_HZ, 0};
    AD5932_setRefFreq(board->divider, clock);

    // 10
    TIVAR6010_OUT_applyPreset(board);

    // 11
    board->alc.holdSlope = HOLD_PREWARP_SLOPE;
    // No real path equals this value, so the first frequency set counts as a path change and gets
    // the full settling time.
    board->previousPath = TIVAR6010_OUT_PATH_UNSET;

    // 12
    TIVAR6010_OUT_setAlcControllerInternal(board);
    return 0;
}

// Returns the register and the ALC and AM constants to their starting values and leaves the board
// powered. The register writes go out at once, and anything staged earlier is lost. The path byte
// is cleared as well while currentPath stays as it was, so a path must be staged again afterwards.
int TIVAR6010_OUT_setDefaultValues(TIVAR6010_OUT* board)
{
    SRI_presetAll(board->shiftRegister, nullptr, 0);
    SRI_applyPreset(board->shiftRegister);
    if (board->rev->blanking)  // bit 22 belongs to the blanking generation of boards
        SRI_setBit(board->shiftRegister, TIVAR6010_OUT_BIT_FIXED_22);
    board->alc.alcOffDacValue = ALC_OFF_DAC_VALUE;
    board->depthPathConstant = DEPTH_PATH_CONSTANT;
    board->depthFullScale = AM_DAC_FULL_SCALE;
    board->prewarpFullScale = AM_DAC_FULL_SCALE;
    board->prewarpPathConstant = PREWARP_PATH_CONSTANT;
    board->alc.olMuteCode = 0;
    // Called after the depth and prewarp constants are stored, so that it works with the new
    // values and not with those from before.
    TIVAR6010_OUT_setAmSensitivity(board, AM_SENSITIVITY_DEFAULT);
    SRI_setBit(board->shiftRegister, TIVAR6010_OUT_BIT_POWER_AUX);
    SRI_setBit(board->shiftRegister, TIVAR6010_OUT_BIT_POWERED);
    TIVAR6010_OUT_syncIoupdate(board);
    board->alcHoldDelay = ALC_HOLD_DELAY_S;
    return 0;
}

// Compares whole hertz only and ignores the fraction. The limit itself belongs to the RF side: one
// hertz below it is IF, exactly on it is RF.
bool TIVAR6010_OUT_freqInIfPath(TIVAR6010_OUT*, const kx_freq* f)
{
    return f->integer < TIVAR6010_OUT_IF_LIMIT_HZ;
}

// True for IF frequencies, because presetOrSetOutFreq then writes the attenuators and the divider
// immediately instead of leaving everything to applyPreset.
bool TIVAR6010_OUT_presetOrSetOutFreq_willSetAsync(TIVAR6010_OUT* board, const kx_freq* f)
{
    return TIVAR6010_OUT_freqInIfPath(board, f);
}

// Changes only the record, not the hardware, so that attenuation calls made before the frequency
// is set already go to the IF attenuator.
int TIVAR6010_OUT_markFuturePathIf(TIVAR6010_OUT* board)
{
    board->currentPath = TIVAR6010_OUT_PATH_IF;
    return 0;
}

// The exact RF path depends on the frequency and is not known yet. The unset value is enough,
// since attenuation calls only ask whether the path is IF.
int TIVAR6010_OUT_markFuturePathRf(TIVAR6010_OUT* board)
{
    board->currentPath = TIVAR6010_OUT_PATH_UNSET;
    return 0;
}

// The RF attenuation split reads this frequency, so store it before setting an attenuation meant
// for a frequency that is not programmed yet.
int TIVAR6010_OUT_presetFutureFrequency(TIVAR6010_OUT* board, const kx_freq* f)
{
    board->futureFrequency = *f;
    return 0;
}

// Finds the synthesizer frequency from which the IF divider makes f. With a shift of 3, an output
// of 10 MHz needs 80 MHz from the synthesizer and the multiplier is 8; with a shift of 0 the
// frequency passes unchanged and the multiplier is 1.
int TIVAR6010_OUT_getIfConfiguration(TIVAR6010_OUT* board, const kx_freq* f, kx_freq* synthesizer,
                                     uint32_t* multiplier)
{
    const unsigned shift = TIVAR6010_OUT_ifShift(*f);
    *synthesizer = *f;
    if (shift > 0)
        kxfreqShiftLeft(synthesizer, shift);
    *multiplier = 1u << shift;
    // Kept for getDividerMultiplier, which reports it as the divider.
    board->ifMultiplier = *multiplier;
    return 0;
}

// The IF path divides the synthesizer by 2^i: that is the divider, the multiplier is 1.
int TIVAR6010_OUT_getDividerMultiplier(TIVAR6010_OUT* board, uint32_t* divider, uint32_t* multiplier)
{
    *divider = board->ifMultiplier;
    *multiplier = 1;
    return 0;
}

// Selects the path for f and programs the IF divider when one is needed. An RF frequency only
// stages bits, so the caller must apply the preset; an IF frequency also writes chips on the spot.
// The multiplier is ignored for RF and must be a power of two for IF, as getIfConfiguration
// delivers it.
kx_freq* TIVAR6010_OUT_presetOrSetOutFreq(TIVAR6010_OUT* board, kx_freq* result, const kx_freq* f,
                                          uint32_t multiplier)
{
    // RF paths do not divide, so this stays 1 unless the IF branch replaces it.
    board->ifMultiplier = 1;
    if (TIVAR6010_OUT_freqInIfPath(board, f)) {
        board->ifMultiplier = multiplier;
        TIVAR6010_OUT_presetPath(board, TIVAR6010_OUT_PATH_IF);
        // Opens the RF stages fully while the IF path is in use. This goes around
        // totalStepAttenuation, so the requested total remains on record.
        TIVAR6010_OUT_setTotalRfStepAttenuation(board, 0);
        if (board->rev->bit6 != TIVAR6010_OUT_Bit6::PulsedAfterIfDivider) {
            // Here the divider is written now, while the staged path bits wait for the caller's
            // applyPreset.
            AD5932_setPow2Divider(board->divider, multiplier);
        } else {
            // Without an I/O-update line the path switches first; the ALC DAC is
            // pulled to 0 while the divider restarts so the loop does not overshoot.
            TIVAR6010_OUT_applyPreset(board);
            // previousPath still holds the path before this call. Coming from RF, or from the
            // unset value after init or standby, takes 300 us; a step within IF takes 50 us.
            kxstuff_delay_us_spi(board->previousPath != TIVAR6010_OUT_PATH_IF ? IF_SETTLING_FROM_RF_US
                                                                              : IF_SETTLING_FROM_IF_US);
            const bool closed = loopClosed(board);
            uint32_t saved = 0;
            if (closed) {
                // The present code must be read before the zero is written, or there would be
                // nothing to restore after the divider restart.
                saved = AD5640_getValue(board->alcDac);
                AD5640_setValue(board->alcDac, 0);
            }
            AD5932_setPow2Divider(board->divider, multiplier);
            // Makes one pulse after the divider has its new setting. Both edges need immediate
            // writes: staged, the clear would simply cancel the set.
            SRI_setBit(board->shiftRegister, TIVAR6010_OUT_BIT_6);
            SRI_clearBit(board->shiftRegister, TIVAR6010_OUT_BIT_6);
            if (closed)
                AD5640_setValue(board->alcDac, saved);
        }
    } else {
        const TIVAR6010_OUT_Revision& rev = *board->rev;
        // The last two band edges differ between revisions, so they come from the revision entry.
        TIVAR6010_OUT_presetPath(board, TIVAR6010_OUT_pathForHz(f->integer, rev.e1Hz, rev.e2Hz));
    }
    // Stored for both branches, so that a later attenuation call splits its total for this
    // frequency.
    board->futureFrequency = *f;
    // Only a change of path starts the 100 ms settling time. A step within the same path leaves
    // the deadline alone.
    if (board->currentPath != board->previousPath)
        kx_abstime_setmin(&board->pathSettlingDeadline, PATH_SETTLING_US);
    board->previousPath = board->currentPath;
    *result = *f;
    return result;
}

// Does the preset and sends it in one call. On boards that pulse bit 6, an IF frequency has
// already been applied inside the first call, and the second apply follows it.
kx_freq* TIVAR6010_OUT_setOutFreq(TIVAR6010_OUT* board, kx_freq* result, const kx_freq* f,
                                  uint32_t multiplier)
{
    TIVAR6010_OUT_presetOrSetOutFreq(board, result, f, multiplier);
    TIVAR6010_OUT_applyPreset(board);
    return result;
}

int TIVAR6010_OUT_presetPath(TIVAR6010_OUT* board, int32_t path)
{
    if (path < 0 || path > TIVAR6010_OUT_PATH_MAX) {
        std::fprintf(stderr, "path number exceeds maximum..\n");
    } else {
        // The mask 0xFF replaces the whole byte, so no switch bit of the former path survives next
        // to the new ones.
        SRI_presetChangeByte(board->shiftRegister, TIVAR6010_OUT_PATH_BYTE, 0xFF,
                             TIVAR6010_OUT_PATH_CODES[static_cast<size_t>(path)]);
        // On these revisions bit 6 is a level, 1 for RF paths and 0 for IF. Boards that pulse it
        // get it from presetOrSetOutFreq instead.
        if (board->rev->bit6 == TIVAR6010_OUT_Bit6::RfPathFlag)
            SRI_presetBitValue(board->shiftRegister, TIVAR6010_OUT_BIT_6, path != TIVAR6010_OUT_PATH_IF);
    }
    board->currentPath = path;
    return 0;
}

// Sends the total to the attenuators of currentPath, so the path has to be staged or marked first.
// The Csync forms write the chips without an I/O update, which lets a caller gather several writes
// under a single one.
int TIVAR6010_OUT_setCsyncTotalStepAttenuation(TIVAR6010_OUT* board, uint32_t total)
{
    board->totalStepAttenuation = total;
    if (board->currentPath == TIVAR6010_OUT_PATH_IF)
        return TIVAR6010_OUT_setCsyncTotalIfStepAttenuation(board, total);
    return TIVAR6010_OUT_setCsyncTotalRfStepAttenuation(board, total);
}

int TIVAR6010_OUT_setTotalStepAttenuation(TIVAR6010_OUT* board, uint32_t total)
{
    TIVAR6010_OUT_setCsyncTotalStepAttenuation(board, total);
    return TIVAR6010_OUT_syncIoupdate(board);
}

// Divides the total between the input and output stages. The threshold comes from the revision and
// futureFrequency, so the same total can be split differently after a frequency change.
int TIVAR6010_OUT_setCsyncTotalRfStepAttenuation(TIVAR6010_OUT* board, uint32_t total)
{
    const uint32_t threshold =
        TIVAR6010_OUT_splitThreshold(board->rev->splitFromFrequency, board->futureFrequency.integer);
    uint32_t in = 0;
    uint32_t out = 0;
    kxmath_distributeValue2(total, threshold, TIVAR6010_OUT_STAGE_MAX, &in, &out);
    // Each stage is capped separately, so a total above twice STAGE_MAX cannot push either one out
    // of range.
    HMC624_setAttenuation(board->hmc624In, std::min(in, TIVAR6010_OUT_STAGE_MAX));
    HMC624_setAttenuation(board->hmc624Out, std::min(out, TIVAR6010_OUT_STAGE_MAX));
    return 0;
}

int TIVAR6010_OUT_setTotalRfStepAttenuation(TIVAR6010_OUT* board, uint32_t total)
{
    TIVAR6010_OUT_setCsyncTotalRfStepAttenuation(board, total);
    return TIVAR6010_OUT_syncIoupdate(board);
}

// A code above STAGE_MAX is capped here, without any error being returned.
int TIVAR6010_OUT_setCsyncTotalIfStepAttenuation(TIVAR6010_OUT* board, uint32_t code)
{
    DAT31_setAttenuation(board->ifAttenuator, std::min(code, TIVAR6010_OUT_STAGE_MAX));
    return 0;
}

int TIVAR6010_OUT_setTotalIfStepAttenuation(TIVAR6010_OUT* board, uint32_t code)
{
    TIVAR6010_OUT_setCsyncTotalIfStepAttenuation(board, code);
    return TIVAR6010_OUT_syncIoupdate(board);
}

// Returns the total as last requested through the common setters, before capping. Calls made
// directly to the RF or IF setters do not show up in it.
uint32_t TIVAR6010_OUT_getTotalStepAttenuation(TIVAR6010_OUT* board)
{
    return board->totalStepAttenuation;
}

// IF has one attenuator and RF has two in series, hence the doubled limit. The answer follows
// currentPath and changes with it.
uint32_t TIVAR6010_OUT_getTotalStepAttenuationMax(TIVAR6010_OUT* board)
{
    return board->currentPath == TIVAR6010_OUT_PATH_IF ? TIVAR6010_OUT_STAGE_MAX : 2 * TIVAR6010_OUT_STAGE_MAX;
}

// The ALC deadline is renewed with each apply, because the bits just sent can disturb the loop. No
// I/O update is issued; applyPreset adds it.
int TIVAR6010_OUT_applyCsyncPreset(TIVAR6010_OUT* board)
{
    SRI_applyPreset(board->shiftRegister);
    TIVAR6010_OUT_updateAlcSettledTime(board);
    return 0;
}

int TIVAR6010_OUT_applyPreset(TIVAR6010_OUT* board)
{
    TIVAR6010_OUT_applyCsyncPreset(board);
    return TIVAR6010_OUT_syncIoupdate(board);
}

// Does nothing on revisions that do not need the update, so callers can end any group of writes
// with it.
int TIVAR6010_OUT_syncIoupdate(TIVAR6010_OUT* board)
{
    if (board->rev->ioupdateAfterWrites)
        Device_ioupdate();
    return 0;
}

int TIVAR6010_OUT_powerUp(TIVAR6010_OUT* board)
{
    AD5932_powerUp(board->divider);
    // Powering up needs the same 100 ms as a path change, even though the path stays the same.
    kx_abstime_setmin(&board->pathSettlingDeadline, PATH_SETTLING_US);
    SRI_setBit(board->shiftRegister, TIVAR6010_OUT_BIT_POWER_AUX);
    SRI_setBit(board->shiftRegister, TIVAR6010_OUT_BIT_POWERED);
    return TIVAR6010_OUT_syncIoupdate(board);
}

int TIVAR6010_OUT_powerDown(TIVAR6010_OUT* board)
{
    AD5932_powerDown(board->divider);
    // The auxiliary power bit stays set; only the main one is dropped.
    SRI_clearBit(board->shiftRegister, TIVAR6010_OUT_BIT_POWERED);
    return TIVAR6010_OUT_syncIoupdate(board);
}

int TIVAR6010_OUT_presetEnableStandby(TIVAR6010_OUT* board)
{
    SRI_presetClearBit(board->shiftRegister, TIVAR6010_OUT_BIT_POWERED);
    // Forgetting the path makes the next frequency set count as a change, so the board gets its
    // full settling time after standby even on the same path.
    board->previousPath = TIVAR6010_OUT_PATH_UNSET;
    return 0;
}

// Only stages the two power bits and moves no deadline itself; the settling time comes from the
// next frequency set, through the path forgotten on entering standby.
int TIVAR6010_OUT_presetDisableStandby(TIVAR6010_OUT* board)
{
    SRI_presetSetBit(board->shiftRegister, TIVAR6010_OUT_BIT_POWER_AUX);
    SRI_presetSetBit(board->shiftRegister, TIVAR6010_OUT_BIT_POWERED);
    return 0;
}

// Waits at least 1 ms, then for each deadline in turn. They are absolute times, so the waits
// overlap and do not add up: deadlines 20, 100 and 50 ms ahead take about 100 ms in all.
int TIVAR6010_OUT_waitSettlingTime(TIVAR6010_OUT* board)
{
    kxstuff_delay_us(SETTLING_GUARD_US);
    kx_abstime_wait(&board->alcSettledDeadline);
    kx_abstime_wait(&board->pathSettlingDeadline);
    kx_abstime_wait(&board->holdReleaseDeadline);
    return 0;
}

// Appends the band edges to a list that several callers can fill in turn, with index as the
// running position. The last two edges are taken from the revision.
int TIVAR6010_OUT_getFrequencyBands(TIVAR6010_OUT* board, kx_freq* edges, uint32_t capacity, uint32_t* index)
{
    int64_t all[TIVAR6010_OUT_BAND_COUNT];
    std::copy(TIVAR6010_OUT_BAND_EDGES.begin(), TIVAR6010_OUT_BAND_EDGES.end(), all);
    all[TIVAR6010_OUT_BAND_COUNT - 2] = board->rev->e1Hz;
    all[TIVAR6010_OUT_BAND_COUNT - 1] = board->rev->e2Hz;
    for (uint32_t k = 0; k < TIVAR6010_OUT_BAND_COUNT; ++k) {
        // Room is checked edge by edge, so a list that is too short is partly filled before the
        // error, while index keeps its old value. From index 8 with capacity 10, entries 8 and 9
        // are written and a third edge returns -321.
        const uint32_t at = *index + k;
        if (at >= capacity)
            return -321;
        edges[at] = kx_freq{all[k], 0};
    }
    *index += TIVAR6010_OUT_BAND_COUNT;
    return 0;
}

int TIVAR6010_OUT_getAlcFrequencyBands(TIVAR6010_OUT* board, kx_freq* edges, uint32_t capacity,
                                       uint32_t* index)
{
    return TIVAR6010_OUT_getFrequencyBands(board, edges, capacity, index);
}

// Boards without blanking return -241 and leave seconds untouched. A null pointer is accepted,
// which lets a caller ask only whether the feature exists.
int TIVAR6010_OUT_getMinimumTshPulsewidth(TIVAR6010_OUT* board, double* seconds)
{
    if (!board->rev->blanking)
        return -241;
    if (seconds)
        *seconds = 1e-6;
    return 0;
}

// Null on boards with a single ALC DAC, so callers must check. The pointer leads into the record
// itself and is valid only as long as the record.
AD5643* TIVAR6010_OUT_getAd5643(TIVAR6010_OUT* board)
{
    return board->rev->alcDac == TIVAR6010_OUT_AlcDac::Ad5643 ? &board->dacPair : nullptr;
}

int TIVAR6010_OUT_printInfo(TIVAR6010_OUT* board)
{
    std::printf("TIVAR6010_OUT: %p\n", static_cast<void*>(board));
    std::printf("\tboard = %u\n", 0u);
    std::printf("\tcontains: \n");
    std::printf("\t\tshift register: %p\n", static_cast<void*>(board->shiftRegister));
    std::printf("\t\tHMC624 (IN): %p\n", static_cast<void*>(board->hmc624In));
    std::printf("\t\tHMC624 (OUT) (2x): %p\n", static_cast<void*>(board->hmc624Out));
    std::printf("\t\tAD5932: %p\n", static_cast<void*>(board->divider));
    std::printf("\t\tAD5640: %p\n", static_cast<void*>(board->alcDac));
    std::printf("\t\tAD7940: %p\n", static_cast<void*>(board->detector));
    // The printed labels differ from the field names: IN is the depth DAC and LOG the prewarp DAC.
    std::printf("\t\tAD5432 (IN): %p\n", static_cast<void*>(board->depthDac));
    std::printf("\t\tAD5432 (LOG): %p\n", static_cast<void*>(board->prewarpDac));
    std::printf("\t\tDAT31: %p\n", static_cast<void*>(board->ifAttenuator));
    std::printf("\n");
    SRI_printInfo(board->shiftRegister);
    HMC624_printInfo(board->hmc624In);
    HMC624_printInfo(board->hmc624Out);
    AD5932_printInfo(board->divider);
    AD5640_printInfo(board->alcDac);
    AD7940_printInfo(board->detector);
    AD5432_printInfo(board->depthDac);
    AD5432_printInfo(board->prewarpDac);
    DAT31_printInfo(board->ifAttenuator);
    std::fflush(stdout);
    return 0;
}

int TIVAR6010_test(TIVAR6010_OUT* board)
{
    AD5643_init(&board->dacPair, slave(board, TIVAR6010_OUT_SLAVE_ALC_DAC));
    AD5643_setValue(&board->dacPair, 0, 8000);
    Device_ioupdate();
    return 0;
}
