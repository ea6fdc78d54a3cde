// A million buffered commands through the double buffer while the transmit
// thread drains it and another thread flushes: each reaches the simulated FPGA
// once, in order, without a protocol violation. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "cont/fs_fpga.h"
#include "platform/kx_generic_io.h"
#include "support/fs_link_fixture.h"

namespace {

constexpr std::uint32_t COMMANDS = 1'000'000;
constexpr std::uint32_t SEGMENT = 50'000;  // flush mode changes every segment

// Atomic because the observer may run on whichever thread sends a block, while the test thread
// reads the result.
struct Seen {
    std::atomic<std::uint32_t> next{0};
    std::atomic<std::uint32_t> outOfOrder{0};
};

void observe(void* user, const std::uint8_t* c, std::size_t n, bool immediate)
{
    auto* seen = static_cast<Seen*>(user);
    // Lets through only buffered four-byte register writes; other commands, such as those of the
    // start-up, would upset the count.
    if (immediate || n != 7 || c[0] != 0xD4 || c[1] != 0x00)
        return;
    // The value is most significant byte first on the wire, although the test hands it over least
    // significant byte first.
    std::uint32_t v = (std::uint32_t(c[3]) << 24) | (std::uint32_t(c[4]) << 16) | (std::uint32_t(c[5]) << 8) | c[6];
    std::uint32_t expected = seen->next.load(std::memory_order_relaxed);
    if (v != expected || c[2] != 16 + (v % 16))
        seen->outOfOrder.fetch_add(1, std::memory_order_relaxed);
    // Continuing from the received value makes one lost command count once and not for the whole
    // rest of the run.
    seen->next.store(v + 1, std::memory_order_relaxed);
}

class FsStress : public kxtest::FsLinkFixture {
protected:
    void TearDown() override
    {
        // The observer holds a pointer to a local variable of the test, so it is removed before
        // the base fixture does its own work.
        kx_gio_sim_fsSetObserver(nullptr, nullptr);
        FsLinkFixture::TearDown();
    }
};

TEST_F(FsStress, MillionCommandsEachDecodedOnceInOrder)
{
    ASSERT_EQ(startLink(), 0);
    // Recording a million commands would dominate the run, so tracing is turned off and the
    // observer does the checking.
    trace.set("trace", "0");
    kx_gio_sim_memoryTrace(false);
    Seen seen;
    kx_gio_sim_fsSetObserver(observe, &seen);
    const int violationsBefore = kx_gio_sim_fsViolations();

    std::atomic<bool> done{false};
    std::atomic<std::uint32_t> flushes{0};
    std::thread flusher([&] {
        while (!done.load()) {
            FS_FPGA_flush();
            flushes.fetch_add(1);
            std::this_thread::yield();
        }
    });
    std::uint32_t refused = 0;
    for (std::uint32_t i = 0; i < COMMANDS; i++) {
        if (i % SEGMENT == 0) {
            if ((i / SEGMENT) % 2 == 0)
                FS_FPGA_setFlushModeAlways();
            else
                FS_FPGA_setFlushModeNever();
        }
        const std::uint8_t value[4] = {std::uint8_t(i), std::uint8_t(i >> 8), std::uint8_t(i >> 16),
                                       std::uint8_t(i >> 24)};
        if (FS_KXCONT_writeRegister(link(), 0, std::uint8_t(16 + i % 16), 4, value) != 0)
            refused++;
    }
    FS_FPGA_setFlushModeAlways();
    done.store(true);
    // The flusher must be finished before the last flush, which then sends what is left; the
    // counters are read only after that.
    flusher.join();
    FS_FPGA_flush();

    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(seen.next.load(), COMMANDS);
    EXPECT_EQ(seen.outOfOrder.load(), 0u);
    EXPECT_EQ(kx_gio_sim_fsViolations(), violationsBefore);
    EXPECT_GT(flushes.load(), 0u);
    EXPECT_EQ(link()->linkUp.load(), 1);
}

}  // namespace
