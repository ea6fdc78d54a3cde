/*
 * Holds the chirp parameters and runs a chirp on the device. Other modules reach the functions
 * through the Device_ pointers that Chirp_init installs; the setters write the chirp record, and
 * most then call the update hook. Chirp_start publishes the sweep and chirp records in atomics and
 * starts a timed sweep with chirp_rt_handler, which programs the hardware and raises the ready
 * flag that the starter polls. Chirp_stop uses the two activity flags to decide what to take down,
 * so their order of change matters.
 */
#include "sweep/chirp.h"

#include <atomic>
#include <cfloat>
#include <memory>

#include "cont/fs_fpga.h"
#include "cont/fs_fpga_if.h"
#include "core/kxdebug.h"
#include "core/kxstuff.h"
#include "core/kxstuff_time.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "device/device_global.h"
#include "scpi/scpi_codes.h"
#include "hw/kxspi.h"
#include "hw/kxspi_kxgio.h"
#include "sweep/sweep.h"
#include "sweep/sweep_kxgio.h"


void Chirpconfig_print(const ChirpRecord* chirp)
{
    double start = 0, stop = 0, step = 0;
    kxfreq2double(&chirp->startFrequency, &start);
    kxfreq2double(&chirp->stopFrequency, &stop);
    kxfreq2double(&chirp->stepFrequency, &step);
    printd("Chirp_print(): set configuration:\n");
    printd("    time %f s\n", chirp->requestedTime);
    printd("    start frequency %f Hz\n", start);
    printd("    stop frequency %f Hz\n", stop);
    printd("    direction %s\n", chirp->down == 0 ? "up" : "down");
    printd("    bidirectional %s\n", chirp->alternate ? "true" : "false");
    printd("    count %u\n", chirp->count);
    printd("Chirp_print(): actual configuration:\n");
    printd("    time %f s\n", chirp->realisedTime);
    printd("    step frequency %f Hz\n", step);
    printd("    points %u\n", chirp->realisedPoints);
}

// ---------------------------------------------------------------- chirp module

std::atomic<uint8_t> chirpThreadActive{0};
// Ends the repeat loop in chirp_rt_handler, which tests it once per round.
std::atomic<uint8_t> chirpThreadAbort{0};
// Takes over from chirpThreadActive when the handler has set up an endless chirp without the FS
// option and returns while the chirp goes on.
std::atomic<uint8_t> chirpBackgroundActive{0};

