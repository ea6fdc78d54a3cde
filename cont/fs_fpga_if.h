// The FS FPGA register interface: the vocabulary with which the sweep engine,
// chirps, FCP sweeps, the avionics programs, triggers, pulse modulation and the
// generic I/O layer drive the FPGA. Each writer sets or clears one named field
// of a register (cont/fs_fpga_if_regs.h), or appends one stream command, on the
// immediate or the buffered path, through the front functions. Bit fields are
// clear-then-set pairs, so the FPGA sees a field at 0 between the two.
// Every function answers -200 while the FS back end is not registered (units
// without the FS option), else the front function's result; writers of several
// steps stop at the first error. Per-channel registers follow the channel that
// is current at the call.
#pragma once

#include <cstdint>

#include "hw/kxspi.h"

struct DeviceStatusRegisters;
struct scpi_link;

// ---------------------------------------------------------------- stream and control commands (buffered)

int FS_FPGA_IF_setJumpLabel(void);
int FS_FPGA_IF_jumpToLabel(void);  // the channel's loop starts: buffered SPI traffic is refused
int FS_FPGA_IF_nextBlock(void);
int FS_FPGA_IF_setBufferedMode(void);
int FS_FPGA_IF_setDirectMode(void);
int FS_FPGA_IF_isBufferedMode(void);
int FS_FPGA_IF_delayTicks(std::uint32_t ticks);
int FS_FPGA_IF_delayUs(int us);
int FS_FPGA_IF_markOutputValid(double delay);
int FS_FPGA_IF_markOutputInvalid(void);
int FS_FPGA_IF_unimod_update(std::uint8_t parameter);
int FS_FPGA_IF_armSysref(void);
int FS_FPGA_IF_setIoupdate(void);
int FS_FPGA_IF_ioupdateAll(void);
int FS_FPGA_IF_ioupdate(void);
int FS_FPGA_IF_ioupdateChannel(kxspi_address address);
int FS_FPGA_IF_awaitAdcValid(void);
int FS_FPGA_IF_awaitSpiIdle(int flag);
int FS_FPGA_IF_awaitTrigger(void);  // also marks the channel waiting for its trigger
int FS_FPGA_IF_awaitTriggerNotContinuousImmediate(void);
int FS_FPGA_IF_awaitSweepPointProg(void);
int FS_FPGA_IF_noOperation(void);
int FS_FPGA_IF_setBusConfiguration(std::uint32_t configuration);

// Throttle flags of the current channel (no FPGA command).
inline constexpr std::uint32_t FS_THROTTLE_CBUF = 1u << 0;     // continuous buffer running
inline constexpr std::uint32_t FS_THROTTLE_TRIGGER = 1u << 1;  // waiting for a trigger
int FS_FPGA_IF_setBufThrottled(std::uint32_t flags);
int FS_FPGA_IF_clearBufThrottled(std::uint32_t flags);
int FS_FPGA_IF_isAnyBufThrottled(void);  // 1 when not registered

// ---------------------------------------------------------------- global registers (immediate)

// Continuous buffer of the current channel; 0 also ends the channel's loop
// state, which re-admits buffered SPI traffic.
int FS_FPGA_IF_IMM_setCbufState(int on);
int FS_FPGA_IF_IMM_enableCombineStreams(void);
int FS_FPGA_IF_IMM_disableCombineStreams(void);
int FS_FPGA_IF_setAdcPolarityInverted(void);
int FS_FPGA_IF_setAdcPolarityNormal(void);
int FS_FPGA_IF_setAdcModeNormal(void);
int FS_FPGA_IF_setAdcModeBinary(void);
int FS_FPGA_IF_setAdcModeDc(void);
int FS_FPGA_IF_IMM_setFcpMode16bits(void);
int FS_FPGA_IF_IMM_setFcpMode8bits(void);
int FS_FPGA_IF_setAdcLimits(std::uint32_t upper, std::uint32_t lower);
int FS_FPGA_IF_funcout_setSourceOffLow(void);
int FS_FPGA_IF_funcout_setSourceOffHigh(void);
int FS_FPGA_IF_funcout_setSourcePulm(void);
int FS_FPGA_IF_funcout_setSourceTrigger(void);
int FS_FPGA_IF_restartPhaseMemory(void);
int FS_FPGA_IF_IMM_setDiagFcpData(std::uint32_t data);
int FS_FPGA_IF_IMM_setDiagFcpLoopback(int flag);
int FS_FPGA_IF_IMM_setDiagFcpMaster(int flag);
int FS_FPGA_IF_BUF_selectSourceStream(int on);
int FS_FPGA_IF_IMM_selectSourceStream(int on);
// XADC of register 3; each written only after a good read.
int FS_FPGA_IF_getTemperature(float* celsius);
int FS_FPGA_IF_getPdAdc(int* code);

