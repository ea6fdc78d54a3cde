// The DIAGnostic rows: answers of the leaves that run in this firmware, the
// plain list that answers -113, the suffix selector, the sleep's refusals and
// the firmware hand-off that only a signed package passes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/kxstuff.h"
#include "device/device_config.h"
#include "device/selftest.h"
#include "platform/kx_shell.h"
#include "scpi/scpi_analyse.h"
#include "scpi/scpi_exec_blockdata.h"
#include "support/kx_test_root.h"
#include "support/slot_override.h"
#include "tree/scpi_tree_diag_controller.h"
#include "tree/scpi_tree_diag_fs.h"
#include "tree/scpi_tree_diag_service.h"
#include "tree/scpi_tree_diagnostic.h"
#include "tree/scpi_tree_memory.h"
#include "tree_fixture.h"

using kxtest::SlotOverride;

namespace {

// Sends DIAGnostic units one at a time through run() of the shared tree fixture, then compares the
// answer text, the queued errors and, where a leaf starts a transfer, the block data. Device
// operations are optional slots: SlotOverride puts a fake into one for the enclosing scope, so the
// same leaf can be tried with and without its operation. Reading errors() also empties the queue,
// so an expected list covers the units sent since the previous read. Files and the call log go
// through the kxtest helpers. State that outlives a test, such as the reset cause, the listing
// mode or the working directory, is put back by hand.
class Diagnostic : public treetest::Tree {};

TEST(DiagnosticTables, BuildWithoutProblems)
{
    // All five row sets go into one tree, so a clash between two tables is looked for as well as a
    // fault inside one. ADD_FAILURE does not stop the test, so each problem gets printed.
    const scpi_tree tree{scpi_tree_diagnosticRows(), scpi_tree_diagControllerRows(), scpi_tree_diagFsRows(),
                         scpi_tree_diagServiceRows(), scpi_tree_memoryRows()};
    for (const std::string& problem : tree.problems())
        ADD_FAILURE() << problem;
}

TEST_F(Diagnostic, RunnableLeavesAnswer)
{
    EXPECT_EQ(run("DIAG:BUIL?"), std::string(DEVICE_BUILD_DATE) + ", " + DEVICE_BUILD_TIME);
    EXPECT_EQ(run("DIAG:HC?"), "HC comm test: command only!");
    // The result is the exponent of two: 1024 is 2 to the power 10 and gives 10, and 1 is 2 to the
    // power 0 and gives 0.
    EXPECT_EQ(run("DIAG:TEST:MATH 1024"), "value 1024, result 10");
    EXPECT_EQ(run("DIAG:TEST:MATH 1"), "value 1, result 0");
    EXPECT_EQ(run("DIAG:CAL:MODE?"), "SOFT");
    {
        // Two of the three operations are not enough for FIRM. Only when the minimum attenuation
        // joins them is FIRM listed in front of SOFT. The fakes end with this block.
        SlotOverride a(Device_correctAlc, [](Device*) { return 0; });
        SlotOverride b(Device_correctAttenuation, [](Device*) { return 0; });
        EXPECT_EQ(run("DIAG:CAL:MODE?"), "SOFT") << "needs the minimum attenuation too";
        SlotOverride m(Device_findMinAttenuation, [](Device*) { return 0; });
        EXPECT_EQ(run("DIAG:CAL:MODE?"), "FIRM,SOFT");
    }
    EXPECT_EQ(run("DIAG:MOD?"), std::to_string(device_config_usesModulations()));
    EXPECT_EQ(run("DIAG:MOD:PULM?"), std::to_string(device_config_usesPulseModulation()));
    // The serial number may be null, and the leaf then has to answer an empty text, so the
    // expected value maps null to an empty string.
    const char* sn = device_config_getSubSN(nullptr);
    EXPECT_EQ(run("DIAG:SN?"), sn != nullptr ? sn : "");
    const std::string memory = run("DIAG:MEM?");
    EXPECT_EQ(memory.find('\n'), std::string::npos) << "no embedded newline";
    // This has to be fatal, because the conversion below needs the number in front of the comma.
    ASSERT_NE(memory.find(','), std::string::npos) << memory;
    uint64_t size = 0;
    // The size is read again after the unit has run, and the process may have grown or shrunk in
    // between. Hence the tolerance of 5 percent: a size of 100000000 accepts answers within
    // 5000000 of it.
    kxstuff_printMemoryUsage(&size, nullptr);
    const double answered = std::stod(memory.substr(0, memory.find(',')));
    EXPECT_NEAR(answered, static_cast<double>(size), static_cast<double>(size) * 0.05) << "the whole virtual size";
    EXPECT_TRUE(errors().empty());
}

TEST_F(Diagnostic, ResetScopeIsRejectingAndAnswersTheCause)
{
    // The cause is a global that other tests would inherit. Only non-fatal checks follow, so the
    // restoring line at the end is reached even when one of them fails.
    const int saved = device_config_reset_cause;
    run("DIAG:RES:SCOP FIRM");
    EXPECT_EQ(run("DIAG:RES:SCOP?"), "FIRM");
    run("DIAG:RES:SCOP USER");
    EXPECT_EQ(run("DIAG:RES:SCOP?"), "USER");
    run("DIAG:RES:SCOP POWerup");
    EXPECT_EQ(run("DIAG:RES:SCOP?"), "POW");
    EXPECT_TRUE(errors().empty());
    // One error comes from each direction: the command refuses a name that is not a member, and
    // the query refuses the value 7, for which it has no name. The queue was seen empty just
    // before, so the two entries belong to these units.
    run("DIAG:RES:SCOP SOMETIMES");
    device_config_reset_cause = 7;
    run("DIAG:RES:SCOP?");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113, -113}));
    device_config_reset_cause = saved;
}

