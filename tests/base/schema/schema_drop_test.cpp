// schema_drop_test.cpp - dropping tables, columns, keys, references, domains
// and not-null constraints: emptied slots, lowered live counts, next-index
// counters that stay, the unlinking of columns from keys and references, and
// the drawers that go with them.
#include <gtest/gtest.h>

#include "psp/psp.h"
#include "base/schema/schema.h"
#include "schema_fixture.h"

namespace {

using kivtest::Col;

class SchemaDrop : public kivtest::SchemaTest {
  protected:
    // A domain of the given type in the next domain slot.
    SCH_DOMAIN_INFO domain(const char *name, KIV_TYPE type, uint32_t len = 0) {
        const KIV_DOM_INDEX ndx = sch->next_domain;
        EXPECT_EQ(sOKAY, sch_set_next_domain(sch, static_cast<KIV_DOM_INDEX>(ndx + 1)));
        EXPECT_EQ(sOKAY, sch_set_num_domains(sch, static_cast<KIV_DOM_INDEX>(sch->num_domains + 1)));
        SCH_DOMAIN_INFO d = nullptr;
        EXPECT_EQ(sOKAY, sch_dom_create(sch, ndx, &d));
        d->name = static_cast<char *>(PSP_GET_MEM(strlen(name) + 1, sch->tag, PSP_MEM_STRDUP, name));
        EXPECT_EQ(sOKAY, sch_type_set_data_type(&d->type, type, KIV_TRUE));
        if (len != 0) {
            EXPECT_EQ(sOKAY, sch_type_set_length(&d->type, len));
        }
        return d;
    }
    // A table whose column 0 has the domain in place of a type.
    SCH_TBL_INFO domainTable(const char *name, SCH_DOMAIN_INFO d) {
        SCH_TBL_INFO t = table(name, {{"x", KIV_NOVAL, false}, {"y", KIV_INT32, false}});
        EXPECT_EQ(sOKAY, sch_col_set_domain(t->cols[0], d->ndx));
        return t;
    }
    bool hasKey(SCH_COL_INFO c, SCH_KEY_INFO k) {
        for (uint16_t i = 0; i < c->num_keys; ++i)
            if (c->keys[i] == k) return true;
        return false;
    }
};

TEST_F(SchemaDrop, ReferenceDropKeepsNextRefAndUnlinksColumns) {
    SCH_TBL_INFO owner = table("o", {{"id", KIV_INT32, true}});
    SCH_TBL_INFO t = table("t", {{"a", KIV_INT32, false}, {"b", KIV_INT32, false}, {"c", KIV_INT32, false}});
    SCH_REF_INFO r0 = reference(t, owner, {0}, {});
    SCH_REF_INFO r1 = reference(t, owner, {1}, {2});
    SCH_REF_INFO r2 = reference(t, owner, {1}, {});
    ASSERT_EQ(sOKAY, sch_tbl_finalize(owner, KIV_TRUE));
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    SCH_COL_INFO b = t->cols[1];
    SCH_COL_INFO c = t->cols[2];
    ASSERT_EQ(2u, b->num_refs);
    ASSERT_EQ(sOKAY, sch_col_set_usage(b, SCH_COL_USAGE_REF));
    ASSERT_EQ(sOKAY, sch_col_set_usage(c, SCH_COL_USAGE_SORTREF));
    const KIV_DRAWER d1 = r1->drawer->ndx;
    const KIV_DRAWER drawersBefore = sch->num_drawers;
    const KIV_REF_INDEX ownsBefore = owner->num_owns;
    const KIV_REF_INDEX ownNdx = r1->owner_ndx;

    ASSERT_EQ(sOKAY, sch_ref_drop(t, 1));
    EXPECT_EQ(3u, t->next_ref);
    EXPECT_EQ(2u, t->num_refs);
    EXPECT_EQ(nullptr, t->refs[1]);
    EXPECT_EQ(r0, t->refs[0]);
    EXPECT_EQ(r2, t->refs[2]);
    // b still takes part in r2: its usage bit and the remaining entry stay.
    ASSERT_EQ(1u, b->num_refs);
    EXPECT_EQ(r2, b->refs[0]);
    EXPECT_EQ(SCH_COL_USAGE_REF, b->usage & SCH_COL_USAGE_REF);
    // c sorted only r1.
    EXPECT_EQ(0u, c->num_sortrefs);
    EXPECT_EQ(nullptr, c->sortrefs);
    EXPECT_EQ(0u, c->usage & SCH_COL_USAGE_SORTREF);
    EXPECT_EQ(nullptr, sch->drawers[d1]);
    EXPECT_EQ(drawersBefore - 1, sch->num_drawers);
    EXPECT_EQ(ownsBefore - 1, owner->num_owns);
    EXPECT_EQ(nullptr, owner->owners[ownNdx]);

    // The last reference of b goes: the bit goes with it.
    ASSERT_EQ(sOKAY, sch_ref_drop(t, 2));
    EXPECT_EQ(0u, b->num_refs);
    EXPECT_EQ(0u, b->usage & SCH_COL_USAGE_REF);
    EXPECT_EQ(nullptr, b->ref);
    EXPECT_EQ(nullptr, b->reftab);

    // An empty slot changes nothing; past next_ref is eRANGE.
    EXPECT_EQ(sOKAY, sch_ref_drop(t, 1));
    EXPECT_EQ(1u, t->num_refs);
    EXPECT_EQ(eRANGE, sch_ref_drop(t, 3));
    EXPECT_EQ(3u, t->next_ref);
    // Finalising again after the drops still works.
    EXPECT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
}

// A column that is a referencing column of several references is linked
// (reference, owner table, owner column) to the latest of them. Dropping that
// one links it to the latest that is left; dropping another leaves its link.
TEST_F(SchemaDrop, ReferenceDropRelinksColumnsOfOtherReferences) {
    SCH_TBL_INFO owner = table("o", {{"id", KIV_INT32, true}, {"code", KIV_INT32, true}});
    key(owner, {0});
    key(owner, {1});
    SCH_TBL_INFO t = table("t", {{"a", KIV_INT32, false}});
    SCH_COL_INFO a = t->cols[0];
    // Each reference as the DDL makes it: owner key, finalised, the column
    // linked to the owner key's column.
    auto refer = [&](KIV_KEY_INDEX ownerKey) {
        SCH_REF_INFO r = reference(t, owner, {0}, {});
        EXPECT_EQ(sOKAY, sch_ref_set_refkey(r, ownerKey));
        EXPECT_EQ(sOKAY, sch_ref_finalize(r));
        EXPECT_EQ(sOKAY, sch_col_set_reftab(a, owner->ndx));
        EXPECT_EQ(sOKAY, sch_col_set_refcol(a, ownerKey));
        return r;
    };
    SCH_REF_INFO r0 = refer(0);
    refer(1);
    SCH_REF_INFO r2 = refer(1);
    ASSERT_EQ(sOKAY, sch_col_set_usage(a, SCH_COL_USAGE_REF));
    ASSERT_EQ(r2, a->ref);

    // Not the column's link: the link stays whole.
    ASSERT_EQ(sOKAY, sch_ref_drop(t, 1));
    EXPECT_EQ(r2, a->ref);
    EXPECT_EQ(owner, a->reftab);
    EXPECT_EQ(owner->cols[1], a->refcol);

    // Its link: the column takes r0, with r0's owner column.
    ASSERT_EQ(sOKAY, sch_ref_drop(t, 2));
    EXPECT_EQ(r0, a->ref);
    EXPECT_EQ(owner, a->reftab);
    EXPECT_EQ(owner->cols[0], a->refcol);
    EXPECT_EQ(SCH_COL_USAGE_REF, a->usage);

    ASSERT_EQ(sOKAY, sch_ref_drop(t, 0));
    EXPECT_EQ(nullptr, a->ref);
    EXPECT_EQ(nullptr, a->reftab);
    EXPECT_EQ(nullptr, a->refcol);
    EXPECT_EQ(0u, a->usage);
}

TEST_F(SchemaDrop, KeyDropUnlinksColumnsAndFreesALoneList) {
    SCH_TBL_INFO t = table("t", {{"a", KIV_INT32, true}, {"b", KIV_INT32, false}});
    SCH_KEY_INFO k0 = key(t, {0, 1});
    SCH_KEY_INFO k1 = key(t, {1}, KIV_KEY_METHOD_HASH);
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    SCH_COL_INFO a = t->cols[0];
    SCH_COL_INFO b = t->cols[1];
    ASSERT_EQ(1u, a->num_keys);
    ASSERT_EQ(2u, b->num_keys);
    const KIV_DRAWER d0 = k0->drawer->ndx;
    const KIV_DRAWER before = sch->num_drawers;

    sch_key_drop_fcn(k0);
    EXPECT_EQ(nullptr, t->keys[0]);
    EXPECT_EQ(1u, t->num_keys);
    EXPECT_EQ(2u, t->next_key);
    // a's only key went: its list is freed.
    EXPECT_EQ(0u, a->num_keys);
    EXPECT_EQ(nullptr, a->keys);
    // b keeps the other key, moved down.
    ASSERT_EQ(1u, b->num_keys);
    EXPECT_EQ(k1, b->keys[0]);
    EXPECT_FALSE(hasKey(b, k0));
    EXPECT_EQ(nullptr, sch->drawers[d0]);
    EXPECT_EQ(before - 1, sch->num_drawers);
    EXPECT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
}

TEST_F(SchemaDrop, PrimaryAndAvlKeys) {
    SCH_TBL_INFO t = table("t", {{"a", KIV_INT32, true}, {"b", KIV_INT32, false}});
    SCH_KEY_INFO pk = key(t, {0}, KIV_KEY_METHOD_BTREE, KIV_KEY_TYPE_PRIMARY);
    SCH_KEY_INFO avl = key(t, {1}, KIV_KEY_METHOD_AVL, KIV_KEY_TYPE_NONUNIQUE);
    ASSERT_EQ(sOKAY, sch_key_finalize(pk));
    ASSERT_EQ(sOKAY, sch_key_finalize(avl));
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    ASSERT_EQ(pk, t->pkey);
    ASSERT_EQ(1u, t->num_avls);
    const KIV_KEY_INDEX avlNdx = avl->avl_ndx;
    const KIV_KEY_INDEX nextAvl = t->next_avl;

    sch_key_drop_fcn(pk);
    EXPECT_EQ(nullptr, t->pkey);
    EXPECT_EQ(nullptr, t->keys[0]);

    // The AVL key leaves its AVL slot but keeps its record, nameless and
    // without elements.
    sch_key_drop_fcn(avl);
    EXPECT_EQ(avl, t->keys[1]);
    EXPECT_EQ(nullptr, avl->name);
    EXPECT_EQ(0u, avl->num_elems);
    EXPECT_EQ(nullptr, t->avls[avlNdx]);
    EXPECT_EQ(0u, t->num_avls);
    EXPECT_EQ(nextAvl, t->next_avl);
    EXPECT_EQ(0u, t->cols[1]->num_keys);
}

TEST_F(SchemaDrop, ColumnDropKeepsRecordAndRemovesLobDrawer) {
    SCH_TBL_INFO t = table("t", {{"a", KIV_INT32, true}, {"doc", KIV_CLOB, false}, {"c", KIV_INT16, true}});
    ASSERT_EQ(sOKAY, sch_col_set_not_null(t->cols[2], "nn_c"));
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    SCH_COL_INFO doc = t->cols[1];
    SCH_DRAWER_INFO docDrawer = doc->drawer;
    doc->drawer = nullptr;
    EXPECT_EQ(eBADCAT, sch_col_finalize(doc));
    doc->drawer = docDrawer;
    const KIV_DRAWER lob = doc->drawer->ndx;
    const uint32_t tblDrawers = t->num_drawers;

    ASSERT_EQ(sOKAY, sch_tbl_col_drop(doc));
    EXPECT_EQ(doc, t->cols[1]);
    EXPECT_EQ(nullptr, doc->name);
    EXPECT_EQ(KIV_CLOB, doc->type.type);
    EXPECT_EQ(nullptr, doc->drawer);
    EXPECT_EQ(nullptr, sch->drawers[lob]);
    EXPECT_EQ(tblDrawers - 1, t->num_drawers);
    // Without its values the dropped large object needs no drawer (as the
    // catalog loader finalises it); an active one does.
    EXPECT_EQ(sOKAY, sch_col_finalize(doc));
    EXPECT_EQ(2u, t->num_cols);
    EXPECT_EQ(3u, t->next_col);
    // A second drop of the same column is refused.
    EXPECT_EQ(eBADCAT, sch_tbl_col_drop(doc));

    ASSERT_EQ(sOKAY, sch_tbl_col_drop(t->cols[2]));
    EXPECT_EQ(nullptr, t->cols[2]->not_null_cname);
    EXPECT_EQ(1u, t->num_cols);

    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    ASSERT_NE(nullptr, t->active_ndx);
    EXPECT_EQ(0u, t->active_ndx[0]);
    EXPECT_EQ(KIV_NO_INDEX, sch_find_col_active_ndx(t, 1));
}

// A dropped column that had a domain keeps the type the domain gave it (for a
// text domain, the length of a column of that type), so that the
// values of rows written before the drop can still be skipped, and the
// domain, now unused, goes.
TEST_F(SchemaDrop, ColumnDropKeepsDomainTypeAndDropsUnusedDomain) {
    SCH_DOMAIN_INFO d = domain("money", KIV_VARCHAR, 12);
    SCH_TBL_INFO t = domainTable("t", d);
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    SCH_COL_INFO x = t->cols[0];
    const uint16_t byteLen = sch_col_byte_len(x);
    const uint32_t ptr = x->ptr;
    ASSERT_NE(0u, byteLen);
    const KIV_DOM_INDEX domains = sch->num_domains;

    ASSERT_EQ(sOKAY, sch_tbl_col_drop(x));
    EXPECT_EQ(nullptr, x->domain);
    EXPECT_EQ(KIV_VARCHAR, sch_col_data_type(x));
    EXPECT_EQ(45u, sch_col_length(x)) << "VARCHAR(11) of a column: 4 bytes a character and the terminator";
    EXPECT_EQ(byteLen, sch_col_byte_len(x));
    EXPECT_NE(nullptr, x->type.type_info);
    EXPECT_EQ(nullptr, sch->domains[0]);
    EXPECT_EQ(domains - 1, sch->num_domains);
    EXPECT_EQ(1u, sch->next_domain);
    // The layout keeps the dropped value where it was.
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    EXPECT_EQ(ptr, x->ptr);
}

TEST_F(SchemaDrop, DomainInUseStays) {
    SCH_DOMAIN_INFO d = domain("code", KIV_INT32);
    SCH_DOMAIN_INFO unused = domain("spare", KIV_INT16);
    SCH_TBL_INFO t1 = domainTable("t1", d);
    SCH_TBL_INFO t2 = domainTable("t2", d);
    const KIV_DOM_INDEX before = sch->num_domains;

    EXPECT_EQ(sOKAY, sch_dom_drop(d));
    EXPECT_EQ(d, sch->domains[0]);
    EXPECT_EQ(before, sch->num_domains);
    EXPECT_STREQ("code", d->name);

    // Dropping one user leaves the domain to the other.
    ASSERT_EQ(sOKAY, sch_tbl_col_drop(t1->cols[0]));
    EXPECT_EQ(d, sch->domains[0]);
    EXPECT_EQ(before, sch->num_domains);
    // A dropped column still using it would keep it too; the last user goes.
    ASSERT_EQ(sOKAY, sch_tbl_col_drop(t2->cols[0]));
    EXPECT_EQ(nullptr, sch->domains[0]);
    EXPECT_EQ(before - 1, sch->num_domains);

    EXPECT_EQ(sOKAY, sch_dom_drop(unused));
    EXPECT_EQ(nullptr, sch->domains[1]);
    EXPECT_EQ(before - 2, sch->num_domains);
    EXPECT_EQ(2u, sch->next_domain);
}

TEST_F(SchemaDrop, DomainUsedByDroppedColumnStays) {
    SCH_DOMAIN_INFO d = domain("code", KIV_INT32);
    SCH_TBL_INFO t = domainTable("t", d);
    // A dropped column that still names the domain (as a loaded catalog may
    // have it) keeps the domain in place.
    ASSERT_EQ(sOKAY, sch_col_set_name(t->cols[0], nullptr));
    EXPECT_EQ(sOKAY, sch_dom_drop(d));
    EXPECT_EQ(d, sch->domains[0]);
}

TEST_F(SchemaDrop, NotNullDrop) {
    SCH_TBL_INFO t = table("t", {{"a", KIV_INT32, false}});
    ASSERT_EQ(sOKAY, sch_col_set_not_null(t->cols[0], "nn_a"));
    ASSERT_EQ(sOKAY, sch_col_drop_not_null(t->cols[0]));
    EXPECT_EQ(KIV_FALSE, t->cols[0]->not_null);
    EXPECT_EQ(nullptr, t->cols[0]->not_null_cname);
}

TEST_F(SchemaDrop, TableDropWithDrawers) {
    SCH_TBL_INFO owner = table("o", {{"id", KIV_INT32, true}});
    SCH_TBL_INFO t = table("t", {{"a", KIV_INT32, true}, {"doc", KIV_BLOB, false}});
    SCH_TBL_INFO keep = table("k", {{"z", KIV_INT32, true}});
    ASSERT_EQ(sOKAY, sch_set_num_tables(sch, sch->next_table));
    key(t, {0});
    key(t, {0}, KIV_KEY_METHOD_AVL);
    reference(t, owner, {0}, {});
    ASSERT_EQ(sOKAY, sch_tbl_finalize(owner, KIV_TRUE));
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    ASSERT_EQ(sOKAY, sch_tbl_finalize(keep, KIV_TRUE));
    ASSERT_EQ(4u, t->num_drawers); // table, B-tree key, reference, blob
    ASSERT_NE(nullptr, sch_find_table_by_name(sch, "t", nullptr));
    const KIV_TBL_INDEX ndx = t->ndx;
    const KIV_TBL_INDEX tables = sch->num_tables;
    const KIV_TBL_INDEX next = sch->next_table;
    const KIV_DRAWER drawers = sch->num_drawers;
    const KIV_DRAWER nextDrawer = sch->next_drawer;
    const KIV_REF_INDEX owns = owner->num_owns;
    std::vector<KIV_DRAWER> gone;
    for (uint32_t i = 0; i < t->num_drawers; ++i) gone.push_back(t->drawers[i]->ndx);

    ASSERT_EQ(sOKAY, sch_tbl_drawers_drop(t));
    EXPECT_EQ(drawers - 4, sch->num_drawers);
    for (KIV_DRAWER d : gone) EXPECT_EQ(nullptr, sch->drawers[d]) << d;
    EXPECT_EQ(nullptr, t->drawers);
    EXPECT_EQ(nextDrawer, sch->next_drawer);

    ASSERT_EQ(sOKAY, sch_tbl_drop(t));
    EXPECT_EQ(nullptr, sch->tables[ndx]);
    EXPECT_EQ(tables - 1, sch->num_tables);
    EXPECT_EQ(next, sch->next_table);
    EXPECT_EQ(owns - 1, owner->num_owns);
    // The by-name lookup is rebuilt without the table.
    EXPECT_EQ(nullptr, sch_find_table_by_name(sch, "t", nullptr));
    EXPECT_EQ(keep, sch_find_table_by_name(sch, "k", nullptr));
    EXPECT_EQ(sch_num_user_tables(sch), 2u);
    // The system drawers stay whatever happens.
    EXPECT_NE(nullptr, sch_drawer(sch, SCH_SYSFILES_TABLE_DRAWER));
}

TEST_F(SchemaDrop, TableDrawerBeyondNextDrawerIsRangeButTheRestGoes) {
    SCH_TBL_INFO t = table("t", {{"a", KIV_INT32, true}});
    key(t, {0});
    ASSERT_EQ(sOKAY, sch_tbl_finalize(t, KIV_TRUE));
    const KIV_DRAWER keyDrawer = t->drawers[1]->ndx;
    // Forge a table drawer number past next_drawer.
    const KIV_DRAWER real = t->drawer->ndx;
    t->drawer->ndx = sch->next_drawer;
    EXPECT_EQ(eRANGE, sch_tbl_drawers_drop(t));
    EXPECT_EQ(nullptr, sch->drawers[keyDrawer]);
    EXPECT_NE(nullptr, sch->drawers[real]);
    sch->drawers[real]->ndx = real;
}

TEST_F(SchemaDrop, TableIndexBeyondNextTableIsRange) {
    SCH_TBL_INFO t = table("t", {{"a", KIV_INT32, true}});
    const KIV_TBL_INDEX real = t->ndx;
    t->ndx = sch->next_table;
    EXPECT_EQ(eRANGE, sch_tbl_drop(t));
    t->ndx = real;
    EXPECT_STREQ("t", t->name);
}

TEST_F(SchemaDrop, SystemTableIsConstant) {
    auto *sys = const_cast<SCH_TBL_INFO>(sch_get_sysfiles_table());
    EXPECT_EQ(eBADCAT, sch_tbl_drop(sys));
    EXPECT_EQ(eBADCAT, sch_tbl_col_drop(sys->cols[0]));
    EXPECT_EQ(eBADCAT, sch_ref_drop(sys, 0));
    EXPECT_STREQ("_sys_files", sys->name);
}

} // namespace
