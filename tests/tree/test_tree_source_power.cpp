// The POWer rows of the SOURce tree (level, mode, step attenuator, ALC) on
// recording fakes of their device operations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scpi/scpi_stringconv.h"
#include "support/slot_override.h"
#include "tree_fixture.h"

namespace {

using kxtest::SlotOverride;
using treetest::panelLines;
using Calls = std::vector<std::string>;

// Drives the POWer commands through the parser against a small fake device whose level, limits,
// ALC switches and attenuation list live in the variables below. The fakes are members of the
// fixture, so they are in place for the whole of each test, while the values behind them are set
// back in its setup. Each operation that changes something adds a line to this list, and tests
// compare it with the error queue and the panel updates. A few operations are left out on purpose,
// to show how their leaves answer without them.
Calls calls;
// The query hands out the address of this variable, so it has to outlive the call. The setter
// writes it, which lets a test read back what the parser really passed on.
kx_pow level = 0.0f;
// The lower and upper limits that the parser's clamping is measured against: -200 becomes -110,
// and 30 becomes 20.
const kx_pow levelMin = -110.0f;
const kx_pow levelMax = 20.0f;
bool alcOn = false, bandwidthLow = false;
std::vector<kx_pow> attenuations;
// Kept apart from the size of the list, so that a test can make the device claim more entries than
// it has written.
int32_t attenuationCount = 0;
int attenuationResult = 0;

// Each override names its slot type with decltype, because a class template can't deduce its
// arguments for a non-static data member. The low-bandwidth setter, the search and the controller
// operations are not among the members; tests rely on that.
class PowerRows : public treetest::Tree {
protected:
    SlotOverride<decltype(Device_setPowerFixed)> setFixed{Device_setPowerFixed, [](Device*, const kx_pow* p) {
        // The text form has six decimals, which is why the expected lines read like "setPower
        // -10.000000".
        calls.push_back("setPower " + std::to_string(*p));
        level = *p;
        return 0;
    }};
    SlotOverride<decltype(Device_getPowerFixed)> getFixed{Device_getPowerFixed,
                                                          [](Device*) -> const kx_pow* { return &level; }};
    SlotOverride<decltype(Device_getPowerMin)> getMin{Device_getPowerMin,
                                                      [](Device*) -> const kx_pow* { return &levelMin; }};
    SlotOverride<decltype(Device_getPowerMax)> getMax{Device_getPowerMax,
                                                      [](Device*) -> const kx_pow* { return &levelMax; }};
    SlotOverride<decltype(Device_setPowerModeFixed)> modeFixed{Device_setPowerModeFixed, [](Device*) {
        calls.push_back("modeFixed");
        return 0;
    }};
    // Fixed at true, so the mode query answers LIST whatever was set before.
    SlotOverride<decltype(Device_isPowerModeList)> isList{Device_isPowerModeList, [](Device*) { return true; }};
    SlotOverride<decltype(Device_enableAlc)> enableAlc{Device_enableAlc, [](Device*) {
        calls.push_back("enableAlc");
        alcOn = true;
        return -200;  // not used by the leaf
    }};
    SlotOverride<decltype(Device_disableAlc)> disableAlc{Device_disableAlc, [](Device*) {
        calls.push_back("disableAlc");
        alcOn = false;
        return 0;
    }};
    SlotOverride<decltype(Device_isAlcEnabled)> isAlc{Device_isAlcEnabled, [](Device*) { return alcOn; }};
    SlotOverride<decltype(Device_setAlcBandwidthHigh)> bwHigh{Device_setAlcBandwidthHigh, [](Device*) {
        calls.push_back("bandwidthHigh");
        bandwidthLow = false;
        return -200;  // not used by the leaf
    }};
    SlotOverride<decltype(Device_isAlcBandwidthLow)> isLow{Device_isAlcBandwidthLow,
                                                           [](Device*) { return bandwidthLow; }};
    SlotOverride<decltype(Device_getAvailableAttenuations)> available{
        Device_getAvailableAttenuations, [](Device*, float* out, int32_t* n) {
            calls.push_back("available");
            // Writes at most 64 values, the size of the array the leaf hands in, even where the
            // reported count is larger.
            for (std::size_t i = 0; i < attenuations.size() && i < 64; ++i)
                out[i] = attenuations[i];
            *n = attenuationCount;
            return attenuationResult;
        }};

