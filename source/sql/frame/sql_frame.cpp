/*
 * sql_frame.cpp - the framed statement call, sqlErrorCheck and the arming
 * of the out-of-memory exit (see sql_frame.h).
 */
#include "sql/frame/sql_frame.h"

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/diag/diagnostics.h"
#include "sql/registry/handle_registry.h"
#include "sql/sql_parse.h"

namespace {

// The value a tag's unwind target receives when an allocation fails; no
// result code is 1.
constexpr int kTagOutOfMemory = 1;

// The exit and the cleanup registrations of one call: armed on
// construction; when the call ends, however it ends, the tags go back to the
// exit of the call this one runs inside (none between calls) and that
// call's registrations are restored. A call runs inside another when a
// user-defined function of one statement calls the interface on another
// statement of the same connection.
class ArmedExit {
  public:
    ArmedExit(KIV_SQL hdbc, KIV_STMT hstmt, PSP_UNWIND_TARGET *exit)
        : hdbc_(hdbc), hstmt_(hstmt), outerExit_(hdbc->NoMemoryExit), outerStmt_(hdbc->exitStmt),
          outerCleanupStmt_(hdbc->cleanupStmt),
          outerStmtCleanup_(hdbc->cleanupStmt != nullptr ? hdbc->cleanupStmt->stmtCleanup : nullptr),
          outerConnCleanup_(hdbc->connCleanup) {
        KIV_ASSERT((outerExit_ == nullptr) == (outerStmt_ == nullptr));
        hdbc->NoMemoryExit = exit;
        hdbc->exitStmt = hstmt;
    }
    ~ArmedExit() { disarm(); }
    ArmedExit(const ArmedExit &) = delete;
    ArmedExit &operator=(const ArmedExit &) = delete;
    void disarm() {
        if (hdbc_ == nullptr) return;
        if (hstmt_ != outerStmt_) sqlArmTags(hdbc_, hstmt_, nullptr);
        sqlArmTags(hdbc_, outerStmt_, outerExit_);
        hdbc_->NoMemoryExit = outerExit_;
        hdbc_->exitStmt = outerStmt_;
        hdbc_ = nullptr;
    }
    // The registrations of the call this one runs inside back in place, and
    // its statement again the one raised errors are recorded for.
    void restoreRegistrations() {
        KIV_SQL hdbc = hstmt_->hdbc;
        if (outerCleanupStmt_ != nullptr) stmtSetCleanup(outerCleanupStmt_, outerStmtCleanup_);
        connSetCleanup(hdbc, outerConnCleanup_);
        if (outerStmt_ != nullptr) {
            (void)kivErrorSetUserHandlerData(hdbc->hErr, outerStmt_); // the handle is not NULL: cannot fail
        }
    }

  private:
    KIV_SQL hdbc_;
    KIV_STMT hstmt_;
    PSP_UNWIND_TARGET *outerExit_;
    KIV_STMT outerStmt_;
    KIV_STMT outerCleanupStmt_;
    ZSQL_CLEANUP_FCN outerStmtCleanup_;
    ZSQL_CLEANUP_FCN outerConnCleanup_;
};

} // namespace

void sqlArmTags(KIV_SQL hdbc, KIV_STMT hstmt, PSP_UNWIND_TARGET *exit) {
    KIV_ASSERT(hdbc != nullptr);
    psp_resetTag(exit, hdbc->contag);
    psp_resetTag(exit, hdbc->temptag);
    psp_resetTag(exit, hdbc->diagtag);
    if (hstmt == nullptr) return;
    KIV_ASSERT(hstmt->hdbc == hdbc);
    psp_resetTag(exit, hstmt->stmthndltag);
    psp_resetTag(exit, hstmt->stmttag);
    psp_resetTag(exit, hstmt->exectag);
    psp_resetTag(exit, hstmt->rowtag);
    if (hstmt->psp != nullptr) psp_resetTag(exit, hstmt->psp->parsetag);
}

void _resetMemTags(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr && hstmt->hdbc != nullptr);
    sqlArmTags(hstmt->hdbc, hstmt, hstmt->hdbc->NoMemoryExit);
}

KIV_RETCODE sqlErrorCheck(KIV_SQL hdbc, KIV_ERR hErr, const char *fcnID, KIV_RETCODE rc) {
    KIV_ASSERT(hdbc != nullptr && hdbc->hErr == hErr);
    (void)fcnID; // the frame recorded it with the raise
    if (hdbc->zsqlErr.errHandler != nullptr) {
        const char *message = nullptr;
        (void)kivErrorInfoEx(hErr, &message, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr); // NULL for a code not in the table
        rc = hdbc->zsqlErr.errHandler(hdbc, rc, message != nullptr ? message : "", hdbc->zsqlErr.userData);
    }
    (void)kivErrorRunCleanup(hErr); // the handle is not NULL: sOKAY
    return rc;
}

KIV_RETCODE sqlStmtFramedCall(KIV_STMT hstmt, const ZSQL_STMT_CALL *call,
                              KIV_RETCODE (*body)(KIV_STMT, KIV_SQL, void *), void *ctx) {
    KIV_ASSERT(call != nullptr && call->name != nullptr && body != nullptr);
    KIV_SQL hdbc = nullptr;
    KIV_TRY(hstmt_call_entry(hstmt, &hdbc));
    KIV_ERR hErr = hdbc->hErr;
    // A function the statement is running calls it again: refused before
    // anything of this call is registered, so the refusal neither runs a
    // cleanup nor rearms the memory of the call that runs the function.
    if (hstmt->udfNest > 0) {
        char details[64];
        psp_snprintf(details, sizeof details, "in %s", call->name);
        return errSqlRefuse(hErr, eSQL_NOTINUDF, details);
    }

    kiv::ErrorFrame frame(hErr);
    ArmedExit exit(hdbc, hstmt, frame.target());
    hstmt->svState = hstmt->state;
    stmtSetCleanup(hstmt, call->cleanup);
    connSetCleanup(hdbc, call->connCleanup);
    bool completed = false;
    // The statement whose call runs, for what reads it back while the call
    // runs (the table of plans asks which statement reads it).
    struct CurrentStmt {
        KIV_SQL c;
        KIV_STMT saved;
        ~CurrentStmt() { c->currfetch_stmt = saved; }
    } current{hdbc, hdbc->currfetch_stmt};
    hdbc->currfetch_stmt = hstmt;
    KIV_RETCODE rc = frame.run(call->name, [&]() -> KIV_RETCODE {
        _resetMemTags(hstmt);
        const KIV_RETCODE r = body(hstmt, hdbc, ctx);
        completed = true;
        return r;
    });
    if (!completed && rc == kTagOutOfMemory) {
        if (call->onNoMemory != nullptr) call->onNoMemory(hstmt);
        // Recorded like any raise (the handler releases the reserve); when
        // even that runs out of memory the code stands on its own.
        rc = frame.run(call->name,
                       [&] { return kivErrorEx(hErr, eNOMEMORY, nullptr, nullptr, 0, 0, __FILE__, __LINE__); });
        if (rc == kTagOutOfMemory) rc = eNOMEMORY;
    }
    exit.disarm();
    if (completed) {
        stmtSetCleanup(hstmt, nullptr);
        connSetCleanup(hdbc, nullptr);
    } else {
        rc = sqlErrorCheck(hdbc, hErr, call->name, rc);
    }
    exit.restoreRegistrations();
    return rc;
}
