// The fast-control-port sweep on an FS unit, against fakes of the three board
// operations that no board of this firmware installs, and the simulated FS
// FPGA's registers and RAM.
#include "sweep/fcp_sweep.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/kx_generic_io.h"
#include "support/slot_override.h"
#include "sweep/sweep_list.h"
#include "sweep_fixture.h"

namespace {

// Band counts the two band fakes report. They are globals because the fakes are plain functions
// without captured state; SetUp sets both for each test.
uint32_t frequencyBands = 0;
uint32_t levelBands = 0;
std::vector<std::string> programmed;

// Logs each block as "frequency level flag", with "-" for a null pointer. The flag comes last
// because blocksWithFlag() looks only at the last character. The frequency is cut to whole hertz
// and the level to a whole number.
int setFrequencyPower(Device*, const kx_freq* f, const kx_pow* p, int32_t flag)
{
    char line[80];
    std::snprintf(line, sizeof line, "%s %s %d", f != nullptr ? std::to_string(f->integer).c_str() : "-",
                  p != nullptr ? std::to_string(static_cast<int>(*p)).c_str() : "-", flag);
    programmed.push_back(line);
    return 0;
}
// Reports 1 MHz, 2 MHz and so on, never more than the caller's capacity; 300 bands end at 300 MHz.
int frequencies(Device*, kx_freq* out, uint32_t capacity, uint32_t* n)
{
    *n = std::min(frequencyBands, capacity);
    for (uint32_t i = 0; i < *n; i++)
        out[i] = kx_freq{1'000'000 * static_cast<int64_t>(i + 1), 0};
    return 0;
}
// Reports levels falling in steps of 10 from 0; 16 bands end at -150.
int levels(Device*, float* out, uint32_t capacity, uint32_t* n)
{
    *n = std::min(levelBands, capacity);
    for (uint32_t j = 0; j < *n; j++)
        out[j] = -10.0f * static_cast<float>(j);
    return 0;
}

// The RAM writes the simulated FPGA decoded, by RAM address: a start (07)
// empties the table, data commands (08) append their bytes.
std::map<unsigned, std::vector<uint8_t>> ramWrites;
// Byte 2 is the RAM address and the payload starts at byte 3. Consecutive data commands are
// joined, so entry() can index a table however it was split into commands.
void observe(void*, const std::uint8_t* command, std::size_t n, bool)
{
    if (n >= 3 && command[1] == 0x07)
        ramWrites[command[2]].clear();
    else if (n > 3 && command[1] == 0x08)
        ramWrites[command[2]].insert(ramWrites[command[2]].end(), command + 3, command + n);
}

// Channel 0's FCP register (channel registers 16..31, FCP at 8).
constexpr unsigned FCP_REGISTER = 24;

class FcpSweep : public kxtest::SweepFixture {
protected:
    // Calls start() itself instead of the base SetUp, which would open the N unit. The logs are
    // cleared and the observer is set after the initialisation, so they hold only what the test
    // causes.
    void SetUp() override
    {
        start(kxtest::UNIT_FS);
        programmed.clear();
        ramWrites.clear();
        kx_gio_sim_fsSetObserver(observe, nullptr);
        frequencyBands = 300;
        levelBands = 16;
    }
    // Stops the sweep while the device still exists, then empties the slots fcp_sweep_init()
    // filled. Without that the next test would find them installed, and
    // NothingInstallsItSoItsSlotsStayEmpty checks that they are not.
    void TearDown() override
    {
        fcp_sweep_stop(sweep);
        kx_gio_sim_fsSetObserver(nullptr, nullptr);
        for (auto* slot : {&Device_enableFcpListCtrl, &Device_disableFcpListCtrl, &Device_enableFcpFreqCtrl,
                           &Device_disableFcpFreqCtrl, &Device_enableFcpAmplCtrl, &Device_disableFcpAmplCtrl,
                           &Device_setFcpMode8bits, &Device_setFcpMode16bits})
            kx_uninstall(*slot);
        for (auto* slot : {&Device_isFcpListCtrlEnabled, &Device_isFcpFreqCtrlEnabled, &Device_isFcpAmplCtrlEnabled,
                           &Device_isFcpMode8bits, &Device_isFcpMode16bits})
            kx_uninstall(*slot);
        SweepFixture::TearDown();
    }
    void init()
    {
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(fcp_sweep_init(device), 0);
        ::testing::internal::GetCapturedStdout();
    }
    // Quiet start: the full tables print their overflow warnings.
    int quietly(int (*op)(Device*))
    {
        ::testing::internal::CaptureStdout();
        // op is the slot's value at the time of the call, so init() has to run before a test
        // passes one in.
        const int rc = op(device);
        output = ::testing::internal::GetCapturedStdout();
        return rc;
    }
    // Compares a single character, so it works for flags 0 to 9.
    size_t blocksWithFlag(int flag)
    {
        size_t n = 0;
        for (const std::string& p : programmed)
            n += p.back() == static_cast<char>('0' + flag);
        return n;
    }
    // Returns the bytes of one table entry; index counts entries, so entry(8, 300, 8) is bytes
    // 2400 to 2407. A table that is too short gives an empty vector, which fails the comparison
    // instead of reading past the end.
    std::vector<uint8_t> entry(unsigned address, uint32_t index, uint32_t size)
    {
        const std::vector<uint8_t>& lut = ramWrites[address];
        if (lut.size() < (index + 1) * size)
            return {};
        return std::vector<uint8_t>(lut.begin() + index * size, lut.begin() + (index + 1) * size);
    }
    // Bits 8 to 31 of the register hold the range in units of 256: a field of 0x4B0C gives
    // 0x4B0C00, which is 4803 x 1024.
    uint64_t addressRange() { return (kx_gio_sim_fsRegister(FCP_REGISTER) >> 8 & 0xFFFFFF) << 8; }

