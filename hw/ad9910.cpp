#include "hw/ad9910.h"

#include <cmath>

#include "core/kxdebug.h"
#include "core/kxmath.h"
#include "core/kxmath_ld.h"
#include "hw/ad9910_regs.h"
#include "scpi/scpi_codes.h"

namespace {

// Double to u32 without undefined behaviour: NaN and negatives give 0, too
// large gives all ones.
uint32_t saturateU32(double x)
{
    if (!(x > 0.0))
        return 0;
    if (x >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(x);
}

uint32_t limitRate(uint32_t rate)
{
    return rate > AD9910_DRG_RATE_MAX ? AD9910_DRG_RATE_MAX : rate;
}

}  // namespace

double AD9910_systemClock(const kx_freq* fIn, uint32_t inputDivider)
{
    const double f = kxfreq2double(fIn, nullptr);
    return inputDivider ? f / 2.0 : f;
}

double AD9910_timebaseClosest(double fSys, double requested)
{
    const double T = AD9910_DRG_CLOCKS_PER_STEP / fSys;
    uint32_t n = saturateU32(std::floor(requested / T + 0.5));
    if (n < 1)
        n = 1;
    if (n > AD9910_DRG_RATE_MAX)
        n = AD9910_DRG_RATE_MAX;
    printd("AD9910_getChirpTimebaseClosest(): time base %f ns\n", T * 1e9);
    return n * T;
}

int AD9910_computeChirp(const AD9910_ChirpRequest* rq, AD9910_ChirpRamp* ramp)
{
    if (kxfreqCompare(&rq->start, &rq->stop) == 0 || (rq->manual && rq->points < 2))
        return SCPI_ERR_SETTINGS_CONFLICT;

    const double fSys = AD9910_systemClock(&rq->fIn, rq->inputDivider);
    const double fOut = kxfreq2double(&rq->fOut, nullptr);
    const double T = AD9910_DRG_CLOCKS_PER_STEP / fSys;

    kx_freq centre;
    kxfreqAdd(&centre, &rq->start, &rq->stop);
    kxfreqShiftRight(&centre, 1);
    kx_freq span;
    kxfreqSubtract(&span, &rq->stop, &rq->start);
    if (kxfreqNegative(&span))
        kxfreqInvert(&span, &span);
    const double c = kxfreq2double(&centre, nullptr);
    const double S = kxfreq2double(&span, nullptr) / c * 4294967296.0 * fOut / fSys;

    uint32_t rate;
    uint32_t step;
    uint64_t s;
    if (rq->manual) {
        rate = saturateU32(std::floor(rq->dwell / T + 0.5));
        rate = rate == 0 ? 1 : limitRate(rate);
        step = saturateU32(std::floor(S / (rq->points - 1) + 0.5));
        // A span word below half the point count rounds the step to 0.
        if (step == 0)
            step = 1;
        s = uint64_t{rq->points - 1} * step;
    } else {
        const double w = rq->time / (T * S);
        uint32_t num = 0;
        uint32_t den = 0;
        kxmath_rationalApproximation(w, 100, &num, &den);
        if (num == 0) {
            step = saturateU32(std::floor(1.0 / w));
            rate = 1;
        } else {
            rate = num;
            step = den;
        }
        if (step == 0)
            step = 1;
        rate = limitRate(rate);
        s = saturateU32(std::floor(S));
    }

    ramp->rate = rate;
    ramp->step = step;
    ramp->upper = static_cast<uint32_t>((uint64_t{rq->ftw} << (rq->inputDivider & 1u)) + s / 2);
    ramp->lower = ramp->upper - static_cast<uint32_t>(s);

    const uint64_t points = (s + step - 1) / step + 1;
    ramp->points = points > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(points);
    ramp->time = static_cast<double>(rate) * static_cast<double>(points) * T;
    ramp->dwell = ramp->time / static_cast<double>(points);
    const double stepFrequency = step / 4294967296.0 * c * fSys / fOut;
    double2kxfreq(&stepFrequency, &ramp->stepFrequency);

    if (kxfreqCompare(&rq->start, &rq->stop) < 0)
        ramp->descending = rq->down == 0 ? 1 : 0;
    else
        ramp->descending = rq->down == 1 ? 1 : 0;
    return 0;
}

void AD9910_computeHighResolution(const kx_freq* fIn, uint64_t word, const kx_freq* fOut,
                                  AD9910_HighResRamp* ramp)
{
    KXMATH_LONG_DOUBLE in;
    KXMATH_LONG_DOUBLE w;
    KXMATH_LONG_DOUBLE norm;
    KXMATH_LONG_DOUBLE out;
    KXMATH_LONG_DOUBLE corr;
    ld_fromKxfreq(&in, *fIn);
    ld_fromUint64(&w, word);
    ld_multiply(&norm, in, w);
    ld_divideByPow2(&norm, norm, 32);
    ld_fromKxfreq(&out, *fOut);
    ld_subtract(&corr, out, norm);
    const double c = ld_toDouble(corr);

    const double u = ld_toDouble(in) * 5.82076609e-11;   // about 2^-34 of the clock
    double dPhi = 65536.0;
    for (int i = 0; i < 17 && c < u * dPhi / 65535.0; ++i)
        dPhi /= 2.0;
    const double divP = dPhi * u / c;
    ramp->rate = divP > 65535.0 ? 65535u : saturateU32(std::floor(divP + 0.5));
    ramp->step = saturateU32(std::floor(dPhi + 0.5));
    printd("    fOutSet %f, fOutNorm %f, fOutCorr %f\n", ld_toDouble(out), ld_toDouble(norm), c);
    printd("    dPhi %f, divP %f\n", dPhi, divP);
}
