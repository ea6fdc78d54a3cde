// A benchmark's own scratch root, made before anything resolves a path and
// removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

struct ScratchRoot {
    ScratchRoot()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kxbench.XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        path = tmpl;
        setenv("KX_ROOT", path.c_str(), 1);
    }
    ~ScratchRoot()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};
