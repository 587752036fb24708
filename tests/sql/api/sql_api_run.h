// sql_api_run.h - queries run through the public SQL interface as an
// application runs them: a connection given a catalog (kiv_sqlSetCatalog)
// and connected to a scratch database made from it (kiv_sqlConnect), rows
// written through the core interface (SQL has no INSERT yet), and
// statements prepared, given their parameters, executed and fetched to the
// end with the public calls alone, the values rendered as text.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "../sql_fixture.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivcursor.h"
#include "kivcursorlinks.h"
#include "kivdb.h"
#include "kivsql.h"
#include "kivtrans.h"
#include "kivvalue.h"
#include "psp/system/fault_inject.h"

namespace kivtest::sqlapi {

// A value written into a row or passed as a parameter: NULL, an integer,
// a floating value or a text.
struct Cell {
    enum Kind { kNull, kInt, kReal, kText } kind = kNull;
    int64_t i = 0;
    double d = 0;
    std::string s;
    Cell(std::nullptr_t) {}
    Cell(int v) : kind(kInt), i(v) {}
    Cell(int64_t v) : kind(kInt), i(v) {}
    Cell(double v) : kind(kReal), d(v) {}
    Cell(const char *v) : kind(kText), s(v) {}
    Cell(std::string v) : kind(kText), s(std::move(v)) {}
};
using CellRow = std::vector<Cell>;
using TextRows = std::vector<std::vector<std::string>>;

// A floating value as both sides render it.
inline std::string renderReal(double d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

// A fetched value as text: "NULL"; integers plain; floating values with
// %.17g; text as it is. Anything else is named by its type, so that an
// unexpected type shows in a comparison instead of passing.
inline std::string renderValue(const KIV_VALUE &v) {
    if (v.status == vsNULL) return "NULL";
    if (v.status != vsOKAY) return "<status " + std::to_string(static_cast<int>(v.status)) + ">";
    const auto t = static_cast<uint32_t>(v.type);
    if ((t & 0x1000u) == 0 && (t & 0xFu) == 0x2u && (t & 0x8000u) == 0) {
        int64_t n = 0;
        if (kiv_valueGetInt64(&v, &n) != sOKAY) return "<int?>";
        return std::to_string(n);
    }
    if (v.type == KIV_FLOAT || v.type == KIV_DOUBLE) {
        double d = 0;
        if (kiv_valueGetDouble(&v, &d) != sOKAY) return "<real?>";
        return renderReal(d);
    }
    if (v.type == KIV_CHAR || v.type == KIV_VARCHAR)
        return v.vt.cv != nullptr ? std::string(v.vt.cv) : std::string("<null text>");
    return "<type " + std::to_string(t) + ">";
}

// The rows as one text for messages: values joined by '|', rows by '\n'.
inline std::string rowsText(const TextRows &rows) {
    std::string out;
    for (const auto &r : rows) {
        for (size_t i = 0; i < r.size(); ++i) out += (i > 0 ? "|" : "") + r[i];
        out += '\n';
    }
    return out;
}

// What a statement gave: the code of the call that failed (sOKAY when the
// rows ended with sNODATA), which call it was, the newest condition's
// message, and the rows fetched until then.
struct Fetched {
    KIV_RETCODE rc = sOKAY;
    std::string call;
    std::string info;
    TextRows rows;
    std::string failure() const { return call + " gave " + std::to_string(rc) + " " + info; }
};

// The newest condition's message of a connection ("" when it has none).
inline std::string diagText(KIV_SQL h) {
    const char *text = nullptr;
    KIV_RETCODE code = sOKAY;
    if (kiv_sqlGetDiagRec(h, 1, &code, &text, nullptr, nullptr) != sOKAY || text == nullptr) return "";
    return text;
}

// Runs a statement that gives no rows.
inline void runStatement(KIV_SQL h, const std::string &sql) {
    KIV_STMT s = nullptr;
    ASSERT_EQ(sOKAY, kiv_sqlAllocStmt(h, &s));
    EXPECT_EQ(sOKAY, kiv_stmtExecuteDirect(s, sql.c_str())) << sql << ": " << diagText(h);
    EXPECT_EQ(sOKAY, kiv_stmtFree(s));
}

// A query left open, its rows fetched a few at a time.
class OpenQuery {
  public:
    OpenQuery(KIV_SQL h, const std::string &sql) {
        EXPECT_EQ(sOKAY, kiv_sqlAllocStmt(h, &s_));
        EXPECT_EQ(sOKAY, kiv_stmtPrepare(s_, sql.c_str())) << sql << ": " << diagText(h);
        EXPECT_EQ(sOKAY, kiv_stmtExecute(s_)) << sql << ": " << diagText(h);
    }
    ~OpenQuery() { EXPECT_EQ(sOKAY, kiv_stmtFree(s_)); }
    OpenQuery(const OpenQuery &) = delete;
    OpenQuery &operator=(const OpenQuery &) = delete;
    // Up to n more rows, values joined by '|' ("end" after the last,
    // "rc<code>" on a failure).
    void fetch(size_t n, std::vector<std::string> *out) {
        for (size_t i = 0; i < n && !done_; ++i) {
            KIV_VALUE *vals = nullptr;
            uint16_t num = 0;
            const KIV_RETCODE rc = kiv_stmtFetch(s_, &vals, &num);
            if (rc != sOKAY) {
                out->push_back(rc == sNODATA ? "end" : "rc" + std::to_string(rc));
                done_ = true;
                return;
            }
            std::string row;
            for (uint16_t c = 0; c < num; ++c) row += (c > 0 ? "|" : "") + renderValue(vals[c]);
            out->push_back(row);
        }
    }

  private:
    KIV_STMT s_ = nullptr;
    bool done_ = false;
};

// A connection connected to the database "apidb" made from ddl(), its
// rows loaded by loadRows().
class SqlApiTest : public SqlTest {
  protected:
    static constexpr const char *kApiDb = "apidb";

    virtual const char *ddl() const = 0;
    virtual void loadRows() = 0;

    void SetUp() override {
        SqlTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(connectApiDb());
        ASSERT_NO_FATAL_FAILURE(loadRows());
    }

    // The connection given ddl() as its catalog and connected to "apidb",
    // whose handle db_ then holds (SetUp's, and a test's after it made the
    // server or the connection anew).
    void connectApiDb() {
        ASSERT_EQ(sOKAY, kiv_sqlSetCatalog(hdbc_, ddl()));
        ASSERT_EQ(sOKAY, kiv_sqlConnect(hdbc_, nullptr, kApiDb, KIV_OPEN_SHARED)) << lastInfo();
        ASSERT_EQ(sOKAY, kiv_sqlGetDatabase(hdbc_, kApiDb, &db_));
    }

    // Rows of table written through the core in one update transaction;
    // each cell set as its column's type (integers, floating values, text).
    void insertRows(const char *table, const std::vector<const char *> &cols, const std::vector<CellRow> &rows) {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db_->sch, table, nullptr);
        ASSERT_NE(nullptr, ti) << table;
        std::vector<SCH_COL_INFO_C> ci;
        for (const char *c : cols) {
            ci.push_back(sch_find_col_by_name(ti, c));
            ASSERT_NE(nullptr, ci.back()) << table << "." << c;
        }
        KIV_TRANS t = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
        KIV_RETCODE rc = sOKAY;
        for (size_t r = 0; rc == sOKAY && r < rows.size(); ++r) {
            ASSERT_EQ(cols.size(), rows[r].size()) << table << " row " << r;
            std::vector<KIV_COLUMN_VALUE> v(cols.size());
            for (size_t c = 0; c < cols.size(); ++c) {
                v[c].columnId = sch_col_constant(ci[c]);
                setCell(&v[c].value, rows[r][c], sch_col_data_type(ci[c]));
            }
            rc = kiv_dbInsertRowByValue(db_, sch_tbl_constant(ti), v.data(), static_cast<uint32_t>(v.size()), nullptr);
            EXPECT_EQ(sOKAY, rc) << table << " row " << r;
        }
        ASSERT_EQ(sOKAY, rc == sOKAY ? kiv_transEnd(t) : kiv_transEndRollback(t));
    }

    // Large objects written into the rows of table in the order a row
    // cursor visits them (for rows written by insertRows, their order):
    // lobs[r] lists {column, bytes} for row r; a BLOB column takes the
    // bytes as they are, a character object column as its text.
    using LobCells = std::vector<std::pair<const char *, std::string>>;
    void writeLobs(const char *table, const std::vector<LobCells> &lobs) {
        SCH_TBL_INFO_C ti = sch_find_table_by_name(db_->sch, table, nullptr);
        ASSERT_NE(nullptr, ti) << table;
        KIV_TRANS t = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbStartUpdate(db_, KIV_LOCK_ALL, 0, KIV_LOCK_NONE, 0, &t));
        KIV_CURSOR c = nullptr;
        ASSERT_EQ(sOKAY, kiv_dbGetRows(db_, sch_tbl_constant(ti), &c));
        KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
        for (size_t r = 0; rc == sOKAY && r < lobs.size(); ++r) {
            for (const auto &[name, bytes] : lobs[r]) {
                SCH_COL_INFO_C ci = sch_find_col_by_name(ti, name);
                EXPECT_NE(nullptr, ci) << table << "." << name;
                if (ci == nullptr) continue;
                rc = sch_col_data_type(ci) == KIV_BLOB
                         ? kiv_cursorUpdateBlob(c, sch_col_constant(ci), 0, bytes.data(), bytes.size())
                         : kiv_cursorUpdateClob(c, sch_col_constant(ci), 0, bytes.data(), bytes.size());
                EXPECT_EQ(sOKAY, rc) << table << "." << name << " row " << r;
            }
            if (rc == sOKAY && r + 1 < lobs.size()) rc = kiv_cursorMoveToNext(c);
        }
        EXPECT_EQ(sOKAY, rc) << table;
        EXPECT_EQ(sOKAY, kiv_cursorFree(c));
        ASSERT_EQ(sOKAY, rc == sOKAY ? kiv_transEnd(t) : kiv_transEndRollback(t));
    }

