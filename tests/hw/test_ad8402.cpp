/*
 * Checks the AD8402 digital potentiometer driver: the conversion from ohms to a wiper code, and
 * the 16-bit words that set both channels. The high byte of a word selects the channel, 0 or 1,
 * and the low byte is the code.
 */
#include "hw/ad8402.h"

#include <gtest/gtest.h>

#include "open_bus.h"

namespace {

using kxtest::Transfers;

class Ad8402 : public kxtest::OpenBus {};

}  // namespace

TEST_F(Ad8402, InitSetsBothWipersToTheBEnd)
{
    AD8402 pot{};
    AD8402_init(&pot, 0x144a07, 0, 10000);
    EXPECT_EQ(trace.words("AD8402 digital potentiometer"), (std::vector<std::string>{"0000", "0100"}));
    EXPECT_EQ(transfers(7), (Transfers{"n=2 flags=0 0000", "n=2 flags=0 0100"}));
}

// One code step is 10000 / 256 = 39.0625 ohms on top of 50 ohms for the wiper, and the quotient is
// cut off. 90 ohms leaves 40, just over one step, so code 1; 5050 leaves 5000, exactly 128 steps.
// Values below 50 must not wrap around, and 10050 would give 256, so the code is limited to 255.
TEST_F(Ad8402, ResistanceToCode)
{
    AD8402 pot{};
    AD8402_init(&pot, 0x144a07, 0, 10000);
    const struct {
        uint32_t ohms;
        uint32_t code;
    } cases[] = {{0, 0}, {50, 0}, {51, 0}, {89, 0}, {90, 1}, {5050, 128}, {10049, 255}, {10050, 255}, {0xFFFFFFFF, 255}};
    for (const auto& c : cases)
        EXPECT_EQ(AD8402_calcValueRWB(&pot, c.ohms), c.code) << c.ohms << " ohms";
}

TEST_F(Ad8402, WiperWords)
{
    AD8402 pot{};
    AD8402_init(&pot, 0x144a07, 0, 10000);
    trace.clear();
    AD8402_setResistanceWB1(&pot, 5050);
    AD8402_setResistanceWB2(&pot, 10050);
    AD8402_setValueWB1(&pot, 0x1AB);  // only the low 8 bits
    AD8402_setValueWB2(&pot, 150);
    EXPECT_EQ(transfers(7), (Transfers{"n=2 flags=0 0080", "n=2 flags=0 01FF", "n=2 flags=0 00AB",
                                       "n=2 flags=0 0196"}));
}
