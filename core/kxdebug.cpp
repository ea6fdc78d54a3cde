/*
 * Writes debug text to standard output or to a file in RAM, supplies random numbers, and draws
 * sample data as character charts. A plot first checks the debug switch and the terminal width,
 * then fills a Chart in memory, and finally prints it row by row through printd between box lines.
 * The width comes from standard output whatever debugTarget says, so without a terminal there no
 * chart or line appears. Samples, axes and labels may be computed off the chart, because
 * Chart::put drops what lies outside.
 */
#include "core/kxdebug.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include <sys/ioctl.h>
#include <unistd.h>

#include "core/kxstuff_time.h"
#include "platform/kx_path.h"

// At 0 kxdebug_vprintd writes nothing, and the plot functions return before they read a sample.
std::int32_t debugEnabled = 0;
// 0 writes to standard output, 1 appends to /media/ram/debug.txt, and other values discard the
// text.
std::int32_t debugTarget = 1;

// A Chart cell is a single char, so these must stay one-byte characters; the box lines are printed
// as strings and can use UTF-8.
char ch1Item = '*';
char ch2Item = '+';
char charVal = 'o';
char charHor = '-';
char charVer = '|';
char charArT = '^';
char charArR = '>';
char charCen = '+';
char charNum1 = '1';
char charNum0 = '0';
char charNum5 = '5';
char charDecP = '.';
char charUCQ = 'Q';
char charUCI = 'I';
char charSpa = ' ';

int kxdebug_vprintd(const char* format, va_list args)
{
    if (debugEnabled == 0)
        return 0;
    if (debugTarget == 0)
        return std::vfprintf(stdout, format, args);
    if (debugTarget != 1)
        return 0;
    KxFile f("/media/ram/debug.txt", "a");
    if (!f)
        return -1;
    // The stamp is put before each call's text, not each line, so a line built from several calls
    // carries several. Cut to 32 bits, it turns negative once the clock passes 2^31 ms, about 24.8
    // days.
    std::fprintf(f.f, "(%d)", static_cast<std::int32_t>(static_cast<std::uint32_t>(kx_abstime_ms())));
    return std::vfprintf(f.f, format, args);
}

void xenod() {}

void kxdebug_stacktrace_exit() {}

// Returns a number from lo to hi, both included, or lo when the range is reversed.
std::int32_t kxstuff_getRandomNumber(std::int32_t lo, std::int32_t hi)
{
    if (hi < lo)
        return lo;
    // The span is taken in 64 bits because the full int32 range holds 2^32 values.
    auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo + 1);
    auto r = static_cast<std::uint64_t>(std::rand());
    // Scales by multiply and shift, which relies on rand() giving 31 bits. For 1 to 6 the span is
    // 6: r = 2^30 gives 3 and so 4, and the largest r gives 5 and so 6.
    return static_cast<std::int32_t>(lo + static_cast<std::int64_t>((span * r) >> 31));
}

namespace {
// Each round of the polar method yields two values. The second waits here unscaled, so that the
// next call can apply its own mean and sigma.
bool randnHaveSaved = false;
float randnSaved = 0.0f;
}  // namespace

float kxstuff_randn(float mean, float sigma)
{
    if (randnHaveSaved) {
        randnHaveSaved = false;
        return mean + sigma * randnSaved;
    }
    float u, v, s;
    // Only points inside the unit circle are kept. The centre is rejected too, since s = 0 would
    // break the logarithm and the division below.
    do {
        u = 2.0f * (static_cast<float>(std::rand()) * 0x1p-31f) - 1.0f;
        v = 2.0f * (static_cast<float>(std::rand()) * 0x1p-31f) - 1.0f;
        s = static_cast<float>(static_cast<double>(u) * u + static_cast<double>(v) * v);
    } while (!(s > 0.0f && s < 1.0f));
    // For s = 0.5 the factor is sqrt(1.386 / 0.5), about 1.67.
    float f = static_cast<float>(std::sqrt(-2.0 * std::log(static_cast<double>(s)) / s));
    randnSaved = v * f;
    randnHaveSaved = true;
    return mean + (u * f) * sigma;
}

namespace {

// Columns of the terminal on standard output, or 0 when it is not a terminal.
int terminalColumns()
{
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0)
        return 0;
    return ws.ws_col;
}

