/*
 * sql_frame.cpp - the framed statement call, sqlErrorCheck and the arming
 * of the out-of-memory exit (see sql_frame.h).
 */
#include "frame/sql_frame.h"

#include "kiv_assert.h"
#include "psp.h"
#include "registry/handle_registry.h"

namespace {

// The value a tag's unwind target receives when an allocation fails; no
// result code is 1.
constexpr int kTagOutOfMemory = 1;

// The exit of one call: armed on construction, every tag detached and the
// connection's exit cleared when the call ends, however it ends.
class ArmedExit {
  public:
    ArmedExit(KIV_SQL hdbc, KIV_STMT hstmt, PSP_UNWIND_TARGET *exit) : hdbc_(hdbc), hstmt_(hstmt) {
        KIV_ASSERT(hdbc->NoMemoryExit == nullptr); // framed calls do not nest on one connection
        hdbc->NoMemoryExit = exit;
    }
    ~ArmedExit() { disarm(); }
    ArmedExit(const ArmedExit &) = delete;
    ArmedExit &operator=(const ArmedExit &) = delete;
    void disarm() {
        if (hdbc_ == nullptr) return;
        hdbc_->NoMemoryExit = nullptr;
        sqlArmTags(hdbc_, hstmt_, nullptr);
        hdbc_ = nullptr;
    }

  private:
    KIV_SQL hdbc_;
    KIV_STMT hstmt_;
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
        (void)kivErrorInfoEx(hErr, &message, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); // NULL for a code not in the table
        rc = hdbc->zsqlErr.errHandler(hdbc, rc, message != nullptr ? message : "", hdbc->zsqlErr.userData);
    }
    (void)kivErrorRunCleanup(hErr); // the handle is not NULL: sOKAY
    return rc;
}

KIV_RETCODE sqlStmtFramedCall(KIV_STMT hstmt, const ZSQL_STMT_CALL *call, KIV_RETCODE (*body)(KIV_STMT, KIV_SQL, void *),
                              void *ctx) {
    KIV_ASSERT(call != nullptr && call->name != nullptr && body != nullptr);
    KIV_SQL hdbc = nullptr;
    KIV_TRY(hstmt_call_entry(hstmt, &hdbc));
    KIV_ERR hErr = hdbc->hErr;

    hstmt->svState = hstmt->state;
    stmtSetCleanup(hstmt, call->cleanup);
    if (call->connCleanup != nullptr) connSetCleanup(hdbc, call->connCleanup);

    kiv::ErrorFrame frame(hErr);
    ArmedExit exit(hdbc, hstmt, frame.target());
    bool completed = false;
    KIV_RETCODE rc = frame.run(call->name, [&]() -> KIV_RETCODE {
        if (hstmt->udfNest > 0) return kivErrorEx(hErr, eSQL_NOTINUDF, nullptr, nullptr, 0, 0, __FILE__, __LINE__);
        _resetMemTags(hstmt);
        const KIV_RETCODE r = body(hstmt, hdbc, ctx);
        completed = true;
        return r;
    });
    if (!completed && rc == kTagOutOfMemory) {
        if (call->onNoMemory != nullptr) call->onNoMemory(hstmt);
        // Recorded like any raise (the handler releases the reserve); when
        // even that runs out of memory the code stands on its own.
        rc = frame.run(call->name, [&] { return kivErrorEx(hErr, eNOMEMORY, nullptr, nullptr, 0, 0, __FILE__, __LINE__); });
        if (rc == kTagOutOfMemory) rc = eNOMEMORY;
    }
    exit.disarm();
    if (completed) {
        stmtSetCleanup(hstmt, nullptr);
        connSetCleanup(hdbc, nullptr);
        return rc;
    }
    return sqlErrorCheck(hdbc, hErr, call->name, rc);
}
