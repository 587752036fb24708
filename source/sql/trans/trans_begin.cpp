/*
 * trans_begin.cpp - starting the connection's SQL transaction: read,
 * update and snapshot transactions over every open user database, or with
 * table lists over the one database the lists name.
 *
 * A start builds its record off the stack, starts the core transactions
 * into it and only then pushes it and makes it the connection's
 * transaction; any failure rolls back the core transactions it started and
 * frees the record, so a failed start leaves the stack and the connection
 * as they were.
 */
#include <cstring>
#include <strings.h>

#include "base/schema/schema.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivtrans.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/trans/sql_trans.h"

namespace {

// A lock not granted in time is the SQL engine's time-out.
KIV_RETCODE startCode(KIV_RETCODE rc) {
    if (rc == eUNAVAIL) return eSQL_TIMEOUT;
    return rc < 0 ? rc : sOKAY;
}

bool anyUserDb(KIV_SQL hdbc) {
    for (uint16_t i = 1; i < hdbc->nodbs; ++i)
        if (hdbc->dbs[i].hDb != nullptr) return true;
    return false;
}

// The items of one list text, cut at ";" with blanks around each item
// dropped and empty items skipped, appended to ids; *db is the database of
// the first table and every table must be in it.
KIV_RETCODE parseList(KIV_SQL hdbc, const char *text, KIV_DB *db, KIV_TABLE_ID *ids, uint32_t *count) {
    char *copy = kiv::tagStrdup(hdbc->contag, text);
    if (copy == nullptr) return eNOMEMORY;
    KIV_RETCODE rc = sOKAY;
    for (char *item = copy; rc == sOKAY && item != nullptr;) {
        char *semi = strchr(item, ';');
        if (semi != nullptr) *semi = '\0';
        while (*item == ' ' || *item == '\t') ++item;
        for (size_t n = strlen(item); n > 0 && (item[n - 1] == ' ' || item[n - 1] == '\t'); --n) item[n - 1] = '\0';
        if (*item != '\0') {
            OPEN_DB *odp = nullptr;
            const char *table = item;
            if (char *dot = strchr(item, '.'); dot != nullptr) {
                *dot = '\0';
                table = dot + 1;
                if (*item == '\0' || *table == '\0') rc = eSYNTAX;
                if (rc == sOKAY) rc = catGetOpenDbEntryByName(hdbc, item, &odp);
                if (rc == sOKAY && odp->dbno == 0) rc = eNODB; // the system catalog takes no SQL transaction
            } else {
                rc = catGetLastOpenDbEntry(hdbc, &odp);
            }
            SCH_TBL_INFO_C tbl = nullptr;
            if (rc == sOKAY) {
                KIV_ASSERT(odp != nullptr && odp->hDb != nullptr);
                tbl = odp->hDb->sch != nullptr ? sch_find_table_by_name(odp->hDb->sch, table, nullptr) : nullptr;
                if (tbl == nullptr) rc = eTABNOTFOUND;
            }
            if (rc == sOKAY && *db != nullptr && *db != odp->hDb) rc = eSQL_MULTIDBTRANS;
            if (rc == sOKAY) {
                *db = odp->hDb;
                ids[(*count)++] = sch_make_table_id(sch_tbl_index(tbl));
            }
        }
        item = semi != nullptr ? semi + 1 : nullptr;
    }
    PSP_FREE_MEM(copy, hdbc->contag);
    return rc;
}

// Room for every item of text (one more than its ";"), or nullptr for an
// absent or empty text.
KIV_RETCODE listArray(KIV_SQL hdbc, const char *text, KIV_TABLE_ID **out) {
    *out = nullptr;
    if (text == nullptr || *text == '\0') return sOKAY;
    size_t n = 1;
    for (const char *p = text; *p != '\0'; ++p) n += *p == ';';
    *out = kiv::tagNewArray<KIV_TABLE_ID>(hdbc->contag, n);
    return *out != nullptr ? sOKAY : eNOMEMORY;
}

// Rolls back and ends every core transaction the record holds and frees it:
// the undoing of a start that failed.
void dropStarted(SQL_TRANS *trans) {
    KIV_SQL hdbc = trans->hdbc;
    for (B_LL_NODE *n = trans->llTrans->head; n != nullptr; n = n->next)
        (void)abortKivTrans(hdbc, static_cast<KIV_TRANS>(n->ptr)); // the start's failure is the one to report
    freeSqlTrans(trans, true, hdbc->contag);
}

// Starts one core transaction with start(database, &handle) in every open
// user database, appended to the record in the order of the databases.
template <class Start>
KIV_RETCODE startEach(KIV_SQL hdbc, SQL_TRANS *trans, Start start) {
    for (uint16_t i = 1; i < hdbc->nodbs; ++i) {
        const OPEN_DB &odp = hdbc->dbs[i];
        if (odp.hDb == nullptr) continue; // a closed slot
        KIV_TRANS core = nullptr;
        KIV_TRY(startCode(start(odp, &core)));
        KIV_ASSERT(core != nullptr);
        if (sqlTransAddCore(trans, core) != sOKAY) {
            (void)abortKivTrans(hdbc, core); // nothing done in it yet
            return eNOMEMORY;
        }
    }
    return sOKAY;
}

// Whether db is among the connection's open user databases.
bool isOpenUserDb(KIV_SQL hdbc, KIV_DB db) {
    for (uint16_t i = 1; i < hdbc->nodbs; ++i)
        if (hdbc->dbs[i].hDb == db) return true;
    return false;
}

// The common part of the read and update starts.
KIV_RETCODE startLocked(KIV_SQL hdbc, ZSQL_TRANS_TYPE type, const char *name, const char *wlist, const char *rlist,
                        SQL_TRANS **out) {
    KIV_ASSERT(type == transTypeRead || type == transTypeUpdate);
    kiv::sql::TransScope scope(hdbc);
    if (out != nullptr) *out = nullptr;
    if (hdbc->transType != transTypeNone) return eTRACTIVE;
    if (!anyUserDb(hdbc)) return eDBNOTOPEN;

    TRANS_DATA lists{};
    KIV_TRY(getTransDataFromTables(hdbc, wlist, rlist, &lists));
    SQL_TRANS *trans = nullptr;
    KIV_RETCODE rc = createSqlTransHandle(hdbc, type, name, &trans);
    if (rc != sOKAY) {
        freeTransData(hdbc, &lists);
        return rc;
    }
    // The record owns the arrays from here on.
    trans->pWTabs = lists.pWLkTabs;
    trans->noWTabs = lists.noWLkTabs;
    trans->pRTabs = lists.pRLkTabs;
    trans->noRTabs = lists.noRLkTabs;
    const bool withList = lists.hDb != nullptr;

    if (withList) {
        KIV_TRANS core = nullptr;
        if (!isOpenUserDb(hdbc, lists.hDb)) {
            rc = eNODB;
        } else if (type == transTypeUpdate) {
            rc = startCode(
                kiv_dbStartUpdate(lists.hDb, trans->pWTabs, trans->noWTabs, trans->pRTabs, trans->noRTabs, &core));
        } else {
            rc = startCode(kiv_dbStartRead(lists.hDb, trans->pRTabs, trans->noRTabs, &core));
        }
        if (rc == sOKAY && sqlTransAddCore(trans, core) != sOKAY) {
            (void)abortKivTrans(hdbc, core); // nothing done in it yet
            rc = eNOMEMORY;
        }
    } else if (type == transTypeUpdate) {
        // A database open read-only (a union always is) cannot be changed:
        // it takes part with a read transaction, so that the others can be.
        rc = startEach(hdbc, trans, [](const OPEN_DB &odp, KIV_TRANS *core) {
            if (sqlDbReadOnly(&odp)) return kiv_dbStartRead(odp.hDb, KIV_LOCK_NONE, 0, core);
            return kiv_dbStartUpdate(odp.hDb, KIV_LOCK_NONE, 0, KIV_LOCK_NONE, 0, core);
        });
    } else {
        rc = startEach(hdbc, trans, [](const OPEN_DB &odp, KIV_TRANS *core) {
            return kiv_dbStartRead(odp.hDb, KIV_LOCK_NONE, 0, core);
        });
    }
    if (rc == sOKAY) rc = transPushCurrent(hdbc, trans);
    if (rc != sOKAY) {
        dropStarted(trans);
        return rc;
    }
    if (withList) {
        hdbc->transFlags |= ZSQL_TF_TABLES;
    } else {
        hdbc->transFlags &= ~ZSQL_TF_TABLES;
    }
    // transReset puts the setting back when the transaction ends, so an
    // update transaction never leaves autocommit other than it found it.
    if (type == transTypeUpdate) hdbc->svAutocommit = hdbc->opts.autocommit != KIV_FALSE;
    if (out != nullptr) *out = trans;
    return sOKAY;
}

} // namespace

