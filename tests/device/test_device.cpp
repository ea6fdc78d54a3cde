/*
 * Checks what the device record holds after its defaults, its initialisation and its reset, and
 * which function slots are installed along the way. The serial number steers the results: it picks
 * the model name, the limits and the modulation slots, so a test writes it before calling
 * Device_setDefaults or Device_init. SetUp gives a created but not initialised device, which lets
 * a test put its own values into the record first. Function slots, the serial and the model name
 * live outside the record and outlast a test, so the tests that depend on empty or faked slots
 * uninstall them themselves.
 */
#include "device/device.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "device/device_global.h"
#include "cont/kxcont.h"
#include "hw/tivar6010_dds.h"
#include "hw/tivar6010_out.h"
#include "sweep/sweep.h"
#include "tests/support/kx_test_root.h"

namespace {

// Writing the file is not enough: the read must follow, because it takes the new number over into
// the configuration that the defaults are chosen from.
void useSerial(const std::string& sn)
{
    kxtest::writeFile("/korvane/dev/sn", sn);
    device_config_readSN();
}

// Whole hertz of a frequency; a fractional part fails the test but the value is still returned.
// EXPECT is needed here, since the ASSERT macros cannot be used in a function that returns a
// value.
int64_t hz(const kx_freq& f)
{
    EXPECT_EQ(f.frac, 0u);
    return f.integer;
}

// One unit and the values that vary with its serial; limits shared by the whole table are
// constants in the test itself.
struct ModelCase {
    // Positions in the serial count from zero with the dash included: in 100-000000200-0001 the 2
    // stands at position 10.
    const char* sn;
    const char* name;
    int64_t maxHz;
    // 9 kHz, or 8 kHz with a G at position 12.
    int64_t minHz;
    // In dBm, by the code at position 10: -40 for 0 and also for 5, -110 for 1, -140 for 2 and C,
    // -130 for 3, 4 and A.
    float minPower;
};

// Position 1 the model, 10 the step attenuator, 12 the modulation hardware and
// the 8 kHz option.
constexpr ModelCase MODELS[] = {
    {"150-000000000-0001", "TIVAR2010", 2'000'000'000, 9'000, -40.0f},
    {"160-000000000-0001", "TIVAR4010", 4'000'000'000, 9'000, -40.0f},
    {"160-000000002-0001", "TIVAR4010-NM", 4'000'000'000, 9'000, -40.0f},
    {"100-000000000-0001", "TIVAR6010", 6'200'000'000, 9'000, -40.0f},
    {"130-00000000A-0001", "TIVAR6010-NM", 6'200'000'000, 9'000, -40.0f},
    {"150-00000000G-0001", "TIVAR2010", 2'000'000'000, 8'000, -40.0f},
    {"100-000000100-0001", "TIVAR6010", 6'200'000'000, 9'000, -110.0f},
    {"100-000000200-0001", "TIVAR6010", 6'200'000'000, 9'000, -140.0f},
    {"100-000000C00-0001", "TIVAR6010", 6'200'000'000, 9'000, -140.0f},
    {"100-000000300-0001", "TIVAR6010", 6'200'000'000, 9'000, -130.0f},
    {"100-000000400-0001", "TIVAR6010", 6'200'000'000, 9'000, -130.0f},
    {"100-000000A00-0001", "TIVAR6010", 6'200'000'000, 9'000, -130.0f},
    {"100-000000500-0001", "TIVAR6010", 6'200'000'000, 9'000, -40.0f},
};

// SetUp stops after Device_create, so a test can change the serial or fill the record before it
// runs Device_setDefaults or Device_init.
class DeviceRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        useSerial("100-000000200-0001");
        device = Device_create();
    }
    Device* device = nullptr;
};