void boxLine(const char* left, const char* right)
{
    if (debugEnabled == 0)
        return;
    int w = terminalColumns();
    if (w <= 2)
        return;
    printd("%s", left);
    for (int i = 0; i < w - 2; i++)
        printd("─");
    printd("%s", right);
}

// The chart of a plot: rows of plain characters, row 0 at the bottom.
struct Chart {
    // Negative sizes become 0 here, as the conversion to size_t would otherwise ask for a huge
    // chart.
    Chart(int rowCount, int columnCount)
        : rows(static_cast<std::size_t>(rowCount > 0 ? rowCount : 0),
               std::string(static_cast<std::size_t>(columnCount > 0 ? columnCount : 0), charSpa))
    {
    }
    int height() const { return static_cast<int>(rows.size()); }
    int width() const { return rows.empty() ? 0 : static_cast<int>(rows[0].size()); }
    bool inside(int r, int c) const { return r >= 0 && r < height() && c >= 0 && c < width(); }
    // Clips silently; callers rely on this for labels on narrow charts and for the row -1 of a NaN
    // sample.
    void put(int r, int c, char ch)
    {
        if (inside(r, c))
            rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = ch;
    }
    void print() const
    {
        // Goes backwards because the terminal prints the top row first.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            printd("│%s│\n", it->c_str());
    }
    std::vector<std::string> rows;
};

// Row of a value on a chart of `rows` rows, limited to the chart; -1 for NaN.
int rowOf(double value, double minimum, double maximum, int rows)
{
    // The maximum must differ from the minimum. With 0 to 10 on 5 rows, 5 gives 2.5 and so row 2,
    // while 10 gives 5 and is limited to row 4.
    double x = (value - minimum) * rows / (maximum - minimum);
    // NaN must be caught before the conversion to int, which is undefined for it.
    if (std::isnan(x))
        return -1;
    if (x <= 0)
        return 0;
    if (x >= rows - 1)
        return rows - 1;
    return static_cast<int>(x);
}

int rowOf(std::int64_t code, std::int64_t lowest, std::int64_t highest, int rows)
{
    // The product needs 64 bits: a 16-bit code times a 16-bit row count can exceed int32. At least
    // one row is required for the limits to be valid, which drawSamples checks before it asks for
    // a row.
    std::int64_t r = (code - lowest) * rows / (highest - lowest);
    return static_cast<int>(std::clamp<std::int64_t>(r, 0, rows - 1));
}

// Row of the reference line, truncated like a sample but not limited: a line
// outside the chart is not drawn.
int referenceRowOf(double minimum, double maximum, int rows)
{
    // Truncation goes towards zero, so a line less than one row below the chart still lands on row
    // 0. A NaN fails the comparison and gives -1.
    double x = (0.0 - minimum) * rows / (maximum - minimum);
    if (!(x > -1.0 && x < rows))
        return -1;
    return static_cast<int>(x);
}

// Fills the chart: column c shows sample (c * step) / width of every channel
// (later channels drawn over earlier ones), then the reference row where no
// sample stands.
template <typename RowOfSample>
void drawSamples(Chart& chart, unsigned step, int referenceRow, RowOfSample rowOfSample, int channels)
{
    int width = chart.width();
    if (step > 0 && chart.height() > 0) {
        for (int ch = 0; ch < channels; ch++) {
            char item = ch == 0 ? ch1Item : ch2Item;
            for (int c = 0; c < width; c++) {
                // The index stays below step, so each array must hold at least step samples. With
                // 1000 samples on 78 columns, column 39 shows sample 500 and column 77 sample 987;
                // with fewer samples than columns, samples repeat.
                auto index = static_cast<std::size_t>(static_cast<std::uint64_t>(c) * step / static_cast<std::uint64_t>(width));
                int r = rowOfSample(ch, index);
                chart.put(r, c, item);
            }
        }
    }
    if (referenceRow >= 0 && referenceRow < chart.height()) {
        for (char& cell : chart.rows[static_cast<std::size_t>(referenceRow)])
            if (cell == charSpa)
                cell = charHor;
    }
}

