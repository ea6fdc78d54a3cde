// Whole-buffer sends on a stream socket.
#pragma once

#include <cstddef>

// Sends all n bytes, again after interruptions; a peer that has gone raises no
// SIGPIPE. False on any error or a closed connection.
bool kx_sendAll(int fd, const void* data, std::size_t n);
