// The calibration CSV reader, its cell readers and the writer.
#include "cal/csvtables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cal/calibration.h"
#include "cal_fixture.h"
#include "tests/support/kx_test_root.h"

namespace {

using caltest::Table;

// Checks the calibration CSV reader and writer on whole files and the cell functions on single
// lines. Most tests join rows into a text, and read() writes it to a file and parses it into the
// shared table cal. The first cell of a row opens a region, while 0 continues it and 32600 moves
// on to the next zone. Rows then carry one value per frequency point, so their length must match
// the frequency row. Rejected files are told apart by status, accepted ones by the table's fields
// or by writing the table out again.
constexpr const char* FILE_PATH = "/korvane/dev/test.csv";
constexpr const char* OUT_PATH = "/korvane/dev/out.csv";

// The last row gets a line end too; cases that need none cut it off afterwards.
std::string join(const std::vector<std::string>& rows, const char* eol = "\r\n")
{
    std::string s;
    for (const std::string& r : rows)
        s += r + eol;
    return s;
}

// A power table of two points and one power point, the base of most cases.
const std::vector<std::string> POWER = {"32512;0;1000000;2000000", "0;55;10;11", "0;0;20;21", "0;0;300;301"};

// The added regions come after the complete power table, so a fault reported for them does not
// stem from the base.
std::vector<std::string> with(std::vector<std::string> rows)
{
    std::vector<std::string> all = POWER;
    all.insert(all.end(), rows.begin(), rows.end());
    return all;
}

// The count n includes the first row, so n = 9 gives one opening row and eight continuations.
std::vector<std::string> repeat(const std::string& first, const std::string& row, int n)
{
    std::vector<std::string> rows{first};
    for (int i = 1; i < n; ++i)
        rows.push_back(row);
    return rows;
}

class Reader : public Table {
protected:
    // Rewrites the same file each time, so several reads in one test do not mix their contents.
    // The status is returned unchecked, which lets fault cases use it as well.
    int read(const std::string& content)
    {
        kxtest::writeFile(FILE_PATH, content);
        return Csvtables_Csv2Cal(cal, FILE_PATH, 0);
    }
};

TEST_F(Reader, StatusOfEachFault)
{
    // Despite its name this holds 17 power points, each a triple of rows, and is expected to be
    // refused with -4.
    std::vector<std::string> sixteen = {"32512;0;1000000;2000000"};
    for (int t = 0; t < 17; ++t) {
        sixteen.push_back("0;" + std::to_string(t * 10) + ";1;2");
        sixteen.push_back("0;0;0;0");
        sixteen.push_back("0;0;5;5");
    }
    // A depth row followed by 17 pairs; each pair is one AM power with its vva row and its alc
    // row.
    std::vector<std::string> amRows = {"32516;0;1;1"};
    for (int j = 0; j < 17; ++j) {
        amRows.push_back("0;10;1;1");
        amRows.push_back("0;0;1;1");
    }
    // The digits alone fill the maximum line length, so with the leading cells the line is too
    // long and the read ends with status 1.
    const std::string longLine = "32512;0;" + std::string(CSVTABLES_LINE_MAX, '1');
    struct Case {
        const char* what;
        std::string content;
        int status;
    };
    // Counts are tried just past their limits: 2049 frequency points, 9 attenuator rows, bit 32 of
    // a 32-bit mask. Stage rows have a lower bound too: 3 are refused here, while 4 and 5 load in
    // the tests below. The two ALC attenuator regions exclude each other in either order.
    const Case cases[] = {
        {"good", join(POWER), 0},
        {"no line end at the end", join(POWER).substr(0, join(POWER).size() - 2), 0},
        {"bad cell", join(with({"32515;0;1x;2"})), -1},
        {"unknown marker", join(with({"32517;0;1;2"})), -2},
        {"one cell more", join(with({"32515;0;1;2;3"})), -3},
        {"a ; at the end", join(with({"32515;0;1;2;"})), -3},
        {"one cell less", join(with({"32515;0;1"})), -3},
        {"2049 points", "32512;0" + [] {
             std::string s;
             for (int i = 0; i < 2049; ++i)
                 s.append(";").append(std::to_string(i));  // g++ 12 warns falsely on ";" + string
             return s;
         }() + "\r\n",
         -3},
        {"frequency row only", join({"32512;0;1000000;2000000"}), -4},
        {"unfinished triple", join({"32512;0;1;2", "0;1;1;1", "0;0;0;0"}), -4},
        {"17 power points", join(sixteen), -4},
        {"no power region", join({"32515;0;1;2"}), -4},  // the first cell decides: a markerless power table
        {"3 stage rows", join(with(repeat("32513;100;1;1", "0;100;1;1", 3))), -5},
        {"21 stage rows", join(with(repeat("32513;100;1;1", "0;100;1;1", 21))), -5},
        {"second margin row", join(with({"32515;0;1;1", "0;0;1;1"})), -6},
        {"17 AM powers", join(with(amRows)), -7},
        {"9 ALC attenuator rows", join(with(repeat("32514;0;1;1", "0;0;1;1", 9))), -9},
        {"9 zone ALC attenuator rows", join(with(repeat("32551;0;1;1", "32600;0;1;1", 9))), -9},
        {"zone row 8", join(with(repeat("32554;100;1;1", "32600;0;1;1", 9))), -9},
        {"bit named 9 times", join(with(repeat("32550;3;1;1", "0;3;1;1", 9))), -10},
        {"bit 32", join(with({"32550;32;1;1"})), -11},
        {"bit -1", join(with({"32550;-1;1;1"})), -11},
        {"gain cell 2", join(with({"32550;3;1;2"})), -12},
        {"both ALC attenuator regions", join(with({"32514;0;1;1", "32551;0;1;1"})), -20},
        {"both, other order", join(with({"32551;0;1;1", "32514;0;1;1"})), -20},
        {"line after the empty line", join(POWER) + "\r\n1\r\n", -100},
        {"line cut at 32767", longLine + "\r\n" + join(POWER), 1},
        {"line beginning with the string end", join(POWER) + std::string("\0\r\n", 3) + join(POWER), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.content), c.status) << c.what;
        // A failed read must not leave a half-filled table: both counts are back at 0, for the
        // positive status 1 as well.
        if (c.status != 0) {
            EXPECT_EQ(cal->pointCount, 0) << c.what;
            EXPECT_EQ(cal->powerCount, 0) << c.what;
        }
    }
    EXPECT_EQ(Csvtables_Csv2Cal(cal, "/korvane/dev/missing.csv", 0), -100);
}

