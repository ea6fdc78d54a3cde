// The remaining SOURce groups: the leaves that still work (aliases, I/Q source,
// block sends and receptions, list leaves, tuning polarity), every header of
// the groups without hardware, and how the command listing marks them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scpi/scpi_analyse.h"
#include "scpi/scpi_exec_blockdata.h"
#include "support/kx_test_root.h"
#include "support/slot_override.h"
#include "tree/scpi_tree_source_other.h"
#include "tree_fixture.h"

namespace {

using kxtest::SlotOverride;

// Sends SCPI units through the parser on a host link and compares the answer, the queued error
// codes and the device operations reached. Operations are replaced for the length of a scope by
// lambdas without captures, so what they record goes to this list, which the fixture empties
// before each test. Block data moves outside the parser call: a unit opens the transfer, and a
// helper then feeds or drains it in pieces. Header tables drive the groups that end in an error,
// and the last test checks the written command listing against the row table.
std::vector<std::string> calls;

// Adds to the tree fixture a clean call list per test, a one-number view of the error queue, and
// the closing of block transfers that a test has left open.
class OtherRows : public treetest::Tree {
protected:
    void SetUp() override
    {
        Tree::SetUp();
        calls.clear();
        link_socket = &host;
    }
    void TearDown() override
    {
        // A test that stops at a failed assertion may leave a reception or a send open on the
        // link. Both are cancelled while the link is still in place, so before the base class
        // takes it down.
        scpi_exec_cancelBlockDataReceive(&host);
        scpi_exec_cancelBlockDataSend(&host);
        Tree::TearDown();
    }

    // Drops the answer and folds the error queue into one number, so that a single comparison also
    // checks that the error was reported once. The codes expected here are zero or negative, so
    // the 1 for several errors can't match one of them by chance.
    int32_t status(const std::string& unit)
    {
        run(unit);
        std::vector<int32_t> e = errors();
        return e.empty() ? 0 : e.size() == 1 ? e[0] : 1;  // 1: more than one error
    }

