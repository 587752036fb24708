// schema_build_test.cpp - building the schema model: creation bounds and
// occupied slots, array sizing, the checks of the setters and links, and
// what finalising keys and references produces (names, AVL slots,
// requires_write, the key list).
#include <gtest/gtest.h>

#include "kivtest.h"
#include "psp/psp.h"
#include "base/schema/schema.h"

namespace {

// Builds small schema models call by call and checks both the return codes and the fields that the
// calls leave behind. The fixture gives each test a schema with two tables: owner at index 1 with
// one column, and member at index 2 with four INT32 columns. The key and reference helpers add to
// these tables but do not finalise, so a test can inspect or break an object first. The order of
// calls matters: arrays are sized before counters are raised, elements are counted before they are
// filled, and names and AVL slots appear only on finalising.
class SchemaBuild : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sOKAY, sch_create(&sch));
        ASSERT_EQ(sOKAY, sch_set_max_table(sch, 3));
        // The array is sized first because a counter cannot pass its array. Three slots leave room
        // for two tables, as slot 0 already holds the system-files table.
        ASSERT_EQ(sOKAY, sch_set_next_table(sch, 3));
        owner = mkTable(1, "o", {"id"});
        member = mkTable(2, "t", {"a", "b", "c", "d"});
    }
    void TearDown() override { sch_destroy(sch); }

    // The checks here are EXPECT because a gtest ASSERT can only return from a void function. A
    // failure is recorded and the helper runs on.
    SCH_TBL_INFO mkTable(KIV_TBL_INDEX ndx, const char *name, std::initializer_list<const char *> cols) {
        SCH_TBL_INFO t = nullptr;
        EXPECT_EQ(sOKAY, sch_tbl_create(sch, ndx, &t));
        EXPECT_EQ(sOKAY, sch_tbl_set_name(t, name));
        EXPECT_EQ(sOKAY, sch_tbl_set_max_cols(t, static_cast<KIV_COL_INDEX>(cols.size())));
        EXPECT_EQ(sOKAY, sch_tbl_set_max_keys(t, 3));
        KIV_COL_INDEX i = 0;
        for (const char *n : cols) {
            SCH_COL_INFO c = nullptr;
            EXPECT_EQ(sOKAY, sch_col_create(t, i++, &c));
            EXPECT_EQ(sOKAY, sch_col_set_name(c, n));
            // The column now has a type of its own, which bars it from taking a domain later.
            EXPECT_EQ(sOKAY, sch_type_set_data_type(&c->type, KIV_INT32, KIV_TRUE));
        }
        // num_cols counts live columns, while next_col is one past the highest index used. They
        // are equal here because no column has been dropped.
        EXPECT_EQ(sOKAY, sch_tbl_set_num_cols(t, i));
        EXPECT_EQ(sOKAY, sch_tbl_set_next_col(t, i));
        return t;
    }

    // Makes a key in slot k and fills its elements in the order given. The key is left without a
    // finalised name or AVL slot, so callers can still set its type, method or name.
    SCH_KEY_INFO mkKey(SCH_TBL_INFO t, KIV_KEY_INDEX k, std::initializer_list<KIV_COL_INDEX> cols) {
        SCH_KEY_INFO key = nullptr;
        EXPECT_EQ(sOKAY, sch_key_create(t, k, &key));
        // The counter only ever rises, so keys may leave gaps: making keys 0 and 2 gives next_key
        // 3 with slot 1 empty.
        if (t->next_key <= k) {
            EXPECT_EQ(sOKAY, sch_tbl_set_next_key(t, static_cast<KIV_KEY_INDEX>(k + 1)));
        }
        EXPECT_EQ(sOKAY, sch_key_set_num_elems(key, static_cast<uint16_t>(cols.size())));
        uint16_t i = 0;
        for (KIV_COL_INDEX c : cols) EXPECT_EQ(sOKAY, sch_elem_set_col(&key->elems[i++], c));
        return key;
    }

    // Adds the next free reference of member and links it to owner, which also enters it in
    // owner's list. The counter goes up first because sch_ref_create refuses an index that is not
    // below it: next_ref goes from 0 to 1, then index 0 is created.
    SCH_REF_INFO mkRef() {
        EXPECT_EQ(sOKAY, sch_tbl_set_next_ref(member, static_cast<KIV_REF_INDEX>(member->next_ref + 1)));
        SCH_REF_INFO r = nullptr;
        EXPECT_EQ(sOKAY, sch_ref_create(member, static_cast<KIV_REF_INDEX>(member->next_ref - 1), &r));
        EXPECT_EQ(sOKAY, sch_ref_set_reftab(r, owner->ndx));
        return r;
    }

    SCH_INFO sch = nullptr;
    SCH_TBL_INFO owner = nullptr;
    SCH_TBL_INFO member = nullptr;
};

