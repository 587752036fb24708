// server_ctl.cpp - pinging, querying, starting and stopping a server
// through its transports.
#include <cstdlib>

#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "transport/server/server_ctl.h"
#include "transport/conn/transport.h"

namespace {

// With the gap below, a start sleeps for at most 50 * 200 ms = 10 s in total; the time the
// connects themselves take comes on top.
constexpr int kStartPings = 50;
constexpr uint32_t kStartPingGapMs = 200;

// Connects to the server's addresses in order and drops the connection at
// once; the connect result.
KIV_RETCODE pingServer(const TRANSPORT_PARAMS *tparams) {
    TX_CONN_CTX *ctx = nullptr;
    // A failure here returns before there is a context to free; past this line every path must
    // reach tl_freeConnectionInfo.
    KIV_TRY(tl_createConnectionInfo(tparams, &ctx));
    KIV_ASSERT(ctx != nullptr);
    TX_CONN conn = nullptr;
    const KIV_RETCODE rc = tl_connect(ctx, &conn);
    KIV_ASSERT(rc != sOKAY || conn != nullptr);
    // No data is sent: a completed connect alone counts as an answer, and only a successful one
    // leaves a connection to drop.
    if (rc == sOKAY) tl_discon(conn);
    tl_freeConnectionInfo(ctx);
    return rc;
}

// The format must hold exactly two %s, the code's name first and its message second.
void logHint(const char *format, KIV_RETCODE code) {
    const char *message = "";
    const char *name = "";
    (void)kivErrorCodeDef(code, &message, &name); // both stay "" for a code without row
    (void)psp_log_err(format, name, message);
}

} // namespace

extern "C" {

KIV_RETCODE tl_server_ping(const TRANSPORT_PARAMS *tparams) {
    if (tparams == nullptr) return eINVNULLARG;
    const KIV_RETCODE rc = pingServer(tparams);
    // The connect result is turned round: reaching a server gives sDUPLICATE, and only eTX_CONNECT
    // becomes sOKAY. Other failures pass through, as they don't show whether a server is there.
    if (rc == sOKAY) return sDUPLICATE;
    if (rc == eTX_CONNECT) return sOKAY;
    return rc;
}

KIV_RETCODE tl_server_query(const char *name, const TRANSPORT_PARAMS *tparams) {
    if (tparams == nullptr) return eINVNULLARG;
    const KIV_RETCODE rc = pingServer(tparams);
    if (rc == sOKAY)
        (void)psp_log("The %s is running\n", name);
    else if (rc == eTX_CONNECT)
        (void)psp_log("The %s is not running\n", name);
    else
        (void)psp_log_err("An unexpected error (%d) occurred while communicating with the %s\n", rc, name);
    return rc;
}

KIV_RETCODE tl_server_start(const char *name, const char *opts, const TRANSPORT_PARAMS *tparams) {
    if (name == nullptr || tparams == nullptr) return eINVNULLARG;
    // Null opts become an empty string, so name "srv" alone gives "srv " with a trailing blank,
    // which the shell ignores.
    char *cmd = psp_makeStrVA(__FILE__, __LINE__, PSP_TAG_GLOBAL, "%s%s %s", "", name, opts != nullptr ? opts : "");
    if (cmd == nullptr) {
        (void)psp_log_err("Out of memory\n");
        return eNOMEMORY;
    }
    // The command line is shell text; callers pass trusted names only.
    const int status = std::system(cmd);
    PSP_FREE_MEM(cmd, PSP_TAG_GLOBAL);
    // Only -1, when system() itself fails, ends the start here. A shell that ran but could not
    // find the program returns another status, and that shows up below as pings without an answer.
    if (status == -1) {
        (void)psp_log_err("Unable to start the %s, errno = %d\n", name, psp_errno());
        return eUNAVAIL;
    }
    for (int pings = 0; pings < kStartPings; ++pings) {
        // Any failure is retried, not just eTX_CONNECT, as the server may still be coming up.
        if (pingServer(tparams) == sOKAY) {
            (void)psp_log("Started the %s successfully\n", name);
            return sOKAY;
        }
        psp_sleep(kStartPingGapMs);
    }
    (void)psp_log_err("error: Failure starting the %s: no response\n", name);
    // Both codes are fixed suggestions looked up for their text; nothing was received from the
    // server that names the real cause.
    logHint("info: A common error condition for this is %s: %s\n", eTFS_DOCROOTUSED);
    logHint("info: Another common error condition for this is %s: %s\n", eTFS_NAMEINUSE);
    return eUNAVAIL;
}

KIV_RETCODE tl_server_stop(const char *name, const char *prefix, const TRANSPORT_PARAMS *tparams) {
    if (tparams == nullptr) return eINVNULLARG;
    TX_CONN_CTX *ctx = nullptr;
    KIV_RETCODE rc = tl_createConnectionInfo(tparams, &ctx);
    if (rc == sOKAY) {
        TX_CONN conn = nullptr;
        rc = tl_connect(ctx, &conn);
        // Each step runs only if the one before gave sOKAY, so rc keeps the first failure, while
        // the connection and context are released either way.
        if (rc == sOKAY) {
            char *line = psp_makeStrVA(__FILE__, __LINE__, PSP_TAG_GLOBAL, "%s shutdown\r\n", prefix);
            rc = line != nullptr ? tl_putParamString(conn, line) : eNOMEMORY;
            PSP_FREE_MEM(line, PSP_TAG_GLOBAL);
            if (rc == sOKAY) rc = tl_sendAndReceive(conn);
            tl_discon(conn);
        }
        tl_freeConnectionInfo(ctx);
    }
    if (rc == sOKAY) {
        (void)psp_log("%s shut down successfully\n", name);
        return sOKAY;
    }
    // Finding no server counts as success, since the wanted state is already reached, though the
    // line goes to the error log.
    if (rc == eTX_CONNECT) {
        (void)psp_log_err("The %s was not running\n", name);
        return sOKAY;
    }
    (void)psp_log_err("Unexpected error (%d) shutting down the %s\n", rc, name);
    return rc;
}

} // extern "C"
