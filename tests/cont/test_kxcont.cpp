// The controller board against the simulated module: start-up by revision,
// warm start, LEDs, fan, battery, pins, attenuator stages and the board's
// module requests. Register words are the wire-order bytes of slave 240.
#include "cont/kxcont.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cont/fs_fpga.h"
#include "cont/fs_fpga_front.h"
#include "core/kxstuff_time.h"
#include "device/device_config.h"
#include "support/bus_fixture.h"
#include "support/test_clock.h"

namespace {

using Strings = std::vector<std::string>;

// The serial number decides which hardware the code believes it has. The two digits after the dash
// give the controller: 01, 02 and 03, then 0B and 0C for the FS units. Further right, 3, 4 or 5
// picks the attenuator and a 1 one place before it the battery.
constexpr const char* UNIT_OLDER = "100-010000000-0001";  // controller older than 1E
constexpr const char* UNIT_1E = "100-020000000-0001";
constexpr const char* UNIT_1F = "100-030000000-0001";
constexpr const char* UNIT_FS_2C = "100-0B0000000-0001";
constexpr const char* UNIT_FS_2D = "100-0C0000000-0001";
constexpr const char* UNIT_PE3 = "100-030000300-0001";
constexpr const char* UNIT_PE4 = "100-030000400-0001";
constexpr const char* UNIT_PE5 = "100-030000500-0001";
constexpr const char* UNIT_BATTERY = "100-030001000-0001";

std::vector<int> pauses;
// Stands in for the real delay: it notes the requested microseconds and returns at once, so tests
// can check a pause without waiting for it.
int recordPause(int us)
{
    pauses.push_back(us);
    return 0;
}

class Controller : public kxtest::BusFixture {
protected:
    void SetUp() override
    {
        // Cause 0 makes the next KXCONT_init a power-up; other values make it a warm start. It is
        // a global, so TearDown puts it back too.
        device_config_reset_cause = 0;
        pauses.clear();
        kxstuff_setStreamDelayFunction(recordPause);
        openBus(UNIT_1F);
    }
    void TearDown() override
    {
        kxstuff_setStreamDelayFunction(nullptr);
        device_config_reset_cause = 0;
        // A link left over from an FS unit would send the next test's register words through the
        // bridge, and start() and words() would flush it.
        FS_FPGA_testShutdown();
        BusFixture::TearDown();
    }
    // KXCONT_init on a unit, the trace then holding only what it sent.
    void init(const char* serial)
    {
        openBus(serial);
        start();
    }
    void start()
    {
        ::testing::internal::CaptureStdout();
        // The flush after the initialisation brings words that still wait in the buffer into the
        // trace; without a link there is nothing to flush. The printed text is captured only to
        // keep it out of the test output.
        KXCONT_init(k, nullptr);
        if (fs_fpga_ptr.load() != nullptr)
            FS_FPGA_flush();
        ::testing::internal::GetCapturedStdout();
    }
    // The controller register's words, kernel route or FS bridge.
    Strings words()
    {
        if (fs_fpga_ptr.load() != nullptr)
            FS_FPGA_flush();
        Strings out;
        // On the bridge a select names the slave and the data commands after it go there, so the
        // flag carries the last select forward. A select without a slave field turns it off.
        bool toRegister = false;
        for (const auto& c : trace.fsCommands()) {
            if (c.cmd == "select")
                toRegister = c.fields.count("slave") != 0 && c.fields.at("slave") == "240";
            else if (c.cmd == "data" && toRegister)
                out.push_back(c.fields.at("out"));
        }
        // Words sent on the kernel route are appended after those of the bridge, so the order
        // between the two routes is not kept.
        for (const std::string& w : trace.words(240))
            out.push_back(w);
        return out;
    }
    std::string lastWord()
    {
        Strings w = words();
        return w.empty() ? "" : w.back();
    }
    kxtest::TestClock clock;
    KXCONT* k = &kxcont_instance;
};

// ---------------------------------------------------------------- start-up

TEST_F(Controller, PowerUpStartsAtZeroThenCyclesTheLinesAndSetsAmSourceAndDcdc)
{
    init(UNIT_1F);
    // Bits 8 to 11 are the attenuator lines, set together and cleared again. Then bit 14 selects
    // the AM source and bit 12 turns the DC/DC converter on, one write for each step.
    const Strings expected = {"000000", "000F00", "000000", "004000", "005000"};
    EXPECT_EQ(words(), expected);
    EXPECT_EQ(k->access, 1);
    EXPECT_EQ(k->board, 1u);
    EXPECT_EQ(k->fanAuto, 1);
    EXPECT_EQ(k->eattStage, 0);
    EXPECT_EQ(k->amSource, 0);
    EXPECT_EQ(k->sspe, nullptr);
    EXPECT_EQ(k->fsFpga, nullptr);
    EXPECT_EQ(KXCONT_enableRF, STD_KXCONT_enableRF);
    EXPECT_TRUE(pauses.empty());
}

struct ChipCase {
    const char* serial;
    bool userDac;  // 0xF3 written (AD5640); else read (AD7680)
    bool fanPot;   // 0xF1 written
};

TEST_F(Controller, RevisionDecidesUserConverterAndFanPotentiometer)
{
    const ChipCase cases[] = {
        {UNIT_OLDER, false, false},
        {UNIT_1E, true, false},
        {UNIT_1F, true, true},
    };
    for (const ChipCase& c : cases) {
        SCOPED_TRACE(c.serial);
        init(c.serial);
        EXPECT_EQ(!trace.entries(243).empty(), c.userDac);
        bool adcRead = false;
        // Only the low byte of the slave field is the slave number, 243 or 0xF3; the bits above it
        // are masked off before the comparison.
        for (const auto& r : trace.requests("E00B"))
            adcRead = adcRead || (std::stoul(r.field("slave")) & 0xFF) == 243;
        EXPECT_EQ(adcRead, !c.userDac);
        EXPECT_EQ(!trace.entries(241).empty(), c.fanPot);
    }
}

struct WarmCase {
    const char* serial;
    const char* firstWord;
    std::uint32_t wiper;
};

TEST_F(Controller, WarmStartKeepsRemoteLedFanSwitchAndSpeedByRevision)
{
    // Bit 17 is the remote LED, 0x020000, and bit 20 the fan switch, 0x100000. The older
    // controller keeps neither, 1E keeps only the LED, and 1F keeps both, 0x120000, together with
    // the fan speed.
    const WarmCase cases[] = {
        {UNIT_OLDER, "000000", 0},
        {UNIT_1E, "020000", 0},
        {UNIT_1F, "120000", 40},
    };
    for (const WarmCase& c : cases) {
        SCOPED_TRACE(c.serial);
        init(c.serial);
        SRI_presetSetBit(k->shiftRegister, 17);
        SRI_presetSetBit(k->shiftRegister, 20);
        SRI_presetSetBit(k->shiftRegister, 18);  // error LED: not kept
        MCP4131_presetWiper(k->fanPot, 40);
        // Set after init(), which must still be a power-up; this second start then finds the bits
        // and the wiper preset above and has to carry them over.
        device_config_reset_cause = 2;
        trace.clear();
        start();
        ASSERT_FALSE(words().empty());
        EXPECT_EQ(words().front(), c.firstWord);
        // A zero marks the revisions without a fan potentiometer, where there is no kept speed to
        // compare.
        if (c.wiper != 0) {
            EXPECT_EQ(MCP4131_getWiper(k->fanPot), c.wiper);
        }
        device_config_reset_cause = 0;
    }
}

TEST_F(Controller, FsUnitRunsTheLinkWritesFourBytesAndPausesTheStreamAfterPowerUp)
{
    init(UNIT_FS_2D);
    // The same steps as on the other units, but the FS controller register has 32 bits, so each
    // word is four bytes long.
    const Strings expected = {"00000000", "00000F00", "00000000", "00004000", "00005000"};
    EXPECT_EQ(words(), expected);
    EXPECT_EQ(k->fsFpga, &fs_fpga_inst);
    EXPECT_EQ(KXCONT_enableRF, KXCONT_FS_enableRF);
    EXPECT_EQ(KXCONT_disableRF, KXCONT_FS_disableRF);
    // The stream is held for half a second, and only after a power-up; the warm start below must
    // not add a pause.
    EXPECT_EQ(pauses, (std::vector<int>{500000}));

    // RF on and off are register 5 bits 0-1 on the immediate path.
    trace.clear();
    // KXCONT_enableRF is a function pointer chosen by the initialisation, so this call also checks
    // that the FS version is installed.
    EXPECT_EQ(KXCONT_enableRF(k), 0);
    EXPECT_EQ(KXCONT_disableRF(k), 0);
    EXPECT_EQ(trace.fsBytes("imm"), (Strings{"F4020500000003", "F4030500000003"}));

    // A warm start pauses nothing.
    pauses.clear();
    device_config_reset_cause = 1;
    start();
    EXPECT_TRUE(pauses.empty());
}

TEST_F(Controller, FsRfSwitchDoesNothingWithoutALink)
{
    // The bus is opened but the controller is not started, so there is no link. The switch then
    // reports success and sends nothing.
    openBus(UNIT_FS_2D);
    EXPECT_EQ(KXCONT_FS_enableRF(k), 0);
    EXPECT_EQ(KXCONT_FS_disableRF(k), 0);
    EXPECT_TRUE(trace.lines().empty());
}

TEST_F(Controller, StandardRfSwitchIsStage7)
{
    init(UNIT_1F);
    trace.clear();
    EXPECT_EQ(KXCONT_enableRF(k), 0);
    EXPECT_EQ(KXCONT_disableRF(k), 0);
    // Stage 7 is 0x80, added to and removed from the 005000 that the start-up leaves.
    EXPECT_EQ(words(), (Strings{"005080", "005000"}));
}

TEST_F(Controller, NullPulseChannelSelectsTheEmbeddedOne)
{
    init(UNIT_1F);
    KXCONT_PULM other{};
    KXCONT_setPulmChannel(k, &other);
    EXPECT_EQ(k->pulm, &other);
    KXCONT_setPulmChannel(k, nullptr);
    EXPECT_EQ(k->pulm, &k->pulmEmbedded);
}

// ---------------------------------------------------------------- LEDs

struct LedCase {
    // A bit of -1 means that the unit has no LED for that source.
    const char* serial;
    std::uint32_t source;
    int bit;
};

TEST_F(Controller, OutputLedByCasingFsAndRevision)
{
    // Within this table the 106 casing has its own LED order for 2, 3 or 4 sources, the digit in
    // the middle of the serial number; with 5 sources or an older FS-type code it falls back to
    // the rules of the other casings.
    const LedCase cases[] = {
        {"106-030020000-0001", 0, 18}, {"106-030020000-0001", 1, 22}, {"106-030020000-0001", 2, -1},
        {"106-030030000-0001", 1, 21}, {"106-030030000-0001", 2, 22},
        {"106-030040000-0001", 0, 16}, {"106-030040000-0001", 3, 22},
        {"106-030050000-0001", 0, -1},  // HI casing with 5 sources
        {"106-0C0020000-0001", 0, 18},  // HI casing before FS
        {UNIT_FS_2D, 4, 23}, {UNIT_FS_2D, 5, 13}, {UNIT_FS_2D, 7, 25}, {UNIT_FS_2D, 8, -1},
        {UNIT_1F, 1, 18}, {UNIT_1F, 2, -1},
        {UNIT_OLDER, 0, -1},
    };
    for (const LedCase& c : cases) {
        SCOPED_TRACE(std::string(c.serial) + " source " + std::to_string(c.source));
        // The lookup needs only the serial number, so the table writes it straight into the
        // configuration and no start-up is run.
        std::snprintf(device_config_sn, sizeof device_config_sn, "%s", c.serial);
        EXPECT_EQ(KXCONT_getOutputLedBit(c.source), c.bit);
    }
}

TEST_F(Controller, OutputLedSetsItsStageOrAnswersHardwareMissing)
{
    init(UNIT_1F);
    trace.clear();
    EXPECT_EQ(KXCONT_enableOutputLed(k, 1), 0);
    EXPECT_EQ(KXCONT_disableOutputLed(k, 1), 0);
    // Source 2 has no LED on this unit: the call answers -241, and the list below shows that it
    // wrote no word.
    EXPECT_EQ(KXCONT_enableOutputLed(k, 2), -241);
    EXPECT_EQ(words(), (Strings{"045000", "005000"}));
}

TEST_F(Controller, LedsOfAControllerOlderThan1EAreMissing)
{
    init(UNIT_OLDER);
    trace.clear();
    // The six functions share one signature, so they can be called in a loop; none may touch the
    // register on this controller.
    for (auto op : {KXCONT_enableLedError, KXCONT_disableLedError, KXCONT_enableLedRemote,
                    KXCONT_disableLedRemote, KXCONT_enableLedReady, KXCONT_disableLedReady})
        EXPECT_EQ(op(k), -241);
    EXPECT_TRUE(words().empty());
}

TEST_F(Controller, ErrorRemoteAndReadyLedStages)
{
    init(UNIT_1F);
    trace.clear();
    EXPECT_EQ(KXCONT_enableLedError(k), 0);
    EXPECT_EQ(KXCONT_enableLedRemote(k), 0);
    EXPECT_EQ(KXCONT_enableLedReady(k), 0);
    EXPECT_EQ(KXCONT_disableLedError(k), 0);
    // Error, remote and ready are bits 18, 17 and 16: 0x040000, 0x020000 and 0x010000 on top of
    // 005000. Turning the error LED off leaves the other two on.
    EXPECT_EQ(words(), (Strings{"045000", "065000", "075000", "035000"}));
}

TEST_F(Controller, ReadyLedOfAnFsUnitIsStage26)
{
    init(UNIT_FS_2C);
    trace.clear();
    EXPECT_EQ(KXCONT_enableLedReady(k), 0);
    EXPECT_EQ(lastWord(), "04005000");
}

// ---------------------------------------------------------------- fan

TEST_F(Controller, FanOfAControllerOlderThan1FIsMissing)
{
    // Setting the speed or the switch answers -241, while the test switch reports 0 and has no
    // effect. A speed of -1.0 means that there is no fan control, as 0.0 is a real speed.
    init(UNIT_1E);
    trace.clear();
    EXPECT_EQ(KXCONT_setFanDac(k, 0.5), -241);
    EXPECT_EQ(KXCONT_setFanDac_imm(k, 0.5), -241);
    EXPECT_EQ(KXCONT_enableFan(k), -241);
    EXPECT_EQ(KXCONT_enableFan_imm(k), -241);
    EXPECT_EQ(KXCONT_disableFan_imm(k), -241);
    EXPECT_EQ(KXCONT_isFanEnabled(k), 0);
    EXPECT_EQ(KXCONT_enableFanTest(k), 0);
    EXPECT_EQ(KXCONT_isFanTestEnabled(k), 0);
    EXPECT_EQ(KXCONT_getFanDac(k), -1.0);
    EXPECT_TRUE(trace.lines().empty());
}

struct FanCase {
    const char* serial;
    const char* on;
    const char* off;
};

TEST_F(Controller, FanSwitchIsActiveLowOnFs2D)
{
    // The fan is bit 20, 0x100000. On 2D the bit is clear while the fan runs, and
    // KXCONT_isFanEnabled must still report the fan and not the bit.
    const FanCase cases[] = {
        {UNIT_1F, "105000", "005000"},
        {UNIT_FS_2C, "00105000", "00005000"},
        {UNIT_FS_2D, "00005000", "00105000"},
    };
    for (const FanCase& c : cases) {
        SCOPED_TRACE(c.serial);
        init(c.serial);
        trace.clear();
        EXPECT_EQ(KXCONT_enableFan_imm(k), 0);
        EXPECT_EQ(lastWord(), c.on);
        EXPECT_EQ(KXCONT_isFanEnabled(k), 1);
        EXPECT_EQ(KXCONT_disableFan_imm(k), 0);
        EXPECT_EQ(lastWord(), c.off);
        EXPECT_EQ(KXCONT_isFanEnabled(k), 0);
        EXPECT_EQ(KXCONT_enableFan(k), 0);
        EXPECT_EQ(lastWord(), c.on);
        // The link is shut down after each case, so that the next unit starts its own and words()
        // does not follow an old route.
        FS_FPGA_testShutdown();
    }
}

TEST_F(Controller, FanSpeedIsTheWiperInverted)
{
    init(UNIT_1F);
    trace.clear();
    EXPECT_EQ(KXCONT_setFanDac(k, 1.0), 0);
    // Full speed is wiper 0 and standstill is 127, the top of the 7-bit potentiometer, so the
    // value is turned round both when it is set and when it is read back.
    EXPECT_EQ(MCP4131_getWiper(k->fanPot), 0u);
    EXPECT_EQ(KXCONT_getFanDac(k), 1.0);
    EXPECT_EQ(KXCONT_setFanDac_imm(k, 0.0), 0);
    EXPECT_EQ(MCP4131_getWiper(k->fanPot), 127u);
    EXPECT_EQ(KXCONT_getFanDac(k), 0.0);
    const Strings requests = {trace.entries(241).at(0).request, trace.entries(241).at(1).request};
    EXPECT_EQ(requests, (Strings{"E033", "E034"}));  // the _imm form on the asynchronous path
}

// ---------------------------------------------------------------- battery

struct BatteryCase {
    const char* knob;
    const char* fail;  // E00D failures
    float volts;
};

TEST_F(Controller, BatteryIsTheMeanOfTheValidReadings)
{
    // 0x1890: bits 3-12 are 786, 786 x 9.9 / 1024 = 7.5990234 V; 0x0800: 256, 2.475 V.
    const BatteryCase cases[] = {
        {"0x1890", "0", 7.5990234f},
        {"seq:0xFFFF,0x1890", "0", 7.5990234f},  // all ones never pulls the mean down
        {"seq:0x1890,0x0800", "0", (7.5990234f + 19 * 2.475f) / 20},
        {"0x1890", "19", 7.5990234f},
        {"0x1890", "20", 0.0f},
        {"0xFFFF", "0", 0.0f},
    };
    for (const BatteryCase& c : cases) {
        SCOPED_TRACE(std::string(c.knob) + " fail " + c.fail);
        openBus(UNIT_BATTERY);
        kxtest::BusTrace::set("battery", c.knob);
        kxtest::BusTrace::set("fail.E00D", c.fail);
        // Failed requests and readings of all ones are left out of both the sum and the count, so
        // a single valid reading of 20 still gives 7.599 V. With no valid reading the result is 0,
        // without a division by zero.
        EXPECT_NEAR(KXCONT_getBatteryVoltage(k), c.volts, 1e-4);
        // The number of tries is fixed at 20; failures are not made up for by further reads.
        EXPECT_EQ(trace.requests("E00D").size(), 20u);
    }
}

TEST_F(Controller, NoBatteryMeansNoReading)
{
    init(UNIT_1F);
    trace.clear();
    EXPECT_EQ(KXCONT_getBatteryVoltage(k), 0.0f);
    EXPECT_TRUE(trace.requests("E00D").empty());
}

// ---------------------------------------------------------------- pins

TEST_F(Controller, PinsAreModuleRequestsWithoutFs)
{
    init(UNIT_1F);
    kxtest::BusTrace::set("pin.E013", "0x1234");
    // The module answers 7 and the function must return 1, so pin states are reduced to 0 or 1.
    kxtest::BusTrace::set("pin.E015", "7");
    kxtest::BusTrace::set("pin.E016", "0");
    // Both filtered lock reads use request E017, so the sequence gives the first call 1 and the
    // second 0.
    kxtest::BusTrace::set("pin.E017", "seq:1,0");
    trace.clear();
    EXPECT_EQ(KXCONT_getStatus(k), 0x1234);
    EXPECT_EQ(KXCONT_getPinStatePHSTATUS(k), 1);
    EXPECT_EQ(KXCONT_getPinStateREF_LD(k), 0);
    EXPECT_EQ(KXCONT_getPinStateREF_LD_FILT(k), 1);
    EXPECT_EQ(KXCONT_getPinStateREF_LD_FILT_bus0(k), 0);
    EXPECT_EQ(trace.ops(), (Strings{"E013", "E015", "E016", "E017", "E017"}));
}

TEST_F(Controller, ResetPinIsReadWithStage19Set)
{
    init(UNIT_1F);
    kxtest::BusTrace::set("pin.E015", "1");
    trace.clear();
    EXPECT_EQ(KXCONT_getPinStateRESET(k), 1);
    Strings seen;
    // Walks the raw trace, because the order between pin requests and register words matters here
    // and the other helpers return only one kind.
    for (const std::string& line : trace.lines()) {
        if (line.find(" E015 ") != std::string::npos)
            seen.push_back("E015");
        else if (line.find("entry addr=240") != std::string::npos)
            seen.push_back(line.substr(line.find("wire=") + 5, 6));
    }
    // Stage 19 is 0x080000. Request E015 also serves KXCONT_getPinStatePHSTATUS, so the stage is
    // set before the read and cleared after it; left set, it would still be on at the next
    // PHSTATUS read.
    EXPECT_EQ(seen, (Strings{"085000", "E015", "005000"}));
}

struct FsPinCase {
    const char* r5;
    int filt;
    int bus0;
};

TEST_F(Controller, LockPinsOfAnFsUnitAreRegister5Bits)
{
    init(UNIT_FS_2D);
    // Bit 20 of register 5 is the lock state and bit 19 that of bus 0; 0x00580000 holds both.
    // Without the bus 0 suffix, the filtered and plain reads share bit 20 on these units.
    const FsPinCase cases[] = {{"0x00100000", 1, 0}, {"0x00080000", 0, 1}, {"0x00580000", 1, 1}, {"0", 0, 0}};
    for (const FsPinCase& c : cases) {
        SCOPED_TRACE(c.r5);
        kxtest::BusTrace::set("fs.r5", c.r5);
        EXPECT_EQ(KXCONT_getPinStateREF_LD_FILT(k), c.filt);
        EXPECT_EQ(KXCONT_getPinStateREF_LD(k), c.filt);
        EXPECT_EQ(KXCONT_getPinStateREF_LD_FILT_bus0(k), c.bus0);
    }
    EXPECT_TRUE(trace.requests("E017").empty());
    EXPECT_TRUE(trace.requests("E016").empty());
}

// ---------------------------------------------------------------- attenuator stages

struct StageCase {
    const char* serial;
    std::int32_t stage;
    std::uint32_t pattern;
};

TEST_F(Controller, StagePatternsByAttenuator)
{
    // The stage is masked before it is used: -1 has all bits set, so it becomes 15 on the plain
    // attenuator and stage 3, pattern 0, with PE3. The PE4 and PE5 units share their patterns but
    // number the last one 0 and 4.
    const StageCase cases[] = {
        {UNIT_1F, 5, 5}, {UNIT_1F, -1, 15},
        {UNIT_PE3, 1, 3}, {UNIT_PE3, 2, 12}, {UNIT_PE3, 3, 0}, {UNIT_PE3, 0, 15}, {UNIT_PE3, -1, 0},
        {UNIT_PE4, 1, 10}, {UNIT_PE4, 2, 5}, {UNIT_PE4, 3, 9}, {UNIT_PE4, 0, 6},
        {UNIT_PE5, 1, 10}, {UNIT_PE5, 2, 5}, {UNIT_PE5, 3, 9}, {UNIT_PE5, 4, 6},
    };
    for (const StageCase& c : cases) {
        SCOPED_TRACE(std::string(c.serial) + " stage " + std::to_string(c.stage));
        std::snprintf(device_config_sn, sizeof device_config_sn, "%s", c.serial);
        EXPECT_EQ(KXCONT_eattPattern(c.stage), c.pattern);
    }
}

TEST_F(Controller, LinePatternBit3IsStage8)
{
    // Pattern 12 (stage 2 with PE3): line bits 2 and 3, so stages 11 and 8.
    init(UNIT_PE3);
    trace.clear();
    EXPECT_EQ(KXCONT_setEattStage(k, 2), 0);
    // Stages 8 and 11 are 0x0900, added to 005000. A straight mapping of pattern 12 would have
    // given 0x0C00 instead.
    EXPECT_EQ(words(), (Strings{"005900"}));
    EXPECT_EQ(KXCONT_getEattLine(k), 12u);
    EXPECT_EQ(KXCONT_getEattStage(k), 2);
    EXPECT_EQ(KXCONT_setEattLine(k, 1), 0);
    // Line bit 0 is stage 9, 0x0200, and the two bits of the earlier pattern are cleared in the
    // same write.
    EXPECT_EQ(lastWord(), "005200");
}

TEST_F(Controller, AnUnchangedStageWritesNothingButTheUnmaskedCompareDoes)
{
    init(UNIT_1F);
    trace.clear();
    // The start-up left stage 0 stored, so this request compares equal and the register is not
    // sent again.
    EXPECT_EQ(KXCONT_setEattStage(k, 0), 0);
    EXPECT_TRUE(words().empty());
    EXPECT_EQ(KXCONT_setEattStage(k, 16), 0);  // 16 & 15 is 0, but 16 is not the stored 0
    EXPECT_EQ(words(), (Strings{"005000"}));
    EXPECT_EQ(KXCONT_getEattStage(k), 0);
}

// ---------------------------------------------------------------- DC/DC, AM source

TEST_F(Controller, DcdcAndAmSourceStages)
{
    init(UNIT_1F);
    trace.clear();
    EXPECT_EQ(KXCONT_selectUmodamSourceExternal(k), 0);
    EXPECT_EQ(KXCONT_isUmodamSourceExternal(k), 1);
    EXPECT_EQ(KXCONT_isUmodamSourceLfg(k), 0);
    EXPECT_EQ(KXCONT_disableDcdc(k), 0);
    EXPECT_EQ(KXCONT_isDcdcEnabled(k), 0);
    // The external source clears bit 14 and leaves 001000; turning the DC/DC converter off then
    // clears bit 12.
    EXPECT_EQ(words(), (Strings{"001000", "000000"}));
}

// ---------------------------------------------------------------- module requests

TEST_F(Controller, SweepRfStateIsRequestE035)
{
    init(UNIT_1F);
    // The first of the two requests is made to fail, yet the call below still returns 0: the
    // module's answer is not passed on to the caller.
    kxtest::BusTrace::set("fail.E035", "1");
    trace.clear();
    EXPECT_EQ(KXCONT_setSweepRfState(k, 1), 0);
    EXPECT_EQ(KXCONT_setSweepRfState(k, 0), 0);
    const auto r = trace.requests("E035");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].field("value"), "1");
    EXPECT_EQ(r[1].field("value"), "0");
}

