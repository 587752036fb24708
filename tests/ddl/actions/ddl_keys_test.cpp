// ddl_keys_test.cpp - keys made from the DDL's key clauses: their methods,
// drawers, elements and column usage, every error a key clause can raise,
// table and column constraints (CHECK, NOT NULL, named constraints) and
// the live-DDL callbacks a key or a NOT NULL mark calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions_fixture.h"
#include "live_fake.h"

namespace {

using kivtest::Col;

// The tests address these columns by position: id 0, code 1, doc 2, rid 3, box 4, tri 5, n 6.
// Inserting a column before the last one would shift the indexes written in the case tables and in
// calls such as enter(t, 6). One test also adds a column of its own at index 7.
class DdlKeys : public kivtest::ActionsTest {
  protected:
    // A table t with an INT32 "id" (nullable), a CHAR(10) "code", a BLOB
    // "doc", a ROWID "rid", float arrays of 6 and 3 elements and an INT32 "n".
    SCH_TBL_INFO table() {
        // After the type comes the not-null flag, then the length, then the element count. The
        // arrays therefore pass 0 as length, so that 6 and 3 land in the element count.
        return b.table("t", {{"id", KIV_INT32, false},
                             {"code", KIV_CHAR, false, 10},
                             {"doc", KIV_BLOB, false},
                             {"rid", KIV_ROWID, false},
                             {"box", KIV_FLOAT, false, 0, 6},
                             {"tri", KIV_FLOAT, false, 0, 3},
                             {"n", KIV_INT32, false}});
    }
};

// Runs AddKey once per method with no column list, so the key falls on ddl->curCol. The cases
// share one table, which lets the final counts also cover growth of the key array.
TEST_F(DdlKeys, AKeyOnTheCurrentColumnTakesItsMethodsDrawer) {
    struct Case {
        KIV_KEY_METHOD method;
        KIV_COL_INDEX col;
        bool drawer;
        // Compared only when drawer is true; in the rows without a drawer the value is a filler.
        KIV_DRAWER_TYPE type;
    } const cases[] = {
        {KIV_KEY_METHOD_BTREE, 0, true, KIV_DRAWER_BTREE}, {KIV_KEY_METHOD_HASH, 0, true, KIV_DRAWER_HASH},
        {KIV_KEY_METHOD_RTREE, 4, true, KIV_DRAWER_RTREE}, {KIV_KEY_METHOD_AVL, 0, false, KIV_DRAWER_BTREE},
        {KIV_KEY_METHOD_MONO, 0, false, KIV_DRAWER_BTREE}, {KIV_KEY_METHOD_VIRTUAL, 0, false, KIV_DRAWER_BTREE},
    };
    SCH_TBL_INFO t = table();
    enter(t);
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.method));
        // The R-tree case needs the six-element array at index 4, so the current column is
        // switched per case without entering the table again.
        ddl->curCol = t->cols[c.col];
        // The schema's drawer counter tells both outcomes apart: a method with a drawer must
        // receive exactly this index, and one without must leave the counter where it was.
        const KIV_DRAWER before = b.sch->next_drawer;
        // Reset in each round, so the null check below cannot pass on the key of the previous
        // case. AddKey returns the key, while the result code comes from stmt.
        SCH_KEY_INFO key = nullptr;
        ASSERT_EQ(sOKAY, stmt([&] { key = AddKey(ddl, nullptr, keyData(KIV_KEY_TYPE_UNIQUE, c.method), &pos); }));
        ASSERT_NE(nullptr, key);
        EXPECT_EQ(c.method, key->method);
        ASSERT_EQ(1u, key->num_elems);
        EXPECT_EQ(t->cols[c.col], key->elems[0].col);
        EXPECT_EQ(KIV_FORWARD, key->elems[0].dir);
        // Five of the six cases use column 0, so its keyid must move on to the newest key each
        // time and not stay with the first.
        EXPECT_EQ(key->ndx, t->cols[c.col]->keyid);
        EXPECT_NE(0, t->cols[c.col]->usage & SCH_COL_USAGE_KEY);
        if (c.drawer) {
            ASSERT_NE(nullptr, key->drawer);
            EXPECT_EQ(before, key->drawer->ndx);
            EXPECT_EQ(c.type, key->drawer->type);
            EXPECT_EQ(t->ndx, key->drawer->src_tblid);
            EXPECT_EQ(key->ndx, key->drawer->src_id);
        } else {
            EXPECT_EQ(nullptr, key->drawer);
            EXPECT_EQ(before, b.sch->next_drawer);
        }
    }
    // Six keys on a table with room for four: the array grew, and the count
    // and next index followed every key.
    EXPECT_EQ(6, t->num_keys);
    EXPECT_EQ(6, t->next_key);
    EXPECT_GE(t->max_keys, 6);
}

