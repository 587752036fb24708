// connect_internal.h - the calls of the connect floor that wrap a
// transport's table in a connection, shared by the connection and
// typed-parameter calls and by the programs that drive a transport directly
// (fuzz targets). They stand above the tables they wrap (tcp/, heartbeat/,
// shm/); the connection record is conn/'s (conn_internal.h).
#pragma once

#include "transport/conn/conn_internal.h"

namespace kiv::conn {

// Closes the transport unless it already was (the first caller wins), and
// marks the connection disconnected.
void closeOnce(TX_CONN conn);

// A new connection around a transport object of fcns; on failure nothing is
// left and the object is still the caller's.
KIV_RETCODE wrapTransport(TX_CONNECTION object, const TX_FCNS *fcns, TX_CONN *out);

} // namespace kiv::conn
