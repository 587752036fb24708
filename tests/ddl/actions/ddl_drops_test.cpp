// ddl_drops_test.cpp - dropping keys, references, columns, constraints by
// name, tables and domains: what each drop removes and what it keeps (column
// usage bits, key reference counts, the session's own records), every
// error that refuses a drop and leaves the schema as it was, and the order
// of the live-DDL callbacks with what a refusing callback leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drops_fixture.h"
#include "ddl/entry/ddl_begin.h"

namespace {

using kivtest::DropsTest;

class DdlDrops : public DropsTest {};

// ---- keys and references -----------------------------------------------------

TEST_F(DdlDrops, DroppingAKeyClearsOnlyItsOwnUsageBit) {
    // Provides the tables owner and member and the key pk of owner. The columns a to e of member
    // sit at indexes 0 to 4, which the tests use directly.
    ownerAndMember();
    // a: own key "ak" and element of "ab"; b: element of "ab" and sort column
    // of a reference.
    SCH_KEY_INFO ak = columnKey(member, 0, "ak");
    SCH_KEY_INFO ab = tableKey(member, "ab", {"a", "b"});
    ASSERT_NE(nullptr, tableRef(member, "r", "owner", {"e"}, {}, {asc("b")}));
    SCH_COL_INFO a = member->cols[0], bcol = member->cols[1];
    // Both bits are confirmed first, because the checks below are about clearing one without the
    // other. The mask keeps other bits out of the comparison.
    ASSERT_EQ(SCH_COL_USAGE_KEY | SCH_COL_USAGE_SORTREF, bcol->usage & (SCH_COL_USAGE_KEY | SCH_COL_USAGE_SORTREF));

    // The key bit is shared by all keys of a column, so dropping ak may clear it on a only if no
    // other key uses a. Here ab still does, and the bit must stay.
    ASSERT_EQ(sOKAY, stmt([&] { DropKey(ddl, ak->ndx, &pos); }));
    EXPECT_EQ(nullptr, member->keys[0]);
    EXPECT_EQ(KIV_NO_INDEX, a->keyid) << "the column's own key is gone";
    EXPECT_EQ(SCH_COL_USAGE_KEY, a->usage) << "still an element of ab";

    // With ab gone no key uses a or b any more. The usage of a falls to 0, while b keeps the bit
    // that comes from sorting the reference r.
    ASSERT_EQ(sOKAY, stmt([&] { DropKey(ddl, ab->ndx, &pos); }));
    EXPECT_EQ(0, a->usage);
    EXPECT_EQ(SCH_COL_USAGE_SORTREF, bcol->usage) << "the sort bit stays";
    EXPECT_EQ(0, member->num_keys);
}

TEST_F(DdlDrops, AKeyThatAReferenceRefersToStays) {
    ownerAndMember();
    ASSERT_NE(nullptr, columnRef(member, 0, "fk", "owner"));
    // The reference was declared without naming a key and has counted itself on owner's primary
    // key. This count is what protects the key below.
    ASSERT_EQ(1u, pk->refcount);
    EXPECT_EQ(eDDL_DROPREFDKEY, stmt([&] {
                  // DropKey takes an index into the current table, and pk->ndx is an index into
                  // owner's keys, so owner must be entered first.
                  enter(owner);
                  DropKey(ddl, pk->ndx, &pos);
              }));
    EXPECT_EQ("owner_pk", lastRaise().second);
    // The refusal must come before anything is undone: the key keeps its slot, and its column
    // keeps both the usage bit and the keyid.
    EXPECT_EQ(pk, owner->keys[pk->ndx]);
    EXPECT_EQ(SCH_COL_USAGE_KEY, owner->cols[0]->usage);
    EXPECT_EQ(pk->ndx, owner->cols[0]->keyid);
}

TEST_F(DdlDrops, DroppingAReferenceGivesBackTheKeyAndTheSortBit) {
    ownerAndMember();
    // d is a key element and the reference's sort column.
    (void)tableKey(member, "dk", {"d"});
    SCH_REF_INFO r = columnRef(member, 1, "fk", "owner", {asc("d")}, KIV_REF_ACTION_RESTRICT);
    ASSERT_NE(nullptr, r);
    ASSERT_EQ(1u, pk->refcount);
    // Set because the reference was declared with RESTRICT. It has to be cleared again once the
    // last such reference to the key is gone.
    ASSERT_TRUE(pk->restr);
    SCH_COL_INFO d = member->cols[3];
    ASSERT_EQ(SCH_COL_USAGE_KEY | SCH_COL_USAGE_SORTREF, d->usage);

    ASSERT_EQ(sOKAY, stmt([&] { DropRef(ddl, r->ndx, &pos); }));
    EXPECT_EQ(nullptr, member->refs[0]);
    EXPECT_EQ(0, member->num_refs);
    EXPECT_EQ(0u, pk->refcount);
    EXPECT_FALSE(pk->restr) << "no reference restricts the key any more";
    EXPECT_EQ(SCH_COL_USAGE_KEY, d->usage) << "only the sort bit goes";
    EXPECT_EQ(0, member->cols[1]->usage);
    EXPECT_EQ(nullptr, member->cols[1]->ref);
    // The schema keeps a count of references apart from the table's own, and a drop has to lower
    // both.
    EXPECT_EQ(0u, b.sch->num_refs);
    // The session completes no reference that is gone.
    SCH_INFO cat = nullptr;
    EXPECT_EQ(sOKAY, end(&cat));
}

TEST_F(DdlDrops, ASortColumnSharedWithAnotherReferenceKeepsItsBit) {
    ownerAndMember();
    // r1 and r2 use different columns but sort by the same one, c. Dropping r1 must leave the sort
    // bit on c for r2, and takes the count of pk from 2 to 1.
    SCH_REF_INFO r1 = tableRef(member, "r1", "owner", {"a"}, {}, {asc("c")});
    ASSERT_NE(nullptr, tableRef(member, "r2", "owner", {"b"}, {}, {asc("c")}));
    ASSERT_EQ(sOKAY, stmt([&] { DropRef(ddl, r1->ndx, &pos); }));
    EXPECT_EQ(SCH_COL_USAGE_SORTREF, member->cols[2]->usage);
    EXPECT_EQ(1u, pk->refcount);
}

TEST_F(DdlDrops, AReferenceWaitingForItsTableIsForgotten) {
    SCH_TBL_INFO t = b.table("t", {{"x", KIV_INT32, false}, {"y", KIV_INT32, false}});
    // The table "future" does not exist, so the reference is accepted and put on the session's
    // list of forward references until the table is created.
    SCH_REF_INFO r = tableRef(t, "later", "future", {"x"});
    ASSERT_NE(nullptr, r);
    ASSERT_NE(nullptr, ddlFindForwardRef(ddl, "future"));
    ASSERT_EQ(sOKAY, stmt([&] { DropRef(ddl, r->ndx, &pos); }));
    // It was the sole entry, so the list must be empty. Otherwise the end of the session would
    // still look for the table "future".
    EXPECT_EQ(nullptr, ddl->pFwdRefs);
    EXPECT_EQ(sOKAY, end(nullptr)) << "no eDDL_NOREFDTABLE for a reference that is gone";
}

TEST_F(DdlDrops, AReferencingColumnThatIsAKeyElementKeepsItsReference) {
    ownerAndMember();
    SCH_REF_INFO r = columnRef(member, 0, "fk", "owner");
    (void)tableKey(member, "ak", {"a"});
    // Column a carries the reference and is also an element of ak, which is enough to refuse the
    // drop. The error reports the column and not the reference.
    EXPECT_EQ(eDDL_DROPFKCOL, stmt([&] { DropRef(ddl, r->ndx, &pos); }));
    EXPECT_EQ("a", lastRaise().second);
    EXPECT_EQ(r, member->refs[0]);
    EXPECT_EQ(1u, pk->refcount);
}

// ---- columns -------------------------------------------------------------------

TEST_F(DdlDrops, DropColumnErrorsLeaveTheTableAsItWas) {
    SCH_TBL_INFO lone = b.table("lone", {{"only", KIV_INT32, false}});
    ownerAndMember();
    // a: own key referenced by c; b: element of "bd"; c: referencing column
    // of a two-column reference (c, e) to owner's "idc"; d: sort column; e:
    // named by a trigger.
    SCH_KEY_INFO idc = tableKey(owner, "idc", {"id", "code"});
    ASSERT_NE(nullptr, idc);
    (void)columnKey(member, 0, "ak");
    (void)tableKey(member, "bd", {"b", "d"});
    ASSERT_NE(nullptr, tableRef(member, "two", "owner", {"c", "e"}, {"id", "code"}, {asc("d")}));
    ASSERT_EQ(sOKAY, sch_col_set_not_null(member->cols[0], nullptr)); // a key a reference may refer to
    // Refers from b to a within the same table, which makes ak a key that is referred to. That is
    // what protects column a below.
    ASSERT_NE(nullptr, tableRef(member, "self", "member", {"b"}, {"a"}));
    SCH_TRIG_INFO trig = nullptr;
    ASSERT_EQ(sOKAY, sch_trig_allocate("trg", 1, 1, &trig, b.sch->tag));
    ASSERT_EQ(sOKAY, sch_trig_alloc_colrefs(trig, 1, b.sch->tag));
    sch_trig_set_num_colrefs(trig, 1);
    // Column id 4 is e, the last column of member. The trigger names it, so e can be refused on
    // that ground.
    sch_trigcol_set_colid(&trig->colrefs[0], 4);
    ASSERT_EQ(sOKAY, sch_trig_create(member, trig));

    // The info is what the error must name: the column as it was typed when the column itself is
    // the reason, or else the key or reference that stands in the way. Where several reasons
    // apply, it also fixes which is found first: E is part of "two" as well, but the trigger is
    // reported.
    struct Case {
        SCH_TBL_INFO table;
        const char *column;
        KIV_RETCODE want;
        const char *info;
    } const cases[] = {
        {lone, "only", eDROPONLYCOL, "only"},   {lone, "nope", eDROPONLYCOL, "nope"}, // before the name is looked up
        {member, "nope", eCOLNOTFOUND, "nope"}, {member, "E", eDROPTRIGCOL, "E"},
        {member, "a", eDDL_DROPREFDKEY, "ak"},  {member, "b", eDDL_DROPCOLUMN, "bd"},
        {member, "c", eDDL_DROPCOLUMN, "two"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.column);
        enter(c.table);
        // The counts are taken before the statement, so that a refusal that had already removed a
        // key, a reference or a column would show.
        const KIV_COL_INDEX cols = c.table->num_cols;
        const KIV_KEY_INDEX nkeys = c.table->num_keys;
        const KIV_REF_INDEX nrefs = c.table->num_refs;
        EXPECT_EQ(c.want, stmt([&] { ddlDropColumn(ddl, text(c.column), &pos); }));
        EXPECT_EQ(c.info, lastRaise().second);
        EXPECT_EQ(cols, c.table->num_cols);
        EXPECT_EQ(nkeys, c.table->num_keys);
        EXPECT_EQ(nrefs, c.table->num_refs);
    }
    // d sorts "two": the key "bd" would refuse first, so drop it and try again.
    enter(member);
    ASSERT_EQ(sOKAY, stmt([&] { ddlDropTableConstraint(ddl, text("bd"), &pos); }));
    ASSERT_EQ(sOKAY, stmt([&] { ddlDropTableConstraint(ddl, text("self"), &pos); }));
    // With "bd" gone, sorting the reference "two" is what still holds d, and that alone must be
    // enough to refuse the drop.
    EXPECT_EQ(eDDL_DROPCOLUMN, stmt([&] { ddlDropColumn(ddl, text("d"), &pos); }));
    EXPECT_EQ("two", lastRaise().second);
    EXPECT_STREQ("d", member->cols[3]->name);
}

TEST_F(DdlDrops, AColumnsOwnKeyGoesWithItButAnotherKeyRefusesFirst) {
    ownerAndMember();
    SCH_KEY_INFO ak = columnKey(member, 0, "ak");
    SCH_KEY_INFO ab = tableKey(member, "ab", {"a", "b"});
    enter(member);
    // Column a has its own key ak, which would go with it, and is part of ab, which would not. The
    // shared key decides, and ak must be untouched after the refusal.
    EXPECT_EQ(eDDL_DROPCOLUMN, stmt([&] { ddlDropColumn(ddl, text("a"), &pos); }));
    EXPECT_EQ("ab", lastRaise().second);
    EXPECT_EQ(ak, member->keys[ak->ndx]) << "checked before the own key was dropped";
    EXPECT_EQ(ak->ndx, member->cols[0]->keyid);

    ASSERT_EQ(sOKAY, stmt([&] { DropKey(ddl, ab->ndx, &pos); }));
    ASSERT_EQ(sOKAY, stmt([&] { ddlDropColumn(ddl, text("A"), &pos); }));
    // A dropped column keeps its slot with a null name, so the indexes of the others do not move:
    // b is still at 1. The count goes from 5 to 4.
    EXPECT_EQ(nullptr, member->cols[0]->name);
    EXPECT_EQ(0, member->num_keys);
    EXPECT_EQ(4, member->num_cols);
    EXPECT_EQ(0, member->cols[1]->usage);
}

TEST_F(DdlDrops, AColumnWithItsOwnReferenceIsDroppedWithIt) {
    ownerAndMember();
    SCH_REF_INFO r = columnRef(member, 1, "fk", "owner");
    ASSERT_NE(nullptr, r);
    // Makes b the current column, so that the drop removes the very column the session points at.
    // curCol must be null afterwards and not refer to it still.
    enter(member, 1);
    ASSERT_EQ(sOKAY, stmt([&] { ddlDropColumn(ddl, text("b"), &pos); }));
    EXPECT_EQ(nullptr, member->refs[0]);
    EXPECT_EQ(0u, pk->refcount);
    EXPECT_EQ(nullptr, member->cols[1]->name) << "the column is gone, not only its reference";
    EXPECT_EQ(4, member->num_cols);
    EXPECT_EQ(nullptr, ddl->curCol);
    SCH_INFO cat = nullptr;
    EXPECT_EQ(sOKAY, end(&cat));
}

// ---- constraints by name ---------------------------------------------------------

TEST_F(DdlDrops, ConstraintWordsActOnTheFirstColumn) {
    // Each word is tried on a table whose first column carries such a constraint and on one where
    // just the second does. The two spellings also show that case does not matter.
    struct Case {
        const char *word;
        CONSTR_TYPE kind;
        bool has; // the first column carries that kind of constraint
    } const cases[] = {
        {"key", ctUNIQUE, true},          {"KEY", ctUNIQUE, false},       {"references", ctFOREIGN, true},
        {"References", ctFOREIGN, false}, {"check", ctCHECK, true},       {"CHECK", ctCHECK, false},
        {"not null", ctNOTNULL, true},    {"NOT NULL", ctNOTNULL, false},
    };
    // Whether column c of t carries a constraint of that kind.
    auto carries = [](SCH_TBL_INFO t, KIV_COL_INDEX c, CONSTR_TYPE kind) {
        SCH_COL_INFO col = t->cols[c];
        switch (kind) {
            case ctUNIQUE:
                return col->key != nullptr && t->keys[col->keyid] != nullptr;
            case ctFOREIGN:
                return col->ref != nullptr && t->refs[col->ref->ndx] == col->ref;
            case ctCHECK:
                return sch_col_check_name(col) != nullptr && sch_col_check_str(col) != nullptr;
            default:
                return col->not_null != KIV_FALSE;
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.word) + (c.has ? " on a column with it" : " on a column without it"));
        // Each case gets a schema of its own, so a constraint dropped in one round cannot affect
        // the next. The fixture's session is ended and a new one is opened on this schema.
        kivtest::SchemaBuilder sb;
        SCH_TBL_INFO o = sb.table("o", {{"id", KIV_INT32, true}});
        SCH_TBL_INFO t = sb.table("t", {{"x", KIV_INT32, false}, {"y", KIV_INT32, false}});
        ASSERT_EQ(sOKAY, end(nullptr));
        open(nullptr, sb.sch);
        ddl->alter_db = KIV_FALSE;
        enter(o);
        // Gives o a primary key, which the ctFOREIGN cases need because their reference names the
        // table and no columns.
        ASSERT_EQ(sOKAY, stmt([&] {
                      ddlSetColumnConstraint(
                          ddl, constraint(ctPRIMARY, "opk", keyData(KIV_KEY_TYPE_PRIMARY, KIV_KEY_METHOD_BTREE)), &pos);
                  }));
        // The second column carries the kind, named; the first only when the
        // case says so.
        for (KIV_COL_INDEX col : {KIV_COL_INDEX{1}, KIV_COL_INDEX{0}}) {
            // The second column has been done by now. The first is left bare when the case is
            // about a word that finds nothing.
            if (col == 0 && !c.has) continue;
            const std::string n = "n" + std::to_string(col);
            enter(t, col);
            // Picks the arguments that suit the kind: key data for UNIQUE, reference data for
            // FOREIGN, a condition for CHECK and just a name for NOT NULL. The names are n1 and
            // n0, after the column index.
            CONSTR_DATA *con = c.kind == ctUNIQUE
                                   ? constraint(ctUNIQUE, n.c_str(), keyData(KIV_KEY_TYPE_UNIQUE, KIV_KEY_METHOD_BTREE))
                               : c.kind == ctFOREIGN ? constraint(ctFOREIGN, n.c_str(), nullptr, refData("o"))
                               : c.kind == ctCHECK   ? constraint(ctCHECK, n.c_str(), nullptr, nullptr, "x > 0")
                                                     : constraint(ctNOTNULL, n.c_str());
            ASSERT_EQ(sOKAY, stmt([&] { ddlSetColumnConstraint(ddl, con, &pos); }));
        }
        enter(t);
        const KIV_RETCODE rc = stmt([&] { ddlDropTableConstraint(ddl, text(c.word), &pos); });
        if (c.has) {
            EXPECT_EQ(sOKAY, rc);
        } else {
            EXPECT_EQ(eDDL_CONSTRNOTFOUND, rc);
            EXPECT_EQ(c.word, lastRaise().second);
        }
        // Holds in both kinds of case, as the constraint was either dropped just now or not there
        // to begin with.
        EXPECT_FALSE(carries(t, 0, c.kind));
        EXPECT_TRUE(carries(t, 1, c.kind)) << "only the first column is looked at";
        // The session is closed and the fixture's schema reopened before sb goes out of scope at
        // the end of the round, so that no session is left on a schema that has gone.
        ASSERT_EQ(sOKAY, end(nullptr));
        open(nullptr, b.sch);
    }
}

