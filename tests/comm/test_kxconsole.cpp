// The console link over a pipe pair, with a stand-in executor.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "comm/kxconsole.h"
#include "scpi/scpi_link.h"
#include "support/sim_transport.h"

namespace {

// Runs the console reader on its own thread over two pipes and compares the answers byte for byte.
// The descriptors are globals, so they are set before the thread starts and put back to 0 and 1
// once it has been joined.
scpi_link consoleLink;

std::string readAvailable(int fd)
{
    std::string out;
    pollfd p{fd, POLLIN, 0};
    // An answer may arrive in several pieces, so reading goes on until 200 ms pass in silence or
    // the pipe ends.
    while (::poll(&p, 1, 200) == 1) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

TEST(Console, AnswersGoToTheOutputAndTheEndOfInputStopsTheReader)
{
    scpi_link_initAll(&link_list);
    scpi_link_init(&link_list, &consoleLink, 1024, 1024, "Console");
    kxtest::SimLineExecutor exec([](scpi_link*, std::string_view m) {
        if (m == "*IDN?")
            return std::string("KX,TEST,1,0");
        if (m == "BIG?")
            return std::string(2000, 'c');
        return std::string();
    });
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    kxconsole_inputFd = in[0];
    kxconsole_outputFd = out[1];
    std::thread reader([] { Kxconsole_run(&consoleLink); });
    ASSERT_EQ(::write(in[1], "*IDN?\n", 6), 6);
    EXPECT_EQ(readAvailable(out[0]), "KX,TEST,1,0\n");
    ASSERT_EQ(::write(in[1], "BIG?\n", 5), 5);
    // The answer of 2000 characters is longer than the 1024 passed to scpi_link_init, and must
    // still arrive whole with a single newline.
    EXPECT_EQ(readAvailable(out[0]), std::string(2000, 'c') + "\n");
    ::close(in[1]);  // end of the console input
    reader.join();   // the reader stops instead of spinning
    EXPECT_TRUE(kxconsole_inputEnded.load());
    EXPECT_EQ(Kxconsole_handle(&consoleLink), -1);
    ::close(in[0]);
    ::close(out[0]);
    ::close(out[1]);
    kxconsole_inputFd = 0;
    kxconsole_outputFd = 1;
}

}  // namespace
