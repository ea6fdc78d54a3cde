/*
 * Maintains the FPGA's configuration flash, measures SPI throughput and runs an interactive
 * hardware test menu. Flash work first puts the FPGA in reset, then opens flash access, and closes
 * that access again before any reset release or reconfigure pulse. An upload leaves the reset set,
 * so its caller decides whether the FPGA may start; the menu does so from the status and from
 * whether an erase was begun. Control and flash handles in FS_FPGA must be initialised before any
 * of this. The menu also resets the shared link state and publishes its FPGA pointer before it
 * takes the first entry.
 */
#include "cont/fs_fpga_maintenance.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cont/fs_fpga.h"
#include "cont/fs_fpga_if.h"
#include "cont/fs_fpga_spi.h"
#include "core/firmware.h"
#include "core/kxdebug.h"
#include "core/kxstuff_time.h"
#include "hw/sri.h"
#include "hw/w25q.h"
#include "platform/kx_path.h"
#include "platform/kx_rt.h"

namespace {

constexpr std::uint32_t ERASE_TEST_BYTES = 100'000;
// Used both as the width of the reconfigure pulse and as the settling wait after a reset, 10 ms
// each.
constexpr std::uint32_t RECONFIGURE_PULSE_US = 10'000;
// Includes the terminating zero, so a menu line keeps at most 1023 characters.
constexpr std::size_t MENU_LINE_MAX = 1024;
constexpr kxspi_address CONT_SIPO = 0x400;
constexpr kxspi_address CONT_USER_DAC = 0x403;
constexpr kxspi_address CONT_TC77 = 0x406;
constexpr kxspi_address THROUGHPUT_SLAVE = 0x144800;
constexpr int THROUGHPUT_ROUNDS = 1000;
constexpr kxspi_address FAN_SHIFT_REGISTER = 0x144CF0;
constexpr std::uint32_t FAN_BIT = 20;

// Results of the real-time run, written by the task and read after it has been joined. They are
// plain variables, so reading them while the task still runs would be a data race.
std::uint64_t rtImmediate = 0;
std::uint64_t rtBuffered = 0;

void setControl(FS_FPGA* r, std::uint32_t bit) { SRI_setBit(&r->control, bit); }
void clearControl(FS_FPGA* r, std::uint32_t bit) { SRI_clearBit(&r->control, bit); }

// Sets the reconfigure bit, holds it for 10 ms and clears it again. The reset bit is left alone,
// so each caller chooses whether the FPGA is in reset during the pulse.
void reconfigurePulse(FS_FPGA* r)
{
    setControl(r, FS_FPGA_CTRL_RECONFIGURE);
    kxstuff_delay_us(RECONFIGURE_PULSE_US);
    clearControl(r, FS_FPGA_CTRL_RECONFIGURE);
}

std::uint32_t word32(const std::uint8_t b[4])
{
    // Low byte first. The casts come before the shifts because a byte is promoted to signed int,
    // where a top byte of 0x80 or more shifted by 24 would reach the sign bit.
    return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
           (std::uint32_t(b[3]) << 24);
}

// Register images go out last byte first: the value laid out low byte first.
void spiWrite(int mode, kxspi_address address, std::uint32_t n, std::uint32_t value)
{
    // n selects how many low bytes of the value are sent and must not exceed 4. The value 0x270000
    // with n = 3 is laid out as 00 00 27.
    std::uint8_t b[4] = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                         std::uint8_t(value >> 24)};
    FS_FPGA_SPI_send(mode, address, n, b);
}

// The flash compared with the file while the caller holds the FPGA and the flash.
int compareHeld(FS_FPGA* r, const char* path)
{
    int rc = W25Q_compareBinary(&r->flash, path, 0);
    std::printf("FS_FPGA_compareBitstream(): W25Q_compareBinary() status %d\n", rc);
    return rc;
}

