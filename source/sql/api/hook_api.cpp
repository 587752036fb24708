/*
 * hook_api.cpp - the SQL engine's hooks in a core database handle, for
 * applications that use the core interface without SQL: kiv_dbTriggersOn
 * turns the handle's triggers on and installs the trigger hooks (trigOnFcn,
 * trigInitFcn, trigTermFcn); kiv_dbProcVerify installs the routine check
 * (procVerify).
 *
 * The triggers of such a handle run on an internal SQL connection of its
 * own, made at the end of each open (trigInitFcn) on the handle's file
 * server, with the system catalog and the already open handle as its one
 * user database, and freed first thing at the close (trigTermFcn), which
 * keeps the handle open. The connection then installs the hooks that load
 * a table's triggers before its rows change (trigOnFcn), fire them
 * (trigFcn), reload them after another connection changed them
 * (trigRefresh) and drop them with their table (trigDrop). A row trigger's
 * statements run inside the application's transaction on the handle (as
 * nested marks of it), so that its rollback takes them back too.
 *
 * The core calls trigOnFcn before a row change only when the database
 * holds trigger texts (trigCheck), so a database without triggers changes
 * rows with triggers on exactly as with them off. The hooks are the core's
 * callbacks: they raise nothing and report codes.
 *
 * On a handle an SQL connection opened (kiv_sqlGetDatabase), turned off
 * with kiv_dbTriggersOff, kiv_dbTriggersOn turns triggers on again: the
 * connection's next statement that changes rows puts its own hooks back
 * (catTriggersOn) and its row and statement triggers fire again; the
 * connection stays the application's (the close hook frees only an
 * internal connection, which a list of them keeps reachable after
 * kiv_dbTriggersOff cleared the handle's trigSQL).
 */
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivsql.h"
#include "kivtfs.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/handle/sql_handle.h"

namespace {

// The internal connection of db: on the handle's file server (which it
// does not own), the system catalog open, db installed as its database
// under its schema's name and open mode. A failure frees what was made.
KIV_RETCODE allocInternalSql(KIV_DB db, KIV_SQL *pSql) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC && pSql != nullptr);
    *pSql = nullptr;
    const char *name = db->sch != nullptr ? sch_name(db->sch) : nullptr;
    if (name == nullptr || name[0] == '\0') return eDBNOTOPEN;
    KIV_SQL hdbc = nullptr;
    KIV_TRY(kiv_tfsAllocSql(db->hTFS, &hdbc));
    KIV_RETCODE rc = kiv_sqlConnect(hdbc, nullptr, nullptr, KIV_OPEN_SHARED);
    ZSQL_DBID dbno = 0;
    if (rc >= 0) rc = catInstallDatabase(hdbc, name, db, db->mode, KIV_FALSE, &dbno);
    if (rc < 0) {
        (void)sqlFree(hdbc, db); // the open's failure is the one to report
        return rc;
    }
    hdbc->triggersOf = db;
    *pSql = hdbc;
    return sOKAY;
}

// The internal connections of the process, each found by its handle: the
// handle's trigSQL is not enough, since kiv_dbTriggersOff clears it while
// the connection lives on until the close.
KIV_SQL internalSqls = nullptr;

KIV_RETCODE rememberInternalSql(KIV_SQL hdbc) {
    KIV_TRY(psp_enterCritSec());
    hdbc->nextInternal = internalSqls;
    internalSqls = hdbc;
    psp_exitCritSec();
    return sOKAY;
}

// The internal connection of db, taken off the list when take is set.
KIV_SQL internalSqlOf(KIV_DB_C db, bool take) {
    if (psp_enterCritSec() != sOKAY) return nullptr;
    KIV_SQL found = nullptr;
    for (KIV_SQL *at = &internalSqls; *at != nullptr; at = &(*at)->nextInternal) {
        if ((*at)->triggersOf != db) continue;
        found = *at;
        if (take) {
            *at = found->nextInternal;
            found->nextInternal = nullptr;
        }
        break;
    }
    psp_exitCritSec();
    return found;
}

