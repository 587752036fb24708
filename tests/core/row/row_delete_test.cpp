// row_delete_test.cpp - deleting rows: what goes with the row (key entries,
// its link to its owner, its blobs), the refusals that leave everything as
// it was, the delete triggers on either side of the deletion, and the
// references' on-delete actions on an owner's members (RESTRICT, CASCADE
// through several tables and within one, SET NULL).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kivrowid.h"
#include "row_action_fixture.h"

namespace {

using kivtest::i32;
using kivtest::InsertState;

class RowDeleteTest : public kivtest::InsertTest {
  protected:
    void SetUp() override {
        InsertTest::SetUp();
        openInsert();
    }
    KIV_RETCODE del(KIV_SLOT slot, const char *tbl = "it", KIV_BOOL_T allowCirc = KIV_FALSE) {
        return delete_row(nullptr, table(tbl), slot, db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo, allowCirc, err(),
                          dbi());
    }
    // Rows 1 (owner 20, a three-chunk blob) and 2 (unlinked) of table it.
    void twoRows() {
        KIV_ROW_VALUE first = rowValue(1);
        set(first, "oid", i32(20));
        set(first, "doc", lob(doc_));
        KIV_SLOT s = 0;
        ASSERT_EQ(sOKAY, insert(first, &s));
        ASSERT_EQ(sOKAY, insert(rowValue(2), &s));
    }
    const std::string doc_ = std::string(9000, 'd');
};

TEST_F(RowDeleteTest, ADeletedRowTakesItsEntriesLinkAndBlobAlong) {
    twoRows();
    ASSERT_EQ(3u, state().chunks);
    ASSERT_EQ(sOKAY, del(1));
    EXPECT_FALSE(live(1));
    EXPECT_TRUE(live(2));
    const InsertState s = state();
    EXPECT_EQ(1u, s.total);
    EXPECT_EQ(3u, s.next) << "the slot stays taken";
    EXPECT_EQ((std::vector<std::string>{"2=2"}), s.keys[0]);
    EXPECT_EQ((std::vector<std::string>{"2=2"}), s.keys[1]);
    EXPECT_EQ((std::vector<std::string>{"2=2"}), s.keys[2]);
    EXPECT_EQ((std::vector<std::string>{"2=2,2,3,3"}), s.keys[3]);
    EXPECT_EQ((std::vector<std::vector<KIV_SLOT>>{{}, {}, {}}), s.members) << "unlinked from owner 20";
    EXPECT_EQ(0u, s.chunks);
    EXPECT_EQ(0u, dbi()->cache->num_held);
    checkAll();

    // The values the row held are free again, and a deleted slot is used
    // again when asked for.
    KIV_SLOT slot = 0;
    ASSERT_EQ(sOKAY, insert(rowValue(1), &slot, 1));
    EXPECT_EQ(1u, slot);
    EXPECT_EQ("null", column(1, "doc"));
    checkAll();
}

// Each refusal leaves every row, entry, link and chunk as it was.
TEST_F(RowDeleteTest, RefusalsLeaveEverythingAsItWas) {
    twoRows();
    ASSERT_EQ(sOKAY, del(2));
    KIV_SLOT s = 0;
    for (int32_t i = 1; i <= 2; ++i) ASSERT_EQ(sOKAY, insert(rowValue(i, "circ"), &s));
    const InsertState before = state();
    struct Case {
        const char *name;
        KIV_SLOT slot;
        const char *tbl;
        KIV_RETCODE code;
    };
    const Case cases[] = {
        {"a row deleted before", 2, "it", eDELETED},
        {"a circular table's row deleted directly", 1, "circ", eCIRTABDELETE},
        {"an owner with a member", 2, "own", eHASMEMBERS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code, del(c.slot, c.tbl));
        EXPECT_EQ(before, state());
        EXPECT_TRUE(doc_ == blob(1));
        EXPECT_EQ(0u, dbi()->cache->num_held);
    }
    EXPECT_TRUE(live(1, "circ"));
    EXPECT_TRUE(live(2, "own"));
    EXPECT_EQ(2u, total("circ"));
    // The circular drop may delete one.
    EXPECT_EQ(sOKAY, del(1, "circ", KIV_TRUE));
    EXPECT_FALSE(live(1, "circ"));
    // An owner without members goes.
    EXPECT_EQ(sOKAY, del(3, "own"));
    EXPECT_FALSE(live(3, "own"));
    checkAll();
}

// A handle of the older navigational interface may not delete a row still
// linked to an owner; an unlinked one goes.
TEST_F(RowDeleteTest, ALegacyHandleRefusesALinkedMember) {
    twoRows();
    db_->legacy = KIV_TRUE;
    const InsertState before = state();
    EXPECT_EQ(eHASOWNER, del(1));
    EXPECT_EQ(before, state());
    EXPECT_EQ(2u, ownerOf(1));
    EXPECT_EQ(sOKAY, del(2));
    EXPECT_FALSE(live(2));
    db_->legacy = KIV_FALSE;
    EXPECT_EQ(sOKAY, del(1));
    checkAll();
}

// ---- triggers ----------------------------------------------------------------

class RowDeleteTriggerTest : public RowDeleteTest {
  protected:
    void SetUp() override {
        RowDeleteTest::SetUp();
        log_.ti = table("it");
        // 31 before delete (v, b), 32 after delete (v, a), 33 before
        // insert, 34 after delete over a column the table lacks.
        addTrigger("bd", 31, KIV_TRIG_BEFORE, KIV_TRIG_DELETE, {{"v", KIV_TRIG_OLD}, {"b", KIV_TRIG_OLDNEW}});
        addTrigger("ad", 32, KIV_TRIG_AFTER, KIV_TRIG_DELETE, {{"v", KIV_TRIG_OLD}, {"a", KIV_TRIG_OLD}});
        addTrigger("bi", 33, KIV_TRIG_BEFORE, KIV_TRIG_INSERT, {});
        addTrigger("gone", 34, KIV_TRIG_AFTER, KIV_TRIG_DELETE, {{nullptr, KIV_TRIG_OLD}});
        db_->trigFcn = &kivtest::TriggerLog::fire;
        db_->trigSQL = &log_;
        db_->trigStatus = KIV_TRIGGERS_ON;
    }

