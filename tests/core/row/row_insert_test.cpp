// row_insert_test.cpp - inserting rows: what a new row holds and where it
// goes (automatic, reused and grown slots, the row id of a row-id primary
// key), the link to its owner, the refusals and failures that leave the
// table as it was, the row limit of plain and circular tables, and the
// insert triggers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "row_insert_fixture.h"

namespace {

using kivtest::i32;
using kivtest::InsertState;
using kivtest::null;

class RowInsertTest : public kivtest::InsertTest {
  protected:
    void SetUp() override {
        InsertTest::SetUp();
        openInsert();
    }
};

TEST_F(RowInsertTest, ANewRowHoldsItsValuesEntriesLinkAndBlob) {
    const std::string doc(9000, 'd'); // three chunks
    KIV_ROW_VALUE first = rowValue(1);
    set(first, "oid", i32(20));
    set(first, "doc", lob(doc));
    KIV_SLOT s1 = 0, s2 = 0;
    ASSERT_EQ(sOKAY, insert(first, &s1));
    KIV_ROW_VALUE second = rowValue(2);
    ASSERT_EQ(sOKAY, insert(second, &s2));
    EXPECT_EQ(1u, s1);
    EXPECT_EQ(2u, s2);

    EXPECT_EQ(2u, total());
    EXPECT_EQ(3u, next());
    EXPECT_EQ("1", column(1, "rid")) << "a NULL row-id key reads as the row id";
    EXPECT_EQ("2", column(2, "rid"));
    EXPECT_EQ("1", column(1, "v"));
    EXPECT_EQ("null", column(2, "doc"));
    EXPECT_TRUE(doc == blob(1)) << "the blob reads back";
    const InsertState s = state();
    EXPECT_EQ((std::vector<std::string>{"1=1", "2=2"}), s.keys[0]); // B-tree
    EXPECT_EQ((std::vector<std::string>{"1=1", "2=2"}), s.keys[1]); // hash
    EXPECT_EQ((std::vector<std::string>{"1=1", "2=2"}), s.keys[2]); // AVL
    EXPECT_EQ((std::vector<std::string>{"1=1,1,2,2", "2=2,2,3,3"}), s.keys[3]);
    EXPECT_EQ(3u, s.chunks);
    EXPECT_EQ(2u, ownerOf(1));
    EXPECT_EQ(0u, ownerOf(2)) << "all referencing columns NULL: unlinked";
    EXPECT_EQ((std::vector<std::vector<KIV_SLOT>>{{}, {1}, {}}), s.members);
    checkAll();
}

// Each refusal or failure, before the nested mark or under it, leaves the
// table as it was: rows, next slot, every key's entries, join entries and
// blob chunks.
TEST_F(RowInsertTest, RefusalsAndFailuresLeaveNoTrace) {
    for (int32_t i = 1; i <= 3; ++i) {
        KIV_ROW_VALUE rv = rowValue(i);
        set(rv, "oid", i32(10));
        KIV_SLOT s = 0;
        ASSERT_EQ(sOKAY, insert(rv, &s));
    }
    const std::string doc(5000, 'x');
    const std::string badText = "ok\xff";
    struct Case {
        const char *name;
        std::function<void(KIV_ROW_VALUE)> change;
        KIV_SLOT want;
        KIV_RETCODE code;
    };
    const std::vector<Case> cases{
        {"a B-tree unique value held", [&](KIV_ROW_VALUE rv) { set(rv, "b", i32(2)); }, 0, eDUPLICATE},
        {"a hash unique value held", [&](KIV_ROW_VALUE rv) { set(rv, "h", i32(2)); }, 0, eDUPLICATE},
        {"an AVL unique value held", [&](KIV_ROW_VALUE rv) { set(rv, "a", i32(2)); }, 0, eDUPLICATE},
        {"an R-tree unique value held",
         [&](KIV_ROW_VALUE rv) {
             boxes_.push_back(kivtest::boxOf(2));
             set(rv, "r", kivtest::boxValue(boxes_.back()));
         },
         0, eDUPLICATE},
        {"a NULL not-null column", [&](KIV_ROW_VALUE rv) { set(rv, "v", null(KIV_INT32)); }, 0, eNULLCOLUMNVALUE},
        {"a column without value",
         [&](KIV_ROW_VALUE rv) {
             KIV_VALUE none = null(KIV_INT32);
             none.status = vsNOVAL;
             set(rv, "b", none);
         },
         0, eNOCOLUMNVALUE},
        {"an owner that does not exist", [&](KIV_ROW_VALUE rv) { set(rv, "oid", i32(99)); }, 0, eREFINTEGRITY},
        {"the row id of a live row", [](KIV_ROW_VALUE) {}, 2, eDUPLICATE},
        {"a row id beyond the next slot", [](KIV_ROW_VALUE) {}, 5, eINVROWIDVAL},
        {"a blob write that fails (bad UTF-8) after the row was made",
         [&](KIV_ROW_VALUE rv) {
             set(rv, "oid", i32(30));
             set(rv, "doc", lob(doc));
             set(rv, "note", lob(badText, KIV_CLOB));
         },
         0, eINVUTF},
    };
    const InsertState before = state();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KIV_ROW_VALUE rv = rowValue(7);
        c.change(rv);
        KIV_SLOT s = 77;
        EXPECT_EQ(c.code, insert(rv, &s, c.want));
        EXPECT_EQ(77u, s) << "no slot reported";
        EXPECT_EQ(before, state());
        EXPECT_EQ(0u, dbi()->cache->num_held);
        checkAll();
    }
    // The same row goes in once nothing stands in its way.
    KIV_SLOT s = 0;
    ASSERT_EQ(sOKAY, insert(rowValue(7), &s));
    EXPECT_EQ(4u, s);
}

