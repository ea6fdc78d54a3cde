/*
 * Exercises the hand-over of bytes from a writer to a reader through two halves of equal size. The
 * writer opens a half, fills it and closes it with the number of bytes written. In mode 0, the one
 * in force after init, each commit goes to the reader at once; in mode 1 commits collect in a half
 * until the next one does not fit or the mode changes. When both halves are out, the writer has to
 * wait for the reader to release one, so those tests run the writer in a second thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "cont/double_buffer.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t CAPACITY = 16384;

class DoubleBuffer : public ::testing::Test {
protected:
    void SetUp() override { DOUBLE_BUFFER_init(&b, CAPACITY, storage[0].data(), storage[1].data()); }
    void TearDown() override { DOUBLE_BUFFER_release(&b); }

    void write(std::uint32_t n, std::uint8_t fill = 0x5A)
    {
        std::uint8_t* pos = nullptr;
        ASSERT_EQ(DOUBLE_BUFFER_openWrite_blocking(&b, n, &pos), 0);
        std::memset(pos, fill, n);
        DOUBLE_BUFFER_closeWrite(&b, n);
    }
    std::uint32_t ready(int i) const { return b.half[i].readyLength.load(); }

    // The buffer gets bare pointers into these vectors, so they have to stay in place and outlive
    // b. They must not be resized after SetUp.
    std::vector<std::uint8_t> storage[2] = {std::vector<std::uint8_t>(CAPACITY), std::vector<std::uint8_t>(CAPACITY)};
    DOUBLE_BUFFER b{};
};

TEST_F(DoubleBuffer, ModeAlwaysHandsOverEveryCommitAndTheWriterWaitsForTheReader)
{
    write(10);
    write(10);
    EXPECT_EQ(b.writeCounter.load(), 2u);
    EXPECT_EQ(ready(0), 10u);
    EXPECT_EQ(ready(1), 10u);
    std::uint8_t* pos = nullptr;
    // With both halves out there is no room, so the non-blocking open returns 0. It is closed with
    // 0 bytes before the writer thread opens its own reservation.
    EXPECT_EQ(DOUBLE_BUFFER_openWrite(&b, &pos), 0u);
    DOUBLE_BUFFER_closeWrite(&b, 0);

    std::atomic<bool> opened{false};
    std::thread writer([&] {
        std::uint8_t* p = nullptr;
        EXPECT_EQ(DOUBLE_BUFFER_openWrite_blocking(&b, 10, &p), 0);
        EXPECT_EQ(p, storage[0].data());
        opened = true;
        DOUBLE_BUFFER_closeWrite(&b, 0);
    });
    // Gives the writer time to reach its wait. Releasing half 0 then lets it go on, and it must
    // get that same half back.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(opened.load());
    std::uint8_t* data = nullptr;
    EXPECT_EQ(DOUBLE_BUFFER_openRead(&b, &data), 10u);
    EXPECT_EQ(data, storage[0].data());
    DOUBLE_BUFFER_closeRead(&b);
    writer.join();
    EXPECT_TRUE(opened.load());
}

TEST_F(DoubleBuffer, ModeNeverCollectsAndAFullHalfMovesTheCommandToTheOtherHalf)
{
    DOUBLE_BUFFER_setFlipMode(&b, 1);
    write(10000);
    EXPECT_EQ(ready(0), 0u);
    EXPECT_EQ(b.half[0].writeFill, 10000u);
    std::uint8_t* pos = nullptr;
    // Half 0 has 16384 - 10000 = 6384 bytes left, too few for 8000. A reservation is not split, so
    // half 0 is handed over with its 10000 bytes and the command starts at the front of half 1.
    ASSERT_EQ(DOUBLE_BUFFER_openWrite_blocking(&b, 8000, &pos), 0);
    EXPECT_EQ(ready(0), 10000u);
    EXPECT_EQ(pos, storage[1].data());
    DOUBLE_BUFFER_closeWrite(&b, 8000);
    EXPECT_EQ(ready(1), 0u);
    EXPECT_EQ(b.half[1].writeFill, 8000u);
    EXPECT_EQ(DOUBLE_BUFFER_pendingForRead(&b), 10000u);
}

TEST_F(DoubleBuffer, FlipWithNothingWrittenChangesNothingAndSignalsNothing)
{
    DOUBLE_BUFFER_flip(&b);
    EXPECT_EQ(b.writeCounter.load(), 0u);
    EXPECT_EQ(b.readCounter.load(), 0u);
    EXPECT_EQ(ready(0), 0u);
    EXPECT_EQ(ready(1), 0u);
    EXPECT_EQ(b.writeEvent.signalled, 0);
}

TEST_F(DoubleBuffer, CommitLargerThanTheRoomIsDropped)
{
    DOUBLE_BUFFER_setFlipMode(&b, 1);
    write(CAPACITY - 10);
    std::uint8_t* pos = nullptr;
    // Only 10 bytes are free, yet 20 are committed. The commit is dropped whole and not cut to 10:
    // the fill stays at 16374, and the write still counts as closed.
    ASSERT_EQ(DOUBLE_BUFFER_openWrite(&b, &pos), 10u);
    DOUBLE_BUFFER_closeWrite(&b, 20);
    EXPECT_EQ(b.writeOpen.load(), 0);
    EXPECT_EQ(b.half[0].writeFill, CAPACITY - 10);
    EXPECT_EQ(b.writeCounter.load(), 0u);
}

TEST_F(DoubleBuffer, ReservationsThatCanNeverOrNoLongerBeMet)
{
    std::uint8_t* pos = nullptr;
    // More than a whole half can never fit, so this is refused at once and leaves no write open.
    EXPECT_EQ(DOUBLE_BUFFER_openWrite_blocking(&b, CAPACITY + 1, &pos), -223);
    EXPECT_EQ(b.writeOpen.load(), 0);
    // Both halves out and no reader: the wait ends with the link-down code.
    write(10);
    write(10);
    b.waitMs = 50;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(DOUBLE_BUFFER_openWrite_blocking(&b, 10, &pos), -365);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "DOUBLE_BUFFER_openWrite_blocking() error: no half released for 50 ms\n");
    EXPECT_EQ(b.writeOpen.load(), 0);
    // The writer side is free again: a flush's flip does not wait for it.
    DOUBLE_BUFFER_flipSilentlyRt(&b);
}

TEST_F(DoubleBuffer, SilentReleaseStillWakesAWaitingWriter)
{
    write(10);
    write(10);
    std::thread writer([&] {
        std::uint8_t* p = nullptr;
        EXPECT_EQ(DOUBLE_BUFFER_openWrite_blocking(&b, 10, &p), 0);
        DOUBLE_BUFFER_closeWrite(&b, 0);
    });
    std::this_thread::sleep_for(20ms);
    std::uint8_t* data = nullptr;
    EXPECT_EQ(DOUBLE_BUFFER_openRead(&b, &data), 10u);
    DOUBLE_BUFFER_closeReadSilentlyRt(&b);
    writer.join();  // hangs here (then times out with -365) if the release woke nobody
    EXPECT_EQ(b.readCounter.load(), 1u);
}

TEST_F(DoubleBuffer, SettingModeAlwaysHandsOverWhatCollected)
{
    // Two commits of 5 and 7 bytes wait unseen in half 0; the change to mode 0 hands them over as
    // one block of 12 with one signal.
    DOUBLE_BUFFER_setFlipMode(&b, 1);
    write(5);
    write(7);
    EXPECT_EQ(ready(0), 0u);
    DOUBLE_BUFFER_setFlipMode(&b, 0);
    EXPECT_EQ(ready(0), 12u);
    EXPECT_EQ(b.writeEvent.signalled, 1);
}

}  // namespace
