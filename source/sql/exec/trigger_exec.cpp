// trigger_exec.cpp - triggers at run time: row triggers, which the core
// fires through the database handle's trigFcn hook for each row it
// inserts, updates or deletes (cxpFireTrig), and statement triggers, which
// the INSERT, UPDATE and DELETE executors run once before and once after
// their rows (cxpStatementTrig).
//
// Each firing runs the trigger's body on a statement of the trigger's
// connection (one kept from firing to firing, made fresh after each; a
// nested firing allocates and frees one of its own), inside the
// transaction of the statement that changed the rows. A row trigger is called by the
// core, which wants a code back: its body runs in a framed call of its
// statement, so that a failure comes back as the code the core then
// returns (and the modification fails). A statement trigger's failure is
// raised on the modification's statement.
//
// A trigger disabled in the current transaction (dropped, not committed
// yet) fires nothing.
#include <cstring>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivsql.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/exec/routine_exec.h"
#include "sql/frame/sql_frame.h"
#include "sql/handle/sql_handle.h"
#include "sql/trans/sql_trans.h"

namespace trigger_exec {
namespace {

using kiv::exec::raiseFmt;

// A statement of hdbc for one firing: the connection's kept firing
// statement when no trigger runs on it, made fresh again when the firing
// ends; else (a nested firing) one allocated and freed with the firing.
class FiringStmt {
  public:
    explicit FiringStmt(KIV_SQL hdbc) : hdbc_(hdbc) {
        if (hdbc->fireStmtBusy) {
            rc_ = kiv_sqlAllocStmt(hdbc, &s_);
            return;
        }
        if (hdbc->fireStmt == nullptr) {
            rc_ = kiv_sqlAllocStmt(hdbc, &s_);
            if (rc_ != sOKAY) return;
            auto *fresh = kiv::tagNew<STMT_DATA_S>(s_->stmthndltag);
            if (fresh == nullptr) return; // runs as a statement of its own
            *fresh = *s_;
            hdbc->fireStmt = s_;
            hdbc->fireStmtFresh = fresh;
        }
        s_ = hdbc->fireStmt;
        hdbc->fireStmtBusy = kept_ = true;
    }
    FiringStmt(const FiringStmt &) = delete;
    FiringStmt &operator=(const FiringStmt &) = delete;
    ~FiringStmt() {
        if (s_ == nullptr) return;
        // The trigger's outcome is the answer: what closing reports is not.
        if (!kept_) {
            (void)cxpReleaseStmt(s_);
            return;
        }
        // Freed while the trigger ran (its connection went): nothing kept.
        if (hdbc_->fireStmt != s_) return;
        (void)cxpRefreshStmt(s_, hdbc_->fireStmtFresh);
        hdbc_->fireStmtBusy = false;
    }
    KIV_RETCODE rc() const { return rc_; }
    KIV_STMT get() const { return s_; }

  private:
    KIV_SQL hdbc_;
    KIV_STMT s_ = nullptr;
    KIV_RETCODE rc_ = sOKAY;
    bool kept_ = false;
};

// The statement type the trigger's body statements run as: the firing
// statement takes the CREATE TRIGGER's type while the call runs.
constexpr ZSQL_STMT_CALL kFireCall{"cxpFireTrig", nullptr, nullptr, nullptr};

// Runs trigger entry pe on hstmt, with its row variables bound to the
// core's values of the row when info is a row trigger's record.
KIV_RETCODE runTrigger(KIV_STMT hstmt, PROC_ENTRY *pe, SCH_TRIG_INFO_C info) {
    PROC_CALL *pc = cxpInitCall(hstmt, pe);
    KIV_ASSERT(pc != nullptr); // failures raise
    if (info != nullptr) {
        for (uint16_t i = 0; i < sch_trig_num_colrefs(info); ++i) {
            SCH_TRIG_COL_INFO_C tc = sch_trig_colref(info, i);
            const uint16_t varno = sch_trigcol_varno(tc);
            const KIV_VALUE *val = sch_trigcol_val(tc);
            KIV_ASSERT(varno < pe->pDefn->noargs);
            if (val == nullptr || varno >= pc->novars) continue;
            // A copy in the frame's tag: a variable's own tag (mtag) goes
            // with the frame, and the row's values are the core's.
            VAR_DATA &v = pc->pVars[varno];
            v.pVal.tag = nullptr;
            const KIV_RETCODE rc = kiv_valueCopyEx(&v.pVal, val, 0, pc->calltag);
            if (rc < 0) kiv::exec::raise(hstmt, rc, pe->pDefn->name);
        }
    }
    return cxpExecRoutine(hstmt, pc, nullptr);
}

bool matches(SCH_TRIG_INFO_C info, KIV_TRIG_TIMING timing, KIV_TRIG_EVENT event) {
    return info != nullptr && sch_trig_timing(info) == timing && sch_trig_event(info) == event;
}

} // namespace
} // namespace trigger_exec

