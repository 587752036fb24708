/*
 * select_exec.cpp - the SELECT executor and the preparation pass of a
 * query: the state built, the query's transaction or table locks taken,
 * the hashed grouping and the ORDER BY sort filled, the result cursor
 * opened (with the row cache of a static cursor).
 *
 * A failed execution leaves nothing behind: its half-built state is
 * closed (locks released, caches and sorts freed) before the failure
 * reaches the call's frame.
 */
#include <algorithm>
#include <cstring>

#include "base/paging/cbtree.h"
#include "base/types/typeinfo.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/eval/evaluator.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/trans/sql_trans.h"

namespace {

using kiv::exec::raise;

// ---- the static cursor's row cache ------------------------------------------------------

// A row of a static cursor's cache: its position (the key), the row id of
// the plan's first table, and copies of the visible values in cbtTag.
struct CachedRow {
    uint64_t id;
    KIV_ROWID_T rowId;
    KIV_VALUE *pVals;
    uint16_t novals;
};

constexpr uint32_t kRowHead = 18;   // id, rowId, novals
constexpr uint32_t kValueHead = 20; // status, type, elts, len

KIV_COMPARE curCompare(void *, const void *probe, const void *item) {
    const uint64_t a = static_cast<const CachedRow *>(probe)->id;
    const uint64_t b = static_cast<const CachedRow *>(item)->id;
    return a < b ? KIV_LT : a > b ? KIV_GT : KIV_EQ;
}

bool hasPayload(const KIV_VALUE &v) { return v.status != vsNOVAL && v.status != vsNULL; }

void freeCachedRow(PSP_MEMTAG tag, CachedRow *row) {
    for (uint16_t i = 0; row->pVals != nullptr && i < row->novals; ++i) {
        KIV_VALUE &v = row->pVals[i];
        if (hasPayload(v) && v.len > 0 && v.vt.pv != nullptr) PSP_FREE_MEM(const_cast<void *>(v.vt.pv), tag);
    }
    if (row->pVals != nullptr) PSP_FREE_MEM(row->pVals, tag);
    PSP_FREE_MEM(row, tag);
}

// Writes the row into exactly size bytes (little-endian, packed) and
// frees it. The entry size holds the longest row the columns allow; a
// value that would not fit is written as no value rather than past the
// slot.
void cachedRowZap(void *ctx, void *bytes, uint32_t size, void *item) {
    auto *cur = static_cast<ZSQL_CURSOR *>(ctx);
    auto *row = static_cast<CachedRow *>(item);
    if (bytes != nullptr && size >= kRowHead) {
        auto *out = static_cast<uint8_t *>(bytes);
        std::memset(out, 0, size);
        std::memcpy(out, &row->id, 8);
        std::memcpy(out + 8, &row->rowId, 8);
        std::memcpy(out + 16, &row->novals, 2);
        uint32_t at = kRowHead;
        for (uint16_t i = 0; i < row->novals; ++i) {
            KIV_VALUE v = row->pVals[i];
            const size_t fixed = b_typeGetLength(v.type);
            const size_t payload = hasPayload(v) ? (v.len != 0 ? v.len : fixed) : 0;
            const size_t need = hasPayload(v) ? kValueHead + payload : 8;
            if (at + need > size) {
                KIV_ASSERT(!"static cursor row longer than its entry");
                v.status = vsNOVAL;
            }
            if (at + 8 > size) break;
            const auto status = static_cast<uint32_t>(v.status);
            const auto type = static_cast<uint32_t>(v.type);
            std::memcpy(out + at, &status, 4);
            std::memcpy(out + at + 4, &type, 4);
            at += 8;
            if (!hasPayload(v)) continue;
            const uint64_t len = v.len;
            std::memcpy(out + at, &v.elts, 4);
            std::memcpy(out + at + 4, &len, 8);
            at += 12;
            if (v.len != 0) {
                if (v.vt.pv != nullptr) std::memcpy(out + at, v.vt.pv, v.len);
            } else {
                std::memcpy(out + at, &v.vt, std::min<size_t>(fixed, sizeof v.vt));
            }
            at += static_cast<uint32_t>(payload);
        }
    }
    freeCachedRow(cur->cbtTag, row);
}

KIV_RETCODE cachedRowLoad(void *ctx, const void *bytes, uint32_t size, void **item) {
    auto *cur = static_cast<ZSQL_CURSOR *>(ctx);
    const auto *in = static_cast<const uint8_t *>(bytes);
    if (size < kRowHead) return eDBCORRUPTED;
    CachedRow *row = kiv::tagNew<CachedRow>(cur->cbtTag);
    if (row == nullptr) return eNOMEMORY;
    std::memcpy(&row->id, in, 8);
    std::memcpy(&row->rowId, in + 8, 8);
    std::memcpy(&row->novals, in + 16, 2);
    row->pVals = kiv::tagNewArray<KIV_VALUE>(cur->cbtTag, std::max<size_t>(row->novals, 1));
    if (row->pVals == nullptr) {
        freeCachedRow(cur->cbtTag, row);
        return eNOMEMORY;
    }
    uint32_t at = kRowHead;
    for (uint16_t i = 0; i < row->novals; ++i) {
        KIV_VALUE &v = row->pVals[i];
        kiv_valueInit(&v);
        uint32_t status = 0, type = 0;
        if (at + 8 > size) break;
        std::memcpy(&status, in + at, 4);
        std::memcpy(&type, in + at + 4, 4);
        at += 8;
        v.status = static_cast<VAL_STATUS>(status);
        v.type = static_cast<KIV_TYPE>(type);
        if (!hasPayload(v)) continue;
        uint64_t len = 0;
        if (at + 12 > size) return freeCachedRow(cur->cbtTag, row), eDBCORRUPTED;
        std::memcpy(&v.elts, in + at, 4);
        std::memcpy(&len, in + at + 4, 8);
        at += 12;
        const size_t payload = len != 0 ? len : b_typeGetLength(v.type);
        if (payload > size - at) return freeCachedRow(cur->cbtTag, row), eDBCORRUPTED;
        v.len = len;
        if (len != 0) {
            void *data = kiv::tagNewArray<uint8_t>(cur->cbtTag, len);
            if (data == nullptr) return freeCachedRow(cur->cbtTag, row), eNOMEMORY;
            std::memcpy(data, in + at, len);
            v.vt.pv = data;
        } else {
            std::memcpy(&v.vt, in + at, std::min<size_t>(payload, sizeof v.vt));
        }
        at += static_cast<uint32_t>(payload);
    }
    *item = row;
    return sOKAY;
}

// The bytes one cached row takes: its head, then per visible column a
// value head and the column's longest payload (at least 8).
uint32_t cachedRowSize(const STMT_EXEC *sxp, const SELECT_STMT *q) {
    const bool hidden = (q->flags & ZSQL_SF_HIDDENCOLS) != 0;
    uint64_t n = kRowHead;
    for (uint16_t i = 0; i < q->norcols; ++i) {
        const RCOL_DATA &c = sxp->rcols[i];
        if (hidden && (c.xflags & ZSQL_XF_HIDDEN) != 0) continue;
        n += kValueHead + std::max<uint64_t>(8, c.maxlen);
    }
    return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

// ---- the preparation pass ---------------------------------------------------------------

// Whether the connection's explicit table-locked transaction holds every
// table the query locks.
void checkExplicitLocks(STMT_EXEC *sxp) {
    KIV_SQL hdbc = sxp->hstmt->hdbc;
    for (uint16_t i = 0; i < sxp->noTrans; ++i) {
        const TRANS_DATA &td = sxp->pTrans[i];
        SQL_TRANS *t = nullptr;
        const KIV_RETCODE rc = findSqlTrans(hdbc, hdbc->transId, hdbc->transType, &t);
        if (rc < 0) raise(sxp->hstmt, rc, hdbc->transId);
        if (!sqlTransCovers(hdbc, td.hDb)) raise(sxp->hstmt, eNOTLOCKED, nullptr);
        auto held = [&](KIV_TABLE_ID id, bool write) {
            for (uint32_t k = 0; k < t->noWTabs && t->pWTabs != ZSQL_TABLES_NONE; ++k)
                if (t->pWTabs[k] == id) return true;
            if (write) return false;
            for (uint32_t k = 0; k < t->noRTabs && t->pRTabs != ZSQL_TABLES_NONE; ++k)
                if (t->pRTabs[k] == id) return true;
            return false;
        };
        for (uint32_t k = 0; k < td.noRLkTabs; ++k)
            if (!held(td.pRLkTabs[k], false)) raise(sxp->hstmt, eNOTLOCKED, nullptr);
        for (uint32_t k = 0; k < td.noWLkTabs; ++k)
            if (!held(td.pWLkTabs[k], true)) raise(sxp->hstmt, eNOTLOCKED, nullptr);
    }
}

// Closes the statement's state when the execution fails before it ends.
class ExecStateGuard {
  public:
    explicit ExecStateGuard(KIV_STMT hstmt) : hstmt_(hstmt) {}
    ~ExecStateGuard() {
        if (hstmt_ == nullptr) return;
        try {
            (void)cxpCloseStmtExec(hstmt_); // the failure on its way is the one reported
        } catch (...) {
            hstmt_->execpkt = nullptr;
        }
    }
    ExecStateGuard(const ExecStateGuard &) = delete;
    ExecStateGuard &operator=(const ExecStateGuard &) = delete;
    void release() { hstmt_ = nullptr; }

  private:
    KIV_STMT hstmt_;
};

} // namespace

extern "C" void initSelectExec(STMT_EXEC *sxp, SELECT_STMT *ssp) {
    KIV_ASSERT(sxp != nullptr && ssp != nullptr);
    KIV_STMT hstmt = sxp->hstmt;
    KIV_SQL hdbc = hstmt->hdbc;
    const bool snapshot = (ssp->flags & ZSQL_SF_SNAPSHOT) != 0;

    // The transaction: a snapshot of its own for a query that may run in
    // one, else the tables it locks; inside an explicitly locked
    // transaction the query must stay within its tables.
    if ((hdbc->transFlags & ZSQL_TF_TABLES) == 0) {
        if (hdbc->transType != transTypeSnapshot && hstmt->state != SS_FETCHING && hstmt->state != SS_EXECUTED) {
            KIV_RETCODE rc = sOKAY;
            if (snapshot && hdbc->opts.useSnapshot && hdbc->transType == transTypeNone) {
                rc = cxp_transStartSnapshot(hdbc, sql_transid, nullptr, 2, nullptr);
            } else if (sxp->noTrans > 0) {
                rc = cxp_transLockTables(sxp);
            }
            if (rc < 0) raise(hstmt, rc, nullptr);
        }
    } else {
        checkExplicitLocks(sxp);
    }

    // A correlated subquery has no outer row yet: its rows are grouped
    // and sorted by each of its runs.
    if (ssp->noouterrefs > 0) {
        sxp->totrows = 0;
        sxp->stepno = 0;
        return;
    }

    // Hashed grouping: every joined row folded into its group now.
    if (sxp->grdescr != nullptr) {
        cxpGroupPass(sxp);
        sxp->grstat = grINITIAL;
        const KIV_RETCODE rc = cxp_transFreeReadLocks(sxp, snapshot);
        if (rc < 0) raise(hstmt, rc, nullptr);
    }

    // ORDER BY and DISTINCT: every result row into the sort now.
    if (ssp->sortpos != 0) {
        cxpSortPass(sxp, ssp);
        // The rows now come from the sort; only a large-object column
        // still reads its table.
        if (sxp->blobs == nullptr) {
            const KIV_RETCODE rc = cxp_transFreeReadLocks(sxp, snapshot);
            if (rc < 0) raise(hstmt, rc, nullptr);
        }
    }
    sxp->totrows = 0;
    sxp->stepno = 0;
}

extern "C" void cxpSelect(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr && hstmt->stmtpkt != nullptr);
    // A statement executed again starts from a closed state, so that it
    // takes its locks anew (inside a routine's call the call holds them).
    if (hstmt->execpkt != nullptr) {
        const KIV_RETCODE rc = cxpCloseStmtExec(hstmt);
        if (hstmt->pCall == nullptr && (hstmt->state == SS_EXECUTED || hstmt->state == SS_FETCHING))
            hstmt->state = SS_PREPARED;
        if (rc < 0) raise(hstmt, rc, nullptr);
    }
    auto *q = static_cast<SELECT_STMT *>(hstmt->stmtpkt);
    ExecStateGuard guard(hstmt);
    STMT_EXEC *sxp = cxpInitStmtExec(hstmt, static_cast<STMT_TYPE>(q->stype), q);
    hstmt->execpkt = sxp;
    if (q->notabs > 0) initSelectExec(sxp, q);

