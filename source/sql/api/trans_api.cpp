/*
 * trans_api.cpp - the public calls that start, end and name a
 * connection's SQL transactions: thin entry points over the transaction
 * layer (trans/sql_trans.h). Each checks its handle, refuses inside a
 * user-defined function and on a connection without databases, calls one
 * operation of the layer and raises a failure on the connection's error
 * handle with the call's name before returning it.
 *
 * A handle handed out by a start call is the layer's record, registered
 * as HTYPE_HTRANS until the record is freed (its transaction ended, or
 * kiv_sqlTransFree): the handle calls consult the registry before reading
 * through it, so a stale handle is refused with eINVTRID.
 */
#include <cstring>
#include <strings.h>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/diag/diagnostics.h"
#include "sql/handle/sql_handle.h"
#include "sql/registry/handle_registry.h"
#include "sql/trans/sql_trans.h"

namespace {

constexpr char kStartUpdate[] = "kiv_sqlStartUpdate";
constexpr char kStartRead[] = "kiv_sqlStartRead";
constexpr char kStartSnapshot[] = "kiv_sqlStartSnapshot";
constexpr char kEnd[] = "in kiv_sqlEnd";
constexpr char kEndRollback[] = "kiv_sqlEndRollback";
constexpr char kSavepoint[] = "kiv_sqlSavepoint";
constexpr char kRelease[] = "kiv_sqlRelease";
constexpr char kPrecommit[] = "kiv_sqlPrecommit";
constexpr char kTransEnd[] = "kiv_sqlTransEnd";
constexpr char kTransEndRollback[] = "kiv_sqlTransEndRollback";
constexpr char kTransFree[] = "kiv_sqlTransFree";
constexpr char kTransStatus[] = "kiv_sqlTransStatus";
constexpr char kTransact[] = "kiv_sqlTransact";

[[nodiscard]] KIV_RETCODE raiseTrans(KIV_SQL hdbc, KIV_RETCODE rc, const char *details) {
    return rc < 0 ? errSqlRefuse(hdbc->hErr, rc, details) : rc;
}

// The refusals common to every call that changes a transaction.
KIV_RETCODE initTransact(KIV_SQL hdbc) {
    if (hdbc->udfNest > 0) return eSQL_NOTINUDF;
    if (hdbc->nodbs == 0) return eDBNOTOPEN;
    return sOKAY;
}

// Runs op (a KIV_RETCODE()) in the frame of a connection call: the entry
// check, the common refusals, allocation failures and core failures as
// codes (TransScope), every failure raised with details.
template <class Op>
KIV_RETCODE transCall(KIV_SQL hdbc, const char *details, Op op) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hdbc));
    KIV_RETCODE rc = initTransact(hdbc);
    if (rc == sOKAY) {
        kiv::sql::TransScope scope(hdbc);
        rc = op();
    }
    return raiseTrans(hdbc, rc, details);
    KIV_API_CATCH(eSYS_ERROR)
}

// Hands the new record out: registered so that the handle calls can tell
// it is live. A registry that cannot grow rolls the start back.
KIV_RETCODE handOut(KIV_SQL hdbc, SQL_TRANS *rec, KIV_SQL_TRANS *out) {
    if (out == nullptr) return sOKAY;
    const KIV_RETCODE rc = sqlRegistryAdd(rec, HTYPE_HTRANS);
    if (rc < 0) {
        (void)transRollback(hdbc, rec->type, rec->id); // the registry's failure is the one reported
        return rc;
    }
    rec->bHandedOut = true;
    *out = rec;
    return sOKAY;
}

KIV_RETCODE startUpdate(KIV_SQL hdbc, const char *wl, const char *rl, KIV_SQL_TRANS *out) {
    if (out != nullptr) *out = nullptr;
    SQL_TRANS *rec = nullptr;
    KIV_TRY(transStartUpdateAndLock(hdbc, sql_transid, wl, rl, &rec));
    // The layer has kept the setting in svAutocommit and puts it back when
    // the transaction ends: until then every statement runs inside it.
    hdbc->opts.autocommit = KIV_FALSE;
    return handOut(hdbc, rec, out);
}

