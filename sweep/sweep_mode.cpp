// Sweep modes: the mode commands (FIX and LIST wait for the end of the program
// message, SWEEP starts at once), their application after each program
// message, and the stop, pause and resume of a sweep.
#include "core/kxdebug.h"
#include "cont/fs_fpga.h"
#include "cont/fs_fpga_if.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "hw/kxspi.h"
#include "scpi/scpi_codes.h"
#include "sweep/sweep.h"
#include "sweep/sweep_kxgio.h"
#include "sweep/sweep_list.h"

namespace {

// Mode commands for fixed and list only record a requested mode and raise pending flags;
// sweep_execute later passes each source, or source 0 alone, to sweep_executeChannel, which turns
// the requests into active modes. That step first returns quantities to their fixed values, then
// looks up the requested combination in a table, checks and prepares the list and calls
// Sweep_start. Sweep and chirp commands bypass the requests and start at once. Sweep_stop is the
// common way down for restarts, mode changes and pauses, and does nothing more than end a chirp
// when no sweep runs. Pause and resume nest by a counter in the sweep record.
SweepRecord* sweepOf(Device* d) { return Device_getSweepPtr(d); }

// A playing ILS/VOR modulator owns the output board's loop, so Sweep_start
// refuses; asked before the modes change or the stop ends its playback.
bool ilsVorModPlays(Device* d) { return kx_isInstalled(Device_isIlsVorModEnabled) && Device_isIlsVorModEnabled(d); }

// Between a mode command and its execution the queries answer the requested mode: after a request
// for LIST a query reads LIST although FIX is still active. Once pending is cleared the active
// mode is answered, so a request that failed its check is no longer reported.
SweepMode reported(const SweepRecord* s, SweepMode active, SweepMode requested)
{
    return s->pending ? requested : active;
}

// The member pointer selects which of the three requested modes is written, so one body serves
// frequency, power and phase. Nothing is started here: two LIST requests before the next execution
// lead to one start with both columns, and a repeated request for the same quantity overwrites the
// earlier one.
int request(Device* d, SweepMode SweepRecord::*field, SweepMode mode)
{
    SweepRecord* s = sweepOf(d);
    s->*field = mode;
    s->pending = 1;
    globalModeListExecutionPending.store(1);
    return 0;
}

int setFrequencyModeFixed(Device* d) { return request(d, &SweepRecord::requestedFrequencyMode, SWEEP_MODE_FIX); }
int setPowerModeFixed(Device* d) { return request(d, &SweepRecord::requestedPowerMode, SWEEP_MODE_FIX); }
int setPhaseModeFixed(Device* d) { return request(d, &SweepRecord::requestedPhaseMode, SWEEP_MODE_FIX); }
int setFrequencyModeList(Device* d) { return request(d, &SweepRecord::requestedFrequencyMode, SWEEP_MODE_LIST); }
int setPowerModeList(Device* d) { return request(d, &SweepRecord::requestedPowerMode, SWEEP_MODE_LIST); }
int setPhaseModeList(Device* d)
{
    printd("setPhaseModeList()\n");
    return request(d, &SweepRecord::requestedPhaseMode, SWEEP_MODE_LIST);
}

int setFrequencyModeSweep(Device* d)
{
    SweepRecord* s = sweepOf(d);
    // Only one quantity can run a step sweep, so the other two must be actively FIX; requests
    // still pending for them do not count. The frequency's own mode is not tested, which lets the
    // command restart a running frequency sweep or replace a frequency list.
    if (s->powerMode != SWEEP_MODE_FIX || s->phaseMode != SWEEP_MODE_FIX)
        return SCPI_ERR_SETTINGS_CONFLICT;
    if (ilsVorModPlays(d))
        return SCPI_ERR_SETTINGS_CONFLICT;
    printd("setFrequencyModeSweep(): starting frequency sweep\n");
    s->frequencyMode = SWEEP_MODE_SWEEP;
    // Drops requests that still wait for execution. A pending FIX would otherwise make
    // sweep_executeChannel stop the sweep that is started here.
    s->pending = 0;
    calculateFrequencyCenterSpanStep(s);
    return Sweep_start(s);
}

// Same pattern as the frequency sweep: conflicts are answered before powerMode is written, so a
// refusal leaves the active modes and a running sweep as they were.
int setPowerModeSweep(Device* d)
{
    SweepRecord* s = sweepOf(d);
    if (s->frequencyMode != SWEEP_MODE_FIX || s->phaseMode != SWEEP_MODE_FIX)
        return SCPI_ERR_SETTINGS_CONFLICT;
    if (ilsVorModPlays(d))
        return SCPI_ERR_SETTINGS_CONFLICT;
    s->powerMode = SWEEP_MODE_SWEEP;
    s->pending = 0;
    calculatePowerSpanAndStep(s);
    return Sweep_start(s);
}

// Mirror of the power sweep with frequency and power required to be FIX; the span and step are
// derived from start, stop and points before the start.
int setPhaseModeSweep(Device* d)
{
    SweepRecord* s = sweepOf(d);
    if (s->frequencyMode != SWEEP_MODE_FIX || s->powerMode != SWEEP_MODE_FIX)
        return SCPI_ERR_SETTINGS_CONFLICT;
    if (ilsVorModPlays(d))
        return SCPI_ERR_SETTINGS_CONFLICT;
    s->phaseMode = SWEEP_MODE_SWEEP;
    s->pending = 0;
    calculatePhaseSpanAndStep(s);
    return Sweep_start(s);
}

int setFrequencyModeChirp(Device* d)
{
    if (!kx_isInstalled(Device_chirp_start))
        return SCPI_ERR_UNDEFINED_HEADER;
    SweepRecord* s = sweepOf(d);
    if (s->powerMode != SWEEP_MODE_FIX)
        return SCPI_ERR_SETTINGS_CONFLICT;
    // The chirp would share the output board's loop with the playing modulator.
    if (kx_isInstalled(Device_isIlsVorModEnabled) && Device_isIlsVorModEnabled(d))
        return SCPI_ERR_SETTINGS_CONFLICT;
    // Ends a running step or list sweep as well as an earlier chirp before the new chirp takes
    // over. Blank is 0, so this stop does not force the output off.
    Sweep_stop(s, 0);
    // The third argument is null when no chirp getter is installed. The mode is written only after
    // this call, since the stop before it still belongs to the old mode.
    Device_chirp_start(d, s, kx_isInstalled(Device_getChirpPtr) ? Device_getChirpPtr(d) : nullptr);
    s->frequencyMode = SWEEP_MODE_CHIRP;
    return 0;
}

bool isFrequencyMode(Device* d, SweepMode m)
{
    const SweepRecord* s = sweepOf(d);
    return reported(s, s->frequencyMode, s->requestedFrequencyMode) == m;
}
bool isPowerMode(Device* d, SweepMode m)
{
    const SweepRecord* s = sweepOf(d);
    return reported(s, s->powerMode, s->requestedPowerMode) == m;
}
bool isPhaseMode(Device* d, SweepMode m)
{
    const SweepRecord* s = sweepOf(d);
    return reported(s, s->phaseMode, s->requestedPhaseMode) == m;
}
bool isFrequencyModeFixed(Device* d) { return isFrequencyMode(d, SWEEP_MODE_FIX); }
bool isFrequencyModeSweep(Device* d) { return isFrequencyMode(d, SWEEP_MODE_SWEEP); }
bool isFrequencyModeList(Device* d) { return isFrequencyMode(d, SWEEP_MODE_LIST); }
bool isFrequencyModeChirp(Device* d) { return isFrequencyMode(d, SWEEP_MODE_CHIRP); }
bool isPowerModeFixed(Device* d) { return isPowerMode(d, SWEEP_MODE_FIX); }
bool isPowerModeSweep(Device* d) { return isPowerMode(d, SWEEP_MODE_SWEEP); }
bool isPowerModeList(Device* d) { return isPowerMode(d, SWEEP_MODE_LIST); }
bool isPhaseModeFixed(Device* d) { return isPhaseMode(d, SWEEP_MODE_FIX); }
bool isPhaseModeSweep(Device* d) { return isPhaseMode(d, SWEEP_MODE_SWEEP); }
bool isPhaseModeList(Device* d) { return isPhaseMode(d, SWEEP_MODE_LIST); }

// Repeating the present mode returns early and does not interrupt a running list. A real change
// restarts a running list, because Sweep_start chooses between manual stepping and timed play from
// listMode; without a running list the value simply waits for the next start.
int setListMode(Device* d, int32_t mode)
{
    SweepRecord* s = sweepOf(d);
    SweepListRecord* l = sweep_getActiveSweepList(d);
    if (l->listMode == mode)
        return 0;
    l->listMode = mode;
    if (Sweep_isListRunning(s)) {
        if (mode == LIST_MODE_MANUAL)
            printd("setListModeManual(): sweep is active, restart\n");
        Sweep_stop(s, 0);
        return Sweep_start(s);
    }
    if (mode == LIST_MODE_MANUAL)
        printd("setListModeManual(): sweep is not active, preset\n");
    return 0;
}
int setListModeManual(Device* d) { return setListMode(d, LIST_MODE_MANUAL); }
int setListModeAuto(Device* d) { return setListMode(d, LIST_MODE_AUTO); }
bool isListModeManual(Device* d) { return sweep_getActiveSweepList(d)->listMode == LIST_MODE_MANUAL; }
bool isListModeAuto(Device* d) { return sweep_getActiveSweepList(d)->listMode == LIST_MODE_AUTO; }

// Manual list point, 1-based.
SweepListRecord* listOf(Device* d) { return sweep_getActiveSweepList(d); }

// Points outside the list are clamped, not refused: with 5 points, 9 becomes 5 and 0 becomes 1. An
// empty list keeps the point at 1, matching the answers of the minimum and maximum queries.
int setListManualPoint(Device* d, uint32_t point)
{
    SweepRecord* s = sweepOf(d);
    SweepListRecord* l = listOf(d);
    if (point == 0)
        point = 1;
    if (point > l->points)
        point = l->points == 0 ? 1 : l->points;
    l->manualPoint = point;
    // Only a running manual list moves now; in the other cases the stored point is picked up by
    // the next manual start. The engine counts from 0, so point 3 is played as index 2.
    if (l->listMode == LIST_MODE_MANUAL && Sweep_isListRunning(s))
        sweep_list_manual(s, point - 1);
    return 0;
}
// At the last point the incremented value is clamped back, so stepping up stays there and does not
// wrap to the first point.
int setListManualUp(Device* d) { return setListManualPoint(d, listOf(d)->manualPoint + 1); }
// From point 1 the result is 0, which setListManualPoint turns into 1 again.
int setListManualDown(Device* d) { return setListManualPoint(d, listOf(d)->manualPoint - 1); }
uint32_t getListManualPoint(Device* d) { return listOf(d)->manualPoint; }
uint32_t getListManualPointMin(Device*) { return 1; }
// An empty list answers 1, so the maximum does not fall below the minimum.
uint32_t getListManualPointMax(Device* d) { return listOf(d)->points == 0 ? 1 : listOf(d)->points; }

// One combination of requested frequency, power and phase modes, in that order, with the two list
// functions that belong to it.
struct ListRow {
    SweepMode f, p, h;
    // Null for a combination that is started without a message.
    const char* line;
    // Runs before the active modes are changed; a nonzero result is handed to the caller as the
    // error code and the start does not take place.
    int (*check)(const SweepListRecord*);
    // Runs after the old sweep is stopped and directly before the new start.
    void (*prepare)(SweepListRecord*);
};

constexpr SweepMode FIX = SWEEP_MODE_FIX;
constexpr SweepMode LIST = SWEEP_MODE_LIST;

// Seven of the eight FIX and LIST combinations; the eighth, all FIX, is handled before the table
// is searched. A requested mode other than FIX or LIST matches no row.
const ListRow listRows[] = {
    {LIST, FIX, FIX, "sweep_executeChannel(): new mode FREQ LIST, POW FIX, PHAS FIX\n", sweep_checkFrequencyList,
     sweep_prepareFrequencyList},
    {FIX, LIST, FIX, "sweep_executeChannel(): new mode FREQ FIX, POW LIST, PHAS FIX\n", sweep_checkPowerList,
     sweep_preparePowerList},
    {FIX, FIX, LIST, "sweep_executeChannel(): new mode FREQ FIX, POW FIX, PHAS LIST\n", sweep_checkPhaseList,
     sweep_preparePhaseList},
    {LIST, LIST, FIX, "sweep_executeChannel(): new mode FREQ LIST, POW LIST, PHAS FIX\n",
     sweep_checkFrequencyPowerList, sweep_prepareFrequencyPowerList},
    {LIST, FIX, LIST, "sweep_executeChannel(): new mode FREQ LIST, POW FIX, PHAS LIST\n",
     sweep_checkFrequencyPhaseList, sweep_prepareFrequencyPhaseList},
    {FIX, LIST, LIST, nullptr, sweep_checkPowerPhaseList, sweep_preparePowerPhaseList},
    {LIST, LIST, LIST, "sweep_executeChannel(): new mode FREQ LIST, POW LIST, PHAS LIST\n",
     sweep_checkFrequencyPowerPhaseList, sweep_prepareFrequencyPowerPhaseList},
};

}  // namespace

