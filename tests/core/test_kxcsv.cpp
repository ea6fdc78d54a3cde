/*
 * Checks a reader that walks through a separated text file cell by cell and reports the row and
 * column of each cell. Most cases write a small file into the scratch root, open it, read until
 * the result is no longer 1 and compare the collected cells. The rest fix what happens at the
 * edges: lines longer than the buffer, calls after the end, a file that cannot be opened and
 * unusual separators.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kxcsv.h"
#include "support/kx_test_root.h"

namespace {

// A cell with its zero-based position. The defaulted comparison lets a test compare whole vectors,
// so a wrong index fails as surely as a wrong text.
struct Cell {
    std::string text;
    int row, column;
    bool operator==(const Cell&) const = default;
};

// Lets the test framework print cells in readable form when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Cell& c)
{
    return os << "{\"" << c.text << "\", " << c.row << ", " << c.column << "}";
}

struct Read {
    std::vector<Cell> cells;
    int rowCount;
    int columnsPerRow;
};

// Collects everything the reader delivers for one file. The counters are copied before the reader
// is closed.
Read readAll(const std::string& content)
{
    kxtest::writeFile("/korvane/cust/table.csv", content);
    kxcsv r;
    EXPECT_EQ(kxcsv_open(&r, "/korvane/cust/table.csv", ';'), 0);
    Read out{};
    char* cell = nullptr;
    // Starting at -1, which is no valid index, shows up a call that delivers a cell without
    // setting its position.
    std::int32_t row = -1, column = -1;
    while (kxcsv_getCellAndItsIndex(&r, &cell, &row, &column) == 1)
        out.cells.push_back({cell, row, column});
    // At the end the cell must point to an empty string, not to null or to the previous text.
    EXPECT_STREQ(cell, "");
    out.rowCount = r.rowCount;
    out.columnsPerRow = r.columnsPerRow;
    kxcsv_close(&r);
    return out;
}

}  // namespace

TEST(KxCsv, RowAndColumnRules)
{
    struct Case {
        const char* name;
        std::string content;
        std::vector<Cell> cells;
        int rowCount;
    };
    // Blank lines do not count as rows, while a line with only a separator is a row of two empty
    // cells. White space is removed around a cell but kept inside it, and a quotation mark is an
    // ordinary character.
    const std::vector<Case> cases = {
        {"numbers with spaces", "1e9 ; -10 ; 0.001\n", {{"1e9", 0, 0}, {"-10", 0, 1}, {"0.001", 0, 2}}, 1},
        {"two rows", "a;b\nc;d\n", {{"a", 0, 0}, {"b", 0, 1}, {"c", 1, 0}, {"d", 1, 1}}, 2},
        {"no final line break", "a;b\nc;d", {{"a", 0, 0}, {"b", 0, 1}, {"c", 1, 0}, {"d", 1, 1}}, 2},
        {"empty inner cell", "a;;b\n", {{"a", 0, 0}, {"", 0, 1}, {"b", 0, 2}}, 1},
        {"trailing separator", "a;\n", {{"a", 0, 0}, {"", 0, 1}}, 1},
        {"only a separator", ";\n", {{"", 0, 0}, {"", 0, 1}}, 1},
        {"blank lines skipped", "\na;b\n\n \t \r\n  c ; d \r\n\n",
         {{"a", 0, 0}, {"b", 0, 1}, {"c", 1, 0}, {"d", 1, 1}}, 2},
        {"single-cell rows", "x\ny\nz", {{"x", 0, 0}, {"y", 1, 0}, {"z", 2, 0}}, 3},
        {"rows of unequal length", "a;b;c\nd\ne;f\n;\n",
         {{"a", 0, 0}, {"b", 0, 1}, {"c", 0, 2}, {"d", 1, 0}, {"e", 2, 0}, {"f", 2, 1}, {"", 3, 0}, {"", 3, 1}}, 4},
        {"tabs and inner spaces kept", "\tone two\t;\vx\f\n", {{"one two", 0, 0}, {"x", 0, 1}}, 1},
        {"no quoting", "\"a;b\";c\n", {{"\"a", 0, 0}, {"b\"", 0, 1}, {"c", 0, 2}}, 1},
        {"empty file", "", {}, 0},
        {"only blank lines", "\n  \n\r\n", {}, 0},
    };
    for (const auto& c : cases) {
        Read got = readAll(c.content);
        EXPECT_EQ(got.cells, c.cells) << c.name;
        EXPECT_EQ(got.rowCount, c.rowCount) << c.name;
    }
}

// The single "x" does not set the width, "a;b;c" sets it to 3 and the shorter row after it leaves
// it alone. Without a row of two cells it stays 0.
TEST(KxCsv, ColumnsPerRowComesFromTheFirstRowWithTwoCells)
{
    EXPECT_EQ(readAll("x\na;b;c\nd;e\n").columnsPerRow, 3);
    EXPECT_EQ(readAll("x\ny\n").columnsPerRow, 0);
    EXPECT_EQ(readAll("a;b").columnsPerRow, 2);
}

TEST(KxCsv, OverlongLineStaysOneRow)
{
    // 600 characters: what fits the line buffer is read, the rest of the line is skipped.
    std::string line = "first;" + std::string(594, 'y');
    Read got = readAll(line + "\nnext;row\n");
    ASSERT_EQ(got.cells.size(), 4u);
    EXPECT_EQ(got.cells[0], (Cell{"first", 0, 0}));
    // One byte of the buffer is needed for the terminator and six are taken by "first;"; the rest
    // is what remains for the second cell.
    EXPECT_EQ(got.cells[1], (Cell{std::string(KXCSV_LINE_SIZE - 1 - 6, 'y'), 0, 1}));
    EXPECT_EQ(got.cells[2], (Cell{"next", 1, 0}));
    EXPECT_EQ(got.cells[3], (Cell{"row", 1, 1}));
    EXPECT_EQ(got.rowCount, 2);

    // A line that exactly fills the buffer before its line break.
    std::string full = "a;" + std::string(KXCSV_LINE_SIZE - 3, 'b');
    // The two characters "a;" and the b's make KXCSV_LINE_SIZE - 1 together, so only the line
    // break no longer fits. It must not turn up as a row of its own.
    got = readAll(full + "\nc\n");
    ASSERT_EQ(got.cells.size(), 3u);
    EXPECT_EQ(got.cells[2], (Cell{"c", 1, 0}));
    EXPECT_EQ(got.rowCount, 2);

    // And an overlong last line without a line break.
    got = readAll("k;" + std::string(700, 'z'));
    // Skipping the rest of a line must also stop at the end of the file.
    ASSERT_EQ(got.cells.size(), 2u);
    EXPECT_EQ(got.rowCount, 1);
}

TEST(KxCsv, EndIsStickyAndKeepsTheIndices)
{
    kxtest::writeFile("/korvane/cust/end.csv", "a;b\nc;d\n");
    kxcsv r;
    ASSERT_EQ(kxcsv_open(&r, "/korvane/cust/end.csv", ';'), 0);
    char* cell = nullptr;
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(kxcsv_getCell(&r, &cell), 1);
    EXPECT_STREQ(cell, "d");
    for (int i = 0; i < 3; i++) {
        std::int32_t row = -1, column = -1;
        EXPECT_EQ(kxcsv_getCellAndItsIndex(&r, &cell, &row, &column), 0);
        EXPECT_STREQ(cell, "");
        // After the end the indices name the place where the next cell would be: two rows were
        // read, so row 2, column 0. Repeated calls do not move them.
        EXPECT_EQ(row, 2);
        EXPECT_EQ(column, 0);
        EXPECT_EQ(r.rowCount, 2);
    }
    // Callers who do not need the position may pass null for both indices.
    EXPECT_EQ(kxcsv_getCellAndItsIndex(&r, &cell, nullptr, nullptr), 0);
    kxcsv_close(&r);
    // A second close of the same reader must do no harm.
    kxcsv_close(&r);
}

TEST(KxCsv, OtherSeparator)
{
    kxtest::writeFile("/korvane/dev/lut.csv", "1,2\n3 , 4;5\n");
    kxcsv r;
    ASSERT_EQ(kxcsv_open(&r, "/korvane/dev/lut.csv", ','), 0);
    char* cell = nullptr;
    std::vector<std::string> got;
    while (kxcsv_getCell(&r, &cell) == 1)
        got.push_back(cell);
    kxcsv_close(&r);
    // With a comma as separator the semicolon is plain text, so "4;5" stays one cell.
    EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3", "4;5"}));

    kxtest::writeFile("/korvane/dev/tabs.csv", "a\t\tb \n");
    ASSERT_EQ(kxcsv_open(&r, "/korvane/dev/tabs.csv", '\t'), 0);
    got.clear();
    while (kxcsv_getCell(&r, &cell) == 1)
        got.push_back(cell);
    kxcsv_close(&r);
    // A tab used as separator is not trimmed as white space, otherwise the empty cell between the
    // two tabs would vanish. The space after b is still removed.
    EXPECT_EQ(got, (std::vector<std::string>{"a", "", "b"}));

    // No separator at all: every line is one cell, and the reader stays inside it.
    kxtest::writeFile("/korvane/dev/one.csv", "x;y\nz\n");
    // This separator equals the string terminator, so a search for it would find the end of the
    // line and could continue behind it.
    ASSERT_EQ(kxcsv_open(&r, "/korvane/dev/one.csv", '\0'), 0);
    got.clear();
    while (kxcsv_getCell(&r, &cell) == 1)
        got.push_back(cell);
    kxcsv_close(&r);
    EXPECT_EQ(got, (std::vector<std::string>{"x;y", "z"}));
}

// After a failed open the reader can still be used: it yields no cells, an empty text and indices
// of 0, and it can be closed. A caller's read loop thus simply ends at once.
TEST(KxCsv, MissingFileGivesNoCells)
{
    kxcsv r;
    EXPECT_EQ(kxcsv_open(&r, "/korvane/cust/missing.csv", ';'), -1);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.file, nullptr);
    char* cell = nullptr;
    std::int32_t row = -1, column = -1;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(kxcsv_getCellAndItsIndex(&r, &cell, &row, &column), 0);
        ASSERT_NE(cell, nullptr);
        EXPECT_STREQ(cell, "");
        EXPECT_EQ(row, 0);
        EXPECT_EQ(column, 0);
    }
    EXPECT_EQ(r.rowCount, 0);
    kxcsv_close(&r);
}

TEST(KxCsv, OpensThroughTheScratchRoot)
{
    // A system path names the file below the scratch root.
    kxtest::writeFile("/media/ram/list.csv", "inside\n");
    kxcsv r;
    ASSERT_EQ(kxcsv_open(&r, "/media/ram/list.csv", ';'), 0);
    char* cell = nullptr;
    ASSERT_EQ(kxcsv_getCell(&r, &cell), 1);
    EXPECT_STREQ(cell, "inside");
    kxcsv_close(&r);
}
