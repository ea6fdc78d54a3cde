/*
 * Keeps one flash chip in memory and plays serial commands on it. Selects and writes only collect
 * wire bytes; a command that changes the chip takes effect when its transaction ends, by a
 * deselect, by the select of another slave or at the end of a write that frames itself. Reads are
 * answered at once from the opcode and address collected so far. The entry points share one state
 * under the model's own mutex, and those that end a transaction or read data also need the
 * simulator's lock, since they may look up knobs.
 */
#include "platform/kx_gio_sim_w25q.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "platform/kx_generic_io_sim.h"

namespace {

constexpr std::uint32_t ADDRESS_MASK = 0xFFFFFF;
constexpr std::uint8_t SR1_BUSY = 0x01;
constexpr std::uint8_t SR1_WEL = 0x02;

struct Flash {
    std::mutex m;
    std::map<std::uint32_t, std::uint8_t> bytes;   // absent = erased (0xFF)
    bool selected = false;
    std::vector<std::uint8_t> tx;                  // wire bytes of the open transaction
    std::uint32_t readPos = 0;                     // bytes answered in this transaction
    bool wel = false;
    // Counts down by one for each status byte read, so time plays no part in when BUSY clears.
    std::uint32_t busyReads = 0;
    bool busyForever = false;
    std::uint8_t sr1 = 0, sr2 = 0, sr3 = 0;        // stored bits (not BUSY/WEL)
    std::vector<std::string> operations;
};

Flash& flash()
{
    static Flash f;
    return f;
}

bool busy(Flash& f) { return f.busyReads > 0 || f.busyForever; }

// BUSY and WEL are worked out from the live state. A status write may have stored ones in those
// two positions, so they are masked off first.
std::uint8_t status1(Flash& f)
{
    std::uint8_t s = static_cast<std::uint8_t>(f.sr1 & ~(SR1_BUSY | SR1_WEL));
    if (f.wel)
        s |= SR1_WEL;
    if (busy(f))
        s |= SR1_BUSY;
    return s;
}

// Needs at least four collected bytes, the opcode and three address bytes with the highest first;
// callers check the size. Bytes 03 01 02 03 give 0x010203.
std::uint32_t address24(const std::vector<std::uint8_t>& tx)
{
    return (std::uint32_t{tx[1]} << 16) | (std::uint32_t{tx[2]} << 8) | tx[3];
}

std::uint8_t stored(Flash& f, std::uint32_t a)
{
    auto it = f.bytes.find(a & ADDRESS_MASK);
    return it == f.bytes.end() ? 0xFF : it->second;
}

// Erasing drops the entries in [from, from + size), since an absent byte reads as 0xFF. Stored
// keys stay below 0x1000000, so erasing the topmost block, whose end is exactly that value, needs
// no wrap.
void erase(Flash& f, std::uint32_t from, std::uint32_t size)
{
    f.bytes.erase(f.bytes.lower_bound(from), f.bytes.lower_bound(from + size));
}

// A size of 0 leaves the count out of the text, which is how erases are recorded.
void note(Flash& f, const char* what, std::uint32_t a, std::uint32_t n = 0)
{
    char b[64];
    if (n != 0)
        std::snprintf(b, sizeof b, "%s 0x%X %u", what, a, n);
    else
        std::snprintf(b, sizeof b, "%s 0x%X", what, a);
    f.operations.emplace_back(b);
}

// Every accepted program or erase ends here: write enable is used up, and the knobs are sampled
// now, so changing them later affects only the next operation. Once stuck, only a reset brings the
// chip back, because a busy chip accepts no further command.
void startBusy(Flash& f)
{
    f.wel = false;
    f.busyReads = kx_gio_sim_knobLocked("w25q.busy");
    f.busyForever = kx_gio_sim_knobLocked("w25q.stuck") != 0;
}

// A finished transaction takes effect, as on the chip's rising chip select.
void execute(Flash& f)
{
    const auto& tx = f.tx;
    if (tx.empty())
        return;
    std::uint8_t op = tx[0];
    if (busy(f))
        return;   // a busy chip ignores everything but status reads
    switch (op) {
    case 0x06:
        f.wel = true;
        break;
    case 0x01:
        // The second status register changes only when a second data byte was sent. Unlike program
        // and erase, this write does not make the chip busy.
        if (f.wel && tx.size() >= 2) {
            f.sr1 = tx[1];
            if (tx.size() >= 3)
                f.sr2 = tx[2];
            f.wel = false;
        }
        break;
    case 0x02:
        if (f.wel && tx.size() >= 5) {
            std::uint32_t a = address24(tx);
            // Programming only clears bits; the address wraps inside its page.
            for (std::size_t i = 4; i < tx.size(); i++) {
                // The page number stays fixed and only the low eight bits advance. Four data bytes
                // sent to 0x1FE land at 0x1FE, 0x1FF, 0x100 and 0x101.
                std::uint32_t at = (a & ~0xFFu) | ((a + static_cast<std::uint32_t>(i - 4)) & 0xFFu);
                f.bytes[at] = static_cast<std::uint8_t>(stored(f, at) & tx[i]);
            }
            note(f, "program", a, static_cast<std::uint32_t>(tx.size() - 4));
            startBusy(f);
        }
        break;
    case 0x20:
        if (f.wel && tx.size() >= 4) {
            // Any address inside the sector selects it: 0x12345 erases 0x12000 to 0x12FFF.
            std::uint32_t a = address24(tx) & ~0xFFFu;
            erase(f, a, 0x1000);
            note(f, "erase4k", a);
            startBusy(f);
        }
        break;
    case 0xD8:
        if (f.wel && tx.size() >= 4) {
            std::uint32_t a = address24(tx) & ~0xFFFFu;
            erase(f, a, 0x10000);
            note(f, "erase64k", a);
            startBusy(f);
        }
        break;
    case 0xC7:
        if (f.wel) {
            f.bytes.clear();
            f.operations.emplace_back("erasechip");
            startBusy(f);
        }
        break;
    default:
        break;
    }
}

// Executes only if the chip was selected, then clears the collected bytes and the read position so
// that the next command starts at its opcode. Calling it with nothing open changes nothing.
void endTransaction(Flash& f)
{
    if (f.selected)
        execute(f);
    f.selected = false;
    f.tx.clear();
    f.readPos = 0;
}

// Produces one byte and advances the read position, so a long read may be split over several calls
// within one transaction. Without a selected chip or an opcode the answer is 0xFF.
std::uint8_t answer(Flash& f)
{
    const auto& tx = f.tx;
    if (!f.selected || tx.empty())
        return 0xFF;
    std::uint32_t i = f.readPos++;
    switch (tx[0]) {
    case 0x05: {
        // The status is taken before the countdown, so a count of 1 shows BUSY in exactly one read
        // and the next read finds it clear.
        std::uint8_t s = status1(f);
        if (f.busyReads > 0)
            f.busyReads--;
        return s;
    }
    case 0x35:
        return f.sr2;
    case 0x15:
        return f.sr3;
    case 0x90: {
        if (tx.size() < 4)
            return 0xFF;
        std::uint32_t id = kx_gio_sim_knobLocked("w25q.id");
        // The lowest address bit picks which ID byte comes first, and further reads alternate.
        // With ID 0xEF17, address 0 gives EF, 17, EF and address 1 gives 17, EF, 17.
        bool deviceFirst = (tx[3] & 1) != 0;
        bool device = ((i & 1) != 0) != deviceFirst;
        return static_cast<std::uint8_t>(device ? id : id >> 8);
    }
    case 0x03: {
        if (tx.size() < 4)
            return 0xFF;
        // Reading runs on past page and sector borders and wraps from 0xFFFFFF to 0.
        std::uint32_t a = (address24(tx) + i) & ADDRESS_MASK;
        std::uint8_t b = stored(f, a);
        return a == kx_gio_sim_knobLocked("w25q.badbyte") ? static_cast<std::uint8_t>(~b) : b;
    }
    default:
        return 0xFF;
    }
}

}  // namespace