TEST_F(SchemaBuild, CreationBoundsAndOccupiedSlots) {
    SCH_TBL_INFO t = nullptr;
    SCH_COL_INFO c = nullptr;
    SCH_KEY_INFO k = nullptr;
    SCH_REF_INFO r = nullptr;
    SCH_DOMAIN_INFO d = nullptr;
    SCH_DRAWER_INFO dr = nullptr;
    EXPECT_EQ(eRANGE, sch_tbl_create(sch, 3, &t));
    EXPECT_EQ(eBADCAT, sch_tbl_create(sch, 1, &t));
    // Slot 1 is occupied as well, so this also shows that the missing output argument is reported
    // ahead of the occupied slot.
    EXPECT_EQ(eINVNULLARG, sch_tbl_create(sch, 1, nullptr));
    EXPECT_EQ(eRANGE, sch_col_create(member, 4, &c));
    EXPECT_EQ(eBADCAT, sch_col_create(member, 0, &c));
    EXPECT_EQ(eRANGE, sch_key_create(member, 3, &k));
    // No reference or domain slots have been opened yet, so even index 0 is out of range for both.
    EXPECT_EQ(eRANGE, sch_ref_create(member, 0, &r));
    EXPECT_EQ(eRANGE, sch_dom_create(sch, 0, &d));
    EXPECT_EQ(eRANGE, sch_drawer_create(sch, 5, &dr));
    // Drawer 2 is a system drawer already in its slot.
    EXPECT_EQ(eBADCAT, sch_drawer_create(sch, 2, &dr));

    EXPECT_EQ(eBADCAT, sch_col_create(owner, 0, &c));
    // Creating a column fills in its links back to the table and schema and its own index; keyid
    // holds KIV_NO_INDEX while no key has claimed the column.
    EXPECT_EQ(member, member->cols[2]->table);
    EXPECT_EQ(KIV_NO_INDEX, member->cols[2]->keyid);
    EXPECT_EQ(sch, member->cols[2]->type.sch);
    EXPECT_EQ(2u, member->cols[2]->ndx);
}

TEST_F(SchemaBuild, ArraySizing) {
    // An array never shrinks here, even though all three key slots are still empty. Asking for the
    // current size again is accepted.
    EXPECT_EQ(eRANGE, sch_tbl_set_max_keys(member, 2));
    EXPECT_EQ(3u, member->max_keys);
    EXPECT_EQ(sOKAY, sch_tbl_set_max_keys(member, 3));
    ASSERT_EQ(sOKAY, sch_tbl_set_max_keys(member, 8));
    EXPECT_EQ(8u, member->max_keys);
    // Growing must clear the new slots, since a null pointer is what marks a slot as free.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(nullptr, member->keys[i]);
    EXPECT_EQ(eRANGE, sch_set_next_table(sch, 4));
    EXPECT_EQ(eRANGE, sch_set_next_drawer(sch, 6));
    // A next_ counter cannot run past its array.
    EXPECT_EQ(eRANGE, sch_tbl_set_next_col(member, 5));
    EXPECT_EQ(4u, member->next_col);
    // The system-files table is constant.
    SCH_TBL_INFO sys = sch->tables[0];
    EXPECT_EQ(eBADCAT, sch_tbl_set_max_cols(sys, 10));
    EXPECT_EQ(eBADCAT, sch_tbl_set_name(sys, "x"));
}

