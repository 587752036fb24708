// schema_drop.cpp - removing tables, columns, keys, references and domains
// from a live schema.
//
// A drop empties the record's slot and lowers the live count; the next-index
// counter stays, so an index is never handed out twice. A dropped column
// keeps its record (without a name) so that rows written before the drop can
// still be decoded. Once a drop has started it does not fail: everything it
// does is freeing and unlinking. The writer finalises the table again after
// dropping columns, keys or references.
#include <strings.h>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "base/containers/list.h"
#include "base/schema/schema.h"
#include "base/schema/schema_read_int.h"

namespace {

template <class T>
void freeField(T *&p, PSP_MEMTAG tag) {
    if (p != nullptr) PSP_FREE_MEM(const_cast<void *>(static_cast<const void *>(p)), tag);
    p = nullptr;
}

// Removes one entry from a list of count items: a list of one is freed,
// otherwise the later entries move down one place.
template <class T>
void removeFromList(T *&list, uint16_t &count, T item, PSP_MEMTAG tag) {
    for (uint16_t i = 0; i < count; ++i) {
        if (list[i] != item) continue;
        if (count == 1) {
            freeField(list, tag);
            count = 0;
            return;
        }
        for (uint16_t j = i; j + 1u < count; ++j) list[j] = list[j + 1u];
        count = static_cast<uint16_t>(count - 1);
        return;
    }
}

// Takes a drawer out of the schema's array and its table's drawer list, tells
// its object that it has none, and frees it. The system drawers are constant
// and stay.
void removeDrawer(SCH_DRAWER_INFO d) {
    if (d == nullptr || d->sch == nullptr) return;
    SCH_INFO sch = d->sch;
    if (d->obj.ptr != nullptr) {
        switch (d->type) {
            case KIV_DRAWER_TABLE:
                if (d->obj.tbl->drawer == d) d->obj.tbl->drawer = nullptr;
                break;
            case KIV_DRAWER_BTREE:
            case KIV_DRAWER_HASH:
            case KIV_DRAWER_RTREE:
                if (d->obj.key->drawer == d) d->obj.key->drawer = nullptr;
                break;
            case KIV_DRAWER_REF:
                if (d->obj.ref->drawer == d) d->obj.ref->drawer = nullptr;
                break;
            case KIV_DRAWER_BLOB:
                if (d->obj.col->drawer == d) d->obj.col->drawer = nullptr;
                break;
        }
    }
    if (d->ndx < sch->next_drawer && sch->drawers[d->ndx] == d) {
        sch->drawers[d->ndx] = nullptr;
        sch->num_drawers--;
    }
    if (d->src_tblid < sch->next_table) {
        SCH_TBL_INFO tbl = sch->tables[d->src_tblid];
        // tbl_ndx is the drawer's position in the list that was built with it;
        // a drawer not yet listed has position 0, which holds the table's own.
        if (tbl != nullptr && tbl->drawers != nullptr && tbl->num_drawers != 0 && tbl->drawers[d->tbl_ndx] == d) {
            tbl->drawers[d->tbl_ndx] = nullptr;
            tbl->num_drawers--;
        }
    }
    PSP_FREE_MEM(d, sch->tag);
}

// A column whose reference goes, and that is a referencing column of other
// references still, takes the latest of them (as finalising them in order
// left it) with its owner table and the owner key's column it matches; a
// column of no reference any more refers to nothing. Links to a reference
// other than the dropped one stay as they are.
void linkToLastReference(SCH_COL_INFO c) {
    c->ref = nullptr;
    c->reftab = nullptr;
    c->refcol = nullptr;
    if (c->num_refs == 0) return;
    SCH_REF_INFO other = c->refs[c->num_refs - 1];
    c->ref = other;
    c->reftab = other->reftab;
    for (uint16_t p = 0; p < other->num_cols; ++p)
        if (other->cols[p] == c && other->refkey != nullptr && p < other->refkey->num_elems)
            c->refcol = other->refkey->elems[p].col;
}

bool domainInUse(SCH_INFO sch, SCH_DOMAIN_INFO dom) {
    for (KIV_TBL_INDEX t = 1; t < sch->next_table; ++t) {
        SCH_TBL_INFO tbl = sch->tables[t];
        if (tbl == nullptr) continue;
        for (KIV_COL_INDEX c = 0; c < tbl->next_col; ++c)
            if (tbl->cols[c] != nullptr && tbl->cols[c]->domain == dom) return true;
    }
    return false;
}

} // namespace

