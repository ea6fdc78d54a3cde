/*
 * Corrects the output level by a table of offsets over frequency, kept per device. Lookup has two
 * steps that share state in the table: flatness_find stores the neighbouring indexes and the
 * frequency, and flatness_get turns them into an offset, so find must run first. The device
 * operations edit the table or exchange it with text files, and the ones that change it end in
 * update, which brings the new correction to the output. The search depends on strictly ascending
 * frequencies, which adding a point preserves and loading a file checks. File reads go through one
 * static buffer, so two of them must not overlap.
 */
#include "sweep/flatness.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

#include "core/kxcsv.h"
#include "core/kxdebug.h"
#include "device/device_fptrs.h"
#include "platform/kx_path.h"
#include "scpi/scpi_codes.h"
#include "scpi/scpi_stringconv.h"
#include "sweep/sweep.h"
#include "sweep/user_file.h"

namespace {

// Used without a null check: the operations are installed by flatness_init, after it has got a
// table from the same call.
FlatnessTable* tableOf(Device* d) { return Device_getFlatnessPtr(d); }

// Leaves one point of 0 dB at 0 Hz instead of an empty table, so point 0 can be read at once.
// presetFlag marks it as a placeholder that isn't applied and that the first added point replaces.
// The enabled switch is not touched.
void setDefaults(FlatnessTable* t)
{
    t->count = 1;
    t->points[0] = FlatnessPoint{0, 0.0f};
    t->presetFlag = 1;
    t->mode = FLATNESS_MODE_INTERPOLATION;
    t->lowerIndex = 0;
    t->upperIndex = 0;
}

// The level set again, so that a changed correction reaches the output. While
// anything sweeps, its task owns the bus and fills the I/O block point by
// point, and each frequency or level it sets takes the table as it is now: the
// level then goes the way of a level setting made beside the sweep
// (setPowerFixed).
int update(Device* d)
{
    if (!kx_isInstalled(Device_getPower) || !kx_isInstalled(Device_setPower))
        return 0;
    const kx_pow* p = Device_getPower(d);
    if (p == nullptr)
        return 0;
    const kx_pow level = *p;
    const SweepRecord* s = kx_isInstalled(Device_getSweepPtr) ? Device_getSweepPtr(d) : nullptr;
    if (s == nullptr || (s->frequencyMode == SWEEP_MODE_FIX && s->powerMode == SWEEP_MODE_FIX &&
                         s->phaseMode == SWEEP_MODE_FIX))
        return Device_setPower(d, &level);
    if (s->powerMode == SWEEP_MODE_FIX && kx_isInstalled(Device_setPowerInSweep))
        return Device_setPowerInSweep(d, &level);
    // The level itself is being swept, or there is no setter for use beside a sweep; neither
    // counts as an error.
    return 0;
}

bool isFlatnessEnabled(Device* d) { return tableOf(d)->enabled != 0; }
int enableFlatness(Device* d)
{
    // On a preset table this alone has no effect on the level, since flatness_isApplied also wants
    // presetFlag cleared.
    tableOf(d)->enabled = 1;
    return update(d);
}
int disableFlatness(Device* d)
{
    tableOf(d)->enabled = 0;
    return update(d);
}

int flatnessPreset(Device* d)
{
    flatness_init(d);
    return update(d);
}

int getFlatnessPoint(Device* d, uint32_t index, kx_freq* f, kx_pow* offset)
{
    // An index past the end gives the last point: with 3 points, index 7 reads point 2. Either
    // output may be null.
    const FlatnessTable* t = tableOf(d);
    uint32_t i = index;
    if (t->count == 0)
        i = 0;
    else if (i >= t->count)
        i = t->count - 1;
    if (f != nullptr)
        *f = kx_freq{t->points[i].frequency, 0};
    if (offset != nullptr)
        *offset = t->points[i].offset;
    return 0;
}

int addFlatnessPoint(Device* d, const kx_freq* f, const kx_pow* offset)
{
    FlatnessTable* t = tableOf(d);
    // 1
    uint32_t k = 0;
    // k is the last point at or below the new frequency, or 0 when all points lie above it. With
    // points at 100 and 200 MHz, 150 MHz finds k = 0 and is inserted at 1, 50 MHz also finds 0 but
    // is inserted at 0, and 200 MHz finds 1 and just replaces the offset there. Only whole Hz are
    // compared and stored.
    flatness_findIndex(t, f, &k);
    // 2, 3: with the preset flag the new point replaces the default one.
    const bool empty = t->count == 0;
    if (empty || (t->presetFlag == 0 && t->points[k].frequency != f->integer)) {
        if (!empty && f->integer > t->points[k].frequency)
            k++;
        if (empty)
            k = 0;
        // A full table fails here before anything is changed; replacing an existing point still
        // works then.
        const int result = flatness_insertEmptyPoint(t, k);
        if (result != 0)
            return result;
    }
    // 4
    t->points[k] = FlatnessPoint{f->integer, *offset};
    t->presetFlag = 0;
    return update(d);
}

int setMode(Device* d, int32_t mode)
{
    tableOf(d)->mode = mode;
    return update(d);
}
int setFlatnessModeLower(Device* d) { return setMode(d, FLATNESS_MODE_LOWER); }
int setFlatnessModeHigher(Device* d) { return setMode(d, FLATNESS_MODE_HIGHER); }
int setFlatnessModeInterpolation(Device* d) { return setMode(d, FLATNESS_MODE_INTERPOLATION); }
bool isFlatnessModeLower(Device* d) { return tableOf(d)->mode == FLATNESS_MODE_LOWER; }
bool isFlatnessModeHigher(Device* d) { return tableOf(d)->mode == FLATNESS_MODE_HIGHER; }
bool isFlatnessModeInterpolation(Device* d) { return tableOf(d)->mode == FLATNESS_MODE_INTERPOLATION; }
uint32_t getFlatnessPoints(Device* d) { return tableOf(d)->count; }

// A plain file name inside the flatness directory only.
int getFlatnessAbsolutePath(Device*, const char* name, char* path)
{
    // path must have room for FLATNESS_PATH_SIZE characters. It is written only when the name is
    // accepted.
    if (name == nullptr || name[0] == '\0' || std::strlen(name) > FLATNESS_NAME_MAX)
        return SCPI_ERR_EXECUTION;
    if (!userfile_isPlainName(name)) {
        printd("getFlatnessAbsolutePath(): %s is no flatness name\n", name);
        return SCPI_ERR_EXECUTION;
    }
    std::snprintf(path, FLATNESS_PATH_SIZE, "%s%s", FLATNESS_DIRECTORY, name);
    return 0;
}

// ---- files

int flatnessStore(Device* d, const char* name)
{
    char path[FLATNESS_PATH_SIZE];
    int result = getFlatnessAbsolutePath(d, name, path);
    if (result != 0)
        return result;
    const FlatnessTable* t = tableOf(d);
    // The whole text is built before the file is touched, so a value that can't be converted
    // leaves an existing file as it was. A row is frequency, semicolon, offset, the form
    // readFlatnessFile splits again.
    std::string text;
    char cell[64];
    for (uint32_t i = 0; i < t->count && i < FLATNESS_CAPACITY; i++) {
        int32_t len = 0;
        const kx_freq f{t->points[i].frequency, 0};
        if (scpi_kx_freq2str(&f, cell, sizeof cell, &len) != 0)
            return SCPI_ERR_EXECUTION;
        text += cell;
        text += ';';
        // Offsets are plain dB, whatever the user's power unit.
        if (scpi_kx_pow2strf(&t->points[i].offset, cell, sizeof cell, &len, SCPI_FMT_FIXED | SCPI_FMT_POW_DBM) != 0)
            return SCPI_ERR_EXECUTION;
        text += cell;
        text += '\n';
    }
    text += '\n';
    // Lives until the function returns and so covers the replacement of the file.
    KxWriteWindow window(path);
    result = userfile_replace(path, text);
    if (result != 0)
        printd("flatnessStore(): writing %s failed\n", path);
    return result;
}

// A file's points, read cell by cell: 0 or the error of the load.
struct FlatnessRead {
    FlatnessPoint points[FLATNESS_CAPACITY];
    uint32_t count;
    int32_t lastRow;  // row of the last converted cell, -1 before any
};
// Shared by load and peek and overwritten by each read. A file is parsed and checked here first,
// so a bad one never gets half its rows into the device's table.
FlatnessRead scratch;

int readFlatnessFile(const char* path)
{
    scratch.count = 0;
    scratch.lastRow = -1;
    kxcsv reader;
    if (kxcsv_open(&reader, path, ';') != 0) {
        kxcsv_close(&reader);
        return SCPI_ERR_EXECUTION;
    }
    char* cell = nullptr;
    int32_t row = 0;
    int32_t column = 0;
    int result = 0;
    while (kxcsv_getCellAndItsIndex(&reader, &cell, &row, &column) == 1) {
        // Checked before the row is used as an index; a file with more rows than the table holds
        // is refused, not cut short.
        if (row < 0 || static_cast<uint32_t>(row) >= FLATNESS_CAPACITY) {
            result = SCPI_ERR_TOO_MUCH_DATA;
            break;
        }
        FlatnessPoint& p = scratch.points[row];
        // True for the first cell of a new row, as count moves on once a cell has been converted.
        // Clearing the point here gives a row without an offset 0 dB instead of a value from an
        // earlier read.
        if (static_cast<uint32_t>(row) >= scratch.count) {
            p = FlatnessPoint{0, 0.0f};
        }
        // Column 0 is the frequency, of which the whole Hz are kept. Further columns are read as
        // offsets in plain dB, matching what flatnessStore writes.
        if (column == 0) {
            kx_freq f{};
            result = scpi_str2kx_freq(cell, &f);
            if (result == 0)
                p.frequency = f.integer;
        } else {
            kx_pow offset = 0;
            result = scpi_str2kx_pow(cell, &offset, SCPI_FMT_POW_DBM);
            if (result == 0)
                p.offset = offset;
        }
        if (result != 0)
            break;
        scratch.count = static_cast<uint32_t>(row) + 1;
        scratch.lastRow = row;
    }
    kxcsv_close(&reader);
    return result;
}

int flatnessLoad(Device* d, const char* name)
{
    char path[FLATNESS_PATH_SIZE];
    int result = getFlatnessAbsolutePath(d, name, path);
    if (result != 0)
        return result;
    result = readFlatnessFile(path);
    if (result == 0 && scratch.count == 0) {
        printd("flatnessLoad(): %s holds no point\n", path);
        result = SCPI_ERR_EXECUTION;
    }
    // The search needs strictly ascending frequencies.
    for (uint32_t i = 1; result == 0 && i < scratch.count; i++) {
        // Equal frequencies are refused too: besides confusing the search, they would make the
        // divisor of the interpolation zero.
        if (scratch.points[i].frequency <= scratch.points[i - 1].frequency) {
            printd("flatnessLoad(): %s does not ascend at row %u\n", path, i);
            result = SCPI_ERR_EXECUTION;
        }
    }
    if (result != 0) {
        // A file that can't be used resets the table, so the previous correction is gone; a name
        // that was refused above leaves it alone. The caller gets the error of the load, not the
        // result of the preset.
        flatnessPreset(d);
        return result;
    }
    FlatnessTable* t = tableOf(d);
    // The count fits, since the reader refuses rows from FLATNESS_CAPACITY on.
    std::memcpy(t->points, scratch.points, scratch.count * sizeof(FlatnessPoint));
    t->count = scratch.count;
    t->presetFlag = 0;
    return update(d);
}

int flatnessPeek(Device* d, const char* name, uint32_t* out)
{
    // Looks into a file without changing the device's table. A bad name or an unreadable file is
    // reported as 0 in out, and the return value is 0 in any case. Otherwise out gets the
    // zero-based row of the last cell, 4 for a file of five rows.
    if (out != nullptr)
        *out = 0;
    char path[FLATNESS_PATH_SIZE];
    if (getFlatnessAbsolutePath(d, name, path) != 0)
        return 0;
    if (readFlatnessFile(path) == 0 && scratch.lastRow > 0 && out != nullptr)
        *out = static_cast<uint32_t>(scratch.lastRow);
    return 0;
}

int flatnessDelete(Device* d, const char* name)
{
    // The star is taken as a wildcard before the name check and clears the directory; other names
    // go through the path function like those of store and load.
    if (name != nullptr && std::strcmp(name, "*") == 0) {
        KxWriteWindow window(FLATNESS_DIRECTORY);
        return userfile_removeAll(FLATNESS_DIRECTORY);
    }
    char path[FLATNESS_PATH_SIZE];
    const int result = getFlatnessAbsolutePath(d, name, path);
    if (result != 0)
        return result;
    KxWriteWindow window(path);
    // A file that is not there is no error; unlink never removes a directory.
    const std::string real = kx_path(path);
    if (unlink(real.c_str()) != 0 && errno != ENOENT)
        return SCPI_ERR_EXECUTION;
    return 0;
}

}  // namespace