TEST_F(DdlDrops, ConstraintsAreFoundByNameInOrder) {
    ownerAndMember();
    // The check belongs to the domain and is named pos_check. The column dcol gets it through the
    // domain and has none of its own.
    SCH_DOMAIN_INFO pos_d = domain("positive", KIV_INT32, "pos_check");
    SCH_COL_INFO dc = domainColumn(member, "dcol", pos_d);
    (void)columnKey(member, 0, "same"); // a key with the table CHECK's name
    enter(member);
    // The table's CHECK gets the same name as the key on column a, so that the order of the search
    // can be seen: one name, dropped twice, must remove first the CHECK and then the key.
    ASSERT_EQ(sOKAY, sch_tbl_set_check_name(member, "same"));
    ASSERT_EQ(sOKAY, sch_tbl_set_check_str(member, "a < b"));
    (void)tableRef(member, "fk_b", "owner", {"b"});
    enter(member, 2);
    ASSERT_EQ(sOKAY, stmt([&] {
                  ddlSetColumnConstraint(ddl, constraint(ctCHECK, "c_pos", nullptr, nullptr, "c > 0"), &pos);
              }));
    enter(member, 3);
    ASSERT_EQ(sOKAY, stmt([&] { ddlSetColumnConstraint(ddl, constraint(ctNOTNULL, "d_nn"), &pos); }));
    enter(member);

    // The table's CHECK of that name goes, not the key of the same name.
    ASSERT_EQ(sOKAY, stmt([&] { ddlDropTableConstraint(ddl, text("SAME"), &pos); }));
    EXPECT_EQ(nullptr, member->check_name);
    EXPECT_EQ(nullptr, member->check_str);
    EXPECT_NE(nullptr, member->cols[0]->key);
    ASSERT_EQ(sOKAY, stmt([&] { ddlDropTableConstraint(ddl, text("same"), &pos); }));
    EXPECT_EQ(nullptr, member->cols[0]->key);

    ASSERT_EQ(sOKAY, stmt([&] { ddlDropTableConstraint(ddl, text("fk_b"), &pos); }));
    EXPECT_EQ(0, member->num_refs);
    ASSERT_EQ(sOKAY, stmt([&] { ddlDropTableConstraint(ddl, text("c_pos"), &pos); }));
    EXPECT_EQ(nullptr, sch_col_check_name(member->cols[2]));
    EXPECT_EQ(nullptr, sch_col_check_str(member->cols[2]));
    ASSERT_EQ(sOKAY, stmt([&] { ddlDropTableConstraint(ddl, text("d_nn"), &pos); }));
    EXPECT_FALSE(member->cols[3]->not_null);

    // The name is found through dcol, but the check is the domain's and may serve other columns,
    // so it cannot be dropped from the table. The error names the domain.
    EXPECT_EQ(eDDL_COLDOMCONSTR, stmt([&] { ddlDropTableConstraint(ddl, text("pos_check"), &pos); }));
    EXPECT_EQ("positive", lastRaise().second);
    EXPECT_STREQ("pos_check", sch_col_check_name(dc));
    EXPECT_EQ(eDDL_CONSTRNOTFOUND, stmt([&] { ddlDropTableConstraint(ddl, text("c_pos"), &pos); }));
    EXPECT_EQ("c_pos", lastRaise().second);

    // Leaves the session without a current table for one statement. The table is put back straight
    // after, before the session is ended.
    ddl->curTab->ti = nullptr;
    EXPECT_EQ(eDDL_NEEDTABLE, stmt([&] { ddlDropTableConstraint(ddl, text("x"), &pos); }));
    ddl->curTab->ti = member;
    ASSERT_EQ(sOKAY, end(nullptr));
    // Begins a session without a schema, so the same statement now fails on the missing database
    // and not on the missing table.
    ASSERT_EQ(sOKAY, ddlBegin(nullptr, nullptr, cattag, nullptr, nullptr, err.h, nullptr, nullptr, nullptr, &ddl));
    EXPECT_EQ(eDBNOTOPEN, stmt([&] { ddlDropTableConstraint(ddl, text("x"), &pos); }));
}

