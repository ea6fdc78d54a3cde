// Link record, link list and the transport side of the hand-off.
#include "scpi/scpi_link.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <sched.h>

#include "core/kxdebug.h"
#include "core/kxstuff_time.h"

// Provided by the executor (a link-less event under the device access lock) and
// by the settings-change reporter.
void scpi_executeNullLinkEvent(KX_EVENT event);
void state_reporter_init();

scpi_link* link_list = nullptr;

int kxcommDo = 0;
int kxcommDoSleeping = 0;
pthread_mutex_t kxcommDoMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t kxcommDoCond = PTHREAD_COND_INITIALIZER;
pthread_mutex_t deviceAccessMutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

char* allocateBuffer(std::size_t size, const char* name)
{
    auto* p = static_cast<char*>(std::calloc(size, 1));
    if (p == nullptr) {
        // Every link is created at start-up; without its buffers the firmware cannot run.
        std::fprintf(stderr, "scpi_link_init(): out of memory for link <%s>\n", name);
        std::abort();
    }
    return p;
}

KX_EVENT popQueuedEvent(scpi_link* link)
{
    KX_EVENT e = link->eventQueue[0];
    std::copy(link->eventQueue + 1, link->eventQueue + link->eventQueueLen, link->eventQueue);
    link->eventQueue[--link->eventQueueLen] = KXEV_NULL;
    return e;
}

}  // namespace

void scpi_link_initAll(scpi_link** list)
{
    *list = nullptr;
    pthread_mutex_init(&kxcommDoMutex, nullptr);
    pthread_mutex_init(&deviceAccessMutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Deadlines are kx_abstime() values, which count on the monotonic clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&kxcommDoCond, &attr);
    pthread_condattr_destroy(&attr);
    kxcommDo = 0;
    kxcommDoSleeping = 0;
    state_reporter_init();
}

void scpi_link_init(scpi_link** list, scpi_link* link, int cmdSize, int ansSize, const char* name)
{
    if (name == nullptr)
        name = "";
    link->cmdBuf = allocateBuffer(static_cast<std::size_t>(cmdSize) + 1, name);
    link->cmdSize = cmdSize;
    link->ansBuf = allocateBuffer(static_cast<std::size_t>(ansSize) + SCPI_LINK_ANS_SPARE, name);
    link->ansSize = ansSize;
    scpi_link_flush(link);
    link->lastComma = 0;
    link->lastSemicolon = 0;
    link->more = 0;
    link->overflow = 0;
    link->savedChar = 0;
    std::size_t n = strnlen(name, SCPI_LINK_NAME_MAX);
    std::memcpy(link->linkName, name, n);
    link->linkName[n] = '\0';
    pthread_mutex_init(&link->dataLock, nullptr);
    pthread_mutex_init(&link->handledLock, nullptr);
    pthread_cond_init(&link->handledCond, nullptr);
    link->pending = 0;
    link->handledWaiters = 0;
    scpi_exec_initBlockDataConfig(&link->rxBlock);
    scpi_exec_initBlockDataConfig(&link->txBlock);
    std::memset(link->storedPath, 0, sizeof link->storedPath);
    link->storedPathCursor = link->storedPath;
    link->keepAnswers = 1;
    link->listContinuation = nullptr;
    link->listStatus = 0;
    link->listIndex = 0;
    link->listKind = 0;
    link->listFunction = nullptr;
    link->clearRequest = 0;
    link->event = KXEV_NULL;
    std::fill(std::begin(link->eventQueue), std::end(link->eventQueue), KXEV_NULL);
    link->eventQueueLen = 0;
    link->flags = 0;
    link->next = nullptr;

    scpi_link** tail = list;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = link;
}

void scpi_link_checkLinkList(scpi_link* list)
{
    for (scpi_link* l = list; l != nullptr; l = l->next)
        printd("    at %p link name: <%s>\n", static_cast<void*>(l), l->linkName);
}

void scpi_link_destroy(scpi_link* link)
{
    std::free(link->cmdBuf);
    std::free(link->ansBuf);
    link->cmdBuf = nullptr;
    link->ansBuf = nullptr;
}

