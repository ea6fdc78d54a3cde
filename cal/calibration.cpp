// Calibration record: reset, coordinate searches, validation and band flags.
#include "cal/calibration.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/kxdebug.h"

namespace {

// The searches compare whole Hz only.
int64_t hzOf(const kx_freq& f)
{
    return f.integer;
}

// A power point truncated toward zero to whole dB (float range is far inside int64).
int64_t wholeDb(float p)
{
    return static_cast<int64_t>(std::trunc(p));
}

// Bitwise search over `bits` index bits: the last index whose value passes `atOrBelow`.
template <class Pred>
int bitSearch(int topBit, Pred atOrBelow)
{
    // topBit must be a power of two and the predicate must hold up to some index and fail after
    // it. If 5 is the last passing index and topBit is 8: 8 fails, 4 passes, 6 fails, 5 passes.
    // Index 0 is never tested, so it is also the answer when nothing passes; the largest possible
    // answer is 2 * topBit - 1.
    int i = 0;
    for (int bit = topBit; bit > 0; bit >>= 1)
        if (atOrBelow(i | bit))
            i |= bit;
    return i;
}

// The pair of neighbouring power points around index i of count points.
void powerPair(int i, int count, CalibrationCoord* coord)
{
    // At the top of the table the pair slides down, so there are still two different points to
    // work with: i = 4 of 5 gives 3 and 4. Only a table of at most one point gives the same index
    // twice.
    if (i + 1 < count) {
        coord->powLow = i;
        coord->powHigh = i + 1;
    } else if (i > 0) {
        coord->powLow = i - 1;
        coord->powHigh = i;
    } else {
        coord->powLow = 0;
        coord->powHigh = 0;
    }
}

int findFrequencyIndex(const Calibration* cal, const kx_freq* f)
{
    const int64_t target = hzOf(*f);
    // The count test has to come first, because the search tries indices up to 2047 whatever the
    // size of the table. Of several points with the same whole Hz the last one is found.
    return bitSearch(1024, [&](int idx) { return idx < cal->pointCount && hzOf(cal->frequency[idx]) <= target; });
}

}  // namespace

void Calibration_reset(Calibration* cal)
{
    // Only the counts and the first entries are rewritten. Entries beyond the counts keep their
    // old contents, so readers must stay inside pointCount and powerCount.
    cal->pointCount = 1;
    cal->powerCount = 1;
    cal->stageCount = 0;
    cal->stageNominal[0] = 0;
    cal->stageAtt[0][0] = 0;
    cal->frequency[0] = kx_freq{0, 0};
    cal->power[0] = 0.0f;
    cal->alcMargin[0] = 16;
    cal->amPowerCount = 1;
    cal->level[0][0] = CalibrationLevelPoint{0, 0, 0};
    cal->alcAtt[0][0] = 0;
    for (int c = 0; c < CALIBRATION_EXT_ATTS; ++c) {
        cal->extAttNominal[c] = 0;
        cal->extAttDelta[0][c] = 0;
    }
    cal->powerStepReciprocal[0] = 0;
    cal->gainBitMask = 0;
    cal->minAttout[0] = 0;
}

void Calibration_init(Calibration* cal)
{
    Calibration_registerDeviceFunctions();
    Calibration_reset(cal);
}

void Calibration_findFrequencyCoord(const Calibration* cal, const kx_freq* f, CalibrationCoord* coord)
{
    const int i = findFrequencyIndex(cal, f);
    coord->freqLow = i;
    coord->freqHigh = i;
    // Bit 0 of bandFlags marks a point that starts a new band. Values must not be interpolated
    // across such a border, so both indices then stay on the lower point.
    if (i + 1 < cal->pointCount && (cal->bandFlags[i + 1] & 1) == 0)
        coord->freqHigh = i + 1;
}

void Calibration_findFrequencyCoordForFreqInterpolation(const Calibration* cal, const kx_freq* f,
                                                        CalibrationCoord* coord)
{
    const int i = findFrequencyIndex(cal, f);
    coord->freqLow = i;
    coord->freqHigh = i;
    // Unlike the plain search, this one accepts the last pair of the table even across a band
    // border: with 10 points and i = 8, the pair is 8 and 9 whatever the flag of point 9.
    if (i + 1 < cal->pointCount && ((cal->bandFlags[i + 1] & 1) == 0 || i + 2 == cal->pointCount))
        coord->freqHigh = i + 1;
}