// The upload; erased tells whether anything of the flash was erased.
int upload(FS_FPGA* r, const char* path, bool* erased)
{
    *erased = false;
    // The reset set here is not cleared on any path of this function; only the flash access is
    // given back at the end.
    setControl(r, FS_FPGA_CTRL_RESET);
    setControl(r, FS_FPGA_CTRL_FLASH_ACCESS);
    std::uint8_t manId = 0, devId = 0;
    // A failed id read blocks the erase through status, though the file is still opened and
    // measured so that the log shows its state too.
    int status = W25Q_readId(&r->flash, &manId, &devId);
    std::printf("FS_FPGA_uploadBitstream(): W25Q_readId() status %d\n", status);
    std::printf("FS_FPGA_uploadBitstream(): W25Q manId 0x%02X, devId 0x%02X\n", manId, devId);

    // Stays -1 when the seek fails, so the size check below refuses such a file just like an empty
    // one.
    long size = -1;
    std::FILE* f = std::fopen(kx_path(path).c_str(), "rb");
    if (f == nullptr) {
        std::printf("FS_FPGA_uploadBitstream() error: could not open <%s>\n", path);
        std::printf("FS_FPGA_uploadBitstream(): file open status %d\n", -200);
        status = -200;
    } else {
        if (std::fseek(f, 0, SEEK_END) == 0)
            size = std::ftell(f);
        std::fclose(f);
        std::printf("FS_FPGA_uploadBitstream(): file open status %d\n", status);
    }
    // Nothing is erased for an image that is empty or not signed by the unit's key.
    if (status == 0 && size <= 0) {
        std::printf("FS_FPGA_uploadBitstream() error: <%s> is empty\n", path);
        status = -200;
    }
    if (status == 0 && firmware_isPackageSigned(path) == 0) {
        std::printf("FS_FPGA_uploadBitstream() error: <%s> is not signed by this unit's key\n", path);
        status = -200;
    }
    // The flag is raised before the erase is called, not after it succeeds. An erase that fails
    // halfway has already damaged the old image, and setting the flag later would let
    // bitstreamUpload start the FPGA from it.
    if (status == 0) {
        *erased = true;
        int rc = W25Q_eraseRange(&r->flash, 0, static_cast<std::uint32_t>(size) + 1);
        std::printf("FS_FPGA_uploadBitstream(): W25Q_eraseRange() status %d\n", rc);
        // A failed erase is the upload's result, not a success.
        status = rc == 0 ? W25Q_writeBinary(&r->flash, path, 0) : rc;
        // The compare runs only after a complete write and its result replaces the status, so 0
        // means erased, written and read back equal.
        if (status == 0)
            status = compareHeld(r, path);
    } else {
        std::printf("FS_FPGA_uploadBitstream(): W25Q_eraseRange() status %d\n", status);
    }
    std::printf("FS_FPGA_uploadBitstream(): W25Q_writeBinary() status %d\n", status);
    // Reached by failed and successful uploads alike, since no step returns early; an added early
    // return would leave the flash access open.
    clearControl(r, FS_FPGA_CTRL_FLASH_ACCESS);
    std::printf("FS_FPGA_uploadBitstream(): keeping FPGA disabled (and fans enabled)\n");
    std::fflush(stdout);
    return status;
}

// ---------------------------------------------------------------- throughput

std::uint64_t measure(int mode)
{
    // Mode 1 is the immediate path and mode 0 the buffered one. The time returned covers all 1000
    // rounds of one two-byte write and one two-byte read: 20,000,000 ns would mean 20,000 ns per
    // round. The read uses one buffer for both directions, so the next write sends whatever the
    // read left there.
    kx_tic();
    std::uint8_t buffer[2] = {};
    for (int i = 0; i < THROUGHPUT_ROUNDS; i++) {
        FS_FPGA_SPI_send(mode, THROUGHPUT_SLAVE, 2, buffer);
        FS_FPGA_longSpiRead(mode, THROUGHPUT_SLAVE, 2, buffer, buffer);
    }
    return kx_toc();
}

// ---------------------------------------------------------------- menu

