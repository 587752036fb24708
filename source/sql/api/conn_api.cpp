/*
 * conn_api.cpp - connecting a connection to its databases and the public
 * calls on its table of open databases: open, close, list, look up, drop,
 * empty, and the catalog given to databases opened later. Refusals after
 * the entry check are raised with "in " and the public name and returned;
 * the open and close machinery (catalog/open_db.h) reports its own codes.
 */
#include <cstring>

#include "sql/api/routine_recompile.h"
#include "sql/api/udf_query.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/stats.h"
#include "sql/diag/diagnostics.h"
#include "sql/handle/sql_handle.h"
#include "sql/registry/handle_registry.h"
#include "sql/trans/sql_trans.h"
#include "base/util/utils.h"
#include "psp/tag_new.h"

namespace {

// A program linking the static library that connects has the routine
// registry's recompile step too (routine_recompile.h).
[[maybe_unused]] const bool kRecompileInstalled = sqlInstallRecompile();
// Initialised by the call itself, so the install runs during static initialisation and not at a
// first connect. Nothing in this file reads the value afterwards.
[[maybe_unused]] const bool kQueryUdfInstalled = sqlInstallQueryUdf();

} // namespace

namespace {

constexpr char kDbSep = ',';
// Parts the names in the list kiv_sqlGetOpenDatabases builds. The list kiv_sqlConnect takes is
// split at kDbSep only, so a returned list of two or more names cannot be passed back unchanged.
constexpr char kListSep[] = ";";

[[nodiscard]] KIV_RETCODE refuse(KIV_SQL hdbc, KIV_RETCODE code, const char *details) {
    return errSqlRefuse(hdbc->hErr, code, details);
}

// An SQL transaction is in progress (its kind is set by the transaction
// layer while one runs).
bool inTransaction(KIV_SQL hdbc) { return hdbc->transType != 0; }

// A transaction, or a query's read-lock record that still holds core
// transactions of the open databases: closing one under it would free
// them behind the record.
bool holdsTransactions(KIV_SQL hdbc) { return inTransaction(hdbc) || sqlTransTop(hdbc) != nullptr; }

// Statements that must be compiled again: back to SS_LIMBO.
void toLimbo(KIV_STMT s) {
    stmtClose(s);
    s->state = SS_LIMBO;
}

// Looks for dbno in the statement's compiled table list. Targets of INSERT, UPDATE and DELETE
// count as well as tables a SELECT reads. Any other statement type gives false, so
// kiv_sqlCloseDatabase leaves it as it is.
bool readsDatabase(KIV_STMT s, ZSQL_DBID dbno) {
    if (s->stmtpkt == nullptr || s->state < SS_PREPARED) return false;
    const TABLE_ACCESS *tabs = nullptr;
    uint16_t n = 0;
    if (s->stype == sqlSELECT) {
        const auto *p = static_cast<const SELECT_STMT *>(s->stmtpkt);
        // tabpos is an offset into the packet's data, not a pointer, so it means something only
        // when added to packetData of the same packet. The cast must match stype: SELECT uses
        // SELECT_STMT, the three modifying types MOD_STMT.
        tabs = reinterpret_cast<const TABLE_ACCESS *>(kiv::sql::packetData(p) + p->tabpos);
        n = p->notabs;
    } else if (s->stype == sqlINSERT || s->stype == sqlUPDATE || s->stype == sqlDELETE) {
        const auto *p = static_cast<const MOD_STMT *>(s->stmtpkt);
        tabs = reinterpret_cast<const TABLE_ACCESS *>(kiv::sql::packetData(p) + p->tabpos);
        n = p->notabs;
    }
    // For other statement types n is still 0, so the null tabs is not dereferenced.
    for (uint16_t i = 0; i < n; ++i) {
        if (tabs[i].dbno == dbno) return true;
    }
    return false;
}

// The lookup serves as a test: success means the name is taken and gives eDBOPEN, and eDBNOTOPEN
// is the one answer that lets the open go ahead. Any other code is a failure of the lookup itself
// and goes back unchanged.
KIV_RETCODE sqlOpenDatabase(KIV_SQL hdbc, const char *name, KIV_OPEN_MODE mode) {
    const KIV_RETCODE rc = catGetOpenDbNumber(hdbc, name, nullptr);
    if (rc == sOKAY) return eDBOPEN;
    if (rc != eDBNOTOPEN) return rc;
    return catOpenDatabase(hdbc, name, mode, nullptr);
}

// Opens each name of a comma-separated list, stopping at the first failure.
KIV_RETCODE sqlOpenDatabases(KIV_SQL hdbc, const char *names, KIV_OPEN_MODE mode) {
    // A private copy, because the loop writes terminators over the commas and names belongs to the
    // caller.
    char *list = kiv::tagStrdup(hdbc->temptag, names);
    if (list == nullptr) return eNOMEMORY;
    KIV_RETCODE rc = sOKAY;
    // With "a,,b" the passes see "a", an empty name that is skipped, and "b"; next is then null
    // and the loop ends. Blanks around a name are not trimmed. Databases opened before a failure
    // stay open here; connect closes them through sqlDisconnect.
    for (char *name = list; rc >= 0 && name != nullptr;) {
        char *next = strchr(name, kDbSep);
        if (next != nullptr) *next++ = '\0';
        if (name[0] != '\0') rc = sqlOpenDatabase(hdbc, name, mode);
        name = next;
    }
    PSP_FREE_MEM(list, hdbc->temptag);
    return rc < 0 ? rc : sOKAY;
}

// Also the clean-up for a connect that failed halfway. Statements go first, then transactions,
// then the databases both depend on. The first loop ends only because stmtFree moves hstmttail on.
KIV_RETCODE sqlDisconnect(KIV_SQL hdbc) {
    while (hdbc->hstmttail != nullptr) stmtFree(hdbc->hstmttail);
    // The transaction goes with the databases: rolled back here, while they
    // are open, so that the connection keeps no record of it.
    transAbortAll(hdbc);
    // A failure leaves at this point, with dbnames kept and connected still set, so the connection
    // does not pass for a disconnected one while databases may remain open.
    KIV_TRY(catCloseAllDatabases(hdbc, nullptr));
    if (hdbc->dbnames != nullptr) PSP_FREE_MEM(hdbc->dbnames, hdbc->contag);
    hdbc->dbnames = nullptr;
    hdbc->connected = false;
    return sOKAY;
}

KIV_RETCODE connect(KIV_SQL hdbc, const char *tfsloc, const char *dbUris, KIV_OPEN_MODE mode) {
    if (hdbc->udfNest > 0) return refuse(hdbc, eSQL_NOTINUDF, "in kiv_sqlConnect");
    if (hdbc->connected) return refuse(hdbc, eSQL_HDBCINUSE, "in kiv_sqlConnect");
    // Set ahead of the opens, so both failure paths below have to take it back: one directly, the
    // other through sqlDisconnect.
    hdbc->connected = true;
    // kiv_sqlOpenDatabase does not ask for connected, so the table may already have entries here.
    // In that case the system catalog is not opened again and tfsloc goes unused.
    if (hdbc->nodbs == 0) {
        KIV_RETCODE rc = catSetSyscatName(hdbc, tfsloc);
        if (rc == sOKAY) rc = catOpenSyscatDb(hdbc);
        // Compared with sOKAY rather than with zero, so even a positive code ends the connect
        // here.
        if (rc != sOKAY) {
            // Nothing is open: the connection is not connected, and a
            // later connect (say once the server answers) may try again.
            hdbc->connected = false;
            return rc;
        }
    }
    // A null or empty list is valid and connects without opening any user database.
    if (dbUris != nullptr && dbUris[0] != '\0') {
        const KIV_RETCODE rc = sqlOpenDatabases(hdbc, dbUris, mode);
        if (rc < 0) {
            (void)sqlDisconnect(hdbc); // the open's failure is the one to report
            return rc;
        }
    }
    return sOKAY;
}

// Appends src to dest (of destsize bytes, destlen used) while room remains;
// destlen always counts the whole text.
void appendStr(char *dest, size_t *destlen, size_t destsize, const char *src) {
    const size_t n = strlen(src);
    // The extra 1 keeps a byte for the terminator, and adding on this side avoids an unsigned wrap
    // when destsize is 0. With destsize 8 and "abc" stored, ";" fits and "defgh" is cut to "def",
    // giving "abc;def", while destlen reaches 9. Later calls then fail this test and only count.
    if (dest != nullptr && *destlen + 1 < destsize) {
        const size_t room = destsize - 1 - *destlen;
        const size_t take = n < room ? n : room;
        memcpy(dest + *destlen, src, take);
        dest[*destlen + take] = '\0';
    }
    *destlen += n;
}

} // namespace