    kivtest::TriggerLog log_;
};

// The before trigger sees the row still there; the after trigger reads
// every column of the row after it is gone.
TEST_F(RowDeleteTriggerTest, DeleteTriggersFireAroundTheDeletionWithTheOldValues) {
    twoRows();
    log_.calls.clear();
    bool liveBefore = false, liveAfter = true;
    log_.action = [&](uint16_t trigger) {
        if (trigger == 31) liveBefore = live(1);
        if (trigger == 32) liveAfter = live(1);
    };
    ASSERT_EQ(sOKAY, del(1));
    EXPECT_EQ((std::vector<std::string>{"31 1 1", "32 1 1"}), log_.calls)
        << "the insert trigger and the one over a missing column do not fire";
    EXPECT_TRUE(liveBefore);
    EXPECT_FALSE(liveAfter);

    // A deleted row is refused before any trigger fires.
    log_.calls.clear();
    EXPECT_EQ(eDELETED, del(1));
    EXPECT_TRUE(log_.calls.empty());

    db_->trigStatus = KIV_TRIGGERS_OFF;
    EXPECT_EQ(sOKAY, del(2));
    EXPECT_TRUE(log_.calls.empty()) << "triggers off";
}

// A trigger's answer ends the deletion and takes back all of it.
TEST_F(RowDeleteTriggerTest, ATriggersAnswerLeavesTheRowInPlace) {
    twoRows();
    const InsertState before = state();
    constexpr KIV_RETCODE kAnswer = eTFS_CONNECT; // any code the SQL engine may answer
    for (const uint16_t failing : {uint16_t{31}, uint16_t{32}}) {
        SCOPED_TRACE(failing);
        log_.calls.clear();
        log_.failing = failing;
        log_.answer = kAnswer;
        EXPECT_EQ(kAnswer, del(1));
        EXPECT_EQ(failing == 31 ? 1u : 2u, log_.calls.size());
        EXPECT_TRUE(live(1));
        EXPECT_EQ(before, state());
        EXPECT_TRUE(doc_ == blob(1));
        EXPECT_EQ(2u, ownerOf(1));
        EXPECT_EQ(0u, dbi()->cache->num_held);
        checkAll();
    }
}

// ---- referential actions -----------------------------------------------------

// Owner table o; c its members by CASCADE, g c's members by CASCADE; r by
// RESTRICT; n by SET NULL with a B-tree and an AVL key over the
// referencing column; cc, a circular table, by CASCADE.
const char *const kActionDdl =
    "CREATE TABLE o (id INT32 PRIMARY KEY);\n"
    "CREATE TABLE c (id INT32 PRIMARY KEY, oid INT32 REFERENCES o ON DELETE CASCADE);\n"
    "CREATE TABLE g (x INT32, cid INT32 REFERENCES c ON DELETE CASCADE);\n"
    "CREATE TABLE r (x INT32, oid INT32 REFERENCES o ON DELETE RESTRICT);\n"
    "CREATE TABLE n (x INT32, oid INT32 REFERENCES o ON DELETE SET NULL, KEY (oid), KEY USING AVL_TREE (oid));\n"
    "CREATE CIRCULAR TABLE cc MAXROWS 5 (x INT32, oid INT32 REFERENCES o ON DELETE CASCADE);\n";

class RowActionTest : public kivtest::ActionTest {
  protected:
    void SetUp() override {
        ActionTest::SetUp();
        openActions(kActionDdl);
    }
    // The AVL key of n (an AVL tree finds a row's place by reading rows).
    SCH_KEY_INFO_C avlOfN() const { return sch_get_key_by_index(table("n"), 1); }
    // Every key of the action tables agrees with its table's rows.
    void checkKeys() {
        EXPECT_EQ(total("o"), checkIndex(keyOn("id", "o")));
        EXPECT_EQ(total("c"), checkIndex(keyOn("id", "c")));
        EXPECT_EQ(total("n"), checkIndex(keyOn("oid", "n")));
        EXPECT_EQ(total("n"), checkIndex(avlOfN()));
    }
};

TEST_F(RowActionTest, RestrictRefusesAnOwnerWithMembers) {
    const KIV_SLOT o1 = add("o", {{"id", 10}});
    const KIV_SLOT o2 = add("o", {{"id", 20}});
    add("c", {{"id", 1}, {"oid", 10}}); // a cascade member, checked first
    const KIV_SLOT m = add("r", {{"x", 1}, {"oid", 10}});
    EXPECT_EQ(eHASMEMBERS, del("o", o1));
    EXPECT_EQ("1 2", liveRows("o"));
    EXPECT_EQ("1", liveRows("c"));
    EXPECT_EQ(o1, ownerIn("r", m));
    EXPECT_EQ(o1, ownerIn("c", 1));
    EXPECT_EQ(0u, dbi()->cache->num_held);
    // Without members the owner goes.
    EXPECT_EQ(sOKAY, del("o", o2));
    EXPECT_EQ("1", liveRows("o"));
    checkKeys();
}

// CASCADE deletes the owner's members and, by their own references, theirs.
TEST_F(RowActionTest, CascadeDeletesMembersRecursively) {
    const KIV_SLOT o1 = add("o", {{"id", 10}});
    add("o", {{"id", 20}});
    add("c", {{"id", 1}, {"oid", 10}});
    add("c", {{"id", 2}, {"oid", 10}});
    add("c", {{"id", 3}, {"oid", 20}});
    add("g", {{"x", 1}, {"cid", 1}});
    add("g", {{"x", 2}, {"cid", 2}});
    add("g", {{"x", 3}, {"cid", 3}});
    add("g", {{"x", 4}});
    ASSERT_EQ(sOKAY, del("o", o1));
    EXPECT_EQ("2", liveRows("o"));
    EXPECT_EQ("3", liveRows("c"));
    EXPECT_EQ("3 4", liveRows("g"));
    EXPECT_EQ(3u, ownerIn("g", 3));
    EXPECT_EQ(2u, ownerIn("c", 3));
    EXPECT_EQ(0u, dbi()->cache->num_held);
    checkKeys();
    // The members' key values are free again.
    EXPECT_NE(0u, add("c", {{"id", 1}, {"oid", 20}}));
}

// SET NULL unlinks every member: it stays, its referencing column reads
// NULL and the key over it holds the NULL value.
TEST_F(RowActionTest, SetNullUnlinksMembersAndNullsTheirReferencingColumns) {
    const KIV_SLOT o1 = add("o", {{"id", 10}});
    add("o", {{"id", 20}});
    const KIV_SLOT m1 = add("n", {{"x", 1}, {"oid", 10}});
    const KIV_SLOT m2 = add("n", {{"x", 2}, {"oid", 10}});
    const KIV_SLOT m3 = add("n", {{"x", 3}, {"oid", 20}});
    ASSERT_EQ(sOKAY, del("o", o1));
    EXPECT_EQ("2", liveRows("o"));
    EXPECT_EQ("1 2 3", liveRows("n"));
    for (KIV_SLOT m : {m1, m2}) {
        EXPECT_EQ(0u, ownerIn("n", m));
        EXPECT_EQ("null", column(m, "oid", "n"));
    }
    EXPECT_EQ("20", column(m3, "oid", "n"));
    EXPECT_EQ(2u, ownerIn("n", m3));
    EXPECT_EQ((std::vector<std::string>{"1=null", "2=null", "3=20"}), entries(keyOn("oid", "n")));
    EXPECT_EQ((std::vector<std::string>{"1=null", "2=null", "3=20"}), entries(avlOfN()));
    EXPECT_EQ(0u, dbi()->cache->num_held);
    checkKeys();
}

// A cascade reaching a circular table is refused there, and everything the
// deletion did before (a member of another table deleted) is taken back.
TEST_F(RowActionTest, CascadeIntoACircularTableRollsTheWholeDeletionBack) {
    const KIV_SLOT o1 = add("o", {{"id", 10}});
    add("c", {{"id", 1}, {"oid", 10}});
    add("g", {{"x", 1}, {"cid", 1}});
    add("n", {{"x", 1}, {"oid", 10}});
    add("cc", {{"x", 1}, {"oid", 10}});
    EXPECT_EQ(eCIRTABDELETE, del("o", o1));
    EXPECT_EQ("1", liveRows("o"));
    EXPECT_EQ("1", liveRows("c"));
    EXPECT_EQ("1", liveRows("g"));
    EXPECT_EQ("1", liveRows("cc"));
    EXPECT_EQ(o1, ownerIn("c", 1));
    EXPECT_EQ(1u, ownerIn("g", 1));
    EXPECT_EQ(o1, ownerIn("n", 1));
    EXPECT_EQ("10", column(1, "oid", "n"));
    EXPECT_EQ(o1, ownerIn("cc", 1));
    EXPECT_EQ(0u, dbi()->cache->num_held);
    checkKeys();
}

// An owner's members are acted on a leaf's worth at a time: a member that
// an earlier member's action deleted is passed over, one that it only
// rewrote is still acted on, and an owner with members over several
// leaves loses them all while another owner keeps its own. Members of o
// through m.oid (CASCADE), and of each other through m.pid, whose action
// is the parameter.
class RowBatchActionTest : public kivtest::ActionTest, public ::testing::WithParamInterface<const char *> {
  protected:
    void SetUp() override {
        ActionTest::SetUp();
        const std::string ddl = std::string("CREATE TABLE o (id INT32 PRIMARY KEY);\n"
                                            "CREATE TABLE m (id INT32 PRIMARY KEY, oid INT32 REFERENCES o ON DELETE "
                                            "CASCADE,\n  pid INT32 REFERENCES m ON DELETE ") +
                                GetParam() + ", KEY (pid));\n";
        openActions(ddl.c_str());
    }
    void checkKeys() {
        EXPECT_EQ(total("m"), checkIndex(keyOn("id", "m")));
        EXPECT_EQ(total("m"), checkIndex(keyOn("pid", "m")));
        EXPECT_EQ(0u, dbi()->cache->num_held);
    }
};

TEST_P(RowBatchActionTest, AMemberGoneThroughAnEarlierOneIsPassedOver) {
    const KIV_SLOT o1 = add("o", {{"id", 10}});
    // Member 2 is also member 1's member: the cascade from 1 deletes it
    // (CASCADE) or nulls its pid (SET NULL) before its own turn.
    add("m", {{"id", 1}, {"oid", 10}});
    add("m", {{"id", 2}, {"oid", 10}, {"pid", 1}});
    add("m", {{"id", 3}, {"oid", 10}});
    add("m", {{"id", 4}, {"pid", 3}});
    ASSERT_EQ(sOKAY, del("o", o1));
    EXPECT_EQ("", liveRows("o"));
    EXPECT_EQ(std::string(GetParam()) == "CASCADE" ? "" : "4", liveRows("m"));
    if (live(4, "m")) {
        EXPECT_EQ("null", column(4, "pid", "m"));
    }
    checkKeys();
}

TEST_P(RowBatchActionTest, AnOwnerLosesMembersOverSeveralLeaves) {
    const KIV_SLOT o1 = add("o", {{"id", 10}});
    add("o", {{"id", 20}});
    // 100 members of owner 10 between 40 of owner 20, in slot order.
    for (int32_t i = 1; i <= 140; ++i) add("m", {{"id", i}, {"oid", i % 7 < 2 ? 20 : 10}});
    ASSERT_EQ(sOKAY, del("o", o1));
    EXPECT_EQ("2", liveRows("o"));
    std::string want;
    for (int32_t i = 1; i <= 140; ++i) {
        if (i % 7 < 2) want += (want.empty() ? "" : " ") + std::to_string(i);
    }
    EXPECT_EQ(want, liveRows("m"));
    for (int32_t i = 1; i <= 140; ++i) {
        if (i % 7 < 2) {
            EXPECT_EQ(2u, ownerIn("m", static_cast<KIV_SLOT>(i))) << i;
        }
    }
    checkKeys();
}

INSTANTIATE_TEST_SUITE_P(PidActions, RowBatchActionTest, ::testing::Values("CASCADE", "SET NULL"));

// Members whose table owns no reference, so that no cascade goes on from
// them; a trigger on them may still change another member of the same
// owner. Here the trigger fired for member 1 (after its deletion or its
// update) deletes member 2 before member 2's turn: it is passed over, and
// members 1 and 3 get the action (the parameter).
class RowTriggerActionTest : public kivtest::ActionTest, public ::testing::WithParamInterface<const char *> {
  protected:
    void SetUp() override {
        ActionTest::SetUp();
        const std::string ddl = std::string("CREATE TABLE o (id INT32 PRIMARY KEY);\n"
                                            "CREATE TABLE m (id INT32 PRIMARY KEY, oid INT32 REFERENCES o ON DELETE ") +
                                GetParam() + ");\n";
        openActions(ddl.c_str());
        ASSERT_FALSE(HasFatalFailure());
        log_.ti = table("m");
        addTrigger("ad", 41, KIV_TRIG_AFTER, KIV_TRIG_DELETE, {}, "m");
        addTrigger("au", 42, KIV_TRIG_AFTER, KIV_TRIG_UPDATE, {}, "m");
        db_->trigFcn = &kivtest::TriggerLog::fire;
        db_->trigSQL = &log_;
    }

