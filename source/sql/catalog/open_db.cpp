// open_db.cpp - opening a database on a connection: analysing the
// database URI, allocating and configuring the core handle, giving it the
// connection's catalog, opening it, entering it in the connection's table
// (dbs) and loading its SQL module "kiv-sql-" + name when one exists. The
// system catalog is opened first, as entry 0, when the table is empty.
#include <cstring>
#include <strings.h>

#include "base/stored/encrypt_head.h"
#include "base/errors/errorapi.h"
#include "base/util/utils.h"
#include "core/db/db.h"
#include "kivcursor.h"
#include "kivdb.h"
#include "kivtrans.h"
#include "kivtfs.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_retcode.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/catalog/stats.h"
#include "sql/catalog/sys_text.h"
#include "sql/catalog/syscat.h"
#include "sql/diag/diagnostics.h"
#include "transport/uri/conn_uri.h"

namespace {

constexpr char kModulePrefix[] = "kiv-sql-";
constexpr char kLoadFcn[] = "kiv_sqlLoad";
constexpr char kUnionSep = '|';

// a + b in tag, or NULL when memory runs out.
char *joinText(PSP_MEMTAG tag, const char *a, const char *b) {
    const size_t la = strlen(a), lb = strlen(b);
    char *out = kiv::tagNewArray<char>(tag, la + lb + 1);
    if (out == nullptr) return nullptr;
    memcpy(out, a, la);
    memcpy(out + la, b, lb + 1);
    return out;
}

// Room for one more entry: 5 at first, 5 more each time the count reaches
// a multiple of 5. New slots are zeroed; ddl_odp, udf_odp and the function
// modules bound to an entry follow a move.
KIV_RETCODE growTable(KIV_SQL hdbc) {
    const uint16_t n = hdbc->nodbs;
    if (hdbc->dbs != nullptr && (n + 1u) % ZSQL_OPENDB_GROWTH != 0) return sOKAY;
    const size_t room = ((n + 1u) / ZSQL_OPENDB_GROWTH + 1u) * ZSQL_OPENDB_GROWTH;
    KIV_ASSERT(room > n + 1u);
    OPEN_DB *grown = kiv::tagNewArray<OPEN_DB>(hdbc->contag, room);
    if (grown == nullptr) return eNOMEMORY;
    OPEN_DB *old = hdbc->dbs;
    if (old != nullptr) {
        memcpy(grown, old, sizeof(OPEN_DB) * n);
        if (hdbc->ddl_odp != nullptr) hdbc->ddl_odp = grown + (hdbc->ddl_odp - old);
        if (hdbc->udf_odp != nullptr) hdbc->udf_odp = grown + (hdbc->udf_odp - old);
        for (uint16_t i = 0; i < n; ++i) catMoveUdfModules(hdbc, old + i, grown + i);
        PSP_FREE_MEM(old, hdbc->contag);
    }
    hdbc->dbs = grown;
    KIV_CHECK(catCheckUdfModules(hdbc));
    return sOKAY;
}

// Undoes the last slot of the table: its texts, table information and
// statistics freed, the slot cleared and the count back.
void abandonLastSlot(KIV_SQL hdbc) {
    KIV_ASSERT(hdbc->nodbs > 0);
    OPEN_DB *odp = &hdbc->dbs[hdbc->nodbs - 1];
    _freeTableInfo(hdbc, odp);
    statsFree(odp->pStats);
    if (odp->name != nullptr) PSP_FREE_MEM(odp->name, hdbc->contag);
    if (odp->dbnSpec != nullptr) PSP_FREE_MEM(odp->dbnSpec, hdbc->contag);
    *odp = OPEN_DB{};
    --hdbc->nodbs;
}

// The database name of a database URI (its database part).
KIV_RETCODE specDbName(PSP_MEMTAG tag, const char *spec, char **out) {
    TX_CONN_CTX *ctx = nullptr;
    KIV_TRY(tl_parseConnectionUri(spec, &ctx, nullptr));
    const char *name = nullptr;
    KIV_RETCODE rc = tl_connDbName(ctx, &name);
    if (rc == sOKAY) {
        *out = kiv::tagStrdup(tag, name);
        if (*out == nullptr) rc = eNOMEMORY;
    }
    tl_freeConnectionInfo(ctx);
    return rc;
}

// The database's module, when there is one. The load function's outcome
// is the module's own business.
KIV_RETCODE loadModule(KIV_SQL hdbc, OPEN_DB *odp) {
    KIV_ASSERT(odp->pUdf == nullptr && odp->name != nullptr);
    char *modName = joinText(hdbc->temptag, kModulePrefix, odp->name);
    if (modName == nullptr) return eNOMEMORY;
    PSP_MOD_CTX mod = nullptr;
    const KIV_RETCODE rc = psp_load(modName, &mod);
    PSP_FREE_MEM(modName, hdbc->temptag);
    if (rc == sNOTFOUND) return sOKAY;
    KIV_TRY(rc);
    auto *udf = kiv::tagNew<UDF_ENTRY>(hdbc->contag);
    if (udf == nullptr) {
        (void)psp_unload(mod); // the allocation's failure is the one to report
        return eNOMEMORY;
    }
    udf->modCtx = mod;
    odp->pUdf = udf;
    void *fcn = nullptr;
    if (psp_getFcnAddr(mod, kLoadFcn, &fcn) == sOKAY && fcn != nullptr) {
        udf->loadFcn = reinterpret_cast<UDF_LOADFCN>(fcn);
        hdbc->udf_odp = odp;
        (void)udf->loadFcn(hdbc, &udf->userCtx); // not checked: the module decides what its failure means
        hdbc->udf_odp = nullptr;
    }
    return sOKAY;
}

// A bare database name on a remote file server, placed on the server that
// holds the connection's system catalog: a connection made with a server
// location keeps its databases beside its catalog, not on the default
// server. Without a location the name goes to the default server,
// "tfs:///name". The text is in temptag.
KIV_RETCODE serverOfSyscat(KIV_SQL hdbc, const char *name, char **out) {
    const char *syscat = hdbc->syscat_name != nullptr ? hdbc->syscat_name : "";
    TX_CONN_CTX *ctx = nullptr;
    KIV_BOOL_T hasLocation = KIV_FALSE;
    // A catalog name that is no URI names no server: the default one.
    if (tl_parseConnectionUri(syscat, &ctx, &hasLocation) != sOKAY) hasLocation = KIV_FALSE;
    const char *server = hasLocation != KIV_FALSE ? tl_connTfsSpec(ctx) : "tfs:///";
    *out = joinText(hdbc->temptag, server[0] != '\0' ? server : "tfs:///", name);
    tl_freeConnectionInfo(ctx);
    return *out != nullptr ? sOKAY : eNOMEMORY;
}

} // namespace

