// ddl_session_check.cpp - the whole-session checker that assertion builds
// run after each statement: the session's own records (its tags, parser
// record, touched tables, current table and column, waiting references)
// and the schema model being built, as far as a statement that failed
// half-way still leaves it whole.
//
// What a failed statement may leave behind is tolerated: slots made but not
// counted yet, an entry whose table was never made, a current column of a
// table other than the current one. What no path may leave is checked: every
// record's link back to its owner and its index, counts within capacities,
// lists whose count, head and tail agree.
#include "ddl/session/ddl_session.h"
#include "psp/kiv_assert.h"

namespace {

// The table belongs to the schema: its own, or the system-files table,
// which all schemas share and which names no schema.
bool ownedBy(SCH_INFO_C sch, SCH_TBL_INFO_C ti) { return ti->sch == sch || (ti->sch == nullptr && ti->ndx == 0); }

// The table is the schema's table at its own index.
bool inSchema(SCH_INFO_C sch, SCH_TBL_INFO_C ti) {
    return sch != nullptr && ownedBy(sch, ti) && ti->ndx < sch->next_table && sch->tables[ti->ndx] == ti;
}

void checkTable(SCH_INFO_C sch, SCH_TBL_INFO_C ti, KIV_TBL_INDEX t) {
    KIV_ASSERT_MSG(ti->ndx == t && ownedBy(sch, ti), "table %u holds index %u", static_cast<unsigned>(t),
                   static_cast<unsigned>(ti->ndx));
    KIV_ASSERT(ti->num_cols <= ti->next_col && ti->next_col <= ti->max_col);
    KIV_ASSERT(ti->next_col == 0 || ti->cols != nullptr);
    for (KIV_COL_INDEX c = 0; c < ti->next_col; ++c) {
        SCH_COL_INFO_C col = ti->cols[c];
        if (col == nullptr) continue;
        KIV_ASSERT_MSG(col->ndx == c && col->table == ti, "column %u of %s", static_cast<unsigned>(c),
                       ti->name != nullptr ? ti->name : "?");
    }
    KIV_ASSERT(ti->num_keys <= ti->next_key && ti->next_key <= ti->max_keys);
    KIV_ASSERT(ti->next_key == 0 || ti->keys != nullptr);
    for (KIV_KEY_INDEX k = 0; k < ti->next_key; ++k) {
        SCH_KEY_INFO_C key = ti->keys[k];
        if (key == nullptr) continue;
        KIV_ASSERT(key->ndx == k && key->table == ti);
    }
    KIV_ASSERT(ti->pkey == nullptr || ti->pkey->table == ti);
    KIV_ASSERT(ti->next_ref == 0 || ti->refs != nullptr);
    for (KIV_REF_INDEX r = 0; r < ti->next_ref; ++r) {
        SCH_REF_INFO_C ref = ti->refs[r];
        if (ref == nullptr) continue;
        KIV_ASSERT(ref->ndx == r && ref->table == ti);
        // A bound reference pairs each referencing column with an element
        // of the owner's key.
        KIV_ASSERT(ref->refkey == nullptr || ref->num_cols == ref->refkey->num_elems);
    }
}

void checkSchema(SCH_INFO_C sch) {
    KIV_ASSERT(sch->num_tables <= sch->next_table && sch->next_table <= sch->max_table);
    KIV_ASSERT(sch->next_table == 0 || sch->tables != nullptr);
    for (KIV_TBL_INDEX t = 0; t < sch->next_table; ++t)
        if (sch->tables[t] != nullptr) checkTable(sch, sch->tables[t], t);
    for (KIV_DOM_INDEX d = 0; d < sch->next_domain && sch->domains != nullptr; ++d) {
        SCH_DOMAIN_INFO_C dom = sch->domains[d];
        KIV_ASSERT(dom == nullptr || (dom->ndx == d && dom->sch == sch));
    }
    KIV_ASSERT(sch->next_drawer <= sch->max_drawer);
    for (KIV_DRAWER d = 0; d < sch->next_drawer && sch->drawers != nullptr; ++d) {
        SCH_DRAWER_INFO_C dwr = sch->drawers[d];
        // The system drawers are shared by every schema and name none.
        KIV_ASSERT(dwr == nullptr || (dwr->ndx == d && (dwr->sch == sch || dwr->sch == nullptr)));
    }
}

// A touched table's entry and the references made for it.
void checkEntry(KIV_DDL_C ddl, const DDL_TABLE *entry) {
    KIV_ASSERT(entry != nullptr);
    KIV_ASSERT(entry->ti == nullptr || inSchema(ddl->sch, entry->ti));
    if (entry->llRefs == nullptr) return;
    for (auto *d = static_cast<const DDL_REF *>(b_llFirst(entry->llRefs)); d != nullptr;
         d = static_cast<const DDL_REF *>(b_llNext(entry->llRefs))) {
        KIV_ASSERT(d->colIds != nullptr);
        // A reference let go of (dropped) has no schema record left.
        if (d->ri == nullptr) continue;
        KIV_ASSERT_MSG(d->ri->table == entry->ti, "a reference of %s is listed under another table",
                       d->ri->table != nullptr && d->ri->table->name != nullptr ? d->ri->table->name : "?");
        for (uint16_t i = 0; i < d->numCols; ++i) KIV_ASSERT(d->colIds[i] < d->ri->table->next_col);
    }
}

} // namespace