TEST_F(Controller, TriggerOutputPulseModes)
{
    init(UNIT_1F);
    trace.clear();
    EXPECT_EQ(KXCONT_enableTriggerOutputPulseAtIoupdate(k, 1), 0);
    EXPECT_EQ(KXCONT_isTriggerOutputPulseAtIoupdateEnabled(k), 1);
    EXPECT_EQ(KXCONT_enableTriggerOutputPulseAtIoupdate(k, 0), 0);
    EXPECT_EQ(KXCONT_disableTriggerOutputPulseAtIoupdate(k), 0);
    EXPECT_EQ(KXCONT_isTriggerOutputPulseAtIoupdateEnabled(k), 0);
    Strings modes;
    for (const auto& r : trace.requests("E001"))
        modes.push_back(r.field("word"));
    // Enabling with 1 sends mode 3, enabling with 0 sends mode 1, and disabling sends 0.
    EXPECT_EQ(modes, (Strings{"3", "1", "0"}));

    // A refused request keeps the flag and says so.
    EXPECT_EQ(KXCONT_enableTriggerOutputPulseAtIoupdate(k, 1), 0);
    kxtest::BusTrace::set("fail.E001", "1");
    // The flag follows the module and changes only when the request succeeds, so after this
    // refusal it still says enabled, which is what the module last accepted.
    EXPECT_EQ(KXCONT_disableTriggerOutputPulseAtIoupdate(k), -200);
    EXPECT_EQ(KXCONT_isTriggerOutputPulseAtIoupdateEnabled(k), 1);
    EXPECT_EQ(KXCONT_enableTriggerOutputPulseAtIoupdate(nullptr, 1), -241);
}