KIV_RETCODE catalogSet(KIV_SQL hdbc, const char *catalog) {
    KIV_ASSERT(hdbc != nullptr);
    auto *info = static_cast<CAT_INFO *>(hdbc->catInfo);
    if (info == nullptr) {
        if (catalog == nullptr) return sOKAY;
        info = kiv::tagNew<CAT_INFO>(hdbc->contag);
        if (info == nullptr) return eNOMEMORY;
        hdbc->catInfo = info;
    }
    return b_catalogSet(info, catalog, hdbc->contag);
}

KIV_RETCODE setSyscatNameFromDbnSpec(KIV_SQL hdbc, const char *spec) {
    if (hdbc->tfsType != TFS_TYPE_REMOTE) return sOKAY;
    TX_CONN_CTX *ctx = nullptr;
    KIV_BOOL_T hasLocation = KIV_FALSE;
    KIV_TRY(tl_parseConnectionUri(spec, &ctx, &hasLocation));
    KIV_RETCODE rc = sOKAY;
    if (hasLocation != KIV_FALSE) rc = catSetSyscatName(hdbc, tl_connTfsSpec(ctx));
    tl_freeConnectionInfo(ctx);
    return rc;
}

KIV_RETCODE catSetSyscatName(KIV_SQL hdbc, const char *tfsloc) {
    KIV_ASSERT(hdbc != nullptr);
    if (hdbc->tfsType != TFS_TYPE_REMOTE) return sOKAY;
    char *name = (tfsloc != nullptr && tfsloc[0] != '\0') ? joinText(hdbc->contag, tfsloc, "syscat")
                                                          : kiv::tagStrdup(hdbc->contag, "tfs:///syscat");
    if (name == nullptr) return eNOMEMORY;
    if (hdbc->syscat_name != nullptr) PSP_FREE_MEM(hdbc->syscat_name, hdbc->contag);
    hdbc->syscat_name = name;
    return sOKAY;
}

