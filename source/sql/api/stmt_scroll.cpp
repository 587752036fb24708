/*
 * stmt_scroll.cpp - kiv_stmtFetchScroll: rowsets of an executed query
 * placed by a fetch type, read from the executor and, for a static cursor,
 * from its row cache; and the two readers of rowsets.
 *
 * The call first works out where the rowset starts (S) from the fetch
 * type, the cursor's place (before the first row, in the result, after
 * the last row), the first position of the current rowset, the last
 * position read from the executor (L) and the rows asked for (M):
 *
 *   Next      before: 1; in: curPos + 1; after: no rows.
 *   Prior     before: no rows; in: a rowset starting at 1 is before the
 *             first row (no rows), one starting at 2..M moves to 1 (the
 *             "beyond" flag), else startPos - M; after: the last M rows.
 *   First     1.
 *   Last      read to the end, then the last M rows (once the executor is
 *             done, the last M rows straight away).
 *   Absolute  N < 0 counts from the end (read to the end first); 0 is
 *             before the first row; N > 0 is N (no rows after the last
 *             row when N > L).
 *   Relative  from startPos: before the first row N > 0 is N; in the
 *             result a move before row 1 goes to 1 with the flag when the
 *             previous rowset was at least |N| rows, else before the first
 *             row; after the last row N < 0 counts from the end.
 *
 * Then the rowset is filled: rows up to L come from the cache, rows past
 * it from the executor (which caches them); a rowset that starts past L
 * first reads the rows between. Fewer rows than asked leave the cursor
 * after the last row. The values of a rowset live in the cursor's tag
 * until the next rowset fetch.
 *
 * Once the executor has delivered its last row, its read locks, sorts and
 * user-defined functions go at once (cursorExecutorDone): a static cursor
 * scrolls over its cache without holding the tables.
 */
#include <algorithm>

#include "base/types/value.h"
#include "kivcursor.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/api/stmt_cursor.h"
#include "sql/diag/diagnostics.h"
#include "sql/exec/executor.h"
#include "sql/exec/static_cursor.h"
#include "sql/frame/sql_frame.h"
#include "sql/trans/sql_trans.h"
#include "sql/util/sql_values.h"
#include "sql/values/value_ops.h"

namespace {

constexpr uint16_t kFlagBeyond = 0x1;

void scrollNoMemory(KIV_STMT hstmt) {
    psp_freeTagMem(hstmt->hdbc->temptag, KIV_FALSE, __FILE__, __LINE__);
    (void)cxpCloseStmtExec(hstmt); // eNOMEMORY is the failure reported
    psp_freeTagMem(hstmt->rowtag, KIV_FALSE, __FILE__, __LINE__);
    hstmt->state = SS_PREPARED;
    hstmt->svState = SS_PREPARED;
}

constexpr ZSQL_STMT_CALL kScrollCall{"kiv_stmtFetchScroll", stmtCleanupFetch, nullptr, scrollNoMemory};

// Where a rowset starts: no rows (the cursor then stands at noRowsPos), or
// position s (negative: from the end, resolved by reading to the end).
struct Start {
    bool none = false;
    uint64_t noRowsPos = 0;
    int64_t s = 0;
    bool beyond = false;
};

Start noRows(uint64_t pos) { return Start{true, pos, 0, false}; }
Start at(int64_t s, bool beyond = false) { return Start{false, 0, s, beyond}; }

// |n| without overflow.
uint64_t magnitude(int64_t n) { return n < 0 ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n); }

// a + b, held at INT64_MAX (a position past any result).
int64_t addPos(int64_t a, int64_t b) {
    int64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? (b < 0 ? INT64_MIN : INT64_MAX) : r;
}

int64_t toPos(uint64_t p) { return p > INT64_MAX ? INT64_MAX : static_cast<int64_t>(p); }

// The first of the last m rows of l.
int64_t lastRows(uint64_t l, uint32_t m) { return m > l ? 1 : toPos(l - m + 1); }

