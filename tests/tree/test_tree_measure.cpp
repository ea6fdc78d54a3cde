// The CALCulate, CONFigure, MEASure and SENSe roots run through the tree walker:
// the leaves with behaviour, the leaves that call their operations without test,
// and the names that answer -113.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/device_fptrs.h"
#include "scpi/scpi_link.h"
#include "scpi/status_registers.h"
#include "tree/scpi_tree.h"
#include "tree/scpi_tree_measure.h"

namespace {

// Runs single units through one tree made of the four row tables and checks the status, the answer
// text and what fake operations were given. The tree is built on first use and shared by the
// tests. Fakes are lambdas without captures, assigned straight to global operation pointers, so
// they report through the global seen, which SetUp points at the record of the running fixture.
// TearDown takes the fakes out again, so a test that fakes a further operation has to add it
// there. Without a fake, a guarded leaf gives -113, while a direct leaf runs the default and gives
// 0.
const scpi_tree& tree()
{
    static const scpi_tree t{scpi_tree_calculateRows(), scpi_tree_configureRows(),
                             scpi_tree_measureRows(), scpi_tree_senseRows()};
    return t;
}

// What fake operations saw.
struct Seen {
    // Codes are kept in call order, so a test can compare the whole sequence of selections and not
    // just the last one.
    std::vector<int32_t> configurations;
    std::vector<std::string> calls;
    int32_t code = 0;
    double value = 0.0;
};
// Valid only between SetUp and TearDown. A fake that ran outside a test would meet a null pointer.
Seen* seen = nullptr;

class MeasureTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen = &seen_;
        deviceStatusRegistersInit(&registers_);
    }

    void TearDown() override
    {
        // Done while the registers still exist, since they are a member and go away with the
        // fixture.
        statusregister_releaseErrorTarget(&registers_);
        // The operation pointers are global and would carry a fake into the next test, where seen
        // points to another record. Each operation faked in this file is listed here, whether or
        // not the current test installed it.
        kx_uninstall(Automeasure_config_selectConfiguration);
        kx_uninstall(Automeasure_getAnSpectrumData);
        kx_uninstall(Automeasure_timedWaitForVCOMeasurement);
        kx_uninstall(Automeasure_waitForMeasurement);
        kx_uninstall(Automeasure_config_getAutoFreqRange);
        kx_uninstall(Automeasure_configVCO_enableFrequency);
        kx_uninstall(Automeasure_configVCO_setVoltagePoints);
        kx_uninstall(Automeasure_configPN_setReference);
        kx_uninstall(Automeasure_configPN_getReference);
        kx_uninstall(Device_getStatusRegisters);
        kx_uninstall(Device_preparePnMeas);
        kx_uninstall(Device_setPath);
        kx_uninstall(Device_setMuxPath);
        kx_uninstall(Device_getPhaseNoiseDivider);
        kx_uninstall(Device_getLnaGainList);
        kx_uninstall(Automeasure_getTestSetDefinition);
        seen = nullptr;
    }

    // Runs one unit through the four roots; the status is returned, the answer kept.
    int32_t run(const std::string& text)
    {
        // The unit is copied into a writable buffer of the fixture. Text beyond 255 characters
        // would be cut without notice.
        std::snprintf(unit_, sizeof unit_, "%s", text.c_str());
        // There is no link here, so a leaf that needs one cannot be tested through this helper.
        // The test set test builds its own unit for that reason.
        scpi_treeUnit u{nullptr, reinterpret_cast<Device*>(&deviceStore_), unit_, unit_, answer_,
                        static_cast<int32_t>(sizeof answer_)};
        answer_[0] = '\0';
        // Kept apart from the status, because an unknown header and a known leaf that cannot run
        // both give -113.
        matched_ = scpi_tree_run(tree(), u);
        // The answer is taken by its reported length, so a wrong length shows up as a wrong text.
        answerText_.assign(answer_, static_cast<std::size_t>(u.answerLength));
        return u.status;
    }

    // Called only by tests that check the selection, and only after SetUp, since the fake writes
    // through seen.
    void installConfiguration()
    {
        Automeasure_config_selectConfiguration = [](Device*, int32_t c) {
            seen->configurations.push_back(c);
            return 0;
        };
    }

    Seen seen_;
    DeviceStatusRegisters registers_{};
    // Stands in for a device. The fakes ignore their device argument, so an aligned block of zeros
    // is enough for them.
    alignas(16) unsigned char deviceStore_[64] = {};
    char unit_[256];
    char answer_[256];
    std::string answerText_;
    bool matched_ = false;
};

