// cursor_adjust_test.cpp - the walks over a handle's open cursors: a row
// deletion, a key change and a blob change told to every kind of cursor
// (cursor_adjust), link changes (the reference floor's walk), and the walks
// of the lower floors (a stale drawer, a key's reset and drop) over cursor
// records that are real now.
//
// The cursors are records made by hand as the kinds will fill them: type,
// status, table, current row, direction and context (a key-scan context
// with a currency of its own, an R-tree context, a join currency), linked
// into the handle's cursor list and taken out before the handle closes. A
// cursor's currency stands KEYFOUND, so that a mark for repositioning shows
// as KEYREPOS. What a walk did is read back as one line per cursor.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "../row/row_insert_fixture.h"
#include "core/cursor/cursor_adjust.h"
#include "kivrowid.h"
#include "psp/system/fault_inject.h"

namespace {

using kivtest::i32;

std::string statusName(KIV_PRIVATE_CURSOR_STATUS s) {
    switch (s) {
        case CURSOR_STATUS_NOT_AT_ROW:
            return "not-at-row";
        case CURSOR_STATUS_AT_ROW:
            return "at-row";
        case CURSOR_STATUS_BETWEEN_ROWS:
            return "between-rows";
        case CURSOR_STATUS_JUST_BEFORE:
            return "just-before";
        case CURSOR_STATUS_JUST_AFTER:
            return "just-after";
        case CURSOR_STATUS_BEFORE_FIRST:
            return "before-first";
        case CURSOR_STATUS_DELETED:
            return "deleted";
        case CURSOR_STATUS_KEY_CHANGED:
            return "key-changed";
        case CURSOR_STATUS_UNLINKED:
            return "unlinked";
        case CURSOR_STATUS_RELINKED:
            return "relinked";
        case CURSOR_STATUS_ROW_GONE:
            return "row-gone";
        case CURSOR_STATUS_DROPPED:
            return "dropped";
        default:
            return "status" + std::to_string(s);
    }
}

std::string keyStatusName(KEY_STATUS s) {
    switch (s) {
        case KEYINIT:
            return "init";
        case KEYFOUND:
            return "found";
        case KEYNOTFOUND:
            return "notfound";
        case KEYREPOS:
            return "repos";
    }
    return "?";
}

class CursorAdjustTest : public kivtest::InsertTest {
  protected:
    // A cursor record with room for every kind's context.
    struct Cursor {
        std::string name;
        KIV_CURSOR_S head{};
        DB_KEY_CURSOR_CTX key{};
        DB_RTREE_CURSOR_CTX rtree{};
        JOIN_CURR jc{};
    };

    void TearDown() override {
        dropCursors();
        InsertTest::TearDown();
    }

    static KIV_ROWID_T rid(KIV_SLOT slot, KIV_UNO uno = 0) { return kiv_rowidEncode(uno, slot); }

