// ref_member_keys_test.cpp - a member's referencing column reads its
// owner's key, so linking and unlinking the member moves its entries in
// every key over that column. After each change every key of the member
// table holds exactly what the rows read and passes its checker, while a
// key over other columns stays as it was; a unique key that would hold a
// value twice refuses the change before anything moves; a change failing
// at any allocation leaves links, keys and columns as they were. A row
// that owns itself reads its referencing column through its own link.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../trans/mark_fault_loop.h"
#include "ref_fixture.h"

namespace {

using kivtest::i32;

// Members of own through oid, in v order. Keys over oid: a B-tree, an AVL
// tree, and unique keys of (oid, v) by B-tree, hash and AVL tree; v's own
// B-tree is not over the referencing column. No action names a referential
// action, so a member may keep a copy of its owner's key.
const char *const kLinkKeyDdl = "CREATE TABLE own (id INT32 PRIMARY KEY, name CHAR(10));\n"
                                "CREATE TABLE mem (v INT32, oid INT32 REFERENCES own ORDER BY (v ASC),\n"
                                "  KEY (oid), KEY USING AVL_TREE (oid), UNIQUE (oid, v), UNIQUE USING HASH (oid, v),\n"
                                "  UNIQUE USING AVL_TREE (oid, v), KEY (v));\n";

class RefMemberKeysTest : public kivtest::RefTest {
  protected:
    void open(const char *ddl = kLinkKeyDdl) {
        openRefs(1, ddl);
        ASSERT_FALSE(HasFatalFailure());
        members_ = 0;
    }
    std::vector<SCH_KEY_INFO_C> keys() const {
        std::vector<SCH_KEY_INFO_C> out;
        for (KIV_KEY_INDEX k = 0; k < sch_tbl_num_keys(table("mem")); ++k)
            out.push_back(sch_get_key_by_index(table("mem"), k));
        return out;
    }
    // A member with v at the next slot, its entries made while unlinked,
    // then linked to owner (0: left unlinked).
    void addMember(int32_t v, KIV_SLOT owner = 0) {
        const KIV_SLOT slot = ++members_;
        ASSERT_EQ(sOKAY, putRowAt(0, slot, {{"v", i32(v)}}, "mem"));
        ASSERT_EQ(sOKAY, insertKeys(slot, "mem"));
        if (owner != 0) {
            ASSERT_EQ(sOKAY, dbConnectMember(db_, ref(), rid(owner), rid(slot), err()));
        }
    }
    // What the member's oid reads.
    std::string oidOf(KIV_SLOT member) { return rowKeyText(keyOn("oid", "mem"), 0, member); }

    // Every key's entries in its own order, what each member reads and
    // whose member it is, and each owner's members.
    std::vector<std::string> state() {
        std::vector<std::string> out;
        for (KIV_SLOT m = 1; m <= members_; ++m)
            out.push_back("member " + std::to_string(m) + " owner " + std::to_string(ownerOf(m)) + " oid " + oidOf(m));
        for (SCH_KEY_INFO_C ki : keys()) {
            std::string line = "key";
            for (const std::string &e : entries(ki)) line += " " + e;
            out.push_back(line);
        }
        for (KIV_SLOT o = 1; o <= owners_; ++o) {
            std::string line = "owner " + std::to_string(o) + ":";
            for (KIV_SLOT m : memberList(o)) line += " " + std::to_string(m);
            out.push_back(line);
        }
        return out;
    }