// The fake that returns the registers cannot capture the fixture, so their address is passed
// through this global.
DeviceStatusRegisters* registersForTest = nullptr;

TEST_F(MeasureTree, TablesBuildWithoutProblems)
{
    EXPECT_TRUE(tree().problems().empty());
    for (const std::string& p : tree().problems())
        ADD_FAILURE() << p;
}

TEST_F(MeasureTree, PhaseNoisePowerAndTransientStubs)
{
    // The power leaves give -190 in each form tried, with or without a query mark or parameter.
    // The transient leaf takes any of its forms and gives 0.
    struct Case {
        const char* unit;
        int32_t status;
    } const cases[] = {
        {"SENS:PN:POW?", -190},      {"SENSe:PN:POWer 5", -190}, {"SENS:PN:POW:AUTO ON", -190},
        {"sens:pn:pow:det?", -190},  {"SENS:TRAN", 0},           {"SENS:TRAN?", 0},
        {"SENSe:TRANsient 1,2", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.unit), c.status) << c.unit;
        EXPECT_TRUE(matched_) << c.unit;
    }
}

TEST_F(MeasureTree, BasebandStubsAnswerMissingOnlyWithTheAnalyser)
{
    for (const char* unit : {"CALC:BB:TRAC:FREQ?", "CALC:BB:TRAC:NOIS?", "CALC:BB:PREL:AVER?"})
        EXPECT_EQ(run(unit), -113) << unit;
    // The result of the operation does not matter, only that one is installed: the same queries
    // change from -113 to -190.
    Automeasure_getAnSpectrumData = [](Device*) { return 0; };
    for (const char* unit : {"CALC:BB:TRAC:FREQ?", "CALC:BB:TRAC:NOIS?", "CALC:BB:PREL:AVER?"})
        EXPECT_EQ(run(unit), -190) << unit;
}

TEST_F(MeasureTree, WaitLeaves)
{
    // The counter is global and other tests raise it too, so only the difference is checked.
    const int32_t before = Device_unregisteredFunctionCalls;
    // Parameters are judged before the operation is called: a wrong word or one parameter too many
    // gives -108, a missing one -109 and a timeout that is no number -224. The unchanged counter
    // below confirms that none of these got through.
    EXPECT_EQ(run("CALC:SPEC:WAIT XYZ"), -108);
    EXPECT_EQ(run("CALC:VCO:WAIT XYZ,5"), -108);
    EXPECT_EQ(run("CALC:SPEC:WAIT"), -109);
    EXPECT_EQ(run("CALC:SPEC:WAIT ALL,1,2"), -108);
    EXPECT_EQ(run("CALC:SPEC:WAIT ALL,abc"), -224);
    EXPECT_EQ(Device_unregisteredFunctionCalls, before);
    EXPECT_EQ(run("CALC:SPEC:WAIT ALL"), 0);  // direct: the sentinel runs
    EXPECT_EQ(Device_unregisteredFunctionCalls, before + 1);
    EXPECT_EQ(run("CALC:SPEC:WAIT? ALL"), -113);

    Automeasure_timedWaitForVCOMeasurement = [](Device*, int32_t all, double timeout) {
        seen->code = all;
        seen->value = timeout;
        return -365;
    };
    // The result of the operation becomes the status of the leaf. NEXT is handed on as 0 and ALL,
    // further down, as 1.
    EXPECT_EQ(run("CALC:VCO:WAIT NEXT, 2.5"), -365);
    EXPECT_EQ(seen_.code, 0);
    EXPECT_DOUBLE_EQ(seen_.value, 2.5);

    Automeasure_waitForMeasurement = [](Device*, int32_t all, double timeout) {
        seen->code = all;
        seen->value = timeout;
        return 0;
    };
    EXPECT_EQ(run("CALC:WAIT:AVER ALL"), 0);
    EXPECT_EQ(seen_.code, 1);
    // A timeout left out reaches the operation as 0.
    EXPECT_DOUBLE_EQ(seen_.value, 0.0);
}

