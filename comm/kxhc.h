// The front-panel link: the panel's serial line (/dev/kxhc) carries SCPI lines in
// both directions. The panel's own command lines run on the link "HC Front Panel"
// like any host's; the instrument answers them and, unasked, writes the settings
// mirror's update lines and its own queries (comm/kxhcupdate.h).
//
// Two panel kinds: the STM panel multiplexes two ports (1: updates, own queries
// and their replies; 2: answers to the panel's commands), the AT91 panel is
// identified by its answer to "*IDN?" and has no ports on the receive side.
//
// The device is opened twice, read-only for the reader thread and write-only for
// everything else; every driver request goes to the write descriptor. The record's
// lock covers each write with the port switch before it, and the reader's read,
// port query and reply-buffer append. Only the reader thread closes the
// descriptors: a failed write marks the link closed and wakes the reader, so a
// descriptor number that the system hands out again can never feed another
// stream into the panel link.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/kx_chardev.h"

struct scpi_link;

inline constexpr const char* KXHC_DEVICE = "/dev/kxhc";

// Driver requests (argument 0 unless said).
inline constexpr unsigned long KXHC_IOCTL_AT91_HC_MODE = 0xE003;  // AT91 identification accepted
inline constexpr unsigned long KXHC_IOCTL_AT91_MODE = 0xE006;     // before the identification
inline constexpr unsigned long KXHC_IOCTL_GET_PORT = 0xE007;      // int32 in and out: port of the data last read
inline constexpr unsigned long KXHC_IOCTL_STM_MODE = 0xE008;
inline constexpr unsigned long KXHC_IOCTL_TX_PORT1 = 0xE00A;      // following writes on port 1
inline constexpr unsigned long KXHC_IOCTL_TX_PORT2 = 0xE00B;      // following writes on port 2

inline constexpr const char KXHC_IDN_QUERY[] = "*IDN?\n";
inline constexpr const char KXHC_IDN_REPLY[] = "HC0000000000\n";  // 13 bytes
inline constexpr int KXHC_IDN_REPLY_SIZE = 13;
inline constexpr int KXHC_IDN_WAIT_MS = 2000;
inline constexpr unsigned KXHC_RETRY_DELAY_US = 2000000;
inline constexpr int KXHC_REPLY_SIZE = 32;
// Read failures in a row after which the reader gives the link up.
inline constexpr int KXHC_READ_FAILURES_MAX = 10;

struct Kxhc {
    kx_chardev readDescriptor;   // closed when fd is -1
    kx_chardev writeDescriptor;  // every driver request goes here
    std::mutex lock;
    std::uint8_t txPort = 0;     // 0 none yet, 1 updates and own queries, 2 answers
    std::int32_t stmMode = 0;
    std::int32_t displayDisabled = 0;
    char replyBuffer[KXHC_REPLY_SIZE] = {};  // port-1 replies (STM), at most 31 bytes
    std::int32_t replyCount = 0;
    std::atomic<bool> linkClosed{false};     // a write failed: the reader closes and ends
    int readFailures = 0;                    // reader thread only
};

extern Kxhc kxhc;

// Closed state: both descriptors -1, no transmit port, STM mode off, display
// enabled, empty reply buffer.
void Kxhc_init(Kxhc* hc);
// Opens and identifies the panel (extra attempts after the first, 2 s apart): 0, or -1.
int Kxhc_open(Kxhc* hc, const char* path, int extraAttempts);
// 1 when the record exists, both descriptors are open and no write has failed.
int Kxhc_connected(Kxhc* hc);
// Request 0xE00A (port 1) or 0xE00B (other ports) when the port changes. Caller holds the lock.
void Kxhc_setTxPort(Kxhc* hc, std::uint8_t port);
// A plain read of at most size bytes from the read descriptor; -1 when closed.
int Kxhc_read(Kxhc* hc, int size, char* buffer);
// One update or query, whole, on port 1: 0, or -1 (not connected, or the write
// failed: the link is then marked closed and the reader woken).
int Kxhc_writeAsync(Kxhc* hc, int length, const char* bytes);
// One reader step: waits for panel input and hands it to the link; 0 while the
// link works, -1 once it is closed (the thread then ends).
int Kxhc_handle(Kxhc* hc, scpi_link* link);
// Closes both descriptors (reader thread, or start-up before it runs).
void Kxhc_close(Kxhc* hc);

// Reply buffer of the instrument's own queries, read and reset under the lock:
// the complete reply (up to its newline, which is dropped) moved into text, true;
// false while no complete reply is held.
bool Kxhc_takeReply(Kxhc* hc, char* text, int size);
void Kxhc_clearReply(Kxhc* hc);
