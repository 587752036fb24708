// stored_schemas.h - the tables that the fuzz targets of stored rows and
// nodes decode against. The seed generator (make_corpus.cpp) builds the same
// tables, so that its seeds are items of exactly these tables.
#pragma once

#include <cstdlib>
#include <initializer_list>

#include "base/schema/schema.h"
#include "base/types/value.h"

namespace kivfuzz {

inline void require(bool ok) {
    if (!ok) abort();
}

inline KIV_DRAWER newDrawer(SCH_INFO sch, KIV_DRAWER_TYPE type, KIV_TBL_INDEX tbl, KIV_INDEX src) {
    const KIV_DRAWER d = sch->next_drawer;
    require(sch_set_max_drawer(sch, d + 1) == sOKAY && sch_set_next_drawer(sch, d + 1) == sOKAY);
    SCH_DRAWER_INFO di = nullptr;
    require(sch_drawer_create(sch, d, &di) == sOKAY);
    require(sch_drawer_set_type(di, type) == sOKAY);
    require(sch_drawer_set_source_table(di, tbl) == sOKAY);
    require(sch_drawer_set_source_item(di, src) == sOKAY);
    return d;
}

// The table of the row decoders: a dropped column, a large object, a row-id
// column, a referencing column, AVL keys with a dropped index between them
// and two references. Active columns: a INT32 not null, s VARCHAR(10),
// lob BLOB, id ROWID not null, ref INT16, d DOUBLE (stored indexes 0, 1, 3,
// 4, 5, 6; column 2, an INT64, is dropped).
struct RowSchema {
    SCH_INFO sch = nullptr;
    SCH_TBL_INFO tbl = nullptr;
    _SCH_KEY_INFO avlKeys[3] = {};
    _SCH_REF_INFO refs[2] = {};
};

inline const RowSchema &rowSchema() {
    static RowSchema s;
    static const bool built = [] {
        require(sch_create(&s.sch) == sOKAY);
        require(sch_set_max_table(s.sch, 2) == sOKAY && sch_set_next_table(s.sch, 2) == sOKAY);
        require(sch_tbl_create(s.sch, 1, &s.tbl) == sOKAY);
        SCH_TBL_INFO t = s.tbl;
        require(sch_tbl_set_name(t, "t") == sOKAY);
        require(sch_tbl_set_drawer(t, newDrawer(s.sch, KIV_DRAWER_TABLE, 1, 1)) == sOKAY);
        const struct {
            const char *name;
            KIV_TYPE type;
            uint32_t len;
            bool notNull;
        } cols[] = {{"a", KIV_INT32, 0, true},   {"s", KIV_VARCHAR, 10, false}, {"gone", KIV_INT64, 0, false},
                    {"lob", KIV_BLOB, 0, false}, {"id", KIV_ROWID, 0, true},    {"ref", KIV_INT16, 0, false},
                    {"d", KIV_DOUBLE, 0, false}};
        const auto n = static_cast<KIV_COL_INDEX>(sizeof cols / sizeof cols[0]);
        require(sch_tbl_set_max_cols(t, n) == sOKAY);
        for (KIV_COL_INDEX i = 0; i < n; ++i) {
            SCH_COL_INFO c = nullptr;
            require(sch_col_create(t, i, &c) == sOKAY);
            require(sch_col_set_name(c, cols[i].name) == sOKAY);
            require(sch_type_set_data_type(&c->type, cols[i].type, KIV_TRUE) == sOKAY);
            if (cols[i].len != 0) require(sch_type_set_length(&c->type, cols[i].len) == sOKAY);
            if (cols[i].notNull) require(sch_col_set_not_null(c, nullptr) == sOKAY);
            if (kiv::isLob(cols[i].type))
                require(sch_col_set_blob_drawer(c, newDrawer(s.sch, KIV_DRAWER_BLOB, 1, i)) == sOKAY);
        }
        t->cols[5]->usage |= SCH_COL_USAGE_REF;
        require(sch_tbl_set_num_cols(t, n) == sOKAY);
        require(sch_tbl_set_next_col(t, n) == sOKAY);
        require(sch_tbl_finalize(t, KIV_TRUE) == sOKAY);
        // Drop column "gone": stored rows may still hold its value.
        t->cols[2]->name = nullptr;
        require(sch_tbl_set_num_cols(t, static_cast<KIV_COL_INDEX>(n - 1)) == sOKAY);
        require(sch_tbl_set_max_avls(t, 3) == sOKAY);
        t->avls[0] = &s.avlKeys[0];
        t->avls[2] = &s.avlKeys[2];
        t->next_avl = 3;
        t->num_avls = 2;
        require(sch_tbl_set_next_ref(t, 2) == sOKAY);
        t->refs[0] = &s.refs[0];
        t->refs[1] = &s.refs[1];
        t->num_refs = 2;
        require(sch_tbl_finalize(t, KIV_TRUE) == sOKAY);
        return true;
    }();
    (void)built;
    return s;
}

// The keys of the node decoders. Table o (id INT32) is referenced; table m
// has a INT32 not null (0), b INT64 (1), s1 INT8 (2), box INT32[4] not null
// (3) and lob BLOB (4), a B-tree key (b, a), a hash key (b), an R-tree key
// (box) and a reference to o sorted by (s1, a).
struct NodeSchema {
    SCH_INFO sch = nullptr;
    SCH_KEY_INFO btree = nullptr;
    SCH_KEY_INFO hash = nullptr;
    SCH_KEY_INFO rtree = nullptr;
    SCH_REF_INFO ref = nullptr;
    SCH_COL_INFO blob = nullptr;
};

namespace detail {

inline SCH_TBL_INFO newTable(SCH_INFO sch, const char *name, uint16_t ncols) {
    const KIV_TBL_INDEX ndx = sch->next_table;
    require(sch_set_max_table(sch, ndx + 1) == sOKAY && sch_set_next_table(sch, ndx + 1) == sOKAY);
    SCH_TBL_INFO t = nullptr;
    require(sch_tbl_create(sch, ndx, &t) == sOKAY);
    require(sch_tbl_set_name(t, name) == sOKAY);
    require(sch_tbl_set_drawer(t, newDrawer(sch, KIV_DRAWER_TABLE, ndx, ndx)) == sOKAY);
    require(sch_tbl_set_max_cols(t, ncols) == sOKAY && sch_tbl_set_max_keys(t, 4) == sOKAY);
    require(sch_tbl_set_num_cols(t, ncols) == sOKAY);
    require(sch_tbl_set_next_col(t, ncols) == sOKAY);
    return t;
}

inline void newCol(SCH_TBL_INFO t, KIV_COL_INDEX ndx, const char *name, KIV_TYPE type, uint16_t elems, bool notNull) {
    SCH_COL_INFO c = nullptr;
    require(sch_col_create(t, ndx, &c) == sOKAY);
    require(sch_col_set_name(c, name) == sOKAY);
    require(sch_type_set_data_type(&c->type, type, KIV_TRUE) == sOKAY);
    if (elems) require(sch_type_set_elems(&c->type, elems) == sOKAY);
    if (notNull) require(sch_col_set_not_null(c, nullptr) == sOKAY);
}

inline SCH_KEY_INFO newKey(SCH_INFO sch, SCH_TBL_INFO t, KIV_KEY_METHOD method, KIV_DRAWER_TYPE dt,
                           std::initializer_list<KIV_COL_INDEX> cols) {
    const KIV_KEY_INDEX k = t->next_key;
    require(sch_tbl_set_next_key(t, static_cast<KIV_KEY_INDEX>(k + 1)) == sOKAY);
    require(sch_tbl_set_num_keys(t, static_cast<KIV_KEY_INDEX>(k + 1)) == sOKAY);
    SCH_KEY_INFO key = nullptr;
    require(sch_key_create(t, k, &key) == sOKAY);
    require(sch_key_set_method(key, method) == sOKAY);
    require(sch_key_set_type(key, KIV_KEY_TYPE_NONUNIQUE) == sOKAY);
    require(sch_key_set_num_elems(key, static_cast<uint16_t>(cols.size())) == sOKAY);
    uint16_t i = 0;
    for (KIV_COL_INDEX c : cols) require(sch_elem_set_col(&key->elems[i++], c) == sOKAY);
    require(sch_key_set_drawer(key, newDrawer(sch, dt, t->ndx, k)) == sOKAY);
    return key;
}

} // namespace detail

inline const NodeSchema &nodeSchema() {
    static NodeSchema s;
    static const bool built = [] {
        using detail::newCol;
        using detail::newKey;
        using detail::newTable;
        require(sch_create(&s.sch) == sOKAY);
        SCH_TBL_INFO o = newTable(s.sch, "o", 1);
        newCol(o, 0, "id", KIV_INT32, 0, true);
        newKey(s.sch, o, KIV_KEY_METHOD_BTREE, KIV_DRAWER_BTREE, {0});
        require(sch_tbl_finalize(o, KIV_TRUE) == sOKAY);

        SCH_TBL_INFO t = newTable(s.sch, "m", 5);
        newCol(t, 0, "a", KIV_INT32, 0, true);
        newCol(t, 1, "b", KIV_INT64, 0, false);
        newCol(t, 2, "s1", KIV_INT8, 0, false);
        newCol(t, 3, "box", KIV_INT32, 4, true);
        newCol(t, 4, "lob", KIV_BLOB, 0, false);
        require(sch_col_set_blob_drawer(t->cols[4], newDrawer(s.sch, KIV_DRAWER_BLOB, t->ndx, 4)) == sOKAY);
        s.btree = newKey(s.sch, t, KIV_KEY_METHOD_BTREE, KIV_DRAWER_BTREE, {1, 0});
        s.hash = newKey(s.sch, t, KIV_KEY_METHOD_HASH, KIV_DRAWER_HASH, {1});
        s.rtree = newKey(s.sch, t, KIV_KEY_METHOD_RTREE, KIV_DRAWER_RTREE, {3});
        require(sch_tbl_set_next_ref(t, 1) == sOKAY);
        require(sch_tbl_set_num_refs(t, 1) == sOKAY);
        require(sch_ref_create(t, 0, &s.ref) == sOKAY);
        require(sch_ref_set_reftab(s.ref, o->ndx) == sOKAY);
        require(sch_ref_set_num_cols(s.ref, 1) == sOKAY && sch_ref_set_col(s.ref, 0, 0) == sOKAY);
        require(sch_ref_set_num_sort_cols(s.ref, 2) == sOKAY);
        require(sch_ref_set_sort_col(s.ref, 0, 2) == sOKAY && sch_ref_set_sort_col(s.ref, 1, 0) == sOKAY);
        require(sch_ref_set_drawer(s.ref, newDrawer(s.sch, KIV_DRAWER_REF, t->ndx, 0)) == sOKAY);
        require(sch_tbl_finalize(t, KIV_TRUE) == sOKAY);
        s.blob = t->cols[4];
        return true;
    }();
    (void)built;
    return s;
}

} // namespace kivfuzz
