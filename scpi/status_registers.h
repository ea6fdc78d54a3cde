// SCPI and IEEE 488.2 status registers kept in the device record.
//
// Every group has CONDition, the two transition filters, EVENt and ENABle. A
// group's summary is "any bit of EVENt AND ENABle"; it is the summary bit in the
// parent's CONDition and runs through the parent's filters like any other
// condition bit. The status byte is computed when it is read.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

struct StatusRegister {
    uint16_t enable;
    uint16_t condition;
    uint16_t ntransition;
    uint16_t ptransition;
    uint16_t event;
    StatusRegister* summaryTarget;  // parent group, nullptr for a top group
    uint16_t summaryBit;            // bit this group drives in the parent's CONDition
};

// Group indices inside DeviceStatusRegisters::group.
enum StatusGroup : int {
    STATREG_OPERATION = 0,
    STATREG_OPERATION_SWEEP = 1,
    STATREG_OPERATION_WAIT = 2,
    STATREG_QUESTIONABLE = 3,
    STATREG_QUES_MODULATION = 4,
    STATREG_QUES_MOD_PULM = 5,
    STATREG_QUES_MOD_OTHER = 6,  // has no command node
    STATREG_QUES_POWER = 7,
    STATREG_STANDARD_EVENT = 8,  // ENABle is *ESE, CONDition is *ESR
    STATREG_GROUP_COUNT = 9,
};

struct DeviceStatusRegisters {
    std::array<StatusRegister, STATREG_GROUP_COUNT> group;
    uint16_t sre;  // service request enable (*SRE)
};

// Standard event status register bits.
inline constexpr uint16_t STATREG_ESR_QYE = 1u << 2;  // query error
inline constexpr uint16_t STATREG_ESR_DDE = 1u << 3;  // device-dependent error
inline constexpr uint16_t STATREG_ESR_EXE = 1u << 4;  // execution error
inline constexpr uint16_t STATREG_ESR_CME = 1u << 5;  // command error

// Status byte bits.
inline constexpr uint8_t STATREG_STB_EAV = 1u << 2;   // error queue not empty
inline constexpr uint8_t STATREG_STB_QUES = 1u << 3;  // QUEStionable summary
inline constexpr uint8_t STATREG_STB_MAV = 1u << 4;   // message available
inline constexpr uint8_t STATREG_STB_ESB = 1u << 5;   // standard event summary
inline constexpr uint8_t STATREG_STB_MSS = 1u << 6;   // master summary

// Clears every word and sets the summary links. Also makes this block the one
// that statusregister_reportError marks.
void deviceStatusRegistersInit(DeviceStatusRegisters* regs);

// Zeroes one group and its link.
StatusRegister* statusRegisterInit(StatusRegister* group);

// Guards the words: the real-time sweep task sets and clears its condition
// bits while the executor's status queries read them. Recursive, so a query
// that holds it may call the updates below, which take it too.
std::recursive_mutex& statusregister_mutex();
using statusregister_guard = std::lock_guard<std::recursive_mutex>;

// Condition updates used by every module that owns a status bit. They return the
// bits of this group that rose or fell (the caller mirrors those to the panel).
uint16_t statusregister_setCondition(StatusRegister* group, uint16_t bits);
uint16_t statusregister_clearCondition(StatusRegister* group, uint16_t bits);

// Group summary: any bit of EVENt AND ENABle.
bool statusregister_summary(const StatusRegister* group);

// Command-side writes and reads that move the summaries along.
void statusregister_setEnable(StatusRegister* group, uint16_t value);
uint16_t statusregister_readEvent(StatusRegister* group);  // reads and clears EVENt

// Common-command accessors.
// *STB?: error queue and message availability are known to the caller only.
uint8_t statusregister_getStb(const DeviceStatusRegisters* regs, bool errorQueueNotEmpty,
                              bool messageAvailable);
uint16_t statusregister_getEse(const DeviceStatusRegisters* regs);
void statusregister_setEse(DeviceStatusRegisters* regs, uint32_t value);
uint16_t statusregister_getEsr(DeviceStatusRegisters* regs);  // reads and clears
void statusregister_setSre(DeviceStatusRegisters* regs, uint32_t value);
uint16_t statusregister_getSre(const DeviceStatusRegisters* regs);

// ESR bit that an error number sets: -1xx command, -2xx execution (and the
// measurement errors), -3xx and positive numbers device-dependent, -4xx query;
// 0 for everything else.
uint16_t statusregister_esrBitForError(int code);

// Marks the error class of a code in a block's ESR.
void statusregister_noteError(DeviceStatusRegisters* regs, int code);

// Hook for the error queue: called with every non-zero code pushed, also when the
// queue is full. Marks the block of the last deviceStatusRegistersInit (if any).
void statusregister_reportError(int code);

// Forgets the block as the error hook's target (a block that goes out of scope).
void statusregister_releaseErrorTarget(const DeviceStatusRegisters* regs);
