#include "platform/kx_shell.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/kx_test_root.h"
#include "platform/kx_path.h"

namespace {

std::string callLog() { return kxtest::readFile(KX_CALL_LOG); }

void clearCallLog() { kxtest::writeFile(KX_CALL_LOG, ""); }

// Adds quotes without escaping, so s itself must not contain a single quote.
std::string q(const std::string& s) { return "'" + s + "'"; }

std::string standin(const std::string& name) { return q(std::string(KX_STANDIN_DIR) + "/" + name); }

std::string runText(const std::string& text)
{
    // Returns only the standard output of the rewritten command; its exit status is dropped.
    FILE* p = popen(kx_shellCommandText(text).c_str(), "r");
    if (p == nullptr)
        return "<popen failed>";
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr)
        out += buf;
    // pclose waits for the shell to end, so what a foreground command logged or wrote is complete
    // when the caller looks at it.
    pclose(p);
    return out;
}

// Runs with KX_ROOT unset for the life of the object.
struct NoScratchRoot {
    // Member initialisers run before the constructor body, so the root is saved while KX_ROOT is
    // still set.
    std::string saved = kxtest::root();
    NoScratchRoot() { unsetenv("KX_ROOT"); }
    ~NoScratchRoot() { setenv("KX_ROOT", saved.c_str(), 1); }
};

}  // namespace

TEST(KxShell, CallLogLivesUnderTheScratchRoot)
{
    EXPECT_EQ(kx_shellCallLog(), kxtest::root() + "/calls.log");
}

