/*
 * Tests the helpers that run shell commands, switch file system protection, manage user files and
 * uploads, start threads and handle text and bit fields. Paths are written as the unit knows them
 * and are resolved below a test root, by the kxtest helpers or by kx_path where a system call
 * needs the real name. System programs leave a line in a call log, so a test clears the log, acts
 * and then compares the whole log, which checks the order of the programs as well as their
 * presence. Tests of debug output switch it on with Verbose and capture stdout around the call.
 */
#include "core/kxstuff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/kxdebug.h"
#include "platform/kx_path.h"
#include "platform/kx_shell.h"
#include "support/kx_test_root.h"

namespace {

std::string callLog() { return kxtest::readFile(KX_CALL_LOG); }
// The log must be emptied before the action under test, or entries from earlier tests would break
// the exact comparison.
void clearCallLog() { kxtest::writeFile(KX_CALL_LOG, ""); }

// Gives the text a shell command prints, read in pieces of up to 511 characters. If the pipe
// cannot be opened the result is an empty string, which the numeric callers read as 0.
std::string commandOutput(const std::string& text)
{
    FILE* p = popen(text.c_str(), "r");
    std::string out;
    char buf[512];
    while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr)
        out += buf;
    if (p != nullptr)
        pclose(p);
    return out;
}

// Turns debug output on for one scope. The destructor turns it off even when a failed ASSERT
// leaves the test early, so later tests that compare output are not disturbed. debugTarget stays
// at 0 afterwards.
struct Verbose {
    Verbose() { debugEnabled = 1; debugTarget = 0; }
    ~Verbose() { debugEnabled = 0; }
};

// Builds a frequency of whole hertz with a zero fraction.
kx_freq hz(int64_t h) { return kx_freq{h, 0}; }

}  // namespace

// ---- shell runner ----

TEST(KxstuffSystem, ReturnsTheWaitStatus)
{
    EXPECT_EQ(kxstuffSystem("exit 0"), 0);
    // The result is the raw wait status, with the exit code in the second byte: 3 * 256 = 768.
    // Callers can test it against 0 but must not read it as the exit code.
    EXPECT_EQ(kxstuffSystem("exit 3"), 768);
    EXPECT_GT(sused_max, 0u);
}

TEST(KxstuffSystem, LengthLimitIs510Characters)
{
    kxtest::makeDirs("/media/ram");
    // Pads a command to an exact length without changing what it does: the shell takes everything
    // after " #" as a comment. The length must exceed that of the command, or resize would cut the
    // command itself.
    auto padded = [](std::string cmd, std::size_t length) {
        cmd += " #";
        cmd.resize(length, 'x');
        return cmd;
    };
    std::string ok = padded("echo ran > /media/ram/len510", 510);
    EXPECT_EQ(kxstuffSystem(ok.c_str()), 0);
    EXPECT_EQ(kxtest::readFile("/media/ram/len510"), "ran\n");

    std::string tooLong = padded("echo ran > /media/ram/len511", 511);
    EXPECT_EQ(kxstuffSystem(tooLong.c_str()), -200);
    // The missing file shows that the command was refused before any shell ran, not cut to 510
    // characters and run.
    EXPECT_FALSE(kxtest::exists("/media/ram/len511"));
}

