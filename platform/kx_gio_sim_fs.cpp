// The simulated FS FPGA: decoder, registers, RAM, bridge, loop bodies, knobs.
#include "platform/kx_gio_sim_fs.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kx_generic_io.h"
#include "platform/kx_gio_sim_w25q.h"

namespace {

constexpr int REGISTERS = 80;
constexpr std::uint32_t RAM_SIZE = 1024;
constexpr std::uint64_t R5_INPUT_MASK = 0xE0780000u;  // bits 19-22 and 29-31
constexpr std::uint8_t IMM = 0x20;

struct Fs {
    std::array<std::uint64_t, REGISTERS> reg{};
    std::uint32_t r5Inputs = 0x00580000;
    std::uint32_t r3 = 0x00064977;
    std::uint32_t r1 = 0;
    std::uint32_t r12 = 0;
    std::vector<std::uint32_t> r13;
    std::size_t r13Next = 0;
    std::uint64_t r4 = 0;
    std::uint32_t r4Count = 0;  // bytes shifted in since the last select or register-4 read
    std::uint32_t dalcCondition = 0;  // register 4 after a digital ALC condition request
    bool replyPending = false;
    std::array<std::uint8_t, 8> reply{};
    std::array<std::uint8_t, RAM_SIZE> ram{};
    std::uint32_t ramAddress = 0;
    int streamChannel = 0;
    bool selected = false;
    int chip = -1;  // chip model of the selected slave
    std::array<bool, 4> recording{};
    std::array<std::vector<std::vector<std::uint8_t>>, 4> body{};
    std::array<bool, 4> loopKept{};
    std::uint64_t streamNs = 0;
    int violations = 0;
    std::uint64_t decoded = 0;
    int reconfigurations = 0;
    std::uint64_t latches = 0;  // I/O updates the chips saw
    std::uint8_t control = 0;
    // Knobs.
    long rxFail = 0;  // -1: all
    int txResult = 0;
    bool noReply = false;
    bool unconfigured = false;  // reconfigured from an erased flash
    kx_gio_fsObserver observer = nullptr;
    void* observerUser = nullptr;
};

Fs& fs()
{
    static Fs f;
    return f;
}

std::string hex(const std::uint8_t* p, std::size_t n)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; i++) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

std::string num(std::uint64_t v) { return std::to_string(v); }

// Bus and slave of the bridge to a chip model of the module: the output board
// on bus 0, the synthesizer on bus 1, the controller on bus 2 (also by its
// short numbers 0-6, as the maintenance menu names them).
int chipOf(unsigned bus, unsigned slave)
{
    if (bus == 0 && slave >= 64 && slave <= 75)
        return int(slave);
    if (bus == 1 && slave <= 7)
        return int(slave);
    if (bus == 2 && slave >= 0xF0 && slave <= 0xF6)
        return int(slave);
    if (bus == 2 && slave <= 6)
        return int(0xF0 + slave);
    return -1;
}

const char* shortName(std::uint8_t code)
{
    switch (code) {
    case 0xC0: return "awaitAdc";
    case 0xC3: return "setIoupdate";
    case 0xC4: return "awaitSpiIdle0";
    case 0xC5: return "awaitSpiIdle1";
    case 0xC7: return "ioupdateAll";
    case 0xC8: return "ioupdateCh0";
    case 0xC9: return "ioupdateCh123";
    case 0xCA: return "awaitTrigger";
    case 0xCB: return "awaitSweepPoint";
    case 0xCC: return "awaitTriggerUnlessImmediate";
    case 0xCE: return "nop";
    default: return nullptr;
    }
}

