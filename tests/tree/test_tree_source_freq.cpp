// The FREQuency, PHASe and SELect rows of the SOURce tree on recording fakes of
// their device operations.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scpi/scpi_analyse.h"
#include "support/kx_test_root.h"
#include "support/slot_override.h"
#include "tree_fixture.h"

namespace {

using kxtest::SlotOverride;
using Calls = std::vector<std::string>;
using treetest::panelLines;

// The fakes are captureless lambdas, so whatever they record or answer has to live at namespace
// scope. It therefore outlasts a single test, and SetUp must put it back. The phase fixture
// further down records into the same vector.
Calls calls;
kx_freq fixed{100000000, 0};
const kx_freq fMin{9000, 0};
const kx_freq fMax{6200000000, 0};
// Tests raise these flags by hand. The mode setter fakes only record their call and leave the
// flags alone, so a FREQ:MODE command never changes what FREQ:MODE? answers here.
bool modeFixed = false, modeSweep = false, modeChirp = false;

// Drops the fraction, so a recorded call shows whole hertz only: 1 GHz becomes "1000000000".
std::string hz(const kx_freq* f) { return std::to_string(f->integer); }

class FrequencyRows : public treetest::Tree {
protected:
    // Stores the value as well as recording it, so the fixed and the exact getter, which both
    // return the address of this variable, see what was last set.
    SlotOverride<decltype(Device_setFrequencyFixed)> setFixed{Device_setFrequencyFixed, [](Device*, const kx_freq* f) {
        calls.push_back("setFixed " + hz(f));
        fixed = *f;
        return 0;
    }};
    // Hands out the address of a namespace-scope object, so the pointer stays valid after the
    // lambda returns. The same holds for the limits and the exact getter.
    SlotOverride<decltype(Device_getFrequencyFixed)> getFixed{Device_getFrequencyFixed,
                                                              [](Device*) -> const kx_freq* { return &fixed; }};
    SlotOverride<decltype(Device_getFrequencyMin)> getMin{Device_getFrequencyMin,
                                                          [](Device*) -> const kx_freq* { return &fMin; }};
    SlotOverride<decltype(Device_getFrequencyMax)> getMax{Device_getFrequencyMax,
                                                          [](Device*) -> const kx_freq* { return &fMax; }};
    SlotOverride<decltype(Device_setFrequencyStep)> setStep{Device_setFrequencyStep, [](Device*, const kx_freq* f) {
        calls.push_back("setStep " + hz(f));
        return 0;
    }};
    SlotOverride<decltype(Device_setFrequencyModeFixed)> setModeFixed{Device_setFrequencyModeFixed, [](Device*) {
        calls.push_back("modeFixed");
        return 0;
    }};
    // The one mode setter that fails. Its -221 lets the mode test show that an operation's result
    // ends up in the error list.
    SlotOverride<decltype(Device_setFrequencyModeSweep)> setModeSweep{Device_setFrequencyModeSweep, [](Device*) {
        calls.push_back("modeSweep");
        return -221;
    }};
    SlotOverride<decltype(Device_setFrequencyModeChirp)> setModeChirp{Device_setFrequencyModeChirp, [](Device*) {
        calls.push_back("modeChirp");
        return 0;
    }};
    SlotOverride<decltype(Device_isFrequencyModeFixed)> isModeFixed{Device_isFrequencyModeFixed,
                                                                    [](Device*) { return modeFixed; }};
    SlotOverride<decltype(Device_isFrequencyModeSweep)> isModeSweep{Device_isFrequencyModeSweep,
                                                                    [](Device*) { return modeSweep; }};
    SlotOverride<decltype(Device_isFrequencyModeChirp)> isModeChirp{Device_isFrequencyModeChirp,
                                                                    [](Device*) { return modeChirp; }};
    SlotOverride<decltype(Device_getFrequencyExact)> getExact{Device_getFrequencyExact,
                                                              [](Device*) -> const kx_freq* { return &fixed; }};

    // The overrides are fixture members, so they are already in place when this runs; only the
    // data behind them needs a reset. The start value of 100 MHz is what the exact query relies on
    // later.
    void SetUp() override
    {
        Tree::SetUp();
        calls.clear();
        fixed = {100000000, 0};
        modeFixed = modeSweep = modeChirp = false;
    }
};

TEST_F(FrequencyRows, OnlyTheFirstSourceTakesTheCommand)
{
    // A second source is refused with -113 before any operation runs, hence the empty call list.
    // Reading errors() also empties it: the check after the loop expects nothing left over from
    // this unit.
    run("SOUR2:FREQ 1 GHz");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113}));
    EXPECT_TRUE(calls.empty());
    // Optional source number and optional CW and FIX keywords all lead to the same setter. Each
    // unit carries its own frequency, so the ordered call list shows which spelling failed to
    // arrive.
    for (const char* unit : {"SOUR1:FREQ 1 GHz", "FREQ 2 GHz", "SOUR:FREQ:CW 3 GHz", "FREQ:CW:FIX 4 GHz",
                             "FREQ:FIX 5 GHz"})
        run(unit);
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(calls, (Calls{"setFixed 1000000000", "setFixed 2000000000", "setFixed 3000000000",
                            "setFixed 4000000000", "setFixed 5000000000"}));
}

