/*
 * Sends SCPI command units through two small command trees and checks status, answer, device state
 * and front-panel mirror. Leaves reach the instrument through global function slots, which the
 * fixture points at fakes sharing one FakeDevice. A unit goes from runUnit or runMessage to
 * runInMessage, which tries the first tree and, unless SOURce was written, the second. The link's
 * stored path carries a header prefix from unit to unit, so it is cleared between messages. The
 * fixture installs the slots before a test and removes them after it.
 */
#include "tree/scpi_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comm/kxhcupdate.h"
#include "device/device_fptrs.h"
#include "tests/support/kx_test_root.h"
#include "scpi/scpi_analyse.h"
#include "scpi/scpi_codes.h"
#include "scpi/scpi_exec_blockdata.h"
#include "scpi/scpi_stringconv.h"
#include "tree/scpi_parser_context.h"

namespace {

// The address of this int serves as an opaque device handle. It must not be read as a Device; the
// fakes ignore the pointer and work on dev instead.
int deviceTag = 0;
Device* const kDevice = reinterpret_cast<Device*>(&deviceTag);

// ---- Fake device ---------------------------------------------------------------------------

struct FakeDevice {
    // Together with the two limits below this decides clamping: a setting of 100 GHz is stored as
    // 6200000000 and one of 7 Hz as 9000.
    kx_freq freq{1000000, 0};
    kx_freq freqMin{9000, 0};
    kx_freq freqMax{6200000000, 0};
    kx_freq step{1, 0};
    kx_pow power = -10.0f;
    kx_angle phase = 0.0;
    kx_time delay = 0.0;
    bool rf = false;
    bool blanking = false;
    int triggerSource = 0;  // 0 IMM, 1 KEY, 2 EXT, 3 BUS
    // With -1 both isPhaseFixed and isPhaseSweep answer false, so PHAS:MODE? has no keyword to
    // give until a setting has run.
    int phaseMode = -1;     // none of the members true
    int triggered = 0;
    int keyTriggers = 0;
    int aborts = 0;
    int32_t sourceIndexSet = -1;
    // setSourceIndex returns this as it is, so a test can make the selector fail before the leaf
    // runs.
    int setSourceIndexResult = 0;
    std::string ident = "ABC";
    // Only setFreq writes here, so an empty log proves that no frequency setting ran; the other
    // setters leave no trace in it.
    std::vector<std::string> log;
};
// Global because the slots are plain function pointers and the fakes have no other way to reach
// the state. SetUp assigns to it in place, so the addresses the getters return stay valid.
FakeDevice dev;

const kx_freq* getFreq(Device*) { return &dev.freq; }
const kx_freq* getFreqMin(Device*) { return &dev.freqMin; }
const kx_freq* getFreqMax(Device*) { return &dev.freqMax; }
int setFreq(Device*, const kx_freq* f) { dev.freq = *f; dev.log.push_back("setFrequencyFixed"); return 0; }
const kx_freq* getStep(Device*) { return &dev.step; }
int setStep(Device*, const kx_freq* f) { dev.step = *f; return 0; }
const kx_pow* getPow(Device*) { return &dev.power; }
int setPow(Device*, const kx_pow* p) { dev.power = *p; return 0; }
const kx_angle* getPhase(Device*) { return &dev.phase; }
int setPhase(Device*, const kx_angle* a) { dev.phase = *a; return 0; }
const kx_time* getDelay(Device*) { return &dev.delay; }
int setDelay(Device*, const kx_time* t) { dev.delay = *t; return 0; }
bool isRf(Device*) { return dev.rf; }
int rfOn(Device*) { dev.rf = true; return 0; }
int rfOff(Device*) { dev.rf = false; return 0; }
bool isBlank(Device*) { return dev.blanking; }
int blankOn(Device*) { dev.blanking = true; return 0; }
int blankOff(Device*) { dev.blanking = false; return 0; }
bool isSrcImm(Device*) { return dev.triggerSource == 0; }
bool isSrcExt(Device*) { return dev.triggerSource == 2; }
int srcImm(Device*) { dev.triggerSource = 0; return 0; }
int srcExt(Device*) { dev.triggerSource = 2; return 0; }
bool isPhaseFixed(Device*) { return dev.phaseMode == 0; }
bool isPhaseSweep(Device*) { return dev.phaseMode == 1; }
int phaseFixed(Device*) { dev.phaseMode = 0; return 0; }
int phaseSweep(Device*) { dev.phaseMode = 1; return 0; }
int triggerNow(Device*) { ++dev.triggered; return 0; }
int triggerKey(Device*) { ++dev.keyTriggers; return 0; }
int abortAll(Device*) { ++dev.aborts; return 0; }
int setSourceIndex(Device*, int32_t n) { dev.sourceIndexSet = n; return dev.setSourceIndexResult; }
int getIdent(Device*, char* buffer, int32_t* len) { std::strcpy(buffer, dev.ident.c_str()); *len = static_cast<int32_t>(dev.ident.size()); return 0; }
int setIdent(Device*, const char* text, int32_t len) { dev.ident.assign(text, static_cast<size_t>(len)); return 0; }

// Plain functions (not slots) for the plain-before-suffixed rule.
int32_t mfIndex = 0;
// Names the MF setter that ran last, which shows whether the plain MF row or the MF<n> row was
// picked.
std::string mfLast;
bool mfPlainIs(Device*) { return false; }
int mfPlainOn(Device*) { mfLast = "plain on"; return 0; }
int mfPlainOff(Device*) { mfLast = "plain off"; return 0; }
bool mfIs(Device*, int32_t i) { mfIndex = i; return true; }
int mfOn(Device*, int32_t i) { mfIndex = i; mfLast = "indexed on"; return 0; }
int mfOff(Device*, int32_t i) { mfIndex = i; mfLast = "indexed off"; return 0; }

// Starts at -1, which differs from the 0 in the STATus:OPERation row, so a later 0 proves that the
// node ran and got the row's group.
int statusNodeGroup = -1;
int statusNode(int32_t* status, int32_t state, char*, char* answer, int32_t room, int32_t* len, scpi_link*,
               DeviceStatusRegisters*, int group)
{
    // The group is noted for settings and queries alike, but status and answer are written for a
    // query alone.
    statusNodeGroup = group;
    if (state == SCPI_MATCH_QUERY) *status = scpi_buffer2str("42", answer, room, len);
    return 1;
}
DeviceStatusRegisters* fakeRegisters(Device*)
{
    // A non-null address is enough, since statusNode ignores the register block.
    static int block;
    return reinterpret_cast<DeviceStatusRegisters*>(&block);
}

std::string listSeen;
int listRoutine(scpi_link*, char* text, char* answer, int room, int)
{
    // A null text is recorded as an empty string, because a std::string must not be assigned from
    // a null pointer.
    listSeen = text != nullptr ? text : "";
    return std::snprintf(answer, static_cast<size_t>(room), "1,2,3");
}

// "mrf/": a direct call, so without an operation the sentinel answers false.
void oldStyleRf(scpi_leafCall& c)
{
    const bool on = Device_isRfEnabled(c.device);
    *c.status = scpi_buffer2str(on ? "rf on" : "rf off", c.answer, c.room, c.answerLength);
}

void tcgLeaf(scpi_leafCall& c) { *c.status = 0; }

// ---- A small tree of real leaves --------------------------------------------------------------

constexpr scpi_enumMember kTriggerSource[] = {
    {"IMMediate", &Device_setTriggerSourceImmediate, &Device_isTriggerSourceImmediate, "IMM"},
    {"KEY", &Device_setTriggerSourceKey, &Device_isTriggerSourceKey, "KEY"},
    {"EXTernal", &Device_setTriggerSourceExternal, &Device_isTriggerSourceExternal, "EXT"},
    {"BUS", &Device_setTriggerSourceBus, &Device_isTriggerSourceBus, "BUS"},
};

// FIXed and CW share one setter and one test. CW has no answer text, so after PHAS:MODE CW the
// query answers FIX from the row above it. The LIST slots stay uninstalled in the fixture, so
// choosing LIST is refused.
constexpr scpi_enumMember kPhaseMode[] = {
    {"FIXed", &Device_setPhaseModeFixed, &Device_isPhaseModeFixed, "FIX"},
    {"CW", &Device_setPhaseModeFixed, &Device_isPhaseModeFixed, nullptr},
    {"SWEep", &Device_setPhaseModeSweep, &Device_isPhaseModeSweep, "SWE"},
    {"LIST", &Device_setPhaseModeList, &Device_isPhaseModeList, "LIST"},
};

// Upper-case letters give the short form, square brackets an optional node and <n> a numeric
// suffix, so SOUR:FREQ:CW and FREQ reach the same leaf. Leaves given &Device_... hold the address
// of the slot, not its contents, so an operation installed or removed later takes effect without a
// new tree. The braces after a leaf list the panel lines for its settings.
const scpi_row kFirstPart[] = {
    {"*OPC", scpi_leaf_answer("1")},
    {"DIAGnostic<n>:MODulation:ADC", scpi_leaf_query(&Device_getFmPmAdcValue, "%u", scpi_call::direct)},
    {"DIAGnostic<n>:NAME", scpi_leaf_query(&Device_getName, "%s", scpi_call::direct)},
    {"MEMory<n>:FILE:LIST", scpi_leaf_answer("\"list\"")},
    {"OUTPut<n>[:STATe]", scpi_leaf_bool(&Device_isRfEnabled, &Device_enableRf, &Device_disableRf),
     {hcupdate_rfOutputState}},
    {"OUTPut<n>:BLANking[:STATe]",
     scpi_leaf_bool(&Device_isOutputBlankingEnabled, &Device_enableOutputBlanking, &Device_disableOutputBlanking),
     {hcupdate_rfOutputBlanking}},
    {"TEST:FULL:REPort", scpi_leaf_blockOut("/media/ram/selftest.txt", nullptr, true)},
    {"[SOURce<n>]:FREQuency[:CW][:FIXed]",
     scpi_leaf_freq(&Device_getFrequencyFixed, &Device_getFrequencyMin, &Device_getFrequencyMax,
                    &Device_setFrequencyFixed),
     {hcupdate_frequencyFixed}},
    {"[SOURce<n>]:FREQuency:STEP",
     scpi_leaf_freq(&Device_getFrequencyStep, nullptr, nullptr, &Device_setFrequencyStep),
     {hcupdate_frequencyCenter, hcupdate_frequencySpan, hcupdate_frequencyStart, hcupdate_frequencyStop,
      hcupdate_frequencyStep, hcupdate_sweepCount, hcupdate_powerStep}},
    {"[SOURce<n>]:POWer[:LEVel][:IMMediate][:AMPLitude]",
     scpi_leaf_pow(&Device_getPowerFixed, &Device_getPowerMin, &Device_getPowerMax, &Device_setPowerFixed),
     {hcupdate_powerFixed}},
    {"[SOURce<n>]:PHASe[:ADJust]", scpi_leaf_angle(&Device_getPhaseFixed, nullptr, nullptr, &Device_setPhaseFixed),
     {hcupdate_phaseFixed}},
    {"[SOURce<n>]:PHASe:MODE", scpi_leaf_enum(kPhaseMode, SCPI_ENUM_REJECTING | SCPI_ENUM_COUNT_113)},
    {"[SOURce<n>]:ILS:LOCalizer:IDEN", scpi_leaf_string(&Device_getIlsLocIdent, &Device_setIlsLocIdent),
     {hcupdate_ilsLocIdent}},
    {"[SOURce<n>]:MF<n>:STATe", scpi_leaf_index_bool(mfIs, mfOn, mfOff)},
    {"[SOURce<n>]:MF:STATe", scpi_leaf_bool(mfPlainIs, mfPlainOn, mfPlainOff)},
};

// Holds commands outside SOURce. A row can carry a link rule: TRIGger:KEY runs from the panel link
// and tcg/ from the socket link, and other links get an undefined header. Names in inner quotes
// are whole words, slash included.
const scpi_row kSecondPart[] = {
    {"STATus:OPERation", scpi_leaf_statusRegister(0, statusNode)},
    {"SYSTem:VERSion", scpi_leaf_answer("1999.0")},
    {"SYSTem:TEMPerature", scpi_leaf_float(&Device_getTemperatureMax, nullptr, nullptr, nullptr)},
    {"SYSTem:FIRMware:DATA", scpi_leaf_blockIn("/root/schoggibroedli.tar", nullptr, true)},
    {"SYSTem:SETTings", scpi_leaf_list(listRoutine, scpi_form::query)},
    {"SYSTem:SETTings:CHANged", scpi_leaf_listConfigured(listRoutine, scpi_form::query, nullptr, 2)},
    {"ABORt", scpi_leaf_action({&Device_abort}, scpi_call::guardedAfter)},
    {"TRIGger[:SEQuence<n>][:IMMediate]", scpi_leaf_action({&Device_triggerImmediate})},
    {"TRIGger[:SEQuence<n>]:DELay", scpi_leaf_time(&Device_getTriggerDelay, &Device_getTriggerDelayMin,
                                                   &Device_getTriggerDelayMax, &Device_setTriggerDelay),
     {hcupdate_triggerDelay}},
    {"TRIGger[:SEQuence<n>]:ECOunt",
     scpi_leaf_uint32(&Device_getTriggerEventCount, nullptr, nullptr, &Device_setTriggerEventCount)},
    {"TRIGger[:SEQuence<n>]:SOURce", scpi_leaf_enum(kTriggerSource, SCPI_ENUM_ACCEPTING), {hcupdate_triggerSource}},
    {"TRIGger[:SEQuence<n>]:MODE", scpi_leaf_none(-1, SCPI_ERR_UNDEFINED_HEADER, scpi_form::any, "got <TRIG[:SEQ]:MODE>\n")},
    {"TRIGger:KEY", scpi_leaf_action({&Device_triggerKey}, scpi_call::direct), {}, scpi_linkRule::panelOnly,
     "scpi_parser(): dropping TRIG:KEY from link not allowed to send a key trigger signal\n"},
    {"THIS:IS:A:VERY:LONG:SCPI:NODE:REALly:VERY:LONG:HAVE:FUN", scpi_leaf_answer("YES", scpi_form::any)},
    {"\"alcdac/\"", scpi_leaf_query(&Device_getAlcDac, "%u", scpi_call::direct, scpi_form::any)},
    {"\"mrf/\"", scpi_leaf_custom(oldStyleRf)},
    {"\"tcg/\"", scpi_leaf_custom(tcgLeaf), {}, scpi_linkRule::socketOnly},
};

// Built on the first call and then shared by the tests that follow, so its rows have to work with
// whatever slots are installed at the time of a walk.
const scpi_tree& firstPart()
{
    static const scpi_tree tree{kFirstPart};
    return tree;
}
const scpi_tree& secondPart()
{
    static const scpi_tree tree{kSecondPart};
    return tree;
}

std::vector<std::string> panelLines;
// Keeps the sender's name and drops the text, so tests compare which lines went out and in what
// order, not their values.
void recordPanel(const char* sender, const char*) { panelLines.emplace_back(sender); }

struct Result {
    int32_t status;
    std::string answer;
    int32_t state;
};

// The frame around the tree, reduced to what the walk needs; the stored path
// stays as the previous unit of the same message left it.
Result runInMessage(scpi_link* link, const char* text, int32_t sourceWord = 3)
{
    // Static, like the answer buffer below, so pointers into the text stay valid after the return.
    // The next call overwrites both, which is why Result takes a copy of the answer.
    static std::string unit;
    unit = text;
    static char answer[256];
    answer[0] = '\0';
    scpi_treeUnit u{link, kDevice, unit.data(), unit.data(), answer, static_cast<int32_t>(sizeof answer)};
    // A leading colon or an empty unit starts from the root again. After FREQ:CW 8 the unit :OUTP
    // ON would otherwise be looked up below FREQ.
    if (scpi_checkForAbsolutePath(&u.cursor) || scpi_isEmptyCommand(unit.c_str())) link->storedPath[0] = '\0';
    // An earlier walk may have left the cursor further along, so it goes back to the start of the
    // path before this one.
    link->storedPathCursor = link->storedPath;
    // Points at the by-value parameter, so a change the walk makes to the word ends with this call
    // and the next unit starts from the caller's value.
    u.rootBranch = &sourceWord;
    bool taken = scpi_tree_run(firstPart(), u);
    // The word is tested after the first walk, which has it through rootBranch. SOUR:STAT:OPER?
    // therefore stops here with an undefined header, while STAT:OPER? goes on to the second tree.
    if (!taken && !scpi_checkIfOptionalBranchWasUsed(&sourceWord)) taken = scpi_tree_run(secondPart(), u);
    // In listing mode a walk that neither tree takes means that no command is left, and this flag
    // reports it to the listing.
    if (!taken && scpiListMode) listMode_reachedEnd = 1;
    return {u.status, std::string(answer, static_cast<size_t>(u.answerLength)), u.state};
}

// One unit as a program message of its own.
Result runUnit(scpi_link* link, const char* text, int32_t sourceWord = 3)
{
    // Clearing on both sides keeps units independent: a path left by FREQ:STEP 5 would make the
    // next header relative to FREQ.
    link->storedPath[0] = '\0';
    const Result r = runInMessage(link, text, sourceWord);
    link->storedPath[0] = '\0';
    return r;
}

// SetUp registers panelLink as link_hc and socketLink as link_socket. consoleLink is neither, so
// it fails both the panelOnly and the socketOnly rule.
scpi_link consoleLink{};
scpi_link panelLink{};
scpi_link socketLink{};

// A program message: the stored path lives from one unit to the next.
std::vector<Result> runMessage(scpi_link* link, std::initializer_list<const char*> units)
{
    // Cleared before the first unit and after the last but not between them, so that a later unit
    // can go on below the path of an earlier one.
    link->storedPath[0] = '\0';
    std::vector<Result> out;
    for (const char* u : units) out.push_back(runInMessage(link, u));
    link->storedPath[0] = '\0';
    return out;
}

// Puts the global slots, links and recorder in place around one test. A slot that a test fills
// itself has to be emptied in that test or in TearDown, since it would otherwise stay filled for
// the tests that follow.
struct TreeTest : ::testing::Test {
    scpi_parser_context context{};
    void SetUp() override
    {
        // Back to 1 MHz, RF off, trigger source IMM and no phase mode. Without this the expected
        // answers would depend on the order of the tests.
        dev = FakeDevice{};
        context.device = kDevice;
        // Points into this fixture object, so TearDown has to set it to null before the object
        // goes.
        parser = &context;
        link_hc = &panelLink;
        link_socket = &socketLink;
        consoleLink.storedPath[0] = panelLink.storedPath[0] = socketLink.storedPath[0] = '\0';
        scpiListMode = 0;
        panelLines.clear();
        hcupdate_setRecorder(recordPanel);
        // The gaps in this list matter too. Trigger source KEY and BUS, phase LIST, event count,
        // temperature, abort and source index stay uninstalled, and tests expect a refusal or an
        // acceptance without effect because of it. The power limits are also absent, yet POW -20
        // must pass unclamped.
        Device_getFrequencyFixed = getFreq;
        Device_getFrequencyMin = getFreqMin;
        Device_getFrequencyMax = getFreqMax;
        Device_setFrequencyFixed = setFreq;
        Device_getFrequencyStep = getStep;
        Device_setFrequencyStep = setStep;
        Device_getPowerFixed = getPow;
        Device_setPowerFixed = setPow;
        Device_getPhaseFixed = getPhase;
        Device_setPhaseFixed = setPhase;
        Device_getTriggerDelay = getDelay;
        Device_setTriggerDelay = setDelay;
        Device_isRfEnabled = isRf;
        Device_enableRf = rfOn;
        Device_disableRf = rfOff;
        Device_isOutputBlankingEnabled = isBlank;
        Device_enableOutputBlanking = blankOn;
        Device_disableOutputBlanking = blankOff;
        Device_isTriggerSourceImmediate = isSrcImm;
        Device_isTriggerSourceExternal = isSrcExt;
        Device_setTriggerSourceImmediate = srcImm;
        Device_setTriggerSourceExternal = srcExt;
        Device_isPhaseModeFixed = isPhaseFixed;
        Device_isPhaseModeSweep = isPhaseSweep;
        Device_setPhaseModeFixed = phaseFixed;
        Device_setPhaseModeSweep = phaseSweep;
        Device_triggerImmediate = triggerNow;
        Device_triggerKey = triggerKey;
        Device_getIlsLocIdent = getIdent;
        Device_setIlsLocIdent = setIdent;
        Device_getStatusRegisters = fakeRegisters;
    }
    void TearDown() override
    {
        hcupdate_setRecorder(nullptr);
        // A loop over a braced list needs one element type, so slots are grouped by signature and
        // those with a signature of their own are removed singly.
        for (auto* slot : {&Device_getFrequencyFixed, &Device_getFrequencyMin, &Device_getFrequencyMax, &Device_getFrequencyStep})
            kx_uninstall(*slot);
        kx_uninstall(Device_setFrequencyFixed);
        kx_uninstall(Device_setFrequencyStep);
        kx_uninstall(Device_getPowerFixed);
        kx_uninstall(Device_setPowerFixed);
        kx_uninstall(Device_getPhaseFixed);
        kx_uninstall(Device_setPhaseFixed);
        kx_uninstall(Device_getTriggerDelay);
        kx_uninstall(Device_setTriggerDelay);
        for (auto* slot : {&Device_isRfEnabled, &Device_isOutputBlankingEnabled, &Device_isTriggerSourceImmediate,
                           &Device_isTriggerSourceExternal, &Device_isPhaseModeFixed, &Device_isPhaseModeSweep})
            kx_uninstall(*slot);
        // Device_abort is filled by a test, not by SetUp, and is emptied here as well.
        // Device_triggerImmediate and Device_triggerKey may already be uninstalled by their tests,
        // so kx_uninstall has to accept a repeated call.
        for (auto* slot : {&Device_enableRf, &Device_disableRf, &Device_enableOutputBlanking,
                           &Device_disableOutputBlanking, &Device_setTriggerSourceImmediate,
                           &Device_setTriggerSourceExternal, &Device_setPhaseModeFixed, &Device_setPhaseModeSweep,
                           &Device_triggerImmediate, &Device_triggerKey, &Device_abort})
            kx_uninstall(*slot);
        // Filled by SuffixSelectors. Left in place, it would make SOUR2 pass in later tests that
        // expect a refusal.
        kx_uninstall(Device_setSourceIndex);
        kx_uninstall(Device_getIlsLocIdent);
        kx_uninstall(Device_setIlsLocIdent);
        kx_uninstall(Device_getStatusRegisters);
        parser = nullptr;
    }
};

TEST_F(TreeTest, TablesBuildWithoutProblems)
{
    // The other tests walk these tables, and a rejected row would show up there as an undefined
    // header.
    EXPECT_TRUE(firstPart().problems().empty());
    EXPECT_TRUE(secondPart().problems().empty());
    const scpi_row bad[] = {
        {"FREQ[uency", scpi_leaf_answer("x")},
        {"A::B", scpi_leaf_answer("x")},
        {"SOUR<m>", scpi_leaf_answer("x")},
        {"\"open", scpi_leaf_answer("x")},
        {"A:B", scpi_leaf_answer("x")},
        {"A:B", scpi_leaf_answer("y")},
    };
    const scpi_tree tree{bad};
    // Six rows give five problems: the first A:B is sound, and it is its repetition that is
    // reported.
    EXPECT_EQ(tree.problems().size(), 5u);
    // ":[X]" and "[:X]" write the same optional node.
    const scpi_row same[] = {
        {"FREQuency:[CW]:[FIXed]", scpi_leaf_answer("x")},
        {"FREQuency[:CW][:FIXed]", scpi_leaf_answer("y")},
    };
    // Both spellings come down to one path, so the second row counts as a duplicate and the
    // message shows it in that row's spelling.
    const scpi_tree sameTree{same};
    ASSERT_EQ(sameTree.problems().size(), 1u);
    EXPECT_EQ(sameTree.problems()[0], "second leaf for FREQuency[:CW][:FIXed]");
}

TEST_F(TreeTest, RowsTheWalkerCannotRunSafelyAreReported)
{
    // Each of these eight rows has one fault, so the problem count equals the row count. Five
    // actions are too many where four pass below, and nine panel lines are too many where the
    // seven of FREQuency:STEP pass.
    const scpi_row bad[] = {
        {"Q:ONE", scpi_leaf_query(&Device_getName, "%d")},           // text printed as a number
        {"Q:TWO", scpi_leaf_query(&Device_getAlcDac, "%u %u")},      // two conversions
        {"Q:THRee", scpi_leaf_query(&Device_getAlcDac, "%*u")},      // a width argument
        {"Q:FOUR", scpi_leaf_query(&Device_getAlcDac, "%lu")},       // wider than the value
        {"Q:FIVE", scpi_leaf_query(&Device_getAlcDac, "none")},
        {"A:ONE", scpi_leaf_action({&Device_abort, &Device_abort, &Device_abort, &Device_abort, &Device_abort})},
        {"P:ONE", scpi_leaf_answer("x"),
         {hcupdate_amDepth, hcupdate_amDepth, hcupdate_amDepth, hcupdate_amDepth, hcupdate_amDepth,
          hcupdate_amDepth, hcupdate_amDepth, hcupdate_amDepth, hcupdate_amDepth}},
        {"N:ONE", scpi_leaf_none(9, 0)},
    };
    const scpi_tree tree{bad};
    EXPECT_EQ(tree.problems().size(), std::size(bad));
    EXPECT_TRUE(tree.roots().empty());  // none of them is run

    // Near misses that must pass. Flags, width and precision are fine, and %% prints a percent
    // sign without taking a value. The l in %.2lf changes nothing for a double, while in %lu it
    // asks for a wider integer.
    const scpi_row good[] = {
        {"Q:ONE", scpi_leaf_query(&Device_getName, "name: %-10s")},
        {"Q:TWO", scpi_leaf_query(&Device_getAlcDac, "%08X%%")},
        {"Q:THRee", scpi_leaf_query(&Device_getTemperatureMax, "%.2lf")},
        {"A:ONE", scpi_leaf_action({&Device_abort, &Device_abort, &Device_abort, &Device_abort})},
    };
    EXPECT_TRUE(scpi_tree{good}.problems().empty());
}

// ---- Handler leaves, optional keywords and branches ----------------------------------------------

TEST_F(TreeTest, HandlerLeavesThroughOptionalNodes)
{
    // The cases run in order on one device, so an expected answer depends on the settings above
    // it: 2 MHz reads back as 2000000, and after 100 GHz the query gives the upper limit. Moving a
    // row can change the results of those below.
    struct Case {
        const char* unit;
        int32_t status;
        const char* answer;
    } cases[] = {
        {"FREQ 2 MHz", 0, ""},
        {"FREQ?", 0, "2000000.00000000000000000000"},
        {"SOUR:FREQ:CW?", 0, "2000000.00000000000000000000"},
        {"sour1:freq:cw:fix 3000000", 0, ""},
        {":FREQuency:FIXed?", 0, "3000000.00000000000000000000"},
        {"FREQ 100 GHz", 0, ""},  // clamped, not refused
        {"FREQ?", 0, "6200000000.00000000000000000000"},
        {"FREQ? MIN", 0, "9000.00000000000000000000"},
        {"SOUR2:FREQ 1 GHz", SCPI_ERR_UNDEFINED_HEADER, ""},
        {"FREQ:CW:SPAN 1 MHz", SCPI_ERR_UNDEFINED_HEADER, ""},
        {"FREQU 1", SCPI_ERR_UNDEFINED_HEADER, ""},
        {"POW -20", 0, ""},
        {"POW:LEV:IMM:AMPL?", 0, "-20.000000"},
        {"PHAS 0.5", 0, ""},
        {"PHAS:ADJ?", 0, "0.500000000"},
        {"OUTP ON", 0, ""},
        {"OUTP?", 0, "1"},
        {"OUTP1:STAT OFF", 0, ""},
        {"OUTP:STAT?", 0, "0"},
        {"OUTP2 ON", SCPI_ERR_UNDEFINED_HEADER, ""},
        {"OUTP:BLAN 1", 0, ""},
        {"OUTP:BLAN:STAT?", 0, "1"},
        {"ILS:LOC:IDEN   XYZ", 0, ""},
        {"ILS:LOC:IDEN?", 0, "XYZ"},
        {"TRIG:DEL 0.5", 0, ""},
        {"TRIG:SEQ:DEL?", 0, "5.000000E-01"},
        {"TRIG:SEQ2:DEL?", 0, "5.000000E-01"},
        {"TRIG:ECO 5", SCPI_ERR_UNDEFINED_HEADER, ""},  // no operation installed
        {"SYST:TEMP?", SCPI_ERR_UNDEFINED_HEADER, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        const Result r = runUnit(&consoleLink, c.unit);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.answer, c.answer);
    }
    // OUTP1:STAT OFF was the last accepted change, so this also shows that the refused OUTP2 ON
    // did not switch RF on.
    EXPECT_FALSE(dev.rf);
    EXPECT_TRUE(dev.blanking);
}

TEST_F(TreeTest, PlainChildBeforeSuffixedChild)
{
    // MF:STAT fits both plain MF and MF<n> with its suffix left out. The plain child wins although
    // its row comes later in the table.
    EXPECT_EQ(runUnit(&consoleLink, "MF:STAT ON").status, 0);
    EXPECT_EQ(mfLast, "plain on");
    EXPECT_EQ(runUnit(&consoleLink, "SOUR:MF3:STAT OFF").status, 0);
    // With a suffix written the plain child cannot match, and the 3 reaches mfOff as its index
    // argument.
    EXPECT_EQ(mfLast, "indexed off");
    EXPECT_EQ(mfIndex, 3);
}

// ---- Suffix selectors -------------------------------------------------------------------------------

TEST_F(TreeTest, SuffixSelectors)
{
    // Without a source-index operation SOURce passes with suffix 1 or none and is refused with 2.
    // The rule differs by keyword: MEMory refuses even 1, while DIAGnostic accepts it. 99999999999
    // does not fit in 32 bits and must end in a refusal.
    struct Case {
        const char* unit;
        int32_t status;
    } notInstalled[] = {
        {"DIAG:MOD:ADC?", 0},    {"DIAG1:MOD:ADC?", 0}, {"DIAG2:MOD:ADC?", SCPI_ERR_UNDEFINED_HEADER},
        {"MEM:FILE:LIST?", 0},   {"MEM1:FILE:LIST?", SCPI_ERR_UNDEFINED_HEADER},
        {"OUTP1?", 0},           {"OUTP3?", SCPI_ERR_UNDEFINED_HEADER},
        {"OUTP99999999999?", SCPI_ERR_UNDEFINED_HEADER},  // not taken for an absent suffix
        {"SOUR1:FREQ?", 0},      {"SOUR2:FREQ?", SCPI_ERR_UNDEFINED_HEADER},
    };
    for (const Case& c : notInstalled) {
        SCOPED_TRACE(c.unit);
        EXPECT_EQ(runUnit(&consoleLink, c.unit).status, c.status);
    }
    // Installed: called with the suffix (absent: 2147483647); its error ends the unit.
    Device_setSourceIndex = setSourceIndex;
    // The suffix refused in the table above now passes, since the decision lies with the installed
    // operation.
    EXPECT_EQ(runUnit(&consoleLink, "SOUR2:FREQ?").status, 0);
    EXPECT_EQ(dev.sourceIndexSet, 2);
    EXPECT_EQ(runUnit(&consoleLink, "FREQ?").status, 0);
    EXPECT_EQ(dev.sourceIndexSet, SCPI_NO_SUFFIX);
    // The operation's own error becomes the status of the unit unchanged, and the walk stops
    // before the leaf.
    dev.setSourceIndexResult = -222;
    EXPECT_EQ(runUnit(&consoleLink, "SOUR5:FREQ 1").status, -222);
    EXPECT_TRUE(dev.log.empty());  // the setting never ran
}

// ---- Enums ------------------------------------------------------------------------------------

TEST_F(TreeTest, RejectingAndAcceptingEnums)
{
    // Order matters here too. EXT is set first, and XYZ is accepted but changes nothing, so the
    // next query still answers EXT. BUS is a known keyword with an empty slot and is therefore
    // refused, even in the accepting form.
    struct Case {
        const char* unit;
        int32_t status;
        const char* answer;
    } cases[] = {
        {"TRIG:SOUR EXT", 0, ""},
        {"TRIG:SOUR?", 0, "EXT"},
        {"TRIG:SOUR XYZ", 0, ""},                           // accepting: nothing set
        {"TRIG:SOUR?", 0, "EXT"},
        {"TRIG:SOUR BUS", SCPI_ERR_UNDEFINED_HEADER, ""},   // member without operation
        {"TRIG:SOUR EXT,IMM", SCPI_ERR_PARAM_NOT_ALLOWED, ""},
        {"TRIG:SOUR? 1", SCPI_ERR_PARAM_NOT_ALLOWED, ""},
        {"PHAS:MODE?", SCPI_ERR_UNDEFINED_HEADER, ""},      // no member tests true
        {"PHAS:MODE XYZ", SCPI_ERR_UNDEFINED_HEADER, ""},   // rejecting
        {"PHAS:MODE", SCPI_ERR_UNDEFINED_HEADER, ""},       // count -113 instead of -109
        {"PHAS:MODE CW", 0, ""},
        {"PHAS:MODE?", 0, "FIX"},                           // CW has no answer of its own
        {"PHAS:MODE SWE", 0, ""},
        {"PHAS:MODE?", 0, "SWE"},
        {"PHAS:MODE LIST", SCPI_ERR_UNDEFINED_HEADER, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        const Result r = runUnit(&socketLink, c.unit);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.answer, c.answer);
    }
    // The accepting form still sends its mirror for a parameter naming no member.
    panelLines.clear();
    // The earlier EXT setting has sent the same line, so the list is emptied first and the single
    // entry comes from XYZ alone.
    runUnit(&socketLink, "TRIG:SOUR XYZ");
    EXPECT_EQ(panelLines, std::vector<std::string>{"hcupdate_triggerSource"});
}

TEST_F(TreeTest, EnumThatAnswersOnCountError)
{
    const scpi_row rows[] = {
        {"TRIGger:SOURce", scpi_leaf_enum(kTriggerSource, SCPI_ENUM_ACCEPTING | SCPI_ENUM_ANSWER_ON_COUNT)},
    };
    const scpi_tree tree{rows};
    std::string unit = "TRIG:SOUR? 1";
    char answer[32] = {};
    // Built by hand because runInMessage walks the two shared trees. The stored-path cursor has to
    // be set before the walk, as it is there.
    scpi_treeUnit u{&consoleLink, kDevice, unit.data(), unit.data(), answer, 32};
    consoleLink.storedPathCursor = consoleLink.storedPath;
    ASSERT_TRUE(scpi_tree_run(tree, u));
    // Error and answer come together: the surplus parameter sets the status, yet the flag still
    // lets the current source IMM be answered. Without the flag the same unit gives an empty
    // answer, as the table in the test above expects.
    EXPECT_EQ(u.status, SCPI_ERR_PARAM_NOT_ALLOWED);
    EXPECT_EQ(std::string(answer, static_cast<size_t>(u.answerLength)), "IMM");
}

// ---- Actions, queries, answers, none, old-style words ---------------------------------------------------

TEST_F(TreeTest, ActionsGuardedAndDirect)
{
    EXPECT_EQ(runUnit(&consoleLink, "TRIG").status, 0);  // TRIGger alone reaches [IMMediate]
    EXPECT_EQ(runUnit(&consoleLink, "TRIG:SEQ:IMM").status, 0);
    // Both spellings reach the same leaf, so two units give exactly two triggers.
    EXPECT_EQ(dev.triggered, 2);
    EXPECT_EQ(runUnit(&consoleLink, "TRIG 1").status, SCPI_ERR_PARAM_NOT_ALLOWED);
    EXPECT_EQ(runUnit(&consoleLink, "TRIG?").status, SCPI_ERR_UNDEFINED_HEADER);
    kx_uninstall(Device_triggerImmediate);
    EXPECT_EQ(runUnit(&consoleLink, "TRIG").status, SCPI_ERR_UNDEFINED_HEADER);  // guarded first
    // Guarded after the parameter check: accepted without effect.
    EXPECT_EQ(runUnit(&consoleLink, "ABOR").status, 0);
    // For ABORt the parameter check comes before the test for an operation, so a surplus parameter
    // is an error even with nothing to call.
    EXPECT_EQ(runUnit(&consoleLink, "ABOR 1").status, SCPI_ERR_PARAM_NOT_ALLOWED);
    Device_abort = abortAll;
    EXPECT_EQ(runUnit(&consoleLink, "ABOR").status, 0);
    // The ABOR sent before the slot was filled called nothing, so the count is 1 rather than 2.
    EXPECT_EQ(dev.aborts, 1);
}

TEST_F(TreeTest, DirectCallsOfSlotsThatStartAsNull)
{
    // Such slots are NULL until installed; a direct call runs the sentinel instead.
    ASSERT_EQ(Device_disableAlcLownoise, nullptr);
    ASSERT_EQ(Device_getAlcControlValue, nullptr);
    const scpi_row rows[] = {
        {"ALC:LOWNoise:OFF", scpi_leaf_action({&Device_disableAlcLownoise}, scpi_call::direct)},
        {"ALC:CONTrol", scpi_leaf_query(&Device_getAlcControlValue, "%u", scpi_call::direct)},
        {"ALC:STATe", scpi_leaf_query(&Device_isAlcEnabled, "%d")},
    };
    const scpi_tree tree{rows};
    // Does for the local tree what runUnit does for the shared ones. The path is cleared before a
    // walk because ALC:LOWN:OFF leaves one below which ALC:CONT? would be looked up.
    auto run = [&](const char* text) {
        std::string u = text;
        char answer[16] = {};
        scpi_treeUnit w{&consoleLink, kDevice, u.data(), u.data(), answer, 16};
        consoleLink.storedPath[0] = '\0';
        consoleLink.storedPathCursor = consoleLink.storedPath;
        scpi_tree_run(tree, w);
        return Result{w.status, std::string(answer, static_cast<size_t>(w.answerLength)), w.state};
    };
    // The counter is global and may already be above zero, so the test compares the difference:
    // one direct action and one direct query make 2.
    const int32_t before = Device_unregisteredFunctionCalls;
    EXPECT_EQ(run("ALC:LOWN:OFF").status, 0);
    const Result q = run("ALC:CONT?");
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.answer, "0");
    EXPECT_EQ(Device_unregisteredFunctionCalls, before + 2);
    // A boolean query answers 0 or 1; guarded, it needs its operation.
    EXPECT_EQ(run("ALC:STAT?").status, SCPI_ERR_UNDEFINED_HEADER);
    // isRf has the signature this slot needs and lets dev.rf decide the answer.
    Device_isAlcEnabled = isRf;
    dev.rf = true;
    EXPECT_EQ(run("ALC:STAT?").answer, "1");
    // TearDown does not cover this slot. Left filled, it would break the refusal expected above if
    // the test ran again in the same process.
    kx_uninstall(Device_isAlcEnabled);
    consoleLink.storedPath[0] = '\0';
}

