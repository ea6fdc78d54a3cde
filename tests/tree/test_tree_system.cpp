// The roots of the second part: SYSTem, STATus, UNIT, ABORt, INIT, TEST, TRIGger
// and THIS.
#include <gtest/gtest.h>

#include <string>

#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "platform/kx_shell.h"
#include "scpi/scpi_units.h"
#include "support/kx_test_root.h"
#include "tree/scpi_tree_common.h"
#include "tree/scpi_tree_system.h"
#include "tree_fixture.h"

namespace {

using treetest::panelLines;
using treetest::registers;

// Covers the command roots that act on the unit as a whole, from the error queue and status
// registers to LAN, GPIB and restarts. Commands go in through run(), and the effect is read from
// the answer, the error list, the panel lines, or the state of this simulated device, which the
// lambdas from SetUp() change. Slots installed inside a test are mostly emptied at its end,
// because other tests rely on finding them absent. Some tests also use files below the test root,
// for the configuration and for a log of shell calls.
struct FakeDevice {
    int source = 0;  // 0 IMM, 1 EXT
    int resets = 0;
    int keyTriggers = 0;
    bool rf = false;
};
// At file level because the slot lambdas capture nothing.
FakeDevice fake;

class System : public treetest::Tree {
protected:
    void SetUp() override
    {
        Tree::SetUp();
        // Puts back the defaults of the struct: immediate source, counters at zero and RF off.
        fake = {};
        Device_setTriggerSourceImmediate = [](Device*) { fake.source = 0; return 0; };
        Device_setTriggerSourceExternal = [](Device*) { fake.source = 1; return 0; };
        Device_isTriggerSourceImmediate = [](Device*) { return fake.source == 0; };
        Device_isTriggerSourceExternal = [](Device*) { return fake.source == 1; };
        Device_triggerKey = [](Device*) { ++fake.keyTriggers; return 0; };
        Device_isRfEnabled = [](Device*) { return fake.rf; };
        Device_enableRf = [](Device*) { fake.rf = true; return 0; };
        Device_disableRf = [](Device*) { fake.rf = false; return 0; };
        // A writable array, as a string literal doesn't convert to a plain char pointer in C++.
        // The power unit is set here so that a unit chosen by one test doesn't carry over into the
        // next.
        char unit[] = "dBm";
        scpi_unit_setPowerUnit(unit);
    }

    void TearDown() override
    {
        // Device_reset is not installed by SetUp() but by the preset test; listing it here clears
        // it whatever that test leaves behind.
        for (auto* slot : {&Device_setTriggerSourceImmediate, &Device_setTriggerSourceExternal,
                           &Device_triggerKey, &Device_reset, &Device_enableRf, &Device_disableRf})
            kx_uninstall(*slot);
        kx_uninstall(Device_isTriggerSourceImmediate);
        kx_uninstall(Device_isTriggerSourceExternal);
        kx_uninstall(Device_isRfEnabled);
        Tree::TearDown();
    }

