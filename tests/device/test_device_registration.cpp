// The model's registrar fills its first and last groups on every unit, with
// the modulation hardware or without it.
#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>

#include "device/device.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "sweep/sweep.h"
#include "tests/support/kx_test_root.h"

namespace {

// The groups in their order of registration.
const char* const FIRST_GROUP[] = {
    "Device_reset", "Device_getName", "Device_getTemperaturesExt", "Device_enableRfMute",
    "Device_disableRfMute", "Device_notifyEnableRfMute", "Device_notifyDisableRfMute",
    "Device_isRfMuteEnabled", "Device_enableAlcRfMute", "Device_disableAlcRfMute", "Device_sweepDefinePreset",
    "Device_sweepApplyPreset", "Device_loadCalibrationData", "Device_enableCalibrationMode",
    "Device_disableCalibrationMode", "Device_isCalibrationModeEnabled", "Device_getCalibration",
    "Device_getFrequencyBands", "Device_getAlcFrequencyBands", "Device_loadSynthesizerLut",
    "Device_getSynthesizerLutFilename", "Device_getStatusRegisters", "Device_getSweepPtr",
    "Device_getSweepSourcePtr", "Device_getFuncoutBoardPtr", "Device_getKxcontPtr", "Device_getIlsVorModPtr",
    "Device_getTriggerPtr", "Device_getFlatnessPtr", "Device_setReferenceFrequency",
    "Device_getReferenceFrequency", "Device_setReferenceFrequencyJump", "Device_getReferenceFrequencyLower",
    "Device_getReferenceFrequencyHigher", "Device_getReferenceFrequencyMin",
    "Device_getReferenceFrequencyMax", "Device_getReferenceOutputFrequency",
    "Device_getReferenceOutputFrequencyMin", "Device_getReferenceOutputFrequencyMax",
    "Device_setReferenceSourceExternal", "Device_isReferenceSourceExternal",
    "Device_setReferenceSourceInternal", "Device_isReferenceSourceInternal", "Device_enableReferenceOutput",
    "Device_disableReferenceOutput", "Device_isReferenceOutputEnabled", "Device_isReferencePhaselocked",
    "Device_getAbsoluteRoscTuning", "Device_setAbsoluteRoscTuning", "Device_getInternalReferenceTuning",
    "Device_setInternalReferenceTuning", "Device_getInternalReferenceTuningMin",
    "Device_getInternalReferenceTuningMax", "Device_enableRf", "Device_disableRf",
    "Device_isOutputBlankingEnabled", "Device_disableOutputBlanking", "Device_enableOutputBlanking",
    "Device_getFrequencyMin", "Device_getFrequencyMax", "Device_setFrequency", "Device_getFrequency",
    "Device_getFrequencyExact", "Device_setPhase", "Device_getPhase", "Device_getPowerMin",
    "Device_getPowerMax", "Device_setPower", "Device_getPower", "Device_getBoardPower",
    "Device_getAlcSetpointForPdelta", "Device_isExternalAttenuatorCrossing", "Device_getPowerStepMin",
    "Device_getPowerStepMax", "Device_getAttenuation", "Device_getAttenuationMin", "Device_getAttenuationMax",
    "Device_setAttenuation", "Device_isAutoAttenuationEnabled", "Device_disableAutoAttenuation",
    "Device_enableAutoAttenuation", "Device_getAvailableAttenuations", "Device_printInfo",
    "Device_setAlcBandwidthLow", "Device_setAlcBandwidthHigh", "Device_isAlcBandwidthLow",
    "Device_isAlcBandwidthAuto", "Device_disableAlcBandwidthAuto", "Device_enableAlcBandwidthAuto",
    "Device_enableAlc", "Device_disableAlc", "Device_isAlcEnabled", "Device_isAlcControllerInternal",
    "Device_setAlcControllerInternal", "Device_isAlcControllerExternal", "Device_setAlcControllerExternal",
    "Device_enableAlcHoldAuto", "Device_disableAlcHoldAuto", "Device_isAlcHoldAutoEnabled",
    "Device_enableAlcHold", "Device_disableAlcHold", "Device_isAlcHoldEnabled",
    "Device_enableAlcHoldSampleMode", "Device_disableAlcHoldSampleMode", "Device_getAlcHoldDelay",
    "Device_getAlcHoldDelayMin", "Device_getAlcHoldDelayMax", "Device_setAlcHoldDelay",
    "Device_setAlcSetpoint", "Device_getAlcSetpoint", "Device_setAlcDac", "Device_getAlcDac",
    "Device_getAlcAdc", "Device_getAlcControlValue", "Device_setAlcControlValue",
    "Device_enableAlcAttenuator", "Device_disableAlcAttenuator", "Device_isAlcAttenuatorEnabled",
    "Device_getAlcMargin", "Device_setAlcMargin", "Device_isRfEnabled", "Device_getTotalStepAttenuation",
    "Device_getTotalStepAttenuationMax", "Device_setTotalStepAttenuation",
    "Device_getTotalStepAttenuationMin", "Device_getEattStage", "Device_setEattStage", "Device_getEattLine",
    "Device_setEattLine", "Device_getContTemperature", "Device_getBatteryVoltage",
};
// The names in both lists are looked up as strings, so a misspelt entry shows up as a missing slot
// and not as an error of the compiler.
const char* const LAST_GROUP[] = {
    "Device_setLoopFilterValue", "Device_getFmPmAdcValue", "Device_periodic",
    "Device_getStoredScpiParameters", "Device_setReferenceDdsFtw", "Device_test", "Device_testTuneHigh",
    "Device_enableChirp", "Device_disableChirp", "Device_getChirpTimebaseClosest", "Device_getChirpPtr",
    "Device_getVvaLimit", "Device_setVvaLimit", "Device_notifyState", "Device_getSelftestParam",
    "Device_fullSelftest", "Device_fastSelftest", "Device_getPELimit", "Device_getAlcVersion",
};

// Installed by the modules that own them: the ILS/VOR, flatness and chirp
// records and the self tests.
const std::set<std::string> OWNED_ELSEWHERE = {
    "Device_getIlsVorModPtr", "Device_getFlatnessPtr", "Device_getChirpPtr",
    "Device_fullSelftest", "Device_fastSelftest",
};

// For each serial number the test runs the whole start, from reading the number to Device_init,
// and then looks up every listed name except the five owned elsewhere. That leaves 129 names of
// the first group and 16 of the last, 145 for each unit.
TEST(DeviceRegistration, FirstAndLastGroupsAreInstalledOnEveryUnit)
{
    // The sizes are pinned because the loop checks only what the lists hold: a name lost from a
    // list would otherwise go unnoticed. Adding or removing an operation means changing the list
    // and its number together.
    EXPECT_EQ(std::size(FIRST_GROUP), 131u);
    EXPECT_EQ(std::size(LAST_GROUP), 19u);
    // One serial number for each kind of unit, as the slots must come out the same for both.
    for (const char* sn : {"100-030400001-0001", "160-000000002-0001"}) {
        SCOPED_TRACE(sn);
        // The number has to be in its file before device_config_readSN loads it, and loaded before
        // Device_create, or the device would be built with the number of the pass before.
        kxtest::writeFile("/korvane/dev/sn", sn);
        device_config_readSN();
        Device* device = Device_create();
        // Whatever Device_init prints is captured and dropped; the checks run after the capture
        // has ended, so their failures still reach the log.
        testing::internal::CaptureStdout();
        Device_init(device);
        testing::internal::GetCapturedStdout();
        using Group = std::span<const char* const>;
        // The two arrays differ in length and so in type; a span carries the length at run time,
        // which lets one loop walk both.
        for (const Group group : {Group(FIRST_GROUP), Group(LAST_GROUP)}) {
            for (const char* name : group) {
                // These five are skipped before the lookup, so the test makes no demand on them,
                // neither present nor absent.
                if (OWNED_ELSEWHERE.count(name))
                    continue;
                const kx_slotInfo* info = kx_findSlot(name);
                // Has to stop the test, because the next line reads through the pointer.
                ASSERT_NE(info, nullptr) << name;
                // A slot that is found by name may still be in another state, so being found is
                // not enough. A wrong state doesn't end the test, and all such names are listed in
                // one run.
                EXPECT_EQ(info->state(), kx_slotState::installed) << name;
            }
        }
        // Releases the sweep of this pass before the next serial number starts its own device.
        Sweep_free();
    }
}

}  // namespace
