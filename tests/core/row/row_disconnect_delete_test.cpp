// row_disconnect_delete_test.cpp - deleting a row after cutting its links:
// an owner goes and its members stay, unlinked, whatever their references'
// on-delete actions, with their referencing columns NULL and their key
// entries moved there, and no trigger fires; a member leaves its owner's
// list and goes; rows of a table that owns its own rows; the handle's set
// cursors on a deleted owner; the refusals, which leave everything as it
// was; and every allocation and every file-server call failing in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "../trans/mark_fault_loop.h"
#include "kivrowid.h"
#include "row_insert_fixture.h"
#include "psp/system/fault_inject.h"
#include "tfs_forward.h"

namespace {
namespace row_disconnect_delete_test {

using kivtest::i32;

// Owner table o (with a blob); its members by RESTRICT in r, by CASCADE in
// c and by SET NULL in n, each table with a key over its referencing
// column (a B-tree, an AVL tree, a B-tree of two columns; n has a hash key
// over another column too); s, whose rows own rows of s; cc, circular.
const char *const kDisdelDdl =
    "CREATE TABLE o (id INT32 PRIMARY KEY, doc BLOB);\n"
    "CREATE TABLE r (x INT32, oid INT32 REFERENCES o ON DELETE RESTRICT, KEY (oid));\n"
    "CREATE TABLE c (x INT32, oid INT32 REFERENCES o ON DELETE CASCADE, KEY USING AVL_TREE (oid));\n"
    "CREATE TABLE n (x INT32, doc BLOB, oid INT32 REFERENCES o ON DELETE SET NULL, KEY (oid, x),\n"
    "  UNIQUE USING HASH (x));\n"
    "CREATE TABLE s (id INT32 PRIMARY KEY, pid INT32 REFERENCES s ON DELETE CASCADE);\n"
    "CREATE CIRCULAR TABLE cc MAXROWS 3 (x INT32);\n";

// The tables with their referencing column (NULL: none).
const std::pair<const char *, const char *> kTables[] = {{"o", nullptr}, {"r", "oid"}, {"c", "oid"},
                                                         {"n", "oid"},   {"s", "pid"}, {"cc", nullptr}};
// The keys, as (table, column).
const std::pair<const char *, const char *> kKeys[] = {{"o", "id"},  {"r", "oid"}, {"c", "oid"},
                                                       {"n", "oid"}, {"n", "x"},   {"s", "id"}};
// The member tables; each has one reference.
const char *const kMemberTables[] = {"r", "c", "n", "s"};

// What a reader of the tables sees.
struct DisdelState {
    std::vector<std::string> rows;                           // per table: "slot:referencing value" of each live row
    std::vector<std::vector<std::string>> keys;              // per key: its entries
    std::vector<std::vector<std::vector<KIV_SLOT>>> members; // per reference, per owner slot: its members
    uint64_t chunks = 0;                                     // blob chunks of o and n
    bool operator==(const DisdelState &) const = default;
    friend void PrintTo(const DisdelState &st, std::ostream *os) {
        for (const std::string &r : st.rows) *os << "[" << r << "] ";
        for (const auto &k : st.keys) {
            *os << "{";
            for (const std::string &e : k) *os << " " << e;
            *os << " } ";
        }
        for (const auto &ref : st.members) {
            *os << "<";
            for (const auto &list : ref) {
                *os << " (";
                for (const KIV_SLOT m : list) *os << " " << m;
                *os << " )";
            }
            *os << " > ";
        }
        *os << "chunks " << st.chunks;
    }
};

class DisdelTest : public kivtest::InsertTest {
  protected:
    void open(KIV_OPEN_MODE mode = KIV_OPEN_EXCLUSIVE) {
        openMode_ = mode;
        openKeys(1, kDisdelDdl);
        ASSERT_FALSE(HasFatalFailure());
        for (const char *tbl : kMemberTables) {
            ASSERT_EQ(sOKAY,
                      dbiInitializeDrawer(dbi(), sch_drawer(db_->db_inst[0].sch, sch_ref_drawer_ndx(refOf(tbl)))));
        }
    }
    static KIV_ROWID_T rid(KIV_SLOT slot) { return kiv_rowidEncode(0, slot); }

