/*
 * Keeps sweep lists as text files, one row per point with cells separated by ';', and steps
 * through the file names in the list directory. Storing builds the complete text before it
 * replaces the file. Loading parses into one shared scratch list and copies to the target list
 * after the whole file was accepted; verifying stops after the parse. Names become paths in
 * sweep_getAbsoluteListPath. Browsing remembers its position as a name, not as an open directory,
 * so each step walks the directory again from its start. The registration at the end puts these
 * operations behind the Device_ pointers.
 */
#include "sweep/sweep_list_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/kxcsv.h"
#include "core/kxdebug.h"
#include "core/kxstuff.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "platform/kx_path.h"
#include "scpi/scpi_codes.h"
#include "scpi/scpi_stringconv.h"
#include "scpi/scpi_units.h"
#include "sweep/sweep.h"
#include "sweep/sweep_list.h"
#include "sweep/user_file.h"

namespace {

// The name getters return pointers to these buffers, so a later load or browsing step changes the
// text a caller still holds.
char loadedSweepListName[LIST_NAME_MAX + 1];
char currentSweepListName[LIST_NAME_MAX + 1];
char lastSweepListName[LIST_NAME_MAX + 1];

constexpr std::string_view kDirectory = LIST_DIRECTORY;

// Null becomes the empty name and a longer text is cut to LIST_NAME_MAX characters. The source
// must not overlap the target, which snprintf does not allow.
void copyName(char (&to)[LIST_NAME_MAX + 1], const char* from)
{
    std::snprintf(to, sizeof to, "%s", from != nullptr ? from : "");
}

// Decides whether a stored file gets the fifth column; reading accepts that column with or without
// the option.
bool hasPhase() { return device_config_usesOptionPhs(0) != 0; }

// ---------------------------------------------------------------- cell texts

// Levels: the answer text in the logarithmic units; in W, V and A nine
// significant digits of a value that reads back as the stored level (the
// conversion to the unit and back may move the level by a step, so the
// neighbours of the converted value are tried first).
int powerText(const kx_pow* p, char* buffer, int32_t size)
{
    const scpi_unit* row = nullptr;
    scpi_unit_getPowerUnit(nullptr, &row);
    int32_t len = 0;
    if (!scpi_isLinearSuffix(row))
        return scpi_kx_pow2str(p, buffer, size, &len);
    float user = 0;
    scpi_kx_pow_unit_dev2user(p, &user);
    auto print = [&](float v) {
        const int n = std::snprintf(buffer, static_cast<std::size_t>(size), "%.9g", static_cast<double>(v));
        return n >= 0 && n < size;
    };
    // Step 0 tries the converted value itself, and steps 1 to 7 try the floats one to seven places
    // above and below it, nearest first. Nine significant digits are enough to tell neighbouring
    // floats apart, so each candidate has its own text.
    float up = user;
    float down = user;
    for (int step = 0; step < 8; step++) {
        for (const float candidate : {up, down}) {
            // The parser takes a writable text, so it gets a copy and buffer keeps the answer that
            // is returned.
            char copy[32];
            if (!print(candidate) || std::snprintf(copy, sizeof copy, "%s", buffer) >= static_cast<int>(sizeof copy))
                continue;
            kx_pow back = 0;
            if (scpi_str2kx_pow(copy, &back, 0) == 0 && back == *p)
                return 0;
        }
        up = std::nextafter(up, std::numeric_limits<float>::infinity());
        down = std::nextafter(down, -std::numeric_limits<float>::infinity());
    }
    // No candidate read back as the stored level, so the plain conversion is printed again over
    // the last one tried. An error is left for a text that does not fit the buffer.
    return print(user) ? 0 : SCPI_ERR_QUERY;
}

// Room for the longest cell: a "%.9lf" double reaches about 320 characters.
constexpr int32_t CELL_SIZE = 400;

// ---------------------------------------------------------------- reading

enum Column : int32_t { COL_FREQUENCY, COL_POWER, COL_DWELL, COL_DELAY, COL_PHASE, COLUMNS };

// The lengths say which points are valid, column by column; whatever lies beyond them is left from
// an earlier read.
struct ScratchList {
    uint32_t length[COLUMNS];
    bool ended[COLUMNS];  // an empty cell closed the column
    SweepListPoint point[SWEEP_LIST_CAPACITY];
};

// The scratch list a load fills before it replaces the active list; the
// executor is the only user.
ScratchList scratch;

// Parses one cell into the field of its column and passes on the converter's status, 0 for
// success. The default branch is the phase column, which relies on the caller having checked the
// column range.
int parseCell(Column column, char* text, SweepListPoint& p)
{
    switch (column) {
    case COL_FREQUENCY: return scpi_str2kx_freq(text, &p.frequency);
    case COL_POWER: return scpi_str2kx_pow(text, &p.power, 0);
    case COL_DWELL: return scpi_str2kx_time(text, &p.dwell);
    case COL_DELAY: return scpi_str2kx_time(text, &p.delay);
    default: return scpi_str2kx_angle(text, &p.phase);
    }
}

// Reads a list file into the scratch list: 0 or -200.
int readListFile(const char* path)
{
    // Clearing the lengths and end marks is enough to empty the scratch list, so the large point
    // array is not wiped on each read.
    std::memset(scratch.length, 0, sizeof scratch.length);
    std::memset(scratch.ended, 0, sizeof scratch.ended);
    kxcsv reader;
    if (kxcsv_open(&reader, path, ';') != 0) {
        printd("sweep_loadList(): %s not found\n", path);
        kxcsv_close(&reader);
        return SCPI_ERR_EXECUTION;
    }
    int result = 0;
    char* cell = nullptr;
    int32_t row = 0;
    int32_t column = 0;
    while (kxcsv_getCellAndItsIndex(&reader, &cell, &row, &column) == 1) {
        // The row is used as index into scratch.point below, so LIST_FILE_ROWS_MAX must not be
        // above SWEEP_LIST_CAPACITY.
        if (row < 0 || static_cast<uint32_t>(row) >= LIST_FILE_ROWS_MAX) {
            printd("sweep_loadList(): more than %u rows\n", LIST_FILE_ROWS_MAX);
            result = SCPI_ERR_EXECUTION;
            break;
        }
        if (column < 0 || column >= COLUMNS) {
            printd("sweep_loadList(): cell beyond the fifth column in row %d\n", row);
            result = SCPI_ERR_EXECUTION;
            break;
        }
        // The cast relies on the order of the Column values being the cell order that
        // sweep_storeList writes: frequency, power, dwell, delay, phase.
        const auto c = static_cast<Column>(column);
        // Stored files pad short columns with empty cells, so an empty cell is the normal end of a
        // column and not an error.
        if (cell[0] == '\0') {
            scratch.ended[c] = true;
            continue;
        }
        // A value behind an empty cell, or in a row the column skipped, would
        // land in the wrong point.
        if (scratch.ended[c] || scratch.length[c] != static_cast<uint32_t>(row)) {
            printd("sweep_loadList(): value behind the end of column %d in row %d\n", column, row);
            result = SCPI_ERR_EXECUTION;
            break;
        }
        if (parseCell(c, cell, scratch.point[row]) != 0) {
            printd("sweep_loadList(): cell of row %d, column %d does not parse\n", row, column);
            result = SCPI_ERR_EXECUTION;
            break;
        }
        // The length equals the next row the column expects. With values in rows 0 and 1 it is 2;
        // if row 2 has no cell for the column, a value in row 3 fails the comparison of 2 with 3
        // above.
        scratch.length[c]++;
    }
    kxcsv_close(&reader);
    return result;
}

// ---------------------------------------------------------------- directory

bool isRegularFile(int dirFd, const dirent* e)
{
    if (e->d_type == DT_REG)
        return true;
    // Some file systems do not report the type in the entry, and only then is the file's status
    // asked for. Links are not followed, so a symbolic link is turned down in both ways.
    if (e->d_type != DT_UNKNOWN)
        return false;
    struct stat st;
    return fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// A longer name would be cut by copyName, and the cut name would not match its entry on the next
// browsing step.
bool fitsName(const dirent* e) { return std::strlen(e->d_name) <= LIST_NAME_MAX; }

// Walks the list directory; visit(entry, regular) returns false to stop.
// False when the directory cannot be opened.
template <class Visit>
bool walkDirectory(Visit visit)
{
    DIR* dir = opendir(kx_path(LIST_DIRECTORY).c_str());
    if (dir == nullptr)
        return false;
    // The entry belongs to the directory stream and may be overwritten by the next readdir, so a
    // visitor has to copy a name it wants to keep. Entries come in the order of the file system,
    // not sorted.
    while (const dirent* e = readdir(dir)) {
        if (!visit(e, isRegularFile(dirfd(dir), e)))
            break;
    }
    closedir(dir);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- names and paths

int sweep_getAbsoluteListPath(const char* name, char* path)
{
    // A null or empty name stands for the RAM list, as does its full path. The path buffer must
    // hold LIST_PATH_SIZE characters; on an error it is left unwritten.
    if (name == nullptr || name[0] == '\0' || std::strcmp(name, RAM_LIST_PATH) == 0) {
        std::snprintf(path, LIST_PATH_SIZE, "%s", RAM_LIST_PATH);
        return 0;
    }
    const std::string_view n(name);
    if (n.size() > LIST_NAME_MAX)
        return SCPI_ERR_EXECUTION;
    // A name may come with the list directory in front or without it, and both give the same path.
    // The length limit above counts the directory if it is given.
    const std::string_view file = n.starts_with(kDirectory) ? n.substr(kDirectory.size()) : n;
    if (!userfile_isPlainName(file)) {
        printd("sweep_getAbsoluteListPath(): %s is no list name\n", name);
        return SCPI_ERR_EXECUTION;
    }
    std::snprintf(path, LIST_PATH_SIZE, "%s%.*s", LIST_DIRECTORY, static_cast<int>(file.size()), file.data());
    return 0;
}

bool sweep_isRamList(const char* name) { return name != nullptr && std::strcmp(name, RAM_LIST_PATH) == 0; }

// ---------------------------------------------------------------- store, load, check, delete

int sweep_storeList(const SweepListRecord* list, const char* name)
{
    char path[LIST_PATH_SIZE];
    int result = sweep_getAbsoluteListPath(name, path);
    if (result != 0)
        return result;

    const bool phase = hasPhase();
    // The longest column sets the number of rows. With 3 frequencies and 1 power, rows 1 and 2
    // have an empty power cell.
    uint32_t rows = std::max({list->frequencyLength, list->powerLength, list->dwellLength, list->delayLength});
    if (phase)
        rows = std::max(rows, list->phaseLength);

    std::string text;
    std::string line;
    char cell[CELL_SIZE];
    for (uint32_t i = 0; i < rows; i++) {
        const SweepListPoint& p = list->point[i];
        line.clear();
        int32_t len = 0;
        // Every row has the same separators; a short column leaves its cell empty.
        auto add = [&](bool present, int status) {
            if (present && status == 0)
                line += cell;
            return !present || status == 0;
        };
        // The conversion runs while add's arguments are evaluated, so cell already holds the new
        // text when add appends it. The index is compared with the length twice so that a missing
        // value is not converted. After a failure, ok skips the remaining conversions of the row.
        bool ok = add(i < list->frequencyLength, i < list->frequencyLength
                                                     ? scpi_kx_freq2str(&p.frequency, cell, CELL_SIZE, &len)
                                                     : 0);
        line += ';';
        ok = ok && add(i < list->powerLength, i < list->powerLength ? powerText(&p.power, cell, CELL_SIZE) : 0);
        line += ';';
        ok = ok && add(i < list->dwellLength,
                       i < list->dwellLength ? scpi_kx_time2str(&p.dwell, cell, CELL_SIZE, &len) : 0);
        line += ';';
        ok = ok && add(i < list->delayLength,
                       i < list->delayLength ? scpi_kx_time2str(&p.delay, cell, CELL_SIZE, &len) : 0);
        if (phase) {
            line += ';';
            ok = ok && add(i < list->phaseLength,
                           i < list->phaseLength ? scpi_kx_angle2str(&p.phase, cell, CELL_SIZE, &len) : 0);
        }
        if (!ok) {
            printd("sweep_storeList(): row %u does not convert\n", i);
            return SCPI_ERR_EXECUTION;
        }
        text += line;
        text += '\n';
    }
    // The file is touched only now, after every row has converted, so a conversion error leaves an
    // existing file as it was. The window object lives until the return and so spans the
    // replacement.
    KxWriteWindow window(path);
    result = userfile_replace(path, text);
    if (result != 0)
        printd("sweep_storeList(): writing %s failed\n", path);
    return result;
}

int sweep_loadList(SweepListRecord* list, const char* name)
{
    // Unlike the path function, which maps an empty name to the RAM list, loading treats it as
    // nothing to do: success, with the list and the loaded name unchanged.
    if (name == nullptr || name[0] == '\0')
        return 0;
    char path[LIST_PATH_SIZE];
    int result = sweep_getAbsoluteListPath(name, path);
    if (result != 0)
        return result;
    result = readListFile(path);
    if (result != 0)
        return result;
    // From here on nothing can fail, so a rejected file leaves the list as it was. The delay
    // column now comes from the file, which ends the automatic delay.
    list->delayAuto = 0;
    for (uint32_t i = 0; i < SWEEP_LIST_CAPACITY; i++) {
        SweepListPoint& p = list->point[i];
        const SweepListPoint& s = scratch.point[i];
        // Values past the new length keep their old content, which the new lengths then exclude.
        if (i < scratch.length[COL_FREQUENCY])
            p.frequency = s.frequency;
        if (i < scratch.length[COL_POWER])
            p.power = s.power;
        if (i < scratch.length[COL_DWELL])
            p.dwell = s.dwell;
        if (i < scratch.length[COL_DELAY])
            p.delay = s.delay;
        if (i < scratch.length[COL_PHASE])
            p.phase = s.phase;
    }
    list->frequencyLength = scratch.length[COL_FREQUENCY];
    list->powerLength = scratch.length[COL_POWER];
    list->dwellLength = scratch.length[COL_DWELL];
    list->delayLength = scratch.length[COL_DELAY];
    list->phaseLength = scratch.length[COL_PHASE];
    // Keeps the name as the caller gave it, with or without the directory, not the resolved path.
    copyName(loadedSweepListName, name);
    return 0;
}

// Runs the same parse as a load and overwrites the scratch list, but leaves the active list alone.
// The count is the longer of frequency and power: 5 frequencies and 3 powers give 5, and a file
// with dwell values alone gives 0. On failure it is 0.
int sweep_verifyList(const char* name, uint32_t* count)
{
    if (count != nullptr)
        *count = 0;
    char path[LIST_PATH_SIZE];
    int result = sweep_getAbsoluteListPath(name, path);
    if (result == 0)
        result = readListFile(path);
    if (result == 0 && count != nullptr)
        *count = std::max(scratch.length[COL_FREQUENCY], scratch.length[COL_POWER]);
    return result;
}

int sweep_deleteList(const char* name)
{
    // The asterisk has to be caught before the path is built, as it means the whole directory and
    // not one file.
    if (name != nullptr && std::strcmp(name, "*") == 0) {
        KxWriteWindow window(LIST_DIRECTORY);
        return userfile_removeAll(LIST_DIRECTORY);
    }
    char path[LIST_PATH_SIZE];
    const int result = sweep_getAbsoluteListPath(name, path);
    if (result != 0)
        return result;
    KxWriteWindow window(path);
    if (unlink(kx_path(path).c_str()) != 0) {
        printd("sweep_deleteList(): can not remove %s\n", path);
        return SCPI_ERR_EXECUTION;
    }
    return 0;
}

// ---------------------------------------------------------------- browsing

const char* sweep_getLoadedListName(void) { return loadedSweepListName; }
const char* sweep_getCurrentListName(void) { return currentSweepListName; }

int sweep_setCurrentListName(const char* name)
{
    if (name == nullptr || std::strlen(name) > LIST_NAME_MAX)
        return SCPI_ERR_EXECUTION;
    copyName(currentSweepListName, name);
    return 0;
}

// Sets the browsing position to the first regular file whose name fits; the position is empty if
// there is none or the directory does not open.
const char* sweep_getFirstListName(void)
{
    currentSweepListName[0] = '\0';
    walkDirectory([](const dirent* e, bool regular) {
        if (!regular || !fitsName(e))
            return true;
        copyName(currentSweepListName, e->d_name);
        return false;
    });
    return currentSweepListName;
}

// Passes over entries up to the current name, then takes the next usable one. With a, b, c in
// directory order, b leads to c, and c stays c. A current name that matches no entry, such as an
// empty one, also stays unchanged.
const char* sweep_getNextListName(void)
{
    bool found = false;
    const bool opened = walkDirectory([&](const dirent* e, bool regular) {
        if (!found) {
            found = std::strcmp(e->d_name, currentSweepListName) == 0;
            return true;
        }
        if (!regular || !fitsName(e))
            return true;
        copyName(currentSweepListName, e->d_name);
        return false;
    });
    if (!opened)
        printd("directory not found\n");
    return currentSweepListName;
}

// Remembers the last usable name seen before the current one. With a, b, c in directory order, c
// leads to b, and a stays a because nothing was remembered.
const char* sweep_getPrevListName(void)
{
    char previous[LIST_NAME_MAX + 1] = "";
    const bool opened = walkDirectory([&](const dirent* e, bool regular) {
        if (std::strcmp(e->d_name, currentSweepListName) == 0) {
            if (previous[0] != '\0')
                copyName(currentSweepListName, previous);
            return false;
        }
        if (regular && fitsName(e))
            copyName(previous, e->d_name);
        return true;
    });
    if (!opened)
        printd("directory not found\n");
    return currentSweepListName;
}

// Each usable name overwrites the one before, so the last one remains. It has its own buffer, so
// the browsing position does not move. Without a file the result is null, where the other browsing
// functions return a text.
const char* sweep_getLastListName(void)
{
    lastSweepListName[0] = '\0';
    const bool opened = walkDirectory([](const dirent* e, bool regular) {
        if (regular && fitsName(e))
            copyName(lastSweepListName, e->d_name);
        return true;
    });
    if (!opened)
        printd("directory not found\n");
    return lastSweepListName[0] != '\0' ? lastSweepListName : nullptr;
}

// ---------------------------------------------------------------- device operations

namespace {

SweepListRecord* listOf(Device* d) { return sweep_getActiveSweepList(d); }

int storeList(Device* d, const char* name) { return sweep_storeList(listOf(d), name); }

// The running sweep task reads the list: no load under it.
int loadList(Device* d, const char* name)
{
    const SweepRecord* s = Device_getSweepPtr(d);
    if (s != nullptr && Sweep_isListPlayed(s))
        return SCPI_ERR_SETTINGS_CONFLICT;
    return sweep_loadList(listOf(d), name);
}

int verifyList(Device*, const char* name) { return sweep_verifyList(name, nullptr); }

// Answers with success even if the file is absent or does not parse; the caller then sees a count
// of 0.
int peekList(Device*, const char* name, uint32_t* count)
{
    uint32_t n = 0;
    sweep_verifyList(name, &n);
    if (count != nullptr)
        *count = n;
    return 0;
}

int deleteList(Device*, const char* name) { return sweep_deleteList(name); }
bool isRamList(Device*, const char* name) { return sweep_isRamList(name); }
int getListAbsolutePath(Device*, const char* name, char* path) { return sweep_getAbsoluteListPath(name, path); }
const char* getLoadedListName(Device*) { return sweep_getLoadedListName(); }

}  // namespace

// The pointers without a Device parameter take the browsing functions directly; the others go
// through the wrappers above, which drop the device or look up its list.
void sweepListFile_registerDeviceFunctions(void)
{
    Device_getListAbsolutePath = getListAbsolutePath;
    Device_isRamList = isRamList;
    Device_verifyList = verifyList;
    Device_deleteList = deleteList;
    Device_loadList = loadList;
    Device_storeList = storeList;
    Device_peekList = peekList;
    Device_getCurrentListName = sweep_getCurrentListName;
    Device_getFirstListName = sweep_getFirstListName;
    Device_getNextListName = sweep_getNextListName;
    Device_getPrevListName = sweep_getPrevListName;
    Device_getLastListName = sweep_getLastListName;
    Device_setCurrentListName = sweep_setCurrentListName;
    Device_getLoadedListName = getLoadedListName;
}
