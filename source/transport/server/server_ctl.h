/*
 * server_ctl.h - checking, starting and stopping a server process that
 * listens on known transports, for control programs.
 *
 * Each call builds the server's addresses from a TRANSPORT_PARAMS record
 * (shared memory first when enabled, then TCP), reports in log lines of
 * platform support and returns a result code. `name` is the server's name
 * in those lines.
 *
 * tl_server_start runs "<name> <opts>" through the system shell: both are
 * taken as shell text, so they must come from a trusted source (never from
 * a client or a request). The program is expected to put itself in the
 * background; its exit status is not looked at.
 */
#ifndef KIV_TRANSPORT_SERVER_CTL_H
#define KIV_TRANSPORT_SERVER_CTL_H

#include "transport/uri/conn_uri.h"
#include "kivtypes.h"

KIV_EXTERN_C_BEGIN

/* sDUPLICATE when a server answers, sOKAY when nothing does (eTX_CONNECT),
 * else the connect failure. */
KIV_NODISCARD KIV_RETCODE tl_server_ping(const TRANSPORT_PARAMS *tparams);
/* Pings and logs whether the server runs; returns the ping's connect
 * result (0 running, eTX_CONNECT not running, else the error). */
KIV_NODISCARD KIV_RETCODE tl_server_query(const char *name, const TRANSPORT_PARAMS *tparams);
/* Starts the server through the shell and pings it up to 50 times, 200 ms
 * apart: 0 once it answers, eUNAVAIL when the shell cannot run or the
 * server never answers, eNOMEMORY. */
KIV_NODISCARD KIV_RETCODE tl_server_start(const char *name, const char *opts, const TRANSPORT_PARAMS *tparams);
/* Sends "<prefix> shutdown\r\n": 0 when the server shut down or was not
 * running, else the error. */
KIV_NODISCARD KIV_RETCODE tl_server_stop(const char *name, const char *prefix, const TRANSPORT_PARAMS *tparams);

KIV_EXTERN_C_END

#endif /* KIV_TRANSPORT_SERVER_CTL_H */
