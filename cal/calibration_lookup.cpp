// Level, attenuation and AM lookups. The results are hardware words a unit was
// calibrated against, so every step keeps its precision: single-precision
// temporaries, wrapping 64-bit products, exact integer frequency interpolation,
// double for the attenuators. This file is built without contraction.
#include <cmath>
#include <cstdint>
#include <limits>

#include "cal/calibration.h"
#include "core/kxdebug.h"

namespace {

CalibrationAm interpAmCal{};

int64_t hzOf(const kx_freq& f)
{
    return f.integer;
}

// Power borders are cut to whole dB because powerStepReciprocal is built from whole-dB steps. The
// cut goes toward zero, so 10.5 becomes 10 and -10.5 becomes -10.
float wholeDbF(float p)
{
    return std::trunc(p);
}

// Truncation toward zero that saturates instead of leaving the int64 range.
int64_t truncToInt64(double v)
{
    if (std::isnan(v))
        return 0;
    // The bound is 2^63 as a double. The largest int64 has no exact double, so the test must be >=
    // here; a cast at or above this bound would be undefined.
    if (v >= 9.2233720368547758e18)
        return std::numeric_limits<int64_t>::max();
    if (v <= -9.2233720368547758e18)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Rounding half away from zero, kept in 16 bits.
int16_t roundToInt16(double v)
{
    // The narrowing keeps the low 16 bits and does not saturate, so 40000 comes out as -25536.
    return static_cast<int16_t>(truncToInt64(std::round(v)));
}

// Truncation to unsigned 32 bits; negative (and NaN) give 0.
uint32_t truncToUint32(double v)
{
    // The negated comparison is deliberate: NaN fails v > 0 and leaves here too, where a test for
    // v <= 0 would let it through to the cast.
    if (!(v > 0.0))
        return 0;
    if (v >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

// Returns a pointer to member, so one interpolation routine serves all three columns of the level
// table. A selector other than 0 or 1 gives stepAttB.
int16_t CalibrationLevelPoint::*fieldOf(int which)
{
    return which == 0 ? &CalibrationLevelPoint::alcSetpoint
                      : which == 1 ? &CalibrationLevelPoint::stepAttA : &CalibrationLevelPoint::stepAttB;
}

constexpr int ALC_SETPOINT = 0;
constexpr int STEP_ATT_A = 1;
constexpr int STEP_ATT_B = 2;

// Holds one frequency point fixed and interpolates across the coordinate's power pair. It
// overwrites cal->saturated on each call, so a caller that combines two points must save the flag
// in between.
uint16_t interpolateAt(Calibration* cal, const float* p, const CalibrationCoord* coord, int point, int which)
{
    const auto field = fieldOf(which);
    return Calibration_interpolate(cal, p, coord, cal->level[coord->powLow][point].*field,
                                   cal->level[coord->powHigh][point].*field);
}

// Interpolates in power at both frequency points first, then in frequency between the two words.
// Neither the power level nor the frequency is clamped to the bracketing pair.
uint16_t interpolate2D(Calibration* cal, const float* p, const kx_freq* f, const CalibrationCoord* coord, int which)
{
    const uint16_t aL = interpolateAt(cal, p, coord, coord->freqLow, which);
    // The second interpolation clears the flag, so the first result is kept aside and both are
    // merged; otherwise saturation at the lower point alone would be lost.
    const uint8_t satL = cal->saturated;
    const uint16_t aH = interpolateAt(cal, p, coord, coord->freqHigh, which);
    cal->saturated = (satL || cal->saturated) ? 1 : 0;
    const int64_t fL = hzOf(cal->frequency[coord->freqLow]);
    const int64_t fH = hzOf(cal->frequency[coord->freqHigh]);
    if (coord->freqLow == coord->freqHigh || fL == fH)
        return aL;
    // Exact in 128 bits, so an extrapolation outside the pair cannot wrap: below 0
    // it stays at 0, above the word's range at its maximum.
    const __int128 x = hzOf(*f);
    const __int128 d = __int128{fH} - fL;
    // Each word is weighted by the distance to the opposite point, and half the divisor is added
    // so the division rounds. With words 10 and 13 at 100 Hz and 200 Hz and f at 150 Hz, n is 500
    // + 650 + 50 = 1200 and v is 12, from an exact 11.5.
    const __int128 n = __int128{aL} * (fH - x) + __int128{aH} * (x - fL) + (d >> 1);
    const __int128 v = n / d;
    if (v < 0)
        return 0;
    return v > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(v);
}

// Linear in frequency between two attenuations at the coordinate's points.
double betweenPoints(const Calibration* cal, const CalibrationCoord* coord, const kx_freq* f, double aL, double aH)
{
    const double fL = static_cast<double>(hzOf(cal->frequency[coord->freqLow]));
    const double fH = static_cast<double>(hzOf(cal->frequency[coord->freqHigh]));
    // Without a frequency, or when both points have the same one, the lower point's value stands;
    // the second case would otherwise divide by zero.
    if (f == nullptr || fL == fH)
        return aL;
    const double x = static_cast<double>(hzOf(*f));
    // With 2 dB at 100 Hz, 4 dB at 300 Hz and f at 150 Hz this is (150 * 2 + 50 * 4) / 200 = 2.5
    // dB. A frequency outside the pair extrapolates along the same line.
    return ((fH - x) * aL + (x - fL) * aH) / (fH - fL);
}

// The table stores a deviation per frequency point from one nominal value per attenuator, so a
// nominal of 10000 with a delta of -150 gives 9.85 dB.
float extAtt(const Calibration* cal, const CalibrationCoord* coord, const kx_freq* f, int c)
{
    const double aL = cal->extAttNominal[c] * 0.001 + cal->extAttDelta[coord->freqLow][c] * 0.001;
    const double fL = static_cast<double>(hzOf(cal->frequency[coord->freqLow]));
    const double fH = static_cast<double>(hzOf(cal->frequency[coord->freqHigh]));
    if (f == nullptr || fL == fH)
        return static_cast<float>(aL);
    const double aH = cal->extAttNominal[c] * 0.001 + cal->extAttDelta[coord->freqHigh][c] * 0.001;
    return static_cast<float>(betweenPoints(cal, coord, f, aL, aH));
}

// Treats the stage row as a deviation from its nominal value and returns the sum in dB,
// interpolated in frequency when f is given.
double stageRowAtt(const Calibration* cal, const CalibrationCoord* coord, const kx_freq* f, int k)
{
    const double nominal = cal->stageNominal[k] * 0.001;
    const double aL = cal->stageAtt[k][coord->freqLow] * 0.001 + nominal;
    const double aH = cal->stageAtt[k][coord->freqHigh] * 0.001 + nominal;
    return betweenPoints(cal, coord, f, aL, aH);
}

int16_t interpolateSignedAt(Calibration* cal, const float* p, const CalibrationCoord* coord, int point, int which)
{
    const auto field = fieldOf(which);
    return Calibration_interpolateSignedInt(cal, p, coord, cal->level[coord->powLow][point].*field,
                                            cal->level[coord->powHigh][point].*field);
}

// Signed counterpart of interpolate2D. It rounds twice: each power interpolation already yields a
// whole code, and the frequency step then rounds between those two codes.
int16_t interpolate2DSigned(Calibration* cal, const float* p, const kx_freq* f, const CalibrationCoord* coord,
                            int which)
{
    const int16_t aL = interpolateSignedAt(cal, p, coord, coord->freqLow, which);
    const uint8_t satL = cal->saturated;
    const int16_t aH = interpolateSignedAt(cal, p, coord, coord->freqHigh, which);
    cal->saturated = (satL || cal->saturated) ? 1 : 0;
    const int64_t fL = hzOf(cal->frequency[coord->freqLow]);
    const int64_t fH = hzOf(cal->frequency[coord->freqHigh]);
    // Equal frequencies at two points would divide by zero.
    if (hzOf(*f) == fL || coord->freqLow == coord->freqHigh || fL == fH)
        return aL;
    // The differences are taken as integers before the conversion to float. Near 20 GHz
    // neighbouring floats lie 2048 Hz apart, so converting first would spoil the ratio for close
    // points.
    const float ratio = static_cast<float>(hzOf(*f) - fL) / static_cast<float>(fH - fL);
    const float v = static_cast<float>(aL) + ratio * static_cast<float>(aH - aL);
    // Halves go away from zero: codes -10 and -5 at a ratio of 0.5 give -7.5 and return -8.
    return roundToInt16(v);
}

}  // namespace

// Fixed-point linear interpolation in power: the weighted sum is multiplied by 2^32 / step instead
// of being divided by the step. For points at 0 and 10 dBm with values 100 and 200 and a level of
// 2.5 dBm, the sum is 750 + 500 = 1250 and the result 125.
uint16_t Calibration_interpolate(Calibration* cal, const float* p, const CalibrationCoord* coord, int16_t vL,
                                 int16_t vH)
{
    cal->saturated = 0;
    const int pL = coord->powLow;
    const int pH = coord->powHigh;
    // A single power point needs no weighting. Leaving here also keeps the last point from
    // indexing powerStepReciprocal, which has one entry fewer than the power table.
    if (pL == pH)
        return static_cast<uint16_t>(vL);
    const float level = *p;
    const float dH = wholeDbF(cal->power[pH]) - level;
    const float dL = level - wholeDbF(cal->power[pL]);
    // Both products are rounded to single precision before they are added. Merging these steps or
    // widening them can change the integer that the truncation below yields, and with it the
    // hardware word.
    const float tL = static_cast<float>(vL) * dH;
    const float tH = static_cast<float>(vH) * dL;
    const float s = tL + tH;
    const int64_t r = truncToInt64(s);
    // Multiplied as unsigned because signed overflow is undefined. The wrapped bits still give the
    // right two's-complement product for a negative sum.
    const int64_t q = static_cast<int64_t>(static_cast<uint64_t>(r) * cal->powerStepReciprocal[pL]);
    // Adds one half in units of 2^-32, then shifts arithmetically, which rounds to nearest with
    // halves going up: -0.5 becomes 0, and only results below that turn negative and count as
    // saturated.
    const int64_t v = static_cast<int64_t>(static_cast<uint64_t>(q) + (uint64_t{1} << 31)) >> 32;
    if (v < 0) {
        cal->saturated = 1;
        return 0;
    }
    return static_cast<uint16_t>(v);
}

uint16_t Calibration_getAlcSetpoint2D(Calibration* cal, const float* p, const kx_freq* f,
                                      const CalibrationCoord* coord)
{
    return interpolate2D(cal, p, f, coord, ALC_SETPOINT);
}

uint16_t Calibration_getStepAttenuationA2D(Calibration* cal, const float* p, const kx_freq* f,
                                           const CalibrationCoord* coord)
{
    return interpolate2D(cal, p, f, coord, STEP_ATT_A);
}

// Works at the lower frequency point only, so the setpoint steps from one grid point to the next;
// the 2D variant interpolates between them.
uint16_t Calibration_getAlcSetpoint(Calibration* cal, const float* p, const CalibrationCoord* coord)
{
    return interpolateAt(cal, p, coord, coord->freqLow, ALC_SETPOINT);
}

uint16_t Calibration_getStepAttenuationA(Calibration* cal, const float* p, const CalibrationCoord* coord)
{
    return interpolateAt(cal, p, coord, coord->freqLow, STEP_ATT_A);
}

// Not interpolated in either direction: the code of the lower power and lower frequency point
// holds until the next point. The saturation flag is left as it was.
uint16_t Calibration_getStepAttenuationB(const Calibration* cal, const CalibrationCoord* coord)
{
    return static_cast<uint16_t>(cal->level[coord->powLow][coord->freqLow].stepAttB);
}

// Change of the attenuation code per dB of level at the lower frequency point. Codes 20 and 40
// across a 10 dB step give about 2 codes per dB. A single power point has no slope and gives 0.
double Calibration_getStepAttAInterpSlope(const Calibration* cal, const CalibrationCoord* coord)
{
    if (coord->powLow == coord->powHigh)
        return 0.0;
    const int64_t diff = int64_t{cal->level[coord->powHigh][coord->freqLow].stepAttA} -
                         cal->level[coord->powLow][coord->freqLow].stepAttA;
    const int64_t q = static_cast<int64_t>(static_cast<uint64_t>(diff) * cal->powerStepReciprocal[coord->powLow]);
    return static_cast<double>(q) * 0x1p-32;
}

// In mode 2 the configuration follows the attenuation stored for this zone and frequency, so it
// can change along the frequency axis. In the other modes the zone number alone decides, and zone
// 0 is configuration 0.
int Calibration_getAlcAttConfig(const Calibration* cal, const CalibrationCoord* coord)
{
    const uint8_t zone = cal->zone[coord->powLow];
    if (cal->alcAttMode == 2)
        return cal->alcAtt[zone][coord->freqLow] != 0 ? 1 : 0;
    return zone != 0 ? 1 : 0;
}

uint8_t Calibration_getAlcAttenuation(const Calibration* cal, const CalibrationCoord* coord)
{
    if (cal->alcAttMode == 2)
        return cal->alcAtt[cal->zone[coord->powLow]][coord->freqLow];
    // Outside mode 2, row 0 serves all zones.
    return cal->alcAtt[0][coord->freqLow];
}

int32_t Calibration_getAlcMargin(const Calibration* cal, const CalibrationCoord* coord)
{
    return cal->alcMargin[coord->freqLow];
}

int Calibration_isHighDACMode(const Calibration* cal, const CalibrationCoord* coord)
{
    return cal->alcMargin[coord->freqLow] == 0 ? 1 : 0;
}

float Calibration_getAlcSlope(const Calibration* cal, const CalibrationCoord* coord)
{
    const int steps = cal->level[coord->powLow][coord->freqLow].alcSetpoint -
                      cal->level[coord->powHigh][coord->freqLow].alcSetpoint;
    // Equal setpoints (also a one-point table) would divide by zero.
    if (steps == 0)
        return 0.0f;
    // Both differences are taken lower minus upper, so their signs cancel: 0 and 10 dBm with
    // setpoints 1000 and 3000 give -10 / -2000 = 0.005 dB per step.
    const float dp = cal->power[coord->powLow] - cal->power[coord->powHigh];
    return dp / static_cast<float>(steps);
}

float Calibration_getExtAttA(const Calibration* cal, const CalibrationCoord* coord, const kx_freq* f)
{
    return extAtt(cal, coord, f, 0);
}

float Calibration_getExtAttB(const Calibration* cal, const CalibrationCoord* coord, const kx_freq* f)
{
    return extAtt(cal, coord, f, 1);
}

float Calibration_getExtAttC(const Calibration* cal, const CalibrationCoord* coord, const kx_freq* f)
{
    return extAtt(cal, coord, f, 2);
}

float Calibration_getExtAttD(const Calibration* cal, const CalibrationCoord* coord, const kx_freq* f)
{
    return extAtt(cal, coord, f, 3);
}

float Calibration_getNomExtAttA(const Calibration* cal)
{
    return static_cast<float>(cal->extAttNominal[0] * 0.001);
}

float Calibration_getNomExtAttB(const Calibration* cal)
{
    return static_cast<float>(cal->extAttNominal[1] * 0.001);
}

float Calibration_getNomExtAttC(const Calibration* cal)
{
    return static_cast<float>(cal->extAttNominal[2] * 0.001);
}

float Calibration_getNomExtAttD(const Calibration* cal)
{
    return static_cast<float>(cal->extAttNominal[3] * 0.001);
}

float Calibration_getExtAttRefLevel(const Calibration* cal)
{
    return static_cast<float>(cal->stageNominal[0] * 0.001);
}

int Calibration_setExtAttRefLevel(Calibration* cal, float value)
{
    // Rewrites the same entry that Calibration_getExtAtt uses as its reference and
    // Calibration_getTotalExtAtt searches as row 0, so later lookups there change too. Digits
    // below 0.001 dB are cut off: 12.3456 is stored as 12345.
    cal->stageNominal[0] = static_cast<int32_t>(truncToInt64(value * 1000.0f));
    return 0;
}

float Calibration_getPELimit(const Calibration* cal)
{
    const float limit = static_cast<float>(cal->stageNominal[1] * 0.001);
    printd("Calibration_getPELimit: %.1f dBm", limit);
    return limit;
}

// Adds up the selected nominal stage values, at most eight, and looks for one calibrated row with
// exactly that nominal. If there is none, the total is put together from several rows.
float Calibration_getTotalExtAtt(const Calibration* cal, const CalibrationCoord* coord, const kx_freq* f, int n,
                                 const float* stageValues, uint32_t mask)
{
    float sum = 0.0f;
    for (int s = 0; s < n && s < 8; ++s)
        if (mask & (1u << s))
            sum = static_cast<float>(static_cast<double>(sum) + static_cast<double>(stageValues[s]));

    for (int k = 0; k < CALIBRATION_STAGES; ++k)
        if (cal->stageNominal[k] * 0.001 == static_cast<double>(sum))
            return static_cast<float>(stageRowAtt(cal, coord, f, k));

    float remaining = sum;
    double total = 0.0;
    // Greedy search from the highest row down, using each row at most once. With nominals 10, 20
    // and 40 in ascending rows and a sum of 30, 40 is too large, 20 leaves 10, and 10 leaves 0.
    // The returned total contains the calibrated values, not the nominal ones.
    for (int k = CALIBRATION_STAGES - 1; k >= 0; --k) {
        const double nominal = cal->stageNominal[k] * 0.001;
        if (k == 0)
            printd("Calibration_getTotalExtAtt(): Combination of Pe stages don't reaches the Att values, the "
                   "closest is used \n");
        // A row with nominal 0 would pass the test below and add its deviation without reducing
        // the remainder.
        if (nominal == 0.0)
            continue;
        if (nominal <= static_cast<double>(remaining)) {
            total = total + stageRowAtt(cal, coord, f, k);
            remaining = static_cast<float>(static_cast<double>(remaining) - nominal);
        }
        if (remaining == 0.0f)
            break;
    }
    return static_cast<float>(total);
}

float Calibration_getExtAtt(const Calibration* cal, const CalibrationCoord* coord, const kx_freq* f, float* level)
{
    const double ref = cal->stageNominal[0] * 0.001;
    if (cal->stageCount <= 2) {
        *level = 200.0f;
        return static_cast<float>(ref);
    }
    int best = 0;
    float e = 200.0f;
    // Starts at row 2 because entries 0 and 1 hold the reference and the power limit. The search
    // ends at the first row that brings no improvement, so the order of the rows matters.
    for (int k = 2; k < cal->stageCount && k < CALIBRATION_STAGES; ++k) {
        const double a = betweenPoints(cal, coord, f, cal->stageAtt[k][coord->freqLow] * 0.001,
                                       cal->stageAtt[k][coord->freqHigh] * 0.001);
        const double candidate = *level + a;
        // Distances count in whole dB: with a reference of 10, candidates 12.9 and 12.1 are both 2
        // away, so the second ends the search and the first is kept.
        if (std::fabs(std::trunc(candidate - ref)) < std::fabs(std::trunc(e - ref))) {
            best = k;
            e = static_cast<float>(candidate);
        } else {
            break;
        }
    }
    *level = e;
    return static_cast<float>(cal->stageNominal[best] * 0.001);
}

// The coordinate is taken by value because the AM power search below replaces its power indices;
// the caller's own, which index the level table, stay intact.
const CalibrationAm* Calibration_getAm(const Calibration* cal, const float* p, CalibrationCoord coord)
{
    if (cal->amPowerCount == 1) {
        // With one AM power, an entry of three zeros counts as empty, and the search moves up in
        // frequency to the first filled one. If all are empty, the result is zero.
        for (int i = coord.freqLow; i < cal->pointCount; ++i) {
            interpAmCal = CalibrationAm{cal->amDepth[i], cal->am[0][i].vva, cal->am[0][i].alc};
            if (interpAmCal.depth != 0 || interpAmCal.vva != 0 || interpAmCal.alc != 0)
                break;
        }
        return &interpAmCal;
    }
    Calibration_findAmPowerCoord(cal, p, &coord);
    const int aL = coord.powLow;
    const int aH = coord.powHigh;
    const int fL = coord.freqLow;
    interpAmCal.depth = cal->amDepth[fL];
    if (aL == aH)
        return &interpAmCal;
    const double a = static_cast<float>(*p - cal->amPower[aL]);
    const double b = static_cast<float>(cal->amPower[aH] - *p);
    const double d = static_cast<float>(cal->amPower[aH] - cal->amPower[aL]);
    // Linear between the two AM powers; the added 0.5 makes the later truncation round. Values 100
    // and 105 at 0 and 10 dBm with a level of 3 dBm give 101.5 + 0.5, so 102.
    const double vva = (a * cal->am[aH][fL].vva + b * cal->am[aL][fL].vva) / d + 0.5;
    const double alc = (a * cal->am[aH][fL].alc + b * cal->am[aL][fL].alc) / d + 0.5;
    interpAmCal.vva = static_cast<uint16_t>(truncToUint32(vva));
    interpAmCal.alc = static_cast<uint16_t>(truncToUint32(alc));
    return &interpAmCal;
}

// The minimum applies only when the level lies in the same zone as the highest power point; in
// other zones 0 is returned.
int32_t Calibration_getMinAttout(const Calibration* cal, const CalibrationCoord* coord)
{
    const int last = cal->powerCount > 0 ? cal->powerCount - 1 : 0;
    return cal->zone[coord->powLow] == cal->zone[last] ? cal->minAttout[coord->freqLow] : 0;
}

int Calibration_getGainstage(const Calibration* cal, const CalibrationCoord* coord, int bit)
{
    // Shifting a 32-bit word by a negative count or by more than 31 is undefined, so such bits
    // read as 0.
    if (bit < 0 || bit > 31)
        return 0;
    // Bits outside gainBitMask read as 0 whatever the row holds: with bits 0110 and mask 0010, bit
    // 1 gives 1 and bit 2 gives 0.
    const uint32_t bits = cal->gainBits[cal->zone[coord->powLow]][coord->freqLow] & cal->gainBitMask;
    return (bits >> bit) & 1u;
}

double Calibration_getAmDepthPathC(const Calibration* cal, const CalibrationCoord* coord)
{
    return cal->amDepth[coord->freqLow] * 0.001;
}

double Calibration_getAmPrewPathCVva(const Calibration* cal, const CalibrationCoord* coord)
{
    return cal->am[0][coord->freqLow].vva;
}

double Calibration_getAmPrewPathCAlc(const Calibration* cal, const CalibrationCoord* coord)
{
    // Scaled by 0.001, whereas the vva getter returns its table word unscaled.
    return cal->am[0][coord->freqLow].alc * 0.001;
}

// Interpolates in double with the power points untruncated, unlike the unsigned version. Negative
// results are valid here, so the flag is cleared and never set. Codes -20 and 20 at 0 and 10 dBm
// with a level of 2.5 dBm give -100 * 0.1 = -10.
int16_t Calibration_interpolateSignedInt(Calibration* cal, const float* p, const CalibrationCoord* coord,
                                         int16_t vL, int16_t vH)
{
    cal->saturated = 0;
    const int pL = coord->powLow;
    const int pH = coord->powHigh;
    if (pL == pH)
        return vL;
    const double level = *p;
    const double s = vL * (static_cast<double>(cal->power[pH]) - level) +
                     vH * (level - static_cast<double>(cal->power[pL]));
    return roundToInt16(s * (static_cast<double>(cal->powerStepReciprocal[pL]) * 0x1p-32));
}

int16_t Calibration_getStepAttenuationASignedInt(Calibration* cal, const float* p, const CalibrationCoord* coord)
{
    return interpolateSignedAt(cal, p, coord, coord->freqLow, STEP_ATT_A);
}

int16_t Calibration_getStepAttenuationBSignedInt(Calibration* cal, const float* p, const CalibrationCoord* coord)
{
    return interpolateSignedAt(cal, p, coord, coord->freqLow, STEP_ATT_B);
}

int16_t Calibration_getStepAttenuationA2D_signedInt(Calibration* cal, const float* p, const kx_freq* f,
                                                    const CalibrationCoord* coord)
{
    return interpolate2DSigned(cal, p, f, coord, STEP_ATT_A);
}

int16_t Calibration_getStepAttenuationB2D_signedInt(Calibration* cal, const float* p, const kx_freq* f,
                                                    const CalibrationCoord* coord)
{
    return interpolate2DSigned(cal, p, f, coord, STEP_ATT_B);
}

// ---------------------------------------------------------------- AM power deviation

namespace {

struct Poly {
    double c4, c3, c2, c1, c0;
};

// The constant terms are not zero, so a depth of 0 still yields about 0.05 dB. At full depth (m =
// 1) the sums are 4.6336 dB for the carrier and 6.3926 dB for the average power.
constexpr Poly CARRIER{14.1239, -18.17, 10.0163, -1.3836, 0.047};
constexpr Poly AVERAGE{13.9926, -18.584, 12.3406, -1.4042, 0.0476};

// Adds the terms from the highest power down and rounds to float once, at the end. Regrouping the
// products can change the last digits. The depth is not limited to the range 0 to 1.
float evaluate(const Poly& c, double m)
{
    const double t4 = (((c.c4 * m) * m) * m) * m;
    const double t3 = ((c.c3 * m) * m) * m;
    double s = t4 + t3;
    s = s + (c.c2 * m) * m;
    s = s + c.c1 * m;
    s = s + c.c0;
    return static_cast<float>(s);
}

}  // namespace

float AM_getCarrierPowerDeviation(double m)
{
    return evaluate(CARRIER, m);
}

float AM_getAveragePowerDeviation(double m)
{
    return evaluate(AVERAGE, m);
}

void AM_setPrewarpSlope(double)
{
}
