// udf_call_test.cpp - functions called by name from SQL, through the
// public interface: a module's scalar function and aggregate, the system
// functions (query, last_insert_id, last_insert_guid, new_guid), and
// callbacks that misbehave, each of which must end as a clear code with
// its text and never as a crash or a success.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../api/sql_api_run.h"
#include "kivsql.h"
#include "kivvalue.h"

namespace {
namespace udf_call_test {

using kivtest::sqlapi::Fetched;
using kivtest::sqlapi::TextRows;

constexpr char kDdl[] = "create table t (id integer primary key, name varchar(20), qty integer);\n"
                        "create table g (id integer primary key, grp varchar(10), qty integer);\n";

// ---- the module: twice(x), prod(x) and bad(mode) -----------------------------------------

struct Module {
    KIV_DB db = nullptr;          // the connection's database, for bad(7)
    KIV_RETCODE coreCode = sOKAY; // what the core gave bad(7)
    int checks = 0;               // twice()'s check callback calls
};

KIV_RETCODE twiceCheck(KIV_STMT, void *regCtx, uint16_t noargs, const KIV_VALUE *, KIV_TYPE *type, KIV_BOOL_T *det) {
    ++static_cast<Module *>(regCtx)->checks;
    if (noargs != 1) return eSQL_UDFNOARGS;
    *type = KIV_INT64;
    *det = KIV_TRUE;
    return sOKAY;
}

KIV_RETCODE twiceCall(KIV_STMT, void *, void *, uint16_t noargs, const KIV_VALUE *args, KIV_VALUE *result) {
    if (noargs != 1) return eSQL_UDFNOARGS;
    if (args[0].status != vsOKAY) {
        kiv_valueInitAndSetNull(result);
        result->type = KIV_INT64;
        return sOKAY;
    }
    int64_t n = 0;
    const KIV_RETCODE rc = kiv_valueGetInt64(&args[0], &n);
    if (rc != sOKAY) return rc;
    kiv_valueSetInt64(result, 2 * n);
    return sOKAY;
}

// prod's context: the running product and whether a value came.
struct ProdCtx {
    int64_t product;
    int64_t count;
};

KIV_RETCODE prodAcc(KIV_STMT, void *, void *ctx, uint16_t noargs, const KIV_VALUE *args) {
    if (noargs != 1) return eSQL_UDFNOARGS;
    auto *p = static_cast<ProdCtx *>(ctx);
    if (args[0].status != vsOKAY) return sOKAY;
    int64_t n = 0;
    const KIV_RETCODE rc = kiv_valueGetInt64(&args[0], &n);
    if (rc != sOKAY) return rc;
    p->product = p->count == 0 ? n : p->product * n;
    ++p->count;
    return sOKAY;
}

KIV_RETCODE prodResult(KIV_STMT, void *, void *ctx, KIV_VALUE *result) {
    const auto *p = static_cast<const ProdCtx *>(ctx);
    if (p->count == 0) {
        kiv_valueInitAndSetNull(result);
        result->type = KIV_INT64;
    } else {
        kiv_valueSetInt64(result, p->product);
    }
    return sOKAY;
}

KIV_RETCODE prodReset(KIV_STMT, void *, void *ctx) {
    *static_cast<ProdCtx *>(ctx) = ProdCtx{};
    return sOKAY;
}

// bad(mode): each mode misbehaves in its own way.
KIV_RETCODE badCall(KIV_STMT hstmt, void *regCtx, void *, uint16_t, const KIV_VALUE *args, KIV_VALUE *result) {
    int64_t mode = 0;
    if (kiv_valueGetInt64(&args[0], &mode) != sOKAY) return eSQL_UDFARG;
    auto *m = static_cast<Module *>(regCtx);
    switch (mode) {
        case 1: // a failure with its text
            (void)kiv_valueSetString(result, "went wrong here");
            return eSQL_UDF;
        case 2: // a failure that names its code
            kiv_valueSetInt16(result, static_cast<int16_t>(eDIVBY0));
            return eDIVBY0;
        case 3: // success without a result
            return sOKAY;
        case 4: // a failure whose result is neither text nor code
            kiv_valueSetDouble(result, 1.5);
            return eSQL_UDF;
        case 5: { // the statement it runs in, executed again
            const KIV_RETCODE rc = kiv_stmtExecute(hstmt);
            kiv_valueSetInt16(result, static_cast<int16_t>(rc));
            return rc != sOKAY ? rc : eSQL_SYSTEM;
        }
        case 6: { // a value call refused
            const KIV_RETCODE rc = kiv_stmtValCopy(hstmt, nullptr, &args[0]);
            kiv_valueSetInt16(result, static_cast<int16_t>(rc));
            return rc != sOKAY ? rc : eSQL_SYSTEM;
        }
        case 7: { // a core call that fails: its code comes back here
            KIV_COLUMN_VALUE v{};
            m->coreCode = kiv_dbInsertRowByValue(m->db, 0x7FFF0000u, &v, 1, nullptr);
            kiv_valueSetInt16(result, static_cast<int16_t>(m->coreCode));
            return m->coreCode != sOKAY ? m->coreCode : eSQL_SYSTEM;
        }
        default:
            kiv_valueSetInt64(result, mode);
            return sOKAY;
    }
}

UDFLOADTABLE row(const char *name, KIV_TYPE type) {
    UDFLOADTABLE r{};
    std::strncpy(r.udfName, name, sizeof r.udfName - 1);
    r.udfType = type;
    return r;
}

// The rows of the module, in a static array: the connection keeps a
// reference.
std::vector<UDFLOADTABLE> moduleRows() {
    UDFLOADTABLE twice = row("twice", KIV_INT64);
    twice.udfCheck = twiceCheck;
    twice.udfScalarCall = twiceCall;
    UDFLOADTABLE prod = row("prod", KIV_INT64);
    prod.udfAggCall = prodAcc;
    prod.udfAggResult = prodResult;
    prod.udfAggReset = prodReset;
    UDFLOADTABLE bad = row("bad", KIV_INT64);
    bad.udfScalarCall = badCall;
    return {twice, prod, bad};
}

// Counts the connection's error callbacks and keeps the last one.
struct ErrorLog {
    int calls = 0;
    KIV_RETCODE last = sOKAY;
    std::string message;
};

KIV_RETCODE logError(KIV_SQL, KIV_RETCODE code, const char *message, void *data) {
    auto *log = static_cast<ErrorLog *>(data);
    ++log->calls;
    log->last = code;
    log->message = message != nullptr ? message : "";
    return code;
}

class UdfCall : public kivtest::sqlapi::SqlApiTest {
  protected:
    const char *ddl() const override { return kDdl; }
    void loadRows() override {
        insertRows("t", {"id", "name", "qty"}, {{1, "a", 10}, {2, "b", 30}, {3, "c", nullptr}});
        insertRows("g", {"id", "grp", "qty"}, {{1, "x", 2}, {2, "y", 5}, {3, "x", 3}, {4, "y", 7}, {5, "x", 4}});
    }
    void SetUp() override {
        SqlApiTest::SetUp();
        if (HasFatalFailure()) return;
        rows_ = moduleRows();
        module_.db = db_;
        ASSERT_EQ(sOKAY, kiv_sqlRegisterUDFs(hdbc_, static_cast<uint16_t>(rows_.size()), rows_.data(), &module_,
                                             sizeof(ProdCtx)));
    }
    // The single value of a query that must give one row of one column.
    std::string value(const std::string &sql) {
        const Fetched f = query(sql);
        EXPECT_EQ(sOKAY, f.rc) << sql << ": " << f.failure();
        if (f.rows.size() != 1 || f.rows[0].size() != 1) {
            ADD_FAILURE() << sql << " gave " << kivtest::sqlapi::rowsText(f.rows);
            return "";
        }
        return f.rows[0][0];
    }
    // Executes sql on a statement of its own and fetches the first row's
    // first column as a raw value.
    KIV_RETCODE firstValue(const std::string &sql, KIV_VALUE *out, std::string *info) {
        KIV_STMT s = stmt();
        KIV_RETCODE rc = kiv_stmtPrepare(s, sql.c_str());
        if (rc == sOKAY) rc = kiv_stmtExecute(s);
        KIV_VALUE *vals = nullptr;
        uint16_t num = 0;
        if (rc == sOKAY) rc = kiv_stmtFetch(s, &vals, &num);
        if (rc == sOKAY && num >= 1) {
            *out = vals[0];
            if (vals[0].status == vsOKAY && vals[0].type == KIV_UUID) {
                uuid_ = *vals[0].vt.uuid;
                out->vt.uuid = &uuid_;
            }
        }
        if (rc != sOKAY && info != nullptr) *info = lastInfo();
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return rc;
    }
    std::vector<UDFLOADTABLE> rows_;
    Module module_;
    KIV_UUID_T uuid_{};
};

// ---- a module's functions --------------------------------------------------------------

TEST_F(UdfCall, ScalarAndAggregateOfAModule) {
    EXPECT_EQ("20", value("SELECT twice(qty) FROM t WHERE id = 1"));
    EXPECT_EQ("300", value("SELECT prod(qty) FROM t WHERE qty IS NOT NULL"));
    // NULLs reach the aggregate, which passes over them itself.
    EXPECT_EQ("300", value("SELECT prod(qty) FROM t"));
    // Over no rows the aggregate's own answer for an empty group.
    EXPECT_EQ("NULL", value("SELECT prod(qty) FROM t WHERE id > 100"));
    // The function inside an expression, on every row, and in WHERE.
    const Fetched f = query("SELECT id, twice(qty) + 1 FROM t WHERE twice(id) >= 4 ORDER BY id");
    ASSERT_EQ(sOKAY, f.rc) << f.failure();
    EXPECT_EQ((TextRows{{"2", "61"}, {"3", "NULL"}}), f.rows);
    // Names are matched without regard to case; the check typed the call.
    EXPECT_EQ("14", value("SELECT TWICE(7) FROM t WHERE id = 1"));
    EXPECT_GT(module_.checks, 0);
}

TEST_F(UdfCall, FunctionResultsSortedAndGrouped) {
    // The results' room in sort and group records comes from the declared
    // types: a text of query() and a BIGINT of twice() must fit.
    const Fetched sorted = query("SELECT query('select name from t where id = ?', id) FROM t ORDER BY 1 DESC");
    ASSERT_EQ(sOKAY, sorted.rc) << sorted.failure();
    EXPECT_EQ((TextRows{{"c"}, {"b"}, {"a"}}), sorted.rows);
    const Fetched grouped = query("SELECT twice(qty), count(*) FROM t GROUP BY 1 ORDER BY 1");
    ASSERT_EQ(sOKAY, grouped.rc) << grouped.failure();
    EXPECT_EQ((TextRows{{"NULL", "1"}, {"20", "1"}, {"60", "1"}}), grouped.rows);
    const Fetched distinct = query("SELECT DISTINCT query('select grp from g where id = ?', id) FROM g ORDER BY 1");
    ASSERT_EQ(sOKAY, distinct.rc) << distinct.failure();
    EXPECT_EQ((TextRows{{"x"}, {"y"}}), distinct.rows);
}

TEST_F(UdfCall, AggregateOfAModulePerGroup) {
    // Groups in key order and hashed groups: each group's product from a
    // context that starts empty.
    const Fetched sorted = query("SELECT grp, prod(qty) FROM g GROUP BY grp ORDER BY grp");
    ASSERT_EQ(sOKAY, sorted.rc) << sorted.failure();
    EXPECT_EQ((TextRows{{"x", "24"}, {"y", "35"}}), sorted.rows);
    // DISTINCT passes each value once: every row of g twice, 2 and 3 once.
    EXPECT_EQ("36", value("SELECT prod(g.qty) FROM t, g WHERE t.id <= 2 AND g.qty < 4"));
    EXPECT_EQ("6", value("SELECT prod(DISTINCT g.qty) FROM t, g WHERE t.id <= 2 AND g.qty < 4"));
    // Grouped by a column the rows come sorted by (the key): one group per row.
    const Fetched byKey = query("SELECT id, prod(qty) FROM g GROUP BY id ORDER BY id");
    ASSERT_EQ(sOKAY, byKey.rc) << byKey.failure();
    EXPECT_EQ((TextRows{{"1", "2"}, {"2", "5"}, {"3", "3"}, {"4", "7"}, {"5", "4"}}), byKey.rows);
    // With HAVING on the aggregate and a built-in aggregate beside it.
    const Fetched having = query("SELECT grp, count(*), prod(qty) FROM g GROUP BY grp HAVING prod(qty) > 30");
    ASSERT_EQ(sOKAY, having.rc) << having.failure();
    EXPECT_EQ((TextRows{{"y", "2", "35"}}), having.rows);
}

TEST_F(UdfCall, CompileTimeRefusals) {
    struct Case {
        const char *sql;
        KIV_RETCODE rc;
    };
    const Case cases[] = {
        {"SELECT twice(1, 2) FROM t", eSQL_UDFNOARGS},   // the check's own refusal
        {"SELECT prod(qty, id) FROM t", eSQL_UDFNOARGS}, // an aggregate takes one argument
        {"SELECT id FROM t WHERE prod(qty) > 1", eSQL_WHERECALCS},
        {"SELECT twice(DISTINCT qty) FROM t", eSQL_NOTUDFAGG},
        {"SELECT nosuch(qty) FROM t", eSQL_NOPROC},
        {"SELECT query('update t set qty = 1') FROM t", eSQL_UDFARG},
        {"SELECT query('select id, name from t') FROM t", eSQL_UDFARG},
        {"SELECT query('select name from t where id = ?') FROM t", eSQL_UDFNOARGS},
        {"SELECT last_insert_id('nosuchtable') FROM t", eTABNOTFOUND},
        {"SELECT last_insert_id(1) FROM t", eSQL_UDFARG},
        {"SELECT new_guid(1) FROM t", eSQL_UDFNOARGS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        KIV_STMT s = stmt();
        EXPECT_EQ(c.rc, kiv_stmtPrepare(s, c.sql)) << lastInfo();
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
    }
}

// ---- the system functions --------------------------------------------------------------

TEST_F(UdfCall, QueryRunsAOneColumnSelect) {
    EXPECT_EQ("b", value("SELECT query('select name from t where id = ?', 2) FROM t WHERE id = 1"));
    EXPECT_EQ("NULL", value("SELECT query('select name from t where id = ?', 9) FROM t WHERE id = 1"));
    // The argument is taken from the outer row, once per row.
    const Fetched f = query("SELECT id, query('select qty from g where id = ?', id) FROM t ORDER BY id");
    ASSERT_EQ(sOKAY, f.rc) << f.failure();
    EXPECT_EQ((TextRows{{"1", "2"}, {"2", "5"}, {"3", "3"}}), f.rows);
    // Functions inside the text run too, and so does an aggregate.
    EXPECT_EQ("60", value("SELECT query('select twice(qty) from t where id = ?', 2) FROM t WHERE id = 1"));
    EXPECT_EQ("840", value("SELECT query('select prod(qty) from g') FROM t WHERE id = 1"));
    // The outer statement goes on reading its own rows afterwards.
    const Fetched all = query("SELECT name, query('select count(*) from g where qty > ?', qty) FROM t ORDER BY id");
    ASSERT_EQ(sOKAY, all.rc) << all.failure();
    EXPECT_EQ((TextRows{{"a", "0"}, {"b", "0"}, {"c", "0"}}), all.rows);
}

TEST_F(UdfCall, QueryOfATextKnownWhenItRuns) {
    KIV_STMT s = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(s, "SELECT query(?, 2) FROM t WHERE id = 1")) << lastInfo();
    struct Case {
        const char *text;
        KIV_RETCODE rc;
        const char *expect; // the value, or a part of the message
    };
    const Case cases[] = {
        {"select name from t where id = ?", sOKAY, "b"},
        {"update t set qty = ?", eSQL_UDF, "query() must specify a SELECT statement"},
        {"select name from t", eSQL_UDF, "query() must pass one argument per parameter marker"},
        {"select name, qty from t where id = ?", eSQL_UDF, "query() has more than one result column"},
        // The nested statement's own failure, with its own message.
        {"select name from nosuchtable where id = ?", eTABNOTFOUND, "NOSUCHTABLE"},
        {"this is no sql ?", eSYNTAX, "THIS"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(sOKAY, kiv_stmtAssignStringParam(s, nullptr, 1, c.text));
        const Fetched f = execFetch(s);
        ASSERT_EQ(c.rc, f.rc) << f.failure();
        if (c.rc == sOKAY) {
            EXPECT_EQ((TextRows{{c.expect}}), f.rows);
        } else {
            EXPECT_NE(std::string::npos, f.info.find(c.expect)) << f.info;
        }
    }
    // Nothing was changed by the refused UPDATE.
    EXPECT_EQ((TextRows{{"10"}, {"30"}, {"NULL"}}), query("SELECT qty FROM t ORDER BY id").rows);
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
}

TEST_F(UdfCall, LastInsertIdAndGuids) {
    KIV_VALUE v{};
    std::string info;
    EXPECT_EQ(eSQL_NOINSERTID, firstValue("SELECT last_insert_id() FROM t WHERE id = 1", &v, &info)) << info;
    EXPECT_NE(std::string::npos, info.find("last_insert_id")) << info;
    EXPECT_EQ(eSQL_NOINSERTID, firstValue("SELECT last_insert_id('t') FROM t WHERE id = 1", &v, &info)) << info;

    KIV_STMT ins = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(ins, "INSERT INTO t VALUES (4, 'd', 40)")) << lastInfo();
    KIV_ROWID_T rid = 0;
    ASSERT_EQ(sOKAY, kiv_stmtGetRowid(ins, nullptr, &rid));
    ASSERT_NE(0u, rid);
    EXPECT_EQ(sOKAY, kiv_stmtFree(ins));
    ASSERT_EQ(sOKAY, firstValue("SELECT last_insert_id() FROM t WHERE id = 1", &v, &info)) << info;
    EXPECT_EQ(KIV_ROWID, v.type);
    EXPECT_EQ(rid, v.vt.ridv);
    ASSERT_EQ(sOKAY, firstValue("SELECT last_insert_id('t') FROM t WHERE id = 1", &v, &info)) << info;
    EXPECT_EQ(rid, v.vt.ridv);
    // A table without an insert of this connection has none.
    EXPECT_EQ(eSQL_NOINSERTID, firstValue("SELECT last_insert_id('g') FROM t WHERE id = 1", &v, &info)) << info;

    ASSERT_EQ(sOKAY, firstValue("SELECT new_guid() FROM t WHERE id = 1", &v, &info)) << info;
    ASSERT_EQ(KIV_UUID, v.type);
    const KIV_UUID_T made = uuid_;
    ASSERT_EQ(sOKAY, firstValue("SELECT last_insert_guid() FROM t WHERE id = 1", &v, &info)) << info;
    ASSERT_EQ(KIV_UUID, v.type);
    EXPECT_EQ(0, std::memcmp(&made, &uuid_, sizeof made));
    // Each call makes a new one.
    ASSERT_EQ(sOKAY, firstValue("SELECT new_guid() FROM t WHERE id = 1", &v, &info)) << info;
    EXPECT_NE(0, std::memcmp(&made, &uuid_, sizeof made));
}

// ---- stored functions ------------------------------------------------------------------

TEST_F(UdfCall, StoredFunctions) {
    KIV_STMT s = stmt();
    const char *creates[] = {
        "CREATE FUNCTION dbl(x INT) RETURNS INT RETURN x * 2",
        "CREATE FUNCTION noret(x INT) RETURNS INT BEGIN DECLARE y INT; SET y = x; END",
        "CREATE FUNCTION self(x INT) RETURNS INT RETURN self(x - 1)",
        "CREATE FUNCTION viadbl(x INT) RETURNS INT RETURN dbl(x) + 1",
        // A text result, made in the call's own memory.
        "CREATE FUNCTION tag(x INT) RETURNS VARCHAR(30) RETURN CONCAT('row-', x)",
        // A body that reads a table through a cursor, and one that fails.
        "CREATE FUNCTION withq(x INT) RETURNS INT BEGIN DECLARE y INT; DECLARE c CURSOR FOR SELECT qty FROM g "
        "WHERE id = x; OPEN c; FETCH c INTO y; CLOSE c; RETURN x + 100 * y; END",
        "CREATE FUNCTION fails(x INT) RETURNS INT RETURN x / 0",
        "CREATE PROCEDURE usedbl(IN a INT, OUT b INT) SET b = dbl(a) + 1",
    };
    for (const char *c : creates) ASSERT_EQ(sOKAY, kiv_stmtExecuteDirect(s, c)) << c << ": " << lastInfo();
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));

