// singleton_cursor_test.cpp - the cursor over exactly one row: its walk
// either way and in either direction, its row deleted under it (while it
// stands on the row and while it stands at an end), positioning by row id
// and by key value among duplicates (one database and a union of two),
// comparison with every kind of other cursor, clones, the virtual-table
// variant, a model of random steps, and allocation failures while filling
// and cloning. The kind's checker runs after every step.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/api/api_guard.h"
#include "core/cursor/cursor_adjust.h"
#include "core/cursor/singleton_cursor.h"
#include "core/cursor/status_cursor.h"
#include "cursor_fixture.h"
#include "fault_loop.h"
#include "core/row/row_engine.h"
#include "psp/system/fault_inject.h"

namespace {

using kivtest::i32;
using kivtest::text;

// st: a primary key, a non-unique key on grp and a unique key on (grp,
// name); other: a second table.
const char *const kSingleDdl = "CREATE TABLE st (id INT32 PRIMARY KEY, grp INT32, name CHAR(10),\n"
                               "  KEY (grp), UNIQUE (grp, name));\n"
                               "CREATE TABLE other (x INT32);\n";

class SingletonTest : public kivtest::CursorTest {
  protected:
    void TearDown() override {
        for (KIV_CURSOR c : cursors_) EXPECT_EQ(sOKAY, cursorFree(c));
        cursors_.clear();
        CursorTest::TearDown();
    }

    void open(KIV_UNO members = 1) { ASSERT_NO_FATAL_FAILURE(openKeys(members, kSingleDdl)); }

    static KIV_ROWID_T rid(KIV_SLOT slot, KIV_UNO uno = 0) { return kiv_rowidEncode(uno, slot); }

    // Row (id, grp, name) at slot of member uno, in every key of st; the
    // drawer's next slot moves past it.
    KIV_ROWID_T put(KIV_UNO uno, KIV_SLOT slot, int32_t id, int32_t grp, const char *name) {
        EXPECT_EQ(sOKAY, addRow(uno, slot, {{"id", i32(id)}, {"grp", i32(grp)}, {"name", text(name)}}, "st"));
        const KIV_DRAWER drawer = sch_tbl_drawer(table("st"));
        KIV_SLOT next = 0;
        EXPECT_EQ(sOKAY, iz_getnext(drawer, &next, err(), dbi(uno)));
        if (next <= slot) {
            EXPECT_EQ(sOKAY, iz_setnext(drawer, slot + 1, err(), dbi(uno)));
        }
        return rid(slot, uno);
    }

    // A singleton on row (kept until the test ends).
    KIV_CURSOR single(KIV_ROWID_T row, const char *tbl = "st") {
        KIV_CURSOR c = nullptr;
        EXPECT_EQ(sOKAY, dbAllocCursor(db_, &c));
        if (c == nullptr) return nullptr;
        cursors_.push_back(c);
        EXPECT_EQ(sOKAY, initializeSingletonCursor(db_, table(tbl), row, c));
        return c;
    }
    KIV_CURSOR keep(KIV_CURSOR c) {
        cursors_.push_back(c);
        return c;
    }

    // Deletes the row as the row engine does, then tells the open cursors.
    void deleteRow(KIV_ROWID_T row) {
        KIV_UNO uno = 0;
        const KIV_SLOT slot = kiv_rowidDecode(row, &uno);
        ASSERT_EQ(sOKAY, delete_row(nullptr, table("st"), slot, db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo,
                                    KIV_FALSE, err(), dbi(uno)));
        ASSERT_EQ(sOKAY, adjustCursorsForDelete(db_, table("st"), row, nullptr));
    }

    // Where the cursor stands: "at rN", "before", "after", "gone", after
    // the checkers ran.
    static std::string where(const KIV_CURSOR_S *c) {
        cursorCheck(c);
        singletonCursorCheck(c);
        switch (c->status) {
            case CURSOR_STATUS_AT_ROW:
                return "at r" + std::to_string(c->curr_row);
            case CURSOR_STATUS_BEFORE_FIRST:
                return "before";
            case CURSOR_STATUS_AFTER_LAST:
                return "after";
            case CURSOR_STATUS_ROW_GONE:
                return "gone";
            default:
                return "status" + std::to_string(c->status);
        }
    }