TEST_F(FrequencyRows, EveryFormOfTheFixedQueryAnswersTheFixedFrequency)
{
    // The second member counts in units of 2^-64 Hz. 0x8000000000000000 is 2^63, so it stands for
    // 0.5 Hz and the answer ends in .5 padded to twenty decimals.
    fixed = {1000000000, 0x8000000000000000ull};
    for (const char* unit : {"FREQ?", "FREQ:CW?", "FREQ:CW:FIX?", "SOUR1:FREQ:FIX?"})
        EXPECT_EQ(run(unit), "1000000000.50000000000000000000") << unit;
    EXPECT_TRUE(errors().empty());
    // SPAN is not accepted below CW, so a longer header is not mistaken for one of the fixed
    // forms.
    run("FREQ:CW:SPAN 1 MHz");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113}));
}

// Clamping is silent: 20 GHz arrives at the setter as fMax, 6200000000, and 1 Hz as fMin, 9000.
// MIN gives the same 9000. No error is queued, so a caller learns of the change only by reading
// the frequency back.
TEST_F(FrequencyRows, OutOfRangeValuesAreClampedToTheModelsLimits)
{
    run("FREQ 20 GHz");
    run("FREQ 1 Hz");
    run("FREQ MIN");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(calls, (Calls{"setFixed 6200000000", "setFixed 9000", "setFixed 9000"}));
}

TEST_F(FrequencyRows, ModeMembersAndTheirQuery)
{
    // Calls and errors are compared separately because they are independent: SWEEP has both a call
    // and an error, LIST an error without a call, and XYZ neither.
    struct Case {
        const char* unit;
        Calls calls;
        std::vector<int32_t> errors;
    };
    // Count errors are told apart here: a missing parameter gives -109 and one too many gives
    // -108, both before any setter runs. PHAS:MODE answers -113 for the same mistakes, so the two
    // rows can't share one rule.
    const Case cases[] = {
        {"FREQ:MODE FIX", {"modeFixed"}, {}},
        {"FREQ:MODE CW", {"modeFixed"}, {}},
        {"FREQ:MODE SWEEP", {"modeSweep"}, {-221}},  // the operation's result
        {"FREQ:MODE LIST", {}, {-113}},              // not installed
        {"FREQ:MODE CHIR", {"modeChirp"}, {}},
        {"FREQ:MODE XYZ", {}, {}},                   // accepted without effect
        {"FREQ:MODE", {}, {-109}},
        {"FREQ:MODE FIX,SWE", {}, {-108}},
    };
    for (const Case& c : cases) {
        // The fakes append, so without this a case would be compared against the calls of the
        // cases before it. errors() needs no such step because the check in each round empties it.
        calls.clear();
        panelLines.clear();
        run(c.unit);
        EXPECT_EQ(calls, c.calls) << c.unit;
        EXPECT_EQ(errors(), c.errors) << c.unit;
    }
    // The unknown member still reaches the panel from the LAN link.
    panelLines.clear();
    // The line carries no value. A member that set nothing is therefore still announced as a
    // change of the mode.
    run("FREQ:MODE XYZ");
    EXPECT_EQ(panelLines, (std::vector<std::string>{"hcupdate_frequencyMode"}));

    // With all three flags false no member matches, which yields an empty answer and -113 rather
    // than a default word.
    EXPECT_EQ(run("FREQ:MODE?"), "");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113}));
    // The flags are left on as the next is raised, so the answers show the order of the tests:
    // with chirp and sweep both true it is SWE, and with all three true it is FIX. Reordering the
    // members would change these answers.
    modeChirp = true;
    EXPECT_EQ(run("FREQ:MODE?"), "CHIR");
    modeSweep = true;
    EXPECT_EQ(run("FREQ:MODE?"), "SWE");
    modeFixed = true;
    EXPECT_EQ(run("FREQ:MODE?"), "FIX");
    EXPECT_TRUE(errors().empty());
}

