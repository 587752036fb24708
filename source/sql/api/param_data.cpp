/*
 * param_data.cpp - data at execution: large-object parameters of an
 * INSERT or UPDATE supplied in pieces after the execute returned
 * sNEEDDATA.
 *
 * The executor that meets such a parameter sets its column, core cursor
 * and column type (blobColId, blobCursor, data_type), leaves the
 * statement in SS_NEED_DATA and execute makes it the current parameter
 * (curpar). kiv_stmtParamData names the current parameter (the first call
 * after the execute keeps execute's choice, each later one moves to the
 * next) and ends the row when none is left; kiv_stmtPutData writes the
 * next piece of the current one at its write position (blobPos), the
 * first piece replacing what the column held.
 *
 * Neither call has a call frame of the statement calls: refusals are
 * recorded and returned. Continuing a searched UPDATE runs its executor
 * inside the frame of a statement call.
 */
#include "kivcursorlinks.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "sql/api/stmt_params.h"
#include "sql/diag/diagnostics.h"
#include "sql/exec/executor.h"
#include "sql/frame/sql_frame.h"
#include "sql/registry/handle_registry.h"
#include "sql/trans/sql_trans.h"
#include "sql/zsql_packets.h"

namespace {

constexpr char kPutData[] = "in kiv_stmtPutData";

PAR_BINDING *bindings(KIV_STMT hstmt) { return static_cast<PAR_BINDING *>(hstmt->params); }

bool insideUdf(KIV_STMT hstmt) { return hstmt->udfNest > 0 || hstmt->hdbc->udfNest > 0; }

// The first data-at-execution parameter at or after index from, or NULL.
PAR_BINDING *nextDataAtExec(KIV_STMT hstmt, size_t from) {
    for (size_t i = from; i < hstmt->nopars; ++i) {
        if (paramIsDataAtExec(&bindings(hstmt)[i])) return &bindings(hstmt)[i];
    }
    return nullptr;
}

size_t indexOf(KIV_STMT hstmt, const PAR_BINDING *par) {
    KIV_ASSERT(par >= bindings(hstmt) && par < bindings(hstmt) + hstmt->nopars);
    return static_cast<size_t>(par - bindings(hstmt));
}

// A searched UPDATE: its packet names no cursor.
bool searchedUpdate(KIV_STMT hstmt) {
    if (hstmt->stype != sqlUPDATE || hstmt->stmtpkt == nullptr) return false;
    return static_cast<const MOD_STMT *>(hstmt->stmtpkt)->curpos == 0;
}

// The UPDATE executor, run again in SS_NEED_DATA, goes on with the same
// execution (its state, its plan's position, its transaction part) from
// the row after the one whose data are now complete: it stops at the next
// row that needs data (SS_NEED_DATA) or finishes. A failure rolls back
// what the statement changed and puts the statement back to SS_PREPARED:
// its execution is over.
void paramDataCleanup(void *handle) {
    auto *hstmt = static_cast<KIV_STMT>(handle);
    hstmt->state = SS_PREPARED;
    hstmt->curpar = nullptr;
    stmtSetCleanup(hstmt, nullptr);
    connSetCleanup(hstmt->hdbc, nullptr);
}

constexpr ZSQL_STMT_CALL kContinueCall{"kiv_stmtParamData", paramDataCleanup, connCleanupExecute, nullptr};

KIV_RETCODE continueUpdate(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt->state == SS_NEED_DATA && hstmt->execpkt != nullptr);
    return kiv::sql::framedCall(hstmt, kContinueCall, [](KIV_STMT s, KIV_SQL c) -> KIV_RETCODE {
        errDiagReset(c);
        cxpUpdateDelete(s);
        if (s->state != SS_NEED_DATA) s->state = SS_EXECUTED;
        return sOKAY;
    });
}

// The data of the current row are complete: every data-at-execution
// parameter starts again at position 0 (the next row's pieces replace
// that row's column), and the first one is current again.
PAR_BINDING *rowComplete(KIV_STMT hstmt) {
    for (uint16_t i = 0; i < hstmt->nopars; ++i) {
        if (paramIsDataAtExec(&bindings(hstmt)[i])) bindings(hstmt)[i].blobPos = 0;
    }
    return nextDataAtExec(hstmt, 0);
}

