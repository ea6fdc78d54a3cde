// The TIVAR x010 device record: creation, the model's defaults, initialisation,
// the instrument reset and the registrar of the model's own operations.
#include "device/device.h"

#include <cstdio>
#include <memory>

#include "avio/funcout.h"
#include "avio/ils_vor_mod.h"
#include "cont/fs_fpga.h"
#include "cont/fs_fpga_maintenance.h"
#include "cont/kxcont.h"
#include "cont/kxcont_pulsemod.h"
#include "device/device_calibration.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "device/device_global.h"
#include "device/device_model.h"
#include "device/device_modulation.h"
#include "device/device_storedparameters.h"
#include "device/selftest.h"
#include "core/kxdebug.h"
#include "hw/kxspi.h"
#include "hw/tivar6010_dds.h"
#include "hw/tivar6010_out.h"
#include "sweep/chirp.h"
#include "sweep/flatness.h"
#include "sweep/trigger.h"

namespace {

// The one record. The board records of the controller, synthesizer and output
// board are static instances of their drivers and are attached by Device_create.
Device device;
TIVAR6010_DDS tivar6010_dds_instance;

constexpr const char* SYNTHESIZER_LUT_FILE = "/korvane/dev/tivar6010_dds_lut.csv";

constexpr kx_freq hz(int64_t value)
{
    return kx_freq{value, 0};
}

constexpr kx_freq FREQ_MAX_2010 = hz(2'000'000'000);
constexpr kx_freq FREQ_MAX_4010 = hz(4'000'000'000);
constexpr kx_freq FREQ_MAX_6010 = hz(6'200'000'000);
constexpr kx_freq FREQ_MIN = hz(9'000);
constexpr kx_freq FREQ_MIN_OPTION_8KHZ = hz(8'000);
constexpr kx_freq FREQ_DEFAULT = hz(100'000'000);
constexpr kx_freq REFERENCE_MIN = hz(0);
constexpr kx_freq REFERENCE_MAX = hz(250'000'000);
constexpr kx_freq SELFTEST_STEP = hz(200'000'000);
constexpr kx_freq SELFTEST_START = hz(9'000);

constexpr float POWER_MAX = 25.0f;
constexpr float POWER_STEP_MAX = 125.0f;
constexpr float POWER_STEP_MIN = 0.01f;

// Lowest level by the step attenuator fitted; without one the output board's own range.
float minimumPowerForAttenuator()
{
    if (device_config_usesPE1())
        return -110.0f;
    if (device_config_usesPE2())
        return -140.0f;
    if (device_config_usesPE3() || device_config_usesPE4())
        return -130.0f;
    return -40.0f;
}

void setSelftestDefaults(Device* d)
{
    SelftestParam& p = d->selftestParam;
    p.stepFrequency = SELFTEST_STEP;
    p.startFrequency = SELFTEST_START;
    p.stopFrequency = d->frequencyMax;
    p.calFrequencyPoints = d->calibration.pointCount;
    p.calPowerPoints = d->calibration.powerCount;
    p.vcoWindowLow = 300;
    p.vcoWindowHigh = 15000;
    p.levelWindowLow = 1000;
    p.levelWindowHigh = 15000;
    p.setpointDifferenceLimit = 0;
    p.differenceMode = 0;
    p.jesdCheck = 0;
    p.perSourceBitLines = 0;
    p.flag4 = 1;
    p.communicationCheck = 0;
    p.fmPass = 1;
    p.exponentialSpacing = 0;
    p.dropHighestLevel = 1;
    p.lowerHighestLevel = 0;
    p.controlSideReading = 0;
    p.fullTestLevelCheck = 1;
}

// Output-board revision code by the serial number, with the 16-bit ALC DAC flag.
uint32_t outputBoardRevisionWord()
{
    uint32_t code = 1;
    if (device_config_uses_6010_OUT_1E())
        code = 2;
    else if (device_config_uses_6010_OUT_1F())
        code = 3;
    else if (device_config_uses_6010_OUT_1Gto1H())
        code = 4;
    else if (device_config_uses_6010_OUT_1J())
        code = 5;
    if (device_config_uses_16BitAlcDac())
        code += TIVAR6010_OUT_OPTION_16BIT_ALC_DAC;
    return code;
}

// The ILS/VOR playback of step 12 writes its DAC words differently on these boards.
bool outputBoardIs1Gor1J()
{
    return device_config_uses_6010_OUT_1Gto1H() || device_config_uses_6010_OUT_1J();
}

// ---------------------------------------------------------------- operations

// The FS FPGA's test menu; without the FPGA it reports the missing record.
int modelTest(Device* d) { return FS_FPGA_test(d->controller != nullptr ? d->controller->fsFpga : nullptr); }

int modelReset(Device* d)
{
    // The sweep module first: it stops every sweep and puts Device_execute back
    // to the sentinel. Then the pulse-modulation module.
    Sweep_free();
    KxcontPulsemod_free(d);
    return Device_init(d);
}

const char* modelGetName(Device*)
{
    return name;
}

int modelPrintInfo(Device* d)
{
    std::printf("Device contains:\n");
    std::printf("\tKXCONT board: %p\n", static_cast<void*>(d->controller));
    std::printf("\tTIVAR6010 DDS board: %p\n", static_cast<void*>(d->synthesizer));
    std::printf("\tTIVAR6010 OUT board: %p\n", static_cast<void*>(d->outputBoard));
    std::printf("\n");
    // Then the synthesizer's, the output board's and the controller's own
    // information, in this order.
    TIVAR6010_DDS_printInfo(d->synthesizer);
    TIVAR6010_OUT_printInfo(d->outputBoard);
    KXCONT_printInfo(d->controller);
    std::fflush(stdout);
    return 0;
}

DeviceStatusRegisters* modelGetStatusRegisters(Device* d) { return &d->statusRegisters; }
TriggerRecord* modelGetTriggerPtr(Device* d) { return &d->trigger; }
IlsVorModRecord* modelGetIlsVorModPtr(Device* d) { return &d->ilsVor; }
ChirpRecord* modelGetChirpPtr(Device* d) { return &d->chirp; }
FlatnessTable* modelGetFlatnessPtr(Device* d) { return &d->flatness; }
SelftestParam* modelGetSelftestParam(Device* d) { return &d->selftestParam; }
SweepRecord* modelGetSweepPtr(Device* d) { return &d->sweep; }
// One source: the index is not used.
SweepSourceRecord* modelGetSweepSourcePtr(Device* d, int32_t) { return &d->sweepSource; }
// The function output lives on the controller board.
KXCONT* modelGetKxcontPtr(Device* d) { return d->controller; }
const kx_freq* modelGetFrequency(Device* d) { return &d->frequency; }
const kx_pow* modelGetPower(Device* d) { return &d->power; }
const kx_pow* modelGetBoardPower(Device* d) { return &d->boardPower; }
const kx_freq* modelGetFrequencyMin(Device* d) { return &d->frequencyMin; }
const kx_freq* modelGetFrequencyMax(Device* d) { return &d->frequencyMax; }
const kx_pow* modelGetPowerStepMin(Device* d) { return &d->powerStepMin; }
const kx_pow* modelGetPowerStepMax(Device* d) { return &d->powerStepMax; }
const kx_freq* modelGetReferenceFrequencyMin(Device* d) { return &d->referenceFrequencyMin; }
const kx_freq* modelGetReferenceFrequencyMax(Device* d) { return &d->referenceFrequencyMax; }
bool modelIsRfEnabled(Device* d) { return d->rfOn != 0; }
bool modelIsExternalAttenuatorCrossing(Device*) { return false; }
uint32_t modelGetTotalStepAttenuationMin(Device*) { return 0; }
double modelGetInternalReferenceTuningMin(Device*) { return 0.0; }
double modelGetInternalReferenceTuningMax(Device*) { return 1.0; }
uint32_t modelGetAlcVersion(Device*) { return 1; }
int32_t modelGetEattStage(Device* d) { return KXCONT_getEattStage(d->controller); }
int modelSetEattStage(Device* d, int32_t stage) { return KXCONT_setEattStage(d->controller, stage); }
uint32_t modelGetEattLine(Device* d) { return KXCONT_getEattLine(d->controller); }
int modelSetEattLine(Device* d, uint32_t pattern) { return KXCONT_setEattLine(d->controller, pattern); }
float modelGetContTemperature(Device* d) { return KXCONT_getTemperature(d->controller); }
float modelGetBatteryVoltage(Device* d) { return KXCONT_getBatteryVoltage(d->controller); }

// Pass-throughs to the boards.
uint32_t modelGetTotalStepAttenuation(Device* d) { return TIVAR6010_OUT_getTotalStepAttenuation(d->outputBoard); }
uint32_t modelGetTotalStepAttenuationMax(Device* d) { return TIVAR6010_OUT_getTotalStepAttenuationMax(d->outputBoard); }
int modelSetTotalStepAttenuation(Device* d, uint32_t total)
{
    return TIVAR6010_OUT_setTotalStepAttenuation(d->outputBoard, total);
}
int modelSetLoopFilterValue(Device* d, uint32_t code) { return TIVAR6010_DDS_setLoopFilterValue(d->synthesizer, code); }
uint32_t modelGetFmPmAdcValue(Device* d) { return TIVAR6010_DDS_getFmAdcValue(d->synthesizer); }
int modelSetReferenceDdsFtw(Device* d, uint64_t word) { return TIVAR6010_DDS_setFtw(d->synthesizer, word); }
int modelTestTuneHigh(Device* d) { return TIVAR6010_DDS_testTuneHigh(d->synthesizer); }
int modelEnableChirp(Device* d, ChirpRecord* chirp) { return TIVAR6010_DDS_enableChirp(d->synthesizer, chirp); }
int modelDisableChirp(Device* d, ChirpRecord*) { return TIVAR6010_DDS_disableChirp(d->synthesizer); }

// The ramp runs on the synthesizer, below 10 MHz at the IF path's multiple of f.
const kx_time* modelGetChirpTimebaseClosest(Device* d, const kx_freq* f, const kx_time* requested)
{
    // The board remembers the divider of the last configuration it gave out;
    // a query for another frequency must not change what the output runs at.
    const uint32_t current = d->outputBoard->ifMultiplier;
    kx_freq synthesizer{};
    uint32_t multiplier = 1;
    TIVAR6010_OUT_getIfConfiguration(d->outputBoard, f, &synthesizer, &multiplier);
    d->outputBoard->ifMultiplier = current;
    return TIVAR6010_DDS_getChirpTimebaseClosest(d->synthesizer, &synthesizer, requested);
}

int modelLoadSynthesizerLut(Device* d, int32_t option)
{
    return TIVAR6010_DDS_loadSynthesizerLut(d->synthesizer, SYNTHESIZER_LUT_FILE, option);
}

const char* modelGetSynthesizerLutFilename(Device*)
{
    return SYNTHESIZER_LUT_FILE;
}

uint32_t synthesizerRevision()
{
    if (device_config_uses_6010_DDS_1D())
        return TIVAR6010_DDS_REV_1D;
    if (device_config_uses_6010_DDS_1C())
        return TIVAR6010_DDS_REV_1C;
    return TIVAR6010_DDS_REV_1B;
}

}  // namespace

Device* Device_create(void)
{
    // Controller, synthesizer and output board, in this order: the board drivers'
    // static instances attach here as the drivers arrive.
    device.controller = &kxcont_instance;
    device.synthesizer = &tivar6010_dds_instance;
    device.outputBoard = &tivar6010_out_instance;
    return &device;
}

void Device_setName(void)
{
    const char* model = "TIVAR6010";
    if (device_config_isTivar2010())
        model = "TIVAR2010";
    else if (device_config_isTivar4010())
        model = "TIVAR4010";
    std::snprintf(name, sizeof name, "%s%s", model, device_config_usesModulations() ? "" : "-NM");
}

void Device_setDefaults(Device* d)
{
    Device_setName();
    if (device_config_isTivar2010())
        d->frequencyMax = FREQ_MAX_2010;
    else if (device_config_isTivar4010())
        d->frequencyMax = FREQ_MAX_4010;
    else
        d->frequencyMax = FREQ_MAX_6010;
    d->frequencyMin = device_config_usesTivarx010_Option8khz() ? FREQ_MIN_OPTION_8KHZ : FREQ_MIN;
    d->frequency = FREQ_DEFAULT;
    d->powerMax = POWER_MAX;
    d->powerMin = minimumPowerForAttenuator();
    d->referenceFrequencyMin = REFERENCE_MIN;
    d->referenceFrequencyMax = REFERENCE_MAX;
    d->powerStepMax = POWER_STEP_MAX;
    d->powerStepMin = POWER_STEP_MIN;
    d->power = 0.0f;
    d->outputBlanking = 1;
    d->referenceLocked = 0;
    d->amSensitivity = 0.8;
    d->amDepth = 0.8;
    d->autoAttenuation = 1;
    d->rfOn = 0;
}

// Initialisation. The order of these steps is binding: step 2 installs the slots
// that steps 8 to 13 call and test, and the modules of steps 10 to 13 install the
// slots that step 17 uses.
//   1  zero the record, board pointers and trigger-output polarity kept
//   2  registerDeviceFunctions, Device_setDefaults
//   3  SPI bit-rate divider 40                                   (SPI bus driver)
//   4  KXCONT_init (controller, no pulse channel)                (controller board)
//   5  TIVAR6010_DDS_init (revision 2/1/0, base 0x144a00)        (synthesizer board)
//   6  TIVAR6010_OUT_init (code 2/3/4/5/1, +0x10000 with 16-bit ALC DAC,
//      base 0x144800); remember whether the board is 1G-1H or 1J (output board)
//   7  stored reference tuning of channel 0 into the synthesizer (synthesizer board)
//   8  Calibration_init (calibration), then Device_loadCalibrationData and
//      Device_loadSynthesizerLut (device, 0), results unused
//   9  deviceStatusRegistersInit
//  10  Kxtpt_init, Sweep_init, Chirp_init, Funcout_init          (sweeps, function output)
//  11  KxcontPulsemod_init (device, usesModulations)             (pulse modulation)
//  12  ils_vor_mod_init (device, board 1G-1H or 1J), only with ILS/VOR (avionics)
//  13  Trigger_init, flatness_init                               (triggers, flatness)
//  14  clear activity bits, sample mode, preset define, calibration mode
//  15  synthesizer: external reference off, FM off, power up, frequency
//  16  Device_enableLedReady with RF on, else Device_disableLedReady
//  17  Device_enableAlc, Device_setFrequencyFixed, Device_setPowerFixed
//  18  KXCONT_setEattStage (controller, -1); applied stage -1, requested stage 0
//  19  KXCONT_setSweepRfState (controller, 1)                    (controller board)
//  20  Device_printInfo, then the self-test parameters
int Device_init(Device* d)
{
    // 1
    KXCONT* controller = d->controller;
    TIVAR6010_DDS* synthesizer = d->synthesizer;
    TIVAR6010_OUT* outputBoard = d->outputBoard;
    // The trigger output's polarity survives a reset.
    const int32_t triggerOutputPolarity = d->trigger.outputPolarity;
    std::destroy_at(d);
    std::construct_at(d);
    d->controller = controller;
    d->synthesizer = synthesizer;
    d->outputBoard = outputBoard;
    d->trigger.outputPolarity = triggerOutputPolarity;

    // 2
    registerDeviceFunctions();
    Device_setDefaults(d);

    // 3
    kxspiSetBitrateDivider(40);

    // 4: controller board, with the FS FPGA link on FS units (started once, a
    // reset keeps it).
    printd("KXCONT_init()\n");
    KXCONT_init(d->controller, nullptr);

    // 5
    printd("TIVAR6010_DDS_init()\n");
    TIVAR6010_DDS_init(d->synthesizer, 0, synthesizerRevision(), TIVAR6010_DDS_BASE);

    // 6
    printd("TIVAR6010_OUT_init()\n");
    const bool outputBoard1Gor1J = outputBoardIs1Gor1J();
    TIVAR6010_OUT_init(outputBoard, outputBoardRevisionWord(), TIVAR6010_OUT_SPI_BASE);

    // 7: a missing file leaves the board's default tuning.
    int32_t tuning = 0;
    if (device_config_loadVcoTuning(&tuning, 0) == 0)
        TIVAR6010_DDS_setReferenceTuning(d->synthesizer, static_cast<uint32_t>(tuning));

    // 8
    Calibration_init(&d->calibration);
    Device_loadCalibrationData(d);
    Device_loadSynthesizerLut(d, 0);

    // 9
    deviceStatusRegistersInit(&d->statusRegisters);

    // 10: the results are not used.
    Kxtpt_init();
    Sweep_init(d);
    Chirp_init(d);
    Funcout_init(d);

    // 11
    KxcontPulsemod_init(d, device_config_usesModulations());

    // 12: the SPI timer takes 3-byte DAC frames on output boards 1G to 1J.
    if (device_config_usesIlsVorModulation())
        ils_vor_mod_init(d, outputBoard1Gor1J ? 1 : 0);

    // 13: the trigger's result is not used.
    Trigger_init(d);
    flatness_init(d);

    // 14: the modules started above report their state while they set their
    // defaults; the trigger's report switches blanking off at the sweep's default
    // point time. The model starts with blanking on, as its defaults say; the
    // board follows with the frequency setting of step 17.
    d->activityBits = 0;
    d->outputBlanking = 1;
    d->sampleModeActive = 0;
    d->sampleModeDepth = 0;
    d->presetDefine = 0;
    d->calibrationMode = 0;

    // 15
    TIVAR6010_DDS_disableExtRef(d->synthesizer);
    TIVAR6010_DDS_disableFm(d->synthesizer);
    TIVAR6010_DDS_powerUp(d->synthesizer);
    TIVAR6010_DDS_setFrequency(d->synthesizer, d->frequency);

    // 16
    if (d->rfOn)
        Device_enableLedReady(d);
    else
        Device_disableLedReady(d);

    // 17
    Device_enableAlc(d);
    Device_setFrequencyFixed(d, &d->frequency);
    Device_setPowerFixed(d, &d->power);

    // 18
    KXCONT_setEattStage(d->controller, -1);
    d->appliedAttenuatorStage = -1;
    d->requestedAttenuatorStage = 0;

    // 19
    KXCONT_setSweepRfState(d->controller, 1);

    // 20
    Device_printInfo(d);
    setSelftestDefaults(d);
    return 0;
}

// The model's registrar: 131 slots unconditionally, 88 only with modulation
// hardware, then 19 unconditionally, in this order. The model's own modules
// install their slots through their register functions; the modulation modules
// theirs in the second group.
void registerDeviceFunctions(void)
{
    // First group. The level and ALC modules install theirs (Device_getPELimit of
    // the last group with them).
    deviceLevel_register();
    deviceAlc_register();
    // Frequency and RF mute, reference oscillator, supervision and RF output
    // (Device_periodic, Device_notifyState and the VVA limit of the last group
    // with them).
    deviceFrequency_register();
    deviceReference_register();
    deviceSupervision_register();
    Device_reset = modelReset;
    Device_getName = modelGetName;
    Device_loadCalibrationData = deviceCalibration_load;
    Device_getCalibration = deviceCalibration_get;
    Device_loadSynthesizerLut = modelLoadSynthesizerLut;
    Device_getSynthesizerLutFilename = modelGetSynthesizerLutFilename;
    Device_getStatusRegisters = modelGetStatusRegisters;
    Device_getSweepPtr = modelGetSweepPtr;
    Device_getSweepSourcePtr = modelGetSweepSourcePtr;
    Device_getFuncoutBoardPtr = modelGetKxcontPtr;
    Device_getKxcontPtr = modelGetKxcontPtr;
    Device_getIlsVorModPtr = modelGetIlsVorModPtr;
    Device_getTriggerPtr = modelGetTriggerPtr;
    Device_getFlatnessPtr = modelGetFlatnessPtr;
    Device_getReferenceFrequencyMin = modelGetReferenceFrequencyMin;
    Device_getReferenceFrequencyMax = modelGetReferenceFrequencyMax;
    Device_getInternalReferenceTuningMin = modelGetInternalReferenceTuningMin;
    Device_getInternalReferenceTuningMax = modelGetInternalReferenceTuningMax;
    Device_getFrequencyMin = modelGetFrequencyMin;
    Device_getFrequencyMax = modelGetFrequencyMax;
    Device_getFrequency = modelGetFrequency;
    Device_getPower = modelGetPower;
    Device_getBoardPower = modelGetBoardPower;
    Device_isExternalAttenuatorCrossing = modelIsExternalAttenuatorCrossing;
    Device_getPowerStepMin = modelGetPowerStepMin;
    Device_getPowerStepMax = modelGetPowerStepMax;
    Device_printInfo = modelPrintInfo;
    Device_isRfEnabled = modelIsRfEnabled;
    Device_getTotalStepAttenuation = modelGetTotalStepAttenuation;
    Device_getTotalStepAttenuationMax = modelGetTotalStepAttenuationMax;
    Device_setTotalStepAttenuation = modelSetTotalStepAttenuation;
    Device_getTotalStepAttenuationMin = modelGetTotalStepAttenuationMin;
    Device_getEattStage = modelGetEattStage;
    Device_setEattStage = modelSetEattStage;
    Device_getEattLine = modelGetEattLine;
    Device_setEattLine = modelSetEattLine;
    Device_getContTemperature = modelGetContTemperature;
    Device_getBatteryVoltage = modelGetBatteryVoltage;

    // Second group: AM, pulse-modulation notification, FM, PM.
    if (device_config_usesModulations()) {
        deviceAm_register();
        deviceAlc_registerPulmNotifications();
        deviceFmPm_register();
    }

    // Last group.
    Device_setLoopFilterValue = modelSetLoopFilterValue;
    Device_getFmPmAdcValue = modelGetFmPmAdcValue;
    Device_getStoredScpiParameters = getStoredScpiParameters;
    Device_setReferenceDdsFtw = modelSetReferenceDdsFtw;
    Device_test = modelTest;
    Device_testTuneHigh = modelTestTuneHigh;
    Device_enableChirp = modelEnableChirp;
    Device_disableChirp = modelDisableChirp;
    Device_getChirpTimebaseClosest = modelGetChirpTimebaseClosest;
    Device_getChirpPtr = modelGetChirpPtr;
    Device_getSelftestParam = modelGetSelftestParam;
    Device_fullSelftest = fullSelftest;
    Device_fastSelftest = fastSelftest;
    Device_getAlcVersion = modelGetAlcVersion;
}
