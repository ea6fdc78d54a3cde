/*
 * Drives the W25Q flash driver over a simulated SPI bus with a simulated flash chip behind it. A
 * test calls the driver and then checks the requests in the bus trace, the erase and program
 * operations the chip recorded, or the chip's contents. Faults are switched on by name through
 * BusTrace::set, such as a failing receive or a chip that stays busy. The trace accumulates, so
 * tests clear it before the step whose traffic they compare. Waits run on the test clock, which
 * lets time-outs of many seconds be checked by their exact length.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hw/kxspi.h"
#include "hw/w25q.h"
#include "platform/kx_gio_sim_w25q.h"
#include "support/bus_fixture.h"
#include "support/kx_test_root.h"
#include "support/test_clock.h"

namespace {

// The FPGA's configuration flash: command and read word 0x40FD (slave 253, kernel
// route given), on a unit with the FS option, long erase time-outs.
constexpr kxspi_address FLASH_WORD = 0x40FD;

// The flash traffic as one line per request: select, deselect, send (flags and
// wire bytes), receive (count and wire bytes).
std::vector<std::string> flashTraffic(const kxtest::BusTrace& trace)
{
    std::vector<std::string> out;
    // A send's bytes are not taken from the request itself but from the trace entries with the
    // same sequence number, so a request with several entries gives several lines. Requests with
    // other codes are left out of the list.
    auto entries = trace.entries();
    for (const auto& r : trace.requests()) {
        if (r.op == "E008")
            out.push_back("select " + r.field("value"));
        else if (r.op == "E009")
            out.push_back("deselect");
        else if (r.op == "E00B")
            out.push_back("recv " + r.field("n") + " " + r.field("wire"));
        else if (r.op == "E00A" || r.op == "E033")
            for (const auto& e : entries)
                if (e.seq == r.seq)
                    out.push_back("send " + std::to_string(e.addr) + " flags=" + std::to_string(e.value) + " " + e.wire);
    }
    return out;
}

std::vector<std::uint8_t> pattern(std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    // 7 * 256 is a multiple of 256, so without the i / 256 term each page would be identical. With
    // it byte 0 is 0 and byte 256 is 1, and a page stored at a neighbouring page's address shows
    // up in a comparison.
    for (std::size_t i = 0; i < n; i++)
        v[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
    return v;
}

void writeBytes(const std::string& systemPath, const std::vector<std::uint8_t>& bytes)
{
    kxtest::writeFile(systemPath, std::string(bytes.begin(), bytes.end()));
}

class W25QTest : public kxtest::BusFixture {
protected:
    void SetUp() override
    {
        openBus(kxtest::FS_UNIT);
        W25Q_init(&flash, FLASH_WORD, FLASH_WORD, 1);
    }
    std::vector<std::string> traffic() const { return flashTraffic(trace); }

    kxtest::TestClock clock;   // the busy waits sleep up to seconds
    W25Q flash{};
};

}  // namespace

TEST_F(W25QTest, ReadIdSendsTheInstructionAndThreeZerosThenReadsManufacturerFirst)
{
    std::uint8_t man = 0, dev = 0;
    EXPECT_EQ(W25Q_readId(&flash, &man, &dev), 0);
    EXPECT_EQ(man, 0xEF);
    EXPECT_EQ(dev, 0x17);
    // The instruction and the answer share one chip-select frame: select is repeated before the
    // receive, but deselect comes only at the end. A deselect in between would end the command and
    // the chip would not answer.
    EXPECT_EQ(traffic(), (std::vector<std::string>{"select 253", "send 253 flags=4 90000000", "select 253",
                                                   "recv 2 EF17", "deselect"}));
}

TEST_F(W25QTest, AFailedIdReadIsReported)
{
    kxtest::BusTrace::set("fail.E00B", "2");   // both tries
    std::uint8_t man = 1, dev = 1;
    EXPECT_EQ(W25Q_readId(&flash, &man, &dev), -200);
    // The chip is released on the error path too, so the next command starts in a fresh frame.
    EXPECT_EQ(traffic().back(), "deselect");
}

TEST_F(W25QTest, CommandsAndStatusRegistersOnTheWire)
{
    struct Case {
        const char* what;
        std::function<int()> run;
        std::vector<std::string> traffic;
    };
    std::uint8_t s1 = 0, s2 = 0, s3 = 0;
    // The rows depend on their order, because the simulated chip keeps its state between them.
    // Write enable sets bit 1, which the next row reads as 02. The status write then stores 1C and
    // uses up the write enable, so the last row reads 1C and not 1E.
    const Case cases[] = {
        {"write enable", [&] { return W25Q_sendCommand(&flash, 0x06); },
         {"select 253", "send 253 flags=4 06", "deselect"}},
        {"status 1", [&] { return W25Q_readStatusRegister(&flash); },
         {"select 253", "send 253 flags=4 05", "select 253", "recv 1 02", "deselect"}},   // WEL
        {"status write, framed by the module",
         [&] {
             // The driver sends the value held in this field, so it has to be set before the call.
             flash.status1 = 0x1C;
             return W25Q_writeStatusRegister(&flash);
         },
         {"select 253", "send 253 flags=4 06", "deselect", "send 253 flags=0 011C"}},
        {"all three", [&] { return W25Q_readAllStatusRegisters(&flash, &s1, &s2, &s3); },
         {"select 253", "send 253 flags=4 05", "select 253", "recv 1 1C", "deselect",
          "select 253", "send 253 flags=4 35", "select 253", "recv 1 00", "deselect",
          "select 253", "send 253 flags=4 15", "select 253", "recv 1 00", "deselect"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        trace.clear();
        EXPECT_EQ(c.run(), 0);
        EXPECT_EQ(traffic(), c.traffic);
    }
    EXPECT_EQ(s1, 0x1C);
}

TEST_F(W25QTest, AFailedStatusReadGivesAnError)
{
    // A recognisable old value: a failed read must leave it as it was, so callers have to look at
    // the return code and not at the field.
    flash.status1 = 0x5A;
    kxtest::BusTrace::set("fail.E00B", "2");
    EXPECT_EQ(W25Q_readStatusRegister(&flash), -200);
    EXPECT_EQ(flash.status1, 0x5A);
}

TEST_F(W25QTest, PageProgramSendsInstructionAddressAndDataInOrderThenWaitsForBusy)
{
    const std::uint8_t data[] = {0x11, 0x22, 0x33};
    // Write enable needs a frame of its own, because the chip accepts it when the select line is
    // released. The second frame is 02, the address 01 23 45 with the high byte first, then the
    // data 11 22 33. Polling instruction 05 ends when bit 0 of the answer is clear: 01 repeats the
    // poll, 00 finishes it.
    EXPECT_EQ(W25Q_writePage(&flash, 0x012345, data, 3), 0);
    // The model stays busy for one status read.
    EXPECT_EQ(traffic(), (std::vector<std::string>{
                             "select 253", "send 253 flags=4 06", "deselect",
                             "select 253", "send 253 flags=4 02012345112233", "deselect",
                             "select 253", "send 253 flags=4 05", "select 253", "recv 1 01", "deselect",
                             "select 253", "send 253 flags=4 05", "select 253", "recv 1 00", "deselect"}));
    EXPECT_EQ(kx_gio_sim_w25qContents(0x012345, 3), (std::vector<std::uint8_t>{0x11, 0x22, 0x33}));
}

TEST_F(W25QTest, PageWritesOutsideOneToTwoHundredFiftySixBytesSendNothing)
{
    std::vector<std::uint8_t> data(257, 0xAA);
    EXPECT_EQ(W25Q_writePage(&flash, 0, data.data(), 257), -200);
    EXPECT_EQ(W25Q_writePage(&flash, 0, data.data(), 0), -200);
    EXPECT_EQ(W25Q_writeSector(&flash, 0, data.data(), 0), -200);
    std::vector<std::uint8_t> big(4097, 0xAA);
    EXPECT_EQ(W25Q_writeSector(&flash, 0, big.data(), 4097), -200);
    // The length is checked before the write enable goes out, so a refused call does not leave the
    // chip enabled for writing.
    EXPECT_TRUE(trace.requests().empty());
}

TEST_F(W25QTest, ReadPageReadsUnderOneCommandInBlocksOfAtMost512Bytes)
{
    // The temporary vector lives until the end of this statement, so its pointer stays valid
    // during the call.
    W25Q_writeSector(&flash, 0x2000, pattern(1000).data(), 1000);
    trace.clear();
    std::vector<std::uint8_t> back(1000);
    EXPECT_EQ(W25Q_readPage(&flash, 0x2000, back.data(), 1000), 0);
    EXPECT_EQ(back, pattern(1000));
    auto t = traffic();
    // The six lines are select, send, select, two receives (512 + 488 = 1000) and deselect. The
    // size has to be asserted first, since the checks below index into the list.
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[1], "send 253 flags=4 03002000");
    EXPECT_EQ(t[3].substr(0, 9), "recv 512 ");
    EXPECT_EQ(t[4].substr(0, 9), "recv 488 ");
}

TEST_F(W25QTest, AFiveThousandByteFileIsWrittenAsOneFullAndOnePartialSectorAndCompares)
{
    auto file = pattern(5000);
    writeBytes("/root/zadu_ax3_top.bin", file);
    EXPECT_EQ(W25Q_eraseRange(&flash, 0, 5001), 0);
    EXPECT_EQ(W25Q_writeBinary(&flash, "/root/zadu_ax3_top.bin", 0), 0);

    // 4096 bytes as 16 pages, then 904 as three pages and 136 bytes.
    std::vector<std::string> expected{"erase64k 0x0"};
    for (const char* a : {"0", "100", "200", "300", "400", "500", "600", "700", "800", "900", "A00", "B00", "C00",
                          "D00", "E00", "F00", "1000", "1100", "1200"})
        expected.push_back(std::string("program 0x") + a + " 256");
    expected.push_back("program 0x1300 136");
    // The only erase in the list comes from the eraseRange call: writeBinary programs straight
    // away and erases only after a failed check. A caller has to erase the range beforehand.
    EXPECT_EQ(kx_gio_sim_w25qOperations(), expected);
    EXPECT_EQ(kx_gio_sim_w25qContents(0, 5000), file);
    // Erased cells read FF, so this shows that the last, partial page did not run past the end of
    // the file.
    EXPECT_EQ(kx_gio_sim_w25qContents(5000, 1), (std::vector<std::uint8_t>{0xFF}));

    // Writing also reads from the flash, to poll the status and to verify, and those receives must
    // not enter the count below.
    trace.clear();
    EXPECT_EQ(W25Q_compareBinary(&flash, "/root/zadu_ax3_top.bin", 0), 0);
    EXPECT_EQ(trace.requests("E00B").size(), 16u + 4u);   // one read per 256 bytes
}

TEST_F(W25QTest, ComparingAnEmptyFileReadsNothing)
{
    kxtest::writeFile("/root/empty.bin", "");
    EXPECT_EQ(W25Q_compareBinary(&flash, "/root/empty.bin", 0), 0);
    EXPECT_EQ(W25Q_writeBinary(&flash, "/root/empty.bin", 0), 0);
    EXPECT_TRUE(trace.requests().empty());
}

TEST_F(W25QTest, FilesThatCannotBeOpenedGiveAnError)
{
    EXPECT_EQ(W25Q_writeBinary(&flash, "/root/missing.bin", 0), -200);
    EXPECT_EQ(W25Q_compareBinary(&flash, "/root/missing.bin", 0), -200);
    EXPECT_EQ(W25Q_readBinary(&flash, "/no/such/dir/out.bin", 0, 16), -200);
    // The third call shows that the output file is opened before the flash is read, so a bad path
    // costs no bus traffic.
    EXPECT_TRUE(trace.requests().empty());
}

TEST_F(W25QTest, CompareFindsADifferentSector)
{
    auto file = pattern(5000);
    writeBytes("/root/f.bin", file);
    W25Q_writeBinary(&flash, "/root/f.bin", 0);
    // Offset 4100 is 0x1004, in the second 4096-byte sector. The message gives the start of that
    // sector, 0x1000, and not the address of the byte.
    file[4100] ^= 0x01;
    writeBytes("/root/g.bin", file);
    testing::internal::CaptureStderr();
    EXPECT_EQ(W25Q_compareBinary(&flash, "/root/g.bin", 0), -200);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "W25Q_compareBinary(): invalid data at sector 0x1000\n");
}

TEST_F(W25QTest, AByteThatNeverReadsBackRightFailsAfterFourAttempts)
{
    writeBytes("/root/f.bin", pattern(300));
    kxtest::BusTrace::set("w25q.badbyte", "0x10");
    testing::internal::CaptureStderr();
    EXPECT_EQ(W25Q_writeBinary(&flash, "/root/f.bin", 0), -200);
    std::string err = testing::internal::GetCapturedStderr();
    const std::string failed = "W25Q_writeBinary(): data integrity check failed, sector at 0x0\n";
    const std::string again = "W25Q_writeBinary(): will erase and write sector again\n";
    // Four failures but only three retries: after the last failed check nothing is erased or
    // announced again.
    EXPECT_EQ(err, failed + again + failed + again + failed + again + failed);

    std::vector<std::string> expected;
    // The first attempt has no erase in front of it, so four attempts make three erases. Each one
    // programs all 300 bytes again, as 256 + 44.
    for (int attempt = 0; attempt < 4; attempt++) {
        if (attempt > 0)
            expected.push_back("erase4k 0x0");
        expected.push_back("program 0x0 256");
        expected.push_back("program 0x100 44");
    }
    EXPECT_EQ(kx_gio_sim_w25qOperations(), expected);
}

TEST_F(W25QTest, ASectorThatComparesAfterARewriteIsAccepted)
{
    // The first program leaves a bit set that the data clears: the flash was not
    // erased there. The driver erases the sector and writes it again.
    writeBytes("/root/f.bin", pattern(100));
    const std::uint8_t zero = 0x00;
    // Programming can only turn ones into zeros. The file has 0x20 * 7 = 0xE0 at this offset, so
    // programming it over 0x00 leaves 0x00 and the first check fails. Only the erase in the retry
    // brings the ones back.
    W25Q_writePage(&flash, 0x20, &zero, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(W25Q_writeBinary(&flash, "/root/f.bin", 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "W25Q_writeBinary(): data integrity check failed, sector at 0x0\n"
              "W25Q_writeBinary(): will erase and write sector again\n");
    EXPECT_EQ(kx_gio_sim_w25qContents(0, 100), pattern(100));
}

TEST_F(W25QTest, ReadBinaryWritesTheFlashIntoAFile)
{
    auto data = pattern(1000);
    W25Q_writeSector(&flash, 0x3000, data.data(), 1000);
    // The directory must exist first, because readBinary returns -200 when it cannot create the
    // file.
    kxtest::makeDirs("/media/ram");
    EXPECT_EQ(W25Q_readBinary(&flash, "/media/ram/back.bin", 0x3000, 1000), 0);
    EXPECT_EQ(kxtest::readFile("/media/ram/back.bin"), std::string(data.begin(), data.end()));
}

TEST_F(W25QTest, EraseRangeErasesTheBlocksFromTheBlockOfTheStart)
{
    // 16 bytes into the second block, two blocks long: the second and the third.
    EXPECT_EQ(W25Q_eraseRange(&flash, 0x10010, 0x20000), 0);
    EXPECT_EQ(kx_gio_sim_w25qOperations(), (std::vector<std::string>{"erase64k 0x10000", "erase64k 0x20000"}));
    std::vector<std::string> erases;
    // Slave 253 also receives the write enables and status polls. Keeping the words that start
    // with D8 leaves the block erases, each with its 24-bit address.
    for (const auto& w : trace.words(253u))
        if (w.substr(0, 2) == "D8")
            erases.push_back(w);
    EXPECT_EQ(erases, (std::vector<std::string>{"D8010000", "D8020000"}));
}

TEST_F(W25QTest, EraseRangeStopsAtTheFirstFailingBlock)
{
    // With the chip stuck busy the wait ends only by its time-out, and this step reaches it after
    // a limited number of polls.
    kxtest::TestClock::stepPerRead(1000000000);   // 1 s per timer read
    kxtest::BusTrace::set("w25q.stuck", "1");
    testing::internal::CaptureStderr();
    EXPECT_EQ(W25Q_eraseRange(&flash, 0, 0x30000), -200);
    std::string err = testing::internal::GetCapturedStderr();
    // The text is searched and not compared whole, because the block erase prints its own time-out
    // message as well.
    EXPECT_NE(err.find("W25Q_eraseRange() error: W25Q_eraseBlock64k() returned -200\n"), std::string::npos);
    EXPECT_EQ(kx_gio_sim_w25qOperations(), (std::vector<std::string>{"erase64k 0x0"}));
}

TEST_F(W25QTest, EraseWaitsPollWhileBusyAndEndOnAFailedStatusRead)
{
    kxtest::BusTrace::set("w25q.busy", "3");
    RTIME t0 = kxtest::TestClock::now();
    EXPECT_EQ(W25Q_eraseSector(&flash, 0x1234), 0);
    // The difference is exact because only the sleeps move the clock here. A sector erase polls
    // once a second and a 64k block erase once a millisecond, so the same three busy answers take
    // 3 s here and 3 ms below.
    EXPECT_EQ(kxtest::TestClock::now() - t0, 3000000000u);   // three 1 s sleeps
    EXPECT_EQ(kx_gio_sim_w25qOperations(), (std::vector<std::string>{"erase4k 0x1000"}));

    t0 = kxtest::TestClock::now();
    EXPECT_EQ(W25Q_eraseBlock64k(&flash, 0x20000), 0);
    EXPECT_EQ(kxtest::TestClock::now() - t0, 3000000u);      // three 1 ms sleeps

    kxtest::BusTrace::set("fail.E00B", "2");
    EXPECT_EQ(W25Q_eraseChip(&flash), -200);
}

TEST_F(W25QTest, EachWaitTimesOutAfterItsLimitWithItsMessage)
{
    struct Case {
        const char* message;
        std::uint32_t type;
        std::function<int(W25Q*)> run;
        RTIME limitNs;
        RTIME stepNs;   // timer step per read, for the waits that do not sleep long
    };
    const std::uint8_t byte = 0x42;
    // Sector erase is listed with both types because the type sets its limit: 40 s for type 0 and
    // 200 s for type 1. The block erase sleeps only 1 ms per poll, so a step of 100 ms per timer
    // read brings its 40 s down from some 40,000 polls to a few hundred.
    const Case cases[] = {
        {"W25Q_writePage() error: page write timed out\n", 1, [&](W25Q* f) { return W25Q_writePage(f, 0, &byte, 1); },
         100000000ull, 1000000ull},
        {"W25Q_eraseSector() error: sector erase timed out\n", 0, [](W25Q* f) { return W25Q_eraseSector(f, 0); },
         40000000000ull, 0},
        {"W25Q_eraseSector() error: sector erase timed out\n", 1, [](W25Q* f) { return W25Q_eraseSector(f, 0); },
         200000000000ull, 0},
        {"W25Q_eraseBlock64k() error: 64k block erase timed out\n", 0, [](W25Q* f) { return W25Q_eraseBlock64k(f, 0); },
         40000000000ull, 100000000ull},
        {"W25Q_eraseChip() error: chip erase timed out\n", 1, [](W25Q* f) { return W25Q_eraseChip(f); },
         200000000000ull, 0},
    };
    kxtest::BusTrace::set("trace", "0");   // many polls: no trace file
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
            kxtest::TestClock::stepPerRead(c.stepNs);
        kx_gio_sim_w25qReset();
        kxtest::BusTrace::set("w25q.stuck", "1");
        flash.type = c.type;
        RTIME t0 = kxtest::TestClock::now();
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.run(&flash), -200);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        RTIME took = kxtest::TestClock::now() - t0;
        // The elapsed time is looked at only between polls, so a wait overshoots its limit by a
        // little. The window allows 5 percent: a 40 s limit must end after more than 40 s and less
        // than 42 s.
        EXPECT_GT(took, c.limitNs);
        EXPECT_LT(took, c.limitNs + c.limitNs / 20);
        kxtest::BusTrace::set("w25q.stuck", "0");
        trace.clear();
    }
}

TEST_F(W25QTest, AFailedPageEndsTheSectorWrite)
{
    kxtest::TestClock::stepPerRead(10000000);   // 10 ms per read
    kxtest::BusTrace::set("w25q.stuck", "1");
    testing::internal::CaptureStderr();
    EXPECT_EQ(W25Q_writeSector(&flash, 0, pattern(1024).data(), 1024), -200);
    // Fetching the text also ends the capture. GoogleTest allows one stderr capture at a time, so
    // leaving it open would break the next one.
    testing::internal::GetCapturedStderr();
    // 1024 bytes are four pages, but after the first one times out the other three are not sent.
    EXPECT_EQ(kx_gio_sim_w25qOperations(), (std::vector<std::string>{"program 0x0 256"}));
}
