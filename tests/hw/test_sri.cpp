/*
 * Checks the output shift register (SRI) and its read-back counterpart (SRO) by the words the bus
 * trace records. The SRI functions edit a shadow copy in the record; preset calls stop there,
 * while set, clear and apply calls also send the used bytes, highest index first. SRO getters read
 * the bus on each call and fall back to the stored value when the read fails. One test uses the FS
 * bridge instead of the trace, to make a write fail while another thread holds the bus.
 */
#include "hw/sri.h"
#include "hw/sro.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/bus_fixture.h"
#include "support/fs_bridge_fake.h"

namespace {

using kxtest::BusTrace;
using Words = std::vector<std::string>;

constexpr kxspi_address OUT_SR = KXSPI_BASE_OUT | 70;  // slave 70 on the output board

class ShiftRegister : public kxtest::BusFixture {
protected:
    SRI sri{};
};

class ShiftRegisterFs : public kxtest::BusFixture {
protected:
    // Replaces the base setup instead of extending it, so the bus is opened on the FS unit.
    void SetUp() override { openBus(kxtest::FS_UNIT); }
};

}  // namespace

TEST_F(ShiftRegister, InitRegistersAndWritesTheInitialBytesHighestFirst)
{
    const std::uint8_t initial[3] = {0x01, 0x02, 0x03};
    EXPECT_EQ(SRI_init(&sri, OUT_SR, initial, 3), 0);
    EXPECT_EQ(sri.count, 3u);
    // The wire shows byte 2 first, while the data field below keeps the buffer order 010203.
    EXPECT_EQ(trace.words("ShiftRegisterIn"), (Words{"030201"}));
    auto e = trace.entries(70);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].data, "010203");
    EXPECT_EQ(e[0].value, 0u) << "transfer flags 0";

    // Without initial bytes the register starts cleared; no name registered.
    SRI other{};
    SRI_init_unregistered(&other, 71, nullptr, 2);
    EXPECT_EQ(trace.words(71), (Words{"0000"}));
    EXPECT_EQ(trace.entries(71)[0].name, "(unknown)");
}

TEST_F(ShiftRegister, BitsLandInTheirStageAndOutOfRangeBitsChangeNothing)
{
    SRI_init(&sri, OUT_SR, nullptr, 3);
    trace.clear();

    // Bit 17 is bit 1 of byte 2, hence 020000. Bit 128 is the first one past the sixteen shadow
    // bytes: it alters nothing, yet the unchanged register is sent again, which explains the
    // second 020000.
    EXPECT_EQ(SRI_setBit(&sri, 17), 0);
    EXPECT_EQ(SRI_getBit(&sri, 17), 1);
    EXPECT_EQ(SRI_getBit(&sri, 200), 0);
    EXPECT_EQ(SRI_setBit(&sri, 128), 0) << "ignored bit, written anyway";
    SRI_presetSetBit(&sri, 0);
    SRI_presetBitValue(&sri, 9, 1);
    EXPECT_EQ(trace.words(70), (Words{"020000", "020000"})) << "presets write nothing";
    // The presets for bits 0 and 9 go out together here: 01 in byte 0 and 02 in byte 1 join the 02
    // in byte 2, giving 020201.
    SRI_applyPreset(&sri);
    SRI_clearBit(&sri, 17);
    SRI_presetBitValue(&sri, 9, 0);
    SRI_presetClearBit(&sri, 300);
    SRI_applyPreset(&sri);
    EXPECT_EQ(trace.words(70), (Words{"020000", "020000", "020201", "000201", "000001"}));
}