KIV_RETCODE startRead(KIV_SQL hdbc, const char *rl, KIV_SQL_TRANS *out) {
    if (out != nullptr) *out = nullptr;
    SQL_TRANS *rec = nullptr;
    KIV_TRY(transStartRead(hdbc, sql_transid, rl, &rec));
    return handOut(hdbc, rec, out);
}

KIV_RETCODE startSnapshot(KIV_SQL hdbc, const char *rl, KIV_SQL_TRANS *out) {
    if (out != nullptr) *out = nullptr;
    SQL_TRANS *rec = nullptr;
    KIV_TRY(cxp_transStartSnapshot(hdbc, sql_transid, rl, 1, &rec));
    return handOut(hdbc, rec, out);
}

// Rolls back to the savepoint txid; the transaction's own name (or none)
// rolls back the whole transaction, which the layer does for no name only.
KIV_RETCODE rollbackTo(KIV_SQL hdbc, const char *txid) {
    const bool whole =
        txid == nullptr || txid[0] == '\0' ||
        (hdbc->transId != nullptr && strcasecmp(txid, hdbc->transId) == 0 && hdbc->transType != transTypeNone);
    return cxp_transRollback(hdbc, whole ? nullptr : txid);
}

KIV_RETCODE precommit(KIV_SQL hdbc) {
    if (hdbc->transType != transTypeUpdate) return eTRNOTACT;
    return transPrecommit(hdbc, hdbc->transId);
}

// A live handle's connection, or eINVNULLARG / eINVTRID (returned only:
// without a live handle there is no connection to raise it on).
KIV_RETCODE liveTrans(KIV_SQL_TRANS trans, KIV_SQL *hdbc) {
    if (trans == nullptr) return eINVNULLARG;
    if (!sqlRegistryHas(trans, HTYPE_HTRANS)) return eINVTRID;
    *hdbc = trans->hdbc;
    return sOKAY;
}

// The record is still the one on its connection's stack under its name
// and kind (a handle is registered only while its record lives there).
KIV_RETCODE onStack(KIV_SQL hdbc, KIV_SQL_TRANS trans) {
    SQL_TRANS *found = nullptr;
    KIV_TRY(findSqlTrans(hdbc, trans->id, trans->type, &found));
    return found == trans ? sOKAY : eINVTRID;
}

template <class Op>
KIV_RETCODE handleCall(KIV_SQL_TRANS trans, const char *details, Op op) {
    KIV_SQL hdbc = nullptr;
    KIV_TRY(liveTrans(trans, &hdbc));
    return transCall(hdbc, details, [&] {
        KIV_TRY(onStack(hdbc, trans));
        return op(hdbc);
    });
}

// A read or snapshot caller must not end an update transaction.
bool readCallerInUpdate(KIV_SQL hdbc, ZSQL_TRANS_TYPE trType) {
    return hdbc->transType == transTypeUpdate && (trType == transTypeRead || trType == transTypeSnapshot);
}

} // namespace

KIV_EXPORT KIV_RETCODE kiv_sqlStartUpdate(KIV_SQL hdbc, const char *wlTables, const char *rlTables,
                                          KIV_SQL_TRANS *pSqlTrans) {
    return transCall(hdbc, kStartUpdate, [&] { return startUpdate(hdbc, wlTables, rlTables, pSqlTrans); });
}

KIV_EXPORT KIV_RETCODE kiv_sqlStartRead(KIV_SQL hdbc, const char *rlTables, KIV_SQL_TRANS *pSqlTrans) {
    return transCall(hdbc, kStartRead, [&] { return startRead(hdbc, rlTables, pSqlTrans); });
}

KIV_EXPORT KIV_RETCODE kiv_sqlStartSnapshot(KIV_SQL hdbc, const char *rlTables, KIV_SQL_TRANS *pSqlTrans) {
    return transCall(hdbc, kStartSnapshot, [&] { return startSnapshot(hdbc, rlTables, pSqlTrans); });
}