    KIV_RETCODE disdel(const char *tbl, KIV_SLOT slot) {
        return dbDisconnectAndDelete(db_, nullptr, table(tbl), rid(slot), err());
    }
    uint64_t chunks(const char *tbl) {
        BLOB_CHECK_INFO info{};
        EXPECT_EQ(sOKAY, blob_check(col("doc", tbl), err(), dbi(), &info));
        return info.entries;
    }
    // The live rows of tbl as "1:10 2:null" (slot, referencing column), or
    // "1 2" for a table without one.
    std::string rowsOf(const char *tbl, const char *refCol) {
        std::string out;
        const KIV_SLOT end = next(tbl);
        for (KIV_SLOT s = 1; s < end; ++s) {
            if (!live(s, tbl)) continue;
            out += (out.empty() ? "" : " ") + std::to_string(s);
            if (refCol != nullptr) out += ":" + column(s, refCol, tbl);
        }
        return out;
    }
    std::string rowsOf(const char *tbl) {
        for (const auto &[t, refCol] : kTables) {
            if (std::string(t) == tbl) return rowsOf(tbl, refCol);
        }
        ADD_FAILURE() << tbl;
        return "";
    }
    std::vector<KIV_SLOT> membersOf(const char *tbl, KIV_SLOT owner) { return memberList(owner, refOf(tbl)); }

    DisdelState disdelState() {
        DisdelState st;
        for (const auto &[tbl, refCol] : kTables) st.rows.push_back(rowsOf(tbl, refCol));
        for (const auto &[tbl, column] : kKeys) st.keys.push_back(entries(keyOn(column, tbl)));
        for (const char *tbl : kMemberTables) {
            std::vector<std::vector<KIV_SLOT>> lists;
            SCH_TBL_INFO_C owner = sch_ref_owner(refOf(tbl));
            for (KIV_SLOT s = 1; s < next(sch_tbl_name(owner)); ++s) lists.push_back(membersOf(tbl, s));
            st.members.push_back(lists);
        }
        st.chunks = chunks("o") + chunks("n");
        return st;
    }

    // Every key's checker, with an entry per row; every join index's
    // checker, with an entry per linked member, each naming the owner whose
    // list holds it; the blob checkers. No item is held.
    void checkAll() {
        for (const auto &[tbl, column] : kKeys) {
            SCOPED_TRACE(std::string(tbl) + "." + column);
            EXPECT_EQ(total(tbl), checkIndex(keyOn(column, tbl)));
        }
        for (const char *tbl : kMemberTables) {
            SCOPED_TRACE(tbl);
            SCH_REF_INFO_C ri = refOf(tbl);
            JOIN_INFO info{ri, dbi()};
            B_TREE_CHECK_INFO ci{};
            EXPECT_EQ(sOKAY, btree_check(&join_btree_fcns, &info, err(), &ci));
            uint64_t linked = 0;
            for (KIV_SLOT m = 1; m < next(tbl); ++m) {
                if (!live(m, tbl)) continue;
                const KIV_SLOT owner = ownerIn(tbl, m);
                if (owner == 0) continue;
                ++linked;
                const std::vector<KIV_SLOT> list = membersOf(tbl, owner);
                EXPECT_NE(list.end(), std::find(list.begin(), list.end(), m)) << "member " << m;
            }
            EXPECT_EQ(linked, ci.entries);
        }
        EXPECT_EQ(sOKAY, blob_check(col("doc", "o"), err(), dbi(), nullptr));
        EXPECT_EQ(sOKAY, blob_check(col("doc", "n"), err(), dbi(), nullptr));
        EXPECT_EQ(0u, dbi()->cache->num_held);
    }