void Calibration_findPowerCoord(const Calibration* cal, const float* p, CalibrationCoord* coord)
{
    const float level = *p;
    // On equal power points, which mark a zone border, the upper one wins. With powers -10, 0, 0,
    // 10 a level of 0 finds index 2 and the pair 2 and 3, while -1 finds the pair 0 and 1, so a
    // pair does not straddle the border.
    const int i = bitSearch(8, [&](int idx) { return idx < cal->powerCount && !(level < cal->power[idx]); });
    powerPair(i, cal->powerCount, coord);
}

void Calibration_findAmPowerCoord(const Calibration* cal, const float* p, CalibrationCoord* coord)
{
    const float level = *p;
    const uint32_t count = cal->amPowerCount;
    const int i = bitSearch(8, [&](int idx) {
        return static_cast<uint32_t>(idx) < count && !(level < cal->amPower[idx]);
    });
    powerPair(i, static_cast<int>(count > CALIBRATION_AM_POWERS ? CALIBRATION_AM_POWERS : count), coord);
}

void Calibration_findCoord(const Calibration* cal, const kx_freq* f, const float* p, CalibrationCoord* coord)
{
    Calibration_findFrequencyCoord(cal, f, coord);
    Calibration_findPowerCoord(cal, p, coord);
}

void Calibration_findCoordForFreqInterpolation(const Calibration* cal, const kx_freq* f, const float* p,
                                               CalibrationCoord* coord)
{
    Calibration_findFrequencyCoordForFreqInterpolation(cal, f, coord);
    Calibration_findPowerCoord(cal, p, coord);
}

int Calibration_findPowerCoord_moveAlcAttConfigThreshold(const Calibration* cal, const float* p, float offset,
                                                         CalibrationCoord* coord)
{
    // This fills only the power half of coord. In mode 2 the loop below reads coord->freqLow, so
    // the caller must have done the frequency search first.
    Calibration_findPowerCoord(cal, p, coord);
    const int count = cal->powerCount;
    int k = 0;
    // Stops at the first k whose successor lies in another zone or, in mode 2, in a zone with a
    // different alcAtt at this frequency. Zone borders without such a difference are passed over
    // in mode 2.
    for (; k + 1 < count; ++k) {
        const bool changes = cal->alcAttMode == 2
                                 ? cal->alcAtt[cal->zone[k]][coord->freqLow] != cal->alcAtt[cal->zone[k + 1]][coord->freqLow]
                                 : cal->zone[k] != cal->zone[k + 1];
        if (changes)
            break;
    }
    // Without a border there is nothing to move, and the pair of the plain search stands.
    if (k + 1 >= count)
        return 0;
    // The border shifts by offset, and a pair on the wrong side of it is replaced. With powers
    // -10, 0, 0, 10 the border is at k = 1. Offset 2 puts the threshold at 2, so level 1 goes from
    // pair 2 and 3 back to 0 and 1 and returns 0. Offset -2 puts it at -2, so level -1 goes to
    // pair 2 and 3 and returns 1.
    const float threshold = cal->power[k] + offset;
    if (threshold <= *p) {
        if (coord->powLow <= k || coord->powHigh <= k) {
            // The upper point stays inside the table.
            coord->powLow = k + 1;
            coord->powHigh = (k + 2 < count) ? k + 2 : k + 1;
        }
        return 1;
    }
    if (coord->powLow > k || coord->powHigh > k) {
        coord->powLow = k == 0 ? k : k - 1;
        coord->powHigh = k;
    }
    return 0;
}

float Calibration_getPow(const Calibration* cal, int i)
{
    return cal->power[i];
}

uint8_t Calibration_getZone(const Calibration* cal, int i)
{
    return cal->zone[i];
}

int Calibration_getZones(const Calibration* cal)
{
    // A record without power points still has its one zone.
    const int last = cal->powerCount > 0 ? cal->powerCount - 1 : 0;
    // Validation numbers the zones upwards from 0 along the power points, so the last point holds
    // the highest number.
    return cal->zone[last] + 1;
}

uint8_t Calibration_isResultSaturated(const Calibration* cal)
{
    return cal->saturated;
}

uint8_t Calibration_isAlcMarginSupported(const Calibration* cal)
{
    return cal->hasZoneRows;
}

// ---------------------------------------------------------------- validation

int Calibration_validate(Calibration* cal)
{
    return Calibration_validate_ext(cal, 0);
}

