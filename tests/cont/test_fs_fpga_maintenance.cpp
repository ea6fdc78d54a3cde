// FS FPGA maintenance against the simulated module: the test menu on a pipe,
// the configuration upload with its signature and verify checks against the
// flash model, the reconfiguration that reloads the FPGA model from it.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cont/fs_fpga.h"
#include "cont/fs_fpga_maintenance.h"
#include "core/firmware.h"
#include "hw/sri.h"
#include "platform/kx_generic_io.h"
#include "platform/kx_gio_sim_w25q.h"
#include "support/fs_link_fixture.h"
#include "support/kx_test_root.h"
#include "support/signing_key.h"

namespace {

using Strings = std::vector<std::string>;

using UnitKey = kxtest::SigningKey;

// The key is made on first use and then shared by the whole program, so the public half that SetUp
// writes belongs to the same pair that the tests sign with.
const UnitKey& unitKey()
{
    static UnitKey k;
    return k;
}

// An image of a few pages; its first byte is what the FPGA model looks for.
std::string image()
{
    // 600 bytes make two full 256-byte flash pages and a partial one. The pattern repeats after 61
    // bytes, which does not divide 256, so neighbouring pages differ and a page written to the
    // wrong place would not compare equal.
    std::string s;
    for (int i = 0; i < 600; i++)
        s.push_back(static_cast<char>(0x30 + i % 61));
    return s;
}

class Maintenance : public kxtest::FsLinkFixture {
protected:
    void SetUp() override
    {
        // The base fixture has to be set up before the link can start. The trace is cleared last,
        // so that the tests see only the traffic they cause and not that of the start-up.
        FsLinkFixture::SetUp();
        ASSERT_EQ(startLink(), 0) << startOutput;
        kxtest::writeFile(FIRMWARE_PUBLIC_KEY, unitKey().publicPem());
        kx_gio_sim_w25qPreload(0, {0xA0, 0xA1});  // the configuration running now
        trace.clear();
    }
    // Runs the menu on the given input; returns its output.
    std::string menu(const std::string& input, int* rc = nullptr, std::string* rest = nullptr)
    {
        // The whole input goes into the pipe before the menu runs, so it must fit the pipe's
        // buffer or the write would block with nobody reading. Closing the write end lets the menu
        // meet the end of the input instead of waiting for more.
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], input.data(), input.size()), ssize_t(input.size()));
        close(fds[1]);
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&text, &size);
        ::testing::internal::CaptureStdout();
        int result = FS_FPGA_testOn(link(), fds[0], out, 1);
        // A memstream's text pointer and size are valid only after a flush or close, so the stream
        // is closed before the text is used; the buffer then belongs to the caller and is freed
        // below.
        std::fclose(out);
        // The menu's own stream comes first and captured stdout after it, so the order of lines
        // between the two is not kept. Tests can rely on order only within one of them.
        std::string output = text + ::testing::internal::GetCapturedStdout();
        std::free(text);
        // What the menu left unread is taken from the pipe. With the write end closed, an empty
        // pipe gives 0 here and not a hang, and the result is an empty string.
        if (rest != nullptr) {
            char b[64];
            ssize_t n = read(fds[0], b, sizeof b);
            *rest = std::string(b, n > 0 ? std::size_t(n) : 0);
        }
        close(fds[0]);
        if (rc != nullptr)
            *rc = result;
        return output;
    }
    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
    int held() { return SRI_getBit(&link()->control, FS_FPGA_CTRL_RESET); }
};

TEST_F(Maintenance, WithoutARecordTheMenuReportsIt)
{
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    EXPECT_EQ(FS_FPGA_testOn(nullptr, 0, out, 1), -200);
    std::fclose(out);
    EXPECT_STREQ(text, "FS_FPGA_test() error: fs_fpga is NULL\n");
    std::free(text);
}

TEST_F(Maintenance, EntriesPrintTheirLinesAndSendTheirCommands)
{
    int rc = -1;
    std::string rest;
    // Covers a plain entry, an entry with a hexadecimal argument, an empty line, an unknown word
    // and the exit, followed by text that belongs to a later reader.
    std::string out = menu("1\n4,1A2B\n\nxyz\n0\nafter", &rc, &rest);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(has(out, "FS_FPGA_test() - FS_FPGA test parser\n    0          Exit test parser\n"));
    EXPECT_TRUE(has(out, "Read status register\n    0x00580000\n    TRGI 1, PULI 0, RLD1 1, RLD0 1\n"
                         "    SPR (SPI received data count) 0\nRead XADC register\n    0x00064977\n    ADC 100\n"))
        << out;
    EXPECT_TRUE(has(out, "Send data to CONT USER DAC\n"));
    EXPECT_TRUE(has(out, "Exit test parser\n"));
    // Five lines after the first menu: the menu shows six times.
    std::size_t menus = 0;
    for (std::size_t at = out.find("FS_FPGA test parser"); at != std::string::npos; at = out.find("FS_FPGA test parser", at + 1))
        menus++;
    EXPECT_EQ(menus, 5u);
    // The 2-byte value, most significant first, to slave 3 of bus 2.
    FS_FPGA_flush();  // the flipped half reaches the module on the transmit thread
    Strings buf = trace.fsBytes("buf");
    const Strings dac{"820203", "911A2B", "84"};  // select slave 3 of bus 2, the bytes, deselect
    // The search wants the three commands next to each other and in this order; another command
    // between select and deselect would fail it.
    EXPECT_NE(std::search(buf.begin(), buf.end(), dac.begin(), dac.end()), buf.end())
        << ::testing::PrintToString(buf);
    // Nothing past its own lines was taken from the input.
    EXPECT_EQ(rest, "after");
}