namespace {

// Neither pointer owns its record, and both stay set after a stop, so the records must outlive the
// run and the stop that follows it.
std::atomic<ChirpRecord*> chirpThreadData{nullptr};
std::atomic<SweepRecord*> sweepThreadData{nullptr};

constexpr double ZOV_TIME_MIN = 10e-6;
constexpr double ZOV_TIME_MAX = 1.0;
constexpr double TIME_MAX = 60.0;
constexpr double PERIOD_MAX = 60.0;
// Stands in for count times duration, which would be 0 for an endless chirp.
constexpr double ENDLESS_TIMER_PERIOD = 1.0;
constexpr int READY_POLLS = 50;  // of 10 ms

ChirpRecord* chirpOf(Device* d) { return Device_getChirpPtr(d); }

kx_freq centreOf(const kx_freq& a, const kx_freq& b)
{
    kx_freq c;
    kxfreqMidpoint(&c, &a, &b);
    return c;
}

// The hook is optional: without it a setter has stored its value and reports 0.
int updated(Device* d) { return kx_isInstalled(Device_updateChirp) ? Device_updateChirp(d) : 0; }

const kx_time* timeResult(double t)
{
    // The result sits in one shared global, so the next limit query overwrites it. A caller that
    // needs both minimum and maximum must copy the first before asking for the second.
    globalKxTime = t;
    return &globalKxTime;
}

// ---- parameters

bool isChirpBlankingEnabled(Device* d) { return chirpOf(d)->blanking != 0; }
int enableChirpBlanking(Device* d)
{
    // Stored without calling the update hook; the setting is read in the next Chirp_start.
    chirpOf(d)->blanking = 1;
    return 0;
}
int disableChirpBlanking(Device* d)
{
    chirpOf(d)->blanking = 0;
    return 0;
}

uint32_t getChirpCount(Device* d) { return chirpOf(d)->count; }
uint32_t getChirpCountMin(Device*) { return CHIRP_COUNT_MIN; }
uint32_t getChirpCountMax(Device*) { return CHIRP_COUNT_MAX; }
int setChirpCount(Device* d, uint32_t count)
{
    // A count of 0 means endless, which Chirp_start and chirp_rt_handler treat as a case of its
    // own.
    chirpOf(d)->count = count;
    return updated(d);
}

int setDirection(Device* d, int32_t down, uint8_t alternate)
{
    // The two values encode four directions: 0/0 up, 0/1 up-down, 1/0 down and 1/1 down-up.
    // isDirection compares the same pairs, so any other value matches none of them.
    ChirpRecord* c = chirpOf(d);
    c->down = down;
    c->alternate = alternate;
    return updated(d);
}
bool isDirection(Device* d, int32_t down, uint8_t alternate)
{
    const ChirpRecord* c = chirpOf(d);
    return c->down == down && c->alternate == alternate;
}
bool isChirpDirectionUp(Device* d) { return isDirection(d, 0, 0); }
bool isChirpDirectionUpDown(Device* d) { return isDirection(d, 0, 1); }
bool isChirpDirectionDown(Device* d) { return isDirection(d, 1, 0); }
bool isChirpDirectionDownUp(Device* d) { return isDirection(d, 1, 1); }
int setChirpDirectionUp(Device* d) { return setDirection(d, 0, 0); }
int setChirpDirectionUpDown(Device* d) { return setDirection(d, 0, 1); }
int setChirpDirectionDown(Device* d) { return setDirection(d, 1, 0); }
int setChirpDirectionDownUp(Device* d) { return setDirection(d, 1, 1); }

const kx_time* getChirpTime(Device* d) { return &chirpOf(d)->realisedTime; }
const kx_time* getChirpTimeMin(Device* d)
{
    // Without the ZOV option the shortest time is the shortest dwell time, that is, a chirp of a
    // single point.
    return timeResult(device_config_usesOptionZov() ? ZOV_TIME_MIN : Chirp_getClosestChirpDwellTime(d, 0.0));
}
const kx_time* getChirpTimeMax(Device*) { return timeResult(device_config_usesOptionZov() ? ZOV_TIME_MAX : TIME_MAX); }
int setChirpTime(Device* d, const kx_time* t)
{
    ChirpRecord* c = chirpOf(d);
    c->requestedTime = *t;
    c->realisedTime = *t;
    // In manual mode the time is made of points, so it is fitted to the timebase and the dwell
    // values are derived from it. In auto mode the time is kept as given and the dwell values stay
    // untouched.
    if (c->mode == 1) {
        c->realisedTime = Chirp_getClosestChirpTime(d, *t);
        // Avoids a division by zero; the whole time then counts as one dwell, as in
        // Chirp_getClosestChirpTime.
        if (c->points == 0) {
            c->dwell = *t;
            c->realisedDwell = *t;
        } else {
            c->dwell = *t / c->points;
            c->realisedDwell = c->realisedTime / c->points;
        }
    }
    return updated(d);
}

bool isChirpModeAuto(Device* d) { return chirpOf(d)->mode == 0; }
bool isChirpModeManual(Device* d) { return chirpOf(d)->mode == 1; }
int setChirpModeAuto(Device* d)
{
    ChirpRecord* c = chirpOf(d);
    // The mode must change before the time is set again, because the time setter branches on it.
    // The call goes through the table, so a replaced setter is used too.
    c->mode = 0;
    const kx_time t = c->requestedTime;
    return Device_setChirpTime(d, &t);
}
int setChirpModeManual(Device* d)
{
    ChirpRecord* c = chirpOf(d);
    c->mode = 1;
    // Manual mode starts from the dwell time, not the total: setting it again recomputes the chirp
    // time from dwell and points.
    const kx_time t = c->dwell;
    return Device_setChirpDwellTime(d, &t);
}

const kx_time* getChirpDwellTime(Device* d) { return &chirpOf(d)->realisedDwell; }
// 0.0 and DBL_MAX ask for the limits; without an answer from the timebase function they give 1 ns
// and 60 s.
const kx_time* getChirpDwellTimeMin(Device* d) { return timeResult(Chirp_getClosestChirpDwellTime(d, 0.0)); }
const kx_time* getChirpDwellTimeMax(Device* d) { return timeResult(Chirp_getClosestChirpDwellTime(d, DBL_MAX)); }
int setChirpDwellTime(Device* d, const kx_time* t)
{
    ChirpRecord* c = chirpOf(d);
    c->dwell = *t;
    c->realisedDwell = *t;
    if (c->mode == 1) {
        c->realisedDwell = Chirp_getClosestChirpDwellTime(d, *t);
        // The product is taken twice, once from the requested and once from the fitted dwell, so
        // the record shows both. A dwell of 1 ms with 100 points requests 0.1 s.
        c->requestedTime = c->dwell * c->points;
        c->realisedTime = c->realisedDwell * c->points;
    }
    return updated(d);
}

uint32_t getChirpPoints(Device* d) { return chirpOf(d)->points; }
uint32_t getChirpPointsMin(Device*) { return CHIRP_POINTS_MIN; }
uint32_t getChirpPointsMax(Device*) { return CHIRP_POINTS_MAX; }
int setChirpPoints(Device* d, uint32_t n)
{
    ChirpRecord* c = chirpOf(d);
    c->points = n;
    // With a manual dwell a new number of points changes the duration: 50 points of 10 us request
    // 500 us. In auto mode the time does not depend on the points.
    if (c->mode == 1) {
        c->requestedTime = n * c->dwell;
        c->realisedTime = c->requestedTime;
    }
    return updated(d);
}

// Chirps on all sources need a source provider this model does not have.
bool isChirpMultichannelEnabled(Device* d) { return chirpOf(d)->multichannel != 0; }
int disableChirpMultichannel(Device* d)
{
    chirpOf(d)->multichannel = 0;
    return 0;
}
int enableChirpMultichannel(Device* d)
{
    // The installed test has to come first, since the pointer is called right after it. On refusal
    // the multichannel flag keeps its value.
    if (!kx_isInstalled(Device_getChirpSourcePtr) || Device_getChirpSourcePtr(d) == nullptr)
        return SCPI_ERR_HARDWARE_MISSING;
    chirpOf(d)->multichannel = 1;
    return 0;
}

// The sweep's start and stop; the per-source records with multichannel are
// the source provider's, which this model does not have.
const kx_freq* getChirpFrequencyStart(Device* d) { return Device_getFrequencyStart(d); }
int setChirpFrequencyStart(Device* d, const kx_freq* f) { return Device_setFrequencyStart(d, f); }
const kx_freq* getChirpFrequencyStop(Device* d) { return Device_getFrequencyStop(d); }
int setChirpFrequencyStop(Device* d, const kx_freq* f) { return Device_setFrequencyStop(d, f); }

// The period getters are not part of the normal registration; Chirp_enablePulsedChirpsInterface
// puts them in the table.
const kx_time* getChirpPeriod(Device* d) { return &chirpOf(d)->period; }
const kx_time* getChirpPeriodMin(Device*) { return timeResult(0.0); }
const kx_time* getChirpPeriodMax(Device*) { return timeResult(PERIOD_MAX); }

int chirpStop(Device*)
{
    // Adapts Chirp_stop to the table's signature. The device is not needed, because the running
    // one is found through sweepThreadData.
    Chirp_stop();
    return 0;
}

// ---- start and stop

void copySweepSpan(Device* d, ChirpRecord* c)
{
    // Without a sweep record the chirp keeps the span it had.
    const SweepRecord* s = Device_getSweepPtr(d);
    if (s == nullptr)
        return;
    c->startFrequency = s->startFrequency;
    c->stopFrequency = s->stopFrequency;
}

void stopSequence()
{
    // Shared by both branches of Chirp_stop. It works on the records of the last start, so it has
    // to run before another Chirp_start replaces them. The sweep and the chirp are told to stop
    // before the device's chirp and mute settings are undone.
    SweepRecord* s = sweepThreadData.load();
    sweep_rt_stop(s);
    sweep_rt_requestArg(KXCHIRP_IOC_STOP, 0);
    kxspiSend(KX_IO_ADDR_MUTE, 0, MUTE_CONF_DIS_TPT, nullptr);
    FS_FPGA_IF_setSweepWaiting_rfState_earlyTransient(0, 0);
    Device* d = s != nullptr ? s->device : nullptr;
    Device_disableChirp(d, chirpThreadData.load());
    Device_disableRfMute(d);
}

Device* deviceOfThread()
{
    SweepRecord* s = sweepThreadData.load();
    return s != nullptr ? s->device : nullptr;
}

// The flag is a plain byte in the record but is shared between the handler and the waiting
// starter, so both sides must go through this atomic view.
std::atomic_ref<uint8_t> readyFlag(ChirpRecord* c) { return std::atomic_ref<uint8_t>(c->ready); }
void markReady(ChirpRecord* c) { readyFlag(c).store(1); }

}  // namespace

