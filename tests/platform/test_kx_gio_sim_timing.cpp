/*
 * Checks block entries that wait for a timer or a trigger, with pacing switched on. The fixture's
 * tests run on a clock that moves when a test asks for a tick, so transition times can be compared
 * exactly; the last two tests run on real time. A typical test loads the timer, sends a block that
 * arms it, sends further blocks that wait, moves the clock or sends a trigger, and compares the
 * ticks in the trace. Blocks may go on playing after their call has returned, so tests let the
 * simulation settle before they look.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/kx_generic_io.h"
#include "platform/kx_rt.h"
#include "support/bus_trace.h"
#include "support/kx_test_root.h"
#include "support/test_clock.h"

namespace {

using namespace std::chrono_literals;

// Entry addresses that act on the timer or the trigger: 263 waits for a transition, 264 arms the
// timer, 266 sets its times, 270 waits for its start, 271 stops it and 275 waits for a trigger.
constexpr std::uint32_t WAIT_TRAN = 263, TRIG_TMR = 264, SET_TIMER = 266, AWAIT_TRIG_TMR = 270, STOP_TIMER = 271,
                        AWAIT_TRIG = 275;

struct BlockBuilder {
    std::vector<std::uint8_t> bytes;
    // Twelve header bytes (address, data length, value), then the data, with zeros up to the size
    // kx_gio_entrySize gives. Value and data may be left out, as most entries here need the
    // address alone.
    BlockBuilder& entry(std::uint32_t addr, std::uint32_t value = 0, std::vector<std::uint8_t> data = {})
    {
        std::uint32_t head[3] = {addr, static_cast<std::uint32_t>(data.size()), value};
        std::size_t at = bytes.size();
        bytes.resize(at + kx_gio_entrySize(head[1]), 0);
        std::memcpy(bytes.data() + at, head, sizeof head);
        if (!data.empty())
            std::memcpy(bytes.data() + at + 12, data.data(), data.size());
        return *this;
    }
    // The data of a set-timer entry is 16 bytes: the period at offset 0 and the dwell at offset 8,
    // both 64-bit tick counts.
    BlockBuilder& times(std::uint64_t period, std::uint64_t dwell)
    {
        std::vector<std::uint8_t> d(16);
        std::memcpy(d.data(), &period, 8);
        std::memcpy(d.data() + 8, &dwell, 8);
        return entry(SET_TIMER, 0, d);
    }
};

// Deterministic clock, paced module, memory trace.
class Timing : public ::testing::Test {
public:
    // Tests that loop over a table call TearDown and SetUp again for each row, so this has to work
    // more than once on the same object.
    void SetUp() override
    {
        kxtest::writeFile("/sim/kx_generic_io.conf", "");
        // Destroys the old trace before the new one is made. Plain assignment would construct the
        // new one first and destroy the old one after it.
        trace.reset();
        trace = std::make_unique<kxtest::BusTrace>();
        kxtest::BusTrace::set("pace", "1");
        fd = kx_gio_open();
        ASSERT_GE(fd, 0);
        // Leaves out the lines of the open, so index 0 in a test is its own first request.
        trace->clear();
    }
    void TearDown() override
    {
        // Stops the timer and opens the release window, so that no entry is left waiting; then the
        // blocks still queued can play to their end before the descriptor is closed and the
        // simulation reset.
        kx_gio_ioctl(fd, 0xE069, 0);
        kx_gio_ioctl(fd, 0xE077, 0);
        kx_gio_sim_settle();
        kx_gio_close(fd);
        kx_gio_sim_reset();
    }

    // A return of 0 does not mean the block has been played: it may still be waiting at one of its
    // entries.
    int block(const BlockBuilder& b)
    {
        kx_gio_block r{const_cast<std::uint8_t*>(b.bytes.data()), static_cast<std::uint32_t>(b.bytes.size())};
        return kx_gio_ioctlPtr(fd, 0xE033, &r);
    }
    // The record is four 64-bit words, of which the first two are period and dwell in ticks.
    // Request 0xE06C loads a fixed timer, 0xE06D one whose times can change from point to point.
    void load(std::uint64_t period, std::uint64_t dwell, unsigned request = 0xE06C)
    {
        std::uint64_t rec[4] = {period, dwell, 0, 0};
        ASSERT_EQ(kx_gio_ioctlPtr(fd, request, rec), 0);
    }
    int setInt(unsigned request, std::int32_t v) { return kx_gio_ioctlPtr(fd, request, &v); }
    // The trigger delay in timer ticks, sent as the first of four 64-bit words.
    void delay(std::uint64_t ticks)
    {
        std::uint64_t rec[4] = {ticks, 0, 0, 0};
        ASSERT_EQ(kx_gio_ioctlPtr(fd, 0xE0A5, rec), 0);
    }
    static std::vector<std::uint64_t> gaps(const std::vector<std::uint64_t>& t)
    {
        std::vector<std::uint64_t> out;
        for (std::size_t i = 1; i < t.size(); i++)
            out.push_back(t[i] - t[i - 1]);
        return out;
    }
    // The ticks at which entries with this address were played, in trace order; empty when none
    // has been reached.
    std::vector<std::uint64_t> entryTicks(std::uint32_t addr) const
    {
        std::vector<std::uint64_t> out;
        for (const auto& e : trace->entries(addr))
            out.push_back(e.tick);
        return out;
    }

    // Declared before the trace, so it is constructed first and destroyed last.
    kxtest::TestClock clock;
    std::unique_ptr<kxtest::BusTrace> trace;
    int fd = -1;
};

TEST_F(Timing, AStepSweepIsPacedByTheTimerOnePeriodPerTransition)
{
    load(52838, 52838);
    EXPECT_EQ(kx_gio_sim_timer().state, 0);   // loaded, not started
    // The first point is set up at once on the stopped timer, then armed.
    ASSERT_EQ(block(BlockBuilder{}.entry(WAIT_TRAN).entry(3, 0, {0xA0}).entry(TRIG_TMR)), 0);
    // States seen in these tests: 0 is stopped, 1 is armed and waiting for its trigger, 2 is
    // started.
    EXPECT_EQ(kx_gio_sim_timer().state, 2);
    const std::uint64_t start = trace->ticks("timer-start").at(0);
    // The next block returns once it waits; a third is held while it runs.
    ASSERT_EQ(block(BlockBuilder{}.entry(WAIT_TRAN).entry(4).entry(WAIT_TRAN).entry(5).entry(WAIT_TRAN).entry(6)), 0);
    bool thirdBack = false;
    // Needs a thread of its own: the call is held until the block before it is through, and that
    // takes clock steps made by this thread.
    std::thread third([&] {
        block(BlockBuilder{}.entry(WAIT_TRAN).entry(7));
        thirdBack = true;
    });
    // Two periods play entries 4 and 5 and leave the second block at its last wait, so the third
    // call is still held.
    ASSERT_TRUE(kx_gio_sim_runToTick(start + 2 * 52838));
    EXPECT_FALSE(thirdBack);
    EXPECT_TRUE(trace->entries(6).empty());
    // The third transition plays entry 6 and ends the second block. The third block then reaches
    // its own wait, and its caller gets back although entry 7 is still to come.
    ASSERT_TRUE(kx_gio_sim_runToTick(start + 3 * 52838));
    third.join();
    EXPECT_TRUE(thirdBack);
    EXPECT_EQ(trace->ticks("transition"), (std::vector<std::uint64_t>{start + 52838, start + 2 * 52838, start + 3 * 52838}));
    EXPECT_EQ(entryTicks(5), (std::vector<std::uint64_t>{start + 2 * 52838}));
    EXPECT_TRUE(trace->entries(7).empty());
    // Stopping releases the wait at once, without a transition.
    ASSERT_EQ(kx_gio_ioctl(fd, 0xE069, 0), 0);
    ASSERT_TRUE(kx_gio_sim_settle());
    EXPECT_EQ(trace->entries(7).size(), 1u);
    // Still three: the stop let the wait go without counting a transition.
    EXPECT_EQ(kx_gio_sim_timer().transitions, 3u);
}

TEST_F(Timing, TheTimerStartsOnItsTriggerAndTheDelayPostponesIt)
{
    struct Case {
        const char* what;
        std::function<void(Timing&)> settings;
        std::function<void(Timing&)> trigger;   // null: starts when armed
        std::uint64_t delayTicks;
    };
    // The settings are sent before the timer is armed, the trigger after it. The ticks in the last
    // column postpone the start, not the recognition of the trigger.
    const Case cases[] = {
        {"immediate", [](Timing&) {}, nullptr, 0},
        {"immediate, delayed", [](Timing&) {}, nullptr, 1320},
        {"bus at trigger now", [](Timing& t) { t.setInt(0xE0A6, 1); },
         [](Timing& t) { kx_gio_ioctl(t.fd, 0xE0C0, 0); }, 0},
        {"external rising: the falling edge does not count",
         [](Timing& t) {
             // Source 2 is the external input. Its level is raised before arming, so the trigger
             // step has to lower it first, and the timer must remain in state 1 after that edge.
             t.setInt(0xE0A6, 2);
             kx_gio_sim_set("ext.level", "1");
         },
         [](Timing&) {
             kx_gio_sim_set("ext.level", "0");
             ASSERT_EQ(kx_gio_sim_timer().state, 1);
             kx_gio_sim_set("ext.level", "1");
         },
         0},
        {"external falling, delayed",
         [](Timing& t) {
             // Source 2 with edge 0 makes the falling edge count.
             t.setInt(0xE0A6, 2);
             t.setInt(0xE0A4, 0);
         },
         [](Timing&) { kx_gio_sim_externalEdge(false); }, 264},
        {"external pulse from the control file", [](Timing& t) { t.setInt(0xE0A6, 2); },
         [](Timing&) { kxtest::writeFile("/sim/kx_generic_io.conf", "pace=1\next.pulses=1\n"); }, 0},
        {"continuous off: only after an initiate", [](Timing& t) { t.setInt(0xE0A7, 0); },
         [](Timing& t) { kx_gio_ioctl(t.fd, 0xE0BF, 0); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture was set up once for the whole test; each row needs its own timer, trigger
        // settings and trace.
        TearDown();
        SetUp();
        c.settings(*this);
        delay(c.delayTicks);
        load(1000, 1000);
        ASSERT_EQ(block(BlockBuilder{}.entry(WAIT_TRAN).entry(TRIG_TMR)), 0);
        const std::uint64_t armedAt = trace->entries(TRIG_TMR).at(0).tick;
        // Waits five periods. A timer that started without its trigger would show here, and for
        // the rows without one the first transition is already past when the next block asks for
        // it.
        kx_gio_sim_runToTick(armedAt + 5000);
        if (c.trigger) {
            EXPECT_EQ(kx_gio_sim_timer().state, 1);
            EXPECT_TRUE(trace->ticks("timer-start").empty());
            c.trigger(*this);
            kx_gio_ioctl(fd, 0xE028, 40);   // any request reads the control file
        }
        ASSERT_EQ(kx_gio_sim_timer().state, 2);
        // The trigger comes 5000 ticks after arming. With the delay of 264, the start is expected
        // at 5264 and the first transition at 6264 ticks after arming.
        const std::uint64_t triggeredAt = c.trigger ? armedAt + 5000 : armedAt;
        EXPECT_EQ(trace->ticks("timer-start"), (std::vector<std::uint64_t>{triggeredAt + c.delayTicks}));
        // The first transition one period after the start, taken late when it
        // passed before the wait.
        ASSERT_EQ(block(BlockBuilder{}.entry(WAIT_TRAN).entry(9)), 0);
        kx_gio_sim_runToTick(triggeredAt + c.delayTicks + 1000);
        // A transition is recorded at the tick it was due, even if the wait came later. With an
        // immediate start it is 1000 ticks after arming, although the clock already stood at 5000.
        EXPECT_EQ(trace->ticks("transition"), (std::vector<std::uint64_t>{triggeredAt + c.delayTicks + 1000}));
        EXPECT_EQ(trace->entries(9).size(), 1u);
    }
}

TEST_F(Timing, PointTypeTakesOneTriggerPerPoint)
{
    // Source 1 is the bus trigger, sent by request 0xE0C0, and type 2 asks for a trigger per
    // point.
    setInt(0xE0A6, 1);
    setInt(0xE0A8, 2);
    load(100, 100);
    ASSERT_EQ(block(BlockBuilder{}.entry(WAIT_TRAN).entry(TRIG_TMR).entry(WAIT_TRAN).entry(1).entry(WAIT_TRAN).entry(2)),
              0);
    for (std::uint64_t triggers = 1; triggers <= 3; triggers++) {
        kx_gio_ioctl(fd, 0xE0C0, 0);
        // Time for a hundred periods, so a timer that ran on by itself would show far more
        // transitions.
        kx_gio_sim_runToTick(kx_gio_sim_nowTicks() + 10000);
        // The first trigger starts the timer and makes no transition; the second and the third
        // make one each.
        EXPECT_EQ(kx_gio_sim_timer().transitions, triggers - 1);
    }
    // Entry 2 stands behind the second of the two real waits, so it is played after the third
    // trigger.
    EXPECT_EQ(trace->entries(2).size(), 1u);
}

TEST_F(Timing, ALoneWaitForATriggerLeavesItsCallerFree)
{
    setInt(0xE0A6, 1);
    // Returns while the entry waits, so the same thread can send the trigger.
    ASSERT_EQ(block(BlockBuilder{}.entry(AWAIT_TRIG).entry(5)), 0);
    // The call has returned, but its block still stands at the trigger wait and entry 5 has not
    // been played.
    EXPECT_TRUE(kx_gio_sim_timer().waiting);
    EXPECT_TRUE(trace->entries(5).empty());
    kx_gio_ioctl(fd, 0xE0C0, 0);
    // The trigger just lets the wait go; the rest of the block is played outside this call, so the
    // test lets it finish first.
    ASSERT_TRUE(kx_gio_sim_settle());
    EXPECT_EQ(trace->entries(5).size(), 1u);
    EXPECT_EQ(trace->ticks("trigger").size(), 1u);
    // A trigger nothing waits for is not kept.
    kx_gio_ioctl(fd, 0xE0C0, 0);
    ASSERT_EQ(block(BlockBuilder{}.entry(AWAIT_TRIG).entry(6)), 0);
    EXPECT_TRUE(trace->entries(6).empty());
    // Abort lets the wait go.
    kx_gio_ioctl(fd, 0xE0BE, 0);
    ASSERT_TRUE(kx_gio_sim_settle());
    EXPECT_EQ(trace->entries(6).size(), 1u);
}

TEST_F(Timing, ATriggerWaitQueuesItsCallersNextBlocksAndHoldsOtherCallers)
{
    setInt(0xE0A6, 1);
    // Keeps the entries with addresses below 256, so the trigger waits do not show in the list.
    auto played = [&] {
        std::vector<std::uint32_t> out;
        for (const auto& e : trace->entries())
            if (e.addr < 256)
                out.push_back(e.addr);
        return out;
    };
    // The caller of the wait is not held: the trigger may have to come from it.
    ASSERT_EQ(block(BlockBuilder{}.entry(AWAIT_TRIG).entry(5)), 0);
    ASSERT_EQ(block(BlockBuilder{}.entry(6)), 0);
    ASSERT_EQ(block(BlockBuilder{}.entry(AWAIT_TRIG).entry(7)), 0);
    ASSERT_EQ(block(BlockBuilder{}.entry(8)), 0);
    // Another caller (a task) is held behind it as behind any block.
    std::atomic<bool> otherBack{false};
    std::thread other([&] {
        block(BlockBuilder{}.entry(9));
        otherBack = true;
    });
    ASSERT_TRUE(kx_gio_sim_settle());
    // Gives the other thread real time in which it could wrongly return before the flag is read.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(otherBack);
    EXPECT_TRUE(played().empty());
    // One trigger serves one wait: the first block and the one queued behind it play, and then the
    // second trigger wait holds all the rest.
    kx_gio_ioctl(fd, 0xE0C0, 0);
    ASSERT_TRUE(kx_gio_sim_settle());
    EXPECT_EQ(played(), (std::vector<std::uint32_t>{5, 6}));
    EXPECT_FALSE(otherBack);
    kx_gio_ioctl(fd, 0xE0C0, 0);
    // The join shows that the other caller got back; settling then makes sure the last entries are
    // in the trace.
    other.join();
    ASSERT_TRUE(kx_gio_sim_settle());
    EXPECT_EQ(played(), (std::vector<std::uint32_t>{5, 6, 7, 8, 9}));
}

TEST_F(Timing, TheReleaseWindowAndTheSkipLetWaitsGo)
{
    struct Case {
        const char* what;
        std::vector<unsigned> release;
        bool stillReleasing;   // a second wait also returns at once
    };
    // Requests 0xE077 and 0xE057 open a window that also lets later waits go, and 0xE076 and
    // 0xE056 close it. Request 0xE036 releases just the wait that is current.
    const Case cases[] = {
        {"window 0xE077", {0xE077}, true},
        {"window 0xE057", {0xE057}, true},
        {"window opened and closed", {0xE077, 0xE057, 0xE076, 0xE056}, false},
        {"skip of the current wait", {0xE036}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // The period is a million ticks and the clock is not moved, so a wait that ends here was
        // released and did not see a transition.
        load(1000000, 1000000);
        ASSERT_EQ(block(BlockBuilder{}.entry(WAIT_TRAN).entry(TRIG_TMR).entry(WAIT_TRAN).entry(1)), 0);
        ASSERT_TRUE(kx_gio_sim_timer().waiting);
        for (unsigned r : c.release)
            kx_gio_ioctl(fd, r, 0);
        ASSERT_TRUE(kx_gio_sim_settle());
        EXPECT_EQ(trace->entries(1).size(), 1u);
        ASSERT_EQ(block(BlockBuilder{}.entry(WAIT_TRAN).entry(2)), 0);
        ASSERT_TRUE(kx_gio_sim_settle());
        // With the window still open the new wait returns at once and entry 2 is played. After a
        // closed window or a skip, it waits as usual.
        EXPECT_EQ(trace->entries(2).size(), c.stillReleasing ? 1u : 0u);
        EXPECT_EQ(kx_gio_sim_timer().transitions, 0u);
    }
}

TEST_F(Timing, SetTimerEntriesTimeTheIntervalAfterTheNextTransition)
{
    load(1000, 500, 0xE06D);
    EXPECT_TRUE(kx_gio_sim_timer().variable);
    // List points 0, 1, 2: each sets the next point's times.
    ASSERT_EQ(block(BlockBuilder{}
                        .entry(WAIT_TRAN)
                        .entry(10)
                        .times(3000, 1000)
                        .entry(TRIG_TMR)
                        .entry(WAIT_TRAN)
                        .entry(11)
                        .times(6000, 6000)
                        .entry(WAIT_TRAN)
                        .entry(12)),
              0);
    const std::uint64_t start = trace->ticks("timer-start").at(0);
    ASSERT_TRUE(kx_gio_sim_runToTick(start + 4000));
    EXPECT_EQ(trace->ticks("transition"), (std::vector<std::uint64_t>{start + 1000, start + 4000}));
    // A dwell is counted from the start of its interval: 500 after the start, then 1000 after the
    // transition at 1000.
    EXPECT_EQ(trace->ticks("dwell-end"), (std::vector<std::uint64_t>{start + 500, start + 2000}));
    EXPECT_EQ(entryTicks(12), (std::vector<std::uint64_t>{start + 4000}));
    // 270 waits for the start, 271 stops.
    ASSERT_EQ(block(BlockBuilder{}.entry(STOP_TIMER).entry(AWAIT_TRIG_TMR).entry(13)), 0);
    EXPECT_EQ(entryTicks(13), (std::vector<std::uint64_t>{start + 4000}));
}

TEST_F(Timing, TriggerSettingsAreKeptAsSent)
{
    setInt(0xE0A4, 0);
    setInt(0xE0AA, 1);
    delay(132);
    setInt(0xE0A6, 2);
    setInt(0xE0A7, 0);
    setInt(0xE0A8, 1);
    std::uint32_t count = 7;
    kx_gio_ioctlPtr(fd, 0xE0A9, &count);
    setInt(0xE0AB, 320);
    kx_gio_ioctl(fd, 0xE0BF, 0);
    // Read back after all the settings were sent, so a request that disturbed another's value
    // would show as well.
    kx_gio_sim_triggerInfo t = kx_gio_sim_trigger();
    EXPECT_EQ(t.edge, 0);
    EXPECT_EQ(t.alternate, 1);
    EXPECT_EQ(t.delayTicks, 132u);
    EXPECT_EQ(t.source, 2);
    EXPECT_EQ(t.continuous, 0);
    EXPECT_EQ(t.type, 1);
    EXPECT_EQ(t.eventCount, 7u);
    EXPECT_EQ(t.output, 320);
    EXPECT_TRUE(t.initiated);
    EXPECT_EQ(trace->requests("E0A5").at(0).field("ticks"), "132");
    EXPECT_EQ(trace->requests("E0AB").at(0).field("value"), "320");
    // Values the logic does not know are refused.
    EXPECT_LT(setInt(0xE0A6, 3), 0);
    EXPECT_LT(setInt(0xE0A8, 3), 0);
}

TEST_F(Timing, TheSpiTimerCopiesOnlyInsideItsSampleMemory)
{
    ASSERT_EQ(kx_gio_ioctl(fd, 0xE02A, 0), 0);
    // The first word is the size of the sample memory in bytes. The limits below follow from it:
    // 300 samples of 16 bits, or 200 frames of 3 bytes.
    kx_gio_timerAlloc alloc{{600, 0, 0, 0}};
    ASSERT_EQ(kx_gio_ioctlPtr(fd, 0xE02E, &alloc), 0);
    // Enough for 256 frames of 3 bytes. The bytes count up and wrap at 256, so a copied range can
    // be recognised.
    std::vector<std::uint8_t> samples(768);
    for (std::size_t i = 0; i < samples.size(); i++)
        samples[i] = static_cast<std::uint8_t>(i);
    struct Case {
        const char* what;
        std::uint32_t count, first, width;
        bool ok;
    };
    // Width 0 means 16-bit samples and 3 means 3-byte frames. Samples 200 to 299 end exactly at
    // byte 600; sample 300 would end at 602, and frame 200 at 603. At most 256 samples go in one
    // copy.
    const Case cases[] = {
        {"16-bit samples at the end", 100, 200, 0, true},
        {"3-byte frames from the start", 2, 0, 3, true},
        {"one 16-bit sample too many", 1, 300, 0, false},
        {"3-byte frames past the end", 1, 200, 3, false},
        {"more than a page", 257, 0, 0, false},
        {"unknown width", 1, 0, 1, false},
    };
    for (const Case& c : cases) {
        kx_gio_timerWrite w{c.count, c.first, samples.data(), c.width};
        EXPECT_EQ(kx_gio_ioctlPtr(fd, 0xE030, &w) == 0, c.ok) << c.what;
    }
    // Sample 200 starts at byte 400, where the first copy put the start of the source.
    EXPECT_EQ(kx_gio_sim_spiTimerMemory(400, 3), (std::vector<std::uint8_t>{0, 1, 2}));
    // Two frames of 3 bytes fill bytes 0 to 5. Byte 6 is still 0, which shows that neither this
    // copy nor the refused ones went further.
    EXPECT_EQ(kx_gio_sim_spiTimerMemory(0, 7), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 0}));
    // Start: 300 16-bit samples fit, 301 do not.
    kx_gio_timerStart start{{67, 2, 0, 0, 0, 2, 301, 12800, 78}};
    EXPECT_LT(kx_gio_ioctlPtr(fd, 0xE02C, &start), 0);
    // Word 6 is the number of samples. At 2 bytes each, 301 need 602 bytes and are refused, while
    // 300 use exactly the 600 allocated.
    start.word[6] = 300;
    EXPECT_EQ(kx_gio_ioctlPtr(fd, 0xE02C, &start), 0);
    EXPECT_TRUE(kx_gio_sim_spiTimer().running);
    EXPECT_EQ(kx_gio_sim_spiTimer().start[7], 12800u);
    // After these two requests the timer no longer runs and its sample memory is given back.
    kx_gio_ioctl(fd, 0xE02D, 0);
    kx_gio_ioctl(fd, 0xE02F, 0);
    EXPECT_FALSE(kx_gio_sim_spiTimer().running);
    EXPECT_EQ(kx_gio_sim_spiTimer().memoryBytes, 0u);
}

// Free-running clock: the timer paces on real time, optionally slowed down.
TEST(TimingFreeRun, TransitionsKeepTheirGridOnRealTimeAndTheSlowDownStretchesIt)
{
    // With slow at 4 the real time is stretched fourfold, while the ticks in the trace stay the
    // same.
    for (unsigned slow : {1u, 4u}) {
        SCOPED_TRACE(slow);
        kxtest::BusTrace trace;
        kxtest::BusTrace::set("pace", "1");
        kxtest::BusTrace::set("slow", std::to_string(slow));
        int fd = kx_gio_open();
        std::uint64_t rec[4] = {264192, 264192, 0, 0};   // 2 ms
        kx_gio_ioctlPtr(fd, 0xE06C, rec);
        // Taken before the block is sent, so the measured time cannot come out shorter than the
        // waits.
        auto t0 = std::chrono::steady_clock::now();
        BlockBuilder b;
        // The first wait passes at once, as the timer is not yet started. The other three take one
        // period each, together 6 ms, or 24 ms when slowed by 4.
        b.entry(WAIT_TRAN).entry(TRIG_TMR).entry(WAIT_TRAN).entry(WAIT_TRAN).entry(WAIT_TRAN).entry(1);
        kx_gio_block r{b.bytes.data(), static_cast<std::uint32_t>(b.bytes.size())};
        ASSERT_EQ(kx_gio_ioctlPtr(fd, 0xE033, &r), 0);
        // The call returns while the block is still waiting, so the test polls for the last entry.
        // The limit of 5 s keeps a block that does not finish from hanging the test.
        while (trace.entries(1).empty() && std::chrono::steady_clock::now() - t0 < 5s)
            std::this_thread::sleep_for(1ms);
        auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_GE(took, std::chrono::milliseconds(6 * slow));
        std::vector<std::uint64_t> t = trace.ticks("transition");
        ASSERT_EQ(t.size(), 3u);
        // Exact even on real time: the trace gives the ticks at which transitions were due, not
        // when a thread woke up.
        EXPECT_EQ(t[1] - t[0], 264192u);
        EXPECT_EQ(t[2] - t[1], 264192u);
        kx_gio_close(fd);
        kx_gio_sim_reset();
    }
    // The reset at the end of the last round has set the slow-down back to 1.
    EXPECT_EQ(kx_rt_slowdown(), 1u);
}

// The waits wake shortly before their date and spin the rest: a transition is
// still never taken, nor its block's caller back, before its date.
TEST(TimingFreeRun, NoTransitionIsTakenBeforeItsDate)
{
    for (unsigned slow : {1u, 4u}) {
        SCOPED_TRACE(slow);
        kxtest::BusTrace trace;
        kxtest::BusTrace::set("pace", "1");
        kxtest::BusTrace::set("slow", std::to_string(slow));
        int fd = kx_gio_open();
        std::uint64_t rec[4] = {132096, 66048, 0, 0};   // 1 ms
        kx_gio_ioctlPtr(fd, 0xE06C, rec);
        // Arming is a block of its own, so that the blocks in the loop hold a single wait each.
        BlockBuilder arm;
        arm.entry(TRIG_TMR);
        kx_gio_block a{arm.bytes.data(), static_cast<std::uint32_t>(arm.bytes.size())};
        ASSERT_EQ(kx_gio_ioctlPtr(fd, 0xE033, &a), 0);
        BlockBuilder point;
        point.entry(WAIT_TRAN);
        kx_gio_block p{point.bytes.data(), static_cast<std::uint32_t>(point.bytes.size())};
        std::uint64_t seen = 0;
        for (int i = 0; i < 20; i++) {
            ASSERT_EQ(kx_gio_ioctlPtr(fd, 0xE033, &p), 0);
            // Read before the timer's state, so time spent on that call cannot make an early
            // return look late enough.
            const RTIME back = rt_timer_read();
            const kx_gio_sim_timerInfo t = kx_gio_sim_timer();
            // A call can return while its own wait is still pending, without a new transition;
            // such a round has nothing to compare.
            if (t.transitions == seen)
                continue;
            // A caller held up for a whole period after its return finds the next
            // transition taken too, possibly after `back`: its return is checked
            // only against the transition it waited for.
            const bool onlyTheAwaited = t.transitions == seen + 1;
            seen = t.transitions;
            // Turns the tick at which the transition was due into a date on the clock that
            // rt_timer_read gives, slow-down included.
            const std::uint64_t date = kx_gio_sim_dateOfTick(t.lastTransitionTick);
            EXPECT_GE(t.lastTransitionTakenDate, date) << "transition " << t.transitions;
            if (onlyTheAwaited) {
                EXPECT_GE(back, t.lastTransitionTakenDate) << "transition " << t.transitions;
            }
        }
        // Rounds may be skipped above, so this makes sure that enough transitions were seen for
        // the test to mean something.
        EXPECT_GE(seen, 18u);
        // There is no fixture here, so the timer is stopped and waiting blocks are let go by hand,
        // before the descriptor is closed.
        kx_gio_ioctl(fd, 0xE069, 0);
        kx_gio_ioctl(fd, 0xE077, 0);
        kx_gio_sim_settle();
        kx_gio_close(fd);
        kx_gio_sim_reset();
    }
}

}  // namespace
