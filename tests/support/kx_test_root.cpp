#include "kx_test_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/kx_path.h"

namespace fs = std::filesystem;

namespace kxtest {
void makeRoot();
void removeRoot();
namespace {

std::string& rootStorage()
{
    static std::string r;
    return r;
}

}  // namespace

void makeRoot()
{
    std::string tmpl = (fs::temp_directory_path() / "kxtest.XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    if (made == nullptr) {
        perror("mkdtemp");
        std::exit(2);
    }
    rootStorage() = made;
    setenv("KX_ROOT", made, 1);
}

void removeRoot()
{
    if (!rootStorage().empty() && std::getenv("KX_KEEP_ROOT") == nullptr) {
        std::error_code ec;
        fs::remove_all(rootStorage(), ec);
    }
}

const std::string& root() { return rootStorage(); }

std::string hostPath(const std::string& systemPath) { return kx_path(systemPath); }

void makeDirs(const std::string& systemPath) { fs::create_directories(hostPath(systemPath)); }

void writeFile(const std::string& systemPath, const std::string& content)
{
    fs::path p = hostPath(systemPath);
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string readFile(const std::string& systemPath)
{
    std::ifstream in(hostPath(systemPath), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string& systemPath) { return fs::exists(hostPath(systemPath)); }

}  // namespace kxtest

// The test binaries' main: the scratch root exists before any test code runs.
int main(int argc, char** argv)
{
    kxtest::makeRoot();
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    kxtest::removeRoot();
    return rc;
}
