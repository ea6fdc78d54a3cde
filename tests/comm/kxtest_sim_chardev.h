// A simulated interface driver for tests: it listens on a Unix socket at a device
// path under the scratch root (such as /dev/gpib), so that kx_chardev_open takes
// it for the driver. It decodes the flagged lengths and requests of the calls,
// plays scripted read results (data with END, trigger and signal flags, errors),
// and records every write and request.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kx_chardev.h"
#include "support/sim_chardev_server.h"

namespace kxtest {

class SimCharDriver : public SimCharDevServer {
public:
    struct Read {
        std::string data;
        std::uint32_t flags = 0;  // result flag bits given when the caller asked for them
        int error = 0;            // fails with this errno instead
    };
    struct Write {
        std::string data;
        std::uint32_t flags;
    };
    struct Request {
        unsigned long request;
        unsigned long value;
        std::string record;  // bytes of a record argument
    };

    explicit SimCharDriver(const std::string& systemPath) : SimCharDevServer(systemPath, "SimCharDriver")
    {
        start();
    }

    ~SimCharDriver() override { stop(); }

    void pushRead(std::string data, std::uint32_t flags = 0) { push(Read{std::move(data), flags, 0}); }
    void pushReadError(int error) { push(Read{"", 0, error}); }
    void pushWriteError(int error)
    {
        std::lock_guard<std::mutex> g(m_);
        writeErrors_.push_back(error);
    }
    void pushSignal(std::uint8_t source, std::uint8_t mask)
    {
        std::lock_guard<std::mutex> g(m_);
        signals_.push_back({source, mask});
    }

    std::vector<Write> writes()
    {
        std::lock_guard<std::mutex> g(m_);
        return writes_;
    }
    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> g(m_);
        return requests_;
    }
    // Flag bits and counts of the reads asked for.
    std::vector<std::uint32_t> readFlags()
    {
        std::lock_guard<std::mutex> g(m_);
        return readFlags_;
    }
    std::vector<std::uint64_t> readCounts()
    {
        std::lock_guard<std::mutex> g(m_);
        return readCounts_;
    }
    std::size_t scriptedReadsLeft()
    {
        std::lock_guard<std::mutex> g(m_);
        return reads_.size();
    }
    int waitingReads()
    {
        std::lock_guard<std::mutex> g(m_);
        return waiting_;
    }
    int nonBlockingReads()
    {
        std::lock_guard<std::mutex> g(m_);
        return nonBlockingReads_;
    }

private:
    void push(Read r)
    {
        {
            std::lock_guard<std::mutex> g(m_);
            reads_.push_back(std::move(r));
        }
        cv_.notify_all();
    }

    void answer(int fd, const kx_chardev_simRequest& q, const std::string& payload) override
    {
        std::unique_lock<std::mutex> g(m_);
        switch (q.op) {
        case KX_CHARDEV_SIM_READ: {
            readFlags_.push_back(q.flags);
            readCounts_.push_back(q.count);
            if (q.nonBlocking)
                ++nonBlockingReads_;
            ++waiting_;
            cv_.wait(g, [&] { return stopping_ || !reads_.empty() || q.nonBlocking; });
            --waiting_;
            if (reads_.empty()) {
                g.unlock();
                reply(fd, -1, stopping_ ? EIO : EAGAIN, "");
                return;
            }
            Read r = reads_.front();
            reads_.pop_front();
            if (r.error != 0) {
                g.unlock();
                reply(fd, -1, r.error, "");
                return;
            }
            std::uint32_t flags = r.flags;
            if (r.data.size() > q.count) {
                // The rest comes with the next read, with the flags of its end.
                reads_.push_front(Read{r.data.substr(q.count), r.flags, 0});
                r.data.resize(q.count);
                flags &= ~0x20000000u;  // END belongs to the last byte only
            }
            g.unlock();
            reply(fd, static_cast<std::int64_t>(r.data.size() | (flags & q.flags)), 0, r.data);
            return;
        }
        case KX_CHARDEV_SIM_WRITE: {
            int error = 0;
            if (!writeErrors_.empty()) {
                error = writeErrors_.front();
                writeErrors_.pop_front();
            }
            writes_.push_back({payload, q.flags});
            g.unlock();
            if (error != 0)
                reply(fd, -1, error, "");
            else
                reply(fd, static_cast<std::int64_t>(payload.size()), 0, "");
            return;
        }
        case KX_CHARDEV_SIM_IOCTL:
            requests_.push_back({static_cast<unsigned long>(q.request), static_cast<unsigned long>(q.value), ""});
            g.unlock();
            reply(fd, 0, 0, "");
            return;
        case KX_CHARDEV_SIM_IOCTL_PTR: {
            requests_.push_back({static_cast<unsigned long>(q.request), 0, payload});
            std::string back = payload;
            back.resize(q.outSize, '\0');
            // The GPIB driver's signal fetch: one pending (source, mask) pair, or zeros.
            if (q.request == 0xD002 && q.outSize >= 2) {
                back.assign(q.outSize, '\0');
                if (!signals_.empty()) {
                    back[0] = static_cast<char>(signals_.front().first);
                    back[1] = static_cast<char>(signals_.front().second);
                    signals_.pop_front();
                }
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

    std::deque<Read> reads_;
    std::deque<int> writeErrors_;
    std::deque<std::pair<std::uint8_t, std::uint8_t>> signals_;
    std::vector<Write> writes_;
    std::vector<Request> requests_;
    std::vector<std::uint32_t> readFlags_;
    std::vector<std::uint64_t> readCounts_;
    int waiting_ = 0;
    int nonBlockingReads_ = 0;
};

}  // namespace kxtest
