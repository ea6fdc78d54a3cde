/*
 * Turns named FS FPGA functions into bit changes, field writes, short commands and stream
 * operations sent through the front functions. The mode decides whether a command goes out at once
 * or takes its place in the buffered stream behind earlier ones. Channel functions derive their
 * register from the currently selected channel, so the right one must be selected before the call.
 * fsBase records loops and throttling per channel: stream commands set these marks, while
 * switching off the continuous buffer or the condition handler clears them. Updates, delays,
 * output marks and trigger waits go through a replaceable table.
 */
#include "cont/fs_fpga_if.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "cont/fs_fpga.h"
#include "cont/fs_fpga_front.h"
#include "cont/fs_fpga_if_regs.h"
#include "core/kxdebug.h"
#include "device/device_config.h"
#include "scpi/status_registers.h"

namespace {

// Mode values for the front functions. The choice decides when a setting takes effect relative to
// commands that are already queued.
constexpr int BUF = 0;
constexpr int IMM = 1;
constexpr int REFUSED = -200;

bool registered() { return fsBase.registered.load() != 0; }
// The mask keeps the value inside fsBase.ch, which has four entries. Each call asks for the
// selected channel anew, so state() and chReg() in one function can refer to different channels if
// the selection changes between them.
std::uint32_t channel() { return FS_FPGA_getChannel() & 3u; }
FS_FPGA_CHANNEL_STATE& state() { return fsBase.ch[channel()]; }
std::uint8_t chReg(std::uint8_t offset) { return FS_channelRegister(channel(), offset); }

// A set or clear command carries only a mask of the bits to change, so the other bits of the
// register need no read-back.
int setBit(int mode, std::uint8_t reg, unsigned bit) { return FS_FPGA_setRegisterBits(mode, reg, FS_bit(bit)); }
int clearBit(int mode, std::uint8_t reg, unsigned bit) { return FS_FPGA_clearRegisterBits(mode, reg, FS_bit(bit)); }
int putBit(int mode, std::uint8_t reg, unsigned bit, bool on)
{
    return on ? setBit(mode, reg, bit) : clearBit(mode, reg, bit);
}
int field(int mode, std::uint8_t reg, FsField f, std::uint32_t value)
{
    return FS_FPGA_writeRegisterBitfield(mode, reg, f.msb, f.lsb, value);
}

// Register values go as little-endian byte arrays; the link sends them most
// significant byte first.
int write32(int mode, std::uint8_t reg, std::uint32_t v)
{
    std::uint8_t b[4];
    for (int i = 0; i < 4; i++)
        b[i] = std::uint8_t(v >> (8 * i));
    return FS_FPGA_writeRegister(mode, reg, 4, b);
}
int write64(int mode, std::uint8_t reg, std::uint64_t v)
{
    std::uint8_t b[8];
    for (int i = 0; i < 8; i++)
        b[i] = std::uint8_t(v >> (8 * i));
    return FS_FPGA_writeRegister(mode, reg, 8, b);
}
std::uint32_t le32(const std::uint8_t b[4])
{
    return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24);
}
int read32(std::uint8_t reg, std::uint32_t* out)
{
    // Starts zeroed because the front function leaves the array untouched when it refuses an
    // unregistered call. The result is stored even on failure, so callers have to test the return
    // code before using it.
    std::uint8_t b[4] = {};
    const int rc = FS_FPGA_readRegister(0, reg, 4, b);
    *out = le32(b);
    return rc;
}

// The stream code travels in the register argument and has no payload, hence the length 0 and the
// null pointer.
int stream(std::uint8_t code) { return FS_FPGA_longCommand(BUF, FS_OP_STREAM, code, 0, nullptr); }
int operation(std::uint8_t op, std::uint8_t reg) { return FS_FPGA_longCommand(BUF, op, reg, 0, nullptr); }

// ---------------------------------------------------------------- the generic I/O layer's entries

int realIoupdate() { return FS_FPGA_ioupdate(); }
int realIoupdateAll() { return FS_FPGA_short_command(FS_SHORT_IOUPDATE_ALL); }
int realSetIoupdate() { return FS_FPGA_short_command(FS_SHORT_SET_IOUPDATE); }
// Counts 200 ticks per microsecond, so 10 us become 2000 ticks. The conversion to unsigned comes
// before the product, which therefore wraps modulo 2^32 above 21474836 us instead of overflowing a
// signed int.
int realDelayUs(int us) { return FS_FPGA_IF_delayTicks(static_cast<std::uint32_t>(us) * 200u); }
int realAwaitSweepPointProg() { return FS_FPGA_short_command(FS_SHORT_AWAIT_POINT); }
int realAwaitTrigger()
{
    if (!registered())
        return REFUSED;
    // Set before the command is sent: the condition handler clears this flag when waiting ends,
    // and if that happened first, a later set would stay behind and keep the channel marked as
    // throttled.
    state().throttleFlags.fetch_or(FS_THROTTLE_TRIGGER);
    return FS_FPGA_short_command(FS_SHORT_AWAIT_TRIGGER);
}
int realMarkOutputValid(double delay) { return operation(FS_OP_OUTPUT_VALID, FS_outputValidCode(delay)); }
int realMarkOutputInvalid() { return operation(FS_OP_OUTPUT_VALID, FS_OUTPUT_INVALID); }

// The entries are assigned by position, so their order has to match the members of FS_FPGA_IF_ops.
// Several share one signature, so a swapped pair would still compile.
constexpr FS_FPGA_IF_ops kReal{realIoupdate,           realIoupdateAll,  realSetIoupdate,     realDelayUs,
                               realAwaitSweepPointProg, realAwaitTrigger, realMarkOutputValid, realMarkOutputInvalid};

// Starts at the real table and is never null, so the callers below dereference it without a test.
std::atomic<const FS_FPGA_IF_ops*> installed{&kReal};

}  // namespace

// Swaps the table in one atomic step and returns the previous one, so a caller can put it back
// later; null restores the real entries. Only the pointer is kept: the table must outlive its use,
// and its entries must be filled, because the calls do not test them for null.
const FS_FPGA_IF_ops* FS_FPGA_IF_register(const FS_FPGA_IF_ops* ops)
{
    return installed.exchange(ops != nullptr ? ops : &kReal);
}

// ---------------------------------------------------------------- stream and control commands

int FS_FPGA_IF_setJumpLabel(void)
{
    if (!registered())
        return REFUSED;
    FS_FPGA_fslog("            // FS_FPGA_IF_setJumpLabel()\n");
    return stream(FS_STREAM_LABEL);
}

