// plan_front.cpp - the plan of a query block and its table locks: one step
// per table entry of the FROM list (or one for a query without tables), the
// code of the WHERE condition, and the tables the plan's steps read.
//
// Until the cost-based optimizer plans a block, every table is read by a
// full scan in FROM order and the whole WHERE condition is tested at the
// last step. The steps are built in one place (buildScanPlan), which the
// optimizer's plan conversion replaces; the code emission and the lock
// planning read whatever steps the block holds.
#include "psp/kiv_assert.h"
#include "psp/tag_new.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/select_compile.h"
#include "sql/packet/stmt_packet.h"

namespace {

using kiv::expr::currentBlock;

// The owner tables that table tblNdx of entry dbno reaches through its
// references, each once; NULL (and 0) when it has none or the database
// keeps no table information.
uint16_t *ownerTables(PARSE_STATE *psp, ZSQL_DBID dbno, uint16_t tblNdx, uint32_t *count) {
    *count = 0;
    KIV_SQL hdbc = psp->hdbc;
    if (hdbc == nullptr || dbno >= hdbc->nodbs) return nullptr;
    const OPEN_DB &odb = hdbc->dbs[dbno];
    const ZSQL_TBL_INFO *ti = nullptr;
    for (uint16_t i = 0; i < odb.tiCount && ti == nullptr; i++)
        if (odb.tblInfo[i].tblNdx == tblNdx) ti = &odb.tblInfo[i];
    if (ti == nullptr || ti->nopaths == 0) return nullptr;
    auto *owners = kiv::tagNewArray<uint16_t>(psp->parsetag, ti->nopaths);
    if (owners == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    uint32_t n = 0;
    for (uint16_t p = 0; p < ti->nopaths; p++) {
        const ACCESS_PATH &path = ti->paths[p];
        if (path.method != xpFINDOWN) continue;
        bool seen = false;
        for (uint32_t k = 0; k < n && !seen; k++) seen = owners[k] == path.acc_tblNdx;
        if (!seen) owners[n++] = path.acc_tblNdx;
    }
    KIV_ASSERT(n <= ti->nopaths);
    *count = n;
    return owners;
}

// The plan without an optimizer: a full scan of each table entry in FROM
// order, or one step of no table.
void buildScanPlan(PARSE_STATE *psp, SELECT_DATA *sdp) {
    const uint16_t nosteps = sdp->notabs > 0 ? sdp->notabs : 1;
    XP_STEP *steps = kiv::tagNewArray<XP_STEP>(psp->parsetag, nosteps);
    if (steps == nullptr) sscExprRaise(psp, eNOMEMORY, nullptr);
    if (sdp->notabs == 0) {
        steps[0].access = xpNOTABLE;
        steps[0].depstep = -1;
        steps[0].norows = 1;
    }
    for (uint16_t i = 0; i < sdp->notabs; i++) {
        TABLE_ACCESS &tab = sdp->tabdata[i];
        if (tab.owners == nullptr) tab.owners = ownerTables(psp, tab.dbno, tab.tblNdx, &tab.numOwners);
        if (tab.norows == 0) tab.norows = 1;
        tab.stepno = static_cast<int16_t>(i);
        XP_STEP &s = steps[i];
        s.access = xpDBASCAN;
        s.dbno = tab.dbno;
        s.tabdataNdx = i;
        s.tblNdx = tab.tblNdx;
        s.owners = tab.owners;
        s.numOwners = tab.numOwners;
        s.depstep = -1;
        s.norows = tab.norows;
        s.rows_in = tab.norows;
        s.rows_out = tab.norows;
    }
    sdp->xplan = steps;
    sdp->nosteps = static_cast<int16_t>(nosteps);
    sdp->xplanvlen = 0;
}

// Calls mark(tblNdx) for each table step s reads: its own table, and for
// a step through a reference the owner it reaches, or for any other method
// every owner table of its entry. Steps that read no table mark nothing.
template <class Mark>
void stepTables(const XP_STEP &s, Mark &&mark) {
    if (s.access < xpDBASCAN) return;
    mark(s.tblNdx);
    if (s.access == xpDBATHRU) {
        mark(s.data.dbafind.ownTblNdx);
    } else if (s.access == xpKEYTHRU) {
        mark(s.data.keyfind.ownTblNdx);
    } else {
        KIV_ASSERT(s.numOwners == 0 || s.owners != nullptr);
        for (uint32_t k = 0; k < s.numOwners; k++) mark(s.owners[k]);
    }
}

} // namespace

void sscGenPlan(PARSE_STATE *psp) {
    SELECT_DATA *sdp = currentBlock(psp);
    KIV_ASSERT(sdp != nullptr && (sdp->notabs == 0 || sdp->tabdata != nullptr));
    buildScanPlan(psp, sdp);
    KIV_ASSERT(sdp->xplan != nullptr && sdp->nosteps == (sdp->notabs > 0 ? sdp->notabs : 1));

    // The whole condition is tested once the last step has read its row.
    if (!kiv::expr::isEmpty(&sdp->whereexpr)) {
        (void)sscSelEmit(OP_WHERE_BEGIN, nullptr, psp); // sets where_pos
        sscExprEmit(&sdp->whereexpr, psp);
        (void)sscSelEmit(OP_END, nullptr, psp);
        KIV_ASSERT(sdp->where_pos > 0 && sdp->where_pos < sdp->xbuflen);
    }
}

uint16_t sscPlanLockTables(const SELECT_DATA *sdp, LOCK_ENTRY *out, uint16_t max) {
    KIV_ASSERT(sdp != nullptr && (sdp->notabs == 0 || sdp->xplan != nullptr));
    const STMT_TYPE_INFO *info = stmtTypeInfo(sdp->stype);
    const bool query = info != nullptr && info->record == pktSELECT;
    const uint32_t type = query && (sdp->flags & ZSQL_SF_FORUPDATE) == 0 ? lockREAD : lockWRITE;
    uint32_t n = 0;
    for (uint16_t e = 0; e < sdp->notabs; e++) {
        // All tables of a database go with the first entry that names it.
        const ZSQL_DBID dbno = sdp->tabdata[e].dbno;
        bool earlier = false;
        for (uint16_t k = 0; k < e && !earlier; k++) earlier = sdp->tabdata[k].dbno == dbno;
        if (earlier) continue;
        // The database's tables that some step reads, in ascending order.
        int32_t last = -1;
        for (;;) {
            int32_t next = -1;
            for (uint16_t i = 0; i < sdp->notabs; i++) {
                const XP_STEP &s = sdp->xplan[i];
                if (s.dbno != dbno) continue;
                stepTables(s, [&](uint16_t t) {
                    if (t > last && (next < 0 || t < next)) next = t;
                });
            }
            if (next < 0) break;
            KIV_ASSERT(next > last);
            if (out != nullptr && n < max) out[n] = LOCK_ENTRY{dbno, static_cast<uint16_t>(next), type};
            n++;
            last = next;
        }
    }
    KIV_ASSERT(n <= UINT16_MAX);
    return static_cast<uint16_t>(n);
}

uint16_t assignLocksForSelect(PARSE_STATE *psp) {
    const SELECT_DATA *sdp = currentBlock(psp);
    KIV_ASSERT(sdp != nullptr);
    return sscPlanLockTables(sdp, nullptr, 0);
}
