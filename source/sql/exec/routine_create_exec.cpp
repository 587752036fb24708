// routine_create_exec.cpp - the executor of CREATE PROCEDURE, FUNCTION and
// TRIGGER (statement types 14 and 49).
//
// A new routine: its CREATE text is stored as a row of its database's
// system-files table ("p-" name, or "t-" table "-" name for a trigger)
// inside the statement's transaction, with the compile time as the row's
// version, and the routine is installed in the connection's table at once,
// so that the creating connection can use it before the transaction ends.
// A rollback takes the row back with the transaction and removes the
// routine from the table (a queued rollback action); the cache file is
// written at commit. A row of that name already stored (by this or another
// connection) refuses the CREATE and leaves the stored routine as it was.
// Under SET GENERATE PROC SOURCE FILE ON a procedure or function also gets
// its C source, written last (cxpGenProcCFile); its name must then be a C
// identifier, checked before anything is stored.
//
// A recompile (the statement's recompile field holds the stored row's
// version): the routine takes that version as its compile time and is
// installed at once; nothing is stored and no transaction is used, the
// text is already there.
#include <strings.h>

#include <atomic>
#include <cstring>

#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "psp/psp.h"
#include "psp/psp_time.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/catalog/sys_text.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/trans/sql_trans.h"

namespace routine_create_exec {
namespace {

using kiv::exec::raise;

// The last compile time given out in this process. A routine dropped and
// created again within one second must not get the version its former row
// had: other connections tell a rewritten routine from the one they hold
// by the version alone.
std::atomic<uint64_t> lastCompileTime{0};

uint64_t newCompileTime() {
    const auto now = static_cast<uint64_t>(psp_timeSecs());
    uint64_t last = lastCompileTime.load();
    uint64_t next = 0;
    do {
        next = now > last ? now : last + 1;
    } while (!lastCompileTime.compare_exchange_weak(last, next));
    return next;
}

const char *packetText(const CRPROC_STMT *pkt, uint32_t pos) { return reinterpret_cast<const char *>(pkt->data) + pos; }

// The row name of the routine: "p-" name, or "t-" table "-" name.
void rowName(KIV_STMT hstmt, const CRPROC_STMT *pkt, char *out, size_t size) {
    const char *name = packetText(pkt, 0);
    int n = 0;
    if (pkt->stype == sqlCRTRIG)
        n = psp_snprintf(out, size, "%s%s-%s", ZSQL_TRIG_PREFIX, packetText(pkt, pkt->tabnmpos), name);
    else
        n = psp_snprintf(out, size, "%s%s", ZSQL_PROC_PREFIX, name);
    if (n < 0 || static_cast<size_t>(n) >= size) raise(hstmt, eSTRTOOLONG, name);
}

// An execution state with no lock lists: the statement needs only its
// transaction.
STMT_EXEC *transOnlyState(KIV_STMT hstmt) {
    auto *sxp = kiv::tagNew<STMT_EXEC>(hstmt->exectag);
    if (sxp == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    sxp->hstmt = hstmt;
    sxp->stype = hstmt->stype;
    return sxp;
}

void recompile(KIV_STMT hstmt, CRPROC_STMT *pkt) {
    // The statement's own packet: the next execute sets it again.
    pkt->psm_time = hstmt->recompile;
    PROC_ENTRY *pe = catInstallProc(hstmt->hdbc, pkt);
    // catInstallProc raises its failures on the statement's error handle,
    // which unwinds to this call's frame.
    KIV_ASSERT(pe != nullptr);
    catCreateSSP(hstmt->hdbc, pe); // with a procedures directory; frees the kept packet either way
}

void create(KIV_STMT hstmt, CRPROC_STMT *pkt) {
    KIV_SQL hdbc = hstmt->hdbc;
    const char *name = packetText(pkt, 0);
    const char *dbname = packetText(pkt, pkt->dbnmpos);
    ZSQL_DBID dbno = 0;
    if (const KIV_RETCODE rc = catGetOpenDbNumber(hdbc, dbname, &dbno); rc < 0) raise(hstmt, rc, dbname);
    OPEN_DB *odp = &hdbc->dbs[dbno];
    if (odp->hDb == nullptr) raise(hstmt, eDBNOTOPEN, dbname);
    if (pkt->stype == sqlCRTRIG && pkt->tabnmpos == 0) raise(hstmt, eSQL_INVPROC, name);
    // Its C source is named after the name as written (CREATE PROCEDURE p
    // writes p_ssp.c for the catalog's P); a routine whose C source would be
    // written under a name that is no C identifier is refused before
    // anything is stored.
    const char *written = hstmt->routineNameWritten;
    const char *cname = written != nullptr && strcasecmp(written, name) == 0 ? written : name;
    if (cxpProcCFileNameRefused(hdbc, static_cast<STMT_TYPE>(pkt->stype), cname)) raise(hstmt, eINVIDENTIFIER, cname);
    char row[ZSQL_SYSTEXT_NAME_MAX + 1];
    rowName(hstmt, pkt, row, sizeof row);
    pkt->psm_time = newCompileTime();

    STMT_EXEC *sxp = transOnlyState(hstmt);
    if (const KIV_RETCODE rc = cxp_transStartByStmt(sxp); rc < 0) raise(hstmt, rc, name);
    // Undoes the statement's part of the transaction on every way out
    // below but the last.
    kiv::exec::ModRollback undo(hstmt);
    undo.arm();
    KIV_RETCODE rc = sOKAY;
    {
        // A row of that name is this statement's refusal, in its own code.
        kiv::CatchSuspended aside(hdbc->hErr);
        rc = catStoreSysText(odp, row, pkt->psm_time, packetText(pkt, pkt->sqlstrpos));
    }
    if (rc == eDUPLICATE) rc = pkt->stype == sqlCRTRIG ? eSQL_TRIGEXISTS : eSQL_PROCEXISTS;
    if (rc < 0) raise(hstmt, rc, name);
    PROC_ENTRY *pe = catInstallProc(hdbc, pkt);
    KIV_ASSERT(pe != nullptr); // a failure raised
    const STMT_TYPE stype = static_cast<STMT_TYPE>(pkt->stype);
    // The rollback action is queued first: a failure to queue the commit
    // action then still finds it (actions run newest first).
    cxpTrendActionAdd(hdbc, stype, actROLLBACK, pe);
    const char *dir = hdbc->db_settings.procs_dir;
    if (dir != nullptr && *dir != '\0') cxpTrendActionAdd(hdbc, stype, actCOMMIT, pe);
    rc = cxp_transEndByStmt(sxp);
    if (rc < 0) raise(hstmt, rc, name);
    undo.disarm();
    // The C source is written last, from the definition just installed: a
    // file that cannot be written is raised (eSQL_GENFILE with its name)
    // while the routine stays created.
    (void)cxpGenProcCFile(hstmt, pe->pDefn, cname); // inside the call's frame a failure unwinds
}

} // namespace
} // namespace routine_create_exec

void cxpCreateProc(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr && hstmt->stmtpkt != nullptr);
    KIV_ASSERT(hstmt->stype == sqlCRPROC || hstmt->stype == sqlCRTRIG);
    auto *pkt = static_cast<CRPROC_STMT *>(hstmt->stmtpkt);
    pkt->systype = cpsys64BIT;
    if (hstmt->recompile != 0)
        routine_create_exec::recompile(hstmt, pkt);
    else
        routine_create_exec::create(hstmt, pkt);
}