    // As members, the three fakes are in place before SetUp runs and the earlier values return
    // only after TearDown.
    kxtest::SlotOverride<decltype(Device_setFrequencyPower_fcp)> a{Device_setFrequencyPower_fcp, setFrequencyPower};
    kxtest::SlotOverride<decltype(Device_getFcpFrequencyBands)> b{Device_getFcpFrequencyBands, frequencies};
    kxtest::SlotOverride<decltype(Device_getFcpPowerBands)> c{Device_getFcpPowerBands, levels};
    std::string output;
};

TEST(FcpLutEntries, LayoutOfFrequencyAndAmplitudeEntries)
{
    uint8_t fw[8];
    // The first three bytes are the block address divided by 256, low byte first: 3 x 1024 / 256 =
    // 0x0C. The frequency follows in five bytes, also low byte first.
    fcp_fwLutEntry(0x12'3456'789A, 3 * 1024, fw);
    EXPECT_EQ(std::vector<uint8_t>(fw, fw + 8), (std::vector<uint8_t>{0x0C, 0x00, 0x00, 0x9A, 0x78, 0x56, 0x34, 0x12}));
    fcp_fwLutEntry(0, FCP_NO_BLOCK, fw);
    EXPECT_EQ(std::vector<uint8_t>(fw, fw + 8), (std::vector<uint8_t>{0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0}));
    uint8_t aw[5];
    // The level is a signed 16-bit number in 1/128 dB: -256 x 128 = -32768 = 0x8000, stored as 00
    // 80.
    fcp_awLutEntry(-256.0f, FCP_NO_BLOCK, aw);
    EXPECT_EQ(std::vector<uint8_t>(aw, aw + 5), (std::vector<uint8_t>{0xFF, 0xFF, 0x7F, 0x00, 0x80}));
    fcp_awLutEntry(1.5f, 1200 * 256, aw);  // 1.5 dB x 128 = 0x00C0
    EXPECT_EQ(std::vector<uint8_t>(aw, aw + 5), (std::vector<uint8_t>{0xB0, 0x04, 0x00, 0xC0, 0x00}));
}

TEST_F(FcpSweep, NothingInstallsItSoItsSlotsStayEmpty)
{
    EXPECT_FALSE(kx_isInstalled(Device_enableFcpFreqCtrl));
    EXPECT_FALSE(kx_isInstalled(Device_setFcpMode16bits));
    // One missing board operation is enough for the initialisation to refuse and leave its own
    // slots empty.
    kx_uninstall(Device_getFcpPowerBands);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(fcp_sweep_init(device), -241);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "fcp_sweep_init() error: Device_getFcpPowerBands not registered\n");
    EXPECT_FALSE(kx_isInstalled(Device_enableFcpFreqCtrl));
}

