/*
 * Answers discovery datagrams and looks up the unit's own IPv4 address. kxsocketBcastOpen prepares
 * the socket, then a thread calls kxsocketBcastHandle in a loop; each call blocks for one datagram
 * and builds the reply afresh from the device name, model extension and serial number. The address
 * functions read the interfaces through the kxsocket_listInterfaces pointer, and currentIpAddress
 * remembers the last address between calls of Kxsocket_hasAddressChanged.
 */
#include "comm/kxdiscovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "comm/kxports.h"
#include "core/kxdebug.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "scpi/scpi_link.h"

kxsocketBcast zmtdevFinderSocket;
char currentIpAddress[KXSOCKET_ADDR_SIZE] = "0.0.0.0";

namespace {

// With the socket missing the responder has nothing to wait on; this pause keeps
// the thread's loop from spinning.
constexpr unsigned NO_SOCKET_PAUSE_US = 1000000;
constexpr int INTERFACE_ROOM = 10;

int systemInterfaces(KxsocketInterface* list, int room)
{
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) < 0)
        return -1;
    int n = 0;
    for (ifaddrs* i = all; i != nullptr && n < room; i = i->ifa_next) {
        // Entries without an address, without a name or of another family are skipped and use up
        // no room.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || i->ifa_name == nullptr)
            continue;
        // The name is copied, cut to 31 characters if need be, because freeifaddrs releases the
        // original.
        std::snprintf(list[n].name, sizeof list[n].name, "%s", i->ifa_name);
        list[n].address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        ++n;
    }
    freeifaddrs(all);
    return n;
}

// Copies at most width characters of text to out; the rest stays 0.
void putField(std::uint8_t* out, std::size_t width, std::string_view text)
{
    // Writes no terminator, so the target must be zeroed beforehand.
    std::memcpy(out, text.data(), std::min(text.size(), width));
}

}  // namespace

int (*kxsocket_listInterfaces)(KxsocketInterface* list, int room) = systemInterfaces;

kxsocketBcastReply kxsocketBcastMakeReply(Device* device)
{
    // Zeroing the array here is what pads both fields and clears the bytes between them.
    kxsocketBcastReply reply{};
    char name[KXSOCKET_BCAST_NAME_WIDTH + DEVICE_CONFIG_MODELNAMEEXT_BRACKETED_SIZE + 64];
    if (device != nullptr && kx_isInstalled(Device_getName)) {
        const char* model = Device_getName(device);
        char ext[DEVICE_CONFIG_MODELNAMEEXT_BRACKETED_SIZE];
        device_config_getModelNameExt_bracketed(ext, sizeof ext);
        std::snprintf(name, sizeof name, "%s%s", model != nullptr ? model : "", ext);
    } else {
        std::snprintf(name, sizeof name, "%s", KXSOCKET_BCAST_TEST_NAME);
    }
    // One less than the field width keeps byte 50 at 0. The 17 characters of the test name, for
    // example, fill bytes 21 to 37.
    putField(reply.data() + KXSOCKET_BCAST_NAME_OFFSET, KXSOCKET_BCAST_NAME_WIDTH - 1, name);
    putField(reply.data() + KXSOCKET_BCAST_SN_OFFSET, KXSOCKET_BCAST_SN_WIDTH, device_config_getSN());
    return reply;
}

void kxsocketBcastOpen(kxsocketBcast* bcast, int port, Device* device)
{
    bcast->device = device;
    // Port 0 lets the system choose a free port, so an instance without fixed ports does not
    // compete for the discovery port. Other port numbers are used as given.
    if (port == KXSOCKET_BCAST_PORT && !kx_fixedPortsWanted())
        port = 0;
    bcast->socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The negative descriptor stays in the record and makes kxsocketBcastHandle pause instead of
    // polling.
    if (bcast->socket < 0) {
        printd("kxsocketBcastOpen(): socket() failed: %s\n", std::strerror(errno));
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Binding to any address lets broadcasts in as well as datagrams sent to the unit itself.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(bcast->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        printd("kxsocketBcastOpen(): bind() to port %d failed: %s\n", port, std::strerror(errno));
        printd("please note: need root privileges to bind() to a port <1024\n");
    }
}

void kxsocketBcastHandle(kxsocketBcast* bcast)
{
    if (bcast->socket < 0) {
        usleep(NO_SOCKET_PAUSE_US);
        return;
    }
    pollfd p{bcast->socket, POLLIN, 0};
    // Waits without a time limit; an interrupted wait returns to the caller's loop, which calls
    // again.
    if (::poll(&p, 1, -1) <= 0)
        return;
    char buffer[KXSOCKET_BCAST_RECEIVE_SIZE];
    sockaddr_in sender{};
    socklen_t senderLen = sizeof sender;
    const ssize_t n = ::recvfrom(bcast->socket, buffer, sizeof buffer, 0,
                                 reinterpret_cast<sockaddr*>(&sender), &senderLen);
    // A longer datagram is cut to 31 bytes, still not 0, and a receive error gives -1, so both are
    // ignored.
    if (n != 0)
        return;  // only an empty datagram asks for the reply
    const kxsocketBcastReply reply = kxsocketBcastMakeReply(bcast->device);
    ::sendto(bcast->socket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&sender), senderLen);
}

void kxsocketBcastClose(kxsocketBcast* bcast)
{
    if (bcast->socket >= 0)
        ::close(bcast->socket);
    // Makes a second close harmless and sends a later kxsocketBcastHandle into its pause.
    bcast->socket = -1;
}

int KxsocketGetMyAddr(char* buffer)
{
    // Written first, so both failure returns leave a valid string in the buffer.
    std::snprintf(buffer, KXSOCKET_ADDR_SIZE, "0.0.0.0");
    KxsocketInterface list[INTERFACE_ROOM];
    const int n = kxsocket_listInterfaces(list, INTERFACE_ROOM);
    if (n < 0) {
        printd("KxsocketGetMyAddr(): the interface list cannot be read\n");
        return -1;
    }
    const KxsocketInterface* found = nullptr;
    // The names form the outer loop, so "eth0:avahi" wins even when "eth0" comes earlier in the
    // list. The whole name must match.
    for (std::string_view wanted : {"eth0:avahi", "eth0"}) {
        for (int i = 0; i < n && found == nullptr; ++i)
            if (wanted == list[i].name)
                found = &list[i];
        if (found != nullptr)
            break;
    }
    if (found == nullptr)
        return -1;
    in_addr a{};
    a.s_addr = found->address;
    inet_ntop(AF_INET, &a, buffer, KXSOCKET_ADDR_SIZE);
    return 0;
}

int Kxsocket_hasAddressChanged(char* buffer)
{
    KxsocketGetMyAddr(buffer);
    if (std::strncmp(buffer, currentIpAddress, KXSOCKET_ADDR_SIZE) == 0)
        return 0;
    std::snprintf(currentIpAddress, sizeof currentIpAddress, "%s", buffer);
    return 1;
}

int KxsocketPrintMyAddr(void)
{
    KxsocketInterface list[INTERFACE_ROOM];
    const int n = kxsocket_listInterfaces(list, INTERFACE_ROOM);
    if (n < 0) {
        printd("KxsocketPrintMyAddr(): the interface list cannot be read\n");
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        char text[INET_ADDRSTRLEN] = "";
        in_addr a{};
        a.s_addr = list[i].address;
        inet_ntop(AF_INET, &a, text, sizeof text);
        printd("    interface %s: %s\n", list[i].name, text);
    }
    for (scpi_link* l = link_list; l != nullptr; l = l->next)
        printd("    link <%s>\n", l->linkName);
    return 0;
}
