/*
 * Checks the synthesizer's lookup table: the built-in contents, the search by VCO frequency, the
 * high-resolution factor and the CSV loader with its limits and fallback. The first tests fill
 * local static tables from the built-in data. The CSV tests write a small file, load it into one
 * table shared by the fixture and then inspect count, version and entries. As that table outlives
 * each test, every load has to set count and version afresh.
 */
#include "hw/tivar6010_dds_lut.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/kx_test_root.h"

namespace {

kx_freq hz(int64_t v) { return kx_freq{v, 0}; }

TEST(SynthesizerLut, BuiltinTableIsVersionTwoWithThirtySixEntries)
{
    // Static because a table has room for 1000 entries, which is a lot for the stack.
    static TIVAR6010_DDS_LUT table{};
    EXPECT_EQ(TIVAR6010_DDS_LUT_loadBuiltin(&table), 0);
    EXPECT_EQ(table.count, 36u);
    EXPECT_EQ(table.version, 2u);
    EXPECT_EQ(table.entries[0].vco, 3'000'000'000);
    // As a fraction of 2^32 this word is 5/12, and 671088640 is 5/32. Entries 13 and 35 share the
    // latter, which the frequency tests use to change the reference word alone.
    EXPECT_EQ(table.entries[0].fbWord, 1789569707u);
    EXPECT_EQ(table.entries[13].vco, 4'800'000'000);
    EXPECT_EQ(table.entries[13].fbWord, 671088640u);
    EXPECT_EQ(table.entries[35].vco, 5'888'000'000);
    EXPECT_EQ(table.entries[35].fbWord, 671088640u);
    for (uint32_t i = 0; i < table.count; ++i)
        EXPECT_EQ(table.entries[i].loopFilter, 150u) << i;
}

TEST(SynthesizerLut, EntrySearchTakesTheLastEdgeNotAbove)
{
    static TIVAR6010_DDS_LUT table{};
    TIVAR6010_DDS_LUT_loadBuiltin(&table);
    struct Case {
        int64_t vco;
        uint32_t index;
    };
    // Index 0 is also the answer below the first edge and for an empty table, so it does not prove
    // that the frequency is covered. Above the last edge the search stays at 35.
    const Case cases[] = {
        {0, 0},
        {2'999'999'999, 0},
        {3'000'000'000, 0},
        {3'264'999'999, 0},
        {3'265'000'000, 1},
        {5'887'999'999, 34},
        {5'888'000'000, 35},
        {9'000'000'000, 35},
    };
    for (const Case& c : cases) {
        kx_freq f = hz(c.vco);
        EXPECT_EQ(TIVAR6010_DDS_LUT_findPoint(&table, &f), c.index) << c.vco;
    }
    // Only the integer Hz count.
    kx_freq justBelow{3'264'999'999, ~0ull};
    EXPECT_EQ(TIVAR6010_DDS_LUT_findPoint(&table, &justBelow), 0u);

    static TIVAR6010_DDS_LUT empty{};
    kx_freq f = hz(4'000'000'000);
    EXPECT_EQ(TIVAR6010_DDS_LUT_findPoint(&empty, &f), 0u);
}

TEST(SynthesizerLut, HighResolutionFactorOfEntryZero)
{
    // The value equals word x 2^62 / 900,000,000. It is odd and needs 63 bits, so arithmetic in
    // double could not reach it exactly.
    EXPECT_EQ(TIVAR6010_DDS_LUT_highresFactor(1789569707, 900'000'000), 9'169'926'218'636'774'635ull);
}

class SynthesizerLutCsv : public ::testing::Test {
protected:
    static constexpr const char* PATH = "/korvane/dev/tivar6010_dds_lut.csv";
    TIVAR6010_DDS_LUT& table()
    {
        static TIVAR6010_DDS_LUT t{};
        return t;
    }
};

TEST_F(SynthesizerLutCsv, ReadsVersionTwoRows)
{
    kxtest::makeDirs("/korvane/dev");
    // Extra fields are ignored in the version line as well as in a row, and the VCO column may use
    // exponent notation. The row order is VCO, factor, feedback word, loop filter.
    kxtest::writeFile(PATH, "2;ignored\n"
                            "3000000000;11;1789569707;150\n"
                            "3.265E9;12;1717986918;140;extra\n");
    ASSERT_EQ(TIVAR6010_DDS_LUT_loadCsvLut(&table(), PATH), 0);
    EXPECT_EQ(table().version, 2u);
    EXPECT_EQ(table().count, 2u);
    EXPECT_EQ(table().entries[0].vco, 3'000'000'000);
    EXPECT_EQ(table().entries[0].factor, 11u);
    EXPECT_EQ(table().entries[0].fbWord, 1789569707u);
    EXPECT_EQ(table().entries[0].loopFilter, 150u);
    EXPECT_EQ(table().entries[1].vco, 3'265'000'000);
    EXPECT_EQ(table().entries[1].loopFilter, 140u);
}

TEST_F(SynthesizerLutCsv, ReadsVersionOneRatioAndLoopFilter)
{
    kxtest::makeDirs("/korvane/dev");
    // Version 1 rows have three columns: VCO, ratio and loop filter. The last two are read through
    // accessors, not through the version 2 fields.
    kxtest::writeFile(PATH, "1\n3000000000;2.5;120\n");
    ASSERT_EQ(TIVAR6010_DDS_LUT_loadCsvLut(&table(), PATH), 0);
    EXPECT_EQ(table().version, 1u);
    EXPECT_EQ(table().count, 1u);
    EXPECT_FLOAT_EQ(TIVAR6010_DDS_LUT_ratio(&table().entries[0]), 2.5f);
    EXPECT_EQ(TIVAR6010_DDS_LUT_divLoopFilter(&table().entries[0]), 120u);
}

TEST_F(SynthesizerLutCsv, RefusesTheThousandAndFirstRowWithAnEmptyTable)
{
    kxtest::makeDirs("/korvane/dev");
    std::string text = "2\n";
    for (int i = 0; i < 1001; ++i)
        text += std::to_string(3'000'000'000LL + i) + ";1;2;3\n";
    kxtest::writeFile(PATH, text);
    // A marker in the last slot shows whether row 1000 was stored before row 1001 made the load
    // fail. The failure resets count to 0 but leaves the stored entries in memory.
    table().entries[TIVAR6010_DDS_LUT_MAX - 1].vco = -1;
    EXPECT_EQ(TIVAR6010_DDS_LUT_loadCsvLut(&table(), PATH), -200);
    EXPECT_EQ(table().count, 0u);
    // Row 1000 was the last one stored.
    EXPECT_EQ(table().entries[TIVAR6010_DDS_LUT_MAX - 1].vco, 3'000'000'999);
}

TEST_F(SynthesizerLutCsv, AThousandRowsFit)
{
    kxtest::makeDirs("/korvane/dev");
    std::string text = "2\n";
    for (int i = 0; i < 1000; ++i)
        text += std::to_string(3'000'000'000LL + i) + ";1;2;3\n";
    kxtest::writeFile(PATH, text);
    // The largest table that loads; one more row is refused above.
    EXPECT_EQ(TIVAR6010_DDS_LUT_loadCsvLut(&table(), PATH), 0);
    EXPECT_EQ(table().count, 1000u);
}

TEST_F(SynthesizerLutCsv, MissingFileFallsBackToTheBuiltinTable)
{
    EXPECT_EQ(TIVAR6010_DDS_LUT_loadCsvLut(&table(), "/korvane/dev/no_such_lut.csv"), -200);
    EXPECT_EQ(table().count, 0u);
    // The same error code comes back although the table is now filled from the built-in data, so a
    // caller must not take -200 here for an unusable table.
    EXPECT_EQ(TIVAR6010_DDS_LUT_tryLoadCsv(&table(), "/korvane/dev/no_such_lut.csv"), -200);
    EXPECT_EQ(table().count, 36u);
    EXPECT_EQ(table().version, 2u);
}

}  // namespace