    kivtest::TriggerLog log_;
};

TEST_P(RowTriggerActionTest, AMemberATriggerDeletedIsPassedOver) {
    const KIV_SLOT o1 = add("o", {{"id", 10}});
    add("o", {{"id", 20}});
    for (int32_t i = 1; i <= 3; ++i) add("m", {{"id", i}, {"oid", 10}});
    add("m", {{"id", 4}, {"oid", 20}});
    bool fired = false;
    log_.action = [&](uint16_t) {
        if (fired) return;
        fired = true;
        EXPECT_EQ(sOKAY, del("m", 2)) << "the trigger's deletion";
    };
    db_->trigStatus = KIV_TRIGGERS_ON;
    ASSERT_EQ(sOKAY, del("o", o1));
    db_->trigStatus = KIV_TRIGGERS_OFF;
    EXPECT_TRUE(fired);
    EXPECT_EQ("2", liveRows("o"));
    const bool cascade = std::string(GetParam()) == "CASCADE";
    EXPECT_EQ(cascade ? "4" : "1 3 4", liveRows("m"));
    if (!cascade) {
        for (const KIV_SLOT m : {KIV_SLOT{1}, KIV_SLOT{3}}) {
            EXPECT_EQ("null", column(m, "oid", "m")) << m;
            EXPECT_EQ(0u, ownerIn("m", m)) << m;
        }
    }
    EXPECT_EQ(2u, ownerIn("m", 4));
    EXPECT_EQ(total("m"), checkIndex(keyOn("id", "m")));
    EXPECT_EQ(0u, dbi()->cache->num_held);
}

INSTANTIATE_TEST_SUITE_P(Actions, RowTriggerActionTest, ::testing::Values("CASCADE", "SET NULL"));

// A table whose rows own rows of the same table by CASCADE: a row that is
// its own member, and two rows that own each other, go without the cascade
// coming back to a row already being deleted.
const char *const kSelfDdl = "CREATE TABLE s (id INT32 PRIMARY KEY, pid INT32 REFERENCES s ON DELETE CASCADE);\n";

class RowSelfActionTest : public kivtest::InsertTest {
  protected:
    virtual const char *ddl() const { return kSelfDdl; }
    void SetUp() override {
        InsertTest::SetUp();
        openKeys(1, ddl());
        ASSERT_FALSE(HasFatalFailure());
        ri_ = sch_iterate_refs(table("s"), nullptr, KIV_FORWARD);
        ASSERT_NE(nullptr, ri_);
        ASSERT_EQ(sOKAY, dbiInitializeDrawer(dbi(), sch_drawer(db_->db_inst[0].sch, sch_ref_drawer_ndx(ri_))));
    }
    // Rows id 1 to n unlinked, then each linked to the owner given.
    void rows(std::vector<KIV_SLOT> owners) {
        for (size_t i = 0; i < owners.size(); ++i) {
            KIV_ROW_VALUE rv = nullptr;
            ASSERT_EQ(sOKAY, rv_create(&rv, table("s"), db_->head.mtag));
            for (KIV_COL_INDEX c = 0; c < rv->num_values; ++c)
                rv->values[c].value = kivtest::null(sch_col_data_type(rv->values[c].ci));
            set(rv, "id", i32(static_cast<int32_t>(i + 1)));
            KIV_SLOT s = 0;
            ASSERT_EQ(sOKAY, insert(rv, &s));
        }
        for (size_t i = 0; i < owners.size(); ++i) {
            if (owners[i] != 0) {
                ASSERT_EQ(sOKAY, createConnection(ri_, owners[i], i + 1, err(), dbi()));
            }
        }
    }
    KIV_RETCODE del(KIV_SLOT slot) {
        return delete_row(nullptr, table("s"), slot, db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo, KIV_FALSE, err(),
                          dbi());
    }
    SCH_REF_INFO_C ri_ = nullptr;
};

TEST_F(RowSelfActionTest, ACascadeDoesNotComeBackToARowBeingDeleted) {
    // Row 1 owns itself and row 2; rows 3 and 4 own each other and row 5.
    rows({1, 1, 4, 3, 3});
    ASSERT_EQ(sOKAY, del(1));
    EXPECT_FALSE(live(1, "s"));
    EXPECT_FALSE(live(2, "s"));
    ASSERT_EQ(sOKAY, del(3));
    EXPECT_EQ(0u, total("s"));
    EXPECT_EQ(0u, checkIndex(keyOn("id", "s")));
    EXPECT_EQ(0u, dbi()->cache->num_held);
}

// The same with keys over the referencing column: a row that owns itself
// holds its own id in them, and its entries go with it, whether its link
// to itself or its deletion comes first.
class RowSelfKeyActionTest : public RowSelfActionTest {
  protected:
    const char *ddl() const override {
        return "CREATE TABLE s (id INT32 PRIMARY KEY, pid INT32 REFERENCES s ON DELETE CASCADE,\n"
               "  KEY (pid), KEY USING AVL_TREE (pid));\n";
    }
    void expectKeys(const std::vector<std::string> &pids) {
        EXPECT_EQ(total("s"), checkIndex(keyOn("id", "s")));
        SCH_KEY_INFO_C btree = sch_get_key_by_index(table("s"), 1), avl = sch_get_key_by_index(table("s"), 2);
        EXPECT_EQ(total("s"), checkIndex(btree));
        EXPECT_EQ(total("s"), checkIndex(avl));
        EXPECT_EQ(pids, entries(btree));
        EXPECT_EQ(pids, entries(avl));
    }
};

TEST_F(RowSelfKeyActionTest, ARowThatOwnsItselfLeavesItsKeysWithIt) {
    // Row 1 owns itself and row 2; row 3 owns itself; rows 4 and 5 own each other.
    rows({1, 1, 3, 5, 4});
    expectKeys({"1=1", "2=1", "3=3", "5=4", "4=5"});
    ASSERT_EQ(sOKAY, del(1));
    expectKeys({"3=3", "5=4", "4=5"});
    ASSERT_EQ(sOKAY, dbDisconnectAndDelete(db_, nullptr, table("s"), kiv_rowidEncode(0, 3), err()));
    expectKeys({"5=4", "4=5"});
    ASSERT_EQ(sOKAY, del(4));
    EXPECT_EQ(0u, total("s"));
    expectKeys({});
    EXPECT_EQ(0u, dbi()->cache->num_held);
}

} // namespace
