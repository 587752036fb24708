// sql_stmt_fuzz.cpp - database, DDL, transaction, lock and SET statements
// mixed with INSERT, UPDATE, DELETE and SELECT, run over a small database.
// The input is statement text (cut at its first NUL byte), split at ';'
// into at most kMaxStatements statements. Each input starts on a fresh
// connection with one fresh database, fstmt: two tables joined by a
// reference, with a few rows. Statements of other kinds (routines,
// triggers, import, export, unions of databases) compile but are not run,
// nor is a text that names a path or another server ('/', '\', '|', '@'),
// so that an input never reaches outside its scratch document root.
// Properties that must hold for any text: each prepare, execute and fetch
// gives a status or an error code that the error table knows, never a
// crash; a query prepared before the statements and run again after each
// DDL statement gives its rows or an error code; releasing the connection
// succeeds whatever the statements left open; after that every database in
// the document root opens again on a new connection and each of its tables
// reads to its end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "fuzz_sql_session.h"
#include "kiverrors.h"
#include "kivsql.h"

namespace {

using kivfuzz::check;

constexpr size_t kMaxStatements = 32;
constexpr size_t kMaxFetches = 2000;
constexpr const char *kStmtDb = "fstmt";

constexpr char kStmtDdl[] = "CREATE DOMAIN amount AS DECIMAL(10, 2) DEFAULT 0;\n"
                            "CREATE TABLE t1 (a INT32 PRIMARY KEY, b VARCHAR(20), c amount);\n"
                            "CREATE TABLE t2 (id INT32 PRIMARY KEY, a INT32 REFERENCES t1 ON DELETE CASCADE, "
                            "d DATE, note CLOB, KEY (d));\n";

constexpr const char *kStmtRows[] = {
    "INSERT INTO t1 VALUES (1, 'one', 1.50)",
    "INSERT INTO t1 VALUES (2, 'two', NULL)",
    "INSERT INTO t1 (a) VALUES (3)",
    "INSERT INTO t2 VALUES (10, 1, DATE '2024-01-05', 'first')",
    "INSERT INTO t2 VALUES (11, 1, NULL, NULL)",
    "INSERT INTO t2 VALUES (12, 2, DATE '2023-12-31', 'second')",
};

// A code a call may give: success, a status, or an error of the table.
bool knownCode(KIV_RETCODE rc) {
    if (rc >= 0) return true;
    const char *state = nullptr, *text = nullptr;
    return kiv_getErrorMsg(rc, &state, &text) == sOKAY;
}

void requireCode(KIV_RETCODE rc, const std::string &sql, const char *what) {
    if (knownCode(rc)) return;
    std::fprintf(stderr, "sql_stmt: %s gave %d, a code without an entry:\n  %s\n", what, static_cast<int>(rc),
                 sql.c_str());
    std::abort();
}

// The kinds the target runs: those of databases, DDL, transactions, locks
// and settings, and the row statements around them.
bool runnable(STMT_TYPE t) {
    switch (t) {
        case sqlOPEN:
        case sqlCLOSE:
        case sqlSELECT:
        case sqlINSERT:
        case sqlUPDATE:
        case sqlDELETE:
        case sqlSTART:
        case sqlCOMMIT:
        case sqlSAVEPOINT:
        case sqlRELEASE:
        case sqlROLLBACK:
        case sqlPRECOMMIT:
        case sqlSET:
        case sqlUNSET:
        case sqlSETSTATS:
        case sqlUNSETSTATS:
        case sqlLOCK:
        case sqlUNLOCK:
        case sqlINITDB:
        case sqlDROPDB:
        case sqlUPDSTATS:
        case sqlSETDBENC:
        case sqlDDL:
            return true;
        default:
            return false;
    }
}

// Runs a prepared statement and fetches what it gives to its end (or
// kMaxFetches rows); the first failure's code, else sOKAY.
KIV_RETCODE executeAndFetch(KIV_STMT h, const std::string &sql) {
    uint16_t nocols = 0;
    KIV_RETCODE rc = kiv_stmtExecuteEx(h, &nocols, nullptr, nullptr, nullptr);
    requireCode(rc, sql, "execute");
    if (rc < 0) return rc;
    for (size_t n = 0; nocols > 0 && n < kMaxFetches; ++n) {
        KIV_VALUE *values = nullptr;
        uint16_t num = 0;
        rc = kiv_stmtFetch(h, &values, &num);
        requireCode(rc, sql, "fetch");
        if (rc == sNODATA) break;
        if (rc < 0) {
            (void)kiv_stmtClose(h); // the failure is the result
            return rc;
        }
        check(num == nocols);
    }
    requireCode(kiv_stmtClose(h), sql, "close");
    return sOKAY;
}

// One statement of the input: prepared, and run when it is of a kind the
// target runs. Its type in *type (sqlNOSTMT when it did not compile).
void runStatement(KIV_SQL hdbc, const std::string &sql, STMT_TYPE *type) {
    *type = sqlNOSTMT;
    KIV_STMT h = nullptr;
    check(kiv_sqlAllocStmt(hdbc, &h) == sOKAY);
    const KIV_RETCODE rc = kiv_stmtPrepare(h, sql.c_str());
    requireCode(rc, sql, "prepare");
    if (rc >= 0) {
        check(kiv_stmtGetStmtType(h, type) == sOKAY);
        if (runnable(*type)) (void)executeAndFetch(h, sql); // any code will do
    }
    check(kiv_stmtFree(h) == sOKAY);
}

// A text the target leaves alone: one that could name a path or a server.
bool reachesOut(const std::string &sql) { return sql.find_first_of("/\\|@") != std::string::npos; }

// The input's statements: its text up to the first NUL, split at ';'.
std::vector<std::string> statementsOf(const uint8_t *data, size_t size) {
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = 0; i < size && data[i] != 0 && out.size() < kMaxStatements; ++i) {
        if (data[i] != ';') {
            cur += static_cast<char>(data[i]);
            continue;
        }
        out.push_back(cur);
        cur.clear();
    }
    if (out.size() < kMaxStatements && cur.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(cur);
    return out;
}

// A name in quotes q, a quote inside it doubled.
std::string quoted(const std::string &name, char q) {
    std::string out(1, q);
    for (char c : name) {
        if (c == q) out += q;
        out += c;
    }
    return out + q;
}

// The databases in the document root, by name.
std::vector<std::string> databasesIn(const std::string &root) {
    std::vector<std::string> names;
    for (const std::string &f : kivfuzz::filesOf(root))
        if (kivfuzz::endsWith(f, ".kiv") && f.size() > 4) names.push_back(f.substr(0, f.size() - 4));
    return names;
}

struct StmtSession : kivfuzz::SqlSession {
    // The session's own connection is not used: each input makes its own.
    StmtSession() : SqlSession("kivfuzz-sqlstmt") {
        check(kiv_sqlFree(hdbc) == sOKAY);
        hdbc = nullptr;
        hstmt = nullptr;
    }
    // The databases are folders, which the scratch directory's removal at
    // exit leaves: they are dropped first.
    ~StmtSession() {
        connect();
        for (const std::string &name : databasesIn(root)) (void)kiv_sqlDropDatabase(hdbc, name.c_str());
        release();
    }
    StmtSession(const StmtSession &) = delete;
    StmtSession &operator=(const StmtSession &) = delete;