void plotDoubles(const double* s1, const double* s2, unsigned step, double minimum, double maximum, int rows)
{
    if (debugEnabled == 0)
        return;
    int w = terminalColumns();
    if (w <= 2)
        return;
    // Equal or reversed limits would make the row scale divide by zero or run backwards; the chart
    // then spans one unit from the minimum.
    double top = minimum < maximum ? maximum : minimum + 1.0;
    printd("│    %+.1f to %+.1f", minimum, maximum);
    if (s2 == nullptr)
        printd("    |  %c%c%c channel 1\n", ch1Item, ch1Item, ch1Item);
    else
        printd("    |  %c%c%c channel 1    %c%c%c channel 2\n", ch1Item, ch1Item, ch1Item, ch2Item, ch2Item,
               ch2Item);
    // Two columns are left for the borders that print() adds.
    Chart chart(rows, w - 2);
    const double* samples[2] = {s1, s2};
    // With one channel the count is 1, so the null second pointer is never indexed.
    drawSamples(
        chart, step, referenceRowOf(minimum, top, rows),
        [&](int ch, std::size_t i) { return rowOf(samples[ch][i], minimum, top, rows); }, s2 == nullptr ? 1 : 2);
    kxstuff_printBoxStart();
    chart.print();
    kxstuff_printBoxStop();
}

void plotCodes(const std::uint16_t* s1, const std::uint16_t* s2, unsigned step, std::uint16_t lowest,
               std::uint16_t highest, double lowestVolt, double highestVolt, int rows)
{
    if (debugEnabled == 0)
        return;
    int w = terminalColumns();
    if (w <= 2)
        return;
    std::int64_t lo = lowest;
    // Computed in 64 bits, so a lowest code of 65535 gives 65536 instead of wrapping to 0.
    std::int64_t hi = lowest < highest ? highest : lo + 1;
    kxstuff_printBoxStart();
    printd("│    %dADC (%.1fV)  to  %dADC (%.1fV)", lowest, lowestVolt, highest, highestVolt);
    if (s2 == nullptr)
        printd("    |  %c%c%c channel 1\n", ch1Item, ch1Item, ch1Item);
    else
        printd("    |  %c%c%c channel 1    %c%c%c channel 2\n", ch1Item, ch1Item, ch1Item, ch2Item, ch2Item,
               ch2Item);
    kxstuff_printBoxMiddle();
    Chart chart(rows, w - 2);
    const std::uint16_t* samples[2] = {s1, s2};
    // Marks code 32768, the middle of the 16-bit range. The row is not limited; drawSamples leaves
    // out a line that falls outside.
    int reference = rows > 0 ? static_cast<int>((32768 - lo) * rows / (hi - lo)) : -1;
    drawSamples(
        chart, step, reference, [&](int ch, std::size_t i) { return rowOf(std::int64_t{samples[ch][i]}, lo, hi, rows); },
        s2 == nullptr ? 1 : 2);
    chart.print();
    kxstuff_printBoxStop();
}

void putText(Chart& chart, int r, int c, std::initializer_list<char> text)
{
    for (char ch : text)
        chart.put(r, c++, ch);
}

}  // namespace

void kxstuff_printBoxStart() { boxLine("┌", "┐\n"); }

void kxstuff_printBoxMiddle() { boxLine("├", "┤\n"); }

void kxstuff_printBoxStop() { boxLine("└", "┘\n"); }

void kxstuff_printLine(char c)
{
    if (debugEnabled == 0)
        return;
    int w = terminalColumns();
    if (w <= 2)
        return;
    for (int i = 0; i < w; i++)
        printd("%c", c);
    printd("\n");
}

void kxstuff_plotDouble(const double* samples, unsigned step, double minimum, double maximum, std::uint16_t rows)
{
    plotDoubles(samples, nullptr, step, minimum, maximum, rows);
}

void kxstuff_plotDouble2(const double* samples1, const double* samples2, unsigned step, double minimum,
                         double maximum, std::uint16_t rows)
{
    plotDoubles(samples1, samples2, step, minimum, maximum, rows);
}

void kxstuff_plotADC(const std::uint16_t* samples, unsigned step, std::uint16_t lowest, std::uint16_t highest,
                     double lowestVolt, double highestVolt, std::uint16_t rows)
{
    plotCodes(samples, nullptr, step, lowest, highest, lowestVolt, highestVolt, rows);
}

