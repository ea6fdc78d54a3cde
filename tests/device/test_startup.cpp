/*
 * Checks start-up, supervision and the exit path of the firmware by their visible effects. Where
 * the code under test installs signal handlers or ends its process, it runs in a forked death-test
 * child; memory written there is lost to the parent, so results come back as an exit status and as
 * files under the scratch root, such as the status word, the exit log and the crash record. The
 * supervision tests run in the test process itself and swap global hooks for the battery reading,
 * the panel messages and the interface list, which have to be put back before the next test.
 */
#include "comm/kxdiscovery.h"
#include "comm/kxsocket.h"
#include "device/startup.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "comm/kxhcupdate.h"
#include "device/device.h"
#include "device/device_fptrs.h"
#include "tests/support/kx_test_root.h"
#include "core/kxdebug.h"
#include "device/device_global.h"
#include "device/device_config.h"
#include "scpi/kx_event_handling.h"
#include "scpi/scpi_errorqueue.h"
#include "scpi/scpi_execute.h"
#include "scpi/scpi_link.h"
#include "tree/scpi_parser.h"
#include "tree/scpi_parser_context.h"

namespace {

using Clock = std::chrono::steady_clock;

// Appends one line to a file under the scratch root, from a child process.
void note(const char* systemPath, const char* line)
{
    // Append mode keeps the lines of several calls in the order they were written, which the
    // exit-path tests compare. The text goes out as given, so callers supply the newline.
    std::FILE* f = std::fopen(kxtest::hostPath(systemPath).c_str(), "a");
    if (f != nullptr) {
        std::fputs(line, f);
        std::fclose(f);
    }
}

constexpr const char* EXIT_LOG = "/media/ram/exit_log";

int fakeAbort(Device*)
{
    note(EXIT_LOG, "abort\n");
    return 0;
}

int fakeLownoiseOff(Device*)
{
    note(EXIT_LOG, "low-noise ALC off\n");
    return 0;
}

void fakeRtExit(void* cookie)
{
    note(EXIT_LOG, static_cast<const char*>(cookie));
}

// The signal handling as start-up sets it up, in a death-test child.
void setUpSignals()
{
    startup_installSignalHandlers();
    scpi_link_initAll(&link_list);
    startup_startSignalThread();
}

// Each test starts with the status word "running" and without an exit log or crash record, so what
// it reads afterwards comes from its own run.
class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fast style forks at EXPECT_EXIT and runs the given statement in the child. The
        // threadsafe style would run the test again from its start, SetUp included.
        GTEST_FLAG_SET(death_test_style, "fast");
        kxtest::makeDirs("/media/ram");
        std::remove(kxtest::hostPath(EXIT_LOG).c_str());
        std::remove(kxtest::hostPath(KX_CRASH_FILE).c_str());
        startup_writeStatus("running");
    }
    std::string status() { return kxtest::readFile(KX_STATUS_FILE); }
};

