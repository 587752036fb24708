// trans_exec.cpp - the executors of the transaction statements (START,
// COMMIT, SAVEPOINT, RELEASE, ROLLBACK, PRECOMMIT, LOCK, UNLOCK) and of the
// database statements (OPEN, OPEN of a union, CLOSE, INITIALIZE DATABASE,
// UPDATE STATS). Each reads its statement's packet and raises its failure
// on the statement (errStmtExec), which unwinds to the call's frame.
#include <strings.h>

#include <cstring>

#include "base/containers/list.h"
#include "base/containers/stack.h"
#include "psp/kiv_assert.h"
#include "kivtrans.h"
#include "psp/psp.h"
#include "psp/psp_retcode.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/stats.h"
#include "sql/diag/diagnostics.h"
#include "sql/handle/sql_handle.h"
#include "sql/trans/sql_trans.h"

namespace {

// Raises rc on the statement; returns only when no frame is pushed, and
// the executor then returns at once.
void raise(KIV_STMT hstmt, KIV_RETCODE rc, const char *info) {
    KIV_ASSERT(rc < 0);
    (void)errStmtExec(hstmt, rc, info); // unwinds to the call's frame
}

template <class Packet>
const Packet *packetOf(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt->stmtpkt != nullptr);
    return static_cast<const Packet *>(hstmt->stmtpkt);
}

bool onlyCatalogOpen(KIV_SQL hdbc) {
    for (uint16_t i = 1; i < hdbc->nodbs; ++i) {
        if (hdbc->dbs[i].hDb != nullptr) return false;
    }
    return true;
}

// The isolation levels without a locking discipline of their own.
bool levelRefused(ZSQL_TRANS_LEVEL level) {
    return level == transLevelReadUncommitted || level == transLevelRepeatableRead || level == transLevelSnapshot;
}

// ---- START TRANSACTION with table lists ----------------------------------------------

struct StartLists {
    const uint32_t *ids[5] = {}; // by mode: the ids of that mode's action
    uint32_t counts[5] = {};
};

// The ids of every action are taken in turn from the running position.
StartLists splitActions(const START_STMT *p) {
    StartLists out;
    const auto *modes = reinterpret_cast<const uint32_t *>(kiv::sql::packetData(p) + p->modepos);
    const auto *counts = reinterpret_cast<const uint16_t *>(kiv::sql::packetData(p) + p->notabspos);
    const auto *ids = reinterpret_cast<const uint32_t *>(kiv::sql::packetData(p) + p->tabidspos);
    uint32_t at = 0;
    for (uint16_t i = 0; i < p->noacts; ++i) {
        const uint32_t mode = modes[i];
        const uint16_t n = counts[i];
        KIV_ASSERT(at + n <= p->notabs);
        if (mode < 5 && out.ids[mode] == nullptr) {
            out.ids[mode] = ids + at;
            out.counts[mode] = n;
        }
        at += n;
    }
    return out;
}

// An owned copy of n ids in contag, or the no-tables value.
KIV_RETCODE copyList(KIV_SQL hdbc, const uint32_t *ids, uint32_t n, KIV_TABLE_ID **out, uint32_t *count) {
    *out = ZSQL_TABLES_NONE;
    *count = 0;
    if (ids == nullptr || n == 0) return sOKAY;
    KIV_TABLE_ID *copy = kiv::tagNewArray<KIV_TABLE_ID>(hdbc->contag, n, PSP_MEM_PLAIN);
    if (copy == nullptr) return eNOMEMORY;
    for (uint32_t i = 0; i < n; ++i) copy[i] = static_cast<KIV_TABLE_ID>(ids[i]);
    *out = copy;
    *count = n;
    return sOKAY;
}

const KIV_TABLE_ID *coreList(const KIV_TABLE_ID *tabs, uint32_t n) { return n == 0 ? KIV_LOCK_NONE : tabs; }

