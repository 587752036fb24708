// sql_engine.h - the SQL engine side shared by the benchmarks that run
// statements through the public calls: a connection opened over a file
// server, statements prepared with their markers bound as INT32, and the
// rows of an execution fetched one by one. Every step is checked: a figure
// measured over calls that failed would mean nothing.
#pragma once

#include <cstdint>

#include "bench_check.h"
#include "kivdb.h"
#include "kivsql.h"
#include "kivvalue.h"

namespace kivbench {

// A connection of the SQL engine on tfs: its catalog from ddl, then
// connected (shared) to dbname, a database name or a comma list.
inline KIV_SQL openSql(KIV_TFS tfs, const char *ddl, const char *dbname) {
    KIV_SQL h = nullptr;
    benchCheck(kiv_tfsAllocSql(tfs, &h), "kiv_tfsAllocSql");
    benchCheck(kiv_sqlSetCatalog(h, ddl), "kiv_sqlSetCatalog");
    benchCheck(kiv_sqlConnect(h, nullptr, dbname, KIV_OPEN_SHARED), "kiv_sqlConnect");
    return h;
}

// dbname of h made durable (every commit synced), and h's autocommit on.
inline void durableAutocommit(KIV_SQL h, const char *dbname) {
    KIV_DB db = nullptr;
    benchCheck(kiv_sqlGetDatabase(h, dbname, &db), "kiv_sqlGetDatabase");
    benchCheck(kiv_dbSetOptions(db, "durability=DURABLE"), "durability");
    benchCheck(kiv_sqlSetOption(h, "autocommit", "true"), "autocommit");
}

// A new statement of h.
inline KIV_STMT allocStmt(KIV_SQL h) {
    KIV_STMT s = nullptr;
    benchCheck(kiv_sqlAllocStmt(h, &s), "kiv_sqlAllocStmt");
    return s;
}

// Commits h's update transaction.
inline void commitSql(KIV_SQL h) { benchCheck(kiv_sqlTransact(h, sqlCOMMIT, transTypeUpdate, nullptr), "commit"); }

// The markers of the prepared s, at most max of them, bound as INT32
// inputs to args[0..].
inline void bindInt32Markers(KIV_STMT s, int32_t *args, uint16_t max) {
    uint16_t n = 0;
    benchCheck(kiv_stmtGetNumParams(s, &n), "kiv_stmtGetNumParams");
    for (uint16_t p = 0; p < n && p < max; ++p)
        benchCheck(kiv_stmtBindParameter(s, static_cast<uint16_t>(p + 1), parINPUT, KIV_INT32, &args[p], sizeof args[p],
                                         nullptr),
                   "kiv_stmtBindParameter");
}

// A new statement of h with sql prepared and its markers (at most max)
// bound to args[0..].
inline KIV_STMT prepareInt32(KIV_SQL h, const char *sql, int32_t *args, uint16_t max) {
    KIV_STMT s = allocStmt(h);
    benchCheck(kiv_stmtPrepare(s, sql), sql);
    bindInt32Markers(s, args, max);
    return s;
}

// Whether v is a present integer value; *n its value then.
inline bool intValue(const KIV_VALUE &v, int64_t *n) {
    return v.status == vsOKAY && (static_cast<uint32_t>(v.type) & 0xFu) == 0x2u && kiv_valueGetInt64(&v, n) == sOKAY;
}

// Fetches every row of the executed s, calling onRow(values, count) for
// each: sOKAY when the fetch ended on "no more rows", else its failure.
template <class OnRow>
KIV_RETCODE fetchRows(KIV_STMT s, OnRow onRow) {
    KIV_VALUE *vals = nullptr;
    uint16_t num = 0;
    KIV_RETCODE rc;
    while ((rc = kiv_stmtFetch(s, &vals, &num)) == sOKAY) onRow(vals, num);
    return rc == sNODATA ? sOKAY : rc;
}

// Executes s and fetches every row: the rows counted into *rows, the
// integer values summed into *sum.
inline void runIntTally(KIV_STMT s, uint64_t *rows, int64_t *sum) {
    benchCheck(kiv_stmtExecute(s), "kiv_stmtExecute");
    benchCheck(fetchRows(s,
                         [&](const KIV_VALUE *vals, uint16_t num) {
                             ++*rows;
                             for (uint16_t c = 0; c < num; ++c) {
                                 int64_t n = 0;
                                 if (intValue(vals[c], &n)) *sum += n;
                             }
                         }),
               "kiv_stmtFetch");
}

// The first value of the first row of sql run on h, an integer.
inline int64_t queryInt(KIV_SQL h, const char *sql) {
    KIV_STMT q = allocStmt(h);
    benchCheck(kiv_stmtExecuteDirect(q, sql), sql);
    KIV_VALUE *vals = nullptr;
    uint16_t n = 0;
    benchCheck(kiv_stmtFetch(q, &vals, &n), "kiv_stmtFetch");
    benchCheck(n > 0 ? sOKAY : eSQL_SYSTEM, "a value");
    int64_t v = 0;
    benchCheck(kiv_valueGetInt64(&vals[0], &v), "kiv_valueGetInt64");
    benchCheck(kiv_stmtFree(q), "kiv_stmtFree");
    return v;
}

} // namespace kivbench