bool flatness_isApplied(const FlatnessTable* t) { return t != nullptr && t->enabled != 0 && t->presetFlag == 0; }

int flatness_findIndex(const FlatnessTable* t, const kx_freq* f, uint32_t* index)
{
    uint32_t i = 0;
    // Builds the index bit by bit from the top, keeping a bit if that point exists and isn't above
    // f. For 10, 20, 30, 40, 50 Hz and f = 35, bit 4 fails (50), bit 2 holds (30) and bit 1 fails
    // (40), giving 2. Starting at 2048 it reaches indexes up to 4095. A frequency below the first
    // point also gives 0, so callers compare again.
    for (uint32_t bit = 2048; bit != 0; bit >>= 1) {
        const uint32_t candidate = i | bit;
        if (candidate < t->count && t->points[candidate].frequency <= f->integer)
            i = candidate;
    }
    *index = i;
    return 0;
}

int flatness_find(FlatnessTable* t, const kx_freq* f)
{
    uint32_t lower = 0;
    flatness_findIndex(t, f, &lower);
    t->lowerIndex = lower;
    // Both indexes are equal on an exact hit, below the first point and beyond the last one. The
    // end offsets thus continue outside the table instead of being extrapolated.
    t->upperIndex = (f->integer > t->points[lower].frequency && lower + 1 < t->count) ? lower + 1 : lower;
    t->lastFrequency = *f;
    return 0;
}