// A B-tree is requested in both halves. Only the primary key whose sole column is the ROWID
// changes its method and goes without a drawer; adding "n" as a second column keeps the B-tree and
// its drawer.
TEST_F(DdlKeys, APrimaryKeyOnOneRowidColumnIsTheRowidWithoutDrawer) {
    SCH_TBL_INFO t = table();
    // The second argument makes column 3, "rid", the current column, which is where a key without
    // a column list goes.
    enter(t, 3);
    SCH_KEY_INFO key = nullptr;
    ASSERT_EQ(sOKAY,
              stmt([&] { key = AddKey(ddl, nullptr, keyData(KIV_KEY_TYPE_PRIMARY, KIV_KEY_METHOD_BTREE), &pos); }));
    EXPECT_EQ(KIV_KEY_METHOD_ROWID, key->method);
    EXPECT_EQ(nullptr, key->drawer);
    EXPECT_EQ(key, t->pkey);

    // Listed as the one column of a table key it is the same; with a second
    // column it is an ordinary key.
    SCH_TBL_INFO u = b.table("u", {{"rid", KIV_ROWID, false}, {"n", KIV_INT32, false}});
    enter(u);
    ASSERT_EQ(sOKAY, stmt([&] {
                  key = AddKey(ddl, nullptr,
                               keyData(KIV_KEY_TYPE_PRIMARY, KIV_KEY_METHOD_BTREE, {asc("rid"), asc("n")}), &pos);
              }));
    EXPECT_EQ(KIV_KEY_METHOD_BTREE, key->method);
    EXPECT_NE(nullptr, key->drawer);
}

TEST_F(DdlKeys, AKeyWithAColumnListTakesTheColumnsAndTheirOrders) {
    SCH_TBL_INFO t = table();
    enter(t);
    SCH_KEY_INFO key = nullptr;
    // Written in upper case while the column is "id", and in reverse order, so one element covers
    // both the lookup without case and the direction being carried over.
    const SORT_COL desc{text("ID"), KIV_REVERSE, KIV_TRUE};
    ASSERT_EQ(sOKAY, stmt([&] {
                  // Both names are supplied here, "k_named" by the constraint and "own" in the key
                  // data, to show which one is kept.
                  key = AddKey(ddl, text("k_named"),
                               keyData(KIV_KEY_TYPE_UNIQUE, KIV_KEY_METHOD_BTREE, {asc("n"), desc}, "own"), &pos);
              }));
    EXPECT_STREQ("k_named", key->name) << "the constraint name wins over the key's own";
    ASSERT_EQ(2u, key->num_elems);
    EXPECT_EQ(t->cols[6], key->elems[0].col);
    EXPECT_EQ(KIV_FORWARD, key->elems[0].dir);
    EXPECT_EQ(t->cols[0], key->elems[1].col) << "column names are found without case";
    EXPECT_EQ(KIV_REVERSE, key->elems[1].dir);
    // Compared for equality and not by mask: being listed in a key must set the key bit and no
    // other usage bit.
    EXPECT_EQ(SCH_COL_USAGE_KEY, t->cols[6]->usage);
    EXPECT_EQ(SCH_COL_USAGE_KEY, t->cols[0]->usage);
    EXPECT_EQ(0xFFFF, t->cols[0]->keyid) << "a listed column does not get the key as its own";

    // The empty list puts this key on the current column, "id". It has to follow the keyid check
    // above, because a key made that way becomes the column's own and would replace 0xFFFF.
    ASSERT_EQ(sOKAY, stmt([&] {
                  key = AddKey(ddl, nullptr, keyData(KIV_KEY_TYPE_NONUNIQUE, KIV_KEY_METHOD_AVL, {}, "own"), &pos);
              }));
    EXPECT_STREQ("own", key->name) << "without a constraint name the key keeps its own";

    // A hash key without a written order, an R-tree over six elements.
    ASSERT_EQ(sOKAY, stmt([&] {
                  (void)AddKey(ddl, nullptr, keyData(KIV_KEY_TYPE_UNIQUE, KIV_KEY_METHOD_HASH, {asc("code")}), &pos);
                  (void)AddKey(ddl, nullptr, keyData(KIV_KEY_TYPE_NONUNIQUE, KIV_KEY_METHOD_RTREE, {asc("box")}), &pos);
              }));
}