// ---- tables and domains --------------------------------------------------------------

TEST_F(DdlDrops, DropTableRemovesTheTableAndWhatItHeld) {
    ownerAndMember();
    SCH_REF_INFO fk = columnRef(member, 0, "fk", "owner");
    SCH_KEY_INFO bc = tableKey(member, "bc", {"b", "c"});
    enter(member);
    ddl->alter_db = KIV_TRUE;
    const KIV_TBL_INDEX tables = b.sch->num_tables;
    const KIV_TBL_INDEX ndx = member->ndx;
    // The drawer numbers are copied before the drop, because the table, reference and key they are
    // read from go with it. They cover the table's own drawer and those of fk and bc.
    const std::vector<KIV_DRAWER> drawers = {member->drawer->ndx, fk->drawer->ndx, bc->drawer->ndx};

    EXPECT_EQ(eNOTIMPLEMENTED, stmt([&] { ddlDropTable(ddl, nullptr, text("member"), KIV_REF_ACTION_CASCADE, &pos); }));
    EXPECT_EQ("DROP TABLE CASCADE", lastRaise().second);
    // The reference fk from member still counts on owner's key, so RESTRICT refuses. The count and
    // the number of tables must be unchanged after this.
    EXPECT_EQ(eDDL_DROPTABLE, stmt([&] { ddlDropTable(ddl, nullptr, text("owner"), KIV_REF_ACTION_RESTRICT, &pos); }));
    EXPECT_EQ("owner", lastRaise().second);
    EXPECT_EQ(1u, pk->refcount);
    EXPECT_EQ(tables, b.sch->num_tables);
    EXPECT_EQ(eTABNOTFOUND, stmt([&] { ddlDropTable(ddl, nullptr, text("ghost"), KIV_REF_ACTION_RESTRICT, &pos); }));

    ASSERT_EQ(sOKAY, stmt([&] { ddlDropTable(ddl, nullptr, text("MEMBER"), KIV_REF_ACTION_RESTRICT, &pos); }));
    EXPECT_EQ(ddlDRTABLE, ddl->stype);
    EXPECT_EQ(nullptr, b.sch->tables[ndx]);
    EXPECT_EQ(tables - 1, b.sch->num_tables);
    EXPECT_EQ(nullptr, findTable(ddl, "member"));
    EXPECT_EQ(0u, pk->refcount);
    // Owner keeps a count for the references that point to it, and this must go back to 0 along
    // with the count on its key.
    EXPECT_EQ(0, owner->num_owns);
    for (KIV_DRAWER d : drawers) EXPECT_EQ(nullptr, b.sch->drawers[d]) << "drawer " << d;
    EXPECT_EQ(nullptr, ddl->curTab->ti);
    // The session's own table records must not lead to the dropped table. The old pointer is
    // compared as an address here and not followed.
    for (uint16_t i = 0; i < ddl->nextTable; ++i) EXPECT_NE(member, ddl->pTables[i]->ti);
    // Now the owner can go too, and the session still ends well.
    ASSERT_EQ(sOKAY, stmt([&] { ddlDropTable(ddl, nullptr, text("owner"), KIV_REF_ACTION_RESTRICT, &pos); }));
    SCH_INFO cat = nullptr;
    ASSERT_EQ(sOKAY, end(&cat));
    EXPECT_EQ(tables - 2, b.sch->num_tables);
}

