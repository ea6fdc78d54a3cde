// Every test binary runs under its own scratch KX_ROOT (made fresh at start,
// removed at the end), so nothing a test does reaches the host's system paths.
#pragma once

#include <string>

namespace kxtest {

// The scratch root of this test binary (KX_ROOT).
const std::string& root();

// Absolute host path of a system path under the scratch root.
std::string hostPath(const std::string& systemPath);

// Small file helpers for fixtures and assertions.
void writeFile(const std::string& systemPath, const std::string& content);
std::string readFile(const std::string& systemPath);
bool exists(const std::string& systemPath);
void makeDirs(const std::string& systemPath);

}  // namespace kxtest
