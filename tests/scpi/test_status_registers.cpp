/*
 * Checks the status register model: condition bits pass the transition filters into latched event
 * bits, and enabled events raise a summary bit in a parent group, up to the status byte. The tests
 * work at three levels: the register functions, the STATus words that parse and answer text, and
 * the error path that marks ESR bits. Errors are reported without naming a register block; they go
 * to the one that was initialised, so a block has to be released before it goes out of scope. Many
 * tests open the filters first, since initialisation leaves them at 0 and nothing would reach an
 * event register.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "scpi/scpi_errorqueue.h"
#include "scpi/scpi_node_status_registers.h"
#include "scpi/status_registers.h"

namespace {

class StatusRegisters : public ::testing::Test {
protected:
    void SetUp() override { deviceStatusRegistersInit(&regs); }
    // Initialising made this block the target for reported errors. Without the release, an error
    // reported later would be written into a fixture that no longer exists.
    void TearDown() override { statusregister_releaseErrorTarget(&regs); }
    StatusRegister& g(int i) { return regs.group[i]; }

    // Runs one STATus word and gives back (status, answer).
    std::pair<int, std::string> run(int group, StatusNodeWord word, int state,
                                    std::vector<std::string_view> params = {})
    {
        // Preset to -113, so a word that leaves the status alone counts as a refused header.
        int status = -113;
        char answer[64] = {};
        int len = -1;
        scpi_node_status_registers_word(&status, &g(group), word, state, params, answer,
                                        sizeof answer, &len);
        // The length starts at -1, so a word that gives no answer yields an empty string here
        // instead of a wrong count.
        return {status, len > 0 ? std::string(answer, len) : std::string()};
    }

    DeviceStatusRegisters regs{};
};

TEST_F(StatusRegisters, InitClearsEverythingAndLinksTheSummaries)
{
    // Non-zero values are put in first; otherwise the zeroes found below could come from the first
    // initialisation in SetUp.
    g(STATREG_QUESTIONABLE).enable = 5;
    regs.sre = 7;
    deviceStatusRegistersInit(&regs);
    for (const StatusRegister& r : regs.group) {
        // The OR of the five fields is 0 only if every one of them is 0.
        EXPECT_EQ(r.enable | r.condition | r.event | r.ptransition | r.ntransition, 0);
    }
    EXPECT_EQ(regs.sre, 0);
    // PULM and OTHER report to MODULATION in bits 4 and 16, MODULATION reports to QUESTIONABLE in
    // bit 128, and POWER reports there in bit 8.
    EXPECT_EQ(g(STATREG_QUES_MODULATION).summaryTarget, &g(STATREG_QUESTIONABLE));
    EXPECT_EQ(g(STATREG_QUES_MODULATION).summaryBit, 128);
    EXPECT_EQ(g(STATREG_QUES_MOD_PULM).summaryTarget, &g(STATREG_QUES_MODULATION));
    EXPECT_EQ(g(STATREG_QUES_MOD_PULM).summaryBit, 4);
    EXPECT_EQ(g(STATREG_QUES_MOD_OTHER).summaryTarget, &g(STATREG_QUES_MODULATION));
    EXPECT_EQ(g(STATREG_QUES_MOD_OTHER).summaryBit, 16);
    EXPECT_EQ(g(STATREG_QUES_POWER).summaryTarget, &g(STATREG_QUESTIONABLE));
    EXPECT_EQ(g(STATREG_QUES_POWER).summaryBit, 8);
    // These groups are the top of their chains and pass no summary to another group.
    for (int i : {0, 1, 2, 3, 8}) {
        EXPECT_EQ(g(i).summaryTarget, nullptr) << i;
    }
}

TEST_F(StatusRegisters, TransitionFiltersDecideWhatReachesEvent)
{
    StatusRegister& q = g(STATREG_QUESTIONABLE);
    // Only rising edges of bit 8 may latch; the falling filter is still 0 from the initialisation.
    q.ptransition = 8;
    EXPECT_EQ(statusregister_setCondition(&q, 8), 8);
    EXPECT_EQ(q.event, 8);
    q.event = 0;
    EXPECT_EQ(statusregister_setCondition(&q, 8), 0);  // already set: no transition
    EXPECT_EQ(q.event, 0);
    // The return value names the condition bits that changed, not the events: it is 8 here
    // although nothing is latched.
    EXPECT_EQ(statusregister_clearCondition(&q, 8), 8);  // NTR 0: no event
    EXPECT_EQ(q.event, 0);
    EXPECT_EQ(q.condition, 0);
    EXPECT_EQ(statusregister_clearCondition(&q, 8), 0);

    // Now the reverse case: bit 32 latches when it falls but not when it rises.
    q.ntransition = 32;
    statusregister_setCondition(&q, 32);
    EXPECT_EQ(q.event, 0);  // PTR lacks 32
    statusregister_clearCondition(&q, 32);
    EXPECT_EQ(q.event, 32);
}

TEST_F(StatusRegisters, SummaryFollowsEventAndEnable)
{
    StatusRegister& pulm = g(STATREG_QUES_MOD_PULM);
    StatusRegister& mod = g(STATREG_QUES_MODULATION);
    StatusRegister& q = g(STATREG_QUESTIONABLE);
    // With both filters fully open in all three groups, rising and falling summary bits are
    // latched on the way up.
    for (StatusRegister* r : {&pulm, &mod, &q}) {
        r->ptransition = 0xFFFF;
        r->ntransition = 0xFFFF;
    }
    // A condition without an enabled event does not summarise.
    statusregister_setCondition(&pulm, 4);
    EXPECT_EQ(pulm.event, 4);
    EXPECT_EQ(mod.condition, 0);
    EXPECT_EQ(q.condition, 0);

    // Enabling the event passes it up the whole chain.
    statusregister_setEnable(&pulm, 4);
    EXPECT_EQ(mod.condition, 4);
    EXPECT_EQ(mod.event, 4);
    EXPECT_EQ(q.condition, 0);  // MOD's enable still 0
    // The event in MOD was latched while its enable was 0. Writing the enable recomputes the
    // summary at once, with no new transition needed.
    statusregister_setEnable(&mod, 4);
    EXPECT_EQ(q.condition, 128);
    EXPECT_EQ(q.event, 128);

    // Clearing the condition does not clear the latched event: the summary stays.
    statusregister_clearCondition(&pulm, 4);
    EXPECT_EQ(mod.condition, 4);
    EXPECT_EQ(q.condition, 128);

    // Reading the lowest event register drops the summaries, through the NTR filters.
    q.event = 0;
    // Writing the field directly bypasses the summary update, so the conditions above stay as they
    // were and only newly latched events will show.
    mod.event = 0;
    // Reading returns the latched 4 and clears it, which takes away PULM's summary in MOD.
    EXPECT_EQ(statusregister_readEvent(&pulm), 4);
    EXPECT_EQ(mod.condition, 0);
    EXPECT_EQ(mod.event, 4);  // NTR of MOD passes the falling summary bit
    EXPECT_EQ(q.condition, 128);  // MOD still has an enabled event
    // Clears the 4 that was latched by the falling bit. MOD then has no enabled event left, its
    // summary in QUEStionable falls, and the open NTR filter there latches 128.
    statusregister_readEvent(&mod);
    EXPECT_EQ(q.condition, 0);
    EXPECT_EQ(q.event, 128);
}

TEST_F(StatusRegisters, SiblingKeepsTheSharedParentSummary)
{
    StatusRegister& pulm = g(STATREG_QUES_MOD_PULM);
    StatusRegister& other = g(STATREG_QUES_MOD_OTHER);
    StatusRegister& mod = g(STATREG_QUES_MODULATION);
    pulm.ptransition = other.ptransition = 0xFFFF;
    pulm.enable = other.enable = 0xFFFF;
    mod.enable = 0xFFFF;
    mod.ptransition = 0xFFFF;
    statusregister_setCondition(&pulm, 1);
    statusregister_setCondition(&other, 2);
    // Each child drives its own bit in the shared parent, so together they give 4 + 16 = 20.
    EXPECT_EQ(mod.condition, 4 | 16);
    EXPECT_EQ(g(STATREG_QUESTIONABLE).condition, 128);
    // Only PULM's bit 4 falls. MOD keeps its latched events, 20, because its own event register
    // has not been read, and so its summary further up stays.
    statusregister_readEvent(&pulm);
    EXPECT_EQ(mod.condition, 16);
    EXPECT_EQ(g(STATREG_QUESTIONABLE).condition, 128);  // MOD's event still enabled
}

TEST_F(StatusRegisters, UnchangedSummaryLeavesADirectlySetParentBit)
{
    // QUEStionable bit 3 is set by the levelling supervision and is also the
    // summary of QUEStionable:POWer; a POWer update without a summary change
    // must not clear it.
    StatusRegister& q = g(STATREG_QUESTIONABLE);
    statusregister_setCondition(&q, 8);
    // Bit 1 of POWer was not set, so the summary is 0 before and after. The parent is written only
    // when the summary changes.
    statusregister_clearCondition(&g(STATREG_QUES_POWER), 1);
    EXPECT_EQ(q.condition, 8);
}

TEST_F(StatusRegisters, StatusByteBits)
{
    // The two flags stand for a filled error queue and a waiting message; they appear directly as
    // EAV and MAV and are not stored in the block.
    EXPECT_EQ(statusregister_getStb(&regs, false, false), 0);
    EXPECT_EQ(statusregister_getStb(&regs, true, false), STATREG_STB_EAV);
    EXPECT_EQ(statusregister_getStb(&regs, false, true), STATREG_STB_MAV);

    StatusRegister& q = g(STATREG_QUESTIONABLE);
    q.ptransition = 32;
    statusregister_setCondition(&q, 32);
    EXPECT_EQ(statusregister_getStb(&regs, false, false), 0);  // not enabled
    statusregister_setEnable(&q, 32);
    EXPECT_EQ(statusregister_getStb(&regs, false, false), STATREG_STB_QUES);

    // The error sets CME in ESR, but with ESE still 0 it does not reach the status byte.
    statusregister_noteError(&regs, -113);
    EXPECT_EQ(statusregister_getStb(&regs, false, false), STATREG_STB_QUES);
    // ESB is worked out from ESR and ESE at each call, so enabling the class afterwards still
    // shows the earlier error.
    statusregister_setEse(&regs, STATREG_ESR_CME);
    EXPECT_EQ(statusregister_getStb(&regs, false, false), STATREG_STB_QUES | STATREG_STB_ESB);

    // MSS: any bit enabled in SRE; SRE bit 6 itself does not count.
    statusregister_setSre(&regs, STATREG_STB_MSS);
    EXPECT_EQ(statusregister_getStb(&regs, false, false) & STATREG_STB_MSS, 0);
    // EAV is enabled but not pending here, so the enabled bit alone must not raise MSS. The next
    // call passes a filled queue and gets it.
    statusregister_setSre(&regs, STATREG_STB_EAV);
    EXPECT_EQ(statusregister_getStb(&regs, false, false) & STATREG_STB_MSS, 0);
    EXPECT_EQ(statusregister_getStb(&regs, true, false),
              STATREG_STB_EAV | STATREG_STB_QUES | STATREG_STB_ESB | STATREG_STB_MSS);
    // ESB is pending from the command error above, so enabling it is enough to raise MSS.
    statusregister_setSre(&regs, STATREG_STB_ESB);
    EXPECT_NE(statusregister_getStb(&regs, false, false) & STATREG_STB_MSS, 0);

    // Reading *ESR? clears ESR and with it ESB.
    EXPECT_EQ(statusregister_getEsr(&regs), STATREG_ESR_CME);
    EXPECT_EQ(statusregister_getEsr(&regs), 0);
    EXPECT_EQ(statusregister_getStb(&regs, false, false), STATREG_STB_QUES);
}

TEST_F(StatusRegisters, EseAndSreKeepTheLowByte)
{
    // Only eight bits are kept: 0x1FF becomes 0xFF, and 0x120 below becomes 0x20.
    statusregister_setEse(&regs, 0x1FF);
    EXPECT_EQ(statusregister_getEse(&regs), 0xFF);
    statusregister_setSre(&regs, 0x120);
    EXPECT_EQ(statusregister_getSre(&regs), 0x20);
}

TEST(StatusRegisterErrors, ErrorClassesSetTheirEsrBits)
{
    struct Case {
        int code;
        uint16_t bit;
    };
    // The cases cover the edges of the classes: -100 and -199 are both command errors, while -99
    // and -500 set no bit. The two large codes are 65536 + 200 and 6 * 65536 + 200 with a minus
    // sign, and are classed like -200. A positive code counts as device-dependent.
    const Case cases[] = {
        {0, 0},
        {-100, STATREG_ESR_CME},
        {-113, STATREG_ESR_CME},
        {-199, STATREG_ESR_CME},
        {-200, STATREG_ESR_EXE},
        {-222, STATREG_ESR_EXE},
        {-65736, STATREG_ESR_EXE},   // measurement error: execution error with detail
        {-393416, STATREG_ESR_EXE},
        {-321, STATREG_ESR_DDE},
        {-350, STATREG_ESR_DDE},
        {-400, STATREG_ESR_QYE},
        {-99, 0},
        {-500, 0},
        {7, STATREG_ESR_DDE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statusregister_esrBitForError(c.code), c.bit) << c.code;
    }
}

TEST(StatusRegisterErrors, ReportErrorMarksTheInitialisedBlock)
{
    DeviceStatusRegisters regs{};
    deviceStatusRegistersInit(&regs);
    // No block is passed; the bits must arrive in the one initialised above. They add up over the
    // calls, and code 0 adds none.
    statusregister_reportError(-113);
    statusregister_reportError(-222);
    statusregister_reportError(-400);
    statusregister_reportError(0);
    EXPECT_EQ(statusregister_getEsr(&regs), STATREG_ESR_CME | STATREG_ESR_EXE | STATREG_ESR_QYE);
    EXPECT_EQ(statusregister_getEsr(&regs), 0);
    // The block is local, so it must be released before the test returns.
    statusregister_releaseErrorTarget(&regs);
    statusregister_reportError(-113);  // no target left: nothing is written
    EXPECT_EQ(statusregister_getEsr(&regs), 0);
}

TEST_F(StatusRegisters, EventQueryAnswersAndClears)
{
    StatusRegister& q = g(STATREG_QUESTIONABLE);
    q.ptransition = 0xFFFF;
    // Both bits rise through the open filter, so the event register holds 8 + 32 = 40, the answer
    // expected first. That query clears it, and the second one answers 0.
    statusregister_setCondition(&q, 8 | 32);
    EXPECT_EQ(run(STATREG_QUESTIONABLE, StatusNodeWord::Event, STATNODE_QUERY),
              (std::pair<int, std::string>{0, "40"}));
    EXPECT_EQ(run(STATREG_QUESTIONABLE, StatusNodeWord::Event, STATNODE_QUERY),
              (std::pair<int, std::string>{0, "0"}));
    EXPECT_EQ(q.condition, 40);  // conditions stay
    // A parameter is refused and the events are kept.
    q.ntransition = 8;
    // The queries above emptied the event register; the falling bit 8 gives the refused query
    // something it could wrongly clear.
    statusregister_clearCondition(&q, 8);
    EXPECT_EQ(run(STATREG_QUESTIONABLE, StatusNodeWord::Event, STATNODE_QUERY, {"1"}).first, -108);
    EXPECT_EQ(q.event, 8);
    // A setting form is not taken.
    EXPECT_EQ(run(STATREG_QUESTIONABLE, StatusNodeWord::Event, STATNODE_HEADER_END, {"1"}).first,
              -113);
}

TEST_F(StatusRegisters, ConditionIsQueryOnly)
{
    // Set directly, past the filters, since only the answer and the refusal matter here.
    g(STATREG_OPERATION).condition = 1234;
    EXPECT_EQ(run(STATREG_OPERATION, StatusNodeWord::Condition, STATNODE_QUERY),
              (std::pair<int, std::string>{0, "1234"}));
    EXPECT_EQ(run(STATREG_OPERATION, StatusNodeWord::Condition, STATNODE_HEADER_END, {"5"}).first,
              -113);
    EXPECT_EQ(g(STATREG_OPERATION).condition, 1234);
}

TEST_F(StatusRegisters, EnableAndFiltersAreSetAndRead)
{
    struct Case {
        StatusNodeWord word;
        // A pointer to member lets one loop run the same checks on all three writable registers.
        uint16_t StatusRegister::*field;
    };
    const Case words[] = {
        {StatusNodeWord::Enable, &StatusRegister::enable},
        {StatusNodeWord::NTransition, &StatusRegister::ntransition},
        {StatusNodeWord::PTransition, &StatusRegister::ptransition},
    };
    struct Param {
        std::string_view text;
        int status;
        uint16_t stored;
    };
    // Numbers are rounded, negative ones become 0, and the low 16 bits are stored: 65537 leaves 1,
    // and 1.5 leaves 2. A refused text is expected to leave the earlier 77 in place.
    const Param params[] = {
        {"255", 0, 255},   {"65536", 0, 0},    {"65537", 0, 1},  {"1.5", 0, 2},
        {"1.4", 0, 1},     {"-3", 0, 0},       {"1e3", 0, 1000}, {"12", 0, 12},
        {"4294967296", 0, 0xFFFF},  // saturates at 2^32-1, low 16 bits kept
        {"abc", -224, 77}, {"#H10", -224, 77}, {"", -224, 77},   {"1e40", -222, 77},
    };
    for (const Case& w : words) {
        for (const Param& p : params) {
            // Set anew for each case, so a refused write can be told from a stored one.
            g(STATREG_QUES_POWER).*w.field = 77;
            auto [status, answer] =
                run(STATREG_QUES_POWER, w.word, STATNODE_HEADER_END, {p.text});
            EXPECT_EQ(status, p.status) << p.text;
            EXPECT_EQ(g(STATREG_QUES_POWER).*w.field, p.stored) << p.text;
            auto q = run(STATREG_QUES_POWER, w.word, STATNODE_QUERY);
            EXPECT_EQ(q, (std::pair<int, std::string>{0, std::to_string(p.stored)}));
        }
        // A missing parameter gives -109 and a surplus one -108, which for a query means any
        // parameter at all. State 3 is neither a query nor the end of a header and is refused with
        // -113.
        EXPECT_EQ(run(STATREG_QUES_POWER, w.word, STATNODE_HEADER_END, {}).first, -109);
        EXPECT_EQ(run(STATREG_QUES_POWER, w.word, STATNODE_HEADER_END, {"1", "2"}).first, -108);
        EXPECT_EQ(run(STATREG_QUES_POWER, w.word, STATNODE_QUERY, {"1"}).first, -108);
        EXPECT_EQ(run(STATREG_QUES_POWER, w.word, 3, {}).first, -113);
    }
}

TEST_F(StatusRegisters, EnableWriteMovesTheSummary)
{
    StatusRegister& pow = g(STATREG_QUES_POWER);
    pow.ptransition = 1;
    g(STATREG_QUESTIONABLE).ptransition = 8;
    // Latches event 1, but with the enable at 0 nothing is passed up yet. The Enable word must
    // then raise the parent's bit 8 itself, so it has to update the summary as well as store the
    // value.
    statusregister_setCondition(&pow, 1);
    EXPECT_EQ(run(STATREG_QUES_POWER, StatusNodeWord::Enable, STATNODE_HEADER_END, {"1"}).first, 0);
    EXPECT_EQ(g(STATREG_QUESTIONABLE).condition, 8);
    EXPECT_EQ(g(STATREG_QUESTIONABLE).event, 8);
}

TEST_F(StatusRegisters, AnswerThatDoesNotFitIsAQueryError)
{
    // Five digits cannot fit the four-byte answer. The events may be cleared only once the answer
    // has been written, or this value would be lost with the failed query.
    g(STATREG_OPERATION).event = 12345;
    int status = -113;
    char answer[4];
    int len = -1;
    scpi_node_status_registers_word(&status, &g(STATREG_OPERATION), StatusNodeWord::Event,
                                    STATNODE_QUERY, {}, answer, sizeof answer, &len);
    EXPECT_EQ(status, -400);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(g(STATREG_OPERATION).event, 12345);  // not lost
}

}  // namespace

TEST(StatusRegisterErrorHook, PushingAnErrorMarksItsEsrClassEvenWhenTheQueueIsFull)
{
    DeviceStatusRegisters regs{};
    deviceStatusRegistersInit(&regs);
    scpi_errorQueue queue{};
    scpi_initErrorQueue(&queue);
    // All the overflowing pushes carry the same code, so the result below also shows that the
    // overflow itself adds no device-dependent bit to ESR.
    for (int i = 0; i < 12; ++i)
        scpi_pushErrorQueue(-222, &queue);  // fills and overflows
    // The queue is not linked to the block by either call; the push marks whichever block was
    // initialised last.
    scpi_pushErrorQueue(-113, &queue);      // lost from the queue, but still a command error
    EXPECT_EQ(statusregister_getEsr(&regs), STATREG_ESR_EXE | STATREG_ESR_CME);
    EXPECT_EQ(statusregister_getEsr(&regs), 0);  // read and cleared
    statusregister_releaseErrorTarget(&regs);
}
