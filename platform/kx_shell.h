// What the firmware runs as system commands. On a unit, commands run as written.
// With KX_ROOT set, system programs (protection scripts, shutdown, killall, ifconfig,
// route, ifplugd, iptables, su, the installer, ...) resolve to recording stand-ins in
// platform/standins/ that append one line, "name arg ...", to the call log under the
// scratch root and do nothing else; paths in command texts resolve under the root.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// System path of the stand-ins' call log; its file is kx_path(KX_CALL_LOG).
inline constexpr const char* KX_CALL_LOG = "/calls.log";

// Host path of the call log (empty without KX_ROOT).
std::string kx_shellCallLog();

// The program that runs for a system command name ("shutdown", "/bin/write_kx",
// "/root/janitor.sh"): under KX_ROOT the stand-in (a generic recorder for names
// without a stand-in of their own), else the name unchanged. Plain utilities that
// only touch files (echo, rm, du, df, mkdir, chmod, sleep, sed, ...) stay as they are.
std::string kx_shellProgram(std::string_view name);

// A fixed command text as it runs: under KX_ROOT every program word goes through
// kx_shellProgram and every absolute path through kx_path (quoted); else unchanged.
// Only for texts the firmware writes itself: outside values must be validated
// before they are put into a command text, or be passed with kx_shellSpawn.
std::string kx_shellCommandText(std::string_view text);

// Runs argv[0] (through kx_shellProgram) with the argument vector, no shell, and
// waits. Result: the wait status (127 << 8 when the program cannot be started), or -1.
int kx_shellSpawn(const std::vector<std::string>& argv);
