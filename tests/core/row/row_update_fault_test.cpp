// row_update_fault_test.cpp - an update that fails part-way leaves no
// trace. The row updated is an owner whose key changes: its members of a
// CASCADE reference (indexed referencing column, a blob each, an update
// trigger) are rewritten with the new key, those of a SET NULL reference
// (hash and AVL keys) are unlinked, and the owner's own blob is replaced by
// a shorter one. Every allocation of the update fails in turn, then every
// file-server call of an update that finds nothing cached: after each
// failure every row, key entry, join entry and blob of the three tables is
// as before (compared right after the failure: the update rolls back its
// own mark), the checkers pass and no item is held. The one-column update
// of the key alone runs through the same loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>

#include "../trans/mark_fault_loop.h"
#include "row_insert_fixture.h"
#include "tfs_forward.h"

namespace {
namespace row_update_fault_test {

using kivtest::i32;
using kivtest::World;

const char *const kFaultDdl =
    "CREATE TABLE o (id INT32 PRIMARY KEY, u INT32, doc BLOB);\n"
    "CREATE TABLE ci (x INT32, oid INT32 REFERENCES o ON UPDATE CASCADE, doc BLOB, KEY (oid));\n"
    "CREATE TABLE n (x INT32, oid INT32 REFERENCES o ON UPDATE SET NULL, UNIQUE USING HASH (x),\n"
    "  KEY USING AVL_TREE (oid));\n";

KIV_RETCODE countCalls(void *ctx, uint16_t, PSP_MEMTAG) {
    ++*static_cast<int *>(ctx);
    return sOKAY;
}

class UpdateRowFaultTest : public kivtest::InsertTest {
  protected:
    void SetUp() override {
        InsertTest::SetUp();
        openInsert(kFaultDdl);
        ASSERT_FALSE(HasFatalFailure());
        for (int32_t id : {10, 20}) add("o", {{"id", id}});
        ASSERT_EQ(sOKAY, update(withDoc(current(2, "o"), ownerDoc_), 2));
        for (int32_t x = 1; x <= 3; ++x) {
            const KIV_SLOT m = add("ci", {{"x", x}, {"oid", 20}});
            ASSERT_EQ(sOKAY, update(withDoc(current(m, "ci"), memberDoc_), m));
            add("n", {{"x", x}, {"oid", x == 2 ? 10 : 20}});
        }
        addTrigger("cu", 71, KIV_TRIG_AFTER, KIV_TRIG_UPDATE, {{"oid", KIV_TRIG_OLD}, {"oid", KIV_TRIG_NEW}}, "ci");
        ASSERT_FALSE(HasFatalFailure());
        db_->trigFcn = &countCalls;
        db_->trigSQL = &calls_;
        db_->trigStatus = KIV_TRIGGERS_ON;
    }
    KIV_ROW_VALUE withDoc(KIV_ROW_VALUE rv, const std::string &doc) {
        set(rv, "doc", lob(doc));
        return rv;
    }
    // Owner 20 is to take key 21 and a shorter blob.
    KIV_ROW_VALUE newValues() {
        KIV_ROW_VALUE rv = current(2, "o");
        set(rv, "id", i32(21));
        set(rv, "doc", lob(newDoc_));
        return rv;
    }
    World all() { return world({"o", "ci", "n"}); }
    void checkAllKeys() {
        EXPECT_EQ(total("o"), checkIndex(keyOn("id", "o")));
        EXPECT_EQ(total("ci"), checkIndex(keyOn("oid", "ci")));
        EXPECT_EQ(total("n"), checkIndex(keyOn("x", "n")));
        EXPECT_EQ(total("n"), checkIndex(keyOn("oid", "n")));
        EXPECT_EQ(sOKAY, blob_check(col("doc", "o"), err(), dbi(), nullptr));
        EXPECT_EQ(sOKAY, blob_check(col("doc", "ci"), err(), dbi(), nullptr));
    }

