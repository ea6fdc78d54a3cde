/*
 * Checks how kxspi gathers writes into blocks and when a block is sent. Between a start and the
 * matching last stop, writes are appended to one buffer and leave as a single E033 request;
 * outside a capture, or during a break, a write is a request of its own. Starts and breaks both
 * nest. The tests then push the block to its 16,384-byte limit and make flushes fail, to pin down
 * which entries are sent, kept or dropped and when the dropped latch is set.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/bus_fixture.h"
#include "hw/kxspi.h"

namespace {

using kxtest::BusEntry;

// Gives two views of the trace: blocks() shows how entries were grouped into requests, addrs() the
// order they ran in, however they were sent. Most ordering rules need both.
class Capture : public kxtest::BusFixture {
protected:
    // Block requests in order, as (bytes, entries).
    std::vector<std::pair<std::string, std::string>> blocks() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& r : trace.requests("E033"))
            out.emplace_back(r.field("bytes"), r.field("entries"));
        return out;
    }
    // The slave numbers of the entries, in the order the module ran them.
    std::vector<std::uint32_t> addrs() const
    {
        std::vector<std::uint32_t> out;
        for (const BusEntry& e : trace.entries())
            out.push_back(e.addr);
        return out;
    }
    // With the default of 3 bytes an entry takes 16 bytes in the block, which is where the sizes
    // 16 and 32 in the tests come from.
    static void write(std::uint32_t slave, std::uint32_t n = 3)
    {
        std::vector<std::uint8_t> bytes(n, 0x5A);
        kxspiSend(slave, n, 0, bytes.data());
    }
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST_F(Capture, EntrySizesAndTheirBytesOnTheWire)
{
    struct Case {
        std::uint32_t n;
        const char* bytes;
        const char* data;
        const char* wire;
    };
    const std::uint8_t source[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                     0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
    // An entry is a 12-byte header plus its data padded to a multiple of four: 0 bytes give 12, 3
    // give 12 + 4 = 16, 16 give 28. The wire column is the data column reversed, since the last
    // byte goes out first.
    const Case cases[] = {
        {0, "12", "", ""},
        {3, "16", "010203", "030201"},
        {16, "28", "0102030405060708090A0B0C0D0E0F10", "100F0E0D0C0B0A090807060504030201"},
    };
    for (const Case& c : cases) {
        trace.clear();
        EXPECT_EQ(kxspiSend(0x144a05, c.n, KXSPI_FLAG_CPOL_INV, source), 0);
        auto r = trace.requests("E033");
        ASSERT_EQ(r.size(), 1u) << c.n;
        EXPECT_EQ(r[0].field("bytes"), c.bytes);
        EXPECT_EQ(r[0].field("entries"), "1");
        auto e = trace.entries();
        ASSERT_EQ(e.size(), 1u);
        // Only bits 0-8 reach the module: the synthesizer word's slave 5.
        EXPECT_EQ(e[0].addr, 5u);
        EXPECT_EQ(e[0].n, c.n);
        // The flags travel as the entry's value; KXSPI_FLAG_CPOL_INV arrives as 1.
        EXPECT_EQ(e[0].value, 1u);
        EXPECT_EQ(e[0].data, c.data);
        EXPECT_EQ(e[0].wire, c.wire);
    }
}

TEST_F(Capture, OutsideACaptureEveryWriteIsItsOwnRequest)
{
    write(3);
    write(4);
    EXPECT_EQ(blocks(), (Pairs{{"16", "1"}, {"16", "1"}}));
    EXPECT_EQ(addrs(), (std::vector<std::uint32_t>{3, 4}));
}

TEST_F(Capture, NestedCapturesSendOnTheLastStopOnly)
{
    EXPECT_EQ(kxspi_startCapture(kxspi_captureBuffer, sizeof kxspi_captureBuffer), 0);
    // A nested start needs no buffer; it only adds a level that the first stop takes away again.
    EXPECT_EQ(kxspi_startCapture(nullptr, 0), 0);
    EXPECT_EQ(kxspi_isCaptureActive(), 1);
    write(3);
    kxspiSend(KX_IO_ADDR_IOUPD, 0, 0, nullptr);
    EXPECT_EQ(kxspi_stopCapture(), 0);
    EXPECT_TRUE(blocks().empty());
    kxspi_sendCapture();  // inside a capture: nothing
    EXPECT_TRUE(blocks().empty());
    write(4);
    EXPECT_EQ(kxspi_stopCapture(), 0);
    EXPECT_EQ(blocks(), (Pairs{{"44", "3"}}));  // 16 + 12 + 16
    EXPECT_EQ(addrs(), (std::vector<std::uint32_t>{3, KX_IO_ADDR_IOUPD, 4}));
    EXPECT_EQ(trace.entries()[1].name, "KX_IO_ADDR_IOUPD");
}

TEST_F(Capture, BreakSendsThePendingBlockThenEachWriteUntilResume)
{
    kxspi_startCapture(nullptr, 0);
    write(1);
    write(2);
    // The break sends the pending block at once, so writes 1 and 2 stay ahead of whatever is
    // written during the break.
    EXPECT_EQ(kxspi_breakCapture(), 0);
    EXPECT_EQ(blocks(), (Pairs{{"32", "2"}}));
    EXPECT_EQ(kxspi_isCaptureActive(), 0);
    EXPECT_EQ(kxspi_breakCapture(), 0);  // nested break: nothing sent
    write(3);
    EXPECT_EQ(kxspi_resumeCapture(), 0);
    write(4);  // still inside the outer break
    EXPECT_EQ(blocks(), (Pairs{{"32", "2"}, {"16", "1"}, {"16", "1"}}));
    // Had this start been counted, the single stop below would not be the last one and 5 and 6
    // would stay in the buffer.
    EXPECT_EQ(kxspi_startCapture(nullptr, 0), 0);  // ignored during a break
    EXPECT_EQ(kxspi_resumeCapture(), 0);
    EXPECT_EQ(kxspi_isCaptureActive(), 1);
    write(5);
    write(6);
    // The capture survived the break: 5 and 6 are held back and the count stays at the three
    // earlier requests.
    EXPECT_EQ(blocks().size(), 3u);
    EXPECT_EQ(kxspi_stopCapture(), 0);
    EXPECT_EQ(blocks().back(), (std::pair<std::string, std::string>{"32", "2"}));
    EXPECT_EQ(addrs(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(Capture, UnbalancedCallsAnswerMinus200AndChangeNothing)
{
    // No capture is open yet and no break either, so both calls are refused.
    EXPECT_EQ(kxspi_stopCapture(), -200);
    EXPECT_EQ(kxspi_resumeCapture(), -200);
    // A stop during a break without a capture open does nothing.
    kxspi_breakCapture();
    EXPECT_EQ(kxspi_stopCapture(), 0);
    kxspi_resumeCapture();
    // A stop during a break with a capture open is refused; the capture stays.
    kxspi_startCapture(nullptr, 0);
    kxspi_breakCapture();
    // Refused with -200 because a capture is open underneath the break. The checks after the
    // resume show that its level was not taken away.
    EXPECT_EQ(kxspi_stopCapture(), -200);
    kxspi_resumeCapture();
    EXPECT_EQ(kxspi_isCaptureActive(), 1);
    write(7);
    EXPECT_TRUE(blocks().empty());
    EXPECT_EQ(kxspi_stopCapture(), 0);
    EXPECT_EQ(blocks(), (Pairs{{"16", "1"}}));
    EXPECT_TRUE(trace.requests("E00A").empty());
}

TEST_F(Capture, TheEntryThatWouldOverflowFlushesTheBlockFirst)
{
    // Four entries of 4084 data bytes fill the 16,384 bytes exactly.
    kxspi_startCapture(nullptr, 0);
    // 4084 + 12 = 4096 bytes per entry, and four of those are 16,384. A block that is exactly full
    // is not sent by itself.
    for (std::uint32_t slave = 1; slave <= 4; slave++)
        write(slave, 4084);
    EXPECT_TRUE(blocks().empty());
    // Even an entry without data needs its 12 header bytes, so it forces the full block out and
    // starts a new one.
    write(5, 0);
    EXPECT_EQ(blocks(), (Pairs{{"16384", "4"}}));
    kxspi_stopCapture();
    EXPECT_EQ(blocks(), (Pairs{{"16384", "4"}, {"12", "1"}}));
    EXPECT_EQ(addrs(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
}

TEST_F(Capture, AnEntryLargerThanTheBlockGoesUnbufferedAfterThePendingOnes)
{
    struct Case {
        std::uint32_t n;
        bool unbuffered;
    };
    // 16,372 + 12 is exactly 16,384, so that entry fits an empty block: entry 1 is flushed first
    // and the big one waits for the stop. One byte more can never fit and goes out immediately as
    // E00A, again after entry 1.
    for (Case c : {Case{16372, false}, Case{16373, true}, Case{20000, true}}) {
        trace.clear();
        kxspi_startCapture(nullptr, 0);
        write(1);
        write(2, c.n);
        // Read before the stop, so an unbuffered entry must already have been sent here.
        EXPECT_EQ(trace.requests("E00A").size(), c.unbuffered ? 1u : 0u) << c.n;
        kxspi_stopCapture();
        EXPECT_EQ(addrs(), (std::vector<std::uint32_t>{1, 2})) << c.n;
        auto big = trace.entries(2);
        ASSERT_EQ(big.size(), 1u);
        EXPECT_EQ(big[0].request, c.unbuffered ? "E00A" : "E033");
        EXPECT_EQ(big[0].n, c.n);
    }
}

TEST_F(Capture, OnAnFsUnitAppendsAndFlushesDoNothing)
{
    openBus(kxtest::FS_UNIT);
    // The append answers 0 and leaves nothing behind; captures can still be opened and closed on
    // such a unit, but no request results.
    EXPECT_EQ(kxspi_doCapture(3, 0, 0, nullptr), 0);
    EXPECT_EQ(kxspi_sendCaptureImmediately(), 0);
    kxspi_startCapture(nullptr, 0);
    EXPECT_EQ(kxspi_isCaptureActive(), 1);
    kxspi_stopCapture();
    EXPECT_TRUE(trace.requests().empty());
}

TEST_F(Capture, AFullBlockThatCannotBeFlushedDropsTheNewEntryAndKeepsTheQueue)
{
    // Taken by this same thread, the lock still refuses its flushes.
    kxspiLock();  // the sweep owns the bus: flushes are refused
    std::vector<std::uint8_t> big(4084, 0x11);
    // The answer 1 means queued and not yet sent; these four fill the block exactly.
    for (std::uint32_t slave = 1; slave <= 4; slave++)
        EXPECT_EQ(kxspi_doCapture(slave, 4084, 0, big.data()), 1);
    testing::internal::CaptureStderr();
    // The fifth entry would first need a flush, which the lock refuses. The new entry is lost,
    // with -1 and a message on stderr, and the four older ones remain.
    EXPECT_EQ(kxspi_doCapture(5, 4084, 0, big.data()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("dropped"), std::string::npos);
    EXPECT_TRUE(trace.requests().empty());
    kxspiUnlock();
    // With the lock gone the old queue goes out whole and in order, without entry 5.
    EXPECT_EQ(kxspi_sendCaptureImmediately(), 0);
    EXPECT_EQ(blocks(), (Pairs{{"16384", "4"}}));
    EXPECT_EQ(addrs(), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    // The latch outlives the successful flush and is cleared by being read.
    EXPECT_EQ(kxspi_takeDroppedLatch(), 1);
    EXPECT_EQ(kxspi_takeDroppedLatch(), 0);
}

TEST_F(Capture, WithTheModuleClosedTheBlockIsEmptiedNotKept)
{
    kxspiClose();
    testing::internal::CaptureStdout();
    // The write finds no open module: it prints the error and discards its entry instead of
    // keeping it for later.
    write(1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("kxspi_sendCapture() error: no kernel module file"),
              std::string::npos);
    ASSERT_EQ(kxspiOpen(), 0);
    trace.clear();
    // Had the block been kept, slave 1 would run ahead of slave 2 here.
    write(2);
    EXPECT_EQ(addrs(), (std::vector<std::uint32_t>{2}));
}

TEST_F(Capture, AFlushIsRetriedOnceAndADoubleFailureIsReportedAndLatched)
{
    // failures is the number of attempts scripted to fail, rcs the result expected of each
    // attempt, and latch whether the loss is remembered.
    struct Case {
        const char* failures;
        int result;
        std::vector<int> rcs;
        int latch;
    };
    const Case cases[] = {
        {"1", 0, {-5, 0}, 0},
        {"2", -1, {-5, -5}, 1},
    };
    for (const Case& c : cases) {
        trace.clear();
        // Clears whatever an earlier case may have left, so that the latch read at the end belongs
        // to this case.
        kxspi_takeDroppedLatch();
        // The capture holds the write back, so the scripted failure hits the explicit flush and
        // not the write.
        kxspi_startCapture(nullptr, 0);
        write(9);
        kxtest::BusTrace::set("fail.E033", c.failures);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // This flush works inside an open capture, where kxspi_sendCapture does nothing.
        EXPECT_EQ(kxspi_sendCaptureImmediately(), c.result) << c.failures;
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        // The loss is reported on stderr only after a double failure, but the retry message on
        // stdout appears in both cases.
        EXPECT_EQ(err.find("dropped") != std::string::npos, c.latch == 1) << err;
        kxspi_stopCapture();
        EXPECT_NE(out.find("kxspi_sendCapture() error: Data could not be transferred from/to kernel space, retrying..."),
                  std::string::npos);
        std::vector<int> rcs;
        for (const auto& r : trace.requests("E033"))
            rcs.push_back(r.rc);
        EXPECT_EQ(rcs, c.rcs) << c.failures;
        EXPECT_EQ(kxspi_takeDroppedLatch(), c.latch) << c.failures;
        // Either way the block is gone: the stop had nothing left to send.
        EXPECT_EQ(trace.requests("E033").size(), 2u);
    }
}

}  // namespace
