// The events a link posts without a link of its own (connect, disconnect), recorded
// in the order they came for the GPIB and USB link tests.
#pragma once

#include <mutex>
#include <vector>

#include "comm/kxdevlink.h"

namespace kxtest {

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
