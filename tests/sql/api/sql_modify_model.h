// sql_modify_model.h - INSERT, UPDATE and DELETE statements against an
// in-memory model of a small database's rows. It holds the schema (a table
// with an integer primary key, a unique key, a non-unique key, a NOT NULL
// column with a default, nullable integer and text columns, and a second
// table with a descending two-column key), the model's rules (what a
// statement changes, how many rows it reports, which codes a failure may
// give: a failing statement changes nothing), a deterministic generator of
// statements driven by a seed or by input bytes, and the consistency check
// that reads the engine's rows three ways (a SELECT ordered by the primary
// key, a walk of every key through core cursors, a table scan) and compares
// each with the model.
//
// Shared by the model test and the fuzz target of modifications, so it uses
// the public interface alone and no test framework: every check answers ""
// or the text of the disagreement.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "kivcursor.h"
#include "kivdb.h"
#include "kivsql.h"
#include "kivtrans.h"
#include "kivvalue.h"

namespace kivmodify {

// ---- values and rows ----------------------------------------------------

// A column value: NULL, an integer or a text.
struct Val {
    enum Kind : uint8_t { kNull, kInt, kText } kind = kNull;
    int64_t i = 0;
    std::string s;
    static Val null() { return Val{}; }
    static Val num(int64_t v) {
        Val x;
        x.kind = kInt;
        x.i = v;
        return x;
    }
    static Val text(std::string v) {
        Val x;
        x.kind = kText;
        x.s = std::move(v);
        return x;
    }
    bool isNull() const { return kind == kNull; }
    bool operator==(const Val &) const = default;
};
using Row = std::vector<Val>;
using Rows = std::vector<Row>;

// The order of keys and of ORDER BY: NULL first, then numbers, then texts
// by their bytes.
inline int cmpVal(const Val &a, const Val &b) {
    if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
    if (a.kind == Val::kInt) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    if (a.kind == Val::kText) return a.s < b.s ? -1 : a.s > b.s ? 1 : 0;
    return 0;
}
inline bool rowLess(const Row &a, const Row &b) {
    for (size_t c = 0; c < a.size() && c < b.size(); ++c) {
        const int r = cmpVal(a[c], b[c]);
        if (r != 0) return r < 0;
    }
    return a.size() < b.size();
}

// A value as an SQL literal (texts never hold a quote).
inline std::string literal(const Val &v) {
    if (v.kind == Val::kInt) return std::to_string(v.i);
    if (v.kind == Val::kText) return "'" + v.s + "'";
    return "NULL";
}
inline std::string rowsText(const Rows &rows) {
    std::string out;
    for (const Row &r : rows) {
        for (size_t c = 0; c < r.size(); ++c) out += (c > 0 ? "|" : "") + literal(r[c]);
        out += '\n';
    }
    return out.empty() ? "(no rows)\n" : out;
}

// ---- the schema -----------------------------------------------------------

struct ColSpec {
    const char *name;
    bool text;
    bool notNull;
    bool hasDefault;
    Val def;
    int lo, hi; // the integers the generator writes
};
struct KeySpec {
    enum Type { kPrimary, kUnique, kPlain } type;
    std::vector<std::pair<size_t, bool>> elems; // column, descending
    bool unique() const { return type != kPlain; }
};
struct TableSpec {
    const char *name;
    std::vector<ColSpec> cols;
    std::vector<KeySpec> keys;
};

// Table m: the primary key id, the unique key u, the non-unique key k, n
// NOT NULL with a default, x and s nullable. Table p: the primary key pid,
// the text v NOT NULL with a default, w with a default, and a non-unique
// key over (v descending, w).
inline const std::vector<TableSpec> &schema() {
    static const std::vector<TableSpec> tables = {
        {"m",
         {{"id", false, true, false, {}, 0, 99},
          {"u", false, false, false, {}, 0, 79},
          {"k", false, false, false, {}, 0, 7},
          {"n", false, true, true, Val::num(7), -5, 9},
          {"x", false, false, false, {}, -20, 20},
          {"s", true, false, false, {}, 0, 0}},
         {{KeySpec::kPrimary, {{0, false}}}, {KeySpec::kUnique, {{1, false}}}, {KeySpec::kPlain, {{2, false}}}}},
        {"p",
         {{"pid", false, true, false, {}, 0, 59},
          {"v", true, true, true, Val::text("zz"), 0, 0},
          {"w", false, false, true, Val::num(0), 0, 5}},
         {{KeySpec::kPrimary, {{0, false}}}, {KeySpec::kPlain, {{1, true}, {2, false}}}}},
    };
    return tables;
}

constexpr unsigned kTextWidth = 12;

inline std::string schemaDdl() {
    std::string ddl;
    for (const TableSpec &t : schema()) {
        ddl += std::string("CREATE TABLE ") + t.name + " (";
        for (const ColSpec &c : t.cols) {
            ddl += std::string(c.name) + (c.text ? " VARCHAR(" + std::to_string(kTextWidth) + ")" : " INT32");
            if (c.notNull) ddl += " NOT NULL";
            if (c.hasDefault) ddl += " DEFAULT " + literal(c.def);
            ddl += ", ";
        }
        for (size_t k = 0; k < t.keys.size(); ++k) {
            const KeySpec &key = t.keys[k];
            ddl += key.type == KeySpec::kPrimary  ? "PRIMARY KEY ("
                   : key.type == KeySpec::kUnique ? "UNIQUE ("
                                                  : "KEY (";
            for (size_t e = 0; e < key.elems.size(); ++e)
                ddl += std::string(e > 0 ? ", " : "") + t.cols[key.elems[e].first].name +
                       (key.elems[e].second ? " DESC" : "");
            ddl += k + 1 < t.keys.size() ? "), " : ")";
        }
        ddl += ");\n";
    }
    return ddl;
}

// The model: the rows of each table of schema(), in no particular order.
using Model = std::vector<Rows>;

// Rows sorted by a key (its directions; NULL first in ascending order),
// ties by the whole row.
inline bool keyLess(const KeySpec &key, const Row &a, const Row &b) {
    for (const auto &[col, desc] : key.elems) {
        const int r = cmpVal(a[col], b[col]);
        if (r != 0) return desc ? r > 0 : r < 0;
    }
    return false;
}
inline bool keyEqual(const KeySpec &key, const Row &a, const Row &b) {
    for (const auto &[col, desc] : key.elems)
        if (cmpVal(a[col], b[col]) != 0) return false;
    return true;
}

// ---- statements -----------------------------------------------------------

// A value expression over the row being changed.
struct Expr {
    enum Kind { kConst, kCol, kColPlus, kColSum } kind = kConst;
    size_t a = 0, b = 0; // columns
    Val c;               // the constant (kConst, kColPlus)
};

// Three-valued truth of a condition.
enum Tri { kFalse, kTrue, kUnknown };

// A WHERE condition; kAll stands for no WHERE at all.
struct Cond {
    enum Kind { kAll, kCmp, kCmpCol, kIsNull, kNotNull, kBetween, kAnd, kOr, kNot } kind = kAll;
    size_t col = 0, col2 = 0;
    int op = 0; // 0 =, 1 <>, 2 <, 3 <=, 4 >, 5 >=
    Val v, hi;
    std::vector<Cond> sub;
};

struct Stmt {
    enum Kind { kInsert, kUpdate, kDelete, kCommit, kRollback } kind = kInsert;
    size_t table = 0;
    // INSERT: with a column list (cols) or without; a value absent is
    // DEFAULT; DEFAULT VALUES takes every default.
    bool hasList = false;
    bool defaultValues = false;
    std::vector<size_t> cols;
    std::vector<std::pair<bool, Val>> vals; // {DEFAULT, value}
    // Per value: the column whose value it takes (that column's own value
    // is never such a reference), or -1.
    std::vector<int> refs;
    // UPDATE
    std::vector<std::pair<size_t, Expr>> sets;
    Cond where;
};

inline const char *opText(int op) {
    static const char *const ops[] = {"=", "<>", "<", "<=", ">", ">="};
    return ops[op];
}

inline std::string exprSql(const TableSpec &t, const Expr &e) {
    switch (e.kind) {
        case Expr::kConst:
            return literal(e.c);
        case Expr::kCol:
            return t.cols[e.a].name;
        case Expr::kColPlus:
            return std::string(t.cols[e.a].name) + (e.c.i < 0 ? " - " : " + ") +
                   std::to_string(e.c.i < 0 ? -e.c.i : e.c.i);
        case Expr::kColSum:
            return std::string(t.cols[e.a].name) + " + " + t.cols[e.b].name;
    }
    return "";
}

inline std::string condSql(const TableSpec &t, const Cond &c) {
    const std::string col = t.cols[c.col].name;
    switch (c.kind) {
        case Cond::kAll:
            return "";
        case Cond::kCmp:
            return col + " " + opText(c.op) + " " + literal(c.v);
        case Cond::kCmpCol:
            return col + " " + opText(c.op) + " " + t.cols[c.col2].name;
        case Cond::kIsNull:
            return col + " IS NULL";
        case Cond::kNotNull:
            return col + " IS NOT NULL";
        case Cond::kBetween:
            return col + " BETWEEN " + literal(c.v) + " AND " + literal(c.hi);
        case Cond::kAnd:
            return "(" + condSql(t, c.sub[0]) + ") AND (" + condSql(t, c.sub[1]) + ")";
        case Cond::kOr:
            return "(" + condSql(t, c.sub[0]) + ") OR (" + condSql(t, c.sub[1]) + ")";
        case Cond::kNot:
            return "NOT (" + condSql(t, c.sub[0]) + ")";
    }
    return "";
}

// The statement's SQL text (COMMIT and ROLLBACK are run by kiv_sqlEnd and
// kiv_sqlEndRollback).
inline std::string stmtSql(const Stmt &s) {
    if (s.kind == Stmt::kCommit) return "COMMIT";
    if (s.kind == Stmt::kRollback) return "ROLLBACK";
    const TableSpec &t = schema()[s.table];
    std::string sql;
    if (s.kind == Stmt::kInsert) {
        sql = std::string("INSERT INTO ") + t.name;
        if (s.hasList) {
            sql += " (";
            for (size_t i = 0; i < s.cols.size(); ++i) sql += std::string(i > 0 ? ", " : "") + t.cols[s.cols[i]].name;
            sql += ")";
        }
        if (s.defaultValues) return sql + " DEFAULT VALUES";
        sql += " VALUES (";
        for (size_t i = 0; i < s.vals.size(); ++i)
            sql += std::string(i > 0 ? ", " : "") + (i < s.refs.size() && s.refs[i] >= 0
                                                         ? t.cols[static_cast<size_t>(s.refs[i])].name
                                                     : s.vals[i].first ? "DEFAULT"
                                                                       : literal(s.vals[i].second));
        return sql + ")";
    }
    if (s.kind == Stmt::kUpdate) {
        sql = std::string("UPDATE ") + t.name + " SET ";
        for (size_t i = 0; i < s.sets.size(); ++i)
            sql += std::string(i > 0 ? ", " : "") + t.cols[s.sets[i].first].name + " = " + exprSql(t, s.sets[i].second);
    } else {
        sql = std::string("DELETE FROM ") + t.name;
    }
    if (s.where.kind != Cond::kAll) sql += " WHERE " + condSql(t, s.where);
    return sql;
}

// ---- the model's rules ----------------------------------------------------

constexpr KIV_RETCODE kDuplicateCode = eDUPLICATE;
// A NOT NULL column left without a value; one given NULL may also keep the
// core's own code: eNULLCOLUMNVALUE on insert, eNOCOLUMNVALUE on update.
constexpr KIV_RETCODE kNotNullCode = eNOTNULL;
// A value out of the INT32 range being stored: some failure, any code.
constexpr KIV_RETCODE kAnyFailure = static_cast<KIV_RETCODE>(1);

inline Val evalExpr(const Expr &e, const Row &r) {
    switch (e.kind) {
        case Expr::kConst:
            return e.c;
        case Expr::kCol:
            return r[e.a];
        case Expr::kColPlus:
            return r[e.a].isNull() ? Val::null() : Val::num(r[e.a].i + e.c.i);
        case Expr::kColSum:
            return r[e.a].isNull() || r[e.b].isNull() ? Val::null() : Val::num(r[e.a].i + r[e.b].i);
    }
    return Val::null();
}

inline Tri compare(const Val &a, const Val &b, int op) {
    if (a.isNull() || b.isNull()) return kUnknown;
    const int r = cmpVal(a, b);
    const bool t = op == 0 ? r == 0 : op == 1 ? r != 0 : op == 2 ? r < 0 : op == 3 ? r <= 0 : op == 4 ? r > 0 : r >= 0;
    return t ? kTrue : kFalse;
}

inline Tri evalCond(const Cond &c, const Row &r) {
    switch (c.kind) {
        case Cond::kAll:
            return kTrue;
        case Cond::kCmp:
            return compare(r[c.col], c.v, c.op);
        case Cond::kCmpCol:
            return compare(r[c.col], r[c.col2], c.op);
        case Cond::kIsNull:
            return r[c.col].isNull() ? kTrue : kFalse;
        case Cond::kNotNull:
            return r[c.col].isNull() ? kFalse : kTrue;
        case Cond::kBetween: {
            const Tri lo = compare(r[c.col], c.v, 5), hi = compare(r[c.col], c.hi, 3);
            if (lo == kFalse || hi == kFalse) return kFalse;
            return lo == kTrue && hi == kTrue ? kTrue : kUnknown;
        }
        case Cond::kAnd: {
            const Tri a = evalCond(c.sub[0], r), b = evalCond(c.sub[1], r);
            if (a == kFalse || b == kFalse) return kFalse;
            return a == kTrue && b == kTrue ? kTrue : kUnknown;
        }
        case Cond::kOr: {
            const Tri a = evalCond(c.sub[0], r), b = evalCond(c.sub[1], r);
            if (a == kTrue || b == kTrue) return kTrue;
            return a == kFalse && b == kFalse ? kFalse : kUnknown;
        }
        case Cond::kNot: {
            const Tri a = evalCond(c.sub[0], r);
            return a == kUnknown ? kUnknown : a == kTrue ? kFalse : kTrue;
        }
    }
    return kUnknown;
}

// What a statement may give: success with its row count and the rows after
// it (when okAllowed), or one of the failure codes, leaving the rows as
// they were. Both are allowed where the engine's row order decides (an
// UPDATE whose new unique values meet old ones of rows it changes later).
struct Outcome {
    bool okAllowed = true;
    uint64_t count = 0;
    Rows after;
    std::vector<KIV_RETCODE> codes;
    bool allows(KIV_RETCODE rc) const {
        return std::find(codes.begin(), codes.end(), rc) != codes.end() ||
               (rc < 0 && std::find(codes.begin(), codes.end(), kAnyFailure) != codes.end());
    }
    void fail(KIV_RETCODE rc) {
        okAllowed = false;
        maybe(rc);
    }
    void maybe(KIV_RETCODE rc) {
        if (std::find(codes.begin(), codes.end(), rc) == codes.end()) codes.push_back(rc);
    }
};

inline bool outOfRange(const Val &v) { return v.kind == Val::kInt && (v.i < INT32_MIN || v.i > INT32_MAX); }

// The violations of a table's rows: a NULL in a NOT NULL column, two rows
// equal in a unique key (NULLs compare equal there, as the core's keys
// hold them), an integer out of its column's range (some failure), a text
// longer than its column.
inline void rowsProblems(const TableSpec &t, const Rows &rows, Outcome &out, KIV_RETCODE nullCode = kNotNullCode) {
    for (const Row &r : rows)
        for (size_t c = 0; c < t.cols.size(); ++c) {
            if (t.cols[c].notNull && r[c].isNull()) {
                out.fail(kNotNullCode);
                if (nullCode != kNotNullCode) out.maybe(nullCode);
            }
            if (outOfRange(r[c])) out.fail(kAnyFailure);
            if (r[c].kind == Val::kText && r[c].s.size() > kTextWidth) out.fail(eSTRTOOLONG);
        }
    for (const KeySpec &key : t.keys) {
        if (!key.unique()) continue;
        Rows sorted = rows;
        std::sort(sorted.begin(), sorted.end(), [&](const Row &a, const Row &b) { return keyLess(key, a, b); });
        for (size_t i = 1; i < sorted.size(); ++i)
            if (keyEqual(key, sorted[i - 1], sorted[i])) out.fail(kDuplicateCode);
    }
}

inline Val defaultOf(const ColSpec &c) { return c.hasDefault ? c.def : Val::null(); }

inline Outcome predict(const Rows &before, const Stmt &s) {
    const TableSpec &t = schema()[s.table];
    Outcome out;
    KIV_RETCODE nullCode = eNOCOLUMNVALUE;
    if (s.kind == Stmt::kInsert) {
        Row row;
        for (const ColSpec &c : t.cols) row.push_back(defaultOf(c));
        nullCode = kNotNullCode;
        std::vector<bool> given(t.cols.size(), false);
        for (size_t i = 0; i < s.vals.size(); ++i) {
            const size_t col = s.hasList ? s.cols[i] : i;
            if (s.vals[i].first || (i < s.refs.size() && s.refs[i] >= 0)) continue;
            row[col] = s.vals[i].second;
            given[col] = true;
            if (row[col].isNull() && t.cols[col].notNull) nullCode = eNULLCOLUMNVALUE;
        }
        // A value naming a column takes the value given to that column;
        // naming one given none (not listed, DEFAULT) leaves its own column
        // without a value too: that column's default.
        const Row values = row;
        for (size_t i = 0; i < s.refs.size(); ++i) {
            const auto ref = static_cast<size_t>(s.refs[i]);
            if (s.refs[i] < 0 || !given[ref]) continue;
            const size_t col = s.hasList ? s.cols[i] : i;
            row[col] = values[ref];
            if (row[col].isNull() && t.cols[col].notNull) nullCode = eNULLCOLUMNVALUE;
        }
        out.after = before;
        out.after.push_back(row);
        out.count = 1;
    } else {
        std::vector<std::pair<Row, Row>> changed; // old, new
        for (const Row &r : before) {
            if (evalCond(s.where, r) != kTrue) {
                out.after.push_back(r);
                continue;
            }
            ++out.count;
            if (s.kind == Stmt::kDelete) continue;
            Row n = r;
            for (const auto &[col, e] : s.sets) n[col] = evalExpr(e, r);
            changed.emplace_back(r, n);
            out.after.push_back(n);
        }
        // A new unique value that an old row of the statement still holds
        // when its turn comes refuses the statement in one row order and
        // not in another.
        for (const KeySpec &key : t.keys) {
            if (!key.unique()) continue;
            for (size_t i = 0; i < changed.size(); ++i) {
                if (keyEqual(key, changed[i].first, changed[i].second)) continue;
                for (size_t j = 0; j < changed.size(); ++j)
                    if (j != i && keyEqual(key, changed[i].second, changed[j].first)) out.maybe(kDuplicateCode);
            }
        }
    }
    rowsProblems(t, out.after, out, nullCode);
    if (!out.okAllowed) {
        out.after = before;
        out.count = 0;
    }
    return out;
}

// ---- reading the engine's rows --------------------------------------------

inline bool valFrom(const KIV_VALUE &v, Val &out) {
    if (v.status == vsNULL) {
        out = Val::null();
        return true;
    }
    if (v.status != vsOKAY) return false;
    if (v.type == KIV_CHAR || v.type == KIV_VARCHAR) {
        if (v.vt.cv == nullptr) return false;
        out = Val::text(v.vt.cv);
        return true;
    }
    int64_t n = 0;
    if (kiv_valueGetInt64(&v, &n) != sOKAY) return false;
    out = Val::num(n);
    return true;
}

// What a statement gave.
struct Result {
    KIV_RETCODE rc = sOKAY;
    uint64_t count = 0;
    std::string info;
};

inline std::string connInfo(KIV_SQL hdbc) {
    const char *text = nullptr;
    KIV_RETCODE code = sOKAY;
    if (kiv_sqlGetDiagRec(hdbc, 1, &code, &text, nullptr, nullptr) != sOKAY || text == nullptr) return "";
    return text;
}

// Prepares and executes sql on a statement of its own; the row count of a
// success.
inline Result runSql(KIV_SQL hdbc, const std::string &sql) {
    Result out;
    KIV_STMT s = nullptr;
    out.rc = kiv_sqlAllocStmt(hdbc, &s);
    if (out.rc != sOKAY) return out;
    out.rc = kiv_stmtPrepare(s, sql.c_str());
    if (out.rc == sOKAY) out.rc = kiv_stmtExecute(s);
    if (out.rc == sOKAY && kiv_stmtGetRowCount(s, &out.count) != sOKAY) out.info = "no row count";
    if (out.rc != sOKAY) out.info = connInfo(hdbc);
    (void)kiv_stmtFree(s); // a failure here shows in the next statement
    return out;
}

// The rows of SELECT * ordered by the primary key; "" or what failed.
inline std::string selectRows(KIV_SQL hdbc, const TableSpec &t, Rows &rows) {
    std::string sql = "SELECT ";
    for (size_t c = 0; c < t.cols.size(); ++c) sql += std::string(c > 0 ? ", " : "") + t.cols[c].name;
    sql += std::string(" FROM ") + t.name + " ORDER BY " + t.cols[t.keys[0].elems[0].first].name;
    KIV_STMT s = nullptr;
    if (kiv_sqlAllocStmt(hdbc, &s) != sOKAY) return "no statement";
    std::string err;
    KIV_RETCODE rc = kiv_stmtPrepare(s, sql.c_str());
    if (rc == sOKAY) rc = kiv_stmtExecute(s);
    while (rc == sOKAY) {
        KIV_VALUE *vals = nullptr;
        uint16_t num = 0;
        rc = kiv_stmtFetch(s, &vals, &num);
        if (rc != sOKAY) break;
        Row r(t.cols.size());
        for (uint16_t c = 0; c < num && c < r.size(); ++c)
            if (!valFrom(vals[c], r[c])) err = "an unreadable value from " + sql;
        if (num != t.cols.size()) err = "a row of " + std::to_string(num) + " values from " + sql;
        rows.push_back(std::move(r));
    }
    if (rc != sNODATA) err = sql + " gave " + std::to_string(rc) + " " + connInfo(hdbc);
    (void)kiv_stmtFree(s);
    return err;
}

// The core's ids of table t's columns, in its order; "" or what is missing.
inline std::string columnIds(SCH_TBL_INFO_C ti, const TableSpec &t, std::vector<KIV_COLUMN_ID> &cols) {
    for (const ColSpec &c : t.cols) {
        SCH_COL_INFO_C ci = sch_find_col_by_name(ti, c.name);
        if (ci == nullptr) return std::string("no column ") + c.name;
        cols.push_back(sch_col_constant(ci));
    }
    return "";
}

// Every row a core cursor walks from its first row, each column read.
inline std::string cursorRows(KIV_CURSOR c, const std::vector<KIV_COLUMN_ID> &cols, Rows &rows) {
    KIV_RETCODE rc = kiv_cursorMoveToFirst(c);
    while (rc == sOKAY) {
        Row r(cols.size());
        for (size_t i = 0; i < cols.size(); ++i) {
            KIV_VALUE v;
            kiv_valueInit(&v);
            const KIV_RETCODE rr = kiv_cursorReadColumnIntoValue(c, cols[i], 256, &v);
            if (rr != sOKAY && rr != sNULLVAL) return "reading a column gave " + std::to_string(rr);
            if (rr == sNULLVAL) v.status = vsNULL;
            if (!valFrom(v, r[i]))
                return "an unreadable column value: status " + std::to_string(v.status) + " type " +
                       std::to_string(v.type) + " rc " + std::to_string(rr);
        }
        rows.push_back(std::move(r));
        rc = kiv_cursorMoveToNext(c);
    }
    return rc == sENDOFCURSOR ? "" : "moving the cursor gave " + std::to_string(rc);
}

// The engine's rows of table t read three ways and compared with the
// model's (rows): "" when all agree, else what differs, with both row sets.
inline std::string checkTable(KIV_SQL hdbc, KIV_DB db, size_t table, const Rows &rows) {
    const TableSpec &t = schema()[table];
    Rows expect = rows;
    std::sort(expect.begin(), expect.end(), [&](const Row &a, const Row &b) { return keyLess(t.keys[0], a, b); });
    const std::string tail = "model rows:\n" + rowsText(expect);

    Rows got;
    std::string err = selectRows(hdbc, t, got);
    if (!err.empty()) return err;
    if (got != expect) return std::string("SELECT of ") + t.name + " gave:\n" + rowsText(got) + tail;

    SCH_TBL_INFO_C ti = sch_find_table_by_name(db->sch, t.name, nullptr);
    if (ti == nullptr) return std::string("no table ") + t.name + " in the schema";
    std::vector<KIV_COLUMN_ID> cols;
    err = columnIds(ti, t, cols);
    if (!err.empty()) return err;
    // A read transaction of its own outside an SQL transaction; inside one
    // the reads run in it.
    KIV_TRANS trans = nullptr;
    if (kiv_dbStartRead(db, KIV_LOCK_ALL, 0, &trans) != sOKAY) trans = nullptr;
    auto walk = [&](KIV_CURSOR c, Rows &out) {
        std::string e = cursorRows(c, cols, out);
        (void)kiv_cursorFree(c);
        return e;
    };
    Rows all = rows;
    std::sort(all.begin(), all.end(), rowLess);
    Rows byRows;
    KIV_CURSOR c = nullptr;
    KIV_RETCODE rc = kiv_dbGetRows(db, sch_tbl_constant(ti), &c);
    err = rc != sOKAY ? "kiv_dbGetRows gave " + std::to_string(rc) : walk(c, byRows);
    std::sort(byRows.begin(), byRows.end(), rowLess);
    if (err.empty() && byRows != all)
        err = std::string("the table scan of ") + t.name + " gave (sorted):\n" + rowsText(byRows) + tail;
    for (size_t k = 0; err.empty() && k < t.keys.size(); ++k) {
        SCH_KEY_INFO_C ki = sch_get_key_by_index(ti, static_cast<KIV_KEY_INDEX>(k));
        if (ki == nullptr) {
            err = "no key " + std::to_string(k);
            break;
        }
        Rows byKey;
        c = nullptr;
        rc = kiv_dbGetRowsByKey(db, sch_key_constant(ki), &c);
        err = rc != sOKAY ? "kiv_dbGetRowsByKey gave " + std::to_string(rc) : walk(c, byKey);
        if (!err.empty()) break;
        bool ordered = true;
        for (size_t i = 1; i < byKey.size(); ++i)
            if (keyLess(t.keys[k], byKey[i], byKey[i - 1])) ordered = false;
        Rows same = byKey;
        std::sort(same.begin(), same.end(), rowLess);
        if (!ordered || same != all)
            err = std::string("the walk of key ") + std::to_string(k) + " of " + t.name + " gave" +
                  (ordered ? "" : " (out of order)") + ":\n" + rowsText(byKey) + tail;
    }
    if (trans != nullptr) (void)kiv_transEnd(trans);
    return err;
}

// The rows of table t by a table scan of the core.
inline std::string scanRows(KIV_DB db, size_t table, Rows &rows) {
    const TableSpec &t = schema()[table];
    SCH_TBL_INFO_C ti = sch_find_table_by_name(db->sch, t.name, nullptr);
    if (ti == nullptr) return std::string("no table ") + t.name;
    std::vector<KIV_COLUMN_ID> cols;
    if (std::string e = columnIds(ti, t, cols); !e.empty()) return e;
    KIV_TRANS trans = nullptr;
    if (kiv_dbStartRead(db, KIV_LOCK_ALL, 0, &trans) != sOKAY) trans = nullptr;
    KIV_CURSOR c = nullptr;
    const KIV_RETCODE rc = kiv_dbGetRows(db, sch_tbl_constant(ti), &c);
    std::string err = rc != sOKAY ? "kiv_dbGetRows gave " + std::to_string(rc) : cursorRows(c, cols, rows);
    if (c != nullptr) (void)kiv_cursorFree(c);
    if (trans != nullptr) (void)kiv_transEnd(trans);
    return err;
}

// ---- the generator ----------------------------------------------------------

// Choices from a seeded generator, or from input bytes until they run out
// (then every choice is 0 and exhausted() tells).
class Source {
  public:
    explicit Source(uint64_t seed) : state_(seed) {}
    Source(const uint8_t *data, size_t size) : data_(data), size_(size), bytes_(true) {}
    uint32_t below(uint32_t n) {
        if (n <= 1) return 0;
        if (!bytes_) {
            state_ += 0x9E3779B97F4A7C15ull;
            uint64_t z = state_;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            return static_cast<uint32_t>((z ^ (z >> 31)) % n);
        }
        if (pos_ >= size_) {
            exhausted_ = true;
            return 0;
        }
        return data_[pos_++] % n;
    }
    bool chance(uint32_t percent) { return below(100) < percent; }
    bool exhausted() const { return exhausted_; }
    // Up to max raw input bytes (none from a seed).
    std::string raw(size_t max) {
        std::string out;
        while (bytes_ && out.size() < max && pos_ < size_) out += static_cast<char>(data_[pos_++]);
        return out;
    }

