/*
 * schema_union.cpp - whether two schema models may serve one union of
 * databases.
 *
 * Rows of every member of a union are read through the first member's
 * schema, so the members' catalogs must agree on everything that shapes
 * tables, rows, keys and references. The comparison walks both models in
 * step and stops at the first difference. Texts compare without regard to
 * case. A "one-sided" text (check texts, names of keys and references,
 * defaults, formats) is compared only when the first schema has it: the
 * first member decides what the union relies on.
 */
#include <strings.h>

#include "psp/psp_retcode.h"
#include "base/schema/schema.h"
#include "base/schema/schema_read_int.h"
#include "base/types/value.h"

namespace {

constexpr KIV_RETCODE kMismatch = eUNIONCATMISMATCH;

bool sameText(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) return a == b;
    return strcasecmp(a, b) == 0;
}

// When the first has the text, the second must have the same one.
bool sameOneSided(const char *first, const char *second) { return first == nullptr || sameText(first, second); }

// Two character columns collate alike when both or neither use a locale and,
// when they do, their schemas name the same locale. Each schema makes its own
// locale object, so the objects themselves never compare equal.
bool sameCollation(SCH_COL_INFO_C a, SCH_COL_INFO_C b) {
    SCH_TYPE_INFO_C ta = kiv::schColType(a);
    SCH_TYPE_INFO_C tb = kiv::schColType(b);
    if ((ta->x.chr.use_locale != KIV_FALSE) != (tb->x.chr.use_locale != KIV_FALSE)) return false;
    if ((ta->x.chr.locale == nullptr) != (tb->x.chr.locale == nullptr)) return false;
    if (ta->x.chr.locale == nullptr) return true;
    return sameText(sch_locale_text(a->table->sch), sch_locale_text(b->table->sch));
}

bool sameTypeDetail(SCH_COL_INFO_C a, SCH_COL_INFO_C b) {
    SCH_TYPE_INFO_C ta = kiv::schColType(a);
    SCH_TYPE_INFO_C tb = kiv::schColType(b);
    const KIV_TYPE type = ta->type;
    if (kiv::isLob(type)) return true;
    switch (kiv::typeClass(type)) {
        case kiv::kClassChar:
            return ta->x.chr.len == tb->x.chr.len && sameCollation(a, b);
        case kiv::kClassBinary:
            return ta->x.bin.len == tb->x.bin.len;
        case kiv::kClassDecimal:
            return ta->x.dec.prec == tb->x.dec.prec && ta->x.dec.scale == tb->x.dec.scale;
        case kiv::kClassDateTime:
            return type == KIV_DATE || ta->x.tim.prec == tb->x.tim.prec;
        default:
            return true;
    }
}

// Walks two parents' items in step with the schema's iterator, comparing
// each pair with `same`; the walks must end together.
template <class Parent, class Item, class Same>
KIV_RETCODE inStep(Parent p1, Parent p2, Item (*iterate)(Parent, Item, KIV_DIRECTION), Same same) {
    Item a = iterate(p1, nullptr, KIV_FORWARD);
    Item b = iterate(p2, nullptr, KIV_FORWARD);
    for (; a != nullptr && b != nullptr; a = iterate(p1, a, KIV_FORWARD), b = iterate(p2, b, KIV_FORWARD))
        KIV_TRY(same(a, b));
    return a == nullptr && b == nullptr ? sOKAY : kMismatch;
}

KIV_RETCODE verdict(bool same) { return same ? sOKAY : kMismatch; }

KIV_RETCODE compareKey(SCH_KEY_INFO_C k1, SCH_KEY_INFO_C k2) {
    if (k1->ndx != k2->ndx || k1->type != k2->type || k1->method != k2->method || k1->restr != k2->restr ||
        k1->num_elems != k2->num_elems || k1->refcount != k2->refcount || k1->byte_len != k2->byte_len ||
        k1->has_value_off != k2->has_value_off || !sameOneSided(k1->name, k2->name)) {
        return kMismatch;
    }
    return inStep(k1, k2, sch_iterate_key_elems, [](SCH_ELEM_INFO_C e1, SCH_ELEM_INFO_C e2) {
        return verdict(e1->ndx == e2->ndx && e1->dir == e2->dir);
    });
}

