// Every file, directory and device name the firmware touches goes through here.
// With KX_ROOT set, an absolute system path "/x/y" names "$KX_ROOT/x/y", so a test
// or demo unit lives entirely under a scratch folder; unset, paths stand as written.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// The scratch root, or nullptr when the firmware runs on a real unit.
const char* kx_root();

// True when KX_ROOT is set: system commands then reach recording stand-ins.
bool kx_isScratch();

// Resolve a system path. Relative paths are returned unchanged.
std::string kx_path(std::string_view systemPath);

// C-buffer form for code that keeps fixed buffers. Returns the length of the
// resolved path, or -1 (and an empty buffer) when it does not fit in size bytes.
int kx_pathTo(char* out, std::size_t size, std::string_view systemPath);

// A system file opened through the path layer, closed when it goes out of scope.
struct KxFile {
    std::FILE* f;
    KxFile(std::string_view systemPath, const char* mode);
    ~KxFile();
    explicit operator bool() const { return f != nullptr; }
    KxFile(const KxFile&) = delete;
    KxFile& operator=(const KxFile&) = delete;
};
