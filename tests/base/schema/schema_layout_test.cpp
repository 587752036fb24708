// schema_layout_test.cpp - byte layout of row, key, sort-area and bucket
// buffers: offsets, alignment, has-value bytes, row buffer areas, drawer
// order, the active-column list and the multiplier variants. Schemas are
// built with the building operations, as the loader builds them.
#include <gtest/gtest.h>

#include <vector>

#include "schema_fixture.h"
#include "psp/psp.h"
#include "base/schema/schema.h"

namespace {

class SchemaLayout : public kivtest::SchemaTest {};

// The documented table: a INT8, b nullable INT64, c CHAR(5).
TEST_F(SchemaLayout, ColumnOffsetsHasValueBytesAndRowBuffer) {
    SCH_TBL_INFO t = table("t", {{"a", KIV_INT8, true}, {"b", KIV_INT64, false}, {"c", KIV_CHAR, true, 5}});
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    EXPECT_EQ(0u, t->cols[0]->ptr);
    EXPECT_EQ(8u, t->cols[1]->ptr);
    EXPECT_EQ(16u, t->cols[2]->ptr);
    EXPECT_EQ(21u, t->has_value_off);
    EXPECT_EQ(0u, t->cols[0]->has_value_off);
    EXPECT_EQ(21u, t->cols[1]->has_value_off);
    EXPECT_EQ(0u, t->cols[2]->has_value_off);
    EXPECT_EQ(24u, t->byte_len);
    EXPECT_EQ(5u, t->cols[2]->type.byte_len);

    KIV_ROW_BUFFER_INFO bi{};
    ASSERT_EQ(sOKAY, sch_tbl_get_buffer_info(t, &bi));
    EXPECT_EQ(0u, bi.avl_offset);
    EXPECT_EQ(0u, bi.ref_offset);
    EXPECT_EQ(0u, bi.col_status_offset);
    EXPECT_EQ(16u, bi.col_data_offset);
    EXPECT_EQ(24u, bi.col_data_size);
    EXPECT_EQ(40u, bi.row_buffer_size);
    EXPECT_EQ(3u, bi.num_cols);
}

// Without a wider value the column data is only byte-aligned; a primary-key
// column gets no has-value byte even when not declared not-null; a large
// object takes no space but has a has-value byte.
TEST_F(SchemaLayout, AlignmentFollowsWidestValueAndPrimaryKeyIsNotNullable) {
    SCH_TBL_INFO t = table(
        "t", {{"a", KIV_CHAR, false, 3}, {"b", KIV_BLOB, false}, {"c", KIV_INT16, false}, {"d", KIV_INT8, false}});
    key(t, {2}, KIV_KEY_METHOD_BTREE, KIV_KEY_TYPE_PRIMARY);
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    EXPECT_EQ(0u, t->cols[0]->ptr);
    EXPECT_EQ(4u, t->cols[2]->ptr); // 3 rounded up to INT16
    EXPECT_EQ(6u, t->cols[3]->ptr);
    EXPECT_EQ(7u, t->has_value_off);
    EXPECT_EQ(7u, t->cols[0]->has_value_off);
    EXPECT_EQ(8u, t->cols[1]->has_value_off);
    EXPECT_EQ(0u, t->cols[2]->has_value_off);
    EXPECT_EQ(9u, t->cols[3]->has_value_off);
    EXPECT_EQ(10u, t->byte_len); // rounded to 2
}

TEST_F(SchemaLayout, ByteLengthsByType) {
    const struct {
        KIV_TYPE type;
        uint32_t len;
        uint16_t elems;
        uint32_t bytes;
    } cases[] = {
        {KIV_BOOL, 0, 3, 12},   {KIV_INT8, 0, 0, 1},   {KIV_UINT16, 0, 4, 8},    {KIV_INT32, 0, 0, 4},
        {KIV_DOUBLE, 0, 2, 16}, {KIV_DATE, 0, 0, 4},   {KIV_TIMETZ, 0, 0, 8},    {KIV_TIMESTAMPTZ, 0, 0, 12},
        {KIV_BCD, 10, 0, 37},   {KIV_UUID, 0, 0, 16},  {KIV_ROWID, 0, 0, 8},     {KIV_VARCHAR, 20, 0, 20},
        {KIV_WCHAR, 9, 0, 9},   {KIV_BINARY, 7, 0, 7}, {KIV_VARBINARY, 7, 0, 9}, {KIV_VARBINARY, 65533, 0, 65535},
        {KIV_CLOB, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type << std::dec << " len " << c.len);
        SCH_TBL_INFO t = table("t", {{"x", c.type, true, c.len, c.elems}});
        ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
        EXPECT_EQ(c.bytes, t->cols[0]->type.byte_len);
    }
}

TEST_F(SchemaLayout, LengthsBeyondSixteenBitsAreRejected) {
    const struct {
        KIV_TYPE type;
        uint32_t len;
        uint16_t elems;
    } cases[] = {{KIV_INT16, 0, 40000}, {KIV_INT64, 0, 8192}, {KIV_VARBINARY, 65534, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type);
        SCH_TBL_INFO t = table("t", {{"x", c.type, true, c.len, c.elems}});
        EXPECT_EQ(eBADCAT, sch_tbl_finalize(t, KIV_TRUE));
    }
}

TEST_F(SchemaLayout, ColumnUsesItsDomainsTypeAndStoresTheLengthThere) {
    ASSERT_EQ(sOKAY, sch_set_next_domain(sch, 1));
    SCH_DOMAIN_INFO dom = nullptr;
    ASSERT_EQ(sOKAY, sch_dom_create(sch, 0, &dom));
    ASSERT_EQ(sOKAY, sch_type_set_data_type(&dom->type, KIV_INT64, KIV_TRUE));
    SCH_TBL_INFO t = table("t", {{"a", KIV_INT8, true}});
    ASSERT_EQ(sOKAY, sch_tbl_set_max_cols(t, 2));
    SCH_COL_INFO c = nullptr;
    ASSERT_EQ(sOKAY, sch_col_create(t, 1, &c));
    ASSERT_EQ(sOKAY, sch_col_set_name(c, "b"));
    ASSERT_EQ(sOKAY, sch_col_set_domain(c, 0));
    ASSERT_EQ(sOKAY, sch_tbl_set_num_cols(t, 2));
    ASSERT_EQ(sOKAY, sch_tbl_set_next_col(t, 2));
    ASSERT_EQ(sOKAY, sch_col_finalize(c));
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    EXPECT_EQ(8u, c->ptr);
    EXPECT_EQ(8u, dom->type.byte_len);
    EXPECT_EQ(24u, t->byte_len); // 16, has-value byte at 16, rounded to 8
}

TEST_F(SchemaLayout, RowBufferAreasForAvlKeysAndReferences) {
    SCH_TBL_INFO t = table("t", {{"a", KIV_INT32, true}, {"b", KIV_INT32, true}});
    ASSERT_EQ(sOKAY, sch_tbl_set_num_avls(t, 1));
    ASSERT_EQ(sOKAY, sch_tbl_set_num_refs(t, 2));
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    const KIV_ROW_BUFFER_INFO &b = t->bufferInfo;
    EXPECT_EQ(24u, b.ref_offset);
    EXPECT_EQ(40u, b.col_status_offset);
    EXPECT_EQ(48u, b.col_data_offset);
    EXPECT_EQ(56u, b.row_buffer_size);
}

TEST_F(SchemaLayout, KeyBufferAndHashBucket) {
    // Key on c CHAR(5) nullable, a INT64 not null, b INT8 nullable.
    SCH_TBL_INFO t = table("t", {{"a", KIV_INT64, true}, {"b", KIV_INT8, false}, {"c", KIV_CHAR, false, 5}});
    SCH_KEY_INFO k = key(t, {2, 0, 1}, KIV_KEY_METHOD_HASH);
    ASSERT_EQ(sOKAY, sch_key_finalize(k));
    EXPECT_EQ(0u, k->elems[0].ptr);
    EXPECT_EQ(8u, k->elems[1].ptr);
    EXPECT_EQ(16u, k->elems[2].ptr);
    EXPECT_EQ(17u, k->has_value_off);
    EXPECT_EQ(17u, k->elems[0].has_value_off);
    EXPECT_EQ(0u, k->elems[1].has_value_off);
    EXPECT_EQ(18u, k->elems[2].has_value_off);
    EXPECT_EQ(24u, k->byte_len);
    KIV_BUCKET_BUFFER_INFO bb{};
    ASSERT_EQ(sOKAY, sch_bucket_get_buffer_info(k, &bb));
    EXPECT_EQ(1240u, bb.bucket_len);
    EXPECT_EQ(24u, bb.key_byte_len);
    EXPECT_EQ(744u, bb.data_len);
    EXPECT_EQ(248u, bb.id_len);
    EXPECT_EQ(1240u + 744u + 248u, bb.buffer_len);

    // A key of 13 bytes: 31 x 13 = 403, rounded to 408.
    k->byte_len = 13;
    ASSERT_EQ(sOKAY, sch_bucket_generate_buffer_info(k));
    EXPECT_EQ(408u, k->bufferInfo.data_len);
    EXPECT_EQ(1896u, k->bufferInfo.buffer_len);
}

TEST_F(SchemaLayout, SortAreaHasNoFinalAlignment) {
    SCH_TBL_INFO owner = table("o", {{"id", KIV_INT32, true}});
    key(owner, {0}, KIV_KEY_METHOD_BTREE, KIV_KEY_TYPE_PRIMARY);
    SCH_TBL_INFO t = table("m", {{"oid", KIV_INT32, true}, {"s1", KIV_INT8, false}, {"s2", KIV_INT32, true}});
    SCH_REF_INFO r = reference(t, owner, {0}, {1, 2});
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    EXPECT_EQ(0u, r->sort_cols[0].ptr);
    EXPECT_EQ(4u, r->sort_cols[1].ptr);
    EXPECT_EQ(8u, r->sort_cols[0].has_value_off);
    EXPECT_EQ(0u, r->sort_cols[1].has_value_off);
    EXPECT_EQ(9u, r->sort_byte_len);
}

// Table drawer, then key drawers (AVL keys have none), reference drawers,
// large-object drawers; each told its position.
TEST_F(SchemaLayout, DrawerListOrder) {
    SCH_TBL_INFO owner = table("o", {{"id", KIV_INT32, true}});
    key(owner, {0}, KIV_KEY_METHOD_BTREE, KIV_KEY_TYPE_PRIMARY);
    SCH_TBL_INFO t = table("m", {{"blob1", KIV_BLOB, false}, {"a", KIV_INT32, true}, {"clob2", KIV_CLOB, false}});
    SCH_KEY_INFO k0 = key(t, {1});
    key(t, {1}, KIV_KEY_METHOD_AVL);
    SCH_KEY_INFO k2 = key(t, {1}, KIV_KEY_METHOD_HASH);
    ASSERT_EQ(sOKAY, sch_tbl_set_next_ref(t, 1));
    SCH_REF_INFO r = nullptr;
    ASSERT_EQ(sOKAY, sch_ref_create(t, 0, &r));
    ASSERT_EQ(sOKAY, sch_ref_set_drawer(r, newDrawer(KIV_DRAWER_REF, t->ndx, 0)));
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    const SCH_DRAWER_INFO expect[] = {t->drawer, k0->drawer,         k2->drawer,
                                      r->drawer, t->cols[0]->drawer, t->cols[2]->drawer};
    ASSERT_EQ(6u, t->num_drawers);
    for (uint32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expect[i], t->drawers[i]);
        EXPECT_EQ(i, t->drawers[i]->tbl_ndx);
    }
    // Finalising again replaces the list rather than adding to it.
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    EXPECT_EQ(6u, t->num_drawers);
}

