// The front-panel settings mirror. A setting sender reads its setting's current
// value through the device and sends one line (short header, blank, value,
// newline) to the panel on port 1 (comm/kxhc.h); nothing is sent, and -1
// returned, when no panel is connected or the value's operation is not installed.
// Senders never carry a value from the caller, so they can be called at any time.
// The callers rely only on the line being sent and ignore the result.
//
// The per-setting senders and the limits come from one list,
// comm/kxhcupdate_senders.def; the fixed and special lines are declared below.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"

struct Device;
struct Kxhc;

// ---------------------------------------------------------------- line writers

inline constexpr int KXHCUPDATE_LINE_SIZE = 1024;

// The record that every sender writes to; set by Kxhcupdate_init (also without a panel).
extern Kxhc* kxhcs;
void Kxhcupdate_init(Kxhc* hc);
// The text and a newline, built in a buffer of its own (the caller's text stays as it is).
int Kxhcupdate(const char* text);
// "%s\n" of the text into a 1,024-byte buffer, written as built.
int hcupdate(const char* text);
// The bytes as they are.
int Kxhcupdate_n(const char* bytes, int count);

// ---------------------------------------------------------------- typed formatters

// Each returns -1 and sends nothing when the panel is not connected or the getter
// is NULL or the sentinel; otherwise it sends "header value" and returns 0.
int hcupdate_tState(const char* header, bool (*getter)(Device*), Device* device);
int hcupdate_tUint32(const char* header, uint32_t (*getter)(Device*), Device* device);
int hcupdate_tDouble(const char* header, double (*getter)(Device*), Device* device);
int hcupdate_tAngle(const char* header, const kx_angle* (*getter)(Device*), Device* device);
int hcupdate_tTime(const char* header, const kx_time* (*getter)(Device*), Device* device);
// The same for a time getter that returns its value (seconds) directly.
int hcupdate_tTime(const char* header, double (*getter)(Device*), Device* device);
int hcupdate_tPow(const char* header, const kx_pow* (*getter)(Device*), Device* device);
int hcupdate_tFreq(const char* header, const kx_freq* (*getter)(Device*), Device* device);
// The whole line is the member's text, sent only when the predicate holds (else 0).
int hcupdate_tEnumMember(const char* line, bool (*predicate)(Device*), Device* device);
int hcupdate_tFloat(const char* header, float (*getter)(Device*, void*), void* user, Device* device);
int hcupdate_tDoubleArray(const char* header, uint32_t (*count)(Device*, void*),
                          const double* (*array)(Device*, void*), void* user, Device* device);

// ---------------------------------------------------------------- per-setting senders

#define HC_ROW(dump, group, name, header, formatter, slot) int hcupdate_##name(Device* device);
#define HC_ROW_ABSENT HC_ROW
#define HC_ROW_N(dump, group, name, header, formatter, slot) int hcupdate_##name(Device* device, int n);
#define HC_ROW_ABSENT_N HC_ROW_N
#define HC_ENUM(dump, group, name) int hcupdate_##name(Device* device);
#define HC_ENUM_N(dump, group, name) int hcupdate_##name(Device* device, int n);
#define HC_ENUM_SELECT(dump, group, name, selectSlot) HC_ENUM_N(dump, group, name)
#define HC_MEMBER(line, slot)
#define HC_MEMBER_ABSENT(line, slot)
#define HC_END
#define HC_EMPTY(dump, group, name) int hcupdate_##name(Device* device);
#define HC_SPECIAL(dump, name)
#define HC_LIMIT(touch, header, formatter, minSlot, maxSlot)
#define HC_LIMIT_ABSENT HC_LIMIT
#include "comm/kxhcupdate_senders.def"

// ---------------------------------------------------------------- fixed and special lines

