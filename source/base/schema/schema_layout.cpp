// schema_layout.cpp - byte layout of row, key, sort-area and bucket buffers,
// and the finalising of a table that fixes them.
//
// Rows, keys and the sort areas of references are flat buffers: each value
// at its type's alignment, then one has-value byte per nullable value. A row
// buffer has the AVL links, joins and column statuses in front of the column
// data. The expanded item encodings copy these buffers as they are, so the
// layout is part of the stored format. The _with_mult variants recompute the
// layout for databases whose UTF-8 character columns keep fewer than 4 bytes
// per character.
#include <cstring>

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "base/schema/schema.h"
#include "base/schema/schema_read_int.h"
#include "base/types/value.h"
#include "psp/tag_new.h"

namespace {

constexpr uint32_t kMaxByteLen = 65535;
constexpr uint32_t kStoredMult = 4; // bytes per character the stored lengths allow

// Bucket of a hash key: 31 entries of 40 bytes, then 31 keys, then 31 slots.
constexpr size_t kBucketEntries = 31;
constexpr size_t kBucketLen = kBucketEntries * 40;
constexpr size_t kBucketIdLen = kBucketEntries * 8;

// Row buffer areas: one KIV_AVL per AVL key, one KIV_JOIN per reference, one
// VAL_STATUS per active column.
constexpr size_t kAvlLen = 24;
constexpr size_t kJoinLen = 8;
constexpr size_t kStatusLen = 4;

size_t align8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

using kiv::schColIsLob;
using kiv::schColIsWide;
using kiv::schColType;

bool isActive(SCH_COL_INFO_C col) { return col != nullptr && col->name != nullptr; }

bool isSysTable(SCH_TBL_INFO_C tbl) {
    return tbl == sch_get_sysfiles_table() || (tbl->name != nullptr && strcmp(tbl->name, SCH_SYSFILES_TABLE_NAME) == 0);
}

ALIGN_TYPE alignOf(SCH_TYPE_INFO_C t) {
    const KIV_TYPE_INFO *ti = t->type_info != nullptr ? t->type_info : b_typeGetInfoEx(t->type, KIV_TRUE);
    return ti != nullptr ? ti->ext_align : ALN_CHAR;
}

// Bytes a value of the type takes in a buffer; eBADCAT for a type without a
// length or a length that does not fit 16 bits.
KIV_RETCODE byteLen(SCH_TYPE_INFO_C t, uint32_t *out) {
    const uint32_t n = t->elems != 0 ? t->elems : 1;
    uint32_t len = 0;
    switch (t->type) {
        case KIV_INT8:
        case KIV_UINT8:
            len = n;
            break;
        case KIV_INT16:
        case KIV_UINT16:
            len = 2 * n;
            break;
        case KIV_INT32:
        case KIV_UINT32:
        case KIV_FLOAT:
        case KIV_BOOL:
            len = 4 * n;
            break;
        case KIV_INT64:
        case KIV_UINT64:
        case KIV_DOUBLE:
            len = 8 * n;
            break;
        case KIV_DATE:
        case KIV_TIME:
            len = 4;
            break;
        case KIV_TIMETZ:
        case KIV_TIMESTAMP:
        case KIV_ROWID:
            len = 8;
            break;
        case KIV_TIMESTAMPTZ:
            len = 12;
            break;
        case KIV_BCD:
            len = 37;
            break;
        case KIV_UUID:
            len = 16;
            break;
        case KIV_CHAR:
        case KIV_VARCHAR:
        case KIV_WCHAR:
        case KIV_WCHAR_UTF8:
        case KIV_WVARCHAR:
        case KIV_WVARCHAR_UTF8:
            len = t->x.chr.len;
            break;
        case KIV_BINARY:
            len = t->x.bin.len;
            break;
        case KIV_VARBINARY:
            len = static_cast<uint32_t>(t->x.bin.len) + 2;
            break;
        case KIV_BLOB:
        case KIV_CLOB:
        case KIV_WCLOB:
        case KIV_WCLOB_UTF8:
            len = 0;
            break;
        default:
            return eBADCAT;
    }
    if (len > kMaxByteLen) return eBADCAT;
    *out = len;
    return sOKAY;
}

// Computes the column's byte length and stores it in its effective type.
KIV_RETCODE colByteLen(SCH_COL_INFO col, uint32_t *len) {
    SCH_TYPE_INFO t = schColType(col);
    const KIV_RETCODE rc = byteLen(t, len);
    if (rc == sOKAY) t->byte_len = static_cast<uint16_t>(*len);
    return rc;
}

// The length of a column when characters take mult bytes.
uint32_t multLen(SCH_COL_INFO_C col, uint32_t mult) {
    SCH_TYPE_INFO_C t = schColType(col);
    if (!kiv::isUtf8Text(t->type) || t->byte_len == 0) return t->byte_len;
    return ((t->byte_len - 1u) / 4u) * mult + 1u;
}

bool isPkeyElem(SCH_COL_INFO_C col) {
    SCH_KEY_INFO_C pk = col->table != nullptr ? col->table->pkey : nullptr;
    if (pk == nullptr) return false;
    for (uint16_t i = 0; i < pk->num_elems; ++i)
        if (pk->elems[i].col == col) return true;
    return false;
}

// A row or key value has a has-value byte unless it is declared not-null or
// belongs to the primary key.
bool nullable(SCH_COL_INFO_C col) { return !col->not_null && !isPkeyElem(col); }

uint32_t alignTo(uint32_t off, ALIGN_TYPE a) { return psp_align(off, a); }

KIV_RETCODE layoutColumns(SCH_TBL_INFO tbl) {
    uint32_t off = 0;
    ALIGN_TYPE maxAlign = ALN_CHAR;
    for (KIV_COL_INDEX i = 0; i < tbl->next_col; ++i) {
        SCH_COL_INFO col = tbl->cols[i];
        if (!isActive(col)) continue;
        KIV_ASSERT(col->table == tbl && col->ndx == i);
        uint32_t len = 0;
        KIV_TRY(colByteLen(col, &len));
        if (schColIsLob(col)) {
            col->ptr = 0;
            continue;
        }
        const ALIGN_TYPE a = alignOf(schColType(col));
        if (a > maxAlign) maxAlign = a;
        col->ptr = alignTo(off, a);
        off = col->ptr + len;
        if (off > UINT32_MAX - kMaxByteLen) return eBADCAT;
    }
    tbl->has_value_off = off;
    for (KIV_COL_INDEX i = 0; i < tbl->next_col; ++i) {
        SCH_COL_INFO col = tbl->cols[i];
        if (!isActive(col)) continue;
        col->has_value_off = nullable(col) ? off++ : 0;
    }
    tbl->byte_len = alignTo(off, maxAlign);
    return sOKAY;
}

KIV_RETCODE layoutSortArea(SCH_REF_INFO ref) {
    uint32_t off = 0;
    for (uint16_t i = 0; i < ref->num_sort_cols; ++i) {
        SCH_SORT_INFO s = &ref->sort_cols[i];
        if (s->col == nullptr) return eBADCAT;
        uint32_t len = 0;
        KIV_TRY(colByteLen(s->col, &len));
        s->ptr = alignTo(off, alignOf(schColType(s->col)));
        off = s->ptr + len;
    }
    for (uint16_t i = 0; i < ref->num_sort_cols; ++i) {
        SCH_SORT_INFO s = &ref->sort_cols[i];
        s->has_value_off = !s->col->not_null ? off++ : 0;
    }
    ref->sort_byte_len = off;
    return sOKAY;
}

void markCompact(SCH_DRAWER_INFO d) {
    if (d != nullptr && d->sch != nullptr) d->compact = KIV_TRUE;
}

KIV_BOOL_T keyHasWide(SCH_KEY_INFO_C key) {
    for (uint16_t i = 0; i < key->num_elems; ++i)
        if (schColIsWide(key->elems[i].col)) return KIV_TRUE;
    return KIV_FALSE;
}

// The table's drawers: its own, then its keys', references' and active
// large-object columns', each told its position.
KIV_RETCODE buildDrawerList(SCH_TBL_INFO tbl) {
    const size_t cap = 1u + tbl->next_key + tbl->next_ref + tbl->next_col;
    auto *list = kiv::tagNewArray<SCH_DRAWER_INFO>(tbl->sch->tag, cap);
    if (list == nullptr) return eNOMEMORY;
    uint32_t n = 0;
    auto add = [&](SCH_DRAWER_INFO d) {
        if (d == nullptr) return;
        KIV_ASSERT(n < cap);
        d->tbl_ndx = n;
        list[n++] = d;
    };
    add(tbl->drawer);
    for (KIV_KEY_INDEX i = 0; i < tbl->next_key; ++i)
        if (tbl->keys[i] != nullptr) add(tbl->keys[i]->drawer);
    for (KIV_REF_INDEX i = 0; i < tbl->next_ref; ++i)
        if (tbl->refs[i] != nullptr) add(tbl->refs[i]->drawer);
    for (KIV_COL_INDEX i = 0; i < tbl->next_col; ++i) {
        SCH_COL_INFO col = tbl->cols[i];
        if (isActive(col) && schColIsLob(col)) add(col->drawer);
    }
    if (tbl->drawers != nullptr) PSP_FREE_MEM(tbl->drawers, tbl->sch->tag);
    tbl->drawers = list;
    tbl->num_drawers = n;
    return sOKAY;
}

KIV_RETCODE buildActiveList(SCH_TBL_INFO tbl) {
    if (tbl->num_cols >= tbl->next_col) return sOKAY;
    auto *list = kiv::tagNewArray<KIV_COL_INDEX>(tbl->sch->tag, (tbl->num_cols + 1u));
    if (list == nullptr) return eNOMEMORY;
    KIV_COL_INDEX n = 0;
    for (KIV_COL_INDEX i = 0; i < tbl->next_col; ++i) {
        if (!isActive(tbl->cols[i])) continue;
        if (n == tbl->num_cols) {
            n = static_cast<KIV_COL_INDEX>(n + 1); // more active columns than counted
            break;
        }
        KIV_ASSERT(n < tbl->num_cols + 1u);
        list[n++] = i;
    }
    if (n != tbl->num_cols) {
        PSP_FREE_MEM(list, tbl->sch->tag);
        return eBADCAT;
    }
    if (tbl->active_ndx != nullptr) PSP_FREE_MEM(tbl->active_ndx, tbl->sch->tag);
    tbl->active_ndx = list;
    return sOKAY;
}

// The column's type when a comparison may read the element in place from a
// stored key: a scalar integer of 16, 32 or 64 bits; KIV_NOVAL otherwise.
KIV_TYPE storedIntegerType(SCH_COL_INFO_C col) {
    SCH_TYPE_INFO_C t = schColType(col);
    if (t->elems != 0 || t->type_info == nullptr) return KIV_NOVAL;
    switch (t->type) {
        case KIV_INT64:
        case KIV_UINT64:
        case KIV_INT32:
        case KIV_UINT32:
        case KIV_INT16:
        case KIV_UINT16:
            return t->type;
        default:
            return KIV_NOVAL;
    }
}

// Walks the key's elements with the lengths of multiplier mult; reports the
// end of the values, the buffer length and (for elem) its offset, length and
// has-value byte.
struct KeyWalk {
    uint32_t valuesEnd = 0;
    uint32_t byteLen = 0;
    uint32_t elemOff = 0;
    uint32_t elemLen = 0;
    uint32_t elemHasValue = 0;
};

KeyWalk walkKey(SCH_KEY_INFO_C key, uint32_t mult, SCH_ELEM_INFO_C elem) {
    KeyWalk w;
    uint32_t off = 0;
    ALIGN_TYPE maxAlign = ALN_CHAR;
    for (uint16_t i = 0; i < key->num_elems; ++i) {
        SCH_COL_INFO_C col = key->elems[i].col;
        if (col == nullptr) continue;
        uint32_t len = 0;
        const uint32_t at = sch_col_offset_ex(col, off, mult, &len);
        const ALIGN_TYPE a = alignOf(schColType(col));
        if (a > maxAlign) maxAlign = a;
        if (&key->elems[i] == elem) {
            w.elemOff = at;
            w.elemLen = len;
        }
        off = at + len;
    }
    w.valuesEnd = off;
    for (uint16_t i = 0; i < key->num_elems; ++i) {
        SCH_COL_INFO_C col = key->elems[i].col;
        if (col == nullptr || !nullable(col)) continue;
        if (&key->elems[i] == elem) w.elemHasValue = off;
        ++off;
    }
    w.byteLen = key->num_elems == 0 ? 0 : alignTo(off, maxAlign);
    return w;
}

// The same for the active columns of a table.
struct TableWalk {
    uint32_t valuesEnd = 0;
    uint32_t byteLen = 0;
    uint32_t colOff = 0;
    uint32_t colLen = 0;
};

TableWalk walkTable(SCH_TBL_INFO_C tbl, uint32_t mult, SCH_COL_INFO_C which) {
    TableWalk w;
    uint32_t off = 0;
    uint32_t nullables = 0;
    ALIGN_TYPE maxAlign = ALN_CHAR;
    for (KIV_COL_INDEX i = 0; i < tbl->next_col; ++i) {
        SCH_COL_INFO_C col = tbl->cols[i];
        if (!isActive(col)) continue;
        if (nullable(col)) ++nullables;
        if (schColIsLob(col)) continue; // no place in the column data
        uint32_t len = 0;
        const uint32_t at = sch_col_offset_ex(col, off, mult, &len);
        const ALIGN_TYPE a = alignOf(schColType(col));
        if (a > maxAlign) maxAlign = a;
        if (col == which) {
            w.colOff = at;
            w.colLen = len;
        }
        off = at + len;
    }
    w.valuesEnd = off;
    w.byteLen = alignTo(off + nullables, maxAlign);
    return w;
}

bool storedLayout(SCH_TBL_INFO_C tbl, uint32_t mult) {
    return mult == kStoredMult || tbl == nullptr || isSysTable(tbl);
}

// The row struct at mult bytes a character into fields (one per active
// column): each value at its type's alignment after the one before, the
// has-value bytes of the nullable columns in one block after the last value.
SCH_STRUCT_LAYOUT structLayout(SCH_TBL_INFO_C tbl, uint32_t mult, SCH_STRUCT_FIELD *fields) {
    KIV_ASSERT(!storedLayout(tbl, mult));
    const TableWalk w = walkTable(tbl, mult, nullptr);
    uint32_t end = 0, hvNext = 0, n = 0;
    for (KIV_COL_INDEX i = 0; i < tbl->next_col; ++i) {
        SCH_COL_INFO_C col = tbl->cols[i];
        if (!isActive(col)) continue;
        KIV_ASSERT(n < tbl->num_cols);
        SCH_STRUCT_FIELD &f = fields[n++];
        f = SCH_STRUCT_FIELD{};
        f.srcHvo = col->has_value_off;
        if (!schColIsLob(col)) {
            f.src = col->ptr;
            f.srcLen = schColType(col)->byte_len;
            f.off = sch_col_offset_ex(col, end, mult, &f.len);
            end = f.off + f.len;
        }
        if (f.srcHvo != 0) f.hvo = w.valuesEnd + hvNext++;
        KIV_ASSERT(f.off + f.len <= w.valuesEnd && f.len <= f.srcLen && (f.hvo == 0 || f.hvo < w.byteLen));
    }
    KIV_ASSERT(n == tbl->num_cols && end == w.valuesEnd);
    return SCH_STRUCT_LAYOUT{w.byteLen, fields};
}

void freeStructLayouts(SCH_TBL_INFO tbl, PSP_MEMTAG tag) {
    if (tbl->struct_layouts == nullptr) return;
    PSP_FREE_MEM(tbl->struct_layouts[0].fields, tag);
    PSP_FREE_MEM(tbl->struct_layouts, tag);
    tbl->struct_layouts = nullptr;
}

// The struct layouts of a finalized table, made anew (the columns may have
// changed since the last finalization).
KIV_RETCODE buildStructLayouts(SCH_TBL_INFO tbl) {
    const PSP_MEMTAG tag = tbl->sch->tag;
    if (isSysTable(tbl)) { // its struct is the stored layout at every multiplier
        freeStructLayouts(tbl, tag);
        return sOKAY;
    }
    const size_t perMult = tbl->num_cols != 0 ? tbl->num_cols : 1u;
    auto *layouts = kiv::tagNewArray<SCH_STRUCT_LAYOUT>(tag, SCH_STRUCT_MULTS);
    auto *fields = kiv::tagNewArray<SCH_STRUCT_FIELD>(tag, SCH_STRUCT_MULTS * perMult);
    if (layouts == nullptr || fields == nullptr) {
        if (layouts != nullptr) PSP_FREE_MEM(layouts, tag);
        if (fields != nullptr) PSP_FREE_MEM(fields, tag);
        return eNOMEMORY;
    }
    for (uint32_t m = 0; m < SCH_STRUCT_MULTS; ++m) layouts[m] = structLayout(tbl, m + 1, fields + m * perMult);
    freeStructLayouts(tbl, tag);
    tbl->struct_layouts = layouts;
    return sOKAY;
}

// A finalized table whole: counters within their capacities, every live
// record at its own index and owned by the table, column values inside the
// value area and their has-value bytes behind it, key parts naming live
// columns of the table, sort areas holding their columns, the drawer list
// numbered in order, and the row
// buffer's areas one after the other. Run after every finalization in
// assertion builds.
void checkFinalizedTable(SCH_TBL_INFO_C tbl) {
    KIV_ASSERT_MSG(tbl->num_cols <= tbl->next_col && tbl->next_col <= tbl->max_col, "%s: columns %u/%u/%u",
                   tbl->name != nullptr ? tbl->name : "?", tbl->num_cols, tbl->next_col, tbl->max_col);
    KIV_ASSERT(tbl->num_keys <= tbl->next_key && tbl->next_key <= tbl->max_keys);
    KIV_ASSERT(tbl->has_value_off <= tbl->byte_len);
    KIV_COL_INDEX active = 0;
    for (KIV_COL_INDEX i = 0; i < tbl->next_col; ++i) {
        SCH_COL_INFO_C col = tbl->cols[i];
        if (!isActive(col)) continue;
        KIV_ASSERT(col->ndx == i && col->table == tbl);
        KIV_ASSERT(tbl->active_ndx == nullptr || tbl->active_ndx[active] == i);
        ++active;
        if (schColIsLob(col)) continue;
        KIV_ASSERT_MSG(col->ptr <= tbl->has_value_off, "column %u at %u past the values' end %u", i, col->ptr,
                       tbl->has_value_off);
        KIV_ASSERT(col->has_value_off == 0 ||
                   (col->has_value_off >= tbl->has_value_off && col->has_value_off < tbl->byte_len));
    }
    KIV_ASSERT_MSG(active == tbl->num_cols, "%u active columns, %u counted", active, tbl->num_cols);
    for (KIV_KEY_INDEX k = 0; k < tbl->next_key; ++k) {
        SCH_KEY_INFO_C key = tbl->keys[k];
        if (key == nullptr) continue;
        KIV_ASSERT(key->ndx == k && key->table == tbl);
        KIV_ASSERT(key->has_value_off <= key->byte_len || key->num_elems == 0);
        for (uint16_t e = 0; e < key->num_elems; ++e) {
            SCH_ELEM_INFO_C el = &key->elems[e];
            KIV_ASSERT(el->col != nullptr && el->col->table == tbl);
            KIV_ASSERT_MSG(el->col->ndx < tbl->next_col && tbl->cols[el->col->ndx] == el->col, "key %u part %u", k, e);
            KIV_ASSERT(el->ptr <= key->has_value_off);
            KIV_ASSERT(el->has_value_off == 0 ||
                       (el->has_value_off >= key->has_value_off && el->has_value_off < key->byte_len));
            KIV_ASSERT(el->stored_int == storedIntegerType(el->col));
            // The places made at finalization are where a walk of the key
            // puts the element.
            for (uint32_t m = 1; key->struct_lens[0] != 0 && m <= SCH_STRUCT_MULTS; ++m) {
                const KeyWalk w = walkKey(key, m, el);
                const SCH_ELEM_PLACE &p = el->places[m - 1];
                KIV_ASSERT_MSG(p.off == w.elemOff && p.len == w.elemLen && p.hvo == w.elemHasValue,
                               "key %u part %u at %u bytes a character", k, e, m);
            }
        }
        for (uint32_t m = 1; key->struct_lens[0] != 0 && m <= SCH_STRUCT_MULTS; ++m)
            KIV_ASSERT(key->struct_lens[m - 1] == walkKey(key, m, nullptr).byteLen);
    }
    for (KIV_REF_INDEX r = 0; r < tbl->next_ref; ++r) {
        SCH_REF_INFO_C ref = tbl->refs[r];
        if (ref == nullptr) continue;
        for (uint16_t i = 0; i < ref->num_sort_cols; ++i) {
            const SCH_SORT_INFO s = &ref->sort_cols[i];
            KIV_ASSERT(s->col != nullptr && s->ptr <= ref->sort_byte_len);
            KIV_ASSERT(s->has_value_off == 0 || s->has_value_off < ref->sort_byte_len);
        }
    }
    KIV_ASSERT(tbl->num_drawers <= 1u + tbl->next_key + tbl->next_ref + tbl->next_col);
    for (uint32_t d = 0; d < tbl->num_drawers; ++d) KIV_ASSERT(tbl->drawers[d]->tbl_ndx == d);
    const KIV_ROW_BUFFER_INFO &b = tbl->bufferInfo;
    KIV_ASSERT(b.num_cols == tbl->num_cols && b.num_refs == tbl->num_refs && b.num_avls == tbl->num_avls);
    KIV_ASSERT(b.ref_offset >= kAvlLen * b.num_avls && b.col_status_offset >= b.ref_offset + kJoinLen * b.num_refs);
    KIV_ASSERT(b.col_data_offset >= b.col_status_offset + kStatusLen * b.num_cols);
    KIV_ASSERT(b.col_data_size == tbl->byte_len && b.row_buffer_size == b.col_data_offset + b.col_data_size);
    // Each struct layout places every active column where the column's own
    // walk at that multiplier does.
    for (uint32_t m = 1; tbl->struct_layouts != nullptr && m <= SCH_STRUCT_MULTS; ++m) {
        const SCH_STRUCT_LAYOUT &l = tbl->struct_layouts[m - 1];
        KIV_ASSERT(l.length == walkTable(tbl, m, nullptr).byteLen);
        KIV_COL_INDEX n = 0;
        for (KIV_COL_INDEX i = 0; i < tbl->next_col; ++i) {
            SCH_COL_INFO_C col = tbl->cols[i];
            if (!isActive(col)) continue;
            const SCH_STRUCT_FIELD &f = l.fields[n++];
            // A has-value byte where the column has one; the first of a
            // block at offset 0 (a struct of large objects only) reads as
            // none, as it always has.
            KIV_ASSERT(f.srcHvo == col->has_value_off &&
                       (f.hvo != 0 || col->has_value_off == 0 || walkTable(tbl, m, nullptr).valuesEnd == 0));
            KIV_ASSERT(col->has_value_off != 0 || f.hvo == 0);
            if (schColIsLob(col)) {
                KIV_ASSERT(f.len == 0 && f.srcLen == 0);
                continue;
            }
            const TableWalk w = walkTable(tbl, m, col);
            KIV_ASSERT_MSG(f.off == w.colOff && f.len == w.colLen && f.src == col->ptr,
                           "column %u at %u bytes a character", i, m);
        }
    }
}

// What the key's readers would otherwise work out on every call: each
// element's stored integer type and its place in the key struct at 1, 2 and
// 3 bytes a character (none for the system-files key, whose struct is the
// stored layout at every multiplier).
void makeElemShortcuts(SCH_KEY_INFO key) {
    const bool places = key->num_elems != 0 && !isSysTable(key->table);
    for (uint16_t i = 0; i < key->num_elems; ++i) {
        SCH_ELEM_INFO e = &key->elems[i];
        e->stored_int = storedIntegerType(e->col);
        for (uint32_t m = 0; m < SCH_STRUCT_MULTS; ++m) {
            if (!places) {
                e->places[m] = SCH_ELEM_PLACE{};
                continue;
            }
            const KeyWalk w = walkKey(key, m + 1, e);
            e->places[m] = SCH_ELEM_PLACE{w.elemOff, w.elemLen, w.elemHasValue};
        }
    }
    for (uint32_t m = 0; m < SCH_STRUCT_MULTS; ++m)
        key->struct_lens[m] = places ? walkKey(key, m + 1, nullptr).byteLen : 0;
    KIV_ASSERT(!places || key->struct_lens[0] != 0);
}

} // namespace