    // A code and the info text it was raised with ("0" for sOKAY).
    std::string outcome(KIV_RETCODE rc) { return rc == sOKAY ? "0" : recorded(); }

    std::vector<KIV_CURSOR> cursors_;
};

// ---- walking -------------------------------------------------------------------

using Move = KIV_RETCODE (*)(KIV_CURSOR);

KIV_RETCODE first(KIV_CURSOR c) { return cursorMoveToFirst(c); }
KIV_RETCODE last(KIV_CURSOR c) { return c->fcns->last(c); }
KIV_RETCODE next(KIV_CURSOR c) { return cursorMoveToNext(c); }
KIV_RETCODE previous(KIV_CURSOR c) { return c->fcns->previous(c); }

// The walk from the row, step by step, with each step's code (raised with
// its info) and the place it leaves: the same in either direction, since
// there is one row either way.
TEST_F(SingletonTest, WalksItsOneRowTheSameWayInEitherDirection) {
    ASSERT_NO_FATAL_FAILURE(open());
    const KIV_ROWID_T r = put(0, 1, 10, 7, "a");
    const std::string at = "at r" + std::to_string(r);
    const std::string end = std::to_string(sENDOFCURSOR);
    struct Step {
        const char *name;
        Move move;
        std::string outcome, where;
    };
    const std::vector<Step> steps = {
        {"next", next, end, "after"},
        {"next again", next, std::to_string(eINVITERATION) + " singletonCursorNext", "after"},
        {"previous back", previous, "0", at},
        {"previous", previous, end, "before"},
        {"previous again", previous, std::to_string(eINVITERATION) + " singletonCursorPrevious", "before"},
        {"next back", next, "0", at},
        {"last", last, "0", at},
        {"next", next, end, "after"},
        {"first", first, "0", at},
        {"previous", previous, end, "before"},
        {"last", last, "0", at},
    };
    for (const KIV_DIRECTION dir : {KIV_FORWARD, KIV_REVERSE}) {
        SCOPED_TRACE(dir == KIV_FORWARD ? "forward" : "reverse");
        KIV_CURSOR c = single(r);
        c->order = dir;
        ASSERT_EQ(at, where(c));
        for (const Step &s : steps) {
            SCOPED_TRACE(s.name);
            clearRecord();
            EXPECT_EQ(s.outcome, outcome(s.move(c)));
            EXPECT_EQ(s.where, where(c));
        }
        uint64_t count = 0;
        EXPECT_EQ(sOKAY, c->fcns->count(c, &count));
        EXPECT_EQ(1u, count);
        KIV_ROWID_T got = 0;
        EXPECT_EQ(sOKAY, c->fcns->getRowId(c, &got));
        EXPECT_EQ(r, got);
    }
}

// A row deleted under a singleton on it makes it row-gone without a row;
// the interface's guard then refuses its calls. One deleted while the
// cursor stands at an end is found gone when the cursor comes back to it.
// Either way every way back gives the row check's code and leaves the
// cursor gone, and a step from there is refused.
TEST_F(SingletonTest, ARowDeletedUnderItLeavesItGone) {
    ASSERT_NO_FATAL_FAILURE(open());
    const KIV_ROWID_T r1 = put(0, 1, 10, 7, "a");
    const KIV_ROWID_T r2 = put(0, 2, 20, 7, "b");
    KIV_CURSOR on = single(r1);
    KIV_CURSOR after = single(r2);
    KIV_CURSOR before = single(r2);
    ASSERT_EQ(sENDOFCURSOR, next(after));
    ASSERT_EQ(sENDOFCURSOR, previous(before));

    ASSERT_NO_FATAL_FAILURE(deleteRow(r1));
    EXPECT_EQ("gone", where(on));
    EXPECT_EQ(0u, on->curr_row);
    EXPECT_EQ(eSINGLETONDELETED, cursor_enter(on, KIV_CURSORMOVETOFIRST));
    EXPECT_EQ(sOKAY, cursor_enter(on, KIV_CURSORFREE)) << "it can still be freed";
    EXPECT_EQ(CURSOR_ROW_GONE, cursorPublicStatus(on));

    ASSERT_NO_FATAL_FAILURE(deleteRow(r2));
    EXPECT_EQ("after", where(after)) << "the deletion's walk passes cursors at an end";
    EXPECT_EQ("before", where(before));

    const std::string deleted = std::to_string(eDELETED) + " dbCheckRowId";
    struct Back {
        const char *name;
        KIV_CURSOR cursor;
        std::function<KIV_RETCODE(KIV_CURSOR)> move;
    };
    KIV_CURSOR byId = single(r2);
    ASSERT_EQ(sENDOFCURSOR, next(byId));
    const std::vector<Back> backs = {
        {"first of the cursor that stood on it", on, first},
        {"previous from after", after, previous},
        {"next from before", before, next},
        {"move to its row id", byId, [&](KIV_CURSOR c) { return c->fcns->moveToRowId(c, r2); }},
    };
    for (const Back &b : backs) {
        SCOPED_TRACE(b.name);
        clearRecord();
        EXPECT_EQ(deleted, outcome(b.move(b.cursor)));
        EXPECT_EQ("gone", where(b.cursor));
        clearRecord();
        EXPECT_EQ(std::to_string(eINVCURSORID) + " singletonCursorNext", outcome(next(b.cursor)));
        EXPECT_EQ("gone", where(b.cursor));
    }
}

TEST_F(SingletonTest, MovesToItsOwnRowIdOnly) {
    ASSERT_NO_FATAL_FAILURE(open());
    const KIV_ROWID_T r1 = put(0, 1, 10, 7, "a");
    const KIV_ROWID_T r2 = put(0, 2, 20, 7, "b");
    KIV_CURSOR c = single(r1);
    ASSERT_EQ(sENDOFCURSOR, next(c));
    for (const KIV_ROWID_T other : {r2, rid(9), KIV_ROWID_T{0}}) {
        clearRecord();
        EXPECT_EQ(std::to_string(eNOTINCURSOR) + " singletonCursorMoveToRowId", outcome(cursorMoveToRowId(c, other)));
        EXPECT_EQ("after", where(c)) << "a refused move leaves it where it was";
    }
    EXPECT_EQ(sOKAY, cursorMoveToRowId(c, r1));
    EXPECT_EQ("at r" + std::to_string(r1), where(c));
}

// ---- key values ------------------------------------------------------------------

// Rows of grp 7 in key order are a, b (member 0) and d (member 1 of a
// union); c has grp 8. A singleton on each row starts after its row and
// moves to a key value: it finds its own row among the value's rows or is
// refused (and stays after its row). A unique key searched by a part of
// its value has several rows of that part: the search goes on past the
// first.
TEST_F(SingletonTest, AKeyValueFindsItsOwnRowAmongTheValuesRows) {
    for (const KIV_UNO members : {KIV_UNO{1}, KIV_UNO{2}}) {
        SCOPED_TRACE(std::to_string(members) + " member(s)");
        ASSERT_NO_FATAL_FAILURE(open(members));
        struct Row {
            const char *name;
            KIV_ROWID_T id;
        };
        std::vector<Row> rows = {
            {"a", put(0, 1, 10, 7, "a")}, {"b", put(0, 2, 20, 7, "b")}, {"c", put(0, 3, 30, 8, "c")}};
        if (members == 2) rows.push_back({"d", put(1, 1, 40, 7, "d")});
        const KIV_KEY_ID pk = sch_key_constant(keyOn("id", "st"));
        const KIV_KEY_ID byGrp = sch_key_constant(keyOn("grp", "st"));
        SCH_KEY_INFO_C pair = nullptr;
        for (KIV_KEY_INDEX k = 0; k < sch_tbl_num_keys(table("st")); ++k)
            if (SCH_KEY_INFO_C ki = sch_get_key_by_index(table("st"), k); sch_key_num_elems(ki) == 2) pair = ki;
        ASSERT_NE(nullptr, pair);
        const KIV_KEY_ID byPair = sch_key_constant(pair);
        const std::string notIn = std::to_string(eNOTINCURSOR) + " singletonCursorMoveToKey";

        struct Case {
            const char *what;
            KIV_KEY_ID key;
            std::vector<KIV_VALUE> values;
            uint16_t numKeyCols;
            std::string a, b, c, d; // outcome per row
        };
        const std::vector<Case> cases = {
            {"grp 7 (non-unique)", byGrp, {i32(7)}, 1, "0", "0", notIn, "0"},
            {"grp 8", byGrp, {i32(8)}, 1, notIn, notIn, "0", notIn},
            {"grp without rows", byGrp, {i32(99)}, 1, notIn, notIn, notIn, notIn},
            {"primary key 20", pk, {i32(20)}, 1, notIn, "0", notIn, notIn},
            {"primary key 40", pk, {i32(40)}, 1, notIn, notIn, notIn, members == 2 ? "0" : notIn},
            {"unique pair (7, b)", byPair, {i32(7), text("b")}, 2, notIn, "0", notIn, notIn},
            {"unique pair by grp 7 only", byPair, {i32(7), text("")}, 1, "0", "0", notIn, "0"},
        };
        for (const Case &k : cases) {
            SCOPED_TRACE(k.what);
            for (const Row &row : rows) {
                SCOPED_TRACE(row.name);
                KIV_CURSOR c = single(row.id);
                ASSERT_EQ(sENDOFCURSOR, next(c));
                const std::string want = row.name[0] == 'a'   ? k.a
                                         : row.name[0] == 'b' ? k.b
                                         : row.name[0] == 'c' ? k.c
                                                              : k.d;
                const KIV_SEARCH_VALUE value{k.values.data(), k.numKeyCols, 0};
                clearRecord();
                EXPECT_EQ(want, outcome(cursorMoveToValue(c, k.key, &value)));
                EXPECT_EQ(want == "0" ? "at r" + std::to_string(row.id) : "after", where(c));
            }
        }
        // A key of another table.
        KIV_CURSOR c = single(rows[0].id);
        KIV_SEARCH_VAL sv = nullptr;
        SCH_KEY_INFO_C foreign = sch_get_key_by_index(table("other"), 0);
        if (foreign != nullptr) {
            ASSERT_EQ(sOKAY, sv_create(&sv, foreign, db_->head.mtag));
            clearRecord();
            EXPECT_EQ(std::to_string(eINVCURSORCOL) + " singletonCursorMoveToKey",
                      outcome(c->fcns->moveToKey(c, foreign, sv)));
            sv_destroy(sv);
        }
        ASSERT_EQ(sOKAY, sv_create(&sv, keyOn("grp", "st"), db_->head.mtag));
        sv->values[0] = i32(7);
        EXPECT_EQ(sOKAY, c->fcns->moveToKey(c, keyOn("grp", "st"), sv)) << "the slot itself, with a search value";
        sv_destroy(sv);

        for (KIV_CURSOR k : cursors_) EXPECT_EQ(sOKAY, cursorFree(k));
        cursors_.clear();
        closeKeys();
    }
}

// ---- comparison ------------------------------------------------------------------

// c1 a singleton on r1 at its row, before it or after it, against every
// kind of other cursor.
TEST_F(SingletonTest, ComparesWithEveryKindOfOtherCursor) {
    ASSERT_NO_FATAL_FAILURE(open());
    const KIV_ROWID_T r1 = put(0, 1, 10, 7, "a");
    const KIV_ROWID_T r2 = put(0, 2, 20, 7, "b");
    KIV_CURSOR sameAt = single(r1);
    KIV_CURSOR sameAfter = single(r1);
    ASSERT_EQ(sENDOFCURSOR, next(sameAfter));
    KIV_CURSOR otherRow = single(r2);
    KIV_CURSOR scanOn = keep(fill("st"));
    ASSERT_EQ(sOKAY, cursorMoveToRowId(scanOn, r1)); // the test kind stands where it is told
    KIV_CURSOR scanElsewhere = keep(fill("st"));
    ASSERT_EQ(sOKAY, cursorMoveToRowId(scanElsewhere, r2));
    KIV_CURSOR otherTable = keep(fill("other"));
    ASSERT_EQ(sOKAY, cursorMoveToRowId(otherTable, r1));
    KIV_CURSOR status = nullptr;
    ASSERT_EQ(sOKAY, dbAllocCursor(db_, &status));
    keep(status);
    ASSERT_EQ(sOKAY, initializeStatusCursor(db_, table("st"), nullptr, status));

    const std::string notIn = std::to_string(eNOTINCURSOR) + " singletonCursorComparePosition";
    struct Case {
        const char *other;
        KIV_CURSOR c2;
        std::string atRow, beforeRow, afterRow; // outcome or order per place of c1
    };
    const std::vector<Case> cases = {
        {"status cursor", status, std::to_string(eINVCURSOROP) + " singletonCursorComparePosition",
         std::to_string(eINVCURSOROP) + " singletonCursorComparePosition",
         std::to_string(eINVCURSOROP) + " singletonCursorComparePosition"},
        {"before-first sentinel", cursorBeforeFirst(), "1", "0", "1"},
        {"after-last sentinel", cursorAfterLast(), "-1", "-1", "0"},
        {"another table", otherTable, std::to_string(eNOTRELATED) + " singleCursorComparePosition",
         std::to_string(eNOTRELATED) + " singleCursorComparePosition",
         std::to_string(eNOTRELATED) + " singleCursorComparePosition"},
        {"singleton on the row", sameAt, "0", "-1", "1"},
        {"singleton after the row", sameAfter, "-1", "-1", "0"},
        {"singleton on another row", otherRow, notIn, notIn, notIn},
        {"another kind on the row", scanOn, "0", "-1", "1"},
        {"another kind elsewhere", scanElsewhere, notIn, notIn, notIn},
    };
    KIV_CURSOR c1 = single(r1);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.other);
        for (int place = 0; place < 3; ++place) {
            SCOPED_TRACE(place == 0 ? "c1 on the row" : place == 1 ? "c1 before it" : "c1 after it");
            ASSERT_EQ(sOKAY, first(c1));
            if (place == 1) {
                ASSERT_EQ(sENDOFCURSOR, previous(c1));
            }
            if (place == 2) {
                ASSERT_EQ(sENDOFCURSOR, next(c1));
            }
            KIV_CURSOR_COMPARE cmp = CURSOR_EQUAL;
            clearRecord();
            const KIV_RETCODE rc = c1->fcns->compare(c1, k.c2, &cmp);
            const std::string got = rc == sOKAY ? std::to_string(static_cast<int>(cmp)) : recorded();
            EXPECT_EQ(place == 0 ? k.atRow : place == 1 ? k.beforeRow : k.afterRow, got);
        }
    }
}