TEST_F(DdlDrops, ATableThatRefersToItselfCanBeDropped) {
    SCH_TBL_INFO t = b.table("node", {{"id", KIV_INT32, true}, {"parent", KIV_INT32, false}});
    // The count is raised by hand before it is read, so that the drop below has this table to take
    // off it.
    ASSERT_EQ(sOKAY, sch_set_num_tables(b.sch, static_cast<KIV_TBL_INDEX>(b.sch->num_tables + 1)));
    const KIV_TBL_INDEX tables = b.sch->num_tables;
    (void)columnKey(t, 0, "node_pk", KIV_KEY_TYPE_PRIMARY);
    ASSERT_NE(nullptr, columnRef(t, 1, "up", "node"));
    // The single count on the key comes from the table's own reference. RESTRICT must not take
    // that for a use by another table, or a table like this could not be dropped at all.
    ASSERT_EQ(1u, t->pkey->refcount);
    ddl->alter_db = KIV_TRUE;
    ASSERT_EQ(sOKAY, stmt([&] { ddlDropTable(ddl, nullptr, text("node"), KIV_REF_ACTION_RESTRICT, &pos); }));
    EXPECT_EQ(tables - 1, b.sch->num_tables);
    EXPECT_EQ(nullptr, findTable(ddl, "node"));
    EXPECT_EQ(sOKAY, end(nullptr));
}

