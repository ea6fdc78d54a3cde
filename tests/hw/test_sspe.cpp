/*
 * Checks the step attenuator driver for its 12G, 20G and 40G variants through the bytes it puts
 * into a shift register. A requested attenuation is limited, rounded to half-dB steps and encoded
 * per variant; the register is then written and an update on address 257 follows. The register is
 * either the module's own or a range of bits inside a board register shared with other signals.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/kxspi.h"
#include "hw/sri.h"
#include "hw/sspe.h"
#include "support/bus_fixture.h"

namespace {

// The controller board's module word: slave 242.
constexpr kxspi_address SSPE_WORD = 0x144CF2;

struct Entry {
    std::uint32_t addr;
    std::string data;   // buffer order
    std::string wire;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e)
{
    return os << "{" << e.addr << " " << e.data << " " << e.wire << "}";
}

class SSPETest : public kxtest::BusFixture {
protected:
    // Reduces the trace to address, buffer bytes and wire bytes, so that a whole sequence, its
    // order included, can be compared at once.
    std::vector<Entry> sent() const
    {
        std::vector<Entry> out;
        for (const auto& e : trace.entries())
            out.push_back({e.addr, e.data, e.wire});
        return out;
    }
    SSPE sspe{};
};

}  // namespace

TEST_F(SSPETest, StandaloneInitsWriteTheInitialBytesThenTheThroughPathAndUpdate)
{
    trace.clear();
    ASSERT_EQ(SSPE_init_standalone_SSPE12G(&sspe, SSPE_WORD), 0);
    EXPECT_EQ(sent(), (std::vector<Entry>{{242, "0000", "0000"}, {242, "0000", "0000"}, {257, "", ""}}));
    EXPECT_EQ(sspe.type, 0u);
    EXPECT_STREQ(kxspi_getSlaveName(SSPE_WORD), "ShiftRegisterIn");

    trace.clear();
    ASSERT_EQ(SSPE_init_standalone_SSPE40G(&sspe, SSPE_WORD), 0);
    // The first word is the variant's initial pattern, the second the through path at 0 dB, which
    // sets all 16 bits.
    EXPECT_EQ(sent(), (std::vector<Entry>{{242, "FFF8", "F8FF"}, {242, "FFFF", "FFFF"}, {257, "", ""}}));
    EXPECT_EQ(sspe.type, 2u);
    EXPECT_EQ(*SSPE_getAttenuation(&sspe), 0.0f);
}

TEST_F(SSPETest, RequestsBecomeRealisedAttenuationAndRegisterBytes)
{
    struct Case {
        int variant;   // 12, 20, 40
        float request;
        float realised;
        const char* wire;   // the standalone register after the set
    };
    // 10.3 dB is nearest to 21 half-dB steps, split into codes 11 and 10. In 0A69, bit 0 selects
    // the path, bits 1 to 6 hold 11 and bits 7 to 12 hold 10, each with its top bit lowest. The
    // 40G word is inverted and has the lowest code bit first: FAE8 inverted is 0517. The 20G
    // variant looks its codes up by half-dB entry, so 1.0 dB takes entry 2 and realises 1.5 dB.
    const Case cases[] = {
        {12, 10.3f, 10.5f, "0A69"},   // path set, codes 11 and 10
        {12, 0.0f, 0.0f, "0000"},
        {12, -3.0f, 0.0f, "0000"},
        {12, 63.0f, 63.0f, "1FFF"},
        {12, 70.0f, 63.0f, "1FFF"},   // the module's maximum, not codes past 6 bits
        {40, 0.2f, 0.0f, "FFFE"},     // attenuated path, both codes 0
        {40, 0.0f, 0.0f, "FFFF"},     // through path, all section lines set
        {40, -1.0f, 0.0f, "FFFF"},
        {40, 10.3f, 10.5f, "FAE8"},
        {20, 1.0f, 1.5f, "1E78"},     // entry 2: codes 3 and 0
        {20, 32.0f, 32.0f, "0E3C"},   // entry 64: codes 32 and 32
        {20, 63.0f, 63.0f, "0000"},   // entry 126
        {20, 70.0f, 63.0f, "0000"},   // above 63 dB: still entry 126
        {20, -2.0f, 0.0f, "1E7C"},    // below 0 dB: entry 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.variant) + "G at " + std::to_string(c.request));
        if (c.variant == 12)
            SSPE_init_standalone_SSPE12G(&sspe, SSPE_WORD);
        else if (c.variant == 40)
            SSPE_init_standalone_SSPE40G(&sspe, SSPE_WORD);
        else
            SSPE_init_standalone_SSPE20G(&sspe, SSPE_WORD, 0);
        // The init sends words of its own; clearing them leaves the register write and the update
        // to count.
        trace.clear();
        EXPECT_EQ(SSPE_setAttenuation(&sspe, c.request), 0);
        EXPECT_EQ(*SSPE_getAttenuation(&sspe), c.realised);
        auto e = sent();
        ASSERT_EQ(e.size(), 2u);
        EXPECT_EQ(e[0].addr, 242u);
        EXPECT_EQ(e[0].wire, c.wire);
        EXPECT_EQ(e[1].addr, 257u);
    }
}

TEST_F(SSPETest, ADaisyChainedModuleChangesOnlyItsBitsOfTheOtherRegister)
{
    SRI board{};
    const std::uint8_t zeros[3] = {0, 0, 0};
    SRI_init(&board, 0x144800 | 70, zeros, 3);
    // Bits 2 and 20 lie outside the module's 13 bits, which start at offset 5, and stand for the
    // board's other signals.
    SRI_presetSetBit(&board, 2);
    SRI_presetSetBit(&board, 20);
    ASSERT_EQ(SSPE_init_daisyChain_SSPE12G(&sspe, &board, 5), 0);
    trace.clear();

    EXPECT_EQ(SSPE_presetAttenuation(&sspe, 10.3f), 0);
    EXPECT_TRUE(trace.entries().empty());
    EXPECT_EQ(SRI_getValue(&board), 0x114D24u);   // 0x0A69 << 5, bits 2 and 20 kept

    EXPECT_EQ(SSPE_setAttenuation(&sspe, 10.3f), 0);
    // The whole board register is sent, followed by the update; the preset before it changed the
    // same shadow without traffic.
    EXPECT_EQ(sent(), (std::vector<Entry>{{70, "244D11", "114D24"}, {257, "", ""}}));
}

TEST_F(SSPETest, NullRecordsAndLimits)
{
    EXPECT_EQ(SSPE_setAttenuation(nullptr, 1.0f), -241);
    EXPECT_EQ(SSPE_presetAttenuation(nullptr, 1.0f), -241);
    EXPECT_EQ(SSPE_init_standalone_SSPE12G(nullptr, SSPE_WORD), -241);
    EXPECT_EQ(SSPE40G_setAttenuation(nullptr, 1.0f), -241);
    // The getter still returns a readable pointer for a null record, so the result can be
    // dereferenced.
    EXPECT_EQ(*SSPE_getAttenuation(nullptr), 0.0f);
    EXPECT_EQ(*SSPE20G_getAttenuation(nullptr), 0.0f);
    EXPECT_TRUE(trace.entries().empty());

    SSPE_init_standalone_SSPE12G(&sspe, SSPE_WORD);
    EXPECT_EQ(*SSPE_getMinimumAttenuation(&sspe), 0.0f);
    EXPECT_EQ(*SSPE_getMaximumAttenuation(&sspe), 63.0f);
}
