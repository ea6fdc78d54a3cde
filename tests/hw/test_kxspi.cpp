/*
 * Exercises the kxspi bus functions against a simulated driver and checks two things per call: the
 * return value and what the trace recorded. The fixture supplies trace and openBus(), and
 * BusTrace::set scripts failures or pin values before a call. On a kernel unit, transfers show up
 * as E0xx requests, with queued writes gathered in E033 blocks; on an FS unit they go to a fake
 * bridge that logs address words. Locks, listeners and the slave registry are state of the bus
 * layer shared by the threads, so tests that take a claim or chain a listener give it back before
 * they end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/kxdebug.h"
#include "platform/kx_generic_io.h"
#include "support/bus_fixture.h"
#include "support/fs_bridge_fake.h"

namespace {

using namespace std::chrono_literals;

class Bus : public kxtest::BusFixture {};

// Runs f on another thread and waits for it.
template <typename F>
auto onOtherThread(F f)
{
    // Value-initialised and then assigned, so f has to return a value. Callers that wrap a void
    // function therefore end their lambda with return 0.
    decltype(f()) result{};
    std::thread t([&] { result = f(); });
    // The join orders the thread's write to result before the read below, so no atomic is needed.
    t.join();
    return result;
}

// ---------------------------------------------------------------- retries

TEST_F(Bus, EveryKernelTransferIsTriedTwiceAndReportsTheSecondFailure)
{
    std::uint8_t out[4] = {1, 2, 3, 4};
    std::uint8_t in[4];
    struct Path {
        const char* request;
        const char* message;
        std::function<int()> call;
        // The read through kxspiRecv reports -1 after two failures, while the other three paths
        // report -200.
        int afterTwoFailures;
    };
    const Path paths[] = {
        {"E00A", "kxspi_doCapture() error: Data could not be transferred from/to kernel space, retrying...",
         [&] { return kxspi_sendImmediately(3, 4, 0, out); }, -200},
        {"E00B", "kxspiRecv() error: Data could not be transferred from/to kernel space, retrying...",
         [&] { return kxspiRecv(68, 0, 2, 1, in); }, -1},
        {"E018", "kxspiRecv_async() error: Data could not be transferred from/to kernel space, retrying...",
         [&] { return kxspiRecv_async(246, 0, 2, 0, in); }, -200},
        {"E034", "kxspiSend_async() error: Data could not be transferred from/to kernel space, retrying...",
         [&] { return kxspiSend_async(70, 4, 0, out); }, -200},
    };
    // The retry message is looked for on stdout, so debug output is switched on with target 0 for
    // the loop and the target is put back afterwards.
    const std::int32_t target = debugTarget;
    debugEnabled = 1;
    debugTarget = 0;
    for (const Path& p : paths) {
        for (int failures : {1, 2}) {
            trace.clear();
            // The value is the number of attempts that fail: with 1 the retry succeeds and the
            // call answers 0, with 2 the retry fails too and the path's own error code comes back.
            kxtest::BusTrace::set(std::string("fail.") + p.request, std::to_string(failures));
            testing::internal::CaptureStdout();
            int rc = p.call();
            // Pushes text still held in the stdio buffer into the capture before it is read.
            std::fflush(stdout);
            // Hides the byte array of the same name inside the loop; the lambdas in paths still
            // refer to the array.
            std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(rc, failures == 1 ? 0 : p.afterTwoFailures) << p.request;
            EXPECT_NE(out.find(p.message), std::string::npos) << p.request << out;
            auto tries = trace.requests(p.request);
            // Asserted, not just expected, because the next lines index both attempts.
            ASSERT_EQ(tries.size(), 2u) << p.request;
            EXPECT_LT(tries[0].rc, 0);
            // One check for both rounds: the second attempt has rc 0 exactly when a single failure
            // was scripted.
            EXPECT_EQ(tries[1].rc == 0, failures == 1) << p.request;
        }
    }
    debugEnabled = 0;
    debugTarget = target;
}

// ---------------------------------------------------------------- registry

TEST_F(Bus, RegistryKeepsOneNamePerSlaveAndBusAndStopsAt128)
{
    // 0x144a03 and 0x144803 differ only in bit 0x200, so both carry slave 3 but on different buses
    // and need separate entries. The second call for 0x144a03 replaces the name instead of adding
    // an entry.
    kxspi_addSlave(0x144a03, "first");
    kxspi_addSlave(0x144a03, "AD5640 DAC");
    kxspi_addSlave(0x144803, "on bus 0");
    EXPECT_STREQ(kxspi_getSlaveName(0x144a03), "AD5640 DAC");
    // A bare 3 has no bus bit set and finds the entry made with 0x144803, so the bits above the
    // bus are not part of the key.
    EXPECT_STREQ(kxspi_getSlaveName(3), "on bus 0");
    EXPECT_STREQ(kxspi_getSlaveName(4), "(unknown)");
    kxspi_addSlave(9, "a name much longer than thirty-one characters");
    // Names are cut to 31 characters; the expected text is exactly that long.
    EXPECT_STREQ(kxspi_getSlaveName(9), "a name much longer than thirty-");
    // 3 on two buses and 9 take three entries; 125 more fill the list.
    for (std::uint32_t i = 0; i < 125; i++)
        kxspi_addSlave(((i / 100) << KXSPI_BUS_SHIFT) | (100 + i % 100), "filler");
    // The loop used slaves 100 to 199 on bus 0 and 100 to 124 on the next bus, so 99 is a new key.
    // With 3 + 125 = 128 entries present it is not stored, and the lookup answers as for an
    // unknown slave.
    kxspi_addSlave(99, "one too many");
    EXPECT_STREQ(kxspi_getSlaveName(99), "(unknown)");
    kxspi_addSlave(0x144a03, "renamed");  // an existing entry is still re-used
    EXPECT_STREQ(kxspi_getSlaveName(0x144a03), "renamed");
}

TEST_F(Bus, PseudoAndClockNames)
{
    struct Case {
        kxspi_address address;
        const char* name;
    };
    // The IOUPD case carries the extra bits 0x144800 and is still recognised, so the pseudo
    // address is matched on its low bits. 260 lies among the pseudo addresses but has no name.
    const Case names[] = {
        {KX_IO_ADDR_END, "KX_IO_ADDR_END"},
        {KX_IO_ADDR_MUTE, "KX_IO_ADDR_MUTE"},
        {KX_IO_ADDR_SLEEP_US, "KX_IO_ADDR_SLEEP_US"},
        {0x144800 | KX_IO_ADDR_IOUPD, "KX_IO_ADDR_IOUPD"},
        {260, "(unknown)"},
    };
    for (const Case& c : names)
        EXPECT_STREQ(kxspi_getSlaveName(c.address), c.name) << c.address;
    // The position in this list is the clock index given to kxspi_withClock; each step halves the
    // rate, from 100M at index 0 to 781K at index 7.
    const char* clocks[] = {"100M", "50M", "25M", "13M", "6M3", "3M1", "1M6", "781K"};
    for (unsigned i = 0; i < 8; i++)
        EXPECT_STREQ(kxspi_getClockStr(kxspi_withClock(0x144a03, i)), clocks[i]);
    // KXSPI_BASE_OUT alone already holds a clock setting, the one of index 5.
    EXPECT_STREQ(kxspi_getClockStr(KXSPI_BASE_OUT), "3M1");
}

TEST_F(Bus, TheTraceNamesSlavesFromTheRegistry)
{
    kxspi_addSlave(0x144a04, "AD5640 DAC");
    // Stored lowest byte first: the last byte leaves first, so FF 1F 00 appears in the trace as
    // 001FFF.
    const std::uint8_t word[3] = {0xFF, 0x1F, 0x00};
    kxspiSend(0x144a04, 3, KXSPI_FLAG_CPOL_INV, word);
    EXPECT_EQ(trace.words("AD5640 DAC"), (std::vector<std::string>{"001FFF"}));
}

// ---------------------------------------------------------------- clamps

TEST_F(Bus, DividerAndChipSelectDelayAreClamped)
{
    struct Case {
        unsigned given;
        const char* divider;
        const char* delay;
    };
    // The two ranges differ at the bottom: the divider is held to 1..255 and the delay to 0..255.
    // So 0 becomes 1 for the divider but stays 0 for the delay, and 300 becomes 255 for both.
    const Case cases[] = {{0, "1", "0"}, {40, "40", "40"}, {255, "255", "255"}, {300, "255", "255"}};
    for (const Case& c : cases) {
        trace.clear();
        EXPECT_EQ(kxspiSetBitrateDivider(c.given), 0);
        EXPECT_EQ(kxspiSetChipSelectDelay(c.given), 0);
        auto r = trace.requests();
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].op, "E028");
        EXPECT_EQ(r[0].field("value"), c.divider);
        EXPECT_EQ(r[1].op, "E029");
        EXPECT_EQ(r[1].field("value"), c.delay);
    }
}

TEST_F(Bus, BeforeASuccessfulOpenTheModuleServicesAnswerMinus1)
{
    // The fixture hands over an open bus, so the closed state has to be made first; clearing the
    // trace then removes the requests of opening and closing.
    kxspiClose();
    trace.clear();
    std::uint8_t in[2] = {0x55, 0x55};
    EXPECT_EQ(kxspiSetBitrateDivider(40), -1);
    EXPECT_EQ(kxspiSetChipSelectDelay(1), -1);
    EXPECT_EQ(kxspiReadPinState(0xE017), -1);
    EXPECT_EQ(kxspiRecv(68, 0, 2, 1, in), -1);
    EXPECT_EQ(kxspiRecv_async(68, 0, 2, 1, in), -1);
    // The timer set-up answers -200 here where the other services answer -1.
    EXPECT_EQ(kxspi_spiTimerInit(), -200);
    // The calls above are refused before anything is sent to the driver.
    EXPECT_TRUE(trace.requests().empty());
    // A refused lock closes the descriptor again: the same holds afterwards.
    kxtest::BusTrace::set("fail.lock", "1");
    EXPECT_EQ(kxspiOpen(), -1);
    // The open itself succeeded; the lock failed, and the descriptor was closed before kxspiOpen
    // returned.
    EXPECT_EQ(trace.ops(), (std::vector<std::string>{"open", "lock", "close"}));
    EXPECT_EQ(kxspiSetBitrateDivider(40), -1);
    kxtest::BusTrace::set("fail.lock", "0");
    kxtest::BusTrace::set("fail.open", "1");
    EXPECT_EQ(kxspiOpen(), -1);
    kxtest::BusTrace::set("fail.open", "0");
    ASSERT_EQ(kxspiOpen(), 0);
}

TEST_F(Bus, FsUnitsSkipDividerAndDelay)
{
    openBus(kxtest::FS_UNIT);
    // 0 and 300 would be clamped and sent on a kernel unit; here the calls report success without
    // any request.
    EXPECT_EQ(kxspiSetBitrateDivider(0), 0);
    EXPECT_EQ(kxspiSetChipSelectDelay(300), 0);
    EXPECT_TRUE(trace.requests().empty());
}

TEST_F(Bus, OpenSetsTheDividerTo40)
{
    kxspiClose();
    trace.clear();
    ASSERT_EQ(kxspiOpen(), 0);
    auto r = trace.requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].op, "open");
    EXPECT_EQ(r[1].op, "lock");
    EXPECT_EQ(r[1].rc, 0);
    // Compares from the op name onwards, leaving out whatever the line holds before it. If E028
    // were absent, substr would throw and the test would fail as well.
    EXPECT_EQ(r[2].line.substr(r[2].line.find("E028")), "E028 value=40 rc=0");
}

// ---------------------------------------------------------------- pins and reads

TEST_F(Bus, PinStatesAreOneWordAndAFailedRequestAnswersMinus1)
{
    EXPECT_EQ(kxspiReadPinState(0xE013), 0);
    EXPECT_EQ(kxspiReadPinState(0xE017), 1);
    // A sequence hands out one value per read and then repeats its last one, hence 3, 4, 4.
    kxtest::BusTrace::set("pin.E015", "seq:3,4");
    EXPECT_EQ(kxspiReadPinState(0xE015), 3);
    EXPECT_EQ(kxspiReadPinState(0xE015), 4);
    EXPECT_EQ(kxspiReadPinState(0xE015), 4);
    // A single failure is enough for -1 and the next read works again, so pin reads are not
    // retried the way transfers are.
    kxtest::BusTrace::set("fail.E016", "1");
    EXPECT_EQ(kxspiReadPinState(0xE016), -1);
    EXPECT_EQ(kxspiReadPinState(0xE016), 0);
}

TEST_F(Bus, ReadsLandWithTheFirstWireByteAtTheHighestIndex)
{
    std::uint8_t in[2] = {};
    ASSERT_EQ(kxspiRecv(0x144844, 0, 2, KXSPI_FLAG_CPOL_INV, in), 0);
    // 8000 from the detector ADC: raw word 0x3E80 (value << 1), MSB first.
    EXPECT_EQ(in[1], 0x3E);
    EXPECT_EQ(in[0], 0x80);
    auto r = trace.requests("E00B");
    ASSERT_EQ(r.size(), 1u);
    // The low nine bits of 0x144844 are 0x44, which is slave 68.
    EXPECT_EQ(r[0].field("slave"), "68");
    EXPECT_EQ(r[0].field("wire"), "3E80");
    // A null buffer is answered with -1.
    EXPECT_EQ(kxspiRecv(68, 0, 2, 1, nullptr), -1);
    // Filled with 0xEE so that the checks below prove both bytes were overwritten. The order is
    // the same as above: 0x18 came first on the wire and lies at index 1.
    std::uint8_t battery[2] = {0xEE, 0xEE};
    EXPECT_EQ(kxspiModule0Recv(2, battery), 0);
    EXPECT_EQ(battery[1], 0x18);
    EXPECT_EQ(battery[0], 0x90);
}

// ---------------------------------------------------------------- locks

TEST_F(Bus, AClaimMakesOtherThreadsFailAtOnceAndNests)
{
    std::uint8_t in[2];
    // Claimed twice, so two unlocks by this thread are needed before others get through.
    kxspiLockForThread();
    kxspiLockForThread();
    EXPECT_EQ(kxspiRecv(68, 0, 2, 1, in), 0);  // the claiming thread's own transfer
    EXPECT_EQ(kxspiAccessibleByThread(), 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(onOtherThread([&] { return kxspiRecv(68, 0, 2, 1, in); }), -1);
    // The refusal has to come at once; the generous bound only tells it apart from waiting for the
    // claim to end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(onOtherThread([] { return kxspiAccessibleByThread(); }), 0);
    // Reading the failure flag clears it, so the second call answers 0.
    EXPECT_EQ(kxspiMutexLockFailed(), 1);
    EXPECT_EQ(kxspiMutexLockFailed(), 0);
    // The bypass lets them through.
    kxspiPauseLockForThread();
    EXPECT_EQ(onOtherThread([&] { return kxspiRecv(68, 0, 2, 1, in); }), 0);
    kxspiResumeLockForThread();
    // Another thread cannot give the claim back.
    onOtherThread([] { kxspiUnlockForThread(); return 0; });
    kxspiUnlockForThread();  // one level left
    EXPECT_EQ(onOtherThread([&] { return kxspiRecv(68, 0, 2, 1, in); }), -1);
    kxspiUnlockForThread();
    EXPECT_EQ(onOtherThread([&] { return kxspiRecv(68, 0, 2, 1, in); }), 0);
    // The three are the claiming thread's read, the one during the pause and the one after the
    // last unlock. The refused reads never reached the driver.
    EXPECT_EQ(trace.requests("E00B").size(), 3u);
}

TEST_F(Bus, AClaimedBusKeepsOtherThreadsBlocksQueued)
{
    kxspiLockForThread();
    // The write answers 0 although it is merely queued: no E033 goes out while this thread holds
    // the claim.
    EXPECT_EQ(onOtherThread([] { return kxspiSend(3, 0, 0, nullptr); }), 0);
    EXPECT_TRUE(trace.requests("E033").empty());
    kxspiUnlockForThread();
    // After this write both entries have run, the queued one first, so waiting out a claim does
    // not reorder writes.
    kxspiSend(4, 0, 0, nullptr);
    auto e = trace.entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].addr, 3u);
    EXPECT_EQ(e[1].addr, 4u);
}

TEST_F(Bus, WhileTheSweepOwnsTheBusOnlyTheAsynchronousPathPasses)
{
    std::uint8_t in[2] = {0x77, 0x77};
    const std::uint8_t out[2] = {0x12, 0x34};
    // Unlike kxspiLockForThread, this lock shuts out the synchronous calls of the very thread that
    // took it.
    kxspiLock();
    EXPECT_EQ(kxspiAccessibleByThread(), 0);
    // A write is queued and answers 0, but a read needs its data now and can only fail.
    EXPECT_EQ(kxspiSend(3, 2, 0, out), 0);
    EXPECT_EQ(kxspiRecv(68, 0, 2, 1, in), -1);
    EXPECT_EQ(kxspiModule0Recv(2, in), -1);
    EXPECT_EQ(in[0], 0x77);  // left as it was
    EXPECT_EQ(kxspiSend_async(70, 2, 0, out), 0);
    EXPECT_EQ(kxspiRecv_async(246, 0, 2, 0, in), 0);
    // Only the two asynchronous transfers went out; the write to slave 3 is still waiting in the
    // block.
    EXPECT_EQ(trace.ops(), (std::vector<std::string>{"E034", "E018"}));
    EXPECT_EQ(trace.words(70), (std::vector<std::string>{"3412"}));
    kxspiUnlock();
    kxspi_sendCaptureImmediately();
    EXPECT_EQ(trace.words(3), (std::vector<std::string>{"3412"}));
}

TEST_F(Bus, TheCountedAsynchronousLockHasNoOwner)
{
    kxspiUnlockAsync();  // nothing to release: the count stays 0
    kxspiLockAsync();
    kxspiLockAsync();
    onOtherThread([] { kxspiUnlockAsync(); kxspiUnlockAsync(); return 0; });
    // Released by the other thread: an asynchronous transfer passes.
    std::atomic<int> rc{1};
    // The transfer comes from a third thread, so it cannot pass merely by having taken the lock
    // itself.
    std::thread t([&] { rc = kxspiSend_async(70, 0, 0, nullptr); });
    t.join();
    EXPECT_EQ(rc.load(), 0);
    EXPECT_EQ(trace.requests("E034").size(), 1u);
}

TEST_F(Bus, AsynchronousWritesAreBoundedTo116Bytes)
{
    // One byte over the limit; the first call is refused without a request, the second sends all
    // but the last byte.
    std::vector<std::uint8_t> out(117, 0xAB);
    EXPECT_EQ(kxspiSend_async(70, 117, 0, out.data()), -200);
    EXPECT_TRUE(trace.requests().empty());
    EXPECT_EQ(kxspiSend_async(70, 116, 0, out.data()), 0);
    auto r = trace.requests("E034");
    ASSERT_EQ(r.size(), 1u);
    // 116 data bytes plus the 12-byte entry header.
    EXPECT_EQ(r[0].field("bytes"), "128");
    EXPECT_EQ(trace.entries(70)[0].n, 116u);
}

// ---------------------------------------------------------------- listeners

TEST_F(Bus, ListenersRunInChainOrderAndASecondAddChangesNothing)
{
    std::vector<int> calls;
    // Captures nothing, so the list to write to and the listener's number both travel through
    // user.
    auto record = [](void* user) {
        auto* p = static_cast<std::pair<std::vector<int>*, int>*>(user);
        p->first->push_back(p->second);
    };
    std::pair<std::vector<int>*, int> u1{&calls, 1}, u2{&calls, 2}, u3{&calls, 3};
    kxspi_listener a{nullptr, record, &u1}, b{nullptr, record, &u2}, c{nullptr, record, &u3};
    kxspi_addInvalidationListener(&a);
    kxspi_addInvalidationListener(&b);
    kxspi_addInvalidationListener(&c);
    // Adding b and a once more, after c, must neither move them in the chain nor make them run
    // twice.
    kxspi_addInvalidationListener(&b);
    kxspi_addInvalidationListener(&a);
    kxspi_notifyInvalidationListener();
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
    // The reset empties the chain, as the silent notification after it shows.
    EXPECT_EQ(kxspiReset(), 0);
    calls.clear();
    kxspi_notifyInvalidationListener();
    EXPECT_TRUE(calls.empty());
    // After the reset the same nodes chain afresh.
    kxspi_addInvalidationListener(&c);
    kxspi_addInvalidationListener(&a);
    kxspi_notifyInvalidationListener();
    EXPECT_EQ(calls, (std::vector<int>{3, 1}));
    // The listener nodes are locals of this test, so the chain is emptied before they go out of
    // scope.
    kxspiReset();
}

// ---------------------------------------------------------------- routing

TEST_F(Bus, OnAKernelUnitOnlyTheSlaveBitsReachTheModuleExceptForSelect)
{
    kxspiSend(0x144a03, 0, 0, nullptr);
    kxspiSend(3, 0, 0, nullptr);
    // Both forms of the address arrive as slave 3; the upper bits of 0x144a03 are dropped for
    // writes, while the select below passes the whole word on.
    EXPECT_EQ(trace.entries(3).size(), 2u);
    kxspiSelectChip(0x144a03);
    kxspiDeselectChip();
    auto sel = trace.requests("E008");
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_EQ(sel[0].field("value"), std::to_string(0x144a03));
    EXPECT_EQ(trace.requests("E009").size(), 1u);
}

TEST_F(Bus, FsUnitsRouteWordsToTheBridge)
{
    kxtest::FsBridgeFake fs;
    openBus(kxtest::FS_UNIT);
    const std::uint8_t out[2] = {0x01, 0x02};
    std::uint8_t in[2];
    struct Case {
        const char* what;
        std::function<int()> call;
        const char* op;
        // 1 for the asynchronous calls, 0 for the others.
        int mode;
        kxspi_address word;
    };
    // Writes start from the given word or, for a bare number, from 0x144800, and merge the flags
    // in: 0x144a03 with the inverted clock gains 0x8000 and becomes 0x14ca03, and slave 3 with
    // latch enable gains 0x20000 and becomes 0x164803. Reads of a bare slave start from 0x4800, so
    // 3 with both flags is 0x4803 + 0x8000 + 0x10000 = 0x1C803. A read with a full word leaves it
    // untouched, flag or not.
    const Case cases[] = {
        {"synthesizer word, inverted clock", [&] { return kxspiSend(0x144a03, 2, KXSPI_FLAG_CPOL_INV, out); },
         "send", 0, 0x14ca03},
        {"bare slave, latch enable", [&] { return kxspiSend(3, 2, KXSPI_FLAG_LE, out); }, "send", 0, 0x164803},
        // The mute parameter 2 travels as flag bit 1 (bit 17); the bridge refuses bit 8.
        {"pseudo command", [&] { return kxspiSend(KX_IO_ADDR_MUTE, 0, 2, nullptr); }, "send", 0, 0x16490C},
        {"read, bare slave", [&] { return kxspiRecv(3, 0, 2, KXSPI_FLAG_CPOL_INV | KXSPI_FLAG_PASS, in); }, "read",
         0, 0x1C803},
        {"read, word given", [&] { return kxspiRecv(0x144a03, 0, 2, KXSPI_FLAG_CPOL_INV, in); }, "read", 0,
         0x144a03},
        {"asynchronous write", [&] { return kxspiSend_async(0x44, 2, 0, out); }, "send", 1, 0x144844},
        {"asynchronous read", [&] { return kxspiRecv_async(0x44, 0, 2, 0, in); }, "read", 1, 0x4844},
    };
    for (const Case& c : cases) {
        fs.calls.clear();
        EXPECT_EQ(c.call(), 0) << c.what;
        ASSERT_EQ(fs.calls.size(), 1u) << c.what;
        EXPECT_EQ(fs.calls[0].op, c.op) << c.what;
        EXPECT_EQ(fs.calls[0].mode, c.mode) << c.what;
        EXPECT_EQ(fs.calls[0].address, c.word) << std::hex << c.what << " " << fs.calls[0].address;
    }
    // A refused bridge write still answers 0; a read gives the bridge's result.
    fs.result = -200;
    EXPECT_EQ(kxspiSend(KX_IO_ADDR_MUTE, 0, 2, nullptr), 0);
    EXPECT_EQ(kxspiRecv(3, 0, 2, 0, in), -200);
    // Route 0 given: straight to the module.
    fs.calls.clear();
    // KXSPI_ROUTE_GIVEN makes the zero route bits count as a choice instead of as a bare slave
    // number. The word skips the bridge and goes out at once as E00A, not in an E033 block.
    EXPECT_EQ(kxspiSend(KXSPI_ROUTE_GIVEN | 3, 2, 0, out), 0);
    EXPECT_TRUE(fs.calls.empty());
    EXPECT_EQ(trace.words(3), (std::vector<std::string>{"0201"}));
    EXPECT_EQ(trace.requests("E00A").size(), 1u);
    EXPECT_TRUE(trace.requests("E033").empty());
}

TEST_F(Bus, FsTransfersFailWithMinus240WhileAnotherThreadHoldsTheBus)
{
    kxtest::FsBridgeFake fs;
    openBus(kxtest::FS_UNIT);
    std::uint8_t in[2];
    kxspiLockForThread();
    // A kernel unit would queue this write and answer 0; an FS unit refuses it with its own code.
    EXPECT_EQ(onOtherThread([] { return kxspiSend(3, 0, 0, nullptr); }), -240);
    EXPECT_EQ(onOtherThread([&] { return kxspiRecv(3, 0, 2, 0, in); }), -240);
    EXPECT_EQ(kxspiSend(3, 0, 0, nullptr), 0);
    kxspiUnlockForThread();
    // With the claim gone, a throttled bridge alone is enough to report the bus as not accessible.
    fs.throttled = 1;
    EXPECT_EQ(kxspiAccessibleByThread(), 0);
}

TEST_F(Bus, AnFsSelectClaimsTheBusUntilTheDeselectEvenInsideAClaim)
{
    kxtest::FsBridgeFake fs;
    openBus(kxtest::FS_UNIT);
    kxspiLockForThread();
    // The select adds one claim level and the deselect takes away just that one, so this thread's
    // earlier claim survives the pair.
    EXPECT_EQ(kxspiSelectChip(0xFD), 0);
    EXPECT_EQ(kxspiDeselectChip(), 0);
    // The outer claim is still held.
    EXPECT_EQ(onOtherThread([] { return kxspiSend(3, 0, 0, nullptr); }), -240);
    kxspiUnlockForThread();
    EXPECT_EQ(kxspiSelectChip(0xFD), 0);
    // Now no outer claim exists; the select by itself keeps the other thread out until the
    // deselect.
    EXPECT_EQ(onOtherThread([] { return kxspiSend(3, 0, 0, nullptr); }), -240);
    EXPECT_EQ(kxspiDeselectChip(), 0);
    EXPECT_EQ(onOtherThread([] { return kxspiSend(3, 0, 0, nullptr); }), 0);
    ASSERT_GE(fs.calls.size(), 2u);
    EXPECT_EQ(fs.calls[0].op, "select");
    // The bare 0xFD was completed with the base 0x144800 before it reached the bridge.
    EXPECT_EQ(fs.calls[0].address, 0x1448FDu);
    EXPECT_EQ(fs.calls[1].op, "deselect");
}

// ---------------------------------------------------------------- pacing

TEST_F(Bus, APacedBlockWaitsWhileAnotherThreadsAsynchronousTransfersPass)
{
    // Makes the simulated module really wait at pacing entries, which the interleaving below
    // depends on.
    kxtest::BusTrace::set("pace", "1");
    // The block waits for a bus trigger, which this thread sends at the end.
    int fd = kx_gio_open();
    std::int32_t busSource = 1;
    ASSERT_EQ(kx_gio_ioctlPtr(fd, 0xE0A6, &busSource), 0);
    // Removes the trigger set-up from the trace, so that E0A6 does not appear in the list of
    // requests at the end.
    trace.clear();
    // The capture joins the three entries into one block, which goes out when the capture stops.
    std::thread sweep([] {
        kxspi_startCapture(nullptr, 0);
        kxspiSend(3, 0, 0, nullptr);
        kxspiSend(KX_IO_ADDR_AWAIT_TRIG, 0, 0, nullptr);
        kxspiSend(4, 0, 0, nullptr);
        kxspi_stopCapture();
    });
    // Polls up to 2000 times, 1 ms apart, until the block sits in its wait. Without this the
    // asynchronous transfers could run before the block had started, and the order checked below
    // would be left to chance.
    ASSERT_TRUE([] {
        for (int i = 0; i < 2000; i++) {
            if (kx_gio_sim_timer().waiting)
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }());
    std::uint8_t in[2];
    EXPECT_EQ(kxspiSend_async(70, 0, 0, nullptr), 0);
    EXPECT_EQ(kxspiRecv_async(246, 0, 2, 0, in), 0);
    // The trigger that ends the wait; it must come after the asynchronous calls and before the
    // join, as the sweep's block cannot finish without it.
    EXPECT_EQ(kx_gio_ioctl(fd, 0xE0C0, 0), 0);
    sweep.join();
    // Lets the simulation finish before the trace is read.
    ASSERT_TRUE(kx_gio_sim_settle());
    kx_gio_close(fd);
    std::vector<std::uint32_t> order;
    for (const auto& e : trace.entries())
        order.push_back(e.addr);
    // The block's first entry ran before the wait, the rest after the other thread's.
    EXPECT_EQ(order, (std::vector<std::uint32_t>{3, 70, KX_IO_ADDR_AWAIT_TRIG, 4}));
    // Keeps the requests whose name starts with E0; rfind from position 0 is a prefix test. The
    // block is listed first because it was requested first, although its last entry ran last.
    std::vector<std::string> ops;
    for (const auto& op : trace.ops())
        if (op.rfind("E0", 0) == 0)
            ops.push_back(op);
    EXPECT_EQ(ops, (std::vector<std::string>{"E033", "E034", "E018", "E0C0"}));
}

}  // namespace