double Chirp_getClosestChirpDwellTime(Device* d, double dwell)
{
    ChirpRecord* c = chirpOf(d);
    // The timebase may depend on the centre frequency, so the span is brought up to date first.
    // Even a mere limit query therefore writes start and stop into the chirp record.
    copySweepSpan(d, c);
    const kx_freq centre = centreOf(c->startFrequency, c->stopFrequency);
    // The device's own timebase has priority; if it is not installed or returns null, the plain
    // rules below apply.
    if (kx_isInstalled(Device_getChirpTimebaseClosest)) {
        const kx_time* t = Device_getChirpTimebaseClosest(d, &centre, &dwell);
        if (t != nullptr)
            return *t;
    }
    if (dwell == 0.0)
        return 1e-9;
    if (dwell == DBL_MAX)
        return TIME_MAX;
    return dwell;
}

double Chirp_getClosestChirpTime(Device* d, double t)
{
    const uint32_t points = chirpOf(d)->points;
    const double n = points == 0 ? 1.0 : static_cast<double>(points);
    // The fit is made for one point and multiplied back, so the result is a whole number of
    // dwells. For 1 s and 4 points it asks for 0.25 s; if the timebase answers 0.26 s, the chirp
    // takes 1.04 s.
    return n * Chirp_getClosestChirpDwellTime(d, t / n);
}