TEST(KxstuffSystem, TooLongCommandIsReportedInTheDebugPrint)
{
    Verbose v;
    std::string tooLong(511, 'x');
    testing::internal::CaptureStdout();
    kxstuffSystem(tooLong.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kxstuffSystem() error: command too long\n");
}

TEST(KxstuffSystem, SystemProgramsReachTheStandinsAndPathsTheRoot)
{
    clearCallLog();
    kxtest::makeDirs("/media/ram");
    EXPECT_EQ(kxstuffSystem("shutdown -r now"), 0);
    EXPECT_EQ(kxstuffSystem("echo exit_success > /media/ram/kx_framework_status"), 0);
    // The echo leaves no entry in the log; its effect is visible only as the file below the test
    // root.
    EXPECT_EQ(callLog(), "shutdown -r now\n");
    EXPECT_EQ(kxtest::readFile("/media/ram/kx_framework_status"), "exit_success\n");
}

TEST(KxstuffSystem, CallersOnSeveralThreadsAreSerialised)
{
    kxtest::makeDirs("/media/ram/par");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i) {
                // Each command has its own number, t * 100 + i, as both text and file name, for
                // example 309 for the last one of thread 3. If two callers mixed their command
                // texts, a file would be missing or hold the wrong number.
                std::string cmd = "echo " + std::to_string(t * 100 + i) + " > /media/ram/par/f" + std::to_string(t * 100 + i);
                EXPECT_EQ(kxstuffSystem(cmd.c_str()), 0);
            }
        });
    }
    // All threads are joined before any file is read, so each write has finished by then.
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(kxtest::readFile("/media/ram/par/f" + std::to_string(t * 100 + i)), std::to_string(t * 100 + i) + "\n");
}

TEST(KxstuffSystem, SignalSafeStatusWriteMatchesTheShellForm)
{
    kxtest::makeDirs("/media/ram");
    // The old content is longer than the new status, so a write that does not truncate the file
    // would leave part of it behind.
    kxtest::writeFile("/media/ram/kx_framework_status", "running\nmore\n");
    kxstuffWriteStatusFromSignal("segfault");
    EXPECT_EQ(kxtest::readFile("/media/ram/kx_framework_status"), "segfault\n");
}

// ---- file classes ----

TEST(KxstuffFileClass, ByLeadingCharacters)
{
    // Each path belongs to exactly one class. The directory prefixes include the closing slash, so
    // /korvane alone and /media/ramdisk count as root files, and /korvane/temp/ is taken out of
    // the kx class although it lies below /korvane/.
    struct Case {
        const char* path;
        int temp, kx, storage, root;
    } cases[] = {
        {"/korvane/temp/x", 1, 0, 0, 0},
        {"/media/ram/selftest.txt", 1, 0, 0, 0},
        {"/korvane/cust/sav0", 0, 1, 0, 0},
        {"/korvane/dev/sn", 0, 1, 0, 0},
        {"/storage/a", 0, 0, 1, 0},
        {"/etc/hosts", 0, 0, 0, 1},
        {"/korvaneX/a", 0, 0, 0, 1},
        {"/korvane", 0, 0, 0, 1},
        {"/media/ramdisk", 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kxstuffIsTempFile(c.path), c.temp) << c.path;
        EXPECT_EQ(kxstuffIsKxFile(c.path), c.kx) << c.path;
        EXPECT_EQ(kxstuffIsStorageFile(c.path), c.storage) << c.path;
        EXPECT_EQ(kxstuffIsRootFile(c.path), c.root) << c.path;
    }
}

// ---- protection switches ----

TEST(KxstuffProtection, EachSwitchRunsItsScriptWithItsBox)
{
    const std::string rule71(71, '#'), rule73(73, '#');
    struct Case {
        int (*fn)(void);
        const char* logged;
        const char* box;
        // This is a reference, so the rule strings must be named variables that live as long as
        // the table.
        const std::string& rule;
    } cases[] = {
        {kxstuffProtectKx, "protect_kx", "# kxstuffProtectKx(): Korvane file system is now read-only (safe)     #\n", rule71},
        {kxstuffWriteKx, "write_kx", "# kxstuffWriteKx(): Korvane file system is now writeable (vulnerable) #\n", rule71},
        {kxstuffProtectRoot, "protect_root", "# kxstuffProtectRoot(): Root file system is now read-only (safe)      #\n", rule71},
        {kxstuffWriteRoot, "write_root", "# kxstuffWriteRoot(): Root file system is now writeable (vulnerable)  #\n", rule71},
        {kxstuffProtectStorage, "protect_storage", "# kxstuffProtectStorage(): Korvane storage file system is now unmounted #\n", rule73},
        {kxstuffWriteStorage, "write_storage", "# kxstuffWriteStorage(): Korvane storage file system is now writeable #\n", rule71},
        {kxstuffReadStorage, "read_storage", "# kxstuffReadStorage(): Korvane storage file system is now readable   #\n", rule71},
    };
    Verbose v;
    for (const auto& c : cases) {
        clearCallLog();
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.fn(), 0) << c.logged;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "\n" + c.rule + "\n" + c.box + c.rule + "\n\n") << c.logged;
        // Checks the table itself: the box text must be as wide as its rule, plus one for the
        // newline.
        EXPECT_EQ(std::strlen(c.box), c.rule.size() + 1) << c.logged;
        EXPECT_EQ(callLog(), std::string(c.logged) + "\n");
    }
}

