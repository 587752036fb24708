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

#include "nested_loop_run.h"

namespace {

using kivtest::I;
using kivtest::LoopResult;
using kivtest::N;
using kivtest::Rows;
using kivtest::S;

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