KIV_RETCODE cxpFireTrig(void *trigSQL, uint16_t trigger, PSP_MEMTAG rowValueTag) {
    using namespace trigger_exec;
    auto *hdbc = static_cast<KIV_SQL>(trigSQL);
    if (hdbc == nullptr) return eINVNULLARG;
    if (trigger >= hdbc->maxtrigs) return eSQL_NOTRIG;
    PROC_ENTRY *pe = &hdbc->trigtable[trigger];
    if (pe->disabled || pe->pDefn == nullptr || pe->p.trig == nullptr) return sOKAY;
    FiringStmt s(hdbc);
    if (s.rc() != sOKAY) return s.rc();
    const uint16_t pno = pe->pno;
    struct Nest {
        KIV_SQL c;
        explicit Nest(KIV_SQL h) : c(h) { ++c->rowTrigNest; }
        ~Nest() { --c->rowTrigNest; }
    } nest{hdbc};
    // The internal connection of a handle the application changes through
    // the core interface has no transaction of its own around the row: the
    // one its statements start (a nested mark of the application's) ends
    // with the firing, kept on success, taken back on failure, so that the
    // application's end or rollback covers the trigger's changes.
    const bool ownTransaction = hdbc->triggersOf != nullptr && hdbc->transType == transTypeNone;
    KIV_RETCODE rc = kiv::sql::framedCall(s.get(), kFireCall, [&](KIV_STMT st, KIV_SQL c) -> KIV_RETCODE {
        // The slot again: the table may have moved while the statement
        // was allocated.
        PROC_ENTRY *entry = &c->trigtable[pno];
        (void)rowValueTag; // the values are copied from the schema's references
        return runTrigger(st, entry, entry->p.trig->info);
    });
    if (ownTransaction && hdbc->transType != transTypeNone) {
        const KIV_RETCODE end =
            rc >= 0 ? cxp_transCommit(hdbc, hdbc->transId) : transRollback(hdbc, hdbc->transType, hdbc->transId);
        if (rc >= 0 && end < 0) rc = end;
    }
    return rc;
}

void cxpStatementTrig(STMT_EXEC *sxp, KIV_TRIG_TIMING timing, KIV_TRIG_EVENT event) {
    using namespace trigger_exec;
    KIV_ASSERT(sxp != nullptr && sxp->hstmt != nullptr && sxp->tabdata != nullptr);
    KIV_STMT hstmt = sxp->hstmt;
    KIV_SQL hdbc = hstmt->hdbc;
    const TABLE_ACCESS &tab = sxp->tabdata[0];
    if (tab.dbno >= hdbc->nodbs || hdbc->dbs[tab.dbno].hDb == nullptr)
        kiv::exec::raise(hstmt, sNOTFOUND, "in statement-level trigger");
    OPEN_DB *odp = &hdbc->dbs[tab.dbno];
    ZSQL_TBL_INFO *ti = cxpTableInfo(odp, tab.tblNdx);
    if (ti == nullptr) kiv::exec::raise(hstmt, sNOTFOUND, "in statement-level trigger");
    // Triggers stored by another connection load with the table's first
    // change here.
    if (SCH_TBL_INFO_C tbl = sch_table(odp->hDb->sch, tab.tblNdx); tbl != nullptr) {
        const KIV_RETCODE rc = catTriggersOn(hdbc, odp->hDb, tbl);
        if (rc < 0) kiv::exec::raise(hstmt, rc, "in statement-level trigger");
    }
    // Triggers turned off on the handle (kiv_dbTriggersOff) run no more
    // than row triggers do.
    if (odp->hDb->trigStatus != KIV_TRIGGERS_ON) return;
    // The chain is followed by slot numbers: running a trigger may load
    // routines, which can move the trigger table.
    for (int16_t next = ti->stmttrigs; next >= 0 && next < static_cast<int16_t>(hdbc->maxtrigs);) {
        const auto pno = static_cast<uint16_t>(next);
        PROC_ENTRY *pe = &hdbc->trigtable[pno];
        if (pe->p.trig == nullptr || pe->pDefn == nullptr) break;
        next = pe->p.trig->next;
        if (pe->disabled || !matches(pe->p.trig->info, timing, event)) continue;
        FiringStmt s(hdbc);
        if (s.rc() != sOKAY) kiv::exec::raise(hstmt, s.rc(), "in statement-level trigger");
        const KIV_RETCODE rc = runTrigger(s.get(), &hdbc->trigtable[pno], nullptr);
        if (rc < 0) {
            const PROC_DEFN *d = hdbc->trigtable[pno].pDefn;
            raiseFmt(hstmt, rc, "%s: trigger %s", d != nullptr && d->filename != nullptr ? d->filename : "",
                     d != nullptr ? d->name : "");
        }
    }
}

void cxpRefuseInBeforeTrigger(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr);
    // The frames of the statement's calls: the trigger's is the first one,
    // at the end of the chain.
    const auto *pc = static_cast<const PROC_CALL *>(hstmt->pCall);
    if (pc == nullptr) return;
    while (pc->next != nullptr) pc = pc->next;
    const PROC_DEFN *d = pc->pDefn;
    const PROC_ENTRY *pe = pc->pProc;
    if (d == nullptr || d->ptype != ptPROC_TRIG || pe == nullptr || pe->p.trig == nullptr) return;
    if (pe->p.trig->info == nullptr || sch_trig_timing(pe->p.trig->info) != KIV_TRIG_BEFORE) return;
    kiv::exec::raise(hstmt, eINVTRIGSTMT, d->name);
}

namespace trigger_exec {
namespace {
// The registry hands this function to every database handle it sets up.
[[maybe_unused]] const bool kFireInstalled = (catSetTriggerFireHook(cxpFireTrig), true);
} // namespace
} // namespace trigger_exec
