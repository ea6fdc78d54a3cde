/*
 * Measures the level loop and the VCO of each source at chosen frequencies and levels, writes a
 * text report and turns failures into a negative result. Limits and flags come from the device's
 * SelftestParam, whose level list prepareSource rebuilds for each source; every point is then set,
 * waited for, read and judged. The fast test takes three frequencies and three levels. The full
 * test steps through the whole range, optionally again with FM on, then adds the communication,
 * JESD and per-source bit checks. The per-source bits are only printed, so they have to be saved
 * before it runs.
 */
#include "device/selftest.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cal/calibration.h"
#include "core/kxdebug.h"
#include "core/kxstuff_time.h"
#include "core/kxtypes.h"
#include "device/device.h"
#include "device/device_fptrs.h"
#include "device/device_global.h"
#include "device/startup.h"
#include "platform/kx_path.h"

// Date and time at which this source file was compiled; a build that does not recompile it keeps
// the older values in the report.
const char* const DEVICE_BUILD_DATE = __DATE__;
const char* const DEVICE_BUILD_TIME = __TIME__;

namespace {

// At or below this frequency the highest level is measured but not judged.
constexpr double kTenMHz = 10e6;
// Wait of 0.5 s once a source is prepared; between a level change and its reading only kReadingUs
// passes.
constexpr uint32_t kSettleUs = 500'000;
constexpr uint32_t kReadingUs = 100;
constexpr int kTemperatures = 10;
constexpr int kTemperatureNames = 256;

kx_freq freqOf(double hz)
{
    kx_freq f{};
    double2kxfreq(&hz, &f);
    return f;
}

double hzOf(const kx_freq& f) { return kxfreq2double(&f, nullptr); }

// The report: deleted, then reopened for appending; closed with the scope.
struct Report {
    // Stays null when the file cannot be opened. Both tests check it before their first line(),
    // which passes it to vfprintf unchecked.
    std::FILE* f = nullptr;
    Report()
    {
        const std::string path = kx_path(KX_SELFTEST_FILE);
        std::remove(path.c_str());
        f = std::fopen(path.c_str(), "a");
    }
    ~Report()
    {
        if (f != nullptr)
            std::fclose(f);
    }
    // A copy would close the same FILE a second time in its destructor.
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;
    // The format is argument 2 because the implicit this pointer counts as argument 1.
    __attribute__((format(printf, 2, 3))) void line(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        std::vfprintf(f, format, args);
        va_end(args);
    }
};

void waitUs(uint32_t us)
{
    RTIME deadline = 0;
    kx_abstime_setnew(&deadline, us);
    kx_abstime_wait(&deadline);
}

// The levels of one source: selected from the calibration, then the highest
// dropped (flag 8) or lowered by 4 dB (flag 9).
void selectLevels(Device* device, SelftestParam* p)
{
    // Asked for after prepareSource has switched the source. Without a calibration the list is
    // empty: the fast test then falls back to 0 dBm, while the full test steps through the
    // frequencies without taking a reading.
    const Calibration* cal = Device_getCalibration(device);
    if (cal != nullptr) {
        getPowerForSelftest(cal, p);
    } else {
        p->levelCount = 0;
    }
    // Both flags may act together, the drop first: -10, 0, 10, 18 becomes -10, 0, 10 and then -10,
    // 0, 6. The list is rebuilt for each source, so the 4 dB do not add up.
    if (p->dropHighestLevel != 0 && p->levelCount > 0)
        p->levelCount--;
    if (p->lowerHighestLevel != 0 && p->levelCount > 0)
        p->levels[p->levelCount - 1] -= 4.0f;
}

// Steps 2.1 and 2.2 of both tests for one source.
void prepareSource(Device* device, SelftestParam* p, int32_t source)
{
    Device_setSource(device, source);
    Device_enableRf(device);
    selectLevels(device, p);
    const kx_pow zero = 0.0f;
    Device_setPowerFixed(device, &zero);
    Device_setFrequencyFixed(device, &p->startFrequency);
    if (kx_isInstalled(Device_setAlcBandwidthHigh))
        Device_setAlcBandwidthHigh(device);
    waitUs(kSettleUs);
}

struct Reading {
    uint32_t level = 0;       // the value judged against the window
    uint32_t adc = 0;         // ALC ADC of the difference mode
    uint32_t difference = 0;  // |setpoint - ADC| of the difference mode
    // Stays 0 where no VCO ADC is installed, which vcoFails accepts as a pass.
    uint32_t vco = 0;
};

// fullTest: the control side is the ALC control value where installed.
Reading takeReading(Device* device, const SelftestParam* p, bool fullTest)
{
    Reading r;
    // The difference mode takes precedence over the control-side flag. Its level value goes into
    // the report only; the tests judge the difference instead.
    if (p->differenceMode != 0) {
        r.level = Device_getAlcDac(device);
        r.adc = Device_getAlcAdc(device);
        const uint32_t setpoint = Device_getAlcSetpoint(device);
        // Subtracted in a signed 64-bit type, because unsigned values would wrap: setpoint 100 and
        // ADC 130 give 30, not 4294967266.
        r.difference = static_cast<uint32_t>(std::llabs(static_cast<long long>(setpoint) - r.adc));
        printd("abs(calibAlcSetpoint-processedValue): %d \n", static_cast<int>(r.difference));
        printd("Controller Value: %d \n", static_cast<int>(r.level));
    } else if (p->controlSideReading != 0) {
        r.level = fullTest && kx_isInstalled(Device_getAlcControlValue) ? Device_getAlcControlValue(device)
                                                                         : Device_getAlcDac(device);
    } else {
        r.level = Device_getAlcAdc(device);
    }
    r.vco = kx_isInstalled(Device_getVcoAdc) ? Device_getVcoAdc(device) : 0;
    printd("Controller Value: %d \n", static_cast<int>(r.level));
    return r;
}

// Both limits belong to the window, so a value equal to either one passes.
bool outside(uint32_t value, uint32_t low, uint32_t high) { return value < low || value > high; }

// Bit 2: a VCO reading above 0 at a frequency above the direct path, outside its window.
bool vcoFails(Device* device, const SelftestParam* p, const Reading& r, const kx_freq& f)
{
    if (r.vco == 0)
        return false;
    // At the direct path's maximum itself the reading is still ignored. Without that slot, or when
    // it answers null, the window applies at every frequency.
    if (kx_isInstalled(Device_getDdsDirectPathMaxFreq)) {
        const kx_freq* direct = Device_getDdsDirectPathMaxFreq(device);
        if (direct != nullptr && kxfreqCompare(&f, direct) <= 0)
            return false;
    }
    return outside(r.vco, p->vcoWindowLow, p->vcoWindowHigh);
}

int32_t finish(Report& report, uint16_t bits)
{
    // The result is the negated bit set: no failure gives 0, bits 0 and 2 together (5) give -5.
    const int32_t result = static_cast<int16_t>(-static_cast<int32_t>(bits));
    report.line("999;%d\r\n", static_cast<int>(result));
    return result;
}

// One pass of the full test over the frequency points; k carries over between
// passes. fm: the FM pass (line 21, difference check under flag 11 too).
uint16_t fullPass(Device* device, Report& report, const SelftestParam* p, int32_t source, int& k, bool fm)
{
    uint16_t bits = 0;
    kx_freq end{};
    // One step beyond the stop frequency, so that the loop is still entered for the point that
    // gets clamped to the stop.
    kxfreqAdd(&end, &p->stopFrequency, &p->stepFrequency);
    // The normal pass starts from 0 and gets its first two points from the special cases for k.
    // The FM pass finds k already advanced and adds a step to the start frequency at once.
    kx_freq point = fm ? p->startFrequency : kx_freq{};
    bool lastPoint = false;
    while (!lastPoint && kxfreqCompare(&point, &end) < 0) {
        // The first point is the start frequency; the second takes the start off again, which puts
        // the rest on multiples of the step. With start 1, step 100 and stop 250 MHz the normal
        // pass tests 1, 100, 200 and 250 MHz, and the FM pass after it 101, 201 and 250 MHz.
        k++;
        kxfreqAdd(&point, &point, &p->stepFrequency);
        if (k == 1)
            point = p->startFrequency;
        else if (k == 2)
            kxfreqSubtract(&point, &point, &p->startFrequency);
        // The stop frequency is always tested, even off the grid, and the flag ends the loop after
        // it.
        if (kxfreqCompare(&point, &p->stopFrequency) >= 0) {
            point = p->stopFrequency;
            lastPoint = true;
        }
        // The mapping goes into a copy, so the grid itself keeps its even steps. A grid point of
        // 10 GHz is tested at 1e8 * exp(0.6), about 182 MHz, and one of 20 GHz at about 332 MHz.
        kx_freq f = point;
        if (p->exponentialSpacing != 0)
            f = freqOf(1e8 * std::exp(0.06e-9 * hzOf(point)));
        Device_setFrequencyFixed(device, &f);
        const double hz = hzOf(f);
        for (uint32_t i = 0; i < p->levelCount; i++) {
            const kx_pow level = p->levels[i];
            Device_setPower(device, &level);
            waitUs(kReadingUs);
            const Reading r = takeReading(device, p, true);
            // The unjudged top level is still set, read and reported, and its VCO reading still
            // counts.
            const bool judged = !(i == p->levelCount - 1 && hz <= kTenMHz);
            bool levelFailed = false;
            if (judged) {
                if (p->differenceMode != 0) {
                    // In difference mode the normal pass always judges, and the FM pass only with
                    // fullTestLevelCheck set. The window comparison below needs that flag in both
                    // passes.
                    if ((!fm || p->fullTestLevelCheck != 0) && r.difference > p->setpointDifferenceLimit)
                        levelFailed = true;
                } else if (p->fullTestLevelCheck != 0 && outside(r.level, p->levelWindowLow, p->levelWindowHigh)) {
                    levelFailed = true;
                }
            }
            if (vcoFails(device, p, r, f))
                bits |= SELFTEST_ERR_VCO;
            if (levelFailed)
                bits |= SELFTEST_ERR_LEVEL;
            report.line("%s%d;%f;%f;%d;%d;%d;%d;%d\r\n", fm ? "21" : "20", static_cast<int>(source + 1),
                        static_cast<double>(level), hz, static_cast<int>(r.level), static_cast<int>(r.adc),
                        static_cast<int>(r.difference), static_cast<int>(r.vco), levelFailed ? 1 : 0);
        }
    }
    return bits;
}

// A byte holds the bits of sources 0 to 7; for a higher index the answer is 0 rather than an
// out-of-range shift.
int bit(uint8_t byte, int32_t s) { return (s >= 0 && s < 8) ? (byte >> s) & 1 : 0; }

uint16_t furtherChecks(Device* device, Report& report, const SelftestParam* p, int32_t sources)
{
    uint16_t bits = 0;
    // Stays true when the communication check is switched off, so the JESD check can run alone.
    // One failing source is enough to skip the JESD check for all of them.
    bool comPassed = true;
    if (p->communicationCheck != 0) {
        for (int32_t s = 0; s < sources; s++) {
            char text[256] = {};
            // Here 0 means failure, unlike the many device calls that return 0 for success.
            if (Device_checkCom(device, text) == 0) {
                bits |= SELFTEST_ERR_COM;
                comPassed = false;
            }
            // Keeps the %s below inside the buffer even if the call filled it to the end.
            text[sizeof text - 1] = '\0';
            report.line("30%d;%s\r\n", static_cast<int>(s + 1), text);
        }
    }
    if (comPassed && p->jesdCheck != 0) {
        for (int32_t s = 0; s < sources; s++) {
            uint8_t st[11] = {};
            uint8_t flag = 0;
            Device_checkJESD(device, st, &flag);
            // Bytes 4 to 6 are printed inverted because a set bit there counts as a failure, so 1
            // is the good state in those columns too.
            report.line("40%d;%d;%d;%d;%d;%d;%d;%d;%d;%d;%d;%d;%d;%d\r\n", static_cast<int>(s + 1), st[0], st[1],
                        flag, st[2], bit(st[10], s), bit(st[3], s), !bit(st[4], s), !bit(st[5], s),
                        !bit(st[6], s), bit(st[7], s), bit(st[8], s), bit(st[9], s), bit(st[10], s));
            const uint8_t m = static_cast<uint8_t>(st[2] * st[2] - 1);
            bool failed = st[0] == 0 || st[1] == 0 || flag == 0;
            // These bytes must have every bit of the mask set; bytes 4 to 6 in the next loop must
            // have every one clear.
            for (int i : {3, 7, 8, 9, 10})
                failed = failed || (st[i] & m) != m;
            for (int i : {4, 5, 6})
                failed = failed || (st[i] & m) != 0;
            if (failed)
                bits |= SELFTEST_ERR_JESD;
        }
    }
    if (p->perSourceBitLines != 0) {
        // The first bit is inverted and the second is not: a clear A bit prints 1. Neither changes
        // the result.
        for (int32_t s = 0; s < sources; s++)
            report.line("50%d;%d;%d\r\n", static_cast<int>(s + 1), bit(p->sourceBitsA, s) == 0 ? 1 : 0,
                        bit(p->sourceBitsB, s));
    }
    return bits;
}

}  // namespace

