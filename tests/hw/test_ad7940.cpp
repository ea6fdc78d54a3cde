/*
 * Checks that the AD7940 driver converts twice per reading, keeps the second result, and leaves
 * its stored value alone when the bus fails. The simulated ADC hands out the numbers of a sequence
 * one per conversion, which shows which conversion was used.
 */
#include "hw/ad7940.h"

#include <gtest/gtest.h>

#include "open_bus.h"

namespace {

constexpr kxspi_address kAdc = 0x144800 | 68;  // the simulated ADC's slave

class Ad7940 : public kxtest::OpenBus {};

}  // namespace

// Init uses up 100 and 16383, the next reading 5 and 77; the first number of each pair is dropped.
// The code is shifted left by 1 in the 16-bit frame, so 16383 appears as 7FFE.
TEST_F(Ad7940, GetValueReadsTwiceAndKeepsTheSecond)
{
    AD7940 adc{};
    kxtest::BusTrace::set("ad7940", "seq:100,16383,5,77");
    AD7940_init(&adc, kAdc, 3);
    EXPECT_EQ(adc.value, 16383u) << "init takes one reading of two conversions";
    EXPECT_EQ(AD7940_getValue(&adc), 77u);

    const auto reads = trace.requests("E00B");
    ASSERT_EQ(reads.size(), 4u);
    for (const auto& r : reads) {
        EXPECT_EQ(r.field("slave"), "68");
        EXPECT_EQ(r.field("n"), "2");
        EXPECT_EQ(r.field("flags"), "1");
        EXPECT_EQ(r.field("board"), "3");
    }
    EXPECT_EQ(reads[1].field("wire"), "7FFE") << "a leading zero bit, then the 14-bit code";
    EXPECT_TRUE(trace.entries(68u).empty()) << "the ADC is only read";
}

TEST_F(Ad7940, FailedReadKeepsThePreviousValue)
{
    AD7940 adc{};
    kxtest::BusTrace::set("ad7940", "seq:1234,4321");
    AD7940_init(&adc, kAdc, 0);
    ASSERT_EQ(adc.value, 4321u);
    kxtest::BusTrace::set("fail.E00B", "2");  // both tries of the next read
    EXPECT_NE(AD7940_readValue(&adc), 0);
    EXPECT_EQ(adc.value, 4321u);
    EXPECT_EQ(AD7940_readValue(&adc), 0);
    EXPECT_EQ(adc.value, 4321u) << "the last of the sequence repeats";
}
