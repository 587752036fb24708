/*
 * trans_commit.cpp - ending the connection's SQL transaction: precommit,
 * commit (over several databases precommitted in every one first), the
 * DDL transaction's commit and rollback, rolling back to a savepoint or
 * the whole transaction, and the connection's state afterwards.
 *
 * An end never stops half-way: every record it pops is ended, rolled back
 * or freed and every core transaction of the ended record is ended or
 * rolled back, even after a core call failed, so that no database keeps a
 * transaction (and its locks) that no record holds any more. The first
 * failure is the result.
 */
#include <cstring>
#include <strings.h>

#include "base/containers/stack.h"
#include "kivtrans.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "psp/psp.h"
#include "sql/catalog/open_db.h"
#include "sql/handle/sql_handle.h"
#include "sql/trans/sql_trans.h"

namespace {

void keepFirst(KIV_RETCODE *first, KIV_RETCODE rc) {
    if (*first == sOKAY && rc != sOKAY) *first = rc;
}

SQL_TRANS *popTop(KIV_SQL hdbc) {
    void *item = nullptr;
    if (hdbc->stTrans == nullptr || b_stackPop(hdbc->stTrans, &item) != sOKAY) return nullptr;
    KIV_ASSERT(item != nullptr);
    return static_cast<SQL_TRANS *>(item);
}

// Calls call on every handle of the record from the head and empties the
// list, whatever the calls answer; the first failure. A handle whose end
// failed is rolled back instead.
template <class Call>
KIV_RETCODE eachHandle(SQL_TRANS *trans, Call call, bool abortFailed) {
    KIV_SQL hdbc = trans->hdbc;
    KIV_RETCODE first = sOKAY;
    while (trans->llTrans->head != nullptr) {
        auto core = static_cast<KIV_TRANS>(b_llDeleteHead(trans->llTrans));
        const KIV_RETCODE rc = call(hdbc, core);
        keepFirst(&first, rc);
        if (rc != sOKAY && abortFailed) (void)abortKivTrans(hdbc, core); // its end's failure is reported
    }
    return first;
}

// Ends the transaction's core transactions in list order. Once one fails
// (and is rolled back) the ones after it are rolled back too: when the
// first database fails nothing is committed anywhere, and no database is
// left with a transaction. The first failure.
KIV_RETCODE endTarget(SQL_TRANS *trans) {
    KIV_SQL hdbc = trans->hdbc;
    KIV_RETCODE first = sOKAY;
    while (trans->llTrans->head != nullptr) {
        auto core = static_cast<KIV_TRANS>(b_llDeleteHead(trans->llTrans));
        if (first == sOKAY) {
            first = endKivTrans(hdbc, core);
            if (first == sOKAY) continue;
        }
        (void)abortKivTrans(hdbc, core); // the first failure is the one reported
    }
    return first;
}

bool isCurrent(KIV_SQL hdbc, const SQL_TRANS *trans) {
    return trans->type == hdbc->transType && hdbc->transId != nullptr && strcasecmp(trans->id, hdbc->transId) == 0;
}

// Closes the statements whose results end with the transaction.
void closeOnCommit(KIV_SQL hdbc) {
    for (KIV_STMT s = hdbc->hstmtlist; s != nullptr; s = s->next) {
        if (!s->closeOnCommit) continue;
        stmtClose(s);
        s->closeOnCommit = false;
    }
}

// Pops the records above target: savepoints merge into the record below
// (their marks freed, their actions handed down), other records (the
// read locks of queries still running) are ended.
KIV_RETCODE popAbove(KIV_SQL hdbc, SQL_TRANS *target) {
    KIV_RETCODE first = sOKAY;
    for (SQL_TRANS *top = sqlTransTop(hdbc); top != target; top = sqlTransTop(hdbc)) {
        SQL_TRANS *trans = popTop(hdbc);
        KIV_ASSERT(trans != nullptr && trans == top); // target is on the stack
        if (trans == nullptr) return eINVTRID;
        if (trans->type == transTypeSavepoint) {
            KIV_ASSERT(transActionHolder(hdbc) != nullptr); // target at the latest
            keepFirst(&first, transMergeDown(hdbc, trans));
        } else {
            keepFirst(&first, eachHandle(trans, endKivTrans, true));
            transEndActions(hdbc, &trans->pActions, actROLLBACK);
            freeSqlTrans(trans, true, hdbc->contag);
        }
    }
    return first;
}

// Ends target, the top record: its core transactions are ended (rolled
// back after a failure) and its actions applied, or undone after a
// failure.
KIV_RETCODE endTop(KIV_SQL hdbc, SQL_TRANS *target) {
    KIV_ASSERT(sqlTransTop(hdbc) == target);
    SQL_TRANS *popped = popTop(hdbc);
    KIV_ASSERT(popped == target);
    (void)popped;
    const KIV_RETCODE first = endTarget(target);
    transEndActions(hdbc, &target->pActions, first == sOKAY ? actCOMMIT : actROLLBACK);
    const bool current = isCurrent(hdbc, target);
    freeSqlTrans(target, true, hdbc->contag);
    if (current) transReset(hdbc);
    transPopFinishedReadLocks(hdbc); // queries that finished under it
    return first;
}

// Pops the records down to target and ends them.
KIV_RETCODE endRecord(KIV_SQL hdbc, SQL_TRANS *target) {
    KIV_RETCODE first = popAbove(hdbc, target);
    keepFirst(&first, endTop(hdbc, target));
    return first;
}

// Rolls back the records down to target. A savepoint target named name
// (other than the statement savepoint) stays on the stack.
KIV_RETCODE rollbackRecord(KIV_SQL hdbc, SQL_TRANS *target, const char *name) {
    KIV_RETCODE first = sOKAY;
    for (;;) {
        SQL_TRANS *trans = popTop(hdbc);
        KIV_ASSERT(trans != nullptr);
        if (trans == nullptr) return eINVTRID;
        const bool last = trans == target;
        transEndActions(hdbc, &trans->pActions, actROLLBACK);
        if (trans->type == transTypeSavepoint) {
            for (B_LL_NODE *n = trans->llTrans->head; n != nullptr; n = n->next)
                keepFirst(&first, rollbackKivTrans(hdbc, static_cast<KIV_TRANS>(n->ptr)));
            const bool stays =
                last && name != nullptr && strcmp(name, sql_transid) != 0 && strcasecmp(name, trans->id) == 0;
            if (stays) {
                const KIV_RETCODE pushed = sqlTransPush(hdbc, trans);
                if (pushed == sOKAY) break;
                keepFirst(&first, pushed); // it goes instead, rolled back
            }
            keepFirst(&first, eachHandle(trans, freeKivTrans, false));
            freeSqlTrans(trans, true, hdbc->contag);
        } else {
            keepFirst(&first, eachHandle(trans, abortKivTrans, false));
            const bool current = last && isCurrent(hdbc, trans);
            freeSqlTrans(trans, true, hdbc->contag);
            if (current) transReset(hdbc);
        }
        if (last) break;
    }
    transPopFinishedReadLocks(hdbc); // queries that finished under it
    return first;
}

// The topmost DDL record on the stack, or nullptr.
SQL_TRANS *topDdlRecord(KIV_SQL hdbc) {
    if (hdbc->stTrans == nullptr) return nullptr;
    for (B_STACK_NODE *n = hdbc->stTrans->top; n != nullptr; n = n->next) {
        auto *trans = static_cast<SQL_TRANS *>(n->data);
        if (trans->type == transTypeDDL) return trans;
    }
    return nullptr;
}

// The open user database a DDL record is named after, or nullptr.
OPEN_DB *ddlDatabase(KIV_SQL hdbc, const SQL_TRANS *trans) {
    for (uint16_t i = 1; i < hdbc->nodbs; ++i) {
        OPEN_DB *odp = &hdbc->dbs[i];
        if (odp->hDb != nullptr && odp->name != nullptr && strcasecmp(odp->name, trans->id) == 0) return odp;
    }
    return nullptr;
}

// The DDL transaction's end: each DDL record there is (one per database
// whose catalog changed) is ended (or rolled back) and its database's
// catalog reloaded. The topmost goes first: ending a lower one first would
// pop the records above it as though they were queries' read locks,
// undoing their queued changes and skipping their reloads.
template <class End>
KIV_RETCODE ddlWalk(KIV_SQL hdbc, End end) {
    KIV_RETCODE first = sOKAY;
    bool reloaded = false;
    for (SQL_TRANS *trans = topDdlRecord(hdbc); trans != nullptr; trans = topDdlRecord(hdbc)) {
        OPEN_DB *odp = ddlDatabase(hdbc, trans); // looked up before the end frees the record
        keepFirst(&first, end(trans));
        if (odp != nullptr) {
            keepFirst(&first, catReloadDatabase(hdbc, odp));
            reloaded = true;
        }
    }
    // A rollback takes back tables that statements may have been prepared
    // on since: every statement compiles again before it next runs.
    if (reloaded) sqlMarkSchemaChange(hdbc, nullptr);
    if (hdbc->transType != transTypeNone) transReset(hdbc);
    hdbc->ddl_odp = nullptr;
    return first;
}

} // namespace