Start startOf(const ZSQL_CURSOR *cur, ZSQL_FETCH_TYPE type, int64_t n, uint32_t m) {
    const bool before = cur->curPos == 0;
    const bool after = cur->curPos == kCursorAfterLast;
    const uint64_t l = cur->lastResultRow;
    const int64_t sp = cur->startPos;
    switch (type) {
        case fetchTypeNext:
            if (after) return noRows(kCursorAfterLast);
            return at(before ? 1 : toPos(cur->curPos + 1));
        case fetchTypePrior:
            if (before) return noRows(0);
            if (after) return at(lastRows(l, m));
            if (sp <= 1) return noRows(0);
            if (sp <= static_cast<int64_t>(m)) return at(1, true);
            return at(sp - m);
        case fetchTypeFirst:
            return at(1);
        case fetchTypeLast:
            // Once the executor is done the cache holds every row: the
            // last rows come from it wherever the cursor stands.
            if (after || cur->tfsDone) return at(lastRows(l, m));
            return at(addPos(toPos(l), 1));
        case fetchTypeAbsolute:
            if (n == 0) return noRows(0);
            if (n > 0 && after && static_cast<uint64_t>(n) > l) return noRows(kCursorAfterLast);
            return at(n);
        case fetchTypeRelative:
            if (before) return n > 0 ? at(n) : noRows(0);
            if (after) {
                if (n >= 0) return noRows(kCursorAfterLast);
                if (l >= magnitude(n)) return at(toPos(l - magnitude(n) + 1));
                if (m >= magnitude(n)) return at(1, true);
                return noRows(0);
            }
            if (n >= 0) return at(addPos(sp, n));
            if (sp <= 1) return noRows(0);
            if (addPos(sp, n) >= 1) return at(sp + n);
            if (cur->rowsetSize >= magnitude(n)) return at(1, true);
            return noRows(0);
        default:
            KIV_ASSERT(!"fetch type checked by the caller");
            return noRows(cur->curPos);
    }
}

// The values of rows [from, to) of a rowset are gone with the cursor's
// tag; their slots are cleared.
void clearRows(ZSQL_ROW *rows, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) rows[i] = ZSQL_ROW{};
}

// A rowset of n rows in exectag for reads whose rows are thrown away.
ZSQL_ROW *scratchRowset(KIV_STMT hstmt, uint32_t n) {
    return kiv::tagNewArray<ZSQL_ROW>(hstmt->exectag, n); // unwinds when it fails
}

// Reads from the executor, from lastResultRow + 1, until it has no row
// left, m rows at a time (their values dropped each time).
void readToEnd(KIV_STMT hstmt, ZSQL_CURSOR *cur, uint32_t m) {
    ZSQL_ROW *scratch = scratchRowset(hstmt, m);
    uint32_t count = m;
    while (!cur->tfsDone && count == m) {
        count = 0;
        (void)curFetchRowsetFromTFS(cur, toPos(cur->lastResultRow + 1), scratch, m, &count); // ends at sNODATA
        psp_freeTagMem(cur->tag, KIV_FALSE, __FILE__, __LINE__);
    }
    PSP_FREE_MEM(scratch, hstmt->exectag);
}

// Reads the rows between the last one read and position s from the
// executor (cached, then dropped).
void readUpTo(KIV_STMT hstmt, ZSQL_CURSOR *cur, uint64_t s, uint32_t m) {
    if (cur->tfsDone || s <= cur->lastResultRow + 1) return;
    ZSQL_ROW *scratch = scratchRowset(hstmt, m);
    while (!cur->tfsDone && cur->lastResultRow + 1 < s) {
        const uint64_t left = s - cur->lastResultRow - 1;
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(left, m));
        uint32_t count = 0;
        (void)curFetchRowsetFromTFS(cur, toPos(cur->lastResultRow + 1), scratch, n, &count); // ends at sNODATA
        psp_freeTagMem(cur->tag, KIV_FALSE, __FILE__, __LINE__);
    }
    PSP_FREE_MEM(scratch, hstmt->exectag);
}

