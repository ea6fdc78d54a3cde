// LAN socket server: SCPI over a raw TCP connection, one session or up to 20.
//
// All connections feed the one socket link. In single-session mode the
// connection's bytes go straight into the link; a new client that takes over
// flushes the link first, so it never gets the old client's answer. In
// multi-session mode every connection keeps its own input and the link only
// ever holds bytes of one connection: complete program messages are handed over
// one connection at a time, and an over-long message or a running block
// transfer keeps the link with its connection until it is done.
//
// The server thread alone touches the sockets. Other threads reach it through
// the wake pipe: Kxsocket_reset (address change) and Kxsocket_changePort.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/kxtypes.h"
#include "scpi/scpi_link.h"

struct Device;

inline constexpr int KXSOCKET_MAX_SESSIONS = 20;
inline constexpr int KXSOCKET_BACKLOG = 1;
// With several sessions clients may connect, send and close faster than the
// server thread takes their connections (each one is accepted, read, answered
// and closed in turn): a short backlog drops their connects, which then wait a
// second for the retry.
inline constexpr int KXSOCKET_BACKLOG_MULTI = 128;
inline constexpr int KXSOCKET_INFINITE = 2147483647;  // timeoutSeconds of "infinite"
inline constexpr int KXSOCKET_FACTORY_PORT = 18;
inline constexpr int KXSOCKET_REDIRECT_OFFSET = 2000;  // listening port behind the redirect
inline constexpr int KXSOCKET_SEND_TIMEOUT_MS = 5000;  // a client that stops reading is dropped
inline constexpr int KXSOCKET_SLOT_BUFFER = 4096;      // per-connection input, multi-session
// Multi-session: answers waiting for a connection that reads slowly. Above this
// the connection gets no more of its input run until the queue drains; staying
// above it for the send time-out drops the connection.
inline constexpr size_t KXSOCKET_SLOT_OUTPUT = 64 * 1024;
// Answers gathered over the executor's rounds of one hand-over before a send.
inline constexpr size_t KXSOCKET_GATHER = 64 * 1024;
inline constexpr int KXSOCKET_WAIT_RESET = -256;
// A server waiting in a connection's read (one session, no inactivity timeout)
// looks at the wake requests this often: the receive timeout of every connection.
inline constexpr int KXSOCKET_READ_LOOK_MS = 50;

// Kxsocket_wait result bits.
inline constexpr int KXSOCKET_PENDING_CONNECTION = 1;
inline constexpr int KXSOCKET_CONNECTION_DATA = 2;
inline constexpr int KXSOCKET_CONNECTION_WRITABLE = 4;  // multi-session output may move

// Input of one connection in multi-session mode.
struct KxsocketSlotInput {
    std::vector<char> bytes;  // received, not yet handed to the link
};

// What one connection keeps in multi-session mode besides its input: answers
// not yet taken by the peer, and a list load it left pending on the shared link
// while another connection used it.
struct KxsocketSlotState {
    std::vector<char> out;
    // Bytes were read that no answer has acknowledged yet.
    bool ackOwed = false;
    int64_t fullSinceMs = -1;  // the queue went above its bound; -1 when below
    bool listParked = false;
    paramListParser_continuation listContinuation = nullptr;
    int listStatus = 0;
    int listIndex = 0;
    int listKind = 0;
    paramListParser_function listFunction = nullptr;
};

struct Kxsocket {
    int listenSocket = -1;
    std::array<int, KXSOCKET_MAX_SESSIONS> connections{};
    int port = 0;
    // Connections found readable by the last wait (the file transfer tests it).
    std::array<bool, KXSOCKET_MAX_SESSIONS> ready{};
    int wakePipe[2] = {-1, -1};
    std::atomic<uint8_t> resetFlag{0};
    std::atomic<int32_t> timeoutSeconds{KXSOCKET_INFINITE};
    std::atomic<int32_t> timeoutMicroseconds{0};