void kiv::schForgetLookups(SCH_INFO sch) {
    KIV_ASSERT(sch != nullptr);
    // The by-name array was allocated with its count in front.
    if (sch->tablesByName != nullptr) PSP_FREE_MEM(reinterpret_cast<size_t *>(sch->tablesByName) - 1, sch->tag);
    sch->tablesByName = nullptr;
    if (sch->llKeys != nullptr) b_llDestroy(sch->llKeys);
    sch->llKeys = nullptr;
    if (sch->llBlobCols != nullptr) b_llDestroy(sch->llBlobCols);
    sch->llBlobCols = nullptr;
}

extern "C" {

KIV_EXPORT KIV_RETCODE sch_ref_drop(SCH_TBL_INFO tbl, KIV_REF_INDEX ndx) {
    if (tbl == nullptr) return eINVNULLARG;
    if (tbl->sch == nullptr) return eBADCAT;
    if (ndx >= tbl->next_ref) return eRANGE;
    SCH_REF_INFO ref = tbl->refs[ndx];
    if (ref == nullptr) return sOKAY;
    PSP_MEMTAG tag = tbl->sch->tag;
    removeDrawer(ref->drawer);
    ref->drawer = nullptr;
    for (uint16_t i = 0; i < ref->num_cols; ++i) {
        SCH_COL_INFO c = ref->cols[i];
        if (c == nullptr) continue;
        removeFromList(c->refs, c->num_refs, ref, tag);
        KIV_ASSERT(c->num_refs == 0 || c->refs != nullptr);
        if (c->num_refs == 0) c->usage = static_cast<uint16_t>(c->usage & ~SCH_COL_USAGE_REF);
        if (c->ref == ref) linkToLastReference(c);
    }
    freeField(ref->cols, tag);
    for (uint16_t i = 0; i < ref->num_sort_cols; ++i) {
        SCH_COL_INFO c = ref->sort_cols[i].col;
        if (c == nullptr) continue;
        removeFromList(c->sortrefs, c->num_sortrefs, ref, tag);
        if (c->num_sortrefs == 0) c->usage = static_cast<uint16_t>(c->usage & ~SCH_COL_USAGE_SORTREF);
    }
    if (ref->ref_col_vals != nullptr) {
        // A value copied into a tag is freed from it; one with no tag only
        // points at its holder's payload.
        for (uint16_t i = 0; i < ref->num_cols; ++i) {
            KIV_VALUE *v = &ref->ref_col_vals[i].value;
            const KIV_TYPE_INFO *ti = b_typeGetInfo(v->type);
            if (v->status == vsOKAY && v->tag != nullptr && ti != nullptr && ti->free_fcn != nullptr)
                ti->free_fcn(v, v->tag);
        }
        freeField(ref->ref_col_vals, tag);
    }
    freeField(ref->sort_cols, tag);
    SCH_TBL_INFO owner = ref->reftab;
    if (owner != nullptr && ref->owner_ndx < owner->next_own && owner->owners[ref->owner_ndx] == ref) {
        owner->owners[ref->owner_ndx] = nullptr;
        owner->num_owns = static_cast<KIV_REF_INDEX>(owner->num_owns - 1);
    }
    freeField(ref->name, tag);
    tbl->refs[ndx] = nullptr;
    tbl->num_refs = static_cast<KIV_REF_INDEX>(tbl->num_refs - 1);
    PSP_FREE_MEM(ref, tag);
    return sOKAY;
}

KIV_EXPORT void sch_key_drop_fcn(SCH_KEY_INFO key) {
    if (key == nullptr || key->table == nullptr || key->table->sch == nullptr) return;
    SCH_TBL_INFO tbl = key->table;
    PSP_MEMTAG tag = tbl->sch->tag;
    kiv::schForgetLookups(tbl->sch);
    removeDrawer(key->drawer);
    key->drawer = nullptr;
    for (uint16_t i = 0; i < key->num_elems; ++i) {
        SCH_COL_INFO c = key->elems[i].col;
        if (c == nullptr) continue;
        removeFromList(c->keys, c->num_keys, key, tag);
        if (c->num_keys == 0) c->usage = static_cast<uint16_t>(c->usage & ~SCH_COL_USAGE_KEY);
        if (c->key == key) {
            c->key = nullptr;
            c->keyid = KIV_NO_INDEX;
        }
    }
    freeField(key->elems, tag);
    key->num_elems = 0;
    sch_key_clear_shortcuts(key);
    freeField(key->type_text, tag);
    freeField(key->name, tag);
    if (tbl->pkey == key) tbl->pkey = nullptr;
    if (key->method == KIV_KEY_METHOD_AVL) {
        // The record stays in the key array; only its AVL slot goes.
        if (key->avl_ndx < tbl->next_avl && tbl->avls[key->avl_ndx] == key) {
            tbl->avls[key->avl_ndx] = nullptr;
            tbl->num_avls = static_cast<KIV_KEY_INDEX>(tbl->num_avls - 1);
        }
        return;
    }
    tbl->num_keys = static_cast<KIV_KEY_INDEX>(tbl->num_keys - 1);
    if (key->ndx < tbl->next_key && tbl->keys[key->ndx] == key) tbl->keys[key->ndx] = nullptr;
    PSP_FREE_MEM(key, tag);
}

KIV_EXPORT KIV_RETCODE sch_dom_drop(SCH_DOMAIN_INFO dom) {
    if (dom == nullptr) return eINVNULLARG;
    SCH_INFO sch = dom->sch;
    if (sch == nullptr) return eBADCAT;
    if (domainInUse(sch, dom)) return sOKAY;
    PSP_MEMTAG tag = sch->tag;
    if (dom->ndx < sch->next_domain && sch->domains[dom->ndx] == dom) {
        sch->domains[dom->ndx] = nullptr;
        sch->num_domains = static_cast<KIV_DOM_INDEX>(sch->num_domains - 1);
    }
    if (dom->def.status == vsOKAY && dom->def.type == dom->type.type && dom->type.type_info != nullptr &&
        dom->type.type_info->free_fcn != nullptr)
        dom->type.type_info->free_fcn(&dom->def, tag);
    freeField(dom->defstr, tag);
    freeField(dom->format, tag);
    freeField(dom->name, tag);
    freeField(dom->type.check_str, tag);
    freeField(dom->type.check_name, tag);
    PSP_FREE_MEM(dom, tag);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_col_drop_not_null(SCH_COL_INFO col) {
    if (col == nullptr) return eINVNULLARG;
    if (col->table == nullptr || col->table->sch == nullptr) return eBADCAT;
    col->not_null = KIV_FALSE;
    freeField(col->not_null_cname, col->table->sch->tag);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_tbl_col_drop(SCH_COL_INFO col) {
    if (col == nullptr) return eINVNULLARG;
    SCH_TBL_INFO tbl = col->table;
    if (tbl == nullptr || tbl->sch == nullptr) return eBADCAT;
    if (col->name == nullptr) return eBADCAT; // dropped already
    PSP_MEMTAG tag = tbl->sch->tag;
    kiv::schForgetLookups(tbl->sch);
    if (col->not_null) freeField(col->not_null_cname, tag);
    freeField(col->name, tag);
    removeDrawer(col->drawer);
    col->drawer = nullptr;
    if (SCH_DOMAIN_INFO dom = col->domain; dom != nullptr) {
        // Rows written before the drop still hold a value of the domain's
        // type; the column keeps that type so that they can be skipped. The
        // texts stay with the domain.
        if (col->type.type == KIV_NOVAL) {
            col->type = *kiv::schDomainColumnType(dom);
            col->type.check_str = nullptr;
            col->type.check_name = nullptr;
        }
        col->domain = nullptr;
        KIV_RETCODE rc = sch_dom_drop(dom);
        KIV_ASSERT(rc == sOKAY);
        (void)rc;
    }
    // The column was live, so it was counted.
    KIV_ASSERT(tbl->num_cols > 0 && tbl->num_cols <= tbl->next_col);
    tbl->num_cols = static_cast<KIV_COL_INDEX>(tbl->num_cols - 1);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_tbl_drop(SCH_TBL_INFO tbl) {
    if (tbl == nullptr) return eINVNULLARG;
    SCH_INFO sch = tbl->sch;
    if (sch == nullptr) return eBADCAT;
    if (tbl->ndx >= sch->next_table) return eRANGE;
    PSP_MEMTAG tag = sch->tag;
    freeField(tbl->name, tag);
    freeField(tbl->check_str, tag);
    freeField(tbl->check_name, tag);
    if (tbl->refs != nullptr) {
        for (KIV_REF_INDEX i = 0; i < tbl->next_ref; ++i) {
            KIV_RETCODE rc = sch_ref_drop(tbl, i);
            KIV_ASSERT(rc == sOKAY);
            (void)rc;
        }
    }
    if (tbl->keys != nullptr) {
        for (KIV_KEY_INDEX i = 0; i < tbl->next_key; ++i) {
            SCH_KEY_INFO key = tbl->keys[i];
            if (key == nullptr) continue;
            freeField(key->elems, tag);
            freeField(key->type_text, tag);
            freeField(key->name, tag);
            tbl->keys[i] = nullptr;
            KIV_ASSERT(tbl->num_keys > 0);
            tbl->num_keys = static_cast<KIV_KEY_INDEX>(tbl->num_keys - 1);
            PSP_FREE_MEM(key, tag);
        }
    }
    freeField(tbl->cols, tag);
    freeField(tbl->active_ndx, tag);
    if (tbl->struct_layouts != nullptr) freeField(tbl->struct_layouts[0].fields, tag);
    freeField(tbl->struct_layouts, tag);
    freeField(tbl->keys, tag);
    freeField(tbl->avls, tag);
    freeField(tbl->refs, tag);
    freeField(tbl->owners, tag);
    tbl->pkey = nullptr;
    // Every reference and key went with the table.
    KIV_ASSERT(tbl->num_keys == 0);
    if (sch->tables[tbl->ndx] == tbl) {
        sch->tables[tbl->ndx] = nullptr;
        sch->num_tables = static_cast<KIV_TBL_INDEX>(sch->num_tables - 1);
    }
    kiv::schForgetLookups(sch);
    PSP_FREE_MEM(tbl, tag);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_tbl_drawers_drop(SCH_TBL_INFO tbl) {
    if (tbl == nullptr) return eINVNULLARG;
    SCH_INFO sch = tbl->sch;
    if (sch == nullptr) return eBADCAT;
    KIV_RETCODE rc = sOKAY;
    // Each removal empties the drawer's slot in the list and lowers the
    // count, so the list's length is taken first.
    SCH_DRAWER_INFO *list = tbl->drawers;
    const uint32_t n = tbl->num_drawers;
    SCH_DRAWER_INFO own = tbl->drawer;
    if (own != nullptr) {
        if (own->ndx < sch->next_drawer)
            removeDrawer(own);
        else
            rc = eRANGE;
        tbl->drawer = nullptr;
    }
    if (list != nullptr) {
        for (uint32_t i = 1; i < n; ++i) {
            SCH_DRAWER_INFO d = list[i];
            if (d != nullptr && d->ndx < sch->next_drawer && sch->drawers[d->ndx] == d) removeDrawer(d);
        }
        freeField(tbl->drawers, sch->tag);
        tbl->num_drawers = 0;
    }
    return rc;
}

KIV_EXPORT KIV_RETCODE sch_trig_drop(SCH_TBL_INFO tbl, const char *name) {
    if (tbl == nullptr || name == nullptr) return eINVNULLARG;
    for (SCH_TRIG_INFO *link = &tbl->triggers; *link != nullptr; link = &(*link)->next) {
        SCH_TRIG_INFO trig = *link;
        if (trig->name == nullptr || strcasecmp(trig->name, name) != 0) continue;
        *link = trig->next;
        trig->next = nullptr;
        return sOKAY;
    }
    return eNOTFOUND;
}

} // extern "C"
