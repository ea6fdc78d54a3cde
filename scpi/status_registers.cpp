/*
 * Latches changes of condition bits into events and carries the resulting summaries up a tree of
 * register groups. A condition update takes the mutex, notes the group's summary, changes the
 * words and calls propagate, which climbs the parent links while summaries keep changing. The
 * standard event group stands apart: errors go straight into its CONDition word, and
 * statusregister_getStb works out its summary on reading.
 */
#include "scpi/status_registers.h"

#include <atomic>

namespace {

// Block whose ESR the error queue marks; set by the device initialisation.
std::atomic<DeviceStatusRegisters*> errorTarget{nullptr};

void link(StatusRegister& child, StatusRegister& parent, uint16_t bit)
{
    // The child holds the parent's address, so a block must stay where it was initialised; a copy
    // would still drive the original's groups.
    child.summaryTarget = &parent;
    child.summaryBit = bit;
}

// After a change of EVENt or ENABle in group g, carries a changed summary into
// the parent's CONDition (through the parent's filters) and on upwards.
void propagate(StatusRegister* g, bool before)
{
    // The caller holds the mutex and passes the summary from before its change. Example: a rising
    // summary in STATREG_QUES_MOD_PULM sets 4 in STATREG_QUES_MODULATION; if ptransition and
    // enable there pass it and turn that summary on, 128 follows in STATREG_QUESTIONABLE.
    while (g->summaryTarget != nullptr) {
        const bool after = statusregister_summary(g);
        if (after == before) {
            return;
        }
        StatusRegister* p = g->summaryTarget;
        // Taken before the parent's EVENt changes; taken later, the next round would see no
        // difference and stop too early.
        const bool parentBefore = statusregister_summary(p);
        const uint16_t s = g->summaryBit;
        if (after) {
            p->event |= static_cast<uint16_t>(s & ~p->condition & p->ptransition);
            p->condition |= s;
        } else {
            // A falling child can still raise the parent's summary, because the fall is latched as
            // an event when ntransition passes it.
            p->event |= static_cast<uint16_t>(s & p->condition & p->ntransition);
            p->condition &= static_cast<uint16_t>(~s);
        }
        g = p;
        before = parentBefore;
    }
}

}  // namespace

std::recursive_mutex& statusregister_mutex()
{
    static std::recursive_mutex m;
    return m;
}

void deviceStatusRegistersInit(DeviceStatusRegisters* regs)
{
    // Clearing comes before linking because statusRegisterInit also wipes the link. The filters
    // start at 0, so condition changes latch no event until a filter bit is set.
    for (StatusRegister& g : regs->group) {
        statusRegisterInit(&g);
    }
    regs->sre = 0;
    auto& g = regs->group;
    link(g[STATREG_QUES_MODULATION], g[STATREG_QUESTIONABLE], 128);
    link(g[STATREG_QUES_MOD_PULM], g[STATREG_QUES_MODULATION], 4);
    link(g[STATREG_QUES_MOD_OTHER], g[STATREG_QUES_MODULATION], 16);
    link(g[STATREG_QUES_POWER], g[STATREG_QUESTIONABLE], 8);
    errorTarget.store(regs);
}

StatusRegister* statusRegisterInit(StatusRegister* group)
{
    *group = StatusRegister{0, 0, 0, 0, 0, nullptr, 0};
    return group;
}

bool statusregister_summary(const StatusRegister* group)
{
    return (group->event & group->enable) != 0;
}

uint16_t statusregister_setCondition(StatusRegister* group, uint16_t bits)
{
    statusregister_guard guard(statusregister_mutex());
    const bool before = statusregister_summary(group);
    // Bits already set are no edge: with CONDition 4, setting 12 gives rising 8, and 4 is not
    // latched again.
    const auto rising = static_cast<uint16_t>(bits & ~group->condition);
    group->event |= static_cast<uint16_t>(rising & group->ptransition);
    group->condition |= bits;
    propagate(group, before);
    return rising;
}

uint16_t statusregister_clearCondition(StatusRegister* group, uint16_t bits)
{
    statusregister_guard guard(statusregister_mutex());
    const bool before = statusregister_summary(group);
    const auto falling = static_cast<uint16_t>(bits & group->condition);
    group->event |= static_cast<uint16_t>(falling & group->ntransition);
    group->condition &= static_cast<uint16_t>(~bits);
    propagate(group, before);
    return falling;
}