int kxcommOpenCmd(scpi_link* link, char** writePtr)
{
    pthread_mutex_lock(&link->dataLock);
    *writePtr = link->cmdBuf + link->cmdLen;
    if (link->endPos != -1)
        return 0;
    return link->cmdSize - link->cmdLen;
}

void kxcommEndCmd(scpi_link* link, int n)
{
    n = std::min(n, link->cmdSize - link->cmdLen);
    if (n > 0)
        link->endPos = link->cmdLen + n - 1;
}

void kxcommCloseCmd(scpi_link* link, int n)
{
    // A transport never writes past the room it was given; keep the buffer sane anyway.
    n = std::clamp(n, 0, link->cmdSize - link->cmdLen);
    link->cmdLen += n;
    pthread_mutex_unlock(&link->dataLock);
}

int kxcommWriteCmd(scpi_link* link, const char* src, int n)
{
    pthread_mutex_lock(&link->dataLock);
    int k = std::clamp(n, 0, link->cmdSize - link->cmdLen);
    if (k > 0)
        std::memcpy(link->cmdBuf + link->cmdLen, src, static_cast<std::size_t>(k));
    link->cmdLen += k;
    pthread_mutex_unlock(&link->dataLock);
    return k;
}

bool scpi_link_spinWhile(const int* flag, int value, std::uint64_t limitNs)
{
    if (__atomic_load_n(flag, __ATOMIC_ACQUIRE) != value)
        return true;
    const RTIME start = kx_abstime();
    RTIME now = start;
    do {
        for (int i = 0; i < 64; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if (__atomic_load_n(flag, __ATOMIC_ACQUIRE) != value)
                return true;
        }
        now = kx_abstime();
        // The scheduler may have put the awaited thread on this core: past the
        // first microseconds, let it run rather than spin against it.
        if (now - start >= SCPI_LINK_SPIN_PURE_NS)
            sched_yield();
    } while (now - start < limitNs);
    return false;
}

void scpi_link_doHandle(scpi_link* link)
{
    if (link != nullptr)
        __atomic_store_n(&link->pending, 1, __ATOMIC_SEQ_CST);
    __atomic_store_n(&kxcommDo, 1, __ATOMIC_SEQ_CST);
    // Only a sleeping executor needs the signal. It sets kxcommDoSleeping under
    // the mutex before it looks at kxcommDo again; taking the mutex here makes
    // sure it is either waiting (and gets the signal) or has seen the flag.
    if (__atomic_load_n(&kxcommDoSleeping, __ATOMIC_SEQ_CST) != 0) {
        pthread_mutex_lock(&kxcommDoMutex);
        pthread_mutex_unlock(&kxcommDoMutex);
        pthread_cond_signal(&kxcommDoCond);
    }
}

bool scpi_link_awaitRequest(std::uint64_t deadlineNs)
{
    pthread_mutex_lock(&kxcommDoMutex);
    __atomic_store_n(&kxcommDoSleeping, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&kxcommDo, __ATOMIC_SEQ_CST) == 0) {
        struct timespec ts = scpi_link_deadlineToTimespec(deadlineNs);
        pthread_cond_timedwait(&kxcommDoCond, &kxcommDoMutex, &ts);
    }
    __atomic_store_n(&kxcommDoSleeping, 0, __ATOMIC_SEQ_CST);
    const bool taken = __atomic_exchange_n(&kxcommDo, 0, __ATOMIC_ACQ_REL) != 0;
    pthread_mutex_unlock(&kxcommDoMutex);
    return taken;
}

void scpi_link_waitHandled(scpi_link* link)
{
    if (link == nullptr)
        return;
    // The executor usually answers within microseconds. Seen while spinning, the
    // answer is there (acquire load against the executor's store).
    if (scpi_link_spinWhile(&link->pending, 1, SCPI_LINK_SPIN_NS))
        return;
    pthread_mutex_lock(&link->handledLock);
    __atomic_add_fetch(&link->handledWaiters, 1, __ATOMIC_SEQ_CST);
    // Loop: a spurious wake-up or a step that left the request set (device clear)
    // must not let the transport take an answer that is not there yet.
    while (__atomic_load_n(&link->pending, __ATOMIC_SEQ_CST) != 0)
        pthread_cond_wait(&link->handledCond, &link->handledLock);
    __atomic_sub_fetch(&link->handledWaiters, 1, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&link->handledLock);
}

