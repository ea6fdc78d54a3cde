// The server side of a simulated character device for tests: a Unix socket at a
// device path under the scratch root, so that kx_chardev_open takes it for the
// driver. Each call comes on a connection of its own; a subclass answers it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kx_chardev.h"
#include "support/kx_test_root.h"

namespace kxtest {

class SimCharDevServer {
public:
    SimCharDevServer(const SimCharDevServer&) = delete;
    SimCharDevServer& operator=(const SimCharDevServer&) = delete;

    // Ends the simulation: waiting calls end, the socket goes away. A subclass
    // calls it from its own destructor, before its state is gone.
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
            // A connection accepted while stopping began is shut down here: no
            // new one can come once the accept thread has ended.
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

    // Waits (up to the time-out) until the condition holds.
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

protected:
    SimCharDevServer(const std::string& systemPath, const char* name) : path_(hostPath(systemPath)), name_(name) {}
    virtual ~SimCharDevServer() = default;

    // Called at the end of the subclass's constructor: calls may come at once.
    void start()
    {
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
        ::unlink(path_.c_str());
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd_, 16) != 0)
            std::perror(name_);
        acceptThread_ = std::thread([this] { acceptLoop(); });
    }

    // One call and its payload; the answer goes back through reply().
    virtual void answer(int fd, const kx_chardev_simRequest& q, const std::string& payload) = 0;

    static void reply(int fd, std::int64_t result, int error, const std::string& payload)
    {
        kx_chardev_simReply r{result, error, static_cast<std::uint32_t>(payload.size())};
        std::string out(reinterpret_cast<const char*>(&r), sizeof r);
        out += payload;
        ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }

    std::mutex m_;
    std::condition_variable cv_;
    bool stopping_ = false;

private:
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

    std::string path_;
    const char* name_;
    int listenFd_ = -1;
    std::thread acceptThread_;
    std::vector<int> open_;
    std::vector<std::thread> handlers_;
    std::vector<std::thread::id> done_;
};

}  // namespace kxtest
