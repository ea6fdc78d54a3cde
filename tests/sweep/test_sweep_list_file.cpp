// List files on the initialised device: names and paths, the stored bytes,
// loads that replace the list only when they read completely, the check,
// removal and browsing, with the write window of /korvane in the call log.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/kx_shell.h"
#include "scpi/scpi_parameterListParser.h"
#include "scpi/scpi_units.h"
#include "support/kx_test_root.h"
#include "sweep/sweep_list.h"
#include "sweep/sweep_list_file.h"
#include "sweep_fixture.h"

namespace {

// Device path with a trailing slash, so a test appends the bare name: DIR + "demo". The kxtest
// helpers take it as it stands; direct std::filesystem calls need kxtest::hostPath around it.
const std::string DIR = "/korvane/cust/list/";

// A log that does not exist reads as empty, so a test can compare the text without first asking
// whether anything was logged.
std::string callLog() { return kxtest::exists(KX_CALL_LOG) ? kxtest::readFile(KX_CALL_LOG) : ""; }

// Gives each test an empty list directory, an empty call log and DBM as the power unit, on top of
// the device, sweep and list of the base fixture. The list then holds the demo list, four entries
// in each column.
class ListFile : public kxtest::SweepFixture {
protected:
    void SetUp() override
    {
        SweepFixture::SetUp();
        // Files left by an earlier test would upset the browsing and removal tests, which depend
        // on the exact content of the directory.
        std::filesystem::remove_all(kxtest::hostPath(DIR));
        kxtest::makeDirs(DIR);
        kxtest::makeDirs("/media/ram");
        // Emptied after the base set-up, so whatever starting the device logs stays out of the
        // comparisons.
        kxtest::writeFile(KX_CALL_LOG, "");
        char unit[] = "DBM";
        scpi_unit_setPowerUnit(unit);
    }
    void TearDown() override
    {
        // The unit is set without naming a device, so it would outlast the test: the unit loop
        // below ends in DBW, and later tests expect levels written in DBM.
        char unit[] = "DBM";
        scpi_unit_setPowerUnit(unit);
        SweepFixture::TearDown();
    }
    // Builds a list of three frequencies and one level with the dwell and delay columns empty.
    // BEGIN with a null value empties a column, ADD appends to it. The phase column is not
    // touched.
    void shortColumns()
    {
        const kx_freq f[] = {hz(1'000'000), hz(2'000'000), hz(3'500'000)};
        const kx_pow p = -7.5f;
        ASSERT_EQ(Device_setListFrequency(device, LIST_EDIT_BEGIN, nullptr), 0);
        for (const kx_freq& v : f)
            ASSERT_EQ(Device_setListFrequency(device, LIST_EDIT_ADD, &v), 0);
        ASSERT_EQ(Device_setListPower(device, LIST_EDIT_BEGIN, nullptr), 0);
        ASSERT_EQ(Device_setListPower(device, LIST_EDIT_ADD, &p), 0);
        ASSERT_EQ(Device_setListDwellTime(device, LIST_EDIT_BEGIN, nullptr), 0);
        ASSERT_EQ(Device_setListDelayTime(device, LIST_EDIT_BEGIN, nullptr), 0);
    }
    // Packs the five column lengths into one decimal number, frequency first: the demo list gives
    // 44444, three frequencies and one level give 31000. The digits stay apart only while the last
    // four lengths are below 10.
    uint32_t lengths() const
    {
        return list->frequencyLength * 10000 + list->powerLength * 1000 + list->dwellLength * 100 +
               list->delayLength * 10 + list->phaseLength;
    }
};

TEST_F(ListFile, NamesResolveInsideTheDirectoryOnly)
{
    struct Case {
        const char* name;
        int result;
        const char* path;
    };
    // Null and the empty name stand for the RAM list; a bare name is put behind the directory. A
    // full path passes only as the RAM list or as an entry directly in the directory. A name of 32
    // characters still fits, one of 33 does not.
    const Case cases[] = {
        {nullptr, 0, "/media/ram/list.csv"},
        {"", 0, "/media/ram/list.csv"},
        {"/media/ram/list.csv", 0, "/media/ram/list.csv"},
        {"abc", 0, "/korvane/cust/list/abc"},
        {"/korvane/cust/list/abc", 0, "/korvane/cust/list/abc"},
        {"12345678901234567890123456789012", 0, "/korvane/cust/list/12345678901234567890123456789012"},
        {"123456789012345678901234567890123", -200, nullptr},
        {"../x", -200, nullptr},
        {"a/b", -200, nullptr},
        {".", -200, nullptr},
        {"..", -200, nullptr},
        {"/etc/passwd", -200, nullptr},
        {"/korvane/cust/list/", -200, nullptr},
        {"/korvane/cust/list/../x", -200, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        // For a refused name just the result is checked; what the buffer then holds is left open.
        char path[LIST_PATH_SIZE] = "unchanged";
        EXPECT_EQ(Device_getListAbsolutePath(device, c.name, path), c.result);
        if (c.path != nullptr) {
            EXPECT_STREQ(path, c.path);
        }
    }
    EXPECT_TRUE(Device_isRamList(device, "/media/ram/list.csv"));
    // The comparison is with the full path: a bare "list.csv" would be a file in the list
    // directory. Null is not the RAM list here, although the path lookup above resolves it to
    // that.
    EXPECT_FALSE(Device_isRamList(device, "list.csv"));
    EXPECT_FALSE(Device_isRamList(device, nullptr));
}

TEST_F(ListFile, TheDemoListIsStoredCellByCell)
{
    ASSERT_EQ(Device_storeList(device, "demo"), 0);
    // One line a point: frequency with 20 decimals, level with six, dwell and delay in exponent
    // form. The demo list also has four phases, but no fifth cell is written.
    EXPECT_EQ(kxtest::readFile(DIR + "demo"),
              "10000000.00000000000000000000;6.000000;1.000000E-02;8.000000E-03\n"
              "20000000.00000000000000000000;4.000000;2.000000E-02;1.600000E-02\n"
              "30000000.00000000000000000000;2.000000;4.000000E-02;3.200000E-02\n"
              "40000000.00000000000000000000;0.000000;8.000000E-02;6.400000E-02\n");
    // Exactly one window, opened and closed again by the store.
    EXPECT_EQ(callLog(), "write_kx\nprotect_kx\n");
}

TEST_F(ListFile, ShortColumnsLeaveEmptyCellsAndReadBackExactly)
{
    shortColumns();
    // The longest column sets the number of rows. Columns that have run out leave their cell empty
    // but keep its separator, so the second row still has three semicolons.
    ASSERT_EQ(Device_storeList(device, "short"), 0);
    EXPECT_EQ(kxtest::readFile(DIR + "short"),
              "1000000.00000000000000000000;-7.500000;;\n"
              "2000000.00000000000000000000;;;\n"
              "3500000.00000000000000000000;;;\n");
    // Fills all five columns again, so the short lengths found afterwards must come from the file,
    // and the phases must have been cleared by the load.
    sweep_demoList(list);
    ASSERT_EQ(Device_loadList(device, "short"), 0);
    EXPECT_EQ(lengths(), 31000u) << "3 frequencies, 1 power, no dwell, delay or phase";
    EXPECT_EQ(Device_getListFrequency(device, 2)->integer, 3'500'000);
    EXPECT_EQ(*Device_getListPower(device, 0), -7.5f);
    EXPECT_STREQ(Device_getLoadedListName(device), "short");
}

TEST_F(ListFile, LevelsReadBackInEveryPowerUnit)
{
    const kx_pow levels[] = {-33.3f, 7.77f, -101.25f};
    ASSERT_EQ(Device_setListPower(device, LIST_EDIT_BEGIN, nullptr), 0);
    for (const kx_pow& p : levels)
        ASSERT_EQ(Device_setListPower(device, LIST_EDIT_ADD, &p), 0);
    // Each pass stores what the pass before loaded, while the comparison is with the first levels,
    // so the tolerances also cover the drift of the earlier passes. W comes first: its exact
    // comparison needs levels that no other unit has rounded yet.
    for (const char* unit : {"W", "V", "A", "DBUV", "DBW"}) {
        SCOPED_TRACE(unit);
        // The unit setter gets a writable copy; the longest unit, DBUV, fits with its terminator.
        char u[8];
        std::snprintf(u, sizeof u, "%s", unit);
        ASSERT_EQ(scpi_unit_setPowerUnit(u), 0);
        ASSERT_EQ(Device_storeList(device, "linear"), 0);
        ASSERT_EQ(Device_loadList(device, "linear"), 0);
        ASSERT_EQ(Device_getPowerListPoints(device), 3u);
        // The first letter picks the tolerance: W, then V and A, then D for both DBUV and DBW.
        for (uint32_t i = 0; i < 3; i++)
            // W: exact. V and A: a step of the value read in the unit spans two
            // level steps, so within one of them. "%f" in the logarithmic units.
            if (unit[0] == 'W')
                EXPECT_EQ(*Device_getListPower(device, i), levels[i]) << i;
            else if (unit[0] != 'D')
                EXPECT_NEAR(*Device_getListPower(device, i), levels[i], 2e-6f) << i;
            else
                EXPECT_NEAR(*Device_getListPower(device, i), levels[i], 1e-5f) << i;
    }
}

TEST_F(ListFile, APhaseColumnOnlyWithOptionPhs)
{
    ASSERT_EQ(Device_storeList(device, "nophase"), 0);
    const std::string text = kxtest::readFile(DIR + "nophase");
    // Four rows with three separators each make 12; a phase cell in every row would make 16.
    EXPECT_EQ(std::count(text.begin(), text.end(), ';'), 12) << "four cells a row";
    // A fifth cell is read as the phase on any unit.
    kxtest::writeFile(DIR + "phase", "1 MHz;0;1 ms;0 s;0.5\n2 MHz;1;1 ms;0 s;1.5\n");
    ASSERT_EQ(Device_loadList(device, "phase"), 0);
    EXPECT_EQ(Device_getPhaseListPoints(device), 2u);
    EXPECT_DOUBLE_EQ(*Device_getListPhase(device, 1), 1.5);
}

TEST_F(ListFile, AFailedLoadChangesNothing)
{
    ASSERT_EQ(Device_storeList(device, "good"), 0);
    // Sets the loaded name to "good", which must survive the failed loads below.
    ASSERT_EQ(Device_loadList(device, "good"), 0);
    std::string rows;
    // Rows run from 1000;0;; to 11000;0;;, each well formed on its own, so only their number can
    // be the reason for the refusal.
    for (int i = 0; i < 10001; i++)
        rows += std::to_string(1000 + i) + ";0;;\n";
    struct Case {
        const char* name;
        std::string content;  // empty: no file
    };
    // In "badfreq" the first row is good, so a row already read must not reach the list. In "gap"
    // the level is missing in row 2 but present in row 3: a column may end early, but not resume.
    const Case cases[] = {
        {"missing", ""},
        {"rows10001", rows},
        {"sixcells", "1 MHz;0;1 ms;1 ms;0;7\n"},
        {"badfreq", "1 MHz;0;;\nfoo;0;;\n"},
        {"badpower", "1 MHz;x;;\n"},
        {"gap", "1 MHz;0;;\n2 MHz;;;\n3 MHz;4;;\n"},
        {"/etc/passwd", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.content.empty())
            kxtest::writeFile(DIR + c.name, c.content);
        // Every case starts from the same list, with delayAuto set to a value that a partial load
        // could disturb.
        sweep_demoList(list);
        list->delayAuto = 1;
        EXPECT_EQ(Device_loadList(device, c.name), -200);
        EXPECT_EQ(lengths(), 44444u);
        EXPECT_EQ(Device_getListFrequency(device, 0)->integer, 10'000'000);
        EXPECT_EQ(list->delayAuto, 1);
        EXPECT_STREQ(Device_getLoadedListName(device), "good");
    }
    // Succeeds without loading, unlike the path lookup, where the empty name means the RAM list.
    EXPECT_EQ(Device_loadList(device, ""), 0) << "no name: nothing to load";
    EXPECT_EQ(lengths(), 44444u);
}

TEST_F(ListFile, LoadsAreRefusedWhileAListRuns)
{
    ASSERT_EQ(Device_storeList(device, "x"), 0);
    // Only the mode is set, nothing plays: the mode alone decides. The answer is -221, SCPI's
    // settings conflict, not the -200 of a file that cannot be loaded.
    sweep->frequencyMode = SWEEP_MODE_LIST;
    EXPECT_EQ(Device_loadList(device, "x"), -221);
    EXPECT_EQ(Device_loadList(device, RAM_LIST_PATH), -221);
    sweep->frequencyMode = SWEEP_MODE_FIX;
    // The same file loads once the mode is back, so the refusal was not due to its content.
    EXPECT_EQ(Device_loadList(device, "x"), 0);
}

TEST_F(ListFile, VerifyAndPeekCountTheLongerOfFrequencyAndPower)
{
    kxtest::writeFile(DIR + "five", "1;0;;\n2;1;;\n3;;;\n4;;;\n5;;;\n");
    // Preset to a value no file here gives, so a count of 0 further down must have been written by
    // the call.
    uint32_t count = 99;
    EXPECT_EQ(Device_peekList(device, "five", &count), 0);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(Device_verifyList(device, "five"), 0);
    kxtest::writeFile(DIR + "wide", "1;0;;;;9\n");
    EXPECT_EQ(Device_verifyList(device, "wide"), -200);
    count = 99;
    // Peek answers 0 with a count of 0 for a file of six cells a row and for a missing one alike;
    // only verify tells that a file is bad.
    EXPECT_EQ(Device_peekList(device, "wide", &count), 0);
    EXPECT_EQ(count, 0u);
    count = 99;
    EXPECT_EQ(Device_peekList(device, "missing", &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(lengths(), 44444u) << "checks leave the list alone";
}

TEST_F(ListFile, DeleteRemovesOneFileOrAllWithoutAShell)
{
    ASSERT_EQ(Device_storeList(device, "a"), 0);
    ASSERT_EQ(Device_storeList(device, "b"), 0);
    // The hidden file, the subdirectory and the file one level up must all survive the removals.
    kxtest::writeFile(DIR + ".hidden", "x");
    kxtest::makeDirs(DIR + "sub");
    kxtest::writeFile("/korvane/cust/outside", "keep");
    // Drops the windows of the two stores, so the log below holds those of the removals alone.
    kxtest::writeFile(KX_CALL_LOG, "");

    EXPECT_EQ(Device_deleteList(device, "a"), 0);
    EXPECT_FALSE(kxtest::exists(DIR + "a"));
    // The name is valid, so this failing removal still opens a window: it accounts for the second
    // pair in the log.
    EXPECT_EQ(Device_deleteList(device, "a"), -200) << "gone already";
    EXPECT_EQ(Device_deleteList(device, "../outside"), -200);
    EXPECT_TRUE(kxtest::exists("/korvane/cust/outside"));
    EXPECT_EQ(callLog(), "write_kx\nprotect_kx\nwrite_kx\nprotect_kx\n") << "a bad name opens no window";

    EXPECT_EQ(Device_deleteList(device, "*"), 0);
    EXPECT_FALSE(kxtest::exists(DIR + "b"));
    EXPECT_TRUE(kxtest::exists(DIR + ".hidden"));
    EXPECT_TRUE(kxtest::exists(DIR + "sub"));
    // Having nothing to remove is no error for "*", whereas a single name that is gone answers
    // -200.
    EXPECT_EQ(Device_deleteList(device, "*"), 0) << "an empty directory";

    // Null means the RAM list for storing and for removing.
    ASSERT_EQ(Device_storeList(device, nullptr), 0);
    EXPECT_TRUE(kxtest::exists(RAM_LIST_PATH));
    kxtest::writeFile(KX_CALL_LOG, "");
    EXPECT_EQ(Device_deleteList(device, nullptr), 0);
    EXPECT_FALSE(kxtest::exists(RAM_LIST_PATH));
    EXPECT_EQ(callLog(), "") << "the RAM list lies outside /korvane";
}

// Names reach the file system as they are, never a command line.
TEST_F(ListFile, NamesWithShellCharactersAreOnlyFileNames)
{
    // Were a name run through a shell, the first three would create a file called pwned; the last
    // has a blank and both kinds of quote.
    for (const char* name : {"x;touch pwned", "$(touch pwned)", "`touch pwned`", "a b'c\"d"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Device_storeList(device, name), 0);
        EXPECT_TRUE(kxtest::exists(DIR + name));
        EXPECT_EQ(Device_deleteList(device, name), 0);
        EXPECT_FALSE(kxtest::exists(DIR + name));
    }
    // Looks in the working directory of the test process, where a shell command would have left
    // the file; the next check looks in the device's root.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(kxtest::exists("/pwned"));
    std::string windows;
    // Four names, each stored once and removed once, make eight windows.
    for (int i = 0; i < 8; i++)
        windows += "write_kx\nprotect_kx\n";
    EXPECT_EQ(callLog(), windows) << "one write window a store and a removal, nothing else run";
}

TEST_F(ListFile, AFailedStoreKeepsTheOldFile)
{
    shortColumns();
    ASSERT_EQ(Device_storeList(device, "kept"), 0);
    const std::string before = kxtest::readFile(DIR + "kept");
    // The demo list takes four rows of 65 bytes, 260 in all, so the limit of 100 is hit in the
    // second row.
    sweep_demoList(list);
    // Files may not grow past 100 bytes: the write fails half way (also for root).
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process; ignored, it lets the write return an error that the
    // store can handle.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so the old value can be restored without privileges.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after limit and signal are restored, so the test's own
    // output is not cut off by the limit.
    const int result = Device_storeList(device, "kept");
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(result, -200);
    EXPECT_EQ(kxtest::readFile(DIR + "kept"), before);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(kxtest::hostPath(DIR)))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"kept"}) << "no temporary file left behind";
}

TEST_F(ListFile, BrowsingFollowsTheDirectoryAndSkipsWhatIsNoListName)
{
    const std::set<std::string> names = {"one", "two", "three"};
    for (const std::string& n : names)
        ASSERT_EQ(Device_storeList(device, n.c_str()), 0);
    // Two entries that browsing must pass over: a directory, and a file whose name of 40
    // characters exceeds the 32 allowed.
    kxtest::makeDirs(DIR + "adir");
    kxtest::writeFile(DIR + std::string(40, 'x'), "long");

    // Empty cursor: next and previous keep it.
    ASSERT_EQ(Device_setCurrentListName(""), 0);
    EXPECT_STREQ(Device_getNextListName(), "");
    EXPECT_STREQ(Device_getPrevListName(), "");

    std::vector<std::string> forward{Device_getFirstListName()};
    // At the end the next name repeats the last one, which ends the loop; the bound of five stops
    // a cursor that never settles.
    for (int i = 0; i < 5; i++) {
        const std::string n = Device_getNextListName();
        if (n == forward.back())
            break;
        forward.push_back(n);
    }
    // Compared as a set because the directory's order is not fixed; the steps back below rely on
    // the order just collected.
    EXPECT_EQ(std::set<std::string>(forward.begin(), forward.end()), names) << "regular files with short names";
    EXPECT_EQ(forward.size(), 3u);
    EXPECT_STREQ(Device_getLastListName(), forward.back().c_str());
    EXPECT_STREQ(Device_getCurrentListName(), forward.back().c_str()) << "LAST leaves the cursor";
    EXPECT_STREQ(Device_getPrevListName(), forward[1].c_str());
    EXPECT_STREQ(Device_getPrevListName(), forward[0].c_str());
    EXPECT_STREQ(Device_getPrevListName(), forward[0].c_str()) << "nothing before the first";

    EXPECT_EQ(Device_setCurrentListName(nullptr), -200);
    // One character over the limit. Both refusals leave the cursor where it was.
    EXPECT_EQ(Device_setCurrentListName(std::string(33, 'n').c_str()), -200);
    EXPECT_STREQ(Device_getCurrentListName(), forward[0].c_str());

    sweep_deleteList("*");
    // With no list left the answer is a null pointer, not an empty name.
    EXPECT_EQ(Device_getLastListName(), nullptr);
}

}  // namespace