TEST_F(Diagnostic, FirmwareStatusFollowsTheUpdateLog)
{
    kxtest::makeDirs("/korvane/dev");
    // A log left by an earlier run would change the first answer, which stands for the case
    // without a log file.
    std::filesystem::remove(kxtest::hostPath("/korvane/dev/fwupdate"));
    EXPECT_EQ(run("DIAG:FW:STAT?"), "0");
    kxtest::writeFile("/korvane/dev/fwupdate", "installed 1.2\n");
    EXPECT_EQ(run("DIAG:FW:STAT?"), "-1");
    run("DIAG:FW:LOGF?");
    // The block header reads as 2 length digits followed by the length 14, which is the 13 visible
    // characters and the newline of the file.
    EXPECT_EQ(drainBlock(), "#214installed 1.2\n");
    std::filesystem::remove(kxtest::hostPath("/korvane/dev/fwupdate"));
}

TEST_F(Diagnostic, SleepWaitsOrRefuses)
{
    // Returns the answer with the time the unit took. The steady clock is used because a change of
    // the system time cannot disturb it.
    auto timed = [&](const std::string& unit) {
        const auto start = std::chrono::steady_clock::now();
        const std::string answer = run(unit);
        return std::make_pair(answer, std::chrono::steady_clock::now() - start);
    };
    const auto [answer, took] = timed("DIAG:SLE? 0.5");
    EXPECT_EQ(answer, "0.500000");
    // The lower bound gives 10 ms of slack below the requested 500 ms, and the upper bound leaves
    // room for a busy machine.
    EXPECT_GE(took, std::chrono::milliseconds(490));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    EXPECT_TRUE(errors().empty());
    // Negative, non-numeric and too large times are refused with -222. The limit of 200 ms shows
    // that the refusal comes at once and not after some shortened sleep. Each pass empties the
    // error queue, so a failure names its own unit.
    for (const char* unit : {"DIAG:SLE -1", "DIAG:SLE abc", "DIAG:SLE 4295", "DIAG:SLE 1e300"}) {
        const auto [text, spent] = timed(unit);
        EXPECT_LT(spent, std::chrono::milliseconds(200)) << unit;
        EXPECT_EQ(errors(), std::vector<int32_t>{-222}) << unit;
    }
}

TEST_F(Diagnostic, SuffixOtherThanOneEndsBeforeAnyChild)
{
    // The fake captures nothing, so that it can serve as a plain function pointer. The value it
    // reads therefore has to be static.
    static float temperature = 41.5f;
    SlotOverride t(Device_getContTemperature, [](Device*) { return temperature; });
    // Suffix 1 means the same as no suffix. The two answers are compared with each other, so the
    // number format is not fixed here.
    EXPECT_EQ(run("DIAG1:TEMP?"), run("DIAG:TEMP?"));
    run("DIAG2:TEMP?");
    run("DIAG2:BUIL?");
    // BUIL? answers without any operation installed, so its error can only come from the suffix 2
    // on the root.
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113, -113}));
}

