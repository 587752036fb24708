// nested_loop_test.cpp - the nested loop over access plans, driven by
// itself (nested_loop_run.h): each access method the optimizer picks, on
// the rows it must deliver exactly (the plan may have dropped the
// predicate the method answers), IN lists with duplicates and missing row
// ids, NULL search values, joins inner and outer (a NULL-extended row
// once, also when every inner row is rejected), the row count, and the
// errors of binding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../sql_core_rows.h"
#include "nested_loop_run.h"
#include "sql/zsql_call.h"
#include "sql/sql_expr.h"

namespace {

using kivtest::LoopResult;
using kivtest::Rows;
using kivtest::nloop::I;
using kivtest::nloop::L;
using kivtest::nloop::N;
using kivtest::nloop::S;

Rows sorted(Rows r) {
    std::sort(r.begin(), r.end());
    return r;
}

// k: a table with a primary key, a B-tree key on x, a key on text s and
// a descending key on d; rows with NULL keys too.
constexpr char kKeysDdl[] = "CREATE TABLE k (id INT32 PRIMARY KEY, x INT32, s CHAR(12), d INT32, h INT32, "
                            "KEY (x), KEY (s), KEY (d DESC), UNIQUE KEY USING HASH (h));\n"
                            "CREATE TABLE k2 (ka INT32, kb INT32, v INT32, KEY (ka, kb));\n"
                            "CREATE TABLE ow (r ROWID PRIMARY KEY, v INT32);\n"
                            "CREATE TABLE mem (oref ROWID REFERENCES ow, w INT32);\n";

class NestedLoopKeys : public kivtest::NestedLoopTest {
  protected:
    void SetUp() override {
        NestedLoopTest::SetUp();
        setUp(kKeysDdl);
        insert("k", {"id", "x", "s", "d", "h"},
               {{I(1), I(10), S("apple"), I(5), I(101)},
                {I(2), I(20), S("abacus"), I(7), I(102)},
                {I(3), I(20), S("banana"), N(), I(103)},
                {I(4), N(), S("abc%def"), I(1), N()},
                {I(5), I(30), N(), I(9), I(105)},
                {I(6), I(40), S("ab"), I(7), I(106)}});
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
        {"SELECT id FROM k WHERE d BETWEEN 6 AND 7", xpKEYSCAN, {"2", "6"}},
        {"SELECT id FROM k WHERE x BETWEEN 30 AND 15", xpKEYSCAN, {}},
        {"SELECT id FROM k WHERE x BETWEEN SYMMETRIC 30 AND 15", xpKEYSCAN, {"2", "3", "5"}},
        {"SELECT id FROM k WHERE x > 20 AND x < 20", xpKEYSCAN, {}},
        {"SELECT id FROM k WHERE h = 105", xpKEYFIND, {"5"}},
        {"SELECT id FROM k WHERE h IN (106, 101, 999)", xpKEYLIST, {"1", "6"}},
        // The prefix range starts at keys that do not match the whole
        // pattern; the matching rows after them come.
        {"SELECT id FROM k WHERE s LIKE 'ab%f'", xpKEYLIKE, {"4"}},
        {"SELECT id FROM k WHERE s LIKE 'a%e'", xpKEYLIKE, {"1"}},
        {"SELECT id FROM k WHERE s LIKE 'abc\\%%'", xpKEYLIKE, {"4"}},
        {"SELECT id FROM k WHERE s LIKE '%a'", xpKEYLIKE, {"3"}},
    };
    for (const Case &c : cases) {
        const LoopResult r = query(c.sql);
        ASSERT_EQ(sOKAY, r.rc) << c.sql << ": " << r.info;
        ASSERT_EQ(1u, r.methods.size()) << c.sql;
        EXPECT_EQ(c.method, r.methods[0]) << c.sql;
        EXPECT_EQ(c.rows, sorted(r.rows)) << c.sql;
    }
}

// A key of two columns searched on both, or on its first alone.
TEST_F(NestedLoopKeys, CompositeKey) {
    insert("k2", {"ka", "kb", "v"},
           {{I(1), I(1), I(11)}, {I(1), I(2), I(12)}, {I(2), I(1), I(21)}, {I(1), N(), I(10)}, {N(), I(1), I(1)}});
    struct Case {
        const char *sql;
        Rows rows;
    };
    const Case cases[] = {
        {"SELECT v FROM k2 WHERE ka = 1 AND kb = 2", {"12"}},
        {"SELECT v FROM k2 WHERE ka = 1", {"10", "11", "12"}},
        {"SELECT v FROM k2 WHERE kb = 1 AND ka = 2", {"21"}},
        {"SELECT v FROM k2 WHERE ka = 3", {}},
    };
    for (const Case &c : cases) {
        const LoopResult r = query(c.sql);
        ASSERT_EQ(sOKAY, r.rc) << c.sql << ": " << r.info;
        EXPECT_EQ(xpKEYFIND, r.methods.at(0)) << c.sql;
        EXPECT_EQ(c.rows, sorted(r.rows)) << c.sql;
    }
}

// Unique B-tree keys: a lookup that binds every column of one gives the
// row it found and no other; one that binds a leading part of a unique
// key gives every row of that part; as the inner step of a join each
// outer row finds its own row again, duplicates of the outer value too.
class NestedLoopUnique : public kivtest::NestedLoopTest {
  protected:
    void SetUp() override {
        NestedLoopTest::SetUp();
        setUp("CREATE TABLE u (id INT32 PRIMARY KEY, a INT32, b INT32, c INT32, UNIQUE KEY (a, b), UNIQUE KEY (c));\n"
              "CREATE TABLE o (n INT32);\n");
    }
};

TEST_F(NestedLoopUnique, LookupsAndJoins) {
    insert("u", {"id", "a", "b", "c"},
           {{I(1), I(1), I(1), I(10)}, {I(2), I(1), I(2), I(20)}, {I(3), I(2), I(1), I(30)}, {I(4), N(), N(), N()}});
    insert("o", {"n"}, {{I(10)}, {I(30)}, {I(30)}, {I(99)}, {N()}});
    struct Case {
        const char *sql;
        Rows rows;
    };
    const Case cases[] = {
        {"SELECT id FROM u WHERE c = 20", {"2"}},
        {"SELECT id FROM u WHERE c = 25", {}},
        {"SELECT id FROM u WHERE id = 3", {"3"}},
        {"SELECT id FROM u WHERE id = 7", {}},
        {"SELECT id FROM u WHERE a = 1 AND b = 2", {"2"}},
        {"SELECT id FROM u WHERE b = 1 AND a = 2", {"3"}},
        {"SELECT id FROM u WHERE a = 1", {"1", "2"}},
        {"SELECT o.n, u.id FROM o, u WHERE u.c = o.n", {"10|1", "30|3", "30|3"}},
    };
    for (const Case &c : cases) {
        const LoopResult r = query(c.sql);
        ASSERT_EQ(sOKAY, r.rc) << c.sql << ": " << r.info;
        EXPECT_NE(r.methods.end(), std::find(r.methods.begin(), r.methods.end(), xpKEYFIND)) << c.sql;
        EXPECT_EQ(c.rows, sorted(r.rows)) << c.sql;
    }
}

// The order a scan delivers: forward and reverse over an ascending and a
// descending key.
TEST_F(NestedLoopKeys, ScanOrder) {
    struct Case {
        const char *sql;
        Rows rows;
    };
    const Case cases[] = {
        {"SELECT x FROM k WHERE x > 15 ORDER BY x", {"20", "20", "30", "40"}},
        {"SELECT x FROM k WHERE x > 15 ORDER BY x DESC", {"40", "30", "20", "20"}},
        {"SELECT d FROM k WHERE d > 5 ORDER BY d DESC", {"9", "7", "7"}},
        {"SELECT d FROM k WHERE d >= 1 AND d < 9 ORDER BY d", {"1", "5", "7", "7"}},
        {"SELECT id FROM k WHERE id IN (5, 2, 4) ORDER BY id DESC", {"5", "4", "2"}},
    };
    for (const Case &c : cases) {
        const LoopResult r = query(c.sql);
        ASSERT_EQ(sOKAY, r.rc) << c.sql << ": " << r.info;
        EXPECT_EQ(c.rows, r.rows) << c.sql << " (method " << r.methods.at(0) << ")";
    }
}

// Parameters are bound when the plan is: a list of them searches each
// value once, a NULL one finds nothing, and the next execution takes the
// new values.
TEST_F(NestedLoopKeys, Parameters) {
    ASSERT_EQ(sOKAY, prepare("SELECT id FROM k WHERE id IN (?, ?, ?)"));
    setParam(0, I(3));
    setParam(1, I(3));
    setParam(2, I(5));
    LoopResult r = run();
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(xpKEYLIST, r.methods.at(0));
    EXPECT_EQ((Rows{"3", "5"}), sorted(r.rows));
    setParam(1, N());
    setParam(2, I(1));
    r = run();
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ((Rows{"1", "3"}), sorted(r.rows));

    ASSERT_EQ(sOKAY, prepare("SELECT id FROM k WHERE x = ?"));
    setParam(0, I(20));
    r = run();
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(xpKEYFIND, r.methods.at(0));
    EXPECT_EQ((Rows{"2", "3"}), sorted(r.rows));
    setParam(0, N());
    r = run();
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(Rows{}, r.rows);

    ASSERT_EQ(sOKAY, prepare("SELECT id FROM k WHERE s LIKE ?"));
    setParam(0, S("ban%"));
    r = run();
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ((Rows{"3"}), r.rows) << "method " << r.methods.at(0);

    // A parameter whose data never came is refused.
    ASSERT_EQ(sOKAY, prepare("SELECT id FROM k WHERE x = ?"));
    KIV_VALUE pending = I(1);
    pending.len = static_cast<size_t>(-2);
    setParam(0, pending);
    r = run();
    EXPECT_EQ(eSQL_INVPARAM, r.rc);
}

// checkParVal: parameters and global variables bound to the type a step
// searches with; what has no value or no record here is refused clearly.
TEST_F(NestedLoopKeys, BindingParametersAndVariables) {
    ASSERT_EQ(sOKAY, prepare("SELECT id FROM k WHERE x = ? AND id = ?"));
    ASSERT_NE(nullptr, exec());
    setParam(0, S("42"));
    setParam(1, N());
    char gname[] = "G1";
    std::vector<VAR_DATA> globals(2);
    globals[0].desc.name = gname;
    globals[0].pVal = I(7);
    globals[1].desc.name = gname;
    kiv_valueInit(&globals[1].pVal);
    void *savedGlobals = hdbc_->globals;
    const uint16_t savedMax = hdbc_->maxglobals;
    hdbc_->globals = globals.data();
    hdbc_->maxglobals = 2;

    auto value = [](KIV_TYPE type, int16_t n) {
        KIV_VALUE v{};
        v.status = vsOKAY;
        v.type = type;
        v.vt.i16v = n;
        return v;
    };
    struct Case {
        KIV_VALUE in;
        uint32_t type;
        KIV_RETCODE rc;
        std::string out; // the value as text; "-" NULL
    };
    const Case cases[] = {
        {value(KIV_PARAMREF, 0), KIV_INT64, sOKAY, "42"},
        {value(KIV_PARAMREF, 1), KIV_INT32, sOKAY, "-"},
        {value(KIV_PARAMREF, 2), KIV_INT32, eSQL_INVPARAM, ""},
        {value(KIV_GLOBALVAR, 0), KIV_CHAR, sOKAY, "7"},
        {value(KIV_GLOBALVAR, 1), KIV_INT32, eSQL_NOVALGLOBAL, ""},
        {value(KIV_GLOBALVAR, 5), KIV_INT32, eSQL_NOVALGLOBAL, ""},
        {value(KIV_PROCVAR, 0), KIV_INT32, eSQL_UNDECLAREDVARREF, ""}, // no routine call
        {I(9), KIV_INT64, sOKAY, "9"},                                 // not a reference: left as it is
    };
    for (const Case &c : cases) {
        KIV_VALUE v = c.in;
        const KIV_RETCODE rc = framed([&](KIV_STMT s) {
            checkParVal(c.type, &v, sxp_, s->exectag);
            return sOKAY;
        });
        EXPECT_EQ(c.rc, rc) << "type " << c.in.type << " number " << c.in.vt.i16v;
        if (rc != sOKAY) continue;
        EXPECT_EQ(c.out, kivtest::nloop::loopValueText(v)) << "type " << c.in.type;
        if (c.out != "-" && c.in.type != KIV_INT32) {
            EXPECT_EQ(c.type, static_cast<uint32_t>(v.type));
        }
    }
    // Inside a routine call the globals go through the routine's own map,
    // and routine variables are the frame's.
    int16_t map[1] = {0};
    PROC_ENTRY pe{};
    pe.p.globalrefs = map;
    PROC_DEFN defn{};
    defn.noglobals = 1;
    defn.maxvars = 1;
    VAR_DATA vars[1] = {};
    kiv_valueSetInt32(&vars[0].pVal, 11);
    PROC_CALL call{};
    call.pProc = &pe;
    call.pDefn = &defn;
    call.pVars = vars;
    s_->pCall = &call;
    for (const auto &[in, out] : {std::pair{value(KIV_GLOBALVAR, 0), "7"}, std::pair{value(KIV_PROCVAR, 0), "11"}}) {
        KIV_VALUE g = in;
        EXPECT_EQ(sOKAY, framed([&](KIV_STMT s) {
                      checkParVal(KIV_INT32, &g, sxp_, s->exectag);
                      return sOKAY;
                  }));
        EXPECT_EQ(out, kivtest::nloop::loopValueText(g));
    }
    KIV_VALUE beyond = value(KIV_GLOBALVAR, 1); // the routine records one global
    EXPECT_EQ(eSQL_NOVALGLOBAL, framed([&](KIV_STMT s) {
                  checkParVal(KIV_INT32, &beyond, sxp_, s->exectag);
                  return sOKAY;
              }));
    s_->pCall = nullptr;
    hdbc_->globals = savedGlobals;
    hdbc_->maxglobals = savedMax;
}

// Search values that only the rows around the step know: an outer
// reference and a subquery are resolved each time the step positions
// (through the evaluator's operations, stood in for here), a NULL one
// finds nothing, and a list of them is ordered and freed of duplicates
// again.
KIV_VALUE lateValue = {};
KIV_VALUE *pushLate(KIV_VALUE *sp, int16_t, STMT_EXEC *) {
    *++sp = lateValue;
    return sp;
}

TEST_F(NestedLoopKeys, LateSearchValues) {
    struct Restore {
        EEE_OPERATIONS saved = eeeOperations;
        ~Restore() { eeeOperations = saved; }
    } restore;
    eeeOperations.outerRead = pushLate;
    eeeOperations.subquery = pushLate;
    auto late = [](KIV_TYPE type) {
        KIV_VALUE v{};
        v.status = vsOKAY;
        v.type = type;
        v.vt.i16v = 0;
        return v;
    };
    struct Case {
        KIV_TYPE type;
        KIV_VALUE value;
        Rows rows;
    };
    const Case cases[] = {
        {KIV_OUTERREF, I(30), {"5"}},
        {KIV_SUBQUERY, S("10"), {"1"}},
        {KIV_OUTERREF, N(), {}},
    };
    for (const Case &c : cases) {
        afterBind_ = [&](XP_STEP *steps) {
            ASSERT_EQ(xpKEYFIND, steps[0].access);
            steps[0].data.keyfind.keyCols[0].chkval = late(c.type);
        };
        lateValue = c.value;
        const LoopResult r = query("SELECT id FROM k WHERE x = 20");
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        EXPECT_EQ(c.rows, sorted(r.rows)) << "type " << c.type;
    }
    afterBind_ = [&](XP_STEP *steps) {
        ASSERT_EQ(xpKEYLIST, steps[0].access);
        LIST_VALUE &l = steps[0].data.keylist.inlist;
        ASSERT_EQ(2, l.novals);
        for (int16_t k = 0; k < l.novals; k++) l.chkvals[l.novals + k].value = late(KIV_OUTERREF);
    };
    lateValue = I(6);
    const LoopResult r = query("SELECT id FROM k WHERE id IN (1, 2)");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ((Rows{"6"}), r.rows);
}

// Members through a reference found by the owner's key or row id.
TEST_F(NestedLoopKeys, MembersThroughOwners) {
    const std::vector<KIV_ROWID_T> owners = insert("ow", {"v"}, {{I(1)}, {I(2)}});
    ASSERT_EQ(2u, owners.size());
    KIV_VALUE o0{}, o1{};
    kiv_valueSetRowId(&o0, owners[0]);
    kiv_valueSetRowId(&o1, owners[1]);
    insert("mem", {"oref", "w"}, {{o0, I(7)}, {o1, I(8)}, {o0, I(9)}});
    const LoopResult r = query("SELECT w FROM mem WHERE oref = " + std::to_string(owners[0]));
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ((Rows{"7", "9"}), sorted(r.rows));
    EXPECT_EQ(xpDBATHRU, r.methods.at(0));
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

// Scan bounds of other kinds than the planner writes: an equality reads
// the rows equal to it, an inequality leaves the scan open (its predicate
// is the conditions'; here the plan pruned the predicate, so every row).
TEST_F(NestedLoopRowIds, ScanBoundsOfOtherKinds) {
    const std::string sql = "SELECT v FROM r WHERE rid >= " + id(2);
    struct Case {
        int32_t op;
        Rows rows;
    };
    const Case cases[] = {{OP_GE, {"3", "4", "5"}}, {OP_EQ, {"3"}}, {OP_NE, {"1", "2", "3", "4", "5"}}};
    for (const Case &c : cases) {
        beforeBind_ = [&](XP_STEP *steps) {
            ASSERT_EQ(xpDBASCAN, steps[0].access);
            ASSERT_EQ(OP_GE, steps[0].data.dbascan.lo_op);
            steps[0].data.dbascan.lo_op = c.op;
        };
        const LoopResult r = query(sql);
        ASSERT_EQ(sOKAY, r.rc) << r.info;
        ASSERT_EQ(0u, packet()->wherepos) << "the predicate is the step's";
        EXPECT_EQ(c.rows, sorted(r.rows)) << "op " << c.op;
    }
}

// A failure of the core is raised with its own code, never taken for the
// end of the rows.
TEST_F(NestedLoopRowIds, CoreFailureKeepsItsCode) {
    readTransaction_ = false;
    const LoopResult r = query("SELECT v FROM r WHERE rid > " + id(1));
    EXPECT_EQ(eNOSTARTREAD, r.rc) << r.info;
    EXPECT_EQ(Rows{}, r.rows);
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
constexpr char kJoinDdl[] = "CREATE TABLE a (id INT32 PRIMARY KEY, x INT32, t VARCHAR(8), w INT64);\n"
                            "CREATE TABLE b (id INT32 PRIMARY KEY, aid INT32, y INT32, KEY (aid));\n"
                            "CREATE TABLE o (id INT32 PRIMARY KEY, name CHAR(8));\n"
                            "CREATE TABLE m (oid INT32 REFERENCES o, w INT32, KEY (w));\n"
                            "CREATE TABLE e (id INT32 PRIMARY KEY);\n";

class NestedLoopJoins : public kivtest::NestedLoopTest {
  protected:
    void SetUp() override {
        NestedLoopTest::SetUp();
        setUp(kJoinDdl);
        insert("a", {"id", "x", "t", "w"},
               {{I(1), I(100), S("one"), L(1)},
                {I(2), I(200), S("zzz"), L(2)},
                {I(3), N(), N(), L(3)},
                {I(4), I(400), S("two"), N()}});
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
        // Join values of another type than the key's column.
        {"SELECT a.id, o.id FROM a, o WHERE o.name = a.t", {"1|1", "4|2"}},
        {"SELECT a.id, o.name FROM a, o WHERE o.id = a.w", {"1|one", "2|two", "3|three"}},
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

// Joins after an outer join: the NULL-extended row goes on to the later
// steps like any other, and an inner join on the optional table's column
// drops it there.
TEST_F(NestedLoopJoins, StepsAfterAnOuterJoin) {
    struct Case {
        const char *sql;
        Rows rows;
    };
    const Case cases[] = {
        {"SELECT a.id, b.id, o.name FROM a LEFT JOIN b ON a.id = b.aid, o WHERE o.id = a.id",
         {"1|10|one", "1|11|one", "2|12|two", "3|-|three"}},
        {"SELECT a.id, b.id, o.name FROM a LEFT JOIN b ON a.id = b.aid JOIN o ON o.id = b.aid",
         {"1|10|one", "1|11|one", "2|12|two"}},
        {"SELECT a.id, b.id, a2.id FROM a LEFT JOIN b ON a.id = b.aid LEFT JOIN a a2 ON a2.id = b.y",
         {"1|10|1", "1|11|-", "2|12|2", "3|-|-", "4|14|3"}},
    };
    for (const Case &c : cases) {
        const LoopResult r = query(c.sql);
        ASSERT_EQ(sOKAY, r.rc) << c.sql << ": " << r.info;
        ASSERT_EQ(3u, r.methods.size());
        EXPECT_EQ(c.rows, sorted(r.rows)) << c.sql;
    }
}

// The end of the rows stays the end; the steps set back to their start
// (as a subquery's next run does) give the rows again.
TEST_F(NestedLoopJoins, EndIsStickyUntilReset) {
    size_t again = 0;
    afterEnd_ = [&](STMT_EXEC *sxp) {
        EXPECT_EQ(sNODATA, fetchDbRow(sxp));
        EXPECT_EQ(sNODATA, fetchDbRow(sxp));
        for (uint16_t i = 0; i < packet()->notabs; i++) sxp->xplan[i].status = xpINITIAL;
        sxp->stepno = 0;
        while (fetchDbRow(sxp) == sOKAY) again++;
    };
    const LoopResult r = query("SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.aid");
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ(5u, r.rows.size());
    EXPECT_EQ(5u, again);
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

namespace {

// Members of the owner a key finds (the owner not in the query): one
// owner with members, one without, one missing.
class NestedLoopThruKey : public kivtest::NestedLoopTest {};

TEST_F(NestedLoopThruKey, MembersOfOwnerByKey) {
    setUp("CREATE TABLE a (id INT32 PRIMARY KEY, x INT32, y INT32, KEY (x));\n"
          "CREATE TABLE b (aid INT32 REFERENCES a, y INT32, z INT32, KEY (y));\n");
    insert("a", {"id", "x", "y"}, {{I(5), I(1), I(1)}, {I(6), I(1), I(1)}});
    insert("b", {"aid", "y", "z"}, {{I(5), I(1), I(50)}, {I(5), I(2), I(51)}, {N(), I(3), I(52)}});
    struct Case {
        const char *sql;
        Rows rows;
    };
    const Case cases[] = {
        {"SELECT z FROM b WHERE aid = 5", {"50", "51"}},
        {"SELECT z FROM b WHERE aid = 6", {}},
        {"SELECT z FROM b WHERE aid = 7", {}},
    };
    for (const Case &c : cases) {
        const LoopResult r = query(c.sql);
        ASSERT_EQ(sOKAY, r.rc) << c.sql << ": " << r.info;
        EXPECT_EQ(xpKEYTHRU, r.methods.at(0)) << c.sql;
        EXPECT_EQ(c.rows, sorted(r.rows)) << c.sql;
    }
}

} // namespace

namespace {

// A large-object column is not read with the row: its cursor stands on
// the row, where the contents are read.
class NestedLoopLobs : public kivtest::NestedLoopTest {};

TEST_F(NestedLoopLobs, CursorOnTheRow) {
    setUp("CREATE TABLE doc (id INT32 PRIMARY KEY, body BLOB);\n");
    const std::vector<KIV_ROWID_T> ids = insert("doc", {"id"}, {{I(1)}, {I(2)}, {I(3)}});
    ASSERT_EQ(3u, ids.size());
    SCH_TBL_INFO_C ti = table("doc");
    const KIV_COLUMN_ID body = sch_col_constant(sch_find_col_by_name(ti, "body"));
    const char *texts[] = {"one", "two", nullptr};
    for (size_t i = 0; i < 3; i++) {
        if (texts[i] == nullptr) continue;
        ASSERT_EQ(sOKAY, kivtest::sqlrows::inUpdate(db_, [&] {
                      KIV_CURSOR c = nullptr;
                      KIV_RETCODE rc = kiv_dbGetRowsAtRowId(db_, sch_tbl_constant(ti), ids[i], &c);
                      if (rc == sOKAY) rc = kiv_cursorUpdateBlob(c, body, 0, texts[i], std::strlen(texts[i]));
                      const KIV_RETCODE freed = kiv_cursorFree(c);
                      return rc != sOKAY ? rc : freed;
                  }));
    }
    std::vector<std::string> seen;
    onRow_ = [&](STMT_EXEC *sxp) {
        const TCOL_REF *lob = nullptr;
        for (uint16_t i = 0; i < packet()->notcols; i++)
            if ((sxp->tcols[i].type & 0x1000u) != 0) lob = &sxp->tcols[i];
        ASSERT_NE(nullptr, lob);
        if (lob->is_null != 0) {
            seen.push_back("-");
            return;
        }
        ASSERT_NE(nullptr, sxp->blobs[lob->blobno].cursor);
        EXPECT_EQ(0u, sxp->blobs[lob->blobno].offset);
        char buf[16] = {};
        size_t got = 0;
        ASSERT_EQ(sOKAY, kiv_cursorReadBlob(sxp->blobs[lob->blobno].cursor, body, 0, buf, sizeof buf, &got));
        seen.emplace_back(buf, got);
    };
    const LoopResult r = query("SELECT id, body FROM doc", false);
    ASSERT_EQ(sOKAY, r.rc) << r.info;
    EXPECT_EQ((std::vector<std::string>{"one", "two", "-"}), seen);
}

} // namespace
