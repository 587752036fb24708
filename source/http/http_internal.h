/*
 * http_internal.h - what the parts of the HTTP server share among
 * themselves: the handle check, logging through the server's log context,
 * text copies and deadlines (util/, the bottom floor), serving one request
 * (request/), and the thread lists (server/). Each function is defined on
 * the floor of its lowest caller: util/, url/, login/, request/, server/.
 */
#ifndef KIV_HTTP_HTTP_INTERNAL_H
#define KIV_HTTP_HTTP_INTERNAL_H

#include <stddef.h>

#include "psp/psp_lock.h"
#include "http/zhs.h"

namespace kiv::http {

// Polling step of every wait on a flag, in milliseconds.
constexpr uint32_t kPollMs = 10;
// Steps that ending one connection waits for its worker (20 seconds).
constexpr uint32_t kEndConnectionSteps = 2000;

// The server object behind a handle, or nullptr for NULL or a wrong magic.
ZHS_GLOBAL_CTX *serverOf(ZHS_HANDLE_INT hZHS);

// A line in the server's log context (best effort: dropped when memory runs
// out); logTo formats one into ctx, with the time in front when stamped.
void logTo(PSP_LOG_CTX *ctx, bool stamped, const char *fmt, va_list args);
void logLine(const ZHS_GLOBAL_CTX *g, const char *fmt, ...) PSP_PRINTF_LIKE(2, 3);
void logLineWithTime(const ZHS_GLOBAL_CTX *g, const char *fmt, ...) PSP_PRINTF_LIKE(2, 3);

// A copy of len bytes of text, terminated, in the global tag; nullptr when
// memory runs out.
char *copyText(const char *text, size_t len);

// Frees every entry of the login list, deleting its encryption object.
void freeLoginList(ZHS_GLOBAL_CTX *g);

// Serves one request on the worker's connection and frees the request's
// strings and buffers. *keep tells whether the connection waits for the next
// request (a pseudo-method request that gave 0).
KIV_RETCODE serveRequest(ZHS_CONN_CTX *c, bool *keep);

// Whether the n bytes a new connection has sent hold its whole request as
// serveRequest reads it: request line, header lines and the body a POST
// declares; a pseudo-method's request line alone (its handler reads the
// parameters); or any request the worker refuses before reading on.
bool requestArrived(const char *bytes, size_t n, const ZHS_PARAMS *p);

// Hands a connection whose request has arrived to an idle worker, to a new
// one while fewer than maxWorkers exist, or else to the waiting queue while
// it has room; a connection that fits nowhere is closed.
void assignConnection(ZHS_SERVER_CTX *s, TX_CONN conn);

// The intake (intake.cpp): startIntake opens the poller and starts its
// thread; admitConnection takes a newly accepted connection (one that
// cannot be waited on, shared memory, goes to assignConnection at once);
// termIntake, once no accept thread runs and the stop flag is set, joins
// the thread and closes every connection still in the intake.
KIV_RETCODE startIntake(ZHS_SERVER_CTX *s);
void admitConnection(ZHS_SERVER_CTX *s, TX_CONN conn);
void termIntake(ZHS_SERVER_CTX *s);

// Starts one accept thread per listener with the thread lists; on failure
// everything it started is ended again.
KIV_RETCODE startThreads(ZHS_GLOBAL_CTX *g);
// Stops and frees every accept and worker thread and the lists.
void termThreads(ZHS_GLOBAL_CTX *g);
// Run by the server thread every poll step: ends the connections that keep
// their worker past their time, and joins and frees the workers that ended
// idle.
void tendWorkers(ZHS_GLOBAL_CTX *g);

// The clock time `ms` from now, for a connection's deadline.
uint64_t deadlineIn(uint32_t ms);

// For tests: the workers now made and idle (0 and 0 while no server runs).
void workerCounts(ZHS_GLOBAL_CTX *g, uint32_t *total, uint32_t *idle);
// For tests: the connections in the intake (0 while no server runs).
uint32_t intakeCount(ZHS_GLOBAL_CTX *g);

} // namespace kiv::http

#endif /* KIV_HTTP_HTTP_INTERNAL_H */
