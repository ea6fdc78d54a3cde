// The FS FPGA's front functions: every other module reaches the FPGA through
// these, never through the link itself. They call through a table of back-end
// operations that the controller side fills once at the link's start-up; until
// then (and always on units without the FS option) each answers -200. With the
// FS command log on, each writes one comment line naming itself into
// /media/ram/fslog.v, where the command tree also notes every command it runs.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "hw/kxspi.h"

struct Device;

struct FS_FPGA_FUNC {
    int (*sendRaw)(int mode, std::uint32_t length, const std::uint8_t* bytes);
    int (*longCommand)(int mode, std::uint8_t operation, std::uint8_t reg, std::uint32_t n, const std::uint8_t* data);
    int (*modifyRam)(std::uint8_t address, std::uint32_t flags, std::uint32_t length, const std::uint8_t* data);
    int (*readRegister)(std::uint8_t condition, std::uint8_t reg, std::uint32_t length, std::uint8_t* out);
    std::uint32_t (*getChannel)(void);
    int (*selectChannel)(std::uint32_t channel);
    int (*lockChannelForThread)(std::uint32_t channel);
    int (*unlockChannelForThread)(void);
    int (*longSpiModuleCommand_spiOpened)(int mode, std::uint8_t value);
    int (*longSpiModuleCommand_spiClosed)(int mode, kxspi_address address);
    int (*printInfo)(void);
};

extern FS_FPGA_FUNC fsFunc;

inline constexpr const char* FS_FPGA_LOG_PATH = "/media/ram/fslog.v";

// Fills the table, marks the front end registered and installs the log's three
// device operations; FS_FPGA_init calls it once, on FS units only. It also
// hands the SPI bridge to the bus driver.
void FS_KXCONT_registerFsFpgaFunctions(void);
// Tests only: the table emptied, the bridge and the log hook back to none.
void FS_KXCONT_unregisterFsFpgaFunctions(void);

// Back ends of slots 0-3 (they check the registration again).
int FS_KXCONT_IF_sendRaw(int mode, std::uint32_t length, const std::uint8_t* bytes);
int FS_KXCONT_IF_longCommand(int mode, std::uint8_t operation, std::uint8_t reg, std::uint32_t n,
                             const std::uint8_t* data);
int FS_KXCONT_IF_modifyRam(std::uint8_t address, std::uint32_t flags, std::uint32_t length, const std::uint8_t* data);
int FS_FPGA_IF_readRegister(std::uint8_t condition, std::uint8_t reg, std::uint32_t length, std::uint8_t* out);

// mode 0 buffered, 1 immediate.
int FS_FPGA_sendRaw(int mode, std::uint32_t length, const std::uint8_t* bytes);
int FS_FPGA_longCommand(int mode, std::uint8_t operation, std::uint8_t reg, std::uint32_t n, const std::uint8_t* data);
int FS_FPGA_writeRegister(int mode, std::uint8_t reg, std::uint32_t length, const std::uint8_t* data);
int FS_FPGA_setRegisterBits(int mode, std::uint8_t reg, std::uint32_t mask);
int FS_FPGA_clearRegisterBits(int mode, std::uint8_t reg, std::uint32_t mask);
int FS_FPGA_writeRegisterBitfield(int mode, std::uint8_t reg, unsigned msb, unsigned lsb, std::uint32_t value);
int FS_FPGA_short_command(std::uint8_t code);
int FS_FPGA_ioupdate(void);
int FS_FPGA_writeRam(std::uint8_t address, std::uint32_t length, const std::uint8_t* data);
int FS_FPGA_modifyRam(std::uint8_t address, int continueFlag, std::uint32_t length, const std::uint8_t* data);
int FS_FPGA_selectChannel(std::uint32_t channel);
int FS_FPGA_longSpiModuleCommand_spiOpened(int mode, std::uint8_t value);
int FS_FPGA_longSpiModuleCommand_spiClosed(int mode, kxspi_address address);
int FS_FPGA_rst(void);
int FS_FPGA_IF_rst(void);
int FS_FPGA_readRegister(std::uint8_t condition, std::uint8_t reg, std::uint32_t length, std::uint8_t* out);
std::uint32_t FS_FPGA_getChannel(void);
int FS_FPGA_lockChannelForThread(std::uint32_t channel);
int FS_FPGA_unlockChannelForThread(void);
int FS_FPGA_printInfo(void);

// The command log. The callback is the command tree's hook while the log is on.
int FS_FPGA_fslog(const char* format, ...) __attribute__((format(printf, 1, 2)));
int FS_FPGA_fslogCallback(const char* format, va_list args);
bool FS_FPGA_isFsLogEnabled(Device* device);
int FS_FPGA_enableFsLog(Device* device);
int FS_FPGA_disableFsLog(Device* device);