void statusregister_setEnable(StatusRegister* group, uint16_t value)
{
    statusregister_guard guard(statusregister_mutex());
    const bool before = statusregister_summary(group);
    group->enable = value;
    propagate(group, before);
}

uint16_t statusregister_readEvent(StatusRegister* group)
{
    statusregister_guard guard(statusregister_mutex());
    const bool before = statusregister_summary(group);
    const uint16_t value = group->event;
    group->event = 0;
    propagate(group, before);
    return value;
}

uint8_t statusregister_getStb(const DeviceStatusRegisters* regs, bool errorQueueNotEmpty,
                              bool messageAvailable)
{
    statusregister_guard guard(statusregister_mutex());
    const StatusRegister& esr = regs->group[STATREG_STANDARD_EVENT];
    unsigned stb = 0;
    if (errorQueueNotEmpty) {
        stb |= STATREG_STB_EAV;
    }
    if (statusregister_summary(&regs->group[STATREG_QUESTIONABLE])) {
        stb |= STATREG_STB_QUES;
    }
    if (messageAvailable) {
        stb |= STATREG_STB_MAV;
    }
    if ((esr.condition & esr.enable & 0xFF) != 0) {
        stb |= STATREG_STB_ESB;
    }
    // MSS is masked out so that it cannot request itself. With sre 0x20 and ESB as the one bit
    // set, the result is 0x60.
    if ((stb & regs->sre & ~unsigned{STATREG_STB_MSS}) != 0) {
        stb |= STATREG_STB_MSS;
    }
    return static_cast<uint8_t>(stb);
}

uint16_t statusregister_getEse(const DeviceStatusRegisters* regs)
{
    return regs->group[STATREG_STANDARD_EVENT].enable;
}

void statusregister_setEse(DeviceStatusRegisters* regs, uint32_t value)
{
    regs->group[STATREG_STANDARD_EVENT].enable = static_cast<uint16_t>(value & 0xFF);
}

uint16_t statusregister_getEsr(DeviceStatusRegisters* regs)
{
    StatusRegister& esr = regs->group[STATREG_STANDARD_EVENT];
    const uint16_t value = esr.condition;
    esr.condition = 0;
    return value;
}

void statusregister_setSre(DeviceStatusRegisters* regs, uint32_t value)
{
    regs->sre = static_cast<uint16_t>(value & 0xFF);
}

uint16_t statusregister_getSre(const DeviceStatusRegisters* regs) { return regs->sre; }

uint16_t statusregister_esrBitForError(int code)
{
    if (code > 0) {
        return STATREG_ESR_DDE;
    }
    if (code == 0) {
        return 0;
    }
    // Measurement errors are -(k * 65536 + 200): execution errors with a detail.
    const long long magnitude = -static_cast<long long>(code);
    // Removes bits 16 to 27, where k sits: -196808 is -(3 * 65536 + 200) and leaves 200, an
    // execution error. The 64-bit magnitude lets even the smallest int be negated.
    const long long base = magnitude & ~(0xFFFLL << 16);
    if (base >= 100 && base <= 199) {
        return STATREG_ESR_CME;
    }
    if (base >= 200 && base <= 299) {
        return STATREG_ESR_EXE;
    }
    if (base >= 300 && base <= 399) {
        return STATREG_ESR_DDE;
    }
    if (base >= 400 && base <= 499) {
        return STATREG_ESR_QYE;
    }
    return 0;
}

void statusregister_noteError(DeviceStatusRegisters* regs, int code)
{
    if (regs != nullptr) {
        regs->group[STATREG_STANDARD_EVENT].condition |= statusregister_esrBitForError(code);
    }
}

void statusregister_reportError(int code) { statusregister_noteError(errorTarget.load(), code); }

void statusregister_releaseErrorTarget(const DeviceStatusRegisters* regs)
{
    // The exchange succeeds only while this block is still the target, so releasing an old block
    // leaves a newer one registered.
    DeviceStatusRegisters* expected = const_cast<DeviceStatusRegisters*>(regs);
    errorTarget.compare_exchange_strong(expected, nullptr);
}