// The core transaction of a start with lists, on the record.
KIV_RETCODE startWithLists(KIV_SQL hdbc, const START_STMT *p, SQL_TRANS *rec) {
    const char *dbname = reinterpret_cast<const char *>(kiv::sql::packetData(p) + p->dbnmpos);
    OPEN_DB *odp = nullptr;
    KIV_TRY(catGetOpenDbEntryByName(hdbc, dbname, &odp));
    KIV_ASSERT(odp != nullptr && odp->hDb != nullptr);
    const StartLists lists = splitActions(p);
    KIV_TRY(copyList(hdbc, lists.ids[transTypeUpdate], lists.counts[transTypeUpdate], &rec->pWTabs, &rec->noWTabs));
    KIV_TRY(copyList(hdbc, lists.ids[transTypeRead], lists.counts[transTypeRead], &rec->pRTabs, &rec->noRTabs));
    KIV_TRANS h = nullptr;
    KIV_RETCODE rc = sOKAY;
    if (p->type == transTypeSnapshot) {
        // A snapshot of the tables its action names.
        const StartLists &l = lists;
        KIV_TABLE_ID *snap = nullptr;
        uint32_t nsnap = 0;
        KIV_TRY(copyList(hdbc, l.ids[transTypeSnapshot], l.counts[transTypeSnapshot], &snap, &nsnap));
        rc = kiv_dbStartSnapshot(odp->hDb, coreList(snap, nsnap), nsnap, &h);
        if (nsnap > 0) PSP_FREE_MEM(snap, hdbc->contag);
    } else if (rec->noWTabs > 0) {
        rc = kiv_dbStartUpdate(odp->hDb, rec->pWTabs, rec->noWTabs, coreList(rec->pRTabs, rec->noRTabs), rec->noRTabs,
                               &h);
    } else {
        rc = kiv_dbStartRead(odp->hDb, coreList(rec->pRTabs, rec->noRTabs), rec->noRTabs, &h);
    }
    if (rc < 0) return rc == eUNAVAIL ? eSQL_TIMEOUT : rc;
    rc = sqlTransAddCore(rec, h);
    if (rc < 0) (void)abortKivTrans(hdbc, h); // not on the record: rolled back here
    return rc;
}

// START TRANSACTION ... ON (tables): one core transaction in the lists'
// database; autocommit is left as it is.
KIV_RETCODE startTables(KIV_SQL hdbc, const START_STMT *p, const char *name) {
    kiv::sql::TransScope scope(hdbc);
    SQL_TRANS *rec = nullptr;
    KIV_TRY(createSqlTransHandle(hdbc, static_cast<ZSQL_TRANS_TYPE>(p->type), name, &rec));
    KIV_RETCODE rc = startWithLists(hdbc, p, rec);
    if (rc >= 0) rc = transPushCurrent(hdbc, rec);
    if (rc < 0) {
        (void)sqlTransAbort(rec); // the start's failure is the one reported
        freeSqlTransHandle(rec, false);
        return rc;
    }
    hdbc->transFlags |= ZSQL_TF_TABLES;
    // The transaction's end puts back the setting kept in svAutocommit:
    // here it is the setting as it stands.
    if (rec->type == transTypeUpdate) hdbc->svAutocommit = hdbc->opts.autocommit != KIV_FALSE;
    return sOKAY;
}

KIV_RETCODE startTransaction(KIV_SQL hdbc, const START_STMT *p, const char *name) {
    if (hdbc->transType != transTypeNone) return eTRACTIVE;
    if (onlyCatalogOpen(hdbc)) return eDBNOTOPEN;
    // These levels would refuse every write and hold read-lock records to
    // the transaction's end: they are not offered.
    if (levelRefused(hdbc->opts.transIsoLevel)) return eNOTIMPLEMENTED;
    if (p->notabs > 0) return startTables(hdbc, p, name);
    SQL_TRANS *rec = nullptr;
    switch (p->type) {
        case transTypeRead:
            return transStartRead(hdbc, name, nullptr, &rec);
        case transTypeSnapshot:
            return cxp_transStartSnapshot(hdbc, name, nullptr, 1, &rec);
        case transTypeUpdate: {
            KIV_TRY(transStartUpdateAndLock(hdbc, name, nullptr, nullptr, &rec));
            // Autocommit stays off until the transaction ends (transReset
            // puts back the setting kept in svAutocommit).
            hdbc->svAutocommit = hdbc->opts.autocommit != KIV_FALSE;
            hdbc->opts.autocommit = KIV_FALSE;
            return sOKAY;
        }
        default:
            return sOKAY;
    }
}

