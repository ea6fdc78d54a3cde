/*
 * Drives the wiper driver against a recorded bus instead of a chip. The base fixture's setup runs
 * first, then the chip record is bound to slave 244, and the tests compare the words traced for
 * that slave with the code kept in the record. Ratios are scaled and limited on the way, while a
 * plain code of 100 goes out as given.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/kxspi.h"
#include "hw/mcp4131.h"
#include "support/bus_fixture.h"

namespace {

constexpr kxspi_address MCP4131_WORD = 0x144800 | 244;

class MCP4131Test : public kxtest::BusFixture {
protected:
    void SetUp() override
    {
        BusFixture::SetUp();
        ASSERT_EQ(MCP4131_init(&chip, MCP4131_WORD), 0);
    }
    MCP4131 chip{};
};

}  // namespace

TEST_F(MCP4131Test, InitNamesTheSlaveAndSendsNothing)
{
    EXPECT_EQ(MCP4131_getWiper(&chip), 64u);
    EXPECT_STREQ(kxspi_getSlaveName(MCP4131_WORD), "MCP4131");
    EXPECT_TRUE(trace.entries().empty());
}

TEST_F(MCP4131Test, RatiosBecomeWiperCodesWrittenAfterTheWriteWiperCommand)
{
    struct Case {
        double ratio;
        std::uint32_t wiper;
        const char* wire;
    };
    // A ratio is multiplied by 127 and truncated: 0.5 gives 63.5, so code 63 and 003F on the wire.
    // 1.2 and -0.1 are held to the ends, 127 and 0.
    const Case cases[] = {{0.5, 63, "003F"}, {1.0, 127, "007F"}, {1.2, 127, "007F"}, {-0.1, 0, "0000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        trace.clear();
        EXPECT_EQ(MCP4131_setWiperRatio(&chip, c.ratio), 0);
        EXPECT_EQ(MCP4131_getWiper(&chip), c.wiper);
        EXPECT_EQ(MCP4131_setWiperRatio_imm(&chip, c.ratio), 0);
        auto e = trace.entries(244u);
        ASSERT_EQ(e.size(), 2u);
        EXPECT_EQ(e[0].request, "E033");
        EXPECT_EQ(e[1].request, "E034");
        for (const auto& entry : e) {
            EXPECT_EQ(entry.n, 2u);
            EXPECT_EQ(entry.value, 0u);
            EXPECT_EQ(entry.wire, c.wire);
        }
    }
    // The last case, -0.1, left code 0 in the record.
    EXPECT_DOUBLE_EQ(MCP4131_getWiperRatio(&chip), 0.0);
}

TEST_F(MCP4131Test, SetWiperTakesTheCodeAsGiven)
{
    EXPECT_EQ(MCP4131_setWiper(&chip, 100), 0);
    EXPECT_EQ(trace.words(244u), (std::vector<std::string>{"0064"}));
    EXPECT_DOUBLE_EQ(MCP4131_getWiperRatio(&chip), 100 / 127.0);
}

TEST_F(MCP4131Test, AFailedAsynchronousWriteGivesAnError)
{
    kxtest::BusTrace::set("fail.E034", "2");
    testing::internal::CaptureStderr();
    // The failure shows both in the return value and on stderr, under the name registered by the
    // init.
    EXPECT_EQ(MCP4131_setWiperRatio_imm(&chip, 0.5), -200);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR - writing wiper failed for: MCP4131\n"), std::string::npos) << err;
}
