// The simulated generic I/O module: one dispatcher table of requests, one table
// of slave models, knobs from the control file, the trace, and the executor
// thread that runs paced blocks (timing models: platform/kx_gio_sim_timing.h).
// Thread-safe: one lock over the state; a paced wait gives it up while it waits.
#include "platform/kx_generic_io_sim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "platform/kx_generic_io.h"
#include "platform/kx_gio_sim_fs.h"
#include "platform/kx_gio_sim_timing.h"
#include "platform/kx_gio_sim_w25q.h"
#include "platform/kx_path.h"
#include "platform/kx_rt.h"

namespace {

constexpr const char* DEVICE_PATH = "/dev/kx_generic_io";
constexpr const char* CONTROL_PATH = "/sim/kx_generic_io.conf";
constexpr const char* TRACE_PATH = "/sim/kx_generic_io.trace";
constexpr std::uint64_t TRACE_LIMIT = 64u << 20;   // bytes, then the file is rotated once
// A block longer than this is never copied: decodeBlock marks it malformed, and the walk then
// answers -EINVAL.
constexpr std::uint32_t BLOCK_MAX = 16384;

// ---------------------------------------------------------------- knobs

struct Knob {
    std::vector<std::uint32_t> values;  // one per read, the last repeats
    // Index of the value the next read takes. It stops at values.size(), and knobLocked then
    // clamps to the last value.
    std::size_t next = 0;
};

// Accepts one number, or "seq:" and a comma-separated list. Base 0 lets decimal and hex mix, so
// "0x0C80" gives the single value 3200 and "seq:1,0x10" gives 1 and 16. On failure *out is left
// untouched, so the caller can keep the knob it had.
bool parseKnob(std::string_view text, Knob* out)
{
    Knob k;
    bool isSeq = text.substr(0, 4) == "seq:";
    if (isSeq)
        text.remove_prefix(4);
    std::string s(text);
    const char* p = s.c_str();
    while (*p != '\0') {
        char* end = nullptr;
        errno = 0;
        unsigned long v = std::strtoul(p, &end, 0);
        // No digits at this place, or a number too large for strtoul. Without the first test an
        // empty element, as in "seq:1,,3", would be taken as 0.
        if (end == p || errno != 0)
            return false;
        k.values.push_back(static_cast<std::uint32_t>(v));
        p = end;
        while (*p == ' ')
            p++;
        // A comma counts as a separator in a sequence alone; a plain value such as "1,2" is
        // refused.
        if (*p == ',' && isSeq)
            p++;
        else if (*p != '\0')
            return false;
    }
    if (k.values.empty())
        return false;
    *out = std::move(k);
    return true;
}

// ---------------------------------------------------------------- state

struct Sim {
    // Guards this state, the executor's and the timing and FS models', which reach it through
    // moduleMutex. Functions whose names end in Locked expect the caller to hold it.
    std::mutex m;
    // The transparent comparison lets a string_view key be looked up without building a string.
    std::map<std::string, Knob, std::less<>> knobs;
    std::map<unsigned, int> failNext;  // request -> failures still to inject
    bool failOpen = false;
    bool failLock = false;
    bool traceFile = true;
    bool traceMemory = false;
    std::uint64_t traceLimit = TRACE_LIMIT;
    std::uint64_t traceBytes = 0;      // the trace file's size as last written
    std::vector<std::string> lines;
    // One counter for opens, locks, closes and requests, and for the lines the models emit through
    // nextSeqLocked, so their numbers share one order.
    std::uint64_t seq = 0;
    // Descriptors handed out by open and not yet closed. A request on any other descriptor answers
    // -EBADF.
    std::set<int> fds;
    struct stat controlStat {};
    // False forces the next refresh to read the file even if it has not changed; a reset relies on
    // this to put the file's keys back over the defaults.
    bool controlSeen = false;
    // Null until the first line is written, and again for a moment while the file is rotated.
    std::FILE* trace = nullptr;
};

// A copied block; 0xE00A is one entry built from its record.
struct Block {
    std::vector<std::uint8_t> bytes;
    // Whole entries counted from the start; the count stops at the first one that does not fit.
    int entries = 0;
    bool wellFormed = true;
};

// A block its caller handed in while its own earlier block waited for a trigger.
struct QueuedBlock {
    Block block;
    std::uint64_t seq = 0;      // of the block's request
    std::thread::id caller;
};

// The executor of paced 0xE033 blocks: one block in hand at a time, and behind
// it the blocks queued while it waited for a trigger.
struct Executor {
    bool started = false;
    // It also stays true while the blocks in behind are run, so other callers remain held until
    // that queue is empty.
    bool busy = false;          // a block handed over and not yet run to its end
    Block block;
    std::uint64_t seq = 0;      // of the block's request
    std::thread::id caller;     // of the block in hand
    std::deque<QueuedBlock> behind;
    // Differs from caller once a queued block is being run. handToExecutor compares it with the
    // current thread to see whether a trigger wait is that thread's own.
    std::thread::id walking;    // caller of the block being run
    // A block's ticket is the value of handed after its hand-over. With handed at 5, the block is
    // in hand when running is 5 and done when finished is 5. A reset does not rewind these
    // counters, so an old ticket cannot match a new block.
    std::uint64_t handed = 0;   // tickets: blocks handed over, and run
    std::uint64_t running = 0;
    std::uint64_t finished = 0;
    // kx_gio_sim_settle needs this at zero before it calls the module idle, since a held caller is
    // about to hand over another block.
    int held = 0;               // callers held while an earlier block runs
    // Whoever gives up the lock keeps a copy and compares it afterwards; a difference means a
    // reset happened meanwhile and the block no longer counts.
    std::uint64_t epoch = 0;    // a reset drops the block in hand
};

Sim& sim()
{
    static Sim* s = new Sim;   // outlives the executor thread at exit
    return *s;
}

Executor& executor()
{
    static Executor* e = new Executor;
    return *e;
}

// Atomic because it is installed without taking the module lock.
std::atomic<kx_gio_nameHook> nameHook{nullptr};

// Applies one key; the caller holds the lock.
void applyKeyLocked(Sim& s, std::string_view key, std::string_view value)
{
    // A value other than "1" clears the flag, including an empty one.
    auto flag = [&](bool* b) { *b = value == "1"; };
    if (key == "fail.open")
        flag(&s.failOpen);
    else if (key == "fail.lock")
        flag(&s.failLock);
    else if (key == "pace")
        kx_gio_timing::setPacedLocked(value == "1");
    else if (kx_gio_timing::applyKeyLocked(key, value))
        ;
    else if (key == "trace")
        flag(&s.traceFile);
    else if (key == "trace.limit") {
        std::string v(value);
        char* end = nullptr;
        errno = 0;
        unsigned long long limit = std::strtoull(v.c_str(), &end, 0);
        // Trailing characters, overflow and zero are refused with a message, and the limit in
        // force stays.
        if (end == v.c_str() || *end != '\0' || errno != 0 || limit == 0)
            std::fprintf(stderr, "kx_generic_io (simulated): bad value for %.*s\n", int(key.size()), key.data());
        else
            s.traceLimit = limit;
    }
    else if (key.substr(0, 3) == "fs.") {
        if (!kx_gio_fs::applyKeyLocked(key, value))
            std::fprintf(stderr, "kx_generic_io (simulated): bad value for %.*s\n", int(key.size()), key.data());
    }
    else if (key.substr(0, 5) == "fail.") {
        // The rest of the key is the request number in hex: "fail.E00B" gives 0xE00B. This branch
        // has to come after fail.open and fail.lock, which share the prefix and would otherwise be
        // read as numbers.
        unsigned request = static_cast<unsigned>(std::strtoul(std::string(key.substr(5)).c_str(), nullptr, 16));
        // Replaces the count still outstanding, it does not add to it.
        s.failNext[request] = std::atoi(std::string(value).c_str());
    } else {
        // A key not taken above becomes a knob under its own name. Setting a knob again restarts
        // its sequence, because the new Knob begins at index 0.
        Knob k;
        if (parseKnob(value, &k))
            s.knobs[std::string(key)] = std::move(k);
        else
            std::fprintf(stderr, "kx_generic_io (simulated): bad value for %.*s\n", int(key.size()), key.data());
    }
}

// Puts the settings back but leaves the trace lines, the open descriptors and the executor alone;
// kx_gio_sim_reset deals with the lines and the executor itself.
void setDefaultsLocked(Sim& s)
{
    s.knobs.clear();
    s.failNext.clear();
    s.failOpen = false;
    s.failLock = false;
    kx_gio_timing::setPacedLocked(false);
    s.traceFile = true;
    s.traceLimit = TRACE_LIMIT;
    // Kept as text so that the defaults pass through the same parser as the control file and
    // kx_gio_sim_set.
    static constexpr std::array<std::pair<const char*, const char*>, 13> defaults{{
        {"sro", "8192"},
        {"ad7940", "8000"},
        {"ad7680", "0"},
        {"tc77", "0x0C80"},
        {"battery", "0x1890"},
        {"pin.E013", "0"},
        {"pin.E015", "0"},
        {"pin.E016", "0"},
        {"pin.E017", "1"},
        {"w25q.busy", "1"},
        {"w25q.stuck", "0"},
        {"w25q.badbyte", "0xFFFFFFFF"},
        {"w25q.id", "0xEF17"},
    }};
    for (const auto& [key, value] : defaults)
        applyKeyLocked(s, key, value);
}

void ensureDefaultsLocked(Sim& s)
{
    // An empty map means that the state has not been set up yet, since the defaults fill it.
    if (s.knobs.empty())
        setDefaultsLocked(s);
}

std::string trim(std::string_view t)
{
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r'))
        t.remove_suffix(1);
    return std::string(t);
}

// Re-reads the control file when it changed since the last look.
void refreshControlLocked(Sim& s)
{
    // The defaults have to be in place before the file's keys, which would otherwise be wiped by a
    // later set-up.
    ensureDefaultsLocked(s);
    // Resolved once: the scratch root does not move under a running process.
    static const std::string path = kx_path(CONTROL_PATH);
    struct stat st {};
    // Without a control file the present settings stay in force.
    if (stat(path.c_str(), &st) != 0)
        return;
    // The inode is compared too, so a file replaced by a rename is noticed even when size and time
    // agree. This keeps the cost at one stat for a request when nothing changed.
    if (s.controlSeen && st.st_ino == s.controlStat.st_ino && st.st_size == s.controlStat.st_size &&
        st.st_mtim.tv_sec == s.controlStat.st_mtim.tv_sec && st.st_mtim.tv_nsec == s.controlStat.st_mtim.tv_nsec)
        return;
    // Remembered before the file is opened: one that cannot be read is not tried again until it
    // changes.
    s.controlSeen = true;
    s.controlStat = st;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return;
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::string_view l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.remove_suffix(1);
        if (l.empty() || l.front() == '#')
            continue;
        // Split at the first '=', so a value may contain further ones. Lines without '=' are
        // skipped.
        std::size_t eq = l.find('=');
        if (eq == std::string_view::npos)
            continue;
        // Keys go over the present settings, so a key deleted from the file keeps its last value
        // until a reset.
        applyKeyLocked(s, trim(l.substr(0, eq)), trim(l.substr(eq + 1)));
    }
    std::fclose(f);
}

