// The MEMory rows: the RAM test table in both framings, list files through the
// list module's path operation (a recording fake), refused names, and the rows
// without an installed operation.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "scpi/scpi_exec_blockdata.h"
#include "support/kx_test_root.h"
#include "support/slot_override.h"
#include "tree_fixture.h"

using kxtest::SlotOverride;

namespace {

// Drives the MEMory leaves through the shared tree fixture and checks the answers, the queued
// errors and the bytes of blocks sent and received. List names are turned into paths by a fake
// list module, so the tests can see which file was written, verified or stored first. Transfers
// are tried in two framings: a text header with a digit count, and an 8-byte binary header with
// the length in its last four bytes. Refused units must leave both the transfer state and the
// files as they were.
class Memory : public treetest::Tree {};

std::string ramTable()
{
    // Written out: row r, column k holds k + r/10.
    const float values[55] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f,
                              1.1f, 2.1f, 3.1f, 4.1f, 5.1f, 6.1f, 7.1f, 8.1f, 9.1f, 10.1f, 11.1f,
                              1.2f, 2.2f, 3.2f, 4.2f, 5.2f, 6.2f, 7.2f, 8.2f, 9.2f, 10.2f, 11.2f,
                              1.3f, 2.3f, 3.3f, 4.3f, 5.3f, 6.3f, 7.3f, 8.3f, 9.3f, 10.3f, 11.3f,
                              1.4f, 2.4f, 3.4f, 4.4f, 5.4f, 6.4f, 7.4f, 8.4f, 9.4f, 10.4f, 11.4f};
    // The length is given explicitly because the table contains zero bytes, which would end a C
    // string early. It comes to 55 values of 4 bytes, or 220 bytes.
    return std::string(reinterpret_cast<const char*>(values), sizeof values);
}

TEST_F(Memory, RamTestTableInBothFramings)
{
    const std::string table = ramTable();
    // 1.0f little-endian, first entry.
    ASSERT_EQ(table.substr(0, 4), std::string("\x00\x00\x80\x3f", 4));
    run("MEM:RAM:TEST:DATA?");
    // Three length digits follow the sign, then the length 220.
    EXPECT_EQ(drainBlock(), "#3220" + table);
    run("MEM:RAM:TEST:READ?");
    // The binary header is four zero bytes and the length with its low byte first: dc is 13 times
    // 16 plus 12, which is 220.
    EXPECT_EQ(drainBlock(), std::string("\x00\x00\x00\x00\xdc\x00\x00\x00", 8) + table);
    EXPECT_TRUE(errors().empty());
}

// A list module stand-in: names become files under /korvane/cust/list, and
// anything but a plain file name is refused with -200 as the module does.
struct FakeLists {
    // The fakes capture nothing, so what they record has to be static. It is therefore shared
    // between objects, and the constructor clears it.
    static inline std::string stored;
    static inline std::string inUse = "/media/ram/list.csv";
    SlotOverride<decltype(Device_getListAbsolutePath)> path{
        Device_getListAbsolutePath, [](Device*, const char* name, char* out) {
            // A null name stands for the list in use, which has a path of its own outside the list
            // folder.
            if (name == nullptr) {
                std::strcpy(out, inUse.c_str());
                return 0;
            }
            if (std::strchr(name, '/') != nullptr || std::strcmp(name, "..") == 0 || name[0] == '\0' ||
                name[0] == '.')
                return -200;
            std::snprintf(out, 256, "/korvane/cust/list/%s", name);
            return 0;
        }};
    SlotOverride<decltype(Device_storeList)> store{Device_storeList, [](Device*, const char* name) {
                                                        stored += name == nullptr ? "<in use>" : name;
                                                        // Writes contents that no other step produces, so a
                                                        // block holding them proves that the list was stored
                                                        // before it was read.
                                                        kxtest::writeFile(inUse, "1e9;-10\n");
                                                        return 0;
                                                    }};
    static inline std::string verified;
    SlotOverride<decltype(Device_verifyList)> verify{Device_verifyList, [](Device*, const char* path) {
                                                         // Each path is closed with a semicolon, so the order
                                                         // and the number of checks can be read from one
                                                         // string.
                                                         verified += std::string(path) + ";";
                                                         return 0;
                                                     }};
    // The slot overrides are members and are in place before this body runs. The folders are
    // needed because received lists and the fake store write into them.
    FakeLists()
    {
        verified.clear();
        stored.clear();
        kxtest::makeDirs("/korvane/cust/list");
        kxtest::makeDirs("/media/ram");
    }
};

