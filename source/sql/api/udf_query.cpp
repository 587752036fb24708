/*
 * udf_query.cpp - the system function query(text, arguments...), which
 * prepares and runs a one-column SELECT on a statement of its own through
 * the interface and gives the first column of its first row (NULL without
 * a row). It lives on the interface's floor because it calls the
 * interface; the system functions' table (catalog/sys_udfs.cpp) reaches it
 * through the row this file installs (sqlInstallQueryUdf).
 *
 * While the nested calls run, the connection's nesting counter is let down
 * and the calling statement's out-of-memory exit is disarmed, so they run
 * as framed calls of their own and give back codes; both come back before
 * query() returns, as does the calling statement as the one raised errors
 * are recorded for.
 */
#include <cstring>

#include "kivsql.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "sql/api/udf_query.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/sys_udfs.h"
#include "sql/frame/sql_frame.h"
#include "sql/values/value_ops.h"

namespace {
namespace udf_query {

using kiv::sysudf::isText;
using kiv::sysudf::refuseWithCode;
using kiv::sysudf::refuseWithText;
using kiv::sysudf::typed;

// The function context of query(): the statement its text runs on.
struct QueryCtx {
    KIV_STMT sub;
};
static_assert(sizeof(QueryCtx) <= ZSQL_SYSUDF_CTX, "query()'s context fits the system functions' size");

// The interface used from inside a function the calling statement runs:
// the connection's nesting counter down, the calling statement's exit
// disarmed (a nested framed call arms its own), both back at the end.
class NestedInterface {
  public:
    explicit NestedInterface(KIV_STMT caller)
        : hdbc_(caller->hdbc), nest_(hdbc_->udfNest), exit_(hdbc_->NoMemoryExit), exitStmt_(hdbc_->exitStmt) {
        hdbc_->udfNest = 0;
        if (exitStmt_ != nullptr || exit_ != nullptr) sqlArmTags(hdbc_, exitStmt_, nullptr);
        hdbc_->NoMemoryExit = nullptr;
        hdbc_->exitStmt = nullptr;
        caller_ = caller;
    }
    ~NestedInterface() {
        hdbc_->udfNest = nest_;
        hdbc_->NoMemoryExit = exit_;
        hdbc_->exitStmt = exitStmt_;
        if (exitStmt_ != nullptr || exit_ != nullptr) sqlArmTags(hdbc_, exitStmt_, exit_);
        // Errors raised from here on are the caller's again.
        (void)kivErrorSetUserHandlerData(hdbc_->hErr, exitStmt_ != nullptr ? exitStmt_ : caller_);
    }
    NestedInterface(const NestedInterface &) = delete;
    NestedInterface &operator=(const NestedInterface &) = delete;

