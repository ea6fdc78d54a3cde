/*
 * Checks the ADF4153 driver at two levels. The first tests run the solver on a plain record
 * without a bus and compare dividers, register words and neighbouring reference frequencies. The
 * later ones use the open-bus fixture, call the setters and compare the three-byte words sent to
 * slave 3. A reference setting solves the dividers first and then sends them, so words from the
 * solver table reappear on the bus with the MUXOUT bits added.
 */
#include "hw/adf4153.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "open_bus.h"

namespace {

using Words = std::vector<std::string>;
constexpr kxspi_address kPll = 0x144a03;  // synthesizer board, slave 3

// frac counts in units of 2^-64 Hz, so its top bit alone is half a hertz.
constexpr uint64_t kHalf = 1ull << 63;

struct SolveCase {
    const char* what;
    kx_freq fRef;
    uint32_t D, R, INT, FRAC, MOD;
    uint32_t rReg, nReg;
    uint16_t ctrlReg;
};

// f_ref is set after the defaults, so that they cannot replace it, and before the solver, which
// reads it.
ADF4153 solvedFor(kx_freq fRef)
{
    ADF4153 chip{};
    ADF4153_setDefaultValues(&chip);
    chip.f_ref = fRef;
    ADF4153_calcValues(&chip);
    return chip;
}

}  // namespace

TEST(Adf4153, SolverRows)
{
    // The dividers aim at 900 MHz = f_ref x (1 + D) / R x (INT + FRAC/MOD). For 13 MHz, 13 / 2 =
    // 6.5 MHz and 900 / 6.5 = 138 + 6/13. Then rReg is R << 14 | MOD << 2 | 1 = 0x008035 and nReg
    // is INT << 14 | FRAC << 2 = 0x228018. A doubled reference adds 0x800 to ctrlReg. At 1 Hz the
    // ratio would have to be 450,000,000, so INT, FRAC and MOD stop at 511, 4094 and 4095.
    const SolveCase cases[] = {
        {"100 MHz (defaults)", {100000000, 0}, 0, 10, 90, 0, 2, 0x028009, 0x168000, 0x1002},
        {"10 MHz", {10000000, 0}, 0, 1, 90, 0, 2, 0x004009, 0x168000, 0x1002},
        {"1 MHz doubles the reference", {1000000, 0}, 1, 1, 450, 0, 2, 0x004009, 0x708000, 0x1802},
        {"13 MHz", {13000000, 0}, 0, 2, 138, 6, 13, 0x008035, 0x228018, 0x1002},
        {"12.8 MHz", {12800000, 0}, 0, 2, 140, 5, 8, 0x008021, 0x230014, 0x1002},
        {"10,000,001 Hz: truncated PFD is integer-N", {10000001, 0}, 0, 2, 180, 0, 2, 0x008009, 0x2D0000, 0x1002},
        {"10,000,000.5 Hz rounds up to 10,000,001", {10000000, kHalf}, 0, 2, 180, 0, 2, 0x008009, 0x2D0000,
         0x1002},
        {"just below half a hertz stays at 10 MHz", {10000000, kHalf - 1}, 0, 1, 90, 0, 2, 0x004009, 0x168000,
         0x1002},
        {"1 Hz saturates the fraction", {1, 0}, 1, 1, 511, 4094, 4095, 0x007FFD, 0x7FFFF8, 0x1802},
    };
    for (const auto& c : cases) {
        const ADF4153 chip = solvedFor(c.fRef);
        EXPECT_EQ(chip.D, c.D) << c.what;
        EXPECT_EQ(chip.R, c.R) << c.what;
        EXPECT_EQ(chip.INT, c.INT) << c.what;
        EXPECT_EQ(chip.FRAC, c.FRAC) << c.what;
        EXPECT_EQ(chip.MOD, c.MOD) << c.what;
        EXPECT_EQ(chip.rReg, c.rReg) << c.what;
        EXPECT_EQ(chip.nReg, c.nReg) << c.what;
        EXPECT_EQ(chip.ctrlReg, c.ctrlReg) << c.what;
        EXPECT_EQ(chip.f_ref.integer, c.fRef.integer) << c.what << ": solving keeps the stored reference";
        EXPECT_EQ(chip.f_ref.frac, c.fRef.frac) << c.what;
    }
}

TEST(Adf4153, ActualReferenceAndItsNeighbours)
{
    ADF4153 chip{};
    ADF4153_setDefaultValues(&chip);
    kx_freq actual{};
    ADF4153_getActualFref(&chip, &actual);
    EXPECT_EQ(actual.integer, 100000000);
    EXPECT_EQ(actual.frac, 0u);

    // Below: R 10, INT 90, FRAC/MOD 1/4095, i.e. 900 MHz x 40950 / 368551.
    // Above: past 100,000,009 Hz R becomes 11, INT 98, FRAC/MOD 4094/4095,
    // i.e. 900 MHz x 45045 / 405404.
    const ADF4153 before = chip;
    kx_freq lower{}, higher{};
    ADF4153_getNextFref(&chip, &lower, &higher);
    EXPECT_EQ(lower.integer, 99999728);
    EXPECT_EQ(lower.frac, 12306404972150706075ull);
    EXPECT_EQ(higher.integer, 100000246);
    EXPECT_EQ(higher.frac, 12313603452977730905ull);

    EXPECT_EQ(chip.f_ref.integer, before.f_ref.integer) << "the record itself is not changed";
    EXPECT_EQ(chip.R, before.R);
    EXPECT_EQ(chip.rReg, before.rReg);

    kx_freq onlyHigher{};
    // A null pointer leaves out the lower neighbour without changing the higher one.
    ADF4153_getNextFref(&chip, nullptr, &onlyHigher);
    EXPECT_EQ(onlyHigher.integer, 100000246);
}

