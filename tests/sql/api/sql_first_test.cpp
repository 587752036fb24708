// sql_first_test.cpp - the first whole use of SQL through the public
// interface: a table of three rows, a range query fetched to its end and
// one fetch too many, a query with a parameter bound, re-executed after
// the variable changed and then given assigned values, COUNT(*) with and
// without a condition, and a prepare refused while a query's result is
// still open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psp/psp.h"
#include "sql_api_run.h"

namespace {

namespace sql_first {

using kivtest::sqlapi::TextRows;

class SqlFirstTest : public kivtest::sqlapi::SqlApiTest {
  protected:
    const char *ddl() const override {
        return "create table t (id integer primary key, name varchar(20), qty integer);\n";
    }
    void loadRows() override {
        insertRows("t", {"id", "name", "qty"}, {{1, "a", 10}, {2, "b", nullptr}, {3, "c", 30}});
    }

    static ZSQL_STMT_STATE stateOf(KIV_STMT s) {
        ZSQL_STMT_STATE st = SS_NODATA;
        EXPECT_EQ(sOKAY, kiv_stmtGetStmtState(s, &st));
        return st;
    }
    // One fetch: its code and, with a row, the row as text.
    static KIV_RETCODE fetchOne(KIV_STMT s, std::vector<std::string> *row) {
        KIV_VALUE *vals = nullptr;
        uint16_t num = 0;
        const KIV_RETCODE rc = kiv_stmtFetch(s, &vals, &num);
        row->clear();
        if (rc == sOKAY)
            for (uint16_t c = 0; c < num; ++c) row->push_back(kivtest::sqlapi::renderValue(vals[c]));
        return rc;
    }
};

TEST_F(SqlFirstTest, RangeInDescendingOrderEndsWithNoDataThenRefusesAFetch) {
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT id, name FROM t WHERE id BETWEEN 2 AND 3 ORDER BY id DESC"));
    EXPECT_EQ(SS_PREPARED, stateOf(s));
    uint16_t nocols = 0;
    ASSERT_EQ(sOKAY, kiv_stmtExecuteEx(s, &nocols, nullptr, nullptr, nullptr)) << lastInfo();
    EXPECT_EQ(2, nocols);
    EXPECT_EQ(SS_EXECUTED, stateOf(s));

    std::vector<std::string> row;
    ASSERT_EQ(sOKAY, fetchOne(s, &row)) << lastInfo();
    EXPECT_EQ((std::vector<std::string>{"3", "c"}), row);
    EXPECT_EQ(SS_FETCHING, stateOf(s));
    ASSERT_EQ(sOKAY, fetchOne(s, &row)) << lastInfo();
    EXPECT_EQ((std::vector<std::string>{"2", "b"}), row);
    EXPECT_EQ(sNODATA, fetchOne(s, &row));
    EXPECT_EQ(SS_PREPARED, stateOf(s));
    EXPECT_EQ(eSQL_NOSETATTR, fetchOne(s, &row));
    EXPECT_EQ(SS_PREPARED, stateOf(s));

    // Still prepared: executing again gives the same rows.
    EXPECT_EQ((TextRows{{"3", "c"}, {"2", "b"}}), execFetch(s).rows);
}

TEST_F(SqlFirstTest, ParameterBoundThenAssigned) {
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT name FROM t WHERE id = ?"));
    int32_t id = 2;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(s, 1, parINPUT, KIV_INT32, &id, sizeof id, nullptr)) << lastInfo();
    kivtest::sqlapi::Fetched r = execFetch(s);
    EXPECT_EQ(sOKAY, r.rc) << r.failure();
    EXPECT_EQ((TextRows{{"b"}}), r.rows);

    // The bound variable is read again at every execute.
    id = 3;
    r = execFetch(s);
    EXPECT_EQ(sOKAY, r.rc) << r.failure();
    EXPECT_EQ((TextRows{{"c"}}), r.rows);

    // A text assigned to the integer marker is converted at once, and the
    // assignment replaces the binding: the variable is not read any more.
    ASSERT_EQ(sOKAY, kiv_stmtAssignStringParam(s, nullptr, 1, "3")) << lastInfo();
    id = 1;
    r = execFetch(s);
    EXPECT_EQ(sOKAY, r.rc) << r.failure();
    EXPECT_EQ((TextRows{{"c"}}), r.rows);

    // A text that is no number fails the assignment itself, with the code
    // of its conversion to the marker's type.
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    ASSERT_NE(nullptr, tag);
    KIV_VALUE converted;
    kiv_valueInit(&converted);
    const KIV_RETCODE conversion = kiv_valueConvertFromBuffer(&converted, KIV_INT32, 0, "x", KIV_CHAR, 2, KIV_YYYYMMDD,
                                                              '-', KIV_HHMMSSFFFF, 0, tag);
    PSP_FREE_TAG(tag);
    ASSERT_LT(conversion, 0) << "'x' converts to an integer";
    EXPECT_EQ(conversion, kiv_stmtAssignStringParam(s, nullptr, 1, "x"));
}

TEST_F(SqlFirstTest, CountStarWithAndWithoutCondition) {
    const kivtest::sqlapi::Fetched all = query("SELECT COUNT(*) FROM t");
    EXPECT_EQ(sOKAY, all.rc) << all.failure();
    EXPECT_EQ((TextRows{{"3"}}), all.rows);
    const kivtest::sqlapi::Fetched nulls = query("SELECT COUNT(*) FROM t WHERE qty IS NULL");
    EXPECT_EQ(sOKAY, nulls.rc) << nulls.failure();
    EXPECT_EQ((TextRows{{"1"}}), nulls.rows);
}

TEST_F(SqlFirstTest, PrepareRefusedWhileAResultIsOpen) {
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT id FROM t ORDER BY id"));
    ASSERT_EQ(sOKAY, kiv_stmtExecute(s)) << lastInfo();
    // Executed, nothing fetched yet.
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtPrepare(s, "SELECT name FROM t"));
    std::vector<std::string> row;
    ASSERT_EQ(sOKAY, fetchOne(s, &row)) << lastInfo();
    EXPECT_EQ((std::vector<std::string>{"1"}), row);
    // Fetched part way.
    EXPECT_EQ(eSQL_INVSTATE, kiv_stmtPrepare(s, "SELECT name FROM t"));
    // The refused prepares left the result as it was.
    const kivtest::sqlapi::Fetched rest = fetchAll(s);
    EXPECT_EQ(sOKAY, rest.rc) << rest.failure();
    EXPECT_EQ((TextRows{{"2"}, {"3"}}), rest.rows);
    // Fetched to its end the statement takes a new text.
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT name FROM t WHERE id = 1"));
    EXPECT_EQ((TextRows{{"a"}}), execFetch(s).rows);
}

} // namespace sql_first

} // namespace
