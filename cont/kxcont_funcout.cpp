/*
 * Routes a signal to the connector and runs the generator that can feed it. Source and on/off
 * changes are stored in the FuncoutRecord first, then KXCONT_applyFuncoutConfiguration derives the
 * FPGA source, the register stages and the generator's power from that record as a whole. The
 * generator's own setters also store first and touch the chips only while lfgOn is set;
 * KXCONT_LFG_enable later replays the stored values. Both halves write the select stage, so the
 * order inside the apply step matters.
 */
#include "cont/kxcont_funcout.h"

#include "cont/fs_fpga_if.h"
#include "cont/kxcont.h"
#include "cont/kxcont_board.h"
#include "core/kxdebug.h"
#include "core/kxstuff_time.h"
#include "device/device_config.h"
#include "hw/ad5432.h"
#include "hw/ad5932.h"
#include "hw/sri.h"

namespace {

constexpr std::uint32_t LFG_POWERUP_PAUSE_US = 10'000;
constexpr std::uint32_t LFG_PULSE_US = 1'000;

bool fs() { return device_config_usesOptionFs() != 0; }

void stage(KXCONT* k, std::uint32_t bit, bool on)
{
    if (on)
        SRI_setBit(k->shiftRegister, bit);
    else
        SRI_clearBit(k->shiftRegister, bit);
}

void fsSource(const FuncoutRecord* f)
{
    if (!f->enabled) {
        FS_FPGA_IF_funcout_setSourceOffLow();
        return;
    }
    // The generator and the user DAC fall to the default: the FPGA output is held low while the
    // board's stages carry the signal.
    switch (f->source) {
    case FUNCOUT_SOURCE_PULM: FS_FPGA_IF_funcout_setSourcePulm(); break;
    case FUNCOUT_SOURCE_TRIGGER: FS_FPGA_IF_funcout_setSourceTrigger(); break;
    case FUNCOUT_SOURCE_HIGH: FS_FPGA_IF_funcout_setSourceOffHigh(); break;
    default: FS_FPGA_IF_funcout_setSourceOffLow(); break;
    }
}

struct Stages {
    bool userDac, analog, select, lfg;
};

// A disabled connector clears all four whatever the source, which also powers the generator down.
// The select value for the generator is provisional, as programShape sets it again to suit the
// shape.
Stages stagesFor(const FuncoutRecord* f)
{
    if (!f->enabled)
        return {false, false, false, false};
    switch (f->source) {
    case FUNCOUT_SOURCE_PULM: return {false, false, !fs(), false};  // the FPGA drives it on FS units
    case FUNCOUT_SOURCE_LFG: return {false, true, true, true};
    case FUNCOUT_SOURCE_DAC: return {true, true, false, false};
    default: return {false, false, false, false};  // trigger and the static levels use the trigger output line
    }
}

int setSource(KXCONT* k, FuncoutRecord* f, std::int32_t source)
{
    // Stored even while the connector is disabled, when applying it leaves the stages off; the
    // choice takes effect at the next KXCONT_enableFuncout.
    f->source = source;
    return KXCONT_applyFuncoutConfiguration(k, f);
}

int setSourceIfChanged(KXCONT* k, FuncoutRecord* f, std::int32_t source)
{
    // The comparison is with the stored source, so a repeated call leaves the stages, the FPGA and
    // the generator's power alone.
    if (f->source == source)
        return 0;
    return setSource(k, f, source);
}

// The select stage chooses between the DDS's two outputs: set for the square from the MSB output,
// clear for sine and triangle. The closing pulse makes the DDS take the change. Call it only while
// the generator is on, as KXCONT_LFG_setShape does, since otherwise it would overwrite the select
// value of another source.
void programShape(KXCONT* k)
{
    if (k->lfgShape == LFG_SHAPE_SQUARE) {
        SRI_setBit(k->shiftRegister, KXCONT_SR_FUNCOUT_SELECT);
        AD5932_enableMsbout(&k->lfgDds);
    } else {
        SRI_clearBit(k->shiftRegister, KXCONT_SR_FUNCOUT_SELECT);
        if (k->lfgShape == LFG_SHAPE_SINE)
            AD5932_setSineOut(&k->lfgDds);
        else
            AD5932_setTriangleOut(&k->lfgDds);
        AD5932_disableMsbout(&k->lfgDds);
    }
    KXCONT_LFG_pulseCtrl(k);
}

}  // namespace

