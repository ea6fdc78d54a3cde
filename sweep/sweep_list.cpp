// The list store's engine half: active list, lengths, checks, preparation,
// timing sources, clearing and the demo list; and the list operations of the
// sweep record (count, direction, lengths, limits).
#include "sweep/sweep_list.h"

#include <algorithm>
#include <initializer_list>
#include <numbers>

#include "core/kxdebug.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "cont/fs_fpga_if.h"
#include "scpi/scpi_codes.h"
#include "sweep/sweep.h"

// Holds the sweep lists and works out how their columns drive a sweep. The columns share one point
// array, and a length per column tells how far each is filled. A check compares the lengths of the
// columns in use; the matching prepare function then fixes the number of points and where each
// value and time comes from, without checking again. During play the timing getters read those
// sources. The device operations at the end work on the active list and are reached through
// function pointers set by sweepList_registerDeviceFunctions.
SweepListRecord sweepLists[8];

// Never returns null. Lists per channel exist only with option FS or the zervo FPGA: channel 3
// then gets list 3, while a missing hook, a null device or a channel outside 0 to 7 falls back to
// list 0.
SweepListRecord* sweep_getActiveSweepList(Device* device)
{
    if ((device_config_usesOptionFs() || device_config_uses_zervo_fpga()) && kx_isInstalled(Device_getSource) &&
        device != nullptr) {
        const int32_t channel = Device_getSource(device);
        if (channel >= 0 && channel < 8)
            return &sweepLists[channel];
    }
    return &sweepLists[0];
}

uint32_t sweep_getFrequencyListPoints(const SweepListRecord* list) { return list->frequencyLength; }
uint32_t sweep_getPowerListPoints(const SweepListRecord* list) { return list->powerLength; }
uint32_t sweep_getPhaseListPoints(const SweepListRecord* list) { return list->phaseLength; }
uint32_t sweep_getDwellListPoints(const SweepListRecord* list) { return list->dwellLength; }
uint32_t sweep_getDelayListPoints(const SweepListRecord* list) { return list->delayLength; }

bool sweep_isPhaseSweepEnabled(void) { return device_config_usesOptionPhs(0) != 0; }

// The longest column counts, so 100 frequencies with one power give 100. Phase values count only
// when the phase option is present, even if the column is filled.
uint32_t sweep_getListPoints(const SweepListRecord* list)
{
    uint32_t n = std::max({list->frequencyLength, list->powerLength, list->dwellLength, list->delayLength});
    if (sweep_isPhaseSweepEnabled())
        n = std::max(n, list->phaseLength);
    return n;
}

namespace {

// m is the longest used column; every used column and the two timing columns
// must either hold at most one value or exactly m.
int checkColumns(const SweepListRecord* list, std::initializer_list<uint32_t> used)
{
    // Lengths 10 and 1 with 10 dwell times and no delays pass with m = 10. Lengths 10 and 5 fail,
    // since 5 is neither below 2 nor equal to m.
    const uint32_t m = std::max(used);
    // Nothing to sweep: with all used columns empty, the fits test alone would let them pass.
    if (m == 0)
        return SCPI_ERR_LISTS_NOT_SAME_LENGTH;
    auto fits = [m](uint32_t length) { return length < 2 || length == m; };
    for (uint32_t length : used)
        if (!fits(length))
            return SCPI_ERR_LISTS_NOT_SAME_LENGTH;
    // The timing columns do not take part in m, so a dwell column longer than the values is
    // refused rather than stretching the list.
    if (!fits(list->dwellLength) || !fits(list->delayLength))
        return SCPI_ERR_LISTS_NOT_SAME_LENGTH;
    return 0;
}

// One value means the whole list shares point 0, and more than one means each point brings its
// own. The checks must have ruled out unequal lengths before.
int32_t valueSource(uint32_t length)
{
    if (length > 1)
        return LIST_SOURCE_POINT;
    return length == 1 ? LIST_SOURCE_SINGLE : LIST_SOURCE_UNUSED;
}

// Differs from valueSource for an empty column: a point always needs times, so the sweep's own
// dwell or delay is used.
int32_t timingSource(uint32_t length)
{
    if (length > 1)
        return LIST_SOURCE_POINT;
    return length == 1 ? LIST_SOURCE_SINGLE : LIST_SOURCE_SWEEP;
}

// Stores what listLoop reads later. The sources are a snapshot of the lengths, so a column edited
// afterwards needs another prepare before its new length counts.
void prepare(SweepListRecord* list, uint32_t points, int32_t f, int32_t p, int32_t ph)
{
    list->points = points;
    list->frequencySource = f;
    list->powerSource = p;
    list->phaseSource = ph;
    sweep_findListTimingSource(list);
}

}  // namespace