std::uint64_t readValue(Fs& f, unsigned r)
{
    switch (r) {
    case 1: return f.r1;
    case 3: return f.r3;
    case 4: return f.r4;
    case 5: return (f.reg[5] & ~R5_INPUT_MASK) | (f.r5Inputs & R5_INPUT_MASK);
    case 12: return f.r12;
    case 13: {
        if (f.r13.empty())
            return 0;
        std::uint32_t v = f.r13[std::min(f.r13Next, f.r13.size() - 1)];
        if (f.r13Next < f.r13.size())
            f.r13Next++;
        return v;
    }
    default: return r < REGISTERS ? f.reg[r] : 0;
    }
}

std::uint64_t bigEndian(const std::uint8_t* p, std::size_t n)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; i++)
        v = (v << 8) | p[i];
    return v;
}

struct Decoder {
    Fs& f;
    bool immPath;
    std::uint64_t seqNo;
    bool tracing;
    bool playing;
    std::vector<std::string>* out;
    std::string seqText;
    int index = 0;

    void line(const std::string& text, const std::uint8_t* p, std::size_t n)
    {
        if (!tracing)
            return;
        std::string l = seqText + "." + std::to_string(index) + " t=" + num(kx_gio_fs::clockUsLocked()) +
                        " fs path=" + (immPath ? "imm" : "buf") + " " + text + " bytes=" + hex(p, n);
        out->push_back(std::move(l));
    }

    void violation(const char* why, const std::uint8_t* p, std::size_t n)
    {
        f.violations++;
        line(std::string("violation=\"") + why + "\"", p, n);
        index++;
    }

    void shiftIn(const std::uint8_t* outBytes, std::size_t n, std::string* inHex)
    {
        std::vector<std::uint8_t> in(n, 0);
        if (f.selected && f.chip >= 0) {
            kx_gio_fs::chipWriteLocked(std::uint32_t(f.chip), outBytes, std::uint32_t(n));
            kx_gio_fs::chipReadLocked(std::uint32_t(f.chip), in.data(), std::uint32_t(n));
        }
        for (std::uint8_t b : in) {
            f.r4 = (f.r4 << 8) | b;
            f.r4Count++;
        }
        if (tracing)
            *inHex = hex(in.data(), in.size());
    }