TEST_F(DdlDrops, DropDomain) {
    ownerAndMember();
    // The domain is used first in member and then in owner. The expected error names "second", the
    // column in owner, so the search follows the order of the tables and not that in which the
    // columns were made.
    SCH_DOMAIN_INFO used = domain("used", KIV_INT32);
    SCH_DOMAIN_INFO spare = domain("spare", KIV_INT32);
    (void)domainColumn(member, "first", used);
    (void)domainColumn(owner, "second", used); // a later column of an earlier table
    // The schema needs a name, because DROP DOMAIN may be qualified with a database. "elsewhere"
    // must be refused, and "Shop" accepted regardless of case.
    ASSERT_EQ(sOKAY, sch_set_name(b.sch, "shop"));

    struct Case {
        const char *db, *name;
        KIV_RETCODE want;
        const char *info;
    } const cases[] = {
        {nullptr, "nothing", eDDL_DOMNOTFOUND, "nothing"},
        {nullptr, "USED", eDDL_DROPDOMAIN, "second"},
        {"elsewhere", "spare", eDDL_WRONGDB, "shop"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want,
                  stmt([&] { ddlDropDomain(ddl, c.db != nullptr ? text(c.db) : nullptr, text(c.name), &pos); }));
        EXPECT_EQ(c.info, lastRaise().second);
    }
    EXPECT_EQ(2, b.sch->num_domains);
    // Read before the drop, since spare is gone afterwards and its slot can then be checked only
    // by number.
    const KIV_DOM_INDEX spareNdx = spare->ndx;
    ASSERT_EQ(sOKAY, stmt([&] { ddlDropDomain(ddl, text("Shop"), text("spare"), &pos); }));
    EXPECT_EQ(nullptr, b.sch->domains[spareNdx]);
    EXPECT_EQ(1, b.sch->num_domains);
    EXPECT_EQ(used, b.sch->domains[used->ndx]);

    ASSERT_EQ(sOKAY, end(nullptr));
    ASSERT_EQ(sOKAY, ddlBegin(nullptr, nullptr, cattag, nullptr, nullptr, err.h, nullptr, nullptr, nullptr, &ddl));
    EXPECT_EQ(eDBNOTOPEN, stmt([&] { ddlDropDomain(ddl, nullptr, text("used"), &pos); }));
}