// ---- CLOSE ---------------------------------------------------------------------------

template <class Packet>
bool readsDatabase(const Packet *pkt, ZSQL_DBID dbno) {
    const auto *tabs = reinterpret_cast<const TABLE_ACCESS *>(kiv::sql::packetData(pkt) + pkt->tabpos);
    for (uint16_t i = 0; i < pkt->notabs; ++i) {
        if (tabs[i].dbno == dbno) return true;
    }
    return false;
}

// Queries and modifications of the closing database are closed and
// prepare again.
void resetStatementsOf(KIV_SQL hdbc, ZSQL_DBID dbno) {
    for (KIV_STMT s = hdbc->hstmtlist; s != nullptr; s = s->next) {
        if (s->stmtpkt == nullptr || s->state < SS_PREPARED) continue;
        bool hit = false;
        if (s->stype == sqlSELECT) {
            hit = readsDatabase(static_cast<const SELECT_STMT *>(s->stmtpkt), dbno);
        } else if (s->stype == sqlINSERT || s->stype == sqlUPDATE || s->stype == sqlDELETE) {
            hit = readsDatabase(static_cast<const MOD_STMT *>(s->stmtpkt), dbno);
        }
        if (hit) {
            stmtClose(s);
            s->state = SS_LIMBO;
        }
    }
}

KIV_RETCODE closeNamed(KIV_SQL hdbc, const char *name) {
    if (hdbc->transType != transTypeNone) return eTRACTIVE;
    // A query's read-lock record still holds core transactions of the open
    // databases: closing one under it would free them behind the record.
    if (sqlTransTop(hdbc) != nullptr) return eTRACTIVE;
    if (hdbc->nodbs > 0 &&
        (compareDbNames(&hdbc->dbs[0], name, false) == sOKAY || compareDbNames(&hdbc->dbs[0], name, true) == sOKAY)) {
        return eSQL_SYSCAT;
    }
    ZSQL_DBID dbno = 0;
    KIV_TRY(catGetOpenDbNumber(hdbc, name, &dbno));
    if (dbno == 0) return eSQL_SYSCAT;
    resetStatementsOf(hdbc, dbno);
    return closeDatabase(hdbc, dbno, nullptr, true);
}

} // namespace

void cxpOpen(KIV_STMT hstmt) {
    KIV_SQL hdbc = hstmt->hdbc;
    const auto *p = packetOf<DB_STMT>(hstmt);
    if (hdbc->transType != transTypeNone) return raise(hstmt, eTRACTIVE, p->name);
    const KIV_RETCODE found = catGetOpenDbNumber(hdbc, p->name, nullptr);
    if (found == sOKAY) return raise(hstmt, eDBOPEN, p->name);
    if (found != eDBNOTOPEN) return raise(hstmt, found, p->name);
    ZSQL_DBID dbno = 0;
    const KIV_RETCODE rc = catOpenDatabase(hdbc, p->name, static_cast<KIV_OPEN_MODE>(p->mode), &dbno);
    if (rc < 0) raise(hstmt, rc, p->name);
}

void cxpOpenUnion(KIV_STMT hstmt) {
    const auto *p = packetOf<DBUNION_STMT>(hstmt);
    const char *name = reinterpret_cast<const char *>(p->data);
    const char *spec = reinterpret_cast<const char *>(kiv::sql::packetData(p) + p->specpos);
    ZSQL_DBID dbno = 0;
    const KIV_RETCODE rc = catOpenDatabase(hstmt->hdbc, spec, KIV_OPEN_READONLY, &dbno);
    if (rc < 0) raise(hstmt, rc, name);
}

