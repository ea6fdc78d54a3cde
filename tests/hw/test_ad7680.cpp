/*
 * Reads a simulated AD7680 over the bus fixture and checks how three received bytes become a
 * 16-bit value. The simulated sample is set with BusTrace::set, the driver reads it, and the
 * recorded request shows what was on the wire.
 */
#include <gtest/gtest.h>

#include "hw/ad7680.h"
#include "hw/kxspi.h"
#include "support/bus_fixture.h"

namespace {

constexpr kxspi_address AD7680_WORD = 0x144800 | 243;

class AD7680Test : public kxtest::BusFixture {
protected:
    AD7680 chip{};
};

}  // namespace

// The 16-bit sample sits five bits up in the 24-bit frame: 0x1234 << 5 is 0x024680, and 0xFFFF <<
// 5 is 0x1FFFE0. Init already takes one reading, so two requests are recorded for one explicit
// call.
TEST_F(AD7680Test, ThreeBytesReadWithTheResultInBitsFiveToTwenty)
{
    kxtest::BusTrace::set("ad7680", "0x1234");
    ASSERT_EQ(AD7680_init(&chip, AD7680_WORD), 0);
    EXPECT_EQ(chip.value, 0x1234);
    kxtest::BusTrace::set("ad7680", "0xFFFF");
    EXPECT_EQ(AD7680_getValue(&chip), 0xFFFF);

    auto reads = trace.requests("E00B");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].field("slave"), "243");
    EXPECT_EQ(reads[0].field("n"), "3");
    EXPECT_EQ(reads[0].field("flags"), "0");
    EXPECT_EQ(reads[0].field("board"), "0");
    EXPECT_EQ(reads[0].field("wire"), "024680");
    EXPECT_EQ(reads[1].field("wire"), "1FFFE0");
    EXPECT_STREQ(kxspi_getSlaveName(AD7680_WORD), "(unknown)");   // registers no name
}

TEST_F(AD7680Test, AFailedReadKeepsTheLastValue)
{
    kxtest::BusTrace::set("ad7680", "0x1234");
    AD7680_init(&chip, AD7680_WORD);
    kxtest::BusTrace::set("fail.E00B", "2");
    EXPECT_EQ(AD7680_getValue(&chip), 0x1234);
}