// One line, read a byte at a time so nothing behind the newline is taken.
// False at the end of the input or on a read error.
bool readLine(int fd, char* line, std::size_t size)
{
    std::size_t n = 0;
    for (;;) {
        char c;
        ssize_t got = ::read(fd, &c, 1);
        // A signal that interrupts the read is not the end of the input, so the read is simply
        // repeated.
        if (got < 0 && errno == EINTR)
            continue;
        // Text before an end of input without a newline is terminated but reported as false. A
        // final "7" with no newline therefore leaves the menu instead of resetting the FPGA.
        if (got <= 0) {
            line[n] = '\0';
            return false;
        }
        if (c == '\n')
            break;
        // One place is kept for the terminator. Characters beyond the buffer are read and dropped,
        // so the rest of an overlong line isn't taken for the next entry.
        if (n + 1 < size)
            line[n++] = c;
    }
    line[n] = '\0';
    return true;
}

void printMenu(std::FILE* out)
{
    static const char* const lines[] = {
        "FS_FPGA_test() - FS_FPGA test parser",
        "    0          Exit test parser",
        "    1          Read status and XADC register",
        "    2          Test sequence (uses DDR3 SDRAM)",
        "    3          Erase config flash :-P (use it only if you know what you do...)",
        "    4,x        Send data to CONT USER DAC, x=2 data bytes (hex)",
        "    5,x        Send data to CONT SIPO shift register, x=3 data bytes (hex)",
        "    6          Bitstream upload (/root/zadu_ax3_top.bin)",
        "    7          Reset FPGA",
        "    8,x        Mark output signal valid (x=1) or invalid (x=0)",
        "    9,0        PHS link TX test (data 0xA5, 0xB6, 0xC7, pause, 0xA5, 0xB6, pause 0xA5)",
        "    9,1        PHS link RX test",
        "    9,2        PHS link RESPHMEM command",
        "    10         Read FPGA register 4 (SPI readback data)",
        "    11         DMA stream test",
        "    12         Throughput test",
        "    13,x       Select FPGA clock, x=0 internal, x=1 external",
        "    14,x       Select user ADC version, x=0 ADI 3910 ns, x=1 LTC 3910 ns, x=2 LTC 1950 ns, x=3 LTC 880 ns",
    };
    for (const char* l : lines)
        std::fprintf(out, "%s\n", l);
    std::fflush(out);
}

void readStatus(FS_FPGA* r, std::FILE* out)
{
    std::uint8_t b[4] = {};
    std::fprintf(out, "Read status register\n");
    FS_KXCONT_readRegister(r, 0, 5, 4, b);
    std::uint32_t v = word32(b);
    std::fprintf(out, "    0x%08X\n", v);
    // Bits 19 and 20 are the ones the register map calls FS_R5_RLD0 and FS_R5_RLD1.
    std::fprintf(out, "    TRGI %d, PULI %d, RLD1 %d, RLD0 %d\n", int((v >> 22) & 1), int((v >> 21) & 1),
                 int((v >> 20) & 1), int((v >> 19) & 1));
    std::fprintf(out, "    SPR (SPI received data count) %d\n", int(v >> 29));
    std::fprintf(out, "Read XADC register\n");
    // Cleared again so that a read which stores nothing prints as 0 and not as the status value
    // from before.
    std::memset(b, 0, sizeof b);
    FS_KXCONT_readRegister(r, 0, 3, 4, b);
    v = word32(b);
    std::fprintf(out, "    0x%08X\n", v);
    std::fprintf(out, "    ADC %d\n", int((v >> 12) & 0xFFF));
    // The XADC temperature scale, applied to the 12-bit code in bits 0-11: code 2423 gives 298.13
    // - 273.15, about 25.0 degrees. A code of 0 shows as -273.15.
    std::fprintf(out, "    temp %f\n", (v & 0xFFFu) * 503.975 / 4096.0 - 273.15);
}

