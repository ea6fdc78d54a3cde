// A simulated host link for tests: it runs the hand-off cycle of a link exactly as
// a reader thread of a host link does (open / read / END / close, handle request
// and wait, peek / send / clear while more follows), with chosen read chunking,
// END marks and a chosen answer send size, and records what it saw.
//
// Executor side, pick one:
//  - a real executor running on another thread (scpi_execute in a loop), or
//  - a serve function given to SimTransport that runs one executor step for the
//    link on the transport's own thread (as a command file does), or
//  - SimLineExecutor below: a small stand-in executor thread that answers whole
//    lines through a handler, for host-link tests that need no command tree.
//
// Typical use:
//   kxtest::SimTransport t(&link);
//   ASSERT_TRUE(t.send("*IDN?\n", 3));      // three-byte reads
//   EXPECT_EQ(t.receive(), "...\n");
//   t.send("*IDN?", 64, /*end=*/true);      // GPIB-style message ended by END
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "scpi/scpi_link.h"

namespace kxtest {

// One read of the transport: the room the link offered, the bytes written into
// it and whether the read ended with END (kxcommEndCmd was called with count).
struct SimRead {
    int room;
    int count;
    bool end;
};

// One answer piece the transport took: its bytes and the more flag it saw.
struct SimPiece {
    std::string bytes;
    int more;
};

class SimTransport {
public:
    // Runs one executor step for the link on the transport's thread; it is called
    // after every handle request, before the wait.
    using Serve = std::function<void(scpi_link*)>;

    explicit SimTransport(scpi_link* link, Serve serve = {});

    // Delivers bytes in reads of at most chunk bytes each (and never more than the
    // room). With end, the read that carries the last byte is marked END
    // (kxcommEndCmd). After every read one hand-off runs: handle request, wait,
    // answers taken while more is 1. A room of 0 still runs the hand-off, and the
    // bytes wait. Returns false when the link stalled: maxIdleCycles hand-offs in
    // a row that neither took a byte nor gave an answer byte, or a more flag that
    // never clears.
    bool send(std::string_view bytes, std::size_t chunk = static_cast<std::size_t>(-1),
              bool end = false);

    // One hand-off without new bytes (steps 2 to 4 of the cycle).
    void poll();

    // The answer bytes taken since the last call.
    std::string receive();

    // At most this many answer bytes are taken per peek (a slow peer); 0: all.
    void setSendLimit(std::size_t limit) { sendLimit_ = limit; }
    void setMaxIdleCycles(int cycles) { maxIdleCycles_ = cycles; }

    // kxcommEvent and kxcommClear from the transport's thread.
    void event(KX_EVENT e) { kxcommEvent(link_, e); }
    void clear() { kxcommClear(link_); }

    const std::vector<SimRead>& reads() const { return reads_; }
    const std::vector<SimPiece>& pieces() const { return pieces_; }
    void clearLog();

    scpi_link* link() const { return link_; }

private:
    // Steps 2 to 4; returns the answer bytes taken, or -1 when more never cleared.
    int handOff();

    scpi_link* link_;
    Serve serve_;
    std::size_t sendLimit_ = 0;
    int maxIdleCycles_ = 1000;
    std::string answer_;
    std::vector<SimRead> reads_;
    std::vector<SimPiece> pieces_;
};

// A stand-in executor: a thread that waits on the wake-up signal (with a
// monotonic deadline, so it also runs a periodic pass) and serves every link of
// link_list that asked for handling, under the device access lock. A program
// message is a line ended by a newline or by the END byte; each one goes to the
// handler, and a non-empty result is answered followed by one newline. Answers
// longer than the answer buffer go out in pieces with more set. A device clear
// empties the link; events are collected. A full buffer without a terminator is
// taken as one line, so the link never stalls.
class SimLineExecutor {
public:
    using Handler = std::function<std::string(scpi_link* link, std::string_view message)>;

    explicit SimLineExecutor(Handler handler, bool threaded = true);
    ~SimLineExecutor();
    SimLineExecutor(const SimLineExecutor&) = delete;
    SimLineExecutor& operator=(const SimLineExecutor&) = delete;

    // One step on one link (the caller holds deviceAccessMutex), for the inline
    // mode: SimTransport t(&link, [&](scpi_link* l) { exec.serve(l); });
    void serve(scpi_link* link);

    // Events taken from links, in order; device clears seen.
    std::vector<KX_EVENT> events() const;
    int clears() const { return clears_.load(); }
    int steps() const { return steps_.load(); }

private:
    void run();

    Handler handler_;
    std::map<scpi_link*, std::string> held_;   // answer bytes not yet in the buffer
    mutable pthread_mutex_t eventsLock_ = PTHREAD_MUTEX_INITIALIZER;
    std::vector<KX_EVENT> events_;
    std::atomic<int> clears_{0};
    std::atomic<int> steps_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kxtest
