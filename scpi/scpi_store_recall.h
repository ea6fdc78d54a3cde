// Stored settings: *SAV n writes the answers of every setting of the device's
// stored-parameter list as a file of commands /korvane/cust/sav<n>, *RCL n runs
// such a file line by line on the File link, *SDS n deletes it. File 0 is also
// the power-on state that start-up runs as a command file.
#pragma once

#include <cstddef>
#include <cstdio>

struct scpi_link;

// The File link on which recalled lines run (NULL until start-up made it).
extern scpi_link* link_file;

inline constexpr int SCPI_SETTINGS_FILES = 1000;       // numbers 0 to 999
inline constexpr int SCPI_SETTINGS_ANSWER_ROOM = 64;    // answer room of one setting's query
inline constexpr int SCPI_SETTINGS_LINE_MAX = 69;       // characters of a line, newline included
inline constexpr const char* SCPI_SETTINGS_PREFIX = "/korvane/cust/sav";

// The system path of settings file n into buffer. False when n is out of range.
bool scpi_settingsPath(int n, char* buffer, std::size_t size);

// What *RCL n may do before it resets the device: 0 when the file exists,
// -113 for a number outside 0 to 999, -200 when the file is missing or a recall
// is already running (a recalled file never recalls).
int scpi_checkDeviceSettings(int n);

// *SAV n: 0, -113 (number, or no stored-parameter list) or -200 (file not
// writeable; the previous file stays as it was).
int scpi_storeDeviceSettings(scpi_link* link, int n);

// One line of *SAV: the query ":<header>?" on the link, errors ignored, written
// as ":<header> <answer>\n". Levels carry the power unit they were answered in:
// the user's dB unit, or dBm when the user's unit is a linear one.
int scpi_getAndStoreSetting(scpi_link* link, std::FILE* file, const char* header);

// *RCL n: every line runs as one unit on the File link, errors ignored.
// 0, -113 (number) or -200 (missing file, or called from inside a recall).
int scpi_recallDeviceSettings(scpi_link* link, int n);

// Removes the temporary files .sav<n>.tmp that a save cut short (a crash, a
// power loss) left in /korvane/cust. Start-up calls it; a save of file n
// replaces its own. Returns the number removed.
int scpi_removeStaleSettingsTemps();

// *SDS n: 0 (also for a missing file) or -113.
int scpi_deleteDeviceSettings(scpi_link* link, int n);
