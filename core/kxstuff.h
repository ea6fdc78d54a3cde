// Processes and files of the runtime foundation: the one shell runner, the
// file-system classes and protection switches, user and process memory figures,
// thread start with an explicit stack, and small text, bit-field and timing helpers.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/kxstuff_time.h"
#include "core/kxtypes.h"

// Size of the runner's command buffer; longer commands (over 510 characters) are refused.
inline constexpr std::size_t KXSTUFF_SYSTEM_BUFFER = 512;
inline constexpr std::size_t KXSTUFF_SYSTEM_MAX_COMMAND = 510;
// Size of the private stack the runner's child starts on.
inline constexpr std::size_t KXSTUFF_SYSTEM_CHILD_STACK = 4800;

// Largest use of the runner's child stack seen so far, in bytes.
extern unsigned int sused_max;

// Runs the command text with "/bin/sh -c" and waits for it. Result: the wait status
// (0 for exit code 0; 127 << 8 when the shell could not be started), -1 when
// waiting failed, -200 when the text is longer than 510 characters (nothing runs).
// Serialised by a lock of its own. Under KX_ROOT the text first goes through
// kx_shellCommandText (platform/kx_shell.h).
int kxstuffSystem(const char* command);

// Async-signal-safe status-file write for signal handlers: writes text and a line
// break to /media/ram/kx_framework_status with open/write/close, no shell, no lock.
// Same file content as "echo <text> > /media/ram/kx_framework_status".
void kxstuffWriteStatusFromSignal(const char* text);

// File-system class of a system path (1 or 0).
int kxstuffIsTempFile(const char* path);     // "/media/ram/" or "/korvane/temp/"
int kxstuffIsKxFile(const char* path);       // under "/korvane/", not temporary
int kxstuffIsStorageFile(const char* path);  // under "/storage/"
int kxstuffIsRootFile(const char* path);     // none of the above

// Protection switches: -1 when the program is not executable (nothing done), else
// the runner's status.
int kxstuffProtectKx(void);
int kxstuffWriteKx(void);
int kxstuffProtectRoot(void);
int kxstuffWriteRoot(void);
int kxstuffProtectStorage(void);
int kxstuffWriteStorage(void);
int kxstuffReadStorage(void);

// Uploads. A received file is written into a temporary ".FU." plus six
// characters in its target's directory (hidden from listings, and the rename
// stays on one file system) and replaces the target only when it arrived whole
// and its check took it, so a refused or cut upload leaves the target as it was.
// A check: (argument, target, temporary), system paths; 0 takes the file.
using KxUploadCheck = int (*)(void* argument, const char* target, const char* received);
// Room for the system path of a temporary beside a target of up to 131 characters.
inline constexpr std::size_t KXSTUFF_UPLOAD_TEMP_SIZE = 144;
// Creates the temporary beside the target (system path); its system path goes
// to temp (KXSTUFF_UPLOAD_TEMP_SIZE bytes). The descriptor (mode 0600), or -1
// with temp empty.
int kxstuff_createUploadTemp(const char* target, char* temp);
// Ends an upload whose temporary is closed: when complete, the check (if any)
// runs on it and a 0 renames it over the target; otherwise the temporary is
// removed. 0 when the target was replaced, else the check's result or -200.
int kxstuff_finishUpload(const char* target, const char* temp, bool complete, KxUploadCheck check,
                         void* argument);
// A name the temporaries take.
bool kxstuff_isUploadTemp(std::string_view name);
// Removes the files of a directory (system path) whose names isStale picks,
// such as those a crash left half written, with its file system writeable
// around the removal. Returns the number removed.
int kxstuff_removeStaleFiles(const char* directory, bool (*isStale)(std::string_view name));

// User memory below /korvane/cust/ (used) and free on the /korvane/ file system
// (available), in bytes. 0, or -200 when a figure cannot be read (values already
// stored stay).
int kxstuff_getUserMemoryStats(uint64_t* available, uint64_t* used);
// Wipes /korvane/cust/ and makes its empty directories again (mode 0755).
int kxstuff_deleteUserMemory(void);

// Virtual size of the process in bytes and locked memory in kB; either pointer may
// be null; a figure that cannot be read is 0. Result 0.
int kxstuff_printMemoryUsage(uint64_t* virtualSize, uint64_t* lockedKb);

// Thread stack sizes used at start-up, by the VXI-11 service and the FPGA transmit thread.
inline constexpr std::size_t KXSTUFF_STACK_DEFAULT = 16384;
inline constexpr std::size_t KXSTUFF_STACK_VXI11 = 32768;
// Creates a thread with the given stack size (raised to the host's minimum where
// it is lower). 0, or -200 when a step failed (each failure printed).
int kxstuffPthreadCreate(pthread_t* thread, void* (*start)(void*), void* arg, std::size_t stackSize);

// Formats at *pos into at most *room bytes, advances *pos and lowers *room by the
// formatted length (never past the terminator, room never below 0). Returns the full
// formatted length, so a truncation stays visible.
int strappend(char** pos, std::size_t* room, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Case-insensitive compare: difference of the first unequal lower-cased characters.
int strcicmp(const char* a, const char* b);
// Sorts the separator-separated tokens of text in place. The buffer must hold one
// character more than the text. 0, or -321 when a token is 49 characters or longer
// (text left as it was).
int sortCsvLine(char* text, char separator);

// Bits msb..lsb of word moved down to bit 0; and the reverse write.
uint32_t getBfU32(uint32_t word, unsigned msb, unsigned lsb);
void setBfU32(uint32_t* word, unsigned msb, unsigned lsb, uint32_t value);

// Minimum point time in microseconds for a step from b to a (Zov timing option).
uint32_t kxstuff_getZovMinimumTiming_us(const kx_freq* a, const kx_freq* b);

// Potentiometer value nearest to ohms: 538 + 244 k, k in 0..1022.
int roundResistance(int ohms);
// Low 8 bits of value as '0'/'1', most significant first, and a terminator (9 bytes).
void uint8ToBin(uint8_t value, char* buffer);
// Writes text and a line break to the serial console /dev/ttyS0.
void kxstuffTTYMessage(const char* text);