TEST_F(SchemaBuild, PrimaryKeyAndKeyNames) {
    SCH_KEY_INFO k0 = mkKey(member, 0, {0, 1});
    SCH_KEY_INFO k1 = mkKey(member, 1, {2});
    ASSERT_EQ(sOKAY, sch_key_set_type(k0, KIV_KEY_TYPE_PRIMARY));
    EXPECT_EQ(k0, member->pkey);
    // A table has one primary key at most. The refused call must leave pkey on the first one.
    EXPECT_EQ(eBADCAT, sch_key_set_type(k1, KIV_KEY_TYPE_PRIMARY));
    EXPECT_EQ(k0, member->pkey);

    ASSERT_EQ(sOKAY, sch_key_finalize(k0));
    // An unnamed key is named from its columns joined by underscores, so columns a and b give a_b,
    // and it is marked inline_key. A key named beforehand keeps its name and is not marked.
    EXPECT_STREQ("a_b", k0->name);
    EXPECT_TRUE(k0->inline_key);
    ASSERT_EQ(sOKAY, sch_key_set_name(k1, "named"));
    ASSERT_EQ(sOKAY, sch_key_finalize(k1));
    EXPECT_STREQ("named", k1->name);
    EXPECT_FALSE(k1->inline_key);
    // Elements put the key on their columns' key lists.
    ASSERT_EQ(1u, member->cols[0]->num_keys);
    EXPECT_EQ(k0, member->cols[0]->keys[0]);
    // An element index past the column array is refused.
    EXPECT_EQ(eBADCAT, sch_elem_set_col(&k1->elems[0], 4));
}

TEST_F(SchemaBuild, KeyWithoutLastColumnFailsAndAvlKeysTakeSlots) {
    SCH_KEY_INFO k = nullptr;
    ASSERT_EQ(sOKAY, sch_key_create(member, 0, &k));
    ASSERT_EQ(sOKAY, sch_key_set_num_elems(k, 2));
    ASSERT_EQ(sOKAY, sch_elem_set_col(&k->elems[0], 0));
    // Two elements were announced but only element 0 has a column, so the key is incomplete. The
    // count cannot be lowered to 1 to get round that.
    EXPECT_EQ(eBADCAT, sch_key_finalize(k));
    EXPECT_EQ(eRANGE, sch_key_set_num_elems(k, 1));

    SCH_KEY_INFO a1 = mkKey(member, 1, {1});
    SCH_KEY_INFO a2 = mkKey(member, 2, {2});
    ASSERT_EQ(sOKAY, sch_key_set_method(a1, KIV_KEY_METHOD_AVL));
    ASSERT_EQ(sOKAY, sch_key_set_method(a2, KIV_KEY_METHOD_AVL));
    ASSERT_EQ(sOKAY, sch_key_finalize(a1));
    ASSERT_EQ(sOKAY, sch_key_finalize(a2));
    // avl_ndx counts AVL keys in the order they are finalised and is not the key's own slot: keys
    // 1 and 2 get AVL slots 0 and 1. The array already has room for five while two are in use.
    EXPECT_EQ(0u, a1->avl_ndx);
    EXPECT_EQ(1u, a2->avl_ndx);
    EXPECT_EQ(5u, member->max_avls);
    EXPECT_EQ(2u, member->num_avls);
    EXPECT_EQ(a2, member->avls[1]);
}

TEST_F(SchemaBuild, DomainComesBeforeOwnType) {
    ASSERT_EQ(sOKAY, sch_set_next_domain(sch, 1));
    SCH_DOMAIN_INFO d = nullptr;
    ASSERT_EQ(sOKAY, sch_dom_create(sch, 0, &d));
    EXPECT_EQ(eBADCAT, sch_col_set_domain(member->cols[0], 0)); // own type already set
    // The fixture's columns all have their own types, so a fifth slot is opened for an untyped
    // one. Creation goes by the array size: index 4 works although next_col is still 4.
    ASSERT_EQ(sOKAY, sch_tbl_set_max_cols(member, 5));
    SCH_COL_INFO c = nullptr;
    ASSERT_EQ(sOKAY, sch_col_create(member, 4, &c));
    // Only domain 0 exists. The refused link leaves the column without a domain, which is why
    // finalising fails next.
    EXPECT_EQ(eBADCAT, sch_col_set_domain(c, 1));
    EXPECT_EQ(eBADCAT, sch_col_finalize(c)); // no type at all
    ASSERT_EQ(sOKAY, sch_col_set_domain(c, 0));
    // The link was accepted while the domain itself was still untyped; with the type in place the
    // column can be finalised.
    ASSERT_EQ(sOKAY, sch_type_set_data_type(&d->type, KIV_INT16, KIV_TRUE));
    EXPECT_EQ(sOKAY, sch_col_finalize(c));
}