    // A new connection, in autocommit mode as the engine starts one. Its
    // databases commit without syncs: a fuzz run needs no durability.
    void connect() {
        check(kiv_tfsAllocSql(&server->db_tfs, &hdbc) == sOKAY);
        check(kiv_sqlSetOption(hdbc, "autocommit", "1") == sOKAY);
        check(kiv_sqlSetOption(hdbc, "durability", "unsafe") == sOKAY);
    }
    // Releases the connection and whatever it left open.
    void release() {
        check(kiv_sqlFree(hdbc) == sOKAY);
        hdbc = nullptr;
    }

    // Every database of the document root dropped, then fstmt made afresh
    // with its rows on a new connection.
    void reset() {
        connect();
        for (const std::string &name : databasesIn(root)) check(kiv_sqlDropDatabase(hdbc, name.c_str()) == sOKAY);
        check(databasesIn(root).empty());
        check(kiv_sqlSetCatalog(hdbc, kStmtDdl) == sOKAY);
        check(kiv_sqlOpenDatabase(hdbc, kStmtDb, KIV_OPEN_SHARED) == sOKAY);
        check(kiv_sqlSetCatalog(hdbc, nullptr) == sOKAY);
        for (const char *sql : kStmtRows) {
            STMT_TYPE type = sqlNOSTMT;
            KIV_STMT h = nullptr;
            check(kiv_sqlAllocStmt(hdbc, &h) == sOKAY);
            check(kiv_stmtPrepare(h, sql) == sOKAY && kiv_stmtGetStmtType(h, &type) == sOKAY && type == sqlINSERT);
            check(kiv_stmtExecute(h) == sOKAY);
            check(kiv_stmtFree(h) == sOKAY);
        }
    }

