#include "sim_transport.h"

#include <algorithm>
#include <cstring>

#include "core/kxstuff_time.h"

namespace kxtest {

namespace {

// Guards against an executor that keeps more set forever.
constexpr int MAX_MORE_ROUNDS = 100000;

struct DeviceAccess {
    DeviceAccess() { pthread_mutex_lock(&deviceAccessMutex); }
    ~DeviceAccess() { pthread_mutex_unlock(&deviceAccessMutex); }
};

}  // namespace

SimTransport::SimTransport(scpi_link* link, Serve serve) : link_(link), serve_(std::move(serve)) {}

void SimTransport::clearLog()
{
    reads_.clear();
    pieces_.clear();
}

std::string SimTransport::receive()
{
    std::string out;
    out.swap(answer_);
    return out;
}

int SimTransport::handOff()
{
    int taken = 0;
    int rounds = 0;
    for (;;) {
        scpi_link_doHandle(link_);
        if (serve_) {
            DeviceAccess lock;
            serve_(link_);
        }
        scpi_link_waitHandled(link_);
        int more = 0;
        for (;;) {
            char* rp = nullptr;
            int unread = kxcommPeekAns(link_, &rp, nullptr);
            int k = unread;
            if (sendLimit_ != 0)
                k = std::min(k, static_cast<int>(sendLimit_));
            std::string bytes(rp, static_cast<std::size_t>(std::max(k, 0)));
            int consumed = kxcommClearAns(link_, k, &more);
            if (consumed > 0) {
                bytes.resize(static_cast<std::size_t>(consumed));
                answer_ += bytes;
                pieces_.push_back(SimPiece{bytes, more});
                taken += consumed;
            }
            // A transport sends the whole answer before it looks at more.
            if (consumed <= 0 || consumed >= unread)
                break;
        }
        if (more != 1)
            return taken;
        if (++rounds > MAX_MORE_ROUNDS)
            return -1;
    }
}

void SimTransport::poll()
{
    handOff();
}

bool SimTransport::send(std::string_view bytes, std::size_t chunk, bool end)
{
    if (chunk == 0)
        chunk = 1;
    std::size_t pos = 0;
    int idle = 0;
    do {
        char* wp = nullptr;
        int room = kxcommOpenCmd(link_, &wp);
        std::size_t n = std::min({chunk, static_cast<std::size_t>(std::max(room, 0)), bytes.size() - pos});
        if (n > 0)
            std::memcpy(wp, bytes.data() + pos, n);
        // END comes with the read that carries the last byte (an empty read for an
        // empty message, which sets no mark).
        bool marked = end && pos + n == bytes.size();
        if (marked)
            kxcommEndCmd(link_, static_cast<int>(n));
        kxcommCloseCmd(link_, static_cast<int>(n));
        reads_.push_back(SimRead{room, static_cast<int>(n), marked});
        pos += n;
        int got = handOff();
        if (got < 0)
            return false;
        if (n == 0 && got == 0) {
            if (++idle >= maxIdleCycles_)
                return false;
        } else {
            idle = 0;
        }
    } while (pos < bytes.size());
    return true;
}

SimLineExecutor::SimLineExecutor(Handler handler, bool threaded) : handler_(std::move(handler))
{
    if (threaded)
        thread_ = std::thread([this] { run(); });
}

SimLineExecutor::~SimLineExecutor()
{
    stop_ = true;
    if (thread_.joinable()) {
        scpi_link_doHandle(nullptr);
        thread_.join();
    }
}

std::vector<KX_EVENT> SimLineExecutor::events() const
{
    pthread_mutex_lock(&eventsLock_);
    std::vector<KX_EVENT> copy = events_;
    pthread_mutex_unlock(&eventsLock_);
    return copy;
}

void SimLineExecutor::run()
{
    while (!stop_) {
        scpi_link_awaitRequest(kx_abstime() + 50'000'000u);
        DeviceAccess lock;
        for (scpi_link* l = link_list; l != nullptr; l = l->next)
            serve(l);
    }
}

void SimLineExecutor::serve(scpi_link* link)
{
    if (!scpi_link_isPending(link))
        return;
    ++steps_;
    pthread_mutex_lock(&link->dataLock);
    if (link->clearRequest) {
        ++clears_;
        scpi_link_flush(link);
        held_.erase(link);
        link->more = 0;
        link->clearRequest = 0;
        pthread_mutex_unlock(&link->dataLock);
        scpi_link_setHandled(link);
        return;
    }
    if (link->ansRead > 0) {
        std::memmove(link->ansBuf, link->ansBuf + link->ansRead,
                     static_cast<std::size_t>(link->ansLen - link->ansRead));
        link->ansLen -= link->ansRead;
        link->ansRead = 0;
    }
    for (KX_EVENT e; (e = scpi_link_takeEvent(link)) != KXEV_NULL;) {
        pthread_mutex_lock(&eventsLock_);
        events_.push_back(e);
        pthread_mutex_unlock(&eventsLock_);
    }
    std::string& out = held_[link];
    if (out.empty()) {
        std::vector<std::string> messages;
        int start = 0;
        for (int i = 0; i < link->cmdLen; ++i) {
            bool newline = link->cmdBuf[i] == '\n';
            if (newline || i == link->endPos) {
                messages.emplace_back(link->cmdBuf + start,
                                      static_cast<std::size_t>(i - start + (newline ? 0 : 1)));
                start = i + 1;
            }
        }
        if (start == 0 && link->cmdLen == link->cmdSize) {
            messages.emplace_back(link->cmdBuf, static_cast<std::size_t>(link->cmdLen));
            start = link->cmdLen;
        }
        std::memmove(link->cmdBuf, link->cmdBuf + start, static_cast<std::size_t>(link->cmdLen - start));
        link->cmdLen -= start;
        link->endPos = link->endPos >= start ? link->endPos - start : -1;
        pthread_mutex_unlock(&link->dataLock);
        for (const std::string& m : messages) {
            std::string r = handler_(link, m);
            if (!r.empty())
                out += r + "\n";
        }
        pthread_mutex_lock(&link->dataLock);
    }
    std::size_t k = std::min(out.size(), static_cast<std::size_t>(std::max(link->ansSize - link->ansLen, 0)));
    std::memcpy(link->ansBuf + link->ansLen, out.data(), k);
    link->ansLen += static_cast<int>(k);
    out.erase(0, k);
    link->more = out.empty() ? 0 : 1;
    pthread_mutex_unlock(&link->dataLock);
    scpi_link_setHandled(link);
}

}  // namespace kxtest
