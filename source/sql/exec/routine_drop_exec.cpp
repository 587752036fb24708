// routine_drop_exec.cpp - the executors of DROP PROCEDURE / FUNCTION
// (statement type 15) and DROP TRIGGER (50).
//
// The stored row goes inside the statement's transaction; the entry in the
// connection's table is disabled at once, so calls find no routine and a
// trigger no longer fires, also for rows changed later in the same
// transaction. Queued actions finish the change when the transaction ends:
// a commit removes the entry and its cache file, a rollback enables it
// again (the row comes back with the rolled-back transaction).
//
// A trigger stored by another connection and not loaded here (triggers
// load table by table, when the table is first changed) has no entry: its
// row is found among the stored trigger rows and deleted all the same.
#include <cstring>
#include <strings.h>

#include "base/errors/errorapi.h"
#include "kivtrans.h"
#include "core/sysfiles_structs.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/catalog/sys_text.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/trans/sql_trans.h"

namespace routine_drop_exec {
namespace {

using kiv::exec::raise;

// The database a DROP names (the name at dbnmpos; 0: none), or the latest
// opened user database.
OPEN_DB *dropDatabase(KIV_STMT hstmt, const uint8_t *data, uint32_t dbnmpos) {
    OPEN_DB *odp = nullptr;
    const char *dbname = dbnmpos != 0 ? reinterpret_cast<const char *>(data + dbnmpos) : nullptr;
    const KIV_RETCODE rc =
        dbname != nullptr ? catOpenAndGetDbEntry(hstmt->hdbc, dbname, &odp) : catGetLastOpenDbEntry(hstmt->hdbc, &odp);
    if (rc < 0 || odp == nullptr || odp->hDb == nullptr) raise(hstmt, rc < 0 ? rc : eDBNOTOPEN, dbname);
    return odp;
}

STMT_EXEC *transOnlyState(KIV_STMT hstmt) {
    auto *sxp = kiv::tagNew<STMT_EXEC>(hstmt->exectag);
    if (sxp == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    sxp->hstmt = hstmt;
    sxp->stype = hstmt->stype;
    return sxp;
}

// Runs remove (the row's deletion) inside the statement's transaction and,
// when pe is an entry, disables it and queues the end actions of stype.
template <class Remove>
void dropInTransaction(KIV_STMT hstmt, STMT_TYPE stype, PROC_ENTRY *pe, const char *name, Remove remove) {
    KIV_SQL hdbc = hstmt->hdbc;
    STMT_EXEC *sxp = transOnlyState(hstmt);
    if (const KIV_RETCODE rc = cxp_transStartByStmt(sxp); rc < 0) raise(hstmt, rc, name);
    kiv::exec::ModRollback undo(hstmt);
    undo.arm();
    KIV_RETCODE rc = sOKAY;
    {
        kiv::CatchSuspended aside(hdbc->hErr); // the row's absence is answered below
        rc = remove();
    }
    if (rc < 0) raise(hstmt, rc, name);
    if (pe != nullptr) {
        pe->disabled = KIV_TRUE;
        // Rollback first: actions run newest first, and a rollback that
        // finds no commit action queued still enables the entry again.
        cxpTrendActionAdd(hdbc, stype, actROLLBACK, pe);
        cxpTrendActionAdd(hdbc, stype, actCOMMIT, pe);
    }
    rc = cxp_transEndByStmt(sxp);
    if (rc < 0) raise(hstmt, rc, name);
    undo.disarm();
}

// The stored row of trigger name in odp, "t-" table "-" name: its table
// part into *table (a copy in the connection tag, freed by the caller) and
// the row's own spelling of the name into *trig (inside the same copy).
// sNOTFOUND when there is none.
KIV_RETCODE storedTrigger(KIV_SQL hdbc, OPEN_DB *odp, const char *name, char **table, const char **trig) {
    *table = nullptr;
    *trig = nullptr;
    KIV_TRANS t = nullptr;
    static constexpr KIV_TABLE_ID kSysTables[1] = {KIV_SYSFILES_TABLE_ID};
    KIV_RETCODE rc = kiv_dbStartRead(odp->hDb, kSysTables, 1, &t);
    if (rc == sSCHEMACHANGE) rc = sOKAY;
    if (rc == eSNAPSHOTACTIVE) {
        t = nullptr;
        rc = sOKAY;
    }
    if (rc < 0) return rc;
    uint32_t count = 0;
    char **names = nullptr;
    rc = getSysFilePSMNames(hdbc, odp->hDb, ZSQL_TRIG_PREFIX, &count, &names, nullptr, nullptr);
    if (t != nullptr) (void)kiv_transEnd(t); // a read: its end changes nothing
    if (rc < 0) return rc;
    const size_t n = std::strlen(name);
    KIV_RETCODE found = sNOTFOUND;
    for (uint32_t i = 0; i < count && found == sNOTFOUND; ++i) {
        const char *row = names[i];
        const size_t len = std::strlen(row);
        // "t-" table "-" name: the name is the part after the last '-'
        // that leaves a table of at least one byte.
        if (len < 2 + 1 + 1 + n || row[len - n - 1] != '-' || strcasecmp(row + len - n, name) != 0) continue;
        const size_t tlen = len - n - 1 - 2;
        char *copy = kiv::tagStrdup(hdbc->contag, row + 2);
        if (copy == nullptr) {
            found = eNOMEMORY;
            break;
        }
        copy[tlen] = '\0';
        *table = copy;
        *trig = copy + tlen + 1;
        found = sOKAY;
    }
    freeSysFilePSMNames(hdbc, count, names);
    return found;
}

} // namespace
} // namespace routine_drop_exec

void cxpDropProc(KIV_STMT hstmt) {
    using namespace routine_drop_exec;
    KIV_ASSERT(hstmt != nullptr && hstmt->stmtpkt != nullptr && hstmt->stype == sqlDRPROC);
    const auto *pkt = static_cast<const DRPROC_STMT *>(hstmt->stmtpkt);
    const char *name = reinterpret_cast<const char *>(pkt->data);
    OPEN_DB *odp = dropDatabase(hstmt, pkt->data, pkt->dbnmpos);
    // Loaded (or checked against its row) first: a routine another
    // connection dropped is absent here too.
    PROC_ENTRY *pe = catLoadProc(hstmt, odp->name, name);
    if (pe == nullptr) {
        if (pkt->if_exists != 0) return;
        raise(hstmt, eSQL_NOPROC, name);
    }
    KIV_ASSERT(pe->pDefn != nullptr && pe->pDefn->name != nullptr);
    const char *stored = pe->pDefn->name; // the row carries the name as created
    KIV_SQL hdbc = hstmt->hdbc;
    dropInTransaction(hstmt, sqlDRPROC, pe, name, [&] { return catRemoveProcFile(hdbc, odp, stored, nullptr); });
}

void cxpDropTrigger(KIV_STMT hstmt) {
    using namespace routine_drop_exec;
    KIV_ASSERT(hstmt != nullptr && hstmt->stmtpkt != nullptr && hstmt->stype == sqlDRTRIG);
    const auto *pkt = static_cast<const DRTRIG_STMT *>(hstmt->stmtpkt);
    const char *name = reinterpret_cast<const char *>(pkt->data);
    KIV_SQL hdbc = hstmt->hdbc;
    OPEN_DB *odp = dropDatabase(hstmt, pkt->data, pkt->dbnmpos);
    PROC_ENTRY *pe = catFindTrig(hdbc, odp->name, name);
    if (pe != nullptr) {
        const PROC_DEFN *d = pe->pDefn;
        KIV_ASSERT(d != nullptr && pe->p.trig != nullptr);
        dropInTransaction(hstmt, sqlDRTRIG, pe, name,
                          [&] { return catRemoveProcFile(hdbc, odp, d->name, pe->p.trig->tabname); });
        return;
    }
    char *table = nullptr;
    const char *trig = nullptr;
    KIV_RETCODE rc = sOKAY;
    {
        kiv::CatchSuspended aside(hdbc->hErr);
        rc = storedTrigger(hdbc, odp, name, &table, &trig);
    }
    if (rc == sNOTFOUND) {
        if (pkt->if_exists != 0) return;
        raise(hstmt, eSQL_NOTRIG, name);
    }
    if (rc < 0) raise(hstmt, rc, name);
    // The connection tag's copy goes whichever way the drop ends.
    struct Free {
        KIV_SQL hdbc;
        char *p;
        ~Free() { PSP_FREE_MEM(p, hdbc->contag); }
    } owned{hdbc, table};
    dropInTransaction(hstmt, sqlDRTRIG, nullptr, name, [&] { return catRemoveProcFile(hdbc, odp, trig, table); });
}
