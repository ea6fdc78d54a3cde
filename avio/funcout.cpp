/*
 * Fills the device's function-pointer table with the function output operations and brings the
 * output to its start state. Each call travels from a Device_ slot to an adapter here, which finds
 * the board or its FuncoutRecord and hands it to a KXCONT_ function. Source and state operations
 * accept a record from either provider, while generator, DAC value and pulse operations need the
 * board. Funcout_init must run the registration before its other steps, because those steps call
 * through the slots just filled.
 */
#include "avio/funcout.h"

#include "cont/kxcont.h"
#include "cont/kxcont_funcout.h"
#include "core/kxdebug.h"
#include "device/device_fptrs.h"
#include "device/device_global.h"

namespace {

// Funcout_setDefaults copies both limits into the record, and the range getters return addresses
// inside that record, not of these constants.
constexpr kx_freq LFG_FREQUENCY_MIN{10, 0};
constexpr kx_freq LFG_FREQUENCY_MAX{5'000'000, 0};

// Null when no board provider is installed or the provider itself returns null, so callers test
// the result for both cases at once.
KXCONT* board(Device* d) { return Funcout_getKxcontPointer(d); }
FuncoutRecord* record(Device* d) { return Funcout_getFuncoutPointer(d); }

// For line slots a device may lack: an empty slot is skipped and the slot's result is dropped, so
// neither stops the source change that follows.
void lineIf(int (*slot)(Device*), Device* d)
{
    if (kx_isInstalled(slot))
        slot(d);
}

// Source and state operations run against whichever record a provider gives.
template <class Op>
int onRecord(Device* d, Op op)
{
    FuncoutRecord* f = record(d);
    if (f == nullptr)
        return -113;
    // With a record from the system provider board(d) is null, so op must work from the record
    // alone in that case.
    return op(board(d), f);
}

// A missing record reads as false, which a caller cannot tell from a source that is not selected.
template <class Op>
bool queryRecord(Device* d, Op op)
{
    FuncoutRecord* f = record(d);
    return f != nullptr && op(board(d), f) != 0;
}

// Gives the frequency getters something to point at when there is no board. The object is one
// shared global that is overwritten with 0 Hz here, so a caller must copy the value to keep it.
const kx_freq* zeroFrequency()
{
    globalKxFreq = kx_freq{0, 0};
    return &globalKxFreq;
}

int setFuncoutSourcePulm(Device* d)
{
    lineIf(Device_setTriggerOutputLineOff, d);
    return onRecord(d, KXCONT_setFuncoutSourcePulm);
}

// Unlike the other sources, the trigger cannot do without its line slot. A missing slot gives -200
// and a failing one its own code, and both return before the record is touched, so the old source
// stays selected.
int setFuncoutSourceTrigger(Device* d)
{
    if (!kx_isInstalled(Device_setTriggerOutputLineTrigger))
        return -200;
    const int rc = Device_setTriggerOutputLineTrigger(d);
    if (rc != 0)
        return rc;
    return onRecord(d, KXCONT_setFuncoutSourceTrigger);
}

int setFuncoutSourceLow(Device* d)
{
    lineIf(Device_setTriggerOutputLineLow, d);
    return onRecord(d, KXCONT_setFuncoutSourceLow);
}

int setFuncoutSourceHigh(Device* d)
{
    lineIf(Device_setTriggerOutputLineHigh, d);
    return onRecord(d, KXCONT_setFuncoutSourceHigh);
}

int setFuncoutSourceDac(Device* d)
{
    lineIf(Device_setTriggerOutputLineOff, d);
    return onRecord(d, KXCONT_setFuncoutSourceDac);
}

// Turns the trigger output line off as well as the record's state, which is why enableFuncout has
// to set the line again for some sources.
int disableFuncout(Device* d)
{
    lineIf(Device_setTriggerOutputLineOff, d);
    return onRecord(d, KXCONT_disableFuncout);
}

// Drives the line again from the stored source before switching on. With FUNCOUT_SOURCE_LOW, for
// example, disabling had turned the line off, so the low setter runs once more. Other sources
// leave the line as it is. The setters' results are dropped.
int enableFuncout(Device* d)
{
    FuncoutRecord* f = record(d);
    if (f == nullptr)
        return -113;
    // The static levels and the trigger reach the connector through the line.
    if (f->source == FUNCOUT_SOURCE_TRIGGER)
        Device_setFuncoutSourceTrigger(d);
    else if (f->source == FUNCOUT_SOURCE_LOW)
        Device_setFuncoutSourceLow(d);
    else if (f->source == FUNCOUT_SOURCE_HIGH)
        Device_setFuncoutSourceHigh(d);
    // Comes last so that the line already carries its level when the output is switched on.
    return KXCONT_enableFuncout(board(d), f);
}

bool isFuncoutSourcePulm(Device* d) { return queryRecord(d, KXCONT_isFuncoutSourcePulm); }
bool isFuncoutSourceTrigger(Device* d) { return queryRecord(d, KXCONT_isFuncoutSourceTrigger); }
bool isFuncoutSourceLow(Device* d) { return queryRecord(d, KXCONT_isFuncoutSourceLow); }
bool isFuncoutSourceHigh(Device* d) { return queryRecord(d, KXCONT_isFuncoutSourceHigh); }
bool isFuncoutSourceDac(Device* d) { return queryRecord(d, KXCONT_isFuncoutSourceDac); }
bool isFuncoutEnabled(Device* d) { return queryRecord(d, KXCONT_isFuncoutEnabled); }

// ---------------------------------------------------------------- LF generator (board only)

int setFuncoutSourceLfg(Device* d)
{
    // The board is checked before the line is touched, so a call that fails with -241 changes
    // nothing.
    KXCONT* k = board(d);
    if (k == nullptr)
        return -241;
    lineIf(Device_setTriggerOutputLineOff, d);
    return KXCONT_setFuncoutSourceLfg(k);
}

bool isFuncoutSourceLfg(Device* d) { return KXCONT_isFuncoutSourceLfg(board(d)) != 0; }

int setLfgFrequency(Device* d, const kx_freq* frequency)
{
    KXCONT* k = board(d);
    return k == nullptr ? -241 : KXCONT_LFG_setFrequency(k, frequency);
}

const kx_freq* getLfgFrequency(Device* d)
{
    KXCONT* k = board(d);
    return k == nullptr ? zeroFrequency() : KXCONT_LFG_getFrequency(k);
}

// Points into the live record, so the value read through it is whatever Funcout_setDefaults last
// stored there.
const kx_freq* getLfgFrequencyMin(Device* d)
{
    KXCONT* k = board(d);
    return k == nullptr ? zeroFrequency() : &k->funcout.lfgFrequencyMin;
}

const kx_freq* getLfgFrequencyMax(Device* d)
{
    KXCONT* k = board(d);
    return k == nullptr ? zeroFrequency() : &k->funcout.lfgFrequencyMax;
}

int setLfgAmplitude(Device* d, double volts)
{
    KXCONT* k = board(d);
    // The board interface takes a float, so a double such as 0.1 keeps about seven significant
    // digits.
    return k == nullptr ? -241 : KXCONT_LFG_setVoltage(k, static_cast<float>(volts));
}

double getLfgAmplitude(Device* d)
{
    KXCONT* k = board(d);
    return k == nullptr ? 0.0 : static_cast<double>(KXCONT_LFG_getVoltage(k));
}

// Op is a template argument, so each instantiation is a plain int(Device*) function that fits a
// slot and needs no stored state.
template <int (*Op)(KXCONT*)>
int boardSetter(Device* d)
{
    KXCONT* k = board(d);
    return k == nullptr ? -241 : Op(k);
}

template <int (*Op)(KXCONT*)>
bool boardQuery(Device* d)
{
    KXCONT* k = board(d);
    return k != nullptr && Op(k) != 0;
}

// The DAC source can be selected with a system record, but its value can be set only through the
// board.
int setFuncoutDac(Device* d, uint32_t value)
{
    KXCONT* k = board(d);
    return k == nullptr ? -241 : KXCONT_setUserOutputDac(k, value);
}

bool isTriggerOutputPulseAtIoupdateEnabled(Device* d)
{
    KXCONT* k = board(d);
    return k != nullptr && KXCONT_isTriggerOutputPulseAtIoupdateEnabled(k) != 0;
}

int enableTriggerOutputPulseAtIoupdate(Device* d, int flag)
{
    KXCONT* k = board(d);
    return k == nullptr ? -241 : KXCONT_enableTriggerOutputPulseAtIoupdate(k, flag);
}

}  // namespace

