// The front-panel link against the simulated panel: opening and identification,
// transmit ports, the reader step with its reply buffer, and how the link closes.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/kxhc.h"
#include "comm/kxtest_sim_panel.h"
#include "device/device_config.h"
#include "scpi/scpi_link.h"
#include "support/sim_transport.h"

using kxtest::SimPanel;
using Items = std::vector<std::string>;

namespace {

// The serial number and the simulated panel have to be of the same kind, so start() sets both from
// its one argument.
constexpr char AT91_SN[] = "100-200000000-0001";
constexpr char STM_SN[] = "100-400000000-0001";

scpi_link hcLink;

void prepareLink()
{
    // The link joins the global link_list once per process, while the fixture is rebuilt for each
    // test. Later calls only flush it, so bytes left by one test do not run into the next.
    static bool made = false;
    if (!made) {
        made = true;
        scpi_link_initAll(&link_list);
        scpi_link_init(&link_list, &hcLink, 256, 256, "HC Front Panel");
    }
    scpi_link_flush(&hcLink);
}

class Panel : public ::testing::Test {
protected:
    // Prepares everything but the connection: serial number, command link, panel, then a reset
    // link record. The tests call Kxhc_open() themselves because its result is what many of them
    // check.
    void start(SimPanel::Kind kind)
    {
        std::snprintf(device_config_sn, sizeof device_config_sn, "%s", kind == SimPanel::Kind::stm ? STM_SN : AT91_SN);
        prepareLink();
        // The new panel is constructed before the assignment destroys the old one, so a test that
        // calls start() repeatedly stops the previous panel first.
        panel_ = std::make_unique<SimPanel>(KXHC_DEVICE, kind);
        Kxhc_init(&kxhc);
    }
    void TearDown() override
    {
        // The link is closed while the panel still exists. Tests that have already closed it, or
        // never opened it, come through here too.
        Kxhc_close(&kxhc);
        if (panel_)
            panel_->stop();
        device_config_sn[0] = '\0';
    }
    int write(const std::string& line) { return Kxhc_writeAsync(&kxhc, static_cast<int>(line.size()), line.data()); }

    std::unique_ptr<SimPanel> panel_;
};

TEST_F(Panel, At91IdentificationIsComparedOnItsFirst13Bytes)
{
    struct Case {
        const char* reply;
        bool accepted;
    };
    // The accepted text is 2 letters, 10 zeros and a newline, 13 bytes. With a leading space the
    // first 13 bytes are the space, the letters and the zeros, so the comparison fails although
    // the right text is inside.
    const Case cases[] = {
        {"HC0000000000\n", true},
        {"HC0000000000\nAT91 panel 2.1\n", true},  // whatever follows the 13 bytes
        {" HC0000000000\n", false},                // a byte before the letters
        {"HC000000000\n", false},                  // one zero fewer: 12 bytes, waited for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        start(SimPanel::Kind::at91);
        panel_->setIdentification(c.reply);
        EXPECT_EQ(Kxhc_open(&kxhc, KXHC_DEVICE, 0), c.accepted ? 0 : -1);
        EXPECT_EQ(Kxhc_connected(&kxhc), c.accepted ? 1 : 0);
        // A refused panel has seen the same three items as an accepted one; E003 is issued only
        // after the reply has matched.
        Items expected{"E006", "E00A", "*IDN?\n"};
        if (c.accepted)
            expected.push_back("E003");
        EXPECT_EQ(panel_->items(), expected);
        for (const SimPanel::Entry& e : panel_->log())
            EXPECT_EQ(e.access, O_WRONLY);  // every request and write on the write descriptor
        if (c.accepted) {
            // txPort was reset: the first update selects port 1 again.
            panel_->clearLog();
            EXPECT_EQ(write(": \n"), 0);
            EXPECT_EQ(panel_->items(), (Items{"E00A", ": \n"}));
        }
        Kxhc_close(&kxhc);
        panel_->stop();
    }
}

TEST_F(Panel, SilentAt91PanelCostsOneBoundedAttempt)
{
    start(SimPanel::Kind::at91);
    // No value means no reply at all, so the open has to run into its own time limit instead of
    // refusing a wrong text.
    panel_->setIdentification(std::nullopt);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Kxhc_open(&kxhc, KXHC_DEVICE, 0), -1);
    const auto took = std::chrono::steady_clock::now() - t0;
    // The lower bound sits just under two seconds to allow for timer rounding; the wide upper one
    // leaves room for a loaded machine.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(6000));
    EXPECT_EQ(Kxhc_connected(&kxhc), 0);
    EXPECT_EQ(kxhc.readDescriptor.fd, -1);
    EXPECT_EQ(kxhc.writeDescriptor.fd, -1);
    // The given-up wait is not left behind.
    EXPECT_TRUE(SimPanel::waitUntil([&] { return panel_->waiting() == 0; }));
}