// A table of two unique B-tree keys and a plain one, without references:
// each unique key's entry goes where its uniqueness test found the place.
// Rows arrive in scattered key order, so that nodes split on the way, and
// duplicates of either unique key are refused between them.
class UniqueKeysInsertTest : public kivtest::InsertTest {
  protected:
    void SetUp() override {
        InsertTest::SetUp();
        openInsert("CREATE TABLE uq (x INT32, u INT32, w INT32, UNIQUE (u), UNIQUE (w), KEY (x));\n");
    }
    KIV_ROW_VALUE uqRow(int32_t x, int32_t u, int32_t w) {
        KIV_ROW_VALUE rv = rowValue(x, "uq");
        set(rv, "u", i32(u));
        set(rv, "w", i32(w));
        return rv;
    }
};

TEST_F(UniqueKeysInsertTest, EntriesGoWhereTheUniquenessTestsFoundTheirPlace) {
    constexpr int32_t kRows = 700;
    // Distinct values in scattered order: multiples of primes modulo a prime.
    auto uOf = [](int32_t i) { return (i * 389) % 1009; };
    auto wOf = [](int32_t i) { return 5000 - (i * 211) % 1013; };
    std::map<int32_t, KIV_SLOT> byU, byW;
    std::multimap<int32_t, KIV_SLOT> byX;
    for (int32_t i = 1; i <= kRows; ++i) {
        KIV_SLOT s = 0;
        ASSERT_EQ(sOKAY, insert(uqRow(i % 7, uOf(i), wOf(i)), &s)) << i;
        byU[uOf(i)] = s;
        byW[wOf(i)] = s;
        byX.emplace(i % 7, s);
        if (i % 50 != 0) continue;
        const kivtest::World before = world({"uq"});
        KIV_SLOT refused = 0;
        EXPECT_EQ(eDUPLICATE, insert(uqRow(1, 2000 + i, wOf(i / 2)), &refused)) << "w of row " << i / 2;
        EXPECT_EQ(eDUPLICATE, insert(uqRow(1, uOf(i / 3 + 1), 9000 + i), &refused)) << "u of row " << i / 3 + 1;
        EXPECT_EQ(before, world({"uq"}));
    }
    auto listed = [](const auto &m) {
        std::vector<std::string> out;
        for (const auto &[v, s] : m) out.push_back(std::to_string(s) + "=" + std::to_string(v));
        return out;
    };
    EXPECT_EQ(listed(byU), entries(keyOn("u", "uq")));
    EXPECT_EQ(listed(byW), entries(keyOn("w", "uq")));
    EXPECT_EQ(listed(byX), entries(keyOn("x", "uq")));
    for (const char *k : {"u", "w", "x"}) EXPECT_EQ(uint64_t{kRows}, checkIndex(keyOn(k, "uq"))) << k;
}

