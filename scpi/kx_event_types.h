// Link event codes. Transports post them on their link (or without a link); the
// link-event handler turns them into indicators, device clear and trigger.
#pragma once

#include <cstdint>

enum KX_EVENT : std::int32_t {
    KXEV_NULL = 0,              // no event
    KXEV_CONNECT_LAN = 1,       // a LAN client connected
    KXEV_DISCONNECT_LAN = 2,    // the LAN client went away
    KXEV_CONNECT_USB = 3,       // USB traffic seen
    KXEV_DISCONNECT_USB = 4,    // no USB traffic any more
    KXEV_CONNECT_GPIB = 5,      // GPIB traffic seen
    KXEV_DISCONNECT_GPIB = 6,   // no GPIB traffic any more
    KXEV_CONNECT_VXIA = 7,      // VXI-11 channel A became active
    KXEV_DISCONNECT_VXIA = 8,   // VXI-11 channel A became idle
    KXEV_CONNECT_VXIB = 9,      // VXI-11 channel B became active
    KXEV_DISCONNECT_VXIB = 10,  // VXI-11 channel B became idle
    KXEV_CLEAR = 11,            // device clear
    KXEV_GET = 12,              // group execute trigger
};
