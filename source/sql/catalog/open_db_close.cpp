// open_db_close.cpp - closing databases of a connection: one entry (its
// module unloaded, its cached information dropped, its core handle freed
// and, with compaction, later entries moved down with the prepared
// statements renumbered), all of them, dropping a database on the file
// server, emptying one, and rebuilding an entry after a schema change.
#include <cstring>

#include "core/db_structs.h"
#include "kivdb.h"
#include "kivtfs.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_retcode.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/sys_text.h"
#include "sql/zsql_packets.h"

namespace {

constexpr char kUnloadFcn[] = "kiv_sqlUnload";

// The table list of a prepared query or modification.
bool hasTableList(KIV_STMT s) {
    if (s->state != SS_PREPARED || s->stmtpkt == nullptr) return false;
    return s->stype == sqlSELECT || s->stype == sqlINSERT || s->stype == sqlUPDATE || s->stype == sqlDELETE;
}

// Entries above k moved down one place: so do the table references in a
// packet's table list.
template <class Packet>
void renumberTables(Packet *pkt, ZSQL_DBID k) {
    auto *tabs = reinterpret_cast<TABLE_ACCESS *>(kiv::sql::packetData(pkt) + pkt->tabpos);
    for (uint16_t i = 0; i < pkt->notabs; ++i) {
        if (tabs[i].dbno > k) --tabs[i].dbno;
    }
}

void renumberStatements(KIV_SQL hdbc, ZSQL_DBID k) {
    for (KIV_STMT s = hdbc->hstmtlist; s != nullptr; s = s->next) {
        if (!hasTableList(s)) continue;
        if (s->stype == sqlSELECT) {
            renumberTables(static_cast<SELECT_STMT *>(s->stmtpkt), k);
        } else {
            renumberTables(static_cast<MOD_STMT *>(s->stmtpkt), k);
        }
    }
}

// Step 2 of a close: the module's unload function, then the library. A
// failing library unload keeps the entry (and its module) as it was.
KIV_RETCODE unloadModule(KIV_SQL hdbc, OPEN_DB *odp) {
    UDF_ENTRY *udf = odp->pUdf;
    void *fcn = nullptr;
    if (psp_getFcnAddr(udf->modCtx, kUnloadFcn, &fcn) == sOKAY && fcn != nullptr) {
        udf->unloadFcn = reinterpret_cast<UDF_UNLOADFCN>(fcn);
        hdbc->udf_odp = odp;
        (void)udf->unloadFcn(hdbc, udf->userCtx); // the module's own outcome
        hdbc->udf_odp = nullptr;
    }
    catDropUdfModules(hdbc, odp);
    KIV_TRY(psp_unload(udf->modCtx));
    PSP_FREE_MEM(udf, hdbc->contag);
    odp->pUdf = nullptr;
    return sOKAY;
}

// eNODB when the file server holds no database name, sOKAY when it does
// or cannot tell: an open without a catalog, which makes no database and
// is refused with eNODB for a missing one. Another refusal (the database
// in use, a bad name) is left to the drop, which reports what stands in
// its way.
KIV_RETCODE probeDatabase(KIV_SQL hdbc, const char *name) {
    const char *toOpen = nullptr;
    KIV_BOOL_T isUnion = KIV_FALSE;
    if (getDatabaseInfo(hdbc, name, &toOpen, &isUnion) != sOKAY || isUnion != KIV_FALSE) return sOKAY;
    KIV_DB db = nullptr;
    KIV_TRY(allocDatabase(hdbc, &db));
    KIV_RETCODE rc = sOKAY;
    {
        kiv::CatchSuspended aside(hdbc->hErr); // the open's refusal is an answer here
        rc = kiv_dbOpen(db, toOpen, KIV_OPEN_SHARED);
    }
    (void)kiv_dbFree(db); // closes it too; only the open's answer matters
    if (rc == eNOMEMORY) return rc;
    return rc == eNODB ? eNODB : sOKAY;
}

} // namespace

KIV_RETCODE transEndOrRollback(KIV_TRANS trans, KIV_RETCODE rc) {
    if (rc == sOKAY) return kiv_transEnd(trans);
    (void)kiv_transEndRollback(trans); // the first failure is the one to report
    return rc;
}