    // A cursor of the kind on table tbl at row (0: none), linked at the
    // list's tail.
    Cursor *add(const char *name, KIV_CURSOR_TYPE type, KIV_PRIVATE_CURSOR_STATUS status, KIV_ROWID_T row,
                const char *tbl = "it") {
        Cursor &c = cursors_.emplace_back();
        c.name = name;
        c.head.type = type;
        c.head.status = status;
        c.head.order = KIV_FORWARD;
        c.head.tag = db_->head.mtag;
        c.head.curr_row = row;
        c.head.ti = tbl != nullptr ? table(tbl) : nullptr;
        EXPECT_EQ(sOKAY, b_llAddTail(db_->llCursors, &c.head));
        return &c;
    }
    // A key-scan cursor on the key of column, its currency KEYFOUND.
    Cursor *keyScan(const char *name, const char *column, KIV_PRIVATE_CURSOR_STATUS status, KIV_ROWID_T row) {
        Cursor *c = add(name, CURSOR_TYPE_KEY_SCAN, status, row);
        c->head.ctx = &c->key;
        c->key.ki = key(column);
        EXPECT_EQ(sOKAY, initKeyCurr(c->key.ki, db_, db_->head.mtag, &c->key.kc));
        c->key.kc.lstat = KEYFOUND;
        return c;
    }
    // An R-tree cursor on the R-tree key r: a window search with its own
    // currency (KEYFOUND), or a nearest-neighbour search without one.
    Cursor *rtreeScan(const char *name, bool nearest, KIV_PRIVATE_CURSOR_STATUS status, KIV_ROWID_T row) {
        Cursor *c = add(name, CURSOR_TYPE_RTREE_SCAN, status, row);
        c->head.ctx = &c->rtree;
        c->rtree.ki = key("r");
        c->rtree.dims = 2;
        c->rtree.sv.colValues = &c->rtree.val;
        c->rtree.sv.type = nearest ? KIV_RTREE_NEAREST : KIV_RTREE_OVERLAP;
        if (!nearest) {
            EXPECT_EQ(sOKAY, initKeyCurr(c->rtree.ki, db_, db_->head.mtag, &c->rtree.data.scan.kc));
            c->rtree.data.scan.kc.lstat = KEYFOUND;
        }
        return c;
    }
    // A set cursor over the reference oid, walking owner's members.
    Cursor *setScan(const char *name, KIV_PRIVATE_CURSOR_STATUS status, KIV_ROWID_T row, KIV_ROWID_T owner,
                    KIV_ROWID_T member) {
        Cursor *c = add(name, CURSOR_TYPE_SET_SCAN, status, row);
        c->head.ctx = &c->jc;
        c->jc.ri = ref();
        c->jc.owner = owner;
        c->jc.member = member;
        return c;
    }

    // The currency a cursor walks with, or NULL.
    static KEY_CURR *currOf(Cursor &c) {
        if (c.head.ctx == &c.key) return c.key.kc.ki != nullptr ? &c.key.kc : nullptr;
        if (c.head.ctx == &c.rtree && c.rtree.sv.type != KIV_RTREE_NEAREST)
            return c.rtree.data.scan.kc.ki != nullptr ? &c.rtree.data.scan.kc : nullptr;
        return nullptr;
    }
    // Every cursor as "name status row currency", one per line.
    std::string show() {
        std::string out;
        for (Cursor &c : cursors_) {
            out += c.name + " " + statusName(c.head.status) + " " + rowName(c.head.curr_row);
            if (KEY_CURR *kc = currOf(c); kc != nullptr) out += " " + keyStatusName(kc->lstat);
            out += "\n";
        }
        return out;
    }
    static std::string rowName(KIV_ROWID_T row) { return row == 0 ? "-" : "r" + std::to_string(row); }

    // The comparison result that the first instance of a currency recorded.
    void recorded(KEY_CURR *kc, KIV_COMPARE cmp) {
        ASSERT_NE(nullptr, kc);
        ASSERT_GT(kc->num_inst, 0u);
        kc->key_inst_curr[0].cmp = cmp;
    }

    void dropCursors() {
        if (db_ == nullptr) return;
        for (Cursor &c : cursors_) {
            EXPECT_NE(nullptr, b_llRemove(db_->llCursors, &c.head)) << c.name;
            if (KEY_CURR *kc = currOf(c); kc != nullptr) cleanupKeyCurr(kc);
        }
        cursors_.clear();
        EXPECT_EQ(0u, b_llGetNodeCount(db_->llCursors));
    }