  private:
    uint64_t state_ = 0;
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    bool bytes_ = false;
    bool exhausted_ = false;
};

// Texts the generator writes; the last is one longer than the columns.
inline const std::vector<std::string> &words() {
    static const std::vector<std::string> w = {"a", "ab", "abc", "b", "ba", "c", "cab", "zz", "abcdefghijklm"};
    return w;
}

class Generator {
  public:
    explicit Generator(Source &src) : src_(src) {}

    // A value for column col: NULL, one the table holds, or a new one.
    // held: the percent of values taken from the rows.
    // longText: a text may be longer than its column (not in conditions:
    // a key lookup with such a text fails instead of finding no row).
    Val value(const TableSpec &t, size_t col, const Rows &rows, uint32_t held = 30, uint32_t nulls = 8,
              bool longText = true) {
        if (src_.chance(nulls)) return Val::null();
        if (src_.chance(held) && !rows.empty()) {
            const Val &v = rows[src_.below(static_cast<uint32_t>(rows.size()))][col];
            if (!v.isNull()) return v;
        }
        const ColSpec &c = t.cols[col];
        // A text too long, an integer near its type's ends.
        const bool edge = src_.chance(2) && (longText || !c.text);
        if (c.text)
            return Val::text(
                words()[edge ? words().size() - 1 : src_.below(static_cast<uint32_t>(words().size() - 1))]);
        if (edge) {
            const int64_t near = src_.below(3);
            return Val::num(src_.chance(50) ? INT32_MAX - near : INT32_MIN + near);
        }
        return Val::num(c.lo + static_cast<int>(src_.below(static_cast<uint32_t>(c.hi - c.lo + 1))));
    }

