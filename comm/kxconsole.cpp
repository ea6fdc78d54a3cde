/*
 * Copies bytes from the input descriptor into a link and writes the link's answers to the output
 * descriptor, all on the calling thread. Each step handles its input and drains the answers before
 * the next read.
 */
#include "comm/kxconsole.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/kxdebug.h"
#include "scpi/scpi_link.h"

int kxconsole_inputFd = 0;
int kxconsole_outputFd = 1;
std::atomic<bool> kxconsole_inputEnded{false};

namespace {

// A caller that keeps calling after the end must not spin.
constexpr unsigned ENDED_PAUSE_US = 1000000;

}  // namespace

int Kxconsole_handle(scpi_link* link)
{
    if (kxconsole_inputEnded.load()) {
        usleep(ENDED_PAUSE_US);
        return -1;
    }
    char* wp = nullptr;
    const int room = kxcommOpenCmd(link, &wp);
    ssize_t n = 0;
    bool ended = false;
    if (room > 0) {
        do {
            n = ::read(kxconsole_inputFd, wp, static_cast<std::size_t>(room));
        } while (n < 0 && errno == EINTR);
        // Judged only when a read was made: with no room n also stays 0, which must not pass for
        // end of file.
        ended = n <= 0;
    }
    // A failed read leaves n at -1, so 0 is passed instead.
    kxcommCloseCmd(link, n > 0 ? static_cast<int>(n) : 0);
    int more = 0;
    do {
        scpi_link_doHandle(link);
        scpi_link_waitHandled(link);
        char* rp = nullptr;
        const int pending = kxcommPeekAns(link, &rp, nullptr);
        if (pending > 0) {
            [[maybe_unused]] ssize_t w = ::write(kxconsole_outputFd, rp, static_cast<std::size_t>(pending));
        }
        kxcommClearAns(link, pending, &more);
    } while (more != 0);
    // Acted on only after the loop, so answers still pending are written out before the reader
    // stops.
    if (ended) {
        printd("Kxconsole_handle(): end of the console input, the console reader stops\n");
        kxconsole_inputEnded.store(true);
        return -1;
    }
    return 0;
}

void Kxconsole_run(scpi_link* link)
{
    while (Kxconsole_handle(link) == 0) {
    }
}
