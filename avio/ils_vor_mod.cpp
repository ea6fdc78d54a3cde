// ILS/VOR modulation: parameters, the coupling of the ILS depth pairs, the
// tests, the life cycle of a modulator and the registration.
#include "avio/ils_vor_mod.h"

#include <numbers>

#include "core/kxdebug.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "hw/kxspi.h"
#include "scpi/scpi_codes.h"
#include "sweep/sweep.h"

namespace {

// These numbers are passed to the calibration lookup, which knows 1 as localizer and 2 as glide
// slope, so they must stay in step with it.
constexpr int LOC = 1;  // calibration sections
constexpr int GS = 2;

constexpr kx_freq REFERENCE_108MHZ{108'000'000, 0};
constexpr kx_freq REFERENCE_328_6MHZ{328'600'000, 0};

// Bearings are in radians; the maximum is one full turn.
constexpr kx_angle VOR_BEARING_MIN = 0;
constexpr kx_angle VOR_BEARING_MAX = 6.283185307179586;

// Limits of one ILS modulator. Depths are fractions, while ddmMax is already an indicator current:
// divided by ddmFactor it is a depth difference of 0.4 for the localizer and 0.8 for the glide
// slope.
struct IlsLimits {
    double amMin, amMax, sdmMin, sdmMax, ddmMax;
    double ddmFactor;  // indicator current per depth difference
};
constexpr IlsLimits LOC_LIMITS{0.1, 0.3, 0.2, 0.6, 0.00038709677419354843, 0.000967741935483871};
constexpr IlsLimits GS_LIMITS{0.2, 0.6, 0.4, 1.2, 0.0006857142857142856, 0.000857142857142857};
// Any section other than LOC gets the glide slope values, as in the two selectors below.
constexpr const IlsLimits& limits(int s) { return s == LOC ? LOC_LIMITS : GS_LIMITS; }

// Module state outside the record: the record is zeroed by every initialisation.
bool timerMemoryReserved = false;

// Callers use the result without a null test, so the provider must be installed and return a
// record before any operation here runs.
IlsVorModRecord* rec(Device* d) { return Device_getIlsVorModPtr(d); }
// Returns a reference, so the setters write straight into the record.
IlsVorIls& ils(IlsVorModRecord* r, int s) { return s == LOC ? r->localizer : r->glideSlope; }
std::int32_t& testKind(IlsVorModRecord* r, int s) { return s == LOC ? r->localizerTestKind : r->glideSlopeTestKind; }

// ---------------------------------------------------------------- life cycle

enum class Mod { Vor, Loc, Gs };

// Gives write access to the flag that says a modulator is switched on. It can be set while nothing
// plays, because a pause leaves it on.
std::uint8_t& enabledFlag(IlsVorModRecord* r, Mod m)
{
    return m == Mod::Vor ? r->vorEnabled : m == Mod::Loc ? r->localizer.enabled : r->glideSlope.enabled;
}

// Marks the modulator that a pause stopped, so that the resume knows which one to start.
std::uint8_t& resumeFlag(IlsVorModRecord* r, Mod m)
{
    return m == Mod::Vor ? r->vorResume : m == Mod::Loc ? r->localizer.resume : r->glideSlope.resume;
}

int calculate(Device* d, Mod m, std::uint32_t* n, double* period)
{
    switch (m) {
    case Mod::Vor: return calculateVorModulationSamples(d, n, period);
    case Mod::Loc: return calculateIlsLocModulationSamples(d, n, period);
    default: return calculateIlsGsModulationSamples(d, n, period);
    }
}

// Sets the present level once more so that the level code applies the limits that hold now. The
// value is copied first, so the setter is not handed the getter's own pointer. Without both slots
// nothing happens.
void reapplyPower(Device* d)
{
    if (!kx_isInstalled(Device_getPower) || !kx_isInstalled(Device_setPower))
        return;
    const kx_pow p = *Device_getPower(d);
    Device_setPower(d, &p);
}

// A device without a sweep slot or sweep record counts as fixed, so the modulators also work
// there.
bool sweepModesFixed(Device* d)
{
    if (!kx_isInstalled(Device_getSweepPtr))
        return true;
    const SweepRecord* s = Device_getSweepPtr(d);
    return s == nullptr || (s->frequencyMode == SWEEP_MODE_FIX && s->powerMode == SWEEP_MODE_FIX &&
                            s->phaseMode == SWEEP_MODE_FIX);
}

// Switches a modulator on, or recomputes and restarts it when its flag is already set. Both
// conflict checks come before any change, so a refused call leaves the record and the playback as
// they were.
int enable(Device* d, Mod m)
{
    IlsVorModRecord* r = rec(d);
    // One playback memory, count and period: a second modulator would play
    // its samples with the first one's timing.
    for (Mod other : {Mod::Vor, Mod::Loc, Mod::Gs})
        if (other != m && enabledFlag(r, other))
            return SCPI_ERR_SETTINGS_CONFLICT;
    // A sweep, list or chirp owns the level loop.
    if (!sweepModesFixed(d))
        return SCPI_ERR_SETTINGS_CONFLICT;
    if (!enabledFlag(r, m)) {
        // The flag must be set before the level is applied again, because levelLimit() looks at
        // the enabled flags to choose its calibration section.
        enabledFlag(r, m) = 1;
        reapplyPower(d);  // the level code now bounds the level by the modulator's calibration
    }
    // The calculation reports the sample count and the period, and the start call needs exactly
    // this pair for its timing.
    std::uint32_t n = 0;
    double period = 0;
    const int rc = calculate(d, m, &n, &period);
    if (rc != 0)
        return rc;
    return ils_vor_mod_startModulator(d, n, period);
}

// Does nothing for a modulator that is off, so it may be called repeatedly, and it reports 0 in
// both cases.
int disable(Device* d, Mod m)
{
    IlsVorModRecord* r = rec(d);
    if (enabledFlag(r, m)) {
        ils_vor_mod_stopModulator(d);
        // Cleared before the level is applied again, so that the modulator's calibration no longer
        // bounds it.
        enabledFlag(r, m) = 0;
        reapplyPower(d);
    }
    return 0;
}

// Brings a changed parameter into the playback by a full stop and start. While the modulator is
// off the setters that end here merely store their value, and the next enable picks it up.
int update(Device* d, Mod m)
{
    if (!enabledFlag(rec(d), m))
        return 0;
    disable(d, m);
    // The conflict checks run again here. If a sweep has been set up meanwhile, the result is a
    // settings conflict and the modulator stays off.
    return enable(d, m);
}

// The modulator is a template argument, so each instance has the plain signature that a device
// slot takes.
template <Mod M> int enableModulation(Device* d) { return enable(d, M); }
template <Mod M> int disableModulation(Device* d) { return disable(d, M); }
template <Mod M> bool isModulationEnabled(Device* d) { return enabledFlag(rec(d), M) != 0; }

constexpr Mod ilsMod(int s) { return s == LOC ? Mod::Loc : Mod::Gs; }

// ---------------------------------------------------------------- VOR parameters

int updateVor(Device* d) { return update(d, Mod::Vor); }

// Stores one VOR parameter, chosen by the member pointer. Test code goes back to 1, so a value set
// by hand after test 1 or 2 is looked up in the first calibration sub-table again.
template <double IlsVorModRecord::*Field>
int setVorValue(Device* d, double v)
{
    IlsVorModRecord* r = rec(d);
    r->*Field = v;
    r->vorTestCode = 1;
    return updateVor(d);
}

template <double IlsVorModRecord::*Field>
double getVorValue(Device* d) { return rec(d)->*Field; }

// Returns the address of the record's own field, so a caller that keeps the pointer sees later
// changes.
const kx_angle* getVorBearing(Device* d) { return &rec(d)->vorBearing; }
const kx_angle* getVorBearingMin(Device*) { return &VOR_BEARING_MIN; }
const kx_angle* getVorBearingMax(Device*) { return &VOR_BEARING_MAX; }
int setVorBearing(Device* d, const kx_angle* v) { return setVorValue<&IlsVorModRecord::vorBearing>(d, *v); }

// Turns a fixed number into a getter with the slot signature; the device argument is not used.
template <double V> double constant(Device*) { return V; }

// Stores the whole set before a single update, so a running modulator restarts once and does not
// play a mixture of old and new values.
int setVorTest(Device* d, std::int32_t code, double bearing, double index, double am)
{
    IlsVorModRecord* r = rec(d);
    r->vorTestCode = code;
    r->vorBearing = bearing;
    r->vorFmIndex = index;
    r->vorAm0 = am;
    r->vorAm1 = am;
    return updateVor(d);
}

// Keeps the present parameters and test code, unlike the manual tests of the ILS, which set both
// depths.
int setVorModulationTestManual(Device*) { return 0; }
// The four directions differ only in bearing, a quarter turn apart: 0, pi/2, pi and 3 pi/2. They
// share test code 1, and with it the first calibration sub-table.
int setVorModulationTestNorth(Device* d) { return setVorTest(d, 1, 0, 16, 0.3); }
int setVorModulationTestEast(Device* d) { return setVorTest(d, 1, std::numbers::pi / 2, 16, 0.3); }
int setVorModulationTestSouth(Device* d) { return setVorTest(d, 1, std::numbers::pi, 16, 0.3); }
int setVorModulationTestWest(Device* d) { return setVorTest(d, 1, 3 * std::numbers::pi / 2, 16, 0.3); }
// Code 2 selects the second calibration sub-table. Index 15 and depth 0.2 are the lower ends of
// the ranges registered below.
int setVorModulationTest1(Device* d) { return setVorTest(d, 2, 0, 15, 0.2); }
// The counterpart at the upper ends, index 17 and depth 0.4, with code 3 for the third sub-table.
int setVorModulationTest2(Device* d) { return setVorTest(d, 3, 0, 17, 0.4); }

// ---------------------------------------------------------------- ILS parameters

template <int S> int updateIls(Device* d) { return update(d, ilsMod(S)); }

// Sets one tone's depth and leaves the other alone, so both the sum and the difference of the pair
// move. Test kind 1 selects the first calibration sub-table.
template <int S, double IlsVorIls::*Field>
int setIlsDepth(Device* d, double v)
{
    IlsVorModRecord* r = rec(d);
    ils(r, S).*Field = v;
    testKind(r, S) = 1;
    return updateIls<S>(d);
}

template <int S, double IlsVorIls::*Field>
double getIlsDepth(Device* d) { return ils(rec(d), S).*Field; }

// Changes just the on flag. The stored depth and test kind stay, so DDM and SDM still read the
// same with a tone switched off.
template <int S, std::uint8_t IlsVorIls::*Field, std::uint8_t On>
int switchTone(Device* d)
{
    ils(rec(d), S).*Field = On;
    return updateIls<S>(d);
}

template <int S, std::uint8_t IlsVorIls::*Field>
bool isToneOn(Device* d) { return ils(rec(d), S).*Field != 0; }

// The difference is AM1 minus AM0, so the result is positive when AM1 is deeper. For the localizer
// 0.2775 - 0.1225 = 0.155, which the factor turns into 0.00015.
template <int S> double getDdm(Device* d)
{
    const IlsVorIls& m = ils(rec(d), S);
    return (m.am1 - m.am0) * limits(S).ddmFactor;
}

template <int S> double getSdm(Device* d)
{
    const IlsVorIls& m = ils(rec(d), S);
    return m.am0 + m.am1;
}

// Solves the pair from its sum and difference and restarts at most once. A sum of 0.4 and a
// difference of 0.155 give AM0 = 0.1225 and AM1 = 0.2775, the depths of the localizer's left test.
template <int S> int setPair(Device* d, double sdm, double difference)
{
    IlsVorModRecord* r = rec(d);
    ils(r, S).am0 = (sdm - difference) / 2;
    ils(r, S).am1 = (sdm + difference) / 2;
    testKind(r, S) = 1;
    return updateIls<S>(d);
}

// The DDM keeps the SDM and the SDM keeps the DDM.
template <int S> int setDdm(Device* d, double v) { return setPair<S>(d, getSdm<S>(d), v / limits(S).ddmFactor); }
// getDdm returns an indicator current, so it is divided by the factor to get back the depth
// difference that setPair expects.
template <int S> int setSdm(Device* d, double v) { return setPair<S>(d, v, getDdm<S>(d) / limits(S).ddmFactor); }

// One range serves both tones of a modulator, so the AM0 and AM1 slots are given the same
// function.
template <int S> double amMin(Device*) { return limits(S).amMin; }
template <int S> double amMax(Device*) { return limits(S).amMax; }
template <int S> double sdmMin(Device*) { return limits(S).sdmMin; }
template <int S> double sdmMax(Device*) { return limits(S).sdmMax; }
// The range is symmetric about zero, since swapping the two depths only changes the sign.
template <int S> double ddmMin(Device*) { return -limits(S).ddmMax; }
template <int S> double ddmMax(Device*) { return limits(S).ddmMax; }

// The kind is stored with the depths because it picks the calibration sub-table, both for the
// samples' level limits and for later lookups through the record.
template <int S> int setIlsTest(Device* d, std::int32_t kind, double am0, double am1)
{
    IlsVorModRecord* r = rec(d);
    testKind(r, S) = kind;
    ils(r, S).am0 = am0;
    ils(r, S).am1 = am1;
    return updateIls<S>(d);
}

// Depths and calibration sub-table are the same as for the DDM 0 test, since kinds 0 and 1 share
// one; only the stored kind differs.
int setIlsLocModulationTestManual(Device* d) { return setIlsTest<LOC>(d, 0, 0.2, 0.2); }
int setIlsLocModulationTestDdm0(Device* d) { return setIlsTest<LOC>(d, 1, 0.2, 0.2); }
// AM1 exceeds AM0 by 0.155 while the sum stays at 0.4, so the DDM reads +0.00015. The right test
// swaps the depths and reads -0.00015.
int setIlsLocModulationTestLeft(Device* d) { return setIlsTest<LOC>(d, 2, 0.1225, 0.2775); }
int setIlsLocModulationTestRight(Device* d) { return setIlsTest<LOC>(d, 3, 0.2775, 0.1225); }
// Equal depths keep the DDM at 0, but the sum drops from 0.4 to 0.3.
int setIlsLocModulationTestFlag(Device* d) { return setIlsTest<LOC>(d, 4, 0.15, 0.15); }
int setIlsGsModulationTestManual(Device* d) { return setIlsTest<GS>(d, 0, 0.4, 0.4); }
int setIlsGsModulationTestDdm0(Device* d) { return setIlsTest<GS>(d, 1, 0.4, 0.4); }
// A difference of 0.175 times the glide slope factor again gives 0.00015, with the sum kept at
// 0.8. The down test swaps the two.
int setIlsGsModulationTestUp(Device* d) { return setIlsTest<GS>(d, 2, 0.3125, 0.4875); }
int setIlsGsModulationTestDown(Device* d) { return setIlsTest<GS>(d, 3, 0.4875, 0.3125); }
// The DDM is 0 and the sum is 0.7 in place of 0.8.
int setIlsGsModulationTestFlag(Device* d) { return setIlsTest<GS>(d, 4, 0.35, 0.35); }

// ---------------------------------------------------------------- corrections

template <double IlsVorModRecord::*Field>
int setVorCorrection(Device* d, double v)
{
    IlsVorModRecord* r = rec(d);
    r->*Field = v;
    // One flag serves the VOR and the ILS corrections together. Initialisation sets it back to 0,
    // while setDefaults() alone does not touch it.
    r->correctionOverride = 1;
    return updateVor(d);
}

int setVorBearingCorrectionPhase(Device* d, const kx_angle* v)
{
    return setVorCorrection<&IlsVorModRecord::vorBearingCorrectionPhase>(d, *v);
}

// The correction fields are shared by localizer and glide slope, so both are updated. At most one
// of them can be enabled, so at most one restarts; the results of the updates are dropped.
template <double IlsVorModRecord::*Field>
int setIlsCorrection(Device* d, double v)
{
    IlsVorModRecord* r = rec(d);
    r->*Field = v;
    r->correctionOverride = 1;
    updateIls<GS>(d);
    updateIls<LOC>(d);
    return 0;
}

// ---------------------------------------------------------------- common

bool isIlsVorModEnabled(Device* d)
{
    // Stays true during a pause, because the pause keeps the enabled flag set.
    const IlsVorModRecord* r = rec(d);
    return r->vorEnabled || r->localizer.enabled || r->glideSlope.enabled;
}

// Must be asked before rec(), which calls through the record slot.
bool pauseResumeReady()
{
    return kx_isInstalled(Device_isIlsVorModEnabled) && kx_isInstalled(Device_getIlsVorModPtr);
}

// Returns the address of the slot and not its content, so the function called is the one
// registered at the moment of the pause.
int (*const* disableSlot(Mod m))(Device*)
{
    return m == Mod::Vor ? &Device_disableVorModulation
         : m == Mod::Loc ? &Device_disableIlsLocModulation
                         : &Device_disableIlsGsModulation;
}

int (*const* enableSlot(Mod m))(Device*)
{
    return m == Mod::Vor ? &Device_enableVorModulation
         : m == Mod::Loc ? &Device_enableIlsLocModulation
                         : &Device_enableIlsGsModulation;
}

// Pauses nest: only the first one stops the playback, and only the resume that brings the count
// back to 0 starts it. After two pauses the first resume therefore does nothing but count.
int pauseIlsVorMod(Device* d)
{
    if (!pauseResumeReady())
        return SCPI_ERR_UNDEFINED_HEADER;
    IlsVorModRecord* r = rec(d);
    // The count rises even when nothing is running, so that the matching resume finds something to
    // take off.
    if (++r->pauseCount != 1 || !r->running)
        return 0;
    for (Mod m : {Mod::Vor, Mod::Loc, Mod::Gs}) {
        if (!enabledFlag(r, m))
            continue;
        (*disableSlot(m))(d);
        // Set only for a modulator that was really stopped here. The enabled flag alone would not
        // tell this, since it is on before, during and after the pause.
        resumeFlag(r, m) = 1;
        enabledFlag(r, m) = 1;  // the user's setting stays on while paused
        break;
    }
    return 0;
}

int resumeIlsVorMod(Device* d)
{
    if (!pauseResumeReady())
        return SCPI_ERR_UNDEFINED_HEADER;
    IlsVorModRecord* r = rec(d);
    // Checked before the decrement, so surplus resumes cannot move the count away from 0.
    if (r->pauseCount == 0) {
        printd("ils_vor_mod_resume(): Error: more calls than ils_vor_mod_pause()\n");
        return SCPI_ERR_EXECUTION;
    }
    if (--r->pauseCount != 0)
        return 0;
    // The enabled flag is still set from the pause, so enable() leaves the level alone and goes on
    // to compute and start the samples.
    for (Mod m : {Mod::Vor, Mod::Loc, Mod::Gs})
        if (resumeFlag(r, m)) {
            (*enableSlot(m))(d);  // recomputes for the new setting
            break;
        }
    // Forgets the paused modulator whether or not the restart succeeded, so a later pause and
    // resume begins with clean marks. The restart's result is not passed on.
    r->vorResume = r->localizer.resume = r->glideSlope.resume = 0;
    return 0;
}

// Returns an address inside the record, or null when no modulator is enabled, so callers must test
// it. As enable() admits one modulator at a time, the order of the tests does not matter.
const kx_freq* getIlsVorModStartFrequency(Device* d)
{
    const IlsVorModRecord* r = rec(d);
    if (r->vorEnabled)
        return &r->vorReferenceFrequency;
    if (r->glideSlope.enabled)
        return &r->glideSlope.referenceFrequency;
    if (r->localizer.enabled)
        return &r->localizer.referenceFrequency;
    return nullptr;
}

// Takes the limit from the calibration of the enabled modulator and its present test setting. Null
// means that none is enabled or that its section is empty. The query also selects that sub-table
// in the calibration as a side effect.
const kx_pow* levelLimit(Device* d, bool max)
{
    IlsVorModRecord* r = rec(d);
    IlsVorCalTable* t = &r->calibration;
    if (r->vorEnabled)
        return max ? ilsVorMod_calGetVorPmax(t, r->vorTestCode) : ilsVorMod_calGetVorPmin(t, r->vorTestCode);
    if (r->glideSlope.enabled)
        return max ? ilsVorMod_calGetIlsPmax(t, GS, r->glideSlopeTestKind)
                   : ilsVorMod_calGetIlsPmin(t, GS, r->glideSlopeTestKind);
    if (r->localizer.enabled)
        return max ? ilsVorMod_calGetIlsPmax(t, LOC, r->localizerTestKind)
                   : ilsVorMod_calGetIlsPmin(t, LOC, r->localizerTestKind);
    return nullptr;
}

const kx_pow* getIlsVorPmin(Device* d) { return levelLimit(d, false); }
const kx_pow* getIlsVorPmax(Device* d) { return levelLimit(d, true); }

// The table is always the unit's file; the upload that triggers a reload
// writes exactly that file.
int loadIlsVorCalibrationData(Device* d, const char*)
{
    IlsVorCalTable* t = &rec(d)->calibration;
    *t = IlsVorCalTable{};  // nothing of an earlier file survives
    // The caller's path is ignored, which is why the parameter has no name.
    const int rc = ilsVorMod_Csv2Cal(t, ILSVOR_CAL_FILE);
    printd("loadIlsVorCalibrationData(): %s\n", ILSVOR_CAL_FILE);
    if (rc != 0) {
        // Rows ahead of a bad one are already stored by then. With the counts at 0 the lookups
        // report an empty section and do not use half a table.
        ilsVorMod_calClear(t);
        printd("    failed\n");
        return SCPI_ERR_EXECUTION;
    }
    printd("    suceeded\n");
    return 0;
}

void setDefaultIdent(IlsVorIdent* id)
{
    *id = IlsVorIdent{0.1, "KRVN", 0, static_cast<std::uint8_t>(device_config_usesOptionFs() ? 1 : 0), 0};
}

// Puts the record into its start state without touching the calibration or the override flag,
// which ils_vor_mod_init() handles before calling this.
void setDefaults(Device* d, std::int32_t wordMode)
{
    IlsVorModRecord* r = rec(d);
    r->pauseCount = 0;
    r->running = 0;
    // Must come before the test functions at the end, which would otherwise restart a modulator
    // that still counts as enabled.
    r->vorEnabled = r->localizer.enabled = r->glideSlope.enabled = 0;
    r->vorResume = r->localizer.resume = r->glideSlope.resume = 0;
    r->vorReferenceFrequency = REFERENCE_108MHZ;
    r->localizer.referenceFrequency = REFERENCE_108MHZ;
    r->glideSlope.referenceFrequency = REFERENCE_328_6MHZ;
    r->vorPrewarp = r->vorAm0Correction = r->vorAm1Correction = 1.0;
    r->ilsPrewarp = r->ilsAm0Correction = r->ilsAm1Correction = 1.0;
    r->vorBearingCorrectionWeight = 0;
    r->vorBearingCorrectionPhase = 0;
    r->localizer.am0On = r->localizer.am1On = 1;
    r->glideSlope.am0On = r->glideSlope.am1On = 1;
    setDefaultIdent(&r->vorIdent);
    setDefaultIdent(&r->localizer.ident);
    setDefaultIdent(&r->glideSlope.ident);
    // No modulator is enabled, so these only store.
    setIlsLocModulationTestDdm0(d);
    // The test functions supply the start depths, bearing and index, and their kind or code of 1
    // selects the first calibration sub-table.
    setIlsGsModulationTestDdm0(d);
    setVorModulationTestNorth(d);
    r->spiTimerWordMode = wordMode;
}

}  // namespace

