/*
 * stmt_execute.cpp - running a compiled statement: kiv_stmtExecute(Ex),
 * kiv_stmtExecuteDirect(Ex), kiv_stmtMoreResults, the plan statement of
 * kiv_stmtShowPlan and kiv_stmtSetQueryHandle, and kiv_stmtCallProcedure.
 *
 * An execute closes what the previous execution left open, empties the
 * execution and row memory and the diagnostics, asks whether another user
 * changed the catalog (and compiles the statement again when it or an
 * earlier check of this connection found a change, keeping the parameter
 * bindings), reads the bound parameters, records the statement in the
 * diagnostics area and calls the executor of its type. A query outside a
 * transaction asks when it takes its read locks instead, whose start sees
 * a change anyway: a change found there closes the execution, and the
 * query is compiled again and run once more. A failure returns
 * the statement to the state it had before the call with nothing of the
 * execution left open; after a failed re-compilation it keeps its old
 * packet but compiles again (and never runs the old one) at its next
 * execute.
 */
#include "sql/api/routine_recompile.h"
#include "sql/api/udf_query.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/api/stmt_params.h"
#include "sql/api/stmt_prepare.h"
#include "sql/diag/diagnostics.h"
#include "sql/exec/executor.h"
#include "sql/exec/routine_exec.h"
#include "sql/frame/sql_frame.h"
#include "sql/handle/sql_handle.h"
#include "sql/registry/handle_registry.h"
#include "sql/trans/sql_trans.h"
#include "sql/util/sql_values.h"

namespace {

// The routine registry compiles stored texts again through this file's
// execute: the step is installed when the library loads.
[[maybe_unused]] const bool kRecompileInstalled = sqlInstallRecompile();
[[maybe_unused]] const bool kQueryUdfInstalled = sqlInstallQueryUdf();

} // namespace

