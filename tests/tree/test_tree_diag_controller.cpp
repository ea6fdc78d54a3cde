// The controller board's DIAGnostic rows: which operation each command reaches
// with which value, the queries' answers, the 16-bit port commands' parameter
// forms, and -113 for operations that are not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device/device_fptrs.h"
#include "tree/tree_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// The operations' log, one text per call in call order. It outlives the fixture object, so SetUp
// has to empty it.
Strings calls;

// Without a value the entry is the bare name, with one it is name, space, value; the tables in the
// tests compare against exactly these texts.
void note(const char* what, const std::string& value = "")
{
    calls.push_back(value.empty() ? what : std::string(what) + " " + value);
}

std::string num(double v)
{
    char b[32];
    // %g drops trailing zeros and gives at most six significant digits: 0.5 stays 0.5 and 4.0
    // becomes 4. The values used in the tests are short enough to lose nothing.
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// Fills the controller board's slots with lambdas: those that set something log their name and
// argument and return 0, and those that read return a constant and log nothing. A query must
// therefore leave calls empty.
class DiagController : public treetest::Tree {
protected:
    void SetUp() override
    {
        Tree::SetUp();
        calls.clear();
        Device_enableLedError = [](Device*) { note("enableLedError"); return 0; };
        Device_disableLedError = [](Device*) { note("disableLedError"); return 0; };
        Device_enableLedReady = [](Device*) { note("enableLedReady"); return 0; };
        Device_disableLedReady = [](Device*) { note("disableLedReady"); return 0; };
        Device_enableLedRemote = [](Device*) { note("enableLedRemote"); return 0; };
        Device_disableLedRemote = [](Device*) { note("disableLedRemote"); return 0; };
        Device_enableOutputLed = [](Device*, uint32_t i) { note("enableOutputLed", std::to_string(i)); return 0; };
        Device_disableOutputLed = [](Device*, uint32_t i) { note("disableOutputLed", std::to_string(i)); return 0; };
        Device_isFanEnabled = [](Device*) { return true; };
        Device_enableFan = [](Device*) { note("enableFan"); return 0; };
        Device_disableFan = [](Device*) { note("disableFan"); return 0; };
        // This and the other fractional answers, 2.5, 31.5 and 7.25, are exact in binary, so the
        // digits expected in the answers carry no rounding.
        Device_getFanDac = [](Device*) { return 0.75; };
        Device_setFanDac = [](Device*, double v) { note("setFanDac", num(v)); return 0; };
        Device_isFanTestEnabled = [](Device*) { return false; };
        Device_enableFanTest = [](Device*) { note("enableFanTest"); return 0; };
        Device_disableFanTest = [](Device*) { note("disableFanTest"); return 0; };
        Device_getPinStatePHSTATUS = [](Device*) { return true; };
        Device_getPinStateRESET = [](Device*) { return false; };
        Device_getBootDelay = [](Device*) { return 2.5; };
        Device_setBootDelay = [](Device*, double v) { note("setBootDelay", num(v)); return 0; };
        Device_getEattStage = [](Device*) { return int32_t{7}; };
        Device_setEattStage = [](Device*, int32_t s) { note("setEattStage", std::to_string(s)); return 0; };
        Device_getEattLine = [](Device*) { return uint32_t{12}; };
        Device_setEattLine = [](Device*, uint32_t l) { note("setEattLine", std::to_string(l)); return 0; };
        Device_getContTemperature = [](Device*) { return 31.5f; };
        Device_getBatteryVoltage = [](Device*) { return 7.25f; };
        // The word is logged as it arrives, so the table shows whether it was cut on the way: 325
        // exceeds 8 bits and 131071 exceeds 16, and both must come through whole.
        Device_setFcp8BitOutput = [](Device*, uint32_t w) { note("setFcp8BitOutput", std::to_string(w)); return 0; };
        Device_setFcp16BitOutput = [](Device*, uint32_t w) { note("setFcp16BitOutput", std::to_string(w)); return 0; };
        // The value comes by pointer and is turned into text at once, so nothing depends on how
        // long the caller keeps it.
        Device_writeFcpAwM8Bit = [](Device*, const kx_pow* p) { note("writeFcpAwM8Bit", num(*p)); return 0; };
        Device_writeFcpFwM8Bit = [](Device*, const kx_freq* f) {
            // A frequency is a whole part and a binary fraction. Shifting frac right by 56 keeps
            // its top eight bits: for 1000000000.5 the fraction's top bit is set, which gives
            // 1000000000+128/256.
            note("writeFcpFwM8Bit", std::to_string(f->integer) + "+" + std::to_string(f->frac >> 56) + "/256");
            return 0;
        };
        Device_writeFcpTwM8Bit = [](Device*, uint32_t t) { note("writeFcpTwM8Bit", std::to_string(t)); return 0; };
        Device_writeFcpAwM16Bit = [](Device*, const kx_pow* p, uint32_t b) {
            // The part after @ is the second parameter, which is 0 when the command leaves it out.
            note("writeFcpAwM16Bit", num(*p) + " @" + std::to_string(b));
            return 0;
        };
        Device_writeFcpFwM16Bit = [](Device*, const kx_freq* f, uint32_t b) {
            note("writeFcpFwM16Bit",
                 std::to_string(f->integer) + "+" + std::to_string(f->frac >> 56) + "/256 @" + std::to_string(b));
            return 0;
        };
        Device_writeFcpTwM16Bit = [](Device*, uint32_t t, uint32_t b) {
            note("writeFcpTwM16Bit", std::to_string(t) + " @" + std::to_string(b));
            return 0;
        };
    }
    void TearDown() override
    {
        // The slots are shared by the whole test program, so an operation left in could make a
        // later check for -113 fail. Some may be empty already, as after
        // UninstalledOperationsAreUndefined.
        kx_uninstall(Device_enableLedError);
        kx_uninstall(Device_disableLedError);
        kx_uninstall(Device_enableLedReady);
        kx_uninstall(Device_disableLedReady);
        kx_uninstall(Device_enableLedRemote);
        kx_uninstall(Device_disableLedRemote);
        kx_uninstall(Device_enableOutputLed);
        kx_uninstall(Device_disableOutputLed);
        kx_uninstall(Device_isFanEnabled);
        kx_uninstall(Device_enableFan);
        kx_uninstall(Device_disableFan);
        kx_uninstall(Device_getFanDac);
        kx_uninstall(Device_setFanDac);
        kx_uninstall(Device_isFanTestEnabled);
        kx_uninstall(Device_enableFanTest);
        kx_uninstall(Device_disableFanTest);
        kx_uninstall(Device_getPinStatePHSTATUS);
        kx_uninstall(Device_getPinStateRESET);
        kx_uninstall(Device_getBootDelay);
        kx_uninstall(Device_setBootDelay);
        kx_uninstall(Device_getEattStage);
        kx_uninstall(Device_setEattStage);
        kx_uninstall(Device_getEattLine);
        kx_uninstall(Device_setEattLine);
        kx_uninstall(Device_getContTemperature);
        kx_uninstall(Device_getBatteryVoltage);
        kx_uninstall(Device_setFcp8BitOutput);
        kx_uninstall(Device_setFcp16BitOutput);
        kx_uninstall(Device_writeFcpAwM8Bit);
        kx_uninstall(Device_writeFcpFwM8Bit);
        kx_uninstall(Device_writeFcpTwM8Bit);
        kx_uninstall(Device_writeFcpAwM16Bit);
        kx_uninstall(Device_writeFcpFwM16Bit);
        kx_uninstall(Device_writeFcpTwM16Bit);
        Tree::TearDown();
    }
};

// A row states one command and either the operation it must reach or the text it must answer; no
// row of the table below has both.
struct Case {
    const char* unit;
    const char* call;    // the operation reached, "" for none
    const char* answer;  // "" for none
};

TEST_F(DiagController, EachCommandReachesItsOperation)
{
    // Several spellings share an operation: EATT and EATT:STA both set the stage, LWM lands in the
    // TWM operation at either width, and TEMP answers like TEMP:CONT. The 16-bit rows with one
    // parameter check the default of 0 for the second.
    const Case cases[] = {
        {"DIAG:LED:ERR ON", "enableLedError", ""},
        {"DIAG:LED:ERR OFF", "disableLedError", ""},
        {"DIAG:LED:READ 1", "enableLedReady", ""},
        {"DIAG:LED:READ 0", "disableLedReady", ""},
        {"DIAG:LED:REM ON", "enableLedRemote", ""},
        {"DIAG:LED:REM OFF", "disableLedRemote", ""},
        {"DIAG:LED:ON 5", "enableOutputLed 5", ""},
        {"DIAG:LED:OFF 2", "disableOutputLed 2", ""},
        {"DIAG:FAN ON", "enableFan", ""},
        {"DIAG:FAN OFF", "disableFan", ""},
        {"DIAG:FAN?", "", "1"},
        {"DIAG:FAN:DAC 0.5", "setFanDac 0.5", ""},
        {"DIAG:FAN:DAC?", "", "0.750000000"},
        {"DIAG:FAN:TEST ON", "enableFanTest", ""},
        {"DIAG:FAN:TEST OFF", "disableFanTest", ""},
        {"DIAG:FAN:TEST?", "", "0"},
        {"DIAG:IO:PHST?", "", "1"},
        {"DIAG:IO:RES?", "", "0"},
        {"DIAG:BOOT:DEL 4", "setBootDelay 4", ""},
        {"DIAG:BOOT:DEL?", "", "2.500000000"},
        {"DIAG:EATT 3", "setEattStage 3", ""},
        {"DIAG:EATT:STA 9", "setEattStage 9", ""},
        {"DIAG:EATT?", "", "7"},
        {"DIAG:EATT:LINE 6", "setEattLine 6", ""},
        {"DIAG:EATT:LINE?", "", "12"},
        {"DIAG:TEMP?", "", "31.500000000"},
        {"DIAG:TEMP:CONT?", "", "31.500000000"},
        {"DIAG:BATT?", "", "7.250000"},
        {"DIAG:FCPO8BIT 325", "setFcp8BitOutput 325", ""},
        {"DIAG:FCPO8BIT:AWM -10.5", "writeFcpAwM8Bit -10.5", ""},
        {"DIAG:FCPO8BIT:FWM 1000000000.5", "writeFcpFwM8Bit 1000000000+128/256", ""},
        {"DIAG:FCPO8BIT:TWM 4660", "writeFcpTwM8Bit 4660", ""},
        {"DIAG:FCPO8BIT:LWM 17", "writeFcpTwM8Bit 17", ""},
        {"DIAG:FCPO16BIT 131071", "setFcp16BitOutput 131071", ""},
        {"DIAG:FCPO16BIT:AWM -10.5,0", "writeFcpAwM16Bit -10.5 @0", ""},
        {"DIAG:FCPO16BIT:AWM 3", "writeFcpAwM16Bit 3 @0", ""},
        {"DIAG:FCPO16BIT:FWM 1000000000.5,16", "writeFcpFwM16Bit 1000000000+128/256 @16", ""},
        {"DIAG:FCPO16BIT:TWM 4660,255", "writeFcpTwM16Bit 4660 @255", ""},
        {"DIAG:FCPO16BIT:LWM 9", "writeFcpTwM16Bit 9 @0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        calls.clear();
        EXPECT_EQ(run(c.unit), c.answer);
        EXPECT_EQ(errors(), std::vector<int32_t>{});
        // Comparing the whole list also catches a second call, such as ON followed by OFF.
        EXPECT_EQ(calls, *c.call != '\0' ? Strings{c.call} : Strings{});
    }
}

TEST_F(DiagController, SixteenBitPortCommandsTakeOneOrTwoParameters)
{
    // The code depends on what is wrong: -109 for no parameter, -108 for a third, -224 for a
    // second that is no number, and -131 where a frequency is expected and a bare X comes.
    const struct {
        const char* unit;
        int32_t error;
    } cases[] = {
        {"DIAG:FCPO16BIT:AWM", -109},
        {"DIAG:FCPO16BIT:TWM 1,2,3", -108},
        {"DIAG:FCPO16BIT:TWM 1,X", -224},
        {"DIAG:FCPO16BIT:FWM X", -131},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        calls.clear();
        run(c.unit);
        EXPECT_EQ(errors(), std::vector<int32_t>{c.error});
        // TWM 1,X has a good first value, yet nothing may be written until both are read.
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(DiagController, UninstalledOperationsAreUndefined)
{
    // One operation of each kind goes: a write with two parameters, a plain setting, one half of
    // an on/off pair, and a query.
    kx_uninstall(Device_writeFcpAwM16Bit);
    kx_uninstall(Device_setEattStage);
    kx_uninstall(Device_enableLedError);
    kx_uninstall(Device_getBatteryVoltage);
    for (const char* unit : {"DIAG:FCPO16BIT:AWM -10.5,0", "DIAG:EATT 2", "DIAG:LED:ERR ON", "DIAG:BATT?"}) {
        SCOPED_TRACE(unit);
        run(unit);
        EXPECT_EQ(errors(), std::vector<int32_t>{-113});
    }
    // No neighbouring operation may step in, such as disableLedError, which is still installed.
    EXPECT_TRUE(calls.empty());
}

}  // namespace