// These three let other modules refresh a modulator after a change that affects its samples. They
// return 0 without doing anything when it is off.
int updateVorModulation(Device* d) { return update(d, Mod::Vor); }
int updateIlsLocModulation(Device* d) { return update(d, Mod::Loc); }
int updateIlsGsModulation(Device* d) { return update(d, Mod::Gs); }

// Connects the functions above to the device slots. It writes no record, so it may run before the
// defaults are set, and running it again stores the same pointers.
void ils_vor_mod_registerDeviceFunctions(void)
{
    using R = IlsVorModRecord;
    // VOR state and parameters
    Device_isVorModulationEnabled = isModulationEnabled<Mod::Vor>;
    // Pause and resume call through the enable and disable slots of the three modulators, so these
    // must be filled before either is used.
    Device_disableVorModulation = disableModulation<Mod::Vor>;
    Device_enableVorModulation = enableModulation<Mod::Vor>;
    Device_getVorBearing = getVorBearing;
    Device_getVorBearingMin = getVorBearingMin;
    Device_getVorBearingMax = getVorBearingMax;
    Device_setVorBearing = setVorBearing;
    Device_getVorFmIndex = getVorValue<&R::vorFmIndex>;
    // The index and depth limits are fixed numbers and do not depend on the record.
    Device_getVorFmIndexMin = constant<15.0>;
    Device_getVorFmIndexMax = constant<17.0>;
    Device_setVorFmIndex = setVorValue<&R::vorFmIndex>;
    Device_getVorAm0 = getVorValue<&R::vorAm0>;
    Device_getVorAm0Min = constant<0.2>;
    Device_getVorAm0Max = constant<0.4>;
    Device_setVorAm0 = setVorValue<&R::vorAm0>;
    Device_getVorAm1 = getVorValue<&R::vorAm1>;
    Device_getVorAm1Min = constant<0.2>;
    Device_getVorAm1Max = constant<0.4>;
    Device_setVorAm1 = setVorValue<&R::vorAm1>;
    // calibration and corrections
    Device_loadIlsVorCalibrationData = loadIlsVorCalibrationData;
    // The member pointer picks the field, so one template serves each plain double correction. The
    // phase needs its own wrapper because its slot passes a pointer.
    Device_setVorAmPrewarp = setVorCorrection<&R::vorPrewarp>;
    Device_setVorAm0Correction = setVorCorrection<&R::vorAm0Correction>;
    Device_setVorAm1Correction = setVorCorrection<&R::vorAm1Correction>;
    Device_setVorBearingCorrectionWeight = setVorCorrection<&R::vorBearingCorrectionWeight>;
    Device_setVorBearingCorrectionPhase = setVorBearingCorrectionPhase;
    Device_setIlsAmPrewarp = setIlsCorrection<&R::ilsPrewarp>;
    Device_setIlsAm0Correction = setIlsCorrection<&R::ilsAm0Correction>;
    Device_setIlsAm1Correction = setIlsCorrection<&R::ilsAm1Correction>;
    // VOR tests
    Device_setVorModulationTestManual = setVorModulationTestManual;
    Device_setVorModulationTestNorth = setVorModulationTestNorth;
    Device_setVorModulationTestSouth = setVorModulationTestSouth;
    Device_setVorModulationTestEast = setVorModulationTestEast;
    Device_setVorModulationTestWest = setVorModulationTestWest;
    Device_setVorModulationTest1 = setVorModulationTest1;
    Device_setVorModulationTest2 = setVorModulationTest2;
    // localizer
    Device_isIlsLocModulationEnabled = isModulationEnabled<Mod::Loc>;
    Device_disableIlsLocModulation = disableModulation<Mod::Loc>;
    Device_enableIlsLocModulation = enableModulation<Mod::Loc>;
    Device_isIlsLocAm0Enabled = isToneOn<LOC, &IlsVorIls::am0On>;
    // Switching on, switching off and the query use the same member pointer; a mismatch would
    // compile and act on the other tone.
    Device_enableIlsLocAm0 = switchTone<LOC, &IlsVorIls::am0On, 1>;
    Device_disableIlsLocAm0 = switchTone<LOC, &IlsVorIls::am0On, 0>;
    Device_isIlsLocAm1Enabled = isToneOn<LOC, &IlsVorIls::am1On>;
    Device_enableIlsLocAm1 = switchTone<LOC, &IlsVorIls::am1On, 1>;
    Device_disableIlsLocAm1 = switchTone<LOC, &IlsVorIls::am1On, 0>;
    Device_getIlsLocAm0 = getIlsDepth<LOC, &IlsVorIls::am0>;
    Device_getIlsLocAm0Min = amMin<LOC>;
    Device_getIlsLocAm0Max = amMax<LOC>;
    Device_setIlsLocAm0 = setIlsDepth<LOC, &IlsVorIls::am0>;
    Device_getIlsLocAm1 = getIlsDepth<LOC, &IlsVorIls::am1>;
    Device_getIlsLocAm1Min = amMin<LOC>;
    Device_getIlsLocAm1Max = amMax<LOC>;
    Device_setIlsLocAm1 = setIlsDepth<LOC, &IlsVorIls::am1>;
    Device_getIlsLocDdm = getDdm<LOC>;
    Device_getIlsLocDdmMin = ddmMin<LOC>;
    Device_getIlsLocDdmMax = ddmMax<LOC>;
    Device_setIlsLocDdm = setDdm<LOC>;
    Device_getIlsLocSdm = getSdm<LOC>;
    Device_getIlsLocSdmMin = sdmMin<LOC>;
    Device_getIlsLocSdmMax = sdmMax<LOC>;
    Device_setIlsLocSdm = setSdm<LOC>;
    Device_setIlsLocModulationTestManual = setIlsLocModulationTestManual;
    Device_setIlsLocModulationTestDdm0 = setIlsLocModulationTestDdm0;
    Device_setIlsLocModulationTestLeft = setIlsLocModulationTestLeft;
    Device_setIlsLocModulationTestRight = setIlsLocModulationTestRight;
    Device_setIlsLocModulationTestFlag = setIlsLocModulationTestFlag;
    // glide slope
    Device_isIlsGsModulationEnabled = isModulationEnabled<Mod::Gs>;
    Device_disableIlsGsModulation = disableModulation<Mod::Gs>;
    Device_enableIlsGsModulation = enableModulation<Mod::Gs>;
    Device_isIlsGsAm0Enabled = isToneOn<GS, &IlsVorIls::am0On>;
    Device_enableIlsGsAm0 = switchTone<GS, &IlsVorIls::am0On, 1>;
    Device_disableIlsGsAm0 = switchTone<GS, &IlsVorIls::am0On, 0>;
    Device_isIlsGsAm1Enabled = isToneOn<GS, &IlsVorIls::am1On>;
    Device_enableIlsGsAm1 = switchTone<GS, &IlsVorIls::am1On, 1>;
    Device_disableIlsGsAm1 = switchTone<GS, &IlsVorIls::am1On, 0>;
    Device_getIlsGsAm0 = getIlsDepth<GS, &IlsVorIls::am0>;
    Device_getIlsGsAm0Min = amMin<GS>;
    Device_getIlsGsAm0Max = amMax<GS>;
    Device_setIlsGsAm0 = setIlsDepth<GS, &IlsVorIls::am0>;
    Device_getIlsGsAm1 = getIlsDepth<GS, &IlsVorIls::am1>;
    Device_getIlsGsAm1Min = amMin<GS>;
    Device_getIlsGsAm1Max = amMax<GS>;
    Device_setIlsGsAm1 = setIlsDepth<GS, &IlsVorIls::am1>;
    Device_getIlsGsDdm = getDdm<GS>;
    Device_getIlsGsDdmMin = ddmMin<GS>;
    Device_getIlsGsDdmMax = ddmMax<GS>;
    Device_setIlsGsDdm = setDdm<GS>;
    Device_getIlsGsSdm = getSdm<GS>;
    Device_getIlsGsSdmMin = sdmMin<GS>;
    Device_getIlsGsSdmMax = sdmMax<GS>;
    Device_setIlsGsSdm = setSdm<GS>;
    Device_setIlsGsModulationTestManual = setIlsGsModulationTestManual;
    Device_setIlsGsModulationTestDdm0 = setIlsGsModulationTestDdm0;
    Device_setIlsGsModulationTestUp = setIlsGsModulationTestUp;
    Device_setIlsGsModulationTestDown = setIlsGsModulationTestDown;
    Device_setIlsGsModulationTestFlag = setIlsGsModulationTestFlag;
    // common
    Device_isIlsVorModEnabled = isIlsVorModEnabled;
    Device_pauseIlsVorMod = pauseIlsVorMod;
    Device_resumeIlsVorMod = resumeIlsVorMod;
    Device_getIlsVorModStartFrequency = getIlsVorModStartFrequency;
    Device_getIlsVorPmax = getIlsVorPmax;
    Device_getIlsVorPmin = getIlsVorPmin;
    // The ident slots are filled only for a device with that option and otherwise keep what they
    // held.
    if (device_config_usesOptionAvioIdent())
        ilsVorMod_registerIdentFunctions();
}

