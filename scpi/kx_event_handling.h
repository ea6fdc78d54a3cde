// Link events: connection indicators, the remote LED, device clear and trigger,
// and the VXI-11 activity that is inferred from traffic.
//
// Everything here runs under the device access lock: on the executor thread, or
// on another thread through scpi_executeNullLinkEvent / openSynchronousDeviceAccess.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scpi/kx_event_types.h"

struct scpi_link;

// Bits of global_activeLinks.
constexpr std::int32_t KX_ACTIVE_LAN = 1;
constexpr std::int32_t KX_ACTIVE_USB = 2;
constexpr std::int32_t KX_ACTIVE_GPIB = 4;
constexpr std::int32_t KX_ACTIVE_VXIA = 8;
constexpr std::int32_t KX_ACTIVE_VXIB = 16;
// The links whose activity lights the LAN indicator.
constexpr std::int32_t KX_ACTIVE_LAN_MASK = KX_ACTIVE_LAN | KX_ACTIVE_VXIA | KX_ACTIVE_VXIB;

// Value of a VXI-11 activity counter after traffic; the 2 s watcher counts it down.
constexpr std::int32_t KX_VXI_ACTIVITY = 5;

// The two VXI-11 channel links; start-up sets them (NULL while not created).
extern scpi_link* link_vxiA;
extern scpi_link* link_vxiB;

extern std::int32_t global_activeLinks;
extern std::int32_t vxiALinkActivity;
extern std::int32_t vxiBLinkActivity;
// Open LAN socket sessions: the LAN bit stays set until the last one has ended.
extern std::int32_t lanSessions;

// link may be NULL (an event posted without a link).
void kx_event_handle(scpi_link* link, KX_EVENT event);
// With a VXI-11 link: that channel is active. With NULL (the watcher): decay.
void kx_event_indicateLinkActivity(scpi_link* link);
// Copies the event's name with its terminator into buffer (at most size bytes)
// and returns the name's length.
int KX_EVENT_toString(char* buffer, std::size_t size, int code);

// Back to the start-up state (nothing active); for start-up and tests.
void kx_event_reset();