int Calibration_validate_ext(Calibration* cal, int polarityCheck)
{
    int result = 0;
    bool inBounds = cal->powerCount >= 2 && cal->powerCount <= CALIBRATION_POWERS && cal->pointCount >= 2 &&
                    cal->pointCount <= CALIBRATION_POINTS;
    // The scan indexes power[] by powerCount, so it may run only once the counts are known to fit.
    if (inBounds) {
        // The zone-indexed tables have 8 rows: more gain zones cannot be looked up.
        int borders = 0;
        // Each pair of equal neighbours is one border and there is one zone more than borders,
        // hence the strict comparison with CALIBRATION_ZONES.
        for (int i = 1; i < cal->powerCount; ++i)
            if (cal->power[i] == cal->power[i - 1])
                ++borders;
        inBounds = borders < CALIBRATION_ZONES;
    }
    if (!inBounds) {
        // The reset sets both counts to 1, so the steps below still run on a consistent record,
        // although the result is -1.
        Calibration_reset(cal);
        result = -1;
    }

    for (int i = 0; i + 1 < cal->powerCount; ++i) {
        const int64_t d = wholeDb(cal->power[i + 1]) - wholeDb(cal->power[i]);
        // The reciprocal is scaled by 2^32: a 5 dB step gives 858993459. A 1 dB step gives 2^32
        // itself, which needs the 64-bit type. The test for d <= 0 avoids a division by zero at
        // zone borders, where the step is 0.
        cal->powerStepReciprocal[i] = d <= 0 ? 0 : (uint64_t{1} << 32) / static_cast<uint64_t>(d);
    }

    cal->zone[0] = 0;
    // Powers -10, 0, 0, 10 give zones 0, 0, 1, 1.
    for (int i = 1; i < cal->powerCount; ++i)
        cal->zone[i] = cal->zone[i - 1] + (cal->power[i] == cal->power[i - 1] ? 1 : 0);

    // Every point starts as a band of its own, so Calibration_findFrequencyCoord pairs no
    // neighbours until Calibration_defineBands clears the flags inside the bands.
    for (int i = 0; i < cal->pointCount; ++i)
        cal->bandFlags[i] = 1;

    // The unit is recognised from the data: the largest variation over frequency of any one
    // attenuator's deltas. Up to 99 counts as tenths of a dB, and a delta of 15 (1.5 dB) becomes
    // 1500.
    int spread = 0;
    for (int c = 0; c < CALIBRATION_EXT_ATTS; ++c) {
        int lo = cal->extAttDelta[0][c];
        int hi = lo;
        for (int i = 1; i < cal->pointCount; ++i) {
            lo = std::min<int>(lo, cal->extAttDelta[i][c]);
            hi = std::max<int>(hi, cal->extAttDelta[i][c]);
        }
        spread = std::max(spread, hi - lo);
    }
    if (spread <= 99) {
        printd("Calibration_validate(): 1/10 dB ext att format -> conversion to 1/1000 dB\n");
        for (int i = 0; i < cal->pointCount; ++i)
            for (int c = 0; c < CALIBRATION_EXT_ATTS; ++c)
                cal->extAttDelta[i][c] = static_cast<int16_t>(cal->extAttDelta[i][c] * 100);
    } else {
        printd("Calibration_validate(): 1/1000 dB ext attformat -> ok\n");
    }

    if (polarityCheck) {
        const int a = cal->level[0][0].alcSetpoint;
        // With a single zone b keeps the value of a, the delta is 0 and the setpoints stay as they
        // are.
        int b = a;
        for (int p = cal->powerCount - 1; p > 0; --p)
            if (cal->zone[p] != cal->zone[0]) {
                b = cal->level[p][0].alcSetpoint;
                break;
            }
        printd("Calibration_validate(): first zone border ALC setpoints are %d, %d, delta %d\n", a, b, b - a);
        if (b - a < 0) {
            printd("    inverted ALC setpoint polarity -> converting to default polarity...\n");
            // Mirrors each setpoint within 0 to 16383, so 1000 becomes 15383.
            for (int p = 0; p < cal->powerCount; ++p)
                for (int i = 0; i < cal->pointCount; ++i)
                    cal->level[p][i].alcSetpoint = static_cast<int16_t>(16383 - cal->level[p][i].alcSetpoint);
            printd("    done\n");
        } else {
            printd("    normal ALC setpoint polarity\n");
        }
    }
    return result;
}