// ---------------------------------------------------------------- connector

int KXCONT_applyFuncoutConfiguration(KXCONT* k, FuncoutRecord* f)
{
    // Comes before the null test so that the FPGA source is set even without a controller record.
    if (fs())
        fsSource(f);
    if (k == nullptr)
        return 0;
    const Stages s = stagesFor(f);
    stage(k, KXCONT_SR_FUNCOUT_USER_DAC, s.userDac);
    stage(k, KXCONT_SR_FUNCOUT_ANALOG, s.analog);
    // Must precede KXCONT_LFG_enable, which clears this stage again for sine and triangle. Written
    // afterwards, it would leave those shapes on the square output's path.
    stage(k, KXCONT_SR_FUNCOUT_SELECT, s.select);
    // Enabling is not skipped when the generator already runs, so each apply with this source
    // repeats the power-up pause and programs the chips again.
    if (s.lfg)
        KXCONT_LFG_enable(k);
    else
        KXCONT_LFG_disable(k);
    return 0;
}

int KXCONT_enableFuncout(KXCONT* k, FuncoutRecord* f)
{
    f->enabled = 1;
    return KXCONT_applyFuncoutConfiguration(k, f);
}

int KXCONT_disableFuncout(KXCONT* k, FuncoutRecord* f)
{
    f->enabled = 0;
    return KXCONT_applyFuncoutConfiguration(k, f);
}

int KXCONT_isFuncoutEnabled(KXCONT*, FuncoutRecord* f) { return f->enabled; }

int KXCONT_setFuncoutSourcePulm(KXCONT* k, FuncoutRecord* f) { return setSource(k, f, FUNCOUT_SOURCE_PULM); }
int KXCONT_setFuncoutSourceTrigger(KXCONT* k, FuncoutRecord* f) { return setSource(k, f, FUNCOUT_SOURCE_TRIGGER); }
int KXCONT_setFuncoutSourceLow(KXCONT* k, FuncoutRecord* f) { return setSourceIfChanged(k, f, FUNCOUT_SOURCE_LOW); }
int KXCONT_setFuncoutSourceHigh(KXCONT* k, FuncoutRecord* f) { return setSourceIfChanged(k, f, FUNCOUT_SOURCE_HIGH); }

int KXCONT_setFuncoutSourceDac(KXCONT* k, FuncoutRecord* f)
{
    // Tested before anything is stored, so a refused request leaves the old source playing.
    if (!device_config_usesKxcont_1EorNewer())
        return -241;
    return setSource(k, f, FUNCOUT_SOURCE_DAC);
}

int KXCONT_setFuncoutSourceLfg(KXCONT* k)
{
    if (k == nullptr)
        return -241;
    // Works on the controller's own connector record, as the generator belongs to the controller;
    // the other source setters take the record from the caller.
    return setSource(k, &k->funcout, FUNCOUT_SOURCE_LFG);
}

int KXCONT_isFuncoutSourcePulm(KXCONT*, FuncoutRecord* f) { return f->source == FUNCOUT_SOURCE_PULM; }
int KXCONT_isFuncoutSourceTrigger(KXCONT*, FuncoutRecord* f) { return f->source == FUNCOUT_SOURCE_TRIGGER; }
int KXCONT_isFuncoutSourceLow(KXCONT*, FuncoutRecord* f) { return f->source == FUNCOUT_SOURCE_LOW; }
int KXCONT_isFuncoutSourceHigh(KXCONT*, FuncoutRecord* f) { return f->source == FUNCOUT_SOURCE_HIGH; }
int KXCONT_isFuncoutSourceDac(KXCONT*, FuncoutRecord* f) { return f->source == FUNCOUT_SOURCE_DAC; }
int KXCONT_isFuncoutSourceLfg(KXCONT* k) { return k != nullptr && k->funcout.source == FUNCOUT_SOURCE_LFG; }

// ---------------------------------------------------------------- LF generator

std::uint32_t KXCONT_LFG_voltageCode(float volts)
{
    // 1.0 V gives 454.67 and so code 454. The 1.8 V clamp gives 818, well inside the 1023 of full
    // scale. The value must already be clamped, as no range is checked here.
    return static_cast<std::uint32_t>(static_cast<int>(volts * 1023.0 / LFG_VOLTAGE_MAX_DAC));
}