TEST(KxstuffProtection, MissingScriptIsSkipped)
{
    // Only meaningful on a host without the unit's scripts.
    if (access("/bin/write_kx", X_OK) == 0)
        GTEST_SKIP() << "host has /bin/write_kx";
    // The root is copied first because the test removes the variable. It is set again before the
    // result is checked, so the following tests find their root whatever the outcome.
    std::string saved = kxtest::root();
    unsetenv("KX_ROOT");
    int rc = kxstuffWriteKx();
    setenv("KX_ROOT", saved.c_str(), 1);
    // A script that is not there gives -1, which differs from the 0 of a script that ran.
    EXPECT_EQ(rc, -1);
}

// ---- user memory ----

TEST(KxstuffUserMemory, FiguresMatchDuAndDf)
{
    kxtest::writeFile("/korvane/cust/sav0", std::string(10000, 'a'));
    kxtest::writeFile("/korvane/cust/list/l1", std::string(70000, 'b'));
    kxtest::makeDirs("/korvane/cust/flatness");
    uint64_t available = 0, used = 0;
    ASSERT_EQ(kxstuff_getUserMemoryStats(&available, &used), 0);

    std::string du = commandOutput("du -s '" + kx_path("/korvane/cust/") + "'");
    // du counts in units of 1024 bytes, so the shift by 10 turns its figure into bytes. The
    // comparison is exact because the test root's user area does not change between the two
    // readings.
    EXPECT_EQ(used, std::strtoull(du.c_str(), nullptr, 10) << 10);
    EXPECT_GE(used, 80000u);

    // The later option -B 1 makes df report bytes, and the fourth column is the available space.
    std::string df = commandOutput("df -k -B 1 '" + kx_path("/korvane/") + "' | tail -1 | awk '{print $4}'");
    uint64_t dfAvailable = std::strtoull(df.c_str(), nullptr, 10);
    // The file system is shared with the rest of the machine: allow some drift.
    EXPECT_NEAR(static_cast<double>(available), static_cast<double>(dfAvailable), 64.0 * 1024 * 1024);
}

TEST(KxstuffUserMemory, MissingUserAreaFailsAndKeepsTheValues)
{
    std::filesystem::remove_all(kx_path("/korvane/cust"));
    uint64_t available = 7, used = 9;
    // On failure both outputs keep their old values, so callers have to look at the return code
    // before using them.
    EXPECT_EQ(kxstuff_getUserMemoryStats(&available, &used), -200);
    EXPECT_EQ(available, 7u);
    EXPECT_EQ(used, 9u);
}

