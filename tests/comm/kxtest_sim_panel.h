// A simulated front panel behind /dev/kxhc for tests: a Unix socket at the device
// path under the scratch root that speaks the request layout of
// platform/kx_chardev.h. It plays the panel's side of the link:
//   - kind AT91 (answers "*IDN?" with its identification, which a test can change
//     or withhold) or STM (answers "DIAG:EE:WC?" on port 1 when given a reply);
//   - input lines tagged with the port they come on (STM: 1 replies, 2 commands);
//   - a log of every request and write in order, each with the transmit port in
//     force and the open mode of the descriptor it came on;
//   - writes that fail on demand.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kx_chardev.h"
#include "support/sim_chardev_server.h"

namespace kxtest {

class SimPanel : public SimCharDevServer {
public:
    enum class Kind { at91, stm };
    struct Entry {
        bool isRequest;         // else a write
        unsigned long request;  // requests
        std::string data;       // writes
        int txPort;             // transmit port in force (0 none selected yet)
        int access;             // O_RDONLY, O_WRONLY or O_RDWR of the descriptor
        bool failed;            // a write that was made to fail
    };

    SimPanel(const std::string& systemPath, Kind kind) : SimCharDevServer(systemPath, "SimPanel"), kind_(kind)
    {
        start();
    }

    ~SimPanel() override { stop(); }

    // The identification the AT91 panel answers with; nullopt: it stays silent.
    void setIdentification(std::optional<std::string> reply)
    {
        std::lock_guard<std::mutex> g(m_);
        idn_ = std::move(reply);
    }
    // The STM panel's reply to the EEPROM query (port 1); nullopt: none.
    void setEepromReply(std::optional<std::string> reply)
    {
        std::lock_guard<std::mutex> g(m_);
        eeprom_ = std::move(reply);
    }
    void push(std::string data, int port = 2)
    {
        {
            std::lock_guard<std::mutex> g(m_);
            input_.push_back({std::move(data), port});
        }
        cv_.notify_all();
    }
    // The device reports end of file (a read of 0 bytes) once the input is used up.
    void pushEndOfFile() { push("", 0); }
    // The next n writes fail with EIO.
    void failWrites(int n)
    {
        std::lock_guard<std::mutex> g(m_);
        failWrites_ = n;
    }

    std::vector<Entry> log()
    {
        std::lock_guard<std::mutex> g(m_);
        return log_;
    }
    void clearLog()
    {
        std::lock_guard<std::mutex> g(m_);
        log_.clear();
    }
    // The log as text items: "E00A" for a request, the bytes of a write.
    std::vector<std::string> items()
    {
        std::vector<std::string> out;
        for (const Entry& e : log()) {
            if (e.isRequest) {
                char code[16];
                std::snprintf(code, sizeof code, "%lX", e.request);
                out.push_back(code);
            } else {
                out.push_back(e.data);
            }
        }
        return out;
    }
    // Writes only, each with its port.
    std::vector<std::pair<std::string, int>> writes()
    {
        std::vector<std::pair<std::string, int>> out;
        for (const Entry& e : log())
            if (!e.isRequest)
                out.emplace_back(e.data, e.txPort);
        return out;
    }
    int waiting()
    {
        std::lock_guard<std::mutex> g(m_);
        return waiting_;
    }
    std::size_t inputLeft()
    {
        std::lock_guard<std::mutex> g(m_);
        return input_.size();
    }

private:
    struct Input {
        std::string data;
        int port;  // 0: end of file
    };

    static bool peerGone(int fd)
    {
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    void answer(int fd, const kx_chardev_simRequest& q, const std::string& payload) override
    {
        std::unique_lock<std::mutex> g(m_);
        const int access = static_cast<int>(q.access);
        switch (q.op) {
        case KX_CHARDEV_SIM_WAIT: {
            ++waiting_;
            // The caller may give up (time-out, link closed): then nobody waits.
            while (!stopping_ && input_.empty() && !peerGone(fd))
                cv_.wait_for(g, std::chrono::milliseconds(10));
            --waiting_;
            const bool ready = !input_.empty();
            g.unlock();
            if (ready)
                reply(fd, 1, 0, "");
            else
                reply(fd, -1, EIO, "");
            return;
        }
        case KX_CHARDEV_SIM_READ: {
            cv_.wait(g, [&] { return stopping_ || !input_.empty(); });
            if (input_.empty()) {
                g.unlock();
                reply(fd, -1, EIO, "");
                return;
            }
            Input in = input_.front();
            input_.pop_front();
            if (in.port == 0) {
                g.unlock();
                reply(fd, 0, 0, "");
                return;
            }
            if (in.data.size() > q.count) {
                input_.push_front({in.data.substr(q.count), in.port});
                in.data.resize(q.count);
            }
            lastPort_ = in.port;
            g.unlock();
            reply(fd, static_cast<std::int64_t>(in.data.size()), 0, in.data);
            return;
        }
        case KX_CHARDEV_SIM_WRITE: {
            const bool fail = failWrites_ > 0;
            if (fail)
                --failWrites_;
            log_.push_back({false, 0, payload, txPort_, access, fail});
            if (!fail) {
                if (kind_ == Kind::at91 && payload == "*IDN?\n" && idn_)
                    input_.push_back({*idn_, 1});
                if (kind_ == Kind::stm && payload == "DIAG:EE:WC?\n" && eeprom_)
                    input_.push_back({*eeprom_, 1});
            }
            g.unlock();
            cv_.notify_all();
            if (fail)
                reply(fd, -1, EIO, "");
            else
                reply(fd, static_cast<std::int64_t>(payload.size()), 0, "");
            return;
        }
        case KX_CHARDEV_SIM_IOCTL: {
            const auto request = static_cast<unsigned long>(q.request);
            log_.push_back({true, request, "", txPort_, access, false});
            if (request == 0xE00A)
                txPort_ = 1;
            else if (request == 0xE00B)
                txPort_ = 2;
            g.unlock();
            reply(fd, 0, 0, "");
            return;
        }
        case KX_CHARDEV_SIM_IOCTL_PTR: {
            const auto request = static_cast<unsigned long>(q.request);
            log_.push_back({true, request, "", txPort_, access, false});
            std::string back = payload;
            back.resize(q.outSize, '\0');
            if (request == 0xE007 && q.outSize >= sizeof(std::int32_t)) {
                const std::int32_t port = lastPort_;
                std::memcpy(back.data(), &port, sizeof port);
            }
            g.unlock();
            reply(fd, 0, 0, back);
            return;
        }
        default:
            g.unlock();
            reply(fd, -1, EINVAL, "");
            return;
        }
    }

    Kind kind_;
    std::optional<std::string> idn_{"HC0000000000\n"};
    std::optional<std::string> eeprom_;
    std::deque<Input> input_;
    std::vector<Entry> log_;
    int txPort_ = 0;
    int lastPort_ = 0;
    int failWrites_ = 0;
    int waiting_ = 0;
};

}  // namespace kxtest