TEST_F(FcpSweep, FrequencyAndAmplitudeWordsProgramABlockPerSetting)
{
    init();
    EXPECT_TRUE(Device_isFcpMode16bits(device));
    ASSERT_EQ(quietly(Device_enableFcpFreqCtrl), 0);
    // Drops the blocks of the frequency-only start, so the counts below belong to the combined
    // start.
    programmed.clear();
    ASSERT_EQ(quietly(Device_enableFcpAmplCtrl), 0);  // restarts as FW + AW
    EXPECT_TRUE(Device_isFcpFreqCtrlEnabled(device));
    EXPECT_TRUE(Device_isFcpAmplCtrlEnabled(device));

    // 300 frequencies x 16 levels. The frequency runs fastest, so index 300 is the first frequency
    // again at the second level.
    ASSERT_EQ(programmed.size(), 4800u) << "blocks 2..4801";
    EXPECT_EQ(blocksWithFlag(1), 4800u);
    EXPECT_EQ(programmed.front(), "1000000 0 1");
    EXPECT_EQ(programmed[300], "1000000 -10 1");
    EXPECT_EQ(programmed.back(), "300000000 -150 1");
    EXPECT_EQ(sweep->fcpFwLutCount, 4096u);
    EXPECT_EQ(sweep->fcpAwLutCount, 256u);
    // Three blocks more than the 4800 programmed; the test without level bands sees just these
    // three.
    EXPECT_EQ(addressRange(), 4803u * 1024);
    EXPECT_EQ(kx_gio_sim_fsRegister(FCP_REGISTER) & 1, 1u) << "port enabled";
    EXPECT_EQ(ramWrites[8].size(), 4096u * 8);
    EXPECT_EQ(ramWrites[16].size(), 256u * 5);

    // FW LUT (channel 0 + 8): the empty entry, the bands of level 0 from block
    // 2, the upper bound, then the largest frequency to the end.
    EXPECT_EQ(entry(8, 0, 8), (std::vector<uint8_t>{0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0}));
    // Block 2 starts at 2048, and 2048 / 256 = 8; 1 MHz is 0x0F4240.
    EXPECT_EQ(entry(8, 1, 8), (std::vector<uint8_t>{0x08, 0x00, 0x00, 0x40, 0x42, 0x0F, 0x00, 0x00}));
    // The 300th band is in block 301: 301 x 1024 / 256 = 1204 = 0x04B4.
    EXPECT_EQ(entry(8, 300, 8), (std::vector<uint8_t>{0xB4, 0x04, 0x00, 0x00, 0xA3, 0xE1, 0x11, 0x00}));
    EXPECT_EQ(entry(8, 4095, 8), (std::vector<uint8_t>{0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // AW LUT (channel 0 + 16): blocks relative to block 2, 300 blocks a level.
    EXPECT_EQ(entry(16, 0, 5), (std::vector<uint8_t>{0xFF, 0xFF, 0x7F, 0x00, 0x80}));
    EXPECT_EQ(entry(16, 1, 5), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(entry(16, 2, 5), (std::vector<uint8_t>{0xB0, 0x04, 0x00, 0x00, 0xFB}));  // -10 dB, block 300
    EXPECT_EQ(entry(16, 255, 5), (std::vector<uint8_t>{0xFF, 0xFF, 0x7F, 0x80, 0x7F}));  // 255 dB

    trace.clear();
    // programmed was not cleared, so the restart doubles the count.
    ASSERT_EQ(Device_disableFcpFreqCtrl(device), 0);  // amplitude words alone: started again
    EXPECT_EQ(blocksWithFlag(1), 4800u * 2);
    ASSERT_EQ(Device_disableFcpAmplCtrl(device), 0);
    EXPECT_EQ(kx_gio_sim_fsRegister(FCP_REGISTER) & 1, 0u) << "port disabled";
    EXPECT_EQ(kxtest::fake.values("setFrequency").back(), "100") << "the CW frequency again";
}

TEST_F(FcpSweep, WithoutLevelBandsNoBlockIsProgrammed)
{
    levelBands = 0;
    init();
    ASSERT_EQ(quietly(Device_enableFcpFreqCtrl), 0);
    EXPECT_TRUE(programmed.empty());
    // 0xC00 is 3 x 1024, the range with no block for any setting.
    EXPECT_EQ(addressRange(), 0xC00u);
    EXPECT_EQ(sweep->fcpFwLutCount, 4096u);
}

TEST_F(FcpSweep, ListControlExcludesTheWordControls)
{
    init();
    ASSERT_EQ(quietly(Device_enableFcpFreqCtrl), 0);
    const size_t before = programmed.size();
    EXPECT_EQ(Device_enableFcpListCtrl(device), -221);
    EXPECT_FALSE(Device_isFcpListCtrlEnabled(device));
    EXPECT_EQ(programmed.size(), before) << "nothing changed";
    ASSERT_EQ(Device_disableFcpFreqCtrl(device), 0);

    programmed.clear();
    ASSERT_EQ(Device_enableFcpListCtrl(device), 0);  // the demo list: one block a point
    // List points carry no level, hence the "-", and use flag 0 where the word controls use 1.
    EXPECT_EQ(programmed, (std::vector<std::string>{"10000000 - 0", "20000000 - 0", "30000000 - 0", "40000000 - 0"}));
    EXPECT_EQ(addressRange(), 4u * 1024);
    // The exclusion works both ways: with the list on, each word control is refused with the same
    // code.
    EXPECT_EQ(Device_enableFcpAmplCtrl(device), -221);
    EXPECT_EQ(Device_enableFcpFreqCtrl(device), -221);
    ASSERT_EQ(Device_setFcpMode8bits(device), 0);
    EXPECT_TRUE(Device_isFcpMode8bits(device));
}

}  // namespace
