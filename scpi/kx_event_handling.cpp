// Link events.
#include "scpi/kx_event_handling.h"

#include <array>
#include <cstring>
#include <string_view>

#include "comm/kxhcupdate.h"
#include "core/kxdebug.h"
#include "device/device_fptrs.h"
#include "tree/scpi_parser.h"

scpi_link* link_vxiA = nullptr;
scpi_link* link_vxiB = nullptr;
std::int32_t global_activeLinks = 0;
std::int32_t vxiALinkActivity = 0;
std::int32_t vxiBLinkActivity = 0;
std::int32_t lanSessions = 0;

namespace {

constexpr std::array<std::string_view, 13> kEventNames{
    "KXEV_NULL",           "KXEV_CONNECT_LAN",    "KXEV_DISCONNECT_LAN",  "KXEV_CONNECT_USB",
    "KXEV_DISCONNECT_USB", "KXEV_CONNECT_GPIB",   "KXEV_DISCONNECT_GPIB", "KXEV_CONNECT_VXIA",
    "KXEV_DISCONNECT_VXIA", "KXEV_CONNECT_VXIB",  "KXEV_DISCONNECT_VXIB", "KXEV_CLEAR",
    "KXEV_GET",
};

Device* device()
{
    return parser != nullptr ? parser->device : nullptr;
}

}  // namespace

void kx_event_reset()
{
    global_activeLinks = 0;
    vxiALinkActivity = 0;
    vxiBLinkActivity = 0;
    lanSessions = 0;
}

int KX_EVENT_toString(char* buffer, std::size_t size, int code)
{
    // The code is checked while still signed, so a negative one also gets "(unknown)" instead of
    // wrapping to a huge index.
    std::string_view name = (code >= 0 && code < static_cast<int>(kEventNames.size()))
                                ? kEventNames[static_cast<std::size_t>(code)]
                                : std::string_view{"(unknown)"};
    if (buffer != nullptr && size > 0) {
        // A name that does not fit is cut to leave room for the terminator: "KXEV_GET" with size 5
        // is stored as "KXEV". The result stays 8, so a result of size or more tells of a cut.
        std::size_t n = name.size() < size ? name.size() : size - 1;
        std::memcpy(buffer, name.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(name.size());
}

void kx_event_handle(scpi_link* link, KX_EVENT event)
{
    // The second dialect sees the event first. Its result 0 ends the handling, so the session
    // count, the link bits and the indicators below stay as they are.
    if (scpi_secondDialect.handleEvent != nullptr && scpi_secondDialect.handleEvent(link, event) == 0)
        return;

    // The cases change only now, and the code after the switch compares it with old. A repeated
    // connect therefore leaves the LAN indicator and the LED alone.
    const std::int32_t old = global_activeLinks;
    std::int32_t now = old;
    switch (event) {
    case KXEV_CONNECT_LAN:
        // Several socket sessions may be open at once: count them, so that the
        // end of one does not switch the indicator off while others still run.
        ++lanSessions;
        now |= KX_ACTIVE_LAN;
        break;
    case KXEV_DISCONNECT_LAN:
        if (lanSessions > 0)
            --lanSessions;
        if (lanSessions == 0)
            now &= ~KX_ACTIVE_LAN;
        break;
    case KXEV_CONNECT_USB:
        hcupdate_connectUsb();
        now |= KX_ACTIVE_USB;
        break;
    case KXEV_DISCONNECT_USB:
        hcupdate_disconnectUsb();
        now &= ~KX_ACTIVE_USB;
        break;
    case KXEV_CONNECT_GPIB:
        hcupdate_connectGpib();
        now |= KX_ACTIVE_GPIB;
        break;
    case KXEV_DISCONNECT_GPIB:
        hcupdate_disconnectGpib();
        now &= ~KX_ACTIVE_GPIB;
        break;
    case KXEV_CONNECT_VXIA:
        now |= KX_ACTIVE_VXIA;
        break;
    case KXEV_DISCONNECT_VXIA:
        now &= ~KX_ACTIVE_VXIA;
        break;
    case KXEV_CONNECT_VXIB:
        now |= KX_ACTIVE_VXIB;
        break;
    case KXEV_DISCONNECT_VXIB:
        now &= ~KX_ACTIVE_VXIB;
        break;
    case KXEV_CLEAR:
        if (kx_isInstalled(Device_clear))
            Device_clear(device());
        break;
    case KXEV_GET:
        if (kx_isInstalled(Device_triggerImmediate))
            Device_triggerImmediate(device());
        break;
    default:
        break;
    }

    // Three bits share one indicator, so only the edges of the whole mask count. With VXI-11 A
    // active, a LAN connect takes the bits from 8 to 9 and calls nothing; going back from 9 to 8
    // does not switch the indicator off either.
    if ((now & KX_ACTIVE_LAN_MASK) != 0 && (old & KX_ACTIVE_LAN_MASK) == 0)
        hcupdate_connectLan();
    else if ((now & KX_ACTIVE_LAN_MASK) == 0 && (old & KX_ACTIVE_LAN_MASK) != 0)
        hcupdate_disconnectLan();

    // Called without an installation test: the sentinel answers when the LED is missing.
    if (old == 0 && now != 0)
        Device_enableLedRemote(device());
    else if (old != 0 && now == 0)
        Device_disableLedRemote(device());

    // Stored last, so code called from here still reads the old bits in global_activeLinks.
    global_activeLinks = now;
}

void kx_event_indicateLinkActivity(scpi_link* link)
{
    // Only the VXI-11 channels keep an activity count: any other link changes nothing.
    if (link != nullptr && link != link_vxiA && link != link_vxiB)
        return;
    const std::int32_t oldA = vxiALinkActivity;
    const std::int32_t oldB = vxiBLinkActivity;
    if (link == nullptr) {
        // The test for > 0 keeps an idle counter at 0. After traffic has set it to 5, the fifth
        // NULL call without new traffic reaches 0 and leads to the disconnect event.
        if (vxiALinkActivity > 0 && --vxiALinkActivity == 0)
            printd("kx_event_indicateLinkActivity(): VXI A idle\n");
        if (vxiBLinkActivity > 0 && --vxiBLinkActivity == 0)
            printd("kx_event_indicateLinkActivity(): VXI B idle\n");
    } else if (link == link_vxiA && link_vxiA != nullptr) {
        vxiALinkActivity = KX_VXI_ACTIVITY;
        printd("kx_event_indicateLinkActivity(): VXI A active\n");
    } else if (link == link_vxiB) {
        vxiBLinkActivity = KX_VXI_ACTIVITY;
        printd("kx_event_indicateLinkActivity(): VXI B active\n");
    }

    // Only the step up from 0 sends a connect: traffic that refills a counter from 3 to 5 sends
    // nothing more.
    if (oldA == 0 && vxiALinkActivity > 0)
        kx_event_handle(link, KXEV_CONNECT_VXIA);
    else if (oldA > 0 && vxiALinkActivity == 0)
        kx_event_handle(link, KXEV_DISCONNECT_VXIA);
    // Tested apart from channel A, as one NULL call can bring both counters to 0.
    if (oldB == 0 && vxiBLinkActivity > 0)
        kx_event_handle(link, KXEV_CONNECT_VXIB);
    else if (oldB > 0 && vxiBLinkActivity == 0)
        kx_event_handle(link, KXEV_DISCONNECT_VXIB);
}