TEST(KxstuffUserMemory, DeleteWipesAndRecreatesBetweenWriteAndProtect)
{
    kxtest::writeFile("/korvane/cust/sav3", "x");
    kxtest::writeFile("/korvane/cust/list/a.csv", "y");
    kxtest::writeFile("/korvane/dev/sn", "keep");
    clearCallLog();
    EXPECT_EQ(kxstuff_deleteUserMemory(), 0);
    // The file system must be made writeable before the wipe and protected again after it. The log
    // shows one window around the whole operation, not one for each directory.
    EXPECT_EQ(callLog(), "write_kx\nprotect_kx\n");
    EXPECT_FALSE(kxtest::exists("/korvane/cust/sav3"));
    EXPECT_FALSE(kxtest::exists("/korvane/cust/list/a.csv"));
    EXPECT_EQ(kxtest::readFile("/korvane/dev/sn"), "keep");
    for (const char* dir : {"/korvane/cust", "/korvane/cust/list", "/korvane/cust/flatness"}) {
        struct stat st {};
        ASSERT_EQ(stat(kx_path(dir).c_str(), &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
        // The mask 07022 covers the set-user, set-group and sticky bits as well as write
        // permission for group and others.
        EXPECT_EQ(st.st_mode & 07022, 0u) << dir;  // not writeable by others (umask may narrow further)
    }
}

// ---- uploads ----

namespace {

// Stands in for the check of an uploaded file: it returns the code its argument points to, where 0
// accepts the file.
int refuseWith(void* argument, const char*, const char*) { return *static_cast<int*>(argument); }

}  // namespace

// Walks through the full order of calls: create the temporary, write, close, finish. The target
// changes only if the upload is complete and the check, if there is one, returns 0. An incomplete
// upload gives -200 even if the check would accept it, and a refusing check has its own code
// passed on, such as -222. The temporary is gone in every case.
TEST(KxstuffUpload, TheTemporaryReplacesTheTargetOnlyWhenWholeAndTaken)
{
    const char* target = "/korvane/cust/list/up/L1";
    struct Case {
        bool complete;
        int check;   // 1: no check
        int result;
    } cases[] = {{true, 1, 0},      {true, 0, 0},     {true, -200, -200},
                 {true, -222, -222}, {false, 0, -200}, {false, 1, -200}};
    for (const Case& c : cases) {
        kxtest::writeFile(target, "old");
        char temp[KXSTUFF_UPLOAD_TEMP_SIZE];
        const int fd = kxstuff_createUploadTemp(target, temp);
        ASSERT_GE(fd, 0);
        // The temporary has to be in the directory of its target, which is also where the removal
        // of stale files looks for it.
        EXPECT_EQ(std::string(temp).rfind("/korvane/cust/list/up/", 0), 0u) << temp;
        EXPECT_TRUE(kxstuff_isUploadTemp(std::filesystem::path(temp).filename().string())) << temp;
        ASSERT_EQ(write(fd, "new", 3), 3);
        close(fd);
        int check = c.check;
        EXPECT_EQ(kxstuff_finishUpload(target, temp, c.complete, c.check == 1 ? nullptr : refuseWith, &check),
                  c.result);
        EXPECT_EQ(kxtest::readFile(target), c.result == 0 ? "new" : "old");
        EXPECT_FALSE(kxtest::exists(temp));
    }
    char temp[KXSTUFF_UPLOAD_TEMP_SIZE];
    // Without the directory there is no descriptor, and finishing with the same buffer reports
    // -200 even though the upload is marked complete.
    EXPECT_EQ(kxstuff_createUploadTemp("/korvane/cust/list/missing/L1", temp), -1);
    EXPECT_STREQ(temp, "");
    EXPECT_EQ(kxstuff_finishUpload("/korvane/cust/list/missing/L1", temp, true, nullptr, nullptr), -200);
}

TEST(KxstuffUpload, StaleTemporariesAreRemovedInTheirDirectorysWriteWindow)
{
    for (const char* name : {".FU.xxxxxx", ".FU.a1B2c3", ".FU.000000"})
        EXPECT_TRUE(kxstuff_isUploadTemp(name)) << name;
    // A name must match as a whole: the prefix in capitals, then exactly six letters or digits. A
    // looser match would let the cleanup delete users' own files.
    for (const char* name : {"FU", ".FU.", ".FU.abc", ".FU.abcdefg", "FU.abcdef", ".FU.abc-ef", ".fu.abcdef",
                             ".FU.abcdef.keep", ".L1.abcdef"})
        EXPECT_FALSE(kxstuff_isUploadTemp(name)) << name;

    // The window depends on the class of the directory: kx paths and root paths each use their own
    // pair of scripts, and the RAM disk needs none.
    struct Case {
        const char* directory;
        const char* window;
    } cases[] = {{"/korvane/cust/stale", "write_kx\nprotect_kx\n"},
                 {"/root/stale", "write_root\nprotect_root\n"},
                 {"/media/ram/stale", ""}};
    for (const Case& c : cases) {
        const std::string dir = std::string(c.directory) + "/";
        kxtest::writeFile(dir + ".FU.xxxxxx", "cut");
        kxtest::writeFile(dir + ".FU.Zz9912", "cut");
        kxtest::writeFile(dir + ".FU.abc", "keep");
        kxtest::writeFile(dir + "FU", "keep");
        clearCallLog();
        EXPECT_EQ(kxstuff_removeStaleFiles(c.directory, kxstuff_isUploadTemp), 2) << c.directory;
        EXPECT_EQ(callLog(), c.window) << c.directory;
        EXPECT_FALSE(kxtest::exists(dir + ".FU.xxxxxx"));
        EXPECT_FALSE(kxtest::exists(dir + ".FU.Zz9912"));
        EXPECT_EQ(kxtest::readFile(dir + ".FU.abc"), "keep");
        EXPECT_EQ(kxtest::readFile(dir + "FU"), "keep");
        clearCallLog();
        // The second pass finds nothing to delete and must not open the file system for writing at
        // all.
        EXPECT_EQ(kxstuff_removeStaleFiles(c.directory, kxstuff_isUploadTemp), 0);
        EXPECT_EQ(callLog(), "") << "no window without a stale file";
    }
    EXPECT_EQ(kxstuff_removeStaleFiles("/korvane/cust/none", kxstuff_isUploadTemp), 0);
}

// ---- process memory ----

TEST(KxstuffProcessMemory, ReadsVirtualSizeAndLockedMemory)
{
    // The odd starting value shows that the locked size is really written, since 0 could be a
    // valid result.
    uint64_t vsize = 0, locked = 12345678;
    EXPECT_EQ(kxstuff_printMemoryUsage(&vsize, &locked), 0);
    long pages = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fscanf(f, "%ld", &pages), 1);
    std::fclose(f);
    double expected = static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE));
    // statm counts pages, so the figure is multiplied by the page size. The process may map more
    // memory between the two readings, hence the tolerance of ten percent.
    EXPECT_NEAR(static_cast<double>(vsize), expected, expected * 0.1);
    EXPECT_NE(locked, 12345678u);
    EXPECT_EQ(kxstuff_printMemoryUsage(nullptr, nullptr), 0);
}

