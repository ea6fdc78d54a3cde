// The ROSCillator rows of the SOURce tree on recording fakes of the reference
// operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/slot_override.h"
#include "tree_fixture.h"

namespace {

using kxtest::SlotOverride;
using treetest::panelLines;
using Calls = std::vector<std::string>;

// Each test sends program messages through run() and compares three results: the answer text, the
// error numbers from errors() and the device calls noted here. Fakes put in by the fixture write
// to these file-level variables, and the fake queries read them back, so a set command followed by
// its query goes the whole way round. The variables outlive a single test, which is why SetUp()
// restores them. A test that needs a further operation, or needs one absent, overrides that slot
// locally.
Calls calls;
bool external = false, sysClock = false, locked = false;
kx_freq reference{10000000, 0};
const kx_freq lower{1000000, 0};
const kx_freq higher{100000000, 0};
const kx_freq refMin{5000000, 0};
const kx_freq refMax{20000000, 0};

class RoscRows : public treetest::Tree {
protected:
    // The slot type is spelled out because C++ doesn't deduce class template arguments for a
    // non-static data member; the local overrides in the tests can leave it out. The lambdas
    // capture nothing, so they convert to plain function pointers and must keep their state at
    // file level.
    SlotOverride<decltype(Device_setReferenceSourceInternal)> setInt{Device_setReferenceSourceInternal, [](Device*) {
        calls.push_back("internal");
        external = false;
        return 0;
    }};
    SlotOverride<decltype(Device_setReferenceSourceExternal)> setExt{Device_setReferenceSourceExternal, [](Device*) {
        calls.push_back("external");
        external = true;
        return 0;
    }};
    SlotOverride<decltype(Device_isReferenceSourceInternal)> isInt{Device_isReferenceSourceInternal,
                                                                   [](Device*) { return !external; }};
    SlotOverride<decltype(Device_isReferenceSourceExternal)> isExt{Device_isReferenceSourceExternal,
                                                                   [](Device*) { return external; }};
    SlotOverride<decltype(Device_isReferencePhaselocked)> isLocked{Device_isReferencePhaselocked,
                                                                   [](Device*) { return locked; }};
    // Hands out the address of the shared variable, so a query after a set sees the value that
    // setRef stored.
    SlotOverride<decltype(Device_getReferenceFrequency)> getRef{Device_getReferenceFrequency,
                                                                [](Device*) -> const kx_freq* { return &reference; }};
    SlotOverride<decltype(Device_getReferenceFrequencyMin)> getRefMin{
        Device_getReferenceFrequencyMin, [](Device*) -> const kx_freq* { return &refMin; }};
    SlotOverride<decltype(Device_getReferenceFrequencyMax)> getRefMax{
        Device_getReferenceFrequencyMax, [](Device*) -> const kx_freq* { return &refMax; }};
    // Only the integer part goes into the log, but the whole value is stored. The number logged is
    // the one that arrives after any limiting, which lets a test see the clamping.
    SlotOverride<decltype(Device_setReferenceFrequency)> setRef{Device_setReferenceFrequency,
                                                                [](Device*, const kx_freq* f) {
                                                                    calls.push_back("reference " +
                                                                                    std::to_string(f->integer));
                                                                    reference = *f;
                                                                    return 0;
                                                                }};
    SlotOverride<decltype(Device_getReferenceFrequencyLower)> getLower{
        Device_getReferenceFrequencyLower, [](Device*) -> const kx_freq* { return &lower; }};

    // The member overrides are already in place when this runs, since they are initialised with
    // the fixture object. Only the values behind them need resetting.
    void SetUp() override
    {
        Tree::SetUp();
        calls.clear();
        external = sysClock = locked = false;
        reference = {10000000, 0};
    }
};

TEST_F(RoscRows, SourceMembersCountErrorsAndUninstalledSources)
{
    run("ROSC:SOUR EXT");
    EXPECT_EQ(run("ROSC:SOUR?"), "EXT");
    EXPECT_EQ(panelLines, (std::vector<std::string>{"hcupdate_roscSour"}));
    // A missing parameter and a surplus one also give -113 here, the same as an unknown or
    // uninstalled source, and not -109 or -108.
    for (const char* unit : {"ROSC:SOUR SLAV", "ROSC:SOUR DIR", "ROSC:SOUR XYZ", "ROSC:SOUR", "ROSC:SOUR INT,EXT"})
        run(unit);
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113, -113, -113, -113, -113}));
    run("ROSC:SOUR INT");
    EXPECT_EQ(run("ROSC:SOUR?"), "INT");
    // Two entries prove that none of the five refused units reached a setter.
    EXPECT_EQ(calls, (Calls{"external", "internal"}));
    EXPECT_TRUE(errors().empty());
}

TEST_F(RoscRows, SystemClockHasTwoNamesAndOneAnswer)
{
    SlotOverride set(Device_setReferenceSourceExternalSysClock, [](Device*) {
        calls.push_back("sysclock");
        sysClock = true;
        return 0;
    });
    SlotOverride is(Device_isReferenceSourceExternalSysClock, [](Device*) { return sysClock; });
    // The fake system clock setter leaves external alone, so the fixture's version of this query
    // would still report internal. It has to say false for the clock to be the one active source.
    SlotOverride notInternal(Device_isReferenceSourceInternal, [](Device*) { return false; });
    run("ROSC:SOUR EXTS");
    run("ROSC:SOUR CIN");
    EXPECT_EQ(calls, (Calls{"sysclock", "sysclock"}));
    // Both names set the same source, but the query answers CIN, while the list below names it
    // EXTS.
    EXPECT_EQ(run("ROSC:SOUR?"), "CIN");
    // The list of sources follows what is installed.
    EXPECT_EQ(run("ROSC:SOUR:AVAI?"), "0,INT,EXT,EXTS");
    EXPECT_TRUE(errors().empty());
}