TEST_F(Panel, RefusedAttemptsAreTwoSecondsApart)
{
    start(SimPanel::Kind::at91);
    panel_->setIdentification(" HC0000000000\n");
    const auto t0 = std::chrono::steady_clock::now();
    // The last argument is the number of further attempts: 0 gave one round of requests above, 1
    // gives two rounds with one pause between them.
    EXPECT_EQ(Kxhc_open(&kxhc, KXHC_DEVICE, 1), -1);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(6000));
    EXPECT_EQ(panel_->items(), (Items{"E006", "E00A", "*IDN?\n", "E006", "E00A", "*IDN?\n"}));
}

TEST_F(Panel, StmPanelIsSelectedWithoutIdentification)
{
    start(SimPanel::Kind::stm);
    EXPECT_EQ(Kxhc_open(&kxhc, KXHC_DEVICE, 0), 0);
    EXPECT_EQ(kxhc.stmMode, 1);
    EXPECT_EQ(Kxhc_connected(&kxhc), 1);
    EXPECT_EQ(panel_->items(), Items{"E008"});
}

TEST_F(Panel, AnswersGoOutOnPort2AndUpdatesOnPort1)
{
    start(SimPanel::Kind::stm);
    ASSERT_EQ(Kxhc_open(&kxhc, KXHC_DEVICE, 0), 0);
    // Stands in for the command execution: *IDN? gets an answer, any other line an empty one.
    kxtest::SimLineExecutor exec([](scpi_link*, std::string_view m) {
        return m == "*IDN?" ? std::string("KX,PANEL") : std::string();
    });
    panel_->clearLog();
    EXPECT_EQ(write("A\n"), 0);
    panel_->push("*IDN?\n", 2);
    EXPECT_EQ(Kxhc_handle(&kxhc, &hcLink), 0);
    EXPECT_EQ(write("B\n"), 0);
    EXPECT_EQ(write("C\n"), 0);
    // A port is selected only when it changes. A selects port 1, the answer switches to port 2
    // with E00B, B has to switch back with E00A, and C follows without a request.
    EXPECT_EQ(panel_->items(), (Items{"E00A", "A\n", "E007", "E00B", "KX,PANEL\n", "E00A", "B\n", "C\n"}));
    const std::vector<std::pair<std::string, int>> ports{{"A\n", 1}, {"KX,PANEL\n", 2}, {"B\n", 1}, {"C\n", 1}};
    EXPECT_EQ(panel_->writes(), ports);
}