int sweep_checkFrequencyList(const SweepListRecord* list)
{
    // A single value is accepted before the timing columns are looked at, so one frequency with
    // five dwell times passes.
    if (list->frequencyLength == 1)
        return 0;
    return checkColumns(list, {list->frequencyLength});
}

int sweep_checkPowerList(const SweepListRecord* list)
{
    if (list->powerLength == 1)
        return 0;
    return checkColumns(list, {list->powerLength});
}

int sweep_checkPhaseList(const SweepListRecord* list)
{
    if (list->phaseLength == 1)
        return 0;
    return checkColumns(list, {list->phaseLength});
}

// Has no shortcut for single values: one frequency and one power with five dwell times give m = 1,
// and the dwell column is refused.
int sweep_checkFrequencyPowerList(const SweepListRecord* list)
{
    return checkColumns(list, {list->frequencyLength, list->powerLength});
}

int sweep_checkFrequencyPhaseList(const SweepListRecord* list)
{
    return checkColumns(list, {list->frequencyLength, list->phaseLength});
}

int sweep_checkPowerPhaseList(const SweepListRecord* list)
{
    return checkColumns(list, {list->powerLength, list->phaseLength});
}

int sweep_checkFrequencyPowerPhaseList(const SweepListRecord* list)
{
    return checkColumns(list, {list->frequencyLength, list->powerLength, list->phaseLength});
}

// The source is per point even for a single value, which comes to the same thing because point 0
// is then the only one played.
void sweep_prepareFrequencyList(SweepListRecord* list)
{
    prepare(list, list->frequencyLength, LIST_SOURCE_POINT, LIST_SOURCE_UNUSED, LIST_SOURCE_UNUSED);
}

void sweep_preparePowerList(SweepListRecord* list)
{
    prepare(list, list->powerLength, LIST_SOURCE_UNUSED, LIST_SOURCE_POINT, LIST_SOURCE_UNUSED);
}

void sweep_preparePhaseList(SweepListRecord* list)
{
    prepare(list, list->phaseLength, LIST_SOURCE_UNUSED, LIST_SOURCE_UNUSED, LIST_SOURCE_POINT);
}

// With 10 frequencies and 1 power the list gets 10 points, the frequency is taken per point and
// the power from point 0 throughout.
void sweep_prepareFrequencyPowerList(SweepListRecord* list)
{
    prepare(list, std::max(list->frequencyLength, list->powerLength), valueSource(list->frequencyLength),
            valueSource(list->powerLength), LIST_SOURCE_UNUSED);
}

void sweep_prepareFrequencyPhaseList(SweepListRecord* list)
{
    prepare(list, std::max(list->frequencyLength, list->phaseLength), valueSource(list->frequencyLength),
            LIST_SOURCE_UNUSED, valueSource(list->phaseLength));
}

void sweep_preparePowerPhaseList(SweepListRecord* list)
{
    prepare(list, std::max(list->powerLength, list->phaseLength), LIST_SOURCE_UNUSED, valueSource(list->powerLength),
            valueSource(list->phaseLength));
}

void sweep_prepareFrequencyPowerPhaseList(SweepListRecord* list)
{
    prepare(list, std::max({list->frequencyLength, list->powerLength, list->phaseLength}),
            valueSource(list->frequencyLength), valueSource(list->powerLength), valueSource(list->phaseLength));
}

void sweep_findListTimingSource(SweepListRecord* list)
{
    list->dwellSource = timingSource(list->dwellLength);
    list->delaySource = timingSource(list->delayLength);
}

