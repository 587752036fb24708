// routine_cursor.cpp - the cursors of a routine: DECLARE, OPEN, FETCH and
// CLOSE. An open cursor is a statement of its own on the connection, run
// by the SELECT executor with the call frame as its pCall (so that its
// query reads the routine's variables), and fetched row by row here.
#include <cstring>
#include <strings.h>

#include "kivsql.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "sql/eval/routine_vars.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/exec/routine_exec.h"
#include "sql/exec/routine_internal.h"
#include "sql/exec/static_cursor.h"
#include "sql/frame/sql_frame.h"

namespace routine_cursor {
namespace {

using kiv::exec::raise;

// Each statement executor here starts with this call. raise does not return, so the callers use
// the frame without a null check of their own.
PROC_CALL *frameOf(KIV_STMT hstmt) {
    auto *pc = static_cast<PROC_CALL *>(hstmt->pCall);
    if (pc == nullptr) raise(hstmt, eSQL_USEINPROCONLY, nullptr);
    return pc;
}

// Cursor by name, from the oldest declared.
CUR_DATA *findOldest(KIV_STMT hstmt, PROC_CALL *pc, const char *name) {
    for (uint16_t i = 0; i < pc->nocurs; i++)
        if (pc->pCurs[i].name != nullptr && strcasecmp(pc->pCurs[i].name, name) == 0) return &pc->pCurs[i];
    raise(hstmt, eSQL_CURNOTDECLARED, name);
}

// Counts with the same visitor that cxpFetchCur assigns by, so the column count set at OPEN and
// the columns fetched follow one rule of visibility.
uint16_t visibleColumns(const STMT_EXEC *sxp) {
    uint16_t n = 0;
    cxpForVisibleColumns(sxp, [&n](uint16_t, uint16_t, const RCOL_DATA &) { ++n; });
    return n;
}

} // namespace
} // namespace routine_cursor

using namespace routine_cursor;

// Harmless on a null or already closed cursor: hstmt is cleared after the free, so a second call
// frees nothing. Name and query stay in the slot, which lets a later OPEN run the cursor again.
void CloseCursor(CUR_DATA *cur) {
    if (cur == nullptr) return;
    if (cur->hstmt != nullptr) kiv::exec::cxpFreeStatement(cur->owner, cur->hstmt);
    cur->hstmt = nullptr;
    cur->state = curCLOSED;
}

// Searches from the last slot down, so of two cursors with one name the later declared is found.
// The index is signed so that the loop can end below zero; with no cursors it goes straight to the
// raise.
CUR_DATA *cxpFindDeclaredCursor(KIV_STMT hstmt, const char *name) {
    PROC_CALL *pc = frameOf(hstmt);
    for (int32_t i = static_cast<int32_t>(pc->nocurs) - 1; i >= 0; i--)
        if (pc->pCurs[i].name != nullptr && strcasecmp(pc->pCurs[i].name, name) == 0) return &pc->pCurs[i];
    raise(hstmt, eSQL_CURNOTDECLARED, name);
}