    std::deque<Cursor> cursors_;
};

// ---- row deletion ------------------------------------------------------------

// One delete of row r1 of table it told to a cursor of every kind, through
// a key-scan cursor on key b (whose own currency recorded a changed value,
// while the handle's currency of b did not) and through a table-scan
// cursor. The handle's currencies of a and r recorded changes. Cursors on
// the row change by kind; key and R-tree cursors have their currency marked
// when the currency the deletion ran with compared unequal, and are deleted
// only when they stood exactly on the row; dropped cursors, other rows,
// other tables and status cursors are left alone.
TEST_F(CursorAdjustTest, ADeletionMovesEveryCursorOnTheRowByItsKind) {
    openInsert();
    const KIV_ROWID_T r1 = rid(1), r2 = rid(2);
    struct Run {
        const char *through;
        const char *expected;
    };
    const Run runs[] = {
        {"D",
         "D deleted r1 repos\n"     // the deleting key cursor itself
         "T deleted r1\n"           // table scan on the row
         "E deleted r1 repos\n"     // key b: D's own currency compared unequal
         "F deleted r1 repos\n"     // key a: the handle's compared unequal
         "G just-before r1 repos\n" // key a next to the row: marked, not deleted
         "H at-row r2 found\n"      // key b on another row
         "I dropped r1 found\n"     // dropped key cursor
         "W deleted r1 repos\n"     // R-tree window, the handle's r unequal
         "N deleted r1\n"           // nearest-neighbour search: status only
         "S deleted r1\n"           // set cursor on the member row
         "R deleted r1\n"           // row range
         "J deleted r1\n"           // table scan just after the row
         "O row-gone -\n"           // singleton on the row
         "P at-row r2\n"            // singleton on another row
         "Q at-row r1\n"            // table scan on table own, same row id
         "X dropped r1\n"           // dropped table scan (no table)
         "V dropped r1\n"           // set cursor of a dropped reference
         "Y at-row r1\n"            // status cursor
         "K deleted r1 repos\n"     // key b whose row's key it changed
         "Z deleted r1 repos\n"},   // R-tree window whose row's box it changed
        {"T",
         "D deleted r1 found\n" // the handle's currency of b compared equal
         "T deleted r1\n"
         "E deleted r1 found\n"
         "F deleted r1 repos\n"
         "G just-before r1 repos\n"
         "H at-row r2 found\n"
         "I dropped r1 found\n"
         "W deleted r1 repos\n"
         "N deleted r1\n"
         "S deleted r1\n"
         "R deleted r1\n"
         "J deleted r1\n"
         "O row-gone -\n"
         "P at-row r2\n"
         "Q at-row r1\n"
         "X dropped r1\n"
         "V dropped r1\n"
         "Y at-row r1\n"
         "K deleted r1 found\n"
         "Z deleted r1 repos\n"},
    };
    for (const Run &run : runs) {
        SCOPED_TRACE(std::string("through ") + run.through);
        Cursor *d = keyScan("D", "b", CURSOR_STATUS_AT_ROW, r1);
        Cursor *t = add("T", CURSOR_TYPE_REC_SCAN, CURSOR_STATUS_AT_ROW, r1);
        keyScan("E", "b", CURSOR_STATUS_AT_ROW, r1);
        keyScan("F", "a", CURSOR_STATUS_AT_ROW, r1);
        keyScan("G", "a", CURSOR_STATUS_JUST_BEFORE, r1);
        keyScan("H", "b", CURSOR_STATUS_AT_ROW, r2);
        keyScan("I", "a", CURSOR_STATUS_DROPPED, r1);
        rtreeScan("W", false, CURSOR_STATUS_AT_ROW, r1);
        rtreeScan("N", true, CURSOR_STATUS_AT_ROW, r1);
        setScan("S", CURSOR_STATUS_AT_ROW, r1, rid(1), r1);
        add("R", CURSOR_TYPE_REC_RANGE, CURSOR_STATUS_AT_ROW, r1);
        add("J", CURSOR_TYPE_REC_SCAN, CURSOR_STATUS_JUST_AFTER, r1);
        add("O", CURSOR_TYPE_SINGLETON, CURSOR_STATUS_AT_ROW, r1);
        add("P", CURSOR_TYPE_SINGLETON, CURSOR_STATUS_AT_ROW, r2);
        add("Q", CURSOR_TYPE_REC_SCAN, CURSOR_STATUS_AT_ROW, r1, "own");
        add("X", CURSOR_TYPE_REC_SCAN, CURSOR_STATUS_DROPPED, r1, nullptr);
        add("V", CURSOR_TYPE_SET_SCAN, CURSOR_STATUS_DROPPED, r1); // keeps its table, loses its context
        add("Y", CURSOR_TYPE_STATUS, CURSOR_STATUS_AT_ROW, r1);
        keyScan("K", "b", CURSOR_STATUS_KEY_CHANGED, r1);
        rtreeScan("Z", false, CURSOR_STATUS_KEY_CHANGED, r1);
        recorded(&d->key.kc, KIV_LT);
        recorded(handleCurr(key("b")), KIV_EQ);
        recorded(handleCurr(key("a")), KIV_GT);
        recorded(handleCurr(key("r")), KIV_LT);

        KIV_CURSOR through = std::string(run.through) == "D" ? &d->head : &t->head;
        ASSERT_EQ(sOKAY, adjustCursorsForDelete(db_, table("it"), r1, through));
        EXPECT_EQ(std::string(run.expected), show());
        dropCursors();
    }
}

// The walk makes the handle's currency of a key that has none yet; when
// that fails the code stops the walk: the cursors before the failing one
// are adjusted, the ones after it are as they were, nothing is left in the
// handle's registry, and the walk done again finishes the work.
TEST_F(CursorAdjustTest, ADeletionWhoseCurrencyCannotBeMadeStopsTheWalk) {
    openInsert();
    const KIV_ROWID_T r1 = rid(1);
    add("T", CURSOR_TYPE_REC_SCAN, CURSOR_STATUS_AT_ROW, r1);
    keyScan("F", "a", CURSOR_STATUS_AT_ROW, r1);
    add("O", CURSOR_TYPE_SINGLETON, CURSOR_STATUS_AT_ROW, r1);
    ASSERT_EQ(sOKAY, removeKeyCurr(db_->btKeyInfo, key("a")));
    const uint64_t registered = b_btCount(db_->btKeyInfo);

    kiv::fault::failAllocAt(1);
    const KIV_RETCODE rc = adjustCursorsForDelete(db_, table("it"), r1, nullptr);
    const bool failed = kiv::fault::allocFailed();
    kiv::fault::reset();
    ASSERT_TRUE(failed);
    EXPECT_EQ(eNOMEMORY, rc);
    EXPECT_EQ("T deleted r1\nF at-row r1 found\nO at-row r1\n", show());
    EXPECT_EQ(registered, b_btCount(db_->btKeyInfo));

    ASSERT_EQ(sOKAY, adjustCursorsForDelete(db_, table("it"), r1, nullptr));
    EXPECT_EQ("T deleted r1\nF deleted r1 found\nO row-gone -\n", show()) << "a new currency records no change";
    EXPECT_EQ(registered + 1, b_btCount(db_->btKeyInfo));
}

// ---- key change ------------------------------------------------------------------

// A change of key b's value told to the key cursors, made through the key
// cursor U (its own currency) or through the table scan T (the handle's
// currency of b). Only the updater and the other key-scan cursors of b are
// touched; the others are marked only when the currency that made the
// update recorded a changed value.
TEST_F(CursorAdjustTest, AKeyChangeMarksTheUpdaterChangedAndOnlyTheOtherCursorsOfThatKey) {
    openInsert();
    const KIV_ROWID_T r1 = rid(1), r2 = rid(2);
    struct Run {
        const char *what;
        bool throughU;
        KIV_COMPARE own;    // U's own currency
        KIV_COMPARE handle; // the handle's currency of b
        const char *expected;
    };
    const Run runs[] = {
        {"own currency changed", true, KIV_LT, KIV_EQ,
         "U key-changed r1 found\nK at-row r2 repos\nA at-row r2 found\nZ dropped r2 found\n"
         "T at-row r1\nW at-row r2 found\n"},
        {"own currency unchanged", true, KIV_EQ, KIV_GT,
         "U key-changed r1 found\nK at-row r2 found\nA at-row r2 found\nZ dropped r2 found\n"
         "T at-row r1\nW at-row r2 found\n"},
        {"handle's currency changed", false, KIV_EQ, KIV_GT,
         "U at-row r1 repos\nK at-row r2 repos\nA at-row r2 found\nZ dropped r2 found\n"
         "T at-row r1\nW at-row r2 found\n"},
        {"handle's currency unchanged", false, KIV_LT, KIV_EQ,
         "U at-row r1 found\nK at-row r2 found\nA at-row r2 found\nZ dropped r2 found\n"
         "T at-row r1\nW at-row r2 found\n"},
    };
    for (const Run &run : runs) {
        SCOPED_TRACE(run.what);
        Cursor *u = keyScan("U", "b", CURSOR_STATUS_AT_ROW, r1);
        keyScan("K", "b", CURSOR_STATUS_AT_ROW, r2);
        keyScan("A", "a", CURSOR_STATUS_AT_ROW, r2);
        keyScan("Z", "b", CURSOR_STATUS_DROPPED, r2);
        Cursor *t = add("T", CURSOR_TYPE_REC_SCAN, CURSOR_STATUS_AT_ROW, r1);
        rtreeScan("W", false, CURSOR_STATUS_AT_ROW, r2);
        recorded(&u->key.kc, run.own);
        recorded(handleCurr(key("b")), run.handle);
        recorded(handleCurr(key("a")), KIV_LT); // another key's change is not this one
        ASSERT_EQ(sOKAY, adjustCursorsForKey(db_, run.throughU ? &u->head : &t->head, key("b")));
        EXPECT_EQ(std::string(run.expected), show());
        dropCursors();
    }
}

// ---- link changes ------------------------------------------------------------------

// Unlinking and linking a member through the reference floor: set cursors
// whose current row is the member hear of it, whatever their join currency
// last stood on; a set cursor moved off the member (before its first row)
// does not, though its currency still names the member.
TEST_F(CursorAdjustTest, UnlinkingAndRelinkingMoveTheSetCursorsOnTheMember) {
    openInsert();
    KIV_SLOT m = 0, other = 0;
    ASSERT_EQ(sOKAY, insert(rowValue(1), &m));
    ASSERT_EQ(sOKAY, insert(rowValue(2), &other));
    const KIV_ROWID_T member = rid(m), o1 = rid(1), o2 = rid(2);
    ASSERT_EQ(sOKAY, dbConnectMember(db_, ref(), o1, member, err()));
    ASSERT_EQ(sOKAY, dbConnectMember(db_, ref(), o1, rid(other), err()));

    setScan("A", CURSOR_STATUS_AT_ROW, member, o1, member);         // on the member, owner 1
    setScan("B", CURSOR_STATUS_AT_ROW, member, o2, member);         // on the member, owner 2
    setScan("C", CURSOR_STATUS_AT_ROW, member, o1, rid(other));     // currency moved on
    setScan("D", CURSOR_STATUS_BEFORE_FIRST, 0, o1, member);        // moved off the member
    setScan("E", CURSOR_STATUS_AT_ROW, rid(other), o1, rid(other)); // on another member
    add("F", CURSOR_TYPE_SET_SCAN, CURSOR_STATUS_DROPPED, member);  // dropped: no context
    add("G", CURSOR_TYPE_REC_SCAN, CURSOR_STATUS_AT_ROW, member);   // not a set cursor
    const std::string m1 = "r" + std::to_string(member), m2 = "r" + std::to_string(rid(other));

    ASSERT_EQ(sOKAY, dbDisconnectMember(db_, ref(), o1, member, nullptr, KIV_FALSE, err()));
    EXPECT_EQ("A unlinked " + m1 + "\nB unlinked " + m1 + "\nC unlinked " + m1 + "\nD before-first -\nE at-row " + m2 +
                  "\nF dropped " + m1 + "\nG at-row " + m1 + "\n",
              show());

    ASSERT_EQ(sOKAY, dbConnectMember(db_, ref(), o2, member, err()));
    EXPECT_EQ("A relinked " + m1 + "\nB at-row " + m1 + "\nC relinked " + m1 + "\nD before-first -\nE at-row " + m2 +
                  "\nF dropped " + m1 + "\nG at-row " + m1 + "\n",
              show());

    // Unlinking the other member reaches the cursor on it alone; linking it
    // back to the owner that cursor walks puts it at its row again.
    ASSERT_EQ(sOKAY, dbDisconnectMember(db_, ref(), o1, rid(other), nullptr, KIV_FALSE, err()));
    EXPECT_EQ("A relinked " + m1 + "\nB at-row " + m1 + "\nC relinked " + m1 + "\nD before-first -\nE unlinked " + m2 +
                  "\nF dropped " + m1 + "\nG at-row " + m1 + "\n",
              show());
    ASSERT_EQ(sOKAY, dbConnectMember(db_, ref(), o1, rid(other), err()));
    EXPECT_EQ("A relinked " + m1 + "\nB at-row " + m1 + "\nC relinked " + m1 + "\nD before-first -\nE at-row " + m2 +
                  "\nF dropped " + m1 + "\nG at-row " + m1 + "\n",
              show());
}

// ---- blob change ------------------------------------------------------------------

// A change of column doc's blob through cursor W, in member 0 of a union of
// two: every other cursor on table it with a position of doc bound in that
// member is unbound (its next use reads the blob afresh); the writer's own
// position, positions of another column, of another member's rows, and of
// cursors on another table keep theirs.
TEST_F(CursorAdjustTest, ABlobChangeUnbindsTheOtherCursorsPositionsOfTheColumn) {
    openKeys(2, kivtest::kInsertDdl);
    ASSERT_NE(nullptr, db_->btBlobInfo);
    SCH_COL_INFO_C doc = col("doc", "it"), note = col("note", "it");
    struct Position {
        Cursor *cursor;
        SCH_COL_INFO_C ci;
        KIV_UNO uno;
    };
    Cursor *w = add("W", CURSOR_TYPE_REC_SCAN, CURSOR_STATUS_AT_ROW, rid(1));
    const std::vector<Position> positions = {
        {w, doc, 0},                                                                      // the writer
        {add("A", CURSOR_TYPE_REC_SCAN, CURSOR_STATUS_AT_ROW, rid(1)), doc, 0},           // same row
        {add("B", CURSOR_TYPE_KEY_SCAN, CURSOR_STATUS_AT_ROW, rid(5)), doc, 0},           // another row
        {add("C", CURSOR_TYPE_REC_SCAN, CURSOR_STATUS_AT_ROW, rid(1)), note, 0},          // another column
        {add("D", CURSOR_TYPE_REC_SCAN, CURSOR_STATUS_AT_ROW, rid(1, 1)), doc, 1},        // another member
        {add("E", CURSOR_TYPE_REC_SCAN, CURSOR_STATUS_AT_ROW, rid(1), "own"), doc, 0},    // another table
        {add("F", CURSOR_TYPE_REC_SCAN, CURSOR_STATUS_DROPPED, rid(1), nullptr), doc, 0}, // dropped
    };
    for (const Position &p : positions) {
        BLOB_INFO *bi = nullptr;
        ASSERT_EQ(sOKAY, blobGetInfo(db_->btBlobInfo, &p.cursor->head, p.ci, dbi(p.uno), db_->head.mtag, &bi));
        bi->dbi = dbi(p.uno);
        bi->slot = kiv_rowidDecode(p.cursor->head.curr_row, nullptr);
        bi->size = 9000;
        bi->pos = 4500;
        bi->hasValue = 1;
    }
    // Each position as set above ("bound"), cleared by an unbind ("unbound"),
    // or anything else ("other").
    auto bound = [&] {
        std::string out;
        for (const Position &p : positions) {
            BLOB_INFO *bi = nullptr;
            EXPECT_EQ(sOKAY, blobGetInfo(db_->btBlobInfo, &p.cursor->head, p.ci, nullptr, nullptr, &bi));
            std::string state = "other";
            if (bi != nullptr && bi->dbi == dbi(p.uno) && bi->slot != 0 && bi->size == 9000 && bi->pos == 4500 &&
                bi->hasValue == 1)
                state = "bound";
            else if (bi != nullptr && bi->dbi == nullptr && bi->slot == 0 && bi->size == 0 && bi->pos == 0)
                state = "unbound";
            out += (out.empty() ? "" : " ") + p.cursor->name + " " + state;
        }
        return out;
    };
    ASSERT_EQ("W bound A bound B bound C bound D bound E bound F bound", bound());

    ASSERT_EQ(sOKAY, resetCursorsBlob(db_, doc, &w->head, dbi(0)));
    EXPECT_EQ("W bound A unbound B unbound C bound D bound E bound F bound", bound());

    for (const Position &p : positions) blobRemoveFcn(db_, &p.cursor->head, p.ci);
}

// ---- the walks of the floors below -----------------------------------------------

// A drawer found stale after a lock marks the currencies of the cursors
// whose key lives in it: a B-tree and an R-tree key in a drawer of their
// own, an AVL key in its table's; other cursors, dropped ones and a
// nearest-neighbour search (no currency) are passed by, and the lock goes
// on (the walk answers sOKAY).
TEST_F(CursorAdjustTest, AStaleDrawerMarksTheCursorsWhoseKeyLivesInIt) {
    openInsert();
    struct Case {
        const char *drawer;
        const char *expected;
    };
    const std::string untouched = "B at-row r1 found\nA at-row r1 found\nW at-row r1 found\nN at-row r1\n"
                                  "Z dropped r1 found\nT at-row r1\n";
    const Case cases[] = {
        {"b",
         "B at-row r1 repos\nA at-row r1 found\nW at-row r1 found\nN at-row r1\nZ dropped r1 found\nT at-row r1\n"},
        {"table",
         "B at-row r1 found\nA at-row r1 repos\nW at-row r1 found\nN at-row r1\nZ dropped r1 found\nT at-row r1\n"},
        {"r",
         "B at-row r1 found\nA at-row r1 found\nW at-row r1 repos\nN at-row r1\nZ dropped r1 found\nT at-row r1\n"},
        {"own", untouched.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.drawer);
        keyScan("B", "b", CURSOR_STATUS_AT_ROW, rid(1));
        keyScan("A", "a", CURSOR_STATUS_AT_ROW, rid(1));
        rtreeScan("W", false, CURSOR_STATUS_AT_ROW, rid(1));
        rtreeScan("N", true, CURSOR_STATUS_AT_ROW, rid(1));
        keyScan("Z", "b", CURSOR_STATUS_DROPPED, rid(1));
        add("T", CURSOR_TYPE_REC_SCAN, CURSOR_STATUS_AT_ROW, rid(1));
        const std::string d = c.drawer;
        const KIV_DRAWER drawer = d == "table" ? sch_tbl_drawer(table("it"))
                                  : d == "own" ? sch_tbl_drawer(table("own"))
                                               : sch_key_drawer_ndx(key(c.drawer));
        ASSERT_EQ(sOKAY, dbRepositionKeyCursors(db_, drawer));
        EXPECT_EQ(std::string(c.expected), show());
        dropCursors();
    }
}

// A key's reset (its index changed) reaches the R-tree window cursors over
// it as it reaches the key-scan cursors; its drop takes every cursor that
// walks it out of service, the R-tree ones included, and leaves the others.
TEST_F(CursorAdjustTest, AnRtreeKeysResetAndDropReachItsCursors) {
    openInsert();
    keyScan("B", "b", CURSOR_STATUS_AT_ROW, rid(1));
    Cursor *w = rtreeScan("W", false, CURSOR_STATUS_AT_ROW, rid(1));
    Cursor *n = rtreeScan("N", true, CURSOR_STATUS_AT_ROW, rid(2));
    key_reset(key("r"), db_);
    EXPECT_EQ("B at-row r1 found\nW at-row r1 repos\nN at-row r2\n", show());

    ASSERT_EQ(sOKAY, dbRemoveKey(db_, key("r")));
    EXPECT_EQ("B at-row r1 found\nW dropped r1\nN dropped r2\n", show());
    EXPECT_EQ(nullptr, w->rtree.ki);
    EXPECT_EQ(nullptr, w->rtree.data.scan.kc.key_inst_curr) << "the window's currency is freed";
    EXPECT_EQ(nullptr, n->rtree.ki);
    // The walks of the floors below pass the dropped cursors by from now on.
    key_reset(key("r"), db_);
    ASSERT_EQ(sOKAY, dbRepositionKeyCursors(db_, sch_key_drawer_ndx(key("r"))));
    EXPECT_EQ("B at-row r1 found\nW dropped r1\nN dropped r2\n", show());
}

} // namespace