KIV_RETCODE getDatabaseInfo(KIV_SQL hdbc, const char *spec, const char **toOpen, KIV_BOOL_T *isUnion) {
    KIV_ASSERT(hdbc != nullptr && spec != nullptr && toOpen != nullptr && isUnion != nullptr);
    *toOpen = spec;
    *isUnion = KIV_FALSE;
    if (strchr(spec, kUnionSep) != nullptr) {
        // Entry 0 is the system catalog from the first open on, so the rule
        // is about user databases.
        if (hdbc->nodbs > 1) return eSQL_UNIONOPEN;
        *isUnion = KIV_TRUE;
        return sOKAY;
    }
    TX_CONN_CTX *ctx = nullptr;
    KIV_BOOL_T hasLocation = KIV_FALSE;
    KIV_TRY(tl_parseConnectionUri(spec, &ctx, &hasLocation));
    tl_freeConnectionInfo(ctx);
    if (hasLocation == KIV_FALSE && hdbc->tfsType == TFS_TYPE_REMOTE) {
        char *derived = nullptr;
        KIV_TRY(serverOfSyscat(hdbc, spec, &derived));
        *toOpen = derived;
    }
    return sOKAY;
}

KIV_RETCODE allocDatabase(KIV_SQL hdbc, KIV_DB *pDb) { return allocDatabaseEx(hdbc, true, pDb); }

KIV_RETCODE allocDatabaseEx(KIV_SQL hdbc, bool withHandler, KIV_DB *pDb) {
    KIV_ASSERT(hdbc != nullptr && hdbc->hTFS != nullptr && pDb != nullptr);
    *pDb = nullptr;
    KIV_DB db = nullptr;
    KIV_TRY(kiv_tfsAllocDatabase(hdbc->hTFS, &db));
    // The connection's encryption objects in the order they were given:
    // the core takes the newest as the object of a database it creates,
    // so the last one given to the connection is that object here too.
    // They come before the error handler: a refusal is this call's code.
    KIV_RETCODE rc = sOKAY;
    for (const B_LL_NODE *n = hdbc->encList != nullptr ? hdbc->encList->head : nullptr; rc == sOKAY && n != nullptr;
         n = n->next)
        rc = kiv_dbSetEncrypt(db, static_cast<const DB_ENC_OBJ_S *>(n->ptr)->enc);
    if (rc == sOKAY && withHandler) rc = kiv_dbSetErrorHandler(db, errCoreHandler, hdbc->hErr);
    if (rc == sOKAY) rc = dbConfigure(db, &hdbc->db_settings);
    if (rc == sOKAY) rc = b_optionCopyDbTFSSettings(&db->tfs_settings, &hdbc->db_tfs_settings, db->head.mtag);
    if (rc != sOKAY) {
        (void)kiv_dbFree(db); // never opened: cannot fail
        return rc;
    }
    *pDb = db;
    return sOKAY;
}