// Inside one transaction the key nodes an insert changes stay where they
// are and its searches keep them at hand. A nested mark that inserts (so
// that leaves split) and deletes rows and is then rolled back brings the
// older nodes back: the uniqueness tests that follow see exactly the rows
// outside the mark, and every key holds them.
TEST_F(UniqueKeysInsertTest, ARolledBackMarkLeavesNothingTheNextInsertsSee) {
    auto uOf = [](int32_t i) { return (i * 389) % 1009; };
    std::map<int32_t, KIV_SLOT> byU;
    for (int32_t i = 1; i <= 200; ++i) {
        KIV_SLOT s = 0;
        ASSERT_EQ(sOKAY, insert(uqRow(i % 7, uOf(i), -i), &s)) << i;
        byU[uOf(i)] = s;
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const kivtest::World before = world({"uq"});
        KIV_TRANS nested = nullptr;
        ASSERT_EQ(sOKAY, dbTransMark(db_, "n", KIV_TRANS_NESTED_UPDATE, err(), &nested));
        for (int32_t i = 201; i <= 320; ++i) {
            KIV_SLOT s = 0;
            ASSERT_EQ(sOKAY, insert(uqRow(i % 7, uOf(i), -i), &s)) << i;
        }
        for (KIV_SLOT gone = 3; gone <= 200; gone += 3) {
            deleteRow(gone, "uq");
            ASSERT_FALSE(HasFatalFailure());
        }
        ASSERT_EQ(sOKAY, transEndRollback(nested));
        EXPECT_EQ(before, world({"uq"}));
        // Every value outside the mark is still refused, and the deleted
        // rows' values too; the rolled-back rows' values go in (after the
        // last round, so that the next round rolls back over them).
        for (const auto &[u, s] : byU) {
            KIV_SLOT refused = 0;
            EXPECT_EQ(eDUPLICATE, insert(uqRow(1, u, 7000 + u), &refused)) << "u " << u << " of slot " << s;
        }
    }
    for (int32_t i = 201; i <= 320; ++i) {
        KIV_SLOT s = 0;
        ASSERT_EQ(sOKAY, insert(uqRow(i % 7, uOf(i), -i), &s)) << i;
        byU[uOf(i)] = s;
    }
    std::vector<std::string> want;
    for (const auto &[v, s] : byU) want.push_back(std::to_string(s) + "=" + std::to_string(v));
    EXPECT_EQ(want, entries(keyOn("u", "uq")));
    for (const char *k : {"u", "w", "x"}) EXPECT_EQ(uint64_t{320}, checkIndex(keyOn(k, "uq"))) << k;
}