int Chirp_start(Device* d, SweepRecord* s, ChirpRecord* c)
{
    // Checked before anything is changed, so a refused start leaves flags and device as they were.
    if (s == nullptr || c == nullptr)
        return SCPI_ERR_UNDEFINED_HEADER;
    // 1
    c->startFrequency = s->startFrequency;
    c->stopFrequency = s->stopFrequency;
    // The device is set to the middle of the span before the chirp is armed.
    const kx_freq centre = centreOf(c->startFrequency, c->stopFrequency);
    Device_setFrequency(d, &centre);
    // 2
    chirpThreadActive.store(1);
    // Both records are published before the timer starts, because the handler ignores its argument
    // and reads them from the atomics.
    sweepThreadData.store(s);
    // A previous stop leaves this at 1; without the reset the counted loop would end before its
    // first chirp.
    chirpThreadAbort.store(0);
    chirpThreadData.store(c);
    // 3
    if (c->blanking) {
        FS_FPGA_IF_setSweepWaiting_rfState_earlyTransient(0, 0);
    } else {
        sweep_rt_requestArg(KXCHIRP_IOC_UNBLANK, 0);
        FS_FPGA_IF_setSweepWaiting_rfState_earlyTransient(1, 0);
    }
    // 4
    double period = c->count == 0 ? ENDLESS_TIMER_PERIOD : c->count * c->realisedTime;
    if (c->multichannel)
        period = c->realisedTime;
    // 5
    readyFlag(c).store(0);
    // Comes before the start and has its wait after it, so a stream that begins at once is not
    // missed. The ready flag is cleared even earlier, so that a mark from the handler cannot be
    // wiped out.
    kxgio_imm_listenBufStreamStart();
    // Passes on just whether the run is counted or endless, not the number itself.
    FS_FPGA_IF_setSweepCount(c->count != 0 ? 1 : 0);
    FS_FPGA_IF_awaitIdle();
    // 6
    sweep_rt_start_consttime(period, period, chirp_rt_handler, s);
    // 7
    kxgio_imm_waitBufStreamStart();
    // Waits at most about half a second for the handler's mark, in steps of 10 ms. The return
    // value does not depend on whether the mark came.
    for (int i = 0; i < READY_POLLS && readyFlag(c).load() == 0; i++) {
        printd("Chirp_start(): waiting for triggerability\n");
        kxstuff_delay_us(10000);
    }
    return 0;
}

