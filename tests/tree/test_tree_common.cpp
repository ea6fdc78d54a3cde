// Common commands, stored settings through the tree, the OUTPut and DISPlay
// roots and the old-style service words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/device_fptrs.h"
#include "platform/kx_shell.h"
#include "support/kx_test_root.h"
#include "scpi/scpi_store_recall.h"
#include "scpi/scpi_units.h"
#include "tree/scpi_tree_common.h"
#include "tree_fixture.h"

namespace {

using treetest::panelLines;
using treetest::registers;

// A small device: RF switch, blanking, protection, total step attenuation,
// trigger source, and the counts of resets and self tests.
struct FakeDevice {
    bool rf = false;
    bool blanking = false;
    bool protection = false;
    uint32_t attenuation = 0;
    int source = 0;  // 0 IMM, 1 EXT
    // Kept when Device_reset clears the other fields, so a test can tell one reset from two.
    int resets = 0;
    int selftestResult = 0;
    int exitStatus = -1;
    kx_pow level = 0.0f;
};
// The lambdas put into the device slots capture nothing, so they reach their state through an
// object of this scope. SetUp gives it fresh values before each test.
FakeDevice fake;

const char* storedList = "OUTP\nOUTP:BLAN\nTRIG:SOUR\n";

// Fills device slots with lambdas that work on fake before each test and empties them afterwards,
// so a command sent with run() shows its effect in fake, in the panel lines, in the error list or
// in a file under the test root.
class Common : public treetest::Tree {
protected:
    void SetUp() override
    {
        Tree::SetUp();
        fake = {};
        kxtest::makeDirs("/korvane/cust");
        kxtest::makeDirs("/media/ram");
        // A sav5 left by an earlier test could let a recall find settings that the running test
        // did not save.
        std::remove(kxtest::hostPath("/korvane/cust/sav5").c_str());
        Device_isRfEnabled = [](Device*) { return fake.rf; };
        Device_enableRf = [](Device*) { fake.rf = true; return 0; };
        Device_disableRf = [](Device*) { fake.rf = false; return 0; };
        Device_isOutputBlankingEnabled = [](Device*) { return fake.blanking; };
        Device_enableOutputBlanking = [](Device*) { fake.blanking = true; return 0; };
        Device_disableOutputBlanking = [](Device*) { fake.blanking = false; return 0; };
        Device_isOutputProtectionEnabled = [](Device*) { return fake.protection; };
        Device_enableOutputProtection = [](Device*) { fake.protection = true; return 0; };
        Device_disableOutputProtection = [](Device*) { fake.protection = false; return 0; };
        Device_setTotalStepAttenuation = [](Device*, uint32_t v) { fake.attenuation = v; return 0; };
        Device_setTriggerSourceImmediate = [](Device*) { fake.source = 0; return 0; };
        Device_setTriggerSourceExternal = [](Device*) { fake.source = 1; return 0; };
        Device_isTriggerSourceImmediate = [](Device*) { return fake.source == 0; };
        Device_isTriggerSourceExternal = [](Device*) { return fake.source == 1; };
        // The new value is built before it is assigned, so the count survives while the other
        // fields go back to their defaults: with resets 1 and rf on, a reset leaves resets 2 and
        // rf off.
        Device_reset = [](Device*) { ++fake.resets; fake = FakeDevice{.resets = fake.resets}; return 0; };
        Device_getStoredScpiParameters = [](Device*) { return storedList; };
        scpi_tree_exitProcess = [](int status) { fake.exitStatus = status; };
    }