// ---------------------------------------------------------------- channel registers

int FS_FPGA_IF_IMM_enableFcp(void);
int FS_FPGA_IF_IMM_disableFcp(void);
int FS_FPGA_IF_IMM_enableBlockMode(void);
int FS_FPGA_IF_IMM_disableBlockMode(void);
int FS_FPGA_IF_setUnimodSourceAdc(int mode);
int FS_FPGA_IF_setUnimodSourceFcpFreq(int mode);
int FS_FPGA_IF_setUnimodSourceFcpAmpl(int mode);
int FS_FPGA_IF_setUnimodSourceFcpVco(int mode);
int FS_FPGA_IF_IMM_setFcpOperationModeList(void);
int FS_FPGA_IF_IMM_setFcpOperationModeFrequency(void);
int FS_FPGA_IF_IMM_setFcpOperationModeAmplitude(void);
int FS_FPGA_IF_IMM_setFcpOperationModeFrequencyAmplitude(void);
int FS_FPGA_IF_IMM_setFcpAddressRange(std::uint32_t range);
// Counts above 65,535 write 65,535: the field's 0 would mean infinite.
int FS_FPGA_IF_setSweepCount(std::uint32_t count);
int FS_FPGA_IF_markSweepLastPoint(void);
int FS_FPGA_IF_setSweepPulsorPolarityInverted(void);
int FS_FPGA_IF_setSweepPulsorPolarityNormal(void);
int FS_FPGA_IF_setSweepTransientAtPulseEnable(int on);
int FS_FPGA_IF_setSweepBlankInvalidOff_async(void);
int FS_FPGA_IF_setSweepBlankInvalidThis_async(void);
int FS_FPGA_IF_setSweepBlankInvalidAll_async(void);
int FS_FPGA_IF_setSweepWaiting_rfState_earlyTransient(int rf, int early);
int FS_FPGA_IF_setSweepTimerState_async(int on);
int FS_FPGA_IF_setSweepTimerState(int on);
int FS_FPGA_IF_requestAwaitSweepTrigger(void);
int FS_FPGA_IF_setSweepTimer_async(double tOn, double tOff);
int FS_FPGA_IF_setSweepTimer(double tOn, double tOff);
int FS_FPGA_IF_setPhmemfactor(std::uint32_t low, std::uint32_t high);
int FS_FPGA_IF_setModX_am(std::uint64_t p1, std::uint64_t p2, std::uint64_t p3, std::uint64_t p4);
int FS_FPGA_IF_setModX_fmPm(std::uint64_t p1, std::uint64_t p2, std::uint64_t p3, std::uint64_t p4, std::uint64_t p5);
int FS_FPGA_IF_setModX_fcp(std::uint64_t p1, std::uint64_t p2, std::uint64_t p3, std::uint8_t p4, std::uint8_t p5);

// Condition events of the sweeps: registers 0 and 1 into the OPERation:SWEep
// and OPERation:WAIT groups. Nothing calls it in this system.
struct FS_FPGA_condEventArg {
    scpi_link* link;
    DeviceStatusRegisters* regs;
};
int FS_FPGA_condEvenHandler(FS_FPGA_condEventArg* arg);

// ---------------------------------------------------------------- trigger (register 7, immediate)

int FS_FPGA_IF_trigger_setSourceImmediate(void);
int FS_FPGA_IF_trigger_setSourceExternal(void);
int FS_FPGA_IF_trigger_setSourceBusKey(void);
int FS_FPGA_IF_trigger_setSlopePositive(void);
int FS_FPGA_IF_trigger_setSlopeNegative(void);
int FS_FPGA_IF_trigger_initiate(void);
int FS_FPGA_IF_trigger_enableInitiateContinuous(void);
int FS_FPGA_IF_trigger_disableInitiateContinuous(void);
int FS_FPGA_IF_trigger_setOutputPolarityInverted(void);
int FS_FPGA_IF_trigger_setOutputPolarityNormal(void);
int FS_FPGA_IF_trigger_setOutputSource(int source);  // 0 switches the output off
int FS_FPGA_IF_trigger_trigger(void);
int FS_FPGA_IF_trigger_setTypeNormal(void);
int FS_FPGA_IF_trigger_setTypePoint(void);
int FS_FPGA_IF_trigger_setTypeGate(void);
int FS_FPGA_IF_trigger_setOutputModeNormal(void);
int FS_FPGA_IF_trigger_setOutputModeValid(void);
int FS_FPGA_IF_trigger_setOutputModePoint(void);
int FS_FPGA_IF_trigger_setOutputModeSysref(void);
int FS_FPGA_IF_trigger_setDelay(double seconds);