KIV_RETCODE getTransDataFromTables(KIV_SQL hdbc, const char *wlist, const char *rlist, TRANS_DATA *out) {
    KIV_ASSERT(hdbc != nullptr && out != nullptr);
    kiv::sql::TransScope scope(hdbc);
    *out = TRANS_DATA{};
    out->pWLkTabs = ZSQL_TABLES_NONE;
    out->pRLkTabs = ZSQL_TABLES_NONE;
    KIV_TABLE_ID *w = nullptr;
    KIV_TABLE_ID *r = nullptr;
    KIV_RETCODE rc = listArray(hdbc, wlist, &w);
    if (rc == sOKAY) rc = listArray(hdbc, rlist, &r);
    KIV_DB db = nullptr;
    uint32_t nw = 0, nr = 0;
    if (rc == sOKAY && w != nullptr) rc = parseList(hdbc, wlist, &db, w, &nw);
    if (rc == sOKAY && r != nullptr) rc = parseList(hdbc, rlist, &db, r, &nr);
    // A list that named nothing (only blanks and ";") is no list.
    if (w != nullptr && (rc != sOKAY || nw == 0)) {
        PSP_FREE_MEM(w, hdbc->contag);
        w = nullptr;
    }
    if (r != nullptr && (rc != sOKAY || nr == 0)) {
        PSP_FREE_MEM(r, hdbc->contag);
        r = nullptr;
    }
    if (rc != sOKAY) return rc;
    KIV_ASSERT((db == nullptr) == (nw + nr == 0));
    out->hDb = db;
    if (w != nullptr) {
        out->pWLkTabs = w;
        out->noWLkTabs = nw;
    }
    if (r != nullptr) {
        out->pRLkTabs = r;
        out->noRLkTabs = nr;
    }
    return sOKAY;
}

