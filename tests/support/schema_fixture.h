// schema_fixture.h - a small schema builder for the tests of the schema
// layout and of the stored forms that a schema drives: an empty schema to add
// tables, keys, references and drawers to with the building operations, as
// the loader builds them. SchemaTest is the builder alone, SchemaCodecTest
// adds the byte buffer with its encoder and decoder (codec_fixture.h).
// Header-only, like codec_fixture.h.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "codec_fixture.h"
#include "psp/psp.h"
#include "base/schema/schema.h"

namespace kivtest {

// A column: its declared length and element count are 0 when it has none.
struct Col {
    const char *name;
    KIV_TYPE type;
    bool notNull;
    uint32_t len = 0;
    uint16_t elems = 0;
};

class SchemaBuilder {
  public:
    SchemaBuilder() { EXPECT_EQ(sOKAY, sch_create(&sch)); }
    ~SchemaBuilder() { sch_destroy(sch); }
    SchemaBuilder(const SchemaBuilder &) = delete;
    SchemaBuilder &operator=(const SchemaBuilder &) = delete;

    // A new drawer of the given type for item `src` of table `tbl`.
    KIV_DRAWER newDrawer(KIV_DRAWER_TYPE type, KIV_TBL_INDEX tbl, KIV_INDEX src) {
        const KIV_DRAWER d = sch->next_drawer;
        EXPECT_EQ(sOKAY, sch_set_max_drawer(sch, d + 1));
        EXPECT_EQ(sOKAY, sch_set_next_drawer(sch, d + 1));
        SCH_DRAWER_INFO di = nullptr;
        EXPECT_EQ(sOKAY, sch_drawer_create(sch, d, &di));
        EXPECT_EQ(sOKAY, sch_drawer_set_type(di, type));
        EXPECT_EQ(sOKAY, sch_drawer_set_source_table(di, tbl));
        EXPECT_EQ(sOKAY, sch_drawer_set_source_item(di, src));
        return d;
    }

    // A new table with its table drawer, the given columns (large objects
    // with their blob drawers) and room for 4 keys; not finalised, so keys
    // and references can be added.
    SCH_TBL_INFO table(const char *name, const std::vector<Col> &cols, KIV_BOOL_T unicode = KIV_TRUE) {
        const KIV_TBL_INDEX ndx = sch->next_table;
        EXPECT_EQ(sOKAY, sch_set_max_table(sch, ndx + 1));
        EXPECT_EQ(sOKAY, sch_set_next_table(sch, ndx + 1));
        SCH_TBL_INFO t = nullptr;
        EXPECT_EQ(sOKAY, sch_tbl_create(sch, ndx, &t));
        EXPECT_EQ(sOKAY, sch_tbl_set_name(t, name));
        EXPECT_EQ(sOKAY, sch_tbl_set_drawer(t, newDrawer(KIV_DRAWER_TABLE, ndx, ndx)));
        EXPECT_EQ(sOKAY, sch_tbl_set_max_cols(t, static_cast<KIV_COL_INDEX>(cols.size())));
        EXPECT_EQ(sOKAY, sch_tbl_set_max_keys(t, 4));
        for (size_t i = 0; i < cols.size(); ++i) {
            SCH_COL_INFO c = nullptr;
            EXPECT_EQ(sOKAY, sch_col_create(t, static_cast<KIV_COL_INDEX>(i), &c));
            EXPECT_EQ(sOKAY, sch_col_set_name(c, cols[i].name));
            EXPECT_EQ(sOKAY, sch_type_set_data_type(&c->type, cols[i].type, unicode));
            if (cols[i].len != 0) {
                EXPECT_EQ(sOKAY, sch_type_set_length(&c->type, cols[i].len));
            }
            if (cols[i].elems != 0) {
                EXPECT_EQ(sOKAY, sch_type_set_elems(&c->type, cols[i].elems));
            }
            if (cols[i].notNull) {
                EXPECT_EQ(sOKAY, sch_col_set_not_null(c, nullptr));
            }
            if (sch_col_is_lob(c)) {
                EXPECT_EQ(sOKAY, sch_col_set_blob_drawer(c, newDrawer(KIV_DRAWER_BLOB, ndx, c->ndx)));
            }
        }
        EXPECT_EQ(sOKAY, sch_tbl_set_num_cols(t, static_cast<KIV_COL_INDEX>(cols.size())));
        EXPECT_EQ(sOKAY, sch_tbl_set_next_col(t, static_cast<KIV_COL_INDEX>(cols.size())));
        return t;
    }