// A single dwell or delay value does not make the timing variable. listLoop then computes no times
// for its points.
bool sweep_isVariableTimingList(const SweepListRecord* list)
{
    return list->dwellSource == LIST_SOURCE_POINT || list->delaySource == LIST_SOURCE_POINT;
}

// An index beyond the capacity falls through to the sweep's dwell instead of reading past the
// array.
double sweep_getListDwellTime(const SweepListRecord* list, uint32_t index, double sweepDwell)
{
    if (list->dwellSource == LIST_SOURCE_POINT && index < SWEEP_LIST_CAPACITY)
        return list->point[index].dwell;
    if (list->dwellSource == LIST_SOURCE_SINGLE)
        return list->point[0].dwell;
    return sweepDwell;
}

// Dwell and delay have separate sources, so a list with a dwell per point and no delay column gets
// the sweep's delay at each point.
double sweep_getListDelayTime(const SweepListRecord* list, uint32_t index, double sweepDelay)
{
    if (list->delaySource == LIST_SOURCE_POINT && index < SWEEP_LIST_CAPACITY)
        return list->point[index].delay;
    if (list->delaySource == LIST_SOURCE_SINGLE)
        return list->point[0].delay;
    return sweepDelay;
}

// Empties the columns by setting their lengths to zero. The stored points, the prepared sources,
// the number of points and the count stay as they are until they are written again.
void sweep_clearList(SweepListRecord* list)
{
    list->capacity = SWEEP_LIST_CAPACITY;
    list->manualPoint = 1;
    list->delayAuto = 0;
    list->listMode = LIST_MODE_AUTO;
    list->requestedDirection = SWEEP_DIR_UP;
    list->effectiveDirection = SWEEP_DIR_UP;
    list->frequencyLength = 0;
    list->powerLength = 0;
    list->phaseLength = 0;
    list->dwellLength = 0;
    list->delayLength = 0;
    list->followsSweep = 0;
}

// Fills four points with all five columns. The value and timing sources are not set here, so a
// prepare function has to run before the list is played.
void sweep_demoList(SweepListRecord* list)
{
    constexpr double pi = std::numbers::pi;
    struct Row {
        int64_t hz;
        kx_pow dbm;
        double phase;
        double dwell;
        double delay;
    };
    constexpr Row rows[4] = {
        {10'000'000, 6.0f, pi / 4, 10e-3, 8e-3},
        {20'000'000, 4.0f, pi / 2, 20e-3, 16e-3},
        {30'000'000, 2.0f, 3 * pi / 4, 40e-3, 32e-3},
        {40'000'000, 0.0f, pi, 80e-3, 64e-3},
    };
    list->delayAuto = 0;
    list->points = 4;
    for (int i = 0; i < 4; i++) {
        SweepListPoint& p = list->point[i];
        p.frequency = kx_freq{rows[i].hz, 0};
        p.power = rows[i].dbm;
        p.phase = rows[i].phase;
        p.dwell = rows[i].dwell;
        p.delay = rows[i].delay;
    }
    list->frequencyLength = list->powerLength = list->phaseLength = list->dwellLength = list->delayLength = 4;
}

void sweep_printList(const SweepListRecord* list)
{
    // Stops at the capacity even if points is larger. Each column is printed only up to its own
    // length, so a single shared value shows up in the first row alone.
    for (uint32_t i = 0; i < list->points && i < SWEEP_LIST_CAPACITY; i++) {
        const SweepListPoint& p = list->point[i];
        if (i < list->frequencyLength)
            printd("freq=%lld ", static_cast<long long>(p.frequency.integer));
        if (i < list->powerLength)
            printd("pow=%f ", static_cast<double>(p.power));
        if (i < list->dwellLength)
            printd("dwel=%f ", p.dwell);
        if (i < list->delayLength)
            printd("del=%f ", p.delay);
        printd("alc=%d\n", p.alcControlValue);
    }
}

// ---------------------------------------------------------------- device operations