TEST_F(TreeTest, LinkTests)
{
    // The operation is installed, so the refusal comes from the link rule, and keyTriggers staying
    // at 0 shows that nothing was called.
    EXPECT_EQ(runUnit(&consoleLink, "TRIG:KEY").status, SCPI_ERR_UNDEFINED_HEADER);
    EXPECT_EQ(runUnit(&socketLink, "TRIG:KEY").status, SCPI_ERR_UNDEFINED_HEADER);
    EXPECT_EQ(dev.keyTriggers, 0);
    EXPECT_EQ(runUnit(&panelLink, "TRIG:KEY").status, 0);
    EXPECT_EQ(dev.keyTriggers, 1);
    // Direct: without an installed operation the sentinel runs and the command succeeds.
    kx_uninstall(Device_triggerKey);
    const int32_t before = Device_unregisteredFunctionCalls;
    EXPECT_EQ(runUnit(&panelLink, "TRIG:KEY").status, 0);
    EXPECT_EQ(Device_unregisteredFunctionCalls, before + 1);

    EXPECT_EQ(runUnit(&consoleLink, "tcg/").status, SCPI_ERR_UNDEFINED_HEADER);
    EXPECT_EQ(runUnit(&socketLink, "tcg/").status, 0);

    // Levels without suffix from the panel are in dBm whatever the user unit.
    unitPower.current = nullptr;
    char dbw[] = "dBW";
    ASSERT_EQ(scpi_unit_setPowerUnit(dbw), 0);
    // With dBW as the user unit, -20 dBW is stored as -20 + 30 = 10 dBm. The panel link sends the
    // same text and gets -20 dBm.
    runUnit(&consoleLink, "POW -20");
    EXPECT_FLOAT_EQ(dev.power, 10.0f);
    runUnit(&panelLink, "POW -20");
    EXPECT_FLOAT_EQ(dev.power, -20.0f);
    // The unit is a global that neither SetUp nor TearDown resets. Left at dBW, it would change
    // what later POW settings store.
    unitPower.current = nullptr;
}

