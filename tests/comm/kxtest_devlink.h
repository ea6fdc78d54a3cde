// Fixture pieces of the GPIB and USB link tests: the link under test and the
// events a link posts without a link of its own (connect, disconnect), recorded in
// the order they came.
#pragma once

#include <mutex>
#include <vector>

#include "comm/kxdevlink.h"
#include "scpi/scpi_link.h"

namespace kxtest {

// The link list with this one link (1024-byte buffers), made on the first call of
// the test program; later calls only empty its buffers.
inline void prepareLink(scpi_link* link, const char* name)
{
    static bool made = false;
    if (!made) {
        made = true;
        scpi_link_initAll(&link_list);
        scpi_link_init(&link_list, link, 1024, 1024, name);
    }
    scpi_link_flush(link);
}

inline std::mutex linklessEventsLock;
inline std::vector<KX_EVENT> linklessEventsSeen;

inline void recordLinklessEvent(KX_EVENT e)
{
    std::lock_guard<std::mutex> g(linklessEventsLock);
    linklessEventsSeen.push_back(e);
}

// Routes the linkless events here, starting from an empty record.
inline void listenToLinklessEvents()
{
    kxdevlink_postEvent = recordLinklessEvent;
    std::lock_guard<std::mutex> g(linklessEventsLock);
    linklessEventsSeen.clear();
}

inline std::vector<KX_EVENT> linklessEvents()
{
    std::lock_guard<std::mutex> g(linklessEventsLock);
    return linklessEventsSeen;
}

}  // namespace kxtest
