// trans_locks.cpp - the table locks of one statement and the read-lock
// records of queries: which locks a statement asks for under the
// connection's isolation level and how long they are held, the bracket of
// a modification statement (implicit update transaction, statement
// savepoint, commit or release at its end), and the release of a finished
// query's read locks.
//
// A read-lock record always carries the name of its query's execution
// state ("%p"), whatever the isolation level, so that the query's end can
// find and release it; records whose query finished wait on the stack
// until every record above them is released too, so that a lower query
// that finishes first keeps its locks until the upper one finishes.
#include "base/containers/list.h"
#include "base/containers/stack.h"
#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "kivtrans.h"
#include "psp/psp.h"
#include "psp/psp_format.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/diag/diagnostics.h"
#include "sql/trans/sql_trans.h"

namespace {

// A lock that was not granted in the database's time-out.
KIV_RETCODE timeoutCode(KIV_RETCODE rc) { return rc == eUNAVAIL ? eSQL_TIMEOUT : rc; }

uint32_t writeCount(const STMT_EXEC *sxp) {
    uint32_t w = 0;
    for (uint16_t i = 0; i < sxp->noTrans; ++i) w += sxp->pTrans[i].noWLkTabs;
    return w;
}

bool hasDatabase(KIV_SQL hdbc, KIV_DB hDb) {
    for (uint16_t i = 0; i < hdbc->nodbs; ++i) {
        if (hDb != nullptr && hdbc->dbs[i].hDb == hDb) return true;
    }
    return false;
}

const KIV_TABLE_ID *listOrNone(const KIV_TABLE_ID *tabs, uint32_t n) { return n == 0 ? KIV_LOCK_NONE : tabs; }

// The statement's read-lock record's name, made once per execution state.
KIV_RETCODE nameReadLocks(STMT_EXEC *sxp) {
    if (sxp->imp_txid != nullptr) return sOKAY;
    char name[32];
    psp_snprintf(name, sizeof name, "%p", static_cast<void *>(sxp));
    sxp->imp_txid = kiv::tagStrdup(sxp->hstmt->exectag, name);
    return sxp->imp_txid != nullptr ? sOKAY : eNOMEMORY;
}

// The statement's lock lists end with it.
void dropLockLists(STMT_EXEC *sxp) {
    if (sxp->pTrans != nullptr) PSP_FREE_MEM(sxp->pTrans, sxp->hstmt->exectag);
    sxp->pTrans = nullptr;
    sxp->noTrans = 0;
}

void dropReadLockName(STMT_EXEC *sxp) {
    if (sxp->imp_txid != nullptr) PSP_FREE_MEM(sxp->imp_txid, sxp->hstmt->exectag);
    sxp->imp_txid = nullptr;
}

// Locks added to the databases' current transactions: they stay until the
// transaction ends. A database the transaction does not cover (one started
// with table lists, a DDL transaction) is refused before anything is
// locked: its locks would start a core transaction there that no record
// holds and no end reaches.
KIV_RETCODE lockInTransaction(STMT_EXEC *sxp, uint32_t w) {
    KIV_SQL hdbc = sxp->hstmt->hdbc;
    for (uint16_t i = 0; i < sxp->noTrans; ++i) {
        const TRANS_DATA &td = sxp->pTrans[i];
        if (!hasDatabase(hdbc, td.hDb)) return eNODB;
        if (!sqlTransCovers(hdbc, td.hDb)) return eNOTLOCKED;
    }
    for (uint16_t i = 0; i < sxp->noTrans; ++i) {
        const TRANS_DATA &td = sxp->pTrans[i];
        const KIV_TABLE_ID *r = listOrNone(td.pRLkTabs, td.noRLkTabs);
        const KIV_RETCODE rc = w == 0 ? kiv_dbStartRead(td.hDb, r, td.noRLkTabs, nullptr)
                                      : kiv_dbStartUpdate(td.hDb, listOrNone(td.pWLkTabs, td.noWLkTabs), td.noWLkTabs,
                                                          r, td.noRLkTabs, nullptr);
        if (rc < 0) return timeoutCode(rc);
    }
    sxp->hstmt->closeOnCommit = true;
    return sOKAY;
}

// The connection's catalog of hDb after its core handle met another
// handle's catalog change at a query's lock start: every statement is
// marked to compile again (the query too), then the catalog is reloaded
// under a read lock on the catalog table, as the check before a statement
// does it. sSCHEMACHANGE, or the start's or the reload's failure.
KIV_RETCODE reloadChangedCatalog(KIV_SQL hdbc, KIV_DB hDb) {
    OPEN_DB *odp = nullptr;
    for (uint16_t i = 1; i < hdbc->nodbs && odp == nullptr; ++i)
        if (hdbc->dbs[i].hDb == hDb) odp = &hdbc->dbs[i];
    KIV_ASSERT(odp != nullptr); // the lock lists name open databases only
    if (odp == nullptr) return eNODB;
    sqlMarkSchemaChange(hdbc, nullptr);
    KIV_TRANS trans = nullptr;
    const KIV_RETCODE started = kiv_dbStartRead(hDb, KIV_LOCK_SCHEMA, 0, &trans);
    if (started < 0) return timeoutCode(started);
    KIV_ASSERT(trans != nullptr);
    const KIV_RETCODE rc = catReloadDatabase(hdbc, odp);
    if (rc < 0) {
        (void)abortKivTrans(hdbc, trans); // the reload's failure is the one reported
        return rc;
    }
    KIV_TRY(endKivTrans(hdbc, trans));
    return sSCHEMACHANGE;
}

// A read-lock record of the statement's own, one core read transaction per
// entry; nothing is pushed when a start fails. For a query whose execution
// left its catalog check to this step (schemaAtLock) a start that met
// another handle's catalog change (sSCHEMACHANGE with the transaction
// running, eSCHEMACHANGE when the start on the new schema failed, as on a
// table dropped) takes nothing: the record goes, the catalog is reloaded
// and sSCHEMACHANGE tells the execution to compile the query again.
KIV_RETCODE lockInOwnRecord(STMT_EXEC *sxp) {
    KIV_SQL hdbc = sxp->hstmt->hdbc;
    const bool checking = sxp->hstmt->schemaAtLock;
    KIV_TRY(nameReadLocks(sxp));
    SQL_TRANS *rec = nullptr;
    KIV_TRY(createSqlTransHandle(hdbc, transTypeReadLock, sxp->imp_txid, &rec));
    KIV_ASSERT(rec != nullptr && rec->type == transTypeReadLock);
    KIV_RETCODE rc = sOKAY;
    KIV_DB changed = nullptr;
    for (uint16_t i = 0; i < sxp->noTrans; ++i) {
        const TRANS_DATA &td = sxp->pTrans[i];
        if (!hasDatabase(hdbc, td.hDb)) {
            rc = eNODB;
            break;
        }
        KIV_TRANS h = nullptr;
        rc = kiv_dbStartRead(td.hDb, listOrNone(td.pRLkTabs, td.noRLkTabs), td.noRLkTabs, &h);
        if (checking && (rc == sSCHEMACHANGE || rc == eSCHEMACHANGE)) {
            if (h != nullptr) (void)abortKivTrans(hdbc, h); // a read: nothing to keep
            changed = td.hDb;
            break;
        }
        if (rc < 0) {
            rc = timeoutCode(rc);
            break;
        }
        rc = sqlTransAddCore(rec, h);
        if (rc < 0) {
            (void)abortKivTrans(hdbc, h); // not on the record: rolled back here
            break;
        }
    }
    if (changed != nullptr) {
        (void)sqlTransAbort(rec); // the reload's answer is the one reported
        freeSqlTransHandle(rec, false);
        return reloadChangedCatalog(hdbc, changed);
    }
    if (rc >= 0) rc = sqlTransPush(hdbc, rec);
    if (rc < 0) {
        (void)sqlTransAbort(rec); // the start's failure is the one reported
        freeSqlTransHandle(rec, false);
        return rc;
    }
    return sOKAY;
}

// Ends every core transaction of a finished read-lock record; one whose
// end fails is rolled back, so that no read lock outlives the record.
KIV_RETCODE endReadLocks(SQL_TRANS *rec) {
    KIV_RETCODE first = sOKAY;
    for (void *h = b_llDeleteHead(rec->llTrans); h != nullptr; h = b_llDeleteHead(rec->llTrans)) {
        auto trans = static_cast<KIV_TRANS>(h);
        const KIV_RETCODE rc = endKivTrans(rec->hdbc, trans);
        if (rc < 0) {
            (void)abortKivTrans(rec->hdbc, trans); // the end's failure is the one reported
            if (first == sOKAY) first = rc;
        }
    }
    return first;
}

// Pops the finished read-lock records from the top until one still in use
// (or any other record) is met.
KIV_RETCODE popFinishedRecords(KIV_SQL hdbc) {
    for (SQL_TRANS *top = sqlTransTop(hdbc); top != nullptr && top->bFreed; top = sqlTransTop(hdbc)) {
        KIV_ASSERT(top->type == transTypeReadLock);
        void *popped = nullptr;
        KIV_TRY(b_stackPop(hdbc->stTrans, &popped));
        KIV_ASSERT(popped == top);
        (void)endReadLocks(top); // a record whose end fails is dropped all the same
        freeSqlTransHandle(top, false);
    }
    return sOKAY;
}

bool isReadOnlyQuery(const STMT_EXEC *sxp) {
    if (sxp->ssp == nullptr) return false;
    return (static_cast<const SELECT_STMT *>(sxp->ssp)->flags & ZSQL_SF_SNAPSHOT) != 0;
}

uint16_t subqueryCount(const STMT_EXEC *sxp) {
    if (sxp->ssp == nullptr || sxp->subqs == nullptr) return 0;
    return static_cast<const SELECT_STMT *>(sxp->ssp)->nosubqs;
}

} // namespace