TEST_F(TreeTest, QueriesAnswersNoneAndOldStyleWords)
{
    // Direct number queries still answer with an empty slot: DIAG:MOD:ADC? and alcdac/ give 0. The
    // form of a leaf decides about the question mark: *OPC and SYST:VERS are refused without it,
    // while the THIS:IS:A row takes both. REALly matches as REAL or REALLY.
    struct Case {
        const char* unit;
        int32_t status;
        const char* answer;
    } cases[] = {
        {"*OPC?", 0, "1"},
        {"*OPC", SCPI_ERR_UNDEFINED_HEADER, ""},
        {"DIAG:MOD:ADC?", 0, "0"},                         // direct: the default answers 0
        {"DIAG:MOD:ADC? 1", SCPI_ERR_PARAM_NOT_ALLOWED, ""},
        {"DIAG:NAME?", SCPI_ERR_UNDEFINED_HEADER, ""},     // direct pointer: never read through NULL
        {"SYST:VERS?", 0, "1999.0"},
        {"SYST:VERS", SCPI_ERR_UNDEFINED_HEADER, ""},
        {"THIS:IS:A:VERY:LONG:SCPI:NODE:REAL:VERY:LONG:HAVE:FUN?", 0, "YES"},
        {"THIS:IS:A:VERY:LONG:SCPI:NODE:REALLY:VERY:LONG:HAVE:FUN", 0, "YES"},
        {"TRIG:MODE 1", SCPI_ERR_UNDEFINED_HEADER, ""},
        {"alcdac/", 0, "0"},
        {"mrf/?", 0, "rf off"},
        {"mrf/:X", SCPI_ERR_UNDEFINED_HEADER, ""},
        {"FOO 1", SCPI_ERR_UNDEFINED_HEADER, ""},
        {"SOUR:FOO", SCPI_ERR_UNDEFINED_HEADER, ""},
        {"SOUR:STAT:OPER?", SCPI_ERR_UNDEFINED_HEADER, ""},  // SOURce written: no second part
        {"STAT:OPER?", 0, "42"},                             // found through the second part
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        const Result r = runUnit(&consoleLink, c.unit);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.answer, c.answer);
    }
    EXPECT_EQ(statusNodeGroup, 0);
    // The register block comes through a slot of its own, so the node function in the row is not
    // enough to answer.
    kx_uninstall(Device_getStatusRegisters);
    EXPECT_EQ(runUnit(&consoleLink, "STAT:OPER?").status, SCPI_ERR_UNDEFINED_HEADER);
}

