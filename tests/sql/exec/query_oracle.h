// query_oracle.h - random queries checked against a reference: small
// tables with NULLs, random LEFT and inner joins with ON conditions on both
// sides, WHERE conditions (anti-joins among them), DISTINCT, GROUP BY with
// COUNT, HAVING, ORDER BY and LIMIT; a reference evaluator of the engine's
// query semantics over the rows in memory (a nested loop); the same rows in
// SQLite where it is installed (KIV_HAVE_SQLITE3); result comparison
// (multisets, or the order of the sort keys where ORDER BY fixes it) and a
// shrinker that makes a failing query smaller while it still fails.
//
// The semantics the reference implements:
// - an outer join's ON conjuncts that read its inner table decide, per
//   preserved row, which inner rows match; a preserved row with no match
//   comes once with the inner table's columns NULL;
// - ON conjuncts that read only tables joined before (preserved ones)
//   filter like WHERE (the engine and-s them into WHERE; SQLite does not, so
//   such queries are not sent to SQLite);
// - WHERE is tested after the NULL extension (so WHERE b.id IS NULL is the
//   anti-join);
// - NULL sorts before every value (first ascending, last descending), all
//   NULLs form one group and one DISTINCT value;
// - LIMIT applies to the sorted result.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace kivtest::oracle {

// ---- values and rows ----

// A value: NULL, an integer or a text.
struct Val {
    bool null = true;
    bool text = false;
    int64_t i = 0;
    std::string s;

    static Val none() { return Val{}; }
    static Val num(int64_t v) { return Val{false, false, v, {}}; }
    static Val str(std::string v) { return Val{false, true, 0, std::move(v)}; }
    // As the test driver renders a result value.
    std::string render() const { return null ? "NULL" : text ? s : std::to_string(i); }
    // As an SQL literal.
    std::string literal() const { return null ? "NULL" : text ? "'" + s + "'" : std::to_string(i); }
};

// Total order with NULL first; texts compare by bytes.
inline int cmpVal(const Val &a, const Val &b) {
    if (a.null || b.null) return a.null == b.null ? 0 : a.null ? -1 : 1;
    if (a.text) return a.s < b.s ? -1 : a.s == b.s ? 0 : 1;
    return a.i < b.i ? -1 : a.i == b.i ? 0 : 1;
}

using Row = std::vector<Val>;
using Rows = std::vector<Row>;
using TextRows = std::vector<std::vector<std::string>>;

// Every table has these columns: ID (primary key), X, Y (integers), S (text).
inline constexpr int kColumns = 4;
inline constexpr const char *kColumnNames[kColumns] = {"id", "x", "y", "s"};
inline bool isTextColumn(int c) { return c == 3; }
// The three table shapes, each with its own keys so that the plans differ.
inline constexpr int kShapes = 3;
inline constexpr const char *kShapeNames[kShapes] = {"ta", "tb", "tc"};
inline constexpr const char *kShapeKeys[kShapes] = {", KEY (x)", ", KEY (x), KEY (s)",
                                                    ", KEY (y), KEY (s), KEY (x, y)"};
inline constexpr const char *kTexts[] = {"", "a", "ab", "b", "ba"};
// The columns that lead a key of each shape: an outer join's equality
// needs one on its inner side (without one the engine refuses the join).
inline bool keyedColumn(int shape, int col) {
    static constexpr bool kKeyed[kShapes][kColumns] = {
        {true, true, false, false}, {true, true, false, true}, {true, true, true, true}};
    return kKeyed[shape][col];
}

// Deterministic generator (splitmix64): the same cases on every platform.
class Rng {
  public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }

  private:
    uint64_t s_;
};

// The tables of one data set: tables[shape], named <shape><set>.
struct DataSet {
    int number = 0;
    Rows tables[kShapes];
    std::string tableName(int shape) const { return std::string(kShapeNames[shape]) + std::to_string(number); }
};

inline Val randomColumnValue(Rng &rng, int col) {
    if (rng.chance(22)) return Val::none();
    if (isTextColumn(col)) return Val::str(kTexts[rng.below(5)]);
    return Val::num(rng.below(4));
}