int FS_FPGA_IF_jumpToLabel(void)
{
    if (!registered())
        return REFUSED;
    FS_FPGA_fslog("            // FS_FPGA_IF_jumpToLabel()\n");
    const int rc = stream(FS_STREAM_JUMP);
    // A jump that never reached the stream starts no loop, so it must not
    // lock out the buffered path.
    if (rc == 0)
        state().loopActive.store(1);
    return rc;
}

int FS_FPGA_IF_nextBlock(void) { return stream(FS_STREAM_NEXT_BLOCK); }

int FS_FPGA_IF_setBufferedMode(void)
{
    if (!registered())
        return REFUSED;
    state().bufferedMode.store(1);
    return stream(FS_STREAM_BUFFERED);
}

int FS_FPGA_IF_setDirectMode(void)
{
    if (!registered())
        return REFUSED;
    state().bufferedMode.store(0);
    return stream(FS_STREAM_DIRECT);
}

int FS_FPGA_IF_isBufferedMode(void) { return registered() ? state().bufferedMode.load() : 0; }

// The ticks go into the stream as four bytes, lowest first: 2000 is 0x7D0 and becomes D0 07 00 00.
int FS_FPGA_IF_delayTicks(std::uint32_t ticks)
{
    std::uint8_t b[4];
    for (int i = 0; i < 4; i++)
        b[i] = std::uint8_t(ticks >> (8 * i));
    return FS_FPGA_longCommand(BUF, FS_OP_DELAY, 0, 4, b);
}

int FS_FPGA_IF_delayUs(int us) { return installed.load()->delayUs(us); }
int FS_FPGA_IF_markOutputValid(double delay) { return installed.load()->markOutputValid(delay); }
int FS_FPGA_IF_markOutputInvalid(void) { return installed.load()->markOutputInvalid(); }
int FS_FPGA_IF_unimod_update(std::uint8_t parameter) { return operation(FS_OP_MODULATOR, parameter); }
int FS_FPGA_IF_armSysref(void) { return operation(FS_OP_SYSREF, FS_SYSREF_PARAMETER); }
int FS_FPGA_IF_setIoupdate(void) { return installed.load()->setIoupdate(); }
int FS_FPGA_IF_ioupdateAll(void) { return installed.load()->ioupdateAll(); }
int FS_FPGA_IF_ioupdate(void) { return installed.load()->ioupdate(); }
int FS_FPGA_IF_ioupdateChannel(kxspi_address address) { return FS_FPGA_longSpiModuleCommand_spiClosed(BUF, address); }
int FS_FPGA_IF_awaitAdcValid(void) { return FS_FPGA_short_command(FS_SHORT_AWAIT_ADC_VALID); }
int FS_FPGA_IF_awaitSpiIdle(int flag)
{
    return FS_FPGA_short_command(std::uint8_t(FS_SHORT_AWAIT_SPI_IDLE + (flag != 0 ? 1 : 0)));
}
int FS_FPGA_IF_awaitTrigger(void) { return installed.load()->awaitTrigger(); }
// Leaves the throttle flags alone, whereas FS_FPGA_IF_awaitTrigger with the real table marks the
// channel as waiting for a trigger.
int FS_FPGA_IF_awaitTriggerNotContinuousImmediate(void)
{
    return FS_FPGA_short_command(FS_SHORT_AWAIT_TRIGGER_NOT_CONT_IMM);
}
int FS_FPGA_IF_awaitSweepPointProg(void) { return installed.load()->awaitSweepPointProg(); }
int FS_FPGA_IF_noOperation(void) { return FS_FPGA_short_command(FS_SHORT_NOP); }

int FS_FPGA_IF_setBusConfiguration(std::uint32_t configuration)
{
    // Both tests are needed: registration and the link pointer are separate variables, and this
    // call goes straight to the link record instead of through the function table.
    FS_FPGA* r = fs_fpga_ptr.load();
    if (!registered() || r == nullptr)
        return REFUSED;
    return FS_FPGA_setBusConfiguration(r, configuration);
}

int FS_FPGA_IF_setBufThrottled(std::uint32_t flags)
{
    if (!registered())
        return REFUSED;
    printd("FS_FPGA_IF_setBufThrottled(): set buf throttled flag %d on channel %d\n", int(flags), int(channel()));
    // The atomic OR keeps a change that another thread makes to a different bit at the same
    // moment. Flags add up: continuous buffer (1) and trigger wait (2) give 3, and both must be
    // cleared before the channel counts as free.
    state().throttleFlags.fetch_or(flags);
    return 0;
}

int FS_FPGA_IF_clearBufThrottled(std::uint32_t flags)
{
    if (!registered())
        return REFUSED;
    printd("FS_FPGA_IF_clearBufThrottled(): clear buf throttled flag %d on channel %d\n", int(flags), int(channel()));
    state().throttleFlags.fetch_and(~flags);
    return 0;
}

