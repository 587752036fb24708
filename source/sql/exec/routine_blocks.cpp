// routine_blocks.cpp - blocks, jumps and variable declarations of a routine
// body: BEGIN (a plain block, a loop, an ATOMIC block with its savepoint,
// the transaction block of a transaction routine with its table locks),
// END (the block's scope closed, a loop left, a handler body ended), GOTO
// with LEAVE and ITERATE, and DECLARE of variables.
//
// LEAVE: the jump lands on the labelled block's END. The END of a loop
// then skips the loop's back jump (or REPEAT test) that follows it; the END
// of a plain block goes on right after itself.
#include <cstring>

#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/exec/routine_exec.h"
#include "sql/exec/routine_internal.h"
#include "sql/trans/sql_trans.h"

namespace routine_blocks {
namespace {

using kiv::exec::raise;

PROC_CALL *frameOf(KIV_STMT hstmt) {
    auto *pc = static_cast<PROC_CALL *>(hstmt->pCall);
    if (pc == nullptr) raise(hstmt, eSQL_USEINPROCONLY, nullptr);
    return pc;
}

bool isLoop(const BEGIN_STMT *b) { return b != nullptr && b->scode != sql_diagBEGIN_END; }

// Cursors that went out of scope are closed.
void closeCursorsFrom(PROC_CALL *pc, uint16_t from) {
    for (uint16_t i = from; i < pc->pDefn->maxcurs; i++)
        if (pc->pCurs[i].hstmt != nullptr) CloseCursor(&pc->pCurs[i]);
}

// The block entries from k up end without their END: their savepoints are
// released and the handlers they declared go.
void dropBlocksAbove(KIV_STMT hstmt, PROC_CALL *pc, int32_t k) {
    const int32_t top = static_cast<int32_t>(pc->noblocks) - 1;
    if (top <= k) return;
    const uint16_t hdlrs = pc->pBlocks[k + 1].nohdlrs;
    for (int32_t j = top; j > k; j--) kiv::exec::cxpDropBlock(hstmt, pc, j);
    for (uint16_t h = hdlrs; h < pc->nohdlrs; h++) pc->pHdlrs[h].pCond = nullptr;
    pc->nohdlrs = hdlrs;
    pc->noblocks = static_cast<uint16_t>(k + 1);
    pc->depth = pc->noblocks;
}

// A transaction routine locks the tables its statements use (read ones
// and written ones, compiled into its definition) when its transaction
// block begins, on its database; the locks stay until the transaction
// ends, so that no other connection changes a table it read, or reads or
// changes one it writes, while it runs. A lock not granted (eSQL_TIMEOUT)
// ends the call before its body runs, with a transaction it began rolled
// back.
void lockListedTables(KIV_STMT hstmt, PROC_CALL *pc, bool started) {
    const PROC_DEFN *d = pc->pDefn;
    if (d->noRLocks + d->noWLocks == 0) return;
    KIV_SQL hdbc = hstmt->hdbc;
    KIV_DB db = pc->hDb;
    KIV_RETCODE rc = sOKAY;
    if (db == nullptr) {
        OPEN_DB *odp = nullptr;
        rc = catGetLastOpenDbEntry(hdbc, &odp);
        if (rc == sOKAY) db = odp->hDb;
    }
    if (rc == sOKAY) rc = cxp_transLockListed(hdbc, db, d->wlocktabs, d->noWLocks, d->rlocktabs, d->noRLocks);
    if (rc < 0) {
        if (started) (void)cxp_transRollback(hdbc, nullptr); // the lock's failure is the one reported
        raise(hstmt, rc, d->name);
    }
}

} // namespace
} // namespace routine_blocks

using namespace routine_blocks;

void cxpBegin(KIV_STMT hstmt) {
    PROC_CALL *pc = frameOf(hstmt);
    KIV_SQL hdbc = hstmt->hdbc;
    const auto *r = static_cast<const BEGIN_STMT *>(hstmt->stmtpkt);
    if (pc->noblocks >= pc->maxblocks) {
        // Handler bodies open blocks on top of the ones the compiler counted.
        if (pc->maxblocks > UINT16_MAX / 2) raise(hstmt, eSQL_SYSTEM, "block nesting too deep");
        const auto n = static_cast<uint16_t>(pc->maxblocks * 2u);
        auto *grown = kiv::tagNewArray<BEGIN_STACK_X>(pc->calltag, n);
        if (grown == nullptr) raise(hstmt, eNOMEMORY, nullptr);
        std::memcpy(grown, pc->pBlocks, sizeof(BEGIN_STACK_X) * pc->maxblocks);
        PSP_FREE_MEM(pc->pBlocks, pc->calltag);
        pc->pBlocks = grown;
        pc->maxblocks = n;
    }
    BEGIN_STACK_X &b = pc->pBlocks[pc->noblocks];
    b = BEGIN_STACK_X{};
    b.totrows = hstmt->totrows;
    b.pBegin = r;
    b.stmtno = pc->currstmt;
    b.nohdlrs = pc->nohdlrs;
    b.trstate = hdbc->transType;
    if (r->type == beginATOMIC || r->type == beginTRANS) {
        const bool started = hdbc->transType != transTypeUpdate;
        if (started) {
            const KIV_RETCODE rc = cxp_transStartUpdate(hdbc);
            if (rc < 0) raise(hstmt, rc, pc->pDefn->name);
        }
        if (r->type == beginATOMIC) {
            const KIV_RETCODE rc = cxp_transSavepoint(hdbc, r->label);
            if (rc < 0) raise(hstmt, rc, r->label);
        } else {
            lockListedTables(hstmt, pc, started);
        }
        b.tractive = true;
    }
    pc->noblocks++;
    pc->depth++;
    hstmt->state = SS_EXECUTED;
}