    // Executes one well-formed command; its text for the trace.
    std::string execute(const std::uint8_t* p, std::size_t n)
    {
        std::uint8_t b = p[0];
        std::string t;
        if (b >= 0xC0 && b <= 0xCF) {
            // The I/O updates move the chips' input registers to their outputs.
            bool latch = b == 0xC3 || (b >= 0xC7 && b <= 0xC9);
            if (latch)
                f.latches++;
            if (tracing)
                t = std::string("cmd=short code=") + hex(p, 1) + " name=" + shortName(b) + (latch ? " latch=1" : "");
            return t;
        }
        if (b < 0xC0) {
            std::uint8_t base = b & ~IMM;
            if (base <= 0x83) {
                f.selected = true;
                f.chip = chipOf(base & 3u, p[2]);
                f.r4Count = 0;
                if (tracing)
                    t = "cmd=select bus=" + num(base & 3u) + " word=" + num(p[1]) + " slave=" + num(p[2]) +
                        " chip=" + std::to_string(f.chip);
            } else if (base == 0x84) {
                f.selected = false;
                f.chip = -1;
                t = "cmd=deselect";
            } else if (base >= 0x8C && base <= 0x8E) {
                if (tracing)
                    t = "cmd=moduleClosed bus=" + num(base - 0x8Cu) + " slave=" + num(p[1]);
            } else if (base == 0x8F) {
                if (tracing)
                    t = "cmd=moduleOpen value=" + num(p[1]);
            } else {
                std::string inHex;
                shiftIn(p + 1, n - 1, &inHex);
                if (tracing)
                    t = "cmd=data n=" + num(n - 1) + " out=" + hex(p + 1, n - 1) + " in=" + inHex +
                        (f.selected ? "" : " warn=\"no slave selected\"");
            }
            return t;
        }
        unsigned op = p[1];
        unsigned r = p[2];
        const std::uint8_t* d = p + 3;
        std::size_t dn = n - 3;
        switch (op) {
        case 0: {
            std::uint64_t v = bigEndian(d, dn);
            if (r < REGISTERS)
                f.reg[r] = v;
            if (tracing)
                t = "cmd=write reg=" + num(r) + " value=" + num(v);
            break;
        }
        case 1: {
            unsigned cond = d[0];
            bool answer = !f.noReply && !f.unconfigured && (f.control & 2u) == 0;
            if (r == 4 && f.r4Count < cond)
                answer = false;
            if (answer) {
                std::uint64_t v = readValue(f, r);
                for (int i = 0; i < 8; i++)
                    f.reply[i] = std::uint8_t(v >> (8 * i));
                f.replyPending = true;
                if (r == 4)
                    f.r4Count = 0;
            }
            if (tracing)
                t = "cmd=read reg=" + num(r) + " cond=" + num(cond) + (answer ? " reply=" + hex(f.reply.data(), 8)
                                                                              : std::string(" reply=none"));
            break;
        }
        case 2:
        case 3: {
            std::uint64_t m = bigEndian(d, dn);
            if (r < REGISTERS)
                f.reg[r] = op == 2 ? (f.reg[r] | m) : (f.reg[r] & ~m);
            // A channel's digital ALC condition request (base + 13, bit 29)
            // answers in register 4 with its four bytes.
            if (op == 2 && r >= 16 && r < REGISTERS && r % 16 == 13 && (m & (1u << 29)) != 0) {
                f.r4 = f.dalcCondition;
                f.r4Count = 4;
            }
            if (tracing)
                t = std::string(op == 2 ? "cmd=set" : "cmd=clear") + " reg=" + num(r) + " mask=" + num(m);
            break;
        }
        case 4: {
            std::uint64_t ticks = bigEndian(d, dn);
            f.streamNs += ticks * 5;
            if (tracing)
                t = "cmd=delay ticks=" + num(ticks) + " stream_ns=" + num(f.streamNs);
            break;
        }
        case 5: {
            static constexpr const char* names[] = {"label", "jump", "bufferedMode", "directMode", "nextBlock"};
            std::string what;
            if (r <= 4)
                what = names[r];
            else if (r >= 8 && r <= 11) {
                what = "channel";
                if (!immPath)
                    f.streamChannel = int(r - 8);
            } else if (r == 16)
                what = "immSpiBegin";
            else if (r == 17)
                what = "immSpiEnd";
            else
                what = "code";
            int c = f.streamChannel;
            if (!playing && !immPath && r == 0) {
                f.recording[c] = true;
                f.body[c].clear();
                f.loopKept[c] = false;
            } else if (!playing && !immPath && r == 1 && f.recording[c]) {
                f.recording[c] = false;
                f.loopKept[c] = true;
            }
            if (tracing)
                t = "cmd=stream code=" + num(r) + " name=" + what + (what == "channel" ? " ch=" + num(r - 8) : "");
            break;
        }
        case 7:
            f.ramAddress = r;
            if (tracing)
                t = "cmd=ramAddress addr=" + num(r);
            break;
        case 8:
            for (std::size_t i = 0; i < dn; i++)
                f.ram[(f.ramAddress++) % RAM_SIZE] = d[i];
            if (tracing)
                t = "cmd=ramWrite reg=" + num(r) + " n=" + num(dn) + " next=" + num(f.ramAddress);
            break;
        case 9:
            if (tracing)
                t = r == 128 ? std::string("cmd=outputInvalid") : "cmd=outputValid code=" + num(r);
            break;
        case 10:
            t = "cmd=sysref";
            break;
        case 11:
            if (tracing)
                t = "cmd=modulatorUpdate param=" + num(r);
            break;
        default:
            break;
        }
        return t;
    }

