// The list store: one table of points per channel with five columns
// (frequency, power, phase, dwell, delay) of independent lengths, the checks
// and preparations the sweep executor runs before it starts a list, the
// per-point timing the point handler reads, and the list at start-up.
//
// The real-time sweep task reads the prepared list while it runs; nothing
// locks it, so every edit is refused while a list runs.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"

struct Device;

inline constexpr uint32_t SWEEP_LIST_CAPACITY = 10000;

// Column sources.
enum : int32_t {
    LIST_SOURCE_UNUSED = 0,
    LIST_SOURCE_SWEEP = 1,   // dwell and delay only: the sweep record's value
    LIST_SOURCE_SINGLE = 2,  // the column's first value for every point
    LIST_SOURCE_POINT = 3,
};

enum : int32_t { LIST_MODE_AUTO = 0, LIST_MODE_MANUAL = 1 };

struct SweepListPoint {
    kx_freq frequency;
    kx_pow power;
    double phase;
    double dwell;
    double delay;
    int16_t alcControlValue;  // measured ALC preset of the point
};

struct SweepListRecord {
    uint32_t count;
    uint32_t capacity;
    uint32_t points;
    int32_t requestedDirection;
    int32_t effectiveDirection;
    uint8_t followsSweep;
    int32_t listMode;
    uint32_t manualPoint;  // 1-based
    int32_t frequencySource;
    int32_t powerSource;
    int32_t phaseSource;
    int32_t dwellSource;
    int32_t delaySource;
    uint32_t frequencyLength;
    uint32_t powerLength;
    uint32_t phaseLength;
    uint32_t dwellLength;
    uint32_t delayLength;
    SweepListPoint point[SWEEP_LIST_CAPACITY];
    uint8_t delayAuto;
};

extern SweepListRecord sweepLists[8];

// The list of the device's channel (channel 0 on this model).
SweepListRecord* sweep_getActiveSweepList(Device* device);

uint32_t sweep_getFrequencyListPoints(const SweepListRecord* list);
uint32_t sweep_getPowerListPoints(const SweepListRecord* list);
uint32_t sweep_getPhaseListPoints(const SweepListRecord* list);
uint32_t sweep_getDwellListPoints(const SweepListRecord* list);
uint32_t sweep_getDelayListPoints(const SweepListRecord* list);
// Longest of the columns (phase only with option PHS).
uint32_t sweep_getListPoints(const SweepListRecord* list);
bool sweep_isPhaseSweepEnabled(void);

// 0 or -226 ("Lists not same length").
int sweep_checkFrequencyList(const SweepListRecord* list);
int sweep_checkPowerList(const SweepListRecord* list);
int sweep_checkPhaseList(const SweepListRecord* list);
int sweep_checkFrequencyPowerList(const SweepListRecord* list);
int sweep_checkFrequencyPhaseList(const SweepListRecord* list);
int sweep_checkPowerPhaseList(const SweepListRecord* list);
int sweep_checkFrequencyPowerPhaseList(const SweepListRecord* list);

void sweep_prepareFrequencyList(SweepListRecord* list);
void sweep_preparePowerList(SweepListRecord* list);
void sweep_preparePhaseList(SweepListRecord* list);
void sweep_prepareFrequencyPowerList(SweepListRecord* list);
void sweep_prepareFrequencyPhaseList(SweepListRecord* list);
void sweep_preparePowerPhaseList(SweepListRecord* list);
void sweep_prepareFrequencyPowerPhaseList(SweepListRecord* list);
void sweep_findListTimingSource(SweepListRecord* list);

// Dwell or delay given per point: the start uses the variable-time timer.
bool sweep_isVariableTimingList(const SweepListRecord* list);
// A point's timing by the column's source: its own, the first, or the sweep's
// (passed in, so the task can give its own copy).
double sweep_getListDwellTime(const SweepListRecord* list, uint32_t index, double sweepDwell);
double sweep_getListDelayTime(const SweepListRecord* list, uint32_t index, double sweepDelay);

void sweep_clearList(SweepListRecord* list);
void sweep_demoList(SweepListRecord* list);
void sweep_printList(const SweepListRecord* list);