TEST_F(SchemaLayout, DroppedColumnLeavesActiveListAndSmallerStatusArea) {
    SCH_TBL_INFO t =
        table("t", {{"a", KIV_INT32, true}, {"b", KIV_INT64, true}, {"c", KIV_INT32, true}, {"d", KIV_INT8, true}});
    ASSERT_EQ(sOKAY, sch_col_set_name(t->cols[1], nullptr)); // dropped: record stays, no name
    ASSERT_EQ(sOKAY, sch_tbl_set_num_cols(t, 3));
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    ASSERT_NE(nullptr, t->active_ndx);
    EXPECT_EQ(0u, t->active_ndx[0]);
    EXPECT_EQ(2u, t->active_ndx[1]);
    EXPECT_EQ(3u, t->active_ndx[2]);
    EXPECT_EQ(4u, t->cols[2]->ptr);
    EXPECT_EQ(8u, t->cols[3]->ptr);
    EXPECT_EQ(3u, t->bufferInfo.num_cols);
    EXPECT_EQ(16u, t->bufferInfo.col_data_offset); // 3 x 4 rounded to 8

    // A live count that disagrees with the active columns is a bad catalog.
    ASSERT_EQ(sOKAY, sch_tbl_set_num_cols(t, 2));
    EXPECT_EQ(eBADCAT, sch_tbl_finalize(t, KIV_TRUE));
}

