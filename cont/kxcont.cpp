/*
 * Drives the controller board through one shadowed shift register, a handful of SPI chips and
 * direct requests to the opened module. KXCONT_init() has to run first: it sets the record's
 * pointers, picks the RF switch functions and starts the chips, and the other functions work on
 * that state. The board revision decides at each call whether a feature exists and which stage,
 * pin or FPGA bit serves it. On FS units chip words are queued, so pin reads and I/O updates first
 * flush that queue to keep the order of the calls.
 */
#include "cont/kxcont.h"

#include <cstdio>

#include "cont/fs_fpga.h"
#include "cont/kxcont_board.h"
#include "core/kxdebug.h"
#include "core/kxstuff_time.h"
#include "device/device_config.h"
#include "hw/kxspi.h"
#include "hw/kxspi_internal.h"
#include "platform/kx_generic_io.h"

KXCONT kxcont_instance;

// Both start at the shift-register variants, so they can be called before KXCONT_init(), which
// sets the pair anew for the configured option.
int (*KXCONT_enableRF)(KXCONT* k) = STD_KXCONT_enableRF;
int (*KXCONT_disableRF)(KXCONT* k) = STD_KXCONT_disableRF;

namespace {

constexpr int HARDWARE_MISSING = -241;
constexpr int EXECUTION_ERROR = -200;

// Records of the module that outlive the record's clearing, so a warm start
// can read the old shadow and wiper.
SRI shiftRegister;
MCP4131 fanPot;

// The one is 64 bits wide because the register value is, so stages above 31 can be shifted to as
// well.
constexpr std::uint64_t bit(std::uint32_t n) { return std::uint64_t{1} << n; }

// The board's own module requests; nothing goes out while the module is not open.
int request(unsigned nn, unsigned long value)
{
    // The descriptor is loaded once, so the test and the request use the same value even if the
    // module is closed in between.
    const int fd = kxkono.load();
    return fd >= 0 ? kx_gio_ioctl(fd, kx_gio_request(nn), value) : -1;
}

int requestPtr(unsigned nn, void* record)
{
    const int fd = kxkono.load();
    return fd >= 0 ? kx_gio_ioctlPtr(fd, kx_gio_request(nn), record) : -1;
}

// True when the I/O block took the pseudo command; the caller must then not send the module
// request too, or the update would go out twice.
bool taken(unsigned address) { return kxspi_doCapture(address, 0, 0, nullptr) != 0; }

const KXCONT_revision& rev() { return KXCONT_getRevision(); }

// On FS units the chip and controller words go on the FPGA's buffered path,
// while updates and pin reads are direct requests: they wait until the transmit
// side has handed every block queued before them to the module.
void awaitBufferedPath()
{
    // Without an FS link nothing is queued, and the direct request can follow at once.
    if (fs_fpga_ptr.load() != nullptr)
        FS_FPGA_flush();
}

int pinState(unsigned pin)
{
    awaitBufferedPath();
    return kxspiReadPinState(pin);
}

int pinWord(unsigned pin) { return pinState(pin) != 0 ? 1 : 0; }

// A bit of FPGA register 5; 0 when there is no link or the read failed.
int fsStatusBit(unsigned n)
{
    FS_FPGA* fs = fs_fpga_ptr.load();
    if (fs == nullptr)
        return 0;
    std::uint8_t b[4] = {};
    FS_KXCONT_readRegister(fs, 0, KXCONT_FS_STATUS_REGISTER, 4, b);
    // The register arrives low byte first: bit 9, for example, is bit 1 of b[1].
    const std::uint32_t v = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                            std::uint32_t(b[3]) << 24;
    return (v >> n) & 1u;
}

// The fan stage for "on"; active low on FS 2D and newer.
void presetFan(KXCONT* k, bool on) { SRI_presetBitValue(k->shiftRegister, KXCONT_SR_FAN, on != rev().fanInverted); }

int presetAndApply(SRI* sr, std::uint32_t width, std::uint32_t word)
{
    // The stages are collected first and applied together, so the lines do not step through
    // intermediate words. With width 9 and word 5, stages 0 and 2 are set and the other seven are
    // cleared.
    for (std::uint32_t b = 0; b < width; b++)
        SRI_presetBitValue(sr, b, (word >> b) & 1u);
    return SRI_applyPreset(sr);
}

}  // namespace