  private:
    KIV_SQL hdbc_;
    int16_t nest_;
    PSP_UNWIND_TARGET *exit_;
    KIV_STMT exitStmt_;
    KIV_STMT caller_ = nullptr;
};

// The pointer and length with which an argument is assigned to a marker:
// text (narrow, terminated), bytes, decimals, UUIDs and zoned timestamps
// by their pointer, the rest by the address of their inline data. An
// array is no argument of query().
KIV_RETCODE argumentData(const KIV_VALUE &v, const void **data, int64_t *len) {
    if (v.elts != 0 || (static_cast<uint32_t>(v.type) & 0x1000u) != 0) return eSQL_UDFARG;
    const uint32_t cls = static_cast<uint32_t>(v.type) & 0xFu;
    if (v.type == KIV_CHAR || v.type == KIV_VARCHAR) {
        *data = v.vt.cv;
        *len = KIV_PARAM_NTS;
    } else if (cls == 0x8u) {
        // Wide text kinds are held as UTF-8 here too.
        *data = v.vt.wcv;
        *len = KIV_PARAM_NTS;
    } else if (cls == 0x6u || v.type == KIV_BCD || v.type == KIV_UUID || v.type == KIV_TIMESTAMPTZ) {
        *data = v.vt.pv;
        *len = static_cast<int64_t>(valLength(&v));
    } else {
        *data = &v.vt;
        *len = 0;
    }
    return *data != nullptr ? sOKAY : eSQL_UDFARG;
}

// The type of the one result column of the compiled query sub.
KIV_RETCODE columnType(KIV_STMT sub, KIV_TYPE *type) {
    return kiv_stmtGetColDescr(sub, 1, nullptr, 0, nullptr, type, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// What query() needs of its text once prepared on sub: a SELECT with one
// result column and a marker per further argument. The refusal's text in
// *why.
KIV_RETCODE checkQueryShape(KIV_STMT sub, STMT_TYPE stype, uint16_t nopars, uint16_t nocols, uint16_t noargs,
                            const char **why) {
    (void)sub;
    if (stype != sqlSELECT) {
        *why = "must specify a SELECT statement";
        return eSQL_NOTSELECT;
    }
    if (nopars != noargs - 1) {
        *why = "must pass one argument per parameter marker";
        return eSQL_PARNUMBER;
    }
    if (nocols != 1) {
        *why = "has more than one result column";
        return eSQL_COLNUMBER;
    }
    return sOKAY;
}

KIV_RETCODE qryCheck(KIV_STMT hstmt, void *regCtx, uint16_t noargs, const KIV_VALUE *args, KIV_TYPE *resultType,
                     KIV_BOOL_T *determ) {
    (void)regCtx;
    *determ = KIV_FALSE;
    *resultType = KIV_NOVAL; // known when it runs
    if (noargs == 0) return eSQL_UDFNOARGS;
    // A marker, variable or subquery: its text is seen when it runs.
    if (!typed(args[0]) || args[0].status == vsNOVAL) return sOKAY;
    if (!isText(args[0]) || args[0].status != vsOKAY || args[0].vt.cv == nullptr) return eSQL_UDFARG;
    NestedInterface nested(hstmt);
    KIV_STMT sub = nullptr;
    KIV_RETCODE rc = kiv_sqlAllocStmt(hstmt->hdbc, &sub);
    if (rc != sOKAY) return rc;
    STMT_TYPE stype = sqlNOSTMT;
    uint16_t nopars = 0;
    uint16_t nocols = 0;
    rc = kiv_stmtPrepareEx(sub, args[0].vt.cv, UINT32_MAX, nullptr, &stype, &nopars, &nocols);
    if (rc == sOKAY) {
        const char *why = nullptr;
        rc = checkQueryShape(sub, stype, nopars, nocols, noargs, &why);
        // A text of another kind, or of more columns, is no argument of
        // query(); a count that does not match the markers is one too few
        // or too many.
        if (rc == eSQL_PARNUMBER)
            rc = eSQL_UDFNOARGS;
        else if (rc != sOKAY)
            rc = eSQL_UDFARG;
    }
    if (rc == sOKAY) rc = columnType(sub, resultType);
    (void)kiv_stmtFree(sub); // a statement of its own, never fetched: freeing it cannot fail
    return rc;
}

KIV_RETCODE qryInit(KIV_STMT hstmt, void *regCtx, void *fcnCtx) {
    (void)regCtx;
    auto *ctx = static_cast<QueryCtx *>(fcnCtx);
    KIV_ASSERT(ctx != nullptr && ctx->sub == nullptr);
    NestedInterface nested(hstmt);
    return kiv_sqlAllocStmt(hstmt->hdbc, &ctx->sub);
}

void qryTerm(KIV_STMT hstmt, void *regCtx, void *fcnCtx) {
    (void)regCtx;
    auto *ctx = static_cast<QueryCtx *>(fcnCtx);
    if (ctx == nullptr || ctx->sub == nullptr) return;
    NestedInterface nested(hstmt);
    (void)kiv_stmtFree(ctx->sub); // the statement was closed after each call
    ctx->sub = nullptr;
}

// Assigns the arguments after the text to the markers in order.
KIV_RETCODE bindArguments(KIV_STMT sub, uint16_t noargs, const KIV_VALUE *args) {
    for (uint16_t i = 1; i < noargs; ++i) {
        const KIV_VALUE &a = args[i];
        KIV_RETCODE rc = sOKAY;
        if (a.status != vsOKAY || !typed(a)) {
            rc = kiv_stmtAssignNullParam(sub, nullptr, i);
        } else {
            const void *data = nullptr;
            int64_t len = 0;
            rc = argumentData(a, &data, &len);
            // Wide kinds go as the narrow text they are held as.
            const KIV_TYPE t = (static_cast<uint32_t>(a.type) & 0xFu) == 0x8u ? KIV_CHAR : a.type;
            if (rc == sOKAY) rc = kiv_stmtAssignParam(sub, nullptr, i, t, data, len);
        }
        if (rc != sOKAY) return rc;
    }
    return sOKAY;
}

// Runs the prepared text and copies the first column of its first row
// into *out (rowtag of the caller); NULL of the column's type without a
// row.
KIV_RETCODE runQuery(KIV_STMT hstmt, KIV_STMT sub, uint16_t noargs, const KIV_VALUE *args, KIV_VALUE *out) {
    KIV_RETCODE rc = bindArguments(sub, noargs, args);
    if (rc == sOKAY) rc = kiv_stmtExecute(sub);
    if (rc != sOKAY) return rc;
    KIV_VALUE *row = nullptr;
    uint16_t num = 0;
    rc = kiv_stmtFetch(sub, &row, &num);
    if (rc == sNODATA) {
        KIV_TYPE t = KIV_NOVAL;
        (void)columnType(sub, &t); // the statement is compiled: the column is there
        kiv_valueInit(out);
        out->type = t;
        out->status = vsNULL;
        return sOKAY;
    }
    if (rc != sOKAY) return rc;
    if (num < 1 || row == nullptr) return eSQL_COLNUMBER;
    kiv_valueInit(out);
    rc = valCopy(out, &row[0], hstmt->rowtag);
    return rc;
}

KIV_RETCODE qryCall(KIV_STMT hstmt, void *regCtx, void *fcnCtx, uint16_t noargs, const KIV_VALUE *args,
                    KIV_VALUE *result) {
    (void)regCtx;
    auto *ctx = static_cast<QueryCtx *>(fcnCtx);
    if (ctx == nullptr || ctx->sub == nullptr) return refuseWithCode(result, eSQL_SYSTEM);
    if (noargs == 0) return refuseWithCode(result, eSQL_UDFNOARGS);
    if (args[0].status != vsOKAY || !isText(args[0]) || args[0].vt.cv == nullptr)
        return refuseWithText(result, eSQL_UDFARG, "must be given the text of a SELECT statement");
    KIV_VALUE got;
    kiv_valueInit(&got);
    KIV_RETCODE rc = sOKAY;
    const char *why = nullptr;
    {
        NestedInterface nested(hstmt);
        KIV_STMT sub = ctx->sub;
        STMT_TYPE stype = sqlNOSTMT;
        uint16_t nopars = 0;
        uint16_t nocols = 0;
        rc = kiv_stmtPrepareEx(sub, args[0].vt.cv, UINT32_MAX, nullptr, &stype, &nopars, &nocols);
        if (rc == sOKAY) rc = checkQueryShape(sub, stype, nopars, nocols, noargs, &why);
        if (rc == sOKAY) rc = runQuery(hstmt, sub, noargs, args, &got);
        (void)kiv_stmtClose(sub); // closing a statement of its own: nothing to report
    }
    if (why != nullptr) return refuseWithText(result, rc, why);
    if (rc != sOKAY) return refuseWithCode(result, rc);
    *result = got;
    return sOKAY;
}

} // namespace udf_query
} // namespace

bool sqlInstallQueryUdf() {
    static const UDFLOADTABLE row = {
        "query", KIV_NOVAL, udf_query::qryCheck, udf_query::qryInit, udf_query::qryTerm, udf_query::qryCall, nullptr,
        nullptr, nullptr};
    catSetQueryUdf(&row);
    return true;
}
