// Model of the FS FPGA inside the simulated generic I/O module. It serves the
// link's requests (0xE050 reset mark, 0xE052 receiver restart, 0xE053 receive,
// 0xE054 buffered block, 0xE055 end of flush, 0xE058 immediate string), decodes
// every command of a string or block by the wire table's lengths, keeps the
// FPGA's registers, RAM and loop bodies, and passes bridge transfers to the
// module's chip models. Commands that break the protocol (unknown, truncated,
// wrong immediate bit, a register read in a block, a short command in an
// immediate string, a buffered register operation outside the stream channel's
// block) are violations: one trace line each and a counter.
//
// Trace: the request line carries length, expectReply, bytes (in the order
// sent) and rc; then one line per decoded command:
//   <seq>.<i> t=<us> fs path=imm|buf cmd=<name> [key=value ...] bytes=<hex>
//   <seq>.<i> t=<us> fs path=imm|buf violation="<why>" bytes=<hex rest>
//
// Knobs (control keys, also the control file): fs.r5 (inputs, bits 19-22 and
// 29-31, default 0x00580000), fs.r3 (default 0x00064977), fs.r1, fs.r12,
// fs.r13 (a list a,b,c: one word per read, the last repeats), fs.dalc (register 4
// after a digital ALC condition request), fs.rxfail=k|all
// (the next k or every receive fails), fs.txresult=r (every block transmit
// answers r, 0 = normal), fs.noreply=1 (no read is answered).
//
// A reconfiguration pulse (control bit 0) reloads the FPGA from the W25Q
// model: with the flash erased at address 0 it stays unconfigured and answers
// no read until the next pulse from a programmed flash.
//
// The hooks run under the simulator's lock; the test accessors take it too.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The control register, slave 254 on the kernel route.
inline constexpr std::uint32_t KX_GIO_SIM_FS_CONTROL_SLAVE = 254;

// Module side (kx_generic_io_sim.cpp calls these with its lock held).
namespace kx_gio_fs {

// Services of the module for the model, implemented by the module.
void emitLocked(const std::string& line);
bool tracingLocked();
std::uint64_t clockUsLocked();
// A chip model's answer (wire order) and a write to it; false when none.
bool chipReadLocked(std::uint32_t slave, std::uint8_t* wire, std::uint32_t n);
void chipWriteLocked(std::uint32_t slave, const std::uint8_t* wire, std::uint32_t n);
std::uint64_t nextSeqLocked();
// The simulator's lock, for the test accessors (kx_generic_io.h).
std::mutex& moduleMutex();

// The requests; fields gets " key=value" pairs for the request line, after
// collects the decoded command lines that follow it.
int requestLocked(unsigned request, void* record, std::uint64_t seq, bool tracing, std::string& fields,
                  std::vector<std::string>& after);
// The request line's fields of 0xE054 and 0xE058 (also when the request is failed).
void describeLocked(unsigned request, void* record, std::string& fields);
// A control key starting with "fs.": true when the model took it.
bool applyKeyLocked(std::string_view key, std::string_view value);
void controlWrite(const std::uint8_t* wire, std::uint32_t n, std::uint32_t flags);
void reset();

}  // namespace kx_gio_fs
