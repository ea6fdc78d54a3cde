// What the list and flatness files share: the check of a user file name, the
// write window of the protected file system, and a file replaced whole.
#pragma once

#include <string_view>

// A plain file name: not empty, no "/", not "." or "..".
bool userfile_isPlainName(std::string_view name);

// Write access to /korvane while it lives, when the system path lies there.
class KxWriteWindow {
public:
    explicit KxWriteWindow(const char* systemPath);
    ~KxWriteWindow();
    KxWriteWindow(const KxWriteWindow&) = delete;
    KxWriteWindow& operator=(const KxWriteWindow&) = delete;

private:
    bool open_;
};

// The file at a system path gets text, through a temporary file beside it that
// is renamed over it after a checked close: 0, or -200 with the old file kept.
int userfile_replace(const char* systemPath, std::string_view text);

// Removes the regular files of a directory (system path ending in "/") whose
// names do not begin with ".": 0, or -200 when one cannot be removed.
int userfile_removeAll(const char* systemDirectory);