// ---------------------------------------------------------------- description

const KXCONT_revision& KXCONT_getRevision(void)
{
    // The FS option is asked first, then the newest revision: a 1F board also counts as 1E or
    // newer, so the reverse order would give it the older description.
    if (device_config_usesOptionFs())
        return device_config_usesFS_ARM_CONT_2DorNewer() ? KXCONT_REV_FS_2D : KXCONT_REV_FS;
    if (device_config_usesKxcont_1ForNewer())
        return KXCONT_REV_1F;
    if (device_config_usesKxcont_1EorNewer())
        return KXCONT_REV_1E;
    return KXCONT_REV_OLDER;
}

const KXCONT_ledMap& KXCONT_getOutputLeds(void)
{
    // In this casing the number of sources, not the board revision, decides which stage lights
    // which output LED.
    if (device_config_usesHICasing()) {
        switch (device_config_getSourcesCount()) {
        case 2: return KXCONT_LEDS_HI_2;
        case 3: return KXCONT_LEDS_HI_3;
        case 4: return KXCONT_LEDS_HI_4;
        default: return KXCONT_LEDS_NONE;
        }
    }
    return rev().outputLeds;
}

// ---------------------------------------------------------------- record and start-up

void KXCONT_init(KXCONT* k, KXCONT_PULM* pulm)
{
    const KXCONT_revision& r = rev();
    // 1
    k->shiftRegister = &shiftRegister;
    // These two pointers serve only the warm-start reads below. Clearing the record in step 3
    // wipes them, which is why step 5 sets them again.
    k->fanPot = &fanPot;
    // 2
    std::uint64_t start = 0;
    std::uint32_t wiper = 0;
    // At power-up both start values stay 0. Where the fan stage is inverted, a 0 there means that
    // the fan runs.
    if (device_config_reset_cause != 0) {
        // The old shadow has to be read before SRI_init() replaces it. Only the remote LED and fan
        // stages are carried over; all others restart at 0, RF included.
        const std::uint64_t old = SRI_getValue(k->shiftRegister);
        if (r.leds)
            start |= old & bit(KXCONT_SR_LED_REMOTE);
        if (r.fan) {
            start |= old & bit(KXCONT_SR_FAN);
            wiper = MCP4131_getWiper(k->fanPot);
        }
    }
    // 3
    *k = KXCONT{};
    k->access = 1;
    // 4
    if (r.fs) {
        FS_FPGA_init(&fs_fpga_inst);
        KXCONT_enableRF = KXCONT_FS_enableRF;
        KXCONT_disableRF = KXCONT_FS_disableRF;
        k->fsFpga = &fs_fpga_inst;
    } else {
        // The standard pair is set explicitly too, so a repeated start without the FS option does
        // not keep the FPGA variants.
        KXCONT_enableRF = STD_KXCONT_enableRF;
        KXCONT_disableRF = STD_KXCONT_disableRF;
    }
    // 5
    KXCONT_setPulmChannel(k, pulm);
    // Only these two fields are reset. A channel record supplied by the caller keeps its other
    // settings, while the embedded one was already cleared with the whole record.
    k->pulm->loaded = 0;
    k->pulm->paused = 0;
    k->board = 1;
    k->fanAuto = 1;
    k->shiftRegister = &shiftRegister;
    k->fanPot = &fanPot;
    // 6
    if (device_config_usesSspe12GAtCont()) {
        SSPE_init_standalone_SSPE12G(&k->sspeEmbedded, KXCONT_SPI_SSPE);
        // The pointer refers into the record itself, as pulm can too, so a KXCONT copied by value
        // would still use the original's module.
        k->sspe = &k->sspeEmbedded;
    } else if (device_config_usesSspe40GAtCont()) {
        SSPE_init_standalone_SSPE40G(&k->sspeEmbedded, KXCONT_SPI_SSPE);
        k->sspe = &k->sspeEmbedded;
    } else {
        k->sspe = nullptr;
    }
    // 7
    printd("KXCONT_init(): initializing IC's\n");
    // The start value is split low byte first: stage 10 becomes bit 2 of bytes[1]. The revision's
    // srBytes tells SRI_init() how many of the eight bytes the board's register has.
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; i++)
        bytes[i] = static_cast<std::uint8_t>(start >> (8 * i));
    SRI_init(k->shiftRegister, KXCONT_SPI_SHIFT_REGISTER, bytes, r.srBytes);
    // 8
    TC77_init(&k->tc77, KXCONT_SPI_TC77, k->board);
    AD5432_init(&k->lfgDac, KXCONT_SPI_LFG_DAC, 0);
    AD5932_init(&k->lfgDds, KXCONT_SPI_LFG_DDS, 0);
    AD5932_setRefFreq(&k->lfgDds, kx_freq{LFG_DDS_REF_FREQ, 0});
    // 9
    if (r.leds)
        AD5640_init(&k->userDac, KXCONT_SPI_USER_CONVERTER, 0);
    else
        AD7680_init(&k->userAdc, KXCONT_SPI_USER_CONVERTER);
    // 10
    if (r.fan) {
        MCP4131_init(k->fanPot, KXCONT_SPI_FAN_POT);
        // The speed was read before the chip's record was initialised and is written back here;
        // after power-up this writes 0.
        MCP4131_setWiper(k->fanPot, wiper);
    }
    // 11
    printd("KXCONT_init(): KXCONT_resetEattLine()\n");
    KXCONT_resetEattLine(k);
    // 12
    printd("KXCONT_init(): KXCONT_selectUmodamSourceLfg()\n");
    KXCONT_selectUmodamSourceLfg(k);
    KXCONT_enableDcdc(k);
    // 13
    kxcont_commons_init();
    // 14
    if (r.fs && device_config_reset_cause == 0)
        kxstuff_delay_us_spi(KXCONT_FS_POWERUP_PAUSE_US);
}