    struct Rows {
        const char *sql;
        TextRows rows;
    };
    const Rows rows[] = {
        {"SELECT dbl(id) FROM t ORDER BY id", {{"2"}, {"4"}, {"6"}}},
        // Inside an expression, with a NULL argument, one function calling
        // another, in WHERE.
        {"SELECT id, dbl(qty) + 1 FROM t ORDER BY id", {{"1", "21"}, {"2", "61"}, {"3", "NULL"}}},
        {"SELECT viadbl(qty) FROM t WHERE id = 1", {{"21"}}},
        {"SELECT id FROM t WHERE dbl(id) > 3 ORDER BY id", {{"2"}, {"3"}}},
        {"SELECT name FROM t WHERE dbl(qty) = 60", {{"b"}}},
        {"SELECT tag(id), name FROM t ORDER BY name DESC", {{"row-3", "c"}, {"row-2", "b"}, {"row-1", "a"}}},
        {"SELECT withq(id), name FROM t ORDER BY id", {{"201", "a"}, {"502", "b"}, {"303", "c"}}},
        // Over another table's rows, joined.
        {"SELECT t.id, dbl(g.qty) FROM t, g WHERE g.id = t.id ORDER BY t.id", {{"1", "4"}, {"2", "10"}, {"3", "6"}}},
    };
    for (const Rows &r : rows) {
        SCOPED_TRACE(r.sql);
        const Fetched f = query(r.sql);
        ASSERT_EQ(sOKAY, f.rc) << f.failure();
        EXPECT_EQ(r.rows, f.rows);
    }