    // Everything a block send produces, in small pieces.
    std::string drainSend() { return drainBlock(7); }
};

// ---- Aliases ------------------------------------------------------------------------------------------

bool pulmOn = false;

TEST_F(OtherRows, TheAliasesRunTheRestAsACommandOfItsOwn)
{
    // The flag stands at namespace level because the fakes capture nothing, so it outlives the
    // test and has to be set back here.
    pulmOn = false;
    SlotOverride is(Device_isPulmEnabled, [](Device*) { return pulmOn; });
    SlotOverride on(Device_enablePulm, [](Device*) {
        pulmOn = true;
        return 0;
    });
    SlotOverride off(Device_disablePulm, [](Device*) {
        pulmOn = false;
        return 0;
    });

    // Three spellings lead to the same inner command: AVIO, GEN behind a written SOUR, and the
    // long form in lower case. The fakes flip the flag, which shows that the inner setting and
    // query reach the device.
    EXPECT_EQ(run("BB:AVIO:PULM:STAT ON"), "");
    EXPECT_TRUE(pulmOn);
    EXPECT_EQ(run("SOUR:BB:GEN:PULM:STAT?"), "1");
    EXPECT_EQ(run("bb:general:pulm:stat OFF"), "");
    EXPECT_FALSE(pulmOn);
    EXPECT_TRUE(errors().empty());

    // An inner error is reported once, by the inner call.
    EXPECT_EQ(status("BB:AVIO:FOO 1"), -113);
    // The inner command's own parameter count is checked. Had the outer call queued an error as
    // well, the result would be 1 instead of -108.
    EXPECT_EQ(status("BB:GEN:PULM:STAT 1,2"), -108);
    // In every state the rest of the unit runs; nothing behind it is an empty unit.
    EXPECT_EQ(status("BB:AVIO"), 0);
    EXPECT_EQ(status("BB:AVIO?"), 0);
    // The rest of the unit is taken as a command, so the 5 is looked up as a header and not read
    // as a parameter of the alias.
    EXPECT_EQ(status("BB:AVIO 5"), -113);
    // A blank works as the separator just as a colon does, and the inner answer comes back as the
    // answer of the whole unit.
    EXPECT_EQ(run("BB:AVIO IQ:SOUR?"), "BB");
    // One alias inside another: the outer one runs BB:GEN:IQ:SOUR?, and that one runs IQ:SOUR? in
    // turn.
    EXPECT_EQ(run("BB:AVIO:BB:GEN:IQ:SOUR?"), "BB");
    EXPECT_TRUE(errors().empty());

    // The stored path of the outer message survives the inner call.
    run("BB:AVIO:PULM:STAT ON");
    EXPECT_EQ(next("BB:AVIO:PULM:STAT?"), "1");
    EXPECT_TRUE(errors().empty());
}

TEST_F(OtherRows, TheAliasKeepsTheCallersIgnoreErrorsFlag)
{
    // The parser takes a writable buffer, so the unit can't be passed as a literal.
    char unit[] = "BB:AVIO:FOO 1";
    char answer[64];
    // The last argument is the ignore-errors flag. The same unit gives -113 in the test above, so
    // an empty queue here shows that the flag was also in force for the inner call.
    scpi_parser(&host, unit, answer, sizeof answer, 0, 1);
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(scpi_parser_ignoringErrors(), 0);  // back to "outside a call"
}

// ---- I/Q source and tuning polarity ------------------------------------------------------------------

TEST_F(OtherRows, IqSourceIsTheBasebandOnly)
{
    struct Case {
        const char* unit;
        const char* answer;
        int32_t status;
    };
    // Refusals share one code: a wrong name, a missing parameter, a second parameter and a wrong
    // SOURce suffix all give -113. There is no -109 or -108 for the count, unlike most leaves with
    // parameters below.
    for (const Case& k : {Case{"IQ:SOUR?", "BB", 0}, Case{"SOUR:IQ:SOURce?", "BB", 0}, Case{"IQ:SOUR BB", "", 0},
                          Case{"iq:sour bb", "", 0}, Case{"IQ:SOUR RF", "", -113}, Case{"IQ:SOUR", "", -113},
                          Case{"IQ:SOUR BB,BB", "", -113}, Case{"SOUR2:IQ:SOUR?", "", -113}}) {
        EXPECT_EQ(run(k.unit), k.answer) << k.unit;
        // The whole queue is compared, so a second error for the same unit fails the case.
        EXPECT_EQ(errors(), k.status == 0 ? std::vector<int32_t>{} : std::vector<int32_t>{k.status}) << k.unit;
    }
}

TEST_F(OtherRows, TunePolarityCallsTheChargePumpDirectly)
{
    SlotOverride polarity(Device_setCPPolarity, [](Device*, int32_t v) {
        calls.push_back("setCPPolarity " + std::to_string(v));
        // A failing result on purpose: the table still expects status 0 for INV and NORM, which
        // pins down that the leaf ignores it.
        return -200;  // the result is not used
    });
    struct Case {
        const char* unit;
        int32_t status;
        std::vector<std::string> calls;
    };
    // INV is handed on as 1 and NORM as 0. An unknown name is accepted without a call, while a
    // wrong parameter count is refused with -109 or -108 before the device is reached. There is no
    // query form.
    const Case cases[] = {
        {"TUNE:POL INV", 0, {"setCPPolarity 1"}},  {"TUNE:POLarity INVerted", 0, {"setCPPolarity 1"}},
        {"TUNE:POL NORM", 0, {"setCPPolarity 0"}}, {"TUNE:POL XYZ", 0, {}},
        {"TUNE:POL", -109, {}},                    {"TUNE:POL INV,NORM", -108, {}},
        {"TUNE:POL?", -113, {}},
    };
    for (const Case& k : cases) {
        calls.clear();
        EXPECT_EQ(status(k.unit), k.status) << k.unit;
        EXPECT_EQ(calls, k.calls) << k.unit;
    }
}

TEST_F(OtherRows, TunePolarityWithoutItsOperationSucceedsWithoutEffect)
{
    // No fake is installed here. Other leaves answer -113 for an operation that is not there, but
    // this one stays silent.
    EXPECT_EQ(status("TUNE:POL INV"), 0);
}

// ---- Block sends -------------------------------------------------------------------------------------

TEST_F(OtherRows, DigitalModulationDataIsSentWithADecimalHeader)
{
    // Twelve bytes, so the header drained below is #212: one digit saying that the length has 2
    // digits, then the length 12.
    kxtest::writeFile(SCPI_IQMEM_FILE, "IQ0123456789");
    // The unit's own answer is empty because the data is not part of it; it is fetched from the
    // open send by the next call.
    EXPECT_EQ(run("BB:DM:DATA?"), "");
    EXPECT_EQ(drainSend(), "#212IQ0123456789");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(status("BB:DM:DATA? 1"), -108);
    // The refused query must not leave a send open, or the link would stay busy with a block
    // nobody asked for.
    EXPECT_FALSE(scpi_exec_sendingBlockData(&host));
    EXPECT_EQ(status("BB:DM:DATA 1"), -113);
}

TEST_F(OtherRows, FcpDiagnosticQuerySendsTheFileAndTheCommandPrints)
{
    kxtest::writeFile(SCPI_FCP_DIAG_FILE, "hello");
    EXPECT_EQ(status("FCP:DIAG?"), 0);
    // Without a parameter the framing is decimal: 1 length digit, length 5, then the data.
    EXPECT_EQ(drainSend(), "#15hello");
    // A parameter keeps the binary framing: header length 0, data length 5.
    EXPECT_EQ(status("FCP:DIAG? 1"), 0);
    // The expected text contains zero bytes, so its size is given: 4 bytes of header length, 4
    // bytes of data length with the low byte first, and 5 of data make 13.
    EXPECT_EQ(drainSend(), std::string("\0\0\0\0\5\0\0\0hello", 13));

    // With the file gone both framings still send a well-formed empty block and report no error:
    // #10 in decimal, and eight zero bytes in binary. The parameter's value doesn't matter, as x
    // selects the binary framing just as 1 did.
    std::remove(kxtest::hostPath(SCPI_FCP_DIAG_FILE).c_str());
    EXPECT_EQ(status("FCPort:DIAGnostic?"), 0);
    EXPECT_EQ(drainSend(), "#10");
    EXPECT_EQ(status("FCP:DIAG? x"), 0);
    EXPECT_EQ(drainSend(), std::string(8, '\0'));

    // While the print operation is not installed, that is reported first, so a surplus parameter
    // gives the same -190. The fake below turns the order round: then the parameter is refused
    // with -108.
    EXPECT_EQ(status("FCP:DIAG"), -190);
    EXPECT_EQ(status("FCP:DIAG 1"), -190);
    {
        SlotOverride print(Device_printFcpDiag, [](Device*) {
            calls.push_back("printFcpDiag");
            return -240;
        });
        EXPECT_EQ(status("FCP:DIAG"), -240);
        EXPECT_EQ(status("FCP:DIAG 1"), -108);
        // One entry for two commands: the one with a parameter was refused before the operation
        // was called.
        EXPECT_EQ(calls, std::vector<std::string>{"printFcpDiag"});
    }
}

// ---- List leaves ---------------------------------------------------------------------------------------

TEST_F(OtherRows, ListLeavesSucceedButTheirRoutinesReportTheMissingOperation)
{
    // Each unit queues exactly one -113 and must leave no continuation on the link. A continuation
    // left behind would take the next input as part of the list, which the query after the loop
    // would show.
    for (const char* unit : {"BB:DM:FILT:TAPS 1,2,3", "BB:DM:FILT:TAPS?", "BB:ARB:WAV:FILE:LIST?"}) {
        EXPECT_EQ(run(unit), "") << unit;
        EXPECT_EQ(errors(), std::vector<int32_t>{-113}) << unit;
        EXPECT_EQ(host.listContinuation, nullptr) << unit;
    }
    // Nothing stays pending: the next command is parsed again.
    EXPECT_EQ(run("IQ:SOUR?"), "BB");
    EXPECT_EQ(status("BB:ARB:WAV:FILE:LIST 1"), -113);
}

// ---- Block receptions -------------------------------------------------------------------------------

TEST_F(OtherRows, ABlockForAMissingOperationIsDroppedAndCompletes)
{
    // The header #45000 announces this size: 4 digits, then 5000.
    const std::string block(5000, 'x');
    // Nothing is reported for the missing operation when the reception opens. The block still has
    // to be consumed, otherwise its bytes would be parsed as commands.
    EXPECT_EQ(status("BB:ARB:WSEQ:LOAD #45000"), 0);
    ASSERT_TRUE(scpi_exec_receivingBlockData(&host));
    // A further command follows the block in the same input. The count taken must stop at 5000,
    // although the last piece of up to 1024 bytes also holds the start of that command.
    EXPECT_EQ(feedBlock(block + "IQ:SOUR?\n", 1024), block.size());
    EXPECT_FALSE(scpi_exec_receivingBlockData(&host));
    EXPECT_TRUE(errors().empty());

    EXPECT_EQ(status("BB:ARB:WAV:DATA #15"), 0);
    // Pieces of 2, 2 and 1 byte: the reception has to add up the lengths and close itself on the
    // last one.
    EXPECT_EQ(feedBlock("hello", 2), 5u);
    EXPECT_FALSE(scpi_exec_receivingBlockData(&host));
    EXPECT_TRUE(errors().empty());
}

TEST_F(OtherRows, InstalledOperationsTakeTheBlockAndFinishIt)
{
    // The fake notes one entry for each piece it is handed, so the list shows how the block was
    // cut.
    SlotOverride write(Device_writeIqSequenceScript, [](Device*) {
        calls.push_back("write");
        return 0;
    });
    SlotOverride finish(Device_finishIqSequenceScript, [](Device*) {
        calls.push_back("finish");
        return -222;
    });
    EXPECT_EQ(status("BB:ARB:WSEQ:LOAD #210"), 0);
    EXPECT_EQ(feedBlock("0123456789", 4), 10u);
    // Ten bytes in pieces of four make three writes of 4, 4 and 2 bytes. The finish call comes
    // once, after the last of them.
    EXPECT_EQ(calls, (std::vector<std::string>{"write", "write", "write", "finish"}));
    // The command itself ended with 0 when the reception opened, so an error of the finishing step
    // can only be queued later, once the data is complete.
    EXPECT_EQ(errors(), std::vector<int32_t>{-222});  // the completion's result
}

TEST_F(OtherRows, SequenceLoadTakesExactlyTheHeader)
{
    EXPECT_EQ(status("BB:ARB:WSEQ:LOAD"), -109);
    // The header announces one byte, and the 2 behind the comma counts as a second parameter. The
    // refusal must come before a reception is opened, which the last check confirms.
    EXPECT_EQ(status("BB:ARB:WSEQ:LOAD #11,2"), -108);
    EXPECT_EQ(status("BB:ARB:WSEQ:LOAD?"), -113);
    EXPECT_FALSE(scpi_exec_receivingBlockData(&host));
}

TEST_F(OtherRows, WaveformDataSelectsTheTargetSegmentOrNeedsAFilePath)
{
    SlotOverride target(Device_setIqTargetSeg, [](Device*, int32_t seg) {
        calls.push_back("setIqTargetSeg " + std::to_string(seg));
        return 0;
    });
    SlotOverride write(Device_writeIqModDataToRam, [](Device*) {
        calls.push_back("write");
        return 0;
    });
    SlotOverride close(Device_closeIqModDataToRam, [](Device*) {
        calls.push_back("close");
        return 0;
    });
    EXPECT_EQ(status("BB:ARB:WAV:DATA #13"), 0);
    EXPECT_EQ(feedBlock("abc", 3), 3u);
    // The order matters: the target segment is chosen before the first data arrives, and the close
    // comes after it. A block without a name goes to segment 0.
    EXPECT_EQ(calls, (std::vector<std::string>{"setIqTargetSeg 0", "write", "close"}));
    EXPECT_TRUE(errors().empty());

    calls.clear();
    // A quoted name in place of a block needs the path operation. Without it the command fails
    // with -224 before a segment is selected, and with it the same command succeeds.
    EXPECT_EQ(status("BB:ARB:WAV:DATA 'wave1'"), -224);
    EXPECT_EQ(status("BB:ARB:WAV:DATA"), -109);
    EXPECT_TRUE(calls.empty());
    {
        SlotOverride path(Device_getIqFileQidPath, [](Device*) -> const char* { return "/korvane/cust/iq"; });
        EXPECT_EQ(status("BB:ARB:WAV:DATA 'wave1'"), 0);
    }
    // A name alone announces no data, so the link must not wait for a block after the successful
    // command either.
    EXPECT_FALSE(scpi_exec_receivingBlockData(&host));
}

// ---- The groups without hardware --------------------------------------------------------------------------

// Headers as a user types them, short and long forms, suffixes written or not.
const char* const kPlain[] = {
    "AIN1:GAIN", "AIN:OFFS", "AIN2:OLO:HOLD:STAT", "AIN:OLOad:STATe", "AIN:OVR:HOLD:STAT", "AIN:OVR:STAT",
    "AIN1:VOLT", "AIN", "AIN2:STAT",
    "BB:ARB:AIQ:CLOC", "BB:ARB:AIQ:SOUR:I", "BB:ARB:AIQ:SOUR:Q", "BB:ARB:AIQ", "BB:ARB:AIQ:STAT",
    "BB:ARB:CLOC", "BB:ARB:FCP:CLOC", "BB:ARB:FCP", "BB:ARB:FCP:STAT",
    "BB:ARB:TRIG:ABOR", "BB:ARB:TRIG:SEQ2:DEL", "BB:ARB:TRIG:EXT:DEL", "BB:ARB:TRIG:INIT:CONT",
    "BB:ARB:TRIG:OUTP:DEL", "BB:ARB:TRIG:SEQ:OUTP:PWID", "BB:ARB:TRIG", "BB:ARB:TRIG:IMM", "BB:ARB:TRIG:SEQ:IMM",
    "BB:ARB:TRIG:INIT", "BB:ARB:TRIG:INIT:IMM",
    "BB:ARB:WAV:CLOC", "BB:ARB:WAV:DATA:DEL", "BB:ARB:WAV:DATA:FREE", "BB:ARB:WAV:FILE:FREE",
    "BB:ARB:WAV:MARK:COUN", "BB:ARB:WAV:MARK:STAT", "BB:ARB:WAV:STAT",
    "BB:ARB:WSEG:COUN", "BB:ARB:WSEG:MF1", "BB:ARB:WSEG:MF2:INP", "BB:ARB:WSEG:MF1:INP:STAT",
    "BB:ARB:WSEG:MF1:INP:WSEG", "BB:ARB:WSEG:RES", 
    "BB:ARB:WSEQ:LOAD:ERR", "BB:ARB:WSEQ:RUN",
    "BB:AWGN:BAND", "BB:AWGN:CNR", "BB:AWGN:POW:CARR", "BB:AWGN:POW:NOIS", "BB:AWGN",
    "BB:AWGN:STAT",
    "BB:DM:CLOC", "BB:DM:FILT:PAR", "BB:DM:OSAM", "BB:DM:PATT:LENG",
    "BB:DM:SRAT", "BB:DM:STAT",
    "CARR:ALC:ADC", "CARR:ALC:DAC", "CARR:DAT", "CARR:REF:DAT", "CARR:REF:STAT", "CARR:STAT",
    "COUP", "COUP:OFFS",
    "DME:APUL:ATT", "DME:APUL:DEL", "DME:APUL:PFAL", "DME:APUL:PRIS", "DME:APUL:PSEL", "DME:APUL:PSP",
    "DME:APUL:PWID", "DME:APUL:STAT", "DME:CLOC", "DME:DEAD:DEL", "DME:DEAD:STAT",
    "DME:ECHO:ATT", "DME:ECHO:DEL", "DME:ECHO:STAT", "DME:FREQ", "DME:INT:ATT", "DME:INT:DEL",
    "DME:INTerference:STATe", "DME:PFAL", "DME:PRIS", "DME:PSP", "DME:PWID", "DME:STAT",
    "FCP:CONT:AMPL", "FCP:CONT:FREQ", "FCP:CONT:LIST", "FCP:STR:CAL", "FCP:STR:IQ",
    "FCP:STR:SEG", "FCP:TEST", "FCP:TEST:STAT",
    "FSK:DEV", "FSK:STAT",
    "IQ:CRES:AUTO", "IQ:CRES:AWGN", "IQ:CRES:MAN", "IQ:CRES", "IQ:CRES:TOT", "IQ:STAT",
    "LO1:FREQ", "LO1:STAT", "LO2:FREQ", "LO2:STAT",
    "MF:COUN", "MF1", "MF2:INP:STAT", "MF1:OUTP:MARK:SOUR", "MF1:OUTP:STAT",
    "NOIS:POW", "NOIS:STAT",
    "SUPP1:CURR", "SUPP:STAT", "SUPP2:VOLT",
    "TUNE:DUT:STAT", "TUNE:DUT:VOLT", "TUNE:EXT:VOLT", "TUNE:REF1:MAX", "TUNE:REF2:MIN", "TUNE:VOLT",
};

// These answer -190 in every form, where the headers of the table above answer -113. The
// difference is visible to a client, so a header must not move between the tables unnoticed.
const char* const kMissingFunction[] = {
    "AIN:CAL:ZERO", "AIN2:OLO:HOLD:RES", "AIN:OVR:HOLD:RES", "BB:ARB:WAV:FILE", "BB:ARB:WAV:FILE:DEL",
    "BB:ARB:WSEG",
};

// Pairs a header with a name its row does know. The test needs both: a known name to reach the
// setter, and an unknown one to pass without it.
struct Accepting {
    const char* header;
    const char* member;
};
const Accepting kAccepting[] = {
    {"MF1:OUTP:SOUR", "LOW"},          {"MF2:OUTP:SWE:SOUR", "VAL"},        {"MF2:OUTP:PULM:SOUR", "VIDeo"},
    {"MF1:OUTP:ARB:SOUR", "MARK"},     {"BB:ARB:MODE", "WSEG"},             {"BB:ARB:WSEG:MF1:INP:SLOP", "POS"},
    {"BB:ARB:TRIG:TYPE", "NORM"},      {"BB:ARB:TRIG:SEQ:SOUR", "IMM"},     {"BB:ARB:TRIG:OUTP:POL", "INV"},
    {"BB:ARB:TRIG:EXT:SOUR", "MF2"},   {"BB:ARB:TRIG:SEQ1:EXT:SLOP", "NEG"},
};

TEST_F(OtherRows, EveryHeaderWithoutHardwareAnswersUndefinedHeader)
{
    // Four forms per header: setting, query, bare, and behind a wrong SOURce suffix. The bare form
    // gives -113 too, so for these rows no parameter count is checked first.
    for (const char* h : kPlain) {
        const std::string header(h);
        EXPECT_EQ(status(header + " 1"), -113) << header;
        EXPECT_EQ(status(header + "?"), -113) << header;
        EXPECT_EQ(status(header), -113) << header;
        EXPECT_EQ(status("SOUR2:" + header + " 1"), -113) << header;
    }
    // Named values that reject a name that is no member.
    struct Named {
        const char* header;
        const char* member;
    };
    // Here a known member and an unknown name end in the same -113, so the two can't be told apart
    // from outside. Only the bare form differs.
    for (const Named& n : {Named{"AIN:SOUR", "QIN"}, Named{"SOURce:BB:ARBitrary:WSEGment:MODE", "SEAMless"},
                           Named{"BB:ARB:WSEG:SOUR", "FCP"}, Named{"BB:AWGN:POW:CONT", "NOIS"},
                           Named{"BB:DM:FILT:TYPE", "GAUS"}, Named{"BB:DM:FORM", "QAM4096"},
                           Named{"DME:APUL:PTYP", "DOUB"}, Named{"DME:FILT", "COS2"}, Named{"FCP:DIR", "MAST"},
                           Named{"FCP:MODE", "1"}}) {
        const std::string header(n.header);
        EXPECT_EQ(status(header + " " + n.member), -113) << header;
        EXPECT_EQ(status(header + " XYZ"), -113) << header;
        EXPECT_EQ(status(header + "?"), -113) << header;
        EXPECT_EQ(status(header), -109) << header;  // the parameter count comes first
        EXPECT_EQ(status("SOUR2:" + header + " XYZ"), -113) << header;
    }
}

TEST_F(OtherRows, StubsReportTheirFunctionAsMissing)
{
    // A parameter or a question mark changes nothing, because the stub looks at neither. The
    // suffix 2 fails earlier, while the header is being matched, so it gives -113.
    for (const char* h : kMissingFunction) {
        const std::string header(h);
        EXPECT_EQ(status(header), -190) << header;
        EXPECT_EQ(status(header + " 1"), -190) << header;
        EXPECT_EQ(status(header + "?"), -190) << header;
        EXPECT_EQ(status("SOUR2:" + header), -113) << header;
    }
}

TEST_F(OtherRows, AcceptingEnumsTakeANameThatIsNoMember)
{
    // The outcome is the reverse of what one might expect: an unknown name succeeds, a real member
    // fails. SOUR1 counts as the default source, SOUR2 as an undefined header.
    for (const Accepting& a : kAccepting) {
        const std::string header(a.header);
        EXPECT_EQ(status(header + " XYZ"), 0) << header;
        EXPECT_EQ(status("SOUR1:" + header + " XYZ"), 0) << header;
        EXPECT_EQ(status(header + " " + a.member), -113) << header;  // its setter is not installed
        EXPECT_EQ(status(header + "?"), -113) << header;
        EXPECT_EQ(status(header), -109) << header;
        EXPECT_EQ(status("SOUR2:" + header + " XYZ"), -113) << header;
    }
    // MF without digits reaches only the count.
    EXPECT_EQ(status("MF:OUTP:SOUR XYZ"), -113);
    EXPECT_EQ(status("MF?"), -113);
    // None of the accepted names may cause a panel update, as nothing was set.
    EXPECT_TRUE(treetest::panelLines.empty());
}

TEST_F(OtherRows, AnalogInputsHandTheirIndexToTheChannelSelection)
{
    SlotOverride select(Device_setAnalogInputChannel, [](Device*, int32_t n) {
        calls.push_back("setAnalogInputChannel " + std::to_string(n));
        // Index 3 fails on purpose, to tell an error of the selection from the one the leaf itself
        // would give.
        return n == 3 ? -222 : 0;
    });
    // The selection succeeds first, and only then does the leaf report its own error, so the
    // channel is switched even though the command fails.
    EXPECT_EQ(status("AIN2:GAIN 1"), -113);
    EXPECT_EQ(status("AIN:CAL:ZERO"), -190);
    EXPECT_EQ(status("SOUR:AIN1?"), -113);
    // The same headers gave -113 and -190 with other indexes. A single -222 shows that the leaf
    // behind the selection was not run.
    EXPECT_EQ(status("AIN3:GAIN 1"), -222);  // a failed selection ends the command
    EXPECT_EQ(status("AIN3:CAL:ZERO"), -222);
    // One selection per command, in order. AIN without digits hands over 2147483647, the largest
    // 32-bit value, and not 1.
    EXPECT_EQ(calls, (std::vector<std::string>{"setAnalogInputChannel 2", "setAnalogInputChannel 2147483647",
                                               "setAnalogInputChannel 1", "setAnalogInputChannel 3",
                                               "setAnalogInputChannel 3"}));
}

// ---- Command listing ----------------------------------------------------------------------------------

std::string readAll(const std::string& path)
{
    // A file that can't be opened gives an empty string, so the searches for expected lines fail
    // instead of the read.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The listing's name of a row pattern: long keywords, no brackets or suffixes.
std::string listingName(const char* pattern)
{
    std::string out;
    for (const char* p = pattern; *p != '\0'; ++p) {
        if (*p == '[' || *p == ']')
            continue;
        // A suffix mark is three characters, such as <n>. Two are skipped here and the third by
        // the loop's own step, so a longer mark would leave a remainder in the name.
        if (*p == '<') {
            p += 2;
            continue;
        }
        // Dropping brackets can leave a colon at the front or two in a row: A:[:B] has to become
        // A:B.
        if (*p == ':' && (out.empty() || out.back() == ':'))
            continue;
        out += *p;
    }
    return out;
}

TEST_F(OtherRows, TheListingMarksHandlerLeavesUnsupportedAndTheRestSupported)
{
    char cwd[4096];
    // The working directory belongs to the whole process. It is kept so that later tests find it
    // unchanged after the listing has been read by relative name from the test root.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(kxtest::root().c_str()), 0);
    // The listing runs only in this mode, and the call is expected to set it back to 0 itself.
    scpiListMode = 1;
    char answer[64];
    char empty[] = "";
    scpi_analize_listAllCommands(&host, empty, answer, sizeof answer, 0, 0);
    EXPECT_EQ(scpiListMode, 0);
    const std::string supported = readAll("SCPI_Commands.txt");
    const std::string unsupported = readAll("SCPI_Not_Supp_Commands.txt");
    ASSERT_EQ(chdir(cwd), 0);

    // A sample, written out.
    for (const char* line : {"SOURce:BB:AVIO\n", "SOURce:BB:GENeral\n", "SOURce:BB:DM:DATA\n",
                             "SOURce:BB:DM:FILTer:TAPS\n", "SOURce:BB:ARBitrary:WAVeform:FILE:LIST\n",
                             "SOURce:FCPort:DIAGnostic\n", "SOURce:TUNE:POLarity\n", "SOURce:IQ:SOURce\n",
                             "SOURce:AIN:CALibrate:ZERO\n", "SOURce:MF:OUTPut:SOURce\n",
                             "SOURce:BB:ARBitrary:TRIGger:SEQuence:TYPE\n", "SOURce:BB:ARBitrary:WSEQuence:RUN\n",
                             "SOURce:DME:FILTer\n", "SOURce:FCPort:MODE\n"})
        EXPECT_NE(supported.find(line), std::string::npos) << line;
    // The line end is part of each search text, so a longer command that starts with the same
    // words doesn't count as a match.
    for (const char* line : {"SOURce:AIN:GAIN\n", "SOURce:AIN:STATe\n", "SOURce:BB:DM:STATe\n",
                             "SOURce:FCPort:CONTrol:AMPLitude\n", "SOURce:TUNE:REFerence:MAXimum\n",
                             "SOURce:MF:COUNt\n", "SOURce:MF:OUTPut:STATe\n", "SOURce:LO2:FREQ\n",
                             "SOURce:BB:ARBitrary:WSEQuence:LOAD:ERRor\n"})
        EXPECT_NE(unsupported.find(line), std::string::npos) << line;

    // Each command once, in one of the two files.
    std::istringstream all(supported + unsupported);
    std::vector<std::string> lines;
    for (std::string line; std::getline(all, line);)
        lines.push_back(line);
    // Sorting brings equal lines together, so one look at neighbours finds a command that is
    // listed twice in one file or once in each.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end());

    // Every row that ends in a listed leaf, by its kind.
    const auto rows = scpi_tree_sourceOtherRows();
    for (const scpi_row& row : rows) {
        const std::string name = listingName(row.pattern);
        bool hasChildren = false;
        // The added colon limits this to real children: without it a name that merely begins with
        // the same letters would count.
        for (const scpi_row& other : rows)
            hasChildren = hasChildren || listingName(other.pattern).rfind(name + ":", 0) == 0;
        if (hasChildren)
            continue;  // the listing writes only the ends of paths
        // The kinds from 1 up to the limit are plain handlers, which the listing puts in the
        // unsupported file. Kind 0 and those from the limit on belong in the supported one.
        const bool handler = row.leaf.index() > 0 && row.leaf.index() < SCPI_LEAF_HANDLER_KINDS;
        // Line ends on both sides make it a whole-line match. The files get one in front as well,
        // or their first line could never be found.
        const std::string line = "\n" + name + "\n";
        EXPECT_NE((handler ? "\n" + unsupported : "\n" + supported).find(line), std::string::npos) << name;
        // The opposite file is checked too, so a row listed in both places fails here.
        EXPECT_EQ((handler ? "\n" + supported : "\n" + unsupported).find(line), std::string::npos) << name;
    }
}

}  // namespace