KIV_EXPORT KIV_RETCODE kiv_sqlEnd(KIV_SQL hdbc) {
    return transCall(hdbc, kEnd, [&] { return cxp_transCommit(hdbc, hdbc->transId); });
}

KIV_EXPORT KIV_RETCODE kiv_sqlEndRollback(KIV_SQL hdbc) {
    return transCall(hdbc, kEndRollback, [&] { return cxp_transRollback(hdbc, nullptr); });
}

KIV_EXPORT KIV_RETCODE kiv_sqlEndRollbackEx(KIV_SQL hSql, const char *txid) {
    return transCall(hSql, kEndRollback, [&] { return rollbackTo(hSql, txid); });
}

KIV_EXPORT KIV_RETCODE kiv_sqlSavepoint(KIV_SQL hSql, const char *txid) {
    return transCall(hSql, kSavepoint, [&] { return cxp_transSavepoint(hSql, txid); });
}

KIV_EXPORT KIV_RETCODE kiv_sqlRelease(KIV_SQL hSql, const char *txid) {
    return transCall(hSql, kRelease, [&] { return cxp_transRelease(hSql, txid); });
}

KIV_EXPORT KIV_RETCODE kiv_sqlPrecommit(KIV_SQL hdbc) {
    return transCall(hdbc, kPrecommit, [&] { return precommit(hdbc); });
}

KIV_EXPORT KIV_RETCODE kiv_sqlTransEnd(KIV_SQL_TRANS trans) {
    return handleCall(trans, kTransEnd, [&](KIV_SQL hdbc) { return cxp_transCommit(hdbc, trans->id); });
}

KIV_EXPORT KIV_RETCODE kiv_sqlTransEndRollback(KIV_SQL_TRANS trans) {
    // A handed-out record is always its connection's transaction.
    return handleCall(trans, kTransEndRollback, [&](KIV_SQL hdbc) { return cxp_transRollback(hdbc, nullptr); });
}

KIV_EXPORT KIV_RETCODE kiv_sqlTransFree(KIV_SQL_TRANS trans) {
    // Freeing the record alone would leave its core transactions open with
    // nobody to end them: the transaction is rolled back, which frees it.
    return handleCall(trans, kTransFree, [&](KIV_SQL hdbc) { return cxp_transRollback(hdbc, nullptr); });
}

KIV_EXPORT KIV_RETCODE kiv_sqlTransStatus(KIV_SQL hdbc, ZSQL_TRANS_TYPE *pTrType) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hdbc));
    if (pTrType == nullptr) return errSqlRefuse(hdbc->hErr, eINVNULLARG, kTransStatus);
    *pTrType = hdbc->transType;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlTransact(KIV_SQL hConn, STMT_TYPE stype, ZSQL_TRANS_TYPE trType, const char *txid) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hConn));
    switch (stype) {
        case sqlSTART:
            if (trType == transTypeRead) return kiv_sqlStartRead(hConn, nullptr, nullptr);
            if (trType == transTypeSnapshot) return kiv_sqlStartSnapshot(hConn, nullptr, nullptr);
            if (trType == transTypeUpdate) return kiv_sqlStartUpdate(hConn, nullptr, nullptr, nullptr);
            return errSqlRefuse(hConn->hErr, eSQL_INVTXTYPE, kTransact);
        case sqlCOMMIT:
        case sqlROLLBACK:
        case sqlPRECOMMIT:
            if (readCallerInUpdate(hConn, trType)) return errSqlRefuse(hConn->hErr, eSQL_RDONLYFLAG, kTransact);
            if (stype == sqlCOMMIT) return kiv_sqlEnd(hConn);
            if (stype == sqlROLLBACK) return kiv_sqlEndRollbackEx(hConn, txid);
            return kiv_sqlPrecommit(hConn);
        case sqlSAVEPOINT:
            return kiv_sqlSavepoint(hConn, txid);
        case sqlRELEASE:
            return kiv_sqlRelease(hConn, txid);
        default:
            return errSqlRefuse(hConn->hErr, eSQL_INVTXTYPE, kTransact);
    }
    KIV_API_CATCH(eSYS_ERROR)
}