// Data set number: each table 0..maxRows rows (set 0 has an empty ta and tc,
// so that empty preserved and empty inner tables are covered).
inline DataSet randomDataSet(Rng &rng, int number, int maxRows) {
    DataSet d;
    d.number = number;
    for (int t = 0; t < kShapes; ++t) {
        const int n = number == 0 && t != 1 ? 0 : rng.below(maxRows + 1);
        for (int r = 0; r < n; ++r) {
            Row row{Val::num(r + 1)};
            for (int c = 1; c < kColumns; ++c) row.push_back(randomColumnValue(rng, c));
            d.tables[t].push_back(row);
        }
    }
    return d;
}

// The DDL of the data sets' tables (the engine's dialect).
inline std::string dataSetDdl(int sets) {
    std::string ddl;
    for (int n = 0; n < sets; ++n)
        for (int t = 0; t < kShapes; ++t)
            ddl += std::string("CREATE TABLE ") + kShapeNames[t] + std::to_string(n) +
                   " (id INT32 PRIMARY KEY, x INT32, y INT32, s VARCHAR(8)" + kShapeKeys[t] + ");\n";
    return ddl;
}

// ---- conditions ----

// A column of the query: the FROM entry (0..2) and the column.
struct ColRef {
    int table = 0;
    int col = 0;
};

struct Expr {
    enum Kind { Cmp, IsNull, NotNull, And, Or, Not };
    Kind kind = Cmp;
    int op = 0; // Cmp: = <> < <= > >=
    ColRef lhs;
    bool rhsCol = false;
    ColRef rhs;
    Val lit;
    std::vector<Expr> kids;
};

inline constexpr const char *kOps[] = {"=", "<>", "<", "<=", ">", ">="};
inline const char *kAliases[] = {"a", "b", "c"};

inline std::string colText(const ColRef &c) { return std::string(kAliases[c.table]) + "." + kColumnNames[c.col]; }

inline std::string exprText(const Expr &e) {
    switch (e.kind) {
        case Expr::Cmp:
            return colText(e.lhs) + " " + kOps[e.op] + " " + (e.rhsCol ? colText(e.rhs) : e.lit.literal());
        case Expr::IsNull:
            return colText(e.lhs) + " IS NULL";
        case Expr::NotNull:
            return colText(e.lhs) + " IS NOT NULL";
        case Expr::Not:
            return "NOT (" + exprText(e.kids[0]) + ")";
        case Expr::And:
        case Expr::Or: {
            std::string out = "(";
            for (size_t k = 0; k < e.kids.size(); ++k)
                out += (k ? (e.kind == Expr::And ? " AND " : " OR ") : "") + exprText(e.kids[k]);
            return out + ")";
        }
    }
    return "?";
}

// The FROM entries an expression reads, as a bit set.
inline unsigned exprTables(const Expr &e) {
    unsigned m = 0;
    if (e.kind == Expr::Cmp || e.kind == Expr::IsNull || e.kind == Expr::NotNull) {
        m |= 1u << e.lhs.table;
        if (e.kind == Expr::Cmp && e.rhsCol) m |= 1u << e.rhs.table;
    }
    for (const Expr &k : e.kids) m |= exprTables(k);
    return m;
}

// The joined row: per FROM entry its row, nullptr when NULL-extended.
using Joined = std::vector<const Row *>;

inline Val colValue(const Joined &j, const ColRef &c) {
    const Row *r = j[static_cast<size_t>(c.table)];
    return r == nullptr ? Val::none() : (*r)[static_cast<size_t>(c.col)];
}

enum Truth { kFalse, kTrue, kUnknown };

inline Truth evalExpr(const Expr &e, const Joined &j) {
    switch (e.kind) {
        case Expr::Cmp: {
            const Val a = colValue(j, e.lhs), b = e.rhsCol ? colValue(j, e.rhs) : e.lit;
            if (a.null || b.null) return kUnknown;
            const int c = cmpVal(a, b);
            const bool r[] = {c == 0, c != 0, c<0, c <= 0, c> 0, c >= 0};
            return r[e.op] ? kTrue : kFalse;
        }
        case Expr::IsNull:
            return colValue(j, e.lhs).null ? kTrue : kFalse;
        case Expr::NotNull:
            return colValue(j, e.lhs).null ? kFalse : kTrue;
        case Expr::Not: {
            const Truth t = evalExpr(e.kids[0], j);
            return t == kUnknown ? kUnknown : t == kTrue ? kFalse : kTrue;
        }
        case Expr::And:
        case Expr::Or: {
            const Truth decides = e.kind == Expr::And ? kFalse : kTrue;
            Truth out = e.kind == Expr::And ? kTrue : kFalse;
            for (const Expr &k : e.kids) {
                const Truth t = evalExpr(k, j);
                if (t == decides) return decides;
                if (t == kUnknown) out = kUnknown;
            }
            return out;
        }
    }
    return kUnknown;
}