TEST_F(TreeTest, AnalyserMakesSourceMandatory)
{
    // With the word 7 a header without SOURce finds nothing, and the frame does
    // not go on to the second part.
    int32_t word = 7;
    std::string unit = "FREQ?";
    char answer[64] = {};
    scpi_treeUnit u{&consoleLink, kDevice, unit.data(), unit.data(), answer, 64};
    // The first tree is walked directly here, so that its result and the word can be checked apart
    // from the second tree.
    u.rootBranch = &word;
    consoleLink.storedPathCursor = consoleLink.storedPath;
    EXPECT_FALSE(scpi_tree_run(firstPart(), u));
    // The same test in runInMessage then keeps the second tree from being tried.
    EXPECT_TRUE(scpi_checkIfOptionalBranchWasUsed(&word));
    // The word 7 demands that SOURce be written; once it is, the same query succeeds.
    EXPECT_EQ(runUnit(&consoleLink, "SOUR:FREQ?", 7).status, 0);
}

// ---- Block data, status register and list leaves --------------------------------------------------------

TEST_F(TreeTest, BlockOutAndBlockIn)
{
    kxtest::makeDirs("/root");
    // The report named in the TEST:FULL:REPort row is written first, so that the query has a file
    // to send.
    kxtest::writeFile("/media/ram/selftest.txt", "*TST? selftest report\r\n1;0\r\n");
    // A link of its own keeps open transfers away from the shared links. Both block configurations
    // are initialised before a leaf uses them.
    scpi_link link{};
    scpi_exec_initBlockDataConfig(&link.txBlock);
    scpi_exec_initBlockDataConfig(&link.rxBlock);
    const Result out = runUnit(&link, "TEST:FULL:REP?");
    EXPECT_EQ(out.status, 0);
    // The query starts the transfer without finishing it, so the link is still sending and has to
    // be cancelled before it is used again.
    EXPECT_TRUE(scpi_exec_sendingBlockData(&link));
    EXPECT_STREQ(link.txBlock.path, "/media/ram/selftest.txt");
    scpi_exec_cancelBlockDataSend(&link);
    EXPECT_EQ(runUnit(&link, "TEST:FULL:REP? 1").status, SCPI_ERR_PARAM_NOT_ALLOWED);

    // #15 is a block header: one length digit follows, and it announces 5 data bytes. The unit
    // holds none of them, so the link stays in the receiving state until the cancel.
    const Result in = runUnit(&link, "SYST:FIRM:DATA #15");
    EXPECT_EQ(in.status, 0);
    EXPECT_TRUE(scpi_exec_receivingBlockData(&link));
    scpi_exec_cancelBlockDataReceive(&link);
    EXPECT_EQ(runUnit(&link, "SYST:FIRM:DATA").status, SCPI_ERR_MISSING_PARAM);
    // A parameter that is no complete block header starts nothing.
    for (const char* unit : {"SYST:FIRM:DATA \"name\"", "SYST:FIRM:DATA #", "SYST:FIRM:DATA #3", "SYST:FIRM:DATA 12"}) {
        // A bare # lacks the digit count, #3 announces three length digits but has none, and 12
        // and "name" are not blocks at all. They count as illegal rather than missing, since a
        // parameter is there.
        EXPECT_EQ(runUnit(&link, unit).status, SCPI_ERR_ILLEGAL_PARAM) << unit;
        EXPECT_FALSE(scpi_exec_receivingBlockData(&link)) << unit;
    }
}

