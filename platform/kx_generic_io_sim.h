// The simulated module behind the boundary (see kx_generic_io.h for its
// controls and how to add a request row or a slave model).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

int kx_gio_sim_open(void);
int kx_gio_sim_lock(int fd);
int kx_gio_sim_close(int fd);
// record is the pointer argument, or null for a value request.
int kx_gio_sim_request(int fd, unsigned request, unsigned long value, void* record);

// For slave models, which run under the simulator's lock: the stream clock in
// microseconds.
std::uint64_t kx_gio_sim_clockUsLocked(void);
// The current value of a control key (a seq: advances); 0 when unset.
std::uint32_t kx_gio_sim_knobLocked(std::string_view key);
