/*
 * Checks the slave names and flags of the two HMC624 init variants, and that attenuation codes are
 * limited, stepped and sent with their bits inverted.
 */
#include "hw/hmc624.h"

#include <gtest/gtest.h>

#include "open_bus.h"

namespace {

using kxtest::Transfers;
constexpr kxspi_address kAtt = 0x144800 | 71;

class Hmc624 : public kxtest::OpenBus {};

}  // namespace

TEST_F(Hmc624, InitVariants)
{
    HMC624 att{};
    HMC624_init(&att, kAtt);
    // FF is code 0 inverted over the whole byte, so both variants start with the attenuation code
    // at 0.
    EXPECT_EQ(trace.words("HMC624"), (std::vector<std::string>{"FF"}));
    EXPECT_EQ(transfers(71), (Transfers{"n=1 flags=0 FF"}));

    HMC624 le{};
    trace.clear();
    HMC624_initInvertedLE(&le, kAtt);
    EXPECT_EQ(trace.words("HMC624 inv LE"), (std::vector<std::string>{"FF"}));
    EXPECT_EQ(transfers(71), (Transfers{"n=1 flags=2 FF"}));
}

TEST_F(Hmc624, CodesAreClampedAndSentComplemented)
{
    HMC624 att{};
    HMC624_initInvertedLE(&att, kAtt);
    trace.clear();
    // The record holds the plain code and the inversion happens on sending: 63 = 0x3F goes out as
    // 0xC0, 62 as 0xC1 and 1 as 0xFE.
    HMC624_setAttenuation(&att, 70);
    EXPECT_EQ(HMC624_getAttenuation(&att), 63u);
    HMC624_increaseAttenuation(&att);  // at the end: nothing
    HMC624_decreaseAttenuation(&att);
    HMC624_setAttenuation(&att, 0);
    HMC624_decreaseAttenuation(&att);  // at the end: nothing
    HMC624_increaseAttenuation(&att);
    EXPECT_EQ(transfers(71), (Transfers{"n=1 flags=2 C0", "n=1 flags=2 C1", "n=1 flags=2 FF", "n=1 flags=2 FE"}));
    EXPECT_EQ(HMC624_getAttenuation(&att), 1u);
    EXPECT_EQ(HMC624_getAttenuationMax(&att), 63u);
}