TEST_F(TreeTest, ListLeafHandsOverTheParameters)
{
    const Result r = runUnit(&consoleLink, "SYST:SETT? a,b");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.answer, "1,2,3");
    // What follows the question mark is handed over uncut, so the leading blank is still there.
    EXPECT_EQ(listSeen, " a,b");
    // Both fields get values that differ from the nullptr and 2 in the row, so the checks below
    // show that the leaf wrote them. The cast pointer serves as a non-null marker.
    consoleLink.listKind = 0;
    consoleLink.listFunction = reinterpret_cast<paramListParser_function>(&listRoutine);
    EXPECT_EQ(runUnit(&consoleLink, "SYST:SETT:CHAN?").answer, "1,2,3");
    EXPECT_EQ(consoleLink.listKind, 2);
    EXPECT_EQ(consoleLink.listFunction, nullptr);
    EXPECT_EQ(runUnit(&consoleLink, "SYST:SETT").status, SCPI_ERR_UNDEFINED_HEADER);  // query only
}

// ---- Stored path across units, common commands ------------------------------------------------------------

TEST_F(TreeTest, StoredPathAcrossTheUnitsOfAMessage)
{
    // SOUR:FREQ leaves a path below SOURce. *OPC? must still be found although it is not under
    // that node, and the units after it must go on working.
    const auto r = runMessage(&consoleLink, {"SOUR:FREQ 1 GHz", "*OPC?", "POW -5", "PHAS 1"});
    EXPECT_EQ(r[0].status, 0);
    EXPECT_EQ(r[1].status, 0);
    EXPECT_EQ(r[1].answer, "1");
    EXPECT_EQ(r[2].status, 0);
    EXPECT_FLOAT_EQ(dev.power, -5.0f);
    EXPECT_EQ(r[3].status, 0);

    // A relative unit continues below the stored path FREQ: (SOURce omitted).
    const auto s = runMessage(&consoleLink, {"FREQ:STEP 5", "CW 7"});
    EXPECT_EQ(s[0].status, 0);
    EXPECT_EQ(s[1].status, 0);
    EXPECT_EQ(dev.freq.integer, 9000);  // 7 Hz clamped to the lower limit
    const auto p = runMessage(&consoleLink, {"FREQ 5 MHz", "STEP 5"});
    EXPECT_EQ(p[1].status, SCPI_ERR_UNDEFINED_HEADER);  // FREQ ended its header: no path below it
    // FREQ:CW 8 stores a path below FREQ, which the leading colon of :OUTP ON drops. OUTP? needs
    // no colon, because OUTP ended its header at the root and left no path of its own.
    const auto t = runMessage(&consoleLink, {"FREQ:CW 8", ":OUTP ON", "OUTP?"});
    EXPECT_EQ(t[1].status, 0);
    EXPECT_EQ(t[2].answer, "1");
}

