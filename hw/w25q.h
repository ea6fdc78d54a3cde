// W25Q serial NOR flash holding the FPGA's configuration bitstream. Every
// transaction is framed by select/deselect (transfer flag 4); the chip is
// reached with the command word and answers under the read word. Buffers go to
// the bus last byte first, so data are laid out reversed and read blocks are
// reversed back into file order. Results are 0 or -200.
#pragma once

#include <cstdint>

#include "hw/kxspi.h"

struct W25Q {
    kxspi_address commandAddress;   // also the write address
    kxspi_address readAddress;
    std::uint8_t status1;
    std::uint32_t type;   // W25Q_TYPE_LONG_ERASE: long erase time-outs
};

int W25Q_init(W25Q* flash, kxspi_address commandAddress, kxspi_address readAddress, std::uint32_t type);
int W25Q_sendCommand(W25Q* flash, std::uint8_t instruction);
int W25Q_writeStatusRegister(W25Q* flash);
int W25Q_readStatusRegister(W25Q* flash);
int W25Q_readAllStatusRegisters(W25Q* flash, std::uint8_t* sr1, std::uint8_t* sr2, std::uint8_t* sr3);
int W25Q_readId(W25Q* flash, std::uint8_t* manufacturerId, std::uint8_t* deviceId);

// Reads n bytes from address into buffer in flash order.
int W25Q_readPage(W25Q* flash, std::uint32_t address, std::uint8_t* buffer, std::uint32_t n);
int W25Q_readSector(W25Q* flash, std::uint32_t address, std::uint8_t* buffer, std::uint32_t n);
// Programs 1..256 (page) or 1..4096 (sector) bytes into erased flash.
int W25Q_writePage(W25Q* flash, std::uint32_t address, const std::uint8_t* data, std::uint32_t n);
int W25Q_writeSector(W25Q* flash, std::uint32_t address, const std::uint8_t* data, std::uint32_t n);

int W25Q_eraseSector(W25Q* flash, std::uint32_t address);
int W25Q_eraseBlock64k(W25Q* flash, std::uint32_t address);
int W25Q_eraseChip(W25Q* flash);
// Erases ceil(n / 64 KiB) whole blocks from the block that holds start.
int W25Q_eraseRange(W25Q* flash, std::uint32_t start, std::uint32_t n);

// File operations on system paths (resolved through the path layer).
int W25Q_writeBinary(W25Q* flash, const char* path, std::uint32_t start);
int W25Q_compareBinary(W25Q* flash, const char* path, std::uint32_t start);
int W25Q_readBinary(W25Q* flash, const char* path, std::uint32_t start, std::uint32_t n);

// Hands code and text to the system's error hook; returns the code.
int W25Q_error(W25Q* flash, int code, const char* text);