// Builds the level list from the lowest-index calibration power, the last power of each zone, and
// 0 dBm. Powers -10, -5, 5, 10 in zones 1, 1, 2, 2 give -10, -5, 10, and with the zero put in -10,
// -5, 0, 10. Overwrites the previous list and always returns 0.
int getPowerForSelftest(const Calibration* cal, SelftestParam* p)
{
    // Limited to the size of the calibration's power array, whatever count the parameters carry.
    int points = p->calPowerPoints;
    if (points > CALIBRATION_POWERS)
        points = CALIBRATION_POWERS;
    uint32_t n = 0;
    p->levels[n++] = cal->power[0];
    for (int i = 0; i < points && n < SELFTEST_MAX_LEVELS; i++) {
        // After the last point the zone counts as 0, so the final power is taken whenever its own
        // zone is not 0.
        const uint8_t next = i + 1 < points ? Calibration_getZone(cal, i + 1) : 0;
        if (Calibration_getZone(cal, i) != next)
            p->levels[n++] = cal->power[i];
    }
    bool hasZero = false;
    for (uint32_t i = 0; i < n; i++)
        hasZero = hasZero || p->levels[i] == 0.0f;
    // The insertion needs one free place; a full list stays without 0 dBm.
    if (!hasZero && n < SELFTEST_MAX_LEVELS) {
        // Index 0 holds when no neighbours change sign, so a list of positive levels gets the zero
        // in front.
        uint32_t at = 0;
        for (uint32_t i = 0; i + 1 < n; i++) {
            if (p->levels[i] < 0.0f && p->levels[i + 1] > 0.0f) {
                at = i + 1;
                break;
            }
        }
        // Shifts from the end downwards, so that no level is overwritten before it has been moved.
        for (uint32_t i = n; i > at; i--)
            p->levels[i] = p->levels[i - 1];
        p->levels[at] = 0.0f;
        n++;
    }
    p->levelCount = n;
    return 0;
}