// ---------------------------------------------------------------- pulse modulation

int FS_FPGA_IF_pulm_setVideoOutputPolarityInverted(void);
int FS_FPGA_IF_pulm_setVideoOutputPolarityNormal(void);
int FS_FPGA_IF_pulm_setVideoOutputSource(std::uint32_t source);
int FS_FPGA_IF_pulm_setBitstreamBits(std::uint32_t bits);
int FS_FPGA_IF_pulm_setBitstreamDivider(std::uint32_t divider);
int FS_FPGA_IF_pulm_setTimes(double on, double off);
int FS_FPGA_IF_pulm_enable(void);
int FS_FPGA_IF_pulm_disable(void);
int FS_FPGA_IF_pulm_setSourceInternal(void);
int FS_FPGA_IF_pulm_setSourceExternal(void);
int FS_FPGA_IF_pulm_setSourceBitstream(void);
int FS_FPGA_IF_pulm_setPolarityInverted(void);
int FS_FPGA_IF_pulm_setPolarityNormal(void);
int FS_FPGA_IF_pulm_setBufferedForceOff(int flag);
int FS_FPGA_IF_pulm_setForceOff(int flag);
int FS_FPGA_IF_pulm_setCount(std::uint32_t count);
int FS_FPGA_IF_pulm_setBitstream(const std::uint8_t* bytes, std::uint32_t length);

// ---------------------------------------------------------------- digital ALC (nothing calls these)

int FS_FPGA_IF_dalc_enable(void);
int FS_FPGA_IF_dalc_disable(void);
int FS_FPGA_IF_dalc_setNegativeCoPolarity(void);
int FS_FPGA_IF_dalc_setPositiveCoPolarity(void);
int FS_FPGA_IF_dalc_pause(void);
int FS_FPGA_IF_dalc_resume(void);
int FS_FPGA_IF_dalc_setSampleTime_imm(double desired, double* actual);
int FS_FPGA_IF_dalc_setGain(double desired, double* actual);
int FS_FPGA_IF_dalc_enableAdaptiveBandwidth_imm(void);
int FS_FPGA_IF_dalc_disableAdaptiveBandwidth_imm(void);
int FS_FPGA_IF_dalc_restartAdaptiveBandwidth(void);
int FS_FPGA_IF_dalc_setLimitCycleCancellationHysteresis(std::uint32_t hysteresis);
int FS_FPGA_IF_dalc_setSetpoint(std::uint32_t setpoint, int restart);
int FS_FPGA_IF_dalc_configureDac(kxspi_address address, std::uint32_t dacChannel, int dacType);
int FS_FPGA_IF_dalc_configureAdc(kxspi_address address);
int FS_FPGA_IF_dalc_getCondition(std::uint8_t* high, std::uint8_t* low, std::uint32_t* valueA,
                                 std::uint32_t* valueB);

// ---------------------------------------------------------------- phase-sync link

int FS_FPGA_phsLink_setModeInit(void);
int FS_FPGA_phsLink_setModeMaster(void);
int FS_FPGA_phsLink_setModeSlave(void);
int FS_FPGA_phsLink_isModeInit(void);
int FS_FPGA_phsLink_isModeMaster(void);
int FS_FPGA_phsLink_isModeSlave(void);
int FS_FPGA_phsLink_sendCommand(std::uint8_t command);
int FS_FPGA_phsLink_sendData(std::uint32_t length, const std::uint8_t* bytes);
int FS_FPGA_phsLink_receiveData(std::uint32_t capacity, std::uint8_t* buffer, std::uint32_t* length);

// ---------------------------------------------------------------- test seam

// The generic I/O layer's eight entries, replaceable so its tests can record
// them (tests/support/fs_if_fake.h).
struct FS_FPGA_IF_ops {
    int (*ioupdate)(void);
    int (*ioupdateAll)(void);
    int (*setIoupdate)(void);
    int (*delayUs)(int us);
    int (*awaitSweepPointProg)(void);
    int (*awaitTrigger)(void);
    int (*markOutputValid)(double delay);
    int (*markOutputInvalid)(void);
};
// Installs replacements (null: back to the real writers); returns the previous.
const FS_FPGA_IF_ops* FS_FPGA_IF_register(const FS_FPGA_IF_ops* ops);
