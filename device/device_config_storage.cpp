// The four primitives through which per-unit files are read and written.
#include <cstdio>
#include <cstring>

#include "core/kxstuff.h"
#include "device/device_config.h"
#include "platform/kx_path.h"

namespace {

using File = KxFile;

// The product file system is writeable for exactly the lifetime of this object.
struct WriteEnabled {
    WriteEnabled() { kxstuffWriteKx(); }
    ~WriteEnabled() { kxstuffProtectKx(); }
    WriteEnabled(const WriteEnabled&) = delete;
    WriteEnabled& operator=(const WriteEnabled&) = delete;
};

int store(const char* path, const void* data, std::size_t n)
{
    // Declared before the file is opened, so protection is lifted in time and comes back on every
    // return, after the file has been closed.
    WriteEnabled writeable;
    std::FILE* f = std::fopen(kx_path(path).c_str(), "wb");
    if (f == nullptr)
        return -200;
    // With n of 0 the data pointer may be null, so fwrite is skipped and an empty file results.
    std::size_t written = n ? std::fwrite(data, 1, n, f) : 0;
    int closed = std::fclose(f);
    return (written == n && closed == 0) ? 0 : -200;
}

}  // namespace

int device_config_loadString(const char* path, char* buffer, std::size_t length)
{
    if (path == nullptr || buffer == nullptr || length == 0)
        return -200;
    // Emptied before the open, so a missing file leaves a valid string.
    buffer[0] = '\0';
    File file(path, "rb");
    if (file.f == nullptr)
        return -200;
    // A longer file is cut to length - 1 bytes and still counts as success.
    std::size_t n = std::fread(buffer, 1, length - 1, file.f);
    buffer[n] = '\0';
    return 0;
}

int device_config_loadBinary(const char* path, void* buffer, std::size_t n)
{
    if (path == nullptr || (buffer == nullptr && n != 0))
        return -200;
    File file(path, "rb");
    if (file.f == nullptr)
        return -200;
    // A file shorter than n is a failure, though the buffer may already be partly filled; extra
    // bytes are ignored.
    return std::fread(buffer, 1, n, file.f) == n ? 0 : -200;
}

int device_config_storeString(const char* path, const char* text)
{
    if (path == nullptr || text == nullptr)
        return -200;
    // The terminator is not written to the file.
    return store(path, text, std::strlen(text));
}

int device_config_storeBinary(const char* path, const void* data, std::size_t n)
{
    if (path == nullptr || (data == nullptr && n != 0))
        return -200;
    return store(path, data, n);
}
