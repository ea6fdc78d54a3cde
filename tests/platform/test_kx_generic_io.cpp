/*
 * Drives the I/O module through its C entry points and checks two things: what the calls return
 * and what the trace says went over the bus. The fixture starts from an emptied control file and a
 * reset simulation, opens and locks a descriptor, then clears the trace so that a test counts just
 * its own requests. Blocks are assembled byte by byte, sent with one request, and then read back
 * from the trace as entries. Settings reach the simulation either by a direct set call or through
 * the control file, and both last until something changes or resets them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/kx_generic_io.h"
#include "support/bus_trace.h"
#include "support/kx_test_root.h"

namespace {

// SetUp empties this file before each test, so settings written by one test do not reach the next.
constexpr const char* CONTROL = "/sim/kx_generic_io.conf";
constexpr const char* TRACE = "/sim/kx_generic_io.trace";

// Splits at line feeds. Text after the last line feed is dropped, so an unfinished line does not
// count, and empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t at = 0, nl;
    while ((nl = text.find('\n', at)) != std::string::npos) {
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// An I/O block laid out by hand: header words, data, padding.
struct BlockBuilder {
    std::vector<std::uint8_t> bytes;
    // Appends one entry: three 32-bit words (address, data length, value), then the data at offset
    // 12. The stride comes from kx_gio_entrySize, and resize fills the gap after the data with
    // zeros. Two data bytes make an entry of 16 bytes, which the trace file test expects as
    // bytes=16.
    BlockBuilder& entry(std::uint32_t addr, std::uint32_t value, std::vector<std::uint8_t> data = {})
    {
        std::uint32_t head[3] = {addr, static_cast<std::uint32_t>(data.size()), value};
        std::size_t at = bytes.size();
        bytes.resize(at + kx_gio_entrySize(head[1]), 0);
        std::memcpy(bytes.data() + at, head, sizeof head);
        if (!data.empty())
            std::memcpy(bytes.data() + at + 12, data.data(), data.size());
        return *this;
    }
};

class GenericIo : public ::testing::Test {
protected:
    // The trace is cleared last, so the open and the lock made here are not among the requests a
    // test sees.
    void SetUp() override
    {
        kxtest::writeFile(CONTROL, "");
        kx_gio_sim_reset();
        fd = kx_gio_open();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(kx_gio_lock(fd), 0);
        trace.clear();
    }
    // Closes whatever fd holds at the end; a test that closes the descriptor itself has to store a
    // new one here.
    void TearDown() override { kx_gio_close(fd); }

    // Wire order of a read of n bytes.
    std::string read(unsigned request, std::uint32_t slave, std::uint32_t n)
    {
        // The string returned is the trace's wire field, not this buffer. A test that cares about
        // the order in memory makes its own transfer.
        std::vector<std::uint8_t> dest(n, 0xEE);
        kx_gio_transfer t{slave, n, 0, 0, dest.data()};
        EXPECT_EQ(kx_gio_ioctlPtr(fd, request, &t), 0);
        return trace.requests().back().field("wire");
    }
    int block(const BlockBuilder& b, unsigned request = 0xE033)
    {
        kx_gio_block r{const_cast<std::uint8_t*>(b.bytes.data()), static_cast<std::uint32_t>(b.bytes.size())};
        return kx_gio_ioctlPtr(fd, request, &r);
    }

    kxtest::BusTrace trace;
    int fd = -1;
};

// A default is shifted as its slave needs before it is split into bytes: 8000 << 1 is 16000, which
// is 3E80 on the wire. The rows marked raw have no shift.
TEST_F(GenericIo, ReadModelsAnswerTheirDefaultsInWireOrder)
{
    struct Case {
        const char* what;
        unsigned request;
        std::uint32_t slave;
        std::uint32_t n;
        const char* wire;
    };
    const Case cases[] = {
        {"read-back register 8192 << 1", 0xE00B, 6, 2, "4000"},
        {"detector ADC 8000 << 1", 0xE00B, 68, 2, "3E80"},
        {"user ADC 0 << 5", 0xE00B, 243, 3, "000000"},
        {"temperature sensor raw", 0xE018, 246, 2, "0C80"},
        {"battery raw", 0xE00D, 0, 2, "1890"},
        {"any other slave", 0xE00B, 5, 2, "0000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read(c.request, c.slave, c.n), c.wire) << c.what;
    // The first wire byte lands at the highest index.
    std::uint8_t dest[2] = {};
    // Wire bytes 0C 80 fill the buffer from its end, and the data field prints the buffer from
    // index 0, hence 800C for the same transfer.
    kx_gio_transfer t{246, 2, 0, 0, dest};
    kx_gio_ioctlPtr(fd, 0xE00B, &t);
    EXPECT_EQ(dest[1], 0x0C);
    EXPECT_EQ(dest[0], 0x80);
    EXPECT_EQ(trace.requests().back().field("data"), "800C");
}

TEST_F(GenericIo, AValueMayBeASequenceWhoseLastRepeats)
{
    // A read takes the next value of the list, and the last one stays: 2 << 5 is 64, so 000040
    // comes back for the second read and again for the third.
    kx_gio_sim_set("ad7680", "seq:1000,2");
    EXPECT_EQ(read(0xE00B, 243, 3), "007D00");  // 1000 << 5
    EXPECT_EQ(read(0xE00B, 243, 3), "000040");
    EXPECT_EQ(read(0xE00B, 243, 3), "000040");
    // Starts at 99, which neither request answers, so a call that left the word untouched would be
    // noticed.
    std::uint32_t word = 99;
    EXPECT_EQ(kx_gio_ioctlPtr(fd, 0xE017, &word), 0);
    EXPECT_EQ(word, 1u);
    EXPECT_EQ(kx_gio_ioctlPtr(fd, 0xE013, &word), 0);
    EXPECT_EQ(word, 0u);
}

TEST_F(GenericIo, TheControlFileIsReadAgainWhenItChanges)
{
    kxtest::writeFile(CONTROL, "# unit under test\ntc77 = 0x1234\nfail.E028=1\n");
    EXPECT_EQ(read(0xE00B, 246, 2), "1234");
    // The count of 1 is used up by this request, so the same request succeeds on the next line.
    EXPECT_LT(kx_gio_ioctl(fd, 0xE028, 40), 0);
    EXPECT_EQ(kx_gio_ioctl(fd, 0xE028, 40), 0);
    kxtest::writeFile(CONTROL, "tc77=7\n");
    EXPECT_EQ(read(0xE00B, 246, 2), "0007");
    EXPECT_EQ(kx_gio_ioctl(fd, 0xE028, 40), 0);
}

TEST_F(GenericIo, AnUnknownRequestFailsAndIsTraced)
{
    EXPECT_LT(kx_gio_ioctl(fd, 0xE0FF, 7), 0);
    // A refused request still gets its trace line, with the negative result and a warning.
    auto r = trace.requests("E0FF");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_LT(r[0].rc, 0);
    EXPECT_EQ(r[0].field("warn"), "unknown request");
    // A request on a descriptor that is not open fails too.
    EXPECT_LT(kx_gio_ioctl(fd + 100, 0xE028, 40), 0);
}

TEST_F(GenericIo, DelayAndSleepEntriesAdvanceTheStreamClock)
{
    EXPECT_EQ(block(BlockBuilder{}.entry(3, 0, {0xAA}).entry(259, 10).entry(272, 5).entry(4, 0)), 0);
    std::vector<std::uint64_t> t;
    for (const auto& e : trace.entries())
        t.push_back(e.t);
    // An entry is stamped before its own delay counts: 259 stands at 0 and moves the clock to 10,
    // 272 stands at 10 and moves it to 15, where entry 4 is played.
    EXPECT_EQ(t, (std::vector<std::uint64_t>{0, 0, 10, 15}));
    kx_gio_ioctl(fd, 0xE028, 40);
    EXPECT_EQ(trace.requests("E028")[0].t, 15u);
    // A fresh open starts the clock again.
    int second = kx_gio_open();
    // SetUp cleared its own open from the trace, so index 0 is the second open.
    EXPECT_EQ(trace.requests("open")[0].t, 0u);
    kx_gio_close(second);
}

TEST_F(GenericIo, PseudoEntriesNoDriverSendsAreTracedWithAWarning)
{
    struct Case {
        std::uint32_t addr;
        std::vector<std::uint8_t> data;
        bool warned;
    };
    const Case cases[] = {
        {257, {}, false},
        {266, std::vector<std::uint8_t>(16, 1), false},
        {268, {}, false},
        {268, {1, 2}, true},
        {256, {}, true},
        {260, {}, true},
        {274, {}, true},
        {300, {}, true},
    };
    for (const Case& c : cases) {
        trace.clear();
        // A warning does not refuse the block: the call returns 0 and the entry is traced in both
        // kinds of row. Address 268 is warned about just when it carries data.
        EXPECT_EQ(block(BlockBuilder{}.entry(c.addr, 0, c.data)), 0);
        auto e = trace.entries();
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(!e[0].warn.empty(), c.warned) << c.addr;
    }
    // The trace is cleared at the start of a round, so the entry of the last row, address 300, is
    // still there.
    EXPECT_EQ(trace.entries()[0].name, "(unknown)");
}

TEST_F(GenericIo, AMalformedBlockIsRefused)
{
    BlockBuilder b;
    b.entry(3, 0, {1, 2, 3});
    std::uint32_t tooLong = 400;
    // Offset 4 is the length word of the first header. It now claims 400 bytes, far more than the
    // block holds.
    std::memcpy(b.bytes.data() + 4, &tooLong, 4);
    EXPECT_LT(block(b), 0);
    EXPECT_EQ(trace.requests("E033")[0].field("warn"), "malformed block");
    EXPECT_TRUE(trace.entries().empty());
}

TEST_F(GenericIo, OnlyOneHolderOfTheExclusiveLock)
{
    EXPECT_TRUE(kxtest::exists("/dev/kx_generic_io"));
    int other = kx_gio_open();
    ASSERT_GE(other, 0);
    // Opening a second descriptor succeeds; it is the lock that is refused while fd holds it.
    // Closing fd gives the lock up, and the new descriptor is stored in fd for TearDown.
    EXPECT_EQ(kx_gio_lock(other), -1);
    kx_gio_close(other);
    kx_gio_close(fd);
    fd = kx_gio_open();
    EXPECT_EQ(kx_gio_lock(fd), 0);
}

TEST_F(GenericIo, TheTraceFileHasOneLinePerRequestAndPerEntry)
{
    // Drops the lines that SetUp's open and lock left in the file.
    kxtest::writeFile(TRACE, "");
    kx_gio_ioctl(fd, 0xE028, 40);
    block(BlockBuilder{}.entry(3, 1, {0x01, 0x02}));
    std::string text = kxtest::readFile(TRACE);
    auto lines = kxtest::BusTrace::fromLines(linesOf(text));
    auto l = lines.lines();
    ASSERT_EQ(l.size(), 3u);
    // Numbering runs on from the requests before.
    std::string seq = l[1].substr(0, l[1].find(' '));
    EXPECT_EQ(l[0].substr(l[0].find(' ')), " t=0 E028 value=40 rc=0");
    EXPECT_EQ(l[1].substr(l[1].find(' ')), " t=0 E033 bytes=16 entries=1 rc=0");
    // An entry's line takes the number of its request plus its index in the block. The wire field
    // is the data reversed, 0102 becoming 0201.
    EXPECT_EQ(l[2], seq + ".0 t=0 entry addr=3 n=2 value=1 data=0102 wire=0201 name=\"(unknown)\"");
    kx_gio_sim_set("trace", "0");
    kx_gio_ioctl(fd, 0xE028, 40);
    EXPECT_EQ(kxtest::readFile(TRACE), text);
}

// A hundred lines of about 28 bytes are some 2800 bytes, so a limit of 1000 is reached twice. Just
// one older file is kept, so the second rotation discards the first lines.
TEST_F(GenericIo, TheTraceFileIsRotatedOnceAtItsLimit)
{
    const std::string older = std::string(TRACE) + ".1";
    const auto lines = linesOf;
    auto seq = [](const std::string& line) { return std::stoull(line.substr(0, line.find(' '))); };
    kxtest::writeFile(TRACE, "");
    kx_gio_sim_set("trace.limit", "1000");
    for (int i = 0; i < 100; i++)   // about 28 bytes each: two rotations
        kx_gio_ioctl(fd, 0xE028, 40);
    std::string now = kxtest::readFile(TRACE), before = kxtest::readFile(older);
    EXPECT_LE(now.size(), 1000u);
    EXPECT_LE(before.size(), 1000u);
    // A rotation comes when the next line no longer fits, so the older file ends less than one
    // line short of the limit.
    EXPECT_GT(before.size(), 1000u - 40);
    EXPECT_FALSE(kxtest::exists(std::string(TRACE) + ".2"));
    // The newest lines: the older file's, then the file's, numbered on.
    ASSERT_FALSE(lines(now).empty());
    ASSERT_FALSE(lines(before).empty());
    EXPECT_EQ(seq(lines(now).front()), seq(lines(before).back()) + 1);
    EXPECT_LT(lines(before).size() + lines(now).size(), 100u);
    // Last number minus first plus one equals the number of lines, which shows that none is
    // missing between the two files.
    EXPECT_EQ(seq(lines(now).back()) - seq(lines(before).front()) + 1, lines(before).size() + lines(now).size());
    // A reader that empties the file gets the next lines in it, nothing rotated.
    kxtest::writeFile(TRACE, "");
    // Thirty lines are about 840 bytes and stay below the limit, so the older file must keep its
    // content.
    for (int i = 0; i < 30; i++)
        kx_gio_ioctl(fd, 0xE028, 40);
    EXPECT_EQ(lines(kxtest::readFile(TRACE)).size(), 30u);
    EXPECT_EQ(kxtest::readFile(older), before);
}

}  // namespace

TEST_F(GenericIo, PulseModulatorRequestsShowTheirRecords)
{
    for (unsigned r : {0xE084u, 0xE085u, 0xE086u, 0xE087u, 0xE088u, 0xE089u})
        EXPECT_EQ(kx_gio_ioctl(fd, r, 0), 0) << std::hex << r;
    kx_gio_pulmTiming timing{1651200, 1651200, 2};
    EXPECT_EQ(kx_gio_ioctlPtr(fd, 0xE08A, &timing), 0);
    // The trace shows just the bytes the bit count covers: 28 bits round up to 4 bytes, FCB77800,
    // out of a buffer of 512.
    std::uint8_t stream[512] = {0xFC, 0xB7, 0x78, 0x00};
    kx_gio_pulmBitstream bits{0, 28, 4092, 807, 1, stream};
    EXPECT_EQ(kx_gio_ioctlPtr(fd, 0xE08B, &bits), 0);

    EXPECT_EQ(trace.ops(), (std::vector<std::string>{"E084", "E085", "E086", "E087", "E088", "E089", "E08A", "E08B"}));
    auto t = trace.requests("E08A").at(0);
    EXPECT_EQ(t.field("zeros"), "1651200");
    EXPECT_EQ(t.field("ones"), "1651200");
    EXPECT_EQ(t.field("divider"), "2");
    auto b = trace.requests("E08B").at(0);
    EXPECT_EQ(b.field("start"), "0");
    EXPECT_EQ(b.field("bits"), "28");
    EXPECT_EQ(b.field("divider"), "4092");
    EXPECT_EQ(b.field("prescaler"), "807");
    EXPECT_EQ(b.field("order"), "1");
    EXPECT_EQ(b.field("stream"), "FCB77800");
}

TEST_F(GenericIo, TheDriverLoadCanBeMadeToFail)
{
    // Fails one request; the second load below succeeds without the setting being touched.
    kxtest::BusTrace::set("fail.E086", "1");
    EXPECT_LT(kx_gio_ioctl(fd, 0xE086, 0), 0);
    EXPECT_EQ(kx_gio_ioctl(fd, 0xE086, 0), 0);
    // A timing request without its record is refused.
    EXPECT_LT(kx_gio_ioctlPtr(fd, 0xE08A, nullptr), 0);
}
