#include "hw/kxspi_kxgio.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "cont/fs_fpga_if.h"
#include "cont/kxcont.h"
#include "core/kxdebug.h"
#include "core/kxstuff_time.h"
#include "device/device_config.h"
#include "hw/kxspi.h"
#include "hw/kxspi_internal.h"
#include "platform/kx_generic_io.h"

namespace {

constexpr int HARDWARE_MISSING = -241;
constexpr int EXECUTION_ERROR = -200;

kxgio_action transientAction = nullptr;

bool fs() { return device_config_usesOptionFs() != 0; }

// A pseudo command of the I/O block: no data, its parameter in the value word.
int streamEntry(uint32_t address, uint32_t value)
{
    kxspiSend(address, 0, value, nullptr);
    return 0;
}

int immediateRequest(unsigned nn)
{
    if (fs())
        return EXECUTION_ERROR;
    return kx_gio_ioctl(kxkono.load(), kx_gio_request(nn), 0) == 0 ? 0 : EXECUTION_ERROR;
}

}  // namespace

void kxgio_init(void) { kxstuff_setStreamDelayFunction(kxgio_sleepUs); }

int kxspiIoupdate(void) { return kxgio_ioupdate(); }

int kxgio_ioupdate(void)
{
    if (fs())
        return FS_FPGA_IF_ioupdate();
    KXCONT_ioupdate();
    return 0;
}

int kxgio_ioupdateTrigger(int flag)
{
    if (fs())
        return FS_FPGA_IF_ioupdate();
    KXCONT_ioupdateTrigger(flag);
    return 0;
}

int kxgio_ioupdateAll(void)
{
    if (fs())
        return FS_FPGA_IF_ioupdateAll();
    KXCONT_ioupdate();
    return 0;
}

int kxgio_setIoupdate(void)
{
    return fs() ? FS_FPGA_IF_setIoupdate() : streamEntry(KX_IO_ADDR_SET_IOUPD, 0);
}

int kxgio_sleepUs(int us)
{
    return fs() ? FS_FPGA_IF_delayUs(us) : streamEntry(KX_IO_ADDR_SLEEP_US, static_cast<uint32_t>(us));
}

int kxgio_delayUs(int us)
{
    return fs() ? FS_FPGA_IF_delayUs(us) : streamEntry(KX_IO_ADDR_DELAY_US, static_cast<uint32_t>(us));
}

int kxgio_awaitPointProg(void)
{
    return fs() ? FS_FPGA_IF_awaitSweepPointProg() : streamEntry(KX_IO_ADDR_WAIT_TRAN, 0);
}

int kxgio_awaitTrigger(void)
{
    return fs() ? FS_FPGA_IF_awaitTrigger() : streamEntry(KX_IO_ADDR_AWAIT_TRIG, 0);
}

int kxgio_markOutputValid(double delay)
{
    return fs() ? FS_FPGA_IF_markOutputValid(delay) : HARDWARE_MISSING;
}

int kxgio_markOutputInvalid(void)
{
    return fs() ? FS_FPGA_IF_markOutputInvalid() : HARDWARE_MISSING;
}

int kxgio_imm_listenBufStreamStart(void) { return immediateRequest(0x37); }

int kxgio_imm_waitBufStreamStart(void) { return immediateRequest(0x38); }

int kxgio_setTransientAction(kxgio_action action)
{
    transientAction = action;
    return 0;
}

int kxgio_transient(void)
{
    kxgio_action action = transientAction;
    if (action == nullptr)
        return 0;
    int rc = action();
    // Cleared after the call: an action that sets a new one is overwritten.
    transientAction = nullptr;
    return rc;
}

int (printdRt)(const char* format, ...)
{
    char text[512] = "";
    int result = 0;
    int length = 0;
    if (debugEnabled != 0) {
        va_list args;
        va_start(args, format);
        result = std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        // A longer text is cut to 511 characters; a formatting error sends none.
        length = result < 0 ? 0 : (result < static_cast<int>(sizeof text) ? result : static_cast<int>(sizeof text) - 1);
    }
    kx_gio_text record{text, static_cast<uint32_t>(length)};
    kx_gio_ioctlPtr(kxkono.load(), kx_gio_request(0x02), &record);
    return result;
}