    // Each key holds one entry per member, at the value the member reads,
    // and passes its checker; both halves of every link agree.
    void expectKeysMatchRows() {
        for (SCH_KEY_INFO_C ki : keys()) {
            SCOPED_TRACE("key " + std::to_string(sch_key_ndx(ki)));
            EXPECT_EQ(members_, checkIndex(ki));
            std::vector<std::string> want;
            for (KIV_SLOT m = 1; m <= members_; ++m) want.push_back(std::to_string(m) + "=" + rowKeyText(ki, 0, m));
            std::vector<std::string> got = entries(ki);
            std::sort(want.begin(), want.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(want, got);
        }
        expectAgree();
    }
};

// A run of links and unlinks: after each the member reads its owner's key
// (NULL once unlinked, though the reference would let it keep a copy), the
// keys over oid follow, and the key over v alone is never touched.
TEST_F(RefMemberKeysTest, LinkAndUnlinkMoveTheEntriesOfEveryKeyOverTheColumn) {
    ASSERT_NO_FATAL_FAILURE(open());
    owners(2);
    for (int32_t v : {1, 2, 3}) ASSERT_NO_FATAL_FAILURE(addMember(v));
    expectKeysMatchRows();
    const std::vector<std::string> byV = entries(keyOn("v", "mem"));
    struct Step {
        bool link;
        KIV_SLOT owner; // unlink: 0 names none
        KIV_SLOT member;
        const char *reads;
    };
    const Step steps[] = {{true, 1, 1, "10"},    {true, 1, 2, "10"}, {true, 2, 3, "20"},    {false, 1, 1, "null"},
                          {false, 0, 2, "null"}, {true, 2, 1, "20"}, {false, 2, 3, "null"}, {true, 1, 3, "10"}};
    for (const Step &s : steps) {
        SCOPED_TRACE((s.link ? "link " : "unlink ") + std::to_string(s.member));
        if (s.link) {
            ASSERT_EQ(sOKAY, dbConnectMember(db_, ref(), rid(s.owner), rid(s.member), err()));
        } else {
            ASSERT_EQ(sOKAY, dbDisconnectMember(db_, ref(), s.owner != 0 ? rid(s.owner) : 0, rid(s.member), nullptr,
                                                KIV_FALSE, err()));
        }
        EXPECT_EQ(s.reads, oidOf(s.member));
        expectKeysMatchRows();
        EXPECT_EQ(byV, entries(keyOn("v", "mem")));
        EXPECT_EQ(0u, dbi()->cache->num_held);
    }
    EXPECT_EQ((std::vector<std::string>{"2=null", "3=10", "1=20"}), entries(keyOn("oid", "mem")));
}

// Members 1 and 2 have v 1 and are linked to owners 1 and 2; member 3 has
// v 1 and is unlinked. Each unique key of (oid, v) on its own (after an AVL
// key over oid, which a refusal must leave alone) refuses linking member 3
// to either owner and unlinking member 2, through the primitives, which
// run in no mark of their own: nothing may have moved. A third owner takes
// member 3.
TEST_F(RefMemberKeysTest, AValueHeldTwiceInAUniqueKeyRefusesTheChangeBeforeAnythingMoves) {
    int n = 0;
    for (const char *unique : {"UNIQUE (oid, v)", "UNIQUE USING HASH (oid, v)", "UNIQUE USING AVL_TREE (oid, v)"}) {
        SCOPED_TRACE(unique);
        dbName_ = "u" + std::to_string(n++) + "-"; // each schema in databases of its own
        const std::string ddl = std::string("CREATE TABLE own (id INT32 PRIMARY KEY, name CHAR(10));\n") +
                                "CREATE TABLE mem (v INT32, oid INT32 REFERENCES own ORDER BY (v ASC),\n"
                                "  KEY USING AVL_TREE (oid), " +
                                unique + ");\n";
        ASSERT_NO_FATAL_FAILURE(open(ddl.c_str()));
        owners(3);
        ASSERT_NO_FATAL_FAILURE(addMember(1, 1));
        ASSERT_NO_FATAL_FAILURE(addMember(1, 2));
        ASSERT_NO_FATAL_FAILURE(addMember(1));
        const std::vector<std::string> before = state();
        struct Refused {
            bool link;
            KIV_SLOT owner, member;
        };
        for (const Refused &r : {Refused{true, 1, 3}, Refused{true, 2, 3}, Refused{false, 2, 2}}) {
            SCOPED_TRACE((r.link ? "link " : "unlink ") + std::to_string(r.member));
            const KIV_RETCODE rc = r.link ? createConnection(ref(), r.owner, r.member, err(), dbi())
                                          : removeConnection(ref(), r.owner, r.member, nullptr, err(), dbi());
            EXPECT_EQ(eDUPLICATE, rc);
            EXPECT_EQ(before, state());
            EXPECT_EQ(0u, dbi()->cache->num_held);
        }
        ASSERT_EQ(sOKAY, createConnection(ref(), 3, 3, err(), dbi()));
        EXPECT_EQ("30", oidOf(3));
        expectKeysMatchRows();
        closeKeys();
    }
}

// Linking a member to an owner that is no row is refused, whatever the
// keys would have held.
TEST_F(RefMemberKeysTest, AnOwnerThatIsNoRowIsRefused) {
    ASSERT_NO_FATAL_FAILURE(open());
    owners(1);
    ASSERT_NO_FATAL_FAILURE(addMember(1));
    const std::vector<std::string> before = state();
    EXPECT_EQ(eDELETED, dbConnectMember(db_, ref(), rid(7), rid(1), err()));
    EXPECT_EQ(before, state());
}

class RefMemberKeysFaultTest : public RefMemberKeysTest {
  protected:
    void SetUp() override {
        RefMemberKeysTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(open());
        owners(2);
        // Enough members linked to owner 1 that the keys over oid have
        // nodes to split and merge.
        for (int32_t v = 1; v <= 40; ++v) ASSERT_NO_FATAL_FAILURE(addMember(v, v <= 36 ? 1 : 0));
    }
    kivtest::MarkFaultLoop<std::vector<std::string>> loop(const char *name, std::function<KIV_RETCODE()> op) {
        kivtest::MarkFaultLoop<std::vector<std::string>> l;
        l.name = name;
        l.db = db_;
        l.dbi = dbi();
        l.op = std::move(op);
        l.state = [this] { return state(); };
        l.memory = [this] { return kivtest::markFaultMemory(db_, dbi()); };
        l.check = [this] { expectKeysMatchRows(); };
        l.selfUndo = true; // each runs in a mark of its own
        return l;
    }
};

TEST_F(RefMemberKeysFaultTest, ALinkFailsCleanly) {
    for (KIV_SLOT owner : {KIV_SLOT{1}, KIV_SLOT{2}}) {
        SCOPED_TRACE("owner " + std::to_string(owner));
        runMarkFaultLoop(
            loop("dbConnectMember", [this, owner] { return dbConnectMember(db_, ref(), rid(owner), rid(38), err()); }));
    }
}

TEST_F(RefMemberKeysFaultTest, AnUnlinkFailsCleanly) {
    KIV_ROWID_T next = 0;
    runMarkFaultLoop(loop("dbDisconnectMember", [this, &next] {
        return dbDisconnectMember(db_, ref(), rid(1), rid(20), &next, KIV_FALSE, err());
    }));
}

// ---- a row that owns itself ---------------------------------------------------

// Rows of s own rows of s; keys over the referencing column pid.
const char *const kSelfKeyDdl =
    "CREATE TABLE s (id INT32 PRIMARY KEY, pid INT32 REFERENCES s, KEY (pid), KEY USING AVL_TREE (pid));\n";

class RefSelfOwnedTest : public kivtest::RefTest {
  protected:
    void openSelf(const char *ddl, const char *column) {
        openKeys(1, ddl);
        ASSERT_FALSE(HasFatalFailure());
        ri_ = sch_col_ref(col(column, "s"));
        ASSERT_NE(nullptr, ri_);
        ASSERT_EQ(sOKAY, dbiInitializeDrawer(dbi(), sch_drawer(db_->db_inst[0].sch, sch_ref_drawer_ndx(ri_))));
    }
    // Rows ids 1..n in slots 1..n, unlinked, with their key entries.
    void rows(int32_t n) {
        for (int32_t i = 1; i <= n; ++i) {
            const auto slot = static_cast<KIV_SLOT>(i);
            ASSERT_EQ(sOKAY, putRowAt(0, slot, {{"id", i32(i)}}, "s"));
            ASSERT_EQ(sOKAY, insertKeys(slot, "s"));
        }
        owners_ = members_ = static_cast<KIV_SLOT>(n);
    }
    KIV_RETCODE link(KIV_SLOT owner, KIV_SLOT member) {
        return dbConnectMember(db_, ri_, rid(owner), rid(member), err());
    }
    KIV_RETCODE unlink(KIV_SLOT member) {
        return dbDisconnectMember(db_, ri_, 0, rid(member), nullptr, KIV_FALSE, err());
    }
    // What each row's pid reads, and each key of s as entries.
    std::vector<std::string> reads() {
        std::vector<std::string> out;
        for (KIV_SLOT s = 1; s <= members_; ++s) out.push_back(rowKeyText(keyOn("pid", "s"), 0, s));
        return out;
    }
    void expectKeysMatchRows() {
        SCH_TBL_INFO_C ti = table("s");
        for (KIV_KEY_INDEX k = 0; k < sch_tbl_num_keys(ti); ++k) {
            SCH_KEY_INFO_C ki = sch_get_key_by_index(ti, k);
            EXPECT_EQ(members_, checkIndex(ki));
            std::vector<std::string> want;
            for (KIV_SLOT s = 1; s <= members_; ++s) want.push_back(std::to_string(s) + "=" + rowKeyText(ki, 0, s));
            std::vector<std::string> got = entries(ki);
            std::sort(want.begin(), want.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(want, got) << "key " << k;
        }
        expectAgree(ri_);
    }
    SCH_REF_INFO_C ri_ = nullptr;
};

// Row 1 owns itself and row 2: both read its id; unlinked from itself it
// reads NULL; two rows owning each other read each other's id.
TEST_F(RefSelfOwnedTest, ARowThatOwnsItselfReadsItsOwnKey) {
    ASSERT_NO_FATAL_FAILURE(openSelf(kSelfKeyDdl, "pid"));
    ASSERT_NO_FATAL_FAILURE(rows(2));
    ASSERT_EQ(sOKAY, link(1, 1));
    EXPECT_EQ((std::vector<std::string>{"1", "null"}), reads());
    expectKeysMatchRows();
    ASSERT_EQ(sOKAY, link(1, 2));
    EXPECT_EQ((std::vector<std::string>{"1", "1"}), reads());
    expectKeysMatchRows();
    EXPECT_EQ((std::vector<KIV_SLOT>{1, 2}), memberList(1, ri_));

    ASSERT_EQ(sOKAY, unlink(1));
    EXPECT_EQ((std::vector<std::string>{"null", "1"}), reads());
    expectKeysMatchRows();
    ASSERT_EQ(sOKAY, link(2, 1));
    EXPECT_EQ((std::vector<std::string>{"2", "1"}), reads());
    expectKeysMatchRows();
    EXPECT_EQ((std::vector<std::string>{"2=1", "1=2"}), entries(keyOn("pid", "s")));
}

// A column that references itself (its unique key is the referenced one)
// cannot take its value from a row that owns itself: that link is a loop,
// refused with nothing changed.
TEST_F(RefSelfOwnedTest, AColumnReferencingItselfInARowThatOwnsItselfIsALoop) {
    ASSERT_NO_FATAL_FAILURE(
        openSelf("CREATE TABLE s (id INT32, pid INT32 NOT NULL REFERENCES s (pid), UNIQUE (pid));\n", "pid"));
    ASSERT_NO_FATAL_FAILURE(rows(1));
    const std::vector<std::string> before = reads();
    EXPECT_EQ(eDBCORRUPTED, link(1, 1));
    EXPECT_EQ(before, reads());
    EXPECT_EQ(0u, ownerOf(1, ri_));
    expectKeysMatchRows();
}

} // namespace