TEST_F(Diagnostic, UnsignedPackageIsRefusedAndTheInstallerNeverRuns)
{
    kxtest::makeDirs("/root");
    kxtest::writeFile("/root/schoggibroedli.tar", "model TIVAR6010\npayload\n");
    // The log of called programs is removed first, so whatever it holds afterwards was started by
    // this update.
    std::filesystem::remove(kxtest::hostPath(KX_CALL_LOG));
    run("DIAG:FW:UPD");
    EXPECT_EQ(errors(), std::vector<int32_t>{-232});
    // A log that does not exist counts as no calls, because nothing may have been started at all.
    const std::string calls = kxtest::exists(KX_CALL_LOG) ? kxtest::readFile(KX_CALL_LOG) : "";
    EXPECT_EQ(calls.find("janitor"), std::string::npos) << calls;
}

TEST_F(Diagnostic, DirectCallsOfPointerOperationsTestTheResult)
{
    // No table name: nothing is sent from a missing name.
    run("DIAG:LUT:READ?");
    // The refusal must leave no transfer open. Otherwise the host would wait for a block that has
    // no source.
    EXPECT_FALSE(scpi_exec_sendingBlockData(&host));
    // The fake hands out the address of this value, so it has to outlive the call, and a lambda
    // without captures can reach it only as a static.
    static const kx_freq zero{0, 0};
    SlotOverride back(Device_getReferenceFrequency, [](Device*) { return &zero; });
    run("DIAG:TEST:REF");
    // The first error belongs to the table read without a name, the second to the reference test,
    // which got a valid pointer to a zero frequency.
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113, -113}));
}

TEST_F(Diagnostic, BandsStayInsideTheAnswerRoom)
{
    SlotOverride bands(Device_getFrequencyBands, [](Device*, kx_freq* out, int32_t room, int32_t* n) {
        // Fills the whole room that the leaf offers, which makes the longest list it can be given.
        for (int32_t i = 0; i < room; i++)
            out[i] = kx_freq{6'000'000'000 + i, 0};
        *n = room;
        return 0;
    });
    // 100 values of 11 characters do not fit 1024 bytes.
    EXPECT_EQ(run("DIAG:FREQ:BANDS?"), "");
    // The list is given whole or not at all: on overflow the answer is empty and -400 is queued,
    // so the host never takes a cut list for a complete one.
    EXPECT_EQ(errors(), std::vector<int32_t>{-400});
    // Put on top of the first fake, which is still in place. Locals are destroyed in reverse
    // order, so this one is undone first.
    SlotOverride few(Device_getFrequencyBands, [](Device*, kx_freq* out, int32_t, int32_t* n) {
        out[0] = kx_freq{9000, 0};
        // The value is above 4294967295, so it would come back wrong if the frequency passed
        // through 32 bits on its way to the answer.
        out[1] = kx_freq{6'200'000'000, 0};
        *n = 2;
        return 0;
    });
    EXPECT_EQ(run("DIAG:FREQ:BANDS?"), "9000,6200000000");
}

TEST_F(Diagnostic, TemperatureNamesAnswerTheNamesText)
{
    SlotOverride temps(Device_getTemperaturesExt,
                       [](Device*, float* v, int32_t, int32_t* n, char* names, int32_t room) {
                           // The temperature is filled in as a real operation would do, but the
                           // NAME query must answer only the names text, without the 30.
                           v[0] = 30.0f;
                           *n = 1;
                           std::snprintf(names, static_cast<std::size_t>(room), "CONT");
                           return 0;
                       });
    EXPECT_EQ(run("DIAG:TEMP:ALL:NAME?"), "CONT");
    EXPECT_TRUE(errors().empty());
}

TEST_F(Diagnostic, RejectingAndAcceptingEnums)
{
    run("DIAG:FVST:TRIG A");       // member without an operation
    run("DIAG:FVST:TRIG NOWHERE"); // rejecting
    run("DIAG:DDS:TUNE NOWHERE");  // accepting: 0
    run("DIAG:DDS:TUNE LOW");      // a member, not installed
    run("DIAG:MF2:OUTP:SOUR SOMETHING");
    run("DIAG:LOM:CMD anything");
    // The three errors come from the first, second and fourth unit. An accepting enumeration takes
    // an unknown word as 0, so TUNE NOWHERE adds none, and neither do the MF2 and LOM units.
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113, -113, -113}));
    static int immediate = 0;
    SlotOverride imm(Device_setTriggerSourceImmediate, [](Device*) {
        immediate++;
        return 0;
    });
    // The query asks this operation for the state and does not remember the command, so both fakes
    // are needed for the two directions.
    SlotOverride isImm(Device_isTriggerSourceImmediate, [](Device*) { return true; });
    run("DIAG:FVST:TRIG IMM");
    EXPECT_EQ(immediate, 1);
    EXPECT_EQ(run("DIAG:FVST:TRIG?"), "IMM");
}

