// ddl_exec.cpp - the DDL executor: CREATE, ALTER and DROP DATABASE, and
// every domain, table and index statement, whose text goes whole to the
// core's live DDL of one database of the connection (ddl_odp, the DDL
// target). Every change runs inside an SQL transaction of the DDL kind,
// one record per database whose catalog changes; under autocommit a
// table-level statement commits (or, failing, rolls back) at once, and
// the connection's cached catalog of the target is rebuilt. Statements
// prepared before the change compile again at their next execute.
//
// A column added with a default to a table that has rows: the rows stored
// before read the default. The core writes it into each of them inside
// the DDL transaction (its live DDL refuses such a column to navigational
// callers, which do not set ddlFillsDefaults).
#include "core/db_structs.h"
#include "kivdb.h"
#include "kivtrans.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "sql/catalog/open_db.h"
#include "sql/diag/diagnostics.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/trans/sql_trans.h"

namespace {

using kiv::exec::raise;

bool onlySyscatOpen(KIV_SQL hdbc) {
    for (uint16_t i = 1; i < hdbc->nodbs; ++i) {
        if (hdbc->dbs[i].hDb != nullptr) return false;
    }
    return true;
}

// A core update transaction that write-locks the database's catalog table
// only and takes no other lock; out may be NULL (a mark kept by the
// enclosing transaction).
KIV_RETCODE startCatalogUpdate(KIV_DB db, KIV_TRANS *out) {
    const KIV_RETCODE rc = kiv_dbStartUpdate(db, KIV_LOCK_SCHEMA, 0, KIV_LOCK_NONE, 0, out);
    if (rc == eUNAVAIL) return eSQL_TIMEOUT;
    return rc < 0 ? rc : sOKAY; // sSCHEMACHANGE: the reload after the change reads it
}

// A new DDL record named after the database, holding the core
// transaction, made the connection's transaction.
KIV_RETCODE pushDdlRecord(KIV_SQL hdbc, OPEN_DB *odp) {
    SQL_TRANS *rec = nullptr;
    KIV_TRY(createSqlTransHandle(hdbc, transTypeDDL, odp->name, &rec));
    KIV_TRANS core = nullptr;
    KIV_RETCODE rc = startCatalogUpdate(odp->hDb, &core);
    if (rc == sOKAY) {
        rc = sqlTransAddCore(rec, core);
        if (rc < 0) (void)abortKivTrans(hdbc, core); // not on the record: rolled back here
    }
    if (rc == sOKAY) rc = transPushCurrent(hdbc, rec);
    if (rc < 0) {
        (void)sqlTransAbort(rec); // the start's failure is the one reported
        freeSqlTransHandle(rec, false);
    }
    return rc;
}

// Undoes a failed table-level statement under autocommit; the statement's
// failure is the one reported.
void rollbackDdl(KIV_SQL hdbc) { (void)cxp_transRollback(hdbc, nullptr); }

// CREATE DATABASE: sOKAY with the new database open and the DDL target,
// eDBEXISTS when it exists, else the failure.
KIV_RETCODE createDatabase(KIV_SQL hdbc, const char *name) {
    const char *toOpen = nullptr;
    KIV_BOOL_T isUnion = KIV_FALSE;
    KIV_TRY(getDatabaseInfo(hdbc, name, &toOpen, &isUnion));
    if (isUnion != KIV_FALSE) return eSQL_UNIONOPEN;
    // Open here already: it exists. A second handle would wait for the
    // catalog lock that this connection's own DDL may hold.
    if (hdbc->nodbs > 1 && catGetOpenDbNumber(hdbc, toOpen, nullptr) == sOKAY) return eDBEXISTS;
    if (hdbc->nodbs == 0) {
        KIV_TRY(setSyscatNameFromDbnSpec(hdbc, toOpen));
        KIV_TRY(catOpenSyscatDb(hdbc));
    }
    // The new database starts with an empty catalog, not with the
    // connection's pending one.
    KIV_TRY(catalogSet(hdbc, nullptr));
    KIV_DB db = nullptr;
    KIV_TRY(allocDatabase(hdbc, &db));
    const KIV_OPEN_MODE mode = hdbc->opts.defaultOpenMode;
    ZSQL_DBID dbno = 0;
    KIV_RETCODE rc = sOKAY;
    {
        // The open's refusals are this call's codes, not raises.
        kiv::CatchSuspended aside(hdbc->hErr);
        rc = hdbcOpenDatabase(hdbc, toOpen, db, mode);
        if (rc == eNODB) {
            rc = kiv_dbSetCatalog(db, "");
            if (rc >= 0) rc = hdbcOpenDatabase(hdbc, toOpen, db, mode);
            if (rc >= 0) rc = catInstallDatabase(hdbc, toOpen, db, mode, KIV_FALSE, &dbno);
        } else if (rc >= 0 || rc == eINVENCRYPT) {
            rc = eDBEXISTS;
        }
    }
    if (rc < 0) {
        (void)kiv_dbFree(db); // closes it too; the open's answer is the one reported
        return rc;
    }
    OPEN_DB *odp = &hdbc->dbs[dbno];
    KIV_TRY(startDDLTransaction(hdbc, odp));
    hdbc->ddl_odp = odp;
    return sOKAY;
}

KIV_RETCODE dropDatabase(KIV_SQL hdbc, const char *name, bool ifExists) {
    // A query's read-lock record holds core transactions of the open
    // databases as well: dropping one under it would free them behind it.
    if (hdbc->transType != transTypeNone || sqlTransTop(hdbc) != nullptr) return eTRACTIVE;
    kiv::CatchSuspended aside(hdbc->hErr);
    return catDropDatabase(hdbc, name, ifExists);
}

// A domain, table or index statement on the DDL target.
void runTableDdl(KIV_STMT hstmt, const char *text) {
    KIV_SQL hdbc = hstmt->hdbc;
    if (hdbc->ddl_odp == nullptr) {
        OPEN_DB *odp = nullptr;
        KIV_RETCODE rc = catGetLastOpenDbEntry(hdbc, &odp);
        if (rc >= 0) rc = startDDLTransaction(hdbc, odp);
        if (rc < 0) raise(hstmt, rc, nullptr);
        hdbc->ddl_odp = odp;
    }
    OPEN_DB *odp = hdbc->ddl_odp;
    KIV_RETCODE rc = startDDLTransaction(hdbc, odp);
    if (rc >= 0) {
        kiv::CatchSuspended aside(hdbc->hErr); // the failure is undone before it is raised
        odp->hDb->ddlFillsDefaults = KIV_TRUE;
        rc = kiv_dbAlterCatalog(odp->hDb, text);
        odp->hDb->ddlFillsDefaults = KIV_FALSE;
    }
    const bool autocommit = hdbc->opts.autocommit != KIV_FALSE;
    if (rc < 0) {
        if (autocommit) rollbackDdl(hdbc);
        raise(hstmt, rc, nullptr);
    }
    sqlMarkSchemaChange(hdbc, hstmt);
    if (autocommit) {
        // The commit rebuilds the cached catalog of every database it ends.
        rc = cxp_transCommit(hdbc, hdbc->transId);
        if (rc < 0) raise(hstmt, rc, nullptr);
        return;
    }
    rc = catReloadDatabase(hdbc, odp);
    if (rc < 0) raise(hstmt, rc, nullptr);
}

} // namespace

