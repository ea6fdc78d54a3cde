// Discovery responder: host software sends an empty UDP datagram to port 9998
// (usually as a broadcast) and every instrument answers the sender with one
// 111-byte datagram carrying its name and serial number. Also the lookup of the
// unit's own IPv4 address ("eth0:avahi", else "eth0").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct Device;

inline constexpr int KXSOCKET_BCAST_PORT = 9998;
inline constexpr std::size_t KXSOCKET_BCAST_REPLY_SIZE = 111;
inline constexpr std::size_t KXSOCKET_BCAST_RECEIVE_SIZE = 31;
inline constexpr std::size_t KXSOCKET_ADDR_SIZE = 17;

// Reply layout: offsets and widths of the two text fields; every other byte is 0.
inline constexpr std::size_t KXSOCKET_BCAST_NAME_OFFSET = 21;
inline constexpr std::size_t KXSOCKET_BCAST_NAME_WIDTH = 30;  // 29 characters, byte 50 always 0
inline constexpr std::size_t KXSOCKET_BCAST_SN_OFFSET = 51;
inline constexpr std::size_t KXSOCKET_BCAST_SN_WIDTH = 29;    // not terminated when full

inline constexpr const char* KXSOCKET_BCAST_TEST_NAME = "(ARM test device)";

struct kxsocketBcast {
    int socket = -1;           // negative when the socket could not be made
    Device* device = nullptr;  // handed to Device_getName
};

using kxsocketBcastReply = std::array<std::uint8_t, KXSOCKET_BCAST_REPLY_SIZE>;

extern kxsocketBcast zmtdevFinderSocket;
// Own address last seen by Kxsocket_hasAddressChanged; "0.0.0.0" at start.
extern char currentIpAddress[KXSOCKET_ADDR_SIZE];

// Stores the device and binds an IPv4 datagram socket to any address and the
// port; failures are only reported as debug text.
void kxsocketBcastOpen(kxsocketBcast* bcast, int port, Device* device);
// One responder step: waits for a datagram and answers an empty one.
void kxsocketBcastHandle(kxsocketBcast* bcast);
void kxsocketBcastClose(kxsocketBcast* bcast);
// The reply for the device.
kxsocketBcastReply kxsocketBcastMakeReply(Device* device);

// One configured IPv4 interface: its name (with the label, "eth0:avahi") and
// its address in network order.
struct KxsocketInterface {
    char name[32];
    std::uint32_t address;
};
// Fills at most room entries; the count, or -1 when the list cannot be read.
// The default reads the system's list (getifaddrs); tests put their own in.
extern int (*kxsocket_listInterfaces)(KxsocketInterface* list, int room);

// Own IPv4 address into buffer (at least 17 bytes): 0, or -1 with "0.0.0.0".
int KxsocketGetMyAddr(char* buffer);
// Looks the address up into buffer; 1 when it differs from currentIpAddress
// (which then takes it), else 0.
int Kxsocket_hasAddressChanged(char* buffer);
// Debug listing of the interfaces and of the links; 0, or -1.
int KxsocketPrintMyAddr(void);