// One type object is switched from kind to kind. The data type decides which of length, scale and
// elements are accepted and whether a length lands in x.chr, x.dec or x.tim.
TEST_F(SchemaBuild, TypeSetters) {
    _SCH_TYPE_INFO t{};
    // A column's type gets this link when the column is created; a free-standing one needs it set
    // by hand.
    t.sch = sch;
    ASSERT_EQ(sOKAY, sch_type_set_data_type(&t, KIV_WVARCHAR, KIV_FALSE));
    EXPECT_EQ(KIV_WVARCHAR_UTF8, t.type);
    EXPECT_NE(nullptr, t.type_info);
    EXPECT_EQ(eBADCAT, sch_type_set_elems(&t, 3));
    EXPECT_EQ(sOKAY, sch_type_set_length(&t, 30));
    EXPECT_EQ(30u, t.x.chr.len);
    EXPECT_EQ(eBADCAT, sch_type_set_scale(&t, 2));

    ASSERT_EQ(sOKAY, sch_type_set_data_type(&t, KIV_BCD, KIV_TRUE));
    // A decimal does take a length, as its precision, so a value that is too large gives eRANGE.
    // eBADCAT is for types that take no such setting at all.
    EXPECT_EQ(eRANGE, sch_type_set_length(&t, 256));
    EXPECT_EQ(sOKAY, sch_type_set_length(&t, 20));
    EXPECT_EQ(sOKAY, sch_type_set_scale(&t, 4));
    EXPECT_EQ(20u, t.x.dec.prec);
    EXPECT_EQ(4u, t.x.dec.scale);

    ASSERT_EQ(sOKAY, sch_type_set_data_type(&t, KIV_DATE, KIV_TRUE));
    EXPECT_EQ(eBADCAT, sch_type_set_length(&t, 3));
    ASSERT_EQ(sOKAY, sch_type_set_data_type(&t, KIV_TIMESTAMP, KIV_TRUE));
    EXPECT_EQ(sOKAY, sch_type_set_length(&t, 6));
    EXPECT_EQ(6u, t.x.tim.prec);
    ASSERT_EQ(sOKAY, sch_type_set_data_type(&t, KIV_CLOB, KIV_TRUE));
    EXPECT_EQ(eBADCAT, sch_type_set_length(&t, 6));
    ASSERT_EQ(sOKAY, sch_type_set_data_type(&t, KIV_BOOL, KIV_TRUE));
    EXPECT_EQ(sOKAY, sch_type_set_elems(&t, 3));
}

TEST_F(SchemaBuild, Locale) {
    ASSERT_EQ(sOKAY, sch_set_locale(sch, "C"));
    EXPECT_TRUE(sch->use_locale);
    EXPECT_STREQ("C", sch->locale_text);
    EXPECT_EQ(sOKAY, sch_set_locale(sch, "C"));
    // Once set, a locale can only be repeated. The names are compared as given: POSIX is refused
    // although it commonly means the same locale as C.
    EXPECT_EQ(eLOCALEMISMATCH, sch_set_locale(sch, "POSIX"));
    SCH_INFO other = nullptr;
    ASSERT_EQ(sOKAY, sch_create(&other));
    // A second schema is needed because the first already has a locale and would report a mismatch
    // instead. The fixture does not destroy it, so the test must.
    EXPECT_EQ(eINVLOCALE, sch_set_locale(other, "no_SUCH.locale"));
    EXPECT_EQ(nullptr, other->locale_text);
    sch_destroy(other);
}

