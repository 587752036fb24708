// ddl_refs_test.cpp - references made from FOREIGN KEY and REFERENCES
// clauses: the slot and drawer a reference takes, its referencing and sort
// columns, its binding to the referenced key (by the key's column names or
// the primary key), references left waiting for a table that does not
// exist yet (or for the primary key of the table being created), every
// error a reference can raise, and the callbacks of live DDL.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "actions_fixture.h"

namespace {

// Runs AddRef, directly or through ddlSetColumnConstraint and ddlSetTableConstraint, on small
// schemas and checks what it leaves in the member table, the owner's key and the session. Tables
// are built with b.table first, then keys are added, and enter then picks the table and column the
// next action works on. stmt yields the code a statement raised, so one session can go through
// errors and successes in turn. References that can't be bound yet are looked up with
// ddlFindForwardRef, and the last test swaps in recording callbacks to see the order of live
// steps.
class DdlRefs : public kivtest::ActionsTest {
  protected:
    // owner(id INT32 NOT NULL PRIMARY KEY, code CHAR(8), alt INT32 UNIQUE on
    // a nullable column, big INT64); the keys are made through AddKey once
    // every table is built (a table built later would take drawer numbers
    // the keys took).
    SCH_TBL_INFO makeOwner() {
        return b.table("owner", {{"id", KIV_INT32, true},
                                 {"code", KIV_CHAR, false, 8},
                                 {"alt", KIV_INT32, false},
                                 {"big", KIV_INT64, false}});
    }
    // Neither key data names columns, so each key goes on the current column: id after enter, then
    // alt once curCol is moved. Leaves owner as the current table, so a caller that wants to add
    // references must enter the member table afterwards.
    void ownerKeys(SCH_TBL_INFO o) {
        enter(o);
        EXPECT_EQ(sOKAY, stmt([&] {
                      (void)AddKey(ddl, nullptr, keyData(KIV_KEY_TYPE_PRIMARY, KIV_KEY_METHOD_BTREE), &pos);
                      ddl->curCol = o->cols[2];
                      (void)AddKey(ddl, text("alt_k"), keyData(KIV_KEY_TYPE_UNIQUE, KIV_KEY_METHOD_BTREE), &pos);
                  }));
    }
    // member(m INT32, oid INT32, c CHAR(10), short CHAR(4), s INT32, b INT64,
    // p INT32, q INT32, z INT32)
    SCH_TBL_INFO makeMember() {
        // The tests reach these columns by position (m is 0, oid 1, c 2, short 3, s 4), so a new
        // column belongs at the end.
        return b.table("member", {{"m", KIV_INT32, false},
                                  {"oid", KIV_INT32, false},
                                  {"c", KIV_CHAR, false, 10},
                                  {"short", KIV_CHAR, false, 4},
                                  {"s", KIV_INT32, false},
                                  {"b", KIV_INT64, false},
                                  {"p", KIV_INT32, false},
                                  {"q", KIV_INT32, false},
                                  {"z", KIV_INT32, false}});
    }
    // owner with its keys and member, member the current table.
    std::pair<SCH_TBL_INFO, SCH_TBL_INFO> both() {
        // Both tables come before ownerKeys because of the drawer numbers, and entering m comes
        // last because ownerKeys leaves owner current.
        SCH_TBL_INFO o = makeOwner();
        SCH_TBL_INFO m = makeMember();
        ownerKeys(o);
        enter(m);
        return {o, m};
    }
};

TEST_F(DdlRefs, AForeignKeyIsBoundToThePrimaryKey) {
    auto [o, m] = both();
    // Starts at a value that is no slot used here, so the check for 0 proves that AddRef returned
    // the slot it took.
    KIV_REF_INDEX ndx = 0xFFFF;
    const SORT_COL desc{text("s"), KIV_REVERSE, KIV_TRUE};
    ASSERT_EQ(sOKAY, stmt([&] {
                  // The table is written OWNER though it was built as owner, so this also shows
                  // that the lookup ignores case. The empty second list names no key columns,
                  // which selects the primary key.
                  ndx = AddRef(ddl, text("fk"), refData("OWNER", {"oid"}, {}, {desc}, KIV_REF_ACTION_RESTRICT), &pos);
              }));
    ASSERT_EQ(0, ndx);
    SCH_REF_INFO r = m->refs[0];
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(1, m->num_refs);
    EXPECT_STREQ("fk", r->name);
    EXPECT_EQ(o, r->reftab);
    EXPECT_EQ(o->pkey, r->refkey);
    EXPECT_EQ(1u, o->pkey->refcount);
    EXPECT_TRUE(o->pkey->restr) << "ON UPDATE RESTRICT restricts the key";
    EXPECT_EQ(KIV_REF_ACTION_RESTRICT, r->on_update);
    ASSERT_NE(nullptr, r->drawer);
    EXPECT_EQ(KIV_DRAWER_REF, r->drawer->type);
    // The drawer points back to its origin: src_tblid is the referencing table and src_id the slot
    // of the reference in it, here 0.
    EXPECT_EQ(m->ndx, r->drawer->src_tblid);
    EXPECT_EQ(0u, r->drawer->src_id);
    ASSERT_EQ(1, r->num_cols);
    EXPECT_EQ(m->cols[1], r->cols[0]);
    // The referencing column carries its own link to the table and column it refers to, besides
    // the one kept in the reference, so both must agree.
    EXPECT_EQ(o, m->cols[1]->reftab);
    EXPECT_EQ(o->cols[0], m->cols[1]->refcol);
    EXPECT_EQ(SCH_COL_USAGE_REF, m->cols[1]->usage);
    ASSERT_EQ(1, r->num_sort_cols);
    EXPECT_EQ(m->cols[4], r->sort_cols[0].col);
    EXPECT_EQ(KIV_REVERSE, r->sort_cols[0].order);
    EXPECT_EQ(SCH_COL_USAGE_SORTREF, m->cols[4]->usage);
    // The session's record of the reference, for the table's completion.
    ASSERT_NE(nullptr, ddl->curTab->llRefs);
    auto *dref = static_cast<DDL_REF *>(b_llGetHead(ddl->curTab->llRefs));
    ASSERT_NE(nullptr, dref);
    EXPECT_EQ(r, dref->ri);
    ASSERT_EQ(1, dref->numCols);
    // The record holds column positions and not pointers: oid is column 1 of member.
    EXPECT_EQ(1, dref->colIds[0]);
    // Owner and its primary key already exist, so nothing may be left waiting.
    EXPECT_EQ(nullptr, ddl->pFwdRefs);
}

TEST_F(DdlRefs, AReferenceOnTheCurrentColumnAndByKeyColumnNames) {
    auto [o, m] = both();
    // alt_k's only column is nullable, but a composite key with a NOT NULL
    // column is enough: make one on (id, code).
    enter(o);
    // id is NOT NULL and code is nullable, so this key may be referred to, while alt_k may not.
    ASSERT_EQ(sOKAY, stmt([&] {
                  (void)AddKey(ddl, text("idc"),
                               keyData(KIV_KEY_TYPE_UNIQUE, KIV_KEY_METHOD_BTREE, {asc("id"), asc("code")}), &pos);
              }));
    enter(m, 1);
    ASSERT_EQ(sOKAY, stmt([&] {
                  // No referencing column is given, so the reference goes on the current column,
                  // oid, which enter(m, 1) selected.
                  ddlSetColumnConstraint(ddl, constraint(ctFOREIGN, nullptr, nullptr, refData("owner")), &pos);
              }));
    EXPECT_EQ(m->refs[0], m->cols[1]->ref) << "the column's own reference";
    ASSERT_EQ(sOKAY, stmt([&] {
                  // The key is found by its column names whatever their case: ID and Code match
                  // idc on (id, code). The pairs are m with id, both INT32, and c with code, where
                  // CHAR(10) is long enough for CHAR(8).
                  ddlSetTableConstraint(
                      ddl, constraint(ctFOREIGN, "two", nullptr, refData("owner", {"m", "c"}, {"ID", "Code"})), &pos);
              }));
    // Slot 0 went to the column's reference above, so the table's reference is in slot 1.
    SCH_REF_INFO r = m->refs[1];
    ASSERT_NE(nullptr, r);
    EXPECT_STREQ("idc", r->refkey->name);
    EXPECT_EQ(m->cols[0], r->cols[0]);
    EXPECT_EQ(m->cols[2], r->cols[1]);
    EXPECT_EQ(o->cols[1], m->cols[2]->refcol);
}

TEST_F(DdlRefs, ReferenceErrorsCarryTheirCodeAndName) {
    // Built before both() because that call makes keys, and no table may be built after a key. It
    // has no key at all, which the missing primary key case needs.
    SCH_TBL_INFO lone = b.table("lone", {{"x", KIV_INT32, true}});
    (void)lone;
    auto [o, m] = both();
    (void)o;
    // "s" is already a referencing column and "b" a sort column.
    ASSERT_EQ(sOKAY, stmt([&] { (void)AddRef(ddl, nullptr, refData("owner", {"s"}, {}, {asc("b")}), &pos); }));
    // info is the text raised with the code. Depending on the error it is a column, the table
    // asked for, the key, the reference's own name r, or a whole sentence.
    struct Case {
        const char *what;
        REF_DATA *ref;
        KIV_BOOL_T alterDb;
        KIV_RETCODE want;
        std::string info;
    };
    // All cases share one member table, so the columns matter. b is INT64 and id INT32, yet b
    // already sorts a reference and that error comes before the type check; the mismatch itself
    // needs the free column c. The key alt_k is refused because its only column, alt, is nullable.
    const std::vector<Case> cases = {
        {"no such referencing column", refData("owner", {"nope"}), KIV_FALSE, eCOLNOTFOUND, "nope"},
        {"referencing column already referencing", refData("owner", {"s"}), KIV_FALSE, eDDL_FKCOLINFK, "s"},
        {"referencing column already sorting", refData("owner", {"b"}), KIV_FALSE, eDDL_FKCOLINFK, "b"},
        {"no such table in an existing database", refData("ghost", {"oid"}), KIV_TRUE, eDDL_NOREFDTABLE, "ghost"},
        {"no primary key", refData("lone", {"oid"}), KIV_FALSE, eDDL_NOPRIKEY, "lone has no primary key"},
        {"no key of those columns", refData("owner", {"oid"}, {"code"}), KIV_FALSE, eDDL_NOPRIKEY,
         "no key of owner has the columns (code)"},
        {"more columns than the key", refData("owner", {"oid", "m"}), KIV_FALSE, eDDL_FKMISMATCH, "r"},
        {"more columns than the named key", refData("owner", {"q", "p"}, {"id"}), KIV_FALSE, eDDL_FKMISMATCH, "r"},
        {"other type", refData("owner", {"b"}), KIV_FALSE, eDDL_FKCOLINFK, "b"},
        {"other type, free column", refData("owner", {"c"}), KIV_FALSE, eDDL_FKMISMATCH, "r"},
        {"shorter text", refData("owner", {"short"}, {"code"}), KIV_FALSE, eDDL_NOPRIKEY,
         "no key of owner has the columns (code)"},
        {"key without a NOT NULL column", refData("owner", {"p"}, {"alt"}), KIV_FALSE, eDDL_REFNULL, "alt_k"},
        {"no such sort column", refData("owner", {"q"}, {}, {asc("nope")}), KIV_FALSE, eCOLNOTFOUND, "nope"},
        {"sorted by a referencing column", refData("owner", {"z"}, {}, {asc("z")}), KIV_FALSE, eDDL_FKCOLINFK, "z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The flag decides what a missing table means: with KIV_TRUE it is an error, while a
        // session that is still creating the database keeps the reference waiting.
        ddl->alter_db = c.alterDb;
        EXPECT_EQ(c.want, stmt([&] { (void)AddRef(ddl, text("r"), c.ref, &pos); }));
        EXPECT_EQ(c.info, lastRaise().second);
        // Every case passes the same pos, so the line recorded must be the same whichever step
        // raised the error.
        EXPECT_EQ(3, err.raised.back().line);
    }
    ddl->alter_db = KIV_FALSE;
}

TEST_F(DdlRefs, ATextReferencingColumnMustBeAsLongAsTheKeyColumn) {
    // A table of its own, since the key has to be on a text column alone and owner has no such
    // key.
    SCH_TBL_INFO o = b.table("o", {{"k", KIV_CHAR, true, 8}});
    SCH_TBL_INFO m = makeMember();
    enter(o);
    ASSERT_EQ(sOKAY,
              stmt([&] { (void)AddKey(ddl, nullptr, keyData(KIV_KEY_TYPE_PRIMARY, KIV_KEY_METHOD_BTREE), &pos); }));
    enter(m);
    // short is CHAR(4) and k is CHAR(8), so it can't hold every key value; c with CHAR(10) can.
    // The columns need not be equally long.
    EXPECT_EQ(eDDL_FKMISMATCH, stmt([&] { (void)AddRef(ddl, text("r"), refData("o", {"short"}), &pos); }));
    EXPECT_EQ(sOKAY, stmt([&] { (void)AddRef(ddl, text("r2"), refData("o", {"c"}), &pos); }));
    EXPECT_EQ(o, m->cols[2]->reftab);
}

TEST_F(DdlRefs, ASortColumnKeepsTheUsageBitsItHad) {
    auto [o, m] = both();
    (void)o;
    // s is an element of a key of member before it sorts a reference.
    ASSERT_EQ(sOKAY, stmt([&] {
                  (void)AddKey(ddl, text("sk"), keyData(KIV_KEY_TYPE_UNIQUE, KIV_KEY_METHOD_BTREE, {asc("s")}), &pos);
              }));
    ASSERT_EQ(sOKAY, stmt([&] { (void)AddRef(ddl, text("fk"), refData("owner", {"oid"}, {}, {asc("s")}), &pos); }));
    // The usage is a set of bits. Assigning SORTREF instead of adding it would lose the mark that
    // s is part of a key.
    EXPECT_EQ(SCH_COL_USAGE_KEY | SCH_COL_USAGE_SORTREF, m->cols[4]->usage);
}

TEST_F(DdlRefs, AReferenceToATableNotYetDeclaredWaitsForIt) {
    SCH_TBL_INFO m = makeMember();
    enter(m);
    // Its own position, different from pos, so that the file and line checked below can only come
    // from this call.
    YYTOKPOS at{"ddl.sql", 12, 30};
    ASSERT_EQ(sOKAY, stmt([&] { (void)AddRef(ddl, text("later"), refData("future", {"oid"}, {"id"}), &at); }));
    FORWARD_REF *f = ddlFindForwardRef(ddl, "FUTURE");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(m->refs[0], f->ref->ri);
    // Counts the key columns written in the clause, here only id. It would be 0 if the primary key
    // were meant, as in the self reference below.
    EXPECT_EQ(1, f->nopkcols);
    EXPECT_STREQ("ddl.sql", f->file);
    EXPECT_EQ(12, f->line);
    EXPECT_EQ(nullptr, m->refs[0]->reftab) << "not bound yet";
}

TEST_F(DdlRefs, ASelfReferenceBeforeThePrimaryKeyIsCompletedOnceTheKeyIsThere) {
    SCH_TBL_INFO t = b.table("node", {{"id", KIV_INT32, true}, {"parent", KIV_INT32, false}});
    // Column 1, parent, is made current because the reference below names no columns.
    enter(t, 1);
    // The table node exists but has no primary key yet, so the reference waits just as one to an
    // unknown table does.
    ASSERT_EQ(sOKAY, stmt([&] { (void)AddRef(ddl, nullptr, refData("node"), &pos); }));
    FORWARD_REF *f = ddlFindForwardRef(ddl, "node");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(0, t->num_owns) << "nothing bound while the key is missing";

    // The primary key comes, then the end of CREATE TABLE completes the
    // waiting reference.
    ddl->curCol = t->cols[0];
    ASSERT_EQ(sOKAY,
              stmt([&] { (void)AddKey(ddl, nullptr, keyData(KIV_KEY_TYPE_PRIMARY, KIV_KEY_METHOD_BTREE), &pos); }));
    ASSERT_EQ(sOKAY, stmt([&] {
                  // Binds the waiting reference with the key columns kept in its record; none were
                  // written, so the primary key is used. The record is removed only afterwards,
                  // because CheckRef still reads from it.
                  CheckRef(ddl, t, f->ref, f->nopkcols, &f->pkcols, KIV_FALSE, &pos);
                  ddlRemoveForwardRef(ddl, f);
              }));
    SCH_REF_INFO r = t->refs[0];
    EXPECT_EQ(t, r->reftab);
    EXPECT_EQ(t->pkey, r->refkey);
    // AddRef counted nothing while the key was missing, so the one binding by CheckRef must bring
    // the count to exactly 1.
    EXPECT_EQ(1, t->num_owns) << "bound once";
    EXPECT_EQ(t->cols[0], t->cols[1]->refcol);
    EXPECT_EQ(nullptr, ddl->pFwdRefs);
    SCH_INFO cat = nullptr;
    ASSERT_EQ(sOKAY, end(&cat));
    // The reference was made without a name; once the session has ended it has one built from the
    // table and its column.
    EXPECT_STREQ("node_parent", r->name);
}

TEST_F(DdlRefs, ANewReferenceAfterADroppedOneTakesAFreeSlot) {
    auto [o, m] = both();
    (void)o;
    ASSERT_EQ(sOKAY, stmt([&] {
                  (void)AddRef(ddl, text("r0"), refData("owner", {"m"}), &pos);
                  (void)AddRef(ddl, text("r1"), refData("owner", {"oid"}), &pos);
                  (void)AddRef(ddl, text("r2"), refData("owner", {"s"}), &pos);
              }));
    // Drop r0 as the session drops a reference: its record leaves the
    // table's list first.
    for (auto *d = static_cast<DDL_REF *>(b_llFirst(ddl->curTab->llRefs)); d != nullptr;
         d = static_cast<DDL_REF *>(b_llNext(ddl->curTab->llRefs))) {
        // The record is matched by the reference it points to, so this must run before
        // sch_ref_drop takes r0 out of its slot. The break ends the walk, which must not go on
        // from a record just unlinked.
        if (d->ri == m->refs[0]) {
            (void)b_llRemove(ddl->curTab->llRefs, d); // the record itself stays in the session tag
            break;
        }
    }
    ASSERT_EQ(2u, b_llGetNodeCount(ddl->curTab->llRefs));
    ASSERT_EQ(sOKAY, sch_ref_drop(m, 0));
    ASSERT_EQ(2, m->num_refs);
    // Dropping slot 0 leaves r1 and r2 in slots 1 and 2 with a count of 2, so the count can't
    // serve as the next free slot.
    ASSERT_NE(nullptr, m->refs[2]) << "the slot at the reference count is taken";
    KIV_REF_INDEX ndx = 0xFFFF;
    ASSERT_EQ(sOKAY, stmt([&] { ndx = AddRef(ddl, text("r3"), refData("owner", {"p"}), &pos); }))
        << "not eBADCAT from the occupied slot";
    // The search passes the occupied slot 2 and takes 3. The hole at 0 is not filled, and r1 and
    // r2 keep their slots.
    EXPECT_EQ(3, ndx);
    EXPECT_STREQ("r3", m->refs[3]->name);
    EXPECT_STREQ("r1", m->refs[1]->name);
    EXPECT_STREQ("r2", m->refs[2]->name);
    EXPECT_EQ(3, m->num_refs);
}

// ---- live DDL -----------------------------------------------------------------

struct LiveRefs {
    // Static because the callbacks are plain function pointers with no object to write to. The log
    // therefore outlives a test and has to be cleared before use.
    static inline std::vector<std::string> calls;
    static inline KIV_RETCODE colRowsResult = sOKAY;
    // Logs the table and the number of columns to check, then returns the result the test has set,
    // so that a refusal can be played.
    static KIV_RETCODE checkColRows(KIV_DB, SCH_TBL_INFO t, const DDL_LIST *cols) {
        calls.push_back(std::string("checkColRows ") + t->name + " " + std::to_string(cols->count));
        return colRowsResult;
    }
    static KIV_RETCODE convertCache(KIV_DB, SCH_TBL_INFO t) {
        calls.push_back(std::string("convertCache ") + t->name);
        return sOKAY;
    }
    static KIV_RETCODE createRef(KIV_DB, SCH_REF_INFO r) {
        calls.push_back(std::string("createRef ") + (r->name != nullptr ? r->name : "-"));
        return sOKAY;
    }
};

TEST_F(DdlRefs, LiveDdlChecksTheRowsAndCreatesTheReference) {
    SCH_TBL_INFO o = makeOwner();
    // A smaller member than makeMember builds: oid is column 0 here, which is the column entered
    // below.
    SCH_TBL_INFO m = b.table("member", {{"oid", KIV_INT32, false}});
    ownerKeys(o);
    ASSERT_EQ(sOKAY, end(nullptr));
    // Value-initialised, so every callback not set below is null.
    DDL_DYNAMIC_FCNS dyn{};
    dyn.checkColRows = LiveRefs::checkColRows;
    dyn.convertCache = LiveRefs::convertCache;
    dyn.createRef = LiveRefs::createRef;
    open(nullptr, b.sch, nullptr, &dyn);
    ddl->alter_db = KIV_TRUE;
    enter(m, 0, KIV_FALSE);
    LiveRefs::calls.clear();

    // The code returned by the callback must come out of the statement unchanged, and the check
    // must run before the reference is made, or num_refs would not still be 0.
    LiveRefs::colRowsResult = eDDL_INVCHGFORKEY;
    EXPECT_EQ(eDDL_INVCHGFORKEY, stmt([&] { (void)AddRef(ddl, text("fk"), refData("owner", {"oid"}), &pos); }));
    EXPECT_EQ(0, m->num_refs) << "nothing made when the rows hold values";

    LiveRefs::colRowsResult = sOKAY;
    LiveRefs::calls.clear();
    ASSERT_EQ(sOKAY, stmt([&] { (void)AddRef(ddl, text("fk"), refData("owner", {"oid"}), &pos); }));
    // The order matters: the rows are checked while nothing has changed, and createRef comes last.
    // The 1 is the number of referencing columns.
    EXPECT_EQ((std::vector<std::string>{"checkColRows member 1", "convertCache member", "createRef fk"}),
              LiveRefs::calls);
    EXPECT_EQ(1, m->num_refs);
}

} // namespace