void cxpDeclareCur(KIV_STMT hstmt) {
    PROC_CALL *pc = frameOf(hstmt);
    const auto *r = static_cast<const DECLARE_CUR_STMT *>(hstmt->stmtpkt);
    if (pc->nocurs >= pc->pDefn->maxcurs) raise(hstmt, eSQL_SYSTEM, "cursor table full");
    CUR_DATA &cur = pc->pCurs[pc->nocurs++];
    if (cur.hstmt != nullptr) CloseCursor(&cur); // a slot reused by a later pass of a loop
    // Name and query point into the DECLARE packet and are not copied, so the packet must outlive
    // the cursor.
    cur.name = reinterpret_cast<const char *>(r->data);
    cur.state = curCLOSED;
    cur.with_return = r->with_return;
    cur.ssp = r->data + r->selpos;
    // Set only after the CloseCursor above, which still needs the former owner to free the old
    // statement.
    cur.owner = hstmt;
    if (r->rowvno != 0xFFFF && r->novars > 0) {
        // The row variable's fields: new variables from its first.
        if (r->rowvno >= pc->pDefn->maxvars) raise(hstmt, eDBCORRUPTED, "cursor row variable");
        VAR_DATA &row = pc->pVars[r->rowvno];
        const char *fname = reinterpret_cast<const char *>(r->data + r->varnmspos);
        const auto *descs = reinterpret_cast<const VAR_DESCR *>(r->data + r->varspos);
        // The row variable holds no value of its own here: prec keeps the index of its first field
        // and scale that of its last. With novars at 5 and three fields, prec is 5, the fields
        // take 5 to 7 and scale becomes 7. cxpFetchCur reads prec to find them.
        row.desc.prec = pc->novars;
        for (uint16_t i = 0; i < r->novars; i++) {
            if (pc->novars >= pc->pDefn->maxvars) raise(hstmt, eSQL_SYSTEM, "variable table full");
            VAR_DATA &v = pc->pVars[pc->novars++];
            v.dbno = ZSQL_PROC_VAR_DBNO;
            std::memcpy(&v.desc, &descs[i], sizeof v.desc);
            // The copied descriptor's name is replaced by a pointer into the packet's name list,
            // where the names lie one after another, each ended by a zero byte.
            v.desc.name = const_cast<char *>(fname);
            kiv_valueInitWithStatusAndType(&v.pVal, vsNULL, static_cast<KIV_TYPE>(v.desc.type));
            fname += std::strlen(fname) + 1;
        }
        row.desc.scale = static_cast<uint16_t>(pc->novars - 1);
    }
    hstmt->state = SS_EXECUTED;
}

void cxpOpenCur(KIV_STMT hstmt) {
    PROC_CALL *pc = frameOf(hstmt);
    const auto *r = static_cast<const OPEN_CLOSE_CUR_STMT *>(hstmt->stmtpkt);
    CUR_DATA *cur = cxpFindDeclaredCursor(hstmt, r->name);
    if (cur->state != curCLOSED) raise(hstmt, eSQL_CURSTATE, cur->name);
    KIV_STMT s = nullptr;
    const KIV_RETCODE arc = kiv_sqlAllocStmt(hstmt->hdbc, &s);
    if (arc != sOKAY || s == nullptr)
        raise(hstmt, arc < 0 ? arc : eNOMEMORY, "unable to allocate statement handle for cursor");
    cur->hstmt = s;
    // From here on the OPEN statement, no longer the DECLARE, is the one CloseCursor frees with.
    cur->owner = hstmt;
    _resetMemTags(s);
    const auto *hdr = static_cast<const STMT_HDR *>(cur->ssp);
    // The query comes ready in the DECLARE packet, so nothing is parsed: its header supplies code
    // and size, and the statement is put in the prepared state by hand before cxpSelect runs it.
    s->pCall = pc;
    s->stype = sqlSELECT;
    s->scode = hdr->scode;
    s->stmtpkt = const_cast<void *>(cur->ssp);
    s->stmtsz = hdr->pktsz;
    s->state = SS_PREPARED;
    s->lineNum = hstmt->lineNum;
    cxpSelect(s);
    s->nocols = visibleColumns(static_cast<const STMT_EXEC *>(s->execpkt));
    (void)kivErrorSetUserHandlerData(hstmt->hErr, hstmt);
    cur->state = curOPEN;
    pc->status = sOKAY;
    hstmt->state = SS_EXECUTED;
}