TEST_F(Reader, MarkerlessPowerTable)
{
    // Without markers a row is one cell shorter: the power column comes first and the frequencies
    // follow directly. Power 55 is in tenths, so 5.5 dBm.
    ASSERT_EQ(read(join({"0;1000000;2000000", "55;10;11", "0;20;21", "0;300;301"})), 0);
    EXPECT_EQ(cal->pointCount, 2);
    EXPECT_EQ(cal->powerCount, 1);
    EXPECT_EQ(cal->power[0], 5.5f);
    EXPECT_EQ(cal->frequency[1].integer, 2'000'000);
    EXPECT_EQ(cal->level[0][1].stepAttA, 11);
    EXPECT_EQ(cal->level[0][1].stepAttB, 21);
    EXPECT_EQ(cal->level[0][1].alcSetpoint, 301);
    // Completed: no AM, no ALC attenuator table.
    EXPECT_EQ(cal->amPowerCount, 0u);
    EXPECT_EQ(cal->amDepth[0], 0);
    EXPECT_EQ(cal->alcAtt[0][0], 255);
    // The 255 for no attenuator table fills all 2048 columns, not just the two points loaded.
    EXPECT_EQ(cal->alcAtt[0][2047], 255);
}

TEST_F(Reader, LineEndsAndTrailingEmptyLines)
{
    for (const char* eol : {"\n", "\r", "\r\n"}) {
        // The message prints the character code of the line end, as the character itself would be
        // invisible.
        ASSERT_EQ(read(join(with({"32515;0;7;8"}), eol)), 0) << int(eol[0]);
        EXPECT_EQ(cal->alcMargin[1], 8);
        EXPECT_EQ(cal->pointCount, 2);
    }
    // Empty lines are accepted when nothing follows them; in StatusOfEachFault a further line of
    // data after one gives -100.
    EXPECT_EQ(read(join(POWER) + "\r\n\r\n"), 0);
    EXPECT_EQ(read(join(POWER) + "\n\n\n"), 0);
}

