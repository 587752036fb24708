// sql_query_fuzz.cpp - arbitrary statement text prepared and, when it is a
// query, executed and fetched to its end over a small database with rows:
// tables with columns of several types, NULLs and duplicates, keys (a
// descending one, a hash key), an owner-member reference. Each call runs
// inside the statement's call frame, as the statement calls run it.
// Properties that must hold for any text (cut at its first NUL byte): the
// prepare gives a code; a prepared query's execution and each fetch give
// rows, the end of the rows or an error code (negative), never a crash or
// another code; a second execution of the same statement gives the same
// rows or the same code; closing the execution leaves the statement
// without an execution state.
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
#include "sql/exec/executor.h"
#include "sql/frame/sql_frame.h"
#include "sql/zsql_exec.h"
#include "sql/zsql_packets.h"

namespace {

using kivfuzz::check;

constexpr char kSqlQueryDdl[] = "CREATE TABLE t (a INT32, b INT64, s CHAR(20), v VARCHAR(40), d DATE, "
                                "KEY (b), KEY (s DESC));\n"
                                "CREATE TABLE u (a INT32 PRIMARY KEY, f DOUBLE, n DECIMAL(12,2), tm TIME);\n"
                                "CREATE TABLE w (a INT32 REFERENCES u, k INT32, x INT32, UNIQUE KEY USING HASH (k));\n";

// Rows as texts converted to their columns' types; nullptr is NULL.
struct TableRows {
    const char *table;
    std::vector<const char *> cols;
    std::vector<std::vector<const char *>> rows;
};

const TableRows kSqlQueryRows[] = {
    {"t",
     {"a", "b", "s", "v", "d"},
     {{"1", "10", "alpha", "x", "2024-01-05"},
      {"2", "20", "beta", nullptr, "2023-12-31"},
      {"2", "20", "beta", "yy", nullptr},
      {nullptr, "-5", "", "", "2024-01-05"},
      {"3", nullptr, nullptr, "zzz", "2000-02-29"},
      {"-4", "9000000000", "gamma", "x", "1999-07-01"}}},
    {"u",
     {"a", "f", "n", "tm"},
     {{"1", "0.5", "12.50", "10:00:00"}, {"2", "-0.0", nullptr, "23:59:59"}, {"3", nullptr, "-3.25", nullptr}}},
    {"w",
     {"a", "k", "x"},
     {{"1", "100", "1"}, {"1", "101", nullptr}, {"2", "102", "2"}, {"3", nullptr, "3"}, {"3", "104", "3"}}},
};

// The most rows fetched from one execution: enough for every join of the
// tables above that a short text can write, few enough to stay fast.
constexpr size_t kMaxRows = 20000;

constexpr ZSQL_STMT_CALL kExecCall{"kiv_stmtExecute", stmtCleanupExecute, connCleanupExecute, nullptr};
constexpr ZSQL_STMT_CALL kFetchCall{"kiv_stmtFetch", stmtCleanupFetch, nullptr, nullptr};

struct RunResult {
    KIV_RETCODE rc = sOKAY;
    size_t rows = 0;
    uint64_t digest = 0; // of the rows' values, in order
    bool operator==(const RunResult &) const = default;
};

uint64_t mixDigest(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001B3ull; }

// A value's bytes folded into the digest (its type, NULL status, and the
// payload of numbers and texts).
uint64_t valueDigest(uint64_t h, const KIV_VALUE &v) {
    h = mixDigest(h, static_cast<uint64_t>(v.type));
    h = mixDigest(h, static_cast<uint64_t>(v.status));
    if (v.status != vsOKAY) return h;
    const auto t = static_cast<uint32_t>(v.type);
    if ((t & 0xFu) == 0x8u && v.vt.cv != nullptr) {
        for (const char *c = v.vt.cv; *c != '\0'; ++c) h = mixDigest(h, static_cast<uint8_t>(*c));
    } else if ((t & 0x1000u) == 0 && (t & 0xFu) == 0x2u) {
        int64_t n = 0;
        if (kiv_valueGetInt64(&v, &n) == sOKAY) h = mixDigest(h, static_cast<uint64_t>(n));
    }
    return h;
}

struct QuerySession : kivfuzz::SqlSession {
    QuerySession() : SqlSession("kivfuzz-sqlquery") {
        check(kiv_sqlSetCatalog(hdbc, kSqlQueryDdl) == sOKAY);
        check(kiv_sqlOpenDatabase(hdbc, "fq", KIV_OPEN_SHARED) == sOKAY);
        KIV_DB db = hdbc->dbs[hdbc->nodbs - 1].hDb;
        check(db != nullptr);
        for (const TableRows &t : kSqlQueryRows) load(db, t);
    }