int hcupdate_rst();                   // "*RST"
int hcupdate_remoteOPC();             // "*OPC"
int hcupdate_lock();                  // "SYST:LOCK"
int hcupdate_release();               // "SYST:LOCK:REL"
int hcupdate_connectLan();            // "SYST:COMM:CONN LAN"
int hcupdate_disconnectLan();         // "SYST:COMM:DISC LAN"
int hcupdate_connectUsb();
int hcupdate_disconnectUsb();
int hcupdate_connectGpib();
int hcupdate_disconnectGpib();
int hcupdate_resetHcCommandParser();  // ": ", resets the panel's command path
int hcupdate_ready(Device* device);   // "DIAG:HC:READ", end of the start-up dump
int hcupdate_batteryState(int level); // "BATT %d"
int hcupdate_ipAddress();             // SYST:COMM:SOCK:ADDR "<own IPv4 address>"
int hcupdate_gpibAddress(Device* device);  // SYST:COMM:GPIB:ADDR <address>; nothing without GPIB
int hcupdate_displayState(Device* device); // "DISP:ENAB 1" or "DISP:ENAB 0"
int hcupdate_options(Device* device);      // *OPT "<options>"
int Kxhcupdate_sn(Device* device);         // "mserial-no=<sn>?<name>" ending in two newlines

// Specials with their own value rules; -1 when the slot they read is missing.
int hcupdate_pulmState(Device* device);
int hcupdate_roscOutp(Device* device);
int hcupdate_roscLock(Device* device);
int hcupdate_roscSour(Device* device);  // EXTV, EXT or INT; a missing slot counts as false
int hcupdate_roscOutpFreq(Device* device);
int hcupdate_roscExtFreq(Device* device);
int hcupdate_roscExtVarFreq(Device* device);
int hcupdate_dmeAddPulseSel(Device* device);  // sends nothing

// Questionable-status conditions: "PTR:<condition>" when it becomes true,
// "NTR:<condition>" when it clears.
int hcupdate_setQuesTime(Device* device);
int hcupdate_clearQuesTime(Device* device);
int hcupdate_setQuesModPm(Device* device);
int hcupdate_clearQuesModPm(Device* device);
int hcupdate_setQuesModPulmWidt(Device* device);
int hcupdate_clearQuesModPulmWidt(Device* device);
int hcupdate_setQuesModPulmSpac(Device* device);
int hcupdate_clearQuesModPulmSpac(Device* device);
int hcupdate_setQuesModPulmPer(Device* device);
int hcupdate_clearQuesModPulmPer(Device* device);
int hcupdate_setQuesPow(Device* device);
int hcupdate_clearQuesPow(Device* device);
int hcupdate_setQuesModDmePulseForm(Device* device);
int hcupdate_clearQuesModDmePulseForm(Device* device);
int hcupdate_setQuesModDmePulseOverlap(Device* device);
int hcupdate_clearQuesModDmePulseOverlap(Device* device);
int hcupdate_setQuesModChirp(Device* device);
int hcupdate_clearQuesModChirp(Device* device);

// The panel's display switch, as operations of a bool leaf: 1 when a panel is
// connected and its display not disabled; enable/disable give -241 without panel.
bool hcupdate_isDisplayEnabled(Device* device);
int hcupdate_enableDisplay(Device* device);
int hcupdate_disableDisplay(Device* device);

// The panel's EEPROM write count (DIAGnostic:HC:EE:WC?): 0 with the count, -241
// without a panel, -200 when no reply came within 100 polls of 10 ms.
int Kxhcupdate_getEepromWriteCycles(int32_t* cycles);

// ---------------------------------------------------------------- dumps

// ": ", then the limits: FREQ, FREQ:SPAN, POW, POW:SPAN; the STM touch panel's long list.
int hcupdate_constants(Device* device);
// Every mirrored setting in the dump's fixed order, ending with "NTR:POW".
int hcupdate_settings(Device* device);

// ---------------------------------------------------------------- observing

// Observer of every sender call from outside the mirror: the sender's name
// ("hcupdate_rfOutputState") and, for hcupdate(), its text (else NULL). A dump
// reports itself, not the senders it calls. NULL removes the recorder.
using hcupdate_recorder = void (*)(const char* sender, const char* text);
void hcupdate_setRecorder(hcupdate_recorder recorder);