void kxstuff_plotADC2(const std::uint16_t* samples1, const std::uint16_t* samples2, unsigned step,
                      std::uint16_t lowest, std::uint16_t highest, double lowestVolt, double highestVolt,
                      std::uint16_t rows)
{
    plotCodes(samples1, samples2, step, lowest, highest, lowestVolt, highestVolt, rows);
}

void kxstuff_plotIQ(const double* i, const double* q, unsigned count, std::uint16_t rows)
{
    if (debugEnabled == 0)
        return;
    int w = terminalColumns();
    if (w <= 2)
        return;
    const int width = w - 2;
    const int m = (rows - 2) / 2;
    // Columns per unit of I, 22 for 22 rows. The factor 2.2 widens the chart to make up for
    // character cells being taller than wide.
    const double h = (rows - 2) * 2.2 / 2;
    const int x0 = width / 2;   // Q axis
    const int a = m + 1;        // I axis
    Chart chart(rows, width);

    // Later characters replace earlier ones: the crossing goes over both axes, and the points come
    // last so that they stay visible.
    for (int c = 0; c < width; c++)
        chart.put(a, c, charHor);
    chart.put(a, width - 1, charArR);
    chart.put(a + 1, width - 1, charUCI);
    for (int r = 0; r < rows; r++)
        chart.put(r, x0, charVer);
    chart.put(rows - 1, x0, charArT);
    chart.put(rows - 1, x0 + 2, charUCQ);
    chart.put(a, x0, charCen);

    // Ticks and labels at 0.5 and 1 on both axes, 0 below the crossing.
    const int q1 = 2 * m + 1;
    const int q05 = static_cast<int>(m * 0.5 + m + 1);
    chart.put(q1, x0 - 1, charHor);
    putText(chart, q1, x0 - 2, {charNum1});
    chart.put(q05, x0 - 1, charHor);
    putText(chart, q05, x0 - 4, {charNum0, charDecP, charNum5});
    const int i1 = static_cast<int>(h + x0);
    const int i05 = static_cast<int>(h * 0.5 + x0);
    chart.put(a - 1, i1, charVer);
    putText(chart, a - 2, i1, {charNum1});
    chart.put(a - 1, i05, charVer);
    putText(chart, a - 2, i05 - 1, {charNum0, charDecP, charNum5});
    putText(chart, a - 1, x0 - 2, {charNum0});

    // Points inside the unit square; anything off the chart is clipped.
    for (unsigned k = 0; k < count; k++) {
        double vi = i[k], vq = q[k];
        // Stated as a negated range so that NaN is skipped as well.
        if (!(vi >= -1.0 && vi <= 1.0 && vq >= -1.0 && vq <= 1.0))
            continue;
        double r = m * vq + m + 1;
        double c = h * vi + x0;
        if (r < 0 || r >= rows || c < 0 || c >= width)
            continue;
        chart.put(static_cast<int>(r), static_cast<int>(c), charVal);
    }

    printd("    |  EXACT VALUES:\t\tQ [0;1]\t\t\tI [0;1]\t\t\tAmplitude [0;1]\t\tAngle [0;2pi]\n");
    // Lists all the points, including those left out of the chart.
    for (unsigned k = 0; k < count; k++) {
        double vi = i[k], vq = q[k];
        double amplitude = std::sqrt(vi * vi + vq * vq);
        // Avoids a division by zero: for I = 0 and Q = 1 the angle comes out just under pi/2.
        double di = vi == 0.0 ? 1e-6 : vi;
        double angle = std::atan(vq / di);
        // atan covers only the right half-plane, so the other quadrants are shifted into 0 to 2pi.
        // I = -1, Q = -1 gives 0.785 + pi = 3.927; I = 1, Q = -1 gives -0.785 + 2pi = 5.498.
        if (di < 0)
            angle += M_PI;
        else if (vq < 0)
            angle += 2 * M_PI;
        printd("    |  [%d]\t<-\t\t %+.4f\t\t %+.4f\t\t %+.4f\t\t %1.4f\n", static_cast<int>(k), vq, vi, amplitude,
               angle);
    }
    kxstuff_printBoxStart();
    chart.print();
    kxstuff_printBoxStop();
}