// The knob's current value; a seq: advances.
std::uint32_t knobLocked(Sim& s, std::string_view key)
{
    // An unknown knob reads as 0.
    auto it = s.knobs.find(key);
    if (it == s.knobs.end() || it->second.values.empty())
        return 0;
    Knob& k = it->second;
    // With seq:1,2,3 the reads find next at 0, 1 and 2 and return 1, 2 and 3. From the fourth on
    // next is 3, the minimum with 2 picks the last value, and 3 is returned again.
    std::uint32_t v = k.values[std::min(k.next, k.values.size() - 1)];
    if (k.next < k.values.size())
        k.next++;
    return v;
}

// True when the next request of this number is to fail.
bool takeFailureLocked(Sim& s, unsigned request)
{
    // fail.E00B=2 makes the next two 0xE00B requests fail. The entry then stays in the map with
    // count 0, which injects nothing, as does a negative count.
    auto it = s.failNext.find(request);
    if (it == s.failNext.end() || it->second <= 0)
        return false;
    it->second--;
    return true;
}

// ---------------------------------------------------------------- trace

void emitLocked(Sim& s, const std::string& line)
{
    // The memory trace is independent of the file: it takes the line even when the file trace is
    // off or cannot be opened.
    if (s.traceMemory)
        s.lines.push_back(line);
    if (!s.traceFile)
        return;
    auto size = [&] {
        struct stat st {};
        return fstat(fileno(s.trace), &st) == 0 ? std::uint64_t(st.st_size) : 0;
    };
    // One more for the newline, so that the limit is compared with what really reaches the file.
    std::uint64_t n = line.size() + 1;
    // The remembered size is tested first to spare an fstat on every line. With a limit of 100 and
    // 90 bytes written, a line of 15 characters needs 16 and makes 106, so the file is rotated. An
    // empty file is not rotated, so a line longer than the limit is still written.
    if (s.trace != nullptr && s.traceBytes > 0 && s.traceBytes + n > s.traceLimit) {
        // Measured again: a reader may have emptied the file meanwhile.
        s.traceBytes = size();
        if (s.traceBytes > 0 && s.traceBytes + n > s.traceLimit) {
            // Rotated once: the full file replaces <trace>.1 and a new one starts.
            std::string path = kx_path(TRACE_PATH);
            // Closed before the rename, and set to null so that the code below opens a new file
            // under the old name.
            std::fclose(s.trace);
            s.trace = nullptr;
            // If the full file cannot be moved it is deleted instead, so that the trace does not
            // keep growing past the limit.
            if (std::rename(path.c_str(), (path + ".1").c_str()) != 0)
                std::remove(path.c_str());
        }
    }
    if (s.trace == nullptr) {
        std::string path = kx_path(TRACE_PATH);
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        // Append mode keeps the lines of an earlier run; their size is counted against the limit
        // just below.
        s.trace = std::fopen(path.c_str(), "a");
        // The line is lost for the file, but the next one tries to open it again.
        if (s.trace == nullptr)
            return;
        s.traceBytes = size();
    }
    std::fputs(line.c_str(), s.trace);
    std::fputc('\n', s.trace);
    // Flushed line by line so that a reader following the file sees a line as soon as it is
    // emitted.
    std::fflush(s.trace);
    s.traceBytes += n;
}

