/*
 * Turns a sweep record's control flags into an open or closed fast control port. The enable and
 * disable operations change a flag in fcpFlags and call fcp_sweep_start, which programs the
 * blocks, fills both look-up tables in the word modes and opens the port, or fcp_sweep_stop, which
 * closes it and sets the CW frequency again. List control excludes the two word controls, while
 * frequency and amplitude control may be on together. The table counts in the record mirror the
 * FPGA tables, so entries go through addFw and addAw, and rewindLuts starts them over.
 * fcp_sweep_init comes first: it resets this state and installs the operations.
 */
#include "sweep/fcp_sweep.h"

#include <algorithm>
#include <cstdio>

#include "cont/fs_fpga.h"
#include "cont/fs_fpga_front.h"
#include "cont/fs_fpga_if.h"
#include "cont/kxcont_fcp.h"
#include "core/kxdebug.h"
#include "core/kxstuff_time.h"
#include "device/device_fptrs.h"
#include "hw/kxspi.h"
#include "scpi/scpi_codes.h"
#include "sweep/sweep.h"
#include "sweep/sweep_list.h"

// One word size for the whole module, not per sweep record. The two mode setters write it along
// with the FPGA call, and the mode queries read it back without asking the FPGA.
uint8_t fcpCommons = 0;