TEST_F(SchemaBuild, DrawerLinksAreChecked) {
    ASSERT_EQ(sOKAY, sch_set_max_drawer(sch, 7));
    ASSERT_EQ(sOKAY, sch_set_next_drawer(sch, 7));
    SCH_DRAWER_INFO d5 = nullptr, d6 = nullptr;
    ASSERT_EQ(sOKAY, sch_drawer_create(sch, 5, &d5));
    ASSERT_EQ(sOKAY, sch_drawer_create(sch, 6, &d6));
    ASSERT_EQ(sOKAY, sch_drawer_set_type(d5, KIV_DRAWER_TABLE));
    ASSERT_EQ(sOKAY, sch_drawer_set_source_table(d5, 2));
    // The setter takes any item here; the mismatch only comes out when the table is linked to the
    // drawer. Item 2, equal to member's index, is then accepted.
    ASSERT_EQ(sOKAY, sch_drawer_set_source_item(d5, 1)); // wrong item
    EXPECT_EQ(eBADCAT, sch_tbl_set_drawer(member, 5));
    ASSERT_EQ(sOKAY, sch_drawer_set_source_item(d5, 2));
    ASSERT_EQ(sOKAY, sch_tbl_set_drawer(member, 5));
    EXPECT_EQ(d5, member->drawer);
    EXPECT_EQ(member, d5->obj.tbl);
    // Passing KIV_NO_DRAWER succeeds but does not undo an existing link.
    EXPECT_EQ(sOKAY, sch_tbl_set_drawer(member, KIV_NO_DRAWER));
    EXPECT_EQ(d5, member->drawer);

    ASSERT_EQ(sOKAY, sch_drawer_set_type(d6, KIV_DRAWER_TABLE));
    // Drawer 6 exists but is a table drawer, hence eBADCAT. Drawer 7 lies past the array of seven,
    // hence eRANGE.
    EXPECT_EQ(eBADCAT, sch_col_set_blob_drawer(member->cols[0], 6));
    EXPECT_EQ(eRANGE, sch_col_set_blob_drawer(member->cols[0], 7));
    // The system-files blob drawer is constant.
    EXPECT_EQ(eBADCAT, sch_col_set_blob_drawer(member->cols[0], 4));
    ASSERT_EQ(sOKAY, sch_drawer_set_type(d6, KIV_DRAWER_BLOB));
    ASSERT_EQ(sOKAY, sch_col_set_blob_drawer(member->cols[0], 6));
    EXPECT_EQ(member->cols[0], d6->obj.col);
}

TEST_F(SchemaBuild, ReferenceNamesLinksAndOwners) {
    SCH_KEY_INFO ok = mkKey(owner, 0, {0});
    SCH_REF_INFO r = mkRef();
    // owner_ndx is the reference's position in the owner's owners array, so the two must always
    // agree.
    EXPECT_EQ(0u, r->owner_ndx);
    EXPECT_EQ(1u, owner->num_owns);
    EXPECT_EQ(r, owner->owners[0]);
    EXPECT_EQ(eBADCAT, sch_ref_set_refkey(r, 1));
    ASSERT_EQ(sOKAY, sch_ref_set_refkey(r, 0));
    EXPECT_EQ(ok, r->refkey);
    // The system-files table can own nothing.
    SCH_REF_INFO r2 = nullptr;
    // This reference is made by hand because mkRef would link it to owner straight away.
    ASSERT_EQ(sOKAY, sch_tbl_set_next_ref(member, 2));
    ASSERT_EQ(sOKAY, sch_ref_create(member, 1, &r2));
    EXPECT_EQ(eBADCAT, sch_ref_set_reftab(r2, 0));

    ASSERT_EQ(sOKAY, sch_ref_set_num_cols(r, 1));
    // With one column announced only position 0 is valid, and the column index must lie within
    // member's four columns.
    EXPECT_EQ(eBADCAT, sch_ref_set_col(r, 1, 2));
    EXPECT_EQ(eBADCAT, sch_ref_set_col(r, 0, 9));
    ASSERT_EQ(sOKAY, sch_ref_set_col(r, 0, 2));
    EXPECT_EQ(sch_make_column_id(2, 2), r->ref_col_vals[0].columnId);
    EXPECT_EQ(vsNOVAL, r->ref_col_vals[0].value.status);
    ASSERT_EQ(1u, member->cols[2]->num_refs);

    ASSERT_EQ(sOKAY, sch_ref_finalize(r));
    // The default name joins the table name and the referencing column: t and c give t_c. The
    // comparison with the default ignores case, so T_C still counts as the default.
    EXPECT_STREQ("t_c", r->name);
    EXPECT_EQ(r, member->cols[2]->ref);
    EXPECT_TRUE(sch_ref_name_default(r));
    ASSERT_EQ(sOKAY, sch_ref_set_name(r, "T_C"));
    EXPECT_TRUE(sch_ref_name_default(r));
    ASSERT_EQ(sOKAY, sch_ref_set_name(r, "other"));
    EXPECT_FALSE(sch_ref_name_default(r));
    EXPECT_STREQ("other", r->name);

    // Owner arrays grow by 5 when full.
    for (int i = 0; i < 5; ++i) mkRef();
    EXPECT_EQ(6u, owner->num_owns);
    EXPECT_EQ(10u, owner->max_owns);
}

