/*
 * Exercises block data transfers on a scpi_link: receptions into a handler or a file, sends from
 * memory, fragments, a handler or a file, and a file reader that finishes within one call. A test
 * starts a transfer on the fixture's link, then feed() pushes bytes in or drain() pulls answer
 * buffers out until the link reports the transfer over. Sink, Source and Done serve as the
 * callbacks and record what they were given. A send keeps binary framing unless
 * scpi_exec_bdSend_asciiHeader is called between its start and its first buffer. File tests also
 * compare /calls.log with the expected write and protect switches.
 */
#include "scpi/scpi_exec_blockdata.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kx_path.h"
#include "scpi/scpi_link.h"
#include "support/kx_test_root.h"

namespace {

namespace fs = std::filesystem;

// Receiving handler that records the offset of each call, even of one that takes nothing, so a
// test can check the order of delivery as well as the data.
struct Sink {
    std::string data;
    std::vector<std::uint32_t> offsets;
    // A smaller value makes take() accept only part of an offer, and 0 makes it refuse everything.
    int takeMax = 1 << 30;   // bytes taken per call at most
    static int take(void* arg, int count, std::uint32_t offset, char* buffer)
    {
        auto* s = static_cast<Sink*>(arg);
        int n = std::min(count, s->takeMax);
        s->offsets.push_back(offset);
        s->data.append(buffer, static_cast<std::size_t>(n));
        return n;
    }
};

// Sending handler that returns what is left from the offset, at most count bytes. With 3 bytes of
// data, a request for 6 at offset 0 gives 3 and the next one at offset 3 gives 0, which is how a
// source that is too short looks to the sender.
struct Source {
    std::string data;
    int failAt = -1;         // offset from which the source fails (negative result)
    std::vector<std::pair<std::uint32_t, int>> calls;
    static int give(void* arg, int count, std::uint32_t offset, char* buffer)
    {
        auto* s = static_cast<Source*>(arg);
        s->calls.emplace_back(offset, count);
        // Only the start offset of a call is compared, so with failAt 3 a call for 3 bytes at
        // offset 0 still succeeds and the one at offset 3 fails.
        if (s->failAt >= 0 && offset >= static_cast<std::uint32_t>(s->failAt))
            return -1;
        int n = std::min<int>(count, static_cast<int>(s->data.size()) - static_cast<int>(offset));
        // Past the end of the data n is negative; without the max it would become a huge size_t
        // length for memcpy.
        std::memcpy(buffer, s->data.data() + offset, static_cast<std::size_t>(std::max(n, 0)));
        return n;
    }
};

// Completion callback that counts its calls, since a transfer must not complete twice, and returns
// a result the test can choose.
struct Done {
    int calls = 0;
    std::string path;
    int result = 0;
    std::string targetAtCompletion;   // content of the file when the callback ran
    static int call(void* arg, const char* path)
    {
        auto* d = static_cast<Done*>(arg);
        ++d->calls;
        d->path = path;
        // A reception into a handler completes with an empty path, so there is no file to look at.
        // The target is read here and not after the transfer, because only this shows that it was
        // replaced before the callback ran.
        if (path[0] != '\0' && kxtest::exists(path))
            d->targetAtCompletion = kxtest::readFile(path);
        return d->result;
    }
};

// Builds a length field of the binary framing, lowest byte first and independent of the host's
// byte order: le32(12) is the bytes 12, 0, 0, 0.
std::string le32(std::uint32_t v)
{
    std::string s(4, '\0');
    for (int k = 0; k < 4; ++k)
        s[static_cast<std::size_t>(k)] = static_cast<char>(v >> (8 * k));
    return s;
}

class BlockDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scpi_link_initAll(&link_list);
        scpi_link_init(&link_list, &link_, 64, 64, "test");
        std::error_code ec;
        // The log outlives a test, and calls() returns all of it, so switches logged by an earlier
        // test would otherwise be counted here.
        fs::remove(kx_path("/calls.log"), ec);
    }
    void TearDown() override
    {
        // A failed assertion can leave a transfer running; it has to be cancelled while the link
        // still exists, so both cancels come before the destroy.
        if (scpi_exec_receivingBlockData(&link_))
            scpi_exec_cancelBlockDataReceive(&link_);
        if (scpi_exec_sendingBlockData(&link_))
            scpi_exec_cancelBlockDataSend(&link_);
        scpi_link_destroy(&link_);
        link_list = nullptr;
    }

    // Hands received bytes to the reception as the executor does: everything that
    // waits, again while bytes are taken. Returns the bytes left over.
    std::string feed(const std::string& bytes, std::size_t chunk)
    {
        std::string waiting;
        for (std::size_t pos = 0; pos < bytes.size(); pos += chunk) {
            waiting += bytes.substr(pos, chunk);
            while (!waiting.empty() && scpi_exec_receivingBlockData(&link_)) {
                int n = scpi_exec_handleBlockDataReceive(&link_, waiting.data(), static_cast<int>(waiting.size()));
                // Nothing was taken, so the bytes stay in waiting and are offered again together
                // with the next chunk.
                if (n <= 0)
                    break;
                waiting.erase(0, static_cast<std::size_t>(n));
            }
        }
        // Bytes that arrive after the block has ended are not offered to the reception; they pile
        // up in waiting and are returned, as commands following the block would be.
        return waiting;
    }

    // Runs a send to its end in answer buffers of the given room.
    std::string drain(int room)
    {
        std::string out;
        std::vector<char> buffer(static_cast<std::size_t>(room));
        // The guard turns a send that never ends into a failed comparison instead of a hanging
        // test. The longest send here, 200008 bytes in buffers of 64, needs about 3126 rounds, far
        // below the limit.
        for (int guard = 0; scpi_exec_sendingBlockData(&link_) && guard < 100000; ++guard) {
            int n = scpi_exec_handleBlockDataSend(&link_, buffer.data(), room);
            EXPECT_GT(n, 0) << "a running send produced nothing";
            if (n <= 0)
                break;
            out.append(buffer.data(), static_cast<std::size_t>(n));
        }
        return out;
    }

    // Splits the log into one entry per line. A last line without a newline still counts, because
    // substr stops at the end of the string when find returned npos.
    static std::vector<std::string> calls()
    {
        std::vector<std::string> lines;
        std::string log = kxtest::readFile("/calls.log");
        std::size_t pos = 0;
        while (pos < log.size()) {
            std::size_t nl = log.find('\n', pos);
            lines.push_back(log.substr(pos, nl - pos));
            pos = nl == std::string::npos ? log.size() : nl + 1;
        }
        return lines;
    }

    static std::vector<std::string> filesIn(const std::string& systemDir)
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(kx_path(systemDir)))
            names.push_back(e.path().filename().string());
        // Directory iteration has no defined order. Sorting makes the lists comparable and puts a
        // name that starts with a dot ahead of the names that start with a letter.
        std::sort(names.begin(), names.end());
        return names;
    }

    scpi_link link_{};
};