// ---- queries ----

struct Join {
    bool left = true;
    std::vector<Expr> on; // conjuncts
};

struct SelItem {
    enum Kind { Column, CountStar, Count, CountDistinct };
    Kind kind = Column;
    ColRef col;
};

struct OrderKey {
    int item = 0; // select item, 0-based
    bool desc = false;
    bool byName = false;
};

struct Query {
    int set = 0;
    std::vector<int> shapes; // per FROM entry
    std::vector<Join> joins; // joins[k] joins FROM entry k + 1
    std::optional<Expr> where;
    bool distinct = false;
    std::vector<SelItem> items;
    std::vector<ColRef> groupBy;
    int havingMin = -1; // HAVING COUNT(*) > havingMin
    std::vector<OrderKey> orderBy;
    int limit = -1;
    bool first = false; // SELECT FIRST: the LIMIT of one row, written as FIRST
};

inline bool hasAggregate(const Query &q) {
    return std::any_of(q.items.begin(), q.items.end(), [](const SelItem &s) { return s.kind != SelItem::Column; });
}

// An ON conjunct of join k that reads only tables joined before its inner
// table: the engine filters with it like WHERE.
inline bool preservedOnly(const Expr &e, size_t k) { return (exprTables(e) & (1u << (k + 1))) == 0; }

// Queries whose semantics SQLite shares: none has a preserved-only
// conjunct in a LEFT JOIN's ON.
inline bool sqliteAgrees(const Query &q) {
    for (size_t k = 0; k < q.joins.size(); ++k)
        if (q.joins[k].left)
            for (const Expr &e : q.joins[k].on)
                if (preservedOnly(e, k)) return false;
    return true;
}

inline std::string itemText(const SelItem &s) {
    switch (s.kind) {
        case SelItem::Column:
            return colText(s.col);
        case SelItem::CountStar:
            return "COUNT(*)";
        case SelItem::Count:
            return "COUNT(" + colText(s.col) + ")";
        case SelItem::CountDistinct:
            return "COUNT(DISTINCT " + colText(s.col) + ")";
    }
    return "?";
}

inline std::string queryText(const Query &q, const DataSet &d) {
    std::string t = q.distinct ? "SELECT DISTINCT " : q.first ? "SELECT FIRST " : "SELECT ";
    for (size_t k = 0; k < q.items.size(); ++k) t += (k ? ", " : "") + itemText(q.items[k]);
    t += " FROM " + d.tableName(q.shapes[0]) + " a";
    for (size_t k = 0; k < q.joins.size(); ++k) {
        t += (q.joins[k].left ? " LEFT JOIN " : " JOIN ") + d.tableName(q.shapes[k + 1]) + " " + kAliases[k + 1];
        t += " ON ";
        for (size_t c = 0; c < q.joins[k].on.size(); ++c) t += (c ? " AND " : "") + exprText(q.joins[k].on[c]);
    }
    if (q.where) t += " WHERE " + exprText(*q.where);
    if (!q.groupBy.empty()) {
        t += " GROUP BY ";
        for (size_t k = 0; k < q.groupBy.size(); ++k) t += (k ? ", " : "") + colText(q.groupBy[k]);
    }
    if (q.havingMin >= 0) t += " HAVING COUNT(*) > " + std::to_string(q.havingMin);
    if (!q.orderBy.empty()) {
        t += " ORDER BY ";
        for (size_t k = 0; k < q.orderBy.size(); ++k) {
            const OrderKey &o = q.orderBy[k];
            t += k ? ", " : "";
            t += o.byName ? colText(q.items[static_cast<size_t>(o.item)].col) : std::to_string(o.item + 1);
            t += o.desc ? " DESC" : "";
        }
    }
    if (q.limit >= 0 && !q.first) t += " LIMIT " + std::to_string(q.limit);
    return t;
}

// ---- the reference evaluator ----

