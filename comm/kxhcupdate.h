// The front-panel settings mirror as the command tree and the device modules see
// it. A setting sender reads its setting's current value through the device and
// sends one line (short header, blank, value) to the panel; nothing is sent, and
// -1 returned, when no panel is connected or the value cannot be read. The
// callers rely only on the line being sent and ignore the result.
//
// The panel link implements the senders. Until then the bodies here only report
// each call to a recorder, which tests install to observe the mirror.
#pragma once

struct Device;

#define HC_SENDER(name) int hcupdate_##name(Device* device);
#define HC_NOTICE(name) int hcupdate_##name();
#include "comm/kxhcupdate_senders.def"
#undef HC_SENDER
#undef HC_NOTICE

// One fixed line ("%s\n") to the panel, without waiting.
int hcupdate(const char* text);

// Battery level (1, 3, 4, 5 or 6) to the panel.
int hcupdate_batteryState(int level);

// The panel's display switch, as operations of a bool leaf: 1 when a panel is
// connected and its display not disabled; enable/disable give -241 without panel.
bool hcupdate_isDisplayEnabled(Device* device);
int hcupdate_enableDisplay(Device* device);
int hcupdate_disableDisplay(Device* device);

// Observer of every sender call: the sender's name ("hcupdate_rfOutputState") and,
// for hcupdate(), its text (else NULL). NULL removes the recorder.
using hcupdate_recorder = void (*)(const char* sender, const char* text);
void hcupdate_setRecorder(hcupdate_recorder recorder);
