/*
 * Checks the bytes sent by a driver that serves two converters through one AD5640 struct: the init
 * function chosen decides between two-byte and three-byte transfers. The tests clear the trace
 * after set-up where only later writes matter, then compare the wire bytes and the stored code.
 */
#include "hw/ad5640.h"

#include <gtest/gtest.h>

#include "open_bus.h"

namespace {

using kxtest::Transfers;
constexpr kxspi_address kDac = 0x144a05;  // slave 5

class Ad5640 : public kxtest::OpenBus {};

}  // namespace

TEST_F(Ad5640, InitRegistersTheNameAndWritesZero)
{
    AD5640 dac{};
    AD5640_init(&dac, kDac, 2);
    EXPECT_EQ(trace.words("AD5640 DAC"), (std::vector<std::string>{"0000"}));
    EXPECT_EQ(transfers(5), (Transfers{"n=2 flags=1 0000"}));
}

TEST_F(Ad5640, AD5660RegistersNoNameAndWritesThreeBytes)
{
    AD5640 dac{};
    AD5660_init(&dac, kDac, 2);
    EXPECT_EQ(transfers(5), (Transfers{"n=3 flags=1 000000"}));
    const auto entries = trace.entries(5u);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "(unknown)");
}

TEST_F(Ad5640, CodesAreClampedOnEitherScale)
{
    struct Case {
        const char* what;
        bool mode16;
        bool value16;  // AD5640_setValue16 instead of AD5640_setValue
        uint32_t in;
        const char* sent;
        uint32_t readBack;
    };
    // The AD5660 takes a 14-bit code times 4, so 0x3FFF becomes 0xFFFC. 0x40000000 times 4 would
    // wrap to 0 in 32 bits, yet full scale is expected. The other way round the value is divided
    // by 4: 0xFFFF gives 0x3FFF and 7 gives 1.
    const Case cases[] = {
        {"14-bit 20000 clamps", false, false, 20000, "n=2 flags=1 3FFF", 0x3FFF},
        {"14-bit 8191", false, false, 8191, "n=2 flags=1 1FFF", 0x1FFF},
        {"AD5660 full 14-bit code x 4", true, false, 0x3FFF, "n=3 flags=1 00FFFC", 0xFFFC},
        {"AD5660 0x4000 x 4 clamps", true, false, 0x4000, "n=3 flags=1 00FFFF", 0xFFFF},
        {"AD5660 code x 4 past 32 bits still clamps", true, false, 0x40000000, "n=3 flags=1 00FFFF", 0xFFFF},
        {"16-bit value on the AD5640 is divided", false, true, 0xFFFF, "n=2 flags=1 3FFF", 0x3FFF},
        {"16-bit value on the AD5640 truncates", false, true, 7, "n=2 flags=1 0001", 1},
        {"16-bit value on the AD5660", true, true, 0x1234, "n=3 flags=1 001234", 0x1234},
        {"16-bit value on the AD5660 clamps", true, true, 0x12345, "n=3 flags=1 00FFFF", 0xFFFF},
    };
    for (const auto& c : cases) {
        AD5640 dac{};
        c.mode16 ? AD5660_init(&dac, kDac, 0) : AD5640_init(&dac, kDac, 0);
        trace.clear();
        EXPECT_EQ(c.value16 ? AD5640_setValue16(&dac, c.in) : AD5640_setValue(&dac, c.in), 0) << c.what;
        EXPECT_EQ(transfers(5), (Transfers{c.sent})) << c.what;
        EXPECT_EQ(AD5640_getValue(&dac), c.readBack) << c.what;
    }
}

TEST_F(Ad5640, PowerDownModesKeepTheCode)
{
    AD5640 dac{};
    AD5640_init(&dac, kDac, 0);
    AD5640_setValue(&dac, 0x1234);
    AD5640 wide{};
    AD5660_init(&wide, 0x144a06, 0);
    AD5640_setValue16(&wide, 0xABCD);
    trace.clear();
    AD5640_setOpMode(&dac, 3);
    AD5640_setOpMode(&dac, 9);  // unknown modes act as normal operation
    AD5640_setOpMode(&wide, 1);
    // Mode 3 sits above the 14-bit code: C000 + 1234 = D234. On the three-byte part the mode is in
    // the first byte, so mode 1 gives 01ABCD.
    EXPECT_EQ(transfers(5), (Transfers{"n=2 flags=1 D234", "n=2 flags=1 1234"}));
    EXPECT_EQ(transfers(6), (Transfers{"n=3 flags=1 01ABCD"}));
}

TEST_F(Ad5640, ConfiguredFlagsAreKeptWithInvertedPolarityAdded)
{
    AD5640 dac{};
    AD5640_init(&dac, kDac, 0);
    AD5640_setValue(&dac, 5);
    trace.clear();
    AD5640_setSpiConfiguration(&dac, 8);
    AD5640_reset(&dac);
    // 8 with the polarity bit 1 added gives 9. Both calls send a zero code, although 5 was loaded
    // before.
    EXPECT_EQ(transfers(5), (Transfers{"n=2 flags=9 0000", "n=2 flags=9 0000"}));

    AD5640_setSpiClock(&dac, 10);
    // The old address 0x144a05 holds clock index 5 in these bits; the rest of it must stay
    // unchanged.
    EXPECT_EQ(dac.address, 0x084a05u) << "clock index 10 & 7 = 2 in bits 18-20";
}