inline Rows evaluate(const Query &q, const DataSet &d) {
    const size_t n = q.shapes.size();
    // The join, a nested loop: inner rows of a join match when every ON
    // conjunct that reads its inner table is true.
    std::vector<Joined> cur;
    for (const Row &r : d.tables[q.shapes[0]]) cur.push_back(Joined(n, nullptr)), cur.back()[0] = &r;
    std::vector<const Expr *> filters; // WHERE and the preserved-only ON conjuncts
    for (size_t k = 0; k < q.joins.size(); ++k) {
        const Join &jn = q.joins[k];
        std::vector<const Expr *> step;
        for (const Expr &e : jn.on) (preservedOnly(e, k) ? filters : step).push_back(&e);
        std::vector<Joined> next;
        for (const Joined &outer : cur) {
            bool matched = false;
            for (const Row &r : d.tables[q.shapes[k + 1]]) {
                Joined j = outer;
                j[k + 1] = &r;
                if (std::all_of(step.begin(), step.end(), [&](const Expr *e) { return evalExpr(*e, j) == kTrue; })) {
                    next.push_back(j);
                    matched = true;
                }
            }
            if (!matched && jn.left) next.push_back(outer);
        }
        cur = std::move(next);
    }
    if (q.where) filters.push_back(&*q.where);
    std::vector<Joined> kept;
    for (const Joined &j : cur)
        if (std::all_of(filters.begin(), filters.end(), [&](const Expr *e) { return evalExpr(*e, j) == kTrue; }))
            kept.push_back(j);

    Rows out;
    if (q.groupBy.empty() && !hasAggregate(q)) {
        for (const Joined &j : kept) {
            Row r;
            for (const SelItem &s : q.items) r.push_back(colValue(j, s.col));
            out.push_back(r);
        }
    } else {
        // Groups by their key (NULLs one group); without GROUP BY one group,
        // present even over no rows.
        auto keyLess = [](const Row &a, const Row &b) {
            for (size_t k = 0; k < a.size(); ++k)
                if (const int c = cmpVal(a[k], b[k])) return c < 0;
            return false;
        };
        std::map<Row, std::vector<const Joined *>, decltype(keyLess)> groups(keyLess);
        if (q.groupBy.empty()) groups[Row{}];
        for (const Joined &j : kept) {
            Row key;
            for (const ColRef &c : q.groupBy) key.push_back(colValue(j, c));
            groups[key].push_back(&j);
        }
        for (const auto &[key, members] : groups) {
            if (q.havingMin >= 0 && static_cast<int>(members.size()) <= q.havingMin) continue;
            Row r;
            for (const SelItem &s : q.items) {
                if (s.kind == SelItem::Column) {
                    r.push_back(colValue(members.empty() ? Joined(n, nullptr) : *members[0], s.col));
                    continue;
                }
                int64_t count = 0;
                std::vector<Val> seen;
                for (const Joined *j : members) {
                    const Val v = s.kind == SelItem::CountStar ? Val::num(1) : colValue(*j, s.col);
                    if (v.null) continue;
                    if (s.kind == SelItem::CountDistinct &&
                        std::any_of(seen.begin(), seen.end(), [&](const Val &x) { return cmpVal(x, v) == 0; }))
                        continue;
                    seen.push_back(v);
                    ++count;
                }
                r.push_back(Val::num(count));
            }
            out.push_back(r);
        }
    }
    if (q.distinct) {
        Rows unique;
        for (const Row &r : out)
            if (std::none_of(unique.begin(), unique.end(), [&](const Row &u) {
                    for (size_t k = 0; k < r.size(); ++k)
                        if (cmpVal(r[k], u[k]) != 0) return false;
                    return true;
                }))
                unique.push_back(r);
        out = std::move(unique);
    }
    if (!q.orderBy.empty())
        std::stable_sort(out.begin(), out.end(), [&](const Row &a, const Row &b) {
            for (const OrderKey &o : q.orderBy) {
                const int c = cmpVal(a[static_cast<size_t>(o.item)], b[static_cast<size_t>(o.item)]);
                if (c != 0) return o.desc ? c > 0 : c < 0;
            }
            return false;
        });
    return out;
}

