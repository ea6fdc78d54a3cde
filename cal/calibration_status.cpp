// Calibration status files: per kind of sub-calibration a 3-byte file
// /korvane/dev/<kind><source> (registered, approved, cleared by a reset), and the
// status answer that joins every kind's state.
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "cal/calibration.h"
#include "core/kxdebug.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "platform/kx_path.h"
#include "scpi/scpi_codes.h"

namespace {

// Byte 0 becomes 1 at registration and byte 1 carries the approval. Byte 2 is written as 0 and
// does not enter the answer. The length must match the status[3] buffer of
// Calibration_loadCalStatus.
constexpr int STATUS_BYTES = 3;
constexpr const char* SUB_CAL_TYPE_ALL = "All";

// Takes the untranslated system path and applies kx_path itself, so callers must not do so before.
// A stat that fails for whatever reason counts as a missing file.
bool fileExists(const std::string& systemPath)
{
    struct stat st{};
    return ::stat(kx_path(systemPath).c_str(), &st) == 0;
}

unsigned sourceIndex(Device* device)
{
    // Device_getSource is an optional hook. Without it the device is treated as having source 0,
    // so the paths still end in a number.
    if (!kx_isInstalled(Device_getSource))
        return 0;
    return static_cast<uint8_t>(Device_getSource(device));
}

// The format must hold exactly one %u, which takes the source number. A result longer than 127
// characters would be cut by snprintf.
std::string sourcePath(const char* format, unsigned s)
{
    char path[128];
    std::snprintf(path, sizeof path, format, s);
    return path;
}

struct SubCalType {
    const char* name;
};

// In answer order.
constexpr std::array<SubCalType, 6> SUB_CAL_TYPES{{{"Power"}, {"OCXO"}, {"VCO"}, {"VCO_Filter"}, {"AM"}, {"PE"}}};

// The position in SUB_CAL_TYPES is also the kind number that hasData and the answer functions use,
// so reordering the table means changing those too. The comparison is case-sensitive, and "All"
// gives -1.
int kindOf(const char* name)
{
    for (std::size_t k = 0; k < SUB_CAL_TYPES.size(); ++k)
        if (std::strcmp(name, SUB_CAL_TYPES[k].name) == 0)
            return static_cast<int>(k);
    return -1;
}

// For "Power" on source 2 this gives /korvane/dev/Power2. Registration, loading and storing must
// all build the name here, or they would miss each other's file.
std::string statusPath(Device* device, const char* name)
{
    char path[128];
    std::snprintf(path, sizeof path, "/korvane/dev/%s%i", name, static_cast<int>(sourceIndex(device)));
    return path;
}

bool hasData(Device* device, int kind)
{
    const unsigned s = sourceIndex(device);
    // Without the hook cal stays null, and AM and PE then count as having no data.
    const Calibration* cal = kx_isInstalled(Device_getCalibration) ? Device_getCalibration(device) : nullptr;
    switch (kind) {
    case 0:
        return fileExists(sourcePath("/korvane/dev/calibration%u.csv", s));
    case 1:
        // This name has no source number, so the sources share one tuning file.
        return fileExists("/korvane/dev/vcotuning");
    case 2:
        // Either of the two lookup tables is enough for the VCO kind.
        return fileExists(sourcePath("/korvane/dev/LMX2820_lut%u.csv", s)) ||
               fileExists(sourcePath("/korvane/dev/lmx2595_lut%u.csv", s));
    case 3:
        return fileExists(sourcePath("/korvane/dev/LMX2820_lutFilter%u.csv", s));
    case 4:
        return cal != nullptr && cal->hasAm != 0;
    case 5:
        return cal != nullptr && cal->hasPe != 0;
    }
    return false;
}

int registerKind(Device* device, const char* name)
{
    const std::string path = statusPath(device, name);
    // An existing file is left as it is and reported as success, so registering again does not
    // lose an approval.
    if (fileExists(path)) {
        printd("    File already exists, do nothing: %s\n\n", path.c_str());
        return 0;
    }
    const uint8_t fresh[STATUS_BYTES] = {1, 0, 0};
    // A failed store is turned into SCPI_ERR_EXECUTION because that is the code forAll looks for.
    if (device_config_storeBinary(path.c_str(), fresh, sizeof fresh) != 0) {
        printd("    Not created: %s\n\n", path.c_str());
        return SCPI_ERR_EXECUTION;
    }
    printd("    Created: %s\n\n", path.c_str());
    return 0;
}

// Loads a kind's file, changes it and stores it back. -190 when it cannot be read.
template <class Change>
int changeKind(Device* device, const char* name, Change change)
{
    uint8_t status[STATUS_BYTES];
    // The file is loaded first so that bytes the change does not touch keep their values. It also
    // means a kind has to be registered before it can be approved or reset.
    if (Calibration_loadCalStatus(device, name, status) != 0) {
        printd("Sub calibration %s not supported\n", name);
        return SCPI_ERR_NOT_IMPLEMENTED;
    }
    change(status);
    return device_config_storeBinary(statusPath(device, name).c_str(), status, sizeof status);
}

// Every kind in turn for "All": a kind that was never registered is passed over,
// a file that cannot be written is reported.
template <class Each>
int forAll(Each each)
{
    // The loop goes on after a failure, so one bad file does not keep the later kinds from being
    // handled, and a later success does not clear the error.
    int result = 0;
    for (const SubCalType& type : SUB_CAL_TYPES)
        if (each(type.name) == SCPI_ERR_EXECUTION)
            result = SCPI_ERR_EXECUTION;
    return result;
}

int approveKind(Device* device, const char* name)
{
    return changeKind(device, name, [](uint8_t* s) { s[1] = 1; });
}

// Byte 0 and the file itself stay, so a reset kind is still registered and answers 1.0 instead of
// 0.0.
int resetKind(Device* device, const char* name)
{
    return changeKind(device, name, [](uint8_t* s) {
        s[1] = 0;
        s[2] = 0;
    });
}

int kindAnswer(Device* device, int kind, char* answer)
{
    const char* name = SUB_CAL_TYPES[kind].name;
    uint8_t status[STATUS_BYTES];
    char entry[48];
    // The digit before the point tells whether the status file could be read. The one after it
    // needs both the approval and the data: an approved Power kind whose CSV file is gone gives
    // "Power,1.0", with the file present "Power,1.1".
    if (Calibration_loadCalStatus(device, name, status) != 0)
        std::snprintf(entry, sizeof entry, "%s,0.0", name);
    else
        std::snprintf(entry, sizeof entry, "%s,1.%u", name, (status[1] != 0 && hasData(device, kind)) ? 1u : 0u);
    // Appends, so answer must already be a terminated string with room left.
    std::strcat(answer, entry);
    return 0;
}

}  // namespace