KIV_RETCODE transPrecommit(KIV_SQL hdbc, const char *name) {
    KIV_ASSERT(hdbc != nullptr);
    kiv::sql::TransScope scope(hdbc);
    SQL_TRANS *trans = nullptr;
    KIV_TRY(findSqlTrans(hdbc, name, hdbc->transType, &trans));
    // A precommit ends the marks nested in the transaction: the records
    // above that hold them go first, savepoints merging into it.
    KIV_RETCODE first = popAbove(hdbc, trans);
    for (B_LL_NODE *n = trans->llTrans->head; n != nullptr; n = n->next)
        KIV_TRY(precommitKivTrans(hdbc, static_cast<KIV_TRANS>(n->ptr)));
    return first;
}

KIV_RETCODE transCommit(KIV_SQL hdbc, const char *name) {
    KIV_ASSERT(hdbc != nullptr);
    if (hdbc->transType == transTypeNone) return sOKAY;
    kiv::sql::TransScope scope(hdbc);
    SQL_TRANS *target = nullptr;
    KIV_TRY(findSqlTrans(hdbc, name, hdbc->transType, &target));
    // The records above go first: a precommit ends the marks nested in
    // the transaction, theirs included.
    KIV_RETCODE first = popAbove(hdbc, target);
    if (target->type == transTypeUpdate && target->llTrans->count > 1) {
        // Every database writes its changes before any commits.
        KIV_RETCODE rc = sOKAY;
        for (B_LL_NODE *n = target->llTrans->head; rc == sOKAY && n != nullptr; n = n->next)
            rc = precommitKivTrans(hdbc, static_cast<KIV_TRANS>(n->ptr));
        if (rc != sOKAY) {
            (void)rollbackRecord(hdbc, target, nullptr); // the precommit's failure is the one to report
            closeOnCommit(hdbc);
            return rc;
        }
    }
    keepFirst(&first, endTop(hdbc, target));
    closeOnCommit(hdbc);
    return first;
}

