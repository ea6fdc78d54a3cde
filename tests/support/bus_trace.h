// Readers of the simulated generic I/O module's trace, for chip and board tests.
//
//   kxtest::BusTrace trace;              // resets the simulator, memory trace on, empty
//   kxspiOpen();                         // or any driver call
//   AD5640_setValue(&dac, 8191);
//   EXPECT_EQ(trace.words("AD5640 DAC"), (std::vector<std::string>{"1FFF00"}));
//   EXPECT_EQ(trace.ops(), (std::vector<std::string>{"E033"}));
//
// An entry is one word that reached a slave or one pseudo command (from 0xE033,
// 0xE034 or 0xE00A); a request is one line of the trace (open, lock, close,
// E0nn). Bytes are upper-case hex pairs without spaces: data in buffer order,
// wire in the order the bus sends them (the highest buffer index first).
// Knobs are the control file's keys (platform/kx_generic_io.h), set in process;
// BusTrace::fromLines reads a trace file's lines the same way.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kxtest {

struct BusRequest {
    std::uint64_t seq = 0;
    std::uint64_t t = 0;
    std::string op;                              // "open", "lock", "close", "E028" ...
    std::map<std::string, std::string> fields;   // key=value pairs between op and rc
    int rc = 0;
    std::string line;
    std::string field(const std::string& key) const;
};

struct BusEntry {
    std::uint64_t seq = 0;     // of its request
    int index = 0;             // within the request
    std::uint64_t t = 0;       // stream clock when it ran
    std::string request;       // "E033", "E034" or "E00A"
    std::uint32_t addr = 0;    // slave 0-255 or pseudo command 256-511
    std::uint32_t n = 0;
    std::uint32_t value = 0;   // transfer flags or the pseudo command's parameter
    std::string data;          // buffer order
    std::string wire;          // wire order
    std::string name;
    std::string warn;          // empty unless the module warned
};

// One command the simulated FS FPGA decoded (or a violation it found), from a
// line "<seq>.<i> t=<us> fs path=imm|buf cmd=... bytes=<hex>".
struct FsCommand {
    std::uint64_t seq = 0;     // of its request (0xE054, 0xE058)
    int index = 0;
    std::string path;          // "imm" or "buf"
    std::string cmd;           // "write", "select", "short" ...; empty for a violation
    std::string bytes;         // the command in the order sent
    std::string violation;     // empty unless the command broke the protocol
    std::map<std::string, std::string> fields;
    std::string line;
};

class BusTrace {
public:
    // Resets the simulator to its defaults and starts an empty memory trace.
    BusTrace();
    ~BusTrace();
    BusTrace(const BusTrace&) = delete;
    BusTrace& operator=(const BusTrace&) = delete;

    // A trace from lines (a trace file's), not attached to the simulator.
    static BusTrace fromLines(const std::vector<std::string>& lines);

    void clear();
    // Sets a control key (sro=..., fail.E033=1, pace=1 ...).
    static void set(const std::string& key, const std::string& value);

    std::vector<std::string> lines() const;
    std::vector<BusRequest> requests() const;
    std::vector<BusRequest> requests(std::string_view op) const;
    // The ops of every request, in order.
    std::vector<std::string> ops() const;
    std::vector<BusEntry> entries() const;
    std::vector<BusEntry> entries(std::uint32_t addr) const;
    std::vector<BusEntry> entries(std::string_view name) const;
    // Wire-order bytes of the entries to a slave (by number or registered name).
    std::vector<std::string> words(std::uint32_t addr) const;
    std::vector<std::string> words(std::string_view name) const;
    // The simulated FS FPGA's decoded commands and violations, in order; the
    // bytes of the commands of one path ("imm" or "buf"); the violations' texts.
    std::vector<FsCommand> fsCommands() const;
    std::vector<std::string> fsBytes(std::string_view path) const;
    std::vector<std::string> fsViolations() const;

private:
    explicit BusTrace(std::vector<std::string> lines);
    bool attached_ = true;
    std::vector<std::string> fixed_;
};

}  // namespace kxtest
