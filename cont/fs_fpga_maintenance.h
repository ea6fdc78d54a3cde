// Service functions of the FS FPGA link: writing a new FPGA configuration into
// its flash, comparing the flash with a file, an interactive test menu that
// exercises the link, and a throughput measurement of the bridge's immediate
// and buffered paths from a normal thread and a real-time task.
//
// The menu is the device's test operation. It reads its lines byte by byte
// from a descriptor (standard input in the product), so it never takes bytes
// beyond its own lines from a console link; the end of the input ends it.
// An image is flashed only when it is non-empty and carries a valid detached
// signature (path + ".sig") under the unit's key, and the FPGA is released
// and reconfigured only from a flash that is intact.
#pragma once

#include <cstdint>
#include <cstdio>

struct FS_FPGA;

inline constexpr const char* FS_FPGA_BITSTREAM_FILE = "/root/zadu_ax3_top.bin";
inline constexpr std::uint64_t FS_FPGA_TEST_SEQUENCE_PASSES = 1'000'000'000;
inline constexpr const char* FS_FPGA_THROUGHPUT_TASK = "kx_framework FS_FPGA throughput test";

// The menu on standard input and output; 0 at its end, -200 for a null record.
int FS_FPGA_test(FS_FPGA* r);
// The same on a descriptor and a stream, entry 2 with the given pass count.
int FS_FPGA_testOn(FS_FPGA* r, int inputFd, std::FILE* out, std::uint64_t sequencePasses);

// 0 or the first failing step's result; the FPGA is left held in reset.
int FS_FPGA_uploadBitstream(FS_FPGA* r, const char* path);
int FS_FPGA_compareBitstream(FS_FPGA* r, const char* path);
int FS_FPGA_throughputTest(FS_FPGA* r);
void FS_FPGA_throughputTestHandler(void* record);
// Its two real-time readings (ns), immediate and buffered.
void FS_FPGA_throughputTestResults(std::uint64_t* immediate, std::uint64_t* buffered);
int FS_FPGA_initUploadBitstream(FS_FPGA* r);
int FS_FPGA_enableFan(void);
const char* int8_binstr(std::uint8_t byte);