namespace {

SweepRecord* sweepOf(Device* d) { return Device_getSweepPtr(d); }
SweepListRecord* listOf(Device* d) { return sweep_getActiveSweepList(d); }

// The range is not checked here, and listLoop takes a count of 0 as endless. A running listLoop
// works with the count it copied at its start, so the stored value counts from the next start.
int setListCount(Device* d, uint32_t count)
{
    listOf(d)->count = count;
    SweepRecord* s = sweepOf(d);
    // The FPGA is told only while frequency or power plays from a list, so that editing an idle
    // list leaves the count of another sweep alone.
    if (s->frequencyMode == SWEEP_MODE_LIST || s->powerMode == SWEEP_MODE_LIST)
        FS_FPGA_IF_setSweepCount(count);
    return 0;
}
uint32_t getListCount(Device* d) { return listOf(d)->count; }
uint32_t getListSweepCountMin(Device*) { return 1; }
uint32_t getListSweepCountMax(Device*) { return 4'294'967'295u; }

// While the list follows the sweep, the request is only remembered and the direction in effect
// stays. listLoop reads the effective direction once at its start, so a change never turns a
// running pass around.
int setListDirection(Device* d, int32_t direction)
{
    SweepListRecord* l = listOf(d);
    l->requestedDirection = direction;
    if (!l->followsSweep)
        l->effectiveDirection = direction;
    return 0;
}
int setListDirectionUp(Device* d) { return setListDirection(d, SWEEP_DIR_UP); }
int setListDirectionDown(Device* d) { return setListDirection(d, SWEEP_DIR_DOWN); }
int setListDirectionRandom(Device* d) { return setListDirection(d, SWEEP_DIR_RANDOM); }
// The three queries answer with the requested direction, which can differ from the one played
// while the list follows the sweep.
bool isListDirectionUp(Device* d) { return listOf(d)->requestedDirection == SWEEP_DIR_UP; }
bool isListDirectionDown(Device* d) { return listOf(d)->requestedDirection == SWEEP_DIR_DOWN; }
bool isListDirectionRandom(Device* d) { return listOf(d)->requestedDirection == SWEEP_DIR_RANDOM; }

// Counts the filled columns as they are now, whereas the points field of the list keeps the number
// from the last prepare.
uint32_t getListPoints(Device* d) { return sweep_getListPoints(listOf(d)); }
uint32_t getFrequencyListPoints(Device* d) { return listOf(d)->frequencyLength; }
uint32_t getPowerListPoints(Device* d) { return listOf(d)->powerLength; }
uint32_t getPhaseListPoints(Device* d) { return listOf(d)->phaseLength; }
uint32_t getDwellListPoints(Device* d) { return listOf(d)->dwellLength; }
uint32_t getDelayListPoints(Device* d) { return listOf(d)->delayLength; }
uint32_t getListPointsMin(Device*) { return 2; }
uint32_t getListPointsMax(Device*) { return SWEEP_LIST_CAPACITY; }

}  // namespace

// The list slots of the engine; the column editing, queries, files and names
// are installed with the list editor.
void sweepList_registerDeviceFunctions(void)
{
    // Plain assignments, so a repeated call does no harm. Each operation looks up the active list
    // when it is called, so a device whose source changes gets the other list from then on.
    Device_setListCount = setListCount;
    Device_getListCount = getListCount;
    Device_getListSweepCountMin = getListSweepCountMin;
    Device_getListSweepCountMax = getListSweepCountMax;
    Device_isListDirectionUp = isListDirectionUp;
    Device_isListDirectionDown = isListDirectionDown;
    Device_isListDirectionRandom = isListDirectionRandom;
    Device_setListDirectionUp = setListDirectionUp;
    Device_setListDirectionDown = setListDirectionDown;
    Device_setListDirectionRandom = setListDirectionRandom;
    Device_getListPoints = getListPoints;
    Device_getListPointsMin = getListPointsMin;
    Device_getListPointsMax = getListPointsMax;
    Device_getFrequencyListPoints = getFrequencyListPoints;
    Device_getPhaseListPoints = getPhaseListPoints;
    Device_getPowerListPoints = getPowerListPoints;
    Device_getDwellListPoints = getDwellListPoints;
    Device_getDelayListPoints = getDelayListPoints;
}