extern "C" {

void ddlCheckList(const DDL_LIST *list) {
    uint32_t n = 0;
    const DDL_LIST_ENTRY *last = nullptr;
    for (const DDL_LIST_ENTRY *e = list->first; e != nullptr; e = e->next) {
        last = e;
        ++n;
        KIV_ASSERT(n <= list->count); // also ends a list that loops
    }
    KIV_ASSERT_MSG(n == list->count, "a list of %u entries counts %u", n, static_cast<unsigned>(list->count));
    KIV_ASSERT(list->last == last);
}

void ddlCheckSession(KIV_DDL_C ddl) {
    KIV_ASSERT(ddl->ddltag != nullptr && ddl->parsetag != nullptr && ddl->hErr != nullptr && ddl->hLex != nullptr);
    KIV_ASSERT(ddl->yypdata != nullptr && ddl->yypdata->yyctx == ddl && ddl->yypdata->yytag == ddl->parsetag);
    KIV_ASSERT(!ddl->ownsSch || ddl->sch != nullptr);
    if (ddl->sch != nullptr) checkSchema(ddl->sch);

    KIV_ASSERT(ddl->nextTable <= ddl->maxTables);
    KIV_ASSERT((ddl->pTables == nullptr) == (ddl->maxTables == 0));
    bool current = ddl->curTab == nullptr;
    for (uint16_t i = 0; i < ddl->nextTable; ++i) {
        checkEntry(ddl, ddl->pTables[i]);
        current = current || ddl->pTables[i] == ddl->curTab;
    }
    KIV_ASSERT_MSG(current, "the current table is none of the %u touched", static_cast<unsigned>(ddl->nextTable));
    if (const SCH_COL_INFO_C col = ddl->curCol; col != nullptr) {
        KIV_ASSERT(col->table != nullptr && inSchema(ddl->sch, col->table));
        KIV_ASSERT(col->ndx < col->table->next_col && col->table->cols[col->ndx] == col);
    }

    for (const FORWARD_REF *f = ddl->pFwdRefs; f != nullptr; f = f->next) {
        KIV_ASSERT(f->ref != nullptr && f->pktabname != nullptr);
        ddlCheckList(&f->pkcols);
        KIV_ASSERT(f->pkcols.count == 0 || f->nopkcols == f->pkcols.count);
    }
}

} // extern "C"