TEST_F(SchemaLayout, WideCharactersMarkDrawersCompactOnlyWithUnicode) {
    for (KIV_BOOL_T unicode : {KIV_TRUE, KIV_FALSE}) {
        SCOPED_TRACE(unicode);
        SCH_TBL_INFO t = table("t", {{"w", KIV_WCHAR, true, 8}, {"a", KIV_INT32, true}}, unicode);
        SCH_KEY_INFO kw = key(t, {0});
        SCH_KEY_INFO ka = key(t, {1});
        ASSERT_EQ(sOKAY, sch_tbl_finalize(t, unicode));
        EXPECT_EQ(unicode ? KIV_WCHAR : KIV_WCHAR_UTF8, t->cols[0]->type.type);
        EXPECT_EQ(unicode, t->drawer->compact);
        EXPECT_EQ(unicode, kw->drawer->compact);
        EXPECT_FALSE(ka->drawer->compact);
    }
}

TEST_F(SchemaLayout, MultiplierVariants) {
    // a CHAR of 41 bytes (10 characters), b INT32 nullable, c VARCHAR of 9.
    SCH_TBL_INFO t = table("t", {{"a", KIV_CHAR, true, 41}, {"b", KIV_INT32, false}, {"c", KIV_VARCHAR, false, 9}});
    SCH_KEY_INFO k = key(t, {2, 1});
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    uint32_t len = 0;
    EXPECT_EQ(0u, sch_col_offset_ex(t->cols[0], 0, 2, &len));
    EXPECT_EQ(21u, len);
    EXPECT_EQ(0u, sch_col_offset_ex(t->cols[0], 0, 4, &len));
    EXPECT_EQ(41u, len);
    EXPECT_EQ(24u, sch_col_offset_ex(t->cols[1], 21, 2, &len));
    EXPECT_EQ(4u, len);

    // m = 2: a 0..20, b 24..27, c 28..32 (5 bytes); has-value bytes 33, 34.
    EXPECT_EQ(24u, sch_col_offset_with_mult(t->cols[1], 2, &len));
    EXPECT_EQ(28u, sch_col_offset_with_mult(t->cols[2], 2, &len));
    EXPECT_EQ(5u, len);
    EXPECT_EQ(33u, sch_tbl_has_value_offset_with_mult(t, 2));
    EXPECT_EQ(36u, sch_tbl_byte_len_ex(t, 2));
    // Key (c, b) with m = 2: c 0..4, b 8..11, has-value bytes 12, 13.
    EXPECT_EQ(8u, sch_elem_offset_with_mult(&k->elems[1], 2, &len));
    EXPECT_EQ(4u, len);
    EXPECT_EQ(12u, sch_elem_has_value_offset_with_mult(&k->elems[0], 2));
    EXPECT_EQ(13u, sch_elem_has_value_offset_with_mult(&k->elems[1], 2));
    EXPECT_EQ(16u, sch_key_byte_len_with_mult(k, 2));

    // m = 4 gives the stored layout and leaves the out length alone.
    len = 777;
    EXPECT_EQ(t->cols[2]->ptr, sch_col_offset_with_mult(t->cols[2], 4, &len));
    EXPECT_EQ(777u, len);
    EXPECT_EQ(t->byte_len, sch_tbl_byte_len_ex(t, 4));
    EXPECT_EQ(t->has_value_off, sch_tbl_has_value_offset_with_mult(t, 4));
    EXPECT_EQ(k->byte_len, sch_key_byte_len_with_mult(k, 4));
    EXPECT_EQ(k->elems[1].has_value_off, sch_elem_has_value_offset_with_mult(&k->elems[1], 4));
}