// The result is the length of the header when it is complete, 0 when the text cannot be a block
// and -1 when more characters are needed to tell. "#15hello" gives 3, for '#', the digit count and
// one length digit. "#310" gives -1 because one of three digits is still to come, while "#31x"
// gives 0 at once, since no further character can repair it. A digit count of 0 is no block
// either, and a count of zero or less gives -1.
TEST(BlockHeader, IsArbitraryBlock)
{
    struct Case {
        const char* text;
        int count;
        int result;
    } cases[] = {
        {"#3100", 5, 5},      {"#3", 2, -1},       {"#A", 2, 0},        {"#0", 2, 0},
        {"#31x0", 5, 0},      {"#31x", 4, 0},      {"", 0, -1},         {"#", 1, -1},
        {"x", 1, 0},          {"#15hello", 8, 3},  {"#310", 4, -1},     {"#9123456789", 11, 11},
        {"#912345678", 10, -1}, {"#3100", -4, -1}, {"A#3100", 6, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kxscpi_isArbitraryBlock(c.text, c.count), c.result) << c.text << " / " << c.count;
}

TEST_F(BlockDataTest, AsciiReceptionDeliversExactlyTheDataThenCompletesOnce)
{
    // The chunk sizes cover single bytes, a size that does not divide 5, and one that brings the
    // block and the following command together.
    for (std::size_t chunk : {1u, 2u, 64u}) {
        Sink sink;
        Done done;
        // The header is handed to the start call and not fed, so the fed bytes begin with the
        // data.
        ASSERT_EQ(scpi_exec_startBdReceive_handler(&link_, Sink::take, &sink, Done::call, &done, "#15"), 0);
        EXPECT_TRUE(scpi_exec_receivingBlockData(&link_));
        EXPECT_EQ(link_.rxBlock.dataLen, 5u);
        EXPECT_STREQ(link_.rxBlock.asciiHdr, "#15");
        std::string left = feed("hello\n*IDN?\n", chunk);
        EXPECT_EQ(sink.data, "hello") << chunk;
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(done.path, "");
        EXPECT_FALSE(scpi_exec_receivingBlockData(&link_));
        if (chunk == 64) {
            EXPECT_EQ(left, "\n*IDN?\n");
        }
        // Offsets must run on without gap or overlap. With chunks of 2 they are 0, 2 and 4, and
        // the last piece is cut to the one byte that still belongs to the block.
        std::uint32_t expectedOffset = 0;
        for (std::uint32_t off : sink.offsets) {
            EXPECT_EQ(off, expectedOffset);
            expectedOffset += static_cast<std::uint32_t>(std::min<std::size_t>(chunk, 5 - off));
        }
    }
}

// A handler may take less than it is offered, and the rest is offered again, except at the end of
// the block. Of "hel" the sink takes "he"; of the remaining "llo" it takes "ll", yet 3 is returned
// and the block completes, so the 'o' is dropped and not left over to be read as a command.
TEST_F(BlockDataTest, LastChunkNotAcceptedCountsAsTaken)
{
    Sink sink;
    sink.takeMax = 2;
    Done done;
    scpi_exec_startBdReceive_handler(&link_, Sink::take, &sink, Done::call, &done, "#15");
    char bytes[] = "hello";
    EXPECT_EQ(scpi_exec_handleBlockDataReceive(&link_, bytes, 3), 2);   // not the last chunk
    EXPECT_EQ(scpi_exec_handleBlockDataReceive(&link_, bytes + 2, 3), 3);   // last: all counted
    EXPECT_EQ(sink.data, "hell");
    EXPECT_EQ(done.calls, 1);
}

TEST_F(BlockDataTest, BinaryReceptionReassemblesSplitLengthFields)
{
    // Binary framing is a 4-byte header length, the header, a 4-byte data length and the data.
    // Chunks of 1, 2, 3 and 5 cut both length fields at different places.
    const std::string framed = le32(4) + "HDR!" + le32(5) + "hello" + "next";
    for (std::size_t chunk : {1u, 2u, 3u, 5u, 64u}) {
        Sink sink;
        Done done;
        // A null header string selects the binary framing.
        ASSERT_EQ(scpi_exec_startBdReceive_handler(&link_, Sink::take, &sink, Done::call, &done, nullptr), 0);
        std::string left = feed(framed, chunk);
        EXPECT_EQ(sink.data, "hello") << chunk;
        // The sink sees neither the length fields nor "HDR!"; its offsets count from the first
        // data byte.
        EXPECT_EQ(sink.offsets.front(), 0u);
        EXPECT_EQ(link_.rxBlock.binHdrLen, 4u);
        EXPECT_EQ(link_.rxBlock.dataLen, 5u);
        EXPECT_EQ(done.calls, 1);
        if (chunk == 64) {
            EXPECT_EQ(left, "next");
        }
    }
}

// The write switch runs at the start and the protect switch only at completion, while the data
// collect in a temporary file next to the target. The last two paths expect no switch at all.
TEST_F(BlockDataTest, FileReceptionBracketsTheWriteAndReplacesTheTargetWhenComplete)
{
    struct Case {
        const char* path;
        std::vector<std::string> switches;
    } cases[] = {
        // Directories of their own, so the listings below see only this case.
        {"/korvane/cust/list/rx/a.csv", {"write_kx", "protect_kx"}},
        {"/root/rx/schoggibroedli.tar", {"write_root", "protect_root"}},
        {"/storage/rx/a.bin", {"write_storage", "protect_storage"}},
        {"/media/ram/rx/list.csv", {}},
        {"/korvane/temp/rx/x.bin", {}},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        // Each case compares the whole log, so the lines of the case before must go first.
        fs::remove(kx_path("/calls.log"), ec);
        kxtest::writeFile(c.path, "old content");
        Done done;
        // "#211" announces two length digits and 11 bytes: the 5 of "new c" and the first 6 of
        // "ontentXYZ".
        ASSERT_EQ(scpi_exec_startBdReceive_file(&link_, c.path, Done::call, &done, "#211"), 0);
        std::vector<std::string> opened;
        if (!c.switches.empty())
            opened.push_back(c.switches.front());
        EXPECT_EQ(calls(), opened) << c.path;
        feed("new c", 64);
        EXPECT_EQ(kxtest::readFile(c.path), "old content");   // nothing cut into the target
        fs::path dir = fs::path(c.path).parent_path();
        std::vector<std::string> during = filesIn(dir.string());
        // These are the untouched target and the temporary file.
        ASSERT_EQ(during.size(), 2u);
        EXPECT_TRUE(kxstuff_isUploadTemp(during[0])) << during[0];   // hidden, beside the target
        feed("ontentXYZ", 64);
        EXPECT_EQ(kxtest::readFile(c.path), "new content") << c.path;
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(done.path, c.path);
        EXPECT_EQ(done.targetAtCompletion, "new content");   // the callback sees the new file
        EXPECT_EQ(calls(), c.switches) << c.path;
        EXPECT_EQ(link_.rxBlock.file, nullptr);
        EXPECT_EQ(link_.rxBlock.status, 0);
        // The temporary file is gone after completion and only the target remains.
        EXPECT_EQ(filesIn(dir.string()), std::vector<std::string>{fs::path(c.path).filename().string()});
    }
}

// The check of a reception; its argument is the completion's.
struct CheckedDone : Done {
    int check = 0;
    std::vector<std::string> seen;   // target, what the received file held, the target then
    static int call(void* arg, const char* path, const char* received)
    {
        // A void pointer must be cast back to the type it was made from. The test passes a Done*,
        // which Done::call expects, so this goes through Done before it steps down to CheckedDone.
        auto* c = static_cast<CheckedDone*>(static_cast<Done*>(arg));
        c->seen = {path, kxtest::readFile(received), kxtest::readFile(path)};
        return c->check;
    }
};

// The check runs once the block is complete and before the target is replaced, which is why it
// still reads "old content" there. Only a result of 0 lets the received file take the target's
// place; another result becomes the status of the reception, the old file stays and the temporary
// file is removed.
TEST_F(BlockDataTest, CheckDecidesWhetherTheBlockReplacesItsTarget)
{
    const char* target = "/korvane/cust/list/chk/a";
    struct Case {
        int check;
        const char* header;
        std::string block;
        std::string received;
        int status;
    } cases[] = {
        {0, "#211", "new content", "new content", 0},
        {-200, "#211", "new content", "new content", -200},
        {-222, nullptr, le32(0) + le32(3) + "abc", "abc", -222},
        {-200, "#10", "", "", -200},   // complete with its header
    };
    for (const Case& c : cases) {
        kxtest::writeFile(target, "old content");
        CheckedDone checked;
        checked.check = c.check;
        // The start returns 0 even for "#10", where the check has already failed within this call;
        // the refusal shows only in the status.
        ASSERT_EQ(scpi_exec_startBdReceive_checkedFile(&link_, target, CheckedDone::call, Done::call,
                                                       static_cast<Done*>(&checked), c.header),
                  0);
        EXPECT_EQ(feed(c.block, 64), "");
        EXPECT_FALSE(scpi_exec_receivingBlockData(&link_));
        EXPECT_EQ(checked.seen, (std::vector<std::string>{target, c.received, "old content"})) << c.check;
        EXPECT_EQ(kxtest::readFile(target), c.check == 0 ? c.received : "old content") << c.check;
        EXPECT_EQ(link_.rxBlock.status, c.status);
        EXPECT_EQ(checked.calls, 1) << "the completion runs whatever the check said";
        EXPECT_EQ(filesIn("/korvane/cust/list/chk"), std::vector<std::string>{"a"});
    }
}

TEST_F(BlockDataTest, BinaryFileReceptionAndZeroLengthBlocks)
{
    kxtest::makeDirs("/korvane/cust/list");
    ASSERT_EQ(scpi_exec_startBdReceive_file(&link_, "/korvane/cust/list/b.csv", nullptr, nullptr, nullptr), 0);
    // The 11 bytes are a header length of 0, a data length of 3 and "abc"; with no header bytes,
    // the data length follows directly.
    feed(le32(0) + le32(3) + "abc", 2);
    EXPECT_EQ(kxtest::readFile("/korvane/cust/list/b.csv"), "abc");

    // "#10" is complete with its header: an empty file at once.
    Done done;
    ASSERT_EQ(scpi_exec_startBdReceive_file(&link_, "/korvane/cust/list/b.csv", Done::call, &done, "#10"), 0);
    EXPECT_FALSE(scpi_exec_receivingBlockData(&link_));
    EXPECT_EQ(done.calls, 1);
    EXPECT_TRUE(kxtest::exists("/korvane/cust/list/b.csv"));
    EXPECT_EQ(kxtest::readFile("/korvane/cust/list/b.csv"), "");
}

// Only 19 of the 100 announced bytes arrive before the cancel. The completion still runs once and
// the protect switch closes what the write switch opened, but the partial file is discarded.
TEST_F(BlockDataTest, DeviceClearDuringReceptionKeepsTheOldFile)
{
    kxtest::writeFile("/korvane/dev/calibration.csv", "calibrated");
    Done done;
    scpi_exec_startBdReceive_file(&link_, "/korvane/dev/calibration.csv", Done::call, &done, "#3100");
    feed("half of a new table", 64);
    EXPECT_TRUE(scpi_exec_receivingBlockData(&link_));
    EXPECT_EQ(scpi_exec_cancelBlockDataReceive(&link_), 0);
    EXPECT_FALSE(scpi_exec_receivingBlockData(&link_));
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(link_.rxBlock.file, nullptr);
    EXPECT_EQ(link_.rxBlock.status, 0);   // a clear is no failure
    EXPECT_EQ(calls(), (std::vector<std::string>{"write_kx", "protect_kx"}));
    EXPECT_EQ(kxtest::readFile("/korvane/dev/calibration.csv"), "calibrated");
    EXPECT_EQ(filesIn("/korvane/dev"), std::vector<std::string>{"calibration.csv"});
}

TEST_F(BlockDataTest, OverlongPathIsRefusedNeverCut)
{
    std::string dir = "/korvane/cust/";
    // The path fills BD_PATH_SIZE without its terminator, so it is one character too long. The
    // name cut to size is checked as well, since silent truncation would create that file.
    std::string path = dir + std::string(BD_PATH_SIZE - dir.size(), 'n');   // 132 characters
    std::string cut = path.substr(0, BD_PATH_SIZE - 1);
    std::error_code ec;
    fs::remove(kx_path(cut), ec);   // left by an earlier repetition
    Done done;
    // Although the start reports -200, the reception runs on and swallows the 5 bytes; no switch
    // is run and the completion is not called.
    EXPECT_EQ(scpi_exec_startBdReceive_file(&link_, path.c_str(), Done::call, &done, "#15"), -200);
    // The block is still consumed, so its bytes are not run as commands.
    EXPECT_TRUE(scpi_exec_receivingBlockData(&link_));
    EXPECT_EQ(feed("hello*RST\n", 64), "*RST\n");
    EXPECT_EQ(done.calls, 0);
    EXPECT_FALSE(kxtest::exists(cut));
    EXPECT_FALSE(kxtest::exists(path));
    EXPECT_TRUE(calls().empty());

    // Exactly 131 characters are fine.
    kxtest::makeDirs(dir);
    EXPECT_EQ(scpi_exec_startBdReceive_file(&link_, cut.c_str(), nullptr, nullptr, "#15"), 0);
    feed("hello", 64);
    EXPECT_EQ(kxtest::readFile(cut), "hello");

    // A refused send can still be drained and yields the empty block "#10", so the answer keeps a
    // valid form.
    EXPECT_EQ(scpi_exec_startBdSend_file(&link_, path.c_str(), Done::call, &done), -200);
    scpi_exec_bdSend_asciiHeader(&link_);
    EXPECT_EQ(drain(64), "#10");
    EXPECT_EQ(done.calls, 0);
}

TEST_F(BlockDataTest, SinkThatCannotWriteReportsFailure)
{
    // No directory: the file cannot be created; the data are consumed and dropped.
    Done done;
    scpi_exec_startBdReceive_file(&link_, "/media/ram/missing/dir/x.bin", Done::call, &done, "#15");
    EXPECT_EQ(feed("hello\n", 64), "\n");
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(link_.rxBlock.status, -200);

    // A file system that fills up in the middle of the block.
    kxtest::writeFile("/media/ram/big.bin", "old");
    struct rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it leaves
    // the write to fail with an error, as on a full file system.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so it can be raised again without special rights. The old
    // file is written before this point, where the limit does not yet apply.
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    Done done2;
    scpi_exec_startBdReceive_file(&link_, "/media/ram/big.bin", Done::call, &done2, "#45000");
    std::string block(5000, 'x');
    std::string left = feed(block + "tail", 4096);
    // The limit and the signal handler cover the whole process, so they are restored before
    // anything is checked.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(left, "tail");   // never stalls
    EXPECT_FALSE(scpi_exec_receivingBlockData(&link_));
    EXPECT_EQ(link_.rxBlock.status, -200);
    EXPECT_EQ(done2.calls, 1);
    EXPECT_EQ(kxtest::readFile("/media/ram/big.bin"), "old");   // no truncated file
    for (const std::string& name : filesIn("/media/ram"))
        EXPECT_FALSE(kxstuff_isUploadTemp(name)) << name;   // no temporary file left
}

// The header is derived from the file size: 12 bytes need two digits, hence "#212". The file is
// closed once the last byte is out.
TEST_F(BlockDataTest, FileSendWithAsciiHeader)
{
    kxtest::writeFile("/media/ram/selftest.txt", "0123456789AB");
    Done done;
    ASSERT_EQ(scpi_exec_startBdSend_file(&link_, "/media/ram/selftest.txt", Done::call, &done), 0);
    ASSERT_EQ(scpi_exec_bdSend_asciiHeader(&link_), 0);
    EXPECT_STREQ(link_.txBlock.asciiHdr, "#212");
    EXPECT_EQ(drain(5), "#2120123456789AB");   // header split over answer buffers too
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.path, "/media/ram/selftest.txt");
    EXPECT_EQ(link_.txBlock.file, nullptr);
}

