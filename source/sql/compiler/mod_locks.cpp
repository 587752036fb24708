// mod_locks.cpp - which tables an UPDATE or DELETE must lock: the target,
// the owner tables its rows refer to, and the member tables that the
// referential actions of a change may reach, recursively. The marks are
// kept in the open database's table information (locked) until the
// packet builder turns them into lock entries and clears them.

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "psp/psp_format.h"
#include "psp/kiv_assert.h"
#include "sql/compiler/select_compile.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/zsqlsys.h"

namespace {

ZSQL_TBL_INFO *lockInfo(KIV_STMT hstmt, OPEN_DB *odp, KIV_TBL_INDEX tblNdx) {
    for (uint16_t i = 0; i < odp->tiCount; ++i)
        if (odp->tblInfo[i].tblNdx == tblNdx) return &odp->tblInfo[i];
    // Every user table has its record: a missing one is a broken catalog.
    char text[32];
    (void)psp_snprintf(text, sizeof text, "table %u", static_cast<unsigned>(tblNdx));
    sqlRaiseAt(hstmt->psp, eSQL_SYSTEM, text, nullptr);
}

// Plans table tblNdx with mark (ZSQL_LOCK_UPDATE or ZSQL_LOCK_DELETE); the
// number of tables newly marked.
uint16_t planLocks(KIV_STMT hstmt, OPEN_DB *odp, KIV_TBL_INDEX tblNdx, uint16_t mark) {
    ZSQL_TBL_INFO *ti = lockInfo(hstmt, odp, tblNdx);
    const uint16_t was = ti->locked;
    if (was == mark) return 0;
    // An update's plan ends at a table a delete has planned; a delete
    // widens an update's mark (its members are followed again).
    if (mark == ZSQL_LOCK_UPDATE && was == ZSQL_LOCK_DELETE) return 0;
    uint32_t count = was == 0 ? 1 : 0;
    ti->locked = mark;

    SCH_INFO_C sch = odp->hDb->sch;
    SCH_TBL_INFO_C tbl = sch_table(sch, tblNdx);
    KIV_ASSERT(tbl != nullptr);
    // The owners its rows refer to.
    for (SCH_REF_INFO_C r = sch_iterate_refs(tbl, nullptr, KIV_FORWARD); r != nullptr;
         r = sch_iterate_refs(tbl, r, KIV_FORWARD)) {
        const KIV_TBL_INDEX owner = sch_ref_owner_tbl_ndx(r);
        const uint16_t m = lockInfo(hstmt, odp, owner)->locked;
        // (an owner only read so far is planned for writing)
        if (m != ZSQL_LOCK_UPDATE && m != ZSQL_LOCK_DELETE) count += planLocks(hstmt, odp, owner, mark);
    }
    // The members its change reaches through their references' actions.
    for (SCH_TBL_INFO_C member = sch_iterate_tables(sch, nullptr, KIV_FORWARD); member != nullptr;
         member = sch_iterate_tables(sch, member, KIV_FORWARD)) {
        for (SCH_REF_INFO_C r = sch_iterate_refs(member, nullptr, KIV_FORWARD); r != nullptr;
             r = sch_iterate_refs(member, r, KIV_FORWARD)) {
            if (sch_ref_owner_tbl_ndx(r) != tblNdx || sch_tbl_index(member) == tblNdx) continue;
            const KIV_REF_ACTION action = mark == ZSQL_LOCK_DELETE ? sch_ref_on_delete(r) : sch_ref_on_update(r);
            if (action == KIV_REF_ACTION_RESTRICT) {
                // A delete reads the RESTRICT members to tell whether an
                // owner row still has some.
                ZSQL_TBL_INFO *mi = lockInfo(hstmt, odp, sch_tbl_index(member));
                if (mark == ZSQL_LOCK_DELETE && mi->locked == 0) {
                    mi->locked = ZSQL_LOCK_READ;
                    ++count;
                }
                continue;
            }
            count += planLocks(hstmt, odp, sch_tbl_index(member), mark);
        }
    }
    return static_cast<uint16_t>(count > UINT16_MAX ? UINT16_MAX : count);
}

} // namespace

uint16_t assignLocksForUpdate(KIV_STMT hstmt, OPEN_DB *odp, KIV_TBL_INDEX tblNdx) {
    KIV_ASSERT(hstmt != nullptr && odp != nullptr && odp->hDb != nullptr);
    return planLocks(hstmt, odp, tblNdx, ZSQL_LOCK_UPDATE);
}

uint16_t assignLocksForDelete(KIV_STMT hstmt, OPEN_DB *odp, KIV_TBL_INDEX tblNdx) {
    KIV_ASSERT(hstmt != nullptr && odp != nullptr && odp->hDb != nullptr);
    return planLocks(hstmt, odp, tblNdx, ZSQL_LOCK_DELETE);
}

uint16_t sscCopyLockMarks(PARSE_STATE *psp, const SELECT_DATA *sdp, LOCK_ENTRY *out, uint16_t max) {
    KIV_ASSERT(psp != nullptr && sdp != nullptr && (max == 0 || out != nullptr));
    uint16_t n = 0;
    for (uint16_t e = 0; e < sdp->notabs && n < max; ++e) {
        const ZSQL_DBID dbno = sdp->tabdata[e].dbno;
        if (dbno >= psp->hdbc->nodbs) continue;
        OPEN_DB &odb = psp->hdbc->dbs[dbno];
        for (uint16_t i = 0; i < odb.tiCount && n < max; ++i) {
            ZSQL_TBL_INFO &ti = odb.tblInfo[i];
            if (ti.locked == 0) continue;
            out[n++] = LOCK_ENTRY{dbno, ti.tblNdx, ti.locked == ZSQL_LOCK_READ ? lockREAD : lockWRITE};
            ti.locked = 0;
        }
    }
    return n;
}