// One step change refreshes seven panel values in this exact order, among them the sweep count and
// the power step. The vectors are compared whole, so an extra, missing or moved line fails the
// test.
TEST_F(FrequencyRows, StepMovesEveryNeighbourOnThePanelExceptFromThePanel)
{
    run("FREQ:STEP 1 MHz");
    EXPECT_EQ(panelLines, (std::vector<std::string>{"hcupdate_frequencyCenter", "hcupdate_frequencySpan",
                                                    "hcupdate_frequencyStart", "hcupdate_frequencyStop",
                                                    "hcupdate_frequencyStep", "hcupdate_sweepCount",
                                                    "hcupdate_powerStep"}));
    panelLines.clear();
    // Passing the panel as the sender suppresses the echo only. The setter still runs, as the
    // second recorded step of 2000000 shows.
    run("FREQ:STEP 2 MHz", &panel);
    EXPECT_TRUE(panelLines.empty());
    EXPECT_EQ(calls, (Calls{"setStep 1000000", "setStep 2000000"}));
}

TEST_F(FrequencyRows, ExactIsReadOnlyAndMeasureSucceedsWithoutACounter)
{
    // The exact getter's fake returns the fixed frequency, so this is the 100000000 from SetUp
    // with an empty fraction.
    EXPECT_EQ(run("FREQ:EXAC?"), "100000000.00000000000000000000");
    run("FREQ:EXAC 1 GHz");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113}));
    // No measuring operation is installed by this test, yet both the command and the query pass
    // without an error. The query's answer stays empty.
    run("FREQ:MEAS");
    EXPECT_EQ(run("FREQ:MEAS?"), "");
    EXPECT_TRUE(errors().empty());
    // The parameter count is still checked without the operation: one unwanted parameter gives
    // -108 for the query and for the command.
    run("FREQ:MEAS? 5");
    run("FREQ:MEAS 5");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-108, -108}));
}

TEST_F(FrequencyRows, MeasureCallsItsOperationOnlyAsACommand)
{
    // The override lasts until the end of this test. Its -240 tells a real call from the silent
    // success seen without an operation.
    SlotOverride measure(Device_measureFrequency, [](Device*) {
        calls.push_back("measure");
        return -240;
    });
    // The query neither runs the measurement nor reports its failure; the single "measure" entry
    // at the end comes from the command alone.
    run("FREQ:MEAS?");
    EXPECT_TRUE(errors().empty());
    run("FREQ:MEAS");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-240}));
    EXPECT_EQ(calls, (Calls{"measure"}));
}

using SourceRows = treetest::Tree;

TEST_F(SourceRows, KnownHeadersWithoutOperationsAnswerUndefined)
{
    // No operation is installed by this test for these headers. Each must give exactly one -113
    // and no answer, whether it is a query or a set, and checking inside the loop keeps one unit's
    // error out of the next.
    for (const char* unit : {"FREQ:AUTO 1", "FREQ:PRES?", "FREQ:PRES:AUTO ON", "FREQ:RES?", "FREQ:ROUN 1",
                             "FREQ:SPUR?", "FREQ:MEAS:CMIN?", "PHAS:CENT?", "PHAS:COMP 1", "PHAS:MEM:REST",
                             "PHAS:MEM:STAT?", "PHAS:SPAN?", "PHAS:STAB?", "POW:CENT?", "POW:LEV:IMM:AMPL:SPAN 1",
                             "POW:VAR?", "POW:RAW?", "POW:REF?", "POW:ATT:LIM?", "POW:ATT:REFP?",
                             "POW:ALC:LOWN 1", "POW:ALC:CONT:CENT?", "POW:ALC:CONT:SENS?", "POW:ALC:SEAR:BLAN?",
                             "POW:ALC:SEAR:VAL?", "ROSC:COUT?", "ROSC:COUT:STAT 1", "ROSC:EXT:VAR:FREQ?",
                             "ROSC:INT:MODE?", "ROSC:INT:MODE:READY?", "ROSC:LOCK:TEST?", "ROSC:SYSR:OUTP?"}) {
        EXPECT_EQ(run(unit), "") << unit;
        EXPECT_EQ(errors(), (std::vector<int32_t>{-113})) << unit;
    }
}