float flatness_get(const FlatnessTable* t)
{
    const uint32_t l = t->lowerIndex;
    const uint32_t u = t->upperIndex;
    // Equal indexes must be handled here, because the interpolation below would divide by zero.
    if (t->mode == FLATNESS_MODE_LOWER || l == u)
        return t->points[l].offset;
    if (t->mode == FLATNESS_MODE_HIGHER)
        return t->points[u].offset;
    double x = 0;
    kxfreq2double(&t->lastFrequency, &x);
    const double xl = static_cast<double>(t->points[l].frequency);
    const double xu = static_cast<double>(t->points[u].frequency);
    const double ol = t->points[l].offset;
    const double ou = t->points[u].offset;
    // Each offset is weighted by the distance to the other point. With 1 dB at 100 MHz and 3 dB at
    // 200 MHz, 125 MHz gives (75 * 1 + 25 * 3) / 100 = 1.5 dB.
    return static_cast<float>(((xu - x) * ol + (x - xl) * ou) / (xu - xl));
}

float flatness_findAndGet(FlatnessTable* t, const kx_freq* f)
{
    flatness_find(t, f);
    return flatness_get(t);
}

int flatness_insertEmptyPoint(FlatnessTable* t, uint32_t k)
{
    if (t->count > FLATNESS_CAPACITY - 1 || k > t->count + 1 || k >= FLATNESS_CAPACITY)
        return SCPI_ERR_TOO_MUCH_DATA;
    // Moves from the end down so that no point is overwritten before it was copied. Slot k keeps
    // its old content, so the caller has to fill it at once to restore the ascending order.
    for (uint32_t i = t->count; i > k; i--)
        t->points[i] = t->points[i - 1];
    t->count++;
    return 0;
}