    // A log that doesn't exist reads as empty text, so a search for a command simply fails to find
    // it and the expectation reports that.
    std::string callLog() { return kxtest::exists(KX_CALL_LOG) ? kxtest::readFile(KX_CALL_LOG) : ""; }
};

// Needs no device or parser, so it uses no fixture and only builds the tables.
TEST(TreeTables, EveryPatternIsWellFormedAndEveryLeafSingle)
{
    scpi_tree first{scpi_tree_commonRows(), scpi_tree_displayRows(), scpi_tree_outputRows()};
    scpi_tree second{scpi_tree_statusRows(), scpi_tree_systemRows(), scpi_tree_unitRows(),
                     scpi_tree_abortRows(),  scpi_tree_initRows(),   scpi_tree_testRows(),
                     scpi_tree_triggerRows(), scpi_tree_thisRows(),  scpi_tree_oldStyleRows()};
    // Comparing with an empty list, where empty() would also do, makes a failure print the
    // problems themselves.
    EXPECT_EQ(first.problems(), std::vector<std::string>{});
    EXPECT_EQ(second.problems(), std::vector<std::string>{});
    // The row counts are fixed, so adding or removing a row in these two tables means changing the
    // number here.
    EXPECT_EQ(scpi_tree_oldStyleRows().size(), 20u);
    EXPECT_EQ(scpi_tree_commonRows().size(), 15u);
}

TEST_F(System, ErrorQueueTextsAndOverflow)
{
    EXPECT_EQ(run("SYST:ERR?"), "0,\"No error\"");
    run("FOO 1");
    run("*IDN 5");
    // Each query takes one entry off the queue, so the two errors need two reads before the answer
    // is No error again.
    EXPECT_EQ(run("SYSTem:ERRor:NEXT?"), "-113,\"Undefined header\"");
    EXPECT_EQ(run("SYST:ERR?"), "-113,\"Undefined header\"");
    EXPECT_EQ(run("SYST:ERR?"), "0,\"No error\"");
    // Eleven errors are one more than the ten entries that come back: nine keep their text, and
    // the last place holds -350 in place of the errors that found no room.
    for (int i = 0; i < 11; ++i)
        run("FOO");
    std::string all = run("SYST:ERR:ALL?");
    std::string expected;
    for (int i = 0; i < 9; ++i)
        expected += "-113,\"Undefined header\",";
    expected += "-350,\"Queue overflow\"";
    EXPECT_EQ(all, expected);
    // Reading all entries also empties the queue.
    EXPECT_EQ(run("SYST:ERR:ALL?"), "0,\"No error\"");
}

TEST_F(System, VersionAndTheLongNode)
{
    EXPECT_EQ(run("SYST:VERS?"), "1999.0");
    EXPECT_EQ(run("THIS:IS:A:VERY:LONG:SCPI:NODE:REAL:VERY:LONG:HAVE:FUN?"), "YES");
    EXPECT_TRUE(errors().empty());
}

TEST_F(System, PowerUnitRoundTrips)
{
    // The answer may be spelled differently from the unit sent, so it is not compared with it. It
    // is sent back as a command instead, and must lead to the same answer.
    for (const char* unit : {"dBuV", "V", "W", "dBm"}) {
        run(std::string("UNIT:POW ") + unit);
        EXPECT_TRUE(errors().empty()) << unit;
        std::string answer = run("UNIT:POW?");
        char copy[8];
        std::snprintf(copy, sizeof copy, "%s", answer.c_str());
        // The answer names the unit it was set to (dBm is the table's dBmW).
        run("UNIT:POW " + answer);
        EXPECT_EQ(run("UNIT:POW?"), answer) << unit;
    }
    // A power unit that exists but isn't one of the accepted ones is -131, the error for a suffix.
    run("UNIT:POW mW");
    EXPECT_EQ(errors(), std::vector<int32_t>{-131});
}

TEST_F(System, PresetIsExactlyPresAndSendsItsPanelGroup)
{
    Device_reset = [](Device*) { ++fake.resets; return 0; };
    // The longer spelling is no alias: it is an undefined header and must not reset anything.
    run("SYST:PRESET");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
    EXPECT_EQ(fake.resets, 0);
    panelLines.clear();
    run("SYST:PRES");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(fake.resets, 1);
    // Both the lines and their order are checked, so a value added to the preset group has to be
    // added here as well.
    EXPECT_EQ(panelLines, (std::vector<std::string>{"hcupdate_rfOutputState", "hcupdate_frequencyFixed",
                                                    "hcupdate_powerFixed", "hcupdate_roscExtFreq",
                                                    "hcupdate_roscSour", "hcupdate_remoteOPC"}));
    // With the operation gone, even the right spelling is an undefined header.
    kx_uninstall(Device_reset);
    run("SYST:PRES");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
}

TEST_F(System, AcceptingEnumsAndTheRejectingLanMode)
{
    run("TRIG:SOUR EXT");
    EXPECT_EQ(fake.source, 1);
    EXPECT_EQ(run("TRIG:SOUR?"), "EXT");
    // The second sequence answers from the same source, which was set without a sequence number.
    EXPECT_EQ(run("TRIG:SEQ2:SOUR?"), "EXT");
    panelLines.clear();
    // An unknown word counts as accepted here: no error, the source stays EXT, and the panel is
    // still told. The LAN mode below refuses the same word with -113.
    run("TRIG:SOUR XYZ");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(fake.source, 1);
    EXPECT_EQ(panelLines, std::vector<std::string>{"hcupdate_triggerSource"});
    run("SYST:COMM:LAN:CONF XYZ");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
    // The slope has no operations here: accepted, and its query has no member.
    run("TRIG:SLOP XYZ");
    EXPECT_TRUE(errors().empty());
    run("TRIG:SLOP?");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
}

TEST_F(System, LanPortLimitsAndTimeout)
{
    // The expected numbers come from the configuration module, so the test holds whatever the
    // limits and the port are.
    EXPECT_EQ(run("SYST:COMM:LAN:PORT? MAX"), std::to_string(device_config_getMaxPort()));
    EXPECT_EQ(run("SYST:COMM:LAN:PORT? MIN"), std::to_string(device_config_getMinPort()));
    EXPECT_EQ(run("SYST:COMM:LAN:PORT?"), std::to_string(device_config_getPort()));
    // The loop variable is a std::string so that the parameter can be appended with +. Each header
    // ends on 30 and the next starts with 20, so its first answer can't come from what the
    // previous one left.
    for (std::string header : {"SYST:COMM:LAN:RTMO", "SYST:COMM:VXI:RTMO"}) {
        run(header + " 20");
        EXPECT_EQ(run(header + "?"), "2.000000E+01") << header;
        run(header + " INF");
        EXPECT_EQ(run(header + "?"), "INF") << header;
        run(header + " 30");
        EXPECT_EQ(run(header + "?"), "3.000000E+01") << header;
        EXPECT_TRUE(errors().empty()) << header;
    }
}

TEST_F(System, StatusGroups)
{
    // Events are latched only for rising bits that this filter lets through, so every bit is
    // opened before the condition changes.
    registers.group[STATREG_QUESTIONABLE].ptransition = 0xFFFF;
    statusregister_setCondition(&registers.group[STATREG_QUESTIONABLE], 8);
    // Reading the event register clears it. The short form and EVEN are the same register, so the
    // second read gives 0, while the condition keeps its 8.
    EXPECT_EQ(run("STAT:QUES?"), "8");
    EXPECT_EQ(run("STAT:QUES:EVEN?"), "0");
    EXPECT_EQ(run("STAT:QUES:COND?"), "8");
    // 65536 is bit 16, one above what a 16-bit register holds, so 0 is read back and no error is
    // raised.
    run("STAT:QUES:ENAB 65536");
    EXPECT_EQ(run("STAT:QUES:ENAB?"), "0");
    run("STATus:OPERation:SWEep:PTRansition 5");
    EXPECT_EQ(run("STAT:OPER:SWE:PTR?"), "5");
    // Looks at the register itself, since a set and a query that both used the wrong group would
    // still agree with each other.
    EXPECT_EQ(registers.group[STATREG_OPERATION_SWEEP].ptransition, 5);
    statusregister_setCondition(&registers.group[STATREG_QUES_MOD_PULM], 4);
    EXPECT_EQ(run("STAT:QUES:MOD:PULM:COND?"), "4");
    EXPECT_TRUE(errors().empty());
    // Without access to the registers the status queries are undefined headers.
    kx_uninstall(Device_getStatusRegisters);
    run("STAT:OPER:COND?");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
}

TEST_F(System, KeyTriggerOnlyFromThePanel)
{
    run("TRIG:KEY");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
    EXPECT_EQ(fake.keyTriggers, 0);
    // The second argument names the sender: the same text works from the panel and is an undefined
    // header from the default link.
    run("TRIG:KEY", &panel);
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(fake.keyTriggers, 1);
}

TEST_F(System, AbortAndInitiateWithoutTheirOperations)
{
    // ABORt succeeds with no operation behind it but still counts its parameters. INIT and TRIG do
    // depend on theirs and give -113 without them.
    run("ABOR");
    EXPECT_TRUE(errors().empty());
    run("ABOR 1");
    EXPECT_EQ(errors(), std::vector<int32_t>{-108});
    run("INIT");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
    run("TRIG");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
    run("TRIG:MODE X");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
}

TEST_F(System, RestartsReachOnlyTheStandIns)
{
    // Removes entries of earlier tests, which could otherwise satisfy the searches below.
    std::remove(kxtest::hostPath(KX_CALL_LOG).c_str());
    run("SYST:REST");
    EXPECT_TRUE(errors().empty());
    // The line end is part of the search, so a command with further arguments after it doesn't
    // match.
    EXPECT_NE(callLog().find("shutdown -r now\n"), std::string::npos) << callLog();
    run("SYST:REST:FW");
    EXPECT_TRUE(errors().empty());
    EXPECT_NE(callLog().find("killall MORV_PREALG4\n"), std::string::npos) << callLog();
    // No restart script is written.
    EXPECT_FALSE(kxtest::exists("/korvane/temp/restart.sh"));
}

TEST_F(System, NameFitsTheModelNameExtension)
{
    // The directories have to exist under the test root before a name is set.
    kxtest::makeDirs("/korvane/dev");
    kxtest::makeDirs("/korvane/cust");
    run("SYST:NAME \"lab 3\"");
    EXPECT_EQ(run("SYST:NAME?"), "\"lab 3\"");
    // Quotes are optional when setting, but the answer carries them in either case.
    run("SYST:NAME bench");
    EXPECT_EQ(run("SYST:NAME?"), "\"bench\"");
    // A name that is too long is shortened without an error, as the check at the end of the test
    // shows. The size compared includes the two quotes of the answer.
    run("SYST:NAME \"" + std::string(200, 'x') + "\"");
    std::string answer = run("SYST:NAME?");
    EXPECT_LE(answer.size(), DEVICE_CONFIG_MODELNAMEEXT_SIZE) << answer;
    run("SYST:NAME \"\"");
    EXPECT_EQ(run("SYST:NAME?"), "\"\"");
    EXPECT_TRUE(errors().empty());
}

TEST_F(System, SettingsReportAndQueryEcho)
{
    run("OUTP ON");
    std::string changed = run("SYST:SETT:CHAN?");
    EXPECT_NE(changed.find(":OUTP"), std::string::npos) << changed;
    // Starts at -1, so a length that was never filled in can't pass for the expected 1.
    int length = -1;
    // The first query for changes used them up, so the second has nothing to list. The full report
    // below still contains the output state.
    EXPECT_EQ(run("SYST:SETT:CHAN?", nullptr, &length), "");
    EXPECT_EQ(length, 1);  // an empty line: nothing changed since
    std::string report = run("SYST:SETT?");
    EXPECT_NE(report.find(":OUTP"), std::string::npos) << report;
    EXPECT_TRUE(errors().empty());

    EXPECT_EQ(run("SYST:COMM:QUER:ECHO?"), "0");
    run("SYST:COMM:QUER:ECHO ON");
    EXPECT_EQ(run("SYST:COMM:QUER:ECHO?"), "1");
    // The failing query leaves its -113 in the queue and yet returns a line of length 1, so a
    // client that reads after every query gets something.
    run("OUTP:BLAN?", nullptr, &length);  // no operation: an empty line with echo on
    EXPECT_EQ(length, 1);
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
}

TEST_F(System, SmallLeavesAnswerAndSet)
{
    kxtest::makeDirs("/korvane/dev");
    kxtest::makeDirs("/korvane/cust");
    // Static locals, because the lambdas below can use them without a capture.
    static kx_time delay = 0.0;
    Device_getTriggerDelay = [](Device*) -> const kx_time* { return &delay; };
    Device_setTriggerDelay = [](Device*, const kx_time* v) { delay = *v; return 0; };
    static bool continuous = false;
    Device_isInitiateContinuousEnabled = [](Device*) { return continuous; };
    Device_enableInitiateContinuous = [](Device*) { continuous = true; return 0; };
    Device_disableInitiateContinuous = [](Device*) { continuous = false; return 0; };
    // A row sends its command, checks the panel line and then asks the query. Socket echo is the
    // odd one: ON is accepted, and the query still answers 0.
    struct Case {
        const char* command;  // nullptr: none
        const char* query;
        const char* answer;
        const char* panel;    // sender expected after the command, or nullptr
    } cases[] = {
        {"TRIG:DEL 0.5", "TRIG:SEQ:DEL?", "5.000000E-01", "hcupdate_triggerDelay"},
        {"INIT:CONT ON", "INIT:CONT?", "1", "hcupdate_initiateContinuous"},
        {"SYST:COMM:LAN:IP \"10.1.2.3\"", "SYST:COMM:LAN:IP?", "\"10.1.2.3\"", nullptr},
        {"SYST:COMM:LAN:MSES on", "SYST:COMM:LAN:MSES?", "1", nullptr},
        {"SYST:COMM:LAN:MSES OFF", "SYST:COMM:LAN:MSES?", "0", nullptr},
        {"SYST:COMM:LAN:CONF MAN", "SYST:COMM:LAN:CONF?", "MAN", nullptr},
        {"SYST:COMM:SOCK:ECHO ON", "SYST:COMM:SOCK:ECHO?", "0", nullptr},
        {"SYST:LOCK", nullptr, nullptr, "hcupdate_lock"},
        {"SYST:LOCK:REL", nullptr, nullptr, "hcupdate_release"},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so the comparison sees only the lines of this command.
        panelLines.clear();
        run(c.command);
        EXPECT_TRUE(errors().empty()) << c.command;
        // nullptr means the panel lines are not checked, not that there must be none.
        if (c.panel != nullptr) {
            EXPECT_EQ(panelLines, std::vector<std::string>{c.panel}) << c.command;
        }
        if (c.query != nullptr) {
            EXPECT_EQ(run(c.query), c.answer) << c.query;
        }
    }
    // Three of four parts do not make an address, which is a bad parameter value and not a missing
    // one.
    run("SYST:COMM:LAN:IP \"10.1.2\"");
    EXPECT_EQ(errors(), std::vector<int32_t>{-224});
    // TearDown() doesn't know these slots, so they are emptied here.
    for (auto* slot : {&Device_enableInitiateContinuous, &Device_disableInitiateContinuous})
        kx_uninstall(*slot);
    kx_uninstall(Device_isInitiateContinuousEnabled);
    kx_uninstall(Device_getTriggerDelay);
    kx_uninstall(Device_setTriggerDelay);
}

TEST_F(System, SelfTestQueries)
{
    // No full self-test is installed at this point, so its query is an undefined header.
    run("TEST:FULL?");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
    Device_fastSelftest = [](Device*) { return -3; };
    // The negative result is the answer itself and is not put in the error queue. The panel hears
    // of it under the *TST name, although TEST:FAST? was sent.
    EXPECT_EQ(run("TEST:FAST?"), "-3");
    EXPECT_EQ(panelLines.back(), "hcupdate *TST -3");
    EXPECT_TRUE(errors().empty());
    kx_uninstall(Device_fastSelftest);
}

TEST_F(System, LeavesThisFirmwareCannotExecuteAnswerUndefinedHeader)
{
    // *TRG is in this list only because no immediate trigger is installed here; the next test
    // installs one and the same command works.
    for (const char* unit : {"SYST:TEMP?", "STAT:NOIS?", "STAT:NOIS ON", "OUTP:OFF:MODE QUICK", "OUTP:OFF:MODE?",
                             "INIT:IMM:FREQ 1e9", "TRIG:SYNC", "TRIG:SYNC:SOUR BUS", "TRIG:SYNC:SLOP POS",
                             "TRIG:SYNC:EXT:SOUR MF1", "TRIG:SYNC:SOUR:CHAN 1", "*TRG", "TRIG:MODE?"}) {
        EXPECT_EQ(run(unit), "") << unit;
        EXPECT_EQ(errors(), std::vector<int32_t>{-113}) << unit;
    }
}

// A trigger adds 1 and an initiate adds 10, so a single number tells which operation ran and how
// often.
int triggers = 0;

TEST_F(System, ImmediateTriggersAndInitiateCallTheirOperation)
{
    triggers = 0;
    // Fails on its third call only, so the single error below must come from the last unit and
    // shows that the operation's result is passed on.
    Device_triggerImmediate = [](Device*) { ++triggers; return triggers == 3 ? -221 : 0; };
    Device_initImmediate = [](Device*) { triggers += 10; return 0; };
    for (const char* unit : {"*TRG", "TRIG", "TRIG:SEQ2:IMM"}) {
        run(unit);
    }
    EXPECT_EQ(triggers, 3);
    EXPECT_EQ(errors(), std::vector<int32_t>{-221});  // the third one's result
    run("INIT:IMM");
    // 3 triggers plus 10 for the one initiate.
    EXPECT_EQ(triggers, 13);
    // The surplus parameter is refused before the operation is called, so the count stays at 13.
    run("*TRG 1");
    EXPECT_EQ(errors(), std::vector<int32_t>{-108});
    EXPECT_EQ(triggers, 13);
    run("*WAI");
    EXPECT_TRUE(errors().empty());
    run("*WAI 1");
    EXPECT_EQ(errors(), std::vector<int32_t>{-108});
    // Must be emptied, as other tests expect *TRG, TRIG and INIT to be undefined headers.
    kx_uninstall(Device_triggerImmediate);
    kx_uninstall(Device_initImmediate);
}

uint32_t outputSource = 0;

TEST_F(System, TriggerOutputSourceAllIsZero)
{
    Device_getTriggerOutputSource = [](Device*) { return outputSource; };
    // The return type is written out because 8 alone would make the lambda return int, which
    // doesn't convert to the slot's type.
    Device_getTriggerOutputSourceMax = [](Device*) -> uint32_t { return 8; };
    Device_setTriggerOutputSource = [](Device*, uint32_t v) { outputSource = v; return 0; };
    run("TRIG:OUTP:SOUR 3");
    EXPECT_EQ(outputSource, 3u);
    // The numbered output answers the same source, which was set without a number.
    EXPECT_EQ(run("TRIG:OUTP:VAL2:SOUR?"), "3");
    // ALL is kept as 0, and a stored 0 is answered as the word.
    run("TRIG:OUTP:SOUR ALL");
    EXPECT_EQ(outputSource, 0u);
    EXPECT_EQ(run("TRIG:OUTP:SOUR?"), "ALL");
    EXPECT_TRUE(errors().empty());
    kx_uninstall(Device_getTriggerOutputSource);
    kx_uninstall(Device_getTriggerOutputSourceMax);
    kx_uninstall(Device_setTriggerOutputSource);
}

TEST_F(System, GpibAddressOfAUnitWithAndWithoutGpib)
{
    kxtest::makeDirs("/korvane/dev");
    // The serial number decides whether the GPIB commands exist. It is read from the file only on
    // request, so each change of the file is followed by device_config_readSN().
    kxtest::writeFile("/korvane/dev/sn", "130-033411210-0042");  // GPIB fitted
    device_config_readSN();
    run("SYST:COMM:GPIB:ADDR \"7\"");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(panelLines, std::vector<std::string>{"hcupdate_gpibAddress"});
    EXPECT_EQ(run("SYST:COMM:GPIB:ADDR?"), "\"7\"");
    // A refused address is reported and not mirrored as a change.
    panelLines.clear();
    run("SYST:COMM:GPIB:ADDR \"31\"");
    // Only the number of errors is fixed here, not which one it is. The query below shows that the
    // earlier address is kept.
    EXPECT_EQ(errors().size(), 1u);
    EXPECT_TRUE(panelLines.empty());
    EXPECT_EQ(run("SYST:COMM:GPIB:ADDR?"), "\"7\"");

    kxtest::writeFile("/korvane/dev/sn", "000-00000000G-0000");  // no GPIB
    device_config_readSN();
    // The same command that worked above is now an undefined header, for setting and for the
    // query, and the panel hears nothing.
    run("SYST:COMM:GPIB:ADDR \"7\"");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
    EXPECT_TRUE(panelLines.empty());
    run("SYST:COMM:GPIB:ADDR?");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
    // The file goes first and the number is read again after it, so later tests don't run with
    // this serial number.
    std::remove(kxtest::hostPath("/korvane/dev/sn").c_str());
    device_config_readSN();
}

TEST_F(System, LanQueriesOnlyWhereTheyAreQueries)
{
    std::string mac = run("SYST:COMM:LAN:MAC?");
    // Stops the test here on a short answer: front() and back() need a character, and a lone quote
    // would satisfy both checks below.
    ASSERT_GE(mac.size(), 2u);
    EXPECT_EQ(mac.front(), '"');
    EXPECT_EQ(mac.back(), '"');
    std::string configured = run("SYST:COMM:LAN:IP:CONF?");
    ASSERT_FALSE(configured.empty());
    EXPECT_EQ(configured.front(), '"');
    EXPECT_TRUE(errors().empty());
    // These are query-only headers sent as commands. A valid parameter makes no difference.
    for (const char* unit : {"SYST:COMM:LAN:MAC \"x\"", "SYST:COMM:LAN:IP:CONF \"10.0.0.1\"", "SYST:VERS 1",
                             "SYST:ERR:ALL", "SYST:FIRM:UPD"}) {
        run(unit);
        EXPECT_EQ(errors(), std::vector<int32_t>{-113}) << unit;
    }
}

TEST_F(System, LanDefaultAndRestartApplyTheConfiguration)
{
    for (const char* dir : {"/korvane/dev", "/korvane/cust", "/etc/network"})
        kxtest::makeDirs(dir);
    // Chosen because it differs from the default, so that the change to AUTO further down can be
    // seen.
    run("SYST:COMM:LAN:CONF MAN");
    std::remove(kxtest::hostPath(KX_CALL_LOG).c_str());
    run("SYST:COMM:LAN:REST");
    EXPECT_TRUE(errors().empty());
    // The restart writes the configuration out and leaves the mode as it was set.
    EXPECT_NE(callLog().find("write_kx\n"), std::string::npos) << callLog();
    EXPECT_EQ(run("SYST:COMM:LAN:CONF?"), "MAN");
    run("SYST:COMM:LAN:DEF");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(run("SYST:COMM:LAN:CONF?"), "AUTO");
    // With a parameter the command is refused, although its plain form has just worked.
    run("SYST:COMM:LAN:DEF 1");
    EXPECT_EQ(errors(), std::vector<int32_t>{-108});
}

TEST_F(System, FirmwareUpdateWithoutPackageIsRefused)
{
    // Both happen at once: the query answers 0 and also leaves -232 in the queue, so a client has
    // to read the error to learn the reason.
    EXPECT_EQ(run("SYST:FIRM:UPD?"), "0");
    EXPECT_EQ(errors(), std::vector<int32_t>{-232});
}

}  // namespace
