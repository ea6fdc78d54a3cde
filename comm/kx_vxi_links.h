// VXI-11 server: the core channel (DEVICE_CORE, TCP 1024) and the abort channel
// (DEVICE_ASYNC, TCP 1025), registered with the portmapper, and the client of the
// interrupt channel a host may ask for. Device "inst0" only; two links at a time,
// carried by the fixed links "VXI-11 Channel A" and "VXI-11 Channel B".
//
// One thread runs everything (kx_vxi_link_run): requests of both channels and of
// the abort channel are served one after the other. A link id belongs to the TCP
// connection that created it; when that connection ends, its channel is freed.
// The channel lock (device_lock) keeps the other channel out until it is released.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/kxtypes.h"

struct scpi_link;
struct Device;
struct __rpc_client;  // CLIENT of the RPC library

inline constexpr int KX_VXI_CORE_PORT = 1024;
inline constexpr int KX_VXI_ABORT_PORT = 1025;
inline constexpr int KX_VXI_MAX_RECV_SIZE = 1024;
inline constexpr std::int32_t KX_VXI_MAX_LID = 100000;
inline constexpr std::uint32_t KX_VXI_TIMEOUT_INFINITE = 0xFFFFFFFFu;
inline constexpr double KX_VXI_TIMEOUT_MAX_S = 1000000.0;
inline constexpr int KX_VXI_INTR_CONNECT_TIMEOUT_MS = 1000;
// Answers a channel keeps for the client while its write still runs (the client
// reads only after the write): beyond this the write makes no progress.
inline constexpr std::size_t KX_VXI_HELD_ANSWERS_MAX = 1024 * 1024;
// Longest a write waits without progress, whatever I/O timeout it names: the
// one RPC thread serves every other call.
inline constexpr std::uint32_t KX_VXI_WRITE_STALL_MAX_MS = 10000;

// Error field of the results.
enum : std::int32_t {
    KX_VXI_OK = 0,
    KX_VXI_DEVICE_NOT_ACCESSIBLE = 3,
    KX_VXI_INVALID_LINK = 4,
    KX_VXI_CHANNEL_NOT_ESTABLISHED = 6,
    KX_VXI_NOT_SUPPORTED = 8,
    KX_VXI_OUT_OF_RESOURCES = 9,
    KX_VXI_LOCKED_BY_ANOTHER_LINK = 11,
    KX_VXI_NO_LOCK_HELD = 12,
    KX_VXI_IO_TIMEOUT = 15,
    KX_VXI_CHANNEL_ALREADY_ESTABLISHED = 29,
};

// Read reasons and write flags.
inline constexpr std::int32_t KX_VXI_REASON_REQCNT = 1;
inline constexpr std::int32_t KX_VXI_REASON_END = 4;
inline constexpr std::int32_t KX_VXI_FLAG_WAITLOCK = 1;
inline constexpr std::int32_t KX_VXI_FLAG_END = 8;

// Connection that made a request; 0 means none (calls made in-process).
using kx_vxi_conn = std::uint64_t;

struct vxilink_t {
    scpi_link* linkA;
    std::int32_t lidA;        // -1 when free
    std::uint32_t lastUseA;   // low 32 bits of kx_abstime_ms
    kx_vxi_conn connA;        // connection that holds channel A
    scpi_link* linkB;
    std::int32_t lidB;
    std::uint32_t lastUseB;
    kx_vxi_conn connB;
    std::int32_t nextLid;     // 1 to 100,000
    std::int32_t lockLid;     // link id holding the device lock; -1 when none
    __rpc_client* intrClient;
    // Written by the executor (VXI:RTMO), read by the VXI-11 thread.
    std::atomic<std::uint32_t> inactivityTimeoutMs;
};

extern vxilink_t vxilink;

// Clock of the channel table (milliseconds, low 32 bits); tests replace it.
extern std::uint32_t (*kx_vxi_clock)();

// Channel table.
void kx_vxi_link_init(scpi_link* linkA, scpi_link* linkB);
// Assigns a channel and gives its link id: 1, or 0 when none is free.
int kx_vxi_link_open(std::int32_t* lid);
// The link of the channel holding the id (its last use becomes now), or nullptr.
scpi_link* kx_vxi_link_get(std::int32_t lid);
// Frees the channel holding the id; 1 when that was channel B, else 0.
int kx_vxi_link_close(std::int32_t lid);
void kx_vxi_link_setIntrChanClient(__rpc_client* client);
__rpc_client* kx_vxi_link_getIntrChanClient();

// Inactivity timeout (VXI:RTMO) for the time node handler; the getters answer
// through globalKxTime.
int kx_vxi_setInactivityTimeout(Device* device, const kx_time* seconds);
int kx_vxi_setInactivityTimeoutInfinite();
int kx_vxi_isInactivityTimeoutInfinite();
const kx_time* kx_vxi_getInactivityTimeout(Device* device);
const kx_time* kx_vxi_getInactivityTimeoutMin(Device* device);
const kx_time* kx_vxi_getInactivityTimeoutMax(Device* device);

// Interrupt channel client: 0, 6, 8 or 29.
int kx_device_intr_clnt_create(std::uint32_t hostAddr, std::uint16_t hostPort, std::uint32_t progNum,
                               std::uint32_t progVers, int family);
int kx_device_intr_clnt_destroy();

// Thread body: sets up both services on TCP 1024 and 1025, registers them with
// the portmapper and serves requests. Under a scratch root the host's fixed
// ports and its portmapper are used only when the environment asks for them
// (kx_fixedPortsWanted); otherwise the services listen on free ports.
void kx_vxi_link_run();
// Debug line, then the end of the calling thread.
[[noreturn]] void kx_vxi_error();

// The server loop on chosen ports, for tests. Returns when kx_vxi_serverStop is
// called (or when a service cannot be set up).
struct kx_vxi_serverConfig {
    int corePort = KX_VXI_CORE_PORT;
    int abortPort = KX_VXI_ABORT_PORT;
    bool usePortmapper = true;
};
// 0 after a stop, -1 when the services could not be set up.
int kx_vxi_serve(const kx_vxi_serverConfig& config);
void kx_vxi_serverStop();
// Ports the running server listens on (0 until it has bound them).
int kx_vxi_boundCorePort();
int kx_vxi_boundAbortPort();