int sweep_executeChannel(Device* d, int32_t channel)
{
    // The channel number selects the source record with the fixed values below, while the sweep
    // record comes from the device.
    SweepRecord* s = sweepOf(d);
    // 1
    if (!s->pending)
        return 0;
    // Cleared before any work, so a request whose check fails is not tried again on the next
    // execution; it takes a new mode command.
    s->pending = 0;

    // 2: quantities back to their continuous-wave values.
    SweepSourceRecord* src = Device_getSweepSourcePtr(d, channel);
    // Remembers that a stop with blanking may have forced the output off, which has to be lifted
    // once the fixed values are back.
    bool changed = false;
    if (s->requestedFrequencyMode == SWEEP_MODE_FIX && s->frequencyMode != SWEEP_MODE_FIX) {
        s->frequencyMode = SWEEP_MODE_FIX;
        // The sweep must end before the fixed frequency is written, or its next point could
        // overwrite that value. Blank is 1, so with blankAtStop set the output is forced off
        // during the change.
        Sweep_stop(s, 1);
        Device_setFrequency(d, &src->frequency);
        changed = true;
    }
    if (s->requestedPowerMode == SWEEP_MODE_FIX && s->powerMode != SWEEP_MODE_FIX) {
        s->powerMode = SWEEP_MODE_FIX;
        // When frequency and power leave a list together, the first stop already ended it; this
        // one then finds running at 0 and returns early, and only the power value is written.
        Sweep_stop(s, 1);
        Device_setPower(d, &src->power);
        changed = true;
    }
    if (s->requestedPhaseMode == SWEEP_MODE_FIX && s->phaseMode != SWEEP_MODE_FIX) {
        s->phaseMode = SWEEP_MODE_FIX;
        Sweep_stop(s, 1);
        Device_setPhase(d, &src->phase);
        changed = true;
    }

    // 3
    if (changed) {
        // Waits for the restored values before the output is released; lifting the force-off
        // earlier could let the change from the last sweep point show at the output.
        FS_FPGA_IF_awaitIdle();
        if (s->blankAtStop)
            FS_FPGA_IF_pulm_setForceOff(0);
    }

    // 4
    const SweepMode f = s->requestedFrequencyMode;
    const SweepMode p = s->requestedPowerMode;
    const SweepMode h = s->requestedPhaseMode;
    // Nothing is left to start: the steps above already stopped the sweep and wrote the fixed
    // values back.
    if (f == FIX && p == FIX && h == FIX) {
        printd("sweep_executeChannel(): new mode FREQ FIX, POW FIX, PHAS FIX\n");
        return 0;
    }
    // Also restarts the quantities that stay in LIST. With frequency and power lists running and
    // only frequency requested FIX, the step above stops both, and the row FIX, LIST, FIX then
    // starts the power list alone.
    for (const ListRow& row : listRows) {
        if (row.f != f || row.p != p || row.h != h)
            continue;
        if (row.line != nullptr)
            printd("%s", row.line);
        SweepListRecord* l = sweep_getActiveSweepList(d);
        // A failing check comes before the stop below, so a list that step 2 did not have to end
        // keeps playing with its active modes unchanged.
        if (const int rc = row.check(l); rc != 0)
            return rc;
        if (ilsVorModPlays(d))
            return SCPI_ERR_SETTINGS_CONFLICT;
        s->frequencyMode = f;
        s->powerMode = p;
        s->phaseMode = h;
        // The preparation gets the list as writable, so the old sweep is ended first and does not
        // play from a list that is being changed.
        Sweep_stop(s, 0);
        row.prepare(l);
        return Sweep_start(s);
    }
    return 0;
}