namespace {

// Indexes into SweepRecord::fcpFlags. The first three are what the user asked for; RUNNING is set
// at the end of a start and cleared at the end of a stop.
enum : int { LIST_CTRL = 0, FREQ_CTRL = 1, AMPL_CTRL = 2, RUNNING = 3 };

uint8_t& flag(SweepRecord* s, int which) { return s->fcpFlags[which]; }

// Null when no sweep pointer operation is installed; the queries then answer false and the enable
// and disable operations return -241.
SweepRecord* sweepOf(Device* d) { return kx_isInstalled(Device_getSweepPtr) ? Device_getSweepPtr(d) : nullptr; }

uint8_t fwLutAddress() { return static_cast<uint8_t>(FS_FPGA_getChannel() + 8); }
uint8_t awLutAddress() { return static_cast<uint8_t>(FS_FPGA_getChannel() + 16); }

// Table and count must go back together: the writes in addFw and addAw carry no entry index, so an
// entry's place follows from the order of the calls since the last rewind.
void rewindLuts(SweepRecord* s)
{
    FS_FPGA_modifyRam(fwLutAddress(), 0, 0, nullptr);
    s->fcpFwLutCount = 0;
    FS_FPGA_modifyRam(awLutAddress(), 0, 0, nullptr);
    s->fcpAwLutCount = 0;
}

int addFw(SweepRecord* s, int64_t hz, uint32_t block)
{
    // A full table is refused before anything is written. fcp_sweep_start relies on this result to
    // end the loops that fill up the rest of the tables.
    if (s->fcpFwLutCount >= FCP_FW_LUT_ENTRIES)
        return SCPI_ERR_OUT_OF_MEMORY;
    uint8_t entry[8];
    fcp_fwLutEntry(hz, block, entry);
    FS_FPGA_modifyRam(fwLutAddress(), 1, sizeof entry, entry);
    s->fcpFwLutCount++;
    return 0;
}

int addAw(SweepRecord* s, kx_pow level, uint32_t block)
{
    if (s->fcpAwLutCount >= FCP_AW_LUT_ENTRIES)
        return SCPI_ERR_OUT_OF_MEMORY;
    uint8_t entry[5];
    fcp_awLutEntry(level, block, entry);
    FS_FPGA_modifyRam(awLutAddress(), 1, sizeof entry, entry);
    s->fcpAwLutCount++;
    return 0;
}

void clearBufferedPath()
{
    FS_FPGA_IF_IMM_setCbufState(1);
    FS_FPGA_IF_flush();
    FS_FPGA_IF_IMM_setCbufState(0);
}

// The largest frequency a frequency word can carry (40 bits of Hz).
constexpr int64_t FW_FREQUENCY_TOP = (int64_t{1} << 40) - 1;

// Blocks 0 and 1 stay empty; each level band then each frequency band gets
// a block from 2 on. Returns the next free block number.
uint32_t programWordBlocks(SweepRecord* s, Device* d, const kx_freq* freqs, uint32_t nf, const float* levels,
                           uint32_t np)
{
    // With frequency control on, the amplitude entry holds an offset and the frequency entry a
    // full address, so that their sum is the block. With nf = 100, level 3 and frequency 5 use
    // block 2 + 3 * 100 + 5 = 307: the amplitude entry carries 300 and the frequency entry 7.
    // Without frequency control the amplitude entry carries the full address of the level's first
    // block.
    const bool freqCtrl = flag(s, FREQ_CTRL) != 0;
    const bool amplCtrl = flag(s, AMPL_CTRL) != 0;
    uint32_t b = 2;
    for (uint32_t j = 0; j < np; j++) {
        const kx_pow p = levels[j];
        for (uint32_t i = 0; i < nf; i++) {
            const kx_freq& f = freqs[i];
            double hz = 0;
            kxfreq2double(&f, &hz);
            FS_FPGA_fslog("            // fcp_sweep_start(): program fpoint %d, block %d for %f Hz, %f dBm\n",
                          static_cast<int>(i), static_cast<int>(b), hz, static_cast<double>(p));
            // Notified before each setting, as in the list branch: the port may select blocks in
            // any order, so a block can't count on the one before it having run.
            kxspi_notifyInvalidationListener();
            Device_setFrequencyPower_fcp(d, freqCtrl ? &f : nullptr, amplCtrl ? &p : nullptr, 1);
            // One amplitude entry per level, taken at its first frequency, and below one frequency
            // entry per band, taken during the first level. Later rounds add blocks but no further
            // frequency entries.
            if (i == 0 && addAw(s, p, (freqCtrl ? b - 2 : b) * FCP_BLOCK_SIZE) != 0) {
                std::printf("fcp_sweep_start() warning: FCP amplitude LUT overflow, can not cover full amplitude span\n");
                break;
            }
            if (j == 0 && addFw(s, f.integer, b * FCP_BLOCK_SIZE) != 0) {
                std::printf("fcp_sweep_start() warning: FCP frequency LUT overflow, can not cover full frequency span\n");
                break;
            }
            FS_FPGA_IF_nextBlock();
            b++;
        }
    }
    return b;
}

// ---- device operations

bool isFcpListCtrlEnabled(Device* d)
{
    SweepRecord* s = sweepOf(d);
    return s != nullptr && flag(s, LIST_CTRL) != 0;
}
bool isFcpFreqCtrlEnabled(Device* d)
{
    SweepRecord* s = sweepOf(d);
    return s != nullptr && flag(s, FREQ_CTRL) != 0;
}
bool isFcpAmplCtrlEnabled(Device* d)
{
    SweepRecord* s = sweepOf(d);
    return s != nullptr && flag(s, AMPL_CTRL) != 0;
}

int enableFcpListCtrl(Device* d)
{
    SweepRecord* s = sweepOf(d);
    if (s == nullptr)
        return SCPI_ERR_HARDWARE_MISSING;
    if (flag(s, LIST_CTRL))
        return 0;
    // Word controls have to be switched off first, because the list and the word modes lay out the
    // same block memory differently.
    if (flag(s, FREQ_CTRL) || flag(s, AMPL_CTRL))
        return SCPI_ERR_SETTINGS_CONFLICT;
    // Set before the start, which reads this flag to choose between the list and the word branch.
    flag(s, LIST_CTRL) = 1;
    return fcp_sweep_start(s);
}

int disableFcpListCtrl(Device* d)
{
    SweepRecord* s = sweepOf(d);
    if (s == nullptr)
        return SCPI_ERR_HARDWARE_MISSING;
    if (!flag(s, LIST_CTRL))
        return 0;
    // Stopped while the flag is still set; the stop itself looks at RUNNING alone.
    const int result = fcp_sweep_stop(s);
    flag(s, LIST_CTRL) = 0;
    return result;
}

// Frequency and amplitude control share one preparation: a change restarts it.
int enableWordCtrl(Device* d, int which)
{
    SweepRecord* s = sweepOf(d);
    if (s == nullptr)
        return SCPI_ERR_HARDWARE_MISSING;
    if (flag(s, which))
        return 0;
    if (flag(s, LIST_CTRL))
        return SCPI_ERR_SETTINGS_CONFLICT;
    // The new flag changes the layout of both tables, so a running port is stopped and everything
    // is built again for the new combination. When nothing runs, the stop returns 0 and this is a
    // plain start.
    flag(s, which) = 1;
    const int result = fcp_sweep_stop(s);
    if (result != 0)
        return result;
    return fcp_sweep_start(s);
}

int disableWordCtrl(Device* d, int which, int other)
{
    SweepRecord* s = sweepOf(d);
    if (s == nullptr)
        return SCPI_ERR_HARDWARE_MISSING;
    if (!flag(s, which))
        return 0;
    const int result = fcp_sweep_stop(s);
    flag(s, which) = 0;
    // If the other word control is still on, the port comes back with that one alone; otherwise it
    // stays closed.
    if (flag(s, other) && result == 0)
        return fcp_sweep_start(s);
    return result;
}

int enableFcpFreqCtrl(Device* d) { return enableWordCtrl(d, FREQ_CTRL); }
int disableFcpFreqCtrl(Device* d) { return disableWordCtrl(d, FREQ_CTRL, AMPL_CTRL); }
int enableFcpAmplCtrl(Device* d) { return enableWordCtrl(d, AMPL_CTRL); }
int disableFcpAmplCtrl(Device* d) { return disableWordCtrl(d, AMPL_CTRL, FREQ_CTRL); }

int setFcpMode8bits(Device*)
{
    fcpCommons = 1;
    return FS_FPGA_IF_IMM_setFcpMode8bits();
}
int setFcpMode16bits(Device*)
{
    fcpCommons = 0;
    return FS_FPGA_IF_IMM_setFcpMode16bits();
}
bool isFcpMode8bits(Device*) { return fcpCommons == 1; }
bool isFcpMode16bits(Device*) { return fcpCommons == 0; }

bool required(bool installed, const char* message)
{
    if (!installed)
        std::printf("%s", message);
    return installed;
}

}  // namespace

