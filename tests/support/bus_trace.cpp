/*
 * Turns the text lines of the simulator's trace into requests, bus entries and FS commands that
 * tests can compare. The readers parse all lines again at each call, so a result is a snapshot and
 * later bus traffic does not change it. An attached trace reads the simulator's memory trace,
 * which is shared by the process, while a detached one reads a fixed list of lines. The readers by
 * address, name, op or path filter the full lists and keep the trace order.
 */
#include "bus_trace.h"

#include <cstdlib>
#include <sstream>

#include "platform/kx_generic_io.h"

namespace kxtest {

namespace {

// Splits "k=v k=\"quoted text\" ..." into pairs.
std::map<std::string, std::string> parseFields(std::string_view s)
{
    // For example, n=3 name="AD5640 DAC" gives n as 3 and name as AD5640 DAC. A key that occurs
    // twice keeps its last value.
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ')
            i++;
        std::size_t eq = s.find('=', i);
        // Text without a further '=' holds no pair and ends the parsing.
        if (eq == std::string_view::npos)
            break;
        std::string key(s.substr(i, eq - i));
        std::size_t v = eq + 1;
        std::string value;
        if (v < s.size() && s[v] == '"') {
            std::size_t end = s.find('"', v + 1);
            // With no closing quote the value runs to the end of the line. The index then moves
            // one past the size, which still ends the loop.
            if (end == std::string_view::npos)
                end = s.size();
            value = std::string(s.substr(v + 1, end - v - 1));
            i = end + 1;
        } else {
            std::size_t end = s.find(' ', v);
            if (end == std::string_view::npos)
                end = s.size();
            value = std::string(s.substr(v, end - v));
            i = end;
        }
        out[key] = value;
    }
    return out;
}

struct Parsed {
    bool isEntry = false;
    std::uint64_t seq = 0;
    int index = 0;
    std::uint64_t t = 0;
    std::string op;
    std::map<std::string, std::string> fields;
};

// Splits "12.3 t=450 entry addr=7" into seq 12, index 3, time 450, op "entry" and the fields. On a
// line of another shape it returns false and leaves the result untouched.
bool parseLine(const std::string& line, Parsed* p)
{
    std::istringstream in(line);
    std::string seq, t, op;
    if (!(in >> seq >> t >> op) || t.rfind("t=", 0) != 0)
        return false;
    std::size_t dot = seq.find('.');
    // A dot in the sequence number marks an entry within a request; without one, the line is the
    // request itself.
    p->isEntry = dot != std::string::npos;
    p->seq = std::strtoull(seq.c_str(), nullptr, 10);
    p->index = p->isEntry ? std::atoi(seq.c_str() + dot + 1) : 0;
    p->t = std::strtoull(t.c_str() + 2, nullptr, 10);
    p->op = op;
    // The search for the op starts behind the time, so the same characters earlier in the line
    // cannot be taken for it.
    std::size_t rest = line.find(op, line.find(t) + t.size()) + op.size();
    p->fields = parseFields(std::string_view(line).substr(rest));
    return true;
}

std::uint32_t num(const std::map<std::string, std::string>& f, const char* key)
{
    auto it = f.find(key);
    // A missing key reads as 0, and so does text that does not start with a decimal number.
    return it == f.end() ? 0 : static_cast<std::uint32_t>(std::strtoul(it->second.c_str(), nullptr, 10));
}

}  // namespace