    // Committed and the cache emptied: what is read next comes from the
    // server.
    void flushAndClear() {
        ASSERT_EQ(sOKAY, dio_flush(db_));
        ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE));
    }

    // Owners o1 (id 10, a two-chunk blob), o2 (20), o3 (30); members of o1
    // through every reference of o, one of o2 in r and n, an unlinked one
    // in n; n1 has a two-chunk blob.
    void fill() {
        o1_ = add("o", {{"id", 10}}, {{"doc", lob(doc_)}});
        o2_ = add("o", {{"id", 20}});
        o3_ = add("o", {{"id", 30}});
        for (int32_t owner : {10, 20, 10}) add("r", {{"x", 1}, {"oid", owner}});
        for (int32_t owner : {10, 10}) add("c", {{"x", 1}, {"oid", owner}});
        n1_ = add("n", {{"x", 1}, {"oid", 10}}, {{"doc", lob(doc_)}});
        add("n", {{"x", 2}, {"oid", 20}});
        add("n", {{"x", 3}});
        add("n", {{"x", 4}, {"oid", 10}});
        ASSERT_EQ("1:10 2:20 3:10", rowsOf("r"));
        ASSERT_EQ("1:10 2:10", rowsOf("c"));
        ASSERT_EQ("1:10 2:20 3:null 4:10", rowsOf("n"));
        ASSERT_EQ(4u, chunks("o") + chunks("n"));
    }

    const std::string doc_ = std::string(4000, 'd') + std::string(100, 'e');
    KIV_SLOT o1_ = 0, o2_ = 0, o3_ = 0, n1_ = 0;
};

// ---- owners and members ------------------------------------------------------

TEST_F(DisdelTest, AnOwnerGoesAndItsMembersStayUnlinkedWithoutTriggers) {
    open();
    fill();
    kivtest::TriggerLog log;
    log.ti = table("o");
    addTrigger("bd", 51, KIV_TRIG_BEFORE, KIV_TRIG_DELETE, {{"id", KIV_TRIG_OLD}}, "o");
    addTrigger("ad", 52, KIV_TRIG_AFTER, KIV_TRIG_DELETE, {}, "o");
    addTrigger("cd", 53, KIV_TRIG_BEFORE, KIV_TRIG_DELETE, {}, "c");
    addTrigger("nu", 54, KIV_TRIG_BEFORE, KIV_TRIG_UPDATE, {}, "n");
    db_->trigFcn = &kivtest::TriggerLog::fire;
    db_->trigSQL = &log;
    db_->trigStatus = KIV_TRIGGERS_ON;

    ASSERT_EQ(sOKAY, disdel("o", o1_)) << kivtest::errorInfo(err());
    EXPECT_EQ("2 3", rowsOf("o"));
    EXPECT_EQ("1:null 2:20 3:null", rowsOf("r")) << "RESTRICT does not refuse";
    EXPECT_EQ("1:null 2:null", rowsOf("c")) << "CASCADE deletes nothing";
    EXPECT_EQ("1:null 2:20 3:null 4:null", rowsOf("n"));
    for (const char *tbl : {"r", "c", "n"}) EXPECT_TRUE(membersOf(tbl, o1_).empty()) << tbl;
    EXPECT_EQ(std::vector<KIV_SLOT>{2}, membersOf("r", o2_));
    EXPECT_EQ(std::vector<KIV_SLOT>{2}, membersOf("n", o2_));
    EXPECT_EQ((std::vector<std::string>{"1=null", "3=null", "2=20"}), entries(keyOn("oid", "r")));
    EXPECT_EQ((std::vector<std::string>{"1=null", "2=null"}), entries(keyOn("oid", "c")));
    EXPECT_EQ((std::vector<std::string>{"1=null", "3=null", "4=null", "2=20"}), entries(keyOn("oid", "n")));
    EXPECT_EQ((std::vector<std::string>{"2=20", "3=30"}), entries(keyOn("id", "o")));
    EXPECT_EQ(0u, chunks("o")) << "the owner's blob went with it";
    EXPECT_EQ(2u, chunks("n")) << "a member's blob stays";
    EXPECT_TRUE(log.calls.empty());
    checkAll();

    // Committed and read again from the server, the members still read
    // NULL: the link is gone, not only a copy of the owner's value.
    const DisdelState after = disdelState();
    flushAndClear();
    EXPECT_EQ(after, disdelState());
    checkAll();

    // The owner's key value is free again; and the hook was live all along.
    EXPECT_NE(0u, add("o", {{"id", 10}}));
    ASSERT_EQ(sOKAY, delete_row(nullptr, table("o"), o3_, db_->btKeyInfo, db_->btJoinInfo, db_->btBlobInfo, KIV_FALSE,
                                err(), dbi()));
    EXPECT_EQ((std::vector<std::string>{"51 30", "52"}), log.calls);
}