namespace {

// The execution state the call built (or found open) goes with its locks.
void closeExecution(KIV_STMT hstmt) {
    if (hstmt->execpkt != nullptr) (void)cxpCloseStmtExec(hstmt); // the failure being reported comes first
}

// Scratch of the call freed after an allocation failure; the state goes
// back with the cleanup.
void executeNoMemory(KIV_STMT hstmt) {
    closeExecution(hstmt);
    psp_freeTagMem(hstmt->hdbc->temptag, KIV_FALSE, __FILE__, __LINE__);
    psp_freeTagMem(hstmt->exectag, KIV_FALSE, __FILE__, __LINE__);
    psp_freeTagMem(hstmt->rowtag, KIV_FALSE, __FILE__, __LINE__);
}

// After a failed execute (or a failure while its data at execution is
// supplied): nothing of the execution stays open and the statement takes
// back the state it had before the call.
void executeCleanup(void *data) {
    auto hstmt = static_cast<KIV_STMT>(data);
    KIV_ASSERT(hstmt != nullptr && hstmt->hzsql.htype == HTYPE_HSTMT);
    closeExecution(hstmt);
    stmtCleanupExecute(hstmt);
}

// Compiles the statement again inside execute. The packet it replaces is
// freed once the new one is there (so compiling again at every execute
// does not pile packets up). A failure puts the old packet back, which
// never runs again: the statement stays marked to compile again at its
// next execute. The failure goes on to the frame, whose cleanup returns
// the statement to the state it had before the call.
void recompile(KIV_STMT hstmt) {
    struct Compiled {
        void *stmtpkt;
        uint32_t stmtsz;
        STMT_TYPE stype;
        SQL_SCODE scode;
        uint16_t nocols;
        uint16_t nopars;
        uint32_t replan;
    };
    const Compiled old{hstmt->stmtpkt,
                       hstmt->stmtsz,
                       hstmt->stype,
                       hstmt->scode,
                       hstmt->nocols,
                       hstmt->nopars,
                       hstmt->op_flags & ZSQL_OPF_REPLAN};
    KIV_ASSERT(old.stmtpkt != nullptr);
    try {
        stmtPrepare(hstmt, true, 0, nullptr);
    } catch (...) {
        freeParserMemory(hstmt);
        hstmt->stmtpkt = old.stmtpkt;
        hstmt->stmtsz = old.stmtsz;
        hstmt->stype = old.stype;
        hstmt->scode = old.scode;
        hstmt->nocols = old.nocols;
        hstmt->nopars = old.nopars;
        hstmt->op_flags = (hstmt->op_flags & ~ZSQL_OPF_REPLAN) | old.replan;
        hstmt->schemachange = true;
        throw;
    }
    KIV_ASSERT(hstmt->stmtpkt != nullptr && hstmt->stmtpkt != old.stmtpkt);
    PSP_FREE_MEM(old.stmtpkt, hstmt->stmttag);
}

constexpr ZSQL_STMT_CALL kExecuteCall{"kiv_stmtExecute", executeCleanup, connCleanupExecute, executeNoMemory};
constexpr ZSQL_STMT_CALL kMoreResultsCall{"kiv_stmtMoreResults", nullptr, nullptr, nullptr};

// The types whose bound parameters an execute reads.
bool readsParameters(STMT_TYPE t) {
    return t == sqlSELECT || t == sqlINSERT || t == sqlUPDATE || t == sqlDELETE || t == sqlCALL;
}

// The first parameter whose value comes at execution (bound with the
// indicator or assigned so), or NULL.
PAR_BINDING *firstDataAtExec(KIV_STMT hstmt) {
    auto *params = static_cast<PAR_BINDING *>(hstmt->params);
    for (uint16_t i = 0; i < hstmt->nopars; ++i) {
        if (paramIsDataAtExec(&params[i])) return &params[i];
    }
    return nullptr;
}

// What a successful execute hands back through its optional outputs.
struct ExecuteOutputs {
    KIV_VALUE *values = nullptr; // output and input-output parameters, in rowtag
    uint16_t count = 0;
};

// The values of the output and input-output parameters, in parameter
// order, copied into rowtag (valid until the next execute).
void copyOutputParams(KIV_STMT hstmt, ExecuteOutputs *out) {
    const auto *params = static_cast<const PAR_BINDING *>(hstmt->params);
    uint16_t n = 0;
    for (uint16_t i = 0; i < hstmt->nopars; ++i)
        if (params[i].partype == parINOUT || params[i].partype == parOUTPUT) ++n;
    if (n == 0) return;
    KIV_VALUE *values = allocKivValues(n, hstmt->rowtag); // unwinds when it fails
    uint16_t k = 0;
    for (uint16_t i = 0; i < hstmt->nopars; ++i) {
        if (params[i].partype != parINOUT && params[i].partype != parOUTPUT) continue;
        kiv_valueInit(&values[k]);
        const KIV_RETCODE rc = kiv_valueCopyEx(&values[k], &params[i].val, 0, hstmt->rowtag);
        if (rc < 0) (void)errStmtExec(hstmt, rc, nullptr); // unwinds
        ++k;
    }
    KIV_ASSERT(k == n);
    out->values = values;
    out->count = n;
}

// Whether this execution of s may leave its catalog check to the read-lock
// start of its query: a SELECT of tables (no subquery, whose locks and
// catalog would be its own) outside any transaction, so that the query
// takes a read-lock record of its own, whose start sees another handle's
// catalog change. A query without locks to take, or in a snapshot of its
// own, checks at that point instead (select_exec.cpp).
bool checksAtLockStart(KIV_STMT s, KIV_SQL c) {
    if (s->stype != sqlSELECT || c->transType != transTypeNone || (c->transFlags & ZSQL_TF_TABLES) != 0) return false;
    const auto *q = static_cast<const SELECT_STMT *>(s->stmtpkt);
    return q != nullptr && q->notabs > 0 && q->nosubqs == 0;
}

// The body of an execute, inside its frame. marked: the statement was told
// by an earlier catalog check of its connection to compile again.
KIV_RETCODE executeBody(KIV_STMT s, KIV_SQL c, bool marked, ExecuteOutputs *out) {
    if (s->state <= SS_COMPILING) return errStmtExec(s, eSQL_INVSTATE, nullptr);
    // A call still open on a result set of its last execution ends here.
    if (s->pCall != nullptr) cxpAbandonCall(s);

    // A result still open from the previous execution is closed first; a
    // failure further on then leaves the statement as the close left it.
    if (s->execpkt != nullptr) {
        const KIV_RETCODE rc = cxpCloseStmtExec(s);
        if (s->stype == sqlSELECT && s->pCall == nullptr && s->state > SS_PREPARED) s->state = SS_PREPARED;
        s->svState = s->state;
        if (rc < 0) return errStmtExec(s, rc, nullptr);
    }
    // Each execution fills these tags again much as the last one did: their
    // small chunks stay for it.
    psp_recycleTagMem(s->exectag);
    psp_recycleTagMem(s->rowtag);
    errDiagReset(c);
    _resetMemTags(s);
    freeErrorStat(s);
    s->op_flags &= ~(ZSQL_OPF_TRUNCATED | ZSQL_OPF_IMPORTERRORS);
    s->parmdata = 0;
    s->curpar = nullptr;
    s->totrows = 0;
    s->svRow = nullptr;
    s->rowIds = nullptr;
    s->maxRowIds = 0;
    s->numRowIds = 0;
    s->rowIdColName = nullptr;

    bool changed = marked;
    for (;;) {
        // A query that takes read locks of its own leaves the catalog check
        // to its lock start, which meets another handle's change anyway: a
        // change found there sends the query back here to be compiled again
        // and run once more, then checked before as any statement is. A
        // statement to compile again is checked before too: the compiled
        // query may no longer be one that could leave it.
        const bool atLock = !changed && checksAtLockStart(s, c);
        if (!atLock && !stmtIsSelectOne(s->stmtstr)) {
            // The check reloads a changed catalog and answers the change
            // once: should it fail (or run out of memory) after a reload,
            // the statement still compiles again at its next execute.
            s->schemachange = true;
            const KIV_RETCODE rc = cxp_transCheckSchemaChange(s);
            if (rc != sOKAY && rc != sSCHEMACHANGE) return errStmtExec(s, rc, nullptr);
            if (rc == sSCHEMACHANGE) changed = true;
        }
        // Compiled again against the changed catalog before the bound
        // values are read, so that they are converted to the markers' new
        // types.
        if (changed) recompile(s);
        s->schemachange = false;
        KIV_ASSERT(s->stmtpkt != nullptr && s->stype != sqlNOSTMT && s->state > SS_COMPILING);
        KIV_ASSERT(s->execpkt == nullptr); // the previous execution was closed above

        if (readsParameters(s->stype)) {
            // The bound variables are read here, before a plan is made from
            // their values.
            stmtAssignBoundParams(s);
            // A plan that depends on the parameters' values is made again
            // with the values now assigned.
            if (c->opts.optParams != KIV_FALSE && s->stype == sqlSELECT && s->nopars > 0 &&
                (s->op_flags & ZSQL_OPF_REPLAN) != 0) {
                // The bindings hold this execution's values of the bound
                // variables only now (in temptag, freed as the execute
                // ends): the estimates may read them for this plan alone.
                struct BoundRead {
                    KIV_STMT s;
                    explicit BoundRead(KIV_STMT st) : s(st) { s->op_flags |= ZSQL_OPF_BOUNDREAD; }
                    ~BoundRead() { s->op_flags &= ~ZSQL_OPF_BOUNDREAD; }
                    BoundRead(const BoundRead &) = delete;
                    BoundRead &operator=(const BoundRead &) = delete;
                } bound(s);
                recompile(s);
            }
        }

        if (s->stype != sqlGETDIAGS) {
            const KIV_RETCODE rc = errDiagSetStmtInfo(s);
            if (rc < 0) return errStmtExec(s, rc, nullptr);
        }
        {
            // The flag lives for this call of the executor alone.
            struct AtLock {
                KIV_STMT s;
                AtLock(KIV_STMT st, bool on) : s(st) { s->schemaAtLock = on; }
                ~AtLock() { s->schemaAtLock = false; }
                AtLock(const AtLock &) = delete;
                AtLock &operator=(const AtLock &) = delete;
            } flag(s, atLock);
            cxpExecuteStmt(s);
        }
        if (!atLock || !s->schemachange) break;
        // The lock start met a change: nothing of the execution is open,
        // the catalog is reloaded and the statement is marked.
        KIV_ASSERT(s->execpkt == nullptr);
        changed = true;
    }
    KIV_ASSERT(s->state > SS_COMPILING && s->stmtpkt != nullptr);

    if (s->state == SS_NEED_DATA) {
        if (PAR_BINDING *p = firstDataAtExec(s); p != nullptr) {
            s->curpar = p;
            return sNEEDDATA;
        }
    }
    psp_freeTagMem(c->temptag, KIV_FALSE, __FILE__, __LINE__);
    s->state = SS_EXECUTED;
    if ((s->op_flags & ZSQL_OPF_TRUNCATED) != 0) return sTRUNCATE;
    if ((s->op_flags & ZSQL_OPF_IMPORTERRORS) != 0) return sIMPROWERROR;
    copyOutputParams(s, out);
    return sOKAY;
}

// The text of the plan statement's query.
constexpr char kPlanQuery[] = "SELECT * FROM SYS_PLAN";

[[nodiscard]] KIV_RETCODE refusePlan(KIV_ERR hErr, KIV_RETCODE rc) {
    return errSqlRefuse(hErr, rc, "in kiv_stmtShowPlan");
}

} // namespace