void cxpEnd(KIV_STMT hstmt) {
    PROC_CALL *pc = frameOf(hstmt);
    KIV_SQL hdbc = hstmt->hdbc;
    const auto *r = static_cast<const END_STMT *>(hstmt->stmtpkt);
    if (pc->noblocks == 0) raise(hstmt, eSQL_SYSTEM, "END without a block");
    BEGIN_STACK_X &b = pc->pBlocks[pc->noblocks - 1];
    pc->noblocks--;
    if (pc->depth > 0) pc->depth--;
    if (r->handler != hdlrNONE) {
        // The end of a handler body: the handler's type says where to go.
        // The loop's advance follows, so the target is set one before.
        kiv::exec::cxpHandlerEnd(hstmt, pc, r->handler);
        pc->currstmt--;
        hstmt->state = SS_EXECUTED;
        return;
    }
    if (pc->noblocks > 0) {
        pc->novars = r->novars;
        if (r->nocurs < pc->nocurs) closeCursorsFrom(pc, r->nocurs);
        pc->nocurs = r->nocurs;
        for (uint16_t h = b.nohdlrs; h < pc->pDefn->maxhdlrs; h++) pc->pHdlrs[h].pCond = nullptr;
        pc->nohdlrs = b.nohdlrs;
    }
    // A loop left by LEAVE, by its WHILE test or by an EXIT handler skips
    // the back jump or test after its END; a plain block goes on after it.
    if (pc->leave_flag && isLoop(b.pBegin)) pc->currstmt++;
    pc->leave_flag = false;
    if (b.tractive) {
        b.tractive = false;
        if (b.pBegin->type == beginATOMIC) {
            const KIV_RETCODE rc = cxp_transRelease(hdbc, b.pBegin->label);
            if (rc < 0) raise(hstmt, rc, b.pBegin->label);
        } else if (b.trstate == transTypeNone && hdbc->transType != transTypeNone) {
            const KIV_RETCODE rc = cxp_transCommit(hdbc, hdbc->transId);
            if (rc < 0) raise(hstmt, rc, pc->pDefn->name);
        }
    }
    hstmt->state = SS_EXECUTED;
}

void cxpGoto(KIV_STMT hstmt) {
    PROC_CALL *pc = frameOf(hstmt);
    const auto *r = static_cast<const GOTO_STMT *>(hstmt->stmtpkt);
    if (r->scode == sql_diagLEAVE || r->scode == sql_diagITERATE) {
        int32_t k = -1;
        for (int32_t j = static_cast<int32_t>(pc->noblocks) - 1; j >= 0; j--)
            if (pc->pBlocks[j].stmtno == r->beginstmtno) {
                k = j;
                break;
            }
        if (k < 0) raise(hstmt, eSQL_SYSTEM, "LEAVE or ITERATE of a block not open");
        dropBlocksAbove(hstmt, pc, k);
        if (r->scode == sql_diagLEAVE) pc->leave_flag = true;
    }
    if (r->gotostmt >= pc->pDefn->nostmts) raise(hstmt, eSQL_SYSTEM, "jump beyond the routine");
    pc->currstmt = r->gotostmt;
    hstmt->state = SS_EXECUTED;
}

void cxpDeclareVar(KIV_STMT hstmt) {
    auto *pc = static_cast<PROC_CALL *>(hstmt->pCall);
    auto *r = static_cast<DECLARE_VAR_STMT *>(hstmt->stmtpkt);
    // The default value: its record, then its data bytes.
    KIV_VALUE deflt{};
    bool hasDefault = false;
    if (r->defltpos != 0 && uint64_t{r->defltpos} + sizeof(KIV_VALUE) <= r->pktsz) {
        std::memcpy(&deflt, r->data + r->defltpos, sizeof deflt);
        if (deflt.len > 0 || deflt.elts > 0) {
            if (uint64_t{r->defltpos} + sizeof(KIV_VALUE) + deflt.len > r->pktsz)
                raise(hstmt, eDBCORRUPTED, "default value of DECLARE");
            deflt.vt.pv = r->data + r->defltpos + sizeof(KIV_VALUE);
        }
        deflt.tag = nullptr;
        hasDefault = deflt.type != KIV_NOVAL;
    }
    if (pc == nullptr) {
        // Outside a routine the names are global variables.
        declareGlobalVar(hstmt, r, hasDefault ? &deflt : nullptr);
        hstmt->state = SS_EXECUTED;
        return;
    }
    const char *name = reinterpret_cast<const char *>(r->data);
    for (uint16_t i = 0; i < r->novars; i++) {
        if (pc->novars >= pc->pDefn->maxvars) raise(hstmt, eSQL_SYSTEM, "variable table full");
        VAR_DATA &v = pc->pVars[pc->novars++];
        v.dbno = ZSQL_PROC_VAR_DBNO;
        v.desc = VAR_DESCR{};
        v.desc.name = const_cast<char *>(name); // in the definition, held for the call
        v.desc.vtype = varSCALAR;
        v.desc.type = r->data_type;
        v.desc.dim = r->dim;
        v.desc.prec = r->prec;
        v.desc.scale = r->scale;
        if (hasDefault) {
            kiv::exec::cxpAssignVar(hstmt, &v, &deflt);
        } else {
            if (v.mtag != nullptr) psp_freeTagMem(v.mtag, KIV_FALSE, __FILE__, __LINE__);
            kiv_valueInitWithStatusAndType(&v.pVal, vsNULL, static_cast<KIV_TYPE>(r->data_type));
        }
        name += std::strlen(name) + 1;
    }
    hstmt->state = SS_EXECUTED;
}
