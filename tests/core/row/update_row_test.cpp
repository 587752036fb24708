// update_row_test.cpp - replacing whole rows: the refusals that leave every
// row, key entry, link and blob as it was, a row's own key entries, owner
// and sort place following its new values, the references' on-update
// actions on an owner's members (RESTRICT, CASCADE with and without an
// index over the referencing column, SET NULL), large objects deleted and
// replaced, the update triggers, and a table that references itself.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "update_fixture.h"

namespace {
namespace update_row_test {

using kivtest::i32;
using kivtest::rowIdValue;
using kivtest::World;

class UpdateRowTest : public kivtest::UpdateTest {};

// Each case runs in a mark of its own that is rolled back after it. A
// refusal leaves everything as it was before the rollback; a success
// shows its effect.
TEST_F(UpdateRowTest, RefusalsLeaveEverythingAsItWas) {
    const World before = all();
    using Change = std::function<void(KIV_ROW_VALUE)>;
    struct Case {
        const char *name;
        const char *tbl;
        KIV_SLOT slot;
        Change change;
        KIV_RETCODE code;
        std::function<void()> after = nullptr; // a success's effect
    };
    const Case cases[] = {
        {"a unique B-tree value another row holds", "it", 1, [&](KIV_ROW_VALUE rv) { set(rv, "b", i32(2)); },
         eDUPLICATE},
        {"a unique hash value another row holds", "it", 1, [&](KIV_ROW_VALUE rv) { set(rv, "h", i32(2)); }, eDUPLICATE},
        {"a unique AVL value another row holds", "it", 1, [&](KIV_ROW_VALUE rv) { set(rv, "a", i32(2)); }, eDUPLICATE},
        {"a unique R-tree value another row holds", "it", 1,
         [&](KIV_ROW_VALUE rv) {
             boxes_.push_back(kivtest::boxOf(2));
             set(rv, "r", kivtest::boxValue(boxes_.back()));
         },
         eDUPLICATE},
        {"the unique values the row holds itself", "it", 1,
         [&](KIV_ROW_VALUE rv) {
             for (const char *c : {"b", "h", "a"}) set(rv, c, i32(1));
             boxes_.push_back(kivtest::boxOf(1));
             set(rv, "r", kivtest::boxValue(boxes_.back()));
         },
         sOKAY},
        {"another row id for the row-id primary key", "it", 1, [&](KIV_ROW_VALUE rv) { set(rv, "rid", rowIdValue(2)); },
         eSQL_UPDROWIDPK},
        {"NULL for a not-null column", "it", 1, [&](KIV_ROW_VALUE rv) { set(rv, "v", kivtest::null(KIV_INT32)); },
         eNOCOLUMNVALUE},
        {"an owner that does not exist", "it", 1, [&](KIV_ROW_VALUE rv) { set(rv, "oid", i32(99)); }, eREFINTEGRITY},
        {"a deleted row", "it", 3, nullptr, eDELETED},
        {"an owner's key with members of a reference without action", "own", 1,
         [&](KIV_ROW_VALUE rv) { set(rv, "id", i32(11)); }, eHASMEMBERS},
        {"a RESTRICT owner's key with members", "o", 1, [&](KIV_ROW_VALUE rv) { set(rv, "id", i32(11)); }, eHASMEMBERS},
        {"a RESTRICT owner's key without members", "o", 3, [&](KIV_ROW_VALUE rv) { set(rv, "id", i32(31)); }, sOKAY,
         [&] { EXPECT_EQ("31", column(3, "id", "o")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KIV_TRANS mark = nullptr;
        ASSERT_EQ(sOKAY, dbTransMark(db_, "t", KIV_TRANS_NESTED_UPDATE, err(), &mark));
        // A deleted row gets the values of a live one.
        KIV_ROW_VALUE rv = current(c.slot == 3 ? 1 : c.slot, c.tbl);
        if (c.change) c.change(rv);
        EXPECT_EQ(c.code, update(rv, c.slot));
        EXPECT_EQ(0u, dbi()->cache->num_held);
        if (c.code != sOKAY) {
            EXPECT_EQ(before, all());
        } else if (c.after) {
            c.after();
        }
        ASSERT_EQ(sOKAY, transEndRollback(mark));
        EXPECT_EQ(before, all());
    }
    KIV_ROW_VALUE none = nullptr;
    EXPECT_EQ(eINVNULLARG, update_row(nullptr, table("it"), 1, none, nullptr, db_->btKeyInfo, db_->btJoinInfo,
                                      db_->btBlobInfo, nullptr, err(), dbi()));
    EXPECT_EQ(before, all());
    checkAll();
}

// The row's key entries move to its new values, it leaves its owner for
// the one its new referencing value names, and its other columns hold the
// new values.
TEST_F(UpdateRowTest, TheRowsEntriesAndOwnerFollowItsNewValues) {
    KIV_ROW_VALUE rv = current(1);
    for (const char *c : {"v", "b", "h", "a"}) set(rv, c, i32(7));
    boxes_.push_back(kivtest::boxOf(7));
    set(rv, "r", kivtest::boxValue(boxes_.back()));
    set(rv, "oid", i32(30));
    ASSERT_EQ(sOKAY, update(rv, 1));
    const kivtest::InsertState s = state();
    EXPECT_EQ((std::vector<std::string>{"2=2", "1=7"}), s.keys[0]);
    EXPECT_EQ((std::vector<std::string>{"1=7", "2=2"}), s.keys[1]);
    EXPECT_EQ((std::vector<std::string>{"2=2", "1=7"}), s.keys[2]);
    EXPECT_EQ((std::vector<std::string>{"1=7,7,8,8", "2=2,2,3,3"}), s.keys[3]);
    EXPECT_EQ((std::vector<std::vector<KIV_SLOT>>{{}, {2}, {1}}), s.members);
    EXPECT_EQ(3u, ownerOf(1));
    EXPECT_EQ("7", column(1, "v"));
    EXPECT_EQ("30", column(1, "oid"));
    EXPECT_TRUE(doc_ == blob(1)) << "a large object the row value leaves stays";
    EXPECT_EQ(0u, dbi()->cache->num_held);
    checkAll();

    // NULL referencing values unlink the row.
    rv = current(1);
    set(rv, "oid", kivtest::null(KIV_INT32));
    ASSERT_EQ(sOKAY, update(rv, 1));
    EXPECT_EQ(0u, ownerOf(1));
    EXPECT_EQ("null", column(1, "oid"));
    EXPECT_TRUE(memberList(3).empty());
}

// A changed sort column moves the member among its owner's members; its
// owner stays.
TEST_F(UpdateRowTest, ASortColumnChangeReordersTheMemberWithinItsOwner) {
    SCH_REF_INFO_C ri = refOf("s");
    ASSERT_EQ((std::vector<KIV_SLOT>{1, 2, 3}), memberList(1, ri));
    KIV_ROW_VALUE rv = current(1, "s");
    set(rv, "k", i32(5));
    ASSERT_EQ(sOKAY, update(rv, 1));
    EXPECT_EQ((std::vector<KIV_SLOT>{2, 3, 1}), memberList(1, ri));
    EXPECT_EQ(1u, ownerIn("s", 1));
    rv = current(3, "s");
    set(rv, "k", i32(0));
    ASSERT_EQ(sOKAY, update(rv, 3));
    EXPECT_EQ((std::vector<KIV_SLOT>{3, 2, 1}), memberList(1, ri));
    EXPECT_EQ(0u, dbi()->cache->num_held);
}

// A row struct in the table's layout (here the stored one, at four bytes
// per character) updates the row through a row value of its own.
TEST_F(UpdateRowTest, ARowStructUpdatesTheRow) {
    SCH_TBL_INFO_C ti = table("s");
    db_->config.bytes_per_utf8_char = 4;
    std::vector<uint8_t> buff(sch_tbl_byte_len(ti));
    KIV_ROW *row = nullptr;
    ITEMHNDL h = nullptr;
    ASSERT_EQ(sOKAY, dio_get_row(ti, 1, PGHOLD_R, &row, &h, nullptr, err(), dbi()));
    ASSERT_EQ(KIV_ROW_FORMAT_BUFFER, row->format);
    std::memcpy(buff.data(), row->data.buffer.col_data, buff.size());
    dio_release(h);
    const int32_t k = 5;
    std::memcpy(buff.data() + sch_col_offset(col("k", "s")), &k, sizeof k);
    ASSERT_EQ(sOKAY, cursorUpdateRowFromBuff(nullptr, ti, 1, buff.data(), nullptr, db_->btKeyInfo, db_->btJoinInfo,
                                             db_->btBlobInfo, err(), dbi()));
    EXPECT_EQ("5", column(1, "k", "s"));
    EXPECT_EQ((std::vector<KIV_SLOT>{2, 3, 1}), memberList(1, refOf("s")));
    // A struct that cannot be read is refused before anything changes.
    const World before = all();
    db_->config.bytes_per_utf8_char = 0;
    EXPECT_EQ(eINVARG, cursorUpdateRowFromBuff(nullptr, ti, 2, buff.data(), nullptr, db_->btKeyInfo, db_->btJoinInfo,
                                               db_->btBlobInfo, err(), dbi()));
    EXPECT_EQ(before, all());
}

// Owner 20's key changes: CASCADE members with an index over the
// referencing column are rewritten and their entries follow; those without
// one are not written at all yet read the new value; SET NULL members are
// unlinked and read NULL.
TEST_F(UpdateRowTest, OnUpdateActionsCarryTheOwnersNewKeyToItsMembers) {
    ASSERT_EQ(sOKAY, dio_flush(db_));
    for (KIV_SLOT m : {KIV_SLOT{1}, KIV_SLOT{2}}) ASSERT_EQ(KIV_DB_OBJ_STATUS_CLEAN, status("cn", m));
    KIV_ROW_VALUE rv = current(2, "o");
    set(rv, "id", i32(21));
    ASSERT_EQ(sOKAY, update(rv, 2));
    EXPECT_EQ("21", column(2, "id", "o"));
    for (KIV_SLOT m : {KIV_SLOT{1}, KIV_SLOT{2}}) {
        SCOPED_TRACE(m);
        EXPECT_EQ("21", column(m, "oid", "ci"));
        EXPECT_EQ(2u, ownerIn("ci", m));
        EXPECT_EQ("21", column(m, "oid", "cn"));
        EXPECT_EQ(2u, ownerIn("cn", m));
        EXPECT_EQ(KIV_DB_OBJ_STATUS_CLEAN, status("cn", m)) << "a member without index is not rewritten";
        EXPECT_EQ("null", column(m, "oid", "n"));
        EXPECT_EQ(0u, ownerIn("n", m));
    }
    EXPECT_EQ((std::vector<std::string>{"1=21", "2=21"}), entries(keyOn("oid", "ci")));
    EXPECT_EQ((std::vector<std::string>{"1=null", "2=null"}), entries(keyOn("oid", "n")));
    EXPECT_EQ((std::vector<KIV_SLOT>{1, 2}), memberList(2, refOf("ci")));
    EXPECT_EQ((std::vector<KIV_SLOT>{1, 2}), memberList(2, refOf("cn")));
    EXPECT_TRUE(memberList(2, refOf("n")).empty());
    EXPECT_EQ((std::vector<std::string>{"1=10", "2=21", "3=30"}), entries(keyOn("id", "o")));
    EXPECT_EQ(0u, dbi()->cache->num_held);
    EXPECT_EQ(3u, checkIndex(keyOn("id", "o")));
    EXPECT_EQ(2u, checkIndex(keyOn("oid", "ci")));
    EXPECT_EQ(2u, checkIndex(keyOn("oid", "n")));
}

// A large-object entry NULL deletes the blob; a value replaces it whole,
// shorter or longer than before, in bytes and in characters.
TEST_F(UpdateRowTest, LargeObjectsAreDeletedOrReplaced) {
    struct Case {
        const char *name;
        const char *column;
        std::string value;
        bool null;
        KIV_TYPE type;
        uint64_t units; // stored afterwards
    };
    const Case cases[] = {
        {"a shorter blob", "doc", std::string(300, 's'), false, KIV_BLOB, 300},
        {"a longer blob", "doc", std::string(9100, 'l'), false, KIV_BLOB, 9100},
        {"an empty blob", "doc", "", false, KIV_BLOB, 0},
        {"a NULL blob", "doc", "", true, KIV_BLOB, 0},
        // Fewer characters than bytes: the length in bytes is no length
        // the text may be cut or padded to.
        {"a shorter text of two-byte characters", "note", "\xc3\xa9\xc3\xa9\xc3\xa9", false, KIV_CLOB, 3},
        {"a longer text of two-byte characters", "note", std::string(4100, 'x') + "\xc3\xa9\xc3\xa9", false, KIV_CLOB,
         4102},
        {"a NULL text", "note", "", true, KIV_CLOB, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KIV_TRANS mark = nullptr;
        ASSERT_EQ(sOKAY, dbTransMark(db_, "t", KIV_TRANS_NESTED_UPDATE, err(), &mark));
        KIV_ROW_VALUE rv = current(1);
        set(rv, c.column, c.null ? kivtest::null(c.type) : lob(c.value, c.type));
        ASSERT_EQ(sOKAY, update(rv, 1));
        EXPECT_EQ(c.value, blob(1, c.column));
        EXPECT_EQ(c.null, column(1, c.column) == "null");
        BLOB_CHECK_INFO info{};
        EXPECT_EQ(sOKAY, blob_check_row(col(c.column, "it"), 1, err(), dbi(), &info));
        EXPECT_EQ(c.units, info.units);
        EXPECT_TRUE(doc_ == blob(1) || std::string(c.column) == "doc") << "the other column stays";
        checkAll();
        ASSERT_EQ(sOKAY, transEndRollback(mark));
        EXPECT_TRUE(doc_ == blob(1));
        EXPECT_EQ(note_, blob(1, "note"));
    }
}

// ---- triggers ----------------------------------------------------------------

class UpdateTriggerTest : public UpdateRowTest {
  protected:
    void SetUp() override {
        UpdateRowTest::SetUp();
        log_.ti = table("it");
        // 61 before and 62 after update of b, reading v and b old and b
        // new; 63 before update of any column reading v new; 64 after
        // delete.
        for (auto [number, when] :
             {std::pair{uint16_t{61}, KIV_TRIG_BEFORE}, std::pair{uint16_t{62}, KIV_TRIG_AFTER}}) {
            addTrigger(number == 61 ? "bu" : "au", number, when, KIV_TRIG_UPDATE,
                       {{"v", KIV_TRIG_OLD}, {"b", KIV_TRIG_OLD}, {"b", KIV_TRIG_NEW}});
            ASSERT_FALSE(HasFatalFailure());
            SCH_TRIG_INFO t = const_cast<SCH_TRIG_INFO>(sch_tbl_triggers(table("it")));
            while (sch_trig_sqltrig(t) != number) t = const_cast<SCH_TRIG_INFO>(t->next);
            ASSERT_EQ(sOKAY, sch_trig_alloc_updcols(t, 1, db_->head.mtag));
            ASSERT_EQ(sOKAY, sch_trig_set_updcol(t, 0, sch_col_ndx(col("b", "it"))));
        }
        addTrigger("any", 63, KIV_TRIG_BEFORE, KIV_TRIG_UPDATE, {{"v", KIV_TRIG_NEW}});
        addTrigger("ad", 64, KIV_TRIG_AFTER, KIV_TRIG_DELETE, {});
        db_->trigFcn = &kivtest::TriggerLog::fire;
        db_->trigSQL = &log_;
        db_->trigStatus = KIV_TRIGGERS_ON;
    }

    kivtest::TriggerLog log_;
};

// A trigger that lists update columns fires only when one of them changes;
// both firings see the values before the update as old ones.
TEST_F(UpdateTriggerTest, ColumnTriggersFireOnlyForTheirColumnsWithTheOldValues) {
    KIV_ROW_VALUE rv = current(1);
    set(rv, "v", i32(5));
    ASSERT_EQ(sOKAY, update(rv, 1));
    EXPECT_EQ((std::vector<std::string>{"63 5"}), log_.calls) << "b did not change";

    log_.calls.clear();
    bool newValueStored = false;
    log_.action = [&](uint16_t trigger) {
        if (trigger == 62) newValueStored = column(1, "b") == "8";
    };
    rv = current(1);
    set(rv, "b", i32(8));
    ASSERT_EQ(sOKAY, update(rv, 1));
    EXPECT_EQ((std::vector<std::string>{"61 5 1 8", "63 5", "62 5 1 8"}), log_.calls);
    EXPECT_TRUE(newValueStored);

    // A row that is not live is refused before any trigger fires.
    log_.calls.clear();
    EXPECT_EQ(eDELETED, update(current(1), 3));
    EXPECT_TRUE(log_.calls.empty());

    db_->trigStatus = KIV_TRIGGERS_OFF;
    rv = current(1);
    set(rv, "b", i32(9));
    ASSERT_EQ(sOKAY, update(rv, 1));
    EXPECT_TRUE(log_.calls.empty()) << "triggers off";
}

// A before trigger may change the new values; a trigger's answer takes the
// whole update back.
TEST_F(UpdateTriggerTest, BeforeTriggersMayChangeTheValuesAndAnAnswerUndoesAll) {
    KIV_ROW_VALUE rv = current(1);
    set(rv, "b", i32(8));
    log_.action = [&](uint16_t trigger) {
        if (trigger == 61) set(rv, "v", i32(6));
    };
    ASSERT_EQ(sOKAY, update(rv, 1));
    EXPECT_EQ("6", column(1, "v"));
    log_.action = nullptr;

    const World before = all();
    const std::string shortDoc = "short";
    constexpr KIV_RETCODE kAnswer = eTFS_CONNECT; // any code the SQL engine may answer
    for (const uint16_t failing : {uint16_t{61}, uint16_t{62}}) {
        SCOPED_TRACE(failing);
        log_.failing = failing;
        log_.answer = kAnswer;
        rv = current(1);
        set(rv, "b", i32(9));
        set(rv, "oid", i32(30));
        set(rv, "doc", lob(shortDoc));
        EXPECT_EQ(kAnswer, update(rv, 1));
        EXPECT_EQ(before, all());
        EXPECT_EQ(0u, dbi()->cache->num_held);
    }
    checkAll();
}

// A deleted row is refused by delete_row too before a trigger could read it.
TEST_F(UpdateTriggerTest, ADeletedRowFiresNoDeleteTrigger) {
    log_.calls.clear();
    EXPECT_EQ(eDELETED, delete_row(nullptr, table("it"), 3, db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo, KIV_FALSE,
                                   err(), dbi()));
    EXPECT_TRUE(log_.calls.empty());
}

// ---- a table that references itself -------------------------------------------

const char *const kSelfDdl =
    "CREATE TABLE t (id INT32 PRIMARY KEY, pid INT32 REFERENCES t ON UPDATE CASCADE, KEY (pid));\n";

class UpdateSelfTest : public kivtest::InsertTest {
  protected:
    void SetUp() override {
        InsertTest::SetUp();
        openKeys(1, kSelfDdl);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(sOKAY, dbiInitializeDrawer(dbi(), sch_drawer(db_->db_inst[0].sch, sch_ref_drawer_ndx(refOf("t")))));
    }
};

// Row 1 owns rows 2 and 3, which are rows of its own table: their updates
// by the cascade use the same key currencies as row 1's own, which still
// moves its entry. A row that is its own member takes its new key in its
// own referencing column in the same update, and stays its own member.
TEST_F(UpdateSelfTest, ACascadeWithinOneTable) {
    add("t", {{"id", 1}});
    add("t", {{"id", 2}, {"pid", 1}});
    add("t", {{"id", 3}, {"pid", 1}});
    KIV_ROW_VALUE rv = current(1, "t");
    set(rv, "id", i32(5));
    ASSERT_EQ(sOKAY, update(rv, 1));
    EXPECT_EQ((std::vector<std::string>{"2=2", "3=3", "1=5"}), entries(keyOn("id", "t")));
    EXPECT_EQ((std::vector<std::string>{"1=null", "2=5", "3=5"}), entries(keyOn("pid", "t")));
    EXPECT_EQ("5", column(2, "pid", "t"));
    EXPECT_EQ((std::vector<KIV_SLOT>{2, 3}), memberList(1, refOf("t")));

    rv = current(1, "t");
    set(rv, "pid", i32(5));
    ASSERT_EQ(sOKAY, update(rv, 1)) << "row 1 becomes its own member";
    EXPECT_EQ(1u, ownerIn("t", 1));
    rv = current(1, "t");
    set(rv, "id", i32(6));
    ASSERT_EQ(sOKAY, update(rv, 1));
    EXPECT_EQ("6", column(1, "pid", "t"));
    EXPECT_EQ("6", column(2, "pid", "t"));
    EXPECT_EQ((std::vector<std::string>{"2=2", "3=3", "1=6"}), entries(keyOn("id", "t")));
    EXPECT_EQ((std::vector<std::string>{"1=6", "2=6", "3=6"}), entries(keyOn("pid", "t")));
    EXPECT_EQ(1u, ownerIn("t", 1));
    EXPECT_EQ((std::vector<KIV_SLOT>{1, 2, 3}), memberList(1, refOf("t")));
    EXPECT_EQ(0u, dbi()->cache->num_held);
    EXPECT_EQ(3u, checkIndex(keyOn("id", "t")));
    EXPECT_EQ(3u, checkIndex(keyOn("pid", "t")));
}

} // namespace update_row_test
} // namespace