KIV_RETCODE transEndAll(KIV_SQL hdbc, const char *name) {
    KIV_ASSERT(hdbc != nullptr);
    kiv::sql::TransScope scope(hdbc);
    SQL_TRANS *target = nullptr;
    KIV_TRY(findSqlTrans(hdbc, name, hdbc->transType, &target));
    return endRecord(hdbc, target);
}

KIV_RETCODE cxp_transCommit(KIV_SQL hdbc, const char *name) {
    KIV_ASSERT(hdbc != nullptr);
    if (hdbc->transType != transTypeDDL) return transCommit(hdbc, name);
    kiv::sql::TransScope scope(hdbc);
    return ddlWalk(hdbc, [&](SQL_TRANS *trans) { return endRecord(hdbc, trans); });
}

KIV_RETCODE transRollback(KIV_SQL hdbc, ZSQL_TRANS_TYPE type, const char *name) {
    KIV_ASSERT(hdbc != nullptr);
    kiv::sql::TransScope scope(hdbc);
    SQL_TRANS *target = nullptr;
    KIV_TRY(findSqlTrans(hdbc, name, type, &target));
    return rollbackRecord(hdbc, target, name);
}

KIV_RETCODE cxp_transRollback(KIV_SQL hdbc, const char *name) {
    KIV_ASSERT(hdbc != nullptr);
    kiv::sql::TransScope scope(hdbc);
    const bool toSavepoint = name != nullptr && *name != '\0';
    KIV_RETCODE rc = sOKAY;
    if (hdbc->transType == transTypeDDL && !toSavepoint) {
        rc = ddlWalk(hdbc, [&](SQL_TRANS *trans) { return rollbackRecord(hdbc, trans, nullptr); });
    } else if (hdbc->transType == transTypeNone) {
        return sOKAY;
    } else if (toSavepoint) {
        // A savepoint; "$SQLTRANS" also names the implicit transaction of a
        // statement that set no statement savepoint. The transaction's own
        // name, or a DDL record's, is no savepoint.
        const bool statement = strcmp(name, sql_transid) == 0;
        rc = transRollback(hdbc, statement ? transTypeNone : transTypeSavepoint, name);
    } else {
        rc = transRollback(hdbc, hdbc->transType, hdbc->transId);
    }
    if (hdbc->transId == nullptr) closeOnCommit(hdbc);
    return rc;
}

void transAbortAll(KIV_SQL hdbc) {
    KIV_ASSERT(hdbc != nullptr);
    kiv::sql::TransScope scope(hdbc);
    // The top first: nested marks end before the transactions under them.
    for (SQL_TRANS *trans = popTop(hdbc); trans != nullptr; trans = popTop(hdbc)) {
        transEndActions(hdbc, &trans->pActions, actROLLBACK);
        (void)eachHandle(trans, abortKivTrans, false); // nothing is kept, whatever the core answers
        freeSqlTrans(trans, true, hdbc->contag);
    }
    if (hdbc->transType != transTypeNone) transReset(hdbc);
    hdbc->ddl_odp = nullptr;
}

void transReset(KIV_SQL hdbc) {
    KIV_ASSERT(hdbc != nullptr);
    if (hdbc->transType == transTypeUpdate) {
        hdbc->lockmode = lmIMPLICIT;
        hdbc->iLockCount = 0;
        hdbc->xLockCount = 0;
        hdbc->opts.autocommit = hdbc->svAutocommit ? KIV_TRUE : KIV_FALSE;
    }
    if (hdbc->transId != nullptr) PSP_FREE_MEM(hdbc->transId, hdbc->contag);
    hdbc->transId = nullptr;
    hdbc->transType = transTypeNone;
    hdbc->transFlags &= ~(ZSQL_TF_AUTOSNAP | ZSQL_TF_TABLES);
}