TEST_F(BlockDataTest, FileSendInBinaryFramingAndMissingFile)
{
    kxtest::writeFile("/media/ram/a.bin", "abc");
    scpi_exec_startBdSend_file(&link_, "/media/ram/a.bin", nullptr, nullptr);
    EXPECT_EQ(drain(64), le32(0) + le32(3) + "abc");

    Done done;
    // A missing file is no error at the start; it is sent as an empty block and completes like
    // one.
    ASSERT_EQ(scpi_exec_startBdSend_file(&link_, "/media/ram/none.bin", Done::call, &done), 0);
    scpi_exec_bdSend_asciiHeader(&link_);
    EXPECT_EQ(drain(64), "#10");
    EXPECT_EQ(done.calls, 1);
}

// In the binary framing of fragments, the 12 counts the three 4-byte fields after it: the 1 and
// the fragment lengths 3 and 5. The 8 is the sum of both lengths and precedes the joined data. An
// ASCII header is refused for such a send.
TEST_F(BlockDataTest, FragmentedSendFraming)
{
    const char a[] = "abc";
    const char b[] = "defgh";
    scpi_exec_bd_clearFragments(&link_);
    ASSERT_EQ(scpi_exec_bd_appendFragment(&link_, 3, a), 0);
    ASSERT_EQ(scpi_exec_bd_appendFragment(&link_, 5, b), 0);
    ASSERT_EQ(scpi_exec_startBdSend_fragmentedMemory(&link_, nullptr, nullptr), 0);
    EXPECT_EQ(scpi_exec_bdSend_asciiHeader(&link_), -200);   // keeps the binary framing
    const std::string expected = le32(12) + le32(1) + le32(3) + le32(5) + le32(8) + "abcdefgh";
    for (int room : {1, 3, 7, 64}) {
        // The fragment list survives a send, so it can be started again without appending anew.
        // Rooms of 1, 3 and 7 split the 4-byte fields between answer buffers.
        scpi_exec_startBdSend_fragmentedMemory(&link_, nullptr, nullptr);
        EXPECT_EQ(drain(room), expected) << room;
    }

    scpi_exec_bd_clearFragments(&link_);
    for (int k = 0; k < BD_FRAGMENTS; ++k)
        EXPECT_EQ(scpi_exec_bd_appendFragment(&link_, 1, a), 0);
    // The table is full after BD_FRAGMENTS entries, and one more is refused.
    EXPECT_EQ(scpi_exec_bd_appendFragment(&link_, 1, a), -200);

    char out[8];
    BlockDataFragment table[BD_FRAGMENTS] = {{a, 3}, {b, 5}};
    // One call copies from a single fragment only. Offset 2 lies in the first, so 1 byte comes
    // back although 8 were asked for; offset 4 is index 1 of the second and gives its last 4
    // bytes; offset 8 is the end and gives 0.
    EXPECT_EQ(scpi_exec_bdSend_fragmentedMemoryHandler(table, 8, 2, out), 1);   // rest of the first
    EXPECT_EQ(out[0], 'c');
    EXPECT_EQ(scpi_exec_bdSend_fragmentedMemoryHandler(table, 8, 4, out), 4);
    EXPECT_EQ(std::string(out, 4), "efgh");
    EXPECT_EQ(scpi_exec_bdSend_fragmentedMemoryHandler(table, 8, 8, out), 0);
}