// The statement's data are complete: an INSERT's transaction commits
// under autocommit, else its statement savepoint is released.
KIV_RETCODE finishStatement(KIV_STMT hstmt) {
    KIV_RETCODE rc = sOKAY;
    if (hstmt->stype == sqlINSERT && hstmt->execpkt != nullptr)
        rc = cxpEndByStmt(static_cast<STMT_EXEC *>(hstmt->execpkt));
    // The cursors the executor cloned for the data go with its execution.
    if (hstmt->execpkt != nullptr) cxpReleaseBlobParams(hstmt);
    hstmt->state = SS_EXECUTED;
    hstmt->curpar = nullptr;
    if (rc < 0) return errSqlRefuse(hstmt->hErr, rc, "in kiv_stmtParamData");
    return sOKAY;
}

// UTF-8 characters in n bytes: every byte that does not continue one.
uint64_t utf8Chars(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    uint64_t chars = 0;
    for (size_t i = 0; i < n; ++i) chars += (b[i] & 0xC0u) != 0x80u ? 1u : 0u;
    return chars;
}

} // namespace

KIV_EXPORT KIV_RETCODE kiv_stmtParamData(KIV_STMT hstmt, uint16_t *parno, void **value) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    if (insideUdf(hstmt)) return eSQL_NOTINUDF;
    if (hstmt->state < SS_EXECUTED) return eSQL_INVSTATE;
    if (hstmt->state != SS_NEED_DATA) return sOKAY;
    if (parno == nullptr || value == nullptr) return errSqlRefuse(hstmt->hErr, eINVNULLARG, "in kiv_stmtParamData");
    auto *cur = static_cast<PAR_BINDING *>(hstmt->curpar);
    KIV_ASSERT(cur == nullptr || paramIsDataAtExec(cur));
    if (hstmt->parmdata == 0) {
        hstmt->parmdata = 1; // the parameter execute chose
    } else {
        PAR_BINDING *next = cur != nullptr ? nextDataAtExec(hstmt, indexOf(hstmt, cur) + 1) : nullptr;
        if (next != nullptr) {
            cur = next;
        } else {
            cur = rowComplete(hstmt);
            hstmt->curpar = cur;
            if (searchedUpdate(hstmt)) {
                KIV_TRY(continueUpdate(hstmt));
            } else if (hstmt->stype != sqlUPDATE) {
                hstmt->state = SS_EXECUTED;
            }
            // A positioned UPDATE stays in SS_NEED_DATA with the first
            // parameter named again, until it is closed or executed again.
        }
        hstmt->curpar = cur;
    }
    if (hstmt->state == SS_NEED_DATA && cur != nullptr) {
        *parno = static_cast<uint16_t>(indexOf(hstmt, cur) + 1);
        *value = cur->pval;
        return sNEEDDATA;
    }
    return finishStatement(hstmt);
    KIV_API_CATCH(eSYS_ERROR)
}

KIV_EXPORT KIV_RETCODE kiv_stmtPutData(KIV_STMT hstmt, const void *value, size_t valLen) {
    KIV_API_TRY
    KIV_TRY(hstmt_call_entry(hstmt, nullptr));
    KIV_ERR hErr = hstmt->hErr;
    if (insideUdf(hstmt)) return errSqlRefuse(hErr, eSQL_NOTINUDF, kPutData);
    if (hstmt->state <= SS_EXECREADY) return errSqlRefuse(hErr, eSQL_INVSTATE, kPutData);
    auto *par = static_cast<PAR_BINDING *>(hstmt->curpar);
    if (hstmt->state != SS_NEED_DATA || par == nullptr) return errSqlRefuse(hErr, eINVFCNSEQ, kPutData);
    if (value == nullptr || valLen == 0) return errSqlRefuse(hErr, eSQL_FCNARG, kPutData);
    // Without the column the executor sets up there is nothing to write to.
    if (par->blobCursor == nullptr) return errSqlRefuse(hErr, eINVFCNSEQ, kPutData);
    const bool text = par->data_type == KIV_CLOB || par->data_type == KIV_WCLOB || par->data_type == KIV_WCLOB_UTF8;
    if (par->data_type != KIV_BLOB && !text) return errSqlRefuse(hErr, eSQL_BLOBPARSONLY, kPutData);
    KIV_RETCODE rc = sOKAY;
    if (par->blobPos == 0) rc = kiv_cursorSetBlobSize(par->blobCursor, par->blobColId, 0);
    if (rc >= 0) {
        rc = text ? kiv_cursorUpdateClob(par->blobCursor, par->blobColId, par->blobPos,
                                         static_cast<const char *>(value), valLen)
                  : kiv_cursorUpdateBlob(par->blobCursor, par->blobColId, par->blobPos, value, valLen);
    }
    if (rc < 0) return errSqlRefuse(hErr, rc, kPutData);
    // A character object's position counts characters, not bytes.
    par->blobPos += text ? utf8Chars(value, valLen) : valLen;
    return sOKAY;
    KIV_API_CATCH(eSYS_ERROR)
}
