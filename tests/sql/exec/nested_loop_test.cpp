// nested_loop_test.cpp - the nested loop over access plans, driven by
// itself (nested_loop_run.h): each access method the optimizer picks, on
// the rows it must deliver exactly (the plan may have dropped the
// predicate the method answers), IN lists with duplicates and missing row
// ids, NULL search values, joins inner and outer (a NULL-extended row
// once, also when every inner row is rejected), the row count, and the
// errors of binding.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../sql_core_rows.h"
#include "nested_loop_run.h"

namespace {

using kivtest::LoopResult;
using kivtest::Rows;
using kivtest::nloop::I;
using kivtest::nloop::N;
using kivtest::nloop::S;

Rows sorted(Rows r) {
    std::sort(r.begin(), r.end());
    return r;
}

// k: a table with a primary key, a B-tree key on x, a key on text s and
// a descending key on d; rows with NULL keys too.
constexpr char kKeysDdl[] = "CREATE TABLE k (id INT32 PRIMARY KEY, x INT32, s CHAR(12), d INT32, "
                            "KEY (x), KEY (s), KEY (d DESC));\n";

class NestedLoopKeys : public kivtest::NestedLoopTest {
  protected:
    void SetUp() override {
        NestedLoopTest::SetUp();
        setUp(kKeysDdl);
        insert("k", {"id", "x", "s", "d"},
               {{I(1), I(10), S("apple"), I(5)},
                {I(2), I(20), S("abacus"), I(7)},
                {I(3), I(20), S("banana"), N()},
                {I(4), N(), S("abc%def"), I(1)},
                {I(5), I(30), N(), I(9)},
                {I(6), I(40), S("ab"), I(7)}});
    }
};

TEST_F(NestedLoopKeys, PlansAndRows) {
    struct Case {
        const char *sql;
        int32_t method;
        Rows rows;
    };
    const Case cases[] = {
        {"SELECT id FROM k WHERE id = 3", xpKEYFIND, {"3"}},
        {"SELECT id FROM k WHERE x = 20", xpKEYFIND, {"2", "3"}},
        {"SELECT id FROM k WHERE x > 10 AND x < 40", xpKEYSCAN, {"2", "3", "5"}},
        {"SELECT id FROM k WHERE x >= 20 AND x <= 30", xpKEYSCAN, {"2", "3", "5"}},
        {"SELECT id FROM k WHERE x < 20", xpKEYSCAN, {"1"}},
        {"SELECT id FROM k WHERE x > 20", xpKEYSCAN, {"5", "6"}},
        {"SELECT id FROM k WHERE x BETWEEN 15 AND 30", xpKEYSCAN, {"2", "3", "5"}},
        {"SELECT id FROM k WHERE x IN (30, 10, 99)", xpKEYLIST, {"1", "5"}},
        {"SELECT id FROM k WHERE id IN (3, 3, 5)", xpKEYLIST, {"3", "5"}},
        {"SELECT id FROM k WHERE s LIKE 'ab%'", xpKEYLIKE, {"2", "4", "6"}},
        {"SELECT id FROM k WHERE s LIKE 'aba%'", xpKEYLIKE, {"2"}},
        {"SELECT id FROM k WHERE d > 5", xpKEYSCAN, {"2", "5", "6"}},
        {"SELECT id FROM k WHERE d < 7", xpKEYSCAN, {"1", "4"}},
    };
    for (const Case &c : cases) {
        const LoopResult r = query(c.sql);
        ASSERT_EQ(sOKAY, r.rc) << c.sql << ": " << r.info;
        ASSERT_EQ(1u, r.methods.size()) << c.sql;
        EXPECT_EQ(c.method, r.methods[0]) << c.sql;
        EXPECT_EQ(c.rows, sorted(r.rows)) << c.sql;
    }
}

} // namespace

