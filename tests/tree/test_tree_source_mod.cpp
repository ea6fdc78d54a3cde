// The AM, FM, PM and LFOutput rows of the SOURce tree and the PULM rows added
// beside the pulse module's, on recording fakes of their device operations.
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
using treetest::panelLines;
using Codes = std::vector<int32_t>;
using Lines = std::vector<std::string>;

// Not reset by ModRows, which is the plain tree fixture, so its tests clear this themselves before
// comparing. LfoRows does so in SetUp.
Lines calls;
// The sense is the reverse of the words: 1 is LOW and 0 is HIGH.
int32_t highpass = 0;
double depth = 0.0;
double fmDeviation = 0.0;
bool funcoutOn = false;
int lfoSource = 1;  // index into the LFO members below
int lfgShape = -1;  // -1 none, 0 sine, 1 triangle, 2 square

using ModRows = treetest::Tree;

TEST_F(ModRows, AmHighpassWordsAndItsDirectOperations)
{
    // Not installed: the direct calls run the sentinel, the query reads 0.
    EXPECT_EQ(run("AM:HPAS?"), "HIGH");
    // Without the setter the command is still taken and leaves no error, unlike most rows in this
    // file, which answer -113 when their operation is missing.
    run("AM:HPAS LOW");
    EXPECT_TRUE(errors().empty());

    calls.clear();
    highpass = 0;
    // The -200 it returns must not surface: the error list is expected to be empty after two calls
    // of this fake.
    SlotOverride set(Device_setAmHighpass, [](Device*, int32_t on) {
        calls.push_back("setAmHighpass " + std::to_string(on));
        highpass = on;
        return -200;  // not used
    });
    SlotOverride get(Device_getAmHighpass, [](Device*) { return highpass; });
    run("AM:HPAS LOW");
    EXPECT_EQ(run("AM:HPAS?"), "LOW");
    run("AM:HPAS HIGH");
    EXPECT_EQ(run("AM:HPAS?"), "HIGH");
    // An unknown word is accepted but does not reach the setter. The call list keeps just the
    // entries from LOW and HIGH.
    run("AM:HPAS MEDIUM");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(calls, (Lines{"setAmHighpass 1", "setAmHighpass 0"}));

    // Wrong counts are caught before the operation: -109 for a missing word, -108 for a surplus
    // one in the command or the query. The call count stays at 2.
    run("AM:HPAS");
    run("AM:HPAS LOW,HIGH");
    run("AM:HPAS? 1");
    EXPECT_EQ(errors(), (Codes{-109, -108, -108}));
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(ModRows, AmDepthTakesTheRatioUnitWithOrWithoutItsKeyword)
{
    // Starts at a value none of the commands sets, so each check proves that its own command
    // reached the setter.
    depth = 0.8;
    SlotOverride set(Device_setAmDepth, [](Device*, double d) {
        depth = d;
        return 0;
    });
    SlotOverride get(Device_getAmDepth, [](Device*) { return depth; });
    // PCT divides by 100, so 50 PCT is stored as 0.5. The suffix may also follow the number
    // without a space, and a bare 0.25 is already a ratio. The last two units leave out DEPT and
    // still reach the depth setter.
    run("AM:DEPT 50 PCT");
    EXPECT_DOUBLE_EQ(depth, 0.5);
    run("SOUR:AM 30PCT");
    EXPECT_DOUBLE_EQ(depth, 0.3);
    run("AM 0.25");
    EXPECT_DOUBLE_EQ(depth, 0.25);
    EXPECT_EQ(run("AM:DEPT?"), "0.250000000");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(panelLines, (Lines{"hcupdate_amDepth", "hcupdate_amDepth", "hcupdate_amDepth"}));
}

TEST_F(ModRows, EnumFormsOfTheModulationGroups)
{
    // Only these two operations are installed by the test. INT and SINE can therefore succeed,
    // while EXT fails although it is a known word.
    SlotOverride setInt(Device_setAmSourceInternal, [](Device*) {
        calls.push_back("amInt");
        return 0;
    });
    SlotOverride setSine(Device_setFmInternalShapeSine, [](Device*) {
        calls.push_back("fmSine");
        return 0;
    });
    calls.clear();
    struct Case {
        const char* unit;
        Codes errors;
    };
    // The groups differ in how they report a wrong count: AM:SOUR, FM:COUP and AM:INT:SHAP give
    // -113, while the FM and PM shapes give -109 for none and -108 for two. Merging the rows under
    // one rule would change these answers.
    const Case cases[] = {
        {"AM:SOUR XYZ", {-113}},     // rejecting
        {"AM:SOUR", {-113}},         // count -113
        {"AM:SOUR INT,EXT", {-113}},
        {"AM:SOUR INT", {}},
        {"AM:SOUR EXT", {-113}},     // member whose operation is missing
        {"FM:INT:SHAP", {-109}},     // rejecting, with the count error
        {"FM:INT:SHAP XYZ", {-113}},
        {"FM:INT:SHAP SINE", {}},
        {"PM:INT:SHAP RU,RD", {-108}},
        {"FM:COUP", {-113}},
        {"FM:COUP?", {-113}},        // no member tests true
        {"AM:INT:SHAP", {-113}},
        {"FM:AMPL 1", {-113}},       // not executable
        {"FM:CENT?", {-113}},
    };
    for (const Case& c : cases) {
        run(c.unit);
        EXPECT_EQ(errors(), c.errors) << c.unit;
    }
    EXPECT_EQ(calls, (Lines{"amInt", "fmSine"}));
}

TEST_F(ModRows, DeviationsTakeTheFrequencyUnitAndAnswerNineDecimals)
{
    // Given a known start value, because the fakes share this variable and nothing resets it
    // between tests.
    fmDeviation = 1000.0;
    SlotOverride set(Device_setFmDeviation, [](Device*, double v) {
        fmDeviation = v;
        return 0;
    });
    SlotOverride get(Device_getFmDeviation, [](Device*) { return fmDeviation; });
    // The upper limit is asked from this slot, so 1 GHz is cut to 25e6 without an error. The MAX
    // query answers the same limit and not the present deviation.
    SlotOverride max(Device_getFmDeviationMax, [](Device*) { return 25e6; });
    run("FM:DEV 10 kHz");
    EXPECT_EQ(run("FM:DEV?"), "10000.000000000");
    run("FM:DEV 1 GHz");
    EXPECT_EQ(fmDeviation, 25e6);  // clamped to the carrier's maximum
    EXPECT_EQ(run("FM:DEV? MAX"), "25000000.000000000");
    EXPECT_TRUE(errors().empty());
}

TEST_F(ModRows, UnitWithoutTheOperationsAnswersUndefinedHeader)
{
    // Set commands and queries alike give one -113 each. The empty panel list at the end shows
    // that a refused set is not announced as a change.
    for (const char* unit : {"AM:STAT?", "AM:STAT ON", "FM:DEV?", "PM:STAT 1", "AM:SENS?", "FM:SENS 1",
                             "AM:INT:FREQ?", "PM:INT:FREQ 1 kHz", "LFO:STAT?", "LFO:STAT ON", "LFO:FREQ?",
                             "LFO:AMPL 1", "LFO:DAC 3", "LFO:SHAP SINE", "LFO:SHAP?", "PULM:STAT?"}) {
        run(unit);
        EXPECT_EQ(errors(), (Codes{-113})) << unit;
    }
    EXPECT_TRUE(panelLines.empty());
}

// The AM rate is the LF generator's; without it the getter has no value.
TEST_F(ModRows, AmRateWithoutAValueIsAQueryError)
{
    // The getter is installed here but returns null. That is a query error, -400, whereas a
    // missing getter makes the same header undefined, -113, as in the test above.
    SlotOverride get(Device_getAmInternalFrequency, [](Device*) -> const kx_freq* { return nullptr; });
    int length = 99;
    EXPECT_EQ(run("AM:INT:FREQ?", nullptr, &length), "");
    EXPECT_EQ(errors(), (Codes{-400}));
}

class LfoRows : public treetest::Tree {
protected:
    // The -240 must not show up as an error. The state test expects only the -224 that comes from
    // its own bad word.
    SlotOverride<int (*)(Device*)> enable{Device_enableFuncout, [](Device*) {
                                              calls.push_back("enableFuncout");
                                              funcoutOn = true;
                                              return -240;  // not used
                                          }};
    SlotOverride<int (*)(Device*)> disable{Device_disableFuncout, [](Device*) {
                                               calls.push_back("disableFuncout");
                                               funcoutOn = false;
                                               return 0;
                                           }};
    // The query fakes derive their answer from the shared variables, so a setter fake that changes
    // one is visible in the next query, much like on a device.
    SlotOverride<bool (*)(Device*)> enabled{Device_isFuncoutEnabled, [](Device*) { return funcoutOn; }};
    SlotOverride<bool (*)(Device*)> isLfg{Device_isFuncoutSourceLfg, [](Device*) { return lfoSource == 1; }};
    SlotOverride<bool (*)(Device*)> isDac{Device_isFuncoutSourceDac, [](Device*) { return lfoSource == 5; }};
    SlotOverride<int (*)(Device*)> setDac{Device_setFuncoutSourceDac, [](Device*) {
                                              lfoSource = 5;
                                              return 0;
                                          }};
    SlotOverride<int (*)(Device*)> sine{Device_setLfgShapeSine, [](Device*) {
                                            lfgShape = 0;
                                            return 0;
                                        }};
    // Changes the shape and then reports failure, so the test can tell the status of the command
    // from the state left behind.
    SlotOverride<int (*)(Device*)> square{Device_setLfgShapeSquare, [](Device*) {
                                              lfgShape = 2;
                                              return -241;
                                          }};
    SlotOverride<bool (*)(Device*)> isSine{Device_isLfgShapeSine, [](Device*) { return lfgShape == 0; }};
    SlotOverride<bool (*)(Device*)> isSquare{Device_isLfgShapeSquare, [](Device*) { return lfgShape == 2; }};
    SlotOverride<int (*)(Device*, uint32_t)> dac{Device_setFuncoutDac, [](Device*, uint32_t v) {
                                                     calls.push_back("dac " + std::to_string(v));
                                                     return 0;
                                                 }};

    // funcoutOn, lfoSource and lfgShape outlive a test. The source starts at 1, the LF generator,
    // and the shape at none, which the first queries of the tests below depend on.
    void SetUp() override
    {
        Tree::SetUp();
        calls.clear();
        funcoutOn = false;
        lfoSource = 1;
        lfgShape = -1;
    }
};

TEST_F(LfoRows, StateNeedsBothOperationsAndIgnoresTheirResults)
{
    run("LFO:STAT ON");
    EXPECT_EQ(run("LFO:STAT?"), "1");
    run("LFO:STAT 0");
    EXPECT_EQ(run("LFO:STAT?"), "0");
    // MAYBE is refused with -224 before either operation runs, and the panel hears nothing: both
    // lists hold just the entries from ON and 0.
    run("LFO:STAT MAYBE");
    EXPECT_EQ(errors(), (Codes{-224}));
    EXPECT_EQ(calls, (Lines{"enableFuncout", "disableFuncout"}));
    EXPECT_EQ(panelLines, (Lines{"hcupdate_lfoState", "hcupdate_lfoState"}));

    // ON would need only the enabling operation, which is still installed. With its counterpart
    // gone the command is refused as undefined all the same, and no third call is recorded.
    kx_uninstall(Device_disableFuncout);
    run("LFO:STAT ON");
    EXPECT_EQ(errors(), (Codes{-113}));
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(LfoRows, SourceAcceptsUnknownNamesAndAnswersOnACountError)
{
    // The unknown name changes nothing, as the next query shows, yet it is announced to the panel
    // like a real change.
    run("LFO:SOUR XYZ");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(panelLines, (Lines{"hcupdate_lfoSource"}));
    EXPECT_EQ(run("LFO:SOUR?"), "LFGenerator");
    // An unwanted parameter queues -108 but does not hold back the answer. Other queries here,
    // such as LFO:SHAP? with a parameter, are checked only for the error.
    EXPECT_EQ(run("LFO:SOUR? 1"), "LFGenerator");
    EXPECT_EQ(errors(), (Codes{-108}));
    run("LFO:SOUR DAC");
    EXPECT_EQ(run("LFO:SOUR?"), "DAC");
    // PULM is a known name without an operation, so it fails with -113, while the made-up XYZ
    // above passes.
    run("LFO:SOUR PULM");  // its operation is missing
    EXPECT_EQ(errors(), (Codes{-113}));
}

TEST_F(LfoRows, ShapeWordsQueryOrderAndTheDac)
{
    run("LFO:SHAP?");
    EXPECT_EQ(errors(), (Codes{-113}));  // no shape tests true
    // Taken without an error and mirrored to the panel, but no setter runs, so the shape stays at
    // -1.
    run("LFO:SHAP XYZ");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(lfgShape, -1);
    EXPECT_EQ(panelLines, (Lines{"hcupdate_lfoShape"}));

    run("LFO:SHAP SINE");
    EXPECT_EQ(run("LFO:SHAP?"), "SINE");
    // The fake has already stored the shape when it returns -241, so the query answers SQU
    // although the command failed.
    run("LFO:SHAP SQU");  // the setter's failure is the status, no mirror
    EXPECT_EQ(errors(), (Codes{-241}));
    EXPECT_EQ(run("LFO:SHAP?"), "SQU");
    run("LFO:SHAP TRI");  // not installed
    run("LFO:SHAP");
    run("LFO:SHAP? SINE");
    EXPECT_EQ(errors(), (Codes{-113, -109, -108}));
    // The two lines come from XYZ and SINE. SQU failed, TRI has no operation and the rest are
    // count errors, so none of them adds a line.
    EXPECT_EQ(panelLines, (Lines{"hcupdate_lfoShape", "hcupdate_lfoShape"}));

    // The number goes to the operation unscaled. The row has no query form here, so asking for the
    // value gives -113.
    run("LFO:DAC 1023");
    EXPECT_EQ(calls, (Lines{"dac 1023"}));
    run("LFO:DAC?");
    EXPECT_EQ(errors(), (Codes{-113}));
}

TEST_F(ModRows, PulseNamesNotExecutableHere)
{
    // Accepting enums without members: any word is taken and nothing is set.
    for (const char* unit : {"PULM:MOD XYZ", "PULM:MODE SINGLE", "PULM:EXT:SOUR EXT", "PULM:OUTP:SOUR VID",
                             "SOUR:PULM:MODulator ABC"}) {
        run(unit);
        EXPECT_TRUE(errors().empty()) << unit;
    }
    // The word itself is not checked, but its presence is: leaving it out still gives -109.
    run("PULM:MODE");
    EXPECT_EQ(errors(), (Codes{-109}));
    // The queries of the same headers are undefined, as are the double, triple and quad pulse
    // rows, even though setting the mode is accepted.
    for (const char* unit : {"PULM:MOD?", "PULM:MODE?", "PULM:INT:DOUB:STAT ON", "PULM:INT:TRIP:WIDT?",
                             "PULM:INT:QUAD:DEL 1 us"}) {
        run(unit);
        EXPECT_EQ(errors(), (Codes{-113})) << unit;
    }
}

TEST_F(ModRows, AFailingBitstreamReadIsTheStatusWithoutAnAnswer)
{
    // The operation returns either a length or a negative status, and a negative one becomes the
    // error of the query.
    SlotOverride get(Device_getPulmBitstream, [](Device*, char*, int32_t) { return -113; });
    // Starts at a value no empty answer could have, so the check below proves that run wrote the
    // length.
    int length = 99;
    EXPECT_EQ(run("PULM:BITS?", nullptr, &length), "");
    EXPECT_LE(length, 1);
    EXPECT_EQ(errors(), (Codes{-113}));

    // Takes the place of the failing fake while that one is still in scope. snprintf returns the
    // characters written without the terminator, 4 for "#H1F", which the query uses as the
    // answer's length.
    SlotOverride good(Device_getPulmBitstream, [](Device*, char* answer, int32_t room) {
        return static_cast<int>(std::snprintf(answer, static_cast<std::size_t>(room), "#H1F"));
    });
    EXPECT_EQ(run("PULM:BITS?"), "#H1F");
    EXPECT_TRUE(errors().empty());
}

// Yields an empty string when the file can't be opened, which makes the header searches below
// fail.
std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// In the command listing, the handler leaves without operations and the
// not-executable names show as unsupported; the other kinds as supported.
TEST_F(ModRows, ListingOfTheModulationGroups)
{
    char cwd[4096];
    // Both listing files are opened by relative names, so the directory is changed before the walk
    // and restored once they are read.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(kxtest::root().c_str()), 0);
    // The getter alone is enough for FM:DEViation to be listed as supported. PM:DEViation, for
    // which nothing is installed, serves as the counterpart in the unsupported list.
    SlotOverride fm(Device_getFmDeviation, [](Device*) { return 1.0; });
    scpiListMode = 1;
    char answer[64];
    char empty[] = "";
    scpi_analize_listAllCommands(&host, empty, answer, sizeof answer, 0, 0);
    const std::string supported = readAll("SCPI_Commands.txt");
    const std::string unsupported = readAll("SCPI_Not_Supp_Commands.txt");
    ASSERT_EQ(chdir(cwd), 0);

    // AM:SOURce and PULM:MODulator appear here without any operation from this test, since they
    // are not handler leaves. Each search text ends in a newline, so a longer header with the same
    // beginning does not match.
    for (const char* header : {"SOURce:FM:DEViation\n", "SOURce:AM:HPASs\n", "SOURce:LFOutput:SHAPe\n",
                               "SOURce:PULM:MODulator\n", "SOURce:AM:SOURce\n"})
        EXPECT_NE(supported.find(header), std::string::npos) << header;
    // Two reasons lead to this list: FM:AMPLitude and the double pulse state can't be executed at
    // all, while AM:STATe, PM:DEViation and LFOutput:DAC only lack their operations here.
    for (const char* header : {"SOURce:FM:AMPLitude\n", "SOURce:AM:STATe\n", "SOURce:PM:DEViation\n",
                               "SOURce:PULM:INTernal:DOUBle:STATe\n", "SOURce:LFOutput:DAC\n"})
        EXPECT_NE(unsupported.find(header), std::string::npos) << header;
}

}  // namespace