KIV_RETCODE startDDLTransaction(KIV_SQL hdbc, OPEN_DB *odp) {
    KIV_ASSERT(hdbc != nullptr && odp != nullptr && odp->hDb != nullptr);
    kiv::sql::TransScope scope(hdbc);
    if (hdbc->transType != transTypeNone) {
        const bool writes = hdbc->transType == transTypeUpdate || hdbc->transType == transTypeDDL;
        // Inside a transaction that holds the database the change is a mark
        // of it, ending with it.
        if (writes && sqlTransCovers(hdbc, odp->hDb)) return startCatalogUpdate(odp->hDb, nullptr);
        // A DDL transaction gains a record for each further database it
        // changes; any other transaction would leave a core transaction
        // that nothing ends.
        if (hdbc->transType != transTypeDDL) return eTRACTIVE;
        return pushDdlRecord(hdbc, odp);
    }
    if (onlySyscatOpen(hdbc)) return eDBNOTOPEN;
    return pushDdlRecord(hdbc, odp);
}

KIV_RETCODE alterDatabase(KIV_SQL hdbc, const char *name, const char *text) {
    KIV_ASSERT(hdbc != nullptr && name != nullptr);
    (void)text; // the database is all ALTER DATABASE names
    OPEN_DB *odp = nullptr;
    {
        kiv::CatchSuspended aside(hdbc->hErr);
        KIV_TRY(catOpenAndGetDbEntry(hdbc, name, &odp));
    }
    KIV_TRY(startDDLTransaction(hdbc, odp));
    hdbc->ddl_odp = odp;
    return sOKAY;
}

void cxpDDL(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr && hstmt->stmtpkt != nullptr);
    KIV_SQL hdbc = hstmt->hdbc;
    const auto *p = static_cast<const DDL_STMT *>(hstmt->stmtpkt);
    const char *text = p->stmtstr;
    KIV_RETCODE rc = sOKAY;
    switch (static_cast<ZSQL_DDLTYPE>(p->dtype)) {
        case zddlCREATEDB:
            rc = createDatabase(hdbc, text);
            // IF NOT EXISTS (if_exists 0) takes an existing database as the
            // DDL target instead.
            if (rc == eDBEXISTS && p->if_exists == 0) rc = alterDatabase(hdbc, text, nullptr);
            break;
        case zddlALTERDB:
            rc = alterDatabase(hdbc, text, nullptr);
            break;
        case zddlDROPDB:
            rc = dropDatabase(hdbc, text, p->if_exists == 1);
            break;
        default:
            runTableDdl(hstmt, text);
            return;
    }
    if (rc < 0) raise(hstmt, rc, text);
}