// The plain key's entry goes where its locate at the row's next slot found
// the place, ordered by slot among equal values; a row put back into a
// deleted row's slot (below the next one) is placed by a search of its own,
// and a row refused by a unique key leaves the plain key as it was.
TEST_F(UniqueKeysInsertTest, PlainKeyEntriesStayInSlotOrderAroundReusedSlots) {
    std::multimap<int32_t, KIV_SLOT> byX;
    std::map<KIV_SLOT, int32_t> xOf;
    int32_t next = 1;
    auto add = [&](int32_t x, KIV_SLOT want) {
        KIV_SLOT s = 0;
        const int32_t i = next++;
        ASSERT_EQ(sOKAY, insert(uqRow(x, i, -i), &s, want)) << i;
        if (want != 0) {
            ASSERT_EQ(want, s);
        }
        byX.emplace(x, s);
        xOf[s] = x;
    };
    for (int32_t i = 0; i < 300; ++i) add(i % 5, 0);
    for (KIV_SLOT gone = 7; gone <= 300; gone += 7) {
        deleteRow(gone, "uq");
        ASSERT_FALSE(HasFatalFailure());
        const int32_t x = xOf[gone];
        for (auto it = byX.find(x); it != byX.end() && it->first == x; ++it) {
            if (it->second != gone) continue;
            byX.erase(it);
            break;
        }
    }
    // Back into the deleted slots, with values the neighbours hold at
    // higher slots, then more rows at new slots.
    for (KIV_SLOT gone = 7; gone <= 300; gone += 7) add(static_cast<int32_t>(gone % 5), gone);
    for (int32_t i = 0; i < 100; ++i) add(i % 5, 0);
    const kivtest::World before = world({"uq"});
    KIV_SLOT refused = 0;
    EXPECT_EQ(eDUPLICATE, insert(uqRow(3, 5, 99999), &refused));
    EXPECT_EQ(before, world({"uq"}));

    std::vector<std::string> want;
    std::vector<std::pair<int32_t, KIV_SLOT>> sorted(byX.begin(), byX.end());
    std::sort(sorted.begin(), sorted.end());
    for (const auto &[v, slot] : sorted) want.push_back(std::to_string(slot) + "=" + std::to_string(v));
    EXPECT_EQ(want, entries(keyOn("x", "uq")));
    EXPECT_EQ(uint64_t{400}, checkIndex(keyOn("x", "uq")));
}

TEST_F(RowInsertTest, RequestedRowIdsReuseDeletedSlotsAndGrowOnlyWhenAllowed) {
    for (int32_t i = 1; i <= 3; ++i) {
        KIV_SLOT s = 0;
        ASSERT_EQ(sOKAY, insert(rowValue(i), &s));
    }
    deleteRow(2, "it");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(2u, total());

    KIV_SLOT s = 0;
    ASSERT_EQ(sOKAY, insert(rowValue(12), &s, 2));
    EXPECT_EQ(2u, s) << "a deleted row's id is used again";
    EXPECT_EQ("12", column(2, "v"));
    EXPECT_EQ("2", column(2, "rid"));
    EXPECT_EQ(4u, next()) << "reusing a slot leaves the next slot";

    EXPECT_EQ(eINVROWIDVAL, insert(rowValue(20), &s, 10));
    ASSERT_EQ(sOKAY, insert(rowValue(20), &s, 10, KIV_TRUE));
    EXPECT_EQ(10u, s);
    EXPECT_EQ(11u, next());
    for (KIV_SLOT skipped = 4; skipped < 10; ++skipped) EXPECT_FALSE(live(skipped)) << skipped;
    ASSERT_EQ(sOKAY, insert(rowValue(21), &s));
    EXPECT_EQ(11u, s) << "automatic slots continue after the grown one";
    EXPECT_EQ(5u, total());
    checkAll();
}

TEST_F(RowInsertTest, ATableAtItsMaximumRefusesTheNextRow) {
    KIV_SLOT s = 0;
    for (int32_t i = 1; i <= 3; ++i) ASSERT_EQ(sOKAY, insert(rowValue(i, "lim"), &s));
    EXPECT_EQ(eROWLIMIT, insert(rowValue(4, "lim"), &s));
    EXPECT_EQ(3u, s);
    EXPECT_EQ(3u, total("lim"));
    EXPECT_EQ(4u, next("lim"));
    EXPECT_FALSE(live(4, "lim"));
}

