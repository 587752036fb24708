// update_column_test.cpp - changing one column of a row: the stored value
// changes and writes nothing, the refusals leave every row, key entry,
// link and blob as they were, and a change keeps the keys and references
// over the column (unique keys, owners, sort order, the owner side's
// actions) and large objects as the whole-row update does; no trigger
// fires.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "update_fixture.h"

namespace {

using kivtest::i32;
using kivtest::World;

class UpdateColumnTest : public kivtest::UpdateTest {
  protected:
    void SetUp() override {
        UpdateTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // Update triggers on every table whose rows the cases change
        // directly: none may fire. (Members that a cascade rewrites are
        // updated whole, with their own triggers.)
        for (const char *tbl : {"it", "own", "o", "s"}) {
            addTrigger("u", 81, KIV_TRIG_BEFORE, KIV_TRIG_UPDATE, {}, tbl);
            ASSERT_FALSE(HasFatalFailure());
        }
        db_->trigFcn = &kivtest::TriggerLog::fire;
        db_->trigSQL = &log_;
        db_->trigStatus = KIV_TRIGGERS_ON;
        log_.ti = table("it");
    }
    KIV_RETCODE updateColumn(const char *tbl, KIV_SLOT slot, const char *column, const KIV_VALUE &value,
                             KIV_BOOL_T *changed) {
        return dbiUpdateColumn(dbi(), nullptr, col(column, tbl), slot, &value, changed, nullptr, db_->btKeyInfo,
                               db_->btJoinInfo, db_->btBlobInfo, err());
    }

    kivtest::TriggerLog log_;
    const std::string newDoc_ = std::string(4500, 'n');
};

// Each case runs in a mark of its own, rolled back after it: a refusal
// leaves everything as it was, a success shows its effect.
TEST_F(UpdateColumnTest, ChangesAndRefusals) {
    ASSERT_EQ(sOKAY, dio_flush(db_));
    const World before = all();
    boxes_.push_back(kivtest::boxOf(5));
    const KIV_VALUE box = kivtest::boxValue(boxes_.back());
    struct Case {
        const char *name;
        const char *tbl;
        KIV_SLOT slot;
        const char *column;
        KIV_VALUE value;
        KIV_RETCODE code;
        std::function<void()> after = nullptr; // a success's effect
    };
    const Case cases[] = {
        {"a unique value another row holds", "it", 1, "b", i32(2), eDUPLICATE},
        {"a column of an R-tree key", "it", 1, "r", box, eNOTIMPLEMENTED},
        {"NULL for a not-null column", "it", 1, "v", kivtest::null(KIV_INT32), eNULLCOLUMNVALUE},
        {"another row id for the row-id primary key", "it", 1, "rid", kivtest::rowIdValue(2), eSQL_UPDROWIDPK},
        {"an owner that does not exist", "it", 1, "oid", i32(99), eREFINTEGRITY},
        {"a deleted row", "it", 3, "v", i32(5), eDELETED},
        {"a RESTRICT owner's key with members", "o", 1, "id", i32(11), eHASMEMBERS},
        {"an owner's key with members of a reference without action", "own", 1, "id", i32(11), eHASMEMBERS},
        {"a new unique value", "it", 1, "b", i32(7), sOKAY,
         [&] {
             EXPECT_EQ((std::vector<std::string>{"2=2", "1=7"}), entries(key("b")));
         }},
        {"a new owner", "it", 1, "oid", i32(30), sOKAY,
         [&] {
             EXPECT_EQ(3u, ownerOf(1));
             EXPECT_EQ("30", column(1, "oid"));
             EXPECT_EQ((std::vector<KIV_SLOT>{1}), memberList(3));
         }},
        {"no owner", "it", 1, "oid", kivtest::null(KIV_INT32), sOKAY, [&] { EXPECT_EQ(0u, ownerOf(1)); }},
        {"a sort column", "s", 1, "k", i32(5), sOKAY,
         [&] {
             EXPECT_EQ((std::vector<KIV_SLOT>{2, 3, 1}), memberList(1, refOf("s")));
             EXPECT_EQ(1u, ownerIn("s", 1));
         }},
        {"an owner's key with CASCADE and SET NULL members", "o", 2, "id", i32(21), sOKAY,
         [&] {
             EXPECT_EQ((std::vector<std::string>{"1=21", "2=21"}), entries(keyOn("oid", "ci")));
             EXPECT_EQ("21", column(1, "oid", "cn"));
             EXPECT_EQ(KIV_DB_OBJ_STATUS_CLEAN, status("cn", 1));
             EXPECT_EQ((std::vector<std::string>{"1=null", "2=null"}), entries(keyOn("oid", "n")));
             EXPECT_TRUE(memberList(2, refOf("n")).empty());
         }},
        {"a blob replaced", "it", 1, "doc", lob(newDoc_), sOKAY, [&] { EXPECT_TRUE(newDoc_ == blob(1)); }},
        {"a blob deleted", "it", 1, "doc", kivtest::null(KIV_BLOB), sOKAY,
         [&] {
             EXPECT_EQ("null", column(1, "doc"));
             EXPECT_EQ(0u, state().chunks);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KIV_TRANS mark = nullptr;
        ASSERT_EQ(sOKAY, dbTransMark(db_, "t", KIV_TRANS_NESTED_UPDATE, err(), &mark));
        KIV_BOOL_T changed = KIV_FALSE;
        EXPECT_EQ(c.code, updateColumn(c.tbl, c.slot, c.column, c.value, &changed));
        EXPECT_EQ(0u, dbi()->cache->num_held);
        if (c.code != sOKAY) {
            EXPECT_EQ(before, all());
        } else {
            EXPECT_EQ(KIV_TRUE, changed);
            if (c.after) c.after();
            checkAll();
        }
        ASSERT_EQ(sOKAY, transEndRollback(mark));
        EXPECT_EQ(before, all());
    }
    EXPECT_TRUE(log_.calls.empty()) << "no trigger fires";
}

// The stored value reports no change and leaves the row unwritten, for a
// plain column, a key column and a referencing column alike.
TEST_F(UpdateColumnTest, TheStoredValueChangesNothing) {
    ASSERT_EQ(sOKAY, dio_flush(db_));
    const World before = all();
    const std::pair<const char *, KIV_VALUE> same[] = {
        {"v", i32(1)}, {"b", i32(1)}, {"oid", i32(10)}, {"rid", kivtest::rowIdValue(1)}};
    for (const auto &[column, value] : same) {
        SCOPED_TRACE(column);
        KIV_BOOL_T changed = KIV_TRUE;
        EXPECT_EQ(sOKAY, updateColumn("it", 1, column, value, &changed));
        EXPECT_EQ(KIV_FALSE, changed);
        EXPECT_EQ(KIV_DB_OBJ_STATUS_CLEAN, status("it", 1));
    }
    EXPECT_EQ(before, all());
    EXPECT_TRUE(log_.calls.empty());
    KIV_BOOL_T changed = KIV_FALSE;
    EXPECT_EQ(eINVNULLARG, dbiUpdateColumn(dbi(), nullptr, col("v", "it"), 1, nullptr, &changed, nullptr,
                                           db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo, err()));
}

} // namespace