KIV_RETCODE cxp_transLockTables(STMT_EXEC *sxp) {
    KIV_ASSERT(sxp != nullptr && sxp->hstmt != nullptr);
    KIV_ASSERT(sxp->noTrans == 0 || sxp->pTrans != nullptr);
    KIV_SQL hdbc = sxp->hstmt->hdbc;
    if (sxp->noTrans == 0) return sOKAY;
    kiv::sql::TransScope scope(hdbc);
    const uint32_t w = writeCount(sxp);
    if ((hdbc->transType == transTypeRead && w > 0) || hdbc->transType == transTypeSnapshot) return eSNAPSHOTACTIVE;
    if (hdbc->transType == transTypeNone && w > 0) {
        SQL_TRANS *rec = nullptr;
        KIV_TRY(transStartUpdateAndLock(hdbc, sql_transid, nullptr, nullptr, &rec));
        KIV_ASSERT(hdbc->transType == transTypeUpdate);
    }
    const ZSQL_TRANS_LEVEL level = hdbc->opts.transIsoLevel;
    const bool updating = hdbc->transType == transTypeUpdate || hdbc->transType == transTypeDDL;
    if ((level == transLevelSerializable && hdbc->transType != transTypeNone) ||
        (level == transLevelReadCommitted && updating)) {
        return lockInTransaction(sxp, w);
    }
    // A statement that writes cannot take a read-lock record.
    if (w > 0) return eTRACTIVE;
    return lockInOwnRecord(sxp);
}