    // Port asked for by Kxsocket_changePort, -1 when none.
    std::atomic<int> requestedPort{-1};
    // The redirect of the factory port has been set up by this process.
    bool redirectDone = false;
    // Multi-session setting (1 several sessions); null: the LAN configuration's.
    int (*getMses)() = nullptr;
    // Open sessions, for the first-connect and last-disconnect events.
    int sessions = 0;
    // Multi-session: connection whose bytes are in the link, -1 when none.
    int owner = -1;
    // Multi-session: the owner's bytes handed so far do not end a message.
    bool ownerMidMessage = false;
    // Multi-session: bytes of the owner's input already handed to the link. A
    // file transfer run by the command takes the rest of that input as its data.
    size_t ownerHanded = 0;
    // Mode of the previous step, to notice a change of the setting.
    bool lastMulti = false;
    std::array<KxsocketSlotInput, KXSOCKET_MAX_SESSIONS> input{};
    // A send to the slot timed out: the connection is dropped after the answer.
    std::array<bool, KXSOCKET_MAX_SESSIONS> sendFailed{};
    std::array<KxsocketSlotState, KXSOCKET_MAX_SESSIONS> slot{};
    // Connections found writable by the last wait (multi-session output).
    std::array<bool, KXSOCKET_MAX_SESSIONS> writable{};
    // One session: what a read straight from the connection took, before it
    // goes into the link (the link's lock is not held while the read waits).
    std::vector<char> directRead;
};

extern Kxsocket kxsocket;

// Clears the record, sets the port and the infinite timeout, makes the wake pipe
// and opens the listening socket. For kxsocket it also takes the port changes
// of the LAN configuration.
void Kxsocket_open(Kxsocket* s, int port);
// One server step (wait, then accept or serve); the thread calls it forever.
void Kxsocket_handle(Kxsocket* s, scpi_link* link);
int Kxsocket_read(Kxsocket* s, scpi_link* link);
// Waits for a pending connection, connection data or a wake-up: bits of
// KXSOCKET_PENDING_CONNECTION and KXSOCKET_CONNECTION_DATA, KXSOCKET_WAIT_RESET
// after a reset request, 0 when nothing is to be done. link may be null.
int Kxsocket_wait(Kxsocket* s, scpi_link* link);
void Kxsocket_accept(Kxsocket* s, scpi_link* link);
// Takes the link's pending answer into the slot's output; returns the
// more-follows flag. The server sends it once no more follows: with one session
// waiting up to the send time-out, with several without waiting (what the peer
// does not take at once waits in the slot's queue, so that the server never
// blocks on one client).
int Kxsocket_write(Kxsocket* s, scpi_link* link, int slot);
// Sends the slot's queued answers, waiting up to the send time-out (a file
// transfer writes to the connection itself and must come behind them).
bool Kxsocket_flushOutput(Kxsocket* s, int slot);
void Kxsocket_openListenSocket(Kxsocket* s);
void Kxsocket_closeListenSocket(Kxsocket* s);
// Called by the LAN watcher when the own address changed.
void Kxsocket_reset(Kxsocket* s);
// Called for a port change from any thread: the server thread closes the
// listening socket and opens it again on the new port.
void Kxsocket_changePort(Kxsocket* s, int port);
// Adds the firewall redirect of the factory port to the port behind it, unless
// the firewall has it already (fixed words, no shell).
void Kxsocket_redirectFactoryPort();
// Slot's connection was readable at the last wait.
bool Kxsocket_isReady(const Kxsocket* s, int slot);
// Multi-session mode is on.
bool Kxsocket_isMultiSession(const Kxsocket* s);

// Inactivity timeout (LAN:RTMO) of the record kxsocket, for the time node
// handler; the getters answer through globalKxTime.
int Kxsocket_setInactivityTimeout(Device* device, const kx_time* seconds);
int Kxsocket_setInactivityTimeoutInfinite();
int Kxsocket_isInactivityTimeoutInfinite();
const kx_time* Kxsocket_getInactivityTimeout(Device* device);
const kx_time* Kxsocket_getInactivityTimeoutMin(Device* device);
const kx_time* Kxsocket_getInactivityTimeoutMax(Device* device);

// Same on a given record (tests, several servers).
void Kxsocket_setTimeout(Kxsocket* s, double seconds);
void Kxsocket_setTimeoutInfinite(Kxsocket* s);