namespace {

class Adf4153Bus : public kxtest::OpenBus {
protected:
    // Every register leaves as three bytes with flags 0.
    Words pllWords() const
    {
        Words out;
        for (const auto& e : trace.entries(3u)) {
            EXPECT_EQ(e.n, 3u) << e.wire;
            EXPECT_EQ(e.value, 0u) << e.wire;
            out.push_back(e.wire);
        }
        return out;
    }

    ADF4153 pll{};
};

}  // namespace

TEST_F(Adf4153Bus, InitWritesNoiseControlDividersAndMux)
{
    // The dividers go out while the counter reset bit, 0x004 of the control word, is set, and
    // 001002 releases it afterwards. MUXOUT sits in the R word from bit 20 up, so choosing it
    // sends R again: 0x028009 + 0x100000 = 0x128009.
    ADF4153_init(&pll, kPll, 1);
    EXPECT_EQ(pllWords(), (Words{
                              "000000",  // noise and spur register cleared
                              "0003C7",  // its default
                              "001006",  // control with the counter reset
                              "028009",  // R 10, MOD 2
                              "168000",  // INT 90, FRAC 0
                              "001002",  // counter reset released
                              "128009",  // MUXOUT 1
                          }));
    const auto entries = trace.entries(3u);
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[3].data, "098002") << "buffer order: least significant byte first";
    EXPECT_EQ(entries[0].name, "(unknown)") << "the PLL registers no slave name";
}

TEST_F(Adf4153Bus, ReferenceSettingWritesRNAndControl)
{
    struct Case {
        const char* what;
        kx_freq fRef;
        Words words;  // R (MUXOUT 1 kept), N, control
    };
    // The rows share one record, so the third also shows the doubler bit going away again after
    // the 1 MHz row.
    const Case cases[] = {
        {"13 MHz", {13000000, 0}, {"108035", "228018", "001002"}},
        {"1 MHz with the doubler", {1000000, 0}, {"104009", "708000", "001802"}},
        {"10,000,001 Hz", {10000001, 0}, {"108009", "2D0000", "001002"}},
        {"0 Hz is taken as 1 Hz", {0, 1ull << 63}, {"107FFD", "7FFFF8", "001802"}},
        {"negative is taken as 1 Hz", {-5, 0}, {"107FFD", "7FFFF8", "001802"}},
    };
    ADF4153_init(&pll, kPll, 1);
    for (const auto& c : cases) {
        trace.clear();
        ADF4153_setPLLRef(&pll, c.fRef);
        EXPECT_EQ(pllWords(), c.words) << c.what;
    }
    // Reads what the last row left, so that row has to stay one that is clamped to 1 Hz.
    EXPECT_EQ(ADF4153_getPLLRef(&pll)->integer, 1);
    EXPECT_EQ(ADF4153_getPLLRef(&pll)->frac, 0u) << "exactly 1 Hz";
}

TEST_F(Adf4153Bus, ControlBitsAndMux)
{
    // Power-down is bit 4 of the control word and polarity bit 6, where 7 counts as a plain yes.
    // Mux 13 is binary 1101; its low three bits give 5, hence 5 << 20 in the R word.
    ADF4153_init(&pll, kPll, 1);
    trace.clear();
    ADF4153_powerDown(&pll);
    ADF4153_powerUp(&pll);
    ADF4153_setPDPolarity(&pll, 7);
    ADF4153_setPDPolarity(&pll, 0);
    ADF4153_setMux(&pll, 13);  // only the low three bits count
    EXPECT_EQ(pllWords(), (Words{"001012", "001002", "001042", "001002", "528009"}));
}

TEST_F(Adf4153Bus, PrintInfo)
{
    ADF4153_init(&pll, kPll, 2);
    ADF4153_setPLLRef(&pll, kx_freq{13000000, 1ull << 62});  // a quarter hertz: solved as 13 MHz
    testing::internal::CaptureStdout();
    ADF4153_printInfo(&pll);
    const std::string out = testing::internal::GetCapturedStdout();
    char head[64];
    // The record's address differs from run to run, so the heading is built here. The fraction of
    // f_ref prints as the raw count of 2^-64 Hz: a quarter hertz reads 2^62 = 4611686018427387904,
    // not 25.
    std::snprintf(head, sizeof head, "ADF4153: %p\n", static_cast<void*>(&pll));
    EXPECT_EQ(out, std::string(head) +
                       "\tboard = 2\n"
                       "\taddress = 1329667\n"
                       "\tf_ref = 13000000.4611686018427387904 [Hz]\n"
                       "\tf_rf = 900000000.0 [Hz]\n"
                       "\tINT = 138\tFRAC = 6\tMOD = 13\tD = 0\tR = 2\n"
                       "\tr_reg = 0x108035\n"
                       "\tn_reg = 0x228018\n"
                       "\tctrl_reg = 0x1002\n"
                       "\tnoise_reg = 0x3C7\n");
}