TEST_F(Memory, ListFileRoundTripInBothFramings)
{
    FakeLists lists;
    // The header announces 18 bytes, which is two lines of 9 characters with their newlines. The
    // file is complete only after the block has been fed.
    run("MEM:FILE:LIST:DATA \"sweep1\",#218");
    feedBlock("100e6;-5\n200e6;-7\n");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(kxtest::readFile("/korvane/cust/list/sweep1"), "100e6;-5\n200e6;-7\n");
    // Checked in its temporary beside the target before it replaced the file, then as stored.
    EXPECT_EQ(lists.verified.rfind("/korvane/cust/list/.FU.", 0), 0u) << lists.verified;
    // What follows the first semicolon must be just the final path, so there were exactly two
    // checks.
    EXPECT_EQ(lists.verified.substr(lists.verified.find(';') + 1), "/korvane/cust/list/sweep1;");
    run("MEM:FILE:LIST:DATA? \"sweep1\"");
    EXPECT_EQ(drainBlock(), "#218100e6;-5\n200e6;-7\n");
    run("MEM:FILE:LIST:READ? \"sweep1\"");
    // The length byte 12 is hexadecimal and means 18, the same size as in the text framing.
    EXPECT_EQ(drainBlock(), std::string("\x00\x00\x00\x00\x12\x00\x00\x00", 8) + "100e6;-5\n200e6;-7\n");
    EXPECT_EQ(lists.stored, "") << "a named list is sent as stored";

    // Without a name the list in use is stored first.
    run("MEM:FILE:LIST:DATA?");
    // One length digit and the length 8 fit the line written by the fake store.
    EXPECT_EQ(drainBlock(), "#181e9;-10\n");
    EXPECT_EQ(lists.stored, "<in use>");

    // Binary framing into a named file.
    run("MEM:FILE:LIST:WRIT \"b\"");
    // The header gives the length 3, and only the three bytes after it may reach the file.
    feedBlock(std::string("\x00\x00\x00\x00\x03\x00\x00\x00", 8) + "abc");
    EXPECT_EQ(kxtest::readFile("/korvane/cust/list/b"), "abc");
    EXPECT_TRUE(errors().empty());
}

TEST_F(Memory, RefusedNamesStartNoTransferAndTouchNoFile)
{
    FakeLists lists;
    // From the list folder the refused name leads up two levels and down to exactly this file, so
    // it would be overwritten if the name were used as given.
    kxtest::writeFile("/korvane/dev/serial", "keep");
    for (const char* unit : {"MEM:FILE:LIST:DATA \"../../dev/serial\",#14",
                             "MEM:FILE:LIST:WRIT \"../../dev/serial\"", "MEM:FILE:LIST:DATA? \"../x\"",
                             "MEM:FILE:LIST:READ? \"/etc/passwd\""}) {
        run(unit);
        if (std::strstr(unit, "WRIT") != nullptr) {
            // The host sends the binary block all the same: it is taken and dropped.
            EXPECT_TRUE(scpi_exec_receivingBlockData(&host)) << unit;
            // All 12 bytes, 8 of header and 4 of data, must be consumed although the name was
            // refused. Bytes left over would be read as commands.
            EXPECT_EQ(feedBlock(std::string("\x00\x00\x00\x00\x04\x00\x00\x00", 8) + "gone"), 12u) << unit;
        }
        EXPECT_FALSE(scpi_exec_receivingBlockData(&host)) << unit;
        EXPECT_FALSE(scpi_exec_sendingBlockData(&host)) << unit;
        EXPECT_EQ(errors(), std::vector<int32_t>{-200}) << unit;
    }
    EXPECT_EQ(kxtest::readFile("/korvane/dev/serial"), "keep");
    EXPECT_EQ(lists.stored, "");
}

TEST_F(Memory, ReceptionNeedsABlockHeader)
{
    FakeLists lists;
    kxtest::writeFile("/media/ram/list.csv", "in use\n");
    kxtest::writeFile("/korvane/cust/list/a", "stored\n");
    // The first unit has no block at all and the second has a plain number in its place. Both give
    // -224 before any file is opened for writing.
    run("MEM:FILE:LIST:DATA \"a\"");
    run("MEM:FILE:LIST:DATA \"a\",12");
    EXPECT_FALSE(scpi_exec_receivingBlockData(&host));
    EXPECT_EQ(errors(), (std::vector<int32_t>{-224, -224}));
    EXPECT_EQ(kxtest::readFile("/media/ram/list.csv"), "in use\n");
    EXPECT_EQ(kxtest::readFile("/korvane/cust/list/a"), "stored\n");
}

