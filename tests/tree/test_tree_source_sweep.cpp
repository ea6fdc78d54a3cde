// The SWEep, LIST, CHIRp and CORRection rows of the SOURce tree: their special
// leaves on faked device operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree_fixture.h"

namespace {

// Runs tables of commands against a small simulated device whose state is the variables below.
// SetUp() points the device slots at lambdas that read or change this state, and TearDown()
// empties those slots again before the base class cleans up. Most tests hand their units to
// runAll(), where one row's effect is the next row's starting point, so the order of rows matters.
// Where a refused unit must not reach the device, the recorded calls are compared as well.
std::vector<std::string> calls;
uint32_t count = 7;
uint32_t points = 11;
int32_t blankInvalid = 1;
uint32_t manualPoint = 3;
const kx_time pointTime = 4e-4, pointTimeMin = 1e-6, pointTimeMax = 1.0;

class SweepRows : public treetest::Tree {
protected:
    void SetUp() override
    {
        Tree::SetUp();
        calls.clear();
        count = 7;
        blankInvalid = 1;
        manualPoint = 3;
        Device_getSweepCount = [](Device*) { return count; };
        // The u suffix matters: the lambda must return exactly the slot's unsigned type to convert
        // to its function pointer.
        Device_getListSweepCountMin = [](Device*) { return 1u; };
        Device_getListSweepCountMax = [](Device*) { return 100u; };
        // Zero stands for an endless count: INF arrives here as 0, and a stored 0 is answered as
        // INF.
        Device_setSweepCount = [](Device*, uint32_t n) {
            calls.push_back("setSweepCount " + std::to_string(n));
            count = n;
            return 0;
        };
        Device_getSweepPoints = [](Device*) { return points; };
        // Stores the number before judging it, so a refused value still lands in points. The -222
        // for fewer than 2 lets a test see the setter's own result come through as the error.
        Device_setSweepPoints = [](Device*, uint32_t n) {
            calls.push_back("setSweepPoints " + std::to_string(n));
            points = n;
            return n < 2 ? -222 : 0;
        };
        Device_getPointTime = [](Device*) { return &pointTime; };
        Device_getPointTimeMin = [](Device*) { return &pointTimeMin; };
        Device_getPointTimeMax = [](Device*) { return &pointTimeMax; };
        // Assignment binds tighter than the comma, so this stores the mode and then returns 0 for
        // success. The same form is used for the manual point.
        Device_setSweepListBlankInvalidOff = [](Device*) { return blankInvalid = 0, 0; };
        Device_setSweepListBlankInvalidThis = [](Device*) { return blankInvalid = 1, 0; };
        Device_setSweepListBlankInvalidAll = [](Device*) { return blankInvalid = 2, 0; };
        Device_isSweepListBlankInvalidOff = [](Device*) { return blankInvalid == 0; };
        Device_isSweepListBlankInvalidThis = [](Device*) { return blankInvalid == 1; };
        Device_isSweepListBlankInvalidAll = [](Device*) { return blankInvalid == 2; };
        Device_getListManualPoint = [](Device*) { return manualPoint; };
        Device_getListManualPointMin = [](Device*) { return 1u; };
        Device_getListManualPointMax = [](Device*) { return 9u; };
        Device_setListManualPoint = [](Device*, uint32_t n) { return manualPoint = n, 0; };
        // The steps have no limits of their own; only a number given to LIST:MAN is held between 1
        // and 9.
        Device_setListManualUp = [](Device*) { return ++manualPoint, 0; };
        Device_setListManualDown = [](Device*) { return --manualPoint, 0; };
        Device_addFlatnessPoint = [](Device*, const kx_freq* f, const kx_pow* p) {
            calls.push_back("addFlatnessPoint " + std::to_string(f->integer) + " " + std::to_string(*p));
            return 0;
        };
        // Adds the index to 1 GHz, so the answer shows which point was asked for.
        Device_getFlatnessPoint = [](Device*, uint32_t i, kx_freq* f, kx_pow* p) {
            *f = kx_freq{1'000'000'000 + static_cast<int64_t>(i), 0};
            *p = -3.0f;
            return 0;
        };
    }
    void TearDown() override
    {
        // The slots are grouped by signature because a braced list in a range-for needs one common
        // pointer type. A slot added to SetUp() must also be added to the group of its type here.
        for (auto* s : {&Device_getSweepCount, &Device_getListSweepCountMin, &Device_getListSweepCountMax,
                        &Device_getSweepPoints, &Device_getListManualPoint, &Device_getListManualPointMin,
                        &Device_getListManualPointMax})
            kx_uninstall(*s);
        for (auto* s : {&Device_setSweepCount, &Device_setSweepPoints, &Device_setListManualPoint})
            kx_uninstall(*s);
        for (auto* s : {&Device_getPointTime, &Device_getPointTimeMin, &Device_getPointTimeMax})
            kx_uninstall(*s);
        for (auto* s : {&Device_setSweepListBlankInvalidOff, &Device_setSweepListBlankInvalidThis,
                        &Device_setSweepListBlankInvalidAll, &Device_setListManualUp, &Device_setListManualDown})
            kx_uninstall(*s);
        for (auto* s : {&Device_isSweepListBlankInvalidOff, &Device_isSweepListBlankInvalidThis,
                        &Device_isSweepListBlankInvalidAll})
            kx_uninstall(*s);
        kx_uninstall(Device_addFlatnessPoint);
        kx_uninstall(Device_getFlatnessPoint);
        // Comes last, so the fakes are gone before the base fixture is taken down.
        Tree::TearDown();
    }
    // Each unit as its own program message: answer and errors.
    struct Case {
        const char* unit;
        const char* answer;
        // The complete list in order; an empty one means the unit must succeed.
        std::vector<int32_t> errors;
    };
    void runAll(const std::vector<Case>& cases)
    {
        // Errors are read after each unit, so one row's error can't be counted against the next. A
        // failed row doesn't stop the rest, and the unit is printed with the failure.
        for (const Case& c : cases) {
            EXPECT_EQ(run(c.unit), c.answer) << c.unit;
            EXPECT_EQ(errors(), c.errors) << c.unit;
        }
    }
};

TEST_F(SweepRows, CountsTakeInfinite)
{
    // INF is stored as 0 and read back as INF. A plain 0 is a number and is raised to the minimum
    // of 1, so only the word gives an endless count.
    runAll({
        {"SWE:COUN?", "7", {}},
        {"SWE:COUN INF", "", {}},
        {"SWE:COUN?", "INF", {}},
        {"SWE:FREQ:COUN? MAX", "100", {}},
        {"SOUR:SWE:COUN 0", "", {}},  // through the handler: clamped to the minimum
        {"SWE:COUN?", "1", {}},
        {"SWE:COUN INF,2", "", {-108}},
    });
    // INF,2 left no call: the surplus parameter is found before anything is set.
    EXPECT_EQ(calls, (std::vector<std::string>{"setSweepCount 0", "setSweepCount 1"}));
}

TEST_F(SweepRows, PointsAreOneUnsignedNumberStraightToTheSetter)
{
    // 1001.4 reaches the setter as 1001, while 1 goes through unchanged and comes back as -222.
    // The other refused units fail on their parameters and never get to the setter.
    runAll({
        {"SWE:POIN 1001.4", "", {}},
        {"SWE:POIN?", "1001", {}},
        {"SWE:POIN 1", "", {-222}},  // not clamped: the setter's result
        {"SWE:POIN", "", {-109}},
        {"SWE:POIN 3,4", "", {-108}},
        {"SWE:POIN ABC", "", {-224}},
        {"SWE:POIN? 5", "", {-108}},
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"setSweepPoints 1001", "setSweepPoints 1"}));
    // The total covers the whole test, so the setter's -222 added no panel line.
    EXPECT_EQ(treetest::panelLines.size(), 3u) << "points, level step and frequency step after the good one";
}

TEST_F(SweepRows, ThePointTimeIsReadOnly)
{
    // MAX is answered from the limit getter, and the set form is an undefined header even with a
    // valid time and unit.
    runAll({
        {"SWE:TPO?", "4.000000E-04", {}},
        {"SWE:TPO? MAX", "1.000000E+00", {}},
        {"SWE:TPO 1 ms", "", {-113}},
    });
}

TEST_F(SweepRows, BlankingOfInvalidPointsTakesABooleanToo)
{
    // ON is tried while ALL is active, which shows that it doesn't fall back to THIS. Both 0 and
    // OFF switch blanking off, and the query then answers 0, not OFF.
    runAll({
        {"SWE:BLAN:INV?", "THIS", {}},
        {"SWE:BLAN:INV ALL", "", {}},
        {"SWE:BLAN:INV?", "ALL", {}},
        {"SWE:BLAN:INV ON", "", {}},
        {"SWE:BLAN:INV?", "ALL", {}},  // true leaves the setting
        {"SWE:BLAN:INV 0", "", {}},
        {"SWE:BLAN:INV?", "0", {}},
        {"SWE:BLAN:INV THIS", "", {}},
        {"SWE:BLAN:INV OFF", "", {}},
        {"SWE:BLAN:INV?", "0", {}},
        {"SWE:BLAN:INV MAYBE", "", {-224}},
        {"SWE:BLAN:INV THIS,ALL", "", {-108}},
    });
}

TEST_F(SweepRows, TheManualPointStepsUpAndDown)
{
    // Starting from 3, the point goes to 4, back to 3, then 2, is set to 5, and 50 is cut to the
    // maximum of 9.
    runAll({
        {"LIST:MAN UP", "", {}},
        {"LIST:MAN?", "4", {}},
        {"LIST:MAN DOWN", "", {}},
        {"LIST:MAN DOWN", "", {}},
        {"LIST:MAN?", "2", {}},
        {"LIST:MAN 5", "", {}},
        {"LIST:MAN?", "5", {}},
        {"LIST:MAN 50", "", {}},  // clamped
        {"LIST:MAN?", "9", {}},
    });
}

TEST_F(SweepRows, FlatnessPairsGoInAndComeOutAsFrequencyCommaLevel)
{
    // A pair needs exactly two values: one gives -109 and three give -108. The query needs its
    // index, so leaving it out is -109 too. Index 2 answers 1 GHz plus 2, as the fake getter
    // defines it.
    runAll({
        {"CORR:FLAT:PAIR 1 GHz,-3 dBm", "", {}},
        {"CORR:FLAT:PAIR? 0", "1000000000.00000000000000000000,-3.000000", {}},
        {"CORR:FLAT:PAIR? 2", "1000000002.00000000000000000000,-3.000000", {}},
        {"CORR:FLAT:PAIR 1 GHz", "", {-109}},
        {"CORR:FLAT:PAIR 1 GHz,2,3", "", {-108}},
        {"CORR:FLAT:PAIR 1 XYZ,2", "", {-131}},
        {"CORR:FLAT:PAIR?", "", {-109}},
    });
    // The three faulty pairs added nothing, not even the one whose level was valid.
    EXPECT_EQ(calls, (std::vector<std::string>{"addFlatnessPoint 1000000000 -3.000000"}));
}

TEST_F(SweepRows, AQueryAnswerThatDoesNotFitIsAQueryError)
{
    // Room for the frequency but not for the comma and the level.
    std::vector<char> unit{'C', 'O', 'R', 'R', ':', 'F', 'L', 'A', 'T', ':', 'P', 'A', 'I', 'R', '?', ' ', '0', '\0'};
    // The buffer is larger than the 32 passed as its size, which leaves the parser its spare room
    // past the limit. The frequency alone takes 31 characters: ten digits, the point and twenty
    // decimals.
    std::vector<char> answer(64 + SCPI_LINK_ANS_SPARE, '\0');
    // This test calls the parser directly to choose the answer size, so it ends the previous
    // message itself.
    endMessage();
    const int n = scpi_parser(&host, unit.data(), answer.data(), 32, 0, 0);
    // No part of the answer may be reported as usable, although the frequency did fit.
    EXPECT_LE(n, 0);
    EXPECT_EQ(errors(), (std::vector<int32_t>{-400}));
}

TEST_F(SweepRows, TheNotExecutableRowsAnswerUndefinedHeader)
{
    // Set and query forms are mixed on purpose; each must give the same error and an empty answer.
    for (const char* unit : {"SWE:TRIG:TYPE NORM", "SWE:FREQ:TRIG:SEQ2:SOUR IMM", "SWE:TRIG", "SWE:TRIG:INIT:CONT ON",
                             "SWE:TRIG:OUTP:POL NORM", "SWE:TRIG:EXT:DEL?", "CHIR:PER 1 ms", "CHIR:PER?"}) {
        EXPECT_EQ(run(unit), "") << unit;
        EXPECT_EQ(errors(), (std::vector<int32_t>{-113})) << unit;
    }
}

}  // namespace