    // The next key of `t` on the given columns, with the drawer its method
    // stores in (none for an AVL key).
    SCH_KEY_INFO key(SCH_TBL_INFO t, const std::vector<KIV_COL_INDEX> &cols,
                     KIV_KEY_METHOD method = KIV_KEY_METHOD_BTREE, KIV_KEY_TYPE type = KIV_KEY_TYPE_UNIQUE) {
        const KIV_KEY_INDEX k = t->next_key;
        EXPECT_EQ(sOKAY, sch_tbl_set_next_key(t, static_cast<KIV_KEY_INDEX>(k + 1)));
        EXPECT_EQ(sOKAY, sch_tbl_set_num_keys(t, static_cast<KIV_KEY_INDEX>(k + 1)));
        SCH_KEY_INFO key = nullptr;
        EXPECT_EQ(sOKAY, sch_key_create(t, k, &key));
        EXPECT_EQ(sOKAY, sch_key_set_method(key, method));
        EXPECT_EQ(sOKAY, sch_key_set_type(key, type));
        EXPECT_EQ(sOKAY, sch_key_set_num_elems(key, static_cast<uint16_t>(cols.size())));
        for (size_t i = 0; i < cols.size(); ++i) EXPECT_EQ(sOKAY, sch_elem_set_col(&key->elems[i], cols[i]));
        if (method != KIV_KEY_METHOD_AVL) {
            const KIV_DRAWER_TYPE dt = method == KIV_KEY_METHOD_HASH    ? KIV_DRAWER_HASH
                                       : method == KIV_KEY_METHOD_RTREE ? KIV_DRAWER_RTREE
                                                                        : KIV_DRAWER_BTREE;
            EXPECT_EQ(sOKAY, sch_key_set_drawer(key, newDrawer(dt, t->ndx, k)));
        }
        return key;
    }

    // The next reference of `member` to `owner` on the member columns `cols`,
    // sorted by the member columns `sortCols`, with its drawer.
    SCH_REF_INFO reference(SCH_TBL_INFO member, SCH_TBL_INFO owner, const std::vector<KIV_COL_INDEX> &cols,
                           const std::vector<KIV_COL_INDEX> &sortCols) {
        const KIV_REF_INDEX ndx = member->next_ref;
        EXPECT_EQ(sOKAY, sch_tbl_set_next_ref(member, static_cast<KIV_REF_INDEX>(ndx + 1)));
        EXPECT_EQ(sOKAY, sch_tbl_set_num_refs(member, static_cast<KIV_REF_INDEX>(ndx + 1)));
        SCH_REF_INFO r = nullptr;
        EXPECT_EQ(sOKAY, sch_ref_create(member, ndx, &r));
        EXPECT_EQ(sOKAY, sch_ref_set_reftab(r, owner->ndx));
        EXPECT_EQ(sOKAY, sch_ref_set_num_cols(r, static_cast<uint16_t>(cols.size())));
        for (size_t i = 0; i < cols.size(); ++i)
            EXPECT_EQ(sOKAY, sch_ref_set_col(r, static_cast<uint16_t>(i), cols[i]));
        EXPECT_EQ(sOKAY, sch_ref_set_num_sort_cols(r, static_cast<uint16_t>(sortCols.size())));
        for (size_t i = 0; i < sortCols.size(); ++i)
            EXPECT_EQ(sOKAY, sch_ref_set_sort_col(r, static_cast<uint16_t>(i), sortCols[i]));
        EXPECT_EQ(sOKAY, sch_ref_set_drawer(r, newDrawer(KIV_DRAWER_REF, member->ndx, ndx)));
        return r;
    }

    SCH_INFO sch = nullptr;
};

class SchemaTest : public ::testing::Test, public SchemaBuilder {};

class SchemaCodecTest : public CodecTest, public SchemaBuilder {};

} // namespace kivtest