// With a column dropped, a live column index can reach past the live count:
// sort columns are checked against the array size, like every column index.
TEST_F(SchemaBuild, SortColumnsAreCheckedAgainstTheColumnArray) {
    SCH_REF_INFO r = mkRef();
    // Clearing the name and lowering the count stands for a dropped column. Three columns are
    // live, yet index 3 is still in use and must be accepted.
    ASSERT_EQ(sOKAY, sch_col_set_name(member->cols[1], nullptr));
    ASSERT_EQ(sOKAY, sch_tbl_set_num_cols(member, 3));
    ASSERT_EQ(sOKAY, sch_ref_set_num_sort_cols(r, 2));
    EXPECT_EQ(sOKAY, sch_ref_set_sort_col(r, 0, 3));
    EXPECT_EQ(eBADCAT, sch_ref_set_sort_col(r, 0, 4));
    EXPECT_EQ(eBADCAT, sch_ref_set_sort_col(r, 2, 0));
    EXPECT_EQ(eBADCAT, sch_ref_set_sort_order(r, 2, KIV_REVERSE));
    // An order can be set before its column. Position 1 now has an order but no column, which is
    // what makes finalising fail below.
    ASSERT_EQ(sOKAY, sch_ref_set_sort_order(r, 1, KIV_REVERSE));
    EXPECT_EQ(KIV_REVERSE, r->sort_cols[1].order);
    EXPECT_EQ(r, member->cols[3]->sortrefs[0]);
    // The last sort column has no column yet.
    EXPECT_EQ(eBADCAT, sch_ref_finalize(r));
}

TEST_F(SchemaBuild, RequiresWrite) {
    // Restricting or taking no action never needs a write, and setting null always does. A cascade
    // needs one only when a referencing column is also a key element or a sort column.
    const struct {
        KIV_REF_ACTION action;
        bool keyElem; // second referencing column is a key element
        bool sortCol; // second referencing column is the third sort column
        bool expected;
    } cases[] = {
        {KIV_REF_ACTION_NOVAL, true, true, false},     {KIV_REF_ACTION_RESTRICT, true, true, false},
        {KIV_REF_ACTION_SET_NULL, false, false, true}, {KIV_REF_ACTION_CASCADE, false, false, false},
        {KIV_REF_ACTION_CASCADE, true, false, true},   {KIV_REF_ACTION_CASCADE, false, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.action << " " << c.keyElem << " " << c.sortCol);
        SCH_REF_INFO r = mkRef();
        ASSERT_EQ(sOKAY, sch_ref_set_num_cols(r, 2));
        ASSERT_EQ(sOKAY, sch_ref_set_col(r, 0, 0));
        ASSERT_EQ(sOKAY, sch_ref_set_col(r, 1, 1));
        // All cases share member's columns, so the usage must be cleared as well as set, or one
        // case would leak into the next.
        ASSERT_EQ(sOKAY, sch_col_set_usage(member->cols[1], c.keyElem ? SCH_COL_USAGE_KEY : 0));
        ASSERT_EQ(sOKAY, sch_ref_set_num_sort_cols(r, 3));
        ASSERT_EQ(sOKAY, sch_ref_set_sort_col(r, 0, 2));
        ASSERT_EQ(sOKAY, sch_ref_set_sort_col(r, 1, 3));
        // Columns 0 and 1 are the referencing ones. Repeating column 3 fills the third position
        // without touching either.
        ASSERT_EQ(sOKAY, sch_ref_set_sort_col(r, 2, c.sortCol ? 1 : 3));
        ASSERT_EQ(sOKAY, sch_ref_set_on_update(r, c.action));
        sch_ref_finalize_locking(r);
        EXPECT_EQ(c.expected, r->requires_write != KIV_FALSE);
    }
}