// ---- live DDL ---------------------------------------------------------------------

class DdlDropsLive : public DropsTest {};

TEST_F(DdlDropsLive, DropColumnTellsTheCoreInOrder) {
    ownerAndMember();
    (void)columnKey(member, 1, "bk");
    ASSERT_NE(nullptr, columnRef(member, 1, "fk", "owner"));
    // The callbacks are connected once the schema is built, so the recorded calls come from the
    // drop alone.
    goLive();
    enter(member, 0, KIV_FALSE);
    ASSERT_EQ(sOKAY, stmt([&] { ddlDropColumn(ddl, text("b"), &pos); }));
    // Column b has a key and a reference of its own. Each is taken down with its own cache
    // conversion, the rows are checked before the reference goes, and the column is dropped last,
    // when nothing depends on it any more.
    EXPECT_EQ((std::vector<std::string>{"convertCache member", "dropKey bk", "checkRefRows fk", "convertCache member",
                                        "dropRef fk", "dropCol b"}),
              live.calls);
    EXPECT_EQ(nullptr, member->cols[1]->name);
}

TEST_F(DdlDropsLive, ARefusingCoreLeavesTheKeyOrReferenceWhole) {
    ownerAndMember();
    SCH_KEY_INFO bk = columnKey(member, 1, "bk");
    SCH_REF_INFO r = columnRef(member, 2, "fk", "owner", {asc("d")});
    goLive();
    enter(member, 0, KIV_FALSE);
    SCH_COL_INFO bcol = member->cols[1], c = member->cols[2], d = member->cols[3];

    live.fail("dropKey", eNOMEMORY);
    EXPECT_EQ(eNOMEMORY, stmt([&] { DropKey(ddl, bk->ndx, &pos); }));
    EXPECT_EQ("bk", lastRaise().second);
    // The key must be whole after the refusal: its slot, the usage bit on b and b's keyid. So the
    // schema may change only after the callback has agreed.
    EXPECT_EQ(bk, member->keys[bk->ndx]);
    EXPECT_EQ(SCH_COL_USAGE_KEY, bcol->usage);
    EXPECT_EQ(bk->ndx, bcol->keyid);

    // Each round lets a different callback refuse on the way to dropping the reference. Whichever
    // it is, the reference, the count on pk and the usage bits of c and d must stay as they were.
    struct Case {
        const char *slot;
        KIV_RETCODE code;
    } const refusals[] = {{"checkRefRows", eDDL_INVCHGFORKEY}, {"convertCache", eNOMEMORY}, {"dropRef", eNOMEMORY}};
    for (const Case &f : refusals) {
        SCOPED_TRACE(f.slot);
        // Lifts the refusal of the round before, so that one callback at a time refuses.
        live.results.clear();
        live.fail(f.slot, f.code);
        EXPECT_EQ(f.code, stmt([&] { DropRef(ddl, r->ndx, &pos); }));
        EXPECT_EQ("fk", lastRaise().second);
        EXPECT_EQ(r, member->refs[r->ndx]);
        EXPECT_EQ(1u, pk->refcount);
        EXPECT_EQ(SCH_COL_USAGE_REF, c->usage);
        EXPECT_EQ(SCH_COL_USAGE_SORTREF, d->usage);
    }
    live.results.clear();
    // dropCol is told, and its answer does not stop the drop.
    live.fail("dropCol", eNOMEMORY);
    ASSERT_EQ(sOKAY, stmt([&] { ddlDropColumn(ddl, text("e"), &pos); }));
    EXPECT_EQ(nullptr, member->cols[4]->name);
}