// ---- clones ------------------------------------------------------------------------

// A clone keeps the source's row, and its place and direction unless it is
// reversed: then it stands before the row, walking the other way. It walks
// as any singleton does. Cloning into a cursor of another kind releases
// that kind's context.
TEST_F(SingletonTest, ClonesKeepTheRowAndThePlaceUnlessReversed) {
    ASSERT_NO_FATAL_FAILURE(open());
    const KIV_ROWID_T r = put(0, 1, 10, 7, "a");
    const std::string at = "at r" + std::to_string(r);
    struct Case {
        const char *what;
        int place; // 0 on the row, 1 after it
        KIV_DIRECTION dir;
        bool reverse;
        KIV_RETCODE rc;
        const char *where;
        KIV_DIRECTION order;
    };
    const std::vector<Case> cases = {
        {"on the row", 0, KIV_FORWARD, false, sOKAY, nullptr, KIV_FORWARD},
        {"after the row", 1, KIV_FORWARD, false, sENDOFCURSOR, "after", KIV_FORWARD},
        {"reversed", 0, KIV_FORWARD, true, sENDOFCURSOR, "before", KIV_REVERSE},
        {"a reverse one reversed", 1, KIV_REVERSE, true, sENDOFCURSOR, "before", KIV_FORWARD},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        KIV_CURSOR src = single(r);
        src->order = k.dir;
        if (k.place == 1) {
            ASSERT_EQ(sENDOFCURSOR, next(src));
        }
        KIV_CURSOR dest = nullptr;
        EXPECT_EQ(k.rc, cursorGetClone(src, k.reverse ? KIV_TRUE : KIV_FALSE, &dest));
        ASSERT_NE(nullptr, dest);
        keep(dest);
        EXPECT_EQ(k.where != nullptr ? std::string(k.where) : at, where(dest));
        EXPECT_EQ(k.order, dest->order);
        EXPECT_EQ(static_cast<const DB_SINGLETON_CURSOR_CTX *>(src->ctx)->org_row,
                  static_cast<const DB_SINGLETON_CURSOR_CTX *>(dest->ctx)->org_row);
        EXPECT_NE(src->ctx, dest->ctx);
        const KIV_RETCODE back = dest->status == CURSOR_STATUS_BEFORE_FIRST ? next(dest) : previous(dest);
        EXPECT_EQ(k.where != nullptr ? sOKAY : sENDOFCURSOR, back);
    }

    // Into the caller's status cursor, which holds entries.
    KIV_CURSOR src = single(r);
    KIV_CURSOR mine = nullptr;
    ASSERT_EQ(sOKAY, dbAllocCursor(db_, &mine));
    keep(mine);
    const int64_t tags = psp_liveTagCount();
    ASSERT_EQ(sOKAY, initializeStatusCursor(db_, table("st"), nullptr, mine));
    ASSERT_EQ(sOKAY, statusCursorAddRowStatus(mine, eDUPLICATE, 3));
    ASSERT_EQ(tags + 1, psp_liveTagCount()) << "the entry tree's tag";
    KIV_CURSOR dest = mine;
    EXPECT_EQ(sOKAY, cursorGetClone(src, KIV_FALSE, &dest));
    EXPECT_EQ(mine, dest);
    EXPECT_EQ(CURSOR_TYPE_SINGLETON, mine->type);
    EXPECT_EQ(at, where(mine));
    EXPECT_EQ(tags, psp_liveTagCount()) << "the status cursor's entry tree went with its kind";
}