TEST_F(DisdelTest, AMemberLeavesItsOwnersListAndGoes) {
    open();
    fill();
    ASSERT_EQ(sOKAY, disdel("n", n1_));
    EXPECT_EQ("2:20 3:null 4:10", rowsOf("n"));
    EXPECT_EQ(std::vector<KIV_SLOT>{4}, membersOf("n", o1_));
    EXPECT_EQ((std::vector<std::string>{"3=null", "4=10", "2=20"}), entries(keyOn("oid", "n")));
    EXPECT_EQ((std::vector<std::string>{"2=2", "3=3", "4=4"}), entries(keyOn("x", "n")));
    EXPECT_EQ(0u, chunks("n"));
    EXPECT_EQ("1 2 3", rowsOf("o")) << "the owner stays";

    // A member through RESTRICT, and one without owner, go the same way.
    ASSERT_EQ(sOKAY, disdel("r", 1));
    ASSERT_EQ(sOKAY, disdel("n", 3));
    EXPECT_EQ("2:20 3:10", rowsOf("r"));
    EXPECT_EQ(std::vector<KIV_SLOT>{3}, membersOf("r", o1_));
    EXPECT_EQ((std::vector<std::string>{"3=10", "2=20"}), entries(keyOn("oid", "r")));
    EXPECT_EQ("2:20 4:10", rowsOf("n"));
    checkAll();
    const DisdelState after = disdelState();
    flushAndClear();
    EXPECT_EQ(after, disdelState());
}

// Rows of s that own rows of s: a row that is its own member and owns
// another, and two rows that own each other, one of which owns a third.
TEST_F(DisdelTest, RowsOfATableThatOwnsItsOwnRows) {
    open();
    for (int32_t id = 1; id <= 5; ++id) add("s", {{"id", id}});
    const KIV_SLOT owners[] = {1, 1, 4, 3, 3};
    for (KIV_SLOT m = 1; m <= 5; ++m) ASSERT_EQ(sOKAY, createConnection(refOf("s"), owners[m - 1], m, err(), dbi()));
    for (KIV_SLOT m = 1; m <= 5; ++m) ASSERT_EQ(owners[m - 1], ownerIn("s", m));

    ASSERT_EQ(sOKAY, disdel("s", 1));
    EXPECT_EQ("2:null 3:4 4:3 5:3", rowsOf("s"));
    ASSERT_EQ(sOKAY, disdel("s", 3));
    EXPECT_EQ("2:null 4:null 5:null", rowsOf("s")) << "4 lost its owner 3 and its member 3";
    for (KIV_SLOT o = 1; o <= 5; ++o) EXPECT_TRUE(membersOf("s", o).empty()) << o;
    EXPECT_EQ((std::vector<std::string>{"2=2", "4=4", "5=5"}), entries(keyOn("id", "s")));
    checkAll();
    flushAndClear();
    EXPECT_EQ("2:null 4:null 5:null", rowsOf("s"));
}

// ---- cursors ------------------------------------------------------------------

