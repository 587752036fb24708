// hb_internal.h - the heartbeat layer's connection record and wire
// constants, for the layer itself and for the tests that look under it.
#pragma once

#include <atomic>
#include <cstdint>

#include "transport/conn/conn_internal.h"

struct HB_CTX;

// Sent in host byte order, not swapped: 7E 56 5D 1C on the little-endian
// machines the engine runs on (hb_ack, 72 F9 A9 09, is the message reader's
// too: conn/conn_internal.h).
constexpr uint32_t hb_magic = 0x1C5D567Eu;

// The handshake a client sends right after connecting.
struct HB_MESSAGE {
    uint32_t magic;     // hb_magic
    uint32_t heartbeat; // interval in seconds
};
static_assert(sizeof(HB_MESSAGE) == 8);

// The transport object of one connection or listener, in the global tag.
// The flags are shared with the heartbeat thread, hence atomic; `inuse` is
// the sending claim that keeps an acknowledgement out of a message.
struct HB_CONNECTION {
    std::atomic<int32_t> valid;      // cleared when an acknowledgement cannot be sent
    std::atomic<int32_t> inuse;      // a writer holds the sending side
    int32_t first;                   // accepted, first data not read yet (owner only)
    std::atomic<uint32_t> heartbeat; // interval in ms; 0: no heartbeat
    std::atomic<uint64_t> wakeup;    // clock time (ms) when an acknowledgement falls due
    HB_CONNECTION *next;             // heartbeat thread's list, under its mutex
    HB_CONNECTION *prev;
    HB_CTX *ctx;        // the list it is on, or nullptr
    TX_CONNECTION conn; // TCP transport object underneath
    // Bytes read ahead while choosing between handshake and plain stream,
    // delivered before the socket is read again.
    uint8_t pending[8];
    uint32_t pendingLen;
    uint32_t pendingPos;
    // Read through a connection of the transport library, which strips the
    // acknowledgements where its messages begin: reads hand on every byte,
    // since the front of a chunk may lie inside a message (owner only).
    int32_t framed;
};

namespace kiv::hb {

// What the message reader (connect/) needs of the heartbeat layer: whether
// the peer of a heartbeat object runs the heartbeat, and so sends
// acknowledgements between its messages (a client's peer always, an accepted
// connection's once its first read found the handshake); and handing a
// heartbeat object's acknowledgements to the reader that knows where its
// messages begin, before its first read.
bool beating(TX_CONNECTION_C conn);
void leaveAcksToReader(TX_CONNECTION conn);
// Whether the peer of a heartbeat object's socket is this machine's loopback.
bool peerIsLoopback(TX_CONNECTION_C conn);
// For a server that waits on many connections in one thread: the socket's
// descriptor (-1 once closed), and what the owner's next reads would hand
// on, as far as it has arrived, copied without taking it or waiting: the
// bytes read ahead, then the socket's; an accepted connection not read yet
// leaves out its handshake (nothing while only part of it is here), and
// *beats tells whether the peer runs the heartbeat. size is at least 8.
int32_t descriptor(TX_CONNECTION_C conn);
KIV_RETCODE peek(TX_CONNECTION conn, uint8_t *buf, uint32_t size, uint32_t *got, bool *beats);

// Test-only: every heartbeat second lasts 1000/scale ms (the thread's wake
// period and every interval shrink alike), so tests see acknowledgements and
// time-outs quickly. 1 in production. Returns the previous scale.
uint32_t setClockScale(uint32_t scale);

// Milliseconds of an interval of `seconds` at the current scale.
uint32_t intervalMs(uint32_t seconds);

} // namespace kiv::hb