TEST_F(RoscRows, AvailableSourcesOfTheModels)
{
    EXPECT_EQ(run("ROSC:SOUR:AVAI?"), "0,INT,EXT");
    EXPECT_EQ(run("ROSC:SOUR:AVAI? 3"), "0,INT,EXT");  // parameters are not read
    // Only the setters are taken away and the is-queries stay, so it is the setters that decide
    // what the list contains. The leading 0 remains even when no source is left.
    SlotOverride<decltype(Device_setReferenceSourceInternal)> noInt(Device_setReferenceSourceInternal, nullptr);
    SlotOverride<decltype(Device_setReferenceSourceExternal)> noExt(Device_setReferenceSourceExternal, nullptr);
    EXPECT_EQ(run("ROSC:SOUR:AVAI?"), "0");
    EXPECT_TRUE(errors().empty());
}

TEST_F(RoscRows, LockIgnoresParameters)
{
    EXPECT_EQ(run("ROSC:LOCK?"), "0");
    locked = true;
    EXPECT_EQ(run("ROSC:LOCK? 7"), "1");
    EXPECT_TRUE(errors().empty());
    // There is no command form, so setting the lock is an undefined header.
    run("ROSC:LOCK 1");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113}));
}

TEST_F(RoscRows, ExternalFrequencyRangeQueriesAndTheHandlersRules)
{
    EXPECT_EQ(run("ROSC:EXT:FREQ? LOW"), "1000000.00000000000000000000");
    EXPECT_EQ(run("ROSC:EXT:FREQ? lower"), "1000000.00000000000000000000");
    EXPECT_EQ(run("ROSC:EXT:FREQ? MIN"), "5000000.00000000000000000000");
    // Without a parameter the current reference is answered, not a limit.
    EXPECT_EQ(run("ROSC:EXT:FREQ?"), "10000000.00000000000000000000");
    EXPECT_TRUE(errors().empty());
    // HIGHer's getter is not installed: the handler takes it and knows no HIGH.
    EXPECT_EQ(run("ROSC:EXT:FREQ? HIGH"), "");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113}));
    SlotOverride high(Device_getReferenceFrequencyHigher, [](Device*) -> const kx_freq* { return &higher; });
    EXPECT_EQ(run("ROSC:EXT:FREQ? HIGH"), "100000000.00000000000000000000");
    // 50 MHz lies above refMax, so the setter receives 20000000. The limit is the maximum of 20
    // MHz and not the 100 MHz that HIGHer answers.
    run("ROSC:EXT:FREQ 50 MHz");
    EXPECT_EQ(calls, (Calls{"reference 20000000"}));
    EXPECT_EQ(panelLines, (std::vector<std::string>{"hcupdate_roscExtFreq"}));
    // LOW is a word of the query only; as a value to set it is rejected with -131.
    run("ROSC:EXT:FREQ LOW");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-131}));
}

TEST_F(RoscRows, OvenStateSucceedsWithoutEffectAndHasNoQuery)
{
    // Neither oven operation is installed yet, and the command still succeeds.
    run("ROSC:INT:STAT ON");
    EXPECT_TRUE(errors().empty());
    run("ROSC:INT:STAT?");
    run("ROSC:INT:STAT");
    run("ROSC:INT:STAT MAYBE");
    // In the order sent: no query form, no parameter, and a word that is not a boolean.
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113, -109, -224}));
    SlotOverride on(Device_enableOCXO, [](Device*) {
        calls.push_back("ocxoOn");
        return -240;  // not used by the leaf
    });
    SlotOverride off(Device_disableOCXO, [](Device*) {
        calls.push_back("ocxoOff");
        return 0;
    });
    run("ROSC:INT:STAT 1");
    run("ROSC:INT:STAT OFF");
    EXPECT_EQ(calls, (Calls{"ocxoOn", "ocxoOff"}));
    EXPECT_TRUE(errors().empty());
}

TEST_F(RoscRows, TuningHasTwoNames)
{
    // Static, because a lambda without captures can't reach an ordinary local. It would keep its
    // contents if the test were repeated, hence the clear().
    static std::vector<double> tunings;
    tunings.clear();
    SlotOverride set(Device_setInternalReferenceTuning, [](Device*, double v) {
        tunings.push_back(v);
        return 0;
    });
    SlotOverride max(Device_getInternalReferenceTuningMax, [](Device*) { return 1.0; });
    run("ROSC:INT:TUNE 0.5");
    // The short name takes the same path, limit included: 3 is above the maximum of 1.0, so 1.0 is
    // passed on.
    run("ROSC:INT:TUN 3");
    EXPECT_EQ(tunings, (std::vector<double>{0.5, 1.0}));
    EXPECT_TRUE(errors().empty());
}

}  // namespace