// The set cursors over a reference of the deleted owner whose owner it was
// become gone and let go of their row and owner; the handle's currency
// too. A set cursor of another owner or another reference, and a cursor of
// another kind, are left alone. A failed deletion tells nobody; the
// deletion of a member unlinks the set cursor standing on it.
TEST_F(DisdelTest, SetCursorsOnTheDeletedOwnerAreGone) {
    open();
    fill();
    add("s", {{"id", 1}}); // slot 1 of s: the same row id as o1 in another table
    struct Cursor {
        CURSOR_HEAD head{};
        JOIN_CURR jc{};
    };
    Cursor onO1, emptyO1, onO2, otherRef, keyScan;
    const std::pair<Cursor *, const char *> all[] = {
        {&onO1, "n"}, {&emptyO1, "r"}, {&onO2, "n"}, {&otherRef, "s"}, {&keyScan, "n"}};
    // Off the list however the test ends, before the fixture closes the handle.
    struct Unlist {
        B_LL list;
        const std::pair<Cursor *, const char *> *cursors;
        size_t count;
        ~Unlist() {
            for (size_t i = 0; i < count; ++i) (void)b_llRemove(list, &cursors[i].first->head);
        }
    } unlist{db_->llCursors, all, std::size(all)};
    for (const auto &[c, tbl] : all) {
        c->head.type = CURSOR_TYPE_SET_SCAN;
        c->head.status = CURSOR_STATUS_AT_ROW;
        c->head.ctx = &c->jc;
        c->jc.ri = refOf(tbl);
        c->jc.owner = rid(o1_);
        c->jc.member = rid(n1_);
        ASSERT_EQ(sOKAY, b_llAddTail(db_->llCursors, &c->head));
    }
    emptyO1.jc.member = 0;
    onO2.jc.owner = rid(o2_);
    onO2.jc.member = rid(2);
    otherRef.jc.member = rid(1);
    keyScan.head.type = CURSOR_TYPE_KEY_SCAN;
    for (const auto &[c, tbl] : all) c->head.curr_row = c->jc.member;
    JOIN_CURR *handleN = nullptr, *handleR = nullptr;
    ASSERT_EQ(sOKAY, getJoinCurr(db_->btJoinInfo, refOf("n"), db_->head.mtag, &handleN));
    ASSERT_EQ(sOKAY, getJoinCurr(db_->btJoinInfo, refOf("r"), db_->head.mtag, &handleR));
    handleN->owner = rid(o1_);
    handleN->member = rid(n1_);
    handleR->owner = rid(o2_);
    handleR->member = rid(2);
    auto statuses = [&] {
        std::vector<KIV_PRIVATE_CURSOR_STATUS> out;
        for (const auto &[c, tbl] : all) out.push_back(c->head.status);
        return out;
    };
    constexpr KIV_PRIVATE_CURSOR_STATUS at = CURSOR_STATUS_AT_ROW;

    kiv::fault::failAllocAt(1);
    const KIV_RETCODE failed = disdel("o", o1_);
    kiv::fault::reset();
    EXPECT_LT(failed, 0);
    EXPECT_EQ((std::vector<KIV_PRIVATE_CURSOR_STATUS>{at, at, at, at, at}), statuses());
    EXPECT_EQ(rid(o1_), handleN->owner);

    ASSERT_EQ(sOKAY, disdel("o", o1_));
    EXPECT_EQ((std::vector<KIV_PRIVATE_CURSOR_STATUS>{CURSOR_STATUS_SET_GONE, CURSOR_STATUS_SET_GONE, at, at, at}),
              statuses());
    for (const Cursor *c : {&onO1, &emptyO1}) {
        EXPECT_EQ(0u, c->jc.owner);
        EXPECT_EQ(0u, c->jc.member);
        EXPECT_EQ(0u, c->head.curr_row);
    }
    EXPECT_EQ(rid(o2_), onO2.jc.owner);
    EXPECT_EQ(rid(o1_), otherRef.jc.owner);
    EXPECT_EQ(rid(o1_), keyScan.jc.owner);
    EXPECT_EQ(rid(n1_), keyScan.jc.member);
    EXPECT_EQ(0u, handleN->owner);
    EXPECT_EQ(0u, handleN->member);
    EXPECT_EQ(rid(o2_), handleR->owner);

    ASSERT_EQ(sOKAY, disdel("n", 2));
    EXPECT_EQ(CURSOR_STATUS_UNLINKED, onO2.head.status);
    EXPECT_EQ(rid(o2_), onO2.jc.owner) << "its set is still there";
}