// With several sources each one is selected in turn and executed, and the first error ends the
// walk. Otherwise source 0 is executed on every call and its own pending flag decides whether
// there is work.
int sweep_execute(Device* d)
{
    // The pending flag first: it is nearly always clear, and the tests before it have no effect.
    if (globalModeListExecutionPending.load() && Sweep_multichannelSupported() &&
        kx_isInstalled(Device_getSourceIndexMax) && kx_isInstalled(Device_setSource) &&
        kx_isInstalled(Device_setSourceIndex)) {
        globalModeListExecutionPending.store(0);
        const int32_t n = Device_getSourceIndexMax(d);
        for (int32_t i = 0; i < n; i++) {
            Device_setSource(d, i);
            if (const int rc = sweep_executeChannel(d, i); rc != 0) {
                printd("sweep_execute(): error %d\n", rc);
                return rc;
            }
        }
        Device_setSourceIndex(d, 2'147'483'647);
        return 0;
    }
    return sweep_executeChannel(d, 0);
}

void Sweep_stop(SweepRecord* s, int blank)
{
    // 1
    if (s == nullptr) {
        // A null record stands for all sweeps: each existing entry is stopped by a call of its own
        // with the same blank argument.
        for (SweepRecord* each : sweeps)
            if (each != nullptr)
                Sweep_stop(each, blank);
        return;
    }
    Device* d = s->device;
    // 2
    printd("Sweep_stop()\n");
    printd("Sweep_stop(): Chirp_stop()\n");
    // Done before the running test, because that flag says nothing about a chirp.
    if (kx_isInstalled(Device_chirp_stop))
        Device_chirp_stop(d);
    // 3
    if (!s->running.load())
        return;
    // 4
    printd("Sweep_stop(): FS_FPGA_setFlushModeAlways()\n");
    // Takes back the flush mode "never" that Sweep_start sets for the time of the sweep.
    FS_FPGA_setFlushModeAlways();
    s->stopRequest.store(1);
    // 5
    printd("Sweep_stop(): sweep_rt_stop()\n");
    // The output is forced off before the engine stops, and it stays off when this method returns;
    // sweep_executeChannel lifts it again after writing the fixed values.
    if (s->blankAtStop && blank != 0)
        FS_FPGA_IF_pulm_setForceOff(1);
    sweep_rt_stop(s);
    // Cleared only after the engine's stop has returned, so a second stop or a pause does not take
    // the sweep for ended too early.
    s->running.store(0);
    // 6
    printd("Sweep_stop(): kxspi_notifyInvalidationListener()\n");
    kxspi_notifyInvalidationListener();
    // 7
    printd("Sweep_stop(): MUTE_CONF_DIS_TPT\n");
    kxspiSend(KX_IO_ADDR_MUTE, 0, MUTE_CONF_DIS_TPT, nullptr);
    // 8
    printd("Sweep_stop(): Device_setHoppingMode()\n");
    // Undoes the hopping mode that Sweep_start chooses when dwell plus delay is below 1 ms.
    if (kx_isInstalled(Device_setHoppingMode))
        Device_setHoppingMode(d, 0);
    printd("Sweep_stop(): done\n");
    // 9
    if (device_config_usesOptionZov())
        Sweep_clearQuestionableTiming(s);
}

void Sweep_pause(SweepRecord* s)
{
    // Only the outermost pause stops the sweep and notes the restart; a sweep that was not running
    // is therefore not started by the resume. Two pauses and two resumes take the counter through
    // 1, 2, 1, 0, and the sweep starts again at the last step.
    if (s->pauseCount == 0 && s->running.load()) {
        Sweep_stop(s, 0);
        s->restartAfterPause = 1;
    }
    s->pauseCount++;
    if (s->pauseCount > 1)
        printd("Sweep_pause(): has been called more than once, which is quite strange\n");
}

void Sweep_resume(SweepRecord* s)
{
    // A surplus resume is refused here, before the decrement, so the counter cannot pass below
    // zero and upset the next pair.
    if (s->pauseCount == 0) {
        printd("Sweep_resume(): error, can not handle more calls than Sweep_pause()\n");
        return;
    }
    if (--s->pauseCount == 0 && s->restartAfterPause) {
        s->restartAfterPause = 0;
        Sweep_start(s);
    }
}

void sweepMode_registerDeviceFunctions(void)
{
    Device_isListModeAuto = isListModeAuto;
    Device_setListModeAuto = setListModeAuto;
    Device_isListModeManual = isListModeManual;
    Device_setListModeManual = setListModeManual;
    Device_getListManualPoint = getListManualPoint;
    Device_getListManualPointMin = getListManualPointMin;
    Device_getListManualPointMax = getListManualPointMax;
    Device_setListManualPoint = setListManualPoint;
    Device_setListManualUp = setListManualUp;
    Device_setListManualDown = setListManualDown;

    Device_setFrequencyModeFixed = setFrequencyModeFixed;
    Device_isFrequencyModeFixed = isFrequencyModeFixed;
    Device_setFrequencyModeSweep = setFrequencyModeSweep;
    Device_isFrequencyModeSweep = isFrequencyModeSweep;
    Device_setFrequencyModeList = setFrequencyModeList;
    Device_isFrequencyModeList = isFrequencyModeList;
    // The chirp entries depend on a pointer that must already be installed, so the module that
    // provides Device_getChirpPtr has to register before this one.
    if (kx_isInstalled(Device_getChirpPtr)) {
        Device_isFrequencyModeChirp = isFrequencyModeChirp;
        Device_setFrequencyModeChirp = setFrequencyModeChirp;
    }
    Device_setPhaseModeFixed = setPhaseModeFixed;
    Device_isPhaseModeFixed = isPhaseModeFixed;
    Device_setPhaseModeSweep = setPhaseModeSweep;
    Device_isPhaseModeSweep = isPhaseModeSweep;
    Device_setPhaseModeList = setPhaseModeList;
    Device_isPhaseModeList = isPhaseModeList;
    Device_setPowerModeFixed = setPowerModeFixed;
    Device_isPowerModeFixed = isPowerModeFixed;
    Device_setPowerModeSweep = setPowerModeSweep;
    Device_isPowerModeSweep = isPowerModeSweep;
    Device_setPowerModeList = setPowerModeList;
    Device_isPowerModeList = isPowerModeList;
}