void freeTransData(KIV_SQL hdbc, TRANS_DATA *data) {
    KIV_ASSERT(hdbc != nullptr && data != nullptr);
    for (KIV_TABLE_ID **p : {&data->pWLkTabs, &data->pRLkTabs}) {
        if (*p != nullptr && *p != ZSQL_TABLES_NONE && *p != ZSQL_TABLES_CATALOG) PSP_FREE_MEM(*p, hdbc->contag);
        *p = ZSQL_TABLES_NONE;
    }
    data->noWLkTabs = 0;
    data->noRLkTabs = 0;
    data->hDb = nullptr;
}

KIV_RETCODE transStartRead(KIV_SQL hdbc, const char *name, const char *rlist, SQL_TRANS **out) {
    return startLocked(hdbc, transTypeRead, name, nullptr, rlist, out);
}

KIV_RETCODE transStartUpdateAndLock(KIV_SQL hdbc, const char *name, const char *wlist, const char *rlist,
                                    SQL_TRANS **out) {
    return startLocked(hdbc, transTypeUpdate, name, wlist, rlist, out);
}

KIV_RETCODE cxp_transStartUpdate(KIV_SQL hdbc) {
    KIV_ASSERT(hdbc != nullptr);
    return transStartUpdateAndLock(hdbc, sql_transid, nullptr, nullptr, nullptr);
}

KIV_RETCODE cxp_transStartSnapshot(KIV_SQL hdbc, const char *name, const char *rlist, int16_t source, SQL_TRANS **out) {
    KIV_ASSERT(hdbc != nullptr);
    KIV_ASSERT(source == 1 || source == 2);
    (void)rlist; // a snapshot covers whole databases
    kiv::sql::TransScope scope(hdbc);
    if (out != nullptr) *out = nullptr;
    if (hdbc->transType != transTypeNone) return eTRACTIVE;
    if (!anyUserDb(hdbc)) return eDBNOTOPEN;
    SQL_TRANS *trans = nullptr;
    KIV_TRY(createSqlTransHandle(hdbc, transTypeSnapshot, name, &trans));
    // The whole database as of now: a snapshot of no tables would read the
    // latest committed rows, which is no snapshot at all.
    KIV_RETCODE rc = startEach(hdbc, trans, [](const OPEN_DB &odp, KIV_TRANS *core) {
        return kiv_dbStartSnapshot(odp.hDb, KIV_LOCK_ALL, 0, core);
    });
    if (rc == sOKAY) rc = transPushCurrent(hdbc, trans);
    if (rc != sOKAY) {
        dropStarted(trans);
        return rc;
    }
    hdbc->transFlags &= ~ZSQL_TF_TABLES;
    if (source == 2) {
        hdbc->transFlags |= ZSQL_TF_AUTOSNAP;
    } else {
        hdbc->transFlags &= ~ZSQL_TF_AUTOSNAP;
    }
    if (out != nullptr) *out = trans;
    return sOKAY;
}
