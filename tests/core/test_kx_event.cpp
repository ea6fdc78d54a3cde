/*
 * Checks an event that holds at most one signal and is reset by the wait that receives it. The
 * fixture owns one event and can start a thread that blocks on it; the last test uses two events
 * to pass values between threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/kx_event.h"

using namespace std::chrono_literals;

namespace {

class KxEvent : public ::testing::Test {
protected:
    void SetUp() override { kx_event_init(&event); }
    void TearDown() override { kx_event_release(&event); }

    // Starts a thread that waits once; returns once it is (very likely) blocked.
    std::thread waiter(std::atomic<bool>& woke)
    {
        // The thread keeps a reference to woke and to the fixture, so each test must join it
        // before either goes away.
        std::thread t([this, &woke] {
            kx_event_wait(&event);
            woke = true;
        });
        std::this_thread::sleep_for(50ms);
        return t;
    }

    kx_event event{};
};

}  // namespace

TEST_F(KxEvent, StartsUnsignalledAndTheWaitBlocksUntilASignal)
{
    EXPECT_EQ(event.signalled, 0);
    std::atomic<bool> woke{false};
    std::thread t = waiter(woke);
    EXPECT_FALSE(woke);
    kx_event_signal(&event);
    t.join();
    EXPECT_TRUE(woke);
    // The wait that was released has taken the signal with it.
    EXPECT_EQ(event.signalled, 0);
}

TEST_F(KxEvent, SignalBeforeWaitIsKeptAndConsumed)
{
    kx_event_signal(&event);
    EXPECT_EQ(event.signalled, 1);
    auto start = std::chrono::steady_clock::now();
    kx_event_wait(&event);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20ms);
    EXPECT_EQ(event.signalled, 0);

    std::atomic<bool> woke{false};
    std::thread t = waiter(woke);
    EXPECT_FALSE(woke);
    kx_event_signal(&event);
    t.join();
    EXPECT_TRUE(woke);
}

// The signal is a flag, not a counter: after two signals the second wait must block.
TEST_F(KxEvent, SeveralSignalsCountAsOne)
{
    kx_event_signal(&event);
    kx_event_signal(&event);
    kx_event_wait(&event);
    std::atomic<bool> woke{false};
    std::thread t = waiter(woke);
    EXPECT_FALSE(woke);
    kx_event_signal(&event);
    t.join();
    EXPECT_TRUE(woke);
}

TEST_F(KxEvent, HandsABufferBackAndForthBetweenTwoThreads)
{
    // Like the double buffer: each side waits on its event and rechecks its state.
    kx_event written{}, read{};
    kx_event_init(&written);
    kx_event_init(&read);
    std::atomic<int> full{0};
    long sum = 0;
    constexpr int rounds = 2000;
    std::thread consumer([&] {
        for (int i = 0; i < rounds; i++) {
            // A signal can be left over when the value was taken before the producer signalled.
            // The wait then returns at once with full still 0, so the state must be checked again.
            while (full.load() == 0)
                kx_event_wait(&written);
            sum += full.exchange(0);
            kx_event_signal(&read);
        }
    });
    for (int i = 1; i <= rounds; i++) {
        while (full.load() != 0)
            kx_event_wait(&read);
        full = i;
        kx_event_signal(&written);
    }
    consumer.join();
    // 1 + 2 + ... + 2000 = 2001000; a lost or repeated value would change the sum.
    EXPECT_EQ(sum, long(rounds) * (rounds + 1) / 2);
    kx_event_release(&written);
    kx_event_release(&read);
}