KIV_RETCODE cxp_transLockListed(KIV_SQL hdbc, KIV_DB hDb, const KIV_TABLE_ID *wtabs, uint32_t nw,
                                const KIV_TABLE_ID *rtabs, uint32_t nr) {
    KIV_ASSERT(hdbc != nullptr && hDb != nullptr);
    KIV_ASSERT((nw == 0 || wtabs != nullptr) && (nr == 0 || rtabs != nullptr));
    kiv::sql::TransScope scope(hdbc);
    if (nw + nr == 0) return sOKAY;
    if (hdbc->transType != transTypeUpdate) return eNOTLOCKED;
    if (!hasDatabase(hdbc, hDb)) return eNODB;
    if (!sqlTransCovers(hdbc, hDb)) return eNOTLOCKED;
    // A mark of the transaction that nothing ends: its locks stay until the
    // transaction ends.
    const KIV_RETCODE rc = kiv_dbStartUpdate(hDb, listOrNone(wtabs, nw), nw, listOrNone(rtabs, nr), nr, nullptr);
    return rc < 0 ? timeoutCode(rc) : sOKAY;
}

KIV_RETCODE cxp_transStartByStmt(STMT_EXEC *sxp) {
    KIV_ASSERT(sxp != nullptr && sxp->hstmt != nullptr);
    KIV_STMT hstmt = sxp->hstmt;
    KIV_SQL hdbc = hstmt->hdbc;
    kiv::sql::TransScope scope(hdbc);
    bool started = false;
    if (hdbc->transType != transTypeNone) {
        hstmt->closeOnCommit = true;
    } else {
        KIV_TRY(cxp_transStartUpdate(hdbc));
        started = true;
    }
    // A read or snapshot transaction takes no write locks: the lock step
    // refuses the statement (eSNAPSHOTACTIVE) instead of letting it run
    // without them.
    if (hdbc->transType != transTypeUpdate && hdbc->transType != transTypeDDL) return cxp_transLockTables(sxp);
    // A row trigger's statement is part of the statement whose row fired
    // it, whose end covers it; but a handler of the trigger may catch its
    // failure and go on, so it takes back its own changes and only those:
    // a savepoint of its own, above the marks the core holds for the rows
    // whose triggers run, whatever the autocommit setting.
    const bool inRowTrigger = hdbc->rowTrigNest > 0;
    bool savepoint = false;
    KIV_RETCODE rc = sOKAY;
    // Only a statement of a transaction may wait with its savepoint: a row
    // trigger's statement always takes one, and under autocommit the
    // transaction is the statement's own.
    if (inRowTrigger || hdbc->opts.autocommit) sxp->savepointDeferred = false;
    if ((inRowTrigger || !hdbc->opts.autocommit) && !sxp->savepointDeferred) {
        rc = cxp_transSavepoint(hdbc, sql_transid);
        savepoint = rc >= 0;
    }
    if (rc >= 0) rc = cxp_transLockTables(sxp);
    if (rc < 0) {
        if (started) {
            (void)transRollback(hdbc, hdbc->transType, hdbc->transId); // the failure is the one reported
        } else if (savepoint) {
            (void)transRollback(hdbc, transTypeSavepoint, sql_transid); // leaves the transaction as it was
        }
        return rc;
    }
    return sOKAY;
}

