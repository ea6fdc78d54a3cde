// List files: the active list stored into and loaded from plain text files in
// the user list directory, their check, removal and the browsing of the
// directory one name at a time. One line per point, cells separated by ";":
// frequency; power; dwell; delay (and the phase with option PHS). A short
// column leaves its cells empty in the rows beyond its length.
//
// A name is a plain file name inside the list directory (or the directory's
// full path in front of one); anything else is refused before a file is
// touched. No name, an empty one or the RAM list's path name the RAM list,
// the exchange file of the block-data transfers.
//
// Everything runs on the executor thread.
#pragma once

#include <cstdint>

struct Device;
struct SweepListRecord;

inline constexpr const char* LIST_DIRECTORY = "/korvane/cust/list/";
inline constexpr const char* RAM_LIST_PATH = "/media/ram/list.csv";
inline constexpr int LIST_NAME_MAX = 32;
// Room a caller gives for a resolved path (terminator included).
inline constexpr int LIST_PATH_SIZE = 64;
inline constexpr uint32_t LIST_FILE_ROWS_MAX = 10000;

// The system path of a name into path (LIST_PATH_SIZE bytes): 0, or -200 for
// a name longer than 32 characters or one that is not a plain file name.
int sweep_getAbsoluteListPath(const char* name, char* path);
bool sweep_isRamList(const char* name);

// 0 or -200 (bad name, the file cannot be written; an old file is kept).
int sweep_storeList(const SweepListRecord* list, const char* name);
// No name: 0 and nothing changes. Otherwise the file replaces the list's
// columns only when it reads completely: 0, or -200 (bad name, missing file,
// a cell that does not parse, a value behind an empty cell of its column, a
// sixth cell, more than 10000 rows) with the list and the loaded name kept.
int sweep_loadList(SweepListRecord* list, const char* name);
// The same reading without a list: 0 or -200; count (may be NULL) gets the
// longer of the frequency and power columns, 0 when the check fails.
int sweep_verifyList(const char* name, uint32_t* count);
// One file, or every list file for "*". 0 or -200 (bad name, a file that
// cannot be removed).
int sweep_deleteList(const char* name);

const char* sweep_getLoadedListName(void);
const char* sweep_getCurrentListName(void);
// 0, or -200 without a name or with one longer than 32 characters.
int sweep_setCurrentListName(const char* name);
// Browsing in the file system's order (not sorted); regular files only.
const char* sweep_getFirstListName(void);
const char* sweep_getNextListName(void);
const char* sweep_getPrevListName(void);
// The last list file's name, or NULL when there is none. The cursor stays.
const char* sweep_getLastListName(void);

// The editing, query and automatic-delay operations of the active list, and
// the file and name operations; part of the sweep module's registration.
void sweepListEdit_registerDeviceFunctions(void);
void sweepListFile_registerDeviceFunctions(void);
