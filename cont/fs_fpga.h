// The FS FPGA link: the byte-command protocol to the fast-switching FPGA and
// its two paths through the generic I/O module. The immediate path sends one
// request per command string under the command lock (every read uses it); the
// buffered path appends commands to the double buffer, whose halves the
// transmit thread hands to the module. Also the FPGA's channels with their
// register blocks, the SPI bridge to the board chips, register reads with the
// error-rate guard, RAM writes, channel selection with the per-thread lock and
// the link's start-up. Units without the FS option never start it:
// fs_fpga_ptr stays null and everything here answers -200.
//
// Lock order: commandLock before txLock (a read flushes while it holds the
// command lock); channelLock alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include <pthread.h>

#include "cont/double_buffer.h"
#include "hw/kxspi.h"
#include "hw/sri.h"
#include "hw/w25q.h"

inline constexpr std::uint32_t FS_FPGA_HALF_BYTES = 16384;
inline constexpr kxspi_address FS_FPGA_FLASH_ADDRESS = 0x40FD;
inline constexpr kxspi_address FS_FPGA_CONTROL_ADDRESS = 0x40FE;
inline constexpr kxspi_address FS_FPGA_TC77_ADDRESS = 0x144CF6;    // controller temperature sensor
inline constexpr kxspi_address FS_FPGA_IDLE_ADDRESS = 0x4CFF;      // operation-complete read
inline constexpr int FS_FPGA_CHANNELS = 4;

// Control register bits.
inline constexpr std::uint32_t FS_FPGA_CTRL_RECONFIGURE = 0;
inline constexpr std::uint32_t FS_FPGA_CTRL_RESET = 1;
inline constexpr std::uint32_t FS_FPGA_CTRL_FLASH_ACCESS = 2;
inline constexpr std::uint32_t FS_FPGA_CTRL_CLOCK_DRIVER = 3;

// Long-command operations and stream-control codes.
enum : std::uint8_t {
    FS_OP_WRITE = 0,
    FS_OP_READ = 1,
    FS_OP_SET = 2,
    FS_OP_CLEAR = 3,
    FS_OP_DELAY = 4,
    FS_OP_STREAM = 5,
    FS_OP_RAM_ADDRESS = 7,
    FS_OP_RAM_DATA = 8,
    FS_OP_OUTPUT_VALID = 9,
    FS_OP_SYSREF = 10,
    FS_OP_MODULATOR = 11,
};
enum : std::uint8_t {
    FS_STREAM_LABEL = 0,
    FS_STREAM_JUMP = 1,
    FS_STREAM_BUFFERED = 2,
    FS_STREAM_DIRECT = 3,
    FS_STREAM_NEXT_BLOCK = 4,
    FS_STREAM_CHANNEL = 8,       // + channel
    FS_STREAM_IMM_SPI_BEGIN = 16,
    FS_STREAM_IMM_SPI_END = 17,
};

struct FS_FPGA {
    W25Q flash;
    SRI control;
    pthread_t txThread;
    DOUBLE_BUFFER txBuffer;
    std::uint8_t halves[2][FS_FPGA_HALF_BYTES];
    std::atomic<std::uint8_t> linkUp;
    std::mutex commandLock;  // immediate sends, reads, RAM writes, bridge transfers
    std::mutex txLock;       // hand-over of halves to the module
    std::mutex channelLock;  // channel selection and channelLocked
    std::uint8_t channelLocked;
    std::uint32_t errorRate;
    // Read by bridge calls of any thread, some outside the command lock.
    std::atomic<std::uint8_t> chipSelected;
    std::atomic<kxspi_address> selectedChip;
    std::atomic<std::uint8_t> forceFastImmPath;
    std::atomic<bool> txStop;  // test-only end of the transmit thread
    bool txRunning;
};

// Front-end state: registration, current channel, bus configuration, per
// channel the loop and throttle state, the command-log flag.
struct FS_FPGA_CHANNEL_STATE {
    std::atomic<std::uint8_t> loopActive;
    std::atomic<std::uint32_t> throttleFlags;  // bit 0 continuous buffer, bit 1 waiting for trigger
    std::atomic<std::uint8_t> bufferedMode;
};
struct FS_FPGA_BASE {
    std::atomic<std::uint8_t> registered;
    std::atomic<std::uint32_t> channel;
    std::atomic<std::uint32_t> busConfiguration;
    FS_FPGA_CHANNEL_STATE ch[FS_FPGA_CHANNELS];
    std::atomic<std::uint8_t> fsLogEnabled;
};

extern FS_FPGA fs_fpga_inst;
extern std::atomic<FS_FPGA*> fs_fpga_ptr;
extern FS_FPGA_BASE fsBase;

// ---------------------------------------------------------------- link

