// conn_internal.h - the connection record, shared by the connection calls
// and the typed-parameter calls. The contract (transport.h) and this record
// stand on conn/, below the tables that implement a transport (tcp/,
// heartbeat/, shm/); the calls that wrap those tables are declared and
// defined above them, in connect/ (connect_internal.h).
#pragma once

#include <atomic>

#include "psp/psp_typedstream.h"
#include "transport/conn/transport.h"

// The heartbeat's acknowledgement as sent (host byte order, not swapped: 72
// F9 A9 09 on the little-endian machines the engine runs on), which the
// message reader strips where a message begins.
constexpr uint32_t hb_ack = 0x09A9F972u;

struct CONNECTION_S {
    TX_USER user;             // current login on this connection
    TX_CONNECTION connection; // transport object
    PSP_INPUTBUFF inBuff;     // reads through fcns->read_fcn
    PSP_OUTPUTBUFF outBuff;   // writes through fcns->write_fcn
    const TX_FCNS *fcns;
    std::atomic<KIV_BOOL_T> disconnected; // the transport has been closed
    std::atomic<uint64_t> readSince;      // clock ms when the read under way began, 0 while none
    TX_PEER_KIND peer;                    // where an accepted connection's peer is (tl_accept)
};