TEST_F(BlockDataTest, MemoryAndHandlerSends)
{
    static const char hello[] = "hello";
    scpi_exec_startBdSend_memory(&link_, 5, hello, nullptr, nullptr);
    scpi_exec_bdSend_asciiHeader(&link_);
    EXPECT_EQ(drain(64), "#15hello");

    Source src;
    src.data = std::string(1234, 'z');
    Done done;
    done.result = -222;   // ignored on sending
    scpi_exec_startBdSend_handler(&link_, 1234, Source::give, &src, Done::call, &done);
    scpi_exec_bdSend_asciiHeader(&link_);
    EXPECT_EQ(drain(64), "#41234" + src.data);
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(link_.txBlock.status, 0);
    // "#41234" takes 6 of the 64 bytes, and the source is asked to fill the other 58 in the same
    // buffer.
    EXPECT_EQ(src.calls.front(), (std::pair<std::uint32_t, int>{0, 58}));   // 64 minus the header
}

// Once a length is announced, that many bytes must follow or the receiver loses its place. A
// source that fails or runs dry is therefore made up with zeros, and the status tells of it.
TEST_F(BlockDataTest, FailingOrShortSourceIsFilledWithZerosAndReported)
{
    Source src;
    src.data = "0123456789";
    src.failAt = 3;
    scpi_exec_startBdSend_handler(&link_, 10, Source::give, &src, nullptr, nullptr);
    scpi_exec_bdSend_asciiHeader(&link_);
    // The first buffer holds the 4 header characters and "012"; the call at offset 3 fails, and 7
    // zeros complete the announced 10 bytes.
    EXPECT_EQ(drain(7), "#210012" + std::string(7, '\0'));
    EXPECT_EQ(link_.txBlock.status, -200);

    // A source that stops giving bytes (returns 0) ends early: no stall.
    Source shortSrc;
    shortSrc.data = "abc";
    scpi_exec_startBdSend_handler(&link_, 6, Source::give, &shortSrc, nullptr, nullptr);
    EXPECT_EQ(drain(64), le32(0) + le32(6) + "abc" + std::string(3, '\0'));
    EXPECT_EQ(link_.txBlock.status, -200);

    // A file that shrank after its size was taken.
    std::string content(200000, 'f');
    kxtest::writeFile("/media/ram/shrink.bin", content);
    scpi_exec_startBdSend_file(&link_, "/media/ram/shrink.bin", nullptr, nullptr);
    scpi_exec_bdSend_asciiHeader(&link_);
    // The size was taken by the start call, so shrinking the file has to happen between start and
    // drain.
    fs::resize_file(kx_path("/media/ram/shrink.bin"), 1000);
    std::string out = drain(64);
    ASSERT_EQ(out.size(), 8 + content.size());   // "#6200000" and the announced length
    EXPECT_EQ(out.substr(0, 1008), "#6200000" + content.substr(0, 1000));
    // Only the first 1000 bytes and the last 100000 are compared; the 99000 between them are left
    // open.
    EXPECT_EQ(out.substr(out.size() - 100000), std::string(100000, '\0'));
    EXPECT_EQ(link_.txBlock.status, -200);
}