TEST_F(Reader, RegionContents)
{
    // One row set for each region, with different numbers in neighbouring cells so that a value
    // stored in the wrong row or column shows up.
    const std::string content = join(with({
        "32513;100;1;2", "0;200;3;4", "0;300;5;6", "0;400;7;8", "0;500;9;10",
        "32515;0;16;17",
        "32516;0;100;200", "0;-157;11;12", "0;0;13;14",
        "32550;3;1;0", "0;5;1;1", "32600;3;0;1",
        "32551;0;1;2", "32600;0;3;4",
        "32552;0;-5;-6", "0;0;99;99",
        "32554;1500000000;123456789012;-2", "32600;0;41;42",
        "32555;0;-9000000000;9",
        "32999;1;0;0",
    }));
    ASSERT_EQ(read(content), 0);
    EXPECT_EQ(cal->stageCount, 5);
    // Stage cells are in tenths of a dB and are stored in thousandths: 500 becomes 50000.
    EXPECT_EQ(cal->stageNominal[4], 50000);
    EXPECT_EQ(cal->stageAtt[4][1], 10);
    // The first four stage rows also fill the external attenuators, here with the fourth row's
    // 400. In the corrections the index order is turned round: point first, then attenuator.
    EXPECT_EQ(cal->extAttNominal[3], 40000);
    EXPECT_EQ(cal->extAttDelta[1][3], 8);
    EXPECT_EQ(cal->hasPe, 1);
    EXPECT_EQ(cal->alcMargin[0], 16);
    EXPECT_EQ(cal->amPowerCount, 1u);
    EXPECT_EQ(cal->amPower[0], -15.7f);
    EXPECT_EQ(cal->am[0][1].vva, 12);
    EXPECT_EQ(cal->am[0][1].alc, 14);
    EXPECT_EQ(cal->hasAm, 1);
    // Point 0 has bit 3 and bit 5 set: 0x08 + 0x20 = 0x28. At point 1 the cell for bit 3 is 0,
    // which leaves 0x20.
    EXPECT_EQ(cal->gainBits[0][0], 0x28u);  // bits 3 and 5 in zone 0
    EXPECT_EQ(cal->gainBits[0][1], 0x20u);
    EXPECT_EQ(cal->gainBits[1][1], 0x08u);  // bit 3's second row: zone 1
    EXPECT_EQ(cal->gainBitMask, 0x28u);
    EXPECT_EQ(cal->alcAttMode, 2);
    EXPECT_EQ(cal->alcAtt[1][1], 4);
    EXPECT_EQ(cal->minAttout[1], -6);  // the second row is ignored
    EXPECT_EQ(cal->hasMinAttout, 1);
    // The frequency sits in the second column of the region's first row, where other regions keep
    // a power or a bit number.
    EXPECT_EQ(cal->zoneRowFrequency.integer, 1'500'000'000);
    // Too large for 32 bits, as is the -9000000000 below, so these cells must be read and stored
    // as 64-bit numbers.
    EXPECT_EQ(cal->zoneRowBase[0], 123456789012);
    EXPECT_EQ(cal->zoneRows[1][1], 42);
    EXPECT_EQ(cal->int64Row[0], -9000000000);
    EXPECT_EQ(cal->hasZoneRows, 1);
    EXPECT_EQ(cal->hasInt64Row, 1);
    EXPECT_EQ(cal->hasFlagRow, 1);

    // An AM region of the depth row alone has one AM power point.
    ASSERT_EQ(read(join(with({"32516;0;1;2"}))), 0);
    EXPECT_EQ(cal->amPowerCount, 1u);
    // Power column 1 of 7 is 0.7 dBm.
    ASSERT_EQ(read(join({"32512;0;1;2", "0;7;1;1", "0;0;0;0", "0;0;0;0"})), 0);
    EXPECT_EQ(cal->power[0], 0.7f);
}

TEST_F(Reader, WrittenFileReadsBackByteForByte)
{
    // The regions stand in the order the writer uses; any other order would read just as well but
    // fail the byte comparison.
    const std::string content = join(with({
        "32513;100;1;2", "0;200;3;4", "0;300;5;6", "0;400;-7;8",
        "32515;0;16;17",
        "32516;0;100;200", "0;-157;11;12", "0;0;13;14", "0;7;15;16", "0;0;17;18",
        "32550;3;1;0", "0;5;1;1",
        "32551;0;1;2",
        "32552;0;-5;-6",
        "32554;1500000000;123456789012;-2", "32600;0;41;42",
        "32555;0;-9000000000;9",
        "32999;1;0;0",
    }));
    ASSERT_EQ(read(content), 0);
    ASSERT_EQ(Csvtables_Cal2Csv(cal, OUT_PATH, 0), 0);
    EXPECT_EQ(kxtest::readFile(OUT_PATH), content);

    // A one-row ALC attenuator table and gain bits over two zones.
    const std::string other = join({"32512;0;1000000;2000000", "0;10;1;1", "0;0;0;0", "0;0;5;5",
                                    "0;10;2;2", "0;0;0;0", "0;0;6;6", "32515;0;16;17", "32514;0;3;4",
                                    "32550;3;1;0", "32600;3;0;1"});
    ASSERT_EQ(read(other), 0);
    // Works out the zones from the repeated power of 1.0 dBm. The writer needs both zones to put
    // out the second gain row, marked 32600.
    ASSERT_EQ(Calibration_validate(cal), 0);  // two zones
    ASSERT_EQ(Csvtables_Cal2Csv(cal, OUT_PATH, 0), 0);
    // The input had the margin row before the attenuator row. The writer keeps its own order, so
    // 32514 now comes first.
    const std::string expected = join({"32512;0;1000000;2000000", "0;10;1;1", "0;0;0;0", "0;0;5;5",
                                       "0;10;2;2", "0;0;0;0", "0;0;6;6", "32514;0;3;4", "32515;0;16;17",
                                       "32550;3;1;0", "32600;3;0;1"});
    EXPECT_EQ(kxtest::readFile(OUT_PATH), expected);
    // The folder does not exist, so the file cannot be opened.
    EXPECT_EQ(Csvtables_Cal2Csv(cal, "/no/such/dir/out.csv", 0), -100);
}

TEST_F(Table, OnePointTableWritesSixtyNineBytes)
{
    // This test uses the plain table fixture and no read(), so it creates the folder itself.
    kxtest::makeDirs("/korvane/dev");
    Calibration_reset(cal);
    ASSERT_EQ(Csvtables_Cal2Csv(cal, OUT_PATH, 0), 0);
    // Just the power, margin and AM regions are written for a reset table; the optional ones leave
    // no rows. The sizes are 11 + 3 * 7 + 12 + 11 + 2 * 7 = 69 bytes.
    const std::string expected = "32512;0;0\r\n0;0;0\r\n0;0;0\r\n0;0;0\r\n32515;0;16\r\n32516;0;0\r\n0;0;0\r\n0;0;0\r\n";
    EXPECT_EQ(expected.size(), 69u);
    EXPECT_EQ(kxtest::readFile(OUT_PATH), expected);
}

TEST(CsvCell, CellToInt)
{
    // An array and not a pointer to a literal, as the cell functions take a cursor to writable
    // text.
    char line[] = "12;34\r\n";
    char* cursor = line;
    int64_t v = -1;
    int status = 0;
    EXPECT_EQ(Csvtables_CsvCellToInt(&cursor, &v, &status), 1);
    EXPECT_EQ(v, 12);
    ASSERT_NE(cursor, nullptr);
    EXPECT_STREQ(cursor, "34\r\n");
    EXPECT_EQ(Csvtables_CsvCellToInt(&cursor, &v, &status), 1);
    EXPECT_EQ(v, 34);
    // A null cursor marks the end of the row; a further call then takes nothing and returns 0.
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Csvtables_CsvCellToInt(&cursor, &v, &status), 0);

    char bad[] = "12;x\n";
    cursor = bad;
    Csvtables_CsvCellToInt(&cursor, &v, &status);
    // A bad cell still counts as taken and returns 1. The fault is in the status, which then
    // blocks later calls, so a caller can read a whole row and check the status once.
    EXPECT_EQ(Csvtables_CsvCellToInt(&cursor, &v, &status), 1);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(Csvtables_CsvCellToInt(&cursor, &v, &status), 0);  // status not 0: nothing taken

    // A number ended by the end of the string instead of a line end is still delivered, but status
    // 1 reports the missing line end.
    char last[] = "7";
    cursor = last;
    status = 0;
    EXPECT_EQ(Csvtables_CsvCellToInt(&cursor, &v, &status), 1);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(cursor, nullptr);

    // Covers a leading blank, which is accepted, an empty cell, which counts as 0, and a blank
    // behind a number, which is a fault.
    char spaced[] = " -5;;+3 ;\n";
    cursor = spaced;
    status = 0;
    Csvtables_CsvCellToInt(&cursor, &v, &status);
    EXPECT_EQ(v, -5);
    Csvtables_CsvCellToInt(&cursor, &v, &status);
    EXPECT_EQ(v, 0);  // empty cell
    Csvtables_CsvCellToInt(&cursor, &v, &status);
    EXPECT_EQ(status, -1);  // a blank behind the number
}

TEST(CsvCell, EmptyRowAndTokens)
{
    int status = 0;
    EXPECT_EQ(Csvtables_CsvIsemptyrow(nullptr, &status), 1);
    // The status tells the two kinds of empty row apart: 1 for no row at all, 2 for a line end
    // alone.
    EXPECT_EQ(status, 1);
    status = 0;
    EXPECT_EQ(Csvtables_CsvIsemptyrow("\r\n", &status), 1);
    EXPECT_EQ(status, 2);
    status = 0;
    EXPECT_EQ(Csvtables_CsvIsemptyrow("1;2", &status), 0);
    EXPECT_EQ(status, 0);

    char line[] = " ab ;cd\n";
    char* cursor = line;
    char* next = nullptr;
    // Strips the blanks on both sides of the cell and leaves the rest of the line in the second
    // argument.
    csvtables_getCell(&cursor, &next);
    EXPECT_STREQ(cursor, "ab");
    ASSERT_NE(next, nullptr);
    // The two pointers swap roles: next is now the cell, and cursor receives the rest, null after
    // the last cell.
    csvtables_getCell(&next, &cursor);
    EXPECT_STREQ(next, "cd");
    EXPECT_EQ(cursor, nullptr);
}

}  // namespace
