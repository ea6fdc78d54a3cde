/*
 * Maps absolute system paths into a scratch folder when the environment names one, and otherwise
 * hands them back unchanged. Both the fixed-buffer form and the file wrapper resolve through the
 * same function, so they agree on where a path leads.
 */
#include "platform/kx_path.h"

#include <cstdlib>
#include <cstring>

// The environment is read on each call and nothing is cached. An empty value counts as unset. The
// returned pointer belongs to the environment, so callers must not free it.
const char* kx_root()
{
    const char* root = std::getenv("KX_ROOT");
    return (root != nullptr && root[0] != '\0') ? root : nullptr;
}

bool kx_isScratch() { return kx_root() != nullptr; }

namespace {

// Looks for ".." as a whole path component: "/a/../b" matches, "/a..b" and "/..." do not.
bool hasDotDot(std::string_view p)
{
    for (std::size_t at = p.find(".."); at != std::string_view::npos; at = p.find("..", at + 1)) {
        bool starts = at == 0 || p[at - 1] == '/';
        bool ends = at + 2 == p.size() || p[at + 2] == '/';
        if (starts && ends)
            return true;
    }
    return false;
}

// On the unit "/.." is "/": resolve ".." by name so that a path never climbs out
// of the scratch root either.
std::string withoutDotDot(std::string_view p)
{
    std::string out;
    std::size_t i = 0;
    while (i < p.size()) {
        std::size_t next = p.find('/', i);
        if (next == std::string_view::npos)
            next = p.size();
        std::string_view part = p.substr(i, next - i);
        if (part == "..") {
            auto slash = out.rfind('/');
            // Drops the last component kept so far; at the top there is none and the result stays
            // empty. "/a/b/../c" becomes "/a/c" and "/../x" becomes "/x".
            out.resize(slash == std::string::npos ? 0 : slash);
        } else if (!part.empty() && part != ".") {
            out += '/';
            out += part;
        }
        i = next + 1;
    }
    // Keeps the directory form of the input: "/a/b/.." becomes "/a/", and a path that cancels out
    // entirely becomes "/".
    if (out.empty() || p.back() == '/' || p.ends_with("/..") || p.ends_with("/."))
        out += '/';
    return out;
}

}  // namespace

std::string kx_path(std::string_view systemPath)
{
    const char* root = kx_root();
    if (root == nullptr || systemPath.empty() || systemPath.front() != '/')
        return std::string(systemPath);
    std::string_view r(root);
    // The system path brings its own leading slash, so a root of "/tmp/t/" must lose its last one
    // to avoid a double slash.
    while (r.size() > 1 && r.back() == '/')
        r.remove_suffix(1);
    std::string clean;
    if (hasDotDot(systemPath)) {
        // The view now points into clean, which therefore has to outlive the append below.
        clean = withoutDotDot(systemPath);
        systemPath = clean;
    }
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
    // The terminator needs room too: a path of 11 characters needs a size of 12. A path that does
    // not fit is never cut short.
    if (p.size() + 1 > size) {
        out[0] = '\0';
        return -1;
    }
    std::memcpy(out, p.c_str(), p.size() + 1);
    return static_cast<int>(p.size());
}

// A failed open leaves a null handle, so callers test the object before using it.
KxFile::KxFile(std::string_view systemPath, const char* mode)
    : f(std::fopen(kx_path(systemPath).c_str(), mode))
{
}

KxFile::~KxFile()
{
    if (f != nullptr)
        std::fclose(f);
}