void fcp_fwLutEntry(int64_t hz, uint32_t blockAddress, uint8_t out[8])
{
    // Bits 0 to 23 hold the block address in units of 256 bytes, bits 24 to 63 the frequency in
    // Hz. For 1 Hz and block 2 the address 2048 becomes 8, and the bytes are 08 00 00 01 00 00 00
    // 00. Block addresses must be multiples of 256, which multiples of FCP_BLOCK_SIZE are;
    // FCP_NO_BLOCK becomes 0x7FFFFF.
    const uint64_t word = (uint64_t{blockAddress >> 8} & 0xFFFFFF) | ((static_cast<uint64_t>(hz) & 0xFFFFFFFFFFull) << 24);
    for (int i = 0; i < 8; i++)
        out[i] = static_cast<uint8_t>(word >> (8 * i));
}

void fcp_awLutEntry(kx_pow level, uint32_t blockAddress, uint8_t out[5])
{
    // Same address field as in the frequency entry, but followed by the low 16 bits of the
    // amplitude word, which makes 5 bytes.
    const uint64_t word = (uint64_t{blockAddress >> 8} & 0xFFFFFF) | (uint64_t{fcp_amplitudeWord(level)} << 24);
    for (int i = 0; i < 5; i++)
        out[i] = static_cast<uint8_t>(word >> (8 * i));
}

int fcp_sweep_stop(SweepRecord* s)
{
    // Makes the stop harmless when nothing runs, so the enable and disable operations call it
    // without checking.
    if (s == nullptr || !flag(s, RUNNING))
        return 0;
    Device* d = s->device;
    // The port is closed before the buffered path is emptied, so no port word can select a block
    // while the blocks go away. The CW frequency is set last, once block mode is off.
    FS_FPGA_IF_IMM_disableFcp();
    clearBufferedPath();
    FS_FPGA_IF_IMM_disableBlockMode();
    FS_FPGA_IF_setUnimodSourceAdc(1);
    kxspi_notifyInvalidationListener();
    const int32_t source = kx_isInstalled(Device_getSource) ? Device_getSource(d) : 0;
    const SweepSourceRecord* cw = kx_isInstalled(Device_getSweepSourcePtr) ? Device_getSweepSourcePtr(d, source) : nullptr;
    if (cw != nullptr)
        Device_setFrequency(d, &cw->frequency);
    Device_notifyState(d, 0x20, 0);
    flag(s, RUNNING) = 0;
    return 0;
}

