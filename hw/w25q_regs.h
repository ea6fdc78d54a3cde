// W25Q serial NOR flash: geometry, instructions, status bits and the limits of
// the busy waits. Addresses are 24 bits, most significant byte first after the
// instruction.
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::uint32_t W25Q_PAGE_BYTES = 256;
inline constexpr std::uint32_t W25Q_SECTOR_BYTES = 4096;
inline constexpr std::uint32_t W25Q_BLOCK64K_BYTES = 65536;
inline constexpr unsigned W25Q_WRITE_ATTEMPTS = 4;
// Largest single read under one select.
inline constexpr std::uint32_t W25Q_READ_BLOCK_BYTES = 512;

inline constexpr std::uint8_t W25Q_WRITE_ENABLE = 0x06;
inline constexpr std::uint8_t W25Q_WRITE_STATUS_REGISTER = 0x01;
inline constexpr std::uint8_t W25Q_READ_STATUS_REGISTER_1 = 0x05;
inline constexpr std::uint8_t W25Q_READ_STATUS_REGISTER_2 = 0x35;
inline constexpr std::uint8_t W25Q_READ_STATUS_REGISTER_3 = 0x15;
inline constexpr std::uint8_t W25Q_MANUFACTURER_DEVICE_ID = 0x90;
inline constexpr std::uint8_t W25Q_READ_DATA = 0x03;
inline constexpr std::uint8_t W25Q_PAGE_PROGRAM = 0x02;
inline constexpr std::uint8_t W25Q_ERASE_SECTOR = 0x20;
inline constexpr std::uint8_t W25Q_ERASE_BLOCK64K = 0xD8;
inline constexpr std::uint8_t W25Q_ERASE_CHIP = 0xC7;

inline constexpr std::uint8_t W25Q_SR1_BUSY = 0x01;

// Transfer flags: the driver frames each transaction with select and deselect,
// except the status-register write, which the module frames itself.
inline constexpr std::uint32_t W25Q_FLAGS_CS_BY_CALLER = 4;
inline constexpr std::uint32_t W25Q_FLAGS_FRAMED = 0;

// Busy-wait limits and poll intervals, in microseconds.
inline constexpr std::uint64_t W25Q_PAGE_PROGRAM_LIMIT_US = 100000;
inline constexpr std::uint64_t W25Q_ERASE_LIMIT_US = 40000000;
inline constexpr std::uint64_t W25Q_ERASE_LIMIT_LONG_US = 200000000;   // type 1
inline constexpr std::uint32_t W25Q_SECTOR_CHIP_POLL_US = 1000000;
inline constexpr std::uint32_t W25Q_BLOCK_POLL_US = 1000;

inline constexpr std::uint32_t W25Q_TYPE_LONG_ERASE = 1;

// Instruction and address as a bus buffer, last byte first: the instruction
// leaves first, then address bits 23-16, 15-8, 7-0.
constexpr std::array<std::uint8_t, 4> W25Q_commandImage(std::uint8_t instruction, std::uint32_t address)
{
    return {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address >> 16), instruction};
}

constexpr std::uint32_t W25Q_blockOf(std::uint32_t address) { return address & ~(W25Q_BLOCK64K_BYTES - 1); }

// Whole 64 KiB blocks counted over n bytes (a partial block counts as one).
constexpr std::uint32_t W25Q_blocksFor(std::uint32_t n)
{
    return n / W25Q_BLOCK64K_BYTES + (n % W25Q_BLOCK64K_BYTES != 0 ? 1 : 0);
}

static_assert(W25Q_commandImage(W25Q_READ_DATA, 0x123456) == std::array<std::uint8_t, 4>{0x56, 0x34, 0x12, 0x03});
static_assert(W25Q_blockOf(0x10010) == 0x10000);
static_assert(W25Q_blocksFor(0) == 0 && W25Q_blocksFor(1) == 1 && W25Q_blocksFor(0x20000) == 2 &&
              W25Q_blocksFor(0x20001) == 3);