// ---- virtual tables --------------------------------------------------------------------

TEST_F(SingletonTest, OnAVirtualTableItTakesTheVirtualOperations) {
    ASSERT_NO_FATAL_FAILURE(openCursors());
    KIV_CURSOR c = nullptr;
    ASSERT_EQ(sOKAY, dbAllocCursor(db_, &c));
    keep(c);
    clearRecord();
    EXPECT_EQ(eVTNOTREGISTERED, initializeSingletonCursor(db_, table("vt"), 0, c)) << "not registered";
    EXPECT_EQ(CURSOR_TYPE_ALLOCATED, c->type);
    cursorCheck(c);

    static const std::vector<VTLOADTABLE> vts = {
        VTLOADTABLE{sch_tbl_constant(table("vt")), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};
    registerVirtual(db_, vts, nullptr, 0);
    ASSERT_EQ(sOKAY, initializeSingletonCursor(db_, table("vt"), 0, c));
    EXPECT_EQ(&cursorVirtualSingletonFcns, c->fcns);
    EXPECT_EQ(0u, c->curr_row);
    EXPECT_EQ(0u, static_cast<const DB_SINGLETON_CURSOR_CTX *>(c->ctx)->org_row);
    EXPECT_EQ(CURSOR_STATUS_AT_ROW, c->status);
    singletonCursorCheck(c);
    uint64_t count = 0;
    EXPECT_EQ(sOKAY, c->fcns->count(c, &count));
    EXPECT_EQ(1u, count);
}

// ---- a model ---------------------------------------------------------------------------

// Random steps of a singleton against a model of its place, with its row
// deleted at a random moment. After every step the code, the place and the
// checkers agree with the model.
TEST_F(SingletonTest, RandomStepsMatchAModel) {
    ASSERT_NO_FATAL_FAILURE(open());
    enum Place { At, Before, After, Gone };
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const KIV_ROWID_T r = put(0, seed, static_cast<int32_t>(seed), static_cast<int32_t>(seed), "m");
        KIV_CURSOR c = single(r);
        Place place = At;
        bool exists = true;
        const int deleteAt = static_cast<int>(rng() % 60);
        for (int step = 0; step < 80; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            if (step == deleteAt) {
                ASSERT_NO_FATAL_FAILURE(deleteRow(r));
                exists = false;
                if (place == At) place = Gone;
            }
            const int op = static_cast<int>(rng() % 7);
            KIV_RETCODE want = sOKAY;
            Place then = place;
            // Coming back to the row verifies it.
            auto back = [&] {
                want = exists ? sOKAY : eDELETED;
                then = exists ? At : Gone;
            };
            KIV_RETCODE got = sOKAY;
            switch (op) {
                case 0:
                case 1:
                    got = op == 0 ? first(c) : last(c);
                    back();
                    break;
                case 2:
                case 3: {
                    const bool fwd = op == 2;
                    got = fwd ? next(c) : previous(c);
                    if (place == At) {
                        want = sENDOFCURSOR;
                        then = fwd ? After : Before;
                    } else if (place == (fwd ? After : Before)) {
                        want = eINVITERATION;
                    } else if (place == (fwd ? Before : After)) {
                        back();
                    } else {
                        want = eINVCURSORID;
                    }
                    break;
                }
                case 4:
                    got = cursorMoveToRowId(c, r);
                    back();
                    break;
                case 5:
                    got = cursorMoveToRowId(c, r + 1);
                    want = eNOTINCURSOR;
                    break;
                default: {
                    uint64_t n = 0;
                    got = c->fcns->count(c, &n);
                    EXPECT_EQ(1u, n);
                    break;
                }
            }
            EXPECT_EQ(want, got) << "op " << op;
            place = then;
            const char *names[] = {"at", "before", "after", "gone"};
            const std::string seen = where(c);
            EXPECT_EQ(std::string(names[place]), seen.substr(0, seen.find(' ')));
        }
    }
}