void kx_gio_sim_w25qSelect(std::uint32_t slave)
{
    Flash& f = flash();
    std::lock_guard<std::mutex> lock(f.m);
    if (slave != KX_GIO_SIM_W25Q_SLAVE) {
        endTransaction(f);   // another slave takes the bus
        return;
    }
    f.selected = true;       // a second select keeps the transaction open
}

void kx_gio_sim_w25qDeselect(void)
{
    Flash& f = flash();
    std::lock_guard<std::mutex> lock(f.m);
    endTransaction(f);
}

void kx_gio_sim_w25qWrite(const std::uint8_t* wire, std::uint32_t n, std::uint32_t flags)
{
    Flash& f = flash();
    std::lock_guard<std::mutex> lock(f.m);
    bool framedByCaller = (flags & 4u) != 0;
    if (!framedByCaller) {
        // A write that frames itself first closes, and so executes, whatever transaction was still
        // open.
        endTransaction(f);
        f.selected = true;
    }
    // Bytes of a caller-framed write are dropped while the flash is not selected; they belong to
    // another slave.
    if (f.selected)
        f.tx.insert(f.tx.end(), wire, wire + n);
    if (!framedByCaller)
        endTransaction(f);
}

void kx_gio_sim_w25qRead(std::uint32_t, std::uint8_t* wire, std::uint32_t n)
{
    Flash& f = flash();
    std::lock_guard<std::mutex> lock(f.m);
    for (std::uint32_t i = 0; i < n; i++)
        wire[i] = answer(f);
}

// An open transaction is discarded here, not executed.
void kx_gio_sim_w25qReset(void)
{
    Flash& f = flash();
    std::lock_guard<std::mutex> lock(f.m);
    f.bytes.clear();
    f.selected = false;
    f.tx.clear();
    f.readPos = 0;
    f.wel = false;
    f.busyReads = 0;
    f.busyForever = false;
    f.sr1 = f.sr2 = f.sr3 = 0;
    f.operations.clear();
}

std::vector<std::uint8_t> kx_gio_sim_w25qContents(std::uint32_t address, std::uint32_t n)
{
    Flash& f = flash();
    std::lock_guard<std::mutex> lock(f.m);
    std::vector<std::uint8_t> out(n);
    for (std::uint32_t i = 0; i < n; i++)
        out[i] = stored(f, address + i);
    return out;
}

std::vector<std::string> kx_gio_sim_w25qOperations(void)
{
    Flash& f = flash();
    std::lock_guard<std::mutex> lock(f.m);
    return f.operations;
}

// Replaces the bytes outright, where a program command could only clear bits. Addresses past the
// end wrap to 0.
void kx_gio_sim_w25qPreload(std::uint32_t address, const std::vector<std::uint8_t>& bytes)
{
    Flash& f = flash();
    std::lock_guard<std::mutex> lock(f.m);
    for (std::uint32_t i = 0; i < bytes.size(); i++)
        f.bytes[(address + i) & ADDRESS_MASK] = bytes[i];
}
