// The PULM rows of the SOURce tree and the DIAGnostic test-menu row, on faked
// device operations.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tree_fixture.h"

namespace {

// Runs the PULM commands and the test menu against fakes that are written straight into the
// operation slots. Setup fills the slots and teardown empties them again, so the two lists have to
// match. The fakes keep the count and the width in the variables below, and tests look there, in
// the call list and in the error queue. The menu test also swaps the process's standard input
// between a terminal and /dev/null.
std::vector<std::string> calls;
// Zero stands for an infinite count.
std::uint32_t storedCount = 0;
// Not set back between tests; its address is what the width query returns.
kx_time storedWidth = 1e-6;
const kx_time widthMin = 1e-8;
const kx_time widthMax = 21.0;

// Fakes for count, width, test, source and polarity are in place during each test.
class PulmRows : public treetest::Tree {
protected:
    void SetUp() override
    {
        Tree::SetUp();
        calls.clear();
        storedCount = 7;
        Device_setPulmCount = [](Device*, std::uint32_t n) {
            calls.push_back("setPulmCount " + std::to_string(n));
            storedCount = n;
            return 0;
        };
        Device_getPulmCount = [](Device*) { return storedCount; };
        Device_getPulmCountMin = [](Device*) { return 1u; };
        // Minimum and maximum are both 1, so a finite count ends up as 1, and only INF can store
        // something else.
        Device_getPulmCountMax = [](Device*) { return 1u; };
        Device_setPulmInternalPulseWidth = [](Device*, const kx_time* t) {
            calls.push_back("setWidth " + std::to_string(*t));
            storedWidth = *t;
            return 0;
        };
        Device_getPulmInternalPulseWidth = [](Device*) -> const kx_time* { return &storedWidth; };
        Device_getPulmInternalPulseWidthMin = [](Device*) { return &widthMin; };
        Device_getPulmInternalPulseWidthMax = [](Device*) { return &widthMax; };
        Device_test = [](Device*) {
            calls.push_back("test");
            return 0;
        };
        Device_setPulmSourceInternal = [](Device*) { return 0; };
        Device_isPulmSourceInternal = [](Device*) { return true; };
        Device_setPulmPolarityNormal = [](Device*) { return 0; };
        Device_isPulmPolarityNormal = [](Device*) { return true; };
    }
    void TearDown() override
    {
        // The slots are global and would keep a fake for later tests, so each one filled in setup
        // needs its line here.
        kx_uninstall(Device_setPulmCount);
        kx_uninstall(Device_getPulmCount);
        kx_uninstall(Device_getPulmCountMin);
        kx_uninstall(Device_getPulmCountMax);
        kx_uninstall(Device_setPulmInternalPulseWidth);
        kx_uninstall(Device_getPulmInternalPulseWidth);
        kx_uninstall(Device_getPulmInternalPulseWidthMin);
        kx_uninstall(Device_getPulmInternalPulseWidthMax);
        kx_uninstall(Device_test);
        kx_uninstall(Device_setPulmSourceInternal);
        kx_uninstall(Device_isPulmSourceInternal);
        kx_uninstall(Device_setPulmPolarityNormal);
        kx_uninstall(Device_isPulmPolarityNormal);
        Tree::TearDown();
    }
};

TEST_F(PulmRows, InfiniteIsACountOfZero)
{
    EXPECT_EQ(run("PULM:COUN?"), "7");
    run("PULM:COUN INF");
    // The 0 lies below the minimum of 1, so INF must go round the clamping.
    EXPECT_EQ(calls, (std::vector<std::string>{"setPulmCount 0"}));
    EXPECT_EQ(run("PULM:COUN?"), "INF");
    // Other values are clamped by the handler.
    run("PULM:COUN 5");
    // The 5 was clamped to the maximum of 1.
    EXPECT_EQ(storedCount, 1u);
    EXPECT_TRUE(errors().empty());
}

// At a count of 0 only the bare query answers INF; MINimum and MAXimum, and a
// wrong parameter, are the handler's.
TEST_F(PulmRows, AQueryWithAParameterAtCountZeroIsTheHandlers)
{
    run("PULM:COUN INF");
    // With a parameter the stored 0 is not looked at, and the limit is answered instead of INF.
    EXPECT_EQ(run("PULM:COUN? MAX"), "1");
    EXPECT_EQ(run("PULM:COUN? MIN"), "1");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(run("PULM:COUN?"), "INF");
}

TEST_F(PulmRows, AZeroWidthPassesTheLowerLimit)
{
    // Zero is passed on unchanged, although the minimum is 10 ns. The next value, 0.5 ns, is
    // raised to that minimum.
    run("PULM:INT:WIDT 0");
    run("PULM:INT:PWID 0.5ns");
    // Six decimals show both widths as zero, so the stored value has to tell them apart.
    EXPECT_EQ(calls, (std::vector<std::string>{"setWidth 0.000000", "setWidth 0.000000"}));
    EXPECT_EQ(storedWidth, widthMin);  // the second went through the handler's clamp
    EXPECT_TRUE(errors().empty());
}

TEST_F(PulmRows, SourceRejectsAnUnknownNamePolarityAcceptsIt)
{
    run("PULM:SOUR XYZ");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113}));
    run("PULM:POL XYZ");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(run("PULM:SOUR?"), "INT");
}

// The console's link, its standard input a terminal or not.
struct StdinAs {
    // Members are initialised before the constructor body runs, so the original input is saved
    // before it is replaced.
    int saved = dup(STDIN_FILENO);
    explicit StdinAs(int fd) { dup2(fd, STDIN_FILENO); }
    ~StdinAs()
    {
        // Puts the input back even if the scope is left early, then drops the copy. The descriptor
        // handed in stays with the caller.
        dup2(saved, STDIN_FILENO);
        close(saved);
    }
};

TEST_F(PulmRows, TheTestMenuRunsOnlyForTheConsoleOnATerminal)
{
    scpi_link console{};
    scpi_link_init(&list, &console, 1024, 1024, "Console");
    int null = open("/dev/null", O_RDONLY);
    int master = -1, slave = -1;
    // The slave side counts as a terminal, which /dev/null does not.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    {
        StdinAs in(null);
        run("DIAG:TEST");             // another link
        run("DIAG:TEST", &console);   // no terminal
    }
    // One refusal per reason: the wrong link, then the right link without a terminal.
    EXPECT_EQ(errors(), (std::vector<int32_t>{-200, -200}));
    EXPECT_TRUE(calls.empty());
    {
        StdinAs in(slave);
        run("DIAG:TEST", &console);
    }
    // Exactly one run, from the only case that meets both conditions.
    EXPECT_EQ(calls, (std::vector<std::string>{"test"}));
    EXPECT_TRUE(errors().empty());
    close(master);
    close(slave);
    close(null);
    scpi_link_destroy(&console);
}

}  // namespace