    void load(KIV_DB db, const TableRows &t) {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db->sch, t.table, nullptr);
        check(ti != nullptr);
        PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        check(tag != nullptr);
        KIV_TRANS trans = nullptr;
        check(kiv_dbStartUpdate(db, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &trans) == sOKAY);
        for (const auto &row : t.rows) {
            std::vector<KIV_COLUMN_VALUE> v(t.cols.size());
            for (size_t c = 0; c < t.cols.size(); ++c) {
                SCH_COL_INFO_C ci = sch_find_col_by_name(ti, t.cols[c]);
                check(ci != nullptr);
                v[c].columnId = sch_col_constant(ci);
                kiv_valueInit(&v[c].value);
                if (row[c] == nullptr) {
                    kiv_valueSetNull(&v[c].value);
                    continue;
                }
                KIV_VALUE text;
                kiv_valueInit(&text);
                check(kiv_valueSetString(&text, row[c]) == sOKAY);
                check(kiv_valueConvert(&v[c].value, &text, sch_col_data_type(ci), 0, hdbc->opts.date_format,
                                       hdbc->opts.date_sep, hdbc->opts.time_format, hdbc->time_zone, tag) == sOKAY);
            }
            check(kiv_dbInsertRowByValue(db, sch_tbl_constant(ti), v.data(), static_cast<uint32_t>(v.size()),
                                         nullptr) == sOKAY);
        }
        check(kiv_transEnd(trans) == sOKAY);
        PSP_FREE_TAG(tag);
    }

    // Executes the prepared query and fetches its rows (up to kMaxRows),
    // then closes the execution.
    RunResult run() {
        RunResult out;
        out.rc = kiv::sql::framedCall(hstmt, kExecCall, [](KIV_STMT s, KIV_SQL) {
            cxpSelect(s);
            return sOKAY;
        });
        check(out.rc == sOKAY || out.rc < 0);
        while (out.rc == sOKAY && out.rows < kMaxRows && hstmt->execpkt != nullptr &&
               static_cast<STMT_EXEC *>(hstmt->execpkt)->cursorOpen) {
            uint64_t digest = out.digest;
            const KIV_RETCODE rc = kiv::sql::framedCall(hstmt, kFetchCall, [&](KIV_STMT s, KIV_SQL) {
                auto *sxp = static_cast<STMT_EXEC *>(s->execpkt);
                s->state = SS_FETCHING;
                const KIV_RETCODE r = cxpFetchRow(sxp);
                if (r == sOKAY) {
                    const auto *q = static_cast<const SELECT_STMT *>(sxp->ssp);
                    for (uint16_t i = 0; i < q->norcols; ++i) digest = valueDigest(digest, sxp->row[i]);
                }
                if (r == sNODATA) s->state = SS_EXECUTED;
                return r;
            });
            if (rc == sNODATA) break;
            check(rc == sOKAY || rc < 0);
            if (rc != sOKAY) {
                out.rc = rc;
                break;
            }
            ++out.rows;
            out.digest = digest;
        }
        check(cxpCloseStmtExec(hstmt) == sOKAY);
        check(hstmt->execpkt == nullptr);
        if (hstmt->state > SS_PREPARED) hstmt->state = SS_PREPARED;
        (void)kiv_stmtFreeDiagInfo(hstmt);
        return out;
    }
};

// A query whose rows may differ between two runs: a time limit or a
// function of the clock.
bool timeDependent(const std::string &text) {
    std::string up;
    for (char c : text) up += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    for (const char *word : {"SECS", "MINS", "MSECS", "NOW", "CURRENT", "TIME", "DATE", "RAND", "UUID"})
        if (up.find(word) != std::string::npos) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static QuerySession s;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const KIV_RETCODE rc = kiv_stmtPrepare(s.hstmt, text.c_str());
    if (rc != sOKAY) {
        check(rc < 0);
        return 0;
    }
    if (s.hstmt->stype != sqlSELECT) return 0;
    const RunResult first = s.run();
    const RunResult second = s.run();
    if (!timeDependent(text) && first.rows < kMaxRows) check(first == second);
    return 0;
}