// A file that can't be opened reads as an empty string, so a missing listing shows up as failed
// searches for the expected headers.
std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Leaves that keep a handler behind a keyword or note of their own are listed by
// what their handler's operations say, like every handler leaf.
TEST_F(SourceRows, ListingMarksHandlerLeavesWithoutOperations)
{
    char cwd[4096];
    // The listing is read back by relative names, so the test moves to the test root first and
    // returns only after both files are read. The working directory belongs to the whole process,
    // and later tests would otherwise start from the wrong place.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(kxtest::root().c_str()), 0);
    // Overriding with nullptr makes the slot count as not installed, which is what moves EXACt to
    // the unsupported list.
    SlotOverride<decltype(Device_getFrequencyExact)> noExact(Device_getFrequencyExact, nullptr);
    // Has to be set before the call below. The walk puts it back to 0 itself, as the check after
    // it confirms, so later units run as ordinary commands again.
    scpiListMode = 1;
    char answer[64];
    char empty[] = "";
    scpi_analize_listAllCommands(&host, empty, answer, 64, 0, 0);
    EXPECT_EQ(scpiListMode, 0);
    const std::string supported = readAll("SCPI_Commands.txt");
    const std::string unsupported = readAll("SCPI_Not_Supp_Commands.txt");
    ASSERT_EQ(chdir(cwd), 0);
    // The newline is part of the search text, so a header must end its line.
    // "SOURce:FREQuency:AUTO" followed by a further keyword would not count as a match.
    for (const char* path : {"SOURce:FREQuency:EXACt\n", "SOURce:FREQuency:AUTO\n", "SOURce:ROSCillator:LOCKed:TEST\n",
                             "SOURce:POWer:ALC:SEARch:VALid\n"}) {
        EXPECT_NE(unsupported.find(path), std::string::npos) << path;
        EXPECT_EQ(supported.find(path), std::string::npos) << path;
    }
    // These count as supported although this test installs no operation for them, so an entry in
    // the list does not prove that a command has an effect.
    for (const char* path : {"SOURce:FREQuency:MODE\n", "SOURce:POWer:ATTenuation:LIST\n",
                             "SOURce:ROSCillator:SOURce:AVAIlable\n"})
        EXPECT_NE(supported.find(path), std::string::npos) << path;
}

std::vector<double> phases;
// Never written by the setter fake, which records into phases instead. It needs no reset in SetUp,
// and PHAS? answers 0.25 whatever was set before.
kx_angle phaseFixed = 0.25;
bool phaseModeFixed = false;

class PhaseRows : public treetest::Tree {
protected:
    SlotOverride<decltype(Device_setPhaseFixed)> setFixed{Device_setPhaseFixed, [](Device*, const kx_angle* a) {
        phases.push_back(*a);
        return 0;
    }};
    SlotOverride<decltype(Device_getPhaseFixed)> getFixed{Device_getPhaseFixed,
                                                          [](Device*) -> const kx_angle* { return &phaseFixed; }};
    // Unlike the frequency mode fakes, this one also raises the flag its query reads, so setting
    // the mode changes the next PHAS:MODE? answer.
    SlotOverride<decltype(Device_setPhaseModeFixed)> setMode{Device_setPhaseModeFixed, [](Device*) {
        calls.push_back("phaseModeFixed");
        phaseModeFixed = true;
        return 0;
    }};
    SlotOverride<decltype(Device_isPhaseModeFixed)> isMode{Device_isPhaseModeFixed,
                                                           [](Device*) { return phaseModeFixed; }};
    void SetUp() override
    {
        Tree::SetUp();
        calls.clear();
        phases.clear();
        phaseModeFixed = false;
    }
};

// A bare number is passed on as it stands, so 100 reaches the setter as 100.0 though it is far
// beyond a full turn. With the deg suffix 90 becomes 90 * pi / 180 = 1.5707963. PHAS and PHAS:ADJ
// share one setter and one panel line.
TEST_F(PhaseRows, PhaseIsNotClampedAndTakesDegrees)
{
    run("PHAS 100");
    run("PHAS:ADJ 90 deg");
    EXPECT_TRUE(errors().empty());
    ASSERT_EQ(phases.size(), 2u);
    EXPECT_DOUBLE_EQ(phases[0], 100.0);
    EXPECT_NEAR(phases[1], 1.5707963267948966, 1e-12);
    EXPECT_EQ(panelLines, (std::vector<std::string>{"hcupdate_phaseFixed", "hcupdate_phaseFixed"}));
    EXPECT_EQ(run("PHAS?"), "0.250000000");
}

TEST_F(PhaseRows, ModeCountErrorsAreUndefinedAndCwHasNoAnswerOfItsOwn)
{
    // A missing, a surplus and an uninstalled member all end in the same -113, and none reaches
    // the setter: calls later holds only the entry from CW.
    run("PHAS:MODE");
    run("PHAS:MODE FIX,CW");
    run("PHAS:MODE SWE");  // not installed
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113, -113, -113}));
    EXPECT_EQ(run("PHAS:MODE?"), "");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113}));
    // CW runs the same operation as FIX, so the query can't tell them apart and answers FIX.
    run("PHAS:MODE CW");
    EXPECT_EQ(calls, (Calls{"phaseModeFixed"}));
    EXPECT_EQ(run("PHAS:MODE?"), "FIX");
    EXPECT_TRUE(errors().empty());
}

TEST_F(PhaseRows, SelectAnswersTheDefaultsAndRefusesASet)
{
    // The query turns the index from this slot into text without an offset: 1 is answered as "1".
    // Even selecting that same source is refused with -113.
    SlotOverride get(Device_getDefaultSourceIndex, [](Device*) { return int32_t{1}; });
    EXPECT_EQ(run("SEL?"), "1");
    run("SEL 1");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113}));
}

}  // namespace