// Each case feeds AddKey one faulty clause and checks the code, the name reported with it and the
// position. The name is that of the offending column, except for the two-column R-tree, where the
// fault belongs to the whole key.
TEST_F(DdlKeys, KeyErrorsCarryTheirCodeAndName) {
    struct Case {
        const char *what;
        // Matters only where cols is empty; the cases with a list leave it at 0.
        KIV_COL_INDEX cur;
        KIV_KEY_TYPE type;
        KIV_KEY_METHOD method;
        std::vector<SORT_COL> cols;
        KIV_RETCODE want;
        std::string info;
    };
    SCH_TBL_INFO t = table();
    enter(t);
    const std::vector<Case> cases = {
        {"large object on the column", 2, KIV_KEY_TYPE_UNIQUE, KIV_KEY_METHOD_BTREE, {}, eDDL_NOLOBKEYS, "doc"},
        {"large object listed",
         0,
         KIV_KEY_TYPE_UNIQUE,
         KIV_KEY_METHOD_BTREE,
         {asc("n"), asc("doc")},
         eDDL_NOLOBKEYS,
         "doc"},
        {"r-tree of 3 on the column", 5, KIV_KEY_TYPE_NONUNIQUE, KIV_KEY_METHOD_RTREE, {}, eDDL_BADRTREELEN, "tri"},
        {"r-tree of 3 listed", 0, KIV_KEY_TYPE_NONUNIQUE, KIV_KEY_METHOD_RTREE, {asc("tri")}, eDDL_BADRTREELEN, "tri"},
        {"r-tree of two columns",
         0,
         KIV_KEY_TYPE_NONUNIQUE,
         KIV_KEY_METHOD_RTREE,
         {asc("box"), asc("box")},
         eDDL_BADRTREECOLS,
         "t"}, // an unnamed key: its table
        {"no such column", 0, KIV_KEY_TYPE_UNIQUE, KIV_KEY_METHOD_BTREE, {asc("n"), asc("nope")}, eCOLNOTFOUND, "nope"},
        {"hash with a written order",
         0,
         KIV_KEY_TYPE_UNIQUE,
         KIV_KEY_METHOD_HASH,
         {asc("n", true)},
         eDDL_NOHASHORDER,
         "n"},
        {"r-tree with a written order",
         0,
         KIV_KEY_TYPE_NONUNIQUE,
         KIV_KEY_METHOD_RTREE,
         {asc("box", true)},
         eDDL_NOHASHORDER,
         "box"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ddl->curCol = t->cols[c.cur];
        EXPECT_EQ(c.want, stmt([&] { (void)AddKey(ddl, nullptr, keyData(c.type, c.method, c.cols), &pos); }));
        EXPECT_EQ(c.want, lastRaise().first);
        EXPECT_EQ(c.info, lastRaise().second);
        // The position handed over as pos must reach the raised error, here seen as column 7.
        EXPECT_EQ(7, err.raised.back().column);
    }
}

// The first primary key comes from a column constraint and the second from a table constraint, so
// the limit of one per table has to hold across both routes.
TEST_F(DdlKeys, ASecondPrimaryKeyFails) {
    SCH_TBL_INFO t = table();
    enter(t);
    ASSERT_EQ(sOKAY, stmt([&] {
                  ddlSetColumnConstraint(
                      ddl, constraint(ctPRIMARY, nullptr, keyData(KIV_KEY_TYPE_PRIMARY, KIV_KEY_METHOD_BTREE)), &pos);
              }));
    // Taken after the first key exists. An unchanged value afterwards shows that the refused key
    // did not use up an index.
    const KIV_KEY_INDEX keysBefore = t->next_key;
    EXPECT_EQ(eDDL_HASPRIKEY, stmt([&] {
                  ddlSetTableConstraint(
                      ddl,
                      constraint(ctPRIMARY, "pk2", keyData(KIV_KEY_TYPE_PRIMARY, KIV_KEY_METHOD_BTREE, {asc("n")})),
                      &pos);
              }));
    EXPECT_EQ("pk2", lastRaise().second);
    EXPECT_EQ(keysBefore, t->next_key) << "no key was made";
}

TEST_F(DdlKeys, TableConstraints) {
    SCH_TBL_INFO t = table();
    enter(t);
    // The same hash method on the same column is accepted as UNIQUE further down, so the
    // non-unique type alone causes this refusal.
    EXPECT_EQ(eDDL_NONUNIQUEHASH, stmt([&] {
                  ddlSetTableConstraint(
                      ddl, constraint(ctKEY, "h", keyData(KIV_KEY_TYPE_NONUNIQUE, KIV_KEY_METHOD_HASH, {asc("n")})),
                      &pos);
              }));
    EXPECT_EQ("h", lastRaise().second);
    // The refused key must leave no trace, since the next one is expected at index 0.
    EXPECT_EQ(0, t->next_key);

    ASSERT_EQ(sOKAY, stmt([&] {
                  ddlSetTableConstraint(
                      ddl, constraint(ctUNIQUE, "u1", keyData(KIV_KEY_TYPE_UNIQUE, KIV_KEY_METHOD_HASH, {asc("n")})),
                      &pos);
                  ddlSetTableConstraint(ddl, constraint(ctCHECK, "chk", nullptr, nullptr, "n > 0"), &pos);
              }));
    // An ASSERT because keys[0] is read right after it.
    ASSERT_EQ(1, t->next_key);
    EXPECT_STREQ("u1", t->keys[0]->name);
    EXPECT_STREQ("chk", t->check_name);
    EXPECT_STREQ("n > 0", t->check_str);
}

// Gives a name to each of four kinds of constraint, namely primary key, CHECK, NOT NULL and
// foreign key, spread over two tables, and then looks them up in other letter case or unchanged.
TEST_F(DdlKeys, ConstraintNamesAreUniqueAcrossTheSchemaWithoutCase) {
    SCH_TBL_INFO a = b.table("a", {{"id", KIV_INT32, true}, {"x", KIV_INT32, false}});
    SCH_TBL_INFO other = b.table("other", {{"id", KIV_INT32, true}});
    enter(a);
    ASSERT_EQ(sOKAY, stmt([&] {
                  ddlSetColumnConstraint(
                      ddl, constraint(ctPRIMARY, "pk_a", keyData(KIV_KEY_TYPE_PRIMARY, KIV_KEY_METHOD_BTREE)), &pos);
                  // The primary key went to "id", the column current after enter(a). Moving on to
                  // "x" inside the same statement puts the CHECK and the NOT NULL there.
                  ddl->curCol = a->cols[1];
                  ddlSetColumnConstraint(ddl, constraint(ctCHECK, "chk_x", nullptr, nullptr, "x > 1"), &pos);
                  ddlSetColumnConstraint(ddl, constraint(ctNOTNULL, "nn_x"), &pos);
              }));
    enter(other);
    ASSERT_EQ(sOKAY, stmt([&] {
                  // Refers to a.id, which the statement before made the primary key of "a"; the
                  // order of the two statements matters.
                  ddlSetTableConstraint(ddl, constraint(ctFOREIGN, "fk_o", nullptr, refData("a", {"id"})), &pos);
              }));
    struct Case {
        const char *name;
        KIV_RETCODE want;
    } const cases[] = {{"PK_A", eDDL_CONSTRNAME}, {"chk_X", eDDL_CONSTRNAME},
                       {"nn_x", eDDL_CONSTRNAME}, {"Fk_O", eDDL_CONSTRNAME},
                       {"fresh", sOKAY},          {"x", sOKAY}}; // a column's own name is not its constraints' name
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // "other" is the entered table by now, so the first three names can only be found by
        // searching beyond the current table.
        EXPECT_EQ(c.want, stmt([&] { CheckConstraintName(ddl, c.name, &pos); }));
    }
    // A key of one table and a reference of another may not share a name.
    EXPECT_EQ(eDDL_CONSTRNAME, stmt([&] {
                  ddlSetTableConstraint(ddl, constraint(ctFOREIGN, "pk_a", nullptr, refData("a", {"id"})), &pos);
              }));
    EXPECT_EQ("pk_a", lastRaise().second);
}