TEST_F(Controller, TriggerOutputPulseIsMissingOnFsUnits)
{
    init(UNIT_FS_2D);
    trace.clear();
    EXPECT_EQ(KXCONT_enableTriggerOutputPulseAtIoupdate(k, 1), -241);
    EXPECT_EQ(KXCONT_disableTriggerOutputPulseAtIoupdate(k), -241);
    EXPECT_EQ(KXCONT_isTriggerOutputPulseAtIoupdateEnabled(k), 0);
    // The calls are refused before a request is made; the module does not see them at all.
    EXPECT_TRUE(trace.requests("E001").empty());
}

// ---------------------------------------------------------------- port lines

TEST_F(Controller, PortLinesOwnTheLowStages)
{
    init(UNIT_1F);
    // Bit 20 lies above the port lines and is set here to show that neither port write disturbs
    // it.
    SRI_setBit(k->shiftRegister, 20);
    trace.clear();
    EXPECT_EQ(KXCONT_setFcp8BitOutput(k, 0xFFFFF), 0);  // bits above 8 are not port lines
    EXPECT_EQ(KXCONT_setFcp16BitOutput(k, 0x00001), 0);
    // The first call replaces bits 0 to 8, so 005000 stays and 1FF is added. The second replaces
    // bits 0 to 15 and thereby clears the AM source and DC/DC bits as well, leaving 1 and bit 20.
    EXPECT_EQ(words(), (Strings{"1051FF", "100001"}));
}

}  // namespace