KIV_RETCODE compareRef(SCH_REF_INFO_C r1, SCH_REF_INFO_C r2) {
    if (r1->ndx != r2->ndx || r1->owner_ndx != r2->owner_ndx || r1->on_update != r2->on_update ||
        r1->on_delete != r2->on_delete || r1->num_cols != r2->num_cols || r1->num_sort_cols != r2->num_sort_cols ||
        !sameOneSided(r1->name, r2->name)) {
        return kMismatch;
    }
    KIV_TRY(inStep(r1, r2, sch_iterate_ref_cols, sch_col_union_compatible));
    return inStep(r1, r2, sch_iterate_sort_cols, [](SCH_SORT_INFO_C s1, SCH_SORT_INFO_C s2) {
        return verdict(s1->ndx == s2->ndx && s1->order == s2->order);
    });
}

KIV_RETCODE compareTable(SCH_TBL_INFO_C t1, SCH_TBL_INFO_C t2) {
    if (t1->ndx != t2->ndx || !sameText(t1->name, t2->name) || t1->max_rows != t2->max_rows ||
        t1->num_cols != t2->num_cols || t1->num_keys != t2->num_keys || t1->num_refs != t2->num_refs ||
        !sameOneSided(t1->check_str, t2->check_str) || !sameOneSided(t1->check_name, t2->check_name)) {
        return kMismatch;
    }
    // Dropped columns too: stored rows still hold their values.
    KIV_TRY(inStep(t1, t2, sch_iterate_cols, sch_col_union_compatible));
    KIV_TRY(inStep(t1, t2, sch_iterate_keys, compareKey));
    return inStep(t1, t2, sch_iterate_refs, compareRef);
}

} // namespace

extern "C" {

KIV_RETCODE sch_col_union_compatible(SCH_COL_INFO_C c1, SCH_COL_INFO_C c2) {
    if (c1 == nullptr || c2 == nullptr) return c1 == c2 ? sOKAY : kMismatch;
    if (c1->ndx != c2->ndx || !sameText(c1->name, c2->name) || c1->not_null != c2->not_null || c1->width != c2->width ||
        c1->keyid != c2->keyid || c1->usage != c2->usage || c1->ptr != c2->ptr ||
        c1->has_value_off != c2->has_value_off) {
        return kMismatch;
    }
    if (!sameOneSided(c1->not_null_cname, c2->not_null_cname) || !sameOneSided(c1->defstr, c2->defstr) ||
        !sameOneSided(c1->format, c2->format)) {
        return kMismatch;
    }
    SCH_TYPE_INFO_C t1 = kiv::schColType(c1);
    SCH_TYPE_INFO_C t2 = kiv::schColType(c2);
    const bool typed1 = t1->type_info != nullptr;
    const bool typed2 = t2->type_info != nullptr;
    if (typed1 != typed2) return kMismatch;
    if (!typed1) return sOKAY;
    if (t1->type != t2->type || t1->elems != t2->elems) return kMismatch;
    return sameTypeDetail(c1, c2) ? sOKAY : kMismatch;
}

KIV_RETCODE sch_union_compatible(SCH_INFO_C s1, SCH_INFO_C s2) {
    if (s1 == nullptr || s2 == nullptr) return s1 == s2 ? sOKAY : kMismatch;
    if (s1->catver != s2->catver || s1->num_tables != s2->num_tables || s1->num_columns != s2->num_columns) {
        return kMismatch;
    }
    // From index 0: the system-files table is compared too.
    return inStep(s1, s2, sch_iterate_all_tables, compareTable);
}

} // extern "C"