TEST_F(BlockDataTest, CancelSendReadsTheRestInPiecesAndCompletes)
{
    Source src;
    src.data = std::string(1000, 'a');
    Done done;
    scpi_exec_startBdSend_handler(&link_, 1000, Source::give, &src, Done::call, &done);
    char buffer[100];
    EXPECT_EQ(scpi_exec_handleBlockDataSend(&link_, buffer, 100), 100);   // 8 framing + 92 data
    // Forget the call that filled the buffer, so that only the reads made by the cancel are
    // compared.
    src.calls.clear();
    EXPECT_EQ(scpi_exec_cancelBlockDataSend(&link_), 0);
    EXPECT_FALSE(scpi_exec_sendingBlockData(&link_));
    EXPECT_EQ(done.calls, 1);
    // The cancel goes on at offset 92 and asks for at most 256 bytes at a time; the last piece is
    // 1000 - 860 = 140.
    std::vector<std::pair<std::uint32_t, int>> expected = {{92, 256}, {348, 256}, {604, 256}, {860, 140}};
    EXPECT_EQ(src.calls, expected);

    // A source that yields nothing ends the cancel early.
    Source empty;
    scpi_exec_startBdSend_handler(&link_, 1000, Source::give, &empty, nullptr, nullptr);
    scpi_exec_cancelBlockDataSend(&link_);
    EXPECT_EQ(empty.calls.size(), 1u);
    // A source that gives nothing counts as a failure in a running send, but not in a cancelled
    // one.
    EXPECT_EQ(link_.txBlock.status, 0);
}