    // A column of the same kind (integer or text) as col, or col itself.
    size_t sameKind(const TableSpec &t, size_t col) {
        std::vector<size_t> same;
        for (size_t c = 0; c < t.cols.size(); ++c)
            if (t.cols[c].text == t.cols[col].text) same.push_back(c);
        return same[src_.below(static_cast<uint32_t>(same.size()))];
    }
    size_t anyInt(const TableSpec &t) { return sameKind(t, 0); } // column 0 is an integer

    Cond cond(const TableSpec &t, const Rows &rows, int depth) {
        Cond c;
        c.col = src_.below(static_cast<uint32_t>(t.cols.size()));
        const uint32_t r = src_.below(depth == 0 ? 14 : 11);
        if (r <= 3) {
            c.kind = Cond::kCmp;
            c.op = src_.chance(50) ? 0 : static_cast<int>(src_.below(6));
            c.v = value(t, c.col, rows, 60, 8, false);
        } else if (r == 4) {
            c.kind = Cond::kCmpCol;
            c.op = static_cast<int>(src_.below(6));
            c.col2 = sameKind(t, c.col);
        } else if (r == 5) {
            c.kind = Cond::kIsNull;
        } else if (r == 6) {
            c.kind = Cond::kNotNull;
        } else if (r <= 8) {
            c.kind = Cond::kBetween;
            c.v = value(t, c.col, rows, 30, 8, false);
            c.hi = value(t, c.col, rows, 30, 8, false);
            if (!c.v.isNull() && !c.hi.isNull() && cmpVal(c.hi, c.v) < 0 && src_.chance(80)) std::swap(c.v, c.hi);
        } else if (r == 9 || depth >= 2) {
            c.kind = src_.chance(50) ? Cond::kAnd : Cond::kOr;
            if (depth >= 2) {
                c.kind = Cond::kCmp;
                c.v = value(t, c.col, rows, 30, 8, false);
                return c;
            }
            c.sub = {cond(t, rows, depth + 1), cond(t, rows, depth + 1)};
        } else if (r == 10) {
            c.kind = Cond::kNot;
            c.sub = {cond(t, rows, depth + 1)};
        } else {
            c.kind = Cond::kAll;
        }
        return c;
    }