// The pointer is stored, not the contents, so a caller's channel record must outlive its use here.
void KXCONT_setPulmChannel(KXCONT* k, KXCONT_PULM* pulm) { k->pulm = pulm != nullptr ? pulm : &k->pulmEmbedded; }

SSPE* KXCONT_getSspe(KXCONT* k) { return k->sspe; }

void KXCONT_printInfo(KXCONT* k)
{
    std::printf("KXCONT: %p\n", static_cast<void*>(k));
    std::printf("\tboard = %u\n", k->board);
    std::printf("\tcontains: \n");
    std::printf("\t\tshift register: %p\n", static_cast<void*>(k->shiftRegister));
    std::printf("\n");
    std::fflush(stdout);
    if (k->shiftRegister != nullptr)
        SRI_printInfo(k->shiftRegister);
}

int STD_KXCONT_enableRF(KXCONT* k) { return SRI_setBit(k->shiftRegister, KXCONT_SR_RF_ON); }
int STD_KXCONT_disableRF(KXCONT* k) { return SRI_clearBit(k->shiftRegister, KXCONT_SR_RF_ON); }

int KXCONT_FS_enableRF(KXCONT*)
{
    FS_FPGA* fs = fs_fpga_ptr.load();
    if (fs == nullptr)
        return 0;
    printd("FS_FPGA_IF_enableRF()\n");
    // Register 5 also holds the reference lock bits that fsStatusBit() reads, so RF is switched
    // through a mask rather than by writing the whole register.
    return FS_KXCONT_setRegisterBits(fs, 1, KXCONT_FS_STATUS_REGISTER, KXCONT_FS_RF_MASK);
}

int KXCONT_FS_disableRF(KXCONT*)
{
    FS_FPGA* fs = fs_fpga_ptr.load();
    if (fs == nullptr)
        return 0;
    printd("FS_FPGA_IF_disableRF()\n");
    return FS_KXCONT_clearRegisterBits(fs, 1, KXCONT_FS_STATUS_REGISTER, KXCONT_FS_RF_MASK);
}