    void SetUp() override
    {
        // The base setup comes first. The variables are at namespace level and would otherwise
        // carry values from one test to the next.
        Tree::SetUp();
        calls.clear();
        level = 0.0f;
        alcOn = bandwidthLow = false;
        attenuations = {0.0f, 10.0f, 20.0f};
        attenuationCount = 3;
        attenuationResult = 0;
    }

    // One query with a small answer area.
    std::string runInRoom(const char* unit, int32_t room, int32_t* length)
    {
        // Ends the message in progress, so that the unit starts from the root of the tree and not
        // from a stored path.
        endMessage();
        std::vector<char> text(unit, unit + std::strlen(unit) + 1);
        // The parser is told only the room, but gets a buffer with the spare bytes it may use
        // beyond that. A length of zero or less gives an empty string.
        std::vector<char> answer(static_cast<std::size_t>(room) + SCPI_LINK_ANS_SPARE, '\0');
        *length = scpi_parser(&host, text.data(), answer.data(), room, 0, 0);
        return std::string(answer.data(), static_cast<std::size_t>(*length > 0 ? *length : 0));
    }
};

TEST_F(PowerRows, EveryFormOfTheLevelReachesTheFixedLevelClamped)
{
    // Five spellings of the same setting, then one value beyond each limit. Each passes with no
    // error, as clamping is silent.
    for (const char* unit : {"POW -10", "POW:LEV -11", "POW:LEV:IMM -12", "POW:LEV:IMM:AMPL -13", "POW:AMPL -14",
                             "SOUR1:POW 30", "POW -200"})
        run(unit);
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(calls, (Calls{"setPower -10.000000", "setPower -11.000000", "setPower -12.000000",
                            "setPower -13.000000", "setPower -14.000000", "setPower 20.000000",
                            "setPower -110.000000"}));
    // Reads back the value after clamping, -110, and not the -200 that was sent.
    EXPECT_EQ(run("POW?"), "-110.000000");
    run("SOUR2:POW 0");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113}));
    // The centre of a level sweep has limits but no setting.
    run("POW:CENT 0");
    EXPECT_EQ(run("POW:CENT?"), "");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113, -113}));
}

TEST_F(PowerRows, ModeAcceptsAnUnknownMemberAndAnswersTheFirstTrueTest)
{
    run("POW:MODE CW");
    // The unknown name is accepted, reaches no operation and still causes a panel update. SWE is
    // known but has no setter, so it gives an error and no update: two panel lines for three
    // commands.
    run("POW:MODE XYZ");
    EXPECT_TRUE(errors().empty());
    run("POW:MODE SWE");  // not installed
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113}));
    EXPECT_EQ(calls, (Calls{"modeFixed"}));
    EXPECT_EQ(panelLines, (std::vector<std::string>{"hcupdate_powerMode", "hcupdate_powerMode"}));
    EXPECT_EQ(run("POW:MODE?"), "LIST");
}

TEST_F(PowerRows, AttenuationListJoinsTheLevels)
{
    EXPECT_EQ(run("POW:ATT:LIST?"), "0.000000,10.000000,20.000000");
    EXPECT_TRUE(errors().empty());
    calls.clear();
    // The surplus parameter is refused before the device is asked, so the call list stays empty.
    EXPECT_EQ(run("POW:ATT:LIST? 5"), "");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-108}));
    EXPECT_TRUE(calls.empty());
    // The fake still fills the array, but its result counts: nothing of the list is answered, and
    // its own error code is passed on.
    attenuationResult = -240;
    EXPECT_EQ(run("POW:ATT:LIST?"), "");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-240}));
}

TEST_F(PowerRows, AttenuationListThatDoesNotFitIsAQueryError)
{
    int32_t length = -1;
    // The joined list is 28 characters long, so it is too much for 20 and fits in 40. No shortened
    // list is sent; the answer is empty with -400.
    EXPECT_EQ(runInRoom("POW:ATT:LIST?", 20, &length), "");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-400}));
    EXPECT_EQ(runInRoom("POW:ATT:LIST?", 40, &length), "0.000000,10.000000,20.000000");
    EXPECT_TRUE(errors().empty());
}

TEST_F(PowerRows, AttenuationListNeverReadsPastTheLeafsArray)
{
    attenuations.assign(64, 5.0f);
    // The device claims 1000 entries while the array holds 64. The answer must stop at 64: 64
    // times 8 characters and 63 commas make 575, so the room of 1024 is not what limits it.
    attenuationCount = 1000;
    std::string expected = "5.000000";
    for (int i = 1; i < 64; ++i)
        expected += ",5.000000";
    int32_t length = 0;
    EXPECT_EQ(runInRoom("POW:ATT:LIST?", 1024, &length), expected);
    EXPECT_TRUE(errors().empty());
}