KIV_RETCODE hdbcOpenDatabase(KIV_SQL hdbc, const char *name, KIV_DB db, KIV_OPEN_MODE mode) {
    KIV_ASSERT(hdbc != nullptr && name != nullptr && db != nullptr);
    const auto *info = static_cast<const CAT_INFO *>(hdbc->catInfo);
    switch (info != nullptr ? info->type : catTypeNone) {
        case catTypeNone:
            break;
        case catTypeSet:
            KIV_TRY(kiv_dbSetCatalog(db, info->val.str));
            break;
        case catTypeSetFromFile:
            KIV_TRY(kiv_dbSetCatalogFromFile(db, info->val.str));
            break;
        default:
            return eSQL_SYSTEM;
    }
    catInstallTriggerHooks(hdbc, db);
    const KIV_RETCODE rc = kiv_dbOpen(db, name, mode);
    return rc == eUNAVAIL ? eSQL_TIMEOUT : rc;
}

namespace {

// Whether the rows of the tables the entry's statistics list have drifted
// from the count the statistics recorded by the connection's autorun
// settings: by at least autorun.minrows rows and at least autorun.pctrows
// percent. Any failure to count says no.
bool statsDrifted(KIV_SQL hdbc, OPEN_DB *odp) {
    const DBSTATS *stats = odp->pStats;
    if (hdbc->autorun.pctrows == 0 && hdbc->autorun.minrows == 0) return false;
    const uint64_t recorded = stats->sd.rowtot;
    uint64_t d = recorded;
    if (stats->sd.notabs > 0) {
        kiv::CatchSuspended aside(hdbc->hErr);
        if (kiv_dbStartRead(odp->hDb, KIV_LOCK_ALL, 0, nullptr) < 0) return false;
        uint64_t sum = 0;
        KIV_RETCODE rc = sOKAY;
        for (uint16_t t = 0; rc == sOKAY && t < stats->sd.notabs; ++t) {
            const KIV_TABLE_ID id = 0x10000u | (stats->ts_data[t].st.tabnum & ~0x18000u);
            KIV_CURSOR c = nullptr;
            uint64_t n = 0;
            rc = kiv_dbGetRows(odp->hDb, id, &c);
            if (rc == sOKAY) rc = kiv_cursorGetCount(c, &n);
            if (c != nullptr) (void)kiv_cursorFree(c); // the count's code decides
            sum += n;
        }
        (void)kiv_dbEnd(odp->hDb); // a read: nothing to commit
        if (rc != sOKAY) return false;
        d = sum > recorded ? sum - recorded : recorded - sum;
    }
    return d >= hdbc->autorun.minrows && d >= (recorded / 100) * hdbc->autorun.pctrows;
}

} // namespace

