// row_delete_test.cpp - deleting rows: what goes with the row (key entries,
// its link to its owner, its blobs), the refusals that leave everything as
// it was, and the delete triggers on either side of the deletion.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "row_insert_fixture.h"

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
        return delete_row(nullptr, table(tbl), slot, db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo, allowCirc,
                          err(), dbi());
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

// ---- triggers ----------------------------------------------------------------

// Stands in for the SQL engine's trigger runner: records each call with
// the values its trigger's columns point at, and answers a chosen code.
struct DeleteLog {
    SCH_TBL_INFO_C ti = nullptr;
    std::vector<std::string> calls;
    std::function<void(uint16_t)> action;
    uint16_t failing = 0;
    KIV_RETCODE answer = sOKAY;

    static KIV_RETCODE fire(void *ctx, uint16_t trigger, PSP_MEMTAG tag) {
        auto *log = static_cast<DeleteLog *>(ctx);
        std::string seen = std::to_string(trigger);
        for (SCH_TRIG_INFO_C t = sch_tbl_triggers(log->ti); t != nullptr; t = t->next) {
            if (sch_trig_sqltrig(t) != trigger) continue;
            for (uint16_t i = 0; i < sch_trig_num_colrefs(t); ++i) {
                const KIV_VALUE *v = sch_trigcol_val(sch_trig_colref(t, i));
                seen += " " + (v == nullptr ? std::string("unbound") : kivtest::valueText(*v));
            }
        }
        if (tag == nullptr) seen += " no tag";
        log->calls.push_back(seen);
        if (log->action) log->action(trigger);
        return trigger == log->failing ? log->answer : sOKAY;
    }
};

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
        db_->trigFcn = &DeleteLog::fire;
        db_->trigSQL = &log_;
        db_->trigStatus = KIV_TRIGGERS_ON;
    }
    void addTrigger(const char *name, uint16_t number, KIV_TRIG_TIMING timing, KIV_TRIG_EVENT event,
                    std::vector<std::pair<const char *, KIV_TRIG_COL_REF>> cols) {
        SCH_TRIG_INFO t = nullptr;
        ASSERT_EQ(sOKAY, sch_trig_allocate(name, number, number, &t, db_->head.mtag));
        sch_trig_set_timing(t, timing);
        sch_trig_set_event(t, event);
        if (!cols.empty()) {
            ASSERT_EQ(sOKAY, sch_trig_alloc_colrefs(t, static_cast<uint16_t>(cols.size()), db_->head.mtag));
        }
        for (uint16_t i = 0; i < cols.size(); ++i) {
            SCH_TRIG_COL_INFO tc = &t->colrefs[i];
            sch_trigcol_set_ndx(tc, i);
            sch_trigcol_set_colid(tc, cols[i].first != nullptr ? sch_col_ndx(col(cols[i].first, "it")) : 500);
            sch_trigcol_set_ref(tc, cols[i].second);
        }
        ASSERT_EQ(sOKAY, sch_trig_create(const_cast<SCH_TBL_INFO>(table("it")), t));
    }

    DeleteLog log_;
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

} // namespace
