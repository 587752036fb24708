// schema_triggers.cpp - the SQL triggers hung on a table.
//
// A table's triggers form a singly linked list in ascending creation time;
// a trigger joins the list after every trigger of the same or an earlier
// time, so that triggers created in the same instant keep the order in which
// they were added. Trigger records and their arrays come from the caller's
// tag.
#include <cstring>

#include "psp/psp.h"
#include "base/schema/schema.h"
#include "psp/tag_new.h"

namespace {

constexpr int32_t kZero = PSP_MEM_PLAIN | PSP_MEM_ZERO;

} // namespace

extern "C" {

KIV_RETCODE sch_trig_allocate(const char *name, uint16_t sqltrig, uint64_t crtime, SCH_TRIG_INFO *out, PSP_MEMTAG tag) {
    if (out == nullptr) return eINVNULLARG;
    auto *trig = static_cast<SCH_TRIG_INFO>(PSP_GET_MEM(sizeof(_SCH_TRIG_INFO), tag, kZero, nullptr));
    if (trig == nullptr) return eNOMEMORY;
    if (name != nullptr) {
        trig->name = kiv::tagStrdup(tag, name);
        if (trig->name == nullptr) {
            PSP_FREE_MEM(trig, tag);
            return eNOMEMORY;
        }
    }
    trig->sqltrig = sqltrig;
    trig->crtime = crtime;
    *out = trig;
    return sOKAY;
}

KIV_RETCODE sch_trig_create(SCH_TBL_INFO tbl, SCH_TRIG_INFO trig) {
    if (tbl == nullptr || trig == nullptr) return eINVNULLARG;
    SCH_TRIG_INFO *link = &tbl->triggers;
    while (*link != nullptr && (*link)->crtime <= trig->crtime) link = &(*link)->next;
    trig->next = *link;
    *link = trig;
    return sOKAY;
}

KIV_RETCODE sch_trig_alloc_updcols(SCH_TRIG_INFO trig, uint16_t count, PSP_MEMTAG tag) {
    if (trig == nullptr) return eINVNULLARG;
    auto *cols = kiv::tagNewArray<KIV_COL_INDEX>(tag, count, kZero);
    if (cols == nullptr && count != 0) return eNOMEMORY;
    trig->updcols = cols;
    trig->num_updcols = count;
    return sOKAY;
}

KIV_RETCODE sch_trig_alloc_colrefs(SCH_TRIG_INFO trig, uint16_t count, PSP_MEMTAG tag) {
    if (trig == nullptr) return eINVNULLARG;
    auto *refs = kiv::tagNewArray<_SCH_TRIG_COL_INFO>(tag, count, kZero);
    if (refs == nullptr && count != 0) return eNOMEMORY;
    trig->colrefs = refs;
    trig->num_colrefs = count;
    return sOKAY;
}

KIV_RETCODE sch_trig_set_updcol(SCH_TRIG_INFO trig, uint16_t pos, KIV_COL_INDEX col) {
    if (trig == nullptr) return eINVNULLARG;
    if (pos >= trig->num_updcols) return eRANGE;
    trig->updcols[pos] = col;
    return sOKAY;
}

void sch_trig_set_timing(SCH_TRIG_INFO trig, KIV_TRIG_TIMING timing) { trig->timing = timing; }
void sch_trig_set_event(SCH_TRIG_INFO trig, KIV_TRIG_EVENT event) { trig->event = event; }
void sch_trig_set_num_updcols(SCH_TRIG_INFO trig, uint16_t n) { trig->num_updcols = n; }
void sch_trig_set_num_colrefs(SCH_TRIG_INFO trig, uint16_t n) { trig->num_colrefs = n; }
void sch_trigcol_set_ndx(SCH_TRIG_COL_INFO tc, uint16_t ndx) { tc->ndx = ndx; }
void sch_trigcol_set_colid(SCH_TRIG_COL_INFO tc, KIV_COL_INDEX colid) { tc->colid = colid; }
void sch_trigcol_set_varno(SCH_TRIG_COL_INFO tc, uint16_t varno) { tc->varno = varno; }
void sch_trigcol_set_ref(SCH_TRIG_COL_INFO tc, KIV_TRIG_COL_REF ref) { tc->ref = ref; }
KIV_EXPORT void sch_trigcol_set_val(SCH_TRIG_COL_INFO tc, KIV_VALUE *val) { tc->val = val; }

KIV_RETCODE sch_trigcol_alloc_val(SCH_TRIG_COL_INFO tc, PSP_MEMTAG tag) {
    if (tc == nullptr) return eINVNULLARG;
    auto *v = kiv::tagNew<KIV_VALUE>(tag, kZero);
    if (v == nullptr) return eNOMEMORY;
    tc->val = v;
    return sOKAY;
}

} // extern "C"
