// import_file_fuzz.cpp - IMPORT over arbitrary files: the first byte picks
// the format (text or XML) and whether import errors are ignored, the
// rest is the file (byte order marks, UTF-16, truncated elements, huge
// attributes, quotes left open, lines of any length). Properties: the
// statement gives sOKAY, sIMPROWERROR (only when errors are ignored) or a
// failure code, never a crash; a failure leaves the table empty (the
// statement's rows are rolled back); a success leaves as many rows as it
// reports, and the connection has no transaction left open.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_sql_session.h"
#include "kivsql.h"
#include "kivvalue.h"

namespace {

using kivfuzz::check;

struct ImportSession : kivfuzz::SqlSession {
    std::string file;
    ImportSession() : SqlSession("kivfuzz-import") {
        check(kiv_sqlSetCatalog(hdbc, "create table t (a integer, b varchar(30) default 'd', c varbinary(8), "
                                      "d date, e double, f clob, g blob);\n") == sOKAY);
        check(kiv_sqlOpenDatabase(hdbc, "fimp", KIV_OPEN_SHARED) == sOKAY);
        check(kiv_sqlSetOption(hdbc, "autocommit", "1") == sOKAY);
        file = root + "/in.dat";
    }
    KIV_RETCODE run(const std::string &sql, uint64_t *rows = nullptr) {
        KIV_STMT s = nullptr;
        check(kiv_sqlAllocStmt(hdbc, &s) == sOKAY);
        KIV_RETCODE rc = kiv_stmtPrepare(s, sql.c_str());
        if (rc == sOKAY) rc = kiv_stmtExecute(s);
        if (rows != nullptr && rc >= 0) check(kiv_stmtGetRowCount(s, rows) == sOKAY);
        check(kiv_stmtFree(s) == sOKAY);
        return rc;
    }
    uint64_t count() {
        KIV_STMT s = nullptr;
        check(kiv_sqlAllocStmt(hdbc, &s) == sOKAY);
        check(kiv_stmtPrepare(s, "SELECT COUNT(*) FROM t") == sOKAY);
        check(kiv_stmtExecute(s) == sOKAY);
        KIV_VALUE *vals = nullptr;
        uint16_t n = 0;
        check(kiv_stmtFetch(s, &vals, &n) == sOKAY && n == 1);
        int64_t c = -1;
        check(kiv_valueGetInt64(&vals[0], &c) == sOKAY && c >= 0);
        check(kiv_stmtFree(s) == sOKAY);
        return static_cast<uint64_t>(c);
    }
};

ImportSession &session() {
    static ImportSession s;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 64 * 1024) return 0;
    ImportSession &s = session();
    const bool xml = (data[0] & 1) != 0;
    const bool ignore = (data[0] & 2) != 0;
    FILE *f = std::fopen(s.file.c_str(), "wb");
    check(f != nullptr);
    check(std::fwrite(data + 1, 1, size - 1, f) == size - 1);
    check(std::fclose(f) == 0);
    check(s.run(ignore ? "SET IGNORE IMPORT ERROR ON" : "SET IGNORE IMPORT ERROR OFF") == sOKAY);
    uint64_t rows = 0;
    const KIV_RETCODE rc =
        s.run(std::string("IMPORT INTO t FROM ") + (xml ? "XML" : "") + " FILE '" + s.file + "'", &rows);
    check(rc == sOKAY || rc < 0 || (ignore && rc == sIMPROWERROR));
    const uint64_t n = s.count();
    if (rc < 0) {
        check(n == 0);
    } else {
        check(n == rows);
    }
    ZSQL_TRANS_TYPE t = transTypeDefault;
    check(kiv_sqlTransStatus(s.hdbc, &t) == sOKAY && t == transTypeNone);
    check(s.run("DELETE FROM t") == sOKAY);
    return 0;
}