// Fills the rowset of a static cursor from position start (resolved
// first when it counts from the end); the count in *pCount.
KIV_RETCODE fillStatic(KIV_STMT hstmt, ZSQL_CURSOR *cur, ZSQL_FETCH_TYPE type, Start st, uint32_t m, uint32_t *pCount) {
    auto *rows = static_cast<ZSQL_ROW *>(cur->pRowset);
    int64_t s = st.s;
    const bool toEnd = (type == fetchTypeLast && s >= 0 && static_cast<uint64_t>(s) > cur->lastResultRow) ||
                       ((type == fetchTypeAbsolute || type == fetchTypeRelative) && s < 0);
    if (toEnd) {
        readToEnd(hstmt, cur, m);
        const uint64_t l = cur->lastResultRow;
        if (s < 0) {
            if (l >= magnitude(s)) {
                s = toPos(l - magnitude(s) + 1);
            } else if (m >= magnitude(s)) {
                s = 1;
                cur->flags |= kFlagBeyond;
            } else {
                cur->curPos = 0;
                cur->startPos = 0;
                return sNODATA;
            }
        } else {
            s = lastRows(l, m);
        }
        cur->startPos = s;
        return curFetchRowsetFromCache(cur, s, rows, m, pCount);
    }
    if (s < 1) return curFetchRowsetFromCache(cur, s, rows, m, pCount);
    const auto us = static_cast<uint64_t>(s);
    if (us > cur->lastResultRow) {
        readUpTo(hstmt, cur, us, m);
        return curFetchRowsetFromTFS(cur, s, rows, m, pCount);
    }
    const uint64_t fromCache = cur->lastResultRow + 1 - us;
    if (fromCache < m) {
        uint32_t cached = 0, read = 0;
        const KIV_RETCODE rcCache = curFetchRowsetFromCache(cur, s, rows, static_cast<uint32_t>(fromCache), &cached);
        if (rcCache < 0 || cached < fromCache) {
            *pCount = cached;
            return rcCache;
        }
        const KIV_RETCODE rcRead =
            curFetchRowsetFromTFS(cur, toPos(cur->lastResultRow + 1), rows + cached, m - cached, &read);
        *pCount = cached + read;
        return rcRead == sNODATA ? rcCache : rcRead;
    }
    return curFetchRowsetFromCache(cur, s, rows, m, pCount);
}

struct ScrollArgs {
    ZSQL_FETCH_TYPE type;
    int64_t n;
    uint32_t m;
    ZSQL_ROW **ppRows;
    uint32_t *pCount;
};

KIV_RETCODE fetchScroll(KIV_STMT s, const ScrollArgs &a) {
    if (a.ppRows == nullptr || a.pCount == nullptr) return errStmtExec(s, eINVNULLARG, "in kiv_stmtFetchScroll");
    if (s->stype != sqlSELECT && s->stype != sqlCALL) return errStmtExec(s, eSQL_NOTSELECT, "in kiv_stmtFetchScroll");
    if (s->state != SS_EXECUTED && s->state != SS_FETCHING)
        return errStmtExec(s, eSQL_CURSTATE, "in kiv_stmtFetchScroll");
    if (s->stype == sqlCALL) {
        // Result sets of a procedure come with the routine interpreter.
        KIV_ASSERT(s->pCall == nullptr && s->curs_hstmt == nullptr);
        const KIV_RETCODE d = errDiagPushCondInfo(s, sNODATA, nullptr, nullptr);
        if (d < 0) return errStmtExec(s, d, nullptr);
        return sNODATA;
    }
    ZSQL_CURSOR *cur = stmtOpenCursor(s);
    if (a.type < fetchTypeNext || a.type >= fetchTypeMAX ||
        (a.type != fetchTypeNext && (cur == nullptr || cur->type != cursorTypeStatic)))
        return errStmtExec(s, eSQL_FETCHTYPE, "in kiv_stmtFetchScroll");
    if (a.m == 0) return errStmtExec(s, eSQL_SQLERROR, "in kiv_stmtFetchScroll: no rows asked for");
    // The rowsets' values live in the cursor's own tag, made by the first
    // rowset fetch of the execution.
    if (cur != nullptr && cur->tag == nullptr) {
        cur->tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        if (cur->tag == nullptr) return errStmtExec(s, eNOMEMORY, "in kiv_stmtFetchScroll");
    }
    psp_recycleTagMem(s->rowtag);
    s->updrow = nullptr; // pending values of a positioned update lived there
    s->op_flags = 0;

    KIV_RETCODE rc = sNODATA;
    uint32_t count = 0;
    if (cur != nullptr) {
        cur->flags &= static_cast<uint16_t>(~kFlagBeyond);
        const Start st = startOf(cur, a.type, a.n, a.m);
        if (st.none) {
            cur->curPos = st.noRowsPos;
        } else {
            if (st.beyond) cur->flags |= kFlagBeyond;
            cur->startPos = st.s;
            // The previous rowset's values go (the next rowset's fill the
            // chunks kept); the array grows to m rows.
            psp_recycleTagMem(cur->tag);
            if (cur->rowsetMax < a.m) {
                const KIV_RETCODE x =
                    extendMemory(&cur->pRowset, cur->rowsetMax, a.m, sizeof(ZSQL_ROW), s->exectag); // unwinds
                if (x < 0) return errStmtExec(s, x, nullptr);
                cur->rowsetMax = a.m;
            }
            clearRows(static_cast<ZSQL_ROW *>(cur->pRowset), 0, cur->rowsetMax);
            cur->rowsetSize = a.m;
            if (cur->type == cursorTypeStatic)
                rc = fillStatic(s, cur, a.type, st, a.m, &count);
            else
                rc = curFetchRowsetFromTFS(cur, st.s, static_cast<ZSQL_ROW *>(cur->pRowset), a.m, &count);
            cur->rowCount = count;
        }
    }
    if (rc == sOKAY && (cur->flags & kFlagBeyond) != 0) rc = sFETCHBEYOND;
    if (count > 0 && (rc == sOKAY || rc == sFETCHBEYOND || rc == eTRUNCATED)) {
        *a.ppRows = static_cast<ZSQL_ROW *>(cur->pRowset);
        *a.pCount = count;
        s->state = SS_FETCHING;
        return rc;
    }
    if (rc != sNODATA && rc >= 0) rc = sNODATA;
    if (rc < 0) return errStmtExec(s, rc, "in kiv_stmtFetchScroll");
    const KIV_RETCODE d = errDiagPushCondInfo(s, sNODATA, nullptr, nullptr);
    if (d < 0) return errStmtExec(s, d, nullptr);
    s->state = s->svState;
    return sNODATA;
}