KIV_EXPORT KIV_RETCODE kiv_sqlConnect(KIV_SQL hSql, const char *tfsloc, const char *db_uris, KIV_OPEN_MODE openMode) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hSql));
    return connect(hSql, tfsloc, db_uris, openMode);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlConnectJNI(KIV_SQL hSql, const char *tfsloc, const char *db_uris) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hSql));
    // The default mode is read from hSql, so this has to come after the entry check has accepted
    // the handle.
    return connect(hSql, tfsloc, db_uris, hSql->opts.defaultOpenMode);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlDisconnect(KIV_SQL hSql) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hSql));
    if (hSql->udfNest > 0) return refuse(hSql, eSQL_NOTINUDF, "in kiv_sqlDisconnect");
    if (!hSql->connected) return refuse(hSql, eCONNNOTOPEN, "in kiv_sqlDisconnect");
    // Frees every statement of the connection, so statement handles the caller still holds are
    // invalid after this.
    return sqlDisconnect(hSql);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlConnected(KIV_SQL hSql, KIV_BOOL_T *pbConnected) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hSql));
    if (pbConnected == nullptr) return refuse(hSql, eINVNULLARG, "in kiv_sqlConnected");
    *pbConnected = hSql->connected ? KIV_TRUE : KIV_FALSE;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlOpenDatabase(KIV_SQL hSql, const char *dbName, KIV_OPEN_MODE openMode) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hSql));
    if (dbName == nullptr) return refuse(hSql, eINVNULLARG, "in kiv_sqlOpenDatabase");
    if (inTransaction(hSql)) return refuse(hSql, eTRACTIVE, "in kiv_sqlOpenDatabase");
    // The whole string is taken as one name; it is not split at commas as in kiv_sqlConnect.
    return sqlOpenDatabase(hSql, dbName, openMode);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlCloseDatabase(KIV_SQL hSql, const char *dbname) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hSql));
    if (dbname == nullptr) return refuse(hSql, eINVNULLARG, "in kiv_sqlCloseDatabase");
    if (holdsTransactions(hSql)) return refuse(hSql, eTRACTIVE, "in kiv_sqlCloseDatabase");
    ZSQL_DBID dbno = 0;
    KIV_TRY(catGetOpenDbNumber(hSql, dbname, &dbno));
    for (KIV_STMT s = hSql->hstmtlist; s != nullptr; s = s->next) {
        // Compiled statements know a database by number, so the name is resolved first and they
        // are reset while dbno still stands for this database.
        if (readsDatabase(s, dbno)) toLimbo(s);
    }
    return closeDatabase(hSql, dbno, nullptr, true);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlCloseAllDatabases(KIV_SQL hdbc) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hdbc));
    if (hdbc->udfNest > 0) return refuse(hdbc, eSQL_NOTINUDF, "in kiv_sqlCloseAllDatabases");
    if (holdsTransactions(hdbc)) return refuse(hdbc, eTRACTIVE, "in kiv_sqlCloseAllDatabases");
    if (hdbc->nodbs == 0) return sOKAY;
    for (KIV_STMT s = hdbc->hstmtlist; s != nullptr; s = s->next) toLimbo(s);
    // The user databases, latest first; the system catalog stays.
    while (hdbc->nodbs > 1) {
        // nodbs is read again on each pass, and the loop relies on closeDatabase lowering it. With
        // nodbs at 3, entries 2 and 1 are closed and entry 0 remains. On a failure the databases
        // closed so far stay closed and the statements stay in SS_LIMBO.
        const KIV_RETCODE rc = closeDatabase(hdbc, static_cast<ZSQL_DBID>(hdbc->nodbs - 1), nullptr, true);
        if (rc < 0) return refuse(hdbc, rc, "kiv_sqlCloseAllDatabases");
    }
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlGetOpenDatabases(KIV_SQL hSql, char *dbnames, size_t bytesIn, size_t *bytesOut) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hSql));
    // A null buffer of size 0 asks for the needed size only. That call returns sTRUNCATE, since
    // len + 1 is at least 1 and so above a bytesIn of 0.
    const bool sizingOnly = dbnames == nullptr && bytesIn == 0 && bytesOut != nullptr;
    if (!sizingOnly && (dbnames == nullptr || bytesIn == 0)) {
        return refuse(hSql, eINVNULLARG, "in kiv_sqlGetOpenDatabases");
    }
    if (dbnames != nullptr) dbnames[0] = '\0';
    size_t len = 0;
    // Starts at 1 because entry 0 is the system catalog, which is not reported.
    for (uint16_t i = 1; i < hSql->nodbs; ++i) {
        if (hSql->dbs[i].hDb == nullptr) continue;
        // Tests len rather than i, so skipped entries leave no stray separator. Names "abc" and
        // "de" give "abc;de" and a *bytesOut of 7, terminator included.
        if (len > 0) appendStr(dbnames, &len, bytesIn, kListSep);
        appendStr(dbnames, &len, bytesIn, hSql->dbs[i].dbnSpec);
    }
    if (bytesOut != nullptr) *bytesOut = len + 1;
    return len + 1 > bytesIn ? sTRUNCATE : sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlGetCurrentDbName(KIV_SQL hSql, char *pszDbName, size_t dbNameSize, size_t *pResultSize) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hSql));
    // Also guards the index below, which would be -1 for an empty table.
    if (hSql->nodbs == 0) return refuse(hSql, eDBNOTOPEN, "in kiv_sqlGetCurrentDbName");
    // Current means the last entry of the table; with only the system catalog open, that is the
    // catalog itself.
    const char *name = hSql->dbs[hSql->nodbs - 1].dbnSpec;
    const size_t len = strlen(name);
    if (pszDbName != nullptr && dbNameSize > len) {
        memcpy(pszDbName, name, len + 1);
        if (pResultSize != nullptr) *pResultSize = len + 1;
        return sOKAY;
    }
    if (pszDbName != nullptr && dbNameSize > 0) memcpy(pszDbName, name, dbNameSize);
    if (pResultSize != nullptr) *pResultSize = dbNameSize;
    return sTRUNCATE;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlGetDatabase(KIV_SQL hSql, const char *dbName, KIV_DB *pDb) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hSql));
    if (dbName == nullptr || pDb == nullptr) return refuse(hSql, eINVNULLARG, "in kiv_sqlGetDatabase");
    ZSQL_DBID dbno = 0;
    KIV_TRY(catGetOpenDbNumber(hSql, dbName, &dbno));
    *pDb = hSql->dbs[dbno].hDb;
    // An entry can be in the table without a handle; *pDb is then null and the code says not open.
    return *pDb != nullptr ? sOKAY : eDBNOTOPEN;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlDropDatabase(KIV_SQL hdbc, const char *dbname) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hdbc));
    if (hdbc->udfNest > 0) return refuse(hdbc, eSQL_NOTINUDF, "in kiv_sqlDropDatabase");
    if (dbname == nullptr) return refuse(hdbc, eINVNULLARG, "in kiv_sqlDropDatabase");
    if (inTransaction(hdbc)) return refuse(hdbc, eTRACTIVE, "in kiv_sqlDropDatabase");
    return catDropDatabase(hdbc, dbname, false);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlDeleteAllRowsFromDatabase(KIV_SQL hdbc, const char *dbname) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hdbc));
    if (hdbc->udfNest > 0) return refuse(hdbc, eSQL_NOTINUDF, "in kiv_sqlDeleteAllRowsFromDatabase");
    if (dbname == nullptr) return refuse(hdbc, eINVNULLARG, "in kiv_sqlDeleteAllRowsFromDatabase");
    return catInitDatabase(hdbc, dbname);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlUpdateStats(KIV_SQL hdbc, const char *dbname) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hdbc));
    if (hdbc->udfNest > 0) return refuse(hdbc, eSQL_NOTINUDF, "in kiv_sqlUpdateStats");
    if (dbname == nullptr) return refuse(hdbc, eINVNULLARG, "in kiv_sqlUpdateStats");
    if (inTransaction(hdbc)) return refuse(hdbc, eTRACTIVE, "in kiv_sqlUpdateStats");
    OPEN_DB *odp = nullptr;
    KIV_RETCODE rc = catGetOpenDbEntryByName(hdbc, dbname, &odp);
    if (rc >= 0) rc = catUpdateStats(hdbc, odp);
    // Both the lookup and the update end here, and a failure of either is recorded with the
    // database name as its detail. Positive codes become sOKAY.
    return rc < 0 ? refuse(hdbc, rc, dbname) : sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlSetCatalog(KIV_SQL hdbc, const char *catalog) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hdbc));
    const KIV_RETCODE rc = catalogSet(hdbc, catalog);
    // Positive codes are passed on to the caller, unlike in kiv_sqlUpdateStats.
    return rc < 0 ? refuse(hdbc, rc, "in kiv_sqlSetCatalog") : rc;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_sqlSetCatalogFromFile(KIV_SQL hdbc, const char *catFile) {
    KIV_API_TRY
    KIV_TRY(hdbc_call_entry(hdbc));
    auto *info = static_cast<CAT_INFO *>(hdbc->catInfo);
    if (info == nullptr) {
        info = kiv::tagNew<CAT_INFO>(hdbc->contag);
        if (info == nullptr) return refuse(hdbc, eNOMEMORY, "in kiv_sqlSetCatalogFromFile");
        // Stored before the file is read, so the connection holds the record even when loading
        // fails, and the next call reuses it instead of allocating another.
        hdbc->catInfo = info;
    }
    const KIV_RETCODE rc = b_catalogSetFromFile(info, catFile, hdbc->contag);
    return rc < 0 ? refuse(hdbc, rc, "in kiv_sqlSetCatalogFromFile") : rc;
    KIV_API_CATCH(eSYS_ERROR)
}