extern "C" {

void sch_key_clear_shortcuts(SCH_KEY_INFO key) {
    if (key == nullptr) return;
    for (uint16_t i = 0; i < key->num_elems; ++i) key->elems[i].stored_int = KIV_NOVAL;
    for (uint32_t &len : key->struct_lens) len = 0;
}

KIV_RETCODE sch_key_finalize_offsets(SCH_KEY_INFO key) {
    if (key == nullptr || key->table == nullptr) return eINVNULLARG;
    if (key->table->sch == nullptr) return eBADCAT; // the system-files key is constant
    uint32_t off = 0;
    ALIGN_TYPE maxAlign = ALN_CHAR;
    for (uint16_t i = 0; i < key->num_elems; ++i) {
        SCH_ELEM_INFO e = &key->elems[i];
        if (e->col == nullptr) return eBADCAT;
        // A key part names a column of the key's own table.
        KIV_ASSERT(e->col->table == key->table);
        uint32_t len = 0;
        KIV_TRY(colByteLen(e->col, &len));
        const ALIGN_TYPE a = alignOf(schColType(e->col));
        if (a > maxAlign) maxAlign = a;
        e->ptr = alignTo(off, a);
        off = e->ptr + len;
    }
    key->has_value_off = off;
    for (uint16_t i = 0; i < key->num_elems; ++i) {
        SCH_ELEM_INFO e = &key->elems[i];
        e->has_value_off = nullable(e->col) ? off++ : 0;
    }
    key->byte_len = key->num_elems == 0 ? 0 : alignTo(off, maxAlign);
    makeElemShortcuts(key);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE sch_tbl_generate_buffer_info(SCH_TBL_INFO tbl) {
    if (tbl == nullptr) return eINVNULLARG;
    if (tbl->sch == nullptr) return eBADCAT;
    KIV_ROW_BUFFER_INFO &b = tbl->bufferInfo;
    b.num_avls = tbl->num_avls;
    b.num_refs = tbl->num_refs;
    b.num_cols = tbl->num_cols;
    b.avl_offset = 0;
    b.ref_offset = align8(kAvlLen * b.num_avls);
    b.col_status_offset = align8(b.ref_offset + kJoinLen * b.num_refs);
    b.col_data_offset = align8(b.col_status_offset + kStatusLen * b.num_cols);
    b.col_data_size = tbl->byte_len;
    b.row_buffer_size = b.col_data_offset + b.col_data_size;
    return sOKAY;
}

KIV_RETCODE sch_bucket_generate_buffer_info(SCH_KEY_INFO key) {
    if (key == nullptr) return eINVNULLARG;
    if (key->table == nullptr || key->table->sch == nullptr) return eBADCAT;
    KIV_BUCKET_BUFFER_INFO &b = key->bufferInfo;
    b.bucket_len = kBucketLen;
    b.key_byte_len = key->byte_len;
    b.data_len = align8(kBucketEntries * b.key_byte_len);
    b.id_len = kBucketIdLen;
    b.buffer_len = b.bucket_len + b.data_len + b.id_len;
    return sOKAY;
}

KIV_RETCODE sch_tbl_get_buffer_info(SCH_TBL_INFO_C tbl, KIV_ROW_BUFFER_INFO *info) {
    if (tbl == nullptr || info == nullptr) return eINVNULLARG;
    *info = tbl->bufferInfo;
    return sOKAY;
}

KIV_RETCODE sch_bucket_get_buffer_info(SCH_KEY_INFO_C key, KIV_BUCKET_BUFFER_INFO *info) {
    if (key == nullptr || info == nullptr) return eINVNULLARG;
    *info = key->bufferInfo;
    return sOKAY;
}

KIV_EXPORT uint32_t sch_col_offset_ex(SCH_COL_INFO_C col, uint32_t offset, uint32_t mult, uint32_t *len) {
    if (col == nullptr) return offset;
    if (len != nullptr) *len = multLen(col, mult);
    return alignTo(offset, alignOf(schColType(col)));
}

KIV_EXPORT uint32_t sch_tbl_byte_len_ex(SCH_TBL_INFO_C tbl, uint32_t mult) {
    if (tbl == nullptr) return 0;
    if (storedLayout(tbl, mult)) return tbl->byte_len;
    return walkTable(tbl, mult, nullptr).byteLen;
}

KIV_EXPORT uint32_t sch_tbl_has_value_offset_with_mult(SCH_TBL_INFO_C tbl, uint32_t mult) {
    if (tbl == nullptr) return 0;
    if (storedLayout(tbl, mult)) return tbl->has_value_off;
    return walkTable(tbl, mult, nullptr).valuesEnd;
}

KIV_EXPORT const SCH_STRUCT_LAYOUT *sch_tbl_struct_layout(SCH_TBL_INFO_C tbl, uint32_t mult) {
    if (tbl == nullptr || tbl->struct_layouts == nullptr || mult < 1 || mult > SCH_STRUCT_MULTS) return nullptr;
    return &tbl->struct_layouts[mult - 1];
}

KIV_EXPORT uint32_t sch_col_offset_with_mult(SCH_COL_INFO_C col, uint32_t mult, uint32_t *len) {
    if (col == nullptr) return 0;
    if (storedLayout(col->table, mult)) return col->ptr;
    const TableWalk w = walkTable(col->table, mult, col);
    if (len != nullptr) *len = w.colLen;
    return w.colOff;
}

KIV_EXPORT uint32_t sch_elem_offset_with_mult(SCH_ELEM_INFO_C elem, uint32_t mult, uint32_t *len) {
    if (elem == nullptr || elem->key == nullptr) return 0;
    if (mult >= 1 && mult <= SCH_STRUCT_MULTS && elem->key->struct_lens[0] != 0) {
        const SCH_ELEM_PLACE &p = elem->places[mult - 1];
        if (len != nullptr) *len = p.len;
        return p.off;
    }
    if (storedLayout(elem->key->table, mult)) return elem->ptr;
    const KeyWalk w = walkKey(elem->key, mult, elem);
    if (len != nullptr) *len = w.elemLen;
    return w.elemOff;
}

KIV_EXPORT uint32_t sch_elem_has_value_offset_with_mult(SCH_ELEM_INFO_C elem, uint32_t mult) {
    if (elem == nullptr || elem->key == nullptr) return 0;
    if (mult >= 1 && mult <= SCH_STRUCT_MULTS && elem->key->struct_lens[0] != 0) return elem->places[mult - 1].hvo;
    if (storedLayout(elem->key->table, mult)) return elem->has_value_off;
    return walkKey(elem->key, mult, elem).elemHasValue;
}

KIV_EXPORT uint32_t sch_key_byte_len_with_mult(SCH_KEY_INFO_C key, uint32_t mult) {
    if (key == nullptr) return 0;
    if (mult >= 1 && mult <= SCH_STRUCT_MULTS && key->struct_lens[0] != 0) return key->struct_lens[mult - 1];
    if (storedLayout(key->table, mult)) return key->byte_len;
    return walkKey(key, mult, nullptr).byteLen;
}

KIV_EXPORT KIV_RETCODE sch_tbl_finalize(SCH_TBL_INFO tbl, KIV_BOOL_T /*unicode_enabled: types are mapped when set*/) {
    if (tbl == nullptr) return eINVNULLARG;
    if (tbl->sch == nullptr) return eBADCAT; // the system-files table is constant
    KIV_TRY(layoutColumns(tbl));

    for (KIV_COL_INDEX i = 0; i < tbl->next_col; ++i) {
        if (isActive(tbl->cols[i]) && schColIsWide(tbl->cols[i])) {
            markCompact(tbl->drawer);
            break;
        }
    }

    for (KIV_KEY_INDEX i = 0; i < tbl->next_key; ++i) {
        SCH_KEY_INFO key = tbl->keys[i];
        if (key == nullptr || key->num_elems == 0) continue;
        KIV_TRY(sch_key_finalize_offsets(key));
        if (keyHasWide(key)) markCompact(key->drawer);
        KIV_TRY(sch_key_finalize_name(key));
        if (key->method == KIV_KEY_METHOD_HASH) KIV_TRY(sch_bucket_generate_buffer_info(key));
    }

    for (KIV_REF_INDEX i = 0; i < tbl->next_ref; ++i) {
        SCH_REF_INFO ref = tbl->refs[i];
        if (ref == nullptr) continue;
        KIV_TRY(layoutSortArea(ref));
        for (uint16_t s = 0; s < ref->num_sort_cols; ++s) {
            if (schColIsWide(ref->sort_cols[s].col)) {
                markCompact(ref->drawer);
                break;
            }
        }
    }

    KIV_TRY(buildDrawerList(tbl));
    KIV_TRY(buildActiveList(tbl));
    KIV_TRY(sch_tbl_generate_buffer_info(tbl));
    KIV_TRY(buildStructLayouts(tbl));
    KIV_CHECK(checkFinalizedTable(tbl));
    return sOKAY;
}

} // extern "C"