// The oldest row of a full circular table goes through row deletion after
// the new row is made: four inserts into a table of at most 3 rows keep rows
// 2, 3 and 4.
TEST_F(RowInsertTest, AFullCircularTableDropsItsOldestRowThroughDeletion) {
    KIV_SLOT s = 0;
    for (int32_t i = 1; i <= 3; ++i) ASSERT_EQ(sOKAY, insert(rowValue(i, "circ"), &s));
    ASSERT_EQ(sOKAY, insert(rowValue(4, "circ"), &s));
    EXPECT_EQ(4u, s);
    EXPECT_EQ(3u, total("circ"));
    EXPECT_EQ(5u, next("circ"));
    EXPECT_FALSE(live(1, "circ"));
    for (KIV_SLOT k = 2; k <= 4; ++k) EXPECT_EQ(std::to_string(k), column(k, "x", "circ"));
    ASSERT_EQ(sOKAY, insert(rowValue(5, "circ"), &s));
    EXPECT_FALSE(live(2, "circ"));
    EXPECT_EQ(3u, total("circ"));
}

// ---- triggers ----------------------------------------------------------------

class RowTriggerTest : public RowInsertTest {
  protected:
    void SetUp() override {
        RowInsertTest::SetUp();
        log_.ti = table("it");
        // 11 before insert (v, rid), 12 after insert (v), 13 before update,
        // 14 before insert over a column the table lacks, 15 after insert
        // reading v as old.
        addTrigger("bi", 11, KIV_TRIG_BEFORE, KIV_TRIG_INSERT, {{"v", KIV_TRIG_NEW}, {"rid", KIV_TRIG_NEW}});
        addTrigger("ai", 12, KIV_TRIG_AFTER, KIV_TRIG_INSERT, {{"v", KIV_TRIG_OLDNEW}});
        addTrigger("bu", 13, KIV_TRIG_BEFORE, KIV_TRIG_UPDATE, {{"v", KIV_TRIG_NEW}});
        addTrigger("gone", 14, KIV_TRIG_BEFORE, KIV_TRIG_INSERT, {{nullptr, KIV_TRIG_NEW}});
        db_->trigFcn = &kivtest::TriggerLog::fire;
        db_->trigSQL = &log_;
        db_->trigStatus = KIV_TRIGGERS_ON;
    }

    kivtest::TriggerLog log_;
};

TEST_F(RowTriggerTest, InsertTriggersFireAroundTheRowWithItsOwnValues) {
    KIV_SLOT s = 0;
    ASSERT_EQ(sOKAY, insert(rowValue(5), &s));
    EXPECT_EQ((std::vector<std::string>{"11 5 null", "12 5"}), log_.calls)
        << "the update trigger and the one over a missing column do not fire";

    log_.calls.clear();
    db_->trigStatus = KIV_TRIGGERS_OFF;
    ASSERT_EQ(sOKAY, insert(rowValue(6), &s));
    EXPECT_TRUE(log_.calls.empty()) << "triggers off";
}

// The oldest row of a full circular table is dropped after the new row is
// made and before the after-insert triggers: the dropped row's delete
// triggers come between, reading its values.
TEST_F(RowTriggerTest, TheCircularDropComesBeforeTheAfterTriggers) {
    addTrigger("cbi", 21, KIV_TRIG_BEFORE, KIV_TRIG_INSERT, {}, "circ");
    addTrigger("cai", 22, KIV_TRIG_AFTER, KIV_TRIG_INSERT, {}, "circ");
    addTrigger("cbd", 23, KIV_TRIG_BEFORE, KIV_TRIG_DELETE, {{"x", KIV_TRIG_OLD}}, "circ");
    addTrigger("cad", 24, KIV_TRIG_AFTER, KIV_TRIG_DELETE, {{"x", KIV_TRIG_OLD}}, "circ");
    log_.ti = table("circ");
    KIV_SLOT s = 0;
    for (int32_t i = 1; i <= 3; ++i) ASSERT_EQ(sOKAY, insert(rowValue(i, "circ"), &s));
    log_.calls.clear();
    bool newRowThere = false;
    log_.action = [&](uint16_t trigger) {
        if (trigger == 23) newRowThere = live(4, "circ");
    };
    ASSERT_EQ(sOKAY, insert(rowValue(4, "circ"), &s));
    EXPECT_EQ((std::vector<std::string>{"21", "23 1", "24 1", "22"}), log_.calls);
    EXPECT_TRUE(newRowThere) << "the new row is written before the drop";
    EXPECT_EQ(3u, total("circ"));

    // The after-insert trigger refusing takes the drop back with the new row.
    log_.calls.clear();
    log_.failing = 22;
    log_.answer = eTFS_CONNECT;
    EXPECT_EQ(eTFS_CONNECT, insert(rowValue(5, "circ"), &s));
    EXPECT_EQ((std::vector<std::string>{"21", "23 2", "24 2", "22"}), log_.calls);
    EXPECT_TRUE(live(2, "circ"));
    EXPECT_FALSE(live(5, "circ"));
    EXPECT_EQ(3u, total("circ"));
}