// ---------------------------------------------------------------- LEDs

int KXCONT_enableLedError(KXCONT* k)
{
    if (!rev().leds)
        return HARDWARE_MISSING;
    // The return value tells only whether the board has the LED; the result of the register write
    // is not passed on. The other LED setters do the same.
    SRI_setBit(k->shiftRegister, KXCONT_SR_LED_ERROR);
    return 0;
}

int KXCONT_disableLedError(KXCONT* k)
{
    if (!rev().leds)
        return HARDWARE_MISSING;
    SRI_clearBit(k->shiftRegister, KXCONT_SR_LED_ERROR);
    return 0;
}

int KXCONT_enableLedRemote(KXCONT* k)
{
    if (!rev().leds)
        return HARDWARE_MISSING;
    SRI_setBit(k->shiftRegister, KXCONT_SR_LED_REMOTE);
    return 0;
}

int KXCONT_disableLedRemote(KXCONT* k)
{
    if (!rev().leds)
        return HARDWARE_MISSING;
    SRI_clearBit(k->shiftRegister, KXCONT_SR_LED_REMOTE);
    return 0;
}

int KXCONT_enableLedReady(KXCONT* k)
{
    if (!rev().leds)
        return HARDWARE_MISSING;
    // The stage differs between revisions, so it comes from the description. Presetting and then
    // applying asynchronously lets the supervision change this LED while a sweep owns the bus.
    SRI_presetSetBit(k->shiftRegister, rev().readyLed);
    SRI_applyPreset_async(k->shiftRegister);
    return 0;
}

int KXCONT_disableLedReady(KXCONT* k)
{
    if (!rev().leds)
        return HARDWARE_MISSING;
    SRI_presetClearBit(k->shiftRegister, rev().readyLed);
    SRI_applyPreset_async(k->shiftRegister);
    return 0;
}

int KXCONT_getOutputLedBit(std::uint32_t source)
{
    const KXCONT_ledMap& leds = KXCONT_getOutputLeds();
    // A source number past the end of the map gives -1, which the two setters below turn into
    // -241.
    return source < leds.size() ? leds[source] : -1;
}

int KXCONT_enableOutputLed(KXCONT* k, std::uint32_t source)
{
    const int b = KXCONT_getOutputLedBit(source);
    if (b < 0)
        return HARDWARE_MISSING;
    SRI_setBit(k->shiftRegister, static_cast<std::uint32_t>(b));
    return 0;
}

int KXCONT_disableOutputLed(KXCONT* k, std::uint32_t source)
{
    const int b = KXCONT_getOutputLedBit(source);
    if (b < 0)
        return HARDWARE_MISSING;
    SRI_clearBit(k->shiftRegister, static_cast<std::uint32_t>(b));
    return 0;
}

// ---------------------------------------------------------------- fan

int KXCONT_setFanDac(KXCONT* k, double speed)
{
    if (!rev().fan)
        return HARDWARE_MISSING;
    // The wiper runs against the speed: 0.75 gives a ratio of 0.25. KXCONT_getFanDac() turns it
    // back the same way.
    return MCP4131_setWiperRatio(k->fanPot, 1.0 - speed);
}

int KXCONT_setFanDac_imm(KXCONT* k, double speed)
{
    if (!rev().fan)
        return HARDWARE_MISSING;
    return MCP4131_setWiperRatio_imm(k->fanPot, 1.0 - speed);
}

double KXCONT_getFanDac(KXCONT* k)
{
    if (!rev().fan)
        return -1.0;
    return 1.0 - MCP4131_getWiperRatio(k->fanPot);
}

int KXCONT_enableFan(KXCONT* k)
{
    if (!rev().fan)
        return HARDWARE_MISSING;
    // The preset picks the level that means "on" for this revision; nothing reaches the board
    // until it is applied.
    presetFan(k, true);
    SRI_applyPreset(k->shiftRegister);
    return 0;
}