void cxpClose(KIV_STMT hstmt) {
    const auto *p = packetOf<DB_STMT>(hstmt);
    const KIV_RETCODE rc = closeNamed(hstmt->hdbc, p->name);
    // Inside a transaction the statement stays as it is; otherwise it has
    // nothing left to run again.
    if (rc != eTRACTIVE) hstmt->stype = sqlNOSTMT;
    if (rc < 0) raise(hstmt, rc, p->name);
}

void cxpStart(KIV_STMT hstmt) {
    const auto *p = packetOf<START_STMT>(hstmt);
    // The name is at the data's start exactly when the database name is
    // not.
    const char *name = p->dbnmpos != 0 ? reinterpret_cast<const char *>(p->data) : sql_transid;
    const KIV_RETCODE rc = startTransaction(hstmt->hdbc, p, name);
    if (rc < 0) raise(hstmt, rc, name);
}

void cxpCommit(KIV_STMT hstmt) {
    KIV_SQL hdbc = hstmt->hdbc;
    if (hdbc->transType == transTypeNone) return; // nothing to commit
    const KIV_RETCODE rc = cxp_transCommit(hdbc, hdbc->transId);
    if (rc < 0) raise(hstmt, rc, "COMMIT");
}

void cxpSavepoint(KIV_STMT hstmt) {
    const auto *p = packetOf<TRANS_STMT>(hstmt);
    const KIV_RETCODE rc = cxp_transSavepoint(hstmt->hdbc, p->id);
    if (rc < 0) raise(hstmt, rc, p->id);
}

void cxpRelease(KIV_STMT hstmt) {
    const auto *p = packetOf<TRANS_STMT>(hstmt);
    const KIV_RETCODE rc = cxp_transRelease(hstmt->hdbc, p->id);
    if (rc < 0) raise(hstmt, rc, p->id);
}

void cxpRollback(KIV_STMT hstmt) {
    const auto *p = packetOf<TRANS_STMT>(hstmt);
    const KIV_RETCODE rc = cxp_transRollback(hstmt->hdbc, p->id);
    if (rc < 0) raise(hstmt, rc, p->id[0] != '\0' ? p->id : "ROLLBACK");
}

void cxpPrecommit(KIV_STMT hstmt) {
    KIV_SQL hdbc = hstmt->hdbc;
    if (hdbc->transType == transTypeDDL) return;
    if (hdbc->transType != transTypeUpdate) return raise(hstmt, eTRNOTACT, "PRECOMMIT");
    const KIV_RETCODE rc = transPrecommit(hdbc, hdbc->transId);
    if (rc < 0) raise(hstmt, rc, hdbc->transId);
}

void cxpLockTable(KIV_STMT hstmt) { raise(hstmt, eNOTIMPLEMENTED, "cxpLockTable"); }

void cxpUnlockTable(KIV_STMT hstmt) { raise(hstmt, eNOTIMPLEMENTED, "cxpUnlockTable"); }

void cxpInitDatabase(KIV_STMT hstmt) {
    const auto *p = packetOf<INITDB_STMT>(hstmt);
    const KIV_RETCODE rc = catInitDatabase(hstmt->hdbc, p->name);
    if (rc < 0) raise(hstmt, rc, p->name);
}

void cxpUpdateStats(KIV_STMT hstmt) {
    KIV_SQL hdbc = hstmt->hdbc;
    const auto *p = packetOf<UPD_STATS_STMT>(hstmt);
    OPEN_DB *odp = nullptr;
    const KIV_RETCODE found = catGetOpenDbEntryByName(hdbc, p->name, &odp);
    if (found < 0) return raise(hstmt, found, p->name);
    if (hdbc->transType != transTypeNone) return raise(hstmt, eTRACTIVE, p->name);
    const KIV_RETCODE rc = catUpdateStats(hdbc, odp);
    if (rc < 0) raise(hstmt, rc, p->name);
}