// What a key's finalization works out ahead for its readers (each
// element's stored integer type, its place in the key struct at 1 to 3
// bytes a character) follows the elements: an element given another column
// is placed by a walk of the key until the table is finalized again.
TEST_F(SchemaLayout, KeyShortcutsFollowTheElements) {
    // a CHAR of 41 bytes not null, b INT32 nullable, c VARCHAR of 9
    // nullable, d INT16 not null.
    SCH_TBL_INFO t = table(
        "t",
        {{"a", KIV_CHAR, true, 41}, {"b", KIV_INT32, false}, {"c", KIV_VARCHAR, false, 9}, {"d", KIV_INT16, true}});
    SCH_KEY_INFO k = key(t, {2, 1});
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    EXPECT_EQ(KIV_NOVAL, k->elems[0].stored_int);
    EXPECT_EQ(KIV_INT32, k->elems[1].stored_int);
    uint32_t len = 0;
    // Key (c, b) with m = 1: c 0..2, b 4..7, has-value bytes 8, 9.
    EXPECT_EQ(4u, sch_elem_offset_with_mult(&k->elems[1], 1, &len));
    EXPECT_EQ(4u, len);
    EXPECT_EQ(9u, sch_elem_has_value_offset_with_mult(&k->elems[1], 1));
    EXPECT_EQ(12u, sch_key_byte_len_with_mult(k, 1));

    // (c, d) before the table is finalized again, m = 1: c 0..2, d 4..5;
    // c's has-value byte 6, d has none; 8 bytes in all.
    ASSERT_EQ(sOKAY, sch_elem_set_col(&k->elems[1], 3));
    EXPECT_EQ(KIV_NOVAL, k->elems[1].stored_int);
    EXPECT_EQ(4u, sch_elem_offset_with_mult(&k->elems[1], 1, &len));
    EXPECT_EQ(2u, len);
    EXPECT_EQ(0u, sch_elem_has_value_offset_with_mult(&k->elems[1], 1));
    EXPECT_EQ(6u, sch_elem_has_value_offset_with_mult(&k->elems[0], 1));
    EXPECT_EQ(8u, sch_key_byte_len_with_mult(k, 1));

    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    EXPECT_EQ(KIV_INT16, k->elems[1].stored_int);
    for (uint32_t m = 1; m <= SCH_STRUCT_MULTS; ++m) EXPECT_NE(0u, k->struct_lens[m - 1]);
    EXPECT_EQ(4u, sch_elem_offset_with_mult(&k->elems[1], 1, &len));
    EXPECT_EQ(2u, len);
    EXPECT_EQ(0u, sch_elem_has_value_offset_with_mult(&k->elems[1], 1));
    EXPECT_EQ(8u, sch_key_byte_len_with_mult(k, 1));
    // m = 3: c 0..6, d 8..9, c's has-value byte 10; 12 bytes.
    EXPECT_EQ(8u, sch_elem_offset_with_mult(&k->elems[1], 3, &len));
    EXPECT_EQ(10u, sch_elem_has_value_offset_with_mult(&k->elems[0], 3));
    EXPECT_EQ(12u, sch_key_byte_len_with_mult(k, 3));
}

