// The boundary. A unit's build issues rt_dev_open / rt_dev_ioctl / rt_dev_close
// here; this build hands every call to the simulated module.
#include "platform/kx_generic_io.h"

#include "platform/kx_generic_io_sim.h"

int kx_gio_open(void) { return kx_gio_sim_open(); }
int kx_gio_lock(int fd) { return kx_gio_sim_lock(fd); }
int kx_gio_close(int fd) { return kx_gio_sim_close(fd); }

int kx_gio_ioctl(int fd, unsigned request, unsigned long value)
{
    return kx_gio_sim_request(fd, request, value, nullptr);
}

int kx_gio_ioctlPtr(int fd, unsigned request, void* record)
{
    return kx_gio_sim_request(fd, request, 0, record);
}