// Returns -1 without touching the device's settings if there are no parameters or the report
// cannot be opened; otherwise the negated failure bits. The report holds only the heading and the
// closing 999 line, no single readings.
int fastSelftest(Device* device)
{
    printd("Fast Selftest(): \n\r");
    SelftestParam* p = Device_getSelftestParam(device);
    if (p == nullptr)
        return -1;
    Report report;
    if (report.f == nullptr)
        return -1;
    report.line("*TST? selftest report\r\n");

    uint16_t bits = 0;
    Device_reset(device);
    const int32_t sources = Device_getSourceIndexMax(device);
    for (int32_t s = 0; s < sources; s++) {
        prepareSource(device, p, s);
        kx_freq middle{};
        // Sum halved by a shift: 1 MHz and 6 GHz give 3000.5 MHz.
        kxfreqAdd(&middle, &p->startFrequency, &p->stopFrequency);
        kxfreqShiftRight(&middle, 1);
        const kx_freq freqs[3] = {p->startFrequency, middle, p->stopFrequency};
        // An empty list tests 0 dBm at both ends.
        const kx_pow levels[3] = {p->levelCount > 0 ? p->levels[0] : 0.0f, 0.0f,
                                  p->levelCount > 0 ? p->levels[p->levelCount - 1] : 0.0f};
        for (int fi = 0; fi < 3; fi++) {
            Device_setFrequencyFixed(device, &freqs[fi]);
            const bool low = hzOf(freqs[fi]) <= kTenMHz;
            for (int li = 0; li < 3; li++) {
                Device_setPower(device, &levels[li]);
                waitUs(kReadingUs);
                const Reading r = takeReading(device, p, false);
                // The highest level is judged only at the middle frequency, and there only above
                // 10 MHz; the lowest level and 0 dBm are judged at all three.
                const bool judged = !(li == 2 && (low || fi == 2));
                if (judged && (p->differenceMode != 0 ? r.difference > p->setpointDifferenceLimit
                                                      : outside(r.level, p->levelWindowLow, p->levelWindowHigh)))
                    bits |= SELFTEST_ERR_LEVEL;
                if (vcoFails(device, p, r, freqs[fi]))
                    bits |= SELFTEST_ERR_VCO;
            }
        }
    }
    return finish(report, bits);
}