namespace {

// Row ids: r has a row-id primary key.
constexpr char kRowIdDdl[] = "CREATE TABLE r (rid ROWID PRIMARY KEY, v INT32);\n";

class NestedLoopRowIds : public kivtest::NestedLoopTest {
  protected:
    void SetUp() override {
        NestedLoopTest::SetUp();
        setUp(kRowIdDdl);
        ids_ = insert("r", {"v"}, {{I(1)}, {I(2)}, {I(3)}, {I(4)}, {I(5)}});
        ASSERT_EQ(5u, ids_.size());
    }
    std::string id(size_t i) const { return std::to_string(ids_[i]); }
    std::vector<KIV_ROWID_T> ids_;
};

TEST_F(NestedLoopRowIds, PlansAndRows) {
    struct Case {
        std::string sql;
        int32_t method;
        Rows rows;
    };
    const Case cases[] = {
        {"SELECT v FROM r WHERE rid = " + id(2), xpDBAFIND, {"3"}},
        {"SELECT v FROM r WHERE rid > " + id(1), xpDBASCAN, {"3", "4", "5"}},
        {"SELECT v FROM r WHERE rid >= " + id(1) + " AND rid < " + id(3), xpDBASCAN, {"2", "3"}},
        {"SELECT v FROM r WHERE rid <= " + id(1), xpDBASCAN, {"1", "2"}},
        {"SELECT v FROM r WHERE rid IN (" + id(4) + ", " + id(0) + ", " + id(4) + ")", xpDBALIST, {"1", "5"}},
    };
    for (const Case &c : cases) {
        const LoopResult r = query(c.sql);
        ASSERT_EQ(sOKAY, r.rc) << c.sql << ": " << r.info;
        EXPECT_EQ(c.method, r.methods.at(0)) << c.sql;
        EXPECT_EQ(c.rows, sorted(r.rows)) << c.sql;
    }
}

// A row-id IN list whose middle row is gone returns the other two.
TEST_F(NestedLoopRowIds, ListPassesMissingRowIds) {
    ASSERT_EQ(sOKAY, kivtest::sqlrows::inUpdate(db_, [&] {
                  KIV_CURSOR c = nullptr;
                  KIV_RETCODE rc = kiv_dbGetRowsAtRowId(db_, sch_tbl_constant(table("r")), ids_[2], &c);
                  if (rc == sOKAY) rc = kiv_cursorDeleteRow(c);
                  const KIV_RETCODE freed = kiv_cursorFree(c);
                  return rc != sOKAY ? rc : freed;
              }));
    const LoopResult r = query("SELECT v FROM r WHERE rid IN (" + id(1) + ", " + id(2) + ", " + id(3) + ")");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(xpDBALIST, r.methods.at(0));
    EXPECT_EQ((Rows{"2", "4"}), sorted(r.rows));
}

} // namespace

