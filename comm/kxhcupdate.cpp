// Stand-in bodies of the panel senders: no panel is connected, so nothing is
// sent; each call is only reported to the recorder.
#include "comm/kxhcupdate.h"

#include <atomic>

#include "scpi/scpi_codes.h"

namespace {

std::atomic<hcupdate_recorder> recorderHook{nullptr};

void record(const char* sender, const char* text = nullptr)
{
    if (hcupdate_recorder r = recorderHook.load()) r(sender, text);
}

}  // namespace

void hcupdate_setRecorder(hcupdate_recorder recorder) { recorderHook.store(recorder); }

#define HC_SENDER(name)                 \
    int hcupdate_##name(Device*)        \
    {                                   \
        record("hcupdate_" #name);      \
        return -1;                      \
    }
#define HC_NOTICE(name)                 \
    int hcupdate_##name()               \
    {                                   \
        record("hcupdate_" #name);      \
        return 0;                       \
    }
#include "comm/kxhcupdate_senders.def"
#undef HC_SENDER
#undef HC_NOTICE

int hcupdate(const char* text)
{
    record("hcupdate", text);
    return 0;
}

int hcupdate_batteryState(int)
{
    record("hcupdate_batteryState");
    return 0;
}

bool hcupdate_isDisplayEnabled(Device*) { return false; }

int hcupdate_enableDisplay(Device*) { return SCPI_ERR_HARDWARE_MISSING; }

int hcupdate_disableDisplay(Device*) { return SCPI_ERR_HARDWARE_MISSING; }