// The before trigger sees the row value's own entries: what it sets is
// inserted, and a row id it sets decides the slot.
TEST_F(RowTriggerTest, ABeforeTriggerDecidesValuesAndSlot) {
    KIV_ROW_VALUE rv = rowValue(5);
    log_.action = [&](uint16_t trigger) {
        if (trigger != 11) return;
        set(rv, "v", i32(42));
        KIV_VALUE rid{};
        rid.status = vsOKAY;
        rid.type = KIV_ROWID;
        rid.vt.ridv = 7;
        set(rv, "rid", rid);
    };
    KIV_SLOT s = 0;
    ASSERT_EQ(sOKAY, insert(rv, &s, 0, KIV_TRUE));
    EXPECT_EQ(7u, s);
    EXPECT_EQ("42", column(7, "v"));
    EXPECT_EQ("7", column(7, "rid"));
    EXPECT_EQ((std::vector<std::string>{"11 5 null", "12 42"}), log_.calls);
    EXPECT_EQ(8u, next());
}

// A trigger's answer, or a refusal after the before triggers, ends the
// insert. The before trigger's own work stays (it ran before the insert's
// mark); the after trigger's goes with the row.
TEST_F(RowTriggerTest, AFailedInsertKeepsOnlyTheBeforeTriggersWork) {
    KIV_SLOT s = 0;
    ASSERT_EQ(sOKAY, insert(rowValue(1), &s));
    KIV_SLOT beforeSlot = 0;
    log_.action = [&](uint16_t trigger) {
        if (trigger == 11) {
            EXPECT_EQ(sOKAY, makeRow(0, beforeSlot, {{"id", i32(80)}}, "own"));
        } else if (trigger == 12) {
            EXPECT_EQ(sOKAY, makeRow(0, 9, {{"id", i32(90)}}, "own"));
        }
    };
    const InsertState before = state();
    constexpr KIV_RETCODE kAnswer = eTFS_CONNECT; // any code the SQL engine may answer
    struct Case {
        const char *name;
        uint16_t failing;
        int32_t row; // 1 duplicates every unique key of the row inserted above
        KIV_RETCODE code;
        size_t calls;
    };
    const Case cases[] = {
        {"the before trigger answers", 11, 5, kAnswer, 1},
        {"the after trigger answers", 12, 5, kAnswer, 2},
        {"a duplicate after the before trigger", 0, 1, eDUPLICATE, 1},
    };
    beforeSlot = 10; // clear of the after trigger's slot 9
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++beforeSlot;
        log_.calls.clear();
        log_.failing = c.failing;
        log_.answer = kAnswer;
        EXPECT_EQ(c.code, insert(rowValue(c.row), &s));
        EXPECT_EQ(c.calls, log_.calls.size());
        EXPECT_EQ(before, state());
        EXPECT_TRUE(live(beforeSlot, "own")) << "the before trigger's row stays";
        EXPECT_FALSE(live(9, "own")) << "the after trigger's row went with the insert";
        EXPECT_EQ(0u, dbi()->cache->num_held);
        checkAll();
    }
}

} // namespace