TEST_F(ShiftRegister, ByteValueAndAllOperationsStayInsideTheUsedBytes)
{
    const std::uint8_t initial[3] = {0xF0, 0x0F, 0xAA};
    SRI_init(&sri, OUT_SR, initial, 3);
    trace.clear();

    // The third argument is the mask and the fourth the new bits: 0x0F keeps 0x03 outside mask
    // 0x3C and gains 0x3C from 0xFF, which makes 0x3F.
    EXPECT_EQ(SRI_changeByte(&sri, 1, 0x3C, 0xFF), 0);  // 0x0F -> 0x3F
    EXPECT_EQ(SRI_changeByte(&sri, 3, 0xFF, 0xFF), 0);  // index not below the count
    SRI_presetChangeByte(&sri, 0, 0x0F, 0x05);          // 0xF0 -> 0xF5
    // Just one word is expected: the call for byte 3 returned 0 without a write, and the preset
    // has not been applied yet.
    EXPECT_EQ(trace.words(70), (Words{"AA3FF0"}));
    EXPECT_EQ(sri.shadow[3], 0u);

    EXPECT_EQ(SRI_getValue(&sri), 0xAA3FF5u);
    // A 64-bit preset fills eight shadow bytes even though the count is 3, and SRI_getValue reads
    // them all back; a write still sends three.
    SRI_presetValue(&sri, 0x0807060504030201ull);
    EXPECT_EQ(sri.shadow[7], 0x08);
    EXPECT_EQ(SRI_getValue(&sri), 0x0807060504030201ull);
    SRI_setValue(&sri, 0x123456);
    EXPECT_EQ(trace.words(70).back(), "123456");

    const std::uint8_t two[2] = {0x11, 0x22};
    // A shorter buffer replaces the low bytes and leaves the rest, so 0x12 from the earlier
    // 0x123456 stays on top.
    SRI_presetAll(&sri, two, 2);
    EXPECT_EQ(SRI_getValue(&sri), 0x122211u);
    const std::uint8_t five[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
    SRI_presetAll(&sri, five, 5);
    EXPECT_EQ(sri.shadow[3], 0u) << "only the used bytes are copied";
    // With a buffer, length 0 leaves the value as it was; a null buffer clears it.
    SRI_presetAll(&sri, five, 0);
    EXPECT_EQ(SRI_getValue(&sri), 0x030201u);
    SRI_presetAll(&sri, nullptr, 0);
    EXPECT_EQ(SRI_getValue(&sri), 0u);
}

TEST_F(ShiftRegister, MoreThanSixteenInitialBytesAreCutWithBothMessages)
{
    std::uint8_t initial[20];
    for (int i = 0; i < 20; ++i)
        initial[i] = static_cast<std::uint8_t>(i + 1);
    testing::internal::CaptureStdout();
    // Bytes 1 to 16 are kept and 17 to 20 dropped, so the word starts with 10, the sixteenth byte.
    SRI_init(&sri, OUT_SR, initial, 20);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SRI_init() error: can not handle more than 16 bits (20 requested)\n"), std::string::npos);
    EXPECT_NE(out.find("SRI_init() error: will handle lower 16 bits only and ignore others\n"), std::string::npos);
    EXPECT_EQ(sri.count, 16u);
    EXPECT_EQ(trace.words(70), (Words{"100F0E0D0C0B0A090807060504030201"}));
}

TEST_F(ShiftRegister, AsynchronousWriteIsItsOwnRequest)
{
    SRI_init(&sri, OUT_SR, nullptr, 2);
    trace.clear();
    // Bit 15 is the top bit of byte 1, so the two-byte word is 8000.
    SRI_presetSetBit(&sri, 15);
    SRI_applyPreset_async(&sri);
    EXPECT_EQ(trace.ops(), (Words{"E034"}));
    EXPECT_EQ(trace.words(70), (Words{"8000"}));
}

TEST_F(ShiftRegister, ClockIndexReplacesBitsEighteenToTwenty)
{
    SRI_init(&sri, OUT_SR, nullptr, 1);
    SRI_setSpiClock(&sri, 2);
    // Index 2 shifted left by 18 is 0x080000, and the lower bits 0x4846 stay. The 15 below ends up
    // as 7, or 0x1C0000, so it can't spill past bit 20.
    EXPECT_EQ(sri.address, 0x084846u);
    SRI_setSpiClock(&sri, 15);
    EXPECT_EQ(sri.address, 0x1C4846u);
}

TEST_F(ShiftRegister, PrintShowsTheUsedBytesHighestFirst)
{
    const std::uint8_t initial[3] = {0x0A, 0xB0, 0x01};
    SRI_init(&sri, 70, initial, 3);
    testing::internal::CaptureStdout();
    SRI_printInfo(&sri);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\taddress = 70\n\tbytes = 3\n\tvalue = 0X|1|B0|A|\n\n"), std::string::npos) << out;
}

TEST_F(ShiftRegisterFs, FailedWriteAnswersMinus200AndKeepsTheShadow)
{
    kxtest::FsBridgeFake bridge;
    SRI sri{};
    SRI_init(&sri, OUT_SR, nullptr, 2);

    // Another thread holds the bus: the FS bridge path refuses the write.
    std::atomic<bool> claimed{false}, done{false};
    // The lock must be taken by a second thread, because the refusal depends on someone other than
    // the writer owning the bus.
    std::thread owner([&] {
        kxspiLockForThread();
        claimed = true;
        while (!done)
            std::this_thread::yield();
        kxspiUnlockForThread();
    });
    // Without this wait the write could run before the lock is taken and succeed.
    while (!claimed)
        std::this_thread::yield();
    // Keep this a non-fatal check: an early return would destroy a joinable std::thread, which
    // ends the program.
    EXPECT_EQ(SRI_setBit(&sri, 3), -200);
    done = true;
    owner.join();

    // Drops the calls made by the init, so the single remaining call is the retry.
    bridge.calls.clear();
    EXPECT_EQ(SRI_applyPreset(&sri), 0);
    ASSERT_EQ(bridge.calls.size(), 1u);
    EXPECT_EQ(bridge.calls[0].data, (std::vector<std::uint8_t>{0x08, 0x00})) << "the shadow survived";
}

TEST_F(ShiftRegister, ReadBackRegisterAssemblesMostSignificantLast)
{
    // The model answers its value shifted left by one: raw 0x1234.
    BusTrace::set("sro", "2330");
    // 2330 is 0x091A; shifted left by one it is 0x1234, stored low byte first. The unshifted
    // getter undoes the shift.
    SRO sro{};
    SRO_init(&sro, KXSPI_BASE_DDS | 6, 0, 2);
    EXPECT_TRUE(trace.ops().empty()) << "init reads nothing";
    EXPECT_EQ(SRO_getValue64(&sro), 0x1234u);
    EXPECT_EQ(sro.data[0], 0x34);
    EXPECT_EQ(sro.data[1], 0x12);
    EXPECT_EQ(SRO_getValue64_unshifted(&sro), 0x91Au);
    auto reads = trace.requests("E00B");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].field("slave"), "6");
    EXPECT_EQ(reads[0].field("n"), "2");
    EXPECT_EQ(reads[0].field("flags"), "0");
}