TEST_F(DdlDropsLive, DropTableTellsTheCoreInOrder) {
    ownerAndMember();
    (void)columnKey(member, 0, "ak");
    ASSERT_NE(nullptr, columnRef(member, 1, "fk", "owner"));
    goLive();
    enter(member, 0, KIV_FALSE);

    // dropTrig is the first callback of DROP TABLE. A refusal there must come before any reference
    // or key is removed, which the counts below confirm.
    live.fail("dropTrig", eNOMEMORY);
    EXPECT_EQ(eNOMEMORY, stmt([&] { ddlDropTable(ddl, nullptr, text("member"), KIV_REF_ACTION_RESTRICT, &pos); }));
    EXPECT_EQ("member", lastRaise().second);
    EXPECT_EQ(member, findTable(ddl, "member"));
    EXPECT_EQ(1, member->num_refs);
    EXPECT_EQ(1, member->num_keys);

    live.results.clear();
    // Clears the record of the refused attempt as well, since the comparison below is for the
    // complete list.
    live.calls.clear();
    // dropCol and dropTable are told; their answers do not stop the drop.
    live.fail("dropCol", eNOMEMORY);
    live.fail("dropTable", eNOMEMORY);
    ASSERT_EQ(sOKAY, stmt([&] { ddlDropTable(ddl, nullptr, text("member"), KIV_REF_ACTION_RESTRICT, &pos); }));
    // References go before keys, the columns follow in their order and the table comes last. The
    // cache is converted once for the whole table, unlike the drop of a single column, which
    // converts it for the key and again for the reference.
    EXPECT_EQ(
        (std::vector<std::string>{"dropTrig member", "convertCache member", "dropRef fk", "dropKey ak", "dropCol a",
                                  "dropCol b", "dropCol c", "dropCol d", "dropCol e", "dropTable member"}),
        live.calls)
        << "no row check of the references under DROP TABLE";
    EXPECT_EQ(nullptr, findTable(ddl, "member"));
    // Although two callbacks answered with an error, the drop was carried through in the schema,
    // down to the count on owner's key.
    EXPECT_EQ(0u, pk->refcount);
    EXPECT_EQ(sOKAY, end(nullptr));
}

} // namespace
