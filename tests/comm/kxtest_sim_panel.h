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
#include "support/kx_test_root.h"

namespace kxtest {

class SimPanel {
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

    SimPanel(const std::string& systemPath, Kind kind) : kind_(kind), path_(hostPath(systemPath))
    {
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
        ::unlink(path_.c_str());
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd_, 16) != 0)
            std::perror("SimPanel");
        acceptThread_ = std::thread([this] { acceptLoop(); });
    }

    ~SimPanel() { stop(); }
    SimPanel(const SimPanel&) = delete;
    SimPanel& operator=(const SimPanel&) = delete;

    void stop()
    {
        {
            std::lock_guard<std::mutex> g(m_);
            if (stopping_)
                return;
            stopping_ = true;
            for (int fd : open_)
                ::shutdown(fd, SHUT_RDWR);
        }
        cv_.notify_all();
        acceptThread_.join();
        std::vector<std::thread> handlers;
        {
            std::lock_guard<std::mutex> g(m_);
            for (int fd : open_)
                ::shutdown(fd, SHUT_RDWR);
            handlers.swap(handlers_);
        }
        for (std::thread& t : handlers)
            t.join();
        ::close(listenFd_);
        ::unlink(path_.c_str());
    }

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

    static bool waitUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    struct Input {
        std::string data;
        int port;  // 0: end of file
    };

    void acceptLoop()
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> g(m_);
                if (stopping_)
                    return;
            }
            pollfd p{listenFd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1)
                continue;
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::vector<std::thread> finished;
            {
                std::lock_guard<std::mutex> g(m_);
                open_.push_back(fd);
                // Handlers that are done are joined here, so that long tests do
                // not pile up ended threads.
                for (auto it = handlers_.begin(); it != handlers_.end();) {
                    if (std::find(done_.begin(), done_.end(), it->get_id()) != done_.end()) {
                        done_.erase(std::find(done_.begin(), done_.end(), it->get_id()));
                        finished.push_back(std::move(*it));
                        it = handlers_.erase(it);
                    } else {
                        ++it;
                    }
                }
                handlers_.emplace_back([this, fd] { serve(fd); });
            }
            for (std::thread& t : finished)
                t.join();
        }
    }

    static bool receiveAll(int fd, void* data, std::size_t n)
    {
        char* p = static_cast<char*>(data);
        while (n > 0) {
            const ssize_t k = ::recv(fd, p, n, 0);
            if (k <= 0)
                return false;
            p += k;
            n -= static_cast<std::size_t>(k);
        }
        return true;
    }

    static void reply(int fd, std::int64_t result, int error, const std::string& payload)
    {
        kx_chardev_simReply r{result, error, static_cast<std::uint32_t>(payload.size())};
        std::string out(reinterpret_cast<const char*>(&r), sizeof r);
        out += payload;
        ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }

    static bool peerGone(int fd)
    {
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    void serve(int fd)
    {
        kx_chardev_simRequest q{};
        std::string payload;
        if (receiveAll(fd, &q, sizeof q)) {
            payload.resize(q.payload);
            if (q.payload == 0 || receiveAll(fd, payload.data(), q.payload))
                answer(fd, q, payload);
        }
        std::lock_guard<std::mutex> g(m_);
        open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
        ::close(fd);
        done_.push_back(std::this_thread::get_id());
    }

    void answer(int fd, const kx_chardev_simRequest& q, const std::string& payload)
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
    std::string path_;
    int listenFd_ = -1;
    std::thread acceptThread_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::vector<int> open_;
    std::vector<std::thread> handlers_;
    std::vector<std::thread::id> done_;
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