// Answers for all the channels, not just the selected one, and a running loop counts like a
// throttle flag. An unregistered front end reports 1, so a caller waiting for 0 never takes a
// missing FPGA for a free one.
int FS_FPGA_IF_isAnyBufThrottled(void)
{
    if (!registered())
        return 1;
    for (const FS_FPGA_CHANNEL_STATE& s : fsBase.ch) {
        if (s.loopActive.load() != 0 || s.throttleFlags.load() != 0)
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- global registers

int FS_FPGA_IF_IMM_setCbufState(int on)
{
    if (!registered())
        return REFUSED;
    // Read once, so that the register bit and the state cleared below belong to the same channel.
    const std::uint32_t c = channel();
    printd("FS_FPGA_IF_IMM_setCbufState(): state %d, channel %d\n", on, int(c));
    const unsigned bit = FS_R6_CBUF0 + (c > 3 ? 0 : c);
    const int rc = putBit(IMM, FS_REG_ADC, bit, on != 0);
    // Switching off ends the loop, so the marks that would keep the buffered path throttled are
    // removed, whatever the register write returned. The trigger-wait flag stays, as it belongs to
    // a different condition.
    if (on == 0) {
        fsBase.ch[c].loopActive.store(0);
        fsBase.ch[c].throttleFlags.fetch_and(~FS_THROTTLE_CBUF);
    }
    return rc;
}

int FS_FPGA_IF_IMM_enableCombineStreams(void) { return setBit(IMM, FS_REG_ADC, FS_R6_COMBINE_STREAMS); }
int FS_FPGA_IF_IMM_disableCombineStreams(void) { return clearBit(IMM, FS_REG_ADC, FS_R6_COMBINE_STREAMS); }
int FS_FPGA_IF_setAdcPolarityInverted(void) { return setBit(IMM, FS_REG_ADC, FS_R6_ADC_INVERTED); }
int FS_FPGA_IF_setAdcPolarityNormal(void) { return clearBit(IMM, FS_REG_ADC, FS_R6_ADC_INVERTED); }
int FS_FPGA_IF_setAdcModeNormal(void) { return field(IMM, FS_REG_ADC, FS_R6_ADC_MODE, 0); }
int FS_FPGA_IF_setAdcModeBinary(void) { return field(IMM, FS_REG_ADC, FS_R6_ADC_MODE, 1); }
int FS_FPGA_IF_setAdcModeDc(void) { return field(IMM, FS_REG_ADC, FS_R6_ADC_MODE, 2); }
int FS_FPGA_IF_IMM_setFcpMode16bits(void) { return clearBit(IMM, FS_REG_ADC, FS_R6_FCP_8BIT); }
int FS_FPGA_IF_IMM_setFcpMode8bits(void) { return setBit(IMM, FS_REG_ADC, FS_R6_FCP_8BIT); }

int FS_FPGA_IF_setAdcLimits(std::uint32_t upper, std::uint32_t lower)
{
    const std::uint32_t upperLower = FS_adcLimits(upper, lower);
    printd("FS_FPGA_IF_setAdcLimits(): upperLower %u\n", upperLower);
    return field(IMM, FS_REG_ADC, FS_R6_ADC_LIMITS, upperLower);
}

int FS_FPGA_IF_funcout_setSourceOffLow(void) { return field(IMM, FS_REG_CONTROL, FS_R5_FUNCOUT_SOURCE, 0); }
int FS_FPGA_IF_funcout_setSourceOffHigh(void) { return field(IMM, FS_REG_CONTROL, FS_R5_FUNCOUT_SOURCE, 1); }
int FS_FPGA_IF_funcout_setSourcePulm(void) { return field(IMM, FS_REG_CONTROL, FS_R5_FUNCOUT_SOURCE, 2); }
int FS_FPGA_IF_funcout_setSourceTrigger(void) { return field(IMM, FS_REG_CONTROL, FS_R5_FUNCOUT_SOURCE, 3); }

// Pulses the restart bit with two immediate commands, so the pulse does not wait for the buffer.
// If the set fails, the clear is not sent.
int FS_FPGA_IF_restartPhaseMemory(void)
{
    printd("FS_FPGA_IF_restartPhaseMemory()\n");
    const int rc = setBit(IMM, FS_REG_CONTROL, FS_R5_PHASE_MEMORY_RESTART);
    return rc != 0 ? rc : clearBit(IMM, FS_REG_CONTROL, FS_R5_PHASE_MEMORY_RESTART);
}

int FS_FPGA_IF_IMM_setDiagFcpData(std::uint32_t data)
{
    // The mark is ORed in before the field function shifts the value, so FS_R15_DATA_MARK counts
    // from the start of the field, not from bit 0 of the register.
    return field(IMM, FS_REG_FCP_DIAG, FS_R15_DATA, data | FS_bit(FS_R15_DATA_MARK));
}
int FS_FPGA_IF_IMM_setDiagFcpLoopback(int flag) { return putBit(IMM, FS_REG_FCP_DIAG, FS_R15_LOOPBACK, flag != 0); }
int FS_FPGA_IF_IMM_setDiagFcpMaster(int flag) { return putBit(IMM, FS_REG_FCP_DIAG, FS_R15_MASTER, flag != 0); }
int FS_FPGA_IF_BUF_selectSourceStream(int on) { return putBit(BUF, FS_REG_SOURCE_STREAM, FS_SOURCE_STREAM_BIT, on != 0); }
int FS_FPGA_IF_IMM_selectSourceStream(int on) { return putBit(IMM, FS_REG_SOURCE_STREAM, FS_SOURCE_STREAM_BIT, on != 0); }

int FS_FPGA_IF_getTemperature(float* celsius)
{
    FS_FPGA* r = fs_fpga_ptr.load();
    if (!registered() || r == nullptr)
        return REFUSED;
    return FS_FPGA_getXadc(r, celsius, nullptr);
}

int FS_FPGA_IF_getPdAdc(int* code)
{
    FS_FPGA* r = fs_fpga_ptr.load();
    if (!registered() || r == nullptr)
        return REFUSED;
    return FS_FPGA_getXadc(r, nullptr, code);
}

// ---------------------------------------------------------------- channel registers

int FS_FPGA_IF_IMM_enableFcp(void) { return setBit(IMM, chReg(FS_CH_FCP), FS_FCP_ENABLE); }
int FS_FPGA_IF_IMM_disableFcp(void) { return clearBit(IMM, chReg(FS_CH_FCP), FS_FCP_ENABLE); }
int FS_FPGA_IF_IMM_enableBlockMode(void) { return setBit(IMM, chReg(FS_CH_FCP), FS_FCP_BLOCK_MODE); }
int FS_FPGA_IF_IMM_disableBlockMode(void) { return clearBit(IMM, chReg(FS_CH_FCP), FS_FCP_BLOCK_MODE); }
// These four write the same field, so choosing a source replaces the previous one; the caller
// decides between the buffered and the immediate path.
int FS_FPGA_IF_setUnimodSourceAdc(int mode) { return field(mode, chReg(FS_CH_FCP), FS_FCP_MOD_SOURCE, 0); }
int FS_FPGA_IF_setUnimodSourceFcpFreq(int mode) { return field(mode, chReg(FS_CH_FCP), FS_FCP_MOD_SOURCE, 1); }
int FS_FPGA_IF_setUnimodSourceFcpAmpl(int mode) { return field(mode, chReg(FS_CH_FCP), FS_FCP_MOD_SOURCE, 2); }
int FS_FPGA_IF_setUnimodSourceFcpVco(int mode) { return field(mode, chReg(FS_CH_FCP), FS_FCP_MOD_SOURCE, 3); }
int FS_FPGA_IF_IMM_setFcpOperationModeList(void) { return field(IMM, chReg(FS_CH_FCP), FS_FCP_OPERATION, 0); }
int FS_FPGA_IF_IMM_setFcpOperationModeFrequency(void) { return field(IMM, chReg(FS_CH_FCP), FS_FCP_OPERATION, 1); }
int FS_FPGA_IF_IMM_setFcpOperationModeAmplitude(void) { return field(IMM, chReg(FS_CH_FCP), FS_FCP_OPERATION, 2); }
int FS_FPGA_IF_IMM_setFcpOperationModeFrequencyAmplitude(void)
{
    return field(IMM, chReg(FS_CH_FCP), FS_FCP_OPERATION, 3);
}
int FS_FPGA_IF_IMM_setFcpAddressRange(std::uint32_t range)
{
    // The field counts in units of 256, so the low eight bits of range are dropped: 0x1234 is
    // written as 0x12.
    return field(IMM, chReg(FS_CH_FCP), FS_FCP_ADDRESS_RANGE, range >> 8);
}

int FS_FPGA_IF_setSweepCount(std::uint32_t count)
{
    const std::uint32_t n = FS_sweepCount(count);
    printd("FS_FPGA_IF_setSweepCount(): %d (channel %d)\n", int(n), int(channel()));
    return field(IMM, chReg(FS_CH_SWEEP), FS_SWEEP_COUNT, n);
}

// Buffered, so the mark lands behind the commands already queued for the point; sent at once it
// would overtake them.
int FS_FPGA_IF_markSweepLastPoint(void) { return setBit(BUF, chReg(FS_CH_SWEEP), FS_SWEEP_LAST_POINT); }
int FS_FPGA_IF_setSweepPulsorPolarityInverted(void) { return setBit(IMM, chReg(FS_CH_SWEEP), FS_SWEEP_PULSE_INVERTED); }
int FS_FPGA_IF_setSweepPulsorPolarityNormal(void) { return clearBit(IMM, chReg(FS_CH_SWEEP), FS_SWEEP_PULSE_INVERTED); }
int FS_FPGA_IF_setSweepTransientAtPulseEnable(int on)
{
    return putBit(IMM, chReg(FS_CH_SWEEP), FS_SWEEP_TRANSIENT_AT_PULSE, on != 0);
}
int FS_FPGA_IF_setSweepBlankInvalidOff_async(void) { return field(IMM, chReg(FS_CH_SWEEP), FS_SWEEP_BLANK_INVALID, 0); }
int FS_FPGA_IF_setSweepBlankInvalidThis_async(void) { return field(IMM, chReg(FS_CH_SWEEP), FS_SWEEP_BLANK_INVALID, 1); }
int FS_FPGA_IF_setSweepBlankInvalidAll_async(void) { return field(IMM, chReg(FS_CH_SWEEP), FS_SWEEP_BLANK_INVALID, 2); }

// Writes two separate bits in turn. If the first write fails the second is not tried, and between
// them the new RF state is paired with the old transient setting.
int FS_FPGA_IF_setSweepWaiting_rfState_earlyTransient(int rf, int early)
{
    const int rc = putBit(IMM, chReg(FS_CH_SWEEP), FS_SWEEP_RF_WHILE_WAITING, rf != 0);
    return rc != 0 ? rc : putBit(IMM, chReg(FS_CH_SWEEP), FS_SWEEP_EARLY_TRANSIENT, early != 0);
}

// The _async form acts at once, the plain form waits its turn in the stream. Mixing them lets a
// later immediate write overtake an earlier buffered one.
int FS_FPGA_IF_setSweepTimerState_async(int on) { return putBit(IMM, chReg(FS_CH_SWEEP), FS_SWEEP_TIMER_RUNNING, on != 0); }
int FS_FPGA_IF_setSweepTimerState(int on) { return putBit(BUF, chReg(FS_CH_SWEEP), FS_SWEEP_TIMER_RUNNING, on != 0); }
int FS_FPGA_IF_requestAwaitSweepTrigger(void) { return setBit(BUF, chReg(FS_CH_SWEEP), FS_SWEEP_AWAIT_TRIGGER); }

int FS_FPGA_IF_setSweepTimer_async(double tOn, double tOff)
{
    printd("FS_FPGA_IF_setSweepTimer_async(): channel %d\n", int(channel()));
    return write64(IMM, chReg(FS_CH_SWEEP_TIMER), FS_word64(FS_ticksTruncated(tOn), FS_ticksTruncated(tOff)));
}

int FS_FPGA_IF_setSweepTimer(double tOn, double tOff)
{
    const std::uint32_t on = FS_ticksTruncated(tOn);
    const std::uint32_t off = FS_ticksTruncated(tOff);
    printd("FS_FPGA_IF_setSweepTimer(): channel %d, tOn %d, tOff %d\n", int(channel()), int(on), int(off));
    printd("FS_FPGA_IF_setSweepTimer():             tOn %f, tOff %f\n", tOn, tOff);
    return write64(BUF, chReg(FS_CH_SWEEP_TIMER), FS_word64(on, off));
}

int FS_FPGA_IF_setPhmemfactor(std::uint32_t low, std::uint32_t high)
{
    printd("FS_FPGA_IF_setPhmemfactor(): channel %d\n", int(channel()));
    return write64(BUF, chReg(FS_CH_PHASE_MEMORY), FS_word64(low, high));
}

int FS_FPGA_IF_setModX_am(std::uint64_t p1, std::uint64_t p2, std::uint64_t p3, std::uint64_t p4)
{
    const std::uint64_t v = FS_modAm(p1, p2, p3, p4);
    printd("FS_FPGA_IF_setModX_am(): channel %d, data %llu (%llX)\n", int(channel()), (unsigned long long)v,
           (unsigned long long)v);
    return write64(BUF, chReg(FS_CH_MODULATION), v);
}

int FS_FPGA_IF_setModX_fmPm(std::uint64_t p1, std::uint64_t p2, std::uint64_t p3, std::uint64_t p4, std::uint64_t p5)
{
    const std::uint64_t v = FS_modFmPm(p1, p2, p3, p4, p5);
    printd("FS_FPGA_IF_setModX_fmPm(): channel %d, data %llu (%llX)\n", int(channel()), (unsigned long long)v,
           (unsigned long long)v);
    return write64(BUF, chReg(FS_CH_MODULATION), v);
}

int FS_FPGA_IF_setModX_fcp(std::uint64_t p1, std::uint64_t p2, std::uint64_t p3, std::uint8_t p4, std::uint8_t p5)
{
    // p2 is handed to both packing helpers, so the two registers belong together and have to be
    // updated as a pair. The second is written only if the first command was accepted.
    const int rc = write64(BUF, chReg(FS_CH_MODULATION), FS_modFcpFirst(p1, p2, p4, p5));
    return rc != 0 ? rc : write64(BUF, chReg(FS_CH_MODULATION2), FS_modFcpSecond(p2, p3));
}

// ---------------------------------------------------------------- condition events

namespace {

// CONDition bit c follows the level; EVENt latches the filtered edges. No
// summary is passed on.
void updateGroup(StatusRegister& g, unsigned c, std::uint32_t r1, int level, int rose, int fell)
{
    const std::uint16_t b = std::uint16_t(1u << c);
    if ((r1 >> level) & 1u)
        g.condition |= b;
    else
        g.condition &= std::uint16_t(~b);
    // A rising edge counts only if the channel's bit is set in ptransition, a falling edge only if
    // it is set in ntransition. Event bits are only added here, never removed, so an edge stays
    // visible after the level has changed again.
    if ((((r1 >> rose) & 1u) && (g.ptransition & b)) || (((r1 >> fell) & 1u) && (g.ntransition & b)))
        g.event |= b;
}

}  // namespace

// Reads the sweep state and spreads it over the sweep and wait groups of the status registers. The
// edge messages and the throttle handling work without arg, which is needed only for the groups. A
// unit without the option or a failed read changes nothing here and still returns 0.
int FS_FPGA_condEvenHandler(FS_FPGA_condEventArg* arg)
{
    if (!device_config_usesOptionFs())
        return 0;
    std::uint32_t r0 = 0;
    std::uint32_t r1 = 0;
    if (read32(FS_REG_CONDITION, &r0) != 0 || read32(FS_REG_SWEEP_STATE, &r1) != 0) {
        std::printf("FS_FPGA_condEvenHandler(): FS_KXCONT_readRegister() failed");
        std::fflush(stdout);
        return 0;
    }
    for (unsigned c = 0; c < 4; c++) {
        // The channels lie seven bits apart with channel 0 at the top, so n, the rising sweep
        // edge, is 29, 22, 15 and 8. The sweep level is at n + 1 and its falling edge at n - 1;
        // the waiting level, rising edge and falling edge follow at n - 2, n - 3 and n - 4.
        // Channel 1 thus uses bits 23 down to 18.
        const int n = 29 - 7 * int(c);
        if ((r1 >> n) & 1u)
            printd("FS_FPGA_condEvenHandler(): channel %d SWEEPING positive transition\n", int(c));
        if ((r1 >> (n - 1)) & 1u)
            printd("FS_FPGA_condEvenHandler(): channel %d SWEEPING negative transition\n", int(c));
        if ((r1 >> (n - 3)) & 1u)
            printd("FS_FPGA_condEvenHandler(): channel %d WAITING... positive transition\n", int(c));
        if ((r1 >> (n - 4)) & 1u) {
            printd("FS_FPGA_condEvenHandler(): channel %d WAITING... negative transition\n", int(c));
            printd("FS_FPGA_condEvenHandler(): reset buffered path throttled/waiting for trigger flag\n");
            FS_FPGA_IF_clearBufThrottled(FS_THROTTLE_TRIGGER);
        }
        if (arg != nullptr && arg->regs != nullptr) {
            updateGroup(arg->regs->group[STATREG_OPERATION_SWEEP], c, r1, n + 1, n, n - 1);
            updateGroup(arg->regs->group[STATREG_OPERATION_WAIT], c, r1, n - 2, n - 3, n - 4);
        }
    }
    return 0;
}

// ---------------------------------------------------------------- trigger

int FS_FPGA_IF_trigger_setSourceImmediate(void) { return field(IMM, FS_REG_TRIGGER, FS_R7_SOURCE, 0); }
int FS_FPGA_IF_trigger_setSourceExternal(void) { return field(IMM, FS_REG_TRIGGER, FS_R7_SOURCE, 1); }
int FS_FPGA_IF_trigger_setSourceBusKey(void) { return field(IMM, FS_REG_TRIGGER, FS_R7_SOURCE, 2); }
int FS_FPGA_IF_trigger_setSlopePositive(void) { return field(IMM, FS_REG_TRIGGER, FS_R7_SLOPE, 0); }
int FS_FPGA_IF_trigger_setSlopeNegative(void) { return field(IMM, FS_REG_TRIGGER, FS_R7_SLOPE, 1); }

int FS_FPGA_IF_trigger_initiate(void)
{
    int rc = 0;
    for (int i = 0; i < 3 && rc == 0; i++)
        rc = setBit(IMM, FS_REG_TRIGGER, FS_R7_INITIATE);
    return rc;
}

int FS_FPGA_IF_trigger_enableInitiateContinuous(void) { return setBit(IMM, FS_REG_TRIGGER, FS_R7_INITIATE_CONTINUOUS); }
int FS_FPGA_IF_trigger_disableInitiateContinuous(void) { return clearBit(IMM, FS_REG_TRIGGER, FS_R7_INITIATE_CONTINUOUS); }
int FS_FPGA_IF_trigger_setOutputPolarityInverted(void) { return setBit(IMM, FS_REG_TRIGGER, FS_R7_OUTPUT_INVERTED); }
int FS_FPGA_IF_trigger_setOutputPolarityNormal(void) { return clearBit(IMM, FS_REG_TRIGGER, FS_R7_OUTPUT_INVERTED); }

int FS_FPGA_IF_trigger_setOutputSource(int source)
{
    // Source 0 only switches the output off and leaves the source field as it was. Other values
    // count from 1, so source 3 is written as 2. The off bit is cleared last, so the output does
    // not come on with the previous source.
    if (source == 0)
        return setBit(IMM, FS_REG_TRIGGER, FS_R7_OUTPUT_OFF);
    const int rc = field(IMM, FS_REG_TRIGGER, FS_R7_OUTPUT_SOURCE, std::uint32_t(source - 1));
    return rc != 0 ? rc : clearBit(IMM, FS_REG_TRIGGER, FS_R7_OUTPUT_OFF);
}

int FS_FPGA_IF_trigger_trigger(void) { return setBit(IMM, FS_REG_TRIGGER, FS_R7_SOFTWARE_TRIGGER); }
int FS_FPGA_IF_trigger_setTypeNormal(void) { return field(IMM, FS_REG_TRIGGER, FS_R7_TYPE, 0); }
int FS_FPGA_IF_trigger_setTypePoint(void) { return field(IMM, FS_REG_TRIGGER, FS_R7_TYPE, 1); }
int FS_FPGA_IF_trigger_setTypeGate(void) { return field(IMM, FS_REG_TRIGGER, FS_R7_TYPE, 2); }
int FS_FPGA_IF_trigger_setOutputModeNormal(void) { return field(IMM, FS_REG_TRIGGER, FS_R7_OUTPUT_MODE, 0); }
int FS_FPGA_IF_trigger_setOutputModeValid(void) { return field(IMM, FS_REG_TRIGGER, FS_R7_OUTPUT_MODE, 1); }
int FS_FPGA_IF_trigger_setOutputModePoint(void) { return field(IMM, FS_REG_TRIGGER, FS_R7_OUTPUT_MODE, 2); }
int FS_FPGA_IF_trigger_setOutputModeSysref(void) { return field(IMM, FS_REG_TRIGGER, FS_R7_OUTPUT_MODE, 3); }
int FS_FPGA_IF_trigger_setDelay(double seconds) { return write32(IMM, FS_REG_TRIGGER_DELAY, FS_ticksTruncated(seconds)); }

// ---------------------------------------------------------------- pulse modulation

int FS_FPGA_IF_pulm_setVideoOutputPolarityInverted(void) { return setBit(IMM, FS_REG_CONTROL, FS_R5_VIDEO_INVERTED); }
int FS_FPGA_IF_pulm_setVideoOutputPolarityNormal(void) { return clearBit(IMM, FS_REG_CONTROL, FS_R5_VIDEO_INVERTED); }
// Sources are numbered from 1 while the field starts at 0: source 1 writes 0 and source 3 writes
// 2.
int FS_FPGA_IF_pulm_setVideoOutputSource(std::uint32_t source)
{
    return field(IMM, FS_REG_CONTROL, FS_R5_VIDEO_SOURCE, source - 1u);
}
int FS_FPGA_IF_pulm_setBitstreamBits(std::uint32_t bits) { return field(IMM, FS_REG_BITSTREAM_BITS, FS_R10_BITSTREAM_BITS, bits); }
int FS_FPGA_IF_pulm_setBitstreamDivider(std::uint32_t divider) { return write32(IMM, FS_REG_BITSTREAM_DIVIDER, divider); }

int FS_FPGA_IF_pulm_setTimes(double on, double off)
{
    const FsPulseTicks t = FS_pulseTicks(on, off);
    printd("FS_FPGA_IF_pulm_setTimes(): tonCount %u, toffCount %u\n", t.on, t.off);
    // The counts go first and the FS_PULSE_TIMES_WRITTEN bit after them, so the bit is not raised
    // while the register still holds the old counts. A failed write skips the bit.
    const int rc = write64(IMM, chReg(FS_CH_PULSE_TIMES), FS_word64(t.on, t.off));
    return rc != 0 ? rc : setBit(IMM, chReg(FS_CH_PULSE), FS_PULSE_TIMES_WRITTEN);
}

int FS_FPGA_IF_pulm_enable(void) { return setBit(IMM, chReg(FS_CH_PULSE), FS_PULSE_ENABLED); }
int FS_FPGA_IF_pulm_disable(void) { return clearBit(IMM, chReg(FS_CH_PULSE), FS_PULSE_ENABLED); }
int FS_FPGA_IF_pulm_setSourceInternal(void) { return field(IMM, chReg(FS_CH_PULSE), FS_PULSE_SOURCE, 0); }
int FS_FPGA_IF_pulm_setSourceExternal(void) { return field(IMM, chReg(FS_CH_PULSE), FS_PULSE_SOURCE, 1); }
int FS_FPGA_IF_pulm_setSourceBitstream(void) { return field(IMM, chReg(FS_CH_PULSE), FS_PULSE_SOURCE, 2); }
int FS_FPGA_IF_pulm_setPolarityInverted(void) { return setBit(IMM, chReg(FS_CH_PULSE), FS_PULSE_INVERTED); }
int FS_FPGA_IF_pulm_setPolarityNormal(void) { return clearBit(IMM, chReg(FS_CH_PULSE), FS_PULSE_INVERTED); }
int FS_FPGA_IF_pulm_setBufferedForceOff(int flag)
{
    return putBit(BUF, chReg(FS_CH_PULSE), FS_PULSE_BUFFERED_FORCE_OFF, flag != 0);
}
int FS_FPGA_IF_pulm_setForceOff(int flag) { return putBit(IMM, chReg(FS_CH_PULSE), FS_PULSE_FORCE_OFF, flag != 0); }
int FS_FPGA_IF_pulm_setCount(std::uint32_t count) { return putBit(BUF, chReg(FS_CH_PULSE), FS_PULSE_COUNT_MODE, count != 0); }
// Writes from RAM address 0 without the continue flag, so each call starts the pattern over
// instead of extending it.
int FS_FPGA_IF_pulm_setBitstream(const std::uint8_t* bytes, std::uint32_t length)
{
    return FS_FPGA_writeRam(0, length, bytes);
}

// ---------------------------------------------------------------- digital ALC

int FS_FPGA_IF_dalc_enable(void)
{
    printd("FS_FPGA_IF_dalc_enable(): channel %u\n", channel());
    return setBit(BUF, chReg(FS_CH_DALC), FS_DALC_ENABLED);
}

int FS_FPGA_IF_dalc_disable(void)
{
    printd("FS_FPGA_IF_dalc_disable(): channel %u\n", channel());
    return clearBit(BUF, chReg(FS_CH_DALC), FS_DALC_ENABLED);
}

int FS_FPGA_IF_dalc_setNegativeCoPolarity(void)
{
    printd("FS_FPGA_IF_dalc_setNegativeCoPolarity()\n");
    return setBit(BUF, chReg(FS_CH_DALC), FS_DALC_NEGATIVE_CO);
}

int FS_FPGA_IF_dalc_setPositiveCoPolarity(void)
{
    printd("FS_FPGA_IF_dalc_setPositiveCoPolarity()\n");
    return clearBit(BUF, chReg(FS_CH_DALC), FS_DALC_NEGATIVE_CO);
}

// Pausing has its own bit and leaves the enable bit as it was. Like enabling, it goes through the
// stream and so takes effect in order with the commands queued around it.
int FS_FPGA_IF_dalc_pause(void) { return setBit(BUF, chReg(FS_CH_DALC), FS_DALC_PAUSED); }
int FS_FPGA_IF_dalc_resume(void) { return clearBit(BUF, chReg(FS_CH_DALC), FS_DALC_PAUSED); }

int FS_FPGA_IF_dalc_setSampleTime_imm(double desired, double* actual)
{
    // The wanted time is turned into a register code, and actual receives the time that this code
    // yields, which can differ from the request. It is stored before the send, so it is filled
    // even when the command is refused.
    const FsCode k = FS_dalcSampleTimeCode(desired);
    if (actual != nullptr)
        *actual = k.value;
    printd("FS_FPGA_IF_dalc_setSampleTime_imm(): desired sample time %.9f, actual sample time %.9f, ST bitfield %d\n",
           desired, k.value, int(k.code));
    return field(IMM, chReg(FS_CH_DALC), FS_DALC_SAMPLE_TIME, k.code);
}

int FS_FPGA_IF_dalc_setGain(double desired, double* actual)
{
    const FsCode k = FS_dalcGainCode(desired);
    if (actual != nullptr)
        *actual = k.value;
    printd("FS_FPGA_IF_dalc_setGain(): desired gain %.8f, actual gain %.8f, GE bitfield %d\n", desired, k.value,
           int(k.code));
    return field(BUF, chReg(FS_CH_DALC), FS_DALC_GAIN, k.code);
}

int FS_FPGA_IF_dalc_enableAdaptiveBandwidth_imm(void)
{
    printd("FS_FPGA_IF_dalc_enableAdaptiveBandwidth()\n");
    return setBit(IMM, chReg(FS_CH_DALC), FS_DALC_ADAPTIVE_BW);
}

int FS_FPGA_IF_dalc_disableAdaptiveBandwidth_imm(void)
{
    printd("FS_FPGA_IF_dalc_disableAdaptiveBandwidth()\n");
    return clearBit(IMM, chReg(FS_CH_DALC), FS_DALC_ADAPTIVE_BW);
}

int FS_FPGA_IF_dalc_restartAdaptiveBandwidth(void)
{
    printd("FS_FPGA_IF_dalc_restartAdaptiveBandwidth()\n");
    return setBit(BUF, chReg(FS_CH_DALC), FS_DALC_RESTART_ADAPTIVE_BW);
}

int FS_FPGA_IF_dalc_setLimitCycleCancellationHysteresis(std::uint32_t hysteresis)
{
    // Values above 7 wrap rather than saturate: 9 is written as 1.
    return field(BUF, chReg(FS_CH_DALC), FS_DALC_HYSTERESIS, hysteresis & 7u);
}

int FS_FPGA_IF_dalc_setSetpoint(std::uint32_t setpoint, int restart)
{
    printd("FS_FPGA_IF_dalc_setSetpoint(): %u\n", setpoint);
    // Fetched once, so that the clear and the set reach the same channel's register even if the
    // selection changes in between.
    const std::uint8_t reg = chReg(FS_CH_DALC);
    const int rc = FS_FPGA_clearRegisterBits(BUF, reg, FS_fieldMask(FS_DALC_SETPOINT));
    if (rc != 0)
        return rc;
    // The setpoint is masked but not shifted, so its field has to start at bit 0. The restart bit
    // rides in the same set command, so a restart cannot arrive ahead of the new setpoint. With
    // restart 0 that bit is not touched.
    const std::uint32_t value = (setpoint & FS_fieldMask(FS_DALC_SETPOINT)) |
                                (restart != 0 ? FS_bit(FS_DALC_RESTART_ADAPTIVE_BW) : 0u);
    return FS_FPGA_setRegisterBits(BUF, reg, value);
}

namespace {

// Set commands can only raise bits, so the old contents under mask are cleared first. The value
// must lie within mask, or it would raise bits that belong to other settings in the same register.
int writeMasked(std::uint8_t reg, std::uint32_t mask, std::uint32_t value)
{
    const int rc = FS_FPGA_clearRegisterBits(BUF, reg, mask);
    return rc != 0 ? rc : FS_FPGA_setRegisterBits(BUF, reg, value);
}

void checkBus(const char* who, kxspi_address address)
{
    if (FS_spiBus(address) > 1) {
        std::printf("%s() error: SPI bus selection %d is not valid (only 0 and 1 are supported)\n", who,
                    int(FS_spiBus(address)));
        std::fflush(stdout);
    }
}

}  // namespace

int FS_FPGA_IF_dalc_configureDac(kxspi_address address, std::uint32_t dacChannel, int dacType)
{
    if (dacType == -1) {
        std::printf("FS_FPGA_IF_dalc_configureDac() error: invalid DAC type");
        std::fflush(stdout);
    }
    checkBus("FS_FPGA_IF_dalc_configureDac", address);
    const std::uint32_t spiConfig = FS_dalcSpiConfig(address);
    const std::uint32_t word = FS_dalcDacWord(address, dacChannel, dacType);
    printd("FS_FPGA_IF_dalc_configureDac(): dacChannel %u, dacType %u, spiConfig %u, spiAddress %u\n", dacChannel,
           unsigned(dacType), spiConfig, unsigned(address & KXSPI_SLAVE_MASK));
    printd("FS_FPGA_IF_dalc_configureDac(): regData 0x%08X, regMask 0x%08X\n", word, FS_DALC_DAC_MASK);
    return writeMasked(chReg(FS_CH_DALC_SPI), FS_DALC_DAC_MASK, word);
}

int FS_FPGA_IF_dalc_configureAdc(kxspi_address address)
{
    checkBus("FS_FPGA_IF_dalc_configureAdc", address);
    const std::uint32_t spiConfig = FS_dalcSpiConfig(address);
    const std::uint32_t word = FS_dalcAdcWord(address);
    printd("FS_FPGA_IF_dalc_configureAdc(): spiConfig %u, spiAddress %u\n", spiConfig,
           unsigned(address & KXSPI_SLAVE_MASK));
    printd("FS_FPGA_IF_dalc_configureAdc(): regData 0x%08X, regMask 0x%08X\n", word, FS_DALC_ADC_MASK);
    return writeMasked(chReg(FS_CH_DALC_SPI), FS_DALC_ADC_MASK, word);
}

int FS_FPGA_IF_dalc_getCondition(std::uint8_t* high, std::uint8_t* low, std::uint32_t* valueA,
                                 std::uint32_t* valueB)
{
    FS_FPGA* r = fs_fpga_ptr.load();
    if (!registered() || r == nullptr)
        return REFUSED;
    std::uint32_t word = 0;
    int rc;
    {
        // The request and its answer must not be split by another reader.
        std::lock_guard<std::mutex> lock(r->commandLock);
        // Hands over what is still buffered, so that the request does not overtake settings queued
        // earlier. The flush may take txLock while commandLock is held, never the other way round.
        FS_FPGA_flush();
        std::uint8_t mask[4];
        for (int i = 0; i < 4; i++)
            mask[i] = std::uint8_t(FS_bit(FS_DALC_CONDITION_REQUEST) >> (8 * i));
        // The _lockAlways calls are meant for a caller that already holds commandLock. A
        // std::mutex must not be locked twice by one thread, so a call that takes the lock itself
        // could hang here.
        rc = FS_KXCONT_longCommand_lockAlways(r, IMM, FS_OP_SET, chReg(FS_CH_DALC), 4, mask);
        if (rc != 0) {
            printd("FS_FPGA_IF_dalc_getCondition(): FS_KXCONT_longCommand_lockAlways() returned error %d\n", rc);
            printd("FS_FPGA_IF_dalc_getCondition(): FS_FPGA_readRegister_lockAlways() returned error %d\n", rc);
        } else {
            std::uint8_t b[4] = {};
            rc = FS_FPGA_readRegister_lockAlways(r, FS_DALC_CONDITION_BYTES, FS_DALC_CONDITION_REGISTER, 4, b);
            if (rc != 0)
                printd("FS_FPGA_IF_dalc_getCondition(): FS_FPGA_readRegister_lockAlways() returned error %d\n", rc);
            else
                word = le32(b);
        }
    }
    // After a failure word is still 0, so the results are 0 and only rc tells this from a real
    // reading. Bits 31 and 30 are the flags, bits 27..14 and 13..0 the two values: 0x80004005
    // gives high 1, low 0, valueA 1 and valueB 5. Null pointers are skipped.
    if (high != nullptr)
        *high = std::uint8_t((word >> 31) & 1u);
    if (low != nullptr)
        *low = std::uint8_t((word >> 30) & 1u);
    if (valueA != nullptr)
        *valueA = (word >> 14) & 0x3FFFu;
    if (valueB != nullptr)
        *valueB = word & 0x3FFFu;
    return rc;
}

// ---------------------------------------------------------------- phase-sync link

namespace {

int setPhsMode(const char* who, std::uint32_t mode)
{
    printd("%s()\n", who);
    return field(IMM, FS_REG_PHS_MODE, FS_R12_PHS_MODE, mode);
}

// Compares all bits from the field's lowest one upwards, so a bit set above the field also makes
// the answer 0. A failed read gives 0 too, so three negative answers can mean that the register
// could not be read.
int isPhsMode(std::uint32_t mode)
{
    std::uint32_t w = 0;
    if (read32(FS_REG_PHS_MODE, &w) != 0)
        return 0;
    return (w >> FS_R12_PHS_MODE.lsb) == mode ? 1 : 0;
}

}  // namespace

int FS_FPGA_phsLink_setModeInit(void) { return setPhsMode("FS_FPGA_phsLink_setModeInit", 0); }
int FS_FPGA_phsLink_setModeMaster(void) { return setPhsMode("FS_FPGA_phsLink_setModeMaster", 1); }
int FS_FPGA_phsLink_setModeSlave(void) { return setPhsMode("FS_FPGA_phsLink_setModeSlave", 2); }
int FS_FPGA_phsLink_isModeInit(void) { return isPhsMode(0); }
int FS_FPGA_phsLink_isModeMaster(void) { return isPhsMode(1); }
int FS_FPGA_phsLink_isModeSlave(void) { return isPhsMode(2); }

int FS_FPGA_phsLink_sendCommand(std::uint8_t command) { return write32(IMM, FS_REG_PHS_TX, FS_phsCommandWord(command)); }

int FS_FPGA_phsLink_sendData(std::uint32_t length, const std::uint8_t* bytes)
{
    if (!registered())
        return REFUSED;
    for (std::uint32_t i = 0; i < length;) {
        // A word holds three bytes and the last one takes the rest, so 7 bytes go out as 3, 3 and
        // 1. Length 0 sends nothing and returns 0.
        const unsigned n = length - i >= 3 ? 3u : unsigned(length - i);
        const int rc = write32(IMM, FS_REG_PHS_TX, FS_phsDataWord(bytes + i, n));
        if (rc != 0)
            return rc;
        i += n;
    }
    return 0;
}

int FS_FPGA_phsLink_receiveData(std::uint32_t capacity, std::uint8_t* buffer, std::uint32_t* length)
{
    if (!registered())
        return REFUSED;
    std::uint32_t got = 0;
    *length = 0;
    // Lets the loop pass over one empty word; the second ends the call. The flag is not reset when
    // data arrive, so the two need not follow each other directly.
    bool retried = false;
    long long chunk = 0;
    // One word can bring three bytes, so reading goes on only while three are free. This keeps got
    // within capacity and the subtraction from wrapping. With capacity 10 the loop ends once 8 or
    // more bytes are stored; below 3 nothing is read.
    while (capacity - got > 2) {
        std::uint32_t w = 0;
        const int rc = read32(FS_REG_PHS_RX, &w);
        if (rc != 0)
            return rc;
        const std::uint32_t n = FS_phsSymbolCount(w);
        // Symbols are taken from the highest index down: with n = 2, index 2 is skipped, then 1
        // and 0 are stored in that order.
        for (int k = 2; k >= 0; k--) {
            if (n < std::uint32_t(k) + 1)
                continue;
            const std::uint32_t s = FS_phsSymbol(w, unsigned(k));
            // Command symbols are printed and dropped; they take no room in the buffer and do not
            // count in length.
            if (s & FS_PHS_COMMAND_BIT) {
                printd("FS_FPGA_phsLink_receiveData(): command 0x%02X\n", s & 0xFFu);
                continue;
            }
            // The expected byte is the running index modulo 256, so the 257th byte is compared
            // with 0 again. A mismatch is only printed, and the received byte is kept.
            const std::uint8_t expected = std::uint8_t(got);
            buffer[got++] = std::uint8_t(s);
            *length = got;
            if (std::uint8_t(s) != expected)
                printd("FS_FPGA_phsLink_receiveData(): packet %d: expected 0x%02X, got 0x%02X, chunk %lld\n", k,
                       expected, s & 0xFFu, chunk);
        }
        chunk++;
        if (n == 0) {
            if (retried)
                return 0;
            retried = true;
        }
    }
    return 0;
}