// ---- threads ----

TEST(KxstuffThreads, StartsWithTheFixedStackSizes)
{
    EXPECT_EQ(KXSTUFF_STACK_DEFAULT, 16384u);
    EXPECT_EQ(KXSTUFF_STACK_VXI11, 32768u);
    for (std::size_t size : {KXSTUFF_STACK_DEFAULT, KXSTUFF_STACK_VXI11}) {
        pthread_t th;
        struct Seen {
            int value = 0;
            std::size_t stack = 0;
        } seen;
        // The lambda captures nothing, as it must to convert to a plain thread function, so its
        // results travel through the pointer to seen.
        ASSERT_EQ(kxstuffPthreadCreate(&th, [](void* p) -> void* {
            auto* s = static_cast<Seen*>(p);
            s->value = 42;
            pthread_attr_t attr;
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                pthread_attr_getstacksize(&attr, &s->stack);
                pthread_attr_destroy(&attr);
            }
            return nullptr;
        }, &seen, size), 0);
        // The join must come before seen is read and before it goes out of scope, because the
        // thread writes to this stack variable.
        pthread_join(th, nullptr);
        EXPECT_EQ(seen.value, 42);
        // The requested size (raised only to a host minimum), not the default of several MiB.
        EXPECT_GE(seen.stack, size);
        EXPECT_LE(seen.stack, 1024u * 1024u) << size;
    }
}

