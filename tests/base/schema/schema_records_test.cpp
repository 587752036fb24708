// schema_records_test.cpp - the records of the schema model that exist before
// anything is loaded: the public identifiers, a new schema with the
// system-files table and its drawers, the layout of that table (checked
// against the layout rules, not only against the numbers), and the word
// tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "kivtest.h"
#include "psp/psp.h"
#include "base/schema/schema.h"
#include "base/types/typeinfo.h"

namespace {

// ---- identifiers ------------------------------------------------------------

TEST(SchemaIds, ComposeAndDecompose) {
    // An id packs three fields: the low 15 bits hold the item index, bits 15 and 16 the kind, and
    // the upper 15 bits the table index. For example, 0x68001 is table 3 (3 << 17 = 0x60000), the
    // key kind (0x8000) and item 1. A table id leaves the upper bits zero and carries the table
    // number in the low bits, so table 3 is 0x10003. The all-ones rows prove that full fields do
    // not disturb each other.
    const struct {
        uint32_t id;
        uint32_t kind;
        KIV_TBL_INDEX table;
        KIV_INDEX item;
    } cases[] = {
        {0x10003, KIV_ID_KIND_TABLE, 3, 3},
        {0x60002, KIV_ID_KIND_COLUMN, 3, 2},
        {0x68001, KIV_ID_KIND_KEY, 3, 1},
        {0x78000, KIV_ID_KIND_REF, 3, 0},
        {0x10000, KIV_ID_KIND_TABLE, 0, 0},
        {0x8000, KIV_ID_KIND_KEY, 0, 0},
        {0x17FFF, KIV_ID_KIND_TABLE, 0x7FFF, 0x7FFF},
        {0xFFFE7FFF, KIV_ID_KIND_COLUMN, 0x7FFF, 0x7FFF},
        {0xFFFFFFFF, KIV_ID_KIND_REF, 0x7FFF, 0x7FFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        // Each kind has its own compose function, so the row's kind picks the one to test, while
        // the three decompose functions below must work on ids of every kind.
        switch (c.kind) {
            case KIV_ID_KIND_TABLE:
                EXPECT_EQ(c.id, sch_make_table_id(c.table));
                break;
            case KIV_ID_KIND_COLUMN:
                EXPECT_EQ(c.id, sch_make_column_id(c.table, c.item));
                break;
            case KIV_ID_KIND_KEY:
                EXPECT_EQ(c.id, sch_make_key_id(c.table, c.item));
                break;
            case KIV_ID_KIND_REF:
                EXPECT_EQ(c.id, sch_make_ref_id(c.table, c.item));
                break;
        }
        EXPECT_EQ(c.kind, sch_id_kind(c.id));
        // For a table id the number must come from the low bits, and both index functions return
        // it; that is why the table rows above list the same value twice.
        EXPECT_EQ(c.table, sch_id_tbl_ndx(c.id));
        EXPECT_EQ(c.item, sch_id_ndx(c.id));
    }
    EXPECT_EQ(KIV_SYSFILES_TABLE_ID, sch_make_table_id(0));
    EXPECT_EQ(KIV_SYSFILES_KEY_ID, sch_make_key_id(0, 0));
}

// An item index past 15 bits must not spill into the kind bits.
TEST(SchemaIds, IndexesAreCutToFifteenBits) {
    // 0x8001 is cut to 1. If bit 15 got through, it would land on the kind bits and turn this
    // column id into a key id.
    EXPECT_EQ(KIV_ID_KIND_COLUMN, sch_id_kind(sch_make_column_id(2, 0x8001)));
    EXPECT_EQ(1u, sch_id_ndx(sch_make_column_id(2, 0x8001)));
    EXPECT_EQ(2u, sch_id_tbl_ndx(sch_make_column_id(2, 0x8001)));
    EXPECT_EQ(KIV_ID_KIND_KEY, sch_id_kind(sch_make_key_id(2, 0xFFFF)));
    // Table numbers are cut in the same way: 0x8005 becomes 5. Uncut, its bit 15 would combine
    // with the table kind 0x10000 to give 0x18000, the ref kind.
    EXPECT_EQ(KIV_ID_KIND_TABLE, sch_id_kind(sch_make_table_id(0x8005)));
    EXPECT_EQ(5u, sch_id_tbl_ndx(sch_make_table_id(0x8005)));
}

// ---- a new schema -------------------------------------------------------------

TEST(SchemaCreate, HoldsOnlyTheSystemFilesTableAndItsDrawers) {
    SCH_INFO sch = nullptr;
    ASSERT_EQ(sOKAY, sch_create(&sch));
    ASSERT_NE(nullptr, sch);
    ASSERT_NE(nullptr, sch->tag);

    // The count, the next free index and the array size all start at 1, because the system-files
    // table occupies slot 0.
    EXPECT_EQ(1, sch->num_tables);
    EXPECT_EQ(1, sch->next_table);
    EXPECT_EQ(1, sch->max_table);
    ASSERT_NE(nullptr, sch->tables);
    EXPECT_EQ(sch_get_sysfiles_table(), sch->tables[0]);

    EXPECT_EQ(5u, sch->num_drawers);
    EXPECT_EQ(5u, sch->next_drawer);
    EXPECT_EQ(5u, sch->max_drawer);
    // This ties the constant to the real count: the first user drawer is number 5, right after the
    // system drawers.
    EXPECT_EQ(0u, sch->num_drawers - SCH_FIRST_USER_DRAWER); // no user drawer
    ASSERT_NE(nullptr, sch->drawers);
    // Slots 0 and 1 exist but hold no record, so code that walks the drawers array must expect
    // null entries.
    EXPECT_EQ(nullptr, sch->drawers[0]);
    EXPECT_EQ(nullptr, sch->drawers[1]);
    SCH_TBL_INFO_C sys = sch_get_sysfiles_table();
    // Drawer numbers are schema-wide, whereas the table's own drawer list starts at 0, so schema
    // drawer d is the table's entry d - 2. Both must lead to the same record, not to equal copies.
    for (KIV_DRAWER d = 2; d < 5; ++d) {
        ASSERT_NE(nullptr, sch->drawers[d]) << d;
        EXPECT_EQ(d, sch->drawers[d]->ndx);
        EXPECT_EQ(sys->drawers[d - 2], sch->drawers[d]);
    }

    EXPECT_EQ(0, sch->num_domains);
    EXPECT_EQ(0, sch->next_domain);
    EXPECT_EQ(nullptr, sch->name);
    EXPECT_EQ(KIV_FALSE, sch->use_locale);
    EXPECT_STREQ("none", sch_encryption_text(sch));
    sch_destroy(sch);
}

TEST(SchemaCreate, SchemasShareTheSystemRecordsButNotTheirOwn) {
    SCH_INFO a = nullptr;
    SCH_INFO b = nullptr;
    ASSERT_EQ(sOKAY, sch_create(&a));
    ASSERT_EQ(sOKAY, sch_create(&b));
    // Each schema owns its tag and its two pointer arrays, but the table and drawer records the
    // arrays point to are one shared set. sch_destroy must therefore free the arrays and leave the
    // system records alone.
    EXPECT_NE(a->tag, b->tag);
    EXPECT_NE(a->tables, b->tables);
    EXPECT_NE(a->drawers, b->drawers);
    EXPECT_EQ(a->tables[0], b->tables[0]);
    EXPECT_EQ(a->drawers[3], b->drawers[3]);
    sch_destroy(a);
    // b is untouched by destroying a.
    EXPECT_EQ(sch_get_sysfiles_table(), b->tables[0]);
    // This reads through b's own array into a shared record, so it would touch released memory if
    // destroying a had freed either of them.
    EXPECT_EQ(SCH_SYSFILES_BLOB_DRAWER, b->drawers[4]->ndx);
    sch_destroy(b);
}

TEST(SchemaCreate, ArgumentsAndDestroyingNothing) {
    EXPECT_EQ(eINVNULLARG, sch_create(nullptr));
    sch_destroy(nullptr);
}

// The locale object made for a schema is released with it (the leak checker
// of the sanitizer build reports it otherwise).
TEST(SchemaCreate, DestroyReleasesTheLocale) {
    SCH_INFO sch = nullptr;
    ASSERT_EQ(sOKAY, sch_create(&sch));
    // Not every system has the C.UTF-8 locale, so POSIX serves as the fallback. The schema owns
    // the object from here on; the test must not free it as well, or it would be released twice.
    sch->locale = psp_createlocale(LC_COLLATE_MASK, "C.UTF-8");
    if (sch->locale == static_cast<locale_t>(0)) sch->locale = psp_createlocale(LC_COLLATE_MASK, "POSIX");
    ASSERT_NE(static_cast<locale_t>(0), sch->locale);
    sch->use_locale = KIV_TRUE;
    sch_destroy(sch);
}

// ---- the system-files table ---------------------------------------------------

TEST(SysFiles, TableKeyAndDrawers) {
    SCH_TBL_INFO_C t = sch_get_sysfiles_table();
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(0, t->ndx);
    EXPECT_STREQ("_sys_files", t->name);
    EXPECT_EQ(KIV_TABLE_STANDARD, t->type);
    EXPECT_EQ(5, t->num_cols);
    EXPECT_EQ(5, t->next_col);
    EXPECT_EQ(nullptr, t->active_ndx);
    EXPECT_EQ(0, t->num_avls);
    EXPECT_EQ(0, t->num_refs);
    EXPECT_EQ(0, t->num_owns);
    EXPECT_EQ(64528u, t->byte_len);
    // The column values end at 64520. Two has-value bytes follow, for data and data_blob, which
    // makes 64522, and rounding up to a multiple of 8 gives the row length 64528.
    EXPECT_EQ(64520u, t->has_value_off);

    ASSERT_EQ(1, t->num_keys);
    SCH_KEY_INFO_C k = t->keys[0];
    EXPECT_EQ(t->pkey, k);
    EXPECT_STREQ("name", k->name);
    EXPECT_EQ(t, k->table);
    EXPECT_EQ(KIV_KEY_TYPE_PRIMARY, k->type);
    EXPECT_EQ(KIV_KEY_METHOD_BTREE, k->method);
    EXPECT_EQ(KIV_TRUE, k->inline_key);
    EXPECT_EQ(1024u, k->byte_len);
    ASSERT_EQ(1, k->num_elems);
    // The key, its element, the column and the table point at one another. The checks compare
    // addresses, so a copied record with the same contents would fail.
    EXPECT_EQ(k, k->elems[0].key);
    EXPECT_EQ(t->cols[0], k->elems[0].col);
    EXPECT_EQ(KIV_FORWARD, k->elems[0].dir);
    EXPECT_EQ(0u, k->elems[0].ptr);
    // Zero stands for "no has-value byte" here, since the key column cannot be null. It is not an
    // offset to read from.
    EXPECT_EQ(0u, k->elems[0].has_value_off);
    EXPECT_EQ(KIV_SYSFILES_KEY_ID, sch_make_key_id(t->ndx, k->ndx));

    // Expected drawers in table order. The object is the record whose data the drawer holds: the
    // table, its key or the blob column. The source id is that object's index within the table,
    // hence 4 for the blob column.
    const struct {
        KIV_DRAWER ndx;
        KIV_DRAWER_TYPE type;
        const void *obj;
        KIV_INDEX src;
    } drawers[] = {{2, KIV_DRAWER_TABLE, t, 0}, {3, KIV_DRAWER_BTREE, k, 0}, {4, KIV_DRAWER_BLOB, t->cols[4], 4}};
    ASSERT_EQ(3u, t->num_drawers);
    // Each owner also keeps a direct pointer to its drawer, which must be the very record found in
    // the table's list.
    EXPECT_EQ(t->drawers[0], t->drawer);
    EXPECT_EQ(t->drawers[1], k->drawer);
    EXPECT_EQ(t->drawers[2], t->cols[4]->drawer);
    for (uint32_t i = 0; i < 3; ++i) {
        SCH_DRAWER_INFO_C d = t->drawers[i];
        EXPECT_EQ(drawers[i].ndx, d->ndx);
        // The position within the table, 0 to 2, is separate from the schema-wide number, 2 to 4.
        EXPECT_EQ(i, d->tbl_ndx);
        EXPECT_EQ(drawers[i].type, d->type);
        EXPECT_EQ(drawers[i].obj, d->obj.ptr);
        EXPECT_EQ(KIV_FALSE, d->compact);
        EXPECT_EQ(0, d->src_tblid);
        EXPECT_EQ(drawers[i].src, d->src_id);
    }
}

TEST(SysFiles, ColumnsAsDocumented) {
    SCH_TBL_INFO_C t = sch_get_sysfiles_table();
    const struct {
        const char *name;
        KIV_TYPE type;
        const KIV_TYPE_INFO *ops;
        uint16_t byteLen;
        uint32_t ptr;
        KIV_BOOL_T notNull;
        uint32_t hasValue;
    } cols[] = {
        {"name", KIV_CHAR, &utf8_type_info, 1024, 0, KIV_TRUE, 0},
        {"data", KIV_CHAR, &utf8_type_info, 63480, 1024, KIV_FALSE, 64520},
        {"data_len", KIV_UINT64, &uint64_type_info, 8, 64504, KIV_TRUE, 0},
        {"version", KIV_UINT64, &uint64_type_info, 8, 64512, KIV_TRUE, 0},
        {"data_blob", KIV_BLOB, &clob_type_info, 0, 0, KIV_FALSE, 64521},
    };
    for (KIV_COL_INDEX i = 0; i < 5; ++i) {
        SCH_COL_INFO_C c = t->cols[i];
        SCOPED_TRACE(cols[i].name);
        EXPECT_EQ(i, c->ndx);
        EXPECT_EQ(t, c->table);
        EXPECT_STREQ(cols[i].name, c->name);
        EXPECT_EQ(cols[i].type, c->type.type);
        EXPECT_EQ(cols[i].ops, c->type.type_info);
        EXPECT_EQ(cols[i].byteLen, c->type.byte_len);
        EXPECT_EQ(0, c->type.elems);
        EXPECT_EQ(cols[i].ptr, c->ptr);
        EXPECT_EQ(cols[i].notNull, c->not_null);
        EXPECT_EQ(cols[i].hasValue, c->has_value_off);
        EXPECT_EQ(nullptr, c->domain);
        EXPECT_EQ(vsNOVAL, c->def.status);
        // The character details are looked at only for character columns; there the length must
        // repeat the type's byte length.
        if (cols[i].type == KIV_CHAR) {
            EXPECT_EQ(cols[i].byteLen, c->type.x.chr.len);
            EXPECT_EQ(KIV_FALSE, c->type.x.chr.use_locale);
        }
    }
    SCH_COL_INFO_C name = t->cols[0];
    EXPECT_EQ(SCH_COL_USAGE_KEY, name->usage);
    // Key index 0 is a real key, so columns outside any key need KIV_NO_INDEX, as checked below. A
    // plain 0 there would claim they belong to the primary key.
    EXPECT_EQ(0, name->keyid);
    EXPECT_EQ(t->keys[0], name->key);
    ASSERT_EQ(1, name->num_keys);
    EXPECT_EQ(t->keys[0], name->keys[0]);
    for (KIV_COL_INDEX i = 1; i < 5; ++i) {
        EXPECT_EQ(0, t->cols[i]->usage);
        EXPECT_EQ(KIV_NO_INDEX, t->cols[i]->keyid);
    }
    // The two accessors must return the table's own column records, so callers can compare columns
    // by pointer.
    EXPECT_EQ(t->cols[3], sch_get_sysfiles_version_col());
    EXPECT_EQ(t->cols[4], sch_get_sysfiles_blob_col());
}

// The hand-made layout must be the one the layout rules give: values in
// index order at their type's alignment (large objects take no room), one
// has-value byte per nullable column after them, rounded up to the largest
// alignment; the row buffer puts 4-byte column statuses in front, rounded to 8.
TEST(SysFiles, LayoutFollowsTheLayoutRules) {
    SCH_TBL_INFO_C t = sch_get_sysfiles_table();
    uint32_t off = 0;
    uint32_t maxAlign = 1;
    for (KIV_COL_INDEX i = 0; i < t->num_cols; ++i) {
        SCH_COL_INFO_C c = t->cols[i];
        // A large-object column such as data_blob moves neither the offset nor the alignment, and
        // its offset is not compared.
        if (c->type.type & 0x1000) continue;
        off = psp_align(off, c->type.type_info->ext_align);
        EXPECT_EQ(off, c->ptr) << c->name;
        off += c->type.byte_len;
        // Rounding 1 up to an alignment yields that alignment in bytes: 1 becomes 8 for an 8-byte
        // type. The largest one decides how the row length is rounded.
        maxAlign = std::max(maxAlign, psp_align(1, c->type.type_info->ext_align));
    }
    EXPECT_EQ(off, t->has_value_off);
    for (KIV_COL_INDEX i = 0; i < t->num_cols; ++i) {
        SCH_COL_INFO_C c = t->cols[i];
        // A key column counts as not null even without the flag, so both conditions must hold
        // before a has-value byte is assigned.
        const bool nullable = !c->not_null && !(c->usage & SCH_COL_USAGE_KEY);
        EXPECT_EQ(nullable ? off : 0u, c->has_value_off) << c->name;
        // The offset grows by one byte per nullable column, in index order: data gets 64520,
        // data_blob 64521, and the loop ends at 64522.
        if (nullable) ++off;
    }
    EXPECT_EQ(8u, maxAlign);
    EXPECT_EQ((off + maxAlign - 1) / maxAlign * maxAlign, t->byte_len);

    const KIV_ROW_BUFFER_INFO &b = t->bufferInfo;
    EXPECT_EQ(0u, b.avl_offset);
    EXPECT_EQ(0u, b.ref_offset);
    EXPECT_EQ(0u, b.col_status_offset);
    // Five statuses of 4 bytes take 20 bytes, rounded up to 24. With the 64528 bytes of the row
    // behind them, the whole buffer is 64552 bytes.
    EXPECT_EQ(psp_alignBufferSize(4u * t->num_cols), b.col_data_offset);
    EXPECT_EQ(24u, b.col_data_offset);
    EXPECT_EQ(t->byte_len, b.col_data_size);
    EXPECT_EQ(64552u, b.row_buffer_size);
    EXPECT_EQ(0, b.num_avls);
    EXPECT_EQ(0, b.num_refs);
    EXPECT_EQ(5, b.num_cols);

    // The key: one element at 0, its length the column's.
    SCH_KEY_INFO_C k = t->pkey;
    EXPECT_EQ(t->cols[0]->type.byte_len, k->byte_len);
    // The key has no nullable element, so the place where has-value bytes would start is simply
    // the end of the key, 1024.
    EXPECT_EQ(k->byte_len, k->has_value_off);
}

// The shared records are read-only: a stray write faults at once instead of
// changing the catalog of every open database.
TEST(SysFilesDeathTest, WritingTheSharedRecordsFaults) {
    // The threadsafe style runs the test program afresh for the dying statement instead of only
    // forking, which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto writeTable = [] { const_cast<SCH_TBL_INFO>(sch_get_sysfiles_table())->byte_len = 1; };
    auto writeColumn = [] { const_cast<SCH_COL_INFO>(sch_get_sysfiles_blob_col())->ptr = 1; };
    // The write happens in a child process, so the records of this process stay unchanged whether
    // or not the child dies.
    EXPECT_DEATH(writeTable(), "");
    EXPECT_DEATH(writeColumn(), "");
}

// ---- word tables ----------------------------------------------------------------

TEST(SchemaWords, LookupByNameIgnoresCaseAndTakesTheFirstRow) {
    // Some names stand in two rows with different values. "wclob" must give KIV_WCLOB_UTF8, the
    // earlier row, so reordering the word table would change what a name reads as.
    const struct {
        const SCH_WORD_TABLE *words;
        const char *name;
        int32_t value;
    } found[] = {
        {&sch_data_type_words, "wclob", KIV_WCLOB_UTF8},
        {&sch_data_type_words, "WCLOB", KIV_WCLOB_UTF8},
        {&sch_data_type_words, "wChar", KIV_WCHAR},
        {&sch_data_type_words, "wvarchar", KIV_WVARCHAR},
        {&sch_data_type_words, "decimal", KIV_BCD},
        {&sch_data_type_words, "TimeStampTZ", KIV_TIMESTAMPTZ},
        {&sch_table_type_words, "Circular", KIV_TABLE_CIRCULAR},
        {&sch_key_type_words, "PRIMARY", KIV_KEY_TYPE_PRIMARY},
        {&sch_key_method_words, "rtree", KIV_KEY_METHOD_RTREE},
        {&sch_key_method_words, "virtual", KIV_KEY_METHOD_VIRTUAL},
        {&sch_direction_words, "DESC", KIV_REVERSE},
        {&sch_direction_words, "asc", KIV_FORWARD},
        {&sch_ref_action_words, "Set Null", KIV_REF_ACTION_SET_NULL},
        {&sch_drawer_type_words, "REF", KIV_DRAWER_REF},
        {&sch_item_format_words, "Expanded", KIV_ITEM_FORMAT_EXPANDED},
        {&sch_encryption_words, "AES192", KIV_ENC_AES192},
    };
    for (const auto &f : found) {
        // The odd starting value shows that a hit really stores its result; the misses below use
        // it to show that the output is left untouched.
        int32_t v = 12345;
        EXPECT_EQ(KIV_TRUE, sch_word_value(f.words, f.name, &v)) << f.name;
        EXPECT_EQ(f.value, v) << f.name;
    }
    const struct {
        const SCH_WORD_TABLE *words;
        // Matching ignores case but nothing else: "set_null" fails because the word is written
        // with a space, and "ascending" fails because only "asc" is known.
        const char *name;
    } missing[] = {
        {&sch_data_type_words, "wclob_utf8"}, {&sch_data_type_words, ""},
        {&sch_data_type_words, "int"},        {&sch_ref_action_words, "set_null"},
        {&sch_direction_words, "ascending"},  {&sch_encryption_words, "default"}, // printed, never read
    };
    for (const auto &m : missing) {
        int32_t v = 12345;
        EXPECT_EQ(KIV_FALSE, sch_word_value(m.words, m.name, &v)) << m.name;
        EXPECT_EQ(12345, v);
    }
    // A null name is a plain miss, and the null output pointer is not written to.
    EXPECT_EQ(KIV_FALSE, sch_word_value(&sch_data_type_words, nullptr, nullptr));
}

TEST(SchemaWords, LookupByValue) {
    // Both wide character codes print as the same word, so printing loses the difference between
    // them.
    EXPECT_STREQ("wchar", sch_word_name(&sch_data_type_words, KIV_WCHAR_UTF8));
    EXPECT_STREQ("wchar", sch_word_name(&sch_data_type_words, KIV_WCHAR));
    EXPECT_STREQ("wclob", sch_word_name(&sch_data_type_words, KIV_WCLOB));
    EXPECT_STREQ("decimal", sch_word_name(&sch_data_type_words, KIV_BCD));
    EXPECT_EQ(nullptr, sch_word_name(&sch_data_type_words, KIV_NOVAL));
    EXPECT_EQ(nullptr, sch_word_name(&sch_data_type_words, KIV_SUBQUERY));
    EXPECT_STREQ("set null", sch_word_name(&sch_ref_action_words, KIV_REF_ACTION_SET_NULL));
    EXPECT_STREQ("desc", sch_word_name(&sch_direction_words, KIV_REVERSE));
    // Zero is not a direction, so an unset direction field gives null, which callers must handle
    // before printing.
    EXPECT_EQ(nullptr, sch_word_name(&sch_direction_words, 0));

    // The order of this list pins the numeric drawer types, btree being 0 and rtree 5. Renumbering
    // the enum breaks this check.
    const char *const drawerNames[] = {"btree", "hash", "ref", "blob", "table", "rtree"};
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(drawerNames[i], sch_get_drawer_type_string(static_cast<KIV_DRAWER_TYPE>(i)));
    EXPECT_EQ(nullptr, sch_get_drawer_type_string(static_cast<KIV_DRAWER_TYPE>(6))); // one past the last
    EXPECT_STREQ("compact", sch_get_item_format_string(KIV_ITEM_FORMAT_COMPACT));
    EXPECT_STREQ("expanded", sch_get_item_format_string(KIV_ITEM_FORMAT_EXPANDED));
    EXPECT_EQ(nullptr, sch_get_item_format_string(static_cast<KIV_ITEM_FORMAT>(0)));
}

TEST(SchemaWords, EncryptionText) {
    SCH_INFO sch = nullptr;
    ASSERT_EQ(sOKAY, sch_create(&sch));
    const char *const names[] = {"none", "xor", "aes128", "aes192", "aes256", "default"};
    for (int e = 0; e < 6; ++e) {
        sch->encryption = static_cast<KIV_ENC_TYPE>(e);
        EXPECT_STREQ(names[e], sch_encryption_text(sch));
    }
    // The first value past the known ones gives null instead of a word, and so does a null schema.
    sch->encryption = static_cast<KIV_ENC_TYPE>(6);
    EXPECT_EQ(nullptr, sch_encryption_text(sch));
    EXPECT_EQ(nullptr, sch_encryption_text(nullptr));
    sch_destroy(sch);
}

// Every data-type word names a storage type the engine knows, and the types
// printed by name read back as themselves, except the wide kinds that share
// a name with their UTF-8 form.
TEST(SchemaWords, DataTypeWordsNameRealTypes) {
    // The count is fixed on purpose of this check: adding or dropping a data-type word means
    // updating it, along with the exceptions below if the new word shares its name.
    ASSERT_EQ(31u, sch_data_type_words.count);
    std::set<int32_t> codes;
    for (uint32_t i = 0; i < sch_data_type_words.count; ++i) {
        const SCH_WORD &w = sch_data_type_words.rows[i];
        SCOPED_TRACE(w.name);
        EXPECT_NE(nullptr, b_typeGetInfo(static_cast<KIV_TYPE>(w.value)));
        // Names may repeat but codes may not. The set's insert reports false in its second member
        // when the code was already there.
        EXPECT_TRUE(codes.insert(w.value).second) << "code listed twice";
        int32_t back = 0;
        ASSERT_EQ(KIV_TRUE, sch_word_value(&sch_data_type_words, w.name, &back));
        EXPECT_STREQ(w.name, sch_word_name(&sch_data_type_words, back));
        // These three codes sit behind another row of the same name: KIV_WCHAR_UTF8 prints
        // "wchar", which reads back as KIV_WCHAR. For the large object it is the other way round,
        // and KIV_WCLOB reads back as KIV_WCLOB_UTF8.
        const bool shared = w.value == KIV_WCHAR_UTF8 || w.value == KIV_WVARCHAR_UTF8 || w.value == KIV_WCLOB;
        // The comparison works both ways: an ordinary code must survive the round trip, and a
        // listed exception must not.
        EXPECT_EQ(!shared, back == w.value);
    }
}

} // namespace