void chirp_rt_handler(void*)
{
    // Selects between two ways of driving: with the FS option the sequence is handed to the FPGA,
    // otherwise it is sent as SPI messages. Together with counted or endless this makes four
    // paths, and each one ends up marking ready.
    const bool fs = device_config_usesOptionFs() != 0;
    Device* d = deviceOfThread();
    ChirpRecord* c = chirpThreadData.load();
    if (c == nullptr)
        return;
    if (fs)
        kxstuffSystem("echo 0 > /dev/null");
    // Chirps on all sources are not reachable on this model (no source
    // provider): enableChirpMultichannel always refuses.
    if (c->count != 0) {
        // Held for the whole counted sequence, which in the SPI case lasts until the abort flag is
        // seen.
        kxspiLockForThread();
        if (!fs) {
            // A round that has begun is sent completely before the flag is looked at again. The
            // chirp is enabled anew in each round, followed by the trigger wait, the update, the
            // wait for its end and a pause of 100 us.
            while (chirpThreadAbort.load() == 0) {
                Device_enableChirp(d, c);
                kxspiSend(KX_IO_ADDR_AWAIT_TRIG_TMR, 0, 0, nullptr);
                kxspiSend(KX_IO_ADDR_IOUPD_TRIG, 0, 0, nullptr);
                kxspiSend(KX_IO_ADDR_WAIT_TRAN, 0, 0, nullptr);
                kxspiSend(KX_IO_ADDR_STOP_TIMER, 0, 0, nullptr);
                kxspiSend(KX_IO_ADDR_SLEEP_US, 0, 100, nullptr);
                // Set once the first round has been sent, which releases Chirp_start; later rounds
                // store the same 1 again.
                markReady(c);
            }
        } else {
            Device_notifyState(d, 64, 1);
            // The label must precede the sequence and the jump must close it: the repetition then
            // runs in the FPGA, and this thread can leave without a loop or an abort test.
            FS_FPGA_IF_setJumpLabel();
            Device_enableChirp(d, c);
            FS_FPGA_IF_requestAwaitSweepTrigger();
            kxgio_awaitPointProg();
            kxgio_ioupdate();
            kxgio_awaitPointProg();
            FS_FPGA_IF_setSweepTimerState(0);
            FS_FPGA_IF_setSweepTimerState(1);
            FS_FPGA_IF_jumpToLabel();
            // Pushes the queued commands out before readiness is reported, so the starter does not
            // go on while they still wait in the buffer.
            FS_FPGA_IF_flush();
            markReady(c);
            printd("chirp_rt_handler(): passed chirp driving to FPGA\n");
        }
        kxspiUnlockForThread();
        return;
    }
    if (fs) {
        Device_notifyState(d, 64, 1);
        // An endless chirp is armed once, with one trigger wait and one update, so no label or
        // jump is needed here.
        FS_FPGA_IF_setBufThrottled(1);
        Device_enableChirp(d, c);
        FS_FPGA_IF_requestAwaitSweepTrigger();
        kxgio_awaitPointProg();
        kxgio_ioupdate();
        FS_FPGA_IF_flush();
    } else {
        Device_enableChirp(d, c);
        kxspiSend(KX_IO_ADDR_AWAIT_TRIG_TMR, 0, 0, nullptr);
        kxspiSend(KX_IO_ADDR_IOUPD_TRIG, 0, 0, nullptr);
        sweep_rt_skip_wait_bf();
        // Set before the thread flag is cleared, so that a Chirp_stop running at the same time
        // finds at least one of the two set. In the reverse order it could miss the chirp.
        chirpBackgroundActive.store(1);
        chirpThreadActive.store(0);
    }
    markReady(c);
}

void Chirp_stop(void)
{
    printd("Chirp_stop()\n");
    if (chirpThreadActive.load()) {
        // Raised before the teardown so that a counted SPI loop stops sending rounds.
        chirpThreadAbort.store(1);
        stopSequence();
        chirpThreadActive.store(0);
        Device_notifyState(deviceOfThread(), 64, 0);
    }
    // Tested separately and not as an else branch, because the handler may hand over to the
    // background flag while the first block is running.
    if (chirpBackgroundActive.load()) {
        stopSequence();
        chirpBackgroundActive.store(0);
        Device_notifyState(deviceOfThread(), 64, 0);
    }
}