KIV_RETCODE closeDatabase(KIV_SQL hdbc, ZSQL_DBID dbno, KIV_DB keep, bool compact) {
    KIV_ASSERT(hdbc != nullptr);
    if (dbno >= hdbc->nodbs || hdbc->dbs[dbno].hDb == nullptr) return eNODB;
    OPEN_DB *odp = &hdbc->dbs[dbno];
    KIV_ASSERT(odp->dbno == dbno);
    if (odp->pUdf != nullptr) KIV_TRY(unloadModule(hdbc, odp));
    uninstallDatabase(hdbc, odp);
    if (odp->hDb->trigSQL == hdbc) {
        // A handle that outlives the entry (keep) must not call back into
        // this connection's registry.
        odp->hDb->trigFcn = nullptr;
        odp->hDb->trigRefresh = nullptr;
        odp->hDb->trigDrop = nullptr;
        odp->hDb->trigSQL = nullptr;
    }
    if (odp->hDb != keep) KIV_TRY(kiv_dbFree(odp->hDb));
    odp->hDb = nullptr;
    if (hdbc->ddl_odp == odp) hdbc->ddl_odp = nullptr;
    if (!compact) return sOKAY;

    // The slot's texts go with it; the next occupant starts cleared.
    if (odp->name != nullptr) PSP_FREE_MEM(odp->name, hdbc->contag);
    if (odp->dbnSpec != nullptr) PSP_FREE_MEM(odp->dbnSpec, hdbc->contag);
    const uint16_t last = static_cast<uint16_t>(hdbc->nodbs - 1);
    for (uint16_t i = dbno; i < last; ++i) {
        hdbc->dbs[i] = hdbc->dbs[i + 1];
        hdbc->dbs[i].dbno = i;
        if (hdbc->ddl_odp == &hdbc->dbs[i + 1]) hdbc->ddl_odp = &hdbc->dbs[i];
        catMoveUdfModules(hdbc, &hdbc->dbs[i + 1], &hdbc->dbs[i]);
    }
    hdbc->dbs[last] = OPEN_DB{};
    hdbc->nodbs = last;
    KIV_CHECK(catCheckUdfModules(hdbc));
    renumberStatements(hdbc, dbno);
    return sOKAY;
}

KIV_RETCODE catCloseAllDatabases(KIV_SQL hdbc, KIV_DB keep) {
    KIV_ASSERT(hdbc != nullptr);
    for (uint16_t i = 0; i < hdbc->nodbs; ++i) {
        if (hdbc->dbs[i].hDb == nullptr) continue; // closed by an earlier, failed round
        KIV_TRY(closeDatabase(hdbc, i, keep, false));
    }
    if (hdbc->dbs != nullptr) {
        for (uint16_t i = 0; i < hdbc->nodbs; ++i) {
            OPEN_DB *odp = &hdbc->dbs[i];
            if (odp->name != nullptr) PSP_FREE_MEM(odp->name, hdbc->contag);
            if (odp->dbnSpec != nullptr) PSP_FREE_MEM(odp->dbnSpec, hdbc->contag);
        }
        PSP_FREE_MEM(hdbc->dbs, hdbc->contag);
    }
    hdbc->dbs = nullptr;
    hdbc->nodbs = 0;
    hdbc->ddl_odp = nullptr;
    return sOKAY;
}

KIV_RETCODE catDropDatabase(KIV_SQL hdbc, const char *name, bool ignoreMissing) {
    KIV_ASSERT(hdbc != nullptr && name != nullptr);
    ZSQL_DBID dbno = 0;
    const KIV_RETCODE found = catGetOpenDbNumber(hdbc, name, &dbno);
    if (found == sOKAY) {
        KIV_TRY(closeDatabase(hdbc, dbno, nullptr, true));
    } else if (found != eDBNOTOPEN) {
        return found;
    } else {
        // The file server's drop takes a missing database for done: asked
        // first, so that a drop of a name that names nothing is refused.
        const KIV_RETCODE probe = probeDatabase(hdbc, name);
        if (probe == eNODB) return ignoreMissing ? sOKAY : eNODB;
        KIV_TRY(probe);
    }
    // On a remote file server a bare name is the database on the system
    // catalog's server, the one CREATE DATABASE made.
    const char *toDrop = name;
    if (hdbc->tfsType == TFS_TYPE_REMOTE && strchr(name, '|') == nullptr) {
        KIV_BOOL_T isUnion = KIV_FALSE;
        KIV_TRY(getDatabaseInfo(hdbc, name, &toDrop, &isUnion));
    }
    const KIV_RETCODE rc = kiv_tfsDropDatabase(hdbc->hTFS, toDrop);
    return rc == eNODB && ignoreMissing ? sOKAY : rc;
}

KIV_RETCODE catReloadDatabase(KIV_SQL hdbc, OPEN_DB *odp) {
    KIV_ASSERT(hdbc != nullptr && odp != nullptr && odp->hDb != nullptr);
    uninstallDatabase(hdbc, odp);
    KIV_TRY(allocTableInfo(hdbc, odp));
    KIV_TRY(psp_enterCritSec());
    const KIV_RETCODE rc = initAccessPaths(odp);
    psp_exitCritSec();
    KIV_TRY(rc);
    return loadGlobalVars(hdbc, odp);
}

KIV_RETCODE catInitDatabase(KIV_SQL hdbc, const char *name) {
    OPEN_DB *odp = nullptr;
    KIV_TRY(catGetOpenDbEntryByName(hdbc, name, &odp));
    KIV_TRANS trans = nullptr;
    // sSCHEMACHANGE is a start too: the deletion reads the schema afresh.
    const KIV_RETCODE started = kiv_dbStartUpdate(odp->hDb, KIV_LOCK_ALL, 0, nullptr, 0, &trans);
    if (started < 0) return started;
    return transEndOrRollback(trans, kiv_dbDeleteAllRowsFromDatabase(odp->hDb));
}