TEST_F(DeviceRecord, DefaultsAndNameForEveryModel)
{
    // The same record is used for the whole table, so a value left over from the row before would
    // show: after the 8 kHz row the next unit must be back at 9 kHz.
    for (const ModelCase& m : MODELS) {
        SCOPED_TRACE(m.sn);
        useSerial(m.sn);
        Device_setDefaults(device);
        // The model name is a global, not a field of the record.
        EXPECT_STREQ(name, m.name);
        EXPECT_EQ(hz(device->frequencyMax), m.maxHz);
        EXPECT_EQ(hz(device->frequencyMin), m.minHz);
        EXPECT_EQ(device->powerMin, m.minPower);
        EXPECT_EQ(device->powerMax, 25.0f);
        EXPECT_EQ(hz(device->frequency), 100'000'000);
        EXPECT_EQ(hz(device->referenceFrequencyMin), 0);
        EXPECT_EQ(hz(device->referenceFrequencyMax), 250'000'000);
        EXPECT_EQ(device->powerStepMax, 125.0f);
        // The f suffix matters: a float field widened to double does not equal the double 0.01.
        EXPECT_EQ(device->powerStepMin, 0.01f);
        EXPECT_EQ(device->power, 0.0f);
        EXPECT_EQ(device->outputBlanking, 1);
        EXPECT_EQ(device->referenceLocked, 0);
        // Compared with a double literal, so this holds only while the field is a double.
        EXPECT_EQ(device->amSensitivity, 0.8);
        EXPECT_EQ(device->amDepth, 0.8);
        EXPECT_EQ(device->autoAttenuation, 1);
        EXPECT_EQ(device->rfOn, 0);
    }
}

TEST_F(DeviceRecord, InitZeroesTheRecordButKeepsTheBoards)
{
    // The boards are initialised by the device: the synthesizer stays the
    // attached one, the controller and output board are records of their own,
    // not fake addresses.
    static KXCONT otherController;
    auto* controller = &otherController;
    TIVAR6010_DDS* synthesizer = device->synthesizer;
    ASSERT_NE(synthesizer, nullptr);
    static TIVAR6010_OUT otherOutputBoard;
    auto* outputBoard = &otherOutputBoard;
    device->controller = controller;
    device->synthesizer = synthesizer;
    device->outputBoard = outputBoard;
    // From here on the fields get values that differ from what initialisation must leave, so a
    // field it skipped would fail below.
    device->rfOn = 1;
    device->rfMute = 1;
    device->presetDefine = 1;
    device->sampleModeDepth = 3;
    device->activityBits = 0xff;
    device->calibrationCoord = {1, 2, 3, 4};
    device->requestedAttenuatorStage = 7;
    device->statusRegisters.sre = 0x20;
    device->statusRegisters.group[STATREG_QUESTIONABLE].enable = 0xffff;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Device_init(device), 0);
    std::string info = testing::internal::GetCapturedStdout();

    EXPECT_EQ(device->controller, controller);
    EXPECT_EQ(device->synthesizer, synthesizer);
    EXPECT_EQ(device->outputBoard, outputBoard);
    EXPECT_EQ(device->rfOn, 0);
    EXPECT_EQ(device->rfMute, 0);
    EXPECT_EQ(device->presetDefine, 0);
    EXPECT_EQ(device->sampleModeDepth, 0);
    EXPECT_EQ(device->activityBits, 0u);
    EXPECT_EQ(device->calibrationCoord.freqLow, 0);
    EXPECT_EQ(device->calibrationCoord.powHigh, 0);
    // Not zero like its neighbours: -1 differs from the requested stage 0, so the two stages do
    // not look equal right after initialisation.
    EXPECT_EQ(device->appliedAttenuatorStage, -1);
    EXPECT_EQ(device->requestedAttenuatorStage, 0u);
    EXPECT_EQ(device->statusRegisters.sre, 0);
    EXPECT_EQ(device->statusRegisters.group[STATREG_QUESTIONABLE].enable, 0);
    // The status registers are set up with their summary links.
    EXPECT_EQ(device->statusRegisters.group[STATREG_QUES_POWER].summaryTarget,
              &device->statusRegisters.group[STATREG_QUESTIONABLE]);
    // The defaults were applied after the zeroing.
    EXPECT_EQ(hz(device->frequency), 100'000'000);
    EXPECT_EQ(device->outputBlanking, 1);
    EXPECT_EQ(device->autoAttenuation, 1);

    // Device_printInfo ran, on standard output whatever the verbose mode.
    char boards[200];
    // The text that %p prints depends on the C library, so the expected lines are made with the
    // same format instead of being written out.
    std::snprintf(boards, sizeof boards,
                  "Device contains:\n\tKXCONT board: %p\n\tTIVAR6010 DDS board: %p\n"
                  "\tTIVAR6010 OUT board: %p\n\n",
                  static_cast<void*>(controller), static_cast<void*>(synthesizer), static_cast<void*>(outputBoard));
    EXPECT_NE(info.find(boards), std::string::npos) << info;
    // The two boards belong to this test; they are taken out so that nothing using the record
    // afterwards reaches them.
    device->controller = nullptr;
    device->outputBoard = nullptr;
}