void cxpFetchCur(KIV_STMT hstmt) {
    PROC_CALL *pc = frameOf(hstmt);
    auto *r = static_cast<FETCH_STMT *>(hstmt->stmtpkt);
    const char *name = reinterpret_cast<const char *>(r->data);
    CUR_DATA *cur = cxpFindDeclaredCursor(hstmt, name);
    if (cur->state == curCLOSED || cur->hstmt == nullptr) raise(hstmt, eSQL_CURSTATE, cur->name);
    auto *sxp = static_cast<STMT_EXEC *>(cur->hstmt->execpkt);
    // Stays in force when the cursor has no open result or its rows are used up, so a further
    // FETCH reports the end of data again without calling cxpFetchRow.
    KIV_RETCODE rc = sNODATA;
    if (sxp != nullptr && sxp->cursorOpen && sxp->cursor != nullptr && !sxp->cursor->tfsDone)
        rc = cxpFetchRow(sxp->cursor->sxp);
    (void)kivErrorSetUserHandlerData(hstmt->hErr, hstmt);
    pc->status = rc;
    pc->fetchEnd = rc == sNODATA;
    if (rc == sNODATA) {
        // The end of data is a condition (NOT FOUND) for the handlers; a
        // completion code is not raised, so it is handed over here. The
        // loop's advance follows.
        hstmt->state = SS_EXECUTED;
        (void)kiv::exec::cxpConditionArrived(hstmt, pc, sNODATA);
        // Offsets that advance: a currstmt of 12 becomes 11 here and is 12 again after a step of
        // one.
        pc->currstmt--;
        return;
    }
    // Any other code is left in pc->status; no target is assigned.
    if (rc != sOKAY) return;
    const auto *refs = reinterpret_cast<const VAR_REF *>(r->data + r->varspos);
    const STMT_EXEC *rsxp = sxp->cursor->sxp;
    uint16_t firstField = 0;
    if (r->has_rowvar != 0) {
        VAR_REF ref;
        std::memcpy(&ref, &refs[0], sizeof ref);
        if (ref.varno >= pc->pDefn->maxvars) raise(hstmt, eDBCORRUPTED, "FETCH row variable");
        firstField = pc->pVars[ref.varno].desc.prec;
    }
    uint16_t n = 0;
    // k numbers the visible columns and picks the target, while i is the column's place in the
    // row; the two differ once a hidden column precedes.
    cxpForVisibleColumns(rsxp, [&](uint16_t k, uint16_t i, const RCOL_DATA &) {
        VAR_DATA *v = nullptr;
        if (r->has_rowvar != 0) {
            // With the first field at 5, the third visible column (k = 2) goes to variable 7. The
            // check keeps a row wider than the declared fields from running past the variable
            // table.
            const uint32_t at = uint32_t{firstField} + k;
            if (at >= pc->pDefn->maxvars) raise(hstmt, eDBCORRUPTED, "FETCH row variable field");
            v = &pc->pVars[at];
        } else {
            // Columns beyond the INTO list are passed over and not counted: two targets and three
            // visible columns leave n at 2.
            if (k >= r->novars) return;
            VAR_REF ref;
            std::memcpy(&ref, &refs[k], sizeof ref);
            v = ref.type == KIV_GLOBALVAR ? eeeGlobalVar(hstmt, ref.varno, false) : eeeRoutineVar(hstmt, ref.varno);
        }
        kiv::exec::cxpAssignVar(hstmt, v, &rsxp->row[i]);
        ++n;
    });
    hstmt->nocols = n;
    cur->state = curFETCHING;
    hstmt->state = SS_EXECUTED;
}

void cxpCloseCur(KIV_STMT hstmt) {
    PROC_CALL *pc = frameOf(hstmt);
    const auto *r = static_cast<const OPEN_CLOSE_CUR_STMT *>(hstmt->stmtpkt);
    CUR_DATA *cur = findOldest(hstmt, pc, r->name);
    // Closing a closed cursor is an error for the statement, though CloseCursor itself would
    // accept it.
    if (cur->state == curCLOSED) raise(hstmt, eSQL_CURSTATE, cur->name);
    CloseCursor(cur);
    hstmt->state = SS_EXECUTED;
}