inline TextRows renderRows(const Rows &rows) {
    TextRows out;
    for (const Row &r : rows) {
        std::vector<std::string> t;
        for (const Val &v : r) t.push_back(v.render());
        out.push_back(t);
    }
    return out;
}

// ---- comparison ----

inline std::string rowsText(const TextRows &rows) {
    std::string out;
    for (const auto &r : rows) {
        out += "  (";
        for (size_t k = 0; k < r.size(); ++k) out += (k ? ", " : "") + r[k];
        out += ")\n";
    }
    return out.empty() ? "  (no rows)\n" : out;
}

// What is wrong with got as the result of q whose full (unlimited) result
// in order is want; "" when nothing is. Without ORDER BY the rows compare
// as multisets; with it the sequence of sort keys must be want's; under a
// LIMIT the rows must be min(limit, rows) of want's (ties at the cut may
// pick any of the tied rows).
inline std::string compareResult(const Query &q, const TextRows &got, const TextRows &want) {
    const size_t expect = q.limit >= 0 ? std::min(want.size(), static_cast<size_t>(q.limit)) : want.size();
    if (got.size() != expect) return "row count " + std::to_string(got.size()) + ", expected " + std::to_string(expect);
    for (const auto &r : got)
        if (r.size() != q.items.size()) return "a row of " + std::to_string(r.size()) + " columns";
    auto keys = [&](const std::vector<std::string> &r) {
        std::vector<std::string> k;
        for (const OrderKey &o : q.orderBy) k.push_back(r[static_cast<size_t>(o.item)]);
        return k;
    };
    for (size_t i = 0; i < got.size() && !q.orderBy.empty(); ++i)
        if (keys(got[i]) != keys(want[i])) return "sort keys differ at row " + std::to_string(i + 1);
    std::multiset<std::vector<std::string>> pool(want.begin(), want.end());
    for (const auto &r : got) {
        const auto at = pool.find(r);
        if (at == pool.end()) return "a row that is not in the expected result (or too often)";
        pool.erase(at);
    }
    return "";
}

// ---- random queries ----

class QueryGen {
  public:
    explicit QueryGen(Rng &rng) : rng_(rng) {}

    // A query over entries FROM entries: ON and WHERE conditions, and with
    // shaping the result is distinct, grouped or sorted.
    Query joinQuery(int set) {
        Query q;
        q.set = set;
        const int n = rng_.chance(35) ? 3 : 2;
        fromList(q, n);
        if (rng_.chance(55)) q.where = condition(n, rng_.chance(30));
        if (rng_.chance(70)) {
            for (int t = 0; t < n; ++t)
                for (int c = 0; c < kColumns; ++c) q.items.push_back({SelItem::Column, {t, c}});
        } else {
            columnsOf(q, n, 1 + rng_.below(4));
            q.distinct = rng_.chance(40);
        }
        if (rng_.chance(25)) orderAndLimit(q);
        return q;
    }

    // A query that shapes its result: DISTINCT, GROUP BY with COUNT, COUNT
    // alone, or ORDER BY with LIMIT; over one table or a LEFT JOIN of two.
    Query shapeQuery(int set) {
        Query q;
        q.set = set;
        const int n = rng_.chance(30) ? 2 : 1;
        fromList(q, n);
        if (rng_.chance(50)) q.where = condition(n, false);
        switch (rng_.below(4)) {
            case 0:
                q.distinct = true;
                columnsOf(q, n, 1 + rng_.below(3));
                if (rng_.chance(50)) orderAndLimit(q);
                break;
            case 1: {
                // Distinct group columns: a column grouped twice is refused
                // (the second select item of it counts as not grouped).
                const int g = 1 + rng_.below(2);
                for (int k = 0; k < g; ++k) {
                    const ColRef c = column(n);
                    if (std::any_of(q.groupBy.begin(), q.groupBy.end(),
                                    [&](const ColRef &x) { return x.table == c.table && x.col == c.col; }))
                        continue;
                    q.groupBy.push_back(c);
                    q.items.push_back({SelItem::Column, c});
                }
                counts(q, n);
                if (rng_.chance(30)) q.havingMin = rng_.below(3);
                if (rng_.chance(50)) orderAndLimit(q);
                break;
            }
            case 2:
                counts(q, n);
                break;
            default:
                columnsOf(q, n, 1 + rng_.below(4));
                orderAndLimit(q);
                break;
        }
        return q;
    }