std::string BusRequest::field(const std::string& key) const
{
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

BusTrace::BusTrace()
{
    kx_gio_sim_reset();
    kx_gio_sim_memoryTrace(true);
    // Cleared last, so the trace starts empty whatever the two calls before it have recorded.
    kx_gio_sim_clearTrace();
}

BusTrace::BusTrace(std::vector<std::string> lines) : attached_(false), fixed_(std::move(lines)) {}

BusTrace::~BusTrace()
{
    // The memory trace is one switch for the whole simulator; a detached trace must not turn it
    // off for an attached one.
    if (attached_)
        kx_gio_sim_memoryTrace(false);
}

// The class cannot be copied, so this works only because the returned object is built directly in
// the caller's place.
BusTrace BusTrace::fromLines(const std::vector<std::string>& lines) { return BusTrace(lines); }

void BusTrace::clear()
{
    if (attached_)
        kx_gio_sim_clearTrace();
    else
        fixed_.clear();
}

void BusTrace::set(const std::string& key, const std::string& value) { kx_gio_sim_set(key, value); }

std::vector<std::string> BusTrace::lines() const { return attached_ ? kx_gio_sim_traceLines() : fixed_; }

std::vector<BusRequest> BusTrace::requests() const
{
    std::vector<BusRequest> out;
    for (const std::string& line : lines()) {
        Parsed p;
        // Entries belong to a request and are read elsewhere; "fs" lines are decoded commands, not
        // requests.
        if (!parseLine(line, &p) || p.isEntry || p.op == "fs")
            continue;
        BusRequest r;
        r.seq = p.seq;
        r.t = p.t;
        r.op = p.op;
        // The result code moves from the fields to its own member, so field("rc") finds nothing
        // afterwards. A line without one counts as 0.
        r.rc = std::atoi(p.fields["rc"].c_str());
        p.fields.erase("rc");
        r.fields = std::move(p.fields);
        r.line = line;
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<BusRequest> BusTrace::requests(std::string_view op) const
{
    std::vector<BusRequest> out;
    // The list is a temporary that lives until the loop ends, so its elements can be moved out.
    for (BusRequest& r : requests())
        if (r.op == op)
            out.push_back(std::move(r));
    return out;
}

std::vector<std::string> BusTrace::ops() const
{
    std::vector<std::string> out;
    for (const BusRequest& r : requests())
        out.push_back(r.op);
    return out;
}

std::vector<BusEntry> BusTrace::entries() const
{
    std::vector<BusEntry> out;
    // Maps a sequence number to the op of its request. An entry line carries only the number, so
    // its request line has to come first; otherwise the entry's request stays empty.
    std::map<std::uint64_t, std::string> opOf;
    for (const std::string& line : lines()) {
        Parsed p;
        if (!parseLine(line, &p))
            continue;
        if (!p.isEntry) {
            opOf[p.seq] = p.op;
            continue;
        }
        if (p.op != "entry")
            continue;
        BusEntry e;
        e.seq = p.seq;
        e.index = p.index;
        e.t = p.t;
        e.request = opOf[p.seq];
        e.addr = num(p.fields, "addr");
        e.n = num(p.fields, "n");
        e.value = num(p.fields, "value");
        e.data = p.fields["data"];
        e.wire = p.fields["wire"];
        e.name = p.fields["name"];
        // A key the line lacks gives an empty string, which is how an entry without a warning is
        // recognised.
        e.warn = p.fields["warn"];
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<BusEntry> BusTrace::entries(std::uint32_t addr) const
{
    std::vector<BusEntry> out;
    for (BusEntry& e : entries())
        if (e.addr == addr)
            out.push_back(std::move(e));
    return out;
}

std::vector<BusEntry> BusTrace::entries(std::string_view name) const
{
    std::vector<BusEntry> out;
    for (BusEntry& e : entries())
        if (e.name == name)
            out.push_back(std::move(e));
    return out;
}

std::vector<std::string> BusTrace::words(std::uint32_t addr) const
{
    std::vector<std::string> out;
    // Gives the bytes in the order sent, not in buffer order, so expected values can be written as
    // they appear on the bus.
    for (const BusEntry& e : entries(addr))
        out.push_back(e.wire);
    return out;
}

std::vector<std::string> BusTrace::words(std::string_view name) const
{
    std::vector<std::string> out;
    for (const BusEntry& e : entries(name))
        out.push_back(e.wire);
    return out;
}

std::vector<FsCommand> BusTrace::fsCommands() const
{
    std::vector<FsCommand> out;
    for (const std::string& line : lines()) {
        Parsed p;
        if (!parseLine(line, &p) || !p.isEntry || p.op != "fs")
            continue;
        FsCommand c;
        c.seq = p.seq;
        c.index = p.index;
        c.path = p.fields["path"];
        c.cmd = p.fields["cmd"];
        c.bytes = p.fields["bytes"];
        c.violation = p.fields["violation"];
        // Moved last, after the lookups above. Those lookups add missing keys with empty values,
        // so the map holds path, cmd, bytes and violation even if the line did not.
        c.fields = std::move(p.fields);
        c.line = line;
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<std::string> BusTrace::fsBytes(std::string_view path) const
{
    std::vector<std::string> out;
    // Commands that broke the protocol are left out here; their texts come from the violations
    // reader below.
    for (const FsCommand& c : fsCommands())
        if (c.path == path && c.violation.empty())
            out.push_back(c.bytes);
    return out;
}

std::vector<std::string> BusTrace::fsViolations() const
{
    std::vector<std::string> out;
    for (const FsCommand& c : fsCommands())
        if (!c.violation.empty())
            out.push_back(c.violation);
    return out;
}

}  // namespace kxtest