// Copies the cursor's visible values of the current row into its tag as
// the row of a rowset; its status is the copy's.
KIV_RETCODE rowsetRowFromExecutor(ZSQL_CURSOR *cur, const KIV_VALUE *vals, ZSQL_ROW *row) {
    row->pVals = kiv::tagNewArray<KIV_VALUE>(cur->tag, std::max<size_t>(cur->usColCount, 1));
    if (row->pVals == nullptr) return eNOMEMORY;
    row->usValCount = cur->usColCount;
    row->rowId = 0;
    KIV_RETCODE rc = sOKAY;
    for (uint16_t i = 0; i < cur->usColCount; ++i) {
        kiv_valueInit(&row->pVals[i]);
        rc = valCopy(&row->pVals[i], &vals[i], cur->tag);
        if (rc == eNOMEMORY) return rc;
        // A large object not read carries the row id that locates it.
        if (vals[i].status == vsNOVAL && kiv::isLob(vals[i].type)) row->rowId = vals[i].vt.ridv;
    }
    return rc;
}

// The summary of a rowset's row statuses.
KIV_RETCODE summary(const ZSQL_ROW *rows, uint32_t count) {
    uint32_t truncated = 0, failed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (rows[i].status == eTRUNCATED)
            ++truncated;
        else if (rows[i].status != sOKAY)
            ++failed;
    }
    if (count > 0 && failed == count) return eSQL_SQLERROR;
    return truncated + failed > 0 ? eTRUNCATED : sOKAY;
}

} // namespace

void cursorExecutorDone(KIV_STMT hstmt, ZSQL_CURSOR *cur) {
    STMT_EXEC *sxp = cur->sxp;
    KIV_ASSERT(cur->tfsDone && sxp == hstmt->execpkt);
    cxpCleanupUDF(sxp);
    cxpCloseSortGroup(sxp);
    // Large-object columns read their rows' data later, under the locks.
    if (sxp->blobs != nullptr) return;
    const auto *q = static_cast<const SELECT_STMT *>(sxp->ssp);
    const KIV_RETCODE rc = cxp_transFreeReadLocks(sxp, (q->flags & ZSQL_SF_SNAPSHOT) != 0);
    if (rc < 0) (void)errStmtExec(hstmt, rc, nullptr); // unwinds
}

KIV_RETCODE cursorMoveBlobs(ZSQL_CURSOR *cur, const KIV_VALUE *vals) {
    STMT_EXEC *sxp = cur->sxp;
    if (sxp->blobs == nullptr) return sOKAY;
    KIV_RETCODE rc = sOKAY;
    cxpForVisibleColumns(sxp, [&](uint16_t k, uint16_t, const RCOL_DATA &c) {
        const KIV_VALUE &v = vals[k];
        // A large object not read carries the id of the row that holds it.
        if (rc < 0 || !kiv::isLob(v.type) || v.status != vsNOVAL || c.tcolno < 0) return;
        const int16_t b = sxp->tcols[c.tcolno].blobno;
        if (b < 0 || sxp->blobs[b].cursor == nullptr) return;
        rc = kiv_cursorMoveToRowId(sxp->blobs[b].cursor, v.vt.ridv);
        if (rc >= 0) sxp->blobs[b].offset = 0;
    });
    return rc < 0 ? rc : sOKAY;
}

