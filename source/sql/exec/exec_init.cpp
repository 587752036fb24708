/*
 * exec_init.cpp - the execution state of a query or modification and of
 * its subqueries: built from the statement packet at each execution, in
 * the statement's execution tag, and closed again when the statement is
 * executed anew or closed.
 *
 * The packet is never changed by an execution: what an execution binds
 * (database numbers, plan steps, column values, the time LIMIT in
 * milliseconds) lives in the state, so every execution binds afresh and
 * sees the packet as compiled. The FROM entries and column references are
 * therefore the state's own copies, with the database numbers of this
 * execution.
 */
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "kivcursor.h"
#include "kivvalue.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_time.h"
#include "psp/tag_new.h"
#include "sql/eval/evaluator.h"
#include "sql/handle/sql_handle.h"
#include "sql/exec/exec_internal.h"
#include "sql/exec/executor.h"
#include "sql/exec/static_cursor.h"
#include "sql/trans/sql_trans.h"

namespace {

using kiv::exec::packetData;
using kiv::exec::raise;
using kiv::sql::packetDbName;

template <class T>
T *execArray(KIV_STMT hstmt, size_t n) {
    T *p = kiv::tagNewArray<T>(hstmt->exectag, std::max<size_t>(n, 1));
    if (p == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    return p;
}

// A database that is not open (-1 of a PACKED_DBINFO).
constexpr ZSQL_DBID kNotOpen = static_cast<ZSQL_DBID>(-1);

// The first open database of the connection with that name, or kNotOpen.
ZSQL_DBID openDbNamed(KIV_SQL hdbc, const char *name) {
    if (name == nullptr || *name == '\0') return kNotOpen;
    for (uint16_t i = 0; i < hdbc->nodbs; ++i) {
        const OPEN_DB &odb = hdbc->dbs[i];
        if (odb.hDb != nullptr && odb.name != nullptr && strcasecmp(odb.name, name) == 0)
            return static_cast<ZSQL_DBID>(i);
    }
    return kNotOpen;
}

template <class R>
ZSQL_DBID bindDbno(STMT_EXEC *sxp, const R *r, ZSQL_DBID dbno) {
    KIV_SQL hdbc = sxp->hstmt->hdbc;
    const char *name = packetDbName(r, dbno);
    if (name == nullptr) kiv::exec::raiseFmt(sxp->hstmt, eSQL_SYSTEM, "database number %d not in the packet", dbno);
    if (dbno < hdbc->nodbs) {
        const OPEN_DB &odb = hdbc->dbs[dbno];
        if (odb.hDb != nullptr && odb.name != nullptr && strcasecmp(odb.name, name) == 0) return dbno;
    }
    const ZSQL_DBID found = openDbNamed(hdbc, name);
    if (found == kNotOpen) raise(sxp->hstmt, eDBNOTOPEN, name);
    return found;
}

// Each FROM entry that has a correlation name points at it: the names are
// packed in entry order, one per entry that has one; corrnm is NULL for
// the others (the packet's word is meaningless).
template <class R>
void assignCorrelationNames(STMT_EXEC *sxp, const R *r, const uint8_t *data) {
    const auto *p = reinterpret_cast<const char *>(data + r->corrnmspos);
    const auto *end = reinterpret_cast<const char *>(data + r->xplanpos);
    for (uint16_t i = 0; i < r->notabs; ++i) {
        TABLE_ACCESS &t = sxp->tabdata[i];
        t.corrnm = nullptr;
        if (t.hascorr == 0) continue;
        // The packet check made sure the area ends with a terminator.
        if (p >= end) raise(sxp->hstmt, eDBCORRUPTED, "correlation names of the packet");
        t.corrnm = const_cast<char *>(p);
        p += std::strlen(p) + 1;
    }
}

// The time LIMIT in milliseconds; 0 when the LIMIT counts rows or there
// is none.
uint64_t limitMillis(const SELECT_STMT *q) {
    switch (q->unit) {
        case uMINS:
            return q->limit > UINT64_MAX / 60000 ? UINT64_MAX : q->limit * 60000;
        case uSECS:
            return q->limit > UINT64_MAX / 1000 ? UINT64_MAX : q->limit * 1000;
        case uMSECS:
            return q->limit;
        default:
            return 0;
    }
}

// The longest key any plan step builds.
uint32_t longestKey(const STMT_EXEC *sxp, uint16_t nosteps) {
    uint32_t n = 0;
    for (uint16_t i = 0; i < nosteps; ++i) {
        switch (sxp->xplan[i].access) {
            case xpKEYFIND:
            case xpKEYSCAN:
            case xpKEYLIST:
            case xpKEYLIKE:
            case xpKEYTHRU:
                n = std::max(n, sxp->xplan[i].data.keyinfo.keyLen);
                break;
            default:
                break;
        }
    }
    return n;
}

// The owner cursor a reference walk keeps in its step, or NULL.
void **ownerCursor(XP_STEP &xp) {
    if (xp.access == xpKEYTHRU) return &xp.data.keyfind.cursor;
    if (xp.access == xpDBATHRU) return &xp.data.dbafind.set_info.refCursor;
    return nullptr;
}

// A step copied from the packet carries what its scratch fields held
// there; its cursors are cleared before anything can close them.
void clearStepCursors(XP_STEP &xp) {
    xp.cursor = nullptr;
    if (void **owner = ownerCursor(xp); owner != nullptr) *owner = nullptr;
}

// The head fields both packet records share (up to fltType).
const SELECT_STMT *headOf(const STMT_EXEC *sxp) { return static_cast<const SELECT_STMT *>(sxp->ssp); }

// The close of one state and of its subqueries' states: bound
// functions, sorts, groupings, cursors, subquery caches, read locks. The first failure
// of a read-lock release; everything is closed all the same.
KIV_RETCODE closeState(STMT_EXEC *sxp) {
    KIV_RETCODE first = sOKAY;
    if (kiv::exec::isRoutineExprType(sxp->stype)) {
        // A routine's expression record: no table of its own, only the
        // subqueries and functions its expressions run.
        for (uint16_t k = 0; sxp->subqs != nullptr && k < kiv::exec::subqueryCount(sxp); ++k) {
            if (sxp->subqs[k] == nullptr) continue;
            const KIV_RETCODE rc = closeState(sxp->subqs[k]);
            if (first == sOKAY) first = rc;
        }
        cxpCleanupUDF(sxp);
        return first;
    }
    const SELECT_STMT *head = headOf(sxp);
    for (uint16_t k = 0; sxp->subqs != nullptr && k < head->nosubqs; ++k) {
        if (sxp->subqs[k] == nullptr) continue;
        const KIV_RETCODE rc = closeState(sxp->subqs[k]);
        if (first == sOKAY) first = rc;
    }
    if (const KIV_RETCODE rc = cxpCloseRowChecks(sxp); first == sOKAY) first = rc;
    cxpCleanupUDF(sxp);
    const bool query = kiv::exec::isQueryType(sxp->stype);
    if (query) cxpCloseSortGroup(sxp);
    for (uint16_t i = 0; sxp->blobs != nullptr && i < head->notcols; ++i) {
        const int16_t b = sxp->tcols[i].blobno;
        if (sxp->tcols[i].type == KIV_OUTERREF || b < 0 || sxp->blobs[b].cursor == nullptr) continue;
        (void)kiv_cursorFree(sxp->blobs[b].cursor); // a clone of a step's cursor: nothing to report
        sxp->blobs[b].cursor = nullptr;
    }
    // The plan steps' cursors and a reference walk's owner cursor: the
    // steps keep them from row to row and never let them go.
    const uint16_t nosteps = head->notabs;
    for (uint16_t i = 0; sxp->xplan != nullptr && i < nosteps; ++i) {
        XP_STEP &xp = sxp->xplan[i];
        if (void **owner = ownerCursor(xp); owner != nullptr && *owner != nullptr)
            (void)kiv_cursorFree(static_cast<KIV_CURSOR>(*owner)); // nothing to report of a cursor let go
        if (xp.cursor != nullptr) (void)kiv_cursorFree(xp.cursor);
        clearStepCursors(xp);
    }
    if (SUBQ_INFO *info = sxp->subqp; info != nullptr) {
        if (info->hCbt != nullptr) b_cbtDestroy(info->hCbt);
        info->hCbt = nullptr;
        if (info->mtag != nullptr) PSP_FREE_TAG(info->mtag);
        info->mtag = nullptr;
    }
    if (query) {
        const KIV_RETCODE rc = cxp_transFreeReadLocks(sxp, (head->flags & ZSQL_SF_SNAPSHOT) != 0);
        if (first == sOKAY) first = rc;
    }
    return first;
}

// Closes a state whose building failed (what was built so far: its
// subqueries' states and locks, its bound functions) before the failure
// goes on to the call's frame; a state built whole is kept.
class StateBuildGuard {
  public:
    explicit StateBuildGuard(STMT_EXEC *sxp) : sxp_(sxp) {}
    ~StateBuildGuard() {
        if (sxp_ == nullptr) return;
        try {
            (void)closeState(sxp_); // the failure on its way is the one reported
        } catch (...) {
            // A close that raised in turn has recorded its own condition.
        }
    }
    StateBuildGuard(const StateBuildGuard &) = delete;
    StateBuildGuard &operator=(const StateBuildGuard &) = delete;
    void release() { sxp_ = nullptr; }

  private:
    STMT_EXEC *sxp_;
};

// The parts a query and a modification share, in the order the state is
// built.
template <class R>
void buildState(STMT_EXEC *sxp, R *r, bool query) {
    KIV_STMT hstmt = sxp->hstmt;
    uint8_t *data = packetData(r);
    sxp->stepno = 0;
    sxp->totrows = 0;
    sxp->norawrows = 0;
    sxp->grstat = grINITIAL;
    if (r->noudfs > 0) sxp->udfrefs = execArray<UDF_EXEC>(hstmt, r->noudfs);

    // Subqueries, each a state of its own linked to this one.
    if (r->nosubqs > 0) {
        sxp->subqs = execArray<STMT_EXEC *>(hstmt, r->nosubqs);
        for (uint16_t k = 0; k < r->nosubqs; ++k) {
            uint32_t off = 0;
            std::memcpy(&off, data + r->subqpos + sizeof(uint32_t) * k, sizeof off);
            sxp->subqs[k] = cxpInitSubqueryExec(hstmt, sxp, data + off);
        }
    }

    if (query) {
        auto *q = reinterpret_cast<SELECT_STMT *>(r);
        sxp->start_time = psp_timeNanoSecs();
        sxp->limitms = limitMillis(q);
    }

    // The FROM entries and column references with this execution's
    // database numbers (the plan steps are bound before their preparation).
    sxp->tabdata = execArray<TABLE_ACCESS>(hstmt, r->notabs);
    if (r->notabs > 0) std::memcpy(sxp->tabdata, data + r->tabpos, sizeof(TABLE_ACCESS) * r->notabs);
    for (uint16_t i = 0; i < r->notabs; ++i) sxp->tabdata[i].dbno = bindDbno(sxp, r, sxp->tabdata[i].dbno);
    assignCorrelationNames(sxp, r, data);
    sxp->tcols = execArray<TCOL_REF>(hstmt, r->notcols);
    if (r->notcols > 0) std::memcpy(sxp->tcols, data + r->tcolpos, sizeof(TCOL_REF) * r->notcols);
    uint16_t noblobs = 0;
    for (uint16_t i = 0; i < r->notcols; ++i) {
        TCOL_REF &tc = sxp->tcols[i];
        tc.pVal = nullptr;
        if (tc.type == KIV_OUTERREF) continue;
        tc.dbno = bindDbno(sxp, r, tc.dbno);
        tc.is_null = 0;
        tc.blobno = (tc.type & 0x1000u) != 0 ? static_cast<int16_t>(noblobs++) : -1;
    }
    if (noblobs > 0) sxp->blobs = execArray<BLOB_DATA>(hstmt, noblobs);

    if (r->noudfs > 0) cxpInitUDF(r->noudfs, reinterpret_cast<const char *>(data + r->udfspos), sxp);
    if (r->noLEntries > 0)
        cxpAssignLockEntries(sxp, reinterpret_cast<const LOCK_ENTRY *>(data + r->lrpktpos), r->noLEntries);

    if (query) {
        auto *q = reinterpret_cast<SELECT_STMT *>(r);
        if (q->nogroupcols > 0 || (q->flags & ZSQL_SF_AGGREGATES) != 0) {
            initCalcExec(sxp, q);
            initDistinctData(sxp, q);
            initGroupByDescr(sxp, q);
        }
        if (q->sortpos != 0) initSortRec(sxp, q);
    }

    if (r->notabs > 0) {
        uint8_t *vp = data + r->xpvalpos;
        for (uint16_t i = 0; i < r->notabs; ++i) {
            XP_STEP *xp = &sxp->xplan[i];
            xp->dbno = bindDbno(sxp, r, xp->dbno);
            vp = initExecPlan(sxp, xp, vp);
            KIV_ASSERT(xp->tabdataNdx >= r->notabs || sxp->tabdata[xp->tabdataNdx].dbno == xp->dbno);
        }
        // The plan steps size the key buffer when they have not.
        if (sxp->key == nullptr) {
            const uint32_t keylen = longestKey(sxp, r->notabs);
            if (keylen > 0) {
                sxp->key = execArray<uint8_t>(hstmt, keylen);
                sxp->keylen = keylen;
            }
        }
    }
}

} // namespace

extern "C" ZSQL_DBID cxpBindDbno(STMT_EXEC *sxp, ZSQL_DBID dbno) {
    KIV_ASSERT(sxp != nullptr && sxp->ssp != nullptr);
    if (kiv::exec::isQueryType(sxp->stype)) return bindDbno(sxp, static_cast<const SELECT_STMT *>(sxp->ssp), dbno);
    return bindDbno(sxp, static_cast<const MOD_STMT *>(sxp->ssp), dbno);
}

extern "C" STMT_EXEC *cxpInitStmtExec(KIV_STMT hstmt, STMT_TYPE stype, void *pcode) {
    KIV_ASSERT(hstmt != nullptr && pcode != nullptr);
    const bool query = kiv::exec::isQueryType(stype);
    // Closing or releasing the statement, on the handle floor below,
    // reaches the state through this.
    sqlSetExecClose(cxpCloseStmtExec);
    STMT_EXEC *sxp = initStmtExecPacket(hstmt, stype, pcode);
    // The plan steps' cursors are this execution's: none is open yet.
    const uint16_t nosteps = static_cast<const SELECT_STMT *>(pcode)->notabs;
    for (uint16_t i = 0; i < nosteps; ++i) clearStepCursors(sxp->xplan[i]);
    StateBuildGuard guard(sxp);
    if (query) {
        buildState(sxp, static_cast<SELECT_STMT *>(pcode), true);
    } else {
        auto *m = static_cast<MOD_STMT *>(pcode);
        if ((stype == sqlUPDATE || stype == sqlDELETE) && m->curpos != 0) {
            sxp->cursorName = kiv::tagStrdup(hstmt->exectag, reinterpret_cast<const char *>(packetData(m) + m->curpos));
            if (sxp->cursorName == nullptr) raise(hstmt, eNOMEMORY, nullptr);
        }
        buildState(sxp, m, false);
    }
    guard.release();
    return sxp;
}

extern "C" STMT_EXEC *cxpInitSubqueryExec(KIV_STMT hstmt, STMT_EXEC *sxp, void *sqsp) {
    KIV_ASSERT(hstmt != nullptr && sqsp != nullptr);
    auto *q = static_cast<SELECT_STMT *>(sqsp);
    STMT_EXEC *sub = cxpInitStmtExec(hstmt, sqlSELECT, sqsp);
    StateBuildGuard guard(sub);
    auto *info = execArray<SUBQ_INFO>(hstmt, 1);
    info->outerq = sxp;
    info->execflag = true;
    info->pred = -1;
    if (q->norcols > 0) {
        info->type = sub->rcols[0].type;
        info->subqsize = static_cast<uint16_t>(std::min<uint64_t>(sub->rcols[0].maxlen, UINT16_MAX));
    } else {
        info->type = KIV_INT16;
        info->subqsize = 2;
    }
    kiv_valueInit(&info->val);
    info->hCbt = nullptr;
    if (q->noouterrefs > 0) {
        info->noouterrefs = q->noouterrefs;
        info->orefs = execArray<OUTER_REF>(hstmt, q->noouterrefs);
        std::memcpy(info->orefs, packetData(q) + q->orefspos, sizeof(OUTER_REF) * q->noouterrefs);
    }
    // Its cached results; running out of memory there ends the call.
    info->mtag = PSP_CREATE_TAG(hstmt->hdbc->NoMemoryExit, 0, BLOCK_ALLOCATOR);
    if (info->mtag == nullptr) raise(hstmt, eNOMEMORY, nullptr);
    sub->subqp = info;
    // Linked first: a subquery's rows are grouped and sorted by its runs.
    initSelectExec(sub, q);
    guard.release();
    return sub;
}

extern "C" PACKED_DBINFO *cxpGetDbInfo(KIV_STMT hstmt, uint8_t *data, void *ssp) {
    KIV_ASSERT(hstmt != nullptr && data != nullptr && ssp != nullptr);
    // The head fields up to fltType are shared by both packet records.
    const auto *r = static_cast<const SELECT_STMT *>(ssp);
    auto *out = execArray<PACKED_DBINFO>(hstmt, r->nodbs);
    const auto *p = reinterpret_cast<const char *>(data + r->dbspos);
    const auto *end = reinterpret_cast<const char *>(data + r->udfspos);
    for (uint16_t i = 0; i < r->nodbs; ++i) {
        const char *name = p < end ? p : "";
        out[i].name = kiv::tagStrdup(hstmt->exectag, name);
        if (out[i].name == nullptr) raise(hstmt, eNOMEMORY, nullptr);
        out[i].dbno = openDbNamed(hstmt->hdbc, name);
        if (p < end) p += std::strlen(p) + 1;
    }
    return out;
}

extern "C" KIV_RETCODE cxpCloseState(STMT_EXEC *sxp) {
    KIV_ASSERT(sxp != nullptr);
    return closeState(sxp);
}

extern "C" KIV_RETCODE cxpCloseStmtExec(KIV_STMT hstmt) {
    KIV_ASSERT(hstmt != nullptr);
    auto *sxp = static_cast<STMT_EXEC *>(hstmt->execpkt);
    // A failure inside a subquery's run leaves the subquery's state
    // current: the statement's own state is the outermost one.
    while (sxp != nullptr && sxp->subqp != nullptr && sxp->subqp->outerq != nullptr) sxp = sxp->subqp->outerq;
    // A modification whose data never came is undone with its execution.
    cxpAbandonModStmt(hstmt);
    KIV_RETCODE rc = sOKAY;
    if (sxp != nullptr) {
        if (sxp->cursor != nullptr) {
            ZSQL_CURSOR *cur = sxp->cursor;
            cxpDestroyRowCache(cur);
            if (cur->tag != nullptr) PSP_FREE_TAG(cur->tag);
            cur->tag = nullptr;
            cur->pRowset = nullptr;
            cur->rowsetMax = 0;
        }
        sxp->cursorOpen = false;
        rc = closeState(sxp);
    }
    hstmt->execpkt = nullptr;
    // The visible row copy and a positioned update's values lived in the
    // execution's memory.
    hstmt->svRow = nullptr;
    hstmt->updrow = nullptr;
    // The next execution of the statement fills the tag again much the same
    // way: its small chunks stay for it.
    psp_recycleTagMem(hstmt->exectag);
    return rc;
}