    // A statement of the connection (freed with it).
    KIV_STMT stmt() { return newStmt(); }

    // Executes s with its 1st, 2nd, ... allocation failing until it
    // succeeds: each failure must report eNOMEMORY, then afterFailure()
    // checks what it left. *failures counts them.
    template <class Check>
    void failEachAllocation(KIV_STMT s, size_t *failures, Check &&afterFailure) {
        *failures = 0;
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            kiv::fault::failAllocAt(n);
            const KIV_RETCODE rc = kiv_stmtExecute(s);
            const bool hit = kiv::fault::allocFailed();
            kiv::fault::reset();
            if (rc >= 0) break;
            ASSERT_TRUE(hit) << rc << " " << lastInfo();
            EXPECT_EQ(eNOMEMORY, rc) << lastInfo();
            ++*failures;
            ASSERT_NO_FATAL_FAILURE(afterFailure());
        }
    }

    // Fetches every row of the executed query s.
    Fetched fetchAll(KIV_STMT s) {
        Fetched out;
        for (;;) {
            KIV_VALUE *vals = nullptr;
            uint16_t num = 0;
            const KIV_RETCODE rc = kiv_stmtFetch(s, &vals, &num);
            if (rc == sNODATA) break;
            if (rc != sOKAY) return failed(out, rc, "kiv_stmtFetch");
            std::vector<std::string> row;
            for (uint16_t c = 0; c < num; ++c) row.push_back(renderValue(vals[c]));
            out.rows.push_back(std::move(row));
        }
        return out;
    }
    // Executes the prepared statement s and fetches every row.
    Fetched execFetch(KIV_STMT s) {
        const KIV_RETCODE rc = kiv_stmtExecute(s);
        if (rc != sOKAY) {
            Fetched out;
            return failed(out, rc, "kiv_stmtExecute");
        }
        return fetchAll(s);
    }
    // Prepares sql on a statement of its own, executes it, fetches every
    // row and frees the statement.
    Fetched query(const std::string &sql) {
        KIV_STMT s = stmt();
        Fetched out;
        const KIV_RETCODE rc = kiv_stmtPrepare(s, sql.c_str());
        if (rc != sOKAY)
            failed(out, rc, "kiv_stmtPrepare");
        else
            out = execFetch(s);
        EXPECT_EQ(sOKAY, kiv_stmtFree(s));
        return out;
    }

    // The newest condition's message of the connection ("" when none).
    std::string lastInfo() const {
        const char *text = nullptr;
        KIV_RETCODE code = sOKAY;
        if (kiv_sqlGetDiagRec(hdbc_, 1, &code, &text, nullptr, nullptr) != sOKAY || text == nullptr) return "";
        return text;
    }

    KIV_DB db_ = nullptr;

  private:
    Fetched &failed(Fetched &out, KIV_RETCODE rc, const char *call) {
        out.rc = rc;
        out.call = call;
        out.info = lastInfo();
        return out;
    }
    static void setCell(KIV_VALUE *v, const Cell &x, KIV_TYPE type) {
        kiv_valueInit(v);
        switch (x.kind) {
            case Cell::kNull:
                kiv_valueSetNull(v);
                return;
            case Cell::kInt:
                if (type == KIV_INT32) {
                    kiv_valueSetInt32(v, static_cast<int32_t>(x.i));
                    return;
                }
                if (type == KIV_INT64) {
                    kiv_valueSetInt64(v, x.i);
                    return;
                }
                break;
            case Cell::kReal:
                if (type == KIV_DOUBLE) {
                    kiv_valueSetDouble(v, x.d);
                    return;
                }
                break;
            case Cell::kText:
                if (type == KIV_VARCHAR || type == KIV_CHAR) {
                    EXPECT_EQ(sOKAY, kiv_valueSetString(v, x.s.c_str()));
                    return;
                }
                break;
        }
        ADD_FAILURE() << "no cell of kind " << x.kind << " for a column of type " << static_cast<int>(type);
    }
};

} // namespace kivtest::sqlapi