  private:
    ColRef column(int n) { return {rng_.below(n), rng_.below(kColumns)}; }

    // A comparison, an IS [NOT] NULL or (sometimes) an OR or NOT of two,
    // reading table must (when >= 0) and tables 0..n-1.
    Expr predicate(int n, int must) {
        Expr e;
        const int pick = rng_.below(10);
        if (pick >= 8 && n > 0) {
            e.kind = pick == 8 ? Expr::Or : Expr::Not;
            e.kids.push_back(predicate(n, must));
            if (e.kind == Expr::Or) e.kids.push_back(predicate(n, -1));
            return e;
        }
        e.lhs = must >= 0 ? ColRef{must, rng_.below(kColumns)} : column(n);
        if (pick >= 6) {
            e.kind = pick == 6 ? Expr::IsNull : Expr::NotNull;
            return e;
        }
        e.op = rng_.below(6);
        if (rng_.chance(35)) {
            // Against a column of the same type.
            e.rhsCol = true;
            e.rhs = column(n);
            if (isTextColumn(e.rhs.col) != isTextColumn(e.lhs.col)) e.rhs.col = isTextColumn(e.lhs.col) ? 3 : 1;
        } else {
            e.lit = isTextColumn(e.lhs.col) ? Val::str(kTexts[rng_.below(5)]) : Val::num(rng_.below(5) - 1);
        }
        return e;
    }

    Expr condition(int n, bool antiJoin) {
        if (antiJoin && n > 1) {
            Expr e;
            e.kind = Expr::IsNull;
            e.lhs = {1 + rng_.below(n - 1), rng_.chance(60) ? 0 : rng_.below(kColumns)};
            if (rng_.chance(40)) {
                Expr both;
                both.kind = Expr::And;
                both.kids = {e, predicate(n, -1)};
                return both;
            }
            return e;
        }
        if (rng_.chance(40)) {
            Expr e;
            e.kind = rng_.chance(70) ? Expr::And : Expr::Or;
            e.kids = {predicate(n, -1), predicate(n, -1)};
            return e;
        }
        return predicate(n, -1);
    }

    void fromList(Query &q, int n) {
        for (int t = 0; t < n; ++t) q.shapes.push_back(rng_.below(kShapes));
        for (int k = 1; k < n; ++k) {
            Join j;
            j.left = rng_.chance(80);
            const int shape = q.shapes[static_cast<size_t>(k)];
            // The join equality: the inner table's column (one that leads a
            // key for an outer join) against a column of the same type of a
            // table before it; an inner join may go without.
            if (j.left || rng_.chance(85)) {
                Expr eq;
                do {
                    eq.lhs = {k, rng_.below(kColumns)};
                } while (j.left && !keyedColumn(shape, eq.lhs.col));
                eq.rhsCol = true;
                eq.rhs = {rng_.below(k), isTextColumn(eq.lhs.col) ? 3 : 1 + rng_.below(2)};
                j.on.push_back(eq);
            }
            const int extra = rng_.below(3);
            for (int e = 0; e < extra || j.on.empty(); ++e) {
                Expr c = rng_.chance(25) ? predicate(k, rng_.below(k)) // preserved tables only
                                         : predicate(k + 1, k);
                // Another equality of two columns in an outer join's ON would
                // be taken as a join equality, and one without a key path of
                // its own is refused: a range instead.
                if (j.left && c.kind == Expr::Cmp && c.rhsCol && c.op == 0) c.op = 3;
                j.on.push_back(c);
            }
            q.joins.push_back(j);
        }
    }

    void columnsOf(Query &q, int n, int count) {
        for (int k = 0; k < count; ++k) q.items.push_back({SelItem::Column, column(n)});
    }

    void counts(Query &q, int n) {
        const int c = 1 + rng_.below(3);
        for (int k = 0; k < c; ++k) {
            const int kind = rng_.below(3);
            q.items.push_back({kind == 0   ? SelItem::CountStar
                               : kind == 1 ? SelItem::Count
                                           : SelItem::CountDistinct,
                               column(n)});
        }
    }