void testSequence(std::FILE* out, std::uint64_t passes)
{
    std::fprintf(out, "Test sequence (uses DDR3 SDRAM)\n");
    std::fflush(out);
    struct Burst {
        std::uint32_t value;
        int a, b;  // counts in program A and program B
    };
    // The same four values with mirrored counts: both programs send 64 + 16 + 4 + 1 = 85 words,
    // but A is dominated by the first value and B by the last, so the two differ in their mix and
    // not in their length.
    static constexpr Burst bursts[] = {{0x200000, 64, 1}, {0x040000, 16, 4}, {0x020000, 4, 16}, {0x010000, 1, 64}};
    for (std::uint64_t pass = 0; pass < passes; pass++) {
        for (int program = 0; program < 2; program++) {
            FS_FPGA_IF_setJumpLabel();
            for (const Burst& burst : bursts)
                for (int i = 0; i < (program == 0 ? burst.a : burst.b); i++)
                    spiWrite(0, CONT_SIPO, 3, burst.value);
            FS_FPGA_IF_jumpToLabel();
            // The program loops between label and jump during this second, after which the two
            // immediate calls follow in the order 1, 0. A pass thus takes at least two seconds.
            kxstuff_delay_us(1'000'000);
            FS_FPGA_IF_IMM_setCbufState(1);
            FS_FPGA_IF_IMM_setCbufState(0);
        }
    }
    std::fprintf(out, "    done\n");
}

void eraseFlash(FS_FPGA* r, std::FILE* out)
{
    printd("Erase config flash :-P\n");
    setControl(r, FS_FPGA_CTRL_RESET);
    setControl(r, FS_FPGA_CTRL_FLASH_ACCESS);
    W25Q_eraseRange(&r->flash, 0, ERASE_TEST_BYTES);
    clearControl(r, FS_FPGA_CTRL_FLASH_ACCESS);
    // Unlike resetFpga, the reset is released before the pulse, and the flash access before the
    // reset.
    clearControl(r, FS_FPGA_CTRL_RESET);
    reconfigurePulse(r);
    std::fprintf(out, "Erase config flash: done\n");
}

void bitstreamUpload(FS_FPGA* r, std::FILE* out)
{
    std::fprintf(out, "Bitstream upload\n");
    std::fflush(out);
    bool erased = false;
    int status = upload(r, FS_FPGA_BITSTREAM_FILE, &erased);
    // Reconfigure only from a flash that holds a whole image: the old one when
    // nothing was erased, or the new one when every step and the compare passed.
    if (status == 0 || !erased) {
        // The upload has left the reset set, so it is lifted here before the pulse. A file that
        // can't be opened gives status -200 with nothing erased and ends here with the old image;
        // a failed compare goes to the other branch.
        clearControl(r, FS_FPGA_CTRL_RESET);
        reconfigurePulse(r);
    } else {
        std::fprintf(out, "Bitstream upload failed (status %d): configuration flash not intact, FPGA kept in reset\n",
                     status);
    }
}

void resetFpga(FS_FPGA* r, std::FILE* out)
{
    std::fprintf(out, "Reset FPGA\n");
    // The reset is held across the whole reconfigure pulse, and a further 10 ms pass after its
    // release before the menu can address the FPGA again.
    setControl(r, FS_FPGA_CTRL_RESET);
    reconfigurePulse(r);
    clearControl(r, FS_FPGA_CTRL_RESET);
    kxstuff_delay_us(RECONFIGURE_PULSE_US);
}

void phsLink(unsigned i, std::FILE* out)
{
    if (i == 0) {
        std::fprintf(out, "PHS link TX test\n");
        std::uint8_t data[256];
        for (int b = 0; b < 256; b++)
            data[b] = static_cast<std::uint8_t>(b);
        FS_FPGA_phsLink_sendData(sizeof data, data);
    } else if (i == 1) {
        std::fprintf(out, "PHS link RX test (single)\n");
        // Ten polls. One that succeeds with no data prints just its index, so silence on the link
        // is not reported as an error. The length starts at 0 so that a failed receive can't make
        // the dump run over unfilled bytes.
        for (int t = 0; t < 10; t++) {
            std::fprintf(out, "    test index %d\n", t);
            std::uint8_t buffer[1000];
            std::uint32_t length = 0;
            int status = FS_FPGA_phsLink_receiveData(sizeof buffer, buffer, &length);
            if (status != 0 || length != 0) {
                printd(" read status %d, %d data bytes:\n", status, int(length));
                for (std::uint32_t b = 0; b < length; b++)
                    printd("  %02X", buffer[b]);
                printd("\n");
            }
        }
    } else if (i == 2) {
        std::fprintf(out, "PHS link RESPHMEM command\n");
        FS_FPGA_phsLink_sendCommand(42);
    }
}