    void TearDown() override
    {
        // One loop can serve these slots because they share a type; pointers to differing types
        // would not fit one list. Device_fullSelftest is among them although SetUp does not fill
        // it, since the self-test case does.
        for (auto* slot : {&Device_enableRf, &Device_disableRf, &Device_enableOutputBlanking,
                           &Device_disableOutputBlanking, &Device_enableOutputProtection,
                           &Device_disableOutputProtection, &Device_setTriggerSourceImmediate,
                           &Device_setTriggerSourceExternal, &Device_reset, &Device_fullSelftest})
            kx_uninstall(*slot);
        kx_uninstall(Device_isRfEnabled);
        kx_uninstall(Device_isOutputBlankingEnabled);
        kx_uninstall(Device_isOutputProtectionEnabled);
        kx_uninstall(Device_isTriggerSourceImmediate);
        kx_uninstall(Device_isTriggerSourceExternal);
        kx_uninstall(Device_setTotalStepAttenuation);
        kx_uninstall(Device_getStoredScpiParameters);
        kx_uninstall(Device_getPower);
        kx_uninstall(Device_setPower);
        Tree::TearDown();
    }
};

TEST_F(Common, IdentificationInAnyCaseAndOnlyAsQuery)
{
    std::string idn = run("*IDN?");
    EXPECT_EQ(idn.rfind("Korvane AG,", 0), 0u) << idn;
    EXPECT_EQ(run("*idn?"), idn);
    EXPECT_TRUE(errors().empty());
    // Without the question mark the word is no known command: no answer, and -113, undefined
    // header. errors() has to hand over the list and empty it, as later checks in a test expect
    // just their own codes.
    EXPECT_EQ(run("*IDN"), "");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
}

TEST_F(Common, OptionsAnswerInDoubleQuotesAndGoToThePanel)
{
    std::string opt = run("*OPT?");
    // front() and back() need a non-empty string, and with one character a single quote would pass
    // as both.
    ASSERT_GE(opt.size(), 2u);
    EXPECT_EQ(opt.front(), '"');
    EXPECT_EQ(opt.back(), '"');
    ASSERT_FALSE(panelLines.empty());
    EXPECT_EQ(panelLines.back(), "hcupdate *OPT " + opt);
}

TEST_F(Common, EnableBytesKeepTheirLowEightBits)
{
    // 300 is 0x12C, whose low byte 0x2C is 44; 511 is 0x1FF and leaves 255. The excess bits are
    // dropped without an error.
    run("*ESE 300");
    EXPECT_EQ(run("*ESE?"), "44");
    run("*SRE 511");
    EXPECT_EQ(run("*SRE?"), "255");
    EXPECT_TRUE(errors().empty());
    run("*ESE");
    EXPECT_EQ(errors(), std::vector<int32_t>{-109});
}

TEST_F(Common, EventStatusReadsAndClearsAndOpcSetsItsBit)
{
    // *OPC sets bit 0, worth 1. The first *ESR? returns it and clears the register, so the second
    // reads 0.
    run("*OPC");
    EXPECT_EQ(run("*ESR?"), "1");
    EXPECT_EQ(run("*ESR?"), "0");
    // The query form answers 1 but leaves the register alone, which the 0 after it proves.
    EXPECT_EQ(run("*OPC?"), "1");
    EXPECT_EQ(run("*ESR?"), "0");
    EXPECT_TRUE(errors().empty());
}

TEST_F(Common, ClearStatusEmptiesQueueEsrAndEveryEventRegister)
{
    // With the positive transition filter fully open, the rise of condition bit 3 is latched into
    // the event register, so *CLS has something to clear there.
    registers.group[STATREG_QUESTIONABLE].ptransition = 0xFFFF;
    statusregister_setCondition(&registers.group[STATREG_QUESTIONABLE], 8);
    // The event status byte is kept in the condition field of this group, which is why *CLS must
    // clear a condition here but leave that of the questionable group.
    registers.group[STATREG_STANDARD_EVENT].condition = 0x20;
    run("FOO 1");  // -113 into the queue
    ASSERT_NE(registers.group[STATREG_QUESTIONABLE].event, 0);
    run("*CLS");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(registers.group[STATREG_STANDARD_EVENT].condition, 0);
    for (const StatusRegister& g : registers.group)
        EXPECT_EQ(g.event, 0);
    // The condition itself stays.
    EXPECT_EQ(registers.group[STATREG_QUESTIONABLE].condition & 8, 8);
}

TEST_F(Common, StatusByteIsADecimalByte)
{
    EXPECT_EQ(run("*STB?"), "0");
    run("FOO");
    std::string stb = run("*STB?");
    EXPECT_EQ(std::stoi(stb) & 4, 4) << stb;  // error queue not empty
    EXPECT_LE(std::stoi(stb), 255);
}

TEST_F(Common, WithoutStatusRegistersTheStatusCommandsAreUndefined)
{
    // Taking out the register access makes these commands undefined: no answer and one -113 for
    // each, the setting *ESE 1 included.
    kx_uninstall(Device_getStatusRegisters);
    for (const char* unit : {"*ESE 1", "*ESE?", "*ESR?", "*SRE?", "*STB?"}) {
        EXPECT_EQ(run(unit), "") << unit;
        EXPECT_EQ(errors(), std::vector<int32_t>{-113}) << unit;
    }
}

TEST_F(Common, SelfTestAnswersASigned16BitNumberAndTellsThePanel)
{
    EXPECT_EQ(run("*TST?"), "");  // no self test installed: nothing to claim
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
    // 65535 is 0xFFFF, which read as a signed 16-bit number is -1; both the answer and the panel
    // line must carry that form.
    Device_fullSelftest = [](Device*) { return 65535; };
    EXPECT_EQ(run("*TST?"), "-1");
    EXPECT_EQ(panelLines.back(), "hcupdate *TST -1");
    EXPECT_TRUE(errors().empty());
}

TEST_F(Common, SaveWritesOneLinePerHeaderAndAFinalEmptyLine)
{
    run("OUTP ON");
    run(":TRIG:SOUR EXT");
    run("*SAV5");
    EXPECT_TRUE(errors().empty());
    // The lines follow the order of storedList. Each header gets a colon in front and its present
    // value in normal form, so ON becomes 1. OUTP:BLAN appears with 0 although no command touched
    // it.
    EXPECT_EQ(kxtest::readFile("/korvane/cust/sav5"), ":OUTP 1\n:OUTP:BLAN 0\n:TRIG:SOUR EXT\n\n");
    // No temporary file stays behind.
    EXPECT_FALSE(kxtest::exists("/korvane/cust/.sav5.tmp"));
}

TEST_F(Common, FileNumberRules)
{
    run("*SAV 999");
    EXPECT_TRUE(kxtest::exists("/korvane/cust/sav999"));
    EXPECT_TRUE(errors().empty());
    for (const char* unit : {"*SAV1000", "*SAV 1000", "*RCL1000", "*RCL 1000", "*SDS 1000", "*SAV -1"}) {
        run(unit);
        EXPECT_EQ(errors(), std::vector<int32_t>{-113}) << unit;
    }
    // A number on the word and another as parameter is one too many, hence -108 and not -113.
    run("*SAV5 3");
    EXPECT_EQ(errors(), std::vector<int32_t>{-108});
    run("*SDS 999");
    EXPECT_FALSE(kxtest::exists("/korvane/cust/sav999"));
    run("*SDS 999");  // a missing file is no error
    EXPECT_TRUE(errors().empty());
}

TEST_F(Common, RecallResetsAndRestoresAndThePanelFollows)
{
    run("OUTP ON");
    run("*SAV 5");
    run("OUTP OFF");
    run("OUTP:BLAN ON");
    endMessage();
    panelLines.clear();
    run("*RCL5");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(fake.resets, 1);
    // The reset switches rf off, so true here means that the saved lines ran after the reset, not
    // before it.
    EXPECT_TRUE(fake.rf);
    EXPECT_FALSE(fake.blanking);
    // The indexes below count back from an unsigned size; with fewer than three lines size() - 3
    // would wrap round. Lines sent before the last three are allowed.
    ASSERT_GE(panelLines.size(), 3u);
    EXPECT_EQ(panelLines[panelLines.size() - 3], "hcupdate_rst");
    EXPECT_EQ(panelLines[panelLines.size() - 2], "hcupdate_settings");
    EXPECT_EQ(panelLines.back(), "hcupdate_remoteOPC");
}

TEST_F(Common, RecallOfAMissingFileLeavesTheDeviceAsItWas)
{
    run("OUTP ON");
    panelLines.clear();
    // With no file to read, the command must give up before it resets, so rf stays on and resets
    // stays 0. The closing panel notice is still sent.
    run("*RCL 7");
    EXPECT_EQ(errors(), std::vector<int32_t>{-200});
    EXPECT_EQ(fake.resets, 0);
    EXPECT_TRUE(fake.rf);
    EXPECT_EQ(panelLines, std::vector<std::string>{"hcupdate_remoteOPC"});
}

TEST_F(Common, RecalledFileNeverRecallsAndEveryLineStartsWithAnEmptyPath)
{
    // Relative lines would land under OUTP: if the path were carried over; a
    // recall inside the file is refused; an over-long line runs in no part.
    std::string longLine(70, ' ');
    // The command sits behind 70 blanks, 83 characters in all, so a reader that cut the line and
    // ran its remainder would switch protection on.
    longLine += ":OUTP:PROT ON";
    kxtest::writeFile("/korvane/cust/sav5",
                      ":OUTP:BLAN ON\nPROT ON\n*RCL5\n" + longLine + "\n:OUTP ON\n\n:TRIG:SOUR EXT");
    run("*RCL 5");
    // PROT ON is no root header and the inner *RCL5 is refused, yet neither leaves an error
    // behind.
    EXPECT_TRUE(errors().empty());
    // An inner recall that ran would reset again and read the same file without end.
    EXPECT_EQ(fake.resets, 1);
    EXPECT_TRUE(fake.blanking);
    EXPECT_FALSE(fake.protection);
    EXPECT_TRUE(fake.rf);
    EXPECT_EQ(fake.source, 0);  // the last line has no newline
}

TEST_F(Common, ARecalledLineIsOneUnitEvenWithASemicolon)
{
    // Run as a message, the first line would hold two units. The recall takes it as one, and the
    // next line must still run.
    kxtest::writeFile("/korvane/cust/sav5", ":OUTP:PROT ON;:OUTP:BLAN ON\n:OUTP ON\n\n");
    run("*RCL5");
    EXPECT_TRUE(errors().empty());
    EXPECT_FALSE(fake.blanking);  // no second unit behind the ';'
    EXPECT_TRUE(fake.rf);
}

TEST_F(Common, SaveKeepsTheStoredPathOfTheMessage)
{
    run("OUTP:BLAN ON");
    ASSERT_STREQ(host.storedPath, "OUTP:");
    // next() goes on in the message that run() began, so the path left by OUTP:BLAN ON is still in
    // force.
    next("*SAV5");
    // Saving looks up headers such as TRIG:SOUR on its own; if their path replaced this one, the
    // following PROT ON would no longer mean OUTP:PROT.
    EXPECT_STREQ(host.storedPath, "OUTP:");
    next("PROT ON");
    EXPECT_TRUE(fake.protection);
}

TEST_F(Common, AFailedSaveLeavesThePreviousFile)
{
    kxtest::writeFile("/korvane/cust/sav5", ":OUTP 1\n\n");
    kxtest::makeDirs("/korvane/cust/.sav5.tmp");  // the temporary file cannot be made
    run("*SAV5");
    EXPECT_EQ(errors(), std::vector<int32_t>{-200});
    EXPECT_EQ(kxtest::readFile("/korvane/cust/sav5"), ":OUTP 1\n\n");
    // remove() also deletes an empty directory; left in place, it would block the later tests that
    // use *SAV5.
    std::remove(kxtest::hostPath("/korvane/cust/.sav5.tmp").c_str());
}

TEST_F(Common, SaveReplacesATemporaryFileACutSaveLeft)
{
    kxtest::writeFile("/korvane/cust/.sav5.tmp", ":OUTP 1\n:FREQ 12");  // cut short
    run("*SAV5");
    EXPECT_TRUE(errors().empty());
    EXPECT_FALSE(kxtest::exists("/korvane/cust/.sav5.tmp"));
    EXPECT_EQ(kxtest::readFile("/korvane/cust/sav5").find(":FREQ 12"), std::string::npos);
}

// A level leaf beside the firmware's roots, for the unit rule of stored levels.
const scpi_row kLevelRows[] = {
    {"POWer", scpi_leaf_pow(&Device_getPower, nullptr, nullptr, &Device_setPower)},
};

TEST_F(Common, StoredLevelsCarryTheirUnit)
{
    // The parser is given only the address, so the tree must outlast its use; static storage does
    // that however the test ends.
    static const scpi_tree first{scpi_tree_commonRows(), scpi_tree_outputRows(), kLevelRows};
    Device_getPower = [](Device*) -> const kx_pow* { return &fake.level; };
    Device_setPower = [](Device*, const kx_pow* v) { fake.level = *v; return 0; };
    Device_getStoredScpiParameters = [](Device*) { return "POW\n"; };
    scpi_tree_install();
    char unit[] = "dBuV";
    ASSERT_EQ(scpi_unit_setPowerUnit(unit), 0);
    scpi_parser_setTree(&first, nullptr);
    // The suffix given here overrides the current unit dBuV, so the device holds -10 dBm while the
    // file is written in dBuV.
    run("POW -10 dBm");
    run("*SAV5");
    std::string file = kxtest::readFile("/korvane/cust/sav5");
    EXPECT_NE(file.find(" dBuV\n"), std::string::npos) << file;
    char dbm[] = "dBm";
    // With the current unit changed, a number stored without its suffix would be taken as dBm and
    // give a different level.
    scpi_unit_setPowerUnit(dbm);
    fake.level = 0.0f;
    run("*RCL5");
    EXPECT_NEAR(fake.level, -10.0f, 0.01f) << file;
    // A file without a unit reads in the current unit, as before.
    kxtest::writeFile("/korvane/cust/sav5", ":POW -20.5\n\n");
    run("*RCL5");
    EXPECT_NEAR(fake.level, -20.5f, 0.001f);
    EXPECT_TRUE(errors().empty());
    scpi_tree_install();
}

// What the old-style words hand to the device, one text per call.
std::vector<std::string> opCalls;

// One text per call lets a single comparison check the operation, its argument and the number of
// calls. std::to_string keeps the sign, so tae=-2 is seen as -2 and not as a huge unsigned number.
template <class T>
void recordCall(const char* name, T value)
{
    opCalls.push_back(std::string(name) + " " + std::to_string(value));
}

TEST_F(Common, OldStyleWordsReachTheirOperationsWithTheNumberBehindTheWord)
{
    opCalls.clear();
    Device_getAlcAdc = [](Device*) -> uint32_t { return 1234; };
    Device_getAlcDac = [](Device*) -> uint32_t { return 321; };
    Device_getEattStage = [](Device*) -> int32_t { return 3; };
    Device_getContTemperature = [](Device*) { return 41.5f; };
    Device_setAlcSetpoint = [](Device*, uint32_t v) { recordCall("setAlcSetpoint", v); return 0; };
    Device_setAlcDac = [](Device*, uint32_t v) { recordCall("setAlcDac", v); return 0; };
    Device_setAlcDac16 = [](Device*, uint32_t v) { recordCall("setAlcDac16", v); return 0; };
    // The -222 is deliberate: tae= must reach the operation and still report no error. ta= is
    // treated the same way.
    Device_setEattStage = [](Device*, int32_t v) { recordCall("setEattStage", v); return -222; };
    Device_setTotalStepAttenuation = [](Device*, uint32_t v) { recordCall("setTotalStepAttenuation", v); return -222; };
    Device_enableAutoAttenuation = [](Device*) { opCalls.push_back("enableAutoAttenuation"); return 0; };
    Device_disableAutoAttenuation = [](Device*) { opCalls.push_back("disableAutoAttenuation"); return 0; };
    struct Case {
        const char* unit;
        const char* answer;
        const char* call;  // "" for none
    } cases[] = {
        {"alcadc/", "1234", ""},
        {"alcadc=77", "", "setAlcSetpoint 77"},
        {"alccorr=5", "", ""},
        {"alcdac=12", "", "setAlcDac 12"},
        {"ALCDAC16=65535", "", "setAlcDac16 65535"},
        {"alcdac/", "321", ""},
        {"mt/", "temp_celsius=41.5000/", ""},
        {"ta=30", "", "setTotalStepAttenuation 30"},
        {"ta=abc", "", "setTotalStepAttenuation 0"},  // no number reads as 0
        {"tae=-2", "", "setEattStage -2"},
        {"tae/", "3", ""},
        {"taeauto=0", "", "disableAutoAttenuation"},
        {"taeauto=1", "", "enableAutoAttenuation"},
        {"fp=9", "", ""},
    };
    // In this table a word ending in / asks and one with = sets. alccorr=5 and fp=9 are accepted
    // but neither answer nor call anything.
    for (const Case& c : cases) {
        opCalls.clear();
        EXPECT_EQ(run(c.unit), c.answer) << c.unit;
        EXPECT_EQ(opCalls, c.call[0] != '\0' ? std::vector<std::string>{c.call} : std::vector<std::string>{})
            << c.unit;
        // The operations' results are not the words' status.
        EXPECT_TRUE(errors().empty()) << c.unit;
    }
    // The fixture's TearDown does not cover these slots, and OldStyleWords needs alcadc/ without
    // its operation.
    for (auto* slot : {&Device_setAlcSetpoint, &Device_setAlcDac, &Device_setAlcDac16})
        kx_uninstall(*slot);
    for (auto* slot : {&Device_enableAutoAttenuation, &Device_disableAutoAttenuation})
        kx_uninstall(*slot);
    kx_uninstall(Device_getAlcAdc);
    kx_uninstall(Device_getAlcDac);
    kx_uninstall(Device_getEattStage);
    kx_uninstall(Device_getContTemperature);
    kx_uninstall(Device_setEattStage);
}

TEST_F(Common, TaxSetsBothStepAttenuatorsWhenItCan)
{
    opCalls.clear();
    // With this slot filled, tax= hands over both numbers. Only 99 fails, which shows that the
    // operation's result does become the status, unlike with ta=.
    Device_setStepAttenuation = [](Device*, int32_t a, int32_t b) {
        opCalls.push_back("setStepAttenuation " + std::to_string(a) + " " + std::to_string(b));
        return a == 99 ? -222 : 0;
    };
    struct Case {
        const char* unit;
        const char* call;
        std::vector<int32_t> errors;
    } cases[] = {
        {"tax=10?5", "setStepAttenuation 10 5", {}},
        {"tax=-3?-4?9", "setStepAttenuation 0 0", {}},  // negatives become 0
        {"tax=7", "setStepAttenuation 7 0", {}},
        {"tax=99?1", "setStepAttenuation 99 1", {-222}},  // its result is the status
    };
    // The numbers are split at the question marks: a missing second one is 0, a third is ignored,
    // and negatives are raised to 0.
    for (const Case& c : cases) {
        opCalls.clear();
        run(c.unit);
        EXPECT_EQ(opCalls, std::vector<std::string>{c.call}) << c.unit;
        EXPECT_EQ(errors(), c.errors) << c.unit;
    }
    EXPECT_EQ(fake.attenuation, 0u);  // the total attenuation is not touched
    // TaxSetsTheAttenuationAndIsNoQuery expects the fallback to the total attenuation, which needs
    // this slot empty.
    kx_uninstall(Device_setStepAttenuation);
}

std::string callLog() { return kxtest::exists(KX_CALL_LOG) ? kxtest::readFile(KX_CALL_LOG) : ""; }
std::string logDuringQuery;

TEST_F(Common, StoreAndDeleteWriteOnlyWhileTheProductAreaIsWriteable)
{
    // The stored setting's query runs while the file is written: the area must
    // be writeable then, and protected again afterwards.
    Device_isRfEnabled = [](Device*) {
        logDuringQuery = callLog();
        return fake.rf;
    };
    struct Case {
        const char* unit;
        const char* logDuring;  // nullptr: no query runs
        const char* logAfter;
        std::vector<int32_t> errors;
    } cases[] = {
        {"*SAV5", "write_kx\n", "write_kx\nprotect_kx\n", {}},
        {"*RCL5", nullptr, "", {}},
        {"*SDS5", nullptr, "write_kx\nprotect_kx\n", {}},
        {"*SDS5", nullptr, "write_kx\nprotect_kx\n", {}},  // missing file
        {"*SAV1000", nullptr, "", {-113}},
    };
    // The rows build on one another: *SAV5 makes the file that *RCL5 reads and the first *SDS5
    // deletes, and the second *SDS5 finds none. Recalling needs no write access, and *SAV1000 is
    // refused before any is asked for.
    for (const Case& c : cases) {
        std::remove(kxtest::hostPath(KX_CALL_LOG).c_str());
        // A marker that differs from an empty log, so a query that ran before write_kx is not
        // mistaken for no query.
        logDuringQuery = "none";
        run(c.unit);
        EXPECT_EQ(errors(), c.errors) << c.unit;
        EXPECT_EQ(logDuringQuery, c.logDuring != nullptr ? c.logDuring : "none") << c.unit;
        EXPECT_EQ(callLog(), c.logAfter) << c.unit;
    }
    EXPECT_FALSE(kxtest::exists("/korvane/cust/sav5"));

    // A save that cannot make its file protects the area again as well.
    kxtest::makeDirs("/korvane/cust/.sav5.tmp");
    std::remove(kxtest::hostPath(KX_CALL_LOG).c_str());
    run("*SAV5");
    EXPECT_EQ(errors(), std::vector<int32_t>{-200});
    EXPECT_EQ(callLog(), "write_kx\nprotect_kx\n");
    std::remove(kxtest::hostPath("/korvane/cust/.sav5.tmp").c_str());
}

TEST_F(Common, StoredLevelsRecallTheSameLevelFromEveryPowerUnit)
{
    static const scpi_tree first{scpi_tree_commonRows(), kLevelRows};
    Device_getPower = [](Device*) -> const kx_pow* { return &fake.level; };
    Device_setPower = [](Device*, const kx_pow* v) { fake.level = *v; return 0; };
    Device_getStoredScpiParameters = [](Device*) { return "POW\n"; };
    scpi_parser_setTree(&first, nullptr);
    for (const char* unit : {"V", "W", "dBW", "dBuW", "dBmV", "dBuA", "dBmW"}) {
        std::string name = unit;
        ASSERT_EQ(scpi_unit_setPowerUnit(name.data()), 0) << unit;
        run("POW -10.5 dBm");
        run("*SAV5");
        const std::string file = kxtest::readFile("/korvane/cust/sav5");
        // The line is read back in dBm, the unit least like the stored ones.
        char dbm[] = "dBm";
        scpi_unit_setPowerUnit(dbm);
        fake.level = 0.0f;
        run("*RCL5");
        // The tight limit asks for enough stored digits in large units: -10.5 dBm is about
        // 0.0000891 W, where a few fixed decimals would lose the level.
        EXPECT_NEAR(fake.level, -10.5f, 0.001f) << unit << ": " << file;
        EXPECT_TRUE(errors().empty()) << unit << ": " << file;
    }
    scpi_tree_install();
}

TEST_F(Common, ResetAndItsPanelSequence)
{
    run("OUTP ON");
    panelLines.clear();
    run("*RST");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(fake.resets, 1);
    EXPECT_FALSE(fake.rf);
    EXPECT_EQ(panelLines, (std::vector<std::string>{"hcupdate_rst", "hcupdate_settings", "hcupdate_remoteOPC"}));
    // From the panel itself the reset notice is left out.
    panelLines.clear();
    run("*RST", &panel);
    EXPECT_EQ(panelLines, (std::vector<std::string>{"hcupdate_settings", "hcupdate_remoteOPC"}));
    // Without a reset operation nothing happens, and nothing is reported.
    kx_uninstall(Device_reset);
    panelLines.clear();
    run("*RST");
    EXPECT_TRUE(errors().empty());
    EXPECT_TRUE(panelLines.empty());
    // The surplus parameter is refused even though the operation is gone, so a missing operation
    // does not hide a wrong call.
    run("*RST 1");
    EXPECT_EQ(errors(), std::vector<int32_t>{-108});
}

TEST_F(Common, DisplaySwitchIsThePanels)
{
    EXPECT_EQ(run("DISP:ENAB?"), "0");  // no panel connected
    run("DISP:ENAB ON");
    EXPECT_EQ(errors(), std::vector<int32_t>{-241});
}

TEST_F(Common, OutputSuffixAndPanelMirror)
{
    // The suffix 1 means the same as none, and 2 is an undefined header that must not reach the
    // switch.
    run("OUTP2 ON");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
    EXPECT_FALSE(fake.rf);
    run("OUTP1 ON");
    EXPECT_TRUE(fake.rf);
    EXPECT_EQ(panelLines.back(), "hcupdate_rfOutputState");
    panelLines.clear();
    run("OUTP OFF", &panel);
    EXPECT_FALSE(fake.rf);
    EXPECT_TRUE(panelLines.empty());
    EXPECT_EQ(run("OUTP?"), "0");
    EXPECT_TRUE(errors().empty());
}

TEST_F(Common, OldStyleWords)
{
    Device_isRfEnabled = [](Device*) { return true; };
    EXPECT_EQ(run("mrf/"), "rf on");
    EXPECT_EQ(run("MRF/?"), "rf on");
    EXPECT_EQ(run("fmpmset/"), "LFO DAC: 0, FM/PM DAC: 0");
    EXPECT_TRUE(errors().empty());
    run("mrf/:X");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
    run("tcg/");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
    EXPECT_EQ(run("alcadc/"), "0");  // direct: the sentinel answers 0
}

TEST_F(Common, TaxSetsTheAttenuationAndIsNoQuery)
{
    // The echo is switched on and length starts at -1, so an empty answer of length 0 shows that
    // the question mark between the numbers did not make the unit a query.
    scpi_link_enableQueryEcho(&host);
    int length = -1;
    EXPECT_EQ(run("tax=10?5", nullptr, &length), "");
    EXPECT_EQ(length, 0);
    // The question mark has become a comma in the recorded unit. Without Device_setStepAttenuation
    // only the first number, 10, goes to the total attenuation.
    EXPECT_EQ(lastUnit, "tax=10,5");
    EXPECT_EQ(fake.attenuation, 10u);
    EXPECT_TRUE(errors().empty());
    kx_uninstall(Device_setTotalStepAttenuation);
    run("tax=3");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
}

TEST_F(Common, ExitWritesTheStatusAndTakesTheExitPath)
{
    // Removing an older status file makes sure the text read below was written by this EXIT.
    std::remove(kxtest::hostPath("/media/ram/kx_framework_status").c_str());
    run("EXIT");
    EXPECT_EQ(fake.exitStatus, 0);
    EXPECT_EQ(kxtest::readFile("/media/ram/kx_framework_status"), "exit_success\n");
}

}  // namespace