// ---- refusals -----------------------------------------------------------------

// Each refusal comes before anything changes. The tables are committed and
// each case runs in an update of its own, in which one table may be only
// read-locked.
TEST_F(DisdelTest, RefusalsLeaveEverythingAsItWas) {
    ASSERT_NO_FATAL_FAILURE(open(KIV_OPEN_SHARED));
    fill();
    for (int32_t i = 1; i <= 2; ++i) add("cc", {{"x", i}});
    ASSERT_EQ(sOKAY, disdel("o", o3_));
    ASSERT_EQ(sOKAY, transEnd(db_->trmark));

    struct Case {
        const char *name;
        const char *tbl;
        KIV_ROWID_T rowId;
        const char *readOnly; // the table only read-locked, or NULL
        KIV_RETCODE code;
        const char *info;
    };
    const Case cases[] = {
        {"a row deleted before", "o", rid(o3_), nullptr, eDELETED, "dbDisconnectAndDelete"},
        {"a row of a circular table", "cc", rid(1), nullptr, eCIRTABDELETE, "disdel_validateWithRec"},
        {"an owner whose member table is only read", "o", rid(o1_), "c", eNOTLOCKED, "checkWritePermission"},
        {"a member whose owner table is only read", "n", rid(n1_), "o", eNOTLOCKED, "checkWritePermission"},
        {"slot 0", "o", rid(0), nullptr, eINVROWIDVAL, "dbDisconnectAndDelete"},
        {"a union member the handle lacks", "o", kiv_rowidEncode(1, 1), nullptr, eINVROWIDVAL, "dbDisconnectAndDelete"},
    };
    auto startUpdate = [&](const char *readOnly) {
        std::vector<KIV_TABLE_ID> writes, reads;
        for (const auto &[tbl, refCol] : kTables) {
            (readOnly != nullptr && std::string(tbl) == readOnly ? reads : writes)
                .push_back(sch_tbl_constant(table(tbl)));
        }
        KIV_TRANS t = nullptr;
        EXPECT_EQ(sOKAY,
                  dbStartUpdate(db_, writes.data(), static_cast<uint32_t>(writes.size()),
                                reads.empty() ? KIV_LOCK_NONE : reads.data(), static_cast<uint32_t>(reads.size()), &t));
        return t;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KIV_TRANS t = startUpdate(c.readOnly);
        ASSERT_NE(nullptr, t);
        const DisdelState before = disdelState();
        EXPECT_EQ(c.code, dbDisconnectAndDelete(db_, nullptr, table(c.tbl), c.rowId, err()));
        EXPECT_EQ(c.info, kivtest::errorInfo(err()));
        EXPECT_EQ(before, disdelState());
        checkAll();
        ASSERT_EQ(sOKAY, transEnd(t));
    }
    // With every lock the owner and the member go.
    KIV_TRANS t = startUpdate(nullptr);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(sOKAY, disdel("n", n1_));
    EXPECT_EQ(sOKAY, disdel("o", o1_));
    EXPECT_EQ("2", rowsOf("o"));
    checkAll();
    ASSERT_EQ(sOKAY, transEnd(t));
}

// ---- failures part-way ----------------------------------------------------------

struct FaultCase {
    const char *name;
    const char *tbl;
    KIV_SLOT slot;
};
// o1: an owner with a blob and members through every reference; n1: a
// member with a blob and a key entry over its referencing column.
const FaultCase kFaultCases[] = {{"an owner with members", "o", 1}, {"a member", "n", 1}};