void KXCONT_LFG_pulseCtrl(KXCONT* k)
{
    SRI_setBit(k->shiftRegister, KXCONT_SR_LFG_PULSE);
    kxstuff_delay_us(LFG_PULSE_US);
    SRI_clearBit(k->shiftRegister, KXCONT_SR_LFG_PULSE);
}

int KXCONT_LFG_setFrequency(KXCONT* k, const kx_freq* frequency)
{
    k->funcout.lfgFrequency = *frequency;
    // While the generator is off the value just waits in the record for KXCONT_LFG_enable.
    if (k->lfgOn) {
        AD5932_setStartFreq(&k->lfgDds, *frequency);
        KXCONT_LFG_pulseCtrl(k);
    }
    return 0;
}

const kx_freq* KXCONT_LFG_getFrequency(KXCONT* k) { return &k->funcout.lfgFrequency; }

int KXCONT_LFG_setVoltage(KXCONT* k, float volts)
{
    // NaN passes this test but fails the one below, which is written as a negation for that
    // reason, and so becomes 0 V.
    if (volts > LFG_VOLTAGE_MAX)
        volts = LFG_VOLTAGE_MAX;
    // A negative amplitude has no DAC code; the (int) of it would wrap.
    if (!(volts >= 0.0f))
        volts = 0.0f;
    k->lfgAmplitude = volts;
    if (k->lfgOn)
        AD5432_setValue(&k->lfgDac, KXCONT_LFG_voltageCode(volts));
    return 0;
}

float KXCONT_LFG_getVoltage(KXCONT* k)
{
    // The amplitude set by the user stays stored under the square shape and is reported again once
    // the shape changes back.
    return k->lfgShape == LFG_SHAPE_SQUARE ? static_cast<float>(LFG_SQUARE_VOLTAGE) : k->lfgAmplitude;
}

int KXCONT_LFG_setShape(KXCONT* k, std::int32_t shape)
{
    if (shape != LFG_SHAPE_SINE && shape != LFG_SHAPE_TRIANGLE && shape != LFG_SHAPE_SQUARE)
        return -224;
    k->lfgShape = shape;
    if (k->lfgOn)
        programShape(k);
    return 0;
}

int KXCONT_LFG_setShapeSine(KXCONT* k) { return KXCONT_LFG_setShape(k, LFG_SHAPE_SINE); }
int KXCONT_LFG_setShapeTriangle(KXCONT* k) { return KXCONT_LFG_setShape(k, LFG_SHAPE_TRIANGLE); }
int KXCONT_LFG_setShapeSquare(KXCONT* k) { return KXCONT_LFG_setShape(k, LFG_SHAPE_SQUARE); }
int KXCONT_LFG_isShapeSine(KXCONT* k) { return k->lfgShape == LFG_SHAPE_SINE; }
int KXCONT_LFG_isShapeTriangle(KXCONT* k) { return k->lfgShape == LFG_SHAPE_TRIANGLE; }
int KXCONT_LFG_isShapeSquare(KXCONT* k) { return k->lfgShape == LFG_SHAPE_SQUARE; }
int KXCONT_LFG_isEnabled(KXCONT* k) { return k->lfgOn; }

int KXCONT_LFG_enable(KXCONT* k)
{
    printd("KXCONT_LFG_enable()\n");
    // Has to be set first: the three setters below write to the chips only while this flag is on.
    k->lfgOn = 1;
    SRI_clearBit(k->shiftRegister, KXCONT_SR_LFG_POWERDOWN);
    // The pause gives the supply time to settle before the DDS is addressed. With the two control
    // pulses that follow, an enable takes at least 12 ms.
    kxstuff_delay_us(LFG_POWERUP_PAUSE_US);
    AD5932_powerUp(&k->lfgDds);
    KXCONT_LFG_setShape(k, k->lfgShape);
    // Copied so that the setter is not handed a pointer to the very field it assigns.
    const kx_freq frequency = k->funcout.lfgFrequency;
    KXCONT_LFG_setFrequency(k, &frequency);
    KXCONT_LFG_setVoltage(k, k->lfgAmplitude);
    return 0;
}

int KXCONT_LFG_disable(KXCONT* k)
{
    // From here on the setters only store, so nothing is programmed into a generator that is
    // powered down.
    k->lfgOn = 0;
    SRI_setBit(k->shiftRegister, KXCONT_SR_LFG_POWERDOWN);
    AD5932_powerDown(&k->lfgDds);
    return 0;
}