int fcp_sweep_free(SweepRecord* s) { return fcp_sweep_stop(s); }

int fcp_sweep_start(SweepRecord* s)
{
    printd("fcp_sweep_start(): working on it\n");
    // 1
    if (!kx_isInstalled(Device_getSweepPtr)) {
        std::printf("fcp_sweep_start() error: Device_getSweepPtr not registered\n");
        return SCPI_ERR_HARDWARE_MISSING;
    }
    if (s == nullptr) {
        std::printf("fcp_sweep_start() error: Device_getSweepPtr returned NULL\n");
        return SCPI_ERR_HARDWARE_MISSING;
    }
    Device* d = s->device;
    // 2
    const int waited = FS_FPGA_IF_awaitIdle();
    // Nothing has been changed up to here, so a timeout leaves the output and RUNNING as they
    // were.
    if (waited != 0) {
        std::printf("fcp_sweep_start() error: FS_FPGA_IF_awaitIdle() timed out\n");
        return waited;
    }
    // 3
    Device_notifyState(d, 0x20, 1);
    // Old commands are flushed and the tables rewound before block mode is switched on, so that
    // block and entry numbers count from the beginning again.
    clearBufferedPath();
    FS_FPGA_IF_setBufThrottled(1);
    rewindLuts(s);
    FS_FPGA_IF_IMM_disableFcp();
    FS_FPGA_IF_IMM_enableBlockMode();

    if (flag(s, LIST_CTRL)) {
        // 4
        printd("fcp_sweep_start(): list word mode\n");
        FS_FPGA_IF_IMM_setFcpOperationModeList();
        FS_FPGA_IF_setUnimodSourceAdc(1);
        FS_FPGA_IF_nextBlock();
        SweepListRecord* l = sweep_getActiveSweepList(d);
        sweep_prepareFrequencyList(l);
        // The list's own count is limited to the array's capacity before it is used as an index
        // bound.
        const uint32_t points = std::min(l->points, SWEEP_LIST_CAPACITY);
        for (uint32_t i = 0; i < points; i++) {
            kxspi_notifyInvalidationListener();
            Device_setFrequencyPower_fcp(d, &l->point[i].frequency, nullptr, 0);
            FS_FPGA_IF_nextBlock();
        }
        FS_FPGA_IF_IMM_setFcpAddressRange(points * FCP_BLOCK_SIZE);
    } else {
        // 5
        if (!flag(s, FREQ_CTRL)) {
            printd("fcp_sweep_start(): amplitude word mode\n");
            FS_FPGA_IF_IMM_setFcpOperationModeAmplitude();
        } else if (!flag(s, AMPL_CTRL)) {
            printd("fcp_sweep_start(): frequency word mode\n");
            FS_FPGA_IF_IMM_setFcpOperationModeFrequency();
        } else {
            printd("fcp_sweep_start(): frequency and amplitude word mode\n");
            FS_FPGA_IF_IMM_setFcpOperationModeFrequencyAmplitude();
        }
        // Static to keep up to 2048 frequencies off the stack. This makes the function
        // non-reentrant; it depends on the device lock.
        static kx_freq freqs[FCP_FREQUENCY_BANDS_MAX];
        static float levels[FCP_POWER_BANDS_MAX];
        uint32_t nf = 0;
        uint32_t np = 0;
        Device_getFcpFrequencyBands(d, freqs, FCP_FREQUENCY_BANDS_MAX, &nf);
        Device_getFcpPowerBands(d, levels, FCP_POWER_BANDS_MAX, &np);
        // Besides guarding the arrays, the limits make the bands fit the tables: 1 + 2048 + 1
        // entries of 4096 and 1 + 16 + 1 of 256, counting the entries before and after the bands.
        nf = std::min(nf, FCP_FREQUENCY_BANDS_MAX);
        np = std::min(np, FCP_POWER_BANDS_MAX);
        // The lowest possible keys come first and lead to no block, so words below the first band
        // select nothing. Each of these two entries goes with one skipped block, which is why
        // programWordBlocks counts from 2.
        addFw(s, 0, FCP_NO_BLOCK);
        FS_FPGA_IF_nextBlock();
        addAw(s, -256.0f, FCP_NO_BLOCK);
        FS_FPGA_IF_nextBlock();
        // 6
        const uint32_t b = programWordBlocks(s, d, freqs, nf, levels, np);
        // 7
        const kx_freq* fmax = Device_getFrequencyMax(d);
        const kx_pow* pmax = Device_getPowerMax(d);
        // Closes the last band just above the device's maximum, 1 Hz or 0.1 dB higher, again
        // without a block.
        addFw(s, (fmax != nullptr ? fmax->integer : 0) + 1, FCP_NO_BLOCK);
        addAw(s, (pmax != nullptr ? *pmax : 0.0f) + 0.1f, FCP_NO_BLOCK);
        FS_FPGA_IF_IMM_setFcpAddressRange((b + 1) * FCP_BLOCK_SIZE);
        // The remaining entries get the highest key, so no entry of an earlier, longer table
        // survives and the keys don't drop at the end. The loop ends when addFw reports a full
        // table, which is no error here.
        while (addFw(s, FW_FREQUENCY_TOP, FCP_NO_BLOCK) == 0) {
        }
        while (addAw(s, 255.0f, FCP_NO_BLOCK) == 0) {
        }
    }
    // 8
    kxstuff_delay_us(1000);
    // The port opens only after blocks, tables and address range are complete. RUNNING follows
    // last, so a start that returned early leaves the stop nothing to undo.
    FS_FPGA_IF_IMM_enableFcp();
    flag(s, RUNNING) = 1;
    printd("fcp_sweep_start(): done\n");
    return waited;
}