    struct Case {
        const char *sql;
        KIV_RETCODE rc;
    };
    const Case cases[] = {
        {"SELECT noret(id) FROM t WHERE id = 1", eSQL_NORETURNVAL},
        {"SELECT self(id) FROM t WHERE id = 1", eSQL_RECURSIVEPROC},
        {"SELECT fails(id) FROM t WHERE id = 1", eDIVBY0},
        {"SELECT id FROM t WHERE fails(id) = 1", eDIVBY0},
        {"SELECT dbl(id, id) FROM t", eSQL_NUMARGS},
        {"SELECT dbl(DISTINCT id) FROM t", eSQL_NOTUDFAGG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        const Fetched r = query(c.sql);
        EXPECT_EQ(c.rc, r.rc) << r.failure();
    }
    // The statement that ran them is usable afterwards.
    EXPECT_EQ("4", value("SELECT dbl(id) FROM t WHERE id = 2"));

    // A procedure's statement calling a function, through CALL.
    KIV_STMT c = stmt();
    ASSERT_EQ(sOKAY, kiv_stmtPrepare(c, "CALL usedbl(?, ?)")) << lastInfo();
    int32_t a = 20;
    int64_t alen = sizeof a;
    int32_t b = 0;
    int64_t blen = sizeof b;
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(c, 1, parINPUT, KIV_INT32, &a, sizeof a, &alen));
    ASSERT_EQ(sOKAY, kiv_stmtBindParameter(c, 2, parOUTPUT, KIV_INT32, &b, sizeof b, &blen));
    ASSERT_EQ(sOKAY, kiv_stmtExecute(c)) << lastInfo();
    EXPECT_EQ(41, b);
    EXPECT_EQ(sOKAY, kiv_stmtFree(c));
}

