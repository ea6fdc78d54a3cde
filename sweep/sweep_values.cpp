// Frequency, power and phase of step sweeps: start and stop as the primary
// values, center, span and step derived on demand, the continuous-wave values,
// the next-point rules and the engine's frequency setter.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/kxdebug.h"
#include "device/device_fptrs.h"
#include "device/device_global.h"
#include "hw/kxspi_kxgio.h"
#include "scpi/scpi_codes.h"
#include "sweep/sweep.h"

namespace {

// Keeps the start, stop and fixed values of step sweeps and derives center, span and step from
// them whenever they are asked for or a start needs them. Frequency arithmetic runs on 128-bit
// integers made from a whole and a fractional half, with helpers that hold results within the
// range. Setting a span or center is translated into new start and stop values, and setting a step
// into a number of points. For playing, Sweep_takePlayValues copies the settings into the play
// record, from which the next-point functions compute each point by its index.
__int128 wide(const kx_freq& f)
{
    return static_cast<__int128>((static_cast<unsigned __int128>(static_cast<uint64_t>(f.integer)) << 64) | f.frac);
}

// The inverse of wide: the upper 64 bits are the signed whole part, the lower 64 the fraction
// counted upward from it. So 1.5 is whole 1 with half a unit of fraction, and -0.5 is whole -1
// with the same fraction.
kx_freq narrow(__int128 v)
{
    return kx_freq{static_cast<int64_t>(v >> 64), static_cast<uint64_t>(v)};
}

// Start and stop may lie anywhere in the frequency range, so their sum and
// difference need one bit more than 128. The midpoint comes from the halves
// (kxfreqMidpoint); a difference is kept as its magnitude, which fits unsigned.
kx_freq midpoint(const kx_freq& a, const kx_freq& b)
{
    kx_freq m;
    kxfreqMidpoint(&m, &a, &b);
    return m;
}

unsigned __int128 distance(__int128 a, __int128 b)
{
    using u128 = unsigned __int128;
    // The smaller value is subtracted from the larger in unsigned arithmetic, so the result is
    // exact even where a signed difference would overflow; -1 and 2 give 3 in either order.
    return b >= a ? static_cast<u128>(b) - static_cast<u128>(a) : static_cast<u128>(a) - static_cast<u128>(b);
}

// With a fraction of zero its negative can be represented as well, so the limit works in both
// directions.
constexpr kx_freq kLargestFrequency{std::numeric_limits<int64_t>::max(), 0};

// A signed magnitude as a frequency; above the largest frequency it stays there.
kx_freq signedFrequency(bool negative, unsigned __int128 magnitude)
{
    // The magnitude is limited before it becomes signed; one with the top bit set would otherwise
    // turn into a negative number.
    const auto largest = static_cast<unsigned __int128>(wide(kLargestFrequency));
    const auto v = static_cast<__int128>(magnitude < largest ? magnitude : largest);
    return narrow(negative ? -v : v);
}

// a + b and a - b, staying at the largest frequency when the result leaves the range.
kx_freq sumWithin(__int128 a, __int128 b)
{
    __int128 sum;
    // A sum overflows only when both terms have the same sign, so the sign of b tells which end
    // was passed. The all-ones magnitude is then cut to the largest frequency.
    if (__builtin_add_overflow(a, b, &sum))
        return signedFrequency(b < 0, ~static_cast<unsigned __int128>(0));
    return narrow(sum);
}

kx_freq differenceWithin(__int128 a, __int128 b)
{
    __int128 difference;
    // A difference overflows only with operands of opposite sign: a positive b means the result
    // fell below the range, a negative one that it rose above.
    if (__builtin_sub_overflow(a, b, &difference))
        return signedFrequency(b > 0, ~static_cast<unsigned __int128>(0));
    return narrow(difference);
}

double hz(const kx_freq& f) { return kxfreq2double(&f, nullptr); }

SweepRecord* sweepOf(Device* d) { return Device_getSweepPtr(d); }

SweepSourceRecord* sourceOf(Device* d)
{
    // Without a source query the fixed values are those of source 0.
    const int32_t source = kx_isInstalled(Device_getSource) ? Device_getSource(d) : 0;
    return Device_getSweepSourcePtr(d, source);
}

bool allFixed(const SweepRecord* s)
{
    return s->frequencyMode == SWEEP_MODE_FIX && s->powerMode == SWEEP_MODE_FIX && s->phaseMode == SWEEP_MODE_FIX;
}

// ---------------------------------------------------------------- frequency

int setFrequencyStart(Device* d, const kx_freq* f)
{
    // Stores only the primary value; center, span and step are recalculated by their getters and
    // at the start of a sweep. Where a chirp update is installed it runs at once, and its result
    // becomes the answer.
    if (!kx_isInstalled(Device_getSweepPtr))
        return SCPI_ERR_UNDEFINED_HEADER;
    sweepOf(d)->startFrequency = *f;
    return kx_isInstalled(Device_updateChirp) ? Device_updateChirp(d) : 0;
}

int setFrequencyStop(Device* d, const kx_freq* f)
{
    if (!kx_isInstalled(Device_getSweepPtr))
        return SCPI_ERR_UNDEFINED_HEADER;
    sweepOf(d)->stopFrequency = *f;
    return kx_isInstalled(Device_updateChirp) ? Device_updateChirp(d) : 0;
}

const kx_freq* getFrequencyStart(Device* d) { return &sweepOf(d)->startFrequency; }
const kx_freq* getFrequencyStop(Device* d) { return &sweepOf(d)->stopFrequency; }

// The value is recalculated on each call, as the setters do not keep it up to date. The pointer
// leads into the sweep record, so its content changes with the next calculation.
const kx_freq* getFrequencySpan(Device* d)
{
    calculateFrequencyCenterSpanStep(sweepOf(d));
    return &sweepOf(d)->frequencySpan;
}
const kx_freq* getFrequencyCenter(Device* d)
{
    calculateFrequencyCenterSpanStep(sweepOf(d));
    return &sweepOf(d)->centerFrequency;
}
const kx_freq* getFrequencyStep(Device* d)
{
    calculateFrequencyCenterSpanStep(sweepOf(d));
    return &sweepOf(d)->frequencyStep;
}

const kx_freq* getFrequencySpanMin(Device*)
{
    // The answer lives in a shared global, so a caller has to use or copy it before another
    // function fills the same variable.
    globalKxFreq = kx_freq{0, 0};
    return &globalKxFreq;
}

const kx_freq* getFrequencySpanMax(Device* d)
{
    // Both limits are needed for a difference; if one is missing, the largest frequency is
    // answered.
    if (kx_isInstalled(Device_getFrequencyMax) && kx_isInstalled(Device_getFrequencyMin))
        globalKxFreq = narrow(wide(*Device_getFrequencyMax(d)) - wide(*Device_getFrequencyMin(d)));
    else
        globalKxFreq = kLargestFrequency;
    return &globalKxFreq;
}

// start := center - half, stop := center + half.
int setStartStop(Device* d, __int128 center, __int128 half)
{
    // The ends are computed with the limiting helpers, so a center near the edge of the number
    // range does not wrap around.
    const kx_freq a = differenceWithin(center, half);
    const kx_freq b = sumWithin(center, half);
    int rc = setFrequencyStart(d, &a);
    if (rc == 0)
        rc = setFrequencyStop(d, &b);
    return rc;
}

int setFrequencySpan(Device* d, const kx_freq* span)
{
    SweepRecord* s = sweepOf(d);
    // Here the span has priority and the center gives way. With limits 0 and 100 and a sweep from
    // 10 to 30, a span of 60 has half 30; the center 20 lies below the lowest possible 30, moves
    // there, and the sweep becomes 0 to 60.
    const __int128 half = wide(*span) >> 1;
    __int128 center = wide(midpoint(s->startFrequency, s->stopFrequency));
    printd("setFrequencySpan(): current center frequency %f\n", hz(narrow(center)));
    const __int128 lowest = (kx_isInstalled(Device_getFrequencyMin) ? wide(*Device_getFrequencyMin(d)) : 0) + half;
    printd("setFrequencySpan(): min center frequency %f\n", hz(narrow(lowest)));
    const __int128 highest =
        (kx_isInstalled(Device_getFrequencyMax) ? wide(*Device_getFrequencyMax(d)) : wide(kLargestFrequency)) - half;
    printd("setFrequencySpan(): max center frequency %f\n", hz(narrow(highest)));
    if (center < lowest) {
        printd("setFrequencySpan() warning: desired start frequency too low, increasing center\n");
        center = lowest;
    } else if (center > highest) {
        printd("setFrequencySpan() warning: desired stop frequency too high, reducing center\n");
        center = highest;
    }
    printd("setFrequencySpan(): new start / stop frequency %f / %f\n", hz(differenceWithin(center, half)),
           hz(sumWithin(center, half)));
    return setStartStop(d, center, half);
}

int setFrequencyCenter(Device* d, const kx_freq* c)
{
    // Here the center has priority and the span gives way. With limits 0 and 100 and a sweep from
    // 10 to 50, center 90 leaves room for a half span of 10, so the new sweep runs from 80 to 100.
    SweepRecord* s = sweepOf(d);
    const __int128 center = wide(*c);
    const __int128 start = wide(s->startFrequency);
    const __int128 stop = wide(s->stopFrequency);
    // The span may need 129 bits: it is kept as half := span >> 1 and its last bit.
    __int128 half = (stop >> 1) - (start >> 1) - (start & ~stop & 1);
    // Halving both ends first avoids the overflow, and the last term corrects the lost bits. In
    // smallest units, start 1 and stop 4 give 2 - 0 - 1 = 1 with odd set, which stands for the
    // span 3.
    bool odd = ((start ^ stop) & 1) != 0;
    // A span above 2 x m is reduced to 2 x m.
    auto limitTo = [&](__int128 m) {
        // With equal halves the odd bit decides: the span is then one smallest unit above twice
        // the limit.
        if (half > m || (half == m && odd)) {
            half = m;
            odd = false;
        }
    };
    if (kx_isInstalled(Device_getFrequencyMin))
        limitTo(center - wide(*Device_getFrequencyMin(d)));
    if (kx_isInstalled(Device_getFrequencyMax))
        limitTo(wide(*Device_getFrequencyMax(d)) - center);
    return setStartStop(d, center, half);
}

// The step is not kept: it sets the number of points, and the step getter
// answers the step those points give.
int setFrequencyStep(Device* d, const kx_freq* step)
{
    // With a span of 100 Hz, a step of 30 Hz gives floor(3.33 + 1.5) = 4 points, and the step
    // getter then answers about 33.3 Hz.
    SweepRecord* s = sweepOf(d);
    // The sign is dropped, since the direction follows from start and stop.
    const double stepHz = std::fabs(hz(*step));
    if (stepHz == 0)
        return SCPI_ERR_ILLEGAL_PARAM;
    // The distance counts in units of 2^-64 Hz; the factor brings it to Hz.
    const double span = static_cast<double>(distance(wide(s->startFrequency), wide(s->stopFrequency))) * 0x1p-64;
    double points = std::floor(span / stepHz + 1.5);
    // A step much wider than the span would leave a single point: span 10 and step 30 give 1,
    // raised to 2 so that both ends are played.
    if (!(points >= 2))
        points = 2;
    // Limited before the conversion, because a double beyond the range of uint32_t has no defined
    // result there.
    if (points > 4'294'967'295.0)
        points = 4'294'967'295.0;
    return Device_setSweepPoints(d, static_cast<uint32_t>(points));
}

int setFrequencyFixed(Device* d, const kx_freq* f)
{
    SweepRecord* s = sweepOf(d);
    // The value is kept even while a sweep runs; it goes to the hardware when sweep_executeChannel
    // returns the frequency to FIX.
    sourceOf(d)->frequency = *f;
    if (!allFixed(s))
        return 0;
    // The trigger wait has to be set up before the frequency is written, since it is meant for
    // that change.
    if (s->cwTrigger)
        kxgio_setTransientAction(kxgio_awaitTrigger);
    setCurrentFrequency(d, f);
    return 0;
}

const kx_freq* getFrequencyFixed(Device* d) { return &sourceOf(d)->frequency; }

// ---------------------------------------------------------------- power

int setPowerStart(Device* d, const kx_pow* p)
{
    sweepOf(d)->startPower = *p;
    return 0;
}
int setPowerStop(Device* d, const kx_pow* p)
{
    sweepOf(d)->stopPower = *p;
    return 0;
}
const kx_pow* getPowerStart(Device* d) { return &sweepOf(d)->startPower; }
const kx_pow* getPowerStop(Device* d) { return &sweepOf(d)->stopPower; }
const kx_pow* getPowerStep(Device* d)
{
    calculatePowerSpanAndStep(sweepOf(d));
    return &sweepOf(d)->powerStep;
}

int setPowerFixed(Device* d, const kx_pow* p)
{
    SweepRecord* s = sweepOf(d);
    sourceOf(d)->power = *p;
    // While the power itself is swept or listed, the new value is only kept. With all quantities
    // fixed it is set directly; during a frequency or phase sweep it goes through the in-sweep
    // setter, if one is installed.
    if (s->powerMode != SWEEP_MODE_FIX)
        return 0;
    if (allFixed(s))
        Device_setPower(d, p);
    else if (kx_isInstalled(Device_setPowerInSweep))
        Device_setPowerInSweep(d, p);
    return 0;
}
const kx_pow* getPowerFixed(Device* d) { return &sourceOf(d)->power; }

// ---------------------------------------------------------------- phase

int setPhaseStart(Device* d, const kx_angle* a)
{
    sweepOf(d)->startPhase = *a;
    return 0;
}
int setPhaseStop(Device* d, const kx_angle* a)
{
    sweepOf(d)->stopPhase = *a;
    return 0;
}
const kx_angle* getPhaseStart(Device* d) { return &sweepOf(d)->startPhase; }
const kx_angle* getPhaseStop(Device* d) { return &sweepOf(d)->stopPhase; }
const kx_angle* getPhaseStep(Device* d)
{
    calculatePhaseSpanAndStep(sweepOf(d));
    return &sweepOf(d)->phaseStep;
}

int setPhaseFixed(Device* d, const kx_angle* a)
{
    SweepRecord* s = sweepOf(d);
    SweepSourceRecord* src = sourceOf(d);
    src->phase = *a;
    if (!allFixed(s))
        return 0;
    Device_setPhase(d, a);
    // The stored phase is replaced by the one the device reports, so a later query answers what
    // was realised. A null answer leaves the requested phase in place.
    if (kx_isInstalled(Device_getPhase))
        if (const kx_angle* realised = Device_getPhase(d))
            src->phase = *realised;
    return 0;
}
const kx_angle* getPhaseFixed(Device* d) { return &sourceOf(d)->phase; }

uint32_t drawIndex(const SweepPlayValues* p, uint32_t index, int inIndexOrder)
{
    // Zero points leave the index as it is, which also keeps the subtractions below from wrapping.
    if (p->direction == SWEEP_DIR_UP || inIndexOrder || p->points == 0)
        return index;
    // With 5 points, index 0 becomes 4 and index 4 becomes 0; the index must be below the number
    // of points.
    if (p->direction == SWEEP_DIR_DOWN)
        return p->points - 1 - index;
    // The remaining direction draws at random and ignores the index, so points can repeat within a
    // pass. The upper bound is limited because the generator takes signed 32-bit values.
    const int32_t hi = static_cast<int32_t>(std::min<uint32_t>(p->points - 1, std::numeric_limits<int32_t>::max()));
    return static_cast<uint32_t>(kxstuff_getRandomNumber(0, hi));
}

}  // namespace

// ---------------------------------------------------------------- derived values and points

void calculateFrequencyCenterSpanStep(SweepRecord* s)
{
    const __int128 start = wide(s->startFrequency);
    const __int128 stop = wide(s->stopFrequency);
    s->centerFrequency = midpoint(s->startFrequency, s->stopFrequency);
    // The span keeps its direction as a sign: start 30 and stop 10 give the magnitude 20 and the
    // span -20. Dividing the magnitude makes the step truncate toward zero in both directions.
    const bool down = stop < start;
    const unsigned __int128 magnitude = distance(start, stop);
    s->frequencySpan = signedFrequency(down, magnitude);
    // A single point or none has no interval to divide by, so the step is the whole span and the
    // ratio is neutral.
    if (s->points <= 1) {
        s->frequencyStep = s->frequencySpan;
        s->logRatio = 1.0;
        return;
    }
    // Magnitude divided, truncating, sign restored.
    s->frequencyStep = signedFrequency(down, magnitude / (s->points - 1));
    // The constant factor between neighbouring points for spacing other than linear: 10 to 1000
    // with 3 points gives 100 to the power 1/2, thus 10, and the points 10, 100, 1000.
    s->logRatio = std::pow(hz(s->stopFrequency) / hz(s->startFrequency), 1.0 / (s->points - 1));
}

void calculatePowerSpanAndStep(SweepRecord* s)
{
    s->powerSpan = s->stopPower - s->startPower;
    // Up to 2 points the step equals the span, which also avoids dividing by zero for one point.
    // Five points from 0 to 10 have 4 intervals and a step of 2.5.
    s->powerStep = s->points <= 2 ? s->powerSpan : s->powerSpan / static_cast<float>(s->points - 1);
}

void calculatePhaseSpanAndStep(SweepRecord* s)
{
    s->phaseSpan = s->stopPhase - s->startPhase;
    // Follows the same rule as the power step, with the span signed from start to stop.
    s->phaseStep = s->points <= 2 ? s->phaseSpan : s->phaseSpan / (s->points - 1);
}

void Sweep_takePlayValues(SweepRecord* s)
{
    // The derived values come first, because the copy below takes them from the record. Later
    // changes by the setters do not reach the copy until it is taken again.
    calculateFrequencyCenterSpanStep(s);
    calculatePowerSpanAndStep(s);
    calculatePhaseSpanAndStep(s);
    SweepPlayValues& p = s->play;
    p.frequencyMode = s->frequencyMode;
    p.powerMode = s->powerMode;
    p.phaseMode = s->phaseMode;
    p.startFrequency = s->startFrequency;
    p.stopFrequency = s->stopFrequency;
    p.frequencyStep = s->frequencyStep;
    p.logRatio = s->logRatio;
    p.startPower = s->startPower;
    p.stopPower = s->stopPower;
    p.powerStep = s->powerStep;
    p.startPhase = s->startPhase;
    p.stopPhase = s->stopPhase;
    p.phaseStep = s->phaseStep;
    p.points = s->points;
    p.count = s->count;
    p.dwell = s->dwell;
    p.delay = s->delay;
    p.spacing = s->spacing;
    p.direction = s->direction;
    p.alcPresetInUse = s->alcPresetInUse;
    p.blanking = s->blanking;
    p.cwTransientSeparation = s->cwTransientSeparation;
    // Only an upward sweep begins with its start values; a downward or random one has the stop
    // values as its first current values.
    const bool up = s->direction == SWEEP_DIR_UP;
    p.currentFrequency = up ? s->startFrequency : s->stopFrequency;
    p.currentPower = up ? s->startPower : s->stopPower;
    p.currentPhase = up ? s->startPhase : s->stopPhase;
}

void Sweep_getNextPointFrequency(SweepPlayValues* p, uint32_t index, int inIndexOrder)
{
    // Each point is computed from the start and its index, not from the previous point, so
    // rounding does not add up. With start 100, step 25, 5 points and direction down, index 1 is
    // drawn as 3 and gives 175.
    const uint32_t i = drawIndex(p, index, inIndexOrder);
    if (p->spacing == SWEEP_SPACING_LIN) {
        kx_freq offset;
        kxfreqMultiplyByInt32(&offset, &p->frequencyStep, i);
        kxfreqAdd(&p->currentFrequency, &p->startFrequency, &offset);
    } else {
        // With start 10 and ratio 10, the drawn index 2 gives the factor 100 and the point 1000.
        const double factor = std::pow(p->logRatio, static_cast<double>(i));
        kxfreqMultiplyByDouble(&p->currentFrequency, &p->startFrequency, &factor);
    }
}

void Sweep_getNextPointPower(SweepPlayValues* p, uint32_t index, int inIndexOrder)
{
    const uint32_t i = drawIndex(p, index, inIndexOrder);
    // With other than linear spacing the current power stays as it is.
    if (p->spacing == SWEEP_SPACING_LIN)
        p->currentPower = p->startPower + p->powerStep * static_cast<float>(i);
}

void Sweep_getNextPointPhase(SweepPlayValues* p, uint32_t index, int inIndexOrder)
{
    const uint32_t i = drawIndex(p, index, inIndexOrder);
    // Phase follows the power rule: other than linear spacing leaves the current phase unchanged.
    if (p->spacing == SWEEP_SPACING_LIN)
        p->currentPhase = p->startPhase + i * p->phaseStep;
}

// Coupled sources need the source enumeration, which no module of this model
// installs; without it every point goes to the one source.
int setCurrentFrequency(Device* d, const kx_freq* f)
{
    return Device_setFrequency(d, f);
}

void sweepFrequency_registerDeviceFunctions(void)
{
    Device_setFrequencyFixed = setFrequencyFixed;
    Device_getFrequencyFixed = getFrequencyFixed;
    Device_setFrequencyStart = setFrequencyStart;
    Device_getFrequencyStart = getFrequencyStart;
    Device_setFrequencyStop = setFrequencyStop;
    Device_getFrequencyStop = getFrequencyStop;
    Device_setFrequencyStep = setFrequencyStep;
    Device_getFrequencyStep = getFrequencyStep;
    Device_getFrequencyCenter = getFrequencyCenter;
    Device_setFrequencyCenter = setFrequencyCenter;
    Device_getFrequencySpan = getFrequencySpan;
    Device_getFrequencySpanMin = getFrequencySpanMin;
    Device_getFrequencySpanMax = getFrequencySpanMax;
    Device_setFrequencySpan = setFrequencySpan;
}

// The phase step gets a query but no setter, as it follows from start, stop and the number of
// points.
void sweepPhase_registerDeviceFunctions(void)
{
    Device_setPhaseFixed = setPhaseFixed;
    Device_getPhaseFixed = getPhaseFixed;
    Device_setPhaseStart = setPhaseStart;
    Device_getPhaseStart = getPhaseStart;
    Device_setPhaseStop = setPhaseStop;
    Device_getPhaseStop = getPhaseStop;
    Device_getPhaseStep = getPhaseStep;
}

// As with phase, the power step can only be read here; it changes through start, stop or the
// number of points.
void sweepPower_registerDeviceFunctions(void)
{
    Device_setPowerFixed = setPowerFixed;
    Device_getPowerFixed = getPowerFixed;
    Device_setPowerStart = setPowerStart;
    Device_getPowerStart = getPowerStart;
    Device_setPowerStop = setPowerStop;
    Device_getPowerStop = getPowerStop;
    Device_getPowerStep = getPowerStep;
}
