/*
 * Runs shell commands, switches file-system protection, handles uploads and memory figures, and
 * holds small text, bit and timing helpers. kxstuffSystem is the centre: the protection switches
 * reach it through runSwitch, which first checks that the program is executable, and it lets one
 * command run at a time on a shared buffer and child stack. The path classes decide which switch a
 * WriteWindow uses around the removal of stale files. An upload goes from kxstuff_createUploadTemp
 * to kxstuff_finishUpload, and the caller closes the descriptor in between. System paths are
 * passed through kx_path just before the file is touched.
 */
#include "core/kxstuff.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/kx_path.h"
#include "platform/kx_shell.h"

#include "core/kxdebug.h"

// Raised by kxstuffSystem while it holds systemLock.
unsigned int sused_max = 0;

namespace {

// Sanitizer builds run instrumented code with much larger frames, so the child
// and the threads get more room there.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSanitizerStack = 256 * 1024;
#else
constexpr std::size_t kSanitizerStack = 0;
#endif

// Held for a whole kxstuffSystem call, since the command buffer, the child stack, childCommandText
// and sused_max are shared by all callers.
std::mutex systemLock;
char systemCommand[KXSTUFF_SYSTEM_BUFFER];
// The child's private stack: the child only calls execl before the shell replaces
// it, so 4,800 bytes are plenty; sanitizer builds need room for their larger frames.
constexpr std::size_t kChildStackSize = std::max(KXSTUFF_SYSTEM_CHILD_STACK, kSanitizerStack);

// The child stack sits directly above an inaccessible page, so an overflow ends the
// child instead of overwriting our memory (the child shares it).
unsigned char* childStack()
{
    // Mapped once, on first use, and kept. A failed mapping is remembered as null, so each later
    // kxstuffSystem call returns -1.
    static unsigned char* base = [] {
        std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages: 4800 bytes with 4096-byte pages give 8192. The child still
        // starts at base + 4800, so it meets the guard page after exactly the measured size.
        std::size_t span = (kChildStackSize + page - 1) / page * page;
        void* m = mmap(nullptr, page + span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (m == MAP_FAILED)
            return static_cast<unsigned char*>(nullptr);
        mprotect(m, page, PROT_NONE);
        return static_cast<unsigned char*>(m) + page;
    }();
    return base;
}

// What the child executes: the caller's text, or its scratch-root form.
const char* childCommandText = systemCommand;

int kxstuffSystemChild(void*)
{
    // The child shares the parent's memory, so it must change nothing there. It leaves with _exit
    // because exit would run the parent's exit handlers and flush its stdio buffers.
    execl("/bin/sh", "sh", "-c", childCommandText, static_cast<char*>(nullptr));
    // The shell could not be started: a failure, like the shell's own 127.
    _exit(127);
}

// A null path matches no prefix. The prefixes used here end in a slash, so "/storage" alone is not
// a storage path.
bool startsWith(const char* path, std::string_view prefix)
{
    return path != nullptr && std::strncmp(path, prefix.data(), prefix.size()) == 0;
}

struct ProtectionSwitch {
    const char* program;
    const char* boxLine;
    const char* rule;
};

constexpr const char* kRule71 = "#######################################################################\n";
// Two characters wider, for the longer box line of kxstuffProtectStorage.
constexpr const char* kRule73 = "#########################################################################\n";

int runSwitch(const ProtectionSwitch& sw)
{
    // The resolved path serves the access check only. kxstuffSystem gets the plain system name,
    // because it does its own translation under the scratch root.
    std::string program = kx_shellProgram(sw.program);
    int rc = access(program.c_str(), X_OK);
    if (rc != 0)
        return rc;
    // The box is printed before the program runs; whether the switch worked shows only in the
    // returned status.
    printd("\n");
    printd("%s", sw.rule);
    printd("%s", sw.boxLine);
    printd("%s", sw.rule);
    printd("\n");
    return kxstuffSystem(sw.program);
}

// du -s in bytes: allocated blocks of every file below the directory, hard links once.
struct DiskUse {
    unsigned long long blocks = 0;
    std::set<std::pair<dev_t, ino_t>> seen;
};
// nftw hands its callback no user pointer, so the running total is reached through this global.
// That allows one walk at a time.
DiskUse* diskUse = nullptr;

int addDiskUse(const char*, const struct stat* st, int type, struct FTW*)
{
    // When stat failed the contents of st are undefined, so the entry is passed over. Returning 0
    // keeps the walk going.
    if (type == FTW_NS)
        return 0;
    // A file with several names counts at its first one only; insert reports false for the second.
    // Directories are exempt because their link count normally exceeds 1 without extra names.
    if (st->st_nlink > 1 && !S_ISDIR(st->st_mode) && !diskUse->seen.insert({st->st_dev, st->st_ino}).second)
        return 0;
    diskUse->blocks += static_cast<unsigned long long>(st->st_blocks);
    return 0;
}

std::size_t hostMinimumStack()
{
    // The running system may ask for more than the compile-time constant, which is used only when
    // sysconf gives no positive value.
    long min = sysconf(_SC_THREAD_STACK_MIN);
    std::size_t m = min > 0 ? static_cast<std::size_t>(min) : static_cast<std::size_t>(PTHREAD_STACK_MIN);
    return std::max(m, kSanitizerStack);
}

}  // namespace

int kxstuffSystem(const char* command)
{
    if (command == nullptr)
        return -200;
    std::size_t length = std::strlen(command);
    if (length > KXSTUFF_SYSTEM_MAX_COMMAND) {
        printd("kxstuffSystem() error: command too long\n");
        return -200;
    }

    // Taken after the argument checks, so a refused command returns without waiting for a running
    // one.
    std::lock_guard<std::mutex> lock(systemLock);
    unsigned char* stack = childStack();
    if (stack == nullptr)
        return -1;
    std::memset(systemCommand, 0xAA, sizeof systemCommand);
    // The fill pattern is what the measurement after the wait looks for, so it has to be renewed
    // before each child.
    std::memset(stack, 0xAA, kChildStackSize);
    std::memcpy(systemCommand, command, length + 1);

    // Under the scratch root, stand-ins and resolved paths take the place of the
    // system's programs and files.
    std::string scratchText;
    childCommandText = systemCommand;
    if (kx_isScratch()) {
        // Built before the child exists, as the child must not allocate in shared memory. The text
        // has its own string and may outgrow the command buffer.
        scratchText = kx_shellCommandText(systemCommand);
        childCommandText = scratchText.c_str();
    }

    // The child shares our memory and we stay suspended until it has exec'd.
    pid_t pid = clone(kxstuffSystemChild, stack + kChildStackSize,
                      CLONE_VM | CLONE_VFORK | SIGCHLD, nullptr);
    // scratchText dies with this call, so the pointer must not keep its address. The child no
    // longer needs it: CLONE_VFORK resumes us only after its exec or exit.
    childCommandText = systemCommand;
    if (pid < 0)
        return -1;

    int status = 0;
    // A signal may interrupt the wait, which is then repeated. Any other error gives -1, and the
    // stack is still measured.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }

    // The stack grows downwards, so bytes never reached lie at the low end: 3000 leading 0xAA
    // bytes out of 4800 mean 1800 used. The child's writes are visible here because it ran in our
    // memory.
    std::size_t untouched = 0;
    while (untouched < kChildStackSize && stack[untouched] == 0xAA)
        ++untouched;
    unsigned int used = static_cast<unsigned int>(kChildStackSize - untouched);
    if (used > sused_max)
        sused_max = used;
    return status;
}

void kxstuffWriteStatusFromSignal(const char* text)
{
    // No allocation, no lock, no stdio: only calls that a signal handler may make.
    static constexpr char kStatus[] = "/media/ram/kx_framework_status";
    char path[PATH_MAX];
    std::size_t n = 0;
    // Puts the scratch root, if there is one, in front of the path by hand. The bound keeps room
    // for kStatus with its terminator, and a root that does not fit ends the call with nothing
    // written.
    if (const char* root = kx_root()) {
        for (; root[n] != '\0' && n < sizeof path - sizeof kStatus; ++n)
            path[n] = root[n];
        if (root[n] != '\0')
            return;
    }
    // sizeof counts the terminator, so this copy also ends the string.
    for (std::size_t i = 0; i < sizeof kStatus; ++i)
        path[n + i] = kStatus[i];
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::size_t len = 0;
    while (text != nullptr && text[len] != '\0')
        ++len;
    // Errors are dropped, as a signal handler has nowhere to report them. A null text has length 0
    // and leaves just the line break.
    ssize_t ignored = write(fd, text, len);
    ignored = write(fd, "\n", 1);
    (void)ignored;
    close(fd);
}

int kxstuffIsTempFile(const char* path)
{
    return (startsWith(path, "/media/ram/") || startsWith(path, "/korvane/temp/")) ? 1 : 0;
}

int kxstuffIsKxFile(const char* path)
{
    // The temporary test has to come first, because "/korvane/temp/" also begins with "/korvane/".
    return (!kxstuffIsTempFile(path) && startsWith(path, "/korvane/")) ? 1 : 0;
}

int kxstuffIsStorageFile(const char* path) { return startsWith(path, "/storage/") ? 1 : 0; }

int kxstuffIsRootFile(const char* path)
{
    // The remainder class: relative paths, a null path and "/korvane" without its slash all land
    // here.
    return (!kxstuffIsTempFile(path) && !kxstuffIsKxFile(path) && !kxstuffIsStorageFile(path)) ? 1 : 0;
}

int kxstuffProtectKx(void)
{
    return runSwitch({"/bin/protect_kx",
                      "# kxstuffProtectKx(): Korvane file system is now read-only (safe)     #\n", kRule71});
}

int kxstuffWriteKx(void)
{
    return runSwitch({"/bin/write_kx",
                      "# kxstuffWriteKx(): Korvane file system is now writeable (vulnerable) #\n", kRule71});
}

int kxstuffProtectRoot(void)
{
    return runSwitch({"/bin/protect_root",
                      "# kxstuffProtectRoot(): Root file system is now read-only (safe)      #\n", kRule71});
}

int kxstuffWriteRoot(void)
{
    return runSwitch({"/bin/write_root",
                      "# kxstuffWriteRoot(): Root file system is now writeable (vulnerable)  #\n", kRule71});
}

int kxstuffProtectStorage(void)
{
    return runSwitch({"/bin/protect_storage",
                      "# kxstuffProtectStorage(): Korvane storage file system is now unmounted #\n", kRule73});
}

int kxstuffWriteStorage(void)
{
    return runSwitch({"/bin/write_storage",
                      "# kxstuffWriteStorage(): Korvane storage file system is now writeable #\n", kRule71});
}

int kxstuffReadStorage(void)
{
    return runSwitch({"/bin/read_storage",
                      "# kxstuffReadStorage(): Korvane storage file system is now readable   #\n", kRule71});
}

int kxstuff_getUserMemoryStats(uint64_t* available, uint64_t* used)
{
    // Read directly (a walk and statvfs) instead of through a result file.
    std::string cust = kx_path("/korvane/cust/");
    struct stat st {};
    // Refuses a missing path and one that is not a directory, which nftw would otherwise count as
    // a single file.
    if (stat(cust.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return -200;
    DiskUse use;
    diskUse = &use;
    // FTW_PHYS keeps the walk from following symbolic links, so data outside the directory is not
    // counted. At most 16 directories are held open at once.
    int rc = nftw(cust.c_str(), addDiskUse, 16, FTW_PHYS);
    diskUse = nullptr;
    if (rc != 0)
        return -200;
    // du reports whole KiB.
    uint64_t kib = (use.blocks + 1) / 2;
    // st_blocks counts 512-byte units, so 3 blocks round up to 2 KiB and are stored as 2048. The
    // value is stored before statvfs runs and stays if that fails.
    if (used != nullptr)
        *used = kib << 10;

    struct statvfs vfs {};
    if (statvfs(kx_path("/korvane/").c_str(), &vfs) != 0)
        return -200;
    // f_bavail is what unprivileged users may still take, counted in units of f_frsize rather than
    // f_bsize.
    if (available != nullptr)
        *available = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    return 0;
}

int kxstuff_deleteUserMemory(void)
{
    // The file system must be writeable before the removal and stay so until the directories exist
    // again. The steps' results are not looked at, and the function returns 0 in any case.
    kxstuffWriteKx();
    kxstuffSystem("rm -rf /korvane/cust/");
    // The power-on settings file lives here: not world-writeable.
    for (const char* dir : {"/korvane/cust", "/korvane/cust/list", "/korvane/cust/flatness"})
        mkdir(kx_path(dir).c_str(), 0755);
    kxstuffProtectKx();
    return 0;
}

namespace {

constexpr std::string_view kUploadHead = ".FU.";
constexpr std::size_t kUploadTag = 6;  // what mkstemp puts in place of "XXXXXX"

// Write access to the file system of a directory while it lives.
class WriteWindow {
public:
    // The added slash makes a bare directory match the class prefixes: "/korvane/temp" becomes
    // "/korvane/temp/" and counts as temporary, which needs no switch.
    explicit WriteWindow(const std::string& directory)
    {
        const std::string inside = directory + "/";
        if (kxstuffIsTempFile(inside.c_str()))
            return;
        if (kxstuffIsKxFile(inside.c_str())) {
            kxstuffWriteKx();
            protect_ = kxstuffProtectKx;
        } else if (kxstuffIsStorageFile(inside.c_str())) {
            kxstuffWriteStorage();
            protect_ = kxstuffProtectStorage;
        } else {
            kxstuffWriteRoot();
            protect_ = kxstuffProtectRoot;
        }
    }
    // Protects the file system on leaving, even if it was writeable before the window opened.
    ~WriteWindow()
    {
        if (protect_ != nullptr)
            protect_();
    }
    // A copy would run the protection a second time, possibly while the other window is still in
    // use.
    WriteWindow(const WriteWindow&) = delete;
    WriteWindow& operator=(const WriteWindow&) = delete;

private:
    // Stays null for temporary directories, which tells the destructor to do nothing.
    int (*protect_)(void) = nullptr;
};

}  // namespace

// Neither this function nor kxstuff_finishUpload switches protection, so the caller must have the
// target's file system writeable for both.
int kxstuff_createUploadTemp(const char* target, char* temp)
{
    // Emptied first, so each failure return leaves the empty name that kxstuff_finishUpload
    // refuses.
    temp[0] = '\0';
    const std::string_view t(target);
    const std::size_t slash = t.rfind('/');
    // Keeps the directory with its slash and replaces the file name: "/korvane/cust/a.csv" gives
    // "/korvane/cust/.FU.XXXXXX". A target without a slash gives the bare template.
    const std::string name =
        std::string(t.substr(0, slash == std::string_view::npos ? 0 : slash + 1)) + std::string(kUploadHead) + "XXXXXX";
    if (name.size() >= KXSTUFF_UPLOAD_TEMP_SIZE)
        return -1;
    std::string host = kx_path(name);
    // Creates the file under a name not yet taken and writes the six chosen characters into host.
    const int fd = mkostemp(host.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::memcpy(temp, name.data(), name.size() - kUploadTag);
    // The caller gets the system path, not the host path, so only the chosen characters are
    // carried over from the end of host.
    std::memcpy(temp + name.size() - kUploadTag, host.data() + host.size() - kUploadTag, kUploadTag);
    temp[name.size()] = '\0';
    return fd;
}

int kxstuff_finishUpload(const char* target, const char* temp, bool complete, KxUploadCheck check,
                         void* argument)
{
    if (temp == nullptr || temp[0] == '\0')
        return -200;
    int result = complete ? 0 : -200;
    // An incomplete upload never reaches the check. A non-zero result from the check skips the
    // rename and is returned unchanged.
    if (result == 0 && check != nullptr) {
        result = check(argument, target, temp);
        if (result != 0)
            printd("kxstuff_finishUpload(): %s refused (%d), %s kept\n", temp, result, target);
    }
    const std::string received = kx_path(temp);
    // The rename swaps the file in one step, so a reader finds either the old content or the new.
    // The temporary's permissions come along with it.
    if (result == 0 && std::rename(received.c_str(), kx_path(target).c_str()) != 0) {
        printd("kxstuff_finishUpload(): could not replace %s (%s)\n", target, std::strerror(errno));
        result = -200;
    }
    // After a successful rename the temporary name no longer exists; in the other cases the file
    // is still there and has to go.
    if (result != 0)
        unlink(received.c_str());
    return result;
}

bool kxstuff_isUploadTemp(std::string_view name)
{
    // Head and tag make exactly 10 characters: ".FU.a1B2c3" passes, ".FU.a1B2c" does not. The
    // signature fits the isStale argument of kxstuff_removeStaleFiles.
    if (name.size() != kUploadHead.size() + kUploadTag || !name.starts_with(kUploadHead))
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kUploadHead.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

int kxstuff_removeStaleFiles(const char* directory, bool (*isStale)(std::string_view name))
{
    const std::string dir = kx_path(directory);
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return 0;
    // Names are collected first and removed after closedir, so the listing does not change while
    // it is being read.
    std::vector<std::string> stale;
    while (const dirent* e = readdir(d)) {
        if (isStale(e->d_name))
            stale.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
    // With nothing to remove, the protection programs are not run at all.
    if (stale.empty())
        return 0;
    int removed = 0;
    // Takes the system path, as the class prefixes do not apply to a translated one. Protection
    // returns when the window goes out of scope.
    WriteWindow window(directory);
    for (const std::string& path : stale) {
        // std::remove also takes an empty directory if isStale picks its name. An entry that
        // cannot be removed is skipped and not counted.
        if (std::remove(path.c_str()) == 0) {
            ++removed;
            printd("kxstuff_removeStaleFiles(): %s removed\n", path.c_str());
        }
    }
    return removed;
}

int kxstuff_printMemoryUsage(uint64_t* virtualSize, uint64_t* lockedKb)
{
    // The process's own figures: the kernel's files, not a system path of the unit.
    if (virtualSize != nullptr) {
        *virtualSize = 0;
        std::ifstream in("/proc/self/stat");
        std::string line;
        if (std::getline(in, line)) {
            // Field 2 (the name) may hold blanks: count fields after its ')'.
            auto close = line.rfind(')');
            // The last ')' is taken because the name may itself contain one.
            if (close != std::string::npos) {
                std::string rest = line.substr(close + 1);
                char* save = nullptr;
                int field = 2;
                for (char* tok = strtok_r(rest.data(), " ", &save); tok != nullptr; tok = strtok_r(nullptr, " ", &save)) {
                    // The first token after the name is field 3, so the counter starts at 2. Field
                    // 23 is the virtual size in bytes.
                    if (++field == 23) {
                        *virtualSize = std::strtoull(tok, nullptr, 10);
                        break;
                    }
                }
            }
        }
    }
    if (lockedKb != nullptr) {
        *lockedKb = 0;
        std::ifstream in("/proc/meminfo");
        std::string word;
        while (in >> word) {
            // The number follows its label as the next word. This line of /proc/meminfo covers the
            // whole system, not one process.
            if (word == "Mlocked:") {
                uint64_t kb = 0;
                if (in >> kb)
                    *lockedKb = kb;
            }
        }
    }
    return 0;
}

int kxstuffPthreadCreate(pthread_t* thread, void* (*start)(void*), void* arg, std::size_t stackSize)
{
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) {
        printd("kxstuffPthreadCreate() error: init attr failed (%d)\n", rc);
        return -200;
    }
    bool failed = false;
    // pthread_attr_setstacksize rejects a size below the minimum, so small requests are raised
    // rather than refused.
    rc = pthread_attr_setstacksize(&attr, std::max(stackSize, hostMinimumStack()));
    if (rc != 0) {
        printd("kxstuffPthreadCreate() error: set stacksize failed (%d)\n", rc);
        failed = true;
    }
    if (!failed) {
        rc = pthread_create(thread, &attr, start, arg);
        if (rc != 0) {
            printd("kxstuffPthreadCreate() error: create thread failed (%d)\n", rc);
            failed = true;
        }
    }
    // Runs after a failed step as well, since the attributes were initialised. A failure here also
    // yields -200, although the thread may already be running.
    rc = pthread_attr_destroy(&attr);
    if (rc != 0) {
        printd("kxstuffPthreadCreate() error: destroy attr failed (%d)\n", rc);
        failed = true;
    }
    return failed ? -200 : 0;
}

int strappend(char** pos, std::size_t* room, const char* format, ...)
{
    if (pos == nullptr || *pos == nullptr || room == nullptr || format == nullptr || *room == 0)
        return 0;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(*pos, *room, format, args);
    va_end(args);
    if (n < 0)
        return n;
    std::size_t len = static_cast<std::size_t>(n);
    // A length equal to the room already counts as truncated, because the terminator needs a byte.
    // With room 4, "abcdef" leaves "abc", pos on the terminator, room 0 and a result of 6; later
    // calls then return 0.
    if (len < *room) {
        *pos += len;
        *room -= len;
    } else {
        // Truncated: stay on the terminator, nothing more fits.
        *pos += *room - 1;
        *room = 0;
    }
    return n;
}

int strcicmp(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        int d = std::tolower(static_cast<unsigned char>(*a)) - std::tolower(static_cast<unsigned char>(*b));
        // Testing a alone for the end is enough: if b ends first, the difference is already
        // non-zero.
        if (d != 0 || *a == '\0')
            return d;
    }
}

int sortCsvLine(char* text, char separator)
{
    if (text == nullptr)
        return 0;
    // Each token with its separator, as the in-place sort compares them; whole tokens
    // only, so equal ones stay where they are.
    std::vector<std::string> tokens;
    std::string_view rest(text);
    while (true) {
        auto sep = rest.find(separator);
        std::string_view tok = rest.substr(0, sep);
        // Leaves before text is written, so a refused line keeps its order.
        if (tok.size() >= 49)
            return -321;
        tokens.emplace_back(tok);
        // The separator takes part in the comparison: with ',' the token "a b" sorts before "a",
        // because a blank is below a comma.
        tokens.back() += separator;
        if (sep == std::string_view::npos)
            break;
        rest.remove_prefix(sep + 1);
    }
    // The order is by bytes, not by value, so "10" comes before "9".
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](const std::string& a, const std::string& b) { return std::strcmp(a.c_str(), b.c_str()) < 0; });
    std::string joined;
    for (const auto& t : tokens)
        joined += t;
    joined.pop_back();  // the appended separator
    // The result has the same length as the input, since tokens and separators are only
    // rearranged: "b,a,c" becomes "a,b,c".
    std::memcpy(text, joined.c_str(), joined.size() + 1);
    return 0;
}

uint32_t getBfU32(uint32_t word, unsigned msb, unsigned lsb)
{
    if (msb > 31 || lsb > msb)
        return 0;
    // Bits 11..8 of 0xABCD give width 4, mask 0xF and the result 0xB. A full width of 32 has its
    // own case, as shifting by 32 is undefined.
    unsigned width = msb - lsb + 1;
    uint32_t mask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
    return (word >> lsb) & mask;
}

void setBfU32(uint32_t* word, unsigned msb, unsigned lsb, uint32_t value)
{
    if (word == nullptr || msb > 31 || lsb > msb)
        return;
    // The value is cut to the field's width so it cannot spill into neighbouring bits: 0x1F
    // written to bits 7..4 of 0 gives 0xF0.
    unsigned width = msb - lsb + 1;
    uint32_t mask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
    *word = (*word & ~(mask << lsb)) | ((value & mask) << lsb);
}

uint32_t kxstuff_getZovMinimumTiming_us(const kx_freq* a, const kx_freq* b)
{
    // The 128-bit subtraction cannot overflow for 64-bit operands. The target a alone picks the
    // limits: a difference of 600000000 gives 500 when a is 32000000000, but 30 when a is
    // 31000000000.
    __int128 diff = static_cast<__int128>(a->integer) - static_cast<__int128>(b->integer);
    if (a->integer > 31799999999LL)
        return (diff >= -549999999 && diff <= 549999999) ? 30 : 500;
    return (diff >= -2199999999LL && diff <= 2199999999LL) ? 30 : 100;
}

int roundResistance(int ohms)
{
    // 1000 ohms is 1.89 steps above 538, rounds to k = 2 and gives 1026. Values outside the range
    // end at 538 or at 538 + 244 * 1022 = 249906.
    long k = std::lround((ohms - 538) / 244.0);
    if (k < 0)
        return 538;
    if (k > 1022)
        return 249906;
    return 538 + 244 * static_cast<int>(k);
}

void uint8ToBin(uint8_t value, char* buffer)
{
    // Counts down from bit 7, so 5 becomes "00000101".
    for (int bit = 7; bit >= 0; --bit)
        *buffer++ = ((value >> bit) & 1u) ? '1' : '0';
    *buffer = '\0';
}

void kxstuffTTYMessage(const char* text)
{
    // O_NOCTTY keeps the serial port from becoming the process's controlling terminal. If it
    // cannot be opened, the message is dropped.
    int fd = open(kx_path("/dev/ttyS0").c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    std::string line = std::string(text != nullptr ? text : "") + "\n";
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}