TEST_F(DdlKeys, ColumnCheckAndNotNull) {
    SCH_TBL_INFO t = table();
    enter(t, 6);
    ASSERT_EQ(sOKAY, stmt([&] {
                  ddlSetColumnConstraint(ddl, constraint(ctCHECK, "c_n", nullptr, nullptr, "n < 9"), &pos);
                  ddlSetColumnConstraint(ddl, constraint(ctNOTNULL, "nn"), &pos);
                  // ctNOVAL has to succeed and leave the CHECK and NOT NULL set just before it in
                  // place, as the expectations below confirm.
                  ddlSetColumnConstraint(ddl, constraint(ctNOVAL), &pos);
              }));
    EXPECT_STREQ("n < 9", sch_col_check_str(t->cols[6]));
    EXPECT_STREQ("c_n", sch_col_check_name(t->cols[6]));
    EXPECT_TRUE(t->cols[6]->not_null);
    EXPECT_STREQ("nn", t->cols[6]->not_null_cname);
    EXPECT_NE(0u, t->byte_len) << "the table was laid out again";
}

// Each case is refused for a different reason: the statement type, the column's domain, or its
// default. Afterwards the column must be as it was.
TEST_F(DdlKeys, ColumnConstraintErrors) {
    SCH_TBL_INFO t = table();
    // A column "d" declared with a domain.
    ASSERT_EQ(sOKAY, sch_set_next_domain(b.sch, 1));
    SCH_DOMAIN_INFO dom = nullptr;
    ASSERT_EQ(sOKAY, sch_dom_create(b.sch, 0, &dom));
    ASSERT_EQ(sOKAY, sch_type_set_data_type(&dom->type, KIV_INT32, KIV_TRUE));
    // The table was built with seven columns, so room for an eighth is made before index 7 is
    // created; the column count and next index are then raised to 8 to include it.
    ASSERT_EQ(sOKAY, sch_tbl_set_max_cols(t, 8));
    SCH_COL_INFO d = nullptr;
    ASSERT_EQ(sOKAY, sch_col_create(t, 7, &d));
    ASSERT_EQ(sOKAY, sch_col_set_name(d, "d"));
    ASSERT_EQ(sOKAY, sch_col_set_domain(d, 0));
    ASSERT_EQ(sOKAY, sch_tbl_set_num_cols(t, 8));
    ASSERT_EQ(sOKAY, sch_tbl_set_next_col(t, 8));
    t->cols[0]->def.status = vsNULL; // "id" DEFAULT NULL
    enter(t);

    struct Case {
        const char *what;
        KIV_COL_INDEX col;
        DDL_STMTTYPE stype;
        CONSTR_TYPE type;
        KIV_RETCODE want;
        const char *info;
    } const cases[] = {
        {"check in alter column", 6, ddlALTCOLUMN, ctCHECK, eDDL_ALTERCHECK, "n"},
        {"check on a domain column", 7, ddlCRTABLE, ctCHECK, eDDL_DOMAINCHECK, "d"},
        {"not null with a NULL default", 0, ddlCRTABLE, ctNOTNULL, eDDL_NULLCONFLICT, "id"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ddl->curCol = t->cols[c.col];
        ddl->stype = c.stype;
        EXPECT_EQ(c.want, stmt([&] {
                      // All cases pass the text "1=1", though only the CHECK cases have a use for
                      // it.
                      ddlSetColumnConstraint(ddl, constraint(c.type, nullptr, nullptr, nullptr, "1=1"), &pos);
                  }));
        EXPECT_EQ(c.info, lastRaise().second);
    }
    ddl->stype = ddlBENIGN;
    // A refused constraint must not be half applied: "n" has no CHECK text and "id" stays
    // nullable.
    EXPECT_EQ(nullptr, sch_col_check_str(t->cols[6]));
    EXPECT_FALSE(t->cols[0]->not_null);
}

TEST_F(DdlKeys, ARowidColumnWithAReferenceTakesNoFurtherKeyOrReference) {
    // The reference below names no column of "owner", so that table gets its primary key first.
    SCH_TBL_INFO owner = b.table("owner", {{"id", KIV_ROWID, true}});
    SCH_TBL_INFO t = b.table("t", {{"rid", KIV_ROWID, false}});
    enter(owner);
    ASSERT_EQ(sOKAY, stmt([&] {
                  ddlSetColumnConstraint(
                      ddl, constraint(ctPRIMARY, nullptr, keyData(KIV_KEY_TYPE_PRIMARY, KIV_KEY_METHOD_BTREE)), &pos);
              }));
    enter(t);
    ASSERT_EQ(sOKAY, stmt([&] {
                  ddlSetColumnConstraint(ddl, constraint(ctFOREIGN, nullptr, nullptr, refData("owner")), &pos);
              }));
    ASSERT_NE(nullptr, t->cols[0]->ref);
    EXPECT_EQ(eDDL_SYNTAX, stmt([&] {
                  ddlSetColumnConstraint(
                      ddl, constraint(ctPRIMARY, nullptr, keyData(KIV_KEY_TYPE_PRIMARY, KIV_KEY_METHOD_BTREE)), &pos);
              }));
    // Both refusals return eDDL_SYNTAX, so only the message tells the key case from the reference
    // case.
    EXPECT_EQ("invalid rowid primary key specification", lastRaise().second);
    EXPECT_EQ(eDDL_SYNTAX, stmt([&] {
                  ddlSetColumnConstraint(ddl, constraint(ctFOREIGN, nullptr, nullptr, refData("owner")), &pos);
              }));
    EXPECT_EQ("invalid rowid references specification", lastRaise().second);
    // Still the one reference made at the start; the refused second one was not added.
    EXPECT_EQ(1, t->num_refs);
}

// ---- live DDL -----------------------------------------------------------------

class DdlKeysLive : public DdlKeys {
  protected:
    // Calls SessionTest::SetUp by name, passing over any SetUp in between, because the session has
    // to be opened here with the callback tables. alter_db and the ALTER TABLE type then make the
    // statements act on an existing database.
    void SetUp() override {
        kivtest::SessionTest::SetUp();
        // Only these slots are filled: the others are not live here.
        dyn.createKey = live.dyn.createKey;
        dyn.convertCache = live.dyn.convertCache;
        val.checkForNulls = live.val.checkForNulls;
        open(nullptr, b.sch, nullptr, &dyn, &val);
        ddl->alter_db = KIV_TRUE;
        ddl->stype = ddlALTTABLE;
    }
    kivtest::LiveFake live;
    // Braces zero both tables, so a slot that SetUp does not fill is a null pointer. As members
    // they last as long as the test that uses them.
    DDL_DYNAMIC_FCNS dyn{};
    DDL_VALIDATE_FCNS val{};
};

TEST_F(DdlKeysLive, AKeyOnAnExistingDatabaseIsCreatedInTheCore) {
    SCH_TBL_INFO t = table();
    // KIV_FALSE marks the table as one that was there before this session; the NOT NULL test
    // passes KIV_TRUE for the opposite.
    enter(t, 0, KIV_FALSE);
    SCH_KEY_INFO key = nullptr;
    ASSERT_EQ(sOKAY,
              stmt([&] { key = AddKey(ddl, nullptr, keyData(KIV_KEY_TYPE_UNIQUE, KIV_KEY_METHOD_BTREE), &pos); }));
    // The result is dropped on purpose so that key still points to the B-tree key, whose drawer
    // index is read below. An AVL key has no drawer, and createKey then reports 4294967295, the
    // largest 32-bit unsigned value.
    ASSERT_EQ(sOKAY, stmt([&] { (void)AddKey(ddl, nullptr, keyData(KIV_KEY_TYPE_UNIQUE, KIV_KEY_METHOD_AVL), &pos); }));
    EXPECT_EQ((std::vector<std::string>{"createKey " + std::to_string(key->drawer->ndx), "createKey 4294967295"}),
              live.calls);
}

// Three attempts on the same column walk through the order of the callbacks: checkForNulls first,
// convertCache only if no null was found, and the column marked only when both succeed.
TEST_F(DdlKeysLive, NotNullOnAnExistingTableAsksTheCore) {
    SCH_TBL_INFO t = table();
    enter(t, 6, KIV_FALSE);
    live.hasNull = KIV_TRUE;
    EXPECT_EQ(eDDL_NULLCONFLICT, stmt([&] { ddlSetColumnConstraint(ddl, constraint(ctNOTNULL), &pos); }));
    // convertCache is missing from the list: a null in the column ends the attempt before the
    // cache is touched.
    EXPECT_EQ((std::vector<std::string>{"checkForNulls n"}), live.calls);
    EXPECT_FALSE(t->cols[6]->not_null);

    live.hasNull = KIV_FALSE;
    live.fail("convertCache", eDDL_INVCHGFORKEY);
    EXPECT_EQ(eDDL_INVCHGFORKEY, stmt([&] { ddlSetColumnConstraint(ddl, constraint(ctNOTNULL), &pos); }));
    EXPECT_EQ("t", lastRaise().second);
    // The null check passed this time, yet the failed conversion must still leave the column
    // nullable.
    EXPECT_FALSE(t->cols[6]->not_null);

    // Setting sOKAY lifts the planned failure. The call list keeps growing between attempts, so it
    // is emptied to leave only the calls of the next one.
    live.fail("convertCache", sOKAY);
    live.calls.clear();
    ASSERT_EQ(sOKAY, stmt([&] { ddlSetColumnConstraint(ddl, constraint(ctNOTNULL), &pos); }));
    EXPECT_EQ((std::vector<std::string>{"checkForNulls n", "convertCache t"}), live.calls);
    EXPECT_TRUE(t->cols[6]->not_null);

    // A table created in this session is not asked about.
    SCH_TBL_INFO u = b.table("u", {{"v", KIV_INT32, false}});
    enter(u, 0, KIV_TRUE);
    live.calls.clear();
    ASSERT_EQ(sOKAY, stmt([&] { ddlSetColumnConstraint(ddl, constraint(ctNOTNULL), &pos); }));
    EXPECT_TRUE(live.calls.empty());
}

} // namespace
