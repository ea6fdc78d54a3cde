/*
 * Checks the temperature sensor driver by feeding raw words into the bus model and comparing the
 * converted degrees. The init makes one synchronous read, and later reads go out as E00B or, for
 * the asynchronous call, E018. Both store their result in the record, which keeps its old value
 * when a read fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "hw/kxspi.h"
#include "hw/tc77.h"
#include "support/bus_fixture.h"

namespace {

constexpr kxspi_address TC77_WORD = 0x144800 | 246;

class TC77Test : public kxtest::BusFixture {
protected:
    TC77 chip{};
};

}  // namespace

TEST_F(TC77Test, RawWordsReadAsDegrees)
{
    struct Case {
        const char* raw;
        float degC;
    };
    // The low three bits are dropped and the signed rest counts 1/16 degree: 0x0C80 is 3200, then
    // 400, so 25.0, and 0x0C87 gives the same. 0xE480 is -7040, then -880, so -55.0.
    const Case cases[] = {{"0x0C80", 25.0f}, {"0xFFF8", -0.0625f}, {"0x0C87", 25.0f}, {"0xE480", -55.0f}};
    ASSERT_EQ(TC77_init(&chip, TC77_WORD, 3), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        kxtest::BusTrace::set("tc77", c.raw);
        EXPECT_EQ(TC77_getTemperature(&chip), c.degC);
        EXPECT_EQ(TC77_getTemperature_async(&chip), c.degC);
    }
}

TEST_F(TC77Test, InitNamesTheSlaveAndReadsOnceSynchronouslyAsyncReadsUseTheirOwnRequest)
{
    ASSERT_EQ(TC77_init(&chip, TC77_WORD, 3), 0);
    EXPECT_STREQ(kxspi_getSlaveName(TC77_WORD), "TC77");
    EXPECT_EQ(chip.temperature, 25.0f);
    TC77_getTemperature_async(&chip);
    auto reads = trace.requests();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].op, "E00B");
    EXPECT_EQ(reads[1].op, "E018");
    for (const auto& r : reads) {
        EXPECT_EQ(r.field("slave"), "246");
        EXPECT_EQ(r.field("n"), "2");
        EXPECT_EQ(r.field("flags"), "0");
        EXPECT_EQ(r.field("board"), "3");
        EXPECT_EQ(r.field("wire"), "0C80");
    }
}

TEST_F(TC77Test, AFailedReadKeepsTheTemperature)
{
    ASSERT_EQ(TC77_init(&chip, TC77_WORD, 3), 0);
    kxtest::BusTrace::set("tc77", "0xFFF8");
    kxtest::BusTrace::set("fail.E00B", "2");   // both tries
    testing::internal::CaptureStderr();
    EXPECT_EQ(TC77_getTemperature(&chip), 25.0f);
    // The synchronous read fails silently; the asynchronous one below reports to stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    kxtest::BusTrace::set("fail.E018", "2");
    testing::internal::CaptureStderr();
    EXPECT_EQ(TC77_getTemperature_async(&chip), 25.0f);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("ERROR - reading temperature failed for: TC77\n\tIC: ", 0), 0u) << err;
    // The message prints the full address word in decimal, not the slave number 246.
    EXPECT_NE(err.find("\tboard: 3\n\taddress: " + std::to_string(TC77_WORD) + "\n\n"), std::string::npos) << err;

    // The armed failures are used up, so the waiting 0xFFF8 comes through.
    EXPECT_EQ(TC77_getTemperature_async(&chip), -0.0625f);
}