KIV_RETCODE curFetchRowsetFromTFS(ZSQL_CURSOR *cursor, int64_t startPos, ZSQL_ROW *pRowset, uint32_t n,
                                  uint32_t *pCount) {
    KIV_ASSERT(cursor != nullptr && pRowset != nullptr && pCount != nullptr);
    *pCount = 0;
    if (n == 0) return eSQL_SQLERROR;
    if (cursor->tfsDone) {
        cursor->curPos = kCursorAfterLast;
        return sNODATA;
    }
    // The executor delivers the row after the last one read, whatever the
    // caller numbers it.
    KIV_ASSERT(startPos >= 1 && static_cast<uint64_t>(startPos) == cursor->lastResultRow + 1);
    (void)startPos;
    STMT_EXEC *sxp = cursor->sxp;
    KIV_STMT hstmt = sxp->hstmt;
    uint32_t count = 0;
    while (count < n) {
        if (cxpFetchRow(sxp) == sNODATA) {
            cursor->tfsDone = true;
            cursorExecutorDone(hstmt, cursor);
            break;
        }
        // cxpFetchRow emptied the row memory: the visible values are
        // gathered again for each row.
        auto *vals = kiv::tagNewArray<KIV_VALUE>(hstmt->rowtag, std::max<size_t>(cursor->usColCount, 1)); // unwinds
        cursorVisibleRow(cursor, vals);
        cursorTakeRow(hstmt, cursor, vals);
        ZSQL_ROW &row = pRowset[count];
        row.status = rowsetRowFromExecutor(cursor, vals, &row);
        if (row.status == eNOMEMORY) return errStmtExec(hstmt, eNOMEMORY, nullptr);
        ++count;
    }
    if (count < n) cursor->curPos = kCursorAfterLast;
    *pCount = count;
    if (count == 0) return sNODATA;
    return summary(pRowset, count);
}

KIV_RETCODE curFetchRowsetFromCache(ZSQL_CURSOR *cursor, int64_t startPos, ZSQL_ROW *pRowset, uint32_t n,
                                    uint32_t *pCount) {
    KIV_ASSERT(cursor != nullptr && pRowset != nullptr && pCount != nullptr);
    *pCount = 0;
    if (n == 0) return eSQL_SQLERROR;
    uint32_t count = 0;
    KIV_RETCODE rc = sOKAY;
    for (; count < n && startPos >= 1; ++count) {
        const uint64_t pos = static_cast<uint64_t>(startPos) + count;
        const CACHED_ROW *entry = curFindCachedRow(cursor, pos);
        if (entry == nullptr) {
            rc = sNODATA;
            break;
        }
        ZSQL_ROW &row = pRowset[count];
        row.pVals = kiv::tagNewArray<KIV_VALUE>(cursor->tag, std::max<size_t>(entry->novals, 1));
        if (row.pVals == nullptr) {
            rc = eNOMEMORY;
            break;
        }
        row.usValCount = entry->novals;
        row.rowId = 0;
        row.status = sOKAY;
        for (uint16_t i = 0; rc == sOKAY && i < entry->novals; ++i) {
            kiv_valueInit(&row.pVals[i]);
            rc = valCopy(&row.pVals[i], &entry->pVals[i], cursor->tag);
            // As a row read from the executor: the row id that locates its
            // large objects (the last such column's).
            if (entry->pVals[i].status == vsNOVAL && kiv::isLob(entry->pVals[i].type))
                row.rowId = entry->pVals[i].vt.ridv;
        }
        if (rc != sOKAY) break;
        // Large objects are read through their own cursors: those stand on
        // the row just read.
        rc = cursorMoveBlobs(cursor, row.pVals);
        if (rc < 0) break;
        rc = sOKAY;
        cursor->curPos = pos;
    }
    if (count < n) cursor->curPos = kCursorAfterLast;
    *pCount = count;
    if (count == 0) return rc == sOKAY ? sNODATA : rc;
    if (rc < 0) return rc;
    return summary(pRowset, count);
}

KIV_EXPORT KIV_RETCODE kiv_stmtFetchScroll(KIV_STMT hStmt, ZSQL_FETCH_TYPE fetchType, int64_t nRowNum,
                                           uint32_t uMaxRows, const uint32_t *uLenArray, ZSQL_ROW **ppRows,
                                           uint32_t *puRowCount) {
    KIV_API_TRY(void) uLenArray; // accepted; column lengths are not limited
    if (ppRows != nullptr) *ppRows = nullptr;
    if (puRowCount != nullptr) *puRowCount = 0;
    const ScrollArgs args{fetchType, nRowNum, uMaxRows, ppRows, puRowCount};
    return kiv::sql::framedCall(hStmt, kScrollCall, [&args](KIV_STMT s, KIV_SQL) { return fetchScroll(s, args); });
    KIV_API_CATCH(eSYS_ERROR)
}