TEST(KxShell, CommandTextsUnderTheScratchRoot)
{
    const std::string root = q(kxtest::root());
    struct Case {
        const char* text;
        std::string expected;
    } cases[] = {
        {"shutdown -r now", standin("shutdown") + " -r now"},
        {"/bin/write_kx", standin("write_kx")},
        {"(/root/janitor.sh & )", std::string("(").append(standin("janitor.sh")).append(" & )")},
        {"echo exit_success > /media/ram/kx_framework_status", "echo exit_success > " + root + "/media/ram/kx_framework_status"},
        {"rm -rf /korvane/cust/", "rm -rf " + root + "/korvane/cust/"},
        {"du -s /korvane/cust/* 2>/dev/null", "du -s " + root + "/korvane/cust/* 2>/dev/null"},
        {"ifconfig eth0 | sed -n 's/.*HWaddr //p'", standin("ifconfig") + " eth0 | sed -n 's/.*HWaddr //p'"},
        {"route -n | grep 'UG' | awk '{print $2}' > /media/ram/gateway",
         standin("route") + " -n | grep 'UG' | awk '{print $2}' > " + root + "/media/ram/gateway"},
        {"sleep 5 && nohup MORV_PREALG4 &", "sleep 5 && " + standin("nohup") + " MORV_PREALG4 &"},
        // A generated script would run host commands: it is recorded, not run.
        {"/korvane/temp/restart.sh", standin("kx_record") + " 'restart.sh'"},
        {"/bin/rm -f /korvane/temp/a", "/bin/rm -f " + root + "/korvane/temp/a"},
        {"/korvane/temp/rm -f x", standin("kx_record") + " 'rm' -f x"},
        {"sh -c 'killall x'", standin("kx_record") + " 'sh' -c 'killall x'"},
        {"su -c \"iptables -t nat -L\"", standin("su") + " -c \"iptables -t nat -L\""},
        {"/etc/init.d/ifplugd.init stop", standin("ifplugd.init") + " stop"},
        {"exit 3", "exit 3"},
        {"if [ -f /korvane/x ]; then reboot; fi", "if [ -f " + root + "/korvane/x ]; then " + standin("reboot") + "; fi"},
        // Quoted paths and assigned paths go under the root too.
        {"F=/korvane/temp/a N=3 rm $F", "F=" + root + "/korvane/temp/a N=3 rm $F"},
        // Programs inside command substitutions are stand-ins as well.
        {"echo `reboot` x $(killall y) z", "echo `" + standin("reboot") + "` x $(" + standin("killall") + " y) z"},
        {"echo a > \"/media/ram/x y\"", "echo a > " + root + "\"/media/ram/x y\""},
        {"rm -f '/korvane/temp/a' \"/dev/null\"", "rm -f " + root + "'/korvane/temp/a' \"/dev/null\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kx_shellCommandText(c.text), c.expected) << c.text;
}

TEST(KxShell, WithoutScratchRootEverythingStandsAsWritten)
{
    NoScratchRoot noRoot;
    EXPECT_EQ(kx_shellCommandText("shutdown -r now > /media/ram/x"), "shutdown -r now > /media/ram/x");
    EXPECT_EQ(kx_shellProgram("/bin/protect_kx"), "/bin/protect_kx");
    EXPECT_EQ(kx_shellCallLog(), "");
}

TEST(KxShell, ProgramsResolveToStandins)
{
    EXPECT_EQ(kx_shellProgram("/bin/protect_kx"), std::string(KX_STANDIN_DIR) + "/protect_kx");
    EXPECT_EQ(kx_shellProgram("killall"), std::string(KX_STANDIN_DIR) + "/killall");
    EXPECT_EQ(kx_shellProgram("mystery"), std::string(KX_STANDIN_DIR) + "/kx_record");
    EXPECT_EQ(kx_shellProgram("rm"), "rm");
}

TEST(KxShell, StandinsRecordOneLineAndActOnNothing)
{
    clearCallLog();
    runText("shutdown -r now");
    runText("killall MORV_PREALG4");
    // The script need not exist: the text is turned into a kx_record call, which logs the bare
    // file name.
    runText("/korvane/temp/restart.sh");
    EXPECT_EQ(callLog(), "shutdown -r now\nkillall MORV_PREALG4\nrestart.sh\n");
}

TEST(KxShell, QuotedPathsActUnderTheScratchRoot)
{
    kxtest::makeDirs("/media/ram");
    // The rewritten target is the quoted root directly followed by the quoted path; the shell
    // joins the two into one word, so the space in the name survives.
    runText("echo inside > \"/media/ram/quoted name\"");
    EXPECT_EQ(kxtest::readFile("/media/ram/quoted name"), "inside\n");
}

TEST(KxShell, NetworkStandinsAnswerPlausibly)
{
    // sed deletes everything up to and including "HWaddr ", so the two blanks after the address
    // remain in the answer.
    EXPECT_EQ(runText("ifconfig eth0 | sed -n 's/.*HWaddr //p'"), "00:50:C2:8A:10:2C  \n");
    kxtest::makeDirs("/media/ram");
    // The gateway is the second column of the line flagged UG, and the redirect goes to the
    // scratch file, so the result is read from there.
    runText("route -n | grep 'UG' | awk '{print $2}' > /media/ram/gateway");
    EXPECT_EQ(kxtest::readFile("/media/ram/gateway"), "192.168.1.1\n");
}

TEST(KxShell, SpawnPassesArgumentsWithoutAShell)
{
    clearCallLog();
    // No shell reads the arguments, so the semicolon is plain text and the last element arrives as
    // one argument.
    int status = kx_shellSpawn({"iptables", "-t", "nat", "-A", "PREROUTING", "; rm -rf /"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(callLog(), "iptables -t nat -A PREROUTING ; rm -rf /\n");

    clearCallLog();
    // The unknown program runs as kx_record with its own name put first. The log joins arguments
    // with blanks, so "a b" looks the same as two arguments there.
    EXPECT_EQ(kx_shellSpawn({"mystery", "a b"}), 0);
    EXPECT_EQ(callLog(), "mystery a b\n");
}

TEST(KxShell, SpawnOfAMissingProgramIsAFailure)
{
    // With a scratch root the unknown name would resolve to kx_record and succeed, so the root has
    // to be unset for the failure to show.
    NoScratchRoot noRoot;
    int status = kx_shellSpawn({"/nonexistent/program"});
    // The result is a wait status, not an exit code, so it has to be unpacked; 127 is the shell
    // convention for a command that was not found.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
}
