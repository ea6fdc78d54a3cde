#include "cont/kxcont.h"

#include "hw/kxspi.h"
#include "hw/kxspi_internal.h"
#include "platform/kx_generic_io.h"

namespace {

// The module's own I/O update; what it answers is not used.
void ioupdateRequest(int flag)
{
    kx_gio_ioctl(kxkono.load(), kx_gio_request(0x0E), static_cast<unsigned long>(flag));
}

bool taken(unsigned address) { return kxspi_doCapture(address, 0, 0, nullptr) != 0; }

}  // namespace

void KXCONT_ioupdate(void)
{
    if (!taken(KX_IO_ADDR_IOUPD))
        ioupdateRequest(0);
}

void KXCONT_ioupdateTrigger(int flag)
{
    if (flag != 0 && taken(KX_IO_ADDR_IOUPD_TRIG))
        return;
    if (taken(KX_IO_ADDR_IOUPD))
        return;
    ioupdateRequest(flag);
}
