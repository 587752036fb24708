// exec_run.h - the executor's test driver: a connection with a scratch
// database made from DDL text, rows written through the core interface,
// and queries run the way the statement calls run them: prepared with
// kiv_stmtPrepare, executed by cxpSelect and fetched by cxpFetchRow, each
// inside the statement's call frame, their values rendered as text.
//
// ExecTest opens kExecDdl as "xdb" and loads kExecRows; a subclass
// overrides ddl() and loadRows() for data of its own (or calls
// openDatabase for a further database). Options set with setOption (the
// cache sizes of DISTINCT, GROUP BY and ORDER BY and the slots per cache
// node, smallCaches() for all four at their floor) apply to the queries
// run after them.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../sql_fixture.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivdb.h"
#include "kivsql.h"
#include "kivtrans.h"
#include "kivvalue.h"
#include "psp/psp.h"
#include "psp/system/fault_inject.h"
#include "sql/catalog/open_db.h"
#include "sql/diag/diagnostics.h"
#include "sql/exec/executor.h"
#include "sql/frame/sql_frame.h"
#include "sql/zsql_exec.h"
#include "sql/zsql_packets.h"
#include "sql/zsqlsys.h"

namespace kivtest::exec {

// The default database: departments owning employees through a
// reference, projects with a unique key, a hash key, a few indexes,
// NULLs and duplicates.
inline constexpr char kExecDdl[] =
    "CREATE TABLE dept (id INT32 PRIMARY KEY, name VARCHAR(20), budget DOUBLE, code INT32,\n"
    "    UNIQUE KEY USING HASH (code));\n"
    "CREATE TABLE emp (id INT32 PRIMARY KEY, dept_id INT32 REFERENCES dept, name VARCHAR(20), salary INT32,\n"
    "    bonus DOUBLE, KEY (salary), KEY (name));\n"
    "CREATE TABLE proj (id INT32 PRIMARY KEY, title CHAR(12), lead INT32, hours INT64, UNIQUE KEY (title));\n"
    "CREATE TABLE nums (n INT32, m INT32);\n";

// A value for insertRows: an integer, a double, a text or NULL.
struct Val {
    enum Kind { kNull, kInt, kReal, kText } kind = kNull;
    int64_t i = 0;
    double d = 0;
    std::string s;
    Val(std::nullptr_t) {}
    Val(int v) : kind(kInt), i(v) {}
    Val(int64_t v) : kind(kInt), i(v) {}
    Val(double v) : kind(kReal), d(v) {}
    Val(const char *v) : kind(kText), s(v) {}
    Val(std::string v) : kind(kText), s(std::move(v)) {}
};
using Row = std::vector<Val>;

// What a query gave: the code (sOKAY after the rows ended, or the raised
// code), the newest condition's message, and the rows fetched until then.
struct QueryRows {
    KIV_RETCODE rc = sOKAY;
    std::string info;
    std::vector<std::vector<std::string>> rows;
};

// A value as text: "NULL" for NULL; integers and row ids plain, booleans
// 1 and 0; floating values with %.17g; text as it is; other types through
// their conversion to text.
inline std::string renderValue(const KIV_VALUE &v, KIV_SQL hdbc) {
    if (v.status == vsNULL) return "NULL";
    if (v.status == vsNOVAL && (static_cast<uint32_t>(v.type) & 0x1000u) == 0) return "<noval>";
    const auto t = static_cast<uint32_t>(v.type);
    if (v.type == KIV_BOOL) return v.vt.bv ? "1" : "0";
    if (v.type == KIV_ROWID) return std::to_string(v.vt.ridv);
    if ((t & 0x1000u) != 0) return "<lob>";
    if ((t & 0xFu) == 0x2u) {
        if (v.type == KIV_UINT64) return std::to_string(v.vt.u64v);
        int64_t n = 0;
        if (kiv_valueGetInt64(&v, &n) != sOKAY) return "<int?>";
        return std::to_string(n);
    }
    if ((t & 0xFu) == 0x3u) {
        const double d = v.type == KIV_FLOAT ? static_cast<double>(v.vt.fv) : v.vt.dv;
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", d);
        return buf;
    }
    if ((t & 0xFu) == 0x8u) return v.vt.cv != nullptr ? std::string(v.vt.cv) : std::string("<null text>");
    KIV_VALUE out;
    kiv_valueInit(&out);
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    std::string s = "<type " + std::to_string(t) + ">";
    if (tag != nullptr &&
        kiv_valueConvert(&out, &v, KIV_VARCHAR, 0, hdbc->opts.date_format, hdbc->opts.date_sep, hdbc->opts.time_format,
                         hdbc->time_zone, tag) == sOKAY &&
        out.status == vsOKAY && out.vt.cv != nullptr)
        s = out.vt.cv;
    if (tag != nullptr) PSP_FREE_TAG(tag);
    return s;
}

// The rows as one text: values joined by '|', rows by '\n' (for messages
// and compact expectations).
inline std::string showRows(const std::vector<std::vector<std::string>> &rows) {
    std::string out;
    for (const auto &r : rows) {
        if (!out.empty()) out += '\n';
        for (size_t i = 0; i < r.size(); ++i) out += (i > 0 ? "|" : "") + r[i];
    }
    return out;
}

class ExecTest : public SqlTest {
  protected:
    void SetUp() override {
        SqlTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(openDatabase(dbName(), ddl(), [this] { loadRows(); }));
    }
    void TearDown() override {
        for (KIV_STMT s : stmts_) {
            if (s != nullptr && sqlRegistryHas(s, HTYPE_HSTMT)) {
                EXPECT_EQ(sOKAY, closeExec(s));
                EXPECT_EQ(sOKAY, kiv_stmtFree(s));
            }
        }
        stmts_.clear();
        SqlTest::TearDown();
    }

