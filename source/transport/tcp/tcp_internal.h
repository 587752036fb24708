// tcp_internal.h - the transport object of the TCP transport, shared with
// the heartbeat layer's tests, which reach under a connection to its socket.
#pragma once

#include <atomic>
#include <cstdint>

#include "transport.h"

using SOCKET = int32_t;

// One socket, listening or connected, in the global tag. The descriptor is
// atomic because another thread may close a connected socket (tl_abort)
// while its owner is blocked reading it; it is -1 once closed.
struct TCP_CONNECTION {
    std::atomic<SOCKET> sock;
    uint16_t port;   // listening port, listeners only
    uint16_t tos;    // IP type of service given with the address
    int32_t ka_on;   // TCP keep-alive
};