KXCONT* Funcout_getKxcontPointer(Device* d)
{
    return kx_isInstalled(Device_getFuncoutBoardPtr) ? Device_getFuncoutBoardPtr(d) : nullptr;
}

// The board's record wins when both providers are installed. A board provider that returns null
// falls through to the system provider, whose pointer must address a FuncoutRecord because the
// cast does not check it.
FuncoutRecord* Funcout_getFuncoutPointer(Device* d)
{
    if (KXCONT* k = Funcout_getKxcontPointer(d))
        return &k->funcout;
    if (kx_isInstalled(Device_getFuncoutSystemPtr))
        return static_cast<FuncoutRecord*>(Device_getFuncoutSystemPtr(d));
    return nullptr;
}

void Funcout_registerDeviceFunctions(void)
{
    // Tests that a provider is installed, not that it returns a board. The adapters therefore
    // check for null again when they are called.
    const bool lfg = kx_isInstalled(Device_getFuncoutBoardPtr);
    Device_setFuncoutSourcePulm = setFuncoutSourcePulm;
    Device_isFuncoutSourcePulm = isFuncoutSourcePulm;
    Device_setFuncoutSourceTrigger = setFuncoutSourceTrigger;
    Device_isFuncoutSourceTrigger = isFuncoutSourceTrigger;
    Device_setFuncoutSourceLow = setFuncoutSourceLow;
    Device_isFuncoutSourceLow = isFuncoutSourceLow;
    Device_setFuncoutSourceHigh = setFuncoutSourceHigh;
    Device_isFuncoutSourceHigh = isFuncoutSourceHigh;
    Device_setFuncoutSourceDac = setFuncoutSourceDac;
    Device_isFuncoutSourceDac = isFuncoutSourceDac;
    Device_disableFuncout = disableFuncout;
    Device_enableFuncout = enableFuncout;
    Device_isFuncoutEnabled = isFuncoutEnabled;
    if (lfg) {
        Device_setFuncoutSourceLfg = setFuncoutSourceLfg;
        Device_isFuncoutSourceLfg = isFuncoutSourceLfg;
        Device_setLfgFrequency = setLfgFrequency;
        Device_getLfgFrequency = getLfgFrequency;
        Device_getLfgFrequencyMin = getLfgFrequencyMin;
        Device_getLfgFrequencyMax = getLfgFrequencyMax;
        Device_setLfgAmplitude = setLfgAmplitude;
        Device_getLfgAmplitude = getLfgAmplitude;
        Device_setLfgShapeSine = boardSetter<KXCONT_LFG_setShapeSine>;
        Device_setLfgShapeTriangle = boardSetter<KXCONT_LFG_setShapeTriangle>;
        Device_setLfgShapeSquare = boardSetter<KXCONT_LFG_setShapeSquare>;
        Device_isLfgShapeSine = boardQuery<KXCONT_LFG_isShapeSine>;
        Device_isLfgShapeTriangle = boardQuery<KXCONT_LFG_isShapeTriangle>;
        Device_isLfgShapeSquare = boardQuery<KXCONT_LFG_isShapeSquare>;
    }
    // These four slots are filled without a board too, where the setters return -241 and the query
    // returns false.
    Device_setFuncoutDac = setFuncoutDac;
    Device_isTriggerOutputPulseAtIoupdateEnabled = isTriggerOutputPulseAtIoupdateEnabled;
    Device_disableTriggerOutputPulseAtIoupdate = boardSetter<KXCONT_disableTriggerOutputPulseAtIoupdate>;
    Device_enableTriggerOutputPulseAtIoupdate = enableTriggerOutputPulseAtIoupdate;
}