TEST_F(TreeTest, OverlongStoredPathMakesRelativeUnitsFail)
{
    // The prefix of the first row is 33 characters long with its colons. A path cut to its first
    // 22 would lead DDDD? to the second row and an emptied one to the third. Both would run the
    // wrong command, so no answer at all is expected.
    const scpi_row rows[] = {
        {"AAAAAAAAAA:BBBBBBBBBB:CCCCCCCCCC:DDDD", scpi_leaf_answer("x", scpi_form::either)},
        {"AAAAAAAAAA:BBBBBBBBBB:DDDD", scpi_leaf_answer("y", scpi_form::either)},
        {"DDDD", scpi_leaf_answer("z", scpi_form::either)},
    };
    const scpi_tree tree{rows};
    // Unlike runUnit this leaves the stored path alone, since the second unit has to meet what the
    // first one left. The cursor alone goes back to the start.
    auto unit = [&](const char* text) {
        std::string u = text;
        char answer[8] = {};
        scpi_treeUnit w{&consoleLink, kDevice, u.data(), u.data(), answer, 8};
        consoleLink.storedPathCursor = consoleLink.storedPath;
        scpi_tree_run(tree, w);
        return std::string(answer, static_cast<size_t>(w.answerLength));
    };
    consoleLink.storedPath[0] = '\0';
    EXPECT_EQ(unit("AAAAAAAAAA:BBBBBBBBBB:CCCCCCCCCC:DDDD?"), "x");
    EXPECT_EQ(unit("DDDD?"), "");  // neither the ...:BBBBBBBBBB:DDDD leaf nor the root DDDD
    consoleLink.storedPath[0] = '\0';
}