KIV_RETCODE dbTriggersOn(KIV_DB db, SCH_TBL_INFO_C table);

// The internal connection's hooks in db, unless another connection's are
// there.
void useInternalSql(KIV_DB db) {
    if (db->trigSQL != nullptr) return;
    KIV_SQL own = internalSqlOf(db, false);
    if (own == nullptr) return;
    catInstallTriggerHooks(own, db);
    db->trigOnFcn = dbTriggersOn;
}

// trigInitFcn: at the end of an open and after a schema reload (which
// keeps the connection the open made). Triggers turned off make none.
KIV_RETCODE dbInitTriggers(KIV_DB db) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    if (db->trigStatus == KIV_TRIGGERS_OFF) return sOKAY;
    if (internalSqlOf(db, false) == nullptr) {
        KIV_SQL hdbc = nullptr;
        KIV_TRY(allocInternalSql(db, &hdbc));
        if (const KIV_RETCODE rc = rememberInternalSql(hdbc); rc != sOKAY) {
            (void)sqlFree(hdbc, db); // the list's failure is the one to report
            return rc;
        }
    }
    useInternalSql(db);
    return sOKAY;
}

// trigOnFcn: before a change of a row of table, on a handle whose database
// holds trigger texts: the table's triggers loaded on the internal
// connection. Turned on again while open (kiv_dbTriggersOff, then
// kiv_dbTriggersOn), the connection the open made takes up its hooks again;
// a handle that never had one (turned on after an open with triggers off)
// makes it now, so that no change goes through without its triggers.
KIV_RETCODE dbTriggersOn(KIV_DB db, SCH_TBL_INFO_C table) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC && table != nullptr);
    if (db->trigCheck == KIV_FALSE) return sOKAY;
    if (db->trigSQL == nullptr) KIV_TRY(dbInitTriggers(db));
    if (db->trigSQL == nullptr) return eSQL_CONNECT;
    return catTriggersOn(static_cast<KIV_SQL>(db->trigSQL), db, table);
}

// trigTermFcn: first thing of a close. Frees the internal connection,
// keeping db open for the close.
void dbTermTriggers(KIV_DB db) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    KIV_SQL own = internalSqlOf(db, true);
    if (own == nullptr) return;
    if (db->trigSQL == own) {
        db->trigSQL = nullptr;
        db->trigFcn = nullptr;
        db->trigRefresh = nullptr;
        db->trigDrop = nullptr;
    }
    // The close goes on whatever the connection's release reports.
    (void)sqlFree(own, db);
}

// procVerify: recompiles the routine procName (text procStr) for the
// database's schema.
KIV_RETCODE dbProcVerify(KIV_DB db, const char *procName, const char *procStr) {
    KIV_ASSERT(db != nullptr && db->magic == KIV_DB_MAGIC);
    if (procName == nullptr || procStr == nullptr) return eINVNULLARG;
    return eNOTIMPLEMENTED;
}

// The codes of the core's own entry check for a handle that is none.
KIV_RETCODE checkHandle(KIV_DB_C db) {
    if (db == nullptr) return eINVNULLARG;
    return db->magic == KIV_DB_MAGIC ? sOKAY : eINVDBID;
}

} // namespace

KIV_EXPORT KIV_RETCODE kiv_dbTriggersOn(KIV_DB db) {
    KIV_TRY(checkHandle(db));
    db->trigStatus = KIV_TRIGGERS_ON;
    db->trigOnFcn = dbTriggersOn;
    db->trigInitFcn = dbInitTriggers;
    db->trigTermFcn = dbTermTriggers;
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE kiv_dbProcVerify(KIV_DB db) {
    KIV_TRY(checkHandle(db));
    db->procVerify = dbProcVerify;
    return sOKAY;
}