TEST_F(SchemaBuild, KeyListAndReferenceCount) {
    SCH_KEY_INFO o0 = mkKey(owner, 0, {0});
    SCH_KEY_INFO m0 = mkKey(member, 0, {0});
    // Key slot 1 stays empty, and the list must skip it.
    SCH_KEY_INFO m2 = mkKey(member, 2, {1});
    ASSERT_EQ(sOKAY, sch_create_key_list(sch));
    ASSERT_NE(nullptr, sch->llKeys);
    EXPECT_EQ(3u, b_llGetNodeCount(sch->llKeys));
    // The list keeps a current position that b_llNext advances, so these calls must stay in this
    // order: by table first, then by key slot.
    EXPECT_EQ(o0, b_llFirst(sch->llKeys));
    EXPECT_EQ(m0, b_llNext(sch->llKeys));
    EXPECT_EQ(m2, b_llNext(sch->llKeys));
    ASSERT_EQ(sOKAY, sch_create_key_list(sch)); // rebuilt, not appended
    EXPECT_EQ(3u, b_llGetNodeCount(sch->llKeys));

    // Only the stored counts are added up, 2 + 3 = 5; no references need to exist.
    ASSERT_EQ(sOKAY, sch_tbl_set_num_refs(owner, 2));
    ASSERT_EQ(sOKAY, sch_tbl_set_num_refs(member, 3));
    ASSERT_EQ(sOKAY, sch_calc_num_refs(sch));
    EXPECT_EQ(5u, sch->num_refs);
}

TEST_F(SchemaBuild, TextsAreCopiedAndReplaced) {
    char buf[8] = "first";
    ASSERT_EQ(sOKAY, sch_tbl_set_check_str(member, buf));
    // Changing the caller's buffer shows that the table holds its own copy.
    buf[0] = 'X';
    EXPECT_STREQ("first", member->check_str);
    ASSERT_EQ(sOKAY, sch_tbl_set_check_str(member, "second"));
    EXPECT_STREQ("second", member->check_str);
    ASSERT_EQ(sOKAY, sch_tbl_set_check_str(member, nullptr));
    EXPECT_EQ(nullptr, member->check_str);
    // The one call sets the flag and stores the constraint's name.
    ASSERT_EQ(sOKAY, sch_col_set_not_null(member->cols[0], "nn_a"));
    EXPECT_TRUE(member->cols[0]->not_null);
    EXPECT_STREQ("nn_a", member->cols[0]->not_null_cname);
}

TEST_F(SchemaBuild, DomainFields) {
    ASSERT_EQ(sOKAY, sch_set_next_domain(sch, 1));
    SCH_DOMAIN_INFO d = nullptr;
    ASSERT_EQ(sOKAY, sch_dom_create(sch, 0, &d));
    char buf[8] = "money";
    ASSERT_EQ(sOKAY, sch_dom_set_name(d, buf));
    buf[0] = 'X';
    EXPECT_STREQ("money", sch_dom_name(d));
    ASSERT_EQ(sOKAY, sch_dom_set_format(d, "%.2f"));
    ASSERT_EQ(sOKAY, sch_dom_set_width(d, 12));
    EXPECT_STREQ("%.2f", sch_dom_format(d));
    EXPECT_EQ(12u, sch_dom_width(d));
    // A null text clears the format, while a null domain is an error.
    ASSERT_EQ(sOKAY, sch_dom_set_format(d, nullptr));
    EXPECT_EQ(nullptr, sch_dom_format(d));
    EXPECT_EQ(eINVNULLARG, sch_dom_set_name(nullptr, "x"));
}

} // namespace