TEST_F(MeasureTree, FrequencyExecuteClearsTheQuestionablePowerBit)
{
    registersForTest = &registers_;
    Device_getStatusRegisters = [](Device*) { return registersForTest; };
    StatusRegister& power = registers_.group[STATREG_QUES_POWER];
    // Bits 0 and 1 are set, and the leaf clears bit 0 only, so 3 becomes 2. It does this even
    // though it reports -113.
    statusregister_setCondition(&power, 0x3);
    EXPECT_EQ(run("SENS:FREQ:EXEC"), -113);
    EXPECT_EQ(power.condition, 0x2);
    // Setting adds bits to those already there: 2 with 1 gives 3, and clearing bit 0 leaves 2
    // again. If it replaced the condition, the result below would be 0.
    statusregister_setCondition(&power, 0x1);
    EXPECT_EQ(run("SENSe:FREQuency:EXECute?"), -113);  // any form
    EXPECT_EQ(power.condition, 0x2);
}

TEST_F(MeasureTree, PhaseNoiseInit)
{
    EXPECT_EQ(run("SENS:PN:INIT"), 0);
    EXPECT_EQ(run("SENS:PN:INIT 1"), -108);
    EXPECT_EQ(run("SENS:PN:INIT?"), -113);
    Device_preparePnMeas = [](Device*) {
        seen->calls.push_back("preparePnMeas");
        // A failing preparation must not change the status of the leaf, which stays 0 below.
        return -200;  // not reported
    };
    EXPECT_EQ(run("SENS:PN:INIT"), 0);
    EXPECT_EQ(seen_.calls, (std::vector<std::string>{"preparePnMeas"}));
}

TEST_F(MeasureTree, DirectLeavesRunTheDefaultAfterSelectingTheirConfiguration)
{
    installConfiguration();
    EXPECT_EQ(run("CALC:FREQ?"), 0);
    // Only the first character is compared, so the number of decimals in the default answer is
    // left open.
    EXPECT_EQ(answerText_.substr(0, 1), "0");
    EXPECT_EQ(run("CALC:POW:RAW?"), 0);
    EXPECT_EQ(run("CALC:FREQ 5"), -113);  // read only
    EXPECT_EQ(run("SENS:FREQ 1e6"), 0);
    EXPECT_EQ(run("SENS:VCO:TEST:KPUS ON"), 0);
    EXPECT_EQ(run("SENS:VCO:VOLT:STOP?"), 0);
    // Six units gave six selections, so the refused write CALC:FREQ 5 had also selected its
    // configuration before it failed. The CALCulate leaves and SENS:FREQ use 0, the two VCO leaves
    // 6.
    EXPECT_EQ(seen_.configurations, (std::vector<int32_t>{0, 0, 0, 0, 6, 6}));

    Automeasure_configVCO_enableFrequency = [](Device*) {
        seen->calls.push_back("enableFrequency");
        return 0;
    };
    Automeasure_configVCO_setVoltagePoints = [](Device*, int32_t n) {
        seen->code = n;
        return 0;
    };
    // The value 1 picks the enabling operation, which takes no number of its own, so the fake
    // records only that it was called.
    EXPECT_EQ(run("SENSe:VCO:TEST:FREQuency 1"), 0);
    EXPECT_EQ(run("SENS:VCO:VOLT:POIN 17"), 0);
    EXPECT_EQ(seen_.calls, (std::vector<std::string>{"enableFrequency"}));
    EXPECT_EQ(seen_.code, 17);
}