KIV_RETCODE cxp_transEndByStmt(STMT_EXEC *sxp) {
    KIV_ASSERT(sxp != nullptr && sxp->hstmt != nullptr);
    KIV_SQL hdbc = sxp->hstmt->hdbc;
    kiv::sql::TransScope scope(hdbc);
    if (hdbc->opts.autocommit && hdbc->rowTrigNest == 0) {
        // The whole transaction: in a DDL transaction every database's DDL
        // record, with its catalog reloaded. The statement ending it is
        // still running on its state (its lock lists, its row count): the
        // commit closes the others' results, not its own.
        sxp->hstmt->closeOnCommit = false;
        KIV_TRY(cxp_transCommit(hdbc, hdbc->transId));
    } else if (!sxp->savepointDeferred) {
        KIV_TRY(cxp_transRelease(hdbc, sql_transid));
    }
    sxp->savepointDeferred = false;
    dropLockLists(sxp);
    return sOKAY;
}

KIV_RETCODE cxp_transTakeDeferredSavepoint(STMT_EXEC *sxp) {
    KIV_ASSERT(sxp != nullptr && sxp->hstmt != nullptr);
    if (!sxp->savepointDeferred) return sOKAY;
    KIV_SQL hdbc = sxp->hstmt->hdbc;
    KIV_ASSERT(!hdbc->opts.autocommit && hdbc->rowTrigNest == 0);
    KIV_TRY(cxp_transSavepoint(hdbc, sql_transid));
    sxp->savepointDeferred = false;
    return sOKAY;
}

KIV_RETCODE cxp_transFreeReadLocks(STMT_EXEC *sxp, bool readOnly) {
    KIV_ASSERT(sxp != nullptr && sxp->hstmt != nullptr);
    KIV_SQL hdbc = sxp->hstmt->hdbc;
    kiv::sql::TransScope scope(hdbc);
    KIV_RETCODE rc = sOKAY;
    if (hdbc->transType == transTypeSnapshot) {
        const bool automatic = (hdbc->transFlags & ZSQL_TF_AUTOSNAP) != 0;
        if (automatic && (readOnly || hdbc->opts.useSnapshot)) rc = transCommit(hdbc, hdbc->transId);
    }
    if (sxp->imp_txid != nullptr && sxp->noTrans > 0) {
        SQL_TRANS *rec = nullptr;
        // A record that is no longer on the stack was ended, with its locks,
        // by the transaction or savepoint below it: nothing is left to do.
        KIV_RETCODE found = findSqlTrans(hdbc, sxp->imp_txid, transTypeReadLock, &rec);
        if (found == eINVTRID) found = sOKAY;
        if (found >= 0 && rec != nullptr) {
            KIV_ASSERT(rec != nullptr && rec->type == transTypeReadLock);
            rec->bFreed = true;
            if (rec == sqlTransTop(hdbc)) found = popFinishedRecords(hdbc);
        }
        if (rc >= 0 && found < 0) rc = found;
    }
    dropReadLockName(sxp);
    dropLockLists(sxp);
    return rc < 0 ? rc : sOKAY;
}

void transPopFinishedReadLocks(KIV_SQL hdbc) {
    KIV_ASSERT(hdbc != nullptr);
    kiv::sql::TransScope scope(hdbc);
    (void)popFinishedRecords(hdbc); // a pop of a record on top does not fail
}

void cxpFreeReadLocks(STMT_EXEC *sxp) {
    KIV_ASSERT(sxp != nullptr && sxp->hstmt != nullptr);
    KIV_RETCODE rc = cxp_transFreeReadLocks(sxp, isReadOnlyQuery(sxp));
    const uint16_t n = subqueryCount(sxp);
    for (uint16_t i = 0; i < n; ++i) {
        STMT_EXEC *sub = sxp->subqs[i];
        if (sub == nullptr) continue;
        const KIV_RETCODE subRc = cxp_transFreeReadLocks(sub, isReadOnlyQuery(sub));
        if (rc >= 0 && subRc < 0) rc = subRc;
    }
    if (rc < 0) (void)errStmtExec(sxp->hstmt, rc, "cxpFreeReadLocks"); // unwinds to the call's frame
}