TEST_F(ShiftRegister, FailedReadKeepsTheOldValue)
{
    BusTrace::set("sro", "2330");
    SRO sro{};
    SRO_init(&sro, 6, 3, 2);
    ASSERT_EQ(SRO_getValue64(&sro), 0x1234u);

    // 5 would read as 0xA, so a leaked new value would be told apart from the old 0x1234.
    BusTrace::set("sro", "5");
    BusTrace::set("fail.E00B", "2");  // both tries
    testing::internal::CaptureStderr();
    EXPECT_EQ(SRO_readValue(&sro), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR - reading value failed for: Shift Register\n"), std::string::npos);
    EXPECT_NE(err.find("\tboard: 3\n\taddress: 6\n"), std::string::npos);

    // The two failures set before were used up by SRO_readValue, so they are armed again for the
    // getter.
    BusTrace::set("fail.E00B", "2");
    testing::internal::CaptureStderr();
    EXPECT_EQ(SRO_getValue64(&sro), 0x1234u);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(SRO_getValue64(&sro), 0xAu) << "the next good read takes the new value";
}

TEST_F(ShiftRegister, ReadBackCountIsHeldToTheEightDataBytes)
{
    SRO sro{};
    SRO_init(&sro, 6, 0, 12);
    EXPECT_EQ(sro.count, 8u);
    SRO_readValue(&sro);
    EXPECT_EQ(trace.requests("E00B").at(0).field("n"), "8");
}