// ---- Front-panel mirror ---------------------------------------------------------------------------

TEST_F(TreeTest, PanelMirrorAfterSuccessfulSettingsFromOtherLinks)
{
    runUnit(&socketLink, "FREQ:STEP 1 kHz");
    // The lines go out in the order in which the row lists them, and one changed step value
    // refreshes seven panel items.
    EXPECT_EQ(panelLines, (std::vector<std::string>{
                              "hcupdate_frequencyCenter", "hcupdate_frequencySpan", "hcupdate_frequencyStart",
                              "hcupdate_frequencyStop", "hcupdate_frequencyStep", "hcupdate_sweepCount",
                              "hcupdate_powerStep"}));
    panelLines.clear();
    runUnit(&panelLink, "FREQ:STEP 1 kHz");  // the panel's own setting
    runUnit(&socketLink, "FREQ:STEP?");      // a query
    runUnit(&socketLink, "FREQ:STEP x");     // a failed setting
    EXPECT_TRUE(panelLines.empty());
    runUnit(&consoleLink, "OUTP ON");
    EXPECT_EQ(panelLines, std::vector<std::string>{"hcupdate_rfOutputState"});
}

// ---- Listing mode ---------------------------------------------------------------------------------------

}  // namespace

// The parser frame the listing runs, in this test: one walk of the small tree.
int scpi_parser(scpi_link* link, char* unit, char*, int, uint8_t, uint8_t)
{
    // Defined outside the unnamed namespace so that the listing code can link to it. The flag is
    // cleared before the walk because runInMessage sets it but does not reset it, and an old value
    // would look like the end of the list.
    listMode_reachedEnd = 0;
    runInMessage(link, unit);
    return 0;
}