TEST_F(MeasureTree, FrequencyRange)
{
    Automeasure_config_getAutoFreqRange = [](Device*, double* low, double* high) {
        *low = 1.5;
        *high = 2.25;
        return 0;
    };
    EXPECT_EQ(run("SENS:FREQ:RANG?"), 0);
    // Both limits come with nine decimals and are parted by a comma and a blank, which a host that
    // splits the text has to allow for.
    EXPECT_EQ(answerText_, "1.500000000, 2.250000000");
    // A range needs both limits. With one it is refused with -109 before the default could run.
    EXPECT_EQ(run("SENS:FREQ:RANG 1"), -109);
    EXPECT_EQ(run("SENS:FREQ:RANG 1,2"), 0);  // the default
}

TEST_F(MeasureTree, ReferencesAndPaths)
{
    Automeasure_configPN_setReference = [](Device*, int32_t code) {
        seen->code = code;
        return 0;
    };
    // The suffix 2 is accepted and reaches the same operation as the header without one.
    EXPECT_EQ(run("SENS:PN:REF2 EXT_HC"), 0);
    EXPECT_EQ(seen_.code, 5);
    EXPECT_EQ(run("SENS:PN:REF NORM"), 0);
    EXPECT_EQ(seen_.code, 0);
    EXPECT_EQ(run("SENS:PN:REF FOO"), -113);
    EXPECT_EQ(run("SENS:VCO:REF EXT_HC"), -113);  // only the PN references have it
    EXPECT_EQ(run("SENS:VCO:REF LN"), 0);
    EXPECT_EQ(run("SENS:VCO:REF?"), -113);

    static int32_t reference = 0;
    Automeasure_configPN_getReference = [](Device*) { return reference; };
    // The query is not the reverse of the command: EXT_HC is set as 5, but 5 is answered as NONE,
    // like the unknown code 9.
    struct Answer {
        int32_t code;
        const char* text;
    } const answers[] = {{0, "INT"}, {1, "LN"}, {2, "HIGH"}, {4, "EXT"}, {5, "NONE"}, {9, "NONE"}};
    for (const Answer& a : answers) {
        reference = a.code;
        EXPECT_EQ(run("SENS:PN:REF?"), 0);
        EXPECT_EQ(answerText_, a.text);
    }

    Device_setPath = [](Device*, int32_t code) {
        seen->code = code;
        return 0;
    };
    EXPECT_EQ(run("SENS:PATH TRAN"), 0);
    EXPECT_EQ(seen_.code, 5);
    EXPECT_EQ(run("SENS:PATH AM"), 0);
    EXPECT_EQ(seen_.code, 1);
    EXPECT_EQ(run("SENS:PATH XY"), -113);
    Device_setMuxPath = [](Device*, int32_t on) {
        // The offset keeps this result apart from the code that setPath left behind. AM stored 1,
        // so a plain 1 for ON would pass even if this fake never ran.
        seen->code = on + 100;
        return 0;
    };
    EXPECT_EQ(run("SENS:PATH:MUX ON"), 0);
    EXPECT_EQ(seen_.code, 101);
    EXPECT_EQ(run("SENS:PATH:MUX OFF"), 0);
    EXPECT_EQ(seen_.code, 100);
    EXPECT_EQ(run("SENS:PATH:AM 1"), 0);  // the default
}