int ils_vor_mod_init(Device* d, std::int32_t spiTimerWordMode)
{
    // The first missing function is remembered and not returned at once, so that one call reports
    // both when both are missing.
    int rc = 0;
    if (!kx_isInstalled(Device_getIlsVorModPtr)) {
        printd("ils_vor_mod_init(): Error: Device_getIlsVorModPtr() not registered\n");
        rc = SCPI_ERR_UNDEFINED_HEADER;
    }
    if (!kx_isInstalled(Device_getAlcSetpointForPdelta)) {
        printd("ils_vor_mod_init(): Error: Device_getAlcSetpointForPdelta() not registered\n");
        return SCPI_ERR_UNDEFINED_HEADER;
    }
    if (rc != 0)
        return rc;
    // Comes after the slot check because it writes into the record. Its result is ignored, so the
    // modulators are registered even without calibration, and the path is null because the loader
    // does not use it.
    loadIlsVorCalibrationData(d, nullptr);  // a bad file leaves an empty table
    rec(d)->correctionOverride = 0;
    // Reserved once: a re-initialisation gives the earlier memory back first.
    if (timerMemoryReserved)
        kxspi_spiTimerFreemem();
    // Remembers whether the reservation succeeded, so the next initialisation gives back only
    // memory it really got. A failed reservation does not make this function fail.
    timerMemoryReserved = kxspi_spiTimerAllocmem(ILSVOR_TIMER_MEMORY) == 0;
    ils_vor_mod_registerDeviceFunctions();
    // Runs after the registration, but its test functions are called directly and not through the
    // slots.
    setDefaults(d, spiTimerWordMode);
    return 0;
}

// Clears the mark together with the memory, so a following initialisation does not free it a
// second time. The device slots stay registered.
int ils_vor_mod_free(void)
{
    kxspi_spiTimerFreemem();
    timerMemoryReserved = false;
    return 0;
}