KIV_EXPORT KIV_RETCODE kiv_stmtExecuteEx(KIV_STMT hstmt, uint16_t *nocols, KIV_VALUE **ppResult, uint16_t *pNoPars,
                                         KIV_GENKEY_T *pGKInfo) {
    KIV_API_TRY
    KIV_SQL hdbc = nullptr;
    KIV_TRY(hstmt_call_entry(hstmt, &hdbc));
    // A statement never prepared is refused before the frame: nothing is
    // recorded.
    if (hstmt->stype == sqlNOSTMT) return eSQL_INVSTATE;
    const bool marked = hstmt->schemachange;
    ExecuteOutputs out;
    const KIV_RETCODE rc = kiv::sql::framedCall(
        hstmt, kExecuteCall, [marked, &out](KIV_STMT s, KIV_SQL c) { return executeBody(s, c, marked, &out); });
    if (rc == sNEEDDATA) {
        // The data at execution is supplied by later calls; a failure among
        // them puts the statement back as this execute's failure would.
        stmtSetCleanup(hstmt, executeCleanup);
        connSetCleanup(hdbc, connCleanupExecute);
        return rc;
    }
    if (rc != sOKAY) return rc;
    const STMT_TYPE t = hstmt->stype;
    if (nocols != nullptr) *nocols = t == sqlSELECT || t == sqlCALL ? hstmt->nocols : 0;
    if (pGKInfo != nullptr) {
        *pGKInfo = KIV_GENKEY_T{};
        if (t == sqlINSERT || t == sqlCALL) {
            pGKInfo->columnId = 1;
            pGKInfo->columnName = hstmt->rowIdColName;
            pGKInfo->pRowIds = static_cast<const KIV_ROWID_T *>(hstmt->rowIds);
            pGKInfo->numRowIds = hstmt->numRowIds;
        }
    }
    if (ppResult != nullptr) *ppResult = out.values;
    if (pNoPars != nullptr) *pNoPars = out.count;
    return rc;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtExecute(KIV_STMT hstmt) {
    return kiv_stmtExecuteEx(hstmt, nullptr, nullptr, nullptr, nullptr);
}

KIV_EXPORT KIV_RETCODE kiv_stmtExecuteDirect(KIV_STMT hStmt, const char *sqlstr) {
    const KIV_RETCODE rc = kiv_stmtPrepare(hStmt, sqlstr);
    if (rc != sOKAY) return rc;
    return kiv_stmtExecute(hStmt);
}

KIV_EXPORT KIV_RETCODE kiv_stmtExecuteDirectEx(KIV_STMT hStmt, const char *sqlstr, STMT_TYPE *stype, uint16_t *nopars,
                                               uint16_t *nocols, KIV_GENKEY_T *pGKInfo) {
    // No source position: the line number with all bits set.
    const KIV_RETCODE rc = kiv_stmtPrepareEx(hStmt, sqlstr, UINT32_MAX, nullptr, stype, nopars, nocols);
    if (rc != sOKAY) return rc;
    return kiv_stmtExecuteEx(hStmt, nullptr, nullptr, nullptr, pGKInfo);
}

KIV_EXPORT KIV_RETCODE kiv_stmtMoreResults(KIV_STMT hstmt) {
    KIV_API_TRY
    return kiv::sql::framedCall(hstmt, kMoreResultsCall, [](KIV_STMT s, KIV_SQL) -> KIV_RETCODE {
        if (s->pCall == nullptr) {
            // Not a routine call: no further result, and no row count.
            s->totrows = UINT64_MAX;
            if (s->execpkt != nullptr) static_cast<STMT_EXEC *>(s->execpkt)->totrows = UINT64_MAX;
            return sNODATA;
        }
        if (s->state < SS_EXECUTED) return errStmtExec(s, eSQL_INVSTATE, nullptr);
        freeErrorStat(s);
        s->op_flags = 0;
        return cxpMoreResults(s);
    });
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtShowPlan(KIV_STMT hplan, KIV_STMT hquery) {
    KIV_API_TRY
    KIV_SQL hdbc = nullptr;
    KIV_SQL qdbc = nullptr;
    KIV_TRY(hstmt_call_entry(hquery, &qdbc));
    KIV_TRY(hstmt_call_entry(hplan, &hdbc));
    if (hdbc->udfNest > 0) return refusePlan(hdbc->hErr, eSQL_NOTINUDF);
    if (hdbc != qdbc) return refusePlan(hdbc->hErr, eSQL_DIFFCONNS);
    if (hplan->state == SS_FETCHING || hplan->state == SS_NODATA ||
        (hplan->state == SS_EXECUTED && hplan->stype == sqlSELECT && hplan->pCall == nullptr))
        return refusePlan(hdbc->hErr, eSQL_INVSTATE);
    if (hquery->state <= SS_COMPILING) return refusePlan(hdbc->hErr, eSQL_INVSTATE);
    if (hquery->stype != sqlSELECT && hquery->stype != sqlUPDATE && hquery->stype != sqlDELETE)
        return refusePlan(hdbc->hErr, eSQL_INVSTMT);
    hplan->showplan = hquery;
    const KIV_RETCODE rc = kiv_stmtExecuteDirect(hplan, kPlanQuery);
    if (rc != sOKAY) hplan->showplan = nullptr;
    return rc;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtSetQueryHandle(KIV_STMT hStmt, KIV_STMT hQuery) {
    KIV_API_TRY
    KIV_SQL hdbc = nullptr;
    KIV_TRY(hstmt_call_entry(hStmt, &hdbc));
    // The statement kept must be one of the same connection: the table of
    // plans reads it.
    if (hQuery != nullptr) {
        KIV_SQL qdbc = nullptr;
        KIV_TRY(hstmt_call_entry(hQuery, &qdbc));
        (void)kivErrorSetUserHandlerData(hdbc->hErr, hStmt); // errors are hStmt's
        if (qdbc != hdbc) return errSqlRefuse(hdbc->hErr, eSQL_DIFFCONNS, "in kiv_stmtSetQueryHandle");
    }
    hStmt->showplan = hQuery;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtCallProcedure(KIV_STMT hStmt, const char *name, uint16_t noargs, KIV_VALUE *args) {
    (void)hStmt;
    (void)name;
    (void)noargs;
    (void)args;
    return eSQL_TBD;
}