void readRegister4(FS_FPGA* r, std::FILE* out)
{
    std::fprintf(out, "Read FPGA register 4 (SPI readback data)\n");
    std::uint8_t shiftOut[4] = {};
    std::uint8_t b[4] = {};
    // This performs a fresh sensor transfer, while the second half of the function reads register
    // 4 directly and shows what is there without starting another one.
    FS_FPGA_longSpiRead(0, CONT_TC77, 2, shiftOut, b);
    std::uint32_t v = word32(b);
    std::fprintf(out, "    Register value: 0x%08X\n", v);
    // The TC77 value sits in bits 3-15 as two's complement, and the mask drops the three bits
    // below it. The 16-bit cast restores the sign, and 0.0078125 is 0.0625 degrees divided by 8
    // for the unshifted position: 0x0C80 is 3200 and gives 25.0, 0xFFF8 gives -0.0625.
    std::fprintf(out, "    TC77 temperature: %f degC\n", std::int16_t(v & 0xFFF8u) * 0.0078125);
    std::memset(b, 0, sizeof b);
    FS_KXCONT_readRegister(r, 0, 4, 4, b);
    v = word32(b);
    std::fprintf(out, "    Current register value: 0x%08X\n", v);
    std::fprintf(out, "    Current TC77 temperature: %f degC\n", std::int16_t(v & 0xFFF8u) * 0.0078125);
}

void selectClock(FS_FPGA* r, unsigned i, std::FILE* out)
{
    if (i != 0) {
        std::fprintf(out, "Enable external clock driver, switch to external clock\n");
        // The driver must be on before the FPGA is switched to its clock.
        setControl(r, FS_FPGA_CTRL_CLOCK_DRIVER);
        FS_KXCONT_setRegisterBits(r, 1, 5, 1u << 18);
    } else {
        std::fprintf(out, "Switch to internal clock, disable external clock driver\n");
        // The reverse order on the way back: the FPGA leaves the external clock first, since
        // turning the driver off earlier would take away the clock in use. Bit 18 is
        // FS_R5_EXT_CLOCK.
        FS_KXCONT_clearRegisterBits(r, 1, 5, 1u << 18);
        clearControl(r, FS_FPGA_CTRL_CLOCK_DRIVER);
    }
}

void selectAdc(FS_FPGA* r, unsigned i, std::FILE* out)
{
    static const char* const names[] = {"ADI 3910 ns", "LTC 3910 ns", "LTC 1950 ns", "LTC 880 ns"};
    // Anything above 3 is treated as 3, which keeps the index inside the name table and the code
    // inside the two-bit field FS_R6_USER_ADC.
    const unsigned code = i < 3 ? i : 3;
    std::fprintf(out, "Select user ADC version %s\n", names[code]);
    FS_KXCONT_writeRegisterBitfield(r, 1, 6, 2, 1, code);
}

}  // namespace

// ---------------------------------------------------------------- interface

int FS_FPGA_uploadBitstream(FS_FPGA* r, const char* path)
{
    // The erased flag is dropped here. On success and on failure alike the FPGA is still in reset
    // afterwards, and the caller has to release it and trigger a reconfiguration.
    bool erased = false;
    return upload(r, path, &erased);
}

