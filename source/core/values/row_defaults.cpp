// row_defaults.cpp - the values an insert takes for the columns its caller
// left without one: the column's default, the current date or time taken in
// the handle's time zone, a new UUID, or NULL.
//
//   default              column type    value
//   auto                 UUID           a new random UUID
//   auto                 ROWID          none (the insert gives the row id)
//   current_date         DATE           today
//   current_time         TIME           now
//   current_time         TIMETZ         now, with the zone
//   current_timestamp    TIMESTAMP      now
//   current_timestamp    TIMESTAMPTZ    now, with the zone
//   one of these four    any other      eNOTIMPLEMENTED
//   a value (or NULL)                   a copy of it
//   none, column nullable               NULL
//   none, ROWID primary-key column      NULL
//   none                                none
//
// Payloads go in the row value's tag, where its release frees them.
#include "kivdate.h"
#include "kivuuid.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "core/values/value_copy.h"
#include "core/values/values.h"

namespace {

// The class of the pseudo types, markers among them.
constexpr uint32_t kClassMask = 0xF;
constexpr uint32_t kPseudoClass = 0xB;

void present(KIV_VALUE *v, KIV_TYPE type) {
    v->status = vsOKAY;
    v->type = type;
    v->elts = 0;
    v->len = 0;
}

// A pointed-to payload of T in tag, filled by fill; nothing is kept on failure.
template <class T, class Fill>
KIV_RETCODE block(KIV_VALUE *v, KIV_TYPE type, PSP_MEMTAG tag, Fill fill) {
    auto *p = kiv::tagNew<T>(tag);
    if (p == nullptr) return eNOMEMORY;
    const KIV_RETCODE rc = fill(p);
    if (rc != sOKAY) {
        PSP_FREE_MEM(p, tag);
        return rc;
    }
    present(v, type);
    v->vt.pv = p;
    return sOKAY;
}

template <class T, class Fill>
KIV_RETCODE inlineNow(KIV_VALUE *v, KIV_TYPE type, T *field, Fill fill) {
    KIV_TRY(fill(field));
    present(v, type);
    return sOKAY;
}

KIV_RETCODE fromDefault(SCH_COL_INFO_C col, KIV_VALUE *v, PSP_MEMTAG tag, int16_t tz) {
    const KIV_TYPE type = sch_col_data_type(col);
    // A row id's only default is "auto", kept as its text alone: the insert
    // gives the row id.
    if (type == KIV_ROWID && sch_col_defstr(col) != nullptr) return sOKAY;
    const KIV_VALUE *def = sch_col_def(col);
    if (def == nullptr || def->status == vsNOVAL) {
        if (sch_col_nullable(col) || (sch_col_is_pkey_elem(col) && type == KIV_ROWID)) {
            v->status = vsNULL;
            v->type = type;
        }
        return sOKAY;
    }
    switch (def->type) {
        case KIV_DEFAULT_AUTO:
            if (type == KIV_UUID)
                return block<KIV_UUID_T>(v, type, tag, [](KIV_UUID_T *u) {
                    kiv_uuidCreate(u);
                    return sOKAY;
                });
            if (type == KIV_ROWID) return sOKAY;
            return eNOTIMPLEMENTED;
        case KIV_DEFAULT_CURRDATE:
            if (type == KIV_DATE)
                return inlineNow(v, type, &v->vt.dtv, [tz](KIV_PACKED_DATE_T *d) { return kiv_dateToday(tz, d); });
            return eNOTIMPLEMENTED;
        case KIV_DEFAULT_CURRTIME:
            if (type == KIV_TIME)
                return inlineNow(v, type, &v->vt.tmv, [tz](KIV_PACKED_TIME_T *t) { return kiv_timeNow(tz, t); });
            if (type == KIV_TIMETZ)
                return inlineNow(v, type, &v->vt.tmzv, [tz](KIV_PACKED_TIMETZ_T *t) { return kiv_timetzNow(tz, t); });
            return eNOTIMPLEMENTED;
        case KIV_DEFAULT_CURRTIMESTAMP:
            // Local time for a timestamp without zone: the time zone's clock,
            // not the UTC fields of a timestamp with zone.
            if (type == KIV_TIMESTAMP)
                return inlineNow(v, type, &v->vt.tsv,
                                 [tz](KIV_PACKED_TIMESTAMP_T *t) { return kiv_timestampNow(tz, t); });
            if (type == KIV_TIMESTAMPTZ)
                return block<KIV_PACKED_TIMESTAMPTZ_T>(
                    v, type, tag, [tz](KIV_PACKED_TIMESTAMPTZ_T *t) { return kiv_timestamptzNow(tz, t); });
            return eNOTIMPLEMENTED;
        default:
            // No other marker is a value to copy.
            if ((static_cast<uint32_t>(def->type) & kClassMask) == kPseudoClass) return eNOTIMPLEMENTED;
            return kiv::values::copyValue(col, v, def, tag);
    }
}

} // namespace

KIV_RETCODE rv_column_default(SCH_COL_INFO_C col, KIV_VALUE *v, PSP_MEMTAG tag, int16_t tz) {
    if (col == nullptr || v == nullptr) return eINVNULLARG;
    *v = KIV_VALUE{};
    v->status = vsNOVAL;
    return fromDefault(col, v, tag, tz);
}

KIV_RETCODE rv_set_defaults(KIV_ROW_VALUE rv, SCH_TBL_INFO_C ti, const KIV_DB_CONFIGURATION *config) {
    if (rv == nullptr || ti == nullptr || config == nullptr) return eINVNULLARG;
    KIV_ASSERT(sch_tbl_index(ti) == sch_tbl_index(rv->ti));
    KIV_COL_INDEX i = 0;
    for (SCH_COL_INFO_C col = sch_iterate_cols_active(ti, nullptr, KIV_FORWARD); col != nullptr && i < rv->num_values;
         col = sch_iterate_cols_active(ti, col, KIV_FORWARD)) {
        KIV_COL_VALUE *entry = &rv->values[i++];
        entry->ci = col;
        if (entry->value.status != vsNOVAL) continue; // the caller's value
        KIV_TRY(fromDefault(col, &entry->value, rv->tag, config->time_zone));
    }
    return sOKAY;
}
