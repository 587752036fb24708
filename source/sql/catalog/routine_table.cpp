/*
 * routine_table.cpp - emptying slots of a connection's routine and trigger
 * tables (proctable, trigtable) when a routine or trigger goes: a dropped
 * one at commit, a created one at rollback, one whose row another
 * connection removed.
 *
 * A slot's definition owns its tag (ssptag) with everything in it; a slot
 * that uses a private copy of the packets (stmtpkts other than the
 * definition's) and a routine's global references are held in contag.
 */
#include <strings.h>

#include "base/schema/schema.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "psp/psp.h"
#include "sql/catalog/open_db.h"
#include "sql/catalog/routine_registry.h"
#include "sql/catalog/sys_text.h"

namespace {

// Frees the definition and a private packet copy of the slot.
void dropDefinition(KIV_SQL hdbc, PROC_ENTRY *pe) {
    PROC_DEFN *d = pe->pDefn;
    if (pe->stmtpkts != nullptr && (d == nullptr || pe->stmtpkts != d->stmtpkts))
        PSP_FREE_MEM(pe->stmtpkts, hdbc->contag);
    pe->stmtpkts = nullptr;
    pe->pDefn = nullptr;
    // Freed at once, or by the last holder of a definition still running.
    if (d != nullptr) catDropProcDefn(hdbc, d);
}

// The table information of the trigger's table, or nullptr.
ZSQL_TBL_INFO *triggerTable(KIV_SQL hdbc, const PROC_DEFN *d, const char *tabname, OPEN_DB **pOdp) {
    OPEN_DB *odp = nullptr;
    // A trigger whose database was closed is linked nowhere any more.
    if (d->dbname == nullptr) return nullptr;
    if (catGetOpenDbEntryByName(hdbc, d->dbname, &odp) != sOKAY || odp == nullptr) return nullptr;
    *pOdp = odp;
    for (uint16_t i = 0; i < odp->tiCount; ++i)
        if (odp->tblInfo[i].name != nullptr && strcasecmp(odp->tblInfo[i].name, tabname) == 0) return &odp->tblInfo[i];
    return nullptr;
}

} // namespace

void catRemoveProcFromTable(KIV_SQL hdbc, uint16_t pno) {
    KIV_ASSERT(hdbc != nullptr);
    if (pno >= hdbc->noprocs) return;
    PROC_ENTRY *pe = &hdbc->proctable[pno];
    KIV_ASSERT(pe->pno == pno);
    if (pe->disabled && pe->pDefn == nullptr) return; // already free
    if (pe->p.globalrefs != nullptr) PSP_FREE_MEM(pe->p.globalrefs, hdbc->contag);
    pe->p.globalrefs = nullptr;
    dropDefinition(hdbc, pe);
    pe->disabled = KIV_TRUE;
    hdbc->nodrprocs++;
    KIV_ASSERT(hdbc->nodrprocs <= hdbc->noprocs);
}

void catDisableTrigger(KIV_SQL hdbc, PROC_ENTRY *pe) {
    KIV_ASSERT(hdbc != nullptr && pe != nullptr);
    if (pe->disabled && pe->pDefn == nullptr) return;
    dropDefinition(hdbc, pe);
    pe->disabled = KIV_TRUE;
    KIV_ASSERT(hdbc->notrigs > 0);
    if (hdbc->notrigs > 0) hdbc->notrigs--;
}

void catRemoveTrigFromTable(KIV_SQL hdbc, uint16_t pno) {
    KIV_ASSERT(hdbc != nullptr);
    if (pno >= hdbc->maxtrigs) return;
    PROC_ENTRY *pe = &hdbc->trigtable[pno];
    KIV_ASSERT(pe->pno == pno);
    if (pe->pDefn == nullptr) return; // already free
    TRIG_INFO *ti = pe->p.trig;
    if (ti != nullptr && ti->tabname != nullptr) {
        OPEN_DB *odp = nullptr;
        ZSQL_TBL_INFO *tbl = triggerTable(hdbc, pe->pDefn, ti->tabname, &odp);
        if (ti->is_stmt_trig != 0 && tbl != nullptr) {
            // Unlink from the table's statement triggers: the head or the
            // predecessor takes this one's next.
            if (tbl->stmttrigs == static_cast<int16_t>(pno)) {
                tbl->stmttrigs = ti->next;
            } else {
                for (int16_t s = tbl->stmttrigs; s >= 0 && s < static_cast<int16_t>(hdbc->maxtrigs);) {
                    TRIG_INFO *prev = hdbc->trigtable[s].p.trig;
                    if (prev == nullptr) break;
                    if (prev->next == static_cast<int16_t>(pno)) {
                        prev->next = ti->next;
                        break;
                    }
                    s = prev->next;
                }
            }
            ti->next = -1;
        } else if (ti->is_stmt_trig == 0 && odp != nullptr && odp->hDb != nullptr && odp->hDb->sch != nullptr &&
                   pe->pDefn->name != nullptr) {
            SCH_TBL_INFO_C t = sch_find_table_by_name(odp->hDb->sch, ti->tabname, nullptr);
            if (t != nullptr) {
                // The schema is the handle's own, changed only here and by
                // the registry that linked the trigger in.
                (void)sch_trig_drop(const_cast<SCH_TBL_INFO>(t), pe->pDefn->name); // eNOTFOUND: not linked
            }
        }
    }
    catDisableTrigger(hdbc, pe);
}