TEST_F(DisdelTest, EveryAllocationFailingLeavesEverythingAsItWas) {
    open();
    fill();
    for (const FaultCase &fc : kFaultCases) {
        SCOPED_TRACE(fc.name);
        kivtest::MarkFaultLoop<DisdelState> loop;
        loop.name = std::string("dbDisconnectAndDelete, ") + fc.name;
        loop.db = db_;
        loop.dbi = dbi();
        loop.op = [&] { return disdel(fc.tbl, fc.slot); };
        loop.state = [this] { return disdelState(); };
        loop.memory = [this] { return kivtest::markFaultMemory(db_, dbi()); };
        loop.check = [this] { checkAll(); };
        loop.selfUndo = true;
        kivtest::MarkFaultRun<DisdelState> run;
        kivtest::runMarkFaultLoop(loop, &run);
        EXPECT_EQ(2u, run.before.chunks - run.after.chunks);
    }
}

TEST_F(DisdelTest, EveryFileServerCallFailingLeavesEverythingAsItWas) {
    open();
    fill();
    flushAndClear();
    const DisdelState before = disdelState();
    kivtest::ForwardingFcns fwd(tfs());
    for (const FaultCase &fc : kFaultCases) {
        SCOPED_TRACE(fc.name);
        // The server calls of a deletion that finds nothing cached.
        ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE));
        KIV_TRANS mark = nullptr;
        ASSERT_EQ(sOKAY, dbTransMark(db_, "f", KIV_TRANS_NESTED_UPDATE, err(), &mark));
        fwd.resetCounts();
        ASSERT_EQ(sOKAY, disdel(fc.tbl, fc.slot));
        std::vector<size_t> slots;
        for (size_t slot = 0; slot < TFS_FCNS_COUNT; ++slot) {
            if (fwd.calls(slot) > 0) slots.push_back(slot);
        }
        const DisdelState after = disdelState();
        ASSERT_EQ(sOKAY, transEndRollback(mark));
        ASSERT_NE(before, after);
        ASSERT_FALSE(slots.empty());

        for (const size_t slot : slots) {
            uint64_t failures = 0;
            for (uint64_t n = 1;; ++n) {
                SCOPED_TRACE(testing::Message() << "slot " << slot << " call " << n);
                ASSERT_LT(n, 1000u);
                ASSERT_EQ(sOKAY, dio_clear_db(db_, KIV_FALSE));
                ASSERT_EQ(sOKAY, dbTransMark(db_, "f", KIV_TRANS_NESTED_UPDATE, err(), &mark));
                const uint64_t injected = fwd.injected();
                fwd.resetCounts();
                fwd.failCall(slot, n, eTFS_CONNECT);
                const KIV_RETCODE rc = disdel(fc.tbl, fc.slot);
                const bool hit = fwd.injected() != injected;
                fwd.disarm();
                EXPECT_EQ(0u, dbi()->cache->num_held);
                if (!hit || rc == sOKAY) { // past the last call, or a read it could do without
                    ASSERT_EQ(sOKAY, rc);
                    EXPECT_EQ(after, disdelState());
                    ASSERT_EQ(sOKAY, transEndRollback(mark));
                    if (!hit) break;
                    continue;
                }
                ++failures;
                EXPECT_EQ(eTFS_CONNECT, rc);
                EXPECT_EQ(before, disdelState()) << "the failed deletion left a trace";
                ASSERT_EQ(sOKAY, transEndRollback(mark));
                EXPECT_EQ(before, disdelState());
                checkAll();
            }
            std::cout << "[  fault   ] dbDisconnectAndDelete, " << fc.name << ", server slot " << slot << ": "
                      << failures << " failures\n";
            EXPECT_GT(failures, 0u);
        }
    }
    EXPECT_EQ(before, disdelState());
}

} // namespace row_disconnect_delete_test
} // namespace
