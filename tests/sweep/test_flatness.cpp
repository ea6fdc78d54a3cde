// The flatness table on the initialised device: search and offsets, insertion
// and its limit, the level applied again on every change, and its files.
#include "sweep/flatness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/kx_shell.h"
#include "scpi/scpi_units.h"
#include "support/kx_test_root.h"
#include "sweep_fixture.h"

namespace {

const std::string DIR = "/korvane/cust/flatness/";
using kxtest::fake;

class Flatness : public kxtest::SweepFixture {
protected:
    // Deletes the files an earlier test may have left, and clears the fake last so that level
    // settings made during the set-up are not counted.
    void SetUp() override
    {
        SweepFixture::SetUp();
        kxtest::makeDirs(DIR);
        Device_flatnessDelete(device, "*");
        table = Device_getFlatnessPtr(device);
        fake.clear();
    }
    void add(int64_t f, float db) { ASSERT_EQ(addPoint(f, db), 0); }
    // Returns the code for tests that expect a refusal; add() is the variant that insists on
    // success.
    int addPoint(int64_t f, float db)
    {
        const kx_freq freq = hz(f);
        const kx_pow offset = db;
        return Device_addFlatnessPoint(device, &freq, &offset);
    }
    // Asks the table directly, so the result does not depend on whether the correction is enabled.
    float at(int64_t f)
    {
        const kx_freq freq = hz(f);
        return flatness_findAndGet(table, &freq);
    }
    // Reads the table back through the device call, in index order, which also shows the order the
    // points are kept in.
    std::vector<std::pair<int64_t, float>> points()
    {
        std::vector<std::pair<int64_t, float>> out;
        for (uint32_t i = 0; i < Device_getFlatnessPoints(device); i++) {
            kx_freq f{};
            kx_pow p = 0;
            Device_getFlatnessPoint(device, i, &f, &p);
            out.emplace_back(f.integer, p);
        }
        return out;
    }
    FlatnessTable* table = nullptr;
};

TEST_F(Flatness, StartsWithTheDefaultPointNotApplied)
{
    EXPECT_EQ(Device_getFlatnessPoints(device), 1u);
    EXPECT_EQ(table->presetFlag, 1);
    EXPECT_TRUE(Device_isFlatnessModeInterpolation(device));
    EXPECT_FALSE(Device_isFlatnessEnabled(device));
    // Enabling succeeds, but with presetFlag still 1 the table holds only the default point and
    // does not count as applied.
    ASSERT_EQ(Device_enableFlatness(device), 0);
    EXPECT_FALSE(flatness_isApplied(table)) << "the default point is never applied";
}

TEST_F(Flatness, OffsetsByModeAroundTwoPoints)
{
    add(1'000'000'000, 1.0f);
    add(2'000'000'000, 3.0f);
    struct Case {
        int64_t f;
        float interpolated, lower, higher;
    };
    // Between the points the offset is linear: 1.25 GHz is a quarter of the way, 1 + 0.25 x 2 =
    // 1.5. Outside them every mode gives the nearest end point, and exactly on a point every mode
    // gives that point's own offset, so lower at 2 GHz is 3 and not 1.
    const Case cases[] = {
        {1'500'000'000, 2.0f, 1.0f, 3.0f}, {500'000'000, 1.0f, 1.0f, 1.0f},
        {3'000'000'000, 3.0f, 3.0f, 3.0f}, {2'000'000'000, 3.0f, 3.0f, 3.0f},
        {1'000'000'000, 1.0f, 1.0f, 1.0f}, {1'250'000'000, 1.5f, 1.0f, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        ASSERT_EQ(Device_setFlatnessModeInterpolation(device), 0);
        EXPECT_FLOAT_EQ(at(c.f), c.interpolated);
        ASSERT_EQ(Device_setFlatnessModeLower(device), 0);
        EXPECT_FLOAT_EQ(at(c.f), c.lower);
        ASSERT_EQ(Device_setFlatnessModeHigher(device), 0);
        EXPECT_FLOAT_EQ(at(c.f), c.higher);
    }
    // The fraction of the frequency counts in the interpolation.
    ASSERT_EQ(Device_setFlatnessModeInterpolation(device), 0);
    const kx_freq half{1'500'000'000, 1ull << 63};
    EXPECT_FLOAT_EQ(flatness_findAndGet(table, &half), 2.0f);
    // A search leaves the two neighbours it used in the table, here the first and second point.
    EXPECT_EQ(table->lowerIndex, 0u);
    EXPECT_EQ(table->upperIndex, 1u);
    // The fraction shows here rather than in the offset: at 2 dB per GHz, half a hertz is 1e-9 dB,
    // far below what a float near 2 can resolve.
    EXPECT_EQ(table->lastFrequency.frac, 1ull << 63);
}

TEST_F(Flatness, PointsGoInOrderAndReplaceAtTheSameFrequency)
{
    // The first point added to a preset table takes the default point's place, so the count stays
    // 1.
    add(2'000'000'000, 3.0f);  // replaces the default point
    EXPECT_EQ(points(), (std::vector<std::pair<int64_t, float>>{{2'000'000'000, 3.0f}}));
    add(1'000'000'000, 1.0f);  // in front of the first
    add(3'000'000'000, 5.0f);
    add(2'500'000'000, 4.0f);
    add(2'000'000'000, -2.0f);  // same frequency: offset replaced, count kept
    EXPECT_EQ(points(), (std::vector<std::pair<int64_t, float>>{
                            {1'000'000'000, 1.0f}, {2'000'000'000, -2.0f}, {2'500'000'000, 4.0f}, {3'000'000'000, 5.0f}}));
    kx_freq f{};
    kx_pow p = 0;
    // An index past the end is no error and returns the last of the four points.
    ASSERT_EQ(Device_getFlatnessPoint(device, 99, &f, &p), 0);
    EXPECT_EQ(f.integer, 3'000'000'000) << "past the end: the last point";
    EXPECT_EQ(p, 5.0f);
}

TEST_F(Flatness, The3202ndPointIsTooMuch)
{
    // Past the usual limit of 400 the fake sleeps 1 ms a call, which would add almost three
    // seconds to 3201 points. The next test's start() sets 400 again.
    fake.limit = 100000;  // every point sets the level again
    for (int64_t i = 1; i <= 3201; i++)
        add(i * 1000, static_cast<float>(i % 7));
    EXPECT_EQ(Device_getFlatnessPoints(device), 3201u);
    // The table is full at 3201 points. A new frequency is refused whether it belongs behind the
    // last point or, as in the next call, in front of the first.
    EXPECT_EQ(addPoint(5'000'000'000, 1.0f), -223);
    EXPECT_EQ(addPoint(500, 1.0f), -223);
    EXPECT_EQ(Device_getFlatnessPoints(device), 3201u);
    EXPECT_EQ(points().back().first, 3'201'000);
    // Replacing needs no new entry, so it works on a full table; the offset of 1000 Hz goes from 1
    // to 9.
    add(1000, 9.0f);  // an existing frequency still takes a new offset
    EXPECT_EQ(points().front().second, 9.0f);
}

TEST_F(Flatness, EveryChangeSetsTheLevelAgain)
{
    fake.clear();
    add(1'000'000'000, 1.0f);
    ASSERT_EQ(Device_enableFlatness(device), 0);
    ASSERT_EQ(Device_setFlatnessModeLower(device), 0);
    ASSERT_EQ(Device_disableFlatness(device), 0);
    ASSERT_EQ(Device_flatnessPreset(device), 0);
    // One setting for each of the five calls above: add, enable, mode, disable and preset.
    EXPECT_EQ(fake.values("setPower").size(), 5u);
    EXPECT_EQ(Device_getFlatnessPoints(device), 1u);
    EXPECT_EQ(table->presetFlag, 1);
}

TEST_F(Flatness, AStoredFileEndsWithAnEmptyLineAndLoadsBack)
{
    add(1'000'000'000, 1.5f);
    add(2'000'000'000, -3.25f);
    for (const char* unit : {"DBM", "DBUV", "W"}) {
        SCOPED_TRACE(unit);
        // The unit is handed over in a writable array, not as the loop's const string.
        char u[8];
        std::snprintf(u, sizeof u, "%s", unit);
        ASSERT_EQ(scpi_unit_setPowerUnit(u), 0);
        // Empties the log in each round, so the check below sees only the calls of this one store.
        kxtest::writeFile(KX_CALL_LOG, "");
        ASSERT_EQ(Device_flatnessStore(device, "cable"), 0);
        EXPECT_EQ(kxtest::readFile(DIR + "cable"),
                  "1000000000.00000000000000000000;1.500000\n"
                  "2000000000.00000000000000000000;-3.250000\n"
                  "\n")
            << "offsets in plain dB whatever the unit";
        EXPECT_EQ(kxtest::readFile(KX_CALL_LOG), "write_kx\nprotect_kx\n");
        // Clears the points first, so those compared after the load can only come from the file.
        ASSERT_EQ(Device_flatnessPreset(device), 0);
        ASSERT_EQ(Device_flatnessLoad(device, "cable"), 0);
        EXPECT_EQ(points(), (std::vector<std::pair<int64_t, float>>{{1'000'000'000, 1.5f}, {2'000'000'000, -3.25f}}));
        EXPECT_EQ(table->presetFlag, 0);
        // A value no two-row file can give, so the check fails if the peek leaves it untouched.
        uint32_t last = 99;
        ASSERT_EQ(Device_flatnessPeek(device, "cable", &last), 0);
        EXPECT_EQ(last, 1u) << "the index of the last row";
    }
    // The unit is global; without this, later tests would run in W, the last unit of the loop.
    char u[] = "DBM";
    scpi_unit_setPowerUnit(u);
}

TEST_F(Flatness, LoadErrorsPresetTheTable)
{
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        uint32_t peeked;      // the peek does not judge the order
    };
    // The contents cover a missing file, an unreadable frequency, a falling and a repeated
    // frequency, and a file without rows. The peek still counts the two rows in the wrong order,
    // so its last index there is 1.
    const Case cases[] = {
        {"missing", nullptr, 0}, {"badfreq", "1 GHz;1\nfoo;2\n", 0}, {"descending", "2 GHz;1\n1 GHz;2\n", 1},
        {"repeated", "1 GHz;1\n1 GHz;2\n", 1}, {"empty", "\n\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.content != nullptr)
            kxtest::writeFile(DIR + c.name, c.content);
        // Two points of its own in each round, so a count of 1 after the load proves that the
        // table was preset and not merely left alone.
        add(1'000'000'000, 1.0f);
        add(2'000'000'000, 2.0f);
        EXPECT_LT(Device_flatnessLoad(device, c.name), 0);
        EXPECT_EQ(Device_getFlatnessPoints(device), 1u);
        EXPECT_EQ(table->presetFlag, 1);
        uint32_t last = 99;
        EXPECT_EQ(Device_flatnessPeek(device, c.name, &last), 0);
        EXPECT_EQ(last, c.peeked);
    }
    EXPECT_EQ(Device_flatnessLoad(device, "missing"), -200);
    EXPECT_EQ(Device_flatnessLoad(device, "descending"), -200);
    // A name that is no file name reads nothing and keeps the table.
    add(1'000'000'000, 1.0f);
    // Unlike a file that fails to load, a refused name leaves presetFlag at 0, so the point added
    // above survives.
    for (const char* bad : {"../x", "", "a/b"}) {
        EXPECT_EQ(Device_flatnessLoad(device, bad), -200) << bad;
        EXPECT_EQ(table->presetFlag, 0) << bad;
    }
    std::string rows;
    // One row over the 3201 the table holds, in rising order so that only the number of rows can
    // be at fault.
    for (int i = 1; i <= 3202; i++)
        rows += std::to_string(i * 1000) + ";0\n";
    kxtest::writeFile(DIR + "big", rows);
    // Same code as adding one point too many, but here the table is preset, while a refused point
    // leaves it as it was.
    EXPECT_EQ(Device_flatnessLoad(device, "big"), -223);
    EXPECT_EQ(table->presetFlag, 1);
}

TEST_F(Flatness, DeleteOneOrAllNamesStayInTheDirectory)
{
    add(1'000'000'000, 1.0f);
    ASSERT_EQ(Device_flatnessStore(device, "a"), 0);
    ASSERT_EQ(Device_flatnessStore(device, "b"), 0);
    // This file lies one level above the flatness directory; the store must not overwrite it and
    // the delete must not remove it.
    kxtest::writeFile("/korvane/cust/outside", "keep");
    EXPECT_EQ(Device_flatnessStore(device, "../outside"), -200);
    EXPECT_EQ(Device_flatnessDelete(device, "../outside"), -200);
    EXPECT_EQ(kxtest::readFile("/korvane/cust/outside"), "keep");
    char path[FLATNESS_PATH_SIZE];
    // A name of 33 characters is refused, as is a null name.
    EXPECT_EQ(Device_getFlatnessAbsolutePath(device, std::string(33, 'f').c_str(), path), -200);
    EXPECT_EQ(Device_getFlatnessAbsolutePath(device, nullptr, path), -200);
    ASSERT_EQ(Device_getFlatnessAbsolutePath(device, "a", path), 0);
    EXPECT_STREQ(path, "/korvane/cust/flatness/a");

    EXPECT_EQ(Device_flatnessDelete(device, "a"), 0);
    EXPECT_EQ(Device_flatnessDelete(device, "a"), 0) << "a missing file is no error";
    EXPECT_TRUE(kxtest::exists(DIR + "b"));
    // The star removes every stored file, here the remaining b.
    EXPECT_EQ(Device_flatnessDelete(device, "*"), 0);
    EXPECT_FALSE(kxtest::exists(DIR + "b"));
}

TEST_F(Flatness, DeleteRemovesFilesNotDirectories)
{
    kxtest::makeDirs(DIR + "sub");
    // Naming a directory is an error, while the star further down passes over it and still returns
    // 0.
    EXPECT_EQ(Device_flatnessDelete(device, "sub"), -200);
    // std::filesystem needs the path on the host, so the device path goes through hostPath()
    // first.
    EXPECT_TRUE(std::filesystem::is_directory(kxtest::hostPath(DIR + "sub")));
    EXPECT_EQ(Device_flatnessDelete(device, "*"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(kxtest::hostPath(DIR + "sub")));
}

}  // namespace