    Expr expr(const TableSpec &t, size_t col, const Rows &rows) {
        Expr e;
        const uint32_t r = src_.below(10);
        if (r <= 3 || (t.cols[col].text && r >= 6)) {
            e.c = value(t, col, rows);
        } else if (r <= 5) {
            e.kind = Expr::kCol;
            e.a = sameKind(t, col);
        } else if (r <= 8) {
            e.kind = Expr::kColPlus;
            e.a = anyInt(t);
            e.c = Val::num(static_cast<int>(src_.below(7)) - 3);
        } else {
            e.kind = Expr::kColSum;
            e.a = anyInt(t);
            e.b = anyInt(t);
        }
        return e;
    }

    // The next statement on the model's rows; with transactions also
    // COMMIT and ROLLBACK now and then.
    Stmt next(const Model &model, bool transactions) {
        Stmt s;
        if (transactions) {
            const uint32_t r = src_.below(100);
            if (r < 7) {
                s.kind = r < 4 ? Stmt::kCommit : Stmt::kRollback;
                return s;
            }
        }
        s.table = src_.below(4) == 0 ? 1 : 0;
        const TableSpec &t = schema()[s.table];
        const Rows &rows = model[s.table];
        const uint32_t size = static_cast<uint32_t>(rows.size());
        const uint32_t k = src_.below(100);
        const uint32_t inserts = size < 10 ? 75 : size > 30 ? 30 : 55;
        s.kind = k < inserts ? Stmt::kInsert : k < inserts + (100 - inserts) * 3 / 4 ? Stmt::kUpdate : Stmt::kDelete;
        const size_t ncols = t.cols.size();
        if (s.kind == Stmt::kInsert) {
            const uint32_t form = src_.below(20);
            if (form == 0) {
                s.defaultValues = true;
                return s;
            }
            std::vector<size_t> order;
            if (form < 9) {
                const size_t n = src_.chance(75) ? ncols : 1 + src_.below(static_cast<uint32_t>(ncols));
                for (size_t c = 0; c < n; ++c) order.push_back(c);
            } else {
                s.hasList = true;
                std::vector<size_t> all;
                for (size_t c = 0; c < ncols; ++c) all.push_back(c);
                const size_t n = 1 + src_.below(static_cast<uint32_t>(ncols));
                // Mostly with the unique keys' columns, so that most rows
                // go in (their NULLs are equal).
                for (const KeySpec &key : t.keys) {
                    const size_t col = key.elems[0].first;
                    const auto at = std::find(all.begin(), all.end(), col);
                    if (key.unique() && at != all.end() && src_.chance(85)) {
                        order.push_back(col);
                        all.erase(at);
                    }
                }
                while (order.size() < n) {
                    const size_t at = src_.below(static_cast<uint32_t>(all.size()));
                    order.push_back(all[at]);
                    all.erase(all.begin() + static_cast<std::ptrdiff_t>(at));
                }
                for (size_t i = order.size(); i > 1; --i)
                    std::swap(order[i - 1], order[src_.below(static_cast<uint32_t>(i))]);
                s.cols = order;
            }
            for (size_t c : order) {
                if (src_.chance(6))
                    s.vals.emplace_back(true, Val::null());
                else
                    s.vals.emplace_back(false, value(t, c, rows, 8, 4));
            }
            // Now and then a value names another column of its kind whose
            // own value names none.
            s.refs.assign(order.size(), -1);
            for (size_t i = 0; i < order.size(); ++i) {
                if (!src_.chance(8)) continue;
                const size_t other = sameKind(t, order[i]);
                const auto at = std::find(order.begin(), order.end(), other);
                const bool refers = at != order.end() && s.refs[static_cast<size_t>(at - order.begin())] >= 0;
                bool referred = false;
                for (size_t j = 0; j < order.size(); ++j)
                    if (s.refs[j] == static_cast<int>(order[i])) referred = true;
                if (other != order[i] && !refers && !referred) s.refs[i] = static_cast<int>(other);
            }
            return s;
        }
        if (s.kind == Stmt::kUpdate) {
            const size_t n = 1 + src_.below(3);
            std::vector<size_t> used;
            for (size_t i = 0; i < n; ++i) {
                const size_t col = src_.below(static_cast<uint32_t>(ncols));
                if (std::find(used.begin(), used.end(), col) != used.end()) continue;
                used.push_back(col);
                s.sets.emplace_back(col, expr(t, col, rows));
            }
        }
        // Mostly a row or a few picked by a key's value, so that the
        // tables keep rows.
        if (src_.chance(s.kind == Stmt::kDelete ? 70 : 40)) {
            s.where.kind = Cond::kCmp;
            s.where.col = t.keys[src_.below(static_cast<uint32_t>(t.keys.size()))].elems[0].first;
            s.where.v = value(t, s.where.col, rows, 80, 8, false);
        } else {
            s.where = cond(t, rows, 0);
        }
        return s;
    }