TEST_F(DeviceRecord, SelftestParametersAfterInit)
{
    // Replaces the serial from SetUp after the device was created: the model is chosen when
    // Device_init runs, which gives the 4 GHz stop frequency below.
    useSerial("160-000000000-0001");
    testing::internal::CaptureStdout();
    Device_init(device);
    testing::internal::GetCapturedStdout();
    SelftestParam* p = Device_getSelftestParam(device);
    // The getter hands out the record's own parameters, not a copy, so changes through the pointer
    // land in the device.
    ASSERT_EQ(p, &device->selftestParam);
    EXPECT_EQ(hz(p->stepFrequency), 200'000'000);
    EXPECT_EQ(hz(p->startFrequency), 9'000);
    EXPECT_EQ(hz(p->stopFrequency), 4'000'000'000);
    EXPECT_EQ(p->vcoWindowLow, 300u);
    EXPECT_EQ(p->vcoWindowHigh, 15000u);
    EXPECT_EQ(p->levelWindowLow, 1000u);
    EXPECT_EQ(p->levelWindowHigh, 15000u);
    EXPECT_EQ(p->setpointDifferenceLimit, 0u);
    // Collected in a fixed order so that a failure can name the flag by its number, counted from
    // 1. The list below is matched by position: a flag added here needs its value at the same
    // place there.
    const uint8_t flags[] = {p->differenceMode, p->jesdCheck, p->perSourceBitLines, p->flag4,
                             p->communicationCheck, p->fmPass, p->exponentialSpacing,
                             p->dropHighestLevel, p->lowerHighestLevel, p->controlSideReading,
                             p->fullTestLevelCheck};
    const uint8_t expected[] = {0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1};
    for (std::size_t i = 0; i < std::size(flags); i++)
        EXPECT_EQ(flags[i], expected[i]) << "flag " << i + 1;
}

TEST_F(DeviceRecord, RegistrarInstallsTheModelsGettersIntoTheRecord)
{
    testing::internal::CaptureStdout();
    Device_init(device);
    testing::internal::GetCapturedStdout();

    EXPECT_STREQ(Device_getName(device), "TIVAR6010");
    // Comparing addresses shows that the getters point into the record, so callers see later
    // changes without asking again.
    EXPECT_EQ(Device_getFrequency(device), &device->frequency);
    EXPECT_EQ(Device_getPower(device), &device->power);
    EXPECT_EQ(Device_getBoardPower(device), &device->boardPower);
    EXPECT_EQ(Device_getFrequencyMin(device), &device->frequencyMin);
    EXPECT_EQ(Device_getFrequencyMax(device), &device->frequencyMax);
    EXPECT_EQ(Device_getPowerStepMin(device), &device->powerStepMin);
    EXPECT_EQ(Device_getPowerStepMax(device), &device->powerStepMax);
    EXPECT_EQ(Device_getReferenceFrequencyMin(device), &device->referenceFrequencyMin);
    EXPECT_EQ(Device_getReferenceFrequencyMax(device), &device->referenceFrequencyMax);
    EXPECT_EQ(Device_getStatusRegisters(device), &device->statusRegisters);
    // An address that is only passed through and compared, never followed; it must be cleared
    // again before other code uses the record.
    device->controller = reinterpret_cast<KXCONT*>(0x1000);
    EXPECT_EQ(Device_getKxcontPtr(device), device->controller);
    EXPECT_EQ(Device_getFuncoutBoardPtr(device), device->controller);
    device->controller = nullptr;

    device->rfOn = 1;
    EXPECT_TRUE(Device_isRfEnabled(device));
    device->rfOn = 0;
    EXPECT_FALSE(Device_isRfEnabled(device));

    // Constants of the model, on every unit.
    EXPECT_FALSE(Device_isExternalAttenuatorCrossing(device));
    EXPECT_EQ(Device_getTotalStepAttenuationMin(device), 0u);
    EXPECT_EQ(Device_getAlcVersion(device), 1u);
    EXPECT_EQ(Device_getInternalReferenceTuningMin(device), 0.0);
    EXPECT_EQ(Device_getInternalReferenceTuningMax(device), 1.0);
    // Checked for presence only; Device_reset is called in its own test further down.
    EXPECT_TRUE(kx_isInstalled(Device_getStoredScpiParameters));
    EXPECT_TRUE(kx_isInstalled(Device_reset));
    EXPECT_TRUE(kx_isInstalled(Device_printInfo));
}

TEST_F(DeviceRecord, WithoutModulationHardwareTheModulationSlotsStayEmpty)
{
    useSerial("160-000000002-0001");
    // The group keeps what the slots held before: start them empty, as at start-up,
    // whatever the tests before this one installed.
    for (auto* slot : {&Device_enablePulmNotification, &Device_disablePulmNotification, &Device_pulmNotification})
        kx_uninstall(*slot);
    testing::internal::CaptureStdout();
    Device_init(device);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(Device_getName(device), "TIVAR4010-NM");
    for (const char* slot : {"Device_enableAm", "Device_setAmDepth", "Device_enableFm",
                             "Device_setFmDeviation", "Device_enablePm", "Device_enablePulmNotification",
                             "Device_disablePulmNotification", "Device_pulmNotification"}) {
        const kx_slotInfo* info = kx_findSlot(slot);
        // Ends the test on a misspelled slot name, since the next line follows the pointer.
        ASSERT_NE(info, nullptr) << slot;
        // Accepts whatever state is not installed, so it does not matter how the slot came to be
        // empty.
        EXPECT_NE(info->state(), kx_slotState::installed) << slot;
    }
}

TEST_F(DeviceRecord, ResetRestoresTheDefaultsAndKeepsTheMandatorySlots)
{
    testing::internal::CaptureStdout();
    Device_init(device);
    Device_registerMandatoryFunctions();
    // The values set here all differ from the defaults, so the reset has to restore them.
    device->frequency = kx_freq{1'234'567, 0};
    device->power = -12.5f;
    device->rfOn = 1;
    device->outputBlanking = 0;
    device->autoAttenuation = 0;
    ASSERT_TRUE(kx_isInstalled(Device_reset));
    EXPECT_EQ(Device_reset(device), 0);
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(hz(device->frequency), 100'000'000);
    EXPECT_EQ(device->power, 0.0f);
    EXPECT_EQ(device->rfOn, 0);
    EXPECT_EQ(device->outputBlanking, 1);
    EXPECT_EQ(device->autoAttenuation, 1);
    EXPECT_EQ(Device_getSourceIndexMax(device), 1);
    EXPECT_EQ(Device_getSourceIndexMin(device), 1);

    char idn[128];
    getIdentificationString(idn, sizeof idn, device);
    // Searching backwards from position 0 makes this a test for the beginning of the string; what
    // follows the model name is left open.
    EXPECT_EQ(std::string(idn).rfind("Korvane AG,TIVAR6010,", 0), 0u) << idn;
}

// Slots that modules install later, faked to see what initialisation calls and when.
std::vector<std::string> calls;
// The fakes are lambdas without captures, as a slot holds a plain function pointer, so they reach
// the device through this global.
Device* seen = nullptr;

// Tells whether the status registers were already linked at the time of the call. Initialisation
// zeroes the record first, so a link from before cannot count.
std::string withStatusRegisters(const char* what)
{
    bool linked = seen->statusRegisters.group[STATREG_QUES_POWER].summaryTarget != nullptr;
    return std::string(what) + (linked ? " (registers set up)" : "");
}

TEST_F(DeviceRecord, InitCallsTheModuleSlotsInItsFixedOrder)
{
    calls.clear();
    seen = device;
    // Both loads are the model's own slots now; they show by their results, which
    // must be there when the LED step runs.
    kxtest::makeDirs("/korvane/temp");
    // A file left by an earlier run would look like a finished load.
    std::remove(kxtest::hostPath("/korvane/temp/calibration-check.csv").c_str());
    // The synthesizer is outside the record and is not zeroed with it, so an old count has to be
    // cleared here.
    device->synthesizer->lut.count = 0;
    auto loadsDone = [] {
        if (kxtest::exists("/korvane/temp/calibration-check.csv"))
            calls.push_back("loadCalibrationData");
        // The built-in table has 36 entries.
        if (seen->synthesizer->lut.count == 36)
            calls.push_back("loadSynthesizerLut");
    };
    // Static, so that the nested lambdas can use it without capturing it. Both LED fakes call it;
    // if both ran, the load names would appear twice and the comparison would fail.
    static void (*recordLoads)() = +loadsDone;
    // The controller installs its LED slots in step 4 and the registrar of step 2
    // the model's own: the fakes go in after them, from a slot that step 10 asks.
    Device_getFsChannel = [](Device*) {
        Device_enableLedReady = [](Device*) { recordLoads(); calls.push_back("enableLedReady"); return 0; };
        Device_disableLedReady = [](Device*) {
            recordLoads();
            calls.push_back(withStatusRegisters("disableLedReady"));
            return 0;
        };
        Device_enableAlc = [](Device*) { calls.push_back("enableAlc"); return 0; };
        // The fixed-value setters are the sweep module's (installed in step 10);
        // with every mode FIX they pass the value on to the device setters.
        Device_setFrequency = [](Device* d, const kx_freq* f) {
            // The suffix shows that the setter received the address of the record's own field and
            // not of a copy.
            calls.push_back("setFrequency " + std::to_string(f->integer) + (f == &d->frequency ? " (record)" : ""));
            return 0;
        };
        Device_setPower = [](Device* d, const kx_pow* p) {
            calls.push_back("setPower " + std::to_string(static_cast<int>(*p)) + (p == &d->power ? " (record)" : ""));
            return 0;
        };
        return 0;
    };
    testing::internal::CaptureStdout();
    Device_init(device);
    testing::internal::GetCapturedStdout();
    // The slots would otherwise keep the fakes for the tests that follow.
    for (auto* slot : {&Device_enableLedReady, &Device_disableLedReady, &Device_enableAlc})
        kx_uninstall(*slot);
    kx_uninstall(Device_getFsChannel);
    kx_uninstall(Device_setFrequency);
    kx_uninstall(Device_setPower);
    Sweep_free();

    const std::vector<std::string> expected = {
        "loadCalibrationData",  // both loads before the LED step
        "loadSynthesizerLut",
        "disableLedReady (registers set up)",  // RF is off after the defaults
        "enableAlc",
        "setFrequency 100000000 (record)",
        "setPower 0 (record)",
    };
    // Compares the whole list, so an extra, missing or swapped call fails, including
    // enableLedReady, which must not run while RF is off.
    EXPECT_EQ(calls, expected);
    // The fixed values were kept as the continuous-wave values.
    EXPECT_EQ(device->sweepSource.frequency.integer, 100'000'000);
    // The model's own table slot loaded the synthesizer's built-in table.
    EXPECT_EQ(device->synthesizer->lut.count, 36u);
    // Looks at the contents too, as the count alone says nothing about the entries.
    EXPECT_EQ(device->synthesizer->lut.entries[0].factor, 9'169'926'218'636'774'635ull);
}

}  // namespace