TEST_F(MeasureTree, NoiseConfiguration)
{
    // Without an operation the direct call gives 0, and with one the same query answers its value,
    // here 12.
    EXPECT_EQ(run("CONF:NOIS:DIV?"), 0);
    EXPECT_EQ(answerText_, "0");
    Device_getPhaseNoiseDivider = [](Device*) { return 12u; };
    EXPECT_EQ(run("CONF:NOIS:DIV?"), 0);
    EXPECT_EQ(answerText_, "12");
    EXPECT_EQ(run("CONF:NOIS:DIV 4"), 0);
    // The missing number is noticed before the direct call, so this does not end in the default
    // with status 0.
    EXPECT_EQ(run("CONF:NOIS:DIV"), -109);
    EXPECT_EQ(run("CONF:NOIS:FS?"), 0);
    EXPECT_EQ(answerText_, "0");
    Device_getLnaGainList = [](Device*, char* text) {
        std::strcpy(text, "0,10,20");
        return 0;
    };
    EXPECT_EQ(run("CONF:NOIS:GAIN:LIST?"), 0);
    EXPECT_EQ(answerText_, "0,10,20");
    EXPECT_EQ(run("CONF:NOIS:GAIN?"), 0);
}

TEST_F(MeasureTree, TestSetGoesToTheListRoutineAndIsReadBack)
{
    // Without the measurement engine the list routine takes the definition and
    // reports -113 through the error queue when it ends; the leaf itself gives 0.
    scpi_link* list = nullptr;
    // The list routine works on a link, which run() does not provide, so the unit is built by hand
    // with a link of its own.
    scpi_link link{};
    scpi_link_init(&list, &link, 256, 256, "test");
    std::snprintf(unit_, sizeof unit_, "SENS:PN:TEST o1e3,f,p");
    scpi_treeUnit u{&link, reinterpret_cast<Device*>(&deviceStore_), unit_, unit_, answer_,
                    static_cast<int32_t>(sizeof answer_)};
    ASSERT_TRUE(scpi_tree_run(tree(), u));
    EXPECT_EQ(u.status, 0);
    // The continuation is dropped first, so that destroying the link does not find a list still
    // pending.
    link.listContinuation = nullptr;
    scpi_link_destroy(&link);

    // Unlike the definition above, reading back is guarded by its operation and gives -113 until
    // one is installed.
    EXPECT_EQ(run("SENS:PN:TEST?"), -113);
    Automeasure_getTestSetDefinition = [](Device*, char* text) {
        std::strcpy(text, "o1000,f,p");
        return 0;
    };
    EXPECT_EQ(run("SENS:PN:TEST?"), 0);
    EXPECT_EQ(answerText_, "o1000,f,p");
    EXPECT_EQ(run("SENS:PN:TEST? 1"), -108);
}

TEST_F(MeasureTree, NamesThatAreNotExecutableAnswerUndefinedHeader)
{
    // The tree knows these headers, so the walker reports a match although they cannot run. That
    // separates them from the foreign header at the end, which gives the same -113 without a
    // match.
    const char* units[] = {
        "CALC:AN:PREL:AVER?", "CALC:FN?",          "CALC:PN:TEST?",        "CALC:VCO:TRAC:VOLT?",
        "CALC:PN:TRAC:FUNC:AVAR:SIGM?",            "CONF:ATT 5",           "CONF:PN:METH?",
        "MEAS:FREQ?",         "MEAS:SUPP2:CURR?",  "MEAS:NOIS:VAL?",       "SENS:AN:PULS:DUTY?",
        "SENS:PN:REF3:SENS:EXEC", "SENS:VCO:TEST:PN:OFFS4?", "SENS:TRAN:ROSC:SOUR?",
        "SENS:SPEC:TEST:RBW:AUTO ON", "SENS:FREQ:HARM?", "SENS:VCO:TYPE?",
    };
    for (const char* unit : units) {
        EXPECT_EQ(run(unit), -113) << unit;
        EXPECT_TRUE(matched_) << unit;
    }
    EXPECT_EQ(run("FREQ 1"), -113);
    EXPECT_FALSE(matched_);  // not one of these roots
}

}  // namespace