namespace {

// A file that cannot be opened gives an empty string instead of an error, so the searches that
// must succeed also prove that the files exist.
std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(TreeTest, ListingWritesSupportedAndUnsupportedCommandsAndEnds)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The listing writes its files to the current directory, so the test moves to the test root
    // and returns at the end.
    ASSERT_EQ(chdir(kxtest::root().c_str()), 0);
    // Taken before the listing because a direct leaf with an empty slot would raise it; an
    // unchanged count shows that such leaves were listed without being called.
    const int32_t calls = Device_unregisteredFunctionCalls;
    dev.log.clear();

    // The mode has to be on before the call; the listing switches it off itself.
    scpiListMode = 1;
    char answer[64];
    char empty[] = "";
    scpi_analize_listAllCommands(&consoleLink, empty, answer, 64, 0, 0);
    EXPECT_EQ(scpiListMode, 0);  // the instrument is back to normal work
    EXPECT_EQ(root, nullptr);

    const std::string supported = readAll("SCPI_Commands.txt");
    const std::string unsupported = readAll("SCPI_Not_Supp_Commands.txt");
    // Names are listed in full, with optional nodes written out and suffix marks dropped. The
    // newline in the search text pins the end of the line, so a longer command with the same
    // beginning does not count.
    EXPECT_NE(supported.find("SOURce:FREQuency:CW:FIXed\n"), std::string::npos);
    EXPECT_NE(supported.find("OUTPut:BLANking:STATe\n"), std::string::npos);
    EXPECT_NE(supported.find("TRIGger:SEQuence:SOURce\n"), std::string::npos);
    EXPECT_NE(supported.find("THIS:IS:A:VERY:LONG:SCPI:NODE:REALly:VERY:LONG:HAVE:FUN\n"), std::string::npos);
    EXPECT_NE(supported.find("alcdac/\n"), std::string::npos);
    // Guarded leaves without an installed operation go to this file, here the event count and the
    // temperature. A direct one such as alcdac/ counts as supported even with an empty slot.
    EXPECT_NE(unsupported.find("TRIGger:SEQuence:ECOunt\n"), std::string::npos);
    EXPECT_NE(unsupported.find("SYSTem:TEMPerature\n"), std::string::npos);
    EXPECT_EQ(supported.find("ECOunt"), std::string::npos);
    // Nothing ran on the way.
    EXPECT_TRUE(dev.log.empty());
    EXPECT_EQ(dev.triggered, 0);
    EXPECT_EQ(Device_unregisteredFunctionCalls, calls);

    // Back in normal mode, commands run again; a second listing starts afresh.
    EXPECT_EQ(runUnit(&consoleLink, "OUTP ON").status, 0);
    // The first listing switched the mode off, so it is set again. Equal text afterwards shows
    // that the file is rewritten rather than appended to and that no position is left over from
    // the first pass.
    scpiListMode = 1;
    scpi_analize_listAllCommands(&consoleLink, empty, answer, 64, 0, 0);
    EXPECT_EQ(readAll("SCPI_Commands.txt"), supported);
    ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