    // ---- the database ------------------------------------------------------------------

    virtual const char *ddl() const { return kExecDdl; }
    virtual const char *dbName() const { return "xdb"; }
    // The default rows of kExecDdl.
    virtual void loadRows() {
        insertRows("dept", {"id", "name", "budget", "code"},
                   {{1, "sales", 1000.5, 10},
                    {2, "research", 2500.0, 20},
                    {3, "admin", nullptr, 30},
                    {4, "empty", 0.25, nullptr}});
        insertRows("emp", {"id", "dept_id", "name", "salary", "bonus"},
                   {{1, 1, "ann", 3000, 100.0},
                    {2, 1, "bob", 2000, nullptr},
                    {3, 2, "cid", 4000, 250.5},
                    {4, 2, "dee", 4000, 0.0},
                    {5, 3, "eve", 1500, 10.0},
                    {6, nullptr, "fay", nullptr, nullptr},
                    {7, 2, "ann", 2500, 5.5}});
        insertRows("proj", {"id", "title", "lead", "hours"},
                   {{1, "alpha", 1, int64_t{120}}, {2, "beta", 3, int64_t{80}}, {3, "gamma", nullptr, nullptr}});
        insertRows("nums", {"n", "m"}, {{1, 1}, {2, nullptr}, {2, 2}, {nullptr, 3}, {3, 3}, {3, 3}});
    }

