/*
 * Turns a time, frequency or level into a list of address and data units, lowest part first, and
 * plays that list on the port. Each writer builds its array and hands it to word(), which selects
 * the port mode, sends the units one by one and parks the port. A unit passes through
 * fcp_write_8bit or fcp_write_16bit to unit(), which drives the device's output slot. No state is
 * kept here; everything depends on the slots installed at the time of the call.
 */
#include "cont/kxcont_fcp.h"

#include <cmath>

#include "core/kxdebug.h"
#include "device/device_fptrs.h"

namespace {

constexpr int UNDEFINED_HEADER = -113;

using OutputSlot = int (*)(Device*, uint32_t);

// One unit: strobe high, then, when that went through, strobe low.
int unit(Device* d, OutputSlot out, std::uint32_t word)
{
    if (!kx_isInstalled(out))
        return UNDEFINED_HEADER;
    // Address and data are the same in both writes, so they hold steady while the strobe falls:
    // address 3 with nibble 0xA goes out as 0x147, then 0x146. If the first write fails the strobe
    // is not lowered here.
    int rc = out(d, word | 1u);
    if (rc == 0)
        rc = out(d, word);
    return rc;
}

struct Unit {
    std::uint32_t address;
    std::uint32_t data;
};

// Mode, the units in order up to the first failure, then always the idle word.
template <std::size_t N>
int word(Device* d, bool mode16, const Unit (&units)[N])
{
    // The mode slot is optional: when it is not installed the units are sent all the same, and its
    // result is not looked at.
    if (mode16 ? kx_isInstalled(Device_setFcpMode16bits) : kx_isInstalled(Device_setFcpMode8bits))
        (mode16 ? Device_setFcpMode16bits : Device_setFcpMode8bits)(d);
    int rc = 0;
    for (const Unit& u : units) {
        rc = mode16 ? fcp_write_16bit(d, u.address, u.data) : fcp_write_8bit(d, u.address, u.data);
        if (rc != 0)
            break;
    }
    // The result of this write is dropped, so the caller gets the first unit failure and not the
    // outcome of parking.
    OutputSlot out = mode16 ? Device_setFcp16BitOutput : Device_setFcp8BitOutput;
    if (kx_isInstalled(out))
        out(d, 1);
    return rc;
}

// Part 0 is the lowest: nibble 2 of 0x1234 is 2. The shift is done in 64 bits before narrowing,
// which is what makes nibble 11 of a frequency reachable.
std::uint32_t nibble(std::uint64_t v, unsigned i) { return static_cast<std::uint32_t>(v >> (4 * i)) & 0xF; }
std::uint32_t byte(std::uint64_t v, unsigned i) { return static_cast<std::uint32_t>(v >> (8 * i)) & 0xFF; }

// Units of 1/256 Hz in 48 bits: Hz bits 0-39 above the fraction's top byte.
std::uint64_t frequencyWord(const kx_freq* f)
{
    // 1000.5 Hz has integer 0x3E8 and a fraction top byte of 0x80, giving 0x3E880. Anything finer
    // than 1/256 Hz is cut off, not rounded.
    const std::uint64_t hz = static_cast<std::uint64_t>(f->integer) & 0xFF'FFFF'FFFFull;
    return (hz << 8) | (f->frac >> 56);
}

}  // namespace

std::uint16_t fcp_amplitudeWord(kx_pow level)
{
    // -10.5 dB scales to -1344 and goes out as 0xFAC0. The detour through a signed 64-bit integer
    // matters, because converting a negative double straight to an unsigned type is undefined.
    const double scaled = static_cast<double>(level) * 128.0;
    // Halves away from zero; only the low 16 bits go out.
    return static_cast<std::uint16_t>(static_cast<std::int64_t>(std::round(scaled)) & 0xFFFF);
}

int fcp_write_8bit(Device* d, std::uint32_t address, std::uint32_t data)
{
    return unit(d, Device_setFcp8BitOutput, fcp_word8(address, data));
}

int fcp_write_16bit(Device* d, std::uint32_t address, std::uint32_t data)
{
    return unit(d, Device_setFcp16BitOutput, fcp_word16(address, data));
}

int fcp_common_writeFcpTwM8Bit(Device* d, std::uint32_t time)
{
    const std::uint32_t t = time & 0xFFFF;
    const Unit units[] = {{0, nibble(t, 0)}, {1, nibble(t, 1)}, {2, nibble(t, 2)}, {3, nibble(t, 3)}};
    return word(d, false, units);
}

int fcp_common_writeFcpFwM8Bit(Device* d, const kx_freq* frequency)
{
    printd("writeFcpFwM8Bit %lld.%llu\n", static_cast<long long>(frequency->integer),
           static_cast<unsigned long long>(frequency->frac));
    const std::uint64_t f = frequencyWord(frequency);
    Unit units[12];
    for (unsigned i = 0; i < 12; i++)
        units[i] = {i, nibble(f, i)};
    return word(d, false, units);
}

int fcp_common_writeFcpAwM8Bit(Device* d, const kx_pow* level)
{
    const std::uint16_t a = fcp_amplitudeWord(*level);
    const Unit units[] = {{12, nibble(a, 0)}, {13, nibble(a, 1)}, {14, nibble(a, 2)}, {15, nibble(a, 3)}};
    return word(d, false, units);
}

int fcp_common_writeFcpTwM16Bit(Device* d, std::uint32_t time, std::uint32_t base)
{
    const std::uint32_t t = time & 0xFFFF;
    // Base 0xFF puts the second byte at 0x100, which fcp_word16 masks to address 0.
    const Unit units[] = {{base, byte(t, 0)}, {base + 1, byte(t, 1)}};
    return word(d, true, units);
}

int fcp_common_writeFcpFwM16Bit(Device* d, const kx_freq* frequency, std::uint32_t base)
{
    printd("writeFcpFwM16Bit %lld.%llu base address %u\n", static_cast<long long>(frequency->integer),
           static_cast<unsigned long long>(frequency->frac), base);
    const std::uint64_t f = frequencyWord(frequency);
    // Takes the addresses base to base + 5, so the caller must keep other words out of that span.
    Unit units[6];
    for (unsigned i = 0; i < 6; i++)
        units[i] = {base + i, byte(f, i)};
    return word(d, true, units);
}

int fcp_common_writeFcpAwM16Bit(Device* d, const kx_pow* level, std::uint32_t base)
{
    const std::uint16_t a = fcp_amplitudeWord(*level);
    const Unit units[] = {{base, byte(a, 0)}, {base + 1, byte(a, 1)}};
    return word(d, true, units);
}