// The reader passes the file on in windows, and the offsets given to the handler count within the
// window, not within the file. Unlike on sending, the result of the completion becomes the result
// of the call.
TEST_F(BlockDataTest, SynchronousReaderHandsTheWholeFileThroughTheWindow)
{
    std::string content;
    for (int k = 0; k < 300000; ++k)
        content += static_cast<char>('a' + k % 26);
    kxtest::writeFile("/korvane/cust/list/big.csv", content);
    Sink sink;
    // Each window has to be offered several times, as the sink takes at most 7000 bytes per call.
    sink.takeMax = 7000;
    Done done;
    done.result = -222;
    EXPECT_EQ(scpi_exec_startBdReadFile_handler(Sink::take, &sink, Done::call, &done,
                                                "/korvane/cust/list/big.csv"), -222);
    EXPECT_EQ(sink.data, content);
    EXPECT_EQ(done.calls, 1);
    for (std::uint32_t off : sink.offsets)
        EXPECT_LT(off, static_cast<std::uint32_t>(BD_READ_WINDOW));
    EXPECT_TRUE(calls().empty());

    done.result = 0;
    // Without a handler nothing is passed on, but the completion still runs.
    EXPECT_EQ(scpi_exec_startBdReadFile_handler(nullptr, nullptr, Done::call, &done, "/korvane/cust/list/big.csv"), 0);
    EXPECT_EQ(done.calls, 2);
}