// Returns the loader's result, where 0 means the three bytes were read. The name is put into the
// path unchecked, so it must not be null.
int Calibration_loadCalStatus(Device* device, const char* name, uint8_t status[3])
{
    return device_config_loadBinary(statusPath(device, name).c_str(), status, STATUS_BYTES);
}

int Calibration_registerCalSubsystem(Device* device, const char* name)
{
    if (name == nullptr)
        return SCPI_ERR_ILLEGAL_PARAM;
    if (kindOf(name) >= 0)
        return registerKind(device, name);
    if (std::strcmp(name, SUB_CAL_TYPE_ALL) == 0)
        return forAll([&](const char* kind) { return registerKind(device, kind); });
    printd("Sub calibration %s not supported\n", name);
    return SCPI_ERR_NOT_IMPLEMENTED;
}

int Calibration_setCalStatusApproved(Device* device, const char* name)
{
    if (name == nullptr)
        return SCPI_ERR_ILLEGAL_PARAM;
    // "All" is no entry of SUB_CAL_TYPES, so it needs its own branch ahead of the single kinds.
    if (std::strcmp(name, SUB_CAL_TYPE_ALL) == 0)
        return forAll([&](const char* kind) { return approveKind(device, kind); });
    if (kindOf(name) >= 0)
        return approveKind(device, name);
    printd("Sub calibration %s not supported\n", name);
    return SCPI_ERR_NOT_IMPLEMENTED;
}

int Calibration_resetCalStatus(Device* device, const char* name)
{
    if (name == nullptr) {
        // The text is passed as a literal because a null pointer for %s would be undefined
        // behaviour.
        printd("Sub calibration %s not supported\n", "(null)");
        return SCPI_ERR_ILLEGAL_PARAM;
    }
    if (std::strcmp(name, SUB_CAL_TYPE_ALL) == 0)
        return forAll([&](const char* kind) { return resetKind(device, kind); });
    if (kindOf(name) >= 0)
        return resetKind(device, name);
    printd("Sub calibration %s not supported\n", name);
    return SCPI_ERR_NOT_IMPLEMENTED;
}

int Calibration_getPowerCalStatus(Device* device, char* answer)
{
    return kindAnswer(device, 0, answer);
}

int Calibration_getOxcoCalStatus(Device* device, char* answer)
{
    return kindAnswer(device, 1, answer);
}

int Calibration_getVcoCalStatus(Device* device, char* answer)
{
    return kindAnswer(device, 2, answer);
}

int Calibration_getVcoFilterCalStatus(Device* device, char* answer)
{
    return kindAnswer(device, 3, answer);
}

int Calibration_getAmCalStatus(Device* device, char* answer)
{
    return kindAnswer(device, 4, answer);
}

int Calibration_getPeCalStatus(Device* device, char* answer)
{
    return kindAnswer(device, 5, answer);
}

int Calibration_getCalStatus(Device* device, char* answer)
{
    if (answer == nullptr)
        return SCPI_ERR_ILLEGAL_PARAM;
    // The caller's buffer may already hold text. The old end is remembered so that the log line
    // shows just the part added here. The six entries with their five semicolons take 55
    // characters, plus the terminator.
    char* start = answer + std::strlen(answer);
    using Answer = int (*)(Device*, char*);
    // Same order as SUB_CAL_TYPES, which fixes the order of the entries in the answer.
    constexpr Answer kinds[] = {Calibration_getPowerCalStatus,    Calibration_getOxcoCalStatus,
                                Calibration_getVcoCalStatus,      Calibration_getVcoFilterCalStatus,
                                Calibration_getAmCalStatus,       Calibration_getPeCalStatus};
    bool first = true;
    for (Answer kind : kinds) {
        if (!first)
            std::strcat(answer, ";");
        first = false;
        kind(device, answer);
    }
    printd("    Cal Status: %s\n\n", start);
    return 0;
}

void Calibration_registerDeviceFunctions(void)
{
    // Until this has run, calls through these four hooks do not reach the functions above.
    // Device_getSource and Device_getCalibration are not set here.
    Device_registerCalStatus = Calibration_registerCalSubsystem;
    Device_setCalStatusApproved = Calibration_setCalStatusApproved;
    Device_resetCalStatus = Calibration_resetCalStatus;
    Device_getCalStatus = Calibration_getCalStatus;
}