TEST_F(Panel, Port1RepliesFillTheReplyBufferUntilItIsFull)
{
    start(SimPanel::Kind::stm);
    ASSERT_EQ(Kxhc_open(&kxhc, KXHC_DEVICE, 0), 0);
    panel_->push(std::string(15, 'r'), 1);
    EXPECT_EQ(Kxhc_handle(&kxhc, &hcLink), 0);
    EXPECT_EQ(kxhc.replyCount, 15);
    testing::internal::CaptureStderr();
    // 15 bytes are stored and 20 more do not fit. The new chunk is dropped whole, not cut, and the
    // step still returns 0, so the reader goes on.
    panel_->push(std::string(20, 's'), 1);
    EXPECT_EQ(Kxhc_handle(&kxhc, &hcLink), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kxhc_handle() error: master taskit buffer full\n");
    EXPECT_EQ(kxhc.replyCount, 15);
    EXPECT_EQ(std::string(kxhc.replyBuffer, 15), std::string(15, 'r'));
    char text[KXHC_REPLY_SIZE];
    EXPECT_FALSE(Kxhc_takeReply(&kxhc, text, sizeof text));  // no newline yet
    // The single newline still fits behind the 15 bytes and completes the line. Taking the reply
    // strips the newline and empties the buffer.
    panel_->push("\n", 1);
    EXPECT_EQ(Kxhc_handle(&kxhc, &hcLink), 0);
    ASSERT_TRUE(Kxhc_takeReply(&kxhc, text, sizeof text));
    EXPECT_EQ(std::string(text), std::string(15, 'r'));
    EXPECT_EQ(kxhc.replyCount, 0);
    // Nothing of it reached the command buffer.
    char* rp = nullptr;
    EXPECT_EQ(kxcommPeekAns(&hcLink, &rp, nullptr), 0);
    kxcommClearAns(&hcLink, 0, nullptr);
    EXPECT_EQ(hcLink.cmdLen, 0);
}

TEST_F(Panel, FailedWriteClosesTheLinkAndWakesTheReader)
{
    start(SimPanel::Kind::at91);
    ASSERT_EQ(Kxhc_open(&kxhc, KXHC_DEVICE, 0), 0);
    int readerResult = 0;
    std::thread reader([&] { readerResult = Kxhc_handle(&kxhc, &hcLink); });
    // The write may fail only once the reader is blocked in its wait; otherwise the test would not
    // show that closing the link wakes it.
    ASSERT_TRUE(SimPanel::waitUntil([&] { return panel_->waiting() == 1; }));
    panel_->failWrites(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(write("SYST:COMM:CONN LAN\n"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Kxhc_writeAsync() error: write() failed (maybe no front panel installed?)\n"
              "Kxhc_writeAsync() error: write() failed, closing link\n");
    reader.join();
    // Reading the result is free of a race because join() comes first.
    EXPECT_EQ(readerResult, -1);
    // The descriptors stay for the reader thread to close; nothing more goes out.
    EXPECT_GE(kxhc.readDescriptor.fd, 0);
    EXPECT_EQ(Kxhc_connected(&kxhc), 0);
    const std::size_t logged = panel_->log().size();
    EXPECT_EQ(write("SYST:COMM:DISC LAN\n"), -1);
    EXPECT_EQ(Kxhc_handle(&kxhc, &hcLink), -1);
    // An unchanged log shows that both refused calls stopped before touching the device.
    EXPECT_EQ(panel_->log().size(), logged);
    Kxhc_close(&kxhc);
    EXPECT_EQ(kxhc.readDescriptor.fd, -1);
}

TEST_F(Panel, ReaderEndsAtEndOfFileAndAfterRepeatedReadFailures)
{
    start(SimPanel::Kind::stm);
    ASSERT_EQ(Kxhc_open(&kxhc, KXHC_DEVICE, 0), 0);
    // End of file ends the reader at the first step, whereas failures are counted: the first
    // KXHC_READ_FAILURES_MAX - 1 steps return 0 and the next one returns -1.
    panel_->pushEndOfFile();
    EXPECT_EQ(Kxhc_handle(&kxhc, &hcLink), -1);

    Kxhc_close(&kxhc);
    Kxhc_init(&kxhc);
    ASSERT_EQ(Kxhc_open(&kxhc, KXHC_DEVICE, 0), 0);
    panel_->stop();  // every wait and read now fails
    int steps = 0;
    // The cap of 100 keeps the test from hanging if the failures were never reported.
    while (steps < 100 && Kxhc_handle(&kxhc, &hcLink) == 0)
        steps++;
    EXPECT_EQ(steps, KXHC_READ_FAILURES_MAX - 1);
}

TEST_F(Panel, ClosedRecordRefusesEverything)
{
    // The panel is there but the link is not opened, so the refusals come from the record's state,
    // not from the device.
    start(SimPanel::Kind::stm);
    EXPECT_EQ(Kxhc_connected(&kxhc), 0);
    EXPECT_EQ(Kxhc_connected(nullptr), 0);
    EXPECT_EQ(write("X\n"), -1);
    EXPECT_EQ(Kxhc_writeAsync(nullptr, 2, "X\n"), -1);
    EXPECT_EQ(Kxhc_handle(&kxhc, &hcLink), -1);
    char b[4];
    EXPECT_EQ(Kxhc_read(&kxhc, 4, b), -1);
    EXPECT_TRUE(panel_->log().empty());
}

}  // namespace
