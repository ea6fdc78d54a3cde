// GPIB link: the character device of the GPIB interface driver (/dev/gpib) read
// into the link "GPIB", answers written back. The driver tells END (EOI), group
// execute triggers and its own signals in the flag bits of a read's result, and
// takes the status byte for serial polls.
#pragma once

#include <atomic>
#include <cstdint>

#include "comm/kxdevlink.h"

struct scpi_link;

inline constexpr const char* KXGPIB_DEVICE = "/dev/gpib";
// Driver requests.
inline constexpr unsigned long KXGPIB_IOCTL_STB = 0xD001;     // status byte, by value
inline constexpr unsigned long KXGPIB_IOCTL_SIGNAL = 0xD002;  // two bytes back: source, mask
inline constexpr unsigned long KXGPIB_IOCTL_ACK_GET = 0xD003; // acknowledges a trigger
// Read length and result flags.
inline constexpr std::uint32_t KXGPIB_READ_INDICATIONS = 0x70000000;
inline constexpr std::uint32_t KXGPIB_RESULT_SIGNAL = 0x10000000;
inline constexpr std::uint32_t KXGPIB_RESULT_END = 0x20000000;
inline constexpr std::uint32_t KXGPIB_RESULT_GET = 0x40000000;
inline constexpr unsigned KXGPIB_NO_ROOM_PAUSE_US = 100000;
// A driver that never runs out of signals must not keep the reader forever.
inline constexpr int KXGPIB_MAX_SIGNALS_PER_READ = 64;

// Progress of the GPIB thread (DIAGnostic:GPIB?).
enum : std::int32_t {
    KXGPIB_STATE_ASK_ROOM = 1,
    KXGPIB_STATE_ROOM = 2,
    KXGPIB_STATE_IN_READ = 3,
    KXGPIB_STATE_READ = 4,          // + 1 END, + 2 GET, + 4 signal, + 8 decoded
    KXGPIB_STATE_HANDED = 100,
    KXGPIB_STATE_POST_GET = 101,
    KXGPIB_STATE_ACK_SENT = 102,
    KXGPIB_STATE_EXECUTE = 103,
    KXGPIB_STATE_ANSWER = 104,
    KXGPIB_STATE_IN_WRITE = 200,
    KXGPIB_STATE_WRITTEN = 201,
};

extern KxDevLink kxgpib;
extern std::atomic<std::int32_t> gpibState;
extern std::atomic<std::int32_t> getRecv;      // group execute triggers received
extern std::atomic<std::int32_t> ackGetIoctl;  // trigger acknowledgements sent

int kxgpib_open(KxDevLink* rec, const char* path);
// One step of the reader thread: 0, or -1 when the driver has halted.
int kxgpib_handle(KxDevLink* rec, scpi_link* link);
int kxgpib_write(KxDevLink* rec, scpi_link* link);
void kxgpib_check_connection(KxDevLink* rec, scpi_link* link, int data);
void kxgpib_sendAckGet(KxDevLink* rec);
// The status byte for the next serial poll (executor thread).
void kxgpib_sendStb(KxDevLink* rec, std::uint8_t stb);
int kxgpib_read(KxDevLink* rec, int size, char* buffer);
void kxgpib_close(KxDevLink* rec);