// ---- allocation failures ----------------------------------------------------------------

// Filling a singleton (from NULL and into the caller's cursor) and cloning
// one, with the 1st, 2nd, ... allocation failing: the call gives eNOMEMORY,
// a new cursor is gone with all its tags, the caller's stays valid and
// without kind, the source is untouched; called again it succeeds.
TEST_F(SingletonTest, AllocationFailuresLeaveNoCursorBehind) {
    ASSERT_NO_FATAL_FAILURE(open());
    const KIV_ROWID_T r = put(0, 1, 10, 7, "a");
    KIV_CURSOR source = single(r);
    ASSERT_EQ(sENDOFCURSOR, next(source));
    struct Case {
        const char *what;
        bool callersCursor;
        std::function<KIV_RETCODE(KIV_CURSOR *)> fill;
    };
    const std::vector<Case> cases = {
        {"fill from NULL", false,
         [&](KIV_CURSOR *p) {
             KIV_CURSOR c = *p;
             KIV_RETCODE rc = dbAllocOrValidateCursor(db_, &c);
             if (rc == sOKAY) rc = initializeSingletonCursor(db_, table("st"), r, c);
             return handleAllocatedCursor(rc, c, p);
         }},
        {"fill the caller's cursor", true,
         [&](KIV_CURSOR *p) { return initializeSingletonCursor(db_, table("st"), r, *p); }},
        {"clone from NULL", false, [&](KIV_CURSOR *p) { return cursorGetClone(source, KIV_FALSE, p); }},
        {"clone into the caller's cursor", true, [&](KIV_CURSOR *p) { return cursorGetClone(source, KIV_TRUE, p); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        kivtest::FillFaultChecks checks;
        checks.afterEach = [&] { EXPECT_EQ("after", where(source)) << "the source is untouched"; };
        checks.onSuccess = [&](KIV_CURSOR c) {
            EXPECT_EQ(CURSOR_TYPE_SINGLETON, c->type);
            EXPECT_EQ(&cursorSingletonFcns, c->fcns);
            (void)where(c);
        };
        checks.onCallersFailure = [](KIV_CURSOR mine, int64_t tags) {
            EXPECT_EQ(CURSOR_TYPE_ALLOCATED, mine->type) << "without kind";
            EXPECT_EQ(tags, psp_liveTagCount());
        };
        const uint64_t failures = kivtest::fillFaultLoop(db_, k.callersCursor, k.fill, checks);
        EXPECT_GT(failures, 0u);
        std::cout << "[  fault   ] " << k.what << ": " << failures << " failures\n";
    }
}

} // namespace
