/*
 * Drives a simulated W25Q flash through the kxspi calls and compares its bytes, status register
 * and operation list with what the commands should leave. The fixture opens the bus before each
 * test, and its helpers frame a command between select and deselect. Programming leaves the model
 * busy, and status reads count that down, so a test polls status() before the next command that
 * has to be accepted.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hw/kxspi.h"
#include "platform/kx_gio_sim_w25q.h"
#include "support/bus_fixture.h"
#include "support/kx_test_root.h"

namespace {

constexpr kxspi_address FLASH = 0x40FD;

class FlashModel : public kxtest::BusFixture {
protected:
    void SetUp() override { openBus(kxtest::FS_UNIT); }

    // One framed transaction of wire bytes (first element first on the wire).
    void transaction(std::vector<std::uint8_t> wire)
    {
        // kxspiSend puts the highest index on the wire first, so {0x06, 0x01} has to be stored as
        // {0x01, 0x06}.
        std::vector<std::uint8_t> buf(wire.rbegin(), wire.rend());
        kxspiSelectChip(FLASH);
        kxspiSend(FLASH, static_cast<std::uint32_t>(buf.size()), 4, buf.data());
        kxspiDeselectChip();
    }
    std::uint8_t status()
    {
        std::uint8_t cmd = 0x05, s = 0;
        kxspiSelectChip(FLASH);
        kxspiSend(FLASH, 1, 4, &cmd);
        // Selecting again without a deselect keeps the answer in the same transaction as the 0x05
        // command.
        kxspiSelectChip(FLASH);
        kxspiRecv(FLASH, 0, 1, 4, &s);
        kxspiDeselectChip();
        return s;
    }
};

}  // namespace

TEST_F(FlashModel, ProgramsOnlyAfterWriteEnableAndIgnoresCommandsWhileBusy)
{
    transaction({0x02, 0x00, 0x00, 0x10, 0x12});
    EXPECT_EQ(kx_gio_sim_w25qContents(0x10, 1), (std::vector<std::uint8_t>{0xFF}));

    kxtest::BusTrace::set("w25q.busy", "2");
    transaction({0x06});
    EXPECT_EQ(status(), 0x02);   // WEL
    transaction({0x02, 0x00, 0x00, 0x10, 0x12});
    transaction({0x06});         // ignored: busy
    // Had the 0x06 before it been taken, this erase would be enabled and would show up in the
    // operation list.
    transaction({0x20, 0x00, 0x00, 0x00});
    EXPECT_EQ(status(), 0x01);
    EXPECT_EQ(status(), 0x01);
    EXPECT_EQ(status(), 0x00);
    EXPECT_EQ(kx_gio_sim_w25qContents(0x10, 1), (std::vector<std::uint8_t>{0x12}));
    EXPECT_EQ(kx_gio_sim_w25qOperations(), (std::vector<std::string>{"program 0x10 1"}));
}

TEST_F(FlashModel, ProgrammingClearsBitsAndWrapsInsideThePage)
{
    transaction({0x06});
    // Pages are 256 bytes: 0xF0 lands at 0x1FE, 0x0F at 0x1FF, and 0xAA wraps to 0x100 instead of
    // reaching 0x200.
    transaction({0x02, 0x00, 0x01, 0xFE, 0xF0, 0x0F, 0xAA});
    status();
    status();
    EXPECT_EQ(kx_gio_sim_w25qContents(0x1FE, 2), (std::vector<std::uint8_t>{0xF0, 0x0F}));
    EXPECT_EQ(kx_gio_sim_w25qContents(0x100, 1), (std::vector<std::uint8_t>{0xAA}));
    transaction({0x06});
    // Without an erase, programming can only clear bits: 0xF0 & 0x3C = 0x30.
    transaction({0x02, 0x00, 0x01, 0xFE, 0x3C});
    status();
    status();
    EXPECT_EQ(kx_gio_sim_w25qContents(0x1FE, 1), (std::vector<std::uint8_t>{0x30}));
}

TEST_F(FlashModel, KnobsComeFromTheControlFileToo)
{
    kxtest::writeFile("/sim/kx_generic_io.conf", "w25q.id=0xC218\nw25q.badbyte=0x5\n");
    std::uint8_t cmd[4] = {0, 0, 0, 0x90}, id[2] = {};
    kxspiSelectChip(FLASH);
    kxspiSend(FLASH, 4, 4, cmd);
    kxspiSelectChip(FLASH);
    kxspiRecv(FLASH, 0, 2, 4, id);
    kxspiDeselectChip();
    EXPECT_EQ(id[1], 0xC2);
    EXPECT_EQ(id[0], 0x18);

    std::uint8_t read[4] = {0x04, 0x00, 0x00, 0x03}, data[2] = {};
    kxspiSelectChip(FLASH);
    kxspiSend(FLASH, 4, 4, read);
    kxspiSelectChip(FLASH);
    kxspiRecv(FLASH, 0, 2, 4, data);
    kxspiDeselectChip();
    EXPECT_EQ(data[1], 0xFF);   // address 4, first on the wire
    EXPECT_EQ(data[0], 0x00);   // address 5 reads back inverted
    // Emptying the file takes the knobs away again, so they do not outlast this test.
    kxtest::writeFile("/sim/kx_generic_io.conf", "");
}
