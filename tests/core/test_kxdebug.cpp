/*
 * Checks debug printing, the boxes and plots drawn on a terminal, and the random number helpers.
 * Drawing depends on the terminal width, so Terminal puts standard output on a pseudo terminal of
 * a chosen size and collects what is written; the tests compare that text character by character.
 * Printing is steered by the globals debugEnabled and debugTarget, which tests must set back to 0
 * and 1 afterwards. The random tests repeat the calculation on the same rand() sequence and expect
 * identical values.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "core/kxdebug.h"
#include "core/kxstuff_time.h"
#include "support/kx_test_root.h"

namespace {

// Standard output on a pseudo terminal of the given width, for the boxes and
// plots, which size themselves to the terminal.
class Terminal {
public:
    // Prepares the terminal completely before standard output is switched to it, and starts the
    // reader last, when all members exist.
    explicit Terminal(int columns)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master_, 0);
        grantpt(master_);
        unlockpt(master_);
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave_, 0);
        termios t{};
        tcgetattr(slave_, &t);
        // In the usual mode a terminal turns each line feed into carriage return and line feed,
        // and the compared text would differ.
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(columns);
        ws.ws_row = 24;
        ioctl(slave_, TIOCSWINSZ, &ws);
        // Text still in the buffer belongs to the old output and must leave before the switch.
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        dup2(slave_, STDOUT_FILENO);
        // A terminal buffers only a limited amount, so without a reader running alongside a large
        // plot could block in its write.
        reader_ = std::thread([this] {
            char buf[4096];
            // The slave side stays open, so reading never reports an end of file; the end mark
            // takes its place. The size is checked first because the subtraction would wrap around
            // on a shorter text.
            while (out_.size() < endMark.size() || out_.compare(out_.size() - endMark.size(), endMark.size(), endMark) != 0) {
                ssize_t n = read(master_, buf, sizeof buf);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                out_.append(buf, static_cast<std::size_t>(n));
            }
        });
    }
    // Restores standard output even if a test leaves early.
    ~Terminal() { finish(); }

    // Everything written to standard output since the start.
    std::string finish()
    {
        // Runs once; later calls, including the one from the destructor, just return the collected
        // text.
        if (saved_ >= 0) {
            std::fputs(endMark.c_str(), stdout);
            std::fflush(stdout);
            // The reader must have seen the end mark before the descriptors are closed, or the
            // last output could be lost.
            reader_.join();
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
            close(slave_);
            close(master_);
            saved_ = -1;
            out_.resize(out_.size() - endMark.size());
        }
        return out_;
    }

private:
    const std::string endMark = "\x01<end>\x01";
    int master_ = -1, slave_ = -1, saved_ = -1;
    std::thread reader_;
    std::string out_;
};

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

// The width counts terminal columns, corners included: 12 gives ten strokes. Each stroke takes
// three bytes in UTF-8, so the byte length is larger.
std::string box(const char* left, const char* right, int width)
{
    return left + repeat("─", width - 2) + right + "\n";
}

std::string rowLine(const std::string& cells) { return "│" + cells + "│\n"; }

// Turns printing on with standard output as target and afterwards restores the state in which the
// program starts.
class Debug : public ::testing::Test {
protected:
    void SetUp() override
    {
        debugEnabled = 1;
        debugTarget = 0;
    }
    void TearDown() override
    {
        debugEnabled = 0;
        debugTarget = 1;
    }
};

}  // namespace

// Reads the initial values of the globals, so it relies on earlier tests having left them
// unchanged. A silent call returns 0 and does not create the file.
TEST(DebugPrint, StartsSilentWithTheFileTarget)
{
    EXPECT_EQ(debugEnabled, 0);
    EXPECT_EQ(debugTarget, 1);
    kxtest::makeDirs("/media/ram");
    std::filesystem::remove(kxtest::hostPath("/media/ram/debug.txt"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(printd("nothing %d\n", 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(kxtest::exists("/media/ram/debug.txt"));
}

TEST(DebugPrint, FileTargetAppendsWithTheMillisecondStamp)
{
    kxtest::makeDirs("/media/ram");
    std::filesystem::remove(kxtest::hostPath("/media/ram/debug.txt"));
    debugEnabled = 1;
    debugTarget = 1;
    // Only the low 32 bits of the time are kept, as a signed number. The stamp can therefore be
    // negative, which the pattern below allows for.
    auto stamp = [] { return static_cast<std::int32_t>(static_cast<std::uint32_t>(kx_abstime_ms())); };
    std::int32_t before = stamp();
    EXPECT_EQ(printd("x\n"), 2);
    // The result counts the formatted text "y=42" without the stamp before it.
    EXPECT_EQ(printd("%s=%d", "y", 42), 4);
    EXPECT_EQ(printd("\n"), 1);
    std::int32_t after = stamp();
    debugEnabled = 0;

    std::string log = kxtest::readFile("/media/ram/debug.txt");
    std::smatch m;
    // Every call writes its own stamp, even in the middle of a line: the third one stands between
    // "y=42" and its line break.
    ASSERT_TRUE(std::regex_match(log, m, std::regex(R"(\((-?\d+)\)x\n\((-?\d+)\)y=42\((-?\d+)\)\n)"))) << log;
    for (int i = 1; i <= 3; i++) {
        long v = std::stol(m[i].str());
        EXPECT_GE(v, before);
        EXPECT_LE(v, after);
    }
}

TEST(DebugPrint, FileTargetWithoutItsFolderFails)
{
    // Removes the folder itself, since a missing file alone would just be created. Tests that need
    // the folder make it again.
    std::filesystem::remove_all(kxtest::hostPath("/media/ram"));
    debugEnabled = 1;
    debugTarget = 1;
    EXPECT_EQ(printd("x\n"), -1);
    debugEnabled = 0;
}

TEST(DebugPrint, StandardOutputTargetAndUnknownTargets)
{
    kxtest::makeDirs("/media/ram");
    std::filesystem::remove(kxtest::hostPath("/media/ram/debug.txt"));
    debugEnabled = 1;
    debugTarget = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(printd("a %d\n", 5), 4);
    // Any target other than 0 and 1 is dropped without an error: the result is 0 and neither
    // output gets the text.
    debugTarget = 2;
    EXPECT_EQ(printd("hidden\n"), 0);
    debugTarget = -1;
    EXPECT_EQ(printd("hidden\n"), 0);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a 5\n");
    EXPECT_FALSE(kxtest::exists("/media/ram/debug.txt"));
    debugEnabled = 0;
    debugTarget = 1;
}

TEST_F(Debug, BoxesSpanTheTerminal)
{
    Terminal term(80);
    kxstuff_printBoxStart();
    kxstuff_printBoxMiddle();
    kxstuff_printBoxStop();
    kxstuff_printLine('=');
    EXPECT_EQ(term.finish(), box("┌", "┐", 80) + box("├", "┤", 80) + box("└", "┘", 80) + std::string(80, '=') + "\n");
    EXPECT_EQ(repeat("─", 78).size(), 78u * 3);
}

TEST_F(Debug, BoxesNeedATerminalWiderThanTwoAndVerboseMode)
{
    {
        // Three columns are the least that can be drawn: two corners and one stroke.
        Terminal term(3);
        kxstuff_printBoxStart();
        EXPECT_EQ(term.finish(), "┌─┐\n");
    }
    {
        Terminal term(2);
        kxstuff_printBoxStart();
        kxstuff_printLine('=');
        kxstuff_plotIQ(nullptr, nullptr, 0, 5);
        EXPECT_EQ(term.finish(), "");
    }
    {
        Terminal term(80);
        // Now the terminal is wide enough, so the missing output can only come from the disabled
        // printing.
        debugEnabled = 0;
        kxstuff_printBoxStop();
        kxstuff_printLine('=');
        double s[1] = {0};
        kxstuff_plotDouble(s, 1, -1, 1, 4);
        debugEnabled = 1;
        EXPECT_EQ(term.finish(), "");
    }
    // Captured output is no terminal and has no width, so nothing is drawn.
    testing::internal::CaptureStdout();   // not a terminal
    kxstuff_printBoxMiddle();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Debug, PlotDoubleDrawsOneChannel)
{
    // Ten samples fill the ten columns inside the frame, and each of the four rows covers 0.5. So
    // 0.2 lies in the second row, which also carries the zero line, and -0.5 in the third. The
    // value -2 is held in the bottom row.
    const double s[10] = {-1, -0.5, 0, 0.5, 1, 0.9, -2, 0.2, -0.6, 0.7};
    Terminal term(12);
    kxstuff_plotDouble(s, 10, -1.0, 1.0, 4);
    // With the range 5 to 6 and two rows, 5 falls in the lower row and 5.5 in the upper one; 7 is
    // held at the top.
    const double flat[3] = {5, 5.5, 7};
    kxstuff_plotDouble(flat, 3, 5.0, 5.0, 2);   // maximum becomes minimum + 1
    std::string expected = "│    -1.0 to +1.0    |  *** channel 1\n" + box("┌", "┐", 12) + rowLine("   ***   *") +
                           rowLine("--*----*--") + rowLine(" *        ") + rowLine("*     * * ") +
                           box("└", "┘", 12);
    // Three samples over ten columns: 0 0 0 0 1 1 1 2 2 2; no zero line in 5..6.
    expected += "│    +5.0 to +5.0    |  *** channel 1\n" + box("┌", "┐", 12) + rowLine("    ******") +
                rowLine("****      ") + box("└", "┘", 12);
    EXPECT_EQ(term.finish(), expected);
}

TEST_F(Debug, PlotDouble2SpreadsStepSamplesOverTheWidth)
{
    // Five samples over ten columns give two columns each. Both channels share the upper row where
    // s2 is 1 or 0.5, and there the plus of channel 2 covers the star.
    const double s1[5] = {0, 0, 0, 0, 0};
    const double s2[5] = {1, 1, -1, -1, 0.5};
    Terminal term(12);
    kxstuff_plotDouble2(s1, s2, 5, -1.0, 1.0, 2);
    EXPECT_EQ(term.finish(), "│    -1.0 to +1.0    |  *** channel 1    +++ channel 2\n" + box("┌", "┐", 12) +
                                 rowLine("++++****++") + rowLine("    ++++  ") + box("└", "┘", 12));
}

TEST_F(Debug, PlotAdcScalesInIntegers)
{
    // Four rows over 2000 codes make 500 codes per row: 32768 is 768 above the minimum and lands
    // in the second row from below. 31000 and 40000 are held at the bottom and the top.
    const std::uint16_t s[10] = {32000, 32500, 33000, 34000, 31000, 40000, 32768, 33999, 32001, 33500};
    Terminal term(12);
    kxstuff_plotADC(s, 10, 32000, 34000, -1.0, 1.0, 4);
    EXPECT_EQ(term.finish(), box("┌", "┐", 12) + "│    32000ADC (-1.0V)  to  34000ADC (1.0V)    |  *** channel 1\n" +
                                 box("├", "┤", 12) + rowLine("   * * * *") + rowLine("  *       ") +
                                 rowLine("-*----*---") + rowLine("*   *   * ") + box("└", "┘", 12));
}

TEST_F(Debug, PlotAdc2WithAnEmptyCodeRange)
{
    // Minimum and maximum are equal, which must not lead to a division by zero. 99 and 100 go to
    // the bottom row, where channel 2 covers them, while 101 and 5000 go to the top.
    const std::uint16_t s1[4] = {99, 100, 101, 5000};
    const std::uint16_t s2[4] = {100, 100, 100, 100};
    Terminal term(6);
    kxstuff_plotADC2(s1, s2, 4, 100, 100, 0.0, 0.5, 3);
    EXPECT_EQ(term.finish(), box("┌", "┐", 6) +
                                 "│    100ADC (0.0V)  to  100ADC (0.5V)    |  *** channel 1    +++ channel 2\n" +
                                 box("├", "┤", 6) + rowLine("  **") + rowLine("    ") + rowLine("++++") +
                                 box("└", "┘", 6));
}

TEST_F(Debug, PlotIqDrawsPointsAxesAndExactValues)
{
    // Covers the origin, the axes and several quadrants. The point with I = 1.5 is listed among
    // the values but has no mark in the diagram, which shows six marks for seven points.
    const double i[7] = {0, 1, -1, 0.5, 1.5, 0, -1};
    const double q[7] = {0, 1, -1, -0.5, 0, -1, 0};
    Terminal term(24);
    kxstuff_plotIQ(i, q, 7, 7);
    std::string expected = "    |  EXACT VALUES:\t\tQ [0;1]\t\t\tI [0;1]\t\t\tAmplitude [0;1]\t\tAngle [0;2pi]\n";
    // The columns are Q, I, amplitude and angle. Negative angles are moved up by a full turn: I =
    // 0.5, Q = -0.5 gives -0.7854 + 6.2832 = 5.4978.
    const char* values[7][4] = {
        {"+0.0000", "+0.0000", "+0.0000", "0.0000"}, {"+1.0000", "+1.0000", "+1.4142", "0.7854"},
        {"-1.0000", "-1.0000", "+1.4142", "3.9270"}, {"-0.5000", "+0.5000", "+0.7071", "5.4978"},
        {"+0.0000", "+1.5000", "+1.5000", "0.0000"}, {"-1.0000", "+0.0000", "+1.0000", "4.7124"},
        {"+0.0000", "-1.0000", "+1.0000", "3.1416"},
    };
    for (int k = 0; k < 7; k++)
        expected += "    |  [" + std::to_string(k) + "]\t<-\t\t " + values[k][0] + "\t\t " + values[k][1] + "\t\t " +
                    values[k][2] + "\t\t " + values[k][3] + "\n";
    expected += box("┌", "┐", 24);
    expected += rowLine("           ^ Q        ");
    expected += rowLine("         1-|    o     ");
    expected += rowLine("       0.5-|         I");
    expected += rowLine("-----o-----o--------->");
    expected += rowLine("         0 | o  |     ");
    expected += rowLine("     o     o0.5 1     ");
    expected += rowLine("           |          ");
    expected += box("└", "┘", 24);
    EXPECT_EQ(term.finish(), expected);
}

TEST_F(Debug, PlotIqClipsPointsToItsChart)
{
    // Tall and narrow: the I axis is wider than the chart, so I = +-1 fall outside.
    std::string empty, clipped;
    {
        Terminal term(8);
        // With a count of 0 the arrays are not read, so null is allowed. The result is the bare
        // diagram for comparison.
        kxstuff_plotIQ(nullptr, nullptr, 0, 9);
        empty = term.finish();
    }
    const double i[3] = {1, -1, 0.99};
    const double q[3] = {0, 0, 1};
    {
        Terminal term(8);
        kxstuff_plotIQ(i, q, 3, 9);
        clipped = term.finish();
    }
    // Cuts off the list of values, which differs between the two outputs; only the drawings must
    // be equal.
    auto diagram = [](const std::string& s) { return s.substr(s.find("┌")); };
    EXPECT_EQ(diagram(clipped), diagram(empty));
    // A point outside the chart is still listed with its values.
    EXPECT_NE(clipped.find("[2]"), std::string::npos);
}

TEST(Random, GetRandomNumberFollowsTheSystemSequence)
{
    struct Range {
        std::int32_t lo, hi;
    };
    // The ranges include negative bounds, the full 32-bit range and a range of just two values.
    for (Range r : {Range{0, 9}, Range{-5, 5}, Range{1000, 1000000}, Range{INT_MIN, INT_MAX}, Range{-1, 0}}) {
        srand(77);
        std::vector<int> raw;
        for (int k = 0; k < 200; k++)
            raw.push_back(rand());
        // The same seed replays the recorded numbers. The k-th result must match the k-th number,
        // so each call may take exactly one value from rand().
        srand(77);
        for (int k = 0; k < 200; k++) {
            // The width is computed in 64 bits, because INT_MIN to INT_MAX has 2^32 values and
            // would overflow an int.
            std::uint64_t span = static_cast<std::uint64_t>(std::int64_t{r.hi} - r.lo + 1);
            // Scales a 31-bit number to the width by multiplying and shifting instead of taking a
            // remainder. As the number is below 2^31, the offset stays below the width.
            auto expected = static_cast<std::int32_t>(r.lo + static_cast<std::int64_t>((span * static_cast<std::uint64_t>(raw[k])) >> 31));
            std::int32_t got = kxstuff_getRandomNumber(r.lo, r.hi);
            ASSERT_EQ(got, expected) << r.lo << ".." << r.hi << " #" << k;
            ASSERT_GE(got, r.lo);
            ASSERT_LE(got, r.hi);
        }
    }
    // The C library's own sequence for seed 1: 1804289383, 846930886, 1681692777.
    srand(1);
    // 10 * 1804289383 / 2^31 is 8.4, so 8; the next two numbers give 3.9 and 7.8, so 3 and 7.
    EXPECT_EQ(kxstuff_getRandomNumber(0, 9), 8);
    EXPECT_EQ(kxstuff_getRandomNumber(0, 9), 3);
    EXPECT_EQ(kxstuff_getRandomNumber(0, 9), 7);
}

TEST(Random, GetRandomNumberEdges)
{
    srand(3);
    std::vector<int> seen(10);
    for (int k = 0; k < 2000; k++) {
        EXPECT_EQ(kxstuff_getRandomNumber(5, 5), 5);
        int v = kxstuff_getRandomNumber(0, 9);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 9);
        seen[static_cast<std::size_t>(v)]++;
    }
    // 2000 draws over ten values give about 200 each; 50 leaves a wide margin and still finds a
    // value that hardly ever comes up.
    for (int n : seen)
        EXPECT_GT(n, 50);
    EXPECT_EQ(kxstuff_getRandomNumber(10, 3), 10);   // an empty range gives its low end
}

TEST(Random, RandnIsMarsagliasPolarMethodOnRand)
{
    // The steps as defined, on the same rand() sequence.
    srand(2024);
    std::vector<float> expected;
    for (int pair = 0; pair < 100; pair++) {
        float u, v, s;
        // Draws points in a square until one lies inside the unit circle. Zero is refused too,
        // since the logarithm below needs a positive number.
        do {
            u = 2.0f * (static_cast<float>(rand()) * 0x1p-31f) - 1.0f;
            v = 2.0f * (static_cast<float>(rand()) * 0x1p-31f) - 1.0f;
            s = static_cast<float>(static_cast<double>(u) * u + static_cast<double>(v) * v);
        } while (!(s > 0.0f && s < 1.0f));
        float f = static_cast<float>(std::sqrt(-2.0 * std::log(static_cast<double>(s)) / s));
        // The test compares floats for exact equality, so the order of operations and the change
        // between float and double must match the tested function.
        expected.push_back(3.0f + (u * f) * 0.5f);
        expected.push_back(-1.0f + 2.0f * (v * f));   // the saved half, with the next call's mean and sigma
    }
    srand(2024);
    // Each pair of calls uses up one accepted point. The even number of calls leaves no saved half
    // behind, which srand could not clear for the next test.
    for (std::size_t k = 0; k < expected.size(); k += 2) {
        ASSERT_EQ(kxstuff_randn(3.0f, 0.5f), expected[k]) << k;
        ASSERT_EQ(kxstuff_randn(-1.0f, 2.0f), expected[k + 1]) << k + 1;
    }
}

TEST(Random, RandnIsStandardNormal)
{
    srand(5);
    double sum = 0, sum2 = 0;
    constexpr int n = 40000;
    for (int k = 0; k < n; k++) {
        double x = kxstuff_randn(0.0f, 1.0f);
        sum += x;
        sum2 += x * x;
    }
    double mean = sum / n;
    // The mean of 40000 draws has a standard error of 1 / 200 = 0.005, so the limit of 0.03 is six
    // times that.
    EXPECT_NEAR(mean, 0.0, 0.03);
    EXPECT_NEAR(std::sqrt(sum2 / n - mean * mean), 1.0, 0.03);
}