    // Result columns the application sees.
    uint16_t nocols = q->norcols;
    if ((q->flags & ZSQL_SF_HIDDENCOLS) != 0) {
        nocols = 0;
        for (uint16_t i = 0; i < q->norcols; ++i)
            if ((sxp->rcols[i].xflags & ZSQL_XF_HIDDEN) == 0) ++nocols;
    }
    hstmt->nocols = nocols;
    if (nocols == 0) {
        // Nothing to show: no cursor is opened.
        guard.release();
        hstmt->state = SS_EXECUTED;
        return;
    }

    if (sxp->cursor == nullptr) {
        // The record lives and goes with the state; its own tag is freed
        // when the state is closed.
        sxp->cursor = kiv::tagNew<ZSQL_CURSOR>(hstmt->exectag);
        if (sxp->cursor == nullptr) raise(hstmt, eNOMEMORY, nullptr);
        sxp->cursor->tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        if (sxp->cursor->tag == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    }
    ZSQL_CURSOR *cur = sxp->cursor;
    cur->sxp = sxp;
    if (hstmt->cursorType == cursorTypeStatic) {
        KIV_RETCODE rc =
            psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &cur->cbtTag, __FILE__, __LINE__);
        if (rc < 0) raise(hstmt, rc, nullptr);
        cur->cbtRows = b_cbtCreateEx("staticCursor", cur, curCompare, cachedRowLoad, cachedRowZap, 100, 4,
                                     cachedRowSize(sxp, q), __FILE__, __LINE__);
        if (cur->cbtRows == nullptr) {
            PSP_FREE_TAG(cur->cbtTag);
            cur->cbtTag = nullptr;
            raise(hstmt, eNOMEMORY, "staticCursor");
        }
    }
    cur->type = hstmt->cursorType;
    cur->tfsDone = false;
    cur->curPos = 0;
    cur->usColCount = nocols;
    sxp->cursorOpen = true;
    cur->updateable = hstmt->cursorUpdateable && (q->flags & ZSQL_SF_FORUPDATE) != 0;
    guard.release();
    hstmt->state = SS_EXECUTED;
}