    // Length of the command at p, 0 when unknown.
    static std::size_t lengthOf(std::uint8_t b)
    {
        if (b >= 0x80 && b < 0xC0) {
            std::uint8_t base = b & ~IMM;
            if (base <= 0x83)
                return 3;
            if (base == 0x84)
                return 1;
            if (base >= 0x8C && base <= 0x8F)
                return 2;
            if (base >= 0x90)
                return 1 + (base - 0x8Fu);
            return 0;
        }
        if (b >= 0xC0 && b <= 0xCF)
            return shortName(b) != nullptr ? 1 : 0;
        if ((b >= 0xD0 && b <= 0xDF) || b >= 0xF0)
            return 3 + (b & 0x0Fu);
        return 0;
    }

    // Why a long command is malformed or misplaced, or null.
    const char* checkLong(const std::uint8_t* p, std::size_t n) const
    {
        unsigned op = p[1];
        unsigned r = p[2];
        std::size_t dn = n - 3;
        bool ok = false;
        switch (op) {
        case 0: ok = dn == 4 || dn == 8; break;
        case 1: ok = dn == 1; break;
        case 2: case 3: case 4: ok = dn == 4; break;
        case 5: case 7: case 9: case 10: case 11: ok = dn == 0; break;
        case 8: ok = dn >= 1; break;
        default: break;
        }
        if (!ok)
            return "unknown operation or length";
        if (op == 1 && !immPath)
            return "register read in a block";
        if (op <= 3 && !immPath) {
            unsigned lo = 16u * unsigned(f.streamChannel + 1);
            if (r < lo || r > lo + 15)
                return "register outside the stream channel's block";
        }
        return nullptr;
    }

    void run(const std::uint8_t* p, std::size_t n)
    {
        std::size_t pos = 0;
        while (pos < n) {
            std::uint8_t b = p[pos];
            std::size_t len = lengthOf(b);
            if (len == 0) {
                violation("unknown command", p + pos, n - pos);
                return;
            }
            if (len > n - pos) {
                violation("truncated command", p + pos, n - pos);
                return;
            }
            const std::uint8_t* c = p + pos;
            pos += len;
            bool isShort = b >= 0xC0 && b <= 0xCF;
            if (isShort && immPath) {
                violation("short command in an immediate string", c, len);
                continue;
            }
            if (!isShort && ((b & IMM) != 0) != immPath) {
                violation("immediate bit does not match the request", c, len);
                continue;
            }
            if (b >= 0xD0) {
                if (const char* why = checkLong(c, len)) {
                    violation(why, c, len);
                    continue;
                }
            }
            int ch = f.streamChannel;
            bool wasRecording = !immPath && !playing && f.recording[ch];
            std::string text = execute(c, len);
            f.decoded++;
            if (f.observer != nullptr)
                f.observer(f.observerUser, c, len, immPath);
            if (wasRecording && f.recording[ch])
                f.body[ch].emplace_back(c, c + len);
            line(text, c, len);
            index++;
        }
    }
};

template <typename T>
T* as(void* record)
{
    return static_cast<T*>(record);
}

bool parseLong(std::string_view v, long* out)
{
    std::string s(v);
    char* end = nullptr;
    errno = 0;
    long x = std::strtol(s.c_str(), &end, 0);
    if (end == s.c_str() || *end != '\0' || errno != 0)
        return false;
    *out = x;
    return true;
}

}  // namespace

