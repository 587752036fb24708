// tcp_internal.h - the transport object of the TCP transport, shared with
// the heartbeat layer's tests, which reach under a connection to its socket.
#pragma once

#include <atomic>
#include <cstdint>

#include "transport/conn/transport.h"

using SOCKET = int32_t;

// One socket, listening or connected, in the global tag.
//
// Another thread may close a connected socket (tl_abort) while its owner is
// blocked in it, and the heartbeat thread writes to sockets it does not
// own. A descriptor must not be closed under a thread that is still in a
// call on it (the number could be reused at once), so each call on the
// socket counts itself in `users`; closing shuts the socket down (which
// makes blocked calls return) and the descriptor itself is closed by
// whoever leaves last: the closer, or the last call after it. The count and
// the closing mark share one word, so a call is either counted in before
// the close began or refused without touching the count.
constexpr uint32_t kTcpClosing = 0x80000000u;

struct TCP_CONNECTION {
    std::atomic<SOCKET> sock;    // the descriptor, -1 once closed
    std::atomic<uint32_t> state; // calls in progress, | kTcpClosing once a close began
    std::atomic<int32_t> closed; // the descriptor has been closed
    uint16_t port;               // listening port, listeners only
    uint16_t tos;                // IP type of service given with the address
    int32_t ka_on;               // TCP keep-alive
};

namespace kiv::tcp {
// Whether the peer of a connected socket is this machine's loopback
// (127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into IPv6); false when the
// address cannot be had.
bool peerIsLoopback(TX_CONNECTION_C conn);
// The connected socket's descriptor, for a poller that waits on many
// sockets for input; -1 once a close has begun.
int32_t descriptor(TX_CONNECTION_C conn);
// Copies up to size bytes that have arrived, without taking them and
// without waiting; *got is 0 while none has. eTX_NETREAD once the peer has
// closed with nothing unread, or the socket failed or was closed.
KIV_RETCODE peek(TX_CONNECTION conn, void *data, uint32_t size, uint32_t *got);
} // namespace kiv::tcp
