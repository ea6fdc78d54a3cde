// The list store's editing half: the column editing that the list commands
// feed value by value, the column queries, the automatic delay, and the list's
// list-file and name operations that share the list module's registration.
#include "sweep/sweep_list.h"

#include "device/device_fptrs.h"
#include "scpi/scpi_codes.h"
#include "scpi/scpi_parameterListParser.h"
#include "sweep/sweep.h"
#include "sweep/sweep_list_file.h"

namespace {

SweepListRecord* listOf(Device* d) { return sweep_getActiveSweepList(d); }

// The real-time task reads the list while it plays it: no edit then.
bool listRuns(Device* d)
{
    // A device without a sweep record counts as not running, so edits go through.
    const SweepRecord* s = Device_getSweepPtr(d);
    return s != nullptr && Sweep_isListPlayed(s);
}

// One column edit: begin and abort empty it, add appends below the capacity,
// end and any other code change nothing.
template <class T>
int editColumn(Device* d, int op, const T* value, uint32_t& length, T SweepListPoint::*field)
{
    // This test comes before the operation is looked at, so during a run even LIST_EDIT_END
    // answers with the conflict. The caller's length must belong to the list that listOf(d)
    // returns, because the value is written there.
    if (listRuns(d))
        return SCPI_ERR_SETTINGS_CONFLICT;
    switch (op) {
    case LIST_EDIT_BEGIN:
    case LIST_EDIT_ABORT:
        // Emptying resets the length alone; old values stay in the points, and columnValue hides
        // them because it checks the index against the length.
        length = 0;
        return 0;
    case LIST_EDIT_ADD: {
        SweepListRecord* l = listOf(d);
        // With 9999 values the next one goes to index 9999 and the length becomes 10000; the one
        // after that is refused. A full column reports too much data even when the value is null
        // as well.
        if (length >= SWEEP_LIST_CAPACITY)
            return SCPI_ERR_TOO_MUCH_DATA;
        if (value == nullptr)
            return SCPI_ERR_EXECUTION;
        l->point[length].*field = *value;
        length++;
        return 0;
    }
    default:
        return 0;
    }
}

int setListFrequency(Device* d, int op, const kx_freq* v)
{
    SweepListRecord* l = listOf(d);
    return editColumn(d, op, v, l->frequencyLength, &SweepListPoint::frequency);
}
int setListPower(Device* d, int op, const kx_pow* v)
{
    SweepListRecord* l = listOf(d);
    return editColumn(d, op, v, l->powerLength, &SweepListPoint::power);
}
// T is deduced from both the value and the field, so kx_angle has to be the same type as the
// double in SweepListPoint; the same holds for kx_time below.
int setListPhase(Device* d, int op, const kx_angle* v)
{
    SweepListRecord* l = listOf(d);
    return editColumn(d, op, v, l->phaseLength, &SweepListPoint::phase);
}
int setListDwellTime(Device* d, int op, const kx_time* v)
{
    SweepListRecord* l = listOf(d);
    return editColumn(d, op, v, l->dwellLength, &SweepListPoint::dwell);
}
// Any edit of the delay column ends the automatic delay.
int setListDelayTime(Device* d, int op, const kx_time* v)
{
    // editColumn repeats this test, but it has to come first here too: otherwise a refused edit
    // would already have cleared delayAuto.
    if (listRuns(d))
        return SCPI_ERR_SETTINGS_CONFLICT;
    SweepListRecord* l = listOf(d);
    l->delayAuto = 0;
    return editColumn(d, op, v, l->delayLength, &SweepListPoint::delay);
}

// Returns a pointer into the list itself, not a copy, so a later edit or load changes what the
// caller sees. An index at or past the column's length gives null, and the capacity test bounds
// the access whatever the length says.
template <class T>
const T* columnValue(Device* d, uint32_t index, uint32_t SweepListRecord::*length, T SweepListPoint::*field)
{
    SweepListRecord* l = listOf(d);
    if (index >= l->*length || index >= SWEEP_LIST_CAPACITY)
        return nullptr;
    return &(l->point[index].*field);
}

const kx_freq* getListFrequency(Device* d, uint32_t i)
{
    return columnValue(d, i, &SweepListRecord::frequencyLength, &SweepListPoint::frequency);
}
const kx_pow* getListPower(Device* d, uint32_t i)
{
    return columnValue(d, i, &SweepListRecord::powerLength, &SweepListPoint::power);
}
const kx_angle* getListPhase(Device* d, uint32_t i)
{
    return columnValue(d, i, &SweepListRecord::phaseLength, &SweepListPoint::phase);
}
const kx_time* getListDwellTime(Device* d, uint32_t i)
{
    return columnValue(d, i, &SweepListRecord::dwellLength, &SweepListPoint::dwell);
}
const kx_time* getListDelayTime(Device* d, uint32_t i)
{
    return columnValue(d, i, &SweepListRecord::delayLength, &SweepListPoint::delay);
}

// Replaces the delay column by a single value, AUTO_DELAY_TIME in the first point; the delay
// entered there before is lost.
int enableListDelayTimeAuto(Device* d)
{
    SweepListRecord* l = listOf(d);
    l->delayAuto = 1;
    l->delayLength = 1;
    l->point[0].delay = AUTO_DELAY_TIME;
    return 0;
}
// Clears the flag alone; the one-value column that enabling wrote stays until it is edited or a
// list is loaded.
int disableListDelayTimeAuto(Device* d)
{
    listOf(d)->delayAuto = 0;
    return 0;
}
bool isListDelayTimeAuto(Device* d) { return listOf(d)->delayAuto != 0; }

}  // namespace

void sweepListEdit_registerDeviceFunctions(void)
{
    Device_getListFrequency = getListFrequency;
    Device_setListFrequency = setListFrequency;
    Device_setListPhase = setListPhase;
    Device_getListPhase = getListPhase;
    Device_setListPower = setListPower;
    Device_getListPower = getListPower;
    Device_setListDwellTime = setListDwellTime;
    Device_getListDwellTime = getListDwellTime;
    Device_setListDelayTime = setListDelayTime;
    Device_getListDelayTime = getListDelayTime;
    Device_isListDelayTimeAuto = isListDelayTimeAuto;
    Device_disableListDelayTimeAuto = disableListDelayTimeAuto;
    Device_enableListDelayTimeAuto = enableListDelayTimeAuto;
}
