// Supervision of the TIVAR x010 model on the executor's tick (temperature and
// fan, reference lock, levelling), the RF output's on and off sequences, output
// blanking, the activity notification and the controller's temperature list.
#include <cstdint>
#include <cstring>

#include "comm/kxhcupdate.h"
#include "cont/kxcont.h"
#include "core/kxdebug.h"
#include "core/kxstuff.h"
#include "core/kxstuff_time.h"
#include "device/device.h"
#include "device/device_fptrs.h"
#include "device/device_model.h"
#include "hw/kxspi.h"
#include "hw/tivar6010_dds.h"
#include "hw/tivar6010_out.h"
#include "scpi/scpi_codes.h"
#include "scpi/status_registers.h"
#include "sweep/sweep.h"

namespace {

// QUEStionable condition bits kept here.
constexpr uint16_t QUES_LEVELLING = 8;
constexpr uint16_t QUES_OVERHEAT = 16;
constexpr uint16_t QUES_REFERENCE_UNLOCKED = 32;

// Rising tick bits: bit k rises every 2^(k+1) ticks, so a tick without any of
// the low bits comes every 4, 8 or 16 ticks.
constexpr uint32_t EVERY_4_TICKS = 0x3;
constexpr uint32_t EVERY_8_TICKS = 0x7;
constexpr uint32_t EVERY_16_TICKS = 0xF;

constexpr float OVERHEAT_C = 60.0f;
constexpr float FAN_SPEED_START_C = 38.25f;
constexpr double FAN_SPEED_PER_C = 0.5;
// On and off points of a fan without speed control, and the off point below
// the speed range.
constexpr float FAN_ON_C = 40.25f;
constexpr float FAN_OFF_C = 39.75f;
constexpr float FAN_IDLE_OFF_C = 37.75f;

constexpr uint32_t ACTIVITY_ILS_VOR = 16;
// Below this sweep point time the output cannot be blanked around each point.
constexpr double BLANKING_POINT_TIME_MIN_S = 0.00045;

constexpr uint32_t RF_ON_SETTLING_US = 15'000;
constexpr uint32_t RF_ON_POWER_UP_US = 1'000;
constexpr uint32_t RF_ON_HOLD_SETTLING_US = 2'000'000;

// ALC conditions of the output board.
constexpr int ALC_LOW = 1;
constexpr int ALC_HIGH = 2;

StatusRegister* questionable(Device* d)
{
    return &d->statusRegisters.group[STATREG_QUESTIONABLE];
}

void pauseActivities(Device* d)
{
    Sweep_pause(&d->sweep);
    if (kx_isInstalled(Device_pauseIlsVorMod))
        Device_pauseIlsVorMod(d);
}

void resumeActivities(Device* d)
{
    if (kx_isInstalled(Device_resumeIlsVorMod))
        Device_resumeIlsVorMod(d);
    Sweep_resume(&d->sweep);
}

int enableRf(Device* d)
{
    printd("enableRf()\n");
    pauseActivities(d);

    d->rfOn = 1;
    KXCONT_enableRF(d->controller);
    kxstuff_delay_us(RF_ON_SETTLING_US);
    printd("enableRf(): TIVAR6010_OUT_powerUp\n");
    TIVAR6010_OUT_powerUp(d->outputBoard);
    printd("enableRf(): TIVAR6010_DDS_powerUp\n");
    TIVAR6010_DDS_powerUp(d->synthesizer);
    kxstuff_delay_us(RF_ON_POWER_UP_US);

    const bool hold = Device_isAlcHoldEnabled(d);
    Device_enableAlcHoldSampleMode(d);
    if (d->outputBlanking) {
        Device_setFrequency(d, &d->frequency);
        Device_disableRfMute(d);
    } else {
        Device_disableRfMute(d);
        Device_setFrequency(d, &d->frequency);
        Device_disableRfMute(d);
    }
    Device_disableAlcRfMute(d);
    // The loop settles before the hold samples it.
    if (hold)
        kxstuff_delay_us(RF_ON_HOLD_SETTLING_US);
    Device_disableAlcHoldSampleMode(d);
    Device_enableLedReady(d);

    enableRf_pe(d);
    resumeActivities(d);
    return 0;
}

int disableRf(Device* d)
{
    pauseActivities(d);

    disableRf_pe(d);
    d->rfOn = 0;
    KXCONT_setEattStage(d->controller, -1);
    d->appliedAttenuatorStage = -1;

    TIVAR6010_OUT_powerDown(d->outputBoard);
    Device_enableRfMute(d);
    if (!Device_isAlcHoldEnabled(d))
        Device_enableAlcRfMute(d);

    TIVAR6010_DDS_powerDown(d->synthesizer);
    KXCONT_disableRF(d->controller);
    Device_disableLedReady(d);

    resumeActivities(d);
    return 0;
}

int enableOutputBlanking(Device* d)
{
    d->outputBlanking = 1;
    TIVAR6010_OUT_enableOutputBlanking(d->outputBoard);
    return 0;
}

int disableOutputBlanking(Device* d)
{
    d->outputBlanking = 0;
    TIVAR6010_OUT_disableOutputBlanking(d->outputBoard);
    return 0;
}

bool isOutputBlankingEnabled(Device* d) { return d->outputBlanking != 0; }

// Over 60 degrees the RF goes off on every check, whatever the fan mode: a
// manual fan command must not switch the protection off.
void superviseTemperature(Device* d)
{
    KXCONT* k = d->controller;
    const float t = KXCONT_getTemperature(k);
    if (t > OVERHEAT_C) {
        statusregister_setCondition(questionable(d), QUES_OVERHEAT);
        hcupdate("OVERHEAT SET");
        KXCONT_disableRF(k);
        KXCONT_enableFan_imm(k);
        // One source: no module of this model installs a source enumeration.
        Device_disableRf(d);
        hcupdate_rfOutputState(d);
    } else {
        statusregister_clearCondition(questionable(d), QUES_OVERHEAT);
        hcupdate("OVERHEAT CLEAR");
    }

    if (!KXCONT_isFanAuto(k))
        return;
    if (t > FAN_SPEED_START_C) {
        if (KXCONT_setFanDac_imm(k, (t - FAN_SPEED_START_C) * FAN_SPEED_PER_C) == 0)
            KXCONT_enableFan_imm(k);
        else if (t > FAN_ON_C)
            KXCONT_enableFan_imm(k);
        else if (t < FAN_OFF_C)
            KXCONT_disableFan_imm(k);
    } else if (t < FAN_IDLE_OFF_C) {
        KXCONT_disableFan_imm(k);
    }
}

// The first examination reports either state: a reference that is already
// unlocked then (an external source chosen right after start-up) is flagged too.
void superviseReferenceLock(Device* d)
{
    const bool locked = Device_isReferencePhaselocked(d);
    const bool first = d->referenceLockExamined == 0;
    if (locked && (first || d->referenceLocked == 0)) {
        statusregister_clearCondition(questionable(d), QUES_REFERENCE_UNLOCKED);
        hcupdate_roscLock(d);
    } else if (!locked && (first || d->referenceLocked != 0)) {
        statusregister_setCondition(questionable(d), QUES_REFERENCE_UNLOCKED);
        hcupdate_roscLock(d);
    }
    d->referenceLocked = locked ? 1 : 0;
    d->referenceLockExamined = 1;
}

void superviseLevelling(Device* d)
{
    bool outOfRange = false;
    if (kxspiAccessibleByThread() && !d->calibrationMode && d->rfOn) {
        const int condition = TIVAR6010_OUT_getAlcCondition(d->outputBoard);
        outOfRange = condition == ALC_LOW || condition == ALC_HIGH;
    }
    if (outOfRange) {
        if (statusregister_setCondition(questionable(d), QUES_LEVELLING) & QUES_LEVELLING)
            hcupdate_setQuesPow(d);
    } else if (statusregister_clearCondition(questionable(d), QUES_LEVELLING) & QUES_LEVELLING) {
        hcupdate_clearQuesPow(d);
    }
}

int periodic(Device* d, uint32_t rising, uint32_t)
{
    // The ILS/VOR modulator plays through the level loop: nothing is touched.
    if (kx_isInstalled(Device_isIlsVorModEnabled) && Device_isIlsVorModEnabled(d))
        return 0;
    KXCONT* k = d->controller;
    bool fanTestRan = false;
    if ((rising & EVERY_8_TICKS) == 0 && KXCONT_isFanTestEnabled(k)) {
        if (KXCONT_isFanEnabled(k))
            KXCONT_disableFan_imm(k);
        else
            KXCONT_enableFan_imm(k);
        fanTestRan = true;
    }
    if (!fanTestRan && (rising & EVERY_16_TICKS) == 0)
        superviseTemperature(d);
    if ((rising & EVERY_4_TICKS) == 0)
        superviseReferenceLock(d);
    superviseLevelling(d);
    return 0;
}

int notifyState(Device* d, uint32_t bits, int on)
{
    if (on) {
        d->activityBits |= bits;
        if (bits & ACTIVITY_ILS_VOR) {
            KXCONT_setFanDac_imm(d->controller, 1.0);
            KXCONT_enableFan_imm(d->controller);
        }
    } else {
        d->activityBits &= ~bits;
    }
    if (kx_isInstalled(Device_getPointTime)) {
        const kx_time* pointTime = Device_getPointTime(d);
        if (pointTime != nullptr && *pointTime < BLANKING_POINT_TIME_MIN_S) {
            d->outputBlanking = 0;
            TIVAR6010_OUT_disableOutputBlanking(d->outputBoard);
        }
    }
    return 0;
}

int getTemperaturesExt(Device* d, float values[], int32_t room, int32_t* count, char* names, int32_t namesRoom)
{
    *count = 0;
    if (room <= 0)
        return SCPI_ERR_OUT_OF_MEMORY;
    values[0] = KXCONT_getTemperature(d->controller);
    if (names != nullptr && namesRoom > 0) {
        const std::size_t used = strnlen(names, static_cast<std::size_t>(namesRoom));
        char* pos = names + used;
        std::size_t left = static_cast<std::size_t>(namesRoom) - used;
        if (left > 0)
            strappend(&pos, &left, "CONT");
    }
    *count = 1;
    return 0;
}

int setVvaLimit(Device* d, uint32_t code) { return TIVAR6010_OUT_setVvaLimit(d->outputBoard, code); }
uint32_t getVvaLimit(Device* d) { return TIVAR6010_OUT_getVvaLimit(d->outputBoard); }

}  // namespace

void deviceSupervision_register(void)
{
    Device_getTemperaturesExt = getTemperaturesExt;
    Device_enableRf = enableRf;
    Device_disableRf = disableRf;
    Device_isOutputBlankingEnabled = isOutputBlankingEnabled;
    Device_disableOutputBlanking = disableOutputBlanking;
    Device_enableOutputBlanking = enableOutputBlanking;
    Device_periodic = periodic;
    Device_getVvaLimit = getVvaLimit;
    Device_setVvaLimit = setVvaLimit;
    Device_notifyState = notifyState;
}