    // Each database left in the document root opens on a new connection,
    // and every table of its catalog reads to its end.
    void reopenAll() {
        for (const std::string &name : databasesIn(root)) {
            connect();
            const KIV_RETCODE rc = kiv_sqlOpenDatabase(hdbc, name.c_str(), KIV_OPEN_SHARED);
            if (rc != sOKAY) {
                std::fprintf(stderr, "sql_stmt: the database %s does not open again: %d\n", name.c_str(),
                             static_cast<int>(rc));
                std::abort();
            }
            // The tables of the catalog the database opened with.
            KIV_DB db = nullptr;
            check(kiv_sqlGetDatabase(hdbc, name.c_str(), &db) == sOKAY);
            std::vector<std::string> tables;
            for (SCH_TBL_INFO_C t = sch_iterate_tables(db->sch, nullptr, KIV_FORWARD); t != nullptr;
                 t = sch_iterate_tables(db->sch, t, KIV_FORWARD))
                if (strchr(sch_tbl_name(t), '"') == nullptr) tables.emplace_back(sch_tbl_name(t));
            for (const std::string &t : tables) {
                KIV_STMT h = nullptr;
                const std::string sql = "SELECT * FROM " + quoted(t, '"');
                check(kiv_sqlAllocStmt(hdbc, &h) == sOKAY);
                check(kiv_stmtPrepare(h, sql.c_str()) == sOKAY);
                const KIV_RETCODE qrc = executeAndFetch(h, sql);
                if (qrc != sOKAY) {
                    std::fprintf(stderr, "sql_stmt: %s of the reopened %s gave %d\n", sql.c_str(), name.c_str(),
                                 static_cast<int>(qrc));
                    std::abort();
                }
                check(kiv_stmtFree(h) == sOKAY);
            }
            release();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static StmtSession s;
    s.reset();
    // A query prepared before the statements, run again after each DDL
    // statement: whatever they did to its table, it gives rows or a code.
    KIV_STMT probe = nullptr;
    const std::string probeSql = "SELECT t1.a, t1.b, t2.d FROM t1, t2 WHERE t2.a = t1.a";
    check(kiv_sqlAllocStmt(s.hdbc, &probe) == sOKAY);
    check(kiv_stmtPrepare(probe, probeSql.c_str()) == sOKAY);
    for (const std::string &sql : statementsOf(data, size)) {
        if (reachesOut(sql)) continue;
        STMT_TYPE type = sqlNOSTMT;
        runStatement(s.hdbc, sql, &type);
        if (type == sqlDDL) (void)executeAndFetch(probe, probeSql); // rows or a code
    }
    check(kiv_stmtFree(probe) == sOKAY);
    s.release();
    s.reopenAll();
    return 0;
}