TEST(KxstuffThreads, FailedCreationIsReported)
{
    Verbose v;
    pthread_t th;
    testing::internal::CaptureStdout();
    // A stack of 2^46 bytes, 64 TiB, is more than can be mapped, so creation fails. No thread
    // exists then, and th must not be joined.
    int rc = kxstuffPthreadCreate(&th, [](void*) -> void* { return nullptr; }, nullptr, static_cast<std::size_t>(1) << 46);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -200);
    EXPECT_NE(out.find("kxstuffPthreadCreate() error: create thread failed ("), std::string::npos) << out;
}

// ---- text utilities ----

TEST(KxstuffText, StrappendTruncatesVisiblyAndStopsOnTheTerminator)
{
    char buf[4];
    char* pos = buf;
    std::size_t room = sizeof buf;
    // The return value is the full length of the text, 6, as with snprintf, although only three
    // characters and the terminator fit. A result larger than the room left therefore signals
    // truncation.
    EXPECT_EQ(strappend(&pos, &room, "%s", "abcdef"), 6);
    EXPECT_STREQ(buf, "abc");
    // After a truncation the room is 0 while the position stays on the terminator, so later calls
    // return 0 and leave the text intact.
    EXPECT_EQ(room, 0u);
    EXPECT_EQ(pos, buf + 3);
    EXPECT_EQ(*pos, '\0');
    EXPECT_EQ(strappend(&pos, &room, "%s", "x"), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(pos, buf + 3);
}

TEST(KxstuffText, StrappendChains)
{
    char buf[32];
    char* pos = buf;
    std::size_t room = sizeof buf;
    EXPECT_EQ(strappend(&pos, &room, "%d,", 12), 3);
    EXPECT_EQ(strappend(&pos, &room, "%s", "ab"), 2);
    EXPECT_STREQ(buf, "12,ab");
    // Only the five characters are taken from the room; the terminator is not counted because the
    // next call overwrites it.
    EXPECT_EQ(room, sizeof buf - 5);
    EXPECT_EQ(strappend(nullptr, &room, "x"), 0);
    EXPECT_EQ(strappend(&pos, nullptr, "x"), 0);
}

TEST(KxstuffText, Strcicmp)
{
    EXPECT_EQ(strcicmp("DEVICE_CORE", "device_core"), 0);
    EXPECT_LT(strcicmp("abc", "ABD"), 0);
    // The result is the difference of the first characters that differ, here the terminator minus
    // 'c'.
    EXPECT_EQ(strcicmp("ab", "abc"), -'c');
    EXPECT_GT(strcicmp("b", "A"), 0);
}

TEST(KxstuffText, SortCsvLine)
{
    struct Case {
        const char* in;
        char sep;
        const char* out;
    } cases[] = {
        {"0,PE3,B1,GPIB", ',', "0,B1,GPIB,PE3"},
        {"PE3,PE", ',', "PE,PE3"},            // separator sorts before digits
        {"B,A,B,A", ',', "A,A,B,B"},          // equal tokens end the sort
        {"x", ',', "x"},
        {"", ',', ""},
        {"c;a;b", ';', "a;b;c"},
    };
    for (const auto& c : cases) {
        // The line is sorted in place, so each text is first copied into a writeable buffer.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c.in);
        EXPECT_EQ(sortCsvLine(buf, c.sep), 0) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(KxstuffText, SortCsvLineRefusesLongTokensAndLeavesTheText)
{
    std::string ok = "b," + std::string(48, 'a');
    std::string longTok = "b," + std::string(49, 'a') + ",a";
    std::vector<char> buf(ok.begin(), ok.end());
    // The vector is filled without a terminator; the two extra zero bytes supply it.
    buf.resize(ok.size() + 2, '\0');
    EXPECT_EQ(sortCsvLine(buf.data(), ','), 0);
    EXPECT_EQ(std::string(buf.data()), std::string(48, 'a') + ",b");

    std::vector<char> buf2(longTok.begin(), longTok.end());
    buf2.resize(longTok.size() + 2, '\0');
    // A token of 48 characters is accepted and one of 49 is refused. The tokens are out of order,
    // so a partial sort before the refusal would show in the next comparison.
    EXPECT_EQ(sortCsvLine(buf2.data(), ','), -321);
    EXPECT_EQ(std::string(buf2.data()), longTok);
}

// ---- bit fields, timing, the rest ----

TEST(KxstuffBits, GetAndSet)
{
    EXPECT_EQ(getBfU32(0x12345678u, 15, 8), 0x56u);
    // The bounds are inclusive, high bit first, so 31 to 0 is the full word. That width is an edge
    // case, because shifting a 32-bit value by 32 to build the mask is undefined.
    EXPECT_EQ(getBfU32(0x12345678u, 31, 0), 0x12345678u);
    EXPECT_EQ(getBfU32(0x80000000u, 31, 31), 1u);
    uint32_t w = 0xFFFFFFFFu;
    // The value has nine bits but the field only eight: the top bit is dropped, leaving 0xA5, and
    // the bits around the field stay set.
    setBfU32(&w, 15, 8, 0x1A5);
    EXPECT_EQ(w, 0xFFFFA5FFu);
    setBfU32(&w, 31, 0, 0x01234567u);
    EXPECT_EQ(w, 0x01234567u);
}

TEST(KxstuffZov, MinimumTiming)
{
    // The time depends on the size of the step, whatever its direction. With the first frequency
    // at 31.8 GHz or above, a step of 550 MHz or more needs 500 us; below that, a step of 2.2 GHz
    // or more needs 100 us. Smaller steps need 30 us. For example, 31800000000 - 31250000001 =
    // 549999999 stays at 30, and one hertz more gives 500.
    struct Case {
        int64_t a, b;
        uint32_t us;
    } cases[] = {
        {32000000000, 31500000000, 30},
        {32000000000, 31000000000, 500},
        {10000000000, 7800000000, 100},
        {10000000000, 7900000000, 30},
        {31799999999, 29600000000, 30},   // not above the limit: the wide window
        {31800000000, 31250000001, 30},
        {31800000000, 31250000000, 500},
        {1000, 2199999999 + 1001, 100},
    };
    for (const auto& c : cases) {
        kx_freq a = hz(c.a), b = hz(c.b);
        EXPECT_EQ(kxstuff_getZovMinimumTiming_us(&a, &b), c.us) << c.a << " " << c.b;
    }
    // The whole hertz differ by 2199999999, one short of the limit, and the large fraction must
    // not round the step up to it.
    kx_freq a{10000000000, 0xFFFFFFFFFFFFFFFFull}, b{7800000001, 0};
    EXPECT_EQ(kxstuff_getZovMinimumTiming_us(&a, &b), 30u);  // fractions ignored
}

TEST(KxstuffMisc, RoundResistanceAndBinaryText)
{
    EXPECT_EQ(roundResistance(0), 538);
    EXPECT_EQ(roundResistance(538), 538);
    EXPECT_EQ(roundResistance(538 + 122), 538 + 244);  // half a step rounds away from zero
    // Values lie on a grid of 244 starting at 538: (1000 - 538) / 244 is about 1.9, which rounds
    // to 2 steps and gives 1026.
    EXPECT_EQ(roundResistance(1000), 538 + 244 * 2);
    // Large values are held at the top of the grid, 538 + 1022 * 244 = 249906, just as small ones
    // are held at 538.
    EXPECT_EQ(roundResistance(1000000), 249906);
    // Eight digits and the terminator; leading zeros are written, so the length does not depend on
    // the value.
    char buf[9];
    uint8ToBin(0xA5, buf);
    EXPECT_STREQ(buf, "10100101");
    uint8ToBin(0x00, buf);
    EXPECT_STREQ(buf, "00000000");
}

TEST(KxstuffMisc, TtyMessageGoesToTheConsole)
{
    kxtest::writeFile("/dev/ttyS0", "");
    kxstuffTTYMessage("hello");
    // The function adds the newline itself, so callers pass the text without one.
    EXPECT_EQ(kxtest::readFile("/dev/ttyS0"), "hello\n");
}