    const std::string ownerDoc_ = std::string(4000, 'o') + std::string(500, 'p');
    const std::string memberDoc_ = std::string(100, 'm');
    const std::string newDoc_ = std::string(700, 'q');
    int calls_ = 0;
};

TEST_F(UpdateRowFaultTest, EveryAllocationFailingLeavesEverythingAsItWas) {
    kivtest::MarkFaultLoop<World> loop;
    loop.name = "update_row";
    loop.db = db_;
    loop.dbi = dbi();
    KIV_ROW_VALUE rv = nullptr;
    loop.prepare = [&] { rv = newValues(); };
    loop.op = [&] { return update(rv, 2); };
    loop.state = [this] { return all(); };
    loop.memory = [this] { return kivtest::markFaultMemory(db_, dbi()); };
    loop.check = [this] { checkAllKeys(); };
    loop.selfUndo = true;
    kivtest::MarkFaultRun<World> run;
    kivtest::runMarkFaultLoop(loop, &run);
    // The run that got through: three members carry the new key, two are
    // unlinked and one keeps its other owner.
    auto rowsWith = [&](const std::string &text) {
        return std::count_if(run.after.rows.begin(), run.after.rows.end(),
                             [&](const std::string &r) { return r.find(text) != std::string::npos; });
    };
    EXPECT_EQ(3, rowsWith("OID=21")) << run.after;
    EXPECT_EQ(2, rowsWith("OID=null")) << run.after;
    EXPECT_EQ(1, rowsWith("OID=10")) << run.after;
    EXPECT_GT(calls_, 0);
}

TEST_F(UpdateRowFaultTest, EveryAllocationFailingInAColumnUpdateLeavesEverythingAsItWas) {
    const KIV_VALUE id = i32(21);
    KIV_BOOL_T changed = KIV_FALSE;
    kivtest::MarkFaultLoop<World> loop;
    loop.name = "dbiUpdateColumn";
    loop.db = db_;
    loop.dbi = dbi();
    loop.op = [&] {
        return dbiUpdateColumn(dbi(), nullptr, col("id", "o"), 2, &id, &changed, nullptr, db_->btKeyInfo,
                               db_->btJoinInfo, db_->btBlobInfo, err());
    };
    loop.state = [this] { return all(); };
    loop.memory = [this] { return kivtest::markFaultMemory(db_, dbi()); };
    loop.check = [this] { checkAllKeys(); };
    loop.selfUndo = true;
    kivtest::MarkFaultRun<World> run;
    kivtest::runMarkFaultLoop(loop, &run);
    EXPECT_EQ(KIV_TRUE, changed);
    EXPECT_EQ(run.before.rows[0], run.after.rows[0]) << "owner 10 stays";
    EXPECT_NE(run.before.rows[1], run.after.rows[1]) << "owner 20 changes";
}

TEST_F(UpdateRowFaultTest, EveryFileServerCallFailingLeavesEverythingAsItWas) {
    // Committed, so that an update on an empty cache reads what it needs.
    ASSERT_EQ(sOKAY, dio_flush(db_));
    ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE));
    const World before = all();
    kivtest::ForwardingFcns fwd(tfs());
    const size_t readSlots[] = {KIV_TFS_SLOT(dbReadItems), KIV_TFS_SLOT(dbReadFirstItem)};
    for (const size_t slot : readSlots) {
        uint64_t failures = 0;
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << "slot " << slot << " call " << n);
            ASSERT_LT(n, 500u);
            ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE));
            KIV_TRANS mark = nullptr;
            ASSERT_EQ(sOKAY, dbTransMark(db_, "f", KIV_TRANS_NESTED_UPDATE, err(), &mark));
            // The row value is made before the faults are armed.
            KIV_ROW_VALUE rv = newValues();
            const uint64_t injected = fwd.injected();
            fwd.resetCounts();
            fwd.failCall(slot, n, eTFS_CONNECT);
            const KIV_RETCODE rc = update(rv, 2);
            const bool hit = fwd.injected() != injected;
            fwd.disarm();
            EXPECT_EQ(0u, dbi()->cache->num_held);
            if (!hit) {
                ASSERT_EQ(sOKAY, rc);
                EXPECT_EQ("21", column(2, "id", "o"));
                checkAllKeys();
                ASSERT_EQ(sOKAY, transEndRollback(mark));
                break;
            }
            if (rc == sOKAY) { // a read the update could do without
                ASSERT_EQ(sOKAY, transEndRollback(mark));
                continue;
            }
            ++failures;
            EXPECT_EQ(eTFS_CONNECT, rc);
            EXPECT_EQ(before, all()) << "the failed update left a trace";
            ASSERT_EQ(sOKAY, transEndRollback(mark));
            ASSERT_EQ(before, all()) << "the rollback restores the tables";
            checkAllKeys();
        }
        std::cout << "[  fault   ] update_row, server slot " << slot << ": " << failures << " failures\n";
        if (slot == KIV_TFS_SLOT(dbReadItems)) {
            EXPECT_GT(failures, 0u);
        }
    }
    EXPECT_EQ(before, all());
}

} // namespace row_update_fault_test
} // namespace