TEST_F(Memory, ListOperationsAreGuardedAndNamesHandedOn)
{
    // No fake is installed yet, so each of the four guarded leaves adds one -113.
    run("MEM:FILE:LIST:DATA? \"a\"");
    run("MEM:FILE:LIST:STOR \"a\"");
    run("MEM:FILE:LIST:DEL ALL");
    run("MEM:FILE:CORR:FLAT:DATA? \"a\"");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113, -113, -113, -113}));

    static std::string deleted;
    deleted.clear();
    SlotOverride del(Device_deleteList, [](Device*, const char* name) {
        deleted += std::string(name) + ";";
        return 0;
    });
    SlotOverride peek(Device_peekList, [](Device*, const char*, uint32_t* n) {
        *n = 42;
        return 0;
    });
    run("MEM:FILE:LIST:DEL ALL");
    run("MEM:FILE:LIST:DEL \"x\"");
    // The word ALL reaches the operation as an asterisk, while a quoted name arrives without its
    // quotes.
    EXPECT_EQ(deleted, "*;x;");
    EXPECT_EQ(run("MEM:FILE:LIST:PEEK? \"x\""), "42");
    EXPECT_TRUE(errors().empty());
}

TEST_F(Memory, ListNameCursorAnswersQuotedNames)
{
    SlotOverride current(Device_getCurrentListName, []() -> const char* { return "alpha"; });
    SlotOverride next(Device_getNextListName, []() -> const char* { return "beta"; });
    // The names come back in quotes, so the host can put an answer straight into the next unit.
    EXPECT_EQ(run("MEM:FILE:LIST?"), "\"alpha\"");
    EXPECT_EQ(run("MEM:FILE:LIST? NEXT"), "\"beta\"");
    // Not installed: the direct call gives no name.
    EXPECT_EQ(run("MEM:FILE:LIST? LAST"), "");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
}

TEST_F(Memory, FreeAnswersUsedThenFreeBytes)
{
    kxtest::makeDirs("/korvane/cust");
    // Gives the used part a known lower bound of 10000 bytes, whatever else is on the disk.
    kxtest::writeFile("/korvane/cust/big", std::string(10000, 'x'));
    const std::string answer = run("MEM:FILE:FREE?");
    const auto comma = answer.find(',');
    // Free space moves with everything else on the disk; the used part does not.
    const std::string all = run("MEM:FILE:FREE:ALL?");
    // Only the part up to the comma is compared, since the free space may change between the two
    // queries.
    EXPECT_EQ(answer.substr(0, comma + 1), all.substr(0, all.find(',') + 1));
    ASSERT_NE(comma, std::string::npos) << answer;
    // Read as 64-bit numbers, because disk sizes easily pass the 32-bit range.
    const unsigned long long used = std::stoull(answer.substr(0, comma));
    const unsigned long long free = std::stoull(answer.substr(comma + 1));
    EXPECT_GE(used, 10000u);
    EXPECT_GT(free, 0u);
    EXPECT_EQ(answer.find_first_not_of("0123456789,"), std::string::npos) << answer;
    // Like DIAGnostic, the MEMory root refuses a suffix of 2, so the leaf that has just answered
    // now gives -113.
    run("MEM2:FILE:FREE?");
    EXPECT_EQ(errors(), std::vector<int32_t>{-113});
}

TEST_F(Memory, PhaseNoiseBuffersSendEmptyBlocksAndCountsZero)
{
    run("MEM:RAM:FNA:READ?");
    // Eight zero bytes are a complete header with the length 0. The host gets a valid empty block
    // and does not wait for data, and the size queries below agree with a 0.
    EXPECT_EQ(drainBlock(), std::string("\x00\x00\x00\x00\x00\x00\x00\x00", 8));
    run("MEM:RAM:FNB2:READ?");
    EXPECT_EQ(drainBlock(), std::string("\x00\x00\x00\x00\x00\x00\x00\x00", 8));
    run("MEM:RAM:FD1:READ?");
    EXPECT_EQ(drainBlock(), std::string("\x00\x00\x00\x00\x00\x00\x00\x00", 8));
    EXPECT_EQ(run("MEM:RAM:FNA3:SIZE?"), "0");
    EXPECT_EQ(run("MEM:RAM:FNB3:SAMP?"), "0");
    EXPECT_EQ(run("MEM:RAM:FD3:SIZE?"), "0");
    EXPECT_TRUE(errors().empty());
}

}  // namespace
