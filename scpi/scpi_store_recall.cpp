#include "scpi/scpi_store_recall.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/kxdebug.h"
#include "core/kxstuff.h"
#include "device/device_fptrs.h"
#include "platform/kx_path.h"
#include "scpi/scpi_codes.h"
#include "scpi/scpi_link.h"
#include "scpi/scpi_units.h"
#include "tree/scpi_parser.h"

// Start-up defines the File link for real; until it exists a recall runs on the
// link that asked for it.
__attribute__((weak)) scpi_link* link_file = nullptr;

namespace {

// Headers whose answer is a level in the user power unit. Their lines carry the
// unit, so that a recall sets the same level whatever unit is current then.
constexpr std::array<std::string_view, 3> kLevelHeaders = {"POW", "POW:STAR", "POW:STOP"};

// Longest header that fits ":<header>?" in the query buffer.
constexpr std::size_t kHeaderMax = 48;

// Set while a settings file runs: a recalled file cannot recall another one.
bool recallRunning = false;

bool inRange(int n) { return n >= 0 && n < SCPI_SETTINGS_FILES; }

// The link's stored path, kept across the nested units of a store or a recall.
struct StoredPathGuard {
    scpi_link* link;
    char saved[SCPI_LINK_STORED_PATH];
    std::ptrdiff_t cursor;
    explicit StoredPathGuard(scpi_link* l) : link(l)
    {
        std::memcpy(saved, link->storedPath, sizeof saved);
        cursor = link->storedPathCursor != nullptr ? link->storedPathCursor - link->storedPath : 0;
    }
    ~StoredPathGuard()
    {
        std::memcpy(link->storedPath, saved, sizeof saved);
        link->storedPathCursor = link->storedPath + cursor;
    }
    StoredPathGuard(const StoredPathGuard&) = delete;
    StoredPathGuard& operator=(const StoredPathGuard&) = delete;
};

// Runs one unit on the link with errors ignored and returns the answer length.
// A nested unit must not leave a list handler behind: it would take the next
// unit of the link as list text.
int runUnit(scpi_link* link, char* unit, char* answer)
{
    link->storedPath[0] = '\0';
    link->storedPathCursor = link->storedPath;
    int n = scpi_parser(link, unit, answer, SCPI_SETTINGS_ANSWER_ROOM, 0, 1);
    link->listContinuation = nullptr;
    return n;
}

// The power unit as a suffix the level converter reads back.
void powerUnitSuffix(char* out, std::size_t size)
{
    char name[sizeof(scpi_unit::name) + 1] = {};
    const scpi_unit* row = nullptr;
    scpi_unit_getPowerUnit(name, &row);
    if (row != nullptr && row->type == SCPI_UNIT_DBW && row->power == -3)
        std::snprintf(out, size, "dBm");
    else
        std::snprintf(out, size, "%s", name);
}

// A level answered in a linear unit (W, V, A and their parts) keeps only the
// digits of six decimals, and nothing of a small level: such levels are queried
// and stored in dBm. The dB units keep the user's unit in the file.
class LevelUnitForStore {
public:
    LevelUnitForStore()
    {
        scpi_unit_getPowerUnit(nullptr, &previous_);
        switched_ = previous_ != nullptr && (previous_->type == SCPI_UNIT_LINEAR ||
                                             previous_->type == SCPI_UNIT_VOLT ||
                                             previous_->type == SCPI_UNIT_AMPERE);
        if (switched_)
            unitPower.current.store(&unitPower.rows[0], std::memory_order_relaxed);  // dBm
    }
    ~LevelUnitForStore()
    {
        if (switched_)
            unitPower.current.store(previous_, std::memory_order_relaxed);
    }
    LevelUnitForStore(const LevelUnitForStore&) = delete;
    LevelUnitForStore& operator=(const LevelUnitForStore&) = delete;

private:
    const scpi_unit* previous_ = nullptr;
    bool switched_ = false;
};

// Reads one line of at most SCPI_SETTINGS_LINE_MAX characters (newline included)
// into line, without its newline. 1 for a line to run, 0 for one to skip (empty,
// over-long or without newline: nothing of it runs), -1 at the end of the file.
int readLine(std::FILE* file, char* line)
{
    int len = 0;
    bool tooLong = false;
    for (;;) {
        int c = std::fgetc(file);
        if (c == EOF)
            return len == 0 && !tooLong ? -1 : 0;
        if (c == '\n') {
            if (tooLong || len == 0)
                return 0;
            line[len] = '\0';
            return 1;
        }
        if (len < SCPI_SETTINGS_LINE_MAX - 1)
            line[len++] = static_cast<char>(c);
        else
            tooLong = true;
    }
}

// Writes all of text; false on a short write.
bool writeAll(std::FILE* file, const char* text, std::size_t n)
{
    return std::fwrite(text, 1, n, file) == n;
}

}  // namespace

bool scpi_settingsPath(int n, char* buffer, std::size_t size)
{
    if (!inRange(n))
        return false;
    int w = std::snprintf(buffer, size, "%s%d", SCPI_SETTINGS_PREFIX, n);
    return w > 0 && static_cast<std::size_t>(w) < size;
}

int scpi_checkDeviceSettings(int n)
{
    char path[64];
    if (!scpi_settingsPath(n, path, sizeof path))
        return SCPI_ERR_UNDEFINED_HEADER;
    if (recallRunning)
        return SCPI_ERR_EXECUTION;
    return access(kx_path(path).c_str(), R_OK) == 0 ? 0 : SCPI_ERR_EXECUTION;
}