int FS_FPGA_compareBitstream(FS_FPGA* r, const char* path)
{
    // The flash is only read, so the FPGA is released afterwards without a reconfigure pulse.
    setControl(r, FS_FPGA_CTRL_RESET);
    setControl(r, FS_FPGA_CTRL_FLASH_ACCESS);
    int rc = compareHeld(r, path);
    clearControl(r, FS_FPGA_CTRL_FLASH_ACCESS);
    clearControl(r, FS_FPGA_CTRL_RESET);
    return rc;
}

// Body of the real-time task, doing the same two measurements as the direct calls so that the
// figures can be compared. The argument is not used.
void FS_FPGA_throughputTestHandler(void*)
{
    rtImmediate = measure(1);
    rtBuffered = measure(0);
}

void FS_FPGA_throughputTestResults(std::uint64_t* immediate, std::uint64_t* buffered)
{
    *immediate = rtImmediate;
    *buffered = rtBuffered;
}

int FS_FPGA_throughputTest(FS_FPGA* r)
{
    // Cleared first so that a task which can't be created or started shows as 0 ns and not as the
    // result of an earlier run.
    rtImmediate = 0;
    rtBuffered = 0;
    printd("FS_FPGA_throughputTest(): Non-RT IMM %llu ns\n", static_cast<unsigned long long>(measure(1)));
    printd("FS_FPGA_throughputTest(): Non-RT BUF %llu ns\n", static_cast<unsigned long long>(measure(0)));
    RT_TASK task{};
    // The task must be joinable because the results are read right after the join. Stack size 0
    // asks for the default, and 50 is the priority.
    if (rt_task_create(&task, FS_FPGA_THROUGHPUT_TASK, 0, 50, T_JOINABLE) == 0 &&
        rt_task_start(&task, FS_FPGA_throughputTestHandler, r) == 0)
        rt_task_join(&task);
    printd("FS_FPGA_throughputTest():     RT IMM %llu ns\n", static_cast<unsigned long long>(rtImmediate));
    printd("FS_FPGA_throughputTest():     RT BUF %llu ns\n", static_cast<unsigned long long>(rtBuffered));
    return 0;
}

int FS_FPGA_initUploadBitstream(FS_FPGA* r)
{
    // An FPGA that is already published is in use, so nothing in r is touched and the call still
    // succeeds. FS_FPGA_testOn publishes its FPGA too and leaves it so on exit, which makes later
    // calls end here.
    if (fs_fpga_ptr.load() != nullptr)
        return 0;
    r->channelLocked = 0;
    r->errorRate = 0;
    r->chipSelected = 0;
    r->selectedChip = 0;
    r->forceFastImmPath = 0;
    // The one-byte control image starts with all bits clear, so reset, flash access and
    // reconfigure are off until an upload sets them.
    std::uint8_t zero = 0;
    SRI_init(&r->control, FS_FPGA_CONTROL_ADDRESS, &zero, 1);
    W25Q_init(&r->flash, FS_FPGA_FLASH_ADDRESS, FS_FPGA_FLASH_ADDRESS, 1);
    return 0;
}

int FS_FPGA_enableFan(void)
{
    SRI sr{};
    // Byte 2 holds bits 16-23, so bit 20 becomes 1 << 4 = 0x10 there. FAN_BIT has to stay in that
    // range, because the byte position is fixed by the layout of this array.
    const std::uint8_t initial[4] = {0x00, 0x00, std::uint8_t(1u << (FAN_BIT - 16)), 0x00};
    SRI_init(&sr, FAN_SHIFT_REGISTER, initial, 4);
    return 0;
}

const char* int8_binstr(std::uint8_t byte)
{
    // The text lives in one static buffer, so the next call overwrites it, and two calls in a
    // single printf would show the same digits. The highest bit comes first: 0x05 gives 00000101.
    static char text[9];
    for (int i = 0; i < 8; i++)
        text[i] = (byte & (0x80u >> i)) != 0 ? '1' : '0';
    text[8] = '\0';
    return text;
}