TEST_F(Maintenance, TheEndOfTheInputEndsTheMenu)
{
    int rc = -1;
    // No "0" line is given here, so the exit comes from the end of the input, and it counts as a
    // normal end with result 0.
    std::string out = menu("1\n", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(has(out, "Exit test parser\n"));
    out = menu("", &rc);
    EXPECT_EQ(rc, 0);
}

TEST_F(Maintenance, ASignedImageIsErasedWrittenComparedReleasedAndPulsed)
{
    const std::string img = image();
    kxtest::writeFile(FS_FPGA_BITSTREAM_FILE, img);
    kxtest::writeFile(std::string(FS_FPGA_BITSTREAM_FILE) + ".sig", unitKey().sign(img));
    std::string out = menu("6\n0\n");
    EXPECT_TRUE(has(out, "FS_FPGA_uploadBitstream(): W25Q_eraseRange() status 0\n")) << out;
    EXPECT_TRUE(has(out, "FS_FPGA_compareBitstream(): W25Q_compareBinary() status 0\n"));
    EXPECT_TRUE(has(out, "FS_FPGA_uploadBitstream(): W25Q_writeBinary() status 0\n"));
    auto flash = kx_gio_sim_w25qContents(0, 600);
    EXPECT_EQ(std::string(flash.begin(), flash.end()), img);
    ASSERT_FALSE(kx_gio_sim_w25qOperations().empty());
    // Flash programming can only clear bits, so the erase has to come before the writes. One 64 KB
    // block at address 0 covers the 600 bytes.
    EXPECT_EQ(kx_gio_sim_w25qOperations().front(), "erase64k 0x0");
    EXPECT_EQ(held(), 0);
    EXPECT_EQ(kx_gio_sim_fsReconfigurations(), 1);
    // The FPGA runs the new configuration and answers again.
    std::uint8_t b[4];
    // The answer to this read shows that the FPGA model found the new image when it was
    // reconfigured; compare the erase test, where the same read fails.
    EXPECT_EQ(FS_KXCONT_readRegister(link(), 0, 5, 4, b), 0);
}

TEST_F(Maintenance, AnUnsignedOrMissingImageErasesNothing)
{
    struct Case {
        const char* what;
        bool file, signature;
        const char* line;
    };
    const Case cases[] = {
        {"missing", false, false, "FS_FPGA_uploadBitstream() error: could not open </root/zadu_ax3_top.bin>\n"
                                  "FS_FPGA_uploadBitstream(): file open status -200\n"},
        {"unsigned", true, false, "FS_FPGA_uploadBitstream() error: </root/zadu_ax3_top.bin> is not signed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files may be left over from an earlier test or case, and a leftover signature would
        // change what the case checks.
        std::remove(kxtest::hostPath(FS_FPGA_BITSTREAM_FILE).c_str());
        std::remove(kxtest::hostPath(std::string(FS_FPGA_BITSTREAM_FILE) + ".sig").c_str());
        if (c.file)
            kxtest::writeFile(FS_FPGA_BITSTREAM_FILE, image());
        // The counter is not reset between the cases, so the check is on its increase.
        const int before = kx_gio_sim_fsReconfigurations();
        std::string out = menu("6\n0\n");
        EXPECT_TRUE(has(out, c.line)) << out;
        EXPECT_TRUE(has(out, "FS_FPGA_uploadBitstream(): W25Q_eraseRange() status -200\n"));
        EXPECT_TRUE(has(out, "FS_FPGA_uploadBitstream(): W25Q_writeBinary() status -200\n"));
        // The refusal has to come before the first flash operation, as an erase would already have
        // destroyed the running configuration.
        EXPECT_TRUE(kx_gio_sim_w25qOperations().empty());
        // The old configuration is intact: released and reloaded.
        EXPECT_EQ(held(), 0);
        EXPECT_EQ(kx_gio_sim_fsReconfigurations(), before + 1);
        std::uint8_t b[4];
        EXPECT_EQ(FS_KXCONT_readRegister(link(), 0, 5, 4, b), 0);
    }
}

TEST_F(Maintenance, AFailedVerifyKeepsTheFpgaHeld)
{
    const std::string img = image();
    kxtest::writeFile(FS_FPGA_BITSTREAM_FILE, img);
    kxtest::writeFile(std::string(FS_FPGA_BITSTREAM_FILE) + ".sig", unitKey().sign(img));
    // The image is signed correctly, so the upload gets past the signature check and the failure
    // comes from comparing the flash contents.
    kxtest::BusTrace::set("w25q.badbyte", "300");
    std::string out = menu("6\n0\n");
    EXPECT_FALSE(has(out, "W25Q_compareBinary() status 0\n")) << out;
    EXPECT_TRUE(has(out, "FPGA kept in reset"));
    // Releasing the FPGA would make it load a damaged configuration, so it stays held and no
    // reconfiguration is counted.
    EXPECT_EQ(held(), 1);
    EXPECT_EQ(kx_gio_sim_fsReconfigurations(), 0);
    // Callers that do not read the printed text must see the failure in the return value too.
    EXPECT_NE(FS_FPGA_uploadBitstream(link(), FS_FPGA_BITSTREAM_FILE), 0);
}

TEST_F(Maintenance, ErasingTheFlashLeavesTheFpgaUnconfigured)
{
    std::string out = menu("3\n0\n");
    EXPECT_TRUE(has(out, "Erase config flash: done\n"));
    EXPECT_EQ(kx_gio_sim_fsReconfigurations(), 1);
    std::uint8_t b[4];
    // The FPGA was reconfigured once from a blank flash, so it has nothing to run and the read
    // fails.
    EXPECT_NE(FS_KXCONT_readRegister(link(), 0, 5, 4, b), 0);
}

TEST_F(Maintenance, TheThroughputTestRunsItsSecondPassInARealTimeTask)
{
    // The test clock moves on with each read, so the measured time cannot come out as zero.
    clock.stepPerRead(1000);  // the stopwatch reads the test clock
    EXPECT_EQ(FS_FPGA_throughputTest(link()), 0);
    std::uint64_t imm = 0, buf = 0;
    FS_FPGA_throughputTestResults(&imm, &buf);
    EXPECT_GT(imm, 0u);
    EXPECT_GT(buf, 0u);
}

TEST_F(Maintenance, ClockAdcAndResetEntries)
{
    struct Case {
        const char* input;
        const char* line;
        Strings imm;
    };
    // F402 sets the bits of the mask in a register and F403 clears them. The converter choice
    // first clears both bits of mask 6 and then sets its own; without the clear, going from 6 to 4
    // would leave 6 in place.
    const Case cases[] = {
        {"13,1\n0\n", "Enable external clock driver, switch to external clock\n", {"F4020500040000"}},
        {"13,0\n0\n", "Switch to internal clock, disable external clock driver\n", {"F4030500040000"}},
        {"14,2\n0\n", "Select user ADC version LTC 1950 ns\n", {"F4030600000006", "F4020600000004"}},
        {"14,7\n0\n", "Select user ADC version LTC 880 ns\n", {"F4030600000006", "F4020600000006"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        trace.clear();
        std::string out = menu(c.input);
        EXPECT_TRUE(has(out, c.line)) << out;
        EXPECT_EQ(trace.fsBytes("imm"), c.imm);
    }
    EXPECT_EQ(SRI_getBit(&link()->control, FS_FPGA_CTRL_CLOCK_DRIVER), 0);
    // Reset: held, pulsed, released; the FPGA reloads the configuration it has.
    std::string out = menu("7\n0\n");
    EXPECT_TRUE(has(out, "Reset FPGA\n"));
    EXPECT_EQ(kx_gio_sim_fsReconfigurations(), 1);
    EXPECT_EQ(held(), 0);
}

TEST_F(Maintenance, TheTestSequenceRunsItsPassCount)
{
    std::string out = menu("2\n0\n");
    EXPECT_TRUE(has(out, "Test sequence (uses DDR3 SDRAM)\n    done\n")) << out;
    // The programs go through the buffered path, so the trace is complete only after this flush.
    FS_FPGA_flush();
    Strings buf = trace.fsBytes("buf");
    // Two programs of one pass: each a label, 85 register writes and a jump.
    EXPECT_EQ(std::count(buf.begin(), buf.end(), "D00500"), 2);
    EXPECT_EQ(std::count(buf.begin(), buf.end(), "D00501"), 2);
}

TEST(MaintenanceHelpers, BitsOfAByte)
{
    // 0xA5 reads the same in both directions; it is 0x01 that fixes the order, most significant
    // bit first, and that leading zeros are kept.
    EXPECT_STREQ(int8_binstr(0xA5), "10100101");
    EXPECT_STREQ(int8_binstr(0x01), "00000001");
}

}  // namespace
