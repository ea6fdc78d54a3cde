/*
 * Checks the AD9912 driver by the bytes it puts on the SPI bus. The fixture initialises a driver
 * record for each test, the tests call the driver on it, and the recorded transfers are flattened
 * into strings and compared as a whole list, so an extra, missing or reordered transfer fails too.
 * The modulator test leaves this path: it opens a different unit and looks at bridge calls and at
 * two recording hooks. It has to unregister those hooks again, because the final test relies on
 * the default ones.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "cont/fs_fpga_if_unimod.h"
#include "cont/fs_fpga_spi_modulator.h"
#include "core/kxtypes.h"
#include "hw/ad9912.h"
#include "hw/kxspi.h"
#include "support/bus_trace.h"
#include "support/fs_bridge_fake.h"
#include "support/bus_fixture.h"

namespace {

constexpr double kPi = std::numbers::pi;

// Synthesizer board, slave 3.
constexpr kxspi_address kAddress = KXSPI_BASE_DDS | 3;

// Entries as "slave n flags wire-bytes".
std::vector<std::string> stream(const kxtest::BusTrace& trace)
{
    std::vector<std::string> out;
    for (const auto& e : trace.entries())
        out.push_back(std::to_string(e.addr) + " " + std::to_string(e.n) + " " +
                      std::to_string(e.value) + " " + e.wire);
    return out;
}

class AD9912Driver : public kxtest::BusFixture {
protected:
    void SetUp() override
    {
        // This override replaces the base setup, so it has to be called by hand. A failed ASSERT
        // here makes googletest skip the test body, so no test runs on a record whose init failed.
        BusFixture::SetUp();
        ASSERT_EQ(AD9912_init(&dds, kAddress, 1), 0);
    }

    AD9912 dds{};
};

TEST_F(AD9912Driver, InitRegistersTheSlaveAndSendsNothing)
{
    EXPECT_TRUE(trace.entries().empty());
    EXPECT_STREQ(kxspi_getSlaveName(kAddress), "AD9912");
    EXPECT_EQ(dds.power, 0xD0);
    EXPECT_EQ(dds.tuning.width, 48u);
}

TEST_F(AD9912Driver, TuningWordSendsBits47To0Only)
{
    struct Case {
        uint64_t word;
        const char* wire;
    } cases[] = {
        {0xFFFF123456789ABCull, "61AB123456789ABC"},
        {0x0001800000000001ull, "61AB800000000001"},
        {0x0000000000000000ull, "61AB000000000000"},
    };
    for (const auto& c : cases) {
        trace.clear();
        EXPECT_EQ(AD9912_applyFtwOnly(&dds, c.word), 0);
        EXPECT_EQ(stream(trace), std::vector<std::string>{std::string("3 8 0 ") + c.wire});
        uint64_t stored = 0;
        AD9912_getFtwOnly(&dds, &stored);
        EXPECT_EQ(stored, c.word);   // the record keeps the whole word
    }
}

TEST_F(AD9912Driver, ClockAndOutputGiveTheTruncatedWord)
{
    const kx_freq in{900000000, 0};
    const kx_freq out{100000000, 0};
    // The preset sends nothing; the one transfer comes from setting the output. Its word is 2^48 x
    // 100/900 = 2^48/9 = 31274997412295.1, cut to 0x1C71C71C71C7.
    AD9912_presetDDSIn(&dds, &in);
    EXPECT_EQ(AD9912_setDDSOut(&dds, &out), 0);
    EXPECT_EQ(stream(trace), std::vector<std::string>{"3 8 0 61AB1C71C71C71C7"});
    EXPECT_EQ(trace.entries().at(0).data, "C7711CC7711CAB61");   // buffer order
}

TEST_F(AD9912Driver, Fast16BitWordSendsBits47To32)
{
    EXPECT_EQ(AD9912_applyFast16bitFtwOnly(&dds, 0xFFFFABCD12345678ull), 0);
    EXPECT_EQ(stream(trace), std::vector<std::string>{"3 4 0 21ABABCD"});
}

TEST_F(AD9912Driver, PhaseWordTruncatedFromRadians)
{
    // The word is rad x 16384 / 2 pi, cut to an integer and kept in 16 bits: pi/2 gives 4096 =
    // 0x1000, and -pi/2 gives -4096, which is 0xF000 modulo 2^16.
    struct Case {
        double rad;
        uint16_t word;
        const char* wire;
    } cases[] = {
        {0.0, 0x0000, "21AD0000"},
        {kPi / 2, 0x1000, "21AD1000"},
        {2 * kPi * 100.7 / 16384, 100, "21AD0064"},   // truncated, not rounded
        {2 * kPi, 0x4000, "21AD4000"},                // a whole turn: bit 14, dropped by the chip
        {3 * kPi, 0x6000, "21AD6000"},
        {-kPi / 2, 0xF000, "21ADF000"},               // a negative angle wraps
    };
    for (const auto& c : cases) {
        trace.clear();
        EXPECT_EQ(AD9912_setPhase_sync(&dds, c.rad), 0);
        EXPECT_EQ(dds.phase, c.word) << c.rad;
        EXPECT_EQ(stream(trace), std::vector<std::string>{std::string("3 4 0 ") + c.wire});
    }
    AD9912_setPhase_sync(&dds, kPi);
    EXPECT_DOUBLE_EQ(AD9912_getPhase(&dds), kPi);
}

TEST_F(AD9912Driver, FullScaleCurrentAndByteWrite)
{
    EXPECT_EQ(AD9912_setFsc(&dds, 0x3FF), 0);
    EXPECT_EQ(AD9912_sendByte(&dds, 0x1234, 0x5A), 0);   // low byte of the register only
    EXPECT_EQ(stream(trace), (std::vector<std::string>{"3 4 0 240C03FF", "3 3 0 00345A"}));
}

TEST_F(AD9912Driver, PowerRegisterSequence)
{
    // Each call changes bits in the power byte the previous call left, starting from the 0xD0 set
    // by init, so reordering these lines changes the expected list. Enabling the CMOS driver sets
    // bits 1 and 2 together: D0 becomes D6.
    EXPECT_EQ(AD9912_powerDown(&dds), 0);
    EXPECT_EQ(AD9912_powerUp(&dds), 0);
    EXPECT_EQ(AD9912_enableCMOSdriver(&dds, 1), 0);
    EXPECT_EQ(AD9912_powerUp(&dds), 0);   // clears bit 1 again, bit 2 stays
    EXPECT_EQ(AD9912_enableSysclkPLL(&dds, 0), 0);
    EXPECT_EQ(AD9912_enableSysclkPLL(&dds, 1), 0);
    EXPECT_EQ(AD9912_enableCMOSdriver(&dds, 0), 0);
    EXPECT_EQ(stream(trace), (std::vector<std::string>{
                                 "3 3 0 0010D2",
                                 "3 3 0 0010D0",
                                 "3 3 0 0010D6",
                                 "3 3 0 0010D4",
                                 "3 3 0 0010D0",
                                 "3 3 0 0010D4",
                                 "3 3 0 0010D0",
                             }));
}

TEST_F(AD9912Driver, SoftResetPulseAndRegisterUpdate)
{
    EXPECT_EQ(AD9912_resetSpi(&dds), 0);
    EXPECT_EQ(AD9912_registerUpdate(&dds), 0);
    EXPECT_EQ(stream(trace),
              (std::vector<std::string>{"3 3 0 000020", "3 3 0 000000", "3 3 0 000501"}));
}

// The FPGA's modulator calls, each with the number of bridge calls made before
// it, so their order against select, send and deselect shows.
std::vector<std::string> fpgaCalls;
// Points at a local of the running test, so at() and the recorders may be called only while that
// bridge exists.
const kxtest::FsBridgeFake* bridgeSeen = nullptr;

std::string at() { return " @" + std::to_string(bridgeSeen->calls.size()); }
int recordUnimod(int p)
{
    fpgaCalls.push_back("unimod_update " + std::to_string(p) + at());
    return 0;
}
int recordModulator(int mode)
{
    fpgaCalls.push_back("sendModulatorData " + std::to_string(mode) + at());
    // Differs from the 0 of recordUnimod, so the driver's result shows which of the two hooks it
    // came from.
    return -365;
}

TEST_F(AD9912Driver, ModulatorFedTuningWordOnAnFsUnit)
{
    openBus(kxtest::FS_UNIT);
    kxtest::FsBridgeFake bridge;
    bridgeSeen = &bridge;
    fpgaCalls.clear();
    // Registering hands back the hook that was in place; both are kept so they can be restored
    // below.
    const auto unimod = FS_FPGA_IF_registerUnimod(recordUnimod);
    const auto modulator = FS_FPGA_SPI_registerModulator(recordModulator);

    EXPECT_EQ(AD9912_setFrequency_unimod(&dds), -365);   // the data load's result

    // Restored before the ASSERT below, which on failure would leave the function early and keep
    // the recorders installed for later tests.
    FS_FPGA_IF_registerUnimod(unimod);
    FS_FPGA_SPI_registerModulator(modulator);
    // @0 is before select, @2 after select and send but before deselect: the data load runs while
    // the slave is still selected.
    EXPECT_EQ(fpgaCalls,
              (std::vector<std::string>{"unimod_update 1 @0", "sendModulatorData 0 @2"}));
    ASSERT_EQ(bridge.calls.size(), 3u);
    EXPECT_EQ(bridge.calls[0].op, "select");
    EXPECT_EQ(bridge.calls[0].address, 0x144A03u);
    EXPECT_EQ(bridge.calls[1].op, "send");
    EXPECT_EQ(bridge.calls[1].address, 0x144A03u);
    EXPECT_EQ(bridge.calls[1].data, (std::vector<uint8_t>{0xAB, 0x61}));   // 61 AB on the wire
    EXPECT_EQ(bridge.calls[2].op, "deselect");
    EXPECT_TRUE(trace.entries().empty());
}

}  // namespace

namespace {

// Without a recorder the drivers' modulator update is the register interface's
// writer, which answers -200 while no FPGA link has registered (a stand-in would
// answer as a down link, -365).
TEST(AD9912Unimod, DefaultReachesTheRegisterInterface)
{
    EXPECT_EQ(FS_FPGA_IF_unimod_update(1), -200);
}

}  // namespace
