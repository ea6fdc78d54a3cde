// Model of the W25Q configuration flash on slave 253 of the simulated generic I/O
// module. It decodes, in wire order, the transactions the driver frames with
// chip select (0xE008 ... 0xE009; a second select of the flash keeps the
// transaction open) and the self-framed status-register write (flags without
// bit 2): write enable, status registers 1-3 (BUSY = bit 0, WEL = bit 1),
// manufacturer/device ID, read data, page program, sector, 64 KiB block and
// chip erase. Contents persist until the simulator is reset (erased: 0xFF).
//
// Knobs (control keys): w25q.busy=k (BUSY for k status reads after a program or
// erase, default 1), w25q.stuck=1 (BUSY never clears after
// the next program or erase), w25q.badbyte=<address>
// (that byte reads back inverted), w25q.id=0xMMDD (default 0xEF17).
//
// The hooks run under the simulator's lock; the test peek takes the model's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::uint32_t KX_GIO_SIM_W25Q_SLAVE = 253;

void kx_gio_sim_w25qSelect(std::uint32_t slave);
void kx_gio_sim_w25qDeselect(void);
void kx_gio_sim_w25qWrite(const std::uint8_t* wire, std::uint32_t n, std::uint32_t flags);
void kx_gio_sim_w25qRead(std::uint32_t value, std::uint8_t* wire, std::uint32_t n);
void kx_gio_sim_w25qReset(void);

// The flash contents as the array holds them (no knob applied), for tests.
std::vector<std::uint8_t> kx_gio_sim_w25qContents(std::uint32_t address, std::uint32_t n);
// Stores bytes as if programmed (no operation recorded), for tests.
void kx_gio_sim_w25qPreload(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
// Program and erase operations the flash carried out since the reset, e.g.
// "erase64k 0x10000", "program 0x1000 256".
std::vector<std::string> kx_gio_sim_w25qOperations(void);