TEST_F(Diagnostic, ReceptionsNeedABlockHeader)
{
    kxtest::makeDirs("/korvane/dev");
    // Known contents, so that a refused reception which had already opened or emptied the file
    // would show below.
    kxtest::writeFile("/korvane/dev/calibration.csv", "32512;0;0\r\n");
    // Neither a file name nor a plain number is a block header. Both units get -224 and no
    // reception starts, so later input is still read as commands.
    run("DIAG:CAL:WRIT calibration");
    run("DIAG:MOD:IQ:DATA 1000");
    EXPECT_FALSE(scpi_exec_receivingBlockData(&host));
    EXPECT_EQ(errors(), (std::vector<int32_t>{-224, -224}));
    EXPECT_EQ(kxtest::readFile("/korvane/dev/calibration.csv"), "32512;0;0\r\n");
    // The binary framing follows a unit without parameter.
    run("DIAG:CAL:WRIT");
    EXPECT_TRUE(scpi_exec_receivingBlockData(&host));
    // Ends the open reception so that it does not stay on the host, and the call after it discards
    // any errors queued up to then.
    scpi_exec_cancelBlockDataReceive(&host);
    errors();
}

TEST_F(Diagnostic, DirectLeavesRunTheDefault)
{
    // These leaves call their operation without testing for it first. With nothing installed the
    // default runs, which gives 0 and queues no error, unlike the guarded leaves that answer -113.
    EXPECT_EQ(run("DIAG:MOD:ADC?"), "0");
    run("DIAG:ALC:COUP 3");
    run("DIAG:PN:LOOP:R2 470");
    run("DIAG:VOUT:VPOS 1.5");
    run("DIAG:IOUP");
    EXPECT_TRUE(errors().empty());
    // The I/Q data handler is missing: the block is taken and dropped.
    run("DIAG:MOD:IQ:DATA #14");
    ASSERT_TRUE(scpi_exec_receivingBlockData(&host));
    char bytes[] = "wxyz";
    // All four bytes must be reported as taken even though no handler wants them. If fewer were
    // consumed, the rest of the block would be read as commands.
    EXPECT_EQ(scpi_exec_handleBlockDataReceive(&host, bytes, 4), 4);
    EXPECT_FALSE(scpi_exec_receivingBlockData(&host));
}