    void orderAndLimit(Query &q) {
        const int keys = 1 + rng_.below(std::min<int>(3, static_cast<int>(q.items.size())));
        std::vector<int> used;
        for (int k = 0; k < keys; ++k) {
            const int item = rng_.below(static_cast<int>(q.items.size()));
            if (std::find(used.begin(), used.end(), item) != used.end()) continue;
            used.push_back(item);
            const bool column = q.items[static_cast<size_t>(item)].kind == SelItem::Column;
            q.orderBy.push_back({item, rng_.chance(40), column && rng_.chance(50)});
        }
        if (rng_.chance(60)) q.limit = rng_.below(6);
        if (q.limit < 0 && !q.distinct && rng_.chance(15)) q.limit = 1, q.first = true;
    }

    Rng &rng_;
};

// ---- shrinking ----

// Smaller variants of q: a condition, an ON conjunct, a select item, a sort
// key, the LIMIT, DISTINCT or HAVING left out.
inline std::vector<Query> smallerQueries(const Query &q) {
    std::vector<Query> out;
    if (q.where) {
        Query s = q;
        s.where.reset();
        out.push_back(s);
        if (q.where->kind == Expr::And || q.where->kind == Expr::Or)
            for (const Expr &k : q.where->kids) {
                s = q;
                s.where = k;
                out.push_back(s);
            }
    }
    // An outer join keeps its first conjunct, its join equality.
    for (size_t j = 0; j < q.joins.size(); ++j)
        for (size_t c = q.joins[j].left ? 1 : 0; c < q.joins[j].on.size() && q.joins[j].on.size() > 1; ++c) {
            Query s = q;
            s.joins[j].on.erase(s.joins[j].on.begin() + static_cast<long>(c));
            out.push_back(s);
        }
    for (size_t i = 0; i < q.items.size() && q.items.size() > 1; ++i) {
        const bool grouped = q.items[i].kind == SelItem::Column && !q.groupBy.empty();
        if (grouped) continue;
        Query s = q;
        s.items.erase(s.items.begin() + static_cast<long>(i));
        s.orderBy.clear();
        for (OrderKey o : q.orderBy) {
            if (o.item == static_cast<int>(i)) continue;
            if (o.item > static_cast<int>(i)) --o.item;
            s.orderBy.push_back(o);
        }
        out.push_back(s);
    }
    for (size_t k = 0; k < q.orderBy.size(); ++k) {
        Query s = q;
        s.orderBy.erase(s.orderBy.begin() + static_cast<long>(k));
        out.push_back(s);
    }
    if (q.limit >= 0) {
        Query s = q;
        s.limit = -1;
        s.first = false;
        out.push_back(s);
    }
    if (q.distinct) {
        Query s = q;
        s.distinct = false;
        out.push_back(s);
    }
    if (q.havingMin >= 0) {
        Query s = q;
        s.havingMin = -1;
        out.push_back(s);
    }
    return out;
}

// Shrinks q while fails(q) holds: greedy, the first of smaller(q) that
// still fails, until none does. Any query type with its own variants.
template <class Q, class Smaller>
inline Q shrinkGreedy(Q q, Smaller smaller, const std::function<bool(const Q &)> &fails) {
    for (bool shrunk = true; shrunk;) {
        shrunk = false;
        for (const Q &s : smaller(q))
            if (fails(s)) {
                q = s;
                shrunk = true;
                break;
            }
    }
    return q;
}

inline Query shrinkQuery(Query q, const std::function<bool(const Query &)> &fails) {
    return shrinkGreedy(std::move(q), smallerQueries, fails);
}

// The rows as the cells of a test fixture's row type (a vector of cells
// made from nullptr, a text or an integer).
template <class CellRow>
inline std::vector<CellRow> cellRows(const Rows &rows) {
    std::vector<CellRow> out;
    for (const Row &r : rows) {
        CellRow row;
        for (const Val &v : r) {
            if (v.null)
                row.emplace_back(nullptr);
            else if (v.text)
                row.emplace_back(v.s);
            else
                row.emplace_back(v.i);
        }
        out.push_back(row);
    }
    return out;
}

// The rows of the tables q reads, as the case to reproduce a failure.
inline std::string dataText(const Query &q, const DataSet &d) {
    std::string out;
    std::set<int> shapes(q.shapes.begin(), q.shapes.end());
    for (int t : shapes) {
        out += d.tableName(t) + " (id, x, y, s):\n";
        out += rowsText(renderRows(d.tables[t]));
    }
    return out;
}

// ---- checking a query ----