// ---------------------------------------------------------------- bands

int Calibration_forceAlcBands(Calibration* cal, const kx_freq* limits, int n)
{
    for (int k = 0; k < n; ++k) {
        const kx_freq& limit = limits[k];
        CalibrationCoord coord{};
        Calibration_findFrequencyCoord(cal, &limit, &coord);
        const int i = coord.freqLow;
        if (cal->frequency[i].integer == limit.integer && cal->frequency[i].frac == limit.frac) {
            printd("Band limit at %lld Hz is ok\n", static_cast<long long>(limit.integer));
            continue;
        }
        // The search also answers index 0 for a limit below the first point. Without this test
        // point 1 would be pulled below point 0.
        if (kxfreqCompare(&limit, &cal->frequency[0]) < 0)
            continue;
        if (i + 1 >= cal->pointCount) {
            printd("Band limit at %lld is above last calibration point\n", static_cast<long long>(limit.integer));
            continue;
        }
        printd("Band limit at %llu Hz is missing in the calibration table\n",
               static_cast<unsigned long long>(limit.integer));
        printd("Shifting next point which was at %lld Hz\n", static_cast<long long>(cal->frequency[i + 1].integer));
        // Only the frequency changes; the point keeps its levels and attenuations. The order holds
        // because the limit lies between points i and i + 1: with points at 100, 200 and 300 MHz,
        // a limit of 150 MHz moves the second to 150.
        cal->frequency[i + 1] = limit;
    }
    return n;
}

int Calibration_defineBands(Calibration* cal, const kx_freq* limits, int n)
{
    return Calibration_defineBands_ext(cal, limits, n, 0);
}

int Calibration_defineBands_ext(Calibration* cal, const kx_freq* limits, int n, int exactMatch)
{
    // j is the next limit not yet used, so limits must be in ascending order. With exactMatch a
    // limit that no point hits keeps j where it is, and the returned count stays below n.
    int j = 0;
    for (int i = 0; i < cal->pointCount; ++i) {
        // Clears only bit 0, which validation had set; the other bits survive.
        cal->bandFlags[i] &= static_cast<uint8_t>(~1u);
        const int64_t f = hzOf(cal->frequency[i]);
        const bool reached = j < n && (exactMatch ? hzOf(limits[j]) == f : hzOf(limits[j]) <= f);
        if (reached) {
            cal->bandFlags[i] |= 1;
            printd("Calibration_defineBands(): %lld is a band switching band limit   because %lld\n",
                   static_cast<long long>(f), static_cast<long long>(hzOf(limits[j])));
            // One point uses up all limits at or below it. With points at 100 and 200 and limits
            // 120 and 150, both go at 200; a leftover 150 would flag the following point too.
            while (j < n && hzOf(limits[j]) <= f)
                ++j;
            continue;
        }
        // The first point has no predecessor to compare with.
        if (i == 0)
            continue;
        for (int z = 0; z < CALIBRATION_ZONES; ++z)
            if (cal->gainBits[z][i] != cal->gainBits[z][i - 1]) {
                cal->bandFlags[i] |= 1;
                printd("Calibration_defineBands(): %lld is a zone %d gain switching band limit\n",
                       static_cast<long long>(f), z);
            }
        for (int p = 0; p < cal->powerCount; ++p)
            if (cal->level[p][i].stepAttB != cal->level[p][i - 1].stepAttB) {
                printd("Calibration_defineBands(): %lld is a pre doubler DAT switching band limit\n",
                       static_cast<long long>(f));
                // With exactMatch a change of stepAttB is only logged and does not start a band.
                if (!exactMatch)
                    cal->bandFlags[i] |= 1;
                break;
            }
    }
    return j;
}

int Calibration_replaceBandFreqLimFrom2to1Hz(Calibration* cal)
{
    for (int i = 0; i + 1 < cal->pointCount; ++i) {
        // Works on a copy, so the upper point stays put: 999,999,998 Hz below 1,000,000,000 Hz
        // becomes 999,999,999 Hz. Going upwards, each point is compared with a successor that has
        // not been changed yet.
        kx_freq twoBelow = cal->frequency[i + 1];
        twoBelow.integer -= 2;
        if (kxfreqCompare(&cal->frequency[i], &twoBelow) == 0)
            cal->frequency[i].integer += 1;
    }
    return 0;
}
