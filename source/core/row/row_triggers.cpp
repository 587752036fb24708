// row_triggers.cpp - choosing the delete and update triggers of one timing
// and binding their columns' values; firing them later through the SQL
// engine's hook. The chosen calls and the old values live in one tag of the
// set's own, so a fault loop reaches every allocation here.
#include "core/row/row_triggers.h"

#include "psp/kiv_assert.h"
#include "core/row/row_engine.h"
#include "psp/tag_new.h"
#include "core/values/values.h"

namespace kiv {

struct RowTriggers::Call {
    SCH_TRIG_INFO_C trig;
    KIV_VALUE **values; // one per trigger column, in column order
    Call *next;
};

RowTriggers::~RowTriggers() {
    if (tag_ != nullptr) PSP_FREE_TAG(tag_);
}

namespace {

// Whether an update trigger that lists update columns is to fire: one of
// them changes between the row and the row value. *missing when a column
// is one the table or the row value lacks.
KIV_RETCODE updateColumnsChange(SCH_TBL_INFO_C ti, SCH_TRIG_INFO_C trig, KIV_ROW *row, KIV_ROW_VALUE rv, bool *fires,
                                bool *missing) {
    *fires = false;
    *missing = false;
    for (uint16_t i = 0; i < sch_trig_num_updcols(trig) && !*fires; ++i) {
        SCH_COL_INFO_C ci = sch_get_col_by_index(ti, sch_trig_updcol(trig, i));
        const KIV_COL_VALUE *cv = ci != nullptr ? rv_find_col(rv, ci) : nullptr;
        if (cv == nullptr) {
            *missing = true;
            return sOKAY;
        }
        // An entry that leaves its column does not change it.
        if (cv->value.status != vsOKAY && cv->value.status != vsNULL) continue;
        KIV_VALUE old{};
        KIV_TRY(row_get_column(row, ci, &old));
        *fires = hasColumnValueChanged(ci, &old, &cv->value) == KIV_TRUE;
    }
    return sOKAY;
}

} // namespace

KIV_RETCODE RowTriggers::choose(SCH_TBL_INFO_C ti, SCH_TRIG_INFO_C trig, KIV_ROW *row, KIV_ROW_VALUE newRv,
                                bool *chosen) {
    *chosen = false;
    if (newRv != nullptr && sch_trig_num_updcols(trig) != 0) {
        bool fires = false, missing = false;
        KIV_TRY(updateColumnsChange(ti, trig, row, newRv, &fires, &missing));
        if (!fires || missing) return sOKAY;
    }
    if (tag_ == nullptr) {
        KIV_TRY(psp_createTagEx_rc(nullptr, 1, BLOCK_ALLOCATOR, nullptr, nullptr, &tag_, __FILE__, __LINE__));
    }
    const uint16_t n = sch_trig_num_colrefs(trig);
    Call *call = tagNew<Call>(tag_);
    KIV_VALUE **values = n != 0 ? tagNewArray<KIV_VALUE *>(tag_, n) : nullptr;
    if (call == nullptr || (n != 0 && values == nullptr)) return eNOMEMORY;
    for (uint16_t i = 0; i < n; ++i) {
        SCH_TRIG_COL_INFO_C tc = sch_trig_colref(trig, i);
        KIV_ASSERT(tc != nullptr);
        SCH_COL_INFO_C ci = sch_get_col_by_index(ti, sch_trigcol_colid(tc));
        if (ci == nullptr) return sOKAY;
        // A deleted row has only old values: a column of any kind reads them.
        if (newRv != nullptr && sch_trigcol_ref(tc) != KIV_TRIG_OLD) {
            KIV_COL_VALUE *cv = rv_find_col(newRv, ci);
            if (cv == nullptr) return sOKAY;
            values[i] = &cv->value;
            continue;
        }
        KIV_VALUE *copy = tagNew<KIV_VALUE>(tag_);
        if (copy == nullptr) return eNOMEMORY;
        KIV_VALUE inRow{};
        KIV_TRY(row_get_column(row, ci, &inRow));
        KIV_TRY(sch_col_copy_fcn(ci, copy, &inRow, SIZE_MAX, tag_));
        values[i] = copy;
    }
    call->trig = trig;
    call->values = values;
    if (last_ != nullptr)
        last_->next = call;
    else
        first_ = call;
    last_ = call;
    *chosen = true;
    return sOKAY;
}

KIV_RETCODE RowTriggers::prepare(KIV_DB db, SCH_TBL_INFO_C ti, KIV_ROW *row, KIV_ROW_VALUE newRv, KIV_TRIG_TIMING when,
                                 KIV_TRIG_EVENT event) {
    KIV_ASSERT(db != nullptr && ti != nullptr && row != nullptr);
    KIV_ASSERT((event == KIV_TRIG_DELETE) == (newRv == nullptr) &&
               (event == KIV_TRIG_DELETE || event == KIV_TRIG_UPDATE));
    KIV_ASSERT(first_ == nullptr);
    rv_ = newRv;
    if (db->trigFcn == nullptr) return sOKAY;
    for (SCH_TRIG_INFO_C trig = sch_tbl_triggers(ti); trig != nullptr; trig = trig->next) {
        if (sch_trig_timing(trig) != when || sch_trig_event(trig) != event) continue;
        bool chosen = false;
        if (const KIV_RETCODE rc = choose(ti, trig, row, newRv, &chosen); rc != sOKAY) {
            first_ = last_ = nullptr;
            return rc;
        }
    }
    return sOKAY;
}

KIV_RETCODE RowTriggers::fire(KIV_DB db) const {
    KIV_ASSERT(db != nullptr);
    for (const Call *call = first_; call != nullptr; call = call->next) {
        KIV_ASSERT(db->trigFcn != nullptr && tag_ != nullptr);
        for (uint16_t i = 0; i < sch_trig_num_colrefs(call->trig); ++i) {
            KIV_ASSERT(call->values[i] != nullptr);
            // The trigger's value pointers are the one part of the schema
            // model a row operation sets: they name the values of the row.
            sch_trigcol_set_val(const_cast<SCH_TRIG_COL_INFO>(sch_trig_colref(call->trig, i)), call->values[i]);
        }
        KIV_TRY(db->trigFcn(db->trigSQL, sch_trig_sqltrig(call->trig), rv_ != nullptr ? rv_->tag : tag_));
    }
    return sOKAY;
}

} // namespace kiv