void Funcout_setDefaults(Device* d)
{
    // Both branches write the same two limits. With neither a board nor a record nothing is
    // written.
    if (KXCONT* k = board(d)) {
        k->funcout.lfgFrequencyMin = LFG_FREQUENCY_MIN;
        k->funcout.lfgFrequencyMax = LFG_FREQUENCY_MAX;
    } else if (FuncoutRecord* f = record(d)) {
        f->lfgFrequencyMin = LFG_FREQUENCY_MIN;
        f->lfgFrequencyMax = LFG_FREQUENCY_MAX;
    }
}

int Funcout_init(Device* d)
{
    const bool boardProvider = kx_isInstalled(Device_getFuncoutBoardPtr);
    if (!boardProvider && !kx_isInstalled(Device_getFuncoutSystemPtr)) {
        printd("Funcout_init(): Error: both Device_getFuncoutBoardPtr and Device_getFuncoutSystemPtr not registered!\n");
        printd("Funcout_init(): Error: access to one FUNC OUT provider is required\n");
        return -113;
    }
    Funcout_registerDeviceFunctions();
    Funcout_setDefaults(d);
    // Switches the output off before the source changes.
    Device_disableFuncout(d);
    // Without a board provider the registration skipped the generator slots, so initialisation has
    // to end here.
    if (!boardProvider)
        return Device_setFuncoutSourceTrigger(d);
    Device_setFuncoutSourceLfg(d);
    Device_setLfgFrequency(d, &DEFAULT_LFG_FREQUENCY);
    Device_setLfgAmplitude(d, DEFAULT_LFG_AMPLITUDE);
    return Device_setLfgShapeSine(d);
}