int fullSelftest(Device* device)
{
    printd("Full Selftest(): \n\r");
    SelftestParam* p = Device_getSelftestParam(device);
    if (p == nullptr)
        return -1;
    Report report;
    if (report.f == nullptr)
        return -1;
    report.line("*TST? selftest report\r\n");

    const int32_t sources = Device_getSourceIndexMax(device);
    char idn[256] = {};
    getIdentificationString(idn, sizeof idn, device);
    report.line("1;2\r\n");
    report.line("2;*%s\r\n", idn);
    report.line("3;%s, %s\r\n", DEVICE_BUILD_DATE, DEVICE_BUILD_TIME);
    report.line("4;%d;%d\r\n", static_cast<int>(p->calFrequencyPoints), static_cast<int>(p->calPowerPoints));
    report.line("5;%d;%d\r\n", static_cast<int>(sources), static_cast<int>(Device_getSource(device) + 1));
    report.line("6;%d;%d;%d;%d\r\n", static_cast<int>(p->levelWindowLow), static_cast<int>(p->levelWindowHigh),
                static_cast<int>(p->vcoWindowLow), static_cast<int>(p->vcoWindowHigh));
    report.line("7;%d\r\n", p->fmPass);

    float values[kTemperatures] = {};
    int32_t count = 0;
    char names[kTemperatureNames] = {};
    Device_getTemperaturesExt(device, values, kTemperatures, &count, names, kTemperatureNames);
    names[kTemperatureNames - 1] = '\0';
    for (char* c = names; *c != '\0'; ++c) {
        if (*c == ',')
            *c = ';';
    }
    report.line("9%d;%s\r\n", 0, names);
    report.line("91");
    for (int32_t i = 0; i < count && i < kTemperatures; i++)
        report.line(";%f", static_cast<double>(values[i]));
    report.line("\r\n");

    for (int32_t s = 0; s < sources; s++) {
        Device_setSource(device, s);
        const kx_pow* level = Device_getPowerFixed(device);
        const kx_freq* frequency = Device_getFrequencyFixed(device);
        report.line("10%d;%d;%f;%f;%d;%d\r\n", static_cast<int>(s + 1), Device_isRfEnabled(device) ? 1 : 0,
                    level != nullptr ? static_cast<double>(*level) : 0.0,
                    frequency != nullptr ? hzOf(*frequency) : 0.0, static_cast<int>(Device_getAlcAdc(device)), 0);
    }
    Device_reset(device);

    uint16_t bits = 0;
    for (int32_t s = 0; s < sources; s++) {
        prepareSource(device, p, s);
        // Restarts for each source but is shared by its two passes.
        int k = 0;
        bits |= fullPass(device, report, p, s, k, false);
        if (p->fmPass != 0) {
            Device_setFmSourceInternal(device);
            Device_setFmInternalFrequency(device, 100'000.0);
            // A deviation of 240,480 Hz at a rate of 100 kHz, a modulation index of 2.4048. FM is
            // set up completely before it is enabled, and disabled again before the next source.
            Device_setFmDeviation(device, 2.4048 * 100'000.0);
            Device_enableFm(device);
            bits |= fullPass(device, report, p, s, k, true);
            Device_disableFm(device);
        }
    }
    bits |= furtherChecks(device, report, p, sources);
    const int32_t result = finish(report, bits);
    // Closing here completes the file before the final reset; the null pointer keeps the
    // destructor from closing it twice.
    std::fclose(report.f);
    report.f = nullptr;
    Device_reset(device);
    return result;
}

// Element i becomes bit i, any nonzero value counting as set: {1, 0, 1} gives 5. Elements from the
// ninth on are ignored, and n of 0 gives 0.
uint8_t transformBoolArray2Int8(const uint8_t* flags, int n)
{
    uint8_t byte = 0;
    for (int i = 0; i < n && i < 8; i++)
        if (flags[i] != 0)
            byte |= static_cast<uint8_t>(1u << i);
    return byte;
}

// Replaces the whole byte, so sources beyond n read as clear and print 1 in the first 50x field.
void selftest_savePhsZeroSlip(SelftestParam* p, const uint8_t* flags, int n)
{
    p->sourceBitsA = transformBoolArray2Int8(flags, n);
}

// Fills the byte that the second 50x field prints uninverted.
void selftest_savePhsOptimumDelay(SelftestParam* p, const uint8_t* flags, int n)
{
    p->sourceBitsB = transformBoolArray2Int8(flags, n);
}
