// table_info.cpp - what a connection caches of an open database's schema:
// one record per user table, in schema order, with the access paths that
// join it to other tables through references (member to owner and owner
// to members), which the optimizer reads.
#include <cstring>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivcursor.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/stats.h"

namespace {

// References held by tbl plus references owned by it (a self-reference
// counts twice: it is a path each way).
uint32_t pathRoom(SCH_TBL_INFO_C tbl) {
    uint32_t n = 0;
    for (SCH_REF_INFO_C r = sch_iterate_refs(tbl, nullptr, KIV_FORWARD); r != nullptr;
         r = sch_iterate_refs(tbl, r, KIV_FORWARD)) {
        ++n;
    }
    for (SCH_REF_INFO_C r = sch_iterate_ref_owners(tbl, nullptr, KIV_FORWARD); r != nullptr;
         r = sch_iterate_ref_owners(tbl, r, KIV_FORWARD)) {
        ++n;
    }
    return n;
}

ZSQL_TBL_INFO *infoOf(OPEN_DB *odp, KIV_TBL_INDEX tblNdx) {
    for (uint16_t i = 0; i < odp->tiCount; ++i) {
        if (odp->tblInfo[i].tblNdx == tblNdx) return &odp->tblInfo[i];
    }
    return nullptr;
}

void addPath(ZSQL_TBL_INFO *ti, KIV_TBL_INDEX reached, KIV_TBL_INDEX member, KIV_REF_INDEX ref, ACCESS_METHOD how) {
    KIV_ASSERT(ti->paths != nullptr);
    ti->paths[ti->nopaths++] = ACCESS_PATH{reached, {member, ref}, how};
}

} // namespace

KIV_RETCODE allocTableInfo(KIV_SQL hdbc, OPEN_DB *odp) {
    KIV_ASSERT(hdbc != nullptr && odp != nullptr && odp->hDb != nullptr && odp->tblInfo == nullptr);
    SCH_INFO_C sch = odp->hDb->sch;
    // The tables are walked by their slots, not counted up to the number
    // of tables: a dropped table leaves an empty slot below the later
    // ones, so the slots run past the count.
    uint16_t count = 0;
    for (SCH_TBL_INFO_C tbl = sch_iterate_tables(sch, nullptr, KIV_FORWARD); tbl != nullptr;
         tbl = sch_iterate_tables(sch, tbl, KIV_FORWARD)) {
        ++count;
    }
    KIV_ASSERT(count + 1u == sch_num_tables(sch)); // the system table counts too
    odp->tiCount = 0;
    if (count == 0) return sOKAY;
    odp->tblInfo = kiv::tagNewArray<ZSQL_TBL_INFO>(hdbc->contag, count);
    if (odp->tblInfo == nullptr) return eNOMEMORY;
    for (SCH_TBL_INFO_C tbl = sch_iterate_tables(sch, nullptr, KIV_FORWARD); tbl != nullptr;
         tbl = sch_iterate_tables(sch, tbl, KIV_FORWARD)) {
        ZSQL_TBL_INFO *ti = &odp->tblInfo[odp->tiCount++];
        ti->tblNdx = sch_tbl_index(tbl);
        ti->stmttrigs = -1;
        ti->name = kiv::tagStrdup(hdbc->contag, sch_tbl_name(tbl));
        const uint32_t room = pathRoom(tbl);
        if (room > 0) ti->paths = kiv::tagNewArray<ACCESS_PATH>(hdbc->contag, room);
        if (ti->name == nullptr || (room > 0 && ti->paths == nullptr)) {
            _freeTableInfo(hdbc, odp);
            return eNOMEMORY;
        }
    }
    KIV_ASSERT(odp->tiCount == count);
    return sOKAY;
}

void _freeTableInfo(KIV_SQL hdbc, OPEN_DB *odp) {
    if (odp->tblInfo == nullptr) return;
    for (uint16_t i = 0; i < odp->tiCount; ++i) {
        ZSQL_TBL_INFO *ti = &odp->tblInfo[i];
        if (ti->name != nullptr) PSP_FREE_MEM(ti->name, hdbc->contag);
        if (ti->paths != nullptr) PSP_FREE_MEM(ti->paths, hdbc->contag);
    }
    PSP_FREE_MEM(odp->tblInfo, hdbc->contag);
    odp->tblInfo = nullptr;
    odp->tiCount = 0;
}

KIV_RETCODE initAccessPaths(OPEN_DB *odp) {
    KIV_ASSERT(odp != nullptr && odp->hDb != nullptr);
    SCH_INFO_C sch = odp->hDb->sch;
    for (uint16_t i = 0; i < odp->tiCount; ++i) odp->tblInfo[i].nopaths = 0;
    for (uint16_t i = 0; i < odp->tiCount; ++i) {
        ZSQL_TBL_INFO *member = &odp->tblInfo[i];
        SCH_TBL_INFO_C tbl = sch_table(sch, member->tblNdx);
        KIV_ASSERT(tbl != nullptr);
        for (SCH_REF_INFO_C r = sch_iterate_refs(tbl, nullptr, KIV_FORWARD); r != nullptr;
             r = sch_iterate_refs(tbl, r, KIV_FORWARD)) {
            const KIV_TBL_INDEX ownerNdx = sch_ref_owner_tbl_ndx(r);
            ZSQL_TBL_INFO *owner = infoOf(odp, ownerNdx);
            // Every reference joins two user tables.
            KIV_ASSERT(owner != nullptr);
            const KIV_REF_INDEX ref = sch_ref_ndx(r);
            addPath(owner, member->tblNdx, member->tblNdx, ref, xpNEXTMEM);
            addPath(member, ownerNdx, member->tblNdx, ref, xpFINDOWN);
        }
    }
    return sOKAY;
}

void uninstallDatabase(KIV_SQL hdbc, OPEN_DB *odp) {
    KIV_ASSERT(hdbc != nullptr && odp != nullptr);
    if (odp->tmpCursor != nullptr) {
        (void)kiv_cursorFree(odp->tmpCursor); // a scratch cursor: nothing to report
        odp->tmpCursor = nullptr;
    }
    // Trigger slots of this database stay, marked stale: their database
    // name goes (it lives in the definition's tag), so the next install of
    // the trigger disables them. The schema that linked them goes with the
    // core handle, the statement-trigger lists with the table information.
    for (uint16_t i = 0; odp->name != nullptr && i < hdbc->maxtrigs; ++i) {
        PROC_DEFN *d = hdbc->trigtable[i].pDefn;
        if (d != nullptr && d->dbname != nullptr && std::strcmp(d->dbname, odp->name) == 0) d->dbname = nullptr;
    }
    _freeTableInfo(hdbc, odp);
    statsFree(odp->pStats); // the statistics' own tag
    odp->pStats = nullptr;
    odp->statsver = 0;
}