// A switch counts when it is the sole argument and matches to the last character: "-v -f", "-vf"
// and "-f " with a trailing space leave all three options off.
TEST(StartupOptions, OnlyOneExactArgumentCounts)
{
    struct Case {
        std::vector<const char*> args;
        bool d, v, f;
    };
    const Case cases[] = {
        {{"fw"}, false, false, false},
        {{"fw", "-d"}, true, false, false},
        {{"fw", "-v"}, false, true, false},
        {{"fw", "-f"}, false, false, true},
        {{"fw", "-v", "-f"}, false, false, false},
        {{"fw", "-vf"}, false, false, false},
        {{"fw", "-f "}, false, false, false},
        {{"fw", "f"}, false, false, false},
        {{"fw", "-x"}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
        // args.data() has no null pointer after its last entry, unlike a real argv, so the parser
        // has to stay within the count it is given.
        StartupOptions o = startup_parseOptions(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(o.daemonize, c.d);
        EXPECT_EQ(o.verbose, c.v);
        EXPECT_EQ(o.fallback, c.f);
    }
}

TEST_F(Startup, DaemonDetachesFromTheTerminalAndTheParentEnds)
{
    const std::string marker = "/media/ram/daemon";
    std::remove(kxtest::hostPath(marker).c_str());
    // The process that calls startup_daemonize must end with 0, which is what EXPECT_EXIT sees.
    // The code after the call runs in the detached process, which the test cannot wait for, so its
    // finding comes back through the marker file. Status 5 would turn up here if the caller itself
    // had gone on.
    EXPECT_EXIT(
        {
            startup_daemonize();
            char cwd[8] = {};
            bool atRoot = getcwd(cwd, sizeof cwd) != nullptr && std::string(cwd) == "/";
            note(marker.c_str(), getsid(0) == getpid() && atRoot ? "detached\n" : "attached\n");
            _exit(5);
        },
        testing::ExitedWithCode(0), "");
    // 200 rounds of 10 ms give the detached process about 2 seconds to write its line.
    for (int i = 0; i < 200 && kxtest::readFile(marker).empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(kxtest::readFile(marker), "detached\n");
}

TEST_F(Startup, StatusFileHoldsOneWordAndANewline)
{
    startup_writeStatus("running");
    EXPECT_EQ(status(), "running\n");
}

TEST_F(Startup, PathsAndSelftestReportWithMode0755)
{
    // Under this mask a plain mkdir with 0755 would give 0700, so the check for 0755 shows that
    // the mode does not depend on the umask the firmware was started with.
    mode_t old = umask(077);
    preparePathsAndFiles();
    startup_makeUserDirectories();
    umask(old);
    for (const char* dir : {"/korvane", "/korvane/cust", "/korvane/cust/list", "/korvane/cust/flatness"}) {
        struct stat st {};
        ASSERT_EQ(stat(kxtest::hostPath(dir).c_str(), &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
        EXPECT_EQ(st.st_mode & 0777, 0755u) << dir;
    }
    EXPECT_EQ(kxtest::readFile(KX_SELFTEST_FILE), "*TST? selftest report\r\n1;0\r\n");
    // Existing directories are fine; a file in the way is not.
    EXPECT_EQ(startup_makeDirectory("/korvane/cust"), 0);
    kxtest::writeFile("/korvane/plainfile", "x");
    EXPECT_EQ(startup_makeDirectory("/korvane/plainfile"), -1);
}

TEST_F(Startup, BootDelayFromTheUnitFile)
{
    struct Case {
        const char* content;  // nullptr: no file
        double atLeast;
        double below;
    };
    // A missing file, 75 and -1 must all return within half a second, so an out-of-range value
    // means no delay and not a clamped one. 0.3 has to wait for at least 0.3 s.
    const Case cases[] = {{nullptr, 0.0, 0.5}, {"75", 0.0, 0.5}, {"-1", 0.0, 0.5}, {"0.3", 0.3, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(missing)");
        if (c.content)
            kxtest::writeFile("/korvane/dev/bootdelay", c.content);
        else
            std::remove(kxtest::hostPath("/korvane/dev/bootdelay").c_str());
        auto start = Clock::now();
        startup_bootDelay();
        double took = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, c.below);
    }
    std::remove(kxtest::hostPath("/korvane/dev/bootdelay").c_str());
}

class PowerOnSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        scpi_link_initAll(&link_list);
        scpi_link_init(&link_list, &file, 128, 128, "File");
        context.device = Device_create();
        scpi_parser_init(&context);
        kxtest::writeFile(KX_POWER_ON_SETTINGS, "NOSUCH 1\nNOSUCH?\n");
        // An error queued beforehand tells the two outcomes apart: a load leaves the queue empty,
        // this older entry included, while fallback mode leaves the entry in place.
        scpi_pushErrorQueue(-200, &context.errorQueue);
    }
    void TearDown() override
    {
        fallbackEnabled = 0;
        debugEnabled = 0;
        // The link is a member of the fixture and goes away with it, so the executor has to forget
        // it before it is destroyed.
        scpi_execute_forgetLink(&file);
        scpi_link_destroy(&file);
    }
    // Runs loadDefaultSettings in verbose mode and returns what it printed.
    std::string run()
    {
        // The tests recognise the executed commands by the debug text captured from stdout, so
        // debug output has to be on during the load.
        debugTarget = 0;
        debugEnabled = 1;
        testing::internal::CaptureStdout();
        loadDefaultSettings(context.device, &context, &file);
        std::string out = testing::internal::GetCapturedStdout();
        debugEnabled = 0;
        return out;
    }
    scpi_link file{};
    scpi_parser_context context{};
};

TEST_F(PowerOnSettings, RunThroughTheFileLinkAndTheirErrorsAreNotReported)
{
    std::string out = run();
    EXPECT_NE(out.find("on command <NOSUCH 1>"), std::string::npos) << out;
    EXPECT_NE(out.find("on command <NOSUCH?>"), std::string::npos) << out;
    EXPECT_TRUE(scpi_isErrorQueueEmpty(&context.errorQueue));
}

TEST_F(PowerOnSettings, SkippedInFallbackMode)
{
    fallbackEnabled = 1;
    std::string out = run();
    // The match is on the whole output, so a message about any command from the file would fail
    // it.
    EXPECT_EQ(out, "loadDefaultSettings(): skipped (fallback mode)\n");
    EXPECT_FALSE(scpi_isErrorQueueEmpty(&context.errorQueue));
}

TEST(Supervision, BatteryLevels)
{
    // A reading of exactly 7.5 belongs to the lower level: 7.51 gives 6, 7.5 gives 5. From 6.7 to
    // 6.6 the level goes from 3 straight to 1.
    const std::pair<float, int> cases[] = {{8.0f, 6}, {7.51f, 6}, {7.5f, 5}, {7.3f, 5}, {7.2f, 4},
                                           {7.0f, 4}, {6.9f, 3}, {6.7f, 3}, {6.6f, 1}, {5.0f, 1}};
    for (auto [volts, level] : cases)
        EXPECT_EQ(startup_batteryLevel(volts), level) << volts;
}

// A lambda converts to a function pointer only if it captures nothing, so the voltage it returns
// lives outside the tests.
float batteryVolts = 0.0f;

TEST(Supervision, OnePassDecaysTheVxiActivityAndFollowsTheBattery)
{
    Device* device = Device_create();
    kx_event_reset();
    vxiALinkActivity = KX_VXI_ACTIVITY;
    // Position 9: battery fitted.
    kxtest::writeFile("/korvane/dev/sn", "100-000001000-0001");
    // The number has to be in the file before this call. Character 9, counted from 0, is the 1 in
    // its middle group.
    device_config_readSN();
    ASSERT_TRUE(device_config_usesBattery());
    Device_getBatteryVoltage = [](Device*) { return batteryVolts; };
    // -1 matches none of the levels, so the first pass sees a change. The pass stores the level it
    // found through the pointer.
    int last = -1;
    batteryVolts = 7.5f;
    startup_superviseOnce(device, &last);
    EXPECT_EQ(vxiALinkActivity, KX_VXI_ACTIVITY - 1);
    EXPECT_EQ(last, 5);
    batteryVolts = 6.6f;
    startup_superviseOnce(device, &last);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(vxiALinkActivity, KX_VXI_ACTIVITY - 2);
    kx_uninstall(Device_getBatteryVoltage);
    // The pass released the device access lock.
    EXPECT_EQ(pthread_mutex_trylock(&deviceAccessMutex), 0);
    // A successful trylock has taken the mutex, so it is given back; otherwise a later pass would
    // wait for it.
    pthread_mutex_unlock(&deviceAccessMutex);
}

std::vector<std::string> panelCalls;

TEST(Supervision, BatteryLevelGoesToThePanelOnlyWhenItChanges)
{
    Device* device = Device_create();
    kxtest::writeFile("/korvane/dev/sn", "100-000001000-0001");
    device_config_readSN();
    ASSERT_TRUE(device_config_usesBattery());
    Device_getBatteryVoltage = [](Device*) { return batteryVolts; };
    panelCalls.clear();
    // The recorder keeps the name of the sending function, so the count below leaves out other
    // messages a pass may send.
    hcupdate_setRecorder([](const char* sender, const char*) { panelCalls.push_back(sender); });
    int last = -1;
    for (float volts : {7.0f, 6.95f, 7.6f, 7.6f}) {
        batteryVolts = volts;
        startup_superviseOnce(device, &last);
    }
    hcupdate_setRecorder(nullptr);
    kx_uninstall(Device_getBatteryVoltage);
    // First reading (level 4), same level again, level 6, unchanged.
    EXPECT_EQ(std::count(panelCalls.begin(), panelCalls.end(), "hcupdate_batteryState"), 2);
    EXPECT_EQ(last, 6);
}

TEST(Supervision, NewOwnAddressGoesToThePanelAndResetsTheLanServerOnce)
{
    Device* device = Device_create();
    // Static, so that the lambda below can read it without a capture. While it is 0 the lambda
    // reports no interface.
    static std::uint32_t address = 0;
    auto* const savedLister = kxsocket_listInterfaces;
    kxsocket_listInterfaces = [](KxsocketInterface* list, int room) {
        if (room < 1 || address == 0)
            return 0;
        std::snprintf(list[0].name, sizeof list[0].name, "eth0");
        list[0].address = address;
        return 1;
    };
    panelCalls.clear();
    hcupdate_setRecorder([](const char* sender, const char*) { panelCalls.push_back(sender); });
    inet_pton(AF_INET, "10.9.8.7", &address);
    // The flag is cleared before both passes, so a 1 read afterwards was set by the pass in
    // between.
    kxsocket.resetFlag.store(0);
    startup_superviseOnce(device, nullptr);
    EXPECT_EQ(kxsocket.resetFlag.load(), 1);
    kxsocket.resetFlag.store(0);
    startup_superviseOnce(device, nullptr);  // same address: nothing to do
    EXPECT_EQ(kxsocket.resetFlag.load(), 0);
    hcupdate_setRecorder(nullptr);
    kxsocket_listInterfaces = savedLister;
    EXPECT_EQ(std::count(panelCalls.begin(), panelCalls.end(), "hcupdate_ipAddress"), 1);
    EXPECT_STREQ(currentIpAddress, "10.9.8.7");
}

TEST(Signals, JobControlAndPipeSignalsAreCaughtWithoutEnding)
{
    // By default SIGPIPE, SIGVTALRM and SIGIO would end the process on Linux, and the three
    // terminal signals would stop it.
    for (int s : {SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGVTALRM, SIGIO})
        EXPECT_EQ(startup_signalAction(s), SignalAction::ignore) << s;
    for (int s : {SIGCHLD, SIGCONT, SIGURG, SIGPROF, SIGWINCH})
        EXPECT_EQ(startup_signalAction(s), SignalAction::keepDefault) << s;
}

// startup_installSignalHandlers returns how many signals it could not set, and the child hands
// that count over as its exit status.
TEST_F(Startup, SignalsThatCannotBeCaughtAreReportedAndStartUpGoesOn)
{
    // 0, SIGKILL and SIGSTOP.
    EXPECT_EXIT(_exit(startup_installSignalHandlers()), testing::ExitedWithCode(3), "");
}

TEST_F(Startup, IgnoredSignalsLeaveTheProcessRunning)
{
    // The signals may be handled on another thread, so the child waits 200 ms before it leaves.
    // Status 7 shows that it got that far.
    EXPECT_EXIT(
        {
            setUpSignals();
            for (int s : {SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGVTALRM, SIGIO})
                kill(getpid(), s);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            _exit(7);
        },
        testing::ExitedWithCode(7), "");
    EXPECT_EQ(status(), "running\n");
}

TEST_F(Startup, NoSignalStaysBlockedForTheProgramsTheFirmwareStarts)
{
    // A signal mask is inherited through fork and exec, so a signal left blocked in this thread
    // would stay blocked in a program started from it. The exit status is the number of signals
    // from 1 to 31 still blocked.
    EXPECT_EXIT(
        {
            setUpSignals();
            sigset_t mask;
            pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            int blocked = 0;
            for (int s = 1; s < 32; s++)
                blocked += sigismember(&mask, s);
            _exit(blocked);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(Startup, SigtermRunsTheExitPathOnceAfterTheRunningCommand)
{
    // The child holds deviceAccessMutex, as a running command would, while both signals arrive.
    // The exit path must wait for it, so "command done" comes first in the log, and the three
    // hooks follow in a fixed order. A single "abort" shows that the second signal did not start
    // the path again. The 10 s sleep keeps the child alive until the exit path ends it; status 99
    // would mean that it never did.
    EXPECT_EXIT(
        {
            setUpSignals();
            debug_device = Device_create();
            Device_abort = fakeAbort;
            Device_disableAlcLownoise = fakeLownoiseOff;
            rt_thread_exit = fakeRtExit;
            rt_thread_exit_cookie = const_cast<char*>("rt exit\n");
            // A command is running: the exit path waits for its end.
            pthread_mutex_lock(&deviceAccessMutex);
            kill(getpid(), SIGTERM);
            kill(getpid(), SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            note(EXIT_LOG, "command done\n");
            pthread_mutex_unlock(&deviceAccessMutex);
            std::this_thread::sleep_for(std::chrono::seconds(10));
            _exit(99);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(status(), "exit_success\n");
    EXPECT_EQ(kxtest::readFile(EXIT_LOG), "command done\nabort\nlow-noise ALC off\nrt exit\n");
}

TEST_F(Startup, ExitPathRunsOnceWhenTwoThreadsAskForIt)
{
    // Whichever thread comes first ends the process with 3. The other must neither run the hooks
    // again, which would log a second "abort", nor return and let the child reach 99.
    EXPECT_EXIT(
        {
            debug_device = Device_create();
            Device_abort = fakeAbort;
            std::thread a([] { exit_KX(3); });
            std::thread b([] { exit_KX(3); });
            a.join();
            b.join();
            _exit(99);
        },
        testing::ExitedWithCode(3), "");
    EXPECT_EQ(kxtest::readFile(EXIT_LOG), "abort\n");
}

TEST_F(Startup, SigtermKeepsARecordedFailure)
{
    // Clearing kx_framework_status_success marks the failure as recorded. SIGTERM still ends the
    // process with 0, but "segfault" must not be overwritten with "exit_success".
    EXPECT_EXIT(
        {
            setUpSignals();
            startup_writeStatus("segfault");
            kx_framework_status_success.store(0);
            kill(getpid(), SIGTERM);
            std::this_thread::sleep_for(std::chrono::seconds(10));
            _exit(99);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(status(), "segfault\n");
}

TEST_F(Startup, OtherEndingSignalsWriteExitFailure)
{
    // The status is 128 plus the signal number, here 128 + 1 = 129.
    EXPECT_EXIT(
        {
            setUpSignals();
            kill(getpid(), SIGHUP);
            std::this_thread::sleep_for(std::chrono::seconds(10));
            _exit(99);
        },
        testing::ExitedWithCode(128 + SIGHUP), "");
    EXPECT_EQ(status(), "exit_failure\n");
}

TEST_F(Startup, AbortOnAThreadWritesExitFailure)
{
    // ExitedWithCode accepts a normal exit and not a death by signal, so the handler itself has to
    // end the process with 128 + 6 = 134 before abort() does.
    EXPECT_EXIT(
        {
            setUpSignals();
            std::thread t([] { abort(); });
            t.join();
            _exit(99);
        },
        testing::ExitedWithCode(128 + SIGABRT), "");
    EXPECT_EQ(status(), "exit_failure\n");
}

TEST_F(Startup, SegmentationFaultWritesTheCrashRecord)
{
    // Earlier content shows that a new crash record is appended and does not replace the old one.
    kxtest::writeFile(KX_CRASH_FILE, "old\n");
    EXPECT_EXIT(
        {
            setUpSignals();
            // A real fault: a store into a read-only page.
            void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            std::thread t([page] { *static_cast<volatile int*>(page) = 1; });
            t.join();
            _exit(99);
        },
        testing::ExitedWithCode(128 + SIGSEGV), "");
    EXPECT_EQ(status(), "segfault\n");
    std::string crash = kxtest::readFile(KX_CRASH_FILE);
    const std::string header = "old\n\nSegmentation violation Korvane device firmware\n";
    // rfind with position 0 tests for a prefix. It has to be an ASSERT, because substr below
    // throws when the text is shorter than the header.
    ASSERT_EQ(crash.rfind(header, 0), 0u) << crash;
    // One line per frame, and at least the handler's and the faulting thread's.
    std::string frames = crash.substr(header.size());
    EXPECT_GE(std::count(frames.begin(), frames.end(), '\n'), 2) << crash;
}

}  // namespace