// Every name of the plain list: no operation installed, -113 as command and query.
TEST_F(Diagnostic, PlainListAnswersUndefinedHeader)
{
    // Patterns in SCPI notation: square brackets mark an optional keyword and <n> a numeric
    // suffix. The loop below turns each into a header that can be sent.
    const char* kPlain[] = {
        "AIQ:[STATe]", "ALC:DAT", "ALC:PROCessvalue", "AM:CALibration", "AMP:ADC", "AMP:AUTO", "AMP:CURRent",
        "AMP:DAC", "AN:AMPL:CBAK", "AN:IF:DITH", "AN:IF:FREQ:A", "AN:IF:FREQ:B", "AN:IF:VTUN:A", "AN:IF:VTUN:B",
        "AN:METHod", "ARBitrary:ANALog:CLOCk", "ATTenuation<n>", "AWGN:MODE", "AWGN:RATE:DATA", "AWGN:RATE:NOISe",
        "BASeband<n>:LIMit", "CALibration:ALC", "CALibration:ATTenuation", "CALibration:ATTenuation:MINimum",
        "CALibration:TRACeable", "CNTR:BYTEs", "CNTR:DDC:PINC", "CNTR:DDC:STAT", "CNTR:FILTer", "CNTR:GATE",
        "COMCheck", "COMPlete", "CRESt:AWGN", "CRESt:MANual", "CRESt:TOTal", "DALC:CONDition", "DALC:GAIN",
        "DALC:GAIN:AUTO", "DALC:LCC", "DALC:TIME", "DCM:FREQ", "DCM:IF", "DCM:STAT", "DDS:CLOCk:CROSsing",
        "DDS:CLOCk:DCYC", "DDS:CLOCk:PHASe", "DDS:FTW", "DDS:FTW:STEP", "DDS:OUTPut", "DOUBler:ATTenuation",
        "LOMvik:TCG", "EVENt:ARBitrary:IQUNderrun", "EVENt:RFControl:LOST", "FBANd", "FCP:DELay:VALid",
        "FCP:DIRection", "FCP:STReam:OUTPut", "FILTpath", "FM:CALibrate", "FM:DISCriminator", "FN:AMPL:CBAK",
        "FN:IF:DITH", "FN:IF:FREQ:A", "FN:IF:FREQ:B", "FN:IF:VTUN:A", "FN:IF:VTUN:B", "FN:METHod", "FPGA:BYTes",
        "FPGA:CLOCk:SLIP", "FPGA:JESD", "FPGA:LOG", "FPGA:RESet:COUNt", "FVST:CONTinuous", "FVST:DEMOD:A",
        "FVST:DEMOD:B", "FVST:DEMOD:MONO", "FVST:DIVider:A", "FVST:DIVider:B", "FVST:HYSTeresis", "FVST:LEVel",
        "FVST:LEVel:HIGH", "FVST:LEVel:LOW", "FVST:MODE", "FVST:OFFSet:A", "FVST:OFFSet:B", "FVST:SAMPles:A",
        "FVST:SAMPles:B", "GS", "GS:BASeband", "IO:CLEar", "IO:SET", "IS:FREQ", "LOCKhelper:TFAL",
        "LOCKhelper:TRISe", "LOCKhelper:TWAI", "LUT:TEST", "MF<n>", "MODulation:IQ:ARBitrary",
        "MODulation:IQ:CIQ:AMPLitude", "MODulation:IQ:CIQ:ANGLe", "MODulation:IQ:CIQ:I", "MODulation:IQ:CIQ:Q",
        "MODulation:IQ:CIQ:STATe", "MODulation:IQ:IMMBlank", "MODulation:IQ:MONitor:READ",
        "MODulation:IQ:MONitor:STARt", "MODulation:IQ:OFFset", "MODulation:IQ:PATH", "MODulation:IQ:PREscaler",
        "MODulation:IQ:RATE", "MODulation:IQ:STATe", "OFFS", "PHASe", "PHASe:ADC", "PHASe:ALIgn", "PHASe:MODE",
        "PHASe:SLIP", "PHS", "PLL:CP", "PLL:FREQuency", "PLL:IDIVider", "PLL:MDIVider", "PLL:NDIVider",
        "PLL:RDIVider", "PN:FD:CHANnel", "PN:FD:STAGes", "PN:FD<n>:CORRelations", "PN:FD<n>:SAMPles", "PN:IF",
        "PN:LOCK:TIME", "PN:LOOP:CAPacity", "PN:LOOP:CAPacity:LIST", "PN:LOOP:CORRection:K1",
        "PN:LOOP:CORRection:K2", "PN:MEAS:FTIM", "PN:MEAS:INFO", "PN:MEAS:LTIM", "PN:MEAS:TIME", "PN:PD",
        "PN:PREAmp", "PN:VCO:HIGHsensitivity:SENSitivity", "PN:VCO:LOWNoise:SENSitivity",
        "PN:VCO:NORMal:SENSitivity", "PN:VCO:SENSitivity", "PN:VTUNe", "POWer:MAXimum", "POWer:MINimum",
        "POWer:TRANsition", "PREAmplifier", "PREAmplifier<n>", "PREThreshold", "RFControl",
        "RFControl:BLANk:ENABle", "SPEC:BUF1", "SPEC:BUF2", "SPEC:CALibration", "SPEC:FLO1", "SPEC:FLO2",
        "SPEC:FREQency:OFFSet", "SPEC:PATH", "STATus<n>", "SUPPly<n>:CURRent:ADC", "SUPPly<n>:VOLTage:DAC",
        "TEMPerature:ALL", "TEMPerature:CALibration", "TEMPerature:FPGA", "TEMPerature:NCAL", "TEST:FIR",
        "TEST:FPGA", "TEST:IS", "TEST:IS:EXEC", "TEST:PARSer:CONTtroller", "TEST:PARSer:DDS", "TEST:PARSer:OUT",
        "TEST:PARSer:REFerence", "TRAN:COUPling", "TRIGger:MASTer", "TRIGger:MASTer:SOURce",
        "TRIGger:SLAVe:PHASe", "TRIGger:SLAVe:POLYphase", "TRIGger:SLAVe:POLarity", "TRIGger:SLAVe:STARt",
        "TRIGger:SLAVe:SYNChronize", "UTRigger", "UTRigger:PWIDth", "VCO:CALibrate", "VCO:CALibrate:COMPlete",
        "VCO:CALibrate:STOP", "VCO:CALibrate:SUCCess", "VCO:CONFigure", "VCO:CONFigure:ADC", "VCO:CONFigure:APPly",
        "VCO:CONFigure:BAND", "VCO:CONFigure:BIAS", "VCO:CONFigure:CORE", "VCO:CONFigure:FREQuency",
        "VCO:CONFigure:POWer", "VCO:CONFigure:READ", "VCO:POWer", "VCO:TUNE:DELay", "VOR:FREQ", "VVA:B3B4",
        "VVA:IN", "VVA:SENSitivity"};
    for (const char* pattern : kPlain) {
        // The written header: optional keywords left out, suffixes given as 2.
        std::string header;
        // For example, BASeband<n>:LIMit becomes BASeband2:LIMit, and AIQ:[STATe] becomes AIQ.
        for (const char* p = pattern; *p != '\0'; ++p) {
            if (*p == '[') {
                while (*p != '\0' && *p != ']')
                    ++p;
                // The colon before the optional keyword was already copied and has to go, or AIQ:
                // would be sent with an empty last keyword.
                if (!header.empty() && header.back() == ':')
                    header.pop_back();
            } else if (*p == '<') {
                // Moves from the opening to the closing angle bracket, and the loop step then
                // passes it. This relies on a name of exactly one letter between the brackets.
                p += 2;
                header += '2';
            } else {
                header += *p;
            }
        }
        run("DIAG:" + header + "?");
        run("DIAG:" + header + " 1");
        // The query and the command each add one -113. Checking inside the loop empties the queue,
        // so a failure points to its own header.
        EXPECT_EQ(errors(), (std::vector<int32_t>{-113, -113})) << header;
    }
}