namespace kx_gio_fs {

void describeLocked(unsigned request, void* record, std::string& fields)
{
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    if (request == 0xE058) {
        auto* r = as<kx_gio_fsImmediate>(record);
        data = r->data;
        length = r->length;
        fields += " length=" + num(length) + " expectReply=" + num(r->expectReply);
    } else if (request == 0xE054) {
        auto* r = as<kx_gio_fsBlock>(record);
        data = r->data;
        length = r->length;
        fields += " length=" + num(length);
    } else {
        return;
    }
    if (data != nullptr)
        fields += " bytes=" + hex(data, length);
}

int requestLocked(unsigned request, void* record, std::uint64_t seq, bool tracing, std::string& fields,
                  std::vector<std::string>& after)
{
    Fs& f = fs();
    switch (request) {
    case 0xE050:
    case 0xE055:
        return 0;
    case 0xE052:
        if (tracing)
            fields += std::string(" dropped=") + (f.replyPending ? "1" : "0");
        f.replyPending = false;
        return 0;
    case 0xE053: {
        auto* dest = as<std::uint8_t>(record);
        if (f.rxFail != 0) {
            if (f.rxFail > 0)
                f.rxFail--;
            if (tracing)
                fields += " reply=none fault=1";
            return -EIO;
        }
        if (!f.replyPending) {
            if (tracing)
                fields += " reply=none";
            return -EAGAIN;
        }
        std::memcpy(dest, f.reply.data(), 8);
        f.replyPending = false;
        if (tracing)
            fields += " reply=" + hex(f.reply.data(), 8);
        return 0;
    }
    case 0xE054:
    case 0xE058: {
        bool imm = request == 0xE058;
        const std::uint8_t* data;
        std::uint32_t length;
        std::uint8_t expectReply = 0;
        if (imm) {
            auto* r = as<kx_gio_fsImmediate>(record);
            data = r->data;
            length = r->length;
            expectReply = r->expectReply;
        } else {
            auto* r = as<kx_gio_fsBlock>(record);
            data = r->data;
            length = r->length;
        }
        if (data == nullptr && length > 0)
            return -EFAULT;
        (void)expectReply;
        if (!imm && f.txResult != 0)
            return f.txResult;
        Decoder d{f, imm, seq, tracing, false, &after, tracing ? std::to_string(seq) : std::string()};
        // Commands of the stream channel's open loop are kept with their channel.
        d.run(data, length);
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

bool applyKeyLocked(std::string_view key, std::string_view value)
{
    Fs& f = fs();
    long v = 0;
    if (key == "fs.r13") {
        std::vector<std::uint32_t> words;
        std::string s(value);
        const char* p = s.c_str();
        while (*p != '\0') {
            char* end = nullptr;
            unsigned long w = std::strtoul(p, &end, 0);
            if (end == p)
                return false;
            words.push_back(std::uint32_t(w));
            p = *end == ',' ? end + 1 : end;
            if (*end != ',' && *end != '\0')
                return false;
        }
        f.r13 = std::move(words);
        f.r13Next = 0;
        return true;
    }
    if (key == "fs.rxfail" && value == "all") {
        f.rxFail = -1;
        return true;
    }
    if (!parseLong(value, &v))
        return false;
    if (key == "fs.r5")
        f.r5Inputs = std::uint32_t(v);
    else if (key == "fs.r3")
        f.r3 = std::uint32_t(v);
    else if (key == "fs.r1")
        f.r1 = std::uint32_t(v);
    else if (key == "fs.r12")
        f.r12 = std::uint32_t(v);
    else if (key == "fs.dalc")
        f.dalcCondition = std::uint32_t(v);
    else if (key == "fs.rxfail")
        f.rxFail = v;
    else if (key == "fs.txresult")
        f.txResult = int(v);
    else if (key == "fs.noreply")
        f.noReply = v != 0;
    else
        return false;
    return true;
}

// The control register: bit 1 holds the FPGA in reset, a rising bit 0 starts
// a reconfiguration (registers and RAM back to power-up).
void controlWrite(const std::uint8_t* wire, std::uint32_t n, std::uint32_t)
{
    if (n == 0)
        return;
    Fs& f = fs();
    std::uint8_t v = wire[n - 1];
    bool pulse = (v & 1u) != 0 && (f.control & 1u) == 0;
    f.control = v;
    if (pulse) {
        f.reconfigurations++;
        f.reg.fill(0);
        f.ram.fill(0);
        f.replyPending = false;
        // The FPGA loads itself from the configuration flash: erased at address
        // 0, it holds no configuration and answers nothing.
        f.unconfigured = kx_gio_sim_w25qContents(0, 1)[0] == 0xFF;
        if (tracingLocked())
            emitLocked(std::to_string(nextSeqLocked()) + " t=" + num(clockUsLocked()) +
                       " fs reconfiguration count=" + std::to_string(f.reconfigurations) +
                       " configured=" + (f.unconfigured ? "0" : "1"));
    }
}

void reset()
{
    Fs& f = fs();
    kx_gio_fsObserver keep = f.observer;
    void* user = f.observerUser;
    f = Fs{};
    f.observer = keep;
    f.observerUser = user;
}

}  // namespace kx_gio_fs

// ---------------------------------------------------------------- test accessors

int kx_gio_sim_fsViolations(void)
{
    std::lock_guard<std::mutex> lock(kx_gio_fs::moduleMutex());
    return fs().violations;
}

std::uint64_t kx_gio_sim_fsDecoded(void)
{
    std::lock_guard<std::mutex> lock(kx_gio_fs::moduleMutex());
    return fs().decoded;
}

std::uint64_t kx_gio_sim_fsRegister(unsigned reg)
{
    std::lock_guard<std::mutex> lock(kx_gio_fs::moduleMutex());
    return reg < REGISTERS ? fs().reg[reg] : 0;
}

std::vector<std::uint8_t> kx_gio_sim_fsRam(unsigned address, unsigned n)
{
    std::lock_guard<std::mutex> lock(kx_gio_fs::moduleMutex());
    std::vector<std::uint8_t> out;
    for (unsigned i = 0; i < n; i++)
        out.push_back(fs().ram[(address + i) % RAM_SIZE]);
    return out;
}

std::uint64_t kx_gio_sim_fsLatches(void)
{
    std::lock_guard<std::mutex> lock(kx_gio_fs::moduleMutex());
    return fs().latches;
}

int kx_gio_sim_fsReconfigurations(void)
{
    std::lock_guard<std::mutex> lock(kx_gio_fs::moduleMutex());
    return fs().reconfigurations;
}

std::uint64_t kx_gio_sim_fsStreamNs(void)
{
    std::lock_guard<std::mutex> lock(kx_gio_fs::moduleMutex());
    return fs().streamNs;
}

int kx_gio_sim_fsLoopLength(int channel)
{
    std::lock_guard<std::mutex> lock(kx_gio_fs::moduleMutex());
    if (channel < 0 || channel > 3 || !fs().loopKept[channel])
        return -1;
    return int(fs().body[channel].size());
}

int kx_gio_sim_fsPlayLoop(int channel, int times)
{
    std::lock_guard<std::mutex> lock(kx_gio_fs::moduleMutex());
    Fs& f = fs();
    if (channel < 0 || channel > 3 || !f.loopKept[channel])
        return -1;
    bool tracing = kx_gio_fs::tracingLocked();
    int saved = f.streamChannel;
    f.streamChannel = channel;
    for (int k = 0; k < times; k++) {
        std::vector<std::string> lines;
        std::uint64_t seq = kx_gio_fs::nextSeqLocked();
        if (tracing)
            kx_gio_fs::emitLocked(std::to_string(seq) + " t=" + num(kx_gio_fs::clockUsLocked()) +
                                  " fs play ch=" + std::to_string(channel) + " pass=" + std::to_string(k));
        Decoder d{f, false, seq, tracing, true, &lines, tracing ? std::to_string(seq) : std::string()};
        for (const auto& c : f.body[channel])
            d.run(c.data(), c.size());
        for (const std::string& l : lines)
            kx_gio_fs::emitLocked(l);
    }
    f.streamChannel = saved;
    return 0;
}

void kx_gio_sim_fsSetObserver(kx_gio_fsObserver observer, void* user)
{
    std::lock_guard<std::mutex> lock(kx_gio_fs::moduleMutex());
    fs().observer = observer;
    fs().observerUser = user;
}
