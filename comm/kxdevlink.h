// What the USB-TMC and GPIB links have in common: the record of a link read from
// a driver's character device, whether a host is using it (connect and
// disconnect events from data and the watcher's calls), and the pause after
// repeated driver failures.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kx_chardev.h"
#include "scpi/kx_event_types.h"

struct scpi_link;

struct KxDevLink {
    kx_chardev device;                        // fd -1 when the open failed
    std::atomic<std::int32_t> activity{0};    // 2 after data; the watcher counts it down
    std::atomic<std::uint8_t> connected{0};   // 1 between connect and disconnect
    std::int32_t failures = 0;                // driver failures in a row (reader thread)
    std::int32_t lastError = 0;               // errno of the last failing driver call
};

inline constexpr std::int32_t KXDEVLINK_ACTIVITY_AFTER_DATA = 2;
// From this many failures in a row on, each further one pauses the reader.
inline constexpr std::int32_t KXDEVLINK_FAILURES_BEFORE_PAUSE = 3;
inline constexpr unsigned KXDEVLINK_FAILURE_PAUSE_US = 100000;

// Posts a connect or disconnect event without a link (kxcommEvent); tests
// record them instead.
extern void (*kxdevlink_postEvent)(KX_EVENT event);

// Connection tracking with data flag d (1 after data, 0 from the watcher); the
// events are posted without a link.
void kxdevlink_checkConnection(KxDevLink* rec, int data, KX_EVENT connect, KX_EVENT disconnect);
// A driver call failed with error: counts it and pauses once failures repeat.
void kxdevlink_failed(KxDevLink* rec, int error);
void kxdevlink_succeeded(KxDevLink* rec);
// Writes the link's pending answer to the device, each write with moreFlag in
// its length while the answer's more-follows flag is set, and consumes all of
// it. The more-follows flag, or -1 with errno after a failed write (counted as
// a driver failure). aroundWrite (or none) is called before each write with
// false and after it with true.
int kxdevlink_writeAnswer(KxDevLink* rec, scpi_link* link, std::uint32_t moreFlag, void (*aroundWrite)(bool done));