// The common start of a trace line, such as "12 t=250 ". The clock is read when the text is built,
// not when seq was taken.
std::string head(Sim& s, std::uint64_t seq)
{
    (void)s;
    return std::to_string(seq) + " t=" + std::to_string(kx_gio_timing::streamUsLocked()) + " ";
}

// The bytes 01 02 03 give "010203" in buffer order and "030201" in wire order.
std::string hex(const std::uint8_t* p, std::size_t n, bool wireOrder)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; i++) {
        std::uint8_t b = wireOrder ? p[n - 1 - i] : p[i];
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Four upper-case hex digits, such as "E013". modelPin uses the same text to build its knob key,
// so the format must match the control file's keys.
std::string requestName(unsigned request)
{
    char b[8];
    std::snprintf(b, sizeof b, "%04X", request & 0xFFFFu);
    return b;
}

// ---------------------------------------------------------------- slave models

// A read answers in wire order: wire[0] goes out first (lands at dest[n-1]).
using ReadModel = void (*)(std::uint32_t value, std::uint8_t* wire, std::uint32_t n);
// A write sees the entry's bytes in wire order.
using WriteModel = void (*)(const std::uint8_t* wire, std::uint32_t n, std::uint32_t flags);
using ResetModel = void (*)();

// Each function may be null. Without a read the slave answers zeros, without a write its bytes are
// just traced, and without a reset it is skipped when the simulator is reset.
struct SlaveModel {
    int slave;
    const char* key;  // control key of the value read, or null
    ReadModel read;
    WriteModel write;
    ResetModel reset;
};

// The raw word, most significant byte first on the wire.
void wireBigEndian(std::uint64_t raw, std::uint8_t* wire, std::uint32_t n)
{
    for (std::uint32_t i = 0; i < n; i++) {
        // The last byte gets shift 0. Raw 0x0C80 gives 0C 80 for n = 2, 00 0C 80 for n = 3 and
        // just 80 for n = 1.
        unsigned shift = 8 * (n - 1 - i);
        // Reads longer than 8 bytes would shift by 64 or more, which is undefined in C++; those
        // leading bytes are zero instead.
        wire[i] = shift < 64 ? static_cast<std::uint8_t>(raw >> shift) : 0;
    }
}

// Decoded value v; the chip shifts it up by one bit (read-back register, AD7940).
void readShift1(std::uint32_t v, std::uint8_t* wire, std::uint32_t n) { wireBigEndian(std::uint64_t(v) << 1, wire, n); }
// AD7680: 24 bits, value in bits 5-20.
void readShift5(std::uint32_t v, std::uint8_t* wire, std::uint32_t n) { wireBigEndian(std::uint64_t(v) << 5, wire, n); }
void readRaw(std::uint32_t v, std::uint8_t* wire, std::uint32_t n) { wireBigEndian(v, wire, n); }

// A knob holds the decoded value and the read function builds the chip's raw word from it. The
// default 8192 of "sro" is shifted up by one bit to 0x4000, so a two-byte read sends 40 00. A
// model without a key is called with 0 and keeps its own state.
const SlaveModel kGioSlaveModels[] = {
    {6, "sro", readShift1, nullptr, nullptr},
    {68, "ad7940", readShift1, nullptr, nullptr},
    {243, "ad7680", readShift5, nullptr, nullptr},
    {246, "tc77", readRaw, nullptr, nullptr},
    {int(KX_GIO_SIM_W25Q_SLAVE), nullptr, kx_gio_sim_w25qRead, kx_gio_sim_w25qWrite, kx_gio_sim_w25qReset},
    {int(KX_GIO_SIM_FS_CONTROL_SLAVE), nullptr, nullptr, kx_gio_fs::controlWrite, kx_gio_fs::reset},
};

const SlaveModel* findModel(std::uint32_t slave)
{
    for (const SlaveModel& m : kGioSlaveModels)
        if (m.slave == static_cast<int>(slave))
            return &m;
    return nullptr;
}

// ---------------------------------------------------------------- dispatcher

enum class Arg { none, value, pointer };

// What one request carries from its decoder through its model to the trace.
struct Call {
    unsigned request;
    unsigned long value;
    void* record;
    // Taken before the decoder and model run, so lines a model emits under new numbers sort after
    // this request.
    std::uint64_t seq;
    bool tracing;        // some trace is on: build the fields
    std::string fields;  // " key=value" pairs after the op
    // Collected rather than emitted at once, because the request line needs the result and is
    // written after the model has returned.
    std::vector<std::string> after;  // lines that follow the request line
};

// The decoder writes the fields the request carries; the model answers and may
// add fields (read data). A block's model writes its own entry lines after the
// request line, so it is split from the decoder.
struct RequestRow {
    unsigned request;
    // For pointer rows a null record is refused before the decoder runs, so decoders and models
    // may dereference it. Pointers inside the record still need their own check.
    Arg arg;
    // Skipped when tracing is off, except for block rows, so a model that is no block must not
    // depend on its decoder having run.
    void (*decode)(Sim&, Call&);
    // Returns 0 or a negative errno value. It is not called when a failure is injected.
    int (*model)(Sim&, Call&);
    // Block requests: walked after the request line is out, lock released
    // between entries so a paced wait holds nothing.
    bool block;
};

void decodeNone(Sim&, Call&) {}
void decodeValue(Sim&, Call& c) { c.fields += " value=" + std::to_string(c.value); }
int modelOk(Sim&, Call&) { return 0; }

void decodeText(Sim&, Call& c)
{
    auto* r = static_cast<kx_gio_text*>(c.record);
    // The record's length decides how much is copied, not a terminator; a null text becomes an
    // empty string.
    std::string text(r->text != nullptr ? r->text : "", r->text != nullptr ? r->length : 0);
    // A quote or line break in the text would break the one-line, quoted trace format.
    for (char& ch : text)
        if (ch == '"' || ch == '\n' || ch == '\r')
            ch = ' ';
    c.fields += " length=" + std::to_string(r->length) + " text=\"" + text + "\"";
}

void decodeTransfer(Sim&, Call& c)
{
    auto* r = static_cast<kx_gio_transfer*>(c.record);
    c.fields += " slave=" + std::to_string(r->slave) + " n=" + std::to_string(r->n) + " flags=" +
                std::to_string(r->flags) + " board=" + std::to_string(r->board);
}

// Stores the answer in the driver's order. Wire bytes AB CD land as CD AB in the buffer and are
// traced as data=CDAB wire=ABCD.
void fillRead(Sim&, Call& c, const std::uint8_t* wire, std::uint32_t n)
{
    auto* r = static_cast<kx_gio_transfer*>(c.record);
    auto* dest = static_cast<std::uint8_t*>(r->data);
    for (std::uint32_t i = 0; i < n; i++)
        dest[n - 1 - i] = wire[i];
    if (c.tracing)
        c.fields += " data=" + hex(dest, n, false) + " wire=" + hex(dest, n, true);
}

int modelSlaveRead(Sim& s, Call& c)
{
    auto* r = static_cast<kx_gio_transfer*>(c.record);
    // A null buffer is accepted when no bytes are asked for.
    if (r->data == nullptr && r->n > 0)
        return -EFAULT;
    // Starts as zeros, so a slave without a read model still answers with success.
    std::vector<std::uint8_t> wire(r->n, 0);
    const SlaveModel* m = findModel(r->slave & 0xFF);
    // Numbers of 256 and above skip the model and answer zeros. One request takes one value of a
    // sequence knob, whatever its length.
    if (m != nullptr && m->read != nullptr && r->slave < 256)
        m->read(m->key != nullptr ? knobLocked(s, m->key) : 0, wire.data(), r->n);
    fillRead(s, c, wire.data(), r->n);
    return 0;
}

// Answers from the battery knob whatever slave number the record names.
int modelBattery(Sim& s, Call& c)
{
    auto* r = static_cast<kx_gio_transfer*>(c.record);
    if (r->data == nullptr && r->n > 0)
        return -EFAULT;
    std::vector<std::uint8_t> wire(r->n, 0);
    readRaw(knobLocked(s, "battery"), wire.data(), r->n);
    fillRead(s, c, wire.data(), r->n);
    return 0;
}

int modelPin(Sim& s, Call& c)
{
    auto* word = static_cast<std::uint32_t*>(c.record);
    // One model serves all the pin rows: request 0xE013 reads the knob "pin.E013".
    std::uint32_t v = knobLocked(s, "pin." + requestName(c.request));
    *word = v;
    if (c.tracing)
        c.fields += " reply=" + std::to_string(v);
    return 0;
}

void decodeWords(Call& c, const std::uint32_t* w, int n)
{
    c.fields += " words=";
    for (int i = 0; i < n; i++) {
        if (i > 0)
            c.fields += ',';
        c.fields += std::to_string(w[i]);
    }
}
// The trigger-output pulse mode at each I/O update: one 32-bit word.
void decodeWord(Sim&, Call& c)
{
    c.fields += " word=" + std::to_string(c.record != nullptr ? *static_cast<std::uint32_t*>(c.record) : 0u);
}

void decodeTimerStart(Sim&, Call& c) { decodeWords(c, static_cast<kx_gio_timerStart*>(c.record)->word, 9); }
void decodeTimerAlloc(Sim&, Call& c) { decodeWords(c, static_cast<kx_gio_timerAlloc*>(c.record)->word, 4); }
void decodeTimerWrite(Sim&, Call& c)
{
    auto* r = static_cast<kx_gio_timerWrite*>(c.record);
    c.fields += " a=" + std::to_string(r->a) + " b=" + std::to_string(r->b) + " c=" + std::to_string(r->c);
}

// Chip select: the flash model follows its transactions.
int modelSelect(Sim&, Call& c)
{
    // The low byte alone names the slave, so 0x105 selects 5.
    kx_gio_sim_w25qSelect(static_cast<std::uint32_t>(c.value & 0xFF));
    return 0;
}
int modelDeselect(Sim&, Call&)
{
    kx_gio_sim_w25qDeselect();
    return 0;
}

// The kernel pulse modulator: its timing and bitstream records.
void decodePulmTiming(Sim&, Call& c)
{
    auto* r = static_cast<kx_gio_pulmTiming*>(c.record);
    c.fields += " zeros=" + std::to_string(r->zeros) + " ones=" + std::to_string(r->ones) +
                " divider=" + std::to_string(r->divider);
}
void decodePulmBitstream(Sim&, Call& c)
{
    auto* r = static_cast<kx_gio_pulmBitstream*>(c.record);
    c.fields += " start=" + std::to_string(r->startBit) + " bits=" + std::to_string(r->bitCount) +
                " divider=" + std::to_string(r->divider) + " prescaler=" + std::to_string(r->prescaler) +
                " order=" + std::to_string(r->bitOrder);
    // The bytes that hold the played bits.
    std::uint64_t end = std::uint64_t(r->startBit) + r->bitCount;
    // With start 4 and 10 bits the end is bit 14, and (14 + 7) / 8 gives 2 bytes. The sum is made
    // in 64 bits so it cannot wrap, and the size is capped at the stream's 512 bytes.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>((end + 7) / 8, 512));
    if (r->stream != nullptr)
        c.fields += " stream=" + hex(r->stream, n, false);
}

void decodeBlock(Sim&, Call& c);
int modelBlock(Sim&, Call& c);

// The timing model picks the action by request number and adds its own trace fields, which is why
// many of its rows have no decoder.
int modelTiming(Sim&, Call& c)
{
    return kx_gio_timing::requestLocked(c.request, c.value, c.record, c.tracing, c.fields);
}

void decodeFs(Sim&, Call& c) { kx_gio_fs::describeLocked(c.request, c.record, c.fields); }
// Besides the fields, the FS model gets the request's number and the list of lines to print below
// the request line.
int modelFs(Sim&, Call& c)
{
    return kx_gio_fs::requestLocked(c.request, c.record, c.seq, c.tracing, c.fields, c.after);
}

// Looked up by number, so the order of the rows does not matter; a number without a row answers
// -ENOTTY. 0xE00A is marked as a block because modelBlock turns its record into a single entry
// that is walked like the others.
const RequestRow kGioRequests[] = {
    {0xE001, Arg::pointer, decodeWord, modelOk, false},  // trigger-output pulse mode
    {0xE002, Arg::pointer, decodeText, modelOk, false},
    {0xE008, Arg::value, decodeValue, modelSelect, false},
    {0xE009, Arg::none, decodeNone, modelDeselect, false},
    {0xE00A, Arg::pointer, decodeTransfer, modelBlock, true},
    {0xE00B, Arg::pointer, decodeTransfer, modelSlaveRead, false},
    {0xE00D, Arg::pointer, decodeTransfer, modelBattery, false},
    {0xE00E, Arg::value, decodeValue, modelOk, false},  // controller I/O update, value: trigger flag
    {0xE013, Arg::pointer, decodeNone, modelPin, false},
    {0xE015, Arg::pointer, decodeNone, modelPin, false},
    {0xE016, Arg::pointer, decodeNone, modelPin, false},
    {0xE017, Arg::pointer, decodeNone, modelPin, false},
    {0xE018, Arg::pointer, decodeTransfer, modelSlaveRead, false},
    {0xE028, Arg::value, decodeValue, modelOk, false},
    {0xE029, Arg::value, decodeValue, modelOk, false},
    {0xE02A, Arg::none, decodeNone, modelTiming, false},
    {0xE02B, Arg::none, decodeNone, modelTiming, false},
    {0xE02C, Arg::pointer, decodeTimerStart, modelTiming, false},
    {0xE02D, Arg::none, decodeNone, modelTiming, false},
    {0xE02E, Arg::pointer, decodeTimerAlloc, modelTiming, false},
    {0xE02F, Arg::none, decodeNone, modelTiming, false},
    {0xE030, Arg::pointer, decodeTimerWrite, modelTiming, false},
    // The kernel pulse modulator: interrupt lines (84 modulation, 85 with the
    // output), driver load and unload, start, stop, timing, bitstream.
    {0xE084, Arg::none, decodeNone, modelOk, false},
    {0xE085, Arg::none, decodeNone, modelOk, false},
    {0xE086, Arg::none, decodeNone, modelOk, false},
    {0xE087, Arg::none, decodeNone, modelOk, false},
    {0xE088, Arg::none, decodeNone, modelOk, false},
    {0xE089, Arg::none, decodeNone, modelOk, false},
    {0xE08A, Arg::pointer, decodePulmTiming, modelOk, false},
    {0xE08B, Arg::pointer, decodePulmBitstream, modelOk, false},
    {0xE033, Arg::pointer, decodeBlock, modelBlock, true},
    {0xE034, Arg::pointer, decodeBlock, modelBlock, true},
    {0xE035, Arg::value, decodeValue, modelOk, false},  // sweep RF state
    {0xE036, Arg::none, decodeNone, modelTiming, false},  // release the wait in progress
    {0xE037, Arg::none, decodeNone, modelOk, false},
    {0xE038, Arg::none, decodeNone, modelOk, false},
    // Chirp: stop, and RF on while waiting between chirps (value 0).
    {0xE082, Arg::value, decodeValue, modelOk, false},
    {0xE083, Arg::value, decodeValue, modelOk, false},
    // Release window, point timer, trigger (platform/kx_gio_sim_timing.h).
    {0xE056, Arg::none, decodeNone, modelTiming, false},
    {0xE057, Arg::none, decodeNone, modelTiming, false},
    {0xE069, Arg::none, decodeNone, modelTiming, false},
    {0xE06C, Arg::pointer, decodeNone, modelTiming, false},
    {0xE06D, Arg::pointer, decodeNone, modelTiming, false},
    {0xE06E, Arg::none, decodeNone, modelTiming, false},
    {0xE06F, Arg::none, decodeNone, modelTiming, false},
    {0xE071, Arg::none, decodeNone, modelTiming, false},
    {0xE076, Arg::none, decodeNone, modelTiming, false},
    {0xE077, Arg::none, decodeNone, modelTiming, false},
    {0xE078, Arg::value, decodeNone, modelTiming, false},
    {0xE0A4, Arg::pointer, decodeNone, modelTiming, false},
    {0xE0A5, Arg::pointer, decodeNone, modelTiming, false},
    {0xE0A6, Arg::pointer, decodeNone, modelTiming, false},
    {0xE0A7, Arg::pointer, decodeNone, modelTiming, false},
    {0xE0A8, Arg::pointer, decodeNone, modelTiming, false},
    {0xE0A9, Arg::pointer, decodeNone, modelTiming, false},
    {0xE0AA, Arg::pointer, decodeNone, modelTiming, false},
    {0xE0AB, Arg::pointer, decodeNone, modelTiming, false},
    {0xE0BE, Arg::none, decodeNone, modelTiming, false},
    {0xE0BF, Arg::none, decodeNone, modelTiming, false},
    {0xE0C0, Arg::none, decodeNone, modelTiming, false},
    // The FS FPGA link (platform/kx_gio_sim_fs.h).
    {0xE050, Arg::none, decodeNone, modelFs, false},
    {0xE052, Arg::none, decodeNone, modelFs, false},
    {0xE053, Arg::pointer, decodeNone, modelFs, false},
    {0xE054, Arg::pointer, decodeFs, modelFs, false},
    {0xE055, Arg::none, decodeNone, modelFs, false},
    {0xE058, Arg::pointer, decodeFs, modelFs, false},
};

const RequestRow* findRow(unsigned request)
{
    for (const RequestRow& r : kGioRequests)
        if (r.request == request)
            return &r;
    return nullptr;
}

// ---------------------------------------------------------------- blocks

thread_local Block currentBlock;

// Checks the block before anything walks it, so the walk can step by the sizes in the headers
// without further tests. An empty block is well formed and has no entries.
int countEntries(const std::vector<std::uint8_t>& b, bool* ok)
{
    std::size_t pos = 0;
    int count = 0;
    *ok = true;
    while (pos < b.size()) {
        if (b.size() - pos < KX_GIO_ENTRY_HEADER) {
            *ok = false;
            break;
        }
        std::uint32_t n;
        // The second header word is the data length. It is copied out because the byte buffer
        // promises no alignment.
        std::memcpy(&n, b.data() + pos + 4, 4);
        std::size_t size = kx_gio_entrySize(n);
        // An entry with n = 5 takes 20 bytes and needs that many left. The first test also stops
        // an n so large that the padded size would wrap where size_t has 32 bits.
        if (n > b.size() || size > b.size() - pos) {
            *ok = false;
            break;
        }
        pos += size;
        count++;
    }
    return count;
}

void decodeBlock(Sim&, Call& c)
{
    // Runs even with tracing off, because the walk works on the copy made here and not on the
    // caller's memory.
    auto* r = static_cast<kx_gio_block*>(c.record);
    // One block per thread: a wait gives up the lock during the walk, and another thread's request
    // must not overwrite the entries meanwhile.
    Block& b = currentBlock;
    b.bytes.clear();  // keeps its capacity
    b.entries = 0;
    b.wellFormed = true;
    if (r->entries != nullptr && r->bytes <= BLOCK_MAX) {
        auto* p = static_cast<const std::uint8_t*>(r->entries);
        b.bytes.assign(p, p + r->bytes);
        b.entries = countEntries(b.bytes, &b.wellFormed);
    } else {
        // The request line is still written, with a warning; the -EINVAL comes afterwards from the
        // walk or the hand-over.
        b.wellFormed = false;
    }
    if (!c.tracing)
        return;
    c.fields += " bytes=" + std::to_string(r->bytes) + " entries=" + std::to_string(b.entries);
    if (!b.wellFormed)
        c.fields += " warn=\"malformed block\"";
}


// Expects an address of 256 or more. The result goes into the trace line as a warning and does not
// change how the entry is run. 266 is the one pseudo address that may carry data.
const char* pseudoWarning(std::uint32_t a, std::uint32_t n)
{
    switch (a) {
    case 256: case 260: case 261: case 262: case 265: case 267: case 269: case 274:
        return "pseudo address no driver sends";
    default:
        break;
    }
    if (a > 275)
        return "unknown pseudo address";
    if (n > 0 && a != 266)
        return "pseudo command with data";
    return nullptr;
}

void entryLineLocked(Sim& s, std::uint64_t seq, int index, std::uint32_t addr, std::uint32_t n, std::uint32_t value,
                     const std::uint8_t* data)
{
    // Slave models get their bytes whether or not a trace is on; only the text below depends on
    // tracing.
    if (addr < 256) {
        const SlaveModel* m = findModel(addr);
        if (m != nullptr && m->write != nullptr) {
            // Entry data lies with its first wire byte at the highest index, so 01 02 03 reaches
            // the model as 03 02 01.
            std::vector<std::uint8_t> wire(data, data + n);
            std::reverse(wire.begin(), wire.end());
            // The entry's third header word is passed as the model's flags.
            m->write(wire.data(), n, value);
        }
    }
    if (s.traceMemory || s.traceFile) {
        std::string name;
        const char* warn = nullptr;
        if (addr < 256) {
            // Stays as the name when no hook is installed.
            char buf[40] = "(unknown)";
            // Loaded once into a local, so that a change between the test and the call does no
            // harm.
            if (kx_gio_nameHook hook = nameHook.load())
                hook(addr, buf, sizeof buf);
            name = buf;
        } else {
            name = std::string(kx_gio_pseudoName(addr));
            if (name.empty())
                name = "(unknown)";
            warn = pseudoWarning(addr, n);
        }
        std::string line = std::to_string(seq) + "." + std::to_string(index) + " t=" +
                           std::to_string(kx_gio_timing::streamUsLocked()) +
                           " entry addr=" + std::to_string(addr) + " n=" + std::to_string(n) + " value=" +
                           std::to_string(value) + " data=" + hex(data, n, false) + " wire=" + hex(data, n, true) +
                           " name=\"" + name + "\"";
        if (warn != nullptr)
            line += std::string(" warn=\"") + warn + "\"";
        emitLocked(s, line + kx_gio_timing::stampLocked());
    }
}

// Walks the entries of a block; entered and left with s.m held through lock, which
// a paced wait gives up. Stops early when a reset dropped the block.
int walkEntries(Sim& s, std::unique_lock<std::mutex>& lock, const Block& b, std::uint64_t seq,
                const std::uint64_t* epoch)
{
    if (!b.wellFormed)
        return -EINVAL;
    // The last wait of the block ends it for whoever waits for the block.
    int lastWait = -1;
    // A first pass over the headers, since the timing model must know while an entry waits whether
    // a later wait follows. For addresses 264, 263, 5, 275 lastWait becomes 3.
    for (std::size_t at = 0, i = 0; static_cast<int>(i) < b.entries; i++) {
        std::uint32_t h[3];
        std::memcpy(h, b.bytes.data() + at, sizeof h);
        if (h[0] == 263 || h[0] == 270 || h[0] == 275)
            lastWait = static_cast<int>(i);
        at += kx_gio_entrySize(h[1]);
    }
    std::size_t pos = 0;
    for (int i = 0; i < b.entries; i++) {
        // A null epoch marks a block run in its caller, which a reset does not cut short.
        if (epoch != nullptr && *epoch != executor().epoch)
            break;
        std::uint32_t h[3];
        std::memcpy(h, b.bytes.data() + pos, sizeof h);
        const std::uint8_t* data = b.bytes.data() + pos + KX_GIO_ENTRY_HEADER;
        // Runs before the entry's line is written, so the line of a waiting entry appears once the
        // wait is over. Slave entries skip this step.
        if (h[0] >= 256)
            kx_gio_timing::entryLocked(lock, h[0], h[1], h[2], data, i == lastWait);
        // Tested again because the entry may have given up the lock; after a reset its line must
        // not appear in the cleared trace.
        if (epoch != nullptr && *epoch != executor().epoch)
            break;
        entryLineLocked(s, seq, i, h[0], h[1], h[2], data);
        kx_gio_timing::entryDoneLocked(h[0], h[2]);
        pos += kx_gio_entrySize(h[1]);
    }
    return 0;
}

// This thread's block, in its caller.
int walkBlock(Sim& s, std::unique_lock<std::mutex>& lock, std::uint64_t seq)
{
    kx_gio_timing::blockStartsLocked();
    return walkEntries(s, lock, currentBlock, seq, nullptr);
}

void executorMain()
{
    Sim& s = sim();
    Executor& e = executor();
    std::unique_lock<std::mutex> lock(s.m);
    for (;;) {
        // A block is new when busy is set and its ticket is not yet the one in running. The
        // condition is tested again after each wake-up, as wakes are shared with the waiting
        // callers.
        while (!e.busy || e.running == e.handed)
            kx_gio_timing::waitWakeLocked(lock, 100);
        // Moved into a local because a reset may clear e.block, and a new block may fill it, while
        // this one waits without the lock.
        Block b = std::move(e.block);
        const std::uint64_t ticket = e.handed;
        const std::uint64_t epoch = e.epoch;
        e.running = ticket;
        e.walking = e.caller;
        kx_gio_timing::blockStartsLocked();
        walkEntries(s, lock, b, e.seq, &epoch);
        // Blocks can still be added while the queue is run, if one of them waits for a trigger in
        // its turn. The queue is therefore tested afresh after each block.
        while (epoch == e.epoch && !e.behind.empty()) {
            QueuedBlock q = std::move(e.behind.front());
            e.behind.pop_front();
            e.walking = q.caller;
            kx_gio_timing::blockStartsLocked();
            walkEntries(s, lock, q.block, q.seq, &epoch);
        }
        // After a reset busy may already belong to a newer block, which clearing it here would
        // lose. The loop then finds that block by its ticket.
        if (epoch == e.epoch) {
            e.finished = ticket;
            e.busy = false;
        }
        kx_gio_timing::wakeAll();
    }
}

// Paced 0xE033: held while an earlier block runs, then the block goes to the
// executor, and the caller returns once it has run or waits in an entry. A wait
// for a trigger does not hold the caller whose block it is (the trigger may
// have to come from that caller): its next blocks queue behind the wait, in
// order, and return at once.
int handToExecutor(Sim&, std::unique_lock<std::mutex>& lock, std::uint64_t seq)
{
    Executor& e = executor();
    // Refused before any waiting, so a malformed block is answered even while the executor is
    // busy.
    if (!currentBlock.wellFormed)
        return -EINVAL;
    const std::uint64_t epoch = e.epoch;
    const std::thread::id caller = std::this_thread::get_id();
    // Both parts are needed: a trigger wait of another thread's block holds this caller like any
    // running block.
    auto behindOwnTriggerWait = [&] { return kx_gio_timing::awaitingTriggerLocked() && e.walking == caller; };
    e.held++;
    while (e.busy && epoch == e.epoch && !behindOwnTriggerWait())
        kx_gio_timing::waitHeldLocked(lock, 100);
    e.held--;
    // A reset while the caller was held drops its block, and the request still returns 0.
    if (epoch != e.epoch)
        return 0;
    // Still busy after the loop means that the caller's own block waits for a trigger, so this
    // block joins the queue without a ticket of its own.
    if (e.busy) {
        e.behind.push_back(QueuedBlock{std::move(currentBlock), seq, caller});
        currentBlock = Block{};
        return 0;
    }
    e.block = std::move(currentBlock);
    // A moved-from block has no dependable content; the thread's next request starts from a fresh
    // one.
    currentBlock = Block{};
    e.seq = seq;
    e.caller = caller;
    e.busy = true;
    const std::uint64_t ticket = ++e.handed;
    // The thread starts with the first paced block and is detached, so it runs until the process
    // ends. Its state is never freed for that reason.
    if (!e.started) {
        e.started = true;
        std::thread(executorMain).detach();
    }
    kx_gio_timing::wakeAll();
    // With ticket 5 the caller leaves when finished reaches 5, or when running is 5 and the
    // executor sits in a wait. A changed epoch lets it go as well, since a dropped block never
    // finishes.
    while (epoch == e.epoch && e.finished < ticket && !(e.running == ticket && kx_gio_timing::waitingLocked()))
        kx_gio_timing::waitWakeLocked(lock, 100);
    return 0;
}

// 0xE033 and 0xE034 have their block ready from decodeBlock, so there is nothing left to do for
// them here.
int modelBlock(Sim&, Call& c)
{
    if (c.request != 0xE00A)
        return 0;
    // One entry, from the transfer record.
    auto* r = static_cast<kx_gio_transfer*>(c.record);
    Block& b = currentBlock;
    b.bytes.clear();
    b.entries = 0;
    b.wellFormed = true;
    // The walk turns this into -EINVAL.
    if (r->data == nullptr && r->n > 0) {
        b.wellFormed = false;
        return 0;
    }
    // Header and data first: for n = 3 that is 15 bytes, which the padding below brings to 16. The
    // record's flags go into the entry's value word; its board number is not carried over.
    b.bytes.resize(KX_GIO_ENTRY_HEADER + r->n);
    std::uint32_t h[3] = {r->slave, r->n, r->flags};
    std::memcpy(b.bytes.data(), h, sizeof h);
    if (r->n > 0)
        std::memcpy(b.bytes.data() + KX_GIO_ENTRY_HEADER, r->data, r->n);
    // The walk reads the padded size; keep the last entry inside the buffer.
    b.bytes.resize(kx_gio_entrySize(r->n), 0);
    b.entries = 1;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- names

std::string_view kx_gio_pseudoName(std::uint32_t address)
{
    static constexpr std::array<const char*, 20> names{
        "KX_IO_ADDR_END",        "KX_IO_ADDR_IOUPD",          "KX_IO_ADDR_IOUPD_TRIG", "KX_IO_ADDR_DELAY_US",
        "",                      "",                          "KX_IO_ADDR_SYNC",       "KX_IO_ADDR_WAIT_TRAN",
        "KX_IO_ADDR_TRIG_TMR",   "KX_IO_ADDR_EMPTY",          "KX_IO_ADDR_SET_TIMER",  "KX_IO_ADDR_DEBUG",
        "KX_IO_ADDR_MUTE",       "KX_IO_ADDR_IS_TRAN",        "KX_IO_ADDR_AWAIT_TRIG_TMR", "KX_IO_ADDR_STOP_TIMER",
        "KX_IO_ADDR_SLEEP_US",   "KX_IO_ADDR_SET_IOUPD",      "",                      "KX_IO_ADDR_AWAIT_TRIG",
    };
    // Addresses outside the table give an empty name. Inside it the index is the distance from
    // 256, so 263 reads names[7].
    if (address < 256 || address > 275)
        return "";
    return names[address - 256];
}

void kx_gio_setNameHook(kx_gio_nameHook hook) { nameHook.store(hook); }

// ---------------------------------------------------------------- boundary side

int kx_gio_sim_open(void)
{
    Sim& s = sim();
    std::lock_guard<std::mutex> lock(s.m);
    // Read before the failure flag is tested, so a fail.open written to the control file just
    // before counts for this open.
    refreshControlLocked(s);
    kx_gio_timing::openLocked();
    int fd = -1;
    if (!s.failOpen) {
        std::string path = kx_path(DEVICE_PATH);
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        // An ordinary file takes the place of the device node and gives a real descriptor, which
        // flock can lock.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    }
    if (fd >= 0)
        s.fds.insert(fd);
    // A failed open is traced too, without fd and with rc=-1.
    std::string line = head(s, ++s.seq) + "open";
    if (fd >= 0)
        line += " fd=" + std::to_string(fd);
    emitLocked(s, line + " rc=" + std::to_string(fd >= 0 ? 0 : -1));
    return fd;
}

int kx_gio_sim_lock(int fd)
{
    Sim& s = sim();
    std::lock_guard<std::mutex> lock(s.m);
    refreshControlLocked(s);
    int rc = -1;
    // Without blocking, since the module lock is held here. An unknown descriptor or fail.lock
    // answers -1 without touching the file.
    if (s.fds.count(fd) != 0 && !s.failLock)
        rc = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : -1;
    emitLocked(s, head(s, ++s.seq) + "lock rc=" + std::to_string(rc));
    return rc;
}

int kx_gio_sim_close(int fd)
{
    Sim& s = sim();
    std::lock_guard<std::mutex> lock(s.m);
    int rc = -1;
    // Forgotten before it is closed, so closing twice answers -1 and cannot hit a descriptor the
    // system has since given to something else.
    if (s.fds.erase(fd) != 0)
        rc = ::close(fd) == 0 ? 0 : -1;
    emitLocked(s, head(s, ++s.seq) + "close rc=" + std::to_string(rc));
    return rc;
}

// Runs in a fixed order: control file, row, checks, decoder, injected failure or model, trace
// lines, and last the walk of a block. The request line's rc is the model's result; for a block
// the caller gets the result of the walk.
int kx_gio_sim_request(int fd, unsigned request, unsigned long value, void* record)
{
    Sim& s = sim();
    // A unique_lock because a paced wait has to release it in the middle of the request.
    std::unique_lock<std::mutex> lock(s.m);
    refreshControlLocked(s);
    const bool tracing = s.traceMemory || s.traceFile;
    Call c{request, value, record, ++s.seq, tracing, {}, {}};
    const RequestRow* row = findRow(request);
    int rc = 0;
    if (row == nullptr) {
        c.fields += " value=" + std::to_string(value) + " warn=\"unknown request\"";
        rc = -ENOTTY;
    } else if (s.fds.count(fd) == 0) {
        rc = -EBADF;
    } else if (row->arg == Arg::pointer && record == nullptr) {
        rc = -EFAULT;
    } else {
        // Decoded before the failure is injected, so a request made to fail still shows its
        // fields.
        if (tracing || row->block)
            row->decode(s, c);
        if (takeFailureLocked(s, request)) {
            rc = -EIO;
            currentBlock.bytes.clear();
            currentBlock.entries = 0;
        } else {
            rc = row->model(s, c);
        }
    }
    // Written before the walk, so that the entry lines follow their request line.
    if (tracing) {
        emitLocked(s, head(s, c.seq) + requestName(request) + c.fields + " rc=" + std::to_string(rc));
        for (const std::string& l : c.after)
            emitLocked(s, l);
    }
    if (row != nullptr && row->block && rc == 0) {
        // The executor takes paced 0xE033 blocks alone; 0xE034 and 0xE00A run in their caller,
        // even while the executor waits.
        if (request == 0xE033 && kx_gio_timing::pacedLocked())
            rc = handToExecutor(s, lock, c.seq);
        else
            rc = walkBlock(s, lock, c.seq);
    }
    return rc;
}

std::uint64_t kx_gio_sim_clockUsLocked(void) { return kx_gio_timing::streamUsLocked(); }

// ---------------------------------------------------------------- services of the timing models

namespace kx_gio_timing {

// The leading :: is needed: without it the lookup would stop at this namespace's own function of
// the same name.
void emitLocked(const std::string& line) { ::emitLocked(sim(), line); }
std::uint64_t nextSeqLocked() { return ++sim().seq; }
bool tracingLocked() { return sim().traceMemory || sim().traceFile; }
void refreshControlLocked() { ::refreshControlLocked(sim()); }
std::mutex& moduleMutex() { return sim().m; }

}  // namespace kx_gio_timing

// ---------------------------------------------------------------- services of the FS model

namespace kx_gio_fs {

void emitLocked(const std::string& line) { ::emitLocked(sim(), line); }
bool tracingLocked() { return sim().traceMemory || sim().traceFile; }
std::uint64_t clockUsLocked() { return kx_gio_timing::streamUsLocked(); }
std::uint64_t nextSeqLocked() { return ++sim().seq; }
std::mutex& moduleMutex() { return sim().m; }

// Serves a chip read that comes through the FS link, from the same models and knobs as a direct
// read, so both advance the same sequence. False means that there is no read model and wire is
// untouched.
bool chipReadLocked(std::uint32_t slave, std::uint8_t* wire, std::uint32_t n)
{
    const SlaveModel* m = findModel(slave);
    if (m == nullptr || m->read == nullptr)
        return false;
    m->read(m->key != nullptr ? knobLocked(sim(), m->key) : 0, wire, n);
    return true;
}

void chipWriteLocked(std::uint32_t slave, const std::uint8_t* wire, std::uint32_t n)
{
    const SlaveModel* m = findModel(slave);
    // The link has no entry header to take flags from, so the model gets 0.
    if (m != nullptr && m->write != nullptr)
        m->write(wire, n, 0);
}

}  // namespace kx_gio_fs

std::uint32_t kx_gio_sim_knobLocked(std::string_view key) { return knobLocked(sim(), key); }

// ---------------------------------------------------------------- simulation controls

void kx_gio_sim_reset(void)
{
    Sim& s = sim();
    std::lock_guard<std::mutex> lock(s.m);
    // The timing state goes back first; the defaults after it then set pacing off.
    kx_gio_timing::resetLocked();
    setDefaultsLocked(s);
    for (const SlaveModel& m : kGioSlaveModels)
        if (m.reset != nullptr)
            m.reset();
    // Makes the next request read the control file again, so its keys return on top of the
    // defaults.
    s.controlSeen = false;
    s.lines.clear();
    // The block in hand and the held callers are let go.
    Executor& e = executor();
    // Tells the executor and the held callers that their work is void. It is raised under the
    // lock, together with clearing the block and the queue, so they see both changes at once.
    e.epoch++;
    e.busy = false;
    e.block = Block{};
    e.behind.clear();
    // Without a wake the threads asleep would notice the new epoch only when their wait ran out.
    kx_gio_timing::wakeAll();
}

void kx_gio_sim_set(std::string_view key, std::string_view value)
{
    Sim& s = sim();
    std::lock_guard<std::mutex> lock(s.m);
    // Without this a key set first would leave the map non-empty, and the defaults would never be
    // loaded.
    ensureDefaultsLocked(s);
    applyKeyLocked(s, key, value);
}

void kx_gio_sim_memoryTrace(bool on)
{
    Sim& s = sim();
    std::lock_guard<std::mutex> lock(s.m);
    s.traceMemory = on;
}

std::vector<std::string> kx_gio_sim_traceLines(void)
{
    Sim& s = sim();
    std::lock_guard<std::mutex> lock(s.m);
    // Returns a copy, so the caller can read it while requests go on.
    return s.lines;
}

void kx_gio_sim_clearTrace(void)
{
    Sim& s = sim();
    std::lock_guard<std::mutex> lock(s.m);
    s.lines.clear();
}

bool kx_gio_sim_settle(int timeoutMs)
{
    Sim& s = sim();
    Executor& e = executor();
    std::unique_lock<std::mutex> lock(s.m);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        bool idle = !e.busy && e.held == 0;
        // Busy also counts as settled when the timing model reports a wait for something that has
        // not come.
        if (idle || (e.busy && kx_gio_timing::settledWaitLocked()))
            return true;
        // Tested after the state, so a timeout of 0 still gives one honest look.
        if (std::chrono::steady_clock::now() >= until)
            return false;
        kx_gio_timing::waitWakeLocked(lock, 1);
    }
}

bool kx_gio_sim_runToTick(std::uint64_t tick, int timeoutMs)
{
    // On the free-running clock nothing is moved and the call just waits for the executor to
    // settle.
    if (kx_rt_isTestClock()) {
        RTIME date = kx_gio_sim_dateOfTick(tick);
        RTIME now = rt_timer_read();
        // A date already passed leaves the clock alone, which also keeps the difference positive.
        if (date > now)
            kx_rt_advanceTestClock(date - now);
    }
    return kx_gio_sim_settle(timeoutMs);
}
