#include "platform/kx_path.h"

#include <cstdlib>
#include <cstring>

const char* kx_root()
{
    const char* root = std::getenv("KX_ROOT");
    return (root != nullptr && root[0] != '\0') ? root : nullptr;
}

bool kx_isScratch() { return kx_root() != nullptr; }

std::string kx_path(std::string_view systemPath)
{
    const char* root = kx_root();
    if (root == nullptr || systemPath.empty() || systemPath.front() != '/')
        return std::string(systemPath);
    std::string_view r(root);
    while (r.size() > 1 && r.back() == '/')
        r.remove_suffix(1);
    std::string out;
    out.reserve(r.size() + systemPath.size());
    out.append(r);
    out.append(systemPath);
    return out;
}

int kx_pathTo(char* out, std::size_t size, std::string_view systemPath)
{
    if (out == nullptr || size == 0)
        return -1;
    std::string p = kx_path(systemPath);
    if (p.size() + 1 > size) {
        out[0] = '\0';
        return -1;
    }
    std::memcpy(out, p.c_str(), p.size() + 1);
    return static_cast<int>(p.size());
}

KxFile::KxFile(std::string_view systemPath, const char* mode)
    : f(std::fopen(kx_path(systemPath).c_str(), mode))
{
}

KxFile::~KxFile()
{
    if (f != nullptr)
        std::fclose(f);
}