    // Opens database name made from ddl (a new catalog text for the
    // connection) and runs load on it: the database loads write to is the
    // one opened last.
    void openDatabase(const char *name, const char *ddlText, const std::function<void()> &load) {
        ASSERT_EQ(sOKAY, catalogSet(hdbc_, ddlText));
        ZSQL_DBID n = 0;
        ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, name, KIV_OPEN_SHARED, &n)) << name;
        dbno_ = n;
        if (load) load();
    }
    // The core handle of the database opened last.
    KIV_DB db() const { return hdbc_->dbs[dbno_].hDb; }

    // Rows of table written through the core in one update transaction:
    // each value converted to its column's type.
    void insertRows(const char *table, const std::vector<const char *> &cols, const std::vector<Row> &rows) {
        KIV_DB d = db();
        ASSERT_NE(nullptr, d);
        SCH_TBL_INFO_C ti = sch_find_table_by_name(d->sch, table, nullptr);
        ASSERT_NE(nullptr, ti) << table;
        std::vector<SCH_COL_INFO_C> ci;
        for (const char *c : cols) {
            ci.push_back(sch_find_col_by_name(ti, c));
            ASSERT_NE(nullptr, ci.back()) << table << "." << c;
        }
        PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
        ASSERT_NE(nullptr, tag);
        KIV_TRANS t = nullptr;
        KIV_RETCODE rc = kiv_dbStartUpdate(d, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t);
        EXPECT_EQ(sOKAY, rc);
        for (size_t r = 0; rc == sOKAY && r < rows.size(); ++r) {
            EXPECT_EQ(cols.size(), rows[r].size()) << table << " row " << r;
            std::vector<KIV_COLUMN_VALUE> v(cols.size());
            for (size_t c = 0; c < cols.size() && c < rows[r].size(); ++c) {
                v[c].columnId = sch_col_constant(ci[c]);
                KIV_VALUE src;
                kiv_valueInit(&src);
                const Val &x = rows[r][c];
                switch (x.kind) {
                    case Val::kNull:
                        kiv_valueSetNull(&src);
                        break;
                    case Val::kInt:
                        kiv_valueSetInt64(&src, x.i);
                        break;
                    case Val::kReal:
                        kiv_valueSetDouble(&src, x.d);
                        break;
                    case Val::kText:
                        EXPECT_EQ(sOKAY, kiv_valueSetString(&src, x.s.c_str()));
                        break;
                }
                kiv_valueInit(&v[c].value);
                if (x.kind == Val::kNull) {
                    v[c].value = src;
                } else {
                    EXPECT_EQ(sOKAY,
                              kiv_valueConvert(&v[c].value, &src, sch_col_data_type(ci[c]), 0, hdbc_->opts.date_format,
                                               hdbc_->opts.date_sep, hdbc_->opts.time_format, hdbc_->time_zone, tag))
                        << table << " row " << r << " column " << cols[c];
                }
            }
            rc = kiv_dbInsertRowByValue(d, sch_tbl_constant(ti), v.data(), static_cast<uint32_t>(v.size()), nullptr);
            EXPECT_EQ(sOKAY, rc) << table << " row " << r;
        }
        if (t != nullptr) {
            EXPECT_EQ(sOKAY, rc == sOKAY ? kiv_transEnd(t) : kiv_transEndRollback(t));
        }
        PSP_FREE_TAG(tag);
    }

    // ---- options -----------------------------------------------------------------------

    // A connection option ("distinctcachesize", "groupbycachesize",
    // "orderbycachesize", "slotspercachenode", ...).
    void setOption(const char *key, const char *value) {
        ASSERT_EQ(sOKAY, kiv_sqlSetOption(hdbc_, key, value)) << key << "=" << value;
    }
    // Every cache at its smallest: the row caches spill to their files.
    void smallCaches() {
        setOption("distinctcachesize", "100");
        setOption("groupbycachesize", "100");
        setOption("orderbycachesize", "100");
        setOption("slotspercachenode", "5");
    }

    // ---- statements --------------------------------------------------------------------

    // A new statement the fixture closes and frees at the end.
    KIV_STMT stmt() {
        KIV_STMT s = newStmt();
        stmts_.push_back(s);
        return s;
    }
    // A statement with sql prepared; the code of the prepare in *rc
    // (the statement is returned either way).
    KIV_STMT prepare(const std::string &sql, KIV_RETCODE *rc = nullptr) {
        KIV_STMT s = stmt();
        const KIV_RETCODE r = kiv_stmtPrepare(s, sql.c_str());
        if (rc != nullptr) {
            *rc = r;
        } else {
            EXPECT_EQ(sOKAY, r) << sql << ": " << lastInfo();
        }
        return s;
    }

    // Runs the query sql on a statement of its own.
    QueryRows runQuery(const std::string &sql) {
        KIV_RETCODE rc = sOKAY;
        KIV_STMT s = prepare(sql, &rc);
        if (rc != sOKAY) {
            QueryRows out;
            out.rc = rc;
            out.info = lastInfo();
            return out;
        }
        return runQuery(s);
    }
    // Executes the query sql again and again with its 1st, 2nd, ...
    // allocation failing: each execution ends with eNOMEMORY or gives
    // exactly the rows of a clean execution, and at least one fails.
    void expectRowsOrNoMemoryUnderFailingAllocations(const std::string &sql) {
        SCOPED_TRACE(sql);
        const QueryRows exact = runQuery(sql);
        ASSERT_EQ(sOKAY, exact.rc) << exact.info;
        ASSERT_FALSE(exact.rows.empty());
        KIV_STMT s = prepare(sql);
        size_t failed = 0;
        for (uint64_t n = 1;; n++) {
            kiv::fault::failAllocAt(n);
            const QueryRows r = runQuery(s);
            const bool hit = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (r.rc == sOKAY) {
                EXPECT_EQ(exact.rows, r.rows) << "allocation " << n;
            } else {
                EXPECT_EQ(eNOMEMORY, r.rc) << "allocation " << n << ": " << r.info;
                ++failed;
            }
            if (!hit || ::testing::Test::HasFailure()) break;
        }
        EXPECT_GT(failed, 0u);
    }

    // Executes the prepared query s (again), fetches every row and closes
    // its execution state.
    QueryRows runQuery(KIV_STMT s) {
        QueryRows out;
        static constexpr ZSQL_STMT_CALL kExec{"kiv_stmtExecute", stmtCleanupExecute, connCleanupExecute, nullptr};
        static constexpr ZSQL_STMT_CALL kFetch{"kiv_stmtFetch", stmtCleanupFetch, nullptr, nullptr};
        out.rc = kiv::sql::framedCall(s, kExec, [](KIV_STMT h, KIV_SQL c) {
            errDiagReset(c);
            cxpSelect(h);
            return sOKAY;
        });
        while (out.rc == sOKAY && s->execpkt != nullptr && static_cast<STMT_EXEC *>(s->execpkt)->cursorOpen) {
            std::vector<std::string> row;
            const KIV_RETCODE rc = kiv::sql::framedCall(s, kFetch, [&](KIV_STMT h, KIV_SQL c) {
                errDiagReset(c);
                auto *sxp = static_cast<STMT_EXEC *>(h->execpkt);
                h->state = SS_FETCHING;
                const KIV_RETCODE r = cxpFetchRow(sxp);
                if (r == sOKAY) row = visibleRow(sxp, c);
                if (r == sNODATA) h->state = SS_EXECUTED;
                return r;
            });
            if (rc == sNODATA) break;
            if (rc != sOKAY) {
                out.rc = rc;
                break;
            }
            out.rows.push_back(std::move(row));
        }
        if (out.rc != sOKAY) out.info = lastInfo();
        EXPECT_EQ(sOKAY, closeExec(s));
        return out;
    }
    // Prepares and executes a statement of any kind through the executor
    // table (OPEN, CLOSE, START, COMMIT, ...): the code, the condition's
    // message in *info.
    KIV_RETCODE execStmt(const std::string &sql, std::string *info = nullptr) {
        KIV_RETCODE rc = sOKAY;
        KIV_STMT s = prepare(sql, &rc);
        if (rc == sOKAY) rc = execStmt(s);
        if (info != nullptr) *info = rc != sOKAY ? lastInfo() : "";
        return rc;
    }
    KIV_RETCODE execStmt(KIV_STMT s) {
        static constexpr ZSQL_STMT_CALL kExec{"kiv_stmtExecute", stmtCleanupExecute, connCleanupExecute, nullptr};
        return kiv::sql::framedCall(s, kExec, [](KIV_STMT h, KIV_SQL c) {
            errDiagReset(c);
            cxpExecuteStmt(h);
            return sOKAY;
        });
    }
    // Runs the executor of the table for a statement of type stype with
    // the packet words (a database statement, or any type at all): the
    // code. The statement is left without a packet.
    KIV_RETCODE runPacket(STMT_TYPE stype, std::vector<uint64_t> &words) {
        KIV_STMT s = stmt();
        s->stmtpkt = words.data();
        s->stype = stype;
        if (!words.empty()) reinterpret_cast<STMT_HDR *>(words.data())->stype = static_cast<uint32_t>(stype);
        const KIV_RETCODE rc = execStmt(s);
        s->stmtpkt = nullptr;
        s->stype = sqlNOSTMT;
        return rc;
    }
    // OPEN (sqlOPEN) or CLOSE (sqlCLOSE) of a database by name, through
    // the executor table.
    KIV_RETCODE dbStatement(STMT_TYPE stype, const std::string &name) {
        const size_t size = (offsetof(DB_STMT, name) + name.size() + 1 + 7) / 8 * 8;
        std::vector<uint64_t> words(size / 8, 0);
        auto *p = reinterpret_cast<DB_STMT *>(words.data());
        p->pktsz = static_cast<uint32_t>(size);
        std::memcpy(reinterpret_cast<uint8_t *>(p) + offsetof(DB_STMT, name), name.c_str(), name.size() + 1);
        return runPacket(stype, words);
    }

    // Closes the statement's execution state (what closing its results
    // does): the code of the release of its read locks.
    static KIV_RETCODE closeExec(KIV_STMT s) {
        if (s->execpkt == nullptr) return sOKAY;
        const KIV_RETCODE rc = cxpCloseStmtExec(s);
        if (s->state > SS_PREPARED && s->stype == sqlSELECT) s->state = SS_PREPARED;
        return rc;
    }

    // The newest condition's message of the connection ("" when none).
    std::string lastInfo() const {
        const char *text = nullptr;
        KIV_RETCODE code = sOKAY;
        if (kiv_sqlGetDiagRec(hdbc_, 1, &code, &text, nullptr, nullptr) != sOKAY || text == nullptr) return "";
        return text;
    }

    // The visible result columns of the current row, as text.
    static std::vector<std::string> visibleRow(const STMT_EXEC *sxp, KIV_SQL hdbc) {
        std::vector<std::string> row;
        const auto *q = static_cast<const SELECT_STMT *>(sxp->ssp);
        const bool hidden = (q->flags & 0x0400) != 0;
        for (uint16_t i = 0; i < q->norcols; ++i) {
            if (hidden && (sxp->rcols[i].xflags & ZSQL_XF_HIDDEN) != 0) continue;
            row.push_back(renderValue(sxp->row[i], hdbc));
        }
        return row;
    }

    ZSQL_DBID dbno_ = 0;
    std::vector<KIV_STMT> stmts_;
};

} // namespace kivtest::exec