  private:
    Source &src_;
};

// ---- running statements on the engine and the model ---------------------

// A connection's database and the model of its rows. step() runs one
// statement on both and checks every table; the statements run so far are
// kept for a report.
struct Runner {
    KIV_SQL hdbc = nullptr;
    KIV_DB db = nullptr;
    Model model = Model(schema().size());
    Model committed = Model(schema().size());
    std::vector<std::string> history;

    std::string checkAll() const {
        for (size_t t = 0; t < schema().size(); ++t) {
            std::string err = checkTable(hdbc, db, t, model[t]);
            if (!err.empty()) return err;
        }
        return "";
    }

    // "" or the disagreement of the statement's result or of the rows after
    // it.
    std::string step(const Stmt &s) {
        const std::string sql = stmtSql(s);
        history.push_back(sql);
        if (s.kind == Stmt::kCommit || s.kind == Stmt::kRollback) {
            // The transaction calls of the interface.
            const KIV_RETCODE rc = s.kind == Stmt::kCommit ? kiv_sqlEnd(hdbc) : kiv_sqlEndRollback(hdbc);
            if (rc != sOKAY) return sql + " gave " + std::to_string(rc) + " " + connInfo(hdbc);
            if (s.kind == Stmt::kCommit)
                committed = model;
            else
                model = committed;
            return after(sql, checkAll());
        }
        const Result r = runSql(hdbc, sql);
        const Outcome o = predict(model[s.table], s);
        std::string expect = o.okAllowed ? "success with " + std::to_string(o.count) + " rows" : "";
        for (KIV_RETCODE c : o.codes)
            expect +=
                (expect.empty() ? "" : " or ") + (c == kAnyFailure ? std::string("a failure") : std::to_string(c));
        if (r.rc == sOKAY) {
            if (!o.okAllowed || r.count != o.count)
                return sql + ": success with " + std::to_string(r.count) + " rows; the model expects " + expect +
                       "\nmodel rows before:\n" + rowsText(model[s.table]);
            model[s.table] = o.after;
        } else if (!o.allows(r.rc)) {
            return sql + ": gave " + std::to_string(r.rc) + " (" + r.info + "); the model expects " + expect +
                   "\nmodel rows before:\n" + rowsText(model[s.table]);
        }
        return after(sql, checkAll());
    }

  private:
    static std::string after(const std::string &sql, std::string err) {
        return err.empty() ? err : "after " + sql + ": " + err;
    }
};

} // namespace kivmodify