KIV_RETCODE catInstallDatabase(KIV_SQL hdbc, const char *spec, KIV_DB db, KIV_OPEN_MODE mode, KIV_BOOL_T isUnion,
                               ZSQL_DBID *pDbno) {
    KIV_ASSERT(hdbc != nullptr && spec != nullptr && db != nullptr && pDbno != nullptr);
    KIV_TRY(growTable(hdbc));
    const ZSQL_DBID dbno = hdbc->nodbs++;
    OPEN_DB *odp = &hdbc->dbs[dbno];
    KIV_ASSERT(odp->hDb == nullptr && odp->name == nullptr && odp->tblInfo == nullptr && odp->pUdf == nullptr);
    odp->dbno = dbno;
    KIV_RETCODE rc = specDbName(hdbc->contag, spec, &odp->name);
    if (rc == sOKAY) {
        odp->dbnSpec = kiv::tagStrdup(hdbc->contag, spec);
        if (odp->dbnSpec == nullptr) rc = eNOMEMORY;
    }
    if (rc == sOKAY) {
        odp->hDb = db;
        odp->kivOpenMode = mode;
        odp->dbunion = isUnion;
        rc = allocTableInfo(hdbc, odp);
    }
    if (rc != sOKAY) {
        // The slot is the last one: give it back, cleared, and leave db
        // with the caller.
        abandonLastSlot(hdbc);
        return rc;
    }
    *pDbno = dbno;
    if (strcasecmp(spec, hdbc->syscat_name) != 0) {
        // Routine names that cannot be listed, a stored statistics document
        // or global variable that cannot be read are logged, and the
        // database opens without them; so is a failed automatic run.
        KIV_RETCODE p = sOKAY;
        {
            kiv::CatchSuspended aside(hdbc->hErr);
            p = catPreloadProcs(hdbc, odp);
        }
        if (p != sOKAY) (void)errSqlRefuseInfo(hdbc->hErr, p, "in preLoadProcs", nullptr);
        if (catLoadStats(hdbc, odp) == sOKAY && odp->pStats != nullptr && statsDrifted(hdbc, odp)) {
            const KIV_RETCODE s = catUpdateStats(hdbc, odp);
            if (s < 0) (void)errSqlRefuseInfo(hdbc->hErr, s, "unable to autorun UPDATE STATS", nullptr);
        }
        KIV_RETCODE g = sOKAY;
        {
            // A core failure raised while the variables load comes back
            // here as a code instead of unwinding the open.
            kiv::CatchSuspended aside(hdbc->hErr);
            g = loadGlobalVars(hdbc, odp);
        }
        if (g != sOKAY) (void)errSqlRefuseInfo(hdbc->hErr, g, "in catLoadStats", nullptr);
    }
    KIV_RETCODE pathsRc = psp_enterCritSec();
    if (pathsRc == sOKAY) {
        pathsRc = initAccessPaths(odp);
        psp_exitCritSec();
    }
    if (pathsRc != sOKAY) abandonLastSlot(hdbc);
    return pathsRc;
}

KIV_RETCODE catOpenSyscatDb(KIV_SQL hdbc) {
    KIV_ASSERT(hdbc != nullptr && hdbc->nodbs == 0);
    KIV_DB db = nullptr;
    KIV_TRY(syscatOpenDatabase(hdbc, &db));
    ZSQL_DBID dbno = 0;
    const KIV_RETCODE rc = catInstallDatabase(hdbc, hdbc->syscat_name, db, KIV_OPEN_SHARED, KIV_FALSE, &dbno);
    if (rc != sOKAY) {
        (void)kiv_dbFree(db); // the install's failure is the one to report
        return rc;
    }
    KIV_ASSERT(dbno == 0);
    return sOKAY;
}

KIV_RETCODE catOpenDatabase(KIV_SQL hdbc, const char *spec, KIV_OPEN_MODE mode, ZSQL_DBID *pDbno) {
    KIV_ASSERT(hdbc != nullptr && spec != nullptr);
    const char *toOpen = nullptr;
    KIV_BOOL_T isUnion = KIV_FALSE;
    KIV_TRY(getDatabaseInfo(hdbc, spec, &toOpen, &isUnion));
    // The derived URI lives in temptag, which the call empties.
    if (hdbc->nodbs == 0) {
        KIV_TRY(setSyscatNameFromDbnSpec(hdbc, toOpen));
        KIV_TRY(catOpenSyscatDb(hdbc));
    }
    KIV_DB db = nullptr;
    KIV_TRY(allocDatabase(hdbc, &db));
    const KIV_OPEN_MODE openMode = isUnion != KIV_FALSE ? KIV_OPEN_READONLY : mode;
    ZSQL_DBID dbno = 0;
    KIV_RETCODE rc = hdbcOpenDatabase(hdbc, toOpen, db, openMode);
    if (rc >= 0) rc = catInstallDatabase(hdbc, toOpen, db, openMode, isUnion, &dbno);
    if (rc < 0) {
        (void)kiv_dbFree(db); // closes it too; the open's failure is the one to report
        return rc;
    }
    if (pDbno != nullptr) *pDbno = dbno;
    return loadModule(hdbc, &hdbc->dbs[dbno]);
}
