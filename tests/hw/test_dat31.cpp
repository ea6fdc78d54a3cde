/*
 * Checks the DAT31 driver on the open bus: what the two init variants register and send, and how
 * attenuation codes are limited and stepped.
 */
#include "hw/dat31.h"

#include <gtest/gtest.h>

#include "open_bus.h"

namespace {

using kxtest::Transfers;
constexpr kxspi_address kAtt = 0x144800 | 72;

class Dat31 : public kxtest::OpenBus {};

}  // namespace

TEST_F(Dat31, InitVariants)
{
    DAT31 le{};
    DAT31_init(&le, kAtt, 4);
    EXPECT_EQ(trace.words("DAT31 (le mode)"), (std::vector<std::string>{"00"}));
    // Both variants send code 0 at once; they differ in the flags, 2 in le mode and 0 in cs mode.
    EXPECT_EQ(transfers(72), (Transfers{"n=1 flags=2 00"}));
    EXPECT_EQ(le.board, 4u);

    DAT31 cs{};
    trace.clear();
    DAT31_initChipSelect(&cs, kAtt);
    EXPECT_EQ(trace.words("DAT31 (cs mode)"), (std::vector<std::string>{"00"}));
    EXPECT_EQ(transfers(72), (Transfers{"n=1 flags=0 00"}));
}

TEST_F(Dat31, CodesAreClampedAndSentAsTheyAre)
{
    DAT31 att{};
    DAT31_init(&att, kAtt, 0);
    trace.clear();
    // 70 is limited to 63 = 0x3F. Steps start from the stored code, so the next one sends 62 =
    // 0x3E.
    DAT31_setAttenuation(&att, 70);
    DAT31_increaseAttenuation(&att);  // at 63: nothing
    DAT31_decreaseAttenuation(&att);
    DAT31_setAttenuation(&att, 0);
    DAT31_decreaseAttenuation(&att);  // at 0: nothing
    DAT31_increaseAttenuation(&att);
    EXPECT_EQ(transfers(72), (Transfers{"n=1 flags=2 3F", "n=1 flags=2 3E", "n=1 flags=2 00", "n=1 flags=2 01"}));
}