void flatness_print(const FlatnessTable* t)
{
    printd("flatness: %u points, mode %d, %s%s\n", t->count, t->mode, t->enabled ? "on" : "off",
           t->presetFlag ? ", preset" : "");
    for (uint32_t i = 0; i < t->count && i < FLATNESS_CAPACITY; i++)
        printd("    %lld Hz %f dB\n", static_cast<long long>(t->points[i].frequency),
               static_cast<double>(t->points[i].offset));
}

int flatness_init(Device* d)
{
    if (!kx_isInstalled(Device_getFlatnessPtr)) {
        printd("flatness_init(): Error: Device_getFlatnessPtr not registered\n");
        return SCPI_ERR_UNDEFINED_HEADER;
    }
    FlatnessTable* t = Device_getFlatnessPtr(d);
    if (t == nullptr) {
        printd("flatness_init(): Error: Device_getFlatnessPtr() returns a NULL pointer\n");
        return SCPI_ERR_UNDEFINED_HEADER;
    }
    // Reached only with a valid table, so a failed init changes nothing and installs no operation.
    // flatnessPreset comes through here as well and installs the same operations again, without
    // effect.
    setDefaults(t);
    flatness_registerDeviceFunctions();
    return 0;
}

void flatness_registerDeviceFunctions(void)
{
    Device_isFlatnessEnabled = isFlatnessEnabled;
    Device_enableFlatness = enableFlatness;
    Device_disableFlatness = disableFlatness;
    Device_flatnessPreset = flatnessPreset;
    Device_getFlatnessPoint = getFlatnessPoint;
    Device_addFlatnessPoint = addFlatnessPoint;
    Device_flatnessStore = flatnessStore;
    Device_flatnessDelete = flatnessDelete;
    Device_flatnessLoad = flatnessLoad;
    Device_flatnessPeek = flatnessPeek;
    Device_setFlatnessModeLower = setFlatnessModeLower;
    Device_isFlatnessModeLower = isFlatnessModeLower;
    Device_setFlatnessModeHigher = setFlatnessModeHigher;
    Device_isFlatnessModeHigher = isFlatnessModeHigher;
    Device_setFlatnessModeInterpolation = setFlatnessModeInterpolation;
    Device_isFlatnessModeInterpolation = isFlatnessModeInterpolation;
    Device_getFlatnessPoints = getFlatnessPoints;
    Device_getFlatnessAbsolutePath = getFlatnessAbsolutePath;
}
