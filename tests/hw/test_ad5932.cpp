/*
 * Checks the words the AD5932 driver sends for init, for power-of-two division and for its
 * frequency and control operations. A frequency becomes a 24-bit word, the start frequency divided
 * by the reference times 2^24, which travels as two 16-bit halves in one four-byte transfer. The
 * driver keeps the reference, the tuning word and the control bits in its record, so the result of
 * a call depends on the calls before it.
 */
#include "hw/ad5932.h"

#include <gtest/gtest.h>

#include "open_bus.h"

namespace {

using kxtest::Transfers;
constexpr kxspi_address kGen = 0x144800 | 70;

class Ad5932 : public kxtest::OpenBus {};

}  // namespace

// The tuning word 0x199999 is split into its low 12 bits behind the prefix C (C999) and its high
// 12 bits behind D (D199). 2^24 / 10 is 1677721.6, so the fraction is cut off, not rounded. The
// delta words 2000 and 3000 carry zero.
TEST_F(Ad5932, InitWritesControlStartAndDelta)
{
    AD5932 gen;
    EXPECT_EQ(AD5932_init(&gen, kGen, 1), 0);
    // 5 MHz of 50 MHz at 24 bits: 0x199999.
    EXPECT_EQ(transfers(70), (Transfers{"n=2 flags=1 0EFB", "n=4 flags=1 C999D199", "n=4 flags=1 20003000"}));
    EXPECT_EQ(trace.words("AD5932").size(), 3u);
    EXPECT_EQ(trace.entries(70u)[1].data, "99D199C9") << "the first word's high byte goes out first";
    EXPECT_EQ(gen.ftw.width, 24u);

    // The two other init variants send the same words and differ in the flags: 0 for cpolnorm, 1
    // for cpolinv. The plain init matches cpolinv.
    AD5932 normal;
    trace.clear();
    AD5932_init_cpolnorm(&normal, kGen, 1);
    EXPECT_EQ(transfers(70), (Transfers{"n=2 flags=0 0EFB", "n=4 flags=0 C999D199", "n=4 flags=0 20003000"}));
    trace.clear();
    AD5932_init_cpolinv(&normal, kGen, 1);
    EXPECT_EQ(transfers(70)[0], "n=2 flags=1 0EFB");
}

// The word is 2^24 halved once for each whole power of two in the divider: 8 gives three halvings
// and 0x200000. A divider of 3 is treated like 2. The control word is sent before each new tuning
// word.
TEST_F(Ad5932, PowerOfTwoDivider)
{
    struct Case {
        uint32_t divider;
        Transfers sent;
    };
    const Case cases[] = {
        {8, {"n=2 flags=1 0EFB", "n=4 flags=1 C000D200"}},  // 0x200000
        {2, {"n=2 flags=1 0EFB", "n=4 flags=1 C000D800"}},  // 0x800000
        {1, {"n=2 flags=1 0EFB", "n=4 flags=1 C000D000"}},  // 0x1000000: low 24 bits 0
        {3, {"n=2 flags=1 0EFB", "n=4 flags=1 C000D800"}},  // one halving
    };
    AD5932 gen;
    AD5932_init(&gen, kGen, 1);
    for (const auto& c : cases) {
        trace.clear();
        AD5932_setPow2Divider(&gen, c.divider);
        EXPECT_EQ(transfers(70), c.sent) << c.divider;
    }
    // The last case left the word for divider 3, so 8 is set again before the stored word is
    // checked.
    AD5932_setPow2Divider(&gen, 8);
    EXPECT_EQ(gen.ftw.word, 0x200000u);
}

// Each control call changes its own bit and sends the whole control word: 0x0400 is cleared by
// power-down, 0x0200 by the triangle output, and 0x0100 is set for the MSB output. A new reference
// keeps the 1 MHz output and recomputes the tuning word without a control word. The final power-up
// is sent although nothing changes.
TEST_F(Ad5932, FrequencyAndControlOperations)
{
    AD5932 gen;
    AD5932_init(&gen, kGen, 1);
    trace.clear();
    AD5932_powerDown(&gen);
    AD5932_setStartFreq(&gen, kx_freq{1000000, 0});  // powers up; 1 MHz of 50 MHz: 0x051EB8
    AD5932_setRefFreq(&gen, kx_freq{100000000, 0});  // 1 MHz of 100 MHz: 0x028F5C
    AD5932_setTriangleOut(&gen);
    AD5932_enableMsbout(&gen);
    AD5932_disableMsbout(&gen);
    AD5932_setSineOut(&gen);
    AD5932_powerUp(&gen);
    EXPECT_EQ(transfers(70), (Transfers{
                                 "n=2 flags=1 0AFB",
                                 "n=2 flags=1 0EFB",
                                 "n=4 flags=1 CEB8D051",
                                 "n=4 flags=1 CF5CD028",
                                 "n=2 flags=1 0CFB",
                                 "n=2 flags=1 0DFB",
                                 "n=2 flags=1 0CFB",
                                 "n=2 flags=1 0EFB",
                                 "n=2 flags=1 0EFB",
                             }));
}