int KXCONT_enableFan_imm(KXCONT* k)
{
    if (!rev().fan)
        return HARDWARE_MISSING;
    presetFan(k, true);
    SRI_applyPreset_async(k->shiftRegister);
    return 0;
}

int KXCONT_disableFan_imm(KXCONT* k)
{
    if (!rev().fan)
        return HARDWARE_MISSING;
    presetFan(k, false);
    SRI_applyPreset_async(k->shiftRegister);
    return 0;
}

int KXCONT_isFanEnabled(KXCONT* k)
{
    if (!rev().fan)
        return 0;
    // The stage is compared with the revision's polarity: a stage at 0 with an inverted fan gives
    // false != true, so the fan counts as enabled.
    return (SRI_getBit(k->shiftRegister, KXCONT_SR_FAN) != 0) != rev().fanInverted ? 1 : 0;
}

int KXCONT_enableFanTest(KXCONT* k)
{
    // Only the flag changes here, on every revision; KXCONT_isFanTestEnabled() hides it on boards
    // without a controllable fan.
    k->fanTest = 1;
    return 0;
}

int KXCONT_disableFanTest(KXCONT* k)
{
    k->fanTest = 0;
    return 0;
}

int KXCONT_isFanTestEnabled(KXCONT* k) { return rev().fan ? k->fanTest : 0; }

int KXCONT_isFanAuto(KXCONT* k) { return k->fanAuto; }

// ---------------------------------------------------------------- read-outs

float KXCONT_getTemperature(KXCONT* k) { return TC77_getTemperature(&k->tc77); }

float KXCONT_getTemperature_async(KXCONT* k) { return TC77_getTemperature_async(&k->tc77); }

float KXCONT_getBatteryVoltage(KXCONT*)
{
    if (!device_config_usesBattery())
        return 0.0f;
    // Only readings that arrived and are not all ones count: a failed read or a
    // missing sub-device must not pull the mean towards 0 V.
    float sum = 0.0f;
    int valid = 0;
    for (int i = 0; i < KXCONT_BATTERY_READINGS; i++) {
        std::uint16_t word = 0;
        // All ones has to be caught before the shift and mask below, which would turn it into 1023
        // and so into a plausible 9.89 V.
        if (kxspiModule0Recv(sizeof word, &word) != 0 || word == 0xFFFF)
            continue;
        // The reading sits in bits 3 to 12, with 1024 steps for 9.9 V: the word 0x1000 gives 512
        // and so 4.95 V.
        sum += static_cast<float>(((word >> 3) & 0x3FF) * 9.9 / 1024.0);
        valid++;
    }
    // With no valid reading the division would be by zero, so 0 V is returned instead.
    return valid > 0 ? sum / static_cast<float>(valid) : 0.0f;
}

int KXCONT_setUserOutputDac(KXCONT* k, std::uint32_t value)
{
    // KXCONT_init() sets up this DAC only on revisions with LEDs; on the others the ADC read below
    // sits at the same SPI address.
    AD5640_setValue(&k->userDac, value);
    return 0;
}

std::uint16_t KXCONT_getUserInputAdcValue(KXCONT* k) { return AD7680_getValue(&k->userAdc); }

int KXCONT_getPinStateREF_LD_FILT(KXCONT*)
{
    return rev().fs ? fsStatusBit(KXCONT_FS_REF_LD) : pinWord(KXCONT_PIN_REF_LD_FILT);
}

int KXCONT_getPinStateREF_LD_FILT_bus0(KXCONT*)
{
    // Only the FPGA has a separate lock bit for bus 0; without the FS option this reads the same
    // pin as the function above.
    return rev().fs ? fsStatusBit(KXCONT_FS_REF_LD_BUS0) : pinWord(KXCONT_PIN_REF_LD_FILT);
}

int KXCONT_getPinStateREF_LD(KXCONT*)
{
    // With the FS option this is the same bit as the filtered state; only the other boards have a
    // pin of its own for it.
    return rev().fs ? fsStatusBit(KXCONT_FS_REF_LD) : pinWord(KXCONT_PIN_REF_LD);
}