int kxcommPeekAns(scpi_link* link, char** readPtr, int* moreOut)
{
    pthread_mutex_lock(&link->dataLock);
    *readPtr = link->ansBuf + link->ansRead;
    if (moreOut != nullptr)
        *moreOut = link->more;
    return link->ansLen - link->ansRead;
}

int kxcommClearAns(scpi_link* link, int n, int* moreOut)
{
    int k = std::clamp(n, 0, link->ansLen - link->ansRead);
    link->ansRead += k;
    if (moreOut != nullptr)
        *moreOut = link->more;
    pthread_mutex_unlock(&link->dataLock);
    return k;
}

void kxcommEvent(scpi_link* link, KX_EVENT event)
{
    if (link == nullptr) {
        scpi_executeNullLinkEvent(event);
        return;
    }
    if (event != KXEV_NULL) {
        pthread_mutex_lock(&link->dataLock);
        bool kept = true;
        if (link->event == KXEV_NULL && link->eventQueueLen > 0)
            link->event = popQueuedEvent(link);   // `event` was taken directly: move up
        if (link->event == KXEV_NULL)
            link->event = event;
        else if (link->eventQueueLen < SCPI_LINK_EVENT_QUEUE)
            link->eventQueue[link->eventQueueLen++] = event;
        else
            kept = false;
        pthread_mutex_unlock(&link->dataLock);
        if (!kept)
            printd("kxcommEvent(): event queue of link <%s> full, event %d dropped\n",
                   link->linkName, static_cast<int>(event));
    }
    scpi_link_doHandle(link);
    scpi_link_waitHandled(link);
}

void kxcommClear(scpi_link* link)
{
    pthread_mutex_lock(&link->dataLock);
    link->clearRequest = 1;
    pthread_mutex_unlock(&link->dataLock);
    scpi_link_doHandle(link);
    scpi_link_waitHandled(link);
}

int scpi_link_flush(scpi_link* link)
{
    link->cmdLen = 0;
    link->parsePos = 0;
    link->scanPos = 0;
    link->ansLen = 0;
    link->ansRead = 0;
    link->endPos = -1;
    link->hashPos = -1;
    return 1;
}

int scpi_link_isQueryEchoEnabled(const scpi_link* link)
{
    return link->flags & SCPI_LINK_FLAG_QUERY_ECHO;
}

void scpi_link_enableQueryEcho(scpi_link* link)
{
    link->flags |= SCPI_LINK_FLAG_QUERY_ECHO;
}

void scpi_link_disableQueryEcho(scpi_link* link)
{
    link->flags &= ~SCPI_LINK_FLAG_QUERY_ECHO;
}

KX_EVENT scpi_link_takeEvent(scpi_link* link)
{
    KX_EVENT e = link->event;
    if (e == KXEV_NULL && link->eventQueueLen > 0)
        e = popQueuedEvent(link);   // `event` was cleared directly: the queue head is next
    link->event = link->eventQueueLen > 0 ? popQueuedEvent(link) : KXEV_NULL;
    return e;
}

void scpi_link_setHandled(scpi_link* link)
{
    __atomic_store_n(&link->pending, 0, __ATOMIC_SEQ_CST);
    // A waiter counts itself under handledLock before it looks at pending again:
    // with the mutex taken here it is either waiting (and gets the broadcast) or
    // has seen the change.
    if (__atomic_load_n(&link->handledWaiters, __ATOMIC_SEQ_CST) != 0) {
        pthread_mutex_lock(&link->handledLock);
        pthread_mutex_unlock(&link->handledLock);
        pthread_cond_broadcast(&link->handledCond);
    }
}

int scpi_link_isPending(scpi_link* link)
{
    // Read on every step for every link.
    return __atomic_load_n(&link->pending, __ATOMIC_ACQUIRE);
}

struct timespec scpi_link_deadlineToTimespec(std::uint64_t deadlineNs)
{
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(deadlineNs / 1000000000u);
    ts.tv_nsec = static_cast<long>(deadlineNs % 1000000000u);
    return ts;
}
