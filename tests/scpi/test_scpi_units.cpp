/*
 * Checks how numbers with unit suffixes are parsed and how power levels convert between dBm and
 * other units. Suffix cases go through one helper that parses a private copy, then compares the
 * status, the table row found and the text left for the number. Power cases share a process-wide
 * current unit, which a fixture resets around each test; it decides how unitless levels are read
 * and how levels are printed. Conversions are checked in each direction and then as a round trip,
 * with failures seen as negative SCPI error codes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "scpi/scpi_stringconv.h"
#include "scpi/scpi_units.h"

namespace {

// Restores the process-wide power unit after each test.
class PowerUnit : public ::testing::Test {
protected:
    // Setting the unit here as well gives a known start whatever ran earlier in the process.
    // SetAndQuery relies on this, as it expects dBmW before it sets anything.
    void SetUp() override { setUnit("dBmW"); }
    void TearDown() override { setUnit("dBmW"); }

    static int32_t setUnit(const std::string& name)
    {
        // The call takes a mutable char pointer, so it gets a copy and the caller's text stays
        // intact.
        std::string t = name;
        return scpi_unit_setPowerUnit(t.data());
    }
    static std::string unitName()
    {
        // Five bytes hold a four-letter name such as dBmW plus the terminator. The filler matches
        // no unit, so a query that wrote nothing would fail the comparison.
        char name[5] = "xxxx";
        scpi_unit_getPowerUnit(name, nullptr);
        return name;
    }
    static int32_t level(const std::string& text, kx_pow* value, int32_t flags = 0)
    {
        std::string t = text;
        return scpi_str2kx_pow(t.data(), value, flags);
    }
};

struct SuffixCase {
    const char* text;
    int32_t status;
    const char* row;   // name of the row found (aliases resolved)
    const char* rest;  // the text left for the number
};

// The parser edits its input: it cuts the suffix off in place, even when the lookup fails, so the
// rest is compared for failing cases too. For "10 MHZZ" the status is -131 and "10 " remains.
void checkSuffixes(const scpi_unitTable* table, std::initializer_list<SuffixCase> cases, int32_t flags = 0)
{
    for (const auto& c : cases) {
        std::string t = c.text;
        // Reset for each case, so a row found earlier cannot satisfy a later check.
        const scpi_unit* row = nullptr;
        EXPECT_EQ(scpi_parseSuffix(t.data(), table, flags, &row), c.status) << c.text;
        EXPECT_STREQ(t.c_str(), c.rest) << c.text;
        if (c.status == 0) {
            // Stops before the null dereference below. An ASSERT returns from this helper only, so
            // the remaining cases of the table are skipped while the calling test continues.
            ASSERT_NE(row, nullptr) << c.text;
            EXPECT_STREQ(row->name, c.row) << c.text;
        }
    }
}

}  // namespace

TEST(UnitSuffix, FrequencyTableWithAliasesAndCase)
{
    // Bare numbers take the base unit, Hz. Blanks before the suffix stay with the number, while
    // those after it are dropped. Matching ignores case, so "mhz" can only mean megahertz here.
    checkSuffixes(&unitFrequency, {
        {"10", 0, "Hz", "10"},
        {"10Hz", 0, "Hz", "10"},
        {"10 hz", 0, "Hz", "10 "},
        {"10 kHz", 0, "kHz", "10 "},
        {"10KHZ", 0, "kHz", "10"},
        {"10 MHz", 0, "MHz", "10 "},
        {"10mhz", 0, "MHz", "10"},  // no millihertz
        {"10 MH", 0, "MH", "10 "},
        {"10 MAHZ", 0, "MAHz", "10 "},
        {"10 GHz", 0, "GHz", "10 "},
        {"10 gh", 0, "GHz", "10 "},  // alias of GHz
        {"10 MHz  \t", 0, "MHz", "10 "},
        {"10 MHZZ", -131, "", "10 "},
        {"5.MHz", -131, "", "5"},  // the point joins the suffix
        {"5. MHz", 0, "MHz", "5. "},
        {"1.5e", -131, "", "1.5"},
        {"1 Hz/s", -131, "", "1 "},
        {"DEFault", -131, "", ""},
    });
}

TEST(UnitSuffix, PowerTimeRatioAngleTables)
{
    // Here, unlike in the frequency table, a leading M means milli in either case: "1 MW" is one
    // milliwatt. A plain "db" resolves to dBW.
    checkSuffixes(&unitPower, {
        {"1 dBmW", 0, "dBmW", "1 "}, {"1 DBM", 0, "dBmW", "1 "},  {"1dm", 0, "dBmW", "1"},
        {"1 uW", 0, "uW", "1 "},     {"1 MW", 0, "mW", "1 "},     {"1 w", 0, "W", "1 "},
        {"1 UV", 0, "uV", "1 "},     {"1 mv", 0, "mV", "1 "},     {"1 V", 0, "V", "1 "},
        {"1 ua", 0, "uA", "1 "},     {"1 MA", 0, "mA", "1 "},     {"1 a", 0, "A", "1 "},
        {"1 dbuw", 0, "dBuW", "1 "}, {"1 DBW", 0, "dBW", "1 "},   {"1 db", 0, "dBW", "1 "},
        {"1 DBUA", 0, "dBuA", "1 "}, {"1 dBmA", 0, "dBmA", "1 "}, {"1 dba", 0, "dBA", "1 "},
        {"1 dBuV", 0, "dBuV", "1 "}, {"1 DBMV", 0, "dBmV", "1 "}, {"1 dbv", 0, "dBV", "1 "},
        {"1 dBx", -131, "", "1 "},
    });
    checkSuffixes(&unitTime, {
        {"1", 0, "s", "1"},     {"1 S", 0, "s", "1 "},   {"1fs", 0, "fs", "1"}, {"1 PS", 0, "ps", "1 "},
        {"1 ns", 0, "ns", "1 "}, {"1 US", 0, "us", "1 "}, {"1 MS", 0, "ms", "1 "}, {"1 min", -131, "", "1 "},
    });
    checkSuffixes(&unitRatio, {
        {"5", 0, "", "5"}, {"5 pct", 0, "PCT", "5 "}, {"5PPM", 0, "PPM", "5"}, {"5 x", -131, "", "5 "},
    });
    // The whole suffix must match, so "grad" is refused although it ends in "rad".
    checkSuffixes(&unitAngle, {
        {"1", 0, "rad", "1"}, {"1 RAD", 0, "rad", "1 "}, {"90 DEG", 0, "deg", "90 "}, {"1 grad", -131, "", "1 "},
    });
}

TEST(UnitSuffix, AliasWithoutEarlierRowIsInvalid)
{
    // An alias takes its meaning from a row before it. X comes first and has none, so it fails,
    // yet the scan for Hz still gets past it. The END row closes the list, since the table holds
    // no row count.
    static constexpr scpi_unit rows[] = {{"X", SCPI_UNIT_ALIAS, 0}, {"Hz", SCPI_UNIT_LINEAR, 0}, {"", SCPI_UNIT_END, 0}};
    scpi_unitTable table{nullptr, rows};
    checkSuffixes(&table, {{"1 X", -131, "", "1 "}, {"1 HZ", 0, "Hz", "1 "}});
}

TEST(UnitSuffix, HelpersAndExponentLookup)
{
    EXPECT_TRUE(scpi_isSuffix("MHz", "mhz"));
    EXPECT_FALSE(scpi_isSuffix("MHz", "MHzz"));
    EXPECT_FALSE(scpi_isSuffix("MH", "MHz"));
    EXPECT_TRUE(isLogUnit(SCPI_UNIT_DBW));
    EXPECT_TRUE(isLogUnit(SCPI_UNIT_DBA));
    EXPECT_FALSE(isLogUnit(SCPI_UNIT_AMPERE));
    EXPECT_FALSE(isLogUnit(SCPI_UNIT_RAD));
    const scpi_unit w{"W", SCPI_UNIT_LINEAR, 0}, dbw{"dBW", SCPI_UNIT_DBW, 0}, deg{"deg", SCPI_UNIT_DEG, 0};
    EXPECT_TRUE(scpi_isLinearSuffix(&w));
    EXPECT_FALSE(scpi_isLinearSuffix(&dbw));
    EXPECT_FALSE(scpi_isLinearSuffix(&deg));

    char t[] = "3 ms";
    int8_t power = 0;
    uint8_t type = 0;
    // The prefix comes back as a power of ten apart from the unit type: ms gives -3 with a linear
    // type, and dBuV below gives -6 with the dBV type.
    EXPECT_EQ(scpi_getUnitExponent(t, &power, &type, &unitTime, 0), 0);
    EXPECT_EQ(power, -3);
    EXPECT_EQ(type, SCPI_UNIT_LINEAR);
    char u[] = "3 dBuV";
    EXPECT_EQ(scpi_getUnitExponent(u, &power, &type, &unitPower, 0), 0);
    EXPECT_EQ(power, -6);
    EXPECT_EQ(type, SCPI_UNIT_DBV);
    char bad[] = "3 furlong";
    EXPECT_EQ(scpi_getUnitExponent(bad, &power, &type, &unitTime, 0), -131);
}

TEST_F(PowerUnit, SetAndQuery)
{
    EXPECT_EQ(unitName(), "dBmW");
    // Order matters, because a refused name must leave the unit set by the case before it. Linear
    // units are accepted only without a prefix, so "mW" after "W" fails and W stays, while
    // prefixed logarithmic units such as dBuW are accepted.
    const struct {
        const char* text;
        int32_t status;
        const char* after;
    } cases[] = {
        {"DBM", 0, "dBmW"}, {"dB", 0, "dBW"},    {"W", 0, "W"},       {"mW", -131, "W"},
        {"uW", -131, "W"},  {"v", 0, "V"},       {"MV", -131, "V"},   {"uV", -131, "V"},
        {"A", 0, "A"},      {"mA", -131, "A"},   {"uA", -131, "A"},   {"dBuW", 0, "dBuW"},
        {"DBUA", 0, "dBuA"}, {"dBmA", 0, "dBmA"}, {"dBA", 0, "dBA"},  {"dBuV", 0, "dBuV"},
        {"dBmV", 0, "dBmV"}, {"dBV", 0, "dBV"},   {"DM", 0, "dBmW"},  {"parsec", -131, "dBmW"},
        // No unit named at all: an error, and the unit stays.
        {"", -224, "dBmW"}, {"  ", -224, "dBmW"}, {"5", -224, "dBmW"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(setUnit(c.text), c.status) << c.text;
        EXPECT_EQ(unitName(), c.after) << c.text;
    }
    const scpi_unit* row = nullptr;
    scpi_unit_getPowerUnit(nullptr, &row);
    ASSERT_NE(row, nullptr);
    // dBmW is stored as dBW with a power of -3, not as a type of its own.
    EXPECT_EQ(row->type, SCPI_UNIT_DBW);
    EXPECT_EQ(row->power, -3);
    // Both outputs are optional, even together.
    scpi_unit_getPowerUnit(nullptr, nullptr);
}

TEST_F(PowerUnit, LevelsToDbmByUnit)
{
    // Voltages and currents convert through 50 ohms. For 1 V, 1²/50 is 0.02 W, or 13.0103 dBm; for
    // 1 A, 1²·50 is 50 W, or 46.9897 dBm.
    const struct {
        const char* text;
        double dBm;
    } cases[] = {
        {"-10", -10.0},         {"-10 dBm", -10.0},     {"1 mW", 0.0},           {"1e-3 W", 0.0},
        {"1000 uW", 0.0},       {"1 W", 30.0},          {"10 dBW", 40.0},        {"10 DB", 40.0},
        {"0 dBuW", -30.0},      {"0 dBuV", -106.9897},  {"0 dBmV", -46.9897},    {"0 dBV", 13.0103},
        {"1 V", 13.0103},       {"1 mV", -46.9897},     {"1 uV", -106.9897},     {"1 A", 46.9897},
        {"1 mA", -13.0103},     {"0 dBA", 46.9897},     {"0 dBmA", -13.0103},    {"0 dBuA", -73.0103},
        {"1 uA", -73.0103},     {"0.223607 V", 0.0},    {"106.9897 dBuV", 0.0},
    };
    for (const auto& c : cases) {
        kx_pow p = 1234;
        EXPECT_EQ(level(c.text, &p), 0) << c.text;
        EXPECT_NEAR(p, c.dBm, 1e-4) << c.text;
    }
    kx_pow p = 0;
    ASSERT_EQ(level("-17.25 dBmW", &p), 0);
    // -17.25 has an exact binary form, so strict equality would expose any rounding added on the
    // way.
    EXPECT_EQ(p, -17.25f);  // dBmW comes back exactly
}

TEST_F(PowerUnit, LevelWithoutValueInDbm)
{
    // Zero and negative linear values have no logarithm. 1E-29 W would be -260 dBm and is refused,
    // while 1E-28 W, at -250 dBm, is still accepted below.
    const char* bad[] = {"0 W", "-1 W", "0 V", "0 mA", "1E-29 W"};
    for (const char* text : bad) {
        kx_pow p = 1234;
        EXPECT_EQ(level(text, &p), -222) << text;
        // A failed conversion must leave the caller's value untouched.
        EXPECT_EQ(p, 1234) << text;
    }
    kx_pow p = 1234;
    EXPECT_EQ(level("1E-28 W", &p), 0);
    EXPECT_NEAR(p, -250.0, 1e-3);
    EXPECT_EQ(level("1 furlong", &p), -131);
    EXPECT_EQ(level("1.5e3e2 dBm", &p), -224);
    EXPECT_EQ(level("", &p), -224);
}

TEST_F(PowerUnit, UnitlessLevelFollowsTheUserUnitUnlessForcedToDbm)
{
    ASSERT_EQ(setUnit("V"), 0);
    kx_pow p = 0;
    ASSERT_EQ(level("1", &p), 0);
    EXPECT_NEAR(p, 13.0103, 1e-4);
    // The flag makes a bare number dBm whatever the current unit, so 1 is no longer read as 1 V.
    ASSERT_EQ(level("1", &p, SCPI_UNIT_FLAG_BASE), 0);
    EXPECT_EQ(p, 1.0f);
    ASSERT_EQ(level("1 W", &p), 0);  // an explicit unit wins
    EXPECT_NEAR(p, 30.0, 1e-5);
    ASSERT_EQ(setUnit("dBuV"), 0);
    ASSERT_EQ(level("106.9897", &p), 0);
    EXPECT_NEAR(p, 0.0, 1e-4);
}

TEST_F(PowerUnit, ZeroDbmInEveryUnit)
{
    // 0 dBm is 0.001 W. Across 50 ohms that is sqrt(0.001·50) = 0.223607 V and sqrt(0.001/50) =
    // 0.004472 A; the dB rows are logarithms of these, such as 20·log10(223607) = 106.9897 dBuV.
    const struct {
        const char* unit;
        const char* answer;
    } cases[] = {
        {"dBmW", "0.000000"}, {"W", "0.001000"},      {"dBW", "-30.000000"}, {"dBuW", "30.000000"},
        {"V", "0.223607"},    {"dBuV", "106.989700"}, {"dBmV", "46.989700"}, {"dBV", "-13.010300"},
        {"A", "0.004472"},    {"dBuA", "73.010300"},  {"dBmA", "13.010300"}, {"dBA", "-46.989700"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(setUnit(c.unit), 0) << c.unit;
        const kx_pow zero = 0.0f;
        char buf[32];
        int32_t len = 0;
        EXPECT_EQ(scpi_kx_pow2str(&zero, buf, sizeof buf, &len), 0) << c.unit;
        EXPECT_STREQ(buf, c.answer) << c.unit;
        // The reported length leaves out the terminating null.
        EXPECT_EQ(len, static_cast<int32_t>(std::strlen(c.answer)));
        // dBm forced, two decimals
        EXPECT_EQ(scpi_kx_pow2strf(&zero, buf, sizeof buf, &len, SCPI_FMT_POW_DBM | SCPI_FMT_POW_2DEC), 0);
        EXPECT_STREQ(buf, "0.00") << c.unit;
    }
}

TEST_F(PowerUnit, BothWaysAgreeForEveryUnit)
{
    const char* units[] = {"dBmW", "W", "dBW", "dBuW", "V", "dBuV", "dBmV", "dBV", "A", "dBuA", "dBmA", "dBA"};
    const float levels[] = {-130.0f, -47.5f, -10.0f, 0.0f, 7.25f, 25.0f};
    for (const char* unit : units) {
        ASSERT_EQ(setUnit(unit), 0);
        for (float dBm : levels) {
            float user = 0;
            ASSERT_EQ(scpi_kx_pow_unit_dev2user(&dBm, &user), 0) << unit;
            const scpi_unit* row = nullptr;
            scpi_unit_getPowerUnit(nullptr, &row);
            double back = 0;
            // The way back uses the power and type of the active row, so both directions work from
            // the same unit definition.
            ASSERT_EQ(scpi_kx_powIndBm(&user, row->power, row->type, &back), 0) << unit;
            // The user value passes through a float, so the tolerance has to absorb its rounding;
            // near 130 adjacent floats are about 1.5e-5 apart.
            EXPECT_NEAR(back, dBm, 1e-4) << unit << " " << dBm;
        }
    }
}

TEST_F(PowerUnit, UserValueOutOfRangeIsStoredAndReported)
{
    ASSERT_EQ(setUnit("W"), 0);
    // The level itself fits in a float, but in watts it would be about 10 to the power 1e29, which
    // overflows to infinity.
    const kx_pow huge = 1e30f;
    float user = 0;
    // Unlike the parsing direction, this one writes its output even when it reports -222.
    EXPECT_EQ(scpi_kx_pow_unit_dev2user(&huge, &user), -222);
    EXPECT_TRUE(std::isinf(user));
    char buf[32];
    int32_t len = 0;
    // Formatting does not pass the range error on: it succeeds and prints the infinity.
    EXPECT_EQ(scpi_kx_pow2str(&huge, buf, sizeof buf, &len), 0);
    EXPECT_STREQ(buf, "inf");
}