TEST_F(PowerRows, AlcStateNeedsBothSwitches)
{
    run("POW:ALC ON");
    run("POW:ALC:STAT 0");
    EXPECT_EQ(calls, (Calls{"enableAlc", "disableAlc"}));
    EXPECT_TRUE(errors().empty());  // the switch's own result is not used
    EXPECT_EQ(panelLines, (std::vector<std::string>{"hcupdate_powAlcState", "hcupdate_powAlcState"}));
    // Set directly, as the last command switched the ALC off and the query would answer 0.
    alcOn = true;
    EXPECT_EQ(run("POW:ALC?"), "1");
    run("POW:ALC MAYBE");
    run("POW:ALC");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-224, -109}));
    {
        // Takes away one of the two switches for this block. Even ON and the query then fail with
        // -113, although their own operations are still installed, and nothing is called.
        SlotOverride<decltype(Device_disableAlc)> gone(Device_disableAlc, nullptr);
        calls.clear();
        run("POW:ALC ON");
        EXPECT_EQ(run("POW:ALC?"), "");
        EXPECT_EQ(errors(), (std::vector<int32_t>{-113, -113}));
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(PowerRows, AlcBandwidthTakesHighOrLowOnly)
{
    struct Case {
        const char* unit;
        Calls calls;
        std::vector<int32_t> errors;
    };
    // Every refusal is -224, including a missing or a second parameter, where other leaves give
    // -109 or -108. LOW is a valid name but has no setter here, and it ends the same way.
    const Case cases[] = {
        {"POW:ALC:BWID HIGH", {"bandwidthHigh"}, {}},
        {"POW:ALC:BAND high", {"bandwidthHigh"}, {}},
        {"POW:ALC:BWID MED", {}, {-224}},
        {"POW:ALC:BWID", {}, {-224}},
        {"POW:ALC:BWID HIGH,LOW", {}, {-224}},
        {"POW:ALC:BWID LOW", {}, {-224}},  // not installed
    };
    for (const Case& c : cases) {
        calls.clear();
        run(c.unit);
        EXPECT_EQ(calls, c.calls) << c.unit;
        EXPECT_EQ(errors(), c.errors) << c.unit;
    }
    EXPECT_EQ(run("POW:ALC:BWID?"), "HIGH");
    // There is no setter for low, so the flag is changed directly to bring out the other answer.
    bandwidthLow = true;
    EXPECT_EQ(run("POW:ALC:BAND?"), "LOW");
    EXPECT_TRUE(errors().empty());
}

TEST_F(PowerRows, SearchOnceRunsWithoutASearchAndTheRestIsUndefined)
{
    // No search operation is installed yet, and ONCE still succeeds, as a command and even with a
    // question mark. Other parameters, or none, give -113.
    run("POW:ALC:SEAR ONCE");
    run("POW:ALC:SEAR? ONCE");
    EXPECT_TRUE(errors().empty());
    run("POW:ALC:SEAR 1");
    run("POW:ALC:SEAR?");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113, -113}));
    SlotOverride once(Device_doAlcSearchOnce, [](Device*) {
        calls.push_back("searchOnce");
        // Unlike the ALC switches, the search has its result reported: -200 reaches the error
        // queue.
        return -200;
    });
    run("POW:ALC:SEAR ONCE");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-200}));
    EXPECT_EQ(calls, (Calls{"searchOnce"}));
}

TEST_F(PowerRows, ReadOnlyAndUninstalledAttenuationAndControllerLeaves)
{
    SlotOverride crossing(Device_isExternalAttenuatorCrossing, [](Device*) { return true; });
    EXPECT_EQ(run("POW:ATT:AUTO:CROS?"), "1");
    // Three different reasons share one code: a read-only leaf, a known controller without a
    // setter, and an unknown name.
    run("POW:ATT:AUTO:CROS 1");
    run("POW:ALC:CONT FPGA");
    run("POW:ALC:CONT XYZ");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113, -113, -113}));
    SlotOverride setInternal(Device_setAlcControllerInternal, [](Device*) {
        calls.push_back("controllerInternal");
        return 0;
    });
    // The query finds its answer by asking the tests for the members, so INT needs this one
    // besides the setter.
    SlotOverride isInternal(Device_isAlcControllerInternal, [](Device*) { return true; });
    run("POW:ALC:CONT INT");
    EXPECT_EQ(run("POW:ALC:CONT?"), "INT");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(calls, (Calls{"controllerInternal"}));
}

}  // namespace