int FS_FPGA_init(FS_FPGA* r);
// 0; -365 when the link is down or the module refused the string.
int FS_FPGA_sendImm(FS_FPGA* r, std::uint32_t length, const std::uint8_t* bytes, std::uint8_t expectReply);
int FS_FPGA_restartRx(FS_FPGA* r);
int FS_FPGA_reset(FS_FPGA* r);

// mode 0 appends to the buffered stream, 1 sends at once.
int FS_KXCONT_sendRaw(FS_FPGA* r, int mode, std::uint32_t length, const std::uint8_t* bytes);
int FS_KXCONT_longCommand(FS_FPGA* r, int mode, std::uint8_t operation, std::uint8_t reg, std::uint32_t n,
                          const std::uint8_t* data);
int FS_KXCONT_longCommand_lockAlways(FS_FPGA* r, int mode, std::uint8_t operation, std::uint8_t reg,
                                     std::uint32_t n, const std::uint8_t* data);
int FS_KXCONT_writeRegister(FS_FPGA* r, int mode, std::uint8_t reg, std::uint32_t length, const std::uint8_t* data);
int FS_KXCONT_setRegisterBits(FS_FPGA* r, int mode, std::uint8_t reg, std::uint32_t mask);
int FS_KXCONT_clearRegisterBits(FS_FPGA* r, int mode, std::uint8_t reg, std::uint32_t mask);
int FS_KXCONT_writeRegisterBitfield(FS_FPGA* r, int mode, std::uint8_t reg, unsigned msb, unsigned lsb,
                                    std::uint32_t value);
// Register read (1..8 bytes, little-endian); a failure leaves out zeroed.
int FS_KXCONT_readRegister(FS_FPGA* r, std::uint8_t condition, std::uint8_t reg, std::uint32_t length,
                           std::uint8_t* out);
int FS_FPGA_readRegister_lockAlways(FS_FPGA* r, std::uint8_t condition, std::uint8_t reg, std::uint32_t length,
                                    std::uint8_t* out);
// flags bit 0: continue at the FPGA's address; bit 1: the array reversed.
int FS_KXCONT_modifyRam(FS_FPGA* r, std::uint8_t address, std::uint32_t flags, std::uint32_t length,
                        const std::uint8_t* data);

std::uint32_t FS_KXCONT_getChannel(void);
int FS_KXCONT_selectChannel(std::uint32_t channel);
int FS_KXCONT_lockChannelForThread(std::uint32_t channel);
int FS_KXCONT_unlockChannelForThread(void);
int FS_KXCONT_longSpiModuleCommand_spiOpened(int mode, std::uint8_t value);
int FS_KXCONT_longSpiModuleCommand_spiClosed(int mode, kxspi_address address);
int FS_KXCONT_printInfo(void);

// The bridge write itself (FS_FPGA_SPI_send passes read flag 0).
int FS_FPGA_longSpiWrite(int mode, int readFlag, kxspi_address address, std::uint32_t length,
                         const std::uint8_t* bytes);
// Registered as FS_FPGA_SPI_sendModulatorData (cont/fs_fpga_spi_modulator.h).
int FS_FPGA_bridgeSendModulatorData(int mode);
int FS_FPGA_SPI_updatePhaseMemoryOffset(int mode);
int FS_FPGA_SPI_updatePhaseMemoryCorrection(int mode);
int FS_FPGA_IF_awaitIdle(void);

int FS_FPGA_setClkExt(FS_FPGA* r);
int FS_FPGA_setClkInt(FS_FPGA* r);
int FS_FPGA_isClkExt(FS_FPGA* r);
int FS_FPGA_isClkInt(FS_FPGA* r);
int FS_FPGA_setBusConfiguration(FS_FPGA* r, std::uint32_t configuration);
int FS_FPGA_getXadc(FS_FPGA* r, float* temperature, int* detectorAdc);
int FS_FPGA_enableForceFastImmPath(FS_FPGA* r);
int FS_FPGA_disableForceFastImmPath(FS_FPGA* r);
std::uint32_t FS_FPGA_findChannel(std::uint32_t a, std::uint32_t b);

// The bridge functions the bus driver reaches through cont/fs_fpga_spi.h.
struct FS_FPGA_SPI_ops;
const FS_FPGA_SPI_ops* FS_FPGA_bridgeOps(void);

// ---------------------------------------------------------------- buffered path

void* FS_FPGA_txHandler(void* record);
int FS_FPGA_flush(void);
int FS_FPGA_IF_flush(void);
int FS_FPGA_flip(void);
int FS_FPGA_setFlushModeNever(void);
int FS_FPGA_setFlushModeAlways(void);

// ---------------------------------------------------------------- tests only

// Ends the transmit thread (halves then stay with the buffer until a flush).
void FS_FPGA_testStopTxThread(FS_FPGA* r);
// Back to the state before FS_FPGA_init: thread ended, pointer null, front end
// and bridge unregistered.
void FS_FPGA_testShutdown(void);