int FS_FPGA_testOn(FS_FPGA* r, int inputFd, std::FILE* out, std::uint64_t passes)
{
    if (r == nullptr) {
        std::fprintf(out, "FS_FPGA_test() error: fs_fpga is NULL\n");
        std::fflush(out);
        return -200;
    }
    // The link state as a test needs it: every loop and continuous buffer
    // ended, channel 0, link up.
    for (FS_FPGA_CHANNEL_STATE& c : fsBase.ch) {
        // Clears the one flag atomically and leaves the channel's other throttle flags as they
        // are.
        c.throttleFlags.fetch_and(~FS_THROTTLE_CBUF);
        c.loopActive.store(0);
    }
    fsBase.channel.store(0);
    r->channelLocked = 0;
    r->linkUp.store(1);
    // Published last, so that code picking up the pointer finds the channel unlocked and the link
    // marked as up.
    fs_fpga_ptr.store(r);

    char line[MENU_LINE_MAX];
    for (;;) {
        printMenu(out);
        // The end of the input (or a read error) ends the menu like entry 0.
        int entry = -1;
        // Reset for each line, so a missing argument counts as 0. A line that doesn't start with a
        // number leaves the entry at -1, which matches no case and just shows the menu again.
        unsigned v = 0, i = 0, j = 0;
        if (!readLine(inputFd, line, sizeof line)) {
            entry = 0;
        } else {
            // The argument is read twice, as hex into v for the data entries 4 and 5 and as
            // decimal into i for the others. For "4,10" v is 16 and i is 10.
            std::sscanf(line, "%d,%x", &entry, &v);
            std::sscanf(line, "%d,%u,%u", &entry, &i, &j);
        }
        switch (entry) {
        case 0:
            std::fprintf(out, "Exit test parser\n");
            std::fflush(out);
            return 0;
        case 1:
            readStatus(r, out);
            break;
        case 2:
            testSequence(out, passes);
            break;
        case 3:
            eraseFlash(r, out);
            break;
        case 4:
            std::fprintf(out, "Send data to CONT USER DAC\n");
            spiWrite(0, CONT_USER_DAC, 2, v);
            // Mode 0 puts the write on the buffered path, so the flip has to come after it.
            DOUBLE_BUFFER_flip(&r->txBuffer);
            break;
        case 5:
            std::fprintf(out, "Send data to CONT SIPO shift register\n");
            for (int n = 0; n < 4; n++)
                spiWrite(0, CONT_SIPO, 3, v);
            DOUBLE_BUFFER_flip(&r->txBuffer);
            break;
        case 6:
            bitstreamUpload(r, out);
            break;
        case 7:
            resetFpga(r, out);
            break;
        case 8:
            std::fprintf(out, "Mark output signal valid\n");
            if (i != 0) {
                std::fprintf(out, "Mark output signal valid\n");
                FS_FPGA_IF_markOutputValid(0);
            } else {
                std::fprintf(out, "Mark output signal invalid\n");
                FS_FPGA_IF_markOutputInvalid();
            }
            break;
        case 9:
            phsLink(i, out);
            break;
        case 10:
            readRegister4(r, out);
            break;
        case 11:
            std::fprintf(out, "DMA stream test\n");
            // All 200,000 words, alternating between the two values, are written before the single
            // flip that follows the loop.
            for (int n = 0; n < 100'000; n++) {
                spiWrite(0, CONT_SIPO, 3, 0x270000);
                spiWrite(0, CONT_SIPO, 3, 0);
            }
            DOUBLE_BUFFER_flip(&r->txBuffer);
            break;
        case 12:
            std::fprintf(out, "Throughput test\n");
            std::fflush(out);
            FS_FPGA_throughputTest(r);
            break;
        case 13:
            selectClock(r, i, out);
            break;
        case 14:
            selectAdc(r, i, out);
            break;
        default:
            break;
        }
        std::fflush(out);
    }
}

// The menu reads the descriptor directly and not through stdin, so input that stdio has already
// buffered would not be seen by it.
int FS_FPGA_test(FS_FPGA* r) { return FS_FPGA_testOn(r, STDIN_FILENO, stdout, FS_FPGA_TEST_SEQUENCE_PASSES); }
