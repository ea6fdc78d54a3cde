/*
 * Turns system paths into host paths with kx_path and works on those files through POSIX calls. A
 * replacement goes into a temporary file in the target's own directory and takes the target's name
 * once the writes, the sync and the close have succeeded. Neither file function opens write access
 * itself, so for a protected path the caller keeps a KxWriteWindow alive around the call.
 */
#include "sweep/user_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/kxstuff.h"
#include "platform/kx_path.h"
#include "scpi/scpi_codes.h"

bool userfile_isPlainName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The decision is stored in open_, so the destructor protects again exactly when this constructor
// opened.
KxWriteWindow::KxWriteWindow(const char* systemPath) : open_(kxstuffIsKxFile(systemPath) != 0)
{
    if (open_)
        kxstuffWriteKx();
}

KxWriteWindow::~KxWriteWindow()
{
    if (open_)
        kxstuffProtectKx();
}

int userfile_replace(const char* systemPath, std::string_view text)
{
    const std::string target = kx_path(systemPath);
    // Beginning with "." keeps it out of the removal of all files.
    std::string temporary = target.substr(0, target.rfind('/') + 1) + ".replace.XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return SCPI_ERR_EXECUTION;
    // mkstemp creates the file with mode 0600, and the rename would carry that over to the target.
    fchmod(fd, 0644);
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        // write may take part of the text, so the loop goes on from done.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else
            ok = false;
    }
    if (fsync(fd) != 0)
        ok = false;
    if (close(fd) != 0)
        ok = false;
    if (!ok || std::rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return SCPI_ERR_EXECUTION;
    }
    return 0;
}

int userfile_removeAll(const char* systemDirectory)
{
    const std::string directory = kx_path(systemDirectory);
    DIR* dir = opendir(directory.c_str());
    // A directory that cannot be opened counts as having nothing to remove.
    if (dir == nullptr)
        return 0;
    int result = 0;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        struct stat st;
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (unlinkat(dirfd(dir), e->d_name, 0) != 0)
            result = SCPI_ERR_EXECUTION;
    }
    closedir(dir);
    return result;
}