// Runs a query text: its rows, or the failure in *error.
using Runner = std::function<TextRows(const std::string &sql, std::string *error)>;

// What is wrong with run's result of q ("" when nothing), and the report
// of it: the query, the failure, both results.
inline std::string checkOnce(const Query &q, const DataSet &d, const Runner &run, const char *name,
                             std::string *report) {
    std::string error;
    const std::string sql = queryText(q, d);
    const TextRows got = run(sql, &error);
    const TextRows want = renderRows(evaluate(q, d));
    const std::string what = error.empty() ? compareResult(q, got, want) : "failed: " + error;
    if (!what.empty() && report != nullptr)
        *report = sql + "\n" + what + "\n" + name + ":\n" + rowsText(got) + "reference (before any LIMIT):\n" +
                  rowsText(want);
    return what;
}

// The kind of a failure: its error code, or a result that differs.
inline std::string failureKind(const std::string &what) {
    return what.rfind("failed: ", 0) == 0 ? what.substr(0, what.find(' ', 14)) : "differs";
}

// "" when run gives q's result; otherwise the report of the mismatch, of
// the smallest query that still fails the same way, and the rows of the
// tables read.
inline std::string checkQuery(const Query &q, const DataSet &d, const Runner &run, const char *name) {
    std::string report;
    const std::string what = checkOnce(q, d, run, name, &report);
    if (what.empty()) return "";
    const Query small = shrinkQuery(q, [&](const Query &s) {
        const std::string again = checkOnce(s, d, run, name, nullptr);
        return !again.empty() && failureKind(again) == failureKind(what);
    });
    std::string shrunk;
    (void)checkOnce(small, d, run, name, &shrunk);
    return report + "shrunk to:\n" + shrunk + dataText(q, d);
}

// ---- SQLite ----

#ifdef KIV_HAVE_SQLITE3
// The data sets in an in-memory SQLite database, with the same keys, and
// queries run on it.
class SqlitePeer {
  public:
    SqlitePeer() { sqlite3_open(":memory:", &db_); }
    ~SqlitePeer() { sqlite3_close(db_); }
    SqlitePeer(const SqlitePeer &) = delete;
    SqlitePeer &operator=(const SqlitePeer &) = delete;

    // The code of the load: SQLITE_OK, or the first failure's.
    int load(const std::vector<DataSet> &sets) {
        for (const DataSet &d : sets)
            for (int t = 0; t < kShapes; ++t) {
                const std::string name = d.tableName(t);
                std::string ddl = "CREATE TABLE " + name + " (id INTEGER PRIMARY KEY, x INTEGER, y INTEGER, s TEXT);";
                ddl += "CREATE INDEX " + name + "_x ON " + name + " (x);";
                if (t > 0) ddl += "CREATE INDEX " + name + "_s ON " + name + " (s);";
                if (int rc = sqlite3_exec(db_, ddl.c_str(), nullptr, nullptr, nullptr)) return rc;
                for (const Row &r : d.tables[t]) {
                    std::string ins = "INSERT INTO " + name + " VALUES (";
                    for (size_t c = 0; c < r.size(); ++c) ins += (c ? ", " : "") + r[c].literal();
                    if (int rc = sqlite3_exec(db_, (ins + ")").c_str(), nullptr, nullptr, nullptr)) return rc;
                }
            }
        return SQLITE_OK;
    }

    // The rows of sql (rendered as the engine's driver renders them), or
    // the error text in error.
    TextRows run(const std::string &text, std::string *error) {
        TextRows out;
        // SELECT FIRST is SQLite's LIMIT 1.
        std::string sql = text;
        if (sql.rfind("SELECT FIRST ", 0) == 0) sql = "SELECT " + sql.substr(13) + " LIMIT 1";
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            *error = sqlite3_errmsg(db_);
            return out;
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                if (sqlite3_column_type(st, c) == SQLITE_NULL)
                    row.push_back("NULL");
                else
                    row.push_back(reinterpret_cast<const char *>(sqlite3_column_text(st, c)));
            }
            out.push_back(row);
        }
        if (rc != SQLITE_DONE) *error = sqlite3_errmsg(db_);
        sqlite3_finalize(st);
        return out;
    }

  private:
    sqlite3 *db_ = nullptr;
};
#endif

} // namespace kivtest::oracle