int Chirp_init(Device* d)
{
    // Both pointers are tested before the first use of chirpOf, and both gaps are reported before
    // the function gives up.
    const bool sweepPtr = kx_isInstalled(Device_getSweepPtr);
    const bool chirpPtr = kx_isInstalled(Device_getChirpPtr);
    if (!sweepPtr)
        printd("Chirp_init(): Error: Device_getSweepPtr not registered!\n");
    if (!chirpPtr)
        printd("Chirp_init(): Error: Device_getChirpPtr not registered!\n");
    if (!sweepPtr || !chirpPtr)
        return SCPI_ERR_UNDEFINED_HEADER;
    ChirpRecord* c = chirpOf(d);
    if (c != nullptr) {
        // Rebuilds the record in place, which brings back its initial values while the address
        // stays the same for others that hold it.
        std::destroy_at(c);
        std::construct_at(c);
    }
    // With the flags cleared, Chirp_stop finds nothing to stop, so this function belongs before a
    // start and not into a running chirp.
    chirpThreadActive.store(0);
    chirpThreadAbort.store(0);
    chirpBackgroundActive.store(0);
    Chirp_registerDeviceFunctions();
    return 0;
}

void Chirp_registerDeviceFunctions(void)
{
    Device_chirp_start = Chirp_start;
    Device_chirp_stop = chirpStop;
    Device_isChirpBlankingEnabled = isChirpBlankingEnabled;
    Device_enableChirpBlanking = enableChirpBlanking;
    Device_disableChirpBlanking = disableChirpBlanking;
    Device_getChirpCount = getChirpCount;
    Device_getChirpCountMin = getChirpCountMin;
    Device_getChirpCountMax = getChirpCountMax;
    Device_setChirpCount = setChirpCount;
    Device_isChirpDirectionUp = isChirpDirectionUp;
    Device_isChirpDirectionUpDown = isChirpDirectionUpDown;
    Device_isChirpDirectionDown = isChirpDirectionDown;
    Device_isChirpDirectionDownUp = isChirpDirectionDownUp;
    Device_setChirpDirectionUp = setChirpDirectionUp;
    Device_setChirpDirectionUpDown = setChirpDirectionUpDown;
    Device_setChirpDirectionDown = setChirpDirectionDown;
    Device_setChirpDirectionDownUp = setChirpDirectionDownUp;
    Device_getChirpTime = getChirpTime;
    Device_getChirpTimeMin = getChirpTimeMin;
    Device_getChirpTimeMax = getChirpTimeMax;
    // The auto mode setter calls through this slot and the manual one through
    // Device_setChirpDwellTime, so both must be filled before a mode is changed.
    Device_setChirpTime = setChirpTime;
    Device_isChirpModeAuto = isChirpModeAuto;
    Device_setChirpModeAuto = setChirpModeAuto;
    Device_isChirpModeManual = isChirpModeManual;
    Device_setChirpModeManual = setChirpModeManual;
    Device_getChirpDwellTimeMin = getChirpDwellTimeMin;
    Device_getChirpDwellTimeMax = getChirpDwellTimeMax;
    Device_getChirpDwellTime = getChirpDwellTime;
    Device_setChirpDwellTime = setChirpDwellTime;
    Device_getChirpPointsMin = getChirpPointsMin;
    Device_getChirpPointsMax = getChirpPointsMax;
    Device_getChirpPoints = getChirpPoints;
    Device_setChirpPoints = setChirpPoints;
    Device_isChirpMultichannelEnabled = isChirpMultichannelEnabled;
    Device_disableChirpMultichannel = disableChirpMultichannel;
    Device_enableChirpMultichannel = enableChirpMultichannel;
    Device_getChirpFrequencyStart = getChirpFrequencyStart;
    Device_setChirpFrequencyStart = setChirpFrequencyStart;
    Device_getChirpFrequencyStop = getChirpFrequencyStop;
    Device_setChirpFrequencyStop = setChirpFrequencyStop;
}

void Chirp_enablePulsedChirpsInterface(void)
{
    // Kept apart from Chirp_registerDeviceFunctions, so a device without this call does not get
    // the period functions from here.
    Device_getChirpPeriod = getChirpPeriod;
    Device_getChirpPeriodMin = getChirpPeriodMin;
    Device_getChirpPeriodMax = getChirpPeriodMax;
    // The table has no slot for the period's setter.
}