int fcp_sweep_init(Device* d)
{
    SweepRecord* s = kx_isInstalled(Device_getSweepPtr) ? Device_getSweepPtr(d) : nullptr;
    if (s == nullptr) {
        std::printf("fcp_sweep_init() error: Device_getSweepPtr() returned NULL\n");
        return SCPI_ERR_HARDWARE_MISSING;
    }
    // Reset before the board operations are checked, so the record is in a defined state even when
    // the init fails below.
    for (uint8_t& f : s->fcpFlags)
        f = 0;
    s->fcpFwLutCount = 0;
    s->fcpAwLutCount = 0;
    fcpCommons = 0;
    if (!required(kx_isInstalled(Device_setFrequencyPower_fcp),
                  "fcp_sweep_init() error: Device_setFrequency_fcp not registered\n") ||
        !required(kx_isInstalled(Device_getFcpFrequencyBands),
                  "fcp_sweep_init() error: Device_getFcpFrequencyBands not registered\n") ||
        !required(kx_isInstalled(Device_getFcpPowerBands),
                  "fcp_sweep_init() error: Device_getFcpPowerBands not registered\n") ||
        !required(kx_isInstalled(Device_getSweepPtr), "fcp_sweep_init() error: Device_getSweepPtr not registered\n"))
        return SCPI_ERR_HARDWARE_MISSING;
    // Sends the FPGA the word size that fcpCommons was just reset to. The operations are installed
    // last, after the checks have passed.
    setFcpMode16bits(d);
    fcp_sweep_registerFunctions();
    return 0;
}

void fcp_sweep_registerFunctions(void)
{
    Device_isFcpListCtrlEnabled = isFcpListCtrlEnabled;
    Device_enableFcpListCtrl = enableFcpListCtrl;
    Device_disableFcpListCtrl = disableFcpListCtrl;
    Device_isFcpFreqCtrlEnabled = isFcpFreqCtrlEnabled;
    Device_enableFcpFreqCtrl = enableFcpFreqCtrl;
    Device_disableFcpFreqCtrl = disableFcpFreqCtrl;
    Device_isFcpAmplCtrlEnabled = isFcpAmplCtrlEnabled;
    Device_enableFcpAmplCtrl = enableFcpAmplCtrl;
    Device_disableFcpAmplCtrl = disableFcpAmplCtrl;
    Device_setFcpMode8bits = setFcpMode8bits;
    Device_setFcpMode16bits = setFcpMode16bits;
    Device_isFcpMode8bits = isFcpMode8bits;
    Device_isFcpMode16bits = isFcpMode16bits;
}
