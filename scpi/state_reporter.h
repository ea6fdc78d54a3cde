// Settings-change reporter: the header path of every setting that succeeded,
// stamped from a running counter, and per asking link the stamp of its last
// complete read, so that a controller can ask what changed since it last asked.
//
// Executor thread only, under the device access lock.
#pragma once

#include <cstdint>

struct scpi_link;

constexpr int STATE_REPORTER_ENTRIES = 100;
constexpr int STATE_REPORTER_CONSUMERS = 64;
constexpr int STATE_REPORTER_PATH = 32;          // 31 characters and a terminator
constexpr int STATE_REPORTER_VALUE_ROOM = 132;   // answer area of the nested value query
constexpr int STATE_REPORTER_HEADER = 96;        // header text kept for the suffixes

// Flags of a read (the link's listKind).
constexpr int STATE_REPORTER_WITH_VALUE = 1;
constexpr int STATE_REPORTER_CHANGED_ONLY = 2;

struct state_reporter_entry {
    char path[STATE_REPORTER_PATH];
    std::uint32_t stamp;
};

struct state_reporter_t {
    state_reporter_entry entries[STATE_REPORTER_ENTRIES];
    char collector[STATE_REPORTER_PATH];
    std::uint8_t collecting;
    scpi_link* consumers[STATE_REPORTER_CONSUMERS];
    std::uint32_t consumerStamps[STATE_REPORTER_CONSUMERS];
    std::uint32_t counter;
};

extern state_reporter_t state_reporter;

void state_reporter_init();

// Start of a unit: collector := empty, collecting := 1.
void state_reporter_collectorClear();
// Start of a unit, with what the collector needs to record the absolute path:
// the keywords the unit will replay from the link's stored path (e.g. "SOUR:"),
// and the unit's own text, from which numeric suffixes are taken. Called by the
// parser frame right after state_reporter_collectorClear. Either may be NULL.
void state_reporter_collectorBeginUnit(const char* storedPath, const char* unitText);
// One keyword matched in the unit's own text: ':' and its first length characters,
// plus the numeric suffix the unit wrote when it is not the default 1.
// 0, or -350 when the path would exceed 31 characters (nothing is recorded then).
int state_reporter_collectorAppend(const char* keyword, int length);
// Drops the last keyword again, unless it is the only one. 0.
int state_reporter_collectorRemove();
// The collector of the unit being parsed; a nested parser call (an alias, a
// settings recall, the value query of a report) saves it at its start and
// restores it at its end, so that the outer unit still records its own path.
struct state_reporter_collectorState {
    char collector[STATE_REPORTER_PATH];
    std::uint8_t collecting;
    char prefix[STATE_REPORTER_PATH];
    char header[STATE_REPORTER_HEADER];
    const char* text;
};
void state_reporter_collectorSave(state_reporter_collectorState* saved);
void state_reporter_collectorRestore(const state_reporter_collectorState* saved);

// Records the collected path (with the replayed prefix) with a new stamp. 0.
int state_reporter_write();

// The link's consumer slot 0..63, or -1 when all belong to other links.
int state_reporter_assignConsumerNumber(scpi_link* link);
// Writes the index-th reported entry into buffer; length 0 when there is none.
// 0, or -350 when the entry does not fit the room.
int state_reporter_read(scpi_link* link, char* buffer, int room, int* length, int index, int flags);