int KXCONT_getPinStateRESET(KXCONT* k)
{
    // RESET and PHSTATUS share one pin, and this stage selects RESET. On FS units the flush in
    // pinWord() makes sure the switch has gone out before the pin is read; clearing the stage
    // afterwards gives the pin back to PHSTATUS.
    SRI_setBit(k->shiftRegister, KXCONT_SR_RESET_SELECT);
    const int v = pinWord(KXCONT_PIN_RESET_PHSTATUS);
    SRI_clearBit(k->shiftRegister, KXCONT_SR_RESET_SELECT);
    return v;
}

int KXCONT_getPinStatePHSTATUS(KXCONT*) { return pinWord(KXCONT_PIN_RESET_PHSTATUS); }

// Unlike the other pin functions this returns the answer as read, not reduced to 0 or 1.
int KXCONT_getStatus(KXCONT*) { return pinState(KXCONT_PIN_STATUS); }

// ---------------------------------------------------------------- attenuator lines

int KXCONT_setEattLine(KXCONT* k, std::uint32_t pattern)
{
    std::uint64_t v = SRI_getValue(k->shiftRegister) & ~KXCONT_SR_EATT_MASK;
    v |= std::uint64_t(pattern & 0x7) << KXCONT_SR_EATT_LINE0;
    v |= std::uint64_t((pattern >> 3) & 1) << KXCONT_SR_EATT_LINE3;
    SRI_setValue(k->shiftRegister, v);
    return 0;
}

std::uint32_t KXCONT_getEattLine(KXCONT* k)
{
    const std::uint64_t v = SRI_getValue(k->shiftRegister);
    // The exact reverse of the split above, so patterns 0 to 15 read back unchanged.
    return static_cast<std::uint32_t>(((v >> KXCONT_SR_EATT_LINE0) & 0x7) | (((v >> KXCONT_SR_EATT_LINE3) & 1) << 3));
}

std::uint32_t KXCONT_eattPattern(std::int32_t stage)
{
    // Without one of the special attenuators the low four bits of the stage are the pattern
    // itself; a stage of -1 gives 15.
    std::uint32_t pattern = static_cast<std::uint32_t>(stage) & 15;
    const std::uint32_t low = static_cast<std::uint32_t>(stage) & 3;
    if (device_config_usesPE3()) {
        static constexpr std::uint32_t pe3[4] = {15, 3, 12, 0};
        pattern = pe3[low];
    }
    if (device_config_usesPE4() || device_config_usesPE5()) {
        static constexpr std::uint32_t pe45[4] = {6, 10, 5, 9};
        pattern = pe45[low];
    }
    return pattern;
}

int KXCONT_setEattStage(KXCONT* k, std::int32_t stage)
{
    // The stored stage is masked but the argument is not: 16 is stored as 0, and asking for 16
    // again writes again.
    if (stage == k->eattStage)
        return 0;
    k->eattStage = stage & 15;
    KXCONT_setEattLine(k, KXCONT_eattPattern(stage));
    return 0;
}

std::int32_t KXCONT_getEattStage(KXCONT* k) { return k->eattStage; }

int KXCONT_resetEattLine(KXCONT* k)
{
    // The detour over 15 makes sure stage 0 is really written: just after the record is cleared
    // the stored stage is already 0, and a plain request for 0 would be skipped. The pauses hold
    // each state for the reset time.
    KXCONT_setEattStage(k, 15);
    kxstuff_delay_us(EATT_RESET_TIME_US);
    KXCONT_setEattStage(k, 0);
    kxstuff_delay_us(EATT_RESET_TIME_US);
    return 0;
}

// ---------------------------------------------------------------- DC/DC and AM source

int KXCONT_enableDcdc(KXCONT* k)
{
    SRI_setBit(k->shiftRegister, KXCONT_SR_DCDC);
    return 0;
}

