// udf_query_fuzz.cpp - query() with arbitrary statement texts and
// arguments, over a small database with rows. The input's first line is
// the list of further arguments (SQL expressions, possibly none), the rest
// the statement text query() runs. The text goes to query() twice: bound
// to a parameter marker (seen when the query runs) and written as a
// literal (checked when the query is compiled). Properties that must hold
// for any input (cut at its first NUL byte): every call gives a code, a
// failure a negative one; a query's rows end, or end in a failure; after
// each statement the connection is out of every function (its nesting
// counters at 0, no out-of-memory exit armed) and query() still answers a
// known question with its known answer.
#include <cstdint>
#include <string>
#include <vector>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "fuzz_sql_session.h"
#include "kivdb.h"
#include "kivsql.h"
#include "kivtrans.h"
#include "kivvalue.h"

namespace {
namespace udf_query_fuzz {

using kivfuzz::check;

constexpr char kDdl[] = "CREATE TABLE t (a INT32 PRIMARY KEY, s VARCHAR(20), d DOUBLE);\n"
                        "CREATE TABLE u (k INT32, t_a INT32, v CHAR(8), KEY (k));\n";

// The most rows fetched from one execution.
constexpr int kMaxRows = 200;

struct Session : kivfuzz::SqlSession {
    Session() : SqlSession("kivfuzz-udfquery") {
        check(kiv_sqlSetCatalog(hdbc, kDdl) == sOKAY);
        check(kiv_sqlOpenDatabase(hdbc, "fu", KIV_OPEN_SHARED) == sOKAY);
        check(kiv_sqlSetOption(hdbc, "autocommit", "1") == sOKAY);
        for (const char *sql : {"INSERT INTO t VALUES (1, 'one', 1.5)", "INSERT INTO t VALUES (2, 'two', NULL)",
                                "INSERT INTO t VALUES (3, NULL, -2.0)", "INSERT INTO u VALUES (10, 1, 'x')",
                                "INSERT INTO u VALUES (11, 1, NULL)", "INSERT INTO u VALUES (12, 3, 'zz')"})
            check(kiv_stmtExecuteDirect(hstmt, sql) == sOKAY);
    }

    // Nothing of a function is left behind on the connection.
    void checkOutOfFunctions() const {
        check(hdbc->udfNest == 0 && hstmt->udfNest == 0);
        check(hdbc->NoMemoryExit == nullptr && hdbc->exitStmt == nullptr);
    }

    // Prepares sql, assigns the markers (the first the text when given,
    // the others their numbers), executes it and fetches its rows.
    void run(const std::string &sql, const std::string *text) {
        KIV_RETCODE rc = kiv_stmtPrepare(hstmt, sql.c_str());
        check(rc == sOKAY || rc < 0);
        checkOutOfFunctions();
        if (rc != sOKAY) return;
        uint16_t nopars = 0;
        check(kiv_stmtGetNumParams(hstmt, &nopars) == sOKAY);
        for (uint16_t p = 1; p <= nopars; ++p) {
            rc = p == 1 && text != nullptr ? kiv_stmtAssignStringParam(hstmt, nullptr, p, text->c_str())
                                           : kiv_stmtAssignInt32Param(hstmt, nullptr, p, p);
            check(rc == sOKAY || rc < 0);
        }
        rc = kiv_stmtExecute(hstmt);
        check(rc == sOKAY || rc < 0);
        checkOutOfFunctions();
        if (rc == sOKAY && hstmt->stype == sqlSELECT) {
            for (int n = 0; n < kMaxRows; ++n) {
                KIV_VALUE *vals = nullptr;
                uint16_t num = 0;
                rc = kiv_stmtFetch(hstmt, &vals, &num);
                check(rc == sOKAY || rc == sNODATA || rc < 0);
                checkOutOfFunctions();
                if (rc != sOKAY) break;
                check(vals != nullptr && num == 1);
            }
        }
        check(kiv_stmtClose(hstmt) == sOKAY);
        (void)kiv_stmtFreeDiagInfo(hstmt); // nothing to report: the area may already be empty
    }

    // query() still gives what it gave before the input.
    void checkKnownAnswer() {
        check(kiv_stmtPrepare(hstmt, "SELECT query('select s from t where a = ?', 2) FROM t WHERE a = 1") == sOKAY);
        check(kiv_stmtExecute(hstmt) == sOKAY);
        KIV_VALUE *vals = nullptr;
        uint16_t num = 0;
        check(kiv_stmtFetch(hstmt, &vals, &num) == sOKAY && num == 1);
        check(vals[0].status == vsOKAY && vals[0].vt.cv != nullptr && std::string(vals[0].vt.cv) == "two");
        check(kiv_stmtClose(hstmt) == sOKAY);
    }
};

// The text as an SQL string literal: quotes doubled.
std::string literal(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

} // namespace udf_query_fuzz
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace udf_query_fuzz;
    static Session s;
    std::string input(reinterpret_cast<const char *>(data), size);
    input = input.c_str(); // cut at the first NUL byte
    const size_t nl = input.find('\n');
    const std::string args = nl == std::string::npos ? std::string() : input.substr(0, nl);
    const std::string text = nl == std::string::npos ? input : input.substr(nl + 1);
    const std::string rest = args.empty() ? ")" : ", " + args + ")";
    s.run("SELECT query(?" + rest + " FROM t WHERE a <= 2", &text);
    s.run("SELECT query(" + literal(text) + rest + " FROM t WHERE a <= 2", nullptr);
    s.checkKnownAnswer();
    return 0;
}