TEST_F(BlockDataTest, SynchronousReaderFailures)
{
    Done done;
    // The null argument is never used, as a file that cannot be opened reaches neither the handler
    // nor the completion.
    EXPECT_EQ(scpi_exec_startBdReadFile_handler(Sink::take, nullptr, Done::call, &done, "/media/ram/none"), -200);
    EXPECT_EQ(done.calls, 0);

    // Storage files are made readable around the read, also when it fails.
    EXPECT_EQ(scpi_exec_startBdReadFile_handler(nullptr, nullptr, nullptr, nullptr, "/storage/none"), -200);
    EXPECT_EQ(calls(), (std::vector<std::string>{"read_storage", "protect_storage"}));
    kxtest::writeFile("/storage/list.csv", "1,2\n");
    Sink sink;
    EXPECT_EQ(scpi_exec_startBdReadFile_handler(Sink::take, &sink, nullptr, nullptr, "/storage/list.csv"), 0);
    EXPECT_EQ(sink.data, "1,2\n");
    // The log was not cleared in between, so it holds the two switches of the failed read and the
    // two of this one.
    EXPECT_EQ(calls().size(), 4u);

    // A handler that never takes a full window would leave the rest of the file unread.
    kxtest::writeFile("/media/ram/long.bin", std::string(200000, 'l'));
    Sink stuck;
    stuck.takeMax = 0;
    EXPECT_EQ(scpi_exec_startBdReadFile_handler(Sink::take, &stuck, nullptr, nullptr, "/media/ram/long.bin"), -200);
    // At the end of a file, bytes the handler leaves are simply not taken.
    kxtest::writeFile("/media/ram/short.bin", "abc");
    EXPECT_EQ(scpi_exec_startBdReadFile_handler(Sink::take, &stuck, nullptr, nullptr, "/media/ram/short.bin"), 0);
}

}  // namespace