int KXCONT_disableDcdc(KXCONT* k)
{
    SRI_clearBit(k->shiftRegister, KXCONT_SR_DCDC);
    return 0;
}

int KXCONT_isDcdcEnabled(KXCONT* k) { return SRI_getBit(k->shiftRegister, KXCONT_SR_DCDC); }

int KXCONT_selectUmodamSourceLfg(KXCONT* k)
{
    SRI_setBit(k->shiftRegister, KXCONT_SR_AM_SOURCE_LFG);
    // The choice is also kept in the record, and the two queries below answer from it rather than
    // from the register.
    k->amSource = 0;
    return 0;
}

int KXCONT_selectUmodamSourceExternal(KXCONT* k)
{
    SRI_clearBit(k->shiftRegister, KXCONT_SR_AM_SOURCE_LFG);
    k->amSource = 1;
    return 0;
}

int KXCONT_isUmodamSourceLfg(KXCONT* k) { return k->amSource == 0 ? 1 : 0; }
int KXCONT_isUmodamSourceExternal(KXCONT* k) { return k->amSource == 1 ? 1 : 0; }

// ---------------------------------------------------------------- module requests

void KXCONT_ioupdate(void)
{
    // The I/O block is offered the update first; only when it takes nothing does the module
    // request follow.
    if (taken(KX_IO_ADDR_IOUPD))
        return;
    // The update must not overtake chip words still queued for the FPGA, or it would take effect
    // without them.
    awaitBufferedPath();
    request(0x0E, 0);
}

void KXCONT_ioupdateTrigger(int flag)
{
    // Up to three ways are tried in order: the update with trigger if the flag is set, the plain
    // update, then the request. A set flag can therefore still end in a plain update.
    if (flag != 0 && taken(KX_IO_ADDR_IOUPD_TRIG))
        return;
    if (taken(KX_IO_ADDR_IOUPD))
        return;
    awaitBufferedPath();
    request(0x0E, static_cast<unsigned long>(flag));
}

int KXCONT_setSweepRfState(KXCONT*, std::uint32_t value)
{
    request(0x35, value);
    return 0;
}

namespace {

int triggerOutputPulseMode(KXCONT* k, std::uint32_t mode)
{
    if (k == nullptr || rev().fs)
        return HARDWARE_MISSING;
    std::uint32_t word = mode;
    // A module that is not open answers -1 here and so also gives -200.
    if (requestPtr(0x01, &word) != 0)
        return EXECUTION_ERROR;
    // The state is stored only after the request succeeded, so a failed change leaves the query at
    // the last accepted mode.
    k->triggerOutputPulseAtIoupdate = mode != 0 ? 1 : 0;
    return 0;
}

}  // namespace

// A flag of 0 still enables the pulse, in mode 1; only mode 0 switches it off.
int KXCONT_enableTriggerOutputPulseAtIoupdate(KXCONT* k, int flag) { return triggerOutputPulseMode(k, flag != 0 ? 3 : 1); }

int KXCONT_disableTriggerOutputPulseAtIoupdate(KXCONT* k) { return triggerOutputPulseMode(k, 0); }

int KXCONT_isTriggerOutputPulseAtIoupdateEnabled(KXCONT* k)
{
    if (k == nullptr || rev().fs)
        return 0;
    return k->triggerOutputPulseAtIoupdate;
}

// ---------------------------------------------------------------- fast-control-port lines

int KXCONT_setFcp8BitOutput(KXCONT* k, std::uint32_t word)
{
    printd("KXCONT_setFcp8BitOutput(): %d\n", static_cast<int>(word));
    // Only the stages of the narrow port are preset here, so those that just the 16-bit form uses
    // are not set by this call.
    presetAndApply(k->shiftRegister, KXCONT_SR_FCP8_BITS, word);
    return 0;
}

int KXCONT_setFcp16BitOutput(KXCONT* k, std::uint32_t word)
{
    printd("KXCONT_setFcp16BitOutput(): %d\n", static_cast<int>(word));
    presetAndApply(k->shiftRegister, KXCONT_SR_FCP16_BITS, word);
    return 0;
}