int scpi_getAndStoreSetting(scpi_link* link, std::FILE* file, const char* header)
{
    bool isLevel = false;
    for (std::string_view h : kLevelHeaders)
        isLevel = isLevel || h == header;

    char unit[kHeaderMax + 4];
    char answer[SCPI_SETTINGS_ANSWER_ROOM + SCPI_LINK_ANS_SPARE] = {};
    char suffix[16] = "";
    std::snprintf(unit, sizeof unit, ":%s?", header);
    int n = 0;
    if (isLevel) {
        LevelUnitForStore storeUnit;
        n = runUnit(link, unit, answer);
        suffix[0] = ' ';
        powerUnitSuffix(suffix + 1, sizeof suffix - 1);
    } else {
        n = runUnit(link, unit, answer);
    }

    // The answer as one line: an empty answer line (a single NUL) is empty, and
    // nothing behind a line break may reach the file, where it would be a command.
    n = std::clamp(n, 0, SCPI_SETTINGS_ANSWER_ROOM - 1);
    answer[n] = '\0';
    answer[std::strcspn(answer, "\r\n")] = '\0';

    if (answer[0] == '\0')
        suffix[0] = '\0';  // a failed query stays an empty value

    char line[kHeaderMax + SCPI_SETTINGS_ANSWER_ROOM + sizeof suffix + 4];
    int w = std::snprintf(line, sizeof line, ":%s %s%s\n", header, answer, suffix);
    if (w < 0 || !writeAll(file, line, static_cast<std::size_t>(w)))
        return SCPI_ERR_EXECUTION;
    return 0;
}

int scpi_storeDeviceSettings(scpi_link* link, int n)
{
    char path[64];
    if (!scpi_settingsPath(n, path, sizeof path))
        return SCPI_ERR_UNDEFINED_HEADER;
    Device* device = parser != nullptr ? parser->device : nullptr;
    if (!kx_isInstalled(Device_getStoredScpiParameters))
        return SCPI_ERR_UNDEFINED_HEADER;
    const char* list = Device_getStoredScpiParameters(device);
    if (list == nullptr)
        return SCPI_ERR_UNDEFINED_HEADER;

    // Written beside the target and renamed over it only when complete, so a
    // full disk or a crash never leaves a truncated settings file.
    const std::string target = kx_path(path);
    char tempPath[64];
    std::snprintf(tempPath, sizeof tempPath, "/korvane/cust/.sav%d.tmp", n);
    const std::string temp = kx_path(tempPath);
    kxstuffWriteKx();
    std::FILE* file = std::fopen(temp.c_str(), "w");
    if (file == nullptr) {
        printd("scpi_storeDeviceSettings(): opening %s for writing failed\n", path);
        kxstuffProtectKx();
        return SCPI_ERR_EXECUTION;
    }

    bool ok = true;
    {
        StoredPathGuard keep(link);
        const char* p = list;
        while (const char* nl = std::strchr(p, '\n')) {
            std::size_t len = static_cast<std::size_t>(nl - p);
            if (len > 0 && len <= kHeaderMax) {
                char header[kHeaderMax + 1];
                std::memcpy(header, p, len);
                header[len] = '\0';
                ok = scpi_getAndStoreSetting(link, file, header) == 0 && ok;
            }
            p = nl + 1;
        }
    }
    ok = writeAll(file, "\n", 1) && ok;
    ok = std::fflush(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (ok)
        ok = std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        std::remove(temp.c_str());
        printd("scpi_storeDeviceSettings(): writing %s failed\n", path);
    }
    kxstuffProtectKx();
    return ok ? 0 : SCPI_ERR_EXECUTION;
}

int scpi_recallDeviceSettings(scpi_link* link, int n)
{
    char path[64];
    if (!scpi_settingsPath(n, path, sizeof path))
        return SCPI_ERR_UNDEFINED_HEADER;
    if (recallRunning) {
        printd("scpi_recallDeviceSettings(): %s not recalled from inside a recall\n", path);
        return SCPI_ERR_EXECUTION;
    }
    KxFile file(path, "r");
    if (!file)
        return SCPI_ERR_EXECUTION;

    // The lines run on the File link, whatever link asked for the recall.
    scpi_link* fileLink = link_file != nullptr ? link_file : link;
    recallRunning = true;
    {
        StoredPathGuard keep(fileLink);
        char line[SCPI_SETTINGS_LINE_MAX + 1];
        char answer[SCPI_SETTINGS_ANSWER_ROOM + SCPI_LINK_ANS_SPARE];
        int r;
        while ((r = readLine(file.f, line)) >= 0) {
            if (r == 1)
                runUnit(fileLink, line, answer);
        }
    }
    recallRunning = false;
    return 0;
}

namespace {

// ".sav<n>.tmp" with n a settings number.
bool isSettingsTemp(std::string_view name)
{
    constexpr std::string_view head = ".sav", tail = ".tmp";
    if (name.size() <= head.size() + tail.size() || !name.starts_with(head) || !name.ends_with(tail))
        return false;
    const std::string_view digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    if (digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return true;
}

}  // namespace

int scpi_removeStaleSettingsTemps()
{
    return kxstuff_removeStaleFiles("/korvane/cust", isSettingsTemp);
}

int scpi_deleteDeviceSettings(scpi_link*, int n)
{
    char path[64];
    if (!scpi_settingsPath(n, path, sizeof path))
        return SCPI_ERR_UNDEFINED_HEADER;
    kxstuffWriteKx();
    std::remove(kx_path(path).c_str());
    kxstuffProtectKx();
    return 0;
}