// ---- callbacks that misbehave ----------------------------------------------------------

TEST_F(UdfCall, MisbehavingCallbacksEndAsCodesWithTheirText) {
    ErrorLog log;
    ASSERT_EQ(sOKAY, kiv_sqlSetErrorCallback(hdbc_, logError, &log));
    struct Case {
        int mode;
        KIV_RETCODE rc;
        const char *text;
    };
    const Case cases[] = {
        {1, eSQL_UDF, "bad() went wrong here"},
        {2, eDIVBY0, "in bad()"},
        {3, eSQL_UDF, "bad()"},
        {4, eSQL_UDF, "invalid return code from bad()"},
        // The refusals inside the callback were recorded first: their
        // conditions stand for the code.
        {5, eSQL_NOTINUDF, ""},
        {6, eINVNULLARG, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        log = ErrorLog{};
        const Fetched f = query("SELECT bad(" + std::to_string(c.mode) + ") FROM t WHERE id = 1");
        EXPECT_EQ(c.rc, f.rc) << f.failure();
        EXPECT_NE(std::string::npos, f.info.find(c.text)) << f.info;
        // The application hears of it for the statement, with its code.
        EXPECT_EQ(c.rc, log.last);
        EXPECT_LE(1, log.calls);
        // The connection is usable afterwards.
        EXPECT_EQ("8", value("SELECT bad(8) FROM t WHERE id = 1"));
    }
    ASSERT_EQ(sOKAY, kiv_sqlSetErrorCallback(hdbc_, nullptr, nullptr));
}

TEST_F(UdfCall, CoreErrorsInsideACallbackComeBackAsCodes) {
    ErrorLog log;
    ASSERT_EQ(sOKAY, kiv_sqlSetErrorCallback(hdbc_, logError, &log));
    const Fetched f = query("SELECT bad(7) FROM t WHERE id = 1");
    ASSERT_LT(module_.coreCode, 0);
    // The callback got the core's code (it was not raised past it) and
    // returned it; the statement reports that code, once.
    EXPECT_EQ(module_.coreCode, f.rc) << f.failure();
    EXPECT_EQ(1, log.calls);
    EXPECT_EQ(module_.coreCode, log.last);
    ASSERT_EQ(sOKAY, kiv_sqlSetErrorCallback(hdbc_, nullptr, nullptr));
    // The core's errors are raised again outside the function: a row that
    // breaks the key is refused by the core through SQL as before.
    KIV_STMT s = stmt();
    EXPECT_EQ(eDUPLICATE, kiv_stmtExecuteDirect(s, "INSERT INTO t VALUES (1, 'x', 1)")) << lastInfo();
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
}

} // namespace udf_call_test
} // namespace