// The struct layouts a row read copies by, against the documented places:
// a CHAR of 41 bytes (10 characters), b INT32 nullable, c VARCHAR of 9 not
// null, d INT64 nullable; then again once b is dropped and the table
// finalized anew.
TEST_F(SchemaLayout, StructLayoutsAtEachMultiplier) {
    SCH_TBL_INFO t = table(
        "t",
        {{"a", KIV_CHAR, true, 41}, {"b", KIV_INT32, false}, {"c", KIV_VARCHAR, true, 9}, {"d", KIV_INT64, false}});
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    struct Field {
        uint32_t off, len, hvo;
    };
    const auto places = [&](uint32_t mult) {
        std::vector<Field> v;
        const SCH_STRUCT_LAYOUT *l = sch_tbl_struct_layout(t, mult);
        if (l == nullptr) return v;
        for (KIV_COL_INDEX i = 0; i < t->num_cols; ++i) {
            const SCH_STRUCT_FIELD &f = l->fields[i];
            SCH_COL_INFO_C col = t->cols[t->active_ndx != nullptr ? t->active_ndx[i] : i];
            // Each field reads its column's own bytes of the row.
            EXPECT_EQ(col->ptr, f.src);
            EXPECT_EQ(col->type.byte_len, f.srcLen);
            EXPECT_EQ(col->has_value_off, f.srcHvo);
            v.push_back({f.off, f.len, f.hvo});
        }
        return v;
    };
    const auto same = [](const std::vector<Field> &a, const std::vector<Field> &b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].off != b[i].off || a[i].len != b[i].len || a[i].hvo != b[i].hvo) return false;
        return true;
    };
    // m = 1: a 0..10, b 12..15, c 16..18, d 24..31; has-value bytes 32, 33.
    EXPECT_TRUE(same({{0, 11, 0}, {12, 4, 32}, {16, 3, 0}, {24, 8, 33}}, places(1)));
    EXPECT_EQ(40u, sch_tbl_struct_layout(t, 1)->length);
    // m = 2: a 0..20, b 24..27, c 28..32, d 40..47; has-value bytes 48, 49.
    EXPECT_TRUE(same({{0, 21, 0}, {24, 4, 48}, {28, 5, 0}, {40, 8, 49}}, places(2)));
    EXPECT_EQ(56u, sch_tbl_struct_layout(t, 2)->length);
    // m = 3: a 0..30, b 32..35, c 36..42, d 48..55; has-value bytes 56, 57.
    EXPECT_TRUE(same({{0, 31, 0}, {32, 4, 56}, {36, 7, 0}, {48, 8, 57}}, places(3)));
    // At 4 bytes a character the struct is the stored layout: no packed one.
    EXPECT_EQ(nullptr, sch_tbl_struct_layout(t, 4));
    EXPECT_EQ(nullptr, sch_tbl_struct_layout(t, 0));

    ASSERT_EQ(sOKAY, sch_col_set_name(t->cols[1], nullptr));
    ASSERT_EQ(sOKAY, sch_tbl_set_num_cols(t, 3));
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    // m = 1 without b: a 0..10, c 11..13, d 16..23; d's has-value byte 24.
    EXPECT_TRUE(same({{0, 11, 0}, {11, 3, 0}, {16, 8, 24}}, places(1)));
    EXPECT_EQ(32u, sch_tbl_struct_layout(t, 1)->length);
    for (uint32_t m = 1; m <= 3; ++m) EXPECT_EQ(sch_tbl_byte_len_ex(t, m), sch_tbl_struct_layout(t, m)->length);
    EXPECT_EQ(nullptr, sch_tbl_struct_layout(sch_get_sysfiles_table(), 1));
}

TEST_F(SchemaLayout, SystemFilesTableKeepsItsStoredLayout) {
    SCH_TBL_INFO_C sys = sch_get_sysfiles_table();
    EXPECT_EQ(64528u, sch_tbl_byte_len_ex(sys, 1));
    EXPECT_EQ(64520u, sch_tbl_has_value_offset_with_mult(sys, 1));
    uint32_t len = 5;
    EXPECT_EQ(1024u, sch_col_offset_with_mult(sys->cols[1], 1, &len));
    EXPECT_EQ(5u, len);
    EXPECT_EQ(1024u, sch_key_byte_len_with_mult(sys->keys[0], 2));
    // It is constant: finalising or laying it out again is refused.
    EXPECT_EQ(eBADCAT, sch_tbl_finalize(const_cast<SCH_TBL_INFO>(sys), KIV_TRUE));
    EXPECT_EQ(eBADCAT, sch_key_finalize_offsets(sys->keys[0]));
    EXPECT_EQ(eBADCAT, sch_tbl_generate_buffer_info(const_cast<SCH_TBL_INFO>(sys)));
}

} // namespace