namespace {

// a joined to b through b.aid (a key), and owners o of members m through
// a reference.
constexpr char kJoinDdl[] = "CREATE TABLE a (id INT32 PRIMARY KEY, x INT32);\n"
                            "CREATE TABLE b (id INT32 PRIMARY KEY, aid INT32, y INT32, KEY (aid));\n"
                            "CREATE TABLE o (id INT32 PRIMARY KEY, name CHAR(8));\n"
                            "CREATE TABLE m (oid INT32 REFERENCES o, w INT32, KEY (w));\n"
                            "CREATE TABLE e (id INT32 PRIMARY KEY);\n";

class NestedLoopJoins : public kivtest::NestedLoopTest {
  protected:
    void SetUp() override {
        NestedLoopTest::SetUp();
        setUp(kJoinDdl);
        insert("a", {"id", "x"}, {{I(1), I(100)}, {I(2), I(200)}, {I(3), N()}, {I(4), I(400)}});
        insert(
            "b", {"id", "aid", "y"},
            {{I(10), I(1), I(1)}, {I(11), I(1), I(9)}, {I(12), I(2), I(2)}, {I(13), N(), I(9)}, {I(14), I(4), I(3)}});
        insert("o", {"id", "name"}, {{I(1), S("one")}, {I(2), S("two")}, {I(3), S("three")}});
        insert("m", {"oid", "w"}, {{I(1), I(11)}, {I(1), I(12)}, {I(2), I(21)}});
    }
};

TEST_F(NestedLoopJoins, InnerJoins) {
    struct Case {
        const char *sql;
        Rows rows;
    };
    const Case cases[] = {
        {"SELECT a.id, b.id FROM a, b WHERE a.id = b.aid", {"1|10", "1|11", "2|12", "4|14"}},
        {"SELECT a.id, b.id FROM a JOIN b ON a.id = b.aid WHERE b.y > 1", {"1|11", "2|12", "4|14"}},
        {"SELECT a.id, b.id FROM b, a WHERE b.aid = a.id AND a.x > 150", {"2|12", "4|14"}},
        // A NULL join column meets no row, not even one with a NULL key.
        {"SELECT b.id FROM b, a WHERE a.x = b.aid", {}},
        {"SELECT o.name, m.w FROM o, m WHERE m.oid = o.id", {"one|11", "one|12", "two|21"}},
        {"SELECT o.name, m.w FROM m, o WHERE m.oid = o.id AND m.w > 11", {"one|12", "two|21"}},
        {"SELECT a.id FROM a, e WHERE a.x > 0", {}},
    };
    for (const Case &c : cases) {
        const LoopResult r = query(c.sql);
        ASSERT_EQ(sOKAY, r.rc) << c.sql << ": " << r.info;
        EXPECT_EQ(c.rows, sorted(r.rows)) << c.sql;
    }
}

TEST_F(NestedLoopJoins, LeftJoins) {
    struct Case {
        const char *sql;
        Rows rows;
    };
    const Case cases[] = {
        {"SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.aid", {"1|10", "1|11", "2|12", "3|-", "4|14"}},
        {"SELECT a.id, b.y FROM a LEFT JOIN b ON a.id = b.aid WHERE a.id > 2", {"3|-", "4|3"}},
        {"SELECT a.id FROM a LEFT JOIN e ON a.id = e.id", {"1", "2", "3", "4"}},
    };
    for (const Case &c : cases) {
        const LoopResult r = query(c.sql);
        ASSERT_EQ(sOKAY, r.rc) << c.sql << ": " << r.info;
        ASSERT_EQ(2u, r.methods.size()) << c.sql;
        EXPECT_NE(0, r.flags[1] & XP_OUTERJOIN) << c.sql;
        EXPECT_EQ(c.rows, sorted(r.rows)) << c.sql;
    }
}

// The inner step's own condition rejects every inner row of a.id 1 and 2
// (the join's condition made that step's): each outer row still comes
// once, NULL-extended, and one whose inner rows partly pass keeps only
// those.
TEST_F(NestedLoopJoins, OuterStepRejectingEveryRow) {
    struct Case {
        const char *sql;
        Rows rows;
    };
    const Case cases[] = {
        {"SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.aid WHERE b.y > 2", {"1|11", "2|-", "3|-", "4|14"}},
        {"SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.aid WHERE b.y > 100", {"1|-", "2|-", "3|-", "4|-"}},
        // UNKNOWN rejects as FALSE does.
        {"SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.aid WHERE b.y > a.x", {"1|-", "2|-", "3|-", "4|-"}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(sOKAY, prepare(c.sql)) << c.sql;
        const LoopResult r = run(true, 1);
        ASSERT_EQ(sOKAY, r.rc) << c.sql << ": " << r.info;
        ASSERT_EQ(2u, r.flags.size());
        ASSERT_NE(0, r.flags[1] & XP_OUTERJOIN) << c.sql;
        EXPECT_EQ(c.rows, sorted(r.rows)) << c.sql;
    }
}

TEST_F(NestedLoopJoins, RowCountAndNoTable) {
    LoopResult r = query("SELECT COUNT(*) FROM b", false);
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    ASSERT_EQ(1u, r.methods.size());
    EXPECT_EQ(xpRECTOT, r.methods[0]);
    EXPECT_EQ(5u, r.counted);
    EXPECT_EQ(1u, r.rows.size());

    r = query("SELECT 1 + 2");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ((Rows{"3"}), r.rows);
    r = query("SELECT 1 + 2 WHERE 1 = 0");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(Rows{}, r.rows);
}

} // namespace