TEST_F(Diagnostic, ListingSortsLeavesBySupport)
{
    const std::string dir = kxtest::root() + "/listing";
    std::filesystem::create_directories(dir);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The listing is written to the working directory, so the test moves to a folder of its own
    // and returns before it reads the files.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // Has to be installed before the listing runs, because the sorting looks at which operations
    // are present at that moment.
    SlotOverride dac(Device_getAlcDac, [](Device*) { return 1u; });
    run("DIAG:LIST:CMD");
    // The listing mode is a global, so it is cleared here before any other test sends a unit.
    scpiListMode = 0;
    ASSERT_EQ(chdir(cwd), 0);
    const std::string supported = kxtest::readFile("/listing/SCPI_Commands.txt");
    const std::string missing = kxtest::readFile("/listing/SCPI_Not_Supp_Commands.txt");
    auto has = [](const std::string& text, const std::string& line) {
        // Matches whole lines only, so a longer header that merely starts with the wanted one does
        // not count. The newline put in front lets the first line of the file match too.
        return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
    };
    // A handler with an installed operation, one without, and leaves of other kinds.
    EXPECT_TRUE(has(supported, "DIAGnostic:ALC:DAC")) << supported.substr(0, 2000);
    EXPECT_TRUE(has(missing, "DIAGnostic:ALC:VERSion")) << missing.substr(0, 2000);
    EXPECT_TRUE(has(missing, "DIAGnostic:VVA:SENSitivity"));
    EXPECT_TRUE(has(supported, "DIAGnostic:SLEep"));
    EXPECT_TRUE(has(supported, "MEMory:RAM:TEST:DATA"));
    // A leaf belongs to one of the two files, so a supported one must not turn up among the
    // missing as well.
    EXPECT_FALSE(has(missing, "DIAGnostic:ALC:DAC"));
}

}  // namespace
